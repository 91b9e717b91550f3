/*
 * Finds clusters of candidate positions in a grid of cells, one cluster per cell, doing a bounded
 * amount of work per update call. update drives a state machine. Refinement passes assign each
 * scan candidate to its nearest centre and then move the centres toward their nodes. Growth passes
 * add candidates that lie near a cluster. Finally, clusters close to a bigger one and clusters
 * with too few nodes are emptied. When the grid fits the pass buffer, centres are packed sorted by
 * x to speed up the nearest-centre search, with the same result. After completion, a timer
 * restarts everything. The IslandAnalysisGrid functions read and filter the results.
 */
#include "vx_world/sources/global/island_analysis.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/random.h"
#include "base/sources/global/trace.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <cmath>
#include <new>

namespace quor
{
    namespace
    {
        // One row per IslandArea kind, indexed by the kind's value.
        struct KindParameters
        {
            // The number of assign-and-move passes that run before growth.
            uint64_t refineIterations;
            // 0 skips growth and keeps the nodes of the last refinement pass.
            uint64_t growIterations;
            // Squared: 49 admits distances below 7 voxels, and 81 distances below 9.
            float growRadiusSquared;
            // Clusters that end with fewer nodes than this are emptied by deleteTinyClusters.
            uint64_t minClusterNodes;
            // Scan candidates per update call, returned by getIslandAnalysisSteadyStepBudget. The
            // config built below starts with IslandAnalysisInitialStepBudget instead.
            uint64_t steadyStepBudget;
        };

        // CaveFloor's candidates cost two column walks each, hence its smaller steady budget.
        constexpr KindParameters s_kindParameters[ IslandArea_Count ] = {
            { 8u, 4u, 49.0f, 1u, 768u },  // BattleField
            { 8u, 0u, 0.0f, 4u, 256u },   // CaveFloor
            { 8u, 2u, 81.0f, 4u, 768u },  // Forest
            { 8u, 2u, 81.0f, 4u, 768u },  // UnderWater
            { 1u, 0u, 0.0f, 1u, 768u },   // RandomOnSurface
        };

        // Only x, y and z count; w is ignored.
        float getDistanceSquared( const Vector3& a, const Vector3& b )
        {
            const float dx = a.x - b.x;
            const float dy = a.y - b.y;
            const float dz = a.z - b.z;
            return dx * dx + dy * dy + dz * dz;
        }

        // Returns the integer voxel coordinates as floats, with w set to 0.
        Vector3 decodeNode( VoxelIndex index )
        {
            const VoxelCoordinates voxel = decodeVoxelMortonIndexInteger( index );
            return Vector3{ float( voxel.x ), float( voxel.y ), float( voxel.z ), 0.0f };
        }

        // Growth attaches a position within the grow radius of the cluster's centre or of one of its nodes.
        bool isCloseToCluster( const IslandAnalysisCluster& cluster, const Vector3& position, float radiusSquared )
        {
            // The centre is tested first, and that matters at the start of growth: the nodes were
            // cleared then, so only centres can attract the first candidates.
            bool close = getDistanceSquared( position, cluster.position ) < radiusSquared;
            for( uint32_t node = 0u; !close && node < cluster.nodesCount; ++node )
            {
                close = getDistanceSquared( position, decodeNode( cluster.nodes[ node ].zOrder ) ) < radiusSquared;
            }
            return close;
        }

        // No bounds check here: every caller tests nodesCount against
        // IslandAnalysisClusterCapacity first.
        void appendNode( IslandAnalysisCluster* pCluster, VoxelIndex index )
        {
            pCluster->nodes[ pCluster->nodesCount ].zOrder = index;
            ++pCluster->nodesCount;
        }
    }  // namespace

    IslandAnalysisConfig getIslandAnalysisConfig( IslandArea kind, const IslandSize& islandSize )
    {
        // A kind outside the table falls back to row 0, the BattleField parameters.
        const KindParameters& parameters = s_kindParameters[ kind < IslandArea_Count ? uint32_t( kind ) : 0u ];
        return IslandAnalysisConfig{ islandSize,
                                     parameters.refineIterations,
                                     parameters.growIterations,
                                     parameters.growRadiusSquared,
                                     parameters.minClusterNodes,
                                     IslandAnalysisInitialStepBudget };
    }

