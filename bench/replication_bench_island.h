#pragma once

// The island side of the replication benches: entities with a 16-byte image in the writer, every client already
// holding them, packets of 1,200 bytes (each of a tick in a buffer of its own, read back for their message count only
// after the timed write), and the clients' acknowledgements of their last 32 packets and of the states those carried.
#include "replication/sources/global/replication_writer.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"

#include "bench_heap_allocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace quor::bench_replication
{
    constexpr uint32_t MaxClientCount = 4u;
    constexpr uint32_t OutstandingAcks = 32u;
    constexpr uint32_t PacketBytes = 1200u;
    constexpr uint32_t ImageBytes = 16u;
    // Room for the newest states of 40,000 entities (an island's 2 MiB holds about one state each for 40,000): the
    // bench measures the writer, not a heap that runs out.
    constexpr uint64_t StateBlockBytes = 32u * 1024u * 1024u;
    inline const Vector3 Origin{ 0.0f, 0.0f, 0.0f, 0.0f };

    struct BenchEntity
    {
        BindingDescriptor descriptors[ 3 ];
        TransportBufferDescription description{};
        uint8_t image[ ImageBytes ] = {};
        SendTransportBufferComponent send{};
        Vector3 position{};

        void init( uint32_t index )
        {
            for( uint32_t value = 0u; value < 3u; ++value )
            {
                descriptors[ value ] = BindingDescriptor{};
                descriptors[ value ].type = value < 2u ? ComponentValueType_Uint32 : ComponentValueType_Uint16;
                descriptors[ value ].quantization = { ComponentQuantizationType_None, value < 2u ? uint16_t( 32u )
                                                                                                 : uint16_t( 16u ),
                                                      0u };
                descriptors[ value ].bufferOffset = uint16_t( value * 4u );
            }
            description.descriptors.pData = descriptors;
            description.descriptors.count = 3u;
            description.bufferSize = ImageBytes;
            send.pBuffer = image;
            send.bufferSize = ImageBytes;
            send.pDescription = &description;
            send.totalBitCount = uint16_t( description.getTotalBitCount() );
            position = Vector3{ float( index % 200u ), 0.0f, float( index / 200u ), 0.0f };
            set( index, 0u );
        }
        void set( uint32_t first, uint32_t second )
        {
            memcpy( image, &first, 4u );
            memcpy( image + 4u, &second, 4u );
            send.crc = computeCrc32( image, ImageBytes );
        }
    };

    // Hands out one buffer per packet of a tick and keeps them: the packets are read back for their message count
    // after the timed write, which only writes them (as the peers do).
    struct DropSource final : ReplicationPacketSource
    {
        static constexpr uint32_t PacketCapacity = MaxClientCount * MaxPacketsPerCall;

        uint8_t packets[ PacketCapacity ][ PacketBytes ];
        uint64_t packetBits[ PacketCapacity ] = {};
        uint32_t packetCount = 0u;
        BitWriteStream writer{};
        uint64_t bits = 0u;

        void startTick()
        {
            packetCount = 0u;
            bits = 0u;
        }
        BitWriteStream* allocatePacket() override
        {
            if( packetCount == PacketCapacity )
            {
                return nullptr;
            }
            writer.open( packets[ packetCount ], PacketBytes );
            return &writer;
        }
        void discardPacket() override {}
        void sendPacket() override
        {
            packetBits[ packetCount++ ] = writer.getBitPosition();
            bits += writer.getBitPosition();
        }
    };

    // Every client acknowledges every message of its last 32 packets and every state it was sent (entity, state id).
    inline std::vector< uint8_t > makeAck( uint32_t firstPacket, uint32_t count,
                                    const std::vector< std::pair< uint32_t, uint32_t > >& states )
    {
        std::vector< uint8_t > bytes( 16u + count * 8u + states.size() * 6u, 0u );
        BitWriteStream writer;
        writer.open( bytes.data(), bytes.size() );
        writer.writeBits( 1u, 8u );
        writer.writeBits( count, 16u );
        for( uint32_t index = 0u; index < count; ++index )
        {
            writer.writeBits( firstPacket + index, 32u );
            writer.writeBits( 0xffffffffu, 32u );
        }
        writer.writeBits( uint32_t( states.size() ), 16u );
        for( const auto& [ entity, state ] : states )
        {
            writer.writeBits( entity, 16u );
            writer.writeBits( state, 32u );
        }
        return bytes;
    }

    struct OurIsland
    {
        bench::HeapAllocator<> allocator;
        void* pBlock;
        ReplicationWriter* pWriter;
        std::vector< BenchEntity > entities;
        uint32_t serverTime = 1u;
        uint32_t changeCursor = 0u;

        uint32_t clientCount;

        OurIsland( uint32_t count, uint32_t clients, uint64_t blockBytes = StateBlockBytes )
            : entities( count ), clientCount( clients )
        {
            pBlock = std::aligned_alloc( 16u, blockBytes );
            pWriter = ReplicationWriter::create( &allocator, MemoryRange{ pBlock, blockBytes }, count + 4u,
                                                 getDefaultCreationParameterConfig() );
            for( uint32_t client = 0u; client < clientCount; ++client )
            {
                pWriter->registerClient( client );
            }
            for( uint32_t index = 0u; index < count; ++index )
            {
                entities[ index ].init( index );
                pWriter->registerEntity( EntityId( 4u + index ),
                                         ReplicatedEntityDescription{ &entities[ index ].position,
                                                                      &entities[ index ].send, 0x1234u, 0u, nullptr },
                                         nullptr, ReplicationPriority_Normal, 4u, ReplicationRemovalMode_Destroy );
                // Every client already has the entity: the bench measures the steady state.
                EntityReplicationState* pState = pWriter->findEntity( EntityId( 4u + index ) );
                for( ReplicationClientRecord& record : pState->records )
                {
                    record.state = ReplicationClientState_Created;
                    record.acknowledgedImageCrc = entities[ index ].send.crc;
                }
            }
        }
        ~OurIsland()
        {
            ReplicationWriter::destroy( pWriter );
            std::free( pBlock );
        }

        void change( uint32_t count )
        {
            for( uint32_t index = 0u; index < count; ++index )
            {
                changeCursor = ( changeCursor + 7919u ) % uint32_t( entities.size() );
                entities[ changeCursor ].set( changeCursor, serverTime );
            }
        }

        std::vector< uint32_t > firstPacketIds;
        uint64_t messages = 0u;

        DropSource source;

        uint64_t writeTick()
        {
            source.startTick();
            for( uint32_t client = 0u; client < clientCount; ++client )
            {
                pWriter->buildPackets( &source, client, 0.25f, serverTime, Origin, serverTime, 1u );
            }
            ++serverTime;
            return source.bits;
        }

        // After the timed write: the tick's packets read back for their message counts, and once the entities of
        // the first packet (steady state: every message is an update).
        void countMessages()
        {
            for( uint32_t packet = 0u; packet < source.packetCount; ++packet )
            {
                BitReadStream reader;
                reader.openBits( source.packets[ packet ], source.packetBits[ packet ] );
                UpdateEntityHeader header{};
                readMessage( &reader, header );
                const uint32_t count = uint32_t( reader.readBits( MessageCountBits ) );
                messages += count;
                if( packet != 0u || !firstPacketIds.empty() )
                {
                    continue;
                }
                static UpdateEntityMessage message;
                for( uint32_t index = 0u;
                     index < count && reader.readBits( EntityMessageKindBits ) == EntityMessageKind_Update; ++index )
                {
                    if( readMessage( &reader, message ) )
                    {
                        firstPacketIds.push_back( message.entityId );
                    }
                }
            }
        }

        // Entities whose image the first client has not acknowledged.
        uint32_t countBacklog() const
        {
            uint32_t count = 0u;
            for( uint32_t index = 0u; index < entities.size(); ++index )
            {
                count += pWriter->findEntity( EntityId( 4u + index ) )->records[ 0 ].acknowledgedImageCrc !=
                                 entities[ index ].send.crc
                             ? 1u
                             : 0u;
            }
            return count;
        }

        std::vector< uint8_t > acks[ MaxClientCount ];
        uint32_t statesAckedUpTo[ MaxClientCount ] = {};

        // The clients' acknowledgement messages, built before they are timed: the peer has none to build. The
        // states a client received are those the writer last sent it of the entities its new packets carried.
        void prepareAcks()
        {
            std::vector< std::pair< uint32_t, uint32_t > > states;
            for( uint32_t client = 0u; client < clientCount; ++client )
            {
                const uint32_t next = pWriter->clients[ client ].nextPacketId;
                const uint32_t first = next > OutstandingAcks ? next - OutstandingAcks : 0u;
                states.clear();
                for( uint32_t packet = std::max( first, statesAckedUpTo[ client ] ); packet < next; ++packet )
                {
                    const SentPacketEntities& sent =
                        pWriter->pSentPackets[ client * SentPacketHistoryCount + packet % SentPacketHistoryCount ];
                    for( uint32_t index = 0u; index < sent.slotCount; ++index )
                    {
                        const EntityReplicationState& entity = pWriter->pStates[ sent.slots[ index ] ];
                        const CompressedStateSender* pHistory =
                            entity.description.pSendBuffer != nullptr ? entity.description.pSendBuffer->pStateHistory
                                                                      : nullptr;
                        if( pHistory != nullptr && states.size() < MaxAckedStates )
                        {
                            states.emplace_back( entity.entityId, pHistory->pClientIds[ client ].lastSentId );
                        }
                    }
                }
                statesAckedUpTo[ client ] = next;
                acks[ client ] = makeAck( first, next - first, states );
            }
        }

        void acknowledge()
        {
            for( uint32_t client = 0u; client < clientCount; ++client )
            {
                BitReadStream reader;
                reader.open( acks[ client ].data(), acks[ client ].size() );
                pWriter->receiveClientStream( &reader, client );
            }
        }
    };
}  // namespace quor::bench_replication
