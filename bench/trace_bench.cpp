// The cost of a trace line that the threshold drops (it is formatted all the same), of a line that reaches the
// sink, and of the clocks every time-out reads.
#include "base/sources/global/debug_system.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"

#include <benchmark/benchmark.h>

namespace
{
    using namespace quor;

    // Counts the texts instead of writing them, so the sink's own cost shows without the terminal's.
    void countText( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* pUserData )
    {
        ++*static_cast< uint64_t* >( pUserData );
    }

    void droppedTrace( benchmark::State& state )
    {
        initializeDebugSystem();
        for( auto _ : state )
        {
            traceVerbose( "[bench] island %u tick %llu took %.2f ms\n", 3u, 123456ull, 1.25f );
        }
        shutdownDebugSystem();
    }
    BENCHMARK( droppedTrace );

    void tracedToCallback( benchmark::State& state )
    {
        initializeDebugSystem();
        uint64_t texts = 0u;
        setTraceCallback( &countText, &texts );
        for( auto _ : state )
        {
            traceInfo( "[bench] island %u tick %llu took %.2f ms\n", 3u, 123456ull, 1.25f );
        }
        setTraceCallback( nullptr, nullptr );
        benchmark::DoNotOptimize( texts );
        shutdownDebugSystem();
    }
    BENCHMARK( tracedToCallback );

    void formatIntoBuffer( benchmark::State& state )
    {
        char buffer[ 128 ];
        for( auto _ : state )
        {
            formatStringToBuffer( buffer, sizeof( buffer ), "%s(%i) : %s", "code/x.cpp", 42, "quor::function" );
            benchmark::DoNotOptimize( buffer );
        }
    }
    BENCHMARK( formatIntoBuffer );

    void monotonicClock( benchmark::State& state )
    {
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( getTimeNs() );
        }
    }
    BENCHMARK( monotonicClock );
}

BENCHMARK_MAIN();
