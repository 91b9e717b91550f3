/*
 * Runs the host side of the LAN protocol. startServer opens and binds the game socket and its
 * notifier. handleServerMessage answers search, join, leave and session-data acknowledgements, and
 * updateServer resends the room's session data, frees seats of lost or never-joined remote players
 * and drains received messages. Every room change bumps sessionStateId, and each connected peer is
 * sent session data until it acknowledges that id. Join and leave requests are counted per sender:
 * flooding senders, or those whose unconfirmed seats were freed, are refused new seats for a
 * while, and their seats or long-silent unjoined ones can go to a new joiner when the room is
 * full.
 */
#include "base/sources/global/outside_text.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/unicode.h"
#include "lan/sources/global/lan_system_internal.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // LanNoSessionStateId in both ids makes updateServer send the current session state to the
        // peer on its next pass.
        void resetPeerSessionData( LanPeerSessionData* pData )
        {
            pData->lastAcknowledgedSessionStateId = LanNoSessionStateId;
            pData->lastSentSessionStateId = LanNoSessionStateId;
            pData->resendTime = 0u;
        }

        // Keeps the low 8 bits only: 300 becomes 44.
        uint8_t cutTo8Bits( uint64_t value ) { return uint8_t( value ); }

        // Returns LanRoomSlotCount when every slot holds a valid player.
        uint32_t findEmptyRoomSlot( const LanSystem* pSystem )
        {
            for( uint32_t index = 0u; index < LanRoomSlotCount; ++index )
            {
                if( !pSystem->room.slots[ index ].playerId.isValid )
                {
                    return index;
                }
            }
            return LanRoomSlotCount;
        }
    }

    bool lan_internal::startServer( LanSystem* pSystem )
    {
        // Clears all per-peer, refusal and flood bookkeeping before the socket opens, so no entry
        // from an earlier session refuses or counts anyone.
        pSystem->sessionStateId = 0u;
        for( LanPeerSessionData& data : pSystem->peerSessionData )
        {
            resetPeerSessionData( &data );
        }
        for( LanUnjoinedSender& sender : pSystem->unjoinedSenders )
        {
            sender = LanUnjoinedSender{ getEmptyNetworkAddress(), 0u };
        }
        for( LanSeatRequester& requester : pSystem->seatRequesters )
        {
            requester = LanSeatRequester{ getEmptyNetworkAddress(), 0u, 0u, 0u };
        }

        ErrorId error = LanSystem::createSocket( &pSystem->gameSocket, pSystem->pAllocator, &pSystem->messageAllocator,
                                                 SocketFlags_NonBlocking | SocketFlags_LargeReceiveBuffer |
                                                     SocketFlags_LargeSendBuffer );
        if( error != ErrorId_Ok )
        {
            traceError( "[lan][server] Couldn't create network socket. error='%s'\n", getErrorText( error ) );
        }
        else
        {
            NetworkAddress bindAddress = pSystem->serverAddress;
            // Ports above LanHighestFixedPort are bound as 0, which leaves the choice of a free
            // port to the socket; the address actually bound is read back below.
            if( bindAddress.port > LanHighestFixedPort )
            {
                bindAddress.port = 0u;
            }
            error = LanSystem::bindSocket( &pSystem->gameSocket, bindAddress );
            if( error != ErrorId_Ok )
            {
                // Named whole: "in use" alone does not tell the operator which setting to change.
                traceError( "[lan][server] Couldn't bind socket to server port %k. error='%s'\n", bindAddress,
                            getErrorText( error ) );
                LanSystem::closeSocket( &pSystem->gameSocket );
            }
            else
            {
                // serverAddress and gamePort take the port the socket really got, which search
                // responses and local player ids then use.
                LanSystem::getSocketAddress( &pSystem->serverAddress, &pSystem->gameSocket );
                pSystem->gamePort = pSystem->serverAddress.port;
                if( !pSystem->notifier.create( pSystem->pAllocator, &pSystem->messageAllocator, &pSystem->gameSocket ) )
                {
                    traceError( "[lan][server] Couldn't create p2p session.\n" );
                    LanSystem::closeSocket( &pSystem->gameSocket );
                }
                else
                {
                    traceInfo( "[lan][server] Listening on %k.\n", pSystem->serverAddress );
                    return true;
                }
            }
        }
        // Each failure path, after closing the socket where it was opened, reports a create-game
        // error with Initialized as the state to fall back to.
        reportError( pSystem, PlayerInteractionType_CreateGameFailed, LanState_Initialized );
        return false;
    }

    namespace
    {
        // secondStart 0 marks a free entry, so free entries never match a sender.
        LanSeatRequester* findSeatRequester( LanSystem* pSystem, const NetworkAddress& sender )
        {
            for( LanSeatRequester& requester : pSystem->seatRequesters )
            {
                if( requester.secondStart != 0u && isNetworkAddressEqual( requester.address, sender ) )
                {
                    return &requester;
                }
            }
            return nullptr;
        }

        bool isFlooding( LanSystem* pSystem, const NetworkAddress& sender )
        {
            const LanSeatRequester* pRequester = findSeatRequester( pSystem, sender );
            // Flooding lasts until floodingUntil, which countSeatRequest sets and pushes out.
            return pRequester != nullptr && pSystem->now < pRequester->floodingUntil;
        }

        // Why a seat gives way to a new player, if it does.
        enum SeatYield : uint32_t
        {
            SeatYield_None,
            SeatYield_Silent,    // unconfirmed, its sender silent for LanUnjoinedSeatSilenceNs
            SeatYield_Flooding,  // its sender floods the game with join and leave requests
        };

        // A remote seat (not one of the requester's own) gives way when its sender floods, or when its join is
        // unconfirmed and its sender has been silent (since the seat was given, when nothing came after the request)
        // for LanUnjoinedSeatSilenceNs. pHeard: when the sender was last heard, for a silent one.
        SeatYield getSeatYield( LanSystem* pSystem, const LanRoomSlot& slot, const NetworkAddress& requester,
                                uint64_t* pHeard = nullptr )
        {
            // Empty seats, local seats (userHandle set), seats without a peer and the requester's
            // own seats never yield.
            if( !slot.playerId.isValid || slot.userHandle != 0u || slot.peerIndex >= LanMaxPeerCount ||
                isNetworkAddressEqual( slot.playerId.getAddress(), requester ) )
            {
                return SeatYield_None;
            }
            if( isFlooding( pSystem, slot.playerId.getAddress() ) )
            {
                return SeatYield_Flooding;
            }
            // A zero deadline, or one below LanSessionJoinTimeoutNs that would underflow the
            // subtraction below, means the seat does not yield as silent.
            if( slot.joinDeadline == 0u || slot.joinDeadline < LanSessionJoinTimeoutNs )
            {
                return SeatYield_None;
            }
            // given is when the seat was handed out; heard is the later of that and the last
            // packet from the peer. Example: seat given at 5 s and nothing received gives heard 5
            // s, so it yields from 5 s plus LanUnjoinedSeatSilenceNs.
            const uint64_t given = slot.joinDeadline - LanSessionJoinTimeoutNs;
            const uint64_t received = pSystem->notifier.getPeerLastReceiveTime( slot.peerIndex );
            const uint64_t heard = received > given ? received : given;
            if( pHeard != nullptr )
            {
                *pHeard = heard;
            }
            // now >= heard keeps the unsigned difference from wrapping when a receive time is
            // ahead of the clock.
            return pSystem->now >= heard && pSystem->now - heard >= LanUnjoinedSeatSilenceNs ? SeatYield_Silent
                                                                                             : SeatYield_None;
        }

        // Counts the seats that would give way to this requester; its own seats never count.
        uint64_t countYieldingSeats( LanSystem* pSystem, const NetworkAddress& requester )
        {
            uint64_t count = 0u;
            for( const LanRoomSlot& slot : pSystem->room.slots )
            {
                count += getSeatYield( pSystem, slot, requester ) != SeatYield_None ? 1u : 0u;
            }
            return count;
        }
    }

    void lan_internal::sendSearchResponse( LanSystem* pSystem, const NetworkAddress& address )
    {
        LanProtocolMessage message = makeLanProtocolMessage( LanProtocolMessageType_SearchResponse );
        LanProtocolSearchResponse& response = message.searchResponse;
        const char* pName = pSystem->serverName;
        Result< UserInfo > info = {};
        // The advertised name is that of the first local user in the game or heading there, else
        // serverName. If that user's info cannot be read, no response is sent at all.
        for( const LanLocalUser& user : pSystem->localUsers )
        {
            const bool joining = user.tree.currentState == -1
                                     ? user.tree.transition.targetState == LanLocalUserState_InGame
                                     : user.tree.currentState == LanLocalUserState_InGame;
            if( user.userHandle != 0u && joining )
            {
                info = UserSystem::getUserInfo( pSystem->pUserSystem, user.userHandle );
                if( !info.isOk() )
                {
                    traceError( "[lan] could not get info about local master player.\n" );
                    return;
                }
                pName = info.value.name;
                break;
            }
        }
        response.serverId = pSystem->serverId;
        copyUtf8String( response.serverName, sizeof( response.serverName ), pName );
        response.maxSlots = cutTo8Bits( pSystem->room.maxSlots );
        // Free seats are clamped at 0 and the seats that would yield to this very address are
        // added, so a full room holding silent or flooding seats still shows room to a newcomer.
        // Both counts are sent truncated to 8 bits.
        const uint64_t freeSlots = pSystem->room.maxSlots > pSystem->room.playerCount
                                       ? pSystem->room.maxSlots - pSystem->room.playerCount
                                       : 0u;
        response.freeSlots = cutTo8Bits( freeSlots + countYieldingSeats( pSystem, address ) );
        response.gameParameters = pSystem->room.gameParameters;
        queueProtocolMessage( pSystem, message, address );
    }

    void lan_internal::sendJoinResponse( LanSystem* pSystem, const NetworkAddress& address,
                                         LanProtocolJoinResponseResult result, const LanPlayerId* pIds, uint32_t count )
    {
        LanProtocolMessage message = makeLanProtocolMessage( LanProtocolMessageType_JoinResponse );
        message.joinResponse.result = result;
        // At most LanMaxPlayersPerRequest ids are echoed; with count 0 pIds is never read, so the
        // wrong-id answer passes null.
        const uint32_t sent = count < LanMaxPlayersPerRequest ? count : LanMaxPlayersPerRequest;
        for( uint32_t i = 0u; i < sent; ++i )
        {
            message.joinResponse.players[ i ] = pIds[ i ];
        }
        message.joinResponse.playerCount = sent;
        queueProtocolMessage( pSystem, message, address );
    }

    void lan_internal::sendSessionData( LanSystem* pSystem, const NetworkAddress& address )
    {
        LanProtocolMessage message = makeLanProtocolMessage( LanProtocolMessageType_SessionData );
        LanProtocolSessionData& data = message.sessionData;
        data.sessionStateId = pSystem->sessionStateId;
        data.slotCount = cutTo8Bits( pSystem->room.maxSlots );
        data.playerCount = cutTo8Bits( pSystem->room.playerCount );
        // Always sent without a host player index.
        data.hostPlayerIndex = LanNoHostPlayerIndex;
        data.playerInfoCount = LanRoomSlotCount;
        // players[] mirrors room slots by index, so each player appears at its seat number; empty
        // seats keep whatever makeLanProtocolMessage put there.
        for( uint32_t index = 0u; index < LanRoomSlotCount; ++index )
        {
            const LanRoomSlot& slot = pSystem->room.slots[ index ];
            if( slot.playerId.isValid )
            {
                copyString( data.players[ index ].displayName, sizeof( data.players[ index ].displayName ),
                            slot.displayName );
                data.players[ index ].playerId = slot.playerId;
            }
        }
        data.gameParameters = pSystem->room.gameParameters;
        queueProtocolMessage( pSystem, message, address );
    }

    void lan_internal::removePlayer( LanSystem* pSystem, const LanPlayerId& id )
    {
        const uint32_t index = findRoomPlayer( pSystem, id );
        const NetworkAddress address = id.getAddress();
        // A player not in the room only produces a trace, limited per named address, and nothing
        // changes.
        if( index == LanRoomSlotCount )
        {
            // A LeaveRequest may name anyone: limited per address named.
            traceFromSender( pSystem, address, TraceLevel_Error,
                             "[lan][server] Couldn't remove player from %k. He wasn't found in the room.\n", address );
            return;
        }
        LanRoomSlot& slot = pSystem->room.slots[ index ];
        if( slot.peerIndex != LanNoPeerIndex )
        {
            // Several room players from one machine share a peer. Its session data is reset and
            // the notifier drops it only when no other valid seat uses that peer index; local
            // seats carry LanNoPeerIndex and skip this.
            bool shared = false;
            for( uint32_t other = 0u; other < LanRoomSlotCount; ++other )
            {
                const LanRoomSlot& otherSlot = pSystem->room.slots[ other ];
                shared = shared || ( other != index && otherSlot.playerId.isValid && otherSlot.peerIndex == slot.peerIndex );
            }
            if( !shared )
            {
                if( slot.peerIndex < LanMaxPeerCount )
                {
                    resetPeerSessionData( &pSystem->peerSessionData[ slot.peerIndex ] );
                }
                if( pSystem->notifier.isRunning() )
                {
                    pSystem->notifier.removePeer( address );
                }
            }
        }
        traceVerbose( "[lan][server] Removed player '%k' from %k.\n", OutsideText{ slot.displayName },
                      address );
        // Zeroing the slot marks it empty; peerIndex must then be set back to LanNoPeerIndex by
        // hand. The new sessionStateId makes updateServer send the room to every connected peer.
        memset( &slot, 0, sizeof( slot ) );
        slot.peerIndex = LanNoPeerIndex;
        pSystem->room.playerCount -= 1u;
        pSystem->sessionStateId += 1u;
    }

    namespace
    {
        // refusedUntil 0 marks an unused entry; an expired one no longer refuses but keeps its
        // address.
        bool isUnjoinedSenderRefused( const LanSystem* pSystem, const NetworkAddress& sender )
        {
            for( const LanUnjoinedSender& entry : pSystem->unjoinedSenders )
            {
                if( entry.refusedUntil != 0u && pSystem->now < entry.refusedUntil &&
                    isNetworkAddressEqual( entry.address, sender ) )
                {
                    return true;
                }
            }
            return false;
        }

        // Remembers the sender of a seat freed unjoined, in its own entry, a free one or the one refused shortest.
        void refuseUnjoinedSender( LanSystem* pSystem, const NetworkAddress& sender )
        {
            // Starts at entry 0 and stops at the sender's own entry; otherwise the entry with the
            // smallest refusedUntil is overwritten, so unused entries (0) go before expired or
            // live ones.
            LanUnjoinedSender* pEntry = &pSystem->unjoinedSenders[ 0 ];
            for( LanUnjoinedSender& entry : pSystem->unjoinedSenders )
            {
                if( isNetworkAddressEqual( entry.address, sender ) )
                {
                    pEntry = &entry;
                    break;
                }
                if( entry.refusedUntil < pEntry->refusedUntil )
                {
                    pEntry = &entry;
                }
            }
            *pEntry = LanUnjoinedSender{ sender, pSystem->now + LanUnjoinedSenderRefusalNs };
        }

        // Frees that many yielding seats for a new joiner: those of flooding senders first, then the longest silent.
        void freeYieldingSeats( LanSystem* pSystem, const NetworkAddress& requester, uint64_t count )
        {
            // Each round rescans the room, since removePlayer has just changed it, and stops early
            // once nothing yields any more.
            for( uint64_t freed = 0u; freed < count; ++freed )
            {
                const LanRoomSlot* pChosen = nullptr;
                SeatYield chosenYield = SeatYield_None;
                uint64_t chosenHeard = 0u;
                for( const LanRoomSlot& slot : pSystem->room.slots )
                {
                    uint64_t heard = 0u;
                    const SeatYield yield = getSeatYield( pSystem, slot, requester, &heard );
                    // Flooding outranks Silent by enum order, and among silent seats the smallest
                    // heard, the longest silent, wins. Flooding seats keep heard 0, so the first
                    // one found wins among them.
                    if( yield != SeatYield_None && ( pChosen == nullptr || yield > chosenYield ||
                                                     ( yield == chosenYield && heard < chosenHeard ) ) )
                    {
                        pChosen = &slot;
                        chosenYield = yield;
                        chosenHeard = heard;
                    }
                }
                if( pChosen == nullptr )
                {
                    return;
                }
                const LanPlayerId id = pChosen->playerId;
                if( chosenYield == SeatYield_Flooding )
                {
                    lan_internal::traceFromSender(
                        pSystem, id.getAddress(), TraceLevel_Warning,
                        "[lan][server] Freed the seat of '%k' from %k for a new player: its sender floods the game "
                        "with more than %u join and leave requests a second.\n",
                        OutsideText{ pChosen->displayName }, id.getAddress(), LanSeatRequestsPerSecond );
                }
                else
                {
                    lan_internal::traceFromSender(
                        pSystem, id.getAddress(), TraceLevel_Warning,
                        "[lan][server] Freed the seat of '%k' from %k for a new player: its client has not joined the "
                        "session and was silent for %u ms.\n",
                        OutsideText{ pChosen->displayName }, id.getAddress(),
                        uint32_t( ( pSystem->now - chosenHeard ) / 1000000u ) );
                }
                // The freed sender is refused new seats for LanUnjoinedSenderRefusalNs, so it
                // cannot take the seat straight back.
                refuseUnjoinedSender( pSystem, id.getAddress() );
                lan_internal::removePlayer( pSystem, id );
            }
        }

        // True when any valid room seat belongs to this address, local seats included.
        bool holdsSeat( const LanSystem* pSystem, const NetworkAddress& sender )
        {
            for( const LanRoomSlot& slot : pSystem->room.slots )
            {
                if( slot.playerId.isValid && isNetworkAddressEqual( slot.playerId.getAddress(), sender ) )
                {
                    return true;
                }
            }
            return false;
        }

        // The entry a new sender's requests are counted in: a free one, else that of the sender counted longest ago
        // among those that hold no seat, preferring one that does not flood. A flood from many ports cannot push out
        // the count of a seat holder.
        LanSeatRequester* takeSeatRequester( LanSystem* pSystem )
        {
            // takenRank 0 is below every rank given below, so pTaken is always set before the tie
            // test dereferences it.
            LanSeatRequester* pTaken = nullptr;
            uint32_t takenRank = 0u;
            for( LanSeatRequester& entry : pSystem->seatRequesters )
            {
                if( entry.secondStart == 0u )
                {
                    return &entry;
                }
                if( holdsSeat( pSystem, entry.address ) )
                {
                    continue;
                }
                // Rank 2 (not flooding) is taken before rank 1 (flooding); ties go to the oldest
                // secondStart. Returns null when every used entry belongs to a seat holder.
                const uint32_t rank = pSystem->now < entry.floodingUntil ? 1u : 2u;
                if( rank > takenRank || ( rank == takenRank && entry.secondStart < pTaken->secondStart ) )
                {
                    pTaken = &entry;
                    takenRank = rank;
                }
            }
            return pTaken;
        }

        // Counts a join or leave request against its sender's second; past LanSeatRequestsPerSecond the sender is
        // flooding for LanUnjoinedSenderRefusalNs.
        void countSeatRequest( LanSystem* pSystem, const NetworkAddress& sender )
        {
            // A new sender takes an entry reset to a zero count; when no entry can be taken the
            // request simply goes uncounted.
            LanSeatRequester* pEntry = findSeatRequester( pSystem, sender );
            if( pEntry == nullptr )
            {
                pEntry = takeSeatRequester( pSystem );
                if( pEntry == nullptr )
                {
                    return;
                }
                *pEntry = LanSeatRequester{ sender, 0u, 0u, 0u };
            }
            // The second is a client's resend interval.
            if( pEntry->secondStart == 0u || pSystem->now < pEntry->secondStart ||
                pSystem->now - pEntry->secondStart >= LanJoinRetryNs )
            {
                // 0 marks a free entry: a clock at 0 counts from 1.
                pEntry->secondStart = pSystem->now != 0u ? pSystem->now : 1u;
                pEntry->requestCount = 0u;
            }
            // Example: with LanSeatRequestsPerSecond at N, the (N+1)th request in one window marks
            // the sender flooding, and each further one pushes floodingUntil out again. A clock
            // behind secondStart also opens a new window.
            pEntry->requestCount += 1u;
            if( pEntry->requestCount > LanSeatRequestsPerSecond )
            {
                pEntry->floodingUntil = pSystem->now + LanUnjoinedSenderRefusalNs;
            }
        }

        void handleJoinRequest( LanSystem* pSystem, const LanProtocolJoinRequest& request, const NetworkAddress& sender )
        {
            traceVerbose( "[lan][server] Got join request from %k\n", sender );
            // A wrong server id is answered with WrongId and no player list.
            if( request.serverId != pSystem->serverId )
            {
                traceVerbose( "[lan][server] join from %k failed because server id is wrong(0x%08x != 0x%08x).\n",
                              sender, request.serverId, pSystem->serverId );
                lan_internal::sendJoinResponse( pSystem, sender, LanProtocolJoinResponseResult_WrongId, nullptr, 0u );
                return;
            }

            // The codec refuses more players than the record holds; the count is checked again before it indexes.
            const uint32_t count =
                request.playerCount <= LanMaxPlayersPerRequest ? request.playerCount : LanMaxPlayersPerRequest;
            LanPlayerId ids[ LanMaxPlayersPerRequest ];
            // Each id pairs the sender's address with a local handle. newCount counts only ids not
            // yet seated, so a resend for players already in the room passes both refusals and is
            // accepted again.
            uint32_t newCount = 0u;
            for( uint32_t i = 0u; i < count; ++i )
            {
                ids[ i ] = LanPlayerId::make( sender, request.players[ i ].localPlayerHandle );
                newCount += lan_internal::findRoomPlayer( pSystem, ids[ i ] ) == LanRoomSlotCount ? 1u : 0u;
            }
            if( newCount != 0u && isUnjoinedSenderRefused( pSystem, sender ) )
            {
                lan_internal::traceFromSender( pSystem, sender, TraceLevel_Warning,
                                               "[lan][server] join from %k refused: a seat it took was freed "
                                               "unjoined less than %u s ago.\n",
                                               sender, uint32_t( LanUnjoinedSenderRefusalNs / 1000000000u ) );
                lan_internal::sendJoinResponse( pSystem, sender, LanProtocolJoinResponseResult_Failed, ids, count );
                return;
            }
            // A flooding sender gets no new seat: a seat it left would be its again at once, and every player it
            // takes into the session anew is announced to every client, faster than they learn of those it lost.
            if( newCount != 0u && isFlooding( pSystem, sender ) )
            {
                lan_internal::traceFromSender( pSystem, sender, TraceLevel_Warning,
                                               "[lan][server] join from %k refused: it sends more than %u join and "
                                               "leave requests a second.\n",
                                               sender, LanSeatRequestsPerSecond );
                lan_internal::sendJoinResponse( pSystem, sender, LanProtocolJoinResponseResult_Failed, ids, count );
                return;
            }
            // Example: maxSlots 4, 3 players, 2 new and 1 yielding seat gives 1 + 1 >= 2, so one
            // seat is freed and the join goes on; with no yielding seat it is answered Full.
            uint64_t freeSlots =
                pSystem->room.maxSlots > pSystem->room.playerCount ? pSystem->room.maxSlots - pSystem->room.playerCount : 0u;
            if( freeSlots < newCount && freeSlots + countYieldingSeats( pSystem, sender ) >= newCount )
            {
                freeYieldingSeats( pSystem, sender, newCount - freeSlots );
                freeSlots = newCount;
            }
            if( freeSlots < newCount )
            {
                traceVerbose( "[lan][server] join from %k failed because game is full\n", sender );
                lan_internal::sendJoinResponse( pSystem, sender, LanProtocolJoinResponseResult_Full, ids, count );
                return;
            }

            // Only what this request added is undone on failure: players already in the room stay.
            bool added[ LanMaxPlayersPerRequest ] = {};
            for( uint32_t i = 0u; i < count; ++i )
            {
                if( lan_internal::findRoomPlayer( pSystem, ids[ i ] ) != LanRoomSlotCount )
                {
                    continue;
                }
                const LanProtocolJoinPlayerInfo& player = request.players[ i ];
                // A peer is asked for per new player; LanNoPeerIndex fails the whole request.
                const uint16_t peer = pSystem->notifier.addPeer( sender );
                bool failed = peer == LanNoPeerIndex;
                if( !failed )
                {
                    const uint32_t slotIndex = findEmptyRoomSlot( pSystem );
                    if( slotIndex == LanRoomSlotCount )
                    {
                        traceError( "[lan][server] could not add remote player from %k. Room is full.\n", sender );
                        // With no empty slot, the peer just obtained is dropped again unless
                        // another valid seat already uses it.
                        bool peerInUse = false;
                        for( const LanRoomSlot& slot : pSystem->room.slots )
                        {
                            peerInUse = peerInUse || ( slot.playerId.isValid && slot.peerIndex == peer );
                        }
                        if( !peerInUse )
                        {
                            pSystem->notifier.removePeer( sender );
                        }
                        failed = true;
                    }
                    else
                    {
                        LanRoomSlot& slot = pSystem->room.slots[ slotIndex ];
                        slot.playerId = ids[ i ];
                        slot.userHandle = 0u;
                        slot.peerIndex = peer;
                        // A repeated request finds the player in the room and leaves the deadline as it was.
                        slot.joinDeadline = pSystem->now + LanSessionJoinTimeoutNs;
                        copyString( slot.displayName, sizeof( slot.displayName ), player.name );
                        pSystem->room.playerCount += 1u;
                        pSystem->sessionStateId += 1u;
                        added[ i ] = true;
                        traceVerbose( "[lan][server] Added remote player '%k' from %k.\n",
                                      OutsideText{ player.name }, sender );
                    }
                }
                if( failed )
                {
                    // removePlayer on each earlier seat also releases the peer once none of its
                    // seats remain.
                    for( uint32_t j = 0u; j < i; ++j )
                    {
                        if( added[ j ] )
                        {
                            lan_internal::removePlayer( pSystem, ids[ j ] );
                        }
                    }
                    traceVerbose( "[lan][server] join from %k failed because the player %k(%u) could not be added\n",
                                  sender, OutsideText{ player.name }, player.localPlayerHandle );
                    lan_internal::sendJoinResponse( pSystem, sender, LanProtocolJoinResponseResult_Failed, ids, count );
                    return;
                }
            }
            // The joiner gets the accepted ids and the room at once; updateServer keeps resending
            // the room until the peer acknowledges it.
            lan_internal::sendJoinResponse( pSystem, sender, LanProtocolJoinResponseResult_Accepted, ids, count );
            lan_internal::sendSessionData( pSystem, sender );
        }

        void handleLeaveRequest( LanSystem* pSystem, const LanProtocolLeaveRequest& request, const NetworkAddress& sender )
        {
            traceVerbose( "[lan][server] Got leave request from %k\n", sender );
            // senderPeer is LanNoPeerIndex for an address without a peer, and then every named
            // player found in the room is refused. Names not in the room fall through to
            // removePlayer, which only traces.
            const uint16_t senderPeer = pSystem->notifier.findPeer( sender );
            const uint32_t count =
                request.playerCount <= LanMaxPlayersPerRequest ? request.playerCount : LanMaxPlayersPerRequest;
            for( uint32_t i = 0u; i < count; ++i )
            {
                const LanPlayerId& id = request.players[ i ];
                const uint32_t index = lan_internal::findRoomPlayer( pSystem, id );
                // A peer may take out only the players it brought: not the host's, not another machine's.
                if( index != LanRoomSlotCount &&
                    ( senderPeer == LanNoPeerIndex || pSystem->room.slots[ index ].peerIndex != senderPeer ) )
                {
                    lan_internal::traceFromSender(
                        pSystem, sender, TraceLevel_Warning,
                        "[lan][server] Ignoring leave request from %k for player '%k' it did not bring.\n", sender,
                        OutsideText{ pSystem->room.slots[ index ].displayName } );
                    continue;
                }
                lan_internal::removePlayer( pSystem, id );
            }
        }
    }

    void lan_internal::handleServerMessage( LanSystem* pSystem, const LanProtocolMessage& message,
                                            const NetworkAddress& sender )
    {
        traceLanProtocolMessage( message );
        switch( message.type )
        {
        case LanProtocolMessageType_SearchRequest:
        {
            traceVerbose( "[lan][server] Got search request with parameters from %k\n", sender );
            if( !pSystem->visible )
            {
                traceVerbose( "[lan][server] %k is looking for a room, but our room is invisible.\n", sender );
                break;
            }
            // A non-zero responsePort redirects the answer to that port on the sender's host.
            NetworkAddress reply = sender;
            if( message.searchRequest.responsePort != 0u )
            {
                reply.port = message.searchRequest.responsePort;
            }
            traceVerbose( "[lan][server] send search response to %k.\n", reply );
            sendSearchResponse( pSystem, reply );
            break;
        }
        case LanProtocolMessageType_JoinRequest:
            // Counting comes first, so a join that crosses the limit is itself refused as
            // flooding.
            countSeatRequest( pSystem, sender );
            handleJoinRequest( pSystem, message.joinRequest, sender );
            break;
        case LanProtocolMessageType_LeaveRequest:
            countSeatRequest( pSystem, sender );
            handleLeaveRequest( pSystem, message.leaveRequest, sender );
            break;
        case LanProtocolMessageType_SessionDataAck:
        {
            traceVerbose( "[lan][server] Got session data ack from %k\n", sender );
            // Acks from addresses without a peer slot are traced and dropped. The stored id stops
            // updateServer resending once it equals sessionStateId.
            const uint16_t peer = pSystem->notifier.findPeer( sender );
            if( peer == LanNoPeerIndex || peer >= LanMaxPeerCount )
            {
                traceFromSender( pSystem, sender, TraceLevel_Warning,
                                 "[lan][server] Couldn't associate ack with player.\n" );
                break;
            }
            pSystem->peerSessionData[ peer ].lastAcknowledgedSessionStateId = message.sessionDataAck.sessionStateId;
            traceVerbose( "[lan][server] Peer %u session data is now up to date.\n", uint32_t( peer ) );
            break;
        }
        // Client-bound messages arriving at the host are only traced.
        case LanProtocolMessageType_SearchResponse:
            traceFromSender( pSystem, sender, TraceLevel_Warning,
                             "[lan][server] Ignoring search response. This is no message for me.\n" );
            break;
        case LanProtocolMessageType_JoinResponse:
            traceFromSender( pSystem, sender, TraceLevel_Warning,
                             "[lan][server] Ignoring join response. This is no message for me.\n" );
            break;
        case LanProtocolMessageType_SessionData:
            traceFromSender( pSystem, sender, TraceLevel_Warning,
                             "[lan][server] Ignoring session data. This is no message for me.\n" );
            break;
        case LanProtocolMessageType_CloseSession:
            traceFromSender( pSystem, sender, TraceLevel_Warning,
                             "[lan][server] Ignoring close session. This is no message for me.\n" );
            break;
        default:
            break;
        }
    }

    void lan_internal::updateServer( LanSystem* pSystem )
    {
        // Does nothing unless the system is host and its notifier runs.
        if( !LanSystem::isHost( pSystem ) || !pSystem->notifier.isRunning() )
        {
            return;
        }
        for( uint16_t peer = 0u; peer < LanMaxPeerCount; ++peer )
        {
            LanPeerSessionData& data = pSystem->peerSessionData[ peer ];
            NetworkAddress address;
            // A peer is skipped when it acknowledged the current id, is not connected, was already
            // sent this id and its resend time is not yet due, or has no address. After a join
            // bumps the id, each connected peer gets the room, then again every
            // LanSessionDataResendNs until it acks.
            if( data.lastAcknowledgedSessionStateId == pSystem->sessionStateId || !pSystem->notifier.isPeerConnected( peer ) ||
                ( data.lastSentSessionStateId == pSystem->sessionStateId && pSystem->now < data.resendTime ) ||
                !pSystem->notifier.getPeerAddress( &address, peer ) )
            {
                continue;
            }
            traceVerbose( "[lan][server] Last acknowledged session state id %u. %s session data with id %u to %k.\n",
                          data.lastAcknowledgedSessionStateId,
                          data.lastSentSessionStateId == pSystem->sessionStateId ? "Retransmitting" : "Transmitting",
                          pSystem->sessionStateId, address );
            sendSessionData( pSystem, address );
            data.resendTime = pSystem->now + LanSessionDataResendNs;
            data.lastSentSessionStateId = pSystem->sessionStateId;
        }

        for( uint32_t index = 0u; index < LanRoomSlotCount; ++index )
        {
            const LanRoomSlot& slot = pSystem->room.slots[ index ];
            // Only remote seats are checked; local seats carry a user handle.
            if( !slot.playerId.isValid || slot.userHandle != 0u )
            {
                continue;
            }
            const uint16_t peer = pSystem->notifier.findPeer( slot.playerId.getAddress() );
            // A seat whose peer is unknown or lost is freed without refusing the sender.
            if( peer == LanNoPeerIndex || pSystem->notifier.isPeerLost( peer ) )
            {
                const LanPlayerId id = slot.playerId;
                removePlayer( pSystem, id );
                continue;
            }
            // A remote seat whose join deadline has passed is freed and its sender refused new
            // seats for a while.
            if( slot.joinDeadline != 0u && pSystem->now >= slot.joinDeadline )
            {
                const LanPlayerId id = slot.playerId;
                traceFromSender(
                    pSystem, id.getAddress(), TraceLevel_Warning,
                    "[lan][server] Freed the seat of '%k' from %k: its client did not join the session within %u s.\n",
                    OutsideText{ slot.displayName }, id.getAddress(),
                    uint32_t( LanSessionJoinTimeoutNs / 1000000000u ) );
                refuseUnjoinedSender( pSystem, id.getAddress() );
                removePlayer( pSystem, id );
            }
        }

        // Each received message is handled, then given back to messageAllocator.
        for( LanMessage* pMessage = pSystem->notifier.takeProtocolMessage(); pMessage != nullptr;
             pMessage = pSystem->notifier.takeProtocolMessage() )
        {
            handleServerMessage( pSystem, *pMessage->pProtocol, pMessage->address );
            LanSystem::freeMessage( &pSystem->messageAllocator, pMessage );
        }
    }

    bool lan_internal::updateJoin( LanSystem* pSystem, LanLocalUser* pUser, bool firstCall )
    {
        // Clients join through updateClientJoin; the host seats its own local user directly and
        // finishes in one call.
        if( !LanSystem::isHost( pSystem ) )
        {
            return updateClientJoin( pSystem, pUser, firstCall );
        }
        const Result< UserInfo > info = UserSystem::getUserInfo( pSystem->pUserSystem, pUser->userHandle );
        bool failed = false;
        if( !info.isOk() )
        {
            traceError( "[lan][server] could not get info about local player %u.\n", pUser->userHandle );
            failed = true;
        }
        else
        {
            const uint32_t slotIndex = findEmptyRoomSlot( pSystem );
            if( slotIndex == LanRoomSlotCount )
            {
                traceError( "[lan][server] could not add local player from %s(%u). Room is full.\n",
                            static_cast< const char* >( info.value.name ), pUser->userHandle );
                failed = true;
            }
            else
            {
                // The id pairs the bound server address with the user handle; whoever is seated in
                // an empty room becomes the host player.
                pUser->playerId = LanPlayerId::make( pSystem->serverAddress, pUser->userHandle );
                if( pSystem->room.playerCount == 0u )
                {
                    pSystem->room.hostPlayerId = pUser->playerId;
                }
                LanRoomSlot& slot = pSystem->room.slots[ slotIndex ];
                slot.playerId = pUser->playerId;
                slot.userHandle = pUser->userHandle;
                // LanNoPeerIndex plus a set userHandle mark the seat as local, so seat yielding,
                // deadline checks and leave requests from peers never free it.
                slot.peerIndex = LanNoPeerIndex;
                copyUtf8String( slot.displayName, sizeof( slot.displayName ), info.value.name );
                pSystem->room.playerCount += 1u;
                pSystem->sessionStateId += 1u;
                traceVerbose( "[lan][server] Added local player '%s' from %u.\n",
                              static_cast< const char* >( info.value.name ), pUser->userHandle );
                return true;
            }
        }
        // failLocalUserJoin starts a new transition, and the false result keeps the step from
        // advancing.
        if( failed )
        {
            failLocalUserJoin( pSystem, pUser );
        }
        return false;
    }
}
