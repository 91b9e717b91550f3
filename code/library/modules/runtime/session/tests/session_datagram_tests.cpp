// Datagrams and packets against the independent encoder in data/make_golden_datagrams.py.
#include "session/sources/global/packet_protocol.h"
#include "session/sources/global/session_channel.h"
#include "session/sources/global/session_datagram.h"

#include "testsupport/sources/global/test_allocator.h"
#include "session_test_support.h"

#include <gtest/gtest.h>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <sstream>

namespace quor
{
    using namespace session::packet_protocol;

    namespace
    {
        // One record of golden_datagrams.txt. It holds the encoder inputs (sequence, ackRequested,
        // acks, and messages with channel ids), the sealing inputs (key, nonce), and the expected
        // packet and datagram bytes.
        struct GoldenCase
        {
            std::string name;
            std::vector< uint8_t > key;
            std::vector< uint8_t > nonce;
            uint32_t sequence = 0u;
            uint32_t ackRequested = 0u;
            std::vector< uint32_t > acks;
            std::vector< std::pair< uint32_t, std::vector< uint8_t > > > messages;
            std::vector< uint8_t > packet;
            std::vector< uint8_t > datagram;
        };

        // Reads the file line by line, with the first word naming the field. "case" starts a new
        // record and takes its name, and unknown words are ignored. Hex values go through
        // test::fromHex.
        std::vector< GoldenCase > loadGoldenCases()
        {
            std::vector< GoldenCase > cases;
            std::ifstream file( test::getTestDataPath( "golden_datagrams.txt" ) );
            std::string line;
            while( std::getline( file, line ) )
            {
                std::istringstream fields( line );
                std::string word;
                fields >> word;
                if( word == "case" )
                {
                    cases.emplace_back();
                    fields >> cases.back().name;
                    continue;
                }
                // Field lines before any "case" have no record to go into and are skipped.
                if( cases.empty() )
                {
                    continue;
                }
                GoldenCase& golden = cases.back();
                std::string value;
                if( word == "key" )
                {
                    fields >> value;
                    golden.key = test::fromHex( value );
                }
                else if( word == "nonce" )
                {
                    fields >> value;
                    golden.nonce = test::fromHex( value );
                }
                else if( word == "sequence" )
                {
                    fields >> golden.sequence;
                }
                else if( word == "ackRequested" )
                {
                    fields >> golden.ackRequested;
                }
                else if( word == "acks" )
                {
                    fields >> value;
                    // "-" stands for an empty ack list; otherwise the value is comma-separated
                    // numbers, so "3,7" gives {3, 7}.
                    std::istringstream list( value == "-" ? "" : value );
                    std::string number;
                    while( std::getline( list, number, ',' ) )
                    {
                        golden.acks.push_back( uint32_t( std::stoul( number ) ) );
                    }
                }
                else if( word == "message" )
                {
                    uint32_t channelId = 0u;
                    // A message line carries its channel id and then its bytes in hex; messages
                    // keep file order.
                    fields >> channelId >> value;
                    golden.messages.emplace_back( channelId, test::fromHex( value ) );
                }
                else if( word == "packet" )
                {
                    fields >> value;
                    golden.packet = test::fromHex( value );
                }
                else if( word == "datagram" )
                {
                    fields >> value;
                    golden.datagram = test::fromHex( value );
                }
            }
            return cases;
        }

        // The 221 channels of the session: game channel g of id 5 + g + 12 t; g 2 and 3 use zstd with their
        // dictionaries, g 4 and 5 snappy.
        struct Channels
        {
            test::RecordingAllocator allocator;
            SessionCompression compression{};
            SessionChannel gameData{};
            SessionChannel entityReplication{};
            SessionChannel snappyChannel{};
            // The uncompressed channel returned for every id outside the compressed kinds.
            SessionChannel plain{};

