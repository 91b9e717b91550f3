#pragma once

// The player functions that decide how the player reacts to what interrupts it, and the three that take part in an
// interaction a host offers: taking the offer, running it at the host's pose and leaving it. They sit in the player's
// function table beside the others and keep no state of their own. Server thread only.

#include "player_simulation/sources/global/player_bt_parameters.h"
#include "player_simulation/sources/global/player_simulation.h"

#include <cstdint>

namespace quor
{
    struct InteractionData;

    // The source name of the day-time change that taking an interaction may post.
    constexpr const char* InteractionDayTimeEventSourceName = "server DayTimeEventData event";
    // A time-forward length at or below this does not move the day.
    constexpr float InteractionTimeForwardThreshold = 0.01f;

    // Every change of the player's reaction goes through here, so that its serial (0 to 6, then 0) always advances.
    void changeInterruptionReaction( PlayerSimulationState* pState, InterruptionReaction reaction );

    // The interaction settings of the host's configuration; null when the host has none.
    const InteractionData* getHostInteractionData( const PlayerControlBTContext& context, EntityId host );
    bool isWithinInteractionReach( const PlayerControlBTContext& context, EntityId host, const InteractionData& data );

    BTNodeState setPlayerInterruptionReaction( PlayerControlBTContext& context, const BTNodeParamBase* pParameter );
    BTNodeState acceptPlayerInteraction( PlayerControlBTContext& context,
                                         const PlayerInteractionInterruptionMaskParam* pParameter );
    BTNodeState runPlayerInteraction( PlayerControlBTContext& context,
                                      const PlayerInteractionInterruptionMaskParam* pParameter );
    BTNodeState abortPlayerInteraction( PlayerControlBTContext& context, const BTNodeParamBase* pParameter );
}  // namespace quor
