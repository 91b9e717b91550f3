/*
 * Converts IPv4 addresses and ports between text and NetworkAddress values. parseNetworkAddress
 * splits the text at its first colon into bounded address and port buffers, checks each part, and
 * returns the empty address on any failure. formatIp4Address prints the dotted form starting from
 * the lowest byte. The buffer writers run it through a MemoryWriteStream and report whether the
 * whole text fit. The format-argument hook prints the port unless the alternate flag is set.
 */
#include "network/sources/global/network_address.h"

#include "base/sources/global/memory_stream.h"

namespace quor
{
    namespace
    {
        // Decimal digits only, no sign or blank, at most 65,535.
        bool parsePortText( uint16_t* pPort, const char* pText )
        {
            // An empty text is rejected here because the loop alone would accept it as port 0.
            if( *pText == '\0' )
            {
                return false;
            }
            uint32_t value = 0u;
            for( const char* p = pText; *p != '\0'; ++p )
            {
                if( *p < '0' || *p > '9' )
                {
                    return false;
                }
                value = value * 10u + uint32_t( *p - '0' );
                // Checking after every digit keeps value from overflowing on long digit runs;
                // "65536" fails at its fifth digit.
                if( value > 65535u )
                {
                    return false;
                }
            }
            *pPort = uint16_t( value );
            return true;
        }

        void copyCut( char* pDestination, size_t capacity, const char* pBegin, size_t length )
        {
            // One byte is kept for the terminator, so capacity must be at least 1. Overlong parts
            // are cut rather than rejected: 70 characters into 64 bytes copies 63, and the cut
            // text is what gets parsed.
            const size_t count = length < capacity - 1u ? length : capacity - 1u;
            for( size_t i = 0u; i < count; ++i )
            {
                pDestination[ i ] = pBegin[ i ];
            }
            pDestination[ count ] = '\0';
        }
    }

    bool isIp4AddressText( uint32_t* pAddress, const char* pText )
    {
        return parseIp4Address( pAddress, pText ) == ErrorId_Ok;
    }

    uint32_t parseIp4AddressOrZero( const char* pText )
    {
        uint32_t address = 0u;
        return parseIp4Address( &address, pText ) == ErrorId_Ok ? address : 0u;
    }

    NetworkAddress parseNetworkAddress( const char* pText )
    {
        const char* pColon = pText;
        while( *pColon != '\0' && *pColon != ':' )
        {
            ++pColon;
        }
        // A text without a colon has no port and is not accepted as an address.
        if( *pColon != ':' )
        {
            return getEmptyNetworkAddress();
        }
        size_t restLength = 0u;
        // Only the first colon splits the text, so any further colon lands in the port text, where
        // parsePortText rejects it.
        while( pColon[ 1u + restLength ] != '\0' )
        {
            ++restLength;
        }

        char addressText[ 64 ];
        char portText[ 32 ];
        copyCut( addressText, sizeof( addressText ), pText, size_t( pColon - pText ) );
        copyCut( portText, sizeof( portText ), pColon + 1, restLength );

        NetworkAddress address = getEmptyNetworkAddress();
        if( parseIp4Address( &address.ip4Address, addressText ) != ErrorId_Ok ||
            !parsePortText( &address.port, portText ) )
        {
            return getEmptyNetworkAddress();
        }
        return address;
    }

    void formatIp4Address( WriteStream* pStream, uint32_t ip4Address, uint16_t port, bool withPort )
    {
        // The low byte is printed first, so 0x0100007f prints as 127.0.0.1.
        const int32_t octets[ 4 ] = { int32_t( ip4Address & 0xffu ), int32_t( ( ip4Address >> 8u ) & 0xffu ),
                                      int32_t( ( ip4Address >> 16u ) & 0xffu ), int32_t( ip4Address >> 24u ) };
        formatString( pStream, "%i.%i.%i.%i", octets[ 0 ], octets[ 1 ], octets[ 2 ], octets[ 3 ] );
        if( withPort )
        {
            formatString( pStream, ":%i", int32_t( port ) );
        }
    }

    namespace
    {
        ErrorId writeAddressText( char* pBuffer, size_t capacity, uint32_t ip4Address, uint16_t port, bool withPort )
        {
            // This guard is needed because the terminator fix-up below writes at capacity - 1.
            if( capacity == 0u )
            {
                return ErrorId_BufferTooSmall;
            }
            MemoryWriteStream stream( pBuffer, capacity, nullptr, "<memory>" );
            formatIp4Address( &stream, ip4Address, port, withPort );
            // The terminator goes through the stream, so a buffer that has no room for it sets the
            // stream error.
            stream.writeByte( 0u );
            const ErrorId error = stream.error;
            stream.close();
            // A cut text is still terminated.
            pBuffer[ capacity - 1u ] = error == ErrorId_Ok ? pBuffer[ capacity - 1u ] : '\0';
            return error;
        }
    }

    ErrorId writeIp4AddressText( char* pBuffer, size_t capacity, uint32_t ip4Address )
    {
        return writeAddressText( pBuffer, capacity, ip4Address, 0u, false );
    }

    ErrorId writeNetworkAddressText( char* pBuffer, size_t capacity, const NetworkAddress& address, bool withPort )
    {
        return writeAddressText( pBuffer, capacity, address.ip4Address, address.port, withPort );
    }

    void formatNetworkAddressArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        const NetworkAddress* pAddress = static_cast< const NetworkAddress* >( pValue );
        // The alternate flag drops the port, which otherwise is always printed.
        formatIp4Address( pStream, pAddress->ip4Address, pAddress->port, !pSpec->alternate );
    }
}
