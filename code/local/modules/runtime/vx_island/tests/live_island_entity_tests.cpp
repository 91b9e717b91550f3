#include "vx_island/sources/global/island_server.h"

#include "vx_island_testsupport/sources/global/island_entities.h"
#include "vx_island_generation_testsupport/sources/global/island_generation_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_wire_reader.h"
#include "live_island_entity_scenes.h"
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
#include "vx_world/sources/global/island_analysis.h"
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
        using IslandThemeStates = test::LiveIslandThemes;
    }  // namespace

    // A generated island is stored with its entities; loading it makes them live entities of the island, sent to
    // its clients, and an island that saves the chunk again and loads once more has the same entities.
    TEST_F( IslandThemeStates, TheEntitiesOfAStoredIslandLiveOnItAndOutlastItsNextSaveAndLoad )
    {
        // Declared first, so that the island (and its entities) goes before its templates.
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem );
        IslandServer* pIsland = fixture.pIsland.get();

        // What the generator places: two portals and a pad in the first chunk.
        test::FakeWorldGenerator generator;
        const std::vector< PlacedEntity > placed = { { PortalTemplate, 1.5f, 2.0f, 1.5f },
                                                     { PortalTemplate, 20.0f, 3.0f, 31.0f },
                                                     { PadTemplate, 8.0f, 1.0f, 9.5f } };
        placeEntities( &generator, placed );
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );

        const auto executing = [ & ] { return fixture.playingExecutes(); };
        ASSERT_TRUE( fixture.updateUntil( executing, 2000 ) );
        ASSERT_EQ( 1u, generator.calls.load() );
        EXPECT_EQ( 0u, pIsland->errorFlag );
        std::vector< PlacedEntity > expected = placed;
        std::sort( expected.begin(), expected.end() );
        EXPECT_EQ( expected, listIslandEntities( pIsland ) );
        // Each is registered for replication, so an arriving client is sent it.
        ServerEntitySystem* pEntities = findIslandPlayingRuntime( pIsland )->entities.getEntities();
        for( EntityConfigComponent* pConfig :
             pEntities->getEntitySystem().getComponentRange< EntityConfigComponent >() )
        {
            EXPECT_NE( nullptr, pEntities->getWriter()->findEntity( pConfig->header.entityId ) )
                << pConfig->header.entityId;
        }

        // The chunk changes, so the island's save on leaving Playing writes it again with the live entities; the
        // island then loads from its save once more.
        ChunkRecord* pChunk = pIsland->pPlaying->getIslandWorld()->chunks.findChunk(
            getChunkIndex( encodeVoxelMortonIndexInteger( 1u, 1u, 1u ) ) );
        ASSERT_NE( nullptr, pChunk );
        pChunk->dirty = true;
        pIsland->fsm.triggerCondition( IslandFsmCondition_LoadWorld );
        // Whole ticks per update, so that Playing's exit runs.
        constexpr uint64_t TickNs = 40000000u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandFsmState_LoadIslandHeader; },
                                          2000, TickNs ) );
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );
        EXPECT_EQ( 0u, pIsland->errorFlag );
        EXPECT_EQ( 1u, generator.calls.load() ) << "loaded, not made again";
        EXPECT_EQ( expected, listIslandEntities( pIsland ) );

        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        pFixture.reset();
        pumpResources();
    }

    // The island's analyses are saved with it and loaded back: a cluster that no scan of the island's terrain would
    // make (set by the test before the save) is what the loaded island plays with, finished, and the island does
    // not scan again before the analysis's re-run is due.
    TEST_F( IslandThemeStates, AnIslandPlaysWithTheAnalysesItStoredAndDoesNotScanThemAgain )
    {
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem );
        IslandServer* pIsland = fixture.pIsland.get();
        test::FakeWorldGenerator generator;
        placeEntities( &generator, { { PadTemplate, 8.0f, 1.0f, 9.5f } } );
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        constexpr uint64_t TickNs = 40000000u;
        const auto executing = [ & ] { return fixture.playingExecutes(); };
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );

        // Each analysis is finished; its first cluster is given a centre and nodes of the test's own.
        const auto marked = []( uint32_t kind )
        {
            IslandAnalysisCluster cluster{};
            cluster.position = Vector3{ 3.0f + float( kind ), 50.0f, 5.0f, 0.0f };
            cluster.nodesCount = 2u;
            cluster.nodes[ 0 ].zOrder = encodeVoxelMortonIndexInteger( 3u + kind, 49u, 5u );
            cluster.nodes[ 1 ].zOrder = encodeVoxelMortonIndexInteger( 4u + kind, 51u, 5u );
            return cluster;
        };
        const auto holdsMark = [ & ]( const IslandAnalysis* pAnalysis, uint32_t kind )
        {
            const IslandAnalysisCluster expected = marked( kind );
            const IslandAnalysisCluster* pCluster = pAnalysis->getCluster( 0u, 0u );
            return pCluster->nodesCount == expected.nodesCount && pCluster->position.x == expected.position.x &&
                   pCluster->position.y == expected.position.y && pCluster->position.z == expected.position.z &&
                   pCluster->nodes[ 0 ].zOrder == expected.nodes[ 0 ].zOrder &&
                   pCluster->nodes[ 1 ].zOrder == expected.nodes[ 1 ].zOrder;
        };
        for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
        {
            IslandAnalysis* pAnalysis = pIsland->pPlaying->pAnalyses[ kind ];
            ASSERT_NE( nullptr, pAnalysis );
            ASSERT_TRUE( pAnalysis->isFinished() ) << kind;
            EXPECT_FALSE( holdsMark( pAnalysis, kind ) ) << kind;
            *pAnalysis->getCluster( 0u, 0u ) = marked( kind );
        }

        // Playing's exit saves the island; it is then loaded from its save.
        pIsland->fsm.triggerCondition( IslandFsmCondition_LoadWorld );
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandFsmState_LoadIslandHeader; },
                                          2000, TickNs ) );
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );
        EXPECT_EQ( 0u, pIsland->errorFlag );
        EXPECT_EQ( 1u, generator.calls.load() ) << "loaded, not made again";
        for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
        {
            const IslandAnalysis* pAnalysis = pIsland->pPlaying->pAnalyses[ kind ];
            EXPECT_EQ( IslandAnalysisState_Complete, pAnalysis->state.analysisState ) << kind;
            EXPECT_TRUE( holdsMark( pAnalysis, kind ) ) << kind;
            EXPECT_LT( pAnalysis->completionTimer, IslandAnalysisRerunSeconds ) << kind;
        }
        // Five seconds of island time later they still hold what was stored: nothing was scanned again.
        const uint32_t start = pIsland->tickCounter;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->tickCounter >= start + 150u; }, 2000, TickNs ) );
        for( uint32_t kind = 0u; kind < IslandArea_Count; ++kind )
        {
            const IslandAnalysis* pAnalysis = pIsland->pPlaying->pAnalyses[ kind ];
            EXPECT_EQ( IslandAnalysisState_Complete, pAnalysis->state.analysisState ) << kind;
            EXPECT_TRUE( holdsMark( pAnalysis, kind ) ) << kind;
        }

        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        pFixture.reset();
        pumpResources();
    }

    // A stored island's spawner spawns its pool's entity on its gameplay event; the island's save keeps both where
    // they stand, and after the island is loaded again the spawner is there as it was, beside its entity, and no
    // second entity appears.
    TEST_F( IslandThemeStates, ASpawnerAndItsEntityComeBackAsTheyWereAfterTheIslandIsSavedAndLoaded )
    {
        // The island's pool outlives the island: the spawner's pool holds the pad.
        test::RecordingAllocator bagAllocator;
        uint32_t padTemplate = PadTemplate;
        EntityPool pool{};
        pool.poolId = SpawnerPoolId;
        pool.entityTemplates = { &padTemplate, 1u };
        MersenneTwister random{};
        random.initDefault();
        ShuffleBagState* pBag = ShuffleBagState::create( &bagAllocator, &random, &padTemplate, 1u );
        const EntityPoolBag bag{ &pool, pBag };
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem );
        IslandServer* pIsland = fixture.pIsland.get();
        test::FakeWorldGenerator generator;
        placeEntities( &generator, { { SpawnerTemplate, 12.5f, 2.0f, 12.5f }, { PortalTemplate, 1.5f, 2.0f, 1.5f } } );
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        constexpr uint64_t TickNs = 40000000u;
        const auto executing = [ & ] { return fixture.playingExecutes(); };
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );

        IslandPlayingRuntime* pParts = findIslandPlayingRuntime( pIsland );
        pParts->entities.spawnerServices.pools.pEnemyPools = &bag;
        pParts->entities.spawnerServices.pools.enemyPoolCount = 1u;
        GameplayEventData respawn{};
        respawn.type = SpawnerRespawnEvent;
        respawn.zOrder = 0xffffffffu;
        respawn.sourceEntityId = InvalidEntityId;
        respawn.targetEntityId = InvalidEntityId;
        ASSERT_TRUE( pIsland->pPlaying->events.postEventData( respawn, "test" ) );
        uint32_t ticks = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return ++ticks > 3u; }, 10, TickNs ) );
        const std::vector< PlacedEntity > expected = { { PortalTemplate, 1.5f, 2.0f, 1.5f },
                                                       { PadTemplate, 12.5f, 2.0f, 12.5f },
                                                       { SpawnerTemplate, 12.5f, 2.0f, 12.5f } };
        ASSERT_EQ( expected, listIslandEntities( pIsland ) );
        // While its entity lives, the spawner's event spawns nothing more.
        ASSERT_TRUE( pIsland->pPlaying->events.postEventData( respawn, "test" ) );
        ticks = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return ++ticks > 3u; }, 10, TickNs ) );
        EXPECT_EQ( expected, listIslandEntities( pIsland ) );

        ChunkRecord* pChunk = pIsland->pPlaying->getIslandWorld()->chunks.findChunk(
            getChunkIndex( encodeVoxelMortonIndexInteger( 1u, 1u, 1u ) ) );
        ASSERT_NE( nullptr, pChunk );
        pChunk->dirty = true;
        pIsland->fsm.triggerCondition( IslandFsmCondition_LoadWorld );
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandFsmState_LoadIslandHeader; },
                                          2000, TickNs ) );
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );
        EXPECT_EQ( 0u, pIsland->errorFlag );
        EXPECT_EQ( 1u, generator.calls.load() ) << "loaded, not made again";
        EXPECT_EQ( expected, listIslandEntities( pIsland ) );
        // The spawner is a live spawner again, enabled and listening for its event.
        ServerEntitySystem* pEntities = findIslandPlayingRuntime( pIsland )->entities.getEntities();
        uint32_t spawners = 0u;
        for( SpawnerComponent* pSpawner : pEntities->getEntitySystem().getComponentRange< SpawnerComponent >() )
        {
            ++spawners;
            EXPECT_EQ( pSpawner->enabled, 1u );
            EXPECT_EQ( getSpawnerEventHandler( pSpawner )->bound, 1u );
            ASSERT_NE( nullptr, pSpawner->pInitData );
            EXPECT_EQ( pSpawner->pInitData->entityPoolId, SpawnerPoolId );
        }
        EXPECT_EQ( spawners, 1u );

        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        pFixture.reset();
        pumpResources();
        pTemplates.reset();
        ShuffleBagState::destroy( &bagAllocator, pBag );
    }

    // Entity ids are handed out anew when an island loads: a spawner whose entity was saved with the island still
    // holds that entity after each load (its next respawn event and the spawner pass spawn no second one), and once
    // the entity is gone and says so, the spawner spawns again.
    TEST_F( IslandThemeStates, ASpawnerHoldsItsSavedEntityAcrossLoadsAndSpawnsAgainOnlyAfterItIsGone )
    {
        test::RecordingAllocator bagAllocator;
        uint32_t padTemplate = PadTemplate;
        EntityPool pool{};
        pool.poolId = SpawnerPoolId;
        pool.entityTemplates = { &padTemplate, 1u };
        MersenneTwister random{};
        random.initDefault();
        ShuffleBagState* pBag = ShuffleBagState::create( &bagAllocator, &random, &padTemplate, 1u );
        const EntityPoolBag bag{ &pool, pBag };
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem );
        IslandServer* pIsland = fixture.pIsland.get();
        test::FakeWorldGenerator generator;
        // A portal with a smaller id than the spawner's pad, so that the ids move when the island loads.
        placeEntities( &generator, { { SpawnerTemplate, 12.5f, 2.0f, 12.5f }, { PortalTemplate, 1.5f, 2.0f, 1.5f } } );
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        constexpr uint64_t TickNs = 40000000u;
        const auto executing = [ & ] { return fixture.playingExecutes(); };
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );

        // The spawner pass of each island start hands the services out anew: the test's pool goes in after it.
        const auto usePool = [ & ]
        {
            IslandPlayingRuntime* pParts = findIslandPlayingRuntime( pIsland );
            pParts->entities.spawnerServices.pools.pEnemyPools = &bag;
            pParts->entities.spawnerServices.pools.enemyPoolCount = 1u;
        };
        const auto post = [ & ]( uint32_t type, EntityId source )
        {
            GameplayEventData event{};
            event.type = type;
            event.zOrder = 0xffffffffu;
            event.sourceEntityId = source;
            event.targetEntityId = InvalidEntityId;
            ASSERT_TRUE( pIsland->pPlaying->events.postEventData( event, "test" ) );
            uint32_t ticks = 0u;
            ASSERT_TRUE( fixture.updateUntil( [ & ] { return ++ticks > 3u; }, 10, TickNs ) );
        };
        const auto findSpawner = [ & ]() -> SpawnerComponent*
        {
            for( SpawnerComponent* pSpawner : findIslandPlayingRuntime( pIsland )
                                                  ->entities.getEntities()
                                                  ->getEntitySystem()
                                                  .getComponentRange< SpawnerComponent >() )
            {
                return pSpawner;
            }
            return nullptr;
        };
        const auto saveAndLoad = [ & ]
        {
            ChunkRecord* pChunk = pIsland->pPlaying->getIslandWorld()->chunks.findChunk(
                getChunkIndex( encodeVoxelMortonIndexInteger( 1u, 1u, 1u ) ) );
            ASSERT_NE( nullptr, pChunk );
            pChunk->dirty = true;
            pIsland->fsm.triggerCondition( IslandFsmCondition_LoadWorld );
            ASSERT_TRUE( fixture.updateUntil(
                [ & ] { return pIsland->getState() == IslandFsmState_LoadIslandHeader; }, 2000, TickNs ) );
            ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );
            EXPECT_EQ( 0u, pIsland->errorFlag );
        };
        const std::vector< PlacedEntity > expected = { { PortalTemplate, 1.5f, 2.0f, 1.5f },
                                                       { PadTemplate, 12.5f, 2.0f, 12.5f },
                                                       { SpawnerTemplate, 12.5f, 2.0f, 12.5f } };

        usePool();
        post( SpawnerRespawnEvent, InvalidEntityId );
        ASSERT_EQ( expected, listIslandEntities( pIsland ) );

        for( uint32_t load = 0u; load < 2u; ++load )
        {
            saveAndLoad();
            ASSERT_EQ( expected, listIslandEntities( pIsland ) ) << "load " << load;
            EntitySystem& entities = findIslandPlayingRuntime( pIsland )->entities.getEntities()->getEntitySystem();
            SpawnerComponent* pSpawner = findSpawner();
            ASSERT_NE( nullptr, pSpawner );
            // The spawner holds the pad under its new id, and the pad names its spawner.
            ASSERT_TRUE( entities.entityExistsWithTemplate( pSpawner->spawnedEntity, PadTemplate ) ) << "load " << load;
            const EntityBaseServerComponent* pPadBase =
                entities.getComponent< EntityBaseServerComponent >( pSpawner->spawnedEntity );
            ASSERT_NE( nullptr, pPadBase );
            EXPECT_EQ( pSpawner->header.entityId, pPadBase->spawnerId );
            const ServerInventoryComponent* pPadInventory =
                entities.getComponent< ServerInventoryComponent >( pSpawner->spawnedEntity );
            ASSERT_NE( nullptr, pPadInventory );
            EntityId inventorySpawner = InvalidEntityId;
            memcpy( &inventorySpawner, pPadInventory->slotSpawnerId, sizeof( inventorySpawner ) );
            EXPECT_EQ( pSpawner->header.entityId, inventorySpawner ) << "load " << load;

            usePool();
            // What the spawner pass does, and the spawner's event: the pad stands, nothing more is spawned.
            spawnNextEntity( pSpawner );
            post( SpawnerRespawnEvent, InvalidEntityId );
            EXPECT_EQ( expected, listIslandEntities( pIsland ) ) << "load " << load;
        }

        // The pad goes and says so: the next event spawns one pad again.
        SpawnerComponent* pSpawner = findSpawner();
        ASSERT_NE( nullptr, pSpawner );
        const EntityId pad = pSpawner->spawnedEntity;
        findIslandPlayingRuntime( pIsland )->entities.getEntities()->destroyEntity( pad );
        post( SpawnedEntityReleaseEvent0, pad );
        EXPECT_EQ( InvalidEntityId, findSpawner()->spawnedEntity );
        post( SpawnerRespawnEvent, InvalidEntityId );
        EXPECT_EQ( expected, listIslandEntities( pIsland ) );
        EXPECT_NE( InvalidEntityId, findSpawner()->spawnedEntity );

        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        pFixture.reset();
        pumpResources();
        pTemplates.reset();
        ShuffleBagState::destroy( &bagAllocator, pBag );
    }

    // A spawner created while the island plays (placed by a player, spawned, injected with a dungeon) is served as
    // the first spawner pass serves the island's own: it spawns its pool's entity at its place within a tick, once.
    TEST_F( IslandThemeStates, ASpawnerCreatedWhileTheIslandPlaysSpawnsItsEntityOnce )
    {
        test::RecordingAllocator bagAllocator;
        uint32_t padTemplate = PadTemplate;
        EntityPool pool{};
        pool.poolId = SpawnerPoolId;
        pool.entityTemplates = { &padTemplate, 1u };
        MersenneTwister random{};
        random.initDefault();
        ShuffleBagState* pBag = ShuffleBagState::create( &bagAllocator, &random, &padTemplate, 1u );
        const EntityPoolBag bag{ &pool, pBag };
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem );
        IslandServer* pIsland = fixture.pIsland.get();
        test::FakeWorldGenerator generator;
        placeEntities( &generator, { { PortalTemplate, 1.5f, 2.0f, 1.5f } } );
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        constexpr uint64_t TickNs = 40000000u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.playingExecutes(); }, 2000, TickNs ) );

        IslandPlayingRuntime* pParts = findIslandPlayingRuntime( pIsland );
        pParts->entities.spawnerServices.pools.pEnemyPools = &bag;
        pParts->entities.spawnerServices.pools.enemyPoolCount = 1u;
        CreationParameter parameter{};
        CreationParameter::setVector3( &parameter, CreationParameterField_Position,
                                       Vector3{ 12.5f, 2.0f, 12.5f, 0.0f }, getDefaultCreationParameterConfig() );
        const EntityId spawner = pParts->entities.getEntitySpawner()->createEntity( SpawnerTemplate, &parameter );
        ASSERT_NE( InvalidEntityId, spawner );
        uint32_t ticks = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return ++ticks > 3u; }, 10, TickNs ) );
        const std::vector< PlacedEntity > expected = { { PortalTemplate, 1.5f, 2.0f, 1.5f },
                                                       { PadTemplate, 12.5f, 2.0f, 12.5f },
                                                       { SpawnerTemplate, 12.5f, 2.0f, 12.5f } };
        EXPECT_EQ( expected, listIslandEntities( pIsland ) );
        const SpawnerComponent* pSpawner =
            pParts->entities.getEntities()->getEntitySystem().getComponent< SpawnerComponent >( spawner );
        ASSERT_NE( nullptr, pSpawner );
        EXPECT_TRUE( pParts->entities.getEntities()->getEntitySystem().entityExistsWithTemplate(
            pSpawner->spawnedEntity, PadTemplate ) );

        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        pFixture.reset();
        pumpResources();
        pTemplates.reset();
        ShuffleBagState::destroy( &bagAllocator, pBag );
    }

    // While the island plays, a portal moves into the next chunk, and the pad, alone in a chunk without voxels,
    // moves inside it with only an event to say so (no voxel changes): the save on leaving Playing stores the portal
    // once, at its new place, and the pad where it went.
    TEST_F( IslandThemeStates, EntitiesThatMoveOrChangeAreStoredOnceWhereTheyStand )
    {
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem );
        IslandServer* pIsland = fixture.pIsland.get();
        test::FakeWorldGenerator generator;
        placeEntities( &generator, { { PortalTemplate, 1.5f, 2.0f, 1.5f },
                                     { PortalTemplate, 20.0f, 3.0f, 31.0f },
                                     { PadTemplate, 8.0f, 1.0f, 40.5f } } );
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        constexpr uint64_t TickNs = 40000000u;
        const auto executing = [ & ] { return fixture.playingExecutes(); };
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );

        ServerEntitySystem* pEntities = findIslandPlayingRuntime( pIsland )->entities.getEntities();
        const auto findAt = [ & ]( float x ) -> EntityBaseServerComponent*
        {
            for( EntityConfigComponent* pConfig :
                 pEntities->getEntitySystem().getComponentRange< EntityConfigComponent >() )
            {
                EntityBaseServerComponent* pBase =
                    pEntities->getEntitySystem().getComponent< EntityBaseServerComponent >( pConfig->header.entityId );
                if( pBase != nullptr && pBase->position.x == x )
                {
                    return pBase;
                }
            }
            return nullptr;
        };
        EntityBaseServerComponent* pPortal = findAt( 1.5f );
        EntityBaseServerComponent* pPad = findAt( 8.0f );
        ASSERT_NE( nullptr, pPortal );
        ASSERT_NE( nullptr, pPad );
        pPortal->position.x = 40.5f;
        pPad->position.x = 9.0f;
        MarkAsDirtyForSaveEventData changed = {};
        changed.entityId = pPad->base.header.entityId;
        ASSERT_TRUE( pIsland->pPlaying->events.postEventData( changed, "test" ) );
        uint32_t ticks = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return ++ticks > 3u; }, 10, TickNs ) );

        pIsland->fsm.triggerCondition( IslandFsmCondition_LoadWorld );
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandFsmState_LoadIslandHeader; },
                                          2000, TickNs ) );
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );
        EXPECT_EQ( 0u, pIsland->errorFlag );
        EXPECT_EQ( 1u, generator.calls.load() ) << "loaded, not made again";
        const std::vector< PlacedEntity > expected = { { PortalTemplate, 20.0f, 3.0f, 31.0f },
                                                       { PortalTemplate, 40.5f, 2.0f, 1.5f },
                                                       { PadTemplate, 9.0f, 1.0f, 40.5f } };
        EXPECT_EQ( expected, listIslandEntities( pIsland ) );

        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        pFixture.reset();
        pumpResources();
    }

    // What a client may do on the island follows the group it logged in with: given when it is added, taken when
    // its synchronisation starts over, and kept in the new synchronisation state of a regenerated island.
    TEST_F( IslandThemeStates, AClientsRightsFollowItsGroupAndOutlastARegeneration )
    {
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {
            ServerIslandThemeData{ { test::makeKey( "maker", "SIST" ), 0x1000u }, 0u, 0u } };
        fixture.layout.bundle.islandThemeData = ds::DynamicArray< ServerIslandThemeData >{ themes, 1u };
        IslandServer* pIsland = fixture.pIsland.get();
        pIsland->settings.pResourceSystem = pSystem;
        installLiveIslandParts( pIsland );
        test::FakeWorldGenerator generator;
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        constexpr uint8_t AdminRights = 0x3fu;
        pIsland->settings.userRights[ UserGroup_Admin ] = AdminRights;
        pIsland->settings.userRights[ UserGroup_User ] =
            UserRightsMask_CanModifyWorld | UserRightsMask_CanInteractWithChests;
        pIsland->settings.userRights[ UserGroup_Guest ] = UserRightsMask_CanInteractWithChests;
        // Client 0 is on the island before it plays: its rights are there once the island's state is.
        ClientSlot& slot = fixture.pClients[ 0 ];
        slot.rightsGroup = UserGroup_User;
        slot.flags |= ClientSlotFlags_OnIsland;

        constexpr uint64_t TickNs = 40000000u;
        const auto executing = [ & ] { return fixture.playingExecutes(); };
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );
        ASSERT_EQ( 1u, generator.calls.load() );
        IslandPlayingRuntime* pParts = findIslandPlayingRuntime( pIsland );
        ASSERT_NE( nullptr, pParts );
        ServerWorldSynchronizationState* pWorld = pIsland->pPlaying->voxels.pWorld;
        ASSERT_NE( nullptr, pWorld );
        EXPECT_EQ( 1u, pWorld->rights.canModify[ 0 ] );
        UserRightsAccessor* pRights = pParts->players.getUserRightsAccessor();
        ASSERT_NE( nullptr, pRights );
        EXPECT_EQ( pIsland->settings.userRights[ UserGroup_User ], pRights->getUserRights( 0u ) );
        // A slot the server never added counts as a guest; a slot past the four has nothing.
        EXPECT_EQ( UserRightsMask_CanInteractWithChests, pRights->getUserRights( 2u ) );
        EXPECT_EQ( 0u, pRights->getUserRights( 4u ) );

        // Added by the server, a client takes its group's rights, whatever it had before.
        ClientSlot& other = fixture.pClients[ 1 ];
        other.handle = 0x101u;
        other.currentIsland = slot.currentIsland;
        const struct
        {
            int32_t group;
            uint8_t rights;
            uint8_t canModify;
        } groups[] = {
            { UserGroup_Admin, AdminRights, 1u },
            { UserGroup_Guest, UserRightsMask_CanInteractWithChests, 0u },
            { UserGroup_User, UserRightsMask_CanModifyWorld | UserRightsMask_CanInteractWithChests, 1u },
            { -1, 0u, 0u },  // no group known
        };
        for( const auto& entry : groups )
        {
            SCOPED_TRACE( entry.group );
            other.rightsGroup = entry.group;
            pIsland->addClient( 1u, other );
            EXPECT_EQ( entry.rights, pRights->getUserRights( 1u ) );
            EXPECT_EQ( entry.canModify, pWorld->rights.canModify[ 1 ] );
        }

        // The client's synchronisation starts over in one place: the chunk it was being sent goes out again from
        // the start, its fluids too, and it may modify nothing until it is added again.
        test::RecordingReplicationPort port;
        IslandVoxelStreams streams( pIsland->pPlaying, &port );
        streams.replicateChunkUpdates( fixture.pClients.get() );
        streams.replicateFluids( fixture.pClients.get() );
        ASSERT_NE( 0u, pWorld->clientTables[ 0 ].count );
        EXPECT_NE( 0u, pWorld->clientTables[ 0 ].pEntries[ 0 ].lastBlobSentTick + 1u ) << "sent";
        EXPECT_NE( uint8_t( ClientFluidSyncState_Initial ), pIsland->pPlaying->voxels.pFluidSync->clients[ 0 ].state );
        pParts->players.resetClientSynchronisation( 0u );
        const ClientChunkEntry& entry = pWorld->clientTables[ 0 ].pEntries[ 0 ];
        EXPECT_EQ( 0u, entry.lastBlobSentTick + 1u ) << "never sent";
        EXPECT_EQ( 0u, entry.cursor );
        EXPECT_EQ( 1u, entry.fullSend );
        EXPECT_EQ( uint8_t( ClientFluidSyncState_Initial ), pIsland->pPlaying->voxels.pFluidSync->clients[ 0 ].state );
        EXPECT_EQ( 0u, pWorld->rights.canModify[ 0 ] );
        pIsland->addClient( 0u, slot );
        EXPECT_EQ( 1u, pWorld->rights.canModify[ 0 ] );

        // The island is made anew while the client is on it: Playing's exit takes it off, and the server adds it to
        // the new island as soon as that plays; its group's rights are in the new synchronisation state.
        pIsland->fsm.triggerCondition( IslandFsmCondition_Generate );
        ASSERT_TRUE(
            fixture.updateUntil( [ & ] { return !pIsland->fsm.isOnStack( IslandFsmState_Playing ); }, 2000, TickNs ) );
        EXPECT_FALSE( slot.has( ClientSlotFlags_OnIsland ) );
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );
        EXPECT_EQ( 2u, generator.calls.load() );
        pWorld = pIsland->pPlaying->voxels.pWorld;
        ASSERT_NE( nullptr, pWorld );
        if( !slot.has( ClientSlotFlags_OnIsland ) )
        {
            pIsland->addClient( 0u, slot );
            slot.flags |= ClientSlotFlags_OnIsland;
        }
        EXPECT_EQ( 1u, pWorld->rights.canModify[ 0 ] );
        EXPECT_EQ( pIsland->settings.userRights[ UserGroup_User ],
                   findIslandPlayingRuntime( pIsland )->players.getUserRightsAccessor()->getUserRights( 0u ) );

        slot.handle = 0u;
        other.handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        pFixture.reset();
        pumpResources();
    }
}  // namespace quor
