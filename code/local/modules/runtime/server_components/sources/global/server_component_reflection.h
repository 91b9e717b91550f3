/*
 * Gives the reflected layout of each server component's init data, and of a few saved structs, in
 * one block per component. Each block declares a reflection scope named after the component and
 * then the structs in it. The InitData names the component's TypeCrc as its signature, names that
 * scope, and takes EntityComponent as its base type; the nested entry types name only the scope.
 * Members that hold hashes are reflected as crc32 or TemplateCRC rather than by their storage
 * type. registerServerComponentReflectionTypes, declared at the end, collects these types into one
 * table and registers it.
 */
#pragma once

// The component configurations that content gives templates, as reflected data: the content compiler writes a
// template's init data by the type its signature names, and a loaded template's init data is checked by it.

#include "entity/sources/global/entity_reflection.h"
#include "server_components/sources/global/server_component_types.h"

#include "dataschema/sources/global/math_reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"

namespace quor
{
    // Structs of this component point to the scope through pScope, so any struct added for the
    // inventory names ReflectionScope_ServerInventoryComponent too.
    QUOR_REFLECT_SCOPE( ServerInventoryComponent );
    // The signature given here is compared with ServerInventoryComponent::TypeCrc by a
    // static_assert, so changing either one alone fails the build. defaultInventoryCRC is
    // reflected as a crc32, not by its storage type.
    QUOR_REFLECT_STRUCT_WITH( ServerInventoryComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerInventoryComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerInventoryComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( backpackSize ), QUOR_MEMBER( actionBarSize ),
                              QUOR_MEMBER( temporarySize ), QUOR_MEMBER( hasCraftingSlots ),
                              QUOR_MEMBER( hasEquipmentSlots ), QUOR_MEMBER( hasPetSlots ),
                              QUOR_MEMBER_AS( defaultInventoryCRC, &ReflectionType_crc32 ) );

