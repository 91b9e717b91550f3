#pragma once

// The client side of a session that joins a LAN game hosted by another machine. The server only hosts; a client
// machine (the loopback clients of the tests) drives its session through these besides Session's own API.

#include "session/sources/global/session.h"

#include <cstdint>

namespace quor::session_client
{
    // How long the session thread waits for its event between two updates.
    uint64_t getUpdatePeriodNs();

    // The session is in the lobby: neither hosting nor in a game, and no change of state under way.
    bool isInLobby( const Session* pSession );
    // The session is between two states.
    bool isChangingState( const Session* pSession );

    // Starts joining the LAN game with a local player of the user: the session goes to Client_Lan, whose steps join
    // the LAN game and send the host the player's JoinGame. False when the session is not in the lobby or has no
    // free player slot.
    bool startLanJoin( Session* pSession, uint32_t gameHandle, uint32_t userHandle );
    // The local player's slot of the user, null when it has none.
    SessionPlayerSlot* findLocalPlayer( Session* pSession, uint32_t userHandle );
    // The host has taken the local player into the game.
    bool isLocalPlayerInSession( const SessionPlayerSlot* pPlayer );
    // Frees a local player's slot (after leaving the game).
    void releaseLocalPlayer( SessionPlayerSlot* pPlayer );

    // The local player's socket on a game channel: what it sends reaches the host's socket of this player and channel,
    // and what that socket sends arrives here. Null when the player or the socket store has none.
    SessionSocket* openPlayerSocket( Session* pSession, SessionPlayerSlot* pPlayer, uint32_t gameChannel );
    void closePlayerSocket( Session* pSession, SessionSocket* pSocket );
}
