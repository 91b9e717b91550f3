#pragma once

// Where on or in a sub-island something may go: searches that narrow a cell down level by level, choosing among its
// parts by how well each suits the distribution scheme (caves, surfaces, vegetation, mountains).

#include "base/sources/global/random.h"
#include "math/sources/global/math_types.h"
#include "worldgeneration/sources/global/generation_parameters.h"
#include "worldgeneration/sources/global/terrain_context.h"

#include <cstdint>

namespace quor
{
    constexpr float VolumeAcceptanceScore = 0.6f;
    constexpr float CaveWallAcceptanceScore = 0.85f;
    constexpr float SurfaceAcceptanceScore = 0.33f;

    // Whether the scheme is searched through the volume (else on the surface).
    bool isVolumeScheme( DistributionScheme scheme );
    // The score a search result needs for the scheme.
    float getAcceptanceScore( DistributionScheme scheme );

    struct VolumeSearch
    {
        DistributionScheme scheme;
        uint32_t topMantle;     // EarthMantle
        uint32_t bottomMantle;  // EarthMantle
        float inset;            // kept free on x and z
        float lift;             // taken off the top of the range
        bool avoidSubterrain;
    };

    struct SurfaceSearch
    {
        DistributionScheme scheme;
        float inset;
        bool avoidSubterrain;
        bool allowUnderWater;
    };

    // The score of the position found (0: none); the position's y is whole. The centre schemes answer the column
    // at the box centre moved by centreOffset (x and z; kept inside the box), so that a caller whose centre is taken
    // can try the columns round it; the other schemes ignore it.
    float findVolumePosition( Vector3* pPosition, const TerrainContext& context, MersenneTwister* pRandom,
                              const VolumeSearch& search, const Vector3& centreOffset = Vector3{} );
    float findSurfacePosition( Vector3* pPosition, const TerrainContext& context, MersenneTwister* pRandom,
                               const SurfaceSearch& search, const Vector3& centreOffset = Vector3{} );

    // Something bound to the centre would find the same column on every attempt: where that column is taken (a
    // slope under a footprint, another prop, a dungeon) all attempts would fail. The first attempt keeps the centre;
    // each later one tries the next of eight directions on rings 4 voxels apart, so that what is placed still stands
    // as near the centre as the terrain allows.
    Vector3 getCentreAttemptOffset( uint32_t attempt );

    float scoreVolumeCell( const TerrainContext& context, DistributionScheme scheme, const Vector3& position,
                           float sharpness, bool testUnderside );
    float scoreSurfaceCell( const TerrainContext& context, DistributionScheme scheme, float x, float z, float sharpness );
}  // namespace quor
