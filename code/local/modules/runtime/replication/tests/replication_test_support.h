/*
 * Support code for the replication writer tests: an aligned memory block the writer is created in,
 * an entity with a fixed three-value image whose send component and CRC the writer reads, a packet
 * source that keeps every packet it is asked to send, and hand-written codecs for the run delta,
 * the server packet and the client acknowledgement. WriterFixture joins them: it builds the block,
 * creates the writer over it with a recording allocator, and feeds acknowledgement bytes to
 * receiveClientStream for a chosen client. Tests build packets through the writer and then check
 * them with readPacket, which walks the layout field by field.
 */
#pragma once

#include "replication/sources/global/compressed_state.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"

#include <cstdlib>

namespace quor::test
{
    // The replication memory block of an island (2 MiB unless a test wants a smaller one), 16-byte aligned.
    struct ReplicationBlock
    {
        // 2 × 1024 × 1024 = 2,097,152 bytes, already a multiple of 16, so the rounding in the
        // constructor adds nothing to it.
        static constexpr uint64_t IslandSize = 2u * 1024u * 1024u;

        explicit ReplicationBlock( uint64_t blockSize = IslandSize ) : size( blockSize )
        {
            // std::aligned_alloc takes a size that is a multiple of the alignment, so the request
            // is rounded up: 20 bytes become 32, while 16 KiB stays 16,384. size keeps the
            // unrounded value, so range() does not expose the extra bytes.
            pData = std::aligned_alloc( 16u, ( blockSize + 15u ) / 16u * 16u );
        }
        ~ReplicationBlock() { std::free( pData ); }
        // Copying is deleted because each object frees pData in its destructor, and a copy would
        // free the same block a second time.
        ReplicationBlock( const ReplicationBlock& ) = delete;
        ReplicationBlock& operator=( const ReplicationBlock& ) = delete;

        MemoryRange range() const { return MemoryRange{ pData, size }; }

        void* pData;
        uint64_t size;
    };
}

#include "replication/sources/global/replication_writer.h"

#include "base/sources/global/crc.h"

#include <map>
#include <memory>
#include <vector>

namespace quor::test
{
    using Bytes = std::vector< uint8_t >;

    // A reading of the run format written from its description, apart from the coder: runs of (equal length,
    // differing length, differing bytes), lengths as 255-continued bytes, the rest of the base after the last run.
    inline bool decodeRunDelta( const Bytes& base, const Bytes& delta, Bytes* pOut )
    {
        Bytes out;
        size_t at = 0u;
        // Reads one length: bytes are summed while they are 255, and the first other byte ends it,
        // so 255, 255, 3 gives 513 and a lone 0 gives 0. Running out of delta before that ending
        // byte returns false.
        auto length = [ & ]( size_t* pValue ) {
            size_t value = 0u;
            while( at < delta.size() )
            {
                const uint8_t byte = delta[ at++ ];
                value += byte;
                if( byte != 255u )
                {
                    *pValue = value;
                    return true;
                }
            }
            return false;
        };
        // Each pass reads one run. Example: base {1,2,3,4,5} and delta {1,2,9,8} give equal 1,
        // differing 2 and the bytes 9 and 8, so the output is {1,9,8}; the base tail {4,5}
        // follows, giving {1,9,8,4,5}.
        while( at < delta.size() )
        {
            size_t equal = 0u;
            size_t differing = 0u;
            // A run that reaches past the base, or differing bytes that reach past the delta, make
            // the whole decode fail and leave *pOut untouched.
            if( !length( &equal ) || !length( &differing ) || out.size() + equal > base.size() ||
                at + differing > delta.size() || out.size() + equal + differing > base.size() )
            {
                return false;
            }
            // Differing bytes replace base bytes one for one, so the output size is also the read
            // position in the base.
            out.insert( out.end(), base.begin() + long( out.size() ), base.begin() + long( out.size() + equal ) );
            out.insert( out.end(), delta.begin() + long( at ), delta.begin() + long( at + differing ) );
            at += differing;
        }
        // An empty delta skips the loop and yields a plain copy of the base.
        out.insert( out.end(), base.begin() + long( out.size() ), base.end() );
        *pOut = out;
        return true;
    }

