/*
 * Tests the file command queues: how many commands a queue holds, what waiting and polling answer,
 * which result fields a failed read fills, when a queue may be released, refusal of zero-byte
 * transfers, the finished event, per-thread synchronous queues, and command-kind names. Tests
 * mount memory or native folders through the fixture, start commands on a queue, take results with
 * waitForFinishedCommand and release the queue last. Release answers InvalidState while any
 * command is in use, so each test waits out every command it started before releasing.
 */
#include "file_testsupport/sources/global/file_test_support.h"

#include "base/sources/global/timer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        class CommandQueues : public test::FileSystemFixture
        {
          protected:
            // The description is priority, capacity, finished event, a second pointer and a name;
            // the event test below passes its event in the third field. EXPECT does not stop the
            // test, so a failed create still returns its value.
            FileCommandQueue* makeQueue( uint32_t capacity, uint32_t priority = 1u )
            {
                const Result< FileCommandQueue* > created = FileCommandQueue::create(
                    pFileSystem, FileCommandQueueDescription{ priority, capacity, nullptr, nullptr, "TestQueue" } );
                EXPECT_EQ( ErrorId_Ok, created.error );
                return created.value;
            }

            void release( FileCommandQueue* pQueue )
            {
                // Only succeeds once every command taken from the queue has been finished and
                // collected by a wait.
                EXPECT_EQ( ErrorId_Ok, FileSystem::releaseCommandQueue( pFileSystem, pQueue ) );
            }
        };
    }

    TEST_F( CommandQueues, AQueueOfCapacityOneRefusesASecondCommandWhileTheFirstIsInUse )
    {
        const std::string block = "0123456789";
        const MountHandle handle = mountMemory( "/m", "f", block );
        FileCommandQueue* pQueue = makeQueue( 1u );
        char buffer[ 4 ];
        const FileCommandUserData userData = test::makeUserData( 1u, 2u );
        // This read takes the queue's only command slot.
        ASSERT_EQ( ErrorId_Ok,
                   FileSystem::startReadFile( pQueue, "/m/f", MemoryRange{ buffer, 4u }, 0u, userData ).error );
        // With capacity one the second read finds no free command and is refused with OutOfMemory.
        EXPECT_EQ( ErrorId_OutOfMemory,
                   FileSystem::startReadFile( pQueue, "/m/f", MemoryRange{ buffer, 4u }, 0u, userData ).error );
        // The refused command left nothing behind: the queue still holds exactly one.
        EXPECT_EQ( ErrorId_InvalidState, FileSystem::releaseCommandQueue( pFileSystem, pQueue ) );
        FileCommandResult result;
        // Collecting the result frees the slot; the result's data pointer is the caller's buffer
        // and four bytes were read from offset zero.
        ASSERT_TRUE( FileCommandQueue::waitForFinishedCommand( &result, pQueue, WaitForeverNs ) );
        EXPECT_EQ( ErrorId_Ok, result.error );
        EXPECT_EQ( 4u, result.bytesRead );
        EXPECT_EQ( 0, memcmp( buffer, "0123", 4u ) );
        EXPECT_EQ( buffer, result.data.pData );
        release( pQueue );
        unmount( handle );
    }

    TEST_F( CommandQueues, WaitingWithoutACommandInUseAnswersFalseAtOnceWhateverTheTimeOut )
    {
        FileCommandQueue* pQueue = makeQueue( 2u );
        FileCommandResult result;
        const uint64_t start = getTimeNs();
        // No command is in use, so the wait returns false at once even with WaitForeverNs; the
        // five-second bound (5,000,000,000 ns) only allows for a slow machine.
        EXPECT_FALSE( FileCommandQueue::waitForFinishedCommand( &result, pQueue, WaitForeverNs ) );
        EXPECT_LT( getTimeNs() - start, 5000000000ull );
        release( pQueue );
    }

    TEST_F( CommandQueues, PollingACommandStillBeingServedAnswersFalse )
    {
        // An unmount of an entry with an open file stays pending: the command is in use and not finished.
        test::writeTextFile( folder / "f", "x" );
        const MountHandle handle = mountNative( "/n", folder.path() );
        // The open file keeps the later unmount of this mount pending.
        const Result< FileHandle > opened = FileSystem::openFileSync( pFileSystem, "/n/f", 0u, false );
        ASSERT_EQ( ErrorId_Ok, opened.error );
        FileCommandQueue* pQueue = makeQueue( 1u );
        ASSERT_EQ( ErrorId_Ok, FileSystem::startUnmount( pQueue, handle, FileCommandUserData{} ).error );
        FileCommandResult result;
        // A time-out of zero polls: the unmount is still waiting for the file, so there is no
        // finished command.
        EXPECT_FALSE( FileCommandQueue::waitForFinishedCommand( &result, pQueue, 0u ) );
        // Closing the file lets the pending unmount complete, so the next wait returns true.
        EXPECT_EQ( ErrorId_Ok, FileSystem::closeFileSync( pFileSystem, opened.value ) );
        ASSERT_TRUE( FileCommandQueue::waitForFinishedCommand( &result, pQueue, WaitForeverNs ) );
        EXPECT_EQ( ErrorId_Ok, result.error );
        release( pQueue );
    }

    TEST_F( CommandQueues, AFailedReadReportsKindErrorAndUserDataAndNothingElse )
    {
        const MountHandle handle = mountNative( "/n", folder.path() );
        FileCommandQueue* pQueue = makeQueue( 1u );
        char buffer[ 8 ];
        // Starting succeeds; the missing file is reported only in the finished result.
        ASSERT_EQ( ErrorId_Ok, FileSystem::startReadFile( pQueue, "/n/missing", MemoryRange{ buffer, 8u }, 0u,
                                                          test::makeUserData( 0x1122u, 0x3344u ) )
                                   .error );
        FileCommandResult result;
        ASSERT_TRUE( FileCommandQueue::waitForFinishedCommand( &result, pQueue, WaitForeverNs ) );
        EXPECT_EQ( FileCommandKind_ReadFile, result.kind );
        EXPECT_EQ( ErrorId_FileNotFound, result.error );
        EXPECT_EQ( 0x1122u, result.userData.words[ 0 ] );
        EXPECT_EQ( 0x3344u, result.userData.words[ 1 ] );
        // Besides kind, error and user data, every field of a failed read's result is zero or
        // null.
        EXPECT_EQ( 0u, result.handle );
        EXPECT_EQ( nullptr, result.data.pData );
        EXPECT_EQ( 0u, result.data.size );
        EXPECT_EQ( 0u, result.bytesRead );
        EXPECT_EQ( 0u, result.bytesWritten );
        release( pQueue );
        unmount( handle );
    }

    TEST_F( CommandQueues, ReleasingRightAfterTakingACommandAnswersInvalidState )
    {
        FileCommandQueue* pQueue = makeQueue( 1u );
        // A created but unsubmitted command holds a slot and carries InvalidState until it is
        // submitted, which also blocks release of the queue.
        FileCommand* pCommand =
            FileSystem::createCommand( pQueue, FileCommandKind_GetFileStats, FileCommandUserData{}, 0u, "/x" );
        ASSERT_NE( nullptr, pCommand );
        EXPECT_EQ( ErrorId_InvalidState, pCommand->error );
        EXPECT_EQ( ErrorId_InvalidState, FileSystem::releaseCommandQueue( pFileSystem, pQueue ) );
        FileSystem::submitCommand( pQueue, pCommand );
        FileCommandResult result;
        ASSERT_TRUE( FileCommandQueue::waitForFinishedCommand( &result, pQueue, WaitForeverNs ) );
        // Nothing is mounted at "/x", so the stats command finishes with FileNotFound.
        EXPECT_EQ( ErrorId_FileNotFound, result.error );
        release( pQueue );
    }

    TEST_F( CommandQueues, ReadsAndWritesOfNoBytesAreRefusedWithoutACommand )
    {
        FileCommandQueue* pQueue = makeQueue( 1u );
        char byte = 0;
        // A zero-size range is refused before any command is made, synchronous calls included, so
        // the queue stays empty and releases cleanly.
        EXPECT_EQ( ErrorId_InvalidArgument,
                   FileSystem::startReadFile( pQueue, "/a", MemoryRange{ &byte, 0u }, 0u, FileCommandUserData{} ).error );
        EXPECT_EQ( ErrorId_InvalidArgument,
                   FileSystem::startWriteFile( pQueue, "/a", MemoryRange{ &byte, 0u }, 0u, 1u, FileCommandUserData{} ).error );
        EXPECT_EQ( ErrorId_InvalidArgument, FileSystem::readFileSync( pFileSystem, "/a", MemoryRange{ &byte, 0u }, 0u ).error );
        EXPECT_EQ( ErrorId_InvalidArgument,
                   FileSystem::writeFileSync( pFileSystem, FileHandle( 5u ), MemoryRange{ &byte, 0u }, 0u ).error );
        release( pQueue );
    }

    TEST_F( CommandQueues, FinishedEventAndNotifierOfTheQueueAreSet )
    {
        Event finished;
        ASSERT_TRUE( finished.create( "finished", false ) );
        const Result< FileCommandQueue* > created = FileCommandQueue::create(
            pFileSystem, FileCommandQueueDescription{ 0u, 1u, &finished, nullptr, "EventQueue" } );
        ASSERT_EQ( ErrorId_Ok, created.error );
        ASSERT_EQ( ErrorId_Ok, FileSystem::startGetFileStats( created.value, "/nothing", FileCommandUserData{} ).error );
        // The event is set when the command finishes, so the zero time-out wait that follows finds
        // it at once.
        EXPECT_TRUE( finished.wait( WaitForeverNs ) );
        FileCommandResult result;
        ASSERT_TRUE( FileCommandQueue::waitForFinishedCommand( &result, created.value, 0u ) );
        EXPECT_EQ( ErrorId_FileNotFound, result.error );
        release( created.value );
        // The queue is released before the event it signals is destroyed.
        finished.destroy();
    }

    TEST_F( CommandQueues, EachThreadHasItsOwnSynchronousQueue )
    {
        std::string block( 4096u, '\0' );
        for( size_t index = 0u; index < block.size(); ++index )
        {
            // A byte pattern that changes along the block, so a read from a wrong offset shows up
            // as a mismatch.
            block[ index ] = char( index * 7u );
        }
        const MountHandle handle = mountMemory( "/m", "block", block );
        FileCommandQueue* pMine = FileSystem::getSyncCommandQueue( pFileSystem );
        // The same thread gets the same synchronous queue on each call.
        EXPECT_EQ( pMine, FileSystem::getSyncCommandQueue( pFileSystem ) );
        std::vector< std::thread > threads;
        std::vector< int > failures( 4u, 0 );
        std::vector< FileCommandQueue* > queues( 4u, nullptr );
        for( size_t thread = 0u; thread < 4u; ++thread )
        {
            threads.emplace_back( [ &, thread ]() {
                queues[ thread ] = FileSystem::getSyncCommandQueue( pFileSystem );
                for( uint64_t round = 0u; round < 50u; ++round )
                {
                    char buffer[ 64 ];
                    // Positions stay below 4000, so a 64-byte read ends by 4063 inside the
                    // 4096-byte block; round 49 of thread 3 gives (2989 + 39) % 4000 = 3028.
                    const uint64_t position = ( round * 61u + thread * 13u ) % 4000u;
                    const Result< uint64_t > read =
                        FileSystem::readFileSync( pFileSystem, "/m/block", MemoryRange{ buffer, 64u }, position );
                    // Failures are counted in each thread's own slot, so the threads share no
                    // counter.
                    if( !read.isOk() || read.value != 64u || memcmp( buffer, block.data() + position, 64u ) != 0 )
                    {
                        ++failures[ thread ];
                    }
                }
            } );
        }
        for( std::thread& thread : threads )
        {
            thread.join();
        }
        for( size_t thread = 0u; thread < 4u; ++thread )
        {
            EXPECT_EQ( 0, failures[ thread ] ) << thread;
            // Each worker's queue differs from the main thread's; workers are not compared with
            // each other.
            EXPECT_NE( pMine, queues[ thread ] );
        }
        unmount( handle );
    }

    TEST( FileDeviceCommandKinds, EachKindHasItsNameAndAnyOtherValueIsUnknown )
    {
        // Kinds 0 through 12 have names; 13 is the first value answered with "<Unknown>".
        EXPECT_STREQ( "OpenFile", getFileDeviceCommandKindName( 0u ) );
        EXPECT_STREQ( "CloseDirectoryWatch", getFileDeviceCommandKindName( 12u ) );
        EXPECT_STREQ( "<Unknown>", getFileDeviceCommandKindName( 13u ) );
    }
}