    uint64_t getIslandAnalysisSteadyStepBudget( IslandArea kind )
    {
        return s_kindParameters[ kind < IslandArea_Count ? uint32_t( kind ) : 0u ].steadyStepBudget;
    }

    uint64_t computeIslandAnalysisGridSize( uint32_t extent, float density )
    {
        // Three cells per 128 voxels at density 1, easing toward 3 as density falls. Extent 256 at
        // density 1 gives ((2 − 1)·1 + 1)·3 = 6 cells; extent 512 at density 0.5 gives 2.5·3 =
        // 7.5, rounded to 8.
        const float cells = ( ( float( extent ) / 128.0f - 1.0f ) * density + 1.0f ) * 3.0f;
        const float rounded = std::round( cells );
        // Small extents round to 1 or less and get one cell: extent 0 at density 1 gives 0, so the
        // grid is never empty.
        return rounded > 1.0f ? uint64_t( rounded ) : 1u;
    }

    IslandAnalysis* IslandAnalysis::create( MemoryAllocator* pAllocator, const IslandAnalysisConfig& config,
                                            float density )
    {
        // Density has to lie in (0, 1]. The negated form also refuses NaN.
        if( !isIslandSizeValid( config.islandSize ) || !( density > 0.0f && density <= 1.0f ) )
        {
            traceError( "[IslandAnalysis] island size %u x %u x %u or density %f cannot be analysed\n",
                        config.islandSize.width, config.islandSize.height, config.islandSize.depth, density );
            return nullptr;
        }
        void* pMemory = pAllocator->allocate( sizeof( IslandAnalysis ), alignof( IslandAnalysis ), 0u,
                                              "new:IslandAnalysis" );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        // Placement new on the allocator's memory; destroy pairs with it through deleteObject.
        IslandAnalysis* pAnalysis = new( pMemory ) IslandAnalysis();
        pAnalysis->state.clusterCountX = computeIslandAnalysisGridSize( config.islandSize.width, density );
        pAnalysis->state.clusterCountZ = computeIslandAnalysisGridSize( config.islandSize.depth, density );
        // The grid holds X × Z clusters. They are allocated raw and filled in by reset before any
        // use.
        pAnalysis->clusterCount = uint32_t( pAnalysis->state.clusterCountX * pAnalysis->state.clusterCountZ );
        pAnalysis->pClusters = static_cast< IslandAnalysisCluster* >(
            pAllocator->allocate( sizeof( IslandAnalysisCluster ) * pAnalysis->clusterCount, 16u, 0u,
                                  "IslandAnalysisClusters" ) );
        if( pAnalysis->pClusters == nullptr )
        {
            // pClusters is null here, so releasing the object alone leaves nothing behind.
            MemoryAllocator::deleteObject( pAllocator, pAnalysis );
            return nullptr;
        }
        pAnalysis->width = config.islandSize.width;
        pAnalysis->height = config.islandSize.height;
        pAnalysis->depth = config.islandSize.depth;
        pAnalysis->refineIterations = config.refineIterations;
        pAnalysis->growIterations = config.growIterations;
        pAnalysis->growRadiusSquared = config.growRadiusSquared;
        pAnalysis->minClusterNodes = config.minClusterNodes;
        pAnalysis->stepBudget = config.stepBudget;
        // reset places every centre and leaves the Invalid state, so update's first call restarts
        // the scan.
        pAnalysis->reset();
        return pAnalysis;
    }

    void IslandAnalysis::destroy( MemoryAllocator* pAllocator, IslandAnalysis* pAnalysis )
    {
        if( pAnalysis == nullptr )
        {
            return;
        }
        MemoryAllocator::freeIfSet( pAllocator, pAnalysis->pClusters );
        MemoryAllocator::deleteObject( pAllocator, pAnalysis );
    }

    void IslandAnalysis::reset()
    {
        for( uint64_t j = 0u; j < state.clusterCountZ; ++j )
        {
            for( uint64_t i = 0u; i < state.clusterCountX; ++i )
            {
                IslandAnalysisCluster* pCluster = getCluster( i, j );
                *pCluster = IslandAnalysisCluster{};
                // Centres sit at cell midpoints at a fixed starting height. A width of 256 with 6
                // cells puts cell 0 at 256·0.5/6 ≈ 21.3.
                pCluster->position = Vector3{ float( width ) * ( float( i ) + 0.5f ) / float( state.clusterCountX ),
                                              IslandAnalysisInitialHeight,
                                              float( depth ) * ( float( j ) + 0.5f ) / float( state.clusterCountZ ),
                                              0.0f };
                // updateClusterPositions limits the horizontal move relative to this anchor.
                pCluster->initialPosition = pCluster->position;
            }
        }
        state.analysisState = IslandAnalysisState_Invalid;
        state.analysisIterationIndex = 0u;
        completionTimer = 0.0f;
    }

