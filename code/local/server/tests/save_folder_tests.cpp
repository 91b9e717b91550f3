#include "server/sources/global/save_folder.h"

#include "gameframework/tests/framework_test_support.h"
#include "os/tests/os_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace quor
{
    namespace
    {
        std::string getCurrentFolder()
        {
            std::error_code error;
            return std::filesystem::current_path( error ).string();
        }
    }

    TEST( SaveFolder, ARelativeSaveFolderStartsAtTheSettingsFilesFolder )
    {
        const std::string current = getCurrentFolder();
        struct Case
        {
            const char* pSaveFolder;
            const char* pSettingsFile;
            std::string expected;
        };
        const Case cases[] = {
            { "./savedata", "server_config.json", current + "/savedata/" },
            { "savedata", "settings/server.json", current + "/settings/savedata/" },
            { "../saves/", "settings/server.json", current + "/saves/" },
            { "./savedata", "/srv/game/server.json", "/srv/game/savedata/" },
            { "/var/saves", "settings/server.json", "/var/saves/" },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pSaveFolder + std::string( " with " ) + entry.pSettingsFile );
            FilePath path;
            EXPECT_EQ( ErrorId_Ok, buildAbsoluteSaveFolderPath( &path, entry.pSaveFolder, entry.pSettingsFile ) );
            EXPECT_EQ( entry.expected, path.getFullPath() );
        }
    }

    TEST( SaveFolder, APathThatWouldBeCutIsRefused )
    {
        FilePath path;
        const std::string tooLong = "/" + std::string( 300u, 'a' );
        EXPECT_EQ( ErrorId_PathTooLong, buildAbsoluteSaveFolderPath( &path, tooLong.c_str(), "server_config.json" ) );
        const std::string relative( 250u, 'b' );
        EXPECT_EQ( ErrorId_PathTooLong,
                   buildAbsoluteSaveFolderPath( &path, relative.c_str(), "/a/much/longer/folder/server_config.json" ) );
    }

    TEST( SaveFolder, PurgeDeletesTheFolderWithEverythingInIt )
    {
        test::TempFolder folder;
        const std::string save = folder / "savedata";
        std::filesystem::create_directories( save + "/guest/deeper" );
        test::writeTextFile( save + "/0123456789abcdef", "container" );
        test::writeTextFile( save + "/0123456789abcdef.journal", "journal" );
        test::writeTextFile( save + "/guest/deeper/file", "x" );
        test::writeTextFile( save + "/.hidden", "x" );
        test::writeTextFile( folder / "beside", "stays" );

        test::RecordingAllocator allocator;
        EXPECT_EQ( ErrorId_Ok, purgeSaveData( ( save + "/" ).c_str(), &allocator ) );
        EXPECT_FALSE( test::pathExists( save ) );
        EXPECT_EQ( "stays", test::readTextFile( folder / "beside" ) );
        EXPECT_EQ( 0u, allocator.getLiveCount() );

        // A folder that is not there leaves nothing to do.
        EXPECT_EQ( ErrorId_Ok, purgeSaveData( save.c_str(), &allocator ) );
    }

    TEST( SaveFolder, PurgeRemovesLinksWithoutFollowingThem )
    {
        test::TempFolder folder;
        const std::string save = folder / "savedata";
        const std::string outside = folder / "outside";
        std::filesystem::create_directories( save );
        std::filesystem::create_directories( outside + "/inner" );
        test::writeTextFile( outside + "/precious", "keep" );
        test::writeTextFile( outside + "/inner/also", "keep" );
        ASSERT_EQ( 0, symlink( outside.c_str(), ( save + "/linked_folder" ).c_str() ) );
        ASSERT_EQ( 0, symlink( ( outside + "/precious" ).c_str(), ( save + "/linked_file" ).c_str() ) );

        test::RecordingAllocator allocator;
        EXPECT_EQ( ErrorId_Ok, purgeSaveData( save.c_str(), &allocator ) );
        EXPECT_FALSE( test::pathExists( save ) );
        EXPECT_EQ( "keep", test::readTextFile( outside + "/precious" ) );
        EXPECT_EQ( "keep", test::readTextFile( outside + "/inner/also" ) );
    }

    TEST( SaveFolder, PurgeRefusesPathsWithoutAFolderAndTheRoot )
    {
        test::RecordingAllocator allocator;
        for( const char* pPath : { "", "savedata", "/", "//" } )
        {
            SCOPED_TRACE( pPath );
            EXPECT_EQ( ErrorId_InvalidArgument, purgeSaveData( pPath, &allocator ) );
        }
        EXPECT_TRUE( test::pathExists( "/" ) );
    }
}
