/*
 * Tests EnemyRespawnState, which keeps a current grid and an expected grid of cells for each of
 * five enemy kinds, sized from the island extent and a density. create seeds every cell from the
 * random sequence. computeExpectedPopulation fills one kind's expected grid from the positions an
 * IslandAnalysis counts per cell and the spawn definitions the theme loader holds for that area;
 * overrides can take over the largest cell. advanceTimers counts down the current grid's timers in
 * occupied cells, depending on the day phase and the night area. RespawnFixture builds a state,
 * one forest analysis of the same size and an empty loader; some tests build their own.
 */
#include "vx_island/sources/global/enemy_respawn_state.h"

#include "base/sources/global/random.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/island_theme_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quor
{
    namespace
    {
        // An analysis whose cells hold the given numbers of positions (cell (x, z) at x + z * cellsX).
        struct AnalysisFixture
        {
            test::RecordingAllocator* pAllocator;
            IslandAnalysis* pAnalysis;

            // The analysis uses the forest config for the given size at density 0.75, the same
            // density the respawn states below use, so its cells line up with the state's cells
            // one to one.
            AnalysisFixture( test::RecordingAllocator* pMemory, const IslandSize& size ) : pAllocator( pMemory )
            {
                pAnalysis =
                    IslandAnalysis::create( pMemory, getIslandAnalysisConfig( IslandArea_Forest, size ), 0.75f );
                EXPECT_NE( pAnalysis, nullptr );
            }
            ~AnalysisFixture() { IslandAnalysis::destroy( pAllocator, pAnalysis ); }

            // Sets a cell's position count directly in nodesCount, which computeExpectedPopulation
            // and advanceTimers read.
            void setCount( uint64_t x, uint64_t z, uint32_t count )
            {
                pAnalysis->getCluster( x, z )->nodesCount = count;
            }
        };

        // Wraps the vector's storage without copying, so the vector must outlive every definition
        // built from the view.
        template< typename T >
        ds::DynamicArray< T > view( std::vector< T >& values )
        {
            return ds::DynamicArray< T >{ values.data(), uint32_t( values.size() ) };
        }

        // A respawn state over an island with one analysis, an empty theme loader and the default random sequence.
        struct RespawnFixture
        {
            // Declaration order matters: size is set by the constructor's initializer before
            // analysis is built from it, and allocator exists before both.
            test::RecordingAllocator allocator;
            IslandSize size;
            AnalysisFixture analysis{ &allocator, size };
            IslandThemeLoader loader;
            MersenneTwister random;
            EnemyRespawnState* pState = nullptr;

            explicit RespawnFixture( const IslandSize& islandSize ) : size( islandSize )
            {
                // Zeroing the loader leaves every area without a spawn definition until a test
                // plugs one in.
                memset( static_cast< void* >( &loader ), 0, sizeof( loader ) );
                // The default seed makes the cell seeds and timers the same on every run.
                random.initDefault();
                pState = EnemyRespawnState::create( &allocator, &random, size, 0.75f );
                EXPECT_NE( pState, nullptr );
            }
            // Only the state is destroyed here; the analysis member is destroyed afterwards, and
            // the allocator outlives both.
            ~RespawnFixture() { EnemyRespawnState::destroy( pState ); }
        };
    }  // namespace

    TEST( EnemyRespawnState, CreateSizesTheGridsLikeTheAnalysesAndSeedsEveryCell )
    {
        // 3 x ((size / 128 - 1) x 0.75 + 1), halves away from zero (python3: 3.0, 5.25, 7.5, 9.75, 18.75, 1.3125).
        const struct
        {
            uint32_t extent;
            uint64_t cells;
        } cases[] = { { 128u, 3u }, { 256u, 5u }, { 384u, 8u }, { 512u, 10u }, { 1024u, 19u }, { 32u, 1u } };
        for( const auto& c : cases )
        {
            test::RecordingAllocator allocator;
            MersenneTwister random;
            random.initDefault();
            EnemyRespawnState* pState =
                EnemyRespawnState::create( &allocator, &random, IslandSize{ c.extent, 128u, 128u }, 0.75f );
            ASSERT_NE( pState, nullptr );
            EXPECT_EQ( pState->cellsX, c.cells ) << c.extent;
            EXPECT_EQ( pState->cellsZ, 3u );
            // A new state starts with night spawns on and no respawn value chosen yet (-1).
            EXPECT_EQ( pState->nightSpawnsEnabled, 1u );
            EXPECT_EQ( pState->nextRespawnValue, -1.0f );
            // One allocation for the state plus a current and an expected grid for each of the
            // five kinds, eleven in all.
            EXPECT_EQ( allocator.countRequests( "new:EnemyRespawnState" ), 1u );
            EXPECT_EQ( allocator.countRequests( "EnemyRespawnStateCurr" ), 5u );
            EXPECT_EQ( allocator.countRequests( "EnemyRespawnStateExpt" ), 5u );
            for( uint32_t kind = 0u; kind < 5u; ++kind )
            {
                for( uint64_t cell = 0u; cell < pState->cellsX * pState->cellsZ; ++cell )
                {
                    const EnemyRespawnCell& current = pState->current[ kind ].pCells[ cell ];
                    const EnemyRespawnCell& expected = pState->expected[ kind ].pCells[ cell ];
                    // Both grids of a cell share one seed of at most 100. Only the current grid
                    // gets a respawn timer, drawn from [2, 4); the expected timer stays 0 and no
                    // entries are filled.
                    EXPECT_LE( current.seed, 100u );
                    EXPECT_EQ( current.seed, expected.seed );
                    EXPECT_GE( current.respawnTimer, 2.0f );
                    EXPECT_LT( current.respawnTimer, 4.0f );
                    EXPECT_EQ( expected.respawnTimer, 0.0f );
                    EXPECT_EQ( current.entryCount, 0u );
                }
            }
            EnemyRespawnState::destroy( pState );
        }
    }

    TEST( EnemyRespawnState, CreateLeavesNothingWhicheverAllocationFails )
    {
        // failAfter moves the failure through each of the eleven requests counted above, and
        // create must return null whichever one fails.
        for( int64_t fail = 0; fail < 11; ++fail )
        {
            test::RecordingAllocator allocator;
            allocator.failAfter = fail;
            MersenneTwister random;
            random.initDefault();
            EXPECT_EQ( EnemyRespawnState::create( &allocator, &random, IslandSize{ 256u, 128u, 256u }, 0.75f ),
                       nullptr );
        }
    }

    TEST( EnemyRespawnState, ExpectedPopulationFollowsPoolsVariantsOverridesAndTheLargestCell )
    {
        // 256 x 128 x 128 gives a 5 x 3 grid, so cell (4, 2) is the last one.
        RespawnFixture f( IslandSize{ 256u, 128u, 128u } );
        AnalysisFixture& analysis = f.analysis;
        analysis.setCount( 0u, 0u, 3u );   // below every pool: nothing
        analysis.setCount( 1u, 0u, 6u );   // first pool
        analysis.setCount( 4u, 2u, 30u );  // second pool, and the largest cell

        // Fixed counts (min == max) so that the sums are exact.
        std::vector< EnemyPoolSpawnDefinition > smallSpawns = {
            { 0x11u, 2u, 2u }, { 0x22u, 1u, 1u }, { 0x11u, 3u, 3u } };
        std::vector< EnemyPoolSpawnDefinition > bigSpawns = { { 0x33u, 5u, 5u } };
        std::vector< EnemySpawnDefinitionVariant > smallVariants = { { view( smallSpawns ) } };
        std::vector< EnemySpawnDefinitionVariant > bigVariants = { { view( bigSpawns ) } };
        // A pool's first field is the position count a cell needs. A cell takes the highest pool
        // it reaches, so 6 positions pick the first pool and 30 pick only the second, not both.
        std::vector< EnemyClusterSpawnDefinitionPool > pools = { { 5u, view( smallVariants ) },
                                                                 { 20u, view( bigVariants ) } };
        // The trailing false marks an ordinary definition; the override below sets it to true,
        // which confines it to the largest cell.
        EnemyAreaSpawnDefinition ordinary{ IslandArea_Forest, view( pools ), false };

        std::vector< EnemyPoolSpawnDefinition > bossSpawns = { { 0x44u, 1u, 1u } };
        std::vector< EnemySpawnDefinitionVariant > bossVariants = { { view( bossSpawns ) } };
        std::vector< EnemyClusterSpawnDefinitionPool > bossPools = { { 1u, view( bossVariants ) } };
        EnemyAreaSpawnDefinition largest{ IslandArea_Forest, view( bossPools ), true };

        IslandThemeLoader& loader = f.loader;
        loader.areaSpawnDefinitions[ IslandArea_Forest ] = &ordinary;

        EnemyRespawnState* pState = f.pState;
        ASSERT_NE( pState, nullptr );
        const uint32_t kind = IslandArea_Forest;

        pState->computeExpectedPopulation( analysis.pAnalysis, kind, &loader );
        EnemyRespawnGrid& grid = pState->expected[ kind ];
        EXPECT_EQ( pState->getCell( grid, 0u, 0u )->enemyCount, 0u );
        const EnemyRespawnCell* pSmall = pState->getCell( grid, 1u, 0u );
        // Spawns are summed per entity pool: 2 + 3 for 0x11 and 1 for 0x22, giving 6 enemies in 2
        // entries.
        EXPECT_EQ( pSmall->enemyCount, 6u );
        ASSERT_EQ( pSmall->entryCount, 2u );  // one entry per pool
        EXPECT_EQ( pSmall->entries[ 0 ].entityPoolId, 0x11u );
        EXPECT_EQ( pSmall->entries[ 0 ].count, 5u );
        EXPECT_EQ( pSmall->entries[ 1 ].count, 1u );
        // Cell (4, 2) gets only the second pool's 5, so the grid total is 6 + 5 = 11.
        EXPECT_EQ( pState->getCell( grid, 4u, 2u )->enemyCount, 5u );
        EXPECT_EQ( grid.total, 11u );

        // A world event's definition for the largest cell replaces the ordinary one there only; computing again
        // starts from zero.
        ASSERT_TRUE( pState->addOverride( &largest ) );
        pState->computeExpectedPopulation( analysis.pAnalysis, kind, &loader );
        EXPECT_EQ( pState->getCell( grid, 1u, 0u )->enemyCount, 6u );
        const EnemyRespawnCell* pLargest = pState->getCell( grid, 4u, 2u );
        EXPECT_EQ( pLargest->enemyCount, 1u );
        ASSERT_EQ( pLargest->entryCount, 1u );
        EXPECT_EQ( pLargest->entries[ 0 ].entityPoolId, 0x44u );
        // 6 from cell (1, 0) plus the override's 1.
        EXPECT_EQ( grid.total, 7u );

        // Without any definition for the kind nothing is added.
        pState->computeExpectedPopulation( analysis.pAnalysis, IslandArea_CaveFloor, &loader );
        EXPECT_EQ( pState->expected[ IslandArea_CaveFloor ].total, 0u );
        // One override is already held. Four more fit and the sixth is refused, so the state holds
        // five at most.
        for( uint32_t i = 1u; i < 5u; ++i )
        {
            EXPECT_TRUE( pState->addOverride( &largest ) );
        }
        EXPECT_FALSE( pState->addOverride( &largest ) );
    }

    TEST( EnemyRespawnState, ACellHoldsSixteenPoolsAndSkipsFurtherOnes )
    {
        // A 128-cube island gives a 3 x 3 grid.
        RespawnFixture f( IslandSize{ 128u, 128u, 128u } );
        AnalysisFixture& analysis = f.analysis;
        analysis.setCount( 1u, 1u, 10u );
        std::vector< EnemyPoolSpawnDefinition > spawns;
        // Seventeen distinct entity pools with one enemy each, all in a single variant.
        for( uint32_t pool = 0u; pool < 17u; ++pool )
        {
            spawns.push_back( EnemyPoolSpawnDefinition{ 100u + pool, 1u, 1u } );
        }
        std::vector< EnemySpawnDefinitionVariant > variants = { { view( spawns ) } };
        std::vector< EnemyClusterSpawnDefinitionPool > pools = { { 1u, view( variants ) } };
        EnemyAreaSpawnDefinition definition{ IslandArea_BattleField, view( pools ), false };
        IslandThemeLoader& loader = f.loader;
        loader.areaSpawnDefinitions[ IslandArea_BattleField ] = &definition;
        EnemyRespawnState* pState = f.pState;
        ASSERT_NE( pState, nullptr );
        pState->computeExpectedPopulation( analysis.pAnalysis, IslandArea_BattleField, &loader );
        const EnemyRespawnCell* pCell = pState->getCell( pState->expected[ IslandArea_BattleField ], 1u, 1u );
        // Entries stop at sixteen, and the seventeenth pool is dropped entirely, so it adds
        // nothing to enemyCount either.
        EXPECT_EQ( pCell->entryCount, 16u );
        EXPECT_EQ( pCell->enemyCount, 16u );
    }

    TEST( EnemyRespawnState, TimersRunOnlyInOccupiedCellsAndNightTimersOnlyAtNight )
    {
        RespawnFixture f( IslandSize{ 128u, 128u, 128u } );
        AnalysisFixture& forest = f.analysis;
        forest.setCount( 0u, 0u, 4u );
        // analyses is indexed by kind; only slot 2 holds an analysis, matching the current[ 2 ]
        // grid used below.
        IslandAnalysis* analyses[ 5 ] = { nullptr, nullptr, forest.pAnalysis, nullptr, nullptr };
        EnemyRespawnState* pState = f.pState;
        ASSERT_NE( pState, nullptr );
        EnemyRespawnCell* pOccupied = pState->getCell( pState->current[ 2 ], 0u, 0u );
        EnemyRespawnCell* pEmpty = pState->getCell( pState->current[ 2 ], 1u, 0u );
        // Only the occupied cell (4 positions) should count down; the empty neighbour gets the
        // same timerA to show that it is skipped.
        pOccupied->timerA = 0.5f;
        pOccupied->timerB = 1.0f;
        pEmpty->timerA = 0.5f;
        const float respawn = pOccupied->respawnTimer;

        // By day timerA drops by the step (0.5 to 0.25), while timerB and the respawn timer stay
        // put.
        pState->advanceTimers( analyses, DayPhase_Day, IslandArea_Forest, 0.25f );
        EXPECT_EQ( pOccupied->timerA, 0.25f );
        EXPECT_EQ( pOccupied->timerB, 1.0f );  // B waits for A
        EXPECT_EQ( pOccupied->respawnTimer, respawn );
        EXPECT_EQ( pEmpty->timerA, 0.5f );

        // The first night step takes timerA to 0. The second leaves it at 0 and moves timerB from
        // 1.0 to 0.75. The respawn timer runs in both, losing 0.5, because the night area is
        // Forest.
        pState->advanceTimers( analyses, DayPhase_Night, IslandArea_Forest, 0.25f );
        pState->advanceTimers( analyses, DayPhase_Night, IslandArea_Forest, 0.25f );
        EXPECT_EQ( pOccupied->timerA, 0.0f );
        EXPECT_EQ( pOccupied->timerB, 0.75f );
        EXPECT_EQ( pOccupied->respawnTimer, respawn - 0.5f );

        // Night enemies of another area, or switched off, leave the respawn timer alone; a cell in state 1 keeps
        // its timers.
        pState->advanceTimers( analyses, DayPhase_Night, IslandArea_CaveFloor, 0.25f );
        // The CaveFloor night step above still took timerB from 0.75 to 0.5 but left the respawn
        // timer alone. With night spawns off and stateFlag 1, the next step changes neither.
        pState->nightSpawnsEnabled = 0u;
        pOccupied->stateFlag = 1u;
        pState->advanceTimers( analyses, DayPhase_Night, IslandArea_Forest, 0.25f );
        EXPECT_EQ( pOccupied->respawnTimer, respawn - 0.5f );
        EXPECT_EQ( pOccupied->timerB, 0.5f );
    }

    // An analysis whose grid is not the state's (another density): its cells are found by its own rows, and the
    // state's cells beyond its grid hold no positions.
    TEST( EnemyRespawnState, TimersFollowTheAnalysisCellsWhenItsGridIsSmallerOrLarger )
    {
        struct Case
        {
            float density;
            bool farCellInGrid;
        };
        // At 256 x 128 x 256 the state has 5 cells per row. Density 0.25 gives the analysis 3 x (1
        // x 0.25 + 1) = 3.75, so 4 cells; density 1.0 gives 3 x 2 = 6.
        for( const Case& c : { Case{ 0.25f, false }, Case{ 1.0f, true } } )
        {
            SCOPED_TRACE( c.density );
            test::RecordingAllocator allocator;
            const IslandSize size{ 256u, 128u, 256u };
            MersenneTwister random;
            random.initDefault();
            EnemyRespawnState* pState = EnemyRespawnState::create( &allocator, &random, size, 0.75f );
            ASSERT_NE( pState, nullptr );
            IslandAnalysis* pAnalysis =
                IslandAnalysis::create( &allocator, getIslandAnalysisConfig( IslandArea_Forest, size ), c.density );
            ASSERT_NE( pAnalysis, nullptr );
            ASSERT_EQ( pState->cellsX, 5u );
            ASSERT_EQ( pAnalysis->state.clusterCountX, c.farCellInGrid ? 6u : 4u );
            // Cluster (1, 2) is occupied, so state cell (1, 2) must run and (2, 1) must not. This
            // catches x and z being swapped, or the state's row width being applied to the
            // analysis.
            pAnalysis->getCluster( 1u, 2u )->nodesCount = 3u;
            if( c.farCellInGrid )
            {
                pAnalysis->getCluster( 4u, 4u )->nodesCount = 3u;
            }
            IslandAnalysis* analyses[ 5 ] = { nullptr, nullptr, pAnalysis, nullptr, nullptr };
            EnemyRespawnCell* pOccupied = pState->getCell( pState->current[ 2 ], 1u, 2u );
            EnemyRespawnCell* pTransposed = pState->getCell( pState->current[ 2 ], 2u, 1u );
            // (4, 4) lies outside a 4-wide analysis and so has no positions; in the 6-wide one it
            // is occupied.
            EnemyRespawnCell* pFar = pState->getCell( pState->current[ 2 ], 4u, 4u );
            for( EnemyRespawnCell* pCell : { pOccupied, pTransposed, pFar } )
            {
                pCell->timerA = 0.5f;
            }
            pState->advanceTimers( analyses, DayPhase_Day, IslandArea_Forest, 0.25f );
            EXPECT_EQ( pOccupied->timerA, 0.25f );
            EXPECT_EQ( pTransposed->timerA, 0.5f );
            EXPECT_EQ( pFar->timerA, c.farCellInGrid ? 0.25f : 0.5f );
            IslandAnalysis::destroy( &allocator, pAnalysis );
            EnemyRespawnState::destroy( pState );
        }
    }

    TEST( EnemyRespawnState, DamagedSpawnDefinitionsAddNothingOrTheirBounds )
    {
        RespawnFixture f( IslandSize{ 128u, 128u, 128u } );
        AnalysisFixture& analysis = f.analysis;
        // One cell with 10 positions, enough for the single pool's threshold of 1.
        analysis.setCount( 0u, 0u, 10u );
        // Bounds the wrong way round stay within them; a count without its array is empty.
        std::vector< EnemyPoolSpawnDefinition > spawns = { { 0x51u, 4u, 2u } };
        // Two variants: the first spawns 0x51 with reversed bounds, the second claims 9 spawns but
        // has no array.
        std::vector< EnemySpawnDefinitionVariant > variants = {
            { view( spawns ) }, { ds::DynamicArray< EnemyPoolSpawnDefinition >{ nullptr, 9u } } };
        std::vector< EnemyClusterSpawnDefinitionPool > pools = { { 1u, view( variants ) } };
        EnemyAreaSpawnDefinition definition{ IslandArea_UnderWater, view( pools ), false };
        EnemyAreaSpawnDefinition hollow{ IslandArea_CaveFloor,
                                         ds::DynamicArray< EnemyClusterSpawnDefinitionPool >{ nullptr, 3u }, false };
        IslandThemeLoader& loader = f.loader;
        loader.areaSpawnDefinitions[ IslandArea_UnderWater ] = &definition;
        loader.areaSpawnDefinitions[ IslandArea_CaveFloor ] = &hollow;
        EnemyRespawnState* pState = f.pState;
        ASSERT_NE( pState, nullptr );
        pState->computeExpectedPopulation( analysis.pAnalysis, IslandArea_UnderWater, &loader );
        const EnemyRespawnCell* pCell = pState->getCell( pState->expected[ IslandArea_UnderWater ], 0u, 0u );
        // The cell's seed picks the variant. An even seed takes the first and yields 2 to 4
        // enemies; an odd seed takes the empty one and yields none.
        if( pCell->seed % 2u == 0u )
        {
            EXPECT_GE( pCell->enemyCount, 2u );
            EXPECT_LE( pCell->enemyCount, 4u );
        }
        else
        {
            EXPECT_EQ( pCell->enemyCount, 0u );
        }
        // An area whose pool list claims 3 entries but has no array adds nothing.
        pState->computeExpectedPopulation( analysis.pAnalysis, IslandArea_CaveFloor, &loader );
        EXPECT_EQ( pState->expected[ IslandArea_CaveFloor ].total, 0u );
    }
}  // namespace quor