    void IslandAnalysis::update( IslandAnalysisScan* pScan, float dt )
    {
        switch( state.analysisState )
        {
            // This call only resets and restarts the scan; candidates are first taken on the next
            // call.
            case IslandAnalysisState_Invalid:
                reset();
                pScan->restart( *this );
                state.analysisState = IslandAnalysisState_RefineClusters;
                return;
            case IslandAnalysisState_RefineClusters:
                runPass( pScan, false );
                return;
            case IslandAnalysisState_GrowClusters:
                runPass( pScan, true );
                return;
            // Removal and deletion each finish within a single call.
            case IslandAnalysisState_RemoveNearClusters:
                removeNearClusters();
                state.analysisState = IslandAnalysisState_DeleteTinyClusters;
                state.analysisIterationIndex = 0u;
                return;
            case IslandAnalysisState_DeleteTinyClusters:
                deleteTinyClusters();
                return;
            case IslandAnalysisState_Complete:
                // A finished analysis runs again from scratch once the timer exceeds
                // IslandAnalysisRerunSeconds.
                completionTimer += dt;
                if( completionTimer > IslandAnalysisRerunSeconds )
                {
                    state.analysisState = IslandAnalysisState_Invalid;
                }
                return;
        }
        // A state from outside the enum (a damaged save is refused before it gets here) starts over.
        state.analysisState = IslandAnalysisState_Invalid;
    }

    // Runs one update call's share of a refinement or growth pass. It closes the pass first when
    // the scan was already used up, then feeds up to stepBudget candidates to the packed or
    // full-grid step.
    void IslandAnalysis::runPass( IslandAnalysisScan* pScan, bool grow )
    {
        // A pass ends only when a call finds the scan used up at its start, so the last candidates of a pass and the
        // position update never share a call's budget.
        if( pScan->isExhausted( *this ) )
        {
            ++state.analysisIterationIndex;
            // The centres move to the means of the nodes from the pass that just ended.
            updateClusterPositions();
            if( !grow )
            {
                if( state.analysisIterationIndex >= refineIterations )
                {
                    // Without growth the nodes of the last assignment pass are the result.
                    if( growIterations != 0u )
                    {
                        // Growth starts from empty clusters placed at the refined centres. With
                        // growth off, the nodes stay: the Grow state's first call finds the scan
                        // still used up, recomputes the same positions and moves on to removal.
                        clearNodes();
                        pScan->restart( *this );
                    }
                    state.analysisState = IslandAnalysisState_GrowClusters;
                    state.analysisIterationIndex = 0u;
                    return;
                }
                // Between refinement passes the nodes are dropped, so each pass assigns every
                // candidate again to the moved centres.
                clearNodes();
            }
            else if( state.analysisIterationIndex >= growIterations )
            {
                state.analysisState = IslandAnalysisState_RemoveNearClusters;
                state.analysisIterationIndex = 0u;
                return;
            }
            // Growth passes keep their nodes, so each growth pass adds to the previous one.
            pScan->restart( *this );
        }
        // PassClusterCapacity bounds the packed arrays; larger grids use the full-grid search
        // instead.
        const bool packed = clusterCount <= PassClusterCapacity;
        if( packed && stepBudget != 0u && !pScan->isExhausted( *this ) )
        {
            // Packing runs again at the start of every call that will scan, because the centres,
            // and during growth the nodes, may have changed since the last pack.
            packPassClusters( grow );
        }
        // Every call to next counts against the budget, whether or not it yields a position.
        for( uint64_t steps = 0u; steps < stepBudget && !pScan->isExhausted( *this ); ++steps )
        {
            Vector3 position;
            if( pScan->next( *this, &position ) )
            {
                if( grow )
                {
                    packed ? growStepPacked( position ) : growStep( position );
                }
                else
                {
                    packed ? refineStepPacked( position ) : refineStep( position );
                }
            }
        }
    }

