/*
 * Tests the channel payload format. writeChannelPayload puts a message into a bit stream, and
 * beginChannelPayload followed by finishChannelPayload reads it back into a buffer sized from the
 * announced message size. The Compression fixture creates one compression state with a 12928-byte
 * buffer and one channel of the given kind, with zstd dictionaries when a name is given, and tears
 * both down. On a compressing channel a leading flag bit tells a compressed body from raw bytes.
 * The tests cover round trips for each kind, refused payloads with their exact log lines,
 * oversized claims, per-sender limits on those lines and frames of a foreign dictionary.
 */
#include "session/sources/global/session_channel.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"
#include "session_test_support.h"

#include <gtest/gtest.h>

#include <snappy-c.h>
#include <zstd.h>

#include <random>

namespace quor
{
    namespace
    {
        struct Compression
        {
            test::RecordingAllocator allocator;
            SessionCompression compression{};
            SessionChannel channel{};

            explicit Compression( uint32_t kind, const char* pDictionary = nullptr )
            {
                // 12928 is the compression buffer size, which the refusal lines below quote back.
                EXPECT_TRUE( session::createCompression( &compression, &allocator, 12928u ) );
                channel.compressionKind = kind;
                if( pDictionary != nullptr )
                {
                    // Dictionary bytes come from the test support under the given name and are
                    // turned into the channel's dictionaries with the fixture's allocator.
                    const auto& bytes = test::getChannelDictionary( pDictionary );
                    EXPECT_TRUE( session::createChannelDictionaries( &channel, bytes.data(), bytes.size(), &allocator ) );
                }
            }
            ~Compression()
            {
                // Dictionaries go first, then the compression state; this runs even when no
                // dictionary was made.
                session::destroyChannelDictionaries( &channel, &allocator );
                session::destroyCompression( &compression );
            }

            // The payload bits and the bytes the writer reported.
            std::pair< std::vector< uint8_t >, uint64_t > write( const std::vector< uint8_t >& message, uint32_t* pWritten )
            {
                // 20000 bytes leave room for the largest message written here, 1146 random bytes,
                // plus a flag bit.
                std::vector< uint8_t > buffer( 20000u );
                BitWriteStream writer;
                writer.open( buffer.data(), buffer.size() );
                *pWritten = session::writeChannelPayload( &writer, &compression, &channel, message.data(),
                                                          uint32_t( message.size() ) );
                // Keeps only the bytes the writer touched; the exact bit count is returned as
                // well, because a flagged payload does not end on a byte boundary.
                buffer.resize( writer.getByteCount() );
                return { buffer, writer.getBitPosition() };
            }

            // Reads a payload of bitCount bits; false when it is refused.
            bool read( const std::vector< uint8_t >& bits, uint64_t bitCount, std::vector< uint8_t >* pMessage,
                       ChannelPayload* pPayload = nullptr )
            {
                BitReadStream reader;
                // openBits stops the reader at bitCount, so bits past it in the last byte are
                // never read.
                reader.openBits( bits.data(), bitCount );
                ChannelPayload payload;
                // A false result means the payload was refused before pMessage was sized or
                // written.
                if( !session::beginChannelPayload( &reader, &compression, &channel, &payload ) )
                {
                    return false;
                }
                if( pPayload != nullptr )
                {
                    *pPayload = payload;
                }
                // The output is sized from the announced messageSize before finish writes into it.
                pMessage->assign( payload.messageSize, 0u );
                return session::finishChannelPayload( &reader, &compression, &channel, &payload, pMessage->data() );
            }
        };

        std::vector< uint8_t > randomBytes( size_t size, uint32_t seed )
        {
            // Deterministic bytes per seed: each mt19937 draw is cut to its low 8 bits. Such data
            // does not shrink, so it exercises the raw path.
            std::mt19937 random( seed );
            std::vector< uint8_t > bytes( size );
            for( uint8_t& byte : bytes )
            {
                byte = uint8_t( random() );
            }
            return bytes;
        }
    }

