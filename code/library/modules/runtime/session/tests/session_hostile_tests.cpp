// A hosting session over real loopback sockets under datagrams that an attacker on the same network could send with
// the session key (which every admitted player holds): from a socket that never joined the LAN game, and from a
// machine that did. After each, the host still hosts, the players and machines its SessionInformation lists are
// what they were, and a real client still joins.
#include "session_testsupport/sources/global/loopback_host_session.h"
#include "session_fixture.h"

#include "lan_testsupport/sources/global/raw_lan_peer.h"

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace quor
{
    using namespace test;

    namespace
    {
        using test::TextChat;

        // The host as the server starts it on 127.0.0.1, but driven on the test's thread (no session thread), so
        // that the test may look at its tables between frames.
        struct ManualHost : LoopbackHostSession
        {
            explicit ManualHost( const SessionKey& key )
                : LoopbackHostSession( key, getTestChannelDefinitions(), true, "Hostile Test Host" )
            {
            }

            ~ManualHost()
            {
                Session::postShutdownCommand( pSystem );
                const auto deadline = std::chrono::steady_clock::now() + LoopbackClient::Timeout;
                while( std::chrono::steady_clock::now() < deadline &&
                       ( session()->tree.currentState != SessionState_Lobby || session()->playerCount != 0u ) )
                {
                    frame();
                }
                while( !Session::destroy( &allocator, pSystem ) && std::chrono::steady_clock::now() < deadline )
                {
                    frame();
                }
            }

            Session* session() const { return &pSystem->session; }

            // One frame: the session update, then the main thread's part; waits for the session event as its
            // thread would, so that a received datagram ends the wait at once.
            void frame()
            {
                const uint64_t now = getTimeNs();
                const uint64_t elapsedNs = now > lastUpdateNs ? now - lastUpdateNs : 0u;
                lastUpdateNs = now;
                Session::update( session(), elapsedNs );
                Session::updateFromMainThread( pSystem, float( double( elapsedNs ) / 1e9 ) );
                session()->pEvent->wait( SessionUpdatePeriodNs );
            }

            bool frameUntil( const std::function< bool() >& done )
            {
                const auto deadline = std::chrono::steady_clock::now() + LoopbackClient::Timeout;
                while( std::chrono::steady_clock::now() < deadline )
                {
                    frame();
                    if( done() )
                    {
                        return true;
                    }
                }
                return false;
            }

            // Frames until the session has taken a game datagram it had not taken before.
            bool frameUntilReceived( uint64_t lastReceiveTime )
            {
                return frameUntil( [ & ] { return session()->lastReceiveTime != lastReceiveTime; } );
            }

            bool hosts()
            {
                const SessionStatus current = status();
                return current.inGame != 0u && current.role == SessionRole_Host;
            }

            // What the host's SessionInformation lists: every player and machine with the ids it sends.
            std::string describe() const
            {
                std::ostringstream text;
                for( const SessionPlayerSlot& player : session()->players )
                {
                    if( player.handle == 0u )
                    {
                        continue;
                    }
                    text << "player " << player.handle << " on " << player.machineHandle << " id "
                         << toHex( player.playerId.data, sizeof( player.playerId.data ) ) << "\n";
                }
                for( const SessionMachineSlot& machine : session()->machines )
                {
                    if( machine.handle == 0u )
                    {
                        continue;
                    }
                    text << "machine " << machine.handle << " id " << machine.machineId << " peer " << machine.peerIndex
                         << "\n";
                }
                return text.str();
            }
        };

        // A socket on 127.0.0.1 that never joined the LAN game, but holds the key: it seals what it sends.
        struct Intruder
        {
            RawLanPeer peer;
            SealedPacketWriter writer;

            explicit Intruder( const SessionKey& key ) : writer( key ) {}

            // One LAN game datagram carrying a sealed packet with the message on the channel.
            bool send( const NetworkAddress& host, uint32_t channelId, const std::vector< uint8_t >& payload )
            {
                const std::vector< uint8_t > sealed = writer.seal( channelId, payload );
                if( sealed.empty() )
                {
                    return false;
                }
                peer.sendGame( host, sealed );
                return true;
            }
        };

        // A client that found and joined the host, the host's frames running inside the client's.
        std::unique_ptr< LoopbackClient > joinClient( ManualHost* pHost, const SessionKey& key, const char* pName )
        {
            auto pClient = std::make_unique< LoopbackClient >( getTestChannelDefinitions(), key, pName );
            if( !pClient->isReady() )
            {
                return nullptr;
            }
            pClient->onFrame = [ pHost ] { pHost->frame(); };
            LanSearchResult found{};
            if( !pClient->findGame( pHost->address(), &found ) || !pClient->join( found.gameHandle ) )
            {
                return nullptr;
            }
            // The host has the player once its own JoinGame handling has run.
            const uint32_t handle = pClient->getLocalPlayer() != nullptr ? pClient->getLocalPlayer()->handle : 0u;
            if( !pClient->updateUntil(
                    [ & ] { return session_internal::findPlayer( pHost->session(), handle ) != nullptr; } ) )
            {
                return nullptr;
            }
            return pClient;
        }

        // What every case ends with: still hosting, the same tables, and a real client still joins.
        void expectHostingAndJoinable( ManualHost* pHost, const SessionKey& key, const std::string& before )
        {
            EXPECT_TRUE( pHost->hosts() );
            EXPECT_EQ( pHost->describe(), before );
            const uint32_t playersBefore = pHost->session()->playerCount;
            std::unique_ptr< LoopbackClient > pLate = joinClient( pHost, key, "Late" );
            ASSERT_NE( pLate, nullptr ) << "a real client still joins";
            EXPECT_EQ( pHost->session()->playerCount, playersBefore + 1u );
            EXPECT_TRUE( pLate->leave() );
        }

        // The host up and hosting, before anyone joined.
        bool startHosting( ManualHost* pHost )
        {
            return pHost->frameUntil( [ & ] { return pHost->hosts(); } );
        }
    }  // namespace

    TEST( SessionHostile, KickedFromASocketThatNeverJoinedLeavesTheHostHosting )
    {
        const SessionKey key = makePatternSessionKey( 0xa5u, 13u );
        ManualHost host( key );
        ASSERT_TRUE( startHosting( &host ) );
        const std::string before = host.describe();
        Intruder intruder( key );
        const uint64_t received = host.session()->lastReceiveTime;
        ASSERT_TRUE( intruder.send( host.address(), SessionProtocolMessageType_Kicked,
                                    writeSessionMessage( SessionProtocolMessage{} ) ) );
        ASSERT_TRUE( host.frameUntilReceived( received ) );
        for( int frame = 0; frame < 3; ++frame )
        {
            host.frame();
        }
        EXPECT_EQ( host.session()->tree.currentState, SessionState_Host_Lan );
        expectHostingAndJoinable( &host, key, before );
    }

    TEST( SessionHostile, SessionInformationFromANonPeerOrAJoinedMachineChangesNoTable )
    {
        const SessionKey key = makePatternSessionKey( 0xa5u, 13u );
        ManualHost host( key );
        ASSERT_TRUE( startHosting( &host ) );
        const std::string empty = host.describe();
        std::unique_ptr< LoopbackClient > pClient = joinClient( &host, key, "Member" );
        ASSERT_NE( pClient, nullptr );
        const std::string before = host.describe();

        // A fake player on a fake machine, as the host would list them.
        SessionProtocolMessage message{};
        message.hasSessionInformationData = true;
        SessionMessageSessionInformationData& information = message.sessionInformationData;
        information.playerCount = 1u;
        information.players[ 0 ] = SessionMessagePlayerInformation{ 4u * 7u + 4u + 3u, 0xbadu, makeAccountId( makePlayerId( 9u, 9u ) ) };
        information.machineCount = 1u;
        information.machines[ 0 ] = SessionMessageMachineInformation{ 8u * 7u + 8u + 4u, 0xbadu };
        const std::vector< uint8_t > payload = writeSessionMessage( message );

        Intruder intruder( key );
        uint64_t received = host.session()->lastReceiveTime;
        ASSERT_TRUE( intruder.send( host.address(), SessionProtocolMessageType_SessionInformation, payload ) );
        ASSERT_TRUE( host.frameUntilReceived( received ) );
        EXPECT_EQ( host.describe(), before );

        // From the joined machine itself: a host never takes what only a host sends.
        Session* c = pClient->session();
        received = host.session()->lastReceiveTime;
        ASSERT_TRUE( session_internal::sendLonePacket( c, SessionProtocolMessageType_SessionInformation, payload.data(),
                                                       payload.size() * 8u, 0u ) );
        ASSERT_TRUE( host.frameUntilReceived( received ) );
        EXPECT_EQ( host.describe(), before );
        EXPECT_TRUE( host.hosts() );
        EXPECT_TRUE( pClient->leave() );
        ASSERT_TRUE( host.frameUntil( [ & ] { return host.session()->playerCount == 0u; } ) );
        expectHostingAndJoinable( &host, key, empty );
    }

    TEST( SessionHostile, JoinGameFromANonPeerOrForUnlistedPlayersTakesNoSeat )
    {
        const SessionKey key = makePatternSessionKey( 0xa5u, 13u );
        ManualHost host( key );
        ASSERT_TRUE( startHosting( &host ) );
        const std::string before = host.describe();
        Intruder intruder( key );
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            SessionProtocolMessage join{};
            join.hasJoinGameData = true;
            join.joinGameData.machineId = 100u + index;
            join.joinGameData.playerCount = 1u;
            join.joinGameData.players[ 0 ] = makeAccountId( makePlayerId( uint16_t( 20000u + index ), index ) );
            const uint64_t received = host.session()->lastReceiveTime;
            ASSERT_TRUE(
                intruder.send( host.address(), SessionProtocolMessageType_JoinGame, writeSessionMessage( join ) ) );
            ASSERT_TRUE( host.frameUntilReceived( received ) );
        }
        EXPECT_EQ( host.session()->playerCount, 0u );
        EXPECT_EQ( host.describe(), before );

        // A joined machine asking seats for players that the LAN game never admitted through it.
        std::unique_ptr< LoopbackClient > pClient = joinClient( &host, key, "Member" );
        ASSERT_NE( pClient, nullptr );
        const std::string joined = host.describe();
        SessionProtocolMessage join{};
        join.hasJoinGameData = true;
        join.joinGameData.machineId = pClient->session()->localMachineId;
        join.joinGameData.playerCount = 1u;
        join.joinGameData.players[ 0 ] = makeAccountId( makePlayerId( 1u, 77u ) );
        const std::vector< uint8_t > payload = writeSessionMessage( join );
        const uint64_t received = host.session()->lastReceiveTime;
        ASSERT_TRUE( session_internal::sendLonePacket( pClient->session(), SessionProtocolMessageType_JoinGame,
                                                       payload.data(), payload.size() * 8u, 0u ) );
        ASSERT_TRUE( host.frameUntilReceived( received ) );
        EXPECT_EQ( host.describe(), joined );
        EXPECT_TRUE( pClient->leave() );
        ASSERT_TRUE( host.frameUntil( [ & ] { return host.session()->playerCount == 0u; } ) );
        expectHostingAndJoinable( &host, key, before );
    }

    TEST( SessionHostile, AnAcknowledgementSettlesOnlyPacketsSentToItsMachine )
    {
        const SessionKey key = makePatternSessionKey( 0xa5u, 13u );
        ManualHost host( key );
        ASSERT_TRUE( startHosting( &host ) );
        std::unique_ptr< LoopbackClient > pA = joinClient( &host, key, "Alice" );
        ASSERT_NE( pA, nullptr );
        std::unique_ptr< LoopbackClient > pB = joinClient( &host, key, "Bob" );
        ASSERT_NE( pB, nullptr );
        // A takes in B's arrival before it goes quiet.
        ASSERT_TRUE( pA->updateUntil( [ & ] { return pA->session()->playerCount == 2u; } ) );
        Session* s = host.session();

        // A reliable message to B, which does not run for now and so acknowledges nothing.
        MessageSocketParameters parameters{};
        parameters.kind = SessionSocketKind_Player;
        parameters.gameChannel = TextChat;
        parameters.playerHandle = pB->getLocalPlayer()->handle;
        SessionSocket* pHostSocket = Session::createMessageSocket( host.pSystem, parameters );
        ASSERT_NE( pHostSocket, nullptr );
        host.frame();
        const std::vector< uint8_t > text = { 'f', 'o', 'r', ' ', 'B' };
        ASSERT_TRUE( sendBytes( host.pSystem, pHostSocket, text ) );
        const SessionMachineSlot* pMachineB = session_internal::findMachine(
            s, session_internal::findPlayer( s, parameters.playerHandle )->machineHandle );
        ASSERT_NE( pMachineB, nullptr );
        std::vector< uint32_t > toB;
        ASSERT_TRUE( host.frameUntil(
            [ & ]
            {
                toB.clear();
                for( const SessionPendingPacket* pPacket = s->pInFlightHead; pPacket != nullptr; pPacket = pPacket->pNext )
                {
                    if( pPacket->machineHandle == pMachineB->handle )
                    {
                        toB.push_back( pPacket->sequenceNumber );
                    }
                }
                return pHostSocket->resendCount == 1u && !toB.empty();
            } ) );

        // A acknowledges B's packets.
        const uint64_t received = s->lastReceiveTime;
        Session* a = pA->session();
        ASSERT_TRUE( writeSessionPacket( a->pEncoder, toB, 0u, {} ) );
        ASSERT_TRUE( session_internal::sendPacket( a, 0u ) );
        ASSERT_TRUE( host.frameUntilReceived( received ) );
        EXPECT_EQ( pHostSocket->resendCount, 1u ) << "B's message is still kept for resending";
        uint32_t stillToB = 0u;
        for( const SessionPendingPacket* pPacket = s->pInFlightHead; pPacket != nullptr; pPacket = pPacket->pNext )
        {
            stillToB += pPacket->machineHandle == pMachineB->handle ? 1u : 0u;
        }
        EXPECT_GE( stillToB, toB.size() );
        EXPECT_TRUE( pA->leave() );

        // B runs again and gets it; its own acknowledgement settles it.
        SessionSocket* pClientSocket = pB->openSocket( TextChat );
        ASSERT_NE( pClientSocket, nullptr );
        std::vector< uint8_t > atB;
        ASSERT_TRUE( pB->updateUntil(
            [ & ]
            {
                const ReceivedMessage message = Session::receiveMessage( pB->system(), pClientSocket );
                if( message.error == ErrorId_Ok )
                {
                    atB.assign( message.pPayload, message.pPayload + message.payloadSize );
                    Session::releaseReceivedMessage( pB->system(), message.pMessage );
                }
                return !atB.empty();
            } ) );
        EXPECT_EQ( atB, text );
        EXPECT_TRUE( pB->updateUntil( [ & ] { return pHostSocket->resendCount == 0u; } ) );
        Session::destroyMessageSocket( host.pSystem, pHostSocket );
        pB->closeSocket( pClientSocket );
        EXPECT_TRUE( host.hosts() );
        EXPECT_TRUE( pB->leave() );
    }

    TEST( SessionHostile, KickPeerFromAJoinedMachineOrANonPeerKicksNobody )
    {
        const SessionKey key = makePatternSessionKey( 0xa5u, 13u );
        ManualHost host( key );
        ASSERT_TRUE( startHosting( &host ) );
        const std::string empty = host.describe();
        std::unique_ptr< LoopbackClient > pA = joinClient( &host, key, "Alice" );
        ASSERT_NE( pA, nullptr );
        std::unique_ptr< LoopbackClient > pB = joinClient( &host, key, "Bob" );
        ASSERT_NE( pB, nullptr );
        const std::string before = host.describe();

        // A names B's machine id, which its own SessionInformation told it.
        SessionProtocolMessage kick{};
        kick.hasKickPeerData = true;
        kick.kickPeerData.machineId = pB->session()->localMachineId;
        const std::vector< uint8_t > payload = writeSessionMessage( kick );
        uint64_t received = host.session()->lastReceiveTime;
        ASSERT_TRUE( session_internal::sendLonePacket( pA->session(), SessionProtocolMessageType_KickPeer,
                                                       payload.data(), payload.size() * 8u, 0u ) );
        ASSERT_TRUE( host.frameUntilReceived( received ) );
        Intruder intruder( key );
        received = host.session()->lastReceiveTime;
        ASSERT_TRUE( intruder.send( host.address(), SessionProtocolMessageType_KickPeer, payload ) );
        ASSERT_TRUE( host.frameUntilReceived( received ) );

        EXPECT_EQ( host.session()->blockedAccountCount, 0u );
        EXPECT_EQ( host.describe(), before );
        // B is still in the game: its session never heard Kicked.
        for( int frame = 0; frame < 5; ++frame )
        {
            pB->update();
        }
        EXPECT_TRUE( Session::isInGame( pB->session() ) );
        EXPECT_TRUE( pA->leave() );
        EXPECT_TRUE( pB->leave() );
        ASSERT_TRUE( host.frameUntil( [ & ] { return host.session()->playerCount == 0u; } ) );
        expectHostingAndJoinable( &host, key, empty );
    }
}  // namespace quor
