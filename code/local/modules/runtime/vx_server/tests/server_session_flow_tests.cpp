// Logout with the save game in parts, the synchronisation of session, player table, quests and save game, and text
// chat: over the real session on loopback, with island doubles behind the server.
#include "vx_world_sync_testsupport/sources/global/island_replication_wire_reader.h"
#include "server_island_double.h"
#include "server_loopback_support.h"

#include "testsupport/sources/global/trace_recorder.h"

#include "quest/sources/global/island_quests.h"
#include "vx_server/sources/global/server_logout.h"
#include "vx_server/sources/global/server_sync.h"

namespace quor
{
    using namespace test;

    namespace
    {
        // The loopback server with its own handling of logout, switching, synchronisation and chat.
        struct FlowServer : LoopbackServer
        {
            // Installed as the server's island factory in the constructor and given the server's
            // log, which the tests search for island entries such as "island 9: addClient 1".
            SwitchingIslandFactory factory{ &log, &allocator };

            // The server's key comes from makeKey(); the pass handlers and the island factory are
            // set here, before any player connects.
            FlowServer() : LoopbackServer( makeKey() )
            {
                pServer->pPassHandlers = getDefaultServerPassHandlers();
                pServer->instances.pIslandFactory = &factory;
            }

            // The body runs before the members are destroyed, so every instance is stopped while
            // factory still exists.
            ~FlowServer()
            {
                for( InstanceSlot& instance : pServer->instances )
                {
                    pServer->stopInstance( &instance );
                }
            }

            // A player's slot is the low two bits of its handle: 0x302 and 0x306 both map to
            // clients[ 2 ], so the upper bits are what tell two players of one index apart.
            ClientSlot& slot( const Player& player ) { return pServer->clients[ player.handle & 3u ]; }
        };

        // The channels the server answers on, open before anything is sent to them (a reliable message for a channel
        // without a socket is dropped by the receiving session).
        void openChannels( Player& player )
        {
            // Text chat and the replication channels are not in this list; tests that use them go
            // through their own sockets.
            for( uint32_t channel : { ProtocolChannel_Logout, ProtocolChannel_CharacterSaveGame, ProtocolChannel_PlayerInfo,
                                      ProtocolChannel_SessionInfo, ProtocolChannel_QuestData } )
            {
                // Asking for the socket of a channel is what gives the session a socket for it.
                player.socket( channel );
            }
        }

        // While it lives, every frame of one player's client also updates the other clients, so that what they
        // queued goes out. Declared after the players: it unlinks them before any of them goes away.
        struct LinkedClients
        {
            // The vector is moved into players; each lambda below takes its own copy of the list
            // as others.
            LinkedClients( FlowServer& server, std::vector< Player* > linked ) : players( std::move( linked ) )
            {
                // One flag for all linked clients. Updating another client runs that client's
                // onFrame, which would update this client again and recurse without end; the flag
                // stops the inner call after its server frame.
                auto pBusy = std::make_shared< bool >( false );
                for( Player* pPlayer : players )
                {
                    // Each frame of this client first advances the server and then, unless already
                    // inside such a frame, updates every other linked client so that the messages
                    // queued to them are read and their sends go out.
                    pPlayer->client.onFrame = [ &server, others = players, pPlayer, pBusy ]
                    {
                        server.frame();
                        // Inside a nested update the server still gets its frame, but the other
                        // clients are left alone.
                        if( *pBusy )
                        {
                            return;
                        }
                        *pBusy = true;
                        for( Player* pOther : others )
                        {
                            if( pOther != pPlayer )
                            {
                                pOther->client.update();
                            }
                        }
                        *pBusy = false;
                    };
                }
                // Kept for the destructor, whose replacement callbacks need the server but none of
                // the players.
                pServer = &server;
            }
            ~LinkedClients()
            {
                for( Player* pPlayer : players )
                {
                    // Each client falls back to framing the server only; the new lambda holds no
                    // pointer to any other player, so players may be destroyed in any order
                    // afterwards.
                    pPlayer->client.onFrame = [ pServer = pServer ] { pServer->frame(); };
                }
            }
            // Copied into every callback as others, so it must be complete when the constructor
            // runs.
            std::vector< Player* > players;
            // Set at the end of the constructor and only read by the destructor.
            FlowServer* pServer = nullptr;
        };

        // Logs the player in with a save game of its own, part by part.
        void logIn( Player& player, const std::vector< uint8_t >& saveGame, const char* pPassword )
        {
            openChannels( player );
            // With 512-byte parts (as the logout test shows), a 1024-byte save game gives 2 parts:
            // part 0 answers Syncing and part 1 answers Accepted.
            const uint32_t parts = getCharacterSaveGamePartCount( saveGame.size() );
            for( uint32_t part = 0u; part < parts; ++part )
            {
                // Each request carries the whole save game with the index of the part to send,
                // cast to one byte.
                const LoginResult result = player.login( makeLoginRequest( saveGame, uint8_t( part ), pPassword ) );
                // A fatal failure here only leaves logIn; callers that must stop wrap it in
                // ASSERT_NO_FATAL_FAILURE.
                ASSERT_EQ( result.state, part + 1u == parts ? LoginStateType_Accepted : LoginStateType_Syncing );
            }
        }

        // Logs the player in with a character of its own and waits until the server has sent it the session.
        void logInUntilSessionInfo( FlowServer& server, Player& player )
        {
            // The character is at level 12, which the player table test reads back as the record's
            // playerLevel.
            logIn( player, makeCharacterSaveGame( &server.handler, "Ayla", 12u ), "user-secret" );
            // Pumps the client until the server marks the slot, so the session message is queued
            // before the caller goes on.
            ASSERT_TRUE( player.client.updateUntil(
                [ & ] { return server.slot( player ).has( ClientSlotFlags_SessionInfoSent ); } ) );
        }

