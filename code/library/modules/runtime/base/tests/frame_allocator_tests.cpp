/*
 * Tests FrameAllocator, a per-frame heap that lives inside a caller-supplied memory range and is
 * rewound by reset instead of being freed block by block. The fixture builds a 16 MiB
 * GrowingAllocator, takes a 1 MiB, 16-byte-aligned range from it, and creates the frame allocator
 * over that range. Teardown reverses the steps in the opposite order. The tests cover rewinding to
 * the same address, silent null on exhaustion, free and zero-fill, use from several threads, calls
 * on an allocator that was never created, and rejection of misaligned memory.
 */
#include "base/sources/global/frame_allocator.h"

#include "base/sources/global/growing_allocator.h"

#include "testsupport/sources/global/test_output.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quor
{
    using test::captureOutput;

    namespace
    {
        using test::MiB;

        // The start-up order: the system allocator, the frame memory from it, the frame allocator over that.
        class FrameAllocatorTest : public testing::Test
        {
          protected:
            void SetUp() override
            {
                ASSERT_TRUE( createSystemMemoryAllocator( &systemAllocator, 16u * MiB, 0u, 0u ) );
                frameMemory =
                    MemoryRange{ systemAllocator.allocate( frameSize, 16u, 0u, "FrameAllocator" ), frameSize };
                ASSERT_NE( nullptr, frameMemory.pData );
                ASSERT_TRUE( FrameAllocator::create( &frameAllocator, frameMemory ) );
            }

            void TearDown() override
            {
                // destroy hands back the range given to create, so it can go back to the system
                // allocator before that allocator itself is destroyed.
                const MemoryRange region = FrameAllocator::destroy( &frameAllocator );
                systemAllocator.free( region.pData, 0u );
                GrowingAllocator::destroy( &systemAllocator );
            }

            uint64_t frameSize = 1u * MiB;
            GrowingAllocator systemAllocator;
            MemoryRange frameMemory = {};
            FrameAllocator frameAllocator;
        };
    }

    TEST_F( FrameAllocatorTest, ResetStartsTheNextFrameAtTheSameAddress )
    {
        // The allocator and the heap inside it report different names.
        EXPECT_STREQ( "FrameMemory", frameAllocator.getName() );
        EXPECT_STREQ( "FrameAllocator", frameAllocator.heap.name );
        void* pFirst = frameAllocator.allocate( 200u, 16u, 0u, "scratch" );
        ASSERT_NE( nullptr, pFirst );
        // The 5000-byte block is left live on purpose, to show that reset discards outstanding
        // blocks.
        EXPECT_NE( nullptr, frameAllocator.allocate( 5000u, 16u, 0u, "scratch" ) );  // never freed: the reset takes it
        FrameAllocator::reset( &frameAllocator );
        // After reset the first 200-byte request lands exactly where the first one did before.
        EXPECT_EQ( pFirst, frameAllocator.allocate( 200u, 16u, 0u, "scratch" ) );
        EXPECT_EQ( frameMemory.pData, frameAllocator.heap.region.pData );
    }

    TEST_F( FrameAllocatorTest, AFullFrameHeapAnswersNullSilently )
    {
        // 2 MiB is larger than the whole 1 MiB frame, so the request fails and prints nothing.
        EXPECT_EQ( "", captureOutput(
                           [ & ] { EXPECT_EQ( nullptr, frameAllocator.allocate( 2u * MiB, 8u, 0u, "too much" ) ); } ) );
        uint64_t taken = 0u;
        // Fills the frame in 64 KiB steps until allocate returns null. Heap bookkeeping keeps the
        // total below 1 MiB, so the test only requires more than half.
        while( frameAllocator.allocate( 64u * 1024u, 8u, 0u, "fill" ) != nullptr )
        {
            taken += 64u * 1024u;
        }
        EXPECT_GT( taken, frameSize / 2u );
        FrameAllocator::reset( &frameAllocator );
        // One reset makes the whole frame available again.
        EXPECT_NE( nullptr, frameAllocator.allocate( 64u * 1024u, 8u, 0u, "fill" ) );
    }

    TEST_F( FrameAllocatorTest, FreeAndZeroFill )
    {
        uint8_t* p = static_cast< uint8_t* >( frameAllocator.allocate( 64u, 8u, 0u, nullptr ) );
        memset( p, 0xcd, 64u );
        frameAllocator.free( p, 0u );
        // Freeing null is accepted as a no-op.
        frameAllocator.free( nullptr, 0u );
        uint8_t* pZeroed = static_cast< uint8_t* >( frameAllocator.allocate( 64u, 8u, AllocationFlag_Zero, nullptr ) );
        // The freed block is served again at the same address, and AllocationFlag_Zero clears the
        // 0xcd pattern written into it.
        EXPECT_EQ( p, pZeroed );
        for( int i = 0; i < 64; ++i )
        {
            ASSERT_EQ( 0u, pZeroed[ i ] );
        }
    }

    TEST_F( FrameAllocatorTest, OtherThreadsAllocateDuringAFrame )
    {
        std::vector< std::thread > threads;
        for( int t = 0; t < 4; ++t )
        {
            threads.emplace_back(
                [ this ]
                {
                    for( int i = 0; i < 500; ++i )
                    {
                        void* p = frameAllocator.allocate( 128u, 16u, 0u, "worker" );
                        // Every other block is freed while the rest stay live, so concurrent
                        // allocate and free calls interleave. The survivors are left for reset.
                        if( p != nullptr && ( i % 2 ) == 0 )
                        {
                            frameAllocator.free( p, 0u );
                        }
                    }
                } );
        }
        for( std::thread& thread : threads )
        {
            thread.join();
        }
        // The heap's own consistency check must pass both after the threads finish and after
        // reset.
        EXPECT_TRUE( frameAllocator.heap.check() );
        FrameAllocator::reset( &frameAllocator );
        EXPECT_TRUE( frameAllocator.heap.check() );
    }

    TEST( FrameAllocator, LifecycleWithoutAHeap )
    {
        // A default-constructed allocator that was never created: reset, allocate and destroy all
        // do nothing harmful, and destroy returns an empty range.
        FrameAllocator allocator;
        FrameAllocator::reset( &allocator );  // nothing to reset
        EXPECT_EQ( nullptr, allocator.allocate( 8u, 8u, 0u, nullptr ) );
        const MemoryRange region = FrameAllocator::destroy( &allocator );
        EXPECT_EQ( nullptr, region.pData );
        EXPECT_EQ( 0u, region.size );

        std::vector< uint64_t > words( 4096 );
        // 4096 words give a 32768-byte range that is word-aligned because it comes from a vector
        // of uint64_t.
        const MemoryRange memory = { words.data(), words.size() * 8u };
        ASSERT_TRUE( FrameAllocator::create( &allocator, memory ) );
        const MemoryRange back = FrameAllocator::destroy( &allocator );
        EXPECT_EQ( memory.pData, back.pData );
        EXPECT_EQ( memory.size, back.size );
        // After the first destroy has handed the range back, destroy returns an empty range.
        EXPECT_EQ( 0u, FrameAllocator::destroy( &allocator ).size );  // a second destroy hands back nothing
    }

    TEST( FrameAllocator, CreateOverMisalignedMemoryFails )
    {
        std::vector< uint64_t > words( 4096 );
        FrameAllocator allocator;
        const std::string output = captureOutput(
            [ & ]
            {
                EXPECT_FALSE( FrameAllocator::create(
                    &allocator, MemoryRange{ reinterpret_cast< uint8_t* >( words.data() ) + 4, 8192u } ) );
            } );
        EXPECT_NE( std::string::npos, output.find( "[tlsf] Could not create new TLSF allocator!\n" ) );
    }
}
