/*
 * Builds a small island in memory: it seeds a generator, sets some generation parameters, and
 * creates a height map and, if asked, a fluid through the chunk fixture's allocator. It then draws
 * every noise from the generator, fills the box with terrain, and wires a TerrainContext to all of
 * these. The context holds pointers into the fixture and is valid only while the fixture lives.
 * The destructor frees the height map and the fluid with the same allocator.
 */
#pragma once

// A sub-island for the placement tests: a 128-voxel island whose box [16, 112) x [20, 128) x [16, 112) is filled
// with terrain (type 1) up to a flat surface at 60, base thickness 40, and the six noises of a seed.

#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/voxel_height_map.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"
#include "worldgeneration/sources/global/terrain_context.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::test
{
    constexpr uint32_t FixtureMin = 16u;
    constexpr uint32_t FixtureMax = 112u;
    constexpr uint32_t FixtureBottom = 20u;
    constexpr uint32_t FixtureSurface = 60u;

    struct TerrainFixture
    {
        ChunkFixture chunks;
        VoxelHeightMap* pSurface = nullptr;
        VoxelFluid* pFluid = nullptr;
        Noise noises[ TerrainNoise_Count ] = {};
        IslandGenerationParameters parameters{};
        MersenneTwister random{};
        TerrainContext context{};

        // The seed decides the noises, so two fixtures with the same seed get the same noises.
        // Without fluid, pFluid stays null, and so do the context's fluid and its edit context's
        // fluid.
        explicit TerrainFixture( uint32_t seed = 42u, bool withFluid = false )
        {
            random.initDefault();
            random.seed( seed );
            parameters.baseLevel = 40.0f;
            parameters.endOfWorldFrequency = 4.0f;
            parameters.endOfWorldAmplitude = 2.0f;
            parameters.endOfWorldExponent = 2.0f;
            parameters.generateCaves = true;
            parameters.caveFrequency = 8.0f;
            parameters.caveAmplitude = 1.5f;
            parameters.generateMountains = true;
            parameters.mountainFrequency = 3.0f;

            const Vector3 islandMin{ 0.0f, 0.0f, 0.0f, 0.0f };
            const Vector3 islandMax{ 128.0f, 128.0f, 128.0f, 0.0f };
            pSurface = VoxelHeightMap::create( &chunks.allocator, islandMin, islandMax, false );
            if( withFluid )
            {
                VoxelFluidCreateResult result = VoxelFluid::create( &chunks.allocator, IslandSize{ 128u, 128u, 128u } );
                EXPECT_EQ( result.error, ErrorId_Ok );
                // Clearing runs in slices. The loop steps until a step reports something other
                // than a time-out, then takes the fluid whatever that result was.
                while( result.clear.step() == ErrorId_TimeOut )
                {
                }
                pFluid = result.clear.pFluid;
            }
            // The noises are drawn one after another from the same generator, so each noise
            // depends on both the seed and its place in the array.
            for( Noise& noise : noises )
            {
                Noise::create( &noise, &random );
            }
            // Fills x and z in [16, 112) and y in [20, 60): 96 × 96 × 40 = 368640 voxels of type
            // 1, and each of those columns is given height 60.
            for( uint32_t x = FixtureMin; x < FixtureMax; ++x )
            {
                for( uint32_t z = FixtureMin; z < FixtureMax; ++z )
                {
                    for( uint32_t y = FixtureBottom; y < FixtureSurface; ++y )
                    {
                        chunks.set( x, y, z, 1u );
                    }
                    pSurface->setHeight( x, z, uint8_t( FixtureSurface ) );
                }
            }
            // The context's size is the box's extent: 96 × 108 × 96.
            context.size = Vector3{ float( FixtureMax - FixtureMin ), 128.0f - float( FixtureBottom ),
                                    float( FixtureMax - FixtureMin ), 0.0f };
            context.boxMin = Vector3{ float( FixtureMin ), float( FixtureBottom ), float( FixtureMin ), 0.0f };
            context.boxMax = Vector3{ float( FixtureMax ), 128.0f, float( FixtureMax ), 0.0f };
            // 40 is the filled depth, from the surface at 60 down to the bottom at 20.
            context.baseThickness = 40.0f;
            context.pParameters = &parameters;
            context.pFluid = pFluid;
            context.isMainSubIsland = false;
            context.pChunks = &chunks.chunks;
            context.pSurface = pSurface;
            for( uint32_t i = 0u; i < TerrainNoise_Count; ++i )
            {
                context.noises[ i ] = &noises[ i ];
            }
            context.edit = VoxelEditContext{ pFluid, nullptr, &chunks.chunks, nullptr };
        }

        // The fluid is freed only if it was created; the height map always exists.
        ~TerrainFixture()
        {
            VoxelHeightMap::destroy( &chunks.allocator, pSurface );
            if( pFluid != nullptr )
            {
                VoxelFluid::destroy( &chunks.allocator, pFluid );
            }
        }

        uint8_t get( uint32_t x, uint32_t y, uint32_t z ) const { return chunks.get( x, y, z ); }

        // Counts the voxels of a type in the island.
        uint64_t count( uint8_t type ) const
        {
            // Scans every voxel of every chunk record, including the voxels outside the filled
            // box. Right after construction, count( 1u ) is 368640.
            uint64_t total = 0u;
            for( uint64_t r = 0u; r < chunks.chunks.recordCount; ++r )
            {
                for( uint8_t voxel : chunks.chunks.pRecords[ r ].voxels )
                {
                    total += voxel == type ? 1u : 0u;
                }
            }
            return total;
        }

        void setFluid( uint32_t x, uint32_t y, uint32_t z, uint8_t level )
        {
            // On a fixture built without fluid this fails the test and returns before any level is
            // set.
            ASSERT_NE( pFluid, nullptr );
            pFluid->setLevel( x, y, z, level );
        }
    };
}  // namespace quor::test
