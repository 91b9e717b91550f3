/*
 * Tests the server's load, its pass, its clock and its shutdown against the fixtures of
 * server_test_support.h. Most tests call initAndLoad, then drive update with explicit clock values
 * in nanoseconds. They check the CallLog, the client and instance slots, and the blobs in the
 * universe container. Islands placed into instance slots live on the test's stack, so those tests
 * empty the slots again before the fixture's destructor shuts the server down. The last test
 * checks DayTimeState alone: its day length and how it wraps.
 */
#include "server_test_support.h"

#include "component_core/sources/global/day_time_state.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <cmath>

namespace quor
{
    using namespace test;

    // Checks three gameplay modes each with its own fixture, so no state carries over from one
    // case to the next.
    TEST( Server, LoadDerivesSettingsAndRightsFromTheGameplayMode )
    {
        struct Case
        {
            GameplayMode mode;
            uint32_t gameplaySettings;
            uint8_t adminRights;
            uint8_t userRights;
            // In all three cases this is the mode's settings masked to the low six bits. Creative
            // sends 493565 & 0x3f rather than the full value.
            uint32_t sentSettings;  // what a login answer carries
        };
        // Admins may kick; every group may do everything else before the mode takes rights away.
        const Case cases[] = {
            { GameplayMode_Adventure, 0u, 0x3fu, 0x3eu, 0u },
            { GameplayMode_Creative, 493565u, 0x13u, 0x12u, 493565u & 0x3fu },
            { GameplayMode_Workshop, 129042u, 0x01u, 0x00u, 129042u & 0x3fu },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( int( c.mode ) );
            ServerFixture fixture;
            fixture.writeUniverse( c.mode );
            // The header was written before init, so load reads this mode from it.
            ASSERT_TRUE( fixture.initAndLoad() );
            Server& server = *fixture.pServer;
            EXPECT_EQ( server.settings.gameplaySettings, c.gameplaySettings );
            EXPECT_EQ( server.settings.userRights[ UserGroup_Admin ], c.adminRights );
            EXPECT_EQ( server.settings.userRights[ UserGroup_User ], c.userRights );
            EXPECT_EQ( server.settings.userRights[ UserGroup_Guest ], c.userRights );
            EXPECT_EQ( server.planetRecordCount, 1u );
            EXPECT_EQ( server.planetRecords[ 0 ].getPlanetId(), 0u );
            EXPECT_EQ( server.settings.pUniverseHeader, &server.universe );

            // A bare slot is enough: fillLoginResult reads the rights group from it.
            ClientSlot slot{};
            slot.rightsGroup = UserGroup_Admin;
            LoginResult result{};
            server.fillLoginResult( &result, slot, LoginStateType_Accepted );
            EXPECT_EQ( result.sessionGameplaySettings, c.sentSettings );
            EXPECT_EQ( result.gameplayMode, c.mode );
            EXPECT_EQ( result.userRights, c.adminRights );
            // A slot in no group is given no rights at all.
            slot.rightsGroup = UserGroup_None;
            server.fillLoginResult( &result, slot, LoginStateType_Accepted );
            EXPECT_EQ( result.userRights, 0u );
        }
    }

    // No header is written here, so load falls back to defaults: the initial day time, universe id
    // 1, settings 0 and a freshly set-up planet.
    TEST( Server, AUniverseWithoutHeaderLoadsWithTheDefaultsAndCreatesItsPlanet )
    {
        ServerFixture fixture;
        ASSERT_TRUE( fixture.initAndLoad() );
        Server& server = *fixture.pServer;
        EXPECT_FLOAT_EQ( server.pDayTimeState->getDayTime(), UniverseInitialDayTime );
        EXPECT_EQ( server.universe.universeId, fixture.firstIsland.universeId );
        ASSERT_EQ( server.planetRecordCount, 1u );
        EXPECT_TRUE( server.planetRecords[ 0 ].getPlanet()->isSetUp() );
        EXPECT_EQ( server.settings.gameplaySettings, 0u );
    }

