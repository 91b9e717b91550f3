/*
 * Tests a pair of bit streams that pack values most significant bit first into bytes:
 * BitWriteStream writes fields of 0 to 64 bits into a caller's buffer, and BitReadStream reads
 * them back. Fixed cases pin exact byte layouts and the untouched bits around a write. They also
 * pin the overflow rule: a field that does not fit is neither written nor read, the position jumps
 * to the end of the capacity, and a read yields zero. Seeded random runs then compare both streams
 * with one-bit-at-a-time references built on setBitOneByOne, including callers that set
 * bitPosition by hand and copy bytes in between writes.
 */
#include "base/sources/global/bit_read_write_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace quor
{
    namespace
    {
        // One bit at a time, straight from the layout rule, as a reference for the byte-wise stream.
        void setBitOneByOne( std::vector< uint8_t >* pBytes, uint64_t position, bool bit )
        {
            // Bit 0 of each byte is its most significant bit, so position 10 lands in byte 1 under
            // mask 0x80 >> 2 = 0x20.
            const uint8_t mask = uint8_t( 0x80u >> ( position % 8u ) );
            uint8_t& byte = ( *pBytes )[ position / 8u ];
            // Only the masked bit changes, so filler bits next to a written field keep their
            // values, as the stream must leave them.
            byte = bit ? uint8_t( byte | mask ) : uint8_t( byte & ~mask );
        }
    }  // namespace

    TEST( BitWriteStream, MostSignificantBitFirst )
    {
        uint8_t buffer[ 4 ] = {};
        BitWriteStream stream;
        stream.open( buffer, sizeof( buffer ) );
        stream.writeBits( 0x5u, 3u );      // 101
        stream.writeBits( 0x1234u, 16u );  // straddles three bytes
        stream.writeBool( true );
        // The three writes take 3 + 16 + 1 = 20 bits. getByteCount rounds up to the 3 bytes those
        // bits touch, and buffer[3] is never reached.
        EXPECT_EQ( 20u, stream.getBitPosition() );
        EXPECT_EQ( 3u, stream.getByteCount() );
        EXPECT_FALSE( stream.hasOverflow() );
        // 101 0001 0010 0011 0100 1 -> 1010 0010 | 0100 0110 | 1001 0000
        EXPECT_EQ( 0xA2u, buffer[ 0 ] );
        EXPECT_EQ( 0x46u, buffer[ 1 ] );
        EXPECT_EQ( 0x90u, buffer[ 2 ] );
        EXPECT_EQ( 0x00u, buffer[ 3 ] );
    }

    TEST( BitWriteStream, OnlyCoveredBitsChange )
    {
        uint8_t buffer[ 3 ] = { 0xFFu, 0xFFu, 0xFFu };
        BitWriteStream stream;
        stream.open( buffer, sizeof( buffer ) );
        // Two ones followed by ten zeros cover bits 0 to 11. Byte 0 becomes 1100 0000, byte 1
        // keeps its low four bits and reads 0x0F, and byte 2 lies outside the write.
        stream.writeBits( 0x3u, 2u );
        stream.writeBits( 0u, 10u );
        EXPECT_EQ( 0xC0u, buffer[ 0 ] );
        EXPECT_EQ( 0x0Fu, buffer[ 1 ] );
        EXPECT_EQ( 0xFFu, buffer[ 2 ] );
    }

    TEST( BitWriteStream, SixtyFourBitValues )
    {
        uint8_t buffer[ 9 ] = {};
        BitWriteStream stream;
        stream.open( buffer, sizeof( buffer ) );
        // A full 64-bit value comes out as its eight bytes in big-endian order, and the ninth byte
        // stays zero.
        stream.writeBits( 0x0102030405060708ull, 64u );
        const uint8_t expected[ 9 ] = { 1, 2, 3, 4, 5, 6, 7, 8, 0 };
        EXPECT_EQ( 0, memcmp( expected, buffer, sizeof( buffer ) ) );

        BitReadStream reader;
        reader.open( buffer, sizeof( buffer ) );
        EXPECT_EQ( 0x0102030405060708ull, reader.readBits( 64u ) );
        // The ninth byte still lies inside the 72 bits of capacity, so this read succeeds without
        // overflow.
        EXPECT_EQ( 0u, reader.readBits( 8u ) );
        EXPECT_FALSE( reader.hasOverflow() );
    }

    TEST( BitWriteStream, WriteThatDoesNotFitWritesNothingAndSticks )
    {
        uint8_t buffer[ 2 ] = { 0x00u, 0xAAu };
        BitWriteStream stream;
        // openBits limits the capacity to 12 bits, which ends halfway through the second byte.
        stream.openBits( buffer, 12u );
        stream.writeBits( 0xFFu, 8u );
        // The 5-bit write fails as a whole. The 4 bits that would fit stay unwritten, and the
        // position is set to the capacity, 12.
        stream.writeBits( 0x1Fu, 5u );  // 4 bits left
        EXPECT_TRUE( stream.hasOverflow() );
        EXPECT_EQ( 12u, stream.getBitPosition() );
        EXPECT_EQ( 0xFFu, buffer[ 0 ] );
        EXPECT_EQ( 0xAAu, buffer[ 1 ] );  // untouched: the failed write wrote nothing
        // The flag stays set, and with the position already at the capacity even a 1-bit write
        // finds no room.
        stream.writeBits( 0x1u, 1u );
        EXPECT_TRUE( stream.hasOverflow() );
        EXPECT_EQ( 0xAAu, buffer[ 1 ] );
        EXPECT_EQ( 0u, stream.getRemainingBits() );
    }

    TEST( BitWriteStream, ExactFitAndEmptyWrites )
    {
        uint8_t buffer[ 1 ] = {};
        BitWriteStream stream;
        stream.openBits( buffer, 7u );
        // Seven ones fill bits 0 to 6 exactly, giving 1111 1110. The zero-width write that follows
        // still fits.
        stream.writeBits( 0x7Fu, 7u );
        stream.writeBits( 0u, 0u );
        EXPECT_FALSE( stream.hasOverflow() );
        EXPECT_EQ( 0xFEu, buffer[ 0 ] );
        // A width above 64 fails no matter how much room is left.
        stream.writeBits( 0u, 65u );
        EXPECT_TRUE( stream.hasOverflow() );
    }

    TEST( BitWriteStream, EmptyBufferOverflowsAtOnce )
    {
        BitWriteStream stream;
        // With no buffer and zero capacity, only zero-width writes succeed. The failing one-bit
        // write leaves the position at 0, which is also the end.
        stream.open( nullptr, 0u );
        stream.writeBits( 0u, 0u );
        EXPECT_FALSE( stream.hasOverflow() );
        stream.writeBool( false );
        EXPECT_TRUE( stream.hasOverflow() );
        EXPECT_EQ( 0u, stream.getBitPosition() );
    }

    TEST( BitReadStream, ShortageYieldsZeroAndMovesToEnd )
    {
        // Heap memory of the exact size, so that a read past the buffer is caught.
        std::unique_ptr< uint8_t[] > pBytes( new uint8_t[ 2 ]{ 0xABu, 0xCDu } );
        BitReadStream stream;
        stream.open( pBytes.get(), 2u );
        // 0xAB 0xCD reads as A, then BC across the byte boundary.
        EXPECT_EQ( 0xAu, stream.readBits( 4u ) );
        EXPECT_EQ( 0xBCu, stream.readBits( 8u ) );
        // A read that does not fit returns 0 rather than the 4 bits that are available, and it
        // moves the position to the end, 16.
        EXPECT_EQ( 0u, stream.readBits( 5u ) );  // 4 bits left
        EXPECT_TRUE( stream.hasOverflow() );
        EXPECT_EQ( 16u, stream.getBitPosition() );
        // Later reads, even of zero width, return 0, and the overflow flag stays set.
        EXPECT_EQ( 0u, stream.readBits( 1u ) );
        EXPECT_EQ( 0u, stream.readBits( 0u ) );
        EXPECT_TRUE( stream.hasOverflow() );
    }

    TEST( BitReadStream, SizeInBitsLimitsInsideTheLastByte )
    {
        const uint8_t bytes[ 1 ] = { 0xFFu };
        BitReadStream stream;
        // Only 3 of the byte's 8 set bits are readable. After 2 bits, a 2-bit read finds 1 bit
        // left, fails with 0 and stops at position 3.
        stream.openBits( bytes, 3u );
        EXPECT_EQ( 0x3u, stream.readBits( 2u ) );
        EXPECT_EQ( 0u, stream.readBits( 2u ) );
        EXPECT_TRUE( stream.hasOverflow() );
        EXPECT_EQ( 3u, stream.getBitPosition() );
    }

    TEST( BitReadStream, EmptyStream )
    {
        BitReadStream stream;
        stream.open( nullptr, 0u );
        // A zero-width read of an empty stream succeeds. readBool needs one bit, so it returns
        // false and sets overflow.
        EXPECT_EQ( 0u, stream.readBits( 0u ) );
        EXPECT_FALSE( stream.hasOverflow() );
        EXPECT_FALSE( stream.readBool() );
        EXPECT_TRUE( stream.hasOverflow() );
    }

    TEST( BitStreams, RandomWidthsMatchBitByBitReference )
    {
        // Each of the 50 rounds draws 40 fields of width 0 to 64 from a fixed seed, so any failure
        // repeats.
        std::mt19937_64 random( 20240613u );
        for( int round = 0; round < 50; ++round )
        {
            std::vector< std::pair< uint64_t, uint32_t > > values;
            uint64_t totalBits = 0u;
            for( int i = 0; i < 40; ++i )
            {
                const uint32_t width = uint32_t( random() % 65u );
                // Shifting the draw right keeps its top width bits, so the value fits its width.
                // Width 0 is handled apart because shifting a 64-bit value by 64 is undefined in
                // C++.
                const uint64_t value = width == 0u ? 0u : random() >> ( 64u - width );
                values.emplace_back( value, width );
                totalBits += width;
            }
            // A lead-in of 0 to 7 bits moves the fields off byte boundaries. bytes is rounded up,
            // so a lead-in of 5 plus 70 field bits gives (75 + 7) / 8 = 10 bytes.
            const uint32_t startBits = uint32_t( random() % 8u );
            const uint64_t bytes = ( startBits + totalBits + 7u ) / 8u;

            // Both buffers start with the same 0x5A filler, so any bit the writer touches outside
            // its fields shows up as a difference, including in the tail after the last field.
            std::vector< uint8_t > expected( bytes, 0x5Au );
            std::vector< uint8_t > written( bytes, 0x5Au );
            uint64_t position = startBits;
            for( const auto& [ value, width ] : values )
            {
                // The loop counts bit down from width - 1 to 0, so the value's most significant
                // bit is laid down first.
                for( uint32_t bit = width; bit-- > 0u; )
                {
                    setBitOneByOne( &expected, position++, ( ( value >> bit ) & 1u ) != 0u );
                }
            }

            BitWriteStream writer;
            writer.open( written.data(), bytes );
            // 0x5A >> (8 - startBits) gives the filler's top startBits bits; for 3 that is 010,
            // the first three bits of 0101 1010.
            writer.writeBits( 0x5Au >> ( 8u - startBits ), startBits );  // keeps the filler pattern in front
            for( const auto& [ value, width ] : values )
            {
                writer.writeBits( value, width );
            }
            ASSERT_FALSE( writer.hasOverflow() );
            ASSERT_EQ( expected, written );

            BitReadStream reader;
            reader.open( written.data(), bytes );
            reader.readBits( startBits );
            for( const auto& [ value, width ] : values )
            {
                ASSERT_EQ( value, reader.readBits( width ) );
            }
            EXPECT_FALSE( reader.hasOverflow() );
        }
    }
}  // namespace quor

