/*
 * Tests the buffered stream types over the fixture's temporary folder, mounted at /n, going
 * through pFileSystem. A write stream opened with its first flag set starts at the existing file
 * size and appends. One opened with its second flag set can write a file whose folders do not
 * exist yet. A read stream reads a multi-kilobyte text back, seeks, and reports the end of the
 * file in its error field. Each test checks the bytes on disk with the test helpers and unmounts
 * at the end.
 */
#include "file_testsupport/sources/global/file_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    namespace
    {
        using FileStreams = test::FileSystemFixture;
    }

    TEST_F( FileStreams, AnAppendingWriteStreamStartsAtTheEndOfTheFile )
    {
        test::writeTextFile( folder / "ten.txt", "0123456789" );
        const MountHandle handle = mountNative( "/n", folder.path() );
        {
            FileWriteStream stream;
            ASSERT_TRUE( stream.open( pFileSystem, "/n/ten.txt", true, false ) );
            // With the append flag the offset starts at the current size: the ten bytes of
            // "0123456789" give 10.
            EXPECT_EQ( 10u, stream.fileOffset );
            stream.writeString( "AB" );
            stream.close();
            // The error is read only after close, so it covers the whole sequence of open, write
            // and close.
            EXPECT_EQ( ErrorId_Ok, stream.error );
        }
        EXPECT_EQ( "0123456789AB", test::readTextFile( folder / "ten.txt" ) );
        unmount( handle );
    }

    TEST_F( FileStreams, WrittenBytesReadBackAcrossManyWindowsAndEndWithEofReached )
    {
        const MountHandle handle = mountNative( "/n", folder.path() );
        std::string expected;
        // Indices 0 to 1499, each with a comma, make 10*2 + 90*3 + 900*4 + 500*5 = 6390 bytes.
        for( int index = 0; index < 1500; ++index )
        {
            expected += std::to_string( index ) + ",";
        }
        {
            FileWriteStream stream;
            // The folders sub/dir do not exist in the folder yet, so this open depends on the
            // second flag.
            ASSERT_TRUE( stream.open( pFileSystem, "/n/sub/dir/numbers.txt", false, true ) );
            stream.writeString( expected.c_str() );
            stream.close();
            EXPECT_EQ( ErrorId_Ok, stream.error );
        }
        EXPECT_EQ( expected, test::readTextFile( folder / "sub/dir/numbers.txt" ) );

        FileReadStream stream;
        ASSERT_TRUE( stream.open( pFileSystem, "/n/sub/dir/numbers.txt" ) );
        std::string read( expected.size(), '\0' );
        stream.readBytes( read.data(), read.size() );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        EXPECT_EQ( expected, read );
        // The stream is moved back after reading to the end; the text starts "0,1,2,3,", so bytes
        // 5 to 7 are ",3,".
        stream.seek( 5u );
        char bytes[ 3 ];
        stream.readBytes( bytes, 3u );
        EXPECT_EQ( expected.substr( 5u, 3u ), std::string( bytes, 3u ) );
        stream.seek( expected.size() );
        // A one-byte read at a position equal to the size is what sets EofReached.
        stream.readByte();
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        stream.close();
        unmount( handle );
    }

    TEST_F( FileStreams, OpeningAMissingFileSetsTheError )
    {
        const MountHandle handle = mountNative( "/n", folder.path() );
        FileReadStream stream;
        EXPECT_FALSE( stream.open( pFileSystem, "/n/none.bin" ) );
        // A failed open returns false and also records the reason in the stream's error field.
        EXPECT_EQ( ErrorId_FileNotFound, stream.error );
        unmount( handle );
    }
}
