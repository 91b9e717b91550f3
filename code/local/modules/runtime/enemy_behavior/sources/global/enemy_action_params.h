/*
 * Declares the records that configure an enemy's attacks, generic actions, dodges, death, spawn-in
 * and impacts, and reflects each one so content can be read into it. Leaf records derive from
 * BTNodeParamBase, and their reflection names that base through QUOR_ENEMY_ACTION_BASE. An attack
 * description nests a parts config (movement, pre, anticipation, execute, post), and each part
 * carries flag changes. A generic action holds abort conditions as base pointers; the type field
 * of each picks the derived record, and getEnemyAbortConditionTypes maps that field to a record
 * type. Static asserts pin sizes and member offsets, so a change to any of these layouts stops the
 * build.
 */
#pragma once

// The records of an enemy's attacks (the attack descriptions of its configuration and the leaves that select and run
// them), of its generic actions and dodges, and of its death, spawn-in and impact leaves. Every leaf record begins
// with BTNodeParamBase; ranges are squared distances, times seconds.

#include "enemy_behavior/sources/global/enemy_bt_parameters.h"
#include "enemy_behavior/sources/global/enemy_flag_params.h"
#include "enemy_behavior/sources/global/enemy_interruption_node_functions.h"

#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/item_attack.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // ---- attacks

    enum TurningStyle : uint32_t
    {
        // These stored values are named for content in the reflection of this enum below, so keep
        // both in step.
        TurningStyle_Lerp = 0u,
        TurningStyle_SmoothLerp = 1u,
    };

    // Base of every attack part that carries flag changes; the movement and anticipation configs
    // derive from it and name it as their reflected base.
    struct AttackFlagsConfig
    {
        EnemySetFlagsParam flags;
    };
    struct AttackMovementConfig : AttackFlagsConfig
    {
        bool applyFlagChangesAfterStartupTime;
        bool resetFlagsAfterCompleteAttackIsFinished;
        bool lookAtTargetBeforeAttackMovement;
        bool lookAtTargetAfterAttackMovement;
    };
    struct AttackAnticipationConfig : AttackFlagsConfig
    {
        // Seconds, like every time in these records.
        float time;
        TurningStyle turningStyle;
    };
    struct PostAttackConfig
    {
        bool resetServerOutputAfterAttack;
    };
    struct AttackPartsConfig
    {
        AttackMovementConfig movement;
        AttackFlagsConfig pre;
        AttackAnticipationConfig anticipation;
        AttackFlagsConfig execute;
        PostAttackConfig post;
    };
    // Pairs a cooldown length with the pool it is counted in.
    struct AttackCooldownPoolData
    {
        float cooldown;
        CooldownPool cooldownPool;
    };
    struct AttackMovement
    {
        bool hasMovement;
        float startupTime;
        float speed;
        float targetHeightOffset;
    };
    struct AttackBroadcheckData
    {
        bool useDistance;
        float distance;  // squared, 1 by default
        bool ignoreHeight;
        TargetType attackTargetType;
    };

    // Reflected member indices follow this declaration order. Index 1 (playAnimation) sits at byte
    // 48, so combatAction takes the first 48 bytes. Index 8 (attackPartsConfig) sits at 104, and
    // 104 + 152 = 256, which is where index 9 (lengthInSeconds) sits.
    struct ServerAttackDescription
    {
        CombatActionConfig combatAction;
        bool playAnimation;
        float globalCooldown;
        AttackCooldownPoolData cooldownPoolData;
        bool ignoreGlobalCooldown;
        AttackMovement attackMovement;
        AttackBroadcheckData broadcheckData;
        bool excludeFromSelectBestAttack;
        AttackPartsConfig attackPartsConfig;
        float lengthInSeconds;
    };
    // The movement and anticipation configs add different members to the same base yet both come
    // to 40 bytes. Adding or reordering a member of any of these stops the build here until the
    // sizes are updated.
    static_assert( sizeof( AttackMovementConfig ) == 40u && sizeof( AttackAnticipationConfig ) == 40u &&
                   sizeof( AttackPartsConfig ) == 152u && sizeof( ServerAttackDescription ) == 264u );

    // Leaf record that selects an attack, either a given one or any one.
    struct EnemySelectAttackParam : BTNodeParamBase
    {
        int32_t attackIndex;  // negative: any attack
        bool castRay;
    };
    // Leaf record for an attack cooldown; usePool chooses whether pool applies.
    struct EnemyAttackCooldownParam : BTNodeParamBase
    {
        bool usePool;
        CooldownPool pool;
    };
    // Leaf record that writes value into the cooldown pool named by pool.
    struct EnemySetCooldownParam : BTNodeParamBase
    {
        CooldownPool pool;
        float value;
    };
    // The defaults of 1 and 3 come only from the reflection below. The members have no in-class
    // initializers, so a record built in code gets neither default.
    struct EnemySetActionDurationAccordingToTargetDistanceParam : BTNodeParamBase
    {
        float overshootTime;  // 1 by default
        float minTime;        // 3 by default
    };

    // ---- generic actions and dodges

    enum EnemyAbortConditionType : uint32_t
    {
        // These values index the table from getEnemyAbortConditionTypes, which is why they are
        // asserted below.
        EnemyAbortConditionType_Time = 0u,
        EnemyAbortConditionType_Range = 1u,
    };
    // Holds only the kind; the full record is the derived type that kind names, and it is read
    // through this base.
    struct EnemyAbortCondition
    {
        EnemyAbortConditionType type;
    };
    struct EnemyAbortConditionTime : EnemyAbortCondition
    {
        float time;
    };
    struct EnemyAbortConditionRange : EnemyAbortCondition
    {
        bool isInRange;
        EnemyIsInRangeParam rangeParam;
    };
    // Leaf record that plays an animation node, applies flag changes and stops when an abort
    // condition holds.
    struct EnemyExecuteGenericActionParam : BTNodeParamBase
    {
        uint32_t animationNodeName;  // a name id
        bool animationOverride;
        ds::DynamicArray< EnemySetFlagParam > flagChanges;
        // Each entry is the record its type names (Time: EnemyAbortConditionTime, Range: EnemyAbortConditionRange).
        ds::DynamicArray< const EnemyAbortCondition* > abortCondition;
    };
    // Leaf record of a dodge. Its time does not change the easing, which divides by
    // EnemyDodgeEasingTime whatever this value is.
    struct EnemyDodgeParam : BTNodeParamBase
    {
        float maxLength;
        float time;
    };

    // ---- death, spawn-in and impacts

    enum DieMovementType : uint32_t
    {
        // Stored values, named for content in the reflection of this enum below.
        DieMovementType_None = 0u,
        DieMovementType_Fall = 1u,
        DieMovementType_InterpolateToGrid = 2u,
    };
    struct DieMovement
    {
        DieMovementType type;
        bool deactivateCollisions;
    };
    // 48 bytes. Its interruption mask is reflected member 4 at byte 24, as asserted below.
    struct EnemyDieParam : BTNodeParamBase
    {
        DieMovement movement;
        float movementValue;  // InterpolateToGrid: units per second
        float maxFallTime;    // -1: no limit
        float time;           // of the death animation
        EnemyInterruptionMaskParam interruptionMask;
        bool cancelPushback;
        bool executeEndDie;
        bool executeFinalizeDie;
        bool fakeDeathAndKeepAlive;
    };
    // Leaf record that ends a death; its offset shifts the time at which the enemy is hidden.
    struct EnemyFinalizeDieParam : BTNodeParamBase
    {
        float relativeHideTimeOffset;
    };
    // Leaf record of a spawn-in, lasting time seconds with its own interruption mask.
    struct EnemySpawnParam : BTNodeParamBase
    {
        float time;
        EnemyInterruptionMaskParam interruptionMask;
        bool setAnimToIdleAfterSpawn;
    };
    // 16 bytes, with the handle at byte 8 right after the base part.
    struct EnemyStartImpactParam : BTNodeParamBase
    {
        ImpactDescriptionGenericResourceHandle impactHandle;
    };
    static_assert( sizeof( EnemyDieParam ) == 48u && sizeof( EnemyStartImpactParam ) == 16u );
}  // namespace quor

