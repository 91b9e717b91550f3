/*
 * Checks ZipFileDirectory and ZipFileReadStream on zip archives made once per suite: by the
 * Info-ZIP zip command as stored, deflated and zip64 archives of a small folder, and by a Python
 * script for special and damaged cases. Each test opens an archive through open, which creates the
 * directory and resolves entry data offsets, reads entries through a ZipFileReadStream over the
 * same file stream, and releases everything with close; TearDown then requires the recording
 * allocator to hold no live allocation. TraceCapture catches trace texts for the checks, and a
 * last test feeds randomly damaged archives to the fuzzer entry point.
 */
#include "file/sources/global/zip_file_directory.h"

#include "base/sources/global/memory_stream.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/native_file.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Fuzzer entry point defined elsewhere; each damaged archive is passed to it and must return 0.
extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size );

namespace quor
{
    namespace
    {
        // Traces of the code under test, kept for the checks and away from the output.
        struct TraceCapture
        {
            // Every trace text received while this capture is installed.
            std::vector< std::string > texts;
            // Installs the callback for its lifetime; the destructor clears it instead of
            // restoring an earlier one, so two captures must not be alive at once.
            TraceCapture() { setTraceCallback( &TraceCapture::receive, this ); }
            ~TraceCapture() { setTraceCallback( nullptr, nullptr ); }
            static void receive( int32_t, int32_t, const char* pText, void* pUser )
            {
                static_cast< TraceCapture* >( pUser )->texts.push_back( pText );
            }
            // Substring match against each captured text.
            bool contains( const std::string& text ) const
            {
                for( const std::string& entry : texts )
                {
                    if( entry.find( text ) != std::string::npos )
                    {
                        return true;
                    }
                }
                return false;
            }
        };

        // Folders of the fixture archives and of their source files, set once in SetUpTestSuite.
        std::string g_fixtures;
        std::string g_files;

        // Random letters from a to g, the same for a given seed.
        std::string makeContent( size_t size, uint32_t seed )
        {
            std::string text( size, '\0' );
            std::mt19937 random( seed );
            for( char& character : text )
            {
                character = char( 'a' + random() % 7u );  // compressible
            }
            return text;
        }

        class ZipDirectory : public ::testing::Test
        {
          protected:
            static void SetUpTestSuite()
            {
                // Static, so the temporary folder and its archives last for the whole suite.
                static test::TempFolder s_folder;
                g_fixtures = s_folder / "zips";
                g_files = s_folder / "files";
                // Source files: a.txt, a 70000-byte Sub/Big.bin and an empty Sub/empty.
                std::filesystem::create_directories( g_files + "/Sub" );
                test::writeTextFile( g_files + "/a.txt", "alpha" );
                test::writeTextFile( g_files + "/Sub/Big.bin", makeContent( 70000u, 1u ) );
                test::writeTextFile( g_files + "/Sub/empty", "" );
                std::filesystem::create_directories( g_fixtures );
                const char* pSource = getenv( "QUOR_SOURCE_DIR" );
                ASSERT_NE( nullptr, pSource );
                // The Python script writes the special archives opened by name below, such as
                // empty.zip and python.zip.
                test::runCommand( "python3 '" + std::string( pSource ) +
                                  "/code/library/modules/runtime/file/tests/data/make_zip_fixtures.py' '" + g_fixtures + "'" );
                // -0 stores without compression, -9 deflates, -fz forces the zip64 format; each
                // runs inside the source folder, so entries are named a.txt and Sub/….
                for( const char* pCommand : { "zip -q -0 -r '%s/stored.zip' a.txt Sub", "zip -q -9 -r '%s/deflated.zip' a.txt Sub",
                                              "zip -q -fz -r '%s/zip64.zip' a.txt Sub" } )
                {
                    char command[ 512 ];
                    snprintf( command, sizeof( command ), pCommand, g_fixtures.c_str() );
                    test::runCommand( "cd '" + g_files + "' && " + command );
                }
            }

            // Held through unique_ptr so the file stream keeps one address for the directory calls
            // and the entry streams given a pointer to it.
            struct Opened
            {
                NativeFileReadStream stream;
                uint64_t size = 0u;
                ZipFileDirectory* pDirectory = nullptr;
                ErrorId error = ErrorId_Ok;
            };