            Channels()
            {
                // Same 12928-byte buffer size as the encoder and decoder below; only the two zstd
                // channels get dictionaries.
                EXPECT_TRUE( session::createCompression( &compression, &allocator, 12928u ) );
                gameData.compressionKind = CompressionKind_ZstdDictionary;
                entityReplication.compressionKind = CompressionKind_ZstdDictionary;
                snappyChannel.compressionKind = CompressionKind_Snappy;
                const auto& gameDataDictionary = test::getChannelDictionary( "GameData" );
                const auto& entityDictionary = test::getChannelDictionary( "EntityReplication" );
                EXPECT_TRUE( session::createChannelDictionaries( &gameData, gameDataDictionary.data(),
                                                                 gameDataDictionary.size(), &allocator ) );
                EXPECT_TRUE( session::createChannelDictionaries( &entityReplication, entityDictionary.data(),
                                                                 entityDictionary.size(), &allocator ) );
            }
            ~Channels()
            {
                session::destroyChannelDictionaries( &gameData, &allocator );
                session::destroyChannelDictionaries( &entityReplication, &allocator );
                session::destroyCompression( &compression );
            }

            // Ids below 5 are plain; from 5 on, (id − 5) mod 12 picks the kind. For example, id 19
            // gives 14 mod 12 = 2, GameData, and id 21 gives 4, snappy.
            const SessionChannel* get( uint32_t channelId ) const
            {
                if( channelId < 5u )
                {
                    return &plain;
                }
                switch( ( channelId - 5u ) % 12u )
                {
                case 2u:
                    return &gameData;
                case 3u:
                    return &entityReplication;
                case 4u:
                case 5u:
                    return &snappyChannel;
                default:
                    return &plain;
                }
            }
        };

        // Reads every message the decoder found, in order; each payload is read with the channel
        // its id maps to.
        std::vector< std::vector< uint8_t > > readMessages( PacketProtocolDecoder* pDecoder, const Channels& channels,
                                                            const std::string& name )
        {
            std::vector< std::vector< uint8_t > > messages;
            for( uint32_t index = 0u; index < pDecoder->messageCount; ++index )
            {
                const PacketMessageRecord& record = pDecoder->pMessages[ index ];
                BitReadStream reader;
                // openBits ends the reader at the record's endBit, and setting bitPosition skips
                // to its startBit, so records can share one buffer.
                reader.openBits( record.pBuffer, record.endBit );
                reader.bitPosition = record.startBit;
                const SessionChannel* pChannel = channels.get( record.channelId );
                // channels is passed const, but the payload functions take a mutable compression
                // state.
                SessionCompression* pCompression = const_cast< SessionCompression* >( &channels.compression );
                ChannelPayload payload;
                EXPECT_TRUE( session::beginChannelPayload( &reader, pCompression, pChannel, &payload ) ) << name;
                if( payload.compressed != 0u && pChannel->compressionKind == CompressionKind_ZstdDictionary )
                {
                    // One frame with content size and dictionary id, without checksum.
                    ZSTD_frameHeader header;
                    // After beginChannelPayload the compressed frame is read from the compression
                    // buffer, compressedSize bytes long; ZSTD_getFrameHeader returns 0 when the
                    // whole header is present.
                    EXPECT_EQ( ZSTD_getFrameHeader( &header, pCompression->pBuffer, payload.compressedSize ), 0u );
                    EXPECT_EQ( header.frameContentSize, payload.messageSize );
                    EXPECT_NE( header.dictID, 0u );
                    EXPECT_EQ( header.checksumFlag, 0u );
                }
                // Sized from the announced messageSize before finishChannelPayload writes into it.
                std::vector< uint8_t > message( payload.messageSize );
                EXPECT_TRUE( session::finishChannelPayload( &reader, pCompression, pChannel, &payload, message.data() ) ) << name;
                messages.push_back( message );
            }
            return messages;
        }