namespace quor
{
    // clang-format off
#define QUOR_ENEMY_ACTION_BASE( type ) QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< type >() )
    // CooldownPool is declared in an included header but reflected here. These strings are the
    // names content uses for its values.
    QUOR_REFLECT_ENUM( CooldownPool, QUOR_ENUM_NAMED_VALUE( "None", CooldownPool_None ),
                       QUOR_ENUM_NAMED_VALUE( "Global", CooldownPool_Global ),
                       QUOR_ENUM_NAMED_VALUE( "Alpha", CooldownPool_Alpha ),
                       QUOR_ENUM_NAMED_VALUE( "Beta", CooldownPool_Beta ),
                       QUOR_ENUM_NAMED_VALUE( "Gamma", CooldownPool_Gamma ),
                       QUOR_ENUM_NAMED_VALUE( "All", CooldownPool_All ) );
    QUOR_REFLECT_ENUM( TurningStyle, QUOR_ENUM_NAMED_VALUE( "Lerp", TurningStyle_Lerp ),
                       QUOR_ENUM_NAMED_VALUE( "SmoothLerp", TurningStyle_SmoothLerp ) );
    QUOR_REFLECT_ENUM( EnemyAbortConditionType, QUOR_ENUM_NAMED_VALUE( "Time", EnemyAbortConditionType_Time ),
                       QUOR_ENUM_NAMED_VALUE( "Range", EnemyAbortConditionType_Range ) );
    QUOR_REFLECT_ENUM( DieMovementType, QUOR_ENUM_NAMED_VALUE( "None", DieMovementType_None ),
                       QUOR_ENUM_NAMED_VALUE( "Fall", DieMovementType_Fall ),
                       QUOR_ENUM_NAMED_VALUE( "InterpolateToGrid", DieMovementType_InterpolateToGrid ) );

