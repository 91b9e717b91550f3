#pragma once

// The enemy node functions that keep small pieces of behaviour state the tree reads back: waits, the behaviour
// timers, the two float values and the health fraction, the flag set, a named state, sent and awaited gameplay events,
// attribute copies, the lock-camera configuration and the island's time of day. Each takes the enemy host context
// (a context of another kind answers Failed) and its leaf's parameter record (a record of another type answers
// Failed; so does an index outside the timers or float values).

#include "enemy_behavior/sources/global/enemy_bt_parameters.h"
#include "enemy_behavior/sources/global/enemy_flag_params.h"

#include <cstdint>

namespace quor
{
    struct BTFunctionTable;

    enum Modificator : uint32_t
    {
        Modificator_Add = 0u,
        Modificator_Subtract = 1u,
        Modificator_Multiplicate = 2u,
        Modificator_DivideBy = 3u,
    };

    struct EnemyWaitParam : BTNodeParamBase
    {
        float time;  // seconds
    };
    struct EnemyWaitRandomTimeParam : BTNodeParamBase
    {
        float minTime;
        float maxTime;
    };
    struct EnemyTimerParam : BTNodeParamBase
    {
        BtTimer timer;
    };
    struct EnemySetTimerParam : EnemyTimerParam
    {
        float value;
    };
    struct EnemyFloatParam : BTNodeParamBase
    {
        float value;
        FloatValueSlot slot;
    };
    struct EnemyFloatComparisonParam : EnemyFloatParam
    {
        Operator op;
    };
    struct EnemyFloatModifyParam : EnemyFloatParam
    {
        Modificator modificator;
    };
    struct EnemyStateParam : BTNodeParamBase
    {
        uint32_t state;  // StringId
    };
    struct EnemySendGameplayEventParam : BTNodeParamBase
    {
        uint32_t gameplayEventName;  // StringId
    };
    struct EnemyWaitForGameplayEventParam : BTNodeParamBase
    {
        uint32_t gameplayEventId;  // StringId
        HandleReceivedEvent filterSourceId;
        HandleReceivedEvent filterTargetId;
    };
    struct EnemyCopyAttributeParam : BTNodeParamBase
    {
        uint32_t sourceAttributeFullName;  // StringId
        uint32_t targetAttributeFullName;  // StringId
    };
    struct EnemySelectLockCameraConfig : BTNodeParamBase
    {
        uint32_t lockCameraConfigName;  // StringId
    };
    struct EnemySetDayTimeParam : BTNodeParamBase
    {
        float targetDayTime;  // fraction of the day
    };
    struct EnemySetDayTimeSmoothParam : BTNodeParamBase
    {
        float targetDayTime;
    };
    struct EnemySetDayTimeSmoothDependentOnMinionPoolParam : BTNodeParamBase
    {
        PlayerCountDependentEntityPool minionPool;
        float sourceDayTime;  // while the whole pool lives
        float targetDayTime;  // when one or no minion is left
    };

    // True when x equals v within a thousandth of the larger magnitude, and never closer than 0.001.
    bool isEnemyFloatEqual( float x, float v );

    struct EnemyBTHostContext;
    // The enemy's health is spent (its health attribute's fraction is 0 or less); false without the attribute.
    bool isEnemyHealthSpent( const EnemyBTHostContext& host );

    // The day time SetDayTimeSmoothDependentOnMinionPool moves to: from the source time while the whole pool of n
    // lives to the target time when one or none of it is left (across midnight when the source lies after the
    // target). Values above 1 wrap; exactly 1 stays.
    float computeMinionPoolDayTime( float sourceDayTime, float targetDayTime, uint32_t poolSize, uint64_t remaining );

    // Puts the functions of this file into the enemy table (the others keep what they have).
    void installEnemyStateNodeFunctions( BTFunctionTable* pTable );
}  // namespace quor

