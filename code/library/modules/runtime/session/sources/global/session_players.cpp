/*
 * Keeps the session's fixed tables of machines and players and drives how remote peers join them.
 * A machine slot holds up to two player handles, and both tables give out handles that carry the
 * slot index in their low bits, so lookups go straight to a slot and then compare the stored
 * handle. A join from a peer is checked against the LAN game's seat list and the blocked accounts.
 * Admitted players are then added or found, and the session's answers are queued on the machines'
 * system sockets through sendSystemMessage. Removing the last player of a machine frees that
 * machine, and syncWithLanGame brings the players in line with what the LAN game lists.
 */
#include "session/sources/global/session_internal.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "lan/sources/global/lan_p2p_notifier.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // These cycles keep every handle within 32 bits. A player handle is at most (2^30 - 2) * 4
        // + 4 + 3 = 2^32 - 1 for slot 3, and a machine handle is at most (2^29 - 2) * 8 + 8 + 7 =
        // 2^32 - 1 for slot 7.
        constexpr uint32_t PlayerHandleCycle = ( 1u << 30u ) - 1u;
        constexpr uint32_t MachineHandleCycle = ( 1u << 29u ) - 1u;

        // Only ids of kind 1 ever compare equal. Two kind-0 players never match, not even each
        // other, so players without an id are never merged or found by id.
        bool isPlayerIdEqual( uint32_t kindA, const LanPlayerId& a, uint32_t kindB, const LanPlayerId& b )
        {
            return kindA == 1u && kindB == 1u && LanPlayerId::equals( a, b );
        }

        // Anything other than a valid kind-1 id gives a zeroed account with isValid false, which
        // readAccountId turns back into kind 0.
        SessionMessageAccountId makeAccountId( uint32_t playerIdKind, const LanPlayerId& playerId )
        {
            SessionMessageAccountId account{};
            if( playerIdKind == 1u && playerId.isValid )
            {
                memcpy( account.providerData, playerId.data, sizeof( account.providerData ) );
                account.providerDataCount = sizeof( account.providerData );
                account.isValid = true;
            }
            return account;
        }

        // A received account id as a player id: kind 1 only for a complete, valid id on a LAN game.
        uint32_t readAccountId( const Session* s, const SessionMessageAccountId& account, LanPlayerId* pPlayerId )
        {
            *pPlayerId = LanPlayerId::makeInvalid();
            // A wrong data length is refused rather than copied in part, so a short or overlong
            // account id from a peer never becomes a player id.
            if( !account.isValid || account.providerDataCount != sizeof( pPlayerId->data ) ||
                s->networkType != SessionNetworkType_LAN )
            {
                return 0u;
            }
            memcpy( pPlayerId->data, account.providerData, sizeof( pPlayerId->data ) );
            pPlayerId->isValid = true;
            return 1u;
        }


        // Every player of the join must sit in a LAN slot whose peer index is the sender's. One
        // unlisted or unreadable player refuses the whole join. A peer index beyond the LAN range,
        // a missing LAN game or missing game info also refuses it.
        bool isAdmittedByLan( const Session* s, const SessionMessageJoinGameData& join, uint32_t playerCount,
                              uint16_t peerIndex )
        {
            SessionLanGameInfo info{};
            if( peerIndex >= LanMaxPeerCount || s->pLan == nullptr || !s->pLan->getSessionInfo( &info ) )
            {
                return false;
            }
            // At most four LAN slots are read, whatever count the game info reports.
            const uint32_t slotCount = info.slotCount < 4u ? info.slotCount : 4u;
            for( uint32_t index = 0u; index < playerCount; ++index )
            {
                LanPlayerId playerId;
                if( readAccountId( s, join.players[ index ], &playerId ) != 1u )
                {
                    return false;
                }
                bool listed = false;
                for( uint32_t slot = 0u; slot < slotCount && !listed; ++slot )
                {
                    listed = info.slots[ slot ].peerIndex == peerIndex && LanPlayerId::equals( info.slots[ slot ].playerId, playerId );
                }
                if( !listed )
                {
                    return false;
                }
            }
            return true;
        }
    }

    // Frees one machine slot and returns it to its free defaults, keeping only its socket tables.
    void session_internal::freeMachine( Session* s, uint32_t slot )
    {
        {
            SessionMachineSlot* pMachine = &s->machines[ slot ];
            // The session's local and host handles are cleared first, so neither can keep pointing
            // at a slot that a later machine will reuse.
            if( s->localMachineHandle == pMachine->handle )
            {
                s->localMachineHandle = 0u;
            }
            if( s->hostMachineHandle == pMachine->handle )
            {
                s->hostMachineHandle = 0u;
            }
            closeSystemSockets( s, slot );
            // Nothing in flight to it will be acknowledged any more.
            dropPendingPackets( s, pMachine->handle );
            MemoryAllocator::freeIfSet( s->pAllocator, pMachine->pAcknowledges );
            // The socket table pointers are saved across the memset and put back, so the slot
            // keeps its tables for the next machine instead of losing them.
            SessionSocketTableEntry* pTables[ 2 ] = { pMachine->pSocketTables[ 0 ], pMachine->pSocketTables[ 1 ] };
            memset( static_cast< void* >( pMachine ), 0, sizeof( *pMachine ) );
            // Peer index 255 and machine id 0xffffffff are the empty values, so a free slot
            // matches no real peer or machine id; sendRate and tokenBucket restart at the initial
            // bucket.
            pMachine->peerIndex = 255u;
            pMachine->machineId = 0xffffffffu;
            pMachine->sendRate = float( SessionInitialTokenBucket );
            pMachine->tokenBucket.store( int32_t( SessionInitialTokenBucket ) );
            pMachine->pSocketTables[ 0 ] = pTables[ 0 ];
            pMachine->pSocketTables[ 1 ] = pTables[ 1 ];
            --s->machineCount;
        }
    }

    namespace
    {
        // The index comes from the pointer's distance to the start of the machine array, so
        // pMachine must point into s->machines.
        uint32_t getSlotOfMachine( const Session* s, const SessionMachineSlot* pMachine )
        {
            return uint32_t( pMachine - s->machines );
        }
    }

    // An existing machine with the same local flag and machine id is returned as it is, without
    // comparing peer indices. Otherwise the first free slot is filled. On failure it returns 0,
    // and the slot and counters stay as they were.
    uint32_t session_internal::addMachine( Session* s, bool local, uint16_t peerIndex, uint32_t machineId )
    {
        if( s->machineCount != 0u )
        {
            for( const SessionMachineSlot& machine : s->machines )
            {
                if( machine.handle != 0u && ( machine.local != 0u ) == local && machine.machineId == machineId )
                {
                    return machine.handle;
                }
            }
        }
        uint32_t slot = 0u;
        while( slot < SessionMachineSlotCount && s->machines[ slot ].handle != 0u )
        {
            ++slot;
        }
        if( slot == SessionMachineSlotCount )
        {
            traceWarning( "[session] Still no free slot for machine. Try again later.\n" );
            return 0u;
        }
        SessionMachineSlot* pMachine = &s->machines[ slot ];
        pMachine->pAcknowledges = static_cast< uint32_t* >( s->pAllocator->allocate(
            SessionMaximumAcknowledges * sizeof( uint32_t ), 16u, 0u, "SessionMachineAcknowledges" ) );
        if( pMachine->pAcknowledges == nullptr )
        {
            traceError( "[session] Failed to allocate the acknowledgement queue of a machine.\n" );
            return 0u;
        }
        pMachine->acknowledgeCount = 0u;
        pMachine->acknowledgeCapacity = SessionMaximumAcknowledges;
        pMachine->peerIndex = peerIndex;
        pMachine->machineId = machineId;
        // The counter part changes with each machine added and the low three bits give the slot.
        // For example, counter 3 and slot 1 give 3 * 8 + 8 + 1 = 33, and findMachine reads 33 & 7
        // = 1. The added 8 keeps the handle from ever being 0, which means no machine.
        pMachine->handle = ( s->machineCounter % MachineHandleCycle ) * 8u + 8u + slot;
        pMachine->local = local ? 1u : 0u;
        // System sockets are opened only while LAN is usable.
        if( s->lanUsable != 0u )
        {
            openSystemSockets( s, slot );
        }
        if( local )
        {
            s->localMachineHandle = pMachine->handle;
        }
        // The counter grows only on success, so failed attempts do not use up handle values.
        ++s->machineCounter;
        ++s->machineCount;
        return pMachine->handle;
    }

    // With a handle given, the player goes into the slot that handle names. With none, a remote
    // player (user handle 0) who already has this id is put back into the in-session state and
    // returned. Otherwise the first free slot is taken and a new handle is made from
    // playerCounter.
    SessionPlayerSlot* session_internal::addRemotePlayer( Session* s, uint32_t handle, const LanPlayerId& playerId,
                                                          uint16_t peerIndex, uint32_t machineId )
    {
        SessionPlayerSlot* pSlot = nullptr;
        if( handle != 0u )
        {
            pSlot = &s->players[ getPlayerSlotIndex( handle ) ];
        }
        else
        {
            for( SessionPlayerSlot& player : s->players )
            {
                if( player.handle != 0u && player.userHandle == 0u &&
                    isPlayerIdEqual( player.playerIdKind, player.playerId, 1u, playerId ) )
                {
                    player.tree.startTransition( SessionPlayerState_Remote_InSession );
                    return &player;
                }
                if( pSlot == nullptr && player.handle == 0u )
                {
                    pSlot = &player;
                }
            }
        }
        // With a handle given the slot is taken even when it is occupied; with none, a missing
        // free slot refuses the player.
        if( pSlot == nullptr || ( handle == 0u && pSlot->handle != 0u ) )
        {
            traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Warning, peerIndex,
                              "[session] Still no free slot for remote player. Try again later.\n" );
            return nullptr;
        }
        const uint32_t slot = uint32_t( pSlot - s->players );
        const uint32_t machineHandle = addMachine( s, false, peerIndex, machineId );
        SessionMachineSlot* pMachine = findMachine( s, machineHandle );
        // A machine carries two players at most; a third would run past its list.
        if( pMachine != nullptr && pMachine->playerCount >= 2u )
        {
            traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Error, peerIndex,
                              "[session] Machine %u already carries two players. Player refused.\n", machineHandle );
            return nullptr;
        }
        // The handle is built like a machine handle but with a factor of 4. For example, counter 5
        // and slot 2 give 5 * 4 + 4 + 2 = 26, and it is never 0.
        pSlot->handle = handle != 0u ? handle : ( s->playerCounter % PlayerHandleCycle ) * 4u + 4u + slot;
        pSlot->userHandle = 0u;
        pSlot->playerIdKind = playerId.isValid ? 1u : 0u;
        pSlot->playerId = playerId;
        pSlot->machineHandle = machineHandle;
        if( pMachine != nullptr )
        {
            pMachine->players[ pMachine->playerCount++ ] = pSlot->handle;
        }
        pSlot->machineType = SessionMachineType_Invalid;
        ++s->playerCounter;
        ++s->playerCount;
        pSlot->tree.startTransition( SessionPlayerState_Remote_InSession );
        traceInfo( "[session] Remote player added. Player handle: %u\n", pSlot->handle );
        return pSlot;
    }

    // Removes a handle from the machine's list and keeps the order of the rest. For example,
    // players {10, 14} minus 10 become {14, 0} with count 1. A machine left with no players is
    // freed at once.
    void session_internal::removeMachinePlayer( Session* s, uint32_t machineHandle, uint32_t playerHandle )
    {
        SessionMachineSlot* pMachine = findMachine( s, machineHandle );
        if( pMachine == nullptr )
        {
            return;
        }
        uint64_t kept = 0u;
        // The index is capped at 2 as well, so a count above two never reads past the list.
        for( uint64_t index = 0u; index < pMachine->playerCount && index < 2u; ++index )
        {
            if( pMachine->players[ index ] != playerHandle )
            {
                pMachine->players[ kept++ ] = pMachine->players[ index ];
            }
        }
        for( uint64_t index = kept; index < 2u; ++index )
        {
            pMachine->players[ index ] = 0u;
        }
        pMachine->playerCount = kept;
        if( kept == 0u )
        {
            freeMachine( s, getSlotOfMachine( s, pMachine ) );
        }
    }

    // The machine is updated first because removeMachinePlayer needs the player's handle, which is
    // cleared right after.
    void session_internal::removePlayer( Session* s, uint32_t slot )
    {
        SessionPlayerSlot* pPlayer = &s->players[ slot ];
        removeMachinePlayer( s, pPlayer->machineHandle, pPlayer->handle );
        traceInfo( "[session] Player removed. Player handle: %u\n", pPlayer->handle );
        pPlayer->handle = 0u;
        pPlayer->userHandle = 0u;
        pPlayer->machineHandle = 0u;
        pPlayer->playerIdKind = 0u;
        pPlayer->playerId = LanPlayerId::makeInvalid();
        pPlayer->machineType = SessionMachineType_Invalid;
        pPlayer->displayName[ 0 ] = '\0';
        // Only the contents of the socket tables are zeroed; the table pointers stay with the slot
        // for reuse.
        for( SessionSocketTableEntry* pTable : pPlayer->pSocketTables )
        {
            if( pTable != nullptr )
            {
                memset( static_cast< void* >( pTable ), 0, SessionChannelCount * sizeof( SessionSocketTableEntry ) );
            }
        }
        --s->playerCount;
    }

    // A handle whose slot now holds a newer handle, from a later reuse, is refused with a warning
    // rather than giving the new player.
    SessionPlayerSlot* session_internal::findPlayer( Session* s, uint32_t handle )
    {
        if( handle == 0u )
        {
            return nullptr;
        }
        SessionPlayerSlot* pPlayer = &s->players[ getPlayerSlotIndex( handle ) ];
        if( pPlayer->handle != handle )
        {
            traceWarning( "[session] Unable to find player with handle %u.\n", handle );
            return nullptr;
        }
        return pPlayer;
    }

    SessionMachineSlot* session_internal::findMachine( Session* s, uint32_t handle )
    {
        if( handle == 0u )
        {
            return nullptr;
        }
        // The low three bits are the slot, as addMachine builds them. The stored handle must match
        // in full, which rejects stale handles of earlier machines in the same slot.
        const uint32_t slot = handle & 7u;
        if( slot >= SessionMachineSlotCount || s->machines[ slot ].handle != handle )
        {
            traceWarning( "[session] Unable to find machine with handle %u.\n", handle );
            return nullptr;
        }
        return &s->machines[ slot ];
    }

    // Returns the first remote machine of the peer. Local machines are skipped even when their
    // peer index matches, and nothing is traced on a miss.
    SessionMachineSlot* session_internal::findMachineForPeerQuietly( Session* s, uint16_t peerIndex )
    {
        for( SessionMachineSlot& machine : s->machines )
        {
            if( machine.handle != 0u && machine.local == 0u && machine.peerIndex == peerIndex )
            {
                return &machine;
            }
        }
        return nullptr;
    }

    SessionMachineSlot* session_internal::findMachineForPeer( Session* s, uint16_t peerIndex )
    {
        SessionMachineSlot* pMachine = findMachineForPeerQuietly( s, peerIndex );
        if( pMachine != nullptr )
        {
            return pMachine;
        }
        traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Warning, peerIndex,
                          "[session] Unable to find machine for peer %u.\n", uint32_t( peerIndex ) );
        return nullptr;
    }

    // The host machine can never be kicked. The host itself blocks the kicked machine's accounts
    // and tells that machine it is kicked. A client cannot kick a machine itself, so it asks the
    // host with the machine id.
    void session_internal::kickMachine( Session* s, uint32_t machineHandle )
    {
        if( machineHandle == s->hostMachineHandle )
        {
            traceError( "[session] Host machine can't be kicked from the session.\n" );
            return;
        }
        SessionMachineSlot* pMachine = findMachine( s, machineHandle );
        if( pMachine == nullptr )
        {
            traceError( "[session] Tried to kick out not registered machine with handle %i.\n", int64_t( machineHandle ) );
            return;
        }
        SessionProtocolMessage message{};
        if( s->role == SessionRole_Host )
        {
            for( uint64_t index = 0u; index < pMachine->playerCount && index < 2u; ++index )
            {
                SessionPlayerSlot* pPlayer = findPlayer( s, pMachine->players[ index ] );
                if( pPlayer == nullptr || pPlayer->playerIdKind != 1u || !pPlayer->playerId.isValid )
                {
                    continue;
                }
                const SessionBlockedAccount account{ pPlayer->playerIdKind, pPlayer->playerId };
                // When the block list is full, its last entry is copied to index 0 and the new
                // account takes the last place, so the count stays at capacity.
                if( s->blockedAccountCount == SessionBlockedAccountCapacity )
                {
                    s->blockedAccounts[ 0 ] = s->blockedAccounts[ SessionBlockedAccountCapacity - 1u ];
                    s->blockedAccounts[ SessionBlockedAccountCapacity - 1u ] = account;
                }
                else
                {
                    s->blockedAccounts[ s->blockedAccountCount++ ] = account;
                }
            }
            // The Kicked message carries no data; the socket's channel tells its meaning.
            sendSystemMessage( s, pMachine->pSystemSockets[ SessionProtocolMessageType_Kicked ], message );
            return;
        }
        SessionMachineSlot* pHost = findMachine( s, s->hostMachineHandle );
        if( pHost != nullptr )
        {
            message.hasKickPeerData = true;
            message.kickPeerData.machineId = pMachine->machineId;
            sendSystemMessage( s, pHost->pSystemSockets[ SessionProtocolMessageType_KickPeer ], message );
        }
    }

    // Runs only on a LAN game settled as host or client. It copies the game parameters and packet
    // budget from the LAN game info. While the session tree is active, it starts removing players
    // that the LAN slots no longer list. It then refreshes the machine type and display name of
    // each player whose id is listed.
    void session_internal::syncWithLanGame( Session* s )
    {
        if( s->networkType != SessionNetworkType_LAN || s->pLan == nullptr )
        {
            return;
        }
        const SessionLanStateInfo state = s->pLan->getState();
        if( !isLanSettledIn( state, SessionLanState_Host ) && !isLanSettledIn( state, SessionLanState_Client ) )
        {
            return;
        }
        SessionLanGameInfo info{};
        if( !s->pLan->getSessionInfo( &info ) )
        {
            return;
        }
        const uint32_t slotCount = info.slotCount < 4u ? info.slotCount : 4u;
        s->gameParameters = info.gameParameters;
        s->packetBudget.store( info.maxPacketSize );
        if( s->tree.currentState >= 0 )
        {
            for( SessionPlayerSlot& player : s->players )
            {
                if( player.handle == 0u || player.tree.currentState < 0 )
                {
                    continue;
                }
                bool found = false;
                for( uint32_t index = 0u; index < slotCount && !found; ++index )
                {
                    const SessionLanSlot& lanSlot = info.slots[ index ];
                    // Local players, those with a user handle, are matched by user handle; remote
                    // players are matched by their kind-1 id.
                    found = player.userHandle != 0u
                                ? lanSlot.userHandle == player.userHandle
                                : isPlayerIdEqual( player.playerIdKind, player.playerId, 1u, lanSlot.playerId );
                }
                if( !found )
                {
                    traceWarning( "[session] Remove player from session. Not found in online game info. Player Handle: %u \n",
                                  player.handle );
                    player.tree.startTransition( SessionPlayerState_Free );
                }
            }
        }
        for( uint32_t index = 0u; index < slotCount; ++index )
        {
            const SessionLanSlot& lanSlot = info.slots[ index ];
            if( !lanSlot.playerId.isValid )
            {
                continue;
            }
            for( SessionPlayerSlot& player : s->players )
            {
                if( player.handle != 0u && isPlayerIdEqual( player.playerIdKind, player.playerId, 1u, lanSlot.playerId ) )
                {
                    player.machineType = LanPlayerId::equals( lanSlot.playerId, info.hostPlayerId )
                                             ? SessionMachineType_RemoteHost
                                             : SessionMachineType_RemoteClient;
                    // The length is capped one below the LAN buffer, so the copy is terminated
                    // even when the LAN name fills its buffer without a terminator.
                    const size_t length = strnlen( lanSlot.displayName, sizeof( lanSlot.displayName ) - 1u );
                    memcpy( player.displayName, lanSlot.displayName, length );
                    player.displayName[ length ] = '\0';
                }
            }
        }
    }

    // Encodes the message into a new message record and appends it to the socket's send queue. It
    // returns false for a null socket or when no record can be allocated. The record's size is
    // sizeof(SessionProtocolMessage), which serves as the room for the bit encoding.
    bool session_internal::sendSystemMessage( Session* s, SessionSocket* pSocket,
                                              const SessionProtocolMessage& message )
    {
        if( pSocket == nullptr )
        {
            return false;
        }
        SessionMessage* pMessage = allocateMessageRecord( s, sizeof( SessionProtocolMessage ), false );
        if( pMessage == nullptr )
        {
            return false;
        }
        uint8_t* pPayload = pMessage->getPayload();
        memset( pPayload, 0, sizeof( SessionProtocolMessage ) );
        BitWriteStream writer;
        writer.open( pPayload, sizeof( SessionProtocolMessage ) );
        protocol::writeMessageToBitStream( &writer, &message, &SessionProtocolMessageDescription );
        const uint32_t flags = getEffectiveFlags( s, pSocket );
        pMessage->channelId = pSocket->channel;
        pMessage->keep = ( flags & SessionChannelFlag_Reliable ) != 0u ? 1u : 0u;
        pMessage->report = ( flags & SessionChannelFlag_ReportAcknowledge ) != 0u ? 1u : 0u;
        // Only channels with flags get a message id. Id 0 is skipped when the counter wraps, so a
        // flagged message never carries 0.
        if( flags != 0u )
        {
            uint32_t id = s->messageIdCounter.fetch_add( 1u );
            while( id == 0u )
            {
                id = s->messageIdCounter.fetch_add( 1u );
            }
            pMessage->messageId = id;
        }
        // The queued count grows before the record is linked. The lock covers only the head and
        // tail update, as the record is appended at the tail.
        pSocket->queuedCount.fetch_add( 1u );
        pMessage->pNext = nullptr;
        pSocket->sendQueue.lock.lock();
        if( pSocket->sendQueue.pTail != nullptr )
        {
            pSocket->sendQueue.pTail->pNext = pMessage;
        }
        else
        {
            pSocket->sendQueue.pHead = pMessage;
        }
        pSocket->sendQueue.pTail = pMessage;
        pSocket->sendQueue.lock.unlock();
        return true;
    }

    // Sends one message straight to a peer index as a packet of its own, bypassing the socket
    // queues.
    bool session_internal::sendLonePacket( Session* s, uint32_t channelId, const uint8_t* pPayload, uint64_t bitCount,
                                           uint16_t peerIndex )
    {
        using namespace session::packet_protocol;
        if( !beginPacket( s->pEncoder, nullptr, nullptr ) )
        {
            return false;
        }
        BitWriteStream writer;
        // The packet is closed on failure too, so the encoder is not left with an open packet. A
        // payload larger than the room after the header is refused rather than cut.
        if( !writeMessageHeader( s->pEncoder, channelId, &writer, nullptr, 0u ) ||
            writer.getRemainingBits() < bitCount )
        {
            closePacket( s->pEncoder );
            return false;
        }
        BitReadStream reader;
        reader.openBits( pPayload, bitCount );
        // The bits are copied in chunks of up to 64. For example, 150 bits go as 64, 64 and 22.
        while( reader.getRemainingBits() != 0u )
        {
            const uint32_t bits = reader.getRemainingBits() < 64u ? uint32_t( reader.getRemainingBits() ) : 64u;
            writer.writeBits( reader.readBits( bits ), bits );
        }
        closeMessage( s->pEncoder, &writer );
        closePacket( s->pEncoder );
        return sendPacket( s, peerIndex );
    }

    // Handles a peer's join request for one or two players. The join is refused unless the LAN
    // game admits those players for this peer and the machine id is not taken by another peer. A
    // blocked account is answered with a Kicked packet. Otherwise the players are found or added,
    // and the other remote machines are told about them. The joiner then gets the full player and
    // machine lists.
    bool session_internal::processJoinGameMessage( Session* s, const SessionProtocolMessage& message,
                                                   uint16_t peerIndex )
    {
        const SessionMessageJoinGameData& join = message.joinGameData;
        const uint32_t playerCount = message.hasJoinGameData ? join.playerCount : 0u;
        if( playerCount == 0u || playerCount > 2u )
        {
            traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Error, peerIndex,
                              "[session] processJoinGameMessage gets an empty list.\n" );
            return false;
        }
        // Only players that the LAN game admitted, each through the peer that sends their join: anyone else on
        // the network who holds the key could otherwise take the seats of the game.
        if( !isAdmittedByLan( s, join, playerCount, peerIndex ) )
        {
            traceRateLimited(
                &s->peerWarnings, s->clock, TraceLevel_Warning, peerIndex,
                "[session] Refused a join from peer %u: the LAN game does not list its players for that peer.\n",
                uint32_t( peerIndex ) );
            return false;
        }
        // A machine id is the sender's own: one that a machine of another peer carries would attach the players to
        // that machine, and the session's answers and their messages would go to it.
        for( const SessionMachineSlot& machine : s->machines )
        {
            if( machine.handle != 0u && machine.local == 0u && machine.machineId == join.machineId &&
                machine.peerIndex != peerIndex )
            {
                traceRateLimited(
                    &s->peerWarnings, s->clock, TraceLevel_Warning, peerIndex,
                    "[session] Refused a join from peer %u: machine id %u belongs to the machine of peer %u.\n",
                    uint32_t( peerIndex ), join.machineId, uint32_t( machine.peerIndex ) );
                return false;
            }
        }
        LanPlayerId ids[ 2 ];
        uint32_t kinds[ 2 ];
        for( uint32_t index = 0u; index < playerCount; ++index )
        {
            kinds[ index ] = readAccountId( s, join.players[ index ], &ids[ index ] );
            for( uint32_t blocked = 0u; blocked < s->blockedAccountCount; ++blocked )
            {
                if( isPlayerIdEqual( kinds[ index ], ids[ index ], s->blockedAccounts[ blocked ].playerIdKind,
                                     s->blockedAccounts[ blocked ].playerId ) )
                {
                    // A blocked player gets a lone packet on the Kicked channel carrying the
                    // received message re-encoded, sent to the peer index without going through
                    // any machine.
                    uint8_t payload[ sizeof( SessionProtocolMessage ) ] = {};
                    BitWriteStream writer;
                    writer.open( payload, sizeof( payload ) );
                    protocol::writeMessageToBitStream( &writer, &message, &SessionProtocolMessageDescription );
                    return sendLonePacket( s, SessionProtocolMessageType_Kicked, payload, writer.getBitPosition(), peerIndex );
                }
            }
        }

        SessionProtocolMessage answer{};
        answer.hasSessionInformationData = true;
        SessionMessageSessionInformationData& information = answer.sessionInformationData;
        SessionMachineSlot* pMachine = nullptr;
        for( uint32_t index = 0u; index < playerCount; ++index )
        {
            SessionPlayerSlot* pPlayer = nullptr;
            for( SessionPlayerSlot& player : s->players )
            {
                // A player already in the session keeps its slot, so a repeated join answers with
                // the same handles instead of adding duplicates.
                if( player.handle != 0u && isPlayerIdEqual( player.playerIdKind, player.playerId, kinds[ index ], ids[ index ] ) )
                {
                    pPlayer = &player;
                    break;
                }
            }
            if( pPlayer == nullptr )
            {
                pPlayer = addRemotePlayer( s, 0u, ids[ index ], peerIndex, join.machineId );
            }
            if( pPlayer == nullptr )
            {
                return false;
            }
            pMachine = findMachine( s, pPlayer->machineHandle );
            if( pMachine == nullptr )
            {
                return false;
            }
            // A mismatch is only traced; the join goes on with the player's existing machine.
            if( pMachine->peerIndex != peerIndex )
            {
                traceRateLimited(
                    &s->peerWarnings, s->clock, TraceLevel_Error, peerIndex,
                    "[session] Received join message from different peer index(%u != %u) for the same player.\n",
                    uint32_t( pMachine->peerIndex ), uint32_t( peerIndex ) );
            }
            // This first answer lists only the players of this join; pMachine ends as the machine
            // of the last of them.
            information.players[ information.playerCount++ ] =
                SessionMessagePlayerInformation{ pPlayer->handle, pMachine->machineId,
                                                 makeAccountId( pPlayer->playerIdKind, pPlayer->playerId ) };
            // The join is complete: the LAN game keeps the player's seat.
            if( s->pLan != nullptr && pPlayer->playerIdKind == 1u )
            {
                s->pLan->confirmSessionJoin( pPlayer->playerId );
            }
        }
        information.machineCount = 1u;
        information.machines[ 0 ] = SessionMessageMachineInformation{ pMachine->handle, pMachine->machineId };
        // The joiner's own machine id is skipped, so only the other remote machines get this
        // partial answer.
        for( SessionMachineSlot& machine : s->machines )
        {
            if( machine.handle != 0u && machine.local == 0u && machine.machineId != join.machineId )
            {
                sendSystemMessage( s, machine.pSystemSockets[ SessionProtocolMessageType_SessionInformation ], answer );
            }
        }

        // The answer is rebuilt with every player and every machine, local ones included. A player
        // without a machine is listed with machine id 0.
        information.playerCount = 0u;
        for( SessionPlayerSlot& player : s->players )
        {
            if( player.handle == 0u )
            {
                continue;
            }
            const SessionMachineSlot* pPlayerMachine = findMachine( s, player.machineHandle );
            information.players[ information.playerCount++ ] = SessionMessagePlayerInformation{
                player.handle, pPlayerMachine != nullptr ? pPlayerMachine->machineId : 0u,
                makeAccountId( player.playerIdKind, player.playerId ) };
        }
        information.machineCount = 0u;
        for( SessionMachineSlot& machine : s->machines )
        {
            if( machine.handle != 0u )
            {
                information.machines[ information.machineCount++ ] =
                    SessionMessageMachineInformation{ machine.handle, machine.machineId };
            }
        }
        // The full lists go to the machine of the last joined player over its SessionInformation
        // system socket.
        return sendSystemMessage( s, pMachine->pSystemSockets[ SessionProtocolMessageType_SessionInformation ], answer );
    }
}
