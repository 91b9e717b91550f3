#pragma once

// Where the landing pad of a playing island puts a revived player: over the pad's nearest column with ground, as
// arrivals are (a pad over nothing would drop it to the kill plane again and again). Searched again when the pad
// moves.

#include "math/sources/global/math_types.h"

namespace quor
{
    struct IslandServer;

    class IslandLandingPad
    {
      public:
        // The pad itself while the island has no voxel world.
        Vector3 getGround( IslandServer* pIsland, const Vector3& pad );

      private:
        Vector3 searched = {};
        Vector3 ground = {};
        bool groundKnown = false;
    };
}  // namespace quor
