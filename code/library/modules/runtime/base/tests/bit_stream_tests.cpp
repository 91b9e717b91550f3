/*
 * Tests BitStream, a bit reader and writer over bytes that fills each byte from its top bit but
 * takes a value's least significant bit first. Single-byte cases pin that order. A table of fields
 * from an included data file checks writes, reads and copyBits against bytes packed independently.
 * Further cases cover readers copied from or laid over other streams, byte operations that first
 * move to a 32-bit boundary, and streams that overrun their memory. Writers are closed before
 * their memory is checked.
 */
#include "base/sources/global/bit_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quor
{
    namespace
    {
        // One entry of the included case table: a value and its width in bits.
        struct BitField
        {
            uint64_t value;
            uint32_t count;
        };

#include "data/bit_stream_cases.inc"
    }

    TEST( BitStream, SmallWritesAndReads )
    {
        struct Case
        {
            uint8_t initial;
            uint64_t start;
            uint64_t value;
            uint32_t count;
            uint8_t expected;
        };
        // 0x6 is 110 in binary, yet it lands as 0, 1, 1, giving 0x60. The value's lowest bit is
        // written first, into the byte's highest free bit, and start positions also count from
        // that top bit.
        const Case cases[] = {
            { 0x00u, 0u, 0x5u, 3u, 0xa0u },  // bits 1, 0, 1
            { 0x00u, 0u, 0x6u, 3u, 0x60u },  // bits 0, 1, 1
            { 0xffu, 3u, 0x0u, 1u, 0xefu },  // the bits around the one written keep their values
            { 0x00u, 7u, 0x1u, 1u, 0x01u },
            { 0xffu, 0u, 0x0u, 8u, 0x00u },
            { 0x0fu, 2u, 0x3u, 2u, 0x3fu },
        };
        for( const Case& c : cases )
        {
            uint8_t byte = c.initial;
            BitStream writer;
            writer.openWriter( &byte, 8u, c.start );
            writer.writeBits( c.value, c.count );
            // The byte is compared only after close.
            writer.close();
            EXPECT_EQ( c.expected, byte ) << c.value << " at " << c.start;

            BitStream reader;
            reader.openReader( &byte, 8u, c.start );
            // Reading from the same start gives the value back and ends at start + count.
            EXPECT_EQ( c.value, reader.readBits( c.count ) );
            EXPECT_EQ( c.start + c.count, reader.getPosition() );
            EXPECT_FALSE( reader.hasOverrun() );
        }
        uint8_t byte = 0x60u;
        BitStream reader;
        reader.openReader( &byte, 8u, 0u );
        EXPECT_EQ( 0u, reader.readBits( 0u ) );
        // Reading 0x60 one bit at a time from the top gives 0, 1, 1.
        EXPECT_EQ( 0u, reader.readBit() );
        EXPECT_EQ( 1u, reader.readBit() );
        EXPECT_EQ( 1u, reader.readBit() );
    }

    TEST( BitStream, FieldsMatchAnIndependentPacker )
    {
        uint8_t memory[ sizeof( BitStreamCaseBytes ) ];
        // After close, the whole memory, filler bytes included, must equal the table bytes.
        memset( memory, 0xa5, sizeof( memory ) );
        BitStream writer;
        writer.openWriter( memory, 8u * sizeof( memory ), BitStreamCaseStart );
        for( const BitField& field : BitStreamCaseFields )
        {
            writer.writeBits( field.value, field.count );
        }
        EXPECT_EQ( BitStreamCaseEnd, writer.getPosition() );
        writer.close();
        EXPECT_EQ( 0, memcmp( BitStreamCaseBytes, memory, sizeof( memory ) ) );

        BitStream reader;
        reader.openReader( BitStreamCaseBytes, 8u * sizeof( BitStreamCaseBytes ), BitStreamCaseStart );
        for( const BitField& field : BitStreamCaseFields )
        {
            ASSERT_EQ( field.value, reader.readBits( field.count ) ) << field.count;
        }
        EXPECT_FALSE( reader.hasOverrun() );

        // A copy of the whole field run through copyBits lands on the same bytes.
        uint8_t copy[ sizeof( BitStreamCaseBytes ) ];
        memset( copy, 0xa5, sizeof( copy ) );
        BitStream source;
        source.openReader( BitStreamCaseBytes, 8u * sizeof( BitStreamCaseBytes ), BitStreamCaseStart );
        BitStream target;
        target.openWriter( copy, 8u * sizeof( copy ), BitStreamCaseStart );
        // copyBits moves the field bits from the source reader to the target writer, which start
        // at the same bit offset.
        copyBits( &target, &source, BitStreamCaseEnd - BitStreamCaseStart );
        target.close();
        EXPECT_EQ( 0, memcmp( BitStreamCaseBytes, copy, sizeof( copy ) ) );
    }

    TEST( BitStream, ReadersOverOtherStreams )
    {
        const uint8_t bytes[ 2 ] = { 0x12u, 0x34u };
        BitStream first;
        first.openReader( bytes, 16u, 0u );
        first.readBits( 4u );
        BitStream copy;
        // copyReader takes first's memory and position, bit 4 here, so both streams then read the
        // same 12 bits.
        copy.copyReader( first );
        EXPECT_EQ( first.readBits( 12u ), copy.readBits( 12u ) );

        const uint8_t other[ 2 ] = { 0xabu, 0xcdu };
        BitStream over;
        first.openReader( bytes, 16u, 8u );
        // openReaderOver starts reading other at first's position, 8, so the next read covers
        // 0xcd.
        over.openReaderOver( other, first );
        EXPECT_EQ( 8u, over.getPosition() );
        EXPECT_EQ( 0xb3u, over.readBits( 8u ) );  // 0xcd read most significant bit first, bits reversed
    }

    TEST( BitStream, ByteOperationsStartOnWholeWords )
    {
        uint8_t memory[ 16 ] = {};
        BitStream writer;
        writer.openWriter( memory, 128u, 0u );
        // One bit at position 0 gives 0x80 in byte 0.
        writer.writeBits( 0x1u, 1u );
        const uint8_t payload[ 3 ] = { 0xdeu, 0xadu, 0xbeu };
        // writeBytes first moves from bit 1 to the next 32-bit boundary, bit 32. The payload then
        // fills bytes 4 to 6, and the position ends at 32 + 24 = 56.
        writer.writeBytes( payload, 3u );
        EXPECT_EQ( 56u, writer.getPosition() );
        writer.writeBits( 0x1u, 1u );
        // After the bit at 56, reserveBytes moves to bit 64, hands back byte 8 for the caller to
        // fill and advances to 96.
        uint8_t* pReserved = writer.reserveBytes( 4u );
        ASSERT_EQ( memory + 8, pReserved );
        EXPECT_EQ( 96u, writer.getPosition() );
        memcpy( pReserved, "wxyz", 4u );
        writer.close();
        const uint8_t expected[ 16 ] = { 0x80u, 0, 0, 0, 0xdeu, 0xadu, 0xbeu, 0x80u, 'w', 'x', 'y', 'z', 0, 0, 0, 0 };
        EXPECT_EQ( 0, memcmp( expected, memory, sizeof( memory ) ) );

        BitStream reader;
        reader.openReader( memory, 128u, 33u );
        uint8_t read[ 3 ] = {};
        reader.readBytes( read, 3u );  // from 33 it first moves to 64
        EXPECT_EQ( 0, memcmp( "wxy", read, 3u ) );
        EXPECT_EQ( 88u, reader.getPosition() );
    }

    TEST( BitStream, NothingPastTheEndIsTouched )
    {
        // The stream's memory is the middle of a larger buffer; the guard bytes around it must stay as they are.
        std::vector< uint8_t > buffer( 12u, 0xeeu );
        uint8_t* pMemory = buffer.data() + 4;
        memset( pMemory, 0u, 4u );

        BitStream writer;
        writer.openWriter( pMemory, 32u, 0u );
        // Writing 64 bits into 32 overruns, yet the 32 bits that fit are written, so bytes 4 to 7
        // end up 0xff.
        writer.writeBits( ~uint64_t( 0u ), 64u );
        EXPECT_TRUE( writer.hasOverrun() );
        // After the overrun, writeBytes, reserveBytes and skipBits must leave the guard bytes
        // alone, and reserveBytes returns null.
        writer.writeBytes( "abcdefgh", 8u );
        EXPECT_EQ( nullptr, writer.reserveBytes( 4u ) );
        writer.skipBits( 5u );
        writer.close();
        for( size_t i : { 0u, 1u, 2u, 3u, 8u, 9u, 10u, 11u } )
        {
            EXPECT_EQ( 0xeeu, buffer[ i ] ) << i;
        }
        for( size_t i = 4u; i < 8u; ++i )
        {
            EXPECT_EQ( 0xffu, buffer[ i ] ) << i;
        }

        BitStream reader;
        reader.openReader( pMemory, 32u, 24u );
        // Bits 24 to 31 still fit, so there is no overrun yet.
        EXPECT_EQ( 0xffu, reader.readBits( 8u ) );
        EXPECT_FALSE( reader.hasOverrun() );
        EXPECT_EQ( 0u, reader.readBits( 64u ) );  // zero bits, not the guard bytes
        EXPECT_TRUE( reader.hasOverrun() );
        uint8_t read[ 6 ];
        memset( read, 0x77, sizeof( read ) );
        BitStream partial;
        partial.openReader( pMemory, 48u, 0u );  // claims six bytes: only the six are ever read
        // The first read takes all six claimed bytes, four of 0xff and two guard bytes, without
        // overrun.
        partial.readBytes( read, 6u );
        EXPECT_FALSE( partial.hasOverrun() );
        // Nothing is left for the second read, so it sets overrun. The check below expects read to
        // hold only zeros, so a failed readBytes must fill its destination with zeros.
        partial.readBytes( read, 6u );
        EXPECT_TRUE( partial.hasOverrun() );
        for( uint8_t byte : read )
        {
            EXPECT_EQ( 0u, byte );
        }
    }
}
