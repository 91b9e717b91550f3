/*
 * Builds QFC archives from a small native folder, once through writeQfcArchive and once through
 * the qfc_pack tool, and checks them from the reading side: an independent Python reader, mounts
 * that serve files case sensitively and layer over older archives, refusal of malformed
 * directories, and reads of randomly damaged archives. The QfcArchive fixture writes the source
 * files and keeps their expected bytes in content, keyed by archive path. pack writes an archive
 * under the fixture folder, and mountQfc reaches it through a native "/src" mount that each test
 * makes first. A second group compares findQfcFile against a plain halving search over hand-built
 * directories.
 */
#include "file_testsupport/sources/global/file_test_support.h"

#include "base/sources/global/crc.h"
#include "file/sources/global/qfc_archive.h"
#include "file/tools/qfc_writer.h"
#include "os/sources/global/native_directory.h"
#include "os/sources/global/native_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Hashes the file in a separate Python process, so the expected hashes do not come from
        // the code whose archives are checked.
        std::string sha1Of( const std::string& path )
        {
            return test::runCommand( "python3 -c \"import hashlib,sys;print(hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest())\" '" +
                                     path + "'" );
        }

        // A file system with a task system, a native folder "/src" holding the archive's files and "/pack" where
        // the archives are written.
        class QfcArchive : public test::TaskFileSystemFixture
        {
          protected:
            void SetUp() override
            {
                test::TaskFileSystemFixture::SetUp();
                // Stop when the base setup failed fatally, since folder and the file system may
                // not be usable then.
                if( HasFatalFailure() )
                {
                    return;
                }
                writeFile( "content/a.txt", "alpha" );
                // Written first as 120 zero bytes so that content holds a 120-byte entry to fill;
                // the loop then gives each byte its own index value, 0 to 119, and the file is
                // rewritten with those bytes.
                writeFile( "content/data/x.bin", std::string( 120u, '\0' ) );
                for( size_t index = 0u; index < 120u; ++index )
                {
                    content[ "data/x.bin" ][ index ] = char( index );
                }
                test::writeTextFile( folder / "content/data/x.bin", content[ "data/x.bin" ] );
                writeFile( "content/Upper.txt", "UPPER" );
                writeFile( "content/empty", "" );
                // Target folder for every archive that pack writes.
                ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "pack" ).c_str() ) );
            }

            // Writes text below the fixture folder, making any missing parent folders, and records
            // it in content. relative must start with "content/": that prefix is cut off, so
            // "content/data/x.bin" is recorded as "data/x.bin", the path the archive lists.
            void writeFile( const std::string& relative, const std::string& text )
            {
                const std::string path = folder / relative;
                std::filesystem::create_directories( std::filesystem::path( path ).parent_path() );
                test::writeTextFile( path, text );
                content[ relative.substr( strlen( "content/" ) ) ] = text;
            }

            // Packs the folder source into the archive base name archive, both relative to the
            // fixture folder; the tests then find the archive as the pair name.qfc_dir and
            // name.qfc_data.
            void pack( const std::string& source, const std::string& archive )
            {
                ASSERT_EQ( ErrorId_Ok, writeQfcArchive( ( folder / source ).c_str(), ( folder / archive ).c_str() ) );
            }

            // pArchivePath is a path inside the file system, such as "/src/pack/core", so it
            // resolves only while a mount covering it exists.
            Result< MountHandle > mountQfc( const char* pMountPath, const char* pArchivePath )
            {
                return FileSystem::mountQfcArchiveSync( pFileSystem, pMountPath, pArchivePath );
            }

            // Expected bytes of each source file, keyed by its path inside the archive.
            std::map< std::string, std::string > content;
        };
    }

    TEST_F( QfcArchive, TheToolsArchiveIsReadBackByAnIndependentReader )
    {
        // The tool's location comes from the build environment; without the variable the test
        // stops here.
        const char* pBinary = getenv( "QUOR_BINARY_DIR" );
        ASSERT_NE( nullptr, pBinary );
        const std::string tool = std::string( pBinary ) + "/code/library/modules/runtime/file/qfc_pack";
        // Packs with the command-line tool instead of writeQfcArchive.
        test::runCommand( "'" + tool + "' '" + ( folder / "content" ) + "' '" + ( folder / "pack/tool" ) + "'" );
        const char* pSource = getenv( "QUOR_SOURCE_DIR" );
        ASSERT_NE( nullptr, pSource );
        const std::string reader = std::string( pSource ) + "/code/library/modules/runtime/file/tests/data/read_qfc.py";
        // The last name asked for, upper.txt, differs from Upper.txt only in case and must be
        // reported missing.
        const std::string output = test::runCommand( "python3 '" + reader + "' '" + ( folder / "pack/tool" ) +
                                                     "' a.txt data/x.bin Upper.txt empty upper.txt" );
        // Each listed name is expected with its size and the SHA-1 of its source file, in the
        // order asked.
        const std::string expected = "a.txt 5 " + sha1Of( folder / "content/a.txt" ) + "data/x.bin 120 " +
                                     sha1Of( folder / "content/data/x.bin" ) + "Upper.txt 5 " +
                                     sha1Of( folder / "content/Upper.txt" ) + "empty 0 " +
                                     sha1Of( folder / "content/empty" ) + "upper.txt missing\n";
        EXPECT_EQ( expected, output );
    }

    TEST_F( QfcArchive, AMountedArchiveServesItsFilesCaseSensitively )
    {
        pack( "content", "pack/core" );
        // The whole fixture folder at "/src", so "/src/pack/core" names the pair of files written
        // by pack.
        const MountHandle source = mountNative( "/src", folder.path() );
        const Result< MountHandle > mounted = mountQfc( "/gamebuild", "/src/pack/core" );
        ASSERT_EQ( ErrorId_Ok, mounted.error );
        // The mount tree shows the archive mount under the name gamebuild, pointing at its archive
        // path.
        EXPECT_NE( std::string::npos, printTree().find( "+--\"gamebuild\":  (#0) Archive -> '/src/pack/core'" ) );

        EXPECT_EQ( "alpha", readWhole( "/gamebuild/a.txt" ) );
        // A doubled separator still resolves to data/x.bin.
        EXPECT_EQ( content[ "data/x.bin" ], readWhole( "/gamebuild//data/x.bin" ) );
        EXPECT_EQ( "", readWhole( "/gamebuild/empty" ) );
        // Lookups are case sensitive: only Upper.txt exists.
        EXPECT_EQ( "<file not found>", readWhole( "/gamebuild/upper.txt" ) );
        EXPECT_EQ( "UPPER", readWhole( "/gamebuild/Upper.txt" ) );

        // 100 bytes at 90 of a 120-byte file: 30 bytes.
        char buffer[ 100 ];
        const Result< uint64_t > read = FileSystem::readFileSync( pFileSystem, "/gamebuild/data/x.bin", MemoryRange{ buffer, 100u }, 90u );
        ASSERT_EQ( ErrorId_Ok, read.error );
        EXPECT_EQ( 30u, read.value );
        EXPECT_EQ( content[ "data/x.bin" ].substr( 90u ), std::string( buffer, 30u ) );
        // Reading at offset 120, the file's size, answers EofReached rather than zero bytes.
        EXPECT_EQ( ErrorId_EofReached,
                   FileSystem::readFileSync( pFileSystem, "/gamebuild/data/x.bin", MemoryRange{ buffer, 1u }, 120u ).error );

        // A missing file's stats answer 0 with exists false.
        const Result< FileStats > missing = FileSystem::getFileStatsSync( pFileSystem, "/gamebuild/none" );
        EXPECT_EQ( ErrorId_Ok, missing.error );
        EXPECT_FALSE( missing.value.exists );
        EXPECT_EQ( 0u, missing.value.size );

        // By handle; writes are not served.
        const Result< FileHandle > opened = FileSystem::openFileSync( pFileSystem, "/gamebuild/data/x.bin", FileAccessMode_Read, false );
        ASSERT_EQ( ErrorId_Ok, opened.error );
        const Result< FileStats > stats = FileSystem::getFileStatsSync( pFileSystem, opened.value );
        EXPECT_EQ( 120u, stats.value.size );
        // Archive files report themselves as not writable, and a write through the read handle is
        // refused with NotSupported.
        EXPECT_FALSE( stats.value.writable );
        EXPECT_EQ( 10u, FileSystem::readFileSync( pFileSystem, opened.value, MemoryRange{ buffer, 10u }, 5u ).value );
        EXPECT_EQ( content[ "data/x.bin" ].substr( 5u, 10u ), std::string( buffer, 10u ) );
        EXPECT_EQ( ErrorId_NotSupported, FileSystem::writeFileSync( pFileSystem, opened.value, MemoryRange{ buffer, 1u }, 0u ).error );
        EXPECT_EQ( ErrorId_Ok, FileSystem::closeFileSync( pFileSystem, opened.value ) );

        // Once the archive mount is gone its paths no longer resolve; the native source, through
        // which the archive was opened, is unmounted last.
        unmount( mounted.value );
        EXPECT_EQ( "<file not found>", readWhole( "/gamebuild/a.txt" ) );
        unmount( source );
    }

    TEST_F( QfcArchive, AFileMissingFromTheNewerArchiveIsReadFromTheOlderOne )
    {
        // Added to content before packing, so only the larger archive holds only_old.txt.
        writeFile( "content/only_old.txt", "old" );
        pack( "content", "pack/core" );
        // A second source folder holding only a different a.txt.
        std::filesystem::create_directories( folder / "small" );
        test::writeTextFile( folder / "small/a.txt", "small alpha" );
        pack( "small", "pack/core_small" );
        const MountHandle source = mountNative( "/src", folder.path() );
        const Result< MountHandle > core = mountQfc( "/gamebuild", "/src/pack/core" );
        // Mounted second at the same point, so it is asked first; a name it lacks falls through to
        // core.
        const Result< MountHandle > small = mountQfc( "/gamebuild", "/src/pack/core_small" );
        ASSERT_TRUE( core.isOk() && small.isOk() );
        // Reads through an alias to the shared mount point see the same layering. This local
        // handle hides the fixture's content map for the rest of the test.
        const MountHandle content = mountAlias( "/content", "/gamebuild" );
        EXPECT_EQ( "small alpha", readWhole( "/content/a.txt" ) );
        EXPECT_EQ( "old", readWhole( "/content/only_old.txt" ) );
        // Unmounted in the reverse order of mounting.
        unmount( content );
        unmount( small.value );
        unmount( core.value );
        unmount( source );
    }

    TEST_F( QfcArchive, DirectoriesOfTheWrongSizeOrMagicAreRefusedAndLeaveNoMount )
    {
        pack( "content", "pack/core" );
        // The valid directory from pack, from which every damaged case is derived.
        const std::string directory = test::readTextFile( folder / "pack/core.qfc_dir" );
        struct Case
        {
            const char* pName;
            std::string bytes;
            ErrorId expected;
        };
        std::string wrongMagic = directory;
        // Byte 3 lies in the first 32-bit field, the one makeDirectory below fills with QfcMagic.
        wrongMagic[ 3 ] = '1';
        // longer and shorter break the match between the directory's size and its header; tiny
        // holds only four bytes; empty is the magic followed by 20 zero bytes, which is accepted
        // and lists no files.
        const Case cases[] = {
            { "longer", directory + "x", ErrorId_CorruptData },
            { "shorter", directory.substr( 0u, directory.size() - 1u ), ErrorId_CorruptData },
            { "magic", wrongMagic, ErrorId_CorruptData },
            { "tiny", "QFC0", ErrorId_CorruptData },
            { "empty", std::string( "QFC0" ) + std::string( 20u, '\0' ), ErrorId_Ok },
        };
        const MountHandle source = mountNative( "/src", folder.path() );
        for( const Case& entry : cases )
        {
            test::writeTextFile( folder / ( std::string( "pack/" ) + entry.pName + ".qfc_dir" ), entry.bytes );
            // Every case gets an empty data file, so the outcome rests on the directory alone; the
            // empty case shows that an empty data file does not by itself refuse a mount.
            test::writeTextFile( folder / ( std::string( "pack/" ) + entry.pName + ".qfc_data" ), "" );
            const Result< MountHandle > mounted =
                mountQfc( "/g", ( std::string( "/src/pack/" ) + entry.pName ).c_str() );
            EXPECT_EQ( entry.expected, mounted.error ) << entry.pName;
            // An accepted directory with no entries must serve nothing.
            if( mounted.isOk() )
            {
                EXPECT_EQ( "<file not found>", readWhole( "/g/a.txt" ) );
                unmount( mounted.value );
            }
            // Whether refused or unmounted, no "g" mount may remain in the tree.
            EXPECT_EQ( std::string::npos, printTree().find( "\"g\"" ) ) << entry.pName;
        }
        // With neither file present the mount answers FileNotFound rather than CorruptData.
        EXPECT_EQ( ErrorId_FileNotFound, mountQfc( "/g", "/src/pack/absent" ).error );
        unmount( source );
    }

    TEST_F( QfcArchive, RandomlyDamagedArchivesAnswerErrorsOrBytesButNeverReadOutOfBounds )
    {
        pack( "content", "pack/core" );
        const std::string directory = test::readTextFile( folder / "pack/core.qfc_dir" );
        const std::string data = test::readTextFile( folder / "pack/core.qfc_data" );
        const MountHandle source = mountNative( "/src", folder.path() );
        // Fixed seed, so every run damages the same bytes in the same way.
        std::mt19937 random( 20u );
        for( int round = 0; round < 40; ++round )
        {
            std::string damaged = directory;
            // One to four byte changes per round; a change may happen to write the byte's old
            // value.
            const int flips = 1 + int( random() % 4u );
            for( int flip = 0; flip < flips; ++flip )
            {
                damaged[ random() % damaged.size() ] = char( random() );
            }
            test::writeTextFile( folder / "pack/damaged.qfc_dir", damaged );
            // The data file is cut to a random length from 0 to its full size, inclusive.
            test::writeTextFile( folder / "pack/damaged.qfc_data", data.substr( 0u, random() % ( data.size() + 1u ) ) );
            const Result< MountHandle > mounted = mountQfc( "/d", "/src/pack/damaged" );
            // Only mounts whose damaged directory was accepted are read; results and errors are
            // ignored, since each round only has to finish without reading outside the files.
            if( mounted.isOk() )
            {
                for( const char* pName : { "/d/a.txt", "/d/data/x.bin", "/d/Upper.txt", "/d/empty" } )
                {
                    readWhole( pName );
                    char buffer[ 16 ];
                    // Besides the whole-file read, a read at an offset by path.
                    FileSystem::readFileSync( pFileSystem, pName, MemoryRange{ buffer, 16u }, 3u );
                }
                unmount( mounted.value );
            }
        }
        unmount( source );
    }

    // computeStringCrc64 is the hash that findQfcFile is compared against below, so its values are
    // checked first.
    TEST( QfcDirectory, LookupsUseTheCrc64OfThePath )
    {
        // Published check value of this CRC-64 variant.
        EXPECT_EQ( 0x995dc9bbdf1939faull, computeStringCrc64( "123456789" ) );
    }
}

