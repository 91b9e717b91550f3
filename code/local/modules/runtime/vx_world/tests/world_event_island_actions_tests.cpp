/*
 * Checks the island side of world events. Built-in actions are registered into a
 * WorldEventActionRegistry in a fixed order. WorldEventIsland::updateIslandEvent moves an island's
 * active and stopped event through its states and runs the actions whose state bits match. The
 * level picks the action-config tier, and the refill, spawn, stop, despawn, override and loot
 * actions keep their caps. The fixture builds planet 1 with cluster 0 holding islands 0 to 2. It
 * keeps definitions, config lists, builders and contexts in deques so the pointers handed out stay
 * valid. Each test adds its events, then calls createSpawner, and only then creates contexts,
 * because contexts are initialised with the spawner.
 */
#include "vx_world/sources/global/world_event_island_actions.h"

#include "vx_world/sources/global/planet.h"
#include "universe_test_support.h"
#include "vx_world_testsupport/sources/global/world_event_test_support.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world/sources/global/voxel_queries.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <vector>

namespace quor::test
{
    namespace
    {
        // A test action that records how it was called: its tag and the status's state and tier.
        constexpr uint32_t RecordingActionKey = 0x7e570001u;
        // Built as { { key, stateMask }, tag }. The tests below show which state each bit of the
        // base's second field matches: 0x01 Initialize, 0x02 Update, 0x04 Remove and 0x08
        // Shutdown.
        struct RecordingAction : WorldEventAction
        {
            // Copied into each Call so a test can tell which of several recording actions ran, and
            // in what order.
            uint32_t tag;
        };
        struct Call
        {
            uint32_t tag;
            WorldEventState state;
            // Taken from status.actionConfigIndex as stored, so an unresolved tier shows up as 255
            // rather than as the config that actually ran.
            uint8_t tier;
        };
        // Shared by every test in the file; SetUp clears it, and loops that run several cases
        // clear it again before each case.
        std::vector< Call > s_calls;
        // Has the registry's callback shape (action, status, context); the context argument is
        // ignored. It trusts the registry to pass a RecordingAction and a WorldEventStatusInfo.
        void recordCall( const void* pAction, const void* pStatus, void* )
        {
            const WorldEventStatusInfo& status = *static_cast< const WorldEventStatusInfo* >( pStatus );
            s_calls.push_back( Call{ static_cast< const RecordingAction* >( pAction )->tag, status.state,
                                     status.actionConfigIndex } );
        }
        // registerAction writes the index it assigns into this variable; it starts as
        // UnregisteredIndex.
        uint32_t s_recordingIndex = WorldEventActionRegistry::UnregisteredIndex;

        // Entity services driven by plain data: collectLiveEntities reports liveCounts,
        // destroyEntity records ids, and the other calls return fixed results, so the actions'
        // decisions can be read back.
        struct FakeServices final : WorldEventIslandServices
        {
            std::map< uint32_t, uint32_t > liveCounts;  // by template
            std::vector< EntityId > destroyed;
            uint32_t collectLiveEntities( uint32_t templateCrc, EntityId* pEntities, uint32_t capacity ) override
            {
                // operator[] inserts 0 for a template the test never set, so unknown templates
                // report no live entities. The caller's capacity bounds the count, which is how
                // 300 live entities yield only 256 in the stop test.
                const uint32_t count = std::min( liveCounts[ templateCrc ], capacity );
                for( uint32_t index = 0u; index < count; ++index )
                {
                    // Ids are templateCrc * 16 + index; for example template 0x10, index 2 gives
                    // 0x102.
                    pEntities[ index ] = EntityId( templateCrc * 16u + index );
                }
                return count;
            }
            void destroyEntity( EntityId entity ) override { destroyed.push_back( entity ); }
            EntityId createEntity( uint32_t, const Vector3& ) override { return 7u; }
            bool replaceEntityByVoxels( EntityId ) override { return false; }
            bool injectDungeon( const LatecomerDungeon&, float, MersenneTwister* ) override { return true; }
            void startQuest( QuestId ) override {}
            bool isQuestFinalized( QuestId ) override { return false; }
            void resetQuest( QuestId ) override {}
        };

