/*
 * Tests the Unicode helpers: conversion between UTF-8, UTF-16, UCS-2 and UTF-32, decoding into
 * code point arrays, counting, validation, bounded copies, in-place termination and upper-casing.
 * Each text from data/utf_cases.inc comes in all three encodings, and every function must agree
 * with them. Hand-written cases then pin the edge behaviour. Output sizes are in bytes and include
 * the terminator. A function cuts before a character rather than through it. Broken sequences and
 * lone surrogates get particular handling, as do null pointers. Helpers allocate exactly the input
 * bytes, so a read past them can be caught.
 */
#include "base/sources/global/unicode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // One text in three forms. Each form holds only the text, with no terminator.
        struct ValidText
        {
            std::vector< uint8_t > utf8;
            std::vector< char16_t > utf16;
            std::vector< uint32_t > codePoints;

            std::string text() const { return std::string( utf8.begin(), utf8.end() ); }
            std::u16string units() const { return std::u16string( utf16.begin(), utf16.end() ); }
            // True when every code point fits in one UTF-16 unit, meaning the text has no
            // surrogate pairs.
            bool isBasicPlane() const { return utf16.size() == codePoints.size(); }
        };

        // Texts encoded by python3's codecs.
        const ValidText s_validTexts[] = {
#include "data/utf_cases.inc"
        };

        // Exactly the given bytes on the heap, so that a read past them is caught.
        std::unique_ptr< char[] > exactBytes( const std::string& bytes )
        {
            // No terminator is appended; a caller that needs one must include it in bytes.
            std::unique_ptr< char[] > pData( new char[ bytes.size() ] );
            memcpy( pData.get(), bytes.data(), bytes.size() );
            return pData;
        }

        // Like exactBytes, with units.size() * 2 bytes copied.
        std::unique_ptr< char16_t[] > exactUnits( const std::u16string& units )
        {
            std::unique_ptr< char16_t[] > pData( new char16_t[ units.size() ] );
            memcpy( pData.get(), units.data(), units.size() * sizeof( char16_t ) );
            return pData;
        }
    }

    TEST( Unicode, ValidTextsAgreeWithTheReferenceCodecs )
    {
        for( const ValidText& valid : s_validTexts )
        {
            const std::string text = valid.text();
            const std::u16string units = valid.units();
            SCOPED_TRACE( text );

            // Filled with 0xAAAA so that a missing terminator would show. Sizes are passed in
            // bytes, and the result counts the bytes written without the terminator.
            std::vector< char16_t > utf16( units.size() + 1u, 0xAAAAu );
            EXPECT_EQ( units.size() * 2u, convertUtf8ToUtf16( utf16.data(), utf16.size() * 2u, text.c_str() ) );
            EXPECT_EQ( units, std::u16string( utf16.data() ) );
            EXPECT_EQ( units.size(), countUtf16Units( text.c_str() ) );

            std::vector< char > utf8( text.size() + 1u, 'Z' );
            EXPECT_EQ( text.size(), convertUtf16ToUtf8( utf8.data(), utf8.size(), units.c_str() ) );
            EXPECT_EQ( text, std::string( utf8.data() ) );
            EXPECT_EQ( text.size(), convertUtf16ToUtf8Stream( utf8.data(), utf8.size(), units.c_str() ) );
            EXPECT_EQ( text, std::string( utf8.data() ) );
            // The unit limit counts the terminator. With units.size() + 1 the whole text converts.
            // With 1, at most 0 units are read, so the result is empty.
            EXPECT_EQ( text.size(),
                       convertUtf16ToUtf8Bounded( utf8.data(), utf8.size(), units.c_str(), units.size() + 1u ) );
            EXPECT_EQ( 0u, convertUtf16ToUtf8Bounded( utf8.data(), utf8.size(), units.c_str(), 1u ) );
            EXPECT_STREQ( "", utf8.data() );

            // One spare entry for the terminating 0 code point; the result is 4 bytes per code
            // point, without it.
            std::vector< uint32_t > utf32( valid.codePoints.size() + 1u, 0xAAAAu );
            EXPECT_EQ( valid.codePoints.size() * 4u,
                       convertUtf8ToUtf32( utf32.data(), utf32.size() * 4u, text.c_str() ) );
            EXPECT_EQ( valid.codePoints, std::vector< uint32_t >( utf32.begin(), utf32.end() - 1 ) );
            EXPECT_EQ( 0u, utf32.back() );

            std::vector< uint32_t > decoded( valid.codePoints.size() + 1u );
            CodePointArray array = { decoded.data(), 0u, decoded.size() };
            EXPECT_EQ( ErrorId_Ok, decodeUtf8ToCodePoints( &array, text.c_str() ) );
            EXPECT_EQ( valid.codePoints, std::vector< uint32_t >( decoded.begin(), decoded.begin() + array.count ) );

            const Result< uint64_t > count = countUtf8Characters( text.c_str() );
            EXPECT_EQ( ErrorId_Ok, count.error );
            EXPECT_EQ( valid.codePoints.size(), count.value );
            // A range that includes the terminator ends cleanly. Without it the count is still
            // complete, but EofReached is reported.
            const Result< uint64_t > terminated =
                countUtf8CharactersInRange( StringRange{ text.c_str(), text.c_str() + text.size() + 1u } );
            EXPECT_EQ( ErrorId_Ok, terminated.error );
            EXPECT_EQ( valid.codePoints.size(), terminated.value );
            const Result< uint64_t > unterminated =
                countUtf8CharactersInRange( StringRange{ text.data(), text.data() + text.size() } );
            EXPECT_EQ( ErrorId_EofReached, unterminated.error );
            EXPECT_EQ( valid.codePoints.size(), unterminated.value );

            EXPECT_TRUE( isValidUtf8String( text.c_str() ) );
            EXPECT_TRUE( isValidUtf8( text.c_str(), text.size() + 1u ) );
            EXPECT_TRUE( isValidUtf16( units.c_str() ) );

            // UCS-2 holds only one unit per character, so only texts without surrogate pairs can
            // go through it unchanged.
            if( valid.isBasicPlane() )
            {
                std::vector< char16_t > ucs2( units.size() + 1u );
                EXPECT_EQ( units.size() * 2u, convertUtf8ToUcs2( ucs2.data(), ucs2.size() * 2u, text.c_str() ) );
                EXPECT_EQ( units, std::u16string( ucs2.data() ) );
                // Unlike convertUtf16ToUtf8, convertUcs2ToUtf8 counts the terminator in its
                // result.
                EXPECT_EQ( text.size() + 1u, convertUcs2ToUtf8( utf8.data(), utf8.size(), units.c_str() ) );
                EXPECT_EQ( text, std::string( utf8.data() ) );
            }
        }
    }

    TEST( Unicode, BoundedCopiesNeverCutASequence )
    {
        for( const ValidText& valid : s_validTexts )
        {
            const std::string text = valid.text();
            // The offsets at which a sequence starts, and the end.
            std::vector< uint64_t > boundaries = { 0u };
            for( uint32_t codePoint : valid.codePoints )
            {
                const uint64_t length = codePoint < 0x80u      ? 1u
                                        : codePoint < 0x800u   ? 2u
                                        : codePoint < 0x10000u ? 3u
                                                               : 4u;
                boundaries.push_back( boundaries.back() + length );
            }
            // Sizes up to text.size() + 2 also cover buffers larger than the text needs.
            for( uint64_t size = 1u; size <= text.size() + 2u; ++size )
            {
                // One byte of the buffer is kept for the terminator, so the copy ends at the last
                // boundary at or below size - 1. With boundaries 0, 1 and 3 and size 3, that is 1.
                uint64_t expected = 0u;
                for( uint64_t boundary : boundaries )
                {
                    if( boundary <= size - 1u )
                    {
                        expected = boundary;
                    }
                }
                std::vector< char > buffer( size, 'Z' );
                EXPECT_EQ( expected, copyUtf8String( buffer.data(), size, text.c_str() ) ) << text << " " << size;
                EXPECT_EQ( text.substr( 0u, expected ), std::string( buffer.data() ) );
                // The range form must give the same result as the terminated form.
                EXPECT_EQ( expected, copyUtf8Range( buffer.data(), size, text.data(), text.data() + text.size() ) );
                EXPECT_EQ( text.substr( 0u, expected ), std::string( buffer.data() ) );
            }
        }
    }

    TEST( Unicode, BoundedCopyExamples )
    {
        // Six bytes: "ab", a 3-byte character, then "x".
        const std::string text = "ab\xE2\x82\xAC" "x";
        char buffer[ 8 ];
        // Size 5 leaves 4 bytes of text. "ab" plus the 3-byte character would need 5, so only "ab"
        // is copied.
        EXPECT_EQ( 2u, copyUtf8String( buffer, 5u, text.c_str() ) );
        EXPECT_STREQ( "ab", buffer );
        EXPECT_EQ( 5u, copyUtf8String( buffer, 6u, text.c_str() ) );
        EXPECT_STREQ( "ab\xE2\x82\xAC", buffer );
        // The range ends after two of the character's three bytes, so the character is left out.
        EXPECT_EQ( 2u, copyUtf8Range( buffer, sizeof( buffer ), text.data(), text.data() + 4 ) );
        EXPECT_STREQ( "ab", buffer );
        // A null source still leaves an empty, terminated buffer.
        EXPECT_EQ( 0u, copyUtf8String( buffer, sizeof( buffer ), nullptr ) );
        EXPECT_STREQ( "", buffer );
        // A NUL ends a range copy; a sequence cut by the terminator is not copied.
        EXPECT_EQ( 1u, copyUtf8Range( buffer, sizeof( buffer ), "a\0b", &"a\0b"[ 3 ] ) );
        EXPECT_EQ( 1u, copyUtf8String( buffer, sizeof( buffer ), "a\xE2\x82" ) );
        EXPECT_STREQ( "a", buffer );
        // A byte that cannot start a sequence is copied as it is.
        EXPECT_EQ( 3u, copyUtf8String( buffer, sizeof( buffer ), "a\x80z" ) );
    }

    // A text that fills its buffer without a terminator keeps its whole characters only: what a peer sent past the
    // buffer's end leaves no part of a character behind, neither in the text nor behind its terminator, where a copy
    // of the whole buffer would carry it on.
    TEST( Unicode, TerminatingInPlaceKeepsWholeCharacters )
    {
        // bytes is the whole buffer with no terminator. kept is what must remain in front of the
        // terminator terminateUtf8Text writes.
        const struct
        {
            std::string bytes;  // the buffer's bytes, exactly its size
            std::string kept;
        } cases[] = {
            { "abcd", "abc" },
            { std::string( "ab\0d", 4u ), "ab" },
            { "abc\xD5" "x", "abc" },              // a lead byte just before the terminator's place
            { "ab\xD5\xA1", "ab" },                 // a 2-byte character cut by the terminator's place
            { "a\xD5\xA1z", "a\xD5\xA1" },          // a whole one before it
            { "a\xE4\xB8\xAD", "a" },               // a 3-byte one cut after 2 bytes
            { "ab\xE4\xB8", "ab" },                 // ... and after 1
            { "a\xF0\x9F\x98\x80", "a" },           // a 4-byte one cut after 3 bytes
            { "\xF0\x9F\x98\x80z", "\xF0\x9F\x98\x80" },
            { "a\x80zz", "a\x80z" },                 // a byte that starts no sequence stays, as a copy keeps it
        };
        for( const auto& c : cases )
        {
            SCOPED_TRACE( c.kept );
            // Exactly the case's bytes, so the terminator has to go inside them. Example: for
            // "ab\xD5\xA1" the last byte is the terminator's place, which would cut the 2-byte
            // character. It goes at index 2 instead.
            std::vector< char > buffer( c.bytes.begin(), c.bytes.end() );
            EXPECT_EQ( c.kept.size(), terminateUtf8Text( buffer.data(), buffer.size() ) );
            EXPECT_EQ( c.kept, std::string( buffer.data() ) );
            // Every byte behind the kept text must be zero, not just the first.
            const size_t rest = buffer.size() - c.kept.size();
            EXPECT_EQ( std::string( rest, '\0' ), std::string( buffer.data() + c.kept.size(), rest ) );
        }
        // A null buffer or a zero size gives 0 and writes nothing.
        EXPECT_EQ( 0u, terminateUtf8Text( nullptr, 4u ) );
        char none = 'x';
        EXPECT_EQ( 0u, terminateUtf8Text( &none, 0u ) );
        EXPECT_EQ( 'x', none );
    }

    TEST( Unicode, Utf16ToUtf8 )
    {
        char buffer[ 16 ];
        const char16_t pair[] = { 0xD840u, 0xDC00u, 0u };
        // A surrogate pair becomes one 4-byte sequence, not two 3-byte ones.
        EXPECT_EQ( 4u, convertUtf16ToUtf8( buffer, sizeof( buffer ), pair ) );
        EXPECT_STREQ( "\xF0\xA0\x80\x80", buffer );
        EXPECT_EQ( 4u, convertUtf16ToUtf8( buffer, sizeof( buffer ), u"\U0001F600" ) );
        EXPECT_STREQ( "\xF0\x9F\x98\x80", buffer );
        // Size 3 holds the 2-byte character and the terminator. The next case's 3-byte character
        // does not fit in 3, so nothing is written.
        EXPECT_EQ( 2u, convertUtf16ToUtf8( buffer, 3u, u"\u00E9" ) );
        EXPECT_STREQ( "\xC3\xA9", buffer );
        EXPECT_EQ( 0u, convertUtf16ToUtf8( buffer, 3u, u"\u20AC" ) );
        EXPECT_STREQ( "", buffer );
        // Size 4 leaves 3 bytes: "a" fits, but the 3-byte character after it does not.
        EXPECT_EQ( 1u, convertUtf16ToUtf8( buffer, 4u, u"a\u20AC" ) );
        // Size 1 leaves room only for the terminator.
        EXPECT_EQ( 0u, convertUtf16ToUtf8( buffer, 1u, u"a" ) );
        EXPECT_STREQ( "", buffer );

        // A first half right before the terminator stands for itself; nothing behind the terminator is read.
        const std::unique_ptr< char16_t[] > pLone =
            exactUnits( std::u16string( u"a" ) + char16_t( 0xD83Du ) + char16_t( 0u ) );
        EXPECT_EQ( 4u, convertUtf16ToUtf8( buffer, sizeof( buffer ), pLone.get() ) );
        // The lone first half is written as its own 3-byte sequence.
        EXPECT_STREQ( "a\xED\xA0\xBD", buffer );
        EXPECT_EQ( 4u, convertUtf16ToUtf8Stream( buffer, sizeof( buffer ), pLone.get() ) );
        EXPECT_STREQ( "a\xED\xA0\xBD", buffer );
    }

    TEST( Unicode, Utf16ToUtf8ThroughAStream )
    {
        char buffer[ 8 ];
        // Two euro signs need 6 bytes; with 4 available only the first is kept, never a piece of the second.
        EXPECT_EQ( 3u, convertUtf16ToUtf8Stream( buffer, 5u, u"\u20AC\u20AC" ) );
        EXPECT_STREQ( "\xE2\x82\xAC", buffer );
        // The unit limit: at most maximum - 1 units; a pair cut by it gives its first half alone.
        EXPECT_EQ( 2u, convertUtf16ToUtf8Bounded( buffer, sizeof( buffer ), u"abcdef", 3u ) );
        EXPECT_STREQ( "ab", buffer );
        // The 2 units read are "a" and the first half of the pair. That half becomes 3 bytes, for
        // a total of 4.
        EXPECT_EQ( 4u, convertUtf16ToUtf8Bounded( buffer, sizeof( buffer ), u"a\U0001F600", 3u ) );
        EXPECT_STREQ( "a\xED\xA0\xBD", buffer );
        // A null source gives 0 and an empty, terminated buffer.
        EXPECT_EQ( 0u, convertUtf16ToUtf8Stream( buffer, sizeof( buffer ), nullptr ) );
        EXPECT_STREQ( "", buffer );
    }

    TEST( Unicode, Utf8ToUtf16 )
    {
        char16_t units[ 8 ];
        // Sizes are in bytes. The 4-byte sequence becomes 2 units, which with the terminator need
        // 6 bytes. 4 bytes are too few, and only the terminator is written.
        EXPECT_EQ( 4u, convertUtf8ToUtf16( units, 6u, "\xF0\x9F\x98\x80" ) );
        EXPECT_EQ( std::u16string( u"\U0001F600" ), std::u16string( units ) );
        EXPECT_EQ( 0u, convertUtf8ToUtf16( units, 4u, "\xF0\x9F\x98\x80" ) );
        EXPECT_EQ( 0u, units[ 0 ] );
        // 1 byte holds not even the terminator unit.
        EXPECT_EQ( 0u, convertUtf8ToUtf16( units, 1u, "abc" ) );
        EXPECT_EQ( 4u, convertUtf8ToUtf16( units, 7u, "abcdef" ) );  // 3 units, one for the terminator
        EXPECT_EQ( std::u16string( u"ab" ), std::u16string( units ) );

        struct Case
        {
            const char* pInput;
            std::vector< char16_t > expected;
        };
        // An invalid or broken sequence becomes a single 0 unit, and decoding goes on with the
        // byte that broke it. So "A\xC3B" gives A, 0, B.
        const Case cases[] = {
            { "A\xFF" "B", { 0x41u, 0u, 0x42u } },
            { "A\x80" "B", { 0x41u, 0u, 0x42u } },
            { "A\xC3" "B", { 0x41u, 0u, 0x42u } },      // the broken sequence goes on at the byte that broke it
            { "A\xE2\x82" "B", { 0x41u, 0u, 0x42u } },
            { "\xC0\x80" "B", { 0u, 0x42u } },           // over-long forms are decoded
        };
        for( const Case& c : cases )
        {
            // 8 units, 16 bytes; the 0xAAAA fill shows that a terminator follows the expected
            // units.
            std::vector< char16_t > out( 8u, 0xAAAAu );
            EXPECT_EQ( c.expected.size() * 2u, convertUtf8ToUtf16( out.data(), out.size() * 2u, c.pInput ) );
            EXPECT_EQ( c.expected, std::vector< char16_t >( out.begin(), out.begin() + c.expected.size() ) );
            EXPECT_EQ( 0u, out[ c.expected.size() ] );
            EXPECT_EQ( c.expected.size(), countUtf16Units( c.pInput ) );
        }
        // Both a null text and an empty text count as 0 units.
        EXPECT_EQ( 0u, countUtf16Units( nullptr ) );
        EXPECT_EQ( 0u, countUtf16Units( "" ) );
    }

    TEST( Unicode, Ucs2 )
    {
        char buffer[ 8 ];
        // Size 3 cannot hold the 3-byte character, which is left out. "A" after it is still
        // written. The result, 2, counts "A" and the terminator.
        EXPECT_EQ( 2u, convertUcs2ToUtf8( buffer, 3u, u"\u20ACA" ) );
        EXPECT_STREQ( "A", buffer );
        EXPECT_EQ( 0u, convertUcs2ToUtf8( buffer, 0u, u"A" ) );
        // A character beyond the basic plane is written as two separate surrogate halves: 3 + 3
        // bytes plus the terminator, 7.
        EXPECT_EQ( 7u, convertUcs2ToUtf8( buffer, sizeof( buffer ), u"\U0001F600" ) );  // each half on its own
        EXPECT_STREQ( "\xED\xA0\xBD\xED\xB8\x80", buffer );

        char16_t units[ 3 ];
        // units holds 6 bytes: "ab" and the terminator. The result is the 8 bytes the four units
        // of the whole text need.
        EXPECT_EQ( 8u, convertUtf8ToUcs2( units, sizeof( units ), "abcd" ) );
        EXPECT_EQ( std::u16string( u"ab" ), std::u16string( units ) );
        // An invalid byte becomes a 0 unit, followed by 'z'; 2 units give 4.
        EXPECT_EQ( 4u, convertUtf8ToUcs2( units, sizeof( units ), "\x80z" ) );
        EXPECT_EQ( 0u, units[ 0 ] );
        EXPECT_EQ( u'z', units[ 1 ] );

        // The out-of-range code point is reported on standard output, and its unit becomes 0xFFFF.
        testing::internal::CaptureStdout();
        EXPECT_EQ( 4u, convertUtf8ToUcs2( units, sizeof( units ), "\xF0\x9F\x98\x80x" ) );
        EXPECT_EQ( "could not convert UTF-32 character code 0x0001f600 to UTC-2 (out of range)!\n",
                   testing::internal::GetCapturedStdout() );
        EXPECT_EQ( 0xFFFFu, units[ 0 ] );
        EXPECT_EQ( u'x', units[ 1 ] );
    }

    TEST( Unicode, EncodeAndDecodeSingleCodePoints )
    {
        char buffer[ 4 ] = { 'a', 'b', 'c', 'd' };
        // The 3-byte sequence does not fit in 2 bytes, so nothing is written. No terminator is
        // added; 3 bytes are enough.
        EXPECT_EQ( 0u, encodeUtf8CodePoint( buffer, 2u, 0x20ACu ) );
        EXPECT_EQ( 'a', buffer[ 0 ] );
        EXPECT_EQ( 3u, encodeUtf8CodePoint( buffer, 3u, 0x20ACu ) );
        // 0x1FFFFF still encodes in 4 bytes; 0x200000 does not encode.
        EXPECT_EQ( 4u, encodeUtf8CodePoint( buffer, 4u, 0x1FFFFFu ) );
        EXPECT_EQ( 0u, encodeUtf8CodePoint( buffer, 4u, 0x200000u ) );
        EXPECT_EQ( 0u, encodeUtf8CodePoint( buffer, 0u, 0x41u ) );

        struct Case
        {
            const char* pInput;
            ErrorId error;
            uint32_t used;
            uint32_t codePoint;
        };
        // used is the number of bytes consumed, up to and including the byte where decoding
        // failed. The empty text decodes its terminator as code point 0, using 1 byte. Code points
        // above 0x10FFFF are accepted up to 0x1FFFFF.
        const Case cases[] = {
            { "A", ErrorId_Ok, 1u, 0x41u },
            { "", ErrorId_Ok, 1u, 0u },
            { "\xC3\xA9", ErrorId_Ok, 2u, 0xE9u },
            { "\xF4\x8F\xBF\xBF", ErrorId_Ok, 4u, 0x10FFFFu },
            { "\xF7\xBF\xBF\xBF", ErrorId_Ok, 4u, 0x1FFFFFu },
            { "\xED\xA0\x80", ErrorId_Ok, 3u, 0xD800u },  // encoded surrogates are not rejected
            { "\x80", ErrorId_InvalidStringEncoding, 1u, 0u },
            { "\xF8\x80", ErrorId_InvalidStringEncoding, 1u, 0u },
            { "\xC3", ErrorId_InvalidStringEncoding, 1u, 0u },
            { "\xE2\x82" "A", ErrorId_InvalidStringEncoding, 2u, 0u },
            { "\xF0\x9F\x98", ErrorId_InvalidStringEncoding, 3u, 0u },
        };
        for( const Case& c : cases )
        {
            uint32_t codePoint = 0u;
            const Result< uint32_t > result = decodeUtf8Character( &codePoint, c.pInput );
            EXPECT_EQ( c.error, result.error ) << c.pInput;
            EXPECT_EQ( c.used, result.value ) << c.pInput;
            // After each error codePoint reads 0.
            EXPECT_EQ( c.codePoint, codePoint ) << c.pInput;
        }
    }

    TEST( Unicode, CodePointArraysAndCounts )
    {
        uint32_t data[ 4 ];
        // Entries go after count, and 4 is the capacity.
        CodePointArray array = { data, 0u, 4u };
        EXPECT_EQ( ErrorId_Ok, decodeUtf8ToCodePoints( &array, "a\xC3\xA9" ) );
        EXPECT_EQ( 2u, array.count );
        // "bc" fills the array to its capacity of 4, yet the call still fails; a text must leave a
        // free entry.
        EXPECT_EQ( ErrorId_OutOfMemory, decodeUtf8ToCodePoints( &array, "bc" ) );  // ends exactly at the capacity
        EXPECT_EQ( 4u, array.count );
        array.count = 0u;
        // Decoding stops at the capacity, keeping the first 4 code points.
        EXPECT_EQ( ErrorId_OutOfMemory, decodeUtf8ToCodePoints( &array, "abcdef" ) );
        EXPECT_EQ( 4u, array.count );
        array.count = 0u;
        // The code points before the invalid byte stay in the array.
        EXPECT_EQ( ErrorId_InvalidStringEncoding, decodeUtf8ToCodePoints( &array, "ab\xFF" ) );
        EXPECT_EQ( 2u, array.count );

        // The count up to the broken sequence is returned with the error.
        const Result< uint64_t > invalid = countUtf8Characters( "ab\xC3" "c" );
        EXPECT_EQ( ErrorId_InvalidStringEncoding, invalid.error );
        EXPECT_EQ( 2u, invalid.value );
        // A null text counts as 0 with no error.
        EXPECT_EQ( ErrorId_Ok, countUtf8Characters( nullptr ).error );
        EXPECT_EQ( 0u, countUtf8Characters( nullptr ).value );

        const char range[] = "a\xE2\x82";
        // A sequence cut by the end of the range is invalid, unlike a range that simply has no
        // terminator.
        const Result< uint64_t > cut = countUtf8CharactersInRange( StringRange{ range, range + 3 } );
        EXPECT_EQ( ErrorId_InvalidStringEncoding, cut.error );
        EXPECT_EQ( 1u, cut.value );
    }

    TEST( Unicode, FindCodePoint )
    {
        const char* pText = "a\xC3\xA9\xE2\x82\xAC";
        // The result points at the match's first byte, 1 + 2 bytes into the text.
        const Result< const char* > found = findUtf8CodePoint( pText, 0x20ACu );
        EXPECT_EQ( ErrorId_Ok, found.error );
        EXPECT_EQ( pText + 3, found.value );
        EXPECT_EQ( ErrorId_NotFound, findUtf8CodePoint( pText, 0x42u ).error );
        // An invalid byte before the match fails the search. One after the match, as in the next
        // case, is never reached.
        EXPECT_EQ( ErrorId_InvalidStringEncoding, findUtf8CodePoint( "a\x80\xE2\x82\xAC", 0x20ACu ).error );
        EXPECT_EQ( ErrorId_Ok, findUtf8CodePoint( "\xE2\x82\xAC\x80", 0x20ACu ).error );
        const Result< const char* > null = findUtf8CodePoint( nullptr, 0x41u );
        EXPECT_EQ( ErrorId_InvalidArgument, null.error );
        EXPECT_EQ( nullptr, null.value );
    }

    TEST( Unicode, Validation )
    {
        struct Case
        {
            std::string bytes;
            bool valid;
        };
        // Each case gets exactly its bytes on the heap, so isValidUtf8 must not look past the
        // given size.
        const Case cases[] = {
            { "abc", true },
            { "\xE2\x82\xAC", true },
            { "\xE2\x82", false },  // the sequence would run past the data
            { "a\xC3", false },
            { "\xC3z", false },
            { "\x80", false },
            { "\xFF", false },
            { std::string( "ok\0\xFF", 4u ), true },  // nothing after the terminator counts
        };
        for( const Case& c : cases )
        {
            const std::unique_ptr< char[] > pData = exactBytes( c.bytes );
            EXPECT_EQ( c.valid, isValidUtf8( pData.get(), c.bytes.size() ) ) << c.bytes;
        }
        // A size of 0 checks nothing and is valid.
        EXPECT_TRUE( isValidUtf8( "ab", 0u ) );
        EXPECT_FALSE( isValidUtf8String( nullptr ) );
        EXPECT_FALSE( isValidUtf8String( "a\xC3" ) );
        EXPECT_TRUE( isValidUtf8String( "" ) );

        EXPECT_FALSE( isValidUtf16( nullptr ) );
        EXPECT_TRUE( isValidUtf16( u"" ) );
        // A first half followed by something other than a second half is invalid.
        const char16_t brokenPair[] = { 0xD83Du, 0x41u, 0u };
        EXPECT_FALSE( isValidUtf16( brokenPair ) );
        // A lone second half right before the terminator is invalid too.
        const std::unique_ptr< char16_t[] > pLone =
            exactUnits( std::u16string( 1u, char16_t( 0xDE00u ) ) + char16_t( 0u ) );
        EXPECT_FALSE( isValidUtf16( pLone.get() ) );
    }

    TEST( Unicode, Utf32 )
    {
        uint32_t out[ 3 ] = { 9u, 9u, 9u };
        // 12 bytes hold two code points and the terminating 0. The "z" does not fit, and the
        // result counts the two code points, 8 bytes.
        EXPECT_EQ( 8u, convertUtf8ToUtf32( out, sizeof( out ), "a\xC3\xA9z" ) );
        EXPECT_EQ( 0x61u, out[ 0 ] );
        EXPECT_EQ( 0xE9u, out[ 1 ] );
        EXPECT_EQ( 0u, out[ 2 ] );
        // Only the "a" is counted, and the entry after it reads 0.
        EXPECT_EQ( 4u, convertUtf8ToUtf32( out, sizeof( out ), "a\x80z" ) );
        EXPECT_EQ( 0u, out[ 1 ] );
        // 3 bytes hold no UTF-32 entry at all.
        EXPECT_EQ( 0u, convertUtf8ToUtf32( out, 3u, "a" ) );
    }

    TEST( UpperCase, TableHoldsTheLatinLowerCaseLetters )
    {
        uint32_t counts[ 4 ] = {};
        // Each entry maps one code point to one, two or three upper-case code points; unused
        // places are 0. counts is indexed by that number, so counts[ 0 ] stays unused.
        for( size_t index = 0u; index < UpperCaseMappingCount; ++index )
        {
            const UpperCaseMapping& entry = UpperCaseMappingTable[ index ];
            if( index != 0u )
            {
                // Strictly ascending, with no duplicate code points.
                EXPECT_LT( UpperCaseMappingTable[ index - 1u ].codePoint, entry.codePoint );
            }
            const uint32_t count = entry.upperCase[ 2 ] != 0u ? 3u : entry.upperCase[ 1 ] != 0u ? 2u : 1u;
            EXPECT_NE( 0u, entry.upperCase[ 0 ] );
            ++counts[ count ];
        }
        EXPECT_EQ( 503u, UpperCaseMappingCount );
        EXPECT_EQ( 488u, counts[ 1 ] );
        EXPECT_EQ( 13u, counts[ 2 ] );
        EXPECT_EQ( 2u, counts[ 3 ] );

        struct Case
        {
            uint32_t codePoint;
            ErrorId error;
            std::vector< uint32_t > mapped;
        };
        const Case cases[] = {
            { 0x61u, ErrorId_Ok, { 0x41u } },
            { 0x7Au, ErrorId_Ok, { 0x5Au } },
            { 0xDFu, ErrorId_Ok, { 0x53u, 0x53u } },
            { 0xFFu, ErrorId_Ok, { 0x178u } },
            { 0x131u, ErrorId_Ok, { 0x49u } },
            { 0x149u, ErrorId_Ok, { 0x2BCu, 0x4Eu } },
            { 0x17Fu, ErrorId_Ok, { 0x53u } },
            { 0x1F0u, ErrorId_Ok, { 0x4Au, 0x30Cu } },
            { 0x1E9Au, ErrorId_Ok, { 0x41u, 0x2BEu } },
            { 0x2184u, ErrorId_Ok, { 0x2183u } },
            { 0x2170u, ErrorId_Ok, { 0x2160u } },
            { 0x24D0u, ErrorId_Ok, { 0x24B6u } },
            { 0xA793u, ErrorId_Ok, { 0xA792u } },
            { 0xFB03u, ErrorId_Ok, { 0x46u, 0x46u, 0x49u } },
            { 0xFB06u, ErrorId_Ok, { 0x53u, 0x54u } },
            { 0xFF5Au, ErrorId_Ok, { 0xFF3Au } },
            { 0x41u, ErrorId_NotFound, {} },
            { 0xB5u, ErrorId_NotFound, {} },     // micro sign: maps into Greek
            { 0x1C5u, ErrorId_NotFound, {} },    // titlecase letter
            { 0x3B1u, ErrorId_NotFound, {} },    // Greek
            { 0x430u, ErrorId_NotFound, {} },    // Cyrillic
            { 0xA794u, ErrorId_NotFound, {} },   // newer than the table's Unicode version
            { 0x10000u, ErrorId_InvalidValue, {} },
        };
        for( const Case& c : cases )
        {
            // count starts at 5, above the capacity of 3, yet the result fills data from its
            // start. Count is then set to the number of mapped code points, 0 when nothing is
            // found.
            uint32_t data[ 3 ] = { 7u, 7u, 7u };
            CodePointArray array = { data, 5u, 3u };
            EXPECT_EQ( c.error, lookupUpperCaseMapping( c.codePoint, &array ) ) << std::hex << c.codePoint;
            EXPECT_EQ( c.mapped, std::vector< uint32_t >( data, data + array.count ) ) << std::hex << c.codePoint;
        }

        uint32_t one[ 1 ];
        // The 3-code-point mapping does not fit in 1 entry. The first is kept and the call reports
        // OutOfMemory.
        CodePointArray small = { one, 0u, 1u };
        EXPECT_EQ( ErrorId_OutOfMemory, lookupUpperCaseMapping( 0xFB03u, &small ) );
        EXPECT_EQ( 1u, small.count );
    }

    TEST( UpperCase, Utf8Text )
    {
        struct Case
        {
            const char* pInput;
            uint64_t size;
            const char* pExpected;
            uint64_t required;
        };
        // required is the whole upper-case text's size with the terminator, whatever size was
        // given. Example: "straße" becomes "STRASSE", 7 + 1 = 8. With size 2, "SS" does not fit;
        // one "S" and the terminator are written.
        const Case cases[] = {
            { "stra\xC3\x9F" "e", 32u, "STRASSE", 8u },
            { "\xCE\xB1\xD0\xB0 x", 32u, "\xCE\xB1\xD0\xB0 X", 7u },  // Greek and Cyrillic stay
            { "\xEF\xAC\x83", 32u, "FFI", 4u },
            { "\xC3\xA9t\xC3\xA9", 32u, "\xC3\x89T\xC3\x89", 6u },
            { "\xC3\x9F" "a", 2u, "S", 4u },                 // stops at the first code point that does not fit
            { "ab\xC3\xA9", 4u, "AB", 5u },
            { "abc", 4u, "ABC", 4u },
            { "a\x80" "b", 32u, "A\x80" "B", 4u },           // a stray byte passes unchanged
            { "", 32u, "", 1u },
        };
        for( const Case& c : cases )
        {
            char buffer[ 32 ];
            memset( buffer, 'Z', sizeof( buffer ) );
            EXPECT_EQ( c.required, toUpperCaseUtf8( buffer, c.size, c.pInput ) ) << c.pInput;
            EXPECT_STREQ( c.pExpected, buffer ) << c.pInput;
            // With no buffer the call only computes the required size.
            EXPECT_EQ( c.required, toUpperCaseUtf8( nullptr, 0u, c.pInput ) ) << c.pInput;
        }
        char single[ 1 ] = { 'Z' };
        // Size 1 holds only the terminator, while "AB" and its terminator would need 3.
        EXPECT_EQ( 3u, toUpperCaseUtf8( single, 1u, "ab" ) );
        EXPECT_EQ( '\0', single[ 0 ] );
    }
}
