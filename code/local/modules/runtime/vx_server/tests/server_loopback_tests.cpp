// The server on a hosting session over real loopback sockets, a client of its own machine on the other side: what
// crosses the wire is what a game client sends and reads.
#include "server_loopback_support.h"

namespace quor
{
    using namespace test;

    TEST( ServerLoopback, RefusalsThenALoginWithTheRightPassword )
    {
        LoopbackServer server( makeKey() );
        server.pServer->settings.groups[ UserGroup_Guest ].canLogin = false;  // its empty password opens nothing
        Player player( server, "Visitor" );
        // The save game built here must split into exactly three parts for the part loop below to
        // test Syncing and Accepted.
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &server.handler, "Ayla", 12u, 400u );
        const uint32_t parts = getCharacterSaveGamePartCount( saveGame.size() );
        ASSERT_EQ( parts, 3u );

        struct Refusal
        {
            const char* pWhat;
            const char* pPassword;
            LoginStateType expected;
        };
        // Each refusal sends only part 0 and must leave the player with no rights, whether
        // credentials are missing or wrong.
        const Refusal refusals[] = {
            { "no credentials", nullptr, LoginStateType_MissingCredentials },
            { "wrong password", "guess", LoginStateType_Denied },
            { "the password of a group that may not log in", "", LoginStateType_Denied },
        };
        for( const Refusal& refusal : refusals )
        {
            SCOPED_TRACE( refusal.pWhat );
            const LoginResult result = player.login( makeLoginRequest( saveGame, 0u, refusal.pPassword ) );
            EXPECT_EQ( result.state, refusal.expected );
            EXPECT_EQ( result.userRights, 0u );
        }