        // Holds the count of every spawnFromPool request in call order, so a refill test can
        // compare whole sequences.
        std::vector< uint32_t > s_spawnRequests;
        // Reports the full request as spawned, so a refill action sees each of its requests as
        // fulfilled.
        uint32_t recordSpawn( uint32_t count, const WorldEventEntityPool&, IslandArea, WorldEventIslandContext* )
        {
            s_spawnRequests.push_back( count );
            return count;
        }

        class WorldEventIslandTest : public ::testing::Test
        {
          protected:
            void SetUp() override
            {
                registerVxWorldReflectionTypes();
                s_calls.clear();
                s_spawnRequests.clear();
                IslandPlanetInfo* pPlanet = layouts.addPlanet( 1u );
                // Cluster 0 of planet 1 with islands 0, 1 and 2; island 1 is the one contexts act
                // on and island 2 is the stop target.
                layouts.addCluster( pPlanet, 0u, { 0u, 1u, 2u } );
                planet.construct();
                planet.init( &allocator, layouts.list(), GameplayMode_Adventure );
                // The tests write to the states of islands 1 and 2, so both must exist before any
                // test body runs.
                ASSERT_TRUE( planet.create( 1u, 1u ) );
                ASSERT_NE( planet.getIslandState( 0u, 1u ), nullptr );
                ASSERT_NE( planet.getIslandState( 0u, 2u ), nullptr );
            }

            void createSpawner()
            {
                // Pointers are taken here, so every addEvent call must come first. The deque keeps
                // each definition's address fixed while more are added.
                for( WorldEvent& definition : definitions )
                {
                    pointers.push_back( &definition );
                }
                pSpawner = WorldEventSpawner::create( &allocator, pointers.data(), pointers.size(), nullptr );
                ASSERT_NE( pSpawner, nullptr );
                // The built-in actions take indices 0 to 12 first; the recording action is
                // registered after them and gets the next free index.
                registerIslandWorldEventActions( &pSpawner->actionRegistry );
                pSpawner->actionRegistry.registerAction( &s_recordingIndex, RecordingActionKey, &recordCall, "Record" );
            }

            WorldEventIslandContext& newContext()
            {
                contexts.emplace_back();
                // The last two reference fields name cluster 0 and island 1, the island that
                // setActive targets by default.
                contexts.back().init( pSpawner, &planet, IslandReference{ 1u, 1u, 0u, 1u }, &services, &allocator, 5u );
                return contexts.back();
            }

            void TearDown() override
            {
                // Contexts are shut down before the spawner they were initialised with is
                // destroyed.
                for( WorldEventIslandContext& context : contexts )
                {
                    context.shutdown();
                }
                WorldEventSpawner::destroy( &allocator, pSpawner );
                planet.destroy();
            }

            // An event with one action configuration per minimum level, each holding the actions.
            WorldEvent& addEvent( WorldEventId id, std::initializer_list< float > minLevels,
                                  WorldEventPolymorphicArray actions )
            {
                // A deque so that earlier vectors, whose data pointers are stored in definitions,
                // never move when a new list is added.
                configLists.emplace_back();
                for( float minLevel : minLevels )
                {
                    // Each tier holds the same actions array; only minLevel differs, so a test
                    // sees the chosen tier through actionConfigIndex alone.
                    configLists.back().push_back( WorldEventActionConfig{ minLevel, actions } );
                }
                WorldEvent definition = {};
                definition.eventId = id;
                definition.duration = 100u;
                definition.actionConfigTierSwitchType = WorldEventTierSwitchType_EventLevel;
                // Tier choice uses the event level (EventLevel switch type) against these minimum
                // levels.
                definition.actionConfigs = { configLists.back().data(), uint32_t( configLists.back().size() ) };
                definitions.push_back( definition );
                return definitions.back();
            }

            PolymorphicBuilder& builder()
            {
                builders.emplace_back();
                return builders.back();
            }

