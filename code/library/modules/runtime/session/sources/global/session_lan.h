#pragma once

#include "lan/sources/global/lan_protocol.h"

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    struct EventNotifier;

    // What the session sees of the LAN game: the LAN system's states and room, and its game datagrams. The session
    // reaches the LAN only through this, so that its trees and paths can also run against a LAN of a test's making.
    enum SessionLanState : uint32_t
    {
        SessionLanState_Initialized = 0u,
        SessionLanState_Host = 1u,
        SessionLanState_Client = 2u,
    };

    struct SessionLanStateInfo
    {
        uint32_t state;
        int32_t targetState;  // -1 while settled
    };

    struct SessionLanSlot
    {
        LanPlayerId playerId;
        uint32_t userHandle;  // a local user of the LAN system, 0 for a player of another machine
        char displayName[ 64 ];
        uint16_t peerIndex;  // the LAN peer the player is reached through; 255 for a local player
    };

    struct SessionLanGameInfo
    {
        GameParameters gameParameters;
        uint32_t maxPacketSize;  // datagram budget, crypto header included
        LanPlayerId hostPlayerId;
        uint32_t slotCount;
        SessionLanSlot slots[ 4 ];
    };

    struct SessionLanPacket
    {
        uint8_t* pData;
        uint16_t capacity;
        uint16_t length;
        void* pMessage;
    };

    struct SessionLanReceivedPacket
    {
        const uint8_t* pData;
        uint16_t size;
        uint16_t peerIndex;
        void* pMessage;
        // The rate-limiter source of the sender's address: what lines of a sender that is no peer count against.
        uint64_t senderSource;
    };

    class SessionLan
    {
    public:
        virtual ~SessionLan() = default;
        virtual void update( uint64_t nowNs ) = 0;
        virtual void hostGame( const GameParameters& parameters, uint32_t maxSlots, bool visible ) = 0;
        virtual void joinGame( uint32_t gameHandle ) = 0;
        virtual void leaveGame() = 0;
        virtual void updateGameInfo( const GameParameters& parameters ) = 0;
        virtual SessionLanStateInfo getState() = 0;
        virtual bool getSessionInfo( SessionLanGameInfo* pInfo ) = 0;
        // The player's client completed the session join: the LAN game keeps its seat.
        virtual void confirmSessionJoin( const LanPlayerId& playerId ) = 0;
        // A datagram buffer of size bytes (1 to 2,048); false when none can be had.
        virtual bool allocatePacket( SessionLanPacket* pPacket, uint16_t size ) = 0;
        // Takes the packet over in every case.
        virtual void sendGameMessage( SessionLanPacket* pPacket, uint16_t peerIndex ) = 0;
        // The packets given between the two leave together: the sending thread is woken once, at the end, rather
        // than once per datagram.
        virtual void beginSendBatch() {}
        virtual void endSendBatch() {}
        // ErrorId_Ok with the oldest received game datagram, another code when none is waiting.
        virtual ErrorId receiveGameMessage( SessionLanReceivedPacket* pPacket ) = 0;
        virtual void freeMessage( SessionLanReceivedPacket* pPacket ) = 0;
        virtual Result< uint64_t > setReceiveNotifier( EventNotifier* pNotifier ) = 0;
        // The notifier that a received protocol message (the main thread's work) signals; null clears it.
        virtual void setMainThreadNotifier( EventNotifier* ) {}
        virtual void clearReceiveNotifier( uint64_t registration ) = 0;
        // False while it must be called again.
        virtual bool destroy() = 0;
    };

    // LAN states as the session tests them.
    inline bool isLanSettledIn( const SessionLanStateInfo& info, uint32_t state )
    {
        return info.targetState < 0 && info.state == state;
    }
    inline bool isLanInTransition( const SessionLanStateInfo& info ) { return info.targetState >= 0; }
}
