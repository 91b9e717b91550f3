#pragma once

// Where players appear on a generated island: on top of the landing pad's walkable blocking voxels.

#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/voxel_index.h"

namespace quor
{
    struct EntityTemplate;

    namespace worldgeneration
    {
        // The middle of the top of the pad's voxels of types 251 and 253 (after the orientation); the pad's own voxel
        // when it has none; two voxels above it, traced as a guess, without template data.
        Vector3 determinePlayerSpawnPosition( const EntityTemplate* pTemplate, VoxelIndex voxelIndex,
                                              const Quaternion& orientation );
    }  // namespace worldgeneration
}  // namespace quor
