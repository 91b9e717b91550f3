/*
 * Declares the session LAN that wraps an engine LanSystem pointer; besides that pointer it keeps
 * only the receive registration and two flags for send batching.
 */
#pragma once

#include "session/sources/global/session_lan.h"

#include "lan/sources/global/lan_system.h"

namespace quor
{
    // The session's LAN over the engine's LAN system, which it owns: destroying it destroys the LAN system.
    class LanSystemSessionLan final : public SessionLan
    {
    public:
        explicit LanSystemSessionLan( LanSystem* pSystem ) : m_pSystem( pSystem ) {}

        // The wrapped system, which this object still owns.
        LanSystem* getLanSystem() const { return m_pSystem; }

        void update( uint64_t nowNs ) override;
        void hostGame( const GameParameters& parameters, uint32_t maxSlots, bool visible ) override;
        void joinGame( uint32_t gameHandle ) override;
        void leaveGame() override;
        void updateGameInfo( const GameParameters& parameters ) override;
        SessionLanStateInfo getState() override;
        bool getSessionInfo( SessionLanGameInfo* pInfo ) override;
        void setMainThreadNotifier( EventNotifier* pNotifier ) override;
        void confirmSessionJoin( const LanPlayerId& playerId ) override;
        bool allocatePacket( SessionLanPacket* pPacket, uint16_t size ) override;
        void sendGameMessage( SessionLanPacket* pPacket, uint16_t peerIndex ) override;
        void beginSendBatch() override;
        void endSendBatch() override;
        ErrorId receiveGameMessage( SessionLanReceivedPacket* pPacket ) override;
        void freeMessage( SessionLanReceivedPacket* pPacket ) override;
        Result< uint64_t > setReceiveNotifier( EventNotifier* pNotifier ) override;
        void clearReceiveNotifier( uint64_t registration ) override;
        bool destroy() override;

    private:
        LanSystem* m_pSystem;
        // Set by setReceiveNotifier and null again after clearReceiveNotifier; receiveGameMessage
        // reads through it.
        LanReceiveRegistration* m_pRegistration = nullptr;
        bool m_batching = false;      // between beginSendBatch and endSendBatch
        bool m_batchQueued = false;   // a datagram was queued in the batch without waking the sender
    };
}