    // An entity as the writer sees it: an image of two 32-bit values and one 16-bit value (80 bits, 12-byte states)
    // unless a test gives other descriptors.
    struct TestEntity
    {
        // The description and the send component point into this object's own descriptors and
        // image, so the entity has to stay where it was built; a default copy would still point at
        // the original. The tests keep each one behind a unique_ptr for that reason.
        explicit TestEntity( std::vector< BindingDescriptor > bindings = defaultBindings(), uint32_t imageSize = 16u )
            : descriptors( std::move( bindings ) ), image( imageSize, 0u )
        {
            description.descriptors.pData = descriptors.data();
            description.descriptors.count = uint32_t( descriptors.size() );
            description.bufferSize = imageSize;
            send.pBuffer = image.data();
            send.bufferSize = imageSize;
            send.pDescription = &description;
            send.totalBitCount = uint16_t( description.getTotalBitCount() );
            refreshCrc();
        }

        // Two unquantized 32-bit values at offsets 0 and 4 and one 16-bit value at offset 8 fill
        // 10 of the 16 image bytes; the second binding is a copy of the first with only its offset
        // changed.
        static std::vector< BindingDescriptor > defaultBindings()
        {
            BindingDescriptor first{};
            first.type = ComponentValueType_Uint32;
            first.quantization = { ComponentQuantizationType_None, 32u, 0u };
            BindingDescriptor second = first;
            second.bufferOffset = 4u;
            BindingDescriptor third{};
            third.type = ComponentValueType_Uint16;
            third.quantization = { ComponentQuantizationType_None, 16u, 0u };
            third.bufferOffset = 8u;
            return { first, second, third };
        }

        // Writes both values in host byte order over the first eight bytes, then recomputes the
        // CRC, which is how the writer notices a change; writing image directly without refreshCrc
        // leaves the old CRC in send.
        void set( uint32_t first, uint32_t second )
        {
            memcpy( image.data(), &first, 4u );
            memcpy( image.data() + 4u, &second, 4u );
            refreshCrc();
        }
        // The CRC covers the whole image, including the bytes past the last binding.
        void refreshCrc() { send.crc = computeCrc32( image.data(), image.size() ); }

        // withState false gives the writer no send component, so the entity carries no state data.
        // position is passed by address, so a test that moves the entity later moves it for the
        // writer too.
        ReplicatedEntityDescription describe( uint32_t templateCrc = 0x1234u, bool withState = true )
        {
            return ReplicatedEntityDescription{ &position, withState ? &send : nullptr, templateCrc, 0u, "TestEntity" };
        }

        std::vector< BindingDescriptor > descriptors;
        TransportBufferDescription description{};
        Bytes image;
        SendTransportBufferComponent send{};
        Vector3 position{ 100.0f, 0.0f, 0.0f, 0.0f };  // far from the origin: no nearness bonus
    };

    struct SentPacket
    {
        Bytes bytes;
        uint64_t bitCount;
    };

    // Packets of a fixed size; every sent one is kept.
    struct TestPacketSource final : ReplicationPacketSource
    {
        // 1200 bytes unless a test sizes its packets to hold a set number of messages.
        explicit TestPacketSource( uint64_t size = 1200u ) : packetSize( size ) {}

