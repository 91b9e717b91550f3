/*
 * Builds and keeps the per-kind cell grids of an enemy respawn state. create allocates a current
 * and an expected grid for each of the five kinds, sized like the island analyses, and gives each
 * cell the same seed in both grids. computeExpectedPopulation fills one kind's expected grid from
 * the analysis and the chosen spawn definitions. advanceTimers counts down the current grids' cell
 * timers each tick. Both passes reach cells only through forEachOccupiedCell, so a cell counts
 * only where the analysis cluster at its place has nodes.
 */
#include "vx_island/sources/global/enemy_respawn_state.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/random.h"
#include "server_components/sources/global/shuffle_bag.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/island_theme_loader.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Game data arrays read from resources: a count without data is empty.
        template< typename T >
        uint32_t countOf( const ds::DynamicArray< T >& array )
        {
            return array.pData != nullptr ? array.count : 0u;
        }

        // Labels handed to the allocator with each of the two grid allocations of a kind.
        const char* const CurrentGridName = "EnemyRespawnStateCurr";
        const char* const ExpectedGridName = "EnemyRespawnStateExpt";

        // The first definition of the area with the wanted largest-cluster flag: world-event overrides before the
        // theme's slot.
        const EnemyAreaSpawnDefinition* chooseDefinition( const EnemyRespawnState& state, uint32_t kind,
                                                          const IslandThemeLoader* pThemeLoader, bool largest )
        {
            // Overrides are searched in the order they were added, and the first whose area and
            // flag both match wins.
            for( uint64_t i = 0u; i < state.overrides.count; ++i )
            {
                const EnemyAreaSpawnDefinition* pOverride = state.overrides.pEntries[ i ];
                if( uint32_t( pOverride->islandArea ) == kind && pOverride->onlyLargestCluster == largest )
                {
                    return pOverride;
                }
            }
            // Without a loader, or for a kind past the theme's slots, only an override can answer.
            if( pThemeLoader == nullptr || kind >= IslandArea_Count )
            {
                return nullptr;
            }
            const EnemyAreaSpawnDefinition* pTheme = pThemeLoader->areaSpawnDefinitions[ kind ];
            // The theme slot serves only when its flag matches, so a theme definition marked for
            // the largest cluster never serves as the ordinary one.
            return pTheme != nullptr && pTheme->onlyLargestCluster == largest ? pTheme : nullptr;
        }

        // Calls visit( cell, positions ) for every cell of the grid whose place holds positions of the analysis, in
        // storage order.
        template< typename Visit >
        void forEachOccupiedCell( const EnemyRespawnState& state, EnemyRespawnGrid& grid,
                                  const IslandAnalysis* pAnalysis, Visit visit )
        {
            // Runs every tick over five analyses: the rows are walked directly (a cell outside the analysis's grid
            // holds no positions), not through a bounds-checked lookup per cell.
            const uint64_t clustersX = pAnalysis->state.clusterCountX;
            // Only the overlap of the state's grid and the analysis's grid is visited: with 10
            // state columns and 8 analysis columns, columns 8 and 9 are skipped.
            const uint64_t countX = state.cellsX < clustersX ? state.cellsX : clustersX;
            const uint64_t countZ =
                state.cellsZ < pAnalysis->state.clusterCountZ ? state.cellsZ : pAnalysis->state.clusterCountZ;
            for( uint64_t z = 0u; z < countZ; ++z )
            {
                // pRow[ x ] relies on a row's clusters lying one after another from getCluster( 0,
                // z ).
                const IslandAnalysisCluster* pRow = pAnalysis->getCluster( 0u, z );
                for( uint64_t x = 0u; x < countX; ++x )
                {
                    const uint32_t positions = pRow[ x ].nodesCount;
                    if( positions != 0u )
                    {
                        // The state cell is found with the state's own width, cellsX, not the
                        // analysis's width.
                        visit( state.getCell( grid, x, z ), positions );
                    }
                }
            }
        }

        // Repeated pool ids within a variant add into one entry. Null when all 16 entries hold
        // other ids, and the caller then drops that spawn.
        EnemyRespawnPoolEntry* findOrAppendEntry( EnemyRespawnCell* pCell, uint32_t poolId )
        {
            for( uint64_t i = 0u; i < pCell->entryCount; ++i )
            {
                if( pCell->entries[ i ].entityPoolId == poolId )
                {
                    return &pCell->entries[ i ];
                }
            }
            if( pCell->entryCount >= EnemyRespawnPoolsPerCell )
            {
                return nullptr;
            }
            EnemyRespawnPoolEntry* pEntry = &pCell->entries[ pCell->entryCount++ ];
            pEntry->entityPoolId = poolId;
            pEntry->count = 0u;
            return pEntry;
        }

        // Counts down only while positive, so the timer can overshoot below zero once and then
        // stays there: 0.5 with dt 1 ends at -0.5.
        void decreaseWhilePositive( float* pTimer, float dt )
        {
            if( *pTimer > 0.0f )
            {
                *pTimer -= dt;
            }
        }
    }  // namespace

    EnemyRespawnState* EnemyRespawnState::create( MemoryAllocator* pAllocator, MersenneTwister* pRandom,
                                                  const IslandSize& islandSize, float tuningFactor )
    {
        EnemyRespawnState* pState = static_cast< EnemyRespawnState* >(
            pAllocator->allocate( sizeof( EnemyRespawnState ), 8u, 0u, "new:EnemyRespawnState" ) );
        if( pState == nullptr )
        {
            return nullptr;
        }
        // Zeroing clears every count, flag, timer, the overrides and replacementPoolCount, and
        // leaves grid pointers zero so destroy can run on a half-built state.
        memset( static_cast< void* >( pState ), 0, sizeof( EnemyRespawnState ) );
        pState->pAllocator = pAllocator;
        pState->pRandom = pRandom;
        pState->nightSpawnsEnabled = 1u;
        pState->nextRespawnValue = -1.0f;
        // The same grid as the analyses, so that a cell of the state is a cell of each analysis.
        pState->cellsX = computeIslandAnalysisGridSize( islandSize.width, tuningFactor );
        pState->cellsZ = computeIslandAnalysisGridSize( islandSize.depth, tuningFactor );
        // For example, a 12 by 9 grid gives 108 cells, and each of the ten grids takes 108 cells'
        // worth of bytes.
        const uint64_t cellCount = pState->cellsX * pState->cellsZ;
        const uint64_t bytes = cellCount * sizeof( EnemyRespawnCell );
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
        {
            EnemyRespawnCell* pCurrent =
                static_cast< EnemyRespawnCell* >( pAllocator->allocate( bytes, 16u, 0u, CurrentGridName ) );
            EnemyRespawnCell* pExpected =
                static_cast< EnemyRespawnCell* >( pAllocator->allocate( bytes, 16u, 0u, ExpectedGridName ) );
            pState->current[ kind ].pCells = pCurrent;
            pState->expected[ kind ].pCells = pExpected;
            // Both pointers are stored before the check so that destroy frees whichever allocation
            // succeeded, along with the earlier kinds. Later kinds are still zero from the memset.
            if( pCurrent == nullptr || pExpected == nullptr )
            {
                destroy( pState );
                return nullptr;
            }
            memset( static_cast< void* >( pCurrent ), 0, bytes );
            memset( static_cast< void* >( pExpected ), 0, bytes );
            for( uint64_t cell = 0u; cell < cellCount; ++cell )
            {
                // A seed from 0 to 100, the same in both grids. computeExpectedPopulation picks a
                // variant with seed % variant count, so seed 37 with 3 variants picks variant 1.
                const uint64_t seed = pRandom->nextIntInRange( 0u, 100u );
                pCurrent[ cell ].seed = seed;
                pExpected[ cell ].seed = seed;
                // Only current cells get a respawn timer, spread over 2 to 4 seconds; expected
                // cells keep 0.
                pCurrent[ cell ].respawnTimer = pRandom->nextFloatInRange( 2.0f, 4.0f );
            }
        }
        return pState;
    }

    void EnemyRespawnState::destroy( EnemyRespawnState* pState )
    {
        if( pState == nullptr )
        {
            return;
        }
        // Read before the state's memory is freed, because the allocator pointer lives inside that
        // memory.
        MemoryAllocator* pAllocator = pState->pAllocator;
        // Only the bags of registered replacement pools are destroyed. Override definitions are
        // not freed here.
        for( uint32_t index = 0u; index < pState->replacementPoolCount; ++index )
        {
            ShuffleBagState::destroy( pAllocator, pState->replacementPools[ index ].pBag );
        }
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
        {
            MemoryAllocator::freeIfSet( pAllocator, pState->current[ kind ].pCells );
            MemoryAllocator::freeIfSet( pAllocator, pState->expected[ kind ].pCells );
        }
        pAllocator->free( pState, 0u );
    }

    bool EnemyRespawnState::addOverride( const EnemyAreaSpawnDefinition* pDefinition )
    {
        // No duplicate check is made; the same definition can take two places.
        return overrides.add( pDefinition );
    }

    void EnemyRespawnState::computeExpectedPopulation( const IslandAnalysis* pAnalysis, uint32_t kind,
                                                       const IslandThemeLoader* pThemeLoader )
    {
        // An unknown kind or a missing analysis leaves the grid untouched, total included.
        if( kind >= EnemyRespawnKindCount || pAnalysis == nullptr )
        {
            return;
        }
        EnemyRespawnGrid& grid = expected[ kind ];
        grid.total = 0u;
        EnemyRespawnCell* pLargest = nullptr;
        uint32_t largestCount = 0u;
        // First pass: clears every occupied cell and finds the cell with the most positions.
        // Because the test is strict, a tie keeps the earliest cell in storage order. Unoccupied
        // cells are not cleared.
        forEachOccupiedCell( *this, grid, pAnalysis,
                             [ & ]( EnemyRespawnCell* pCell, uint32_t positions )
                             {
                                 pCell->enemyCount = 0u;
                                 pCell->entryCount = 0u;
                                 if( positions > largestCount )
                                 {
                                     largestCount = positions;
                                     pLargest = pCell;
                                 }
                             } );

        const EnemyAreaSpawnDefinition* pOrdinary = chooseDefinition( *this, kind, pThemeLoader, false );
        const EnemyAreaSpawnDefinition* pForLargest = chooseDefinition( *this, kind, pThemeLoader, true );
        // With neither definition, the occupied cells stay empty and total stays 0.
        if( pOrdinary == nullptr && pForLargest == nullptr )
        {
            return;
        }
        forEachOccupiedCell(
            *this, grid, pAnalysis,
            [ & ]( EnemyRespawnCell* pCell, uint32_t positions )
            {
                // Only the largest cell can use the largest-cluster definition, and it falls back
                // to the ordinary one when there is none.
                const EnemyAreaSpawnDefinition* pDefinition =
                    ( pCell == pLargest && pForLargest != nullptr ) ? pForLargest : pOrdinary;
                if( pDefinition == nullptr )
                {
                    return;
                }
                const EnemyClusterSpawnDefinitionPool* pPool = nullptr;
                // Keeps the last pool whose minClusterSize the cell reaches, stopping at the first
                // it does not. With minimums 1, 5 and 12 and 7 positions, the pool with minimum 5
                // is chosen; if the first minimum exceeds the positions, no pool is chosen.
                for( uint32_t i = 0u; i < countOf( pDefinition->clusterSpawnDefinitionPools ); ++i )
                {
                    const EnemyClusterSpawnDefinitionPool& candidate =
                        pDefinition->clusterSpawnDefinitionPools.pData[ i ];
                    if( positions < candidate.minClusterSize )
                    {
                        break;
                    }
                    pPool = &candidate;
                }
                if( pPool == nullptr || countOf( pPool->spawnDefinitionVariants ) == 0u )
                {
                    return;
                }
                const EnemySpawnDefinitionVariant& variant =
                    pPool->spawnDefinitionVariants.pData[ pCell->seed % pPool->spawnDefinitionVariants.count ];
                for( uint32_t i = 0u; i < countOf( variant.poolSpawnDefinitions ); ++i )
                {
                    const EnemyPoolSpawnDefinition& spawn = variant.poolSpawnDefinitions.pData[ i ];
                    EnemyRespawnPoolEntry* pEntry = findOrAppendEntry( pCell, spawn.entityPoolId );
                    if( pEntry == nullptr )
                    {
                        continue;
                    }
                    // Bounds the wrong way round (damaged game data) are read the right way round.
                    const uint32_t low = spawn.minCount < spawn.maxCount ? spawn.minCount : spawn.maxCount;
                    const uint32_t high = spawn.minCount < spawn.maxCount ? spawn.maxCount : spawn.minCount;
                    // The drawn count goes into three sums at once: the pool entry, the cell's
                    // enemyCount and the grid's total.
                    const uint64_t n = pRandom->nextIntInRange( low, high );
                    pEntry->count += n;
                    pCell->enemyCount += n;
                    grid.total += n;
                }
            } );
    }

    void EnemyRespawnState::advanceTimers( IslandAnalysis* const* ppAnalyses, DayPhase phase, uint32_t nightKind,
                                           float dt )
    {
        // ppAnalyses is read at every kind index, so it must hold EnemyRespawnKindCount entries,
        // null for kinds to skip.
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
        {
            const IslandAnalysis* pAnalysis = ppAnalyses[ kind ];
            if( pAnalysis == nullptr )
            {
                continue;
            }
            // Respawn timers run only for the night area's kind, at night, and while night spawns
            // are enabled.
            const bool nightRuns = phase == DayPhase_Night && nightSpawnsEnabled == 1u && nightKind == kind;
            forEachOccupiedCell( *this, current[ kind ], pAnalysis,
                                 [ & ]( EnemyRespawnCell* pCell, uint32_t )
                                 {
                                     // A cell whose spawnedFlag is set keeps its respawnTimer
                                     // frozen.
                                     if( nightRuns && pCell->spawnedFlag == 0u )
                                     {
                                         decreaseWhilePositive( &pCell->respawnTimer, dt );
                                     }
                                     // stateFlag 1 freezes both timers. Otherwise timerB starts
                                     // only once timerA is no longer positive: with timerA 0.3,
                                     // timerB 5 and dt 0.5, the first tick leaves timerA at -0.2
                                     // and the second takes timerB to 4.5.
                                     if( pCell->stateFlag != 1u )
                                     {
                                         if( pCell->timerA > 0.0f )
                                         {
                                             pCell->timerA -= dt;
                                         }
                                         else
                                         {
                                             decreaseWhilePositive( &pCell->timerB, dt );
                                         }
                                     }
                                 } );
        }
    }
}  // namespace quor
