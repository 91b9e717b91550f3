#pragma once

// Where impacts may put props on a live island: a prop's blocking shape is tested against the island's voxels and
// the placer's rights through the island's world state, and a player's chosen placement turn is read from its
// control.

#include "vx_world/sources/global/voxel_placement.h"

namespace quor
{
    struct IslandServer;
    class IslandEntitySystem;

    class IslandPropPlacementService final : public IslandPropPlacement
    {
      public:
        // False while the island has no world state.
        bool canPlaceBlockingShape( const WorldBlockingCommonInitData& data, const Vector3& position,
                                    const Quaternion& orientation, uint16_t user ) override;
        Quaternion getPropPlacementOrientation( EntityId entity ) override;

        IslandServer* pIsland = nullptr;
        IslandEntitySystem* pEntities = nullptr;
    };
}  // namespace quor
