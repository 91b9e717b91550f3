// Lookups of the blocking entity at a voxel among 5,000 props, through the chunk index and by the walk over all
// blocking components, paired with a hash map from voxel to entity that a user might keep instead, on the same
// queries; all three give the same answers. The index is also measured with a shape change before every 1,024th and
// every 16th lookup, paired with the walk that needs no rebuild.
#include "base/sources/global/memory_allocator.h"
#include "bench_ratio.h"
#include "world_blocking/sources/global/world_blocking.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

namespace
{
    using namespace quor;

    // Each prop blocks 21 cells: 3 trunk, 9 crown and 9 free. Each benchmark iteration runs all
    // 1024 queries.
    constexpr uint32_t PropCount = 5000u;
    constexpr uint32_t QueryCount = 1024u;

    // Built once through `getSetup`. It holds the prop components, the shape they share, the query
    // voxels, and the map the peer side looks voxels up in.
    struct Setup
    {
        std::vector< Vector3 > trunk;
        std::vector< Vector3 > crown;
        std::vector< Vector3 > free;
        BlockEntry entries[ 3 ];
        BlockingConfig config{};
        WorldBlockingInitData initData{};
        std::vector< WorldBlockingComponentState > components;
        std::vector< VoxelIndex > queries;
        std::unordered_map< VoxelIndex, EntityId > map;

        Setup()
        {
            // A tree: a trunk of 3, a crown of 3 x 3 marker cells, free cells above.
            for( int y = 0; y < 3; ++y )
            {
                trunk.push_back( Vector3{ 0.0f, float( y ), 0.0f, 0.0f } );
            }
            for( int x = -1; x <= 1; ++x )
            {
                for( int z = -1; z <= 1; ++z )
                {
                    crown.push_back( Vector3{ float( x ), 3.0f, float( z ), 0.0f } );
                    free.push_back( Vector3{ float( x ), 4.0f, float( z ), 0.0f } );
                }
            }
            // The shape's spans point into the vectors above, so those vectors must outlive the
            // config and every component built from it.
            entries[ 0 ] = BlockEntry{ BlockTypeIds( 5 ), { trunk.data(), uint32_t( trunk.size() ) } };
            entries[ 1 ] = BlockEntry{ BlockTypeIds_InvisibleCollision, { crown.data(), uint32_t( crown.size() ) } };
            entries[ 2 ] = BlockEntry{ BlockTypeIds_Empty, { free.data(), uint32_t( free.size() ) } };
            config.blockData = { entries, 3u };
            initData.commonInitData.blockingConfigs = { &config, 1u };

            std::mt19937 engine( 7u );
            // Horizontal positions run from 2 to 1020, so crown offsets of -1 to 1 keep every cell
            // between 1 and 1021 on x and z.
            std::uniform_int_distribution< uint32_t > horizontal( 2u, 1020u );
            std::uniform_int_distribution< uint32_t > vertical( 20u, 200u );
            // An island with no chunks that accepts every voxel, so `setBlockingState` has
            // something to work against.
            struct NoIsland final : WorldBlockingIsland
            {
                const ChunkHandler* getChunks() const override { return nullptr; }
                void setBlockAtIndex( uint8_t, VoxelIndex ) override {}
                void removeVoxel( VoxelIndex ) override {}
                bool postDestroyEvent( EntityId, bool ) override { return true; }
                void postMarkAsDirtyForSave( EntityId ) override {}
                bool canAddVoxelAt( VoxelIndex, uint16_t ) override { return true; }
            } island;
            components.resize( PropCount );
            for( uint32_t i = 0u; i < PropCount; ++i )
            {
                WorldBlockingComponentState& component = components[ i ];
                component = WorldBlockingComponentState{};
                component.header.entityId = EntityId( i );
                component.header.flags = ComponentFlag_Active;
                // The +0.5 puts each prop at a voxel centre, so adding integer offsets lands on
                // voxel centres as well.
                component.position = Vector3{ float( horizontal( engine ) ) + 0.5f, float( vertical( engine ) ) + 0.5f,
                                              float( horizontal( engine ) ) + 0.5f, 0.0f };
                component.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                WorldBlocking::create( &component, &initData );
                WorldBlocking::setBlockingState( &component, &island, 0u );
            }
            // The map keeps the first owner of a voxel, as the walk finds it.
            for( uint32_t i = 0u; i < PropCount; ++i )
            {
                const WorldBlockingComponentState& component = components[ i ];
                // Cells are visited by component, then trunk, crown and free. `emplace` leaves an
                // existing key alone, so if props 3 and 9 share a voxel, it maps to 3.
                for( const std::vector< Vector3 >* pList : { &trunk, &crown, &free } )
                {
                    for( const Vector3& offset : *pList )
                    {
                        const VoxelIndex index = encodeVoxelMortonIndex( component.position.x + offset.x,
                                                                         component.position.y + offset.y,
                                                                         component.position.z + offset.z );
                        map.emplace( index, component.header.entityId );
                    }
                }
            }
            // Half the queries hit a prop's voxel, half a random voxel (mostly a miss).
            std::uniform_int_distribution< uint32_t > pick( 0u, PropCount - 1u );
            for( uint32_t q = 0u; q < QueryCount; ++q )
            {
                if( q % 2u == 0u )
                {
                    const Vector3& p = components[ pick( engine ) ].position;
                    // Offset (0, 3, 1) is a crown cell, so even-numbered queries land on a prop's
                    // voxel.
                    queries.push_back( encodeVoxelMortonIndex( p.x, p.y + 3.0f, p.z + 1.0f ) );
                }
                else
                {
                    // Odd-numbered queries use integer coordinates drawn from the same ranges as
                    // the props.
                    queries.push_back( encodeVoxelMortonIndexInteger( horizontal( engine ), vertical( engine ),
                                                                      horizontal( engine ) ) );
                }
            }
        }

