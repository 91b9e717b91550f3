// A logged-in client on an island floods the island's own channels (GameData, EntityReplication) with malformed
// messages: the island writes one line per cause whatever the flood's length, then the counts naming the client.
// Over the real session on loopback; the island's updates run on a clock of the test's making.
#include "entity/sources/global/player_count.h"
#include "server_loopback_support.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/island_update.h"
#include "replication/sources/global/replication_writer.h"
#include "vx_world_sync/sources/global/world_state.h"

#include <cstring>
#include <string>

namespace quor
{
    using namespace test;

    namespace
    {
        constexpr IslandReference Here = { 0u, 0u, 4u, 1u };
        constexpr uint8_t InstanceNr = 5u;
        const char* const InvalidInstanceLine =
            "[IslandServer::handleReceivedMsg] Dropping GameData Message from Client %u. Invalid Instance\n";

        // The island's entity stream goes to a replication writer, which reads it as the live island's does.
        struct EntityStreamParts final : BareIslandParts
        {
            ReplicationWriter* pWriter = nullptr;
            uint32_t streams = 0u;

            void receiveEntityStream( IslandServer*, const uint8_t* pData, uint32_t size, uint32_t slot ) override
            {
                ++streams;
                BitReadStream reader;
                reader.open( pData, size );
                pWriter->receiveClientStream( &reader, slot );
            }
        };

        std::vector< uint8_t > encodeClientState( uint8_t instanceNr, bool withClientPart )
        {
            auto pMessage = std::make_unique< WorldStateMessage >();
            memset( static_cast< void* >( pMessage.get() ), 0, sizeof( WorldStateMessage ) );
            pMessage->instanceNr = instanceNr;
            pMessage->hasClientToServer = withClientPart ? 1u : 0u;
            std::vector< uint8_t > bytes( 256u, 0u );
            BitWriteStream writer;
            writer.open( bytes.data(), bytes.size() );
            protocol::writeMessageToBitStream( &writer, pMessage.get(), &WorldStateMessageDescription );
            EXPECT_FALSE( writer.hasOverflow() );
            bytes.resize( ( writer.bitPosition + 7u ) / 8u );
            return bytes;
        }

        // Acknowledgements as a client writes them, with any counts: session 1, packets (id, mask), states.
        std::vector< uint8_t > encodeAcks( uint32_t packetCount, uint32_t firstPacket, uint32_t stateCount )
        {
            std::vector< uint8_t > bytes( 4096u, 0u );
            BitWriteStream writer;
            writer.open( bytes.data(), bytes.size() );
            writer.writeBits( 1u, 8u );
            writer.writeBits( packetCount, 16u );
            for( uint32_t index = 0u; index < packetCount && index < 64u; ++index )
            {
                writer.writeBits( firstPacket + index, 32u );
                writer.writeBits( 0xffffffffu, 32u );
            }
            writer.writeBits( stateCount, 16u );
            for( uint32_t index = 0u; index < stateCount && index < 64u; ++index )
            {
                writer.writeBits( 100u + index, 16u );
                writer.writeBits( index, 32u );
            }
            bytes.resize( ( writer.bitPosition + 7u ) / 8u );
            return bytes;
        }

        uint32_t countCaused( const RateLimitedWarnings& warnings, const char* pCause, uint64_t source )
        {
            for( const RateLimitedWarning& entry : warnings.entries )
            {
                if( entry.pFormat != nullptr && strcmp( entry.pFormat, pCause ) == 0 && entry.source == source )
                {
                    return 1u + entry.heldBack;
                }
            }
            return 0u;
        }

        size_t countContaining( const TraceRecorder& recorder, const std::string& part )
        {
            size_t count = 0u;
            for( const TraceRecorder::Text& text : recorder.texts )
            {
                count += text.text.find( part ) != std::string::npos ? 1u : 0u;
            }
            return count;
        }
    }  // namespace

