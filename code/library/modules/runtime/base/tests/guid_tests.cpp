/*
 * Checks the guid text routines against fixed expectations: formatting into buffers and streams,
 * parsing with a moving cursor, comparison, random creation and the CRC of the text. Raw 16-byte
 * cases from the included data table are copied into a Guid and compared with their text, so the
 * text is tied to the Guid's memory layout rather than to its named fields. readGuid advances a
 * caller's cursor and, with its last argument true, prints why it failed. parseGuid reads a whole
 * string silently and leaves an empty guid on failure. readGuidPart8 and readGuidPart16 read the
 * single hex groups that a guid is built from.
 */
#include "base/sources/global/guid.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_stream.h"

#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace quor
{
    using test::captureOutput;

    namespace
    {
        // One table row: 16 raw bytes and the exact text they must format to. The rows come from
        // the included data file.
        struct GuidCase
        {
            uint8_t bytes[ 16 ];
            const char* pText;
        };
        const GuidCase s_guidCases[] = {
#include "data/guid_cases.inc"
        };

        // Copies the bytes straight into the Guid's memory, so a case fixes the in-memory layout
        // of every field, including the byte order of data1, data2 and data3.
        Guid fromBytes( const uint8_t* pBytes )
        {
            Guid guid;
            memcpy( &guid, pBytes, sizeof( guid ) );
            return guid;
        }

        // formatGuid returns the buffer it wrote to (checked in the short-buffer test). The
        // std::string is built from that pointer before the local buffer goes away.
        std::string format( const Guid& guid )
        {
            char text[ GuidTextSize ];
            return formatGuid( text, sizeof( text ), &guid );
        }

        // Every group has different digits, so a group written in the wrong place or order shows
        // up. The parse test below confirms data1 0x0a0b0c0d, data2 0x0102 and data3 0x0304.
        const char* const SampleText = "0a0b0c0d-0102-0304-0506-0708090a0b0c";
    }

    TEST( Guid, FormatMatchesPythonsUuidText )
    {
        for( const GuidCase& testCase : s_guidCases )
        {
            EXPECT_EQ( testCase.pText, format( fromBytes( testCase.bytes ) ) );
        }
    }

    TEST( Guid, EmptyGuidText )
    {
        EXPECT_EQ( "00000000-0000-0000-0000-000000000000", format( getEmptyGuid() ) );
        // With only data1 set, the first 9 characters show that data1 is printed as 8 hex digits,
        // most significant first.
        Guid guid = {};
        guid.data1 = 0x0a0b0c0du;
        EXPECT_EQ( "0a0b0c0d-", format( guid ).substr( 0, 9 ) );
    }

    TEST( Guid, FormatIntoAShortBufferStaysTerminated )
    {
        Guid guid;
        ASSERT_TRUE( parseGuid( &guid, SampleText, false ) );
        char text[ 10 ];
        // Filling with 'x' first means a missing terminator would leave the 'x' characters visible
        // to EXPECT_STREQ.
        memset( text, 'x', sizeof( text ) );
        // Ten bytes hold 9 characters plus the terminator, so the text is cut after "0a0b0c0d-".
        // The return value is still the caller's buffer.
        EXPECT_EQ( text, formatGuid( text, sizeof( text ), &guid ) );
        EXPECT_STREQ( "0a0b0c0d-", text );
        char exact[ GuidTextSize ];
        EXPECT_STREQ( SampleText, formatGuid( exact, sizeof( exact ), &guid ) );
    }

    TEST( Guid, WriteAndFormatArgument )
    {
        Guid guid;
        ASSERT_TRUE( parseGuid( &guid, SampleText, false ) );
        char buffer[ 128 ] = {};
        MemoryWriteStream stream( buffer, sizeof( buffer ), nullptr, "test" );
        // writeGuid puts the text into the stream without a terminator. The %k conversion of
        // formatString formats a Guid argument the same way.
        writeGuid( &stream, &guid );
        formatString( &stream, " [%k]", guid );
        // The explicit zero byte makes the buffer a C string, so the comparison below stops after
        // the bracketed text.
        stream.writeByte( 0u );
        EXPECT_EQ( std::string( SampleText ) + " [" + SampleText + "]", buffer );
    }

    TEST( Guid, ParseRoundTripsFormattedText )
    {
        for( const GuidCase& testCase : s_guidCases )
        {
            const Guid expected = fromBytes( testCase.bytes );
            Guid parsed;
            // The reporting flag is on, so a failed row would also print its reason next to the
            // row's text.
            ASSERT_TRUE( parseGuid( &parsed, testCase.pText, true ) ) << testCase.pText;
            EXPECT_TRUE( isGuidEqual( expected, parsed ) ) << testCase.pText;
        }
    }

    TEST( Guid, AcceptedForms )
    {
        Guid sample;
        ASSERT_TRUE( parseGuid( &sample, SampleText, false ) );
        EXPECT_EQ( 0x0a0b0c0du, sample.data1 );
        EXPECT_EQ( 0x0102u, sample.data2 );
        EXPECT_EQ( 0x0304u, sample.data3 );

        struct Case
        {
            const char* pText;
            const char* pExpected;  // the text form of the result
            size_t consumed;
        };
        // The last row shows how short groups are read: each group is zero-padded on the left, and
        // the byte groups take two digits per byte. "456" becomes 0x45, 0x06, and "89abcdef012"
        // becomes 89 ab cd ef 01 02 from 11 digits. The quoted row consumes 38 characters, both
        // quotes included.
        const Case cases[] = {
            { "0A0B0C0D-0102-0304-0506-0708090A0B0C", SampleText, 36u },
            { "\"0a0b0c0d-0102-0304-0506-0708090a0b0c\"", SampleText, 38u },
            { "0a0b0c0d-0102-0304-0506-0708090a0b0c and more", SampleText, 36u },
            { "0a0b0c0d-0102-0304-0506-0708090a0b0c0d", SampleText, 36u },  // a 13th digit is not looked at
            { "1-2-3-4567-89abcdef0123", "00000001-0002-0003-4567-89abcdef0123", 23u },
            { "1-2-3-456-89abcdef012", "00000001-0002-0003-4506-89abcdef0102", 21u },  // 3 and 11 digits
        };
        for( const Case& testCase : cases )
        {
            Guid guid;
            const char* pCursor = testCase.pText;
            // readGuid moves pCursor past what it read, so the consumed count is the pointer
            // difference.
            ASSERT_TRUE( readGuid( &guid, &pCursor, true ) ) << testCase.pText;
            EXPECT_EQ( testCase.pExpected, format( guid ) ) << testCase.pText;
            EXPECT_EQ( testCase.consumed, size_t( pCursor - testCase.pText ) ) << testCase.pText;
        }
    }

    TEST( Guid, RejectedFormsRestoreTheCursorAndReport )
    {
        struct Case
        {
            const char* pText;
            const char* pOutput;
            size_t cursor;  // where the cursor stands after the failure
        };
        // A failed read puts the cursor back at the start, except when an opening quote has no
        // matching closing quote. There the cursor stays after the quote (1), and only the outer
        // message is printed, quoting the text after the quote. A group that is too long stops at
        // the "missing separator" check. A byte group that runs out of digits, as "05" before '-'
        // or the 10-digit last group, reports the text from where the missing digit should be.
        const Case cases[] = {
            { "{0a0b0c0d-0102-0304-0506-0708090a0b0c}",
              "invalid hex digit in guid part in '{0a0b0c0d-0102-0304-0506-0708090a0b0c}'!\n"
              "Could not read guid from string '{0a0b0c0d-0102-0304-0506-0708090a0b0c}'!\n",
              0u },
            { "\"0a0b0c0d-0102-0304-0506-0708090a0b0c",
              "Could not read guid from string '0a0b0c0d-0102-0304-0506-0708090a0b0c'!\n", 1u },
            { "\"0a0b0c0d-0102-0304-0506-0708090a0b0c'",
              "Could not read guid from string '0a0b0c0d-0102-0304-0506-0708090a0b0c''!\n", 1u },
            { "00a0b0c0d-0102-0304-0506-0708090a0b0c",
              "missing guid part separator!\n"
              "Could not read guid from string '00a0b0c0d-0102-0304-0506-0708090a0b0c'!\n",
              0u },
            { "0a0b0c0d-00102-0304-0506-0708090a0b0c",
              "missing guid part separator!\n"
              "Could not read guid from string '0a0b0c0d-00102-0304-0506-0708090a0b0c'!\n",
              0u },
            { "0a0b0c0d-0102-0304-05-0708090a0b0c",
              "invalid hex digit in guid part in '-0708090a0b0c'!\n"
              "Could not read guid from string '0a0b0c0d-0102-0304-05-0708090a0b0c'!\n",
              0u },
            { "0a0b0c0d-0102-0304-050607-08090a0b0c",
              "missing guid part separator!\n"
              "Could not read guid from string '0a0b0c0d-0102-0304-050607-08090a0b0c'!\n",
              0u },
            { "0a0b0c0d-0102-0304-0506-0708090a0b",
              "invalid hex digit in guid part in ''!\n"
              "Could not read guid from string '0a0b0c0d-0102-0304-0506-0708090a0b'!\n",
              0u },
            { "0a0b0c0d-0102-0304-0506-0708090a0-bc",
              "invalid hex digit in guid part in '-bc'!\n"
              "Could not read guid from string '0a0b0c0d-0102-0304-0506-0708090a0-bc'!\n",
              0u },
            { "-0102-0304-0506-0708090a0b0c",
              "invalid hex digit in guid part in '-0102-0304-0506-0708090a0b0c'!\n"
              "Could not read guid from string '-0102-0304-0506-0708090a0b0c'!\n",
              0u },
            { "", "invalid hex digit in guid part in ''!\nCould not read guid from string ''!\n", 0u },
        };
        for( const Case& testCase : cases )
        {
            Guid guid;
            const char* pCursor = testCase.pText;
            // captureOutput returns what was printed while the lambda ran, so each row checks the
            // full reporting text and the failure together.
            EXPECT_EQ( testCase.pOutput, captureOutput( [ & ] { EXPECT_FALSE( readGuid( &guid, &pCursor, true ) ); } ) )
                << testCase.pText;
            EXPECT_EQ( testCase.cursor, size_t( pCursor - testCase.pText ) ) << testCase.pText;

            Guid parsed;
            // Filling with 0x55 shows that a failed parseGuid actively writes the empty guid
            // rather than leaving the old contents. With reporting off, it prints nothing.
            memset( &parsed, 0x55, sizeof( parsed ) );
            EXPECT_EQ( "", captureOutput( [ & ] { EXPECT_FALSE( parseGuid( &parsed, testCase.pText, false ) ); } ) );
            EXPECT_TRUE( isGuidEmpty( parsed ) ) << testCase.pText;
        }
    }

    TEST( Guid, GroupsReadBeforeAFailureStay )
    {
        // Unlike parseGuid, readGuid leaves data1 and data2 as already read when the third group
        // "zzzz" fails.
        Guid guid = {};
        const char* pCursor = "12345678-9abc-zzzz";
        EXPECT_FALSE( readGuid( &guid, &pCursor, false ) );
        EXPECT_EQ( 0x12345678u, guid.data1 );
        EXPECT_EQ( 0x9abcu, guid.data2 );
    }

    TEST( Guid, GroupReaders )
    {
        uint16_t value16 = 0u;
        const char* pCursor = "beef-rest";
        // A digit count of 4 with the fourth argument true reads "beef" and also consumes the '-'
        // that follows, leaving "rest".
        EXPECT_TRUE( readGuidPart16( &value16, &pCursor, 4u, true, true ) );
        EXPECT_EQ( 0xbeefu, value16 );
        EXPECT_STREQ( "rest", pCursor );

        uint8_t value8 = 0u;
        pCursor = "7g";
        // With the separator flag false, reading stops at the non-hex 'g' after one digit and
        // succeeds with 7.
        EXPECT_TRUE( readGuidPart8( &value8, &pCursor, 2u, false, true ) );
        EXPECT_EQ( 7u, value8 );
        EXPECT_STREQ( "g", pCursor );

        // Only a caller asking for more digits than fit can overflow.
        pCursor = "100";
        // Three digits cannot fit 8 bits: "100" is 0x100. The reader reports an overflow and
        // restores the cursor to the start of the group.
        EXPECT_EQ( "overflow in guid part!\n",
                   captureOutput( [ & ] { EXPECT_FALSE( readGuidPart8( &value8, &pCursor, 3u, false, true ) ); } ) );
        EXPECT_STREQ( "100", pCursor );
        pCursor = "fffff";
        EXPECT_FALSE( readGuidPart16( &value16, &pCursor, 5u, false, false ) );
        pCursor = "ffff";
        // The count is a maximum, so four 'f' digits fit 16 bits even though 5 were allowed.
        EXPECT_TRUE( readGuidPart16( &value16, &pCursor, 5u, false, false ) );
        EXPECT_EQ( 0xffffu, value16 );
    }

    TEST( Guid, ComparisonCoversAllSixteenBytes )
    {
        EXPECT_TRUE( isGuidEmpty( getEmptyGuid() ) );
        // Setting one byte at a time to 1 shows that both the emptiness test and the equality test
        // look at every one of the 16 bytes.
        for( int byte = 0; byte < 16; ++byte )
        {
            uint8_t bytes[ 16 ] = {};
            bytes[ byte ] = 1u;
            const Guid guid = fromBytes( bytes );
            EXPECT_FALSE( isGuidEmpty( guid ) ) << byte;
            EXPECT_FALSE( isGuidEqual( guid, getEmptyGuid() ) ) << byte;
            EXPECT_TRUE( isGuidEqual( guid, fromBytes( bytes ) ) ) << byte;
        }
    }

    TEST( Guid, CreateMakesDistinctRandomIdsOfVersion4 )
    {
        std::set< std::string > seen;
        for( int i = 0; i < 200; ++i )
        {
            Guid guid;
            ASSERT_EQ( ErrorId_Ok, createGuid( &guid ) );
            const std::string text = format( guid );
            // In the text form, index 14 is the first digit of the third group (the version) and
            // index 19 is the first digit of the fourth group. Those are the digits random version
            // 4 ids fix, the latter to one of 8, 9, a or b.
            EXPECT_EQ( '4', text[ 14 ] ) << text;
            EXPECT_NE( std::string::npos, std::string( "89ab" ).find( text[ 19 ] ) ) << text;
            seen.insert( text );
        }
        // All 200 texts must differ; the set drops any repeat.
        EXPECT_EQ( 200u, seen.size() );
    }

    TEST( Guid, CrcOfTheTextIgnoresCase )
    {
        const char* pUpper = "0A0B0C0D-0102-0304-0506-0708090A0B0C";
        // The text CRC folds case: the uppercase text hashes like SampleText, and for lowercase
        // text it equals the plain string CRC-32.
        EXPECT_EQ( computeGuidCrc( SampleText ), computeGuidCrc( pUpper ) );
        EXPECT_EQ( computeStringCrc32( SampleText ), computeGuidCrc( SampleText ) );
        Guid guid;
        ASSERT_TRUE( parseGuid( &guid, pUpper, false ) );
        // From a Guid, the CRC is that of its lowercase formatted text.
        EXPECT_EQ( computeStringCrc32( SampleText ), computeGuidCrc( guid ) );
    }
}
