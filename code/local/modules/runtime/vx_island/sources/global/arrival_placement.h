#pragma once

// Where arriving players are created, as a test build may move it: the program's tests place a player before a
// known wall or edge of the generated island. The shipped program never sets a placement.

#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;

    // Given the island's voxels, may move the spawn and turn its orientation; called for every player context the
    // island makes, so it keeps its own answer once found.
    using ArrivalPlacement = void ( * )( const ChunkHandler& voxels, Vector3* pSpawn, Quaternion* pOrientation );

    void setArrivalPlacement( ArrivalPlacement placement );
    ArrivalPlacement getArrivalPlacement();

    // An entity that the test build places beside the first player of an island: asked every tick with the island's
    // voxels and where that player is, until it answers the entity's template (0: not yet) and sets its position.
    using ArrivalCompanion = uint32_t ( * )( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition );

    void setArrivalCompanion( ArrivalCompanion companion );
    ArrivalCompanion getArrivalCompanion();

    // The island a companion leads to (its ClusterId and IslandId creation parameters, for a portal); none by
    // default.
    struct ArrivalCompanionTarget
    {
        bool given;
        uint8_t clusterId;
        uint8_t islandId;
    };
    void setArrivalCompanionTarget( uint8_t clusterId, uint8_t islandId );
    ArrivalCompanionTarget getArrivalCompanionTarget();
}  // namespace quor
