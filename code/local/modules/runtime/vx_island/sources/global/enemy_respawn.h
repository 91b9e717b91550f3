#pragma once

// Keeping an island's enemy population near what its theme asks for: new enemies are spawned into the analysis cells
// of an area that hold fewer enemies than expected, away from players and outside activated pacify shields; at night
// each large enough cell of the night area gets one enemy of the night pool. Dead enemies are never revived.

#include "vx_island/sources/global/enemy_respawn_state.h"

#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/island_theme.h"

#include <cstdint>

namespace quor
{
    class EntitySpawner;
    struct ChunkHandler;
    struct EntitySystem;

    constexpr float EnemyRespawnPlayerRange = 22.0f;
    constexpr float EnemyRespawnHoldTime = 120.0f;  // seconds a cell stays closed after a player was near
    constexpr uint32_t EnemyRespawnsPerPlanning = 8u;
    constexpr uint32_t EnemyRespawnAttempts = 8u;

    // What one planning of an area works with.
    struct EnemyRespawnInputs
    {
        EntitySpawner* pSpawner = nullptr;
        MersenneTwister* pRandom = nullptr;
        // The island's enemy pools, and the pools that world events put in their place (with the event's level).
        const EntityPoolBag* pIslandPools = nullptr;
        uint32_t islandPoolCount = 0u;
        const EntityPoolBag* pReplacements = nullptr;
        uint32_t replacementCount = 0u;
        float replacementLevel = -1.0f;
        const EnemyNightSpawnDefinition* pNightDefinition = nullptr;
        const EntityPoolBag* pNightPool = nullptr;
        const IslandAnalysis* pAnalysis = nullptr;  // of the planned area
        float islandLevel = 0.0f;
        const ChunkHandler* pChunks = nullptr;  // none: every spot is free and stands where it was picked
        // The live players' positions.
        const Vector3* pPlayerPositions = nullptr;
        uint32_t playerCount = 0u;
        // The live enemies and the pacify shields.
        EntitySystem* pEntities = nullptr;
        bool isNight = false;
    };

    // Registers a world event's pool in place of the island's pool of the same id, with a bag of its own; false when
    // 32 pools are registered or its bag cannot be made.
    bool addEntityPoolShuffleBag( EnemyRespawnState* pState, const EntityPool* pPool );

    // Plans one area; answers the number of respawns of this call (night spawns not counted).
    uint32_t planEnemyRespawns( EnemyRespawnState* pState, const EnemyRespawnInputs& inputs, uint32_t area );

    // One enemy from the pool at a random stored position of the cell (moved 3 units in a random direction onto
    // free ground, up to 8 tries); true when an enemy was spawned, its id then in *pSpawned when asked for.
    bool respawnEnemy( EntitySpawner* pSpawner, MersenneTwister* pRandom, const EntityPoolBag& pool,
                       const IslandAnalysis* pAnalysis, uint32_t islandArea, float level, const ChunkHandler* pChunks,
                       uint64_t cellX, uint64_t cellZ, EntityId* pSpawned = nullptr );

}  // namespace quor
