/*
 * Runs the client half of the LAN system: searching for hosted games, joining one, and reacting to
 * what the host sends back. A search sends a request to a broadcast or a single address.
 * handleSearchSocket then fills searchResults from the responses until the wanted count is
 * reached, the list fills or endSearch is called. getSearchResults hands the results out once the
 * search has ended. A result's gameHandle later picks the host in joinGameByHandle, which resends
 * join requests on a timer until handleClientMessage sees an accepted response or the deadline
 * passes. Session data from that host then rebuilds the room's slots and is acknowledged, all
 * through state kept in the shared LanSystem.
 */
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/unicode.h"
#include "lan/sources/global/lan_system_internal.h"

#include <cstring>

namespace quor
{
    // Starts one search under the mutex; a second call while one runs gets ErrorId_StillRunning
    // and changes nothing. The request message is taken from the pool only for the send, because
    // sendPacket encodes it into its own buffer. Serial, count and running flag change only after
    // a successful send, so a failed broadcast leaves the previous results readable. A wantedCount
    // below 0 means no limit on responses.
    ErrorId LanSystem::searchGames( LanSystem* pSystem, const NetworkAddress& address, int32_t wantedCount )
    {
        pSystem->mutex.lock();
        if( pSystem->searchRunning )
        {
            pSystem->mutex.unlock();
            return ErrorId_StillRunning;
        }
        // The start time is taken before the send, so it is updated even when the send then fails.
        pSystem->searchStartTime = pSystem->searchNow;
        LanMessage* pMessage = allocateMessage( &pSystem->messageAllocator, LanMessageKind_Protocol, 0u );
        if( pMessage == nullptr )
        {
            pSystem->mutex.unlock();
            return ErrorId_OutOfMemory;
        }
        initializeLanProtocolMessage( pMessage->pProtocol, LanProtocolMessageType_SearchRequest );
        pMessage->address = address;
        const ErrorId error = sendPacket( &pSystem->searchSocket, pMessage );
        freeMessage( &pSystem->messageAllocator, pMessage );
        if( error != ErrorId_Ok )
        {
            traceVerbose( "[lan][search] failed to broadcast game search request to %k. Error: %s\n", address,
                          getErrorText( error ) );
            pSystem->mutex.unlock();
            return error;
        }
        // A new serial makes game handles from earlier searches stop matching in
        // isSearchResultHandleValid, since the serial is encoded in a handle's upper 16 bits.
        pSystem->searchSerial += 1u;
        pSystem->searchRunning = true;
        pSystem->searchResultCount = 0u;
        pSystem->searchWantedCount = wantedCount;
        pSystem->mutex.unlock();
        return ErrorId_Ok;
    }

    ErrorId LanSystem::searchAllGames( LanSystem* pSystem )
    {
        // Limited broadcast to every host on the local network, at the port held in serverAddress;
        // -1 keeps taking responses until the list fills or the search is ended otherwise.
        const NetworkAddress broadcast = { makeIp4Address( 255, 255, 255, 255 ), pSystem->serverAddress.port };
        return searchGames( pSystem, broadcast, -1 );
    }

    ErrorId LanSystem::searchGameAt( LanSystem* pSystem, const NetworkAddress& address )
    {
        // Asks one known address, and the search ends on its first response.
        return searchGames( pSystem, address, 1 );
    }

    // Clears only the running flag; the results and their count stay, which is what lets
    // getSearchResults return them.
    void lan_internal::endSearch( LanSystem* pSystem ) { pSystem->searchRunning = false; }

    // Returns the total number of results, which may exceed capacity; only the first capacity
    // entries are copied. While a search is still running nothing is copied and ErrorId_TimeOut is
    // returned, so callers poll until it ends.
    Result< uint32_t > LanSystem::getSearchResults( LanSystem* pSystem, LanSearchResult* pResults, uint32_t capacity )
    {
        pSystem->mutex.lock();
        if( pSystem->searchRunning )
        {
            pSystem->mutex.unlock();
            return Result< uint32_t >::failure( ErrorId_TimeOut, 0u );
        }
        const uint32_t count = pSystem->searchResultCount;
        for( uint32_t i = 0u; i < count && i < capacity; ++i )
        {
            pResults[ i ] = pSystem->searchResults[ i ];
        }
        pSystem->mutex.unlock();
        return Result< uint32_t >::success( count );
    }

