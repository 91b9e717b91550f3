/*
 * Tests for the save-data worker, which moves each container through opening, writing, closing and
 * erasing. The tests drive it through a fixture that holds a fake storage provider, a fake user
 * system and a fake clock (s_fakeNow). Each test queues work with the SaveDataSystem request
 * functions. It then steps the worker with fixture.pass(), one pass at a time, or with
 * fixture.settle() for a longer run. Finally it checks the container state, the status a lock
 * would get, the provider's read and write counts, the stored file and the printed messages. The
 * provider's pollsBeforeDone, next*Error and the users' answer fields are set before the step they
 * are meant to affect.
 */
#include "savedata_testsupport/sources/global/savedata_test_support.h"

#include <functional>

namespace quor::test
{
    namespace
    {
        // Two distinct blob ids built from a four-character tag and an index, so a test can tell
        // its two blobs apart inside one container.
        constexpr SaveBlobId WorkerBlobA = makeSaveBlobId( makeSaveBlobTag( 'I', 'L', 'H', 'D' ), 0u );
        constexpr SaveBlobId WorkerBlobB = makeSaveBlobId( makeSaveBlobTag( 'B', 'K', 'C', 'K' ), 1u );
        // One second on the fake clock. The clock and the pass waits therefore count in billionths
        // of a second, and the 50 ms interaction poll checked below is 50000000.
        constexpr uint64_t WorkerSecond = 1000000000u;
        // Value that the table rows and getState use for a container that no longer exists; it is
        // never taken from a real container.
        constexpr uint32_t Removed = 99u;

        // Reads the container's state directly from the fixture, and returns Removed when
        // findContainer no longer finds the container.
        uint32_t getState( SaveDataFixture& fixture, const SaveContainerId& id )
        {
            SaveDataContainer* pContainer = fixture.findContainer( id );
            return pContainer != nullptr ? pContainer->state : Removed;
        }

        // Passes until the container reaches the state (or at most limit passes).
        void passUntil( SaveDataFixture& fixture, const SaveContainerId& id, uint32_t state, uint32_t limit = 50u )
        {
            // Stops as soon as the state is reached, so no extra pass runs after it. If the limit
            // runs out first, the container is left wherever it got to, which is why callers
            // ASSERT the state afterwards.
            for( uint32_t i = 0u; i < limit && getState( fixture, id ) != state; ++i )
            {
                fixture.pass();
            }
        }

        // Leaves the container open, with WorkerBlobA written to its file. The flush forces the
        // write, so it happens even when a long write-back delay is passed on to fixture.open.
        void openWithBlob( SaveDataFixture& fixture, const SaveContainerId& id, uint64_t delay = 0u )
        {
            fixture.open( id, delay );
            fixture.put( id, WorkerBlobA, "first" );
            SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
            fixture.settle();
        }
    }

