#include "gameplay_components/sources/global/component_catalogue.h"

#include "gameplay_components/sources/global/bt_host_component.h"
#include "gameplay_components/sources/global/crafting_component.h"
#include "gameplay_components/sources/global/fluid_source_component.h"
#include "gameplay_components/sources/global/forest_component.h"
#include "gameplay_components/sources/global/gifting_component.h"
#include "gameplay_components/sources/global/grow_component.h"
#include "gameplay_components/sources/global/replace_by_voxels_component.h"
#include "gameplay_components/sources/global/impact_component.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "gameplay_components/sources/global/interaction_component.h"
#include "gameplay_components/sources/global/inventory_spawner_component.h"
#include "gameplay_components/sources/global/npc_control_component.h"
#include "gameplay_components/sources/global/player_inventory_component.h"
#include "gameplay_components/sources/global/quest_component.h"
#include "gameplay_components/sources/global/quest_giver_component.h"
#include "gameplay_components/sources/global/spawner_component.h"
#include "gameplay_components/sources/global/talent_line_component.h"

#include "entity/sources/global/transport_buffer.h"
#include "gameplay_components/sources/global/inventory_component.h"
#include "gameplay_components/sources/global/life_time_components.h"
#include "gameplay_components/sources/global/logic_components.h"
#include "gameplay_components/sources/global/loot_components.h"
#include "gameplay_components/sources/global/mining_component.h"
#include "gameplay_components/sources/global/player_control_component.h"
#include "gameplay_components/sources/global/island_switch_component.h"
#include "gameplay_components/sources/global/projectile_component.h"
#include "gameplay_components/sources/global/discover_component.h"
#include "gameplay_components/sources/global/environment_requirement_component.h"
#include "gameplay_components/sources/global/island_gateway_components.h"
#include "gameplay_components/sources/global/pacify_component.h"
#include "replication/sources/global/replication_components.h"
#include "server_components/sources/global/entity_config_component.h"
#include "gameplay_components/sources/global/island_component_types.h"

#include <cstddef>
#include <iterator>

namespace quor
{
    namespace
    {
        constexpr uint32_t CallbacksCID =
            ServerComponentCallback_Create | ServerComponentCallback_Initialize | ServerComponentCallback_Shutdown;
        constexpr uint32_t CallbacksCD = ServerComponentCallback_Create | ServerComponentCallback_Shutdown;
        constexpr uint32_t CallbacksID = ServerComponentCallback_Initialize | ServerComponentCallback_Shutdown;

#define QUOR_CATALOGUE_ROW( Type, step )                                                                               \
    {                                                                                                                  \
        Type::pName, Type::TypeCrc, Type::Callbacks, ComponentTickStep_##step, &Type::getType                          \
    }