        WorldBlockingComponents all( WorldBlockingIndex* pIndex = nullptr ) const
        {
            // With a null index the lookup walks every component; with an index it goes through
            // the chunk index. The `const_cast` is there because `fromSpan` takes a mutable span.
            return WorldBlockingComponents::fromSpan(
                { const_cast< WorldBlockingComponentState* >( components.data() ), components.size() }, pIndex );
        }

        EntityId lookUp( VoxelIndex index ) const
        {
            const auto found = map.find( index );
            // A miss gives `InvalidEntityId`, the same answer the other two lookups must give.
            return found != map.end() ? found->second : InvalidEntityId;
        }
    };

    const Setup& getSetup()
    {
        static const Setup s_setup;
        return s_setup;
    }

    class MallocAllocator final : public MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t, const char* ) override
        {
            // The size is rounded up to a multiple of the alignment, as `aligned_alloc` expects.
            // For example, size 10 with alignment 8 requests 16.
            return std::aligned_alloc( alignment, ( size + alignment - 1u ) / alignment * alignment );
        }
        void free( void* pMemory, uint32_t ) override { std::free( pMemory ); }
    };

    WorldBlockingIndex* getIndex()
    {
        static MallocAllocator s_allocator;
        // Created on the first call and kept for the whole run, so every indexed benchmark shares
        // it.
        static WorldBlockingIndex* s_pIndex = WorldBlockingIndex::create( &s_allocator );
        return s_pIndex;
    }

    // Runs during static initialisation, before any benchmark. Both the walk and the index must
    // agree with the map on all 1024 queries, or the run aborts.
    const bool s_checked = [] {
        const Setup& setup = getSetup();
        for( const VoxelIndex query : setup.queries )
        {
            if( findBlockingEntityAtBlockIndex( setup.all(), query ) != setup.lookUp( query ) ||
                findBlockingEntityAtBlockIndex( setup.all( getIndex() ), query ) != setup.lookUp( query ) )
            {
                std::fprintf( stderr, "lookup mismatch at %u\n", query );
                std::abort();
            }
        }
        return true;
    }();

    template< typename LookUp >
    void measure( benchmark::State& state, LookUp lookUp )
    {
        const Setup& setup = getSetup();
        for( auto _ : state )
        {
            // The entity ids are summed into a value given to `DoNotOptimize`, so no lookup can be
            // dropped.
            uint32_t sum = 0u;
            for( const VoxelIndex query : setup.queries )
            {
                sum += lookUp( query );
            }
            benchmark::DoNotOptimize( sum );
        }
        // Counted per lookup: 1024 items for each iteration.
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( QueryCount ) );
    }

    void findBlockingEntityWalk( benchmark::State& state )
    {
        const WorldBlockingComponents all = getSetup().all();
        measure( state, [ & ]( VoxelIndex query ) { return findBlockingEntityAtBlockIndex( all, query ); } );
    }

    void findBlockingEntityIndexed( benchmark::State& state )
    {
        const WorldBlockingComponents all = getSetup().all( getIndex() );
        measure( state, [ & ]( VoxelIndex query ) { return findBlockingEntityAtBlockIndex( all, query ); } );
    }

    // A shape change (any island's) before every period-th lookup: the index walks until the walks have paid for a
    // rebuild.
    template< uint32_t Period >
    void findBlockingEntityIndexedWithChanges( benchmark::State& state )
    {
        const WorldBlockingComponents all = getSetup().all( getIndex() );
        // The counter lives outside the timed loop. With a period of 1024 the change fires on the
        // first query of every pass; with 16, it fires 64 times per pass.
        uint32_t count = 0u;
        measure( state, [ & ]( VoxelIndex query ) {
            if( count++ % Period == 0u )
            {
                markWorldBlockingShapesChanged();
            }
            return findBlockingEntityAtBlockIndex( all, query );
        } );
    }

    void findBlockingEntityHashMap( benchmark::State& state )
    {
        const Setup& setup = getSetup();
        measure( state, [ & ]( VoxelIndex query ) { return setup.lookUp( query ); } );
    }
}  // namespace

BENCHMARK( findBlockingEntityWalk );
BENCHMARK( findBlockingEntityIndexed );
BENCHMARK( findBlockingEntityHashMap );
// The explicit names are the ones the ratios below refer to.
BENCHMARK( findBlockingEntityIndexedWithChanges< 1024u > )->Name( "findBlockingEntityIndexedChangeEvery1024" );
BENCHMARK( findBlockingEntityIndexedWithChanges< 16u > )->Name( "findBlockingEntityIndexedChangeEvery16" );
QUOR_BENCH_RATIO( "findBlockingEntityIndexed", "findBlockingEntityHashMap" );
QUOR_BENCH_RATIO( "findBlockingEntityWalk", "findBlockingEntityHashMap" );
// The shape-change runs are set against the walk, which needs no rebuild after a change.
QUOR_BENCH_RATIO( "findBlockingEntityIndexedChangeEvery1024", "findBlockingEntityWalk" );
QUOR_BENCH_RATIO( "findBlockingEntityIndexedChangeEvery16", "findBlockingEntityWalk" );

QUOR_BENCH_MAIN();
