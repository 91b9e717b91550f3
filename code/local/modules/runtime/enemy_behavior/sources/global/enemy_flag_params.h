#pragma once

// The records by which an enemy's tree and its attacks change the enemy's Flags, and the two operations over them.
// Attacks and generic actions embed these records in their own descriptions, so the operations take the record
// itself and never look at its signature; the node functions SetFlags / ResetFlags check that before calling them.

#include "behaviortree/sources/global/behavior_tree.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "enemy_behavior/sources/global/enemy_control_data.h"

#include <cstdint>

namespace quor
{
    struct EnemyIsFlagSetParam : BTNodeParamBase
    {
        EnemyFlags flag;  // every bit of it
    };
    struct EnemySetFlagParam : EnemyIsFlagSetParam
    {
        bool newValue;  // set: the bits are gained, else lost
    };
    struct EnemySetFlagsParam : BTNodeParamBase
    {
        ds::DynamicArray< EnemySetFlagParam > flagChanges;  // applied in order
        bool useUnwindStack;
    };
    static_assert( sizeof( EnemyIsFlagSetParam ) == 8u && sizeof( EnemySetFlagParam ) == 8u &&
                   sizeof( EnemySetFlagsParam ) == 32u );

    // The flags after the changes, in order.
    uint16_t applyEnemyFlagChanges( uint16_t flags, const ds::DynamicArray< EnemySetFlagParam >& changes );

    // SetFlags: with useUnwindStack, first pushes (ResetFlags, the record, the Flags before) on the action stack
    // (a full stack drops it); then applies the record's changes to the Flags.
    void setEnemyFlags( EnemyServerControlComponent* pEnemy, EnemyControlState* pData,
                        const EnemySetFlagsParam& param );
    // ResetFlags: only with useUnwindStack, restores the Flags from the entry (ResetFlags, the record) when there is
    // one and removes it; without useUnwindStack nothing changes.
    void resetEnemyFlags( EnemyServerControlComponent* pEnemy, EnemyControlState* pData,
                          const EnemySetFlagsParam& param );
}  // namespace quor

namespace quor
{
    QUOR_REFLECT_ENUM( EnemyFlags, QUOR_ENUM_NAMED_VALUE( "None", EnemyFlags_None ),
                       QUOR_ENUM_NAMED_VALUE( "Spawned", EnemyFlags_Spawned ),
                       QUOR_ENUM_NAMED_VALUE( "Died", EnemyFlags_Died ),
                       QUOR_ENUM_NAMED_VALUE( "AllowedToMove", EnemyFlags_AllowedToMove ),
                       QUOR_ENUM_NAMED_VALUE( "Visible", EnemyFlags_Visible ),
                       QUOR_ENUM_NAMED_VALUE( "ParticleEffect1", EnemyFlags_ParticleEffect1 ),
                       QUOR_ENUM_NAMED_VALUE( "ParticleEffect2", EnemyFlags_ParticleEffect2 ),
                       QUOR_ENUM_NAMED_VALUE( "UpdateGravity", EnemyFlags_UpdateGravity ),
                       QUOR_ENUM_NAMED_VALUE( "AllowedToTurn", EnemyFlags_AllowedToTurn ),
                       QUOR_ENUM_NAMED_VALUE( "Dying", EnemyFlags_Dying ),
                       QUOR_ENUM_NAMED_VALUE( "BossPhase1", EnemyFlags_BossPhase1 ),
                       QUOR_ENUM_NAMED_VALUE( "CollisionActive", EnemyFlags_CollisionActive ),
                       QUOR_ENUM_NAMED_VALUE( "SmoothTurning", EnemyFlags_SmoothTurning ),
                       QUOR_ENUM_NAMED_VALUE( "BossAggro", EnemyFlags_BossAggro ),
                       QUOR_ENUM_NAMED_VALUE( "NoMovementAnimation", EnemyFlags_NoMovementAnimation ),
                       QUOR_ENUM_NAMED_VALUE( "DisableFocusTargetability", EnemyFlags_DisableFocusTargetability ),
                       QUOR_ENUM_NAMED_VALUE( "IsSuffocating", EnemyFlags_IsSuffocating ) );

    QUOR_REFLECT_STRUCT_WITH( EnemyIsFlagSetParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( flag ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetFlagParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< EnemyIsFlagSetParam >() ),
                              QUOR_MEMBER( newValue ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetFlagsParam,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( flagChanges ), QUOR_MEMBER( useUnwindStack ) );

    static_assert( getReflectionType< EnemyIsFlagSetParam >()->pMembers[ 0 ].offset == 4u &&
                   getReflectionType< EnemySetFlagParam >()->pMembers[ 0 ].offset == 6u );
    static_assert( getReflectionType< EnemySetFlagsParam >()->pMembers[ 0 ].offset == 8u &&
                   getReflectionType< EnemySetFlagsParam >()->pMembers[ 1 ].offset == 24u );
}  // namespace quor
