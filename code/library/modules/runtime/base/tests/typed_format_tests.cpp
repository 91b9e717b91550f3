/*
 * Tests typed formatting. makeFormatArgument tags each argument with a FormatArgumentType taken
 * from its C++ type and keeps a pointer to the value itself. Types registered with
 * QUOR_DECLARE_CUSTOM_FORMATTER instead carry the Custom tag and their formatter, which
 * formatString calls for a %k conversion. formatStringToBuffer always leaves a terminated text
 * within the given size and reports the first error it met.
 */
#include "base/sources/global/format_string.h"

#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quor
{
    namespace
    {
        // The underlying type is int16_t, so an enum value is tagged Sint16 like a plain short.
        enum SmallEnum : int16_t
        {
            SmallEnum_Value = -3,
        };

        // Has no built-in tag; it is formatted only through formatMarker.
        struct Marker
        {
            uint32_t value;
        };

        // pValue points at the Marker passed to formatString. pSpec is passed on, so the marker's
        // own format is written under the caller's specification.
        void formatMarker( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
        {
            formatString( pStream, pSpec, "<%u>", static_cast< const Marker* >( pValue )->value );
        }
    }

    QUOR_DECLARE_CUSTOM_FORMATTER( Marker, formatMarker );

    TEST( TypedFormat, TagsComeFromTheArgumentTypes )
    {
        const bool flag = true;
        const char character = 'c';
        const signed char signedCharacter = -1;
        const unsigned char unsignedCharacter = 1u;
        const int16_t shortValue = 1;
        const uint16_t unsignedShort = 1u;
        const int32_t intValue = 1;
        const uint32_t unsignedInt = 1u;
        const long longValue = 1;
        const unsigned long long unsignedLongLong = 1u;
        const float floatValue = 1.0f;
        const double doubleValue = 1.0;
        const SmallEnum enumValue = SmallEnum_Value;
        struct Case
        {
            FormatArgument argument;
            uint32_t type;
            const void* pValue;
        };
        // The tag follows the exact type. char is Char but signed char is Sint8. long is expected
        // to be Sint64. The enum maps to its underlying int16_t.
        const Case cases[] = {
            { makeFormatArgument( flag ), FormatArgumentType_Bool, &flag },
            { makeFormatArgument( character ), FormatArgumentType_Char, &character },
            { makeFormatArgument( signedCharacter ), FormatArgumentType_Sint8, &signedCharacter },
            { makeFormatArgument( unsignedCharacter ), FormatArgumentType_Uint8, &unsignedCharacter },
            { makeFormatArgument( shortValue ), FormatArgumentType_Sint16, &shortValue },
            { makeFormatArgument( unsignedShort ), FormatArgumentType_Uint16, &unsignedShort },
            { makeFormatArgument( intValue ), FormatArgumentType_Sint32, &intValue },
            { makeFormatArgument( unsignedInt ), FormatArgumentType_Uint32, &unsignedInt },
            { makeFormatArgument( longValue ), FormatArgumentType_Sint64, &longValue },
            { makeFormatArgument( unsignedLongLong ), FormatArgumentType_Uint64, &unsignedLongLong },
            { makeFormatArgument( floatValue ), FormatArgumentType_Float, &floatValue },
            { makeFormatArgument( doubleValue ), FormatArgumentType_Double, &doubleValue },
            { makeFormatArgument( enumValue ), FormatArgumentType_Sint16, &enumValue },
        };
        // Built-in types carry the variable's own address and no formatter.
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.type, c.argument.type );
            EXPECT_EQ( c.pValue, c.argument.pValue );
            EXPECT_EQ( nullptr, c.argument.formatter );
        }

        // Texts and pointers travel as the pointer itself.
        char mutableText[] = "text";
        char* pMutable = mutableText;
        const char* pConst = "text";
        void* pVoid = mutableText;
        const void* pConstVoid = mutableText;
        EXPECT_EQ( FormatArgumentType_CharPointer, makeFormatArgument( pMutable ).type );
        EXPECT_EQ( pMutable, makeFormatArgument( pMutable ).pValue );
        EXPECT_EQ( FormatArgumentType_ConstCharPointer, makeFormatArgument( pConst ).type );
        EXPECT_EQ( pConst, makeFormatArgument( pConst ).pValue );
        // A string literal decays to const char* and is tagged like one.
        EXPECT_EQ( FormatArgumentType_ConstCharPointer, makeFormatArgument( "literal" ).type );
        EXPECT_EQ( FormatArgumentType_VoidPointer, makeFormatArgument( pVoid ).type );
        EXPECT_EQ( FormatArgumentType_ConstVoidPointer, makeFormatArgument( pConstVoid ).type );

        // Types with their own formatter.
        const Marker marker = { 7u };
        const FormatArgument custom = makeFormatArgument( marker );
        EXPECT_EQ( FormatArgumentType_Custom, custom.type );
        EXPECT_EQ( &formatMarker, custom.formatter );
        EXPECT_EQ( &marker, custom.pValue );
        // ErrorId is a custom type too, formatted by formatErrorArgument.
        const ErrorId error = ErrorId_TimeOut;
        EXPECT_EQ( FormatArgumentType_Custom, makeFormatArgument( error ).type );
        EXPECT_EQ( &formatErrorArgument, makeFormatArgument( error ).formatter );

        test::StringWriteStream stream;
        // Conversions follow the tags: a bool under %s prints "true", the Marker under %k goes
        // through formatMarker, and an ErrorId under %s prints its text and number.
        formatString( &stream, "%d %c %d %u %s %k %s", intValue, character, signedCharacter, unsignedCharacter, flag,
                      marker, error );
        EXPECT_EQ( "1 c -1 1 true <7> time out(42)", stream.all() );
    }

    TEST( TypedFormat, IntoABufferAlwaysTerminated )
    {
        struct Case
        {
            size_t size;
            const char* pFormat;
            ErrorId error;
            const char* pText;
        };
        // size includes the terminator, so at most size - 1 characters are written.
        const Case cases[] = {
            { 8u, "abc", ErrorId_Ok, "abc" },
            { 4u, "abc", ErrorId_Ok, "abc" },             // text and terminator fill the buffer exactly
            { 4u, "abcdef", ErrorId_EofReached, "abc" },  // cut at size - 1
            { 1u, "abc", ErrorId_EofReached, "" },
            { 16u, "ab%tcd", ErrorId_InvalidArgument, "" },  // nothing the stream did not accept
            { 16u, "ab%zq", ErrorId_InvalidArgument, "" },
            { 4u, "abcdef%t", ErrorId_EofReached, "abc" },  // the first error counts
            { 16u, "", ErrorId_Ok, "" },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pFormat );
            char buffer[ 16 ];
            // The 'X' fill shows whether any byte at or past size was touched.
            memset( buffer, 'X', sizeof( buffer ) );
            // The null argument array with count 0 selects the overload that takes an explicit
            // argument list.
            const FormatToBufferResult result =
                formatStringToBuffer( buffer, c.size, c.pFormat, static_cast< const FormatArgument* >( nullptr ), 0u );
            EXPECT_EQ( c.error, result.error );
            EXPECT_TRUE( result.isTerminated );
            EXPECT_STREQ( c.pText, buffer );
            if( c.size < sizeof( buffer ) )
            {
                EXPECT_EQ( 'X', buffer[ c.size ] );  // never past the size
            }
        }

        char buffer[ 32 ];
        EXPECT_EQ( ErrorId_Ok, formatStringToBuffer( buffer, sizeof( buffer ), "%s=%u", "id", 42u ).error );
        EXPECT_STREQ( "id=42", buffer );
        EXPECT_EQ( ErrorId_Ok, formatStringToBuffer( buffer, sizeof( buffer ), "no arguments %%" ).error );
        EXPECT_STREQ( "no arguments %", buffer );
        // A zero size leaves no room even for a terminator, so the call fails with BufferTooSmall.
        EXPECT_EQ( ErrorId_BufferTooSmall, formatStringToBuffer( buffer, 0u, "abc" ).error );
    }
}