            // Opens a fixture and builds its directory; data offsets are resolved only after
            // create succeeded, and error keeps whichever step failed. A file that fails to open
            // is reported as a test failure, but the object is still returned.
            std::unique_ptr< Opened > open( const std::string& name )
            {
                std::unique_ptr< Opened > pOpened = std::make_unique< Opened >();
                EXPECT_TRUE( pOpened->stream.open( ( g_fixtures + "/" + name ).c_str() ) ) << name;
                pOpened->size = pOpened->stream.getFileSize();
                const Result< ZipFileDirectory* > created =
                    ZipFileDirectory::create( &allocator, &pOpened->stream, pOpened->size );
                pOpened->error = created.error;
                pOpened->pDirectory = created.value;
                if( created.isOk() )
                {
                    // Can fail after create succeeded, leaving pDirectory set for close to
                    // destroy.
                    pOpened->error = ZipFileDirectory::resolveDataOffsets( created.value, &pOpened->stream );
                }
                return pOpened;
            }

            void close( std::unique_ptr< Opened >& pOpened )
            {
                ZipFileDirectory::destroy( &allocator, pOpened->pDirectory );
                pOpened.reset();
            }

            std::string readEntry( Opened& opened, const char* pName, ErrorId* pError = nullptr )
            {
                const ZipFileEntry* pEntry = ZipFileDirectory::findEntry( opened.pDirectory, pName );
                if( pEntry == nullptr )
                {
                    return "<none>";
                }
                ZipFileReadStream stream( &opened.stream, *pEntry );
                std::string text( pEntry->uncompressedSize, '\0' );
                stream.readBytes( text.data(), text.size() );
                if( pError != nullptr )
                {
                    *pError = stream.error;
                }
                return text;
            }

            // Every allocation made through allocator must be freed by the end of each test; the
            // first live one is named in the failure.
            void TearDown() override { EXPECT_EQ( 0u, allocator.getLiveCount() ) << allocator.getFirstLiveName(); }

            test::RecordingAllocator allocator;
        };
    }

    TEST_F( ZipDirectory, InfoZipArchivesReadBackStoredDeflatedAndZip64 )
    {
        for( const char* pName : { "stored.zip", "deflated.zip", "zip64.zip" } )
        {
            std::unique_ptr< Opened > pOpened = open( pName );
            ASSERT_EQ( ErrorId_Ok, pOpened->error ) << pName;
            // Only the -fz archive is zip64.
            EXPECT_EQ( std::string( pName ) == "zip64.zip", pOpened->pDirectory->isZip64 ) << pName;
            EXPECT_EQ( "alpha", readEntry( *pOpened, "a.txt" ) ) << pName;
            // Lookups ignore case, but a backslash is not read as a separator.
            EXPECT_EQ( "alpha", readEntry( *pOpened, "A.TXT" ) ) << pName;
            EXPECT_EQ( test::readTextFile( g_files + "/Sub/Big.bin" ), readEntry( *pOpened, "sub/big.bin" ) ) << pName;
            EXPECT_EQ( "", readEntry( *pOpened, "Sub/empty" ) ) << pName;
            EXPECT_EQ( "<none>", readEntry( *pOpened, "Sub\\Big.bin" ) ) << pName;
            const ZipFileEntry* pBig = ZipFileDirectory::findEntry( pOpened->pDirectory, "Sub/Big.bin" );
            ASSERT_NE( nullptr, pBig );
            // Big.bin is deflated in every archive except the stored one.
            EXPECT_EQ( std::string( pName ) != "stored.zip", pBig->isDeflated() ) << pName;
            close( pOpened );
        }
    }

    TEST_F( ZipDirectory, TheListingAgreesWithUnzip )
    {
        NativeFileReadStream stream( ( g_fixtures + "/deflated.zip" ).c_str() );
        ZipFileRecordList list;
        // Lists records straight from the archive; the record array belongs to the caller and is
        // freed through allocator.
        ASSERT_EQ( ErrorId_Ok, ZipFileDirectory::listRecords( &allocator, &stream, stream.getFileSize(), &list ) );
        std::set< std::string > ours;
        for( uint64_t index = 0u; index < list.count; ++index )
        {
            ours.insert( std::to_string( list.pRecords[ index ].uncompressedSize ) + " " + list.pRecords[ index ].path.getFullPath() );
        }
        allocator.free( list.pRecords, 0u );
        // unzip -Z1 prints one name per line, folders included; sizes come from the source files,
        // 0 for a folder.
        const std::string output = test::runCommand( "unzip -Z1 '" + g_fixtures + "/deflated.zip'" );
        std::set< std::string > theirs;
        std::istringstream lines( output );
        for( std::string line; std::getline( lines, line ); )
        {
            const std::string full = g_files + "/" + line;
            const uint64_t size = std::filesystem::is_directory( full ) ? 0u : std::filesystem::file_size( full );
            theirs.insert( std::to_string( size ) + " " + line );
        }
        EXPECT_EQ( theirs, ours );
    }