    // A handle is valid only for the latest search: its low 16 bits index the results and the
    // whole value must equal the stored handle. Example: serial 1 gives handle 0x20002 for index
    // 2; after another search index 2 holds 0x30002, so 0x20002 fails. Zero is never produced,
    // since the upper half is at least 1.
    bool lan_internal::isSearchResultHandleValid( const LanSystem* pSystem, uint32_t gameHandle )
    {
        const uint32_t index = gameHandle & 0xffffu;
        return gameHandle != 0u && index < pSystem->searchResultCount &&
               pSystem->searchResults[ index ].gameHandle == gameHandle;
    }

    // Takes only protocol search responses, and only while a search runs; late ones are dropped
    // with a rate-limited warning. The running flag bounds the list: reaching LanMaxSearchResults
    // ends the search, so the write at searchResultCount stays in range.
    void lan_internal::handleSearchSocket( LanSystem* pSystem, const LanMessage* pMessage,
                                           const NetworkAddress& sender )
    {
        if( pMessage == nullptr || pMessage->kind != LanMessageKind_Protocol )
        {
            traceFromSender( pSystem, sender, TraceLevel_Error,
                             "[lan][search] received invalid message on search socket.\n" );
            return;
        }
        const LanProtocolMessage& message = *pMessage->pProtocol;
        traceLanProtocolMessage( message );
        if( message.type != LanProtocolMessageType_SearchResponse )
        {
            traceVerbose( "[lan][search] unsupported search message received from %k.\n", sender );
            return;
        }
        traceVerbose( "[lan][search] got game search response from %k\n", sender );
        if( !pSystem->searchRunning )
        {
            traceFromSender( pSystem, sender, TraceLevel_Warning,
                             "[lan][search] ignoring search response since timeout of %u ms was reached.\n",
                             uint32_t( LanSearchDurationNs / 1000000u ) );
            return;
        }
        const uint32_t index = pSystem->searchResultCount;
        LanSearchResult& result = pSystem->searchResults[ index ];
        // Serial modulo 65535 plus one keeps the upper half in 1..65535: serial 3 with index 0
        // gives 0x40000, and serial 65535 wraps to 1.
        result.gameHandle = index | ( ( ( pSystem->searchSerial % 65535u ) + 1u ) << 16u );
        result.maxSlots = message.searchResponse.maxSlots;
        result.freeSlots = message.searchResponse.freeSlots;
        result.gameParameters = message.searchResponse.gameParameters;
        copyString( result.serverName, sizeof( result.serverName ), message.searchResponse.serverName );
        result.serverId = message.searchResponse.serverId;
        // The sender's address, not anything in the message, is what a later join sends to.
        result.address = sender;
        pSystem->searchResultCount = index + 1u;
        if( pSystem->searchResultCount >= LanMaxSearchResults )
        {
            traceWarning( "[lan][search] search game result list of size %u is full.\n", LanMaxSearchResults );
            endSearch( pSystem );
        }
        else if( pSystem->searchWantedCount >= 0 && pSystem->searchResultCount >= uint32_t( pSystem->searchWantedCount ) )
        {
            // Reached after the first response for searchGameAt's wanted count of 1; a count of -1
            // never ends the search here.
            endSearch( pSystem );
        }
    }

