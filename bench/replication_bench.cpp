// One island tick of entity replication in a steady state, for 1,000, 10,000 and 40,000 entities and 1, 2 or 4
// clients: 1% of the entities have changed and wait to be written, and as many change each tick as the packets carry
// (three packets of eight messages per client), so the backlog stays at 1%. Each client acknowledges its last 32
// packets after every tick. Timed apart: writing every client's packets (priorities, delta-coded states, at most
// three packets each, every packet of the tick into a buffer of its own) and processing the acknowledgements. Two
// peers:
// - the floor: what any writer has to do, and nothing more: one pass over the entities' image CRCs into a flat array,
//   per client a scan of that array against the client's acknowledged CRCs, and a byte delta of each entity written
//   against the client's acknowledged image; no priorities, no histories, no records;
// - the naive writer a user would write first: per client a copy of the last acknowledged image of every entity, a
//   memcmp to find changes, a std::sort by priority, whole images in the packets, and a std::unordered_map from
//   packet id to the images it carried.
// "ratio" lines after the run; the "messages" and "backlog" counters show that all write as much and stay steady.
#include "replication/sources/global/buffer_delta.h"
#include "replication/sources/global/replication_writer.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"

#include "bench_heap_allocator.h"
#include "bench_ratio.h"
#include "replication_bench_island.h"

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
    using namespace quor::bench_replication;

    constexpr uint32_t WrittenPerTick = 3u * 8u;  // messages per client and tick: three packets close after eight
    constexpr uint32_t WarmUpTicks = 64u;
    constexpr uint32_t AcknowledgedTicks = 400u;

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
        std::vector< Client > clients;
        uint32_t serverTime = 1u;
        uint32_t changeCursor = 0u;
        std::vector< Candidate > candidates;
        std::vector< uint32_t > firstPacketIds;
        uint64_t messages = 0u;
        // Every packet of a tick in a buffer of its own, as our writer's source hands them out.
        uint8_t packets[ MaxClientCount * MaxPacketsPerCall ][ PacketBytes ];

        PeerIsland( uint32_t count, uint32_t clientCount ) : entities( count ), clients( clientCount )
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
            uint32_t packetCount = 0u;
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
                    writer.open( packets[ packetCount++ ], PacketBytes );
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

        void countMessages() {}  // counted as written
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

    // The floor: the least a writer of the same packets does. One pass gathers the image CRCs (the images change
    // behind the writer's back: it has to look), each client's pass compares them with what it acknowledged, and the
    // first changed entities, as many as the packets carry, go out as byte deltas against the acknowledged image.
    struct FloorIsland
    {
        struct Client
        {
            std::vector< uint32_t > acknowledgedCrc;
            std::vector< std::array< uint8_t, ImageBytes > > acknowledged;
            std::vector< uint32_t > written;  // entities of this tick's packets
        };

        std::vector< BenchEntity > entities;
        std::vector< Client > clients;
        std::vector< uint32_t > crcs;
        std::vector< uint32_t > changed;
        uint32_t serverTime = 1u;
        uint32_t changeCursor = 0u;
        uint64_t messages = 0u;
        uint8_t packets[ MaxClientCount * MaxPacketsPerCall ][ PacketBytes ];

        FloorIsland( uint32_t count, uint32_t clientCount ) : entities( count ), clients( clientCount ), crcs( count )
        {
            for( uint32_t index = 0u; index < count; ++index )
            {
                entities[ index ].init( index );
            }
            for( Client& client : clients )
            {
                client.acknowledgedCrc.resize( count );
                client.acknowledged.resize( count );
                for( uint32_t index = 0u; index < count; ++index )
                {
                    client.acknowledgedCrc[ index ] = entities[ index ].send.crc;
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
            const uint32_t count = uint32_t( entities.size() );
            for( uint32_t index = 0u; index < count; ++index )
            {
                crcs[ index ] = entities[ index ].send.crc;
            }
            uint64_t bits = 0u;
            uint32_t packetCount = 0u;
            uint8_t delta[ ImageBytes + 8u ];
            for( Client& client : clients )
            {
                changed.clear();
                const uint32_t* pAcknowledged = client.acknowledgedCrc.data();
                for( uint32_t index = 0u; index < count; ++index )
                {
                    if( crcs[ index ] != pAcknowledged[ index ] )
                    {
                        changed.push_back( index );
                    }
                }
                client.written.clear();
                size_t next = 0u;
                for( uint32_t packet = 0u; packet < 3u && ( packet == 0u || next < changed.size() ); ++packet )
                {
                    BitWriteStream writer;
                    writer.open( packets[ packetCount++ ], PacketBytes );
                    writer.writeBits( 0u, 32u );
                    for( uint32_t written = 0u; written < 8u && next < changed.size(); ++written, ++next )
                    {
                        const uint32_t index = changed[ next ];
                        uint32_t size = 0u;
                        const bool isDelta = encodeBufferDelta( delta, &size, sizeof( delta ),
                                                                client.acknowledged[ index ].data(),
                                                                entities[ index ].image, ImageBytes );
                        writer.writeBits( 4u + index, 16u );
                        writer.writeBits( isDelta ? size : ImageBytes, 8u );
                        writer.writeBytes( isDelta ? delta : entities[ index ].image, isDelta ? size : ImageBytes );
                        client.written.push_back( index );
                        ++messages;
                    }
                    bits += writer.getBitPosition();
                }
            }
            ++serverTime;
            return bits;
        }

        void countMessages() {}  // counted as written
        void prepareAcks() {}

        // Every message arrives.
        void acknowledge()
        {
            for( Client& client : clients )
            {
                for( const uint32_t index : client.written )
                {
                    client.acknowledgedCrc[ index ] = entities[ index ].send.crc;
                    memcpy( client.acknowledged[ index ].data(), entities[ index ].image, ImageBytes );
                }
            }
        }

        uint32_t countBacklog() const
        {
            uint32_t count = 0u;
            for( uint32_t index = 0u; index < entities.size(); ++index )
            {
                count += clients[ 0 ].acknowledgedCrc[ index ] != entities[ index ].send.crc ? 1u : 0u;
            }
            return count;
        }
    };

    using Clock = std::chrono::steady_clock;

    // The benches run the same ticks and time a part of each: the packets, or the acknowledgements (a fixed number
    // of ticks, since each costs a whole untimed write).
    enum class Timed
    {
        Write,
        Acknowledge,
    };

    template< typename Island >
    void runTicks( benchmark::State& state, Timed timed )
    {
        Island island( uint32_t( state.range( 0 ) ), uint32_t( state.range( 1 ) ) );
        island.change( uint32_t( island.entities.size() ) / 100u );  // the backlog: 1% changed, not yet written
        for( uint32_t warm = 0u; warm < WarmUpTicks; ++warm )
        {
            island.change( WrittenPerTick );
            island.writeTick();
            island.countMessages();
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
            island.countMessages();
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
        OurIsland ours( 1000u, MaxClientCount );
        PeerIsland peer( 1000u, MaxClientCount );
        for( uint32_t index = 0u; index < 5u; ++index )
        {
            ours.entities[ index * 100u ].set( 7u, 7u );
            peer.entities[ index * 100u ].set( 7u, 7u );
        }
        ours.serverTime = peer.serverTime = 20u;
        ours.writeTick();
        ours.countMessages();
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
    void BM_ReplicationTickFloor( benchmark::State& state ) { runTicks< FloorIsland >( state, Timed::Write ); }
    void BM_ReplicationTickNaive( benchmark::State& state ) { runTicks< PeerIsland >( state, Timed::Write ); }
    void BM_ReplicationAcks( benchmark::State& state ) { runTicks< OurIsland >( state, Timed::Acknowledge ); }
    void BM_ReplicationAcksNaive( benchmark::State& state ) { runTicks< PeerIsland >( state, Timed::Acknowledge ); }

    // Entities by clients: the scale curve against the floor at 1, 2 and 4 clients, the naive writer and the
    // acknowledgements at 4.
    void scaleArguments( benchmark::internal::Benchmark* pBenchmark )
    {
        for( const int64_t clients : { 1, 2, 4 } )
        {
            for( const int64_t entities : { 1000, 10000, 40000 } )
            {
                pBenchmark->Args( { entities, clients } );
            }
        }
    }
    void fourClientArguments( benchmark::internal::Benchmark* pBenchmark )
    {
        for( const int64_t entities : { 1000, 10000, 40000 } )
        {
            pBenchmark->Args( { entities, 4 } );
        }
    }

    BENCHMARK( BM_ReplicationTick )->Apply( scaleArguments )->UseManualTime()->Unit( benchmark::kMicrosecond );
    BENCHMARK( BM_ReplicationTickFloor )->Apply( scaleArguments )->UseManualTime()->Unit( benchmark::kMicrosecond );
    BENCHMARK( BM_ReplicationTickNaive )->Apply( fourClientArguments )->UseManualTime()->Unit( benchmark::kMicrosecond );
    BENCHMARK( BM_ReplicationAcks )->Apply( fourClientArguments )->UseManualTime()->Iterations( bench::getIterations( AcknowledgedTicks ) )->Unit( benchmark::kMicrosecond );
    BENCHMARK( BM_ReplicationAcksNaive )->Apply( fourClientArguments )->UseManualTime()->Iterations( bench::getIterations( AcknowledgedTicks ) )->Unit( benchmark::kMicrosecond );

#define QUOR_REPLICATION_RATIOS( entities, clients )                                                                   \
    QUOR_BENCH_RATIO( "BM_ReplicationTick/" #entities "/" #clients "/manual_time",                                      \
                      "BM_ReplicationTickFloor/" #entities "/" #clients "/manual_time" )
    QUOR_REPLICATION_RATIOS( 1000, 1 );
    QUOR_REPLICATION_RATIOS( 10000, 1 );
    QUOR_REPLICATION_RATIOS( 40000, 1 );
    QUOR_REPLICATION_RATIOS( 1000, 2 );
    QUOR_REPLICATION_RATIOS( 10000, 2 );
    QUOR_REPLICATION_RATIOS( 40000, 2 );
    QUOR_REPLICATION_RATIOS( 1000, 4 );
    QUOR_REPLICATION_RATIOS( 10000, 4 );
    QUOR_REPLICATION_RATIOS( 40000, 4 );
#undef QUOR_REPLICATION_RATIOS
    QUOR_BENCH_RATIO( "BM_ReplicationTick/1000/4/manual_time", "BM_ReplicationTickNaive/1000/4/manual_time" );
    QUOR_BENCH_RATIO( "BM_ReplicationTick/10000/4/manual_time", "BM_ReplicationTickNaive/10000/4/manual_time" );
    QUOR_BENCH_RATIO( "BM_ReplicationTick/40000/4/manual_time", "BM_ReplicationTickNaive/40000/4/manual_time" );
    QUOR_BENCH_RATIO( "BM_ReplicationAcks/1000/4/iterations:400/manual_time",
                      "BM_ReplicationAcksNaive/1000/4/iterations:400/manual_time" );
    QUOR_BENCH_RATIO( "BM_ReplicationAcks/10000/4/iterations:400/manual_time",
                      "BM_ReplicationAcksNaive/10000/4/iterations:400/manual_time" );
    QUOR_BENCH_RATIO( "BM_ReplicationAcks/40000/4/iterations:400/manual_time",
                      "BM_ReplicationAcksNaive/40000/4/iterations:400/manual_time" );
}  // namespace

QUOR_BENCH_MAIN();
