#pragma once

// Island switches: the trigger of an activated portal or other switch. Every tick each player learns how close it
// stands to the nearest switch it may use; the player's movement turns that into a speed factor.

#include "gameplay_components/sources/global/component_tick.h"
#include "server_components/sources/global/server_component_types.h"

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
    constexpr uint64_t SwitchIslandStateOffset = 96u;
    static_assert( SwitchIslandStateOffset >= offsetof( ServerSwitchIslandComponent, slotIslandId ) + 1u &&
                   SwitchIslandStateOffset + sizeof( SwitchIslandState ) <= sizeof( ServerSwitchIslandComponent ) &&
                   SwitchIslandStateOffset % alignof( SwitchIslandState ) == 0u );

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
}  // namespace quor
