#pragma once

// The impact component's configuration as content writes it: the entity's impact description inline (its
// configuration, its attribute declarations with their initial values, and a node tree of 16-byte records: a header
// and one setting each, since a node's own configuration record has no reflected layout yet), the scaling mode, the
// parent and the attribute lists.

#include "gameplay_components/sources/global/impact_component.h"
#include "server_components/sources/global/server_component_reflection.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    QUOR_REFLECT_STRUCT( ImpactConfigEntry, QUOR_MEMBER_AS( configName, &ReflectionType_StringId ),
                         QUOR_MEMBER_AS( referenceName, &ReflectionType_StringId ) );
    QUOR_REFLECT_STRUCT( ImpactConfiguration, QUOR_MEMBER( config ) );
    QUOR_REFLECT_STRUCT( ImpactBaseNode, QUOR_MEMBER( typeId ), QUOR_MEMBER( parentIndex ),
                         QUOR_MEMBER( nextSiblingIndex ), QUOR_MEMBER( childStartIndex ) );
    // A node as content writes it: its header and one 4-byte setting at 12 (the first member of the node types
    // whose record is 16 bytes: a flag, a number), one record per 16 bytes, the boundary the node block keeps.
    struct alignas( 16 ) ContentImpactNode
    {
        uint32_t typeId;
        uint16_t parentIndex;
        uint16_t nextSiblingIndex;
        uint16_t childStartIndex;
        uint32_t setting;
    };
    static_assert( sizeof( ContentImpactNode ) == 16u && offsetof( ContentImpactNode, setting ) == 12u );
    QUOR_REFLECT_STRUCT( ContentImpactNode, QUOR_MEMBER( typeId ), QUOR_MEMBER( parentIndex ),
                         QUOR_MEMBER( nextSiblingIndex ), QUOR_MEMBER( childStartIndex ), QUOR_MEMBER( setting ) );
    QUOR_REFLECT_STRUCT( ImpactNodesDescription,
                         QUOR_MEMBER_AS( nodes, ( ReflectionDynamicArrayType< getReflectionType< ContentImpactNode >() >::pType ) ),
                         QUOR_MEMBER( nodeOffsets ) );
    // Also a resource of its own ("IDRT"), which the loader checks by the description's signature.
    QUOR_REFLECT_STRUCT_WITH( ImpactDescription,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ImpactDescription::SignatureCrc,
                                                   .resourceTypeFourcc = ImpactDescription::ResourceTypeFourcc ),
                              QUOR_MEMBER( configuration ), QUOR_MEMBER( attributes ), QUOR_MEMBER( nodesDescription ),
                              QUOR_MEMBER_AS( impactCRC, &ReflectionType_StringId ), QUOR_MEMBER( pDbgName ),
                              QUOR_MEMBER( isOneShot ) );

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

    // Adds the module's table of reflected types (the application's registration step and the content tool call it).
    bool registerGameplayComponentReflectionTypes();
}  // namespace quor
