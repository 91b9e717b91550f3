// Half-float conversion of 1 M values both ways: the base's array and single conversions against a plain loop of
// the processor's own conversion instructions (F16C, _cvtss_sh / _cvtsh_ss) on the same values. The instructions
// follow IEEE halves (infinities, NaNs) where the base's halves saturate, and round subnormals from every bit where
// the base's drop the bits below 2^-37 first, so the values stay between 2^-14 and 65,504 in magnitude, where both
// agree (checked before timing).
#include "base/sources/global/half_float.h"
#include "bench_ratio.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    using namespace quor;

    // This is 2^20, which is 1,048,576 values.
    constexpr size_t ValueCount = 1u << 20;

    struct Values
    {
        std::vector< float > floats;
        std::vector< uint16_t > halves;

        Values()
            : floats( ValueCount )
            , halves( ValueCount )
        {
            std::mt19937 engine( 1u );
            // The exponent is uniform in [-14, 15), so magnitudes run from 2^-14 to just under
            // 2^15 (32,768). That keeps them inside the range where both conversions agree.
            std::uniform_real_distribution< float > exponent( -14.0f, 15.0f );
            std::uniform_real_distribution< float > sign( -1.0f, 1.0f );
            for( size_t i = 0u; i < ValueCount; ++i )
            {
                // A second draw picks the sign. For example, an exponent of 3.5 gives about 11.31,
                // negated when the sign draw is below zero.
                floats[ i ] = ( sign( engine ) < 0.0f ? -1.0f : 1.0f ) * std::exp2( exponent( engine ) );
                // The halves come from the base's own single conversion and are the input of every
                // half-to-float benchmark.
                convertFloatToHalf( &halves[ i ], floats[ i ] );
            }
        }
    };

    const Values& values()
    {
        // The values are built once at first use and shared by all six benchmarks and both checks.
        static const Values s_values;
        return s_values;
    }

    // The target attribute enables the F16C instructions for this function alone, without
    // compiling the whole file for them.
    __attribute__( ( target( "f16c" ) ) ) void f16cFloatsToHalves( uint16_t* pOut, const float* pIn, size_t count )
    {
        for( size_t i = 0u; i < count; ++i )
        {
            // _MM_FROUND_TO_NEAREST_INT selects rounding to nearest, ties to even.
            pOut[ i ] = _cvtss_sh( pIn[ i ], _MM_FROUND_TO_NEAREST_INT );
        }
    }

    __attribute__( ( target( "f16c" ) ) ) void f16cHalvesToFloats( float* pOut, const uint16_t* pIn, size_t count )
    {
        for( size_t i = 0u; i < count; ++i )
        {
            pOut[ i ] = _cvtsh_ss( pIn[ i ] );
        }
    }

    // Every side converts the values to what the processor's instructions give (checked once, before timing).
    template< typename Convert >
    bool givesTheProcessorsHalves( Convert convert )
    {
        const std::vector< float >& in = values().floats;
        std::vector< uint16_t > ours( ValueCount );
        std::vector< uint16_t > peer( ValueCount );
        convert( ours.data(), in.data(), ValueCount );
        f16cFloatsToHalves( peer.data(), in.data(), ValueCount );
        // Comparing the vectors compares every half's bits, so one differing value fails the
        // check.
        return ours == peer;
    }

    template< typename Convert >
    bool givesTheProcessorsFloats( Convert convert )
    {
        const std::vector< uint16_t >& in = values().halves;
        std::vector< float > ours( ValueCount );
        std::vector< float > peer( ValueCount );
        convert( ours.data(), in.data(), ValueCount );
        f16cHalvesToFloats( peer.data(), in.data(), ValueCount );
        // memcmp compares the floats' bits rather than their values, so +0 against -0, or NaNs
        // with different bits, would count as a mismatch.
        return memcmp( ours.data(), peer.data(), ValueCount * sizeof( float ) ) == 0;
    }

    template< typename Convert >
    void toHalves( benchmark::State& state, Convert convert )
    {
        // The check converts all values once, untimed, each time the benchmark runs; a mismatch
        // skips the benchmark.
        if( !givesTheProcessorsHalves( convert ) )
        {
            state.SkipWithError( "the conversions disagree" );
            return;
        }
        const std::vector< float >& in = values().floats;
        std::vector< uint16_t > out( ValueCount );
        for( auto _ : state )
        {
            convert( out.data(), in.data(), ValueCount );
            benchmark::DoNotOptimize( out.data() );
            // ClobberMemory makes the written output count as used, so the conversion cannot be
            // dropped.
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( ValueCount ) );
    }

    template< typename Convert >
    void toFloats( benchmark::State& state, Convert convert )
    {
        if( !givesTheProcessorsFloats( convert ) )
        {
            state.SkipWithError( "the conversions disagree" );
            return;
        }
        const std::vector< uint16_t >& in = values().halves;
        std::vector< float > out( ValueCount );
        for( auto _ : state )
        {
            convert( out.data(), in.data(), ValueCount );
            benchmark::DoNotOptimize( out.data() );
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( ValueCount ) );
    }

    // The array conversion is passed directly, with the same signature as the F16C loop.
    void floatsToHalvesArray( benchmark::State& state ) { toHalves( state, &convertFloatsToHalves ); }
    void floatsToHalvesSingle( benchmark::State& state )
    {
        // This side calls the single conversion once per value, so the array benchmark can be
        // compared against a per-value loop.
        toHalves( state, []( uint16_t* pOut, const float* pIn, size_t count ) {
            for( size_t i = 0u; i < count; ++i )
            {
                convertFloatToHalf( pOut + i, pIn[ i ] );
            }
        } );
    }
    void floatsToHalvesF16c( benchmark::State& state ) { toHalves( state, &f16cFloatsToHalves ); }

    void halvesToFloatsArray( benchmark::State& state ) { toFloats( state, &convertHalvesToFloats ); }
    void halvesToFloatsSingle( benchmark::State& state )
    {
        toFloats( state, []( float* pOut, const uint16_t* pIn, size_t count ) {
            for( size_t i = 0u; i < count; ++i )
            {
                convertHalfToFloat( pOut + i, pIn[ i ] );
            }
        } );
    }
    void halvesToFloatsF16c( benchmark::State& state ) { toFloats( state, &f16cHalvesToFloats ); }
}

BENCHMARK( floatsToHalvesArray );
BENCHMARK( floatsToHalvesSingle );
BENCHMARK( floatsToHalvesF16c );
BENCHMARK( halvesToFloatsArray );
BENCHMARK( halvesToFloatsSingle );
BENCHMARK( halvesToFloatsF16c );

QUOR_BENCH_RATIO( "floatsToHalvesSingle", "floatsToHalvesF16c" );
QUOR_BENCH_RATIO( "floatsToHalvesArray", "floatsToHalvesF16c" );
QUOR_BENCH_RATIO( "halvesToFloatsSingle", "halvesToFloatsF16c" );
QUOR_BENCH_RATIO( "halvesToFloatsArray", "halvesToFloatsF16c" );

QUOR_BENCH_MAIN();
