/*
 * Checks the number parsers case by case. Each table row gives a text, the expected error, the
 * expected value and how far the cursor must move, and one helper runs the parser through a cursor
 * copy and compares all three. The tables fix the details callers rely on: where blanks are
 * skipped, which types take a sign or a 'u' suffix, and when a range error leaves the cursor in
 * place. They also check that a failure leaves the output at its starting value. Later tests cover
 * the text-only overloads, bool parsing with its printed message, blank skipping and powFloat.
 */
#include "base/sources/global/number_parsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quor
{
    namespace
    {
        // The parse's result, value and how far the cursor moved, through the cursor form.
        template< typename T >
        struct Parsed
        {
            ErrorId error;
            T value;
            ptrdiff_t moved;
        };

        // Starts the output at initial, so a parser that fails without writing shows that value.
        // It hands the parser a copy of pText so the distance it advanced can be measured: "  -
        // 12x" moves the copy 6 characters, to the 'x'.
        template< typename T >
        Parsed< T > parse( ErrorId ( *parser )( T*, const char** ), const char* pText, T initial )
        {
            Parsed< T > result = { ErrorId_Ok, initial, 0 };
            const char* pCursor = pText;
            result.error = parser( &result.value, &pCursor );
            result.moved = pCursor - pText;
            return result;
        }

        template< typename T >
        struct Case
        {
            const char* pText;
            ErrorId error;
            T value;          // the untouched initial value on failure
            ptrdiff_t moved;  // the cursor's move
        };

        // Runs every row with the same initial value and streams the quoted text into each failure
        // message, so an empty text shows as "".
        template< typename T >
        void runCases( ErrorId ( *parser )( T*, const char** ), const Case< T >* pCases, size_t count, T initial )
        {
            for( size_t index = 0u; index < count; ++index )
            {
                const Case< T >& c = pCases[ index ];
                const Parsed< T > result = parse( parser, c.pText, initial );
                EXPECT_EQ( c.error, result.error ) << '"' << c.pText << '"';
                EXPECT_EQ( c.value, result.value ) << '"' << c.pText << '"';
                EXPECT_EQ( c.moved, result.moved ) << '"' << c.pText << '"';
            }
        }
    }

    TEST( NumberParsers, Int32 )
    {
        // Blanks are skipped before the sign and between sign and digits, and reading stops at the
        // first non-digit. An out-of-range value leaves both value and cursor untouched. Unlike
        // the 64-bit parsers, this one leaves a 'u' unread: "42u" moves 2.
        const Case< int32_t > cases[] = {
            { "-2147483648", ErrorId_Ok, INT32_MIN, 11 },
            { "2147483647", ErrorId_Ok, INT32_MAX, 10 },
            { "2147483648", ErrorId_NumberOverflow, 99, 0 },
            { "-2147483649", ErrorId_NumberOverflow, 99, 0 },
            { "4294967296", ErrorId_NumberOverflow, 99, 0 },
            { "  - 12x", ErrorId_Ok, -12, 6 },
            { "+7", ErrorId_Ok, 7, 2 },
            { "42u", ErrorId_Ok, 42, 2 },
            { "", ErrorId_InvalidNumberEncoding, 99, 0 },
            { "-", ErrorId_InvalidNumberEncoding, 99, 0 },
            { "x1", ErrorId_InvalidNumberEncoding, 99, 0 },
        };
        runCases< int32_t >( &parseInt32, cases, std::size( cases ), 99 );
    }

    TEST( NumberParsers, Int64AcceptsTheMostNegativeValueAndTheUnsignedSuffix )
    {
        // One 'u' directly after the digits is consumed, so "42u" and "42uu" both move 3, while
        // "-3 u" stops at the blank after 2.
        const Case< int64_t > cases[] = {
            { "-9223372036854775808", ErrorId_Ok, INT64_MIN, 20 },
            { "9223372036854775807", ErrorId_Ok, INT64_MAX, 19 },
            { "9223372036854775808", ErrorId_NumberOverflow, 5, 0 },
            { "18446744073709551616", ErrorId_NumberOverflow, 5, 0 },
            { "42u", ErrorId_Ok, 42, 3 },
            { "42uu", ErrorId_Ok, 42, 3 },
            { "-3 u", ErrorId_Ok, -3, 2 },
        };
        runCases< int64_t >( &parseInt64, cases, std::size( cases ), 5 );
    }

    TEST( NumberParsers, Int16RangeErrorsMoveTheCursor )
    {
        // A value that fits 32 bits but not 16 fails with the cursor past its digits, 5 for
        // "32768" and 6 for "-40000", and one below the range gives NumberUnderflow.
        // "99999999999", beyond 32 bits too, leaves the cursor at 0. Every failure keeps the value
        // at 1.
        const Case< int16_t > cases[] = {
            { "-32768", ErrorId_Ok, -32768, 6 },
            { "32767", ErrorId_Ok, 32767, 5 },
            { "32768", ErrorId_NumberOverflow, 1, 5 },
            { "-40000", ErrorId_NumberUnderflow, 1, 6 },
            { "99999999999", ErrorId_NumberOverflow, 1, 0 },
        };
        runCases< int16_t >( &parseInt16, cases, std::size( cases ), 1 );
    }

    TEST( NumberParsers, Uint32 )
    {
        // A single '+' is accepted, but '-' and "++" are invalid. A ten-digit "4294967296" or an
        // eleven-digit text fails without moving.
        const Case< uint32_t > cases[] = {
            { "4294967295", ErrorId_Ok, UINT32_MAX, 10 },
            { "4294967296", ErrorId_NumberOverflow, 3u, 0 },
            { "42949672950", ErrorId_NumberOverflow, 3u, 0 },
            { "-1", ErrorId_InvalidNumberEncoding, 3u, 0 },
            { " \t+ 7", ErrorId_Ok, 7u, 5 },
            { "42u", ErrorId_Ok, 42u, 2 },
            { "++1", ErrorId_InvalidNumberEncoding, 3u, 0 },
        };
        runCases< uint32_t >( &parseUint32, cases, std::size( cases ), 3u );
    }

    TEST( NumberParsers, Uint16RangeErrorMovesTheCursor )
    {
        // As with Int16, "65536" fails with the cursor moved 5 while the value stays 0.
        const Case< uint16_t > cases[] = {
            { "65535", ErrorId_Ok, 65535u, 5 },
            { "65536", ErrorId_NumberOverflow, 0u, 5 },
            { "+ 12", ErrorId_Ok, 12u, 4 },
        };
        runCases< uint16_t >( &parseUint16, cases, std::size( cases ), uint16_t( 0u ) );
    }

    TEST( NumberParsers, Uint64TakesNoSign )
    {
        // No sign is taken here, not even '+'. The 'u' after "12" is consumed, so "  12u;" moves 5
        // and stops at ';'.
        const Case< uint64_t > cases[] = {
            { "18446744073709551615", ErrorId_Ok, UINT64_MAX, 20 },
            { "184467440737095516150", ErrorId_NumberOverflow, 8u, 0 },
            { "18446744073709551616", ErrorId_NumberOverflow, 8u, 0 },
            { "+1", ErrorId_InvalidNumberEncoding, 8u, 0 },
            { "  12u;", ErrorId_Ok, 12u, 5 },
        };
        runCases< uint64_t >( &parseUint64, cases, std::size( cases ), 8u );
    }

    TEST( NumberParsers, Hexadecimal )
    {
        // Digits take either case, after an optional '+', blanks, and "0x", "x" or no prefix.
        // Overflow goes by digit count: "000000001" has nine digits and fails though its value is
        // 1. "0x" with no digit is invalid.
        const Case< uint32_t > cases32[] = {
            { "0x1f", ErrorId_Ok, 31u, 4 },
            { "x1f", ErrorId_Ok, 31u, 3 },
            { "1F", ErrorId_Ok, 31u, 2 },
            { "+0x 1F", ErrorId_Ok, 31u, 6 },
            { "0X1F", ErrorId_Ok, 0u, 1 },  // an upper-case X is no prefix: the 0 is the number
            { "ffffffff", ErrorId_Ok, UINT32_MAX, 8 },
            { "000000001", ErrorId_NumberOverflow, 9u, 0 },
            { "0x", ErrorId_InvalidNumberEncoding, 9u, 0 },
            { "g", ErrorId_InvalidNumberEncoding, 9u, 0 },
        };
        runCases< uint32_t >( &parseHex32, cases32, std::size( cases32 ), 9u );

        const Case< uint64_t > cases64[] = {
            { "ffffffffffffffff", ErrorId_Ok, UINT64_MAX, 16 },
            { "0x0123456789abcdef!", ErrorId_Ok, 0x0123456789ABCDEFull, 18 },
            { "10000000000000000", ErrorId_NumberOverflow, 9u, 0 },
        };
        runCases< uint64_t >( &parseHex64, cases64, std::size( cases64 ), 9u );
    }

    TEST( NumberParsers, FloatSumsDigitsInSinglePrecision )
    {
        // Blanks are skipped before the point and after the number ("7  " moves 3), and there is
        // no exponent ("1e3" stops after the 1). A lone sign or point parses as zero with Ok,
        // while "x" and an empty text are invalid.
        const Case< float > cases[] = {
            { "12 .5", ErrorId_Ok, 12.5f, 5 },
            { "1e3", ErrorId_Ok, 1.0f, 1 },
            { "-0.25", ErrorId_Ok, -0.25f, 5 },
            { "+.5x", ErrorId_Ok, 0.5f, 3 },
            { "-", ErrorId_Ok, -0.0f, 1 },
            { ".", ErrorId_Ok, 0.0f, 1 },
            { "7  ", ErrorId_Ok, 7.0f, 3 },
            { "3.", ErrorId_Ok, 3.0f, 2 },
            { "x", ErrorId_InvalidNumberEncoding, 4.0f, 0 },
            { "", ErrorId_InvalidNumberEncoding, 4.0f, 0 },
        };
        runCases< float >( &parseFloat, cases, std::size( cases ), 4.0f );

        // Each fraction digit adds digit x 0.1^k, the weight itself rounded step by step: not the nearest float.
        float value = 0.0f;
        EXPECT_EQ( ErrorId_Ok, parseFloat( &value, "0.123456789" ) );
        // Rebuilds the sum the same way in float: 1 x 0.1f, then 2 x (0.1f x 0.1f), and so on.
        // Equality holds only when the parser accumulates in that order and precision.
        float expected = 0.0f;
        float weight = 0.1f;
        for( const char digit : std::string( "123456789" ) )
        {
            expected += float( digit - '0' ) * weight;
            weight *= 0.1f;
        }
        EXPECT_EQ( expected, value );
        // 16777217 is 2^24 + 1, which a float's 24-bit significand cannot hold, so the stored
        // result is 16777216.
        EXPECT_EQ( ErrorId_Ok, parseFloat( &value, "16777217" ) );
        EXPECT_EQ( 16777216.0f, value );
    }

    TEST( NumberParsers, TextFormsMoveNothing )
    {
        // These overloads take the text itself rather than a cursor, so only the error and the
        // value can be checked.
        const char* pText = " 42 ";
        uint32_t value32 = 0u;
        EXPECT_EQ( ErrorId_Ok, parseUint32( &value32, pText ) );
        EXPECT_EQ( 42u, value32 );
        uint16_t value16 = 0u;
        EXPECT_EQ( ErrorId_NumberOverflow, parseUint16( &value16, "70000" ) );
        uint64_t value64 = 0u;
        EXPECT_EQ( ErrorId_Ok, parseUint64( &value64, "7u" ) );
        EXPECT_EQ( 7u, value64 );
        EXPECT_EQ( ErrorId_Ok, parseHex32( &value32, "x10" ) );
        EXPECT_EQ( 16u, value32 );
        EXPECT_EQ( ErrorId_Ok, parseHex64( &value64, "ff" ) );
        EXPECT_EQ( 255u, value64 );
        float valueFloat = 0.0f;
        EXPECT_EQ( ErrorId_Ok, parseFloat( &valueFloat, "2.5" ) );
        EXPECT_EQ( 2.5f, valueFloat );
    }

    TEST( NumberParsers, Bools )
    {
        struct BoolCase
        {
            const char* pText;
            bool result;
            bool value;
            ptrdiff_t moved;
        };
        // Matching ignores case and reads only the word, so "TRUEish" moves 4. Leading blanks are
        // skipped even when no word follows: " yes" fails with the cursor at 1, and "tru" fails at
        // 0.
        const BoolCase cases[] = {
            { "TRUEish", true, true, 4 }, { "  false", true, false, 7 }, { "FaLsE!", true, false, 5 },
            { " yes", false, false, 1 },  { "tru", false, false, 0 },
        };
        for( const BoolCase& c : cases )
        {
            const char* pCursor = c.pText;
            bool value = false;
            // A failed parse prints a line to stdout, captured here to compare with the text left
            // after the skipped blanks, e.g. "Invalid bool value 'yes'!" for " yes". A success
            // prints nothing.
            testing::internal::CaptureStdout();
            EXPECT_EQ( c.result, parseBool( &value, &pCursor ) ) << c.pText;
            const std::string output = testing::internal::GetCapturedStdout();
            EXPECT_EQ( c.moved, pCursor - c.pText ) << c.pText;
            if( c.result )
            {
                EXPECT_EQ( c.value, value ) << c.pText;
                EXPECT_EQ( "", output );
            }
            else
            {
                EXPECT_EQ( std::string( "Invalid bool value '" ) + ( c.pText + c.moved ) + "'!\n", output );
            }
        }
    }

    TEST( NumberParsers, SkipBlanksAndPower )
    {
        const char* pCursor = " \t\r\n\v\fx";
        skipBlanks( &pCursor );
        EXPECT_EQ( 'x', *pCursor );
        EXPECT_EQ( 8.0f, powFloat( 2.0f, 3.0f ) );
        // A negative fractional power: 4 to the -0.5 is 1 / sqrt(4) = 0.5.
        EXPECT_EQ( 0.5f, powFloat( 4.0f, -0.5f ) );
    }
}
