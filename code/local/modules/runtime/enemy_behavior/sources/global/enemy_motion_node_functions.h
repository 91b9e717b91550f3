#pragma once

// The enemy node functions that move an enemy outside its ordinary movement step: the ballistic jump (a timed
// parabola with start-up, optional tilt and landing) and the plain jump up handed to the gravity step; circling around
// the target, closing in on a circle around it, dives along eased curves, falls straight down or onto the target, and
// the three-phase teleport. Each takes the enemy host context (another kind answers Failed) and its leaf's record,
// and follows the action protocol of the enemy's action stack.

#include <cstdint>

namespace quor
{
    struct BTFunctionTable;

    // A jump or a dive shorter than this (horizontally) is refused.
    constexpr float EnemyMinimumJumpLength = 0.2f;
    // Teleport probes step back from the goal by this much each.
    constexpr float EnemyTeleportProbeStep = 0.4f;
    // A flight not landed after this many times its flight time ends (it cannot land: no ground, or a parabola that
    // never comes down to the ground it aims at).
    constexpr float EnemyJumpFlightTimeLimit = 3.0f;
    // The circle's angular speed approaches its direction at this rate per second.
    constexpr float EnemyCircleAngularRate = 3.5f;

    // The height of the jump parabola at the share l of the flight: the start height at l = 0 and l = 1, the start
    // height + rise at l = midPoint.
    float getEnemyJumpHeight( float startHeight, float rise, float l, float midPoint );

    // The dive's easing of the progress p in [0, 1] with slope k: 0 at 0, 0.5 at 0.5, 1 at 1, linear for k = 0. The
    // curve's denominator k - 4k|p - 0.5| - 1 reaches 0 for slopes of magnitude 1 and above: the slope is held within
    // +-0.999 (a steep slope becomes the steepest sound one), the denominator at or below -1e-6 and the result within
    // [0, 1], so no slope divides by zero or carries the enemy past its end point or back.
    float easeEnemyDive( float p, float k );

    // Puts the functions of this file into the enemy table.
    void installEnemyMotionNodeFunctions( BTFunctionTable* pTable );
}  // namespace quor