    // Each row drives one container from a start through events to the state the table of container states gives,
    // with the status a client's lock then sees and whether the container's file exists.
    TEST( SaveDataWorker, ContainerStateTable )
    {
        // One case of the container state table: the steps to run, then the expected state, lock
        // status and file presence afterwards.
        struct Row
        {
            const char* pName;
            // Gets a fresh fixture and the row's container id, and may make its own EXPECTs on the
            // states it passes through.
            std::function< void( SaveDataFixture&, const SaveContainerId& ) > run;
            // Expected final state, or Removed when the container should be gone from the system.
            uint32_t state;
            // Status that fixture.lockStatus must report after run has finished.
            ErrorId lock;
            bool fileExists;
        };
        const Row rows[] = {
            { "open command, no file: empty and open",
              []( SaveDataFixture& f, const SaveContainerId& id ) { f.open( id ); }, SaveDataContainerState_Open,
              ErrorId_Ok, false },
            { "open command: Opening with status 42 before the read",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  // Makes each provider operation need three polls, so after two passes the read
                  // is still in flight and the container has not left Opening.
                  f.pProvider->pollsBeforeDone = 3u;
                  SaveDataSystem::requestOpenContainer( f.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
                  f.pass();
                  f.pass();
              },
              SaveDataContainerState_Opening, ErrorId_TimeOut, false },
            { "erase command without container: Erasing, then removed",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  // Stores a file for the container without opening it, so the erase finds a file
                  // to delete for a container that is not held in memory.
                  f.pProvider->storeFile( 0u, "0300000000000000", "QSC1", 4u );
                  SaveDataSystem::requestEraseContainer( f.pSystem, id );
                  f.settle();
              },
              Removed, ErrorId_NotFound, false },
            { "change with flush: Updating, then Open with the file written",
              []( SaveDataFixture& f, const SaveContainerId& id ) { openWithBlob( f, id ); }, SaveDataContainerState_Open,
              ErrorId_Ok, true },
            { "write running: Updating keeps status 0",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  f.open( id );
                  // Keeps the write running for five polls, so passUntil can stop while the
                  // container is still Updating and the lock can be checked mid-write.
                  f.pProvider->pollsBeforeDone = 5u;
                  f.put( id, WorkerBlobA, "x" );
                  SaveDataSystem::requestFlushContainer( f.pSystem, id );
                  passUntil( f, id, SaveDataContainerState_Updating );
              },
              SaveDataContainerState_Updating, ErrorId_Ok, true },
            { "close of an unchanged container: Closing, Closed, removed",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  f.open( id );
                  SaveDataSystem::requestCloseContainer( f.pSystem, id );
                  f.settle();
              },
              Removed, ErrorId_NotFound, false },
            { "close with a change: written once more, then removed",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  f.open( id );
                  f.put( id, WorkerBlobA, "x" );
                  SaveDataSystem::requestCloseContainer( f.pSystem, id );
                  f.settle();
              },
              Removed, ErrorId_NotFound, true },
            { "close during Opening waits for the read",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  // Three polls per operation keep the read running while the close request
                  // arrives two passes in.
                  f.pProvider->pollsBeforeDone = 3u;
                  SaveDataSystem::requestOpenContainer( f.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
                  f.pass();
                  f.pass();
                  SaveDataSystem::requestCloseContainer( f.pSystem, id );
                  f.pass();
                  // The close does not cut the read short: one pass after the close request, the
                  // container is still Opening.
                  EXPECT_EQ( getState( f, id ), SaveDataContainerState_Opening );
                  f.settle();
              },
              Removed, ErrorId_NotFound, false },
            { "open during Closing re-targets: Open again after the last write",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  f.open( id );
                  // Slows the closing write, so the container stays in Closing long enough for the
                  // reopen to arrive during it.
                  f.pProvider->pollsBeforeDone = 3u;
                  f.put( id, WorkerBlobA, "x" );
                  SaveDataSystem::requestCloseContainer( f.pSystem, id );
                  passUntil( f, id, SaveDataContainerState_Closing );
                  // While closing, a client's lock times out rather than reporting the container
                  // as gone.
                  EXPECT_EQ( f.lockStatus( id ), ErrorId_TimeOut );
                  // Reopening during Closing does not remove the container: it returns to Open
                  // once the pending write is done, and the file holds that write.
                  SaveDataSystem::requestOpenContainer( f.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
                  f.settle();
              },
              SaveDataContainerState_Open, ErrorId_Ok, true },
            { "erase of an open container: blobs gone at once, file deleted, removed",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  openWithBlob( f, id );
                  // Right after the erase request, and before any pass, the lock already times
                  // out.
                  SaveDataSystem::requestEraseContainer( f.pSystem, id );
                  EXPECT_EQ( f.lockStatus( id ), ErrorId_TimeOut );
                  // Two polls per operation keep the delete running, so the next pass can be seen
                  // in Erasing.
                  f.pProvider->pollsBeforeDone = 2u;
                  f.pass();
                  EXPECT_EQ( getState( f, id ), SaveDataContainerState_Erasing );
                  // The blobs are dropped as soon as erasing starts, not when the file delete
                  // ends.
                  EXPECT_EQ( f.findContainer( id )->blobs.count, 0u );
                  EXPECT_EQ( f.lockStatus( id ), ErrorId_TimeOut );
                  f.settle();
              },
              Removed, ErrorId_NotFound, false },
            { "failed write, answer Cancel: Open, status 0",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  f.open( id );
                  // Makes the next update fail, and has the user system answer the resulting
                  // interaction with Cancel.
                  f.pProvider->nextUpdateError = ErrorId_WriteError;
                  f.users.answer = SaveDataInteractionResult_Cancel;
                  f.put( id, WorkerBlobA, "x" );
                  SaveDataSystem::requestFlushContainer( f.pSystem, id );
                  f.settle();
                  // Exactly one interaction is raised for the failed write, of type WriteError,
                  // with allowed answers 33.
                  ASSERT_EQ( f.users.requests.size(), 1u );
                  EXPECT_EQ( f.users.requests[ 0 ].type, uint32_t( SaveDataInteractionType_WriteError ) );
                  // The canceled write leaves no file, but the container stays Open and lockable
                  // with status Ok.
                  EXPECT_EQ( f.users.requests[ 0 ].allowed, 33u );
              },
              SaveDataContainerState_Open, ErrorId_Ok, false },
            { "failed write, answer Retry: the same image is written again",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  f.open( id );
                  f.pProvider->nextUpdateError = ErrorId_WriteError;
                  // Retry writes the same image again. Only the first update fails, so the second
                  // try creates the file.
                  f.users.answer = SaveDataInteractionResult_Retry;
                  f.put( id, WorkerBlobA, "x" );
                  SaveDataSystem::requestFlushContainer( f.pSystem, id );
                  f.settle();
              },
              SaveDataContainerState_Open, ErrorId_Ok, true },
            { "interaction canceled by the user system: closed without writing",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  f.open( id );
                  f.pProvider->nextUpdateError = ErrorId_WriteError;
                  // The user system fails the interaction itself with Canceled, instead of giving
                  // an answer.
                  f.users.answerError = ErrorId_Canceled;
                  f.put( id, WorkerBlobA, "x" );
                  SaveDataSystem::requestFlushContainer( f.pSystem, id );
                  // captureOutput returns what settle printed, so the messages about the forced
                  // close can be searched.
                  const std::string output = captureOutput( [ & ] { f.settle(); } );
                  EXPECT_NE( output.find( "[savedata] Interaction for container 0300000000000000 failed with error "
                                          "canceled. the container will be closed immediately.\n" ),
                             std::string::npos )
                      << output;
                  // The change is lost: said, and counted for the program's exit code.
                  EXPECT_NE( output.find( "[savedata] Container 0300000000000000 is closed without its last changes" ),
                             std::string::npos )
                      << output;
                  // The lost change is counted once by the system, so a caller can see containers
                  // that were closed unwritten.
                  EXPECT_EQ( SaveDataSystem::getUnwrittenContainerCount( f.pSystem ), 1u );
              },
              Removed, ErrorId_NotFound, false },
            { "no interaction possible: closed at once",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  f.open( id );
                  // The user system refuses to start any interaction, so the write error cannot be
                  // asked about and the container is closed without the change.
                  f.users.refuseInteractions = true;
                  f.pProvider->nextUpdateError = ErrorId_WriteError;
                  f.put( id, WorkerBlobA, "x" );
                  SaveDataSystem::requestFlushContainer( f.pSystem, id );
                  const std::string output = captureOutput( [ & ] { f.settle(); } );
                  EXPECT_NE( output.find( "[savedata] Failed to start Interaction for container 0300000000000000. the "
                                          "container will be closed immediately.\n" ),
                             std::string::npos );
                  EXPECT_EQ( SaveDataSystem::getUnwrittenContainerCount( f.pSystem ), 1u );
              },
              Removed, ErrorId_NotFound, false },
            { "corrupt file, answer Erase: open and empty",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  // Stores a file whose contents cannot be read as a container, which makes the
                  // open raise a ReadError interaction.
                  f.pProvider->storeFile( 0u, "0300000000000000", "QSC2xxxxxxxx", 12u );
                  f.users.answer = SaveDataInteractionResult_Erase;
                  captureOutput( [ & ] { f.open( id ); } );
                  ASSERT_EQ( f.users.requests.size(), 1u );
                  EXPECT_EQ( f.users.requests[ 0 ].type, uint32_t( SaveDataInteractionType_ReadError ) );
                  // Allowed answers 36 for a corrupt file. Erase then opens the container empty
                  // and writes a new file, so fileExists is true.
                  EXPECT_EQ( f.users.requests[ 0 ].allowed, 36u );
                  EXPECT_EQ( f.findContainer( id )->blobs.count, 0u );
              },
              SaveDataContainerState_Open, ErrorId_Ok, true },
            { "corrupt file, answer Cancel: Closing, then removed; a lock answers why it could not be opened",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  f.pProvider->storeFile( 0u, "0300000000000000", "QSC2xxxxxxxx", 12u );
                  f.users.answer = SaveDataInteractionResult_Cancel;
                  // Cancel closes the container. The lock afterwards reports CorruptData rather
                  // than NotFound, so the client learns why the open failed.
                  captureOutput( [ & ] { f.open( id ); } );
              },
              Removed, ErrorId_CorruptData, true },
            { "read error: ReadError with Retry, Erase and Cancel; Retry reads again",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  // Only the first read fails, so answering Retry makes a second read that
                  // succeeds.
                  f.pProvider->nextReadError = ErrorId_ReadError;
                  f.users.answer = SaveDataInteractionResult_Retry;
                  f.open( id );
                  ASSERT_EQ( f.users.requests.size(), 1u );
                  EXPECT_EQ( f.users.requests[ 0 ].allowed, 37u );
                  // Two reads: the failed one and the retry.
                  EXPECT_EQ( f.pProvider->readCount, 2u );
              },
              SaveDataContainerState_Open, ErrorId_Ok, false },
            { "pending interaction keeps the container and polls every 50 ms",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  f.pProvider->nextReadError = ErrorId_ReadError;
                  // The user system keeps the interaction pending, so the container waits in
                  // Opening without reading again.
                  f.users.answerPending = true;
                  SaveDataSystem::requestOpenContainer( f.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
                  for( int i = 0; i < 5; ++i )
                  {
                      f.pass();
                  }
                  // While an interaction is pending, each pass asks the worker to wait 50000000,
                  // which is 50 ms with WorkerSecond at one billion.
                  EXPECT_EQ( f.pass().wait, 50000000u );
                  // Still only the first read: a pending interaction never triggers a new read.
                  EXPECT_EQ( f.pProvider->readCount, 1u );
                  f.users.answerPending = false;
                  // Leaves a Cancel answer ready for when the pending flag is cleared at the end
                  // of the loop iteration.
                  f.users.answer = SaveDataInteractionResult_Cancel;
              },
              SaveDataContainerState_Opening, ErrorId_TimeOut, false },
            { "user leaves: written, closed, storage closed, slot freed",
              []( SaveDataFixture& f, const SaveContainerId& id )
              {
                  f.open( id );
                  f.put( id, WorkerBlobA, "x" );
                  // Signs out the slot's user. The change is still written, then the container is
                  // closed and removed, and the slot's handle is cleared.
                  f.users.handles[ 0 ] = 0u;
                  f.settle();
                  EXPECT_EQ( f.pSystem->slots[ 0 ].handle, 0u );
              },
              Removed, ErrorId_UserIsNotSignedIn, true },
        };
        for( const Row& row : rows )
        {
            // Names the row in every failure message from this iteration.
            SCOPED_TRACE( row.pName );
            // A fresh fixture per row, so no provider error, answer or file carries over from one
            // row to the next.
            SaveDataFixture fixture;
            // Container id whose first part, 8, matches the handle the fake user system reports
            // for slot 0.
            const SaveContainerId id = makeId( 8u, 3u, 0u );
            row.run( fixture, id );
            EXPECT_EQ( getState( fixture, id ), row.state );
            EXPECT_EQ( fixture.lockStatus( id ), row.lock );
            EXPECT_EQ( fixture.file( id ) != nullptr, row.fileExists );
            // Clears a pending interaction left by a row before the fixture is destroyed at the
            // end of this iteration.
            fixture.users.answerPending = false;
        }
    }

    TEST( SaveDataWorker, WriteBackDelayHoldsChangesAndWakesTheWorkerWhenItEnds )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        // A write-back delay of 300 seconds on the fake clock.
        const uint64_t delay = 300u * WorkerSecond;
        fixture.open( id, delay );
        fixture.put( id, WorkerBlobA, "first" );
        fixture.settle();
        EXPECT_EQ( fixture.pProvider->writeCount, 1u );  // never written before: due at once

        s_fakeNow += 10u * WorkerSecond;
        // A second change ten seconds after the first write, well inside the delay.
        fixture.put( id, WorkerBlobA, "second" );
        const SaveDataWorkerPassResult result = fixture.pass();
        EXPECT_EQ( fixture.pProvider->writeCount, 1u );
        // The worker sleeps until the delay has passed, not until something else happens to wake it.
        EXPECT_EQ( result.wait, delay - 10u * WorkerSecond + 1u );
        // Not idle, because an unwritten change is still waiting for its delay to end.
        EXPECT_FALSE( SaveDataSystem::isIdle( fixture.pSystem ) );

        s_fakeNow += delay - 10u * WorkerSecond;  // exactly the delay: not yet more than it
        fixture.settle();
        EXPECT_EQ( fixture.pProvider->writeCount, 1u );
        // One more tick takes the time since the last write past the delay, so the held change is
        // written.
        s_fakeNow += 1u;
        fixture.settle();
        EXPECT_EQ( fixture.pProvider->writeCount, 2u );
        // Once the held change is written, the system reports idle.
        EXPECT_TRUE( SaveDataSystem::isIdle( fixture.pSystem ) );
    }

    TEST( SaveDataWorker, FlushWritesRegardlessOfTheDelayAndAFlushOfNothingWarns )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        // The 300-second delay would hold the second change, but the flush below writes it at
        // once.
        openWithBlob( fixture, id, 300u * WorkerSecond );
        fixture.put( id, WorkerBlobB, "more" );
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        fixture.settle();
        EXPECT_EQ( fixture.pProvider->writeCount, 2u );

        const std::string output = captureOutput(
            [ & ]
            {
                // Flushes an id that was never opened. The worker only prints that it was not
                // found, and no state changes.
                SaveDataSystem::requestFlushContainer( fixture.pSystem, makeId( 8u, 4u, 2u ) );
                fixture.settle();
            } );
        EXPECT_EQ( output,
                   "[savedata] Can't update container 04000000000000000200000000000000, because it was not found.\n" );
    }

    TEST( SaveDataWorker, FlushAllAnswersTrueOnceEverythingIsWritten )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        openWithBlob( fixture, id, 300u * WorkerSecond );
        fixture.put( id, WorkerBlobB, "more" );
        // requestFlushAll answers false while an unwritten change remains, because of the delay.
        EXPECT_FALSE( SaveDataSystem::requestFlushAll( fixture.pSystem ) );
        fixture.settle();
        // After the flush-all has been carried out, asking again answers true, and the second
        // write has happened.
        EXPECT_TRUE( SaveDataSystem::requestFlushAll( fixture.pSystem ) );
        EXPECT_EQ( fixture.pProvider->writeCount, 2u );
        // Clearing resets every flush-all flag, so the next requestFlushAll starts a new request.
        SaveDataSystem::clearFlushAll( fixture.pSystem );
        EXPECT_EQ( fixture.pSystem->flushAllFlags.load(), 0u );
    }

    TEST( SaveDataWorker, WrittenBlobsComeBackAfterCloseAndReopen )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        fixture.open( id );
        fixture.put( id, WorkerBlobA, "island header" );
        // A 5000-byte blob, so the round trip through close and reopen covers more than a short
        // value.
        fixture.put( id, WorkerBlobB, std::string( 5000u, 'v' ) );
        SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
        // Closing writes both unwritten blobs, since none of them was flushed before.
        fixture.settle();
        fixture.open( id );
        EXPECT_EQ( fixture.get( id, WorkerBlobA ), "island header" );
        EXPECT_EQ( fixture.get( id, WorkerBlobB ), std::string( 5000u, 'v' ) );
    }

    // A write that failed and was given up leaves its changes unwritten: the next change goes out at once with them,
    // not a whole write-back delay later.
    TEST( SaveDataWorker, AfterAFailedWriteTheNextChangeIsNotHeldBackByTheDelay )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        // The first change of a container that has never been written is due at once, despite the
        // 300-second delay.
        fixture.open( id, 300u * WorkerSecond );
        fixture.put( id, WorkerBlobA, "first" );
        fixture.settle();
        ASSERT_EQ( fixture.pProvider->writeCount, 1u );

        s_fakeNow += 10u * WorkerSecond;
        fixture.pProvider->nextUpdateError = ErrorId_WriteError;
        fixture.users.answer = SaveDataInteractionResult_Cancel;
        fixture.put( id, WorkerBlobA, "second" );
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        // The write fails and the interaction is canceled, so the change to WorkerBlobA stays
        // unwritten.
        fixture.settle();
        ASSERT_EQ( fixture.users.requests.size(), 1u );
        const uint64_t written = fixture.pProvider->writeCount;

        // Only one second later, far less than the delay, yet the next change must still go out at
        // once.
        s_fakeNow += WorkerSecond;
        fixture.put( id, WorkerBlobB, "third" );
        fixture.settle();
        // Exactly one more write, which carries both the earlier failed change and the new one.
        EXPECT_EQ( fixture.pProvider->writeCount, written + 1u );
        EXPECT_TRUE( SaveDataSystem::isIdle( fixture.pSystem ) );
        SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
        fixture.settle();
        fixture.open( id );
        // After reopening, the change that failed to write is on disk, written together with the
        // later one.
        EXPECT_EQ( fixture.get( id, WorkerBlobA ), "second" );
        EXPECT_EQ( fixture.get( id, WorkerBlobB ), "third" );
    }

    TEST( SaveDataWorker, AfterACanceledWriteTheNextChangeWritesEverything )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        fixture.open( id );
        // No answer is set, so whatever the fake user system answers by default decides the
        // interaction; the empty file afterwards shows that nothing was written.
        fixture.pProvider->nextUpdateError = ErrorId_WriteError;
        fixture.put( id, WorkerBlobA, "a" );
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        fixture.settle();
        EXPECT_EQ( fixture.file( id ), nullptr );
        fixture.put( id, WorkerBlobB, "b" );
        // The close writes the canceled blob together with the new one, as the reopen shows.
        SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
        fixture.settle();
        fixture.open( id );
        EXPECT_EQ( fixture.get( id, WorkerBlobA ), "a" );
        EXPECT_EQ( fixture.get( id, WorkerBlobB ), "b" );
    }

    // A removal or a flush that arrives while a write runs is not in the image being written: it still counts once
    // that write has ended, so the removal reaches the file and the flush writes the change made meanwhile.
    TEST( SaveDataWorker, RemovalsAndFlushesDuringAWriteStillCountAfterIt )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 2u );
        fixture.open( id, WorkerSecond );  // the delay never ends here: only flushes and the close write
        // Two polls per operation, so passUntil can catch the container in Updating.
        fixture.pProvider->pollsBeforeDone = 2u;
        fixture.put( id, WorkerBlobA, "a" );
        fixture.put( id, WorkerBlobB, "b" );
        passUntil( fixture, id, SaveDataContainerState_Updating );
        ASSERT_EQ( getState( fixture, id ), SaveDataContainerState_Updating );
        // Locks the container while its write is running, and removes a blob that the running
        // write still holds.
        const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, false );
        ASSERT_EQ( lock.error, ErrorId_Ok );
        SaveDataSystem::deleteContainerBlob( fixture.pSystem, lock.pToken, WorkerBlobB );
        SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
        fixture.settle();
        // After the write ends, the container is back in Open, with the removal still unwritten.
        EXPECT_EQ( getState( fixture, id ), SaveDataContainerState_Open );
        // Write count before the close, so the count checks below are relative to it.
        const uint32_t writes = fixture.pProvider->writeCount;
        SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
        fixture.settle();
        EXPECT_EQ( fixture.pProvider->writeCount, writes + 1u ) << "the closing write carries the removal";
        fixture.open( id, WorkerSecond );
        ErrorId error = ErrorId_Ok;
        // The removed blob stays removed after the close and reopen, and get reports NotFound for
        // it.
        EXPECT_EQ( fixture.get( id, WorkerBlobB, &error ), "" );
        EXPECT_EQ( error, ErrorId_NotFound );
        EXPECT_EQ( fixture.get( id, WorkerBlobA ), "a" );

        fixture.put( id, WorkerBlobA, "a2" );
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        passUntil( fixture, id, SaveDataContainerState_Updating );
        ASSERT_EQ( getState( fixture, id ), SaveDataContainerState_Updating );
        // This change is made while the flush of a2 is being written, so it is not part of that
        // image.
        fixture.put( id, WorkerBlobB, "b2" );
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        fixture.settle();
        EXPECT_EQ( fixture.findContainer( id )->dirtyCount, 0u ) << "the second flush wrote the change made meanwhile";
        // Three writes since the count was taken: the close, the a2 flush and the flush that
        // carried b2.
        EXPECT_EQ( fixture.pProvider->writeCount, writes + 3u );

        // An image that fails and is canceled gives its removal back: the close still writes it.
        fixture.pProvider->nextUpdateError = ErrorId_WriteError;
        const SaveDataLockResult second = SaveDataSystem::lockContainer( fixture.pSystem, id, false );
        ASSERT_EQ( second.error, ErrorId_Ok );
        // This removal goes into an image whose write will fail and be canceled.
        SaveDataSystem::deleteContainerBlob( fixture.pSystem, second.pToken, WorkerBlobA );
        SaveDataSystem::unlockContainer( fixture.pSystem, second.pToken );
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        fixture.settle();
        // One interaction, raised for the failed write.
        EXPECT_EQ( fixture.users.requests.size(), 1u );
        SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
        fixture.settle();
        fixture.open( id, WorkerSecond );
        // The removal given back by the failed write reached the file through the close.
        EXPECT_EQ( fixture.get( id, WorkerBlobA, &error ), "" );
        EXPECT_EQ( error, ErrorId_NotFound );
        EXPECT_EQ( fixture.get( id, WorkerBlobB ), "b2" );
    }

    TEST( SaveDataWorker, ExportGivesAnImageOfEveryBlob )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        openWithBlob( fixture, id );
        // Exports an image using the fixture's allocator; the caller frees the image afterwards.
        SaveDataSystem::requestExportContainer( fixture.pSystem, id, &fixture.allocator );
        fixture.settle();
        const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
        // The exported image is collected under a lock, and must match the file's bytes exactly.
        const SaveDataExportResult result = SaveDataSystem::takeExportedImage( lock.pToken );
        ASSERT_EQ( result.status, ErrorId_Ok );
        const MemorySaveDataFile* pFile = fixture.file( id );
        ASSERT_NE( pFile, nullptr );
        EXPECT_EQ( std::vector< uint8_t >( result.pImage, result.pImage + result.size ),
                   std::vector< uint8_t >( pFile->pData, pFile->pData + pFile->size ) );
        // An image can be taken only once; a second take reports InvalidState.
        EXPECT_EQ( SaveDataSystem::takeExportedImage( lock.pToken ).status, ErrorId_InvalidState );
        SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
        // The image came from fixture.allocator, so it is handed back to that allocator.
        fixture.allocator.free( result.pImage, 0u );
    }

    // No status stays at 42 once its cause is gone.
    TEST( SaveDataWorker, CloseAndReopenWhileAClientHoldsTheLockLeavesTheContainerLockable )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        fixture.open( id );
        // A client holds the lock across the close and the reopen, and releases it only
        // afterwards.
        const SaveDataLockResult held = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
        SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
        fixture.pass();
        SaveDataSystem::requestOpenContainer( fixture.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
        fixture.pass();
        // Unlocking after both requests must leave the container Open and lockable with status Ok.
        SaveDataSystem::unlockContainer( fixture.pSystem, held.pToken );
        fixture.settle();
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_Ok );
        EXPECT_EQ( getState( fixture, id ), SaveDataContainerState_Open );
    }

    TEST( SaveDataWorker, OpenForAnUnknownUserEndsInsteadOfTimingOutForEver )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 9u, 4u, 1u );  // slot 1: nobody there, the user system does not know it
        SaveDataSystem::requestOpenContainer( fixture.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
        // Right after the request, the lock times out while the worker has not yet decided.
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_TimeOut );
        fixture.settle();
        // Once settled, the open ends with UserIsNotSignedIn, and no command is left queued.
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_UserIsNotSignedIn );
        EXPECT_EQ( fixture.pSystem->commandCount, 0u );
    }

    TEST( SaveDataWorker, RequestsQueuedBeforeTheUserIsRegisteredFinishAfterwards )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        // Slot 0 has no user yet, but the user system knows handle 8, so the requests for that
        // user wait in the queue instead of failing.
        fixture.users.handles[ 0 ] = 0u;
        fixture.users.knownHandles = { 8u };
        fixture.pProvider->storeFile( 0u, "0400000000000000", "QSC1", 4u );
        SaveDataSystem::requestOpenContainer( fixture.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
        SaveDataSystem::requestEraseContainer( fixture.pSystem, id );
        fixture.pass();
        fixture.pass();
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_TimeOut );
        // Both requests are still queued after two passes, and the lock keeps timing out.
        EXPECT_EQ( fixture.pSystem->commandCount, 2u );

        // Registering the user lets the queued open and erase run in order.
        fixture.users.handles[ 0 ] = 8u;
        fixture.settle();
        EXPECT_EQ( fixture.pSystem->commandCount, 0u );
        // The erase ran after the open, so the container is gone and its file deleted.
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_NotFound );
        EXPECT_EQ( fixture.file( id ), nullptr );
    }

    namespace
    {
        // State for the compression hook: the fixture and container to lock, whether to delete or
        // update the blob, and a call counter that gates the hook.
        struct HookAction
        {
            SaveDataFixture* pFixture;
            SaveContainerId id;
            bool deleteBlob;
            int calls;
        };

        // Called by the system while a blob is compressed. The first call after calls is set to 0
        // locks the container and deletes or rewrites that blob. Every later call, and every call
        // while calls is nonzero, does nothing.
        void actDuringCompression( SaveDataSystem* pSystem, SaveDataContainer*, SaveDataBlob* pBlob, void* pUserData )
        {
            HookAction* pAction = static_cast< HookAction* >( pUserData );
            // Counts every call, so only the call that finds calls at exactly 0 acts.
            if( pAction->calls++ != 0 )
            {
                return;
            }
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( pSystem, pAction->id, true );
            // ASSERT leaves only this hook function on failure, not the test.
            ASSERT_NE( lock.pToken, nullptr );
            if( pAction->deleteBlob )
            {
                SaveDataSystem::deleteContainerBlob( pSystem, lock.pToken, pBlob->id );
            }
            else
            {
                SaveDataSystem::updateContainerBlob( pSystem, lock.pToken, pBlob->id, "newer", 5u );
            }
            SaveDataSystem::unlockContainer( pSystem, lock.pToken );
        }
    }

    TEST( SaveDataWorker, ABlobDeletedDuringItsCompressionIsReleasedAfterIt )
    {
        // calls starts at -1. Every hook call during open and put increases it, but only the call
        // that sees 0 acts, so calls is reset to 0 right before the flush that should trigger the
        // action.
        HookAction action{ nullptr, makeId( 8u, 4u, 1u ), true, -1 };
        SaveDataFixture fixture( true, &actDuringCompression, &action );
        fixture.open( action.id );
        fixture.put( action.id, WorkerBlobA, "doomed" );
        fixture.put( action.id, WorkerBlobB, "kept" );
        action.calls = 0;
        SaveDataSystem::requestFlushContainer( fixture.pSystem, action.id );
        fixture.settle();
        // Set to 1 so that the hook does nothing during the closing write.
        action.calls = 1;
        SaveDataSystem::requestCloseContainer( fixture.pSystem, action.id );
        fixture.settle();
        fixture.open( action.id );
        ErrorId error = ErrorId_Ok;
        fixture.get( action.id, WorkerBlobA, &error );
        // The blob deleted mid-compression does not come back from the file, while the other blob
        // does.
        EXPECT_EQ( error, ErrorId_NotFound );
        EXPECT_EQ( fixture.get( action.id, WorkerBlobB ), "kept" );
    }

    TEST( SaveDataWorker, ABlobUpdatedDuringItsCompressionKeepsTheNewerBytes )
    {
        HookAction action{ nullptr, makeId( 8u, 4u, 1u ), false, -1 };
        SaveDataFixture fixture( true, &actDuringCompression, &action );
        fixture.open( action.id );
        fixture.put( action.id, WorkerBlobA, "older" );
        action.calls = 0;
        SaveDataSystem::requestFlushContainer( fixture.pSystem, action.id );
        const std::string output = captureOutput( [ & ] { fixture.settle(); } );
        // The worker notices the bytes changed during compression and prints which blob it was.
        EXPECT_EQ( output, "[savedata] data updated during compression. blob: 00000000:44484c49\n" );
        SaveDataSystem::requestCloseContainer( fixture.pSystem, action.id );
        fixture.settle();
        fixture.open( action.id );
        // The newer bytes, written during compression, are the ones that survive close and reopen.
        EXPECT_EQ( fixture.get( action.id, WorkerBlobA ), "newer" );
    }

    TEST( SaveDataWorker, AFlushAllClearedDuringThePassLeavesNoStaleAnswer )
    {
        // The worker asks the users early in every pass; this one takes that moment to stand for a client that
        // took the answer of a flush-all and cleared the flags while the pass that answers is still running.
        class ClearingUsers : public FakeUserAccess
        {
        public:
            // Runs early in each worker pass. While bit 1 of flushAllFlags is set, it clears the
            // flags, like a client that took the answer while the pass was running.
            void getPlayerHandles( UserHandle ( &out )[ LocalPlayerSlotCount ] ) override
            {
                FakeUserAccess::getPlayerHandles( out );
                if( pSystem != nullptr && ( pSystem->flushAllFlags.load() & 1u ) != 0u )
                {
                    SaveDataSystem::clearFlushAll( pSystem );
                }
            }
            SaveDataSystem* pSystem = nullptr;
        };
        RecordingAllocator allocator;
        ClearingUsers users;
        SaveDataSystemSettings settings{};
        settings.pFirstName = "first";
        settings.pSecondName = "program";
        settings.pUserAccess = &users;
        settings.createProvider = &createTestProvider;
        settings.getTime = &getFakeTime;
        // manualWorker makes the test run each pass itself through runWorkerPass.
        settings.manualWorker = true;
        SaveDataSystem* pSystem = SaveDataSystem::create( &allocator, settings );
        ASSERT_NE( pSystem, nullptr );
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        SaveDataSystem::requestOpenContainer( pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
        // Twenty passes to let the open finish before the flush-all is asked.
        for( int i = 0; i < 20; ++i )
        {
            SaveDataSystem::runWorkerPass( pSystem );
        }
        users.pSystem = pSystem;
        EXPECT_FALSE( SaveDataSystem::requestFlushAll( pSystem ) );
        SaveDataSystem::runWorkerPass( pSystem );
        // The flags stay 0 after the pass: the pass does not set an answer again after the clear.
        EXPECT_EQ( pSystem->flushAllFlags.load(), 0u );
        // The next flush-all is a new request, not answered by the old pass.
        users.pSystem = nullptr;
        // With the clearing hook off, a new flush-all is not answered true by the earlier pass.
        EXPECT_FALSE( SaveDataSystem::requestFlushAll( pSystem ) );
        SaveDataSystem::clearFlushAll( pSystem );
        SaveDataSystem::requestCloseContainer( pSystem, id );
        // destroy fails while work remains, so passes run until it succeeds, giving up after 1000
        // tries.
        for( int i = 0; i < 1000 && !SaveDataSystem::destroy( &allocator, pSystem ); ++i )
        {
            SaveDataSystem::runWorkerPass( pSystem );
        }
    }

    TEST( SaveDataWorker, FailedStorageOpenClosesTheUsersContainers )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        // The provider fails to open its storage with DiskFull. The worker force-closes the user's
        // container, and keeps that error as the reason a lock reports.
        fixture.pProvider->nextOpenError = ErrorId_DiskFull;
        SaveDataSystem::requestOpenContainer( fixture.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
        const std::string output = captureOutput( [ & ] { fixture.settle(); } );
        EXPECT_NE( output.find( "[savedata] provider operation of type OpenContainer failed with error disk full\n" ),
                   std::string::npos )
            << output;
        EXPECT_NE( output.find( "[savedata] Force close container 04000000000000000100000000000000, because open provider container "
                                "failed with error disk full.\n" ),
                   std::string::npos );
        // The lock says why the container is not there, not that it never was.
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_DiskFull );
        // A close takes the failure away; a later open starts afresh.
        SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
        fixture.settle();
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_NotFound );
        SaveDataSystem::requestOpenContainer( fixture.pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_TimeOut );
        fixture.settle();
        EXPECT_EQ( fixture.lockStatus( id ), ErrorId_Ok );
    }
}

