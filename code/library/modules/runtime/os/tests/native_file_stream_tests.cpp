/*
 * Exercises the buffered read and write streams over native file handles and the NativeFile
 * object, checking both the stream fields and the bytes that reach disk. Read streams hand out a
 * file in windows of up to 2048 bytes through refill, which the tests drive directly. Write
 * streams collect bytes in a 2048-byte buffer that goes out in whole blocks, on seek and on close.
 * Each test works in its own TempFolder and checks results with plain file reads or stat. For all
 * three types the first error stays recorded until a later open succeeds.
 */
#include "os/sources/global/native_file.h"

#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <vector>

namespace quor
{
    using test::readTextFile;
    using test::TempFolder;
    using test::writeTextFile;

    namespace
    {
        // Builds count lowercase letters that vary from byte to byte, so a byte read from the
        // wrong offset shows up as a mismatch. The first 26 letters are all different because 7
        // and 26 share no factor; the next 26 are shifted by one. For example, i = 0 gives 'a', i
        // = 1 gives 'h', and i = 26 gives (182 + 1) % 26 = 1, which is 'b'.
        std::string makeText( size_t count )
        {
            std::string text( count, '\0' );
            for( size_t i = 0; i < count; ++i )
            {
                text[ i ] = char( 'a' + ( i * 7u + i / 26u ) % 26u );
            }
            return text;
        }

        // The window sizes a read stream hands out until its first error.
        std::vector< uint64_t > collectWindows( NativeFileReadStream* pStream )
        {
            std::vector< uint64_t > windows;
            while( !pStream->hasError() )
            {
                // Consumes the whole current window before each refill, so each recorded size
                // belongs to a new window; on an empty file the first refill already fails and the
                // list stays empty.
                pStream->position = pStream->size;
                pStream->refill();
                // The refill that runs into the end sets the error and yields no window, so it is
                // not recorded.
                if( !pStream->hasError() )
                {
                    windows.push_back( pStream->size );
                }
            }
            return windows;
        }
    }

    TEST( NativeFileReadStream, ConstructedStreamIsClosed )
    {
        NativeFileReadStream stream;
        EXPECT_FALSE( stream.isOpen() );
        EXPECT_FALSE( stream.ownsHandle );
        EXPECT_EQ( InvalidNativeFileHandle, stream.handle );
        EXPECT_EQ( 0u, stream.size );
        EXPECT_STREQ( "NativeFileReadStream", stream.pName );
    }

    TEST( NativeFileReadStream, WindowsOf2048Bytes )
    {
        // Each case pairs a file size with the window sizes expected: 5000 bytes split into 2048 +
        // 2048 + 904, and exactly 2048 gives one full window with no empty one after it.
        struct Case
        {
            size_t fileSize;
            std::vector< uint64_t > windows;
        };
        const Case cases[] = {
            { 0u, {} },
            { 1u, { 1u } },
            { 2048u, { 2048u } },
            { 2049u, { 2048u, 1u } },
            { 5000u, { 2048u, 2048u, 904u } },
        };
        for( const Case& c : cases )
        {
            TempFolder folder;
            const std::string path = folder / "windows.txt";
            writeTextFile( path, makeText( c.fileSize ) );
            NativeFileReadStream stream( path.c_str() );
            ASSERT_TRUE( stream.isOpen() );
            EXPECT_EQ( c.windows, collectWindows( &stream ) ) << c.fileSize;
            // In every case, the empty file included, running off the end is recorded as
            // ErrorId_EofReached.
            EXPECT_EQ( ErrorId_EofReached, stream.error ) << c.fileSize;
        }
    }

