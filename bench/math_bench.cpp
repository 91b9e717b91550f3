// Per-call cost of the math operations on the server's hot paths, each over an array of prepared inputs.
#include "math/sources/global/geometry.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/rotation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
    using namespace quor;

    // Every benchmark makes this many calls per iteration, and finish reports items on the same
    // count, so the reported rate is per call.
    constexpr size_t InputCount = 1024u;

    // Parallel arrays: entry i of every vector comes from the same loop step, so transforms[i] is
    // built from rotations[i] and points[i], and segments[i] from points[i] and directions[i].
    struct Inputs
    {
        std::vector< Vector3 > points;
        std::vector< Vector3 > directions;
        std::vector< Quaternion > rotations;
        std::vector< Matrix43 > transforms;
        std::vector< Segment > segments;
        std::vector< AxisAlignedBox > boxes;

        Inputs()
        {
            // A fixed seed of 1, so every run and every benchmark sees the same inputs.
            std::mt19937 engine( 1u );
            std::uniform_real_distribution< float > coordinate( -10.0f, 10.0f );
            std::normal_distribution< float > normal;
            for( size_t i = 0u; i < InputCount; ++i )
            {
                points.push_back( Vector3{ coordinate( engine ), coordinate( engine ), coordinate( engine ), 0.0f } );
                directions.push_back( Vector3{ coordinate( engine ), coordinate( engine ), coordinate( engine ), 0.0f } );
                // Four independent normal samples scaled to unit length give a unit quaternion
                // with a uniformly distributed rotation; the unit length keeps it a pure rotation
                // when composeTransform uses it.
                Quaternion q = { normal( engine ), normal( engine ), normal( engine ), normal( engine ) };
                const float k = 1.0f / std::sqrt( q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w );
                q = Quaternion{ q.x * k, q.y * k, q.z * k, q.w * k };
                rotations.push_back( q );
                Matrix43 m;
                // Unit scale and a translation equal to the point just pushed, so each transform
                // places its rotation at points[i].
                composeTransform( m, q, Vector3{ 1.0f, 1.0f, 1.0f, 0.0f }, points.back() );
                transforms.push_back( m );
                segments.push_back( Segment{ points.back(), directions.back() } );
                const Vector3 low = { coordinate( engine ), coordinate( engine ), coordinate( engine ), 0.0f };
                // Each box is a cube of side 2 whose low corner lies in [-10, 10] on every axis,
                // so its high corner lies in [-8, 12].
                boxes.push_back( AxisAlignedBox{ low, Vector3{ low.x + 2.0f, low.y + 2.0f, low.z + 2.0f, 0.0f } } );
            }
        }
    };

    // Built on the first call, which each benchmark makes before its timed loop, so building the
    // inputs is never timed.
    const Inputs& inputs()
    {
        static const Inputs s_inputs;
        return s_inputs;
    }

    void finish( benchmark::State& state )
    {
        // Each iteration covers 1024 calls; for example, 500 iterations report 512000 items.
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( InputCount ) );
    }

    void transformPointBench( benchmark::State& state )
    {
        const Inputs& in = inputs();
        std::vector< Vector3 > out( InputCount );
        for( auto _ : state )
        {
            for( size_t i = 0u; i < InputCount; ++i )
            {
                transformPoint( out[ i ], in.transforms[ i ], in.points[ i ] );
            }
            benchmark::DoNotOptimize( out.data() );
        }
        finish( state );
    }

    void composeTransformBench( benchmark::State& state )
    {
        const Inputs& in = inputs();
        std::vector< Matrix43 > out( InputCount );
        const Vector3 scale = { 1.0f, 1.0f, 1.0f, 0.0f };
        for( auto _ : state )
        {
            for( size_t i = 0u; i < InputCount; ++i )
            {
                composeTransform( out[ i ], in.rotations[ i ], scale, in.points[ i ] );
            }
            benchmark::DoNotOptimize( out.data() );
        }
        finish( state );
    }

    void quaternionFromMatrixBench( benchmark::State& state )
    {
        const Inputs& in = inputs();
        std::vector< Quaternion > out( InputCount );
        for( auto _ : state )
        {
            for( size_t i = 0u; i < InputCount; ++i )
            {
                createQuaternionFromMatrix( out[ i ], in.transforms[ i ] );
            }
            benchmark::DoNotOptimize( out.data() );
        }
        finish( state );
    }

    void closestPointsOnSegmentsBench( benchmark::State& state )
    {
        const Inputs& in = inputs();
        std::vector< Vector3 > onA( InputCount );
        std::vector< Vector3 > onB( InputCount );
        for( auto _ : state )
        {
            for( size_t i = 0u; i < InputCount; ++i )
            {
                // Segment i is paired with the next one, wrapping at the end: with 1024 inputs, i
                // = 1023 pairs with segment 0.
                closestPointsOnSegments( onA[ i ], onB[ i ], in.segments[ i ], in.segments[ ( i + 1u ) % InputCount ] );
            }
            benchmark::DoNotOptimize( onA.data() );
            benchmark::DoNotOptimize( onB.data() );
        }
        finish( state );
    }

    void rayBoxBench( benchmark::State& state )
    {
        const Inputs& in = inputs();
        std::vector< Vector3 > hits( InputCount );
        for( auto _ : state )
        {
            // Counting hits makes each call's boolean result observable, so the compiler cannot
            // drop the test itself.
            size_t hitCount = 0u;
            for( size_t i = 0u; i < InputCount; ++i )
            {
                hitCount += intersectRayWithBox( &hits[ i ], in.boxes[ i ], in.points[ i ], in.directions[ i ] ) ? 1u : 0u;
            }
            benchmark::DoNotOptimize( hitCount );
            benchmark::DoNotOptimize( hits.data() );
        }
        finish( state );
    }

    void raycastBoxBench( benchmark::State& state )
    {
        const Inputs& in = inputs();
        std::vector< Vector3 > hits( InputCount );
        std::vector< Vector3 > normals( InputCount );
        for( auto _ : state )
        {
            for( size_t i = 0u; i < InputCount; ++i )
            {
                raycastBox( hits[ i ], normals[ i ], in.boxes[ i ], in.points[ i ], in.directions[ i ] );
            }
            benchmark::DoNotOptimize( normals.data() );
        }
        finish( state );
    }
}

BENCHMARK( transformPointBench );
BENCHMARK( composeTransformBench );
BENCHMARK( quaternionFromMatrixBench );
BENCHMARK( closestPointsOnSegmentsBench );
BENCHMARK( rayBoxBench );
BENCHMARK( raycastBoxBench );

BENCHMARK_MAIN();
