/*
 * Tests GrowingAllocator, a thread-safe TLSF-based heap that starts with one system block and adds
 * larger blocks when a request does not fit. Each block carries a 64-byte header followed by its
 * usable region, and blocks are chained newest-first through pBlocks. The fixture destroys the
 * allocator and restores the Info trace level after each test. Tests cover the first block's
 * layout and basic serving, how growth is sized and traced, limits on size, failed creation, and
 * stress from many threads. Further tests pass blocks between threads and recreate heaps at the
 * same address.
 */
#include "base/sources/global/growing_allocator.h"

#include "base/sources/global/trace.h"

#include "testsupport/sources/global/test_output.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace quor
{
    using test::captureOutput;

    namespace
    {
        using test::GiB;
        using test::MiB;

        // Walks the pBlocks chain to count how many system blocks the allocator has taken so far.
        uint64_t countBlocks( const GrowingAllocator& allocator )
        {
            uint64_t count = 0u;
            for( const GrowingAllocatorBlock* pBlock = allocator.pBlocks; pBlock != nullptr; pBlock = pBlock->pNext )
            {
                ++count;
            }
            return count;
        }

        class GrowingAllocatorTest : public testing::Test
        {
          protected:
            void TearDown() override
            {
                GrowingAllocator::destroy( &allocator );
                setTraceLevel( TraceLevel_Info );
            }

            GrowingAllocator allocator;
        };

        std::string formatPointer( const void* p )
        {
            char text[ 32 ];
            // Formats the pointer the same way the allocator's trace does: 0x followed by 16
            // zero-padded hex digits. This lets the expected trace text be rebuilt exactly.
            snprintf( text, sizeof( text ), "0x%016" PRIx64, uint64_t( reinterpret_cast< uintptr_t >( p ) ) );
            return text;
        }
    }

    TEST_F( GrowingAllocatorTest, ServesAlignedZeroedAndEmptyRequests )
    {
        ASSERT_TRUE( createSystemMemoryAllocator( &allocator, 1u * MiB, 0u, 0u ) );
        EXPECT_STREQ( "GrowingAllocator", allocator.getName() );
        ASSERT_EQ( 1u, countBlocks( allocator ) );
        EXPECT_EQ( 1u * MiB, allocator.pBlocks->block.size );
        // The usable region starts just after the 64-byte block header, so 1 MiB of block leaves 1
        // MiB minus 64 bytes for the heap.
        EXPECT_EQ( reinterpret_cast< uint8_t* >( allocator.pBlocks ) + 64, allocator.pBlocks->usableRegion.pData );
        EXPECT_EQ( 1u * MiB - 64u, allocator.pBlocks->usableRegion.size );

        std::string output = captureOutput(
            [ & ]
            {
                // A zero-byte request still returns a real pointer, which can be freed normally.
                void* pEmpty = allocator.allocate( 0u, 8u, 0u, nullptr );
                EXPECT_NE( nullptr, pEmpty );
                allocator.free( pEmpty, 0u );
            } );
        EXPECT_EQ( "", output );  // served as one byte, silently

        // Each alignment up to 4096 must be honoured exactly. The modulo check is on the raw
        // address.
        for( uint64_t alignment : { 1u, 8u, 16u, 64u, 4096u } )
        {
            void* p = allocator.allocate( 100u, alignment, 0u, "aligned" );
            ASSERT_NE( nullptr, p );
            EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( p ) % alignment ) << alignment;
            allocator.free( p, 0u );
        }

        uint8_t* pDirty = static_cast< uint8_t* >( allocator.allocate( 256u, 8u, 0u, nullptr ) );
        memset( pDirty, 0xab, 256u );
        allocator.free( pDirty, 0u );
        uint8_t* pClean = static_cast< uint8_t* >( allocator.allocate( 256u, 8u, AllocationFlag_Zero, nullptr ) );
        // The freed 256-byte block is reused at the same address, so the zero flag must actively
        // clear the 0xab bytes.
        EXPECT_EQ( pDirty, pClean );
        for( int i = 0; i < 256; ++i )
        {
            ASSERT_EQ( 0u, pClean[ i ] ) << i;
        }
        allocator.free( pClean, 0u );
        allocator.free( nullptr, 0u );
    }

    TEST_F( GrowingAllocatorTest, RequestsAboveFourGibibytesFailAtOnce )
    {
        ASSERT_TRUE( createSystemMemoryAllocator( &allocator, 1u * MiB, 0u, 0u ) );
        EXPECT_EQ( "", captureOutput(
                           [ & ] { EXPECT_EQ( nullptr, allocator.allocate( 4u * GiB + 1u, 8u, 0u, nullptr ) ); } ) );
        EXPECT_EQ( 1u, countBlocks( allocator ) );
    }

    TEST_F( GrowingAllocatorTest, GrowsByTwiceTheRequestRoundedToTheGrowthSize )
    {
        ASSERT_TRUE( createSystemMemoryAllocator( &allocator, 128u * MiB, 0u, 0u ) );
        EXPECT_EQ( 128u * MiB, allocator.pBlocks->block.size );
        // Verbose tracing makes the growth step print its "Add block" line, which is compared in
        // full below.
        setTraceLevel( TraceLevel_Verbose );
        void* p = nullptr;
        const std::string output = captureOutput( [ & ] { p = allocator.allocate( 300u * MiB, 8u, 0u, "large" ); } );
        ASSERT_NE( nullptr, p );
        ASSERT_EQ( 2u, countBlocks( allocator ) );
        const GrowingAllocatorBlock* pNewest = allocator.pBlocks;
        // 300 MiB doubled is 600 MiB, rounded up to the next multiple of the 128 MiB growth size
        // to get 640 MiB. The new block is the head of the chain.
        EXPECT_EQ( 640u * MiB, pNewest->block.size );
        const uint8_t* pStart = static_cast< const uint8_t* >( pNewest->usableRegion.pData );
        // The trace gives the usable region's start and that start plus the block size less the
        // 64-byte header.
        EXPECT_EQ( "[memory] Add block " + formatPointer( pStart ) + "-" + formatPointer( pStart + 640u * MiB - 64u ) +
                       "\n",
                   output );
        EXPECT_GE( static_cast< uint8_t* >( p ), pStart );
        allocator.free( p, 0u );

        // The new block now serves further large requests without growing again.
        void* pAgain = allocator.allocate( 300u * MiB, 8u, 0u, "large" );
        EXPECT_NE( nullptr, pAgain );
        EXPECT_EQ( 2u, countBlocks( allocator ) );
        allocator.free( pAgain, 0u );
    }

    TEST_F( GrowingAllocatorTest, ABlockTooLargeForOnePoolIsReleasedAtOnce )
    {
        ASSERT_TRUE( createSystemMemoryAllocator( &allocator, 128u * MiB, 0u, 0u ) );
        // Doubling 3 GiB gives a 6 GiB block, beyond the TLSF pool limit shown in the message. The
        // pool is rejected, the block is not kept, and the request returns null.
        const std::string output =
            captureOutput( [ & ] { EXPECT_EQ( nullptr, allocator.allocate( 3u * GiB, 8u, 0u, "huge" ) ); } );
        EXPECT_EQ( "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n", output );
        EXPECT_EQ( 1u, countBlocks( allocator ) );
        // The original block still serves ordinary requests after the failed growth.
        void* p = allocator.allocate( 1000u, 8u, 0u, nullptr );  // the heap is unharmed
        EXPECT_NE( nullptr, p );
        allocator.free( p, 0u );
    }

    TEST_F( GrowingAllocatorTest, ABlockTooSmallForTheHeapFailsCreationCleanly )
    {
        // Growth sizes of 0 and 4096 bytes are too small to hold the heap. Creation fails with a
        // debug message, leaves pBlocks null, and later allocations return null.
        for( uint64_t growthSize : { 0u, 4096u } )
        {
            const std::string output = captureOutput(
                [ & ] { EXPECT_FALSE( createSystemMemoryAllocator( &allocator, growthSize, 0u, 0u ) ); } );
            EXPECT_NE( std::string::npos, output.find( "[debug] Could not initialize system allocator\n" ) ) << output;
            EXPECT_EQ( nullptr, allocator.pBlocks );
            EXPECT_EQ( nullptr, allocator.allocate( 8u, 8u, 0u, nullptr ) );
        }
    }

    TEST_F( GrowingAllocatorTest, SmallGrowthSizesGrowOftenButWork )
    {
        // With 64 KiB blocks, 40 requests of 10000 bytes (400000 bytes in all) force repeated
        // growth, so more than four blocks are expected.
        ASSERT_TRUE( createSystemMemoryAllocator( &allocator, 64u * 1024u, 0u, 0u ) );
        std::vector< void* > blocks;
        for( int i = 0; i < 40; ++i )
        {
            blocks.push_back( allocator.allocate( 10000u, 8u, 0u, nullptr ) );
            ASSERT_NE( nullptr, blocks.back() );
        }
        EXPECT_GT( countBlocks( allocator ), 4u );
        for( void* p : blocks )
        {
            allocator.free( p, 0u );
        }
        // After everything is freed, tlsf_check must report no corruption across all the added
        // pools.
        EXPECT_EQ( 0, tlsf_check( allocator.pHeap ) );
    }

    TEST_F( GrowingAllocatorTest, ManyThreadsAllocateAndFree )
    {
        ASSERT_TRUE( createSystemMemoryAllocator( &allocator, 1u * MiB, 0u, 0u ) );
        std::vector< std::thread > threads;
        std::vector< int > failures( 8, 0 );
        for( int t = 0; t < 8; ++t )
        {
            threads.emplace_back(
                [ this, t, &failures ]
                {
                    // Each thread seeds its generator with its index, so every thread's sequence
                    // of sizes and choices is repeatable.
                    std::mt19937 generator{ uint32_t( t ) };
                    std::vector< std::pair< uint8_t*, uint64_t > > live;
                    for( int step = 0; step < 4000; ++step )
                    {
                        // Allocates about two steps in three while fewer than 64 blocks are live;
                        // otherwise frees one live block at random.
                        if( live.size() < 64u && ( generator() % 3u ) != 0u )
                        {
                            const uint64_t size = 1u + generator() % 20000u;
                            uint8_t* p = static_cast< uint8_t* >( allocator.allocate( size, 16u, 0u, "thread" ) );
                            if( p == nullptr )
                            {
                                // A null result counts as a failure, so every thread must end with
                                // zero failures.
                                ++failures[ t ];
                                continue;
                            }
                            // Each thread fills its blocks with its own byte, t + 1. Any overlap
                            // with another thread's block shows up as a wrong byte when the block
                            // is checked before freeing.
                            memset( p, t + 1, size );
                            live.emplace_back( p, size );
                        }
                        else if( !live.empty() )
                        {
                            const size_t index = generator() % live.size();
                            auto [ p, size ] = live[ index ];
                            for( uint64_t i = 0u; i < size; ++i )
                            {
                                if( p[ i ] != uint8_t( t + 1 ) )
                                {
                                    ++failures[ t ];
                                    break;
                                }
                            }
                            allocator.free( p, 0u );
                            // Swap-and-pop removal keeps the live list compact without shifting
                            // elements.
                            live[ index ] = live.back();
                            live.pop_back();
                        }
                    }
                    // Blocks still live when the loop ends are freed, so the final tlsf_check sees
                    // an empty heap.
                    for( auto& [ p, size ] : live )
                    {
                        allocator.free( p, 0u );
                    }
                } );
        }
        for( std::thread& thread : threads )
        {
            thread.join();
        }
        for( int t = 0; t < 8; ++t )
        {
            EXPECT_EQ( 0, failures[ t ] ) << t;
        }
        EXPECT_EQ( 0, tlsf_check( allocator.pHeap ) );
    }

    // Blocks one thread allocates and another frees pass through the threads' caches and the heap's batches; what
    // the threads hold when they end goes back, so the heap does not grow however often the exchange happens.
    TEST_F( GrowingAllocatorTest, BlocksPassedBetweenThreadsThatEndAreReused )
    {
        ASSERT_TRUE( createSystemMemoryAllocator( &allocator, 1u * MiB, 0u, 0u ) );
        uint64_t blocksAfterFirstRound = 0u;
        for( int round = 0; round < 100; ++round )
        {
            std::vector< uint8_t* > passed;
            std::thread producer(
                [ & ]
                {
                    for( uint32_t i = 0u; i < 256u; ++i )
                    {
                        // The size is 1 + (i*37) % 1000, so offset (i*37) % 1000 is always the
                        // block's last byte. For example, i = 30 gives size 111 and checked offset
                        // 110.
                        const uint64_t size = 1u + ( i * 37u ) % 1000u;
                        uint8_t* p = static_cast< uint8_t* >( allocator.allocate( size, 16u, 0u, "passed" ) );
                        ASSERT_NE( nullptr, p );
                        memset( p, int( i & 0xffu ), size );
                        passed.push_back( p );
                    }
                } );
            // The producer is joined, so it has ended before the consumer thread frees its blocks.
            producer.join();
            std::thread consumer(
                [ & ]
                {
                    for( uint32_t i = 0u; i < passed.size(); ++i )
                    {
                        EXPECT_EQ( uint8_t( i ), passed[ i ][ ( i * 37u ) % 1000u ] ) << i;
                        allocator.free( passed[ i ], 0u );
                    }
                } );
            consumer.join();
            if( round == 0 )
            {
                // The block count after the first round is the baseline. Ninety-nine more rounds
                // must not add blocks.
                blocksAfterFirstRound = countBlocks( allocator );
            }
        }
        EXPECT_EQ( blocksAfterFirstRound, countBlocks( allocator ) );
        EXPECT_EQ( 0, tlsf_check( allocator.pHeap ) );
    }

    // A thread that uses more heaps than its cache has places for, while heaps are destroyed and made again at the
    // same address, gets every block from the heap it asked.
    TEST( GrowingAllocator, ThreadCachesFollowHeapsThatComeAndGo )
    {
        constexpr uint32_t HeapCount = 6u;
        // Six heaps are each created with a 1 MiB growth size.
        GrowingAllocator heaps[ HeapCount ];
        for( GrowingAllocator& heap : heaps )
        {
            ASSERT_TRUE( createSystemMemoryAllocator( &heap, 1u * MiB, 0u, 0u ) );
        }
        // Checks whether a pointer falls inside the usable region of any block owned by the given
        // heap.
        const auto isInHeap = []( const GrowingAllocator& heap, const void* p )
        {
            for( const GrowingAllocatorBlock* pBlock = heap.pBlocks; pBlock != nullptr; pBlock = pBlock->pNext )
            {
                const uint8_t* pStart = static_cast< const uint8_t* >( pBlock->usableRegion.pData );
                if( p >= pStart && p < pStart + pBlock->usableRegion.size )
                {
                    return true;
                }
            }
            return false;
        };
        for( uint32_t round = 0u; round < 40u; ++round )
        {
            for( GrowingAllocator& heap : heaps )
            {
                void* blocks[ 8 ] = {};
                for( uint32_t i = 0u; i < 8u; ++i )
                {
                    // Eight blocks from 64 to 512 bytes are taken from each heap in turn. Each one
                    // must lie in that heap's own blocks.
                    blocks[ i ] = heap.allocate( 64u * ( i + 1u ), 16u, 0u, "round" );
                    ASSERT_NE( nullptr, blocks[ i ] );
                    EXPECT_TRUE( isInHeap( heap, blocks[ i ] ) ) << round << " " << i;
                    memset( blocks[ i ], 0x5a, 64u * ( i + 1u ) );
                }
                for( void* p : blocks )
                {
                    heap.free( p, 0u );
                }
            }
            // Each round destroys and recreates one heap in round-robin order, so the allocator
            // object at that address is replaced while the thread keeps using it.
            GrowingAllocator::destroy( &heaps[ round % HeapCount ] );
            ASSERT_TRUE( createSystemMemoryAllocator( &heaps[ round % HeapCount ], 1u * MiB, 0u, 0u ) );
        }
        for( GrowingAllocator& heap : heaps )
        {
            EXPECT_EQ( 0, tlsf_check( heap.pHeap ) );
            GrowingAllocator::destroy( &heap );
        }
    }

    TEST( GrowingAllocator, DestroyOfAnAllocatorNeverCreatedDoesNothing )
    {
        // destroy on an allocator that was never created must leave it inert, so allocate still
        // returns null.
        GrowingAllocator allocator;
        GrowingAllocator::destroy( &allocator );
        EXPECT_EQ( nullptr, allocator.allocate( 8u, 8u, 0u, nullptr ) );
    }
}