        // Registration order. The send transport buffers are filled in the transport step, after the landing pads
        // and the pacify components, so that they carry what every step before wrote.
        constexpr ComponentCatalogueEntry s_catalogue[] = {
            { "DayTimeComponent", 0x0d928be9u, 0u, ComponentTickStep_DayTime, &getDayTimeComponentTypeId },
            { "Collision Component", 0x1c603c1fu, CallbacksCID, ComponentTickStep_Collision,
              &getCollisionComponentTypeId },
            { "Config Component", 0x228334e8u, ServerComponentCallback_Create, ComponentTickStep_None,
              &EntityConfigComponent::getType },
            { "LocaTextComponent", 0xd69ef783u, ServerComponentCallback_Create, ComponentTickStep_None,
              &getLocaTextComponentTypeId },
            { "Server Base", 0xebd9414au, CallbacksCD, ComponentTickStep_None, &EntityBaseServerComponent::getType },
            // The entity layer's own type: its image is made at create and given back at shutdown.
            { "SendTransportBufferComponent", 0xd27b8ea5u, CallbacksCD, ComponentTickStep_TransportBuffers,
              &SendTransportBufferComponent::getType },
            { "EntityReplicationStateComponent", 0x73597dcbu, CallbacksID, ComponentTickStep_None,
              &EntityReplicationStateComponent::getType },
            QUOR_CATALOGUE_ROW( ServerPlayerControlComponent, None ),
            QUOR_CATALOGUE_ROW( ServerInventorySpawnerComponent, InventorySpawner ),
            QUOR_CATALOGUE_ROW( EnemyServerControlComponent, EnemyServerControl ),
            QUOR_CATALOGUE_ROW( ImpactComponent, CollisionEventsAndImpacts ),
            QUOR_CATALOGUE_ROW( HistoryBufferComponent, HistoryBuffer ),
            QUOR_CATALOGUE_ROW( WorldBlockingComponent, WorldBlocking ),
            QUOR_CATALOGUE_ROW( ServerInventoryComponent, None ),
            QUOR_CATALOGUE_ROW( ServerLootDropComponent, LootDrop ),
            QUOR_CATALOGUE_ROW( ServerInteractionComponent, Interaction ),
            QUOR_CATALOGUE_ROW( ServerLootEntityComponent, LootEntity ),
            QUOR_CATALOGUE_ROW( ServerNotComponent, None ),
            QUOR_CATALOGUE_ROW( ServerAndComponent, None ),
            QUOR_CATALOGUE_ROW( ServerOrComponent, None ),
            QUOR_CATALOGUE_ROW( ServerIsValueComponent, None ),
            QUOR_CATALOGUE_ROW( ServerMapCRCComponent, None ),
            QUOR_CATALOGUE_ROW( ServerCraftingComponent, Crafting ),
            QUOR_CATALOGUE_ROW( ServerUnlockIslandComponent, None ),
            QUOR_CATALOGUE_ROW( ServerSwitchIslandComponent, SwitchIsland ),
            QUOR_CATALOGUE_ROW( ServerReplaceByVoxelsComponent, None ),
            QUOR_CATALOGUE_ROW( ServerPortalComponent, Portal ),
            QUOR_CATALOGUE_ROW( ServerGrowComponent, Grow ),
            QUOR_CATALOGUE_ROW( ServerFluidSourceComponent, FluidSource ),
            QUOR_CATALOGUE_ROW( ServerIslandMetaDataComponent, IslandMetaData ),
            QUOR_CATALOGUE_ROW( ServerEventSpawnerComponent, None ),
            QUOR_CATALOGUE_ROW( BasicBTHostComponent, BehaviourTreeHost ),
            QUOR_CATALOGUE_ROW( ProjectileComponent, Projectile ),
            QUOR_CATALOGUE_ROW( ServerMarkerComponent, None ),
            QUOR_CATALOGUE_ROW( ServerMiningComponent, Mining ),
            QUOR_CATALOGUE_ROW( ServerLandingPadComponent, LandingPad ),
            QUOR_CATALOGUE_ROW( ServerForestComponent, None ),
            QUOR_CATALOGUE_ROW( LifeTimeComponent, LifeTime ),
            QUOR_CATALOGUE_ROW( TalentLineComponent, TalentLine ),
            QUOR_CATALOGUE_ROW( SpawnerComponent, None ),
            QUOR_CATALOGUE_ROW( FlagsToBoolsComponent, None ),
            QUOR_CATALOGUE_ROW( SqrTriggerComponent, SqrTrigger ),
            QUOR_CATALOGUE_ROW( ServerEnvironmentRequirementComponent, EnvironmentRequirement ),
            QUOR_CATALOGUE_ROW( QuestGiverComponent, QuestGiver ),
            QUOR_CATALOGUE_ROW( NPCControlComponent, NpcControl ),
            QUOR_CATALOGUE_ROW( ServerPacifyComponent, Pacify ),
            QUOR_CATALOGUE_ROW( ServerQuestTriggerComponent, QuestTrigger ),
            QUOR_CATALOGUE_ROW( QuestComponent, None ),
            QUOR_CATALOGUE_ROW( PlayerInventoryComponent, PlayerInventory ),
            QUOR_CATALOGUE_ROW( ServerGiftingComponent, Gifting ),
            QUOR_CATALOGUE_ROW( DiscoverComponent, Discover ),
        };
#undef QUOR_CATALOGUE_ROW
        static_assert( std::size( s_catalogue ) == ComponentCatalogueSize );
        static_assert( ComponentCatalogueSize == IslandComponentTypeCount );
        // Registration takes the callbacks as create, initialize, shutdown, save, load; the descriptor keeps load
        // before save, and stored descriptors may rely on that order.
        static_assert( offsetof( ComponentTypeDescriptor, create ) < offsetof( ComponentTypeDescriptor, initialize ) &&
                       offsetof( ComponentTypeDescriptor, initialize ) <
                           offsetof( ComponentTypeDescriptor, shutdown ) &&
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
            case ServerPlayerControlComponent::TypeCrc:
                callbacks.create = &createPlayerControlComponent;
                callbacks.initialize = &initializePlayerControlComponent;
                callbacks.shutdown = &shutdownPlayerControlComponent;
                callbacks.save = &savePlayerControlComponent;
                callbacks.load = &loadPlayerControlComponent;
                break;
            case ServerInventoryComponent::TypeCrc:
                callbacks.create = &createInventoryComponent;
                callbacks.initialize = &initializeInventoryComponent;
                callbacks.shutdown = &shutdownInventoryComponent;
                callbacks.save = &saveInventoryComponent;
                callbacks.load = &loadInventoryComponent;
                break;
            case ServerCraftingComponent::TypeCrc:
                callbacks.create = &createCraftingComponent;
                callbacks.save = &saveCraftingComponent;
                callbacks.load = &loadCraftingComponent;
                break;
            case PlayerInventoryComponent::TypeCrc:
                callbacks.create = &createPlayerInventoryComponent;
                callbacks.initialize = &initializePlayerInventoryComponent;
                callbacks.shutdown = &shutdownPlayerInventoryComponent;
                callbacks.save = &savePlayerInventoryComponent;
                callbacks.load = &loadPlayerInventoryComponent;
                break;
            case ServerLootDropComponent::TypeCrc:
                callbacks.create = &createLootDropComponent;
                callbacks.initialize = &initializeLootDropComponent;
                callbacks.save = &saveLootDropComponent;
                callbacks.load = &loadLootDropComponent;
                break;
            case ImpactComponent::TypeCrc:
                callbacks.create = &createImpactComponent;
                callbacks.initialize = &initializeImpactComponent;
                callbacks.shutdown = &shutdownImpactComponent;
                callbacks.save = &saveImpactComponent;
                callbacks.load = &loadImpactComponent;
                break;
            case ServerLootEntityComponent::TypeCrc:
                callbacks.create = &createLootEntityComponent;
                callbacks.initialize = &initializeLootEntityComponent;
                break;
            case EnemyServerControlComponent::TypeCrc:
                callbacks.create = &createEnemyServerControlComponent;
                callbacks.initialize = &initializeEnemyServerControlComponent;
                callbacks.shutdown = &shutdownEnemyServerControlComponent;
                break;
            case SqrTriggerComponent::TypeCrc:
                callbacks.create = &keepSqrTriggerConfig;
                break;
            case ServerIsValueComponent::TypeCrc:
                callbacks.create = &keepIsValueConfig;
                break;
            case ServerMapCRCComponent::TypeCrc:
                callbacks.create = &keepMapCrcConfig;
                break;
            case ServerQuestTriggerComponent::TypeCrc:
                callbacks.create = &keepQuestTriggerConfig;
                break;
            case QuestGiverComponent::TypeCrc:
                callbacks.create = &createQuestGiverComponent;
                callbacks.initialize = &initializeQuestGiverComponent;
                break;
            case NPCControlComponent::TypeCrc:
                callbacks.create = &createNpcControlComponent;
                callbacks.initialize = &initializeNpcControlComponent;
                callbacks.shutdown = &shutdownNpcControlComponent;
                callbacks.save = &saveNpcControlComponent;
                callbacks.load = &loadNpcControlComponent;
                break;
            case QuestComponent::TypeCrc:
                callbacks.save = &saveQuestComponent;
                callbacks.load = &loadQuestComponent;
                break;
            case BasicBTHostComponent::TypeCrc:
                callbacks.create = &createBTHostComponent;
                callbacks.initialize = &initializeBTHostComponent;
                callbacks.shutdown = &shutdownBTHostComponent;
                callbacks.save = &saveBTHostComponent;
                callbacks.load = &loadBTHostComponent;
                break;
            case ServerInteractionComponent::TypeCrc:
                callbacks.create = &createInteractionComponent;
                callbacks.shutdown = &shutdownInteractionComponent;
                callbacks.save = &saveInteractionComponent;
                callbacks.load = &loadInteractionComponent;
                break;
            case ServerInventorySpawnerComponent::TypeCrc:
                callbacks.create = &createInventorySpawnerComponent;
                callbacks.initialize = &initializeInventorySpawnerComponent;
                callbacks.shutdown = &shutdownInventorySpawnerComponent;
                break;
            case ServerEventSpawnerComponent::TypeCrc:
                callbacks.create = &createEventSpawnerComponent;
                callbacks.shutdown = &shutdownEventSpawnerComponent;
                break;
            case SpawnerComponent::TypeCrc:
                callbacks.create = &createSpawnerComponent;
                callbacks.initialize = &initializeSpawnerComponent;
                callbacks.shutdown = &shutdownSpawnerComponent;
                break;
            case ServerPacifyComponent::TypeCrc:
                callbacks.create = &createPacifyComponent;
                callbacks.initialize = &initializePacifyComponent;
                callbacks.shutdown = &shutdownPacifyComponent;
                callbacks.save = &savePacifyComponent;
                callbacks.load = &loadPacifyComponent;
                break;
            case ServerLandingPadComponent::TypeCrc:
                callbacks.create = &createLandingPadComponent;
                callbacks.initialize = &initializeLandingPadComponent;
                callbacks.save = &saveLandingPadComponent;
                callbacks.load = &loadLandingPadComponent;
                break;
            case ServerPortalComponent::TypeCrc:
                callbacks.create = &createPortalComponent;
                callbacks.initialize = &initializePortalComponent;
                break;
            case ServerUnlockIslandComponent::TypeCrc:
                callbacks.initialize = &initializeUnlockIslandComponent;
                break;
            case ServerEnvironmentRequirementComponent::TypeCrc:
                callbacks.create = &createEnvironmentRequirementComponent;
                callbacks.initialize = &initializeEnvironmentRequirementComponent;
                callbacks.shutdown = &shutdownEnvironmentRequirementComponent;
                break;
            case DiscoverComponent::TypeCrc:
                callbacks.create = &createDiscoverComponent;
                callbacks.save = &saveDiscoverComponent;
                callbacks.load = &loadDiscoverComponent;
                break;
            case ServerSwitchIslandComponent::TypeCrc:
                callbacks.create = &createSwitchIslandComponent;
                callbacks.initialize = &initializeSwitchIslandComponent;
                break;
            case ProjectileComponent::TypeCrc:
                callbacks.create = &createProjectileComponent;
                callbacks.initialize = &initializeProjectileComponent;
                break;
            case LifeTimeComponent::TypeCrc:
                callbacks.create = &createLifeTimeComponent;
                break;
            case HistoryBufferComponent::TypeCrc:
                callbacks.initialize = &initializeHistoryBufferComponent;
                callbacks.shutdown = &shutdownHistoryBufferComponent;
                break;
            case ServerForestComponent::TypeCrc:
                callbacks.initialize = &initializeForestComponent;
                callbacks.shutdown = &shutdownForestComponent;
                break;
            case ServerGiftingComponent::TypeCrc:
                callbacks.create = &createGiftingComponent;
                break;
            case TalentLineComponent::TypeCrc:
                callbacks.create = &createTalentLineComponent;
                callbacks.initialize = &initializeTalentLineComponent;
                callbacks.shutdown = &shutdownTalentLineComponent;
                callbacks.save = &saveTalentLineComponent;
                callbacks.load = &loadTalentLineComponent;
                break;
            case ServerReplaceByVoxelsComponent::TypeCrc:
                callbacks.create = &createReplaceByVoxelsComponent;
                break;
            case WorldBlockingComponent::TypeCrc:
                callbacks.create = &createWorldBlockingComponent;
                callbacks.initialize = &initializeWorldBlockingComponent;
                callbacks.shutdown = &shutdownWorldBlockingComponent;
                callbacks.save = &saveWorldBlockingComponent;
                callbacks.load = &loadWorldBlockingComponent;
                break;
            case ServerGrowComponent::TypeCrc:
                callbacks.create = &createGrowComponent;
                callbacks.initialize = &initializeGrowComponent;
                callbacks.save = &saveGrowComponent;
                callbacks.load = &loadGrowComponent;
                break;
            case ServerFluidSourceComponent::TypeCrc:
                callbacks.create = &createFluidSourceComponent;
                callbacks.initialize = &initializeFluidSourceComponent;
                break;
            case ServerMiningComponent::TypeCrc:
                callbacks.create = &createMiningComponent;
                callbacks.initialize = &initializeMiningComponent;
                callbacks.shutdown = &shutdownMiningComponent;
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

    const ComponentCatalogueEntry* getComponentCatalogue()
    {
        return s_catalogue;
    }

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
