/*
 * These helpers build and read back live island scenes. makeKeptEntityIsland prepares a live
 * island fixture before generation runs: it gives the layout a theme, lets players modify node 0,
 * installs the live island parts, and builds five templates in an EntityTestWorld whose registry
 * the island borrows. placeEntities fills the fake generator with entries for a list of
 * PlacedEntity. Once the island plays, listIslandEntities reads the config-carrying entities back
 * as the same kind of list, sorted, so a test can compare it with its own sorted expectation. The
 * island keeps only a pointer to the returned world's registry, so that world must stay alive
 * while the island uses it.
 */
#pragma once

// Stored islands with entities of the tests' own templates (portals, pads, spawners, history holders, crates), the
// entities placed by the fake generator, and the list of what a live island holds, for the live island's entity and
// world event tests.

#include "vx_island/sources/global/island_server.h"
#include "vx_island_testsupport/sources/global/island_entities.h"
#include "vx_island_generation_testsupport/sources/global/island_generation_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_wire_reader.h"
#include "live_island_test_support.h"
#include "vx_island_testsupport/sources/global/island_test_fixtures.h"
#include "base/sources/global/xx_hash.h"
#include "resource_testsupport/sources/global/resource_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "component_core/sources/global/day_time_state.h"
#include "vx_island_generation/sources/global/island_generation_run.h"
#include "vx_island/sources/global/island_generation_state.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_players.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_island/sources/global/island_runtime.h"
#include "vx_island/sources/global/island_voxel_streams.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_island/sources/global/server_accessors.h"
#include "gameplay_components/sources/global/impact_component.h"
#include "server_components/sources/global/impact_component_data.h"
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_world/sources/global/island_theme.h"
#include "gameplay_components/sources/global/spawner_component.h"
#include "server_components/sources/global/shuffle_bag.h"
#include "vx_island/sources/global/enemy_respawn_state.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/world_event_island_actions.h"
#include "vx_world_testsupport/sources/global/world_event_test_support.h"
#include "base/sources/global/random.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <deque>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace quor
{
    namespace
    {
        // Holds the template and exact position of one entity; the same type describes both what
        // the generator is given and what the island holds.
        struct PlacedEntity
        {
            uint32_t templateCrc;
            float x, y, z;
            // Orders by template CRC first, then by x, y and z. For example, two portals at x 1.5
            // and x 20 always sort in that order, whatever order the island created them in.
            bool operator<( const PlacedEntity& other ) const
            {
                return std::tie( templateCrc, x, y, z ) < std::tie( other.templateCrc, other.x, other.y, other.z );
            }
            // Positions compare with exact float equality, so an entity must come back at exactly
            // the coordinates it was placed at or moved to; values like 1.5 and 9.0 are exact in
            // float.
            bool operator==( const PlacedEntity& other ) const
            {
                return templateCrc == other.templateCrc && x == other.x && y == other.y && z == other.z;
            }
        };

        // The live entities of the island that carry a "Config Component": template and position, sorted.
        inline std::vector< PlacedEntity > listIslandEntities( IslandServer* pIsland )
        {
            std::vector< PlacedEntity > found;
            IslandPlayingRuntime* pParts = findIslandPlayingRuntime( pIsland );
            // If there is no playing runtime, or it has no entities, the result is an empty list
            // rather than a failure.
            ServerEntitySystem* pEntities = pParts != nullptr ? pParts->entities.getEntities() : nullptr;
            if( pEntities == nullptr )
            {
                return found;
            }
            ComponentChunkEntityFacts facts( pEntities );
            // Only entities with a config component are listed, so entities of the history and
            // crate templates, which have none, never appear.
            for( EntityConfigComponent* pConfig :
                 pEntities->getEntitySystem().getComponentRange< EntityConfigComponent >() )
            {
                const EntityId id = pConfig->header.entityId;
                Vector3 position{};
                // A missing position fails the test, but the entity is still listed at the origin,
                // so the list still counts it.
                EXPECT_TRUE( facts.getEntityPosition( &position, id ) );
                found.push_back( PlacedEntity{ pEntities->getEntitySystem().getEntityTemplateCrc( id ), position.x,
                                               position.y, position.z } );
            }
            // Sorting makes the result independent of the order in which components are stored.
            std::sort( found.begin(), found.end() );
            return found;
        }

        constexpr uint32_t PortalTemplate = 0x5017a100u;
        constexpr uint32_t PadTemplate = 0x5017a200u;
        // A kept spawner of pool SpawnerPoolId that spawns again on SpawnerRespawnEvent.
        constexpr uint32_t SpawnerTemplate = 0x5017a300u;
        constexpr uint32_t SpawnerPoolId = 0x5017b000u;
        constexpr uint32_t SpawnerRespawnEvent = 0x5017c000u;
        constexpr uint32_t HistoryTemplate = 0x5017a400u;
        constexpr uint32_t CrateTemplate = 0x5017a500u;
        // The voxel value written by the crate's replacement entry below.
        constexpr uint8_t CrateStone = 7u;

        // A live island that is saved at all (its players may modify it), made by the "maker" theme (or another that
        // makes the layout's islands), over the server's templates for its component types: a portal and a pad,
        // both kept with their chunk. The templates are the caller's, to be declared before the fixture so that the
        // island's entities go first.
        inline std::unique_ptr< test::EntityTestWorld > makeKeptEntityIsland( test::LiveIslandFixture* pFixture,
                                                                      ServerIslandThemeData ( &themes )[ 1 ],
                                                                      ResourceSystem* pSystem,
                                                                      const char* pThemeName = "maker" )
        {
            // Fills the caller's single theme slot, keyed by the theme name ("maker" by default),
            // and gives it to the layout's bundle.
            themes[ 0 ] = ServerIslandThemeData{ { test::makeKey( pThemeName, "SIST" ), 0x1000u }, 0u, 0u };
            pFixture->layout.bundle.islandThemeData = ds::DynamicArray< ServerIslandThemeData >{ themes, 1u };
            pFixture->layout.nodes[ 0 ].canPlayersModifyWorld = true;
            IslandServer* pIsland = pFixture->pIsland.get();
            pIsland->settings.pResourceSystem = pSystem;
            installLiveIslandParts( pIsland );

            // The init data is static so that the pointers passed to test::declare stay valid
            // after this call returns; every call reuses the same objects and sets s_kept.saved
            // again.
            static const EntityBaseServerComponent::InitData s_priority = { {}, ReplicationPriority_High };
            static EntityConfigComponent::InitData s_kept = {};
            s_kept.saved = true;
            // Slots 0 to 2 hold the portal, the pad and the spawner; the history holder and the
            // crate are appended later as slots 3 and 4.
            std::vector< test::TemplateSpec > specs( 3u );
            for( uint32_t index = 0u; index < 2u; ++index )
            {
                specs[ index ].templateCrc = index == 0u ? PortalTemplate : PadTemplate;
                specs[ index ].name = index == 0u ? "Portal" : "Pad";
                specs[ index ].components = {
                    test::declare( EntityBaseServerComponent::TypeCrc, "base", &s_priority ),
                    test::declare( EntityConfigComponent::TypeCrc, "config", &s_kept ),
                    test::declare( EntityReplicationStateComponent::TypeCrc, "replication" ) };
                // Each step names a creation parameter field, a component index and that
                // component's parameter; here the position goes to component 0, the base.
                specs[ index ].initSteps = {
                    { CreationParameterField_Position, 0u, EntityBaseServerComponent::CreationParam_Position } };
            }
            // The pad keeps its spawner in a component of its own too (as an enemy or a chest does).
            specs[ 1 ].components.push_back( test::declare( ServerInventoryComponent::TypeCrc, "inventory" ) );
            // Component 3 is the inventory, appended after the base, config and replication
            // components, so the spawner id is routed into it.
            specs[ 1 ].initSteps.push_back(
                { CreationParameterField_SpawnerId, 3u, ServerInventoryComponent::CreationParam_SpawnerId } );
            // Carries pool SpawnerPoolId and event SpawnerRespawnEvent, the same values the tests
            // put in their pool and post as events.
            static const SpawnerComponent::InitData s_spawner = { {}, SpawnerPoolId, false, SpawnerRespawnEvent, true };
            test::TemplateSpec& spawner = specs[ 2 ];
            spawner.templateCrc = SpawnerTemplate;
            spawner.name = "Spawner";
            spawner.components = { test::declare( EntityBaseServerComponent::TypeCrc, "base", &s_priority ),
                                   test::declare( EntityConfigComponent::TypeCrc, "config", &s_kept ),
                                   test::declare( EntityReplicationStateComponent::TypeCrc, "replication" ),
                                   test::declare( SpawnerComponent::TypeCrc, "spawner", &s_spawner ) };
            spawner.initSteps = {
                { CreationParameterField_Position, 0u, EntityBaseServerComponent::CreationParam_Position } };
            // Binds the spawner's position and orientation connectors (component 3) to the base's
            // sockets (component 0); the tests expect the pad to be spawned at the spawner's own
            // place.
            spawner.bindings = {
                { BindingType_Local, 3u, SpawnerComponent::Connector_Position, 0u,
                  EntityBaseServerComponent::Socket_Position },
                { BindingType_Local, 3u, SpawnerComponent::Connector_Orientation, 0u,
                  EntityBaseServerComponent::Socket_Orientation },
            };
            // An entity whose place the island's history keeps, and a crate that a world event turns into stone.
            static const ServerReplaceByVoxelsComponent::InitData s_crateVoxels = []
            {
                // Statics inside the lambda keep the entry and its offsets alive for the spans
                // that point at them; the entry covers two voxels, at offsets (0,0,0) and (1,0,0).
                static Vector3 s_offsets[ 2 ] = { Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 1.0f, 0.0f, 0.0f, 0.0f } };
                static ServerReplaceByVoxelsComponent::VoxelEntry s_entry = { CrateStone, { s_offsets, 2u } };
                ServerReplaceByVoxelsComponent::InitData data{};
                data.replacementVoxels = { &s_entry, 1u };
                return data;
            }();
            // The history buffer is component 2 and is bound to the base's sockets the same way
            // the spawner is; with no config component, this template is not a kept one.
            test::TemplateSpec history;
            history.templateCrc = HistoryTemplate;
            history.name = "Watched";
            history.components = { test::declare( EntityBaseServerComponent::TypeCrc, "base", &s_priority ),
                                   test::declare( EntityReplicationStateComponent::TypeCrc, "replication" ),
                                   test::declare( HistoryBufferComponent::TypeCrc, "history" ) };
            history.initSteps = {
                { CreationParameterField_Position, 0u, EntityBaseServerComponent::CreationParam_Position } };
            history.bindings = {
                { BindingType_Local, 2u, HistoryBufferComponent::Connector_Position, 0u,
                  EntityBaseServerComponent::Socket_Position },
                { BindingType_Local, 2u, HistoryBufferComponent::Connector_Orientation, 0u,
                  EntityBaseServerComponent::Socket_Orientation },
            };
            specs.push_back( history );
            test::TemplateSpec crate;
            crate.templateCrc = CrateTemplate;
            crate.name = "Crate";
            crate.components = { test::declare( EntityBaseServerComponent::TypeCrc, "base", &s_priority ),
                                 test::declare( EntityReplicationStateComponent::TypeCrc, "replication" ),
                                 test::declare( ServerReplaceByVoxelsComponent::TypeCrc, "voxels", &s_crateVoxels ) };
            // The crate's position goes to both its base and its replacement component (index 2),
            // and the replacement component also takes the orientation.
            crate.initSteps = {
                { CreationParameterField_Position, 0u, EntityBaseServerComponent::CreationParam_Position },
                { CreationParameterField_Position, 2u, ServerReplaceByVoxelsComponent::CreationParam_Position },
                { CreationParameterField_Orientation, 2u, ServerReplaceByVoxelsComponent::CreationParam_Orientation } };
            specs.push_back( crate );
            // Built over the island's own component types, so the templates resolve to the types
            // the island's entity system uses.
            std::unique_ptr< test::EntityTestWorld > pTemplates = std::make_unique< test::EntityTestWorld >(
                &pIsland->componentTypes, std::move( specs ), EntityBaseServerComponent::TypeCrc, nullptr, 0u,
                getDefaultCreationParameterConfig(), 1024u, false );
            // The island keeps only a pointer to this registry, while the returned world owns it.
            pIsland->pTemplateRegistry = &pTemplates->templateRegistry;
            return pTemplates;
        }

        // What the generator places: the entities of the list where they stand.
        inline void placeEntities( test::FakeWorldGenerator* pGenerator, const std::vector< PlacedEntity >& placed )
        {
            // Entries are appended, so repeated calls add to whatever the generator already holds.
            for( const PlacedEntity& entity : placed )
            {
                ChunkEntityEntry entry{};
                entry.templateCRC = entity.templateCrc;
                const Vector3 position{ entity.x, entity.y, entity.z, 0.0f };
                // The voxel index is the Morton index of the position, which files the entry under
                // the chunk holding that point; the same position also goes into the creation
                // parameter so that the base component receives it.
                entry.voxelIndex = encodeVoxelMortonIndex( position );
                CreationParameter::setVector3( &entry.creationParameter, CreationParameterField_Position, position,
                                               getDefaultCreationParameterConfig() );
                pGenerator->placed.push_back( entry );
            }
        }
    }  // namespace
}  // namespace quor