    // Opens the client's game socket on a port the system picks, records that port in gamePort and
    // creates the notifier on the socket. Any failure closes the socket if it was opened, reports
    // JoinGameFailed with Initialized as the target state and returns false. True means the socket
    // and notifier are ready.
    bool lan_internal::startClient( LanSystem* pSystem )
    {
        // Reset so that only session data received from now on sets the state id.
        pSystem->sessionStateId = LanNoSessionStateId;
        ErrorId error = LanSystem::createSocket( &pSystem->gameSocket, pSystem->pAllocator, &pSystem->messageAllocator,
                                                 SocketFlags_NonBlocking | SocketFlags_LargeReceiveBuffer );
        if( error != ErrorId_Ok )
        {
            traceError( "[lan][client] Couldn't create sockets.\n" );
        }
        else
        {
            NetworkAddress local = getEmptyNetworkAddress();
            // Binding to the empty address lets the system pick the port; getSocketAddress then
            // reads back which one it chose.
            error = LanSystem::bindSocket( &pSystem->gameSocket, getEmptyNetworkAddress() );
            if( error == ErrorId_Ok )
            {
                error = LanSystem::getSocketAddress( &local, &pSystem->gameSocket );
            }
            if( error != ErrorId_Ok )
            {
                traceError( "[lan][client] Could not bind socket. error='%s'\n", getErrorText( error ) );
            }
            else
            {
                pSystem->gamePort = local.port;
                traceInfo( "[lan][client] Listen address is %k.\n", local );
                if( pSystem->notifier.create( pSystem->pAllocator, &pSystem->messageAllocator, &pSystem->gameSocket ) )
                {
                    return true;
                }
                traceError( "[lan][client] Could not create p2p session.\n" );
            }
            // Reached on a bind or notifier failure; a failed create skips it since no socket
            // exists.
            LanSystem::closeSocket( &pSystem->gameSocket );
        }
        reportError( pSystem, PlayerInteractionType_JoinGameFailed, LanState_Initialized );
        return false;
    }

    // Builds one join request for up to LanMaxPlayersPerRequest users, addressed to serverId at
    // hostAddress; users beyond that limit are left out. If any user's info can't be read, nothing
    // is queued, the join fails as a whole and false is returned.
    bool lan_internal::sendJoinRequest( LanSystem* pSystem, const UserHandle* pUsers, uint32_t count )
    {
        LanProtocolMessage message = makeLanProtocolMessage( LanProtocolMessageType_JoinRequest );
        message.joinRequest.serverId = pSystem->serverId;
        const uint32_t sent = count < LanMaxPlayersPerRequest ? count : LanMaxPlayersPerRequest;
        for( uint32_t i = 0u; i < sent; ++i )
        {
            const Result< UserInfo > info = UserSystem::getUserInfo( pSystem->pUserSystem, pUsers[ i ] );
            if( !info.isOk() )
            {
                traceError( "[lan] failed to get player info of %u.\n", pUsers[ i ] );
                reportError( pSystem, PlayerInteractionType_JoinGameFailed, LanState_Initialized );
                return false;
            }
            // A user name longer than the field is cut between characters: the host shows and traces it.
            copyUtf8String( message.joinRequest.players[ i ].name, sizeof( message.joinRequest.players[ i ].name ),
                            info.value.name );
            // The handle goes out so it can come back inside the response's player ids, where
            // handleClientMessage reads it with getUserHandle.
            message.joinRequest.players[ i ].localPlayerHandle = pUsers[ i ];
        }
        message.joinRequest.playerCount = sent;
        // Without a pooled message this request is not sent; the next retry sends it.
        queueProtocolMessage( pSystem, message, pSystem->hostAddress );
        return true;
    }

    // Sends the player ids stored in the given users' local slots, at most LanMaxPlayersPerRequest
    // of them. Handles whose slot this machine doesn't have are skipped and not counted. The
    // request is only queued; nothing here waits for an answer.
    void lan_internal::sendLeaveRequest( LanSystem* pSystem, const UserHandle* pUsers, uint32_t count )
    {
        LanProtocolMessage message = makeLanProtocolMessage( LanProtocolMessageType_LeaveRequest );
        uint32_t sent = 0u;
        for( uint32_t i = 0u; i < count && sent < LanMaxPlayersPerRequest; ++i )
        {
            // The low two bits of a handle are its local slot, the same mapping the join response
            // uses.
            const uint32_t slot = pUsers[ i ] & 3u;
            if( slot < LocalPlayerSlotCount )
            {
                message.leaveRequest.players[ sent++ ] = pSystem->localUsers[ slot ].playerId;
            }
        }
        message.leaveRequest.playerCount = sent;
        queueProtocolMessage( pSystem, message, pSystem->hostAddress );
        traceVerbose( "[lan][client] Sent leave request to %k.\n", pSystem->hostAddress );
    }