namespace quor
{
    // Bits of the value above the width are not written, on the word path as on the byte path near the end.
    TEST( BitWriteStream, BitsAboveTheWidthAreIgnoredEverywhere )
    {
        // Starts 0 to 19 with widths 1, 8, 15 and so on up to 64 end at bit 83 at most, inside the
        // 96 bits of the 12-byte buffers.
        for( uint64_t start = 0u; start < 20u; ++start )
        {
            for( uint32_t width = 1u; width <= 64u; width += 7u )
            {
                std::vector< uint8_t > clean( 12u, 0xC3u );
                std::vector< uint8_t > noisy( 12u, 0xC3u );
                const uint64_t value = 0x0123456789ABCDEFull;
                // Width 64 takes the value as it is, because shifting 1 by 64 is undefined.
                const uint64_t masked = width == 64u ? value : value & ( ( uint64_t( 1u ) << width ) - 1u );
                BitWriteStream first;
                first.open( clean.data(), clean.size() );
                BitWriteStream second;
                second.open( noisy.data(), noisy.size() );
                first.writeBits( 0u, uint32_t( start ) );
                second.writeBits( 0u, uint32_t( start ) );
                first.writeBits( masked, width );
                // The noisy value has every bit above the width set. For width 64 the mask ~(~0)
                // is zero, so both writes get the same value.
                second.writeBits( value | ~( width == 64u ? ~uint64_t( 0u ) : ( uint64_t( 1u ) << width ) - 1u ),
                                  width );
                ASSERT_EQ( first.hasOverflow(), second.hasOverflow() ) << start << " " << width;
                ASSERT_EQ( clean, noisy ) << start << " " << width;
            }
        }
    }

