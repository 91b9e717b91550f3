/*
 * Tests fixed-size bit containers and helpers. BitSet keeps its bits in zeroed 64-bit words with
 * bit 0 at the top of word 0, while BitReference and the byte shift functions number bits from the
 * low end of each byte. Memory comes from a RecordingAllocator that logs each allocation's size
 * and alignment, counts live blocks and can be set to fail. Shifts are checked against a
 * bit-by-bit model, and signExtend against fixed values.
 */
#include "base/sources/global/bit_set.h"

#include "base/sources/global/memory_allocator.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quor
{
    using test::RecordingAllocator;

    TEST( BitSet, WordsAreZeroedAndBitsCountFromTheTop )
    {
        RecordingAllocator allocator;
        BitSet set;
        ASSERT_TRUE( set.create( &allocator, 65u ) );
        EXPECT_EQ( 2u, set.wordCount );
        // 65 bits need two words, which is 16 bytes, allocated with 16-byte alignment.
        EXPECT_EQ( 16u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 16u, allocator.allocations[ 0 ].alignment );
        EXPECT_EQ( 0u, set.pWords[ 0 ] | set.pWords[ 1 ] );
        set.set( 0u, true );
        set.set( 64u, true );
        set.set( 63u, true );
        // Bit 0 is the top bit of word 0 and bit 63 its bottom bit. Bit 64 is the top bit of word
        // 1.
        EXPECT_EQ( 0x8000000000000001ull, set.pWords[ 0 ] );
        EXPECT_EQ( 0x8000000000000000ull, set.pWords[ 1 ] );
        EXPECT_TRUE( set.get( 63u ) );
        set.set( 63u, false );
        EXPECT_FALSE( set.get( 63u ) );
        set.destroy( &allocator );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( BitSet, Check )
    {
        RecordingAllocator allocator;
        BitSet set;
        ASSERT_TRUE( set.create( &allocator, 100u ) );
        set.set( 3u, true );
        set.set( 99u, true );
        // With bits 3 and 99 set, the third argument must equal the number of set bits among the
        // first bitCount bits. That is 2 for 100 bits, but only bit 3 counts for 65.
        EXPECT_TRUE( checkBitSet( &set, 100u, 2u ) );
        EXPECT_FALSE( checkBitSet( &set, 100u, 1u ) );
        EXPECT_TRUE( checkBitSet( &set, 65u, 1u ) );    // only the first 65 bits count; still two words
        EXPECT_FALSE( checkBitSet( &set, 64u, 1u ) );   // one word expected, two present
        EXPECT_FALSE( checkBitSet( &set, 101u, 2u ) );  // more bits than the set holds
        set.destroy( &allocator );
    }

    TEST( BitSet, Equality256 )
    {
        const uint64_t a[ 4 ] = { 1u, 2u, 3u, 4u };
        const uint64_t b[ 4 ] = { 1u, 2u, 3u, 4u };
        const uint64_t c[ 4 ] = { 1u, 2u, 3u, 5u };
        EXPECT_TRUE( isBitSet256Equal( a, b ) );
        EXPECT_FALSE( isBitSet256Equal( a, c ) );
    }

    TEST( BitArray, RoundsUpToBytes )
    {
        RecordingAllocator allocator;
        BitArray array;
        ASSERT_TRUE( array.create( &allocator, 9u ) );
        EXPECT_EQ( 2u, array.byteCount );
        EXPECT_EQ( 0u, array.pData[ 0 ] | array.pData[ 1 ] );
        array.destroy( &allocator );
        // With failAfter set to 1, this create fails and reports it by returning false.
        allocator.failAfter = 1;
        EXPECT_FALSE( array.create( &allocator, 9u ) );
    }

    TEST( BitReference, ReadAssignToggle )
    {
        uint8_t data[ 2 ] = { 0u, 0u };
        // Bit 9 is bit 1 of byte 1, counted from the low end of the byte, unlike BitSet.
        BitReference bit9 = BitReference::make( data, 9u );
        EXPECT_EQ( &data[ 1 ], bit9.pByte );
        EXPECT_EQ( 1u, bit9.bit );
        bit9.set( true );
        EXPECT_EQ( 0x02u, data[ 1 ] );
        BitReference bit0 = BitReference::make( data, 0u );
        // assign copies bit9's value into bit 0, so data[0] becomes 0x01.
        bit0.assign( bit9 );
        EXPECT_EQ( 0x01u, data[ 0 ] );
        BitReference copy = bit0;
        // The copy refers to the same byte, so toggling it clears the bit that bit0 reads.
        copy.toggle();
        EXPECT_FALSE( bit0.get() );
        bit9.toggle();
        EXPECT_EQ( 0u, data[ 1 ] );
    }

    namespace
    {
        std::vector< bool > toBits( const std::vector< uint8_t >& bytes )
        {
            std::vector< bool > bits;
            for( uint8_t byte : bytes )
            {
                for( int i = 0; i < 8; ++i )
                {
                    // Lists the bits low bit first, the order the shift functions are checked in.
                    bits.push_back( ( byte >> i ) & 1u );
                }
            }
            return bits;
        }
    }

    TEST( BitArray, ShiftsAgainstABitByBitReference )
    {
        std::mt19937 generator( 5u );
        for( uint64_t byteCount : { 1u, 3u, 8u } )
        {
            // n runs two past the bit count, so shifts by the full width and beyond must clear
            // every bit.
            for( uint64_t n = 0u; n <= byteCount * 8u + 2u; ++n )
            {
                std::vector< uint8_t > bytes( byteCount );
                for( uint8_t& byte : bytes )
                {
                    byte = uint8_t( generator() );
                }
                const std::vector< bool > bits = toBits( bytes );
                const uint64_t bitCount = byteCount * 8u;
                std::vector< bool > right( bitCount, false ), left( bitCount, false );
                for( uint64_t i = 0u; i < bitCount; ++i )
                {
                    // shiftBitsRight moves bit i + n down to i, and shiftBitsLeft moves bit i - n
                    // up to i, filling with zeros. For example, a single byte 0000 0100 shifted
                    // right by 1 becomes 0000 0010.
                    right[ i ] = i + n < bitCount ? bits[ i + n ] : false;
                    left[ i ] = i >= n ? bits[ i - n ] : false;
                }
                std::vector< uint8_t > shifted = bytes;
                shiftBitsRight( shifted.data(), byteCount, n );
                EXPECT_EQ( right, toBits( shifted ) ) << byteCount << " " << n;
                shifted = bytes;
                shiftBitsLeft( shifted.data(), byteCount, n );
                EXPECT_EQ( left, toBits( shifted ) ) << byteCount << " " << n;
            }
        }
    }

    TEST( SignExtend, FillsTheBitsAboveASetBit )
    {
        // The second argument is the index of the sign bit. Bit 3 of 0x8 is set, so bits 3 to 31
        // become ones; 0x7 has bit 3 clear and stays as it is.
        EXPECT_EQ( 0xfffffff8u, signExtend( 0x8u, 3u ) );
        EXPECT_EQ( 0x7u, signExtend( 0x7u, 3u ) );
        EXPECT_EQ( 0xffffff80u, signExtend( 0x80u, 7u ) );
        EXPECT_EQ( 0x80000000u, signExtend( 0x80000000u, 31u ) );
        // Index 0 with bit 0 set fills the whole 32-bit word.
        EXPECT_EQ( 0xffffffffu, signExtend( 1u, 0u ) );
    }
}
