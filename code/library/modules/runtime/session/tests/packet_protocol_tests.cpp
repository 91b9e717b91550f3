/*
 * Exercises the packet protocol encoder and decoder with the session's configuration. It covers
 * field widths and header sizes, named allocations and clean failure, sequence numbering, draining
 * of the acknowledgement queue, take-back of empty messages, message bit ranges and per-channel
 * lists, room checks, refusal of malformed packets, and reset. Coders holds an encoder/decoder
 * pair on one RecordingAllocator. build runs beginPacket, then writeMessageHeader and closeMessage
 * for each message, then closePacket, and decode feeds the bytes back. writeBitsAt and
 * resealChecksum patch raw fields so that a single check can be aimed at.
 */
#include "session/sources/global/packet_protocol.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>
#include <vector>

namespace quor
{
    using namespace session::packet_protocol;

    namespace
    {
        // The session's configuration: 221 channel ids, 64 messages, 255 acknowledgements, 12,928 bytes.
        constexpr uint32_t ChannelCount = 221u;
        constexpr uint32_t MaximumMessages = 64u;
        // 12,928 bytes is 103,424 bits, so a message length needs 17 bits.
        constexpr uint32_t Capacity = 12928u;

        struct Coders
        {
            test::RecordingAllocator allocator;
            // The encoder takes at most 255 acknowledgements per packet.
            PacketProtocolEncoder* pEncoder = createEncoder( Capacity, ChannelCount, MaximumMessages, 255u, &allocator );
            PacketProtocolDecoder* pDecoder = createDecoder( Capacity, ChannelCount, MaximumMessages, &allocator );
            ~Coders()
            {
                destroyEncoder( pEncoder );
                destroyDecoder( pDecoder );
            }

            // Copies the encoder's current packet bytes, so later builds do not change the result.
            std::vector< uint8_t > packet() const
            {
                return std::vector< uint8_t >( getPacketData( pEncoder ), getPacketData( pEncoder ) + getPacketSize( pEncoder ) );
            }

            // A packet with the given messages of whole bytes.
            std::vector< uint8_t > build( const std::vector< uint32_t >& acks,
                                          const std::vector< std::pair< uint32_t, std::vector< uint8_t > > >& messages )
            {
                // A copy, because beginPacket takes the acknowledgements it writes out of the
                // queue.
                std::vector< uint32_t > queue = acks;
                AcknowledgeQueue ackQueue{ queue.data(), uint32_t( queue.size() ) };
                uint32_t sequence = 0u;
                EXPECT_TRUE( beginPacket( pEncoder, &ackQueue, &sequence ) );
                for( const auto& message : messages )
                {
                    BitWriteStream writer;
                    // The final 1 requests an acknowledgement for the packet.
                    EXPECT_TRUE( writeMessageHeader( pEncoder, message.first, &writer, nullptr, 1u ) );
                    for( uint8_t byte : message.second )
                    {
                        writer.writeBits( byte, 8u );
                    }
                    closeMessage( pEncoder, &writer );
                }
                closePacket( pEncoder );
                return packet();
            }

            bool decode( const std::vector< uint8_t >& bytes )
            {
                // A null list means the acknowledgements are read past but not collected.
                return decodePacket( pDecoder, bytes.data(), uint32_t( bytes.size() ), nullptr );
            }
        };

        void writeBitsAt( std::vector< uint8_t >* pBytes, uint64_t bitPosition, uint64_t value, uint32_t width )
        {
            BitWriteStream writer;
            // Opens the writer over the existing bytes and moves to bitPosition, so only width
            // bits there are overwritten.
            writer.open( pBytes->data(), pBytes->size() );
            writer.bitPosition = bitPosition;
            writer.writeBits( value, width );
        }

        // Recomputes the checksum so that a test reaches the check it is aimed at.
        void resealChecksum( std::vector< uint8_t >* pBytes )
        {
            // The checksum is XXH32 with seed 0 over everything after the 10-byte header, stored
            // in header bits 48-79. The header itself is not covered.
            const uint32_t checksum = XXH32( pBytes->data() + 10, pBytes->size() - 10u, 0u );
            writeBitsAt( pBytes, 48u, checksum, 32u );
        }
    }

