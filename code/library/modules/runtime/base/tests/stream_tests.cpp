/*
 * Exercises the buffered stream layer. WriteStream and ReadStream move data through a memory
 * window and call a flush or refill function when the window runs out, and copyStream and
 * copyStreamBytes pump one stream into another. The tests drive the streams through test doubles:
 * StringWriteStream, FixedWriteStream and ChunkReadStream. Their public fields (flushCalls,
 * lastWanted, flushedCount, text, storage) show what each flush received and what the window held.
 * Rules checked repeatedly: errors are sticky and keep the first non-Ok value, a full or failed
 * write stream keeps counting bytes while dropping them, and a read stream past its end yields
 * zeros and still advances its position.
 */
#include "base/sources/global/stream.h"

#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <numeric>

namespace quor
{
    using test::ChunkReadStream;
    using test::FixedWriteStream;
    using test::StringWriteStream;

    namespace
    {
        // Bytes 1, 2, ..., count, so each value is its position plus one; bytesUpTo(4) is
        // {1,2,3,4}. The tests stay far below the wrap at 255.
        std::vector< uint8_t > bytesUpTo( size_t count )
        {
            std::vector< uint8_t > bytes( count );
            std::iota( bytes.begin(), bytes.end(), uint8_t( 1 ) );
            return bytes;
        }
    }

    TEST( WriteStream, EmptyWritesCallNothing )
    {
        // A full window that has not yet been flushed must not be flushed by zero-length writes.
        StringWriteStream stream( 4u );
        stream.writeBytes( "abcd", 4u );  // the window is now full
        stream.writeBytes( "x", 0u );
        stream.writeString( "" );
        EXPECT_EQ( 0u, stream.flushCalls );
        EXPECT_EQ( 4u, stream.getWrittenSize() );
    }

    TEST( WriteStream, ValuesNeverStraddleWindows )
    {
        StringWriteStream stream( 8u );
        stream.writeBytes( "12345", 5u );
        // 5 of 8 bytes are used and 3 are free, so the 4-byte value does not fit: the stream
        // flushes once, asking for 4 (lastWanted), and writes the value whole at the start of the
        // new window.
        stream.writeValue( uint32_t( 0x64636261u ) );
        EXPECT_EQ( 1u, stream.flushCalls );
        EXPECT_EQ( 4u, stream.lastWanted );
        EXPECT_EQ( "12345", stream.text );  // the first window was taken whole, the value starts the next one
        EXPECT_EQ( 4u, stream.position );
        EXPECT_EQ( "12345abcd", stream.all() );
    }

    TEST( WriteStream, BulkWritesPassWantedAndCrossWindows )
    {
        StringWriteStream stream( 3u );
        // Bulk writes, strings and single bytes split across the 3-byte window byte for byte,
        // unlike writeValue.
        stream.writeBytes( "abcdefgh", 8u );
        stream.writeString( "ijk" );
        stream.writeByte( 'l' );
        EXPECT_EQ( "abcdefghijkl", stream.all() );
        EXPECT_EQ( 12u, stream.flushedCount );
    }

    TEST( WriteStream, FixedWindowRunsOutOfRoom )
    {
        FixedWriteStream stream( 6u );
        stream.writeBytes( "abcd", 4u );
        stream.writeValue( uint32_t( 1u ) );  // 2 bytes free: the value goes to the discard area
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        // The value is counted even though it was discarded: 4 + 4 = 8, while only the first 4
        // bytes reached storage.
        EXPECT_EQ( 8u, stream.getWrittenSize() );
        stream.writeBytes( "0123456789012345678901234567890123456789", 40u );
        stream.writeString( "xyz" );
        stream.writeByte( 1u );
        // After EofReached every write still adds its requested size to the count: 8 + 40 + 3 + 1
        // = 52.
        EXPECT_EQ( 8u + 40u + 3u + 1u, stream.getWrittenSize() );
        EXPECT_EQ( 0, memcmp( stream.storage.data(), "abcd", 4u ) );
    }