    TEST( NativeFileReadStream, ReadsTheWholeFileAndSeeks )
    {
        TempFolder folder;
        const std::string path = folder / "read.txt";
        const std::string text = makeText( 5000u );
        writeTextFile( path, text );

        NativeFileReadStream stream;
        ASSERT_TRUE( stream.open( path.c_str() ) );
        EXPECT_EQ( 5000u, stream.getFileSize() );
        std::string read( 5000u, '\0' );
        stream.readBytes( read.data(), read.size() );
        // Reading exactly up to the last byte is not an error; the end is only reported when a
        // read asks for a byte past it, as the check after seek(5000) shows.
        EXPECT_EQ( ErrorId_Ok, stream.error );
        EXPECT_EQ( text, read );
        EXPECT_EQ( 5000u, stream.getPosition() );

        stream.seek( 100u );  // outside the last window
        EXPECT_EQ( text[ 100 ], char( stream.readByte() ) );
        // 4000 falls in the second 2048-byte window, so this seek leaves the first window, the one
        // that byte 100 loaded.
        stream.seek( 4000u );
        char four[ 4 ];
        stream.readBytes( four, 4u );
        EXPECT_EQ( text.substr( 4000u, 4u ), std::string( four, 4u ) );
        EXPECT_EQ( 4004u, stream.getPosition() );

        stream.readByte();
        EXPECT_EQ( ErrorId_Ok, stream.error );
        stream.seek( 5000u );
        stream.readByte();
        EXPECT_EQ( ErrorId_EofReached, stream.error );
    }

    TEST( NativeFileReadStream, MissingFileSetsTheErrorAndYieldsNothing )
    {
        TempFolder folder;
        NativeFileReadStream stream;
        EXPECT_FALSE( stream.open( ( folder / "missing" ).c_str() ) );
        EXPECT_EQ( ErrorId_FileNotFound, stream.error );
        // On a stream that failed to open, readByte yields 0 and leaves the original error in
        // place rather than replacing it.
        EXPECT_EQ( 0u, stream.readByte() );
        EXPECT_EQ( ErrorId_FileNotFound, stream.error );

        // A later open starts over.
        writeTextFile( folder / "there", "x" );
        ASSERT_TRUE( stream.open( ( folder / "there" ).c_str() ) );
        EXPECT_EQ( 'x', stream.readByte() );
    }

    TEST( NativeFileReadStream, OpenOnHandleLeavesTheHandleToTheCaller )
    {
        TempFolder folder;
        const std::string path = folder / "handle.txt";
        writeTextFile( path, "0123456789" );
        const NativeFileHandleResult file = openNativeFileHandle( path.c_str(), FileAccessMode_Read );
        ASSERT_EQ( ErrorId_Ok, file.error );
        {
            NativeFileReadStream stream;
            // The stream starts at offset 6 of the caller's handle without taking ownership, so
            // its close leaves the handle usable.
            stream.openOnHandle( file.value, 6u );
            EXPECT_EQ( 6u, stream.getPosition() );
            EXPECT_EQ( '6', stream.readByte() );
            EXPECT_EQ( 7u, stream.getPosition() );
            stream.close();
            EXPECT_FALSE( stream.isOpen() );
        }
        // Still open: the stream did not own it.
        EXPECT_EQ( ErrorId_Ok, closeNativeHandle( file.value ) );
    }

    TEST( NativeFileWriteStream, ConstructedStreamHasNoBuffer )
    {
        NativeFileWriteStream stream;
        EXPECT_FALSE( stream.isOpen() );
        EXPECT_EQ( 0u, stream.capacity );
        EXPECT_EQ( nullptr, stream.pBuffer );
        EXPECT_EQ( nullptr, stream.flushFunction );
        EXPECT_EQ( nullptr, stream.pName );
        stream.close();  // nothing to do
        EXPECT_FALSE( stream.isOpen() );

        NativeFileWriteStream constructed;
        constructed.position = 5u;
        // construct resets the stream in place, position included, and returns the same pointer it
        // was given.
        EXPECT_EQ( &constructed, NativeFileWriteStream::construct( &constructed ) );
        EXPECT_EQ( 0u, constructed.position );
    }

