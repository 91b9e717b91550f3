/*
 * Tests LockedTlsfAllocator, a TLSF heap over a memory range the caller supplies.
 * createNamedMemoryAllocator sets it up on the range, and reportAllocatorLeaks prints any live
 * allocations, hands the range back and leaves the allocator without a region, so the tests pair
 * the two. allocate and free are the calls the eight-thread test shares, while the Unlocked
 * variants and the recycling stacks enabled through enableRecycling are used from a single thread.
 * Counters read through getCounter track payload bytes and live, total, peak and failed
 * allocations, and the tests compare them and the captured reports against exact values.
 */
#include "base/sources/global/locked_tlsf_allocator.h"

#include "base/sources/global/growing_allocator.h"

#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>
#include <cstring>

#include <random>
#include <thread>
#include <vector>

namespace quor
{
    using test::captureOutput;

    namespace
    {
        // The words vector gives eight-byte aligned storage; a byte count that is not a multiple
        // of eight is rounded down.
        struct Region
        {
            std::vector< uint64_t > words;
            explicit Region( uint64_t bytes ) : words( bytes / 8u ) {}
            MemoryRange range() { return MemoryRange{ words.data(), words.size() * 8u }; }
        };
    }

    TEST( LockedTlsfAllocator, CreateNamesAndRefusesAnEmptyRegion )
    {
        LockedTlsfAllocator allocator;
        // A null data pointer is refused, and reporting on an allocator that was never created
        // answers an empty range.
        EXPECT_FALSE( createNamedMemoryAllocator( &allocator, MemoryRange{ nullptr, 4096u }, 0u, "Nothing" ) );
        EXPECT_EQ( 0u, reportAllocatorLeaks( &allocator ).size );

        Region region( 64u * 1024u );
        // With no name the allocator calls itself '<unnamed>'; it can be created again on the same
        // region once the report has handed that region back.
        ASSERT_TRUE( createNamedMemoryAllocator( &allocator, region.range(), 0u, nullptr ) );
        EXPECT_STREQ( "<unnamed>", allocator.getName() );
        reportAllocatorLeaks( &allocator );

        ASSERT_TRUE( createNamedMemoryAllocator( &allocator, region.range(), 0u,
                                                 "AnAllocatorNameThatIsFarTooLongForItsField" ) );
        // The long name is cut to its first 31 characters.
        EXPECT_STREQ( "AnAllocatorNameThatIsFarTooLong", allocator.getName() );
        // The report answers the range given at creation and clears the allocator's region, which
        // is what lets the region be used again.
        const MemoryRange back = reportAllocatorLeaks( &allocator );
        EXPECT_EQ( region.range().pData, back.pData );
        EXPECT_EQ( region.range().size, back.size );
        EXPECT_EQ( nullptr, allocator.region.pData );
    }

    TEST( LockedTlsfAllocator, ZeroByteRequestsAreWarnedAboutAndServed )
    {
        Region region( 64u * 1024u );
        LockedTlsfAllocator allocator;
        ASSERT_TRUE( createNamedMemoryAllocator( &allocator, region.range(), 0u, "Heap" ) );
        void* p = nullptr;
        // A zero-byte request prints the warning with the allocation's and the allocator's names
        // and still answers a block; writing four bytes shows the block is usable.
        EXPECT_EQ( "[base] Please don't allocate 0 byte blocks 'Nothing' in 'Heap' !! Waste of memory and all!\n",
                   captureOutput( [ & ] { p = allocator.allocate( 0u, 1u, 0u, "Nothing" ); } ) );
        ASSERT_NE( nullptr, p );
        memset( p, 0xff, 4u );
        EXPECT_EQ( 24u, allocator.getCounter( LockedTlsfAllocatorCounter_PayloadBytes ) );  // the smallest block
        allocator.free( p, 0u );
        EXPECT_EQ( "", captureOutput( [ & ] { reportAllocatorLeaks( &allocator ); } ) );
    }