    namespace
    {
        // The bits of each of the three interleaved axes of a voxel index.
        constexpr uint32_t s_axisMasks[ 3 ] = { 0x49249249u, 0x92492492u, 0x24924924u };
    }  // namespace

    // Fills m_passClusters with each cluster's centre and grid index, and m_passByX with entry
    // numbers sorted by x. With withBoxes, each entry also gets its nodes' key range on every
    // axis.
    void IslandAnalysis::packPassClusters( bool withBoxes )
    {
        // Entries follow the grid's i-outer, j-inner order, the same order findNearestCell visits.
        // The tie rule in findNearestPassCluster depends on this.
        uint32_t entry = 0u;
        m_passOrdered = true;
        for( uint64_t i = 0u; i < state.clusterCountX; ++i )
        {
            for( uint64_t j = 0u; j < state.clusterCountZ; ++j )
            {
                // Clusters are stored with x fastest: index = i + j · clusterCountX.
                const uint32_t index = uint32_t( i + j * state.clusterCountX );
                const IslandAnalysisCluster& cluster = pClusters[ index ];
                PassCluster& packed = m_passClusters[ entry++ ];
                packed.x = cluster.position.x;
                packed.y = cluster.position.y;
                packed.z = cluster.position.z;
                packed.cluster = index;
                // x == x is false only for NaN. One NaN centre turns the sorted search off for
                // this pack.
                m_passOrdered = m_passOrdered && packed.x == packed.x;
                // Insertion by x, equal ones after: the search order walks the grid's x outermost, so the entries come
                // nearly in order already.
                uint32_t slot = entry - 1u;
                while( slot > 0u && m_passClusters[ m_passByX[ slot - 1u ] ].x > packed.x )
                {
                    m_passByX[ slot ] = m_passByX[ slot - 1u ];
                    --slot;
                }
                m_passByX[ slot ] = uint16_t( entry - 1u );
                if( !withBoxes )
                {
                    continue;
                }
                // Because these start at the extremes, a cluster with no nodes keeps an inverted
                // box (low above high) that no key can fall into.
                uint32_t low[ 3 ] = { ~0u, ~0u, ~0u };
                uint32_t high[ 3 ] = { 0u, 0u, 0u };
                for( uint32_t node = 0u; node < cluster.nodesCount; ++node )
                {
                    const uint32_t zOrder = cluster.nodes[ node ].zOrder;
                    for( uint32_t axis = 0u; axis < 3u; ++axis )
                    {
                        // Masking keeps one axis's bits in place, and the masked values sort in
                        // the same order as that axis's coordinate. So the minimum and maximum
                        // keys bound the nodes on each axis without decoding them.
                        const uint32_t key = zOrder & s_axisMasks[ axis ];
                        low[ axis ] = key < low[ axis ] ? key : low[ axis ];
                        high[ axis ] = key > high[ axis ] ? key : high[ axis ];
                    }
                }
                for( uint32_t axis = 0u; axis < 3u; ++axis )
                {
                    packed.low[ axis ] = low[ axis ];
                    packed.high[ axis ] = high[ axis ];
                }
            }
        }
    }