    // Called repeatedly as a step. The first call checks the handle from the last search, takes
    // the host's id and address from it and sends the first request. Every call, the first
    // included, resends once per LanJoinRetryNs and returns true once an accepted response has
    // arrived; false means still waiting or failed, and failures also go through reportError.
    // Example: a first call at now 0 sets the deadline to 10 s and the next resend to 1 s; a call
    // at 1.2 s resends and moves it to 2.2 s.
    bool lan_internal::joinGameByHandle( LanSystem* pSystem, bool firstCall )
    {
        if( firstCall )
        {
            const uint32_t handle = pSystem->joinParameters.gameHandle;
            bool valid = handle != 0u;
            // The results can't be relied on while a search is still writing them.
            if( valid && pSystem->searchRunning )
            {
                traceError( "[lan] Can't get network address while a search is running.\n" );
                valid = false;
            }
            else if( valid && !isSearchResultHandleValid( pSystem, handle ) )
            {
                traceError( "[lan] Can't get network address for game handle from previous search.\n" );
                valid = false;
            }
            if( !valid )
            {
                traceError( "[lan][client] Tried to join a invalid game.\n" );
                reportError( pSystem, PlayerInteractionType_JoinGameFailed_NotFound, LanState_Initialized );
                return false;
            }
            const LanSearchResult& result = pSystem->searchResults[ handle & 0xffffu ];
            pSystem->serverId = result.serverId;
            pSystem->hostAddress = result.address;
            pSystem->joinResponseReceived = false;
            pSystem->joinDeadline = pSystem->now + LanJoinTimeoutNs;
            pSystem->nextJoinRequestTime = pSystem->now + LanJoinRetryNs;
            pSystem->notifier.addPeer( pSystem->hostAddress );
            if( !sendJoinRequest( pSystem, pSystem->joinParameters.users, uint32_t( pSystem->joinParameters.userCount ) ) )
            {
                return false;
            }
        }
        if( pSystem->now < pSystem->joinDeadline )
        {
            if( pSystem->now >= pSystem->nextJoinRequestTime )
            {
                traceVerbose( "[lan][client] Resent join request to %k.\n", pSystem->hostAddress );
                // A failed resend is not checked here; the deadline still ends the attempt.
                sendJoinRequest( pSystem, pSystem->joinParameters.users, uint32_t( pSystem->joinParameters.userCount ) );
                pSystem->nextJoinRequestTime = pSystem->now + LanJoinRetryNs;
            }
            return pSystem->joinResponseReceived;
        }
        // Prints how far past the deadline this call came, not the length of the whole wait.
        traceError( "[lan][client] Join timed out (%.1f seconds).\n",
                    double( pSystem->now - pSystem->joinDeadline ) / 1e9 );
        reportError( pSystem, PlayerInteractionType_JoinGameFailed, LanState_Initialized );
        return false;
    }

    // Joins one more local user into a session this machine already takes part in, with the same
    // deadline and retry timing as joinGameByHandle. The user counts as joined once session data
    // shows a valid room slot holding its handle. A timeout fails only this user through
    // failLocalUserJoin, not the whole system.
    bool lan_internal::updateClientJoin( LanSystem* pSystem, LanLocalUser* pUser, bool firstCall )
    {
        if( firstCall )
        {
            // With neither a client session nor hosting there is nothing to join, so the step
            // reports done at once.
            if( !isInOrEntering( pSystem, LanState_Client ) && !LanSystem::isHost( pSystem ) )
            {
                return true;
            }
            pSystem->joinDeadline = pSystem->now + LanJoinTimeoutNs;
            pSystem->nextJoinRequestTime = pSystem->now + LanJoinRetryNs;
            sendJoinRequest( pSystem, &pUser->userHandle, 1u );
        }
        if( pSystem->now < pSystem->joinDeadline )
        {
            if( pSystem->now >= pSystem->nextJoinRequestTime )
            {
                traceVerbose( "[lan][client] Resent join request to %k.\n", pSystem->hostAddress );
                sendJoinRequest( pSystem, &pUser->userHandle, 1u );
                pSystem->nextJoinRequestTime = pSystem->now + LanJoinRetryNs;
            }
            // A slot gets a local handle only when handleClientMessage matches its player id to
            // the id an accepted join response stored for a local user.
            for( const LanRoomSlot& slot : pSystem->room.slots )
            {
                if( slot.playerId.isValid && slot.userHandle == pUser->userHandle )
                {
                    return true;
                }
            }
            return false;
        }
        traceError( "[lan][client] Join timed out (%.1f seconds).\n", double( pSystem->now - pSystem->joinDeadline ) / 1e9 );
        failLocalUserJoin( pSystem, pUser );
        return false;
    }