            void setActive( WorldEventId id, WorldEventState state, float level = 1.0f, uint8_t cluster = 0u,
                            uint8_t island = 1u )
            {
                // Start time 0, end time 100 and actionConfigIndex 255. The first Initialize
                // update resolves that unresolved tier, as the tests assert afterwards.
                planet.setIslandActiveEvent( makeWorldEventStatusInfo( id, 0u, 100u, level, state, 255u ), cluster, island );
            }

            RecordingAllocator allocator;
            TestLayouts layouts;
            Planet planet;
            std::deque< std::vector< WorldEventActionConfig > > configLists;
            std::deque< WorldEvent > definitions;
            std::vector< const WorldEvent* > pointers;
            std::deque< PolymorphicBuilder > builders;
            std::deque< WorldEventIslandContext > contexts;
            FakeServices services;
            WorldEventSpawner* pSpawner = nullptr;
        };
    }

    // Registration order fixes both the names and the indices, so
    // getIslandWorldEventActionIndex(order) equals order. A fresh registry gets the same 13
    // entries.
    TEST( WorldEventIslandActions, ThirteenActionsInOrderAndAgainForASecondIsland )
    {
        WorldEventActionRegistry first{};
        registerIslandWorldEventActions( &first );
        ASSERT_EQ( first.count, 13u );
        const WorldEventActionInfo* pInfos = getIslandWorldEventActionInfos();
        const char* const names[ 13 ] = { "SpawnEntities", "DespawnEntities", "DeleteIsland", "ReplaceEntitiesByVoxels",
                                          "ReplaceEnemySpawnDefinitions", "ReplaceEnemyPools", "RefillEntities",
                                          "InjectDungeon", "StartQuest", "StartEvent", "StopEvent", "ModifyLoot",
                                          "SetFog" };
        for( uint32_t order = 0u; order < 13u; ++order )
        {
            EXPECT_STREQ( first.entries[ order ].pName, names[ order ] );
            EXPECT_STREQ( pInfos[ order ].pName, names[ order ] );
            EXPECT_EQ( first.entries[ order ].index, order );
            EXPECT_EQ( getIslandWorldEventActionIndex( order ), order );
        }
        // findAction looks an entry up by its key; the two keys used here are expected to be the
        // SetFog and InjectDungeon entries.
        EXPECT_EQ( first.findAction( 0xfa7bba8eu )->index, 12u );
        EXPECT_EQ( first.findAction( 0x6093a141u )->function, &applyWorldEventInjectDungeon );

        WorldEventActionRegistry second{};
        registerIslandWorldEventActions( &second );
        EXPECT_EQ( second.count, 13u );
        // A key that is already there keeps its entry.
        uint32_t variable = WorldEventActionRegistry::UnregisteredIndex;
        // Re-registering an existing key returns that entry's index (1 here) and leaves its name
        // and function unchanged.
        EXPECT_EQ( second.registerAction( &variable, 0x1bbfbef5u, nullptr, "Other" ), 1u );
        EXPECT_STREQ( second.entries[ 1 ].pName, "DespawnEntities" );
    }

    // An action whose key is not registered is skipped without stopping the rest. Tags 1 and 3
    // both carry the Initialize bit and run in array order.
    TEST_F( WorldEventIslandTest, InitializeRunsOnceAndTheUpdateBitOnEveryLoad )
    {
        addEvent( 7u, { 0.0f },
                  builder()
                      .add( RecordingAction{ { RecordingActionKey, 0x01u }, 1u } )
                      .add( RecordingAction{ { RecordingActionKey, 0x03u }, 3u } )
                      .add( RecordingAction{ { 0x0badf00du, 0xffu }, 9u } )  // unregistered: skipped
                      .build() );
        createSpawner();
        setActive( 7u, WorldEventState_Initialize );
        WorldEventIslandContext& loaded = newContext();
        WorldEventIsland::updateIslandEvent( &loaded );
        // The second update on the same context runs nothing more: after Initialize the state is
        // Update, and the Update-bit action does not repeat within one context.
        WorldEventIsland::updateIslandEvent( &loaded );
        ASSERT_EQ( s_calls.size(), 2u );
        EXPECT_EQ( s_calls[ 0 ].tag, 1u );
        EXPECT_EQ( s_calls[ 1 ].tag, 3u );
        EXPECT_EQ( s_calls[ 1 ].state, WorldEventState_Initialize );
        // After Initialize the stored state is Update, and the unresolved tier 255 becomes 0, the
        // only config.
        EXPECT_EQ( planet.findIslandState( 0u, 1u )->activeEvent.state, WorldEventState_Update );
        EXPECT_EQ( planet.findIslandState( 0u, 1u )->activeEvent.actionConfigIndex, 0u );
        // The island is loaded again: only the action with the Update bit runs, once.
        s_calls.clear();
        // A new context stands for a fresh load of the island. Tag 3 (0x03) has the Update bit and
        // runs once; tag 1 (0x01) has only Initialize and does not.
        WorldEventIslandContext& reloaded = newContext();
        WorldEventIsland::updateIslandEvent( &reloaded );
        WorldEventIsland::updateIslandEvent( &reloaded );
        ASSERT_EQ( s_calls.size(), 1u );
        EXPECT_EQ( s_calls[ 0 ].tag, 3u );
        EXPECT_EQ( s_calls[ 0 ].state, WorldEventState_Update );
    }

