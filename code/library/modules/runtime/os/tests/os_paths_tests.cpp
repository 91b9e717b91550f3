/*
 * Tests the POSIX path, environment and shell helpers against the real system: getcwd, the TMPDIR
 * and XDG variables, symlinks in a temporary folder, and the output of the id command. Each test
 * checks the normal result first, then the error cases. A null buffer gives
 * ErrorId_InvalidArgument or false, and a buffer too short for the text usually gives
 * ErrorId_BufferTooSmall or false. ScopedVariable sets a variable inside a block, or unsets it
 * when given nullptr. TempFolder gives each test its own directory, so cases do not see each
 * other's files. Two local helpers compute expected paths without using the code under test.
 */
#include "os/sources/global/os_paths.h"

#include "testsupport/sources/global/test_environment.h"
#include "os/sources/global/os_shell.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quor
{
    using test::ScopedVariable;
    using test::TempFolder;

    namespace
    {
        std::string currentDirectory()
        {
            char path[ PATH_MAX ];
            // Returns an empty string if getcwd fails, for example when the path does not fit
            // PATH_MAX bytes.
            return getcwd( path, sizeof( path ) ) != nullptr ? std::string( path ) : std::string();
        }

        std::string parentOf( const std::string& path )
        {
            // Cuts at the last separator; a separator at index 0 means the parent is the root, so
            // "/home" gives "/" and "/a/b" gives "/a".
            const size_t separator = path.rfind( '/' );
            return separator == 0u ? "/" : path.substr( 0u, separator );
        }
    }  // namespace

    TEST( OsPaths, ExecutablePath )
    {
        char path[ 260 ];
        ASSERT_EQ( ErrorId_Ok, getExecutablePath( path, sizeof( path ) ) );
        EXPECT_EQ( '/', path[ 0 ] );
        const std::string text = path;
        // The last 9 characters are the separator plus the test binary's name.
        EXPECT_EQ( "/os_tests", text.substr( text.size() - 9u ) );
        char small[ 4 ];
        // A 4-byte buffer cannot hold an absolute executable path plus its terminator.
        EXPECT_EQ( ErrorId_BufferTooSmall, getExecutablePath( small, sizeof( small ) ) );
        EXPECT_EQ( ErrorId_InvalidArgument, getExecutablePath( nullptr, 10u ) );
    }

    TEST( OsPaths, CurrentDirectoryEndsWithASeparator )
    {
        char path[ 260 ];
        ASSERT_EQ( ErrorId_Ok, getCurrentDirectory( path, sizeof( path ) ) );
        const std::string expected = currentDirectory();
        // The result always ends in a separator, but the root already does, so the separator is
        // not doubled.
        EXPECT_EQ( expected == "/" ? expected : expected + "/", std::string( path ) );
    }

    TEST( OsPaths, TempPathFollowsTmpdir )
    {
        TempFolder folder;
        char path[ 260 ];
        {
            ScopedVariable variable( "TMPDIR", folder.path().c_str() );
            ASSERT_EQ( ErrorId_Ok, getTempPath( path, sizeof( path ) ) );
            EXPECT_EQ( folder.path() + "/", std::string( path ) );
        }
        // Unset, relative and empty TMPDIR values are all refused, and each falls back to /tmp/.
        for( const char* pValue : { static_cast< const char* >( nullptr ), "relative/tmp", "" } )
        {
            ScopedVariable variable( "TMPDIR", pValue );
            ASSERT_EQ( ErrorId_Ok, getTempPath( path, sizeof( path ) ) );
            EXPECT_STREQ( "/tmp/", path );
        }
        EXPECT_EQ( ErrorId_InvalidArgument, getTempPath( nullptr, 0u ) );
    }

    TEST( OsPaths, TempFileNamesAreNewEmptyFiles )
    {
        TempFolder folder;
        ScopedVariable variable( "TMPDIR", folder.path().c_str() );
        char first[ 260 ];
        char second[ 260 ];
        ASSERT_EQ( ErrorId_Ok, createTempFileName( first, sizeof( first ), "savegame" ) );
        ASSERT_EQ( ErrorId_Ok, createTempFileName( second, sizeof( second ), nullptr ) );
        // The name starts with the first three characters of the prefix, "sav" from "savegame", or
        // with "quo" when the prefix is null; the +4 covers the separator.
        EXPECT_EQ( folder.path() + "/sav", std::string( first ).substr( 0u, folder.path().size() + 4u ) );
        EXPECT_EQ( folder.path() + "/quo", std::string( second ).substr( 0u, folder.path().size() + 4u ) );
        EXPECT_NE( std::string( first ), std::string( second ) );
        struct stat status;
        // The name is backed by a real file of size zero, not just reserved.
        ASSERT_EQ( 0, ::stat( first, &status ) );
        EXPECT_EQ( 0, status.st_size );

        // A name that does not fit the caller's buffer leaves no file behind.
        char small[ 8 ];
        EXPECT_EQ( ErrorId_BufferTooSmall, createTempFileName( small, sizeof( small ), "x" ) );
        int count = 0;
        for( const auto& entry : std::filesystem::directory_iterator( folder.path() ) )
        {
            (void)entry;
            ++count;
        }
        // Only the two earlier files exist, so the failed call left no file of its own.
        EXPECT_EQ( 2, count );
        EXPECT_EQ( ErrorId_InvalidArgument, createTempFileName( nullptr, 0u, nullptr ) );
    }

    TEST( OsPaths, AbsolutePaths )
    {
        const std::string current = currentDirectory();
        struct Case
        {
            const char* pInput;
            std::string expected;
        };
        // Covers dropping ".", popping "..", collapsing doubled separators, keeping a trailing
        // separator, stopping ".." at the root, turning backslashes into separators, and prefixing
        // relative input with the current directory.
        const Case cases[] = {
            { "/a/./b/../c.txt", "/a/c.txt" },
            { "/a//b/", "/a/b/" },
            { "/..", "/" },
            { "\\x\\y", "/x/y" },
            { "file.txt", current + "/file.txt" },
            { "./sub/../other/", current + "/other/" },
            { "../up.txt", ( current == "/" ? std::string() : parentOf( current ) ) + "/up.txt" },
        };
        for( const Case& c : cases )
        {
            char path[ 260 ];
            ASSERT_EQ( ErrorId_Ok, makeAbsolutePath( path, sizeof( path ), c.pInput ) ) << c.pInput;
            EXPECT_EQ( c.expected, std::string( path ) ) << c.pInput;
        }
        char path[ 260 ];
        EXPECT_EQ( ErrorId_InvalidArgument, makeAbsolutePath( path, sizeof( path ), nullptr ) );
        // A 301-character input in a 260-byte buffer gives PathTooLong here, whereas
        // resolveNativePath below reports a short buffer as BufferTooSmall.
        EXPECT_EQ( ErrorId_PathTooLong,
                   makeAbsolutePath( path, sizeof( path ), ( "/" + std::string( 300u, 'x' ) ).c_str() ) );
    }

    TEST( OsPaths, ResolvedPathsNameTheEntryWithoutLinks )
    {
        TempFolder folder;
        char real[ 260 ];
        // The folder path is resolved first so that the expected values are written in the same
        // link-free form the function returns.
        ASSERT_EQ( ErrorId_Ok, resolveNativePath( real, sizeof( real ), folder.path().c_str() ) );
        const std::string root = real;
        ASSERT_EQ( 0, mkdir( ( root + "/data" ).c_str(), 0700 ) );
        ASSERT_EQ( 0, symlink( ( root + "/data" ).c_str(), ( root + "/link" ).c_str() ) );
        struct Case
        {
            std::string input;
            std::string expected;
        };
        // Links are followed and the trailing separator is dropped, unlike makeAbsolutePath, which
        // keeps it.
        const Case cases[] = {
            { root + "/link", root + "/data" },
            { root + "/link/", root + "/data" },
            { root + "/link/../data/.", root + "/data" },
            { root + "/./data", root + "/data" },
        };
        for( const Case& c : cases )
        {
            char path[ 260 ];
            ASSERT_EQ( ErrorId_Ok, resolveNativePath( path, sizeof( path ), c.input.c_str() ) ) << c.input;
            EXPECT_EQ( c.expected, std::string( path ) ) << c.input;
        }
        char path[ 260 ];
        EXPECT_EQ( ErrorId_FileNotFound, resolveNativePath( path, sizeof( path ), ( root + "/missing" ).c_str() ) );
        EXPECT_EQ( ErrorId_InvalidArgument, resolveNativePath( path, sizeof( path ), nullptr ) );
        // Four bytes cannot hold root, which is the whole resolved folder path.
        EXPECT_EQ( ErrorId_BufferTooSmall, resolveNativePath( path, 4u, root.c_str() ) );
    }

    TEST( OsPaths, KnownFoldersComeFromTheirVariables )
    {
        TempFolder folder;
        const std::string saves = folder / "data/home";
        char path[ 260 ];
        {
            ScopedVariable variable( "XDG_DATA_HOME", saves.c_str() );
            // SavedGames comes from XDG_DATA_HOME, returned unchanged.
            ASSERT_TRUE( getKnownFolderPathUtf8( path, sizeof( path ), KnownFolder_SavedGames ) );
            EXPECT_EQ( saves, std::string( path ) );
            EXPECT_TRUE( test::isDirectory( saves ) );  // created on the way

            uint16_t wide[ 260 ];
            ASSERT_TRUE( getKnownFolderPathUtf16( wide, 260u, KnownFolder_SavedGames ) );
            // Compares up to and including the terminator (i equals size), widening each byte
            // through uint8_t so a char above 0x7f is not sign-extended; the path is ASCII, so
            // UTF-16 units equal bytes.
            for( size_t i = 0; i <= saves.size(); ++i )
            {
                EXPECT_EQ( uint16_t( uint8_t( saves.c_str()[ i ] ) ), wide[ i ] ) << i;
            }
            // A buffer of exactly the text length leaves no room for the terminator, and both
            // encodings fail.
            EXPECT_FALSE( getKnownFolderPathUtf16( wide, saves.size(), KnownFolder_SavedGames ) );
            EXPECT_FALSE( getKnownFolderPathUtf8( path, saves.size(), KnownFolder_SavedGames ) );
            EXPECT_FALSE( getKnownFolderPathUtf8( nullptr, 260u, KnownFolder_SavedGames ) );
        }
        {
            ScopedVariable unset( "XDG_VIDEOS_DIR", nullptr );
            // An unset XDG_VIDEOS_DIR has no fallback, a relative XDG_CONFIG_HOME is refused, and
            // a KnownFolder value the function does not map also fails.
            EXPECT_FALSE( getKnownFolderPathUtf8( path, sizeof( path ), KnownFolder_Videos ) );
            ScopedVariable relative( "XDG_CONFIG_HOME", "relative/config" );
            EXPECT_FALSE( getKnownFolderPathUtf8( path, sizeof( path ), KnownFolder_RoamingAppData ) );
            EXPECT_FALSE( getKnownFolderPathUtf8( path, sizeof( path ), KnownFolder( 9 ) ) );
        }
    }

    TEST( OsPaths, UserNameAgreesWithId )
    {
        char name[ 64 ];
        ASSERT_EQ( ErrorId_Ok, getOsUserName( name, sizeof( name ) ) );
        // The output of the id command ends in a newline, so one is added before comparing.
        EXPECT_EQ( test::runCommand( "id -un" ), std::string( name ) + "\n" );
        char two[ 2 ];
        // A short buffer truncates the name instead of failing: two bytes hold one character and
        // the terminator.
        ASSERT_EQ( ErrorId_Ok, getOsUserName( two, sizeof( two ) ) );
        EXPECT_EQ( 1u, strlen( two ) );
    }

    TEST( OsPaths, EnvironmentVariables )
    {
        char value[ 16 ];
        {
            ScopedVariable variable( "QUOR_TEST_VARIABLE", "value" );
            ASSERT_EQ( ErrorId_Ok, getEnvironmentVariable( value, sizeof( value ), "QUOR_TEST_VARIABLE" ) );
            EXPECT_STREQ( "value", value );
            char small[ 5 ];
            // "value" needs six bytes with its terminator, one more than small holds.
            EXPECT_EQ( ErrorId_BufferTooSmall, getEnvironmentVariable( small, sizeof( small ), "QUOR_TEST_VARIABLE" ) );
        }
        {
            ScopedVariable unset( "QUOR_TEST_VARIABLE", nullptr );
            EXPECT_EQ( ErrorId_NotFound, getEnvironmentVariable( value, sizeof( value ), "QUOR_TEST_VARIABLE" ) );
        }
        {
            const std::string huge( 2048u, 'v' );
            ScopedVariable variable( "QUOR_TEST_VARIABLE", huge.c_str() );
            char large[ 4096 ];
            // A 2048-character value is refused as OutOfMemory even though the 4096-byte buffer
            // could hold it.
            EXPECT_EQ( ErrorId_OutOfMemory, getEnvironmentVariable( large, sizeof( large ), "QUOR_TEST_VARIABLE" ) );
        }
    }

    TEST( OsShell, ClipboardAndShellAreNotSupported )
    {
        char text[ 8 ] = "old";
        EXPECT_EQ( ErrorId_NotSupported, setClipboardText( "text", ClipboardFormat_Text ) );
        EXPECT_EQ( ErrorId_NotSupported, getClipboardText( text, sizeof( text ) ) );
        // getClipboardText clears the buffer even when it fails, so the old contents are gone.
        EXPECT_STREQ( "", text );
        EXPECT_EQ( ErrorId_NotSupported, openWithShell( "/tmp" ) );
        EXPECT_FALSE( debug::openWithShell( nullptr ) );
        const std::string tooLong( 2049u, 'a' );
        // The debug variant reports failure as false, both for null and for a 2049-character path.
        EXPECT_FALSE( debug::openWithShell( tooLong.c_str() ) );
    }
}  // namespace quor
