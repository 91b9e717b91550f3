// One island tick of entity replication for 4 clients: writing every client's packets (priorities over all
// replicated entities, delta-coded states, at most three packets each) for 1,000, 10,000 and 40,000 entities with
// 32 packet acknowledgements outstanding per client, and the acknowledgement processing alone. The peer is the
// writer a user would write first: per client a copy of the last acknowledged image of every entity, a memcmp
// to find changes, a std::sort by priority, whole images in the packets, and a std::unordered_map from packet id to
// the images it carried ("ratio" lines after the run).
#include "replication/sources/global/replication_writer.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"

#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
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
        }
    };

    // Every client acknowledges every message of its last 32 packets and every state it was sent.
    std::vector< uint8_t > makeAck( uint32_t firstPacket, uint32_t count )
    {
        std::vector< uint8_t > bytes( 16u + count * 8u, 0u );
        BitWriteStream writer;
        writer.open( bytes.data(), bytes.size() );
        writer.writeBits( 1u, 8u );
        writer.writeBits( count, 16u );
        for( uint32_t index = 0u; index < count; ++index )
        {
            writer.writeBits( firstPacket + index, 32u );
            writer.writeBits( 0xffffffffu, 32u );
        }
        writer.writeBits( 0u, 16u );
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
            pBlock = std::aligned_alloc( 16u, 2u * 1024u * 1024u );
            pWriter = ReplicationWriter::create( &allocator, MemoryRange{ pBlock, 2u * 1024u * 1024u }, count + 4u,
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

        // One entity in a hundred changes per tick.
        void change()
        {
            const uint32_t count = uint32_t( entities.size() ) / 100u + 1u;
            for( uint32_t index = 0u; index < count; ++index )
            {
                changeCursor = ( changeCursor + 7919u ) % uint32_t( entities.size() );
                entities[ changeCursor ].set( changeCursor, serverTime );
            }
        }

        std::vector< uint32_t > firstPacketIds;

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
            return source.bits;
        }

        std::vector< uint8_t > acks[ ClientCount ];

        // The clients' acknowledgement messages, built before they are timed: the peer has none to build.
        void prepareAcks()
        {
            for( uint32_t client = 0u; client < ClientCount; ++client )
            {
                const uint32_t next = pWriter->clients[ client ].nextPacketId;
                const uint32_t first = next > OutstandingAcks ? next - OutstandingAcks : 0u;
                acks[ client ] = makeAck( first, next - first );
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

        explicit PeerIsland( uint32_t count ) : entities( count )
        {
            for( uint32_t index = 0u; index < count; ++index )
            {
                entities[ index ].init( index );
            }
            for( Client& client : clients )
            {
                client.acknowledged.resize( count );
                client.lastSend.assign( count, 0u );
                for( uint32_t index = 0u; index < count; ++index )
                {
                    memcpy( client.acknowledged[ index ].data(), entities[ index ].image, ImageBytes );
                }
            }
        }

        void change()
        {
            const uint32_t count = uint32_t( entities.size() ) / 100u + 1u;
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
                    }
                    bits += writer.getBitPosition();
                }
            }
            ++serverTime;
            return bits;
        }

        void prepareAcks() {}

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

    template< typename Island >
    void runWrite( benchmark::State& state )
    {
        Island island( uint32_t( state.range( 0 ) ) );
        for( uint32_t warm = 0u; warm < 40u; ++warm )
        {
            island.change();
            island.writeTick();
            if( warm % 8u == 7u )
            {
                island.prepareAcks();
                island.acknowledge();  // keeps 32 acknowledgements outstanding per client
            }
        }
        uint32_t tick = 0u;
        for( auto _ : state )
        {
            island.change();
            benchmark::DoNotOptimize( island.writeTick() );
            if( ++tick % 8u == 0u )
            {
                state.PauseTiming();
                island.prepareAcks();
                island.acknowledge();
                state.ResumeTiming();
            }
        }
    }

    template< typename Island >
    void runAcknowledge( benchmark::State& state )
    {
        Island island( uint32_t( state.range( 0 ) ) );
        for( auto _ : state )
        {
            state.PauseTiming();
            for( uint32_t tick = 0u; tick < 8u; ++tick )
            {
                island.change();
                island.writeTick();
            }
            island.prepareAcks();
            state.ResumeTiming();
            island.acknowledge();
        }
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
        runWrite< OurIsland >( state );
    }
    void BM_ReplicationTickNaive( benchmark::State& state ) { runWrite< PeerIsland >( state ); }
    void BM_ReplicationAcks( benchmark::State& state ) { runAcknowledge< OurIsland >( state ); }
    void BM_ReplicationAcksNaive( benchmark::State& state ) { runAcknowledge< PeerIsland >( state ); }

    BENCHMARK( BM_ReplicationTick )->Arg( 1000 )->Arg( 10000 )->Arg( 40000 )->Unit( benchmark::kMillisecond );
    BENCHMARK( BM_ReplicationTickNaive )->Arg( 1000 )->Arg( 10000 )->Arg( 40000 )->Unit( benchmark::kMillisecond );
    BENCHMARK( BM_ReplicationAcks )->Arg( 1000 )->Arg( 10000 )->Arg( 40000 )->Unit( benchmark::kMillisecond );
    BENCHMARK( BM_ReplicationAcksNaive )->Arg( 1000 )->Arg( 10000 )->Arg( 40000 )->Unit( benchmark::kMillisecond );

    QUOR_BENCH_RATIO( "BM_ReplicationTick/1000", "BM_ReplicationTickNaive/1000" );
    QUOR_BENCH_RATIO( "BM_ReplicationTick/10000", "BM_ReplicationTickNaive/10000" );
    QUOR_BENCH_RATIO( "BM_ReplicationTick/40000", "BM_ReplicationTickNaive/40000" );
    QUOR_BENCH_RATIO( "BM_ReplicationAcks/1000", "BM_ReplicationAcksNaive/1000" );
    QUOR_BENCH_RATIO( "BM_ReplicationAcks/10000", "BM_ReplicationAcksNaive/10000" );
    QUOR_BENCH_RATIO( "BM_ReplicationAcks/40000", "BM_ReplicationAcksNaive/40000" );
}  // namespace

QUOR_BENCH_MAIN();