    // AttackFlagsConfig has no base, so its reflection is a plain struct.
    QUOR_REFLECT_STRUCT( AttackFlagsConfig, QUOR_MEMBER( flags ) );
    // Through the macro, the reflected base is the flags config, and only the four added members
    // are listed.
    QUOR_REFLECT_STRUCT_WITH( AttackMovementConfig, QUOR_ENEMY_ACTION_BASE( AttackFlagsConfig ),
        QUOR_MEMBER( applyFlagChangesAfterStartupTime ), QUOR_MEMBER( resetFlagsAfterCompleteAttackIsFinished ),
        QUOR_MEMBER( lookAtTargetBeforeAttackMovement ), QUOR_MEMBER( lookAtTargetAfterAttackMovement ) );
    QUOR_REFLECT_STRUCT_WITH( AttackAnticipationConfig, QUOR_ENEMY_ACTION_BASE( AttackFlagsConfig ),
        QUOR_MEMBER( time ), QUOR_MEMBER( turningStyle ) );
    QUOR_REFLECT_STRUCT( PostAttackConfig, QUOR_MEMBER( resetServerOutputAfterAttack ) );
    QUOR_REFLECT_STRUCT( AttackPartsConfig, QUOR_MEMBER( movement ), QUOR_MEMBER( pre ), QUOR_MEMBER( anticipation ),
        QUOR_MEMBER( execute ), QUOR_MEMBER( post ) );
    QUOR_REFLECT_STRUCT( AttackCooldownPoolData, QUOR_MEMBER( cooldown ), QUOR_MEMBER( cooldownPool ) );
    QUOR_REFLECT_STRUCT( AttackMovement, QUOR_MEMBER( hasMovement ), QUOR_MEMBER( startupTime ), QUOR_MEMBER( speed ),
        QUOR_MEMBER( targetHeightOffset ) );
    // Only distance has a reflected default, 1.0, a squared distance.
    QUOR_REFLECT_STRUCT( AttackBroadcheckData, QUOR_MEMBER( useDistance ),
        QUOR_MEMBER_WITH( distance, ReflectionMemberFlag_HasDefault, 1.0f, 0.0f, 0.0f ), QUOR_MEMBER( ignoreHeight ),
        QUOR_MEMBER( attackTargetType ) );
    // This member order fixes the indices 1, 8 and 9 that the offset asserts below check;
    // reordering it breaks them.
    QUOR_REFLECT_STRUCT( ServerAttackDescription, QUOR_MEMBER( combatAction ), QUOR_MEMBER( playAnimation ),
        QUOR_MEMBER( globalCooldown ), QUOR_MEMBER( cooldownPoolData ), QUOR_MEMBER( ignoreGlobalCooldown ),
        QUOR_MEMBER( attackMovement ), QUOR_MEMBER( broadcheckData ), QUOR_MEMBER( excludeFromSelectBestAttack ),
        QUOR_MEMBER( attackPartsConfig ), QUOR_MEMBER( lengthInSeconds ) );

