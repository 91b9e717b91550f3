/*
 * Tests the in-memory streams: MemoryWriteStream over a fixed buffer or growing through an
 * allocator, MemoryReadStream over a byte range, BlockWriteStream, which grows by copying into
 * larger allocator blocks, and read streams that walk a string array or a C string piece by piece.
 * The tests drive them through the shared byte and value calls (writeByte, writeBytes, writeValue,
 * readBytes, readByte, seek, rewind). They then check the stream's error field, its size and
 * capacity fields, and what the RecordingAllocator saw. Fixed storage reports ErrorId_EofReached
 * when full, failed allocations report ErrorId_OutOfMemory, and reads past the end yield zeros.
 */
#include "base/sources/global/memory_stream.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    using test::RecordingAllocator;

    namespace
    {
        std::string textOf( const uint8_t* pData, uint64_t size )
        {
            return std::string( reinterpret_cast< const char* >( pData ), size );
        }

        // Reads exactly count bytes. Past the end, the missing bytes come back as zeros rather
        // than being cut short.
        std::string readAll( ReadStream* pStream, uint64_t count )
        {
            std::string text( count, '\0' );
            pStream->readBytes( text.data(), count );
            return text;
        }
    }

    // Single-byte writes past a fixed end are dropped but still counted: 10 writes into 8 bytes
    // store 8 and report 10 written. A bulk write instead counts only the 8 bytes stored, as the
    // next test shows.
    TEST( MemoryWriteStream, FixedStreamCountsSingleBytesPastItsEnd )
    {
        uint8_t buffer[ 8 ];
        MemoryWriteStream stream( buffer, sizeof( buffer ), nullptr, "<memory>" );
        for( int index = 0; index < 10; ++index )
        {
            stream.writeByte( uint8_t( 'a' + index ) );
        }
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        EXPECT_EQ( 10u, stream.getWrittenSize() );
        EXPECT_EQ( "abcdefgh", textOf( buffer, 8u ) );
    }

    TEST( MemoryWriteStream, FixedStreamDropsTheRestOfABulkWrite )
    {
        uint8_t buffer[ 8 ];
        MemoryWriteStream stream( buffer, sizeof( buffer ), nullptr, "<memory>" );
        stream.writeBytes( "0123456789", 10u );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        EXPECT_EQ( 8u, stream.getWrittenSize() );
        EXPECT_EQ( "01234567", textOf( buffer, 8u ) );
    }

    TEST( MemoryWriteStream, OpenStoresFlagsWithTheNoReportFlag )
    {
        MemoryWriteStream stream;
        EXPECT_EQ( nullptr, stream.pBuffer );
        EXPECT_EQ( nullptr, stream.flushFunction );
        RecordingAllocator allocator;
        // construct always adds AllocationFlag_NoOutOfMemoryReport to the caller's flags. The
        // growth allocation and the free on close both pass these combined flags.
        stream.construct( nullptr, 0u, &allocator, "doc", AllocationFlag_Zero );
        EXPECT_EQ( uint32_t( AllocationFlag_Zero | AllocationFlag_NoOutOfMemoryReport ), stream.allocationFlags );
        EXPECT_STREQ( "doc", stream.pName );
        stream.writeByte( 1u );
        ASSERT_EQ( 1u, allocator.allocations.size() );
        EXPECT_EQ( stream.allocationFlags, allocator.allocations[ 0 ].flags );
        stream.close();
        ASSERT_EQ( 1u, allocator.freedFlags.size() );
        // close clears the allocator and memory pointers but keeps allocationFlags.
        EXPECT_EQ( stream.allocationFlags, allocator.freedFlags[ 0 ] );  // the flags survive close
        EXPECT_EQ( nullptr, stream.pAllocator );
        EXPECT_EQ( nullptr, stream.pMemory );
    }

    TEST( MemoryWriteStream, FirstGrowthSizes )
    {
        struct Case
        {
            uint64_t firstWrite;
            uint64_t expectedSize;
        };
        // The first growth is the write size rounded up to whole 4096-byte pages, with at least
        // one page: 1 gives 4096, 4097 gives 8192, 10000 gives 12288. Each growth requests
        // alignment 16 and the name "<null>", not the stream's name.
        const Case cases[] = { { 1u, 4096u }, { 4096u, 4096u }, { 4097u, 8192u }, { 10000u, 12288u } };
        for( const Case& c : cases )
        {
            RecordingAllocator allocator;
            MemoryWriteStream stream( nullptr, 0u, &allocator, "<memory>" );
            const std::vector< uint8_t > bytes( c.firstWrite, 0x5Au );
            stream.writeBytes( bytes.data(), bytes.size() );
            ASSERT_EQ( 1u, allocator.allocations.size() ) << c.firstWrite;
            EXPECT_EQ( c.expectedSize, allocator.allocations[ 0 ].size ) << c.firstWrite;
            EXPECT_EQ( 16u, allocator.allocations[ 0 ].alignment );
            EXPECT_EQ( "<null>", allocator.allocations[ 0 ].name );
            EXPECT_EQ( c.firstWrite, stream.getWrittenSize() );
            EXPECT_EQ( ErrorId_Ok, stream.error );
        }
    }

    TEST( MemoryWriteStream, GrowthDoublesAndCarriesTheBytesOver )
    {
        RecordingAllocator allocator;
        MemoryWriteStream stream( nullptr, 0u, &allocator, "<memory>" );
        std::vector< uint8_t > bytes( 4096u );
        for( size_t index = 0u; index < bytes.size(); ++index )
        {
            bytes[ index ] = uint8_t( index * 7u );
        }
        stream.writeBytes( bytes.data(), bytes.size() );
        ASSERT_EQ( 4096u, stream.memoryCapacity );
        void* pFirst = stream.pMemory;
        // One byte past a full 4096 doubles capacity to 8192. The old block is freed only after
        // its bytes are copied into the new one.
        stream.writeByte( 0xEEu );
        EXPECT_EQ( 8192u, stream.memoryCapacity );
        ASSERT_EQ( 1u, allocator.freed.size() );
        EXPECT_EQ( pFirst, allocator.freed[ 0 ] );
        EXPECT_EQ( 0, memcmp( stream.getData(), bytes.data(), bytes.size() ) );
        EXPECT_EQ( 0xEEu, stream.getData()[ 4096 ] );
        EXPECT_EQ( 4097u, stream.getWrittenSize() );

        // A write larger than twice the memory takes more than one growth; everything stays contiguous.
        std::vector< uint8_t > large( 30000u );
        for( size_t index = 0u; index < large.size(); ++index )
        {
            large[ index ] = uint8_t( index * 13u + 1u );
        }
        stream.writeBytes( large.data(), large.size() );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        EXPECT_EQ( 34097u, stream.getWrittenSize() );
        // However many growths happen, capacity stays a whole number of 4096-byte pages.
        EXPECT_EQ( 0u, stream.memoryCapacity % 4096u );
        EXPECT_EQ( 0xEEu, stream.getData()[ 4096 ] );
        EXPECT_EQ( 0, memcmp( stream.getData() + 4097u, large.data(), large.size() ) );
    }

    TEST( MemoryWriteStream, ValuesNeverStraddleAGrowth )
    {
        RecordingAllocator allocator;
        MemoryWriteStream stream( nullptr, 0u, &allocator, "<memory>" );
        const std::vector< uint8_t > bytes( 4093u, 0u );
        stream.writeBytes( bytes.data(), bytes.size() );
        // Only 3 bytes remain, so the stream grows before writing. The whole 8-byte value lands
        // contiguously at offset 4093.
        stream.writeValue( uint64_t( 0x0102030405060708u ) );
        EXPECT_EQ( 8192u, stream.memoryCapacity );
        uint64_t value = 0u;
        memcpy( &value, stream.getData() + 4093u, 8u );
        EXPECT_EQ( 0x0102030405060708u, value );
    }

    TEST( MemoryWriteStream, TakeBufferHandsTheMemoryOver )
    {
        RecordingAllocator allocator;
        MemoryWriteStream stream( nullptr, 0u, &allocator, "<memory>" );
        stream.writeBytes( "hello", 5u );
        // takeBuffer hands the memory to the caller: the stream's pMemory becomes null, close
        // frees nothing, and the caller frees through the allocator.
        const MemoryStreamBuffer buffer = stream.takeBuffer();
        EXPECT_EQ( 4096u, buffer.capacity );
        EXPECT_EQ( 5u, buffer.size );
        EXPECT_EQ( "hello", textOf( static_cast< const uint8_t* >( buffer.pData ), buffer.size ) );
        EXPECT_EQ( nullptr, stream.pMemory );
        stream.close();
        EXPECT_TRUE( allocator.freed.empty() );
        allocator.free( buffer.pData, 0u );
    }

    TEST( MemoryWriteStream, TakeBufferNeverPromisesMoreThanTheMemory )
    {
        uint8_t memory[ 4 ];
        MemoryWriteStream stream( memory, sizeof( memory ), nullptr, "<memory>" );
        stream.writeBytes( "abcdef", 6u );
        stream.writeByte( 'x' );
        // The written count reached 7, but the reported size is clamped to the 4 bytes of memory.
        const MemoryStreamBuffer buffer = stream.takeBuffer();
        EXPECT_EQ( 4u, buffer.size );
        EXPECT_EQ( memory, buffer.pData );
    }

    TEST( MemoryWriteStream, FailedGrowthKeepsTheMemoryAndRewindRecovers )
    {
        RecordingAllocator allocator;
        // failAfter = 1 lets the first allocation succeed and fails the next. The failed growth
        // leaves the 4096-byte memory in place and sets ErrorId_OutOfMemory.
        allocator.failAfter = 1;
        MemoryWriteStream stream( nullptr, 0u, &allocator, "<memory>" );
        const std::vector< uint8_t > bytes( 4096u, 'a' );
        stream.writeBytes( bytes.data(), bytes.size() );
        stream.writeBytes( "bc", 2u );
        EXPECT_EQ( ErrorId_OutOfMemory, stream.error );
        EXPECT_EQ( 4096u, stream.memoryCapacity );
        EXPECT_EQ( 2u, allocator.allocations.size() );

        // rewind clears both the error and the write position, and reuses the kept memory without
        // allocating again.
        stream.rewind();
        EXPECT_EQ( ErrorId_Ok, stream.error );
        EXPECT_EQ( 0u, stream.getWrittenSize() );
        stream.writeBytes( "xyz", 3u );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        EXPECT_EQ( "xyz", textOf( stream.getData(), 3u ) );
        EXPECT_EQ( 2u, allocator.allocations.size() );  // the kept memory is reused
        stream.close();
        EXPECT_EQ( 1u, allocator.freed.size() );
    }

    TEST( MemoryWriteStream, GrowingStreamOverAnAllocatedBufferFreesIt )
    {
        RecordingAllocator allocator;
        void* pInitial = allocator.allocate( 16u, 16u, 0u, "initial" );
        // The initial buffer came from the same allocator. On growth it is freed, and the stream
        // moves to one 4096-byte page holding the old 16 bytes plus the new one.
        MemoryWriteStream stream( pInitial, 16u, &allocator, "<memory>" );
        stream.writeBytes( "0123456789abcdef", 16u );
        EXPECT_EQ( pInitial, stream.pMemory );
        stream.writeByte( 'g' );
        ASSERT_EQ( 1u, allocator.freed.size() );
        EXPECT_EQ( pInitial, allocator.freed[ 0 ] );
        EXPECT_EQ( 4096u, stream.memoryCapacity );
        EXPECT_EQ( "0123456789abcdefg", textOf( stream.getData(), 17u ) );
    }

    TEST( MemoryWriteStream, OverBlockIsFixed )
    {
        uint8_t memory[ 4 ];
        MemoryWriteStream stream;
        // constructOverBlock gives a fixed stream with no allocator, the name "<memory>" and only
        // the no-report flag. Exactly 4 bytes fit. The fifth sets Eof, and rewind clears the error
        // and writes from offset 0 again.
        stream.constructOverBlock( MemoryRange{ memory, sizeof( memory ) } );
        EXPECT_STREQ( "<memory>", stream.pName );
        EXPECT_EQ( nullptr, stream.pAllocator );
        EXPECT_EQ( uint32_t( AllocationFlag_NoOutOfMemoryReport ), stream.allocationFlags );
        stream.writeBytes( "abcd", 4u );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        stream.writeByte( 'e' );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        stream.rewind();
        stream.writeByte( 'z' );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        EXPECT_EQ( 'z', memory[ 0 ] );
    }

    TEST( MemoryReadStream, ReadsTheRangeThenZerosWithEof )
    {
        const char data[] = "abcdef";
        MemoryReadStream stream( data, 6u, "<memory>" );
        EXPECT_EQ( "abc", readAll( &stream, 3u ) );
        // seek takes an absolute offset. Reading 5 bytes from offset 1 ends exactly at the end
        // without error, and the next read returns zeros and sets Eof.
        stream.seek( 1u );
        EXPECT_EQ( "bcdef", readAll( &stream, 5u ) );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        EXPECT_EQ( std::string( 3u, '\0' ), readAll( &stream, 3u ) );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        stream.close();
        EXPECT_EQ( nullptr, stream.pBuffer );
        EXPECT_EQ( nullptr, stream.refillFunction );
    }

    TEST( MemoryReadStream, SeekPastTheEndFails )
    {
        const char data[] = "abcdef";
        MemoryReadStream stream( data, 6u, "<memory>" );
        // Seeking to the size itself is allowed. Seeking beyond it sets Eof, after which readByte
        // returns 0.
        stream.seek( 6u );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        stream.seek( 100u );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        EXPECT_EQ( 0u, stream.readByte() );
    }

    TEST( BlockWriteStream, GrowsByCopyingIntoALargerBlock )
    {
        RecordingAllocator allocator;
        BlockWriteStream stream;
        // open allocates nothing until the first write, so getData is null. The first allocation
        // asks for the 64-byte block size plus 16, and adds 8 to the requested flags.
        stream.open( &allocator, 64u, AllocationFlag_Zero );
        EXPECT_EQ( nullptr, stream.getData() );
        stream.writeBytes( "0123456789", 10u );
        ASSERT_EQ( 1u, allocator.allocations.size() );
        EXPECT_EQ( 16u + 64u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 16u, allocator.allocations[ 0 ].alignment );
        EXPECT_EQ( uint32_t( AllocationFlag_Zero ) | 8u, allocator.allocations[ 0 ].flags );
        EXPECT_EQ( "<null>", allocator.allocations[ 0 ].name );

        std::string expected = "0123456789";
        for( int index = 0; index < 10; ++index )
        {
            const std::string piece = "abcdefghij";
            stream.writeBytes( piece.data(), piece.size() );
            expected += piece;
        }
        EXPECT_EQ( ErrorId_Ok, stream.error );
        EXPECT_EQ( expected.size(), stream.getWrittenSize() );
        EXPECT_EQ( expected, textOf( stream.getData(), expected.size() ) );
        // After all growths the data size is still a multiple of 64. Every block except the
        // current one has been freed, and every free passes flags 0 rather than the allocation
        // flags.
        EXPECT_EQ( 0u, stream.pCurrentBlock->dataSize % 64u );
        EXPECT_EQ( allocator.allocations.size() - 1u, allocator.freed.size() );
        for( uint32_t flags : allocator.freedFlags )
        {
            EXPECT_EQ( 0u, flags );
        }
    }

    TEST( BlockWriteStream, AnElementThatDoesNotFitTheRestOfTheBlockFails )
    {
        RecordingAllocator allocator;
        BlockWriteStream stream;
        stream.open( &allocator, 8u, 0u );
        stream.writeBytes( "abcdef", 6u );
        // A 4-byte value does not fit the 2 bytes left in the 8-byte block, so the write fails
        // with Eof.
        stream.writeValue( uint32_t( 1u ) );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
    }

    TEST( BlockWriteStream, ResetStartsAFreshBlockOfTheSameSize )
    {
        RecordingAllocator allocator;
        BlockWriteStream stream;
        stream.construct( &allocator, 32u, 0u );
        stream.writeBytes( "abc", 3u );
        // reset starts a new block of the configured 32 bytes. Both blocks have been freed by the
        // time close returns.
        stream.reset();
        EXPECT_EQ( 32u, stream.pCurrentBlock->dataSize );
        stream.writeBytes( "xy", 2u );
        EXPECT_EQ( "xy", textOf( stream.getData(), 2u ) );
        EXPECT_EQ( 2u, allocator.allocations.size() );
        stream.close();
        EXPECT_EQ( 2u, allocator.freed.size() );
    }

    TEST( BlockWriteStream, FailedAllocationRecordsOutOfMemory )
    {
        RecordingAllocator allocator;
        // failAfter = 0 fails the very first allocation, so the first write already records
        // ErrorId_OutOfMemory.
        allocator.failAfter = 0;
        BlockWriteStream stream;
        stream.open( &allocator, 16u, 0u );
        stream.writeBytes( "abc", 3u );
        EXPECT_EQ( ErrorId_OutOfMemory, stream.error );
    }

    TEST( StringArrayReadStream, DeliversStringsEachFollowedByTheSeparator )
    {
        const char* pFirst = "ab";
        const char* pSecond = "c";
        const char* pEmpty = "";
        struct Element
        {
            StringRange range;
            int extra;
        };
        // StringArray takes elements, count and stride, so strings can sit inside larger records.
        // Each string, including an empty one, is followed by the separator, and Eof is set only
        // on the read after the last separator.
        const Element elements[] = {
            { { pFirst, pFirst + 2 }, 1 }, { { pEmpty, pEmpty }, 2 }, { { pSecond, pSecond + 1 }, 3 } };

        StringArrayReadStream twoStrings( StringArray{ elements, 1u, sizeof( Element ) }, ',' );
        EXPECT_STREQ( "StringArrayReadStream", twoStrings.pName );
        EXPECT_EQ( "ab,", readAll( &twoStrings, 3u ) );
        EXPECT_EQ( ErrorId_Ok, twoStrings.error );
        twoStrings.readByte();
        EXPECT_EQ( ErrorId_EofReached, twoStrings.error );

        StringArrayReadStream all( StringArray{ elements, 3u, sizeof( Element ) }, ',' );
        EXPECT_EQ( "ab,,c,", readAll( &all, 6u ) );
        EXPECT_EQ( ErrorId_Ok, all.error );
        EXPECT_EQ( 0u, all.readByte() );
        EXPECT_EQ( ErrorId_EofReached, all.error );
    }

    TEST( CStringReadStream, DeliversPiecesOfAtMost4096Bytes )
    {
        // The 'y' at offset 4096 sits at a window boundary, so the comparison checks that reading
        // continues correctly into the next window.
        std::string text( 10000u, 'x' );
        text[ 4096 ] = 'y';
        CStringReadStream stream;
        stream.open( text.c_str(), "text" );
        EXPECT_EQ( 'x', stream.readByte() );
        // The C string is exposed in windows of at most 4096 bytes. After 10000 bytes the third
        // window starts at offset 8192.
        EXPECT_EQ( 4096u, stream.size );
        EXPECT_EQ( text.substr( 1u ), readAll( &stream, text.size() - 1u ) );
        EXPECT_EQ( ErrorId_Ok, stream.error );
        EXPECT_EQ( 8192u, stream.windowOffset );
        stream.readByte();
        EXPECT_EQ( ErrorId_EofReached, stream.error );

        CStringReadStream empty;
        // A null string opens as empty. The first read returns 0 and sets Eof.
        empty.open( nullptr, "null" );
        EXPECT_EQ( 0u, empty.readByte() );
        EXPECT_EQ( ErrorId_EofReached, empty.error );
    }
}