    TEST_F( ZipDirectory, SpecialAndDamagedArchives )
    {
        struct Case
        {
            const char* pName;
            ErrorId expected;
            const char* pTrace;
        };
        // Each case names a fixture, the error open must answer and, where given, a text one of
        // the traces must contain.
        const Case cases[] = {
            { "empty.zip", ErrorId_Ok, nullptr },
            { "comment.zip", ErrorId_Ok, nullptr },
            { "forced64.zip", ErrorId_Ok, nullptr },
            { "names.zip", ErrorId_Ok, nullptr },
            { "short.zip", ErrorId_ReadError, "[zipfile] Invalid zip file format!\n" },
            { "tiny64.zip", ErrorId_Ok, nullptr },  // the zip64 locator is passed over: its record cannot fit
            { "disk1.zip", ErrorId_ReadError, "[zipfile] Invalid zip file format!\n" },
            { "clash.zip", ErrorId_ReadError, "[zipfile] Crc64 filename clash found 'data/file.txt'" },
            { "method12.zip", ErrorId_ReadError, "comp:12!" },
            { "name260.zip", ErrorId_ReadError, "fnl:260" },
            { "truncated.zip", ErrorId_ReadError, "[zipfile] Unsupported zip file format" },
            { "ffff.zip", ErrorId_ReadError, nullptr },
        };
        for( const Case& entry : cases )
        {
            TraceCapture traces;
            std::unique_ptr< Opened > pOpened = open( entry.pName );
            EXPECT_EQ( entry.expected, pOpened->error ) << entry.pName;
            if( entry.pTrace != nullptr )
            {
                EXPECT_TRUE( traces.contains( entry.pTrace ) ) << entry.pName;
            }
            close( pOpened );
        }
        std::unique_ptr< Opened > pTiny = open( "tiny64.zip" );
        // tiny64.zip opens as a plain archive with no entries.
        EXPECT_FALSE( pTiny->pDirectory->isZip64 );
        EXPECT_EQ( 0u, pTiny->pDirectory->entryCount );
        close( pTiny );
        std::unique_ptr< Opened > pEmpty = open( "empty.zip" );
        EXPECT_EQ( 0u, pEmpty->pDirectory->entryCount );
        EXPECT_EQ( nullptr, ZipFileDirectory::findEntry( pEmpty->pDirectory, "a" ) );
        close( pEmpty );
        std::unique_ptr< Opened > pForced = open( "forced64.zip" );
        EXPECT_EQ( "forced zip64 content", readEntry( *pForced, "forced.txt" ) );
        close( pForced );
        std::unique_ptr< Opened > pComment = open( "comment.zip" );
        EXPECT_EQ( "comment archive", readEntry( *pComment, "c.txt" ) );
        close( pComment );
        std::unique_ptr< Opened > pNames = open( "names.zip" );
        // A 259-character name is served, while name260.zip above is refused with fnl:260.
        EXPECT_EQ( "long", readEntry( *pNames, std::string( 259u, 'N' ).c_str() ) );
        close( pNames );
    }

    TEST_F( ZipDirectory, CorruptDeflateDataAnswersDecompressionError )
    {
        std::unique_ptr< Opened > pOpened = open( "corrupt.zip" );
        // The directory of corrupt.zip is accepted; the damage shows only when bad.bin is
        // decompressed.
        ASSERT_EQ( ErrorId_Ok, pOpened->error );
        ErrorId error = ErrorId_Ok;
        readEntry( *pOpened, "bad.bin", &error );
        EXPECT_EQ( ErrorId_DecompressionError, error );
        close( pOpened );
    }

