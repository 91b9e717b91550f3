#pragma once

// The constants of the player simulation, held together as one block of writable globals so that every part of the
// simulation reads them by name and a test or a tool can change them in one place.

#include <cstdint>

namespace quor
{
    struct PlayerSimulationTuning
    {
        float playerProbeRadius;             // 0.4
        float killPlaneHeight;               // -25.0
        float inputBufferingWindowFactor;    // 0.05 x the tick rate = 1.5 ticks
        float fluidGravityFactor;            // 0.4 at full immersion
        float fluidMaxFallVelocity;          // 8.0 at full immersion
        float groundEaseUpRate;              // 9.0 per second
        float fallDamageFactor;              // 0.7
        float fallDamageCap;                 // 0.4 of the maximum health
        float flyBelowGroundSpeedFactor;     // 0.7
        float fluidSpeedFactor;              // 0.6 at full immersion
        float minimumMoveSpeed;              // 0.5
        float sideSectorHalfWidthDegrees;    // 35
        float flyVerticalActionThreshold;    // 4.2
        float jumpImpulseFactor;             // 1.45
        float airJumpVerticalSpeedLimit;     // -0.75 x the launch speed
        uint32_t flyToggleWindowTicks;       // 10
        float evadeAirTimeLimit;             // 0.2
        float headroomAirTimeLimit;          // 0.2
        float stepLimit;                     // 0.25
        float followThroughMaximumDrop;      // 1.0
        float evadeDurationOverride;         // -1.0: no override
        float revivedAttributeValue;         // 0.44
        float blockingEntityTestRadius;      // 3.0
        float voxelEditReachAdventure;       // 15
        float voxelEditReachCreative;        // 20
        float speedFactorDivisor;            // 2.7
        float speedFactorFloor;              // 0.2
        bool enableEvadeDurationOverride;
        bool enableFocusRuleOfMoveInput;
        bool enablePassThroughPropUpdate;
    };

    extern PlayerSimulationTuning g_playerSimulationTuning;

    inline float getPlayerProbeRadius() { return g_playerSimulationTuning.playerProbeRadius; }
    inline float getKillPlaneHeight() { return g_playerSimulationTuning.killPlaneHeight; }
}  // namespace quor