    TEST( WriteStream, RestOfABulkWriteAtAFullStreamIsNotCounted )
    {
        FixedWriteStream stream( 5u );
        // Unlike the value above, an overrunning bulk write counts only the 5 bytes that actually
        // went into storage.
        stream.writeBytes( "abcdefgh", 8u );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        EXPECT_EQ( 5u, stream.getWrittenSize() );
        EXPECT_EQ( 0, memcmp( stream.storage.data(), "abcde", 5u ) );
    }

    TEST( WriteStream, FirstErrorSticks )
    {
        StringWriteStream stream;
        stream.writeBytes( "abc", 3u );
        // setError with Ok does not mark the stream; after that only the first real error is kept.
        stream.setError( ErrorId_Ok );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        stream.setError( ErrorId_WriteError );
        stream.setError( ErrorId_DiskFull );
        EXPECT_EQ( ErrorId_WriteError, stream.error );
        EXPECT_EQ( 3u, stream.flushedCount );  // the window was dropped and counted
        EXPECT_EQ( "", stream.text );
        // Once the stream has failed, writes never reach text, even when they are longer than the
        // discard area.
        stream.writeString( "more text than the discard area holds" );
        EXPECT_EQ( "", stream.text );
        // Repositioning is refused on a failed stream.
        EXPECT_FALSE( stream.setPosition( 0u ) );
    }

    TEST( WriteStream, FlushWithoutFunction )
    {
        uint8_t window[ 8 ];
        // With no flush function, flushing an empty window is a no-op: no message and no error.
        WriteStream silent = {};
        silent.open( window, sizeof( window ), nullptr, "none" );
        testing::internal::CaptureStdout();
        EXPECT_EQ( 0u, silent.flush( 0u ) );
        EXPECT_EQ( "", testing::internal::GetCapturedStdout() );
        EXPECT_EQ( ErrorId_Ok, silent.error );

        WriteStream stream = {};
        stream.open( window, sizeof( window ), nullptr, "none" );
        stream.writeBytes( "12345", 5u );
        testing::internal::CaptureStdout();
        // With 5 pending bytes the same flush prints the diagnostic, sets Internal and still
        // counts the bytes as flushed.
        EXPECT_EQ( 0u, stream.flush( 0u ) );
        EXPECT_EQ( "[base] no flush function set in WriteStream::flush()! Did you forget to open the stream?\n",
                   testing::internal::GetCapturedStdout() );
        EXPECT_EQ( ErrorId_Internal, stream.error );
        EXPECT_EQ( 5u, stream.flushedCount );
    }

    TEST( WriteStream, FullWindowWithoutFunctionReportsOnce )
    {
        uint8_t window[ 4 ];
        WriteStream stream = {};
        stream.open( window, sizeof( window ), nullptr, "none" );
        testing::internal::CaptureStdout();
        // Both writes exceed the 4-byte window, yet the diagnostic appears only once.
        stream.writeBytes( "0123456789", 10u );
        stream.writeString( "abc" );
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ( "[base] no flush function set in WriteStream::flush()! Did you forget to open the stream?\n", output );
        EXPECT_EQ( ErrorId_Internal, stream.error );
    }

    TEST( WriteStream, UnopenedStreamFailsSilently )
    {
        // A zero-initialised stream has no window and no flush function: writes set EofReached
        // without printing, yet all 3 bytes are counted.
        WriteStream stream = {};
        testing::internal::CaptureStdout();
        stream.writeByte( 'a' );
        stream.writeBytes( "bc", 2u );
        EXPECT_EQ( "", testing::internal::GetCapturedStdout() );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        EXPECT_EQ( 3u, stream.getWrittenSize() );
    }

