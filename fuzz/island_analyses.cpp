// The island analyses document ("ILAS") as it comes from an island container: the five analyses of a 128-wide island
// (3 x 3 clusters) and one of a 256-wide island (5 x 5) read their parts from the same bytes. Whatever the bytes,
// an analysis either comes back whole with counts inside its node arrays, a known state and centres that are
// numbers, or is left as it was or reset; the restored analysis is then run and queried the way the island does.

#include "savedata_fuzz_support.h"

#include "base/sources/global/random.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/voxel_queries.h"
#include "vx_world/sources/global/vx_world_reflection.h"

#include <cmath>
#include <cstdlib>

namespace
{
    using namespace quor;

    // A scan of a few fixed candidates, so that updates of a restored analysis run their passes.
    struct FixedScan final : IslandAnalysisScan
    {
        uint32_t cursor = 0u;
        void restart( const IslandAnalysis& ) override { cursor = 0u; }
        bool isExhausted( const IslandAnalysis& ) const override { return cursor >= 6u; }
        bool next( const IslandAnalysis&, Vector3* pNodePosition ) override
        {
            const float offset = float( cursor++ ) * 7.0f;
            *pNodePosition = Vector3{ 20.0f + offset, 30.0f, 40.0f + offset, 0.0f };
            return true;
        }
    };

    void checkAndUse( IslandAnalysis* pAnalysis )
    {
        if( pAnalysis->state.analysisState > IslandAnalysisState_Complete )
        {
            abort();
        }
        for( uint32_t index = 0u; index < pAnalysis->clusterCount; ++index )
        {
            const IslandAnalysisCluster& cluster = pAnalysis->pClusters[ index ];
            if( cluster.nodesCount > IslandAnalysisClusterCapacity || !std::isfinite( cluster.position.x ) ||
                !std::isfinite( cluster.position.y ) || !std::isfinite( cluster.position.z ) )
            {
                abort();
            }
        }
        static uint32_t s_positions[ 64 ];
        VoxelIndexList list{ s_positions, 0u, 64u };
        IslandAnalysisGrid::collectPositions( &list, pAnalysis );
        uint64_t i = 0u;
        uint64_t j = 0u;
        IslandAnalysisGrid::findNearestCell( &i, &j, pAnalysis, Vector3{ 30.0f, 30.0f, 30.0f, 0.0f }, true );
        if( IslandAnalysisGrid::findFullestCell( &i, &j, pAnalysis, true ) )
        {
            MersenneTwister random;
            random.seed( 1u );
            IslandAnalysisGrid::pickRandomPosition( pAnalysis, &random, i, j );
        }
        IslandAnalysisGrid::filterByBox( pAnalysis, AxisAlignedBox{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f },
                                                                    Vector3{ 40.0f, 40.0f, 40.0f, 0.0f } } );
        FixedScan scan;
        for( uint32_t update = 0u; update < 8u && !pAnalysis->isFinished(); ++update )
        {
            pAnalysis->update( &scan, 1.0f );
        }
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    static fuzz::HeapAllocator s_allocator;
    static const bool s_registered = registerVxWorldReflectionTypes();
    (void)s_registered;
    SaveDataHandler* pHandler = fuzz::getFuzzSaveDataHandler();
    if( pHandler == nullptr )
    {
        return 0;
    }
    SaveDataLoadState* pState = pHandler->openCustomLoadState( pData, size );
    if( pState == nullptr )
    {
        return 0;
    }
    IslandAnalysis* pAnalyses[ IslandArea_Count + 1u ] = {};
    for( uint32_t kind = 0u; kind <= IslandArea_Count; ++kind )
    {
        const uint32_t extent = kind < IslandArea_Count ? 128u : 256u;
        const IslandArea area = kind < IslandArea_Count ? IslandArea( kind ) : IslandArea_BattleField;
        pAnalyses[ kind ] = IslandAnalysis::create(
            &s_allocator, getIslandAnalysisConfig( area, IslandSize{ extent, 128u, extent } ), IslandAnalysisClusterDensity );
        if( pAnalyses[ kind ] == nullptr )
        {
            abort();
        }
        IslandAnalysisBlobPart* pPart = pAnalyses[ kind ];
        pPart->load( pState, getIslandAnalysisBlobName( kind % IslandArea_Count ) );
    }
    if( pState->depth != 0u )
    {
        abort();
    }
    pHandler->closeCustomLoadState( pState );
    for( uint32_t kind = 0u; kind <= IslandArea_Count; ++kind )
    {
        checkAndUse( pAnalyses[ kind ] );
        IslandAnalysis::destroy( &s_allocator, pAnalyses[ kind ] );
    }
    return 0;
}
