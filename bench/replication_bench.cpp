// One island tick of entity replication for 4 clients in a steady state, for 1,000, 10,000 and 40,000 entities:
// 1% of the entities have changed and wait to be written, and as many change each tick as the packets carry
// (three packets of eight messages per client), so the backlog stays at 1%. Each client acknowledges its last 32
// packets after every tick. Timed apart: writing every client's packets (priorities, delta-coded states, at most
// three packets each) and processing the acknowledgements. The peer is the writer a user would write first: per
// client a copy of the last acknowledged image of every entity, a memcmp to find changes, a std::sort by priority,
// whole images in the packets, and a std::unordered_map from packet id to the images it carried ("ratio" lines
// after the run; the "messages" and "backlog" counters show both write as much and stay steady).
#include "replication/sources/global/replication_writer.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"

#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

namespace
{
    using namespace quor;

    constexpr uint32_t ClientCount = 4u;
    constexpr uint32_t OutstandingAcks = 32u;
    constexpr uint32_t PacketBytes = 1200u;
    constexpr uint32_t ImageBytes = 16u;
    constexpr uint32_t WrittenPerTick = 3u * 8u;  // messages per client and tick: three packets close after eight
    constexpr uint32_t WarmUpTicks = 64u;
    constexpr uint32_t AcknowledgedTicks = 400u;
    // Room for the newest states of 40,000 entities (an island's 2 MiB holds about one state each for 40,000): the
    // bench measures the writer, not a heap that runs out.
    constexpr uint64_t StateBlockBytes = 32u * 1024u * 1024u;
    const Vector3 Origin{ 0.0f, 0.0f, 0.0f, 0.0f };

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

    struct DropSource final : ReplicationPacketSource
    {
        uint8_t buffer[ PacketBytes ];
        BitWriteStream writer{};
        uint64_t bits = 0u;
        uint64_t messages = 0u;
        std::vector< uint8_t > firstPacket;  // kept for the agreement check
        bool keepFirst = false;

        BitWriteStream* allocatePacket() override
        {
            writer.open( buffer, PacketBytes );
            return &writer;
        }
        void discardPacket() override {}
        void sendPacket() override
        {
            if( keepFirst && firstPacket.empty() )
            {
                firstPacket.assign( buffer, buffer + writer.getByteCount() );
            }
            bits += writer.getBitPosition();
            BitReadStream reader;
            reader.open( buffer, writer.getByteCount() );
            UpdateEntityHeader header{};
            readMessage( &reader, header );
            messages += reader.readBits( MessageCountBits );
        }
    };

