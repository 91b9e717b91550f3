// A player arriving on an island, end to end over loopback sockets: the client logs in with its character save game,
// is added to the island, answers the island's state message with its readiness, and then receives the create
// message of its own player entity from the real replication writer. The island's part (which the island server's
// update will run) is driven by the test: receiving the client's state, the tick's character load, the replication.
#include "entity/sources/global/player_count.h"
#include "server_loopback_support.h"

#include "vx_island_testsupport/sources/global/island_entities.h"
#include "vx_island/sources/global/island_players.h"
#include "vx_world_sync/sources/global/replication_driver.h"
#include "vx_world_sync/sources/global/world_state.h"

namespace quor
{
    using namespace test;

    namespace
    {
        // The template the player entity must be created from, checked both on the server's entity
        // and in the create message.
        constexpr uint32_t PlayerTemplate = TestPlayerTemplate;

        // The island's services as far as this test needs them.
        struct TestIsland final : ServerEntityPlayerIsland, WorldStateQueries
        {
            // The type of every event posted, in order. It is checked after the entity's creation
            // and again after removal.
            std::vector< uint32_t > postedEvents;

            // Every progress, action-version and attribute query here answers not-found or zero,
            // and every setter discards its input.
            bool getPlayerProgress( EntityId, PlayerProgress* ) override { return false; }
            void setPlayerProgress( EntityId, const PlayerProgress& ) override {}
            bool getActionVersions( EntityId, PlayerActionVersions* ) override { return false; }
            void setActionVersions( EntityId, const PlayerActionVersions& ) override {}
            bool getAttribute( EntityId, uint32_t, float* ) override { return false; }
            void setAttribute( EntityId, uint32_t, float ) override {}
            uint32_t getClassCrc( EntityId ) override { return 0u; }
            void postGameplayEvent( const GameplayEventData& event ) override { postedEvents.push_back( event.type ); }
            void reportEnteredIsland( uint32_t, IslandReference ) override {}
            void reportLeftIsland( uint32_t ) override {}
            void createQuestContext( uint32_t ) override {}
            void activateQuestContext( uint32_t ) override {}
            void deactivateQuestContext( uint32_t ) override {}
            void importLegacyQuests( uint32_t, SaveDataStream* ) override {}
            void startInitialQuests( uint32_t ) override {}
            void setScriptPlayerCount( uint32_t ) override {}
            void resetClientSynchronisation( uint32_t ) override {}
            void setUserRights( uint32_t, int32_t ) override {}
            uint32_t getCalendarSeconds() override { return 0u; }

            // The world-state query is answered from ServerEntityPlayerIsland's own entityExists,
            // so replication sees the entities that island created.
            bool entityExists( EntityId id ) override { return ServerEntityPlayerIsland::entityExists( id ); }
            bool getEntityPosition( Vector3*, EntityId ) override { return false; }
            bool isMiningEntity( EntityId ) override { return false; }
            void appendInteractions( ServerToClient*, const Vector3&, EntityId ) override {}
        };

        // Encodes a client-to-server state for one instance: the island data hash the client holds
        // and readiness for replication. Everything else in the message stays zeroed.
        std::vector< uint8_t > encodeClientState( uint8_t instanceNr, uint32_t islandDataHash )
        {
            auto pMessage = std::make_unique< WorldStateMessage >();
            memset( static_cast< void* >( pMessage.get() ), 0, sizeof( WorldStateMessage ) );
            pMessage->instanceNr = instanceNr;
            pMessage->hasClientToServer = 1u;
            pMessage->clientToServer.islandDataHash = islandDataHash;
            pMessage->clientToServer.isReadyToReceiveEntityReplication = true;
            std::vector< uint8_t > bytes( 256u, 0u );
            BitWriteStream writer;
            writer.open( bytes.data(), bytes.size() );
            protocol::writeMessageToBitStream( &writer, pMessage.get(), &WorldStateMessageDescription );
            EXPECT_FALSE( writer.hasOverflow() );
            // Trimmed to the bytes actually written, rounding a partial byte up: 45 bits would
            // keep 6 bytes.
            bytes.resize( ( writer.bitPosition + 7u ) / 8u );
            return bytes;
        }
    }  // namespace

    TEST( PlayerArrival, TheClientReceivesTheCreateMessageOfItsOwnPlayerEntity )
    {
        LoopbackServer server( makeKey() );
        Player player( server, "Visitor" );
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &server.handler, "Ayla", 12u );
        const uint32_t parts = getCharacterSaveGamePartCount( saveGame.size() );
        // Sends every part of the save game with the user password, which is expected to leave the
        // slot logged in.
        for( uint32_t part = 0u; part < parts; ++part )
        {
            player.login( makeLoginRequest( saveGame, uint8_t( part ), "user-secret" ) );
        }
        // The slot index is the handle's low two bits. The same number serves as the player's
        // entity id below.
        const uint32_t clientIndex = player.handle & 3u;
        ClientSlot* pClients = server.pServer->clients.slots;
        ClientSlot& slot = pClients[ clientIndex ];
        ASSERT_TRUE( slot.has( ClientSlotFlags_LoggedIn ) );
        SessionSocket* pGameData = player.client.openSocket( ProtocolChannel_GameData );
        SessionSocket* pEntityReplication = player.client.openSocket( ProtocolChannel_EntityReplication );
        ASSERT_NE( nullptr, pGameData );
        ASSERT_NE( nullptr, pEntityReplication );

