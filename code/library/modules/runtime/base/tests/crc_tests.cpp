/*
 * Tests the CRC-32 and CRC-64 helpers by checking that their entry forms agree with the rows in
 * s_cases and with zlib's crc32 and crc32_combine called at run time. The entry forms are pointer
 * plus size, NUL-terminated string, StringRange, stream, 64-bit value and 16-bit unit range. The
 * case-folded ("IgnoreCase") forms must equal the plain forms applied to text where only 'A'..'Z'
 * are lowered. The continue forms must give the CRC of the whole when pieces are fed in order. The
 * last two tests sweep lengths and start offsets so that block-wise paths are compared with a
 * one-byte-at-a-time loop. Random data comes from fixed seeds, so any failure reproduces exactly.
 */
#include "base/sources/global/crc.h"

#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // One reference row: pBytes points at size bytes, and the four values are what the plain
        // and folded 32- and 64-bit forms must give over them; crc64Folded is only checked by the
        // string forms.
        struct CrcCase
        {
            const char* pBytes;
            uint64_t size;
            uint32_t crc32;
            uint32_t crc32Folded;
            uint64_t crc64;
            uint64_t crc64Folded;
        };

        // References from zlib and liblzma, see data/make_crc_cases.py.
        const CrcCase s_cases[] = {
#include "data/crc_cases.inc"
        };

        // Label for SCOPED_TRACE so that a failing expectation names its row by length, e.g. "case
        // of 9 bytes".
        std::string describe( const CrcCase& testCase )
        {
            return "case of " + std::to_string( testCase.size ) + " bytes";
        }

        // Deterministic filler: std::mt19937 is fully specified by the standard, so the same size
        // and seed give the same bytes on every platform; each byte keeps the low 8 bits of one
        // 32-bit draw.
        std::vector< uint8_t > makeRandomBytes( size_t size, uint32_t seed )
        {
            std::mt19937 random( seed );
            std::vector< uint8_t > bytes( size );
            for( uint8_t& byte : bytes )
            {
                byte = uint8_t( random() );
            }
            return bytes;
        }
    }

    // Pins the well-known check input "123456789" for both widths, independently of the generated
    // table.
    TEST( Crc, CheckValues )
    {
        EXPECT_EQ( 0xcbf43926u, computeStringCrc32( "123456789" ) );
        EXPECT_EQ( 0x995dc9bbdf1939faull, computeStringCrc64( "123456789" ) );
    }

    // Each row runs through the sized and range forms; the continue forms here start from 0, which
    // must behave exactly like the compute forms.
    TEST( Crc, BufferFormsMatchTheReferences )
    {
        for( const CrcCase& testCase : s_cases )
        {
            SCOPED_TRACE( describe( testCase ) );
            EXPECT_EQ( testCase.crc32, computeCrc32( testCase.pBytes, testCase.size ) );
            EXPECT_EQ( testCase.crc32Folded, computeDataCrc32( testCase.pBytes, testCase.size ) );
            EXPECT_EQ( testCase.crc32Folded, continueCrc32IgnoreCase( 0u, testCase.pBytes, testCase.size ) );
            EXPECT_EQ( testCase.crc64, computeCrc64( testCase.pBytes, testCase.size ) );

            // A StringRange is half-open, with end at start + size, so a row of size 0 gives an
            // empty range.
            const StringRange range = { testCase.pBytes, testCase.pBytes + testCase.size };
            EXPECT_EQ( testCase.crc32, computeRangeCrc32( range ) );
            EXPECT_EQ( testCase.crc32Folded, computeRangeCrc32IgnoreCase( range ) );
            EXPECT_EQ( testCase.crc64, continueRangeCrc64( 0u, range ) );
        }
    }

    TEST( Crc, StringFormsHashUpToTheTerminator )
    {
        for( const CrcCase& testCase : s_cases )
        {
            // String forms stop at the first zero byte, so a row with an embedded zero would hash
            // only its prefix; such rows are skipped here and stay covered by the buffer test.
            if( memchr( testCase.pBytes, 0, testCase.size ) != nullptr )
            {
                continue;
            }
            SCOPED_TRACE( describe( testCase ) );
            EXPECT_EQ( testCase.crc32, computeStringCrc32( testCase.pBytes ) );
            EXPECT_EQ( testCase.crc32, continueStringCrc32( 0u, testCase.pBytes ) );
            EXPECT_EQ( testCase.crc32Folded, computeStringCrc32IgnoreCase( testCase.pBytes ) );
            EXPECT_EQ( testCase.crc32Folded, continueStringCrc32IgnoreCase( 0u, testCase.pBytes ) );
            EXPECT_EQ( testCase.crc64, computeStringCrc64( testCase.pBytes ) );
            EXPECT_EQ( testCase.crc64, continueStringCrc64( 0u, testCase.pBytes ) );
            EXPECT_EQ( testCase.crc64Folded, computeStringCrc64IgnoreCase( testCase.pBytes ) );
            EXPECT_EQ( testCase.crc64Folded, continueStringCrc64IgnoreCase( 0u, testCase.pBytes ) );

            // Seeded with a non-zero value so the test proves that the function writes the length
            // instead of leaving it.
            uint64_t length = 12345u;
            EXPECT_EQ( testCase.crc32, computeStringCrc32AndLength( testCase.pBytes, &length ) );
            EXPECT_EQ( testCase.size, length );
        }
    }

    TEST( Crc, FoldingTouchesOnlyCapitalLetters )
    {
        // "ABC" folded must hash like "abc": folding lowers the capitals before they reach the
        // CRC.
        EXPECT_EQ( computeStringCrc32( "abc" ), computeStringCrc32IgnoreCase( "ABC" ) );
        EXPECT_EQ( computeStringCrc64( "abc" ), computeStringCrc64IgnoreCase( "ABC" ) );
        // The neighbours of the range and bytes from 0x80 on stay as they are.
        for( const char* pText : { "@", "[", "\xc4", "\xe4", "\x80", "\xff" } )
        {
            SCOPED_TRACE( pText );
            EXPECT_EQ( computeStringCrc32( pText ), computeStringCrc32IgnoreCase( pText ) );
            EXPECT_EQ( computeStringCrc64( pText ), computeStringCrc64IgnoreCase( pText ) );
        }
    }

    TEST( Crc, EmptyInputsGiveZeroOrThePreviousValue )
    {
        const char* const pEmpty = "";
        const StringRange emptyRange = { pEmpty, pEmpty };
        uint64_t length = 7u;
        // A null pointer with size 0 must be accepted and give 0, the CRC of no bytes.
        EXPECT_EQ( 0u, computeCrc32( nullptr, 0u ) );
        EXPECT_EQ( 0u, computeDataCrc32( nullptr, 0u ) );
        EXPECT_EQ( 0u, computeStringCrc32( pEmpty ) );
        EXPECT_EQ( 0u, computeStringCrc32IgnoreCase( pEmpty ) );
        EXPECT_EQ( 0u, computeRangeCrc32( emptyRange ) );
        EXPECT_EQ( 0u, computeRangeCrc32IgnoreCase( emptyRange ) );
        EXPECT_EQ( 0u, computeStringCrc32AndLength( pEmpty, &length ) );
        EXPECT_EQ( 0u, length );
        EXPECT_EQ( 0u, computeCrc64( nullptr, 0u ) );
        EXPECT_EQ( 0u, computeStringCrc64( pEmpty ) );
        EXPECT_EQ( 0u, computeStringCrc64IgnoreCase( pEmpty ) );

        // Continuing over no bytes must hand back the previous register unchanged for any value,
        // so empty pieces can appear anywhere in a chain.
        const uint32_t previous32 = 0x12345678u;
        const uint64_t previous64 = 0x123456789abcdef0ull;
        EXPECT_EQ( previous32, continueCrc32( previous32, nullptr, 0u ) );
        EXPECT_EQ( previous32, continueStringCrc32( previous32, pEmpty ) );
        EXPECT_EQ( previous32, continueCrc32IgnoreCase( previous32, nullptr, 0u ) );
        EXPECT_EQ( previous32, continueStringCrc32IgnoreCase( previous32, pEmpty ) );
        EXPECT_EQ( previous64, continueCrc64( previous64, nullptr, 0u ) );
        EXPECT_EQ( previous64, continueStringCrc64( previous64, pEmpty ) );
        EXPECT_EQ( previous64, continueStringCrc64IgnoreCase( previous64, pEmpty ) );
        EXPECT_EQ( previous64, continueRangeCrc64( previous64, emptyRange ) );
        EXPECT_EQ( previous64, continueWideRangeCrc64IgnoreCase( previous64, nullptr, nullptr ) );
    }

    TEST( Crc, NullStringsCountAsEmpty )
    {
        uint64_t length = 7u;
        // A null string counts exactly like "": compute forms give 0 and report length 0, continue
        // forms return the value passed in.
        EXPECT_EQ( 0u, computeStringCrc32( nullptr ) );
        EXPECT_EQ( 0u, computeStringCrc32IgnoreCase( nullptr ) );
        EXPECT_EQ( 0u, computeStringCrc32AndLength( nullptr, &length ) );
        EXPECT_EQ( 0u, length );
        EXPECT_EQ( 0u, computeStringCrc64( nullptr ) );
        EXPECT_EQ( 0u, computeStringCrc64IgnoreCase( nullptr ) );
        EXPECT_EQ( 0x1234u, continueStringCrc32( 0x1234u, nullptr ) );
        EXPECT_EQ( 0x1234u, continueStringCrc32IgnoreCase( 0x1234u, nullptr ) );
        EXPECT_EQ( 0x1234u, continueStringCrc64( 0x1234u, nullptr ) );
        EXPECT_EQ( 0x1234u, continueStringCrc64IgnoreCase( 0x1234u, nullptr ) );
    }

    TEST( Crc, ContinuingOverPiecesEqualsTheWhole )
    {
        // 777 bytes from seed 5; the splits 0, 1, 300, 776 and 777 cover an empty first or last
        // piece and one-byte pieces at either end.
        const std::vector< uint8_t > bytes = makeRandomBytes( 777u, 5u );
        const uint32_t whole32 = computeCrc32( bytes.data(), bytes.size() );
        const uint64_t whole64 = computeCrc64( bytes.data(), bytes.size() );
        // ASSERT rather than EXPECT: if the whole-buffer CRC-32 already disagrees with zlib, the
        // split checks that compare against it are not run.
        ASSERT_EQ( uint32_t( crc32( 0u, bytes.data(), uInt( bytes.size() ) ) ), whole32 );
        for( size_t split : { size_t( 0u ), size_t( 1u ), size_t( 300u ), size_t( 776u ), size_t( 777u ) } )
        {
            SCOPED_TRACE( split );
            const uint32_t first32 = continueCrc32( 0u, bytes.data(), split );
            EXPECT_EQ( whole32, continueCrc32( first32, bytes.data() + split, bytes.size() - split ) );
            const uint64_t first64 = continueCrc64( 0u, bytes.data(), split );
            EXPECT_EQ( whole64, continueCrc64( first64, bytes.data() + split, bytes.size() - split ) );
        }

        const char* const pText = "Hello, World";
        // Folded continuations may mix casing across pieces: "Hello, " followed by "WORLD" folds
        // to the same bytes as "Hello, World".
        EXPECT_EQ( computeStringCrc32( pText ), continueStringCrc32( computeStringCrc32( "Hello, " ), "World" ) );
        EXPECT_EQ( computeStringCrc64IgnoreCase( pText ),
                   continueStringCrc64IgnoreCase( computeStringCrc64IgnoreCase( "Hello, " ), "WORLD" ) );
        EXPECT_EQ( computeStringCrc32IgnoreCase( pText ),
                   continueStringCrc32IgnoreCase( computeStringCrc32IgnoreCase( "HELLO, " ), "world" ) );
    }

    TEST( Crc, Uint64FormsHashTheLittleEndianBytes )
    {
        for( uint64_t value : { 0ull, 1ull, 0x0123456789abcdefull, ~0ull } )
        {
            uint8_t bytes[ 8 ];
            for( int i = 0; i < 8; ++i )
            {
                // Little-endian order: for 0x0123456789abcdef, bytes[0] is 0xef and bytes[7] is
                // 0x01.
                bytes[ i ] = uint8_t( value >> ( 8 * i ) );
            }
            EXPECT_EQ( computeCrc64( bytes, 8u ), computeUint64Crc64( value ) );
            // The continue form is checked with a non-zero previous register too, not only from 0.
            EXPECT_EQ( continueCrc64( 0xabcdefull, bytes, 8u ), continueUint64Crc64( 0xabcdefull, value ) );
        }
    }

    TEST( Crc, WideRangeHashesTheLowByteOfEachUnitFolded )
    {
        const char* const pText = "Some/Path/To/FILE.bin";
        std::vector< uint16_t > wide;
        for( const char* p = pText; *p != '\0'; ++p )
        {
            // Casting through uint8_t first keeps a char of 0x80 or above from sign-extending into
            // the high byte.
            wide.push_back( uint16_t( uint8_t( *p ) ) );
        }
        const uint64_t previous = 0x55aa55aa55aa55aaull;
        // The expectation comes from the narrow folded string form, so the wide form must both
        // fold each unit and drop its high byte.
        const uint64_t expected = continueStringCrc64IgnoreCase( previous, pText );
        EXPECT_EQ( expected, continueWideRangeCrc64IgnoreCase( previous, wide.data(), wide.data() + wide.size() ) );

        // The high byte of a unit never counts.
        for( uint16_t& unit : wide )
        {
            // Sets the high byte to 0x41 and leaves the low byte alone, e.g. 'S' (0x53) becomes
            // 0x4153.
            unit = uint16_t( unit | 0x4100u );
        }
        EXPECT_EQ( expected, continueWideRangeCrc64IgnoreCase( previous, wide.data(), wide.data() + wide.size() ) );
    }

    TEST( Crc, StreamCrcCoversEveryWindowFromItsStart )
    {
        const std::vector< uint8_t > bytes = makeRandomBytes( 1000u, 9u );
        const uint32_t expected = computeCrc32( bytes.data(), bytes.size() );
        for( uint64_t chunk : { 1u, 7u, 64u, 1000u, 4096u } )
        {
            SCOPED_TRACE( chunk );
            test::ChunkReadStream stream( bytes, chunk, false );
            // refill gives the stream a current window first, so that its size can be halved to
            // place the position mid-window.
            stream.refill();
            // The position inside the window does not matter.
            stream.position = stream.size / 2u;
            EXPECT_EQ( expected, computeStreamCrc32( &stream ) );
            // Computing the CRC must read the stream to its end, which leaves the end-of-file
            // error set.
            EXPECT_EQ( ErrorId_EofReached, stream.error );
        }

        // An empty stream gives 0, matching the other forms on empty input.
        test::ChunkReadStream empty( {}, 16u, false );
        EXPECT_EQ( 0u, computeStreamCrc32( &empty ) );
    }

    TEST( Crc, CombineEqualsZlib )
    {
        const std::vector< uint8_t > first = makeRandomBytes( 300u, 1u );
        const std::vector< uint8_t > second = makeRandomBytes( 4100u, 2u );
        std::vector< uint8_t > joined = first;
        joined.insert( joined.end(), second.begin(), second.end() );
        const uint32_t crcA = computeCrc32( first.data(), first.size() );
        const uint32_t crcB = computeCrc32( second.data(), second.size() );
        // combineCrc32 needs only the two CRCs and the length of the second piece: 300 and 4100
        // bytes must combine to the CRC of the 4400-byte concatenation.
        EXPECT_EQ( computeCrc32( joined.data(), joined.size() ), combineCrc32( crcA, crcB, second.size() ) );
        EXPECT_EQ( crcA, combineCrc32( crcA, crcB, 0u ) );

        std::mt19937_64 random( 3u );
        for( int i = 0; i < 200; ++i )
        {
            const uint32_t a = uint32_t( random() );
            const uint32_t b = uint32_t( random() );
            // Lengths that zlib's signed length type can take.
            const uint64_t length = random() >> ( 1 + random() % 63 );
            if( length == 0u )
            {
                continue;  // zlib's newer releases answer crcA ^ crcB there; ours keeps crcA
            }
            SCOPED_TRACE( length );
            EXPECT_EQ( uint32_t( crc32_combine( a, b, z_off_t( length ) ) ), combineCrc32( a, b, length ) );
        }
    }
}

