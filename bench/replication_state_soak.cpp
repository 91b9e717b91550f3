// Replication with the island's 2 MiB compressed-state block under load: 40,000 replicated entities and 4 clients,
// 5% of the entities changing every tick for a while, then quiet ticks until every client holds every entity's
// newest image. Every client acknowledges its packets and states after each tick. Printed every 100 ticks and at the
// end: the delayed states (entity images a client does not hold yet: they wait for a later packet, the oldest and
// nearest first), the states the writer could not store (dropped: the update is not written; must stay 0), and the
// states other entities gave up to make room (those entities send a full state next). Exits with 1 when a state was
// dropped or the clients did not catch up.
//
//   replication_state_soak [entities, default 40000] [changing ticks, default 300]
#include "replication/sources/global/server_entity_system.h"

#include "base/sources/global/trace.h"

#include "replication_bench_island.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    using namespace quor;
    using namespace quor::bench_replication;

    constexpr uint32_t ClientCount = 4u;

    // Entity images that a client has not acknowledged, over all clients.
    uint64_t countDelayed( const OurIsland& island )
    {
        uint64_t count = 0u;
        for( uint32_t index = 0u; index < island.entities.size(); ++index )
        {
            const EntityReplicationState* pState = island.pWriter->findEntity( EntityId( 4u + index ) );
            for( uint32_t client = 0u; client < ClientCount; ++client )
            {
                count += pState->records[ client ].acknowledgedImageCrc != island.entities[ index ].send.crc ? 1u : 0u;
            }
        }
        return count;
    }
}  // namespace

int main( int argumentCount, char** ppArguments )
{
    // The heap's "out of memory" lines would drown the table.
    setTraceLevel( TraceLevel_Fatal );
    const uint32_t entityCount =
        argumentCount > 1 ? uint32_t( std::strtoul( ppArguments[ 1 ], nullptr, 10 ) ) : 40000u;
    const uint32_t changingTicks = argumentCount > 2 ? uint32_t( std::strtoul( ppArguments[ 2 ], nullptr, 10 ) ) : 300u;
    if( entityCount == 0u || entityCount > 40000u )
    {
        std::fprintf( stderr, "usage: replication_state_soak [entities, 1 to 40000] [changing ticks]\n" );
        return 2;
    }
    OurIsland island( entityCount, ClientCount, ServerEntitySystem::IslandReplicationMemorySize );
    // Each client drains at most three packets of eight messages a tick.
    const uint64_t tickLimit = uint64_t( changingTicks ) + entityCount / 8u + 1000u;
    const uint32_t changesPerTick = entityCount / 20u != 0u ? entityCount / 20u : 1u;
    uint64_t delayedTotal = 0u;
    uint64_t delayedPeak = 0u;
    uint64_t tick = 0u;
    uint64_t delayed = 0u;
    std::printf( "tick  delayed  dropped  shed\n" );
    for( ;; )
    {
        if( tick < changingTicks )
        {
            island.change( changesPerTick );
        }
        island.writeTick();
        island.prepareAcks();
        island.acknowledge();
        ++tick;
        delayed = countDelayed( island );
        delayedTotal += delayed;
        delayedPeak = delayed > delayedPeak ? delayed : delayedPeak;
        if( tick % 100u == 0u )
        {
            std::printf( "%4llu  %7llu  %7llu  %llu\n", static_cast< unsigned long long >( tick ),
                         static_cast< unsigned long long >( delayed ),
                         static_cast< unsigned long long >( island.pWriter->refusedStateCount ),
                         static_cast< unsigned long long >( island.pWriter->shedStateCount ) );
        }
        if( ( tick >= changingTicks && delayed == 0u ) || tick >= tickLimit )
        {
            break;
        }
    }
    const uint64_t dropped = island.pWriter->refusedStateCount;
    std::printf( "entities %u, clients %u, ticks %llu (%u changing)\n", entityCount, ClientCount,
                 static_cast< unsigned long long >( tick ), changingTicks );
    std::printf( "dropped states: %llu\n", static_cast< unsigned long long >( dropped ) );
    std::printf( "delayed states: peak %llu, entity-ticks waiting %llu, left at the end %llu\n",
                 static_cast< unsigned long long >( delayedPeak ), static_cast< unsigned long long >( delayedTotal ),
                 static_cast< unsigned long long >( delayed ) );
    std::printf( "kept states given up for room: %llu\n",
                 static_cast< unsigned long long >( island.pWriter->shedStateCount ) );
    return dropped == 0u && delayed == 0u ? 0 : 1;
}