    QUOR_REFLECT_STRUCT_WITH( EnemySelectAttackParam, QUOR_ENEMY_ACTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER( attackIndex ), QUOR_MEMBER( castRay ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyAttackCooldownParam, QUOR_ENEMY_ACTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER( usePool ), QUOR_MEMBER( pool ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetCooldownParam, QUOR_ENEMY_ACTION_BASE( BTNodeParamBase ), QUOR_MEMBER( pool ),
        QUOR_MEMBER( value ) );
    // Here the HasDefault entries give the overshoot and minimum times their 1 and 3 defaults.
    QUOR_REFLECT_STRUCT_WITH( EnemySetActionDurationAccordingToTargetDistanceParam,
        QUOR_ENEMY_ACTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER_WITH( overshootTime, ReflectionMemberFlag_HasDefault, 1.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( minTime, ReflectionMemberFlag_HasDefault, 3.0f, 0.0f, 0.0f ) );
    // Reflected without a base, as the root of the two condition kinds.
    QUOR_REFLECT_STRUCT( EnemyAbortCondition, QUOR_MEMBER( type ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyAbortConditionTime, QUOR_ENEMY_ACTION_BASE( EnemyAbortCondition ),
        QUOR_MEMBER( time ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyAbortConditionRange, QUOR_ENEMY_ACTION_BASE( EnemyAbortCondition ),
        QUOR_MEMBER( isInRange ), QUOR_MEMBER( rangeParam ) );
    // The abort conditions are records of several types behind one list: each is written with the layout its own
    // type names (the content tool registers the kinds below), never as the base alone, which would be read past
    // its end.
    QUOR_REFLECT_STRUCT_WITH( EnemyExecuteGenericActionParam, QUOR_ENEMY_ACTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER_AS( animationNodeName, &ReflectionType_crc32 ), QUOR_MEMBER( animationOverride ),
        QUOR_MEMBER( flagChanges ), QUOR_MEMBER( abortCondition ) );
    // Both dodge members are plain floats with no reflected default.
    QUOR_REFLECT_STRUCT_WITH( EnemyDodgeParam, QUOR_ENEMY_ACTION_BASE( BTNodeParamBase ), QUOR_MEMBER( maxLength ),
        QUOR_MEMBER( time ) );

    QUOR_REFLECT_STRUCT( DieMovement, QUOR_MEMBER( type ), QUOR_MEMBER( deactivateCollisions ) );
    // maxFallTime defaults to -1, meaning no fall limit. Member order makes interruptionMask index
    // 4, which the assert below ties to byte 24.
    QUOR_REFLECT_STRUCT_WITH( EnemyDieParam, QUOR_ENEMY_ACTION_BASE( BTNodeParamBase ), QUOR_MEMBER( movement ),
        QUOR_MEMBER( movementValue ),
        QUOR_MEMBER_WITH( maxFallTime, ReflectionMemberFlag_HasDefault, -1.0f, 0.0f, 0.0f ), QUOR_MEMBER( time ),
        QUOR_MEMBER( interruptionMask ), QUOR_MEMBER( cancelPushback ), QUOR_MEMBER( executeEndDie ),
        QUOR_MEMBER( executeFinalizeDie ), QUOR_MEMBER( fakeDeathAndKeepAlive ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyFinalizeDieParam, QUOR_ENEMY_ACTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER( relativeHideTimeOffset ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySpawnParam, QUOR_ENEMY_ACTION_BASE( BTNodeParamBase ), QUOR_MEMBER( time ),
        QUOR_MEMBER( interruptionMask ), QUOR_MEMBER( setAnimToIdleAfterSpawn ) );
    // The handle is the only member added to the base.
    QUOR_REFLECT_STRUCT_WITH( EnemyStartImpactParam, QUOR_ENEMY_ACTION_BASE( BTNodeParamBase ),
        QUOR_MEMBER( impactHandle ) );
#undef QUOR_ENEMY_ACTION_BASE
    // clang-format on

    static_assert( getReflectionType< ServerAttackDescription >()->pMembers[ 1 ].offset == 48u &&
                   getReflectionType< ServerAttackDescription >()->pMembers[ 8 ].offset == 104u &&
                   getReflectionType< ServerAttackDescription >()->pMembers[ 9 ].offset == 256u );
    // The record type of each abort condition kind, indexed by EnemyAbortConditionType.
    inline const ReflectionType* const* getEnemyAbortConditionTypes( uint32_t* pCount )
    {
        // The order must follow the enum values: Time at 0, Range at 1. A function-local static
        // like this one is initialized once, on the first call.
        static const ReflectionType* const s_types[] = { getReflectionType< EnemyAbortConditionTime >(),
                                                         getReflectionType< EnemyAbortConditionRange >() };
        *pCount = uint32_t( sizeof( s_types ) / sizeof( s_types[ 0 ] ) );
        // Writes the count, here 2, through pCount, which is dereferenced unconditionally and so
        // must not be null. Returns the static array itself, which callers index by
        // EnemyAbortConditionType.
        return s_types;
    }
    // Ties the enum values to the table order above, so a renumbered kind stops the build.
    static_assert( EnemyAbortConditionType_Time == 0u && EnemyAbortConditionType_Range == 1u );

    // Checks the reflected offsets against the layouts whose sizes were asserted above.
    static_assert( getReflectionType< EnemyDieParam >()->pMembers[ 4 ].offset == 24u &&
                   getReflectionType< EnemyStartImpactParam >()->pMembers[ 0 ].offset == 8u );
}  // namespace quor
