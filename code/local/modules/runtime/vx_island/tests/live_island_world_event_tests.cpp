/*
 * Drives a live island's world events end to end. `IslandWorldEventDefinitions` keeps event
 * definitions and their action configurations in test memory. It builds a `WorldEventSpawner` over
 * them and registers the island's actions, and the test gives that spawner to the island's
 * settings. The planet is told which event is active on island (2, 3) before generation, so the
 * Playing set-up already runs it. The checks then read the island's entities, respawn state,
 * voxels, loot and history buffer. Each test ends by stopping or tearing the island down before
 * the fixture and templates go.
 */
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

    namespace
    {
        // World event ids and a pool id of the test's own; they only need to differ from each
        // other and from ids the island already uses.
        constexpr WorldEventId IslandEventId = 0x5017e001u;
        constexpr WorldEventId FogEventId = 0x5017e002u;
        constexpr uint32_t BagPoolId = 0x5017b001u;

        // Events of the test in test memory, with the server's spawner over them.
        struct IslandWorldEventDefinitions
        {
            // These are deques so that growing them keeps references to earlier elements valid.
            // `add` hands out `builders.back()`, and `createSpawner` stores pointers into
            // `definitions` and `configs`.
            std::deque< test::PolymorphicBuilder > builders;
            std::deque< std::vector< WorldEventActionConfig > > configs;
            std::deque< WorldEvent > definitions;
            // The pointer array passed to the spawner; it must not grow after
            // `WorldEventSpawner::create` is called.
            std::vector< const WorldEvent* > pointers;
            WorldEventSpawner* pSpawner = nullptr;
            // The same allocator creates the spawner and destroys it in the destructor.
            test::RecordingAllocator allocator;

            // Pushes one builder and one definition, so the two containers stay paired by index.
            // The definition gets its action configurations only later, in `createSpawner`. The
            // returned builder lets the caller chain the event's actions.
            test::PolymorphicBuilder& add( WorldEventId id )
            {
                builders.emplace_back();
                WorldEvent definition = {};
                definition.eventId = id;
                definition.duration = 100u;
                definition.actionConfigTierSwitchType = WorldEventTierSwitchType_EventLevel;
                definitions.push_back( definition );
                return builders.back();
            }
            // Each event's actions become its one configuration; then the spawner with the island's actions.
            void createSpawner()
            {
                // Runs once, after every `add`. Calling `add` later would leave that event without
                // configurations and outside `pointers`.
                for( size_t index = 0u; index < definitions.size(); ++index )
                {
                    // One configuration with a first value of 0 holds everything the builder
                    // collected for that event.
                    configs.push_back( { WorldEventActionConfig{ 0.0f, builders[ index ].build() } } );
                    // The definition points at the vector's buffer inside the deque; that buffer
                    // stays in place because the vector is never changed again.
                    definitions[ index ].actionConfigs = { configs.back().data(), 1u };
                    pointers.push_back( &definitions[ index ] );
                }
                pSpawner = WorldEventSpawner::create( &allocator, pointers.data(), pointers.size(), nullptr );
                ASSERT_NE( nullptr, pSpawner );
                // The spawner's registry needs the island's action types before the island runs
                // any of these events.
                registerIslandWorldEventActions( &pSpawner->actionRegistry );
            }
            // A test whose `createSpawner` failed has no spawner to destroy.
            ~IslandWorldEventDefinitions()
            {
                if( pSpawner != nullptr )
                {
                    WorldEventSpawner::destroy( &allocator, pSpawner );
                }
            }
        };
    }  // namespace

    // The island's event starts while the island is made ready: its portals go, its enemy pools are replaced (the
    // spawner pass already spawns from the event's pool, each replaced pool with a bag that yields every template once
    // per run), and the tick runs a later event of the island; leaving Playing releases the context.
    TEST_F( IslandThemeStates, ALiveIslandRunsItsWorldEventFromItsSetUpOnAndReplacesItsEnemyPools )
    {
        // Reset last, after the fixture, because the island's entities use these templates.
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem );
        IslandServer* pIsland = fixture.pIsland.get();

        // Local copies, because the pools and entity lists take pointers to template CRCs rather
        // than values.
        uint32_t padTemplate = PadTemplate;
        uint32_t portalTemplate = PortalTemplate;
        uint32_t bagTemplates[ 4 ] = { 0x5017d001u, 0x5017d002u, 0x5017d003u, 0x5017d004u };
        // Pool 0 replaces the spawner's pool with the pad alone. Pool 1 holds four templates, and
        // its bag is checked below.
        EntityPool pools[ 2 ] = { EntityPool{ SpawnerPoolId, false, { &padTemplate, 1u } },
                                        EntityPool{ BagPoolId, false, { bagTemplates, 4u } } };
        IslandWorldEventDefinitions events;
        WorldEventDespawnEntities despawn = {};
        despawn.typeId = WorldEventDespawnEntities::TypeId;
        despawn.affiliationMask = 0x01u;
        despawn.entities.templateCRCs = { &portalTemplate, 1u };
        WorldEventReplaceEnemyPools replace = {};
        replace.typeId = WorldEventReplaceEnemyPools::TypeId;
        replace.affiliationMask = 0x03u;
        replace.entityPools = { pools, 2u };
        EntityLootModification lootChange = {};
        lootChange.sourceEntityTemplateCRC = PadTemplate;
        WorldEventModifyLoot modifyLoot = {};
        modifyLoot.typeId = WorldEventModifyLoot::TypeId;
        modifyLoot.affiliationMask = 0x01u;
        modifyLoot.entityLootModifications = { &lootChange, 1u };
        // The island's event despawns portals, replaces the enemy pools and changes the pad's
        // loot, all from one configuration.
        events.add( IslandEventId ).add( despawn ).add( replace ).add( modifyLoot );
        WorldEventSetFog fog = {};
        fog.typeId = WorldEventSetFog::TypeId;
        fog.affiliationMask = 0x03u;
        // A second event, set on the planet later, to show that the tick starts events too.
        events.add( FogEventId ).add( fog );
        events.createSpawner();
        pIsland->settings.pWorldEventSpawner = events.pSpawner;
        Planet* pPlanet = fixture.pPlanet->getPlanet();
        // Island (2, 3) matches the fixture's island reference. The level 6.0f given here comes
        // back below as the respawn value and the replacement level.
        pPlanet->setIslandActiveEvent(
            makeWorldEventStatusInfo( IslandEventId, 0u, 100u, 6.0f, WorldEventState_Initialize, 255u ), 2u, 3u );

        test::FakeWorldGenerator generator;
        // The generated island gets a spawner and a portal. The portal should be despawned, and
        // the spawner should produce a pad.
        placeEntities( &generator, { { SpawnerTemplate, 12.5f, 2.0f, 12.5f }, { PortalTemplate, 1.5f, 2.0f, 1.5f } } );
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        constexpr uint64_t TickNs = 40000000u;
        const auto executing = [ & ] { return fixture.playingExecutes(); };
        // Reaching Playing's execute phase means the set-up, and the event's Initialize with it,
        // has finished.
        ASSERT_TRUE( fixture.updateUntil( executing, 2000, TickNs ) );

        // Initialize ran in the set-up and the event went on to Update; the portal is gone and the spawner's pad
        // came from the event's pool.
        EXPECT_EQ( WorldEventState_Update, pPlanet->findIslandState( 2u, 3u )->activeEvent.state );
        // The portal is gone, and the only other entity is a pad at the spawner's own position.
        const std::vector< PlacedEntity > expected = { { PadTemplate, 12.5f, 2.0f, 12.5f },
                                                       { SpawnerTemplate, 12.5f, 2.0f, 12.5f } };
        EXPECT_EQ( expected, listIslandEntities( pIsland ) );
        EnemyRespawnState* pRespawn = pIsland->pPlaying->pRespawn;
        ASSERT_NE( nullptr, pRespawn );
        // One replacement per pool in the action's list.
        ASSERT_EQ( 2u, pRespawn->replacementPoolCount );
        EXPECT_EQ( 6.0f, pRespawn->nextRespawnValue );
        const SpawnerPoolSet& bound = findIslandPlayingRuntime( pIsland )->entities.spawnerServices.pools;
        // The spawner services use the respawn state's own array, not a copy, so both see the same
        // bags.
        EXPECT_EQ( pRespawn->replacementPools, bound.pReplacements );
        EXPECT_EQ( 2u, bound.replacementCount );
        EXPECT_EQ( 6.0f, bound.replacementLevel );
        ShuffleBagState* pBag = pRespawn->replacementPools[ 1 ].pBag;
        ASSERT_NE( nullptr, pBag );
        // Three runs of four draws each, sorted. Each run must equal the four templates exactly,
        // which shows that a bag yields every template once per run and then refills.
        for( uint32_t run = 0u; run < 3u; ++run )
        {
            std::vector< uint32_t > drawn;
            for( uint32_t draw = 0u; draw < 4u; ++draw )
            {
                drawn.push_back( ShuffleBagState::next( pBag ) );
            }
            std::sort( drawn.begin(), drawn.end() );
            EXPECT_EQ( std::vector< uint32_t >( bagTemplates, bagTemplates + 4 ), drawn ) << "run " << run;
        }

        // The tick runs the island's event: a new one is initialised at the next tick.
        pPlanet->setIslandActiveEvent(
            makeWorldEventStatusInfo( FogEventId, 0u, 100u, 1.0f, WorldEventState_Initialize, 255u ), 2u, 3u );
        uint32_t ticks = 0u;
        // The counter makes the predicate true on its fourth call, so exactly three updates run.
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return ++ticks > 3u; }, 10, TickNs ) );
        EXPECT_EQ( WorldEventState_Update, pPlanet->findIslandState( 2u, 3u )->activeEvent.state );
        const IslandWorldEvents& worldEvents = pIsland->pPlayingRuntime->systems.worldEvents;
        ASSERT_TRUE( worldEvents.created );
        EXPECT_TRUE( worldEvents.context.fog );
        // The injection reads the same context the runtime owns.
        EXPECT_EQ( pIsland->injection.pWorldEvent, &worldEvents.context );
        // The island's loot reads what the event changed of it.
        EXPECT_EQ( 1u, worldEvents.context.lootModifications.entityModificationCount );
        // The loot handler points at the context's modifications, so loot follows the event
        // without a copy.
        EXPECT_EQ( &worldEvents.context.lootModifications,
                   findIslandPlayingRuntime( pIsland )->loot.handler.pModifications );

        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        // Stopping through Playing's exit clears the injection's pointer to the released context.
        EXPECT_EQ( nullptr, pIsland->injection.pWorldEvent );
        pFixture.reset();
        pumpResources();
        pTemplates.reset();
    }

    // An island torn down while it plays (its exit never ran) gives back the event context's own pools too.
    TEST_F( IslandThemeStates, AnIslandTornDownWhilePlayingReleasesItsWorldEventContext )
    {
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem );
        IslandServer* pIsland = fixture.pIsland.get();
        IslandWorldEventDefinitions events;
        WorldEventSetFog fog = {};
        fog.typeId = WorldEventSetFog::TypeId;
        fog.affiliationMask = 0x03u;
        events.add( FogEventId ).add( fog );
        events.createSpawner();
        pIsland->settings.pWorldEventSpawner = events.pSpawner;
        fixture.pPlanet->getPlanet()->setIslandActiveEvent(
            makeWorldEventStatusInfo( FogEventId, 0u, 100u, 1.0f, WorldEventState_Initialize, 255u ), 2u, 3u );
        test::FakeWorldGenerator generator;
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        // The same 40 ms tick as the other tests, written out in nanoseconds.
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.playingExecutes(); }, 2000, 40000000u ) );
        WorldEventIslandContext* pContext = pIsland->pPlayingRuntime->systems.worldEvents.get();
        ASSERT_NE( nullptr, pContext );
        EXPECT_TRUE( pContext->fog );
        // A pool the context keeps itself (as without a respawn state) must go with the teardown.
        uint32_t templates[ 2 ] = { PadTemplate, PortalTemplate };
        // A stack pool: it has to outlive the `releaseIslandPlaying` call below, which runs while
        // `pool` is still in scope.
        const EntityPool pool{ BagPoolId, false, { templates, 2u } };
        // The bag is allocated from the fixture's allocator with the context's random source. This
        // pool is owned by the context alone, not by a respawn state, so only the teardown can
        // release it.
        pContext->enemySpawnOverrides.pools[ 0 ] =
            EntityPoolBag{ &pool, ShuffleBagState::create( &fixture.allocator, &pContext->random, templates, 2u ) };
        pContext->enemySpawnOverrides.poolCount = 1u;
        // Releases Playing directly, without the state's exit, as happens when an island is torn
        // down mid-play.
        releaseIslandPlaying( pIsland );
        // The teardown clears the injection's pointer too, even though the exit never ran.
        EXPECT_EQ( nullptr, pIsland->injection.pWorldEvent );
        pFixture.reset();
        pumpResources();
        pTemplates.reset();
    }

    // The island keeps the history of its history components from their creation on; the 10,001st is refused (and
    // traced) until a slot is free again. A world event turns the island's crates into their stone.
    TEST_F( IslandThemeStates, ALiveIslandKeepsItsEntitiesHistoryAndAWorldEventTurnsItsCratesIntoStone )
    {
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem );
        IslandServer* pIsland = fixture.pIsland.get();
        uint32_t crateTemplate = CrateTemplate;
        IslandWorldEventDefinitions events;
        WorldEventReplaceEntitiesByVoxels replace = {};
        replace.typeId = WorldEventReplaceEntitiesByVoxels::TypeId;
        replace.affiliationMask = 0x01u;
        // Only crates are turned into voxels; the history entity is left in place.
        replace.entities.templateCRCs = { &crateTemplate, 1u };
        events.add( IslandEventId ).add( replace );
        events.createSpawner();
        pIsland->settings.pWorldEventSpawner = events.pSpawner;
        fixture.pPlanet->getPlanet()->setIslandActiveEvent(
            makeWorldEventStatusInfo( IslandEventId, 0u, 100u, 1.0f, WorldEventState_Initialize, 255u ), 2u, 3u );

        test::FakeWorldGenerator generator;
        // The crate gets an explicit orientation because its stone voxels are placed along its
        // turn.
        placeEntities( &generator, { { HistoryTemplate, 5.5f, 2.0f, 5.5f }, { CrateTemplate, 20.0f, 3.0f, 20.0f } } );
        // The crate's voxels turn with it.
        CreationParameter::setQuaternion( &generator.placed.back().creationParameter, CreationParameterField_Orientation,
                                          Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f }, getDefaultCreationParameterConfig() );
        pIsland->pWorldGenerator = &generator;
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        constexpr uint64_t TickNs = 40000000u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.playingExecutes(); }, 2000, TickNs ) );
        uint32_t ticks = 0u;
        // Three updates after set-up give the event and the history buffer ticks to act.
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return ++ticks > 3u; }, 10, TickNs ) );

        // The crate went, its stone stayed.
        IslandPlayingRuntime* pParts = findIslandPlayingRuntime( pIsland );
        EntitySystem& entities = pParts->entities.getEntities()->getEntitySystem();
        uint32_t crates = 0u;
        EntityId watched = InvalidEntityId;
        // Every entity id is scanned. `watched` ends on the last entity with the history template,
        // and after the set-up only one exists.
        for( uint64_t id = 0u; id < entities.getEntityIdCount(); ++id )
        {
            crates += entities.entityExistsWithTemplate( EntityId( id ), CrateTemplate ) ? 1u : 0u;
            watched = entities.entityExistsWithTemplate( EntityId( id ), HistoryTemplate ) ? EntityId( id ) : watched;
        }
        EXPECT_EQ( 0u, crates );
        const ChunkHandler& chunks = pIsland->pPlaying->getIslandWorld()->chunks;
        // Stone fills the crate's cell and the cell one step along x.
        EXPECT_EQ( CrateStone, chunks.getVoxel( encodeVoxelMortonIndexInteger( 20u, 3u, 20u ) ) );
        EXPECT_EQ( CrateStone, chunks.getVoxel( encodeVoxelMortonIndexInteger( 21u, 3u, 20u ) ) );

        // The ticks recorded where the watched entity stands.
        HistoryBuffer* pHistory = pParts->entities.getHistory();
        ASSERT_NE( nullptr, pHistory );
        ASSERT_NE( InvalidEntityId, watched );
        // The entity got a history slot when it was created, not when it was first ticked.
        ASSERT_NE( HistoryBuffer::NoSlot, pHistory->pSlotOfEntity[ watched ] );
        Vector3 position{};
        Quaternion orientation{};
        // Looked up at the newest frame's key; the recorded position matches where the entity was
        // placed.
        ASSERT_TRUE( pHistory->findEntry( watched, pHistory->frameKeys[ pHistory->currentFrame ], &position, &orientation ) );
        EXPECT_EQ( 5.5f, position.x );
        EXPECT_EQ( 5.5f, position.z );

        // Every other slot taken: the next watched entity is refused, and made once a slot is free.
        uint32_t taken = 1u;
        // Allocates consecutive ids from 30000 until the buffer is full. The upper bound of 40100
        // only stops the loop in case allocations fail.
        for( uint32_t id = 30000u; id < 40000u + 100u && taken < HistoryBuffer::SlotCount; ++id )
        {
            taken += pHistory->allocateIndex( EntityId( id ) ) ? 1u : 0u;
        }
        ASSERT_EQ( HistoryBuffer::SlotCount, taken );
        EntitySpawner* pSpawner = pParts->entities.getEntitySpawner();
        const EntitySpawnDescription description =
            makeSpawnDescriptionAt( HistoryTemplate, Vector3{ 8.5f, 2.0f, 8.5f, 0.0f }, Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f } );
        {
            test::TraceRecorder traces;
            // With no free slot, creating another history entity fails with `InvalidEntityId` and
            // is traced with this prefix.
            EXPECT_EQ( InvalidEntityId, pSpawner->createEntityFromSpawnDescription( description ) );
            EXPECT_FALSE( traces.withPrefix( "Entity '" ).empty() );
        }
        // Frees exactly one slot, which the next creation takes.
        pHistory->releaseIndex( EntityId( 30000u ) );
        const EntityId made = pSpawner->createEntityFromSpawnDescription( description );
        ASSERT_NE( InvalidEntityId, made );
        EXPECT_NE( HistoryBuffer::NoSlot, pHistory->pSlotOfEntity[ made ] );
        // Frees every id the fill loop may have taken, so the buffer is back to the test's
        // entities before the island stops.
        for( uint32_t id = 30001u; id < 40000u + 100u; ++id )
        {
            pHistory->releaseIndex( EntityId( id ) );
        }

        fixture.pClients[ 0 ].handle = 0u;
        // Stopping runs Playing's exit while the history buffer and the event's stone are still in
        // place.
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        pFixture.reset();
        pumpResources();
        pTemplates.reset();
    }
}  // namespace quor