namespace quor::test
{
    // A client learns whether what it put into a container is on disk: written reaches the change count noted after
    // its change once a write has taken it, and a write given up is counted with its cause; the changes stay and go
    // out with a later write.
    TEST( SaveDataWorker, WriteProgressTellsWhenAChangeIsOnDiskOrWasGivenUp )
    {
        SaveDataFixture fixture;
        const SaveContainerId id = makeId( 8u, 4u, 1u );
        // A 300-second delay, so writes happen only when the test flushes.
        fixture.open( id, 300u * WorkerSecond );
        // Reads the write progress under a lock and releases the lock before returning the value.
        const auto progress = [ & ]
        {
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
            const SaveDataWriteProgress value = SaveDataSystem::getContainerWriteProgress( lock.pToken );
            SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
            return value;
        };
        fixture.put( id, WorkerBlobA, "a" );
        const SaveDataWriteProgress afterA = progress();
        // Right after a change, written has not reached the change count.
        EXPECT_NE( afterA.written, afterA.changes );
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        fixture.settle();
        EXPECT_EQ( progress().written, afterA.changes );

        fixture.pProvider->nextUpdateError = ErrorId_DiskFull;
        fixture.users.answer = SaveDataInteractionResult_Cancel;
        fixture.put( id, WorkerBlobB, "b" );
        const SaveDataWriteProgress afterB = progress();
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        captureOutput( [ & ] { fixture.settle(); } );
        const SaveDataWriteProgress failed = progress();
        // The failed write leaves written at the earlier count, adds one to givenUp and records
        // DiskFull as lastError.
        EXPECT_EQ( failed.written, afterA.changes );
        EXPECT_EQ( failed.givenUp, afterB.givenUp + 1u );
        EXPECT_EQ( failed.lastError, ErrorId_DiskFull );
        // Given up is not tried again at once: the storage has just refused it.
        fixture.settle();
        // Still one interaction and one write: settling again does not retry the given-up change.
        EXPECT_EQ( fixture.users.requests.size(), 1u );
        EXPECT_EQ( fixture.pProvider->writeCount, 1u );

        // A new flush writes the held change; written catches up and lastError goes back to Ok.
        SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
        fixture.settle();
        const SaveDataWriteProgress written = progress();
        EXPECT_EQ( written.written, afterB.changes );
        EXPECT_EQ( written.lastError, ErrorId_Ok );
        fixture.open( id );
        EXPECT_EQ( fixture.get( id, WorkerBlobB ), "b" );
    }

