/*
 * Builds constant descriptions of how each LAN protocol message lies on the wire. Each description
 * gives its fields in order with their wire kinds, and for nested, optional and repeated fields
 * the nested description and the flag or count member that goes with them. LanProtocolMessage is
 * the top description: an enum type field followed by one optional body per message kind. Helpers
 * pack a player id from an address and a user handle, zero a message and set the presence flag its
 * type needs, and trace received messages with every repeated list clipped to its capacity.
 */
#include "lan/sources/global/lan_protocol.h"

#include "base/sources/global/outside_text.h"
#include "base/sources/global/trace.h"

#include <cstring>
#include <iterator>

namespace quor
{
    namespace
    {
        // These are built from the same list macros that give getLanProtocolMessageTypeName and
        // getLanProtocolJoinResponseResultName their names, so the enum descriptions and the
        // traced names follow one list.
        constexpr ProtocolMessageEnumValueDescription s_messageTypeValues[] = {
            QUOR_LAN_PROTOCOL_MESSAGE_TYPE_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constexpr ProtocolMessageEnumValueDescription s_joinResultValues[] = {
            QUOR_LAN_PROTOCOL_JOIN_RESPONSE_RESULT_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
    }

    // The Enum fields of s_messageFields and s_joinResponseFields point at these two descriptions.
    constinit const ProtocolMessageTypeDescription LanProtocolMessageTypeDescription =
        protocol::makeEnumTypeDescription< LanProtocolMessageType >( "LanProtocolMessageType", s_messageTypeValues,
                                                                      4u );
    constinit const ProtocolMessageTypeDescription LanProtocolJoinResponseResultDescription =
        protocol::makeEnumTypeDescription< LanProtocolJoinResponseResult >( "LanProtocolJoinResponseResult",
                                                                             s_joinResultValues, 2u );

    namespace
    {
        // Fields are listed in the order they are written, so reordering a table changes the wire
        // format.
        constinit const ProtocolMessageFieldDescription s_networkAddressFields[] = {
            QUOR_PROTOCOL_FIELD( NetworkAddress, ip4Address, UInt32 ),
            QUOR_PROTOCOL_FIELD( NetworkAddress, port, UInt16 ),
        };

        // A player id travels as its raw bytes plus the validity flag. LanPlayerId::make sets the
        // layout of those bytes.
        constinit const ProtocolMessageFieldDescription s_playerIdFields[] = {
            QUOR_PROTOCOL_FIELD( LanPlayerId, data, UInt8 ),
            QUOR_PROTOCOL_FIELD( LanPlayerId, isValid, Bool ),
        };

        constinit const ProtocolMessageFieldDescription s_gameParametersFields[] = {
            QUOR_PROTOCOL_FIELD( GameParameters, hostCharacterClass, UInt32 ),
            QUOR_PROTOCOL_FIELD( GameParameters, hostCharacterLevel, UInt8 ),
            QUOR_PROTOCOL_FIELD( GameParameters, universeSize, UInt8 ),
            QUOR_PROTOCOL_FIELD( GameParameters, gameplayMode, UInt8 ),
            QUOR_PROTOCOL_FIELD( GameParameters, buildVersion, UInt32 ),
            QUOR_PROTOCOL_FIELD( GameParameters, isDedicatedServer, Bool ),
            QUOR_PROTOCOL_FIELD( GameParameters, requiresCredentials, Bool ),
        };

        // A search request carries only responsePort.
        constinit const ProtocolMessageFieldDescription s_searchRequestFields[] = {
            QUOR_PROTOCOL_FIELD( LanProtocolSearchRequest, responsePort, UInt16 ),
        };
    }

    constinit const ProtocolMessageTypeDescription NetworkAddressDescription =
        protocol::makeMessageTypeDescription< NetworkAddress >( "NetworkAddress", s_networkAddressFields );
    constinit const ProtocolMessageTypeDescription LanPlayerIdDescription =
        protocol::makeMessageTypeDescription< LanPlayerId >( "LanPlayerId", s_playerIdFields );
    constinit const ProtocolMessageTypeDescription GameParametersDescription =
        protocol::makeMessageTypeDescription< GameParameters >( "GameParameters", s_gameParametersFields );
    constinit const ProtocolMessageTypeDescription LanProtocolSearchRequestDescription =
        protocol::makeMessageTypeDescription< LanProtocolSearchRequest >( "LanProtocolSearchRequest",
                                                                           s_searchRequestFields );

    namespace
    {
        // Each table that points at a nested description is placed after that description's
        // definition.
        constinit const ProtocolMessageFieldDescription s_searchResponseFields[] = {
            QUOR_PROTOCOL_FIELD( LanProtocolSearchResponse, serverId, UInt32 ),
            QUOR_PROTOCOL_FIELD( LanProtocolSearchResponse, serverName, String ),
            QUOR_PROTOCOL_FIELD( LanProtocolSearchResponse, maxSlots, UInt8 ),
            QUOR_PROTOCOL_FIELD( LanProtocolSearchResponse, freeSlots, UInt8 ),
            QUOR_PROTOCOL_FIELD( LanProtocolSearchResponse, gameParameters, Message, &GameParametersDescription ),
        };

        constinit const ProtocolMessageFieldDescription s_joinPlayerInfoFields[] = {
            QUOR_PROTOCOL_FIELD( LanProtocolJoinPlayerInfo, name, String ),
            QUOR_PROTOCOL_FIELD( LanProtocolJoinPlayerInfo, localPlayerHandle, UInt32 ),
        };

        // Unlike the other field tables, this one is not const. This table and s_messageFields are
        // the only two with an Enum field, and each is handed to a ProtocolEnumFieldSetup object
        // that is built during dynamic initialization.
        constinit ProtocolMessageFieldDescription s_joinResponseFields[] = {
            QUOR_PROTOCOL_FIELD( LanProtocolJoinResponse, result, Enum, &LanProtocolJoinResponseResultDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( LanProtocolJoinResponse, players, playerCount, Message,
                                          &LanPlayerIdDescription ),
        };
        const ProtocolEnumFieldSetup s_joinResponseFieldSetup( s_joinResponseFields );

        constinit const ProtocolMessageFieldDescription s_leaveRequestFields[] = {
            QUOR_PROTOCOL_REPEATED_FIELD( LanProtocolLeaveRequest, players, playerCount, Message,
                                          &LanPlayerIdDescription ),
        };

        // The name comes before the id on the wire.
        constinit const ProtocolMessageFieldDescription s_sessionPlayerInfoFields[] = {
            QUOR_PROTOCOL_FIELD( LanProtocolSessionPlayerInfo, displayName, String ),
            QUOR_PROTOCOL_FIELD( LanProtocolSessionPlayerInfo, playerId, Message, &LanPlayerIdDescription ),
        };

        constinit const ProtocolMessageFieldDescription s_sessionDataAckFields[] = {
            QUOR_PROTOCOL_FIELD( LanProtocolSessionDataAck, sessionStateId, UInt32 ),
        };
    }

    constinit const ProtocolMessageTypeDescription LanProtocolSearchResponseDescription =
        protocol::makeMessageTypeDescription< LanProtocolSearchResponse >( "LanProtocolSearchResponse",
                                                                            s_searchResponseFields );
    constinit const ProtocolMessageTypeDescription LanProtocolJoinPlayerInfoDescription =
        protocol::makeMessageTypeDescription< LanProtocolJoinPlayerInfo >( "LanProtocolJoinPlayerInfo",
                                                                            s_joinPlayerInfoFields );
    constinit const ProtocolMessageTypeDescription LanProtocolJoinResponseDescription =
        protocol::makeMessageTypeDescription< LanProtocolJoinResponse >( "LanProtocolJoinResponse",
                                                                          s_joinResponseFields );
    constinit const ProtocolMessageTypeDescription LanProtocolLeaveRequestDescription =
        protocol::makeMessageTypeDescription< LanProtocolLeaveRequest >( "LanProtocolLeaveRequest",
                                                                          s_leaveRequestFields );
    constinit const ProtocolMessageTypeDescription LanProtocolSessionPlayerInfoDescription =
        protocol::makeMessageTypeDescription< LanProtocolSessionPlayerInfo >( "LanProtocolSessionPlayerInfo",
                                                                               s_sessionPlayerInfoFields );
    constinit const ProtocolMessageTypeDescription LanProtocolSessionDataAckDescription =
        protocol::makeMessageTypeDescription< LanProtocolSessionDataAck >( "LanProtocolSessionDataAck",
                                                                            s_sessionDataAckFields );

    namespace
    {
        // A join request names the server and lists the joining players, each with a name and a
        // local handle.
        constinit const ProtocolMessageFieldDescription s_joinRequestFields[] = {
            QUOR_PROTOCOL_FIELD( LanProtocolJoinRequest, serverId, UInt32 ),
            QUOR_PROTOCOL_REPEATED_FIELD( LanProtocolJoinRequest, players, playerCount, Message,
                                          &LanProtocolJoinPlayerInfoDescription ),
        };

        // playerCount is a plain field, while playerInfoCount is the length of the repeated list.
        // The two are written independently and can differ.
        constinit const ProtocolMessageFieldDescription s_sessionDataFields[] = {
            QUOR_PROTOCOL_FIELD( LanProtocolSessionData, sessionStateId, UInt32 ),
            QUOR_PROTOCOL_FIELD( LanProtocolSessionData, slotCount, UInt8 ),
            QUOR_PROTOCOL_FIELD( LanProtocolSessionData, playerCount, UInt8 ),
            QUOR_PROTOCOL_FIELD( LanProtocolSessionData, hostPlayerIndex, UInt8 ),
            QUOR_PROTOCOL_REPEATED_FIELD( LanProtocolSessionData, players, playerInfoCount, Message,
                                          &LanProtocolSessionPlayerInfoDescription ),
            QUOR_PROTOCOL_FIELD( LanProtocolSessionData, gameParameters, Message, &GameParametersDescription ),
        };
    }

    constinit const ProtocolMessageTypeDescription LanProtocolJoinRequestDescription =
        protocol::makeMessageTypeDescription< LanProtocolJoinRequest >( "LanProtocolJoinRequest",
                                                                         s_joinRequestFields );
    constinit const ProtocolMessageTypeDescription LanProtocolSessionDataDescription =
        protocol::makeMessageTypeDescription< LanProtocolSessionData >( "LanProtocolSessionData",
                                                                         s_sessionDataFields );

    namespace
    {
        // The type enum comes first. Each optional body names the flag member that marks it
        // present, and initializeLanProtocolMessage sets that flag from the type.
        constinit ProtocolMessageFieldDescription s_messageFields[] = {
            QUOR_PROTOCOL_FIELD( LanProtocolMessage, type, Enum, &LanProtocolMessageTypeDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( LanProtocolMessage, searchRequest, hasSearchRequest, Message,
                                          &LanProtocolSearchRequestDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( LanProtocolMessage, searchResponse, hasSearchResponse, Message,
                                          &LanProtocolSearchResponseDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( LanProtocolMessage, joinRequest, hasJoinRequest, Message,
                                          &LanProtocolJoinRequestDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( LanProtocolMessage, joinResponse, hasJoinResponse, Message,
                                          &LanProtocolJoinResponseDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( LanProtocolMessage, leaveRequest, hasLeaveRequest, Message,
                                          &LanProtocolLeaveRequestDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( LanProtocolMessage, sessionData, hasSessionData, Message,
                                          &LanProtocolSessionDataDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( LanProtocolMessage, sessionDataAck, hasSessionDataAck, Message,
                                          &LanProtocolSessionDataAckDescription ),
        };
        const ProtocolEnumFieldSetup s_messageFieldSetup( s_messageFields );
    }

    constinit const ProtocolMessageTypeDescription LanProtocolMessageDescription =
        protocol::makeMessageTypeDescription< LanProtocolMessage >( "LanProtocolMessage", s_messageFields );

    // The static_assert requires the listed values to run 0, 1, 2 and so on, so each value indexes
    // its own name. A received value at or past the array size reads "Unknown" instead of indexing
    // past the end.
    const char* getLanProtocolMessageTypeName( uint32_t type )
    {
        static_assert( QUOR_ENUM_LIST_IS_SEQUENCE( QUOR_LAN_PROTOCOL_MESSAGE_TYPE_VALUES ) );
        static constexpr const char* s_names[] = { QUOR_LAN_PROTOCOL_MESSAGE_TYPE_VALUES( QUOR_ENUM_LIST_NAME ) };
        return type < std::size( s_names ) ? s_names[ type ] : "Unknown";
    }

    const char* getLanProtocolJoinResponseResultName( uint32_t result )
    {
        // Same scheme as the message type names, over the join result list.
        static_assert( QUOR_ENUM_LIST_IS_SEQUENCE( QUOR_LAN_PROTOCOL_JOIN_RESPONSE_RESULT_VALUES ) );
        static constexpr const char* s_names[] = {
            QUOR_LAN_PROTOCOL_JOIN_RESPONSE_RESULT_VALUES( QUOR_ENUM_LIST_NAME ) };
        return result < std::size( s_names ) ? s_names[ result ] : "Unknown";
    }

    // Layout of data: bytes 0 to 3 hold the IPv4 address and bytes 4 and 5 the port, and bytes 8
    // to 11 hold the user handle, each copied as it lies in memory. Bytes 6 and 7 stay zero from
    // the value initialization. getAddress and getUserHandle read back the same offsets.
    LanPlayerId LanPlayerId::make( const NetworkAddress& address, uint32_t userHandle )
    {
        LanPlayerId id = {};
        memcpy( id.data, &address.ip4Address, 4u );
        memcpy( id.data + 4u, &address.port, 2u );
        memcpy( id.data + 8u, &userHandle, 4u );
        id.isValid = true;
        return id;
    }

    // All bytes are zero and isValid is false.
    LanPlayerId LanPlayerId::makeInvalid() { return LanPlayerId{}; }

    // Two invalid ids never compare equal, not even to each other, so an empty slot matches
    // nothing.
    bool LanPlayerId::equals( const LanPlayerId& a, const LanPlayerId& b )
    {
        return a.isValid && b.isValid && memcmp( a.data, b.data, sizeof( a.data ) ) == 0;
    }

    // An invalid id gives handle 0 whatever its bytes hold.
    uint32_t LanPlayerId::getUserHandle() const
    {
        uint32_t handle = 0u;
        if( isValid )
        {
            memcpy( &handle, data + 8u, 4u );
        }
        return handle;
    }

    // An invalid id gives the empty address whatever its bytes hold.
    NetworkAddress LanPlayerId::getAddress() const
    {
        NetworkAddress address = getEmptyNetworkAddress();
        if( isValid )
        {
            memcpy( &address.ip4Address, data, 4u );
            memcpy( &address.port, data + 4u, 2u );
        }
        return address;
    }

    // Zeroing clears every presence flag, count and string. Then only the body that matches the
    // type is marked present; types without a case, such as Ping, carry no body.
    void initializeLanProtocolMessage( LanProtocolMessage* pMessage, LanProtocolMessageType type )
    {
        memset( static_cast< void* >( pMessage ), 0, sizeof( *pMessage ) );
        pMessage->type = type;
        switch( type )
        {
        case LanProtocolMessageType_SearchRequest:
            pMessage->hasSearchRequest = true;
            break;
        case LanProtocolMessageType_JoinRequest:
            pMessage->hasJoinRequest = true;
            break;
        case LanProtocolMessageType_LeaveRequest:
            pMessage->hasLeaveRequest = true;
            break;
        case LanProtocolMessageType_SessionDataAck:
            pMessage->hasSessionDataAck = true;
            break;
        case LanProtocolMessageType_SearchResponse:
            pMessage->hasSearchResponse = true;
            break;
        case LanProtocolMessageType_JoinResponse:
            pMessage->hasJoinResponse = true;
            break;
        case LanProtocolMessageType_SessionData:
            pMessage->hasSessionData = true;
            break;
        default:
            break;
        }
    }

    // Returns the message by value. The in-place form fills a body that already sits inside a pool
    // message, as updatePeerTimeouts does with its ping.
    LanProtocolMessage makeLanProtocolMessage( LanProtocolMessageType type )
    {
        LanProtocolMessage message;
        initializeLanProtocolMessage( &message, type );
        return message;
    }

    namespace
    {
        // A received count may claim more entries than the list holds: only those there are traced.
        uint32_t getListedCount( uint32_t count, uint32_t capacity ) { return count <= capacity ? count : capacity; }
    }

    // Traces only at verbose level. Each list loop is bounded by getListedCount, so a received
    // count above LanMaxPlayersPerRequest traces just LanMaxPlayersPerRequest entries.
    void traceLanProtocolMessage( const LanProtocolMessage& message )
    {
        traceVerbose( "[lan] received '%s' message\n", getLanProtocolMessageTypeName( message.type ) );
        switch( message.type )
        {
        case LanProtocolMessageType_SearchRequest:
            traceVerbose( "[lan]  responsePort: %u\n", uint32_t( message.searchRequest.responsePort ) );
            break;
        case LanProtocolMessageType_JoinRequest:
        {
            traceVerbose( "[lan]  players:\n" );
            const uint32_t count = getListedCount( message.joinRequest.playerCount, LanMaxPlayersPerRequest );
            for( uint32_t i = 0u; i < count; ++i )
            {
                const LanProtocolJoinPlayerInfo& player = message.joinRequest.players[ i ];
                traceVerbose( "[lan]   %k(%u)\n", OutsideText{ player.name }, player.localPlayerHandle );
            }
            break;
        }
        case LanProtocolMessageType_LeaveRequest:
        {
            traceVerbose( "[lan]  players:\n" );
            const uint32_t count = getListedCount( message.leaveRequest.playerCount, LanMaxPlayersPerRequest );
            for( uint32_t i = 0u; i < count; ++i )
            {
                const LanPlayerId& id = message.leaveRequest.players[ i ];
                traceVerbose( "[lan]   %k(%u)\n", id.getAddress(), id.getUserHandle() );
            }
            break;
        }
        case LanProtocolMessageType_SessionDataAck:
            traceVerbose( "[lan]  sessionStateId: %u\n", message.sessionDataAck.sessionStateId );
            break;
        case LanProtocolMessageType_SearchResponse:
        {
            const LanProtocolSearchResponse& response = message.searchResponse;
            // The difference is narrowed back to 8 bits before widening. With maxSlots 4 and
            // freeSlots 6, the trace shows 254 players rather than a negative or near 4-billion
            // value.
            traceVerbose( "[lan]  players: %u/%u, host: %s\n",
                          uint32_t( uint8_t( response.maxSlots - response.freeSlots ) ), uint32_t( response.maxSlots ),
                          static_cast< const char* >( response.serverName ) );
            break;
        }
        case LanProtocolMessageType_JoinResponse:
            // A result outside the listed values traces as "Unknown".
            traceVerbose( "[lan]  join %s\n", getLanProtocolJoinResponseResultName( message.joinResponse.result ) );
            break;
        case LanProtocolMessageType_SessionData:
        {
            const LanProtocolSessionData& data = message.sessionData;
            traceVerbose( "[lan]  sessionStateId: %u\n", data.sessionStateId );
            // playerCount and slotCount are traced as received; the slot list below follows
            // playerInfoCount instead.
            traceVerbose( "[lan]  players: (%u/%u), HostIndex: %u\n", uint32_t( data.playerCount ),
                          uint32_t( data.slotCount ), uint32_t( data.hostPlayerIndex ) );
            traceVerbose( "[lan]  slots:\n" );
            const uint32_t count = getListedCount( data.playerInfoCount, LanMaxSessionPlayers );
            for( uint32_t i = 0u; i < count; ++i )
            {
                const LanProtocolSessionPlayerInfo& player = data.players[ i ];
                // A slot with an invalid id is an empty seat, with no name or address to show.
                if( player.playerId.isValid )
                {
                    traceVerbose( "[lan]   player '%k', %u at %k\n", OutsideText{ player.displayName },
                                  player.playerId.getUserHandle(), player.playerId.getAddress() );
                }
                else
                {
                    traceVerbose( "[lan]   <empty slot>\n" );
                }
            }
            break;
        }
        default:
            break;
        }
    }
}