    // Calls the load steps directly under a lock the test takes itself. They work outside load,
    // and a second planet record is added after the one load made.
    TEST( Server, TheLoadStepsServeOnTheirOwnAndTheOccupancyTestSeesPlayersOnAnIsland )
    {
        ServerFixture fixture;
        ASSERT_TRUE( fixture.initAndLoad() );
        Server& server = *fixture.pServer;
        {
            // The lock is scoped so the container is released before the occupancy checks and the
            // fixture's shutdown.
            SaveDataContainerLock lock =
                server.settings.pSaveDataHandler->lockContainer( server.settings.universeContainerId, true );
            ASSERT_TRUE( lock.isLocked() );
            const uint8_t universeId = fixture.firstIsland.universeId;
            EXPECT_TRUE( server.loadUniverseHeader( &lock, universeId ) );
            EXPECT_EQ( server.universe.universeId, universeId );
            EXPECT_EQ( server.settings.pUniverseHeader, &server.universe );
            // The next planet record is taken and set up.
            ASSERT_TRUE( server.loadNextPlanetRecord( &lock, universeId ) );
            ASSERT_EQ( server.planetRecordCount, 2u );
            EXPECT_TRUE( server.planetRecords[ 1 ].getPlanet()->isSetUp() );
        }

        const IslandReference here{ 0u, 0u, 1u, 2u };
        const IslandReference elsewhere{ 0u, 0u, 1u, 3u };
        EXPECT_FALSE( server.isIslandOccupied( here ) );
        server.clients[ 2 ].currentIsland = here;
        // A slot counts as occupying an island only once it has a nonzero handle.
        EXPECT_FALSE( server.isIslandOccupied( here ) );  // a free slot is nobody
        server.clients[ 2 ].handle = 6u;
        EXPECT_TRUE( server.isIslandOccupied( here ) );
        EXPECT_FALSE( server.isIslandOccupied( elsewhere ) );
        // Emptying the slot keeps the fake player out of the shutdown.
        server.clients[ 2 ] = ClientSlot{};
    }

    TEST( Server, ALoadWithoutItsContainerFails )
    {
        ServerFixture fixture;
        // A container id the fixture never opened, so locking it fails.
        fixture.settings.universeContainerId = makeUniverseContainerId( 8u, 3u, 0u );  // never opened
        // Made before the load so it catches the single trace the failed lock leaves.
        TraceRecorder traces;
        EXPECT_FALSE( fixture.initAndLoad() );
        EXPECT_EQ( traces.withPrefix( "[server] could not lock universe container. Error: " ).size(), 1u );
    }

    // Three contexts are saved: islandContext, playerContext and otherContext. A second server
    // loading the same container finds only islandContext and otherContext. Changes to
    // playerContext do not count as a change the universe must save.
    TEST( Server, QuestContextsOfTheUniverseSurviveAndPlayerContextsStayOut )
    {
        ServerFixture fixture;
        ASSERT_TRUE( fixture.initAndLoad() );
        Server& server = *fixture.pServer;
        const uint8_t island[] = { 1u, 2u, 3u };
        const uint8_t player[] = { 9u, 9u };
        const uint8_t other[] = { 4u };
        const quest::ContextId islandContext{ 1u, 0x01020304u };
        const quest::ContextId playerContext{ 0u, 7u };
        const quest::ContextId otherContext{ 2u, 5u };
        for( const auto& entry : { std::make_pair( islandContext, std::vector< uint8_t >( island, island + 3 ) ),
                                   std::make_pair( playerContext, std::vector< uint8_t >( player, player + 2 ) ),
                                   std::make_pair( otherContext, std::vector< uint8_t >( other, other + 1 ) ) } )
        {
            ASSERT_TRUE( fixture.quests.createContext( entry.first ) );
            ASSERT_TRUE( fixture.quests.updateContextDataFromBuffer( entry.first, entry.second.data(), entry.second.size() ) );
        }
        EXPECT_TRUE( server.haveQuestContextsChanged() );
        server.saveRequested = 1u;
        server.saveQuestContexts();
        // Saving clears the save request and the change state alike.
        EXPECT_EQ( server.saveRequested, 0u );
        EXPECT_FALSE( server.haveQuestContextsChanged() );

        // A player context changes nothing the universe keeps; an island context does, and so does a new one.
        const uint8_t changed[] = { 1u, 2u, 4u };
        // playerContext's data shrinks to one byte, and that is still no change.
        ASSERT_TRUE( fixture.quests.updateContextDataFromBuffer( playerContext, changed, 1u ) );
        EXPECT_FALSE( server.haveQuestContextsChanged() );
        ASSERT_TRUE( fixture.quests.updateContextDataFromBuffer( islandContext, changed, 3u ) );
        EXPECT_TRUE( server.haveQuestContextsChanged() );
        server.saveRequested = 1u;
        server.saveQuestContexts();
        EXPECT_FALSE( server.haveQuestContextsChanged() );
        // A context created after the save counts as a change, even with no data in it.
        ASSERT_TRUE( fixture.quests.createContext( quest::ContextId{ 3u, 1u } ) );
        EXPECT_TRUE( server.haveQuestContextsChanged() );

        // A second server reads what the first wrote.
        CallLog log;
        RecordingQuests loaded( &log, &fixture.allocator );
        Server second;
        // A separate server on the same settings, with only its quest handler swapped. It finds
        // the contexts only through what the first server saved.
        second.construct();
        ServerSettings settings = fixture.settings;
        settings.pQuestHandler = &loaded;
        second.init( settings );
        ASSERT_TRUE( second.load( fixture.firstIsland ) );
        quest::ContextId ids[ 8 ];
        ASSERT_EQ( loaded.listContextIds( ids, 8u ), 2u );
        uint8_t bytes[ 3 ] = {};
        uint32_t hash = 0u;
        EXPECT_EQ( loaded.getContextSaveData( bytes, 3u, &hash, islandContext ), 3u );
        EXPECT_EQ( memcmp( bytes, changed, 3u ), 0 );
        EXPECT_EQ( loaded.getContextSaveData( bytes, 1u, &hash, otherContext ), 1u );
        EXPECT_EQ( bytes[ 0 ], 4u );
        // playerContext was never saved, so the loaded store has no data for it.
        EXPECT_EQ( loaded.getContextSaveData( nullptr, 0u, &hash, playerContext ), 0u );
        // One step and destruct is enough here, because this server has no islands or clients.
        second.shutdownStep( true );
        second.destruct();
    }

