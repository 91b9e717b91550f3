/*
 * Declares the reflection of impact descriptions: their configuration entries, attributes and node
 * tree, and the enums that node records use. Each node record is reflected with its own signature
 * and with ImpactBaseNode as its base type, so every record starts with the shared tree header.
 * Records with no members beyond the base expose only that header. Enum members reflected through
 * their enum type are written by value name, not by number. For most records, the signature is the
 * same value that impact_node_types.cpp passes as the type id when it registers the matching node
 * type.
 */
#pragma once

// Impact descriptions as content writes them: the configuration, the attribute declarations and the node tree,
// whose nodes are configuration records of their own layouts named by their typeId (each record begins with the
// node header, which the reflection gives as its base). Only the nodes whose records are reflected here can be
// written; the others are refused by the content tool.

#include "vx_impacts/sources/global/attribute.h"
#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/impact_nodes_attributes.h"
#include "vx_impacts/sources/global/impact_nodes_entity_selection.h"
#include "vx_impacts/sources/global/impact_nodes_events.h"
#include "vx_impacts/sources/global/impact_nodes_items.h"
#include "vx_impacts/sources/global/impact_nodes_mining.h"
#include "vx_impacts/sources/global/impact_nodes_rights.h"
#include "vx_impacts/sources/global/impact_nodes_spawn.h"
#include "vx_impacts/sources/global/impact_nodes_voxel_selection.h"
#include "vx_impacts/sources/global/impact_nodes_voxels.h"
#include "vx_impacts/sources/global/impact_nodes_triggers.h"

#include "collision/sources/global/collider_data_reflection.h"
#include "entity/sources/global/entity_reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/game_data_handles.h"