        // Every packet reuses this one buffer, zeroed and reopened here, so the packet handed out
        // last must be sent or discarded before another is requested.
        BitWriteStream* allocatePacket() override
        {
            if( refuse )
            {
                return nullptr;
            }
            buffer.assign( packetSize, 0u );
            writer.open( buffer.data(), packetSize );
            return &writer;
        }
        // Discarded packets are only counted; their bytes are overwritten by the next allocation.
        void discardPacket() override { ++discarded; }
        // Keeps the bytes written so far together with the exact bit position, so readPacket can
        // require that the packet ends exactly where its last field does.
        void sendPacket() override
        {
            sent.push_back( SentPacket{ Bytes( buffer.begin(), buffer.begin() + long( writer.getByteCount() ) ),
                                        writer.getBitPosition() } );
        }

        uint64_t packetSize;
        // While set, allocatePacket hands out no packet at all.
        bool refuse = false;
        Bytes buffer;
        BitWriteStream writer{};
        std::vector< SentPacket > sent;
        uint32_t discarded = 0u;
    };

    // One entity message as the test's own reader finds it.
    struct ReadMessage
    {
        // Two-bit kind, compared with EntityMessageKind_Create and EntityMessageKind_Update; a
        // message of any other kind carries nothing after its entity id.
        uint32_t kind;
        uint32_t entityId;
        uint32_t templateCrc = 0u;
        bool hasGroupTimeIndex = false;
        uint32_t groupTimeIndex = 0u;
        bool hasCreationParameter = false;
        uint32_t creationMask = 0u;
        Bytes creationPayload;
        bool hasStateData = false;
        uint32_t baseId = 0u;
        uint32_t targetDelta = 0u;
        bool isFull = false;
        bool isOddCycle = false;
        Bytes payload;
    };

    struct ReadPacket
    {
        float referencePosition[ 3 ];
        uint32_t serverTime;
        uint32_t packetId;
        uint32_t sessionNr;
        std::vector< ReadMessage > messages;
    };

    // Reads a server packet field by field from the layout: no use of the module's message walker.
    inline bool readPacket( const SentPacket& packet, ReadPacket* pOut )
    {
        // Header: three 32-bit float patterns for the reference position, a 32-bit server time, a
        // 32-bit packet id, an 8-bit session and a 32-bit message count, 3 × 32 + 32 + 32 + 8 + 32
        // = 200 bits, the whole size of a packet with no messages.
        BitReadStream reader;
        reader.openBits( packet.bytes.data(), packet.bitCount );
        auto bits = [ & ]( uint32_t count ) { return uint32_t( reader.readBits( count ) ); };
        for( float& coordinate : pOut->referencePosition )
        {
            const uint32_t pattern = bits( 32u );
            memcpy( &coordinate, &pattern, 4u );
        }
        pOut->serverTime = bits( 32u );
        pOut->packetId = bits( 32u );
        pOut->sessionNr = bits( 8u );
        const uint32_t count = bits( 32u );
        // A byte list is a 16-bit count followed by that many bytes; reading stops at overflow so
        // a garbled count cannot run on.
        auto bytes = [ & ]( Bytes* pBytes ) {
            const uint32_t size = bits( 16u );
            for( uint32_t index = 0u; index < size && !reader.hasOverflow(); ++index )
            {
                pBytes->push_back( uint8_t( bits( 8u ) ) );
            }
        };
        // Transport data: a state flag, and only when it is set a 32-bit base id, a 32-bit target
        // delta and the full and odd-cycle flags; the payload bytes follow in both cases.
        auto transport = [ & ]( ReadMessage* pMessage ) {
            pMessage->hasStateData = bits( 1u ) != 0u;
            if( pMessage->hasStateData )
            {
                pMessage->baseId = bits( 32u );
                pMessage->targetDelta = bits( 32u );
                pMessage->isFull = bits( 1u ) != 0u;
                pMessage->isOddCycle = bits( 1u ) != 0u;
            }
            bytes( &pMessage->payload );
        };
        // The overflow check stops a garbled 32-bit count from looping through up to 4,294,967,295
        // empty messages.
        for( uint32_t index = 0u; index < count && !reader.hasOverflow(); ++index )
        {
            ReadMessage message{};
            message.kind = bits( 2u );
            message.entityId = bits( 16u );
            if( message.kind == EntityMessageKind_Create )
            {
                message.templateCrc = bits( 32u );
                message.hasGroupTimeIndex = bits( 1u ) != 0u;
                if( message.hasGroupTimeIndex )
                {
                    message.groupTimeIndex = bits( 8u );
                }
                message.hasCreationParameter = bits( 1u ) != 0u;
                if( message.hasCreationParameter )
                {
                    // The creation mask comes in 7-bit groups, lowest first, each after a
                    // continuation bit: groups (1, 0x05) then (0, 0x01) give 0x05 | 0x01 << 7 =
                    // 0x85.
                    for( uint32_t shift = 0u;; shift += 7u )
                    {
                        const uint32_t more = bits( 1u );
                        message.creationMask |= bits( 7u ) << shift;
                        if( more == 0u || reader.hasOverflow() )
                        {
                            break;
                        }
                    }
                    bytes( &message.creationPayload );
                }
                transport( &message );
            }
            else if( message.kind == EntityMessageKind_Update )
            {
                transport( &message );
            }
            pOut->messages.push_back( message );
        }
        // Succeeds only without overread and with every sent bit consumed, so both a truncated
        // packet and trailing bits fail.
        return !reader.hasOverflow() && reader.getBitPosition() == packet.bitCount;
    }

