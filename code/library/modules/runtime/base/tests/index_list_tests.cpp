/*
 * Tests three index containers over fixed-size arrays. BoundedIndexList chains every slot into a
 * doubly linked free chain at create, with the high bit of a link marking membership and
 * 0xffffffff ending a chain. IndexStack hands out indices in ascending order. TwoListIndex keeps
 * each index in exactly one of two lists, each sorted ascending. insert moves an index into the
 * first list, remove moves it back to the second, and check verifies the links after every change.
 * A RecordingAllocator confirms allocation sizes and names and that destroy frees everything.
 */
#include "base/sources/global/index_list.h"

#include "base/sources/global/memory_allocator.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace quor
{
    using test::captureOutput;
    using test::RecordingAllocator;

    TEST( BoundedIndexList, CreateChainsEverySlotIntoTheFreeChain )
    {
        RecordingAllocator allocator;
        BoundedIndexList list;
        ASSERT_TRUE( list.create( &allocator, 4u, "Slots" ) );
        ASSERT_EQ( 1u, allocator.allocations.size() );
        // Four links of 8 bytes each (next and previous) make 32 bytes, aligned to 16.
        EXPECT_EQ( 32u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 16u, allocator.allocations[ 0 ].alignment );
        EXPECT_EQ( "Slots", allocator.allocations[ 0 ].name );
        // Every free link carries the 0x80000000 flag on its neighbour indices. 0xffffffff marks
        // the ends, so slot 0 has no previous and slot 3 no next.
        const IndexLink expected[] = { { 0x80000001u, 0xffffffffu },
                                       { 0x80000002u, 0x80000000u },
                                       { 0x80000003u, 0x80000001u },
                                       { 0xffffffffu, 0x80000002u } };
        for( int i = 0; i < 4; ++i )
        {
            EXPECT_EQ( expected[ i ].next, list.pLinks[ i ].next ) << i;
            EXPECT_EQ( expected[ i ].previous, list.pLinks[ i ].previous ) << i;
        }
        EXPECT_EQ( 0x80000000u, list.freeFirst );
        EXPECT_EQ( 0x80000003u, list.freeLast );
        EXPECT_EQ( 0u, list.usedCount );
        list.destroy();
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( BoundedIndexList, SizeLimits )
    {
        RecordingAllocator allocator;
        BoundedIndexList list;
        // A size of zero succeeds without allocating anything.
        EXPECT_TRUE( list.create( &allocator, 0u, "Empty" ) );
        EXPECT_TRUE( allocator.allocations.empty() );
        // 0x80000000 collides with the flag bit, so the size is refused before any allocation,
        // with a message giving the limit.
        EXPECT_EQ( "Max list size is 7fffffff\n",
                   captureOutput( [ & ] { EXPECT_FALSE( list.create( &allocator, 0x80000000u, "Huge" ) ); } ) );
        EXPECT_TRUE( allocator.allocations.empty() );
    }

    TEST( IndexStack, PopsAscendingIndices )
    {
        RecordingAllocator allocator;
        IndexStack stack;
        ASSERT_TRUE( stack.create( &allocator, 5u ) );
        // Five 4-byte indices make 20 bytes. No name was passed, so the allocation is recorded as
        // "<null>".
        EXPECT_EQ( 20u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 16u, allocator.allocations[ 0 ].alignment );
        EXPECT_EQ( "<null>", allocator.allocations[ 0 ].name );
        for( uint32_t expected = 0u; expected < 5u; ++expected )
        {
            ASSERT_FALSE( stack.isEmpty() );
            EXPECT_EQ( expected, stack.pop() );
        }
        EXPECT_TRUE( stack.isEmpty() );
        // fillIndexStack returns the count and stores the highest index first (4 at position 0).
        // That matches pop returning 0, 1, 2 and so on.
        EXPECT_EQ( 5u, fillIndexStack( stack.pIndices, 5u ) );
        EXPECT_EQ( 4u, stack.pIndices[ 0 ] );
        stack.destroy( &allocator );
        // Only one allocation may succeed and one is already recorded, so create's allocation
        // fails. It leaves nothing live.
        allocator.failAfter = 1;
        EXPECT_FALSE( stack.create( &allocator, 3u ) );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    namespace
    {
        std::vector< uint32_t > walk( const TwoListIndex& index, bool second )
        {
            std::vector< uint32_t > values;
            // Each link carries a flag in its high bit, so it is masked before use. The loop stops
            // when the masked value equals TwoListIndexNone, which therefore also marks the end of
            // a list.
            for( uint32_t i = ( second ? index.secondHead : index.firstHead ) & 0x7fffffffu; i != TwoListIndexNone;
                 i = index.pLinks[ i ].next & 0x7fffffffu )
            {
                values.push_back( i );
            }
            return values;
        }
    }

    TEST( TwoListIndex, IndicesMoveBetweenTheListsInAscendingOrder )
    {
        RecordingAllocator allocator;
        TwoListIndex index;
        ASSERT_TRUE( index.create( &allocator, 8u, "Index" ) );
        EXPECT_TRUE( index.check() );
        // After create, every index starts in the second list, in order.
        EXPECT_EQ( ( std::vector< uint32_t >{ 0, 1, 2, 3, 4, 5, 6, 7 } ), walk( index, true ) );

        // Inserting 5, then 1, then 7 covers placement before the head, after the tail and in
        // between. Each step must keep the first list ascending.
        for( uint32_t i : { 5u, 1u, 7u, 3u, 4u } )  // after the tail, before the head, and in between
        {
            index.insert( i );
            EXPECT_TRUE( index.check() ) << i;
        }
        EXPECT_EQ( ( std::vector< uint32_t >{ 1, 3, 4, 5, 7 } ), walk( index, false ) );
        EXPECT_EQ( ( std::vector< uint32_t >{ 0, 2, 6 } ), walk( index, true ) );
        EXPECT_TRUE( index.isInSecondList( 2u ) );
        EXPECT_FALSE( index.isInSecondList( 3u ) );

        // remove returns the index that followed the removed one in the first list. 4 was followed
        // by 5. 7 was last, so it gives TwoListIndexNone.
        EXPECT_EQ( 5u, index.remove( 4u ) );
        EXPECT_EQ( TwoListIndexNone, index.remove( 7u ) );
        EXPECT_EQ( TwoListIndexNone, index.remove( 0u ) );  // not in the first list: nothing happens
        EXPECT_TRUE( index.check() );
        EXPECT_EQ( ( std::vector< uint32_t >{ 1, 3, 5 } ), walk( index, false ) );
        EXPECT_EQ( ( std::vector< uint32_t >{ 0, 2, 4, 6, 7 } ), walk( index, true ) );
        EXPECT_EQ( 3u, index.firstCount );
        EXPECT_EQ( 5u, index.secondCount );

        // 3 follows 1 in the first list, so a previous link of 5 breaks the back chain and check
        // must reject it.
        index.pLinks[ 3 ].previous = 5u;  // a broken back link is noticed
        EXPECT_FALSE( index.check() );
        index.pLinks[ 3 ].previous = 1u;
        EXPECT_TRUE( index.check() );

        index.destroy( &allocator );
        // destroy resets both heads and tails to 0xffffffff, and check accepts the empty state.
        EXPECT_EQ( 0xffffffffu, index.secondHead );
        EXPECT_EQ( 0xffffffffu, index.secondTail );
        EXPECT_TRUE( index.check() );  // empty
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( TwoListIndex, RandomMovesStayConsistent )
    {
        RecordingAllocator allocator;
        TwoListIndex index;
        ASSERT_TRUE( index.create( &allocator, 100u, "Index" ) );
        std::set< uint32_t > first;
        std::mt19937 generator( 11u );
        for( int step = 0; step < 2000; ++step )
        {
            const uint32_t i = generator() % 100u;
            if( first.count( i ) != 0u )
            {
                // The expected return value of remove is the next larger index still in the first
                // list, or TwoListIndexNone when i was the largest.
                auto next = first.upper_bound( i );
                const uint32_t expected = next != first.end() ? *next : TwoListIndexNone;
                EXPECT_EQ( expected, index.remove( i ) );
                first.erase( i );
            }
            else
            {
                index.insert( i );
                first.insert( i );
            }
            ASSERT_TRUE( index.check() ) << step;
        }
        // After 2000 random moves, the first list must hold exactly the set's indices, in
        // ascending order.
        EXPECT_EQ( std::vector< uint32_t >( first.begin(), first.end() ), walk( index, false ) );
        index.destroy( &allocator );
    }
}