    TEST_F( WorldEventIslandTest, TheTierIsTheLastConfigWhoseMinimumTheLevelReaches )
    {
        addEvent( 7u, { 0.0f, 10.0f, 20.0f }, builder().add( RecordingAction{ { RecordingActionKey, 0x01u }, 1u } ).build() );
        addEvent( 8u, { 5.0f, 10.0f }, builder().add( RecordingAction{ { RecordingActionKey, 0x01u }, 2u } ).build() );
        createSpawner();
        struct Row
        {
            WorldEventId event;
            float level;
            uint8_t storedIndex;
        };
        // Event 7 has minimums 0, 10 and 20: level 15 reaches 0 and 10, giving index 1; level 25
        // gives 2; level 0 gives 0. Event 8's lowest minimum is 5, so level 3 leaves the index at
        // 255, yet its action still runs from config 0.
        const Row rows[] = { { 7u, 15.0f, 1u }, { 7u, 25.0f, 2u }, { 7u, 0.0f, 0u }, { 8u, 3.0f, 255u } };
        for( const Row& row : rows )
        {
            s_calls.clear();
            setActive( row.event, WorldEventState_Initialize, row.level );
            WorldEventIslandContext& context = newContext();
            WorldEventIsland::updateIslandEvent( &context );
            EXPECT_EQ( planet.findIslandState( 0u, 1u )->activeEvent.actionConfigIndex, row.storedIndex ) << row.level;
            ASSERT_EQ( s_calls.size(), 1u );
            EXPECT_EQ( s_calls[ 0 ].tier, row.storedIndex );  // 255 runs config 0
        }
    }

    TEST_F( WorldEventIslandTest, ARemovedEventRunsItsRemoveActionsThenItsShutdownActionsOnTheNextStart )
    {
        addEvent( 7u, { 0.0f },
                  builder()
                      .add( RecordingAction{ { RecordingActionKey, 0x04u }, 4u } )
                      .add( RecordingAction{ { RecordingActionKey, 0x08u }, 8u } )
                      .add( WorldEventSetFog{ { WorldEventSetFog::TypeId, 0x0fu } } )
                      .build() );
        createSpawner();
        // The event sits in the stopped slot in Remove state, so only actions with the Remove bit
        // (0x04) should run on the next update.
        planet.setIslandStoppedEvent( makeWorldEventStatusInfo( 7u, 0u, 100u, 1.0f, WorldEventState_Remove, 0u ), 0u, 1u );
        WorldEventIslandContext& running = newContext();
        // Fog starts set so the effect of the SetFog action, whose mask 0x0f covers Remove, shows
        // as fog being cleared.
        running.fog = true;
        WorldEventIsland::updateIslandEvent( &running );
        ASSERT_EQ( s_calls.size(), 1u );
        EXPECT_EQ( s_calls[ 0 ].tag, 4u );
        EXPECT_FALSE( running.fog );
        // After the Remove actions the stopped event waits in Shutdown; updateIslandEvent does not
        // advance it further.
        EXPECT_EQ( planet.findIslandState( 0u, 1u )->stoppedEvent.state, WorldEventState_Shutdown );
        WorldEventIsland::updateIslandEvent( &running );
        EXPECT_EQ( s_calls.size(), 1u );  // waits in Shutdown

        WorldEventIslandContext& started = newContext();
        // finishStoppedEvent runs the Shutdown-bit action (tag 8) and then clears the stopped
        // record back to the invalid id, start time 0 and Invalid state.
        WorldEventIsland::finishStoppedEvent( &started );
        ASSERT_EQ( s_calls.size(), 2u );
        EXPECT_EQ( s_calls[ 1 ].tag, 8u );
        const WorldEventStatusInfo& stopped = planet.findIslandState( 0u, 1u )->stoppedEvent;
        EXPECT_EQ( stopped.eventId, InvalidWorldEventId );
        EXPECT_EQ( stopped.startTime, 0u );
        EXPECT_EQ( stopped.state, WorldEventState_Invalid );
    }

