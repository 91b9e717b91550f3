#pragma once

// Landing pads, portals and unlock-island entities: how players reach an island and how an island opens others.
// The active landing pad decides where players arrive (one pad of an island is active at a time); a portal unlocks
// the island it leads to and turns into its activated form, whose island switch (island_switch_component.h) players
// travel through; an unlock-island entity unlocks its island as it comes into the world.

#include "gameplay_components/sources/global/component_tick.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    class Planet;
    class SaveDataStream;

    // What landing pads and portals change of their island beyond its entities.
    class IslandGateways
    {
      public:
        // Where the island's players arrive from now on (the island header's spawn point).
        virtual void setPlayerSpawn( const Vector3& position, const Quaternion& orientation ) = 0;
        // The metrics event of a portal's activation (ignored for an activator that is no player).
        virtual void reportIslandUnlocked( EntityId activator, uint8_t planetId, uint8_t clusterId, uint8_t islandId,
                                           bool alreadyUnlocked ) = 0;

      protected:
        ~IslandGateways() = default;
    };

    // The states of an inactive pad that its update traces, each once when the pad enters it.
    enum LandingPadTrace : uint8_t
    {
        LandingPadTrace_Inactive = 0u,
        LandingPadTrace_Activating = 1u,
        LandingPadTrace_None = 0xffu,
    };

    // The gameplay event of a portal's activation, and the messages the players are shown.
    constexpr uint32_t PortalActivatedGameplayEvent = 0x7c239e57u;
    constexpr uint32_t PortalActivatedMessageType = 5u;  // GameplayMessageType_PortalActivated

    // The blocking states of a pad: 0 inactive, 1 active, 2 replaced by another pad.
    constexpr uint8_t LandingPadBlockingInactive = 0u;
    constexpr uint8_t LandingPadBlockingActive = 1u;
    constexpr uint8_t LandingPadBlockingReplaced = 2u;

    // Where players land on a pad: the centre of the top face of the box round the pad's marker voxels (types 251
    // and 253 of its active blocking configuration, turned by its orientation) above the pad's voxel; the pad's voxel
    // corner when it has none.
    Vector3 computeLandingPoint( const Vector3& position, const Quaternion& orientation,
                                 const BlockingConfig* pActiveConfig );

    int32_t createLandingPadComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );
    int32_t initializeLandingPadComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t mask );
    void saveLandingPadComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    void loadLandingPadComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                  uint32_t phase );
    // Makes the pad of the entity the island's active one; every other active pad is replaced (state 2, its
    // destroyed voxels, destroyed without loot).
    void activateLandingPad( const ComponentUpdateRange& pads, const ComponentUpdateContext& context, EntityId pad );
    void updateLandingPadComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    int32_t createPortalComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );
    // Fails when the island's planet has no island the portal leads to.
    int32_t initializePortalComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t mask );
    void updatePortalComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    // Unlocks the entity's island in Adventure; never fails.
    int32_t initializeUnlockIslandComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t mask );
    void unlockIslandOfComponent( const ServerUnlockIslandComponent* pComponent, Planet* pPlanet );
}  // namespace quor