        // The client holds its save game and takes replication: the per-client sync starts.
        void markReadyForReplication( FlowServer& server, const Player& player )
        {
            // With the client's CRC equal to the copy's, the server takes the client to hold the
            // current save game and sends none back; only the other syncs run.
            server.slot( player ).clientSaveGameCrc = server.slot( player ).characterSaveGame.crc;
            // Set directly on the slot rather than through any client message.
            server.slot( player ).flags |= ClientSlotFlags_ReadyForReplication;
        }

        // A save game of exactly that size (the padding is searched).
        std::vector< uint8_t > makeSaveGameOfSize( SaveDataHandler* pHandler, uint64_t size )
        {
            // Tries paddings 1 to 2047 and returns the first save game of exactly size bytes.
            for( uint32_t padding = 1u; padding < 2048u; ++padding )
            {
                std::vector< uint8_t > saveGame = makeCharacterSaveGame( pHandler, "Ayla", 12u, padding );
                if( saveGame.size() == size )
                {
                    return saveGame;
                }
                // Stops at the first overshoot, which relies on the save game growing with the
                // padding.
                if( saveGame.size() > size )
                {
                    break;
                }
            }
            // The failure is recorded and an empty vector returned; callers assert the size
            // afterwards.
            ADD_FAILURE() << "no save game of " << size << " bytes";
            return {};
        }

        std::string textOf( const ServerToClientTextChatMessage& message )
        {
            // The text is not terminated; only textLength bytes of it are taken.
            return std::string( reinterpret_cast< const char* >( message.text ), message.textLength );
        }

        void say( Player& player, const std::string& text )
        {
            ClientToServerTextChatMessage message{};
            // The length goes in its own field; the text itself is copied without a terminator.
            message.textLength = uint32_t( text.size() );
            memcpy( message.text, text.data(), text.size() );
            // Sent as a record on the text chat channel, encoded with the client-to-server
            // description.
            player.sendRecord( ProtocolChannel_TextChat, &message, &ClientToServerTextChatMessageDescription );
        }

        // The next chat line the player receives.
        ServerToClientTextChatMessage hear( Player& player )
        {
            // Zeroed first: if no record arrives, the EXPECT records the failure and the caller
            // gets an empty line with sender 0.
            ServerToClientTextChatMessage message{};
            // EXPECT rather than ASSERT, so a line not heard does not end the test at once and
            // later checks still run.
            EXPECT_TRUE(
                player.receiveRecord( ProtocolChannel_TextChat, &message, &ServerToClientTextChatMessageDescription ) );
            return message;
        }
    }  // namespace

    TEST( ServerLogout, TheSaveGameGoesBackInPartsUntilTheClientConfirmsItsCrc )
    {
        FlowServer server;
        // Made before the client connects: searching for the size takes long on a busy machine, and a connection
        // nobody pumps meanwhile times out.
        const std::vector< uint8_t > saveGame = makeSaveGameOfSize( &server.handler, 1024u );
        // Without the exact size the part offsets and the 512-byte lengths checked below would not
        // hold.
        ASSERT_EQ( saveGame.size(), 1024u );
        Player player( server, "Visitor" );
        logIn( player, saveGame, "user-secret" );
        // The player has joined an island once the factory has made one, so the logout below
        // starts from a player on an island.
        ASSERT_TRUE( player.client.updateUntil( [ & ] { return server.factory.islands.size() == 1u; } ) );

        // The client reports the CRC of an older save game: the player leaves the island and waits for its copy.
        LogoutMessage logout{};
        // Any CRC other than that of the server's copy counts as stale.
        logout.clientCharacterSaveGameCRC = 0x0badc0deu;
        logout.state = LogoutStateType_Pending;
        player.sendRecord( ProtocolChannel_Logout, &logout, &LogoutMessageDescription );
        // The CRC of the whole save game, which every part carries and which the client must echo
        // to be released.
        const uint32_t crc = computeCrc32( saveGame.data(), saveGame.size() );
        // While the client's CRC stays stale, the server keeps cycling through the two parts: 0,
        // 1, then 0, 1 again.
        const uint8_t expectedParts[] = { 0u, 1u, 0u, 1u };
        for( const uint8_t part : expectedParts )
        {
            LogoutMessage answer{};
            ASSERT_TRUE( player.receiveRecord( ProtocolChannel_Logout, &answer, &LogoutMessageDescription ) );
            EXPECT_EQ( answer.state, LogoutStateType_Pending );
            // The server leaves the client's CRC field at zero in its answers.
            EXPECT_EQ( answer.clientCharacterSaveGameCRC, 0u );
            ASSERT_TRUE( answer.hasServerSaveGame );
            const CharacterSaveGameMessage& copy = answer.serverSaveGame;
            EXPECT_EQ( copy.part, part );
            EXPECT_EQ( copy.size, 1024u );
            EXPECT_EQ( copy.crc, crc );
            ASSERT_EQ( copy.dataLength, 512u );  // never a part without data
            // Part 1 carries bytes 512 to 1023 of the save game, part 0 bytes 0 to 511.
            EXPECT_EQ( 0, memcmp( copy.data, saveGame.data() + part * 512u, 512u ) ) << int( part );
        }
        // After the answers the player is off its island and no longer logged in, but the slot is
        // still held.
        const ClientSlot& slot = server.slot( player );
        EXPECT_TRUE( slot.has( ClientSlotFlags_LoggingOut ) );
        EXPECT_FALSE( slot.has( ClientSlotFlags_LoggedIn ) );
        EXPECT_TRUE( slot.currentIsland == InvalidIslandReference );
        // The timer still has more than a second to run, so the slot is not freed before the CRC
        // arrives.
        EXPECT_GT( slot.logoutTimer, 1.0f );

        // The CRC of the copy releases the slot in the pass that receives it.
        logout.clientCharacterSaveGameCRC = crc;
        // Same message as before, now with the copy's CRC.
        player.sendRecord( ProtocolChannel_Logout, &logout, &LogoutMessageDescription );
        // A handle of 0 means the slot has been released; updateUntil pumps until the server has
        // processed the message.
        ASSERT_TRUE( player.client.updateUntil( [ & ] { return server.slot( player ).handle == 0u; } ) );
        // Releasing the slot clears every flag as well.
        EXPECT_EQ( server.slot( player ).flags, 0u );
    }

