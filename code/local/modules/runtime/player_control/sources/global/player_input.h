#pragma once

// The input a client sends with each state: the planet map selection the server core reads, and what player control
// and the player simulation apply to the player (its move, its buttons, its versioned actions, what it looks at).
// The world-state message carries it; it lives here so that the simulation below the world synchronisation can
// read it.

#include "math/sources/global/math_types.h"
#include "eventsystem/sources/global/event_data.h"
#include "player_control/sources/global/player_actions.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    // The client's choice of home island, applied once for each new version: the island is bytes 1 to 3 of data
    // (planet, cluster, island).
    struct VersionnedSelectHomeIslandAction
    {
        IslandReference data;
        uint16_t version;
    };
    struct PlanetMapSelection
    {
        VersionnedSelectHomeIslandAction selectHomeIslandAction;
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
    };
    enum Direction : uint32_t
    {
        Direction_Forward = 0,
        Direction_Right = 1,
        Direction_Backward = 2,
        Direction_Left = 3,
    };
    enum TargetLockMode : uint32_t
    {
        TargetLockMode_None = 0,
        TargetLockMode_Soft = 1,
        TargetLockMode_Hard = 2,
    };
    struct FocusData
    {
        uint16_t focusTargetId;
        TargetLockMode focusTargetLockMode;
        uint32_t focusTargetTimeIndex;
    };
    struct IntersectionInfo
    {
        uint32_t hitBlockZOrder;
        uint32_t adjacentBlockZOrder;
        uint32_t nextAdjacentBlockZOrder;
        Vector3 contactPosition;
        uint16_t targetEntity;
        bool impactAllowed;
    };
    // The input buttons that travel: the flags up to LastNetworkedInput (32).
    constexpr uint32_t NetworkedButtonBitCount = 6u;
    struct PlayerInput
    {
        uint32_t simulationTimeIndex;
        uint32_t lastSimulatedTimeIndex;
        uint32_t planetHeaderCRC;
        uint8_t hasPlanetMapSelection;
        PlanetMapSelection planetMapSelection;
        Vector2 moveVector;
        Quaternion cameraOrientation;
        uint32_t buttonsPressed;  // GameInputId flags
        Direction propPlacementDirection;
        uint8_t hasFocusData;
        FocusData focusData;
        uint8_t hasVersionnedActions;
        VersionnedActions versionnedActions;
        uint8_t fullscreenUiData;
        bool firstPersonCameraActive;
        bool firstPersonCameraUnforcedActive;
        IntersectionInfo intersectionInfo;
        uint16_t directUseInventorySlotIndex;
        ItemIndex directUseItemIndex;
        bool lookAroundTutorialFinished;
        bool enableRestrictedFlyMode;
    };

}  // namespace quor
