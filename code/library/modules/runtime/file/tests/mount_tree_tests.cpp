/*
 * Exercises the mount tree. A mount path is split into components, each component gets its own
 * node, and each node keeps the entries mounted there. The entries are printed and asked in order,
 * with the newest first. Lookups walk the components byte for byte down to the deepest node that
 * has entries. Unmounting removes the entry and prunes nodes that nothing uses. Handles encode a
 * node index and an entry index, and stale ones are refused. A mount can fail on path form, depth
 * or pool size. An unmount of an entry with open files completes on a command queue only after
 * those files close.
 */
#include "file_testsupport/sources/global/file_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    namespace
    {
        using MountTree = test::FileSystemFixture;
    }

    TEST_F( MountTree, PrintsTheTreeWithNewestMountsFirstAndAlignedContinuationLines )
    {
        const std::string small( 10u, 's' );
        const std::string tiny = "abc";
        const MountHandle shader = mountAlias( "/shader", "/rom" );
        const MountHandle memory = mountMemory( "/gamebuild_path", "small.qfc_data", small );
        const MountHandle app = mountAlias( "/gamebuild_path", "/app" );
        const MountHandle deep = mountMemory( "/a/b", "f", tiny );

        // A second entry in a node prints on its own line, lined up under the first entry. The
        // line holds the parent's bar column "    |   " (8), four spaces, and 14 spaces for the
        // name gamebuild_path, giving 26. That equals 4 + "+--" 3 + 2 quotes + 14 + colon 1 + 2
        // spaces.
        const std::string continuation = std::string( "    |   " ) + "    " + std::string( 14u, ' ' );
        // The root's children print as a, gamebuild_path, shader. The node a has no entry, so
        // nothing follows its colon. In gamebuild_path the alias, mounted last, prints before the
        // memory entry, and (#0) shows no files open through either.
        const std::string expected = "+--\"\":  \n"
                                     "    |\n"
                                     "    +--\"a\":  \n"
                                     "    |   |\n"
                                     "    |   +--\"b\":  (#0) Memory -> 'f: 3'\n"
                                     "    |\n"
                                     "    +--\"gamebuild_path\":  (#0) Alias -> '/app/'\n" +
                                     continuation +
                                     "(#0) Memory -> 'small.qfc_data: 10'\n"
                                     "    |\n"
                                     "    +--\"shader\":  (#0) Alias -> '/rom/'\n";
        EXPECT_EQ( expected, printTree() );

        // After all four unmounts only the root line remains, so the entry-less node a is pruned
        // together with b.
        for( const MountHandle handle : { deep, app, memory, shader } )
        {
            unmount( handle );
        }
        EXPECT_EQ( "+--\"\":  \n", printTree() );
    }

    TEST_F( MountTree, TheNewestMountAtAPathServesFirstAndTheOlderOneAfterItIsGone )
    {
        const std::string older = "older";
        const std::string newer = "newer";
        const MountHandle first = mountMemory( "/data", "file.txt", older );
        const MountHandle second = mountMemory( "/data", "file.txt", newer );
        // The second mount of the same path is the newest entry, so it answers first.
        EXPECT_EQ( "newer", readWhole( "/data/file.txt" ) );
        unmount( second );
        EXPECT_EQ( "older", readWhole( "/data/file.txt" ) );
        unmount( first );
        // With no entry left the lookup fails, and readWhole returns its not-found text.
        EXPECT_EQ( "<file not found>", readWhole( "/data/file.txt" ) );
    }

    TEST_F( MountTree, MountPointsAppearForDeepMountsAndArePrunedUpToOneThatIsStillUsed )
    {
        const MountHandle x = mountAlias( "/x", "/elsewhere" );
        const MountHandle z = mountAlias( "/x/y/z", "/other" );
        EXPECT_NE( std::string::npos, printTree().find( "+--\"z\":" ) );
        // Removing z also drops y, which had no entry of its own, but x stays because its alias
        // still uses it.
        unmount( z );
        const std::string tree = printTree();
        EXPECT_EQ( std::string::npos, tree.find( "\"y\"" ) );
        EXPECT_EQ( std::string::npos, tree.find( "\"z\"" ) );
        EXPECT_NE( std::string::npos, tree.find( "+--\"x\":  (#0) Alias -> '/elsewhere/'" ) );
        unmount( x );
    }

    TEST_F( MountTree, TheRootTakesMountsAndNamesMatchByteForByte )
    {
        const std::string rootFile = "root";
        const std::string lower = "lower";
        const MountHandle root = mountMemory( "/", "top.bin", rootFile );
        const MountHandle rom = mountMemory( "/rom", "f", lower );
        EXPECT_EQ( "root", readWhole( "/top.bin" ) );
        EXPECT_EQ( "lower", readWhole( "/rom/f" ) );
        // "/Rom" reaches no mount point of its own: the root's memory file does not know "Rom/f".
        EXPECT_EQ( "<file not found>", readWhole( "/Rom/f" ) );
        // Here only the file name differs in case, and the memory device does not treat F as f.
        EXPECT_EQ( "<file not found>", readWhole( "/rom/F" ) );
        unmount( rom );
        unmount( root );
    }

    TEST_F( MountTree, AComponentOfSeventyCharactersIsStoredAsItsFirstSixtyThree )
    {
        const std::string longName( 70u, 'n' );
        const std::string content = "c";
        // The 70-byte component is longer than a node stores, so the node is named by its first 63
        // bytes.
        const MountHandle handle = mountMemory( ( "/" + longName ).c_str(), "f", content );
        EXPECT_NE( std::string::npos, printTree().find( "+--\"" + std::string( 63u, 'n' ) + "\":  " ) );
        // A lookup with the full 70-byte component does not reach the node; the 63-byte prefix
        // below does.
        EXPECT_EQ( "<file not found>", readWhole( ( "/" + longName + "/f" ).c_str() ) );
        EXPECT_EQ( "c", readWhole( ( "/" + std::string( 63u, 'n' ) + "/f" ).c_str() ) );
        unmount( handle );
    }

    TEST_F( MountTree, RefusedMounts )
    {
        // Seventeen "/c" components make a 34-byte path that the tree refuses with OutOfMemory
        // rather than InvalidArgument.
        std::string seventeen;
        for( int index = 0; index < 17; ++index )
        {
            seventeen += "/c";
        }
        struct Case
        {
            const char* pMountPath;
            const char* pTarget;
            ErrorId expected;
        };
        const Case cases[] = {
            { "/shader", "rom", ErrorId_InvalidArgument },  // alias target not absolute
            { "shader", "/rom", ErrorId_InvalidArgument },  // mount path not absolute
            { seventeen.c_str(), "/rom", ErrorId_OutOfMemory },
        };
        for( const Case& entry : cases )
        {
            const Result< MountHandle > mounted = FileSystem::mountAliasSync( pFileSystem, entry.pMountPath, entry.pTarget );
            EXPECT_EQ( entry.expected, mounted.error ) << entry.pMountPath << " -> " << entry.pTarget;
            // Each refused mount returns handle 0.
            EXPECT_EQ( 0u, mounted.value );
        }
        // A native directory target must be absolute just like an alias target.
        EXPECT_EQ( ErrorId_InvalidArgument,
                   FileSystem::mountNativeDirectorySync( pFileSystem, "/app", "relative/folder" ).error );
    }

    TEST_F( MountTree, MountHandlesNameTheEntryAndStaleHandlesAreRefused )
    {
        // The node index sits from bit 16 up and the entry index below it, plus one: node 1, entry
        // 0 gives 65536 + 1 = 65537.
        const MountHandle handle = mountAlias( "/a", "/b" );
        // The root is the first mount point and the first entry is index 0.
        EXPECT_EQ( ( ( 1u << 16u ) | 0u ) + 1u, handle );
        unmount( handle );
        // The same value after its unmount is refused, as is an arbitrary value with bits above
        // 32.
        EXPECT_EQ( ErrorId_InvalidArgument, FileSystem::unmountSync( pFileSystem, handle ) );
        EXPECT_EQ( ErrorId_InvalidArgument, FileSystem::unmountSync( pFileSystem, 0x123456789ull ) );
    }

    TEST_F( MountTree, AFullEntryPoolRefusesTheMountWithOutOfMemory )
    {
        FileSystemDescription description = defaultDescription();
        // A pool of two entries is filled by /a and /b, so /c fails even though its path is new.
        description.mountPointEntryCount = 2u;
        create( description );
        const MountHandle first = mountAlias( "/a", "/t" );
        const MountHandle second = mountAlias( "/b", "/t" );
        EXPECT_EQ( ErrorId_OutOfMemory, FileSystem::mountAliasSync( pFileSystem, "/c", "/t" ).error );
        unmount( first );
        unmount( second );
    }

    TEST_F( MountTree, AnUnmountWaitsUntilTheFilesOpenedThroughTheMountAreClosed )
    {
        test::writeTextFile( folder / "open.txt", "x" );
        const MountHandle handle = mountNative( "/n", folder.path() );
        const Result< FileHandle > opened = FileSystem::openFileSync( pFileSystem, "/n/open.txt", 0u, false );
        ASSERT_EQ( ErrorId_Ok, opened.error );
        // The number in parentheses counts the files open through the entry: the open file shows
        // as (#1).
        EXPECT_NE( std::string::npos, printTree().find( "(#1) Native -> '" ) );

        const Result< FileCommandQueue* > queue =
            FileCommandQueue::create( pFileSystem, FileCommandQueueDescription{ 1u, 1u, nullptr, nullptr, "test" } );
        ASSERT_EQ( ErrorId_Ok, queue.error );
        // startUnmount only queues the command; its answer arrives on the queue and carries the
        // user data given here.
        ASSERT_EQ( ErrorId_Ok, FileSystem::startUnmount( queue.value, handle, test::makeUserData( 7u, 8u ) ).error );
        // A few passes of the thread go by without an answer.
        FileCommandResult result;
        // A wait of 300000000 ns, 0.3 seconds, finds nothing finished while the file stays open.
        EXPECT_FALSE( FileCommandQueue::waitForFinishedCommand( &result, queue.value, 300000000u ) );

        // Closing the last file opened through the entry lets the pending unmount complete.
        EXPECT_EQ( ErrorId_Ok, FileSystem::closeFileSync( pFileSystem, opened.value ) );
        ASSERT_TRUE( FileCommandQueue::waitForFinishedCommand( &result, queue.value, WaitForeverNs ) );
        EXPECT_EQ( ErrorId_Ok, result.error );
        EXPECT_EQ( FileCommandKind_Unmount, result.kind );
        EXPECT_EQ( 7u, result.userData.words[ 0 ] );
        // The unmount removed the entry and its node, leaving only the root.
        EXPECT_EQ( "+--\"\":  \n", printTree() );
        EXPECT_EQ( ErrorId_Ok, FileSystem::releaseCommandQueue( pFileSystem, queue.value ) );
    }

    TEST_F( MountTree, ArchiveMountsWithoutATaskSystemFailAndLeaveNoEntry )
    {
        // Without a task system both archive kinds are refused with InvalidState, and neither
        // leaves an entry in the tree.
        EXPECT_EQ( ErrorId_InvalidState, FileSystem::mountQfcArchiveSync( pFileSystem, "/gamebuild", "/app/server_core" ).error );
        EXPECT_EQ( ErrorId_InvalidState, FileSystem::mountZipArchiveSync( pFileSystem, "/rom", "/app/x.zip" ).error );
        EXPECT_EQ( "+--\"\":  \n", printTree() );
    }
}