        // Decodes the packet with a fresh decoder of the same limits and requires the golden
        // message bytes in golden order; channel ids are not compared here.
        void expectSameMessages( const std::vector< uint8_t >& packet, const GoldenCase& golden, const Channels& channels )
        {
            test::RecordingAllocator allocator;
            PacketProtocolDecoder* pDecoder = createDecoder( 12928u, 221u, 64u, &allocator );
            // nullptr for the ack list: acks are not collected in this check.
            ASSERT_TRUE( decodePacket( pDecoder, packet.data(), uint32_t( packet.size() ), nullptr ) ) << golden.name;
            const std::vector< std::vector< uint8_t > > messages = readMessages( pDecoder, channels, golden.name );
            ASSERT_EQ( messages.size(), golden.messages.size() );
            for( size_t index = 0u; index < messages.size(); ++index )
            {
                EXPECT_EQ( messages[ index ], golden.messages[ index ].second ) << golden.name << " message " << index;
            }
            destroyDecoder( pDecoder );
        }

        // The golden key must be exactly as long as key.bytes.
        SessionKey makeKey( const std::vector< uint8_t >& bytes )
        {
            SessionKey key{};
            EXPECT_EQ( bytes.size(), sizeof( key.bytes ) );
            memcpy( key.bytes, bytes.data(), sizeof( key.bytes ) );
            return key;
        }
    }

    TEST( SessionDatagram, GoldenDatagramsAreWrittenByteForByte )
    {
        const std::vector< GoldenCase > cases = loadGoldenCases();
        // The golden file holds seven cases; any other count means file and test disagree.
        ASSERT_EQ( cases.size(), 7u );
        Channels channels;
        test::RecordingAllocator allocator;
        // One encoder serves every case; each case sets nextSequenceNumber before its packet.
        PacketProtocolEncoder* pEncoder = createEncoder( 12928u, 221u, 64u, 255u, &allocator );
        ASSERT_NE( pEncoder, nullptr );
        for( const GoldenCase& golden : cases )
        {
            pEncoder->nextSequenceNumber = golden.sequence;
            // A copy of the golden acks for the AcknowledgeQueue to point into, so the golden list
            // stays as loaded.
            std::vector< uint32_t > queue = golden.acks;
            AcknowledgeQueue acks{ queue.data(), uint32_t( queue.size() ) };
            ASSERT_TRUE( beginPacket( pEncoder, &acks, nullptr ) );
            for( const auto& message : golden.messages )
            {
                BitWriteStream writer;
                // Each message is a header on its channel id with the case's ackRequested, then
                // the payload through that channel's compression, then closeMessage.
                ASSERT_TRUE( writeMessageHeader( pEncoder, message.first, &writer, nullptr, golden.ackRequested ) );
                session::writeChannelPayload( &writer, &channels.compression, channels.get( message.first ),
                                              message.second.data(), uint32_t( message.second.size() ) );
                closeMessage( pEncoder, &writer );
            }
            closePacket( pEncoder );
            const std::vector< uint8_t > ours( getPacketData( pEncoder ), getPacketData( pEncoder ) + getPacketSize( pEncoder ) );
            if( golden.name == "zstd_entity_replication" )
            {
                // The other encoder lets zstd tune its parameters to the message size; ours uses the dictionary's
                // level-4 parameters without a size hint, so the frames may differ while both decode the same.
                expectSameMessages( ours, golden, channels );
            }
            else
            {
                // Comparing hex strings puts the first differing byte into a readable failure
                // message.
                EXPECT_EQ( test::toHex( ours.data(), ours.size() ), test::toHex( golden.packet.data(), golden.packet.size() ) )
                    << golden.name;
            }

            // The datagram is sealed from the golden packet, not ours, so even the zstd case
            // checks sealing byte for byte. The golden nonce makes the output fixed.
            std::vector< uint8_t > datagram( golden.packet.size() + 40u );
            const uint32_t size = session::sealDatagramWithNonce( datagram.data(), uint32_t( datagram.size() ),
                                                                  golden.packet.data(), uint32_t( golden.packet.size() ),
                                                                  golden.nonce.data(), makeKey( golden.key ) );
            EXPECT_EQ( size, golden.datagram.size() ) << golden.name;
            EXPECT_EQ( datagram, golden.datagram ) << golden.name;
        }
        destroyEncoder( pEncoder );
    }

