/*
 * Exercises the island analysis and its grid queries: grid sizing and creation, the single-step
 * operations (near-cluster removal, centre updates, refine and grow steps), the update state
 * machine fed by a scan, and lookups through IslandAnalysisGrid. AnalysisFixture creates an
 * analysis through a RecordingAllocator, destroys it when the test ends, and reaches clusters by
 * grid cell. ListScan hands out a fixed list of candidates in order and counts restarts and pulls,
 * so tests can check how often update starts a pass and how far it reads. Most tests set cluster
 * positions and counts by hand, call one method and compare the resulting nodes and centres.
 */
#include "vx_world/sources/global/island_analysis.h"

#include "base/sources/global/random.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world/sources/global/voxel_queries.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::test
{
    namespace
    {
        // An analysis freed at the end of the test.
        struct AnalysisFixture
        {
            // Records each allocation request, so creation tests can count named blocks and read
            // the size and alignment of the last one.
            RecordingAllocator allocator;
            IslandAnalysis* pAnalysis = nullptr;

            // The default BattleField island of 128 on each axis gives a 3 x 3 grid of clusters,
            // which most tests rely on for their cell indices.
            explicit AnalysisFixture( IslandArea kind = IslandArea_BattleField,
                                      IslandSize size = IslandSize{ 128u, 128u, 128u } )
            {
                pAnalysis = IslandAnalysis::create( &allocator, getIslandAnalysisConfig( kind, size ),
                                                    IslandAnalysisClusterDensity );
                EXPECT_NE( pAnalysis, nullptr );
            }
            // Frees through the same allocator that created the analysis.
            ~AnalysisFixture() { IslandAnalysis::destroy( &allocator, pAnalysis ); }

            // Dereferences the grid lookup directly, so i and j must lie inside the grid.
            IslandAnalysisCluster& cluster( uint64_t i, uint64_t j ) { return *pAnalysis->getCluster( i, j ); }
            // Appends one node to cell (i, j) as the Morton index of the voxel; when the cluster
            // is already at capacity the ASSERT fails the test and returns from this helper only,
            // leaving the cluster unchanged.
            void addNode( uint64_t i, uint64_t j, uint32_t x, uint32_t y, uint32_t z )
            {
                IslandAnalysisCluster& target = cluster( i, j );
                ASSERT_LT( target.nodesCount, IslandAnalysisClusterCapacity );
                // Post-increment writes into the first free slot and then counts it.
                target.nodes[ target.nodesCount++ ].zOrder = encodeVoxelMortonIndexInteger( x, y, z );
            }
        };

        // Candidates from a list, each accepted or not.
        struct ListScan final : IslandAnalysisScan
        {
            struct Candidate
            {
                Vector3 position;
                bool accepted;
            };
            std::vector< Candidate > candidates;
            // Index of the next candidate; restart sets it back to 0 and counts a pass in
            // restarts, while examined counts every call to next.
            uint64_t cursor = 0u;
            uint64_t restarts = 0u;
            uint64_t examined = 0u;

            void restart( const IslandAnalysis& ) override
            {
                cursor = 0u;
                ++restarts;
            }
            // next indexes the list without a bound check, so the analysis is expected to ask
            // isExhausted before each pull.
            bool isExhausted( const IslandAnalysis& ) const override { return cursor >= candidates.size(); }
            bool next( const IslandAnalysis&, Vector3* pNodePosition ) override
            {
                // Counted for accepted and refused candidates alike, so the total is the number of
                // pulls.
                ++examined;
                const Candidate& candidate = candidates[ cursor++ ];
                *pNodePosition = candidate.position;
                return candidate.accepted;
            }
        };

        Vector3 point( float x, float y, float z ) { return Vector3{ x, y, z, 0.0f }; }
    }  // namespace

    // Checks the per-axis cluster count for an extent, then that creation applies it to width and
    // depth only.
    TEST( IslandAnalysis, GridSizeFollowsTheIslandExtentAndRoundsHalvesAwayFromZero )
    {
        struct Case
        {
            uint32_t extent;
            uint64_t cells;
        };
        // 384 gives 7.5 and 896 gives 16.5: both round up, which rounding halves to even would not do for 16.5.
        const Case cases[] = { { 32u, 1u },   { 128u, 3u },  { 200u, 4u },  { 256u, 5u },
                               { 384u, 8u },  { 512u, 10u }, { 896u, 17u }, { 1024u, 19u } };
        for( const Case& entry : cases )
        {
            // The extent is printed so a failing row can be told apart.
            EXPECT_EQ( computeIslandAnalysisGridSize( entry.extent, IslandAnalysisClusterDensity ), entry.cells )
                << entry.extent;
        }
        // Width 1024 gives 19 columns and depth 384 gives 8 rows; the height of 256 plays no part,
        // so there are 19 x 8 = 152 clusters.
        AnalysisFixture wide( IslandArea_Forest, IslandSize{ 1024u, 256u, 384u } );
        EXPECT_EQ( wide.pAnalysis->state.clusterCountX, 19u );
        EXPECT_EQ( wide.pAnalysis->state.clusterCountZ, 8u );
        EXPECT_EQ( wide.pAnalysis->clusterCount, 152u );
    }

    // Creation makes two named requests, the analysis object and its cluster array; the last
    // recorded request is the array, 9 clusters of 560 bytes each on 16-byte alignment.
    TEST( IslandAnalysis, CreationTakesNamedBlocksAndStartsOnTheGrid )
    {
        AnalysisFixture f( IslandArea_CaveFloor );
        EXPECT_EQ( f.allocator.countRequests( "new:IslandAnalysis" ), 1u );
        EXPECT_EQ( f.allocator.countRequests( "IslandAnalysisClusters" ), 1u );
        EXPECT_EQ( f.allocator.allocations.back().alignment, 16u );
        EXPECT_EQ( f.allocator.allocations.back().size, 9u * 560u );
        // A new analysis is Invalid, so its first update resets and starts the scan; the CaveFloor
        // config gives 8 refine passes, no growth, a 4-node minimum and a first-run budget of
        // 4096, well above the steady budgets of 256 and 768.
        EXPECT_EQ( f.pAnalysis->state.analysisState, IslandAnalysisState_Invalid );
        EXPECT_EQ( f.pAnalysis->refineIterations, 8u );
        EXPECT_EQ( f.pAnalysis->growIterations, 0u );
        EXPECT_EQ( f.pAnalysis->minClusterNodes, 4u );
        EXPECT_EQ( f.pAnalysis->stepBudget, 4096u );
        EXPECT_EQ( getIslandAnalysisSteadyStepBudget( IslandArea_CaveFloor ), 256u );
        EXPECT_EQ( getIslandAnalysisSteadyStepBudget( IslandArea_Forest ), 768u );
        // Centres start at cell midpoints on x and z: 128 x 1.5 / 3 = 64 and 128 x 2.5 / 3, about
        // 106.67; y is 64 and the initial position matches the current one.
        const IslandAnalysisCluster& corner = f.cluster( 1u, 2u );
        EXPECT_FLOAT_EQ( corner.position.x, 128.0f * 1.5f / 3.0f );
        EXPECT_FLOAT_EQ( corner.position.y, 64.0f );
        EXPECT_FLOAT_EQ( corner.position.z, 128.0f * 2.5f / 3.0f );
        EXPECT_EQ( corner.initialPosition.x, corner.position.x );
        EXPECT_EQ( corner.nodesCount, 0u );

        // Uses its own allocator, since the fixture expects success; an island 16 wide gets no
        // analysis and create returns null.
        RecordingAllocator allocator;
        EXPECT_EQ( IslandAnalysis::create( &allocator,
                                           getIslandAnalysisConfig( IslandArea_Forest, IslandSize{ 16u, 128u, 128u } ),
                                           IslandAnalysisClusterDensity ),
                   nullptr );
    }

    // Two clusters a given distance apart on x; within 17 voxels (squared 289, inclusive) the one
    // with fewer nodes is emptied, and on equal counts the earlier cell loses.
    TEST( IslandAnalysis, NearClustersLoseTheSmallerOrOnATieTheEarlier )
    {
        struct Case
        {
            uint32_t firstCount;
            uint32_t secondCount;
            float distance;
            uint32_t firstAfter;
            uint32_t secondAfter;
        };
        // The 17.01 row gives a squared distance of about 289.34, just past the limit, so both
        // keep their nodes; an empty cluster beside a full one leaves the full one alone.
        const Case cases[] = {
            { 10u, 12u, 17.0f, 0u, 12u },  // 289 is still near
            { 12u, 10u, 17.0f, 12u, 0u },
            { 10u, 10u, 17.0f, 0u, 10u },
            { 10u, 12u, 17.01f, 10u, 12u },
            { 0u, 12u, 1.0f, 0u, 12u },
        };
        for( const Case& entry : cases )
        {
            // A new analysis for each row so no counts carry over between cases.
            AnalysisFixture f;
            f.cluster( 0u, 0u ).position = point( 30.0f, 40.0f, 30.0f );
            f.cluster( 1u, 0u ).position = point( 30.0f + entry.distance, 40.0f, 30.0f );
            f.cluster( 0u, 0u ).nodesCount = entry.firstCount;
            f.cluster( 1u, 0u ).nodesCount = entry.secondCount;
            f.pAnalysis->removeNearClusters();
            EXPECT_EQ( f.cluster( 0u, 0u ).nodesCount, entry.firstAfter ) << entry.firstCount << " " << entry.distance;
            EXPECT_EQ( f.cluster( 1u, 0u ).nodesCount, entry.secondAfter ) << entry.secondCount << " " << entry.distance;
        }
    }

    TEST( IslandAnalysis, AClusterZeroedOnATieStopsRemovingOthers )
    {
        // Cluster 0 ties with cluster 1 and goes; it would have beaten cluster 2 but no longer takes part.
        AnalysisFixture f;
        f.cluster( 0u, 0u ).position = point( 30.0f, 40.0f, 30.0f );
        f.cluster( 1u, 0u ).position = point( 40.0f, 40.0f, 30.0f );
        f.cluster( 2u, 0u ).position = point( 30.0f, 50.0f, 30.0f );
        f.cluster( 0u, 0u ).nodesCount = 8u;
        f.cluster( 1u, 0u ).nodesCount = 8u;
        f.cluster( 2u, 0u ).nodesCount = 2u;
        f.pAnalysis->removeNearClusters();
        EXPECT_EQ( f.cluster( 0u, 0u ).nodesCount, 0u );
        EXPECT_EQ( f.cluster( 1u, 0u ).nodesCount, 8u );
        // Cluster 1 then meets cluster 2 (10 sideways, 10 up: 200 <= 289) and keeps its 8.
        EXPECT_EQ( f.cluster( 2u, 0u ).nodesCount, 0u );
    }

    // The nodes of cluster (1, 1) have the mean (104, 31, 64): x would move 40 from 64 and is held
    // at 88, while y moves 33 down unclamped because the limit applies only sideways.
    TEST( IslandAnalysis, CentresFollowTheMeanButMoveAtMost24VoxelsSideways )
    {
        AnalysisFixture f;  // 3 x 3 on 128: cluster (1, 1) starts at (64, 64, 64)
        f.addNode( 1u, 1u, 104u, 30u, 64u );
        f.addNode( 1u, 1u, 104u, 32u, 64u );
        // Cluster (0, 0) starts near 21.33 on x and z, and its mean (22, 11, 24) is within reach,
        // so the centre moves all the way.
        f.addNode( 0u, 0u, 20u, 10u, 25u );
        f.addNode( 0u, 0u, 24u, 12u, 23u );
        // Cluster (2, 2) has no nodes; its centre must stay where it was.
        const Vector3 emptyBefore = f.cluster( 2u, 2u ).position;
        f.pAnalysis->updateClusterPositions();
        EXPECT_FLOAT_EQ( f.cluster( 1u, 1u ).position.x, 64.0f + 24.0f );
        EXPECT_FLOAT_EQ( f.cluster( 1u, 1u ).position.y, 31.0f );
        EXPECT_FLOAT_EQ( f.cluster( 1u, 1u ).position.z, 64.0f );
        EXPECT_FLOAT_EQ( f.cluster( 0u, 0u ).position.x, 22.0f );
        EXPECT_FLOAT_EQ( f.cluster( 0u, 0u ).position.y, 11.0f );
        EXPECT_FLOAT_EQ( f.cluster( 0u, 0u ).position.z, 24.0f );
        EXPECT_EQ( f.cluster( 2u, 2u ).position.x, emptyBefore.x );
        EXPECT_EQ( f.cluster( 2u, 2u ).position.y, emptyBefore.y );
    }

    // 130 candidates cover x 20 to 29 and z 20 to 32 at y 30, all nearest the (0, 0) centre near
    // 21.33 on x and z; the count stops at 128 and the last two are dropped rather than sent to
    // another cluster, which the grid total confirms.
    TEST( IslandAnalysis, AFullClusterDropsFurtherCandidates )
    {
        AnalysisFixture f;
        for( uint32_t index = 0u; index < 130u; ++index )
        {
            f.pAnalysis->refineStep( point( 20.0f + float( index % 10u ), 30.0f, 20.0f + float( index / 10u ) ) );
        }
        EXPECT_EQ( f.cluster( 0u, 0u ).nodesCount, 128u );
        EXPECT_EQ( IslandAnalysisGrid::getTotalPositionCount( f.pAnalysis ), 128u );
        // A position outside the voxel space is kept as the invalid index.
        f.pAnalysis->refineStep( point( 100.0f, -3.0f, 100.0f ) );
        EXPECT_EQ( f.cluster( 2u, 2u ).nodes[ 0 ].zOrder, InvalidVoxelIndex );
    }

    // A candidate joins a cluster when its squared distance to the centre or to any of its nodes
    // is strictly below the grow radius squared; an exact duplicate of a node is not added again.
    TEST( IslandAnalysis, GrowthAttachesCandidatesNearTheCentreOrANode )
    {
        AnalysisFixture f;  // BattleField: grow radius squared 49
        IslandAnalysisCluster& first = f.cluster( 0u, 0u );
        first.position = point( 20.0f, 30.0f, 20.0f );
        f.addNode( 0u, 0u, 20u, 30u, 20u );
        f.pAnalysis->growStep( point( 20.0f, 30.0f, 20.0f ) );  // already a node
        EXPECT_EQ( first.nodesCount, 1u );
        f.pAnalysis->growStep( point( 26.0f, 30.0f, 22.0f ) );  // 40 from the centre
        EXPECT_EQ( first.nodesCount, 2u );
        // The node added at (26, 30, 22) lets a candidate reach beyond the centre's radius, so
        // growth chains outward node by node.
        f.pAnalysis->growStep( point( 32.0f, 30.0f, 22.0f ) );  // 148 from the centre, 36 from the new node
        EXPECT_EQ( first.nodesCount, 3u );
        f.pAnalysis->growStep( point( 20.0f, 30.0f, 27.0f ) );  // 49 from the centre is not below 49; 61 from a node
        EXPECT_EQ( first.nodesCount, 3u );
        // containsNode answers by Morton index: the chained node is present, the refused candidate
        // is not.
        EXPECT_TRUE( f.pAnalysis->containsNode( encodeVoxelMortonIndexInteger( 32u, 30u, 22u ) ) );
        EXPECT_FALSE( f.pAnalysis->containsNode( encodeVoxelMortonIndexInteger( 20u, 30u, 27u ) ) );
    }

    // With a budget of 2 each update pulls at most two candidates; taking the last one is not
    // enough, and the pass ends only on the next call, when isExhausted is seen.
    TEST( IslandAnalysis, APassEndsOnlyWhenACallFindsTheScanUsedUp )
    {
        AnalysisFixture f( IslandArea_RandomOnSurface );  // one refine pass, no growth, tiny means below 1
        f.pAnalysis->setStepBudget( 2u );
        ListScan scan;
        for( uint32_t index = 0u; index < 5u; ++index )
        {
            // Candidate 3, at x 13, is refused: it is pulled and counted but never becomes a node.
            scan.candidates.push_back( { point( 10.0f + float( index ), 20.0f, 12.0f ), index != 3u } );
        }
        const IslandAnalysisState expected[] = {
            IslandAnalysisState_RefineClusters,      // Invalid: reset and restart only
            IslandAnalysisState_RefineClusters,      // candidates 0, 1
            IslandAnalysisState_RefineClusters,      // 2, 3
            IslandAnalysisState_RefineClusters,      // 4, the scan runs out
            IslandAnalysisState_GrowClusters,        // finds it used up: the pass ends
            IslandAnalysisState_RemoveNearClusters,  // no growth: one position update
            IslandAnalysisState_DeleteTinyClusters,
            IslandAnalysisState_Complete,
        };
        for( const IslandAnalysisState state : expected )
        {
            EXPECT_FALSE( f.pAnalysis->isFinished() );
            // A time of 0 keeps the completion timer from advancing.
            f.pAnalysis->update( &scan, 0.0f );
            EXPECT_EQ( f.pAnalysis->state.analysisState, state );
        }
        EXPECT_TRUE( f.pAnalysis->isFinished() );
        EXPECT_EQ( scan.examined, 5u );
        EXPECT_EQ( scan.restarts, 1u );
        // The nodes of the last assignment pass remain, and the centre followed them.
        EXPECT_EQ( f.cluster( 0u, 0u ).nodesCount, 4u );
        EXPECT_FLOAT_EQ( f.cluster( 0u, 0u ).position.y, 20.0f );
        // The refused candidate is missing from the mean: (10 + 11 + 12 + 14) / 4 = 11.75, and
        // with 4 nodes the cluster survives the tiny-cluster step.
        EXPECT_FLOAT_EQ( f.cluster( 0u, 0u ).position.x, ( 10.0f + 11.0f + 12.0f + 14.0f ) / 4.0f );

        // 150 s are not more than 150 s; the next moment is, and the update after it starts from scratch.
        f.pAnalysis->update( &scan, 100.0f );
        // 100 + 50 = 150 in total: the Complete state still holds at exactly 150.
        f.pAnalysis->update( &scan, 50.0f );
        EXPECT_EQ( f.pAnalysis->state.analysisState, IslandAnalysisState_Complete );
        // 150.01 is past the limit, so the state drops to Invalid while the nodes stay until the
        // next update resets them.
        f.pAnalysis->update( &scan, 0.01f );
        EXPECT_EQ( f.pAnalysis->state.analysisState, IslandAnalysisState_Invalid );
        EXPECT_EQ( f.cluster( 0u, 0u ).nodesCount, 4u );
        // This update resets the clusters and restarts the scan, as the very first update did.
        f.pAnalysis->update( &scan, 0.01f );
        EXPECT_EQ( f.pAnalysis->state.analysisState, IslandAnalysisState_RefineClusters );
        EXPECT_EQ( f.cluster( 0u, 0u ).nodesCount, 0u );
        EXPECT_EQ( scan.restarts, 2u );
    }

    // Each refine and growth pass restarts the scan and reads all 7 candidates once, so restarts
    // and pulls grow with the pass count.
    TEST( IslandAnalysis, RefinePassesRestartTheScanAndGrowthKeepsTheNodes )
    {
        AnalysisFixture f( IslandArea_Forest );  // 8 refine passes, 2 growth passes, at least 4 nodes
        ListScan scan;
        for( uint32_t index = 0u; index < 6u; ++index )
        {
            scan.candidates.push_back( { point( 20.0f + float( index ), 33.0f, 20.0f ), true } );
        }
        scan.candidates.push_back( { point( 100.0f, 33.0f, 100.0f ), true } );  // alone in its corner
        while( !f.pAnalysis->isFinished() )
        {
            f.pAnalysis->update( &scan, 0.0f );
        }
        // 8 refine passes and 2 growth passes, each started once (the first by the Invalid step).
        EXPECT_EQ( scan.restarts, 10u );
        EXPECT_EQ( scan.examined, 10u * 7u );
        // The six close candidates end in cluster (0, 0) with 6 nodes: growth passes that see the
        // same candidates again add no duplicates.
        EXPECT_EQ( f.cluster( 0u, 0u ).nodesCount, 6u );
        // The lone candidate's cluster is below the minimum and is dropped.
        EXPECT_EQ( f.cluster( 2u, 2u ).nodesCount, 0u );
        // Only cluster (0, 0) keeps nodes once the small cluster is dropped.
        EXPECT_EQ( IslandAnalysisGrid::getNonEmptyCellCount( f.pAnalysis ), 1u );
    }

    // A call of a pass works on a packed copy of the clusters; its result is what the candidate steps give one by
    // one: candidates as far from two or four centres, blobs of candidates (one fuller than a cluster holds,
    // repeats within a pass, refused ones) through every refine and growth pass, on a small budget so that passes
    // span many calls.
    TEST( IslandAnalysis, PassesGiveWhatTheirStepsGiveOneByOne )
    {
        for( const IslandArea kind : { IslandArea_BattleField, IslandArea_Forest, IslandArea_CaveFloor } )
        {
            SCOPED_TRACE( int( kind ) );
            const IslandSize size{ 256u, 128u, 256u };
            AnalysisFixture passes( kind, size );
            AnalysisFixture steps( kind, size );
            ListScan scan;
            // A fixed linear congruential sequence makes the candidate list the same for every
            // island kind; next uses the bits above the lowest 8.
            uint32_t seed = 7u;
            const auto next = [ &seed ]( uint32_t range )
            {
                seed = seed * 1103515245u + 12345u;
                return ( seed >> 8u ) % range;
            };
            // Half-way between the first pass's centres (grid points 51.2 apart): equal distances to two or four.
            for( const float x : { 51.2f, 102.4f, 153.6f, 204.8f } )
            {
                // A 256 extent gives 5 cells per axis with centres at 25.6, 76.8, 128, 179.2 and
                // 230.4; every x is midway between two centres, and z is either midway too (four
                // equal distances) or on a centre (two).
                for( const float z : { 51.2f, 76.8f, 102.4f, 128.0f } )
                {
                    scan.candidates.push_back( { point( x, 20.0f, z ), true } );
                }
            }
            const float blobs[][ 2 ] = { { 30.0f, 40.0f }, { 120.0f, 60.0f }, { 200.0f, 210.0f }, { 60.0f, 180.0f } };
            for( uint32_t index = 0u; index < 900u; ++index )
            {
                // The first 300 candidates fall in a 9 x 4 x 9 patch of 324 spots around the first
                // blob, so positions repeat; the remaining 600 go round the four blobs with a
                // spread of 24, and about one in ten is refused.
                const float* pBlob = blobs[ index < 300u ? 0u : index % 4u ];
                const float spread = index < 300u ? 9.0f : 24.0f;
                scan.candidates.push_back( { point( pBlob[ 0 ] + float( next( uint32_t( spread ) ) ),
                                                    30.0f + float( next( 4u ) ),
                                                    pBlob[ 1 ] + float( next( uint32_t( spread ) ) ) ),
                                             next( 10u ) != 0u } );
            }
            // A budget of 37 makes passes span many calls and stop mid-list.
            passes.pAnalysis->setStepBudget( 37u );
            // The call cap bounds the loop; RemoveNearClusters is the first state after every
            // refine and growth pass is done.
            for( uint32_t call = 0u;
                 call < 100000u && passes.pAnalysis->state.analysisState != IslandAnalysisState_RemoveNearClusters;
                 ++call )
            {
                passes.pAnalysis->update( &scan, 0.0f );
            }
            ASSERT_EQ( passes.pAnalysis->state.analysisState, IslandAnalysisState_RemoveNearClusters );

            // The reference repeats each pass by hand: every accepted candidate in list order,
            // then one centre update; nodes are cleared after each refine pass except the last
            // when no growth follows, and growth passes keep adding to them.
            IslandAnalysis& reference = *steps.pAnalysis;
            for( uint64_t pass = 0u; pass < reference.refineIterations; ++pass )
            {
                for( const ListScan::Candidate& candidate : scan.candidates )
                {
                    if( candidate.accepted )
                    {
                        reference.refineStep( candidate.position );
                    }
                }
                reference.updateClusterPositions();
                if( pass + 1u < reference.refineIterations || reference.growIterations != 0u )
                {
                    reference.clearNodes();
                }
            }
            for( uint64_t pass = 0u; pass < reference.growIterations; ++pass )
            {
                for( const ListScan::Candidate& candidate : scan.candidates )
                {
                    if( candidate.accepted )
                    {
                        reference.growStep( candidate.position );
                    }
                }
                reference.updateClusterPositions();
            }

            // Exact float equality: the pass calls must reproduce the same arithmetic as the
            // single steps, not merely similar centres.
            ASSERT_EQ( passes.pAnalysis->clusterCount, reference.clusterCount );
            uint64_t total = 0u;
            for( uint32_t index = 0u; index < reference.clusterCount; ++index )
            {
                SCOPED_TRACE( index );
                const IslandAnalysisCluster& got = passes.pAnalysis->pClusters[ index ];
                const IslandAnalysisCluster& want = reference.pClusters[ index ];
                ASSERT_EQ( got.nodesCount, want.nodesCount );
                EXPECT_EQ( got.position.x, want.position.x );
                EXPECT_EQ( got.position.y, want.position.y );
                EXPECT_EQ( got.position.z, want.position.z );
                for( uint32_t node = 0u; node < want.nodesCount; ++node )
                {
                    EXPECT_EQ( got.nodes[ node ].zOrder, want.nodes[ node ].zOrder );
                }
                total += want.nodesCount;
            }
            // Rules out a match in which both sides are simply empty.
            EXPECT_GT( total, 200u );
        }
    }

    // An empty scan gives no nodes to any pass; over the whole run to completion the failure trace
    // appears exactly once.
    TEST( IslandAnalysis, AnEmptyResultIsTracedOnce )
    {
        AnalysisFixture f;
        ListScan scan;
        TraceRecorder recorder;
        while( !f.pAnalysis->isFinished() )
        {
            f.pAnalysis->update( &scan, 0.0f );
        }
        EXPECT_EQ( recorder.withPrefix( "[IslandAnalysis] Analysis didn't yield any result.\n" ).size(), 1u );
    }

    // Every cluster shares one position, so distances tie everywhere; the boolean limits the
    // search to cells with nodes, and when there are none the outputs are set to NoCell.
    TEST( IslandAnalysisGrid, NearestAndFullestCellsKeepTheFirstOnTies )
    {
        AnalysisFixture f;
        for( uint32_t index = 0u; index < f.pAnalysis->clusterCount; ++index )
        {
            f.pAnalysis->pClusters[ index ].position = point( 50.0f, 50.0f, 50.0f );
        }
        uint64_t i = 0u;
        uint64_t j = 0u;
        EXPECT_TRUE( IslandAnalysisGrid::findNearestCell( &i, &j, f.pAnalysis, point( 0.0f, 0.0f, 0.0f ), false ) );
        EXPECT_EQ( i, 0u );
        EXPECT_EQ( j, 0u );
        EXPECT_FALSE( IslandAnalysisGrid::findNearestCell( &i, &j, f.pAnalysis, point( 0.0f, 0.0f, 0.0f ), true ) );
        EXPECT_EQ( i, IslandAnalysisGrid::NoCell );
        EXPECT_EQ( j, IslandAnalysisGrid::NoCell );
        // No cell has nodes, so there is no fullest cell.
        EXPECT_FALSE( IslandAnalysisGrid::findFullestCell( &i, &j, f.pAnalysis, false ) );

        // Cells are visited i outer, j inner: (0, 2) comes before (1, 0).
        f.cluster( 1u, 0u ).nodesCount = 5u;
        f.cluster( 0u, 2u ).nodesCount = 5u;
        EXPECT_TRUE( IslandAnalysisGrid::findFullestCell( &i, &j, f.pAnalysis, true ) );
        EXPECT_EQ( i, 0u );
        EXPECT_EQ( j, 2u );
        EXPECT_TRUE( IslandAnalysisGrid::findNearestCell( &i, &j, f.pAnalysis, point( 0.0f, 0.0f, 0.0f ), true ) );
        EXPECT_EQ( i, 0u );
        EXPECT_EQ( j, 2u );
        // Moving (1, 0) one voxel closer breaks the tie in its favour.
        f.cluster( 1u, 0u ).position = point( 49.0f, 50.0f, 50.0f );
        EXPECT_TRUE( IslandAnalysisGrid::findNearestCell( &i, &j, f.pAnalysis, point( 0.0f, 0.0f, 0.0f ), true ) );
        EXPECT_EQ( i, 1u );
        EXPECT_EQ( j, 0u );
        // The cell count and centre are read straight from the cluster.
        EXPECT_EQ( IslandAnalysisGrid::getCellCount( f.pAnalysis, 1u, 0u ), 5u );
        EXPECT_EQ( IslandAnalysisGrid::getCellCentre( f.pAnalysis, 1u, 0u ).x, 49.0f );
    }

    // Cells outside the 3 x 3 grid (index 3 or 7) and empty cells answer NoPosition, false or 0
    // instead of failing.
    TEST( IslandAnalysisGrid, EmptyOrOutsideCellsAnswerNothing )
    {
        AnalysisFixture f;
        MersenneTwister random;
        random.initDefault();
        EXPECT_EQ( IslandAnalysisGrid::pickRandomPosition( f.pAnalysis, &random, 1u, 1u ), IslandAnalysisGrid::NoPosition );
        EXPECT_EQ( IslandAnalysisGrid::pickRandomPosition( f.pAnalysis, &random, 3u, 0u ), IslandAnalysisGrid::NoPosition );
        f.addNode( 2u, 1u, 90u, 40u, 60u );
        EXPECT_TRUE( IslandAnalysisGrid::hasPositions( f.pAnalysis, 2u, 1u ) );
        EXPECT_FALSE( IslandAnalysisGrid::hasPositions( f.pAnalysis, 3u, 1u ) );
        EXPECT_FALSE( IslandAnalysisGrid::hasPositions( f.pAnalysis, 2u, 3u ) );
        EXPECT_EQ( IslandAnalysisGrid::getCellCount( f.pAnalysis, 7u, 7u ), 0u );
        // With a single node every pick returns it.
        EXPECT_EQ( IslandAnalysisGrid::pickRandomPosition( f.pAnalysis, &random, 2u, 1u ),
                   encodeVoxelMortonIndexInteger( 90u, 40u, 60u ) );
    }

    // The pick draws an index over the first nodesCount slots from the given generator; a second
    // generator with the same seed predicts each draw, 0 to 3 inclusive for 4 nodes.
    TEST( IslandAnalysisGrid, RandomPicksAreUniformOverTheCountedNodes )
    {
        AnalysisFixture f;
        for( uint32_t x = 0u; x < 4u; ++x )
        {
            f.addNode( 0u, 0u, x, 1u, 1u );
        }
        // Slot 4 holds a stray value past the count.
        f.cluster( 0u, 0u ).nodes[ 4 ].zOrder = 12345u;  // beyond the count: never picked
        MersenneTwister random;
        random.seed( 7u );
        MersenneTwister reference;
        reference.seed( 7u );
        for( uint32_t draw = 0u; draw < 64u; ++draw )
        {
            const uint32_t expected = reference.nextIntInRange( 0u, 3u );
            EXPECT_EQ( IslandAnalysisGrid::pickRandomPosition( f.pAnalysis, &random, 0u, 0u ),
                       encodeVoxelMortonIndexInteger( expected, 1u, 1u ) );
        }
    }

    // The list holds three entries, so collecting stops after the three nodes of cell (0, 1) and
    // never reaches cell (1, 0).
    TEST( IslandAnalysisGrid, CollectingStopsWhenTheListIsFullAndBoxesRemoveHalfOpen )
    {
        AnalysisFixture f;
        f.addNode( 0u, 1u, 10u, 10u, 50u );
        f.addNode( 0u, 1u, 11u, 10u, 50u );
        f.addNode( 0u, 1u, 12u, 10u, 50u );
        f.addNode( 1u, 0u, 60u, 10u, 10u );
        uint32_t indices[ 3 ] = {};
        VoxelIndexList list{ indices, 0u, 3u };
        IslandAnalysisGrid::collectPositions( &list, f.pAnalysis );
        ASSERT_EQ( list.count, 3u );
        EXPECT_EQ( indices[ 0 ], encodeVoxelMortonIndexInteger( 10u, 10u, 50u ) );
        EXPECT_EQ( indices[ 2 ], encodeVoxelMortonIndexInteger( 12u, 10u, 50u ) );

        // [10, 12) on x: 10 and 11 go, 12 stays; 12 moved into the first slot.
        AxisAlignedBox box{ point( 10.0f, 0.0f, 0.0f ), point( 12.0f, 20.0f, 60.0f ) };
        // The box filters every cluster; the node at x 60 in cell (1, 0) lies outside it and
        // stays.
        IslandAnalysisGrid::filterByBox( f.pAnalysis, box );
        ASSERT_EQ( f.cluster( 0u, 1u ).nodesCount, 1u );
        EXPECT_EQ( f.cluster( 0u, 1u ).nodes[ 0 ].zOrder, encodeVoxelMortonIndexInteger( 12u, 10u, 50u ) );
        EXPECT_EQ( f.cluster( 1u, 0u ).nodesCount, 1u );
        EXPECT_EQ( IslandAnalysisGrid::getTotalPositionCount( f.pAnalysis ), 2u );
    }
}  // namespace quor::test
