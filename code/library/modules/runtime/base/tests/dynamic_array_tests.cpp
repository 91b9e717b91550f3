/*
 * Tests the dynamic array helpers. setCapacity goes through the array's allocator, which a
 * recording allocator inspects, while pushBack only fills the capacity already there. Further
 * tests cover the destroy functions for arrays that carry their allocator and for arrays that are
 * given one, appending bytes through a grow callback or into a fixed view, unchecked uint32
 * appends, and the remaining size of a range cursor. s_growStorage is the shared storage that the
 * test grow function moves bytes into.
 */
#include "base/sources/global/dynamic_array.h"

#include "base/sources/global/memory_allocator.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    using test::RecordingAllocator;

    // A capacity of 5 for Vector3Array requests 60 bytes, so 12 bytes per element aligned to 4;
    // U32Pair asks for 24 bytes for 3 elements aligned to 8. Requests carry the flag that
    // suppresses out-of-memory reports, and an empty name.
    TEST( DynamicArray, SetCapacityAllocatesSilentlyWithTheElementAlignment )
    {
        RecordingAllocator allocator;
        Vector3Array positions;
        positions.pAllocator = &allocator;
        ASSERT_TRUE( positions.setCapacity( 5u ) );
        ASSERT_EQ( 1u, allocator.allocations.size() );
        EXPECT_EQ( 60u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 4u, allocator.allocations[ 0 ].alignment );
        EXPECT_EQ( uint32_t( AllocationFlag_NoOutOfMemoryReport ), allocator.allocations[ 0 ].flags );
        EXPECT_EQ( "", allocator.allocations[ 0 ].name );
        EXPECT_EQ( 5u, positions.capacity );
        EXPECT_EQ( 0u, positions.count );

        U32PairArray pairs;
        pairs.pAllocator = &allocator;
        ASSERT_TRUE( pairs.setCapacity( 3u ) );
        EXPECT_EQ( 24u, allocator.allocations[ 1 ].size );
        EXPECT_EQ( 8u, allocator.allocations[ 1 ].alignment );
        positions.release();
        pairs.release();
    }

    TEST( DynamicArray, SameCapacityDoesNothing )
    {
        RecordingAllocator allocator;
        PointerArray array;
        array.pAllocator = &allocator;
        ASSERT_TRUE( array.setCapacity( 4u ) );
        void* pData = array.pData;
        // Asking for the capacity already held makes no new allocation and keeps the pointer.
        EXPECT_TRUE( array.setCapacity( 4u ) );
        EXPECT_EQ( pData, array.pData );
        EXPECT_EQ( 1u, allocator.allocations.size() );
        array.release();
    }

    TEST( DynamicArray, GrowingKeepsAndShrinkingCutsTheElements )
    {
        RecordingAllocator allocator;
        PointerArray array;
        array.pAllocator = &allocator;
        ASSERT_TRUE( array.setCapacity( 2u ) );
        int a = 0, b = 0, c = 0;
        EXPECT_TRUE( array.pushBack( &a ) );
        EXPECT_TRUE( array.pushBack( &b ) );
        EXPECT_FALSE( array.pushBack( &c ) );  // never grows by itself

        // Growing copies both elements into the new storage.
        ASSERT_TRUE( array.setCapacity( 8u ) );
        EXPECT_EQ( 2u, array.count );
        EXPECT_EQ( &a, array.pData[ 0 ] );
        EXPECT_EQ( &b, array.pData[ 1 ] );
        EXPECT_EQ( 1u, allocator.freed.size() );  // the old storage went back

        // Shrinking below the count cuts the count, here keeping only &a.
        ASSERT_TRUE( array.setCapacity( 1u ) );
        EXPECT_EQ( 1u, array.count );
        EXPECT_EQ( &a, array.pData[ 0 ] );

        // Zero frees the storage and clears every field; a live count of zero means each
        // allocation was freed.
        ASSERT_TRUE( array.setCapacity( 0u ) );
        EXPECT_EQ( nullptr, array.pData );
        EXPECT_EQ( 0u, array.count );
        EXPECT_EQ( 0u, array.capacity );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( DynamicArray, FailedAllocationLeavesTheArrayUnchanged )
    {
        RecordingAllocator allocator;
        U32PairArray array;
        array.pAllocator = &allocator;
        ASSERT_TRUE( array.setCapacity( 2u ) );
        array.pushBack( U32Pair{ 1u, 2u } );
        U32Pair* pData = array.pData;
        // With the allocator set to refuse the growth, setCapacity answers false, and pointer,
        // count and capacity all stay as they were.
        allocator.failAfter = 1;
        EXPECT_FALSE( array.setCapacity( 10u ) );
        EXPECT_EQ( pData, array.pData );
        EXPECT_EQ( 1u, array.count );
        EXPECT_EQ( 2u, array.capacity );
        array.release();
        // release also clears the allocator pointer.
        EXPECT_EQ( nullptr, array.pAllocator );
    }

    TEST( DynamicArray, WithoutAllocatorNothingCanBeAllocated )
    {
        PointerArray array;
        // With no allocator, any nonzero capacity fails, while zero needs nothing and succeeds.
        EXPECT_FALSE( array.setCapacity( 1u ) );
        EXPECT_TRUE( array.setCapacity( 0u ) );
    }

    TEST( DynamicArray, DestroyingArraysOfOtherShapesFreesAndClears )
    {
        RecordingAllocator allocator;
        // This shape carries its own allocator; the two shapes below are given one as an argument.
        AllocatorOwnedArray owned = { &allocator, allocator.allocate( 16u, 16u, 0u, "a" ), 1u, 2u };
        destroyArray( &owned );
        EXPECT_EQ( nullptr, owned.pAllocator );
        EXPECT_EQ( nullptr, owned.pData );
        EXPECT_EQ( 0u, owned.capacity );

        AllocatorOwnedArray withoutAllocator = { nullptr, &owned, 1u, 1u };
        destroyArray( &withoutAllocator );  // nothing to free it with: only cleared
        EXPECT_EQ( nullptr, withoutAllocator.pData );

        PlainArray plain = { allocator.allocate( 16u, 16u, 0u, "b" ), 3u, 4u };
        destroyArray( &plain, &allocator );
        EXPECT_EQ( 0u, plain.count );

        CountedDataRecord record = { { 1u, 2u, 3u }, allocator.allocate( 16u, 16u, 0u, "c" ) };
        destroyArray( &record, &allocator );
        EXPECT_EQ( nullptr, record.pData );
        // The counters are zeroed as well as the pointer.
        EXPECT_EQ( 0u, record.counters[ 2 ] );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
        // Three freed blocks, one for each allocated shape; the stack address in withoutAllocator
        // was never freed.
        EXPECT_EQ( 3u, allocator.freed.size() );
    }

    namespace
    {
        uint8_t s_growStorage[ 64 ];

        // Refuses anything above 64 bytes; otherwise it copies the current bytes into the static
        // storage and reports a capacity of 64, leaving the count to the caller.
        bool growIntoStaticStorage( ByteArray* pArray, uint64_t minimumCapacity )
        {
            if( minimumCapacity > sizeof( s_growStorage ) )
            {
                return false;
            }
            memcpy( s_growStorage, pArray->pData, pArray->count );
            pArray->pData = s_growStorage;
            pArray->capacity = sizeof( s_growStorage );
            return true;
        }
    }

    TEST( DynamicArray, AppendBytesGrowsThroughTheGrowFunction )
    {
        uint8_t small[ 4 ];
        ByteArray array = { small, 0u, sizeof( small ), &growIntoStaticStorage };
        const char text[] = "abcdefgh";
        // The first 3 bytes fit the 4-byte buffer, and the answer is where they were placed.
        EXPECT_EQ( small, appendBytes( &array, text, text + 3 ) );
        // An empty range places nothing and answers null.
        EXPECT_EQ( nullptr, appendBytes( &array, text, text ) );  // empty
        // 3 + 5 = 8 exceeds 4, so the grow function moves the data and the answer points 3 bytes
        // into the new storage.
        uint8_t* pPlaced = appendBytes( &array, text + 3, text + 8 );
        EXPECT_EQ( s_growStorage + 3, pPlaced );
        EXPECT_EQ( 8u, array.count );
        EXPECT_EQ( 0, memcmp( s_growStorage, "abcdefgh", 8u ) );
        uint8_t large[ 100 ] = {};
        // 8 + 100 exceeds 64, so the grow function refuses, the append answers null, and the count
        // stays.
        EXPECT_EQ( nullptr, appendBytes( &array, large, large + sizeof( large ) ) );  // growth refused
        EXPECT_EQ( 8u, array.count );
    }

    TEST( DynamicArray, AViewWithoutCapacityOrGrowthTakesNothing )
    {
        uint8_t storage[ 8 ];
        // A view has zero capacity and no grow function, so any append is refused.
        ByteArray view = makeByteArrayView( storage );
        EXPECT_EQ( storage, view.pData );
        EXPECT_EQ( 0u, view.count );
        EXPECT_EQ( 0u, view.capacity );
        EXPECT_EQ( nullptr, view.growFunction );
        const uint8_t byte = 1u;
        EXPECT_EQ( nullptr, appendBytes( &view, &byte, &byte + 1 ) );
    }

    TEST( DynamicArray, AppendUint32AnswersTheNewCount )
    {
        uint32_t storage[ 3 ];
        // The list has no capacity field, so storage must already have room for each append; it
        // has three slots here for two appends.
        U32List list = { storage, 0u };
        EXPECT_EQ( 1u, appendUint32Unchecked( &list, 7u ) );
        EXPECT_EQ( 2u, appendUint32Unchecked( &list, 9u ) );
        EXPECT_EQ( 9u, storage[ 1 ] );
    }

    TEST( DynamicArray, RangeCursorRemainingSize )
    {
        // The end is start plus size, that is 0x1000 + 0x100 = 0x1100, and the position starts at
        // 0.
        RangeCursor cursor = makeRangeCursor( 0x1000u, 0x100u );
        EXPECT_EQ( 0x1000u, cursor.start );
        EXPECT_EQ( 0x1100u, cursor.end );
        EXPECT_EQ( 0u, cursor.position );
        cursor.position = 0x1001u;
        // With alignment 1 the answer is 0x1100 − 0x1001 = 0xff; with 16 the position first rounds
        // up to 0x1010, leaving 0xf0.
        EXPECT_EQ( 0xffu, getRemainingSize( &cursor, 1u ) );
        EXPECT_EQ( 0xf0u, getRemainingSize( &cursor, 16u ) );
        cursor.position = 0x10f1u;
        // 0x10f1 rounded to 16 gives 0x1100, the end, so nothing remains; rounding to 0x200 gives
        // 0x1200, past the end, which also answers 0 rather than wrapping around.
        EXPECT_EQ( 0u, getRemainingSize( &cursor, 16u ) );     // rounds to the end exactly
        EXPECT_EQ( 0u, getRemainingSize( &cursor, 0x200u ) );  // passes it
    }
}
