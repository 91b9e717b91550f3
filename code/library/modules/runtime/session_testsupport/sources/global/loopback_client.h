#pragma once

#include "session/sources/global/session_client.h"
#include "session/sources/global/session_lan_system.h"

#include "base/sources/global/timer.h"
#include "testsupport/sources/global/test_allocator.h"
#include "user/sources/global/user_system.h"
#include "lan/sources/global/lan_system.h"
#include "os/sources/global/event_notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace quor::test
{
    // The session's status as its main-thread snapshot shows it.
    inline SessionStatus getSessionStatus( SessionSystem* pSystem )
    {
        SessionStatus status{};
        Session::getSessionInfo( &status, pSystem );
        return status;
    }

    // Where the LAN server of a session that hosts through its own LAN system listens, once hosting.
    inline NetworkAddress getHostedLanAddress( const SessionSystem* pSystem )
    {
        return static_cast< const LanSystemSessionLan* >( pSystem->pOwnedLan )->getLanSystem()->serverAddress;
    }

    // A client machine of its own over real loopback sockets: the engine's LAN system on the client side (search,
    // join, leave) under the session's client branch, with one local player. The session leaves three things of a
    // client to its caller, and this driver supplies them: the game to join, the local player's slot (joined with the
    // LAN game, it takes its LAN player id once the LAN game lists it), and the player's sockets toward the host.
    // The thread that drives the client runs both the main thread's part and the session thread's part of it.
    class LoopbackClient
    {
      public:
        // Only against a hung run: a waiting test ends as soon as its condition holds, on a busy machine too.
        static constexpr std::chrono::seconds Timeout{ 300 };

        LoopbackClient( const ProtocolChannelDefinitions& channels, const SessionKey& key,
                        const char* pUserName = "Loopback" )
        {
            m_pUsers = UserSystem::create( &m_allocator, pUserName );
            EXPECT_NE( m_pUsers, nullptr );
            if( m_pUsers == nullptr )
            {
                return;
            }
            m_user = UserSystem::addLocalPlayer( m_pUsers ).value;
            LanCreateParameters lanParameters{};
            lanParameters.pUserSystem = m_pUsers;
            lanParameters.serverAddress = NetworkAddress{ makeIp4Address( 127u, 0u, 0u, 1u ), 0u };
            lanParameters.pServerName = pUserName;
            const Result< LanSystem* > lan = LanSystem::create( &m_allocator, lanParameters );
            EXPECT_TRUE( lan.isOk() );
            if( !lan.isOk() )
            {
                return;
            }
            m_pLan = std::make_unique< ClientLan >( lan.value, m_user );

            SessionCreateParameters parameters{};
            parameters.pUserSystem = m_pUsers;
            parameters.serverAddress = lanParameters.serverAddress;
            parameters.pServerName = pUserName;
            parameters.messageMemorySize = 8u * 1024u * 1024u;
            parameters.packetBufferSize = 12928u;
            parameters.channelDefinitions = channels;
            parameters.pLan = m_pLan.get();
            parameters.manualUpdate = true;
            const Result< SessionSystem* > created = createSessionSystem( &m_allocator, parameters );
            EXPECT_TRUE( created.isOk() );
            m_pSystem = created.value;
            if( m_pSystem != nullptr )
            {
                m_pSystem->session.key = key;
                m_pLan->setSession( &m_pSystem->session );
            }
            m_lastUpdateNs = getTimeNs();
        }

        ~LoopbackClient()
        {
            if( m_pSystem != nullptr )
            {
                if( Session::isInGame( session() ) || session_client::isChangingState( session() ) )
                {
                    leave();
                }
                freeLocalPlayer();
                EXPECT_TRUE( Session::destroy( &m_allocator, m_pSystem ) );
            }
            const auto deadline = std::chrono::steady_clock::now() + Timeout;
            while( m_pLan != nullptr && !m_pLan->destroy() && std::chrono::steady_clock::now() < deadline )
            {
                m_pLan->update( getTimeNs() );
                std::this_thread::yield();
            }
            m_pLan.reset();
            if( m_pUsers != nullptr )
            {
                UserSystem::removePlayer( m_pUsers, m_user );
                UserSystem::destroy( &m_allocator, m_pUsers );
            }
        }

        LoopbackClient( const LoopbackClient& ) = delete;
        LoopbackClient& operator=( const LoopbackClient& ) = delete;

        // Its LAN system and session were created.
        bool isReady() const { return m_pSystem != nullptr; }
        SessionSystem* system() const { return m_pSystem; }
        Session* session() const { return &m_pSystem->session; }
        LanSystem* lan() const { return m_pLan->getLanSystem(); }
        UserHandle user() const { return m_user; }

        // Called once per frame after the client's own work: a host in the same process runs its main thread's part
        // here.
        std::function< void() > onFrame;

        // One frame on the real clock: the session update, then the main thread's part (snapshot, LAN update). Waits
        // for the session's event as its thread would, so that a received datagram ends the wait at once.
        void update()
        {
            const uint64_t now = getTimeNs();
            const uint64_t elapsedNs = now > m_lastUpdateNs ? now - m_lastUpdateNs : 0u;
            m_lastUpdateNs = now;
            Session::update( session(), elapsedNs );
            Session::updateFromMainThread( m_pSystem, float( double( elapsedNs ) / 1e9 ) );
            if( onFrame )
            {
                onFrame();
            }
            session()->pEvent->wait( session_client::getUpdatePeriodNs() );
        }

        // Frames until the condition holds; false when it still does not after the time-out.
        bool updateUntil( const std::function< bool() >& done, std::chrono::milliseconds timeout = Timeout )
        {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            while( std::chrono::steady_clock::now() < deadline )
            {
                update();
                if( done() )
                {
                    return true;
                }
            }
            return false;
        }

        // Asks the address for its game until it answers; false when it did not in time.
        bool findGame( const NetworkAddress& address, LanSearchResult* pResult )
        {
            update();
            LanSystem::searchGameAt( lan(), address );
            return updateUntil(
                [ & ]
                {
                    const Result< uint32_t > count = LanSystem::getSearchResults( lan(), pResult, 1u );
                    if( count.isOk() && count.value == 0u )
                    {
                        // The search timed out unanswered (a loaded machine): ask again.
                        LanSystem::searchGameAt( lan(), address );
                    }
                    return count.isOk() && count.value != 0u;
                } );
        }

        // Joins the game found with the local player: the session tree goes to Client_Lan, whose JoinLan step joins
        // the LAN game and whose JoinPlayers step sends the host the JoinGame; the host's SessionInformation completes
        // the player's JoinGame step. True once the session is in the game with its player; false when it fell back
        // to the lobby or the time ran out.
        bool join( uint32_t gameHandle )
        {
            Session* s = session();
            if( !session_client::startLanJoin( s, gameHandle, m_user ) )
            {
                return false;
            }
            bool fellBack = false;
            updateUntil(
                [ & ]
                {
                    fellBack = session_client::isInLobby( s );
                    return fellBack || ( Session::isInGame( s ) && getLocalPlayer() != nullptr &&
                                         session_client::isLocalPlayerInSession( getLocalPlayer() ) );
                } );
            return !fellBack && Session::isInGame( s );
        }

        // The local player's slot, none when it has none.
        SessionPlayerSlot* getLocalPlayer() const { return session_client::findLocalPlayer( session(), m_user ); }

        // Leaves the game as the server does at shut-down; true once the session and its LAN are back in the lobby.
        bool leave()
        {
            Session::postShutdownCommand( m_pSystem );
            return updateUntil(
                [ & ]
                {
                    const SessionLanStateInfo lan = m_pLan->getState();
                    return session_client::isInLobby( session() ) &&
                           isLanSettledIn( lan, SessionLanState_Initialized );
                } );
        }

        // The local player's socket on a game channel: what it sends reaches the host's socket of this player and
        // channel, and what that socket sends arrives here.
        SessionSocket* openSocket( uint32_t gameChannel )
        {
            return session_client::openPlayerSocket( session(), getLocalPlayer(), gameChannel );
        }

        void closeSocket( SessionSocket* pSocket ) { session_client::closePlayerSocket( session(), pSocket ); }

      private:
        // The LAN system as the session sees it, with what a client needs besides: the join brings the local player
        // into the LAN game, and the local player's slot takes its LAN player id once the LAN game lists the player.
        class ClientLan final : public SessionLan
        {
          public:
            ClientLan( LanSystem* pSystem, UserHandle user ) : m_lan( pSystem ), m_user( user ) {}

            void setSession( Session* pSession ) { m_pSession = pSession; }
            LanSystem* getLanSystem() const { return m_lan.getLanSystem(); }

            void update( uint64_t nowNs ) override { m_lan.update( nowNs ); }
            void hostGame( const GameParameters& parameters, uint32_t maxSlots, bool visible ) override
            {
                m_lan.hostGame( parameters, maxSlots, visible );
            }
            void joinGame( uint32_t gameHandle ) override
            {
                LanJoinParameters join{};
                join.gameHandle = gameHandle;
                join.users[ 0 ] = m_user;
                join.userCount = 1u;
                LanSystem::joinGame( m_lan.getLanSystem(), join );
            }
            void leaveGame() override { m_lan.leaveGame(); }
            void updateGameInfo( const GameParameters& parameters ) override { m_lan.updateGameInfo( parameters ); }
            SessionLanStateInfo getState() override { return m_lan.getState(); }
            bool getSessionInfo( SessionLanGameInfo* pInfo ) override
            {
                if( !m_lan.getSessionInfo( pInfo ) )
                {
                    return false;
                }
                for( uint32_t index = 0u; index < pInfo->slotCount && m_pSession != nullptr; ++index )
                {
                    if( pInfo->slots[ index ].userHandle != m_user )
                    {
                        continue;
                    }
                    for( SessionPlayerSlot& player : m_pSession->players )
                    {
                        if( player.handle != 0u && player.userHandle == m_user && player.playerIdKind == 0u )
                        {
                            player.playerIdKind = 1u;
                            player.playerId = pInfo->slots[ index ].playerId;
                        }
                    }
                }
                return true;
            }
            void confirmSessionJoin( const LanPlayerId& playerId ) override { m_lan.confirmSessionJoin( playerId ); }
            bool allocatePacket( SessionLanPacket* pPacket, uint16_t size ) override
            {
                return m_lan.allocatePacket( pPacket, size );
            }
            void sendGameMessage( SessionLanPacket* pPacket, uint16_t peerIndex ) override
            {
                m_lan.sendGameMessage( pPacket, peerIndex );
            }
            void beginSendBatch() override { m_lan.beginSendBatch(); }
            void endSendBatch() override { m_lan.endSendBatch(); }
            ErrorId receiveGameMessage( SessionLanReceivedPacket* pPacket ) override
            {
                return m_lan.receiveGameMessage( pPacket );
            }
            void freeMessage( SessionLanReceivedPacket* pPacket ) override { m_lan.freeMessage( pPacket ); }
            Result< uint64_t > setReceiveNotifier( EventNotifier* pNotifier ) override
            {
                return m_lan.setReceiveNotifier( pNotifier );
            }
            void clearReceiveNotifier( uint64_t registration ) override { m_lan.clearReceiveNotifier( registration ); }
            bool destroy() override { return m_lan.destroy(); }

          private:
            LanSystemSessionLan m_lan;
            UserHandle m_user;
            Session* m_pSession = nullptr;
        };

        // After leaving, the local player is back in Local; it goes before the session does.
        void freeLocalPlayer()
        {
            SessionPlayerSlot* pPlayer = getLocalPlayer();
            if( pPlayer == nullptr )
            {
                return;
            }
            session_client::releaseLocalPlayer( pPlayer );
            updateUntil( [ & ] { return session()->playerCount == 0u; } );
        }

        RecordingAllocator m_allocator;
        UserSystem* m_pUsers = nullptr;
        UserHandle m_user = 0u;
        std::unique_ptr< ClientLan > m_pLan;
        SessionSystem* m_pSystem = nullptr;
        uint64_t m_lastUpdateNs = 0u;
    };
}  // namespace quor::test
