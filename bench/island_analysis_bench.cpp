// One island analysis update (an assignment pass's share of candidates) on a generated 512 x 128 x 512 island, at the
// budget of the first run (4,096 candidates) and at the steady budgets (768 for BattleField, 256 for CaveFloor),
// against what a program without the fixed cluster block would write: the same candidate scan, each accepted
// candidate pushed into a std::vector per cluster after a nearest-centre search over a vector of centres. Both
// sides are checked to assign the same candidates to the same clusters before they are timed; "ratio ours / peer"
// below 1 means ours is faster.
#include "bench_heap_allocator.h"
#include "bench_ratio.h"
#include "terraced_island.h"

#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_analysis_kinds.h"
#include "vx_world/sources/global/voxel_height_map.h"
#include "vx_world/sources/global/voxel_placement.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    using namespace quor;
    using HeapAllocator = bench::HeapAllocator<>;

    HeapAllocator s_allocator;
    const IslandSize s_size{ 512u, 128u, 512u };

    struct Fluid final : VoxelFluidLevels
    {
        std::vector< uint8_t > cells = std::vector< uint8_t >( uint64_t( 512u ) * 128u * 512u, 0u );
        uint8_t& at( uint32_t x, uint32_t y, uint32_t z ) { return cells[ ( uint64_t( x ) * 512u + z ) * 128u + y ]; }
        bool canHoldFluid( uint32_t x, uint32_t y, uint32_t z ) override { return ( at( x, y, z ) & 0x80u ) == 0u; }
        uint8_t getLevel( uint32_t x, uint32_t y, uint32_t z ) override
        {
            return canHoldFluid( x, y, z ) ? at( x, y, z ) : uint8_t( 0u );
        }
        void setLevel( uint32_t x, uint32_t y, uint32_t z, uint8_t level ) override { at( x, y, z ) = level; }
        void markBlobChanged( uint32_t, uint32_t, uint32_t ) override {}
    };

    // Terraced ground with a lake, and rock floors and ceilings in the lower layers for the cave scan.
    struct Island
    {
        bench::TerracedGround ground{ &s_allocator, s_size, 0u };
        ChunkHandler& chunks = ground.chunks;
        Fluid fluid;
        VoxelHeightMap* pHeightMap = ground.pHeightMap;

        Island()
        {
            for( uint32_t x = 0u; x < s_size.width; ++x )
            {
                for( uint32_t z = 0u; z < s_size.depth; ++z )
                {
                    const uint32_t height = bench::getTerraceHeight( x, z );
                    for( uint32_t y = height; bench::isInTerraceLake( x, z ) && y < height + 4u; ++y )
                    {
                        fluid.at( x, y, z ) = 127u;
                    }
                }
            }
        }
    };

    Island& getIsland()
    {
        static Island s_island;
        return s_island;
    }

    struct Setup
    {
        IslandAnalysis* pAnalysis = nullptr;
        ColumnScanState column;
        CaveScanState cave;
        IslandAnalysisScan* pScan = nullptr;

        Setup( IslandArea kind, uint64_t budget )
        {
            Island& island = getIsland();
            pAnalysis = IslandAnalysis::create( &s_allocator, getIslandAnalysisConfig( kind, s_size ),
                                                IslandAnalysisClusterDensity );
            pAnalysis->setStepBudget( budget );
            const Vector3 spawn{ 256.0f, 64.0f, 256.0f, 0.0f };
            column = ColumnScanState{};
            column.pHeightMap = island.pHeightMap;
            column.pFluid = &island.fluid;
            column.spawnPosition = spawn;
            column.kind = kind;
            cave.pChunks = &island.chunks;
            cave.pFluid = &island.fluid;
            cave.spawnPosition = spawn;
            pScan = kind == IslandArea_CaveFloor ? static_cast< IslandAnalysisScan* >( &cave ) : &column;
            // The Invalid step: the analysis is in its first assignment pass.
            pAnalysis->update( pScan, 0.0f );
        }
        ~Setup() { IslandAnalysis::destroy( &s_allocator, pAnalysis ); }

        // Every update examines the same candidates: the surface kinds from a row in the island's middle (the first
        // rows are border), the cave walk from its start.
        void rewind()
        {
            pScan->restart( *pAnalysis );
            column.scanPoint.z = 200.5f;
            pAnalysis->clearNodes();
        }
    };

    // The same pass over a vector of centres and a vector of nodes per cluster.
    struct PeerClusters
    {
        std::vector< Vector3 > centres;
        std::vector< std::vector< uint32_t > > nodes;
        uint64_t countX = 0u;
        uint64_t countZ = 0u;

        explicit PeerClusters( const IslandAnalysis& analysis )
            : countX( analysis.state.clusterCountX ), countZ( analysis.state.clusterCountZ )
        {
            for( uint64_t j = 0u; j < analysis.state.clusterCountZ; ++j )
            {
                for( uint64_t i = 0u; i < analysis.state.clusterCountX; ++i )
                {
                    centres.push_back( analysis.getCluster( i, j )->position );
                }
            }
            nodes.resize( centres.size() );
        }

        void assign( const Vector3& position )
        {
            // Columns outer, rows inner, as the analysis searches, so that ties go the same way.
            size_t best = centres.size();
            float bestDistance = 1e37f;
            for( uint64_t i = 0u; i < countX; ++i )
            {
                for( uint64_t j = 0u; j < countZ; ++j )
                {
                    const size_t index = size_t( i + j * countX );
                    const float dx = position.x - centres[ index ].x;
                    const float dy = position.y - centres[ index ].y;
                    const float dz = position.z - centres[ index ].z;
                    const float distance = dx * dx + dy * dy + dz * dz;
                    if( distance < bestDistance )
                    {
                        bestDistance = distance;
                        best = index;
                    }
                }
            }
            if( best < centres.size() && nodes[ best ].size() < IslandAnalysisClusterCapacity )
            {
                nodes[ best ].push_back( encodeVoxelMortonIndex( position ) );
            }
        }

        void runPass( IslandAnalysisScan* pScan, const IslandAnalysis& analysis, uint64_t budget )
        {
            for( std::vector< uint32_t >& list : nodes )
            {
                list.clear();
            }
            for( uint64_t step = 0u; step < budget && !pScan->isExhausted( analysis ); ++step )
            {
                Vector3 position;
                if( pScan->next( analysis, &position ) )
                {
                    assign( position );
                }
            }
        }
    };

    // Both sides assign the same candidates to the same clusters.
    void checkSame( IslandArea kind, uint64_t budget )
    {
        Setup ours( kind, budget );
        ours.rewind();
        ours.pAnalysis->update( ours.pScan, 0.0f );
        Setup peerSetup( kind, budget );
        PeerClusters peer( *peerSetup.pAnalysis );
        peerSetup.rewind();
        peer.runPass( peerSetup.pScan, *peerSetup.pAnalysis, budget );
        uint64_t total = 0u;
        for( uint32_t index = 0u; index < ours.pAnalysis->clusterCount; ++index )
        {
            const IslandAnalysisCluster& cluster = ours.pAnalysis->pClusters[ index ];
            const std::vector< uint32_t >& other = peer.nodes[ index ];
            if( cluster.nodesCount != other.size() )
            {
                std::fprintf( stderr, "island analysis bench: kind %u cluster %u differs\n", kind, index );
                std::abort();
            }
            for( uint32_t node = 0u; node < cluster.nodesCount; ++node )
            {
                if( cluster.nodes[ node ].zOrder != other[ node ] )
                {
                    std::abort();
                }
            }
            total += cluster.nodesCount;
        }
        if( total == 0u )
        {
            std::fprintf( stderr, "island analysis bench: kind %u accepted no candidate\n", kind );
            std::abort();
        }
    }

    void analysisUpdate( benchmark::State& state, IslandArea kind )
    {
        const uint64_t budget = uint64_t( state.range( 0 ) );
        checkSame( kind, budget );
        Setup setup( kind, budget );
        for( auto _ : state )
        {
            setup.rewind();
            setup.pAnalysis->update( setup.pScan, 0.0f );
            benchmark::DoNotOptimize( setup.pAnalysis->pClusters[ 0 ].nodesCount );
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( budget ) );
    }

    void analysisUpdatePeer( benchmark::State& state, IslandArea kind )
    {
        const uint64_t budget = uint64_t( state.range( 0 ) );
        Setup setup( kind, budget );
        PeerClusters peer( *setup.pAnalysis );
        for( auto _ : state )
        {
            setup.rewind();
            peer.runPass( setup.pScan, *setup.pAnalysis, budget );
            benchmark::DoNotOptimize( peer.nodes[ 0 ].data() );
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * int64_t( budget ) );
    }

    void battleFieldUpdate( benchmark::State& state ) { analysisUpdate( state, IslandArea_BattleField ); }
    void battleFieldUpdatePeer( benchmark::State& state ) { analysisUpdatePeer( state, IslandArea_BattleField ); }
    void caveFloorUpdate( benchmark::State& state ) { analysisUpdate( state, IslandArea_CaveFloor ); }
    void caveFloorUpdatePeer( benchmark::State& state ) { analysisUpdatePeer( state, IslandArea_CaveFloor ); }
}  // namespace

BENCHMARK( battleFieldUpdate )->Arg( 4096 )->Arg( 768 );
BENCHMARK( battleFieldUpdatePeer )->Arg( 4096 )->Arg( 768 );
BENCHMARK( caveFloorUpdate )->Arg( 4096 )->Arg( 256 );
BENCHMARK( caveFloorUpdatePeer )->Arg( 4096 )->Arg( 256 );
QUOR_BENCH_RATIO( "battleFieldUpdate/4096", "battleFieldUpdatePeer/4096" );
QUOR_BENCH_RATIO( "battleFieldUpdate/768", "battleFieldUpdatePeer/768" );
QUOR_BENCH_RATIO( "caveFloorUpdate/4096", "caveFloorUpdatePeer/4096" );
QUOR_BENCH_RATIO( "caveFloorUpdate/256", "caveFloorUpdatePeer/256" );

QUOR_BENCH_MAIN()
