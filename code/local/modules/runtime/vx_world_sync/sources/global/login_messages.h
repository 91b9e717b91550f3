#pragma once

// The messages of the Login channel: a client's login request, carrying one part of the character save game, and
// the server's answer.

#include "character/sources/global/character_data_transfer.h"
#include "base/sources/global/enum_list.h"
#include "protocol/sources/global/protocol_message_description.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/island_reference.h"
#include "vx_world/sources/global/universe_settings.h"

#include <cstdint>

namespace quor
{
#define QUOR_LOGIN_STATE_TYPE_VALUES( VALUE )                                                                          \
    VALUE( LoginStateType, Denied, 0u )                                                                                \
    VALUE( LoginStateType, DeniedVersion, 1u )                                                                         \
    VALUE( LoginStateType, MissingCredentials, 2u )                                                                    \
    VALUE( LoginStateType, Accepted, 3u )                                                                              \
    VALUE( LoginStateType, Syncing, 4u )
    enum LoginStateType : uint32_t
    {
        QUOR_LOGIN_STATE_TYPE_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };

    // Fastest first, the order the Login channel's description lists them.
#define QUOR_TICKS_PER_SECOND_VALUES( VALUE )                                                                          \
    VALUE( TicksPerSecond, Fast, 60u )                                                                                 \
    VALUE( TicksPerSecond, Normal, 30u )                                                                               \
    VALUE( TicksPerSecond, Slow, 20u )                                                                                 \
    VALUE( TicksPerSecond, VerySlow, 15u )                                                                             \
    VALUE( TicksPerSecond, Snail, 10u )
    enum TicksPerSecond : uint32_t
    {
        QUOR_TICKS_PER_SECOND_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };

    // The password travels as 64 bytes, zero-terminated when shorter.
    struct LoginCredentials
    {
        uint8_t password[ 64 ];
    };

    struct LoginRequest
    {
        uint8_t playerGuid[ 16 ];
        uint8_t sessionGuid[ 16 ];
        bool isMainPlayer;
        bool hasGuestPlayer;
        CharacterSaveGameMessage characterSaveGame;
        uint32_t buildVersion;
        bool hasUserCredentials;
        LoginCredentials userCredentials;
    };

    struct LoginResult
    {
        LoginStateType state;
        uint8_t gameGuid[ 16 ];
        TicksPerSecond simulationTicksPerSecond;
        IslandReference firstIsland;
        uint32_t sessionGameplaySettings;  // 6 bits
        GameplayMode gameplayMode;
        uint8_t userRights;
        TravelEffects travelVFXId;
        TravelSfx travelSFXId;
        bool isPODIenabled;
        bool enableDungeonEditingMode;
    };

    // Clients send a request only, the server a result only.
    struct LoginMessage
    {
        bool hasRequest;
        LoginRequest request;
        bool hasResult;
        LoginResult result;
    };

    // Shared by every message that carries an island or a travel effect.
    extern const ProtocolMessageTypeDescription TravelEffectsDescription;
    extern const ProtocolMessageTypeDescription TravelSfxDescription;
    extern const ProtocolMessageTypeDescription IslandReferenceDescription;
    extern const ProtocolMessageTypeDescription CharacterSaveGameMessageDescription;
    extern const ProtocolMessageTypeDescription LoginMessageDescription;

    // The session gameplay settings bits that travel in a login answer.
    constexpr uint32_t TransferredGameplaySettingsMask = 0x3fu;
}  // namespace quor
