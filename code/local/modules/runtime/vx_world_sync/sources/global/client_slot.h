#pragma once

// A client's slot in the server as the island it is on sees it: the server owns the four slots and hands them to its
// islands' updates, which read and set the island flags, and each island keeps a travel schedule per client.

#include "character/sources/global/character_data_transfer.h"
#include "entity/sources/global/player_count.h"
#include "player_control/sources/global/player_actions.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    enum ClientSlotFlags : uint32_t
    {
        ClientSlotFlags_Active = 1u,
        ClientSlotFlags_CredentialsAccepted = 2u,
        ClientSlotFlags_LoggedIn = 4u,
        ClientSlotFlags_LoggingOut = 8u,
        ClientSlotFlags_SessionInfoSent = 0x10u,
        ClientSlotFlags_SessionInfoAcked = 0x20u,
        ClientSlotFlags_OnIsland = 0x40u,
        ClientSlotFlags_ReadyForReplication = 0x80u,
        ClientSlotFlags_NotReadyToLeave = 0x100u,
    };

    struct QuestBuffer
    {
        uint8_t* pData;
        uint64_t size;
    };

    struct ClientSlot
    {
        uint32_t handle;  // 0: free
        uint32_t machineHandle;
        uint32_t flags;  // ClientSlotFlags
        float logoutTimer;
        IslandReference currentIsland;
        IslandReference targetIsland;
        IslandReference lastAbroadIsland;
        uint32_t clientSaveGameCrc;
        uint64_t lastSaveGameSendTime;
        CharacterDataTransfer characterSaveGame;
        uint8_t playerLevel;
        uint32_t classCRC;
        QuestBuffer questBuffers[ 2 ];
        uint32_t questSentHash[ 2 ];
        uint32_t questAckedHash[ 2 ];
        uint8_t questChunkIndex[ 2 ];
        int32_t rightsGroup;  // UserGroup
        uint32_t clientSyncDataAck;
        uint64_t clientSyncDataCursor;
        uint16_t reserved;
        char playerName[ 128 ];
        // The last applied version of each kind of the client's versioned actions, for its whole login: the client
        // counts on across islands and repeats its last actions, so a player's new entity on the next island must
        // not take them as new.
        PlayerActionVersions actionVersions;

        bool has( uint32_t flag ) const { return ( flags & flag ) != 0u; }
    };

    // What an island's client record holds of a switch the island has scheduled for that client.
    struct IslandTravelSchedule
    {
        uint8_t pending;
        IslandReference target;
        uint32_t dueTick;  // in the island's tick count
        uint32_t travelEffect;
        uint32_t travelSound;
    };
    constexpr uint32_t IslandTravelNone = 4u;
}  // namespace quor