    TEST_F( WorldEventIslandTest, RefillStopsAtTheAbsoluteMaximum )
    {
        std::vector< uint32_t > firstTemplates = { 0x10u, 0x11u };
        std::vector< uint32_t > secondTemplates = { 0x20u };
        // Judging by the row comment below, each pool draws between its first two values (6 and 6,
        // or 2 and 2) and caps the live total at its third value (10).
        std::vector< WorldEventRefillPool > pools = {
            WorldEventRefillPool{ 6u, 6u, 10u, IslandArea_BattleField, { {}, { firstTemplates.data(), 2u } } },
            WorldEventRefillPool{ 2u, 2u, 10u, IslandArea_Forest, { {}, { secondTemplates.data(), 1u } } } };
        WorldEventRefillEntities refill = {};
        refill.typeId = WorldEventRefillEntities::TypeId;
        refill.affiliationMask = 0x01u;
        refill.pools = { pools.data(), 2u };
        addEvent( 7u, { 0.0f }, builder().add( refill ).build() );
        createSpawner();
        struct Row
        {
            uint32_t existing;
            std::vector< uint32_t > requests;
        };
        // 4 + 3 = 7 existing and a draw of 6: 3 more; 10 existing: the action ends before the second pool.
        const Row rows[] = { { 7u, { 3u, 2u } }, { 10u, {} }, { 0u, { 6u, 2u } } };
        for( const Row& row : rows )
        {
            // The existing count is split over the first pool's two templates, 7 as 4 + 3, and
            // both are counted against that pool's cap.
            services.liveCounts[ 0x10u ] = row.existing - row.existing / 2u;
            services.liveCounts[ 0x11u ] = row.existing / 2u;
            s_spawnRequests.clear();
            setActive( 7u, WorldEventState_Initialize );
            WorldEventIslandContext& context = newContext();
            // Set after init, so requests go to recordSpawn and nothing is created.
            context.spawnFromPool = &recordSpawn;
            WorldEventIsland::updateIslandEvent( &context );
            // Row 7: the draw of 6 would make 13 against a cap of 10, so 3 are requested, then 2
            // from the second pool, whose template has none live. Row 0: the full 6, then 2. Row
            // 10: no request at all.
            EXPECT_EQ( s_spawnRequests, row.requests ) << row.existing;
        }
    }

    // The test planet has no analysed cave-floor positions, so the spawn action finds nowhere to
    // place entities, spawns 0 and traces that count for pool 0.
    TEST_F( WorldEventIslandTest, SpawningWithoutAnalysedPositionsSpawnsNothingAndSaysSo )
    {
        std::vector< uint32_t > templates = { 0x10u };
        std::vector< WorldEventSpawnPool > pools = {
            WorldEventSpawnPool{ 2u, 4u, IslandArea_CaveFloor, { {}, { templates.data(), 1u } } } };
        WorldEventSpawnEntities spawn = {};
        spawn.typeId = WorldEventSpawnEntities::TypeId;
        spawn.affiliationMask = 0x01u;
        spawn.pools = { pools.data(), 1u };
        addEvent( 7u, { 0.0f }, builder().add( spawn ).build() );
        createSpawner();
        setActive( 7u, WorldEventState_Initialize );
        // Captures trace output only while this object is alive, so it is created before the
        // update it checks.
        TraceRecorder traces;
        WorldEventIslandContext& context = newContext();
        WorldEventIsland::updateIslandEvent( &context );
        EXPECT_TRUE( traces.contains( "Spawned 0 World Event Entities from Pool 0\n" ) );
    }

