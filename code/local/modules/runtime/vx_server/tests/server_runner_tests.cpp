#include "server_test_support.h"

#include "vx_server/sources/global/server_runner.h"

#include "testsupport/sources/global/trace_recorder.h"
#include "testsupport/sources/global/test_waits.h"

#include <chrono>
#include <functional>
#include <thread>

namespace quor
{
    using namespace test;

    namespace
    {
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
                ASSERT_TRUE( runner.create( &allocator, settings, firstIsland ) );
                Server::start( &runner );
            }

            void stopAndJoin()
            {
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
        for( uint64_t frame = 1u; frame <= 5u; ++frame )
        {
            fixture.runner.setCurrentTime( frame * 16666666u );
        }
        // No homeland to make at start-up: the application hears it is ready after the first pass.
        EXPECT_TRUE( waitFor( [ & ] { return fixture.runner.pollHomeland() == FirstIslandOutcome_Stored; } ) );
        fixture.runner.requestSave();
        EXPECT_TRUE( waitFor( [ & ] { return fixture.runner.isSaveDone(); } ) );
        fixture.stopAndJoin();
        EXPECT_TRUE( traces.contains( "[Server::start]\n" ) );
        EXPECT_TRUE( traces.contains( "[Server::stop]\n" ) );
        EXPECT_EQ( fixture.runner.pServer, nullptr );
        // The shutdown saved the universe and the thread gave the server's memory back.
        SaveDataContainerLock held = fixture.lock( fixture.universe );
        EXPECT_TRUE( held.hasBlob( getUniverseHeaderBlobId( 1u ) ) );
        EXPECT_TRUE( held.hasBlob( getQuestContextsBlobId( 1u ) ) );
        EXPECT_EQ( fixture.allocator.countRequests( "new:Server" ), 1u );
    }

    TEST( ServerRunner, ASuspendSavesAndTheStopThatFollowsIsImmediate )
    {
        RunnerFixture fixture;
        TraceRecorder traces;
        fixture.run();
        ASSERT_TRUE( waitFor( [ & ] { return fixture.runner.isLoaded(); } ) );
        fixture.runner.requestSuspend();
        fixture.runner.setCurrentTime( 1u );
        ASSERT_TRUE( waitFor( [ & ] { return fixture.runner.isSuspended(); } ) );
        fixture.runner.resume();
        EXPECT_FALSE( fixture.runner.isSuspended() );
        fixture.runner.requestSuspend();
        fixture.runner.setCurrentTime( 2u );
        ASSERT_TRUE( waitFor( [ & ] { return fixture.runner.isSuspended(); } ) );
        fixture.stopAndJoin();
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
        for( const Case& c : { Case{ "the universe container is missing", false, false },
                               Case{ "the server cannot be allocated", true, true } } )
        {
            SCOPED_TRACE( c.pWhat );
            RunnerFixture fixture;
            RecordingAllocator serverMemory;
            if( !c.openContainer )
            {
                fixture.settings.universeContainerId = makeUniverseContainerId( 8u, 3u, 0u );
            }
            if( c.refuseMemory )
            {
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
            fixture.runner.destroy();
            // A second start with what was missing given clears the flags before the thread runs.
            fixture.settings.universeContainerId = fixture.universe;
            fixture.settings.pAllocator = &fixture.allocator;
            fixture.run();
            EXPECT_FALSE( fixture.runner.hasLoadFailed() );
            EXPECT_FALSE( fixture.runner.isFinished() );
            ASSERT_TRUE( waitFor( [ & ] { return fixture.runner.isLoaded(); } ) );
            EXPECT_EQ( fixture.runner.pollStart(), ServerStartState_Loaded );
            fixture.stopAndJoin();
        }
    }
}  // namespace quor