    TEST( WriteStream, SetPositionStaysInTheWindow )
    {
        StringWriteStream stream( 8u );
        stream.writeBytes( "abcd", 4u );
        // setPosition moves within the current 8-byte window and overwrites in place; any value up
        // to the window size is accepted, even past the 4 bytes written.
        EXPECT_TRUE( stream.setPosition( 1u ) );
        stream.writeByte( 'X' );
        EXPECT_TRUE( stream.setPosition( 4u ) );
        EXPECT_TRUE( stream.setPosition( 8u ) );
        // 9 is beyond the window, so it is refused and the position stays at 8.
        EXPECT_FALSE( stream.setPosition( 9u ) );
        EXPECT_EQ( 8u, stream.position );
        // Moving back to 4 makes the written size 4 again, so all() ends after the four bytes.
        EXPECT_TRUE( stream.setPosition( 4u ) );
        EXPECT_EQ( "aXcd", stream.all() );
    }

    TEST( WriteStream, PaddingAlignsTheWrittenSize )
    {
        StringWriteStream stream( 3u );
        stream.writeBytes( "abcde", 5u );
        // Pads 5 up to the next multiple of 8 with zero bytes across the 3-byte window; an aligned
        // size gets no padding, and alignment 1 never adds any.
        stream.writePadding( 8u );
        EXPECT_EQ( 8u, stream.getWrittenSize() );
        stream.writePadding( 8u );
        EXPECT_EQ( 8u, stream.getWrittenSize() );
        stream.writeByte( 'x' );
        stream.writePadding( 1u );
        EXPECT_EQ( 9u, stream.getWrittenSize() );
        EXPECT_EQ( std::string( "abcde\0\0\0x", 9u ), stream.all() );
    }

    TEST( ReadStream, ReadsAcrossWindowsThenZeros )
    {
        // 10 bytes delivered in 4-byte chunks; the last argument is the flag that SeekRules sets
        // to true for its seekable stream.
        ChunkReadStream stream( bytesUpTo( 10u ), 4u, false );
        uint8_t out[ 128 ];
        stream.readBytes( out, 7u );
        EXPECT_EQ( 7, out[ 6 ] );
        EXPECT_EQ( 8, stream.readByte() );
        EXPECT_EQ( 8u, stream.getPosition() );
        memset( out, 0xaa, sizeof( out ) );
        stream.readBytes( out, 6u );  // two real bytes, then the end
        EXPECT_EQ( 9, out[ 0 ] );
        EXPECT_EQ( 10, out[ 1 ] );
        EXPECT_EQ( 0, out[ 2 ] );
        EXPECT_EQ( 0, out[ 5 ] );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        // The position counts requested bytes even past the data: 8 + 6 = 14.
        EXPECT_EQ( 14u, stream.getPosition() );
        // Reads at the end return zero and keep advancing: 14 + 8 = 22, then + 100 = 122.
        EXPECT_EQ( 0u, stream.readValue< uint64_t >() );
        stream.readBytes( out, 100u );
        EXPECT_EQ( 122u, stream.getPosition() );
    }

    TEST( ReadStream, ErrorsStick )
    {
        ChunkReadStream stream( bytesUpTo( 4u ), 4u, false );
        stream.setError( ErrorId_Ok );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        stream.setError( ErrorId_ReadError );
        stream.setError( ErrorId_CorruptData );
        EXPECT_EQ( ErrorId_ReadError, stream.error );
        // Once an error is set, reads return 0 even though data is still available.
        EXPECT_EQ( 0, stream.readByte() );
    }

    TEST( ReadStream, FailUnsupported )
    {
        ReadStream stream = {};
        // An empty window with failUnsupported as the refill function, so the very first read
        // reports NotImplemented and yields 0.
        stream.open( ReadWindow{ nullptr, 0u, 0u }, &ReadStream::failUnsupported, nullptr, "unsupported" );
        EXPECT_EQ( 0, stream.readByte() );
        EXPECT_EQ( ErrorId_NotImplemented, stream.error );
    }