namespace quor
{
    QUOR_REFLECT_ENUM( BtTimer, QUOR_ENUM_NAMED_VALUE( "TargetSwitch", BtTimer_TargetSwitch ),
                       QUOR_ENUM_NAMED_VALUE( "First", BtTimer_First ),
                       QUOR_ENUM_NAMED_VALUE( "Second", BtTimer_Second ),
                       QUOR_ENUM_NAMED_VALUE( "Third", BtTimer_Third ) );
    QUOR_REFLECT_ENUM( FloatValueSlot, QUOR_ENUM_NAMED_VALUE( "HealthPercentage", FloatValueSlot_HealthPercentage ),
                       QUOR_ENUM_NAMED_VALUE( "GenericFloat0", FloatValueSlot_GenericFloat0 ),
                       QUOR_ENUM_NAMED_VALUE( "GenericFloat1", FloatValueSlot_GenericFloat1 ),
                       QUOR_ENUM_NAMED_VALUE( "GenericFloatCount", FloatValueSlot_GenericFloatCount ) );
    QUOR_REFLECT_ENUM( Modificator, QUOR_ENUM_NAMED_VALUE( "Add", Modificator_Add ),
                       QUOR_ENUM_NAMED_VALUE( "Subtract", Modificator_Subtract ),
                       QUOR_ENUM_NAMED_VALUE( "Multiplicate", Modificator_Multiplicate ),
                       QUOR_ENUM_NAMED_VALUE( "DivideBy", Modificator_DivideBy ) );
    QUOR_REFLECT_ENUM( HandleReceivedEvent, QUOR_ENUM_NAMED_VALUE( "HandleIfMe", HandleReceivedEvent_HandleIfMe ),
                       QUOR_ENUM_NAMED_VALUE( "HandleIfNotMe", HandleReceivedEvent_HandleIfNotMe ),
                       QUOR_ENUM_NAMED_VALUE( "AlwaysHandle", HandleReceivedEvent_AlwaysHandle ) );

    // clang-format off
#define QUOR_ENEMY_STATE_PARAM_BASE( type ) QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< type >() )
    QUOR_REFLECT_STRUCT_WITH( EnemyWaitParam, QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ), QUOR_MEMBER( time ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyWaitRandomTimeParam, QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( minTime ), QUOR_MEMBER( maxTime ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyTimerParam, QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ), QUOR_MEMBER( timer ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetTimerParam, QUOR_ENEMY_STATE_PARAM_BASE( EnemyTimerParam ),
        QUOR_MEMBER( value ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyFloatParam, QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( value ), QUOR_MEMBER( slot ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyFloatComparisonParam, QUOR_ENEMY_STATE_PARAM_BASE( EnemyFloatParam ),
        QUOR_MEMBER( op ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyFloatModifyParam, QUOR_ENEMY_STATE_PARAM_BASE( EnemyFloatParam ),
        QUOR_MEMBER( modificator ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyStateParam, QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER_AS( state, &ReflectionType_crc32 ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySendGameplayEventParam, QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER_AS( gameplayEventName, &ReflectionType_crc32 ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyWaitForGameplayEventParam, QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER_AS( gameplayEventId, &ReflectionType_crc32 ), QUOR_MEMBER( filterSourceId ),
        QUOR_MEMBER( filterTargetId ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyCopyAttributeParam, QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER_AS( sourceAttributeFullName, &ReflectionType_crc32 ),
        QUOR_MEMBER_AS( targetAttributeFullName, &ReflectionType_crc32 ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySelectLockCameraConfig, QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER_AS( lockCameraConfigName, &ReflectionType_crc32 ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetDayTimeParam, QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( targetDayTime ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetDayTimeSmoothParam, QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( targetDayTime ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetDayTimeSmoothDependentOnMinionPoolParam,
        QUOR_ENEMY_STATE_PARAM_BASE( BTNodeParamBase ), QUOR_MEMBER( minionPool ), QUOR_MEMBER( sourceDayTime ),
        QUOR_MEMBER( targetDayTime ) );
#undef QUOR_ENEMY_STATE_PARAM_BASE
    // clang-format on

    // The derived records' members lie after their bases.
    static_assert( getReflectionType< EnemySetTimerParam >()->pMembers[ 0 ].offset == 8u );
    static_assert( getReflectionType< EnemyFloatComparisonParam >()->pMembers[ 0 ].offset == 12u &&
                   getReflectionType< EnemyFloatModifyParam >()->pMembers[ 0 ].offset == 12u );
    static_assert( getReflectionType< EnemyWaitForGameplayEventParam >()->pMembers[ 2 ].offset == 12u );
    static_assert(
        getReflectionType< EnemySetDayTimeSmoothDependentOnMinionPoolParam >()->pMembers[ 0 ].offset == 4u &&
        getReflectionType< EnemySetDayTimeSmoothDependentOnMinionPoolParam >()->pMembers[ 2 ].offset == 16u );
}  // namespace quor
