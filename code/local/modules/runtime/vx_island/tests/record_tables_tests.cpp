/*
 * Tests the fixed-record containers through a RecordingAllocator whose refuse flag makes
 * allocation fail. A ReservableArray keeps its first elements when resized and grows by doubling
 * on append. A three-slot Uint32Ring overwrites its oldest value. A KeyedPayloadTable keeps 16
 * entries and cuts payloads to 32 bytes.
 */
#include "vx_island/sources/global/record_tables.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    TEST( ReservableArray, ReserveMovesTheKeptElements )
    {
        test::RecordingAllocator allocator;
        ReservableArray array{ &allocator, "PatternArray", 16u, 4u, nullptr, 0u, 0u };
        // Capacity starts at 0, so asking for 0 already holds and succeeds.
        EXPECT_TRUE( array.reserve( 0u ) );  // already that capacity
        EXPECT_TRUE( array.reserve( 8u ) );
        uint32_t* pValues = static_cast< uint32_t* >( array.pData );
        for( uint32_t i = 0u; i < 8u; ++i )
        {
            pValues[ i ] = i * 3u;
        }
        array.count = 8u;
        // Asking for the current capacity keeps the same block, so pValues stays valid.
        EXPECT_TRUE( array.reserve( 8u ) );
        EXPECT_EQ( array.pData, pValues );
        // Shrinking to 5 cuts count to 5 and keeps the first five values: element 4 is 4 * 3 = 12.
        EXPECT_TRUE( array.reserve( 5u ) );
        EXPECT_EQ( array.count, 5u );
        EXPECT_EQ( static_cast< uint32_t* >( array.pData )[ 4 ], 12u );
        // With five elements held, reserving 0 is refused.
        EXPECT_FALSE( array.reserve( 0u ) );
        allocator.refuse = true;
        // A refused allocation leaves the old block and its capacity of 5 in place.
        EXPECT_FALSE( array.reserve( 64u ) );
        EXPECT_EQ( array.capacity, 5u );
        allocator.refuse = false;
        allocator.free( array.pData, 0u );
        EXPECT_EQ( allocator.allocations.back().name, "PatternArray" );
    }

    TEST( ReservableArray, AppendGrowsByDoubling )
    {
        test::RecordingAllocator allocator;
        ReservableArray array{ &allocator, "ByteArray", 16u, 1u, nullptr, 0u, 0u };
        for( uint32_t i = 0u; i < 20u; ++i )
        {
            const uint8_t value = uint8_t( i * 5u );
            EXPECT_TRUE( appendRecord( &array, &value ) );
        }
        EXPECT_EQ( array.count, 20u );
        // Twenty one-byte appends end at capacity 32, double 16; the last value is 19 * 5 = 95.
        EXPECT_EQ( array.capacity, 32u );
        EXPECT_EQ( static_cast< uint8_t* >( array.pData )[ 19 ], 95u );
        allocator.refuse = true;
        const uint8_t more[ 12 ] = {};
        // With allocation refused, these 12 appends fill slots 20 to 31 of the existing block; the
        // next one needs growth and fails, so count stays 32.
        for( const uint8_t& value : more )
        {
            appendRecord( &array, &value );
        }
        EXPECT_FALSE( appendRecord( &array, more ) );
        EXPECT_EQ( array.count, 32u );
        allocator.refuse = false;
        allocator.free( array.pData, 0u );
    }

    TEST( Uint32Ring, AFullRingOverwritesItsOldest )
    {
        uint32_t storage[ 3 ] = {};
        Uint32Ring ring{ storage, 3u, 0u, 0u };
        for( uint32_t value = 1u; value <= 5u; ++value )
        {
            ring.push( value );
        }
        // Pushing 1 to 5 into three slots drops 1 and 2: oldest holds 3, and the slot two after it
        // holds 5.
        EXPECT_EQ( ring.count, 3u );
        EXPECT_EQ( storage[ ring.oldest ], 3u );
        EXPECT_EQ( storage[ ( ring.oldest + 2u ) % 3u ], 5u );
        Uint32Ring none{ nullptr, 0u, 0u, 0u };
        EXPECT_EQ( none.takeSlot(), nullptr );
        none.push( 1u );
        EXPECT_EQ( none.count, 0u );
    }

    TEST( KeyedPayloadTable, IgnoresAdditionsWhenFullAndCutsLongPayloads )
    {
        KeyedPayloadTable table{};
        uint8_t payload[ 40 ];
        for( uint32_t i = 0u; i < 40u; ++i )
        {
            payload[ i ] = uint8_t( i + 1u );
        }
        for( uint32_t key = 0u; key < 20u; ++key )
        {
            // Key 0 carries 40 bytes and the others 4; keys 16 to 19 find the table full and are
            // dropped.
            table.append( key, &table, payload, key == 0u ? 40u : 4u );
        }
        EXPECT_EQ( table.count, 16u );
        EXPECT_EQ( table.entries[ 15 ].key, 15u );
        // The 40-byte payload is cut to 32 bytes, whose last byte is payload[31] = 31 + 1 = 32.
        EXPECT_EQ( table.entries[ 0 ].payloadSize, 32u );
        EXPECT_EQ( table.entries[ 0 ].payload[ 31 ], 32u );
        EXPECT_EQ( table.entries[ 1 ].payloadSize, 4u );
        EXPECT_EQ( table.entries[ 1 ].payload[ 4 ], 0u );
    }
}  // namespace quor
