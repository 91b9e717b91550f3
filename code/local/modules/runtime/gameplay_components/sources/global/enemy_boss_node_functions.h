#pragma once

// The enemy node functions of boss fights that keep the minion lists and counters, and the enemy's own despawning.
// Each takes the enemy host context (a context of another kind answers Failed) and its leaf's parameter record.

#include "behaviortree/sources/global/behavior_tree.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"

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
}  // namespace quor