    // Returns the packed entry nearest to the position, or PassClusterCapacity when no centre lies
    // nearer than the far distance.
    uint32_t IslandAnalysis::findNearestPassCluster( const Vector3& position ) const
    {
        // What findNearestCell answers over every cell: the least distance below the far distance, the first in
        // search order among equals. Outwards from the position's x in both directions: a side ends once the square
        // of its x difference alone exceeds the best (the whole distance, a sum of that and two squares, is no
        // smaller), and equal distances go to the earlier entry.
        uint32_t found = PassClusterCapacity;
        float best = IslandAnalysisFarDistance;
        const auto visit = [ & ]( uint32_t entry )
        {
            const PassCluster& packed = m_passClusters[ entry ];
            const Vector3 centre{ packed.x, packed.y, packed.z, 0.0f };
            const float distance = getDistanceSquared( position, centre );
            // While nothing has been found, best is still the far distance. An equal distance is
            // then not taken, which matches the strict test in findNearestCell.
            if( distance < best || ( distance == best && found != PassClusterCapacity && entry < found ) )
            {
                best = distance;
                found = entry;
            }
        };
        if( !m_passOrdered )
        {
            // With a NaN centre the sorted order cannot be relied on, so every entry is visited in
            // turn.
            for( uint32_t entry = 0u; entry < clusterCount; ++entry )
            {
                visit( entry );
            }
            return found;
        }
        // Binary search: right ends at the first sorted slot whose x is at least the position's x.
        // The slots before it form the left side.
        uint32_t right = 0u;
        uint32_t end = clusterCount;
        while( right < end )
        {
            const uint32_t middle = right + ( end - right ) / 2u;
            if( m_passClusters[ m_passByX[ middle ] ].x < position.x )
            {
                right = middle + 1u;
            }
            else
            {
                end = middle;
            }
        }
        uint32_t left = right;
        bool leftOpen = left > 0u;
        bool rightOpen = right < clusterCount;
        while( leftOpen || rightOpen )
        {
            if( rightOpen )
            {
                const uint32_t entry = m_passByX[ right ];
                const float dx = position.x - m_passClusters[ entry ].x;
                // The test is strict, so an entry whose x difference alone equals the best is
                // still visited and can win a tie.
                if( dx * dx > best )
                {
                    rightOpen = false;
                }
                else
                {
                    visit( entry );
                    rightOpen = ++right < clusterCount;
                }
            }
            if( leftOpen )
            {
                const uint32_t entry = m_passByX[ left - 1u ];
                const float dx = position.x - m_passClusters[ entry ].x;
                if( dx * dx > best )
                {
                    leftOpen = false;
                }
                else
                {
                    visit( entry );
                    leftOpen = --left > 0u;
                }
            }
        }
        return found;
    }

    void IslandAnalysis::refineStepPacked( const Vector3& position )
    {
        const uint32_t entry = findNearestPassCluster( position );
        if( entry == PassClusterCapacity )
        {
            return;
        }
        // The packed entry's cluster field leads back to the grid cluster.
        IslandAnalysisCluster* pCluster = &pClusters[ m_passClusters[ entry ].cluster ];
        // A candidate whose nearest cluster is full is dropped, not handed to the next nearest
        // one.
        if( pCluster->nodesCount < IslandAnalysisClusterCapacity )
        {
            appendNode( pCluster, encodeVoxelMortonIndex( position ) );
        }
    }

    void IslandAnalysis::growStepPacked( const Vector3& position )
    {
        const VoxelIndex index = encodeVoxelMortonIndex( position );
        uint32_t keys[ 3 ];
        for( uint32_t axis = 0u; axis < 3u; ++axis )
        {
            keys[ axis ] = index & s_axisMasks[ axis ];
        }
        // A cluster holds the index only if the index lies in its box on every axis.
        for( uint32_t entry = 0u; entry < clusterCount; ++entry )
        {
            const PassCluster& packed = m_passClusters[ entry ];
            // Failing on any axis rules the cluster out; only clusters whose box holds the key get
            // their nodes compared.
            if( keys[ 0 ] < packed.low[ 0 ] || keys[ 0 ] > packed.high[ 0 ] || keys[ 1 ] < packed.low[ 1 ] ||
                keys[ 1 ] > packed.high[ 1 ] || keys[ 2 ] < packed.low[ 2 ] || keys[ 2 ] > packed.high[ 2 ] )
            {
                continue;
            }
            const IslandAnalysisCluster& cluster = pClusters[ packed.cluster ];
            for( uint32_t node = 0u; node < cluster.nodesCount; ++node )
            {
                if( cluster.nodes[ node ].zOrder == index )
                {
                    return;
                }
            }
        }
        // After the duplicate check it follows growStep: nearest centre, room left, then the grow
        // radius.
        const uint32_t entry = findNearestPassCluster( position );
        if( entry == PassClusterCapacity )
        {
            return;
        }
        PassCluster& packed = m_passClusters[ entry ];
        IslandAnalysisCluster* pCluster = &pClusters[ packed.cluster ];
        if( pCluster->nodesCount >= IslandAnalysisClusterCapacity )
        {
            return;
        }
        if( isCloseToCluster( *pCluster, position, growRadiusSquared ) )
        {
            appendNode( pCluster, index );
            // Widening the box lets later duplicate checks in the same call find the new node.
            for( uint32_t axis = 0u; axis < 3u; ++axis )
            {
                packed.low[ axis ] = keys[ axis ] < packed.low[ axis ] ? keys[ axis ] : packed.low[ axis ];
                packed.high[ axis ] = keys[ axis ] > packed.high[ axis ] ? keys[ axis ] : packed.high[ axis ];
            }
        }
    }

