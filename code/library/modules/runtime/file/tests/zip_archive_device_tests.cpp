/*
 * Tests a zip archive device mounted into a task-driven file system. The fixture writes text files
 * under a temporary folder, uses the zip command to pack them into a deflated and a stored
 * archive, adds a file that is not a zip, and mounts that folder natively at "/src". Each test
 * then mounts an archive from "/src" and reads its entries by path, at offsets, by handle, through
 * a command queue, or from a damaged copy. SetUp calls the base SetUp before touching the folder,
 * and TearDown unmounts "/src" before the base TearDown.
 */
#include "file_testsupport/sources/global/file_test_support.h"

#include "os/sources/global/native_directory.h"
#include "os/sources/global/native_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // The same seed always gives the same text, and its five letters make it compress well
        // under deflate.
        std::string makeText( size_t size, uint32_t seed )
        {
            std::string text( size, '\0' );
            std::mt19937 random( seed );
            for( char& character : text )
            {
                character = char( 'a' + random() % 5u );
            }
            return text;
        }

        // A file system with a task system and a zip made by Info-ZIP's zip below the native folder "/src".
        class ZipArchiveDevice : public test::TaskFileSystemFixture
        {
          protected:
            void SetUp() override
            {
                test::TaskFileSystemFixture::SetUp();
                // If the base fixture failed, the folder and file system are not usable, so the
                // rest is skipped.
                if( HasFatalFailure() )
                {
                    return;
                }
                std::filesystem::create_directories( folder / "files/Dir" );
                for( int index = 0; index < 5; ++index )
                {
                    texts.push_back( makeText( 30000u + size_t( index ) * 1000u, uint32_t( index + 1 ) ) );
                    test::writeTextFile( folder / ( "files/Dir/part" + std::to_string( index ) + ".txt" ), texts.back() );
                }
                big = makeText( 200000u, 99u );
                test::writeTextFile( folder / "files/big.txt", big );
                test::writeTextFile( folder / "files/plain.bin", "0123456789abcdef" );
                // deflated.zip gets Dir and big.txt at level 9, while stored.zip keeps plain.bin
                // and big.txt uncompressed (-0), so the same big text is checked both ways.
                test::runCommand( "cd '" + ( folder / "files" ) + "' && zip -q -9 -r ../deflated.zip Dir big.txt && zip -q -0 ../stored.zip plain.bin big.txt" );
                test::writeTextFile( folder / "notzip.zip", "this is not a zip archive at all" );
                // Archives are then reached through file system paths such as "/src/deflated.zip".
                source = mountNative( "/src", folder.path() );
            }

            void TearDown() override
            {
                unmount( source );
                test::TaskFileSystemFixture::TearDown();
            }

            // Returns only the bytes actually read: on failure the text is empty, and the error
            // goes to *pError when one is given.
            std::string readAt( const char* pPath, uint64_t position, uint64_t size, ErrorId* pError = nullptr )
            {
                std::string text( size, '\0' );
                const Result< uint64_t > read =
                    FileSystem::readFileSync( pFileSystem, pPath, MemoryRange{ text.data(), size }, position );
                if( pError != nullptr )
                {
                    *pError = read.error;
                }
                // Near the end the count is shorter than asked: 100 bytes at 199,990 of 200,000
                // leaves 10.
                text.resize( read.isOk() ? read.value : 0u );
                return text;
            }

            MountHandle source = 0u;
            std::vector< std::string > texts;
            std::string big;
        };
    }

    TEST_F( ZipArchiveDevice, StoredAndDeflatedEntriesAreServedWithoutRegardToCase )
    {
        const Result< MountHandle > deflated = FileSystem::mountZipArchiveSync( pFileSystem, "/z", "/src/deflated.zip" );
        ASSERT_EQ( ErrorId_Ok, deflated.error );
        const Result< MountHandle > stored = FileSystem::mountZipArchiveSync( pFileSystem, "/s", "/src/stored.zip" );
        ASSERT_EQ( ErrorId_Ok, stored.error );

        EXPECT_EQ( texts[ 2 ], readWhole( "/z/Dir/part2.txt" ) );
        // Entry names match whatever the case of the letters.
        EXPECT_EQ( texts[ 2 ], readWhole( "/z/dir/PART2.TXT" ) );
        EXPECT_EQ( big, readWhole( "/z/big.txt" ) );
        EXPECT_EQ( big, readWhole( "/s/big.txt" ) );
        EXPECT_EQ( "56789", readAt( "/s/plain.bin", 5u, 5u ) );
        // A backslash is not a path separator here, so this names no entry.
        EXPECT_EQ( "<file not found>", readWhole( "/z/Dir\\part2.txt" ) );

        const Result< FileStats > stats = FileSystem::getFileStatsSync( pFileSystem, "/z/big.txt" );
        EXPECT_EQ( ErrorId_Ok, stats.error );
        EXPECT_TRUE( stats.value.exists );
        EXPECT_EQ( big.size(), stats.value.size );
        const Result< FileStats > missing = FileSystem::getFileStatsSync( pFileSystem, "/z/none" );
        // A missing entry is not an error for stats; it only reports exists as false.
        EXPECT_EQ( ErrorId_Ok, missing.error );
        EXPECT_FALSE( missing.value.exists );

        // Forward within one entry continues the stream, backwards starts it over; the bytes are right either way.
        EXPECT_EQ( big.substr( 0u, 100u ), readAt( "/z/big.txt", 0u, 100u ) );
        // From 100 to 70,000 is forward within the entry, and then 10 lies behind 75,000, so both
        // seek cases are exercised in sequence.
        EXPECT_EQ( big.substr( 70000u, 5000u ), readAt( "/z/big.txt", 70000u, 5000u ) );
        EXPECT_EQ( big.substr( 10u, 300u ), readAt( "/z/big.txt", 10u, 300u ) );
        EXPECT_EQ( big.substr( 199990u ), readAt( "/z/big.txt", 199990u, 100u ) );
        ErrorId error = ErrorId_Ok;
        // A read starting exactly at the entry's size fails with EofReached rather than returning
        // zero bytes.
        readAt( "/z/big.txt", 200000u, 1u, &error );
        EXPECT_EQ( ErrorId_EofReached, error );

        // By handle.
        const Result< FileHandle > opened = FileSystem::openFileSync( pFileSystem, "/z/Dir/part4.txt", FileAccessMode_Read, false );
        ASSERT_EQ( ErrorId_Ok, opened.error );
        char buffer[ 50 ];
        // A read by handle at offset 1000 must match the same slice of the source text.
        EXPECT_EQ( 50u, FileSystem::readFileSync( pFileSystem, opened.value, MemoryRange{ buffer, 50u }, 1000u ).value );
        EXPECT_EQ( texts[ 4 ].substr( 1000u, 50u ), std::string( buffer, 50u ) );
        EXPECT_EQ( ErrorId_Ok, FileSystem::closeFileSync( pFileSystem, opened.value ) );

        unmount( stored.value );
        unmount( deflated.value );
        // Once unmounted, the archive's paths no longer resolve.
        EXPECT_EQ( "<file not found>", readWhole( "/z/big.txt" ) );
    }

    TEST_F( ZipArchiveDevice, FiveEntriesReadAtOnceAllArriveThroughFourSlots )
    {
        const Result< MountHandle > mounted = FileSystem::mountZipArchiveSync( pFileSystem, "/z", "/src/deflated.zip" );
        ASSERT_EQ( ErrorId_Ok, mounted.error );
        const Result< FileCommandQueue* > queue =
            FileCommandQueue::create( pFileSystem, FileCommandQueueDescription{ 1u, 5u, nullptr, nullptr, "Five" } );
        ASSERT_TRUE( queue.isOk() );
        // All five reads are queued before any result is awaited, so they are in flight at once.
        for( uint64_t index = 0u; index < 5u; ++index )
        {
            const std::string path = "/z/Dir/part" + std::to_string( index ) + ".txt";
            // The first user data word carries the index, since results may finish in any order.
            ASSERT_TRUE( FileSystem::startReadWholeFile( queue.value, &allocator, path.c_str(), test::makeUserData( index, 0u ) ).isOk() );
        }
        for( uint64_t done = 0u; done < 5u; )
        {
            FileCommandResult result;
            if( !FileCommandQueue::waitForFinishedCommand( &result, queue.value, WaitForeverNs ) )
            {
                // A wait that returns no command is not counted; the loop waits again.
                continue;
            }
            ++done;
            ASSERT_EQ( ErrorId_Ok, result.error );
            EXPECT_EQ( texts[ result.userData.words[ 0 ] ], std::string( static_cast< const char* >( result.data.pData ), result.data.size ) );
            // Each whole-file result is allocated from the fixture's allocator and must be given
            // back to it.
            allocator.free( result.data.pData, 0u );
        }
        EXPECT_EQ( ErrorId_Ok, FileSystem::releaseCommandQueue( pFileSystem, queue.value ) );
        unmount( mounted.value );
    }

    TEST_F( ZipArchiveDevice, CorruptDeflateDataAnswersSevenAndTheSlotServesAgain )
    {
        std::string archive = test::readTextFile( folder / "deflated.zip" );
        // The data of Dir/part1.txt, found by python3's zipfile, overwritten; the directory stays intact.
        const std::string offsetText = test::runCommand(
            "python3 -c \"import zipfile,struct,sys;z=zipfile.ZipFile(sys.argv[1]);i=z.getinfo('Dir/part1.txt');"
            "d=open(sys.argv[1],'rb').read();n,e=struct.unpack_from('<HH',d,i.header_offset+26);"
            "print(i.header_offset+30+n+e)\" '" + ( folder / "deflated.zip" ) + "'" );
        // Python prints where part1's data begins: the local header offset plus its 30 fixed bytes
        // plus the name and extra field lengths read at offset 26.
        const size_t dataStart = size_t( std::stoul( offsetText ) );
        // Bytes 20 to 399 of that data become 0xFF; the central directory is left alone, so the
        // mount still succeeds.
        for( size_t index = dataStart + 20u; index < dataStart + 400u; ++index )
        {
            archive[ index ] = char( 0xff );
        }
        test::writeTextFile( folder / "corrupt.zip", archive );
        const Result< MountHandle > mounted = FileSystem::mountZipArchiveSync( pFileSystem, "/c", "/src/corrupt.zip" );
        ASSERT_EQ( ErrorId_Ok, mounted.error );
        std::vector< ErrorId > errors;
        for( int index = 0; index < 5; ++index )
        {
            const MemoryRangeResult read = FileSystem::readWholeFileSync(
                pFileSystem, &allocator, ( "/c/Dir/part" + std::to_string( index ) + ".txt" ).c_str() );
            errors.push_back( read.error );
            if( read.isOk() )
            {
                EXPECT_EQ( texts[ size_t( index ) ], std::string( static_cast< const char* >( read.value.pData ), read.value.size ) );
                allocator.free( read.value.pData, 0u );
            }
        }
        // Only part1 fails, with a decompression error, and the entries read after it still arrive
        // intact.
        EXPECT_EQ( ( std::vector< ErrorId >{ ErrorId_Ok, ErrorId_DecompressionError, ErrorId_Ok, ErrorId_Ok, ErrorId_Ok } ), errors );
        // An entry outside Dir is also unaffected by the damage to part1.
        EXPECT_EQ( big, readWhole( "/c/big.txt" ) );
        unmount( mounted.value );
    }

    TEST_F( ZipArchiveDevice, AFileThatIsNotAZipFailsTheMountAndLeavesNoEntry )
    {
        // A file without zip structures fails as a read error, while a missing archive fails as
        // not found.
        EXPECT_EQ( ErrorId_ReadError, FileSystem::mountZipArchiveSync( pFileSystem, "/n", "/src/notzip.zip" ).error );
        EXPECT_EQ( ErrorId_FileNotFound, FileSystem::mountZipArchiveSync( pFileSystem, "/n", "/src/absent.zip" ).error );
        // Neither failed mount leaves an "n" node behind in the file system tree.
        EXPECT_EQ( std::string::npos, printTree().find( "\"n\"" ) );
    }
}
