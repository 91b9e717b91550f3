/*
 * Builds and parses session packets bit by bit. An encoder is driven in a fixed order. beginPacket
 * reserves room for the header and copies pending acknowledgements. Each message is opened with
 * writeMessageHeader, its payload is written through the returned stream, and it is ended with
 * closeMessage or discardMessage. closePacket then writes the header, checksum and size and
 * advances the sequence number. The decoder copies a received packet into its own buffer, checks
 * the header, acknowledgement and message bounds and the checksum, and records each message as a
 * bit range indexed by channel. Both sides derive field widths from capacity, channel count and
 * maximum message count, so a sender and a receiver must be created with equal values.
 */
#include "session/sources/global/packet_protocol.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <xxhash.h>

#include <cstring>

namespace quor::session::packet_protocol
{
    namespace
    {
        // Fixed field widths in bits. The message-count, channel-id and bit-length widths are
        // derived from the configuration instead.
        constexpr uint32_t SequenceNumberBits = 32u;
        constexpr uint32_t AcknowledgeCountBits = 8u;
        constexpr uint32_t ChecksumBits = 32u;
        constexpr uint32_t AcknowledgeBits = 32u;

        // Room for counts 0..maximumMessages inclusive: a maximum of 32 needs 33 values and so 6
        // bits.
        uint32_t getMessageCountWidth( uint32_t maximumMessages ) { return getWidthForCount( uint64_t( maximumMessages ) + 1u ); }

        // Wide enough for every length from 0 to the whole buffer in bits: a 1,200-byte buffer
        // gives 9,601 values and so 14 bits.
        uint32_t getBitLengthWidth( uint32_t capacityInBytes )
        {
            return getWidthForCount( uint64_t( capacityInBytes ) * 8u + 1u );
        }

        // Bits of the packet header in write order. With no extra field and a maximum of 32
        // messages, this is 32 + 0 + 1 + 6 + 8 + 32 = 79.
        uint32_t computeHeaderBits( uint32_t extraFieldWidth, uint32_t maximumMessages )
        {
            return SequenceNumberBits + extraFieldWidth + 1u + getMessageCountWidth( maximumMessages ) +
                   AcknowledgeCountBits + ChecksumBits;
        }

        // Hashes from the first byte that starts after the header up to endByte, so the header,
        // which holds this checksum, is left out. For a 79-bit header, hashing starts at byte 10.
        // A packet with nothing after the header hashes an empty range.
        uint32_t computeChecksum( const uint8_t* pPacket, uint64_t headerBits, uint64_t endByte )
        {
            const uint64_t startByte = ( headerBits + 7u ) / 8u;
            const uint64_t length = endByte > startByte ? endByte - startByte : 0u;
            return XXH32( pPacket + startByte, size_t( length ), 0u );
        }

        // A writer over the whole packet buffer, placed at a bit position.
        BitWriteStream openWriterAt( const PacketProtocolEncoder* pEncoder, uint64_t bitPosition )
        {
            BitWriteStream writer;
            writer.open( pEncoder->pBuffer, pEncoder->bufferSize );
            // The position is set after open, which lets closeMessage and closePacket go back and
            // fill fields that were skipped earlier.
            writer.bitPosition = bitPosition;
            return writer;
        }

        uint32_t getEncoderBitLengthWidth( const PacketProtocolEncoder* pEncoder )
        {
            return getBitLengthWidth( pEncoder->bufferSize );
        }
    }

    // Smallest width of at least 1 whose 2^width reaches count, capped at 64: counts 0, 1 and 2
    // give 1, 3 gives 2, 256 gives 8 and 257 gives 9.
    uint32_t getWidthForCount( uint64_t count )
    {
        uint32_t width = 1u;
        while( width < 64u && ( uint64_t( 1u ) << width ) < count )
        {
            ++width;
        }
        return width;
    }