    TEST( SessionCompression, EachKindRoundTripsAndCompressesOnlyWhenSmaller )
    {
        struct Case
        {
            const char* pName;
            uint32_t kind;
            const char* pDictionary;
            std::vector< uint8_t > message;
            bool compressed;
        };
        std::vector< uint8_t > entityLike;
        // 40 records of 7 bytes, 280 in all, alike except for the second byte, which counts up;
        // the repetition is what the compressors can shrink.
        for( uint32_t index = 0u; index < 40u; ++index )
        {
            entityLike.insert( entityLike.end(), { 0x40u, uint8_t( index ), 0x12u, 0x80u, 0u, 0u, 0x3cu } );
        }
        const Case cases[] = {
            { "none", CompressionKind_None, nullptr, std::vector< uint8_t >( 300u, 0u ), false },
            { "snappy zeros", CompressionKind_Snappy, nullptr, std::vector< uint8_t >( 1000u, 0u ), true },
            { "snappy random", CompressionKind_Snappy, nullptr, randomBytes( 500u, 1u ), false },
            { "snappy one byte", CompressionKind_Snappy, nullptr, { 7u }, false },
            { "zstd game data", CompressionKind_ZstdDictionary, "GameData", entityLike, true },
            { "zstd entity replication", CompressionKind_ZstdDictionary, "EntityReplication", entityLike, true },
            { "zstd random", CompressionKind_ZstdDictionary, "GameData", randomBytes( 1146u, 2u ), false },
            { "zstd empty", CompressionKind_ZstdDictionary, "GameData", {}, false },
        };
        for( const Case& test : cases )
        {
            Compression compression( test.kind, test.pDictionary );
            uint32_t written = 0u;
            const auto payload = compression.write( test.message, &written );
            // A None channel writes no flag bit; every other kind writes one.
            const uint64_t flagBits = test.kind == CompressionKind_None ? 0u : 1u;
            if( test.compressed )
            {
                EXPECT_LT( written, test.message.size() ) << test.pName;
                // The flag is the first bit written, the top bit of byte 0, and is 1 for a
                // compressed body.
                EXPECT_EQ( payload.first[ 0 ] >> 7u, 1u ) << test.pName;
            }
            else
            {
                // Raw: one bit more than on an uncompressed channel.
                EXPECT_EQ( written, test.message.size() ) << test.pName;
                // For example, "snappy random" needs 1 + 8 × 500 = 4001 bits, and "none" needs 8 ×
                // 300 = 2400.
                EXPECT_EQ( payload.second, flagBits + 8u * test.message.size() ) << test.pName;
            }
            std::vector< uint8_t > message;
            ChannelPayload read;
            ASSERT_TRUE( compression.read( payload.first, payload.second, &message, &read ) ) << test.pName;
            EXPECT_EQ( message, test.message ) << test.pName;
            // payload.compressed reports which path beginChannelPayload took.
            EXPECT_EQ( read.compressed, test.compressed ? 1u : 0u ) << test.pName;
        }
    }

    TEST( SessionCompression, EmptyPayloadOnACompressedChannelIsAnEmptyMessage )
    {
        Compression compression( CompressionKind_Snappy );
        std::vector< uint8_t > message( 3u, 1u );
        // Zero bits to read: the 0xff byte is never looked at, and the three-byte message becomes
        // empty.
        ASSERT_TRUE( compression.read( { 0xffu }, 0u, &message ) );
        EXPECT_TRUE( message.empty() );
        // Bits beyond the last whole byte are ignored.
        ASSERT_TRUE( compression.read( { 0x55u, 0x80u }, 12u, &message ) );
        // Reading 0x55 0x80 as 12 bits: flag 0 means raw, the next 8 bits 1010 1011 are the byte
        // 0xab, and the last 3 bits make no whole byte.
        EXPECT_EQ( message, std::vector< uint8_t >{ 0xabu } );
    }