namespace quor
{
    // Long blocks take a faster path than the byte loop: every length around its block sizes, at every alignment
    // and with a register carried in, must give what the byte loop gives one byte at a time (and zlib for CRC-32).
    TEST( Crc, LongBlocksMatchTheByteLoopAtEveryLengthAndAlignment )
    {
        // 4096 + 64 bytes leave room for the largest size tried (1077) starting at offset 7.
        std::vector< uint8_t > bytes( 4096u + 64u );
        std::mt19937 random( 7u );
        for( uint8_t& byte : bytes )
        {
            byte = uint8_t( random() );
        }
        for( const uint64_t previousSeed : { uint64_t( 0u ), uint64_t( 0x0123456789abcdefu ) } )
        {
            for( uint64_t offset = 0u; offset < 8u; ++offset )
            {
                // Every size from 0 to 299, then steps of 37: 300, 337, and so on up to 1077, the
                // last value not above 1100.
                for( uint64_t size = 0u; size <= 1100u; size += ( size < 300u ? 1u : 37u ) )
                {
                    const uint8_t* pData = bytes.data() + offset;
                    uint32_t crc32 = uint32_t( previousSeed );
                    uint64_t crc64 = previousSeed;
                    // Reference result: the same bytes fed one at a time, so it never reaches a
                    // block path.
                    for( uint64_t index = 0u; index < size; ++index )
                    {
                        crc32 = continueCrc32( crc32, pData + index, 1u );
                        crc64 = continueCrc64( crc64, pData + index, 1u );
                    }
                    ASSERT_EQ( crc32, continueCrc32( uint32_t( previousSeed ), pData, size ) ) << size << " " << offset;
                    ASSERT_EQ( crc64, continueCrc64( previousSeed, pData, size ) ) << size << " " << offset;
                    // The global qualifier is needed because the local crc32 declared above hides
                    // zlib's crc32 in this scope.
                    ASSERT_EQ( uint32_t( ::crc32( uLong( uint32_t( previousSeed ) ), pData, uInt( size ) ) ),
                               continueCrc32( uint32_t( previousSeed ), pData, size ) )
                        << size << " " << offset;
                }
            }
        }
        // A whole 4 KiB page and more.
        EXPECT_EQ( uint32_t( ::crc32( 0u, bytes.data(), uInt( bytes.size() ) ) ),
                   computeCrc32( bytes.data(), bytes.size() ) );
    }
}

