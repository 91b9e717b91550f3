#pragma once

// The impact component's configuration as content writes it: the entity's impact description inline (its
// configuration, its attribute declarations with their initial values and its node tree), the scaling mode, the
// parent and the attribute lists. Also the collision component's configuration, a list of collider shapes, the
// temporary mining entity's and a marker's configurations, an entity's localised texts, and an entity's configuration
// with the interactions it hosts, whose acceptance check names an impact description.

#include "component_core/sources/global/component_member.h"
#include "gameplay_components/sources/global/impact_component.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "gameplay_components/sources/global/mining_component.h"
#include "vx_impacts/sources/global/impact_node_reflection.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/server_component_reflection.h"
#include "vx_world/sources/global/block_types.h"
#include "collision/sources/global/collision_component.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    QUOR_REFLECT_SCOPE( ImpactComponent );
    QUOR_REFLECT_ENUM_WITH( ImpactComponent::AttributeScalingMode,
                            QUOR_ENUM_OPTIONS( .pScope = &ReflectionScope_ImpactComponent ),
                            QUOR_ENUM_NAMED_VALUE( "None", ImpactComponent::AttributeScalingMode::None ),
                            QUOR_ENUM_NAMED_VALUE( "EnemyDefault", ImpactComponent::AttributeScalingMode::EnemyDefault ),
                            QUOR_ENUM_NAMED_VALUE( "EnemyDefaultNoHealthScaling",
                                                   ImpactComponent::AttributeScalingMode::EnemyDefaultNoHealthScaling ),
                            QUOR_ENUM_NAMED_VALUE( "EnemyDefaultNoDamageScaling",
                                                   ImpactComponent::AttributeScalingMode::EnemyDefaultNoDamageScaling ),
                            QUOR_ENUM_NAMED_VALUE( "EnemyBoss", ImpactComponent::AttributeScalingMode::EnemyBoss ),
                            QUOR_ENUM_NAMED_VALUE( "EnemyHardmodeBoss",
                                                   ImpactComponent::AttributeScalingMode::EnemyHardmodeBoss ) );
    QUOR_REFLECT_ENUM_WITH( ImpactComponent::ParentImpact, QUOR_ENUM_OPTIONS( .pScope = &ReflectionScope_ImpactComponent ),
                            QUOR_ENUM_NAMED_VALUE( "None", ImpactComponent::ParentImpact::None ),
                            QUOR_ENUM_NAMED_VALUE( "Spawner", ImpactComponent::ParentImpact::Spawner ),
                            QUOR_ENUM_NAMED_VALUE( "Target", ImpactComponent::ParentImpact::Target ) );

    QUOR_REFLECT_STRUCT_WITH( ImpactComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ImpactComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ImpactComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( impactDescription ), QUOR_MEMBER( attributeScalingMode ),
                              QUOR_MEMBER( copyAttributes ), QUOR_MEMBER( copyImpactUserData ),
                              QUOR_MEMBER( parentImpact ), QUOR_MEMBER( startSpawnImpact ),
                              QUOR_MEMBER( ignoreWhenCopyingAttributeValuesList ),
                              QUOR_MEMBER_AS( savedAttributeNameCrcs, ( ReflectionDynamicArrayType< &ReflectionType_StringId >::pType ) ),
                              QUOR_MEMBER_AS( sendAttributeNameCrcs, ( ReflectionDynamicArrayType< &ReflectionType_StringId >::pType ) ),
                              QUOR_MEMBER( sendAttributeValueCount ) );

    QUOR_REFLECT_SCOPE( CollisionComponent );
    QUOR_REFLECT_STRUCT_WITH( CollisionComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = CollisionComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_CollisionComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( addColliderToSystem ), QUOR_MEMBER( collider ) );

    // The temporary mining entity's configuration: the attribute it follows, the pause before healing, the healing.
    QUOR_REFLECT_SCOPE( ServerMiningComponent );
    QUOR_REFLECT_STRUCT_WITH( ServerMiningComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerMiningComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerMiningComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER_AS( attributeName, &ReflectionType_StringId ), QUOR_MEMBER( healDelay ),
                              QUOR_MEMBER( combatAction ) );

    // A marker's configuration: what it stands for.
    QUOR_REFLECT_SCOPE( ServerMarkerComponent );
    QUOR_REFLECT_STRUCT_WITH( ServerMarkerComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerMarkerComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerMarkerComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( markerType ) );

    // An entity's localised name and description as content gives them: the tags as texts (stored as their hashes)
    // and the two flags as whole words.
    QUOR_REFLECT_SCOPE( LocaTextComponent );
    QUOR_REFLECT_STRUCT_WITH( LocaTextComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = LocaTextComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_LocaTextComponent ),
                              QUOR_MEMBER( nameTag ), QUOR_MEMBER( hasName ), QUOR_MEMBER( descriptionTag ),
                              QUOR_MEMBER( hasDescription ) );

    // What an interaction host offers: the range keeps the usual reach when content leaves it out, and without a
    // check impact anyone may take the interaction.
    QUOR_REFLECT_STRUCT( InteractionData,
                         QUOR_MEMBER_WITH( sqrInteractionRange, ReflectionMemberFlag_HasDefault, 8.0f, 0.0f, 0.0f ),
                         QUOR_MEMBER( checkImpact ), QUOR_MEMBER( interactionExitDelayTime ),
                         QUOR_MEMBER( interactionPositionOffset ), QUOR_MEMBER( interactionOrientationOffset ),
                         QUOR_MEMBER( interactionAnimationStateName ), QUOR_MEMBER( interactionTimeForwardLength ),
                         QUOR_MEMBER( interactionTimeForwardLerpDuration ) );

    // What content says of an entity's kind and side (players: targetable by enemies, affiliation Player) and
    // whether it is stored with the chunk it stands in, and the interactions it hosts; the members content does not
    // give keep their zero values, except that a thrown-back projectile may fly at the entity unless content says
    // otherwise.
    QUOR_REFLECT_SCOPE( EntityConfigComponent );
    QUOR_REFLECT_STRUCT_WITH( EntityConfigComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = EntityConfigComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_EntityConfigComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( targetableByEnemies ), QUOR_MEMBER( isDivizirod ), QUOR_MEMBER( isEnemy ),
                              QUOR_MEMBER( affiliation ), QUOR_MEMBER( saved ), QUOR_MEMBER( interactionData ),
                              QUOR_MEMBER_WITH( isAllowedAsLaunchFromHitTarget, ReflectionMemberFlag_HasDefault, 1.0f,
                                                0.0f, 0.0f ),
                              QUOR_MEMBER( isFocusTargetable ), QUOR_MEMBER( trackHitStatistics ),
                              QUOR_MEMBER_AS( elementTypeCRC, &ReflectionType_crc32 ) );

    // Adds the module's table of reflected types (the application's registration step and the content tool call it).
    bool registerGameplayComponentReflectionTypes();
}  // namespace quor
