#pragma once

#include "base/sources/global/bit_read_write_stream.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // Writes session packets: a header (sequence number, optional extra field, ack-requested bit, message count,
    // acknowledgement count, checksum), the acknowledgements, then messages of {channel id, bit length, payload}.
    // The header is written last, when the packet is closed, because only then are its counts known.
    struct PacketProtocolEncoder
    {
        uint32_t sequenceNumber;
        uint32_t extraFieldValue;
        uint32_t ackRequested;
        uint32_t messageCount;
        uint32_t acknowledgeCount;
        uint32_t checksum;
        uint32_t channelCount;
        uint32_t channelIdWidth;
        uint32_t maximumMessages;
        uint32_t maximumAcknowledges;
        uint64_t bitPosition;
        uint64_t payloadBits;
        uint8_t* pBuffer;
        uint32_t bufferSize;
        uint32_t nextSequenceNumber;
        bool closed;
        uint32_t packetSize;
        uint32_t extraFieldWidth;
        MemoryAllocator* pAllocator;
    };

    // One message of a decoded packet: its payload is the bit range [startBit, endBit) of pBuffer.
    struct PacketMessageRecord
    {
        const uint8_t* pBuffer;
        uint64_t endBit;
        uint64_t startBit;
        uint32_t channelId;
    };
    static_assert( sizeof( PacketMessageRecord ) == 32u );

    // Where the messages of one channel start in the decoder's record array, and how many there are.
    struct PacketChannelIndex
    {
        const PacketMessageRecord* pFirstMessage;
        uint32_t messageCount;
    };
    static_assert( sizeof( PacketChannelIndex ) == 16u );

    struct PacketProtocolDecoder
    {
        uint32_t sequenceNumber;
        uint32_t extraFieldValue;
        uint32_t ackRequested;
        uint32_t messageCount;
        uint32_t acknowledgeCount;
        uint32_t checksum;
        uint32_t channelIdWidth;
        PacketChannelIndex* pChannels;
        uint32_t channelCount;
        uint8_t* pPacket;
        uint32_t packetCapacity;
        PacketMessageRecord* pMessages;
        uint32_t maximumMessages;
        uint8_t valid;
        uint32_t packetSize;
        uint32_t extraFieldWidth;
        MemoryAllocator* pAllocator;
    };

    // Sequence numbers waiting to be acknowledged, oldest first.
    struct AcknowledgeQueue
    {
        uint32_t* pValues;
        uint32_t count;
    };

    // Acknowledgements read from a packet.
    struct AcknowledgeList
    {
        uint32_t* pValues;
        uint32_t count;
        uint32_t capacity;
    };

    namespace session::packet_protocol
    {
        // Bits needed for the values 0..count-1 (1 for a count of 1).
        uint32_t getWidthForCount( uint64_t count );

        PacketProtocolEncoder* createEncoder( uint32_t capacityInBytes, uint32_t channelCount, uint32_t maximumMessages,
                                              uint32_t maximumAcknowledges, MemoryAllocator* pAllocator );
        void destroyEncoder( PacketProtocolEncoder* pEncoder );
        void resetEncoder( PacketProtocolEncoder* pEncoder );

        bool beginPacket( PacketProtocolEncoder* pEncoder, AcknowledgeQueue* pAcknowledges, uint32_t* pSequenceNumber );
        bool writeMessageHeader( PacketProtocolEncoder* pEncoder, uint32_t channelId, BitWriteStream* pWriter,
                                 uint32_t* pSequenceNumber, uint32_t ackRequested );
        void closeMessage( PacketProtocolEncoder* pEncoder, const BitWriteStream* pWriter );
        void discardMessage( PacketProtocolEncoder* pEncoder );
        void closePacket( PacketProtocolEncoder* pEncoder );

        uint64_t getFreeBitSizeInPacket( const PacketProtocolEncoder* pEncoder );
        // How many more messages fit, by count and by room for their headers.
        uint32_t getFreeMessageCountInPacket( const PacketProtocolEncoder* pEncoder );
        uint32_t getHeaderBitSize( const PacketProtocolEncoder* pEncoder );
        uint32_t getMessageHeaderBitSize( const PacketProtocolEncoder* pEncoder );
        // Payload bits left once one more message header is written (0 when not even the header fits).
        uint64_t getFreePayloadBitsAfterMessageHeader( const PacketProtocolEncoder* pEncoder );
        const uint8_t* getPacketData( const PacketProtocolEncoder* pEncoder );
        uint32_t getPacketSize( const PacketProtocolEncoder* pEncoder );
        // 0 is never a sequence number.
        uint32_t getNextSequenceNumber( uint32_t sequenceNumber );
        // The first 32 bits of a packet; 0 when it is shorter.
        uint32_t peekSequenceNumber( const uint8_t* pPacket, uint32_t size );

        PacketProtocolDecoder* createDecoder( uint32_t capacityInBytes, uint32_t channelCount, uint32_t maximumMessages,
                                              MemoryAllocator* pAllocator );
        void destroyDecoder( PacketProtocolDecoder* pDecoder );
        void resetDecoder( PacketProtocolDecoder* pDecoder );

        // Copies the packet and reads it; false for anything malformed (also a packet larger than the decoder's
        // capacity). The records and the channel index stay valid until the next call.
        bool decodePacket( PacketProtocolDecoder* pDecoder, const uint8_t* pPacket, uint32_t size,
                           AcknowledgeList* pAcknowledges );
    }
}
