#include "gameplay_components/sources/global/component_catalogue.h"

#include "entity/sources/global/transport_buffer.h"
#include "gameplay_components/sources/global/logic_components.h"
#include "replication/sources/global/replication_components.h"
#include "server_components/sources/global/entity_config_component.h"
#include "vx_island_world/sources/global/island_component_types.h"

#include <cstddef>
#include <iterator>

namespace quor
{
    namespace
    {
        // Registration order. The send transport buffers are filled in the transport step, after the landing pads
        // and the pacify components, whatever number a table elsewhere gives them.
        constexpr ComponentCatalogueEntry s_catalogue[] = {
            { "DayTimeComponent", 0x0d928be9u, 0u, ComponentTickStep_DayTime, &getDayTimeComponentTypeId },
            { "Collision Component", 0x1c603c1fu, ServerComponentCallback_Create | ServerComponentCallback_Initialize | ServerComponentCallback_Shutdown, ComponentTickStep_Collision, &getCollisionComponentTypeId },
            { "Config Component", 0x228334e8u, ServerComponentCallback_Create, ComponentTickStep_None, &EntityConfigComponent::getType },
            { "LocaTextComponent", 0xd69ef783u, ServerComponentCallback_Create, ComponentTickStep_None, &getLocaTextComponentTypeId },
            { "Server Base", 0xebd9414au, ServerComponentCallback_Create | ServerComponentCallback_Shutdown, ComponentTickStep_None, &EntityBaseServerComponent::getType },
            // The entity layer's own type: its image is made at create and given back at shutdown.
            { "SendTransportBufferComponent", 0xd27b8ea5u, ServerComponentCallback_Create | ServerComponentCallback_Shutdown, ComponentTickStep_TransportBuffers, &SendTransportBufferComponent::getType },
            { "EntityReplicationStateComponent", 0x73597dcbu, ServerComponentCallback_Initialize | ServerComponentCallback_Shutdown, ComponentTickStep_None, &EntityReplicationStateComponent::getType },
            { ServerPlayerControlComponent::pName, ServerPlayerControlComponent::TypeCrc, ServerPlayerControlComponent::Callbacks, ComponentTickStep_None, &ServerPlayerControlComponent::getType },
            { ServerInventorySpawnerComponent::pName, ServerInventorySpawnerComponent::TypeCrc, ServerInventorySpawnerComponent::Callbacks, ComponentTickStep_InventorySpawner, &ServerInventorySpawnerComponent::getType },
            { EnemyServerControlComponent::pName, EnemyServerControlComponent::TypeCrc, EnemyServerControlComponent::Callbacks, ComponentTickStep_EnemyServerControl, &EnemyServerControlComponent::getType },
            { ImpactComponent::pName, ImpactComponent::TypeCrc, ImpactComponent::Callbacks, ComponentTickStep_CollisionEventsAndImpacts, &ImpactComponent::getType },
            { HistoryBufferComponent::pName, HistoryBufferComponent::TypeCrc, HistoryBufferComponent::Callbacks, ComponentTickStep_HistoryBuffer, &HistoryBufferComponent::getType },
            { WorldBlockingComponent::pName, WorldBlockingComponent::TypeCrc, WorldBlockingComponent::Callbacks, ComponentTickStep_WorldBlocking, &WorldBlockingComponent::getType },
            { ServerInventoryComponent::pName, ServerInventoryComponent::TypeCrc, ServerInventoryComponent::Callbacks, ComponentTickStep_None, &ServerInventoryComponent::getType },
            { ServerLootDropComponent::pName, ServerLootDropComponent::TypeCrc, ServerLootDropComponent::Callbacks, ComponentTickStep_LootDrop, &ServerLootDropComponent::getType },
            { ServerInteractionComponent::pName, ServerInteractionComponent::TypeCrc, ServerInteractionComponent::Callbacks, ComponentTickStep_Interaction, &ServerInteractionComponent::getType },
            { ServerLootEntityComponent::pName, ServerLootEntityComponent::TypeCrc, ServerLootEntityComponent::Callbacks, ComponentTickStep_LootEntity, &ServerLootEntityComponent::getType },
            { ServerNotComponent::pName, ServerNotComponent::TypeCrc, ServerNotComponent::Callbacks, ComponentTickStep_None, &ServerNotComponent::getType },
            { ServerAndComponent::pName, ServerAndComponent::TypeCrc, ServerAndComponent::Callbacks, ComponentTickStep_None, &ServerAndComponent::getType },
            { ServerOrComponent::pName, ServerOrComponent::TypeCrc, ServerOrComponent::Callbacks, ComponentTickStep_None, &ServerOrComponent::getType },
            { ServerIsValueComponent::pName, ServerIsValueComponent::TypeCrc, ServerIsValueComponent::Callbacks, ComponentTickStep_None, &ServerIsValueComponent::getType },
            { ServerMapCRCComponent::pName, ServerMapCRCComponent::TypeCrc, ServerMapCRCComponent::Callbacks, ComponentTickStep_None, &ServerMapCRCComponent::getType },
            { ServerCraftingComponent::pName, ServerCraftingComponent::TypeCrc, ServerCraftingComponent::Callbacks, ComponentTickStep_Crafting, &ServerCraftingComponent::getType },
            { ServerUnlockIslandComponent::pName, ServerUnlockIslandComponent::TypeCrc, ServerUnlockIslandComponent::Callbacks, ComponentTickStep_None, &ServerUnlockIslandComponent::getType },
            { ServerSwitchIslandComponent::pName, ServerSwitchIslandComponent::TypeCrc, ServerSwitchIslandComponent::Callbacks, ComponentTickStep_SwitchIsland, &ServerSwitchIslandComponent::getType },
            { ServerReplaceByVoxelsComponent::pName, ServerReplaceByVoxelsComponent::TypeCrc, ServerReplaceByVoxelsComponent::Callbacks, ComponentTickStep_None, &ServerReplaceByVoxelsComponent::getType },
            { ServerPortalComponent::pName, ServerPortalComponent::TypeCrc, ServerPortalComponent::Callbacks, ComponentTickStep_Portal, &ServerPortalComponent::getType },
            { ServerGrowComponent::pName, ServerGrowComponent::TypeCrc, ServerGrowComponent::Callbacks, ComponentTickStep_Grow, &ServerGrowComponent::getType },
            { ServerFluidSourceComponent::pName, ServerFluidSourceComponent::TypeCrc, ServerFluidSourceComponent::Callbacks, ComponentTickStep_FluidSource, &ServerFluidSourceComponent::getType },
            { ServerIslandMetaDataComponent::pName, ServerIslandMetaDataComponent::TypeCrc, ServerIslandMetaDataComponent::Callbacks, ComponentTickStep_IslandMetaData, &ServerIslandMetaDataComponent::getType },
            { ServerEventSpawnerComponent::pName, ServerEventSpawnerComponent::TypeCrc, ServerEventSpawnerComponent::Callbacks, ComponentTickStep_None, &ServerEventSpawnerComponent::getType },
            { BasicBTHostComponent::pName, BasicBTHostComponent::TypeCrc, BasicBTHostComponent::Callbacks, ComponentTickStep_BehaviourTreeHost, &BasicBTHostComponent::getType },
            { ProjectileComponent::pName, ProjectileComponent::TypeCrc, ProjectileComponent::Callbacks, ComponentTickStep_Projectile, &ProjectileComponent::getType },
            { ServerMarkerComponent::pName, ServerMarkerComponent::TypeCrc, ServerMarkerComponent::Callbacks, ComponentTickStep_None, &ServerMarkerComponent::getType },
            { ServerMiningComponent::pName, ServerMiningComponent::TypeCrc, ServerMiningComponent::Callbacks, ComponentTickStep_Mining, &ServerMiningComponent::getType },
            { ServerLandingPadComponent::pName, ServerLandingPadComponent::TypeCrc, ServerLandingPadComponent::Callbacks, ComponentTickStep_LandingPad, &ServerLandingPadComponent::getType },
            { ServerForestComponent::pName, ServerForestComponent::TypeCrc, ServerForestComponent::Callbacks, ComponentTickStep_None, &ServerForestComponent::getType },
            { LifeTimeComponent::pName, LifeTimeComponent::TypeCrc, LifeTimeComponent::Callbacks, ComponentTickStep_LifeTime, &LifeTimeComponent::getType },
            { TalentLineComponent::pName, TalentLineComponent::TypeCrc, TalentLineComponent::Callbacks, ComponentTickStep_TalentLine, &TalentLineComponent::getType },
            { SpawnerComponent::pName, SpawnerComponent::TypeCrc, SpawnerComponent::Callbacks, ComponentTickStep_None, &SpawnerComponent::getType },
            { FlagsToBoolsComponent::pName, FlagsToBoolsComponent::TypeCrc, FlagsToBoolsComponent::Callbacks, ComponentTickStep_None, &FlagsToBoolsComponent::getType },
            { SqrTriggerComponent::pName, SqrTriggerComponent::TypeCrc, SqrTriggerComponent::Callbacks, ComponentTickStep_SqrTrigger, &SqrTriggerComponent::getType },
            { ServerEnvironmentRequirementComponent::pName, ServerEnvironmentRequirementComponent::TypeCrc, ServerEnvironmentRequirementComponent::Callbacks, ComponentTickStep_EnvironmentRequirement, &ServerEnvironmentRequirementComponent::getType },
            { QuestGiverComponent::pName, QuestGiverComponent::TypeCrc, QuestGiverComponent::Callbacks, ComponentTickStep_QuestGiver, &QuestGiverComponent::getType },
            { NPCControlComponent::pName, NPCControlComponent::TypeCrc, NPCControlComponent::Callbacks, ComponentTickStep_NpcControl, &NPCControlComponent::getType },
            { ServerPacifyComponent::pName, ServerPacifyComponent::TypeCrc, ServerPacifyComponent::Callbacks, ComponentTickStep_Pacify, &ServerPacifyComponent::getType },
            { ServerQuestTriggerComponent::pName, ServerQuestTriggerComponent::TypeCrc, ServerQuestTriggerComponent::Callbacks, ComponentTickStep_QuestTrigger, &ServerQuestTriggerComponent::getType },
            { QuestComponent::pName, QuestComponent::TypeCrc, QuestComponent::Callbacks, ComponentTickStep_None, &QuestComponent::getType },
            { PlayerInventoryComponent::pName, PlayerInventoryComponent::TypeCrc, PlayerInventoryComponent::Callbacks, ComponentTickStep_PlayerInventory, &PlayerInventoryComponent::getType },
            { ServerGiftingComponent::pName, ServerGiftingComponent::TypeCrc, ServerGiftingComponent::Callbacks, ComponentTickStep_Gifting, &ServerGiftingComponent::getType },
            { DiscoverComponent::pName, DiscoverComponent::TypeCrc, DiscoverComponent::Callbacks, ComponentTickStep_Discover, &DiscoverComponent::getType },
        };
        static_assert( std::size( s_catalogue ) == ComponentCatalogueSize );
        static_assert( ComponentCatalogueSize == IslandComponentTypeCount );
        // Registration takes the callbacks as create, initialize, shutdown, save, load; the descriptor keeps load
        // before save, and stored descriptors may rely on that order.
        static_assert( offsetof( ComponentTypeDescriptor, create ) < offsetof( ComponentTypeDescriptor, initialize ) &&
                       offsetof( ComponentTypeDescriptor, initialize ) < offsetof( ComponentTypeDescriptor, shutdown ) &&
                       offsetof( ComponentTypeDescriptor, shutdown ) < offsetof( ComponentTypeDescriptor, load ) &&
                       offsetof( ComponentTypeDescriptor, load ) < offsetof( ComponentTypeDescriptor, save ) );