namespace quor
{
    // Both names go through ReflectionType_StringId, not as plain text members.
    QUOR_REFLECT_STRUCT( ImpactConfigEntry, QUOR_MEMBER_AS( configName, &ReflectionType_StringId ),
                         QUOR_MEMBER_AS( referenceName, &ReflectionType_StringId ) );
    // The configuration is reflected through its config member alone.
    QUOR_REFLECT_STRUCT( ImpactConfiguration, QUOR_MEMBER( config ) );
    // The header every node record starts with: the type id, plus the parentIndex,
    // nextSiblingIndex and childStartIndex fields that tie the nodes into a tree.
    QUOR_REFLECT_STRUCT_WITH( ImpactBaseNode, QUOR_STRUCT_OPTIONS( .signatureCrc = ImpactBaseNode::SignatureCrc ),
                              QUOR_MEMBER( typeId ), QUOR_MEMBER( parentIndex ), QUOR_MEMBER( nextSiblingIndex ),
                              QUOR_MEMBER( childStartIndex ) );
    // The node records are kept together with a separate nodeOffsets member.
    QUOR_REFLECT_STRUCT( ImpactNodesDescription, QUOR_MEMBER( nodes ), QUOR_MEMBER( nodeOffsets ) );
    // The top-level resource. It has both a signature and a resource fourcc, and it reflects
    // impactCRC as a string id next to the configuration, attributes, node tree, debug name and
    // isOneShot flag.
    QUOR_REFLECT_STRUCT_WITH( ImpactDescription,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ImpactDescription::SignatureCrc,
                                                   .resourceTypeFourcc = ImpactDescription::ResourceTypeFourcc ),
                              QUOR_MEMBER( configuration ), QUOR_MEMBER( attributes ), QUOR_MEMBER( nodesDescription ),
                              QUOR_MEMBER_AS( impactCRC, &ReflectionType_StringId ), QUOR_MEMBER( pDbgName ),
                              QUOR_MEMBER( isOneShot ) );

    // The node records, each with the node's type id as its signature.
    QUOR_REFLECT_STRUCT_WITH( SelectOwnerImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x2279c90eu,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ) );
    // Has no members beyond the header, like SelectOwner. Its signature equals the type id under
    // which SelectCreationTarget registers, and that registration has no init callback, so there
    // is nothing more to store.
    QUOR_REFLECT_STRUCT_WITH( SelectCreationTargetImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x0d6c2409u,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ) );
    // Its one member, collider, is what the SelectShape type's storeConfigurationInit leaves
    // reachable through the stored pointer.
    QUOR_REFLECT_STRUCT_WITH( SelectShapeImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x69fb624au,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER( collider ) );
    // Header only. The OneTargetFilter registration also has no init callback and no destroy
    // callback.
    QUOR_REFLECT_STRUCT_WITH( OneTargetFilterImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x019f2e6bu,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ) );
    // Its formula member is the configuration of the ChangeAttribute type, which registers with
    // this same signature.
    QUOR_REFLECT_STRUCT_WITH( ChangeAttributeImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x50097812u,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER( formula ) );
    // The attribute is named through a string id, and value is a plain member. The
    // ChangeAttributeSimple type registers under this signature with two input variants.
    QUOR_REFLECT_STRUCT_WITH( ChangeAttributeSimpleImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0xcbcf24d1u,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER_AS( attributeName, &ReflectionType_StringId ), QUOR_MEMBER( value ) );
    // Its signature matches the "Apply Modifier Simple" registration, not the plain "Apply
    // Modifier" type. It adds two display names next to the attribute and value.
    QUOR_REFLECT_STRUCT_WITH( ApplyModifierSimpleImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x72677608u,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER_AS( attributeName, &ReflectionType_StringId ), QUOR_MEMBER( value ),
                              QUOR_MEMBER( attributeLocaName ), QUOR_MEMBER( attributeDebugName ) );
    // Its result member belongs to the SetResult type, which takes any input kind.
    QUOR_REFLECT_STRUCT_WITH( SetResultImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x577b4dd8u,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER( result ) );
    // The rights a player's group gives, named one by one (a set of flag bits): a check passes the players that hold
    // all of them.
    QUOR_REFLECT_ENUM_LIST( UserRightsMask, QUOR_USER_RIGHTS_MASK_VALUES );
    // Its signature comes from the record's own SignatureCrc constant, and the registration uses
    // that same constant, so the two always agree. The mask is written as named flags through
    // UserRightsMask.
    QUOR_REFLECT_STRUCT_WITH( CheckUserRightsImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = CheckUserRightsImpactNodeConfig::SignatureCrc,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER_AS( userRightsMask, getReflectionType< UserRightsMask >() ),
                              QUOR_MEMBER_AS( itemUseFeedbackType, &ReflectionType_StringId ) );
    // allMustFit configures IsSpaceAvailableForItem, a type that takes ItemStackDataKind inputs
    // only.
    QUOR_REFLECT_STRUCT_WITH( IsSpaceAvailableForItemImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x0caac0d2u,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER( allMustFit ) );
    // Also keyed by its record's SignatureCrc constant. It reflects an entity selector and a
    // distance.
    QUOR_REFLECT_STRUCT_WITH( TriggerOnMovementImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = TriggerOnMovementImpactNodeConfig::SignatureCrc,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER( entitySelector ), QUOR_MEMBER( distance ) );
    // Header only. CollectItemStack registers with no callbacks and a single ItemStackDataKind
    // handler.
    QUOR_REFLECT_STRUCT_WITH( CollectItemStackImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x37ea06e5u,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ) );
    // The voxel nodes of tools: the voxel under the cursor, mining it, placing a block beside it.
    QUOR_REFLECT_STRUCT_WITH( SelectPickedVoxelImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x193687f0u,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER( maxDistance ), QUOR_MEMBER( checkDistance ), QUOR_MEMBER( selectEmpty ) );
    // The Mining type registers under this signature. Its formula member is the type's whole
    // configuration.
    QUOR_REFLECT_STRUCT_WITH( MineImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x68629e9cu,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER( formula ) );
    // Header only, like the AddBlock registration, which has no init callback.
    QUOR_REFLECT_STRUCT_WITH( AddBlockImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x06923ed6u,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ) );
    // Spawning and removing entities (a shot's projectile, and the projectile taking itself away), and the
    // contacts of the impact's owner.
    QUOR_REFLECT_ENUM( AffiliationSelector, QUOR_ENUM_NAMED_VALUE( "Player", AffiliationSelector_Player ),
                       QUOR_ENUM_NAMED_VALUE( "Neutral", AffiliationSelector_Neutral ),
                       QUOR_ENUM_NAMED_VALUE( "Enemy", AffiliationSelector_Enemy ),
                       QUOR_ENUM_NAMED_VALUE( "Owner", AffiliationSelector_Owner ) );
    // Three named positions that SpawnEntityImpactNodeConfig::spawnPosition can take.
    QUOR_REFLECT_ENUM( SpawnPosition, QUOR_ENUM_NAMED_VALUE( "Owner", SpawnPosition_Owner ),
                       QUOR_ENUM_NAMED_VALUE( "Target", SpawnPosition_Target ),
                       QUOR_ENUM_NAMED_VALUE( "ContactPosition", SpawnPosition_ContactPosition ) );
    // Nine named orientations for spawnOrientation: four are relative to the owner or the target,
    // one follows the cursor, and four are fixed world directions.
    QUOR_REFLECT_ENUM( SpawnOrientation, QUOR_ENUM_NAMED_VALUE( "Owner", SpawnOrientation_Owner ),
                       QUOR_ENUM_NAMED_VALUE( "Target", SpawnOrientation_Target ),
                       QUOR_ENUM_NAMED_VALUE( "OwnerToTarget", SpawnOrientation_OwnerToTarget ),
                       QUOR_ENUM_NAMED_VALUE( "TargetToOwner", SpawnOrientation_TargetToOwner ),
                       QUOR_ENUM_NAMED_VALUE( "Cursor", SpawnOrientation_Cursor ),
                       QUOR_ENUM_NAMED_VALUE( "WorldSpaceNorth", SpawnOrientation_WorldSpaceNorth ),
                       QUOR_ENUM_NAMED_VALUE( "WorldSpaceEast", SpawnOrientation_WorldSpaceEast ),
                       QUOR_ENUM_NAMED_VALUE( "WorldSpaceSouth", SpawnOrientation_WorldSpaceSouth ),
                       QUOR_ENUM_NAMED_VALUE( "WorldSpaceWest", SpawnOrientation_WorldSpaceWest ) );
    // Three named choices, used by DespawnEntity's entitySelector and by the item pickup trigger's
    // pickedUpBy.
    QUOR_REFLECT_ENUM( EntitySelector, QUOR_ENUM_NAMED_VALUE( "Self", EntitySelector_Self ),
                       QUOR_ENUM_NAMED_VALUE( "SpawnerId", EntitySelector_SpawnerId ),
                       QUOR_ENUM_NAMED_VALUE( "TargetId", EntitySelector_TargetId ) );
    // Three output kinds that TriggerOnCollisionImpactNodeConfig::outputType can name.
    QUOR_REFLECT_ENUM( TriggerOnCollisionOutputType,
                       QUOR_ENUM_NAMED_VALUE( "Position", TriggerOnCollisionOutputType_Position ),
                       QUOR_ENUM_NAMED_VALUE( "Target", TriggerOnCollisionOutputType_Target ),
                       QUOR_ENUM_NAMED_VALUE( "Voxel", TriggerOnCollisionOutputType_Voxel ) );
    // The largest record here. Its template goes through ReflectionType_TemplateCRC and its three
    // enums are written by name. entityLevelOverride is marked ReflectionMemberFlag_HasDefault
    // with a default of -1.0f, used when a description leaves it out.
    QUOR_REFLECT_STRUCT_WITH(
        SpawnEntityImpactNodeConfig,
        QUOR_STRUCT_OPTIONS( .signatureCrc = 0x01ca9d08u, .pBaseType = getReflectionType< ImpactBaseNode >() ),
        QUOR_MEMBER_AS( entityTemplate, &ReflectionType_TemplateCRC ), QUOR_MEMBER( offset ), QUOR_MEMBER( worldOffsetY ),
        QUOR_MEMBER( yawAngleOffset ), QUOR_MEMBER( yawAngleRandomRange ), QUOR_MEMBER( pitchAngleOffset ),
        QUOR_MEMBER( pitchAngleRandomRange ), QUOR_MEMBER_AS( affiliationSelector, getReflectionType< AffiliationSelector >() ),
        QUOR_MEMBER_AS( spawnPosition, getReflectionType< SpawnPosition >() ),
        QUOR_MEMBER_AS( spawnOrientation, getReflectionType< SpawnOrientation >() ), QUOR_MEMBER( snapToGrid ),
        QUOR_MEMBER( gridOffset ), QUOR_MEMBER_WITH( entityLevelOverride, ReflectionMemberFlag_HasDefault, -1.0f, 0.0f, 0.0f ),
        QUOR_MEMBER( adjustTargetPositionHalfHeight ), QUOR_MEMBER( despawnEntityOnDestroy ) );
    // Names the entity to remove through EntitySelector, so content picks Self, SpawnerId or
    // TargetId by name.
    QUOR_REFLECT_STRUCT_WITH( DespawnEntityImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x091917a1u,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER_AS( entitySelector, getReflectionType< EntitySelector >() ) );
    // A pickup of the item (by the selected entity, or by anyone): quests that ask for something to be gathered.
    QUOR_REFLECT_STRUCT_WITH( TriggerOnItemPickupEventImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = TriggerOnItemPickupEventImpactNodeConfig::SignatureCrc,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER_AS( pickedUpBy, getReflectionType< EntitySelector >() ),
                              QUOR_MEMBER_AS( itemId, &ReflectionType_ItemId ), QUOR_MEMBER( onlyCheckItem ) );
    // Its collider mask is reflected through ColliderMask's own reflection type. The output type
    // is written by name.
    QUOR_REFLECT_STRUCT_WITH( TriggerOnCollisionImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = TriggerOnCollisionImpactNodeConfig::SignatureCrc,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER( ignoreSpawner ),
                              QUOR_MEMBER_AS( colliderMaskFilter, getReflectionType< ColliderMask >() ),
                              QUOR_MEMBER_AS( outputType, getReflectionType< TriggerOnCollisionOutputType >() ) );
    // Prop items: the used item's prop placed at the picked voxel or beside it, and the item used up.
    QUOR_REFLECT_STRUCT_WITH( PlacePropImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x942979c9u,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ),
                              QUOR_MEMBER( affiliationSelector ), QUOR_MEMBER( useAdjacentVoxel ) );
    // Header only. ConsumeItem registers with no callbacks and two input variants.
    QUOR_REFLECT_STRUCT_WITH( ConsumeItemImpactNodeConfig,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = 0x80eb94bdu,
                                                   .pBaseType = getReflectionType< ImpactBaseNode >() ) );
}  // namespace quor
