// Gradient-noise evaluations per second in two and three dimensions, with the single-octave gradient noise of
// libnoise (GradientCoherentNoise3D, standard quality; it has no two-dimensional form, so z is 0 there) at the same
// points.
#include "math/sources/global/noise.h"

#include <benchmark/benchmark.h>
#include <libnoise/noisegen.h>

#include <random>
#include <vector>

namespace
{
    using namespace quor;

    // Each iteration evaluates every point once, and items are reported per evaluation.
    constexpr size_t PointCount = 4096u;

    const std::vector< Vector3 >& points()
    {
        static const std::vector< Vector3 > s_points = [] {
            MwcRandom generator = { 1u, 2u };
            // initializeNoise runs with a fixed generator inside the static initialiser, so it
            // happens once, before any benchmark's first evaluation, with the same result on every
            // run.
            initializeNoise( &generator );
            std::mt19937 engine( 1u );
            // Coordinates span [-200, 200]; both libraries evaluate the same points.
            std::uniform_real_distribution< float > coordinate( -200.0f, 200.0f );
            std::vector< Vector3 > result;
            for( size_t i = 0u; i < PointCount; ++i )
            {
                result.push_back( Vector3{ coordinate( engine ), coordinate( engine ), coordinate( engine ), 0.0f } );
            }
            return result;
        }();
        return s_points;
    }

    template< typename Evaluate >
    void measure( benchmark::State& state, Evaluate evaluate )
    {
        const std::vector< Vector3 >& inputs = points();
        for( auto _ : state )
        {
            // Summing feeds every evaluation's result into DoNotOptimize, so no call can be
            // dropped as unused.
            float sum = 0.0f;
            for( const Vector3& p : inputs )
            {
                sum += evaluate( p );
            }
            benchmark::DoNotOptimize( sum );
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( PointCount ) );
    }

    void noise2dQuor( benchmark::State& state )
    {
        measure( state, []( const Vector3& p ) { return noise2d( p.x, p.y ); } );
    }
    void noise2dLibnoise( benchmark::State& state )
    {
        // libnoise takes doubles; the float coordinates widen exactly, and the result narrows back
        // to float so both sides sum alike.
        measure( state, []( const Vector3& p ) { return float( noise::GradientCoherentNoise3D( p.x, p.y, 0.0 ) ); } );
    }
    void noise3dQuor( benchmark::State& state )
    {
        measure( state, []( const Vector3& p ) { return noise3d( p ); } );
    }
    void noise3dLibnoise( benchmark::State& state )
    {
        measure( state, []( const Vector3& p ) { return float( noise::GradientCoherentNoise3D( p.x, p.y, p.z ) ); } );
    }
}

BENCHMARK( noise2dQuor );
BENCHMARK( noise2dLibnoise );
BENCHMARK( noise3dQuor );
BENCHMARK( noise3dLibnoise );

BENCHMARK_MAIN();
