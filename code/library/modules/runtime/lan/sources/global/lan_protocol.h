#pragma once

#include "base/sources/global/enum_list.h"
#include "network/sources/global/network_address.h"
#include "protocol/sources/global/protocol_message_description.h"

#include <cstdint>

// The LAN protocol messages: discovery, joining, leaving, room data and keep-alive. Their wire form is what the
// protocol codec makes of the descriptions below; a datagram carries one after its kind byte (lan_message.h).
namespace quor
{
#define QUOR_LAN_PROTOCOL_MESSAGE_TYPE_VALUES( VALUE )                                                                 \
    VALUE( LanProtocolMessageType, Ping, 0 )                                                                           \
    VALUE( LanProtocolMessageType, SearchRequest, 1 )                                                                  \
    VALUE( LanProtocolMessageType, JoinRequest, 2 )                                                                    \
    VALUE( LanProtocolMessageType, LeaveRequest, 3 )                                                                   \
    VALUE( LanProtocolMessageType, SessionDataAck, 4 )                                                                 \
    VALUE( LanProtocolMessageType, SearchResponse, 5 )                                                                 \
    VALUE( LanProtocolMessageType, JoinResponse, 6 )                                                                   \
    VALUE( LanProtocolMessageType, SessionData, 7 )                                                                    \
    VALUE( LanProtocolMessageType, CloseSession, 8 )
    // Travels in 4 bits.
    enum LanProtocolMessageType : uint32_t
    {
        QUOR_LAN_PROTOCOL_MESSAGE_TYPE_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };
    constexpr uint32_t LanProtocolMessageTypeCount = 0u QUOR_LAN_PROTOCOL_MESSAGE_TYPE_VALUES( QUOR_ENUM_LIST_COUNT );
    // The short name ("Ping", "SearchRequest", ...); "Unknown" for a value without one.
    const char* getLanProtocolMessageTypeName( uint32_t type );

#define QUOR_LAN_PROTOCOL_JOIN_RESPONSE_RESULT_VALUES( VALUE )                                                         \
    VALUE( LanProtocolJoinResponseResult, Full, 0 )                                                                    \
    VALUE( LanProtocolJoinResponseResult, WrongId, 1 )                                                                 \
    VALUE( LanProtocolJoinResponseResult, Failed, 2 )                                                                  \
    VALUE( LanProtocolJoinResponseResult, Accepted, 3 )
    // Travels in 2 bits.
    enum LanProtocolJoinResponseResult : uint32_t
    {
        QUOR_LAN_PROTOCOL_JOIN_RESPONSE_RESULT_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };
    // "Full", "WrongId", "Failed", "Accepted".
    const char* getLanProtocolJoinResponseResultName( uint32_t result );

    // A player on the network: the IPv4 address of its machine (4 bytes as in NetworkAddress), its port (2 bytes,
    // host order in memory), two zero bytes and the player's UserHandle on its own machine.
    struct LanPlayerId
    {
        uint8_t data[ 12 ];
        bool isValid;

        static LanPlayerId make( const NetworkAddress& address, uint32_t userHandle );
        static LanPlayerId makeInvalid();
        // Both valid and all twelve bytes equal; two invalid ids are never equal.
        static bool equals( const LanPlayerId& a, const LanPlayerId& b );
        // The handle of a valid id, else 0.
        uint32_t getUserHandle() const;
        // The address of a valid id, else the empty address.
        NetworkAddress getAddress() const;
    };

    struct GameParameters
    {
        uint32_t hostCharacterClass;  // CRC-32 naming the host's character class
        uint8_t hostCharacterLevel;
        uint8_t universeSize;
        uint8_t gameplayMode;
        uint32_t buildVersion;
        bool isDedicatedServer;
        bool requiresCredentials;
    };

    struct LanProtocolSearchRequest
    {
        uint16_t responsePort;  // 0: answer to the port the request came from
    };

    struct LanProtocolSearchResponse
    {
        uint32_t serverId;
        char serverName[ 128 ];
        uint8_t maxSlots;
        uint8_t freeSlots;
        GameParameters gameParameters;
    };

