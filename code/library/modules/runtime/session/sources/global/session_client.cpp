/*
 * Client-side operations on a Session that joins a LAN game hosted elsewhere. startLanJoin claims
 * the first free player slot, gives it a handle and starts both the player's and the session's
 * transitions. findLocalPlayer, isLocalPlayerInSession and releaseLocalPlayer then work on that
 * slot. openPlayerSocket takes a socket from session_internal for a game channel and records it as
 * the receiving socket in the player's first socket table. closePlayerSocket clears that entry
 * before unregistering the socket.
 */
#include "session/sources/global/session_client.h"

#include "session/sources/global/session_internal.h"

namespace quor::session_client
{
    uint64_t getUpdatePeriodNs() { return SessionUpdatePeriodNs; }

    bool isInLobby( const Session* pSession ) { return pSession->tree.currentState == SessionState_Lobby; }

    // A negative state marks a transition under way; processCommands refuses to start hosting in
    // the same case.
    bool isChangingState( const Session* pSession ) { return pSession->tree.currentState < 0; }

    bool startLanJoin( Session* pSession, uint32_t gameHandle, uint32_t userHandle )
    {
        // Finds the first slot whose handle is 0. Both a free slot and the lobby state are
        // required before anything is changed.
        uint32_t slot = 0u;
        while( slot < SessionPlayerSlotCount && pSession->players[ slot ].handle != 0u )
        {
            ++slot;
        }
        if( slot == SessionPlayerSlotCount || pSession->tree.currentState != SessionState_Lobby )
        {
            return false;
        }
        pSession->networkType = SessionNetworkType_LAN;
        pSession->role = SessionRole_Client;
        pSession->gameToJoin = gameHandle;
        // The local player's slot: joined with the LAN game, it takes its LAN player id once the LAN game lists it.
        SessionPlayerSlot& player = pSession->players[ slot ];
        // The modulo keeps the handle within 32 bits, and the +4 keeps it nonzero, since 0 marks a
        // free slot. The low two bits carry the slot, which getPlayerInfo reads back with & 3.
        // Example: counter 0, slot 1 gives 0*4+4+1 = 5, and 5 & 3 = 1. With counter 2^30-2 and
        // slot 3 the handle is 2^32-1.
        player.handle = ( pSession->playerCounter % ( ( 1u << 30u ) - 1u ) ) * 4u + 4u + slot;
        player.userHandle = userHandle;
        player.machineType = SessionMachineType_LocalClient;
        ++pSession->playerCounter;
        ++pSession->playerCount;
        // The player's slot is set up before the session starts Client_Lan.
        player.tree.startTransition( SessionPlayerState_Local_InSession );
        pSession->tree.startTransition( SessionState_Client_Lan );
        return true;
    }

    // Returns the first occupied slot of that user, whatever its machine type.
    SessionPlayerSlot* findLocalPlayer( Session* pSession, uint32_t userHandle )
    {
        for( SessionPlayerSlot& player : pSession->players )
        {
            if( player.handle != 0u && player.userHandle == userHandle )
            {
                return &player;
            }
        }
        return nullptr;
    }

    bool isLocalPlayerInSession( const SessionPlayerSlot* pPlayer )
    {
        return pPlayer->tree.currentState == SessionPlayerState_Local_InSession;
    }

    void releaseLocalPlayer( SessionPlayerSlot* pPlayer ) { pPlayer->tree.startTransition( SessionPlayerState_Free ); }

    SessionSocket* openPlayerSocket( Session* pSession, SessionPlayerSlot* pPlayer, uint32_t gameChannel )
    {
        if( pPlayer == nullptr )
        {
            return nullptr;
        }
        // Registration files the socket under the player's slot + 9 (the target the host listens to); the host's
        // messages carry the slot itself, which the receive path looks up in the first table, so the socket is put
        // there as the receiving one too.
        const uint32_t slot = uint32_t( pPlayer - pSession->players );
        // Game channels follow the system channels, so game channel 0 is channel 5.
        const uint32_t channel = SessionSystemChannelCount + gameChannel;
        SessionSocket* pSocket = session_internal::takeSocket( pSession, SessionSocketKind_Player, channel, slot + 9u,
                                                               nullptr, false, true );
        if( pSocket == nullptr )
        {
            return nullptr;
        }
        pPlayer->pSocketTables[ 0 ][ channel ].pReceiving = pSocket;
        // The socket draws on the host machine's token bucket only when that machine is known;
        // otherwise its budget is left as takeSocket set it.
        if( SessionMachineSlot* pHost = session_internal::findMachine( pSession, pSession->hostMachineHandle ) )
        {
            pSocket->pBudget.store( &pHost->tokenBucket );
        }
        return pSocket;
    }

    void closePlayerSocket( Session* pSession, SessionSocket* pSocket )
    {
        // Every player whose first table names this socket as receiving is cleared before
        // unregistering, so the receive path cannot reach the socket afterwards. Players without a
        // table are skipped.
        for( SessionPlayerSlot& player : pSession->players )
        {
            if( player.pSocketTables[ 0 ] != nullptr &&
                player.pSocketTables[ 0 ][ pSocket->channel ].pReceiving == pSocket )
            {
                player.pSocketTables[ 0 ][ pSocket->channel ].pReceiving = nullptr;
            }
        }
        session_internal::unregisterSocket( pSession, pSocket );
    }
}
