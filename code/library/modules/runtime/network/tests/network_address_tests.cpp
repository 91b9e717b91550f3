/*
 * Checks the IPv4 text helpers: parsing dotted four-octet text into a 32-bit address, parsing an
 * address with a port, formatting through the %k conversion and the write functions, and resolving
 * host names. Parsed values are compared with inet_pton, so the stored address follows the
 * system's in_addr memory order, and makeIp4Address builds expected values in that same order.
 * Invalid input is checked both for its error code and for the zero fallback, and TraceRecorder
 * captures the trace lines that failures must emit.
 */
#include "network/sources/global/network_address.h"

#include "base/sources/global/format_string.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

namespace quor
{
    namespace
    {
        // Formats one address through formatStringToBuffer into a 64-byte stack buffer and copies
        // the result into a std::string; that leaves room for the longest address with a port (21
        // characters) plus the surrounding text used here.
        std::string format( const char* pFormat, const NetworkAddress& address )
        {
            char buffer[ 64 ];
            formatStringToBuffer( buffer, sizeof( buffer ), pFormat, address );
            return buffer;
        }
    }

    TEST( NetworkAddressTest, ParsesOnlyDottedFourOctetAddresses )
    {
        struct Case
        {
            const char* pText;
            bool valid;
        };
        const Case cases[] = {
            { "0.0.0.0", true },        { "127.0.0.1", true },     { "192.168.0.10", true },
            { "255.255.255.254", true }, { "255.255.255.255", false }, { "1.2.3", false },
            { "1.2.3.4.5", false },     { "256.1.1.1", false },    { "", false },
            { "localhost", false },     { " 1.2.3.4", false },     { "1.2.3.4 ", false },
            { "1.2.3.-4", false },      { "0x7f.0.0.1", false },
        };
        for( const Case& entry : cases )
        {
            // Preset to a non-zero pattern so that a valid parse must overwrite it to match
            // inet_pton.
            uint32_t address = 0x12345678u;
            const ErrorId error = parseIp4Address( &address, entry.pText );
            EXPECT_EQ( error, entry.valid ? ErrorId_Ok : ErrorId_InvalidValue ) << entry.pText;
            // isIp4AddressText must agree with parseIp4Address on every row.
            EXPECT_EQ( isIp4AddressText( &address, entry.pText ), entry.valid ) << entry.pText;
            if( entry.valid )
            {
                // The system's own conversion is the reference for the memory order.
                in_addr reference;
                // inet_pton returns 1 on success, and s_addr holds the bytes in network order, so
                // equality shows that the parser stores the octets in that order.
                ASSERT_EQ( inet_pton( AF_INET, entry.pText, &reference ), 1 );
                EXPECT_EQ( address, reference.s_addr ) << entry.pText;
                EXPECT_EQ( parseIp4AddressOrZero( entry.pText ), reference.s_addr );
            }
            else
            {
                EXPECT_EQ( parseIp4AddressOrZero( entry.pText ), 0u ) << entry.pText;
            }
        }
        uint32_t zero = 1u;
        EXPECT_EQ( parseIp4Address( &zero, "0.0.0.0" ), ErrorId_Ok );
        EXPECT_EQ( zero, 0u );
    }

