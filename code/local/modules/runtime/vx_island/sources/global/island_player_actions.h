#pragma once

// A player's accepted client state on its island: the state's window, the versioned actions carried out through the
// island's services, and the values the input hands the player's control.

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    struct IslandServer;
    struct PlayerInput;
    class IslandPlayers;

    // Applies the input of the player's client state when its tick lies in the player's window (newer than the last
    // applied one, at most 10 ticks ahead of the island); answers whether it was applied.
    bool applyPlayerInput( IslandServer* pIsland, IslandPlayers* pPlayers, EntityId player, const PlayerInput& input );
}  // namespace quor