    // Islands A and B tick and C reports stopped. The pass runs the server's own steps, then
    // quests, gifting and customization, then each instance in slot order. A ticking island has
    // its travel requests handled. The stopped one is stopped in its place without an update.
    // World events come last, for the planet the islands touched.
    TEST( Server, APassRunsItsStepsInOrder )
    {
        ServerFixture fixture;
        ASSERT_TRUE( fixture.initAndLoad() );
        Server& server = *fixture.pServer;
        RecordingIsland first( &fixture.log, "A" );
        RecordingIsland second( &fixture.log, "B" );
        RecordingIsland stopped( &fixture.log, "C" );
        stopped.state = IslandStateStopped;
        // Each island's reference differs only in the last field, so each instance names an island
        // of its own.
        server.instances[ 0 ].set( 1u, 0u, IslandReference{ 1u, 0u, 2u, 3u }, &first );
        server.instances[ 1 ].set( 1u, 1u, IslandReference{ 1u, 0u, 2u, 4u }, &stopped );
        server.instances[ 2 ].set( 1u, 2u, IslandReference{ 1u, 0u, 2u, 5u }, &second );
        server.instances[ 0 ].travelRequests.count = 2u;
        uint64_t nextWake = 0u;
        server.update( 5000000000u, &nextWake );
        // An island that ticked had its travel requests worked off.
        EXPECT_EQ( server.instances[ 0 ].travelRequests.count, 0u );
        const std::vector< std::string > expected = {
            "runTextCommands",      "sendClientSyncData", "handlePlayerIslandSwitch",
            "quests",               "gifting",            "customization",
            "island A",             "handleTravelRequests", "stopInstance",
            "island B",             "handleTravelRequests", "worldEvents planet 0 islands 2",
        };
        EXPECT_EQ( fixture.log.calls, expected );
        EXPECT_EQ( server.instances[ 1 ].inUse, 0u );
        // The wake time is this pass's clock plus the delay the island reported.
        EXPECT_EQ( nextWake, 5000000000u + 33333333u );
        // The planet was touched and is new: the universe was saved in the same pass.
        EXPECT_EQ( server.saveRequested, 0u );
        SaveDataContainerLock held = fixture.lock( fixture.universe );
        EXPECT_TRUE( held.hasBlob( getUniverseHeaderBlobId( 1u ) ) );
        EXPECT_TRUE( held.hasBlob( getQuestContextsBlobId( 1u ) ) );
        held.unlock();

        // World events wait for a second to pass; islands that did not tick touch no planet.
        fixture.log.calls.clear();
        // Islands that report zero ticks skip travel requests, and touch no planet.
        first.ticksPerUpdate = 0u;
        second.ticksPerUpdate = 0u;
        // Only 0.5 s after the first pass, so too soon for world events anyway.
        server.update( 5500000000u, nullptr );
        EXPECT_EQ( fixture.log.find( "worldEvents planet 0 islands 2" ), -1 );
        EXPECT_EQ( fixture.log.find( "handleTravelRequests" ), -1 );
        // 1.6 s have now passed, yet still no world events, since no island ticked.
        server.update( 6600000000u, nullptr );
        EXPECT_EQ( fixture.log.find( "worldEvents planet 0 islands 2" ), -1 );
        // Empties the slots holding stack islands before the fixture's shutdown runs.
        server.instances[ 0 ].set( 0u, 0u, InvalidIslandReference, nullptr );
        server.instances[ 2 ].set( 0u, 0u, InvalidIslandReference, nullptr );
    }

