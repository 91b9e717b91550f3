/*
 * Checks the byte-exact output of BinaryWriter in both byte orders, the matching reads through
 * BinaryReader, and the UTF-8 and UTF-16 encode and decode helpers. Output gathers writes in a
 * MemoryWriteStream backed by a RecordingAllocator. bytesOf builds the expected byte vectors.
 * Reader tests feed bytes back through a MemoryReadStream or a ChunkReadStream and then inspect
 * the stream's error field, which is how failures such as end of data or a failed allocation are
 * observed.
 */
#include "base/sources/global/binary_stream.h"

#include "base/sources/global/memory_stream.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    using test::ChunkReadStream;
    using test::RecordingAllocator;

    namespace
    {
        // Everything written into a growing memory stream, as bytes.
        struct Output
        {
            // The allocator is declared before the stream, so it is built before the stream that
            // holds its address and destroyed after it.
            RecordingAllocator allocator;
            MemoryWriteStream stream{ nullptr, 0u, &allocator, "<memory>" };

            std::vector< uint8_t > bytes() const
            {
                // Copies only the written part, getWrittenSize bytes from getData, so the tests
                // compare exactly what was emitted.
                return std::vector< uint8_t >( stream.getData(), stream.getData() + stream.getWrittenSize() );
            }
        };

        std::vector< uint8_t > bytesOf( std::initializer_list< int > values )
        {
            std::vector< uint8_t > bytes;
            for( int value : values )
            {
                // Narrowing to uint8_t keeps the low 8 bits, so values 0 to 255 and character
                // literals map straight to bytes.
                bytes.push_back( uint8_t( value ) );
            }
            return bytes;
        }
    }

    TEST( BinaryWriter, ValuesInBothByteOrders )
    {
        // The expected vectors show that swap=false writes the least significant byte first and
        // swap=true writes the most significant byte first.
        for( bool swap : { false, true } )
        {
            Output out;
            BinaryWriter writer{ &out.stream, swap };
            writer.writeU8( 0xAB );
            writer.writeU16( 0x0102u );
            writer.writeU32( 0x01020304u );
            writer.writeU64( 0x0102030405060708u );
            writer.writeFloat( 1.0f );  // 0x3F800000
            // Worked example: 0x01020304 becomes 4,3,2,1 unswapped and 1,2,3,4 swapped. The
            // float's bits likewise become 0,0,0x80,0x3F or 0x3F,0x80,0,0.
            const std::vector< uint8_t > little =
                bytesOf( { 0xAB, 2, 1, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0x80, 0x3F } );
            const std::vector< uint8_t > big =
                bytesOf( { 0xAB, 1, 2, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 0x3F, 0x80, 0, 0 } );
            // Streaming swap into the check labels any failure with the byte order used.
            EXPECT_EQ( swap ? big : little, out.bytes() ) << swap;
        }
    }

    TEST( BinaryWriter, ArraysInBothByteOrders )
    {
        const uint16_t u16[] = { 0x0102u, 0x0304u };
        const uint32_t u32[] = { 0x01020304u };
        const uint64_t u64[] = { 0x0102030405060708u };
        const uint8_t bools[] = { 0u, 7u, 0xFFu, 1u };
        for( bool swap : { false, true } )
        {
            Output out;
            BinaryWriter writer{ &out.stream, swap };
            writer.writeU16Array( u16, 2u );
            writer.writeU32Array( u32, 1u );
            writer.writeU64Array( u64, 1u );
            writer.writeBoolArray( bools, 4u );
            writer.writeBytes( "xy", 2u );
            // Bool arrays come out as one byte per element, 0 or 1 whatever the input byte, so
            // 0,7,0xFF,1 becomes 0,1,1,1 in both orders. writeBytes copies raw bytes with no
            // prefix.
            const std::vector< uint8_t > little =
                bytesOf( { 2, 1, 4, 3, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 1, 1, 'x', 'y' } );
            const std::vector< uint8_t > big =
                bytesOf( { 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 1, 1, 'x', 'y' } );
            EXPECT_EQ( swap ? big : little, out.bytes() ) << swap;
        }
    }

    TEST( BinaryWriter, LengthPrefixedStrings )
    {
        Output out;
        // With swap=true, writeString writes a big-endian 32-bit length followed by the bytes
        // without a terminator, so "hi" gives 0,0,0,2,'h','i'.
        BinaryWriter writer{ &out.stream, true };
        writer.writeString( "hi" );
        // A null string writes only a zero length.
        writer.writeString( nullptr );
        // The Native and Swapped forms ignore the writer's flag: "a" gets the length 1,0,0,0,
        // while "b" gets 0,0,0,1.
        writer.writeStringNative( "a" );
        writer.writeStringSwapped( "b" );
        const std::vector< uint8_t > expected =
            bytesOf( { 0, 0, 0, 2, 'h', 'i', 0, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 1, 'b' } );
        EXPECT_EQ( expected, out.bytes() );
    }

    TEST( BinaryWriter, FixedStrings )
    {
        struct Case
        {
            const char* pText;
            uint64_t size;
            std::vector< uint8_t > expected;
        };
        // Exactly size bytes are written. The text is cut to size-1 so that a zero always ends it,
        // and shorter text is zero-padded. For example, "abc" at size 2 gives 'a',0, size 1 gives
        // a single zero, and a null text gives all zeros.
        const Case cases[] = {
            { "abc", 2u, bytesOf( { 'a', 0 } ) },
            { "abc", 6u, bytesOf( { 'a', 'b', 'c', 0, 0, 0 } ) },
            { "abc", 4u, bytesOf( { 'a', 'b', 'c', 0 } ) },
            { "abc", 1u, bytesOf( { 0 } ) },
            { nullptr, 3u, bytesOf( { 0, 0, 0 } ) },
            { "x", 40u, [] { std::vector< uint8_t > v( 40u, 0u ); v[ 0 ] = 'x'; return v; }() },
        };
        for( const Case& c : cases )
        {
            Output out;
            BinaryWriter writer{ &out.stream, false };
            writer.writeFixedString( c.pText, c.size );
            // Streaming c.size into the check names the failing case.
            EXPECT_EQ( c.expected, out.bytes() ) << c.size;
        }
    }

    TEST( BinaryReader, ReadsWhatTheWriterWrote )
    {
        Output out;
        // Both writers share one stream, so unswapped and swapped values alternate within a single
        // byte sequence.
        BinaryWriter little{ &out.stream, false };
        BinaryWriter big{ &out.stream, true };
        little.writeU16( 0xBEEFu );
        big.writeU16( 0xBEEFu );
        little.writeU32( 0xDEADBEEFu );
        big.writeU32( 0xDEADBEEFu );
        little.writeU64( 0x0123456789ABCDEFu );
        big.writeU64( 0x0123456789ABCDEFu );
        little.writeFloat( -2.5f );
        big.writeFloat( -2.5f );
        little.writeU8( 7u );

        const std::vector< uint8_t > bytes = out.bytes();
        MemoryReadStream stream( bytes.data(), bytes.size(), "<memory>" );
        BinaryReader reader{ &stream };
        // Each plain read pairs with the unswapped writer and each Swapped read with the swapped
        // writer, in the same order as the writes.
        EXPECT_EQ( 0xBEEFu, reader.readU16() );
        EXPECT_EQ( 0xBEEFu, reader.readU16Swapped() );
        EXPECT_EQ( 0xDEADBEEFu, reader.readU32() );
        EXPECT_EQ( 0xDEADBEEFu, reader.readU32Swapped() );
        EXPECT_EQ( 0x0123456789ABCDEFu, reader.readU64() );
        EXPECT_EQ( 0x0123456789ABCDEFu, reader.readU64Swapped() );
        EXPECT_EQ( -2.5f, reader.readFloat() );
        EXPECT_EQ( -2.5f, reader.readFloatSwapped() );
        EXPECT_EQ( 7u, reader.readU8() );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        // Reading past the end returns 0 and sets the error to EofReached; until then the error
        // stays Ok.
        EXPECT_EQ( 0u, reader.readU32() );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
    }

    TEST( BinaryReader, EmptyStringsDifferBetweenTheTwoForms )
    {
        // Eight zero bytes form two zero lengths, one read in each byte order.
        const uint8_t data[] = { 0, 0, 0, 0, 0, 0, 0, 0 };
        MemoryReadStream stream( data, sizeof( data ), "<memory>" );
        BinaryReader reader{ &stream };
        RecordingAllocator allocator;
        // A zero length yields null from readString without allocating, while readStringSwapped
        // allocates a 1-byte buffer holding only the terminator, at 16-byte alignment, with flags
        // 0 and the name "<null>".
        EXPECT_EQ( nullptr, reader.readString( &allocator ) );
        EXPECT_TRUE( allocator.allocations.empty() );
        char* pText = reader.readStringSwapped( &allocator );
        ASSERT_NE( nullptr, pText );
        EXPECT_STREQ( "", pText );
        ASSERT_EQ( 1u, allocator.allocations.size() );
        EXPECT_EQ( 1u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 16u, allocator.allocations[ 0 ].alignment );
        EXPECT_EQ( 0u, allocator.allocations[ 0 ].flags );
        EXPECT_EQ( "<null>", allocator.allocations[ 0 ].name );
        // The caller owns the returned string and frees it through the same allocator.
        allocator.free( pText, 0u );
        EXPECT_EQ( ErrorId_Ok, stream.error );
    }

    TEST( BinaryReader, StringsThroughTheAllocator )
    {
        // The bytes 3,0,0,0 are a little-endian length for readString, and 0,0,0,2 is a big-endian
        // length for readStringSwapped.
        const uint8_t data[] = { 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 2, 'x', 'y' };
        MemoryReadStream stream( data, sizeof( data ), "<memory>" );
        BinaryReader reader{ &stream };
        RecordingAllocator allocator;
        char* pFirst = reader.readString( &allocator );
        char* pSecond = reader.readStringSwapped( &allocator );
        EXPECT_STREQ( "abc", pFirst );
        EXPECT_STREQ( "xy", pSecond );
        // A length of 3 leads to a 4-byte allocation, the text plus its terminator.
        EXPECT_EQ( 4u, allocator.allocations[ 0 ].size );
        allocator.free( pFirst, 0u );
        allocator.free( pSecond, 0u );
        EXPECT_EQ( ErrorId_Ok, stream.error );
    }

    TEST( BinaryReader, FailedStringAllocation )
    {
        const uint8_t data[] = { 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 2, 'x', 'y' };
        RecordingAllocator allocator;
        // With failAfter set to 0, both readers below see their allocation fail.
        allocator.failAfter = 0;

        // Offset 7 starts at the big-endian length 0,0,0,2.
        MemoryReadStream swapped( data + 7, sizeof( data ) - 7u, "<memory>" );
        BinaryReader swappedReader{ &swapped };
        EXPECT_EQ( nullptr, swappedReader.readStringSwapped( &allocator ) );
        // The two forms report the failure differently: the swapped form returns null and leaves
        // the error Ok, while readString also sets OutOfMemory.
        EXPECT_EQ( ErrorId_Ok, swapped.error );

        MemoryReadStream stream( data, sizeof( data ), "<memory>" );
        BinaryReader reader{ &stream };
        EXPECT_EQ( nullptr, reader.readString( &allocator ) );
        EXPECT_EQ( ErrorId_OutOfMemory, stream.error );
    }

    TEST( BinaryReader, StringToBufferSkipsWhatDoesNotFit )
    {
        // The layout is a little-endian length of 10, the ten digits, a big-endian length of 2,
        // 'x', 'y', and a trailing '!'.
        std::vector< uint8_t > data = { 10, 0, 0, 0 };
        for( char c : std::string( "0123456789" ) )
        {
            data.push_back( uint8_t( c ) );
        }
        data.insert( data.end(), { 0, 0, 0, 2, 'x', 'y', '!' } );
        // Once over one window and once over small windows with a seek function.
        for( int kind = 0; kind < 2; ++kind )
        {
            MemoryReadStream memory( data.data(), data.size(), "<memory>" );
            ChunkReadStream chunks( data, 3u, true );
            ReadStream* pStream = kind == 0 ? static_cast< ReadStream* >( &memory ) : &chunks;
            BinaryReader reader{ pStream };
            char buffer[ 4 ];
            // A 4-byte buffer takes 3 characters plus the terminator. The call returns the count
            // copied, 3, and skips the other 7 digits, so the position lands at 4+10=14, the start
            // of the next length.
            EXPECT_EQ( 3u, reader.readStringToBuffer( buffer, sizeof( buffer ) ) );
            EXPECT_STREQ( "012", buffer );
            EXPECT_EQ( 14u, pStream->getPosition() );
            char large[ 8 ];
            EXPECT_EQ( 2u, reader.readStringToBufferSwapped( large, sizeof( large ) ) );
            EXPECT_STREQ( "xy", large );
            // Reading '!' here shows that the second string consumed exactly its 4+2 bytes.
            EXPECT_EQ( '!', reader.readU8() );
            EXPECT_EQ( ErrorId_Ok, pStream->error ) << kind;
        }
    }

    TEST( BinaryReader, FixedString )
    {
        const char data[] = "abcdef";
        MemoryReadStream stream( data, 6u, "<memory>" );
        BinaryReader reader{ &stream };
        char buffer[ 4 ];
        // The reader consumes sizeof(buffer) bytes, which is 4, but the last slot holds the
        // terminator, so 'd' is read and dropped and "ef" stays unread.
        reader.readFixedString( buffer, sizeof( buffer ) );
        EXPECT_STREQ( "abc", buffer );
        EXPECT_EQ( 4u, stream.getPosition() );
    }

    TEST( Utf8Writer, CodePoints )
    {
        struct Case
        {
            uint32_t codePoint;
            std::vector< uint8_t > expected;
        };
        // The cases sit on each length boundary (0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000). For
        // example, 0x20AC splits into the bit groups 0010, 000010 and 101100, giving E2 82 AC. The
        // surrogate 0xD800 and values above 0x10FFFF up to 0x1FFFFF are still encoded.
        const Case cases[] = {
            { 0x24u, bytesOf( { 0x24 } ) },
            { 0x7Fu, bytesOf( { 0x7F } ) },
            { 0x80u, bytesOf( { 0xC2, 0x80 } ) },
            { 0xA2u, bytesOf( { 0xC2, 0xA2 } ) },
            { 0x7FFu, bytesOf( { 0xDF, 0xBF } ) },
            { 0x20ACu, bytesOf( { 0xE2, 0x82, 0xAC } ) },
            { 0xD800u, bytesOf( { 0xED, 0xA0, 0x80 } ) },
            { 0xFFFFu, bytesOf( { 0xEF, 0xBF, 0xBF } ) },
            { 0x1F600u, bytesOf( { 0xF0, 0x9F, 0x98, 0x80 } ) },
            { 0x10FFFFu, bytesOf( { 0xF4, 0x8F, 0xBF, 0xBF } ) },
            { 0x1FFFFFu, bytesOf( { 0xF7, 0xBF, 0xBF, 0xBF } ) },
        };
        for( const Case& c : cases )
        {
            Output out;
            writeUtf8CodePoint( &out.stream, c.codePoint );
            EXPECT_EQ( c.expected, out.bytes() ) << std::hex << c.codePoint;
            EXPECT_EQ( ErrorId_Ok, out.stream.error );
        }
        Output out;
        // 0x200000 needs 22 bits, more than the 4-byte form holds, so nothing is written and the
        // stream error is set instead.
        writeUtf8CodePoint( &out.stream, 0x200000u );
        EXPECT_EQ( ErrorId_InvalidStringEncoding, out.stream.error );
        EXPECT_EQ( 0u, out.stream.getWrittenSize() );
    }

    TEST( Utf16Writer, CodePoints )
    {
        Output out;
        writeUtf16CodePoint( &out.stream, 0x41u );
        writeUtf16CodePoint( &out.stream, 0x1F600u );
        writeUtf16CodePoint( &out.stream, 0x10FFFFu );
        // Units come out little-endian. 0x1F600 minus 0x10000 is 0xF600; its top 10 bits, 0x3D,
        // give 0xD83D, and its low 10 bits, 0x200, give 0xDE00.
        EXPECT_EQ( bytesOf( { 0x41, 0, 0x3D, 0xD8, 0x00, 0xDE, 0xFF, 0xDB, 0xFF, 0xDF } ), out.bytes() );
    }

    TEST( Utf8Writer, TextIsValidatedAndReencoded )
    {
        struct Case
        {
            std::string input;
            ErrorId result;
            std::vector< uint8_t > expected;
        };
        // Input is decoded and re-encoded, so over-long forms come out short: E0 81 81 carries
        // 0x41 and comes out as 'A'. When a byte is invalid, the bytes before it stay written and
        // the result is InvalidStringEncoding.
        const Case cases[] = {
            { "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ErrorId_Ok,
              bytesOf( { 'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80 } ) },
            { std::string( "\xC0\x80", 2u ), ErrorId_Ok, bytesOf( { 0 } ) },  // over-long form comes out short
            { "\xE0\x81\x81", ErrorId_Ok, bytesOf( { 0x41 } ) },
            { "\x80", ErrorId_InvalidStringEncoding, {} },
            { "ab\xF8", ErrorId_InvalidStringEncoding, bytesOf( { 'a', 'b' } ) },
            { "a\xE2\x82", ErrorId_InvalidStringEncoding, bytesOf( { 'a' } ) },  // cut by the terminator
            { "a\xC3z", ErrorId_InvalidStringEncoding, bytesOf( { 'a' } ) },
        };
        for( const Case& c : cases )
        {
            Output text;
            // Each case runs through both the terminator-bounded writeUtf8Text and the
            // pointer-range writeUtf8Range, and the two must agree on result and bytes.
            EXPECT_EQ( c.result, writeUtf8Text( &text.stream, c.input.c_str() ) ) << c.input;
            Output range;
            EXPECT_EQ( c.result, writeUtf8Range( &range.stream, c.input.data(), c.input.data() + c.input.size() ) );
            EXPECT_EQ( c.expected, text.bytes() ) << c.input;
            EXPECT_EQ( c.expected, range.bytes() ) << c.input;
        }
        // A sequence that runs past the end of a range is invalid even when the bytes behind it would complete it.
        const char euro[] = "\xE2\x82\xAC";
        Output out;
        EXPECT_EQ( ErrorId_InvalidStringEncoding, writeUtf8Range( &out.stream, euro, euro + 2 ) );
        // A null text writes nothing and succeeds.
        EXPECT_EQ( ErrorId_Ok, writeUtf8Text( &out.stream, nullptr ) );
    }

    TEST( Utf8Reader, CodePointsFromAStream )
    {
        const std::vector< uint8_t > data = bytesOf( { 'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80 } );
        // With 3-byte chunks, the split is 'A',C3,A9 | E2,82,AC | F0,9F,98 | 80, so the 4-byte
        // sequence straddles two chunks.
        ChunkReadStream stream( data, 3u, false );
        const uint32_t expected[] = { 0x41u, 0xE9u, 0x20ACu, 0x1F600u };
        for( uint32_t codePoint : expected )
        {
            const Result< uint32_t > result = readUtf8CodePoint( &stream );
            EXPECT_EQ( ErrorId_Ok, result.error );
            EXPECT_EQ( codePoint, result.value );
        }
        // Once the data is used up, the result carries EofReached and the value 0.
        const Result< uint32_t > end = readUtf8CodePoint( &stream );
        EXPECT_EQ( ErrorId_EofReached, end.error );
        EXPECT_EQ( 0u, end.value );

        const uint8_t badLead[] = { 0x80 };
        MemoryReadStream first( badLead, 1u, "<memory>" );
        EXPECT_EQ( ErrorId_InvalidStringEncoding, readUtf8CodePoint( &first ).error );

        const uint8_t badFollower[] = { 0xC3, 0x41 };
        MemoryReadStream second( badFollower, 2u, "<memory>" );
        EXPECT_EQ( ErrorId_InvalidStringEncoding, readUtf8CodePoint( &second ).error );

        // A sequence cut by the end of the data: the zero byte delivered there is no continuation byte.
        const uint8_t cut[] = { 0xE2, 0x82 };
        MemoryReadStream third( cut, 2u, "<memory>" );
        EXPECT_EQ( ErrorId_InvalidStringEncoding, readUtf8CodePoint( &third ).error );
    }
}
