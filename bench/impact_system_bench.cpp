// The island's impact pass: ns per impact per tick for a typical tree (TriggerOnUpdate -> SelectShape ->
// AffiliationFilter -> ApplyModifierSimple) at 1,000 and 8,000 live impacts, against a plain loop doing the same
// work over flat records; and start/stop churn of the 8 MiB impact heap against malloc/free of the same blocks, bare and writing
// what a start writes (its header, node table, the node state an init sets and the user data).
// The four nodes are fakes of the same shape as the real ones (a selection of four targets in scratch memory, a
// filter that keeps half, a modifier that adds to its state) until the node families are built. Goal: 8,000
// impacts in under 10% of a 33 ms tick (3.3 ms, about 410 ns per impact).
// Churn, Release at machine load about 25, before and after a start kept the node layout of the descriptions started
// last (six runs of each, alternating): impact_churn / malloc_churn 2.7-5.5 (mostly about 4) -> 2.6-3.2,
// / malloc_write_churn 1.3-2.8 -> 1.2-1.6. Then, at load about 6, five alternating runs of each, before and after
// waiting blocks were kept in per-size stacks outside the blocks (a stop no longer writes into the freed block nor
// a start reads it) and a start wrote its header once and called only the nodes' init callbacks: impact_churn /
// malloc_churn median 3.16 -> 2.73, / malloc_write_churn 1.22 -> 1.11. Fetching a size's next block ahead was tried:
// under heavy load it helped, at light load the fetches cost more than they hid. What is left is memory: a start
// writes four to eight lines of a block freed long before (header, node states, node table, user data), where
// malloc's peer touches one or two, and a stop reads the handle tables and the live list's two neighbours.
// Later, at load 14-17, three runs of ten interleaved repetitions: impact_churn / malloc_churn 2.66-3.16, /
// malloc_write_churn 1.06-1.25, and malloc_write_churn / malloc_churn itself 2.13-2.98: the bytes any start has to
// write (header and user data) already cost malloc's peer more than twice its bare churn. Reading the node types
// from the kept layout instead of the new block, fetching the block's lines ahead, pointing at the kept node table
// instead of copying it, and 64-byte size classes were each tried: none moved the ratio beyond the machine's noise.
// Then the writing peer became malloc_start_churn, which writes all a start must write (also the node table and the
// state an init sets) into blocks sized from a started impact's layout. At load 26-27, five alternating runs of five
// interleaved repetitions, before and after a waiting block was taken and given back inline: impact_churn /
// malloc_churn median 2.90 -> 2.56, / malloc_start_churn 1.19 -> 1.07; malloc_start_churn / malloc_churn itself
// 2.39-2.48, so no heap brings the bare ratio near 2 while a start writes its block. Over the writing peer, a stop
// reads four lines of the tables (the slot's handle and pointer entries, the live list's two neighbours) where
// malloc's free reads one (the block's own header).
// Reading the node types and records back from the kept layout rather than the new block only moved where a
// sample waits (on the first store or read of the block while earlier stores wait for their lines).

