#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/format_string.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // An IPv4 address and port. ip4Address lies exactly as in a socket address (first octet in the lowest byte) and
    // is never byte-swapped; port is in host order. The empty address, 0.0.0.0 port 0, bound means any local address
    // and any free port.
    struct NetworkAddress
    {
        uint32_t ip4Address;
        uint16_t port;
    };
    static_assert( sizeof( NetworkAddress ) == 8u );

    inline NetworkAddress getEmptyNetworkAddress() { return NetworkAddress{ 0u, 0u }; }
    inline void clearNetworkAddress( NetworkAddress* pAddress ) { *pAddress = getEmptyNetworkAddress(); }
    inline bool isNetworkAddressEqual( const NetworkAddress& a, const NetworkAddress& b )
    {
        return a.ip4Address == b.ip4Address && a.port == b.port;
    }

    // The four octets in memory order.
    constexpr uint32_t makeIp4Address( uint8_t first, uint8_t second, uint8_t third, uint8_t fourth )
    {
        return uint32_t( first ) | ( uint32_t( second ) << 8u ) | ( uint32_t( third ) << 16u ) |
               ( uint32_t( fourth ) << 24u );
    }

    // Dotted IPv4 text with exactly four decimal octets. 19 (invalid value) for anything else, and for
    // 255.255.255.255, which the conversion cannot tell from its failure value.
    ErrorId parseIp4Address( uint32_t* pAddress, const char* pText );
    bool isIp4AddressText( uint32_t* pAddress, const char* pText );
    uint32_t parseIp4AddressOrZero( const char* pText );

    // "address:port": the address as parseIp4Address takes it (cut to 63 characters), the port a decimal u16 (cut to
    // 31 characters). The empty address on any failure.
    NetworkAddress parseNetworkAddress( const char* pText );

    // The first IPv4 address the name service gives for the host name; false (with a warning) when there is none.
    bool resolveHostAddress( uint32_t* pAddress, const char* pHostName );

    // "%i.%i.%i.%i", then ":%i" with the port when wanted.
    void formatIp4Address( WriteStream* pStream, uint32_t ip4Address, uint16_t port, bool withPort );
    // The same text, zero-terminated, into a caller's buffer; a buffer too small for it gives an error.
    ErrorId writeIp4AddressText( char* pBuffer, size_t capacity, uint32_t ip4Address );
    ErrorId writeNetworkAddressText( char* pBuffer, size_t capacity, const NetworkAddress& address, bool withPort );

    // "%k" of a NetworkAddress: with the port, without it under the '#' flag.
    void formatNetworkAddressArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    QUOR_DECLARE_CUSTOM_FORMATTER( NetworkAddress, formatNetworkAddressArgument );
}