    TEST( Server, TheTimeStepStartsAtZeroAndIsAtMostOneSecond )
    {
        ServerFixture fixture;
        ASSERT_TRUE( fixture.initAndLoad() );
        Server& server = *fixture.pServer;
        RecordingIsland island( &fixture.log, "A" );
        RecordingIsland other( &fixture.log, "B" );
        server.instances[ 0 ].set( 1u, 0u, IslandReference{ 1u, 0u, 2u, 3u }, &island );
        server.instances[ 3 ].set( 1u, 3u, IslandReference{ 1u, 0u, 2u, 4u }, &other );
        // The clock jumps by 0.5 s, then by 3 s, then goes back 1.5 s, then moves 100 ns.
        const uint64_t times[] = { 7000000000u, 7500000000u, 10500000000u, 9000000000u, 9000000100u };
        for( uint64_t now : times )
        {
            server.update( now, nullptr );
        }
        // The first pass counts 0 and the 3 s jump is capped at 1 s. The step back counts 0, and
        // each pass after is measured from the clock just before it. The sum is 0.5 + 1.0 s + 100
        // ns.
        const std::vector< uint64_t > expected = { 0u, 500000000u, 1000000000u, 0u, 100u };
        EXPECT_EQ( island.elapsed, expected );
        // Two islands ran every pass; the universe's day moved once per pass: 1.5 s and 100 ns of it.
        const double expectedDay = UniverseInitialDayTime + ( 1.5 + 1e-7 ) / 1800.0;
        EXPECT_NEAR( server.pDayTimeState->getDayTime(), expectedDay, 1e-6 );
        server.instances[ 0 ].set( 0u, 0u, InvalidIslandReference, nullptr );
        server.instances[ 3 ].set( 0u, 0u, InvalidIslandReference, nullptr );
    }

    TEST( Server, LogoutTimersRunInTimeWhateverThePassRate )
    {
        // The passes' spacing on the server's clock: the nominal tick, ten times as fast, and a stalled server
        // (whose passes count for at most a second each).
        constexpr uint64_t Tick = 1000000000u / 32u;  // a power of two: the sums are exact in floats
        // Cases step the clock until the slot's handle is cleared. The clock must then read
        // exactly the timer's length, except when stalled. At 10 s per pass, each pass counts as 1
        // s, so a 1 s timer ends after a single pass.
        struct Case
        {
            float timer;
            uint64_t spacing;
            uint64_t expectedNs;  // on the clock when the slot is released
        };
        const Case cases[] = {
            { 5.0f, Tick, 5000000000u },      { 5.0f, Tick / 8u, 5000000000u },     { 1.0f, Tick, 1000000000u },
            { 1.0f, Tick / 8u, 1000000000u }, { 1.0f, 10000000000u, 10000000000u },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( testing::Message() << c.timer << " s, passes " << c.spacing << " ns apart" );
            ServerFixture fixture;
            ASSERT_TRUE( fixture.initAndLoad() );
            Server& server = *fixture.pServer;
            const uint64_t start = 1000u;
            // The first pass starts the clock, so the passes below count from here.
            server.update( start, nullptr );
            ClientSlot& slot = server.clients[ 2 ];
            slot.handle = 0x106u;
            slot.flags = ClientSlotFlags_Active | ClientSlotFlags_LoggingOut;
            slot.logoutTimer = c.timer;
            TraceRecorder traces;
            uint64_t now = start;
            // Stops after 100 s of clock, so a timer that never ends fails the check rather than
            // hanging.
            while( slot.handle != 0u && now - start < 100000000000u )
            {
                now += c.spacing;
                server.update( now, nullptr );
            }
            EXPECT_EQ( now - start, c.expectedNs );
            // 262 is the decimal form of the slot's handle, 0x106.
            EXPECT_TRUE( traces.contains( "[Server::update] Logout Timeout CLient 262\n" ) );
        }
    }