    // Bytes are written as eight bits each, copied in one piece on a byte boundary.
    TEST( BitWriteStream, WriteBytesEqualsEightBitWrites )
    {
        // The bytes include 0xFF, 0x00, 0x80 and 0x7F, so values with the top or bottom bit set
        // are written at every offset.
        const uint8_t text[ 11 ] = { 'h', 'e', 'l', 'l', 'o', 0xFFu, 0x00u, 0x80u, 0x7Fu, 'x', 'y' };
        for( uint32_t start = 0u; start < 16u; ++start )
        {
            // Capacities are given in bytes. 16 bytes hold all 88 bits from any start, 12 bytes
            // run out for starts above 8, and 8 bytes always run out.
            for( const uint64_t capacity : { uint64_t( 16u ), uint64_t( 12u ), uint64_t( 8u ) } )
            {
                std::vector< uint8_t > expected( 16u, 0x5Au );
                std::vector< uint8_t > written( 16u, 0x5Au );
                BitWriteStream reference;
                reference.open( expected.data(), capacity );
                BitWriteStream stream;
                stream.open( written.data(), capacity );
                reference.writeBits( 0u, start );
                stream.writeBits( 0u, start );
                for( const uint8_t byte : text )
                {
                    reference.writeBits( byte, 8u );
                }
                // The reference writes bytes until one no longer fits. With 12 bytes and start 15,
                // ten bytes end at bit 95, and the eleventh would end at 103, so it fails and the
                // position becomes 96. writeBytes must leave the same buffer and position.
                stream.writeBytes( text, sizeof( text ) );
                ASSERT_EQ( expected, written ) << start << " " << capacity;
                ASSERT_EQ( reference.hasOverflow(), stream.hasOverflow() ) << start << " " << capacity;
                ASSERT_EQ( reference.getBitPosition(), stream.getBitPosition() ) << start << " " << capacity;
            }
        }
    }
}  // namespace quor