    // Every client acknowledges every message of its last 32 packets and every state it was sent (entity, state id).
    std::vector< uint8_t > makeAck( uint32_t firstPacket, uint32_t count,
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

        explicit OurIsland( uint32_t count ) : entities( count )
        {
            pBlock = std::aligned_alloc( 16u, StateBlockBytes );
            pWriter = ReplicationWriter::create( &allocator, MemoryRange{ pBlock, StateBlockBytes }, count + 4u,
                                                 getDefaultCreationParameterConfig() );
            for( uint32_t client = 0u; client < ClientCount; ++client )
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

        uint64_t writeTick()
        {
            DropSource source;
            source.keepFirst = firstPacketIds.empty();
            for( uint32_t client = 0u; client < ClientCount; ++client )
            {
                pWriter->buildPackets( &source, client, 0.25f, serverTime, Origin, serverTime, 1u );
            }
            if( source.keepFirst )
            {
                // Steady state: every message is an update.
                BitReadStream reader;
                reader.open( source.firstPacket.data(), source.firstPacket.size() );
                UpdateEntityHeader header{};
                readMessage( &reader, header );
                const uint32_t count = uint32_t( reader.readBits( MessageCountBits ) );
                static UpdateEntityMessage message;
                for( uint32_t index = 0u; index < count && reader.readBits( EntityMessageKindBits ) ==
                                                               EntityMessageKind_Update;
                     ++index )
                {
                    if( readMessage( &reader, message ) )
                    {
                        firstPacketIds.push_back( message.entityId );
                    }
                }
            }
            ++serverTime;
            messages += source.messages;
            return source.bits;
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

        std::vector< uint8_t > acks[ ClientCount ];
        uint32_t statesAckedUpTo[ ClientCount ] = {};

        // The clients' acknowledgement messages, built before they are timed: the peer has none to build. The
        // states a client received are those the writer last sent it of the entities its new packets carried.
        void prepareAcks()
        {
            std::vector< std::pair< uint32_t, uint32_t > > states;
            for( uint32_t client = 0u; client < ClientCount; ++client )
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
            for( uint32_t client = 0u; client < ClientCount; ++client )
            {
                BitReadStream reader;
                reader.open( acks[ client ].data(), acks[ client ].size() );
                pWriter->receiveClientStream( &reader, client );
            }
        }
    };

    // The first writer a user would write: whole images, a memcmp against the last acknowledged copy.
    struct PeerIsland
    {
        struct Candidate
        {
            uint32_t priority;
            uint32_t entity;
        };
        struct Client
        {
            std::vector< std::array< uint8_t, ImageBytes > > acknowledged;
            std::vector< uint32_t > lastSend;
            std::unordered_map< uint32_t, std::vector< std::pair< uint32_t, std::array< uint8_t, ImageBytes > > > >
                inFlight;
            uint32_t nextPacket = 0u;
        };

        std::vector< BenchEntity > entities;
        Client clients[ ClientCount ];
        uint32_t serverTime = 1u;
        uint32_t changeCursor = 0u;
        std::vector< Candidate > candidates;
        std::vector< uint32_t > firstPacketIds;
        uint64_t messages = 0u;

        explicit PeerIsland( uint32_t count ) : entities( count )
        {
            for( uint32_t index = 0u; index < count; ++index )
            {
                entities[ index ].init( index );
            }
            for( Client& client : clients )
            {
                client.acknowledged.resize( count );
                client.lastSend.assign( count, 0u - 8u );  // long ago: every entity may be sent at once
                for( uint32_t index = 0u; index < count; ++index )
                {
                    memcpy( client.acknowledged[ index ].data(), entities[ index ].image, ImageBytes );
                }
            }
        }

        void change( uint32_t count )
        {
            for( uint32_t index = 0u; index < count; ++index )
            {
                changeCursor = ( changeCursor + 7919u ) % uint32_t( entities.size() );
                entities[ changeCursor ].set( changeCursor, serverTime );
            }
        }

        uint64_t writeTick()
        {
            uint64_t bits = 0u;
            uint8_t buffer[ PacketBytes ];
            for( Client& client : clients )
            {
                candidates.clear();
                for( uint32_t index = 0u; index < entities.size(); ++index )
                {
                    if( memcmp( client.acknowledged[ index ].data(), entities[ index ].image, ImageBytes ) != 0 &&
                        serverTime - client.lastSend[ index ] > 8u )
                    {
                        const Vector3& p = entities[ index ].position;
                        const float d2 = std::min( p.x * p.x + p.y * p.y + p.z * p.z, 400.0f );
                        candidates.push_back( Candidate{
                            uint32_t( 10.0f * float( serverTime - client.lastSend[ index ] ) + 0.4f * ( 400.0f - d2 ) ),
                            index } );
                    }
                }
                std::sort( candidates.begin(), candidates.end(),
                           []( const Candidate& a, const Candidate& b ) { return a.priority > b.priority; } );
                size_t next = 0u;
                for( uint32_t packet = 0u; packet < 3u && ( packet == 0u || next < candidates.size() ); ++packet )
                {
                    BitWriteStream writer;
                    writer.open( buffer, PacketBytes );
                    writer.writeBits( 0u, 32u );
                    auto& carried = client.inFlight[ client.nextPacket++ ];
                    uint32_t messages = 0u;
                    while( next < candidates.size() && messages < 8u )
                    {
                        const uint32_t index = candidates[ next ].entity;
                        const uint64_t mark = writer.getBitPosition();
                        writer.writeBits( 4u + index, 16u );
                        writer.writeBytes( entities[ index ].image, ImageBytes );
                        if( writer.hasOverflow() )
                        {
                            writer.bitPosition = mark;
                            writer.overflow = false;
                            break;
                        }
                        std::array< uint8_t, ImageBytes > copy;
                        memcpy( copy.data(), entities[ index ].image, ImageBytes );
                        carried.emplace_back( index, copy );
                        if( &client == &clients[ 0 ] && client.nextPacket == 1u )
                        {
                            firstPacketIds.push_back( 4u + index );
                        }
                        client.lastSend[ index ] = serverTime;
                        ++messages;
                        ++next;
                        ++this->messages;
                    }
                    bits += writer.getBitPosition();
                }
            }
            ++serverTime;
            return bits;
        }

        void prepareAcks() {}

        uint32_t countBacklog() const
        {
            uint32_t count = 0u;
            for( uint32_t index = 0u; index < entities.size(); ++index )
            {
                count += memcmp( clients[ 0 ].acknowledged[ index ].data(), entities[ index ].image, ImageBytes ) != 0
                             ? 1u
                             : 0u;
            }
            return count;
        }

        void acknowledge()
        {
            for( Client& client : clients )
            {
                const uint32_t first = client.nextPacket > OutstandingAcks ? client.nextPacket - OutstandingAcks : 0u;
                for( uint32_t packet = first; packet < client.nextPacket; ++packet )
                {
                    const auto found = client.inFlight.find( packet );
                    if( found == client.inFlight.end() )
                    {
                        continue;
                    }
                    for( const auto& [ index, image ] : found->second )
                    {
                        client.acknowledged[ index ] = image;
                    }
                    client.inFlight.erase( found );
                }
            }
        }
    };

    using Clock = std::chrono::steady_clock;

    // Both benches run the same ticks and time a part of each: the first the packets, the second the
    // acknowledgements (a fixed number of ticks, since each costs a whole untimed write).
    enum class Timed
    {
        Write,
        Acknowledge,
    };

    template< typename Island >
    void runTicks( benchmark::State& state, Timed timed )
    {
        Island island( uint32_t( state.range( 0 ) ) );
        island.change( uint32_t( island.entities.size() ) / 100u );  // the backlog: 1% changed, not yet written
        for( uint32_t warm = 0u; warm < WarmUpTicks; ++warm )
        {
            island.change( WrittenPerTick );
            island.writeTick();
            island.prepareAcks();
            island.acknowledge();
        }
        island.messages = 0u;
        uint64_t bits = 0u;
        for( auto _ : state )
        {
            island.change( WrittenPerTick );
            const Clock::time_point writeStart = Clock::now();
            bits += island.writeTick();
            const Clock::time_point writeEnd = Clock::now();
            island.prepareAcks();
            const Clock::time_point ackStart = Clock::now();
            island.acknowledge();
            const Clock::time_point ackEnd = Clock::now();
            state.SetIterationTime( std::chrono::duration< double >( timed == Timed::Write ? writeEnd - writeStart
                                                                                           : ackEnd - ackStart )
                                        .count() );
        }
        benchmark::DoNotOptimize( bits );
        state.counters[ "messages" ] = benchmark::Counter( double( island.messages ), benchmark::Counter::kAvgIterations );
        state.counters[ "backlog" ] = double( island.countBacklog() );
    }

    // Both writers choose the same entities for one client's first packet before anything is timed.
    bool sameChoice()
    {
        OurIsland ours( 1000u );
        PeerIsland peer( 1000u );
        for( uint32_t index = 0u; index < 5u; ++index )
        {
            ours.entities[ index * 100u ].set( 7u, 7u );
            peer.entities[ index * 100u ].set( 7u, 7u );
        }
        ours.serverTime = peer.serverTime = 20u;
        ours.writeTick();
        peer.writeTick();
        std::sort( ours.firstPacketIds.begin(), ours.firstPacketIds.end() );
        std::sort( peer.firstPacketIds.begin(), peer.firstPacketIds.end() );
        return ours.firstPacketIds.size() == 5u && ours.firstPacketIds == peer.firstPacketIds;
    }

    void BM_ReplicationTick( benchmark::State& state )
    {
        if( !sameChoice() )
        {
            state.SkipWithError( "the writers disagree" );
            return;
        }
        runTicks< OurIsland >( state, Timed::Write );
    }
    void BM_ReplicationTickNaive( benchmark::State& state ) { runTicks< PeerIsland >( state, Timed::Write ); }
    void BM_ReplicationAcks( benchmark::State& state ) { runTicks< OurIsland >( state, Timed::Acknowledge ); }
    void BM_ReplicationAcksNaive( benchmark::State& state ) { runTicks< PeerIsland >( state, Timed::Acknowledge ); }

    BENCHMARK( BM_ReplicationTick )->Arg( 1000 )->Arg( 10000 )->Arg( 40000 )->UseManualTime()->Unit( benchmark::kMillisecond );
    BENCHMARK( BM_ReplicationTickNaive )->Arg( 1000 )->Arg( 10000 )->Arg( 40000 )->UseManualTime()->Unit( benchmark::kMillisecond );
    BENCHMARK( BM_ReplicationAcks )->Arg( 1000 )->Arg( 10000 )->Arg( 40000 )->UseManualTime()->Iterations( AcknowledgedTicks )->Unit( benchmark::kMillisecond );
    BENCHMARK( BM_ReplicationAcksNaive )->Arg( 1000 )->Arg( 10000 )->Arg( 40000 )->UseManualTime()->Iterations( AcknowledgedTicks )->Unit( benchmark::kMillisecond );

    QUOR_BENCH_RATIO( "BM_ReplicationTick/1000/manual_time", "BM_ReplicationTickNaive/1000/manual_time" );
    QUOR_BENCH_RATIO( "BM_ReplicationTick/10000/manual_time", "BM_ReplicationTickNaive/10000/manual_time" );
    QUOR_BENCH_RATIO( "BM_ReplicationTick/40000/manual_time", "BM_ReplicationTickNaive/40000/manual_time" );
    QUOR_BENCH_RATIO( "BM_ReplicationAcks/1000/iterations:400/manual_time",
                      "BM_ReplicationAcksNaive/1000/iterations:400/manual_time" );
    QUOR_BENCH_RATIO( "BM_ReplicationAcks/10000/iterations:400/manual_time",
                      "BM_ReplicationAcksNaive/10000/iterations:400/manual_time" );
    QUOR_BENCH_RATIO( "BM_ReplicationAcks/40000/iterations:400/manual_time",
                      "BM_ReplicationAcksNaive/40000/iterations:400/manual_time" );
}  // namespace

QUOR_BENCH_MAIN();
