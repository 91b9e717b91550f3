/*
 * Refills an island's enemies using the island analysis grid. EnemyRespawnState keeps two grids
 * per area: current, with enemies counted per cell and pool, and expected, with the target per
 * cell and pool. planEnemyRespawns first plans night spawns. When the current total falls short of
 * the expected one, it recounts the area from the live enemy components, then walks the shared
 * cells and spawns missing enemies through respawnEnemy, a bounded number per call. Per-cell flags
 * and timers close a cell after a player was near or after a spawn; this file sets them and tests
 * whether they are positive. Replacement pools added with addEntityPoolShuffleBag take precedence
 * over the island's own pools.
 */
#include "vx_island/sources/global/enemy_respawn.h"

#include "entity/sources/global/entity_system.h"
#include "gameplay_components/sources/global/spawner_component.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/shuffle_bag.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/voxel_queries.h"

#include "base/sources/global/random.h"
#include "base/sources/global/trace.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace quor
{
    namespace
    {
        // Passed as islandArea for night spawns, in place of the area being planned.
        constexpr uint32_t RespawnNoIslandArea = 5u;
        constexpr float RespawnTwoPi = 6.28318530717958647692f;
        // The direction argument of the ground search in respawnEnemy.
        constexpr uint32_t RespawnDirectionDown = 2u;
        // The reach argument of the ground search. A candidate with no ground found within it is
        // rejected.
        constexpr uint32_t GroundSearchDepth = 16u;

        // A linear search by pool id. It returns null for a null array or when nothing matches,
        // and it skips entries without a pool. With duplicate ids the first one wins.
        const EntityPoolBag* findRespawnPool( const EntityPoolBag* pPools, uint32_t count, uint32_t poolId )
        {
            for( uint32_t index = 0u; index < count && pPools != nullptr; ++index )
            {
                if( pPools[ index ].pPool != nullptr && pPools[ index ].pPool->poolId == poolId )
                {
                    return &pPools[ index ];
                }
            }
            return nullptr;
        }

        bool isPlayerNearCell( const EnemyRespawnInputs& inputs, const Vector3& centre )
        {
            // Squared distances are compared, so no square root is needed. A player exactly at the
            // range counts as near.
            const float range = EnemyRespawnPlayerRange * EnemyRespawnPlayerRange;
            for( uint32_t index = 0u; index < inputs.playerCount; ++index )
            {
                const Vector3& player = inputs.pPlayerPositions[ index ];
                const float x = player.x - centre.x;
                const float y = player.y - centre.y;
                const float z = player.z - centre.z;
                if( x * x + y * y + z * z <= range )
                {
                    return true;
                }
            }
            return false;
        }

        // Entries stay unique per pool id. A cell already holding EnemyRespawnPoolsPerCell entries
        // returns null, and callers then neither count nor fill that pool in the cell.
        EnemyRespawnPoolEntry* findOrAddRespawnEntry( EnemyRespawnCell* pCell, uint32_t poolId )
        {
            for( uint64_t index = 0u; index < pCell->entryCount; ++index )
            {
                if( pCell->entries[ index ].entityPoolId == poolId )
                {
                    return &pCell->entries[ index ];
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

        // The cells the planning visits: those of the state's grid that the analysis's grid has too (a cell outside
        // the analysis holds no positions). They are visited x outer, z inner, the order the picks depend on, and
        // read straight from the analysis's clusters rather than through a bounds-checked lookup per cell.
        uint64_t sharedCellCountX( const EnemyRespawnState& state, const IslandAnalysis* pAnalysis )
        {
            return state.cellsX < pAnalysis->state.clusterCountX ? state.cellsX : pAnalysis->state.clusterCountX;
        }
        uint64_t sharedCellCountZ( const EnemyRespawnState& state, const IslandAnalysis* pAnalysis )
        {
            return state.cellsZ < pAnalysis->state.clusterCountZ ? state.cellsZ : pAnalysis->state.clusterCountZ;
        }

        // Kinds a spawned enemy may stand in (empty or passable) and ground it may not stand on (prop markers).
        bool isPassableVoxel( uint8_t type ) { return type == 0u || type == 244u || type == 252u || type == 254u; }
        bool isForbiddenGround( uint8_t type ) { return type == 244u || type == 245u || type >= 251u; }

        // The enemies of the area that came from a pool, counted into their nearest non-empty cell.
        void recountArea( EnemyRespawnState* pState, const EnemyRespawnInputs& inputs, uint32_t area )
        {
            // Every cell's counts and entries are cleared before counting, so a recount replaces
            // the old numbers instead of adding to them.
            EnemyRespawnGrid& grid = pState->current[ area ];
            const uint64_t cellCount = pState->cellsX * pState->cellsZ;
            for( uint64_t cell = 0u; cell < cellCount; ++cell )
            {
                grid.pCells[ cell ].enemyCount = 0u;
                grid.pCells[ cell ].entryCount = 0u;
            }
            if( inputs.pEntities == nullptr )
            {
                return;
            }
            for( const EnemyServerControlComponent* pEnemy :
                 inputs.pEntities->getConstComponentRange< EnemyServerControlComponent >() )
            {
                const uint32_t enemyArea = pEnemy->slotIslandArea;
                const uint64_t poolId = pEnemy->slotEntityPoolId;
                const Vector3* pPosition = static_cast< const Vector3* >( pEnemy->connectorPosition.get() );
                // Pool ids are 32-bit names; the socket's wider slot holds nothing else.
                if( enemyArea != area || poolId == 0u || poolId > 0xFFFFFFFFu || pPosition == nullptr )
                {
                    continue;
                }
                uint64_t x = 0u;
                uint64_t z = 0u;
                if( !IslandAnalysisGrid::findNearestCell( &x, &z, inputs.pAnalysis, *pPosition, true ) ||
                    x >= pState->cellsX || z >= pState->cellsZ )
                {
                    return;
                }
                // Each counted enemy raises both its pool entry and the cell's enemy count.
                EnemyRespawnCell* pCell = pState->getCell( grid, x, z );
                EnemyRespawnPoolEntry* pEntry = findOrAddRespawnEntry( pCell, uint32_t( poolId ) );
                if( pEntry != nullptr )
                {
                    ++pEntry->count;
                    ++pCell->enemyCount;
                }
            }
        }

        void planNightSpawns( EnemyRespawnState* pState, const EnemyRespawnInputs& inputs, uint32_t area )
        {
            const EnemyNightSpawnDefinition* pNight = inputs.pNightDefinition;
            // Night spawning needs the state's switch, a definition and a night pool with a bag.
            // It runs only for the definition's area.
            if( pState->nightSpawnsEnabled == 0u || pNight == nullptr || inputs.pNightPool == nullptr ||
                inputs.pNightPool->pBag == nullptr || uint32_t( pNight->islandArea ) != area )
            {
                return;
            }
            // A replacement pool with the night definition's pool id is used instead of the night
            // pool when present, and it spawns at the replacement level.
            const EntityPoolBag* pReplacement =
                findRespawnPool( inputs.pReplacements, inputs.replacementCount, pNight->entityPool.poolId );
            const IslandAnalysis* pAnalysis = inputs.pAnalysis;
            const uint64_t countX = sharedCellCountX( *pState, pAnalysis );
            const uint64_t countZ = sharedCellCountZ( *pState, pAnalysis );
            for( uint64_t x = 0u; x < countX; ++x )
            {
                for( uint64_t z = 0u; z < countZ; ++z )
                {
                    const IslandAnalysisCluster* pCluster = pAnalysis->getCluster( x, z );
                    const uint32_t positions = pCluster->nodesCount;
                    // Clusters smaller than the definition's minClusterSize are skipped. With a
                    // minimum of 8, a cell of 5 positions never gets a night spawn.
                    if( positions == 0u || positions < pNight->minClusterSize )
                    {
                        continue;
                    }
                    EnemyRespawnCell* pCell = pState->getCell( pState->current[ area ], x, z );
                    // By day every qualifying cell has its flags cleared, so the next night may
                    // spawn there again.
                    if( !inputs.isNight )
                    {
                        pCell->stateFlag = 0u;
                        pCell->spawnedFlag = 0u;
                        continue;
                    }
                    // A cell whose current count reaches its expected count gets stateFlag set,
                    // and the regular planning in planEnemyRespawns skips such cells.
                    if( pCell->enemyCount >= pState->getCell( pState->expected[ area ], x, z )->enemyCount )
                    {
                        pCell->stateFlag = 1u;
                    }
                    const Vector3 centre = pCluster->position;
                    // Each cell gets at most one night spawn per night, through spawnedFlag. There
                    // is none near a player or while the cell's respawn timer runs, and none
                    // inside a pacify shield unless a replacement pool is in use.
                    if( pCell->spawnedFlag != 0u || isPlayerNearCell( inputs, centre ) || pCell->respawnTimer > 0.0f ||
                        ( pReplacement == nullptr && isInsidePacifyShield( inputs.pEntities, centre ) ) )
                    {
                        continue;
                    }
                    const EntityPoolBag& pool = pReplacement != nullptr ? *pReplacement : *inputs.pNightPool;
                    const float level = pReplacement != nullptr ? inputs.replacementLevel : inputs.islandLevel;
                    respawnEnemy( inputs.pSpawner, inputs.pRandom, pool, inputs.pAnalysis, RespawnNoIslandArea, level,
                                  inputs.pChunks, x, z );
                    pCell->spawnedFlag = 1u;
                    // A random 2 to 4 on respawnTimer spaces out the cell's night spawns, because
                    // a positive timer skips the cell above.
                    pCell->respawnTimer = inputs.pRandom->nextFloatInRange( 2.0f, 4.0f );
                }
            }
        }
    }  // namespace

    bool respawnEnemy( EntitySpawner* pSpawner, MersenneTwister* pRandom, const EntityPoolBag& pool,
                       const IslandAnalysis* pAnalysis, uint32_t islandArea, float level, const ChunkHandler* pChunks,
                       uint64_t cellX, uint64_t cellZ, EntityId* pSpawned )
    {
        if( pSpawner == nullptr || pRandom == nullptr || pool.pBag == nullptr || pool.pPool == nullptr )
        {
            return false;
        }
        // A random analysis position in the given cell. NoPosition means there is nothing to spawn
        // at.
        const uint32_t picked = IslandAnalysisGrid::pickRandomPosition( pAnalysis, pRandom, cellX, cellZ );
        if( picked == IslandAnalysisGrid::NoPosition )
        {
            return false;
        }
        Vector3 origin{};
        decodeVoxelMortonIndex( &origin, picked );
        // The template is drawn once from the pool's shuffle bag, before any attempt. Every
        // attempt therefore tries the same template, and a call that fails still made a draw.
        const uint32_t templateCrc = ShuffleBagState::next( pool.pBag );
        // Each attempt tries a point 3 units from the picked position, in a random horizontal
        // direction, at the same height.
        for( uint32_t attempt = 0u; attempt < EnemyRespawnAttempts; ++attempt )
        {
            const float angle = pRandom->nextFloatInRange( 0.0f, RespawnTwoPi );
            Vector3 candidate{ origin.x + 3.0f * std::cos( angle ), origin.y, origin.z + 3.0f * std::sin( angle ),
                               0.0f };
            // Candidates outside voxel space are dropped. Inside it, x and z snap to the centre of
            // their voxel column and y to the voxel's bottom, so (4.7, 10.2, -1.3) becomes (4.5,
            // 10, -1.5).
            if( isInVoxelSpace( candidate.x ) && isInVoxelSpace( candidate.y ) && isInVoxelSpace( candidate.z ) )
            {
                candidate = Vector3{ std::floor( candidate.x ) + 0.5f, std::floor( candidate.y ),
                                     std::floor( candidate.z ) + 0.5f, 0.0f };
            }
            else
            {
                continue;
            }
            float groundHeight = candidate.y;
            // Without chunks the candidate is used at its own height, and no voxels are checked.
            if( pChunks != nullptr )
            {
                if( !isPassableVoxel( pChunks->getVoxel( encodeVoxelMortonIndex( candidate ) ) ) )
                {
                    continue;
                }
                VoxelHit hit{};
                const VoxelColumnClasses ground{ true, true, false, false };
                // Without ground within reach (the step off a cave floor went over a hole through the island, or past
                // its rim) the enemy would be made in the air and fall to the kill plane.
                if( !VoxelWorld::queryColumn( pChunks, &hit, nullptr, candidate, RespawnDirectionDown,
                                              GroundSearchDepth, ground ) ||
                    isForbiddenGround( hit.blockType ) )
                {
                    continue;
                }
                // The enemy stands at the height of the ground hit.
                groundHeight = hit.position.y;
            }
            const float turn = pRandom->nextFloatInRange( 0.0f, RespawnTwoPi );
            EntitySpawnDescription description{};
            description.templateCrc = templateCrc;
            description.position = Vector3{ candidate.x, groundHeight, candidate.z, 0.0f };
            // This is the half-angle form of a yaw by turn; for example, turn = pi gives (0, 1, 0,
            // 0).
            description.orientation = Quaternion{ 0.0f, std::sin( turn * 0.5f ), 0.0f, std::cos( turn * 0.5f ) };
            description.targetPosition = Vector3{ std::numeric_limits< float >::quiet_NaN(), 0.0f, 0.0f, 0.0f };
            description.spawnerId = InvalidEntityId;
            description.targetId = InvalidEntityId;
            description.itemIndex = 0xffffu;
            description.clusterId = 255u;
            description.islandId = 255u;
            description.affiliation = -1;
            description.sceneGroupMask = 1u;
            description.islandLevel = level;
            description.islandArea = islandArea;
            description.entityPoolId = pool.pPool->poolId;
            description.projectileSpeed = -1.0f;
            const EntityId id = pSpawner->createEntityFromSpawnDescription( description );
            // A failed creation moves on to the next attempt instead of ending the call.
            if( id != InvalidEntityId )
            {
                traceInfo( "Enemy 0x%08x (%u) respawned at %.2f %.2f %.2f\n", templateCrc, uint32_t( id ),
                           description.position.x, description.position.y, description.position.z );
                if( pSpawned != nullptr )
                {
                    *pSpawned = id;
                }
                return true;
            }
        }
        // Reached when all EnemyRespawnAttempts candidates were rejected or failed to create.
        return false;
    }

    bool addEntityPoolShuffleBag( EnemyRespawnState* pState, const EntityPool* pPool )
    {
        // The call changes nothing and returns false when the state's replacement slots are full,
        // the pool is null, or the bag cannot be created.
        if( pState->replacementPoolCount >= EnemyRespawnState::ReplacementPoolCapacity || pPool == nullptr )
        {
            return false;
        }
        // The bag is made from the pool's templates with the state's allocator and random
        // generator. The state then keeps it paired with the pool.
        ShuffleBagState* pBag = ShuffleBagState::create( pState->pAllocator, pState->pRandom,
                                                         pPool->entityTemplates.pData, pPool->entityTemplates.count );
        if( pBag == nullptr )
        {
            return false;
        }
        pState->replacementPools[ pState->replacementPoolCount++ ] = EntityPoolBag{ pPool, pBag };
        return true;
    }

    uint32_t planEnemyRespawns( EnemyRespawnState* pState, const EnemyRespawnInputs& inputs, uint32_t area )
    {
        // Nothing is planned for a null state, an area not below EnemyRespawnKindCount, or missing
        // analysis.
        if( pState == nullptr || area >= EnemyRespawnKindCount || inputs.pAnalysis == nullptr )
        {
            return 0u;
        }
        // Night spawns are planned before the totals below are checked, so they also run when the
        // area is full.
        planNightSpawns( pState, inputs, area );
        EnemyRespawnGrid& current = pState->current[ area ];
        EnemyRespawnGrid& expected = pState->expected[ area ];
        // The recount from live enemies runs only when the stored total is short, and the total is
        // compared again after it.
        if( current.total < expected.total )
        {
            recountArea( pState, inputs, area );
        }
        if( current.total >= expected.total )
        {
            return 0u;
        }
        uint32_t respawns = 0u;
        const uint64_t countX = sharedCellCountX( *pState, inputs.pAnalysis );
        const uint64_t countZ = sharedCellCountZ( *pState, inputs.pAnalysis );
        // Both loops stop once EnemyRespawnsPerPlanning spawns have succeeded. Cells later in the
        // x-then-z order wait for a later call.
        for( uint64_t x = 0u; x < countX && respawns < EnemyRespawnsPerPlanning; ++x )
        {
            for( uint64_t z = 0u; z < countZ && respawns < EnemyRespawnsPerPlanning; ++z )
            {
                const IslandAnalysisCluster* pCluster = inputs.pAnalysis->getCluster( x, z );
                if( pCluster->nodesCount == 0u )
                {
                    continue;
                }
                EnemyRespawnCell* pCell = pState->getCell( current, x, z );
                const EnemyRespawnCell* pExpected = pState->getCell( expected, x, z );
                const Vector3 centre = pCluster->position;
                const bool near = isPlayerNearCell( inputs, centre );
                const bool shielded = isInsidePacifyShield( inputs.pEntities, centre );
                bool replaced = false;
                // replaced becomes true when any pool this cell expects has a replacement bag.
                for( uint64_t entry = 0u; entry < pExpected->entryCount; ++entry )
                {
                    replaced = replaced || findRespawnPool( inputs.pReplacements, inputs.replacementCount,
                                                     pExpected->entries[ entry ].entityPoolId ) != nullptr;
                }
                // A nearby player closes the cell unless the cell is shielded and has no
                // replacement pool. Such a cell falls through to the checks below, where its
                // island pools are skipped.
                if( near && !( shielded && !replaced ) )
                {
                    // A player nearby closes the cell; it opens again once the hold has run out after the player left.
                    if( pCell->timerA <= 0.0f )
                    {
                        pCell->timerA = EnemyRespawnHoldTime;
                        pCell->timerB = 0.0f;
                        traceInfo( "[EnemyRespawn] Cell %u %u of area %u (centre %.2f %.2f %.2f) is held for %.0f s: a "
                                   "player is near\n",
                                   uint32_t( x ), uint32_t( z ), area, centre.x, centre.y, centre.z,
                                   EnemyRespawnHoldTime );
                    }
                    continue;
                }
                // A cell that is marked full at night, on hold, or spacing its spawns is skipped.
                if( pCell->stateFlag != 0u || pCell->timerA > 0.0f || pCell->timerB > 0.0f )
                {
                    continue;
                }
                for( uint64_t entry = 0u; entry < pExpected->entryCount; ++entry )
                {
                    const EnemyRespawnPoolEntry& wanted = pExpected->entries[ entry ];
                    EnemyRespawnPoolEntry* pHave = findOrAddRespawnEntry( pCell, wanted.entityPoolId );
                    const uint64_t have = pHave != nullptr ? pHave->count : 0u;
                    // missing is wanted minus have, floored at 0. With wanted 3, have 5 gives 0
                    // and have 1 gives 2.
                    const uint64_t missing = wanted.count - ( have < wanted.count ? have : wanted.count );
                    // Once a spawn in this cell succeeds, timerB is positive, so each call spawns
                    // at most one enemy per cell.
                    if( missing == 0u || pCell->timerB > 0.0f )
                    {
                        continue;
                    }
                    const EntityPoolBag* pPool =
                        findRespawnPool( inputs.pReplacements, inputs.replacementCount, wanted.entityPoolId );
                    // Replacement pools win and use replacementLevel. Without one, a shielded cell
                    // spawns nothing for this pool; otherwise the island's pool is used at
                    // islandLevel.
                    float level = inputs.replacementLevel;
                    if( pPool == nullptr )
                    {
                        if( shielded )
                        {
                            continue;
                        }
                        pPool = findRespawnPool( inputs.pIslandPools, inputs.islandPoolCount, wanted.entityPoolId );
                        level = inputs.islandLevel;
                    }
                    if( pPool == nullptr )
                    {
                        continue;
                    }
                    EntityId spawned = InvalidEntityId;
                    if( respawnEnemy( inputs.pSpawner, inputs.pRandom, *pPool, inputs.pAnalysis, area, level,
                                      inputs.pChunks, x, z, &spawned ) )
                    {
                        // A random 2 to 4 spaces out the cell's next spawn, through the timerB
                        // checks above.
                        pCell->timerB = inputs.pRandom->nextFloatInRange( 2.0f, 4.0f );
                        ++respawns;
                        traceInfo( "[EnemyRespawn] Enemy %u fills cell %u %u of area %u (centre %.2f %.2f %.2f), which "
                                   "lacked %llu of pool 0x%08x\n",
                                   uint32_t( spawned ), uint32_t( x ), uint32_t( z ), area, centre.x, centre.y,
                                   centre.z, static_cast< unsigned long long >( missing ), wanted.entityPoolId );
                    }
                }
            }
        }
        return respawns;
    }

}  // namespace quor
