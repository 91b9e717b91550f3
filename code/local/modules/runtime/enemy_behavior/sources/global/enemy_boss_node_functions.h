#pragma once

// The enemy node functions of boss fights: spawning minions in waves at boss markers, keeping the minion lists,
// pools and counters, targeting minions, the defeated message, and the enemy's plain spawning and despawning. Each
// takes the enemy host context (a context of another kind answers Failed) and its leaf's parameter record.

#include "behaviortree/sources/global/behavior_tree.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "enemy_behavior/sources/global/enemy_bt_parameters.h"

#include <cstdint>

namespace quor
{
    struct BTFunctionTable;

    struct EnemyWaitUntilBossMinionsAreKilledParam : BTNodeParamBase
    {
        uint32_t templateCRC;  // StringId
    };
    struct EnemyDestroyAllEntitiesOfTypeParam : BTNodeParamBase
    {
        uint32_t entityTemplateCrc;  // StringId
    };
    struct EnemySpawnEntityParam : BTNodeParamBase
    {
        uint32_t entityTemplateCrc;  // StringId
        MarkerType markerType;
        bool isPortalLink;  // the spawned entity leads to the island's first portal link
    };
    struct EnemySpawnEntityPoolParam : BTNodeParamBase
    {
        ds::DynamicArray< const PlayerCountDependentEntityPool > entityPools;
        MarkerType markerType;
    };
    struct EnemySpawnBossMinionsParam : EnemySpawnEntityPoolParam
    {
        TimeRange spawnTimeOffset;  // seconds between two minions
    };
    struct EnemyCollectBossMinionEntitiesParam : BTNodeParamBase
    {
        uint32_t entityTemplateCrc;  // StringId
        float minRange;
        float maxRange;  // nearly 0: no upper bound
    };
    struct EnemySetTargetToBossMinionParam : BTNodeParamBase
    {
        bool ignoreLastHitMinions;
        bool targetFurthest;
    };

    // The boss's minion health attribute, asked of the impact finder.
    constexpr uint32_t BossMinionHealthAttribute = 0xceda2313u;

    // Puts the functions of this file into the enemy table (the others keep what they have).
    void installEnemyBossNodeFunctions( BTFunctionTable* pTable );
}  // namespace quor

namespace quor
{
    QUOR_REFLECT_STRUCT_WITH( EnemyWaitUntilBossMinionsAreKilledParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( templateCRC ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyDestroyAllEntitiesOfTypeParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( entityTemplateCrc ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySpawnEntityParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( entityTemplateCrc ), QUOR_MEMBER( markerType ), QUOR_MEMBER( isPortalLink ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySpawnEntityPoolParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( entityPools ), QUOR_MEMBER( markerType ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySpawnBossMinionsParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< EnemySpawnEntityPoolParam >() ),
                              QUOR_MEMBER( spawnTimeOffset ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyCollectBossMinionEntitiesParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( entityTemplateCrc ), QUOR_MEMBER( minRange ), QUOR_MEMBER( maxRange ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetTargetToBossMinionParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( ignoreLastHitMinions ), QUOR_MEMBER( targetFurthest ) );
}  // namespace quor
