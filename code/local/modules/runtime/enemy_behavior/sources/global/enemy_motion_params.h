/*
 * Declares the fixed-layout parameter records of the enemy motion leaves, and registers them and
 * the two jump enums through the QUOR reflection macros. Each record extends BTNodeParamBase.
 * Every member is a 4-byte float or uint32_t, except the 8-byte Range in the jump record. The
 * reflection lists the members in declaration order and gives defaults and bounds to a few of
 * them. The static_asserts tie the struct sizes and several reflected member offsets to this
 * layout, so adding, removing, reordering or retyping a member fails the build until those numbers
 * are updated.
 */
#pragma once

// The records of the enemy leaves that move an enemy outside its ordinary movement step: the ballistic jump, and the
// circling, closing in, dive, falls and teleport of flying and boss enemies. Every record begins with
// BTNodeParamBase; ranges are squared distances, times seconds, speeds units per second.

#include "enemy_behavior/sources/global/enemy_bt_parameters.h"

#include <cstdint>

namespace quor
{
    // ---- ballistic jump

    enum BallisticJumpTarget : uint32_t
    {
        // A jump record's target holds one of these values. The reflection below gives each value
        // its name, so each number and its name must stay paired.
        BallisticJumpTarget_NearestPlayer = 0u,
        BallisticJumpTarget_MovementTarget = 1u,
        BallisticJumpTarget_DodgeTarget = 2u,
        BallisticJumpTarget_FurthestPlayer = 3u,
    };

    // Single-bit values that are combined in EnemyBallisticJumpParam::flags. The reflection
    // registers each bit under its own name.
    enum EnemyBallisticJumpParamFlags : uint32_t
    {
        EnemyBallisticJumpParamFlags_CastRay = 1u,
        EnemyBallisticJumpParamFlags_CancelOnEntityCollision = 2u,
        EnemyBallisticJumpParamFlags_SnapToAndTiltAgainstTarget = 8u,
        EnemyBallisticJumpParamFlags_AllowedToTurn = 16u,
    };

    struct EnemyBallisticJumpParam : BTNodeParamBase
    {
        BallisticJumpTarget target;
        float time;  // of the flight
        // The offset asserts put this member at bytes 12 to 20. That is eight bytes, so the five
        // floats after it begin at offset 20.
        Range rangeToTarget;
        float maxRangeToTargetY;  // 20 by default
        float targetHeight;
        float animationTimeBeforeJump;
        float animationTimeLanding;
        float relativeMidPoint;  // the share of the flight at which the apex is reached; 0.6 by default
        uint32_t flags;          // EnemyBallisticJumpParamFlags
    };
    // 44 bytes: the 4-byte base, then target and time (8), the 8-byte Range, five floats (20) and
    // flags (4).
    static_assert( sizeof( EnemyBallisticJumpParam ) == 44u );

    // ---- circling, dives, falls and teleport

    struct EnemyCircleAroundTargetParam : BTNodeParamBase
    {
        // The min/max pairs are reflected as separate plain members, so the reflection does not
        // check that a minimum stays at or below its maximum.
        float minDuration;
        float maxDuration;
        float minSpeed;
        float maxSpeed;
        float minRelativeHeight;
        float maxRelativeHeight;
        float reverseDirectionProbability;
    };
    struct EnemyMoveToCircleAroundTargetParam : BTNodeParamBase
    {
        float radius;  // at least 0.1
        float speed;   // at least 0.1: the share of the way per second
    };
    struct EnemyDiveParam : BTNodeParamBase
    {
        float horizontalSlope;
        float horizontalEndDistance;
        float verticalSpeed;
        float verticalSlope;
        float verticalEndDistance;
    };
    struct EnemyFallDownParam : BTNodeParamBase
    {
        float initialSpeed;
        float gravity;
    };
    struct EnemyFallDownToTargetParam : BTNodeParamBase
    {
        float maxSpeed;
        float acceleration;
        float orientationLerpSpeed;
    };
    struct EnemyTeleportParam : BTNodeParamBase
    {
        float startTime;
        float teleportTime;
        float endTime;
    };
    // Each size is the 4-byte base plus 4 bytes per float: 4 + 7 * 4 = 32 for the circle, 4 + 2 *
    // 4 = 12, 4 + 5 * 4 = 24, 4 + 2 * 4 = 12, then 4 + 3 * 4 = 16 for each of the last two.
    static_assert( sizeof( EnemyCircleAroundTargetParam ) == 32u && sizeof( EnemyMoveToCircleAroundTargetParam ) == 12u &&
                   sizeof( EnemyDiveParam ) == 24u && sizeof( EnemyFallDownParam ) == 12u &&
                   sizeof( EnemyFallDownToTargetParam ) == 16u && sizeof( EnemyTeleportParam ) == 16u );
}  // namespace quor

