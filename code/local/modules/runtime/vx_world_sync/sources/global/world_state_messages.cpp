#include "vx_world_sync/sources/global/world_state.h"

#include "protocol/sources/global/protocol_message_codec.h"
#include "vx_world_sync/sources/global/login.h"

namespace quor
{
    namespace
    {
        constexpr ProtocolMessageEnumValueDescription s_worldEventStateValues[] = {
            QUOR_WORLD_EVENT_STATE_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constinit const ProtocolMessageTypeDescription s_worldEventStateDescription =
            protocol::makeEnumTypeDescription< WorldEventState >( "WorldEventState", s_worldEventStateValues, 3u );

        constexpr ProtocolMessageEnumValueDescription s_backstabValues[] = {
            QUOR_BACKSTAB_MODIFIER_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constinit const ProtocolMessageTypeDescription s_backstabDescription =
            protocol::makeEnumTypeDescription< BackstabModifier >( "BackstabModifier", s_backstabValues, 2u );

        constexpr ProtocolMessageEnumValueDescription s_gameplayMessageValues[] = {
            QUOR_GAMEPLAY_MESSAGE_TYPE_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constinit const ProtocolMessageTypeDescription s_gameplayMessageDescription =
            protocol::makeEnumTypeDescription< GameplayMessageType >( "GameplayMessageType", s_gameplayMessageValues,
                                                                      4u );

        constexpr ProtocolMessageEnumValueDescription s_dungeonEditingValues[] = {
            QUOR_DUNGEON_EDITING_COMMAND_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constinit const ProtocolMessageTypeDescription s_dungeonEditingDescription =
            protocol::makeEnumTypeDescription< DungeonEditingCommand >( "DungeonEditingCommand", s_dungeonEditingValues,
                                                                        4u );

        // Depth before height on the wire, unlike the record.
        constinit const ProtocolMessageFieldDescription s_islandSizeFields[] = {
            QUOR_PROTOCOL_FIELD( IslandSize, width, UInt32 ), QUOR_PROTOCOL_FIELD( IslandSize, depth, UInt32 ),
            QUOR_PROTOCOL_FIELD( IslandSize, height, UInt32 ) };
        constinit const ProtocolMessageTypeDescription s_islandSizeDescription =
            protocol::makeMessageTypeDescription< IslandSize >( "IslandSize", s_islandSizeFields );

        constinit ProtocolMessageFieldDescription s_worldEventFields[] = {
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, eventId, UInt32 ),
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, startTime, UInt32 ),
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, endTime, UInt32 ),
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, eventLevel, Float32 ),
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, state, Enum, &s_worldEventStateDescription ),
            QUOR_PROTOCOL_FIELD( WorldEventStatusInfo, actionConfigIndex, UInt8 ) };
        const ProtocolEnumFieldSetup s_worldEventFieldSetup( s_worldEventFields );
        constinit const ProtocolMessageTypeDescription s_worldEventDescription =
            protocol::makeMessageTypeDescription< WorldEventStatusInfo >( "WorldEventStatusInfo", s_worldEventFields );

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
        const ProtocolEnumFieldSetup s_currentIslandFieldSetup( s_currentIslandFields );
    }  // namespace

    constinit const ProtocolMessageTypeDescription CurrentIslandDataDescription =
        protocol::makeMessageTypeDescription< CurrentIslandData >( "CurrentIslandData", s_currentIslandFields );

    namespace
    {
        constinit const ProtocolMessageFieldDescription s_islandStateFields[] = {
            QUOR_PROTOCOL_FIELD( IslandStateProtocolData, hash, UInt32 ),
            QUOR_PROTOCOL_FIELD( IslandStateProtocolData, dataOffset, UInt16 ),
            QUOR_PROTOCOL_REPEATED_FIELD( IslandStateProtocolData, data, dataCount, UInt8 ),
            QUOR_PROTOCOL_FIELD( IslandStateProtocolData, homePlanetId, UInt8 ),
            QUOR_PROTOCOL_FIELD( IslandStateProtocolData, homeClusterId, UInt8 ),
            QUOR_PROTOCOL_FIELD( IslandStateProtocolData, homeIslandId, UInt8 ) };
        constinit const ProtocolMessageTypeDescription s_islandStateDescription =
            protocol::makeMessageTypeDescription< IslandStateProtocolData >( "IslandStateProtocolData",
                                                                             s_islandStateFields );

        constinit const ProtocolMessageFieldDescription s_enemyDiscoveryFields[] = {
            QUOR_PROTOCOL_FIELD( EnemyDiscoveryProtocolData, loca_tag_id, UInt32 ),
            QUOR_PROTOCOL_FIELD( EnemyDiscoveryProtocolData, elementTypeCRC, UInt32 ) };
        constinit const ProtocolMessageTypeDescription s_enemyDiscoveryDescription =
            protocol::makeMessageTypeDescription< EnemyDiscoveryProtocolData >( "EnemyDiscoveryState",
                                                                                s_enemyDiscoveryFields );
        constinit const ProtocolMessageFieldDescription s_discoveryFields[] = {
            QUOR_PROTOCOL_FIELD( DiscoveryProtocolData, loca_tag_id, UInt32 ) };
        constinit const ProtocolMessageTypeDescription s_discoveryDescription =
            protocol::makeMessageTypeDescription< DiscoveryProtocolData >( "DiscoveryState", s_discoveryFields );
        constinit const ProtocolMessageFieldDescription s_npcFields[] = {
            QUOR_PROTOCOL_FIELD( NpcMapProtocolData, nameLocaTag, UInt32 ),
            QUOR_PROTOCOL_FIELD( NpcMapProtocolData, canRelocate, Bool ),
            QUOR_PROTOCOL_FIELD( NpcMapProtocolData, hasShop, Bool ) };
        constinit const ProtocolMessageTypeDescription s_npcDescription =
            protocol::makeMessageTypeDescription< NpcMapProtocolData >( "NPCMapInfoProtocolData", s_npcFields );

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
        constinit const ProtocolMessageTypeDescription s_discoveryStateDescription =
            protocol::makeMessageTypeDescription< IslandDiscoveryStateProtocolData >(
                "IslandDiscoveryStateProtocolData", s_discoveryStateFields );

        constinit ProtocolMessageFieldDescription s_switchFields[] = {
            QUOR_PROTOCOL_FIELD( IslandSwitchData, timeIndex, UInt32 ),
            QUOR_PROTOCOL_FIELD( IslandSwitchData, targetIsland, Message, &IslandReferenceDescription ),
            QUOR_PROTOCOL_FIELD( IslandSwitchData, travelVFXId, Enum, &TravelEffectsDescription ),
            QUOR_PROTOCOL_FIELD( IslandSwitchData, travelSFXId, Enum, &TravelSfxDescription ) };
        const ProtocolEnumFieldSetup s_switchFieldSetup( s_switchFields );
        constinit const ProtocolMessageTypeDescription s_switchDescription =
            protocol::makeMessageTypeDescription< IslandSwitchData >( "IslandSwitchData", s_switchFields );

        constinit const ProtocolMessageFieldDescription s_interactionFields[] = {
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, hostId, UInt16 ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, acceptedGuestId, UInt16 ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, handle, UInt16 ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, typeIndex, UInt8 ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, isOffered, Bool ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, isFinalized, Bool ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, wasAcceptedByHost, Bool ),
            QUOR_PROTOCOL_FIELD( InteractionProtocolData, startTime, UInt32 ) };
        constinit const ProtocolMessageTypeDescription s_interactionDescription =
            protocol::makeMessageTypeDescription< InteractionProtocolData >( "InteractionProtocolData",
                                                                             s_interactionFields );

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
        const ProtocolEnumFieldSetup s_hitFieldSetup( s_hitFields );
        constinit const ProtocolMessageTypeDescription s_hitDescription =
            protocol::makeMessageTypeDescription< HitEventProtocolData >( "HitEventProtocolData", s_hitFields );

        constinit const ProtocolMessageFieldDescription s_focusFields[] = {
            QUOR_PROTOCOL_FIELD( LockFocusTargetProtocolData, playerEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( LockFocusTargetProtocolData, focusTargetId, UInt16 ) };
        constinit const ProtocolMessageTypeDescription s_focusDescription =
            protocol::makeMessageTypeDescription< LockFocusTargetProtocolData >( "LockFocusTargetEventData",
                                                                                 s_focusFields );

        constinit const ProtocolMessageFieldDescription s_itemIndexFields[] = {
            QUOR_PROTOCOL_FIELD( ItemIndex, value, UInt16 ) };
        constinit const ProtocolMessageTypeDescription s_itemIndexDescription =
            protocol::makeMessageTypeDescription< ItemIndex >( "ItemIndex", s_itemIndexFields );
        constinit const ProtocolMessageFieldDescription s_itemStackFields[] = {
            QUOR_PROTOCOL_FIELD( ItemStack, itemIndex, Message, &s_itemIndexDescription ),
            QUOR_PROTOCOL_FIELD( ItemStack, stackSizeOrPideId, UInt16 ) };
        constinit const ProtocolMessageTypeDescription s_itemStackDescription =
            protocol::makeMessageTypeDescription< ItemStack >( "ItemStack", s_itemStackFields );

        constinit const ProtocolMessageFieldDescription s_gameplayEventFields[] = {
            QUOR_PROTOCOL_FIELD( GameplayEventProtocolData, type, UInt32 ),
            QUOR_PROTOCOL_FIELD( GameplayEventProtocolData, zOrder, UInt32 ),
            QUOR_PROTOCOL_FIELD( GameplayEventProtocolData, sourceEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( GameplayEventProtocolData, targetEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( GameplayEventProtocolData, voxelType, UInt8 ) };
        constinit const ProtocolMessageTypeDescription s_gameplayEventDescription =
            protocol::makeMessageTypeDescription< GameplayEventProtocolData >( "GameplayEventData",
                                                                               s_gameplayEventFields );

        constinit ProtocolMessageFieldDescription s_rewardFields[] = {
            QUOR_PROTOCOL_FIELD( ShowGameplayMessageProtocolData, playerEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( ShowGameplayMessageProtocolData, messageType, Enum, &s_gameplayMessageDescription ),
            QUOR_PROTOCOL_FIELD( ShowGameplayMessageProtocolData, userData, UInt32 ) };
        const ProtocolEnumFieldSetup s_rewardFieldSetup( s_rewardFields );
        constinit const ProtocolMessageTypeDescription s_rewardDescription =
            protocol::makeMessageTypeDescription< ShowGameplayMessageProtocolData >( "ShowGameplayMessageEventData",
                                                                                     s_rewardFields );

        constinit const ProtocolMessageFieldDescription s_creditsFields[] = {
            QUOR_PROTOCOL_FIELD( CreditsChangedProtocolData, playerEntityId, UInt16 ),
            QUOR_PROTOCOL_FIELD( CreditsChangedProtocolData, change, UInt32 ),
            QUOR_PROTOCOL_FIELD( CreditsChangedProtocolData, isPositiv, Bool ) };
        constinit const ProtocolMessageTypeDescription s_creditsDescription =
            protocol::makeMessageTypeDescription< CreditsChangedProtocolData >( "CreditsChangedEventData",
                                                                                s_creditsFields );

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

    constinit const ProtocolMessageTypeDescription ServerToClientDescription =
        protocol::makeMessageTypeDescription< ServerToClient >( "ServerToClient", s_serverToClientFields );

    namespace
    {
        constinit const ProtocolMessageFieldDescription s_selectionFields[] = {
            QUOR_PROTOCOL_FIELD( PlanetMapSelection, selectHomeIsland, Message, &IslandReferenceDescription ),
            QUOR_PROTOCOL_FIELD( PlanetMapSelection, selectHomeIslandVersion, UInt16 ),
            QUOR_PROTOCOL_FIELD( PlanetMapSelection, planetId, UInt8 ),
            QUOR_PROTOCOL_FIELD( PlanetMapSelection, clusterId, UInt8 ),
            QUOR_PROTOCOL_FIELD( PlanetMapSelection, islandId, UInt8 ) };
        constinit const ProtocolMessageTypeDescription s_selectionDescription =
            protocol::makeMessageTypeDescription< PlanetMapSelection >( "PlanetMapSelection", s_selectionFields );

        // Only the leading members of the input (see PlayerInput): readClientWorldState never decodes an input
        // with it, so a partial description cannot misplace the fields after it.
        constinit const ProtocolMessageFieldDescription s_inputFields[] = {
            QUOR_PROTOCOL_FIELD( PlayerInput, simulationTimeIndex, UInt32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, lastSimulatedTimeIndex, UInt32 ),
            QUOR_PROTOCOL_FIELD( PlayerInput, planetHeaderCRC, UInt32 ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( PlayerInput, planetMapSelection, hasPlanetMapSelection, Message,
                                          &s_selectionDescription ) };
        constinit const ProtocolMessageTypeDescription s_inputDescription =
            protocol::makeMessageTypeDescription< PlayerInput >( "PlayerInput", s_inputFields );

        constinit ProtocolMessageFieldDescription s_dungeonEditingFields[] = {
            QUOR_PROTOCOL_FIELD( DungeonEditingData, command, Enum, &s_dungeonEditingDescription ),
            QUOR_PROTOCOL_FIELD( DungeonEditingData, boundingBoxStartZOrder, UInt32 ),
            QUOR_PROTOCOL_FIELD( DungeonEditingData, boundingBoxEndZOrder, UInt32 ) };
        const ProtocolEnumFieldSetup s_dungeonEditingFieldSetup( s_dungeonEditingFields );
        constinit const ProtocolMessageTypeDescription s_dungeonEditingDataDescription =
            protocol::makeMessageTypeDescription< DungeonEditingData >( "DungeonEditingData", s_dungeonEditingFields );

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
        constinit const ProtocolMessageTypeDescription s_clientToServerDescription =
            protocol::makeMessageTypeDescription< ClientToServer >( "ClientToServer", s_clientToServerFields );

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
        constinit const ProtocolMessageTypeDescription s_clientHeadDescription =
            protocol::makeMessageTypeDescription< ClientToServer >( "ClientToServer", s_clientHeadFields );
    }  // namespace

    constinit const ProtocolMessageTypeDescription WorldStateMessageDescription =
        protocol::makeMessageTypeDescription< WorldStateMessage >( "WorldState", s_worldStateFields );

    bool readClientWorldState( WorldStateMessage* pMessage, const uint8_t* pData, uint64_t bitCount )
    {
        BitReadStream reader;
        reader.openBits( pData, bitCount );
        pMessage->resetOptionalFields();
        pMessage->instanceNr = uint8_t( reader.readBits( 8u ) );
        if( reader.readBits( 1u ) == 0u || reader.hasOverflow() )
        {
            return false;
        }
        ClientToServer* pClient = &pMessage->clientToServer;
        if( !protocol::readMessageFromBitStream( pClient, &reader, &s_clientHeadDescription ) )
        {
            return false;
        }
        if( reader.readBits( 1u ) != 0u || reader.hasOverflow() )
        {
            return false;
        }
        pClient->hasInput = 0u;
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
            return false;
        }
        pMessage->hasClientToServer = 1u;
        return true;
    }
}  // namespace quor
