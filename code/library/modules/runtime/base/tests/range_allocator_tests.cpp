/*
 * Tests RangeAllocator, which hands out pieces of an address range and keeps its free ranges as a
 * list of nodes ordered by start, with the nodes taken from chunks requested from a
 * RecordingAllocator. freeRanges() reads that list so each test can compare it with expected
 * start/size pairs. The cases cover chunk size and failure in create(), front allocation with
 * alignment gaps, best fit, merging on free, a random run that tracks which bytes are owned, and
 * process exit when free() needs a node it cannot get.
 */
#include "base/sources/global/range_allocator.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace quor
{
    using test::RecordingAllocator;

    namespace
    {
        std::vector< std::pair< uint64_t, uint64_t > > freeRanges( const RangeAllocator& allocator )
        {
            std::vector< std::pair< uint64_t, uint64_t > > ranges;
            // The walk follows pNext from pBegin and reads each link as its RangeAllocatorNode.
            for( ListNode* p = allocator.freeRanges.pBegin; p != nullptr; p = p->pNext )
            {
                const RangeAllocatorNode* pNode = reinterpret_cast< const RangeAllocatorNode* >( p );
                ranges.emplace_back( pNode->start, pNode->size );
            }
            return ranges;
        }

        using Ranges = std::vector< std::pair< uint64_t, uint64_t > >;
    }

    TEST( RangeAllocator, NodesComeFromChunksOf1024 )
    {
        RecordingAllocator allocator;
        RangeAllocator ranges;
        ASSERT_TRUE( ranges.create( &allocator, AddressRange{ 0x10000u, 0x10000u } ) );
        ASSERT_EQ( 1u, allocator.allocations.size() );
        // The first chunk holds 1024 nodes of 32 bytes plus 8 more bytes, requested 8-aligned.
        EXPECT_EQ( 1024u * 32u + 8u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 8u, allocator.allocations[ 0 ].alignment );
        EXPECT_EQ( ( Ranges{ { 0x10000u, 0x10000u } } ), freeRanges( ranges ) );
        ranges.destroy();
        EXPECT_EQ( 0u, allocator.getLiveCount() );

        // When the chunk request is refused, create() fails and leaves nothing allocated.
        allocator.failAfter = 1;
        EXPECT_FALSE( ranges.create( &allocator, AddressRange{ 0x10000u, 0x10000u } ) );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( RangeAllocator, AllocatesFromTheFrontAndCountsBytes )
    {
        RecordingAllocator allocator;
        RangeAllocator ranges;
        ASSERT_TRUE( ranges.create( &allocator, AddressRange{ 0x1000u, 0x1000u } ) );
        // With alignment 1 the piece comes from the front of the range, and allocatedBytes adds
        // its size.
        const AddressRange a = ranges.allocate( 0x100u, 1u );
        EXPECT_EQ( 0x1000u, a.address );
        EXPECT_EQ( 0x100u, a.size );
        EXPECT_EQ( 0x100u, ranges.allocatedBytes );
        EXPECT_EQ( ( Ranges{ { 0x1100u, 0xf00u } } ), freeRanges( ranges ) );

        // A gap in front of the aligned start stays free in the node; the rest becomes a node behind it.
        const AddressRange b = ranges.allocate( 0x10u, 0x200u );
        // 0x1100 rounded up to a 0x200 boundary is 0x1200. The tail after it runs from 0x1210 to
        // the end at 0x2000, which is 0xdf0 bytes.
        EXPECT_EQ( 0x1200u, b.address );
        EXPECT_EQ( ( Ranges{ { 0x1100u, 0x100u }, { 0x1210u, 0xdf0u } } ), freeRanges( ranges ) );

        // A size of 0 marks a failed request, both when nothing fits and when zero bytes are asked
        // for.
        EXPECT_EQ( 0u, ranges.allocate( 0x2000u, 1u ).size );  // nothing fits
        EXPECT_EQ( 0u, ranges.allocate( 0u, 1u ).size );
        ranges.destroy();
    }

    TEST( RangeAllocator, BestFitTakesTheSmallestRangeAndReleasesExactFits )
    {
        RecordingAllocator allocator;
        RangeAllocator ranges;
        ASSERT_TRUE( ranges.create( &allocator, AddressRange{ 0u, 0x1000u } ) );
        const AddressRange a = ranges.allocate( 0x100u, 1u );  // [0, 0x100)
        const AddressRange b = ranges.allocate( 0x40u, 1u );   // [0x100, 0x140)
        const AddressRange c = ranges.allocate( 0x200u, 1u );  // [0x140, 0x340)
        const AddressRange d = ranges.allocate( 0x20u, 1u );   // [0x340, 0x360)
        ranges.free( a );
        ranges.free( c );
        EXPECT_EQ( ( Ranges{ { 0u, 0x100u }, { 0x140u, 0x200u }, { 0x360u, 0xca0u } } ), freeRanges( ranges ) );
        // An exact fit removes the whole node from the list.
        const AddressRange e = ranges.allocate( 0x100u, 1u );  // exactly the first range
        EXPECT_EQ( 0u, e.address );
        EXPECT_EQ( ( Ranges{ { 0x140u, 0x200u }, { 0x360u, 0xca0u } } ), freeRanges( ranges ) );
        // 0x80 fits in both 0x200 and 0xca0, and the smaller range is chosen.
        const AddressRange f = ranges.allocate( 0x80u, 1u );  // the smaller of the two
        EXPECT_EQ( 0x140u, f.address );
        ranges.free( e );
        ranges.free( f );
        ranges.free( b );
        ranges.free( d );
        // Freeing everything must merge back into the single original range.
        EXPECT_EQ( ( Ranges{ { 0u, 0x1000u } } ), freeRanges( ranges ) );
        EXPECT_EQ( 0u, ranges.allocatedBytes );
        ranges.destroy();
    }

    TEST( RangeAllocator, FreeMergesWithBothNeighbours )
    {
        RecordingAllocator allocator;
        RangeAllocator ranges;
        ASSERT_TRUE( ranges.create( &allocator, AddressRange{ 0u, 0x400u } ) );
        AddressRange pieces[ 4 ];
        for( AddressRange& piece : pieces )
        {
            piece = ranges.allocate( 0x100u, 1u );
        }
        // Four 0x100 pieces use up all 0x400 bytes, so no node is left.
        EXPECT_TRUE( freeRanges( ranges ).empty() );
        ranges.free( pieces[ 2 ] );  // into an empty list
        ranges.free( pieces[ 0 ] );  // before it, not touching
        EXPECT_EQ( ( Ranges{ { 0u, 0x100u }, { 0x200u, 0x100u } } ), freeRanges( ranges ) );
        ranges.free( pieces[ 1 ] );  // closes the hole: one range
        EXPECT_EQ( ( Ranges{ { 0u, 0x300u } } ), freeRanges( ranges ) );
        ranges.free( pieces[ 3 ] );
        EXPECT_EQ( ( Ranges{ { 0u, 0x400u } } ), freeRanges( ranges ) );
        ranges.destroy();
    }

    TEST( RangeAllocator, RandomAllocationsNeverOverlapAndMergeBack )
    {
        RecordingAllocator allocator;
        RangeAllocator ranges;
        ASSERT_TRUE( ranges.create( &allocator, AddressRange{ 0x100000u, 0x100000u } ) );
        std::mt19937 generator( 9u );
        std::vector< AddressRange > live;
        // A byte map marks live addresses, so any overlap between two allocations fails an
        // assertion.
        std::vector< uint8_t > owner( 0x100000u, 0u );
        for( int step = 0; step < 3000; ++step )
        {
            if( live.size() < 200u && ( generator() % 2u ) == 0u )
            {
                // Alignments run from 1 to 128 and sizes from 1 to 4000.
                const uint64_t alignment = uint64_t( 1u ) << ( generator() % 8u );
                const AddressRange range = ranges.allocate( 1u + generator() % 4000u, alignment );
                if( range.size == 0u )
                {
                    // A failed allocation returns size 0 and is skipped.
                    continue;
                }
                ASSERT_EQ( 0u, range.address % alignment );
                for( uint64_t i = 0u; i < range.size; ++i )
                {
                    ASSERT_EQ( 0u, owner[ range.address - 0x100000u + i ] );
                    owner[ range.address - 0x100000u + i ] = 1u;
                }
                live.push_back( range );
            }
            else if( !live.empty() )
            {
                const size_t index = generator() % live.size();
                const AddressRange range = live[ index ];
                for( uint64_t i = 0u; i < range.size; ++i )
                {
                    owner[ range.address - 0x100000u + i ] = 0u;
                }
                ranges.free( range );
                // The last entry takes the freed one's place, so removal stays constant time.
                live[ index ] = live.back();
                live.pop_back();
            }
        }
        for( const AddressRange& range : live )
        {
            ranges.free( range );
        }
        EXPECT_EQ( ( Ranges{ { 0x100000u, 0x100000u } } ), freeRanges( ranges ) );
        ranges.destroy();
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( RangeAllocatorDeathTest, FreeWithoutANodeEndsTheProcess )
    {
        // EXPECT_EXIT runs the block in a child process and expects exit code 1 with any output.
        EXPECT_EXIT(
            {
                RecordingAllocator allocator;
                RangeAllocator ranges;
                ranges.create( &allocator, AddressRange{ 0u, 0x100000u } );
                // Use up every node of the first chunk with separate free ranges, then refuse the next chunk.
                std::vector< AddressRange > pieces;
                for( int i = 0; i < 2100; ++i )
                {
                    // The 2100 adjacent pieces cover 0x83400 bytes, all cut from the front of one
                    // node.
                    pieces.push_back( ranges.allocate( 0x100u, 1u ) );
                }
                allocator.failAfter = 1;
                for( size_t i = 0; i < pieces.size(); i += 2 )
                {
                    // Freeing every other piece leaves 1050 separate ranges plus the tail, which
                    // is more than the 1024 nodes in a chunk. free() therefore needs a second
                    // chunk, and the allocator refuses it.
                    ranges.free( pieces[ i ] );
                }
            },
            testing::ExitedWithCode( 1 ), "" );
    }
}
