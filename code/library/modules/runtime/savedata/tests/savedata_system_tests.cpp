/*
 * Tests SaveDataSystem, which opens save containers on a worker, hands out locks on them, and
 * caches, updates, deletes and writes back their blobs. Most tests use SaveDataFixture: a request
 * is queued, settle or pass runs worker passes, and only then does lockContainer answer Ok. Blob
 * calls take the token from a lock and must be made before unlockContainer, and the unlock decides
 * whether to wake the worker through pSystem->wakeUp. Time comes from s_fakeNow, so write-back
 * delays pass only when a test advances it. The provider's writeCount shows when data reached
 * storage.
 */
#include "savedata_testsupport/sources/global/savedata_test_support.h"

#include <atomic>
#include <thread>

namespace quor::test
{
    namespace
    {
        // BlobB and BlobC share one tag with different indices, while BlobA has another tag, so
        // key lists filtered by tag can be checked.
        constexpr SaveBlobId BlobA = makeSaveBlobId( makeSaveBlobTag( 'U', 'S', 'H', 'D' ), 0u );
        constexpr SaveBlobId BlobB = makeSaveBlobId( makeSaveBlobTag( 'B', 'K', 'C', 'K' ), 7u );
        constexpr SaveBlobId BlobC = makeSaveBlobId( makeSaveBlobTag( 'B', 'K', 'C', 'K' ), 8u );
    }

