/*
 * Builds a test fixture: a component type registry filled from the island catalogue with the
 * server callbacks, plus one extra type that fails on request, and a list of template specs handed
 * to an EntityTestWorld. The constructor registers the types first, then builds the specs. Each
 * spec's configuration points at an InitData member of the fixture itself, so the fixture has to
 * outlive every entity it makes. pEntities is set once, to either the test world's entity system
 * or a ServerEntitySystem built over it, and add, component, context and range all go through it.
 * The destructor undoes everything in reverse: server entities, then the world, then the registry.
 */
#pragma once

// An island's registry with the whole catalogue and the gameplay callbacks, and an entity system over it with a few
// templates: a player, each small logic component, and one entity holding every type that a step drives.

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "gameplay_components/sources/global/component_catalogue.h"
#include "gameplay_components/sources/global/component_tick.h"
#include "gameplay_components/sources/global/projectile_component.h"
#include "replication/sources/global/replication_components.h"
#include "replication/sources/global/server_entity_system.h"
#include "gameplay_components/sources/global/island_component_types.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quor::test
{
    // Template CRCs passed to make in the constructor and later to add. Each one has to match
    // exactly one spec.
    constexpr uint32_t CataloguePlayerTemplate = 0x7a000001u;
    constexpr uint32_t CatalogueTriggerTemplate = 0x7a000002u;
    constexpr uint32_t CatalogueQuestTriggerTemplate = 0x7a000003u;
    constexpr uint32_t CatalogueMetaTemplate = 0x7a000004u;
    constexpr uint32_t CatalogueActiveMetaTemplate = 0x7a000005u;
    constexpr uint32_t CatalogueDayTimeTemplate = 0x7a000006u;
    constexpr uint32_t CatalogueHistoryTemplate = 0x7a000007u;
    constexpr uint32_t CatalogueEverythingTemplate = 0x7a000008u;
    constexpr uint32_t CatalogueBaseTemplate = 0x7a000009u;     // lists the prop template as its base
    constexpr uint32_t CatalogueFailingTemplate = 0x7a00000au;  // replicated: a trigger and a component that can fail
    constexpr uint32_t CatalogueUnboundPlayerTemplate = 0x7a00000bu;  // a player control without impact or inventory
    constexpr uint32_t CatalogueOversizedChestTemplate = 0x7a00000cu;  // an inventory layout past the slot limit
    constexpr uint32_t CatalogueBareInventoryTemplate = 0x7a00000du;   // an inventory without a configuration
    // A two-slot chest whose whole stack array is replicated as one blob.
    constexpr uint32_t CatalogueReplicatedChestTemplate = 0x7a00000eu;
    // Used three times for the replicated chest: as the blob size, as the bit count (276 * 8 =
    // 2208 bits), and as the template's buffer size, so the single blob fills the buffer exactly.
    constexpr uint16_t CatalogueReplicatedStacksSize = 276u;
    // A crafting station of type CatalogueStationType, level 2, with its crafting slots, upgraded by recipe 0x5e.
    constexpr uint32_t CatalogueStationTemplate = 0x7a00000fu;
    // Passed as the crafting type in stationConfig.
    constexpr uint32_t CatalogueStationType = 0xf0f0u;
    // A player whose PlayerInventoryComponent keeps the items of each gameplay mode.
    constexpr uint32_t CatalogueModalPlayerTemplate = 0x7a000010u;
    // An item lying in the world, and an entity that drops loot (both with their transform bound).
    constexpr uint32_t CatalogueLootTemplate = 0x7a000011u;
    constexpr uint32_t CatalogueLooterTemplate = 0x7a000012u;
    // A marker configured as a boss's loot place, and one whose template gives no configuration.
    constexpr uint32_t CatalogueLootMarkerTemplate = 0x7a000013u;
    constexpr uint32_t CatalogueBareMarkerTemplate = 0x7a000014u;
    // A quest giver of quest 0x94 that starts it when a player comes within a squared distance of 4 (its position
    // bound).
    constexpr uint32_t CatalogueQuestGiverTemplate = 0x7a009401u;
    // Handed to questGiverConfig as the quest the giver offers.
    constexpr uint32_t CatalogueGiverQuestId = 0x94u;
    // A non-player character whose chain holds two quests; one live character per template.
    constexpr uint32_t CatalogueNpcTemplate = 0x7a0094d1u;
    constexpr uint32_t CatalogueNpcFirstQuestId = 0x94d1u;
    constexpr uint32_t CatalogueNpcSecondQuestId = 0x94d2u;
    // The hash FailingComponent is registered under in the constructor. The failing template
    // declares the component by this value.
    constexpr uint32_t FailingTypeHash = 0x7a0000ffu;

    // A component registered after the catalogue whose create or initialize fails when its configuration asks.
    struct FailingComponent
    {
        // Its fields are returned unchanged by create and initialize.
        struct InitData
        {
            int32_t failCreate;
            int32_t failInitialize;
        };
        // Placed first so the ComponentHeader pointer that the callbacks receive can be cast back
        // to the whole FailingComponent.
        ComponentHeader header;
        const InitData* pInitData;
        uint32_t shutdowns;

        // Keeps the configuration pointer it receives, not a copy of the values, and returns
        // failCreate as its result.
        static int32_t create( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
        {
            FailingComponent* pComponent = reinterpret_cast< FailingComponent* >( pInstance );
            pComponent->pInitData = static_cast< const InitData* >( pInitData );
            return pComponent->pInitData->failCreate;
        }
        // Reads failInitialize through the pointer that create stored, so create has to run first.
        static int32_t initialize( ComponentHeader* pInstance, ComponentContext*, uint32_t )
        {
            return reinterpret_cast< FailingComponent* >( pInstance )->pInitData->failInitialize;
        }
        // Increments the static counter rather than a per-instance field, so shutdowns of every
        // instance add to one shared total.
        static void shutdown( ComponentHeader*, ComponentContext* ) { ++s_shutdowns; }
        static inline uint32_t s_shutdowns = 0u;
        // Written by registerType in the constructor. It stays UnregisteredIndex until a
        // CatalogueWorld is built.
        static inline uint64_t s_typeIndex = ComponentTypeRegistry::UnregisteredIndex;
    };

    struct CatalogueWorld
    {
        // The allocator createIslandComponentTypes uses for the catalogue's types.
        RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        // Made only after every spec is ready, and reset in the destructor before types.destroy,
        // since its entities use the registered types.
        std::unique_ptr< EntityTestWorld > pWorld;
        // Shared by the trigger, base and failing templates. A squared radius of 4 in each.
        SqrTriggerComponent::InitData sqrConfig{ 4.0f };
        ServerQuestTriggerComponent::InitData questConfig{ 0x51u, 3u };
        ServerIslandMetaDataComponent::InitData dockOne{ 1u };
        ServerIslandMetaDataComponent::InitData dockThree{ 4u };
        // Assigned to the base template's spec: the base template's own CRC followed by the
        // trigger template's.
        std::vector< TemplateCRC > hierarchy{ CatalogueBaseTemplate, CatalogueTriggerTemplate };
        // Returned as-is by create and initialize for entities of the failing template. Both start
        // at 0.
        FailingComponent::InitData failing{ 0, 0 };
        // A player's inventory: backpack, action bar, one temporary slot, equipment and vanity.
        ServerInventoryComponent::InitData playerInventory{ {}, 8u, 4u, 1u, false, true, false, 0u };
        // 60 and 10 slots in the first two counts. This is the layout past the slot limit.
        ServerInventoryComponent::InitData oversizedInventory{ {}, 60u, 10u, 0u, false, false, false, 0u };
        // Two slots in the first count and nothing else, matching the two-slot replicated chest.
        ServerInventoryComponent::InitData chestInventory{ {}, 2u, 0u, 0u, false, false, false, 0u };
        ServerInventoryComponent::InitData stationInventory{ {}, 0u, 0u, 0u, true, false, false, 0u };
        // The station's inventory is declared before it, so the crafting component sits at index 2
        // in its template.
        ServerCraftingComponent::InitData stationConfig{ {}, CatalogueStationType, { 0x5eu }, 2u };
        ServerLootDropComponent::InitData lootDrop{};
        ServerMarkerComponent::InitData lootMarker{ {}, MarkerType_BossLootMarker };
        QuestGiverComponent::InitData questGiverConfig{ {}, CatalogueGiverQuestId, true, 4.0f };
        // npcConfig.questChain points into this array, so it must stay alive as long as the NPC
        // template can be instantiated.
        uint32_t npcQuestChain[ 2 ] = { CatalogueNpcFirstQuestId, CatalogueNpcSecondQuestId };
        // Filled in the constructor body before the world reads the specs.
        NPCControlComponent::InitData npcConfig{};
        // A projectile is made only with the pattern its configuration names.
        StraightLineFlightPattern projectilePattern{ { 0x70u, StraightLineFlightPattern::TypeCrc, false }, 1.0f };
        // A one-element offset list that goes with the one-element pattern list in
        // projectileConfig.
        uint32_t projectilePatternOffset = 0u;
        // Given only to ProjectileComponent, in collectDrivenTypes. Every other driven type is
        // declared without a configuration.
        ProjectileInitData projectileConfig{
            {}, { { &projectilePattern, 1u }, { &projectilePatternOffset, 1u } }, 0x70u, false };
        // Created only when serverSystem is set. The destructor checks isCreated before using it.
        ServerEntitySystem server;

        // With serverSystem the entities are a ServerEntitySystem's, which registers them for replication.
        explicit CatalogueWorld( bool serverSystem = false )
        {
            // Must come before FailingComponent is registered. collectDrivenTypes reads
            // types.pDescriptors by catalogue row, so the catalogue's types take the first rows
            // and the failing type gets a later index.
            EXPECT_TRUE( createIslandComponentTypes( &types, &typeAllocator, getServerComponentCallbacks() ) );
            // Registers only create, initialize and shutdown callbacks, under FailingTypeHash, so
            // a template can declare it like any catalogue type.
            types.registerType( &FailingComponent::s_typeIndex, sizeof( FailingComponent ), 0u, nullptr, 0u, nullptr,
                                0u, nullptr, &FailingComponent::create, &FailingComponent::initialize,
                                &FailingComponent::shutdown, nullptr, nullptr, FailingTypeHash, "Failing" );
            // make puts this first in every template, so component index 0 is always the base
            // server component. The bindings below use 0 for its position and orientation sockets.
            const ComponentDeclaration base = declare( EntityBaseServerComponent::TypeCrc, "base" );
            // Returns a spec whose component list is the base followed by the given declarations,
            // in the given order. Binding indices depend on that order.
            const auto make = [ & ]( uint32_t crc, std::vector< ComponentDeclaration > components )
            {
                TemplateSpec spec;
                spec.templateCrc = crc;
                spec.name = "t";
                spec.components = { base };
                spec.components.insert( spec.components.end(), components.begin(), components.end() );
                return spec;
            };
            std::vector< TemplateSpec > specs;
            // The player control reaches the entity's transform, impact and inventory through its connectors.
            specs.push_back( make( CataloguePlayerTemplate, { declare( ServerPlayerControlComponent::TypeCrc, "c" ),
                                                              declare( ServerInventoryComponent::TypeCrc, "i",
                                                                       &playerInventory ),
                                                              declare( ImpactComponent::TypeCrc, "m" ) } ) );
            // Indices count from the base at 0: the control is 1, the inventory 2 and the impact
            // component 3. Each binding links a connector on component 1 to a socket on a target
            // index.
            specs.back().bindings = {
                { BindingType_Local, 1u, ServerPlayerControlComponent::Connector_Position, 0u,
                  EntityBaseServerComponent::Socket_Position },
                { BindingType_Local, 1u, ServerPlayerControlComponent::Connector_Orientation, 0u,
                  EntityBaseServerComponent::Socket_Orientation },
                { BindingType_Local, 1u, ServerPlayerControlComponent::Connector_ImpactId, 3u,
                  ImpactComponent::Socket_ImpactId },
                { BindingType_Local, 1u, ServerPlayerControlComponent::Connector_Inventory, 2u,
                  ServerInventoryComponent::Socket_Inventory },
            };
            specs.push_back(
                make( CatalogueTriggerTemplate, { declare( SqrTriggerComponent::TypeCrc, "t", &sqrConfig ) } ) );
            specs.push_back( make( CatalogueQuestTriggerTemplate,
                                   { declare( ServerQuestTriggerComponent::TypeCrc, "q", &questConfig ) } ) );
            specs.push_back(
                make( CatalogueMetaTemplate, { declare( ServerIslandMetaDataComponent::TypeCrc, "m", &dockOne ) } ) );
            specs.push_back( make( CatalogueActiveMetaTemplate,
                                   { declare( ServerIslandMetaDataComponent::TypeCrc, "m", &dockThree ) } ) );
            specs.push_back( make( CatalogueDayTimeTemplate, { declare( DayTimeComponent::TypeCrc, "d" ) } ) );
            specs.push_back( make( CatalogueHistoryTemplate, { declare( HistoryBufferComponent::TypeCrc, "h" ) } ) );
            // Safe to call here because types was already filled at the top of the constructor.
            specs.push_back( make( CatalogueEverythingTemplate, collectDrivenTypes() ) );
            specs.push_back(
                make( CatalogueBaseTemplate, { declare( SqrTriggerComponent::TypeCrc, "t", &sqrConfig ) } ) );
            // The only spec with a hierarchy. The failing template below reuses sqrConfig.
            specs.back().hierarchy = hierarchy;
            // Its replication state component marks the entity for replication, which has an
            // effect only when the entities come from the server system.
            specs.push_back(
                make( CatalogueFailingTemplate, { declare( SqrTriggerComponent::TypeCrc, "t", &sqrConfig ),
                                                  declare( FailingTypeHash, "f", &failing ),
                                                  declare( EntityReplicationStateComponent::TypeCrc, "r" ) } ) );
            specs.push_back(
                make( CatalogueUnboundPlayerTemplate, { declare( ServerPlayerControlComponent::TypeCrc, "c" ) } ) );
            specs.push_back( make( CatalogueOversizedChestTemplate,
                                   { declare( ServerInventoryComponent::TypeCrc, "i", &oversizedInventory ) } ) );
            specs.push_back(
                make( CatalogueBareInventoryTemplate, { declare( ServerInventoryComponent::TypeCrc, "i" ) } ) );
            specs.push_back( make( CatalogueReplicatedChestTemplate,
                                   { declare( ServerInventoryComponent::TypeCrc, "i", &chestInventory ),
                                     declare( SendTransportBufferComponent::TypeCrc, "s" ) } ) );
            // Components are base 0, inventory 1 and send buffer 2. The binding feeds the
            // inventory's stacks socket to the send buffer, from server to client.
            specs.back().bindings = { { BindingType_ServerToClient, 2u, 0u, 1u, ServerInventoryComponent::Socket_Stacks } };
            // The one descriptor for the one binding: a blob of CatalogueReplicatedStacksSize
            // bytes whose bit count covers all of its bytes.
            BindingDescriptor stacks{};
            stacks.type = ComponentValueType_Blob;
            stacks.quantization.bitCount = uint16_t( CatalogueReplicatedStacksSize * 8u );
            stacks.blobSize = CatalogueReplicatedStacksSize;
            stacks.interpolationIndex = 255u;
            stacks.pSocketName = "Stacks";
            specs.back().descriptors = { stacks };
            specs.back().bufferSize = CatalogueReplicatedStacksSize;
            specs.push_back( make( CatalogueStationTemplate,
                                   { declare( ServerInventoryComponent::TypeCrc, "i", &stationInventory ),
                                     declare( ServerCraftingComponent::TypeCrc, "c", &stationConfig ) } ) );
            // Component 2 is the crafting component, placed after the inventory, reading the
            // base's position and orientation.
            specs.back().bindings = {
                { BindingType_Local, 2u, ServerCraftingComponent::Connector_Position, 0u,
                  EntityBaseServerComponent::Socket_Position },
                { BindingType_Local, 2u, ServerCraftingComponent::Connector_Orientation, 0u,
                  EntityBaseServerComponent::Socket_Orientation },
            };
            specs.push_back( make( CatalogueModalPlayerTemplate,
                                   { declare( ServerInventoryComponent::TypeCrc, "i", &playerInventory ),
                                     declare( PlayerInventoryComponent::TypeCrc, "p" ) } ) );
            // The modal inventory at index 2 reaches the ServerInventoryComponent at index 1.
            specs.back().bindings = { { BindingType_Local, 2u, PlayerInventoryComponent::Connector_Inventory, 1u,
                                        ServerInventoryComponent::Socket_Inventory } };
            specs.push_back( make( CatalogueLootTemplate, { declare( ServerLootEntityComponent::TypeCrc, "l" ) } ) );
            specs.back().bindings = {
                { BindingType_Local, 1u, ServerLootEntityComponent::Connector_Position, 0u,
                  EntityBaseServerComponent::Socket_Position },
                { BindingType_Local, 1u, ServerLootEntityComponent::Connector_Orientation, 0u,
                  EntityBaseServerComponent::Socket_Orientation },
            };
            specs.push_back( make( CatalogueQuestGiverTemplate,
                                   { declare( QuestGiverComponent::TypeCrc, "g", &questGiverConfig ) } ) );
            specs.back().bindings = { { BindingType_Local, 1u, QuestGiverComponent::Connector_Position, 0u,
                                        EntityBaseServerComponent::Socket_Position } };
            // Set before the world is made from the specs, since the NPC declaration points at
            // npcConfig.
            npcConfig.questChain = { npcQuestChain, 2u };
            // Each out radius is larger than its in radius: notice 12 and 15, offer 8 and 12.
            npcConfig.noticeInRadius = 12.0f;
            npcConfig.noticeOutRadius = 15.0f;
            npcConfig.offerInRadius = 8.0f;
            npcConfig.offerOutRadius = 12.0f;
            npcConfig.beamOutDestroyTime = 3.5f;
            specs.push_back(
                make( CatalogueNpcTemplate, { declare( NPCControlComponent::TypeCrc, "n", &npcConfig ) } ) );
            specs.back().bindings = { { BindingType_Local, 1u, NPCControlComponent::Connector_Position, 0u,
                                        EntityBaseServerComponent::Socket_Position } };
            specs.push_back(
                make( CatalogueLooterTemplate, { declare( ServerLootDropComponent::TypeCrc, "d", &lootDrop ) } ) );
            specs.back().bindings = {
                { BindingType_Local, 1u, ServerLootDropComponent::Connector_Position, 0u,
                  EntityBaseServerComponent::Socket_Position },
                { BindingType_Local, 1u, ServerLootDropComponent::Connector_Orientation, 0u,
                  EntityBaseServerComponent::Socket_Orientation },
            };
            specs.push_back(
                make( CatalogueLootMarkerTemplate, { declare( ServerMarkerComponent::TypeCrc, "m", &lootMarker ) } ) );
            specs.push_back( make( CatalogueBareMarkerTemplate, { declare( ServerMarkerComponent::TypeCrc, "m" ) } ) );
            // The world gets 1 MiB of memory and the predeclared island types. The last argument
            // is false exactly when serverSystem is set, and only the non-server branch below
            // checks pWorld->created.
            pWorld = std::make_unique< EntityTestWorld >(
                &types, std::move( specs ), EntityBaseServerComponent::TypeCrc, getIslandPredeclaredComponentTypes(),
                IslandPredeclaredComponentTypeCount, getDefaultCreationParameterConfig(), 1024u * 1024u,
                !serverSystem );
            if( serverSystem )
            {
                // The server system is built on the test world's allocator and parameters. From
                // here on, every entity call goes through its entity system.
                EXPECT_TRUE( server.create( &pWorld->allocator, pWorld->parameters ) );
                pEntities = &server.getEntitySystem();
            }
            else
            {
                EXPECT_TRUE( pWorld->created );
                pEntities = &pWorld->entitySystem;
            }
        }
        // Destroys the server's entities while the world and its allocator still exist. The world
        // goes next, and the registry last, because the entities use the types.
        ~CatalogueWorld()
        {
            if( server.isCreated() )
            {
                server.destroyAllEntities();
            }
            pWorld.reset();
            types.destroy();
        }

        // Every type a step drives that needs no creation parameter and no image of its own.
        std::vector< ComponentDeclaration > collectDrivenTypes() const
        {
            // Built from the catalogue's rows, in catalogue order.
            std::vector< ComponentDeclaration > components;
            for( uint32_t row = 0u; row < ComponentCatalogueSize; ++row )
            {
                const ComponentCatalogueEntry& entry = getComponentCatalogue()[ row ];
                // Pairs catalogue row and registry row by index. This relies on the catalogue
                // types having been registered first, and in catalogue order.
                const ComponentTypeDescriptor& type = types.pDescriptors[ row ];
                bool needsParameter = false;
                // A type is left out if any of its creation parameter slots is required. The
                // parameter that add passes is default-constructed.
                for( uint32_t slot = 0u; slot < type.creationParameterCount; ++slot )
                {
                    needsParameter = needsParameter || type.creationParameterSlots[ slot ].required != 0u;
                }
                // A player's modal inventory needs the live inventory bound to be made; a loot drop component
                // initializes only with its transform bound, which this template leaves out; a quest giver only
                // with its position bound and a quest the quest runtime knows; a talent line only with a character
                // setup whose class the island knows.
                if( entry.tick != ComponentTickStep_None && !needsParameter &&
                    entry.typeHash != SendTransportBufferComponent::TypeCrc &&
                    entry.typeHash != PlayerInventoryComponent::TypeCrc &&
                    entry.typeHash != ServerLootDropComponent::TypeCrc &&
                    entry.typeHash != QuestGiverComponent::TypeCrc && entry.typeHash != TalentLineComponent::TypeCrc )
                {
                    // Only the projectile gets a configuration, so it is made with the pattern it
                    // names. Every other type is declared with a null one.
                    components.push_back( declare( entry.typeHash, entry.pName,
                                                   entry.typeHash == ProjectileComponent::TypeCrc ? &projectileConfig
                                                                                                  : nullptr ) );
                }
            }
            return components;
        }

        // Set once in the constructor and never changed. Until then it is null, and entities()
        // must not be called.
        EntitySystem* pEntities = nullptr;
        EntitySystem& entities() { return *pEntities; }

        // Passes one default-constructed CreationParameter. A failed creation is recorded as a
        // test failure, but InvalidEntityId is still returned, so the caller has to check it.
        EntityId add( uint32_t templateCrc, bool initialize = true )
        {
            const CreationParameter parameter{};
            const EntityId id = entities().createEntity( templateCrc, &parameter, 1u, initialize );
            EXPECT_NE( id, InvalidEntityId );
            return id;
        }

        template< typename T >
        T* component( EntityId id )
        {
            // Looks the component up by T::getType() and casts the result to T, so T has to be the
            // component type registered under that type.
            return reinterpret_cast< T* >( entities().findComponent( T::getType(), id ) );
        }

        ComponentUpdateContext context()
        {
            // Only the entity system is set. Every other field keeps its default.
            ComponentUpdateContext result;
            result.pEntitySystem = &entities();
            return result;
        }

        // Searches the catalogue linearly by hash and returns the first row's update range.
        ComponentUpdateRange range( uint32_t typeHash )
        {
            for( uint32_t row = 0u; row < ComponentCatalogueSize; ++row )
            {
                if( getComponentCatalogue()[ row ].typeHash == typeHash )
                {
                    return getComponentUpdateRange( &entities(), getComponentCatalogue()[ row ] );
                }
            }
            // Reached for any hash that is not in the catalogue, such as FailingTypeHash: an empty
            // range with a null start.
            return ComponentUpdateRange{ nullptr, 0u };
        }
    };
}  // namespace quor::test
