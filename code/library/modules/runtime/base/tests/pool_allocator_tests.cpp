/*
 * Exercises BasePoolAllocator and BlockArena through their public fields and return values. Pool
 * tests give create() a range over a Buffer, capture what it prints, and then check capacity,
 * usedCount and the order of addresses from allocate(). That order is never-used slots in address
 * order while the free list is empty, and freed slots last-in first-out. Arena tests run over a
 * RecordingAllocator so the size, alignment and number of block requests can be checked, and
 * release() must leave no live allocation.
 */
#include "base/sources/global/pool_allocator.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quor
{
    using test::captureOutput;
    using test::RecordingAllocator;

    namespace
    {
        // The same text is expected for a buffer shorter than one element, an element too small
        // for the link, a zero element size and a null buffer, so the output alone cannot tell
        // these cases apart.
        const char* const NotEnoughMemory = "[base] not enough memory given to BasePoolAllocator::create()!\n";

        struct Buffer
        {
            // 128 words of 8 bytes give 1024 bytes that start 8-aligned; the largest range any
            // test asks for is 1000 bytes.
            std::vector< uint64_t > words = std::vector< uint64_t >( 128 );
            MemoryRange range( uint64_t size, uint64_t offset = 0u )
            {
                // A nonzero offset moves the start off the 8-byte boundary; the misaligned case
                // uses 4.
                return MemoryRange{ reinterpret_cast< uint8_t* >( words.data() ) + offset, size };
            }
        };
    }

    TEST( BasePoolAllocator, CapacityAndWaste )
    {
        struct Case
        {
            uint64_t bufferSize;
            uint64_t elementSize;
            uint64_t capacity;
            const char* pOutput;
        };
        // Capacity is bufferSize / elementSize rounded down. For example 500 / 48 gives 10
        // elements in 480 bytes, and the 20 bytes left over are reported as waste, while 1000 / 8
        // is exactly 125 and prints nothing.
        const Case cases[] = {
            { 480u, 48u, 10u, "" },
            { 500u, 48u, 10u,
              "[base] Wasting 20 Bytes of Memory in pool allocator due to element size not matching the buffer "
              "size!\n" },
            { 48u, 48u, 1u, "" },
            { 1000u, 8u, 125u, "" },
            { 47u, 48u, 0u, NotEnoughMemory },
            { 64u, 4u, 0u, NotEnoughMemory },  // too small to hold the free-list link
            { 64u, 0u, 0u, NotEnoughMemory },
        };
        for( const Case& testCase : cases )
        {
            Buffer buffer;
            BasePoolAllocator pool;
            EXPECT_EQ(
                testCase.pOutput,
                captureOutput( [ & ] { pool.create( buffer.range( testCase.bufferSize ), testCase.elementSize ); } ) );
            EXPECT_EQ( testCase.capacity, pool.capacity ) << testCase.bufferSize << "/" << testCase.elementSize;
            EXPECT_EQ( 0u, pool.usedCount );
            // A pool that refused its buffer must still answer allocate() with null.
            if( testCase.capacity == 0u )
            {
                EXPECT_EQ( nullptr, pool.allocate() );
            }
        }
    }

    TEST( BasePoolAllocator, WithSeparatorsInTheWasteFigure )
    {
        std::vector< uint64_t > words( 1000 );
        BasePoolAllocator pool;
        EXPECT_EQ( "[base] Wasting 1,192 Bytes of Memory in pool allocator due to element size not matching the buffer "
                   "size!\n",
                   captureOutput(
                       [ & ] {
                           // 7992 / 1700 gives 4 elements in 6800 bytes, which leaves the 1192
                           // bytes printed above with a thousands separator.
                           pool.create( MemoryRange{ words.data(), 7992u }, 1700u );
                       } ) );
        EXPECT_EQ( 4u, pool.capacity );
    }

    TEST( BasePoolAllocator, RefusesANullOrMisalignedBuffer )
    {
        BasePoolAllocator pool;
        EXPECT_EQ( NotEnoughMemory, captureOutput( [ & ] { pool.create( MemoryRange{ nullptr, 480u }, 48u ); } ) );
        EXPECT_EQ( 0u, pool.capacity );
        Buffer buffer;
        // The range starts 4 bytes past an 8-byte boundary, which gives the alignment message
        // instead of the size message.
        EXPECT_EQ( "[base] alignment error in BasePoolAllocator::create()!\n",
                   captureOutput( [ & ] { pool.create( buffer.range( 480u, 4u ), 48u ); } ) );
        EXPECT_EQ( 0u, pool.capacity );
        EXPECT_EQ( nullptr, pool.allocate() );
    }

    TEST( BasePoolAllocator, AConstructedPoolHandsOutNothing )
    {
        BasePoolAllocator pool;
        EXPECT_EQ( nullptr, pool.pBuffer );
        EXPECT_EQ( 0u, pool.capacity );
        EXPECT_EQ( nullptr, pool.allocate() );
    }

    TEST( BasePoolAllocator, FreshElementsInOrderThenLastFreedFirst )
    {
        Buffer buffer;
        BasePoolAllocator pool;
        const MemoryRange range = buffer.range( 480u );
        pool.create( range, 48u );
        std::vector< uint8_t* > elements;
        // Each of the ten slots comes back in turn, 48 bytes after the one before.
        for( int i = 0; i < 10; ++i )
        {
            elements.push_back( static_cast< uint8_t* >( pool.allocate() ) );
            EXPECT_EQ( static_cast< uint8_t* >( range.pData ) + 48 * i, elements.back() );
        }
        EXPECT_TRUE( pool.isFull() );
        EXPECT_EQ( nullptr, pool.allocate() );

        pool.free( elements[ 3 ] );
        EXPECT_EQ( elements[ 3 ], pool.allocate() );

        // A is freed before B, so B must come back first.
        pool.free( elements[ 1 ] );  // A
        pool.free( elements[ 7 ] );  // B
        EXPECT_EQ( 8u, pool.usedCount );
        EXPECT_EQ( elements[ 7 ], pool.allocate() );
        EXPECT_EQ( elements[ 1 ], pool.allocate() );
        EXPECT_EQ( nullptr, pool.allocate() );
    }

    TEST( BasePoolAllocator, NeverUsedElementsOnlyWhenTheFreeListIsEmpty )
    {
        Buffer buffer;
        BasePoolAllocator pool;
        // 64 / 16 gives four slots.
        pool.create( buffer.range( 64u ), 16u );
        void* pFirst = pool.allocate();
        void* pSecond = pool.allocate();
        pool.free( pFirst );
        EXPECT_EQ( pFirst, pool.allocate() );
        // pFirst was served from the free list, so this call takes the next never-used slot right
        // after pSecond. freshIndex has then counted three slots taken from the untouched region.
        void* pThird = pool.allocate();
        EXPECT_EQ( static_cast< uint8_t* >( pSecond ) + 16, pThird );
        EXPECT_EQ( 3u, pool.freshIndex );
    }

    TEST( BlockArena, RunsFromBlocksTakenAsNeeded )
    {
        RecordingAllocator allocator;
        BlockArena arena;
        // From the checks below, the arguments give 12-byte elements, 64-byte alignment and ten
        // elements per block. The final 0 does not stop a second block from being taken.
        arena.create( &allocator, 12u, 64u, 10u, 0u );
        // A zero count and a count above ten both return null without requesting a block.
        EXPECT_EQ( nullptr, arena.allocate( 0u ) );
        EXPECT_EQ( nullptr, arena.allocate( 11u ) );
        EXPECT_TRUE( allocator.allocations.empty() );

        uint8_t* pFirst = static_cast< uint8_t* >( arena.allocate( 4u ) );
        ASSERT_NE( nullptr, pFirst );
        ASSERT_EQ( 1u, allocator.allocations.size() );
        // The 120 bytes are the ten 12-byte elements.
        EXPECT_EQ( 64u + 120u, allocator.allocations[ 0 ].size );  // the header padded to the alignment
        EXPECT_EQ( 64u, allocator.allocations[ 0 ].alignment );
        EXPECT_EQ( "<null>", allocator.allocations[ 0 ].name );
        EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( pFirst ) % 64u );
        // pLastElement points at the last element of the run just handed out: the fourth, at 3 *
        // 12.
        EXPECT_EQ( pFirst + 3 * 12, arena.pLastElement );

        uint8_t* pSecond = static_cast< uint8_t* >( arena.allocate( 6u ) );
        EXPECT_EQ( pFirst + 4 * 12, pSecond );
        EXPECT_EQ( 1u, arena.blockCount );
        uint8_t* pThird = static_cast< uint8_t* >( arena.allocate( 1u ) );  // the block is full: a new one
        EXPECT_EQ( 2u, arena.blockCount );
        EXPECT_EQ( arena.pCurrentBlock->pData, pThird );
        EXPECT_EQ( arena.pFirstBlock->pNext, arena.pCurrentBlock );
        // 4 + 6 + 1 elements handed out so far.
        EXPECT_EQ( 11u, arena.totalElements );
        arena.release();
        EXPECT_EQ( 0u, allocator.getLiveCount() );
        EXPECT_EQ( 0u, arena.blockCount );
    }

    TEST( BlockArena, TheBlockLimitStopsOnlyNewBlocks )
    {
        RecordingAllocator allocator;
        BlockArena arena;
        // This arena uses 8-byte elements with 8-byte alignment, four per block, and a last
        // argument of 1 that allows only one block.
        arena.create( &allocator, 8u, 8u, 4u, 1u );
        EXPECT_NE( nullptr, arena.allocate( 2u ) );
        EXPECT_NE( nullptr, arena.allocate( 2u ) );  // room left in the one block
        EXPECT_EQ( nullptr, arena.allocate( 1u ) );  // would need a second block
        EXPECT_EQ( 1u, arena.blockCount );
        // release() brings blockCount back to zero, so the limit no longer blocks a new block. The
        // null on the next call therefore comes from the allocator set up here to refuse.
        allocator.failAfter = 1;
        arena.release();
        EXPECT_EQ( nullptr, arena.allocate( 1u ) );  // the allocator refuses
        // A second release() runs on an arena that holds no block.
        arena.release();
    }
}