    PacketProtocolEncoder* createEncoder( uint32_t capacityInBytes, uint32_t channelCount, uint32_t maximumMessages,
                                          uint32_t maximumAcknowledges, MemoryAllocator* pAllocator )
    {
        PacketProtocolEncoder* pEncoder = static_cast< PacketProtocolEncoder* >( pAllocator->allocate(
            sizeof( PacketProtocolEncoder ), alignof( PacketProtocolEncoder ), AllocationFlag_Zero,
            QUOR_NEW_NAME( PacketProtocolEncoder ) ) );
        if( pEncoder == nullptr )
        {
            return nullptr;
        }
        // Every field starts at zero, whatever the allocator flag does, before the assignments
        // below and resetEncoder set the initial values.
        memset( static_cast< void* >( pEncoder ), 0, sizeof( *pEncoder ) );
        // The packet buffer is exactly capacityInBytes long. The bit-length field width and all
        // room checks derive from bufferSize.
        pEncoder->pBuffer =
            static_cast< uint8_t* >( pAllocator->allocate( capacityInBytes, 16u, AllocationFlag_Zero, "PacketProtoEncPacket" ) );
        if( pEncoder->pBuffer == nullptr )
        {
            // The encoder block is returned to the allocator when its buffer cannot be had, so a
            // failed creation leaves nothing allocated.
            pAllocator->free( pEncoder, 0u );
            return nullptr;
        }
        pEncoder->pAllocator = pAllocator;
        pEncoder->bufferSize = capacityInBytes;
        pEncoder->channelCount = channelCount;
        // One channel id field, wide enough for ids 0..channelCount-1.
        pEncoder->channelIdWidth = getWidthForCount( channelCount );
        pEncoder->maximumMessages = maximumMessages;
        // The acknowledgement count is an 8-bit field.
        pEncoder->maximumAcknowledges = maximumAcknowledges < 255u ? maximumAcknowledges : 255u;
        resetEncoder( pEncoder );
        return pEncoder;
    }

