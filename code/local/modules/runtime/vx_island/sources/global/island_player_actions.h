#pragma once

// A player's accepted client state on its island: the island's side of the player's input rules (the rules themselves
// are the player simulation's, player_input_rules.h): the versioned actions carried out through the island's services,
// the services of the player's behaviour-tree context, and the new transform written back to the player's entity.

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    struct IslandServer;
    struct IslandPlayingRuntime;
    struct PlayerInput;

    // Applies the input of the player's client state when its tick lies in the player's window (newer than the last
    // applied one, at most 10 ticks ahead of the island and 90 behind it): its actions, the simulation of the ticks
    // it covers, the new transform, speed, jumps, fluid level, air and the splash. Answers whether it was applied.
    bool applyPlayerInput( IslandServer* pIsland, IslandPlayingRuntime* pParts, EntityId player,
                           const PlayerInput& input );
}  // namespace quor
