/*
 * Checks formatString, a printf-like writer to a WriteStream, against written expectations,
 * snprintf and an included table of float cases. Besides printf's conversions it covers ',' or '''
 * grouping, '%b' binary, fixed-width hex and digest output, quoted text, '[n]' argument selection,
 * vector arguments and formatters registered for a user type. Floats and doubles are written from
 * their exact binary value, with ties rounded away from zero, which is the one place where the C
 * library's text is not the reference. Errors are recorded on the stream rather than returned,
 * which formatError reads back.
 */
#include "base/sources/global/format_string.h"

#include "testsupport/sources/global/test_streams.h"
#include "testsupport/sources/global/test_bytes.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quor
{
    using test::StringWriteStream;
    using test::floatFromBits;

    namespace
    {
        // Formats into a new StringWriteStream and returns all of its text. The stream's error is
        // ignored here, and formatError returns that error instead.
        template< typename... Args >
        std::string format( const char* pFormat, const Args&... args )
        {
            StringWriteStream stream( 5u );
            formatString( &stream, pFormat, args... );
            return stream.all();
        }

        template< typename... Args >
        ErrorId formatError( const char* pFormat, const Args&... args )
        {
            StringWriteStream stream( 5u );
            formatString( &stream, pFormat, args... );
            return stream.error;
        }

        struct Point
        {
            int x;
            int y;
        };

        // Writes a Point as '<x|y>' through a nested formatString, passing on the specification it
        // was given.
        void formatPoint( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
        {
            const Point* pPoint = static_cast< const Point* >( pValue );
            formatString( pStream, pSpec, "<%d|%d>", pPoint->x, pPoint->y );
        }
    }

    // Registers formatPoint for Point, so a Point passed as an argument is written by it.
    QUOR_DECLARE_CUSTOM_FORMATTER( Point, formatPoint );

    TEST( FormatString, Integers )
    {
        EXPECT_EQ( "   42", format( "%5d", 42 ) );
        EXPECT_EQ( "42   |", format( "%-5d|", 42 ) );
        // Zero padding goes after the sign: -42 in width 5 is '-' followed by '0042'.
        EXPECT_EQ( "-0042", format( "%05d", -42 ) );
        EXPECT_EQ( "0", format( "%+d", 0 ) );
        EXPECT_EQ( "+7", format( "%+d", 7 ) );
        // ',' and ''' both group digits by threes.
        EXPECT_EQ( "1,234,567", format( "%,d", 1234567 ) );
        EXPECT_EQ( "1,234,567", format( "%'d", 1234567 ) );
        EXPECT_EQ( "ff", format( "%x", 255 ) );
        EXPECT_EQ( "FF", format( "%X", 255 ) );
        EXPECT_EQ( "101", format( "%b", 5 ) );
        EXPECT_EQ( "10", format( "%o", 8 ) );
        // '#' adds no '0x'.
        EXPECT_EQ( "ff", format( "%#x", 255 ) );
        // The sign follows the argument's type: %d writes the uint64 maximum unsigned, while %u of
        // int32 -1 writes it as 32-bit unsigned.
        EXPECT_EQ( "-2147483648", format( "%d", std::numeric_limits< int32_t >::min() ) );
        EXPECT_EQ( "-9223372036854775808", format( "%d", std::numeric_limits< int64_t >::min() ) );
        EXPECT_EQ( "18446744073709551615", format( "%d", std::numeric_limits< uint64_t >::max() ) );
        EXPECT_EQ( "4294967295", format( "%u", int32_t( -1 ) ) );
        EXPECT_EQ( "ffffffff", format( "%x", int8_t( -1 ) ) );
        EXPECT_EQ( "65", format( "%d", 'A' ) );
        // A char is widened to 32 bits with its sign and printed unsigned, so 0xC1 becomes
        // 0xFFFFFFC1 = 4294967233.
        EXPECT_EQ( "4294967233", format( "%d", char( 0xC1 ) ) );
        EXPECT_EQ( "A", format( "%c", 'A' ) );
        // %c writes only the low byte, so 0x142 gives 0x42, 'B'.
        EXPECT_EQ( "B", format( "%c", uint32_t( 0x142 ) ) );
        EXPECT_EQ( "1,abc,def", format( "%,x", 0x1abcdefu ) );  // grouping applies in every base
        EXPECT_EQ( "1,000", format( "%,lu", uint64_t( 1000u ) ) );
        // %s writes an integer in decimal.
        EXPECT_EQ( "255", format( "%s", uint8_t( 255 ) ) );
        EXPECT_EQ( "-1", format( "%lld", int64_t( -1 ) ) );
        // 'll' and 'z' are accepted and do not change the argument's own width, so a uint16 under
        // %llX still prints FFFF.
        EXPECT_EQ( "FFFF", format( "%llX", uint16_t( 0xffff ) ) );
        EXPECT_EQ( "ff", format( "%zx", size_t( 255 ) ) );
        EXPECT_EQ( "7", format( "%zu", size_t( 7 ) ) );
    }

    TEST( FormatString, IntegersAgreeWithSnprintf )
    {
        // Every combination of flags, width and conversion is compared with snprintf on the same
        // 32-bit value.
        const int32_t values[] = { 0, 1, -1, 7, 42, -42, 999, 1000, -123456, 2147483647, -2147483647 - 1 };
        const char* const flagSets[] = { "", "-", "0", "-0" };
        const char* const widths[] = { "", "1", "5", "12" };
        const char* const conversions[] = { "d", "x", "X", "o" };
        for( int32_t value : values )
        {
            for( const char* pFlags : flagSets )
            {
                for( const char* pWidth : widths )
                {
                    for( const char* pConversion : conversions )
                    {
                        const std::string spec = std::string( "%" ) + pFlags + pWidth + pConversion;
                        char expected[ 64 ];
                        snprintf( expected, sizeof( expected ), spec.c_str(), value );
                        EXPECT_EQ( expected, format( spec.c_str(), value ) ) << spec << " of " << value;
                    }
                }
            }
            // '+' is compared only for non-zero values, because formatString writes 0 without a
            // sign where snprintf writes '+0'.
            if( value != 0 )
            {
                char expected[ 64 ];
                snprintf( expected, sizeof( expected ), "%+8d", value );
                EXPECT_EQ( expected, format( "%+8d", value ) );
            }
        }
        // The PRI macros make snprintf read the same 64-bit type that formatString receives.
        const uint64_t big[] = { 0u, 1u, 0xffffffffffffffffull, 1234567890123456789ull };
        for( uint64_t value : big )
        {
            char expected[ 128 ];
            snprintf( expected, sizeof( expected ), "%25" PRIu64 "|%-22" PRIx64 "|%020" PRIX64, value, value, value );
            EXPECT_EQ( expected, format( "%25u|%-22x|%020X", value, value, value ) );
        }
    }

    TEST( FormatString, PointersAndNullTexts )
    {
        // A pointer prints as '0x' and 16 hex digits whatever the conversion letter, width or '-'
        // flag.
        EXPECT_EQ( "0x0000000000001234", format( "%p", reinterpret_cast< const void* >( uintptr_t( 0x1234 ) ) ) );
        EXPECT_EQ( "0x0000000000001234", format( "%-30X", reinterpret_cast< void* >( uintptr_t( 0x1234 ) ) ) );
        EXPECT_EQ( "0x0000000000000000", format( "%p", static_cast< const void* >( nullptr ) ) );
        // A null text or void pointer writes '[nullptr]' under %s or %d, with the width ignored.
        EXPECT_EQ( "[nullptr]", format( "%s", static_cast< const void* >( nullptr ) ) );
        EXPECT_EQ( "[nullptr]", format( "%10s", static_cast< const char* >( nullptr ) ) );
        EXPECT_EQ( "[nullptr]", format( "%d", static_cast< char* >( nullptr ) ) );
        EXPECT_EQ( "0xffffffffffffffff", format( "%p", int8_t( -1 ) ) );  // sign-extended
        EXPECT_EQ( "0x00000000000000ff", format( "%p", uint8_t( 255 ) ) );
    }

    TEST( FormatString, HashesCodesAndDigests )
    {
        // %hc and %hC write a 32-bit value as exactly 8 hex digits, zero-padded, in lower or upper
        // case.
        EXPECT_EQ( "edb88320", format( "%hc", 0xEDB88320u ) );
        EXPECT_EQ( "EDB88320", format( "%hC", 0xEDB88320u ) );
        EXPECT_EQ( "0000002a", format( "%hc", uint8_t( 42 ) ) );
        EXPECT_EQ( "USHD", format( "%y", 0x44485355u ) );
        // Bytes are 0xa0 + 13 * index, wrapping at 256 (index 19 gives 407 - 256 = 0x97). %hs and
        // %hS write all 20 bytes, %hm only the first 16.
        uint8_t digest[ 20 ];
        for( uint8_t index = 0u; index < 20u; ++index )
        {
            digest[ index ] = uint8_t( index * 13u + 0xa0u );
        }
        const void* pDigest = digest;
        EXPECT_EQ( "a0adbac7d4e1eefb0815222f3c495663707d8a97", format( "%hs", pDigest ) );
        EXPECT_EQ( "A0ADBAC7D4E1EEFB0815222F3C495663707D8A97", format( "%hS", pDigest ) );
        EXPECT_EQ( "a0adbac7d4e1eefb0815222f3c495663", format( "%hm", pDigest ) );
        // An unknown letter after %h or %l writes a message naming the letter, followed by the
        // argument printed; it sets no stream error.
        EXPECT_EQ( "Invalid %h modifier u42", format( "%hu", 42 ) );
        EXPECT_EQ( "Invalid %l modifier q42q", format( "%lq", 42 ) );
    }

    TEST( FormatString, Texts )
    {
        EXPECT_EQ( "abc", format( "%.3s", "abcdef" ) );
        EXPECT_EQ( "ab    |", format( "%-6s|", "ab" ) );
        // Precision cuts the text to 3 characters before width 10 pads it.
        EXPECT_EQ( "    abc", format( "%10.3s", "abcdef" ) );  // padding counts the whole text
        EXPECT_EQ( "abcdef", format( "%3s", "abcdef" ) );
        char mutableText[] = "mut";
        char* pMutable = mutableText;
        EXPECT_EQ( format( "%s", "mut" ), format( "%s", pMutable ) );
        // %qs escapes tab, quote, backslash and newline with a backslash, and writes '?' for bytes
        // such as 0xe9 and 0x01; a width is ignored.
        EXPECT_EQ( "\\t\\\"?x\\\\\\n", format( "%qs", "\t\"\xe9x\\\n" ) );
        EXPECT_EQ( "a?b", format( "%q10s", "a\x01" "b" ) );
        // A bool writes 1 or 0 under %d and 'true' or 'false' under %s or %k, with no width
        // padding.
        EXPECT_EQ( "1", format( "%d", true ) );
        EXPECT_EQ( "true", format( "%s", true ) );
        EXPECT_EQ( "false", format( "%k", false ) );
        EXPECT_EQ( "0", format( "%10d", false ) );
    }

    // A flag bit and the index beside it, as the item traces print an item index: "%b" writes a flag as one digit.
    TEST( FormatString, FlagDigitBesideAPaddedNumber )
    {
        EXPECT_EQ( "1|1234", format( "%b|%4u", true, 1234u ) );
        EXPECT_EQ( "0|  12", format( "%b|%4u", false, uint16_t( 12u ) ) );
        // The top bit becomes the flag and the low 15 bits the number; 32767 is wider than 4 and
        // is not cut.
        EXPECT_EQ( "1|32767", format( "%b|%4u", ( 0xffffu & 0x8000u ) != 0u, 0xffffu & 0x7fffu ) );
        EXPECT_EQ( "1|   0", format( "%b|%4u", uint32_t( 1u ), 0u ) );  // a 0/1 number prints the same
    }

    TEST( FormatString, ArgumentSelectionAndCounting )
    {
        // A conversion with no argument left writes nothing, but the text around it stays.
        EXPECT_EQ( "1 ", format( "%d %d", 1 ) );
        // '[n]' picks argument n counting from zero and moves the position, so a following %d
        // takes n + 1: '%[1] %d' writes arguments 1 and 2.
        EXPECT_EQ( "2 1", format( "%[1] %[0]", 1, 2 ) );
        EXPECT_EQ( "2 3", format( "%[1] %d", 1, 2, 3 ) );
        // '*' reads width or precision from the next argument. A negative width removes the
        // padding rather than aligning left.
        EXPECT_EQ( "   ab|", format( "%*s|", 5, "ab" ) );
        EXPECT_EQ( "3.14", format( "%.*f", 2, 3.14159f ) );
        EXPECT_EQ( "ab|", format( "%*s|", -5, "ab" ) );
        EXPECT_EQ( "50%", format( "%d%%", 50 ) );
        EXPECT_EQ( "%", format( "%%" ) );

        // %n stores the number of characters written so far, 8, through the int32_t pointer and
        // writes nothing itself.
        StringWriteStream stream( 3u );
        int32_t counted = -1;
        int32_t* pCounted = &counted;
        formatString( &stream, "abcdefgh%nxy", pCounted );
        EXPECT_EQ( "abcdefghxy", stream.all() );
        EXPECT_EQ( 8, counted );

        StringWriteStream fallback;
        // When the argument is not a pointer, %n writes it as a number.
        formatString( &fallback, "%n", 17 );
        EXPECT_EQ( "17", fallback.all() );
    }

    TEST( FormatString, InvalidConversionsRecordError15 )
    {
        // Unknown conversions, '%zd', a bad or unclosed '[...]' and a '%' at the end set
        // ErrorId_InvalidArgument (15) on the stream. An unknown letter after %l or %h does not.
        EXPECT_EQ( ErrorId_InvalidArgument, formatError( "%t", 1 ) );
        EXPECT_EQ( ErrorId_InvalidArgument, formatError( "%zd", 1 ) );
        EXPECT_EQ( ErrorId_InvalidArgument, formatError( "%[x]", 1 ) );
        EXPECT_EQ( ErrorId_InvalidArgument, formatError( "%[1", 1 ) );
        EXPECT_EQ( ErrorId_InvalidArgument, formatError( "%w", 1 ) );
        EXPECT_EQ( ErrorId_InvalidArgument, formatError( "abc%" ) );
        EXPECT_EQ( ErrorId_Ok, formatError( "%lq", 1 ) );
        EXPECT_EQ( ErrorId_Ok, formatError( "%hq", 1 ) );

        // The message is written into a stream that keeps it when the error arrives later only for a
        // stream that flushes first; the discarded text never reaches the destination.
        StringWriteStream stream( 64u );
        formatString( &stream, "before %w after", 1 );
        EXPECT_EQ( "", stream.all() );
        EXPECT_EQ( ErrorId_InvalidArgument, stream.error );
    }

    TEST( FormatString, ModifiersAtTheEndOfTheTextStopThere )
    {
        // The character after %h and %l is written even when it is the terminator, and nothing past the end is read.
        const std::string h = format( "%h", 5 );
        // The terminator is part of the expected string, so the length is given: 20 message
        // characters, the '\0' and '5' make 22.
        EXPECT_EQ( std::string( "Invalid %h modifier \0" "5", 22u ), h );
        const std::string l = format( "%l", 5 );
        EXPECT_EQ( std::string( "Invalid %l modifier \0" "5", 22u ), l );
        // '%z', '%[' and '%[12' stop at the end of the text and report the error.
        EXPECT_EQ( ErrorId_InvalidArgument, formatError( "%z" ) );
        EXPECT_EQ( ErrorId_InvalidArgument, formatError( "%[" ) );
        EXPECT_EQ( ErrorId_InvalidArgument, formatError( "%[12" ) );
    }

    TEST( FormatString, FloatsFromTheDocumentedExamples )
    {
        // 1.005f is stored just below 1.005, so it rounds to 1.00. 1e20f writes its exact stored
        // value.
        EXPECT_EQ( "1.00", format( "%.2f", 1.005f ) );
        EXPECT_EQ( "100000002004087734272.000000", format( "%f", 1e20f ) );
        // Infinity always shows its sign and NaN none; width and zero padding are ignored.
        EXPECT_EQ( "+inf", format( "%10f", std::numeric_limits< float >::infinity() ) );
        EXPECT_EQ( "-inf", format( "%+f", -std::numeric_limits< float >::infinity() ) );
        EXPECT_EQ( "nan", format( "%05f", std::numeric_limits< float >::quiet_NaN() ) );
        // -1.25 is exact, so .1 is a tie and rounds away from zero to -1.3. Zero padding goes
        // after the sign.
        EXPECT_EQ( " -1.3", format( "%5.1f", -1.25f ) );
        EXPECT_EQ( "-01.3", format( "%05.1f", -1.25f ) );
        // ' ' puts a space before a positive value, and width 5 then adds one more.
        EXPECT_EQ( " 1.3", format( "% .1f", 1.25f ) );
        EXPECT_EQ( "  1.3", format( "% 5.1f", 1.25f ) );
        EXPECT_EQ( "1.3  |", format( "%-5.1f|", 1.25f ) );
        EXPECT_EQ( "+0.0", format( "%+.1f", 0.0f ) );
        // Negative zero keeps its sign.
        EXPECT_EQ( "-0.000000", format( "%f", -0.0f ) );
        EXPECT_EQ( "0.100000", format( "%f", 0.1f ) );
        // %g drops only zeros that the precision adds. 0.1f's six produced digits happen to be
        // '100000' and stay, while 0.5 produced just '5'.
        EXPECT_EQ( "0.100000", format( "%g", 0.1f ) );
        EXPECT_EQ( "0.500000", format( "%f", 0.5f ) );
        EXPECT_EQ( "0.5", format( "%g", 0.5f ) );
        // The tie 2.5 rounds up to 3, where printf writes 2.
        EXPECT_EQ( "3", format( "%.0f", 2.5f ) );
        // '%.f' with no digits keeps the default precision of 6.
        EXPECT_EQ( "1.500000", format( "%.f", 1.5f ) );
        // Grouping also applies to floats. 99.99 rounds to 100.0, and 999.99 carries into a fourth
        // integer digit that gains a separator.
        EXPECT_EQ( "10,000,000,000.0", format( "%,.1f", 1e10f ) );
        EXPECT_EQ( "100.0", format( "%,.1f", 99.99f ) );
        EXPECT_EQ( "1,000.0", format( "%,.1f", 999.99f ) );
        EXPECT_EQ( "10.0", format( "%.1f", 9.96f ) );
    }

    TEST( FormatString, FloatsAgreeWithExactDecimalRoundedHalfUp )
    {
        struct Case
        {
            uint32_t bits;
            int32_t precision;
            const char* pFixed;
            const char* pGeneral;
        };
        // Each row gives a float's bit pattern and a precision, with the expected %f and %g text.
        static const Case s_cases[] = {
#include "data/float_cases.inc"
        };
        for( const Case& c : s_cases )
        {
            const float value = floatFromBits( c.bits );
            // On failure the bits are printed in hex so the float can be identified exactly.
            EXPECT_EQ( c.pFixed, format( "%.*f", c.precision, value ) ) << std::hex << c.bits << std::dec << " p" << c.precision;
            EXPECT_EQ( c.pGeneral, format( "%.*g", c.precision, value ) ) << std::hex << c.bits << std::dec << " p" << c.precision;
        }
    }

    TEST( FormatString, FloatDigitsConversion )
    {
        char buffer[ 8 ];
        FloatDigits digits;
        // Digits are written without point or sign. 9.96 at 1 fraction digit is 10.0, stored as
        // '100' with 2 integer digits.
        ASSERT_TRUE( convertFloatToDigits( &digits, buffer, sizeof( buffer ), 9.96f, 1u ) );
        EXPECT_STREQ( "100", buffer );
        EXPECT_EQ( 3u, digits.digitCount );
        EXPECT_EQ( 2u, digits.integerDigitCount );
        // A buffer too small keeps the first digits; the counts still describe the whole result.
        ASSERT_TRUE( convertFloatToDigits( &digits, buffer, sizeof( buffer ), 123456.5f, 3u ) );
        // 123456.5 at 3 fraction digits stores '1234565' with digitCount 7, which with the
        // terminator fills the 8 bytes.
        EXPECT_STREQ( "1234565", buffer );
        EXPECT_EQ( 7u, digits.digitCount );
        char small[ 3 ];
        // For -infinity the call returns false, sets special and keeps '-i' plus a terminator in
        // the 3 bytes.
        EXPECT_FALSE( convertFloatToDigits( &digits, small, sizeof( small ), -std::numeric_limits< float >::infinity(), 6u ) );
        EXPECT_TRUE( digits.special );
        EXPECT_STREQ( "-i", small );
    }

    TEST( FormatString, HugePrecisionStaysInBounds )
    {
        // '0.' plus 200 digits: the float's 25 exact fraction digits, then 175 zeros.
        const std::string text = format( "%.200f", 1.0f / 3.0f );
        EXPECT_EQ( 2u + 200u, text.size() );
        EXPECT_EQ( "0.3333333432674407958984375", text.substr( 0u, 27u ) );
        EXPECT_EQ( std::string( 200u - 25u, '0' ), text.substr( 27u ) );
        // The smallest denormal's exact expansion is far longer, so the text stops at precision
        // 100, 102 characters in all.
        const std::string tiny = format( "%.100f", floatFromBits( 1u ) );
        EXPECT_EQ( 102u, tiny.size() );
    }

    // Doubles are written from their own exact expansion, with the same conversions as floats. Where the C
    // library's %f agrees with the engine's rules (everywhere but at exact ties, which the engine rounds up), its
    // text is the reference.
    TEST( FormatString, DoublesMatchTheCLibraryOverATableOfValuesAndConversions )
    {
        const double values[] = { 0.0,
                                  -0.0,
                                  0.1,
                                  -2.5e-7,
                                  1.0 / 3.0,
                                  2.0 / 3.0,
                                  123456.789,
                                  -1234.5678,
                                  0.30000000000000004,
                                  2.0005,
                                  99.9999999,
                                  999.9996,
                                  3.141592653589793,
                                  1e-5,
                                  6.02214076e23,
                                  1e22,
                                  9007199254740993.0,
                                  std::numeric_limits< double >::max(),
                                  -std::numeric_limits< double >::max(),
                                  std::numeric_limits< double >::min(),
                                  std::numeric_limits< double >::denorm_min(),
                                  double( std::numeric_limits< float >::max() ),
                                  double( std::numeric_limits< float >::denorm_min() ) };
        const char* const conversions[] = { "%f",    "%.0f",  "%.1f",    "%.3f",      "%.9f",
                                            "%.17f", "%.40f", "%.100f",  "%25.6f",    "%-25.3f|",
                                            "%+.2f", "% .2f", "%025.4f", "%-+14.1f|", "%+010.0f" };
        for( const double value : values )
        {
            // Ties would be rounded differently: the table has none at these precisions.
            char exact[ 1200 ];
            // Used only in the failure message, to show the double's exact value.
            std::snprintf( exact, sizeof( exact ), "%.1100f", value );
            for( const char* pConversion : conversions )
            {
                char expected[ 1200 ];
                std::snprintf( expected, sizeof( expected ), pConversion, value );
                EXPECT_EQ( expected, format( pConversion, value ) ) << pConversion << " of " << exact;
            }
        }
    }

    TEST( FormatString, DoubleTiesGeneralAndSpecialValues )
    {
        struct Case
        {
            const char* pFormat;
            double value;
            const char* pText;
        };
        const Case cases[] = {
            // Exact ties round up, away from zero, as for floats.
            { "%.0f", 0.5, "1" },
            { "%.0f", 2.5, "3" },
            { "%.0f", -2.5, "-3" },
            { "%.2f", 0.125, "0.13" },
            { "%.1f", 0.25, "0.3" },
            // A carry through every digit.
            { "%.2f", 9.999, "10.00" },
            // 'g' drops the zeros the precision would add, not the digits it produced.
            { "%g", 0.5, "0.5" },
            { "%g", 0.1, "0.100000" },
            { "%g", 3.0, "3" },
            // Thousands separators.
            { "%,.1f", 1e10, "10,000,000,000.0" },
            { "%,.0f", 1234567.0, "1,234,567" },
            // No width, sign or padding for infinities and NaN.
            { "%+10f", std::numeric_limits< double >::infinity(), "+inf" },
            { "%f", -std::numeric_limits< double >::infinity(), "-inf" },
            { "%08.2f", std::numeric_limits< double >::quiet_NaN(), "nan" },
        };
        for( const Case& entry : cases )
        {
            EXPECT_EQ( entry.pText, format( entry.pFormat, entry.value ) ) << entry.pFormat << " " << entry.value;
        }
    }

    TEST( FormatString, DoublesTakeNoDetourThroughFloatsAndReportNothing )
    {
        // A negative precision takes up to 100 digits and adds no zeros: the whole expansion of 0.1.
        FormatSpecification spec = DefaultFormatSpecification;
        // Precision -1 writes the whole exact expansion of 0.1, which has 55 fraction digits.
        spec.precision = -1;
        StringWriteStream exact;
        formatFloat64( &exact, &spec, 0.1 );
        EXPECT_EQ( "0.1000000000000000055511151231257827021181583404541015625", exact.all() );

        testing::internal::CaptureStdout();
        const std::string text = format( "%.3f %.1f %f", 2.0005, 16777217.0, 1e-8 );
        EXPECT_EQ( "", testing::internal::GetCapturedStdout() );
        // 2.0005 lies just above its digits, its nearest float just below: the float would write 2.000, and
        // 16777216.0 for the second.
        EXPECT_EQ( "2.001 16777217.0 0.000000", text );
        // 1e-8 shows its digits at 11 places, where %f's six round it to zero.
        EXPECT_EQ( "0.00000001000", format( "%.11f", 1e-8 ) );
    }

    TEST( FormatString, VectorsAndCustomFormatters )
    {
        const float floats[ 3 ] = { 1.0f, 2.0f, 3.0f };
        // Each argument array here ends with an empty entry after the counted ones. A vector
        // argument writes '(a, b, c)', with the conversion applied to each component.
        const FormatArgument vector[ 2 ] = { { FormatArgumentType_FloatVector3, nullptr, floats }, {} };
        StringWriteStream stream;
        formatString( &stream, &DefaultFormatSpecification, "%.2f", vector, 1u );
        EXPECT_EQ( "(1.00, 2.00, 3.00)", stream.all() );

        const uint32_t unsignedComponents[ 4 ] = { 10u, 11u, 12u, 255u };
        const FormatArgument hexVector[ 2 ] = { { FormatArgumentType_Uint32Vector4, nullptr, unsignedComponents }, {} };
        StringWriteStream hex;
        formatString( &hex, &DefaultFormatSpecification, "%x", hexVector, 1u );
        EXPECT_EQ( "(a, b, c, ff)", hex.all() );

        const int32_t signedComponents[ 2 ] = { -1, 2 };
        const FormatArgument signedVector[ 2 ] = { { FormatArgumentType_Sint32Vector2, nullptr, signedComponents }, {} };
        StringWriteStream signedStream;
        formatString( &signedStream, &DefaultFormatSpecification, "%d", signedVector, 1u );
        EXPECT_EQ( "(-1, 2)", signedStream.all() );

        // The Point goes through formatPoint, with its text nested inside the outer text.
        EXPECT_EQ( "at <3|-4>.", format( "at %k.", Point{ 3, -4 } ) );
    }

    TEST( FormatString, TagsWithoutPresentationWriteNothing )
    {
        int value = 5;
        // Type None and the unknown tag 99 each write nothing, not even a message, and the text
        // around them continues.
        const FormatArgument arguments[ 3 ] = { { FormatArgumentType_None, nullptr, &value },
                                                { 99u, nullptr, &value },
                                                {} };
        StringWriteStream stream;
        formatString( &stream, &DefaultFormatSpecification, "[%d][%d]", arguments, 2u );
        EXPECT_EQ( "[][]", stream.all() );
    }

    TEST( FormatString, StarArgumentsNeedIntegerTags )
    {
        const FormatArgument noInteger[ 2 ] = { FormatArgumentTraits< const char* >::make( "x" ), {} };
        int32_t value = 0;
        // Fails for a text argument and for an index equal to the count, 1.
        EXPECT_FALSE( readStarArgument( &value, noInteger, 1u, 0u ) );
        EXPECT_FALSE( readStarArgument( &value, noInteger, 1u, 1u ) );
        const int8_t negative = -3;
        const uint16_t wide = 0xfffe;
        // The int8 -3 keeps its sign, and the uint16 0xfffe widens without sign to 65534.
        const FormatArgument integers[ 3 ] = { makeFormatArgument( negative ), makeFormatArgument( wide ), {} };
        EXPECT_TRUE( readStarArgument( &value, integers, 2u, 0u ) );
        EXPECT_EQ( -3, value );
        EXPECT_TRUE( readStarArgument( &value, integers, 2u, 1u ) );
        EXPECT_EQ( 0xfffe, value );
    }

    TEST( FormatString, FullDestinationKeepsFormatting )
    {
        test::FixedWriteStream stream( 4u );
        // Only 4 bytes fit, so the stream records EofReached, yet formatting goes on.
        // getWrittenSize counts all 20 characters of '123456-text-1.500000'.
        formatString( &stream, "%d-%s-%f", 123456, "text", 1.5f );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        EXPECT_EQ( 0, memcmp( stream.storage.data(), "1234", 4u ) );
        EXPECT_EQ( 6u + 1u + 4u + 1u + 8u, stream.getWrittenSize() );
    }
}
