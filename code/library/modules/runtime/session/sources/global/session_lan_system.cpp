/*
 * Adapts the engine's LAN system to the session's LAN interface: each method forwards to a
 * LanSystem call on the held system and converts between the LAN system's records and the
 * session's own. Room information is narrowed to at most four valid slots. Datagrams sent between
 * beginSendBatch and endSendBatch are queued without waking the sender, and endSendBatch then
 * wakes it once. Received datagrams are read through the registration that setReceiveNotifier
 * stores and clearReceiveNotifier releases, so receiving needs a notifier set first.
 */
#include "session/sources/global/session_lan_system.h"

#include "base/sources/global/unicode.h"

#include <cstring>

namespace quor
{
    void LanSystemSessionLan::update( uint64_t nowNs ) { LanSystem::update( m_pSystem, nowNs ); }

    void LanSystemSessionLan::hostGame( const GameParameters& parameters, uint32_t maxSlots, bool visible )
    {
        // Value-initialized, so any field of LanHostParameters not set below starts from its
        // default, or zero when the type gives none.
        LanHostParameters host{};
        host.gameParameters = parameters;
        host.maxSlots = maxSlots;
        host.visible = visible;
        LanSystem::hostGame( m_pSystem, host );
    }

    void LanSystemSessionLan::joinGame( uint32_t gameHandle )
    {
        LanJoinParameters join{};
        join.gameHandle = gameHandle;
        LanSystem::joinGame( m_pSystem, join );
    }

    void LanSystemSessionLan::leaveGame() { LanSystem::leaveGame( m_pSystem ); }

    void LanSystemSessionLan::updateGameInfo( const GameParameters& parameters )
    {
        LanSystem::updateGameInfo( m_pSystem, parameters );
    }

    SessionLanStateInfo LanSystemSessionLan::getState()
    {
        const LanStateInfo state = LanSystem::getState( m_pSystem );
        // targetState passes through unchanged; a negative value means the LAN is settled, which
        // isLanSettledIn and isLanInTransition test.
        return SessionLanStateInfo{ state.state, state.targetState };
    }

    bool LanSystemSessionLan::getSessionInfo( SessionLanGameInfo* pInfo )
    {
        LanSessionInfo room{};
        // On failure *pInfo is left as it was, and the caller must not read it.
        if( !LanSystem::getSessionInfo( m_pSystem, &room ) )
        {
            return false;
        }
        *pInfo = SessionLanGameInfo{};
        pInfo->gameParameters = room.gameParameters;
        pInfo->maxPacketSize = room.maxPacketSize;
        pInfo->hostPlayerId = room.hostPlayerId;
        // Copies the room's valid slots in order into the next free session slots, skipping empty
        // ones, and stops at four even if the room holds more; for example, valid room slots 0, 2
        // and 5 become session slots 0, 1 and 2, with slotCount 3.
        for( uint32_t index = 0u; index < LanRoomSlotCount && pInfo->slotCount < 4u; ++index )
        {
            const LanRoomSlot& slot = room.slots[ index ];
            if( !slot.playerId.isValid )
            {
                continue;
            }
            SessionLanSlot& target = pInfo->slots[ pInfo->slotCount++ ];
            target.playerId = slot.playerId;
            target.userHandle = slot.userHandle;
            target.peerIndex = slot.peerIndex;
            // The room's name is longer than the session's field: cut between characters.
            copyUtf8String( target.displayName, sizeof( target.displayName ), slot.displayName );
        }
        return true;
    }

    void LanSystemSessionLan::setMainThreadNotifier( EventNotifier* pNotifier )
    {
        LanSystem::setProtocolNotifier( m_pSystem, pNotifier );
    }

    void LanSystemSessionLan::confirmSessionJoin( const LanPlayerId& playerId )
    {
        LanSystem::confirmSessionJoin( m_pSystem, playerId );
    }

