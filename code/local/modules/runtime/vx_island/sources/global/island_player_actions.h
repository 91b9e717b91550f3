#pragma once

// A player's accepted client state on its island: the state's window, the versioned actions carried out through the
// island's services, and the values the input hands the player's control.

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    struct IslandServer;
    struct PlayerInput;
    struct PlayerControlActionState;
    class IslandPlayers;
    class PlayerActionHandlers;

    // Applies the input of the player's client state when its tick lies in the player's window (newer than the last
    // applied one, at most 10 ticks ahead of the island); answers whether it was applied.
    bool applyPlayerInput( IslandServer* pIsland, IslandPlayers* pPlayers, EntityId player, const PlayerInput& input );

    // What applying an input does to the player's control state alone: outside the window (not newer than the last
    // applied tick, or more than 10 ticks ahead of the island) nothing and false. Otherwise the input's values are
    // copied, a pending equip whose blocking has ended goes to the equip handler, the previous accepted state's
    // actions run through the handlers, and, unless a failed post aborted the state, the input's actions become the
    // copy the next state is tested against and its tick the last applied one. True: the state was accepted.
    bool applyPlayerInputToControl( PlayerControlActionState* pState, const PlayerInput& input, uint32_t islandTick,
                                    EntityId player, PlayerActionHandlers* pHandlers );
}  // namespace quor