    TEST( SessionCompression, BadCompressedPayloadsAreRefusedWithTheirTraces )
    {
        // Flag bit 1 followed by the given bytes.
        const auto flagged = []( const std::vector< uint8_t >& bytes ) {
            // One spare byte holds the flag bit, which shifts every later byte across a byte
            // boundary.
            std::vector< uint8_t > bits( bytes.size() + 1u, 0u );
            BitWriteStream writer;
            writer.open( bits.data(), bits.size() );
            writer.writeBits( 1u, 1u );
            for( uint8_t byte : bytes )
            {
                writer.writeBits( byte, 8u );
            }
            return std::make_pair( bits, writer.getBitPosition() );
        };
        // A valid snappy block of 1000 bytes with one literal byte damaged in its length tags: announces a valid
        // length but does not decompress to it.
        std::vector< uint8_t > block( snappy_max_compressed_length( 1000u ) );
        // blockSize enters as the capacity and leaves as the compressed size.
        size_t blockSize = block.size();
        const std::vector< uint8_t > zeros( 1000u, 0u );
        ASSERT_EQ( snappy_compress( reinterpret_cast< const char* >( zeros.data() ), zeros.size(),
                                    reinterpret_cast< char* >( block.data() ), &blockSize ),
                   SNAPPY_OK );
        block.resize( blockSize );
        // truncated drops the last byte of the valid block, so it starts like a valid block but
        // ends early.
        std::vector< uint8_t > truncated( block.begin(), block.end() - 1 );

        struct Case
        {
            const char* pName;
            uint32_t kind;
            std::vector< uint8_t > bytes;
            const char* pTrace;
        };
        // "too large" is one byte more than the 12928-byte buffer, so it is refused on size alone.
        const Case cases[] = {
            { "too large", CompressionKind_Snappy, std::vector< uint8_t >( 12929u, 0u ),
              "[session] Received message is greater as compression buffer(12929 > 12928).\n" },
            { "not a zstd frame", CompressionKind_ZstdDictionary, { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u },
              "[session] ZSTD_getFrameContentSize failed.\n" },
            { "no snappy length", CompressionKind_Snappy, { 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu },
              "[session] snappy::GetUncompressedLength failed.\n" },
            { "damaged snappy block", CompressionKind_Snappy, truncated,
              "[session] Could not decompress message. Error: invalid snappy block\n" },
        };
        for( const Case& test : cases )
        {
            // zstd cases load the GameData dictionary; snappy cases get none.
            Compression compression( test.kind, test.kind == CompressionKind_ZstdDictionary ? "GameData" : nullptr );
            const auto payload = flagged( test.bytes );
            std::vector< uint8_t > message;
            bool result = true;
            // captureOutput returns everything the read prints, so each case checks one exact line
            // with its newline.
            const std::string output = test::captureOutput( [ & ] { result = compression.read( payload.first, payload.second, &message ); } );
            EXPECT_FALSE( result ) << test.pName;
            EXPECT_EQ( output, test.pTrace ) << test.pName;
        }
    }