    TEST_F( ZipDirectory, ADeflatedEntryComesInWindowsAndSeeksBackwardsByStartingOver )
    {
        std::unique_ptr< Opened > pOpened = open( "python.zip" );
        ASSERT_EQ( ErrorId_Ok, pOpened->error );
        const ZipFileEntry* pEntry = ZipFileDirectory::findEntry( pOpened->pDirectory, "big/five.bin" );
        ASSERT_NE( nullptr, pEntry );
        std::string expected( 5000u, '\0' );
        for( size_t index = 0u; index < expected.size(); ++index )
        {
            expected[ index ] = char( ( index * 7u + index / 13u ) % 251u );
        }
        // Drives refill by hand: each call decodes one window into pBuffer, and setting position
        // to size marks it consumed so the next call moves on.
        ZipFileReadStream stream( &pOpened->stream, *pEntry );
        std::vector< uint64_t > windows;
        std::string read;
        while( stream.error == ErrorId_Ok )
        {
            stream.refill();
            if( stream.error == ErrorId_Ok )
            {
                windows.push_back( stream.size );
                read.append( reinterpret_cast< const char* >( stream.pBuffer ), stream.size );
                stream.position = stream.size;
            }
        }
        // 5000 bytes arrive as windows of 2048, 2048 and 904, and the refill after the last one
        // sets EofReached, which ends the loop.
        EXPECT_EQ( ( std::vector< uint64_t >{ 2048u, 2048u, 904u } ), windows );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        EXPECT_EQ( expected, read );

        ZipFileReadStream again( &pOpened->stream, *pEntry );
        // A forward seek within the entry; readByte then leaves the position at 3001.
        again.seek( 3000u );
        EXPECT_EQ( uint8_t( expected[ 3000 ] ), again.readByte() );
        TraceCapture traces;
        // Seeking back traces a warning and decodes again from the start, still giving the right
        // byte.
        again.seek( 100u );
        EXPECT_TRUE( traces.contains( "[zipfile] Don't seek backwards (from 3,001 to 100)!\n" ) );
        EXPECT_EQ( uint8_t( expected[ 100 ] ), again.readByte() );
        // One past the 5000-byte entry is an invalid position.
        again.seek( 5001u );
        EXPECT_EQ( ErrorId_InvalidPosition, again.error );
        close( pOpened );
    }

    TEST_F( ZipDirectory, DosTimesConvertAsLocalTime )
    {
        std::unique_ptr< Opened > pOpened = open( "dates.zip" );
        const ZipFileEntry* pEntry = ZipFileDirectory::findEntry( pOpened->pDirectory, "dated.txt" );
        ASSERT_NE( nullptr, pEntry );
        // The expected value is the entry's stamp read as local time: tm_mon counts from 0, and
        // tm_isdst -1 lets mktime decide whether daylight saving applies.
        struct tm local = {};
        local.tm_year = 2017 - 1900;
        local.tm_mon = 11;
        local.tm_mday = 31;
        local.tm_hour = 23;
        local.tm_min = 59;
        local.tm_sec = 58;
        local.tm_isdst = -1;
        EXPECT_EQ( int64_t( mktime( &local ) ), getTimeSeconds( pEntry->getModificationTime() ) );
        close( pOpened );
        // date0.zip holds an entry whose stamp cannot be converted: its time is InvalidTimeSeconds
        // and a trace says so.
        std::unique_ptr< Opened > pZero = open( "date0.zip" );
        TraceCapture traces;
        const ZipFileEntry* pZeroEntry = ZipFileDirectory::findEntry( pZero->pDirectory, "dated.txt" );
        ASSERT_NE( nullptr, pZeroEntry );
        EXPECT_EQ( InvalidTimeSeconds, getTimeSeconds( pZeroEntry->getModificationTime() ) );
        EXPECT_TRUE( traces.contains( "[zip] Unable to get modification time from entry.\n" ) );
        close( pZero );
    }

    TEST_F( ZipDirectory, RandomlyDamagedArchivesAreRefusedOrReadWithinBounds )
    {
        std::mt19937 random( 7u );
        // Catches the traces of the damaged archives so they stay out of the output.
        TraceCapture quiet;
        for( const char* pName : { "stored.zip", "deflated.zip", "zip64.zip", "python.zip" } )
        {
            const std::string original = test::readTextFile( g_fixtures + "/" + pName );
            for( int round = 0; round < 25; ++round )
            {
                std::string damaged = original;
                // One to six byte changes per round.
                const int flips = 1 + int( random() % 6u );
                for( int flip = 0; flip < flips; ++flip )
                {
                    // Mostly in the directory at the end, where the structure is.
                    const size_t at = random() % 2u == 0u ? random() % damaged.size()
                                                          : damaged.size() - 1u - random() % std::min< size_t >( 300u, damaged.size() );
                    damaged[ at ] = char( random() );
                }
                // Each damaged copy goes to the fuzzer entry point, which must answer 0.
                EXPECT_EQ( 0, LLVMFuzzerTestOneInput( reinterpret_cast< const uint8_t* >( damaged.data() ), damaged.size() ) );
            }
        }
    }
}