    TEST( SessionDatagram, GoldenDatagramsAreOpenedAndRead )
    {
        Channels channels;
        test::RecordingAllocator allocator;
        PacketProtocolDecoder* pDecoder = createDecoder( 12928u, 221u, 64u, &allocator );
        ASSERT_NE( pDecoder, nullptr );
        for( const GoldenCase& golden : loadGoldenCases() )
        {
            // The opened packet may be as large as the 12928 bytes the decoder accepts.
            std::vector< uint8_t > packet( 12928u );
            const Result< uint32_t > opened = session::openDatagram(
                packet.data(), uint32_t( packet.size() ), golden.datagram.data(), uint32_t( golden.datagram.size() ),
                makeKey( golden.key ) );
            ASSERT_TRUE( opened.isOk() ) << golden.name;
            ASSERT_EQ( opened.value, golden.packet.size() ) << golden.name;

            std::vector< uint32_t > acks( 255u );
            // decodePacket sets ackList.count, and the vector is then cut to that many entries.
            AcknowledgeList ackList{ acks.data(), 0u, 255u };
            ASSERT_TRUE( decodePacket( pDecoder, packet.data(), opened.value, &ackList ) ) << golden.name;
            EXPECT_EQ( pDecoder->sequenceNumber, golden.sequence );
            EXPECT_EQ( pDecoder->ackRequested, golden.ackRequested );
            acks.resize( ackList.count );
            EXPECT_EQ( acks, golden.acks ) << golden.name;
            ASSERT_EQ( pDecoder->messageCount, golden.messages.size() ) << golden.name;
            const std::vector< std::vector< uint8_t > > messages = readMessages( pDecoder, channels, golden.name );
            // Unlike expectSameMessages, this also checks each message's channel id.
            for( uint32_t index = 0u; index < pDecoder->messageCount; ++index )
            {
                EXPECT_EQ( pDecoder->pMessages[ index ].channelId, golden.messages[ index ].first );
                EXPECT_EQ( messages[ index ], golden.messages[ index ].second ) << golden.name << " message " << index;
            }
        }
        destroyDecoder( pDecoder );
    }