namespace quor
{
    namespace
    {
        // The stream as its contract reads, one bit at a time: what the buffer and the position must be after
        // every call.
        struct ReferenceWriter
        {
            // Points at the expected buffer, which is the only memory the reference writes.
            std::vector< uint8_t >* pBytes;
            // The capacity in bits, not bytes.
            uint64_t capacity;
            uint64_t position = 0u;
            // Set by the first failed write and never cleared, so the stream's flag must stay set
            // too, even after the test moves the position back.
            bool overflow = false;

            void writeBits( uint64_t value, uint32_t width )
            {
                // A write fails whole when its width exceeds 64 or it would pass the capacity. The
                // position is checked first, so the subtraction cannot wrap.
                if( width > 64u || position > capacity || capacity - position < width )
                {
                    position = capacity;
                    overflow = true;
                    return;
                }
                // The loop does not look at the overflow flag, so after a failure a write succeeds
                // again once the position is moved back and there is room.
                for( uint32_t bit = width; bit-- > 0u; )
                {
                    setBitOneByOne( pBytes, position++, ( ( value >> bit ) & 1u ) != 0u );
                }
            }
        };
    }  // namespace

    // Callers look at the buffer between writes, move the position themselves (to skip a field and fill it in
    // later, or to write after bytes they copied in), and keep writing after a failed write once they have moved
    // the position back: after every call the buffer holds exactly the bits written so far, with nothing touched
    // outside the capacity. Buffers are exactly as large as their capacity needs, so the address checker sees any
    // access past them.
    TEST( BitWriteStream, EveryWriteShowsAtOnceWhereverThePositionIsMoved )
    {
        std::mt19937_64 random( 7177u );
        // The capacities sit on and next to byte and 64-bit word boundaries, and 0 gives the empty
        // case.
        for( const uint64_t capacity : { 0u, 5u, 8u, 13u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 200u, 513u, 1024u } )
        {
            for( int round = 0; round < 20; ++round )
            {
                // Buffers get exactly the bytes the capacity needs; for example, 13 bits take 2
                // bytes.
                const size_t byteCount = size_t( ( capacity + 7u ) / 8u );
                std::vector< uint8_t > expected( byteCount );
                for( uint8_t& byte : expected )
                {
                    // The buffers start with random contents instead of zeros, so a bit that gets
                    // written by mistake can show up.
                    byte = uint8_t( random() );
                }
                std::vector< uint8_t > written = expected;
                ReferenceWriter reference = { &expected, capacity };
                BitWriteStream stream;
                stream.openBits( written.data(), capacity );
                for( int step = 0; step < 120; ++step )
                {
                    const uint64_t choice = random() % 16u;
                    if( choice == 0u )
                    {
                        // Skip ahead or go back, as a caller that fills in a length later does.
                        const uint64_t target = capacity == 0u ? 0u : random() % ( capacity + 1u );
                        reference.position = target;
                        stream.bitPosition = target;
                    }
                    else if( choice == 1u )
                    {
                        // Bytes the caller copies in by hand, then the position moved past them.
                        const uint64_t start = ( reference.position + 7u ) / 8u;
                        const uint64_t room = start < byteCount ? byteCount - start : 0u;
                        const uint64_t count = room == 0u ? 0u : random() % ( room < 5u ? room + 1u : 5u );
                        // The bytes must lie wholly within the capacity. With capacity 13, a draw
                        // of two bytes from byte 0 would end at bit 16 and is skipped, while a
                        // draw of one byte moves the position to 8.
                        if( reference.position <= capacity && ( start + count ) * 8u <= capacity )
                        {
                            for( uint64_t index = 0u; index < count; ++index )
                            {
                                const uint8_t byte = uint8_t( random() );
                                expected[ start + index ] = byte;
                                written[ start + index ] = byte;
                            }
                            reference.position = ( start + count ) * 8u;
                            stream.bitPosition = reference.position;
                        }
                    }
                    else if( choice == 2u )
                    {
                        // Up to two words and a rest: off a byte boundary the stream writes them eight at a time.
                        uint8_t bytes[ 20 ];
                        // Draws 0 to 20 bytes, up to 160 bits. The reference receives the same
                        // bytes as 8-bit writes.
                        const uint32_t count = uint32_t( random() % 21u );
                        for( uint32_t index = 0u; index < count; ++index )
                        {
                            bytes[ index ] = uint8_t( random() );
                            reference.writeBits( bytes[ index ], 8u );
                        }
                        stream.writeBytes( bytes, count );
                    }
                    else
                    {
                        // Mostly fitting widths, now and then more than is left; bits above the width are noise.
                        const uint32_t width = choice == 3u ? uint32_t( random() % 80u ) : uint32_t( random() % 65u );
                        const uint64_t value = random();
                        // The reference gets the value masked to its width, while the stream gets
                        // the raw draw, so the stream must drop the bits above the width. Widths
                        // of 64 and more skip the mask, since shifting by 64 is undefined.
                        reference.writeBits( width >= 64u ? value : value & ( ( uint64_t( 1u ) << width ) - 1u ),
                                             width );
                        stream.writeBits( value, width );
                    }
                    // After every step, the buffer, the position and the overflow flag must all
                    // match the reference.
                    ASSERT_EQ( expected, written ) << "capacity " << capacity << " step " << step;
                    ASSERT_EQ( reference.position, stream.getBitPosition() ) << "capacity " << capacity;
                    ASSERT_EQ( reference.overflow, stream.hasOverflow() ) << "capacity " << capacity;
                }
            }
        }
    }

