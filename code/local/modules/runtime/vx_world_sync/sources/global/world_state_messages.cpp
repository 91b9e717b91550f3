/*
 * Builds the constant tables that let the generic protocol codec read and write the world-sync
 * records: enum value lists, per-record field lists in wire order, and type descriptions that
 * point at one another by address so one record can nest inside another. The tables are built
 * leaves first, up to ServerToClientDescription, the client's VersionnedActions and PlayerInput,
 * and finally WorldStateMessageDescription, where an instance number is followed by an optional
 * client part and an optional server part. Each field table holding an Enum field is left mutable
 * and handed to a ProtocolEnumFieldSetup object defined right after it. readClientWorldState
 * decodes only the client part by hand along the same layout, and runs isPlayerInputValid on the
 * decoded input before accepting it.
 */
#include "vx_world_sync/sources/global/world_state.h"

#include "protocol/sources/global/protocol_message_codec.h"
#include "vx_world_sync/sources/global/login_messages.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The values come from the QUOR_WORLD_EVENT_STATE_VALUES list macro expanded with
        // QUOR_PROTOCOL_ENUM_VALUE, so a value added to that list lands in this table too. The 3u
        // passed below is the enum's wire width, 3 bits or codes 0 to 7, and must stay wide enough
        // for the highest listed value.
        constexpr ProtocolMessageEnumValueDescription s_worldEventStateValues[] = {
            QUOR_WORLD_EVENT_STATE_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        // constinit makes the compiler reject any initializer it cannot evaluate at compile time,
        // so this description is complete before any dynamic initialization runs, including code
        // that reaches it through the exported descriptions. WorldEventStatusInfo.state points
        // here.
        constinit const ProtocolMessageTypeDescription s_worldEventStateDescription =
            protocol::makeEnumTypeDescription< WorldEventState >( "WorldEventState", s_worldEventStateValues, 3u );

        // BackstabModifier is given a width of 2u below, codes 0 to 3, and in this file only
        // HitEventProtocolData.backstabModifier uses it.
        constexpr ProtocolMessageEnumValueDescription s_backstabValues[] = {
            QUOR_BACKSTAB_MODIFIER_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constinit const ProtocolMessageTypeDescription s_backstabDescription =
            protocol::makeEnumTypeDescription< BackstabModifier >( "BackstabModifier", s_backstabValues, 2u );

        // GameplayMessageType is given a width of 4u below, codes 0 to 15, and in this file only
        // ShowGameplayMessageProtocolData.messageType uses it.
        constexpr ProtocolMessageEnumValueDescription s_gameplayMessageValues[] = {
            QUOR_GAMEPLAY_MESSAGE_TYPE_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constinit const ProtocolMessageTypeDescription s_gameplayMessageDescription =
            protocol::makeEnumTypeDescription< GameplayMessageType >( "GameplayMessageType", s_gameplayMessageValues,
                                                                      4u );

        // DungeonEditingCommand is given a width of 4u below and is used by
        // DungeonEditingData.command, which the client sends.
        constexpr ProtocolMessageEnumValueDescription s_dungeonEditingValues[] = {
            QUOR_DUNGEON_EDITING_COMMAND_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constinit const ProtocolMessageTypeDescription s_dungeonEditingDescription =
            protocol::makeEnumTypeDescription< DungeonEditingCommand >( "DungeonEditingCommand", s_dungeonEditingValues,
                                                                        4u );

        // Depth before height on the wire, unlike the record.
        constinit const ProtocolMessageFieldDescription s_islandSizeFields[] = {
            QUOR_PROTOCOL_FIELD( IslandSize, width, UInt32 ), QUOR_PROTOCOL_FIELD( IslandSize, depth, UInt32 ),
            QUOR_PROTOCOL_FIELD( IslandSize, height, UInt32 ) };
        // Nested by address as CurrentIslandData.islandSize; it is the only user of this
        // description in the file.
        constinit const ProtocolMessageTypeDescription s_islandSizeDescription =
            protocol::makeMessageTypeDescription< IslandSize >( "IslandSize", s_islandSizeFields );

        // Like every field table in this file that holds an Enum field, this one is not const and
        // is passed to a ProtocolEnumFieldSetup object on the next line, while the type
        // description after that points at the same array. Entry order is wire order: three 32-bit
        // values, a float level, the 3-bit WorldEventState, then a byte.
        constinit ProtocolMessageFieldDescription s_worldEventFields[] = {
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, eventId, UInt32 ),
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, startTime, UInt32 ),
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, endTime, UInt32 ),
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, eventLevel, Float32 ),
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, state, Enum, &s_worldEventStateDescription ),
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, actionConfigIndex, UInt8 ) };
        // Const but not constinit, so it may be built during dynamic initialization; within one
        // translation unit such objects are initialized in the order they are defined, which puts
        // it after the table it receives.
        const ProtocolEnumFieldSetup s_worldEventFieldSetup( s_worldEventFields );
        // Nested as CurrentIslandData.activeEvent, which goes on the wire only when hasActiveEvent
        // is set.
        constinit const ProtocolMessageTypeDescription s_worldEventDescription =
            protocol::makeMessageTypeDescription< WorldEventStatusInfo >( "WorldEventStatusInfo", s_worldEventFields );

        // Each entry names one scalar member path, so the spawn position travels as three Float32
        // values in x, y, z order and the spawn orientation as four in x, y, z, w order.
        // activeEvent is the only optional entry, gated by hasActiveEvent; the travel effect and
        // sound fields are the Enum entries that make this table mutable.
        constinit ProtocolMessageFieldDescription s_currentIslandFields[] = {
            QUOR_PROTOCOL_FIELD( CurrentIslandData, islandReference, Message, &IslandReferenceDescription ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, islandThemeCRC, UInt32 ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, islandTemplateId, UInt16 ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, islandSize, Message, &s_islandSizeDescription ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, travelVFXId, Enum, &TravelEffectsDescription ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, travelSFXId, Enum, &TravelSfxDescription ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, disableIslandModification, Bool ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, level, UInt8 ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, isDiscovered, Bool ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( CurrentIslandData, activeEvent, hasActiveEvent, Message,
                                          &s_worldEventDescription ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, playerSpawnPosition.x, Float32 ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, playerSpawnPosition.y, Float32 ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, playerSpawnPosition.z, Float32 ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, playerSpawnOrientation.x, Float32 ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, playerSpawnOrientation.y, Float32 ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, playerSpawnOrientation.z, Float32 ),
            QUOR_PROTOCOL_FIELD( CurrentIslandData, playerSpawnOrientation.w, Float32 ) };
        // Same setup step as for the world event table, here for the two travel Enum fields.
        const ProtocolEnumFieldSetup s_currentIslandFieldSetup( s_currentIslandFields );
    }  // namespace

    // Has external linkage, unlike the tables around it, so other code can name it; here it serves
    // as the nested description for ServerToClient.currentIslandData. Being constinit, it is
    // filled at compile time, so a pointer to it taken during another translation unit's startup
    // sees complete data.
    constinit const ProtocolMessageTypeDescription CurrentIslandDataDescription =
        protocol::makeMessageTypeDescription< CurrentIslandData >( "CurrentIslandData", s_currentIslandFields );

    namespace
    {
        // hash and dataOffset come first, then the byte run data whose used length sits in
        // dataCount, then the home planet, cluster and island ids as one byte each.
        constinit const ProtocolMessageFieldDescription s_islandStateFields[] = {
            QUOR_PROTOCOL_FIELD( IslandStateProtocolData, hash, UInt32 ),
            QUOR_PROTOCOL_FIELD( IslandStateProtocolData, dataOffset, UInt16 ),
            QUOR_PROTOCOL_REPEATED_FIELD( IslandStateProtocolData, data, dataCount, UInt8 ),
            QUOR_PROTOCOL_FIELD( IslandStateProtocolData, homePlanetId, UInt8 ),
            QUOR_PROTOCOL_FIELD( IslandStateProtocolData, homeClusterId, UInt8 ),
            QUOR_PROTOCOL_FIELD( IslandStateProtocolData, homeIslandId, UInt8 ) };
        // Nested as ServerToClient.selectedPlanetIslandStateData, a plain field, so it is part of
        // every ServerToClient message.
        constinit const ProtocolMessageTypeDescription s_islandStateDescription =
            protocol::makeMessageTypeDescription< IslandStateProtocolData >( "IslandStateProtocolData",
                                                                             s_islandStateFields );

        // The enemy record repeats the loca_tag_id field of DiscoveryProtocolData and adds
        // elementTypeCRC after it.
        constinit const ProtocolMessageFieldDescription s_enemyDiscoveryFields[] = {
            QUOR_PROTOCOL_FIELD( EnemyDiscoveryProtocolData, loca_tag_id, UInt32 ),
            QUOR_PROTOCOL_FIELD( EnemyDiscoveryProtocolData, elementTypeCRC, UInt32 ) };
        constinit const ProtocolMessageTypeDescription s_enemyDiscoveryDescription =
            protocol::makeMessageTypeDescription< EnemyDiscoveryProtocolData >( "EnemyDiscoveryState",
                                                                                s_enemyDiscoveryFields );
        // This one description serves both entityDiscoveryStates and oreDiscoveryStates below, so
        // a change to it changes the layout of both lists at once.
        constinit const ProtocolMessageFieldDescription s_discoveryFields[] = {
            QUOR_PROTOCOL_FIELD( DiscoveryProtocolData, loca_tag_id, UInt32 ) };
        constinit const ProtocolMessageTypeDescription s_discoveryDescription =
            protocol::makeMessageTypeDescription< DiscoveryProtocolData >( "DiscoveryState", s_discoveryFields );
        // The label passed below differs from the C++ type name; labels in this file are given as
        // explicit strings and do not have to match the type they describe.
        constinit const ProtocolMessageFieldDescription s_npcFields[] = {
            QUOR_PROTOCOL_FIELD( NpcMapProtocolData, nameLocaTag, UInt32 ),
            QUOR_PROTOCOL_FIELD( NpcMapProtocolData, canRelocate, Bool ),
            QUOR_PROTOCOL_FIELD( NpcMapProtocolData, hasShop, Bool ) };
        constinit const ProtocolMessageTypeDescription s_npcDescription =
            protocol::makeMessageTypeDescription< NpcMapProtocolData >( "NPCMapInfoProtocolData", s_npcFields );

        // Planet, cluster and island ids come first, then four repeated lists, each paired with
        // the count member holding how many entries are used, then undiscoveredNPCCount. Every
        // entry of one list shares one leaf description from above.
        constinit const ProtocolMessageFieldDescription s_discoveryStateFields[] = {
            QUOR_PROTOCOL_FIELD( IslandDiscoveryStateProtocolData, planetId, UInt8 ),
            QUOR_PROTOCOL_FIELD( IslandDiscoveryStateProtocolData, clusterId, UInt8 ),
            QUOR_PROTOCOL_FIELD( IslandDiscoveryStateProtocolData, islandId, UInt8 ),
            QUOR_PROTOCOL_REPEATED_FIELD( IslandDiscoveryStateProtocolData, enemyDiscoveryStates,
                                          enemyDiscoveryStateCount, Message, &s_enemyDiscoveryDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( IslandDiscoveryStateProtocolData, entityDiscoveryStates,
                                          entityDiscoveryStateCount, Message, &s_discoveryDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( IslandDiscoveryStateProtocolData, oreDiscoveryStates, oreDiscoveryStateCount,
                                          Message, &s_discoveryDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( IslandDiscoveryStateProtocolData, discoveredNPCMapInfo,
                                          discoveredNPCMapInfoCount, Message, &s_npcDescription ),
            QUOR_PROTOCOL_FIELD( IslandDiscoveryStateProtocolData, undiscoveredNPCCount, UInt8 ) };
        // Nested as ServerToClient.selectedIslandDiscoveryState, sent only when
        // hasSelectedIslandDiscoveryState is set.
        constinit const ProtocolMessageTypeDescription s_discoveryStateDescription =
            protocol::makeMessageTypeDescription< IslandDiscoveryStateProtocolData >(
                "IslandDiscoveryStateProtocolData", s_discoveryStateFields );

        // Mutable because of the two travel Enum fields; timeIndex leads, followed by the target
        // island reference nested through IslandReferenceDescription.
        constinit ProtocolMessageFieldDescription s_switchFields[] = {
            QUOR_PROTOCOL_FIELD( IslandSwitchData, timeIndex, UInt32 ),
            QUOR_PROTOCOL_FIELD( IslandSwitchData, targetIsland, Message, &IslandReferenceDescription ),
            QUOR_PROTOCOL_FIELD( IslandSwitchData, travelVFXId, Enum, &TravelEffectsDescription ),
            QUOR_PROTOCOL_FIELD( IslandSwitchData, travelSFXId, Enum, &TravelSfxDescription ) };
        const ProtocolEnumFieldSetup s_switchFieldSetup( s_switchFields );
        constinit const ProtocolMessageTypeDescription s_switchDescription =
            protocol::makeMessageTypeDescription< IslandSwitchData >( "IslandSwitchData", s_switchFields );

        // Host and guest ids and the handle are 16-bit, typeIndex a byte, three bool state flags
        // follow, and startTime closes the record.
        constinit const ProtocolMessageFieldDescription s_interactionFields[] = {
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, hostId, UInt16 ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, acceptedGuestId, UInt16 ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, handle, UInt16 ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, typeIndex, UInt8 ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, isOffered, Bool ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, isFinalized, Bool ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, wasAcceptedByHost, Bool ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, startTime, UInt32 ) };
        // Used as the per-entry description of the repeated ServerToClient.interactions list.
        constinit const ProtocolMessageTypeDescription s_interactionDescription =
            protocol::makeMessageTypeDescription< InteractionProtocolData >( "InteractionProtocolData",
                                                                             s_interactionFields );

        // impactOriginalSpawnerEntityId is optional, gated by hasImpactOriginalSpawnerEntityId,
        // and sits between sourceId and targetId, so moving any entry changes the layout of every
        // hit event. The contact point travels as three floats, the effectiveness and percentage
        // values as single bytes, and backstabModifier last as the 2-bit enum.
        constinit ProtocolMessageFieldDescription s_hitFields[] = {
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, sourceId, UInt16 ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( HitEventProtocolData, impactOriginalSpawnerEntityId,
                                          hasImpactOriginalSpawnerEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, targetId, UInt16 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, contactPosition.x, Float32 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, contactPosition.y, Float32 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, contactPosition.z, Float32 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, itemId, UInt32 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, damage, Float32 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, hitEventFlags, UInt8 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, hitStrength, UInt32 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, damageSchoolCRC, UInt32 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, zOrder, UInt32 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, zOrderAdjacent, UInt32 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, damageEffectiveness, UInt8 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, elementEffectiveness, UInt8 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, damagePercentage, UInt8 ),
            QUOR_PROTOCOL_FIELD( HitEventProtocolData, backstabModifier, Enum, &s_backstabDescription ) };
        // Setup for the backstab Enum field, the only Enum entry in the hit table.
        const ProtocolEnumFieldSetup s_hitFieldSetup( s_hitFields );
        // Used as the per-entry description of the repeated ServerToClient.hitEvents list.
        constinit const ProtocolMessageTypeDescription s_hitDescription =
            protocol::makeMessageTypeDescription< HitEventProtocolData >( "HitEventProtocolData", s_hitFields );

        // Two 16-bit entity ids, the player and the target it locked onto.
        constinit const ProtocolMessageFieldDescription s_focusFields[] = {
            QUOR_PROTOCOL_FIELD( LockFocusTargetProtocolData, playerEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( LockFocusTargetProtocolData, focusTargetId, UInt16 ) };
        constinit const ProtocolMessageTypeDescription s_focusDescription =
            protocol::makeMessageTypeDescription< LockFocusTargetProtocolData >( "LockFocusTargetEventData",
                                                                                 s_focusFields );

        // This single-field description is reused by ItemStack.itemIndex, EquipAction.itemIndex
        // and PlayerInput.directUseItemIndex, so a change here alters all three layouts.
        constinit const ProtocolMessageFieldDescription s_itemIndexFields[] = {
            QUOR_PROTOCOL_FIELD( ItemIndex, value, UInt16 ) };
        constinit const ProtocolMessageTypeDescription s_itemIndexDescription =
            protocol::makeMessageTypeDescription< ItemIndex >( "ItemIndex", s_itemIndexFields );
        // The nested ItemIndex comes first, then the 16-bit stackSizeOrPideId.
        constinit const ProtocolMessageFieldDescription s_itemStackFields[] = {
            QUOR_PROTOCOL_FIELD( ItemStack, itemIndex, Message, &s_itemIndexDescription ),
            QUOR_PROTOCOL_FIELD( ItemStack, stackSizeOrPideId, UInt16 ) };
        // Used as the per-entry description of ServerToClient.pickedUpLoot.
        constinit const ProtocolMessageTypeDescription s_itemStackDescription =
            protocol::makeMessageTypeDescription< ItemStack >( "ItemStack", s_itemStackFields );

        // Server-side gameplay events: 32-bit type and zOrder, two 16-bit entity ids, and a byte
        // voxelType. The client-sent GameplayEventAction below has the same fields plus two
        // template CRCs placed before the entity ids.
        constinit const ProtocolMessageFieldDescription s_gameplayEventFields[] = {
            QUOR_PROTOCOL_FIELD( GameplayEventProtocolData, type, UInt32 ),
            QUOR_PROTOCOL_FIELD( GameplayEventProtocolData, zOrder, UInt32 ),
            QUOR_PROTOCOL_FIELD( GameplayEventProtocolData, sourceEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( GameplayEventProtocolData, targetEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( GameplayEventProtocolData, voxelType, UInt8 ) };
        // This description and s_gameplayActionDescription both carry the label GameplayEventData
        // while their field lists differ, so the label alone does not tell which layout applies.
        constinit const ProtocolMessageTypeDescription s_gameplayEventDescription =
            protocol::makeMessageTypeDescription< GameplayEventProtocolData >( "GameplayEventData",
                                                                               s_gameplayEventFields );

        // Mutable because messageType is the 4-bit GameplayMessageType enum; userData follows as a
        // 32-bit value.
        constinit ProtocolMessageFieldDescription s_rewardFields[] = {
            QUOR_PROTOCOL_FIELD( ShowGameplayMessageProtocolData, playerEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( ShowGameplayMessageProtocolData, messageType, Enum, &s_gameplayMessageDescription ),
            QUOR_PROTOCOL_FIELD( ShowGameplayMessageProtocolData, userData, UInt32 ) };
        const ProtocolEnumFieldSetup s_rewardFieldSetup( s_rewardFields );
        // Used as the per-entry description of ServerToClient.showRewardEvents.
        constinit const ProtocolMessageTypeDescription s_rewardDescription =
            protocol::makeMessageTypeDescription< ShowGameplayMessageProtocolData >( "ShowGameplayMessageEventData",
                                                                                     s_rewardFields );

        // change goes out as an unsigned 32-bit value, with the separate isPositiv flag sent after
        // it.
        constinit const ProtocolMessageFieldDescription s_creditsFields[] = {
            QUOR_PROTOCOL_FIELD( CreditsChangedProtocolData, playerEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( CreditsChangedProtocolData, change, UInt32 ),
            QUOR_PROTOCOL_FIELD( CreditsChangedProtocolData, isPositiv, Bool ) };
        constinit const ProtocolMessageTypeDescription s_creditsDescription =
            protocol::makeMessageTypeDescription< CreditsChangedProtocolData >( "CreditsChangedEventData",
                                                                                s_creditsFields );

        // A fixed header of time index, controlled entity and four day-time floats comes first,
        // then the island state, which is always present. Optional bossEntityId, two bools and
        // three optional nested messages follow, each behind its own presence member, and seven
        // repeated event lists close the record, each paired with its count member.
        constinit const ProtocolMessageFieldDescription s_serverToClientFields[] = {
            QUOR_PROTOCOL_FIELD( ServerToClient, serverTimeIndex, UInt32 ),
            QUOR_PROTOCOL_FIELD( ServerToClient, controlledEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( ServerToClient, dayTimeTarget, Float32 ),
            QUOR_PROTOCOL_FIELD( ServerToClient, dayTimeOrigin, Float32 ),
            QUOR_PROTOCOL_FIELD( ServerToClient, dayTimeInterpolation, Float32 ),
            QUOR_PROTOCOL_FIELD( ServerToClient, dayTimeTargetSpeed, Float32 ),
            QUOR_PROTOCOL_FIELD( ServerToClient, selectedPlanetIslandStateData, Message, &s_islandStateDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( ServerToClient, bossEntityId, hasBossEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( ServerToClient, useEventWeather, Bool ),
            QUOR_PROTOCOL_FIELD( ServerToClient, newGiftAvailable, Bool ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( ServerToClient, currentIslandData, hasCurrentIslandData, Message,
                                          &CurrentIslandDataDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( ServerToClient, selectedIslandDiscoveryState, hasSelectedIslandDiscoveryState,
                                          Message, &s_discoveryStateDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( ServerToClient, islandSwitchData, hasIslandSwitchData, Message,
                                          &s_switchDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( ServerToClient, interactions, interactionCount, Message,
                                          &s_interactionDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( ServerToClient, hitEvents, hitEventCount, Message, &s_hitDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( ServerToClient, lockFocusTargetEvents, lockFocusTargetEventCount, Message,
                                          &s_focusDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( ServerToClient, pickedUpLoot, pickedUpLootCount, Message,
                                          &s_itemStackDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( ServerToClient, gameplayEvents, gameplayEventCount, Message,
                                          &s_gameplayEventDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( ServerToClient, showRewardEvents, showRewardEventCount, Message,
                                          &s_rewardDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( ServerToClient, creditsChangedEvents, creditsChangedEventCount, Message,
                                          &s_creditsDescription ) };
    }  // namespace

    // Exported like CurrentIslandDataDescription; in this file it is the nested description of
    // WorldStateMessage.serverToClient.
    constinit const ProtocolMessageTypeDescription ServerToClientDescription =
        protocol::makeMessageTypeDescription< ServerToClient >( "ServerToClient", s_serverToClientFields );

    namespace
    {
        // A nested message travels as its fields in line: the action is the island reference then the version.
        constinit const ProtocolMessageFieldDescription s_selectHomeIslandFields[] = {
            QUOR_PROTOCOL_FIELD( VersionnedSelectHomeIslandAction, data, Message, &IslandReferenceDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedSelectHomeIslandAction, version, UInt16 ) };
        // Used only as PlanetMapSelection.selectHomeIslandAction.
        constinit const ProtocolMessageTypeDescription s_selectHomeIslandDescription =
            protocol::makeMessageTypeDescription< VersionnedSelectHomeIslandAction >(
                "VersionnedSelectHomeIslandAction", s_selectHomeIslandFields );
        // The nested home-island action comes first, then the selected planet, cluster and island
        // ids as single bytes.
        constinit const ProtocolMessageFieldDescription s_selectionFields[] = {
            QUOR_PROTOCOL_FIELD( PlanetMapSelection, selectHomeIslandAction, Message, &s_selectHomeIslandDescription ),
            QUOR_PROTOCOL_FIELD( PlanetMapSelection, planetId, UInt8 ),
            QUOR_PROTOCOL_FIELD( PlanetMapSelection, clusterId, UInt8 ),
            QUOR_PROTOCOL_FIELD( PlanetMapSelection, islandId, UInt8 ) };
        // Nested as PlayerInput.planetMapSelection, sent only when hasPlanetMapSelection is set.
        constinit const ProtocolMessageTypeDescription s_selectionDescription =
            protocol::makeMessageTypeDescription< PlanetMapSelection >( "PlanetMapSelection", s_selectionFields );

        // QUOR_PROTOCOL_ENUM_VALUE supplies its own separator, which is why the entries follow one
        // another without commas. Direction's four values fill all codes 0 to 3 of its 2-bit
        // width, so every code read for propPlacementDirection is a listed value.
        constexpr ProtocolMessageEnumValueDescription s_directionValues[] = {
            QUOR_PROTOCOL_ENUM_VALUE( Direction, Forward, 0 ) QUOR_PROTOCOL_ENUM_VALUE( Direction, Right, 1 )
                QUOR_PROTOCOL_ENUM_VALUE( Direction, Backward, 2 ) QUOR_PROTOCOL_ENUM_VALUE( Direction, Left, 3 ) };
        constinit const ProtocolMessageTypeDescription s_directionDescription =
            protocol::makeEnumTypeDescription< Direction >( "Direction", s_directionValues, 2u );
        // Three values in a 2-bit width leave code 3 unlisted; isPlayerInputValid rejects a
        // focusTargetLockMode above TargetLockMode_Hard, which covers that code.
        constexpr ProtocolMessageEnumValueDescription s_lockModeValues[] = {
            QUOR_PROTOCOL_ENUM_VALUE( TargetLockMode, None, 0 ) QUOR_PROTOCOL_ENUM_VALUE( TargetLockMode, Soft, 1 )
                QUOR_PROTOCOL_ENUM_VALUE( TargetLockMode, Hard, 2 ) };
        constinit const ProtocolMessageTypeDescription s_lockModeDescription =
            protocol::makeEnumTypeDescription< TargetLockMode >( "TargetLockMode", s_lockModeValues, 2u );
        // Again three values in 2 bits, so code 3 can arrive from the wire; isPlayerInputValid
        // rejects an actionType above CraftingActionType_UpgradeStation.
        constexpr ProtocolMessageEnumValueDescription s_craftingTypeValues[] = {
            QUOR_PROTOCOL_ENUM_VALUE( CraftingActionType, StartRecipe, 0 )
                QUOR_PROTOCOL_ENUM_VALUE( CraftingActionType, CancelRecipe, 1 )
                    QUOR_PROTOCOL_ENUM_VALUE( CraftingActionType, UpgradeStation, 2 ) };
        constinit const ProtocolMessageTypeDescription s_craftingTypeDescription =
            protocol::makeEnumTypeDescription< CraftingActionType >( "CraftingActionType", s_craftingTypeValues, 2u );
        // Four values fill codes 0 to 3 of the 2-bit width, so TravelAction.device cannot decode
        // to an unlisted code.
        constexpr ProtocolMessageEnumValueDescription s_transportValues[] = {
            QUOR_PROTOCOL_ENUM_VALUE( MeansOfTransportation, Portal, 0 )
                QUOR_PROTOCOL_ENUM_VALUE( MeansOfTransportation, MagicMirror, 1 )
                    QUOR_PROTOCOL_ENUM_VALUE( MeansOfTransportation, Item, 2 )
                        QUOR_PROTOCOL_ENUM_VALUE( MeansOfTransportation, Other, 3 ) };
        constinit const ProtocolMessageTypeDescription s_transportDescription =
            protocol::makeEnumTypeDescription< MeansOfTransportation >( "MeansOfTransportation", s_transportValues,
                                                                        2u );
        // Four values fill the 2-bit width, so BeamAction.beamType needs no range check.
        constexpr ProtocolMessageEnumValueDescription s_beamValues[] = {
            QUOR_PROTOCOL_ENUM_VALUE( BeamType, EnterIsland, 0 ) QUOR_PROTOCOL_ENUM_VALUE( BeamType, LeaveIsland, 1 )
                QUOR_PROTOCOL_ENUM_VALUE( BeamType, ReturnToLandingPad, 2 )
                    QUOR_PROTOCOL_ENUM_VALUE( BeamType, Teleport, 3 ) };
        constinit const ProtocolMessageTypeDescription s_beamDescription =
            protocol::makeEnumTypeDescription< BeamType >( "BeamType", s_beamValues, 2u );
        // Three values in 2 bits; isPlayerInputValid rejects an actionType above
        // CreativeMapActionType_SetIslandName, which covers code 3. These three are the only enums
        // defined in this file that leave a code unused.
        constexpr ProtocolMessageEnumValueDescription s_creativeTypeValues[] = {
            QUOR_PROTOCOL_ENUM_VALUE( CreativeMapActionType, AddIsland, 0 )
                QUOR_PROTOCOL_ENUM_VALUE( CreativeMapActionType, RemoveIsland, 1 )
                    QUOR_PROTOCOL_ENUM_VALUE( CreativeMapActionType, SetIslandName, 2 ) };
        constinit const ProtocolMessageTypeDescription s_creativeTypeDescription =
            protocol::makeEnumTypeDescription< CreativeMapActionType >( "CreativeMapActionType",
                                                                        s_creativeTypeValues, 2u );

        // Each versioned record: its data, then the version.
        constinit ProtocolMessageFieldDescription s_craftingFields[] = {
            QUOR_PROTOCOL_FIELD( CraftingAction, actionType, Enum, &s_craftingTypeDescription ),
            QUOR_PROTOCOL_FIELD( CraftingAction, craftingStationId, UInt16 ),
            QUOR_PROTOCOL_FIELD( CraftingAction, recipeId, UInt32 ) };
        // Setup for the crafting table, whose first entry is the 2-bit CraftingActionType; station
        // id and recipe id follow.
        const ProtocolEnumFieldSetup s_craftingFieldSetup( s_craftingFields );
        // Wrapped below by QUOR_VERSIONNED_MESSAGE into s_versionnedCraftingActionDescription.
        constinit const ProtocolMessageTypeDescription s_craftingDescription =
            protocol::makeMessageTypeDescription< CraftingAction >( "CraftingAction", s_craftingFields );

        // Source inventory and slot, target inventory and slot, the switchSlots flag, then
        // stackSize; every entry except the flag is 16-bit.
        constinit const ProtocolMessageFieldDescription s_transferFields[] = {
            QUOR_PROTOCOL_FIELD( InventoryTransferEventData, sourceInventoryId, UInt16 ),
            QUOR_PROTOCOL_FIELD( InventoryTransferEventData, sourceSlotIndex, UInt16 ),
            QUOR_PROTOCOL_FIELD( InventoryTransferEventData, targetInventoryId, UInt16 ),
            QUOR_PROTOCOL_FIELD( InventoryTransferEventData, targetSlotIndex, UInt16 ),
            QUOR_PROTOCOL_FIELD( InventoryTransferEventData, switchSlots, Bool ),
            QUOR_PROTOCOL_FIELD( InventoryTransferEventData, stackSize, UInt16 ) };
        constinit const ProtocolMessageTypeDescription s_transferDescription =
            protocol::makeMessageTypeDescription< InventoryTransferEventData >( "InventoryTransferEventData",
                                                                                s_transferFields );

        // Each side names a slot range by start and end index, and onlyStockUpExistingItems closes
        // the record.
        constinit const ProtocolMessageFieldDescription s_bulkFields[] = {
            QUOR_PROTOCOL_FIELD( InventoryTransferBulkEventData, sourceInventoryId, UInt16 ),
            QUOR_PROTOCOL_FIELD( InventoryTransferBulkEventData, sourceStartSlotIndex, UInt16 ),
            QUOR_PROTOCOL_FIELD( InventoryTransferBulkEventData, sourceEndSlotIndex, UInt16 ),
            QUOR_PROTOCOL_FIELD( InventoryTransferBulkEventData, targetInventoryId, UInt16 ),
            QUOR_PROTOCOL_FIELD( InventoryTransferBulkEventData, targetStartSlotIndex, UInt16 ),
            QUOR_PROTOCOL_FIELD( InventoryTransferBulkEventData, targetEndSlotIndex, UInt16 ),
            QUOR_PROTOCOL_FIELD( InventoryTransferBulkEventData, onlyStockUpExistingItems, Bool ) };
        constinit const ProtocolMessageTypeDescription s_bulkDescription =
            protocol::makeMessageTypeDescription< InventoryTransferBulkEventData >( "InventoryTransferBulkEventData",
                                                                                    s_bulkFields );

        // A 32-bit itemId followed by the 16-bit inventory and slot that receive it.
        constinit const ProtocolMessageFieldDescription s_createItemFields[] = {
            QUOR_PROTOCOL_FIELD( CreateItemEventData, itemId, UInt32 ),
            QUOR_PROTOCOL_FIELD( CreateItemEventData, targetInventoryId, UInt16 ),
            QUOR_PROTOCOL_FIELD( CreateItemEventData, targetSlotIndex, UInt16 ) };
        constinit const ProtocolMessageTypeDescription s_createItemDescription =
            protocol::makeMessageTypeDescription< CreateItemEventData >( "CreateItemEventData", s_createItemFields );

        // One inventory id and a start and end slot index, all 16-bit.
        constinit const ProtocolMessageFieldDescription s_removeItemsFields[] = {
            QUOR_PROTOCOL_FIELD( RemoveItemsAction, inventoryId, UInt16 ),
            QUOR_PROTOCOL_FIELD( RemoveItemsAction, startSlotIndex, UInt16 ),
            QUOR_PROTOCOL_FIELD( RemoveItemsAction, endSlotIndex, UInt16 ) };
        constinit const ProtocolMessageTypeDescription s_removeItemsDescription =
            protocol::makeMessageTypeDescription< RemoveItemsAction >( "RemoveItemsAction", s_removeItemsFields );

        // A byte equipmentSlotType, the nested ItemIndex, then the 16-bit inventory slot.
        constinit const ProtocolMessageFieldDescription s_equipFields[] = {
            QUOR_PROTOCOL_FIELD( EquipAction, equipmentSlotType, UInt8 ),
            QUOR_PROTOCOL_FIELD( EquipAction, itemIndex, Message, &s_itemIndexDescription ),
            QUOR_PROTOCOL_FIELD( EquipAction, inventorySlotIndex, UInt16 ) };
        constinit const ProtocolMessageTypeDescription s_equipDescription =
            protocol::makeMessageTypeDescription< EquipAction >( "EquipAction", s_equipFields );

        // Mutable because device is the MeansOfTransportation enum; the destination travels as
        // three single-byte ids before it.
        constinit ProtocolMessageFieldDescription s_travelFields[] = {
            QUOR_PROTOCOL_FIELD( TravelAction, planetId, UInt8 ), QUOR_PROTOCOL_FIELD( TravelAction, clusterId, UInt8 ),
            QUOR_PROTOCOL_FIELD( TravelAction, islandId, UInt8 ),
            QUOR_PROTOCOL_FIELD( TravelAction, device, Enum, &s_transportDescription ) };
        const ProtocolEnumFieldSetup s_travelFieldSetup( s_travelFields );
        constinit const ProtocolMessageTypeDescription s_travelDescription =
            protocol::makeMessageTypeDescription< TravelAction >( "TravelAction", s_travelFields );

        // Both the talent level and the selection are single bytes.
        constinit const ProtocolMessageFieldDescription s_talentFields[] = {
            QUOR_PROTOCOL_FIELD( TalentLineSelectionAction, level, UInt8 ),
            QUOR_PROTOCOL_FIELD( TalentLineSelectionAction, selection, UInt8 ) };
        constinit const ProtocolMessageTypeDescription s_talentDescription =
            protocol::makeMessageTypeDescription< TalentLineSelectionAction >( "TalentLineSelectionAction",
                                                                               s_talentFields );

        // itemId is 32-bit; the inventory ids, slot and count are 16-bit.
        constinit const ProtocolMessageFieldDescription s_tradeFields[] = {
            QUOR_PROTOCOL_FIELD( TradeItemEventData, sourceInventoryId, UInt16 ),
            QUOR_PROTOCOL_FIELD( TradeItemEventData, sourceSlotIndex, UInt16 ),
            QUOR_PROTOCOL_FIELD( TradeItemEventData, targetInventoryId, UInt16 ),
            QUOR_PROTOCOL_FIELD( TradeItemEventData, itemId, UInt32 ),
            QUOR_PROTOCOL_FIELD( TradeItemEventData, count, UInt16 ) };
        constinit const ProtocolMessageTypeDescription s_tradeDescription =
            protocol::makeMessageTypeDescription< TradeItemEventData >( "TradeItemEventData", s_tradeFields );

        // The client-sent counterpart of GameplayEventProtocolData, with sourceEntityTemplateCRC
        // and targetEntityTemplateCRC between zOrder and the entity ids.
        constinit const ProtocolMessageFieldDescription s_gameplayActionFields[] = {
            QUOR_PROTOCOL_FIELD( GameplayEventAction, type, UInt32 ),
            QUOR_PROTOCOL_FIELD( GameplayEventAction, zOrder, UInt32 ),
            QUOR_PROTOCOL_FIELD( GameplayEventAction, sourceEntityTemplateCRC, UInt32 ),
            QUOR_PROTOCOL_FIELD( GameplayEventAction, targetEntityTemplateCRC, UInt32 ),
            QUOR_PROTOCOL_FIELD( GameplayEventAction, sourceEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( GameplayEventAction, targetEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( GameplayEventAction, voxelType, UInt8 ) };
        constinit const ProtocolMessageTypeDescription s_gameplayActionDescription =
            protocol::makeMessageTypeDescription< GameplayEventAction >( "GameplayEventData", s_gameplayActionFields );

        // emoteType travels as a QuantizedUInt whose width argument is 3u, so only codes 0 to 7
        // fit.
        constinit const ProtocolMessageFieldDescription s_emoteFields[] = {
            QUOR_PROTOCOL_FIELD( EmoteAction, emoteType, QuantizedUInt, 3u ) };
        constinit const ProtocolMessageTypeDescription s_emoteDescription =
            protocol::makeMessageTypeDescription< EmoteAction >( "EmoteAction", s_emoteFields );

        // BeamAction consists of the enum alone, yet it follows the same mutable table and setup
        // pattern as the larger Enum tables.
        constinit ProtocolMessageFieldDescription s_beamFields[] = {
            QUOR_PROTOCOL_FIELD( BeamAction, beamType, Enum, &s_beamDescription ) };
        const ProtocolEnumFieldSetup s_beamFieldSetup( s_beamFields );
        constinit const ProtocolMessageTypeDescription s_beamActionDescription =
            protocol::makeMessageTypeDescription< BeamAction >( "BeamAction", s_beamFields );

        // Target day time and the duration of the blend toward it, both 32-bit floats.
        constinit const ProtocolMessageFieldDescription s_dayTimeFields[] = {
            QUOR_PROTOCOL_FIELD( DayTimeAction, dayTime, Float32 ),
            QUOR_PROTOCOL_FIELD( DayTimeAction, dayTimeLerpDuration, Float32 ) };
        constinit const ProtocolMessageTypeDescription s_dayTimeDescription =
            protocol::makeMessageTypeDescription< DayTimeAction >( "DayTimeAction", s_dayTimeFields );

        // Four single-byte selector ids, then the 32-bit class CRC and price.
        constinit const ProtocolMessageFieldDescription s_customizationFields[] = {
            QUOR_PROTOCOL_FIELD( PlayerCustomizationSelector, modelIds, UInt8 ),
            QUOR_PROTOCOL_FIELD( PlayerCustomizationSelector, textureIds, UInt8 ),
            QUOR_PROTOCOL_FIELD( PlayerCustomizationSelector, effectPackageIndex, UInt8 ),
            QUOR_PROTOCOL_FIELD( PlayerCustomizationSelector, colorIds, UInt8 ),
            QUOR_PROTOCOL_FIELD( PlayerCustomizationSelector, classCRC, UInt32 ),
            QUOR_PROTOCOL_FIELD( PlayerCustomizationSelector, price, UInt32 ) };
        constinit const ProtocolMessageTypeDescription s_customizationDescription =
            protocol::makeMessageTypeDescription< PlayerCustomizationSelector >( "PlayerCustomizationSelector",
                                                                                 s_customizationFields );

        // Four trailing fields are optional, each gated by its own has-member. islandSize here is
        // a single byte, not the IslandSize message used by CurrentIslandData, and islandName is
        // the only String field in this file; isPlayerInputValid checks its terminator when
        // hasIslandName is set.
        constinit ProtocolMessageFieldDescription s_creativeFields[] = {
            QUOR_PROTOCOL_FIELD( CreativeMapAction, actionType, Enum, &s_creativeTypeDescription ),
            QUOR_PROTOCOL_FIELD( CreativeMapAction, planetId, UInt8 ),
            QUOR_PROTOCOL_FIELD( CreativeMapAction, clusterId, UInt8 ),
            QUOR_PROTOCOL_FIELD( CreativeMapAction, islandId, UInt8 ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( CreativeMapAction, islandThemeCRC, hasIslandThemeCRC, UInt32 ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( CreativeMapAction, islandTemplateId, hasIslandTemplateId, UInt16 ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( CreativeMapAction, islandSize, hasIslandSize, UInt8 ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( CreativeMapAction, islandName, hasIslandName, String ) };
        // Setup for the creative action's Enum field.
        const ProtocolEnumFieldSetup s_creativeFieldSetup( s_creativeFields );
        constinit const ProtocolMessageTypeDescription s_creativeDescription =
            protocol::makeMessageTypeDescription< CreativeMapAction >( "CreativeMapAction", s_creativeFields );

// Each use defines two tables: s_versionned<name>Fields, which holds dataField followed by a
// UInt16 version, and s_versionned<name>Description, labelled "Versionned" plus name. For example,
// name InventoryTransferAction yields s_versionnedInventoryTransferActionDescription, labelled
// VersionnedInventoryTransferAction, although the data type is InventoryTransferEventData.
// s_actionsFields refers to these generated names, so changing a name argument needs a matching
// change there.
#define QUOR_VERSIONNED_DESCRIPTION( Data, name, dataField )                                                           \
    constinit const ProtocolMessageFieldDescription s_versionned##name##Fields[] = {                                   \
        dataField, QUOR_PROTOCOL_FIELD( Versionned< Data >, version, UInt16 ) };                                       \
    constinit const ProtocolMessageTypeDescription s_versionned##name##Description =                                   \
        protocol::makeMessageTypeDescription< Versionned< Data > >( "Versionned" #name, s_versionned##name##Fields );
// Covers the usual case where the data is itself a record, building the data entry as a nested
// Message field that points at pDescription.
#define QUOR_VERSIONNED_MESSAGE( Data, name, pDescription )                                                            \
    QUOR_VERSIONNED_DESCRIPTION( Data, name, QUOR_PROTOCOL_FIELD( Versionned< Data >, data, Message, pDescription ) )

        // Sixteen wrappers are generated, one for each field of VersionnedActions. The Interaction
        // wrapper uses the description macro directly because its data is a plain uint16_t sent as
        // UInt16. Both macros are undefined right after, so they cannot be used outside this
        // block.
        QUOR_VERSIONNED_MESSAGE( CraftingAction, CraftingAction, &s_craftingDescription )
        QUOR_VERSIONNED_MESSAGE( InventoryTransferEventData, InventoryTransferAction, &s_transferDescription )
        QUOR_VERSIONNED_MESSAGE( InventoryTransferBulkEventData, InventoryTransferBulkAction, &s_bulkDescription )
        QUOR_VERSIONNED_MESSAGE( CreateItemEventData, CreateItemAction, &s_createItemDescription )
        QUOR_VERSIONNED_MESSAGE( RemoveItemsAction, RemoveItemsAction, &s_removeItemsDescription )
        QUOR_VERSIONNED_MESSAGE( EquipAction, EquipAction, &s_equipDescription )
        QUOR_VERSIONNED_MESSAGE( TravelAction, TravelAction, &s_travelDescription )
        QUOR_VERSIONNED_MESSAGE( TalentLineSelectionAction, TalentLineSelectionAction, &s_talentDescription )
        QUOR_VERSIONNED_MESSAGE( TradeItemEventData, TradeItemAction, &s_tradeDescription )
        QUOR_VERSIONNED_MESSAGE( GameplayEventAction, GameplayEventAction, &s_gameplayActionDescription )
        QUOR_VERSIONNED_MESSAGE( EmoteAction, EmoteAction, &s_emoteDescription )
        QUOR_VERSIONNED_MESSAGE( BeamAction, BeamAction, &s_beamActionDescription )
        QUOR_VERSIONNED_MESSAGE( DayTimeAction, DayTimeAction, &s_dayTimeDescription )
        QUOR_VERSIONNED_MESSAGE( PlayerCustomizationSelector, PlayerCustomizationSelectorAction,
                                 &s_customizationDescription )
        QUOR_VERSIONNED_DESCRIPTION( uint16_t, Interaction, QUOR_PROTOCOL_FIELD( Versionned< uint16_t >, data, UInt16 ) )
        QUOR_VERSIONNED_MESSAGE( CreativeMapAction, CreativeMapAction, &s_creativeDescription )
#undef QUOR_VERSIONNED_MESSAGE
#undef QUOR_VERSIONNED_DESCRIPTION

        constinit const ProtocolMessageFieldDescription s_actionsFields[] = {
            QUOR_PROTOCOL_FIELD( VersionnedActions, craftingAction, Message, &s_versionnedCraftingActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, inventoryTransferAction, Message,
                                 &s_versionnedInventoryTransferActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, inventoryTransferBulkAction, Message,
                                 &s_versionnedInventoryTransferBulkActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, createItemAction, Message,
                                 &s_versionnedCreateItemActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, removeItemsAction, Message,
                                 &s_versionnedRemoveItemsActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, equipAction, Message, &s_versionnedEquipActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, travelAction, Message, &s_versionnedTravelActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, talentLineSelectionAction, Message,
                                 &s_versionnedTalentLineSelectionActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, tradeItemAction, Message, &s_versionnedTradeItemActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, gameplayEventAction, Message,
                                 &s_versionnedGameplayEventActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, emoteAction, Message, &s_versionnedEmoteActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, beamAction, Message, &s_versionnedBeamActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, dayTimeAction, Message, &s_versionnedDayTimeActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, playerCustomizationSelectorAction, Message,
                                 &s_versionnedPlayerCustomizationSelectorActionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, interaction, Message, &s_versionnedInteractionDescription ),
            QUOR_PROTOCOL_FIELD( VersionnedActions, creativeMapAction, Message,
                                 &s_versionnedCreativeMapActionDescription ) };
        // All sixteen entries are plain fields, none optional, so whenever hasVersionnedActions is
        // set every action goes on the wire with its version. That is why isPlayerInputValid
        // checks the crafting and creative actions whenever the block is present.
        constinit const ProtocolMessageTypeDescription s_actionsDescription =
            protocol::makeMessageTypeDescription< VersionnedActions >( "VersionnedActions", s_actionsFields );

        // Mutable because focusTargetLockMode is the 2-bit TargetLockMode; the target id comes
        // before it and the time index after it.
        constinit ProtocolMessageFieldDescription s_focusDataFields[] = {
            QUOR_PROTOCOL_FIELD( FocusData, focusTargetId, UInt16 ),
            QUOR_PROTOCOL_FIELD( FocusData, focusTargetLockMode, Enum, &s_lockModeDescription ),
            QUOR_PROTOCOL_FIELD( FocusData, focusTargetTimeIndex, UInt32 ) };
        const ProtocolEnumFieldSetup s_focusDataFieldSetup( s_focusDataFields );
        // Nested as PlayerInput.focusData, sent only when hasFocusData is set.
        constinit const ProtocolMessageTypeDescription s_focusDataDescription =
            protocol::makeMessageTypeDescription< FocusData >( "FocusData", s_focusDataFields );

        // The largest client record: time indices and planetHeaderCRC, an optional map selection,
        // the move vector as two floats and the camera quaternion as four, buttonsPressed as a
        // QuantizedUInt of NetworkedButtonBitCount width, and the placement direction. Optional
        // focus and action blocks follow, then UI and camera flags, the intersection info
        // flattened member by member, the direct-use slot and item, and two final flags.
        constinit ProtocolMessageFieldDescription s_inputFields[] = {
            QUOR_PROTOCOL_FIELD( PlayerInput, simulationTimeIndex, UInt32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, lastSimulatedTimeIndex, UInt32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, planetHeaderCRC, UInt32 ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( PlayerInput, planetMapSelection, hasPlanetMapSelection, Message,
                                          &s_selectionDescription ),
            QUOR_PROTOCOL_FIELD( PlayerInput, moveVector.x, Float32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, moveVector.y, Float32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, cameraOrientation.x, Float32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, cameraOrientation.y, Float32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, cameraOrientation.z, Float32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, cameraOrientation.w, Float32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, buttonsPressed, QuantizedUInt, NetworkedButtonBitCount ),
            QUOR_PROTOCOL_FIELD( PlayerInput, propPlacementDirection, Enum, &s_directionDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( PlayerInput, focusData, hasFocusData, Message, &s_focusDataDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( PlayerInput, versionnedActions, hasVersionnedActions, Message,
                                          &s_actionsDescription ),
            QUOR_PROTOCOL_FIELD( PlayerInput, fullscreenUiData, UInt8 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, firstPersonCameraActive, Bool ),
            QUOR_PROTOCOL_FIELD( PlayerInput, firstPersonCameraUnforcedActive, Bool ),
            QUOR_PROTOCOL_FIELD( PlayerInput, intersectionInfo.hitBlockZOrder, UInt32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, intersectionInfo.adjacentBlockZOrder, UInt32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, intersectionInfo.nextAdjacentBlockZOrder, UInt32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, intersectionInfo.contactPosition.x, Float32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, intersectionInfo.contactPosition.y, Float32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, intersectionInfo.contactPosition.z, Float32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, intersectionInfo.targetEntity, UInt16 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, intersectionInfo.impactAllowed, Bool ),
            QUOR_PROTOCOL_FIELD( PlayerInput, directUseInventorySlotIndex, UInt16 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, directUseItemIndex, Message, &s_itemIndexDescription ),
            QUOR_PROTOCOL_FIELD( PlayerInput, lookAroundTutorialFinished, Bool ),
            QUOR_PROTOCOL_FIELD( PlayerInput, enableRestrictedFlyMode, Bool ) };
        // Setup for the direction Enum entry, the only Enum field listed directly in PlayerInput.
        const ProtocolEnumFieldSetup s_inputFieldSetup( s_inputFields );
        // Used both by s_clientToServerFields and directly by readClientWorldState, so both paths
        // decode input with the same layout.
        constinit const ProtocolMessageTypeDescription s_inputDescription =
            protocol::makeMessageTypeDescription< PlayerInput >( "PlayerInput", s_inputFields );

        // Mutable because command is the 4-bit DungeonEditingCommand; the two 32-bit z-order
        // values after it bound the edited box.
        constinit ProtocolMessageFieldDescription s_dungeonEditingFields[] = {
            QUOR_PROTOCOL_FIELD( DungeonEditingData, command, Enum, &s_dungeonEditingDescription ),
            QUOR_PROTOCOL_FIELD( DungeonEditingData, boundingBoxStartZOrder, UInt32 ),
            QUOR_PROTOCOL_FIELD( DungeonEditingData, boundingBoxEndZOrder, UInt32 ) };
        const ProtocolEnumFieldSetup s_dungeonEditingFieldSetup( s_dungeonEditingFields );
        constinit const ProtocolMessageTypeDescription s_dungeonEditingDataDescription =
            protocol::makeMessageTypeDescription< DungeonEditingData >( "DungeonEditingData", s_dungeonEditingFields );

        // Six fixed fields are followed by two optional blocks. readClientWorldState follows this
        // order by hand, reading the six through s_clientHeadFields and then each presence bit and
        // body itself, so a change here must also be made there and in s_clientHeadFields.
        constinit const ProtocolMessageFieldDescription s_clientToServerFields[] = {
            QUOR_PROTOCOL_FIELD( ClientToServer, characterSaveGameCRC, UInt32 ),
            QUOR_PROTOCOL_FIELD( ClientToServer, islandDataHash, UInt32 ),
            QUOR_PROTOCOL_FIELD( ClientToServer, isReadyToReceiveEntityReplication, Bool ),
            QUOR_PROTOCOL_FIELD( ClientToServer, isReadyToLeaveIsland, Bool ),
            QUOR_PROTOCOL_FIELD( ClientToServer, showingTutorial, Bool ),
            QUOR_PROTOCOL_FIELD( ClientToServer, showHelmet, Bool ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( ClientToServer, input, hasInput, Message, &s_inputDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( ClientToServer, dungeonEditingData, hasDungeonEditingData, Message,
                                          &s_dungeonEditingDataDescription ) };
        // Reached through s_worldStateFields by the generic codec; readClientWorldState does not
        // use it.
        constinit const ProtocolMessageTypeDescription s_clientToServerDescription =
            protocol::makeMessageTypeDescription< ClientToServer >( "ClientToServer", s_clientToServerFields );

        // One byte of instance number, then the client part, then the server part, each gated by a
        // presence member. readClientWorldState reads exactly this sequence: 8 bits, a presence
        // bit, the client part, and a second presence bit.
        constinit const ProtocolMessageFieldDescription s_worldStateFields[] = {
            QUOR_PROTOCOL_FIELD( WorldStateMessage, instanceNr, UInt8 ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( WorldStateMessage, clientToServer, hasClientToServer, Message,
                                          &s_clientToServerDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( WorldStateMessage, serverToClient, hasServerToClient, Message,
                                          &ServerToClientDescription ) };

        // The client part's leading members, up to the input's presence bit.
        constinit const ProtocolMessageFieldDescription s_clientHeadFields[] = {
            QUOR_PROTOCOL_FIELD( ClientToServer, characterSaveGameCRC, UInt32 ),
            QUOR_PROTOCOL_FIELD( ClientToServer, islandDataHash, UInt32 ),
            QUOR_PROTOCOL_FIELD( ClientToServer, isReadyToReceiveEntityReplication, Bool ),
            QUOR_PROTOCOL_FIELD( ClientToServer, isReadyToLeaveIsland, Bool ),
            QUOR_PROTOCOL_FIELD( ClientToServer, showingTutorial, Bool ),
            QUOR_PROTOCOL_FIELD( ClientToServer, showHelmet, Bool ) };
        // Same record type and label as s_clientToServerDescription but only its first six fields,
        // so after a read through it the stream sits on the input presence bit that
        // readClientWorldState reads next.
        constinit const ProtocolMessageTypeDescription s_clientHeadDescription =
            protocol::makeMessageTypeDescription< ClientToServer >( "ClientToServer", s_clientHeadFields );
    }  // namespace

    // The single exported top-level description; an encoder using it writes instanceNr and then
    // whichever of the two parts has its presence member set.
    constinit const ProtocolMessageTypeDescription WorldStateMessageDescription =
        protocol::makeMessageTypeDescription< WorldStateMessage >( "WorldState", s_worldStateFields );

    // Returns false when a decoded PlayerInput holds an enum code beyond the listed values, or a
    // creative island name with no terminator inside its buffer; otherwise true. Only the focus
    // lock mode, the crafting and creative action types, and the island name are examined.
    // Example: a lock mode of 3 decodes fine from its 2 bits but exceeds TargetLockMode_Hard,
    // listed as 2 in s_lockModeValues, so the input is rejected.
    bool isPlayerInputValid( const PlayerInput& input )
    {
        // The enums' bit counts leave room for values that no client sends.
        if( input.hasFocusData != 0u && uint32_t( input.focusData.focusTargetLockMode ) > TargetLockMode_Hard )
        {
            // The lock mode is examined only when hasFocusData is set; otherwise focusData was not
            // part of the input and its contents are ignored.
            return false;
        }
        // With no actions block, none of the remaining checks apply.
        if( input.hasVersionnedActions == 0u )
        {
            return true;
        }
        const VersionnedActions& actions = input.versionnedActions;
        // Each versioned wrapper keeps its record in data, with the version beside it.
        const CreativeMapAction& creative = actions.creativeMapAction.data;
        // All three conditions must hold: the crafting type is at most UpgradeStation, the
        // creative type at most SetIslandName, and, when a name was sent, a zero byte occurs
        // within IslandNameCapacity bytes, so the name is terminated inside its buffer and holds
        // at most IslandNameCapacity minus one characters.
        return uint32_t( actions.craftingAction.data.actionType ) <= CraftingActionType_UpgradeStation &&
               uint32_t( creative.actionType ) <= CreativeMapActionType_SetIslandName &&
               ( creative.hasIslandName == 0u ||
                 memchr( creative.islandName, 0, CreativeMapAction::IslandNameCapacity ) != nullptr );
    }

    // Decodes bitCount bits at pData as a WorldStateMessage that must carry a client part and no
    // server part. Returns true and sets hasClientToServer on success; returns false when the
    // client bit is clear, a read overflows, a nested read fails, the input fails
    // isPlayerInputValid, or the server bit is set. On false, fields already read stay written in
    // pMessage.
    bool readClientWorldState( WorldStateMessage* pMessage, const uint8_t* pData, uint64_t bitCount )
    {
        BitReadStream reader;
        // The length is a count of bits, not bytes: a 100-byte buffer that is fully used is opened
        // with 800.
        reader.openBits( pData, bitCount );
        // Resets first so a reused message starts from its reset state; hasServerToClient is never
        // written below, so it keeps the value this call leaves.
        pMessage->resetOptionalFields();
        // The first 8 bits match instanceNr's UInt8 entry in s_worldStateFields; overflow is
        // tested together with the next read.
        pMessage->instanceNr = uint8_t( reader.readBits( 8u ) );
        // This is the client part's presence bit; a clear bit means there is nothing to read, and
        // the message is rejected.
        if( reader.readBits( 1u ) == 0u || reader.hasOverflow() )
        {
            return false;
        }
        ClientToServer* pClient = &pMessage->clientToServer;
        // Fills the six fixed members of the client part through the shortened head description.
        if( !protocol::readMessageFromBitStream( pClient, &reader, &s_clientHeadDescription ) )
        {
            return false;
        }
        // The input presence bit that comes next in s_clientToServerFields, stored as read.
        pClient->hasInput = uint8_t( reader.readBits( 1u ) );
        // Tested before the bit is used, so a bit read past the end cannot start a nested read.
        if( reader.hasOverflow() )
        {
            return false;
        }
        // Because of short-circuiting, isPlayerInputValid runs only on input that was read
        // successfully, and a rejected input stops decoding before the dungeon part.
        if( pClient->hasInput != 0u &&
            ( !protocol::readMessageFromBitStream( &pClient->input, &reader, &s_inputDescription ) ||
              !isPlayerInputValid( pClient->input ) ) )
        {
            return false;
        }
        // The dungeon editing presence bit follows the input in s_clientToServerFields order; when
        // set, the block is read with its own description.
        pClient->hasDungeonEditingData = uint8_t( reader.readBits( 1u ) );
        if( pClient->hasDungeonEditingData != 0u &&
            !protocol::readMessageFromBitStream( &pClient->dungeonEditingData, &reader,
                                                 &s_dungeonEditingDataDescription ) )
        {
            return false;
        }
        // A client never sends the server's part.
        if( reader.readBits( 1u ) != 0u || reader.hasOverflow() )
        {
            // Returning here leaves hasClientToServer as the reset left it, even though the client
            // fields are already filled in.
            return false;
        }
        // Set only after every check has passed, so the message itself records a successful
        // decode.
        pMessage->hasClientToServer = 1u;
        // Success does not require the stream to be used up; any bits after the server presence
        // bit are left unread.
        return true;
    }
}  // namespace quor
