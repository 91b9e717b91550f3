#pragma once

// Where enemies are expected on an island and how far each place is from its next respawn: one grid per island
// analysis kind over the island's width and depth, holding per cell the enemy pools that should live there.

#include "vx_impacts/sources/global/impact_node_types.h"
#include "vx_world/sources/global/island_area.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/island_size.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class IslandAnalysis;
    struct MersenneTwister;
    struct EnemyAreaSpawnDefinition;
    struct IslandThemeLoader;

    constexpr uint32_t EnemyRespawnPoolsPerCell = 16u;
    constexpr uint32_t EnemyRespawnOverrideCapacity = uint32_t( EnemySpawnReplacements::Capacity );
    constexpr uint32_t EnemyRespawnKindCount = 5u;

    struct EnemyRespawnPoolEntry
    {
        uint32_t entityPoolId;
        uint64_t count;
    };

    struct EnemyRespawnCell
    {
        uint64_t seed;
        uint64_t enemyCount;
        uint8_t stateFlag;
        float timerA;
        float timerB;
        uint8_t spawnedFlag;
        float respawnTimer;
        EnemyRespawnPoolEntry entries[ EnemyRespawnPoolsPerCell ];
        uint64_t entryCount;
    };

    struct EnemyRespawnGrid
    {
        uint64_t total;
        EnemyRespawnCell* pCells;
    };

    // The day phase the timers of the night spawns run in.
    enum DayPhase : uint32_t
    {
        DayPhase_Day = 0u,
        DayPhase_Night = 1u,
    };

    struct EnemyRespawnState
    {
        MemoryAllocator* pAllocator;
        MersenneTwister* pRandom;
        uint8_t nightSpawnsEnabled;
        uint64_t cellsX;
        uint64_t cellsZ;
        EnemyRespawnGrid current[ EnemyRespawnKindCount ];
        EnemyRespawnGrid expected[ EnemyRespawnKindCount ];
        // Definitions that live impacts put in place of the theme's; the state owns nothing of them.
        EnemySpawnReplacements overrides;
        float nextRespawnValue;
        // Pools that world events put in place of the island's, each with its own bag (owned by the state).
        static constexpr uint32_t ReplacementPoolCapacity = 32u;
        EntityPoolBag replacementPools[ ReplacementPoolCapacity ];
        uint32_t replacementPoolCount;

        // Null when memory is short (nothing is left allocated then).
        static EnemyRespawnState* create( MemoryAllocator* pAllocator, MersenneTwister* pRandom,
                                          const IslandSize& islandSize, float tuningFactor );
        static void destroy( EnemyRespawnState* pState );

        // False when all five places are taken.
        bool addOverride( const EnemyAreaSpawnDefinition* pDefinition );

        // Rebuilds the expected population of one kind from the analysis's cells and the spawn definitions (the
        // theme loader's, or none without a theme).
        void computeExpectedPopulation( const IslandAnalysis* pAnalysis, uint32_t kind,
                                        const IslandThemeLoader* pThemeLoader );

        // The timers of every kind's occupied cells (the analyses say which are occupied). nightKind is the area
        // of the theme's night spawns, or IslandArea_Count without one.
        void advanceTimers( IslandAnalysis* const* ppAnalyses, DayPhase phase, uint32_t nightKind, float dt );

        EnemyRespawnCell* getCell( EnemyRespawnGrid& grid, uint64_t x, uint64_t z ) const
        {
            return &grid.pCells[ x + z * cellsX ];
        }
    };
}  // namespace quor
