#pragma once

// The synchronisation messages the server repeats until each client acknowledges them: the session instance number
// (SessionInfo), the player table (PlayerInfo) and the quest contexts of the client (QuestData).

#include "protocol/sources/global/protocol_message_description.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct SessionSyncData
    {
        uint8_t newInstanceNr;
    };

    // One record of the player table, as it travels and as the table the hash covers holds it: a client builds the
    // same four records from what it receives and answers with their CRC-32, so the layout has no padding.
    struct ClientSyncData
    {
        uint16_t clientIndex;
        uint16_t playerLevel;
        uint32_t classCRC;
        IslandReference island;
    };
    static_assert( sizeof( ClientSyncData ) == 12u );
    static_assert( offsetof( ClientSyncData, playerLevel ) == 2u );
    static_assert( offsetof( ClientSyncData, classCRC ) == 4u );
    static_assert( offsetof( ClientSyncData, island ) == 8u );

    struct ClientSyncDataResponse
    {
        uint32_t clientSyncDataHash;
    };

    struct QuestContextIdMessage
    {
        uint32_t location;
        uint32_t userData;
    };

    constexpr uint32_t QuestSyncChunkSize = 128u;
    // The chunk index is one byte: larger contexts cannot be described.
    constexpr uint64_t QuestSyncMaximumSize = uint64_t( QuestSyncChunkSize ) * 255u;

    struct QuestSyncData
    {
        QuestContextIdMessage contextId;
        uint32_t dataHash;
        uint16_t dataSize;
        uint8_t dataChunkIndex;
        uint32_t dataLength;
        uint8_t data[ QuestSyncChunkSize ];
    };

    struct QuestSyncAck
    {
        QuestContextIdMessage contextId;
        uint32_t hash;
    };

    extern const ProtocolMessageTypeDescription SessionSyncDataDescription;
    extern const ProtocolMessageTypeDescription ClientSyncDataDescription;
    extern const ProtocolMessageTypeDescription ClientSyncDataResponseDescription;
    extern const ProtocolMessageTypeDescription QuestSyncDataDescription;
    extern const ProtocolMessageTypeDescription QuestSyncAckDescription;
}  // namespace quor
