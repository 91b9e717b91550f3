/*
 * Registers reflection descriptions for the enemy server control component's movement-mode
 * enumeration, its nested config records and its InitData, all placed in the component's
 * reflection scope. InitData is described as derived from EntityComponent and carries the
 * component's type CRC as its signature. It nests the other records (pushback, movement mesh,
 * startup flags, default interruption mask) as members. Identifier members such as the
 * interrupting gameplay event and initializeStateCrc are reflected as crc32 rather than as plain
 * integers.
 */
#pragma once

// The enemy control component's configuration as reflected data: it names the enemy's behaviour trees and holds its
// attack descriptions, so it is reflected with the enemy's leaf records. Members a template leaves out take the
// defaults below.

#include "enemy_behavior/sources/global/enemy_action_params.h"
#include "enemy_behavior/sources/global/enemy_reflection_scope.h"

#include "behaviortree/sources/global/player_control_init_data.h"

#include "dataschema/sources/global/math_reflection.h"

namespace quor
{
    // Each enumerator is registered under the given name inside the component's scope.
    QUOR_REFLECT_ENUM_WITH( EnemyServerControlComponent::MovementMode,
                            QUOR_ENUM_OPTIONS( .pScope = &ReflectionScope_EnemyServerControlComponent ),
                            QUOR_ENUM_NAMED_VALUE( "Run", EnemyServerControlComponent::MovementMode_Run ),
                            QUOR_ENUM_NAMED_VALUE( "Fly", EnemyServerControlComponent::MovementMode_Fly ),
                            QUOR_ENUM_NAMED_VALUE( "Dive", EnemyServerControlComponent::MovementMode_Dive ),
                            QUOR_ENUM_NAMED_VALUE( "None", EnemyServerControlComponent::MovementMode_None ) );
    // With LimitFlags the three numbers are read as a value of 1.0 bounded to 0..9. The modifier
    // scales pushback linearly: setInterruptionReaction moves the enemy modifier × the hit's
    // pushbackValue away from the hit source, so 1.0 gives exactly the hit's own pushback
    // distance.
    QUOR_REFLECT_STRUCT_WITH( EnemyServerControlComponent::PushbackConfig,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_EnemyServerControlComponent ),
                              QUOR_MEMBER_WITH( modifier, reflectiondetail::LimitFlags, 1.0f, 0.0f, 9.0f ),
                              QUOR_MEMBER( maxDropHeightInBlocks ), QUOR_MEMBER( canMoveUp ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyServerControlComponent::EnemyStartupFlags,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_EnemyServerControlComponent ),
                              QUOR_MEMBER( flags ) );
    // setInterruptionReaction reads these members. The mask selects which reactions may fire. The
    // event id and the two filters decide whether a received gameplay event counts as an
    // interruption.
    QUOR_REFLECT_STRUCT_WITH( EnemyServerControlComponent::EnemyDefaultInterruptionMask,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_EnemyServerControlComponent ),
                              QUOR_MEMBER( mask ), QUOR_MEMBER_AS( interruptingGameplayEvent, &ReflectionType_crc32 ),
                              QUOR_MEMBER( filterSourceId ), QUOR_MEMBER( filterTargetId ) );
    // maxStepHeight falls back to 2.0 when a template omits it.
    QUOR_REFLECT_STRUCT_WITH( EnemyServerControlComponent::MovementMeshConfig,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_EnemyServerControlComponent ),
                              QUOR_MEMBER_WITH( maxStepHeight, ReflectionMemberFlag_HasDefault, 2.0f, 0.0f, 0.0f ) );

    // The signature CRC ties these reflected data to EnemyServerControlComponent. The
    // EntityComponent base type makes the base's reflected members part of InitData too.
    // snapToAttackerOnDie makes setInterruptionReaction turn a dying enemy toward the strongest
    // hit's source. pushbackConfig.modifier scales that function's pushback offset.
    QUOR_REFLECT_STRUCT_WITH(
        EnemyServerControlComponent::InitData,
        QUOR_STRUCT_OPTIONS( .signatureCrc = EnemyServerControlComponent::TypeCrc,
                             .pScope = &ReflectionScope_EnemyServerControlComponent,
                             .pBaseType = getReflectionType< EntityComponent >() ),
        QUOR_MEMBER( btTree ), QUOR_MEMBER( specialBehaviorTree ), QUOR_MEMBER( neverPauseBT ),
        QUOR_MEMBER_WITH( aggroInRadius, ReflectionMemberFlag_HasDefault, 10.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( aggroOutRadius, ReflectionMemberFlag_HasDefault, 15.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( homeZoneRadius, ReflectionMemberFlag_HasDefault, 10.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( attentionRadius, ReflectionMemberFlag_HasDefault, 40.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( separationRadius, ReflectionMemberFlag_HasDefault, 2.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_AS( movementMode, getReflectionType< EnemyServerControlComponent::MovementMode >() ),
        QUOR_MEMBER( useMovementMesh ), QUOR_MEMBER( movementMeshConfig ), QUOR_MEMBER( canMoveBackwards ),
        QUOR_MEMBER_WITH( moveBackwardsDistance, ReflectionMemberFlag_HasDefault, 5.0f, 0.0f, 0.0f ),
        QUOR_MEMBER( flyOverPits ), QUOR_MEMBER( neverGoBelowOriginalSpawnPosition ),
        QUOR_MEMBER( defaultHeightOffset ), QUOR_MEMBER( snapToAttackerOnDie ),
        QUOR_MEMBER_WITH( angleLerpSpeed, ReflectionMemberFlag_HasDefault, 3.5f, 0.0f, 0.0f ),
        QUOR_MEMBER( jumpHeight ), QUOR_MEMBER( destroyBelowKillPlane ), QUOR_MEMBER( breatheThroughLungs ),
        QUOR_MEMBER( breatheThroughGills ),
        QUOR_MEMBER_WITH( underWaterSpeedMultiplier, ReflectionMemberFlag_HasDefault, 1.0f, 0.0f, 0.0f ),
        QUOR_MEMBER( pushbackConfig ), QUOR_MEMBER( attacks ), QUOR_MEMBER( sizeInBlocks ), QUOR_MEMBER( affiliation ),
        QUOR_MEMBER( colliderOffset ), QUOR_MEMBER( startupFlags ), QUOR_MEMBER( startAction ),
        QUOR_MEMBER_AS( initializeStateCrc, &ReflectionType_crc32 ), QUOR_MEMBER( defaultInterruptionMask ) );
}  // namespace quor
