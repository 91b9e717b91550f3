// TLSF allocate/free of random sizes from 16 B to 64 KiB against malloc/free, with up to 1,024 blocks alive. Both
// sides first run the whole size sequence once untimed, so that the pages they use are touched before the timing
// (the TLSF pool is also written through): the figures are the allocators', not the kernel's first-touch faults.
#include "base/sources/global/tlsf.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    using namespace quor;

    constexpr size_t LiveCount = 1024u;

    std::vector< uint64_t > makeSizes()
    {
        std::vector< uint64_t > sizes( 64u * 1024u );
        std::mt19937 random( 7u );
        std::uniform_int_distribution< uint64_t > distribution( 16u, 64u * 1024u );
        for( uint64_t& size : sizes )
        {
            size = distribution( random );
        }
        return sizes;
    }

    void tlsfAllocateFree( benchmark::State& state )
    {
        const std::vector< uint64_t > sizes = makeSizes();
        // Room for every live block at its largest, rounded to the alignment (aligned_alloc takes only multiples).
        const uint64_t heapSize =
            ( TlsfControlSize + LiveCount * ( 64u * 1024u + 64u ) + 1024u + 15u ) & ~uint64_t( 15u );
        void* pMemory = std::aligned_alloc( 16u, heapSize );
        std::memset( pMemory, 0, heapSize );
        TlsfHeap* pHeap = tlsf_create_with_pool( pMemory, heapSize );
        std::vector< void* > live( LiveCount, nullptr );
        size_t next = 0u;
        const auto step = [ & ]() {
            const size_t slot = next % LiveCount;
            tlsf_free( pHeap, live[ slot ] );
            live[ slot ] = tlsf_allocate( pHeap, sizes[ next % sizes.size() ] );
            benchmark::DoNotOptimize( live[ slot ] );
            ++next;
        };
        while( next < sizes.size() )
        {
            step();
        }
        for( auto _ : state )
        {
            step();
        }
        std::free( pMemory );
    }

    void mallocFree( benchmark::State& state )
    {
        const std::vector< uint64_t > sizes = makeSizes();
        std::vector< void* > live( LiveCount, nullptr );
        size_t next = 0u;
        const auto step = [ & ]() {
            const size_t slot = next % LiveCount;
            std::free( live[ slot ] );
            live[ slot ] = std::malloc( sizes[ next % sizes.size() ] );
            benchmark::DoNotOptimize( live[ slot ] );
            ++next;
        };
        while( next < sizes.size() )
        {
            step();
        }
        for( auto _ : state )
        {
            step();
        }
        for( void* p : live )
        {
            std::free( p );
        }
    }
}

BENCHMARK( tlsfAllocateFree );
BENCHMARK( mallocFree );

BENCHMARK_MAIN();