    TEST( LockedTlsfAllocator, SizesAreRoundedUpToTheAlignment )
    {
        Region region( 64u * 1024u );
        LockedTlsfAllocator allocator;
        ASSERT_TRUE( createNamedMemoryAllocator( &allocator, region.range(), 0u, "Heap" ) );
        // 100 bytes at 64-byte alignment round up to 128 bytes of payload.
        void* p = allocator.allocate( 100u, 64u, 0u, "aligned" );
        ASSERT_NE( nullptr, p );
        EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( p ) % 64u );
        // The heap may keep a tail too small to split off.
        EXPECT_GE( allocator.getCounter( LockedTlsfAllocatorCounter_PayloadBytes ), 128u );
        EXPECT_LT( allocator.getCounter( LockedTlsfAllocatorCounter_PayloadBytes ), 160u );
        allocator.free( p, 0u );
        EXPECT_EQ( 0u, allocator.getCounter( LockedTlsfAllocatorCounter_PayloadBytes ) );
        EXPECT_EQ( "", captureOutput(
                           [ & ]
                           {
                               // 2^64 minus 9, rounded up to the 16-byte alignment, would reach
                               // 2^64; the call must answer null, and the flag keeps it silent.
                               EXPECT_EQ( nullptr, allocator.allocate( ~uint64_t( 0 ) - 8u, 16u,
                                                                       AllocationFlag_NoOutOfMemoryReport, "wraps" ) );
                           } ) );
        reportAllocatorLeaks( &allocator );
    }

    TEST( LockedTlsfAllocator, OutOfMemoryReportNamesTheAllocationAndTellsTheTruth )
    {
        Region region( 64u * 1024u );
        LockedTlsfAllocator allocator;
        ASSERT_TRUE( createNamedMemoryAllocator( &allocator, region.range(), 0u, "IslandHeap" ) );
        void* pKept = allocator.allocate( 1000u, 8u, 0u, "Chunk" );
        ASSERT_NE( nullptr, pKept );
        // The available figure is the 65,536-byte total minus the 1,000 bytes held by 'Chunk'.
        EXPECT_EQ(
            "[base] Allocator 'IslandHeap' is out of memory! - Could not allocate additional 1,048,576 Bytes of "
            "Memory for 'BigThing'! (Total Size:65,536 Bytes Available: 64,536 Bytes)\n",
            captureOutput( [ & ] { EXPECT_EQ( nullptr, allocator.allocate( 1024u * 1024u, 8u, 0u, "BigThing" ) ); } ) );
        // With AllocationFlag_NoOutOfMemoryReport a single call fails without a message, yet both
        // failures are counted.
        EXPECT_EQ( "", captureOutput(
                           [ & ] {
                               EXPECT_EQ( nullptr, allocator.allocate( 1024u * 1024u, 8u,
                                                                       AllocationFlag_NoOutOfMemoryReport, "Quiet" ) );
                           } ) );
        EXPECT_EQ( 2u, allocator.getCounter( LockedTlsfAllocatorCounter_FailedAllocations ) );
        allocator.free( pKept, 0u );
        reportAllocatorLeaks( &allocator );

        LockedTlsfAllocator silent;
        // LockedTlsfAllocatorFlag_NoOutOfMemoryReport at creation silences the report even when
        // the call itself passes no flag.
        ASSERT_TRUE( createNamedMemoryAllocator( &silent, region.range(), LockedTlsfAllocatorFlag_NoOutOfMemoryReport,
                                                 "Silent" ) );
        EXPECT_EQ( "",
                   captureOutput( [ & ] { EXPECT_EQ( nullptr, silent.allocate( 1024u * 1024u, 8u, 0u, "Big" ) ); } ) );
        reportAllocatorLeaks( &silent );
    }

    TEST( LockedTlsfAllocator, LeakReportGivesNameBytesAndCount )
    {
        Region region( 64u * 1024u );
        LockedTlsfAllocator allocator;
        ASSERT_TRUE( createNamedMemoryAllocator( &allocator, region.range(), 0u, "Leaky" ) );
        void* pA = allocator.allocate( 100u, 8u, 0u, "a" );  // 104 bytes of payload
        void* pB = allocator.allocate( 3000u, 8u, 0u, "b" );
        void* pC = allocator.allocate( 10u, 8u, 0u, "c" );  // 24
        // b is freed, but the peak of 104 + 3000 + 24 = 3128 bytes stays, while two allocations
        // remain live.
        allocator.free( pB, 0u );
        EXPECT_EQ( 2u, allocator.getCounter( LockedTlsfAllocatorCounter_LiveAllocations ) );
        EXPECT_EQ( 3u, allocator.getCounter( LockedTlsfAllocatorCounter_TotalAllocations ) );
        EXPECT_EQ( 3128u, allocator.getCounter( LockedTlsfAllocatorCounter_PeakPayloadBytes ) );
        (void)pA;
        (void)pC;
        // The report gives the allocator's name, the leaked bytes and the live count, and
        // afterwards the live counter reads zero.
        EXPECT_EQ( "[base] Memory Allocator 'Leaky' leaked 144 Bytes of Memory in 2 allocations!\n",
                   captureOutput( [ & ] { reportAllocatorLeaks( &allocator ); } ) );
        EXPECT_EQ( 0u, allocator.counters[ LockedTlsfAllocatorCounter_LiveAllocations ] );
    }

    TEST( LockedTlsfAllocator, RecycledBlocksCountAsFreedAndGoBackWhenTheHeapIsFull )
    {
        Region region( 64u * 1024u );
        LockedTlsfAllocator allocator;
        ASSERT_TRUE( createNamedMemoryAllocator( &allocator, region.range(), 0u, "Recycling" ) );
        // A limit without storage for the stacks recycles nothing.
        allocator.recycleLimit = 16u * 1024u;
        void* pPlain = allocator.allocateUnlocked( 400u, 16u, 0u, "plain" );
        allocator.freeUnlocked( pPlain, 0u );
        EXPECT_EQ( 0u, allocator.recycledBytes );
        // Storage too small for an entry a class is refused.
        std::vector< LockedTlsfAllocator::RecycledBlock > stacks( LockedTlsfAllocator::RecycleClassCount * 64u );
        EXPECT_FALSE( allocator.enableRecycling( MemoryRange{ stacks.data(), 8u }, 16u * 1024u ) );
        // The storage holds RecycleClassCount * 64 entries, so each class gets a stack of 64.
        ASSERT_TRUE( allocator.enableRecycling(
            MemoryRange{ stacks.data(), stacks.size() * sizeof( LockedTlsfAllocator::RecycledBlock ) }, 16u * 1024u ) );
        EXPECT_EQ( 64u, allocator.recycleStackCapacity );
        // A freed block that fits a class waits on its stack instead of going back to the heap,
        // yet the live and payload counters already treat it as freed.
        void* pFirst = allocator.allocateUnlocked( 400u, 16u, 0u, "a" );
        ASSERT_NE( nullptr, pFirst );
        allocator.freeUnlocked( pFirst, 0u );
        EXPECT_EQ( 0u, allocator.getCounter( LockedTlsfAllocatorCounter_LiveAllocations ) );
        EXPECT_EQ( 0u, allocator.getCounter( LockedTlsfAllocatorCounter_PayloadBytes ) );
        // A request of the size (or a little less) takes the waiting block; a larger one does not.
        void* pLarger = allocator.allocateUnlocked( 420u, 16u, 0u, "b" );
        EXPECT_NE( pFirst, pLarger );
        EXPECT_EQ( pFirst, allocator.allocateUnlocked( 390u, 16u, 0u, "c" ) );
        EXPECT_EQ( 2u, allocator.getCounter( LockedTlsfAllocatorCounter_LiveAllocations ) );
        allocator.freeUnlocked( pFirst, 0u );
        allocator.freeUnlocked( pLarger, 0u );
        // The two freed blocks now wait, so recycledBytes is above zero.
        EXPECT_NE( 0u, allocator.recycledBytes );

        // A waiting block is neither read nor written: what its last user left stays, and the last one of a size
        // freed is the first taken again.
        uint8_t* pMarked = static_cast< uint8_t* >( allocator.allocateUnlocked( 200u, 16u, 0u, "marked" ) );
        void* pOther = allocator.allocateUnlocked( 200u, 16u, 0u, "other" );
        ASSERT_NE( nullptr, pMarked );
        std::memset( pMarked, 0x5a, 200u );
        allocator.freeUnlocked( pOther, 0u );
        allocator.freeUnlocked( pMarked, 0u );
        EXPECT_EQ( std::vector< uint8_t >( 200u, 0x5au ), std::vector< uint8_t >( pMarked, pMarked + 200u ) );
        uint64_t blockSize = 0u;
        // allocateUnlockedSized also reports the size of the block it hands out, which matches the
        // heap's own record for that block.
        EXPECT_EQ( pMarked, allocator.allocateUnlockedSized( 200u, 16u, 0u, "again", &blockSize ) );
        EXPECT_EQ( blockSize, TlsfAllocator::getBlockSize( pMarked ) );
        // pOther was freed before pMarked, so it comes back second.
        EXPECT_EQ( pOther, allocator.allocateUnlocked( 200u, 16u, 0u, "again" ) );
        allocator.freeUnlocked( pMarked, 0u );
        allocator.freeUnlocked( pOther, 0u );

        // Blocks that fill the heap wait when freed, as many of a size as its stack holds (the rest go back at
        // once); they make room when a request finds the heap full, and nothing is reported as lost.
        allocator.recycleLimit = 64u * 1024u;
        std::vector< void* > blocks;
        // Allocating 400-byte blocks quietly until null is answered fills the 64 KiB heap.
        for( void* p = nullptr;
             ( p = allocator.allocateUnlocked( 400u, 16u, AllocationFlag_NoOutOfMemoryReport, "fill" ) ) != nullptr; )
        {
            blocks.push_back( p );
        }
        EXPECT_GT( blocks.size(), 100u );
        for( void* p : blocks )
        {
            allocator.freeUnlocked( p, 0u );
        }
        EXPECT_EQ( 0u, allocator.getCounter( LockedTlsfAllocatorCounter_LiveAllocations ) );
        EXPECT_EQ( 64u, allocator.recycleCounts[ 25 ] );  // 400 bytes: the class of 25 steps of 16
        void* pBig = nullptr;
        // The 32 KiB request finds the heap full, so the waiting blocks go back to make room; no
        // out-of-memory report is printed and recycledBytes drops to zero.
        EXPECT_EQ( "", captureOutput( [ & ] { pBig = allocator.allocateUnlocked( 32u * 1024u, 16u, 0u, "big" ); } ) );
        EXPECT_NE( nullptr, pBig );
        EXPECT_EQ( 0u, allocator.recycledBytes );
        allocator.freeUnlocked( pBig, 0u );
        EXPECT_EQ( "", captureOutput( [ & ] { reportAllocatorLeaks( &allocator ); } ) );
    }

    TEST( LockedTlsfAllocator, OverMemoryFromTheSystemAllocator )
    {
        GrowingAllocator systemAllocator;
        ASSERT_TRUE( createSystemMemoryAllocator( &systemAllocator, 8u * 1024u * 1024u, 0u, 0u ) );
        // The island's memory is a 1 MiB block from the system allocator.
        const MemoryRange memory = { systemAllocator.allocate( 1024u * 1024u, 16u, 0u, "IslandMemory" ),
                                     1024u * 1024u };
        LockedTlsfAllocator allocator;
        ASSERT_TRUE( createNamedMemoryAllocator( &allocator, memory, 0u, "Island" ) );
        // AllocationFlag_Zero hands the block out cleared; the test checks the first and last
        // bytes.
        uint8_t* p = static_cast< uint8_t* >( allocator.allocate( 4096u, 16u, AllocationFlag_Zero, "zeroed" ) );
        ASSERT_NE( nullptr, p );
        EXPECT_EQ( 0u, p[ 0 ] | p[ 4095 ] );
        allocator.free( p, 0u );
        // The report hands back the island's range, which is freed to the system allocator before
        // that allocator is destroyed.
        const MemoryRange back = reportAllocatorLeaks( &allocator );
        systemAllocator.free( back.pData, 0u );
        GrowingAllocator::destroy( &systemAllocator );
    }

    TEST( LockedTlsfAllocator, ManyThreadsAllocateAndFree )
    {
        Region region( 16u * 1024u * 1024u );
        LockedTlsfAllocator allocator;
        ASSERT_TRUE( createNamedMemoryAllocator( &allocator, region.range(), 0u, "Shared" ) );
        std::vector< std::thread > threads;
        // One counter per thread, so no thread writes another thread's entry.
        std::vector< int > corruptions( 8, 0 );
        for( int t = 0; t < 8; ++t )
        {
            threads.emplace_back(
                [ &allocator, &corruptions, t ]
                {
                    // A fixed seed per thread keeps each thread's sequence of sizes and choices
                    // repeatable.
                    std::mt19937 generator( uint32_t( 100 + t ) );
                    std::vector< std::pair< uint8_t*, uint64_t > > live;
                    for( int step = 0; step < 4000; ++step )
                    {
                        // Up to 32 blocks are held; while below that, about two steps in three
                        // allocate and the rest free the newest block.
                        if( live.size() < 32u && ( generator() % 3u ) != 0u )
                        {
                            const uint64_t size = 1u + generator() % 4000u;
                            uint8_t* p = static_cast< uint8_t* >( allocator.allocate( size, 8u, 0u, "thread" ) );
                            if( p != nullptr )
                            {
                                // Filling with t + 1 makes every byte nonzero and particular to
                                // this thread.
                                memset( p, t + 1, size );
                                live.emplace_back( p, size );
                            }
                        }
                        else if( !live.empty() )
                        {
                            auto [ p, size ] = live.back();
                            live.pop_back();
                            // A zero byte, or a last byte other than t + 1, means something else
                            // wrote into the block while this thread held it.
                            corruptions[ t ] += memchr( p, 0, size ) != nullptr || p[ size - 1u ] != uint8_t( t + 1 );
                            allocator.free( p, 0u );
                        }
                    }
                    // Blocks still held at the end are freed so the counters can return to zero.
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
            EXPECT_EQ( 0, corruptions[ t ] ) << t;
        }
        // With every block freed, payload and bookkeeping bytes are back to zero, and the heap's
        // own consistency check must pass.
        EXPECT_EQ( 0u, allocator.getCounter( LockedTlsfAllocatorCounter_PayloadBytes ) );
        EXPECT_EQ( 0u, allocator.getCounter( LockedTlsfAllocatorCounter_BookkeepingBytes ) );
        EXPECT_TRUE( allocator.heap.check() );
        EXPECT_EQ( "", captureOutput( [ & ] { reportAllocatorLeaks( &allocator ); } ) );
    }
}