    TEST( SessionDatagram, WrongKeyShortAndDamagedDatagramsAreRefused )
    {
        SessionKey key{};
        // Crypto is initialized before any sealing.
        ASSERT_TRUE( session::initializeCrypto() );
        for( uint32_t index = 0u; index < 32u; ++index )
        {
            // A fixed key with byte i = 7 × i; for example, byte 31 is 217.
            key.bytes[ index ] = uint8_t( index * 7u );
        }
        const std::vector< uint8_t > packet = { 0u, 0u, 0u, 1u, 0u, 0u, 2u, 5u, 0xe3u, 0x3du };
        std::vector< uint8_t > datagram( 100u );
        const uint32_t size = session::sealDatagram( datagram.data(), 100u, packet.data(), 10u, key );
        // The 10 packet bytes plus 40 bytes of overhead give 50.
        ASSERT_EQ( size, 50u );
        datagram.resize( size );
        std::vector< uint8_t > out( 64u );
        ASSERT_TRUE( session::openDatagram( out.data(), 64u, datagram.data(), size, key ).isOk() );
        EXPECT_EQ( std::vector< uint8_t >( out.begin(), out.begin() + 10 ), packet );

        // Two datagrams of the same packet differ: every one has a fresh nonce.
        std::vector< uint8_t > second( 100u );
        session::sealDatagram( second.data(), 100u, packet.data(), 10u, key );
        // Sealed into a 100-byte buffer and trimmed to the same 50 bytes to compare.
        second.resize( size );
        EXPECT_NE( second, datagram );

        SessionKey other = key;
        // One bit of the key changed is enough for the open to fail with CorruptData.
        other.bytes[ 31 ] ^= 1u;
        EXPECT_EQ( session::openDatagram( out.data(), 64u, datagram.data(), size, other ).error, ErrorId_CorruptData );
        // Lengths below the 40-byte overhead, including 0, are refused as corrupt.
        for( uint32_t length : { 0u, 1u, 24u, 39u } )
        {
            EXPECT_EQ( session::openDatagram( out.data(), 64u, datagram.data(), length, key ).error, ErrorId_CorruptData ) << length;
        }
        // A single flipped top bit at positions spread from the first byte to the last, byte 49,
        // is refused.
        for( uint32_t index : { 0u, 23u, 24u, 39u, 40u, 49u } )
        {
            std::vector< uint8_t > damaged = datagram;
            damaged[ index ] ^= 0x80u;
            EXPECT_EQ( session::openDatagram( out.data(), 64u, damaged.data(), size, key ).error, ErrorId_CorruptData ) << index;
        }
        // An output of 9 bytes cannot take the 10-byte packet: BufferTooSmall rather than
        // CorruptData.
        EXPECT_EQ( session::openDatagram( out.data(), 9u, datagram.data(), size, key ).error, ErrorId_BufferTooSmall );
        // 49 bytes is one short of the 50 needed, and sealing reports that with 0.
        EXPECT_EQ( session::sealDatagram( out.data(), 49u, packet.data(), 10u, key ), 0u );

        // A 40-byte datagram holds an empty packet, which the decoder refuses at its size test.
        std::vector< uint8_t > empty( 40u );
        // An empty packet seals to exactly the 40-byte overhead and opens to length 0.
        ASSERT_EQ( session::sealDatagram( empty.data(), 40u, packet.data(), 0u, key ), 40u );
        const Result< uint32_t > opened = session::openDatagram( out.data(), 64u, empty.data(), 40u, key );
        ASSERT_TRUE( opened.isOk() );
        EXPECT_EQ( opened.value, 0u );
        test::RecordingAllocator allocator;
        PacketProtocolDecoder* pDecoder = createDecoder( 12928u, 221u, 64u, &allocator );
        EXPECT_FALSE( decodePacket( pDecoder, out.data(), 0u, nullptr ) );
        destroyDecoder( pDecoder );
    }

    TEST( SessionDatagram, SessionKeysAreExactlySixtyFourHexDigits )
    {
        struct Case
        {
            const char* pText;
            bool valid;
        };
        // Valid only at exactly 64 hex digits, in either case. 63 or 65 digits, a "g" and a "0x"
        // prefix are refused.
        const Case cases[] = {
            { "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F", true },
            { "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1", false },
            { "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0", false },
            { "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1g", false },
            { "0x0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", false },
            { "", false },
        };
        for( const Case& test : cases )
        {
            SessionKey key{};
            // 0xee in byte 0 shows whether a refused text left the key untouched; a valid text
            // writes 0x00 there.
            key.bytes[ 0 ] = 0xeeu;
            EXPECT_EQ( session::parseSessionKey( &key, test.pText ) == ErrorId_Ok, test.valid ) << test.pText;
            EXPECT_EQ( key.bytes[ 0 ], test.valid ? 0u : 0xeeu ) << test.pText;
            if( test.valid )
            {
                // The last pair, "1F" in upper case, must give 0x1f.
                EXPECT_EQ( key.bytes[ 31 ], 0x1fu );
            }
        }
        SessionKey key{};
        // A null text gets ErrorId_InvalidArgument.
        EXPECT_EQ( session::parseSessionKey( &key, nullptr ), ErrorId_InvalidArgument );
    }
}
