/*
 * Tests the custom formatters by rendering values into a test::StringWriteStream and comparing the
 * collected text. Most checks go through the format helper, which drives formatString with "%k" or
 * "%s" and typed argument wrappers. The others call one writer function through the write helper.
 * Elapsed-time checks install a fake ClockSource with setClockSource and remove it afterwards.
 * Formatting that may go through the double path is wrapped in test::captureOutput.
 */
#include "base/sources/global/custom_formatters.h"

#include "base/sources/global/file_path.h"
#include "base/sources/global/timer.h"
#include "testsupport/sources/global/test_output.h"
#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    namespace
    {
        using test::StringWriteStream;

        // Runs formatString on a fresh stream and returns everything written, so each call starts
        // from empty text.
        template< typename... Args >
        std::string format( const char* pFormat, const Args&... args )
        {
            StringWriteStream stream;
            formatString( &stream, pFormat, args... );
            return stream.all();
        }

        // Lets a test call one formatting function directly: the writer receives the stream
        // pointer and the collected text is returned.
        template< typename Writer >
        std::string write( const Writer& writer )
        {
            StringWriteStream stream;
            writer( &stream );
            return stream.all();
        }

        // Counter value read by readFakeCounter, set directly by the tests; with
        // readNanosecondFrequency reporting 10^9, one count equals one nanosecond.
        uint64_t s_fakeCounter = 0u;
        uint64_t readFakeCounter()
        {
            return s_fakeCounter;
        }
        uint64_t readNanosecondFrequency()
        {
            return 1000000000u;
        }
        uint64_t readNoTicks()
        {
            return 0u;
        }
    }

    TEST( CustomFormatters, ErrorCodes )
    {
        // Error codes render as their name followed by the numeric value in parentheses, under
        // both %k and %s; an unknown value such as 200 still shows its number.
        EXPECT_EQ( "ok(0)", format( "%k", ErrorId_Ok ) );
        EXPECT_EQ( "time out(42)", format( "%s", ErrorId_TimeOut ) );
        EXPECT_EQ( "unknown error code(200)", format( "%k", ErrorId( 200 ) ) );
        EXPECT_EQ( "error=file not found(9)!", format( "error=%s!", ErrorId_FileNotFound ) );
        EXPECT_EQ(
            "eof reached(8)",
            write( []( WriteStream* p ) { formatErrorCode( p, &DefaultFormatSpecification, ErrorId_EofReached ); } ) );
    }

    TEST( CustomFormatters, MemoryBlocks )
    {
        // A memory range prints its address as hex after "0x" and its size with thousands
        // separators.
        EXPECT_EQ( "MB(0x0000000000000000:1,048,576)", format( "%k", ConstMemoryRange{ nullptr, 1048576u } ) );
        int value = 0;
        const std::string text = format( "%k", MemoryRange{ &value, 12u } );
        EXPECT_EQ( 0u, text.find( "MB(0x" ) );
        EXPECT_EQ( ":12)", text.substr( text.size() - 4u ) );
        // "MB(0x" is 5 characters, the address 16 digits and ":12)" 4, making 25, so the address
        // is zero-padded to 16 digits.
        EXPECT_EQ( 25u, text.size() );
    }

    TEST( CustomFormatters, Durations )
    {
        struct Case
        {
            uint64_t nanoseconds;
            const char* pText;
        };
        // Units switch at each factor of 1000 and are chosen before rounding: 999999 ns stays in
        // microseconds and prints "1000.00us" rather than "1.00ms", while 2345678 ns rounds to
        // 2.35 ms.
        const Case cases[] = {
            { 0u, "0ns" },
            { 999u, "999ns" },
            { 1000u, "1.00us" },
            { 1500u, "1.50us" },
            { 999999u, "1000.00us" },
            { 1000000u, "1.00ms" },
            { 2345678u, "2.35ms" },
            { 999999999u, "1000.00ms" },
            { 1000000000u, "1.00s" },
            { 3000000000u, "3.00s" },
        };
        // From 1 s on the double path may report itself (see below).
        test::captureOutput(
            [ & ]
            {
                for( const Case& c : cases )
                {
                    EXPECT_EQ( c.pText, format( "%k", DurationArgument{ c.nanoseconds } ) );
                }
            } );
        // The outer width reaches the number; the alternate form puts the microseconds in front.
        EXPECT_EQ( "   999ns", format( "%6k", DurationArgument{ 999u } ) );
        EXPECT_EQ( ",1\xC2\xB5s1.50us", format( "%#k", DurationArgument{ 1500u } ) );
        // Milliseconds are truncated, not rounded: 1234999999 ns is 1234.999999 ms and prints as
        // "1,234 ms" with a separator, and 999999 ns prints as 0.
        EXPECT_EQ( "1,234 ms", format( "%k", DurationMillisecondsArgument{ 1234999999u } ) );
        EXPECT_EQ( "0 ms", format( "%k", DurationMillisecondsArgument{ 999999u } ) );
    }

    TEST( CustomFormatters, LongDurationsTakeTheDoublePath )
    {
        const std::string output =
            test::captureOutput( [] { EXPECT_EQ( "2.50s", format( "%k", DurationArgument{ 2500000000u } ) ); } );
        // Anything printed while formatting 2.5 s fails this check.
        EXPECT_EQ( "", output ) << "the double path is built";
        EXPECT_EQ( "3600.00s", format( "%k", DurationArgument{ 3600000000000u } ) );
    }

    TEST( CustomFormatters, ElapsedSince )
    {
        const ClockSource clock = { &readFakeCounter, &readNanosecondFrequency, &readNoTicks };
        // The ClockSource is a local, so it is uninstalled before the test returns; EXPECT
        // failures do not leave the test early, so the reset at the end still runs.
        setClockSource( &clock );
        s_fakeCounter = 5000000u;
        // 5000000 - 4998500 = 1500 counts, which is 1500 ns and prints as "1.50us".
        EXPECT_EQ( "1.50us", format( "%k", ElapsedSinceArgument{ 4998500u } ) );
        EXPECT_EQ( "0ns", format( "%k", ElapsedSinceArgument{ 6000000u } ) );  // a start in the future
        setClockSource( nullptr );
    }

    TEST( CustomFormatters, Texts )
    {
        struct Named
        {
            const char* pText;
            uint32_t other;
        };
        const Named named = { "name", 3u };
        StringWriteStream stream;
        // The argument is a struct whose first field is a text pointer; only that text appears,
        // and the other field is not written.
        formatStringArgument( &stream, &DefaultFormatSpecification, &named );
        EXPECT_EQ( "name", stream.all() );

        const char* const pText = "abcdef";
        // Only the given length is written: 3 characters of "abcdef"; a null pointer prints
        // "[nullptr]" instead.
        EXPECT_EQ( "abc", format( "%k", TextWithLength{ pText, 3u } ) );
        EXPECT_EQ( "[nullptr]", format( "%k", TextWithLength{ nullptr, 0u } ) );
        // The range is half-open: pText + 2 to pText + 5 covers 'c', 'd' and 'e'; with %5s those
        // three are right-aligned in five columns.
        EXPECT_EQ( "cde|", format( "%k|", StringRange{ pText + 2, pText + 5 } ) );
        EXPECT_EQ( "  cde", format( "%5s", StringRange{ pText + 2, pText + 5 } ) );
        EXPECT_EQ( "[nullptr]", format( "%k", NullTextArgument{} ) );
        EXPECT_EQ( "[]", format( "[%k]", EmptyTextArgument{} ) );
        EXPECT_EQ( "x", write( []( WriteStream* p ) { formatText( p, &DefaultFormatSpecification, "x" ); } ) );
        EXPECT_EQ( "[nullptr]",
                   write( []( WriteStream* p ) { formatText( p, &DefaultFormatSpecification, nullptr ); } ) );
    }

    TEST( CustomFormatters, FilePathsComposeTheirFullText )
    {
        FilePath path( "/data/saves/universe.dat" );
        // Asking only for the file name leaves the path composed up to the file name; formatting
        // must compose the full text, which advances composedState to FullPath.
        path.getFileName();
        EXPECT_EQ( FilePathComposedState_FileName, path.composedState );
        EXPECT_EQ( "'/data/saves/universe.dat'", format( "'%s'", path ) );
        EXPECT_EQ( FilePathComposedState_FullPath, path.composedState );
        EXPECT_EQ( "/data/saves/universe.dat", format( "%k", path ) );
    }

    TEST( CustomFormatters, ValueWriters )
    {
        // An id and its index print as id(index), for 32-bit and 64-bit values alike.
        EXPECT_EQ( "3(7)", write( []( WriteStream* p ) { formatIdWithIndex( p, 3u, 7u ); } ) );
        EXPECT_EQ( "4294967295(0)", write( []( WriteStream* p ) { formatIdWithIndex( p, 0xFFFFFFFFu, 0u ); } ) );
        EXPECT_EQ( "5000000000(1)",
                   write( []( WriteStream* p ) { formatIdWithIndex( p, uint64_t( 5000000000u ), uint64_t( 1u ) ); } ) );

        FormatSpecification hex = DefaultFormatSpecification;
        hex.base = 16u;
        hex.width = 4;
        // Hex with width 4 and '0' padding turns 255 into "00ff"; 0x12345678 is wider than 4 and
        // prints all 8 digits without being cut.
        hex.padCharacter = '0';
        EXPECT_EQ( "00ff", write( [ & ]( WriteStream* p ) { formatUint8( p, &hex, 255u ); } ) );
        EXPECT_EQ( "ffff", write( [ & ]( WriteStream* p ) { formatUint16( p, &hex, 0xFFFFu ); } ) );
        EXPECT_EQ( "12345678", write( [ & ]( WriteStream* p ) { formatUint32( p, &hex, 0x12345678u ); } ) );
        EXPECT_EQ( "18446744073709551615",
                   write( []( WriteStream* p ) { formatUint64( p, &DefaultFormatSpecification, ~0ull ); } ) );
        EXPECT_EQ( "42", write( []( WriteStream* p )
                                { writeUnsignedDecimal( p, &DefaultFormatSpecification, uint64_t( 42u ) ); } ) );
        EXPECT_EQ( "42",
                   write( []( WriteStream* p ) { writeUnsignedDecimal( p, &DefaultFormatSpecification, 42u ); } ) );

        FormatSpecification plus = DefaultFormatSpecification;
        plus.plus = true;
        // With the plus flag, negatives keep their '-', positives gain '+', and zero prints
        // unsigned as "0"; -128 checks the smallest int8_t.
        EXPECT_EQ( "-128", write( [ & ]( WriteStream* p ) { formatSint8( p, &plus, int8_t( -128 ) ); } ) );
        EXPECT_EQ( "+1", write( [ & ]( WriteStream* p ) { formatSint16( p, &plus, int16_t( 1 ) ); } ) );
        EXPECT_EQ( "0", write( [ & ]( WriteStream* p ) { formatSint16( p, &plus, int16_t( 0 ) ); } ) );

        FormatSpecification twoDigits = DefaultFormatSpecification;
        twoDigits.precision = 2;
        twoDigits.precisionGiven = true;
        const float floats[ 4 ] = { 1.0f, -2.5f, 3.0f, 4.0f };
        const int32_t signedValues[ 4 ] = { -1, 2, -3, 4 };
        const uint32_t unsignedValues[ 4 ] = { 1u, 2u, 3u, 4294967295u };
        // Vectors print as a parenthesised, comma-separated list; the float forms apply the
        // two-decimal precision to each element.
        EXPECT_EQ( "(1.00, -2.50)",
                   write( [ & ]( WriteStream* p ) { formatFloatVector2( p, &twoDigits, 1.0f, -2.5f ); } ) );
        EXPECT_EQ( "(1.00, -2.50, 3.00)",
                   write( [ & ]( WriteStream* p ) { formatFloatVector3( p, &twoDigits, floats ); } ) );
        EXPECT_EQ( "(1.00, -2.50, 3.00, 4.00)",
                   write( [ & ]( WriteStream* p ) { formatFloatVector4( p, &twoDigits, floats ); } ) );
        EXPECT_EQ( "(-1, 2)",
                   write( [ & ]( WriteStream* p ) { formatSint32Vector2( p, &DefaultFormatSpecification, -1, 2 ); } ) );
        EXPECT_EQ( "(-1, 2, -3)", write( [ & ]( WriteStream* p )
                                         { formatSint32Vector3( p, &DefaultFormatSpecification, signedValues ); } ) );
        EXPECT_EQ(
            "(-1, 2, -3, 4)",
            write( [ & ]( WriteStream* p ) { formatSint32Vector4( p, &DefaultFormatSpecification, signedValues ); } ) );
        EXPECT_EQ( "(1, 2)", write( [ & ]( WriteStream* p )
                                    { formatUint32Vector2( p, &DefaultFormatSpecification, 1u, 2u ); } ) );
        EXPECT_EQ( "(1, 2, 3)", write( [ & ]( WriteStream* p )
                                       { formatUint32Vector3( p, &DefaultFormatSpecification, unsignedValues ); } ) );
        EXPECT_EQ( "(1, 2, 3, 4294967295)",
                   write( [ & ]( WriteStream* p )
                          { formatUint32Vector4( p, &DefaultFormatSpecification, unsignedValues ); } ) );

        // The built-in vector tags give the same text.
        const FormatArgument vector[ 2 ] = { { FormatArgumentType_Sint32Vector3, nullptr, signedValues }, {} };
        StringWriteStream builtIn;
        // The array ends with an empty entry, and the count 1 covers only the first; its
        // Sint32Vector3 tag must render like formatSint32Vector3.
        formatString( &builtIn, &DefaultFormatSpecification, "%d", vector, 1u );
        EXPECT_EQ( "(-1, 2, -3)", builtIn.all() );

        // formatDoubleValue may report through the double path, so its output is captured like the
        // durations above.
        test::captureOutput(
            [ & ]
            { EXPECT_EQ( "0.10", write( [ & ]( WriteStream* p ) { formatDoubleValue( p, &twoDigits, 0.1 ); } ) ); } );

        // Known values print their name and then the number in parentheses; 117 and -1 lie past
        // either end of the values tested here and print "Invalid" with the number.
        EXPECT_EQ( "Bc1 (1)",
                   write( []( WriteStream* p ) { formatEnumValueWithName( p, &DefaultFormatSpecification, 1 ); } ) );
        EXPECT_EQ( "ETC2_R8G8B8A1_Gamma (116)",
                   write( []( WriteStream* p ) { formatEnumValueWithName( p, &DefaultFormatSpecification, 116 ); } ) );
        EXPECT_EQ( "Invalid (117)",
                   write( []( WriteStream* p ) { formatEnumValueWithName( p, &DefaultFormatSpecification, 117 ); } ) );
        EXPECT_EQ( "Invalid (-1)",
                   write( []( WriteStream* p ) { formatEnumValueWithName( p, &DefaultFormatSpecification, -1 ); } ) );
    }
}
