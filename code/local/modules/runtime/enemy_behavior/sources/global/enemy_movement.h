#pragma once

// How an enemy's body moves and turns once per island tick: the rebuild of its movement mesh, the ground and
// kill-plane step, pushback, the avoidance of its neighbours, Run, Fly and Dive movement with the detour around
// obstacles and the stuck measure, and turning toward its look target. The behaviour tree only sets the goals.

#include "character_movement/sources/global/character_mover.h"
#include "enemy_behavior/sources/global/enemy_control_data.h"

#include <cstdint>

namespace quor
{
    struct ComponentUpdateContext;
    struct EnemyUpdateServices;
    struct EnemyBTHostContext;

    constexpr float EnemyBodyRadius = 0.4f;
    constexpr float EnemyFallLimit = 12.0f;
    constexpr float EnemyPushbackRate = 10.0f;  // per second
    constexpr float EnemyPushbackEndDistance = 0.2f;
    constexpr float EnemyTurnSlowDownStart = 0.25f;
    constexpr float EnemyTurnSlowDownStop = 0.42f;
    constexpr float EnemyArrivalSlowDownRadius = 1.0f;  // squared horizontal distance
    constexpr float EnemyDetourTime = 10.0f;            // divided by the movement speed
    constexpr float EnemyStuckSmoothingTime = 2.0f;
    constexpr float EnemySmoothTurnSteepness = 4.0f;
    constexpr float EnemyDiveDepth = 0.5f;
    constexpr float EnemyKillPlaneGround = -1024.0f;
    // Arrival: both distances within the body radius, squared, plus a float epsilon.
    constexpr float EnemyArrivalDistanceSquared = EnemyBodyRadius * EnemyBodyRadius + 1.1920929e-7f;
    // The critically damped spring of the stuck measure: k = 1 / (1 + x + 0.48 x^2 + 0.235 x^3).
    constexpr float EnemySpringSquareFactor = 0.48f;
    constexpr float EnemySpringCubeFactor = 0.235f;

    // One enemy and what its movement works with this tick.
    struct EnemyMoveContext
    {
        EnemyServerControlComponent* pEnemy;
        EnemyControlState* pData;
        const EnemyServerControlComponent::InitData* pConfig;  // never null
        const ComponentUpdateContext* pUpdate;
        const EnemyUpdateServices* pServices;
        float dt;
    };

    Vector3 getEnemyPosition( const EnemyServerControlComponent* pEnemy );
    void setEnemyPosition( EnemyServerControlComponent* pEnemy, const Vector3& position );
    Quaternion getEnemyOrientation( const EnemyServerControlComponent* pEnemy );
    void setEnemyOrientation( EnemyServerControlComponent* pEnemy, const Quaternion& orientation );

    // Rebuilds the mesh around the position for a body of height h (the mesh's step height is kept in it). With a
    // source record, a mesh built from the same cell, sizes and voxel revision is kept as it is.
    void updateEnemyMovement( MovementMesh* pMesh, const ChunkHandler* pVoxels, const Vector3& position,
                              float bodyHeight, float maxStepHeight, EnemyMeshSource* pSource = nullptr );

    // Moves the body by the displacement through the collision mover with the Run settings (movement mesh, height
    // offset, the fluid rules of its breathing); the position is updated when it moved.
    CharacterMoveResult moveEnemyBody( const EnemyMoveContext& context, Vector3* pPosition, const Vector3& displacement );
    // The same with the caller's settings (jumps and teleports choose their own drop and entity rules).
    CharacterMoveResult moveEnemyBodyWith( const EnemyMoveContext& context, Vector3* pPosition,
                                           const Vector3& displacement, const CharacterMoveOptions& options );
    // The highest ground under the body's four corners (radius 0.4) and the lowest ceiling above them, with the
    // enemy's mesh; false without voxels, or when the body is stuck or does not fit.
    bool probeEnemyGround( const EnemyMoveContext& context, const Vector3& position, float* pGround, float* pCeiling );

    // Gravity, the way out of blocks and the kill plane; may set Died.
    void applyEnemyGroundStep( const EnemyMoveContext& context );

    // One step of the critically damped spring that smooths the stuck measure toward target.
    void smoothEnemyBlockedMeasure( float* pValue, float* pRate, float target, float dt );

    // The collision-move settings of each movement kind.
    CharacterMoveOptions getEnemyRunMoveOptions( const EnemyServerControlComponent::InitData& config,
                                                 const EnemyControlState& data );
    CharacterMoveOptions getEnemyFlyMoveOptions( const EnemyServerControlComponent::InitData& config,
                                                 const EnemyControlState& data );
    CharacterMoveOptions getEnemyPushbackMoveOptions( const EnemyServerControlComponent::InitData& config );

    void updateFlyMovement( const EnemyMoveContext& context, const Vector3& avoidance );
    void updateDiveMovement( const EnemyMoveContext& context, const Vector3& avoidance );
    Vector3 computeLookDirection( const EnemyMoveContext& context );
    void turnTowardsLookTarget( const EnemyMoveContext& context );

    // Node function UpdateCurrentTargetPosition: keeps the enemy inside its distance band around the target.
    BTNodeState updateEnemyCurrentTargetPosition( EnemyBTHostContext* pContext );
}  // namespace quor
