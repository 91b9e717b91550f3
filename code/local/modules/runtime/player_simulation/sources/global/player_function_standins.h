#pragma once

// Stand-ins for the player's node functions until the player's own 48 are built: Movement (walking, jumping and
// the fly toggle through character movement) and Idle, so that a player walks, jumps and stands. The island puts
// them into its player table after building it; every other entry stays a refusal.

#include "behaviortree/sources/global/behavior_tree.h"

namespace quor
{
    // Replaces the Movement and Idle entries of a player table (PlayerControlBTFunctions order) with the stand-ins;
    // a table shorter than the player's is left as it is.
    void installPlayerFunctionStandIns( BTFunctionTable* pTable );
}  // namespace quor
