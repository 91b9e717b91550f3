/*
 * Tests for the server's save folder, run on real files in temporary folders.
 * buildAbsoluteSaveFolderPath resolves the configured save folder against the settings file's
 * folder into a caller's buffer. purgeSaveData deletes only the server's files, leaves links and
 * the operator's files, and reports what stayed. checkSaveFolderPurge refuses a folder that holds
 * the settings file, and measureSaveSize and checkSaveFolderSpace size a save and test for room.
 * SaveFolderLock lets one holder at a time use a folder. Each purge and measure gets a
 * RecordingAllocator whose live count must be zero afterwards, so everything they allocate is
 * returned.
 */
#include "server/sources/global/save_folder.h"

#include "file_testsupport/sources/global/file_system_faults.h"
#include "gameframework_testsupport/sources/global/framework_test_support.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace quor
{
    namespace
    {
        // The error_code overload gives an empty path instead of throwing when the working folder
        // cannot be found, so the expected paths in the cases below are then built from an empty
        // prefix.
        std::string getCurrentFolder()
        {
            std::error_code error;
            return std::filesystem::current_path( error ).string();
        }
    }

    TEST( SaveFolder, ARelativeSaveFolderStartsAtTheSettingsFilesFolder )
    {
        // Taken once, because every relative settings file in the cases resolves against the
        // process's working folder.
        const std::string current = getCurrentFolder();
        struct Case
        {
            const char* pSaveFolder;
            const char* pSettingsFile;
            std::string expected;
        };
        // Traced cases: with "settings/server.json" the settings folder is current/settings, so
        // "../saves/" climbs back to current and keeps its trailing slash. An absolute save folder
        // such as "/var/saves" ignores the settings file entirely. "//srv/x.json" is reduced to a
        // single leading slash, giving "/srv/s".
        const Case cases[] = {
            { "./savedata", "server_config.json", current + "/savedata" },
            { "savedata", "settings/server.json", current + "/settings/savedata" },
            { "../saves/", "settings/server.json", current + "/saves/" },
            { "./savedata", "/srv/game/server.json", "/srv/game/savedata" },
            { "/var/saves", "settings/server.json", "/var/saves" },
            // Native paths of this platform: ':' and a leading "//" are ordinary characters.
            { "save:1", "a:b/c.json", current + "/a:b/save:1" },
            { "./s", "//srv/x.json", "/srv/s" },
            { "c:/saves", "server_config.json", current + "/c:/saves" },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pSaveFolder + std::string( " with " ) + entry.pSettingsFile );
            // Every expected result is well under 260 bytes, so an Ok result here also means
            // nothing was cut.
            char path[ 260 ];
            EXPECT_EQ( ErrorId_Ok,
                       buildAbsoluteSaveFolderPath( path, sizeof( path ), entry.pSaveFolder, entry.pSettingsFile ) );
            EXPECT_EQ( entry.expected, std::string( path ) );
        }
    }

    TEST( SaveFolder, APathThatWouldBeCutIsRefused )
    {
        char path[ 260 ];
        // A leading slash plus 300 characters makes 301, above the 260-byte buffer, so the call
        // must fail instead of writing a shortened path.
        const std::string tooLong = "/" + std::string( 300u, 'a' );
        EXPECT_EQ( ErrorId_PathTooLong,
                   buildAbsoluteSaveFolderPath( path, sizeof( path ), tooLong.c_str(), "server_config.json" ) );
        // Joined to the settings folder "/a/much/longer/folder/" (22 characters), the 250
        // characters make 272, again above 260.
        const std::string relative( 250u, 'b' );
        EXPECT_EQ( ErrorId_PathTooLong, buildAbsoluteSaveFolderPath( path, sizeof( path ), relative.c_str(),
                                                                     "/a/much/longer/folder/server_config.json" ) );
        // A save folder text of 1,023 characters whose ".." bring it back into bounds is no longer cut.
        std::string climbing;
        // Each pair is 5 characters, and the loop stops once another pair would reach 1000. That
        // gives 199 pairs and 995 characters; "saves" brings the text to 1000. This is far above
        // the buffer, while the resolved result is only "/srv/saves".
        while( climbing.size() + 5u < 1000u )
        {
            climbing += "x/../";
        }
        climbing += "saves";
        // ASSERT, since the next line reads the buffer, which is only meaningful after success.
        ASSERT_EQ( ErrorId_Ok,
                   buildAbsoluteSaveFolderPath( path, sizeof( path ), climbing.c_str(), "/srv/server_config.json" ) );
        EXPECT_EQ( "/srv/saves", std::string( path ) );
    }

    // The purge takes the server's own files only: what the operator keeps beside them stays and is named.
    TEST( SaveFolder, PurgeDeletesTheServersFilesAndLeavesEverythingElse )
    {
        test::TempFolder folder;
        const std::string save = folder / "savedata";
        // What the test counts as the server's: 16-digit lowercase hex names and their .journal,
        // .backup and .damaged companions, a 32-digit hex name, the lock file, and the same kinds
        // of name inside guest.
        const char* const ServerFiles[] = { "0300000000000000", "0300000000000000.journal",
                                            "0300000000000000.backup", "0300000000000000.damaged",
                                            "0123456789abcdef0123456789abcdef", "server.lock",
                                            "guest/0000000000000005", "guest/0000000000000005.backup" };
        // Near misses that must survive: uppercase hex, an unknown suffix, 15 digits, a hex-named
        // folder holding a file of its own, and a foreign file inside guest.
        const char* const OthersFiles[] = { "todo.txt", "photos/a.jpg", ".hidden", "0123456789ABCDEF",
                                            "0300000000000000.old", "030000000000000", "00000000000000aa/inner",
                                            "guest/notes" };
        // guest is made up front because server files are written straight into it, while each of
        // the others' files gets its parent folder made at the next loop.
        std::filesystem::create_directories( save + "/guest" );
        for( const char* pName : ServerFiles )
        {
            test::writeTextFile( save + "/" + pName, "server" );
        }
        for( const char* pName : OthersFiles )
        {
            std::filesystem::create_directories( std::filesystem::path( save + "/" + pName ).parent_path() );
            test::writeTextFile( save + "/" + pName, "mine" );
        }
        // A file next to the save folder proves the purge does not reach outside it.
        test::writeTextFile( folder / "beside", "stays" );

        test::RecordingAllocator allocator;
        SaveFolderPurgeReport report{};
        // The trailing slash checks that a path ending in a separator is accepted. The null
        // failure and lock-name arguments are optional.
        EXPECT_EQ( ErrorId_Ok, purgeSaveData( ( save + "/" ).c_str(), &allocator, nullptr, nullptr, &report ) );
        for( const char* pName : ServerFiles )
        {
            EXPECT_FALSE( test::pathExists( save + "/" + pName ) ) << pName;
        }
        for( const char* pName : OthersFiles )
        {
            EXPECT_EQ( "mine", test::readTextFile( save + "/" + pName ) ) << pName;
        }
        EXPECT_EQ( "stays", test::readTextFile( folder / "beside" ) );
        EXPECT_FALSE( report.refused );
        EXPECT_EQ( 7u, report.removedCount );
        // Named by their place in the save folder; a folder of others' is named once, whole.
        EXPECT_EQ( 8u, report.leftCount ) << report.left;
        // The quotes make each search match a whole reported name, not part of a longer one.
        for( const char* pName : { "'todo.txt'", "'photos'", "'.hidden'", "'0123456789ABCDEF'",
                                   "'0300000000000000.old'", "'030000000000000'", "'00000000000000aa'",
                                   "'guest/notes'" } )
        {
            EXPECT_NE( nullptr, strstr( report.left, pName ) ) << pName << " in " << report.left;
        }
        // Zero live allocations means the purge gave back everything it took, even though the
        // report still holds text.
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( SaveFolder, AFolderOfTheServersFilesOnlyGoesWhole )
    {
        test::TempFolder folder;
        const std::string save = folder / "savedata";
        std::filesystem::create_directories( save + "/guest" );
        test::writeTextFile( save + "/0500000000000000", "server data" );
        test::writeTextFile( save + "/guest/0000000000000005.journal", "journal" );
        test::RecordingAllocator allocator;
        SaveFolderPurgeReport report{};
        // Here the save folder holds only server files, including a journal in guest, so the
        // folder itself is removed.
        EXPECT_EQ( ErrorId_Ok, purgeSaveData( save.c_str(), &allocator, nullptr, nullptr, &report ) );
        EXPECT_FALSE( test::pathExists( save ) );
        EXPECT_EQ( 0u, report.leftCount );

        // A folder that is not there leaves nothing to do.
        EXPECT_EQ( ErrorId_Ok, purgeSaveData( save.c_str(), &allocator ) );
    }

    // A folder with none of the server's files is most likely a mistyped save folder: nothing in it is touched.
    TEST( SaveFolder, AFolderOfOthersFilesIsRefusedWhole )
    {
        test::TempFolder folder;
        const std::string save = folder / "documents";
        std::filesystem::create_directories( save + "/photos" );
        test::writeTextFile( save + "/todo.txt", "mine" );
        test::writeTextFile( save + "/photos/a.jpg", "mine" );
        // The lock a server took there a moment before does not make the folder the server's.
        test::writeTextFile( save + "/server.lock", "1\n" );
        test::RecordingAllocator allocator;
        SaveFolderPurgeReport report{};
        SaveFolderPurgeFailure failure{};
        EXPECT_EQ( ErrorId_InvalidArgument, purgeSaveData( save.c_str(), &allocator, &failure, nullptr, &report ) );
        EXPECT_TRUE( report.refused );
        EXPECT_EQ( 2u, report.leftCount );
        EXPECT_EQ( "mine", test::readTextFile( save + "/todo.txt" ) );
        EXPECT_EQ( "mine", test::readTextFile( save + "/photos/a.jpg" ) );
        EXPECT_TRUE( test::pathExists( save + "/server.lock" ) );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( SaveFolder, APurgeThatCannotRemoveAFileStopsAndNamesIt )
    {
        test::TempFolder folder;
        const std::string save = folder / "savedata";
        std::filesystem::create_directories( save + "/guest" );
        test::writeTextFile( save + "/guest/0000000000000005", "container" );
        // UndeletableFile is given the containing folder and the file. When the platform cannot
        // make the file undeletable, isHeld is false and the test skips instead of failing.
        test::UndeletableFile held( save + "/guest", save + "/guest/0000000000000005" );
        if( !held.isHeld() )
        {
            GTEST_SKIP() << "no file can be made undeletable here";
        }
        test::RecordingAllocator allocator;
        SaveFolderPurgeFailure failure{};
        EXPECT_EQ( ErrorId_NoPermission, purgeSaveData( save.c_str(), &allocator, &failure ) );
        // failure.path carries the full joined path of the file that could not be removed, and
        // failure.error repeats the returned code.
        EXPECT_EQ( save + "/guest/0000000000000005", std::string( failure.path ) );
        EXPECT_EQ( ErrorId_NoPermission, failure.error );
        // The content is intact, so the purge stopped at this file instead of truncating or moving
        // it.
        EXPECT_EQ( "container", test::readTextFile( save + "/guest/0000000000000005" ) );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    // The server makes no links: one inside the save folder, even under a container's name, is neither followed
    // nor removed.
    TEST( SaveFolder, PurgeLeavesLinksAndWhatTheyName )
    {
        test::TempFolder folder;
        const std::string save = folder / "savedata";
        const std::string outside = folder / "outside";
        std::filesystem::create_directories( save );
        std::filesystem::create_directories( outside + "/inner" );
        test::writeTextFile( outside + "/precious", "keep" );
        test::writeTextFile( outside + "/inner/0300000000000000", "keep" );
        test::writeTextFile( save + "/0300000000000000", "server" );
        // The link has the server's folder name guest and points at a folder holding a
        // server-named file, so following it would delete outside the save folder.
        ASSERT_EQ( 0, symlink( ( outside + "/inner" ).c_str(), ( save + "/guest" ).c_str() ) );
        // A link named like a container, pointing at a foreign file, checks that a link is never
        // treated as a container either.
        ASSERT_EQ( 0, symlink( ( outside + "/precious" ).c_str(), ( save + "/0400000000000000" ).c_str() ) );

        test::RecordingAllocator allocator;
        SaveFolderPurgeReport report{};
        EXPECT_EQ( ErrorId_Ok, purgeSaveData( save.c_str(), &allocator, nullptr, nullptr, &report ) );
        EXPECT_FALSE( test::pathExists( save + "/0300000000000000" ) );
        EXPECT_TRUE( std::filesystem::is_symlink( save + "/guest" ) );
        EXPECT_TRUE( std::filesystem::is_symlink( save + "/0400000000000000" ) );
        // Both links are counted among what was left.
        EXPECT_EQ( 2u, report.leftCount );
        EXPECT_EQ( "keep", test::readTextFile( outside + "/precious" ) );
        EXPECT_EQ( "keep", test::readTextFile( outside + "/inner/0300000000000000" ) );
    }

    // A save folder that is a link is the operator's: it stays, and so does everything but the server's files in
    // the folder it names.
    TEST( SaveFolder, ASaveFolderThatIsALinkIsPurgedInside )
    {
        test::TempFolder folder;
        const std::string target = folder / "elsewhere";
        std::filesystem::create_directories( target + "/inner" );
        test::writeTextFile( target + "/precious", "keep" );
        const std::string save = folder / "savedata";
        ASSERT_EQ( 0, symlink( target.c_str(), save.c_str() ) );
        test::RecordingAllocator allocator;
        // Both spellings are checked, with and without a trailing slash. The container is
        // rewritten at the start of each pass because the previous pass removed it.
        for( const std::string& path : { save + "/", save } )
        {
            SCOPED_TRACE( path );
            test::writeTextFile( target + "/0300000000000000", "server" );
            // The settings file sits beside the link, not in the linked folder, so the purge is
            // allowed.
            EXPECT_EQ( ErrorId_Ok, checkSaveFolderPurge( path.c_str(), ( folder / "settings.json" ).c_str() ) );
            EXPECT_EQ( ErrorId_Ok, purgeSaveData( path.c_str(), &allocator ) );
            EXPECT_TRUE( std::filesystem::is_symlink( save ) );
            EXPECT_FALSE( test::pathExists( target + "/0300000000000000" ) );
            EXPECT_EQ( "keep", test::readTextFile( target + "/precious" ) );
            EXPECT_TRUE( test::isDirectory( target + "/inner" ) );
        }
        // Emptied whole, the folder it names stays, and so does the link.
        std::filesystem::remove( target + "/precious" );
        std::filesystem::remove( target + "/inner" );
        test::writeTextFile( target + "/0300000000000000", "server" );
        // Now the target holds only a container. A real folder would go whole here, but the link
        // and the folder it names both stay and only the container goes.
        EXPECT_EQ( ErrorId_Ok, purgeSaveData( save.c_str(), &allocator ) );
        EXPECT_TRUE( std::filesystem::is_symlink( save ) );
        EXPECT_TRUE( test::isDirectory( target ) );
        EXPECT_FALSE( test::pathExists( target + "/0300000000000000" ) );
    }

    TEST( SaveFolder, APurgeThatWouldTakeTheSettingsFileIsRefused )
    {
        test::TempFolder folder;
        const std::string settings = folder / "server/settings.json";
        std::filesystem::create_directories( folder / "server/savedata" );
        test::writeTextFile( settings, "{}" );
        // alias reaches the server folder under another name, so the check must compare resolved
        // locations, not the spelled paths.
        ASSERT_EQ( 0, symlink( ( folder / "server" ).c_str(), ( folder / "alias" ).c_str() ) );
        const std::string linkedSettings = folder / "alias/settings.json";
        struct Case
        {
            std::string saveFolder;
            std::string settings;
            ErrorId expected;
        };
        // Traced: "server/savedata/.." is the server folder itself and holds settings.json, so it
        // is refused. The temp folder and "/" are refused as ancestors of the settings file.
        // "alias/savedata/../.." lands on the temp folder through the link, also an ancestor.
        // "server/missing" is Ok even though it does not exist.
        const Case cases[] = {
            { folder / "server/savedata", settings, ErrorId_Ok },
            { folder / "server/savedata/", settings, ErrorId_Ok },
            { folder / "server/missing", settings, ErrorId_Ok },
            { folder / "server", settings, ErrorId_InvalidArgument },
            { folder / "server/", settings, ErrorId_InvalidArgument },
            { folder / "server/savedata/..", settings, ErrorId_InvalidArgument },
            { folder.path(), settings, ErrorId_InvalidArgument },
            { "/", settings, ErrorId_InvalidArgument },
            // The settings file's folder under another name, through a link on the way.
            { folder / "server", linkedSettings, ErrorId_InvalidArgument },
            { folder / "alias/savedata/../..", settings, ErrorId_InvalidArgument },
            // The link itself is removed, not what it names.
            { folder / "alias", settings, ErrorId_Ok },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.saveFolder + " with " + entry.settings );
            // A fresh recorder per case, so the message check sees only this case's traces.
            test::TraceRecorder recorder;
            EXPECT_EQ( entry.expected, checkSaveFolderPurge( entry.saveFolder.c_str(), entry.settings.c_str() ) );
            // The refusal message must appear exactly when the result is not Ok, naming both paths
            // as given, not as resolved.
            EXPECT_EQ( entry.expected != ErrorId_Ok,
                       recorder.contains( "[vi_dezorurad_uzeduz] Refusing to purge the save folder '" +
                                          entry.saveFolder + "': it holds the settings file '" + entry.settings +
                                          "'\n" ) );
        }
    }

    // A save's size is what the server's container files take together; the check writes that much, flushes it and
    // leaves nothing behind, and a full or read-only folder is found with the system's reason.
    TEST( SaveFolder, TheSpaceCheckWritesASavesSizeAndLeavesNothing )
    {
        test::TempFolder folder;
        const std::string save = folder / "savedata";
        std::filesystem::create_directories( save + "/guest" );
        test::RecordingAllocator allocator;
        // An empty folder (only an empty guest) measures MinimumSaveSize, not zero.
        EXPECT_EQ( MinimumSaveSize, measureSaveSize( save.c_str(), &allocator ) );
        test::writeTextFile( save + "/0300000000000000", std::string( 300u * 1024u, 'u' ) );
        test::writeTextFile( save + "/guest/0400000000000000", std::string( 100u * 1024u, 'i' ) );
        // Companions and others' files are no part of a save.
        test::writeTextFile( save + "/0300000000000000.backup", std::string( 300u * 1024u, 'b' ) );
        test::writeTextFile( save + "/todo.txt", std::string( 300u * 1024u, 't' ) );
        const uint64_t size = measureSaveSize( save.c_str(), &allocator );
        EXPECT_EQ( 400u * 1024u, size );
        EXPECT_EQ( 0u, allocator.getLiveCount() );

        struct Case
        {
            const char* pName;
            test::FileSystemFault fault;
            uint64_t budget;
            ErrorId error;
            int32_t systemError;
        };
        // The Full fault with a budget of exactly the save size succeeds, one byte less fails with
        // ENOSPC, and ReadOnly fails with EROFS whatever the budget.
        const Case cases[] = {
            { "room enough", test::FileSystemFault::Full, size, ErrorId_Ok, 0 },
            { "full", test::FileSystemFault::Full, size - 1u, ErrorId_DiskFull, ENOSPC },
            { "read-only", test::FileSystemFault::ReadOnly, 0u, ErrorId_NoPermission, EROFS },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            // The fault is scoped to the save folder and removed at the end of each pass, so cases
            // do not leak into one another.
            test::ScopedFileSystemFault fault( c.fault, save.c_str(), c.budget );
            // The -1 start proves the check writes its result, as 0, on success too.
            int32_t systemError = -1;
            EXPECT_EQ( c.error, checkSaveFolderSpace( save.c_str(), size, &systemError ) );
            EXPECT_EQ( c.systemError, systemError );
            // The probe file must be gone after a failed write as well as after a successful one.
            EXPECT_FALSE( test::pathExists( save + "/" + SaveFolderSpaceCheckFileName ) );
        }
    }

    TEST( SaveFolder, PurgeRefusesPathsWithoutAFolderAndTheRoot )
    {
        test::RecordingAllocator allocator;
        // Refused inputs: the empty string, a bare name with no folder part, and the root spelled
        // as "/" and "//".
        for( const char* pPath : { "", "savedata", "/", "//" } )
        {
            SCOPED_TRACE( pPath );
            EXPECT_EQ( ErrorId_InvalidArgument, purgeSaveData( pPath, &allocator ) );
        }
        // The root still exists, so refusal happened before anything was removed.
        EXPECT_TRUE( test::pathExists( "/" ) );
    }
}

namespace quor
{
    // The lock of a save folder: taken once (with the process id in its file), refused to anyone else while it is
    // held, naming the holder, free again once let go; a purge by its holder keeps the lock file and the folder.
    TEST( SaveFolderLock, OneHolderAtATimeNamedInTheLockFile )
    {
        test::TempFolder folder;
        // Neither saves nor savedata exists yet, and acquire creates them before writing the lock
        // file there.
        const std::string save = folder / "saves/savedata";
        SaveFolderLock first;
        ASSERT_EQ( ErrorId_Ok, first.acquire( save.c_str(), nullptr ) );
        // The lock file holds the decimal process id and a newline.
        EXPECT_EQ( std::to_string( getpid() ) + "\n", test::readTextFile( save + "/server.lock" ) );
        // Taking it again keeps it.
        EXPECT_EQ( ErrorId_Ok, first.acquire( save.c_str(), nullptr ) );

        SaveFolderLock second;
        SaveFolderLockFailure failure{};
        // The second object is refused although it runs in the same process, so the lock belongs
        // to the SaveFolderLock object, not the process. failure.ownerProcess is read back from
        // the file.
        EXPECT_EQ( ErrorId_InUse, second.acquire( save.c_str(), &failure ) );
        EXPECT_EQ( uint32_t( getpid() ), failure.ownerProcess );
        EXPECT_EQ( std::to_string( getpid() ) + "\n", test::readTextFile( save + "/server.lock" ) );

        test::writeTextFile( save + "/0300000000000000", "universe" );
        test::RecordingAllocator allocator;
        // Passing the lock file's name lets the holder purge without deleting its own lock, which
        // stays in force below.
        EXPECT_EQ( ErrorId_Ok, purgeSaveData( save.c_str(), &allocator, nullptr, SaveFolderLockFileName ) );
        EXPECT_FALSE( test::pathExists( save + "/0300000000000000" ) );
        EXPECT_TRUE( test::pathExists( save + "/server.lock" ) );
        EXPECT_EQ( ErrorId_InUse, second.acquire( save.c_str(), nullptr ) );

        // After release the other object may take the lock, and the former holder is refused in
        // turn.
        first.release();
        EXPECT_EQ( ErrorId_Ok, second.acquire( save.c_str(), nullptr ) );
        EXPECT_EQ( ErrorId_InUse, first.acquire( save.c_str(), nullptr ) );
    }

    // A folder replaced under its holder (a purge that removed a link) is locked anew at its path.
    TEST( SaveFolderLock, AReplacedFolderIsLockedAnew )
    {
        test::TempFolder folder;
        const std::string save = folder / "savedata";
        SaveFolderLock lock;
        ASSERT_EQ( ErrorId_Ok, lock.acquire( save.c_str(), nullptr ) );
        // The folder the lock was taken in moves away, so savedata no longer exists at the locked
        // path.
        std::filesystem::rename( save, folder / "old" );
        // Acquiring again at the same path creates a fresh folder and lock file there instead of
        // reporting the lock as already held.
        ASSERT_EQ( ErrorId_Ok, lock.acquire( save.c_str(), nullptr ) );
        EXPECT_TRUE( test::pathExists( save + "/server.lock" ) );
        SaveFolderLock other;
        EXPECT_EQ( ErrorId_InUse, other.acquire( save.c_str(), nullptr ) );
        // The old folder's lock was let go.
        EXPECT_EQ( ErrorId_Ok, other.acquire( ( folder / "old" ).c_str(), nullptr ) );
    }
}  // namespace quor
