#pragma once

// What travels on the entity replication channel: the server's packets (a header, a message count, then entity
// messages each led by a 2-bit kind) and the client's acknowledgements. Every record has one serialize walker that
// writes, or reads and checks, so the two directions cannot drift apart.

#include "entity/sources/global/component_types.h"
#include "entity/sources/global/creation_parameter.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "math/sources/global/math_types.h"

#include <cstdint>
#include <cstring>

namespace quor
{
    enum EntityMessageKind : uint8_t
    {
        EntityMessageKind_Create = 0,
        EntityMessageKind_Destroy = 1,
        EntityMessageKind_Update = 2,
        EntityMessageKind_Shutdown = 3,
        EntityMessageKind_None = 4,  // nothing is written; the server's own answer
    };
    constexpr uint32_t EntityMessageKindBits = 2u;

    constexpr uint32_t UpdateEntityHeaderBits = 3u * 32u + 32u + 32u + 8u;
    static_assert( UpdateEntityHeaderBits == 168u );
    constexpr uint32_t MessageCountBits = 32u;
    constexpr uint32_t EmptyPacketBits = UpdateEntityHeaderBits + MessageCountBits;
    static_assert( EmptyPacketBits == 200u );

    constexpr uint32_t TransportBufferPayloadCapacity = 2048u;
    constexpr uint32_t CreationParameterPayloadCapacity = CreationParameterPayload_Size;
    static_assert( CreationParameterPayloadCapacity == 52u );
    constexpr uint32_t MaxAckedPackets = 32u;
    constexpr uint32_t MaxAckedStates = 512u;

    struct UpdateEntityHeader
    {
        float referencePosition[ 3 ];
        uint32_t serverTime;
        uint32_t packetId;
        uint8_t sessionNr;
    };

    struct EntityCreationParameter
    {
        uint32_t creationMask;  // varint
        uint16_t payloadSize;
        uint8_t payload[ CreationParameterPayloadCapacity ];
    };

    struct TransportBufferUpdateData
    {
        uint32_t baseStateId;         // the low 16 bits: the state the delta is based on, 0 for a full state
        uint32_t targetStateIdDelta;  // the low 16 bits: new id minus base id
        bool isFullUpdate;
        bool isOddSendCycle;
    };

    struct TransportBufferMessage
    {
        bool hasStateUpdateData;
        TransportBufferUpdateData stateUpdateData;
        uint16_t payloadSize;
        uint8_t payload[ TransportBufferPayloadCapacity ];
    };

    struct CreateEntityMessage
    {
        EntityId entityId;
        uint32_t templateCrc;
        bool hasGroupTimeIndex;
        uint8_t groupTimeIndex;
        bool hasCreationParameter;
        EntityCreationParameter creationParameter;
        TransportBufferMessage transportBufferMessage;
    };

    struct UpdateEntityMessage
    {
        EntityId entityId;
        TransportBufferMessage transportBufferMessage;
    };

    // Destroy and shutdown messages carry the id alone.
    struct EntityIdMessage
    {
        EntityId entityId;
    };

    struct PacketAck
    {
        uint32_t packetId;
        uint32_t msgMask;  // bit n: the packet's message n arrived and was applied
    };

    struct CompressedStateAckMessage
    {
        EntityId entityId;
        uint32_t stateId;  // the low 16 bits
    };

    struct ClientToServerMessage
    {
        uint8_t sessionNr;
        uint16_t ackedPacketCount;
        PacketAck ackedPackets[ MaxAckedPackets ];
        uint16_t ackedStateCount;
        CompressedStateAckMessage ackedCompressedStateMessages[ MaxAckedStates ];
    };

    // The two directions of a walker: each call moves one field and answers false once the stream has failed (out
    // of bits, or a count beyond its maximum while reading).
    struct MessageBitWriter
    {
        static constexpr bool IsReading = false;
        BitWriteStream* pStream;

        bool bits( uint32_t& value, uint32_t count )
        {
            pStream->writeBits( value, count );
            return !pStream->hasOverflow();
        }
        bool bytes( uint8_t* pBytes, uint32_t count )
        {
            pStream->writeBytes( pBytes, count );
            return !pStream->hasOverflow();
        }
    };

    // A writer that gathers fields into a 64-bit word and hands the stream whole words: the same bits as
    // MessageBitWriter in fewer stream writes. A field is gathered only while the stream has room for it and
    // everything gathered before; the first one that does not fit meets the stream as it would have (what came
    // before written, nothing of it, the overflow set), so even the bits a failed message leaves behind its end are
    // the same. finish() writes what is held; the stream is not complete before it.
    struct MessageBitPacker
    {
        static constexpr bool IsReading = false;
        BitWriteStream* pStream;
        uint64_t room;  // the stream's bits left after what is held
        uint64_t held = 0u;
        uint32_t heldBits = 0u;

