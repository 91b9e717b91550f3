/*
 * Builds the wire descriptions the protocol codec uses for Login channel messages and for the
 * shared island and travel types. Each enum description takes its values from the header's value
 * macros. Each message description lists its fields, with pointers to nested descriptions for
 * sub-messages, so LoginMessage reaches LoginRequest, LoginResult and their parts. Descriptions
 * are constinit, so they are constant-initialised and other files can use them even during their
 * own static initialisation. The LoginResult fields are the exception: ProtocolEnumFieldSetup
 * fills in their enum bit counts at dynamic initialisation.
 */
#include "vx_world_sync/sources/global/login_messages.h"

namespace quor
{
    namespace
    {
        // Built from the same macro as the enum, so a value added in the header appears here too.
        // The bit count passed with it must still cover the largest value.
        constexpr ProtocolMessageEnumValueDescription s_travelEffectsValues[] = {
            QUOR_TRAVEL_EFFECTS_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
    }  // namespace

    constinit const ProtocolMessageTypeDescription TravelEffectsDescription =
        protocol::makeEnumTypeDescription< TravelEffects >( "TravelEffects", s_travelEffectsValues, 2u );

    namespace
    {
        constexpr ProtocolMessageEnumValueDescription s_travelSfxValues[] = {
            QUOR_TRAVEL_SFX_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
    }  // namespace

    constinit const ProtocolMessageTypeDescription TravelSfxDescription =
        protocol::makeEnumTypeDescription< TravelSfx >( "TravelSfx", s_travelSfxValues, 2u );

    namespace
    {
        // Each id travels as one UInt8 field, in the order universe, planet, cluster, island.
        constinit const ProtocolMessageFieldDescription s_islandReferenceFields[] = {
            QUOR_PROTOCOL_FIELD( IslandReference, universeId, UInt8 ),
            QUOR_PROTOCOL_FIELD( IslandReference, planetId, UInt8 ),
            QUOR_PROTOCOL_FIELD( IslandReference, clusterId, UInt8 ),
            QUOR_PROTOCOL_FIELD( IslandReference, islandId, UInt8 ) };
    }  // namespace

    constinit const ProtocolMessageTypeDescription IslandReferenceDescription =
        protocol::makeMessageTypeDescription< IslandReference >( "IslandReference", s_islandReferenceFields );

