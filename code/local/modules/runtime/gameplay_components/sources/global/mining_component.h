#pragma once

// The temporary entity that stands for a voxel or an entity while it is being mined (the cracks): it follows the
// health attribute of an impact (the voxel type's, or the mined entity's own), heals it after a pause without damage,
// and tells the island's mining system how the work goes (Updated, Mined, Useless).

#include "gameplay_components/sources/global/component_tick.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_world/sources/global/item_attack.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class EventSystem;
    struct ImpactSystem;

    struct ServerMiningComponent::InitData : EntityComponent
    {
        uint32_t attributeName = 0u;  // name id of the impact attribute that counts down; 0: none
        float healDelay = 3.0f;       // seconds without damage before the healing starts
        CombatActionConfig combatAction = {};  // the healing
    };

    // The component's own members behind its creation parameters: the miner and the impact id at their fixed places
    // (the island's providers read the impact id), the rest from here on.
    struct MiningComponentState
    {
        uint32_t combatAction;  // the healing action's handle; NoCombatAction: none
        float lastValue;        // the attribute's value at the last update; MiningNoLastValue: none yet
        uint32_t minedTemplateCrc;
        uint32_t healTime;  // the tick from which the healing may start
        const ServerMiningComponent::InitData* pConfig;  // null: the template gives none
    };
    constexpr uint64_t MiningMinerOffset = offsetof( ServerMiningComponent, ownState );
    // The state closes the record.
    constexpr uint64_t MiningStateOffset = sizeof( ServerMiningComponent ) - sizeof( MiningComponentState );
    constexpr float MiningNoLastValue = 3.4028235e38f;
    static_assert( MiningMinerOffset == 66u && MiningStateOffset == 72u &&
                   MiningStateOffset % alignof( MiningComponentState ) == 0u );

    MiningComponentState* getMiningComponentState( ServerMiningComponent* pComponent );
    EntityId getMiningComponentMiner( const ServerMiningComponent* pComponent );
    // The hooks of the island's mining system: the component of a freshly spawned mining entity (pUser is the
    // island's EntitySystem), and the miner it records.
    ServerMiningComponent* findServerMiningComponent( void* pEntitySystem, EntityId entity );
    void setMiningComponentMiner( ServerMiningComponent* pComponent, EntityId miner );

    int32_t createMiningComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );
    // Binds the impact the component follows: a voxel's type starts its own, a mined entity lends its impact
    // component's (started anew when it has none running). Fails without one on an island; under a plain context
    // (test worlds, tools) it stays idle.
    int32_t initializeMiningComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t );
    // Stops the impact and the healing.
    void shutdownMiningComponent( ComponentHeader* pInstance, ComponentContext* pContext );

    // What one component's update reads besides the component.
    struct MiningUpdateServices
    {
        EntitySystem* pEntities = nullptr;
        ImpactSystem* pImpacts = nullptr;
        EventSystem* pEvents = nullptr;
        CombatActions* pCombatActions = nullptr;
        uint32_t gameplaySettings = 0u;  // SessionGameplaySettingsMask bits
        uint32_t tick = 0u;
    };
    void updateMiningComponent( ServerMiningComponent* pComponent, const MiningUpdateServices& services );
    void updateMiningComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
