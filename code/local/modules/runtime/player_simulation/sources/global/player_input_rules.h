#pragma once

// The rules of a player's input: which client state the player takes (newer than the last applied one, at most 10
// ticks ahead of the island and 90 behind it), what applying it does to the player's control and simulation, and
// what follows from the simulated state's new position. The island hands in its side (the action handlers, the
// services of the behaviour-tree context) and writes the new transform back to its entity.

#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    struct BehaviorTree;
    struct BTRunningList;
    struct PlayerInput;
    struct PlayerControlActionState;
    struct PlayerControlBTContext;
    struct PlayerSimulationState;
    class PlayerActionHandlers;

    enum class PlayerInputResult : uint32_t
    {
        Ignored,    // outside the player's window
        Aborted,    // accepted, but a failed post ended it before the simulation
        Simulated,  // accepted and simulated: the island writes back what follows from the new position
    };

    // What applying an input does to the player's control and simulation: outside the window (not newer than the
    // last applied tick, more than 10 ticks ahead of the island or more than 90 behind it) nothing. Otherwise the
    // input's values are copied, the fall damage of a landing is taken, a pending equip whose blocking has ended
    // goes to the equip handler, the previous accepted state's actions run through the handlers, and, unless a
    // failed post aborted the state, the simulation step runs the input's ticks (it keeps the input's actions as the
    // copy the next state is tested against), the tick becomes the last applied one, the prop rotation follows the
    // input and its buttons become the previous ones. The context holds the island's services; its state and input
    // are set here.
    PlayerInputResult applyPlayerInputToControl( PlayerControlActionState* pState, PlayerSimulationState* pSimulation,
                                                 const PlayerInput& input, uint32_t islandTick, EntityId player,
                                                 PlayerActionHandlers* pHandlers, PlayerControlBTContext* pContext,
                                                 const BehaviorTree* pTree, BTRunningList* pRunningList );

    // What the player keeps besides its simulation for the step after it: where it stood after the last simulated
    // state and the fluid level there, and the ticks it last moved and last stood still. The fields live in the
    // player's control data.
    struct PlayerMovementMarks
    {
        Vector3* pLastPosition;
        float* pPreviousFluidLevel;
        uint32_t* pMovedTick;
        uint32_t* pStoppedMovingTick;
    };

    // What follows from a simulated state's new position: the movement speed (the impact's, times the speed factor
    // of the island switch nearby), the number of jumps, the moved and still ticks, the fluid level, air and drowning
    // (with its event when it starts) and the splash event of entering fluid. The island writes the transform first.
    void updatePlayerAfterSimulation( PlayerSimulationState* pSimulation, const PlayerMovementMarks& marks,
                                      const PlayerControlBTContext& context, const PlayerInput& input );
}  // namespace quor
