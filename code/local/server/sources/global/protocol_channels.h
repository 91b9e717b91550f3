#pragma once

#include "session/sources/global/session_channel.h"

namespace quor
{
    // The game's twelve channels in order: Login, Logout, GameData, EntityReplication, IslandReplication,
    // FluidReplication, CharacterSaveGame, MetricsEvents, TextChat, PlayerInfo, SessionInfo, QuestData.
    ProtocolChannelDefinitions getProtocolChannelDefinitions();

    // The dictionaries the program carries (data/dictionaries), 65,536 bytes each.
    extern const uint8_t GameDataDictionary[ 65536 ];
    extern const uint8_t EntityReplicationDictionary[ 65536 ];
}