    // A close whose final write is given up ends without another try, and the lost changes are said and counted;
    // a close that writes them keeps the count at 0.
    TEST( SaveDataWorker, AGivenUpCloseEndsAndIsCounted )
    {
        // Runs the same close once with a successful final write and once with a failing one.
        for( const bool fails : { false, true } )
        {
            SCOPED_TRACE( fails ? "the close write fails" : "the close write succeeds" );
            SaveDataFixture fixture;
            const SaveContainerId id = makeId( 8u, 4u, 1u );
            fixture.open( id, 300u * WorkerSecond );
            fixture.put( id, WorkerBlobA, "a" );
            // Only in the failing case does the close write fail; in both cases the answer is
            // Cancel, but it is used only if an interaction is raised.
            fixture.pProvider->nextUpdateError = fails ? ErrorId_DiskFull : ErrorId_Ok;
            fixture.users.answer = SaveDataInteractionResult_Cancel;
            SaveDataSystem::requestCloseContainer( fixture.pSystem, id );
            const std::string output = captureOutput( [ & ] { fixture.settle(); } );
            EXPECT_EQ( fixture.findContainer( id ), nullptr );
            // The file exists only when the close write succeeded, and the unwritten count and the
            // message appear only when it failed.
            EXPECT_EQ( fixture.file( id ) != nullptr, !fails );
            EXPECT_EQ( SaveDataSystem::getUnwrittenContainerCount( fixture.pSystem ), fails ? 1u : 0u );
            EXPECT_EQ( output.find( "is closed without its last changes" ) != std::string::npos, fails ) << output;
        }
    }
}
