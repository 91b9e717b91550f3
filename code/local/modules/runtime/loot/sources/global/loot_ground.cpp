/*
 * Answers the loot handler's downward probe with the voxel world's ground height under the point,
 * accepted only within the probe's length.
 */
#include "loot/sources/global/loot_ground.h"

#include "vx_world/sources/global/voxel_queries.h"

namespace quor
{
    bool VoxelLootGround::probeDown( const Vector3& point, float length, float* pHitHeight )
    {
        float height = 0.0f;
        // Any miss (no chunks, no ground, or ground deeper than point.y - length) leaves
        // *pHitHeight unwritten; ground above the point is not rejected here.
        if( pChunks == nullptr || !VoxelWorld::getGroundHeight( &height, point, nullptr, pChunks ) ||
            height < point.y - length )
        {
            return false;
        }
        *pHitHeight = height;
        return true;
    }
}  // namespace quor