namespace quor
{
    // The folded forms take eight bytes per step too: at every length and alignment, with letters, their neighbours
    // and bytes from 0x80 on, they must equal the plain forms over the bytes folded one by one.
    TEST( Crc, FoldedFormsMatchTheFoldedBytesAtEveryLength )
    {
        // Letters at both ends of the range, their ASCII neighbours, digits, underscore and bytes
        // with the top bit set; no zero byte appears, so the string forms read exactly size bytes.
        const uint8_t alphabet[] = { 'A', 'Z',   'a',   'z',   '@',   '[', '`', '{',
                                     'M', 0x80u, 0xc1u, 0xdau, 0xffu, '0', '_' };
        std::mt19937 random( 40u );
        for( uint64_t size = 0u; size <= 80u; ++size )
        {
            for( uint64_t offset = 0u; offset < 8u; ++offset )
            {
                // A prefix of offset 'x' bytes moves the start of the hashed text through
                // alignments 0 to 7; pText and pFolded skip it.
                std::string text( offset, 'x' );
                for( uint64_t index = 0u; index < size; ++index )
                {
                    text += char( alphabet[ random() % sizeof( alphabet ) ] );
                }
                std::string folded = text;
                for( char& character : folded )
                {
                    // Reference folding: only 'A'..'Z' move up by 0x20; a char of 0x80 or above
                    // fails the range test whether char is signed or not.
                    character = character >= 'A' && character <= 'Z' ? char( character + 0x20 ) : character;
                }
                const char* pText = text.c_str() + offset;
                const char* pFolded = folded.c_str() + offset;
                ASSERT_EQ( computeCrc32( pFolded, size ), computeDataCrc32( pText, size ) ) << size;
                ASSERT_EQ( computeStringCrc32( pFolded ), computeStringCrc32IgnoreCase( pText ) ) << size;
                ASSERT_EQ( computeStringCrc64( pFolded ), computeStringCrc64IgnoreCase( pText ) ) << size;
                // Because the alphabet has no zero byte, the string form over pFolded must agree
                // with the sized form over the same bytes.
                ASSERT_EQ( computeCrc64( pFolded, size ), computeStringCrc64( pFolded ) ) << size;
            }
        }
    }
}
