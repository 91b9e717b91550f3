#pragma once

// The messages of the Logout channel: the client reports the CRC of the save game it holds, the server answers with
// one part of its copy while the copy holds the player, then with Finished.

#include "character/sources/global/character_data_transfer.h"
#include "base/sources/global/enum_list.h"
#include "protocol/sources/global/protocol_message_description.h"

#include <cstdint>

namespace quor
{
#define QUOR_LOGOUT_STATE_TYPE_VALUES( VALUE )                                                                         \
    VALUE( LogoutStateType, Pending, 0u )                                                                              \
    VALUE( LogoutStateType, Finished, 1u )                                                                             \
    VALUE( LogoutStateType, Invalid, 2u )  /* never sent by the server */
    enum LogoutStateType : uint32_t
    {
        QUOR_LOGOUT_STATE_TYPE_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };

    struct LogoutMessage
    {
        uint32_t clientCharacterSaveGameCRC;
        bool hasServerSaveGame;
        CharacterSaveGameMessage serverSaveGame;
        LogoutStateType state;
    };

    extern const ProtocolMessageTypeDescription LogoutMessageDescription;

    constexpr float LogoutTimerSeconds = 5.0f;
    constexpr uint64_t SaveGameResendIntervalNs = 10000000000u;  // 10,000 ms
}  // namespace quor
