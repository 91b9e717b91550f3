/*
 * Declares the reflection records that describe each event payload to the data schema: its
 * members, its base record and the signature CRC that serves as its event type. Entity ids are
 * described through the EntityId typedef over uint16, template CRCs through TemplateCRC and the
 * drop table CRC through crc32. Each payload names BaseEventData, BaseEntityEvent or
 * EffectEventData as its base, so its list holds only the members it adds. Every registered
 * payload except UiHitEventData passes its SignatureCrc constant explicitly; UiHitEventData leaves
 * the value to the layout, and a static_assert binds it to its constant. The registration function
 * gathers the payload records into one table.
 */
#pragma once

#include "eventsystem/sources/global/event_data.h"

#include "entity/sources/global/entity_reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"

// The reflection records of the event payloads. Each event type carries its fixed signature CRC, which is also the
// event type of its header. Members whose types belong to other code are reflected as their integers until that code
// declares the types.

namespace quor
{
    // Every QUOR_MEMBER_AS( ..., &ReflectionType_EntityId ) below points at this record, so the
    // entity ids of all the events are described as one 16-bit unsigned type, and a change here
    // reaches all of them.
    QUOR_REFLECT_TYPEDEF( EntityId, &ReflectionType_uint16 );

    // A plain record with no fixed signature and no base, declared before the events whose records
    // refer to reflected types through getReflectionType.
    QUOR_REFLECT_STRUCT( ItemIndex, QUOR_MEMBER( value ) );
    // Lists itemIndex before stackSizeOrPideId; the order of the QUOR_MEMBER entries is the order
    // the record describes.
    QUOR_REFLECT_STRUCT( ItemStack, QUOR_MEMBER( itemIndex ), QUOR_MEMBER( stackSizeOrPideId ) );
    // The collision code fixes the identities of its records.
    QUOR_REFLECT_STRUCT_WITH( ColliderFlagData, QUOR_STRUCT_OPTIONS(.signatureCrc = 0xd49b49eau ), QUOR_MEMBER( isA ),
                              QUOR_MEMBER( checkAgainst ) );
    QUOR_REFLECT_STRUCT_WITH( ColliderInfo, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x469edcc2u ), QUOR_MEMBER( id ),
                              QUOR_MEMBER( flags ) );
    // An empty record: payloads that name it through pBaseType inherit no reflected members, so
    // their own member lists are their whole description.
    QUOR_REFLECT_STRUCT( BaseEventData );
    // Holds the one inherited member, entityId. Payloads that name this record as their base carry
    // that id without listing it.
    QUOR_REFLECT_STRUCT( BaseEntityEvent, QUOR_MEMBER_AS( entityId, &ReflectionType_EntityId ) );
    // A base record with no fixed signature, not itself listed in the registration table. Only
    // HitEffectEventData names it as base, and in doing so inherits the source and target ids,
    // hitStrength, damageSchoolCRC and targetPosition.
    QUOR_REFLECT_STRUCT( EffectEventData, QUOR_MEMBER_AS( sourceId, &ReflectionType_EntityId ),
                         QUOR_MEMBER_AS( targetId, &ReflectionType_EntityId ), QUOR_MEMBER( hitStrength ),
                         QUOR_MEMBER( damageSchoolCRC ), QUOR_MEMBER( targetPosition ) );
    // Members come in A and B pairs for the two colliders of a contact, plus one shared point and
    // normal.
    QUOR_REFLECT_STRUCT_WITH( ContactEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = ContactEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( contactPoint ), QUOR_MEMBER( contactNormal ), QUOR_MEMBER( colliderInfoA ),
                              QUOR_MEMBER( colliderInfoB ), QUOR_MEMBER( colliderPositionA ),
                              QUOR_MEMBER( colliderPositionB ) );
    QUOR_REFLECT_STRUCT_WITH( CreditsChangedEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = CreditsChangedEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER_AS( playerEntityId, &ReflectionType_EntityId ), QUOR_MEMBER( change ),
                              QUOR_MEMBER( isPositiv ) );
    QUOR_REFLECT_STRUCT_WITH( DayTimeEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = DayTimeEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( dayTime ), QUOR_MEMBER( dayTimeLerpDuration ) );
    // dropLoot is its only own member; the entity concerned is the inherited entityId.
    QUOR_REFLECT_STRUCT_WITH( DestroyEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = DestroyEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEntityEvent >() ),
                              QUOR_MEMBER( dropLoot ) );
    // Carries its own entityId on the empty base instead of inheriting it from BaseEntityEvent, so
    // the id belongs to this record rather than to a base.
    QUOR_REFLECT_STRUCT_WITH( EarnCreditsEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = EarnCreditsEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER_AS( entityId, &ReflectionType_EntityId ), QUOR_MEMBER( credits ) );
    // Equipped and Unequipped have the same member list but separate SignatureCrc constants, so
    // the event type in the header alone tells them apart.
    QUOR_REFLECT_STRUCT_WITH( EquipmentEquippedEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = EquipmentEquippedEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEntityEvent >() ),
                              QUOR_MEMBER( equipmentSlotType ), QUOR_MEMBER( itemId ) );
    QUOR_REFLECT_STRUCT_WITH( EquipmentUnequippedEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = EquipmentUnequippedEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEntityEvent >() ),
                              QUOR_MEMBER( equipmentSlotType ), QUOR_MEMBER( itemId ) );
    // Its template CRCs and entity ids use plain QUOR_MEMBER, so they are described by their
    // declared types, unlike the EntityId and TemplateCRC overrides in the other payloads.
    QUOR_REFLECT_STRUCT_WITH( GameplayEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = GameplayEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( type ), QUOR_MEMBER( zOrder ), QUOR_MEMBER( sourceEntityTemplateCRC ),
                              QUOR_MEMBER( targetEntityTemplateCRC ), QUOR_MEMBER( sourceEntityId ),
                              QUOR_MEMBER( targetEntityId ), QUOR_MEMBER( voxelType ) );
    // The only payload derived from EffectEventData. impactOriginalSpawnerEntityId and
    // attackImpactTargetId are described as EntityId, like the inherited source and target.
    QUOR_REFLECT_STRUCT_WITH( HitEffectEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = HitEffectEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< EffectEventData >() ),
                              QUOR_MEMBER( impactOwnerOrientation ),
                              QUOR_MEMBER_AS( impactOriginalSpawnerEntityId, &ReflectionType_EntityId ),
                              QUOR_MEMBER( sourceItemId ), QUOR_MEMBER( damage ), QUOR_MEMBER( hitEffectEventFlags ),
                              QUOR_MEMBER( pushbackValue ), QUOR_MEMBER( sourcePosition ),
                              QUOR_MEMBER( contactPosition ), QUOR_MEMBER( uiPosition ),
                              QUOR_MEMBER_AS( attackImpactTargetId, &ReflectionType_EntityId ),
                              QUOR_MEMBER( damageEffectiveness ), QUOR_MEMBER( elementEffectiveness ),
                              QUOR_MEMBER( zOrder ), QUOR_MEMBER( zOrderAdjacent ), QUOR_MEMBER( backstabModifier ),
                              QUOR_MEMBER( damagePercentage ) );
    // Derives from the empty base and lists its own sourceId and targetId, so it does not share
    // EffectEventData's record even though both hold those ids.
    QUOR_REFLECT_STRUCT_WITH( HitEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = HitEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER_AS( sourceId, &ReflectionType_EntityId ),
                              QUOR_MEMBER_AS( targetId, &ReflectionType_EntityId ), QUOR_MEMBER( sourcePosition ),
                              QUOR_MEMBER( targetPosition ), QUOR_MEMBER( contactPosition ),
                              QUOR_MEMBER( fxCategory ) );
    QUOR_REFLECT_STRUCT_WITH( InventorySlotChangedEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = InventorySlotChangedEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER_AS( sourceId, &ReflectionType_EntityId ), QUOR_MEMBER( inventorySlotIndex ) );
    // studentId is the only id here and is described as EntityId; recipeId uses its declared type.
    QUOR_REFLECT_STRUCT_WITH( LearnRecipeEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = LearnRecipeEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER_AS( studentId, &ReflectionType_EntityId ), QUOR_MEMBER( recipeId ) );
    // Both ids are described as EntityId on the empty base; the record has no inherited id.
    QUOR_REFLECT_STRUCT_WITH( LockFocusTargetEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = LockFocusTargetEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER_AS( playerEntityId, &ReflectionType_EntityId ),
                              QUOR_MEMBER_AS( focusTargetId, &ReflectionType_EntityId ) );
    // The single-stack and multi-stack drops share the leading dropStyle, position and
    // lootSourceOrientation members; only this one also names the dropping entity.
    QUOR_REFLECT_STRUCT_WITH( LootDropItemStackEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = LootDropItemStackEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( dropStyle ), QUOR_MEMBER( position ), QUOR_MEMBER( lootSourceOrientation ),
                              QUOR_MEMBER( itemStack ), QUOR_MEMBER_AS( droppingEntityId, &ReflectionType_EntityId ) );
    // Holds itemStacks in place of the single itemStack, and has no droppingEntityId.
    QUOR_REFLECT_STRUCT_WITH( LootDropItemStacksEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = LootDropItemStacksEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( dropStyle ), QUOR_MEMBER( position ), QUOR_MEMBER( lootSourceOrientation ),
                              QUOR_MEMBER( itemStacks ) );
    // sourceEntityTemplateCRC is described as TemplateCRC and dropTableCrc as crc32, not as the
    // plain integers that other CRC members of their declared types would give.
    QUOR_REFLECT_STRUCT_WITH( LootDropTableEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = LootDropTableEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( dropStyle ),
                              QUOR_MEMBER_AS( sourceEntityTemplateCRC, &ReflectionType_TemplateCRC ),
                              QUOR_MEMBER( position ), QUOR_MEMBER( lootSourceOrientation ),
                              QUOR_MEMBER_AS( dropTableCrc, &ReflectionType_crc32 ), QUOR_MEMBER( dropTimeDelay ),
                              QUOR_MEMBER( dropAngleYRelativeRotation ), QUOR_MEMBER( dropAngleYDiversion ),
                              QUOR_MEMBER( isDropTableReplaceableAndExtendable ) );
    // Lists no members: its record is the inherited entityId alone, under its own signature.
    QUOR_REFLECT_STRUCT_WITH( MarkAsDirtyForSaveEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = MarkAsDirtyForSaveEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEntityEvent >() ) );
    // tempMiningEntityId and minedEntityId are described as EntityId next to the inherited
    // entityId, so the record carries three entity ids; the mined template is described as
    // TemplateCRC.
    QUOR_REFLECT_STRUCT_WITH( MiningEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = MiningEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEntityEvent >() ),
                              QUOR_MEMBER_AS( tempMiningEntityId, &ReflectionType_EntityId ),
                              QUOR_MEMBER_AS( minedEntityId, &ReflectionType_EntityId ),
                              QUOR_MEMBER_AS( minedEntityTemplateCRC, &ReflectionType_TemplateCRC ),
                              QUOR_MEMBER( zOrder ), QUOR_MEMBER( result ), QUOR_MEMBER( minedVoxelType ) );
    QUOR_REFLECT_STRUCT_WITH( MissEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = MissEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER_AS( sourceId, &ReflectionType_EntityId ), QUOR_MEMBER( sourcePosition ) );
    // itemStack is its only own member; the entity concerned is the inherited entityId.
    QUOR_REFLECT_STRUCT_WITH( PickupLootEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = PickupLootEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEntityEvent >() ),
                              QUOR_MEMBER( itemStack ) );
    // placedId and placedTemplate are described as EntityId and TemplateCRC alongside the
    // inherited entityId; gameplayEventName and the others keep their declared types.
    QUOR_REFLECT_STRUCT_WITH( PlaceEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = PlaceEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEntityEvent >() ),
                              QUOR_MEMBER_AS( placedId, &ReflectionType_EntityId ),
                              QUOR_MEMBER_AS( placedTemplate, &ReflectionType_TemplateCRC ), QUOR_MEMBER( zOrder ),
                              QUOR_MEMBER( timeIndex ), QUOR_MEMBER( gameplayEventName ),
                              QUOR_MEMBER( placedVoxelType ) );
    // playerEntityId is described as EntityId; questId and the tutorial flag use their declared
    // types.
    QUOR_REFLECT_STRUCT_WITH( QuestCompletedEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = QuestCompletedEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER_AS( playerEntityId, &ReflectionType_EntityId ), QUOR_MEMBER( questId ),
                              QUOR_MEMBER( isIslandTutorialQuest ) );
    QUOR_REFLECT_STRUCT_WITH( QuestFinalizedEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = QuestFinalizedEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( wasTutorial ) );
    QUOR_REFLECT_STRUCT_WITH( ShowGameplayMessageEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = ShowGameplayMessageEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER_AS( playerEntityId, &ReflectionType_EntityId ), QUOR_MEMBER( messageType ),
                              QUOR_MEMBER( userData ) );
    // spawner and target are described as EntityId and entityTemplate as TemplateCRC; the
    // remaining members, such as position, clusterId and projectileSpeed, use their declared
    // types.
    QUOR_REFLECT_STRUCT_WITH( SpawnEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = SpawnEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEntityEvent >() ),
                              QUOR_MEMBER_AS( entityTemplate, &ReflectionType_TemplateCRC ), QUOR_MEMBER( position ),
                              QUOR_MEMBER( orientation ), QUOR_MEMBER_AS( spawner, &ReflectionType_EntityId ),
                              QUOR_MEMBER_AS( target, &ReflectionType_EntityId ), QUOR_MEMBER( affiliation ),
                              QUOR_MEMBER( clusterId ), QUOR_MEMBER( islandId ), QUOR_MEMBER( age ),
                              QUOR_MEMBER( projectileSpeed ) );
    // crafterId is described in addition to the inherited entityId, so the record carries two
    // entity ids.
    QUOR_REFLECT_STRUCT_WITH( StartCraftingItemEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = StartCraftingItemEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEntityEvent >() ),
                              QUOR_MEMBER_AS( crafterId, &ReflectionType_EntityId ), QUOR_MEMBER( itemId ) );
    QUOR_REFLECT_STRUCT_WITH( TalentLineSelectionEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = TalentLineSelectionEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( level ), QUOR_MEMBER( selection ) );
    // sourceInventoryId and targetInventoryId use plain QUOR_MEMBER rather than EntityId, so they
    // are described by their declared types.
    QUOR_REFLECT_STRUCT_WITH( TradeItemEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = TradeItemEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( sourceInventoryId ), QUOR_MEMBER( sourceSlotIndex ),
                              QUOR_MEMBER( targetInventoryId ), QUOR_MEMBER( itemId ), QUOR_MEMBER( count ) );
    // triggeredPlayerId is described as EntityId; planetId, clusterId, islandId and device keep
    // their declared types.
    QUOR_REFLECT_STRUCT_WITH( TravelEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = TravelEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( planetId ), QUOR_MEMBER( clusterId ), QUOR_MEMBER( islandId ),
                              QUOR_MEMBER_AS( triggeredPlayerId, &ReflectionType_EntityId ), QUOR_MEMBER( device ) );
    // beamType is the only member, and its base adds none.
    QUOR_REFLECT_STRUCT_WITH( TriggerBeamEventData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = TriggerBeamEventData::SignatureCrc,
                                                  .pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( beamType ) );
    // The options give only the base, so no constant overrides the computed signature CRC. The
    // static_assert below turns a mismatch with UiHitEventData::SignatureCrc into a compile error.
    QUOR_REFLECT_STRUCT_WITH( UiHitEventData, QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< BaseEventData >() ),
                              QUOR_MEMBER( uiPosition ), QUOR_MEMBER_AS( targetId, &ReflectionType_EntityId ),
                              QUOR_MEMBER_AS( sourceId, &ReflectionType_EntityId ), QUOR_MEMBER( damage ),
                              QUOR_MEMBER( damageEffectiveness ), QUOR_MEMBER( elementEffectiveness ),
                              QUOR_MEMBER( hitEffectEventFlags ) );
    // The event type is the signature CRC computed from the layout: a changed layout must change the constant too.
    static_assert( getReflectionType< UiHitEventData >()->signatureCrc == UiHitEventData::SignatureCrc );

    // Registers the event payload types (the island's 29 event types and the two it does not register, the beam
    // and the hit display; their bases and members come with them).
    bool registerEventSystemReflectionTypes();
}  // namespace quor
