/*
 * Turns dotted IPv4 text into a 32-bit address in network byte order, and resolves a host name to
 * one IPv4 address. Both write through the out pointer only on success and leave it untouched
 * otherwise. The parser reports an ErrorId, while the resolver returns a flag and traces its
 * failures.
 */
#include "network/sources/global/network_address.h"

#include "base/sources/global/trace.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace quor
{
    ErrorId parseIp4Address( uint32_t* pAddress, const char* pText )
    {
        // inet_pton takes exactly four decimal octets ("1.2.3" and octal or hex forms are refused).
        in_addr address;
        if( pText == nullptr || inet_pton( AF_INET, pText, &address ) != 1 )
        {
            return ErrorId_InvalidValue;
        }
        // The conversion's failure value elsewhere: kept refused so that a broadcast address never passes.
        if( address.s_addr == 0xffffffffu )
        {
            return ErrorId_InvalidValue;
        }
        *pAddress = address.s_addr;
        return ErrorId_Ok;
    }

    bool resolveHostAddress( uint32_t* pAddress, const char* pHostName )
    {
        addrinfo hints;
        memset( &hints, 0, sizeof( hints ) );
        // Only IPv4 results are asked for. The loop below still checks each entry's family and
        // keeps the first usable one.
        hints.ai_family = AF_INET;
        addrinfo* pResults = nullptr;
        if( getaddrinfo( pHostName, nullptr, &hints, &pResults ) != 0 || pResults == nullptr )
        {
            traceWarning( "[network] Could not get host network address!\n" );
            return false;
        }
        bool found = false;
        for( const addrinfo* pEntry = pResults; pEntry != nullptr && !found; pEntry = pEntry->ai_next )
        {
            if( pEntry->ai_family == AF_INET && pEntry->ai_addr != nullptr )
            {
                sockaddr_in socketAddress;
                memcpy( &socketAddress, pEntry->ai_addr, sizeof( socketAddress ) );
                *pAddress = socketAddress.sin_addr.s_addr;
                found = true;
            }
        }
        freeaddrinfo( pResults );
        if( !found )
        {
            traceWarning( "[network] Could not get host network address!\n" );
        }
        return found;
    }
}