    TEST( Server, AGracefulStopLogsEveryoneOutAndFinishes )
    {
        ServerFixture fixture;
        ASSERT_TRUE( fixture.initAndLoad() );
        Server& server = *fixture.pServer;
        server.clients[ 0 ].handle = 0x104u;
        server.clients[ 0 ].flags = ClientSlotFlags_Active | ClientSlotFlags_CredentialsAccepted | ClientSlotFlags_LoggedIn;
        server.clients[ 3 ].handle = 0x207u;
        server.clients[ 3 ].flags = ClientSlotFlags_Active | ClientSlotFlags_LoggingOut;
        server.clients[ 3 ].logoutTimer = 5.0f;
        // A graceful stop gives the logged-in slot 0 a 1 s logout window and prepares its island
        // switch. Slot 3 is already logging out, so it keeps its 5 s timer.
        server.beginShutdown( false );
        EXPECT_EQ( server.stopping, 1u );
        EXPECT_FALSE( server.clients[ 0 ].has( ClientSlotFlags_LoggedIn ) );
        EXPECT_TRUE( server.clients[ 0 ].has( ClientSlotFlags_LoggingOut ) );
        EXPECT_FLOAT_EQ( server.clients[ 0 ].logoutTimer, 1.0f );
        EXPECT_FLOAT_EQ( server.clients[ 3 ].logoutTimer, 5.0f );  // already logging out: left alone
        EXPECT_NE( fixture.log.find( "preparePlayerIslandSwitch 0" ), -1 );
        EXPECT_EQ( fixture.log.find( "preparePlayerIslandSwitch 3" ), -1 );
        // Passes of a sixteenth of a second (exact in floats): the stop's 1 s window and the 5 s one run in time.
        uint32_t passes = 0u;
        // Passes land at 1000 ns plus n·62.5 ms. At most 1000 passes are run.
        while( server.finished == 0u && passes < 1000u )
        {
            server.update( 1000u + uint64_t( passes ) * 62500000u, nullptr );
            ++passes;
            if( passes == 16u )
            {
                // After 16 passes only 15/16 s have counted, since the first pass counts none, so
                // slot 0 must still be held.
                EXPECT_NE( server.clients[ 0 ].handle, 0u ) << "the stop's window closed early";
            }
        }
        // Not finished before the slower timer ran out: the first pass starts the clock.
        EXPECT_EQ( passes, 81u );
        EXPECT_EQ( server.clients[ 0 ].handle, 0u );
        EXPECT_EQ( server.clients[ 3 ].handle, 0u );
    }

    TEST( Server, AStopWhileSuspendedRemovesEveryoneAtOnce )
    {
        ServerFixture fixture;
        ASSERT_TRUE( fixture.initAndLoad() );
        Server& server = *fixture.pServer;
        RecordingIsland island( &fixture.log, "A" );
        const IslandReference where{ 1u, 0u, 2u, 3u };
        server.instances[ 1 ].set( 1u, 0u, where, &island );
        server.clients[ 2 ].handle = 0x106u;
        server.clients[ 2 ].flags = ClientSlotFlags_LoggedIn;
        server.clients[ 2 ].currentIsland = where;
        // With true, players leave at once: each is removed from its island's instance and the
        // island is asked to stop. No island switch is prepared.
        server.beginShutdown( true );
        EXPECT_EQ( server.clients[ 2 ].handle, 0u );
        EXPECT_NE( fixture.log.find( "removePlayer 2" ), -1 );
        EXPECT_NE( fixture.log.find( "requestStop A" ), -1 );
        EXPECT_EQ( fixture.log.find( "preparePlayerIslandSwitch 2" ), -1 );
        // A second request changes nothing.
        fixture.log.calls.clear();
        server.beginShutdown( false );
        EXPECT_TRUE( fixture.log.calls.empty() );
        // Finished in the first pass after the island stopped.
        server.update( 1000u, nullptr );
        EXPECT_EQ( server.finished, 0u );
        island.state = IslandStateStopped;
        server.update( 2000u, nullptr );
        EXPECT_EQ( server.finished, 1u );
    }