    TEST( NativeFileWriteStream, WritesInBlocksAndFlushesOnClose )
    {
        TempFolder folder;
        const std::string path = folder / "write.txt";
        const std::string text = makeText( 5000u );
        NativeFileWriteStream stream( path.c_str(), false );
        ASSERT_TRUE( stream.isOpen() );
        EXPECT_STREQ( "NativeFileWriteStream", stream.pName );
        // A stream opened from a path gets a 2048-byte buffer; the default-constructed one in the
        // test above has none.
        EXPECT_EQ( 2048u, stream.capacity );

        stream.writeBytes( text.data(), text.size() );
        // 5000 bytes fill the buffer twice, so two 2048-byte blocks reach the file while the
        // remaining 904 stay buffered; stat confirms only 4096 bytes are on disk.
        EXPECT_EQ( 4096u, stream.fileOffset );  // two whole blocks went out
        struct stat status;
        ASSERT_EQ( 0, ::stat( path.c_str(), &status ) );
        EXPECT_EQ( 4096, status.st_size );

        const uint64_t flushedBefore = stream.flushedCount;
        stream.close();
        EXPECT_FALSE( stream.isOpen() );
        // Close writes out the 904 buffered bytes, and flushedCount grows by exactly that many.
        EXPECT_EQ( flushedBefore + 904u, stream.flushedCount );
        EXPECT_EQ( text, readTextFile( path ) );
    }

    TEST( NativeFileWriteStream, FlushingAnEmptyBufferWritesNothing )
    {
        TempFolder folder;
        const std::string path = folder / "empty.txt";
        NativeFileWriteStream stream( path.c_str(), false );
        // Flushing an empty buffer reports 0 bytes written and leaves fileOffset at 0; the file
        // still exists afterwards, but empty.
        EXPECT_EQ( 0u, stream.flush( 0u ) );
        EXPECT_EQ( 0u, stream.fileOffset );
        EXPECT_EQ( ErrorId_Ok, stream.flushToDisk() );
        stream.close();
        EXPECT_EQ( "", readTextFile( path ) );
    }

    TEST( NativeFileWriteStream, AppendStartsAtTheEnd )
    {
        TempFolder folder;
        const std::string existing = folder / "existing.log";
        writeTextFile( existing, "0123456789" );
        {
            NativeFileWriteStream stream( existing.c_str(), true );
            // In append mode the next write goes after the 10 existing bytes; the file content
            // after the block shows that the stream leaving scope wrote out the buffered abc.
            EXPECT_EQ( 10u, stream.fileOffset );
            stream.writeString( "abc" );
        }
        EXPECT_EQ( "0123456789abc", readTextFile( existing ) );

        const std::string missing = folder / "missing.log";
        {
            NativeFileWriteStream stream( missing.c_str(), true );
            // Append on a missing file creates it and starts at offset 0.
            EXPECT_EQ( 0u, stream.fileOffset );
            stream.writeString( "new" );
        }
        EXPECT_EQ( "new", readTextFile( missing ) );

        // Without append the file starts over.
        {
            NativeFileWriteStream stream( existing.c_str(), false );
            stream.writeString( "X" );
        }
        EXPECT_EQ( "X", readTextFile( existing ) );
    }

    TEST( NativeFileWriteStream, SeekFlushesAndMovesTheNextWrite )
    {
        TempFolder folder;
        const std::string path = folder / "seek.txt";
        NativeFileWriteStream stream( path.c_str(), false );
        stream.writeString( "0123456789" );
        // Seeking first writes out the ten buffered bytes; the next write then overwrites bytes 2
        // and 3 in place.
        stream.seek( 2u );
        stream.writeString( "AB" );
        stream.close();
        EXPECT_EQ( "01AB456789", readTextFile( path ) );
    }

    TEST( NativeFileWriteStream, OpenFailureDiscardsWrites )
    {
        TempFolder folder;
        NativeFileWriteStream stream;
        EXPECT_FALSE( stream.open( ( folder / "no/folder/file.txt" ).c_str(), false ) );
        EXPECT_EQ( ErrorId_FileNotFound, stream.error );
        // After a failed open, writes and close are dropped without changing the recorded error.
        stream.writeString( "dropped" );
        stream.close();
        EXPECT_EQ( ErrorId_FileNotFound, stream.error );

        // Reopening clears the error.
        ASSERT_TRUE( stream.open( ( folder / "ok.txt" ).c_str(), false ) );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        stream.writeString( "kept" );
        stream.close();
        EXPECT_EQ( "kept", readTextFile( folder / "ok.txt" ) );
    }