    TEST( PacketProtocol, WidthsGiveTheTenByteHeaderAndTheTwentyFiveBitMessageHeader )
    {
        Coders coders;
        ASSERT_NE( coders.pEncoder, nullptr );
        // A width must hold the values 0 to count - 1, with at least 1 bit: 65 needs 7 bits, and
        // 103425 (the capacity in bits plus one) needs 17.
        EXPECT_EQ( getWidthForCount( 1u ), 1u );
        EXPECT_EQ( getWidthForCount( 2u ), 1u );
        EXPECT_EQ( getWidthForCount( 221u ), 8u );
        EXPECT_EQ( getWidthForCount( 65u ), 7u );
        EXPECT_EQ( getWidthForCount( 103425u ), 17u );
        // 80 = sequence 32 + ack flag 1 + message count 7 + ack count 8 + checksum 32. 25 =
        // channel id 8 + bit length 17.
        EXPECT_EQ( getHeaderBitSize( coders.pEncoder ), 80u );
        EXPECT_EQ( getMessageHeaderBitSize( coders.pEncoder ), 25u );
    }

    TEST( PacketProtocol, CreationNamesItsMemoryAndFailureLeavesNothing )
    {
        Coders coders;
        std::vector< std::string > names;
        for( const auto& allocation : coders.allocator.allocations )
        {
            names.push_back( allocation.name );
        }
        // Allocation names in creation order: two for the encoder, then four for the decoder.
        EXPECT_EQ( names, ( std::vector< std::string >{ "new:PacketProtocolEncoder", "PacketProtoEncPacket",
                                                        "new:PacketProtocolDecoder", "PacketProtoDecChan",
                                                        "PacketProtoDecRecvMsg", "PacketProtoDecPacket" } ) );
        // A failure at any of the decoder's four allocations, or either of the encoder's two, must
        // yield null.
        for( int64_t failAfter = 0; failAfter < 4; ++failAfter )
        {
            test::RecordingAllocator failing;
            failing.failAfter = failAfter;
            EXPECT_EQ( createDecoder( Capacity, ChannelCount, MaximumMessages, &failing ), nullptr );
            if( failAfter < 2 )
            {
                // Reset, because the decoder attempt above used up the same counter.
                failing.failAfter = failAfter;
                EXPECT_EQ( createEncoder( Capacity, ChannelCount, MaximumMessages, 255u, &failing ), nullptr );
            }
        }
    }

    TEST( PacketProtocol, SequenceNumbersStartAtOneAndSkipZero )
    {
        Coders coders;
        // Byte 3 of the first packet is 1 and of the next is 2.
        EXPECT_EQ( coders.build( {}, {} )[ 3 ], 1u );
        EXPECT_EQ( coders.build( {}, {} )[ 3 ], 2u );
        coders.pEncoder->nextSequenceNumber = 0xffffffffu;
        EXPECT_EQ( peekSequenceNumber( coders.build( {}, {} ).data(), 10u ), 0xffffffffu );
        // The number after 0xffffffff is 1, because 0 is skipped.
        EXPECT_EQ( peekSequenceNumber( coders.build( {}, {} ).data(), 10u ), 1u );
        EXPECT_EQ( getNextSequenceNumber( 0xffffffffu ), 1u );
    }

    TEST( PacketProtocol, BeginRefusedWhileOpenAndAcknowledgementsLeaveTheQueueInOrder )
    {
        Coders coders;
        std::vector< uint32_t > queue( 300u );
        for( uint32_t index = 0u; index < queue.size(); ++index )
        {
            queue[ index ] = index + 1u;
        }
        AcknowledgeQueue ackQueue{ queue.data(), 300u };
        // 300 queued acknowledgements against a limit of 255 per packet.
        ASSERT_TRUE( beginPacket( coders.pEncoder, &ackQueue, nullptr ) );
        // A second begin while a packet is open is refused.
        EXPECT_FALSE( beginPacket( coders.pEncoder, nullptr, nullptr ) );
        closePacket( coders.pEncoder );
        EXPECT_EQ( coders.pEncoder->acknowledgeCount, 255u );
        // The 255 written leave the front of the queue, and the remaining 45 move to the front,
        // starting with 256.
        EXPECT_EQ( ackQueue.count, 45u );
        EXPECT_EQ( queue[ 0 ], 256u );

        std::vector< uint32_t > received( 255u );
        AcknowledgeList list{ received.data(), 0u, 255u };
        ASSERT_TRUE( decodePacket( coders.pDecoder, getPacketData( coders.pEncoder ), getPacketSize( coders.pEncoder ), &list ) );
        ASSERT_EQ( list.count, 255u );
        EXPECT_EQ( received[ 0 ], 1u );
        EXPECT_EQ( received[ 254 ], 255u );

        // A full list drops the rest and the packet is still read.
        AcknowledgeList shortList{ received.data(), 0u, 3u };
        EXPECT_TRUE( decodePacket( coders.pDecoder, getPacketData( coders.pEncoder ), getPacketSize( coders.pEncoder ), &shortList ) );
        EXPECT_EQ( shortList.count, 3u );
    }