#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_stack_allocator.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr uint32_t TargetCount = 4u;

        struct Target
        {
            EntityId id;
            float amount;
        };

        void handleTriggerOnUpdate( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                    const ImpactDataArray& )
        {
            const ImpactDataArray empty = { ImpactDataKind_None, nullptr, 0u };
            Impact::executeChildren( pImpact, pContext, empty, nodeIndex );
        }

        void handleSelectShape( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            auto* pTargets = static_cast< EntityInteractionData* >(
                pContext->pStackAllocator->allocate( sizeof( EntityInteractionData ) * TargetCount ) );
            if( pTargets == nullptr )
            {
                return;
            }
            for( uint32_t index = 0u; index < TargetCount; ++index )
            {
                pTargets[ index ] = EntityInteractionData{};
                pTargets[ index ].source.id = pImpact->getOwner();
                pTargets[ index ].target.id = EntityId( pImpact->getOwner() + index );
            }
            const ImpactDataArray selected = { EntityInteractionData::SignatureCrc, pTargets, TargetCount };
            Impact::executeChildren( pImpact, pContext, selected, nodeIndex );
            pContext->pStackAllocator->free( pTargets );
        }

        void handleAffiliationFilter( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                      const ImpactDataArray& input )
        {
            auto* pKept = static_cast< EntityInteractionData* >(
                pContext->pStackAllocator->allocate( sizeof( EntityInteractionData ) * input.count ) );
            if( pKept == nullptr )
            {
                return;
            }
            const auto* pInput = static_cast< const EntityInteractionData* >( input.pElements );
            uint64_t kept = 0u;
            for( uint64_t index = 0u; index < input.count; ++index )
            {
                if( ( pInput[ index ].target.id & 1u ) == 0u )
                {
                    pKept[ kept++ ] = pInput[ index ];
                }
            }
            const ImpactDataArray filtered = { EntityInteractionData::SignatureCrc, pKept, kept };
            Impact::executeChildren( pImpact, pContext, filtered, nodeIndex );
            pContext->pStackAllocator->free( pKept );
        }

        void handleApplyModifierSimple( Impact* pImpact, ImpactContext*, uint32_t nodeIndex,
                                        const ImpactDataArray& input )
        {
            float* pTotal = static_cast< float* >( pImpact->getNodeState( nodeIndex ) );
            const auto* pInput = static_cast< const EntityInteractionData* >( input.pElements );
            for( uint64_t index = 0u; index < input.count; ++index )
            {
                *pTotal += float( pInput[ index ].target.id ) * 0.5f;
            }
        }

        uint32_t initZero( Impact* pImpact, uint32_t nodeIndex, const void*, ImpactContext* )
        {
            *static_cast< float* >( pImpact->getNodeState( nodeIndex ) ) = 0.0f;
            return ImpactNodeResult_Success;
        }

        const ImpactNodeHandlerVariant s_trigger[] = { { ImpactDataKind_Any, &handleTriggerOnUpdate } };
        const ImpactNodeHandlerVariant s_select[] = { { ImpactDataKind_Any, &handleSelectShape } };
        const ImpactNodeHandlerVariant s_filter[] = { { EntityInteractionData::SignatureCrc,
                                                        &handleAffiliationFilter } };
        const ImpactNodeHandlerVariant s_modifier[] = { { EntityInteractionData::SignatureCrc,
                                                          &handleApplyModifierSimple } };
        ImpactNodeTypeSlot s_slots[ 4 ] = { -1, -1, -1, -1 };

        struct BenchIsland
        {
            bench::HeapAllocator<> allocator;
            NodeTypeRegistry registry;
            ImpactStackAllocator stack;
            ImpactContext context;
            ImpactSystem system;
            ImpactBuilder builder;

            BenchIsland()
            {
                registry.create( &allocator );
                registry.registerBaseNode();
                registry.registerType( &s_slots[ 0 ], 1u, nullptr, nullptr, s_trigger, 1u, 0x300d5f3eu,
                                       "TriggerOnUpdate" );
                registry.registerType( &s_slots[ 1 ], 8u, nullptr, nullptr, s_select, 1u, 0x69fb624au, "SelectShape" );
                registry.registerType( &s_slots[ 2 ], 8u, nullptr, nullptr, s_filter, 1u, 0x0d865330u,
                                       "AffiliationFilter" );
                registry.registerType( &s_slots[ 3 ], 16u, &initZero, nullptr, s_modifier, 1u, 0x72677608u,
                                       "Apply Modifier Simple" );
                stack.create( &allocator, 0x100000u, 16u, "new:ImpactStackAllocator" );
                context.pRegistry = &registry;
                context.pStackAllocator = &stack;
                system.create( &allocator, ImpactSystem::DefaultMemorySize, &context, &registry );
                const uint16_t trigger = builder.addNode( 0u, 0x300d5f3eu );
                const uint16_t select = builder.addNode( trigger, 0x69fb624au );
                const uint16_t filter = builder.addNode( select, 0x0d865330u );
                builder.addNode( filter, 0x72677608u );
                builder.finish( 1u, "typical", false );
            }
            ~BenchIsland()
            {
                system.destroy();
                stack.destroy( &allocator );
                registry.destroy();
            }
        };

        void BM_ImpactPass( benchmark::State& state )
        {
            auto pIsland = std::make_unique< BenchIsland >();
            const uint32_t count = uint32_t( state.range( 0 ) );
            for( uint32_t index = 0u; index < count; ++index )
            {
                impactsystem::ImpactId id;
                pIsland->system.startImpact( &id, EntityId( index % 4000u ), 0u, 0u, &pIsland->builder.description,
                                             impactsystem::InvalidImpactId, 0xffffffffu, nullptr, 0u );
            }
            for( auto _ : state )
            {
                pIsland->system.update();
                benchmark::ClobberMemory();
            }
            state.counters[ "ns/impact" ] = benchmark::Counter( double( count ), benchmark::Counter::kIsIterationInvariantRate |
                                                                                    benchmark::Counter::kInvert );
        }
        BENCHMARK( BM_ImpactPass )->Name( "impact_pass" )->Arg( 1000 )->Arg( 8000 )->Unit( benchmark::kMicrosecond );

        // The same work over flat records: four targets made, half kept, their amounts added.
        struct FlatImpact
        {
            EntityId owner;
            float total;
        };

        void BM_FlatLoop( benchmark::State& state )
        {
            const uint32_t count = uint32_t( state.range( 0 ) );
            std::vector< FlatImpact > impacts( count );
            for( uint32_t index = 0u; index < count; ++index )
            {
                impacts[ index ] = FlatImpact{ EntityId( index % 4000u ), 0.0f };
            }
            EntityInteractionData targets[ TargetCount ];
            EntityInteractionData kept[ TargetCount ];
            for( auto _ : state )
            {
                for( FlatImpact& impact : impacts )
                {
                    for( uint32_t index = 0u; index < TargetCount; ++index )
                    {
                        targets[ index ] = EntityInteractionData{};
                        targets[ index ].source.id = impact.owner;
                        targets[ index ].target.id = EntityId( impact.owner + index );
                    }
                    uint32_t keptCount = 0u;
                    for( uint32_t index = 0u; index < TargetCount; ++index )
                    {
                        if( ( targets[ index ].target.id & 1u ) == 0u )
                        {
                            kept[ keptCount++ ] = targets[ index ];
                        }
                    }
                    for( uint32_t index = 0u; index < keptCount; ++index )
                    {
                        impact.total += float( kept[ index ].target.id ) * 0.5f;
                    }
                }
                benchmark::DoNotOptimize( impacts.data() );
                benchmark::ClobberMemory();
            }
            state.counters[ "ns/impact" ] = benchmark::Counter( double( count ), benchmark::Counter::kIsIterationInvariantRate |
                                                                                    benchmark::Counter::kInvert );
        }
        BENCHMARK( BM_FlatLoop )->Name( "flat_loop" )->Arg( 1000 )->Arg( 8000 )->Unit( benchmark::kMicrosecond );
        QUOR_BENCH_RATIO( "impact_pass/1000", "flat_loop/1000" );
        QUOR_BENCH_RATIO( "impact_pass/8000", "flat_loop/8000" );

        // Start/stop churn: 4,000 live impacts with user data of 0 to 255 bytes; each iteration stops 256 at
        // pseudo-random places and starts 256 new ones. The counter shows whether a full table of 8,192 still fits
        // the heap afterwards (fragmentation).
        void BM_ImpactChurn( benchmark::State& state )
        {
            auto pIsland = std::make_unique< BenchIsland >();
            std::vector< impactsystem::ImpactId > live( 4000u );
            uint8_t userData[ 256 ] = {};
            uint32_t seed = 1u;
            auto next = [ &seed ]() {
                seed = seed * 1664525u + 1013904223u;
                return seed >> 8;
            };
            for( impactsystem::ImpactId& id : live )
            {
                pIsland->system.startImpact( &id, 1u, 0u, 0u, &pIsland->builder.description,
                                             impactsystem::InvalidImpactId, 0xffffffffu, userData, next() % 256u );
            }
            for( auto _ : state )
            {
                for( uint32_t round = 0u; round < 256u; ++round )
                {
                    impactsystem::ImpactId& id = live[ next() % live.size() ];
                    pIsland->system.stopImpact( id );
                    pIsland->system.startImpact( &id, 1u, 0u, 0u, &pIsland->builder.description,
                                                 impactsystem::InvalidImpactId, 0xffffffffu, userData, next() % 256u );
                }
            }
            uint32_t filled = 0u;
            impactsystem::ImpactId extra;
            while( pIsland->system.startImpact( &extra, 1u, 0u, 0u, &pIsland->builder.description,
                                                impactsystem::InvalidImpactId, 0xffffffffu, userData, 255u ) )
            {
                ++filled;
            }
            state.counters[ "table_filled_after_churn" ] = double( pIsland->system.countLiveImpacts( nullptr ) );
            state.counters[ "extra_started" ] = double( filled );
        }
        BENCHMARK( BM_ImpactChurn )->Name( "impact_churn" )->Unit( benchmark::kMicrosecond );

        // Where a start of the bench's description puts its parts, read from a started impact so that the peers
        // follow the block layout: the user data's offset (all before it is fixed by the description), the node
        // table and the state the modifier's init writes.
        struct ChurnBlockLayout
        {
            uint64_t userDataOffset = 0u;
            uint64_t nodeTableOffset = 0u;
            uint64_t nodeCount = 0u;
            uint64_t initStateOffset = 0u;
            ImpactNodeTableEntry nodeTable[ 8 ] = {};

            // The bytes a start asks its heap for.
            uint64_t getBlockSize( uint64_t userDataSize ) const
            {
                return ( userDataOffset + userDataSize + 15u ) & ~uint64_t( 15u );
            }
        };

        ChurnBlockLayout readChurnBlockLayout()
        {
            BenchIsland island;
            ChurnBlockLayout layout;
            const uint8_t userData = 0u;
            impactsystem::ImpactId id;
            if( !island.system.startImpact( &id, 1u, 0u, 0u, &island.builder.description,
                                            impactsystem::InvalidImpactId, 0xffffffffu, &userData, 1u ) )
            {
                return layout;
            }
            Impact* pImpact = island.system.getImpact( id );
            const uint8_t* pBlock = reinterpret_cast< const uint8_t* >( pImpact );
            uint64_t userDataSize = 0u;
            layout.userDataOffset = uint64_t( pImpact->getSourceData( &userDataSize ) - pBlock );
            layout.nodeTableOffset = uint64_t( reinterpret_cast< const uint8_t* >( pImpact->pNodeTable ) - pBlock );
            layout.nodeCount = pImpact->nodeCount;
            // Node 4, the modifier (node 0 is the builder's root).
            layout.initStateOffset = uint64_t( static_cast< const uint8_t* >( pImpact->getNodeState( 4u ) ) - pBlock );
            for( uint64_t index = 0u; index < layout.nodeCount && index < 8u; ++index )
            {
                layout.nodeTable[ index ] = pImpact->pNodeTable[ index ];
            }
            island.system.stopImpact( id );
            return layout;
        }

        // malloc and free of the blocks a start asks its heap for (the same sizes), nothing written.
        void BM_MallocChurn( benchmark::State& state )
        {
            const ChurnBlockLayout layout = readChurnBlockLayout();
            std::vector< void* > live( 4000u );
            uint32_t seed = 1u;
            auto next = [ &seed ]() {
                seed = seed * 1664525u + 1013904223u;
                return seed >> 8;
            };
            for( void*& pBlock : live )
            {
                pBlock = std::malloc( layout.getBlockSize( next() % 256u ) );
            }
            for( auto _ : state )
            {
                for( uint32_t round = 0u; round < 256u; ++round )
                {
                    // Kept by the store and a memory barrier, not DoNotOptimize on the pointer (see hidePointer):
                    // GCC 12 with the sanitizers lost the stored pointer (a slot freed twice, new blocks leaked).
                    const size_t slot = next() % live.size();
                    std::free( live[ slot ] );
                    void* pBlock = std::malloc( layout.getBlockSize( next() % 256u ) );
                    live[ slot ] = pBlock;
                    benchmark::ClobberMemory();
                }
            }
            for( void* pBlock : live )
            {
                std::free( pBlock );
            }
        }
        BENCHMARK( BM_MallocChurn )->Name( "malloc_churn" )->Unit( benchmark::kMicrosecond );
        QUOR_BENCH_RATIO( "impact_churn", "malloc_churn" );

        // The same blocks with the bytes a start has to write into each whatever its heap: the header, the node
        // table, the one node state that an init callback sets, and the user data. What a user of malloc would
        // write for the same impact.
        void BM_MallocStartChurn( benchmark::State& state )
        {
            const ChurnBlockLayout layout = readChurnBlockLayout();
            std::vector< void* > live( 4000u );
            uint8_t userData[ 256 ] = {};
            uint32_t seed = 1u;
            auto next = [ &seed ]() {
                seed = seed * 1664525u + 1013904223u;
                return seed >> 8;
            };
            auto startBlock = [ & ]( uint64_t userDataSize ) {
                uint8_t* pBlock = static_cast< uint8_t* >( std::malloc( layout.getBlockSize( userDataSize ) ) );
                std::memset( pBlock, 0, sizeof( Impact ) );
                std::memcpy( pBlock + layout.nodeTableOffset, layout.nodeTable,
                             sizeof( ImpactNodeTableEntry ) * layout.nodeCount );
                const float zero = 0.0f;
                std::memcpy( pBlock + layout.initStateOffset, &zero, sizeof( zero ) );
                std::memcpy( pBlock + layout.userDataOffset, userData, userDataSize );
                return pBlock;
            };
            for( void*& pBlock : live )
            {
                pBlock = startBlock( next() % 256u );
            }
            for( auto _ : state )
            {
                for( uint32_t round = 0u; round < 256u; ++round )
                {
                    const size_t slot = next() % live.size();
                    std::free( live[ slot ] );
                    live[ slot ] = startBlock( next() % 256u );
                    benchmark::ClobberMemory();
                }
            }
            for( void* pBlock : live )
            {
                std::free( pBlock );
            }
        }
        BENCHMARK( BM_MallocStartChurn )->Name( "malloc_start_churn" )->Unit( benchmark::kMicrosecond );
        QUOR_BENCH_RATIO( "impact_churn", "malloc_start_churn" );
    }  // namespace
}  // namespace quor

QUOR_BENCH_MAIN();
