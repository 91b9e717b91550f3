/*
 * Runs the session's and each player slot's state-tree steps: each call names a step, whether it
 * is being entered or left, and whether this is the first call of that entry or leave, and returns
 * true once the step is finished or false while it must be polled again. The session steps set up
 * the host and client machine records, host or join the LAN game and poll it until it settles,
 * then open the network and, on a client, send JoinGame to the host with a timeout. The
 * player-slot steps reserve and remove players, announce or request a player's join, and wait
 * until the LAN game lists the player. All of them share the Session's player and machine slots,
 * its clock and its LAN object, and leaving steps clear what entering set.
 */
#include "session/sources/global/session_internal.h"

#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        // Ten seconds in clock units, measured from joinStartTime in the JoinPlayers step.
        constexpr uint64_t JoinTimeoutNs = 10000000000ull;
        // How long a remote player's seat waits for the LAN game to list the player.
        constexpr uint64_t SeatTimeoutNs = 5000000000ull;

        // A negative currentState on a tree that has a definition means the tree sits between
        // states.
        bool isSlotInTransition( const SessionPlayerSlot& player )
        {
            return player.tree.pDefinition != nullptr && player.tree.currentState < 0;
        }

        // Only occupied slots (non-zero handle) count, so an empty slot's tree never holds a step
        // back.
        bool isAnyPlayerSlotInTransition( const Session* s )
        {
            for( const SessionPlayerSlot& player : s->players )
            {
                if( player.handle != 0u && isSlotInTransition( player ) )
                {
                    return true;
                }
            }
            return false;
        }

        // Used when leaving JoinPlayers so that a slot already heading for Free is not turned back
        // to Local.
        bool isMovingToFree( const SessionPlayerSlot& player )
        {
            return isSlotInTransition( player ) && player.tree.transition.targetState == SessionPlayerState_Free;
        }

        // Only a valid id of kind 1 fills the account; any other player yields an invalid, zeroed
        // account, which readPlayerId on the receiving side rejects.
        SessionMessageAccountId makeAccount( const SessionPlayerSlot& player )
        {
            SessionMessageAccountId account{};
            if( player.playerIdKind == 1u && player.playerId.isValid )
            {
                // The count is the full buffer size, the exact size readPlayerId requires before
                // it accepts the id.
                memcpy( account.providerData, player.playerId.data, sizeof( account.providerData ) );
                account.providerDataCount = sizeof( account.providerData );
                account.isValid = true;
            }
            return account;
        }

        // The channel indexes the host machine's system sockets; the result is null when
        // hostMachineHandle names no machine.
        SessionSocket* getHostSystemSocket( Session* s, uint32_t channel )
        {
            SessionMachineSlot* pHost = session_internal::findMachine( s, s->hostMachineHandle );
            return pHost != nullptr ? pHost->pSystemSockets[ channel ] : nullptr;
        }

        // The client's JoinGame to the host: the local machine id and the given players.
        bool sendJoinGame( Session* s, const SessionPlayerSlot* const* ppPlayers, uint32_t count )
        {
            SessionProtocolMessage message{};
            message.hasJoinGameData = true;
            message.joinGameData.machineId = s->localMachineId;
            // A message holds at most two players: with a count of 3, only the first two are sent.
            for( uint32_t index = 0u; index < count && index < 2u; ++index )
            {
                message.joinGameData.players[ message.joinGameData.playerCount++ ] = makeAccount( *ppPlayers[ index ] );
            }
            return session_internal::sendSystemMessage(
                s, getHostSystemSocket( s, SessionProtocolMessageType_JoinGame ), message );
        }

        // A session without a LAN object counts as settled.
        bool isLanSettledInInitialized( Session* s )
        {
            return s->pLan == nullptr || isLanSettledIn( s->pLan->getState(), SessionLanState_Initialized );
        }
    }

    // Returns true once a session step is finished and false while it must be called again;
    // firstCall starts work such as LAN calls or messages, and later calls only poll.
    bool session_internal::updateSessionStep( Session* s, uint32_t stepId, bool entering, bool firstCall )
    {
        switch( stepId )
        {
        case SessionStep_PrepareGame:
            if( entering )
            {
                if( s->role == SessionRole_Host )
                {
                    // On a host, one local record is both the host and the local machine, and its
                    // machineId is 0.
                    const uint32_t handle = addMachine( s, true, 255u, 0u );
                    s->hostMachineHandle = handle;
                    s->localMachineHandle = handle;
                    if( SessionMachineSlot* pMachine = findMachine( s, handle ) )
                    {
                        pMachine->machineId = 0u;
                    }
                }
                else if( s->role == SessionRole_Client )
                {
                    // A client only reserves a non-local record for its host; the HostLan and
                    // JoinLan step waits until this handle is non-zero.
                    s->hostMachineHandle = addMachine( s, false, 0u, 0u );
                }
                return true;
            }
            // A leave that turned back while the LAN step was still entering never ran its leaving side: the LAN
            // game may be hosted or joined all the same, so it is left here.
            if( s->networkType == SessionNetworkType_LAN && !isLanSettledInInitialized( s ) )
            {
                // leaveGame is asked for only once; later calls just poll until the LAN state is
                // back at Initialized.
                if( firstCall )
                {
                    s->pLan->leaveGame();
                }
                if( !isLanSettledInInitialized( s ) )
                {
                    return false;
                }
            }
            // Leaving PrepareGame: the local record gets its own machineId back, and the host
            // record is freed only when it holds no players.
            s->networkType = SessionNetworkType_Invalid;
            s->role = SessionRole_Invalid;
            s->networkReady = 0u;
            s->blockedAccountCount = 0u;
            if( SessionMachineSlot* pLocal = findMachine( s, s->localMachineHandle ) )
            {
                pLocal->machineId = s->localMachineId;
            }
            if( SessionMachineSlot* pHost = findMachine( s, s->hostMachineHandle ) )
            {
                if( pHost->playerCount == 0u )
                {
                    freeMachine( s, uint32_t( pHost - s->machines ) );
                }
            }
            s->hostMachineHandle = 0u;
            // Each occupied slot heads for Local if it was local, otherwise for Free.
            for( SessionPlayerSlot& player : s->players )
            {
                if( player.handle != 0u )
                {
                    player.tree.startTransition( player.tree.isStateActive( SessionPlayerState_Local ) ? SessionPlayerState_Local
                                                                                                      : SessionPlayerState_Free );
                }
            }
            return true;

        case SessionStep_HostLan:
        case SessionStep_JoinLan:
        {
            // Without a LAN object, both steps finish at once in either direction.
            if( s->pLan == nullptr )
            {
                return true;
            }
            if( !entering )
            {
                if( firstCall )
                {
                    s->pLan->leaveGame();
                }
                return isLanSettledInInitialized( s );
            }
            const bool hosting = stepId == SessionStep_HostLan;
            // The first call only starts hosting or joining and returns false; the last hostGame
            // argument is true when visibility is 0.
            if( firstCall )
            {
                if( hosting )
                {
                    s->pLan->hostGame( s->gameParameters, SessionPlayerSlotCount, s->visibility == 0u );
                }
                else
                {
                    s->pLan->joinGame( s->gameToJoin );
                }
                return false;
            }
            const SessionLanStateInfo state = s->pLan->getState();
            if( isLanInTransition( state ) )
            {
                return false;
            }
            // A client also waits until it has a host machine handle before taking over the LAN
            // game's state.
            if( isLanSettledIn( state, hosting ? SessionLanState_Host : SessionLanState_Client ) )
            {
                if( !hosting && s->hostMachineHandle == 0u )
                {
                    return false;
                }
                syncWithLanGame( s );
                return true;
            }
            // Reached when the LAN state is neither in transition nor settled in the expected
            // state: the session falls back to Lobby.
            traceError( hosting ? "[session] Host LAN game failed.\n" : "[session] Join LAN game failed.\n" );
            s->tree.startTransition( SessionState_Lobby );
            return false;
        }

        case SessionStep_JoinPlayers:
            if( entering )
            {
                if( firstCall )
                {
                    // The network is marked ready before updateNetwork and updateBandwidth run, so
                    // that both see it.
                    s->networkReady = 1u;
                    updateNetwork( s );
                    updateBandwidth( s, 0u );
                    if( s->role == SessionRole_Client )
                    {
                        // Start of the join timeout, which is checked on every later call.
                        s->joinStartTime = s->clock;
                        const SessionPlayerSlot* pPlayers[ 2 ] = {};
                        uint32_t count = 0u;
                        for( const SessionPlayerSlot& player : s->players )
                        {
                            // Only the first two occupied slots go into the JoinGame message.
                            if( player.handle != 0u && count < 2u )
                            {
                                pPlayers[ count++ ] = &player;
                            }
                        }
                        if( !sendJoinGame( s, pPlayers, count ) )
                        {
                            s->tree.startTransition( SessionState_Lobby );
                            return false;
                        }
                    }
                }
                // Strictly greater: with joinStartTime 3e9 and clock 13.5e9, the difference 10.5e9
                // exceeds 1e10, so the join times out and the session returns to Lobby.
                if( s->role == SessionRole_Client && s->clock - s->joinStartTime > JoinTimeoutNs )
                {
                    traceError( "[session] Join players timed out, because we received no session information.\n" );
                    s->tree.startTransition( SessionState_Lobby );
                    return false;
                }
                // Finished when no occupied slot is still in transition.
                return !isAnyPlayerSlotInTransition( s );
            }
            // Leaving: slots with a user that are not already moving to Free go back to Local, and
            // all others go to Free; later calls wait for them to settle.
            if( firstCall )
            {
                for( SessionPlayerSlot& player : s->players )
                {
                    if( player.handle != 0u )
                    {
                        player.tree.startTransition( player.userHandle != 0u && !isMovingToFree( player ) ? SessionPlayerState_Local
                                                                                                          : SessionPlayerState_Free );
                    }
                }
                return false;
            }
            return !isAnyPlayerSlotInTransition( s );

        default:
            return true;
        }
    }

    // The player-slot counterpart of updateSessionStep for the slot at the given index, with the
    // same return and firstCall rules.
    bool session_internal::updatePlayerSlot( Session* s, uint32_t slot, uint32_t stepId, bool entering, bool firstCall )
    {
        SessionPlayerSlot* pPlayer = &s->players[ slot ];
        switch( stepId )
        {
        case SessionPlayerStep_Reserve:
            if( !entering )
            {
                // Leaving Reserve is the point where the player is removed from the slot.
                removePlayer( s, slot );
            }
            return true;

        case SessionPlayerStep_ConnectLocalToGame:
            return true;

        case SessionPlayerStep_JoinGame:
        case SessionPlayerStep_WaitForJoin:
            if( !entering )
            {
                // Leaving either join step clears the join fields, so that a later join starts
                // from nothing.
                pPlayer->machineType = SessionMachineType_Invalid;
                pPlayer->playerIdKind = 0u;
                pPlayer->joinCompleted = 0u;
                return true;
            }
            if( stepId == SessionPlayerStep_JoinGame )
            {
                // After the first call, the step waits for joinCompleted, which
                // mirrorSessionInformation sets once the host lists the player.
                if( !firstCall )
                {
                    return pPlayer->joinCompleted != 0u;
                }
                // Outside a game, a host finishes at once; a client returns false and then waits
                // for joinCompleted on later calls.
                if( !Session::isInGame( s ) )
                {
                    return s->role != SessionRole_Client;
                }
                if( s->role == SessionRole_Client )
                {
                    // A client asks its host to take just this one player.
                    const SessionPlayerSlot* pPlayers[ 1 ] = { pPlayer };
                    sendJoinGame( s, pPlayers, 1u );
                    return false;
                }
                // A host announces the new player, bound to its own local machine, to every remote
                // machine through SessionInformation.
                SessionProtocolMessage message{};
                message.hasSessionInformationData = true;
                SessionMessageSessionInformationData& information = message.sessionInformationData;
                information.playerCount = 1u;
                information.players[ 0 ] = SessionMessagePlayerInformation{ pPlayer->handle, s->localMachineId, makeAccount( *pPlayer ) };
                information.machineCount = 1u;
                information.machines[ 0 ] = SessionMessageMachineInformation{ s->localMachineHandle, s->localMachineId };
                for( SessionMachineSlot& machine : s->machines )
                {
                    if( machine.handle != 0u && machine.local == 0u )
                    {
                        sendSystemMessage( s, machine.pSystemSockets[ SessionProtocolMessageType_SessionInformation ], message );
                    }
                }
                return true;
            }
            {
                SessionLanGameInfo info{};
                // Without a LAN object, a placeholder state is used, but the pLan check below
                // already makes inLanGame false.
                const SessionLanStateInfo state = s->pLan != nullptr ? s->pLan->getState() : SessionLanStateInfo{ 0u, -1 };
                const bool inLanGame = s->networkType == SessionNetworkType_LAN && s->pLan != nullptr &&
                                       ( isLanSettledIn( state, SessionLanState_Host ) || isLanSettledIn( state, SessionLanState_Client ) ) &&
                                       s->pLan->getSessionInfo( &info );
                // Without a LAN game to check against, the slot gives up and heads for Free.
                if( !inLanGame )
                {
                    traceError( "[session] Unable to wait for player. Could not get game info. Remove Player: 0x%08x\n",
                                pPlayer->handle );
                    pPlayer->tree.startTransition( SessionPlayerState_Free );
                    return false;
                }
                if( firstCall )
                {
                    // The deadline is set only on the first call: with a clock of 2e9, the seat
                    // waits until 7e9.
                    pPlayer->joinDeadline = s->clock + SeatTimeoutNs;
                }
                // No more than four LAN slots are searched, even if slotCount is larger.
                const uint32_t slotCount = info.slotCount < 4u ? info.slotCount : 4u;
                for( uint32_t index = 0u; index < slotCount; ++index )
                {
                    // Only a player whose id is of kind 1 can be matched against the LAN game's
                    // list.
                    if( pPlayer->playerIdKind == 1u && LanPlayerId::equals( info.slots[ index ].playerId, pPlayer->playerId ) )
                    {
                        return true;
                    }
                }
                // A seat that the LAN game never confirms is given back, so that no join can hold it for good. A
                // client's mirrored players wait as long as its LAN game takes to list them.
                if( s->role == SessionRole_Host && s->clock >= pPlayer->joinDeadline )
                {
                    // Warnings are rate-limited per slot, using the low two bits of the handle.
                    traceRateLimited(
                        &s->peerWarnings, s->clock, TraceLevel_Warning, pPlayer->handle & 3u,
                        "[session] Player 0x%08x was not listed by the LAN game in time. Remove Player.\n",
                        pPlayer->handle );
                    pPlayer->tree.startTransition( SessionPlayerState_Free );
                }
                // The step keeps waiting while the player is unlisted and, on a host, the deadline
                // has not passed.
                return false;
            }

        default:
            return true;
        }
    }
}