    IslandAnalysisCluster* IslandAnalysis::findClusterWithRoom( const Vector3& position )
    {
        uint64_t i = 0u;
        uint64_t j = 0u;
        // Empty cells count too (flag false). A full nearest cluster yields null rather than the
        // next nearest one.
        if( !IslandAnalysisGrid::findNearestCell( &i, &j, this, position, false ) )
        {
            return nullptr;
        }
        IslandAnalysisCluster* pCluster = getCluster( i, j );
        return pCluster->nodesCount < IslandAnalysisClusterCapacity ? pCluster : nullptr;
    }

    void IslandAnalysis::refineStep( const Vector3& position )
    {
        IslandAnalysisCluster* pCluster = findClusterWithRoom( position );
        if( pCluster != nullptr )
        {
            appendNode( pCluster, encodeVoxelMortonIndex( position ) );
        }
    }

    void IslandAnalysis::growStep( const Vector3& position )
    {
        const VoxelIndex index = encodeVoxelMortonIndex( position );
        // Compares against every node of every cluster; the packed path narrows this with
        // per-cluster boxes.
        if( containsNode( index ) )
        {
            return;
        }
        IslandAnalysisCluster* pCluster = findClusterWithRoom( position );
        if( pCluster == nullptr )
        {
            return;
        }
        if( isCloseToCluster( *pCluster, position, growRadiusSquared ) )
        {
            appendNode( pCluster, index );
        }
    }

    void IslandAnalysis::updateClusterPositions()
    {
        for( uint32_t index = 0u; index < clusterCount; ++index )
        {
            IslandAnalysisCluster& cluster = pClusters[ index ];
            if( cluster.nodesCount == 0u )
            {
                continue;
            }
            // Integer sums are exact, so the mean does not depend on the order of the nodes.
            uint64_t sum[ 3 ] = {};
            for( uint32_t node = 0u; node < cluster.nodesCount; ++node )
            {
                const VoxelCoordinates voxel = decodeVoxelMortonIndexInteger( cluster.nodes[ node ].zOrder );
                sum[ 0 ] += voxel.x;
                sum[ 1 ] += voxel.y;
                sum[ 2 ] += voxel.z;
            }
            const float count = float( cluster.nodesCount );
            const float meanX = float( sum[ 0 ] ) / count;
            const float meanY = float( sum[ 1 ] ) / count;
            const float meanZ = float( sum[ 2 ] ) / count;
            float dx = meanX - cluster.initialPosition.x;
            float dz = meanZ - cluster.initialPosition.z;
            // Only the horizontal move is capped, so the length uses x and z alone.
            const float length = std::sqrt( dx * dx + dz * dz );
            if( length < 1e-6f )
            {
                dx = 0.0f;
                dz = 0.0f;
            }
            else if( length > IslandAnalysisMaxCentreShift )
            {
                // Both axes are scaled by the same factor, which keeps the direction and sets the
                // length to the cap.
                dx *= IslandAnalysisMaxCentreShift / length;
                dz *= IslandAnalysisMaxCentreShift / length;
            }
            cluster.position.x = cluster.initialPosition.x + dx;
            // y follows the mean of the nodes with no cap.
            cluster.position.y = meanY;
            cluster.position.z = cluster.initialPosition.z + dz;
        }
    }

    void IslandAnalysis::clearNodes()
    {
        for( uint32_t index = 0u; index < clusterCount; ++index )
        {
            // Only the counts are reset; later appends overwrite the old node entries.
            pClusters[ index ].nodesCount = 0u;
        }
    }

    bool IslandAnalysis::containsNode( VoxelIndex index ) const
    {
        for( uint32_t cluster = 0u; cluster < clusterCount; ++cluster )
        {
            for( uint32_t node = 0u; node < pClusters[ cluster ].nodesCount; ++node )
            {
                if( pClusters[ cluster ].nodes[ node ].zOrder == index )
                {
                    return true;
                }
            }
        }
        return false;
    }