    struct LanProtocolJoinPlayerInfo
    {
        char name[ 32 ];
        uint32_t localPlayerHandle;  // the joining user's UserHandle on its own machine
    };

    constexpr uint32_t LanMaxPlayersPerRequest = 2u;
    constexpr uint32_t LanMaxSessionPlayers = 4u;

    struct LanProtocolJoinRequest
    {
        uint32_t serverId;
        uint32_t playerCount;
        LanProtocolJoinPlayerInfo players[ LanMaxPlayersPerRequest ];
    };

    struct LanProtocolJoinResponse
    {
        LanProtocolJoinResponseResult result;
        uint32_t playerCount;
        LanPlayerId players[ LanMaxPlayersPerRequest ];
    };

    struct LanProtocolLeaveRequest
    {
        uint32_t playerCount;
        LanPlayerId players[ LanMaxPlayersPerRequest ];
    };

    struct LanProtocolSessionPlayerInfo
    {
        char displayName[ 128 ];
        LanPlayerId playerId;
    };

    constexpr uint8_t LanNoHostPlayerIndex = 255u;

    struct LanProtocolSessionData
    {
        uint32_t sessionStateId;
        uint8_t slotCount;
        uint8_t playerCount;
        uint8_t hostPlayerIndex;  // 255: no host player
        uint32_t playerInfoCount;
        LanProtocolSessionPlayerInfo players[ LanMaxSessionPlayers ];
        GameParameters gameParameters;
    };

    struct LanProtocolSessionDataAck
    {
        uint32_t sessionStateId;
    };

    // Exactly the body that belongs to the type is present; an absent body reads as zeros.
    struct LanProtocolMessage
    {
        LanProtocolMessageType type;
        bool hasSearchRequest;
        bool hasSearchResponse;
        bool hasJoinRequest;
        bool hasJoinResponse;
        bool hasLeaveRequest;
        bool hasSessionData;
        bool hasSessionDataAck;
        LanProtocolSearchRequest searchRequest;
        LanProtocolSearchResponse searchResponse;
        LanProtocolJoinRequest joinRequest;
        LanProtocolJoinResponse joinResponse;
        LanProtocolLeaveRequest leaveRequest;
        LanProtocolSessionData sessionData;
        LanProtocolSessionDataAck sessionDataAck;
    };
    // The body area of a pooled protocol message.
    constexpr uint16_t LanProtocolBodySize = 928u;
    static_assert( sizeof( LanProtocolMessage ) <= LanProtocolBodySize );

    // A record of the given type with the presence flag of its body set (and every other field zero).
    LanProtocolMessage makeLanProtocolMessage( LanProtocolMessageType type );
    void initializeLanProtocolMessage( LanProtocolMessage* pMessage, LanProtocolMessageType type );

    extern const ProtocolMessageTypeDescription LanProtocolMessageTypeDescription;
    extern const ProtocolMessageTypeDescription LanProtocolJoinResponseResultDescription;
    extern const ProtocolMessageTypeDescription NetworkAddressDescription;
    extern const ProtocolMessageTypeDescription LanPlayerIdDescription;
    extern const ProtocolMessageTypeDescription GameParametersDescription;
    extern const ProtocolMessageTypeDescription LanProtocolSearchRequestDescription;
    extern const ProtocolMessageTypeDescription LanProtocolSearchResponseDescription;
    extern const ProtocolMessageTypeDescription LanProtocolJoinPlayerInfoDescription;
    extern const ProtocolMessageTypeDescription LanProtocolJoinRequestDescription;
    extern const ProtocolMessageTypeDescription LanProtocolJoinResponseDescription;
    extern const ProtocolMessageTypeDescription LanProtocolLeaveRequestDescription;
    extern const ProtocolMessageTypeDescription LanProtocolSessionPlayerInfoDescription;
    extern const ProtocolMessageTypeDescription LanProtocolSessionDataDescription;
    extern const ProtocolMessageTypeDescription LanProtocolSessionDataAckDescription;
    extern const ProtocolMessageTypeDescription LanProtocolMessageDescription;

    // The verbose dump of a received protocol message that the handlers write before they act on it.
    void traceLanProtocolMessage( const LanProtocolMessage& message );
}
