/*
 * Steps one frame of air and health from the fluid level at the player's position: out of water
 * both state flags clear and the air refills, under water the air drains, and with no air left
 * health drains. Only the frame that sets the drowning flag answers true.
 */
#include "player_control/sources/global/player_air.h"

namespace quor
{
    bool updatePlayerAir( PlayerAirState* pState, float fluidLevel, float dt, float maximumAir, float maximumHealth )
    {
        // The negated compare sends a NaN fluid level down the out-of-water path.
        if( !( fluidLevel > UnderWaterFluidLevel ) )
        {
            pState->stateFlags &= ~( PlayerStateFlag_IsUnderWater | PlayerStateFlag_IsDrowning );
            pState->air = maximumAir;
            return false;
        }
        pState->stateFlags |= PlayerStateFlag_IsUnderWater;
        if( pState->air > 0.0f )
        {
            pState->stateFlags &= ~PlayerStateFlag_IsDrowning;
            const float air = pState->air - AirLossPerSecond * dt;
            pState->air = air > 0.0f ? air : 0.0f;
            return false;
        }
        // A player with no health (or NaN health) keeps its flags and answers false, so drowning
        // is never announced once health is gone.
        if( !( pState->health > 0.0f ) )
        {
            return false;
        }
        const bool started = ( pState->stateFlags & PlayerStateFlag_IsDrowning ) == 0u;
        pState->stateFlags |= PlayerStateFlag_IsDrowning;
        // Example: maximum health 100 and dt 0.1 take 100 × 0.5 × 0.1 = 5 health this frame.
        const float health = pState->health - maximumHealth * DrowningHealthLossPerSecond * dt;
        pState->health = health > 0.0f ? health : 0.0f;
        return started;
    }
}  // namespace quor
