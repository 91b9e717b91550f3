/*
 * Tests the native folder device in two ways. HeldNativeDevice drives a NativeFileDevice directly:
 * it starts the device with an event notifier, builds FileDeviceCommand records by hand over two
 * native handles to one 1000-byte file, and submits them. First it blocks the device's worker on a
 * path read of a FIFO, so that later commands queue up. Opening the FIFO's write end releases the
 * worker, and takeFinished collects results each time the notifier fires. The NativeDevice tests
 * go through the file system and a mount at /n. They cover path writes and their flags, rename and
 * directory calls, handle operations, names that climb out of the mounted folder, and directory
 * watches.
 */
#include "file_testsupport/sources/global/file_test_support.h"

#include "base/sources/global/string_utilities.h"
#include "file/sources/global/file_device.h"
#include "os/sources/global/event_notifier.h"
#include "os/sources/global/native_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        using NativeDevice = test::FileSystemFixture;

        // The device alone, fed by hand: a path read of a pipe holds its worker until the test writes to the pipe,
        // so that everything submitted meanwhile waits in one list.
        class HeldNativeDevice : public ::testing::Test
        {
          protected:
            void SetUp() override
            {
                // The notifier is made first because the device is started with it and signals it
                // when commands finish.
                const Result< EventNotifier* > notifier = EventNotifier::create( &allocator, "test" );
                ASSERT_TRUE( notifier.isOk() );
                pNotifier = notifier.value;
                ASSERT_EQ( ErrorId_Ok, device.start( &allocator, nullptr, pNotifier ) );
                // The folder path is stored with a trailing slash; holdWorker's relative path
                // "pipe" names the FIFO inside it.
                copyString( mountData.path, sizeof( mountData.path ), ( folder.path() + "/" ).c_str() );
                // Opening a FIFO for reading blocks until some process opens it for writing, which
                // is what holds the worker.
                ASSERT_EQ( 0, mkfifo( ( folder / "pipe" ).c_str(), 0600 ) );
                std::string content( 1000u, '\0' );
                for( size_t index = 0u; index < content.size(); ++index )
                {
                    // Byte i holds i % 251, so the first byte read at position p is p % 251:
                    // position 300 gives 49.
                    content[ index ] = char( index % 251u );
                }
                test::writeTextFile( folder / "data.bin", content );
                // The two entries are separate handles to the same file, so the device sees two
                // different files.
                for( NativeFileHandle& handle : handles )
                {
                    const NativeFileHandleResult opened =
                        openNativeFileHandle( ( folder / "data.bin" ).c_str(), FileAccessMode_Read );
                    ASSERT_TRUE( opened.isOk() );
                    handle = opened.value;
                }
            }

            void TearDown() override
            {
                // The device is stopped before the handles and the notifier it was given are
                // released.
                device.stop();
                for( NativeFileHandle handle : handles )
                {
                    closeNativeHandle( handle );
                }
                EventNotifier::destroy( &allocator, pNotifier );
            }

            FileDeviceCommand* makeRead( uint32_t handleIndex, uint64_t position )
            {
                commands.push_back( std::make_unique< FileDeviceCommand >() );
                FileDeviceCommand* pCommand = commands.back().get();
                // Zeroing the whole record leaves every field not set here empty, including pPath,
                // so the command reads by handle.
                memset( static_cast< void* >( pCommand ), 0, sizeof( FileDeviceCommand ) );
                // Device kinds are the queue's command kinds shifted down by FileDeviceKindOffset.
                pCommand->deviceKind = FileCommandKind_ReadFile - FileDeviceKindOffset;
                pCommand->pMountData = &mountData;
                // deviceFile holds the native handle plus one.
                pCommand->deviceFile = uint64_t( handles[ handleIndex ] ) + 1u;
                pCommand->position = position;
                // Each read asks for 8 bytes into its own buffer, which the fixture keeps alive
                // until the test ends.
                buffers.push_back( std::make_unique< uint8_t[] >( 8u ) );
                pCommand->pBuffer = buffers.back().get();
                pCommand->bufferSize = 8u;
                return pCommand;
            }

            // Submits a path read of the pipe: the worker's open waits for a writer, and with it the worker.
            FileDeviceCommand* holdWorker()
            {
                // makeRead supplies the buffer and the other fields; setting pPath turns it into a
                // path read.
                FileDeviceCommand* pHold = makeRead( 0u, 0u );
                pHold->pPath = "pipe";
                device.submitCommand( pHold );
                return pHold;
            }

            // Opening the writing end lets the worker's open return.
            void releaseWorker()
            {
                // With the worker's open already waiting as the reader, this open returns at once,
                // and closing it lets the worker go on.
                writer = ::open( ( folder / "pipe" ).c_str(), O_WRONLY );
                EXPECT_GE( writer, 0 );
                ::close( writer );
            }

            // Finished commands in the order the worker finished them.
            std::vector< FileDeviceCommand* > takeFinished( size_t count )
            {
                std::vector< FileDeviceCommand* > finished;
                // One wake of the notifier can stand for several finished commands, so the inner
                // loop drains them all before waiting again.
                while( finished.size() < count )
                {
                    pNotifier->wait( WaitForeverNs );
                    while( FileDeviceCommand* pCommand = device.takeFinishedCommand() )
                    {
                        finished.push_back( pCommand );
                    }
                }
                return finished;
            }

            test::RecordingAllocator allocator;
            test::TempFolder folder;
            EventNotifier* pNotifier = nullptr;
            NativeFileDevice device;
            NativeFileDeviceMountData mountData{};
            NativeFileHandle handles[ 2 ] = { InvalidNativeFileHandle, InvalidNativeFileHandle };
            std::vector< std::unique_ptr< FileDeviceCommand > > commands;
            std::vector< std::unique_ptr< uint8_t[] > > buffers;
            int writer = -1;
        };
    }

    TEST_F( HeldNativeDevice, ReadsOfOneFileSubmittedTogetherRunInAscendingPosition )
    {
        FileDeviceCommand* pHold = holdWorker();
        FileDeviceCommand* p300 = makeRead( 0u, 300u );
        FileDeviceCommand* p100 = makeRead( 0u, 100u );
        FileDeviceCommand* p200 = makeRead( 0u, 200u );
        for( FileDeviceCommand* pCommand : { p300, p100, p200 } )
        {
            device.submitCommand( pCommand );
        }
        releaseWorker();
        // The hold finishes first, then the three reads, submitted as 300, 100, 200, run sorted as
        // 100, 200, 300.
        const std::vector< FileDeviceCommand* > order = takeFinished( 4u );
        EXPECT_EQ( ( std::vector< FileDeviceCommand* >{ pHold, p100, p200, p300 } ), order );
        for( FileDeviceCommand* pCommand : { p100, p200, p300 } )
        {
            EXPECT_EQ( ErrorId_Ok, pCommand->error );
            EXPECT_EQ( 8u, pCommand->bytesDone );
            // Each buffer's first byte must match the fill pattern, which shows the read used the
            // right position.
            EXPECT_EQ( uint8_t( pCommand->position % 251u ), static_cast< uint8_t* >( pCommand->pBuffer )[ 0 ] );
        }
    }

    TEST_F( HeldNativeDevice, AReadOfAnotherFileEndsTheBatch )
    {
        holdWorker();
        FileDeviceCommand* p300 = makeRead( 0u, 300u );
        FileDeviceCommand* p100 = makeRead( 0u, 100u );
        // pOther uses the second handle, so the device treats it as another file.
        FileDeviceCommand* pOther = makeRead( 1u, 50u );
        FileDeviceCommand* p200 = makeRead( 0u, 200u );
        for( FileDeviceCommand* pCommand : { p300, p100, pOther, p200 } )
        {
            device.submitCommand( pCommand );
        }
        releaseWorker();
        const std::vector< FileDeviceCommand* > order = takeFinished( 5u );
        // The reads before pOther run as one batch sorted to 100, 300, followed by pOther and
        // p200. The hold result is skipped by starting one element in.
        EXPECT_EQ( ( std::vector< FileDeviceCommand* >{ p100, p300, pOther, p200 } ),
                   std::vector< FileDeviceCommand* >( order.begin() + 1, order.end() ) );
    }

    TEST_F( NativeDevice, PathWritesAppendAtTheEndCreateFoldersAndReplace )
    {
        test::writeTextFile( folder / "log.txt", "abc" );
        const MountHandle handle = mountNative( "/n", folder.path() );
        struct Case
        {
            const char* pPath;
            const char* pText;
            uint64_t position;
            uint32_t flags;
            const char* pNativeName;
            const char* pExpected;
        };
        // FilePositionAtEnd appends after "abc". The second case needs CreateFolders for
        // new/deeper. Replace makes "Z" the whole file. The last case has no flags, so it writes
        // at position 1 and keeps byte 0, giving "ZYY".
        const Case cases[] = {
            { "/n/log.txt", "def", FilePositionAtEnd, 0u, "log.txt", "abcdef" },
            { "/n/new/deeper/f.txt", "xyz", 0u, FileWriteFlag_Replace | FileWriteFlag_CreateFolders, "new/deeper/f.txt", "xyz" },
            { "/n/log.txt", "Z", 0u, FileWriteFlag_Replace | FileWriteFlag_Flush, "log.txt", "Z" },
            { "/n/log.txt", "YY", 1u, 0u, "log.txt", "ZYY" },
        };
        for( const Case& entry : cases )
        {
            const Result< uint64_t > written = FileSystem::writeFileSync(
                pFileSystem, entry.pPath, MemoryRange{ const_cast< char* >( entry.pText ), strlen( entry.pText ) },
                entry.position, entry.flags );
            EXPECT_EQ( ErrorId_Ok, written.error ) << entry.pPath;
            // Each write reports every byte of its text as written.
            EXPECT_EQ( strlen( entry.pText ), written.value );
            EXPECT_EQ( entry.pExpected, test::readTextFile( folder / entry.pNativeName ) ) << entry.pPath;
        }
        // Without the create-folders bit a missing folder is an error like any other.
        char byte = 'q';
        EXPECT_EQ( ErrorId_FileNotFound,
                   FileSystem::writeFileSync( pFileSystem, "/n/absent/f", MemoryRange{ &byte, 1u }, 0u, 1u ).error );
        unmount( handle );
    }

    TEST_F( NativeDevice, RenameStaysInTheFolderAndDirectoryDeletesAreNeverRecursive )
    {
        const MountHandle handle = mountNative( "/n", folder.path() );
        ASSERT_EQ( ErrorId_Ok, FileSystem::createDirectorySync( pFileSystem, "/n/a/b", true ) );
        test::writeTextFile( folder / "a/b/old.txt", "content" );
        // The new name is taken as a plain name in the file's own folder, so the file stays in
        // a/b.
        EXPECT_EQ( ErrorId_Ok, FileSystem::renameFileSync( pFileSystem, "/n/a/b/old.txt", "new.txt" ) );
        EXPECT_EQ( "content", test::readTextFile( folder / "a/b/new.txt" ) );
        EXPECT_FALSE( test::pathExists( folder / "a/b/old.txt" ) );
        // A new name is a name: it cannot move the file elsewhere.
        EXPECT_EQ( ErrorId_InvalidArgument, FileSystem::renameFileSync( pFileSystem, "/n/a/b/new.txt", "../moved.txt" ) );

        // Even with true as the last argument, the folder still holding new.txt is refused as not
        // empty.
        EXPECT_EQ( ErrorId_DirectoryNotEmpty, FileSystem::deleteDirectorySync( pFileSystem, "/n/a/b", true ) );
        EXPECT_EQ( ErrorId_Ok, FileSystem::deleteFileSync( pFileSystem, "/n/a/b/new.txt" ) );
        EXPECT_EQ( ErrorId_Ok, FileSystem::deleteDirectorySync( pFileSystem, "/n/a/b", false ) );
        EXPECT_FALSE( test::pathExists( folder / "a/b" ) );
        // Without the create flag the missing parent x makes the call fail with FileNotFound.
        EXPECT_EQ( ErrorId_FileNotFound, FileSystem::createDirectorySync( pFileSystem, "/n/x/y", false ) );
        unmount( handle );
    }

    TEST_F( NativeDevice, OpenReadWriteStatsAndCloseByHandle )
    {
        const MountHandle handle = mountNative( "/n", folder.path() );
        // h.bin does not exist before this call; the ReadWrite open creates it, as the size of 11
        // below shows.
        const Result< FileHandle > opened = FileSystem::openFileSync( pFileSystem, "/n/h.bin", FileAccessMode_ReadWrite, false );
        ASSERT_EQ( ErrorId_Ok, opened.error );
        char text[] = "hello world";
        EXPECT_EQ( 11u, FileSystem::writeFileSync( pFileSystem, opened.value, MemoryRange{ text, 11u }, 0u ).value );
        EXPECT_EQ( ErrorId_Ok, FileSystem::flushFileSync( pFileSystem, opened.value ) );
        // The stats are taken through the handle after the flush and count all 11 bytes.
        const Result< FileStats > stats = FileSystem::getFileStatsSync( pFileSystem, opened.value );
        EXPECT_EQ( ErrorId_Ok, stats.error );
        EXPECT_EQ( 11u, stats.value.size );
        EXPECT_TRUE( stats.value.exists );
        char read[ 5 ];
        // Position 6 of "hello world" starts "world"; a read at 11, the size, gives EofReached
        // instead.
        const Result< uint64_t > done = FileSystem::readFileSync( pFileSystem, opened.value, MemoryRange{ read, 5u }, 6u );
        EXPECT_EQ( 5u, done.value );
        EXPECT_EQ( "world", std::string( read, 5u ) );
        EXPECT_EQ( ErrorId_EofReached, FileSystem::readFileSync( pFileSystem, opened.value, MemoryRange{ read, 5u }, 11u ).error );
        EXPECT_EQ( ErrorId_Ok, FileSystem::closeFileSync( pFileSystem, opened.value ) );
        // The handle is gone: using it again is refused, not undefined.
        EXPECT_EQ( ErrorId_InvalidArgument, FileSystem::closeFileSync( pFileSystem, opened.value ) );

        const Result< FileStats > missing = FileSystem::getFileStatsSync( pFileSystem, "/n/none" );
        // A missing file is not an error for stats: the call returns Ok with exists false.
        EXPECT_EQ( ErrorId_Ok, missing.error );
        EXPECT_FALSE( missing.value.exists );
        unmount( handle );
    }

    TEST_F( NativeDevice, NamesThatClimbOutOfTheMountedFolderAreRefused )
    {
        test::TempFolder outside;
        test::writeTextFile( outside / "secret.txt", "secret" );
        const std::string inner = folder / "inner";
        ASSERT_EQ( 0, ::mkdir( inner.c_str(), 0700 ) );
        const MountHandle handle = mountNative( "/n", inner );
        // The name climbs two levels above inner, the mounted folder, and then names the other
        // temporary folder.
        const std::string climb = "/n/../../" + outside.path().substr( outside.path().rfind( '/' ) + 1u ) + "/secret.txt";
        EXPECT_EQ( "<invalid argument>", readWhole( climb.c_str() ) );
        // a/../.. ends one level above the mounted folder and is refused the same way as the
        // longer climb.
        EXPECT_EQ( "<invalid argument>", readWhole( "/n/a/../../x" ) );
        unmount( handle );
    }

    TEST_F( NativeDevice, DirectoryWatchesWithoutAWatchServiceFallThroughToNotFound )
    {
        const MountHandle handle = mountNative( "/n", folder.path() );
        const Result< FileHandle > watch = FileSystem::openDirectoryWatchSync( pFileSystem, "/n" );
        // Neither the native mount nor any other answers the watch, so the call gives FileNotFound
        // and handle 0.
        EXPECT_EQ( ErrorId_FileNotFound, watch.error );
        EXPECT_EQ( 0u, watch.value );
        unmount( handle );
    }
}
