/*
 * Checks FilePath, which splits a path into prefix, directory, file name and extension parts and
 * composes whole texts from them on request, together with splitPathComponents and PathRecord.
 * Parsing turns '\\' into '/', drops doubled separators and '.', resolves '..', and leaves
 * composedState at Stale. Each compose getter writes its text into the one text buffer and records
 * which text is there, and setters such as setBaseName put the state back to Stale. Parts have
 * fixed limits: 63 for the prefix, 254 for directory and base name, 255 for the extension and 259
 * for the full path. Setters cut longer input with a printed warning, while parsing cuts it
 * silently.
 */
#include "base/sources/global/file_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // The search restarts one past each hit, so overlapping matches are counted too.
        size_t countOccurrences( const std::string& text, const std::string& pattern )
        {
            size_t count = 0u;
            for( size_t position = text.find( pattern ); position != std::string::npos;
                 position = text.find( pattern, position + 1u ) )
            {
                ++count;
            }
            return count;
        }

        // Copies the first count ranges into strings so component lists can be compared with a
        // vector literal.
        std::vector< std::string > texts( const StringRange* pRanges, uint64_t count )
        {
            std::vector< std::string > result;
            for( uint64_t index = 0u; index < count; ++index )
            {
                result.emplace_back( pRanges[ index ].pBegin, pRanges[ index ].pEnd );
            }
            return result;
        }
    }

    TEST( FilePath, Parse )
    {
        // The expected parts for one parsed text; pFullPath also decides whether isEmpty is
        // expected.
        struct Case
        {
            const char* pText;
            bool isDirectory;
            const char* pPrefix;
            const char* pDirectory;
            const char* pFileName;
            const char* pExtension;
            const char* pFullPath;
            bool absolute;
        };
        // The prefix is a drive 'C:', a server '//server' written with '/' or '\\', or text up to
        // the first ':' such as 'res:', so 'a:b:c' keeps 'b:c' as its file name. The extension
        // starts at the last '.' of the last component: 'file.name.json' splits into 'file.name'
        // and '.json', and '.cfg' is all extension. A prefix or a leading '/' makes the path
        // absolute. Composing puts '/' between a prefix and a directory that lacks one ('C:data/'
        // becomes 'C:/data/'). With isDirectory the whole text becomes the directory, even 'c.d'.
        const Case cases[] = {
            { "C:\\data\\save\\file.name.json", false, "C:", "/data/save/", "file.name", ".json",
              "C:/data/save/file.name.json", true },
            { "//server/share/x.txt", false, "//server", "/share/", "x", ".txt", "//server/share/x.txt", true },
            { "\\\\server\\share\\x.txt", false, "//server", "/share/", "x", ".txt", "//server/share/x.txt", true },
            { "//server", false, "//server", "", "", "", "//server", true },
            { "name", false, "", "", "name", "", "name", false },
            { "name.", false, "", "", "name", ".", "name.", false },
            { ".cfg", false, "", "", "", ".cfg", ".cfg", false },
            { "dir.v2/file", false, "", "dir.v2/", "file", "", "dir.v2/file", false },
            { "a/b/../c/./d.txt", false, "", "a/c/", "d", ".txt", "a/c/d.txt", false },
            { "/abs/x", false, "", "/abs/", "x", "", "/abs/x", true },
            { "C:", false, "C:", "", "", "", "C:", true },
            { "C:data/x.txt", false, "C:", "data/", "x", ".txt", "C:/data/x.txt", true },
            { "res:/x/y.z", false, "res:", "/x/", "y", ".z", "res:/x/y.z", true },
            { "a:b:c", false, "a:", "", "b:c", "", "a:b:c", true },
            { "/../x", false, "", "../", "x", "", "../x", false },  // "../" at the root
            { "data/save", true, "", "data/save/", "", "", "data/save/", false },
            { "a//b\\.\\c.d", true, "", "a/b/c.d/", "", "", "a/b/c.d/", false },
            { "D:\\", true, "D:", "/", "", "", "D:/", true },
            { "", false, "", "", "", "", "", false },
            { nullptr, false, "", "", "", "", "", false },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pText != nullptr ? c.pText : "<null>" );
            FilePath path( c.pText, c.isDirectory );
            // The part getters compose nothing, so composedState is still Stale when it is checked
            // after them.
            EXPECT_STREQ( c.pPrefix, path.getPrefixPart() );
            EXPECT_STREQ( c.pDirectory, path.getDirectoryPart() );
            EXPECT_STREQ( c.pFileName, path.getFileNamePart() );
            EXPECT_STREQ( c.pExtension, path.getExtensionPart() );
            EXPECT_EQ( FilePathComposedState_Stale, path.composedState );
            EXPECT_STREQ( c.pFullPath, path.getFullPath() );
            EXPECT_EQ( c.absolute, path.isAbsolute() );
            // pFullPath is never null in the table, so its first character decides whether the
            // path should be empty.
            EXPECT_EQ( c.pFullPath[ 0 ] == '\0', path.isEmpty() );
        }
    }

    TEST( FilePath, AppendDirectoryNormalises )
    {
        struct Case
        {
            const char* pDirectory;
            const char* pAppended;
            const char* pExpected;
        };
        // The appended text counts as a directory whatever its ending, with '\\' turned into '/'
        // and '.' and duplicate separators dropped. A '..' removes the last component; with
        // nothing left to remove it stays as '../', and a root '/' before it is dropped ('/a/' +
        // '../../b' gives '../b/'). An existing '..' is not removed by another one. An empty or
        // null text appends nothing.
        const Case cases[] = {
            { "a/b/", "../", "a/" },
            { "a/", "../../", "../" },
            { "a/", "./x", "a/x/" },
            { "a/", "/x", "a/x/" },
            { "a/", "x\\y", "a/x/y/" },
            { "", "../", "../" },
            { "/", "../", "../" },
            { "../", "../", "../../" },
            { "/a/", "../../b", "../b/" },
            { "", "./", "./" },
            { "/", "./a", "./a/" },
            { "", "//a//b", "/a/b/" },
            { "x../", "../", "" },  // a name that ends in ".." is no parent reference
            { "a/", "", "a/" },
            { "a/", nullptr, "a/" },
        };
        for( const Case& c : cases )
        {
            FilePath path;
            path.setDirectory( c.pDirectory );
            path.appendDirectory( c.pAppended );
            EXPECT_STREQ( c.pExpected, path.getDirectoryPart() )
                << c.pDirectory << " + " << ( c.pAppended ? c.pAppended : "<null>" );
        }
    }

    TEST( FilePath, Combine )
    {
        struct Case
        {
            const char* pBase;
            const char* pRelative;
            bool relativeIsDirectory;
            const char* pExpected;
        };
        // A relative text with its own prefix (D:) or a leading '/' replaces the base. Otherwise
        // it is resolved against the base, which counts as a directory even without a trailing
        // '/'. '..' past the base's root stays as '../' and drops the leading '/'. A null relative
        // text leaves the base directory alone.
        const Case cases[] = {
            { "C:/game", "../save/s.json", false, "C:/save/s.json" },
            { "C:/game", "D:/x.txt", false, "D:/x.txt" },
            { "C:/game/", "sub", true, "C:/game/sub/" },
            { "C:/game", "sub/file", false, "C:/game/sub/file" },
            { "/a/b", "../../../x", false, "../x" },
            { "save", "/x.txt", false, "/x.txt" },
            { "C:/game", nullptr, false, "C:/game/" },
        };
        for( const Case& c : cases )
        {
            FilePath path;
            // Parsed first so each case shows that combine replaces the old parts rather than
            // merging with them.
            path.parse( "left/over.txt", false );
            path.combine( c.pBase, c.pRelative, c.relativeIsDirectory );
            EXPECT_STREQ( c.pExpected, path.getFullPath() )
                << c.pBase << " + " << ( c.pRelative ? c.pRelative : "<null>" );
        }
    }

    TEST( FilePath, MakeRelative )
    {
        struct Case
        {
            const char* pBase;
            const char* pTarget;
            const char* pExpected;
        };
        // Each base component not shared with the target becomes '..'. For 'C:/a/b' to
        // 'C:/a/c/d.txt' only 'a' is shared, giving '../' then 'c/d.txt'. Components compare
        // whole, so '/ab/' and '/abc/' share nothing. Different prefixes return the target as it
        // is, and a relative base with an absolute target gives an empty path.
        const Case cases[] = {
            { "C:/a/b", "C:/a/c/d.txt", "../c/d.txt" },
            { "C:/a", "C:/a/x/y.z", "x/y.z" },
            { "C:/a/b/c", "C:/x.txt", "../../../x.txt" },
            { "C:/a", "D:/a/x.txt", "D:/a/x.txt" },
            { "a/b", "C:/a/x.txt", "" },
            { "/ab/", "/abc/x", "../abc/x" },
        };
        for( const Case& c : cases )
        {
            FilePath path;
            path.makeRelative( c.pBase, c.pTarget );
            EXPECT_STREQ( c.pExpected, path.getFullPath() ) << c.pBase << " -> " << c.pTarget;
        }
    }

    TEST( FilePath, GettersComposeOnDemand )
    {
        FilePath path( "C:\\data\\save\\file.name.json" );
        // Each compose getter overwrites the one buffer with its own text and records that text in
        // composedState, replacing the previous one.
        EXPECT_STREQ( "C:/data/save/", path.getDirectoryPath() );
        EXPECT_EQ( FilePathComposedState_DirectoryPath, path.composedState );
        EXPECT_STREQ( "file.name.json", path.getFileName() );
        EXPECT_EQ( FilePathComposedState_FileName, path.composedState );
        EXPECT_STREQ( "save/", path.getLastDirectoryComponent() );
        EXPECT_EQ( FilePathComposedState_LastDirectoryComponent, path.composedState );
        EXPECT_STREQ( "C:/data/save/file.name.json", path.getFullPath() );
        EXPECT_EQ( FilePathComposedState_FullPath, path.composedState );

        // A getter whose text is already there does not compose again.
        path.text[ 0 ] = 'X';
        // getFullPath sees FullPath already composed and returns the buffer as it is, so the 'X'
        // written into it shows. The build functions compose afresh from the parts every time.
        EXPECT_EQ( 'X', path.getFullPath()[ 0 ] );
        EXPECT_EQ( 'C', path.buildFullPath()[ 0 ] );
        EXPECT_STREQ( "save/", path.buildLastDirectoryComponent() );
        EXPECT_STREQ( "C:/data/save/", path.buildDirectoryPath() );
        EXPECT_STREQ( "file.name.json", path.buildFileName() );

        // setBaseName marks the buffer Stale, so the next getFullPath composes again with the new
        // name and the extension kept.
        path.setBaseName( "Other" );
        EXPECT_EQ( FilePathComposedState_Stale, path.composedState );
        EXPECT_STREQ( "C:/data/save/Other.json", path.getFullPath() );

        // The last directory component keeps its '/'. A path with no directory gives ''.
        FilePath single( "top/x" );
        EXPECT_STREQ( "top/", single.getLastDirectoryComponent() );
        FilePath none( "x" );
        EXPECT_STREQ( "", none.getLastDirectoryComponent() );
    }

    TEST( FilePath, Setters )
    {
        FilePath path( "dir/name.txt" );
        // A missing leading '.' is added, so 'log' and '.log' store the same thing. A text that
        // already starts with '.' is kept whole ('..x'), and '' or null clears the extension.
        for( const char* pExtension : { "log", ".log" } )
        {
            path.setExtension( pExtension );
            EXPECT_STREQ( ".log", path.getExtensionPart() );
        }
        path.setExtension( "..x" );
        EXPECT_STREQ( "..x", path.getExtensionPart() );
        path.setExtension( "" );
        EXPECT_STREQ( "", path.getExtensionPart() );
        path.setExtension( "log" );
        path.setExtension( nullptr );
        EXPECT_STREQ( "", path.getExtensionPart() );

        // setFileName splits at the last '.', so 'archive.tar.gz' gives 'archive.tar' and '.gz'. A
        // name without '.' clears the extension.
        path.setFileName( "archive.tar.gz" );
        EXPECT_STREQ( "archive.tar", path.getFileNamePart() );
        EXPECT_STREQ( ".gz", path.getExtensionPart() );
        path.setFileName( "README" );
        EXPECT_STREQ( "README", path.getFileNamePart() );
        EXPECT_STREQ( "", path.getExtensionPart() );
        path.setBaseName( nullptr );
        EXPECT_STREQ( "", path.getFileNamePart() );

        // setPrefix turns '\\' into '/' as parsing does.
        path.setPrefix( "\\\\host" );
        EXPECT_STREQ( "//host", path.getPrefixPart() );
        path.setPrefix( nullptr );
        EXPECT_STREQ( "", path.getPrefixPart() );

        // getFullPath composes first so the test can see lowerCaseFileName drop the composed text,
        // setting Stale and emptying text. lowerCaseFileName lowers only name and extension, while
        // lowerCasePath lowers every part, the prefix included.
        path.parse( "C:/Dir/MiXeD.TXT", false );
        path.getFullPath();
        path.lowerCaseFileName();
        EXPECT_EQ( FilePathComposedState_Stale, path.composedState );
        EXPECT_STREQ( "", path.text );
        EXPECT_STREQ( "C:/Dir/mixed.txt", path.getFullPath() );
        path.lowerCasePath();
        EXPECT_STREQ( "c:/dir/mixed.txt", path.getFullPath() );
    }

    TEST( FilePath, TextsFromThePathItself )
    {
        FilePath path( "C:/a/b.txt" );
        // Each setter here gets a pointer into the path's own buffers, either the composed text or
        // a part. The checks show the result still matches the text that was passed in.
        path.parse( path.getFullPath(), false );
        EXPECT_STREQ( "C:/a/b.txt", path.getFullPath() );
        path.setFileName( path.getFileName() );
        EXPECT_STREQ( "b", path.getFileNamePart() );
        EXPECT_STREQ( ".txt", path.getExtensionPart() );
        path.setDirectory( path.getDirectoryPart() );
        EXPECT_STREQ( "/a/", path.getDirectoryPart() );
        path.setExtension( path.getExtensionPart() );
        EXPECT_STREQ( ".txt", path.getExtensionPart() );
    }

    TEST( FilePath, OverLongPartsAreCutWithAWarning )
    {
        // 300 characters exceed every limit, so each setter cuts its part (base name to 254,
        // extension to 255, prefix to 63) and prints one warning quoting the whole uncut text.
        const std::string longName( 300u, 'n' );
        FilePath path;
        testing::internal::CaptureStdout();
        path.setBaseName( longName.c_str() );
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ( 254u, strlen( path.getFileNamePart() ) );
        EXPECT_EQ( 1u, countOccurrences( output, "[base] File name '" + longName +
                                                     "' is too long to be stored! The name will be truncated\n" ) );

        testing::internal::CaptureStdout();
        path.setExtension( longName.c_str() );
        output = testing::internal::GetCapturedStdout();
        EXPECT_EQ( 255u, strlen( path.getExtensionPart() ) );
        EXPECT_EQ( 1u, countOccurrences( output, "[base] Extension '" + longName +
                                                     "' is too long to be stored! The name will be truncated\n" ) );

        const std::string longPrefix( 70u, 'p' );
        testing::internal::CaptureStdout();
        path.setPrefix( longPrefix.c_str() );
        output = testing::internal::GetCapturedStdout();
        EXPECT_EQ( 63u, strlen( path.getPrefixPart() ) );
        EXPECT_EQ( 1u, countOccurrences( output, "[base] Prefix name '" + longPrefix +
                                                     "' is too long to be stored! The name will be truncated\n" ) );

        // Exactly at the limit: nothing is cut and nothing is said.
        testing::internal::CaptureStdout();
        path.setBaseName( std::string( 254u, 'x' ).c_str() );
        // 254 'e' plus the '.' that setExtension adds makes 255, exactly the extension limit, so
        // nothing is printed.
        path.setExtension( std::string( 254u, 'e' ).c_str() );
        EXPECT_EQ( "", testing::internal::GetCapturedStdout() );
        EXPECT_EQ( 254u, strlen( path.getFileNamePart() ) );

        // Parsing cuts silently; the composed text stops at 259 characters.
        const std::string longPath = "C:/" + std::string( 300u, 'd' ) + "/" + longName + "." + longName;
        testing::internal::CaptureStdout();
        FilePath parsed( longPath.c_str() );
        EXPECT_EQ( "", testing::internal::GetCapturedStdout() );
        // The 300-character directory keeps 254 characters, with '/' kept last. 'C:' plus 254 +
        // 254 + 255 is far past 259, so the composed text is cut at 259.
        EXPECT_EQ( 254u, strlen( parsed.getDirectoryPart() ) );
        EXPECT_EQ( '/', parsed.getDirectoryPart()[ 253 ] );  // a cut directory still ends with its separator
        EXPECT_EQ( 254u, strlen( parsed.getFileNamePart() ) );
        EXPECT_EQ( 255u, strlen( parsed.getExtensionPart() ) );
        EXPECT_EQ( 259u, strlen( parsed.getFullPath() ) );

        // 40 appends of 'component/' would make 400 characters. 25 whole components fill 250, and
        // the cut 26th keeps 'com' plus '/' to reach 254. '../' then removes that 4-character
        // piece, leaving 250.
        FilePath deep;
        for( int index = 0; index < 40; ++index )
        {
            deep.appendDirectory( "component" );
        }
        EXPECT_EQ( 254u, strlen( deep.getDirectoryPart() ) );
        EXPECT_EQ( '/', deep.getDirectoryPart()[ 253 ] );
        deep.appendDirectory( "../" );
        EXPECT_EQ( 250u, strlen( deep.getDirectoryPart() ) );
    }

    TEST( FilePath, SplitComponents )
    {
        StringRange storage[ 4 ];
        // Starts with count 0 and room for 4 ranges, the room being what limits the split below.
        StringRangeArray list = { storage, 0u, 4u, nullptr };
        // Empty components from doubled or trailing separators are skipped, so '//a//b/' gives
        // two.
        EXPECT_TRUE( splitPathComponents( &list, "//a//b/" ) );
        EXPECT_EQ( ( std::vector< std::string >{ "a", "b" } ), texts( storage, list.count ) );

        StringRangeArray small = { storage, 0u, 2u, nullptr };
        // When the room runs out the call returns false but keeps the ranges it stored, here 'x'
        // and 'y'.
        EXPECT_FALSE( splitPathComponents( &small, "x/y/z" ) );
        EXPECT_EQ( ( std::vector< std::string >{ "x", "y" } ), texts( storage, small.count ) );

        StringRangeArray empty = { storage, 0u, 0u, nullptr };
        // Zero room still succeeds when there is no component to store.
        EXPECT_TRUE( splitPathComponents( &empty, "///" ) );

        FilePath path( "C:/one/two/file.txt" );
        StringRangeArray directory = { storage, 0u, 4u, nullptr };
        // Only the directory part is split, so neither 'C:' nor the file name appears.
        EXPECT_TRUE( path.splitDirectoryComponents( &directory ) );
        EXPECT_EQ( ( std::vector< std::string >{ "one", "two" } ), texts( storage, directory.count ) );
    }

    TEST( PathRecord, EqualityAndTrailingComponents )
    {
        // isEqual needs the exact text. removeTrailingComponents drops whole components from the
        // end and keeps the '/' before them. removedComponentCount reports 2, the count of the
        // last call, not the total of 3. A last component without '/' ('b') is removed just the
        // same.
        PathRecord record;
        record.set( "data/save/slot1/" );
        EXPECT_TRUE( record.isEqual( "data/save/slot1/" ) );
        EXPECT_FALSE( record.isEqual( "data/save" ) );
        record.removeTrailingComponents( 1u );
        EXPECT_STREQ( "data/save/", record.text );
        record.removeTrailingComponents( 2u );
        EXPECT_STREQ( "", record.text );
        EXPECT_EQ( 2u, record.removedComponentCount );
        record.set( "a/b" );
        record.removeTrailingComponents( 1u );
        EXPECT_STREQ( "a/", record.text );
    }
}