    namespace
    {
        constexpr ProtocolMessageEnumValueDescription s_loginStateValues[] = {
            QUOR_LOGIN_STATE_TYPE_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        // 3 bits hold values 0 to 7, enough for the five states 0 to 4. A state numbered 8 would
        // need the count raised.
        constinit const ProtocolMessageTypeDescription s_loginStateDescription =
            protocol::makeEnumTypeDescription< LoginStateType >( "LoginStateType", s_loginStateValues, 3u );

        constexpr ProtocolMessageEnumValueDescription s_ticksValues[] = {
            QUOR_TICKS_PER_SECOND_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        // This takes 8 bits where LoginStateType takes 3, because these enumerators are rates as
        // large as 60, not 0 to 4. 8 bits hold up to 255.
        constinit const ProtocolMessageTypeDescription s_ticksDescription =
            protocol::makeEnumTypeDescription< TicksPerSecond >( "TicksPerSecond", s_ticksValues, 8u );

        constexpr ProtocolMessageEnumValueDescription s_gameplayModeValues[] = {
            QUOR_GAMEPLAY_MODE_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constinit const ProtocolMessageTypeDescription s_gameplayModeDescription =
            protocol::makeEnumTypeDescription< GameplayMode >( "GameplayMode", s_gameplayModeValues, 2u );

        // data is a repeated byte field whose element count comes from dataLength, so only the
        // used bytes of the array are described.
        constinit const ProtocolMessageFieldDescription s_saveGameFields[] = {
            QUOR_PROTOCOL_FIELD( CharacterSaveGameMessage, size, UInt32 ),
            QUOR_PROTOCOL_FIELD( CharacterSaveGameMessage, crc, UInt32 ),
            QUOR_PROTOCOL_REPEATED_FIELD( CharacterSaveGameMessage, data, dataLength, UInt8 ),
            QUOR_PROTOCOL_FIELD( CharacterSaveGameMessage, part, UInt8 ) };

        constinit const ProtocolMessageFieldDescription s_credentialsFields[] = {
            QUOR_PROTOCOL_FIELD( LoginCredentials, password, UInt8 ) };
        constinit const ProtocolMessageTypeDescription s_credentialsDescription =
            protocol::makeMessageTypeDescription< LoginCredentials >( "Credentials", s_credentialsFields );
    }  // namespace

    constinit const ProtocolMessageTypeDescription CharacterSaveGameMessageDescription =
        protocol::makeMessageTypeDescription< CharacterSaveGameMessage >( "CharacterSaveGameMessage", s_saveGameFields );

    namespace
    {
        // characterSaveGame nests the save-game description. userCredentials is encoded only when
        // hasUserCredentials is true, so a request without a password carries no credential bytes.
        constinit const ProtocolMessageFieldDescription s_requestFields[] = {
            QUOR_PROTOCOL_FIELD( LoginRequest, playerGuid, UInt8 ),
            QUOR_PROTOCOL_FIELD( LoginRequest, sessionGuid, UInt8 ),
            QUOR_PROTOCOL_FIELD( LoginRequest, isMainPlayer, Bool ),
            QUOR_PROTOCOL_FIELD( LoginRequest, hasGuestPlayer, Bool ),
            QUOR_PROTOCOL_FIELD( LoginRequest, characterSaveGame, Message, &CharacterSaveGameMessageDescription ),
            QUOR_PROTOCOL_FIELD( LoginRequest, buildVersion, UInt32 ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( LoginRequest, userCredentials, hasUserCredentials, Message,
                                          &s_credentialsDescription ) };
        constinit const ProtocolMessageTypeDescription s_requestDescription =
            protocol::makeMessageTypeDescription< LoginRequest >( "LoginRequest", s_requestFields );

        // Not const: the enum bit counts are copied in before main runs.
        constinit ProtocolMessageFieldDescription s_resultFields[] = {
            QUOR_PROTOCOL_FIELD( LoginResult, state, Enum, &s_loginStateDescription ),
            QUOR_PROTOCOL_FIELD( LoginResult, gameGuid, UInt8 ),
            QUOR_PROTOCOL_FIELD( LoginResult, simulationTicksPerSecond, Enum, &s_ticksDescription ),
            QUOR_PROTOCOL_FIELD( LoginResult, firstIsland, Message, &IslandReferenceDescription ),
            QUOR_PROTOCOL_FIELD( LoginResult, sessionGameplaySettings, QuantizedUInt, 6u ),
            QUOR_PROTOCOL_FIELD( LoginResult, gameplayMode, Enum, &s_gameplayModeDescription ),
            QUOR_PROTOCOL_FIELD( LoginResult, userRights, UInt8 ),
            QUOR_PROTOCOL_FIELD( LoginResult, travelVFXId, Enum, &TravelEffectsDescription ),
            QUOR_PROTOCOL_FIELD( LoginResult, travelSFXId, Enum, &TravelSfxDescription ),
            QUOR_PROTOCOL_FIELD( LoginResult, isPODIenabled, Bool ),
            QUOR_PROTOCOL_FIELD( LoginResult, enableDungeonEditingMode, Bool ) };
        // Runs at dynamic initialisation and fills the enum fields of s_resultFields. Within this
        // file it is constructed in definition order, after the array, and it must have run before
        // any LoginResult is encoded.
        const ProtocolEnumFieldSetup s_resultFieldSetup( s_resultFields );
        // The 6 bits given to sessionGameplaySettings above are the six bits of
        // TransferredGameplaySettingsMask (0x3f), so the value ranges over 0 to 63.
        constinit const ProtocolMessageTypeDescription s_resultDescription =
            protocol::makeMessageTypeDescription< LoginResult >( "LoginResult", s_resultFields );

        constinit const ProtocolMessageFieldDescription s_messageFields[] = {
            QUOR_PROTOCOL_OPTIONAL_FIELD( LoginMessage, request, hasRequest, Message, &s_requestDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( LoginMessage, result, hasResult, Message, &s_resultDescription ) };
    }  // namespace

    // Request and result are each optional behind their flags, so a message carries only the part
    // that is present.
    constinit const ProtocolMessageTypeDescription LoginMessageDescription =
        protocol::makeMessageTypeDescription< LoginMessage >( "LoginMessage", s_messageFields );
}  // namespace quor