namespace quor
{
    // clang-format off
#define QUOR_ENEMY_MOTION_BASE( type ) QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< type >() )
    QUOR_REFLECT_ENUM( BallisticJumpTarget,
        QUOR_ENUM_NAMED_VALUE( "NearestPlayer", BallisticJumpTarget_NearestPlayer ),
        QUOR_ENUM_NAMED_VALUE( "MovementTarget", BallisticJumpTarget_MovementTarget ),
        QUOR_ENUM_NAMED_VALUE( "DodgeTarget", BallisticJumpTarget_DodgeTarget ),
        QUOR_ENUM_NAMED_VALUE( "FurthestPlayer", BallisticJumpTarget_FurthestPlayer ) );
    QUOR_REFLECT_ENUM( EnemyBallisticJumpParamFlags,
        QUOR_ENUM_NAMED_VALUE( "CastRay", EnemyBallisticJumpParamFlags_CastRay ),
        QUOR_ENUM_NAMED_VALUE( "CancelOnEntityCollision", EnemyBallisticJumpParamFlags_CancelOnEntityCollision ),
        QUOR_ENUM_NAMED_VALUE( "SnapToAndTiltAgainstTarget", EnemyBallisticJumpParamFlags_SnapToAndTiltAgainstTarget ),
        QUOR_ENUM_NAMED_VALUE( "AllowedToTurn", EnemyBallisticJumpParamFlags_AllowedToTurn ) );

    // After the flags, QUOR_MEMBER_WITH takes the default, minimum and maximum, and only the
    // values whose flag is set apply. So maxRangeToTargetY gets the default 20 with no bounds, and
    // relativeMidPoint defaults to 0.6 within [0.001, 0.999], which keeps the apex off the very
    // start and end of the flight. The flags member is reflected as the flag enum, not as a plain
    // integer.
    QUOR_REFLECT_STRUCT_WITH( EnemyBallisticJumpParam, QUOR_ENEMY_MOTION_BASE( BTNodeParamBase ), QUOR_MEMBER( target ),
        QUOR_MEMBER( time ), QUOR_MEMBER( rangeToTarget ),
        QUOR_MEMBER_WITH( maxRangeToTargetY, ReflectionMemberFlag_HasDefault, 20.0f, 0.0f, 0.0f ),
        QUOR_MEMBER( targetHeight ), QUOR_MEMBER( animationTimeBeforeJump ), QUOR_MEMBER( animationTimeLanding ),
        QUOR_MEMBER_WITH( relativeMidPoint,
                          ReflectionMemberFlag_HasDefault | ReflectionMemberFlag_HasMinimum | ReflectionMemberFlag_HasMaximum,
                          0.6f, 0.001f, 0.999f ),
        QUOR_MEMBER_AS( flags, getReflectionType< EnemyBallisticJumpParamFlags >() ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyCircleAroundTargetParam, QUOR_ENEMY_MOTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER( minDuration ), QUOR_MEMBER( maxDuration ), QUOR_MEMBER( minSpeed ), QUOR_MEMBER( maxSpeed ),
        QUOR_MEMBER( minRelativeHeight ), QUOR_MEMBER( maxRelativeHeight ),
        QUOR_MEMBER( reverseDirectionProbability ) );
    // Only the minimum flag is set here, so both members must be at least 0.1 and have no default;
    // the leading 0 fills the unused default slot.
    QUOR_REFLECT_STRUCT_WITH( EnemyMoveToCircleAroundTargetParam, QUOR_ENEMY_MOTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER_WITH( radius, ReflectionMemberFlag_HasMinimum, 0.0f, 0.1f, 0.0f ),
        QUOR_MEMBER_WITH( speed, ReflectionMemberFlag_HasMinimum, 0.0f, 0.1f, 0.0f ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyDiveParam, QUOR_ENEMY_MOTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER( horizontalSlope ), QUOR_MEMBER( horizontalEndDistance ), QUOR_MEMBER( verticalSpeed ),
        QUOR_MEMBER( verticalSlope ), QUOR_MEMBER( verticalEndDistance ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyFallDownParam, QUOR_ENEMY_MOTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER( initialSpeed ), QUOR_MEMBER( gravity ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyFallDownToTargetParam, QUOR_ENEMY_MOTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER( maxSpeed ), QUOR_MEMBER( acceleration ), QUOR_MEMBER( orientationLerpSpeed ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyTeleportParam, QUOR_ENEMY_MOTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER( startTime ), QUOR_MEMBER( teleportTime ), QUOR_MEMBER( endTime ) );
#undef QUOR_ENEMY_MOTION_BASE
    // clang-format on

    // The members lie after the record's base.
    static_assert( getReflectionType< EnemyBallisticJumpParam >()->pMembers[ 0 ].offset == 4u &&
                   getReflectionType< EnemyBallisticJumpParam >()->pMembers[ 2 ].offset == 12u &&
                   getReflectionType< EnemyBallisticJumpParam >()->pMembers[ 8 ].offset == 40u );
    // verticalEndDistance, the fifth dive member, lies at 4 + 4 * 4 = 20, and endTime, the third
    // teleport member, lies at 4 + 2 * 4 = 12.
    static_assert( getReflectionType< EnemyDiveParam >()->pMembers[ 4 ].offset == 20u &&
                   getReflectionType< EnemyTeleportParam >()->pMembers[ 2 ].offset == 12u );
}  // namespace quor