    TEST( PacketProtocol, EmptyMessageIsTakenBackButKeepsTheAckRequest )
    {
        Coders coders;
        ASSERT_TRUE( beginPacket( coders.pEncoder, nullptr, nullptr ) );
        BitWriteStream writer;
        // A header with no payload bits after it.
        ASSERT_TRUE( writeMessageHeader( coders.pEncoder, 9u, &writer, nullptr, 1u ) );
        closeMessage( coders.pEncoder, &writer );
        closePacket( coders.pEncoder );
        // closeMessage took the empty message back, so only the 10-byte header is left.
        EXPECT_EQ( getPacketSize( coders.pEncoder ), 10u );
        EXPECT_EQ( coders.pEncoder->messageCount, 0u );
        ASSERT_TRUE( coders.decode( coders.packet() ) );
        EXPECT_EQ( coders.pDecoder->ackRequested, 1u );
        EXPECT_EQ( coders.pDecoder->messageCount, 0u );
    }

    TEST( PacketProtocol, MessagesComeBackWithTheirChannelsAndBitRanges )
    {
        Coders coders;
        // A 248-byte system message, then two game messages on the same channel.
        const std::vector< uint8_t > system( 248u, 0x5au );
        const std::vector< uint8_t > bytes = coders.build(
            { 77u }, { { 3u, system }, { 200u, { 1u, 2u } }, { 7u, { 9u } }, { 200u, { 3u } } } );
        // 80 + 32 (one ack) + 4 × 25 + 1984 (248 bytes) + 16 + 8 + 8 = 2228 bits, and adding 7
        // before dividing rounds up to 279 bytes.
        EXPECT_EQ( bytes.size(), ( 80u + 32u + 4u * 25u + 1984u + 16u + 8u + 8u + 7u ) / 8u );
        ASSERT_TRUE( coders.decode( bytes ) );
        const PacketProtocolDecoder* pDecoder = coders.pDecoder;
        EXPECT_EQ( pDecoder->messageCount, 4u );
        EXPECT_EQ( pDecoder->pMessages[ 0 ].endBit - pDecoder->pMessages[ 0 ].startBit, 1984u );
        // Payload starts after the header, the one acknowledgement and the first message header:
        // bit 137.
        EXPECT_EQ( pDecoder->pMessages[ 0 ].startBit, 80u + 32u + 25u );
        EXPECT_EQ( pDecoder->pChannels[ 200 ].messageCount, 2u );
        // Channel 200's list begins at its first message, the second in the packet.
        EXPECT_EQ( pDecoder->pChannels[ 200 ].pFirstMessage, &pDecoder->pMessages[ 1 ] );
        EXPECT_EQ( pDecoder->pChannels[ 7 ].messageCount, 1u );
        EXPECT_EQ( pDecoder->pChannels[ 0 ].messageCount, 0u );
        BitReadStream reader;
        reader.open( pDecoder->pPacket, bytes.size() );
        reader.bitPosition = pDecoder->pMessages[ 1 ].startBit;
        // Bytes 1 and 2 read back as 0x0102, in the order they were written.
        EXPECT_EQ( reader.readBits( 16u ), 0x0102u );
    }

    TEST( PacketProtocol, HeaderRoomIsTestedBeforeAMessageIsAdded )
    {
        Coders coders;
        ASSERT_TRUE( beginPacket( coders.pEncoder, nullptr, nullptr ) );
        // Fills all 64 message places with one-bit messages.
        for( uint32_t index = 0u; index < MaximumMessages; ++index )
        {
            BitWriteStream writer;
            ASSERT_TRUE( writeMessageHeader( coders.pEncoder, 5u, &writer, nullptr, 0u ) );
            writer.writeBits( 1u, 1u );
            closeMessage( coders.pEncoder, &writer );
        }
        EXPECT_EQ( getFreeMessageCountInPacket( coders.pEncoder ), 0u );
        BitWriteStream writer;
        EXPECT_FALSE( writeMessageHeader( coders.pEncoder, 5u, &writer, nullptr, 0u ) );
        closePacket( coders.pEncoder );

        // A packet with 24 bits left has no room for a 25-bit message header.
        Coders full;
        ASSERT_TRUE( beginPacket( full.pEncoder, nullptr, nullptr ) );
        ASSERT_TRUE( writeMessageHeader( full.pEncoder, 5u, &writer, nullptr, 0u ) );
        // Leaves exactly 24 bits free after the header, one message header and the payload,
        // writing at most 64 bits per call.
        for( uint64_t left = Capacity * 8u - 80u - 25u - 24u; left != 0u; )
        {
            const uint32_t bits = left < 64u ? uint32_t( left ) : 64u;
            writer.writeBits( 0u, bits );
            left -= bits;
        }
        closeMessage( full.pEncoder, &writer );
        EXPECT_EQ( getFreeBitSizeInPacket( full.pEncoder ), 24u );
        EXPECT_EQ( getFreeMessageCountInPacket( full.pEncoder ), 0u );
        EXPECT_EQ( getFreePayloadBitsAfterMessageHeader( full.pEncoder ), 0u );
        EXPECT_FALSE( writeMessageHeader( full.pEncoder, 5u, &writer, nullptr, 0u ) );
        closePacket( full.pEncoder );
        // The 24 unused bits are 3 bytes short of capacity.
        EXPECT_EQ( getPacketSize( full.pEncoder ), Capacity - 3u );
        EXPECT_TRUE( full.decode( full.packet() ) );
    }