    void IslandAnalysis::removeNearClusters()
    {
        for( uint32_t a = 0u; a < clusterCount; ++a )
        {
            // The inner loop stops once cluster a is emptied. Emptied clusters keep their
            // positions but are skipped by the node count checks, and clusters exactly at the
            // merge distance still merge.
            for( uint32_t b = a + 1u; b < clusterCount && pClusters[ a ].nodesCount != 0u; ++b )
            {
                if( pClusters[ b ].nodesCount == 0u ||
                    getDistanceSquared( pClusters[ a ].position, pClusters[ b ].position ) >
                        IslandAnalysisMergeDistanceSquared )
                {
                    continue;
                }
                // The smaller one goes; on a tie the earlier one, which ends its comparisons.
                if( pClusters[ a ].nodesCount > pClusters[ b ].nodesCount )
                {
                    pClusters[ b ].nodesCount = 0u;
                }
                else
                {
                    pClusters[ a ].nodesCount = 0u;
                }
            }
        }
    }

    void IslandAnalysis::deleteTinyClusters()
    {
        bool anyLeft = false;
        for( uint32_t index = 0u; index < clusterCount; ++index )
        {
            // Runs after merging, so a cluster that survived merging can still be emptied here.
            // With minClusterNodes 1 nothing changes, since only clusters already at 0 fall below
            // it.
            if( pClusters[ index ].nodesCount < minClusterNodes )
            {
                pClusters[ index ].nodesCount = 0u;
            }
            anyLeft = anyLeft || pClusters[ index ].nodesCount != 0u;
        }
        // Completes within one call even when nothing is left; the warning is the only sign of an
        // empty result.
        state.analysisState = IslandAnalysisState_Complete;
        state.analysisIterationIndex = 0u;
        completionTimer = 0.0f;
        if( !anyLeft )
        {
            traceWarning( "[IslandAnalysis] Analysis didn't yield any result.\n" );
        }
    }

    namespace IslandAnalysisGrid
    {
        namespace
        {
            bool isInGrid( const IslandAnalysis* pAnalysis, uint64_t i, uint64_t j )
            {
                return i < pAnalysis->state.clusterCountX && j < pAnalysis->state.clusterCountZ;
            }
        }  // namespace

        Vector3 getCellCentre( const IslandAnalysis* pAnalysis, uint64_t i, uint64_t j )
        {
            // A cell outside the grid gives a zero vector here and a count of 0 below.
            return isInGrid( pAnalysis, i, j ) ? pAnalysis->getCluster( i, j )->position : Vector3{};
        }

        uint32_t getCellCount( const IslandAnalysis* pAnalysis, uint64_t i, uint64_t j )
        {
            return isInGrid( pAnalysis, i, j ) ? pAnalysis->getCluster( i, j )->nodesCount : 0u;
        }

        bool hasPositions( const IslandAnalysis* pAnalysis, uint64_t i, uint64_t j )
        {
            return getCellCount( pAnalysis, i, j ) != 0u;
        }

        // With onlyNonEmpty, clusters without nodes are skipped. Ties go to the first cell in
        // i-outer, j-inner order. A cell at or beyond IslandAnalysisFarDistance is never chosen,
        // and then both outputs stay NoCell.
        bool findNearestCell( uint64_t* pI, uint64_t* pJ, const IslandAnalysis* pAnalysis, const Vector3& position,
                              bool onlyNonEmpty )
        {
            *pI = NoCell;
            *pJ = NoCell;
            float best = IslandAnalysisFarDistance;
            for( uint64_t i = 0u; i < pAnalysis->state.clusterCountX; ++i )
            {
                for( uint64_t j = 0u; j < pAnalysis->state.clusterCountZ; ++j )
                {
                    const IslandAnalysisCluster* pCluster = pAnalysis->getCluster( i, j );
                    if( onlyNonEmpty && pCluster->nodesCount == 0u )
                    {
                        continue;
                    }
                    const float distance = getDistanceSquared( position, pCluster->position );
                    if( distance < best )
                    {
                        best = distance;
                        *pI = i;
                        *pJ = j;
                    }
                }
            }
            return *pI != NoCell;
        }

        bool findFullestCell( uint64_t* pI, uint64_t* pJ, const IslandAnalysis* pAnalysis, bool onlyNonEmpty )
        {
            // Starting from 0 with a strict comparison, an empty cell never wins whatever the flag says.
            (void)onlyNonEmpty;
            *pI = NoCell;
            *pJ = NoCell;
            uint32_t best = 0u;
            for( uint64_t i = 0u; i < pAnalysis->state.clusterCountX; ++i )
            {
                for( uint64_t j = 0u; j < pAnalysis->state.clusterCountZ; ++j )
                {
                    const uint32_t count = pAnalysis->getCluster( i, j )->nodesCount;
                    if( count > best )
                    {
                        best = count;
                        *pI = i;
                        *pJ = j;
                    }
                }
            }
            return *pI != NoCell;
        }

