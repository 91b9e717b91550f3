// formatString against snprintf, both writing into a 256-byte buffer.
#include "base/sources/global/format_string.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{
    using namespace quor;

    // A fixed window that is simply reused: the benchmark measures formatting, not the destination.
    struct BufferStream : WriteStream
    {
        uint8_t buffer[ 256 ];

        BufferStream() : WriteStream{} { reset(); }

        void reset() { open( buffer, sizeof( buffer ), &BufferStream::rewind, "<bench>" ); }

        static uint64_t rewind( WriteStream* pStream, uint64_t /*wanted*/ )
        {
            const uint64_t taken = pStream->position;
            pStream->position = 0u;
            return taken;
        }
    };

    template< typename T >
    void formatEngine( benchmark::State& state, const char* pFormat, T value )
    {
        BufferStream stream;
        for( auto _ : state )
        {
            stream.reset();
            formatString( &stream, pFormat, value );
            benchmark::DoNotOptimize( stream.buffer );
        }
    }

    template< typename T >
    void formatSnprintf( benchmark::State& state, const char* pFormat, T value )
    {
        char buffer[ 256 ];
        for( auto _ : state )
        {
            snprintf( buffer, sizeof( buffer ), pFormat, value );
            benchmark::DoNotOptimize( buffer );
        }
    }

    void engineInt( benchmark::State& state ) { formatEngine( state, "%d", 123456789 ); }
    void snprintfInt( benchmark::State& state ) { formatSnprintf( state, "%d", 123456789 ); }
    void engineGroupedInt( benchmark::State& state ) { formatEngine( state, "%,d", 123456789 ); }
    void snprintfGroupedInt( benchmark::State& state ) { formatSnprintf( state, "%'d", 123456789 ); }
    void engineString( benchmark::State& state ) { formatEngine( state, "%s", "[islandserver] a typical text" ); }
    void snprintfString( benchmark::State& state ) { formatSnprintf( state, "%s", "[islandserver] a typical text" ); }
    void engineFloatSmall( benchmark::State& state ) { formatEngine( state, "%f", 1.25f ); }
    void snprintfFloatSmall( benchmark::State& state ) { formatSnprintf( state, "%f", double( 1.25f ) ); }
    void engineFloatLarge( benchmark::State& state ) { formatEngine( state, "%f", 123456.789f ); }
    void snprintfFloatLarge( benchmark::State& state ) { formatSnprintf( state, "%f", double( 123456.789f ) ); }
    void engineFloatHuge( benchmark::State& state ) { formatEngine( state, "%f", 1e20f ); }
    void snprintfFloatHuge( benchmark::State& state ) { formatSnprintf( state, "%f", double( 1e20f ) ); }
}

BENCHMARK( engineInt );
BENCHMARK( snprintfInt );
BENCHMARK( engineGroupedInt );
BENCHMARK( snprintfGroupedInt );
BENCHMARK( engineString );
BENCHMARK( snprintfString );
BENCHMARK( engineFloatSmall );
BENCHMARK( snprintfFloatSmall );
BENCHMARK( engineFloatLarge );
BENCHMARK( snprintfFloatLarge );
BENCHMARK( engineFloatHuge );
BENCHMARK( snprintfFloatHuge );

BENCHMARK_MAIN();
