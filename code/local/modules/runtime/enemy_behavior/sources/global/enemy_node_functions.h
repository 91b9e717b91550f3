#pragma once

// The enemy node functions that manage the action stack and the nested behaviour slot, decide where an enemy goes
// and looks, and answer what it perceives and whom it targets. Each takes the enemy host context (a context of
// another kind answers Failed) and its leaf's parameter record.

#include "behaviortree/sources/global/behavior_tree.h"
#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    struct BTFunctionTable;
    struct EnemyBTHostContext;
    struct MwcRandom;

    // A player within this squared horizontal distance counts as near for wandering and pausing (48 units).
    constexpr float EnemyNearPlayerSquaredDistance = 2304.0f;
    // Squared distance within which a movement target counts as reached.
    constexpr float EnemyArrivedSquaredDistance = 0.6f;

    // One step of the multiply-with-carry pair, as a uniform number in [0, 1).
    float drawEnemyUniform( MwcRandom* pRandom );

    // The nearest (or the farthest) valid target of the TargetType around the centre whose squared distance lies in
    // [minimum, maximum), with the enemy's affiliation; flat leaves the height out of the distance, castRay needs a
    // clear ray.
    EntityId findEnemyTargetEntity( EnemyBTHostContext* pContext, const Vector3& centre, float minimum, float maximum,
                                    bool flat, bool castRay, uint32_t targetType, bool farthest = false );

    // Puts the functions of this file into the enemy table (the others keep what they have).
    void installEnemyNodeFunctions( BTFunctionTable* pTable );
}  // namespace quor
