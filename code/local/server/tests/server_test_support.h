#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace quor::test
{
    // "127.0.0.1:<port>" with a UDP port that was free a moment ago: the session of a test never touches another
    // address than the loopback one.
    inline std::string getTestSessionAddress()
    {
        const int handle = socket( AF_INET, SOCK_DGRAM, 0 );
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl( INADDR_LOOPBACK );
        address.sin_port = 0;
        socklen_t length = sizeof( address );
        uint16_t port = 0u;
        if( handle >= 0 && bind( handle, reinterpret_cast< sockaddr* >( &address ), sizeof( address ) ) == 0 &&
            getsockname( handle, reinterpret_cast< sockaddr* >( &address ), &length ) == 0 )
        {
            port = ntohs( address.sin_port );
        }
        if( handle >= 0 )
        {
            close( handle );
        }
        return "127.0.0.1:" + std::to_string( port );
    }
}