namespace quor
{
    namespace
    {
        // The lookup as a plain halving search that stops at its first hit: what findQfcFile must answer for every
        // directory, in whatever order its hashes are.
        int64_t findByHalving( const std::vector< uint64_t >& hashes, uint64_t hash )
        {
            // high is one past the last candidate; for an empty list low equals high at once and
            // the answer is -1.
            uint64_t low = 0u;
            uint64_t high = hashes.size();
            while( low < high )
            {
                // Halfway without adding low and high. Example: hashes {10, 20, 30} and hash 30
                // give middle 1; 20 < 30, so low becomes 2; then middle 2 hits and 2 is answered.
                const uint64_t middle = low + ( high - low ) / 2u;
                if( hashes[ middle ] == hash )
                {
                    // With duplicates this is whichever equal entry is hit first, not necessarily
                    // the lowest, and findQfcFile must answer that same index.
                    return int64_t( middle );
                }
                if( hashes[ middle ] < hash )
                {
                    low = middle + 1u;
                }
                else
                {
                    high = middle;
                }
            }
            return -1;
        }

        // Builds a directory of count entries: a header of QfcMagic, count and two zero words, the
        // hashes one after another from QfcHashOffset, and every other byte zero. Each entry takes
        // 24 bytes, so two hashes make QfcHeaderSize + 48 bytes; the header words are written in
        // host byte order.
        std::vector< uint8_t > makeDirectory( const std::vector< uint64_t >& hashes )
        {
            const uint32_t count = uint32_t( hashes.size() );
            std::vector< uint8_t > directory( QfcHeaderSize + 24u * count, 0u );
            const uint32_t header[ 4 ] = { QfcMagic, count, 0u, 0u };
            memcpy( directory.data(), header, sizeof( header ) );
            // Skipped for no hashes, where hashes.data() may be null and memcpy must not be given
            // a null pointer.
            if( count != 0u )
            {
                memcpy( directory.data() + QfcHashOffset, hashes.data(), 8u * count );
            }
            return directory;
        }
    }