        explicit MessageBitPacker( BitWriteStream* pWriteStream )
            : pStream( pWriteStream ), room( pWriteStream->hasOverflow() ? 0u : pWriteStream->getRemainingBits() )
        {
        }

        [[gnu::always_inline]] bool bits( uint32_t& value, uint32_t count )
        {
            if( count > room || count > 32u ) [[unlikely]]
            {
                return writeUnpacked( value, count );
            }
            room -= count;
            hold( value & ( ( uint64_t( 1u ) << count ) - 1u ), count );
            return true;
        }
        bool bytes( uint8_t* pBytes, uint32_t count )
        {
            if( uint64_t( count ) * 8u > room ) [[unlikely]]
            {
                // Byte by byte up to the one that does not fit, as the plain writer goes.
                for( uint32_t index = 0u; index < count; ++index )
                {
                    uint32_t byte = pBytes[ index ];
                    if( !bits( byte, 8u ) )
                    {
                        return false;
                    }
                }
                return true;
            }
            room -= uint64_t( count ) * 8u;
            for( uint32_t index = 0u; index < count; ++index )
            {
                hold( pBytes[ index ], 8u );
            }
            return true;
        }
        void finish()
        {
            if( heldBits != 0u )
            {
                pStream->writeBits( held, heldBits );
                held = 0u;
                heldBits = 0u;
            }
        }

    private:
        // field: count bits (at most 32), nothing above them.
        [[gnu::always_inline]] void hold( uint64_t field, uint32_t count )
        {
            if( heldBits + count < 64u ) [[likely]]
            {
                held = ( held << count ) | field;
                heldBits += count;
                return;
            }
            spill( field, count );
        }
        // The word fills: its top part goes out, the field's rest starts the next word.
        [[gnu::noinline]] void spill( uint64_t field, uint32_t count )
        {
            const uint32_t rest = heldBits + count - 64u;
            pStream->writeBits( ( held << ( count - rest ) ) | ( field >> rest ), 64u );
            held = field & ( ( uint64_t( 1u ) << rest ) - 1u );
            heldBits = rest;
        }
        [[gnu::noinline]] bool writeUnpacked( uint32_t value, uint32_t count )
        {
            finish();
            pStream->writeBits( value, count );
            room = pStream->hasOverflow() ? 0u : pStream->getRemainingBits();
            return !pStream->hasOverflow();
        }
    };

    struct MessageBitReader
    {
        static constexpr bool IsReading = true;
        BitReadStream* pStream;

        bool bits( uint32_t& value, uint32_t count )
        {
            value = uint32_t( pStream->readBits( count ) );
            return !pStream->hasOverflow();
        }
        bool bytes( uint8_t* pBytes, uint32_t count )
        {
            pStream->readBytes( pBytes, count );
            return !pStream->hasOverflow();
        }
    };

    namespace replication_wire
    {
        template< typename Stream, typename T >
        bool field( Stream& stream, T& value, uint32_t count )
        {
            uint32_t bits = uint32_t( value );
            if( !stream.bits( bits, count ) )
            {
                return false;
            }
            if constexpr( Stream::IsReading )
            {
                value = T( bits );
            }
            return true;
        }

        template< typename Stream >
        bool floatField( Stream& stream, float& value )
        {
            uint32_t bits;
            memcpy( &bits, &value, sizeof( bits ) );
            if( !stream.bits( bits, 32u ) )
            {
                return false;
            }
            memcpy( &value, &bits, sizeof( bits ) );
            return true;
        }

        // 7-bit groups, least significant first, each led by a bit that says whether another follows.
        template< typename Stream >
        bool varint( Stream& stream, uint32_t& value )
        {
            if constexpr( Stream::IsReading )
            {
                value = 0u;
                for( uint32_t shift = 0u; shift < 35u; shift += 7u )
                {
                    uint32_t more = 0u;
                    uint32_t group = 0u;
                    if( !stream.bits( more, 1u ) || !stream.bits( group, 7u ) )
                    {
                        return false;
                    }
                    value |= shift < 32u ? group << shift : 0u;
                    if( more == 0u )
                    {
                        return true;
                    }
                }
                return false;  // more groups than a 32-bit value has
            }
            else
            {
                uint32_t rest = value;
                for( ;; )
                {
                    uint32_t group = rest & 0x7fu;
                    rest >>= 7u;
                    uint32_t more = rest != 0u ? 1u : 0u;
                    if( !stream.bits( more, 1u ) || !stream.bits( group, 7u ) )
                    {
                        return false;
                    }
                    if( more == 0u )
                    {
                        return true;
                    }
                }
            }
        }

