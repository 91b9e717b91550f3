#pragma once

// What the phases of one sub-island's generation share: its box, base thickness and parameters, the island's voxels,
// fluid and height maps, and the six noise objects of the sub-island.

#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "worldgeneration/sources/global/generation_parameters.h"
#include "worldgeneration/sources/global/noise.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;
    class VoxelFluid;
    class VoxelHeightMap;

    enum TerrainNoise : uint32_t
    {
        TerrainNoise_Surface = 0,     // N0
        TerrainNoise_Mountains = 1,   // N1: mountains, plateaus, spikes, the mountain score
        TerrainNoise_Vegetation = 2,  // N2: the vegetation score
        TerrainNoise_Caves = 3,       // N3
        TerrainNoise_Underside = 4,   // N4: underside, hole, wall
        TerrainNoise_Rifts = 5,       // N5
        TerrainNoise_Count = 6,
    };

    struct TerrainContext
    {
        Vector3 size;
        Vector3 boxMin;
        Vector3 boxMax;
        float baseThickness;  // T
        const IslandGenerationParameters* pParameters;
        VoxelFluid* pFluid;  // none: no fluid grid
        bool isMainSubIsland;
        ChunkHandler* pChunks;
        VoxelHeightMap* pSurface;  // surface height per column of the island
        const Noise* noises[ TerrainNoise_Count ];
        VoxelEditContext edit;  // how voxels are written (chunks, fluid cells, block type flags)
    };

    // The surface height of a column, the column clamped into the height map.
    float getSurfaceHeight( const TerrainContext& context, float x, float z );
    float getLowestSurfaceHeight( const TerrainContext& context );
    float getHighestSurfaceHeight( const TerrainContext& context );

    // Mantle boundaries, each clamped to [boxMin.y, boxMax.y - 1]; a layer runs from its bottom up to its top.
    float getMantleTop( const TerrainContext& context, uint32_t mantle );
    float getMantleBottom( const TerrainContext& context, uint32_t mantle );
}  // namespace quor