        // The island of the player's first island, as its update will hold it.
        const IslandReference here = slot.targetIsland;
        // The client now counts as on the island that login chose for it.
        slot.currentIsland = here;
        IslandEntities entities;
        TestIsland island;
        island.pEntities = &entities.server;
        // One record per possible player. Each planet stream is created with the server's
        // allocator and destroyed with it at the end.
        IslandClientRecord records[ MaxPlayerCount ] = {};
        for( IslandClientRecord& record : records )
        {
            ASSERT_TRUE( record.planetStream.create( &server.allocator ) );
            record.reset();
        }
        uint8_t presentMask = 0u;
        PlayerEntityContext context{};
        context.pIsland = &island;
        context.pSaveData = &server.handler;
        context.pCreationConfig = getDefaultCreationParameterConfig();
        context.playerTemplateCrc = PlayerTemplate;
        context.island = here;
        context.spawnPosition = Vector3{ 64.0f, 40.0f, 64.0f, 0.0f };
        context.spawnOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        context.pRecords = records;
        context.pPresentOnClientMask = &presentMask;
        // The same instance number goes to the world state, the replication and the client's
        // encoded state. States from any other instance are ignored in the update below.
        const uint8_t instanceNr = 5u;
        const CurrentIslandData islandData = makeCurrentIslandData(
            here, 0x11223344u, 3u, IslandSize{ 256u, 128u, 256u }, TravelEffects_Default, TravelSfx_Default, false, 1u,
            true, nullptr, context.spawnPosition, context.spawnOrientation );
        WorldStateIsland worldState{};
        worldState.instanceNr = instanceNr;
        worldState.bossEntity = 0xFFFFu;
        worldState.pIslandData = &islandData;
        worldState.pQueries = &island;
        IslandReplication replication{};
        replication.pMessaging = &server.messaging;
        replication.island = here;
        replication.instanceNr = instanceNr;
        replication.pRecords = records;
        replication.pEntities = &entities.server;
        replication.pWorldState = &worldState;

        // Adding the client sets OnIsland but creates no entity yet.
        addClientToIsland( &context, &slot );
        ASSERT_TRUE( slot.has( ClientSlotFlags_OnIsland ) );

        // One island update: receive the client's states, run a tick, replicate.
        uint32_t tick = 0u;
        // One update in a fixed order: the shared tick advances, the client's game-data messages
        // are drained and applied, characters load, and replication runs with its tick flag set.
        auto islandUpdate = [ & ]
        {
            ++tick;
            context.tick = tick;
            worldState.tick = tick;
            replication.tick = tick;
            ServerReceivedMessage message{};
            // The mask 1 << ProtocolChannel_GameData takes only this player's game-data messages.
            while( server.messaging.receiveClientMessage( &message, player.handle, 1u << ProtocolChannel_GameData ) )
            {
                auto pState = std::make_unique< WorldStateMessage >();
                // The message size is in bytes, while the reader takes a bit count, hence the
                // times 8.
                if( readClientWorldState( pState.get(), message.pData, uint64_t( message.size ) * 8u ) &&
                    pState->instanceNr == instanceNr )
                {
                    applyClientStateRecord( &records[ clientIndex ], &slot, pState->clientToServer, tick );
                }
                // Every received message is released, including those that failed to decode or
                // carried another instance number.
                server.messaging.releaseMessage( message );
            }
            loadClientCharacters( &context, pClients );
            replicateIsland( &replication, pClients, 1u );
        };

        // Before the client is ready it gets its state message with the island description, and no entities.
        const ChannelTrafficStats* pStats = server.messaging.clients[ clientIndex ].stats;
        islandUpdate();
        EXPECT_EQ( 1u, pStats[ ProtocolChannel_GameData ].sentMessages );
        EXPECT_EQ( 0u, pStats[ ProtocolChannel_EntityReplication ].sentMessages );
        // With the tick flag at 0 the game-data count stays at 1, so nothing was sent.
        replicateIsland( &replication, pClients, 0u );  // an update without a tick sends nothing
        EXPECT_EQ( 1u, pStats[ ProtocolChannel_GameData ].sentMessages );
        std::vector< uint8_t > received;
        ASSERT_TRUE( player.client.updateUntil(
            [ & ]
            {
                received = player.receive( pGameData );
                return !received.empty();
            } ) );
        auto pWorldState = std::make_unique< WorldStateMessage >();
        BitReadStream reader;
        reader.open( received.data(), received.size() );
        ASSERT_TRUE( protocol::readMessageFromBitStream( pWorldState.get(), &reader, &WorldStateMessageDescription ) );
        EXPECT_EQ( instanceNr, pWorldState->instanceNr );
        ASSERT_EQ( 1u, pWorldState->hasServerToClient );
        // No entity is controlled yet, so the controlled id is 0xFFFF.
        EXPECT_EQ( 0xFFFFu, pWorldState->serverToClient.controlledEntityId );
        ASSERT_EQ( 1u, pWorldState->serverToClient.hasCurrentIslandData );
        EXPECT_EQ( computeIslandDataHash( islandData ),
                   computeIslandDataHash( pWorldState->serverToClient.currentIslandData ) );
        // The client is not yet ready, so no player entity exists under its index.
        EXPECT_FALSE( entities.server.getEntitySystem().entityExists( EntityId( clientIndex ) ) );

