#include "character_movement/sources/global/player_simulation_tuning.h"

namespace quor
{
    PlayerSimulationTuning g_playerSimulationTuning = {
        0.4f,    // playerProbeRadius
        -25.0f,  // killPlaneHeight
        0.05f,   // inputBufferingWindowFactor
        0.4f,    // fluidGravityFactor
        8.0f,    // fluidMaxFallVelocity
        9.0f,    // groundEaseUpRate
        0.7f,    // fallDamageFactor
        0.4f,    // fallDamageCap
        0.7f,    // flyBelowGroundSpeedFactor
        0.6f,    // fluidSpeedFactor
        0.5f,    // minimumMoveSpeed
        35.0f,   // sideSectorHalfWidthDegrees
        4.2f,    // flyVerticalActionThreshold
        1.45f,   // jumpImpulseFactor
        -0.75f,  // airJumpVerticalSpeedLimit
        10u,     // flyToggleWindowTicks
        0.2f,    // evadeAirTimeLimit
        0.2f,    // headroomAirTimeLimit
        0.25f,   // stepLimit
        1.0f,    // followThroughMaximumDrop
        -1.0f,   // evadeDurationOverride
        0.44f,   // revivedAttributeValue
        3.0f,    // blockingEntityTestRadius
        15.0f,   // voxelEditReachAdventure
        20.0f,   // voxelEditReachCreative
        2.7f,    // speedFactorDivisor
        0.2f,    // speedFactorFloor
        true,    // enableEvadeDurationOverride
        true,    // enableFocusRuleOfMoveInput
        true,    // enablePassThroughPropUpdate
    };
}  // namespace quor
