#include "os/sources/global/replacement_file.h"

#include "os/tests/os_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quor
{
    TEST( ReplacementFile, ReadersSeeTheOldOrTheNewFileOnly )
    {
        test::TempFolder folder;
        const std::string path = folder / "settings.json";
        test::writeTextFile( path, "old contents" );
        {
            ReplacementFile file;
            ASSERT_TRUE( file.open( path.c_str() ) );
            file.stream.writeString( "new" );
            // Until the commit the target keeps its old contents.
            EXPECT_EQ( "old contents", test::readTextFile( path ) );
            EXPECT_TRUE( test::pathExists( path + ".tmp" ) );
            ASSERT_EQ( ErrorId_Ok, file.commit( true ) );
        }
        EXPECT_EQ( "new", test::readTextFile( path ) );
        EXPECT_FALSE( test::pathExists( path + ".tmp" ) );
        struct stat status;
        ASSERT_EQ( 0, stat( path.c_str(), &status ) );
        EXPECT_EQ( mode_t( S_IRUSR | S_IWUSR ), status.st_mode & 0777 );
    }

    TEST( ReplacementFile, AnAbandonedWriteLeavesTheTargetAsItWas )
    {
        test::TempFolder folder;
        const std::string path = folder / "settings.json";
        test::writeTextFile( path, "old contents" );
        {
            ReplacementFile file;
            ASSERT_TRUE( file.open( path.c_str() ) );
            file.stream.writeString( "half of a new fi" );
            file.stream.setError( ErrorId_DiskFull );
            EXPECT_EQ( ErrorId_DiskFull, file.commit( false ) );
        }
        EXPECT_EQ( "old contents", test::readTextFile( path ) );
        EXPECT_FALSE( test::pathExists( path + ".tmp" ) );
        {
            ReplacementFile dropped;
            ASSERT_TRUE( dropped.open( path.c_str() ) );
            dropped.stream.writeString( "never committed" );
        }
        EXPECT_EQ( "old contents", test::readTextFile( path ) );
        EXPECT_FALSE( test::pathExists( path + ".tmp" ) );
    }

    TEST( ReplacementFile, RefusesWhatCannotBeCreated )
    {
        test::TempFolder folder;
        ReplacementFile missingFolder;
        EXPECT_FALSE( missingFolder.open( ( folder / "missing/settings.json" ).c_str() ) );
        ReplacementFile tooLong;
        const std::string longPath = folder.path() + "/" + std::string( 255u - folder.path().size(), 'x' );
        EXPECT_FALSE( tooLong.open( longPath.c_str() ) );
        EXPECT_EQ( ErrorId_PathTooLong, tooLong.stream.error );
        EXPECT_EQ( ErrorId_InvalidState, tooLong.commit( false ) );
    }
}