    // A compressed payload that announces more than any message of the session can hold is refused before anything
    // of that size is allocated: its claim may be up to 4 GiB.
    TEST( SessionCompression, AnnouncedSizesBeyondTheLargestMessageAreRefused )
    {
        // 100000 zeros compress to far fewer than 12928 bytes in both formats, so the frame and
        // the block fit the buffer while announcing 100000 bytes.
        const std::vector< uint8_t > zeros( 100000u, 0u );
        std::vector< uint8_t > frame( ZSTD_compressBound( zeros.size() ) );
        frame.resize( ZSTD_compress( frame.data(), frame.size(), zeros.data(), zeros.size(), 1 ) );
        ASSERT_FALSE( ZSTD_isError( frame.size() ) );
        std::vector< uint8_t > block( snappy_max_compressed_length( zeros.size() ) );
        size_t blockSize = block.size();
        ASSERT_EQ( snappy_compress( reinterpret_cast< const char* >( zeros.data() ), zeros.size(),
                                    reinterpret_cast< char* >( block.data() ), &blockSize ),
                   SNAPPY_OK );
        block.resize( blockSize );
        ASSERT_LT( frame.size(), 12928u );
        ASSERT_LT( block.size(), 12928u );

        struct Case
        {
            const char* pName;
            uint32_t kind;
            const std::vector< uint8_t >* pBytes;
        };
        const Case cases[] = {
            { "zstd", CompressionKind_ZstdDictionary, &frame },
            { "snappy", CompressionKind_Snappy, &block },
        };
        for( const Case& test : cases )
        {
            // No dictionary is given here, even for zstd; the expected line shows the refusal
            // comes from the size claim.
            Compression compression( test.kind );
            std::vector< uint8_t > bits( test.pBytes->size() + 1u, 0u );
            BitWriteStream writer;
            writer.open( bits.data(), bits.size() );
            // Flag bit 1 marks a compressed body, followed by the frame or block bytes.
            writer.writeBits( 1u, 1u );
            for( uint8_t byte : *test.pBytes )
            {
                writer.writeBits( byte, 8u );
            }
            std::vector< uint8_t > message;
            bool result = true;
            const std::string output =
                test::captureOutput( [ & ] { result = compression.read( bits, writer.getBitPosition(), &message ); } );
            EXPECT_FALSE( result ) << test.pName;
            // beginChannelPayload refused, so read never sized message to the claimed 100000
            // bytes.
            EXPECT_TRUE( message.empty() ) << test.pName;
            EXPECT_EQ(
                output,
                "[session] Received message claims 100000 bytes, more than the largest message of 12928 bytes.\n" )
                << test.pName;
        }
    }

    // With a table given, the lines of bad payloads are limited per sender.
    TEST( SessionCompression, BadPayloadLinesAreLimitedPerSender )
    {
        Compression compression( CompressionKind_ZstdDictionary, "GameData" );
        // Pointing the compression at this table routes its refusal lines through the per-sender
        // limit under the given tag.
        RateLimitedWarnings warnings{};
        warnings.pTag = "[session]";
        compression.compression.pWarnings = &warnings;
        // A set first bit marks a compressed body; the rest is no zstd frame, as the expected line
        // shows.
        const std::vector< uint8_t > bits = { 0x80u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u };
        std::string output;
        for( uint64_t source = 0u; source < 2u; ++source )
        {
            // warningSource selects the sender that the next refusals count against: two senders,
            // five refusals each.
            compression.compression.warningSource = source;
            for( int copy = 0; copy < 5; ++copy )
            {
                std::vector< uint8_t > message;
                output += test::captureOutput(
                    [ & ] { EXPECT_FALSE( compression.read( bits, bits.size() * 8u, &message ) ); } );
            }
        }
        // Only the first line of each sender is printed: two lines out of ten refusals.
        EXPECT_EQ( output, "[session] ZSTD_getFrameContentSize failed.\n[session] ZSTD_getFrameContentSize failed.\n" );
    }

    TEST( SessionCompression, ZstdFrameOfAnotherDictionaryIsRefused )
    {
        Compression gameData( CompressionKind_ZstdDictionary, "GameData" );
        Compression entityReplication( CompressionKind_ZstdDictionary, "EntityReplication" );
        std::vector< uint8_t > message( 200u );
        // Values 0 to 6 repeating compress well, so gameData writes a compressed frame, as the
        // next assertion requires.
        for( uint32_t index = 0u; index < message.size(); ++index )
        {
            message[ index ] = uint8_t( index % 7u );
        }
        uint32_t written = 0u;
        const auto payload = gameData.write( message, &written );
        ASSERT_LT( written, message.size() );
        std::vector< uint8_t > read;
        // The same bits read on a channel with the EntityReplication dictionary fail to
        // decompress.
        const std::string output = test::captureOutput( [ & ] { EXPECT_FALSE( entityReplication.read( payload.first, payload.second, &read ) ); } );
        // rfind at position 0 only matches at the start, so this checks the prefix and leaves the
        // library's error text after it open.
        EXPECT_EQ( output.rfind( "[session] Could not decompress message. Error: ", 0u ), 0u ) << output;
    }
}
