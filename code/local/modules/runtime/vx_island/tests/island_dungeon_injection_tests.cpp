// The live island as a dungeon injection reaches it: protected entities in their order, templates of live entities,
// creation and destruction through the spawner, chunk marks and the planet's other islands.
#include "vx_island_testsupport/sources/global/island_test_fixtures.h"

#include "vx_island/sources/global/island_dungeon_injection.h"
#include "vx_island/sources/global/island_saving.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/server_component_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quor
{
    namespace
    {
        // Each constant keys one template in the registry below, and the constant's name matches
        // the components that template declares; only their distinctness matters to these tests.
        constexpr uint32_t PortalTemplate = 0x72000001u;
        constexpr uint32_t PadTemplate = 0x72000002u;
        constexpr uint32_t NpcTemplate = 0x72000003u;
        constexpr uint32_t PropTemplate = 0x72000004u;
        constexpr uint32_t ChestTemplate = 0x72000005u;
        constexpr uint32_t PortalPadTemplate = 0x72000006u;

        // One ComponentDeclaration is added per listed type, so an empty list, as for
        // PropTemplate, gives a template with no components that never counts as protected.
        test::TemplateSpec makeTemplate( uint32_t templateCrc, std::vector< uint32_t > types )
        {
            test::TemplateSpec spec{};
            spec.templateCrc = templateCrc;
            spec.name = "injection";
            for( uint32_t type : types )
            {
                spec.components.push_back( ComponentDeclaration{ nullptr, type, "c" } );
            }
            return spec;
        }

        // Records every call so the tests can check what the adapter forwarded; created ids are 40
        // plus the number of creations so far, so the first creation returns 41.
        struct InjectionRecordingSpawner final : EntitySpawner
        {
            std::vector< uint32_t > createdTemplates;
            std::vector< const CreationParameter* > createdParameters;
            std::vector< EntityId > destroyed;
            std::vector< bool > droppedLoot;

            EntityId createEntity( uint32_t templateCrc, const CreationParameter* pParameter ) override
            {
                createdTemplates.push_back( templateCrc );
                createdParameters.push_back( pParameter );
                // The size is read after the push, so the first call gives 40 + 1 = 41 and the
                // second 42.
                return EntityId( 40u + createdTemplates.size() );
            }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& ) override
            {
                return InvalidEntityId;
            }
            // Id and loot flag go into parallel vectors, so index i of each belongs to the same
            // destroy call.
            void destroyEntity( EntityId id, bool dropLoot ) override
            {
                destroyed.push_back( id );
                droppedLoot.push_back( dropLoot );
            }
            const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId ) override
            {
                *ppRecord = nullptr;
                return nullptr;
            }
        };

        struct RecordingMarker final : EntityChunkMarker
        {
            std::vector< uint16_t > marked;
            // The id arrives as uint16_t, so the tests compare against uint16_t vectors.
            void markChunkAtEntityChanged( uint16_t entityId ) override { marked.push_back( entityId ); }
        };

        // Templates in a registry and an island's entity records over them; no components are created.
        struct InjectionIsland
        {
            // PortalPadTemplate declares both a landing pad and a portal component, so entity 8 is
            // a candidate for two kinds and shows whether protected collection lists it twice.
            test::EntityTestWorld world{ nullptr,
                                         { makeTemplate( PortalTemplate, { ServerPortalComponent::TypeCrc } ),
                                           makeTemplate( PadTemplate, { ServerLandingPadComponent::TypeCrc } ),
                                           makeTemplate( NpcTemplate, { NPCControlComponent::TypeCrc } ),
                                           makeTemplate( PropTemplate, {} ),
                                           makeTemplate( ChestTemplate, { ServerInventoryComponent::TypeCrc } ),
                                           makeTemplate( PortalPadTemplate, { ServerLandingPadComponent::TypeCrc,
                                                                              ServerPortalComponent::TypeCrc } ) },
                                         EntitySystem::NoBaseComponentType,
                                         nullptr,
                                         0u,
                                         getDefaultCreationParameterConfig(),
                                         4096u,
                                         false };
            // Indexed directly by entity id, so ids 0 to 11 have records; any id not in the live
            // table keeps a zeroed record.
            EntityRecord records[ 12 ] = {};
            EntitySystem entities{};
            test::PlanetZeroLayout layout;
            InjectionRecordingSpawner spawner;
            RecordingMarker marker;
            // Only entity 4 is listed, so chest 6 counts as empty and is never protected.
            std::vector< EntityId > chestsWithItems{ 4u };

            InjectionIsland()
            {
                entities.pTemplateRegistry = &world.templateRegistry;
                entities.pEntityRecords = records;
                // Lookups stop at this count, which is why id 5000 yields no template.
                entities.entityIdCount = 12u;
                const struct
                {
                    EntityId id;
                    uint32_t templateCrc;
                    uint8_t inUse;
                } live[] = { { 2u, NpcTemplate, 1u },   { 3u, PropTemplate, 1u },      { 4u, ChestTemplate, 1u },
                             { 5u, PortalTemplate, 1u }, { 6u, ChestTemplate, 1u },     { 7u, PortalTemplate, 0u },
                             { 8u, PortalPadTemplate, 1u }, { 9u, PadTemplate, 1u } };
                for( const auto& entry : live )
                {
                    records[ entry.id ].templateCrc = entry.templateCrc;
                    records[ entry.id ].inUse = entry.inUse;
                }
            }

            // withItems false leaves hasItems null, and then no chest is protected even though
            // entity 4 is listed in chestsWithItems.
            IslandInjectionParts parts( bool withItems = true )
            {
                IslandInjectionParts result{};
                result.pEntities = &entities;
                result.pSpawner = &spawner;
                // An empty blocking span, so no block index maps to a blocking entity.
                result.blocking = WorldBlockingComponents::fromSpan( WorldBlockingComponentSpan{ nullptr, 0u } );
                result.pChunkMarker = &marker;
                result.pLayout = &layout.info;
                // The lambda captures nothing, so it converts to a plain function pointer; the
                // vector comes back through pItemsContext instead of a capture.
                bool ( *hasItems )( void*, EntityId ) = []( void* pContext, EntityId entity )
                {
                    const std::vector< EntityId >& full = *static_cast< const std::vector< EntityId >* >( pContext );
                    return std::find( full.begin(), full.end(), entity ) != full.end();
                };
                result.hasItems = withItems ? hasItems : nullptr;
                result.pItemsContext = &chestsWithItems;
                return result;
            }
        };
    }  // namespace

    TEST( IslandDungeonInjection, ProtectedEntitiesComeByKindEachOnceUpToTheCapacity )
    {
        InjectionIsland island;
        struct Case
        {
            const char* pName;
            bool withItems;
            uint32_t capacity;
            std::vector< EntityId > expected;
        };
        // Portals (8 carries a pad too, listed once), pads, characters, then the chest that holds items.
        const Case cases[] = {
            { "all", true, 16u, { 5u, 8u, 9u, 2u, 4u } },
            { "no inventories", false, 16u, { 5u, 8u, 9u, 2u } },
            { "capacity", true, 3u, { 5u, 8u, 9u } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            // A fresh adapter per case, built from parts with or without the item callback.
            IslandDungeonInjectionEntities adapter( island.parts( entry.withItems ) );
            EntityId found[ 16 ] = {};
            // The buffer has 16 slots but only entry.capacity may be written, and only the first
            // count entries are compared.
            const uint32_t count = adapter.collectProtectedEntities( found, entry.capacity );
            EXPECT_EQ( std::vector< EntityId >( found, found + count ), entry.expected );
        }
    }

    TEST( IslandDungeonInjection, EntitiesAreReachedThroughTheIslandsOwnServices )
    {
        InjectionIsland island;
        IslandDungeonInjectionEntities adapter( island.parts() );

        // Templates of live entities only.
        EXPECT_EQ( adapter.getEntityTemplateCrc( 3u ), PropTemplate );
        // Entity 7 has a portal template but its record is not in use, so no template is reported.
        EXPECT_EQ( adapter.getEntityTemplateCrc( 7u ), 0u );
        // Id 11 is inside the 12 records but was never filled, so its template is zero.
        EXPECT_EQ( adapter.getEntityTemplateCrc( 11u ), 0u );
        EXPECT_EQ( adapter.getEntityTemplateCrc( 5000u ), 0u );

        // Created by the spawner with the record's own creation parameters; buried ones go without loot.
        GeneratedEntity record{};
        record.templateCRC = PropTemplate;
        EXPECT_EQ( adapter.createEntity( record ), EntityId( 41u ) );
        ASSERT_EQ( island.spawner.createdTemplates.size(), 1u );
        EXPECT_EQ( island.spawner.createdTemplates[ 0 ], PropTemplate );
        // Pointer equality shows the adapter hands over the address of the record's own
        // creationParameter.
        EXPECT_EQ( island.spawner.createdParameters[ 0 ], &record.creationParameter );
        // The adapter's second argument 0 arrives at the spawner as dropLoot false.
        adapter.destroyEntity( 3u, 0u );
        EXPECT_EQ( island.spawner.destroyed, std::vector< EntityId >{ 3u } );
        EXPECT_EQ( island.spawner.droppedLoot, std::vector< bool >{ false } );

        // A created entity's chunk is saved again; no entity, no mark.
        adapter.markChunkAtEntityChanged( 41u );
        // InvalidEntityId is dropped before the marker, so only 41 is recorded.
        adapter.markChunkAtEntityChanged( InvalidEntityId );
        EXPECT_EQ( island.marker.marked, std::vector< uint16_t >{ 41u } );

        // Other islands of the planet, for the targets of injected portals.
        EXPECT_EQ( adapter.findIslandNode( 2u, 4u ), &island.layout.nodes[ 1 ] );
        EXPECT_EQ( adapter.findIslandNode( 2u, 9u ), nullptr );
        // With an empty blocking span every block index gives InvalidEntityId.
        EXPECT_EQ( adapter.findBlockingEntityAtBlockIndex( encodeVoxelMortonIndexInteger( 1u, 2u, 3u ) ),
                   InvalidEntityId );

        // Without the island's services nothing is reached and nothing fails.
        IslandDungeonInjectionEntities bare( IslandInjectionParts{} );
        EntityId found[ 4 ] = {};
        EXPECT_EQ( bare.collectProtectedEntities( found, 4u ), 0u );
        EXPECT_EQ( bare.getEntityTemplateCrc( 3u ), 0u );
        EXPECT_EQ( bare.createEntity( record ), InvalidEntityId );
        bare.destroyEntity( 3u, 0u );
        bare.markChunkAtEntityChanged( 3u );
        EXPECT_EQ( bare.findIslandNode( 2u, 4u ), nullptr );
    }
}  // namespace quor
