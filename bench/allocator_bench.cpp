// The system (growing) and locked TLSF allocators against malloc/free on 1, 2 and 8 threads sharing one allocator
// (and the locked heap once per thread, for what sharing costs):
// random sizes from 16 B to 4 KiB, 256 blocks alive per thread; the frame allocator against malloc/free on one
// thread, reset at every frame of 256 allocations, as it is used. Failed allocations are counted: a benchmark with any
// is reported as an error, so an allocator that hands out nothing cannot pass for fast.
#include "base/sources/global/frame_allocator.h"
#include "bench_ratio.h"
#include "base/sources/global/growing_allocator.h"
#include "base/sources/global/locked_tlsf_allocator.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
    using namespace quor;

    constexpr size_t LiveCount = 256u;
    constexpr uint64_t MiB = 1024u * 1024u;

    // Created once, shared by every benchmark thread, never destroyed (the process ends with the benchmarks).
    struct SharedAllocators
    {
        GrowingAllocator system;
        FrameAllocator frame;
        LockedTlsfAllocator locked;

        SharedAllocators()
        {
            createSystemMemoryAllocator( &system, 128u * MiB, 0u, 0u );
            FrameAllocator::create( &frame,
                                    MemoryRange{ system.allocate( 64u * MiB, 16u, 0u, "FrameAllocator" ), 64u * MiB } );
            createNamedMemoryAllocator( &locked,
                                        MemoryRange{ system.allocate( 64u * MiB, 16u, 0u, "BenchHeap" ), 64u * MiB },
                                        0u, "BenchHeap" );
        }
    };

    SharedAllocators& getAllocators()
    {
        static SharedAllocators s_allocators;
        return s_allocators;
    }

    std::vector< uint64_t > makeSizes( uint32_t seed )
    {
        std::vector< uint64_t > sizes( 16u * 1024u );
        std::mt19937 random( seed );
        std::uniform_int_distribution< uint64_t > distribution( 16u, 4096u );
        for( uint64_t& size : sizes )
        {
            size = distribution( random );
        }
        return sizes;
    }

    template< typename Allocate, typename Free >
    void run( benchmark::State& state, Allocate allocate, Free release )
    {
        const std::vector< uint64_t > sizes = makeSizes( uint32_t( state.thread_index() ) );
        std::vector< void* > live( LiveCount, nullptr );
        size_t next = 0u;
        uint64_t failed = 0u;
        for( auto _ : state )
        {
            const size_t slot = next % LiveCount;
            release( live[ slot ] );
            live[ slot ] = allocate( sizes[ next % sizes.size() ] );
            failed += live[ slot ] == nullptr ? 1u : 0u;
            benchmark::DoNotOptimize( live[ slot ] );
            ++next;
        }
        for( void* p : live )
        {
            release( p );
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) );
        state.counters[ "failed" ] = benchmark::Counter( double( failed ), benchmark::Counter::kAvgThreads );
        if( failed != 0u )
        {
            state.SkipWithError( "allocations failed" );
        }
    }

    void runWith( benchmark::State& state, MemoryAllocator* pAllocator )
    {
        run(
            state, [ pAllocator ]( uint64_t size ) { return pAllocator->allocate( size, 16u, 0u, "bench" ); },
            [ pAllocator ]( void* p ) { pAllocator->free( p, 0u ); } );
    }

    void growingAllocator( benchmark::State& state )
    {
        runWith( state, &getAllocators().system );
    }

    // A frame's blocks are never freed one by one: the frame is reset when its slots come round again.
    void frameAllocator( benchmark::State& state )
    {
        FrameAllocator* pFrame = &getAllocators().frame;
        size_t calls = 0u;
        run(
            state,
            [ pFrame, &calls ]( uint64_t size )
            {
                if( calls++ % LiveCount == 0u )
                {
                    FrameAllocator::reset( pFrame );
                }
                return pFrame->allocate( size, 16u, 0u, "bench" );
            },
            []( void* ) {} );
    }

    void lockedTlsfAllocator( benchmark::State& state )
    {
        runWith( state, &getAllocators().locked );
    }

    // The same heap, one per thread: what the locked heap costs without its threads waiting for each other.
    void lockedTlsfAllocatorPerThread( benchmark::State& state )
    {
        constexpr uint64_t RegionSize = 8u * MiB;
        GrowingAllocator* pSystem = &getAllocators().system;
        void* pRegion = pSystem->allocate( RegionSize, 16u, 0u, "BenchThreadHeap" );
        LockedTlsfAllocator heap;
        if( pRegion == nullptr || !createNamedMemoryAllocator( &heap, MemoryRange{ pRegion, RegionSize }, 0u,
                                                               "BenchThreadHeap" ) )
        {
            state.SkipWithError( "no heap" );
            return;
        }
        runWith( state, &heap );
        reportAllocatorLeaks( &heap );
        pSystem->free( pRegion, 0u );
    }

    void mallocFree( benchmark::State& state )
    {
        run(
            state, []( uint64_t size ) { return std::malloc( size ); }, []( void* p ) { std::free( p ); } );
    }
}  // namespace

BENCHMARK( growingAllocator )->Threads( 1 )->Threads( 2 )->Threads( 8 )->UseRealTime();
BENCHMARK( frameAllocator )->Threads( 1 )->UseRealTime();
BENCHMARK( lockedTlsfAllocator )->Threads( 1 )->Threads( 2 )->Threads( 8 )->UseRealTime();
BENCHMARK( lockedTlsfAllocatorPerThread )->Threads( 1 )->Threads( 8 )->UseRealTime();
BENCHMARK( mallocFree )->Threads( 1 )->Threads( 2 )->Threads( 8 )->UseRealTime();

QUOR_BENCH_RATIO( "growingAllocator/real_time/threads:1", "mallocFree/real_time/threads:1" );
QUOR_BENCH_RATIO( "growingAllocator/real_time/threads:2", "mallocFree/real_time/threads:2" );
QUOR_BENCH_RATIO( "growingAllocator/real_time/threads:8", "mallocFree/real_time/threads:8" );
QUOR_BENCH_RATIO( "frameAllocator/real_time/threads:1", "mallocFree/real_time/threads:1" );
QUOR_BENCH_RATIO( "lockedTlsfAllocator/real_time/threads:1", "mallocFree/real_time/threads:1" );
QUOR_BENCH_RATIO( "lockedTlsfAllocator/real_time/threads:2", "mallocFree/real_time/threads:2" );
QUOR_BENCH_RATIO( "lockedTlsfAllocator/real_time/threads:8", "mallocFree/real_time/threads:8" );
QUOR_BENCH_RATIO( "lockedTlsfAllocatorPerThread/real_time/threads:8", "mallocFree/real_time/threads:8" );

QUOR_BENCH_MAIN();