    TEST( Server, ShutdownSavesOnceAndWaitsForEveryRelease )
    {
        ServerFixture fixture;
        ASSERT_TRUE( fixture.initAndLoad() );
        Server& server = *fixture.pServer;
        // Keeps every shutdown step unfinished until the release succeeds.
        fixture.customization.releaseAnswer = false;
        server.pDayTimeState->setDayTime( 0.75f );
        EXPECT_FALSE( server.shutdownStep( true ) );
        // The first step stores the current day time in the universe header and saves it.
        EXPECT_FLOAT_EQ( server.universe.data.dayTime, 0.75f );
        {
            SaveDataContainerLock held = fixture.lock( fixture.universe );
            EXPECT_TRUE( held.hasBlob( getUniverseHeaderBlobId( 1u ) ) );
            // The blob is deleted here, so a save on a later step would bring it back.
            held.deleteBlob( getUniverseHeaderBlobId( 1u ) );
        }
        EXPECT_FALSE( server.shutdownStep( false ) );
        fixture.customization.releaseAnswer = true;
        EXPECT_TRUE( server.shutdownStep( false ) );
        // Saved only on the first call.
        SaveDataContainerLock held = fixture.lock( fixture.universe );
        EXPECT_FALSE( held.hasBlob( getUniverseHeaderBlobId( 1u ) ) );
        held.unlock();
        // One release request per step, and there were three steps.
        EXPECT_GE( std::count( fixture.log.calls.begin(), fixture.log.calls.end(), "releaseAll" ), 3 );
        // The server is already destructed, so the fixture's destructor must not shut it down
        // again.
        fixture.shutDown = true;
        server.destruct();
    }

    TEST( Server, InstanceNumbersRunFromZeroTo254AndWrap )
    {
        Server server;
        server.construct();
        for( uint32_t index = 0u; index <= 254u; ++index )
        {
            // Numbers come out in order, 0 through 254: 255 values before the wrap.
            ASSERT_EQ( server.instances.takeInstanceNumber(), index );
        }
        EXPECT_EQ( server.instances.takeInstanceNumber(), 0u );
        EXPECT_EQ( server.instances.takeInstanceNumber(), 1u );
    }

    TEST( Server, SlotHelpersCompareWholeReferences )
    {
        Server server;
        server.construct();
        const IslandReference where{ 1u, 0u, 2u, 3u };
        server.clients[ 0 ].handle = 4u;
        server.clients[ 0 ].currentIsland = where;
        server.clients[ 1 ].handle = 5u;
        server.clients[ 1 ].currentIsland = IslandReference{ 1u, 0u, 2u, 4u };
        // The slot has a reference but no handle, so the count below is 1, not 2.
        server.clients[ 2 ].currentIsland = where;  // no handle: not counted
        EXPECT_EQ( server.clients.countClientsOnIsland( where ), 1u );
        server.instances[ 2 ].set( 1u, 7u, where, nullptr );
        EXPECT_EQ( server.instances.findInstanceByIsland( where ), &server.instances[ 2 ] );
        // Only the third field differs from the instance's reference, and that alone makes the
        // lookup fail.
        EXPECT_EQ( server.instances.findInstanceByIsland( IslandReference{ 1u, 0u, 0xffu, 3u } ), nullptr );
        EXPECT_EQ( server.instances.findInstanceByNumber( 7u, where ), &server.instances[ 2 ] );
        // Right island, wrong instance number: no match.
        EXPECT_EQ( server.instances.findInstanceByNumber( 6u, where ), nullptr );
    }

    TEST( DayTimeState, AdvancesByTheDayLengthAndWraps )
    {
        DayTimeState state;
        state.setDayTime( 0.9f );
        // 0.9 + 0.2 is 1.1, which wraps to 0.1.
        state.advance( 360.0 );  // a fifth of a day
        EXPECT_NEAR( state.getDayTime(), 0.1f, 1e-5 );
        state.setDayTime( 1.5f );  // out of range: the day starts over
        EXPECT_EQ( state.getDayTime(), 0.0f );
        // NaN resets to 0 just as out-of-range values do.
        state.setDayTime( std::nanf( "" ) );
        EXPECT_EQ( state.getDayTime(), 0.0f );
    }
}  // namespace quor
