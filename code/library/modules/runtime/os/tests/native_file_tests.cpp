/*
 * Tests the free functions for native files one behaviour at a time, from opening and positional
 * transfers through whole-file reads and writes, metadata, renaming and copying, to mappings.
 * Outcomes are checked outside the code under test: through stat, read and symlink, an external
 * python3 process for timestamps, and RecordingAllocator for allocations. Each test gets its own
 * TempFolder, and lines printed to standard output are captured and compared word for word.
 */
#include "os/sources/global/native_file.h"

#include "os/sources/global/native_directory.h"
#include "os/sources/global/os_error.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quor
{
    using test::readTextFile;
    using test::TempFolder;
    using test::RecordingAllocator;
    using test::writeTextFile;

    namespace
    {
        // Fills count bytes from a linear congruential generator with a fixed seed, keeping bits
        // 16 to 23 of each state through the uint8_t cast. The same count gives the same bytes on
        // every run, and unlike makeText the bytes are not limited to letters.
        std::vector< uint8_t > makeBytes( size_t count )
        {
            std::vector< uint8_t > bytes( count );
            uint32_t state = 12345u;
            for( uint8_t& byte : bytes )
            {
                state = state * 1103515245u + 12345u;
                byte = uint8_t( state >> 16u );
            }
            return bytes;
        }

        void writeBytesFile( const std::string& path, const std::vector< uint8_t >& bytes )
        {
            // The bytes pass through a std::string, whose range constructor copies by length and
            // so keeps any zero bytes.
            writeTextFile( path, std::string( bytes.begin(), bytes.end() ) );
        }

        uint64_t fileSize( const std::string& path )
        {
            struct stat status;
            // Returns ~0 when stat fails, the same marker the open-mode table uses for a file that
            // must not exist.
            return ::stat( path.c_str(), &status ) == 0 ? uint64_t( status.st_size ) : ~0ull;
        }

        // A path of exactly length bytes inside the folder (a chain of short names so that no name is too long for
        // the file system).
        std::string makePathOfLength( const std::string& folder, size_t length )
        {
            std::string path = folder + "/";
            // Adds 100-byte folder names while more than 101 bytes remain, then one last name that
            // fills the rest. For folder /tmp/x and length 259, the path grows from 7 to 108, then
            // 209, then 50 letters bring it to 259. If only one byte is left, the loop stops and
            // resize adds it.
            while( path.size() + 1u < length )
            {
                const size_t room = length - path.size();
                path += room > 101u ? std::string( 100u, 'd' ) + "/" : std::string( room, 'f' );
            }
            path.resize( length, 'f' );
            return path;
        }
    }

    TEST( NativeFile, AccessModeNames )
    {
        EXPECT_STREQ( "read", getFileAccessModeName( FileAccessMode_Read ) );
        EXPECT_STREQ( "write", getFileAccessModeName( FileAccessMode_Write ) );
        EXPECT_STREQ( "append", getFileAccessModeName( FileAccessMode_Append ) );
        EXPECT_STREQ( "read/write", getFileAccessModeName( FileAccessMode_ReadWrite ) );
        // A value past the last mode has no name and gives nullptr.
        EXPECT_EQ( nullptr, getFileAccessModeName( FileAccessMode( 4 ) ) );
    }

    TEST( NativeFile, OpenModesOnExistingAndMissingFiles )
    {
        struct Case
        {
            FileAccessMode mode;
            bool exists;
            ErrorId expectedError;
            uint64_t expectedSize;  // after the open; ~0 when the file must not exist
        };
        // Read does not create a file and leaves an existing one alone. Write creates or
        // truncates. Append and ReadWrite create a missing file and keep the five bytes of an
        // existing one.
        const Case cases[] = {
            { FileAccessMode_Read, false, ErrorId_FileNotFound, ~0ull },
            { FileAccessMode_Read, true, ErrorId_Ok, 5u },
            { FileAccessMode_Write, false, ErrorId_Ok, 0u },
            { FileAccessMode_Write, true, ErrorId_Ok, 0u },  // truncated
            { FileAccessMode_Append, false, ErrorId_Ok, 0u },
            { FileAccessMode_Append, true, ErrorId_Ok, 5u },
            { FileAccessMode_ReadWrite, false, ErrorId_Ok, 0u },
            { FileAccessMode_ReadWrite, true, ErrorId_Ok, 5u },  // contents kept
        };
        for( const Case& c : cases )
        {
            TempFolder folder;
            const std::string path = folder / "file.bin";
            if( c.exists )
            {
                writeTextFile( path, "hello" );
            }
            const NativeFileHandleResult result = openNativeFileHandle( path.c_str(), c.mode );
            EXPECT_EQ( c.expectedError, result.error ) << "mode " << c.mode << " exists " << c.exists;
            if( result.error == ErrorId_Ok )
            {
                EXPECT_EQ( ErrorId_Ok, closeNativeHandle( result.value ) );
            }
            else
            {
                // A failed open hands back InvalidNativeFileHandle rather than an arbitrary value.
                EXPECT_EQ( InvalidNativeFileHandle, result.value );
            }
            EXPECT_EQ( c.expectedSize, fileSize( path ) ) << "mode " << c.mode << " exists " << c.exists;
            // When the size stayed at 5, the bytes themselves must also be unchanged, not just the
            // length.
            if( c.exists && c.expectedSize == 5u )
            {
                EXPECT_EQ( "hello", readTextFile( path ) );
            }
        }
    }

    TEST( NativeFile, SharedOpens )
    {
        TempFolder folder;
        const std::string path = folder / "shared.bin";
        // With both flags true, a missing file is not created; with the first flag false it is.
        // The handle opened with true, false reads but refuses writes with
        // ErrorId_InvalidArgument.
        EXPECT_EQ( ErrorId_FileNotFound, openNativeFileShared( path.c_str(), true, true ).error );
        const NativeFileHandleResult created = openNativeFileShared( path.c_str(), false, true );
        ASSERT_EQ( ErrorId_Ok, created.error );
        EXPECT_EQ( 3u, writeNativeFileAt( created.value, 0u, "abc", 3u ).bytes );
        const NativeFileHandleResult reader = openNativeFileShared( path.c_str(), true, false );
        ASSERT_EQ( ErrorId_Ok, reader.error );
        char buffer[ 3 ];
        EXPECT_EQ( 3u, readNativeFileAt( reader.value, 0u, buffer, 3u ).bytes );
        EXPECT_EQ( ErrorId_InvalidArgument, writeNativeFileAt( reader.value, 0u, "x", 1u ).error );
        closeNativeHandle( reader.value );
        closeNativeHandle( created.value );
    }

    TEST( NativeFile, ALockedFileIsNeitherCutNorSharedByASecondOpener )
    {
        test::TempFolder folder;
        const std::string path = folder / "trace.log";
        test::writeTextFile( path, "last run" );
        // The first opener empties it, because it holds the lock.
        const NativeFileHandleResult first = openLockedNativeFile( path.c_str() );
        ASSERT_EQ( ErrorId_Ok, first.error );
        EXPECT_EQ( "", test::readTextFile( path ) );
        ASSERT_EQ( 9u, writeNativeFileAt( first.value, 0u, "first run", 9u ).bytes );

        // Another opener finds it held and leaves it as it is.
        const NativeFileHandleResult second = openLockedNativeFile( path.c_str() );
        EXPECT_EQ( ErrorId_InUse, second.error );
        // The refused opener gets InvalidNativeFileHandle, so it has nothing to write through.
        EXPECT_EQ( InvalidNativeFileHandle, second.value );
        EXPECT_EQ( "first run", test::readTextFile( path ) );

        // Closing gives the lock up.
        ASSERT_EQ( ErrorId_Ok, closeNativeHandle( first.value ) );
        const NativeFileHandleResult third = openLockedNativeFile( path.c_str() );
        ASSERT_EQ( ErrorId_Ok, third.error );
        // Once the lock is released the next opener truncates again, so emptying the file goes
        // together with taking the lock.
        EXPECT_EQ( "", test::readTextFile( path ) );
        closeNativeHandle( third.value );

        // A missing folder is not created; the locked open fails with ErrorId_FileNotFound.
        EXPECT_EQ( ErrorId_FileNotFound, openLockedNativeFile( ( folder / "missing/trace.log" ).c_str() ).error );
    }

    TEST( NativeFile, UnsupportedModeIsRefusedWithALine )
    {
        TempFolder folder;
        testing::internal::CaptureStdout();
        const NativeFileHandleResult result = openNativeFileHandle( ( folder / "x" ).c_str(), FileAccessMode( 4 ) );
        // The refusal also prints one line to standard output, captured and compared here.
        EXPECT_EQ( "[base] Unsupported FileAccessMode!\n", test::takeCapturedOutput() );
        EXPECT_EQ( ErrorId_InvalidArgument, result.error );
        EXPECT_EQ( InvalidNativeFileHandle, result.value );
    }

    TEST( NativeFile, FolderCannotBeOpenedAsFile )
    {
        TempFolder folder;
        // The system's reason goes with it, so that the failure is said as a folder, not as a permission.
        for( const FileAccessMode mode : { FileAccessMode_Read, FileAccessMode_Write } )
        {
            // Clearing first ensures that the EISDIR read below comes from this open and not from
            // an earlier call.
            clearLastSystemError();
            // For both read and write, the returned error is ErrorId_NoPermission while the system
            // error stays EISDIR.
            EXPECT_EQ( ErrorId_NoPermission, openNativeFileHandle( folder.path().c_str(), mode ).error );
            EXPECT_EQ( EISDIR, getLastSystemError() ) << mode;
        }
    }

    TEST( NativeFile, OpenRefusesPathsOf260BytesOrMore )
    {
        TempFolder folder;
        // Leaves room below 259 bytes for at least one name after the folder, so makePathOfLength
        // can reach every tested length exactly.
        ASSERT_LT( folder.path().size() + 30u, 259u );
        for( size_t length : { size_t( 259u ), size_t( 260u ), size_t( 400u ) } )
        {
            const std::string path = makePathOfLength( folder.path(), length );
            ASSERT_EQ( length, path.size() );
            // 259 bytes pass the length check and fail only because the file is missing; at 260
            // bytes and above, both open functions refuse the path with ErrorId_InvalidArgument.
            const ErrorId expected = length < 260u ? ErrorId_FileNotFound : ErrorId_InvalidArgument;
            EXPECT_EQ( expected, openNativeFileHandle( path.c_str(), FileAccessMode_Read ).error ) << length;
            EXPECT_EQ( expected, openNativeFileShared( path.c_str(), true, false ).error ) << length;
        }
        // A null path is refused the same way as an overlong one.
        EXPECT_EQ( ErrorId_InvalidArgument, openNativeFileHandle( nullptr, FileAccessMode_Read ).error );
    }

    TEST( NativeFile, PlainPathsAreLimitedByUtf16UnitsNotBytes )
    {
        TempFolder folder;
        // 2-byte characters: 300 bytes are 150 units, fine for the plain functions, refused by the opening ones.
        std::string twoByte;
        // 75 two-byte sequences make 150 bytes but only 75 UTF-16 units per folder name.
        for( int i = 0; i < 75; ++i )
        {
            twoByte += "\xc3\xa9";
        }
        const std::string wide = folder / ( twoByte + "/" + twoByte + "/x" );
        // The byte length is past the open functions' limit, while the UTF-16 unit count is 150
        // lower.
        ASSERT_GE( wide.size(), 260u );
        // deleteNativeFile counts UTF-16 units, so it accepts the path and fails only because the
        // file does not exist; openNativeFileHandle counts bytes and refuses it.
        EXPECT_EQ( ErrorId_FileNotFound, deleteNativeFile( wide.c_str() ) );
        EXPECT_EQ( ErrorId_InvalidArgument, openNativeFileHandle( wide.c_str(), FileAccessMode_Read ).error );

        // 4-byte characters count two units each: 259 units fit, 260 do not.
        std::string component;
        // Each 4-byte sequence counts as two units, so ten of them make a 20-unit name, 21 units
        // with its slash.
        for( int i = 0; i < 10; ++i )
        {
            component += "\xf0\x9f\x98\x80";
        }
        std::string pairs;
        for( int i = 0; i < 12; ++i )
        {
            pairs += component + "/";  // 21 units each
        }
        // 12 × 21 = 252 units, plus three more 4-byte sequences (6 units) and a, gives 259 units,
        // one under the limit.
        pairs += "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"
                 "a";  // 259 units
        EXPECT_EQ( ErrorId_FileNotFound, deleteNativeFile( pairs.c_str() ) );
        pairs += "b";
        testing::internal::CaptureStdout();
        // One more unit reaches 260, which deleteNativeFile rejects as ErrorId_PathTooLong and
        // reports with a printed line.
        EXPECT_EQ( ErrorId_PathTooLong, deleteNativeFile( pairs.c_str() ) );
        EXPECT_EQ( "[os] path name in deleteNativeFile is too long!\n", test::takeCapturedOutput() );
    }

    TEST( NativeFile, BackslashesSeparateFolders )
    {
        TempFolder folder;
        ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "sub" ).c_str() ) );
        writeTextFile( folder / "sub/a.txt", "abc" );
        // Backslashes in place of slashes still lead to sub/a.txt, both for opening and for the
        // existence check.
        const std::string path = folder.path() + "\\sub\\a.txt";
        const NativeFileHandleResult result = openNativeFileHandle( path.c_str(), FileAccessMode_Read );
        ASSERT_EQ( ErrorId_Ok, result.error );
        closeNativeHandle( result.value );
        EXPECT_TRUE( nativeFileExists( path.c_str() ) );
    }

    TEST( NativeFile, PositionalReadsAndWrites )
    {
        TempFolder folder;
        const std::string path = folder / "data.bin";
        const NativeFileHandleResult file = openNativeFileHandle( path.c_str(), FileAccessMode_ReadWrite );
        ASSERT_EQ( ErrorId_Ok, file.error );

        // Writing 4 bytes at offset 4 of an empty file makes it 8 bytes long, and the first 4
        // bytes read back as zeros.
        NativeFileTransfer transfer = writeNativeFileAt( file.value, 4u, "abcd", 4u );
        EXPECT_EQ( ErrorId_Ok, transfer.error );
        EXPECT_EQ( 4u, transfer.bytes );
        EXPECT_EQ( 8u, getNativeFileSize( file.value ).value );

        char buffer[ 16 ] = {};
        // Asking for 16 bytes where only 8 exist is a short read with ErrorId_Ok, not an
        // end-of-file error.
        transfer = readNativeFileAt( file.value, 0u, buffer, sizeof( buffer ) );
        EXPECT_EQ( ErrorId_Ok, transfer.error );
        EXPECT_EQ( 8u, transfer.bytes );
        EXPECT_EQ( 0, memcmp( "\0\0\0\0abcd", buffer, 8u ) );

        transfer = readNativeFileAt( file.value, 6u, buffer, 1u );
        EXPECT_EQ( 1u, transfer.bytes );
        EXPECT_EQ( 'c', buffer[ 0 ] );

        // A read that starts exactly at the end gives ErrorId_EofReached and 0 bytes.
        transfer = readNativeFileAt( file.value, 8u, buffer, 4u );
        EXPECT_EQ( ErrorId_EofReached, transfer.error );
        EXPECT_EQ( 0u, transfer.bytes );

        // A zero-length read succeeds even at offset 100, well past the 8-byte end.
        transfer = readNativeFileAt( file.value, 100u, buffer, 0u );
        EXPECT_EQ( ErrorId_Ok, transfer.error );
        EXPECT_EQ( 0u, transfer.bytes );

        // The handle's own position is not used: a plain read still starts at 0.
        EXPECT_EQ( 8, ::read( int( file.value ), buffer, sizeof( buffer ) ) );
        EXPECT_EQ( ErrorId_Ok, flushNativeFile( file.value ) );
        EXPECT_EQ( ErrorId_Ok, closeNativeHandle( file.value ) );
        // Closing or reading through InvalidNativeFileHandle is refused with
        // ErrorId_InvalidArgument.
        EXPECT_EQ( ErrorId_InvalidArgument, closeNativeHandle( InvalidNativeFileHandle ) );
        EXPECT_EQ( ErrorId_InvalidArgument, readNativeFileAt( InvalidNativeFileHandle, 0u, buffer, 4u ).error );
    }

    TEST( NativeFile, WholeFileReadUsesTheCallersAllocator )
    {
        TempFolder folder;
        const std::vector< uint8_t > bytes = makeBytes( 10000u );
        writeBytesFile( folder / "whole.bin", bytes );
        RecordingAllocator allocator;
        // readWholeNativeFile allocates through the given allocator with the requested alignment
        // and name, and the caller frees the block through that same allocator.
        const MemoryRangeResult result =
            readWholeNativeFile( ( folder / "whole.bin" ).c_str(), &allocator, 64u, "WholeFile" );
        ASSERT_EQ( ErrorId_Ok, result.error );
        EXPECT_EQ( "WholeFile", allocator.getLastName() );
        EXPECT_EQ( 64u, allocator.allocations.back().alignment );
        ASSERT_EQ( bytes.size(), result.value.size );
        EXPECT_EQ( 0, memcmp( bytes.data(), result.value.pData, bytes.size() ) );
        allocator.free( result.value.pData, 0u );

        EXPECT_EQ( ErrorId_FileNotFound,
                   readWholeNativeFile( ( folder / "missing" ).c_str(), &allocator, 8u, "WholeFile" ).error );
    }

    TEST( NativeFile, WholeFileReadOfAnEmptyFile )
    {
        TempFolder folder;
        writeTextFile( folder / "empty", "" );
        RecordingAllocator allocator;
        // An empty file still gets an allocation: size 0 with a non-null pointer that has to be
        // freed.
        const MemoryRangeResult result = readWholeNativeFile( ( folder / "empty" ).c_str(), &allocator, 8u, "Empty" );
        ASSERT_EQ( ErrorId_Ok, result.error );
        EXPECT_EQ( 0u, result.value.size );
        EXPECT_NE( nullptr, result.value.pData );
        allocator.free( result.value.pData, 0u );

        // Because even an empty file allocates, a refusing allocator makes the read fail with
        // ErrorId_OutOfMemory.
        allocator.refuse = true;
        EXPECT_EQ( ErrorId_OutOfMemory,
                   readWholeNativeFile( ( folder / "empty" ).c_str(), &allocator, 8u, "Empty" ).error );
    }

    namespace
    {
        // A ByteArray backed by a std::vector, with a grow function that can be switched off. The
        // storage starts filled with 0xee, so any byte the read zeroes or writes can be seen.
        struct VectorArray : ByteArray
        {
            std::vector< uint8_t > storage;
            bool allowGrowth = true;

            explicit VectorArray( size_t capacityBytes )
                : ByteArray{}, storage( capacityBytes, 0xeeu )
            {
                pData = storage.data();
                capacity = storage.size();
                growFunction = &VectorArray::grow;
            }

            // Grows to required + 7 bytes, so the capacity ends up larger than asked; required
            // 3000 gives 3007 bytes. Returns false when growth is disabled, leaving pData and
            // capacity unchanged.
            static bool grow( ByteArray* pArray, uint64_t required )
            {
                VectorArray* pSelf = static_cast< VectorArray* >( pArray );
                if( !pSelf->allowGrowth )
                {
                    return false;
                }
                pSelf->storage.resize( required + 7u, 0xeeu );
                pSelf->pData = pSelf->storage.data();
                pSelf->capacity = pSelf->storage.size();
                return true;
            }
        };
    }

    TEST( NativeFile, WholeFileReadIntoAGrowableArray )
    {
        TempFolder folder;
        const std::vector< uint8_t > bytes = makeBytes( 3000u );
        writeBytesFile( folder / "data", bytes );
        writeTextFile( folder / "empty", "" );

        VectorArray small( 100u );
        // 100 bytes are too few for 3000, so the read has to call grow before it can set count to
        // the file size.
        ASSERT_EQ( ErrorId_Ok, readWholeNativeFileIntoBuffer( &small, ( folder / "data" ).c_str() ) );
        EXPECT_EQ( 3000u, small.count );
        EXPECT_EQ( 0, memcmp( bytes.data(), small.pData, bytes.size() ) );
        // The room the growth added beyond the file is zero-filled.
        EXPECT_EQ( 0u, small.storage[ 3000u ] );

        // 5000 bytes already fit the file. The following read of an empty file sets count to 0.
        VectorArray large( 5000u );
        ASSERT_EQ( ErrorId_Ok, readWholeNativeFileIntoBuffer( &large, ( folder / "data" ).c_str() ) );
        EXPECT_EQ( 3000u, large.count );
        ASSERT_EQ( ErrorId_Ok, readWholeNativeFileIntoBuffer( &large, ( folder / "empty" ).c_str() ) );
        EXPECT_EQ( 0u, large.count );

        VectorArray fixed( 10u );
        fixed.allowGrowth = false;
        fixed.count = 3u;
        // Growth is refused, so the read fails with ErrorId_OutOfMemory and count keeps its
        // earlier value of 3.
        EXPECT_EQ( ErrorId_OutOfMemory, readWholeNativeFileIntoBuffer( &fixed, ( folder / "data" ).c_str() ) );
        EXPECT_EQ( 3u, fixed.count );
    }

    TEST( NativeFile, WholeFileWriteReplacesTheFile )
    {
        TempFolder folder;
        const std::string path = folder / "out.txt";
        writeTextFile( path, "a much longer old content" );
        // The new content replaces the longer old content completely, so the file is truncated
        // rather than overwritten in place.
        EXPECT_EQ( ErrorId_Ok, writeWholeNativeFile( path.c_str(), "new", 3u ) );
        EXPECT_EQ( "new", readTextFile( path ) );
        // A null pointer with size 0 leaves an empty file.
        EXPECT_EQ( ErrorId_Ok, writeWholeNativeFile( path.c_str(), nullptr, 0u ) );
        EXPECT_EQ( "", readTextFile( path ) );
        // This call does not create missing folders.
        EXPECT_EQ( ErrorId_FileNotFound, writeWholeNativeFile( ( folder / "no/such/file" ).c_str(), "x", 1u ) );
    }

    TEST( NativeFile, CreatingFoldersOnOpen )
    {
        TempFolder folder;
        ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "a" ).c_str() ) );
        // Only a exists; the open must make b and c itself.
        const std::string path = folder / "a/b/c/file.txt";

        // Reading never creates folders.
        EXPECT_EQ( ErrorId_FileNotFound, openNativeFileCreatingFolders( path.c_str(), FileAccessMode_Read ).error );
        EXPECT_FALSE( test::pathExists( folder / "a/b" ) );

        // A write open creates each missing folder in the chain and then an empty file.
        const NativeFileHandleResult result = openNativeFileCreatingFolders( path.c_str(), FileAccessMode_Write );
        ASSERT_EQ( ErrorId_Ok, result.error );
        EXPECT_EQ( ErrorId_Ok, closeNativeHandle( result.value ) );
        EXPECT_TRUE( test::isDirectory( folder / "a/b" ) );
        EXPECT_TRUE( test::isDirectory( folder / "a/b/c" ) );
        EXPECT_EQ( 0u, fileSize( path ) );

        // Already there: opened directly.
        const NativeFileHandleResult again = openNativeFileCreatingFolders( path.c_str(), FileAccessMode_Append );
        ASSERT_EQ( ErrorId_Ok, again.error );
        closeNativeHandle( again.value );
    }

    TEST( NativeFile, CreatingFoldersNeedsAnAbsolutePath )
    {
        // A relative path is refused, and the unmade quor_missing_folder shows that no folder was
        // created for it.
        EXPECT_EQ( ErrorId_InvalidArgument,
                   openNativeFileCreatingFolders( "quor_missing_folder/x/file.txt", FileAccessMode_Write ).error );
        EXPECT_FALSE( test::pathExists( "quor_missing_folder" ) );
    }

    TEST( NativeFile, CreatingFoldersLeavesNothingForAPathThatCannotBeOpened )
    {
        TempFolder folder;
        // A 300-byte path is over the open limit, and the folder new is not left behind after the
        // refusal.
        const std::string path = makePathOfLength( folder / "new", 300u );
        EXPECT_EQ( ErrorId_InvalidArgument, openNativeFileCreatingFolders( path.c_str(), FileAccessMode_Write ).error );
        EXPECT_FALSE( test::pathExists( folder / "new" ) );
    }

    TEST( NativeFile, StatsOfFilesFoldersAndMissingPaths )
    {
        TempFolder folder;
        const std::string path = folder / "stats.txt";
        writeTextFile( path, "12345678" );

        NativeFileStats stats;
        ASSERT_EQ( ErrorId_Ok, getNativeFileStats( &stats, path.c_str() ) );
        EXPECT_TRUE( stats.exists );
        EXPECT_TRUE( stats.writable );
        EXPECT_EQ( 8u, stats.size );
        const std::string pythonTime =
            test::runCommand( "python3 -c 'import os,sys; print(int(os.stat(sys.argv[1]).st_mtime))' '" + path + "'" );
        EXPECT_EQ( std::stoull( pythonTime ), stats.modificationTime );

        ASSERT_EQ( ErrorId_Ok, getNativeFileStats( &stats, folder.path().c_str() ) );
        EXPECT_TRUE( stats.exists );
        EXPECT_TRUE( nativeFileExists( folder.path().c_str() ) );

        // A missing path is not an error for getNativeFileStats: it returns ErrorId_Ok with exists
        // false and resets size, here from 99 to 0.
        stats.size = 99u;
        ASSERT_EQ( ErrorId_Ok, getNativeFileStats( &stats, ( folder / "missing" ).c_str() ) );
        EXPECT_FALSE( stats.exists );
        EXPECT_EQ( 0u, stats.size );
        EXPECT_FALSE( nativeFileExists( ( folder / "missing" ).c_str() ) );
        EXPECT_FALSE( nativeFileIsWritable( ( folder / "missing" ).c_str() ) );

        const NativeFileHandleResult file = openNativeFileHandle( path.c_str(), FileAccessMode_Read );
        ASSERT_EQ( ErrorId_Ok, file.error );
        NativeFileStats byHandle;
        EXPECT_EQ( ErrorId_Ok, getNativeFileStatsByHandle( &byHandle, file.value ) );
        EXPECT_EQ( 8u, byHandle.size );
        EXPECT_TRUE( byHandle.exists );
        closeNativeHandle( file.value );
    }

    TEST( NativeFile, WritableFlagAndAttributes )
    {
        TempFolder folder;
        const std::string path = folder / "flag.txt";
        writeTextFile( path, "x" );
        EXPECT_TRUE( nativeFileIsWritable( path.c_str() ) );
        // A plain writable file has no attribute bits set.
        EXPECT_EQ( 0u, getNativeFileAttributes( path.c_str() ).value );

        // Making the file read-only clears the write bit for user, group and other, as the stat
        // check below shows.
        ASSERT_EQ( ErrorId_Ok, setNativeFileWritable( path.c_str(), false ) );
        EXPECT_FALSE( nativeFileIsWritable( path.c_str() ) );
        EXPECT_EQ( NativeFileAttribute_ReadOnly, getNativeFileAttributes( path.c_str() ).value );
        struct stat status;
        ASSERT_EQ( 0, ::stat( path.c_str(), &status ) );
        EXPECT_EQ( 0u, status.st_mode & ( S_IWUSR | S_IWGRP | S_IWOTH ) );
        EXPECT_NE( 0u, status.st_mode & S_IRUSR );  // the other permissions stay

        ASSERT_EQ( ErrorId_Ok, setNativeFileWritable( path.c_str(), true ) );
        EXPECT_TRUE( nativeFileIsWritable( path.c_str() ) );

        // A folder maps to Directory, a name with a leading dot to Hidden, and /dev/null to
        // System.
        EXPECT_EQ( NativeFileAttribute_Directory, getNativeFileAttributes( folder.path().c_str() ).value );
        writeTextFile( folder / ".hidden", "" );
        EXPECT_EQ( NativeFileAttribute_Hidden, getNativeFileAttributes( ( folder / ".hidden" ).c_str() ).value );
        EXPECT_EQ( NativeFileAttribute_System, getNativeFileAttributes( "/dev/null" ).value );
        EXPECT_EQ( ErrorId_FileNotFound, getNativeFileAttributes( ( folder / "missing" ).c_str() ).error );
        EXPECT_EQ( ErrorId_FileNotFound, setNativeFileWritable( ( folder / "missing" ).c_str(), true ) );
    }

    TEST( NativeFile, FileTimesAgreeWithPython )
    {
        TempFolder folder;
        const std::string path = folder / "time.txt";
        writeTextFile( path, "t" );
        // 2000-02-29 12:00:00 UTC (date -u -d '2000-02-29 12:00:00' +%s)
        ASSERT_EQ( ErrorId_Ok, setNativeFileTime( path.c_str(), 951825600 ) );
        // setNativeFileTime sets both the access time and the modification time, as the two equal
        // numbers printed by python3 show.
        const std::string pythonTimes = test::runCommand(
            "python3 -c 'import os,sys; s=os.stat(sys.argv[1]); print(int(s.st_atime), int(s.st_mtime))' '" + path +
            "'" );
        EXPECT_EQ( "951825600 951825600\n", pythonTimes );

        const NativeFileTimeResult time = getNativeFileModificationTime( path.c_str() );
        EXPECT_EQ( ErrorId_Ok, time.error );
        EXPECT_EQ( 951825600, time.value );

        const NativeFileTimeResult missing = getNativeFileModificationTime( ( folder / "missing" ).c_str() );
        EXPECT_EQ( ErrorId_FileNotFound, missing.error );
        // A missing file gives InvalidTimeSeconds together with ErrorId_FileNotFound.
        EXPECT_EQ( InvalidTimeSeconds, missing.value );
        EXPECT_EQ( ErrorId_FileNotFound, setNativeFileTime( ( folder / "missing" ).c_str(), 0 ) );
    }

    TEST( NativeFile, TouchMovesOnlyTheLastWriteTime )
    {
        TempFolder folder;
        const std::string path = folder / "touch.txt";
        writeTextFile( path, "t" );
        ASSERT_EQ( ErrorId_Ok, setNativeFileTime( path.c_str(), 951825600 ) );
        // Taken before the touch, so the new modification time cannot be earlier than this value.
        const int64_t before = getCurrentTimeSeconds().seconds;
        ASSERT_EQ( ErrorId_Ok, touchNativeFile( path.c_str() ) );
        struct stat status;
        ASSERT_EQ( 0, ::stat( path.c_str(), &status ) );
        EXPECT_GE( int64_t( status.st_mtim.tv_sec ), before );
        // The access time keeps the value set above; only the modification time moves.
        EXPECT_EQ( 951825600, int64_t( status.st_atim.tv_sec ) );

        const std::string missing = folder / "missing.txt";
        testing::internal::CaptureStdout();
        // Touching a missing file fails, prints the path and the error text, and does not create
        // the file.
        EXPECT_EQ( ErrorId_FileNotFound, touchNativeFile( missing.c_str() ) );
        EXPECT_EQ( "[os] touchNativeFile('" + missing + "') failed with error 'file not found'\n",
                   test::takeCapturedOutput() );
        EXPECT_FALSE( test::pathExists( missing ) );
    }

    TEST( NativeFile, InfoAsFarAsRequested )
    {
        TempFolder folder;
        const std::string path = folder / "info.json";
        writeTextFile( path, "{}\n" );
        ASSERT_EQ( ErrorId_Ok, setNativeFileTime( path.c_str(), 951825600 ) );

        NativeFileInfo info = {};
        // Size is preset to 77 to show that fields whose flags are not requested keep their old
        // values.
        info.size = 77u;
        ASSERT_EQ( ErrorId_Ok, getNativeFileInfo( &info, path.c_str(), NativeFileInfoFlag_Name ) );
        EXPECT_STREQ( "info.json", info.name );
        EXPECT_EQ( 77u, info.size );

        // Requesting time, size and writable fills those fields from the file; the size is 3
        // bytes.
        ASSERT_EQ( ErrorId_Ok, getNativeFileInfo( &info, path.c_str(),
                                                  NativeFileInfoFlag_ModificationTime | NativeFileInfoFlag_Size |
                                                      NativeFileInfoFlag_Writable ) );
        EXPECT_EQ( 951825600, info.modificationTime );
        EXPECT_EQ( 3u, info.size );
        EXPECT_TRUE( info.writable );

        // Only the name needs no file.
        EXPECT_EQ( ErrorId_Ok, getNativeFileInfo( &info, ( folder / "gone.txt" ).c_str(), NativeFileInfoFlag_Name ) );
        EXPECT_STREQ( "gone.txt", info.name );
        // Asking about the existence of a missing file is an error here, unlike
        // getNativeFileStats, which reports exists false with ErrorId_Ok.
        EXPECT_EQ( ErrorId_FileNotFound,
                   getNativeFileInfo( &info, ( folder / "gone.txt" ).c_str(), NativeFileInfoFlag_Exists ) );
    }

    TEST( NativeFile, MoveNeverReplacesCopyDoes )
    {
        TempFolder folder;
        const std::string a = folder / "a.txt";
        const std::string b = folder / "b.txt";
        const std::string c = folder / "c.txt";
        writeTextFile( a, "first" );
        writeTextFile( b, "second" );

        // moveNativeFile refuses an existing target with ErrorId_AlreadyExists and leaves both
        // files as they were.
        EXPECT_EQ( ErrorId_AlreadyExists, moveNativeFile( a.c_str(), b.c_str() ) );
        EXPECT_EQ( "first", readTextFile( a ) );
        EXPECT_EQ( "second", readTextFile( b ) );

        EXPECT_EQ( ErrorId_Ok, moveNativeFile( a.c_str(), c.c_str() ) );
        EXPECT_FALSE( test::pathExists( a ) );
        EXPECT_EQ( "first", readTextFile( c ) );
        // a has already been moved away, so moving it again finds no source.
        EXPECT_EQ( ErrorId_FileNotFound, moveNativeFile( a.c_str(), ( folder / "d.txt" ).c_str() ) );

        // Folders move too, and are not replaced either.
        ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "dir1" ).c_str() ) );
        ASSERT_EQ( ErrorId_Ok, createNativeDirectory( ( folder / "dir2" ).c_str() ) );
        EXPECT_EQ( ErrorId_AlreadyExists, moveNativeFile( ( folder / "dir1" ).c_str(), ( folder / "dir2" ).c_str() ) );
        EXPECT_EQ( ErrorId_Ok, moveNativeFile( ( folder / "dir1" ).c_str(), ( folder / "dir3" ).c_str() ) );

        ASSERT_EQ( ErrorId_Ok, setNativeFileTime( c.c_str(), 951825600 ) );
        // copyNativeFile overwrites an existing target, keeps the source and carries the
        // modification time over.
        EXPECT_EQ( ErrorId_Ok, copyNativeFile( c.c_str(), b.c_str() ) );
        EXPECT_EQ( "first", readTextFile( b ) );
        EXPECT_EQ( "first", readTextFile( c ) );
        EXPECT_EQ( 951825600, getNativeFileModificationTime( b.c_str() ).value );
        EXPECT_EQ( ErrorId_Ok, copyNativeFile( c.c_str(), ( folder / "new.txt" ).c_str() ) );
        EXPECT_EQ( "first", readTextFile( folder / "new.txt" ) );
        EXPECT_EQ( ErrorId_FileNotFound, copyNativeFile( ( folder / "missing" ).c_str(), b.c_str() ) );
    }

    TEST( NativeFile, ReplaceRenamesOverTheTarget )
    {
        TempFolder folder;
        const std::string a = folder / "a.txt";
        const std::string b = folder / "b.txt";
        writeTextFile( a, "new" );
        writeTextFile( b, "old" );
        // replaceNativeFile renames over the target, so the source name disappears and the old
        // target content is gone.
        EXPECT_EQ( ErrorId_Ok, replaceNativeFile( a.c_str(), b.c_str() ) );
        EXPECT_FALSE( test::pathExists( a ) );
        EXPECT_EQ( "new", readTextFile( b ) );
        EXPECT_EQ( ErrorId_Ok, replaceNativeFile( b.c_str(), ( folder / "c.txt" ).c_str() ) ) << "no target yet";
        EXPECT_EQ( "new", readTextFile( folder / "c.txt" ) );
        // a no longer exists after the first replace, so this call fails with
        // ErrorId_FileNotFound.
        EXPECT_EQ( ErrorId_FileNotFound, replaceNativeFile( a.c_str(), b.c_str() ) );
    }

    TEST( NativeFile, SymbolicLinksAreToldApartFromWhatTheyName )
    {
        TempFolder folder;
        const std::string file = folder / "file.txt";
        writeTextFile( file, "x" );
        ASSERT_EQ( 0, symlink( file.c_str(), ( folder / "link" ).c_str() ) );
        ASSERT_EQ( 0, symlink( ( folder / "missing" ).c_str(), ( folder / "dangling" ).c_str() ) );
        EXPECT_TRUE( isNativeSymbolicLink( ( folder / "link" ).c_str() ) );
        // A link whose target is missing is still reported as a link, so the check looks at the
        // link itself rather than at what it names.
        EXPECT_TRUE( isNativeSymbolicLink( ( folder / "dangling" ).c_str() ) );
        EXPECT_FALSE( isNativeSymbolicLink( file.c_str() ) );
        EXPECT_FALSE( isNativeSymbolicLink( folder.path().c_str() ) );
        // A missing path is not reported as a link.
        EXPECT_FALSE( isNativeSymbolicLink( ( folder / "missing" ).c_str() ) );
    }

    TEST( NativeFile, CopyOntoItselfKeepsTheContents )
    {
        TempFolder folder;
        const std::string a = folder / "self.txt";
        writeTextFile( a, "precious" );
        // Copying a file onto itself is refused with ErrorId_SharingViolation, and the content is
        // left intact.
        EXPECT_EQ( ErrorId_SharingViolation, copyNativeFile( a.c_str(), a.c_str() ) );
        EXPECT_EQ( "precious", readTextFile( a ) );
        // A folder as source is refused with ErrorId_NoPermission, and no target file is created.
        EXPECT_EQ( ErrorId_NoPermission, copyNativeFile( folder.path().c_str(), ( folder / "x" ).c_str() ) );
        EXPECT_FALSE( test::pathExists( folder / "x" ) );
    }

    TEST( NativeFile, Delete )
    {
        TempFolder folder;
        const std::string a = folder / "del.txt";
        writeTextFile( a, "x" );
        EXPECT_EQ( ErrorId_Ok, deleteNativeFile( a.c_str() ) );
        EXPECT_FALSE( test::pathExists( a ) );
        EXPECT_EQ( ErrorId_FileNotFound, deleteNativeFile( a.c_str() ) );
        // deleteNativeFile refuses to delete a folder and returns ErrorId_NoPermission.
        EXPECT_EQ( ErrorId_NoPermission, deleteNativeFile( folder.path().c_str() ) );
    }

    TEST( NativeFile, MappingViewsAndWritesThrough )
    {
        TempFolder folder;
        const std::string path = folder / "map.bin";
        const std::vector< uint8_t > bytes = makeBytes( 10000u );
        writeBytesFile( path, bytes );
        const NativeFileHandleResult file = openNativeFileHandle( path.c_str(), FileAccessMode_ReadWrite );
        ASSERT_EQ( ErrorId_Ok, file.error );

        NativeFileMapping mapping;
        // With the flag true and both offset and size 0, the whole file is mapped, giving a size
        // of 10000.
        ASSERT_EQ( ErrorId_Ok, mapNativeFile( &mapping, file.value, true, 0u, 0u ) );
        EXPECT_EQ( 10000u, mapping.size );
        EXPECT_EQ( 0, memcmp( bytes.data(), mapping.pView, bytes.size() ) );
        // Unmapping clears the view and the mapping handle, and a second unmap on the cleared
        // mapping still returns ErrorId_Ok.
        EXPECT_EQ( ErrorId_Ok, unmapNativeFile( &mapping ) );
        EXPECT_EQ( nullptr, mapping.pView );
        EXPECT_EQ( nullptr, mapping.mappingHandle.pBase );
        EXPECT_EQ( ErrorId_Ok, unmapNativeFile( &mapping ) );

        // An offset inside a page still gives the bytes at that offset.
        ASSERT_EQ( ErrorId_Ok, mapNativeFile( &mapping, file.value, false, 5000u, 100u ) );
        EXPECT_EQ( 0, memcmp( bytes.data() + 5000u, mapping.pView, 100u ) );
        // With the flag false the view accepts writes, and they reach the file once it is
        // unmapped.
        memcpy( mapping.pView, "MAPPED", 6u );
        EXPECT_EQ( ErrorId_Ok, unmapNativeFile( &mapping ) );
        EXPECT_EQ( "MAPPED", readTextFile( path ).substr( 5000u, 6u ) );

        // Read-only views stay within the file; writable ones grow it.
        EXPECT_EQ( ErrorId_InvalidArgument, mapNativeFile( &mapping, file.value, true, 9000u, 2000u ) );
        EXPECT_EQ( ErrorId_InvalidArgument, mapNativeFile( &mapping, file.value, true, 10000u, 0u ) );
        // The same range with the flag false succeeds and extends the file to 11000 bytes, so byte
        // 1999 of the view is file byte 10999.
        ASSERT_EQ( ErrorId_Ok, mapNativeFile( &mapping, file.value, false, 9000u, 2000u ) );
        static_cast< uint8_t* >( mapping.pView )[ 1999 ] = 'Z';
        EXPECT_EQ( ErrorId_Ok, unmapNativeFile( &mapping ) );
        EXPECT_EQ( 11000u, fileSize( path ) );

        // An invalid handle here gives ErrorId_InvalidValue, not the ErrorId_InvalidArgument that
        // the other functions return.
        EXPECT_EQ( ErrorId_InvalidValue, mapNativeFile( &mapping, InvalidNativeFileHandle, true, 0u, 0u ) );
        closeNativeHandle( file.value );
    }
}
