#pragma once

#include "network/sources/global/network_socket.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace quor::test
{
    // The address every network test talks over.
    inline const uint32_t Loopback = makeIp4Address( 127, 0, 0, 1 );

    // A loopback port that was free a moment ago and has nothing listening: bound once by the system's choice, then
    // closed. For tests of connections that must fail.
    inline uint16_t pickClosedLoopbackPort()
    {
        const SocketResult probe = createNetworkSocket( SocketType_Tcp, SocketFlags_None );
        EXPECT_EQ( probe.error, ErrorId_Ok );
        NetworkAddress address = getEmptyNetworkAddress();
        EXPECT_EQ( bindSocket( probe.value, NetworkAddress{ makeIp4Address( 127, 0, 0, 1 ), 0u } ), ErrorId_Ok );
        EXPECT_EQ( getSocketLocalAddress( &address, probe.value ), ErrorId_Ok );
        closeSocket( probe.value );
        return address.port;
    }

    // "127.0.0.1:<port>" with a UDP port that was free a moment ago: the session of a test never touches another
    // address than the loopback one. The port stays at or below 50,000: the LAN server binds a configured port above
    // that to a port of the system's choosing, and a test that finds the server at its settings' port needs it.
    inline std::string getTestSessionAddress()
    {
        static uint32_t s_next = uint32_t( getpid() ) * 7919u;
        uint16_t port = 0u;
        for( uint32_t attempt = 0u; attempt < 1000u && port == 0u; ++attempt )
        {
            const uint16_t candidate = uint16_t( 20000u + ( s_next++ * 104729u ) % 30000u );
            const int handle = socket( AF_INET, SOCK_DGRAM, 0 );
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl( INADDR_LOOPBACK );
            address.sin_port = htons( candidate );
            if( handle >= 0 && bind( handle, reinterpret_cast< sockaddr* >( &address ), sizeof( address ) ) == 0 )
            {
                port = candidate;
            }
            if( handle >= 0 )
            {
                close( handle );
            }
        }
        return "127.0.0.1:" + std::to_string( port );
    }
}
