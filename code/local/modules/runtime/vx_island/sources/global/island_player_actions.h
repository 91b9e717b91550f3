#pragma once

// A player's accepted client state on its island: the state's window, the versioned actions carried out through the
// island's services, and the values the input hands the player's control.

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    struct BehaviorTree;
    struct BTRunningList;
    struct IslandServer;
    struct PlayerInput;
    struct PlayerControlActionState;
    struct PlayerControlBTContext;
    struct PlayerSimulationState;
    struct ServerPlayerControlData;
    struct IslandPlayingRuntime;
    class PlayerActionHandlers;

    // Applies the input of the player's client state when its tick lies in the player's window (newer than the last
    // applied one, at most 10 ticks ahead of the island): its actions, the simulation of the ticks it covers, the
    // new transform, speed, jumps, fluid level, air and the splash. Answers whether it was applied.
    bool applyPlayerInput( IslandServer* pIsland, IslandPlayingRuntime* pParts, EntityId player,
                           const PlayerInput& input );

    enum class PlayerInputResult : uint32_t
    {
        Ignored,    // outside the player's window
        Aborted,    // accepted, but a failed post ended it before the simulation
        Simulated,  // accepted and simulated: the island writes back what follows from the new position
    };

    // What applying an input does to the player's control and simulation: outside the window (not newer than the
    // last applied tick, or more than 10 ticks ahead of the island) nothing. Otherwise the input's values are
    // copied, the fall damage of a landing is taken, a pending equip whose blocking has ended goes to the equip
    // handler, the previous accepted state's actions run through the handlers, and, unless a failed post aborted the
    // state, the simulation step runs the input's ticks (it keeps the input's actions as the copy the next state is
    // tested against), the tick becomes the last applied one, the prop rotation follows the input and its buttons
    // become the previous ones. The context holds the island's services; its state and input are set here.
    PlayerInputResult applyPlayerInputToControl( PlayerControlActionState* pState, PlayerSimulationState* pSimulation,
                                                 const PlayerInput& input, uint32_t islandTick, EntityId player,
                                                 PlayerActionHandlers* pHandlers, PlayerControlBTContext* pContext,
                                                 const BehaviorTree* pTree, BTRunningList* pRunningList );

    // What follows from a simulated state's new position: the movement speed (the impact's, times the speed factor
    // of the island switch nearby), the number of jumps, the moved and still ticks, the fluid level, air and drowning
    // (with its event when it starts) and the splash event of entering fluid. The island writes the transform first.
    void updatePlayerAfterSimulation( ServerPlayerControlData* pData, const PlayerControlBTContext& context,
                                      const PlayerInput& input );
}  // namespace quor
