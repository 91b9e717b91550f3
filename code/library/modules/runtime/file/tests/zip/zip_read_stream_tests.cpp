#include "file/sources/global/zip_file_directory.h"

#include "base/sources/global/memory_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// A read of many windows at once produces the windows it passes over straight into the destination. These tests hold
// it against the window-by-window read of the plain read stream, step by step, on sound and on damaged entries.
namespace quor
{
    namespace
    {
        constexpr uint64_t ContentSize = 50000u;

        std::vector< uint8_t > makeContent()
        {
            std::vector< uint8_t > content( ContentSize );
            std::mt19937 random( 7u );
            for( uint8_t& byte : content )
            {
                byte = uint8_t( 'a' + random() % 9u );
            }
            return content;
        }

        // A one-entry archive: the local header and the entry's data, deflated (raw) or stored.
        struct EntryArchive
        {
            std::vector< uint8_t > bytes;
            ZipFileEntry entry{};
            uint64_t dataOffset = 0u;
        };

        // The entry's data as it stands in the archive (raw deflate when deflated), and the size it claims.
        EntryArchive makeArchive( const std::vector< uint8_t >& data, uint64_t uncompressedSize, bool deflated )
        {
            EntryArchive archive;
            auto put16 = [ &archive ]( uint32_t value ) {
                archive.bytes.push_back( uint8_t( value ) );
                archive.bytes.push_back( uint8_t( value >> 8u ) );
            };
            auto put32 = [ &put16 ]( uint32_t value ) {
                put16( value & 0xFFFFu );
                put16( value >> 16u );
            };
            const char name[] = "entry.txt";
            const uint32_t crc = 0u;  // never checked by the stream
            put32( ZipLocalHeaderSignature );
            put16( 20u );
            put16( 0u );
            put16( deflated ? 8u : 0u );
            put16( 0u );
            put16( 0x21u );
            put32( crc );
            put32( uint32_t( data.size() ) );
            put32( uint32_t( uncompressedSize ) );
            put16( uint32_t( sizeof( name ) - 1u ) );
            put16( 0u );
            archive.bytes.insert( archive.bytes.end(), name, name + sizeof( name ) - 1u );
            archive.dataOffset = archive.bytes.size();
            archive.bytes.insert( archive.bytes.end(), data.begin(), data.end() );
            archive.entry.dataOffset = ~uint64_t( 0 );
            archive.entry.localHeaderOffset = 0u;
            archive.entry.uncompressedSize = uncompressedSize;
            archive.entry.compressedSize = data.size();
            archive.entry.compression = deflated ? 8u : 0u;
            return archive;
        }

        std::vector< uint8_t > deflateRaw( const std::vector< uint8_t >& content )
        {
            uLongf size = compressBound( uLong( content.size() ) );
            std::vector< uint8_t > stream( size );
            compress2( stream.data(), &size, content.data(), uLong( content.size() ), 6 );
            // Without zlib's 2-byte header and 4-byte trailer.
            return std::vector< uint8_t >( stream.begin() + 2, stream.begin() + int64_t( size ) - 4 );
        }

        EntryArchive makeArchive( const std::vector< uint8_t >& content, bool deflated )
        {
            return makeArchive( deflated ? deflateRaw( content ) : content, content.size(), deflated );
        }

        // Raw deflate with an empty stored block (a sync flush) after every 2,048 bytes of content; the offsets
        // just after those blocks, where the next block's header begins, go to *pBlockStarts.
        std::vector< uint8_t > deflateWithSyncPoints( const std::vector< uint8_t >& content,
                                                      std::vector< uint64_t >* pBlockStarts )
        {
            z_stream stream{};
            deflateInit2( &stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY );
            std::vector< uint8_t > output( compressBound( uLong( content.size() ) ) + 64u * ( content.size() / 2048u + 1u ) );
            stream.next_out = output.data();
            stream.avail_out = uInt( output.size() );
            for( uint64_t offset = 0u; offset < content.size(); offset += 2048u )
            {
                stream.next_in = const_cast< Bytef* >( content.data() + offset );
                stream.avail_in = uInt( std::min< uint64_t >( 2048u, content.size() - offset ) );
                const bool last = offset + 2048u >= content.size();
                deflate( &stream, last ? Z_FINISH : Z_SYNC_FLUSH );
                if( !last )
                {
                    pBlockStarts->push_back( stream.total_out );
                }
            }
            output.resize( stream.total_out );
            deflateEnd( &stream );
            return output;
        }