    TEST_F( WorldEventIslandTest, StopEventEndsWhateverRunsOnTheTargetAndDespawnRemovesTheTemplates )
    {
        WorldEventStopEvent stop = {};
        stop.typeId = WorldEventStopEvent::TypeId;
        stop.affiliationMask = 0x01u;
        stop.targetPlanetId = 9u;  // not compared
        stop.targetClusterId = 0u;
        stop.targetIslandId = 2u;
        stop.worldEventReference.worldEventCRC = 7u;
        std::vector< uint32_t > templates = { 0x30u };
        WorldEventDespawnEntities despawn = {};
        despawn.typeId = WorldEventDespawnEntities::TypeId;
        despawn.affiliationMask = 0x01u;
        despawn.entities.templateCRCs = { templates.data(), 1u };
        addEvent( 7u, { 0.0f }, builder().add( stop ).add( despawn ).build() );
        addEvent( 9u, { 0.0f }, builder().build() );
        createSpawner();
        services.liveCounts[ 0x30u ] = 300u;  // at most 256 are collected
        // Island 2 already runs event 9 in Update, and island 1 starts event 7, whose StopEvent
        // targets cluster 0, island 2.
        setActive( 9u, WorldEventState_Update, 1.0f, 0u, 2u );
        setActive( 7u, WorldEventState_Initialize );
        WorldEventIslandContext& context = newContext();
        WorldEventIsland::updateIslandEvent( &context );
        const IslandState* pTarget = planet.findIslandState( 0u, 2u );
        // StopEvent moves whatever runs on the target into its stopped slot in Remove state,
        // whatever event the action names.
        EXPECT_FALSE( isWorldEventActive( pTarget->activeEvent ) );
        EXPECT_EQ( pTarget->stoppedEvent.eventId, 9u );
        EXPECT_EQ( pTarget->stoppedEvent.state, WorldEventState_Remove );
        // Despawn destroys exactly the entities collectLiveEntities returned, which that call's
        // capacity limits to 256.
        EXPECT_EQ( services.destroyed.size(), 256u );
    }

    TEST_F( WorldEventIslandTest, OverridesAndLootModificationsKeepTheirCaps )
    {
        std::vector< uint32_t > templates = { 1u, 2u, 3u };
        // 40 enemy pools, more than the override's 32 pool slots.
        std::vector< EntityPool > enemyPools( 40u, EntityPool{ 5u, false, { templates.data(), 3u } } );
        WorldEventReplaceEnemyPools replacePools = {};
        replacePools.typeId = WorldEventReplaceEnemyPools::TypeId;
        replacePools.affiliationMask = 0x01u;
        replacePools.entityPools = { enemyPools.data(), 40u };
        std::vector< LootDropTableLootModification > tableModifications( 5u );
        std::vector< EntityLootModification > entityModifications( 9u );
        WorldEventModifyLoot loot = {};
        loot.typeId = WorldEventModifyLoot::TypeId;
        loot.affiliationMask = 0x01u;
        loot.lootDropTableLootModifications = { tableModifications.data(), 5u };
        loot.entityLootModifications = { entityModifications.data(), 9u };
        WorldEventReplaceEnemySpawnDefinitions area = {};
        area.typeId = WorldEventReplaceEnemySpawnDefinitions::TypeId;
        area.affiliationMask = 0x01u;
        PolymorphicBuilder& actions = builder();
        // The loot action is added twice, asking for 5 + 5 drop-table and 9 + 9 entity
        // modifications; both lists stop at 8.
        actions.add( replacePools ).add( loot ).add( loot );
        // Six replace-spawn-definition actions leave only 5 area definitions, the cap checked
        // below.
        for( int repeat = 0; repeat < 6; ++repeat )
        {
            actions.add( area );
        }
        addEvent( 7u, { 0.0f }, actions.build() );
        createSpawner();
        setActive( 7u, WorldEventState_Initialize, 12.0f );
        WorldEventIslandContext& context = newContext();
        WorldEventIsland::updateIslandEvent( &context );
        EXPECT_EQ( context.enemySpawnOverrides.poolCount, 32u );
        EXPECT_NE( context.enemySpawnOverrides.pools[ 31 ].pBag, nullptr );
        // The override keeps the event level (12) that setActive stored.
        EXPECT_EQ( context.enemySpawnOverrides.eventLevel, 12.0f );
        EXPECT_EQ( context.enemySpawnOverrides.areaDefinitionCount, 5u );
        EXPECT_EQ( context.lootModifications.dropTableModificationCount, 8u );
        EXPECT_EQ( context.lootModifications.entityModificationCount, 8u );
    }

