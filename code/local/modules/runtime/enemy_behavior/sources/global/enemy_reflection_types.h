#pragma once

// The enemies' reflected types as content names them: the enemy control component's configuration with its attack
// descriptions, and the records of every enemy behaviour-tree leaf.

namespace quor
{
    // Adds the module's table of reflected types (the application's registration step and the content tool call it).
    bool registerEnemyBehaviorReflectionTypes();
}  // namespace quor
