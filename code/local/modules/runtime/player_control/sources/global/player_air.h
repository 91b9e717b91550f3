#pragma once

// A player's air under water and the drowning that follows when it runs out.

#include <cstdint>

namespace quor
{
    constexpr uint32_t PlayerStateFlag_IsUnderWater = 32u;
    constexpr uint32_t PlayerStateFlag_IsDrowning = 64u;
    constexpr uint32_t AirAttributeId = 0x68ed562cu;
    constexpr uint32_t HealthAttributeId = 0xceda2313u;
    constexpr uint32_t MaximumHealthAttributeId = 0x7c323e60u;
    constexpr uint32_t DrowningEventType = 0xf86b0d29u;
    // Above this fluid level at its position the player is under water.
    constexpr float UnderWaterFluidLevel = 0.75f;
    constexpr float AirLossPerSecond = 2.0f;
    constexpr float DrowningHealthLossPerSecond = 0.5f;  // of the maximum health

    struct PlayerAirState
    {
        uint32_t stateFlags;  // PlayerStateFlag bits
        float air;
        float health;
    };

    // One frame of dt seconds at the fluid level: under water the air falls, and once it is gone the health falls
    // with the maximum health; out of water the air is full again. Answers whether the player started drowning in
    // this frame (the caller announces it).
    bool updatePlayerAir( PlayerAirState* pState, float fluidLevel, float dt, float maximumAir, float maximumHealth );
}  // namespace quor