    // A 5x5 floor at x and z 18 to 22 lies under the analysed position (20, 11, 20). An empty
    // spawnOn list accepts any floor block. A list without the floor's block, or a floor more than
    // 5 voxels down, makes pickSpawnPosition fall back to the analysed position itself.
    TEST( WorldEventSpawnPosition, AFreeVoxelBesideTheAnalysedPositionOrThePositionItself )
    {
        struct Row
        {
            const char* pName;
            uint32_t floorY;
            std::vector< BlockId > spawnOn;
            bool besideExpected;
        };
        const Row rows[] = { { "floor one below", 10u, {}, true },
                             { "floor block accepted", 10u, { 4u, 1u }, true },
                             { "floor block not in the list", 10u, { 4u }, false },
                             { "floor out of the 5-voxel reach", 4u, {}, false } };
        for( const Row& row : rows )
        {
            ChunkFixture world;
            for( uint32_t x = 18u; x <= 22u; ++x )
            {
                for( uint32_t z = 18u; z <= 22u; ++z )
                {
                    world.set( x, row.floorY, z, 1u );
                }
            }
            // The only analysed position, stored as a Morton index the way a VoxelIndexList holds
            // them.
            uint32_t storage[ 1 ] = { encodeVoxelMortonIndexInteger( 20u, 11u, 20u ) };
            const VoxelIndexList positions = { storage, 1u, 1u };
            MersenneTwister random;
            random.seed( 11u );
            Vector3 position = {};
            // Starts at 9 so the test can see pickSpawnPosition overwrite it with the index of the
            // entry it used.
            uint64_t listIndex = 9u;
            ASSERT_TRUE( WorldEventIsland::pickSpawnPosition(
                &world.chunks, &random, positions,
                ds::DynamicArray< BlockId >{ const_cast< BlockId* >( row.spawnOn.data() ), uint32_t( row.spawnOn.size() ) },
                &position, &listIndex ) )
                << row.pName;
            EXPECT_EQ( listIndex, 0u );
            // Every row keeps height 11, one above a floor at 10, even when the floor is out of
            // reach.
            EXPECT_EQ( position.y, 11.0f ) << row.pName;
            // Positions are voxel centres, so voxel 20 sits at 20.5. A horizontal neighbour is off
            // by exactly 1 in one axis; the fallback is off by 0 in both.
            const float dx = position.x - 20.5f;
            const float dz = position.z - 20.5f;
            if( row.besideExpected )
            {
                EXPECT_EQ( std::fabs( dx ) + std::fabs( dz ), 1.0f ) << row.pName;
            }
            else
            {
                EXPECT_EQ( dx, 0.0f ) << row.pName;
                EXPECT_EQ( dz, 0.0f ) << row.pName;
            }
        }
        ChunkFixture empty;
        MersenneTwister random;
        random.seed( 1u );
        Vector3 position = {};
        uint64_t listIndex = 0u;
        // With an empty position list there is nothing to pick, and the call returns false.
        EXPECT_FALSE( WorldEventIsland::pickSpawnPosition( &empty.chunks, &random, VoxelIndexList{ nullptr, 0u, 0u },
                                                           ds::DynamicArray< BlockId >{ nullptr, 0u }, &position,
                                                           &listIndex ) );
    }
}
