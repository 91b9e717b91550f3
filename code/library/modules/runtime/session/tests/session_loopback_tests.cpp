// A hosting session and a client in one process over real loopback sockets: the host as the server runs it (its
// own LAN system and session thread, the main thread's part driven by the test), the client through the LAN
// system's client side.
#include "session_testsupport/sources/global/loopback_host_session.h"
#include "session_fixture.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <chrono>
#include <string>

namespace quor
{
    using namespace test;

    namespace
    {
        using test::TextChat;

        // The host as the server starts it, with its own session thread.
        struct LoopbackHost : LoopbackHostSession
        {
            explicit LoopbackHost( const SessionKey& key )
                : LoopbackHostSession( key, getTestChannelDefinitions(), false, "Loopback Host" )
            {
            }

            ~LoopbackHost() { shutDown(); }
        };

        std::vector< uint8_t > makeText( const std::string& text )
        {
            return std::vector< uint8_t >( text.begin(), text.end() );
        }

        // The oldest received message of the socket, empty when none waits.
        std::vector< uint8_t > receive( SessionSystem* pSystem, SessionSocket* pSocket )
        {
            const ReceivedMessage received = Session::receiveMessage( pSystem, pSocket );
            if( received.error != ErrorId_Ok )
            {
                return {};
            }
            std::vector< uint8_t > bytes( received.pPayload, received.pPayload + received.payloadSize );
            Session::releaseReceivedMessage( pSystem, received.pMessage );
            return bytes;
        }
    }  // namespace

    TEST( SessionLoopback, AClientFindsJoinsTalksAndLeavesOverRealSockets )
    {
        const SessionKey key = makePatternSessionKey( 0x5au, 11u );
        LoopbackHost host( key );
        const auto deadline = std::chrono::steady_clock::now() + LoopbackClient::Timeout;
        while( host.status().inGame == 0u && std::chrono::steady_clock::now() < deadline )
        {
            host.mainUpdate();
            std::this_thread::yield();
        }
        ASSERT_NE( host.status().inGame, 0u );

        LoopbackClient client( getTestChannelDefinitions(), key, "Visitor" );
        ASSERT_TRUE( client.isReady() );
        client.onFrame = [ & ] { host.mainUpdate(); };
        LanSearchResult found{};
        ASSERT_TRUE( client.findGame( host.address(), &found ) );
        EXPECT_STREQ( found.serverName, "Loopback Host" );
        EXPECT_EQ( found.freeSlots, 4u );
        EXPECT_TRUE( found.gameParameters.isDedicatedServer );

        // JoinGame goes out with the player's LAN id; SessionInformation back gives the player the host's handle.
        // The packet that carries it is the one that makes the client's machine at the host: it is acknowledged
        // without a line about a machine that did not exist yet.
        TraceRecorder recorder;
        ASSERT_TRUE( client.join( found.gameHandle ) );
        const SessionPlayerSlot* pPlayer = client.getLocalPlayer();
        ASSERT_NE( pPlayer, nullptr );
        const uint32_t playerHandle = pPlayer->handle;
        SessionPlayerInfo info{};
        ASSERT_TRUE( client.updateUntil(
            [ & ] { return Session::getPlayerInfo( &info, host.pSystem, playerHandle ) == ErrorId_Ok; } ) );
        EXPECT_STREQ( info.displayName, "Visitor" );
        EXPECT_EQ( info.userHandle, 0u ) << "a player of another machine";
        EXPECT_EQ( host.status().machineCount, 2u );
        EXPECT_EQ( client.session()->hostMachineHandle, host.status().localMachineHandle )
            << "the client mirrors the host's numbering";
        EXPECT_TRUE( recorder.withPrefix( "[session] Unable to find machine for peer" ).empty() );
        EXPECT_TRUE( recorder.withPrefix( "[session] Could not store acknowledge" ).empty() );

        // A message on one socket each way, on a channel that resends until acknowledged.
        MessageSocketParameters parameters{};
        parameters.kind = SessionSocketKind_Player;
        parameters.gameChannel = TextChat;
        parameters.playerHandle = playerHandle;
        SessionSocket* pHostSocket = Session::createMessageSocket( host.pSystem, parameters );
        ASSERT_NE( pHostSocket, nullptr );
        SessionSocket* pClientSocket = client.openSocket( TextChat );
        ASSERT_NE( pClientSocket, nullptr );
        ASSERT_TRUE( sendBytes( host.pSystem, pHostSocket, makeText( "from the host" ) ) );
        ASSERT_TRUE( sendBytes( client.system(), pClientSocket, makeText( "from the client" ) ) );
        std::vector< uint8_t > atClient;
        std::vector< uint8_t > atHost;
        ASSERT_TRUE( client.updateUntil(
            [ & ]
            {
                if( atClient.empty() )
                {
                    atClient = receive( client.system(), pClientSocket );
                }
                if( atHost.empty() )
                {
                    atHost = receive( host.pSystem, pHostSocket );
                }
                return !atClient.empty() && !atHost.empty();
            } ) );
        EXPECT_EQ( atClient, makeText( "from the host" ) );
        EXPECT_EQ( atHost, makeText( "from the client" ) );
        // The host acknowledged: the client keeps no copy to send again.
        EXPECT_TRUE( client.updateUntil( [ & ] { return pClientSocket->resendCount == 0u; } ) );

        // The client leaves; the host sees it go.
        Session::destroyMessageSocket( host.pSystem, pHostSocket );
        client.closeSocket( pClientSocket );
        ASSERT_TRUE( client.leave() );
        EXPECT_TRUE( client.updateUntil(
            [ & ]
            {
                const SessionStatus status = host.status();
                return status.playerCount == 0u && status.machineCount == 1u;
            } ) );
        EXPECT_NE( Session::getPlayerInfo( &info, host.pSystem, playerHandle ), ErrorId_Ok );
        EXPECT_NE( host.status().inGame, 0u ) << "the host goes on hosting";
    }
}  // namespace quor