    TEST( ServerLogout, ACopyWithoutThePlayerIsFinishedAndAnEmptyMessageReleasesTheSlot )
    {
        FlowServer server;
        Player player( server, "Visitor" );
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &server.handler, "Ayla", 12u );
        logIn( player, saveGame, "user-secret" );
        // A copy that holds no entity (the player never reached an island's tick).
        SaveDataSaveState* pState = server.handler.openCustomSaveState();
        pState->beginObject( "Something Else" );
        pState->writeUInt32( "X", 1u );
        pState->endObject();
        uint8_t bytes[ 256 ];
        // The result is the encoded size in bytes; 0 is taken as a failure by the assert below.
        const uint64_t size = server.handler.finishCustomSaveState( pState, bytes, sizeof( bytes ), false );
        ASSERT_NE( size, 0u );
        // Replaces the copy made from the login with this entity-less one.
        ASSERT_TRUE( CharacterDataTransfer::setSaveGame( &server.slot( player ).characterSaveGame, bytes, size ) );

        LogoutMessage logout{};
        // A default message: CRC 0 and the default state.
        player.sendRecord( ProtocolChannel_Logout, &logout, &LogoutMessageDescription );
        LogoutMessage answer{};
        ASSERT_TRUE( player.receiveRecord( ProtocolChannel_Logout, &answer, &LogoutMessageDescription ) );
        // With no player in the copy there is nothing to send back, so the server answers Finished
        // with no save game at once.
        EXPECT_EQ( answer.state, LogoutStateType_Finished );
        EXPECT_FALSE( answer.hasServerSaveGame );

