/*
 * Checks the memory device through the file system's synchronous calls; the device serves one
 * named in-memory block under a mount path. Reads by path and by handle stop at the block's end,
 * and a start at or past the end gives EofReached with no bytes. Stats describe the block as an
 * existing, read-only file with InvalidTimeSeconds as its modification time. Names the device does
 * not match exactly, and writes, go on to the older native mount at the same path.
 */
#include "file_testsupport/sources/global/file_test_support.h"

#include "os/sources/global/native_file.h"
#include "os/sources/global/os_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quor
{
    namespace
    {
        using MemoryDevice = test::FileSystemFixture;
    }

    TEST_F( MemoryDevice, ReadsAreCutAtTheEndOfTheBlock )
    {
        const std::string block = "0123456789";
        const MountHandle handle = mountMemory( "/m", "ten.bin", block );
        struct Case
        {
            uint64_t position;
            uint64_t size;
            ErrorId error;
            std::string bytes;
        };
        // At 8 with size 4 only bytes 8 and 9 remain, so two bytes come back with Ok; at 10, the
        // end itself, and at 1000, past it, the read gives EofReached.
        const Case cases[] = {
            { 0u, 4u, ErrorId_Ok, "0123" },
            { 8u, 4u, ErrorId_Ok, "89" },
            { 10u, 4u, ErrorId_EofReached, "" },
            { 1000u, 1u, ErrorId_EofReached, "" },
        };
        for( const Case& entry : cases )
        {
            // The largest size asked for is 4, so an 8-byte buffer holds every case; zeroing it
            // keeps the buffer defined when nothing is read.
            char buffer[ 8 ] = {};
            const Result< uint64_t > read =
                FileSystem::readFileSync( pFileSystem, "/m/ten.bin", MemoryRange{ buffer, entry.size }, entry.position );
            EXPECT_EQ( entry.error, read.error ) << entry.position;
            // The value is only trusted on Ok, so on EofReached the comparison is against zero
            // bytes.
            EXPECT_EQ( entry.bytes, std::string( buffer, read.error == ErrorId_Ok ? read.value : 0u ) ) << entry.position;
        }
        // By handle as well.
        const Result< FileHandle > opened = FileSystem::openFileSync( pFileSystem, "/m/ten.bin", FileAccessMode_Read, false );
        ASSERT_EQ( ErrorId_Ok, opened.error );
        char buffer[ 3 ];
        // Position 7 with 3 bytes ends exactly at the last byte, so all 3 come back.
        EXPECT_EQ( 3u, FileSystem::readFileSync( pFileSystem, opened.value, MemoryRange{ buffer, 3u }, 7u ).value );
        EXPECT_EQ( "789", std::string( buffer, 3u ) );
        EXPECT_EQ( ErrorId_Ok, FileSystem::closeFileSync( pFileSystem, opened.value ) );
        unmount( handle );
    }

    TEST_F( MemoryDevice, StatsNameTheBlockAsAnExistingReadOnlyFileWithoutTime )
    {
        const std::string block( 77u, 'b' );
        const MountHandle handle = mountMemory( "/m", "f", block );
        const Result< FileStats > stats = FileSystem::getFileStatsSync( pFileSystem, "/m/f" );
        ASSERT_EQ( ErrorId_Ok, stats.error );
        EXPECT_EQ( 77u, stats.value.size );
        EXPECT_TRUE( stats.value.exists );
        EXPECT_FALSE( stats.value.writable );
        // The block has no time, and the cast matches the width of modificationTime.
        EXPECT_EQ( uint64_t( InvalidTimeSeconds ), stats.value.modificationTime );
        EXPECT_EQ( std::string( 77u, 'b' ), readWhole( "/m/f" ) );
        unmount( handle );
    }

    TEST_F( MemoryDevice, NamesMatchCaseSensitivelyAndWhatTheDeviceDoesNotServeGoesToTheNextMount )
    {
        test::writeTextFile( folder / "f.txt", "on disk" );
        test::writeTextFile( folder / "F.TXT", "upper on disk" );
        const MountHandle native = mountNative( "/m", folder.path() );
        const std::string block = "in memory";
        // The memory mount is made after the native one at the same path, so lookups ask it first.
        const MountHandle memory = mountMemory( "/m", "f.txt", block );

        // The exact name f.txt is served from the block, not from the folder's file.
        EXPECT_EQ( "in memory", readWhole( "/m/f.txt" ) );
        // Another case is another name: the memory file answers 9 and the folder serves its own file.
        EXPECT_EQ( "upper on disk", readWhole( "/m/F.TXT" ) );
        // Writing is not served by the memory device: the folder behind it takes the write.
        char text[] = "written";
        // The path names a file the memory device serves, yet the write lands on the folder's
        // f.txt.
        EXPECT_EQ( ErrorId_Ok, FileSystem::writeFileSync( pFileSystem, "/m/f.txt", MemoryRange{ text, 7u }, 0u,
                                                          FileWriteFlag_Replace )
                                   .error );
        EXPECT_EQ( "written", test::readTextFile( folder / "f.txt" ) );
        // Opening for write access also passes through to the folder.
        const Result< FileHandle > forWriting = FileSystem::openFileSync( pFileSystem, "/m/f.txt", FileAccessMode_Write, false );
        ASSERT_EQ( ErrorId_Ok, forWriting.error );
        EXPECT_EQ( ErrorId_Ok, FileSystem::closeFileSync( pFileSystem, forWriting.value ) );
        // The write-access open emptied the folder's file, so the earlier "written" is gone.
        EXPECT_EQ( "", test::readTextFile( folder / "f.txt" ) );
        unmount( memory );
        unmount( native );
    }
}
