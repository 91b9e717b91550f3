/*
 * FakeLan is a SessionLan whose behaviour the test controls. hostGame, joinGame and leaveGame only
 * set a target state, which getState applies at once when settleAtOnce is set; otherwise the test
 * calls settle itself, and failHosting turns a hosting attempt back to Initialized. Every command
 * is logged in calls, outgoing packets are copied into sent, and receiveGameMessage takes
 * datagrams from incoming in order. Each packet buffer is a heap object held in pMessage. The fake
 * frees it on send or in freeMessage, and counts packets allocated and sent so tests can compare
 * the two.
 */
#pragma once

#include "session/sources/global/session_lan.h"

#include <deque>
#include <string>
#include <vector>

namespace quor::test
{
    // A LAN of the test's making: its state moves when the test says, its room is what the test puts there, and
    // datagrams are recorded or injected.
    class FakeLan : public SessionLan
    {
    public:
        struct Sent
        {
            std::vector< uint8_t > bytes;
            uint16_t peerIndex;
        };

        // A targetState of -1 means no transition is pending.
        SessionLanStateInfo state{ SessionLanState_Initialized, -1 };
        bool settleAtOnce = true;       // hostGame/leaveGame settle at the next getState
        bool failHosting = false;       // hosting settles back in Initialized
        SessionLanGameInfo info{};
        std::vector< Sent > sent;
        std::deque< Sent > incoming;
        std::vector< std::string > calls;
        uint32_t allocatedPackets = 0u;
        uint32_t freedPackets = 0u;
        bool notifierSet = false;

        void update( uint64_t ) override {}
        void hostGame( const GameParameters& parameters, uint32_t maxSlots, bool visible ) override
        {
            calls.push_back( "hostGame " + std::to_string( maxSlots ) + ( visible ? " visible" : " hidden" ) );
            info.gameParameters = parameters;
            state.targetState = int32_t( SessionLanState_Host );
        }
        void joinGame( uint32_t ) override
        {
            calls.push_back( "joinGame" );
            state.targetState = int32_t( SessionLanState_Client );
        }
        void leaveGame() override
        {
            calls.push_back( "leaveGame" );
            state.targetState = int32_t( SessionLanState_Initialized );
        }
        void updateGameInfo( const GameParameters& parameters ) override
        {
            calls.push_back( "updateGameInfo" );
            info.gameParameters = parameters;
        }
        SessionLanStateInfo getState() override
        {
            // Settles only when a transition is pending, so repeated getState calls with nothing
            // pending return the same state.
            if( settleAtOnce && state.targetState >= 0 )
            {
                settle();
            }
            return state;
        }
        void settle()
        {
            // With failHosting set, a pending Host transition settles back in Initialized.
            if( state.targetState == int32_t( SessionLanState_Host ) && failHosting )
            {
                state = SessionLanStateInfo{ SessionLanState_Initialized, -1 };
                return;
            }
            // Moves to the target and clears it to -1.
            state = SessionLanStateInfo{ uint32_t( state.targetState ), -1 };
        }
        bool getSessionInfo( SessionLanGameInfo* pInfo ) override
        {
            // Returns no info while the LAN is idle in Initialized with nothing pending.
            if( state.state == SessionLanState_Initialized && state.targetState < 0 )
            {
                return false;
            }
            *pInfo = info;
            return true;
        }
        std::vector< LanPlayerId > confirmed;
        void confirmSessionJoin( const LanPlayerId& playerId ) override { confirmed.push_back( playerId ); }
        // Accepts sizes from 1 to 2048. The heap vector held in pMessage backs pData until
        // sendGameMessage frees it.
        bool allocatePacket( SessionLanPacket* pPacket, uint16_t size ) override
        {
            if( size == 0u || size > 2048u )
            {
                return false;
            }
            ++allocatedPackets;
            auto* pBytes = new std::vector< uint8_t >( size );
            pPacket->pData = pBytes->data();
            pPacket->capacity = size;
            pPacket->length = 0u;
            pPacket->pMessage = pBytes;
            return true;
        }
        void sendGameMessage( SessionLanPacket* pPacket, uint16_t peerIndex ) override
        {
            auto* pBytes = static_cast< std::vector< uint8_t >* >( pPacket->pMessage );
            // Trims the buffer to the bytes actually written before copying it into sent.
            pBytes->resize( pPacket->length );
            sent.push_back( Sent{ *pBytes, peerIndex } );
            // The packet's pData points into freed memory from here on.
            delete pBytes;
            ++freedPackets;
        }
        ErrorId receiveGameMessage( SessionLanReceivedPacket* pPacket ) override
        {
            // An empty queue returns TimeOut.
            if( incoming.empty() )
            {
                return ErrorId_TimeOut;
            }
            // A heap copy keeps pData valid after the queue entry is popped, until freeMessage
            // deletes it.
            auto* pSent = new Sent( incoming.front() );
            incoming.pop_front();
            pPacket->pData = pSent->bytes.data();
            pPacket->size = uint16_t( pSent->bytes.size() );
            pPacket->peerIndex = pSent->peerIndex;
            pPacket->pMessage = pSent;
            return ErrorId_Ok;
        }
        void freeMessage( SessionLanReceivedPacket* pPacket ) override { delete static_cast< Sent* >( pPacket->pMessage ); }
        // Only one notifier at a time: a second call fails with InUse until clearReceiveNotifier.
        // The id returned is always 1.
        Result< uint64_t > setReceiveNotifier( EventNotifier* ) override
        {
            if( notifierSet )
            {
                return Result< uint64_t >::failure( ErrorId_InUse );
            }
            notifierSet = true;
            return Result< uint64_t >::success( 1u );
        }
        void clearReceiveNotifier( uint64_t ) override { notifierSet = false; }
        bool destroy() override { return true; }

        // A remote player in the room, reached through the peer; a player already there takes the name and peer.
        void addPlayer( const LanPlayerId& playerId, const char* pName, uint16_t peerIndex = 0u )
        {
            // Looks for an existing slot with this player; if there is none, index ends at
            // slotCount.
            uint32_t index = 0u;
            while( index < info.slotCount && !LanPlayerId::equals( info.slots[ index ].playerId, playerId ) )
            {
                ++index;
            }
            if( index == info.slotCount )
            {
                // The room holds four slots, and a fifth new player is ignored without notice.
                if( info.slotCount == 4u )
                {
                    return;
                }
                ++info.slotCount;
            }
            SessionLanSlot& slot = info.slots[ index ];
            slot.playerId = playerId;
            slot.userHandle = 0u;
            slot.peerIndex = peerIndex;
            // snprintf cuts a name that is too long to fit the slot.
            snprintf( slot.displayName, sizeof( slot.displayName ), "%s", pName );
        }
        bool lists( const LanPlayerId& playerId ) const
        {
            for( uint32_t index = 0u; index < info.slotCount; ++index )
            {
                if( LanPlayerId::equals( info.slots[ index ].playerId, playerId ) )
                {
                    return true;
                }
            }
            return false;
        }
        // Slots after index move down one place, so their order is kept. index is expected to be
        // below slotCount.
        void removePlayer( uint32_t index )
        {
            for( uint32_t slot = index; slot + 1u < info.slotCount; ++slot )
            {
                info.slots[ slot ] = info.slots[ slot + 1u ];
            }
            --info.slotCount;
        }
    };
}