    // Like the other entry types here, RecipeReference takes the component's scope but has no
    // signature and no base type. Its only member, recipeId, is a crc32.
    QUOR_REFLECT_SCOPE( ServerCraftingComponent );
    QUOR_REFLECT_STRUCT_WITH( ServerCraftingComponent::RecipeReference,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_ServerCraftingComponent ),
                              QUOR_MEMBER_AS( recipeId, &ReflectionType_crc32 ) );
    // This signature is also checked against ServerCraftingComponent::TypeCrc at compile time.
    // craftingStationType is a crc32, while upgradeRecipe and craftingStationLevel keep their
    // declared types.
    QUOR_REFLECT_STRUCT_WITH( ServerCraftingComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerCraftingComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerCraftingComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER_AS( craftingStationType, &ReflectionType_crc32 ),
                              QUOR_MEMBER( upgradeRecipe ), QUOR_MEMBER( craftingStationLevel ) );

    // The smallest block: the usual signature, scope and base type, with a single member reflected
    // by its declared type.
    QUOR_REFLECT_SCOPE( LifeTimeComponent );
    QUOR_REFLECT_STRUCT_WITH( LifeTimeComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = LifeTimeComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_LifeTimeComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( maxLifeTime ) );

    // Both members are reflected by their declared types, with no default values.
    QUOR_REFLECT_SCOPE( ServerFluidSourceComponent );
    QUOR_REFLECT_STRUCT_WITH( ServerFluidSourceComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerFluidSourceComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerFluidSourceComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( fluidThroughput ), QUOR_MEMBER( offset ) );
    QUOR_REFLECT_SCOPE( ServerGrowComponent );
    // The two template lists are dynamic arrays whose elements are TemplateCRC, so each entry
    // names a template by its hash. The five remaining members keep their declared types.
    QUOR_REFLECT_STRUCT_WITH(
        ServerGrowComponent::InitData,
        QUOR_STRUCT_OPTIONS( .signatureCrc = ServerGrowComponent::TypeCrc, .pScope = &ReflectionScope_ServerGrowComponent,
                             .pBaseType = getReflectionType< EntityComponent >() ),
        QUOR_MEMBER_AS( nextGrowStateTemplates, ( ReflectionDynamicArrayType< &ReflectionType_TemplateCRC >::pType ) ),
        QUOR_MEMBER_AS( rottenStateTemplates, ( ReflectionDynamicArrayType< &ReflectionType_TemplateCRC >::pType ) ),
        QUOR_MEMBER( growTime ), QUOR_MEMBER( growLightTypes ), QUOR_MEMBER( applyAttachmentBlockGrowSpeedModifier ),
        QUOR_MEMBER( deleteInWorldGenerationWhenRotting ), QUOR_MEMBER( canGrowEverywhere ) );

    // This VoxelEntry and ServerLandingPadComponent::VoxelEntry have the same two members, but
    // they are separate reflected types, told apart by their scopes.
    QUOR_REFLECT_SCOPE( ServerReplaceByVoxelsComponent );
    QUOR_REFLECT_STRUCT_WITH( ServerReplaceByVoxelsComponent::VoxelEntry,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_ServerReplaceByVoxelsComponent ),
                              QUOR_MEMBER( voxelType ), QUOR_MEMBER( blocks ) );
    // replacementVoxels is reflected by its declared type, whereas the grow lists above spell out
    // their element type.
    QUOR_REFLECT_STRUCT_WITH( ServerReplaceByVoxelsComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerReplaceByVoxelsComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerReplaceByVoxelsComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( replacementVoxels ) );

    // A single member, comparisonValue, reflected by its declared type.
    QUOR_REFLECT_SCOPE( ServerIsValueComponent );
    QUOR_REFLECT_STRUCT_WITH( ServerIsValueComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerIsValueComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerIsValueComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( comparisonValue ) );

    QUOR_REFLECT_SCOPE( ServerMapCRCComponent );
    // An entry pairs a hash, reflected as crc32, with a value reflected as Color. The InitData
    // then holds defaultIndex and config by their declared types.
    QUOR_REFLECT_STRUCT_WITH( ServerMapCRCComponent::MapEntry,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_ServerMapCRCComponent ),
                              QUOR_MEMBER_AS( crc, &ReflectionType_crc32 ),
                              QUOR_MEMBER_AS( color, &ReflectionType_Color ) );
    QUOR_REFLECT_STRUCT_WITH( ServerMapCRCComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerMapCRCComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerMapCRCComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( defaultIndex ), QUOR_MEMBER( config ) );

    QUOR_REFLECT_SCOPE( QuestGiverComponent );
    // questId is reflected as a crc32. The proximity flag and activationDistance keep their
    // declared types.
    QUOR_REFLECT_STRUCT_WITH( QuestGiverComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = QuestGiverComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_QuestGiverComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER_AS( questId, &ReflectionType_crc32 ), QUOR_MEMBER( activateByPlayerProximity ),
                              QUOR_MEMBER( activationDistance ) );
    QUOR_REFLECT_SCOPE( NPCControlComponent );
    // Shop slots and relocation info are entry types in the NPC scope, with no signature. Their
    // item ids are crc32, and the other members keep their declared types.
    QUOR_REFLECT_STRUCT_WITH( NPCControlComponent::ShopSlots,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_NPCControlComponent ),
                              QUOR_MEMBER_AS( itemId, &ReflectionType_crc32 ), QUOR_MEMBER( unlimitedSupply ),
                              QUOR_MEMBER( stackSize ) );
    QUOR_REFLECT_STRUCT_WITH( NPCControlComponent::RelocationInfo,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_NPCControlComponent ),
                              QUOR_MEMBER( canRelocate ), QUOR_MEMBER_AS( itemId, &ReflectionType_crc32 ) );
    // questChain is a dynamic array of crc32 elements. The five radii and times carry
    // ReflectionMemberFlag_HasDefault with the values 12, 15, 8, 12 and 3.5, each followed by the
    // same two zeros. Each in radius lies below its out radius: notice 12 below 15, and offer 8
    // below 12.
    QUOR_REFLECT_STRUCT_WITH(
        NPCControlComponent::InitData,
        QUOR_STRUCT_OPTIONS( .signatureCrc = NPCControlComponent::TypeCrc, .pScope = &ReflectionScope_NPCControlComponent,
                             .pBaseType = getReflectionType< EntityComponent >() ),
        QUOR_MEMBER_AS( questChain, ( ReflectionDynamicArrayType< &ReflectionType_crc32 >::pType ) ),
        QUOR_MEMBER( shopItems ), QUOR_MEMBER( relocationInfo ), QUOR_MEMBER( showInMapInfo ),
        QUOR_MEMBER_WITH( noticeInRadius, ReflectionMemberFlag_HasDefault, 12.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( noticeOutRadius, ReflectionMemberFlag_HasDefault, 15.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( offerInRadius, ReflectionMemberFlag_HasDefault, 8.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( offerOutRadius, ReflectionMemberFlag_HasDefault, 12.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( beamOutDestroyTime, ReflectionMemberFlag_HasDefault, 3.5f, 0.0f, 0.0f ) );
    // Landing pads have their own VoxelEntry with the same members as the replace-by-voxels one.
    QUOR_REFLECT_SCOPE( ServerLandingPadComponent );
    QUOR_REFLECT_STRUCT_WITH( ServerLandingPadComponent::VoxelEntry,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_ServerLandingPadComponent ),
                              QUOR_MEMBER( voxelType ), QUOR_MEMBER( blocks ) );
    // destroyedLandingPadVoxels and activationTime are reflected by their declared types.
    QUOR_REFLECT_STRUCT_WITH( ServerLandingPadComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerLandingPadComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerLandingPadComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( destroyedLandingPadVoxels ), QUOR_MEMBER( activationTime ) );

    QUOR_REFLECT_SCOPE( ServerPortalComponent );
    // activatedPortalTemplateCRC is reflected as a plain crc32. The three other members keep their
    // declared types.
    QUOR_REFLECT_STRUCT_WITH( ServerPortalComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerPortalComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerPortalComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER_AS( activatedPortalTemplateCRC, &ReflectionType_crc32 ),
                              QUOR_MEMBER( activationTime ), QUOR_MEMBER( toCenterOffset ),
                              QUOR_MEMBER( removeVoxelCoordinates ) );

    QUOR_REFLECT_SCOPE( ServerSwitchIslandComponent );
    // Like the portal, this block has a toCenterOffset, here next to a triggerShape.
    QUOR_REFLECT_STRUCT_WITH( ServerSwitchIslandComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerSwitchIslandComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerSwitchIslandComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( toCenterOffset ), QUOR_MEMBER( triggerShape ) );

    QUOR_REFLECT_SCOPE( ServerPacifyComponent );
    // Two members, activationTime and shieldRadius, reflected by their declared types.
    QUOR_REFLECT_STRUCT_WITH( ServerPacifyComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerPacifyComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerPacifyComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( activationTime ), QUOR_MEMBER( shieldRadius ) );

    QUOR_REFLECT_SCOPE( ServerEnvironmentRequirementComponent );
    // The base entry holds the item, the theme override flag and the coordinates, each reflected
    // by its declared type.
    QUOR_REFLECT_STRUCT_WITH( ServerEnvironmentRequirementComponent::BaseEnvironmentRequirementEntry,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_ServerEnvironmentRequirementComponent ),
                              QUOR_MEMBER( itemId ), QUOR_MEMBER( useIslandThemeUnlockOverride ),
                              QUOR_MEMBER( coordinates ) );
    // This entry lists no members of its own. What it reflects comes through its pBaseType, the
    // base entry above, so that entry must be declared first.
    QUOR_REFLECT_STRUCT_WITH(
        ServerEnvironmentRequirementComponent::ServerEnvironmentRequirementEntry,
        QUOR_STRUCT_OPTIONS(
            .pScope = &ReflectionScope_ServerEnvironmentRequirementComponent,
            .pBaseType =
                getReflectionType< ServerEnvironmentRequirementComponent::BaseEnvironmentRequirementEntry >() ) );
    // requirementEntries is reflected by its declared type, beside the offset and the two
    // fulfilment flags.
    QUOR_REFLECT_STRUCT_WITH( ServerEnvironmentRequirementComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerEnvironmentRequirementComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerEnvironmentRequirementComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( localOffset ), QUOR_MEMBER( switchEntryConfigWhenFulfilled ),
                              QUOR_MEMBER( clearSlotsOnFulfill ), QUOR_MEMBER( requirementEntries ) );

    QUOR_REFLECT_SCOPE( DiscoverComponent );
    // A single member, autodiscover.
    QUOR_REFLECT_STRUCT_WITH( DiscoverComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = DiscoverComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_DiscoverComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( autodiscover ) );

    // Spawners: the pool and event names are written as texts and stored as their hashes.
    QUOR_REFLECT_SCOPE( SpawnerComponent );
    // The registration file checks that this struct reflects as 16 bytes. entityPoolId and
    // respawnOnGameplayEvent are the two crc32 members.
    QUOR_REFLECT_STRUCT_WITH( SpawnerComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = SpawnerComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_SpawnerComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER_AS( entityPoolId, &ReflectionType_crc32 ),
                              QUOR_MEMBER( onlySpawnInDungeonDeadEndRoom ),
                              QUOR_MEMBER_AS( respawnOnGameplayEvent, &ReflectionType_crc32 ), QUOR_MEMBER( isSaved ) );

    QUOR_REFLECT_SCOPE( ServerInventorySpawnerComponent );
    // Reflected as 32 bytes aligned to 16, which the registration file checks, so a member change
    // here must keep both numbers.
    QUOR_REFLECT_STRUCT_WITH( ServerInventorySpawnerComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerInventorySpawnerComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerInventorySpawnerComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( spawnPet ), QUOR_MEMBER( spawnBackpack ),
                              QUOR_MEMBER( tryToSpawnAroundBlockingIfSpawnPositionIsBlocked ),
                              QUOR_MEMBER( preferredSpawnOffset ) );

    QUOR_REFLECT_SCOPE( ServerEventSpawnerComponent );
    // Reflected as 32 bytes, which is also checked. entityTemplateCRC is reflected as TemplateCRC,
    // like the grow component's templates, rather than as crc32.
    QUOR_REFLECT_STRUCT_WITH( ServerEventSpawnerComponent::SpawnData,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_ServerEventSpawnerComponent ),
                              QUOR_MEMBER_AS( entityTemplateCRC, &ReflectionType_TemplateCRC ), QUOR_MEMBER( offset ) );
    // An event entry holds the event id as a crc32 and the member spawnes by its declared type.
    QUOR_REFLECT_STRUCT_WITH( ServerEventSpawnerComponent::EventData,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_ServerEventSpawnerComponent ),
                              QUOR_MEMBER_AS( eventId, &ReflectionType_crc32 ), QUOR_MEMBER( spawnes ) );
    // events is the component's only member.
    QUOR_REFLECT_STRUCT_WITH( ServerEventSpawnerComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerEventSpawnerComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerEventSpawnerComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( events ) );

    QUOR_REFLECT_SCOPE( ServerInteractionComponent );
    // interactionType is a crc32. The toggle and one-shot flags keep their declared types.
    QUOR_REFLECT_STRUCT_WITH( ServerInteractionComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerInteractionComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerInteractionComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER_AS( interactionType, &ReflectionType_crc32 ),
                              QUOR_MEMBER( enableInteractionToggle ), QUOR_MEMBER( oneShotInteraction ) );

    // Reflected without a scope, signature or base type, so it sits at namespace level like
    // BTHostSaveData.
    QUOR_REFLECT_STRUCT( BTHostSaveValueConfiguration, QUOR_MEMBER( saveValueFlags ) );

    QUOR_REFLECT_SCOPE( TalentLineComponent );
    // TalentSelection uses the plain form, so although it follows the talent line scope, it names
    // no scope. Only SaveData points to ReflectionScope_TalentLineComponent, and neither struct
    // has a signature.
    QUOR_REFLECT_STRUCT( TalentSelection, QUOR_MEMBER( level ), QUOR_MEMBER( selection ) );
    QUOR_REFLECT_STRUCT_WITH( TalentLineComponent::SaveData,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_TalentLineComponent ),
                              QUOR_MEMBER( talentLineSelection ) );

    // The seven members are reflected by their declared types. stateCrc is not marked as crc32,
    // unlike the hashed members of the component blocks.
    QUOR_REFLECT_STRUCT( BTHostSaveData, QUOR_MEMBER( stateCrc ), QUOR_MEMBER( float0 ), QUOR_MEMBER( float1 ),
                         QUOR_MEMBER( uint0 ), QUOR_MEMBER( uint1 ), QUOR_MEMBER( bool0 ), QUOR_MEMBER( bool1 ) );

    // Adds the module's table of reflected types (the application's registration step calls it).
    bool registerServerComponentReflectionTypes();
}
