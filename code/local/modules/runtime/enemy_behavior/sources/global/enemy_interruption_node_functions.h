#pragma once

// The enemy node functions that decide, once per evaluation, whether the enemy's death, a despawn request, a hit or
// a chosen gameplay event interrupts what it does; that push it back from the strongest hit and remember its
// attacker; and that change the interruption mask for the length of an action. Each takes the enemy host context
// (a context of another kind answers Failed) and its leaf's parameter record (a record of another type answers
// Failed).

#include "enemy_behavior/sources/global/enemy_state_node_functions.h"

#include "enemy_behavior/sources/global/enemy_reflection_scope.h"

#include <cstdint>

namespace quor
{
    struct BTFunctionTable;

    struct EnemyInterruptionMaskParam : BTNodeParamBase
    {
        uint32_t mask;                       // EnemyInterruptionMask bits
        uint32_t interruptingGameplayEvent;  // StringId
        HandleReceivedEvent filterSourceId;
        HandleReceivedEvent filterTargetId;
    };
    struct EnemyIsInterruptionTriggeredParam : BTNodeParamBase
    {
        EnemyServerControlComponent::InterruptionReaction interruptionType;
    };
    struct EnemyCheckLastHitFXCategoryParam : BTNodeParamBase
    {
        uint32_t fxCategory;  // StringId
    };

    // Puts the functions of this file into the enemy table (the others keep what they have).
    void installEnemyInterruptionNodeFunctions( BTFunctionTable* pTable );
}  // namespace quor

namespace quor
{
    QUOR_REFLECT_ENUM_WITH( EnemyServerControlComponent::InterruptionReaction,
                            QUOR_ENUM_OPTIONS( .pScope = &ReflectionScope_EnemyServerControlComponent ),
                            QUOR_ENUM_NAMED_VALUE( "None", EnemyServerControlComponent::InterruptionReaction_None ),
                            QUOR_ENUM_NAMED_VALUE( "Dead", EnemyServerControlComponent::InterruptionReaction_Dead ),
                            QUOR_ENUM_NAMED_VALUE( "Despawn",
                                                   EnemyServerControlComponent::InterruptionReaction_Despawn ),
                            QUOR_ENUM_NAMED_VALUE( "Hit", EnemyServerControlComponent::InterruptionReaction_Hit ),
                            QUOR_ENUM_NAMED_VALUE( "GameplayEvent",
                                                   EnemyServerControlComponent::InterruptionReaction_GameplayEvent ),
                            QUOR_ENUM_NAMED_VALUE( "Count", EnemyServerControlComponent::InterruptionReaction_Count ) );

    QUOR_REFLECT_STRUCT_WITH( EnemyInterruptionMaskParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( mask ), QUOR_MEMBER_AS( interruptingGameplayEvent, &ReflectionType_crc32 ),
                              QUOR_MEMBER( filterSourceId ), QUOR_MEMBER( filterTargetId ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyIsInterruptionTriggeredParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( interruptionType ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyCheckLastHitFXCategoryParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER_AS( fxCategory, &ReflectionType_crc32 ) );

    static_assert( getReflectionType< EnemyInterruptionMaskParam >()->pMembers[ 3 ].offset == 16u &&
                   sizeof( EnemyInterruptionMaskParam ) == 20u );
}  // namespace quor