    TEST( ReadStream, SeekRules )
    {
        // Inside the window, including its very end.
        ChunkReadStream stream( bytesUpTo( 12u ), 4u, false );
        // After one byte the window holds positions 0 to 3, so seeking to 4, its end, needs no
        // refill.
        stream.readByte();
        stream.seek( 4u );
        EXPECT_EQ( 4u, stream.getPosition() );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        EXPECT_EQ( 5, stream.readByte() );
        // Forward without a seek function: the bytes in between are read and dropped.
        stream.seek( 10u );
        // Position 10 holds the value 11, because bytesUpTo starts at 1.
        EXPECT_EQ( 11, stream.readByte() );
        // Backward out of the window without a seek function.
        stream.seek( 1u );
        EXPECT_EQ( ErrorId_NotSupported, stream.error );

        ChunkReadStream seekable( bytesUpTo( 12u ), 4u, true );
        seekable.readByte();
        seekable.seek( 9u );
        // With a seek function, both the forward and the backward jump land exactly: value =
        // position + 1.
        EXPECT_EQ( 10, seekable.readByte() );
        seekable.seek( 2u );
        EXPECT_EQ( 3, seekable.readByte() );
        EXPECT_EQ( ErrorId_Ok, seekable.error );
    }

    TEST( CopyStream, CopiesToTheEnd )
    {
        // An empty source copies nothing and reports Ok.
        ChunkReadStream empty( {}, 4u, false );
        StringWriteStream target;
        EXPECT_EQ( ErrorId_Ok, copyStream( &target, &empty ) );
        EXPECT_EQ( "", target.all() );

        ChunkReadStream source( bytesUpTo( 11u ), 4u, false );
        // One byte is consumed first, so the copy gets the 10 bytes at positions 1 to 10 through a
        // 5-byte target window.
        source.readByte();
        StringWriteStream copy( 5u );
        EXPECT_EQ( ErrorId_Ok, copyStream( &copy, &source ) );
        const std::string expected( reinterpret_cast< const char* >( bytesUpTo( 11u ).data() + 1 ), 10u );
        EXPECT_EQ( expected, copy.all() );

        EXPECT_EQ( ErrorId_InvalidArgument, copyStream( nullptr, &source ) );
        EXPECT_EQ( ErrorId_InvalidArgument, copyStreamBytes( &copy, nullptr, 1u ) );
    }

    TEST( CopyStream, ReportsTheWriteStreamsErrorAtTheEnd )
    {
        ChunkReadStream source( bytesUpTo( 11u ), 4u, false );
        FixedWriteStream small( 3u );
        // A 3-byte fixed target cannot hold 11 bytes; the write stream's EofReached is what the
        // copy returns.
        EXPECT_EQ( ErrorId_EofReached, copyStream( &small, &source ) );

        ChunkReadStream failing( bytesUpTo( 11u ), 4u, false );
        failing.readByte();
        // With a healthy target, a read error already set on the source is the result.
        failing.setError( ErrorId_ReadError );
        StringWriteStream target;
        EXPECT_EQ( ErrorId_ReadError, copyStream( &target, &failing ) );
    }

    TEST( CopyStream, CopiesACount )
    {
        ChunkReadStream source( bytesUpTo( 11u ), 4u, false );
        StringWriteStream target;
        // Exactly 6 bytes move, leaving the source at position 6 with the value 7 next.
        EXPECT_EQ( ErrorId_Ok, copyStreamBytes( &target, &source, 6u ) );
        EXPECT_EQ( 6u, source.getPosition() );
        EXPECT_EQ( 7, source.readByte() );
        EXPECT_EQ( 6u, target.all().size() );
        // Asking for more than there is ends at the end of the data.
        EXPECT_EQ( ErrorId_Ok, copyStreamBytes( &target, &source, 100u ) );
        // 6 plus the 4 bytes left after the 7th was read = 10.
        EXPECT_EQ( 10u, target.all().size() );
        FixedWriteStream small( 2u );
        ChunkReadStream more( bytesUpTo( 8u ), 4u, false );
        EXPECT_EQ( ErrorId_Ok, copyStreamBytes( &small, &more, 5u ) );  // the count was reached: 0 whatever w says
        // The 2-byte target still carries the EofReached it hit partway through.
        EXPECT_EQ( ErrorId_EofReached, small.error );
    }
}
