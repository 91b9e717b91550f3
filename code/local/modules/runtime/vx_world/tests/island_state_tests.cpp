/*
 * Tests how a Planet keeps per-island state: unlocking with levels and progress taken from the
 * cluster layout, visiting, locking, event records, forced regeneration and the layout rules. Each
 * test builds a fresh StateFixture, whose planet is initialised over an in-memory layout list and
 * created with nothing unlocked. The test then calls setters and reads the results back through
 * findIslandState or the getters. Most tests call takeChanged between steps, so the effect of a
 * single step on the change flag can be seen on its own. The cluster and island state tables have
 * fixed capacities, and calls aimed past them leave the planet untouched.
 */
#include "vx_world/sources/global/planet.h"

#include "universe_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor::test
{
    namespace
    {
        // Planet 0 of a small universe: a progression cluster 1 (islands 0-4 of which 5 count, levels 2 to 10, island
        // 4 with the level override 7), an event cluster 2 (islands 0 and 1) and a cluster 4 whose island 6 is
        // forced open. The planet is created with nothing unlocked.
        struct StateFixture
        {
            // The layouts and allocator are declared before planet, so they are destroyed after
            // it; the planet keeps reading the layout list given to init, as applyLayoutRules
            // shows.
            TestLayouts layouts;
            RecordingAllocator allocator;
            Planet planet;

            StateFixture()
            {
                IslandPlanetInfo* pInfo = layouts.addPlanet( 0u );
                IslandCluster* pProgression = layouts.addCluster( pInfo, 1u, { 0u, 1u, 2u, 3u, 4u } );
                pProgression->minIslandLevel = 2u;
                pProgression->maxIslandLevel = 10u;
                pProgression->islandLevelOverride = 7u;
                // Only island 4 takes the cluster's islandLevelOverride of 7; the other islands
                // get levels from the 2..10 range.
                pProgression->islands.pData[ 4 ].overrideIslandLevel = true;
                IslandCluster* pEvents = layouts.addCluster( pInfo, 2u, { 0u, 1u } );
                // The event case expects level 12, so the cluster minimum of 30 does not apply to
                // an event-cluster island that has an active event.
                pEvents->isEventCluster = true;
                pEvents->minIslandLevel = 30u;
                IslandCluster* pForced = layouts.addCluster( pInfo, 4u, { 5u, 6u } );
                pForced->minIslandLevel = 3u;
                pForced->maxIslandLevel = 3u;
                // Minimum and maximum are both 3, so the forced island 6 (index 1 of the cluster)
                // opens at level 3 under applyLayoutRules.
                pForced->islands.pData[ 1 ].forceUnlocked = true;
                planet.construct();
                planet.init( &allocator, layouts.list(), GameplayMode_Adventure );
                // Creation must succeed with nothing unlocked, which the unlock-level cases rely
                // on when they count earlier unlocks.
                EXPECT_TRUE( planet.create( 0u, 0u ) );
            }
            ~StateFixture() { planet.destroy(); }

            // Reports whether anything changed since the previous call. The tests rely on
            // computeStateHash clearing stateChanged, because repeating the same step then reports
            // false.
            bool takeChanged()
            {
                const bool changed = planet.stateChanged;
                planet.computeStateHash();
                return changed;
            }
        };
    }  // namespace

    TEST( IslandStates, UnlockLevelsFollowTheClusterProgression )
    {
        struct Case
        {
            const char* pName;
            uint8_t clusterId;
            uint8_t islandId;
            uint32_t unlockedBefore;  // islands 0.. of the cluster unlocked first
            float eventLevel;         // an active event on the island when not 0
            float level;
            float progress;
        };
        // Cluster 1 spreads levels 2..10 over five islands, so each island unlocked beforehand
        // adds 2 levels and a quarter of progress: none gives 2 and 0.25, two give 6 and 0.75,
        // three give 8 and 1.0. Island 4 takes the override 7 whatever the count, and the event
        // level 12.8 comes out as 12.
        const Case cases[] = {
            { "first of five", 1u, 2u, 0u, 0.0f, 2.0f, 0.25f }, { "third of five", 1u, 2u, 2u, 0.0f, 6.0f, 0.75f },
            { "all but one", 1u, 3u, 3u, 0.0f, 8.0f, 1.0f },    { "level override", 1u, 4u, 2u, 0.0f, 7.0f, 1.0f },
            { "event level", 2u, 1u, 0u, 12.8f, 12.0f, 1.0f },
        };
        for( const Case& test : cases )
        {
            SCOPED_TRACE( test.pName );
            StateFixture fixture;
            // The earlier islands are unlocked with level 1 and progress 0, so only how many there
            // are feeds the expected numbers, not their own values.
            for( uint8_t i = 0u; i < test.unlockedBefore; ++i )
            {
                fixture.planet.unlockIslandWith( test.clusterId, i, 1.0f, 0.0f );
            }
            // The event is set before unlockIsland because an event-cluster island has no unlock
            // level without one.
            if( test.eventLevel != 0.0f )
            {
                fixture.planet.setIslandActiveEvent(
                    makeWorldEventStatusInfo( 5u, 0u, 0u, test.eventLevel, WorldEventState_Update, 0u ), test.clusterId,
                    test.islandId );
            }
            fixture.planet.unlockIsland( test.clusterId, test.islandId );
            const IslandState* pState = fixture.planet.findIslandState( test.clusterId, test.islandId );
            ASSERT_NE( pState, nullptr );
            EXPECT_TRUE( pState->isUnlocked );
            EXPECT_EQ( pState->islandLevel, test.level );
            EXPECT_EQ( pState->clusterProgress, test.progress );
        }
    }

    TEST( IslandStates, AnEventClusterIslandWithoutEventStaysLocked )
    {
        StateFixture fixture;
        IslandUnlockLevel unlock{};
        // Island 0 of event cluster 2 has no active event, so there is no unlock level, and
        // unlockIsland then leaves the island locked.
        EXPECT_FALSE( fixture.planet.computeUnlockLevel( &unlock, 2u, 0u ) );
        fixture.planet.unlockIsland( 2u, 0u );
        EXPECT_FALSE( fixture.planet.findIslandState( 2u, 0u )->isUnlocked );
        // An island the layout does not know cannot be unlocked either.
        EXPECT_FALSE( fixture.planet.computeUnlockLevel( &unlock, 9u, 0u ) );
    }

    TEST( IslandStates, UnlockingTwiceChangesNothing )
    {
        StateFixture fixture;
        fixture.planet.unlockIsland( 1u, 0u );
        fixture.planet.unlockIslandWith( 1u, 1u, 4.0f, 0.5f );
        fixture.takeChanged();
        // Both unlock calls on an already unlocked island are ignored. Level and progress keep the
        // 4 and 0.5 from the first unlockIslandWith, and the change flag stays clear.
        fixture.planet.unlockIsland( 1u, 1u );
        fixture.planet.unlockIslandWith( 1u, 1u, 9.0f, 0.9f );
        const IslandState* pState = fixture.planet.findIslandState( 1u, 1u );
        EXPECT_EQ( pState->islandLevel, 4.0f );
        EXPECT_EQ( pState->clusterProgress, 0.5f );
        EXPECT_FALSE( fixture.takeChanged() );
    }

    TEST( IslandStates, FullTablesTakeNoMoreStates )
    {
        StateFixture fixture;
        Planet& planet = fixture.planet;
        // Clusters 1, 2 and 4 exist: five more fill the table.
        for( uint8_t c = 10u; c < 15u; ++c )
        {
            EXPECT_NE( planet.getIslandState( c, 0u ), nullptr );
        }
        // The cluster state table holds eight entries, so the ninth cluster, 20, gets no state and
        // a null answer.
        EXPECT_EQ( planet.header.islandClusterStatesSize, 8u );
        EXPECT_EQ( planet.getIslandState( 20u, 0u ), nullptr );
        // Cluster 1 already has islands 0..4, so islands 5..31 bring it to its limit of 32.
        for( uint8_t i = 5u; i < 32u; ++i )
        {
            EXPECT_NE( planet.getIslandState( 1u, i ), nullptr );
        }
        // Entry 0 of the cluster states is cluster 1, the first cluster in the layout.
        EXPECT_EQ( planet.header.islandClusterStates[ 0 ].islandStatesSize, 32u );
        EXPECT_EQ( planet.getIslandState( 1u, 40u ), nullptr );

        // Clear the flag, then snapshot the header. Each following call targets a cluster or
        // island that has no room, so every header byte and the change flag must stay as they
        // were.
        fixture.takeChanged();
        const PlanetHeaderData before = planet.header;
        planet.unlockIslandWith( 1u, 40u, 1.0f, 1.0f );
        planet.markIslandVisited( 20u, 0u );
        planet.setIslandLevel( 1u, 40u, 3.0f );
        planet.setIslandForceRegenerate( 20u, 1u, true );
        planet.setIslandActiveEvent( getEmptyWorldEventStatusInfo(), 1u, 40u );
        planet.stopIslandActiveEvent( 20u, 0u );
        EXPECT_EQ( memcmp( &before, &planet.header, sizeof( before ) ), 0 );
        EXPECT_FALSE( fixture.takeChanged() );
    }

    TEST( IslandStates, ChangeFlagOnlyForRealChanges )
    {
        StateFixture fixture;
        Planet& planet = fixture.planet;
        fixture.takeChanged();
        planet.markIslandVisited( 1u, 2u );
        EXPECT_TRUE( fixture.takeChanged() );
        planet.markIslandVisited( 1u, 2u );
        EXPECT_FALSE( fixture.takeChanged() );
        planet.setIslandMetaDataMask( 1u, 2u, 4u );
        EXPECT_TRUE( fixture.takeChanged() );
        planet.setIslandMetaDataMask( 1u, 2u, 4u );
        EXPECT_FALSE( fixture.takeChanged() );
        planet.lockIsland( 1u, 3u );  // neither unlocked nor visited
        EXPECT_FALSE( fixture.takeChanged() );
        // Island 2 was visited, so locking it is a change and it also clears hasBeenVisited.
        planet.lockIsland( 1u, 2u );
        EXPECT_TRUE( fixture.takeChanged() );
        EXPECT_FALSE( planet.findIslandState( 1u, 2u )->hasBeenVisited );
        // A new island in an existing cluster is no change; a new cluster is.
        planet.getIslandState( 1u, 20u );
        EXPECT_FALSE( fixture.takeChanged() );
        planet.getIslandState( 7u, 0u );
        EXPECT_TRUE( fixture.takeChanged() );
        // Setting a level to the value it already has still flags a change, unlike the other
        // setters.
        planet.setIslandLevel( 1u, 2u, planet.getIslandLevel( 1u, 2u ) );
        EXPECT_TRUE( fixture.takeChanged() );
    }

    // An island that never had an event answers the empty record (level 0); clearing an island's events leaves the
    // reset record (level -1).
    TEST( IslandStates, EmptyAndResetEventsDiffer )
    {
        StateFixture fixture;
        Planet& planet = fixture.planet;
        // Cluster 9 has no state, so the getters answer an empty record with id 0xffffffff, level
        // 0 and state Invalid, and a zero level and progress.
        const WorldEventStatusInfo& empty = planet.getIslandActiveEvent( 9u, 9u );
        EXPECT_EQ( empty.eventId, 0xffffffffu );
        EXPECT_EQ( empty.eventLevel, 0.0f );
        EXPECT_EQ( empty.state, WorldEventState_Invalid );
        EXPECT_EQ( planet.getIslandStoppedEvent( 9u, 9u ).eventLevel, 0.0f );
        EXPECT_EQ( planet.getIslandLevel( 9u, 9u ), 0.0f );
        EXPECT_EQ( planet.getIslandClusterProgress( 9u, 9u ), 0.0f );

        const WorldEventStatusInfo event = makeWorldEventStatusInfo( 8u, 1u, 2u, 3.0f, WorldEventState_Update, 1u );
        planet.setIslandActiveEvent( event, 1u, 1u );
        planet.setIslandForceRegenerate( 1u, 1u, false );
        EXPECT_EQ( planet.getIslandActiveEvent( 1u, 1u ).eventId, 8u );
        // Turning forceRegenerate off kept the event; turning it on resets both the active and the
        // stopped record to the reset form: id 0xffffffff, level -1, Invalid state, start time 0.
        planet.setIslandForceRegenerate( 1u, 1u, true );
        const IslandState* pState = planet.findIslandState( 1u, 1u );
        EXPECT_TRUE( pState->forceRegenerate );
        for( const WorldEventStatusInfo* pEvent : { &pState->activeEvent, &pState->stoppedEvent } )
        {
            EXPECT_EQ( pEvent->eventId, 0xffffffffu );
            EXPECT_EQ( pEvent->eventLevel, -1.0f );
            EXPECT_EQ( pEvent->state, WorldEventState_Invalid );
            EXPECT_EQ( pEvent->startTime, 0u );
        }
    }

    TEST( IslandStates, StoppingAnEventKeepsItOnlyWhenItStarted )
    {
        StateFixture fixture;
        Planet& planet = fixture.planet;
        const WorldEventStatusInfo previous = makeWorldEventStatusInfo( 1u, 1u, 1u, 1.0f, WorldEventState_Remove, 0u );
        planet.setIslandStoppedEvent( previous, 1u, 0u );
        planet.setIslandActiveEvent( makeWorldEventStatusInfo( 2u, 5u, 6u, 4.0f, WorldEventState_Initialize, 1u ), 1u,
                                     0u );
        // An event still in the Initialize state is dropped on stop. The active record empties and
        // the stopped record keeps the earlier event byte for byte.
        planet.stopIslandActiveEvent( 1u, 0u );
        EXPECT_EQ( planet.getIslandActiveEvent( 1u, 0u ).eventId, 0xffffffffu );
        EXPECT_EQ( memcmp( &planet.getIslandStoppedEvent( 1u, 0u ), &previous, sizeof( previous ) ), 0 );

        planet.setIslandActiveEvent( makeWorldEventStatusInfo( 3u, 5u, 6u, 4.0f, WorldEventState_Update, 2u ), 1u, 0u );
        fixture.takeChanged();
        // An Update event moves into the stopped record with state Remove and its action config
        // index 2. The active record then reads as empty (level 0, not the -1 of a reset).
        planet.stopIslandActiveEvent( 1u, 0u );
        EXPECT_TRUE( fixture.takeChanged() );
        const WorldEventStatusInfo& stopped = planet.getIslandStoppedEvent( 1u, 0u );
        EXPECT_EQ( stopped.eventId, 3u );
        EXPECT_EQ( stopped.state, WorldEventState_Remove );
        EXPECT_EQ( stopped.actionConfigIndex, 2u );
        EXPECT_EQ( planet.getIslandActiveEvent( 1u, 0u ).eventLevel, 0.0f );

        // Nothing active: nothing happens.
        planet.stopIslandActiveEvent( 1u, 0u );
        EXPECT_FALSE( fixture.takeChanged() );
        // An active record whose state is Invalid is not stopped: it stays in place with id 4 and
        // the flag stays clear.
        planet.setIslandActiveEvent( makeWorldEventStatusInfo( 4u, 0u, 0u, 1.0f, WorldEventState_Invalid, 0u ), 1u,
                                     0u );
        fixture.takeChanged();
        planet.stopIslandActiveEvent( 1u, 0u );
        EXPECT_FALSE( fixture.takeChanged() );
        EXPECT_EQ( planet.getIslandActiveEvent( 1u, 0u ).eventId, 4u );
    }

    TEST( IslandStates, LayoutRulesForceOpenAndCloseEventIslands )
    {
        StateFixture fixture;
        Planet& planet = fixture.planet;
        planet.unlockIslandWith( 2u, 0u, 5.0f, 0.0f );
        planet.markIslandVisited( 2u, 0u );
        planet.setIslandActiveEvent( makeWorldEventStatusInfo( 9u, 0u, 0u, 5.0f, WorldEventState_Update, 0u ), 2u, 1u );
        fixture.takeChanged();
        // applyLayoutRules opens the forced islands and closes the event-cluster islands that have
        // no active event.
        planet.applyLayoutRules();
        EXPECT_TRUE( fixture.takeChanged() );

        const IslandState* pForced = planet.findIslandState( 4u, 6u );
        EXPECT_TRUE( pForced->isUnlocked );
        EXPECT_EQ( pForced->islandLevel, 3.0f );
        EXPECT_FALSE( planet.findIslandState( 4u, 5u )->isUnlocked );

        // Closing clears unlocked and visited, sets forceRegenerate and resets both event records
        // to level -1.
        const IslandState* pClosed = planet.findIslandState( 2u, 0u );
        EXPECT_FALSE( pClosed->isUnlocked );
        EXPECT_FALSE( pClosed->hasBeenVisited );
        EXPECT_TRUE( pClosed->forceRegenerate );
        EXPECT_EQ( pClosed->activeEvent.eventLevel, -1.0f );
        EXPECT_EQ( pClosed->stoppedEvent.eventLevel, -1.0f );
        // The island with a running event keeps it.
        EXPECT_EQ( planet.findIslandState( 2u, 1u )->activeEvent.eventId, 9u );
        EXPECT_FALSE( planet.findIslandState( 2u, 1u )->forceRegenerate );
    }

    TEST( IslandStates, VisitedIslandsAreCollectedIntoABoundedList )
    {
        StateFixture fixture;
        Planet& planet = fixture.planet;
        for( uint8_t i = 0u; i < 3u; ++i )
        {
            planet.unlockIslandWith( 1u, i, 1.0f, 0.0f );
            planet.markIslandVisited( 1u, i );
        }
        planet.markIslandVisited( 4u, 5u );  // visited, not unlocked
        IslandReference list[ 2 ] = {};
        // The call returns the count of all three visited, unlocked islands even though the list
        // holds only two. Island 5 of cluster 4 is visited but locked, so it is not counted. Each
        // entry carries the cluster in its third byte and the island in its fourth.
        EXPECT_EQ( planet.collectVisitedIslands( list, 2u ), 3u );
        EXPECT_TRUE( list[ 0 ] == ( IslandReference{ 0u, 0u, 1u, 0u } ) );
        EXPECT_TRUE( list[ 1 ] == ( IslandReference{ 0u, 0u, 1u, 1u } ) );
        IslandState standalone;
        // Filling the state with 0x11 first shows that initializeIslandState writes these fields
        // rather than leaving old bytes.
        memset( &standalone, 0x11, sizeof( standalone ) );
        initializeIslandState( &standalone, 0xffu );
        EXPECT_EQ( standalone.islandId, 0xffu );
        EXPECT_FALSE( standalone.isUnlocked );
        EXPECT_EQ( standalone.activeEvent.state, WorldEventState_Invalid );
    }
}  // namespace quor::test