        // A message without data (the session carries none, so it is handed in directly) releases the slot.
        server.pServer->handleLogout( player.handle, nullptr, 0u );
        EXPECT_EQ( server.slot( player ).handle, 0u );
    }

    TEST( ServerLogout, TheTimerKeepsTheSlotForFiveSecondsAfterEachDecodedMessage )
    {
        // No loopback session here: the server is driven by direct update and handleLogout calls
        // with a clock of the test's own.
        ServerFixture fixture;
        ASSERT_TRUE( fixture.initAndLoad() );
        Server& server = *fixture.pServer;
        server.pPassHandlers = getDefaultServerPassHandlers();
        // Slot 2 matches the handle 0x302, whose low two bits are 2.
        ClientSlot& slot = server.clients[ 2 ];
        slot.handle = 0x302u;
        // Marked as a logged-in player without going through any login.
        slot.flags = ClientSlotFlags_Active | ClientSlotFlags_CredentialsAccepted | ClientSlotFlags_LoggedIn;
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &fixture.handler, "Ayla", 12u );
        ASSERT_TRUE( CharacterDataTransfer::setSaveGame( &slot.characterSaveGame, saveGame.data(), saveGame.size() ) );

        // Builds a logout message as the session would deliver it: bit-encoded with the message
        // description.
        const auto encode = []( uint32_t crc )
        {
            LogoutMessage message{};
            message.clientCharacterSaveGameCRC = crc;
            std::vector< uint8_t > bytes( 1024u );
            BitWriteStream writer;
            writer.open( bytes.data(), bytes.size() );
            protocol::writeMessageToBitStream( &writer, &message, &LogoutMessageDescription );
            // Trims to whole bytes, rounding up: 13 bits written give 2 bytes.
            bytes.resize( ( writer.bitPosition + 7u ) / 8u );
            return bytes;
        };
        const std::vector< uint8_t > stale = encode( 1u );
        // Passes of a thirty-second of a second: 160 of them are the timer's 5 s, exactly in floats.
        uint64_t now = 1000000000u;
        server.update( now, nullptr );
        const auto passes = [ & ]( uint32_t count )
        {
            for( uint32_t index = 0u; index < count; ++index )
            {
                // 31,250,000 ns is 1/32 s, which floats hold exactly, so 160 passes add up to
                // exactly 5 s with no rounding.
                now += 31250000u;
                server.update( now, nullptr );
            }
        };
        // handleLogout takes its length in bits, hence the factor 8. The stale CRC starts the
        // logout and sets the timer to 5 s.
        server.handleLogout( slot.handle, stale.data(), stale.size() * 8u );
        EXPECT_TRUE( slot.has( ClientSlotFlags_LoggingOut ) );
        // 159 passes are 4.96875 s, one pass short of the timeout.
        passes( 159u );
        // Another old CRC restarts the timer; a message that cannot be decoded does not.
        server.handleLogout( slot.handle, stale.data(), stale.size() * 8u );
        // Again one pass short, counted from the restart.
        passes( 159u );
        const uint8_t garbage[] = { 0xffu };
        // One 0xff byte does not decode as a logout message, so the timer keeps running from the
        // last restart.
        server.handleLogout( slot.handle, garbage, 8u );
        // A message of another player in that slot's index changes nothing.
        server.handleLogout( slot.handle + 4u, stale.data(), stale.size() * 8u );
        EXPECT_EQ( slot.handle, 0x302u );
        // This is pass 160 since the last decoded message: exactly 5 s, and the slot is released.
        passes( 1u );
        EXPECT_EQ( slot.handle, 0u );
        // The timeout clears the flags just as the confirmed CRC does.
        EXPECT_EQ( slot.flags, 0u );

        // A client whose copy is already current is released in the first message.
        slot.handle = 0x702u;
        slot.flags = ClientSlotFlags_Active | ClientSlotFlags_CredentialsAccepted | ClientSlotFlags_LoggedIn;
        ASSERT_TRUE( CharacterDataTransfer::setSaveGame( &slot.characterSaveGame, saveGame.data(), saveGame.size() ) );
        // The CRC of the copy just stored in the slot, so the client already holds the current
        // save game.
        const std::vector< uint8_t > current = encode( computeCrc32( saveGame.data(), saveGame.size() ) );
        // One message suffices: no logging-out phase and no timer.
        server.handleLogout( slot.handle, current.data(), current.size() * 8u );
        EXPECT_EQ( slot.handle, 0u );
    }

    TEST( ServerSync, TheSessionInstanceIsSentUntilEchoedThenThePlayerJoinsTheIsland )
    {
        FlowServer server;
        // The next instance the server makes gets number 9, so the island the player joins is
        // instance 9.
        server.pServer->instances.nextInstanceNr = 9u;
        Player player( server, "Visitor" );
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &server.handler, "Ayla", 12u );
        logIn( player, saveGame, "user-secret" );
        SessionSyncData sync{};
        // Received without sending anything: the server sends the session on its own after the
        // last login part.
        ASSERT_TRUE( player.receiveRecord( ProtocolChannel_SessionInfo, &sync, &SessionSyncDataDescription ) );
        EXPECT_EQ( sync.newInstanceNr, 9u );
        EXPECT_TRUE( server.slot( player ).has( ClientSlotFlags_SessionInfoSent ) );

        // Another number is no acknowledgement.
        SessionSyncData echo{ 8u };
        player.sendRecord( ProtocolChannel_SessionInfo, &echo, &SessionSyncDataDescription );
        // Waits until the session has the message acknowledged, so the server has surely received
        // it, before checking that it changed nothing.
        ASSERT_TRUE( player.client.updateUntil(
            [ & ] { return session::getResendCount( player.socket( ProtocolChannel_SessionInfo ) ) == 0u; } ) );
        // A few more passes in which the server would act on the echo if it took it as an
        // acknowledgement.
        for( uint32_t frame = 0u; frame < 3u; ++frame )
        {
            server.frame();
        }
        EXPECT_FALSE( server.slot( player ).has( ClientSlotFlags_SessionInfoAcked ) );
        EXPECT_FALSE( server.slot( player ).has( ClientSlotFlags_OnIsland ) );

        // The echo of the number the server sent.
        echo.newInstanceNr = 9u;
        player.sendRecord( ProtocolChannel_SessionInfo, &echo, &SessionSyncDataDescription );
        ASSERT_TRUE( player.client.updateUntil( [ & ] { return server.slot( player ).has( ClientSlotFlags_OnIsland ); } ) );
        // The log holds the factory island's addClient call with the player's slot index.
        EXPECT_NE( server.log.find( "island 9: addClient " + std::to_string( player.handle & 3u ) ), -1 );
    }

    TEST( ServerSync, ThePlayerTableGoesOutRecordByRecordUntilItsHashIsEchoed )
    {
        FlowServer server;
        Player player( server, "Visitor" );
        ASSERT_NO_FATAL_FAILURE( logInUntilSessionInfo( server, player ) );
        // The player's own slot index, whose record is the only one that carries a character.
        const uint32_t index = player.handle & 3u;
        markReadyForReplication( server, player );

        // The four records in turn, and again.
        uint32_t expected = uint32_t( server.slot( player ).clientSyncDataCursor );
        // The table as the client holds it: the records it received, by slot.
        ClientSyncData table[ 4 ] = {};
        // Six messages cover all four slots and wrap around: from cursor 2 they are 2, 3, 0, 1, 2,
        // 3.
        for( uint32_t message = 0u; message < 6u; ++message )
        {
            ClientSyncData record{};
            ASSERT_TRUE( player.receiveRecord( ProtocolChannel_PlayerInfo, &record, &ClientSyncDataDescription ) );
            EXPECT_EQ( record.clientIndex, expected );
            ASSERT_LT( record.clientIndex, 4u );
            // A record received again overwrites the earlier one, as the client's table does.
            table[ record.clientIndex ] = record;
            if( record.clientIndex == index )
            {
                // The player's own record carries the character's level, its class CRC and the
                // first island.
                EXPECT_EQ( record.playerLevel, 12u );
                EXPECT_EQ( record.classCRC, 0xc1a55000u );
                EXPECT_TRUE( record.island == server.firstIsland );
            }
            else
            {
                // Slots without a player go out as empty records off any island.
                EXPECT_EQ( record.playerLevel, 0u );
                EXPECT_TRUE( record.island == InvalidIslandReference );
            }
            expected = ( expected + 1u ) % 4u;
        }
        // The client answers with the CRC-32 of the table it built, and that is the hash the server waits for.
        ClientSyncDataResponse response{ computeCrc32( table, sizeof( table ) ) };
        // Checked before sending: the client's table hash must equal the server's for the
        // acknowledgement to settle the table.
        EXPECT_EQ( response.clientSyncDataHash, server.pServer->clients.syncDataHash );
        player.sendRecord( ProtocolChannel_PlayerInfo, &response, &ClientSyncDataResponseDescription );
        ASSERT_TRUE( player.client.updateUntil(
            [ & ] { return server.slot( player ).clientSyncDataAck == server.pServer->clients.syncDataHash; } ) );
        // Once the hash is acknowledged the cursor stops advancing: no more records go out.
        const uint64_t cursor = server.slot( player ).clientSyncDataCursor;
        for( uint32_t frame = 0u; frame < 5u; ++frame )
        {
            server.frame();
        }
        EXPECT_EQ( server.slot( player ).clientSyncDataCursor, cursor );
    }

    TEST( ServerSync, QuestDataGoesOutInChunksWithAnEmptyOneAfterAFullLastChunk )
    {
        FlowServer server;
        Player player( server, "Visitor" );
        ASSERT_NO_FATAL_FAILURE( logInUntilSessionInfo( server, player ) );
        // Location 0 with the player's slot index as user data is the player's own quest context.
        const quest::ContextId id{ 0u, player.handle & 3u };
        std::vector< uint8_t > data( 256u );
        // Byte i is i * 7 + 1 modulo 256, so each chunk's content differs and an offset error
        // shows in the compare.
        for( size_t index = 0u; index < data.size(); ++index )
        {
            data[ index ] = uint8_t( index * 7u + 1u );
        }
        ASSERT_TRUE( server.quests.createContext( id ) );
        ASSERT_TRUE( server.quests.updateContextDataFromBuffer( id, data.data(), data.size() ) );
        uint32_t hash = 0u;
        // With no buffer, the call only reports the size and fills in the hash.
        ASSERT_EQ( server.quests.getContextSaveData( nullptr, 0u, &hash, id ), 256u );
        markReadyForReplication( server, player );

        // 256 bytes in 128-byte chunks give chunks 0 and 1 full, then an empty chunk 2 to mark the
        // end; then the cycle starts again at 0.
        const uint32_t expectedChunks[] = { 0u, 1u, 2u, 0u };
        for( const uint32_t chunk : expectedChunks )
        {
            QuestSyncData message{};
            ASSERT_TRUE( player.receiveRecord( ProtocolChannel_QuestData, &message, &QuestSyncDataDescription ) );
            EXPECT_EQ( message.contextId.location, 0u );
            EXPECT_EQ( message.contextId.userData, player.handle & 3u );
            EXPECT_EQ( message.dataHash, hash );
            EXPECT_EQ( message.dataSize, 256u );
            EXPECT_EQ( message.dataChunkIndex, chunk );
            // Chunks 0 and 1 carry 128 bytes, the end chunk none.
            ASSERT_EQ( message.dataLength, chunk < 2u ? 128u : 0u );
            // For the empty chunk the compare has length 0 and always matches.
            EXPECT_EQ( 0, memcmp( message.data, data.data() + chunk * 128u, message.dataLength ) );
        }

        // A new state; an acknowledgement of the old hash does not stop the new chunks.
        data[ 0 ] ^= 0xffu;
        ASSERT_TRUE( server.quests.updateContextDataFromBuffer( id, data.data(), data.size() ) );
        // The ack names the player's context and the old hash.
        QuestSyncAck ack{ { 0u, player.handle & 3u }, hash };
        player.sendRecord( ProtocolChannel_QuestData, &ack, &QuestSyncAckDescription );
        uint32_t newHash = 0u;
        server.quests.getContextSaveData( nullptr, 0u, &newHash, id );
        ASSERT_NE( newHash, hash );
        // The old hash is recorded as acknowledged, but it no longer matches the current document.
        ASSERT_TRUE( player.client.updateUntil(
            [ & ] { return server.slot( player ).questAckedHash[ QuestContextPlayer ] == hash; } ) );
        // The four records may still include old-hash chunks already queued; only a chunk 1 of the
        // new hash is checked, against byte 128 of the changed data.
        for( uint32_t message = 0u; message < 4u; ++message )
        {
            QuestSyncData chunk{};
            ASSERT_TRUE( player.receiveRecord( ProtocolChannel_QuestData, &chunk, &QuestSyncDataDescription ) );
            if( chunk.dataHash == newHash && chunk.dataChunkIndex == 1u )
            {
                EXPECT_EQ( chunk.data[ 0 ], data[ 128 ] );
            }
        }
        // The server has moved on to the new document.
        EXPECT_EQ( server.slot( player ).questSentHash[ QuestContextPlayer ], newHash );

        // The current hash stops them; an acknowledgement of another context changes nothing.
        QuestSyncAck other{ { 1u, player.handle & 3u }, newHash };
        player.sendRecord( ProtocolChannel_QuestData, &other, &QuestSyncAckDescription );
        ack.hash = newHash;
        player.sendRecord( ProtocolChannel_QuestData, &ack, &QuestSyncAckDescription );
        ASSERT_TRUE( player.client.updateUntil(
            [ & ] { return server.slot( player ).questAckedHash[ QuestContextPlayer ] == newHash; } ) );
        // The ack for the other context did not reach the island entry either.
        EXPECT_NE( server.slot( player ).questAckedHash[ QuestContextIsland ], newHash );
        for( uint32_t frame = 0u; frame < 5u; ++frame )
        {
            server.frame();
        }
        // After the current hash is acknowledged, the chunk index stays at 0 through later passes:
        // nothing more is sent.
        EXPECT_EQ( server.slot( player ).questChunkIndex[ QuestContextPlayer ], 0u );
    }

    // The chunk index is one byte: a document it cannot describe is never sent (the client could never assemble
    // it). The server says so once for that document; the largest document that fits goes out.
    TEST( ServerSync, AQuestDocumentTooLargeForItsChunkIndexIsRefusedWithATrace )
    {
        FlowServer server;
        Player player( server, "Visitor" );
        ASSERT_NO_FATAL_FAILURE( logInUntilSessionInfo( server, player ) );
        const quest::ContextId id{ 0u, player.handle & 3u };
        ASSERT_TRUE( server.quests.createContext( id ) );
        // One byte more than QuestSyncMaximumSize, the largest document the one-byte chunk index
        // can describe.
        std::vector< uint8_t > data( size_t( QuestSyncMaximumSize ) + 1u, 0x33u );
        ASSERT_TRUE( server.quests.updateContextDataFromBuffer( id, data.data(), data.size() ) );
        uint32_t hash = 0u;
        ASSERT_EQ( server.quests.getContextSaveData( nullptr, 0u, &hash, id ), data.size() );
        // Traces are recorded from here, so only those of the sending passes are counted.
        test::TraceRecorder traces;
        markReadyForReplication( server, player );
        // Twenty passes, so a trace repeated each pass would show as more than one.
        for( uint32_t frame = 0u; frame < 20u; ++frame )
        {
            server.frame();
        }
        // The too-large document is marked as sent under its hash, so the server does not try it
        // again each pass.
        EXPECT_EQ( server.slot( player ).questSentHash[ QuestContextPlayer ], hash );
        // The chunk index was never advanced.
        EXPECT_EQ( server.slot( player ).questChunkIndex[ QuestContextPlayer ], 0u );
        const std::vector< std::string > refused = traces.withPrefix( "[Server] Quest context 0:" );
        ASSERT_EQ( refused.size(), 1u );
        EXPECT_NE( refused[ 0 ].find( "is too large to send" ), std::string::npos ) << refused[ 0 ];
        // Not one chunk of the refused document reached the client.
        EXPECT_TRUE( player.receive( player.socket( ProtocolChannel_QuestData ) ).empty() );

        // Exactly QuestSyncMaximumSize bytes, the largest document that still fits.
        data.resize( size_t( QuestSyncMaximumSize ) );
        ASSERT_TRUE( server.quests.updateContextDataFromBuffer( id, data.data(), data.size() ) );
        QuestSyncData message{};
        // A new document with a new hash is sent again, starting from a full first chunk.
        ASSERT_TRUE( player.receiveRecord( ProtocolChannel_QuestData, &message, &QuestSyncDataDescription ) );
        EXPECT_EQ( message.dataSize, QuestSyncMaximumSize );
        EXPECT_EQ( message.dataLength, QuestSyncChunkSize );
        // Still the single trace: the accepted document adds none.
        EXPECT_EQ( traces.withPrefix( "[Server] Quest context 0:" ).size(), 1u );
    }

    TEST( ServerSync, IslandQuestDataIsTheContextTheIslandStartsItsQuestsIn )
    {
        FlowServer server;
        Player player( server, "Visitor" );
        ASSERT_NO_FATAL_FAILURE( logInUntilSessionInfo( server, player ) );
        // The player is placed on the universe's first island.
        const IslandReference island = server.slot( player ).currentIsland;
        // The reference of the first island, as the loopback universe places the player.
        ASSERT_TRUE( island == ( IslandReference{ 1u, 0u, 2u, 3u } ) );
        // Written where the island keeps its quests; the island's theme quests start in this context.
        const quest::ContextId id = getIslandQuestContext( island );
        ASSERT_EQ( id.location, uint32_t( QuestStateLocation_Island ) );
        // The user data's bytes 01, 00, 02, 03 match the reference's four fields in order.
        ASSERT_EQ( id.userData, 0x01000203u );
        // Five bytes fit one chunk, so a single message carries the whole document.
        const uint8_t data[ 5 ] = { 9u, 8u, 7u, 6u, 5u };
        ASSERT_TRUE( server.quests.createContext( id ) );
        ASSERT_TRUE( server.quests.updateContextDataFromBuffer( id, data, sizeof( data ) ) );
        uint32_t hash = 0u;
        ASSERT_EQ( server.quests.getContextSaveData( nullptr, 0u, &hash, id ), sizeof( data ) );
        // Only now does the per-client sync start, and with it the quest chunks.
        markReadyForReplication( server, player );

        QuestSyncData message{};
        ASSERT_TRUE( player.receiveRecord( ProtocolChannel_QuestData, &message, &QuestSyncDataDescription ) );
        EXPECT_EQ( message.contextId.location, id.location );
        EXPECT_EQ( message.contextId.userData, id.userData );
        EXPECT_EQ( message.dataHash, hash );
        ASSERT_EQ( message.dataLength, sizeof( data ) );
        EXPECT_EQ( 0, memcmp( message.data, data, sizeof( data ) ) );

        // The client's acknowledgement names the same context and settles the island's data.
        QuestSyncAck ack{ { id.location, id.userData }, hash };
        player.sendRecord( ProtocolChannel_QuestData, &ack, &QuestSyncAckDescription );
        ASSERT_TRUE( player.client.updateUntil(
            [ & ] { return server.slot( player ).questAckedHash[ QuestContextIsland ] == hash; } ) );
        // Only the island entry was set; the player's context is unaffected.
        EXPECT_NE( server.slot( player ).questAckedHash[ QuestContextPlayer ], hash );
    }

    TEST( ServerSync, TheChangedSaveGameGoesOutOneRoundThenWaitsTenSeconds )
    {
        FlowServer server;
        Player player( server, "Visitor" );
        // A padding of 700 makes the save game longer than one part, as the assert below checks.
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &server.handler, "Ayla", 12u, 700u );
        const uint32_t parts = getCharacterSaveGamePartCount( saveGame.size() );
        ASSERT_GE( parts, 2u );
        logIn( player, saveGame, "user-secret" );
        // The slot exists and holds the copy from the login once the session has been sent.
        ASSERT_TRUE( player.client.updateUntil(
            [ & ] { return server.slot( player ).has( ClientSlotFlags_SessionInfoSent ); } ) );
        ClientSlot& slot = server.slot( player );
        // Table acknowledged, client ready, its CRC another than the copy's, the last round long ago.
        slot.clientSyncDataAck = server.pServer->clients.syncDataHash;
        server.frame();
        slot.clientSyncDataAck = server.pServer->clients.syncDataHash;
        // A CRC of 1 differs from the copy's, so the client does not hold the current save game.
        slot.clientSaveGameCrc = 1u;
        // Eleven seconds ago, past the ten-second wait, so a new round may start.
        slot.lastSaveGameSendTime = getTimeNs() - 11000000000u;
        slot.flags |= ClientSlotFlags_ReadyForReplication;

        // One round sends every part once, in order.
        for( uint8_t part = 0u; part < parts; ++part )
        {
            CharacterSaveGameMessage message{};
            ASSERT_TRUE(
                player.receiveRecord( ProtocolChannel_CharacterSaveGame, &message, &CharacterSaveGameMessageDescription ) );
            EXPECT_EQ( message.part, part );
            EXPECT_EQ( message.crc, slot.characterSaveGame.crc );
            // Every part but the last is 512 bytes; the last carries the rest: a 1,100-byte save
            // game would give 512, 512 and 76.
            const uint32_t length = part + 1u < parts ? 512u : uint32_t( saveGame.size() - part * 512u );
            ASSERT_EQ( message.dataLength, length );
            EXPECT_EQ( 0, memcmp( message.data, saveGame.data() + part * 512u, length ) );
        }
        // The round is complete: the next one waits.
        EXPECT_EQ( slot.characterSaveGame.nextPart, 0u );
        // The send time was reset by the round, so the next round waits for ten seconds from now.
        EXPECT_GT( slot.lastSaveGameSendTime, getTimeNs() - 11000000000u );
        for( uint32_t frame = 0u; frame < 5u; ++frame )
        {
            server.frame();
        }
        // Within those ten seconds nothing is sent, although the client's CRC is still stale.
        EXPECT_EQ( player.receive( player.socket( ProtocolChannel_CharacterSaveGame ) ).size(), 0u );
        EXPECT_EQ( slot.characterSaveGame.nextPart, 0u );

        // A client that holds the copy gets nothing, however long ago the last round was.
        slot.clientSaveGameCrc = slot.characterSaveGame.crc;
        slot.lastSaveGameSendTime = getTimeNs() - 11000000000u;
        for( uint32_t frame = 0u; frame < 5u; ++frame )
        {
            server.frame();
        }
        EXPECT_EQ( slot.characterSaveGame.nextPart, 0u );
        // The send time was not touched: no round started, even though the wait had long run out.
        EXPECT_LT( slot.lastSaveGameSendTime, getTimeNs() - 10000000000u );
    }

    namespace
    {
        // An administrator and a user, both logged in, their clients linked.
        struct ChatRoom
        {
            // Members are destroyed in reverse order: linked first unlinks the clients, then the
            // players go, then the server.
            FlowServer server;
            Player admin{ server, "Admin" };
            Player user{ server, "User" };
            // Linked before any login, so during each login the other client is updated too and
            // does not time out.
            LinkedClients linked{ server, { &admin, &user } };

            ChatRoom()
            {
                const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &server.handler, "Ayla", 12u );
                // Both log in with the same save game; the password is what makes the admin, as
                // the command test shows.
                logIn( admin, saveGame, "admin-secret" );
                logIn( user, saveGame, "user-secret" );
            }
        };
    }  // namespace

    TEST( ServerChat, LinesReachEveryPlayerWithTheSendersIndex )
    {
        ChatRoom room;
        Player& admin = room.admin;
        Player& user = room.user;

        // A line of the full capacity, to show that the longest text arrives unclipped.
        const std::string longest( TextChatCapacity, 'x' );
        // "##x" and "##nothing" begin like commands but name none, and go out like any other line.
        const std::string lines[] = { "hello", "##x", "##nothing", longest };
        for( const std::string& line : lines )
        {
            // Only the first 16 characters are traced, so the long line does not flood the output.
            SCOPED_TRACE( line.substr( 0u, 16u ) );
            say( user, line );
            // The sender hears its own line as well.
            for( Player* pListener : { &admin, &user } )
            {
                const ServerToClientTextChatMessage heard = hear( *pListener );
                // The sender is given as the slot index, the low two bits of the handle.
                EXPECT_EQ( heard.sender, user.handle & 3u );
                EXPECT_EQ( textOf( heard ), line );
            }
        }
    }

    TEST( ServerChat, OnlyAnAdminsCommandRegeneratesAndNoCommandIsBroadcast )
    {
        ChatRoom room;
        FlowServer& server = room.server;
        Player& admin = room.admin;
        Player& user = room.user;
        // Waits until the factory has made the island, so its state exists in the planet.
        ASSERT_TRUE( admin.client.updateUntil( [ & ] { return server.factory.islands.size() == 1u; } ) );
        Planet* pPlanet = server.pServer->planetRecords[ 0 ].getPlanet();
        const IslandState* pState =
            pPlanet->findIslandState( server.firstIsland.clusterId, server.firstIsland.islandId );
        ASSERT_NE( pState, nullptr );

        // The user's command: nothing happens and nothing is broadcast; the marker line is the next one heard.
        say( user, std::string( "##" ) + RegenerateIslandCommandWord );
        // Lines arrive in order, so hearing this one first proves the command itself was not
        // broadcast.
        say( user, "marker" );
        EXPECT_EQ( textOf( hear( admin ) ), "marker" );
        EXPECT_EQ( textOf( hear( user ) ), "marker" );
        EXPECT_FALSE( pState->forceRegenerate );
        // The island was not asked to stop.
        EXPECT_EQ( server.log.find( "island 0: requestStop" ), -1 );

        // The same command from the admin.
        say( admin, std::string( "##" ) + RegenerateIslandCommandWord );
        say( admin, "done" );
        // The user hears "done" as its next line: the admin's command was not broadcast either.
        EXPECT_EQ( textOf( hear( user ) ), "done" );
        // The command marks the island state for regeneration and asks island 0 to stop.
        EXPECT_TRUE( pState->forceRegenerate );
        EXPECT_NE( server.log.find( "island 0: requestStop" ), -1 );
    }

    TEST( ServerChat, RefusedPlayersAndOverlongTextsAreNotHeard )
    {
        FlowServer server;
        Player member( server, "Member" );
        Player stranger( server, "Stranger" );
        // Linked after both players are declared, so it is destroyed before them.
        const LinkedClients linked( server, { &member, &stranger } );
        // The stranger fails to log in, so it has to open its channels itself.
        openChannels( stranger );
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &server.handler, "Ayla", 12u );
        logIn( member, saveGame, "user-secret" );
        // The wrong password is denied at the first part.
        EXPECT_EQ( stranger.login( makeLoginRequest( saveGame, 0u, "guess" ) ).state, LoginStateType_Denied );

        // Sent by a player who was denied; it must not be broadcast.
        say( stranger, "let me in" );
        // 300 characters claimed, more than the field holds: refused by the decoder.
        std::vector< uint8_t > overlong( 2u + 300u, 'y' );
        // 300 is 0x012C, so the length bytes are 0x01 and 0x2C, high byte first.
        overlong[ 0 ] = uint8_t( 300u >> 8u );
        overlong[ 1 ] = uint8_t( 300u & 0xffu );
        // Sent as raw bytes, not through the record encoder, so the overlong length reaches the
        // server.
        ASSERT_TRUE( member.send( member.pTextChat, overlong ) );
        say( member, "marker" );
        // The marker being the first line heard shows that neither the stranger's line nor the
        // overlong text went out.
        EXPECT_EQ( textOf( hear( member ) ), "marker" );
        // The denied client still receives broadcasts; what it cannot do is be heard.
        const ServerToClientTextChatMessage heard = hear( stranger );
        EXPECT_EQ( textOf( heard ), "marker" );
        // The marker is attributed to the member's slot index.
        EXPECT_EQ( heard.sender, member.handle & 3u );
    }

    // ---- Chunk and fluid acknowledgements reach the island they are for.

    TEST( ServerReplicationAcks, GoToTheInstanceOfTheirNumberOnTheSendersIslandOnly )
    {
        FlowServer server;
        // The session instance, and so the island the acks must name, is number 9.
        server.pServer->instances.nextInstanceNr = 9u;
        Player player( server, "Visitor" );
        logIn( player, makeCharacterSaveGame( &server.handler, "Ayla", 12u ), "user-secret" );
        SessionSyncData sync{};
        ASSERT_TRUE( player.receiveRecord( ProtocolChannel_SessionInfo, &sync, &SessionSyncDataDescription ) );
        // Echoing the received instance number is the acknowledgement that puts the player on the
        // island.
        player.sendRecord( ProtocolChannel_SessionInfo, &sync, &SessionSyncDataDescription );
        ASSERT_TRUE( player.client.updateUntil( [ & ] { return server.slot( player ).has( ClientSlotFlags_OnIsland ); } ) );
        const uint32_t client = player.handle & 3u;
        // The index of the island's log entry for acks of that channel, client and byte size, or
        // -1 if there is none.
        const auto received = [ & ]( uint32_t channel, uint64_t size )
        {
            return server.log.find( "island 9: receiveReplicationAcks " + std::to_string( channel ) + " client " +
                                    std::to_string( client ) + " bytes " + std::to_string( size ) );
        };
        // Counts every acks call the island received, whatever its channel or size.
        const auto countReceived = [ & ]
        {
            uint64_t count = 0u;
            for( const std::string& call : server.log.calls )
            {
                // rfind from position 0 matches only at the start, so this is a prefix test.
                count += call.rfind( "island 9: receiveReplicationAcks", 0u ) == 0u ? 1u : 0u;
            }
            return count;
        };

        // Records from here, so the drop traces of this test can be looked up.
        const test::TraceRecorder traces;
        // The number of an island that is not the sender's, then the island's own on both channels.
        const std::vector< uint8_t > stale = wire::writeAcks( false, 8u, { { 5u, 0x1234u } } );
        // Two chunk acks for instance 9, the player's own island.
        const std::vector< uint8_t > chunkAcks = wire::writeAcks( false, 9u, { { 5u, 0x1234u }, { 6u, 0x99u } } );
        const std::vector< uint8_t > fluidAcks = wire::writeAcks( true, 9u, { { 0xffffu, 0u } } );
        // The stale acks go first on the same channel as the valid ones.
        ASSERT_TRUE( player.send( player.socket( ProtocolChannel_IslandReplication ), stale ) );
        ASSERT_TRUE( player.send( player.socket( ProtocolChannel_IslandReplication ), chunkAcks ) );
        ASSERT_TRUE( player.send( player.socket( ProtocolChannel_FluidReplication ), fluidAcks ) );
        const std::string dropped = "[server] Dropped chunk acks of client " + std::to_string( client ) +
                                    " for instance 8, which is not its island\n";
        // Waits until both valid messages reached island 9 with their full byte sizes and the
        // stale one was traced as dropped.
        ASSERT_TRUE( player.client.updateUntil(
            [ & ]
            {
                return received( ProtocolChannel_IslandReplication, chunkAcks.size() ) != -1 &&
                       received( ProtocolChannel_FluidReplication, fluidAcks.size() ) != -1 && traces.contains( dropped );
            } ) );
        // Only the two messages for instance 9 reached the island.
        EXPECT_EQ( countReceived(), 2u );

        // A sender that is not the one in the slot of its index, and a message without an instance number: dropped
        // before any island is asked.
        const uint32_t impostor = player.handle + 4u;
        // Handed in directly, past the session, so the handle can be one no session has.
        server.pServer->dispatchClientMessage( ServerReceivedMessage{ nullptr, nullptr, fluidAcks.data(),
                                                                      uint32_t( fluidAcks.size() ),
                                                                      ProtocolChannel_FluidReplication, impostor } );
        // A length of 0 leaves no room for an instance number.
        server.pServer->dispatchClientMessage( ServerReceivedMessage{
            nullptr, nullptr, chunkAcks.data(), 0u, ProtocolChannel_IslandReplication, player.handle } );
        // Handles are traced as eight hex digits, which the format reproduces.
        char impostorTrace[ 96 ];
        snprintf( impostorTrace, sizeof( impostorTrace ),
                  "[server] Dropped fluid acks of handle 0x%08x: no such client or no instance number\n", impostor );
        EXPECT_TRUE( traces.contains( impostorTrace ) );
        char emptyTrace[ 96 ];
        snprintf( emptyTrace, sizeof( emptyTrace ),
                  "[server] Dropped chunk acks of handle 0x%08x: no such client or no instance number\n", player.handle );
        EXPECT_TRUE( traces.contains( emptyTrace ) );
        // Neither dropped message reached the island: the count is unchanged.
        EXPECT_EQ( countReceived(), 2u );
    }
}  // namespace quor
