#pragma once

#include "protocol/sources/global/protocol_message_description.h"

#include <cstdint>

namespace quor
{
    // The message that every system channel carries; the channel number says which part is present.
    enum SessionProtocolMessageType : uint32_t
    {
        SessionProtocolMessageType_BandwidthStats = 0u,
        SessionProtocolMessageType_JoinGame = 1u,
        SessionProtocolMessageType_KickPeer = 2u,
        SessionProtocolMessageType_SessionInformation = 3u,
        SessionProtocolMessageType_Kicked = 4u,
    };

    struct SessionMessageBandwidthStatsData
    {
        uint64_t maxIncomingBitsPerSecond;
        uint64_t averageIncomingBitsPerSecond;
    };

    // A player id's twelve data bytes (none for an unset id).
    struct SessionMessageAccountId
    {
        uint8_t providerData[ 12 ];
        uint32_t providerDataCount;
        bool isValid;
    };

    struct SessionMessageJoinGameData
    {
        uint32_t machineId;
        uint32_t playerCount;
        SessionMessageAccountId players[ 2 ];
    };

    struct SessionMessageKickPeerData
    {
        uint32_t machineId;
    };

    struct SessionMessagePlayerInformation
    {
        uint32_t playerHandle;
        uint32_t machineId;
        SessionMessageAccountId accountId;
    };

    struct SessionMessageMachineInformation
    {
        uint32_t machineHandle;
        uint32_t machineId;
    };

    struct SessionMessageSessionInformationData
    {
        uint32_t playerCount;
        SessionMessagePlayerInformation players[ 4 ];
        uint32_t machineCount;
        SessionMessageMachineInformation machines[ 5 ];
    };

    struct SessionProtocolMessage
    {
        bool hasBandwidthStatsData;
        SessionMessageBandwidthStatsData bandwidthStatsData;
        bool hasJoinGameData;
        SessionMessageJoinGameData joinGameData;
        bool hasKickPeerData;
        SessionMessageKickPeerData kickPeerData;
        bool hasSessionInformationData;
        SessionMessageSessionInformationData sessionInformationData;
    };
    // A system message occupies its whole record in the socket's message, so its size is part of the wire format.
    static_assert( sizeof( SessionProtocolMessage ) == 248u );

    extern const ProtocolMessageTypeDescription SessionProtocolMessageDescription;
}