        const char* const s_stepNames[ ComponentTickStep_Count + 1u ] = {
            "",
            "Discover",
            "DayTime",
            "NpcControl",
            "QuestGiver",
            "Gifting",
            "PlayerInventory",
            "EnemyServerControl",
            "InventorySpawner",
            "HistoryBuffer",
            "SqrTrigger",
            "QuestTrigger",
            "LifeTime",
            "Mining",
            "WorldBlocking",
            "BehaviourTreeHost",
            "LootDrop",
            "LootEntity",
            "Interaction",
            "Collision",
            "Projectile",
            "TalentLine",
            "Crafting",
            "EnvironmentRequirement",
            "SwitchIsland",
            "Portal",
            "Grow",
            "FluidSource",
            "IslandMetaData",
            "VisibilityAndDestroyRequests",
            "DelayedItemDrops",
            "CollisionEventsAndImpacts",
            "PlayerDebugSwitches",
            "LandingPad",
            "Pacify",
            "TransportBuffers",
            "IslandTail",
        };

        // The types whose gameplay component provides callbacks; the others keep the do-nothing ones until theirs is
        // built.
        ServerComponentCallbacks makeCallbacks( uint32_t typeHash )
        {
            ServerComponentCallbacks callbacks{};
            switch( typeHash )
            {
                case SqrTriggerComponent::TypeCrc:
                    callbacks.create = &keepSqrTriggerConfig;
                    break;
                case ServerQuestTriggerComponent::TypeCrc:
                    callbacks.create = &keepQuestTriggerConfig;
                    break;
                case ServerIslandMetaDataComponent::TypeCrc:
                    callbacks.create = &keepIslandMetaDataConfig;
                    break;
                default:
                    break;
            }
            return callbacks;
        }

        struct ServerCallbackTable
        {
            ServerComponentCallbacks entries[ ServerComponentTypeCount ];

            ServerCallbackTable()
            {
                for( uint32_t index = 0u; index < ServerComponentTypeCount; ++index )
                {
                    entries[ index ] = makeCallbacks( s_catalogue[ FirstServerComponentTypeIndex + index ].typeHash );
                }
            }
        };
    }  // namespace

    const char* getComponentTickStepName( ComponentTickStep step )
    {
        return step <= ComponentTickStep_Count ? s_stepNames[ step ] : "";
    }

    const ComponentCatalogueEntry* getComponentCatalogue() { return s_catalogue; }

    const ComponentCatalogueEntry* findComponentOfTickStep( ComponentTickStep step )
    {
        if( step == ComponentTickStep_None )
        {
            return nullptr;
        }
        for( const ComponentCatalogueEntry& entry : s_catalogue )
        {
            if( entry.tick == step )
            {
                return &entry;
            }
        }
        return nullptr;
    }

    const ServerComponentCallbacks* getServerComponentCallbacks()
    {
        static const ServerCallbackTable s_table;
        return s_table.entries;
    }
}  // namespace quor