    bool LanSystemSessionLan::allocatePacket( SessionLanPacket* pPacket, uint16_t size )
    {
        LanGamePacket packet{};
        if( !LanSystem::allocatePacket( m_pSystem, size, &packet ) )
        {
            return false;
        }
        pPacket->pData = packet.pData;
        pPacket->capacity = packet.capacity;
        // Starts empty: the caller writes the datagram and sets length before handing the packet
        // to sendGameMessage.
        pPacket->length = 0u;
        pPacket->pMessage = packet.pMessage;
        return true;
    }

    void LanSystemSessionLan::sendGameMessage( SessionLanPacket* pPacket, uint16_t peerIndex )
    {
        // Rebuilds the LAN system's packet from the fields allocatePacket filled; pMessage is the
        // LanMessage that call handed out.
        const LanGamePacket packet{ static_cast< LanMessage* >( pPacket->pMessage ), pPacket->pData, pPacket->capacity,
                                    pPacket->length };
        // The last argument wakes the sending thread at once only outside a batch; inside a batch
        // the datagram is only queued.
        LanSystem::sendGameMessage( m_pSystem, packet, peerIndex, !m_batching );
        // Records that the batch queued a datagram without a wake, so endSendBatch knows to wake
        // the sender; once set, it stays set until endSendBatch.
        m_batchQueued = m_batchQueued || m_batching;
    }

    void LanSystemSessionLan::beginSendBatch() { m_batching = true; }

    void LanSystemSessionLan::endSendBatch()
    {
        // An empty batch wakes nothing.
        if( m_batchQueued )
        {
            LanSystem::wakeGameSender( m_pSystem );
        }
        // Both flags are cleared, so the next send outside a batch wakes the sender again.
        m_batching = false;
        m_batchQueued = false;
    }

    ErrorId LanSystemSessionLan::receiveGameMessage( SessionLanReceivedPacket* pPacket )
    {
        LanReceivedPacket packet{};
        const ErrorId error = LanSystem::receiveGameMessage( m_pSystem, m_pRegistration, 0u, &packet );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        pPacket->pData = packet.pData;
        pPacket->size = packet.size;
        pPacket->peerIndex = packet.peerIndex;
        pPacket->pMessage = packet.pMessage;
        // The rate-limiter source comes from the sender's address, so lines about a sender count
        // against that address even when it is no peer.
        pPacket->senderSource = getLanWarningSource( packet.pMessage->address );
        return ErrorId_Ok;
    }

    void LanSystemSessionLan::freeMessage( SessionLanReceivedPacket* pPacket )
    {
        // Rebuilds the LAN system's record from the fields receiveGameMessage filled, so pPacket
        // must be one that call returned.
        const LanReceivedPacket packet{ static_cast< LanMessage* >( pPacket->pMessage ), pPacket->pData, pPacket->size,
                                        pPacket->peerIndex };
        LanSystem::freeMessage( m_pSystem, packet );
    }

    Result< uint64_t > LanSystemSessionLan::setReceiveNotifier( EventNotifier* pNotifier )
    {
        const Result< LanReceiveRegistration* > registration = LanSystem::setReceiveNotifier( m_pSystem, pNotifier );
        if( !registration.isOk() )
        {
            return Result< uint64_t >::failure( registration.error );
        }
        // Only one registration is kept. The returned handle is always 1, and clearReceiveNotifier
        // ignores it and uses the stored pointer instead.
        m_pRegistration = registration.value;
        return Result< uint64_t >::success( 1u );
    }

    void LanSystemSessionLan::clearReceiveNotifier( uint64_t )
    {
        // Guarded, so a second clear, or one with no registration, does nothing.
        if( m_pRegistration != nullptr )
        {
            LanSystem::clearReceiveNotifier( m_pSystem, m_pRegistration );
            m_pRegistration = nullptr;
        }
    }

    // Returns false while the LAN system needs another call to finish, as the interface requires.
    bool LanSystemSessionLan::destroy() { return LanSystem::destroy( m_pSystem ); }
}
