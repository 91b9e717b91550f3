// The character mover alone, ns per player tick (one move and the ground probe that puts the body on its ground) on
// flat ground, up a staircase and sliding along a wall, paired in one run with what a user would pick instead: a
// plain swept-box step over the same voxels, written naively (eight sub-steps, each testing every voxel the body's
// box overlaps, a one-voxel step-up, an axis-by-axis slide, and the ground found by walking the column down). Each
// case also reports "core%_4p30Hz": the share of one core that four players at 30 ticks per second would take.
// Goal: 4 players at 30 Hz under 1% of one core. Before timing, both sides run the same ticks and the bench checks
// that they end within a voxel of each other ("apart").
#include "character_movement/sources/global/character_mover.h"
#include "vx_world/sources/global/chunk_storage.h"

#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace
{
    using namespace quor;

    constexpr float Radius = 0.4f;
    constexpr float BodyHeight = 2.0f;
    constexpr uint32_t TicksPerRun = 40u;

    Vector3 v3( float x, float y, float z ) { return Vector3{ x, y, z, 0.0f }; }

    // Flat ground with its top at 11, a staircase of one-voxel steps along +x from x = 40, a wall at z = 50.
    struct World
    {
        bench::HeapAllocator<> allocator;
        ChunkHandler chunks;

        World()
        {
            chunks.pAllocator = &allocator;
            chunks.create( IslandSize{ 128u, 64u, 128u } );
            for( uint32_t x = 16u; x < 64u; ++x )
            {
                for( uint32_t z = 16u; z < 64u; ++z )
                {
                    set( x, 10u, z );
                }
            }
            for( uint32_t step = 0u; step < 8u; ++step )
            {
                for( uint32_t z = 16u; z < 24u; ++z )
                {
                    for( uint32_t y = 11u; y <= 11u + step; ++y )
                    {
                        set( 40u + step, y, z );
                    }
                }
            }
            for( uint32_t x = 16u; x < 40u; ++x )
            {
                for( uint32_t y = 11u; y < 14u; ++y )
                {
                    set( x, y, 50u );
                }
            }
        }
        ~World() { chunks.destroy(); }

        void set( uint32_t x, uint32_t y, uint32_t z )
        {
            const VoxelIndex index = encodeVoxelMortonIndexInteger( x, y, z );
            ChunkRecord* pRecord = chunks.getOrCreateChunk( getChunkIndex( index ) );
            pRecord->voxels[ getVoxelOffsetInChunk( index ) ] = 1u;
        }
    };

    World& getWorld()
    {
        static World s_world;
        return s_world;
    }

    struct Scene
    {
        Vector3 start;
        Vector3 displacement;  // per tick: 6 voxels per second
    };
    constexpr float Step = 6.0f / 30.0f;
    const Scene s_scenes[] = {
        { v3( 30.5f, 11.0f, 20.5f ), v3( 0.0f, 0.0f, Step ) },                             // flat
        { v3( 38.5f, 11.0f, 20.5f ), v3( Step * 0.5f, 0.0f, 0.0f ) },                     // stairs
        { v3( 20.5f, 11.0f, 49.0f ), v3( Step * 0.7071f, 0.0f, Step * 0.7071f ) },        // wall, at 45 degrees
    };

    // Ours: the mover, then the ground probe that the vertical movement uses.
    struct OurMover
    {
        CharacterMoveOptions options{ -1.0f, -1.0f, true, true, true, true, true, false, false, 10.0f };

        Vector3 tick( const Vector3& position, const Vector3& displacement )
        {
            const CharacterMoveWorld world{ &getWorld().chunks, nullptr, nullptr, nullptr, nullptr };
            const CharacterMoveRequest request{ position, displacement, Radius, BodyHeight, position.y, Vector3{}, 0u };
            Vector3 moved = position;
            Vector3 velocity = v3( 6.0f, 0.0f, 6.0f );
            moveCharacterWithCollision( &moved, &velocity, nullptr, options, nullptr, world, request );
            float ground = 0.0f;
            float ceiling = 0.0f;
            if( probeGroundHeight( &ground, &ceiling, moved, nullptr, &getWorld().chunks, nullptr, BodyHeight, Radius ) )
            {
                moved.y = ground;
            }
            return moved;
        }
    };

    // The peer: a box of the body's size moved in sub-steps, every overlapped voxel tested at each.
    struct NaiveMover
    {
        static bool blocks( int x, int y, int z )
        {
            if( x < 0 || y < 0 || z < 0 || x > 1023 || y > 1023 || z > 1023 )
            {
                return false;
            }
            const uint8_t type =
                getWorld().chunks.getVoxel( encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ) );
            return doesVoxelCollide( type );
        }

        static bool isFree( const Vector3& p )
        {
            const int x0 = int( std::floor( p.x - Radius ) );
            const int x1 = int( std::floor( p.x + Radius ) );
            const int z0 = int( std::floor( p.z - Radius ) );
            const int z1 = int( std::floor( p.z + Radius ) );
            const int y0 = int( std::floor( p.y + 0.01f ) );
            const int y1 = int( std::ceil( p.y + BodyHeight ) ) - 1;
            for( int x = x0; x <= x1; ++x )
            {
                for( int y = y0; y <= y1; ++y )
                {
                    for( int z = z0; z <= z1; ++z )
                    {
                        if( blocks( x, y, z ) )
                        {
                            return false;
                        }
                    }
                }
            }
            return true;
        }

        Vector3 tick( const Vector3& position, const Vector3& displacement )
        {
            Vector3 p = position;
            const Vector3 part = v3( displacement.x / 8.0f, 0.0f, displacement.z / 8.0f );
            for( int i = 0; i < 8; ++i )
            {
                const Vector3 next = v3( p.x + part.x, p.y, p.z + part.z );
                if( isFree( next ) )
                {
                    p = next;
                    continue;
                }
                const Vector3 raised = v3( next.x, std::floor( p.y ) + 1.0f, next.z );
                if( isFree( raised ) )
                {
                    p = raised;
                    continue;
                }
                const Vector3 alongX = v3( p.x + part.x, p.y, p.z );
                const Vector3 alongZ = v3( p.x, p.y, p.z + part.z );
                if( part.x != 0.0f && isFree( alongX ) )
                {
                    p = alongX;
                }
                else if( part.z != 0.0f && isFree( alongZ ) )
                {
                    p = alongZ;
                }
            }
            // Down to the ground under the centre, at most 16 voxels.
            const int x = int( std::floor( p.x ) );
            const int z = int( std::floor( p.z ) );
            for( int y = int( std::floor( p.y ) ), walked = 0; y >= 0 && walked < 16; --y, ++walked )
            {
                if( blocks( x, y, z ) )
                {
                    p.y = float( y + 1 );
                    break;
                }
            }
            return p;
        }
    };

    template< typename Mover >
    Vector3 runScene( Mover& mover, const Scene& scene )
    {
        Vector3 position = scene.start;
        for( uint32_t tick = 0u; tick < TicksPerRun; ++tick )
        {
            position = mover.tick( position, scene.displacement );
        }
        return position;
    }

    template< typename Mover >
    void benchmarkMover( benchmark::State& state )
    {
        const Scene& scene = s_scenes[ state.range( 0 ) ];
        OurMover ours;
        NaiveMover peer;
        const Vector3 a = runScene( ours, scene );
        const Vector3 b = runScene( peer, scene );
        const float apart = std::fabs( a.x - b.x ) + std::fabs( a.y - b.y ) + std::fabs( a.z - b.z );
        Mover mover;
        for( auto _ : state )
        {
            Vector3 end = runScene( mover, scene );
            benchmark::DoNotOptimize( end );
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * TicksPerRun );
        state.counters[ "apart" ] = apart;
        // Seconds per tick x 4 players x 30 Hz x 100: percent of one core.
        state.counters[ "core%_4p30Hz" ] = benchmark::Counter(
            double( TicksPerRun ) / 12000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert );
    }

    void moverOurs( benchmark::State& state ) { benchmarkMover< OurMover >( state ); }
    void moverNaiveSweptBox( benchmark::State& state ) { benchmarkMover< NaiveMover >( state ); }
}  // namespace

BENCHMARK( moverOurs )->Arg( 0 )->Arg( 1 )->Arg( 2 )->ArgName( "scene" );
BENCHMARK( moverNaiveSweptBox )->Arg( 0 )->Arg( 1 )->Arg( 2 )->ArgName( "scene" );
QUOR_BENCH_RATIO( "moverOurs/scene:0", "moverNaiveSweptBox/scene:0" );
QUOR_BENCH_RATIO( "moverOurs/scene:1", "moverNaiveSweptBox/scene:1" );
QUOR_BENCH_RATIO( "moverOurs/scene:2", "moverNaiveSweptBox/scene:2" );

QUOR_BENCH_MAIN();
