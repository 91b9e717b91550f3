/*
 * Tests ServerRunner, which runs a server on a thread of its own. run creates the runner from the
 * fixture's settings and starts it; stopAndJoin stops it, waits for isFinished and destroys it.
 * Meanwhile the main thread polls the runner's flags with waitFor. It feeds time with
 * setCurrentTime unless ownClock is set. Two further tests call getServerLoopWaitNs and
 * isServerSettled directly, the latter with a stub island whose state machine the test fixes.
 */
#include "server_test_support.h"

#include "vx_server/sources/global/server_runner.h"

#include "testsupport/sources/global/trace_recorder.h"
#include "testsupport/sources/global/test_waits.h"

#include "vx_island/sources/global/island_fsm.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace quor
{
    using namespace test;

    namespace
    {
        // Adds the runner and the messaging it needs to the usual server fixture. Both are
        // constructed before any test calls run.
        struct RunnerFixture : ServerFixture
        {
            ServerMessaging messaging;
            ServerRunner runner;

            RunnerFixture()
            {
                // The thread reports nothing to the test's doubles: they are not made for two threads.
                settings.pWorldEvents = nullptr;
                settings.pGifting = nullptr;
                settings.pQuestHandler = nullptr;
                settings.pCustomization = nullptr;
                // The messaging is constructed and initialised before settings point at it; its
                // client sockets are released in the destructor.
                messaging.construct();
                messaging.init( &allocator, nullptr );
                settings.pMessaging = &messaging;
                runner.construct();
            }

            ~RunnerFixture()
            {
                messaging.releaseClientSockets();
                shutDown = true;  // the thread shut its own server down
                pServer->destruct();
            }

            void run()
            {
                // ASSERT_TRUE here returns only from run, and the caller's test goes on. The later
                // waits then fail instead.
                ASSERT_TRUE( runner.create( &allocator, settings, firstIsland ) );
                Server::start( &runner );
            }

            void stopAndJoin()
            {
                // stop only asks the thread to finish. The runner is destroyed only after
                // isFinished reports that the thread is done.
                Server::stop( &runner );
                EXPECT_TRUE( waitFor( [ & ] { return runner.isFinished(); } ) );
                runner.destroy();
            }
        };
    }  // namespace

    TEST( ServerRunner, StartLoadsTheUniverseAndStopFinishesAfterSaving )
    {
        RunnerFixture fixture;
        TraceRecorder traces;
        fixture.run();
        ASSERT_TRUE( waitFor( [ & ] { return fixture.runner.isLoaded(); } ) );
        EXPECT_FALSE( fixture.runner.hasLoadFailed() );
        EXPECT_FALSE( fixture.runner.isFinished() );
        // Five frames 16666666 ns apart, about 60 per second, so frame 5 is at 83333330 ns.
        for( uint64_t frame = 1u; frame <= 5u; ++frame )
        {
            fixture.runner.setCurrentTime( frame * 16666666u );
        }
        // No homeland to make at start-up: the application hears it is ready after the first pass.
        EXPECT_TRUE( waitFor( [ & ] { return fixture.runner.pollHomeland() == FirstIslandOutcome_Stored; } ) );
        fixture.runner.requestSave();
        EXPECT_TRUE( waitFor( [ & ] { return fixture.runner.isSaveDone(); } ) );
        fixture.stopAndJoin();
        // The recorder was made before run, so it holds the traces from the server thread as well.
        EXPECT_TRUE( traces.contains( "[Server::start]\n" ) );
        EXPECT_TRUE( traces.contains( "[Server::stop]\n" ) );
        EXPECT_EQ( fixture.runner.pServer, nullptr );
        // The shutdown saved the universe and the thread gave the server's memory back.
        SaveDataContainerLock held = fixture.lock( fixture.universe );
        EXPECT_TRUE( held.hasBlob( getUniverseHeaderBlobId( 1u ) ) );
        EXPECT_TRUE( held.hasBlob( getQuestContextsBlobId( 1u ) ) );
        // Exactly one allocation tagged new:Server was made from the fixture's allocator over the
        // whole run.
        EXPECT_EQ( fixture.allocator.countRequests( "new:Server" ), 1u );
    }

    TEST( ServerRunner, ASuspendSavesAndTheStopThatFollowsIsImmediate )
    {
        RunnerFixture fixture;
        TraceRecorder traces;
        fixture.run();
        ASSERT_TRUE( waitFor( [ & ] { return fixture.runner.isLoaded(); } ) );
        // Each suspend is followed by a time step so that the thread takes a pass and handles the
        // request.
        fixture.runner.requestSuspend();
        fixture.runner.setCurrentTime( 1u );
        ASSERT_TRUE( waitFor( [ & ] { return fixture.runner.isSuspended(); } ) );
        fixture.runner.resume();
        // Checked at once, without waiting: resume clears the suspended state itself.
        EXPECT_FALSE( fixture.runner.isSuspended() );
        fixture.runner.requestSuspend();
        fixture.runner.setCurrentTime( 2u );
        ASSERT_TRUE( waitFor( [ & ] { return fixture.runner.isSuspended(); } ) );
        fixture.stopAndJoin();
        // Two suspends give two start traces and two finish traces.
        EXPECT_EQ( traces.withPrefix( "[Server::suspend] Server suspend started\n" ).size(), 2u );
        EXPECT_EQ( traces.withPrefix( "[Server::suspend] Server suspend finish\n" ).size(), 2u );
    }

    TEST( ServerRunner, AFailedStartIsSeenAndTheThreadFinishes )
    {
        struct Case
        {
            const char* pWhat;
            bool openContainer;
            bool refuseMemory;
        };
        // Each case breaks one thing the start needs: the universe container, or the server's
        // memory.
        for( const Case& c : { Case{ "the universe container is missing", false, false },
                               Case{ "the server cannot be allocated", true, true } } )
        {
            SCOPED_TRACE( c.pWhat );
            RunnerFixture fixture;
            RecordingAllocator serverMemory;
            if( !c.openContainer )
            {
                // A container id that the fixture has not opened, so the universe cannot be found.
                fixture.settings.universeContainerId = makeUniverseContainerId( 8u, 3u, 0u );
            }
            if( c.refuseMemory )
            {
                // This allocator refuses every request, so the server itself cannot be allocated.
                serverMemory.refuse = true;
                fixture.settings.pAllocator = &serverMemory;
            }
            TraceRecorder traces;
            fixture.run();
            // What the application's start-up step polls: it sees the failure and ends in its error state.
            ASSERT_TRUE( waitFor( [ & ] { return fixture.runner.pollStart() != ServerStartState_Pending; } ) );
            EXPECT_EQ( fixture.runner.pollStart(), ServerStartState_Failed );
            EXPECT_TRUE( fixture.runner.hasLoadFailed() );
            EXPECT_TRUE( waitFor( [ & ] { return fixture.runner.isFinished(); } ) );
            EXPECT_FALSE( fixture.runner.isLoaded() );
            // The failed runner is destroyed before the same runner object is started again.
            fixture.runner.destroy();
            // A second start with what was missing given clears the flags before the thread runs.
            fixture.settings.universeContainerId = fixture.universe;
            fixture.settings.pAllocator = &fixture.allocator;
            fixture.run();
            // Checked right after run, before any wait, so the flags left by the failed start must
            // already be cleared.
            EXPECT_FALSE( fixture.runner.hasLoadFailed() );
            EXPECT_FALSE( fixture.runner.isFinished() );
            ASSERT_TRUE( waitFor( [ & ] { return fixture.runner.isLoaded(); } ) );
            EXPECT_EQ( fixture.runner.pollStart(), ServerStartState_Loaded );
            fixture.stopAndJoin();
        }
    }

    // On its own clock the thread runs without the main thread's time: it loads, saves on request and stops, and
    // never asks for the main thread's frames.
    TEST( ServerRunner, OnItsOwnClockTheServerRunsWithoutTheMainThreadsTime )
    {
        RunnerFixture fixture;
        // Set before run, so the thread never gets setCurrentTime from the test.
        fixture.runner.ownClock = 1u;
        fixture.run();
        ASSERT_TRUE( waitFor( [ & ] { return fixture.runner.isLoaded(); } ) );
        EXPECT_TRUE( waitFor( [ & ] { return fixture.runner.pollHomeland() == FirstIslandOutcome_Stored; } ) );
        // The pass that stored the homeland says whether it is busy only at its end.
        EXPECT_TRUE( waitFor( [ & ] { return !fixture.runner.busy.load(); } ) );
        fixture.runner.requestSave();
        EXPECT_TRUE( waitFor( [ & ] { return fixture.runner.isSaveDone(); } ) );
        EXPECT_TRUE( waitFor( [ & ] { return !fixture.runner.busy.load(); } ) );
        fixture.stopAndJoin();
        SaveDataContainerLock held = fixture.lock( fixture.universe );
        EXPECT_TRUE( held.hasBlob( getUniverseHeaderBlobId( 1u ) ) );
    }

    // On its own clock the thread rests until its islands' next tick, in whole milliseconds rounded up (the wait
    // runs in them: rounded down it would wake before the tick and pass for nothing).
    TEST( ServerRunner, AServerOnItsOwnClockRestsUntilItsIslandsNextTick )
    {
        struct Case
        {
            const char* pWhat;
            uint64_t now;
            uint64_t nextWakeTime;
            bool busy;
            bool settled;
            uint64_t wait;
        };
        constexpr uint64_t Ms = 1000000u;
        // Worked cases: 33333333 ns to the tick is 33.33 ms, which rounds up to 34 ms. Then 3 ms +
        // 1 ns becomes 4 ms. An exact 20 ms stays 20 ms. Busy but not settled is capped at 17 ms,
        // and settled is capped at ServerLoopWaitNs. When idle, the time-out is returned even
        // though a tick is 5 ms away. A tick already due gives 0.
        const Case cases[] = {
            { "idle: the loop's own time-out", 1000u, 1000u + 5u * Ms, false, false, ServerLoopWaitNs },
            { "settled: the next tick, rounded up", 1000u, 1000u + 33333333u, true, true, 34u * Ms },
            { "settled: a whole millisecond stays", 0u, 20u * Ms, true, true, 20u * Ms },
            { "settled: at most the loop's time-out", 0u, 5000u * Ms, true, true, ServerLoopWaitNs },
            { "busy, not settled: as often as frames", 0u, 5000u * Ms, true, false, 17u * Ms },
            { "busy, not settled: a tick comes first", 0u, 3u * Ms + 1u, true, false, 4u * Ms },
            { "a tick already due: at once", 50u * Ms, 40u * Ms, true, true, 0u },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pWhat );
            EXPECT_EQ( getServerLoopWaitNs( c.now, c.nextWakeTime, c.busy, c.settled ), c.wait );
        }
    }

    namespace
    {
        // An island whose state machine stands where the test puts it.
        class SteadyIsland final : public ServerIslandInstance
        {
          public:
            SteadyIsland()
            {
                // A stack one entry deep: Playing, in its Execute phase.
                fsm.stack[ 0 ] = ServerFsmStackEntry{ IslandFsmState_Playing, ServerFsmPhase_Execute, 0u, false };
                fsm.depth = 1u;
            }
            int32_t getState() override { return int32_t( fsm.getTop()->state ); }
            // Each update reports nothing, so the island never asks the server for work.
            IslandUpdateReport update( uint64_t, ClientSlot*, const void* ) override { return IslandUpdateReport{}; }
            void removePlayer( uint32_t ) override {}
            void requestStop() override {}
            void forceSave() override {}
            const ServerFsm* getStateMachine() override { return &fsm; }
            // Cases set injecting to stand for a dungeon injection in progress.
            bool isInjectionThreadRunning() override { return injecting; }

            ServerFsm fsm{};
            bool injecting = false;
        };
    }  // namespace

    // Settled means that only the islands' ticks give the server work: one thing still to do, and it passes as
    // often as the frames did.
    TEST( ServerRunner, AServerIsSettledOnlyWhileNothingButItsIslandsTicksIsLeftToDo )
    {
        const IslandReference home{ 1u, 0u, 0u, 1u };
        struct Case
        {
            const char* pWhat;
            std::function< void( Server*, SteadyIsland* ) > change;
            bool settled;
        };
        // Each case changes exactly one thing in the settled base set up below, and only the first
        // case leaves it settled.
        const Case cases[] = {
            { "a player idle on its playing island", []( Server*, SteadyIsland* ) {}, true },
            { "no island in use", []( Server* pServer, SteadyIsland* ) { pServer->instances.slots[ 0 ].inUse = 0u; },
              false },
            { "stopping", []( Server* pServer, SteadyIsland* ) { pServer->stopping = 1u; }, false },
            { "the homeland not yet stored",
              []( Server* pServer, SteadyIsland* )
              { pServer->firstIslandStartup.outcome = FirstIslandOutcome_Pending; },
              false },
            { "the island still entering Playing",
              []( Server*, SteadyIsland* pIsland ) { pIsland->fsm.stack[ 0 ].phase = ServerFsmPhase_Enter; }, false },
            { "the island injecting a dungeon", []( Server*, SteadyIsland* pIsland ) { pIsland->injecting = true; },
              false },
            { "a player logging out",
              []( Server* pServer, SteadyIsland* ) { pServer->clients.slots[ 0 ].flags |= ClientSlotFlags_LoggingOut; },
              false },
            { "a player whose session info is not acknowledged",
              []( Server* pServer, SteadyIsland* )
              { pServer->clients.slots[ 0 ].flags &= ~uint32_t( ClientSlotFlags_SessionInfoAcked ); },
              false },
            { "a player bound for another island",
              []( Server* pServer, SteadyIsland* ) { pServer->clients.slots[ 0 ].targetIsland.islandId = 2u; },
              false },
            { "a player table not acknowledged",
              []( Server* pServer, SteadyIsland* ) { pServer->clients.slots[ 0 ].clientSyncDataAck = 0u; }, false },
            { "a quest document not acknowledged",
              []( Server* pServer, SteadyIsland* ) { pServer->clients.slots[ 0 ].questSentHash[ 1 ] = 0x1234u; },
              false },
            { "a character save game going out",
              []( Server* pServer, SteadyIsland* ) { pServer->clients.slots[ 0 ].characterSaveGame.nextPart = 2u; },
              false },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pWhat );
            auto pServer = std::make_unique< Server >();
            pServer->construct();
            SteadyIsland island;
            // The base: the homeland is stored, and instance slot 0 is in use on the home island
            // with the stub attached.
            pServer->firstIslandStartup.outcome = FirstIslandOutcome_Stored;
            pServer->instances.slots[ 0 ].inUse = 1u;
            pServer->instances.slots[ 0 ].island = home;
            pServer->instances.slots[ 0 ].pIsland = &island;
            // The server's sync data hash equals the client's acknowledgement below, so the player
            // table counts as acknowledged.
            pServer->clients.syncDataHash = 0xabcdu;
            ClientSlot& slot = pServer->clients.slots[ 0 ];
            slot.handle = 1u;
            // Client slot 0 is a logged-in player on its island, with the session info sent and
            // acknowledged and replication ready. Its current and target island are both home.
            slot.flags = ClientSlotFlags_Active | ClientSlotFlags_CredentialsAccepted | ClientSlotFlags_LoggedIn |
                         ClientSlotFlags_SessionInfoSent | ClientSlotFlags_SessionInfoAcked | ClientSlotFlags_OnIsland |
                         ClientSlotFlags_ReadyForReplication;
            slot.currentIsland = slot.targetIsland = home;
            slot.clientSyncDataAck = 0xabcdu;
            // The sent and acknowledged quest hashes are equal for both entries, so no quest
            // document is waiting.
            slot.questSentHash[ 0 ] = slot.questAckedHash[ 0 ] = 0x11u;
            slot.questSentHash[ 1 ] = slot.questAckedHash[ 1 ] = 0x22u;
            c.change( pServer.get(), &island );
            EXPECT_EQ( isServerSettled( pServer.get() ), c.settled );
            // The local stub island is unhooked from the slot before the server is destructed.
            pServer->instances.slots[ 0 ].pIsland = nullptr;
            pServer->destruct();
        }
    }
}  // namespace quor
