// formatString against snprintf, both writing into a 256-byte buffer. The format text and the value reach snprintf
// through an opaque pointer, so that the compiler cannot turn the call into a copy of a known text; a pair is
// skipped when the two sides do not write the same text.
#include "base/sources/global/format_string.h"
#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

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
    std::string formatOnce( const char* pFormat, T value )
    {
        BufferStream stream;
        formatString( &stream, pFormat, value );
        return std::string( reinterpret_cast< const char* >( stream.buffer ), stream.position );
    }

    template< typename T >
    void formatEngine( benchmark::State& state, const char* pFormat, T value )
    {
        BufferStream stream;
        for( auto _ : state )
        {
            stream.reset();
            formatString( &stream, pFormat, value );
            benchmark::DoNotOptimize( stream.buffer );
            benchmark::ClobberMemory();
        }
    }

    // Floats: the engine rounds the float's digits, snprintf the double's exact value, so the last digit may
    // differ; the work is the same.
    template< typename T >
    void formatSnprintf( benchmark::State& state, const char* pEngineFormat, const char* pFormat, T value,
                         bool sameText = true )
    {
        char buffer[ 256 ];
        snprintf( buffer, sizeof( buffer ), pFormat, value );
        if( sameText && formatOnce( pEngineFormat, value ) != buffer )
        {
            state.SkipWithError( "snprintf writes another text" );
            return;
        }
        for( auto _ : state )
        {
            const char* pOpaqueFormat = pFormat;
            T opaqueValue = value;
            benchmark::DoNotOptimize( pOpaqueFormat );
            benchmark::DoNotOptimize( opaqueValue );
            snprintf( buffer, sizeof( buffer ), pOpaqueFormat, opaqueValue );
            benchmark::DoNotOptimize( buffer );
            benchmark::ClobberMemory();
        }
    }

    // snprintf has no thousands separators in the C locale: the peer is snprintf followed by the grouping loop a
    // user would write.
    void snprintfGrouped( char* pBuffer, size_t size, int value )
    {
        char digits[ 16 ];
        const int length = snprintf( digits, sizeof( digits ), "%d", value );
        const int first = digits[ 0 ] == '-' ? 1 : 0;
        size_t out = 0u;
        for( int index = 0; index < length && out + 1u < size; ++index )
        {
            if( index > first && ( length - index ) % 3 == 0 )
            {
                pBuffer[ out++ ] = ',';
            }
            pBuffer[ out++ ] = digits[ index ];
        }
        pBuffer[ out ] = '\0';
    }

    void engineInt( benchmark::State& state )
    {
        formatEngine( state, "%d", 123456789 );
    }
    void snprintfInt( benchmark::State& state )
    {
        formatSnprintf( state, "%d", "%d", 123456789 );
    }
    void engineGroupedInt( benchmark::State& state )
    {
        formatEngine( state, "%,d", 123456789 );
    }
    void snprintfGroupedInt( benchmark::State& state )
    {
        char buffer[ 256 ];
        snprintfGrouped( buffer, sizeof( buffer ), 123456789 );
        if( formatOnce( "%,d", 123456789 ) != buffer )
        {
            state.SkipWithError( "the grouping loop writes another text" );
            return;
        }
        for( auto _ : state )
        {
            int value = 123456789;
            benchmark::DoNotOptimize( value );
            snprintfGrouped( buffer, sizeof( buffer ), value );
            benchmark::DoNotOptimize( buffer );
            benchmark::ClobberMemory();
        }
    }
    void engineString( benchmark::State& state )
    {
        formatEngine( state, "%s", "[islandserver] a typical text" );
    }
    void snprintfString( benchmark::State& state )
    {
        formatSnprintf( state, "%s", "%s", "[islandserver] a typical text" );
    }
    void engineFloatSmall( benchmark::State& state )
    {
        formatEngine( state, "%f", 1.25f );
    }
    void snprintfFloatSmall( benchmark::State& state )
    {
        formatSnprintf( state, "%f", "%f", double( 1.25f ), false );
    }
    void engineFloatLarge( benchmark::State& state )
    {
        formatEngine( state, "%f", 123456.789f );
    }
    void snprintfFloatLarge( benchmark::State& state )
    {
        formatSnprintf( state, "%f", "%f", double( 123456.789f ), false );
    }
    void engineFloatHuge( benchmark::State& state )
    {
        formatEngine( state, "%f", 1e20f );
    }
    void snprintfFloatHuge( benchmark::State& state )
    {
        formatSnprintf( state, "%f", "%f", double( 1e20f ), false );
    }
}  // namespace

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

QUOR_BENCH_RATIO( "engineInt", "snprintfInt" );
QUOR_BENCH_RATIO( "engineGroupedInt", "snprintfGroupedInt" );
QUOR_BENCH_RATIO( "engineString", "snprintfString" );
QUOR_BENCH_RATIO( "engineFloatSmall", "snprintfFloatSmall" );
QUOR_BENCH_RATIO( "engineFloatLarge", "snprintfFloatLarge" );
QUOR_BENCH_RATIO( "engineFloatHuge", "snprintfFloatHuge" );

QUOR_BENCH_MAIN();