    // Ascending directories are searched near where a hash's value guesses it, others by halving alone: for sorted,
    // duplicated and shuffled hashes alike, every path (and paths not listed) must find what the halving finds.
    TEST( QfcLookup, AnswersWhatTheHalvingSearchAnswersInEveryOrder )
    {
        std::mt19937 random( 40u );
        // Sizes from empty and a single entry up to 3000.
        for( const uint32_t count : { 0u, 1u, 2u, 9u, 100u, 3000u } )
        {
            std::vector< std::string > paths;
            std::vector< uint64_t > sorted;
            for( uint32_t index = 0u; index < count; ++index )
            {
                // The random number varies the paths between sizes, and the index keeps them
                // distinct within one size.
                paths.push_back( "folder/" + std::to_string( random() ) + "/file_" + std::to_string( index ) + ".bin" );
                sorted.push_back( computeStringCrc64( paths.back().c_str() ) );
            }
            std::sort( sorted.begin(), sorted.end() );
            std::vector< uint64_t > duplicated = sorted;
            // Indices 1, 4, 7 and so on copy their predecessor: with 9 hashes, entries 0–1, 3–4
            // and 6–7 become equal pairs; with fewer than two hashes nothing changes.
            for( uint64_t index = 1u; index < duplicated.size(); index += 3u )
            {
                duplicated[ index ] = duplicated[ index - 1u ];
            }
            std::vector< uint64_t > shuffled = sorted;
            // Small lists may come out of the shuffle still ascending; the expectation below is
            // computed from the actual order, so it still holds.
            std::shuffle( shuffled.begin(), shuffled.end(), random );
            for( const std::vector< uint64_t >* pHashes : { &sorted, &duplicated, &shuffled } )
            {
                const std::vector< uint8_t > directory = makeDirectory( *pHashes );
                QfcDirectoryView view;
                // Every hash order must parse.
                ASSERT_EQ( ErrorId_Ok, parseQfcDirectory( &view, directory.data(), directory.size() ) );
                // Strictly ascending: adjacent_find looks for a pair that is equal or falling, so
                // the duplicated list counts as not ascending once it has an equal pair, while
                // empty and single lists count as ascending.
                const bool ascending =
                    std::adjacent_find( pHashes->begin(), pHashes->end(),
                                        []( uint64_t a, uint64_t b ) { return a >= b; } ) == pHashes->end();
                EXPECT_EQ( ascending, view.hasAscendingHashes ) << count;
                std::vector< std::string > queries = paths;
                // Paths not in the directory must give -1 wherever halving gives -1.
                queries.push_back( "not/listed.bin" );
                queries.push_back( "" );
                for( const std::string& path : queries )
                {
                    // Indices are compared, so for duplicated hashes the entry chosen must match
                    // as well.
                    ASSERT_EQ( findByHalving( *pHashes, computeStringCrc64( path.c_str() ) ),
                               findQfcFile( view, path.c_str() ) )
                        << path << " of " << count;
                }
            }
        }
    }
}