    TEST( IslandChannelTraces, FloodsOfMalformedGameDataAndEntityReplicationWriteOneLinePerCauseThenTheirCounts )
    {
        LoopbackServer server( makeKey() );
        Player player( server, "Flooder" );
        const uint32_t slot = player.handle & 3u;

        // The island the player stands on, playing: its updates take the player's messages of both channels.
        RecordingAllocator allocator;
        ServerSettings settings = server.settings;
        settings.pAllocator = &allocator;
        constexpr uint64_t StateBlockSize = 256u * 1024u;
        std::vector< uint8_t > stateBlock( StateBlockSize );  // operator new gives 16-byte alignment
        ReplicationWriter* pWriter = ReplicationWriter::create(
            &allocator, MemoryRange{ stateBlock.data(), StateBlockSize }, 64u, getDefaultCreationParameterConfig() );
        ASSERT_NE( pWriter, nullptr );
        const std::unique_ptr< ReplicationWriter, void ( * )( ReplicationWriter* ) > writerAtEnd(
            pWriter, []( ReplicationWriter* pDone ) { ReplicationWriter::destroy( pDone ); } );
        pWriter->registerClient( slot );
        auto pIsland = std::make_unique< IslandServer >();
        ASSERT_TRUE( pIsland->initialize( settings, InstanceNr, Here, nullptr, nullptr, nullptr, 0u, nullptr, 0.25f,
                                          2u ) );
        // The machine's stack is the test's: it is emptied before the island is destroyed.
        const std::unique_ptr< IslandServer, void ( * )( IslandServer* ) > destroyAtEnd(
            pIsland.get(),
            []( IslandServer* pDone )
            {
                pDone->fsm.depth = 0u;
                pDone->destroy();
            } );
        EntityStreamParts parts;
        parts.pWriter = pWriter;
        pIsland->pParts = &parts;
        pIsland->fsm.stack[ 0 ] = ServerFsmStackEntry{ IslandFsmState_Playing, ServerFsmPhase_Execute, 0u, false };
        pIsland->fsm.depth = 1u;
        pIsland->fsm.pPendingTransition = nullptr;
        std::unique_ptr< ClientSlot[] > pClients( new ClientSlot[ MaxPlayerCount ] );
        memset( static_cast< void* >( pClients.get() ), 0, MaxPlayerCount * sizeof( ClientSlot ) );
        ClientSlot& client = pClients[ slot ];
        client.handle = player.handle;
        client.currentIsland = Here;
        client.flags = uint32_t( ClientSlotFlags_LoggedIn ) | uint32_t( ClientSlotFlags_OnIsland );
        // Logged in: the messaging passes the player's messages on (its first was a Login).
        server.messaging.clients[ slot ].state = ClientSocketState_LoggingIn;

        // The player's last frames (it leaves when the test ends) no longer reach the island.
        struct ForgetFrames
        {
            Player* pPlayer;
            ~ForgetFrames() { pPlayer->client.onFrame = nullptr; }
        } forgetFrames{ &player };
        // From here on only the session and the island run; no update reaches a tick, so the island's machine
        // stays where it is and the whole flood lies within one interval of the island's warning clock.
        player.client.onFrame = [ & ]
        {
            server.mainUpdate();
            pIsland->update( 1000u, pClients.get(), nullptr );
        };
        TraceRecorder recorder;
        constexpr uint32_t Repeats = 40u;
        const std::vector< std::vector< uint8_t > > gameData = {
            { 0xffu },                                     // does not decode
            { 0x00u, 0x00u, 0x00u },                       // too short for a state
            encodeClientState( InstanceNr + 1u, true ),   // another instance's state
            encodeClientState( InstanceNr, false ),       // no client part: does not decode as a client's state
        };
        const std::vector< std::vector< uint8_t > > entityStreams = {
            { 0xffu },                      // a count beyond every limit
            { 0x01u },                      // cut short
            encodeAcks( 0xffffu, 0u, 0u ),  // more packets than an acknowledgement holds
            encodeAcks( 3u, 1000u, 0u ),    // packets never sent
            encodeAcks( 0u, 0u, 5u ),       // states of entities that do not exist
        };
        for( uint32_t repeat = 0u; repeat < Repeats; ++repeat )
        {
            for( const std::vector< uint8_t >& bytes : gameData )
            {
                ASSERT_TRUE( player.send( player.socket( ProtocolChannel_GameData ), bytes ) );
            }
            for( const std::vector< uint8_t >& bytes : entityStreams )
            {
                ASSERT_TRUE( player.send( player.socket( ProtocolChannel_EntityReplication ), bytes ) );
            }
            player.client.update();
        }
        const RateLimitedWarnings& warnings = pIsland->clientWarnings;
        ASSERT_TRUE( player.client.updateUntil(
            [ & ]
            {
                return countCaused( warnings, InvalidInstanceLine, player.handle ) == Repeats &&
                       parts.streams == Repeats * entityStreams.size();
            } ) )
            << countCaused( warnings, InvalidInstanceLine, player.handle ) << " " << parts.streams;

        // One line per cause, whatever the flood's length: the instance check's, and what the codec says of the
        // states that do not decode. The acknowledgements that mean nothing are dropped without a line.
        EXPECT_EQ( countContaining( recorder, "Dropping GameData Message from Client" ), 1u );
        EXPECT_LE( countContaining( recorder, "Reading after end of Message" ), 2u );
        EXPECT_LE( countContaining( recorder, "Invalid Field" ), 1u );
        EXPECT_LE( countContaining( recorder, "Dropping Messages" ), 1u );
        for( const TraceRecorder::Text& text : recorder.texts )
        {
            EXPECT_EQ( text.text.find( "more of" ), std::string::npos ) << text.text;
        }

        // Once the island's interval is over its next update writes the counts, naming the client and the cause.
        player.client.onFrame = nullptr;
        pIsland->update( RateLimitedWarningIntervalNs, pClients.get(), nullptr );
        char sender[ 64 ];
        nameClientWarningSource( sender, sizeof( sender ), player.handle );
        // The count quotes the first line as it was traced.
        const std::vector< std::string > counts = recorder.withPrefix(
            "[islandserver] " + std::to_string( Repeats - 1u ) +
            " more of \"[IslandServer::handleReceivedMsg] Dropping GameData Message from Client " );
        ASSERT_EQ( counts.size(), 1u );
        EXPECT_NE( counts[ 0 ].find( ". Invalid Instance\" from " + std::string( sender ) + " in the last 5 s.\n" ),
                   std::string::npos )
            << counts[ 0 ];
        EXPECT_EQ( counts[ 0 ].find( '%' ), std::string::npos ) << counts[ 0 ];
        for( const TraceRecorder::Text& text : recorder.texts )
        {
            if( text.text.find( "more of" ) != std::string::npos )
            {
                EXPECT_NE( text.text.find( std::string( "from " ) + sender ), std::string::npos ) << text.text;
            }
        }
    }
}  // namespace quor
