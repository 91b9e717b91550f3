/*
 * Tests the native directory helpers in temporary folders. The tests create folders one at a time,
 * with a check and recursively; delete empty folders; list folders through NativeDirectory with
 * wildcard patterns; test the pattern matcher alone; and walk folders with the
 * NativeDirectoryIterator wrapper. listAll opens a listing and reads entries until readNextEntry
 * stops returning Ok. It then checks that the end repeats, closes the listing and sorts it by
 * name, so results compare whatever order the file system gives.
 */
#include "os/sources/global/native_directory.h"

#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace quor
{
    using test::TempFolder;
    using test::RecordingAllocator;
    using test::writeTextFile;

    namespace
    {
        // One listed entry, reduced to its name and directory flag; ordering by name alone is
        // enough for std::sort, since names in one folder are distinct.
        struct Listed
        {
            std::string name;
            bool isDirectory;
            bool operator<( const Listed& other ) const { return name < other.name; }
            bool operator==( const Listed& other ) const = default;
        };

        // When open fails, the EXPECT has already recorded the failure and an empty list is
        // returned.
        std::vector< Listed > listAll( RecordingAllocator* pAllocator, const std::string& path, const char* pPattern )
        {
            std::vector< Listed > listed;
            const NativeDirectoryResult result = NativeDirectory::open( pAllocator, path.c_str(), pPattern );
            EXPECT_EQ( ErrorId_Ok, result.error );
            if( result.error != ErrorId_Ok )
            {
                return listed;
            }
            EXPECT_EQ( "new:NativeDirectory", pAllocator->getLastName() );
            EXPECT_EQ( 8u, pAllocator->allocations.back().alignment );
            NativeDirectoryEntry entry;
            while( NativeDirectory::readNextEntry( &entry, result.value ) == ErrorId_Ok )
            {
                listed.push_back( Listed{ entry.name, ( entry.flags & NativeDirectoryEntryFlag_Directory ) != 0u } );
            }
            // The end stays the end.
            EXPECT_EQ( ErrorId_EofReached, NativeDirectory::readNextEntry( &entry, result.value ) );
            // Once the end is reached, even a null entry pointer gets EofReached rather than
            // InvalidArgument.
            EXPECT_EQ( ErrorId_EofReached, NativeDirectory::readNextEntry( nullptr, result.value ) );
            EXPECT_EQ( ErrorId_Ok, NativeDirectory::close( pAllocator, result.value ) );
            std::sort( listed.begin(), listed.end() );
            return listed;
        }
    }

    TEST( NativeDirectory, CreateRecursiveMakesEveryMissingFolder )
    {
        TempFolder folder;
        const std::string path = folder / "x/y/z";
        EXPECT_EQ( ErrorId_Ok, createNativeDirectoryRecursive( path.c_str() ) );
        EXPECT_TRUE( test::isDirectory( folder / "x/y/z" ) );
        // Existing: nothing to do.
        EXPECT_EQ( ErrorId_Ok, createNativeDirectoryRecursive( path.c_str() ) );
        // A trailing slash and doubled slashes are tolerated: p//q/ makes p and then q.
        EXPECT_EQ( ErrorId_Ok, createNativeDirectoryRecursive( ( folder / "x/y/z/" ).c_str() ) );
        EXPECT_EQ( ErrorId_Ok, createNativeDirectoryRecursive( ( folder / "p//q/" ).c_str() ) );
        EXPECT_TRUE( test::isDirectory( folder / "p/q" ) );

        // Relative paths are refused, and nothing is created for them.
        EXPECT_EQ( ErrorId_InvalidArgument, createNativeDirectoryRecursive( "quor_relative/a" ) );
        EXPECT_EQ( ErrorId_InvalidArgument, createNativeDirectoryChecked( "quor_relative" ) );
        EXPECT_FALSE( test::pathExists( "quor_relative" ) );

        // A file in the way stops the walk.
        writeTextFile( folder / "file", "" );
        // A file named file stands where a folder is needed, so the walk reports FileNotFound.
        EXPECT_EQ( ErrorId_FileNotFound, createNativeDirectoryRecursive( ( folder / "file/sub/deeper" ).c_str() ) );
    }

    TEST( NativeDirectory, CreateSingleFolders )
    {
        TempFolder folder;
        EXPECT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "one" ).c_str() ) );
        EXPECT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "one" ).c_str() ) );  // existing counts
        // createNativeDirectory makes one level only; a missing parent gives FileNotFound.
        EXPECT_EQ( ErrorId_FileNotFound, createNativeDirectory( ( folder / "a/b" ).c_str() ) );
        EXPECT_EQ( ErrorId_Ok, createNativeDirectoryChecked( ( folder / "two" ).c_str() ) );
        EXPECT_TRUE( test::isDirectory( folder / "two" ) );

        // Each appended sequence is 4 bytes, so 130 of them add 520 bytes after the folder path;
        // both calls reject the path and trace their own names.
        std::string tooLong = folder.path() + "/";
        for( int i = 0; i < 130; ++i )
        {
            tooLong += "\xf0\x9f\x98\x80";
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ( ErrorId_PathTooLong, createNativeDirectory( tooLong.c_str() ) );
        EXPECT_EQ( ErrorId_PathTooLong, deleteNativeDirectory( tooLong.c_str() ) );
        EXPECT_EQ( "[os] path name in createNativeDirectory is too long!\n"
                   "[os] path name in deleteNativeDirectory is too long!\n",
                   test::takeCapturedOutput() );
    }

    TEST( NativeDirectory, DeleteOnlyEmptyFolders )
    {
        TempFolder folder;
        ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "full" ).c_str() ) );
        writeTextFile( folder / "full/file", "x" );
        // Only empty folders are deleted; a folder holding a file gives DirectoryNotEmpty.
        EXPECT_EQ( ErrorId_DirectoryNotEmpty, deleteNativeDirectory( ( folder / "full" ).c_str() ) );
        EXPECT_EQ( ErrorId_FileNotFound, deleteNativeDirectory( ( folder / "missing" ).c_str() ) );
        EXPECT_EQ( ErrorId_InvalidArgument, deleteNativeDirectory( "relative" ) );
        ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "empty" ).c_str() ) );
        EXPECT_EQ( ErrorId_Ok, deleteNativeDirectory( ( folder / "empty" ).c_str() ) );
        EXPECT_FALSE( test::pathExists( folder / "empty" ) );
    }

    TEST( NativeDirectory, ListsEveryEntryWithTheDotNames )
    {
        TempFolder folder;
        writeTextFile( folder / "a.txt", "a" );
        writeTextFile( folder / "b.json", "b" );
        ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "sub" ).c_str() ) );
        RecordingAllocator allocator;
        // Listings include the . and .. entries, both flagged as directories.
        const std::vector< Listed > expected = {
            { ".", true }, { "..", true }, { "a.txt", false }, { "b.json", false }, { "sub", true } };
        EXPECT_EQ( expected, listAll( &allocator, folder.path(), nullptr ) );
        // No pattern and the pattern * give the same listing, and a trailing slash on the folder
        // path changes nothing.
        EXPECT_EQ( expected, listAll( &allocator, folder.path() + "/", "*" ) );
    }

    TEST( NativeDirectory, PatternsSelectEntries )
    {
        TempFolder folder;
        for( const char* pName : { "save.json", "SAVE2.JSON", "notes.txt", "README", "archive.tar.gz" } )
        {
            writeTextFile( folder / pName, "" );
        }
        RecordingAllocator allocator;
        const std::vector< Listed > json = { { "SAVE2.JSON", false }, { "save.json", false } };
        // Matching ignores case: *.json also picks SAVE2.JSON, and readme finds README.
        EXPECT_EQ( json, listAll( &allocator, folder.path(), "*.json" ) );
        const std::vector< Listed > readme = { { "README", false } };
        EXPECT_EQ( readme, listAll( &allocator, folder.path(), "readme" ) );
        EXPECT_EQ( std::vector< Listed >{}, listAll( &allocator, folder.path(), "*.png" ) );
    }

    TEST( NativeDirectory, PatternRules )
    {
        struct Case
        {
            const char* pName;
            const char* pPattern;
            bool matches;
        };
        // The cases show the rules: ? is exactly one character, * is any run, case is ignored, a
        // name without a dot matches as if it ended in a dot, and an empty pattern matches
        // nothing, not even an empty name.
        const Case cases[] = {
            { "file.txt", "*.*", true },
            { "README", "*.*", true },  // as if it ended with '.'
            { ".", "*.*", true },
            { "..", "*", true },
            { "file.txt", "*.txt", true },
            { "file.TXT", "*.txt", true },
            { "file.txt.bak", "*.txt", false },
            { "file.txt", "f??e.*", true },
            { "file.txt", "f?e.*", false },
            { "file", "file.*", true },
            { "file", "*.", true },
            { "file.txt", "*.", false },
            { "abcabcabd", "*abd", true },
            { "abcabcabd", "a*c*d", true },
            { "abc", "a*c*d", false },
            { "", "*", true },
            { "x", "", false },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.matches, matchNativeFileNamePattern( c.pName, c.pPattern ) ) << c.pName << " " << c.pPattern;
        }
    }

    TEST( NativeDirectory, MissingFolderListsNothing )
    {
        TempFolder folder;
        RecordingAllocator allocator;
        // A missing folder opens successfully and then lists nothing, instead of failing.
        const NativeDirectoryResult result =
            NativeDirectory::open( &allocator, ( folder / "missing" ).c_str(), nullptr );
        ASSERT_EQ( ErrorId_Ok, result.error );
        NativeDirectoryEntry entry;
        EXPECT_EQ( ErrorId_EofReached, NativeDirectory::readNextEntry( &entry, result.value ) );
        EXPECT_EQ( ErrorId_Ok, NativeDirectory::close( &allocator, result.value ) );
    }

    TEST( NativeDirectory, ArgumentsAndAllocation )
    {
        TempFolder folder;
        RecordingAllocator allocator;
        // A null allocator, a null path, or a null directory to read or close each give
        // InvalidArgument.
        EXPECT_EQ( ErrorId_InvalidArgument, NativeDirectory::open( nullptr, folder.path().c_str(), nullptr ).error );
        EXPECT_EQ( ErrorId_InvalidArgument, NativeDirectory::open( &allocator, nullptr, nullptr ).error );
        EXPECT_EQ( ErrorId_InvalidArgument, NativeDirectory::readNextEntry( nullptr, nullptr ) );
        EXPECT_EQ( ErrorId_InvalidArgument, NativeDirectory::close( &allocator, nullptr ) );
        allocator.refuse = true;
        // With allocation refused, open reports OutOfMemory.
        EXPECT_EQ( ErrorId_OutOfMemory, NativeDirectory::open( &allocator, folder.path().c_str(), nullptr ).error );
    }

    TEST( NativeDirectoryIterator, WalksTheListing )
    {
        TempFolder folder;
        writeTextFile( folder / "only.txt", "" );
        RecordingAllocator allocator;
        std::set< std::string > names;
        {
            // The iterator closes the listing itself when it runs out, before its destructor, as
            // the check inside the scope shows.
            NativeDirectoryIterator iterator( &allocator, folder.path().c_str(), nullptr );
            while( iterator.hasEntry() )
            {
                names.insert( iterator.getCurrent().name );
                iterator.advance();
            }
            // After a full walk the stored error is EofReached, the normal end.
            EXPECT_EQ( ErrorId_EofReached, iterator.getError() );
            EXPECT_TRUE( allocator.liveBlocks.empty() );  // closed at the end
        }
        EXPECT_EQ( ( std::set< std::string >{ ".", "..", "only.txt" } ), names );

        // Stopping early frees the listing too.
        {
            // Leaving scope while entries remain closes the listing in the destructor.
            NativeDirectoryIterator iterator( &allocator, folder.path().c_str(), nullptr );
            EXPECT_TRUE( iterator.hasEntry() );
        }
        EXPECT_TRUE( allocator.liveBlocks.empty() );
    }

    TEST( NativeDirectoryIterator, OpenFailureIsTraced )
    {
        TempFolder folder;
        RecordingAllocator allocator;
        allocator.refuse = true;
        testing::internal::CaptureStdout();
        // A failed open traces the path and the error text, then leaves the iterator with no entry
        // and the error kept.
        NativeDirectoryIterator iterator( &allocator, folder.path().c_str(), nullptr );
        EXPECT_EQ( "Could not open native directory '" + folder.path() + "'. error='out of memory'\n",
                   test::takeCapturedOutput() );
        EXPECT_FALSE( iterator.hasEntry() );
        EXPECT_EQ( ErrorId_OutOfMemory, iterator.getError() );
    }
}