        // Deflate bits, least significant first; Huffman codes go most significant bit first.
        struct BitWriter
        {
            std::vector< uint8_t > bytes;
            uint64_t bitCount = 0u;

            void putBits( uint32_t value, uint32_t count )
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    if( bitCount % 8u == 0u )
                    {
                        bytes.push_back( 0u );
                    }
                    bytes.back() |= uint8_t( ( ( value >> index ) & 1u ) << ( bitCount % 8u ) );
                    ++bitCount;
                }
            }

            void putCode( uint32_t code, uint32_t length )
            {
                for( uint32_t index = length; index != 0u; --index )
                {
                    putBits( ( code >> ( index - 1u ) ) & 1u, 1u );
                }
            }
        };

        // One step of a read: a count of bytes, or a seek when seekTo is set.
        struct Step
        {
            uint64_t count;
            int64_t seekTo;
        };

        Step read( uint64_t count ) { return Step{ count, -1 }; }
        Step seekTo( uint64_t position ) { return Step{ 0u, int64_t( position ) }; }

        // Runs the steps on two streams over the same bytes: one reads across windows, the other window by window
        // through the plain read stream. After every step the two agree on the bytes, the error, the window and the
        // archive stream's position.
        void expectSameAsWindowByWindow( const std::vector< uint8_t >& archiveBytes, const ZipFileEntry& entry,
                                         const std::vector< Step >& steps, const std::string& label )
        {
            MemoryReadStream archiveA( archiveBytes.data(), archiveBytes.size(), "a" );
            MemoryReadStream archiveB( archiveBytes.data(), archiveBytes.size(), "b" );
            ZipFileReadStream across( &archiveA, entry );
            ZipFileReadStream windowed( &archiveB, entry );
            uint64_t index = 0u;
            for( const Step& step : steps )
            {
                const std::string where = label + ", step " + std::to_string( index++ );
                if( step.seekTo >= 0 )
                {
                    across.seek( uint64_t( step.seekTo ) );
                    windowed.seek( uint64_t( step.seekTo ) );
                }
                else
                {
                    std::vector< uint8_t > a( step.count, 0xEEu );
                    std::vector< uint8_t > b( step.count, 0xEEu );
                    across.readBytes( a.data(), a.size() );
                    static_cast< ReadStream& >( windowed ).readBytes( b.data(), b.size() );
                    ASSERT_EQ( b, a ) << where;
                }
                ASSERT_EQ( windowed.error, across.error ) << where;
                ASSERT_EQ( windowed.getPosition(), across.getPosition() ) << where;
                ASSERT_EQ( windowed.windowOffset, across.windowOffset ) << where;
                ASSERT_EQ( windowed.size, across.size ) << where;
                ASSERT_EQ( windowed.position, across.position ) << where;
                ASSERT_EQ( windowed.delivered, across.delivered ) << where;
                ASSERT_EQ( windowed.consumed, across.consumed ) << where;
                ASSERT_EQ( archiveB.getPosition(), archiveA.getPosition() ) << where;
                ASSERT_EQ( archiveB.error, archiveA.error ) << where;
                if( windowed.error == ErrorId_Ok && windowed.size != 0u )
                {
                    ASSERT_EQ( 0, memcmp( windowed.pBuffer, across.pBuffer, windowed.size ) ) << where;
                }
            }
        }

        const std::vector< std::vector< Step > >& getStepLists()
        {
            static const std::vector< std::vector< Step > > s_lists = {
                { read( ContentSize ), read( 1u ) },
                { read( ContentSize + 5000u ) },
                { read( 1u ), read( ContentSize - 1u ) },
                { read( 2048u ), read( 2048u ), read( 6144u ), read( 4096u ), read( ContentSize ) },
                { read( 2047u ), read( 2049u ), read( 4097u ), read( 10000u ), read( 3u ), read( 20000u ), read( 20000u ) },
                { read( 100u ), seekTo( 9000u ), read( 7000u ), seekTo( 9500u ), read( 30000u ), read( 30000u ) },
                { seekTo( 3u ), read( 48000u ), read( 1996u ), read( 1u ), read( 1u ) },
                { read( ContentSize - 2048u ), read( 2048u ), read( 2048u ) },
                { read( ContentSize - 904u ), read( 904u ) },
            };
            return s_lists;
        }
    }

    TEST( ZipReadStream, ReadsAcrossWindowsMatchWindowByWindowReads )
    {
        const std::vector< uint8_t > content = makeContent();
        for( const bool deflated : { true, false } )
        {
            const EntryArchive archive = makeArchive( content, deflated );
            uint64_t listIndex = 0u;
            for( const std::vector< Step >& steps : getStepLists() )
            {
                expectSameAsWindowByWindow( archive.bytes, archive.entry, steps,
                                            std::string( deflated ? "deflated" : "stored" ) + " list " +
                                                std::to_string( listIndex++ ) );
            }
            // And the bytes are the entry's.
            MemoryReadStream archiveStream( archive.bytes.data(), archive.bytes.size(), "archive" );
            ZipFileReadStream stream( &archiveStream, archive.entry );
            std::vector< uint8_t > read( content.size() );
            stream.readBytes( read.data(), read.size() );
            EXPECT_EQ( ErrorId_Ok, stream.error );
            EXPECT_EQ( content, read );
        }
    }

    // Damaged data fails in the same window and reads as zeros from the same byte on.
    TEST( ZipReadStream, DamagedEntriesFailAtTheSameByteAsWindowByWindowReads )
    {
        const std::vector< uint8_t > content = makeContent();
        const EntryArchive archive = makeArchive( content, true );
        const uint64_t dataSize = archive.entry.compressedSize;
        std::mt19937 random( 11u );
        uint32_t failed = 0u;
        for( uint32_t round = 0u; round < 150u; ++round )
        {
            std::vector< uint8_t > damaged = archive.bytes;
            const uint64_t offset = archive.dataOffset + random() % dataSize;
            damaged[ offset ] ^= uint8_t( 1u + random() % 255u );
            if( round % 3u == 0u )
            {
                damaged[ archive.dataOffset + random() % dataSize ] = uint8_t( random() );
            }
            const std::vector< Step >& steps = getStepLists()[ round % getStepLists().size() ];
            expectSameAsWindowByWindow( damaged, archive.entry, steps, "round " + std::to_string( round ) );
            if( HasFatalFailure() )
            {
                return;
            }
            MemoryReadStream archiveStream( damaged.data(), damaged.size(), "archive" );
            ZipFileReadStream stream( &archiveStream, archive.entry );
            std::vector< uint8_t > read( content.size() );
            stream.readBytes( read.data(), read.size() );
            failed += stream.error != ErrorId_Ok ? 1u : 0u;
        }
        // Most damage is found (a changed literal can go unnoticed: the stream does not check the CRC).
        EXPECT_GT( failed, 50u );

        // An archive that ends inside the entry's data: the archive stream fails while the entry is read.
        for( const uint64_t cut : { uint64_t( 1u ), uint64_t( 2048u ), uint64_t( 2049u ), dataSize / 2u, dataSize - 1u } )
        {
            std::vector< uint8_t > truncated( archive.bytes.begin(),
                                              archive.bytes.begin() + int64_t( archive.dataOffset + dataSize - cut ) );
            for( const std::vector< Step >& steps : getStepLists() )
            {
                expectSameAsWindowByWindow( truncated, archive.entry, steps, "cut " + std::to_string( cut ) );
                if( HasFatalFailure() )
                {
                    return;
                }
            }
        }
    }

    // Damage noticed exactly where a window ends: the window that fails depends on whether inflate, stopping at the
    // end of a window, had the input to decode on, and on the kind of damage.
    TEST( ZipReadStream, DamageAtTheEndOfAWindowFailsTheSameWindowAsWindowByWindowReads )
    {
        const std::vector< Step > whole = { read( ContentSize ) };
        const std::vector< Step > inPieces = { read( 3000u ), read( 9000u ), read( ContentSize ) };

        // An invalid block type right after a window's end, in the middle of an input piece (decoded before the
        // window is handed out), and at the start of one (decoded only after the next read). Empty stored blocks
        // (5 bytes, no output) in front of it move it to the place wanted.
        std::vector< uint8_t > content( 2048u * 20u );
        std::mt19937 random( 5u );
        for( uint8_t& byte : content )
        {
            byte = uint8_t( 'a' + random() % 9u );
        }
        std::vector< uint64_t > blockStarts;
        const std::vector< uint8_t > data = deflateWithSyncPoints( content, &blockStarts );
        ASSERT_GT( blockStarts.size(), 8u );
        const uint64_t blockStart = blockStarts[ 3 ];  // after 4 windows of content
        const uint8_t emptyBlock[] = { 0x00u, 0x00u, 0x00u, 0xFFu, 0xFFu };
        for( const uint64_t pieceOffset : { uint64_t( 0u ), uint64_t( 1000u ), uint64_t( 2047u ) } )
        {
            // 5 * 1229 = 1 (mod 2048)
            const uint64_t count = ( ( 2048u * 2048u + pieceOffset - blockStart % 2048u ) * 1229u ) % 2048u;
            std::vector< uint8_t > damaged( data.begin(), data.begin() + int64_t( blockStart ) );
            for( uint64_t index = 0u; index < count; ++index )
            {
                damaged.insert( damaged.end(), emptyBlock, emptyBlock + sizeof( emptyBlock ) );
            }
            ASSERT_EQ( pieceOffset, damaged.size() % 2048u );
            damaged.insert( damaged.end(), data.begin() + int64_t( blockStart ), data.end() );
            damaged[ blockStart + 5u * count ] |= 0x06u;  // block type 3
            const EntryArchive archive = makeArchive( damaged, content.size(), true );
            const std::string label = "invalid block at piece offset " + std::to_string( pieceOffset );
            expectSameAsWindowByWindow( archive.bytes, archive.entry, whole, label );
            expectSameAsWindowByWindow( archive.bytes, archive.entry, inPieces, label + ", in pieces" );
            // Sound, the same stream reads back whole.
            std::vector< uint8_t > sound( damaged );
            sound[ blockStart + 5u * count ] = data[ blockStart ];
            const EntryArchive soundArchive = makeArchive( sound, content.size(), true );
            MemoryReadStream archiveStream( soundArchive.bytes.data(), soundArchive.bytes.size(), "archive" );
            ZipFileReadStream stream( &archiveStream, soundArchive.entry );
            std::vector< uint8_t > readBack( content.size() );
            stream.readBytes( readBack.data(), readBack.size() );
            EXPECT_EQ( ErrorId_Ok, stream.error ) << label;
            EXPECT_EQ( content, readBack ) << label;
        }

        // Without padding, somewhere well inside an input piece: decoded before the window ends is handed out.
        bool inside = false;
        for( uint64_t point = 1u; point + 2u < blockStarts.size() && !inside; ++point )
        {
            const uint64_t start = blockStarts[ point ];
            if( start % 2048u < 16u || start % 2048u > 2032u )
            {
                continue;
            }
            inside = true;
            std::vector< uint8_t > damaged( data );
            damaged[ start ] |= 0x06u;
            const EntryArchive archive = makeArchive( damaged, content.size(), true );
            expectSameAsWindowByWindow( archive.bytes, archive.entry, whole, "invalid block inside a piece" );
            expectSameAsWindowByWindow( archive.bytes, archive.entry, inPieces, "invalid block inside a piece, in pieces" );
        }
        EXPECT_TRUE( inside );

        // A match at a window's end that reaches before the entry's start (checked as the match is copied).
        BitWriter bits;
        bits.putBits( 1u, 1u );  // last block
        bits.putBits( 1u, 2u );  // fixed codes
        for( uint32_t index = 0u; index < 2048u; ++index )
        {
            bits.putCode( 0x30u + 'a', 8u );
        }
        bits.putCode( 1u, 7u );   // length 3
        bits.putCode( 22u, 5u );  // distance 2,049 ...
        bits.putBits( 0u, 10u );  // ... with no extra
        bits.putCode( 0u, 7u );   // end of block
        const EntryArchive tooFarBack = makeArchive( bits.bytes, ContentSize, true );
        expectSameAsWindowByWindow( tooFarBack.bytes, tooFarBack.entry, whole, "too far back" );

        // Data that ends at a window's end while the entry claims more (with bytes left over, and without).
        const std::vector< uint8_t > shortContent( content.begin(), content.begin() + 2048 * 6 );
        std::vector< uint8_t > shortData = deflateRaw( shortContent );
        const EntryArchive early = makeArchive( shortData, ContentSize, true );
        expectSameAsWindowByWindow( early.bytes, early.entry, whole, "early end" );
        shortData.insert( shortData.end(), size_t( 100u ), uint8_t( 0x5Au ) );
        const EntryArchive leftOver = makeArchive( shortData, ContentSize, true );
        expectSameAsWindowByWindow( leftOver.bytes, leftOver.entry, whole, "early end, bytes left over" );
    }
}