    // Every width from every position near the end of the data, as bits one by one would give them; the data is
    // exactly as large as its size needs, so the address checker sees any read past it.
    TEST( BitReadStream, EveryWidthFromEveryPositionNearTheEnd )
    {
        std::mt19937_64 random( 2718u );
        for( const uint64_t size : { 1u, 7u, 8u, 63u, 64u, 65u, 71u, 72u, 73u, 130u, 200u } )
        {
            // size is in bits and the byte count is rounded up, so 71 bits use 9 bytes and leave
            // the last bit unused.
            std::vector< uint8_t > bytes( size_t( ( size + 7u ) / 8u ) );
            for( uint8_t& byte : bytes )
            {
                byte = uint8_t( random() );
            }
            // For 200 bits, only the last 140 start positions are tried, from 60 on. Smaller sizes
            // try every start.
            const uint64_t first = size > 140u ? size - 140u : 0u;
            for( uint64_t start = first; start <= size; ++start )
            {
                for( uint32_t width = 0u; width <= 65u; ++width )
                {
                    BitReadStream stream;
                    stream.openBits( bytes.data(), size );
                    stream.bitPosition = start;
                    const uint64_t value = stream.readBits( width );
                    // A read fails when the width is over 64 or larger than the bits left. For
                    // example, size 7, start 5 and width 3 leave 2 bits, so the read yields 0 and
                    // moves the position to 7.
                    if( width > 64u || size - start < width )
                    {
                        ASSERT_EQ( 0u, value );
                        ASSERT_TRUE( stream.hasOverflow() );
                        ASSERT_EQ( size, stream.getBitPosition() );
                        continue;
                    }
                    uint64_t expected = 0u;
                    for( uint64_t bit = start; bit < start + width; ++bit )
                    {
                        // Bit b sits in byte b / 8 at shift 7 - b % 8, so the expected value is
                        // built most significant bit first.
                        expected = ( expected << 1u ) | ( ( bytes[ bit / 8u ] >> ( 7u - bit % 8u ) ) & 1u );
                    }
                    ASSERT_EQ( expected, value ) << size << " " << start << " " << width;
                    ASSERT_FALSE( stream.hasOverflow() );
                    ASSERT_EQ( start + width, stream.getBitPosition() );
                }
            }
        }
    }
}  // namespace quor
