/*
 * Tests ReplacementFile, which writes new contents into a uniquely named temporary file beside the
 * target and replaces the target only on commit, so readers see either the old file or the whole
 * new one. Each test works in its own TempFolder and afterwards lists the folder's other entries
 * to show that no temporary file is left behind. The cases cover owner-only versus umask
 * permissions, chosen by open's second argument, as well as failed and dropped writes. They also
 * cover two writers at once, links planted at a guessable name, and paths that cannot be created.
 */
#include "os/sources/global/replacement_file.h"

#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quor
{
    namespace
    {
        // The names in the folder other than the given ones.
        std::vector< std::string > listOthers( const std::string& folder, const std::vector< std::string >& known )
        {
            std::vector< std::string > names;
            for( const auto& entry : std::filesystem::directory_iterator( folder ) )
            {
                const std::string name = entry.path().filename().string();
                if( std::find( known.begin(), known.end(), name ) == known.end() )
                {
                    names.push_back( name );
                }
            }
            return names;
        }

        mode_t getPermissions( const std::string& path )
        {
            struct stat status = {};
            EXPECT_EQ( 0, lstat( path.c_str(), &status ) ) << path;
            // lstat makes a link report itself, not its target; 07777 keeps the permission bits
            // plus the set-id and sticky bits.
            return status.st_mode & 07777;
        }

        mode_t getUmask()
        {
            // The mask can only be read by setting it, so 022 is set briefly and the old mask is
            // put back.
            const mode_t mask = umask( 022 );
            umask( mask );
            return mask;
        }
    }  // namespace

    TEST( ReplacementFile, ReadersSeeTheOldOrTheNewFileOnly )
    {
        test::TempFolder folder;
        const std::string path = folder / "settings.json";
        test::writeTextFile( path, "old contents" );
        {
            ReplacementFile file;
            ASSERT_TRUE( file.open( path.c_str(), true ) );
            file.stream.writeString( "new" );
            // The flush pushes the buffered text into the temporary file so it can be read before
            // the commit.
            file.stream.flush( 0u );
            // Until the commit the target keeps its old contents; the new ones wait beside it, readable by their
            // owner only from the start.
            EXPECT_EQ( "old contents", test::readTextFile( path ) );
            // Exactly one extra entry exists, named after the target followed by a dot and a
            // suffix.
            const std::vector< std::string > temporary = listOthers( folder.path(), { "settings.json" } );
            ASSERT_EQ( 1u, temporary.size() );
            EXPECT_EQ( 0u, temporary[ 0 ].find( "settings.json." ) ) << temporary[ 0 ];
            EXPECT_EQ( mode_t( S_IRUSR | S_IWUSR ), getPermissions( folder / temporary[ 0 ] ) );
            EXPECT_EQ( "new", test::readTextFile( folder / temporary[ 0 ] ) );
            ASSERT_EQ( ErrorId_Ok, file.commit() );
        }
        EXPECT_EQ( "new", test::readTextFile( path ) );
        // The target takes the temporary file's owner-only permissions, not those of the file it
        // replaced.
        EXPECT_EQ( mode_t( S_IRUSR | S_IWUSR ), getPermissions( path ) );
        EXPECT_TRUE( listOthers( folder.path(), { "settings.json" } ).empty() );
    }

    TEST( ReplacementFile, AFileWithoutSecretsGetsTheUsualPermissions )
    {
        test::TempFolder folder;
        const std::string path = folder / "program.cfg";
        ReplacementFile file;
        ASSERT_TRUE( file.open( path.c_str(), false ) );
        file.stream.writeString( "{}" );
        ASSERT_EQ( ErrorId_Ok, file.commit() );
        // Without the owner-only choice, the new file gets 0666 less the umask, for example 0644
        // under a umask of 022.
        EXPECT_EQ( mode_t( 0666 & ~getUmask() ), getPermissions( path ) );
    }

    TEST( ReplacementFile, AnAbandonedWriteLeavesTheTargetAsItWas )
    {
        test::TempFolder folder;
        const std::string path = folder / "settings.json";
        test::writeTextFile( path, "old contents" );
        {
            ReplacementFile file;
            ASSERT_TRUE( file.open( path.c_str(), false ) );
            file.stream.writeString( "half of a new fi" );
            // A stream error makes commit answer that error and discard the temporary file instead
            // of replacing the target.
            file.stream.setError( ErrorId_DiskFull );
            EXPECT_EQ( ErrorId_DiskFull, file.commit() );
        }
        EXPECT_EQ( "old contents", test::readTextFile( path ) );
        EXPECT_TRUE( listOthers( folder.path(), { "settings.json" } ).empty() );
        {
            ReplacementFile dropped;
            ASSERT_TRUE( dropped.open( path.c_str(), false ) );
            dropped.stream.writeString( "never committed" );
        }
        // Dropping a file without a commit also removes its temporary file.
        EXPECT_EQ( "old contents", test::readTextFile( path ) );
        EXPECT_TRUE( listOthers( folder.path(), { "settings.json" } ).empty() );
    }

    TEST( ReplacementFile, TwoWritersOfOneTargetNeverShareATemporaryFile )
    {
        // Two first starts in one folder: each commit succeeds and the target is whole, the last one's.
        test::TempFolder folder;
        const std::string path = folder / "settings.json";
        ReplacementFile first;
        ReplacementFile second;
        ASSERT_TRUE( first.open( path.c_str(), true ) );
        // Both are open before either commits, so their temporary files exist side by side under
        // different names.
        ASSERT_TRUE( second.open( path.c_str(), true ) );
        first.stream.writeString( "first writer's settings" );
        second.stream.writeString( "second" );
        EXPECT_EQ( ErrorId_Ok, first.commit() );
        EXPECT_EQ( "first writer's settings", test::readTextFile( path ) );
        EXPECT_EQ( ErrorId_Ok, second.commit() );
        EXPECT_EQ( "second", test::readTextFile( path ) );
        EXPECT_TRUE( listOthers( folder.path(), { "settings.json" } ).empty() );
    }

    TEST( ReplacementFile, APlantedLinkIsNeverFollowed )
    {
        test::TempFolder folder;
        const std::string victim = folder / "victim";
        test::writeTextFile( victim, "somebody else's file" );
        const std::string path = folder / "settings.json";
        // At the name of the temporary file that a guessable scheme would use.
        ASSERT_EQ( 0, symlink( victim.c_str(), ( path + ".tmp" ).c_str() ) );
        ReplacementFile file;
        ASSERT_TRUE( file.open( path.c_str(), true ) );
        file.stream.writeString( "secret" );
        ASSERT_EQ( ErrorId_Ok, file.commit() );
        // The commit wrote only the new target, never through the planted link.
        EXPECT_EQ( "somebody else's file", test::readTextFile( victim ) );
        EXPECT_EQ( "secret", test::readTextFile( path ) );

        // Creating a new file never opens what is there, a link (even one to nothing) or a file.
        const std::string dangling = folder / "dangling";
        ASSERT_EQ( 0, symlink( ( folder / "nothing" ).c_str(), dangling.c_str() ) );
        for( const std::string& existing : { path + ".tmp", dangling, victim } )
        {
            SCOPED_TRACE( existing );
            // Answers AlreadyExists for the link to the victim, the dangling link and the plain
            // file alike.
            const NativeFileHandleResult created = createNewNativeFile( existing.c_str(), true );
            EXPECT_EQ( ErrorId_AlreadyExists, created.error );
        }
        // The dangling link's target was not created through it.
        EXPECT_FALSE( test::pathExists( folder / "nothing" ) );
        EXPECT_EQ( "somebody else's file", test::readTextFile( victim ) );
    }

    TEST( ReplacementFile, RefusesWhatCannotBeCreated )
    {
        test::TempFolder folder;
        ReplacementFile missingFolder;
        EXPECT_FALSE( missingFolder.open( ( folder / "missing/settings.json" ).c_str(), false ) );
        EXPECT_EQ( ErrorId_FileNotFound, missingFolder.stream.error );
        ReplacementFile tooLong;
        // Fits a path, but not with the unique suffix.
        const std::string longPath = folder.path() + "/" + std::string( 250u - folder.path().size(), 'x' );
        // The path is 251 characters long: the folder, a slash, and x repeated 250 minus the
        // folder's length times.
        EXPECT_FALSE( tooLong.open( longPath.c_str(), false ) );
        EXPECT_EQ( ErrorId_PathTooLong, tooLong.stream.error );
        // A file whose open failed cannot be committed.
        EXPECT_EQ( ErrorId_InvalidState, tooLong.commit() );
        EXPECT_TRUE( listOthers( folder.path(), {} ).empty() );

        // Syncing an existing folder succeeds, while a missing one reports FileNotFound.
        EXPECT_EQ( ErrorId_Ok, syncNativeDirectory( folder.path().c_str() ) );
        EXPECT_EQ( ErrorId_FileNotFound, syncNativeDirectory( ( folder / "missing" ).c_str() ) );
    }
}  // namespace quor
