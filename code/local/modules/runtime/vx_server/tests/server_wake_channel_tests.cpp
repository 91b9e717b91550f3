// Which client messages wake the server thread: those a pass must handle at once do; what is used only at an island
// tick (the islands' own channels, chunk and fluid acknowledgements) waits for the tick's pass, which takes it before
// the islands update. Over the real session on loopback.
#include "server_loopback_support.h"

#include "os/sources/global/event_notifier.h"

namespace quor
{
    using namespace test;

    TEST( ServerWakeChannels, OnlyMessagesThatNeedAPassOfTheirOwnWakeTheServer )
    {
        LoopbackServer server( makeKey() );
        Player player( server, "Sleeper" );
        EventNotifier* pWake = server.messaging.pWakeEvent;
        ASSERT_NE( pWake, nullptr );
        // From here on the client's frames run no server pass: a message stays queued until the test runs one.
        player.client.onFrame = [ &server ] { server.mainUpdate(); };
        const auto sendAndAwait = [ & ]( uint32_t channel )
        {
            const SessionSocket* pServerSocket = player.serverSocket( server, channel );
            const uint32_t before = session::getReceivedCount( pServerSocket );
            const std::vector< uint8_t > bytes = { 5u, 1u, 2u, 3u };
            EXPECT_TRUE( player.send( player.socket( channel ), bytes ) );
            const std::function< bool() > arrived = [ & ]
            { return session::getReceivedCount( pServerSocket ) > before; };
            return player.client.updateUntil( arrived );
        };

        const uint32_t sleepers[] = { ProtocolChannel_GameData, ProtocolChannel_EntityReplication,
                                      ProtocolChannel_IslandReplication, ProtocolChannel_FluidReplication };
        for( const uint32_t channel : sleepers )
        {
            while( pWake->wait( 0u ) == ErrorId_Ok )
            {
            }
            // The second message is handled after the first one's delivery has ended, signal and all.
            ASSERT_TRUE( sendAndAwait( channel ) ) << channel;
            ASSERT_TRUE( sendAndAwait( channel ) ) << channel;
            EXPECT_EQ( pWake->wait( 0u ), ErrorId_TimeOut ) << channel;
        }

        // A text line wakes the sleeping server.
        ASSERT_TRUE( sendAndAwait( ProtocolChannel_TextChat ) );
        EXPECT_EQ( pWake->wait( 10000000000u ), ErrorId_Ok );

        // What woke nobody is not lost: the next pass takes it with the rest.
        server.pServer->update( getTimeNs(), nullptr );
        EXPECT_EQ( session::getReceivedCount( player.serverSocket( server, ProtocolChannel_TextChat ) ), 0u );
        EXPECT_EQ( session::getReceivedCount( player.serverSocket( server, ProtocolChannel_FluidReplication ) ), 0u );
        EXPECT_EQ( session::getReceivedCount( player.serverSocket( server, ProtocolChannel_IslandReplication ) ), 0u );
    }
}  // namespace quor
