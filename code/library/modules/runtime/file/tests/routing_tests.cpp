/*
 * Checks how path commands are routed across mounts: through chains of aliases, from a newer mount
 * at the same point to an older one only when the newer answers not found, to the deepest mount
 * point alone, and for handle reads to the mount that opened the file. It also covers alias loops,
 * the statistics counters, and many asynchronous reads on a command queue, both waited for and
 * left in flight when the file system is destroyed. Tests mount what they need on the plain
 * FileSystemFixture and mostly unmount in the reverse order.
 */
#include "file_testsupport/sources/global/file_test_support.h"

#include "os/sources/global/native_directory.h"
#include "os/sources/global/native_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using Routing = test::FileSystemFixture;
    }

    TEST_F( Routing, AliasesLeadThroughToTheFolderWithTheRemainingPath )
    {
        ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "data" ).c_str() ) );
        test::writeTextFile( folder / "data/x.bin", "x" );
        const MountHandle native = mountNative( "/gamebuild_path", folder.path() );
        // An alias to a native mount, and below it an alias to that alias; both keep the path that
        // remains after the mount point.
        const MountHandle gamebuild = mountAlias( "/gamebuild", "/gamebuild_path" );
        const MountHandle content = mountAlias( "/content", "/gamebuild" );
        EXPECT_EQ( "x", readWhole( "/gamebuild//data/x.bin" ) );
        // Doubled and trailing separators are ignored.
        EXPECT_EQ( "x", readWhole( "/content/data//x.bin/" ) );
        EXPECT_EQ( "<file not found>", readWhole( "/content/data/y.bin" ) );
        unmount( content );
        unmount( gamebuild );
        unmount( native );
    }

    TEST_F( Routing, AFileMissingFromTheNewerMountIsServedByTheOlderOne )
    {
        test::writeTextFile( folder / "both.txt", "older both" );
        test::writeTextFile( folder / "only.txt", "older only" );
        const MountHandle older = mountNative( "/gamebuild", folder.path() );
        const std::string block = "newer both";
        // A newer mount at the same point, holding just both.txt.
        const MountHandle newer = mountMemory( "/gamebuild", "both.txt", block );
        const MountHandle content = mountAlias( "/content", "/gamebuild" );
        EXPECT_EQ( "newer both", readWhole( "/content/both.txt" ) );
        // only.txt is missing from the newer mount, so the older native one answers.
        EXPECT_EQ( "older only", readWhole( "/content/only.txt" ) );
        unmount( content );
        unmount( newer );
        unmount( older );
    }

    TEST_F( Routing, TheDeepestMountPointDecidesAndAShallowerOneIsNotTried )
    {
        const std::string block = "deep";
        const MountHandle deep = mountMemory( "/x/y", "f", block );
        // Mounted after the deeper one, yet paths under /x/y still go to /x/y.
        const MountHandle root = mountMemory( "/", "x", block );
        // "/x" has no entries of its own: the command ends there.
        EXPECT_EQ( "<file not found>", readWhole( "/x/f" ) );
        EXPECT_EQ( "deep", readWhole( "/x/y/f" ) );
        // Only the root mount point matches, and the root has no nowhere/f.
        EXPECT_EQ( "<file not found>", readWhole( "/nowhere/f" ) );
        unmount( root );
        unmount( deep );
    }

    TEST_F( Routing, AnErrorOtherThanNotFoundEndsTheCommandWithoutTryingOlderMounts )
    {
        const std::string block = "memory";
        // The older mount holds a file whose name contains a parent step.
        const MountHandle older = mountMemory( "/m", "a/../b", block );
        const MountHandle newer = mountNative( "/m", folder.path() );
        // The folder refuses the name with 15; the memory file that would match is not asked.
        EXPECT_EQ( "<invalid argument>", readWhole( "/m/a/../b" ) );
        unmount( newer );
        unmount( older );
    }

    TEST_F( Routing, AReadByHandleGoesToTheMountThatOpenedTheFile )
    {
        test::writeTextFile( folder / "f", "from the folder" );
        const MountHandle native = mountNative( "/m", folder.path() );
        // Opened while the folder is the only mount at /m.
        const Result< FileHandle > opened = FileSystem::openFileSync( pFileSystem, "/m/f", FileAccessMode_Read, false );
        ASSERT_EQ( ErrorId_Ok, opened.error );
        const std::string block = "from memory";
        // From here a newer mount at /m answers path commands for f.
        const MountHandle memory = mountMemory( "/m", "f", block );
        char buffer[ 15 ];
        // buffer holds exactly the 15 characters of "from the folder".
        const Result< uint64_t > read = FileSystem::readFileSync( pFileSystem, opened.value, MemoryRange{ buffer, 15u }, 0u );
        EXPECT_EQ( "from the folder", std::string( buffer, read.value ) );
        // A path read, unlike the handle read, goes to the newer memory mount.
        EXPECT_EQ( "from memory", readWhole( "/m/f" ) );
        EXPECT_EQ( ErrorId_Ok, FileSystem::closeFileSync( pFileSystem, opened.value ) );
        unmount( memory );
        unmount( native );
    }

    TEST_F( Routing, AliasLoopsEndWithNotFound )
    {
        const MountHandle a = mountAlias( "/a", "/b" );
        // /a and /b point at each other, and /c points below itself.
        const MountHandle b = mountAlias( "/b", "/a" );
        const MountHandle self = mountAlias( "/c", "/c/d" );
        // Resolution ends and answers not found instead of following the loop.
        EXPECT_EQ( "<file not found>", readWhole( "/a/f" ) );
        EXPECT_EQ( "<file not found>", readWhole( "/c/f" ) );
        unmount( self );
        unmount( b );
        unmount( a );
    }

    TEST_F( Routing, StatisticsCountCommandsAndBytes )
    {
        const std::string block( 100u, 'q' );
        const MountHandle memory = mountMemory( "/m", "f", block );
        EXPECT_EQ( block, readWhole( "/m/f" ) );
        FileSystemStatistics statistics;
        // The single whole-file read shows as 100 bytes on the memory device, one ReadWholeFile
        // command submitted, and none in flight or outstanding once readWhole has returned.
        FileSystem::copyStatistics( &statistics, pFileSystem );
        EXPECT_EQ( 100u, statistics.devices[ FileDeviceStatisticsIndex_Memory ].bytesRead );
        EXPECT_EQ( 0u, statistics.devices[ FileDeviceStatisticsIndex_Memory ].commandsInFlight );
        EXPECT_EQ( 1u, statistics.commandsSubmittedByKind[ FileCommandKind_ReadWholeFile ] );
        EXPECT_EQ( 0u, statistics.commandsOutstanding );
        unmount( memory );
    }

    TEST_F( Routing, ManyReadsInFlightAllFinishAndAShutDownRightAfterLeaksNothing )
    {
        std::string content( 64u * 1024u, '\0' );
        for( size_t index = 0u; index < content.size(); ++index )
        {
            // Each byte depends on its offset, so a block landing in the wrong buffer would not
            // compare equal.
            content[ index ] = char( index * 31u + 7u );
        }
        test::writeTextFile( folder / "big.bin", content );
        const MountHandle native = mountNative( "/n", folder.path() );
        const Result< FileCommandQueue* > queue =
            FileCommandQueue::create( pFileSystem, FileCommandQueueDescription{ 0u, 64u, nullptr, nullptr, "Readers" } );
        ASSERT_TRUE( queue.isOk() );
        const Result< FileHandle > opened = FileSystem::openFileSync( pFileSystem, "/n/big.bin", FileAccessMode_Read, false );
        ASSERT_TRUE( opened.isOk() );
        std::vector< std::vector< char > > buffers( 64u, std::vector< char >( 1024u ) );
        for( uint64_t index = 0u; index < 64u; ++index )
        {
            // Backwards, so that gathering has something to sort.
            const uint64_t position = ( 63u - index ) * 1024u;
            // Each read carries its index and file position as user data; words[1] gives the
            // position back when the result arrives.
            ASSERT_TRUE( FileSystem::startReadFile( queue.value, opened.value, MemoryRange{ buffers[ index ].data(), 1024u },
                                                    position, test::makeUserData( index, position ) )
                             .isOk() );
        }
        uint64_t finished = 0u;
        FileCommandResult result;
        // A wait can end on a signal whose command was already taken: false only says "nothing yet".
        while( finished < 64u )
        {
            if( !FileCommandQueue::waitForFinishedCommand( &result, queue.value, WaitForeverNs ) )
            {
                continue;
            }
            ++finished;
            EXPECT_EQ( ErrorId_Ok, result.error );
            EXPECT_EQ( 1024u, result.bytesRead );
            // Compared with the bytes at the position carried in the user data, so results may
            // finish in any order.
            EXPECT_EQ( 0, memcmp( result.data.pData, content.data() + result.userData.words[ 1 ], 1024u ) );
        }
        EXPECT_EQ( 64u, finished );
        EXPECT_EQ( ErrorId_Ok, FileSystem::closeFileSync( pFileSystem, opened.value ) );
        // Released only after all 64 results have been taken.
        EXPECT_EQ( ErrorId_Ok, FileSystem::releaseCommandQueue( pFileSystem, queue.value ) );
        unmount( native );
    }

    TEST_F( Routing, DestroyingWithCommandsStillInFlightFinishesThemAndLeaksNothing )
    {
        std::string content( 256u * 1024u, 'z' );
        test::writeTextFile( folder / "big.bin", content );
        // The mount handle is dropped: the mount is left for destroy to remove.
        mountNative( "/n", folder.path() );
        const Result< FileCommandQueue* > queue =
            FileCommandQueue::create( pFileSystem, FileCommandQueueDescription{ 1u, 64u, nullptr, nullptr, "Abandoned" } );
        ASSERT_TRUE( queue.isOk() );
        // The buffers are declared before the destroy call and stay alive while it finishes the
        // reads into them.
        std::vector< std::vector< char > > buffers( 64u, std::vector< char >( 4096u ) );
        for( uint64_t index = 0u; index < 64u; ++index )
        {
            // Reads by path, 4096 bytes at each 4096-byte step, covering all 256 KiB.
            ASSERT_TRUE( FileSystem::startReadFile( queue.value, "/n/big.bin", MemoryRange{ buffers[ index ].data(), 4096u },
                                                    index * 4096u, FileCommandUserData{} )
                             .isOk() );
        }
        // Neither the queue nor the mount is released: destruction finishes the commands and frees both.
        FileSystem::destroy( pFileSystem );
        // The fixture's pointer is cleared once the system it pointed to has been destroyed.
        pFileSystem = nullptr;
    }
}