        // Parts go in order with the right password; with three parts, parts 0 and 1 answer
        // Syncing and part 2, where part + 1 equals parts, answers Accepted.
        for( uint32_t part = 0u; part < parts; ++part )
        {
            const LoginResult result = player.login( makeLoginRequest( saveGame, uint8_t( part ), "user-secret" ) );
            EXPECT_EQ( result.state, part + 1u == parts ? LoginStateType_Accepted : LoginStateType_Syncing ) << part;
            EXPECT_TRUE( result.firstIsland == server.firstIsland );
            EXPECT_EQ( result.simulationTicksPerSecond, TicksPerSecond_Normal );
            EXPECT_EQ( result.userRights, 0x3eu );  // the group is known from the first request on
        }
        // The low two bits of the session handle pick one of the four slots, the same index the
        // messaging records use.
        const ClientSlot& slot = server.pServer->clients[ player.handle & 3u ];
        EXPECT_TRUE( slot.has( ClientSlotFlags_LoggedIn ) );
        EXPECT_STREQ( slot.playerName, "Ayla" );
        EXPECT_EQ( slot.playerLevel, 12u );
        SessionPlayerInfo info{};
        ASSERT_EQ( Session::getPlayerInfo( &info, server.pSession, player.handle ), ErrorId_Ok );
        // The slot's machine handle must match what the session reports for this player.
        EXPECT_EQ( slot.machineHandle, info.machineHandle );
    }

    TEST( ServerLoopback, NothingButALoginCountsBeforeTheFirstLogin )
    {
        LoopbackServer server( makeKey() );
        Player player( server, "Visitor" );
        // Sent before any login request, so the server must drop it rather than hand it on.
        ASSERT_TRUE( player.send( player.pTextChat, { 'h', 'i' } ) );
        // Until the chat message has arrived and been dropped.
        ASSERT_TRUE( player.client.updateUntil( [ & ] { return session::getResendCount( player.pTextChat ) == 0u; } ) );
        // Three more passes give the server every chance to log the chat if it had kept it.
        for( uint32_t frame = 0u; frame < 3u; ++frame )
        {
            server.frame();
        }
        // The log line a handled text chat from this slot produces, the same form the round-robin
        // test expects.
        const std::string chat = "message 8 from " + std::to_string( player.handle & 3u );
        EXPECT_EQ( server.log.find( chat ), -1 );
        EXPECT_EQ( server.messaging.clients[ player.handle & 3u ].state, ClientSocketState_Open );

        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &server.handler, "Ayla", 12u );
        // Even a refused request moves the socket record from Open to LoggingIn, after which chat
        // is handled.
        EXPECT_EQ( player.login( makeLoginRequest( saveGame, 0u, nullptr ) ).state, LoginStateType_MissingCredentials );
        EXPECT_EQ( server.messaging.clients[ player.handle & 3u ].state, ClientSocketState_LoggingIn );
        ASSERT_TRUE( player.send( player.pTextChat, { 'h', 'i' } ) );
        EXPECT_TRUE( player.client.updateUntil( [ & ] { return server.log.find( chat ) != -1; } ) );
    }

    TEST( ServerLoopback, APlayerWhoLeavesLosesItsSocketsAndItsSlot )
    {
        LoopbackServer server( makeKey() );
        uint32_t handle = 0u;
        {
            Player player( server, "Visitor" );
            handle = player.handle;
            const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &server.handler, "Ayla", 12u );
            player.login( makeLoginRequest( saveGame, 0u, "user-secret" ) );
            EXPECT_EQ( player.login( makeLoginRequest( saveGame, 1u, "user-secret" ) ).state, LoginStateType_Accepted );
            EXPECT_EQ( server.pServer->clients[ handle & 3u ].handle, handle );
            // Leaving inside the block lets the Player destructor close the client's sockets
            // before the server runs on.
            ASSERT_TRUE( player.client.leave() );
        }
        const auto deadline = std::chrono::steady_clock::now() + LoopbackClient::Timeout;
        // Runs passes until both the messaging record and the server slot of that handle are
        // cleared, or the timeout passes.
        while( std::chrono::steady_clock::now() < deadline &&
               ( server.messaging.clients[ handle & 3u ].handle != 0u || server.pServer->clients[ handle & 3u ].handle != 0u ) )
        {
            server.frame();
            std::this_thread::yield();
        }
        EXPECT_EQ( server.messaging.clients[ handle & 3u ].handle, 0u );
        EXPECT_EQ( server.messaging.clients[ handle & 3u ].state, ClientSocketState_None );
        EXPECT_EQ( server.messaging.clients[ handle & 3u ].pSockets[ 0 ], nullptr );
        EXPECT_EQ( server.pServer->clients[ handle & 3u ].handle, 0u );
    }

    TEST( ServerLoopback, TwoPlayersMessagesInterleaveByTheRoundRobinAndGameDataWaits )
    {
        LoopbackServer server( makeKey() );
        Player first( server, "First" );
        Player second( server, "Second" );
        ASSERT_NE( first.handle & 3u, second.handle & 3u );
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &server.handler, "Ayla", 12u );
        EXPECT_EQ( first.login( makeLoginRequest( saveGame, 0u, nullptr ) ).state, LoginStateType_MissingCredentials );
        EXPECT_EQ( second.login( makeLoginRequest( saveGame, 0u, nullptr ) ).state, LoginStateType_MissingCredentials );

        // Messages pile up while the server does not run.
        const auto mainOnly = [ &server ] { server.mainUpdate(); };
        // From here joins and waits only run the main-thread part, so messages pile up on the
        // server's sockets unhandled.
        first.client.onFrame = mainOnly;
        second.client.onFrame = mainOnly;
        SessionSocket* pGameData = first.client.openSocket( ProtocolChannel_GameData );
        ASSERT_NE( pGameData, nullptr );
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            ASSERT_TRUE( first.send( first.pTextChat, { 'a', uint8_t( index ) } ) );
            ASSERT_TRUE( second.send( second.pTextChat, { 'b', uint8_t( index ) } ) );
        }
        ASSERT_TRUE( first.send( pGameData, { 'g' } ) );
        // The second client is updated inside the wait too, so its chats also leave; the wait ends
        // once the server sockets hold three chats each and one GameData message.
        ASSERT_TRUE( first.client.updateUntil(
            [ & ]
            {
                second.client.update();
                return session::getReceivedCount( first.serverSocket( server, ProtocolChannel_TextChat ) ) == 3u &&
                       session::getReceivedCount( second.serverSocket( server, ProtocolChannel_TextChat ) ) == 3u &&
                       session::getReceivedCount( first.serverSocket( server, ProtocolChannel_GameData ) ) == 1u;
            } ) );

        // The order the rule gives: after a message of slot k the search starts at slot k + 2, after a search that
        // found nothing at the next slot.
        uint32_t waiting[ 4 ] = {};
        // Models the rule with three waiting chats for each player's slot, starting at the
        // server's current counter.
        waiting[ first.handle & 3u ] = 3u;
        waiting[ second.handle & 3u ] = 3u;
        uint64_t next = server.messaging.roundRobin;
        std::vector< std::string > expected;
        // For example, with slots 0 and 2 and a counter of 0 the order is 0, 2, 0, 2, 0, 2, the
        // counter ending at 0 after the last message.
        for( bool found = true; found; )
        {
            found = false;
            for( uint64_t step = 0u; step < 4u && !found; ++step )
            {
                const uint64_t slot = ( next + step ) % 4u;
                if( waiting[ slot ] != 0u )
                {
                    --waiting[ slot ];
                    expected.push_back( "message 8 from " + std::to_string( slot ) );
                    next = ( slot + 2u ) % 4u;
                    found = true;
                }
            }
        }
        // After the chats the server runs the text commands once.
        expected.push_back( "runTextCommands" );
        server.log.calls.clear();
        // Called directly, without frame, so this single call must handle every message that piled
        // up.
        server.pServer->handleProtocolChannels( getTimeNs() );
        EXPECT_EQ( server.log.calls, expected );
        // The final search found nothing, so the counter moves one slot past where it started, 1
        // in the example above.
        EXPECT_EQ( server.messaging.roundRobin, ( next + 1u ) % 4u );
        // GameData is the island's to receive: still there.
        EXPECT_EQ( session::getReceivedCount( first.serverSocket( server, ProtocolChannel_GameData ) ), 1u );
        // This socket was opened outside the Player, whose destructor does not close it.
        first.client.closeSocket( pGameData );
    }

    TEST( ServerLoopback, ANewPlayerInALeaversSlotGetsNewSocketsInTheSamePass )
    {
        LoopbackServer server( makeKey() );
        uint32_t oldHandle = 0u;
        {
            Player leaver( server, "Leaver" );
            oldHandle = leaver.handle;
            // The leaver's frames only run the main-thread part, so no server pass removes its
            // sockets.
            leaver.client.onFrame = [ &server ] { server.mainUpdate(); };
            ASSERT_TRUE( leaver.client.leave() );
        }
        // The server has not run since: it still holds the leaver's sockets.
        ASSERT_EQ( server.messaging.clients[ oldHandle & 3u ].handle, oldHandle );
        // No passes while joining, so the server still holds the leaver's record when the newcomer
        // takes the same slot with a new handle.
        Player newcomer( server, "Newcomer", false );
        ASSERT_EQ( newcomer.handle & 3u, oldHandle & 3u );
        ASSERT_NE( newcomer.handle, oldHandle );
        // This single pass must both drop the leaver's sockets and open a full set for the
        // newcomer.
        server.frame();
        const ClientSocketSet& record = server.messaging.clients[ newcomer.handle & 3u ];
        EXPECT_EQ( record.handle, newcomer.handle );
        EXPECT_EQ( record.state, ClientSocketState_Open );
        for( uint32_t channel = 0u; channel < ProtocolChannel_Count; ++channel )
        {
            EXPECT_NE( record.pSockets[ channel ], nullptr ) << channel;
        }
        // The new sockets carry the newcomer's messages.
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &server.handler, "Ayla", 12u );
        // Passes run again so the server answers the newcomer's login.
        newcomer.client.onFrame = [ &server ] { server.frame(); };
        EXPECT_EQ( newcomer.login( makeLoginRequest( saveGame, 0u, nullptr ) ).state,
                   LoginStateType_MissingCredentials );
    }

    // A slot's next player logs in on its own save game, sent in full: nothing of the previous player's stays behind.
    TEST( ServerLoopback, TwoPlayersOneAfterTheOtherInOneSlotEachGetTheirOwnCharacter )
    {
        LoopbackServer server( makeKey() );
        // Alike but for the name, which lies in the first part: the rest of the leaver's bytes would fit the
        // newcomer's save game.
        const std::vector< uint8_t > first = makeCharacterSaveGame( &server.handler, "Ayla", 12u, 400u );
        const std::vector< uint8_t > second = makeCharacterSaveGame( &server.handler, "Bryn", 12u, 400u );
        ASSERT_EQ( first.size(), second.size() );
        const uint32_t parts = getCharacterSaveGamePartCount( first.size() );
        ASSERT_EQ( parts, 3u );
        // Only the first part differs, so leftover bytes from the first player would pass for the
        // second player's later parts.
        ASSERT_NE( 0, memcmp( first.data(), second.data(), CharacterSaveGamePartSize ) );
        ASSERT_EQ( 0, memcmp( first.data() + CharacterSaveGamePartSize, second.data() + CharacterSaveGamePartSize,
                              first.size() - CharacterSaveGamePartSize ) );

        uint32_t slotIndex = 0u;
        struct Turn
        {
            const char* pClient;
            const char* pName;
            const std::vector< uint8_t >& saveGame;
        };
        const Turn turns[] = { { "First", "Ayla", first }, { "Second", "Bryn", second } };
        // Each turn's Player lives only inside the loop body, so the second joins after the first
        // has left.
        for( const Turn& turn : turns )
        {
            SCOPED_TRACE( turn.pName );
            Player player( server, turn.pClient );
            // On the second turn the new player must land in the slot the first one used.
            if( &turn != &turns[ 0 ] )
            {
                ASSERT_EQ( player.handle & 3u, slotIndex );
            }
            slotIndex = player.handle & 3u;
            for( uint32_t part = 0u; part < parts; ++part )
            {
                const LoginResult result =
                    player.login( makeLoginRequest( turn.saveGame, uint8_t( part ), "user-secret" ) );
                EXPECT_EQ( result.state, part + 1u == parts ? LoginStateType_Accepted : LoginStateType_Syncing )
                    << part;
            }
            const ClientSlot& slot = server.pServer->clients[ slotIndex ];
            EXPECT_STREQ( slot.playerName, turn.pName );
            // The stored save game must match this turn's bytes in full, so none of the previous
            // player's remain.
            ASSERT_EQ( slot.characterSaveGame.size, turn.saveGame.size() );
            EXPECT_EQ( 0, memcmp( slot.characterSaveGame.data, turn.saveGame.data(), turn.saveGame.size() ) );

            // The slot must be empty before the next turn, or that turn would not test reuse of
            // the slot.
            ASSERT_TRUE( player.client.leave() );
            const auto deadline = std::chrono::steady_clock::now() + LoopbackClient::Timeout;
            while( std::chrono::steady_clock::now() < deadline && server.pServer->clients[ slotIndex ].handle != 0u )
            {
                server.frame();
                std::this_thread::yield();
            }
            ASSERT_EQ( server.pServer->clients[ slotIndex ].handle, 0u );
        }
    }
}  // namespace quor