    // Handles each protocol message that reaches a client. Join responses, session data and close
    // requests are taken only from hostAddress. Message types meant for a host are dropped with a
    // warning that is rate-limited per sender.
    void lan_internal::handleClientMessage( LanSystem* pSystem, const LanProtocolMessage& message,
                                            const NetworkAddress& sender )
    {
        traceLanProtocolMessage( message );
        switch( message.type )
        {
        case LanProtocolMessageType_JoinResponse:
        {
            traceVerbose( "[lan][client] Got game join response from %k\n", sender );
            // Only the address the join request went to may answer it.
            if( !isNetworkAddressEqual( sender, pSystem->hostAddress ) )
            {
                traceFromSender( pSystem, sender, TraceLevel_Warning,
                                 "[lan][client] received join response from invalid server.\n" );
                break;
            }
            const LanProtocolJoinResponse& response = message.joinResponse;
            switch( response.result )
            {
            case LanProtocolJoinResponseResult_Accepted:
            {
                // The count comes from the wire, so it is capped at LanMaxPlayersPerRequest, the
                // most a request carries.
                const uint32_t count =
                    response.playerCount <= LanMaxPlayersPerRequest ? response.playerCount : LanMaxPlayersPerRequest;
                for( uint32_t i = 0u; i < count; ++i )
                {
                    const UserHandle handle = response.players[ i ].getUserHandle();
                    // Slots 2 and 3 exist in a handle's bits but not on this machine.
                    const uint32_t slot = handle & 3u;
                    // Every returned id must map to a known local user. A slot out of range, a
                    // handle that differs from the one stored there, or a handle of 0 fails the
                    // whole join; ids stored before the mismatch stay in their slots.
                    if( slot >= LocalPlayerSlotCount || pSystem->localUsers[ slot ].userHandle != handle || handle == 0u )
                    {
                        reportError( pSystem, PlayerInteractionType_JoinGameFailed, LanState_Initialized );
                        return;
                    }
                    pSystem->localUsers[ slot ].playerId = response.players[ i ];
                }
                // This flag is what joinGameByHandle returns, and what lets session data through.
                pSystem->joinResponseReceived = true;
                break;
            }
            case LanProtocolJoinResponseResult_WrongId:
                reportError( pSystem, PlayerInteractionType_JoinGameFailed_NotFound, LanState_Initialized );
                break;
            case LanProtocolJoinResponseResult_Full:
                reportError( pSystem, PlayerInteractionType_JoinGameFailed_Full, LanState_Initialized );
                break;
            default:
                reportError( pSystem, PlayerInteractionType_JoinGameFailed, LanState_Initialized );
                break;
            }
            break;
        }
        case LanProtocolMessageType_SessionData:
        {
            if( !pSystem->joinResponseReceived )
            {
                traceFromSender( pSystem, sender, TraceLevel_Warning,
                                 "[lan][client] ignoring session data before receiving join response.\n" );
                break;
            }
            // Only the host may rewrite the room.
            if( !isNetworkAddressEqual( sender, pSystem->hostAddress ) )
            {
                traceFromSender( pSystem, sender, TraceLevel_Warning,
                                 "[lan][client] received session data from invalid server.\n" );
                break;
            }
            traceVerbose( "[lan][client] Got game session data from %k\n", sender );
            const LanProtocolSessionData& data = message.sessionData;
            LanSessionInfo& room = pSystem->room;
            room.maxSlots = data.slotCount;
            // The count and the host index come from the wire: neither may claim more than the four slots.
            room.playerCount = data.playerCount <= LanRoomSlotCount ? data.playerCount : LanRoomSlotCount;
            room.gameParameters = data.gameParameters;
            room.maxPacketSize = LanMaxPacketSize;
            // All slots are rewritten each time, so a player missing from this data is gone from
            // the room.
            for( uint32_t k = 0u; k < LanRoomSlotCount; ++k )
            {
                LanRoomSlot& slot = room.slots[ k ];
                const bool present = k < data.playerInfoCount && data.players[ k ].playerId.isValid;
                if( !present )
                {
                    // Zeroing marks the slot empty: its player id no longer counts as valid and
                    // its userHandle is 0.
                    memset( &slot, 0, sizeof( slot ) );
                    slot.peerIndex = LanNoPeerIndex;
                    continue;
                }
                const LanProtocolSessionPlayerInfo& entry = data.players[ k ];
                slot.playerId = entry.playerId;
                copyString( slot.displayName, sizeof( slot.displayName ), entry.displayName );
                // peerIndex links the slot to the notifier's peer at the address carried in the
                // player id.
                slot.peerIndex = pSystem->notifier.findPeer( entry.playerId.getAddress() );
                // 0 marks a remote player; the loop below sets a local user's handle when its
                // stored player id matches.
                slot.userHandle = 0u;
                for( const LanLocalUser& user : pSystem->localUsers )
                {
                    if( LanPlayerId::equals( user.playerId, entry.playerId ) )
                    {
                        slot.userHandle = user.userHandle;
                    }
                }
            }
            // The host index is used only if it is in range and its slot holds a player.
            // LanNoHostPlayerIndex skips the warning but still leaves hostPlayerId invalid.
            const bool hostIndexValid =
                data.hostPlayerIndex < LanRoomSlotCount && room.slots[ data.hostPlayerIndex ].playerId.isValid;
            if( data.hostPlayerIndex != LanNoHostPlayerIndex && !hostIndexValid )
            {
                traceFromSender( pSystem, sender, TraceLevel_Warning,
                                 "[lan][client] session data names host slot %u, which holds no player.\n",
                                 uint32_t( data.hostPlayerIndex ) );
            }
            room.hostPlayerId = hostIndexValid ? room.slots[ data.hostPlayerIndex ].playerId : LanPlayerId::makeInvalid();
            // The state id is kept even when no ack is sent below.
            pSystem->sessionStateId = data.sessionStateId;
            if( !isInOrEntering( pSystem, LanState_Client ) )
            {
                traceError( "[lan] don't send session data ack while not in session.\n" );
                break;
            }
            // The ack carries back the state id just applied, sent to the sender, which the check
            // above made the host.
            LanProtocolMessage ack = makeLanProtocolMessage( LanProtocolMessageType_SessionDataAck );
            ack.sessionDataAck.sessionStateId = data.sessionStateId;
            queueProtocolMessage( pSystem, ack, sender );
            break;
        }
        case LanProtocolMessageType_CloseSession:
            // Only the host may end the session.
            if( !isNetworkAddressEqual( sender, pSystem->hostAddress ) )
            {
                traceFromSender( pSystem, sender, TraceLevel_Warning,
                                 "[lan][client] received close session from invalid server.\n" );
                break;
            }
            // The host closing the session is reported like a failure, with Initialized as the
            // target state.
            reportError( pSystem, PlayerInteractionType_SessionFailed, LanState_Initialized );
            break;
        // Each type from here to the default belongs to the host or the search socket; its
        // warnings are limited per sender and cause.
        case LanProtocolMessageType_SearchRequest:
            traceFromSender( pSystem, sender, TraceLevel_Warning,
                             "[lan][client] Ignoring search request. This is no message for me.\n" );
            break;
        case LanProtocolMessageType_JoinRequest:
            traceFromSender( pSystem, sender, TraceLevel_Warning,
                             "[lan][client] Ignoring join request. This is no message for me.\n" );
            break;
        case LanProtocolMessageType_LeaveRequest:
            traceFromSender( pSystem, sender, TraceLevel_Warning,
                             "[lan][client] Ignoring leave request. This is no message for me.\n" );
            break;
        case LanProtocolMessageType_SessionDataAck:
            traceFromSender( pSystem, sender, TraceLevel_Warning,
                             "[lan][client] Ignoring session data acknowledgment. This is no message for me.\n" );
            break;
        case LanProtocolMessageType_SearchResponse:
            traceFromSender( pSystem, sender, TraceLevel_Warning,
                             "[lan][client] Ignoring search response. This is no message for me.\n" );
            break;
        // Unknown types are dropped without a trace.
        default:
            break;
        }
    }
}
