// Noise samples per second of the generator's seeded noise, paired with a plain textbook implementation of the
// same lattice gradient noise over the same tables (written as the classic reference code is: a setup macro per
// axis and a lerp per face), and with libnoise's single-octave gradient noise as a library a user might pick.
#include "bench_ratio.h"
#include "worldgeneration/sources/global/noise.h"

#include <benchmark/benchmark.h>
#include <libnoise/noisegen.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
    using namespace quor;

    // Every measured iteration evaluates all 4096 points, so the items reported per iteration
    // equal this count.
    constexpr size_t PointCount = 4096u;

    struct Setup
    {
        Noise noise;
        std::vector< Vector3 > points;

        // Builds the seeded noise tables from a generator seeded with 1234, then draws each
        // coordinate uniformly from -300 to 300 with a separate engine seeded with 1. Every run
        // therefore samples the same tables at the same points.
        Setup()
        {
            MersenneTwister random{};
            random.initDefault();
            random.seed( 1234u );
            Noise::create( &noise, &random );
            std::mt19937 engine( 1u );
            std::uniform_real_distribution< float > coordinate( -300.0f, 300.0f );
            for( size_t i = 0u; i < PointCount; ++i )
            {
                points.push_back( Vector3{ coordinate( engine ), coordinate( engine ), coordinate( engine ), 0.0f } );
            }
        }
    };

    const Setup& getSetup()
    {
        // The function-local static is built on its first call. The check below runs during static
        // initialization and can use it whatever order namespace-scope objects start in, and every
        // benchmark then shares this one instance.
        static const Setup s_setup;
        return s_setup;
    }

    // The textbook form, reading the same tables.
    float textbookLerp( float t, float a, float b )
    {
        return a + t * ( b - a );
    }

    float textbookNoise3( const Noise& n, float x, float y, float z )
    {
// Adding 4096 keeps t positive for any coordinate above -4096, so int() truncation acts as floor.
// For x = -2.25: t = 4093.75, b0 = 4093 & 0xff = 253, b1 = 254, r0 = 0.75 and r1 = -0.25.
#define SETUP( v, b0, b1, r0, r1 )                                                                                     \
    const float t##v = v + 4096.0f;                                                                                    \
    const int b0 = int( t##v ) & 0xff;                                                                                 \
    const int b1 = ( b0 + 1 ) & 0xff;                                                                                  \
    const float r0 = t##v - float( int( t##v ) );                                                                      \
    const float r1 = r0 - 1.0f;
        SETUP( x, bx0, bx1, rx0, rx1 )
        SETUP( y, by0, by1, ry0, ry1 )
        SETUP( z, bz0, bz1, rz0, rz1 )
#undef SETUP
        const int i = n.permutation[ bx0 ];
        const int j = n.permutation[ bx1 ];
        // Corners are hashed by chained lookups: the x cell picks i and j, the y cell is added to
        // those, and the z cell is added to the result. An index such as i + by0 can reach 510, so
        // the table is read past its first 256 entries.
        const int b00 = n.permutation[ i + by0 ];
        const int b10 = n.permutation[ j + by0 ];
        const int b01 = n.permutation[ i + by1 ];
        const int b11 = n.permutation[ j + by1 ];
        // The cubic fade 3t² - 2t³ weights each axis. For rx0 = 0.75, sx = 0.5625 × 1.5 = 0.84375.
        const float sx = rx0 * rx0 * ( 3.0f - 2.0f * rx0 );
        const float sy = ry0 * ry0 * ( 3.0f - 2.0f * ry0 );
        const float sz = rz0 * rz0 * ( 3.0f - 2.0f * rz0 );
        // Takes the dot product of a corner's offset with that corner's gradient; rx1, ry1 and rz1
        // are the offsets measured from the far corners.
        auto at3 = [ & ]( int b, float rx, float ry, float rz ) {
            const float* q = n.gradients3[ b ];
            return rx * q[ 0 ] + ry * q[ 1 ] + rz * q[ 2 ];
        };
        // Four lerps along x and two along y give the near z face (c) and the far z face (d), and
        // a final lerp along z blends all eight corner values.
        float u = at3( b00 + bz0, rx0, ry0, rz0 );
        float v = at3( b10 + bz0, rx1, ry0, rz0 );
        float a = textbookLerp( sx, u, v );
        u = at3( b01 + bz0, rx0, ry1, rz0 );
        v = at3( b11 + bz0, rx1, ry1, rz0 );
        float b = textbookLerp( sx, u, v );
        const float c = textbookLerp( sy, a, b );
        u = at3( b00 + bz1, rx0, ry0, rz1 );
        v = at3( b10 + bz1, rx1, ry0, rz1 );
        a = textbookLerp( sx, u, v );
        u = at3( b01 + bz1, rx0, ry1, rz1 );
        v = at3( b11 + bz1, rx1, ry1, rz1 );
        b = textbookLerp( sx, u, v );
        const float d = textbookLerp( sy, a, b );
        return textbookLerp( sz, c, d );
    }

    // Both forms must agree before anything is timed.
    const bool s_checked = [] {
        const Setup& setup = getSetup();
        for( const Vector3& p : setup.points )
        {
            const float ours = setup.noise.sample3d( p );
            const float textbook = textbookNoise3( setup.noise, p.x, p.y, p.z );
            // Any point that differs by more than 1e-6 stops the program before any benchmark
            // runs, after both values are printed.
            if( std::fabs( ours - textbook ) > 1e-6f )
            {
                std::fprintf( stderr, "noise mismatch at %f %f %f: %f %f\n", double( p.x ), double( p.y ),
                              double( p.z ), double( ours ), double( textbook ) );
                std::abort();
            }
        }
        return true;
    }();

    template< typename Evaluate >
    void measure( benchmark::State& state, Evaluate evaluate )
    {
        const Setup& setup = getSetup();
        for( auto _ : state )
        {
            float sum = 0.0f;
            for( const Vector3& p : setup.points )
            {
                // The sum is handed to DoNotOptimize, which keeps each sample from being removed
                // as unused.
                sum += evaluate( setup.noise, p );
            }
            benchmark::DoNotOptimize( sum );
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( PointCount ) );
    }

    void noise3dOurs( benchmark::State& state )
    {
        measure( state, []( const Noise& n, const Vector3& p ) { return n.sample3d( p ); } );
    }
    void noise3dTextbook( benchmark::State& state )
    {
        measure( state, []( const Noise& n, const Vector3& p ) { return textbookNoise3( n, p.x, p.y, p.z ); } );
    }
    void noise3dLibnoise( benchmark::State& state )
    {
        measure( state, []( const Noise&, const Vector3& p ) {
            // libnoise ignores this generator's tables and uses its own default seed and quality.
            // This row compares speed only, not identical values.
            return float( noise::GradientCoherentNoise3D( p.x, p.y, p.z ) );
        } );
    }
    void noise2dOurs( benchmark::State& state )
    {
        // The 2D sampler reuses the x and z coordinates of the same points.
        measure( state, []( const Noise& n, const Vector3& p ) { return n.sample2d( p.x, p.z ); } );
    }
    void noiseCreateOurs( benchmark::State& state )
    {
        MersenneTwister random{};
        random.initDefault();
        Noise noise;
        for( auto _ : state )
        {
            // The generator is not reseeded between iterations. Reading one permutation entry
            // keeps the rebuilt tables from being discarded.
            Noise::create( &noise, &random );
            benchmark::DoNotOptimize( noise.permutation[ 7 ] );
        }
    }
}  // namespace

BENCHMARK( noise3dOurs );
BENCHMARK( noise3dTextbook );
BENCHMARK( noise3dLibnoise );
BENCHMARK( noise2dOurs );
BENCHMARK( noiseCreateOurs );
QUOR_BENCH_RATIO( "noise3dOurs", "noise3dTextbook" );
QUOR_BENCH_RATIO( "noise3dOurs", "noise3dLibnoise" );

QUOR_BENCH_MAIN();