    TEST( NetworkAddressTest, ParsesAddressWithPort )
    {
        struct Case
        {
            const char* pText;
            uint32_t address;
            uint16_t port;
        };
        // Rows that must fail expect the empty address 0:0: a missing colon, a non-numeric host, a
        // port above 65535, an empty, signed or trailing-junk port, an empty host, or a second
        // colon.
        const Case cases[] = {
            { "10.0.0.1:80", makeIp4Address( 10, 0, 0, 1 ), 80u },
            { "127.0.0.1:65535", makeIp4Address( 127, 0, 0, 1 ), 65535u },
            { "127.0.0.1:0", makeIp4Address( 127, 0, 0, 1 ), 0u },
            { "10.0.0.1", 0u, 0u },
            { "localhost:80", 0u, 0u },
            { "10.0.0.1:65536", 0u, 0u },
            { "10.0.0.1:", 0u, 0u },
            { "10.0.0.1:8x", 0u, 0u },
            { "10.0.0.1:-1", 0u, 0u },
            { ":80", 0u, 0u },
            { "10.0.0.1:80:90", 0u, 0u },
        };
        for( const Case& entry : cases )
        {
            const NetworkAddress address = parseNetworkAddress( entry.pText );
            EXPECT_EQ( address.ip4Address, entry.address ) << entry.pText;
            EXPECT_EQ( address.port, entry.port ) << entry.pText;
        }
        // The address part is cut to 63 characters and the port part to 31, so overlong texts cannot overrun.
        const std::string longText = std::string( 200, '1' ) + ":" + std::string( 200, '2' );
        const NetworkAddress address = parseNetworkAddress( longText.c_str() );
        EXPECT_TRUE( isNetworkAddressEqual( address, getEmptyNetworkAddress() ) );
    }

    TEST( NetworkAddressTest, FormatsWithAndWithoutPort )
    {
        const NetworkAddress address = { makeIp4Address( 192, 168, 0, 10 ), 16365u };
        EXPECT_EQ( format( "%k", address ), "192.168.0.10:16365" );
        EXPECT_EQ( format( "%#k", address ), "192.168.0.10" );
        EXPECT_EQ( format( "at %k.", getEmptyNetworkAddress() ), "at 0.0.0.0:0." );

        char buffer[ 32 ];
        // The last argument of writeNetworkAddressText chooses whether the port is appended.
        EXPECT_EQ( writeNetworkAddressText( buffer, sizeof( buffer ), address, true ), ErrorId_Ok );
        EXPECT_STREQ( buffer, "192.168.0.10:16365" );
        EXPECT_EQ( writeNetworkAddressText( buffer, sizeof( buffer ), address, false ), ErrorId_Ok );
        EXPECT_STREQ( buffer, "192.168.0.10" );
        EXPECT_EQ( writeIp4AddressText( buffer, sizeof( buffer ), makeIp4Address( 255, 0, 1, 9 ) ), ErrorId_Ok );
        EXPECT_STREQ( buffer, "255.0.1.9" );

        // Too small: an error, and the text stays terminated inside the buffer.
        char small[ 8 ];
        // Filled with 'x' so that the final '\0' checked below must have been written by the
        // failing call.
        memset( small, 'x', sizeof( small ) );
        EXPECT_NE( writeNetworkAddressText( small, sizeof( small ), address, true ), ErrorId_Ok );
        EXPECT_EQ( small[ sizeof( small ) - 1u ], '\0' );
        // Exactly the text and its terminator fit.
        char exact[ 13 ];
        EXPECT_EQ( writeNetworkAddressText( exact, sizeof( exact ), address, false ), ErrorId_Ok );
        EXPECT_STREQ( exact, "192.168.0.10" );
        EXPECT_NE( writeNetworkAddressText( exact, 12u, address, false ), ErrorId_Ok );
    }

    TEST( NetworkAddressTest, ResolvesNumericHostAndRefusesUnknownOnes )
    {
        // Numeric names resolve without a name server.
        uint32_t address = 0u;
        // ASSERT so that a failed lookup stops the test before it compares an unset address.
        ASSERT_TRUE( resolveHostAddress( &address, "127.0.0.1" ) );
        EXPECT_EQ( address, makeIp4Address( 127, 0, 0, 1 ) );

        // An empty name fails without asking any name server.
        test::TraceRecorder recorder;
        // The recorder must exist before the call so that the failure trace is captured.
        EXPECT_FALSE( resolveHostAddress( &address, "" ) );
        EXPECT_TRUE( recorder.contains( "[network] Could not get host network address!\n" ) );
    }
}