    TEST( PacketProtocol, MalformedPacketsAreRefused )
    {
        Coders coders;
        // Two acknowledgements fill bits 80-143, so the first message header starts at bit 144.
        const std::vector< uint8_t > good = coders.build( { 5u, 6u }, { { 5u, { 1u, 2u, 3u } }, { 220u, { 4u } } } );
        ASSERT_TRUE( coders.decode( good ) );
        // Bits 0-31 sequence, 32 ack requested, 33-39 message count, 40-47 ack count, 48-79 checksum, 80-143 acks,
        // then channel id (8) and bit length (17) of the first message at 144.
        struct Case
        {
            const char* pName;
            uint64_t bitPosition;
            uint64_t value;
            uint32_t width;
        };
        // Message count 3 claims more messages than the two present; 200 acknowledgements run past
        // the data; 221 is one past the last channel id.
        const Case cases[] = {
            { "message count above 64", 33u, 65u, 7u },
            { "message count past the data", 33u, 3u, 7u },
            { "acks past the end", 40u, 200u, 8u },
            { "channel id 221", 144u, 221u, 8u },
            { "bit length past the end", 152u, 100000u, 17u },
        };
        for( const Case& test : cases )
        {
            std::vector< uint8_t > bad = good;
            writeBitsAt( &bad, test.bitPosition, test.value, test.width );
            // Resealing lets each damaged field get past the checksum, so the check under test is
            // the one that refuses the packet.
            resealChecksum( &bad );
            EXPECT_FALSE( coders.decode( bad ) ) << test.pName;
            // A refused packet leaves no messages in its channels, even those already read.
            EXPECT_EQ( coders.pDecoder->pChannels[ 5 ].messageCount, 0u ) << test.pName;
        }

        // Damage behind the header fails the checksum; a header bit is not covered by it.
        std::vector< uint8_t > flipped = good;
        // Byte 11 is covered by the checksum.
        flipped[ 11 ] ^= 0x10u;
        EXPECT_FALSE( coders.decode( flipped ) );
        flipped = good;
        // Byte 3 is in the sequence field, which the checksum does not cover.
        flipped[ 3 ] ^= 0x01u;
        EXPECT_TRUE( coders.decode( flipped ) );

        // Shorter than the header, and larger than the decoder's buffer.
        EXPECT_FALSE( coders.decode( std::vector< uint8_t >( good.begin(), good.begin() + 9 ) ) );
        EXPECT_FALSE( coders.decode( {} ) );
        std::vector< uint8_t > huge( Capacity + 1u, 0u );
        memcpy( huge.data(), good.data(), good.size() );
        // One byte more than the decoder's buffer is refused, even though the packet inside is
        // valid.
        EXPECT_FALSE( coders.decode( huge ) );
    }

    TEST( PacketProtocol, ResetRestoresTheCreationState )
    {
        Coders coders;
        coders.build( { 1u }, { { 5u, { 1u } } } );
        resetEncoder( coders.pEncoder );
        // Reset sets the sequence back to 1 and leaves the encoder closed, so beginPacket works
        // again.
        EXPECT_EQ( coders.pEncoder->nextSequenceNumber, 1u );
        EXPECT_TRUE( coders.pEncoder->closed );
        ASSERT_TRUE( coders.decode( coders.build( {}, { { 6u, { 1u } } } ) ) );
        resetDecoder( coders.pDecoder );
        // Decoder reset clears the valid flag and the channel lists, and zeroes the packet buffer.
        EXPECT_EQ( coders.pDecoder->valid, 0u );
        EXPECT_EQ( coders.pDecoder->pChannels[ 6 ].messageCount, 0u );
        EXPECT_EQ( coders.pDecoder->pPacket[ 0 ], 0u );
    }
}
