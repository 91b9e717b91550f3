#pragma once

// The spot test of the loot handler over an island's voxels.

#include "loot/sources/global/loot_event_handler.h"

namespace quor
{
    struct ChunkHandler;

    // The top of the highest blocking voxel among the first eight straight below the point, when it lies within the
    // probe's length.
    class VoxelLootGround final : public LootGroundProbe
    {
      public:
        bool probeDown( const Vector3& point, float length, float* pHitHeight ) override;
        const ChunkHandler* pChunks = nullptr;
    };
}  // namespace quor