    TEST( NativeFileWriteStream, FailedWriteKeepsTheFirstError )
    {
        TempFolder folder;
        const std::string path = folder / "readonly.txt";
        writeTextFile( path, "" );
        const NativeFileHandleResult file = openNativeFileHandle( path.c_str(), FileAccessMode_Read );
        ASSERT_EQ( ErrorId_Ok, file.error );
        NativeFileWriteStream stream;
        stream.openOnHandle( file.value, 0u );
        stream.writeString( "text" );
        // The buffered bytes only reach the read-only handle here, so this flush is where the
        // failure appears.
        stream.flush( 0u );
        EXPECT_EQ( ErrorId_InvalidArgument, stream.error );  // the handle is not open for writing
        stream.writeBytes( makeText( 5000u ).data(), 5000u );
        // A write large enough to force block flushes still leaves the first error in place
        // instead of a new one.
        EXPECT_EQ( ErrorId_InvalidArgument, stream.error );
        stream.close();
        // The stream was opened on a borrowed handle, so the handle is still open and closing it
        // succeeds.
        EXPECT_EQ( ErrorId_Ok, closeNativeHandle( file.value ) );
    }

    TEST( NativeFile, ReadsWritesAndKeepsTheFirstError )
    {
        TempFolder folder;
        const std::string path = folder / "object.bin";
        NativeFile file;
        ASSERT_TRUE( file.open( path.c_str(), FileAccessMode_ReadWrite ) );
        EXPECT_EQ( 0u, file.getPosition() );
        EXPECT_EQ( 5u, file.write( "hello", 5u ) );
        EXPECT_EQ( 5u, file.getPosition() );
        EXPECT_EQ( 0u, file.write( "x", 0u ) );
        // writeAt leaves a gap at offsets 5 to 9, which the file holds as zero bytes (checked at
        // the end). It moves the position to the end of what it wrote, 10 + 3 = 13.
        EXPECT_EQ( 3u, file.writeAt( "abc", 3u, 10u ) );
        EXPECT_EQ( 13u, file.getPosition() );
        EXPECT_EQ( 13u, file.getSize() );
        EXPECT_EQ( ErrorId_Ok, file.flush() );

        char buffer[ 8 ] = {};
        // readAt reads bytes 1 to 4 and leaves the position after them, 1 + 4 = 5, so the plain
        // read below continues there and ends at 5 + 8 = 13.
        EXPECT_EQ( 4u, file.readAt( buffer, 4u, 1u ) );
        EXPECT_EQ( "ello", std::string( buffer, 4u ) );
        EXPECT_EQ( 5u, file.getPosition() );
        EXPECT_EQ( 8u, file.read( buffer, 8u ) );
        EXPECT_EQ( 13u, file.getPosition() );

        // Reading at the end records the end; from then on nothing moves.
        EXPECT_EQ( 0u, file.read( buffer, 1u ) );
        EXPECT_TRUE( file.hasError() );
        EXPECT_EQ( ErrorId_EofReached, file.getError() );
        EXPECT_STREQ( "eof reached", file.getErrorText() );
        // Once the end is recorded, the position reads back as 0 and writes return 0; close keeps
        // the error as well.
        EXPECT_EQ( 0u, file.getPosition() );
        EXPECT_EQ( 0u, file.write( "more", 4u ) );
        file.close();
        EXPECT_EQ( ErrorId_EofReached, file.getError() );
        // Only 13 bytes reached the file: more was refused after the error, and the gap holds
        // zeros.
        EXPECT_EQ( std::string( "hello\0\0\0\0\0abc", 13u ), readTextFile( path ) );

        // Opening again clears the error; a failed open keeps its own.
        ASSERT_TRUE( file.open( path.c_str(), FileAccessMode_Read ) );
        EXPECT_FALSE( file.hasError() );
        EXPECT_FALSE( file.open( ( folder / "missing" ).c_str(), FileAccessMode_Read ) );
        EXPECT_EQ( ErrorId_FileNotFound, file.getError() );
    }
}