    void destroyEncoder( PacketProtocolEncoder* pEncoder )
    {
        // Null is accepted, so cleanup paths can call this unconditionally.
        if( pEncoder == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pEncoder->pAllocator;
        MemoryAllocator::freeIfSet( pAllocator, pEncoder->pBuffer );
        pAllocator->free( pEncoder, 0u );
    }

    // Leaves the encoder closed, so the next call must be beginPacket. Numbering restarts at 1,
    // because 0 is never handed out as a sequence number.
    void resetEncoder( PacketProtocolEncoder* pEncoder )
    {
        pEncoder->sequenceNumber = 0u;
        pEncoder->extraFieldValue = 0u;
        pEncoder->ackRequested = 0u;
        pEncoder->messageCount = 0u;
        pEncoder->acknowledgeCount = 0u;
        pEncoder->checksum = 0u;
        pEncoder->bitPosition = 0u;
        pEncoder->payloadBits = 0u;
        pEncoder->packetSize = 0u;
        pEncoder->extraFieldWidth = 0u;
        pEncoder->nextSequenceNumber = 1u;
        pEncoder->closed = true;
    }

    bool beginPacket( PacketProtocolEncoder* pEncoder, AcknowledgeQueue* pAcknowledges, uint32_t* pSequenceNumber )
    {
        // Fails while a packet is open, so closePacket must come first. The sequence number is
        // only read here; closePacket advances it, so each closed packet gets the next one.
        if( !pEncoder->closed )
        {
            return false;
        }
        pEncoder->extraFieldValue = 0u;
        pEncoder->ackRequested = 0u;
        pEncoder->checksum = 0u;
        pEncoder->messageCount = 0u;
        pEncoder->acknowledgeCount = 0u;
        pEncoder->payloadBits = 0u;
        pEncoder->packetSize = 0u;
        pEncoder->sequenceNumber = pEncoder->nextSequenceNumber;
        if( pSequenceNumber != nullptr )
        {
            *pSequenceNumber = pEncoder->sequenceNumber;
        }
        // The header's space is skipped here and written in closePacket; acknowledgements start
        // right after it.
        pEncoder->bitPosition = computeHeaderBits( pEncoder->extraFieldWidth, pEncoder->maximumMessages );

        // Takes acknowledgements oldest first, as many as fit in the free bits and in
        // maximumAcknowledges. With 10 queued, room for 40 and a maximum of 4, four are written
        // and the other six move to the front of the queue for a later packet.
        if( pAcknowledges != nullptr && pAcknowledges->count != 0u )
        {
            uint64_t count = pAcknowledges->count;
            const uint64_t room = getFreeBitSizeInPacket( pEncoder ) / AcknowledgeBits;
            count = count < room ? count : room;
            count = count < pEncoder->maximumAcknowledges ? count : pEncoder->maximumAcknowledges;
            BitWriteStream writer = openWriterAt( pEncoder, pEncoder->bitPosition );
            for( uint64_t index = 0u; index < count; ++index )
            {
                writer.writeBits( pAcknowledges->pValues[ index ], AcknowledgeBits );
            }
            pEncoder->bitPosition = writer.bitPosition;
            pEncoder->acknowledgeCount = uint32_t( count );
            const uint32_t rest = pAcknowledges->count - uint32_t( count );
            memmove( pAcknowledges->pValues, pAcknowledges->pValues + count, size_t( rest ) * sizeof( uint32_t ) );
            pAcknowledges->count = rest;
        }
        pEncoder->closed = false;
        return true;
    }

    // Requires an open packet, a free message slot and room for the channel id and length field.
    // Payload room is not checked here; getFreePayloadBitsAfterMessageHeader gives it. The length
    // field is skipped for closeMessage to fill, and the encoder's position is left at the payload
    // start, which closeMessage and discardMessage both rely on.
    bool writeMessageHeader( PacketProtocolEncoder* pEncoder, uint32_t channelId, BitWriteStream* pWriter,
                             uint32_t* pSequenceNumber, uint32_t ackRequested )
    {
        const uint32_t bitLengthWidth = getEncoderBitLengthWidth( pEncoder );
        if( pEncoder->closed || pEncoder->messageCount >= pEncoder->maximumMessages ||
            getFreeBitSizeInPacket( pEncoder ) < uint64_t( pEncoder->channelIdWidth ) + bitLengthWidth )
        {
            return false;
        }
        BitWriteStream writer = openWriterAt( pEncoder, pEncoder->bitPosition );
        writer.writeBits( channelId, pEncoder->channelIdWidth );
        writer.bitPosition += bitLengthWidth;
        pEncoder->bitPosition = writer.bitPosition;
        // The flag holds for the whole packet: any message asking with exactly 1 sets it, and only
        // beginPacket clears it.
        if( ackRequested == 1u )
        {
            pEncoder->ackRequested = 1u;
        }
        ++pEncoder->messageCount;
        if( pSequenceNumber != nullptr )
        {
            *pSequenceNumber = pEncoder->sequenceNumber;
        }
        *pWriter = writer;
        return true;
    }

    void closeMessage( PacketProtocolEncoder* pEncoder, const BitWriteStream* pWriter )
    {
        const uint32_t bitLengthWidth = getEncoderBitLengthWidth( pEncoder );
        // pWriter must be the stream returned by writeMessageHeader after the payload was written.
        // The encoder position still marks where the payload began.
        const uint64_t payloadStart = pEncoder->bitPosition;
        if( pWriter->bitPosition <= payloadStart )
        {
            traceWarning( "session::packet_protocol::closeMessage(): rejecting empty message. Use discardMessage if "
                          "you don't want to send this message!" );
            discardMessage( pEncoder );
            return;
        }
        const uint64_t payloadBits = pWriter->bitPosition - payloadStart;
        pEncoder->payloadBits += payloadBits;
        // The length goes into the field skipped just before the payload. With the payload
        // starting at bit 200, a 14-bit length field and the writer at bit 260, the value 60 is
        // written at bit 186.
        BitWriteStream lengthWriter = openWriterAt( pEncoder, payloadStart - bitLengthWidth );
        lengthWriter.writeBits( payloadBits, bitLengthWidth );
        pEncoder->bitPosition = pWriter->bitPosition;
    }

    // Only undoes a header whose message has not been closed: it steps back by one message header
    // from the payload start that writeMessageHeader left. The guard leaves the encoder unchanged
    // when no message is open.
    void discardMessage( PacketProtocolEncoder* pEncoder )
    {
        const uint64_t headerBits = uint64_t( pEncoder->channelIdWidth ) + getEncoderBitLengthWidth( pEncoder );
        if( pEncoder->messageCount == 0u || pEncoder->bitPosition < headerBits )
        {
            return;
        }
        --pEncoder->messageCount;
        pEncoder->bitPosition -= headerBits;
    }

    void closePacket( PacketProtocolEncoder* pEncoder )
    {
        // Marked closed first, so beginPacket may follow.
        pEncoder->closed = true;
        const uint32_t headerBits = computeHeaderBits( pEncoder->extraFieldWidth, pEncoder->maximumMessages );
        // The size is rounded up to whole bytes: a position of 203 bits gives 26 bytes.
        const uint64_t endByte = ( pEncoder->bitPosition + 7u ) / 8u;
        // The leftover bits of the last byte would otherwise keep what an earlier packet left there.
        const uint32_t usedBits = uint32_t( pEncoder->bitPosition & 7u );
        if( usedBits != 0u )
        {
            // At 203 bits, 3 bits of byte 25 are used, and the mask 0xE0 keeps those top three
            // bits.
            pEncoder->pBuffer[ endByte - 1u ] &= uint8_t( 0xffu << ( 8u - usedBits ) );
        }
        // The header is written over the space beginPacket skipped, now that the counts are final.
        // The checksum is taken after the mask above, because the masked byte is hashed and the
        // header bits are not.
        BitWriteStream writer = openWriterAt( pEncoder, 0u );
        writer.writeBits( pEncoder->sequenceNumber, SequenceNumberBits );
        writer.writeBits( pEncoder->extraFieldValue, pEncoder->extraFieldWidth );
        writer.writeBits( pEncoder->ackRequested, 1u );
        writer.writeBits( pEncoder->messageCount, getMessageCountWidth( pEncoder->maximumMessages ) );
        writer.writeBits( pEncoder->acknowledgeCount, AcknowledgeCountBits );
        pEncoder->checksum = computeChecksum( pEncoder->pBuffer, headerBits, endByte );
        writer.writeBits( pEncoder->checksum, ChecksumBits );
        pEncoder->packetSize = uint32_t( endByte );
        // Only a closed packet consumes a sequence number.
        pEncoder->nextSequenceNumber = getNextSequenceNumber( pEncoder->sequenceNumber );
    }

    uint64_t getFreeBitSizeInPacket( const PacketProtocolEncoder* pEncoder )
    {
        const uint64_t capacityBits = uint64_t( pEncoder->bufferSize ) * 8u;
        // A position beyond capacity is reported and read as no room left.
        if( pEncoder->bitPosition > capacityBits )
        {
            traceError( "session::packet_protocol::getFreeBitSizeInPacket() More Data In packet than allowed. Expect "
                        "fatal errors." );
            return 0u;
        }
        return capacityBits - pEncoder->bitPosition;
    }

    uint32_t getFreeMessageCountInPacket( const PacketProtocolEncoder* pEncoder )
    {
        const uint64_t byCount = pEncoder->maximumMessages > pEncoder->messageCount
                                     ? pEncoder->maximumMessages - pEncoder->messageCount
                                     : 0u;
        // The message header is at least 2 bits wide, since each derived width is at least 1, so
        // this division is never by zero.
        const uint64_t byRoom = getFreeBitSizeInPacket( pEncoder ) / getMessageHeaderBitSize( pEncoder );
        return uint32_t( byCount < byRoom ? byCount : byRoom );
    }

    uint32_t getHeaderBitSize( const PacketProtocolEncoder* pEncoder )
    {
        return computeHeaderBits( pEncoder->extraFieldWidth, pEncoder->maximumMessages );
    }

    uint32_t getMessageHeaderBitSize( const PacketProtocolEncoder* pEncoder )
    {
        return pEncoder->channelIdWidth + getEncoderBitLengthWidth( pEncoder );
    }

    uint64_t getFreePayloadBitsAfterMessageHeader( const PacketProtocolEncoder* pEncoder )
    {
        const uint64_t freeBits = getFreeBitSizeInPacket( pEncoder );
        const uint64_t headerBits = getMessageHeaderBitSize( pEncoder );
        return freeBits > headerBits ? freeBits - headerBits : 0u;
    }

    const uint8_t* getPacketData( const PacketProtocolEncoder* pEncoder ) { return pEncoder->pBuffer; }

    uint32_t getPacketSize( const PacketProtocolEncoder* pEncoder ) { return pEncoder->packetSize; }

    uint32_t getNextSequenceNumber( uint32_t sequenceNumber )
    {
        // Wraps from 0xffffffff to 1, skipping 0.
        const uint32_t next = sequenceNumber + 1u;
        return next != 0u ? next : 1u;
    }

    uint32_t peekSequenceNumber( const uint8_t* pPacket, uint32_t size )
    {
        if( size < 4u )
        {
            return 0u;
        }
        // Assembles the first four bytes most significant first, without checking anything else in
        // the packet.
        return ( uint32_t( pPacket[ 0 ] ) << 24u ) | ( uint32_t( pPacket[ 1 ] ) << 16u ) |
               ( uint32_t( pPacket[ 2 ] ) << 8u ) | uint32_t( pPacket[ 3 ] );
    }

    PacketProtocolDecoder* createDecoder( uint32_t capacityInBytes, uint32_t channelCount, uint32_t maximumMessages,
                                          MemoryAllocator* pAllocator )
    {
        PacketProtocolDecoder* pDecoder = static_cast< PacketProtocolDecoder* >( pAllocator->allocate(
            sizeof( PacketProtocolDecoder ), alignof( PacketProtocolDecoder ), AllocationFlag_Zero,
            QUOR_NEW_NAME( PacketProtocolDecoder ) ) );
        if( pDecoder == nullptr )
        {
            return nullptr;
        }
        memset( static_cast< void* >( pDecoder ), 0, sizeof( *pDecoder ) );
        pDecoder->pAllocator = pAllocator;
        // Each array is sized once: channelCount index entries, maximumMessages records and a copy
        // buffer of capacityInBytes.
        pDecoder->pChannels = static_cast< PacketChannelIndex* >( pAllocator->allocate(
            uint64_t( channelCount ) * sizeof( PacketChannelIndex ), 16u, AllocationFlag_Zero, "PacketProtoDecChan" ) );
        pDecoder->pMessages = static_cast< PacketMessageRecord* >(
            pAllocator->allocate( uint64_t( maximumMessages ) * sizeof( PacketMessageRecord ), 16u, AllocationFlag_Zero,
                                  "PacketProtoDecRecvMsg" ) );
        pDecoder->pPacket =
            static_cast< uint8_t* >( pAllocator->allocate( capacityInBytes, 16u, AllocationFlag_Zero, "PacketProtoDecPacket" ) );
        if( pDecoder->pChannels == nullptr || pDecoder->pMessages == nullptr || pDecoder->pPacket == nullptr )
        {
            // destroyDecoder frees whichever of the three allocations succeeded.
            destroyDecoder( pDecoder );
            return nullptr;
        }
        pDecoder->channelCount = channelCount;
        pDecoder->channelIdWidth = getWidthForCount( channelCount );
        pDecoder->maximumMessages = maximumMessages;
        pDecoder->packetCapacity = capacityInBytes;
        resetDecoder( pDecoder );
        return pDecoder;
    }

    void destroyDecoder( PacketProtocolDecoder* pDecoder )
    {
        if( pDecoder == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pDecoder->pAllocator;
        MemoryAllocator::freeIfSet( pAllocator, pDecoder->pChannels );
        MemoryAllocator::freeIfSet( pAllocator, pDecoder->pMessages );
        MemoryAllocator::freeIfSet( pAllocator, pDecoder->pPacket );
        pAllocator->free( pDecoder, 0u );
    }

    namespace
    {
        void clearHeader( PacketProtocolDecoder* pDecoder )
        {
            pDecoder->sequenceNumber = 0u;
            pDecoder->extraFieldValue = 0u;
            pDecoder->ackRequested = 0u;
            pDecoder->messageCount = 0u;
            pDecoder->acknowledgeCount = 0u;
            pDecoder->checksum = 0u;
            pDecoder->valid = 0u;
            pDecoder->packetSize = 0u;
        }

        void clearChannelIndex( PacketProtocolDecoder* pDecoder )
        {
            memset( static_cast< void* >( pDecoder->pChannels ), 0,
                    size_t( pDecoder->channelCount ) * sizeof( PacketChannelIndex ) );
        }
    }

    void resetDecoder( PacketProtocolDecoder* pDecoder )
    {
        clearHeader( pDecoder );
        // The extra field width is reset to 0, as in resetEncoder, because the header size depends
        // on it on both sides.
        pDecoder->extraFieldWidth = 0u;
        clearChannelIndex( pDecoder );
        memset( pDecoder->pPacket, 0, pDecoder->packetCapacity );
    }

    bool decodePacket( PacketProtocolDecoder* pDecoder, const uint8_t* pPacket, uint32_t size,
                       AcknowledgeList* pAcknowledges )
    {
        // Cleared first, so that every failure below leaves valid at 0 and no channel entries from
        // the previous packet.
        clearHeader( pDecoder );
        clearChannelIndex( pDecoder );
        // The copy buffer has a fixed capacity: a larger packet is malformed, whoever hands it in.
        if( size > pDecoder->packetCapacity )
        {
            traceVerbose( "[session::packet_protocol::decodePacket] not a valid packet due to packet size\n" );
            return false;
        }
        if( size != 0u )
        {
            // Records point into this copy, not into the caller's buffer, so the caller may reuse
            // its buffer at once.
            memcpy( pDecoder->pPacket, pPacket, size );
        }
        // This layout must match the sender's: both derive it from extraFieldWidth and
        // maximumMessages.
        const uint64_t headerBits = computeHeaderBits( pDecoder->extraFieldWidth, pDecoder->maximumMessages );
        const uint64_t totalBits = uint64_t( size ) * 8u;
        if( totalBits < headerBits )
        {
            traceVerbose( "[session::packet_protocol::decodePacket] not a valid packet due to packet size\n" );
            return false;
        }
        BitReadStream reader;
        reader.open( pDecoder->pPacket, size );
        pDecoder->sequenceNumber = uint32_t( reader.readBits( SequenceNumberBits ) );
        pDecoder->extraFieldValue = uint32_t( reader.readBits( pDecoder->extraFieldWidth ) );
        pDecoder->ackRequested = uint32_t( reader.readBits( 1u ) );
        pDecoder->messageCount = uint32_t( reader.readBits( getMessageCountWidth( pDecoder->maximumMessages ) ) );
        pDecoder->acknowledgeCount = uint32_t( reader.readBits( AcknowledgeCountBits ) );
        pDecoder->checksum = uint32_t( reader.readBits( ChecksumBits ) );
        // The count field can hold values above the maximum (6 bits reach 63 for a maximum of 32),
        // while the record array has only maximumMessages entries.
        if( pDecoder->messageCount > pDecoder->maximumMessages )
        {
            traceVerbose( "[session::packet_protocol::decodePacket] malformed packet due to messageCount\n" );
            return false;
        }
        // All acknowledgements are checked to be present before any is read.
        if( reader.getRemainingBits() < uint64_t( pDecoder->acknowledgeCount ) * AcknowledgeBits )
        {
            traceVerbose( "[session::packet_protocol::decodePacket] malformed packet in acks section\n" );
            return false;
        }
        // Every acknowledgement is read even when it is not kept, so the reader stays aligned for
        // the messages; once the list is full, the rest are dropped. They are appended before the
        // messages and the checksum are checked, so a packet rejected below has still added them.
        for( uint32_t index = 0u; index < pDecoder->acknowledgeCount; ++index )
        {
            const uint32_t value = uint32_t( reader.readBits( AcknowledgeBits ) );
            if( pAcknowledges == nullptr )
            {
                continue;
            }
            if( pAcknowledges->count >= pAcknowledges->capacity )
            {
                traceVerbose( "[session::packet_protocol::decodePacket] pReceivedAcknowledges->isFull()\n" );
                continue;
            }
            pAcknowledges->pValues[ pAcknowledges->count++ ] = value;
        }

        // Taken from this decoder's capacity, while the encoder takes it from its buffer size, so
        // both must be created with the same capacity.
        const uint32_t bitLengthWidth = getBitLengthWidth( pDecoder->packetCapacity );
        for( uint32_t index = 0u; index < pDecoder->messageCount; ++index )
        {
            // Each field is checked against the remaining bits before it is read, and the channel
            // id against channelCount. A truncated or inconsistent message therefore ends the
            // decode instead of reading past the copy.
            bool ok = reader.getRemainingBits() >= pDecoder->channelIdWidth;
            const uint32_t channelId = ok ? uint32_t( reader.readBits( pDecoder->channelIdWidth ) ) : 0u;
            ok = ok && reader.getRemainingBits() >= bitLengthWidth;
            const uint64_t bitLength = ok ? reader.readBits( bitLengthWidth ) : 0u;
            ok = ok && reader.getRemainingBits() >= bitLength && channelId < pDecoder->channelCount;
            if( !ok )
            {
                clearChannelIndex( pDecoder );
                return false;
            }
            // Records fill in packet order. A channel's entry keeps the first record of that
            // channel and a count of that channel's records.
            PacketMessageRecord* pRecord = &pDecoder->pMessages[ index ];
            pRecord->pBuffer = pDecoder->pPacket;
            pRecord->startBit = reader.bitPosition;
            pRecord->endBit = reader.bitPosition + bitLength;
            pRecord->channelId = channelId;
            PacketChannelIndex* pChannel = &pDecoder->pChannels[ channelId ];
            if( pChannel->messageCount == 0u )
            {
                pChannel->pFirstMessage = pRecord;
            }
            ++pChannel->messageCount;
            reader.bitPosition += bitLength;
        }

        // Checked last, over the copy from the end of the header to size. On a mismatch the
        // channel index is cleared again, while the records stay as filled.
        if( computeChecksum( pDecoder->pPacket, headerBits, size ) != pDecoder->checksum )
        {
            traceVerbose( "[session::packet_protocol::decodePacket] malformed packet due to checksum\n" );
            clearChannelIndex( pDecoder );
            return false;
        }
        pDecoder->valid = 1u;
        pDecoder->packetSize = size;
        return true;
    }
}
