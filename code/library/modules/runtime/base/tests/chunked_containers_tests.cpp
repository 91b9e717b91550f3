/*
 * Checks three containers that take their memory from an allocator: SegmentedArray,
 * ChunkedValueList and GrowingChunkPool. Each test hands in a RecordingAllocator and then reads
 * both the container's public fields and the allocator's records (allocations, freed, live count).
 * That shows how many chunks or nodes exist, and that release or reset gives all of them back.
 * fill pushes 0 to count - 1, so each item's value equals its original index, and the tests can
 * read positions straight from values.
 */
#include "base/sources/global/chunked_containers.h"

#include "base/sources/global/memory_allocator.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor
{
    using test::RecordingAllocator;

    namespace
    {
        // Reads through getAt in index order, so the result shows the logical order whatever the
        // chunk layout.
        std::vector< uint64_t > collect( const SegmentedArray& array )
        {
            std::vector< uint64_t > values;
            for( uint64_t i = 0u; i < array.count; ++i )
            {
                values.push_back( *array.getAt( i ) );
            }
            return values;
        }

        void fill( SegmentedArray* pArray, uint64_t count )
        {
            for( uint64_t i = 0u; i < count; ++i )
            {
                // ASSERT_TRUE in a void helper returns only from fill, not from the calling test.
                ASSERT_TRUE( pArray->pushBack( i ) );
            }
        }
    }

    TEST( SegmentedArray, ItemsGoIntoChunksOf32 )
    {
        RecordingAllocator allocator;
        SegmentedArray array;
        array.init( &allocator );
        fill( &array, 70u );
        // With 32 items per chunk, 70 items occupy 32 + 32 + 6, which makes three chunks.
        EXPECT_EQ( 3u, array.chunks.count );
        EXPECT_EQ( 70u, array.count );
        EXPECT_EQ( 69u, *array.getAt( 69u ) );
        // An index equal to count yields nullptr rather than a read past the last item.
        EXPECT_EQ( nullptr, array.getAt( 70u ) );
        // The first allocation is one whole chunk of items.
        EXPECT_EQ( sizeof( SegmentedArrayChunk ), allocator.allocations[ 0 ].size );
        array.release();
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( SegmentedArray, FindAnswersTheFirstMatchOrTheEnd )
    {
        RecordingAllocator allocator;
        SegmentedArray array;
        array.init( &allocator );
        fill( &array, 40u );
        // Value 33 sits at index 33, which is slot 1 of the second chunk (33 - 32); find also
        // leaves array.iterator on the chunk it found.
        const SegmentedArrayIterator found = array.find( 33u );
        EXPECT_EQ( 1u, found.index );
        EXPECT_EQ( reinterpret_cast< SegmentedArrayChunk* >( array.chunks.pLast ), found.pChunk );
        EXPECT_EQ( found.pChunk, array.iterator.pChunk );
        // A value not present yields an iterator with a null chunk, which is the end.
        EXPECT_EQ( nullptr, array.find( 40u ).pChunk );
        array.release();
    }

    TEST( SegmentedArray, EraseKeepsTheOrderAndFreesEmptiedChunks )
    {
        RecordingAllocator allocator;
        SegmentedArray array;
        array.init( &allocator );
        fill( &array, 33u );  // the second chunk holds only 32
        SegmentedArrayIterator position = array.find( 5u );
        // Erasing shifts the later items down, so the iterator stays on the same slot, which now
        // holds 6.
        EXPECT_TRUE( array.erase( &position ) );
        EXPECT_EQ( 6u, position.pChunk->items[ position.index ] );
        std::vector< uint64_t > expected;
        for( uint64_t i = 0u; i < 33u; ++i )
        {
            if( i != 5u )
            {
                expected.push_back( i );
            }
        }
        EXPECT_EQ( expected, collect( array ) );

        // After 5 is gone, 32 is alone in the second chunk; erasing it frees that chunk (freed
        // size 1, chunk count 1) and moves the iterator to the end.
        position = array.find( 32u );
        EXPECT_TRUE( array.erase( &position ) );  // its chunk empties and goes back
        EXPECT_EQ( nullptr, position.pChunk );
        EXPECT_EQ( 1u, array.chunks.count );
        EXPECT_EQ( 1u, allocator.freed.size() );

        // The first chunk now holds 0 to 31 without 5, so 31 sits in slot 30, its last used slot.
        position = array.find( 31u );  // the last of its chunk: the iterator moves to the next chunk (the end)
        EXPECT_TRUE( array.erase( &position ) );
        EXPECT_EQ( nullptr, position.pChunk );
        array.release();
    }

    TEST( SegmentedArray, EraseByMovingLastFillsTheHole )
    {
        RecordingAllocator allocator;
        SegmentedArray array;
        array.init( &allocator );
        fill( &array, 34u );
        SegmentedArrayIterator position = array.find( 3u );
        // With 34 items, the second chunk holds 32 and 33; the last item, 33, moves into the slot
        // of 3, so the order is not kept and count drops to 33.
        EXPECT_TRUE( array.eraseByMovingLast( &position ) );
        EXPECT_EQ( 33u, *array.getAt( 3u ) );
        EXPECT_EQ( 33u, array.count );
        position = array.find( 2u );
        // Now the second chunk holds only 32; moving it into slot 2 empties that chunk, which is
        // given back.
        EXPECT_TRUE( array.eraseByMovingLast( &position ) );  // the last chunk empties
        EXPECT_EQ( 32u, *array.getAt( 2u ) );
        EXPECT_EQ( 1u, array.chunks.count );

        position = array.find( 10u );  // now in the last chunk itself: shifts in order
        EXPECT_TRUE( array.eraseByMovingLast( &position ) );
        // Item 11 now sits at index 10 because the later items were shifted down, not replaced by
        // the last one.
        EXPECT_EQ( 11u, *array.getAt( 10u ) );
        array.release();

        // The same array is filled again after release, and the test expects that to work.
        fill( &array, 1u );
        position = array.find( 0u );
        EXPECT_FALSE( array.eraseByMovingLast( &position ) );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( ChunkedValueList, AppendAndReadInOrder )
    {
        RecordingAllocator allocator;
        ChunkedValueList list;
        list.init( &allocator );
        for( uint64_t i = 0u; i < 65u; ++i )
        {
            ASSERT_TRUE( list.append( i * 10u ) );
        }
        // With 32 values per node, 65 values need 32 + 32 + 1, which makes three nodes.
        EXPECT_EQ( 65u, list.valueCount );
        EXPECT_EQ( 3u, list.nodeCount );
        EXPECT_EQ( "new:ListNode", allocator.allocations[ 0 ].name );
        uint64_t value = 0u;
        for( uint64_t i = 0u; i < 65u; ++i )
        {
            ASSERT_TRUE( list.read( &value ) );
            EXPECT_EQ( i * 10u, value );
        }
        // read advances a cursor and reports false once it passes the last value, until
        // rewindCursor returns the cursor to the first value.
        EXPECT_FALSE( list.read( &value ) );
        list.rewindCursor();
        EXPECT_TRUE( list.read( &value ) );
        EXPECT_EQ( 0u, value );
        // Three nodes already exist, so the allocator is set to refuse the next request; values 65
        // to 95 fit in the third node's 31 free slots, so only value 96 needs a new node.
        allocator.failAfter = 3;
        for( uint64_t i = 65u; i < 96u; ++i )
        {
            ASSERT_TRUE( list.append( i ) );
        }
        EXPECT_FALSE( list.append( 96u ) );  // a new node is refused
        list.release();
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( ChunkedValueList, CompactionFillsEarlierNodesAndFreesEmptyOnes )
    {
        RecordingAllocator allocator;
        ChunkedValueList list;
        list.init( &allocator );
        for( uint64_t i = 0u; i < 96u; ++i )
        {
            // 96 values fill three nodes exactly.
            list.append( i );
        }
        // An owner took values out: the first node keeps 10, the second none, the third 31.
        list.pHead->count = 10u;
        list.pHead->pNext->count = 0u;
        // Replacing the tail's first value marks where the tail's values land after compaction;
        // the tail keeps 1000 and 65 to 94.
        list.pTail->values[ 0 ] = 1000u;
        list.pTail->count = 31u;
        // compact fills earlier nodes first: the head takes 22 values from the tail (1000 and 65
        // to 85) to reach 32, the tail keeps 86 to 94, which is 9 values, and the emptied middle
        // node is freed and unlinked.
        list.compact();
        EXPECT_EQ( 2u, list.nodeCount );
        EXPECT_EQ( 41u, list.valueCount );
        EXPECT_EQ( 32u, list.pHead->count );
        EXPECT_EQ( 9u, list.pTail->count );
        EXPECT_EQ( list.pHead, list.pTail->pPrevious );
        std::vector< uint64_t > values;
        uint64_t value = 0u;
        while( list.read( &value ) )
        {
            values.push_back( value );
        }
        std::vector< uint64_t > expected = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000 };
        for( uint64_t i = 65u; i < 95u; ++i )
        {
            expected.push_back( i );
        }
        EXPECT_EQ( expected, values );
        EXPECT_EQ( 1u, allocator.freed.size() );

        // Emptying both remaining nodes makes compact free them and clear both list ends.
        list.pHead->count = 0u;
        list.pTail->count = 0u;
        list.compact();
        EXPECT_EQ( nullptr, list.pHead );
        EXPECT_EQ( nullptr, list.pTail );
        EXPECT_EQ( 0u, list.nodeCount );
        list.release();
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( GrowingChunkPool, ReusesFreedElementsAndResetReturnsEveryChunk )
    {
        RecordingAllocator allocator;
        GrowingChunkPool pool;
        // The expected elementSize of 24 is 20 rounded up to a multiple of 8, which matches the
        // alignment check below; nine allocations taking three chunks fits four elements per
        // chunk.
        pool.create( &allocator, 20u, 4u );
        EXPECT_EQ( 24u, pool.elementSize );
        std::vector< void* > elements;
        for( int i = 0; i < 9; ++i )
        {
            elements.push_back( pool.allocate() );
            ASSERT_NE( nullptr, elements.back() );
            EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( elements.back() ) % 8u );
        }
        EXPECT_EQ( 3u, pool.chunkCount );
        EXPECT_EQ( 9u, pool.usedCount );
        pool.free( elements[ 4 ] );
        // A freed element is handed out again by the next allocate before any fresh slot.
        EXPECT_EQ( elements[ 4 ], pool.allocate() );
        pool.reset();
        EXPECT_EQ( 0u, pool.chunkCount );
        EXPECT_EQ( 0u, pool.usedCount );
        EXPECT_EQ( nullptr, pool.pCurrentChunk );
        EXPECT_EQ( nullptr, pool.pFreeList );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
        // The pool can be used again after reset without another create.
        EXPECT_NE( nullptr, pool.allocate() );  // usable again
        pool.reset();
    }
}