    // A client acknowledgement message in its wire layout, written by hand.
    struct TestAck
    {
        std::vector< PacketAck > packets;
        std::vector< std::pair< uint32_t, uint32_t > > states;  // entity, state id
    };

    // Layout: an 8-bit value of 1, a 16-bit packet count, a 32-bit id and 32-bit message mask per
    // packet, a 16-bit state count, then a 16-bit entity id and 32-bit state id per state. Unless
    // left at 0xffffffff, packetCountOverride replaces only the announced count, so a test can
    // announce more pairs than actually follow.
    inline Bytes writeAck( const TestAck& ack, uint32_t packetCountOverride = 0xffffffffu )
    {
        Bytes buffer( 8192u, 0u );
        BitWriteStream writer;
        writer.open( buffer.data(), buffer.size() );
        writer.writeBits( 1u, 8u );
        writer.writeBits( packetCountOverride != 0xffffffffu ? packetCountOverride : uint32_t( ack.packets.size() ),
                          16u );
        for( const PacketAck& packet : ack.packets )
        {
            writer.writeBits( packet.packetId, 32u );
            writer.writeBits( packet.msgMask, 32u );
        }
        writer.writeBits( uint32_t( ack.states.size() ), 16u );
        for( const auto& state : ack.states )
        {
            writer.writeBits( state.first, 16u );
            writer.writeBits( state.second, 32u );
        }
        // Trimmed to the bytes written, so the reader sees none of the zeros left in the 8192-byte
        // buffer.
        buffer.resize( writer.getByteCount() );
        return buffer;
    }

    struct WriterFixture
    {
        // Members are built in declaration order, so the block exists before create takes its
        // range, and the destructor destroys the writer before the block and the allocator go.
        explicit WriterFixture( uint32_t capacity = 64u, uint64_t blockSize = ReplicationBlock::IslandSize )
            : block( blockSize )
        {
            pWriter = ReplicationWriter::create( &allocator, block.range(), capacity,
                                                 getDefaultCreationParameterConfig() );
        }
        ~WriterFixture() { ReplicationWriter::destroy( pWriter ); }

        // Wraps the bytes in a reader and hands them to the writer as a stream from client.
        void receive( const Bytes& bytes, uint32_t client = 0u )
        {
            BitReadStream reader;
            reader.open( bytes.data(), bytes.size() );
            pWriter->receiveClientStream( &reader, client );
        }

        RecordingAllocator allocator;
        ReplicationBlock block;
        ReplicationWriter* pWriter = nullptr;
    };
}
