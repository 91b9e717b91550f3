/*
 * Tests for creating, updating and destroying the session system, and for how it hands results to
 * the main thread. ManualSession builds a system whose updates the test drives with its own
 * elapsed nanoseconds, while one test starts the system with its thread running. Commands go in
 * through postSessionCommand or postShutdownCommand, which return a number. Updates process these
 * commands and publish a snapshot into one of two blocks. updateFromMainThread moves
 * currentSnapshot to the other block, but holds back while a reader counts itself on that block or
 * while the awaited command is unprocessed.
 */
#include "session_fixture.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace quor
{
    using namespace test;

    TEST( SessionSystem, CreationBuildsTheChannelTableAndNamesItsMemory )
    {
        ManualSession fixture;
        ASSERT_NE( fixture.pSystem, nullptr );
        const Session* s = fixture.session();
        // The five labelled entries come first and game channel n sits at 5 + n, so 17 entries
        // leave twelve game channels.
        ASSERT_EQ( s->channelCount, 17u );
        const char* const labels[] = { "Ping", "BandwidthStats", "JoinGame", "KickPeer", "SessionInformation" };
        for( uint32_t channel = 0u; channel < 5u; ++channel )
        {
            EXPECT_STREQ( s->pChannels[ channel ].name, labels[ channel ] );
            // Ping alone carries flags 1; the other four carry 2.
            EXPECT_EQ( s->pChannels[ channel ].flags, channel == 0u ? 1u : 2u );
            EXPECT_EQ( s->pChannels[ channel ].compressionKind, 0u );
        }
        // Game channel 2 uses compression kind 1 and holds a dictionary, while kind 2 on game
        // channel 4 works without one.
        EXPECT_STREQ( s->pChannels[ 5 + 2 ].name, "GameData" );
        EXPECT_EQ( s->pChannels[ 5 + 2 ].compressionKind, 1u );
        EXPECT_NE( s->pChannels[ 5 + 2 ].pCompressionDictionary, nullptr );
        EXPECT_NE( s->pChannels[ 5 + 3 ].pDecompressionDictionary, nullptr );
        EXPECT_EQ( s->pChannels[ 5 + 4 ].compressionKind, 2u );
        EXPECT_EQ( s->pChannels[ 5 + 4 ].pCompressionDictionary, nullptr );
        // Game channel 8 carries flags 2.
        EXPECT_EQ( s->pChannels[ 5 + 8 ].flags, 2u );
        EXPECT_EQ( s->socketCount, 241u );
        EXPECT_EQ( s->tree.currentState, SessionState_Lobby );
        // Before any SetValue command, the stored value is all ones.
        EXPECT_EQ( s->storedValue, ~uint64_t( 0u ) );
        // The first machine slot's token bucket starts at 131072.
        EXPECT_EQ( s->machines[ 0 ].tokenBucket.load(), 131072 );

        std::set< std::string > names;
        // Each named allocation of creation must appear exactly once, so a missing or doubled
        // block shows up by name.
        for( const auto& allocation : fixture.allocator.allocations )
        {
            names.insert( allocation.name );
        }
        for( const char* pName : { "new:T", "SessionChannels", "SessionSockets", "SessionWorkingSockets", "PendingPacketsPool",
                                   "SessionMessageAllocator", "new:PacketProtocolEncoder", "PacketProtoEncPacket",
                                   "new:PacketProtocolDecoder", "PacketProtoDecPacket" } )
        {
            EXPECT_EQ( names.count( pName ), 1u ) << pName;
        }
    }

    TEST( SessionSystem, FailedCreationReleasesEverythingItTook )
    {
        // Counts the allocations of one whole creation, then fails each of them in turn.
        int64_t total = 0;
        {
            ManualSession fixture;
            // The fixture is destroyed at the end of this scope, so only the count carries over.
            total = int64_t( fixture.allocator.allocations.size() );
        }
        // This guards against a count so small that the loop below would prove little.
        ASSERT_GT( total, 20 );
        for( int64_t failAfter = 0; failAfter < total; ++failAfter )
        {
            RecordingAllocator allocator;
            // Each value of failAfter moves the refused allocation one step further into creation.
            allocator.failAfter = failAfter;
            FakeLan lan;
            SessionCreateParameters parameters = getTestSessionParameters( true );
            parameters.pLan = &lan;
            Result< SessionSystem* > created{};
            captureOutput( [ & ] { created = createSessionSystem( &allocator, parameters ); } );
            EXPECT_FALSE( created.isOk() ) << failAfter;
            // Either error is accepted, whichever allocation was refused.
            EXPECT_TRUE( created.error == ErrorId_OutOfMemory || created.error == ErrorId_Internal ) << failAfter;
            // The recording allocator fails the test for every block left behind.
        }
    }

    TEST( SessionSystem, WaitAfterAnUpdateFillsTheFiveMilliseconds )
    {
        // The wait is 5,000,000 ns minus the elapsed time, floored at zero: 3,000,000 leaves
        // 2,000,000, and the largest value gives 0 rather than wrapping.
        EXPECT_EQ( session_internal::getWaitAfterUpdate( 3000000u ), 2000000u );
        EXPECT_EQ( session_internal::getWaitAfterUpdate( 0u ), 5000000u );
        EXPECT_EQ( session_internal::getWaitAfterUpdate( 5000000u ), 0u );
        EXPECT_EQ( session_internal::getWaitAfterUpdate( 6000000u ), 0u );
        EXPECT_EQ( session_internal::getWaitAfterUpdate( ~uint64_t( 0u ) ), 0u );
    }

    TEST( SessionSystem, TheThreadRunsUntilDestroyAnswersTrueOnce )
    {
        RecordingAllocator allocator;
        FakeLan lan;
        SessionCreateParameters parameters = getTestSessionParameters( false );
        parameters.pLan = &lan;
        const Result< SessionSystem* > created = createSessionSystem( &allocator, parameters );
        ASSERT_TRUE( created.isOk() );
        SessionSystem* pSystem = created.value;
        Session* s = &pSystem->session;
        // The thread publishes a snapshot at the end of each update; holding that lock keeps it inside the update
        // that takes the command, so it is still running when destroy is first asked. A thread that was already
        // publishing an earlier update when the lock was taken waits for it without taking the command: the lock is
        // then let go and the try made again with a new command.
        const auto isTaken = [ s ]
        {
            s->commandLock.lock();
            // The command counts as taken once the read index has caught up with the write index.
            const bool taken = s->commandReadIndex == s->commandWriteIndex;
            s->commandLock.unlock();
            return taken;
        };
        SessionCommand command{};
        command.kind = SessionCommandType_SetValue;
        command.value = 42u;
        // The loop repeats until the thread takes the command inside an update that cannot finish
        // while this test holds the snapshot lock.
        for( uint32_t attempt = 0u;; ++attempt )
        {
            s->snapshotLock.lock();
            // A command wakes the thread, which processes it in its next update.
            const uint32_t number = session_internal::postSessionCommand( s, command );
            if( attempt == 0u )
            {
                // As the first command posted, it is numbered 1.
                EXPECT_EQ( number, 1u );
            }
            // Each try waits at most 50 ms for the command to be taken.
            const auto retry = std::chrono::steady_clock::now() + std::chrono::milliseconds( 50 );
            bool taken = false;
            while( !( taken = isTaken() ) && std::chrono::steady_clock::now() < retry )
            {
                std::this_thread::yield();
            }
            // A processed count still below the command's number means the thread took the command
            // in the update that is now blocked at publishing.
            if( taken && s->staging.processedCommandCount < number )
            {
                break;
            }
            s->snapshotLock.unlock();
            // Let that update end and the one that takes the command be published before the next try.
            for( bool published = false; !published; std::this_thread::yield() )
            {
                s->snapshotLock.lock();
                published = isTaken() && s->staging.processedCommandCount >= number;
                s->snapshotLock.unlock();
            }
        }
        // Destroy answers false while the thread is still inside that update, and the lock is
        // still held at this point.
        EXPECT_FALSE( Session::destroy( &allocator, pSystem ) );
        s->snapshotLock.unlock();
        // Once the update can publish, destroy is asked again until it reports that the thread has
        // stopped.
        while( !Session::destroy( &allocator, pSystem ) )
        {
            std::this_thread::yield();
        }
    }

    TEST( SessionSystem, UpdatesAdvanceTheClockAndPublishSnapshots )
    {
        ManualSession fixture;
        SessionSystem* pSystem = fixture.pSystem;
        SessionCommand command{};
        command.kind = SessionCommandType_SetValue;
        command.value = 7u;
        EXPECT_EQ( session_internal::postSessionCommand( fixture.session(), command ), 1u );
        fixture.update( 3000000u );
        fixture.update( 4000000u );
        // The clock sums the elapsed times: 3,000,000 plus 4,000,000 gives 7,000,000 ns.
        EXPECT_EQ( fixture.session()->clock, 7000000u );
        EXPECT_EQ( fixture.session()->storedValue, 7u );
        // The published block is found through currentSnapshot, and its count shows the one
        // command was processed.
        EXPECT_EQ( pSystem->snapshots[ pSystem->currentSnapshot.load() ].processedCommandCount, 1u );
        SessionStatus status;
        Session::getSessionInfo( &status, pSystem );
        EXPECT_EQ( status.busy, 0u );
        EXPECT_EQ( status.inGame, 0u );
        SessionMachineInfo machine;
        // Neither handle 8 nor handle 15 names a machine in this session.
        EXPECT_EQ( Session::getMachineInfo( &machine, pSystem, 8u ), ErrorId_NotFound );
        EXPECT_EQ( Session::getMachineInfo( &machine, pSystem, 15u ), ErrorId_NotFound );
        EXPECT_EQ( pSystem->snapshots[ 0 ].machines[ 0 ].averageRoundTripNs, ~uint64_t( 0u ) );
    }

    TEST( SessionSystem, AFlipWaitsWhileAReaderHoldsTheFreeBlock )
    {
        ManualSession fixture;
        SessionSystem* pSystem = fixture.pSystem;
        fixture.update();
        const uint32_t before = pSystem->currentSnapshot.load();
        // A reader that counted itself on the block that is free now.
        pSystem->readerCounts[ before ^ 1u ].fetch_add( 1 );
        // This update writes a new snapshot, so the main thread would flip to the other block but
        // for the reader counted on it.
        Session::update( fixture.session(), 5000000u );
        const std::string output = captureOutput( [ & ] { Session::updateFromMainThread( pSystem, 0.005f ); } );
        EXPECT_EQ( output, "[session] Session data " + std::to_string( before ^ 1u ) + " is still in use.\n" );
        EXPECT_EQ( pSystem->currentSnapshot.load(), before );
        pSystem->readerCounts[ before ^ 1u ].fetch_sub( 1 );
        // With the reader's count back at zero, the flip goes through.
        Session::updateFromMainThread( pSystem, 0.005f );
        EXPECT_EQ( pSystem->currentSnapshot.load(), before ^ 1u );
    }

    TEST( SessionSystem, AMainThreadCommandKeepsTheSnapshotBusyUntilItIsProcessed )
    {
        ManualSession fixture;
        SessionSystem* pSystem = fixture.pSystem;
        fixture.update();
        // A shutdown command posted from the main thread is recorded as awaited and marks the
        // session busy.
        const uint32_t number = Session::postShutdownCommand( pSystem );
        SessionStatus status;
        Session::getSessionInfo( &status, pSystem );
        EXPECT_EQ( status.busy, 1u );
        EXPECT_EQ( pSystem->awaitedCommand, number );
        // A snapshot published before the command was processed is not shown.
        fixture.session()->publicationCounter.fetch_add( 1u );
        const std::string output = captureOutput( [ & ] { Session::updateFromMainThread( pSystem, 0.005f ); } );
        EXPECT_EQ( output, "[session] Command the session is waiting for is not yet processed. current: 0, waiting: 1\n" );
        Session::getSessionInfo( &status, pSystem );
        EXPECT_EQ( status.busy, 1u );
        // A real update processes the command, which clears busy and resets awaitedCommand to 0.
        fixture.update();
        Session::getSessionInfo( &status, pSystem );
        EXPECT_EQ( status.busy, 0u );
        EXPECT_EQ( pSystem->awaitedCommand, 0u );
    }
}
