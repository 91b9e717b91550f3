#pragma once

// Island switches: the trigger of an activated portal or other switch. Every tick each player learns how close it
// stands to the nearest switch it may use; the player's movement turns that into a speed factor.

#include "gameplay_components/sources/global/component_tick.h"
#include "player_control/sources/global/player_actions.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    enum PortalTriggerShape : uint32_t
    {
        PortalTriggerShape_Line = 0,
        PortalTriggerShape_Circle = 1,
    };

    using ServerSwitchIslandInitData = ServerSwitchIslandComponent::InitData;

    // The component's own members, behind its IslandId slot: the configuration and the trigger segment's ends.
    struct SwitchIslandState
    {
        const ServerSwitchIslandInitData* pConfig;
        Vector3 a;
        Vector3 b;
    };
    constexpr uint64_t SwitchIslandStateOffset =
        getComponentStateOffset( offsetof( ServerSwitchIslandComponent, ownState ), alignof( SwitchIslandState ) );
    static_assert( SwitchIslandStateOffset == 96u &&
                   SwitchIslandStateOffset + sizeof( SwitchIslandState ) <= sizeof( ServerSwitchIslandComponent ) );

    // Before any switch counts, and when none does.
    constexpr float NoIslandSwitchDistance = 1e37f;

    SwitchIslandState* getSwitchIslandState( ServerSwitchIslandComponent* pComponent );
    const SwitchIslandState* getSwitchIslandState( const ServerSwitchIslandComponent* pComponent );

    int32_t createSwitchIslandComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );
    // The trigger: a 2-unit segment along the entity's x axis through its centre.
    int32_t initializeSwitchIslandComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t );
    // The squared distance from a point to the trigger: the segment for a line, its middle otherwise.
    float getSwitchSquaredDistance( const ServerSwitchIslandComponent* pComponent, const Vector3& point );
    // A linked ActiveForPlayer array decides per player entity id (byte 1: usable); unlinked, every player may.
    bool isSwitchUsableBy( const ServerSwitchIslandComponent* pComponent, EntityId player );
    void updateSwitchIslandComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    // A client's travel request names its destination itself, so the island takes it only when the player stands
    // at something that takes it there.
    enum class ClientTravelCheck : uint8_t
    {
        Allowed,
        // A portal request: no live switch to that island of this planet that the player may use stands within
        // reach of the player.
        NoSwitchInReach,
        // Items and the island's own triggers post their travel themselves; a client's request of their kind (or of
        // no known kind) has nothing to be checked against.
        NotAClientsDevice,
        // A portal request to the island the player is on: its client resends its last request to its new entity
        // after the trip, which is no fault; nothing to do.
        AlreadyThere,
    };
    // How far (in voxels) from a switch's trigger a player may stand when its request through that switch counts:
    // the switch slows a player within about 1.6 voxels, and the player may have moved on since its client asked.
    constexpr float IslandSwitchTravelReach = 3.0f;
    // True when the switch leads to (clusterId, islandId), the player may use it and stands within reach of it.
    bool isSwitchTravelReachable( const ServerSwitchIslandComponent* pSwitch, EntityId player, const Vector3& position,
                                  uint8_t clusterId, uint8_t islandId );
    // The magic mirror is taken as asked: the server, not the request, picks its destination (the home island, or
    // the island last visited abroad). A portal request needs a reachable switch (above) to another island of the
    // planet of `here`, the island the player is on (its universe is not compared).
    ClientTravelCheck checkClientTravelRequest( const EntitySystem* pEntities, EntityId player, const Vector3& position,
                                                IslandReference here, const TravelAction& request );
}  // namespace quor