        // A repeated field's 16-bit count; a received count beyond the maximum is malformed.
        template< typename Stream >
        bool count( Stream& stream, uint16_t& value, uint32_t maximum )
        {
            return field( stream, value, 16u ) && value <= maximum;
        }
    }  // namespace replication_wire

    template< typename Stream >
    bool serialize( Stream& stream, UpdateEntityHeader& message )
    {
        using namespace replication_wire;
        return floatField( stream, message.referencePosition[ 0 ] ) &&
               floatField( stream, message.referencePosition[ 1 ] ) &&
               floatField( stream, message.referencePosition[ 2 ] ) && field( stream, message.serverTime, 32u ) &&
               field( stream, message.packetId, 32u ) && field( stream, message.sessionNr, 8u );
    }

    template< typename Stream >
    bool serialize( Stream& stream, EntityCreationParameter& message )
    {
        using namespace replication_wire;
        return varint( stream, message.creationMask ) &&
               count( stream, message.payloadSize, CreationParameterPayloadCapacity ) &&
               stream.bytes( message.payload, message.payloadSize );
    }

    template< typename Stream >
    bool serialize( Stream& stream, TransportBufferMessage& message )
    {
        using namespace replication_wire;
        if( !field( stream, message.hasStateUpdateData, 1u ) )
        {
            return false;
        }
        if( message.hasStateUpdateData )
        {
            TransportBufferUpdateData& data = message.stateUpdateData;
            if( !field( stream, data.baseStateId, 32u ) || !field( stream, data.targetStateIdDelta, 32u ) ||
                !field( stream, data.isFullUpdate, 1u ) || !field( stream, data.isOddSendCycle, 1u ) )
            {
                return false;
            }
        }
        return count( stream, message.payloadSize, TransportBufferPayloadCapacity ) &&
               stream.bytes( message.payload, message.payloadSize );
    }

    template< typename Stream >
    bool serialize( Stream& stream, CreateEntityMessage& message )
    {
        using namespace replication_wire;
        if( !field( stream, message.entityId, 16u ) || !field( stream, message.templateCrc, 32u ) ||
            !field( stream, message.hasGroupTimeIndex, 1u ) ||
            ( message.hasGroupTimeIndex && !field( stream, message.groupTimeIndex, 8u ) ) ||
            !field( stream, message.hasCreationParameter, 1u ) ||
            ( message.hasCreationParameter && !serialize( stream, message.creationParameter ) ) )
        {
            return false;
        }
        return serialize( stream, message.transportBufferMessage );
    }

    template< typename Stream >
    bool serialize( Stream& stream, UpdateEntityMessage& message )
    {
        using namespace replication_wire;
        return field( stream, message.entityId, 16u ) && serialize( stream, message.transportBufferMessage );
    }

    template< typename Stream >
    bool serialize( Stream& stream, EntityIdMessage& message )
    {
        return replication_wire::field( stream, message.entityId, 16u );
    }

    template< typename Stream >
    bool serialize( Stream& stream, ClientToServerMessage& message )
    {
        using namespace replication_wire;
        if( !field( stream, message.sessionNr, 8u ) || !count( stream, message.ackedPacketCount, MaxAckedPackets ) )
        {
            return false;
        }
        for( uint32_t index = 0u; index < message.ackedPacketCount; ++index )
        {
            PacketAck& ack = message.ackedPackets[ index ];
            if( !field( stream, ack.packetId, 32u ) || !field( stream, ack.msgMask, 32u ) )
            {
                return false;
            }
        }
        if( !count( stream, message.ackedStateCount, MaxAckedStates ) )
        {
            return false;
        }
        for( uint32_t index = 0u; index < message.ackedStateCount; ++index )
        {
            CompressedStateAckMessage& ack = message.ackedCompressedStateMessages[ index ];
            if( !field( stream, ack.entityId, 16u ) || !field( stream, ack.stateId, 32u ) )
            {
                return false;
            }
        }
        return true;
    }

    inline bool writeMessage( BitWriteStream* pStream, auto& message )
    {
        MessageBitWriter writer{ pStream };
        return serialize( writer, message );
    }

    // The same bits as writeMessage; a caller that writes several messages in a row hands them one packer.
    inline bool packMessage( MessageBitPacker& packer, auto& message ) { return serialize( packer, message ); }

    inline bool readMessage( BitReadStream* pStream, auto& message )
    {
        MessageBitReader reader{ pStream };
        return serialize( reader, message );
    }

    // The creation parameter a client is sent: of the stored fields (in field order, widths from the configuration)
    // those in the remote mask, packed anew. Bits beyond the 416 of the payload read and write as nothing.
    void filterCreationParameter( CreationParameter* pOut, uint32_t remoteMask, const uint8_t* pStoredPayload,
                                  uint32_t storedMask, const EntityCreationParameterConfig* pConfig );
}  // namespace quor