        // The client echoes the description's hash and is ready.
        ASSERT_TRUE( player.send( pGameData, encodeClientState( instanceNr, computeIslandDataHash( islandData ) ) ) );
        // Runs island updates until the echoed state has been applied and the slot is ready for
        // replication.
        ASSERT_TRUE( player.client.updateUntil(
            [ & ]
            {
                islandUpdate();
                return slot.has( ClientSlotFlags_ReadyForReplication );
            } ) );
        islandUpdate();  // the tick after readiness creates the entity
        ASSERT_TRUE( entities.server.getEntitySystem().entityExists( EntityId( clientIndex ) ) );
        EXPECT_LT( 0u, pStats[ ProtocolChannel_EntityReplication ].sentMessages );
        EXPECT_EQ( PlayerTemplate, entities.server.getEntitySystem().getEntityTemplateCrc( EntityId( clientIndex ) ) );
        // Creation posts exactly two events, in this order.
        EXPECT_EQ( ( std::vector< uint32_t >{ GameplayEvent_PlayerCreated, GameplayEvent_PlayerCountChanged } ),
                   island.postedEvents );

        // The create message of the player's own entity arrives on the entity replication channel.
        bool created = false;
        ASSERT_TRUE( player.client.updateUntil(
            [ & ]
            {
                // Drains every packet waiting on the replication channel. Each packet starts with
                // a header naming the instance number, then a message count.
                for( std::vector< uint8_t > packet = player.receive( pEntityReplication ); !packet.empty();
                     packet = player.receive( pEntityReplication ) )
                {
                    BitReadStream packetReader;
                    packetReader.open( packet.data(), packet.size() );
                    MessageBitReader stream{ &packetReader };
                    UpdateEntityHeader header{};
                    EXPECT_TRUE( serialize( stream, header ) );
                    EXPECT_EQ( instanceNr, header.sessionNr );
                    const uint32_t count = uint32_t( packetReader.readBits( MessageCountBits ) );
                    if( count == 0u )
                    {
                        // An empty packet carries no message to inspect.
                        continue;
                    }
                    // Only the first message of each packet is checked. It must be a create for
                    // this client's entity id from the player template.
                    const uint32_t kind = uint32_t( packetReader.readBits( EntityMessageKindBits ) );
                    auto pCreate = std::make_unique< CreateEntityMessage >();
                    if( kind == EntityMessageKind_Create && serialize( stream, *pCreate ) &&
                        pCreate->entityId == clientIndex && pCreate->templateCrc == PlayerTemplate )
                    {
                        created = true;
                    }
                }
                if( !created )
                {
                    // Keeps the island updating until the create message has been seen.
                    islandUpdate();
                }
                return created;
            } ) );

        // Its state message now names the controlled entity and leaves out the description it holds.
        std::vector< uint8_t > latest;
        // Drains the game-data messages already sent, so the one read after the next update is
        // fresh.
        for( std::vector< uint8_t > message = player.receive( pGameData ); !message.empty();
             message = player.receive( pGameData ) )
        {
            latest = message;
        }
        islandUpdate();
        ASSERT_TRUE( player.client.updateUntil(
            [ & ]
            {
                latest = player.receive( pGameData );
                return !latest.empty();
            } ) );
        reader.open( latest.data(), latest.size() );
        ASSERT_TRUE( protocol::readMessageFromBitStream( pWorldState.get(), &reader, &WorldStateMessageDescription ) );
        EXPECT_EQ( clientIndex, pWorldState->serverToClient.controlledEntityId );
        // The client echoed the description's hash, so the description is left out.
        EXPECT_EQ( 0u, pWorldState->serverToClient.hasCurrentIslandData );

        // Removal clears OnIsland and posts a third event, PlayerRemoved.
        removePlayer( &context, &slot );
        EXPECT_FALSE( slot.has( ClientSlotFlags_OnIsland ) );
        EXPECT_EQ( GameplayEvent_PlayerRemoved, island.postedEvents[ 2 ] );
        player.client.closeSocket( pGameData );
        player.client.closeSocket( pEntityReplication );
        for( IslandClientRecord& record : records )
        {
            record.planetStream.destroy( &server.allocator );
        }
    }
}  // namespace quor