        // Returns NoPosition for an empty cell or one outside the grid.
        uint32_t pickRandomPosition( const IslandAnalysis* pAnalysis, MersenneTwister* pRandom, uint64_t i,
                                     uint64_t j )
        {
            const uint32_t count = getCellCount( pAnalysis, i, j );
            if( count == 0u )
            {
                return NoPosition;
            }
            // Asks the generator for an index between 0 and count − 1, so the choice depends only
            // on the generator's state.
            const uint32_t node = pRandom->nextIntInRange( 0u, count - 1u );
            return pAnalysis->getCluster( i, j )->nodes[ node ].zOrder;
        }

        void collectPositions( VoxelIndexList* pList, const IslandAnalysis* pAnalysis )
        {
            for( uint64_t i = 0u; i < pAnalysis->state.clusterCountX; ++i )
            {
                for( uint64_t j = 0u; j < pAnalysis->state.clusterCountZ; ++j )
                {
                    const IslandAnalysisCluster* pCluster = pAnalysis->getCluster( i, j );
                    for( uint32_t node = 0u; node < pCluster->nodesCount; ++node )
                    {
                        // A full list ends the collection quietly, and the positions of later
                        // cells are left out.
                        if( pList->count >= pList->capacity )
                        {
                            return;
                        }
                        pList->pIndices[ pList->count++ ] = pCluster->nodes[ node ].zOrder;
                    }
                }
            }
        }

        // Removes the nodes that lie inside the box (min inclusive, max exclusive) and keeps the
        // rest. The node order within a cluster changes.
        void filterByBox( IslandAnalysis* pAnalysis, const AxisAlignedBox& box )
        {
            for( uint32_t index = 0u; index < pAnalysis->clusterCount; ++index )
            {
                IslandAnalysisCluster& cluster = pAnalysis->pClusters[ index ];
                uint32_t node = 0u;
                while( node < cluster.nodesCount )
                {
                    const Vector3 voxel = decodeNode( cluster.nodes[ node ].zOrder );
                    const bool inside = voxel.x >= box.min.x && voxel.x < box.max.x && voxel.y >= box.min.y &&
                                        voxel.y < box.max.y && voxel.z >= box.min.z && voxel.z < box.max.z;
                    if( inside )
                    {
                        // The last node takes its place and is examined next.
                        cluster.nodes[ node ] = cluster.nodes[ cluster.nodesCount - 1u ];
                        --cluster.nodesCount;
                    }
                    else
                    {
                        ++node;
                    }
                }
            }
        }

        Vector3 getClusterPosition( const IslandAnalysis* pAnalysis, uint64_t index )
        {
            // index is the flat i + j · clusterCountX index; an index out of range gives a zero
            // vector.
            return index < pAnalysis->clusterCount ? pAnalysis->pClusters[ index ].position : Vector3{};
        }

        uint64_t getTotalPositionCount( const IslandAnalysis* pAnalysis )
        {
            uint64_t total = 0u;
            for( uint32_t index = 0u; index < pAnalysis->clusterCount; ++index )
            {
                total += pAnalysis->pClusters[ index ].nodesCount;
            }
            return total;
        }

        uint64_t getNonEmptyCellCount( const IslandAnalysis* pAnalysis )
        {
            uint64_t total = 0u;
            for( uint32_t index = 0u; index < pAnalysis->clusterCount; ++index )
            {
                total += pAnalysis->pClusters[ index ].nodesCount != 0u ? 1u : 0u;
            }
            return total;
        }

        bool getGroundHeight( float* pHeight, const ChunkHandler* pChunks, float x, float z )
        {
            // Queries VoxelWorld from the highest voxel row of the space above (x, z), with no
            // third argument.
            return VoxelWorld::getGroundHeight( pHeight, Vector3{ x, float( VoxelSpaceSize - 1u ), z, 0.0f }, nullptr,
                                                pChunks );
        }
    }  // namespace IslandAnalysisGrid
}  // namespace quor
