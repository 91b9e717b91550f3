#pragma once

// The enemy node functions that attack (selection with cooldowns, the attack's movement, preparation, anticipation
// and execution with its combat action), play generic actions and dodge, and those that let an enemy die (movement,
// animation, loot, fade), spawn in and start or run impacts. Each takes the enemy host context (another kind answers
// Failed) and its leaf's record, and follows the action protocol of the enemy's action stack.

#include <cstdint>

namespace quor
{
    struct BTFunctionTable;
    struct EnemyBTHostContext;

    // Seconds of the fade at the end of a death, and the time left when a dying enemy is hidden.
    constexpr float EnemyFadeTime = 0.5f;
    constexpr float EnemyFadeHideTime = 0.3f;
    // A dodge eases toward its point by 1 - timer / this, whatever the dodge's own time.
    constexpr float EnemyDodgeEasingTime = 0.8f;
    // The gameplay event an enemy posts for each step of an attack's movement, a jump's flight or a dive.
    constexpr uint32_t EnemyAttackMovementEventType = 0x0220361bu;

    // Posts that event (no target, z order 0xFFFFFFFF) with the enemy as its source; also for the steps of jumps
    // and dives.
    void postEnemyMovementEvent( EnemyBTHostContext* pHost );

    // Puts the functions of this file into the enemy table.
    void installEnemyActionNodeFunctions( BTFunctionTable* pTable );
}  // namespace quor