    TEST( SaveDataSystem, LockAnswersTimeOutUntilTheWorkerHasOpenedTheContainer )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        // The request is only queued: until a worker pass opens the container, a lock answers
        // TimeOut rather than an error.
        SaveDataSystem::requestOpenContainer( fixture.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_TimeOut );
        fixture.settle();
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_Ok );
    }

    TEST( SaveDataSystem, LockRefusals )
    {
        SaveDataFixture fixture;
        fixture.open( makeId( 8u, 3u, 0u ) );
        // A first part of 0 is refused outright as InvalidArgument, unlike the users below, which
        // are only not signed in.
        EXPECT_EQ( fixture.lockStatus( makeId( 0u, 3u, 0u ) ), ErrorId_InvalidArgument );
        EXPECT_EQ( fixture.lockStatus( makeId( 9u, 3u, 0u ) ), ErrorId_UserIsNotSignedIn );   // slot 1, not registered
        EXPECT_EQ( fixture.lockStatus( makeId( 12u, 3u, 0u ) ), ErrorId_UserIsNotSignedIn );  // slot 0, other generation
        // The user is valid, but this container differs in its last part and was never opened.
        EXPECT_EQ( fixture.lockStatus( makeId( 8u, 3u, 1u ) ), ErrorId_NotFound );
    }

    TEST( SaveDataSystem, ReOpeningAnOpenContainerKeepsItLockable )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 2u );
        fixture.open( id );
        // Requesting an open container again must neither close it nor make locks wait, before or
        // after a worker pass.
        SaveDataSystem::requestOpenContainer( fixture.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_Ok );
        fixture.pass();
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_Ok );
    }

    TEST( SaveDataSystem, NonWaitingLockOnALockedContainerIsInUseAndAWaitingLockGetsItAfterTheUnlock )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        fixture.open( id );
        const SaveDataLockResult held = SaveDataSystem::lockContainer( fixture.pSystem, id, false );
        ASSERT_EQ( held.error, ErrorId_Ok );
        // While held is live, a second non-waiting attempt fails at once with InUse.
        EXPECT_EQ( SaveDataSystem::lockContainer( fixture.pSystem, id, false ).error, ErrorId_InUse );

        std::atomic< int > waitingResult{ -1 };
        std::thread waiter(
            [ & ]
            {
                // true: the call blocks until the holder unlocks.
                const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
                waitingResult = lock.error;
                // The waiter releases its own token, so the container is free again when the
                // fixture is destroyed.
                SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
            } );
        // The waiter waits for the holder, so it cannot have finished before this unlock.
        EXPECT_EQ( waitingResult.load(), -1 );
        SaveDataSystem::unlockContainer( fixture.pSystem, held.pToken );
        waiter.join();
        EXPECT_EQ( waitingResult.load(), ErrorId_Ok );
    }

    // Two threads racing for the same free container: exactly one wins each round.
    TEST( SaveDataSystem, NonWaitingLockIsOneCompareAndSwap )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        fixture.open( id );
        std::atomic< int > winners{ 0 };
        std::atomic< bool > overlap{ false };
        std::atomic< int > inside{ 0 };
        auto contender = [ & ]
        {
            for( int round = 0; round < 2000; ++round )
            {
                // Each round is one non-waiting attempt; a loser simply tries the next round.
                const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, false );
                if( lock.pToken != nullptr )
                {
                    // inside counts the threads holding a token. A nonzero value before the add
                    // means two tokens were out at once.
                    if( inside.fetch_add( 1 ) != 0 )
                    {
                        overlap = true;
                    }
                    ++winners;
                    inside.fetch_sub( 1 );
                    SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
                }
            }
        };
        std::thread first( contender );
        std::thread second( contender );
        first.join();
        second.join();
        EXPECT_FALSE( overlap.load() );
        // The number of wins depends on scheduling, so only a lower bound is checked.
        EXPECT_GT( winners.load(), 0 );
    }

    TEST( SaveDataSystem, ReadingTwiceDecodesOnceAndAnUpdateIsReadWithoutDecoding )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        fixture.open( id );
        ASSERT_EQ( fixture.put( id, BlobA, "universe header" ), ErrorId_Ok );
        // Closing and reopening drops the blob from memory, so the first read after the reopen
        // must decode the stored bytes.
        SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
        fixture.settle();
        fixture.open( id );

        const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
        // Decoding is measured by the allocation requests named ZStd and SaveDataBlob in the
        // recording allocator.
        const uint64_t decodesBefore = fixture.allocator.countRequests( "ZStd" ) + fixture.allocator.countRequests( "SaveDataBlob" );
        const SaveDataBlobBytes first = SaveDataSystem::getContainerBlob( fixture.pSystem, lock.pToken, BlobA );
        const uint64_t decodesAfterFirst = fixture.allocator.countRequests( "SaveDataBlob" );
        const SaveDataBlobBytes second = SaveDataSystem::getContainerBlob( fixture.pSystem, lock.pToken, BlobA );
        EXPECT_EQ( first.error, ErrorId_Ok );
        EXPECT_EQ( std::string( reinterpret_cast< const char* >( first.pData ), first.size ), "universe header" );
        // The second read answers the same pointer and makes no new SaveDataBlob request, so the
        // decoded blob is cached.
        EXPECT_EQ( second.pData, first.pData );
        EXPECT_EQ( fixture.allocator.countRequests( "SaveDataBlob" ), decodesAfterFirst );
        EXPECT_GT( decodesAfterFirst + fixture.allocator.countRequests( "ZStd" ), decodesBefore );

        ASSERT_EQ( SaveDataSystem::updateContainerBlob( fixture.pSystem, lock.pToken, BlobA, "new", 3u ), ErrorId_Ok );
        const SaveDataBlobBytes third = SaveDataSystem::getContainerBlob( fixture.pSystem, lock.pToken, BlobA );
        EXPECT_EQ( std::string( reinterpret_cast< const char* >( third.pData ), third.size ), "new" );
        // BlobB was never written to this container.
        EXPECT_EQ( SaveDataSystem::getContainerBlob( fixture.pSystem, lock.pToken, BlobB ).error, ErrorId_NotFound );
        SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
    }

    TEST( SaveDataSystem, ReadOnlyContainerRefusesUpdates )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        // The third argument, 1, makes the container read only; the second is the write-back
        // delay, 0 here.
        fixture.open( id, 0u, 1u );
        ErrorId error = ErrorId_Ok;
        const std::string output = captureOutput( [ & ] { error = fixture.put( id, BlobB, "x" ); } );
        EXPECT_EQ( error, ErrorId_NoPermission );
        // The log line is compared exactly, including the blob's index, its tag and the trailing
        // newline.
        EXPECT_EQ( output, "[savedata] Tried to update 00000007:4b434b42 blob of a read only container.\n" );
        ErrorId readError = ErrorId_Ok;
        // The refused update left no blob behind.
        fixture.get( id, BlobB, &readError );
        EXPECT_EQ( readError, ErrorId_NotFound );
    }

    TEST( SaveDataSystem, UpdateWithoutBytesAnswersOutOfMemory )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        fixture.open( id );
        const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
        // A null source with a nonzero size answers OutOfMemory and creates no blob.
        EXPECT_EQ( SaveDataSystem::updateContainerBlob( fixture.pSystem, lock.pToken, BlobA, nullptr, 4u ),
                   ErrorId_OutOfMemory );
        EXPECT_FALSE( SaveDataSystem::hasContainerBlob( lock.pToken, BlobA ) );
        SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
    }

    TEST( SaveDataSystem, DeletingAnUnknownKeyWarnsAndAKnownKeyIsWrittenAway )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        fixture.open( id );
        fixture.put( id, BlobA, "a" );
        fixture.put( id, BlobB, "b" );
        // Flushing first and recording writeCount lets the write caused by the delete be counted
        // as exactly one.
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        fixture.settle();
        const uint32_t writes = fixture.pProvider->writeCount;

        const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
        const std::string output =
            captureOutput( [ & ] { SaveDataSystem::deleteContainerBlob( fixture.pSystem, lock.pToken, BlobC ); } );
        EXPECT_EQ( output, "[savedata] can't delete blob 00000008:4b434b42, because it was not found in container "
                           "0300000000000000.\n" );
        EXPECT_EQ( lock.pToken->blobsRemoved, 0u );
        SaveDataSystem::deleteContainerBlob( fixture.pSystem, lock.pToken, BlobA );
        // A removal leaves dirtyCount at 0 but counts in blobsRemoved, and the worker still writes
        // the container because of it.
        EXPECT_EQ( lock.pToken->dirtyCount, 0u );
        EXPECT_EQ( lock.pToken->blobsRemoved, 1u );
        SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
        s_fakeNow += 1u;  // the write-back delay of 0 has passed
        fixture.settle();
        EXPECT_EQ( fixture.pProvider->writeCount, writes + 1u );
    }

    // An unlock wakes the worker when blobs were updated or removed under that lock (nothing else would schedule the
    // write of a removal), or when the worker found the container locked while it held changes; a lock that changed
    // nothing new wakes nobody, also while earlier changes wait for their write-back delay (the worker knows them
    // and wakes for the delay itself: a server pass that only reads must not wake it every time).
    TEST( SaveDataSystem, UnlockWakesTheWorkerOnlyForChangesItHasNotSeen )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        fixture.open( id, 1000000u );  // the delay holds every change back: nothing is written during the cases
        fixture.put( id, BlobA, "a" );
        fixture.put( id, BlobB, "b" );
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        fixture.settle();
        const uint32_t writes = fixture.pProvider->writeCount;
        // wakes is what wakeUp.wait(0) must answer right after the unlock.
        struct Case
        {
            const char* pName;
            void ( *change )( SaveDataSystem* pSystem, SaveDataContainer* pToken );
            bool wakes;
            bool passWhileLocked = false;  // the worker looks at the container while the lock is held
        };
        // The cases run in order on one container and build on each other. The delete of BlobA
        // comes before the read "after a delete", and the update of BlobC leaves the blob that is
        // still dirty for the case after it.
        const Case cases[] = {
            { "read only", []( SaveDataSystem* p, SaveDataContainer* t ) { SaveDataSystem::getContainerBlob( p, t, BlobA ); },
              false },
            { "delete of an unknown key",
              []( SaveDataSystem* p, SaveDataContainer* t ) { SaveDataSystem::deleteContainerBlob( p, t, BlobC ); }, false },
            { "delete", []( SaveDataSystem* p, SaveDataContainer* t ) { SaveDataSystem::deleteContainerBlob( p, t, BlobA ); },
              true },
            { "read only after a delete the worker has seen",
              []( SaveDataSystem* p, SaveDataContainer* t ) { SaveDataSystem::getContainerBlob( p, t, BlobB ); }, false },
            { "update", []( SaveDataSystem* p, SaveDataContainer* t ) { SaveDataSystem::updateContainerBlob( p, t, BlobC, "c", 1u ); },
              true },
            { "read only with a blob still dirty",
              []( SaveDataSystem* p, SaveDataContainer* t ) { SaveDataSystem::getContainerBlob( p, t, BlobB ); }, false },
            { "read only after the worker found the container locked",
              []( SaveDataSystem* p, SaveDataContainer* t ) { SaveDataSystem::getContainerBlob( p, t, BlobB ); }, true,
              true },
            { "read only after the worker's wait was answered",
              []( SaveDataSystem* p, SaveDataContainer* t ) { SaveDataSystem::getContainerBlob( p, t, BlobB ); }, false },
            { "clear", []( SaveDataSystem* p, SaveDataContainer* t ) { SaveDataSystem::clearContainerBlobs( p, t ); },
              true },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            // Settling lets the worker see the change of the case before.
            fixture.settle();
            fixture.pSystem->wakeUp.wait( 0u );  // a wake of the step before is taken
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, false );
            ASSERT_EQ( lock.error, ErrorId_Ok );
            if( c.passWhileLocked )
            {
                // The worker finds the container locked while it holds changes. Its own wake is
                // drained so that only the unlock's wake is measured.
                fixture.pass();
                fixture.pSystem->wakeUp.wait( 0u );
            }
            // Output is captured so the warning from the unknown-key delete stays out of the test
            // log.
            captureOutput( [ & ] { c.change( fixture.pSystem, lock.pToken ); } );
            SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
            EXPECT_EQ( fixture.pSystem->wakeUp.wait( 0u ), c.wakes );
        }
        // The long delay kept every change in memory, so no case wrote anything.
        EXPECT_EQ( fixture.pProvider->writeCount, writes );
    }

    TEST( SaveDataSystem, KeyListsAndCounts )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 9u );
        fixture.open( id );
        fixture.put( id, BlobA, "a" );
        fixture.put( id, BlobB, "b" );
        fixture.put( id, BlobC, "c" );
        const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
        SaveBlobId ids[ 2 ];
        // Room for 2 ids with none used, while the container holds three keys.
        SaveBlobIdArray keys{ ids, 0u, 2u };
        // The answer is the total count, 3, while the count in keys stops at its capacity, 2.
        EXPECT_EQ( SaveDataSystem::listContainerBlobKeys( lock.pToken, &keys ), 3u );
        EXPECT_EQ( keys.count, 2u );
        SaveBlobIdArray chunkKeys{ ids, 0u, 2u };
        // Filtering by tag leaves BlobB and BlobC, which both fit.
        EXPECT_EQ( SaveDataSystem::listContainerBlobKeys( lock.pToken, &chunkKeys, makeSaveBlobTag( 'B', 'K', 'C', 'K' ) ), 2u );
        EXPECT_EQ( chunkKeys.count, 2u );
        EXPECT_EQ( getSaveBlobTag( ids[ 0 ] ), makeSaveBlobTag( 'B', 'K', 'C', 'K' ) );
        // A null array only counts: one key carries BlobA's tag.
        EXPECT_EQ( SaveDataSystem::listContainerBlobKeys( lock.pToken, nullptr, makeSaveBlobTag( 'U', 'S', 'H', 'D' ) ), 1u );
        SaveDataSystem::clearContainerBlobs( fixture.pSystem, lock.pToken );
        EXPECT_EQ( SaveDataSystem::listContainerBlobKeys( lock.pToken, nullptr ), 0u );
        SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
    }

    TEST( SaveDataSystem, DestroyWaitsUntilTheWorkerHasClosedEverything )
    {
        RecordingAllocator allocator;
        FakeUserAccess users;
        SaveDataSystemSettings settings{};
        settings.pUserAccess = &users;
        // With manualWorker set there is no worker thread; runWorkerPass drives the worker from
        // the test.
        settings.manualWorker = true;
        settings.getTime = &getFakeTime;
        SaveDataSystem* pSystem = SaveDataSystem::create( &allocator, settings );
        ASSERT_NE( pSystem, nullptr );
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        SaveDataSystem::requestOpenContainer( pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
        // Passes let the worker open the container, so destroy has something left to close.
        for( int i = 0; i < 10; ++i )
        {
            SaveDataSystem::runWorkerPass( pSystem );
        }
        // destroy does not block: it answers false while the worker still has work to close.
        EXPECT_FALSE( SaveDataSystem::destroy( &allocator, pSystem ) );
        SaveDataWorkerPassResult result{};
        // Passes run until one reports finished, at most 20.
        for( int i = 0; i < 20 && !result.finished; ++i )
        {
            result = SaveDataSystem::runWorkerPass( pSystem );
        }
        EXPECT_TRUE( result.finished );
        EXPECT_TRUE( SaveDataSystem::destroy( &allocator, pSystem ) );
    }

    TEST( SaveDataSystem, CreateFailsCleanlyWhenMemoryRunsOut )
    {
        // Each budget makes the allocator fail after that many grants, which walks create through
        // each failure point until it succeeds. Every failed create must leave no live allocation.
        for( int64_t budget = 0; budget < 40; ++budget )
        {
            RecordingAllocator allocator;
            FakeUserAccess users;
            SaveDataSystemSettings settings{};
            settings.pUserAccess = &users;
            settings.manualWorker = true;
            allocator.failAfter = budget;
            SaveDataSystem* pSystem = SaveDataSystem::create( &allocator, settings );
            // Reset so destroy below is not refused memory.
            allocator.failAfter = -1;
            if( pSystem != nullptr )
            {
                EXPECT_TRUE( SaveDataSystem::destroy( &allocator, pSystem ) );
                // The first budget large enough ends the loop.
                break;
            }
            EXPECT_EQ( allocator.getLiveCount(), 0u ) << "budget " << budget;
        }
    }

    TEST( SaveDataSystem, ContainerKeyText )
    {
        const struct
        {
            SaveContainerId id;
            const char* pText;
        } cases[] = {
            { makeId( 8u, 3u, 0u ), "0300000000000000" },
            { makeId( 8u, 5u, 0x0102u ), "05000000000000000201000000000000" },
        };
        for( const auto& c : cases )
        {
            char name[ SaveContainerFileNameCapacity ];
            // The file-name writer and the %k format of formatStringToBuffer must give the same
            // text for a key.
            writeSaveContainerFileName( name, c.id.key );
            EXPECT_STREQ( name, c.pText );
            char formatted[ 64 ];
            formatStringToBuffer( formatted, sizeof( formatted ), "%k", c.id.key );
            EXPECT_STREQ( formatted, c.pText );
        }
    }

    // The real worker thread: requests from another thread are carried out without any test-driven pass.
    TEST( SaveDataSystem, WorkerThreadServesRequests )
    {
        RecordingAllocator allocator;
        FakeUserAccess users;
        SaveDataSystemSettings settings{};
        settings.pUserAccess = &users;
        SaveDataSystem* pSystem = SaveDataSystem::create( &allocator, settings );
        ASSERT_NE( pSystem, nullptr );
        // The shared test dictionary is set before any request reaches the thread.
        SaveDataSystem::setCompressionDictionary( pSystem, getSaveDataDictionary(), getSaveDataDictionarySize() );
        const SaveContainerId id = makeId( 8u, 3u, 0u );
        SaveDataSystem::requestOpenContainer( pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
        SaveDataLockResult lock{ ErrorId_TimeOut, nullptr };
        // The thread opens the container on its own. Until it has, or while the fake user is not
        // yet seen as signed in, the lock is retried.
        while( lock.error == ErrorId_TimeOut || lock.error == ErrorId_UserIsNotSignedIn )
        {
            lock = SaveDataSystem::lockContainer( pSystem, id, false );
            std::this_thread::yield();
        }
        ASSERT_EQ( lock.error, ErrorId_Ok );
        SaveDataSystem::updateContainerBlob( pSystem, lock.pToken, BlobA, "thread", 6u );
        SaveDataSystem::unlockContainer( pSystem, lock.pToken );
        // Retried until it answers true.
        while( !SaveDataSystem::requestFlushAll( pSystem ) )
        {
            std::this_thread::yield();
        }
        SaveDataSystem::clearFlushAll( pSystem );
        users.handles[ 0 ] = 0u;  // the user leaves: its containers are written and closed
        // destroy answers false until the worker has closed everything, so it is retried.
        while( !SaveDataSystem::destroy( &allocator, pSystem ) )
        {
            std::this_thread::yield();
        }
    }
}
