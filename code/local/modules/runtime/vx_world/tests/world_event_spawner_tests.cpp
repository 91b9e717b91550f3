/*
 * Checks WorldEventSpawner's planet pass. The spawner's island list is built from a universe
 * layout without the excluded planet. updatePlanet starts date, weekly and random events on
 * islands that pass the selection filters and requirements, and stops expired events. The tests
 * also cover rarity weights, single filters, the 128-island selection cap, refresh and
 * regeneration marking, and the polymorphic array's bounds checks. SetUp lays out planet 1 with
 * five empty clusters plus the excluded planet. build then fills every cluster with the same
 * number of islands, marks cluster 4 as an event cluster, creates the island states and resets the
 * universe history. createSpawner must follow addEvent; it installs FakeClock and seed 99 so draws
 * and times repeat from run to run.
 */
#include "vx_world/sources/global/world_event_spawner.h"

#include "vx_world/sources/global/clock_seed.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/universe_header.h"
#include "universe_test_support.h"
#include "vx_world_testsupport/sources/global/world_event_test_support.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Builds a filter from its type id and a single value; what the value means depends on the
        // type.
        WorldEventValueFilter valueFilter( uint32_t typeId, uint32_t value ) { return WorldEventValueFilter{ typeId, value }; }

        struct FakeClock
        {
            // A fixed time; read has the spawner's clock-callback shape and reads this object
            // through the context pointer.
            uint32_t now = 1'700'000'000u;
            static uint32_t read( void* pContext ) { return static_cast< FakeClock* >( pContext )->now; }
        };

        class WorldEventSpawnerTest : public ::testing::Test
        {
          protected:
            void SetUp() override
            {
                registerVxWorldReflectionTypes();
                IslandPlanetInfo* pPlanet = layouts.addPlanet( 1u );
                // Clusters start without islands; build gives each the same count once a test has
                // chosen it.
                for( uint8_t cluster = 0u; cluster < 5u; ++cluster )
                {
                    std::vector< uint8_t > ids;
                    std::initializer_list< uint8_t > none = {};
                    IslandCluster* pCluster = layouts.addCluster( pPlanet, cluster, none );
                    ( void )pCluster;
                }
                // Clusters 0..4 of planet 1 with 32 islands each; cluster 4 is an event cluster.
                IslandPlanetInfo* pExcluded = layouts.addPlanet( WorldEventExcludedPlanetId );
                // The excluded planet's two islands exist in the layout so the tests can check
                // that the spawner leaves them out.
                layouts.addCluster( pExcluded, 0u, { 0u, 1u } );
            }

            void build( uint32_t islandsPerCluster )
            {
                for( uint8_t cluster = 0u; cluster < 5u; ++cluster )
                {
                    // The layout hands out const clusters; the cast lets the fixture set their
                    // island arrays and event-cluster flag.
                    IslandCluster* pCluster = const_cast< IslandCluster* >(
                        IslandPlanetInfo::getCluster( layouts.list().pData[ 0 ], cluster ) );
                    // Each cluster's node array lives in a deque, so the pointer stored in
                    // pCluster->islands stays valid as later clusters are added.
                    nodes.emplace_back();
                    for( uint32_t island = 0u; island < islandsPerCluster; ++island )
                    {
                        IslandClusterNode node{};
                        node.islandId = uint8_t( island );
                        // Island n gets theme 0x1000 + n; for example island 3 has 0x1003, the
                        // value the ThemeRef filter row matches.
                        node.islandThemeCRC = 0x1000u + island;
                        node.islandTemplateId = IslandTemplateId_A;
                        // Even islands are modifiable and odd ones are not, so island 1 of any
                        // cluster reports 0.
                        node.canPlayersModifyWorld = island % 2u == 0u;
                        node.islandName = "standard";
                        nodes.back().push_back( node );
                    }
                    pCluster->islands = { nodes.back().data(), uint32_t( nodes.back().size() ) };
                    pCluster->isEventCluster = cluster == 4u;
                }
                // Both planets go into the universe layout through holders and handles. The
                // holders deque keeps each holder's address fixed for the handles that point at
                // it.
                for( IslandPlanetInfo* pInfo : std::vector< IslandPlanetInfo* >( layouts.list().pData, layouts.list().pData + 2 ) )
                {
                    holders.push_back( IslandPlanetInfoGenericResource{ pInfo } );
                }
                for( IslandPlanetInfoGenericResource& holder : holders )
                {
                    handles.push_back( IslandPlanetInfoGenericResourceHandle{ &holder } );
                }
                universeLayout.islandPlanetInfoPointers = { handles.data(), uint32_t( handles.size() ) };
                planet.construct();
                planet.init( &allocator, layouts.list(), GameplayMode_Adventure );
                ASSERT_TRUE( planet.create( 1u, 1u ) );
                for( uint8_t cluster = 0u; cluster < 5u; ++cluster )
                {
                    for( uint32_t island = 0u; island < islandsPerCluster; ++island )
                    {
                        ASSERT_NE( planet.getIslandState( cluster, uint8_t( island ) ), nullptr );
                    }
                }
                universe = UniverseHeaderData{};
                universe.gameplayMode = GameplayMode_Adventure;
                // Every history entry starts as a reset record, so a test can write chosen entries
                // and treat the rest as free.
                for( WorldEventStatusInfo& entry : universe.worldEventHistory )
                {
                    entry = makeResetWorldEventStatusInfo();
                }
                // A next random start of 0 makes a random event due on the first update.
                planet.header.nextRndEventStartTime = 0u;
            }

            void createSpawner()
            {
                // Rebuilt on each call, so the weekly test can clear the definitions and create a
                // new spawner over the new ones.
                pointers.clear();
                for( WorldEvent& definition : definitions )
                {
                    pointers.push_back( &definition );
                }
                pSpawner = WorldEventSpawner::create( &allocator, pointers.data(), pointers.size(), &universeLayout );
                ASSERT_NE( pSpawner, nullptr );
                // Installed after create, so start times and expiry use clock.now; the fixed seed
                // makes random picks repeat.
                pSpawner->clock = &FakeClock::read;
                pSpawner->pClockContext = &clock;
                pSpawner->random.seed( 99u );
            }

            void TearDown() override
            {
                WorldEventSpawner::destroy( &allocator, pSpawner );
                planet.destroy();
            }

            WorldEvent& addEvent( WorldEventId id, WorldEventTriggerArray trigger, WorldEventTargetFilterArray selection,
                                  uint16_t selectCount )
            {
                WorldEvent definition = {};
                definition.eventId = id;
                // Each event lasts 3600 seconds, so an event started at time t ends at t + 3600.
                definition.duration = 3600u;
                definition.selectIslandCount = selectCount;
                definition.trigger = trigger;
                definition.islandSelection = selection;
                definitions.push_back( definition );
                return definitions.back();
            }

            // Scans 5 clusters of 32 islands; islands a test did not build have no state and are
            // skipped.
            uint32_t countIslandsWithEvent( WorldEventId id )
            {
                uint32_t count = 0u;
                for( uint8_t cluster = 0u; cluster < 5u; ++cluster )
                {
                    for( uint32_t island = 0u; island < 32u; ++island )
                    {
                        const IslandState* pState = planet.findIslandState( cluster, uint8_t( island ) );
                        count += pState != nullptr && pState->activeEvent.eventId == id ? 1u : 0u;
                    }
                }
                return count;
            }

            void update( const std::vector< IslandReference >& loaded = {} )
            {
                // Islands listed as loaded are passed on, and updatePlanet does not start events
                // on them.
                WorldEventSpawner::updatePlanet( pSpawner, &universe, &planet, loaded.data(), uint32_t( loaded.size() ) );
            }

            RecordingAllocator allocator;
            TestLayouts layouts;
            std::deque< std::vector< IslandClusterNode > > nodes;
            std::deque< IslandPlanetInfoGenericResource > holders;
            std::vector< IslandPlanetInfoGenericResourceHandle > handles;
            ServerIslandUniverse universeLayout = {};
            Planet planet;
            UniverseHeaderData universe = {};
            std::deque< WorldEvent > definitions;
            std::vector< const WorldEvent* > pointers;
            std::deque< PolymorphicBuilder > builders;
            FakeClock clock;
            WorldEventSpawner* pSpawner = nullptr;

            WorldEventPolymorphicArray trueSelection()
            {
                builders.emplace_back();
                // The True filter lets every island that has a state pass selection.
                return builders.back().add( WorldEventValueFilter{ WorldEventFilterType::True, 0u } ).build();
            }
            WorldEventPolymorphicArray neverTrigger( uint32_t start )
            {
                builders.emplace_back();
                // Fires once at start; the started event takes start as its start time, not the
                // clock's time.
                return builders.back().add( DateTrigger{ DateTrigger::TypeId, start, Reoccurring_Never } ).build();
            }
            WorldEventPolymorphicArray randomTrigger( EventRarity rarity )
            {
                builders.emplace_back();
                // An event picked through the rarity draw; the last field is 0 in every use here.
                return builders.back().add( RandomTrigger{ RandomTrigger::TypeId, rarity, 0u } ).build();
            }
        };
    }

    // A test run's fixed seed reaches the spawner's generator, so the events it draws are the same on every run.
    TEST( WorldEventSpawnerSeed, AFixedClockSeedSeedsItsGenerator )
    {
        RecordingAllocator allocator;
        // Both spawners are created while seed 5 is fixed, and the seed is set back to 0 right
        // after, so only these two are affected.
        setFixedClockSeed( 5u );
        WorldEventSpawner* pFirst = WorldEventSpawner::create( &allocator, nullptr, 0u, nullptr );
        WorldEventSpawner* pSecond = WorldEventSpawner::create( &allocator, nullptr, 0u, nullptr );
        setFixedClockSeed( 0u );
        ASSERT_NE( nullptr, pFirst );
        ASSERT_NE( nullptr, pSecond );
        MersenneTwister expected{};
        expected.seed( 5u );
        for( uint32_t draw = 0u; draw < 8u; ++draw )
        {
            const uint32_t value = expected.nextUint32();
            EXPECT_EQ( value, pFirst->random.nextUint32() );
            EXPECT_EQ( value, pSecond->random.nextUint32() );
        }
        WorldEventSpawner::destroy( &allocator, pSecond );
        WorldEventSpawner::destroy( &allocator, pFirst );
    }

    // Five clusters of 4 islands give 20 entries, without the excluded planet's 2. Entries run
    // cluster by cluster, so index 5 is cluster 1, island 1, with theme 0x1001 and, being odd, not
    // modifiable.
    TEST_F( WorldEventSpawnerTest, TheIslandListSkipsTheExcludedPlanet )
    {
        build( 4u );
        createSpawner();
        EXPECT_EQ( pSpawner->islandCount, 20u );
        EXPECT_EQ( pSpawner->islands[ 5 ].clusterId, 1u );
        EXPECT_EQ( pSpawner->islands[ 5 ].islandId, 1u );
        EXPECT_EQ( pSpawner->islands[ 5 ].themeCrc, 0x1001u );
        EXPECT_EQ( pSpawner->islands[ 5 ].canPlayersModifyWorld, 0u );
    }

    // Creative and Workshop modes, and a planet with the excluded id, start nothing. Adventure on
    // planet 1 starts the event on 3 islands, its selectIslandCount.
    TEST_F( WorldEventSpawnerTest, OtherModesAndTheExcludedPlanetChangeNothing )
    {
        build( 4u );
        addEvent( 7u, neverTrigger( clock.now - 10u ), trueSelection(), 3u );
        createSpawner();
        for( GameplayMode mode : { GameplayMode_Creative, GameplayMode_Workshop } )
        {
            universe.gameplayMode = mode;
            update();
            EXPECT_EQ( countIslandsWithEvent( 7u ), 0u );
        }
        universe.gameplayMode = GameplayMode_Adventure;
        planet.planetId = WorldEventExcludedPlanetId;
        update();
        EXPECT_EQ( countIslandsWithEvent( 7u ), 0u );
        planet.planetId = 1u;
        update();
        EXPECT_EQ( countIslandsWithEvent( 7u ), 3u );
    }

    TEST_F( WorldEventSpawnerTest, ADateEventSpreadsAvoidsLoadedAndBusyIslandsAndTakesTheLevel )
    {
        build( 2u );
        WorldEvent& event = addEvent( 7u, neverTrigger( clock.now - 10u ), trueSelection(), 4u );
        event.eventLevelOffset = 2.5f;
        createSpawner();
        WorldEventSpawner::setHostCharacterLevel( pSpawner, 0x105u );  // the low byte: 5
        planet.setIslandLevel( 0u, 0u, 9.0f );
        // An end time of 0xffffffff keeps this other event running, so island 1/1 counts as busy.
        planet.setIslandActiveEvent( makeWorldEventStatusInfo( 3u, 0u, 0xffffffffu, 1.0f, WorldEventState_Update, 0u ), 1u, 1u );
        const std::vector< IslandReference > loaded = { IslandReference{ 1u, 1u, 2u, 0u } };
        // With 10 islands, each update starts the event on 4 more. The second update fills the 8
        // free ones, skipping busy 1/1 and loaded 2/0, and the third finds none left.
        update( loaded );
        EXPECT_EQ( countIslandsWithEvent( 7u ), 4u );
        update( loaded );
        EXPECT_EQ( countIslandsWithEvent( 7u ), 8u );  // all islands but the busy one and the loaded one
        update( loaded );
        EXPECT_EQ( countIslandsWithEvent( 7u ), 8u );
        EXPECT_EQ( planet.findIslandState( 1u, 1u )->activeEvent.eventId, 3u );
        EXPECT_NE( planet.findIslandState( 2u, 0u )->activeEvent.eventId, 7u );
        const WorldEventStatusInfo& started = planet.findIslandState( 0u, 0u )->activeEvent;
        EXPECT_EQ( started.startTime, clock.now - 10u );
        EXPECT_EQ( started.endTime, clock.now - 10u + 3600u );
        EXPECT_EQ( started.state, WorldEventState_Initialize );
        EXPECT_EQ( started.actionConfigIndex, 255u );
        // The host level's low byte gives 5, island 0/0's level is 9; the larger, 9, plus the 2.5
        // offset is 11.5, floored to 11.
        EXPECT_EQ( started.eventLevel, 11.0f );  // floor( max( 5, 9 ) + 2.5 )
    }

    TEST_F( WorldEventSpawnerTest, AnExpiredEventIsStoppedAndAStopOnAnEventClusterLocksTheIsland )
    {
        build( 2u );
        addEvent( 7u, randomTrigger( EventRarity_Rare ), trueSelection(), 0u );
        createSpawner();
        // End time 20 is long before clock.now, so the update stops this event.
        planet.setIslandActiveEvent( makeWorldEventStatusInfo( 7u, 10u, 20u, 4.0f, WorldEventState_Update, 1u ), 0u, 1u );
        // The event-cluster island is unlocked first, so the test can see the stop lock it again.
        planet.unlockIslandWith( 4u, 0u, 3.0f, 0.5f );
        planet.setIslandActiveEvent( makeWorldEventStatusInfo( 7u, 10u, 20u, 4.0f, WorldEventState_Update, 1u ), 4u, 0u );
        planet.header.nextRndEventStartTime = 0u;
        update();
        const IslandState* pState = planet.findIslandState( 0u, 1u );
        EXPECT_FALSE( isWorldEventActive( pState->activeEvent ) );
        EXPECT_EQ( pState->stoppedEvent.eventId, 7u );
        EXPECT_EQ( pState->stoppedEvent.state, WorldEventState_Remove );
        // A random event's stop schedules the next one 0 to 9 whole minutes ahead.
        const uint32_t delay = planet.header.nextRndEventStartTime - clock.now;
        EXPECT_EQ( delay % 60u, 0u );
        EXPECT_LE( delay, 540u );
        const IslandState* pEventIsland = planet.findIslandState( 4u, 0u );
        EXPECT_FALSE( pEventIsland->isUnlocked );
        // Stopping an event on an event-cluster island also clears its active slot and forces
        // regeneration.
        EXPECT_TRUE( pEventIsland->forceRegenerate );
        EXPECT_EQ( pEventIsland->activeEvent.eventId, InvalidWorldEventId );
    }

    TEST_F( WorldEventSpawnerTest, RarityWeights )
    {
        build( 1u );
        createSpawner();
        struct Row
        {
            uint32_t counts[ 4 ];
            float weights[ 4 ];
        };
        // {0, 0, 0, 10}: e = {4.7, 3, 1.5, -9.2}, raw {0.5875, 0.375, 0.1875, 0}, sum 1.15.
        const Row rows[] = { { { 47u, 30u, 15u, 8u }, { 0.47f, 0.30f, 0.15f, 0.08f } },
                             { { 0u, 0u, 0u, 0u }, { 0.47f, 0.30f, 0.15f, 0.08f } },
                             { { 0u, 0u, 0u, 10u }, { 0.5875f / 1.15f, 0.375f / 1.15f, 0.1875f / 1.15f, 0.0f } } };
        for( const Row& row : rows )
        {
            // counts holds the number of events started per rarity. Counts in the same 47:30:15:8
            // proportion as the base weights, or all zero, leave the base weights. Ten epic starts
            // push the epic weight to 0 and renormalise the rest.
            WorldEventSpawner::computeRarityWeights( pSpawner, row.counts );
            for( uint32_t rarity = 0u; rarity < 4u; ++rarity )
            {
                EXPECT_NEAR( pSpawner->rarityWeights[ rarity ], row.weights[ rarity ], 1e-5f ) << rarity;
            }
        }
    }

    TEST_F( WorldEventSpawnerTest, TheEventStartedLastIsNotRepeatedAndARandomStartIsRecorded )
    {
        build( 4u );
        addEvent( 7u, randomTrigger( EventRarity_Common ), trueSelection(), 1u );
        addEvent( 8u, randomTrigger( EventRarity_Common ), trueSelection(), 1u );
        // Event 7 is the most recent entry (ended 50 seconds ago), so it must never be chosen.
        // Event 8 ended long before, so it stays eligible.
        universe.worldEventHistory[ 0 ] = makeWorldEventStatusInfo( 7u, clock.now - 100u, clock.now - 50u, 1.0f,
                                                                     WorldEventState_Shutdown, 0u );
        universe.worldEventHistory[ 1 ] = makeWorldEventStatusInfo( 8u, clock.now - 5000u, clock.now - 4000u, 1.0f,
                                                                     WorldEventState_Shutdown, 0u );
        createSpawner();
        for( uint32_t seed = 1u; seed <= 20u; ++seed )
        {
            pSpawner->random.seed( seed );
            planet.header.nextRndEventStartTime = 0u;
            for( uint8_t cluster = 0u; cluster < 5u; ++cluster )
            {
                for( uint8_t island = 0u; island < 4u; ++island )
                {
                    // Every island is cleared before each seed, so earlier starts do not limit the
                    // next draw.
                    planet.setIslandActiveEvent( getEmptyWorldEventStatusInfo(), cluster, island );
                }
            }
            // Reset each round so the assertion shows that exactly one common-rarity start was
            // counted.
            universe.worldEventRarityCount[ 0 ] = 0u;
            // Entry 2 is reset each round so it stays the first free history slot.
            universe.worldEventHistory[ 2 ] = makeResetWorldEventStatusInfo();
            update();
            EXPECT_EQ( countIslandsWithEvent( 7u ), 0u ) << seed;
            EXPECT_EQ( countIslandsWithEvent( 8u ), 1u ) << seed;
            EXPECT_EQ( universe.worldEventRarityCount[ 0 ], 1u );
            // After a random start, the next random start is set 3600 seconds after now.
            EXPECT_EQ( planet.header.nextRndEventStartTime, clock.now + 3600u );
        }
        // Recorded in the first free history entry.
        EXPECT_EQ( universe.worldEventHistory[ 2 ].eventId, 8u );
        EXPECT_EQ( universe.worldEventHistory[ 2 ].state, WorldEventState_Initialize );
    }

    TEST_F( WorldEventSpawnerTest, AWeeklyTriggerOnAnotherWeekdayStartsNothing )
    {
        build( 2u );
        // The trigger's time of day one week back, then one and six days further: the same weekday only in the first.
        const uint32_t weekAgo = clock.now - 7u * 86400u - 60u;
        for( uint32_t shift : { 0u, 86400u, 6u * 86400u } )
        {
            builders.emplace_back();
            const WorldEventPolymorphicArray trigger =
                builders.back().add( DateTrigger{ DateTrigger::TypeId, weekAgo + shift, Reoccurring_Weekly } ).build();
            definitions.clear();
            addEvent( 7u, trigger, trueSelection(), 1u );
            // Recreated so the spawner reads the single new definition instead of the cleared
            // ones.
            WorldEventSpawner::destroy( &allocator, pSpawner );
            createSpawner();
            for( uint8_t cluster = 0u; cluster < 5u; ++cluster )
            {
                planet.setIslandActiveEvent( getEmptyWorldEventStatusInfo(), cluster, 0u );
                planet.setIslandActiveEvent( getEmptyWorldEventStatusInfo(), cluster, 1u );
            }
            update();
            // Local time shifts of a summer-time change could move the window; the weekday alone decides here.
            EXPECT_EQ( countIslandsWithEvent( 7u ), shift == 0u ? 1u : 0u ) << shift;
        }
    }

    TEST_F( WorldEventSpawnerTest, FiltersOnOneIsland )
    {
        build( 4u );
        createSpawner();
        update();
        // Island 2 gets level 5, the visited flag, metadata mask 4 and homeland status; island 3
        // gets level 6 and none of these.
        planet.setIslandLevel( 0u, 2u, 5.0f );
        planet.setIslandLevel( 0u, 3u, 6.0f );
        planet.markIslandVisited( 0u, 2u );
        planet.setIslandMetaDataMask( 0u, 2u, 4u );
        universe.homeland = IslandNodeId{ 1u, 0u, 2u };
        // The homeland filter reads the universe through this pointer, so it is set before filters
        // are checked.
        pSpawner->pCurrentUniverse = &universe;
        // Entries run cluster by cluster, so indices 2 and 3 are cluster 0, islands 2 and 3.
        const WorldEventIslandEntry& island2 = pSpawner->islands[ 2 ];
        const WorldEventIslandEntry& island3 = pSpawner->islands[ 3 ];
        ASSERT_EQ( island2.islandId, 2u );

        struct Row
        {
            const char* pName;
            WorldEventPolymorphicArray filters;
            bool island2Passes;
            bool island3Passes;
        };
        PolymorphicBuilder level, visited, cluster, island, planetFilter, meta, theme, home, modifiable, unknown;
        PolymorphicBuilder notChildren, andChildren, orChildren, notFilter, andFilter, orFilter, emptyAnd, empty;
        level.add( WorldEventIslandLevelFilter{ WorldEventFilterType::IslandLvl, 3.0f, 5.0f } );
        visited.add( valueFilter( WorldEventFilterType::CheckVisitedFlag, 1u ) );
        cluster.add( valueFilter( WorldEventFilterType::CheckCluster, 0u ) );
        island.add( valueFilter( WorldEventFilterType::CheckIsland, 3u ) );
        planetFilter.add( valueFilter( WorldEventFilterType::CheckPlanet, 2u ) );
        // Value 6 shares bit 4 with island 2's metadata mask, and island 2 passes; island 3, with
        // no mask set, fails.
        meta.add( valueFilter( WorldEventFilterType::CheckIslandMetaData, 6u ) );
        theme.add( WorldEventThemeFilter{ WorldEventFilterType::ThemeRef, 0x1003u } );
        home.add( valueFilter( WorldEventFilterType::HomeIsland, 0u ) );
        modifiable.add( valueFilter( WorldEventFilterType::IsIslandModifiableByPlayers, 0u ) );
        // An unknown filter type id fails every island instead of passing them.
        unknown.add( valueFilter( 0x12345678u, 0u ) );
        notChildren.add( valueFilter( WorldEventFilterType::CheckIsland, 3u ) );
        notFilter.add( WorldEventCombinedFilter{ WorldEventFilterType::Not, notChildren.build() } );
        andChildren.add( valueFilter( WorldEventFilterType::CheckCluster, 0u ) ).add( valueFilter( WorldEventFilterType::CheckIsland, 3u ) );
        andFilter.add( WorldEventCombinedFilter{ WorldEventFilterType::And, andChildren.build() } );
        orChildren.add( valueFilter( WorldEventFilterType::CheckIsland, 9u ) ).add( valueFilter( WorldEventFilterType::HomeIsland, 0u ) );
        orFilter.add( WorldEventCombinedFilter{ WorldEventFilterType::Or, orChildren.build() } );
        // An And with no children fails on both islands; it does not pass vacuously.
        emptyAnd.add( WorldEventCombinedFilter{ WorldEventFilterType::And, empty.build() } );
        // Level 3..5 includes 5 but not 6. CheckPlanet 2 fails both because the planet is 1. Not,
        // And and Or combine their children: Not inverts CheckIsland 3, And needs cluster 0 and
        // island 3, and Or needs island 9 or the homeland.
        const Row rows[] = {
            { "IslandLvl 3..5", level.build(), true, false },
            { "CheckVisitedFlag", visited.build(), true, false },
            { "CheckCluster", cluster.build(), true, true },
            { "CheckIsland", island.build(), false, true },
            { "CheckPlanet", planetFilter.build(), false, false },
            { "CheckIslandMetaData", meta.build(), true, false },
            { "ThemeRef", theme.build(), false, true },
            { "HomeIsland", home.build(), true, false },
            { "IsIslandModifiableByPlayers", modifiable.build(), true, false },
            { "unknown type", unknown.build(), false, false },
            { "NOT", notFilter.build(), true, false },
            { "AND", andFilter.build(), false, true },
            { "OR", orFilter.build(), true, false },
            { "AND without children", emptyAnd.build(), false, false },
        };
        for( const Row& row : rows )
        {
            EXPECT_EQ( WorldEventSpawner::passesFilter( pSpawner, row.filters, 0u, island2, 0u ), row.island2Passes ) << row.pName;
            EXPECT_EQ( WorldEventSpawner::passesFilter( pSpawner, row.filters, 0u, island3, 0u ), row.island3Passes ) << row.pName;
        }
        // An island without a state fails every filter.
        WorldEventIslandEntry stateless = island2;
        // With no state, even the True selection fails.
        stateless.pState = nullptr;
        EXPECT_FALSE( WorldEventSpawner::passesFilter( pSpawner, trueSelection(), 0u, stateless, 0u ) );
    }

    TEST_F( WorldEventSpawnerTest, TheSelectionStopsAt128Islands )
    {
        build( 32u );
        // 500 islands are requested from 160 (5 clusters of 32). One update selects at most 128,
        // and the next selects the remaining 32.
        addEvent( 7u, neverTrigger( clock.now - 10u ), trueSelection(), 500u );
        createSpawner();
        update();
        EXPECT_EQ( countIslandsWithEvent( 7u ), 128u );
        update();
        EXPECT_EQ( countIslandsWithEvent( 7u ), 160u );
    }

    TEST_F( WorldEventSpawnerTest, RequirementsAndUniqueEvents )
    {
        build( 4u );
        PolymorphicBuilder visitedSelection;
        visitedSelection.add( valueFilter( WorldEventFilterType::CheckVisitedFlag, 1u ) );
        PolymorphicBuilder requirements;
        // The requirement needs at least 2 islands passing the visited selection before the event
        // may start at all.
        requirements.add( WorldEventSelectionRequirement{ WorldEventSelectionRequirement::TypeId, 2u, 3u, visitedSelection.build() } );
        WorldEvent& event = addEvent( 7u, neverTrigger( clock.now - 10u ), trueSelection(), 1u );
        event.requirements = requirements.build();
        // A unique event never runs on a second island, even with more eligible islands and more
        // updates.
        event.isUniqueEvent = true;
        createSpawner();
        planet.markIslandVisited( 0u, 0u );
        update();
        EXPECT_EQ( countIslandsWithEvent( 7u ), 0u );  // one visited island, two required
        planet.markIslandVisited( 0u, 1u );
        update();
        EXPECT_EQ( countIslandsWithEvent( 7u ), 1u );
        update();
        EXPECT_EQ( countIslandsWithEvent( 7u ), 1u );  // unique: never a second island
    }

    TEST_F( WorldEventSpawnerTest, RefreshReportsRandomEventsAndRegenerationMarksTheOtherClusters )
    {
        build( 2u );
        addEvent( 7u, randomTrigger( EventRarity_Epic ), trueSelection(), 1u );
        addEvent( 8u, neverTrigger( 0u ), trueSelection(), 1u );
        createSpawner();
        planet.setIslandActiveEvent( makeWorldEventStatusInfo( 8u, 0u, clock.now + 10u, 1.0f, WorldEventState_Update, 0u ), 0u, 0u );
        // Only a running event with a random trigger makes refresh report true: date-triggered
        // event 8 does not, and random event 7 does.
        EXPECT_FALSE( WorldEventSpawner::refreshIslandEntries( pSpawner, &planet ) );
        planet.setIslandActiveEvent( makeWorldEventStatusInfo( 7u, 0u, clock.now + 10u, 1.0f, WorldEventState_Update, 0u ), 1u, 0u );
        EXPECT_TRUE( WorldEventSpawner::refreshIslandEntries( pSpawner, &planet ) );

        const IslandReference kept[] = { IslandReference{ 1u, 1u, 2u, 1u } };
        // Cluster 0 is passed as kept, and island 2/1 is listed. Every other island is marked for
        // regeneration, except those of event cluster 4.
        markIslandsForRegeneration( &planet, 0u, kept, 1u );
        struct Row
        {
            uint8_t cluster;
            uint8_t island;
            bool marked;
        };
        // Cluster 0 is kept, island 2/1 is listed, cluster 4 is an event cluster.
        const Row rows[] = { { 0u, 0u, false }, { 0u, 1u, false }, { 1u, 0u, true }, { 2u, 0u, true },
                             { 2u, 1u, false }, { 3u, 1u, true },  { 4u, 0u, false } };
        for( const Row& row : rows )
        {
            const IslandState* pState = planet.findIslandState( row.cluster, row.island );
            ASSERT_NE( pState, nullptr );
            EXPECT_EQ( pState->forceRegenerate, row.marked ) << int( row.cluster ) << "/" << int( row.island );
        }
        // A marked island's active slot is replaced by the reset record, whose level is -1. An
        // empty status, built just below, has level 0.
        EXPECT_EQ( planet.findIslandState( 1u, 0u )->activeEvent.eventLevel, -1.0f );  // reset record
        WorldEventStatusInfo status = makeWorldEventStatusInfo( 1u, 2u, 3u, 4.0f, WorldEventState_Update, 5u );
        initializeEmptyWorldEventStatus( &status );
        EXPECT_EQ( status.eventId, InvalidWorldEventId );
        EXPECT_EQ( status.state, WorldEventState_Invalid );
        EXPECT_EQ( status.eventLevel, 0.0f );
    }

    TEST( WorldEventPolymorphicArray, ElementsAreReadOnlyWholeAndAligned )
    {
        alignas( 8 ) uint32_t words[ 4 ] = { DateTrigger::TypeId, 100u, Reoccurring_Daily, RandomTrigger::TypeId };
        // Byte offsets for elements 0 to 4 over a 16-byte block: 0, the last word at 12,
        // misaligned 2, the block's end at 16, and far past it.
        uint32_t offsets[] = { 0u, 12u, 2u, 16u, 0xfffffff0u };
        const WorldEventPolymorphicArray array = {
            ds::DynamicArray< uint8_t >{ reinterpret_cast< uint8_t* >( words ), 16u },
            ds::DynamicArray< uint32_t >{ offsets, 5u } };
        struct Row
        {
            uint32_t index;
            uint32_t typeId;
        };
        // 12: the last word; 2: misaligned; 16: at the end; past the block.
        const Row rows[] = { { 0u, DateTrigger::TypeId }, { 1u, RandomTrigger::TypeId }, { 2u, 0u }, { 3u, 0u },
                             { 4u, 0u }, { 5u, 0u } };
        for( const Row& row : rows )
        {
            EXPECT_EQ( array.getTypeId( row.index ), row.typeId ) << row.index;
        }
        ASSERT_NE( array.getElementAs< DateTrigger >( 0u ), nullptr );
        EXPECT_EQ( array.getElementAs< DateTrigger >( 0u )->start, 100u );
        EXPECT_EQ( array.getElementAs< RandomTrigger >( 0u ), nullptr );  // another type
        // Element 1's type matches, but a RandomTrigger starting at byte 12 would run past the
        // 16-byte block, so no pointer is returned.
        EXPECT_EQ( array.getElementAs< RandomTrigger >( 1u ), nullptr );  // only its first word inside the block
    }
}
