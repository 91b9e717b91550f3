/*
 * Tests the RPC command table, the encoding of the game list, and RpcSocket end to end over
 * loopback. The fixture creates a network system and a message system for each test. Side bundles
 * a socket, one channel and the notifier that wakes it, and it parks requests that arrive before
 * the one a test is waiting for. TearDown first releases the parked requests, then destroys every
 * socket, then checks that no message is still live. RpcSocketShortMemoryTest swaps in a send
 * allocator that the test can exhaust, so it can check what a sender holds while it waits.
 */
#include "rpc/sources/global/rpc_socket.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/timer.h"
#include "network/sources/global/message.h"
#include "os/sources/global/event_notifier.h"
#include "protocol/sources/global/protocol_message_codec.h"
#include "network_testsupport/sources/global/network_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <cstring>
#include <iterator>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        using test::Loopback;
        // Upper bound for every wait in these tests (20 s), so a message that never arrives fails
        // the test instead of hanging it.
        constexpr uint64_t DeadlineNs = 20000000000u;

        // Checks the table's order, ids and path lookup, and which commands have request and
        // response descriptions.
        TEST( RpcCommandTableTest, HoldsTheRowsInOrderWithTheirDescriptions )
        {
            struct Row
            {
                const char* pPath;
                uint32_t id;
            };
            // The rows must match RpcCommandTable index by index: the loop below compares entry i
            // with row i, so adding or reordering a command needs the same change here.
            const Row rows[] = {
                { "/rpc/connection_started", 0x42000001 }, { "/rpc/connection_stopped", 0x42000002 },
                { "/rpc/server_started", 0x42000003 }, { "/rpc/server_stopped", 0x42000004 },
                { "/rpc/get_commands", 0x42000005 }, { "/base/set_inivar", 0x42000101 },
                { "/base/get_inivar", 0x42000102 }, { "/base/get_inivars", 0x42000103 },
                { "/base/reset_inivar", 0x42000104 }, { "/base/reset_inivars", 0x42000105 },
                { "/base/load_inivars", 0x42000106 }, { "/base/save_inivars", 0x42000107 },
                { "/base/touch_control_enable", 0x42000108 }, { "/base/touch_control_begin", 0x4200010a },
                { "/base/touch_control_move", 0x4200010b }, { "/base/touch_control_end", 0x4200010c },
                { "/base/touch_show", 0x4200010d }, { "/base/key_control", 0x4200010e },
                { "/base/button_control_down", 0x4200010f }, { "/base/button_control_up", 0x42000110 },
                { "/base/mouse_wheel_control", 0x42000111 }, { "/base/space_navigator_control", 0x42000112 },
                { "/base/focus_lost_control", 0x42000113 }, { "/base/get_window_handle", 0x42000114 },
                { "/base/get_memory_allocations", 0x42000115 }, { "/base/save_screenshot", 0x42000116 },
                { "/entity/create_model", 0x42000301 }, { "/entity/create_particle_effect", 0x42000302 },
                { "/entity/set_visible", 0x42000303 }, { "/entity/set_transform", 0x42000304 },
                { "/entity/get_transform", 0x42000305 }, { "/entity/destroy", 0x42000306 },
                { "/entity/reset_gizmo", 0x42000308 }, { "/entity/create_animation_graph", 0x42000309 },
                { "/entity/set_animation_graph_state_sequence", 0x4200030a },
                { "/entity/set_animation_graph_target_state", 0x4200030b },
                { "/entity/get_animation_graph_current_state", 0x4200030c },
                { "/entity/stop_particle_effect", 0x4200030d }, { "/entity/create_texture", 0x4200030e },
                { "/entity/create_ui_texture", 0x42000312 }, { "/entity/create_animated_model", 0x4200030f },
                { "/entity/set_animated_model_animation", 0x42000310 },
                { "/entity/create_resource_entity", 0x42000311 }, { "/scene/set_time", 0x42000401 },
                { "/scene/get_time", 0x42000402 }, { "/scene/set_time_step", 0x42000403 },
                { "/scene/step_time", 0x42000404 }, { "/scene/set_fps", 0x42000405 },
                { "/scene/set_time_control", 0x42000406 }, { "/qc/register_game", 0x42000500 },
                { "/qc/register_tool", 0x42000501 }, { "/qc/start_game_host", 0x43000502 },
                { "/qc/start_filesystem_host", 0x43000503 }, { "/qc/get_games", 0x42000504 },
                { "/qc/connect_services", 0x43000600 }, { "/qc/disconnect_services", 0x43000601 },
                { "/qc/start_profiling", 0x43000602 }, { "/qc/stop_profiling", 0x43000603 },
            };
            // Adding a command to the table without a row here fails at compile time instead of
            // reading past the array.
            static_assert( sizeof( rows ) / sizeof( rows[ 0 ] ) == RpcCommandCount );
            for( size_t i = 0u; i < RpcCommandCount; ++i )
            {
                EXPECT_STREQ( RpcCommandTable[ i ]->pPath, rows[ i ].pPath );
                EXPECT_EQ( RpcCommandTable[ i ]->id, rows[ i ].id );
                // The reverse lookup from id to path must agree with the table for every row.
                EXPECT_STREQ( getRpcCommandPath( rows[ i ].id ), rows[ i ].pPath );
                // Every command has a request description but the four notifications.
                EXPECT_EQ( RpcCommandTable[ i ]->pRequestDescription == nullptr, i < 4u ) << rows[ i ].pPath;
            }
            // ConnectionAttemptFailed is delivered to channels but has no row, so it has no path.
            // 0x42000307 falls in the gap between 0x42000306 and 0x42000308 and must also be
            // unknown.
            EXPECT_EQ( getRpcCommandPath( RpcCommandId_ConnectionAttemptFailed ), nullptr );
            EXPECT_EQ( getRpcCommandPath( 0x42000307u ), nullptr );

            // Paths of the one-way commands, which have a null response description; the loop
            // further down checks this in both directions.
            const std::set< std::string > withoutAnswer = {
                "/base/reset_inivars",       "/base/touch_control_begin",  "/base/touch_control_move",
                "/base/touch_control_end",   "/base/touch_show",           "/base/key_control",
                "/base/button_control_down", "/base/button_control_up",    "/base/mouse_wheel_control",
                "/base/space_navigator_control", "/base/focus_lost_control", "/base/get_memory_allocations",
                "/scene/set_time",           "/scene/set_time_step",       "/scene/step_time",
                "/scene/set_fps",            "/scene/set_time_control",    "/qc/disconnect_services",
                "/qc/start_profiling",       "/qc/stop_profiling",
            };
            struct Answer
            {
                uint32_t id;
                const char* pRequest;
                const char* pResponse;
            };
            // Spot checks of the description names by id; a null response name means the command
            // is one-way.
            const Answer answers[] = {
                { 0x42000101, "SetIniVarRequestMessage", "ResultResponseMessage" },
                { 0x42000102, "GetIniVarRequestMessage", "GetIniVarResponseMessage" },
                { 0x42000103, "GetIniVarsRequestMessage", "GetIniVarsResponseMessage" },
                { 0x42000305, "GetEntityRequestMessage", "GetEntityWorldTransformResponseMessage" },
                { 0x42000306, "GetEntityRequestMessage", "ResultResponseMessage" },
                { 0x4200010f, "ButtonControlRequestMessage", nullptr },
                { 0x42000110, "ButtonControlRequestMessage", nullptr },
                { 0x42000311, "CreateResourceEntityRequestMessage", "CreateEntityResponseMessage" },
                { 0x42000301, "CreateModelEntityRequestMessage", "CreateEntityResponseMessage" },
                { 0x4200030f, "CreateAnimatedModelEntityRequestMessage", "CreateEntityResponseMessage" },
                { 0x4200010d, "TouchControlShowRequestMessage", nullptr },
                { 0x42000303, "SetEntityVisibilityRequestMessage", "ResultResponseMessage" },
                { 0x42000304, "SetEntityWorldTransformRequestMessage", "ResultResponseMessage" },
                { 0x42000310, "SetAnimatedModelEntityAnimationRequestMessage", "ResultResponseMessage" },
                { 0x42000405, "SetSceneFpsRequestMessage", nullptr },
                { 0x42000406, "SetTimeControlRequestMessage", nullptr },
                { 0x43000503, "StartFileSystemHostRequestMessage", "StartFileSystemHostResponseMessage" },
                { 0x42000504, "GetGamesRequestMessage", "GetGamesResponseMessage" },
                { 0x43000600, "ConnectServicesRequestMessage", "ConnectServicesResponseMessage" },
                { 0x42000005, "GetAvailableRpcCommandsRequestMessage", "GetAvailableRpcCommandsResponseMessage" },
            };
            // ASSERT_NE ends the test before a null command would be dereferenced.
            for( const Answer& answer : answers )
            {
                const RpcCommand* pCommand = findRpcCommand( answer.id );
                ASSERT_NE( pCommand, nullptr );
                EXPECT_STREQ( pCommand->pRequestDescription->pName, answer.pRequest );
                if( answer.pResponse == nullptr )
                {
                    EXPECT_EQ( pCommand->pResponseDescription, nullptr );
                }
                else
                {
                    EXPECT_STREQ( pCommand->pResponseDescription->pName, answer.pResponse );
                }
            }
            // Counts the table commands that appear in the set. It must equal the set's size, so
            // every listed path, typos included, has to name a real command.
            size_t silent = 0u;
            for( const RpcCommand* pCommand : RpcCommandTable )
            {
                const bool listed = withoutAnswer.count( pCommand->pPath ) != 0u;
                EXPECT_EQ( pCommand->pResponseDescription == nullptr, listed ) << pCommand->pPath;
                silent += listed ? 1u : 0u;
            }
            EXPECT_EQ( silent, withoutAnswer.size() );
            // The built-in command that lists registered commands is row 4, "/rpc/get_commands".
            EXPECT_EQ( getRpcGetCommandsCommand(), RpcCommandTable[ 4 ] );
            EXPECT_EQ( getRpcGetCommandsCommand()->id, RpcCommandId_GetCommands );

            // The list of games is a repeated message field of at most eight games.
            ASSERT_EQ( GetGamesResponseMessageDescription.fieldCount, 1u );
            // Index 0 is the only field, since fieldCount was asserted to be 1.
            const ProtocolMessageFieldDescription& games = protocol::getFieldDescriptions( &GetGamesResponseMessageDescription )[ 0 ];
            EXPECT_STREQ( games.pName, "games" );
            EXPECT_EQ( games.type, ProtocolMessageFieldType_Message );
            EXPECT_EQ( games.repetition, ProtocolMessageFieldRepetition_Repeated );
            EXPECT_EQ( games.maxElementCount, 8u );
            EXPECT_EQ( games.pTypeDescription, &GetGamesGameDataResponseMessageDescription );
            EXPECT_STREQ( games.pTypeDescription->pName, "GetGamesGameDataResponseMessage" );
        }

        // A list of games as a tool service fills it: game i named "game<i>".
        GetGamesResponseMessage makeGames( uint32_t count )
        {
            // Zero-initialised, so names past the written games and unused slots compare as empty.
            GetGamesResponseMessage message{};
            message.gameCount = count;
            // The loop stops at GetGamesMaxGameCount, so a count of 9 leaves gameCount at 9 but
            // fills only slots 0 to 7. This builds an over-limit list without writing past the
            // array.
            for( uint32_t i = 0u; i < count && i < GetGamesMaxGameCount; ++i )
            {
                // For i = 3 this gives name "game3", processId 4003, address Loopback + 3 and port
                // 16368.
                std::snprintf( message.games[ i ].name, sizeof( message.games[ i ].name ), "game%u", i );
                message.games[ i ].processId = 4000u + i;
                message.games[ i ].ipAddress = Loopback + i;
                message.games[ i ].port = uint16_t( 16365u + i );
            }
            return message;
        }

        // A peer's payload as a received message, exactly as large as the bytes.
        struct ReceivedPayload
        {
            // Lays out a Message header followed directly by the payload in one vector, the same
            // layout getMessagePayload expects.
            explicit ReceivedPayload( uint32_t commandId, const uint8_t* pBytes, size_t size )
                : block( sizeof( Message ) + size )
            {
                // Placement new builds the Message at the start of the block, and
                // getMessagePayload points just past it.
                Message* pMessage = new( block.data() ) Message{};
                pMessage->allocatorKind = MessageAllocatorKind_Receive;
                pMessage->header.type = commandId;
                // header.size is set to exactly the number of bytes copied, so a truncated copy
                // looks short to rpc::read.
                pMessage->header.size = uint32_t( size );
                std::memcpy( getMessagePayload( pMessage ), pBytes, size );
                // Fields in declaration order: command, kind, connection 0, userValue 0, no
                // channel, the message, value 0. Tests only pass this request to rpc::read, never
                // to rpc::release, because the memory belongs to the vector.
                request = RpcRequest{ commandId, RpcRequestKind_Response, 0u, 0u, nullptr, pMessage, 0u };
            }
            // block must stay alive as long as request, since pMessage points into it.
            std::vector< uint8_t > block;
            RpcRequest request{};
        };

        // Encodes lists through the protocol codec and decodes them through rpc::read, with no
        // socket involved.
        TEST( RpcGetGamesTest, TheListTravelsWithUpToEightGamesAndANinthIsRefused )
        {
            uint8_t buffer[ 2048 ];
            // Covers the empty list, one game, and the full eight.
            for( uint32_t count : { 0u, 1u, 8u } )
            {
                SCOPED_TRACE( count );
                const GetGamesResponseMessage sent = makeGames( count );
                BitWriteStream writer;
                writer.open( buffer, sizeof( buffer ) );
                protocol::writeMessageToBitStream( &writer, &sent, &GetGamesResponseMessageDescription );
                ASSERT_FALSE( writer.hasOverflow() );
                // The payload is exactly the bytes the writer produced, so the one-byte-short copy
                // below tests truncation precisely.
                ReceivedPayload payload( 0x42000504u, buffer, size_t( writer.getByteCount() ) );
                GetGamesResponseMessage received{};
                ASSERT_TRUE( rpc::read( &payload.request, &GetGamesResponseMessageDescription, &received ) );
                ASSERT_EQ( received.gameCount, count );
                for( uint32_t i = 0u; i < count; ++i )
                {
                    EXPECT_STREQ( received.games[ i ].name, sent.games[ i ].name );
                    EXPECT_EQ( received.games[ i ].processId, sent.games[ i ].processId );
                    EXPECT_EQ( received.games[ i ].ipAddress, sent.games[ i ].ipAddress );
                    EXPECT_EQ( received.games[ i ].port, sent.games[ i ].port );
                }
                // One byte short of the list is refused.
                if( writer.getByteCount() > 1u )
                {
                    // Drops the final byte. The guard skips this only for a payload of one byte or
                    // less.
                    ReceivedPayload cut( 0x42000504u, buffer, size_t( writer.getByteCount() - 1u ) );
                    EXPECT_FALSE( rpc::read( &cut.request, &GetGamesResponseMessageDescription, &received ) );
                }
            }

            // Nine games are not written...
            GetGamesResponseMessage nine = makeGames( 9u );
            // gameCount 9 exceeds the field's maxElementCount of 8, so the value check fails.
            EXPECT_FALSE( protocol::checkMessageValues( &nine, &GetGamesResponseMessageDescription ) );
            // The size computation returns the InvalidMessageBitSize sentinel instead of a bit
            // count for a list it cannot encode.
            EXPECT_EQ( protocol::computeMessageBitSize( &nine, &GetGamesResponseMessageDescription ),
                       protocol::InvalidMessageBitSize );
            BitWriteStream writer;
            writer.open( buffer, sizeof( buffer ) );
            protocol::writeMessageToBitStream( &writer, &nine, &GetGamesResponseMessageDescription );
            // The writer refuses the over-limit list by raising its overflow flag, with a buffer
            // large enough for the bytes.
            EXPECT_TRUE( writer.hasOverflow() );

            // ...and a peer's list that claims nine is not read: eight games, then the count raised to nine.
            const GetGamesResponseMessage eight = makeGames( 8u );
            BitWriteStream eightWriter;
            eightWriter.open( buffer, sizeof( buffer ) );
            protocol::writeMessageToBitStream( &eightWriter, &eight, &GetGamesResponseMessageDescription );
            ASSERT_FALSE( eightWriter.hasOverflow() );
            // A copy, so that patching the count leaves buffer untouched.
            std::vector< uint8_t > claimsNine( buffer, buffer + eightWriter.getByteCount() );
            // The 16-bit count leads the message, most significant bit first.
            ASSERT_EQ( claimsNine[ 0 ], 0u );
            ASSERT_EQ( claimsNine[ 1 ], 8u );
            // Now the header claims nine games while only eight follow. rpc::read must reject this
            // instead of filling a ninth slot.
            claimsNine[ 1 ] = 9u;
            ReceivedPayload payload( 0x42000504u, claimsNine.data(), claimsNine.size() );
            GetGamesResponseMessage received{};
            EXPECT_FALSE( rpc::read( &payload.request, &GetGamesResponseMessageDescription, &received ) );
        }

        // One side of a call: an RPC socket with one channel and the notifier that wakes its user.
        struct Side
        {
            // Shared with the channel: the channel signals it when requests arrive, and waitFor
            // sleeps on it.
            EventNotifier* pNotifier = nullptr;
            RpcSocket* pSocket = nullptr;
            RpcChannel* pChannel = nullptr;
            // Requests popped while waiting for a different command. They still hold their channel
            // entries and messages until they are returned or passed to releaseEarly.
            std::vector< RpcRequest* > early;

            // The next request of this command on the channel; others that arrive first are kept.
            RpcRequest* waitFor( uint32_t commandId )
            {
                // The deadline is fixed once per call, so repeated wake-ups cannot extend it.
                const uint64_t end = getTimeNs() + DeadlineNs;
                for( ;; )
                {
                    // Parked requests are searched first and in arrival order, so two requests of
                    // the same command come back in the order they arrived.
                    for( size_t i = 0u; i < early.size(); ++i )
                    {
                        if( early[ i ]->commandId == commandId )
                        {
                            RpcRequest* pFound = early[ i ];
                            early.erase( early.begin() + std::ptrdiff_t( i ) );
                            return pFound;
                        }
                    }
                    // Drains everything the channel holds before sleeping, parking each request in
                    // early, then rescans the list.
                    if( RpcRequest* pRequest = RpcChannel::popRequest( pChannel ) )
                    {
                        early.push_back( pRequest );
                        continue;
                    }
                    // The deadline is only checked once the channel is empty, so requests already
                    // queued are never lost to a timeout.
                    if( getTimeNs() > end )
                    {
                        // Returns null so that the caller's ASSERT_NE ends the test.
                        ADD_FAILURE() << "no request " << std::hex << commandId;
                        return nullptr;
                    }
                    // Sleeps up to 100 ms. The timeout lets the loop recheck the channel and the
                    // deadline even when no signal arrives.
                    pNotifier->wait( 100000000u );
                }
            }

            // Returns every parked request to its channel. It must run while the socket and
            // channel still exist.
            void releaseEarly()
            {
                for( RpcRequest* pRequest : early )
                {
                    rpc::release( pRequest );
                }
                early.clear();
            }
        };

        class RpcSocketTest : public testing::Test
        {
          protected:
            void SetUp() override
            {
                // Created first and destroyed last in TearDown, because the message system is
                // built on top of it.
                pNetwork = NetworkSystem::create( &allocator, NetworkSystemParameters{ 4u, 32u } );
                ASSERT_NE( pNetwork, nullptr );
                // The first allocator is the one RpcSocketShortMemoryTest replaces with its
                // exhaustible send memory.
                pSystem = MessageSystem::create( &allocator,
                                                 MessageSystemParameters{ &allocator, &allocator, pNetwork, 8u } );
                ASSERT_NE( pSystem, nullptr );
            }

            void TearDown() override
            {
                // Visits all three sides, including ones a test never made. Parked requests are
                // released before their socket is destroyed, because they belong to its channels.
                for( Side* pSide : { &server, &client, &extra } )
                {
                    pSide->releaseEarly();
                    RpcSocket::destroy( pSide->pSocket );
                    if( pSide->pNotifier != nullptr )
                    {
                        EventNotifier::destroy( &allocator, pSide->pNotifier );
                    }
                }
                // Every received or allocated message must have been freed by now; a leaked
                // request shows up here.
                EXPECT_EQ( pSystem->table.liveCount.load(), 0u );
                // Destroyed in the reverse order of SetUp.
                MessageSystem::destroy( &allocator, pSystem );
                NetworkSystem::destroy( &allocator, pNetwork );
            }

            void make( Side* pSide, uint64_t channelCount = 1u )
            {
                // One notifier per side. The channel signals it, and TearDown destroys it after
                // the socket.
                pSide->pNotifier = EventNotifier::create( &allocator, "RpcTest" ).value;
                // Fields in order: message system, channel count, registry size hint 16, reserved
                // 0, no notifier for the message socket.
                RpcSocketParameters parameters{ pSystem, channelCount, 16u, 0u, nullptr };
                // Zero, unless a fixture subclass sets it, means the default RpcSendWaitNs.
                parameters.sendWaitNs = sendWaitNs;
                pSide->pSocket = RpcSocket::create( &allocator, parameters );
                ASSERT_NE( pSide->pSocket, nullptr );
                // The queue holds 64 requests and the channel buffer is 16384 bytes; the side's
                // notifier is woken when requests arrive.
                pSide->pChannel = RpcSocket::createChannel( pSide->pSocket, pSide->pNotifier, 64u, 16384u );
                ASSERT_NE( pSide->pChannel, nullptr );
            }

            // A listening server and a client connected to it; both channels have seen the start commands.
            void connectPair()
            {
                // Both sockets exist before either starts, so connection events reach a channel
                // that is already created.
                make( &server );
                make( &client );
                // Port 0 lets the server choose its port, which is then read from the
                // ServerStarted payload. The server accepts up to 2 connections.
                ASSERT_TRUE( RpcSocket::listen( server.pSocket, 0u, 2u ) );
                RpcRequest* pStarted = server.waitFor( RpcCommandId_ServerStarted );
                ASSERT_NE( pStarted, nullptr );
                RpcSocketServerStartedResponseMessage started{};
                EXPECT_TRUE( rpc::read( pStarted, &RpcSocketServerStartedResponseMessageDescription, &started ) );
                rpc::release( pStarted );
                // The port in the announcement must match the one the socket reports.
                EXPECT_EQ( started.port, RpcSocket::getServerPort( server.pSocket ) );
                EXPECT_EQ( RpcSocket::getState( server.pSocket ), uint32_t( RpcSocketState_ServerRunning ) );

                // Connects to the port the server announced.
                ASSERT_TRUE( RpcSocket::connect( client.pSocket, "127.0.0.1", started.port ) );
                // Both ends must see the start of connection 0, with the loopback address as the
                // peer.
                for( Side* pSide : { &client, &server } )
                {
                    RpcRequest* pConnected = pSide->waitFor( RpcCommandId_ConnectionStarted );
                    ASSERT_NE( pConnected, nullptr );
                    RpcSocketConnectionStartedResponseMessage connected{};
                    EXPECT_TRUE( rpc::read( pConnected, &RpcSocketConnectionStartedResponseMessageDescription, &connected ) );
                    EXPECT_EQ( connected.ipAddress, Loopback );
                    EXPECT_EQ( pConnected->connectionIndex, 0u );
                    rpc::release( pConnected );
                }
                // The first accepted client moves the server from ServerRunning to
                // ServerWithClients.
                EXPECT_EQ( RpcSocket::getState( server.pSocket ), uint32_t( RpcSocketState_ServerWithClients ) );
                EXPECT_EQ( RpcSocket::getState( client.pSocket ), uint32_t( RpcSocketState_ClientConnected ) );
                EXPECT_EQ( RpcSocket::getPeerAddress( server.pSocket, 0u ), Loopback );
            }

            test::RecordingAllocator allocator;
            // Records trace output so tests can check for specific warnings with contains.
            test::TraceRecorder traces;
            NetworkSystem* pNetwork = nullptr;
            MessageSystem* pSystem = nullptr;
            // Read by make; 0 picks RpcSendWaitNs.
            uint64_t sendWaitNs = 0u;
            Side server;
            Side client;
            Side extra;
        };

        // Returns null for an id with no table row.
        const RpcCommand* command( uint32_t id ) { return findRpcCommand( id ); }

        // Checks request and response flow in both directions over one connection.
        TEST_F( RpcSocketTest, CallsAndRepliesBothWays )
        {
            connectPair();
            const RpcCommand* pGetIniVar = command( 0x42000102u );
            const RpcCommand* pSetTime = command( 0x42000401u );
            // Each side registers the command it answers: the server answers get_inivar and the
            // client answers set_time.
            ASSERT_TRUE( RpcSocket::registerCommand( server.pChannel, pGetIniVar ) );
            ASSERT_TRUE( RpcSocket::registerCommand( client.pChannel, pSetTime ) );

            // Within the 128 requests that can wait for an answer at once.
            constexpr uint32_t Calls = 120u;
            for( uint32_t i = 0u; i < Calls; ++i )
            {
                RpcNameRequest request{};
                std::snprintf( request.name, sizeof( request.name ), "var%u", i );
                // userValue 1000 + i is the caller's tag for the call; for example call 7 must
                // come back with 1007. Connection 0 is the only connection.
                ASSERT_TRUE( RpcChannel::sendRequest( client.pChannel, pGetIniVar, &request, 1000u + i, 0u ) );
            }
            for( uint32_t i = 0u; i < Calls; ++i )
            {
                // The server takes the requests in arrival order and answers each one on the
                // connection it came from.
                RpcRequest* pRequest = server.waitFor( pGetIniVar->id );
                ASSERT_NE( pRequest, nullptr );
                EXPECT_EQ( pRequest->kind, uint32_t( RpcRequestKind_Request ) );
                RpcNameRequest request{};
                ASSERT_TRUE( rpc::read( pRequest, pGetIniVar->pRequestDescription, &request ) );
                RpcTextResponse response{};
                std::snprintf( response.text, sizeof( response.text ), "value of %s", request.name );
                // sendResponse takes the connection and command from the request itself. The
                // request is released only after the response is sent.
                EXPECT_TRUE( rpc::sendResponse( pRequest, &response ) );
                rpc::release( pRequest );
            }
            for( uint32_t i = 0u; i < Calls; ++i )
            {
                // Responses must arrive in send order and carry back the caller's userValue.
                RpcRequest* pResponse = client.waitFor( pGetIniVar->id );
                ASSERT_NE( pResponse, nullptr );
                // A response is marked Response, unlike the Request kind the server saw.
                EXPECT_EQ( pResponse->kind, uint32_t( RpcRequestKind_Response ) );
                EXPECT_EQ( pResponse->userValue, 1000u + i );
                RpcTextResponse response{};
                ASSERT_TRUE( rpc::read( pResponse, pGetIniVar->pResponseDescription, &response ) );
                EXPECT_EQ( std::string( response.text ), "value of var" + std::to_string( i ) );
                rpc::release( pResponse );
            }

            // The server calls the client's command, which has no answer.
            RpcTimeRequest time{ 123456789u };
            // The server can call the client over the same connection. The userValue 5 stays on
            // the server's side, because set_time has no response.
            ASSERT_TRUE( RpcChannel::sendRequest( server.pChannel, pSetTime, &time, 5u, 0u ) );
            RpcRequest* pTime = client.waitFor( pSetTime->id );
            ASSERT_NE( pTime, nullptr );
            RpcTimeRequest received{};
            EXPECT_TRUE( rpc::read( pTime, pSetTime->pRequestDescription, &received ) );
            EXPECT_EQ( received.timeNs, 123456789u );
            // userValue is only filled in for responses, so an incoming request carries 0.
            EXPECT_EQ( pTime->userValue, 0u );
            rpc::release( pTime );
        }

        // Runs the tool-to-service round trip for 0, 1, 8 and 9 games.
        TEST_F( RpcSocketTest, AToolAsksForTheGamesAndReadsTheList )
        {
            connectPair();
            const RpcCommand* pGetGames = command( 0x42000504u );
            ASSERT_TRUE( RpcSocket::registerCommand( server.pChannel, pGetGames ) );
            for( uint32_t count : { 0u, 1u, 8u, 9u } )
            {
                SCOPED_TRACE( count );
                const RpcEmptyRequest ask{};
                // The count is sent as userValue so each response can be matched to its round.
                ASSERT_TRUE( RpcChannel::sendRequest( client.pChannel, pGetGames, &ask, count, 0u ) );
                RpcRequest* pRequest = server.waitFor( pGetGames->id );
                ASSERT_NE( pRequest, nullptr );
                const GetGamesResponseMessage games = makeGames( count );
                // A list of nine is refused before it is sent; the tool then hears nothing.
                EXPECT_EQ( rpc::sendResponse( pRequest, &games ), count <= GetGamesMaxGameCount );
                rpc::release( pRequest );
                // The server refused to send, so the client has no response to wait for.
                if( count > GetGamesMaxGameCount )
                {
                    continue;
                }
                RpcRequest* pResponse = client.waitFor( pGetGames->id );
                ASSERT_NE( pResponse, nullptr );
                // The round's tag comes back with the response.
                EXPECT_EQ( pResponse->userValue, count );
                GetGamesResponseMessage received{};
                ASSERT_TRUE( rpc::read( pResponse, pGetGames->pResponseDescription, &received ) );
                rpc::release( pResponse );
                ASSERT_EQ( received.gameCount, count );
                for( uint32_t i = 0u; i < count; ++i )
                {
                    EXPECT_STREQ( received.games[ i ].name, games.games[ i ].name );
                    EXPECT_EQ( received.games[ i ].port, games.games[ i ].port );
                }
            }
        }

        // Checks the built-in command list, duplicate registration, and that destroying a channel
        // drops its commands.
        TEST_F( RpcSocketTest, CommandListAndRegistration )
        {
            connectPair();
            const GetAvailableRpcCommandsRequestMessage listRequest{};
            // Only the built-in command so far.
            ASSERT_TRUE( RpcChannel::sendRequest( client.pChannel, &GetAvailableRpcCommandsCommand,
                                                  &listRequest, 1u, 0u ) );
            RpcRequest* pList = client.waitFor( RpcCommandId_GetCommands );
            ASSERT_NE( pList, nullptr );
            // One instance is reused by both reads below.
            static GetAvailableRpcCommandsResponseMessage list;
            ASSERT_TRUE( rpc::read( pList, &GetAvailableRpcCommandsResponseMessageDescription, &list ) );
            // Before any registration, the list holds only the built-in path.
            EXPECT_STREQ( list.commands, "/rpc/get_commands" );
            rpc::release( pList );

            ASSERT_TRUE( RpcSocket::registerCommand( server.pChannel, command( 0x42000101u ) ) );
            ASSERT_TRUE( RpcSocket::registerCommand( server.pChannel, command( 0x42000305u ) ) );
            // A second registration of the same id fails and leaves a trace with the id in
            // hexadecimal.
            EXPECT_FALSE( RpcSocket::registerCommand( server.pChannel, command( 0x42000101u ) ) );
            EXPECT_TRUE( traces.contains( "[rpc] Command '42000101' is still registered!\n" ) );
            // The built-in command is already registered internally, so a user channel cannot take
            // it.
            EXPECT_FALSE( RpcSocket::registerCommand( server.pChannel, &GetAvailableRpcCommandsCommand ) );

            ASSERT_TRUE( RpcChannel::sendRequest( client.pChannel, &GetAvailableRpcCommandsCommand,
                                                  &listRequest, 2u, 0u ) );
            pList = client.waitFor( RpcCommandId_GetCommands );
            ASSERT_NE( pList, nullptr );
            ASSERT_TRUE( rpc::read( pList, &GetAvailableRpcCommandsResponseMessageDescription, &list ) );
            rpc::release( pList );
            // The paths come as one whitespace-separated string. Comparing them as a set ignores
            // their order.
            std::istringstream words( list.commands );
            std::set< std::string > paths{ std::istream_iterator< std::string >( words ),
                                           std::istream_iterator< std::string >() };
            EXPECT_EQ( paths, ( std::set< std::string >{ "/rpc/get_commands", "/base/set_inivar", "/entity/get_transform" } ) );

            // Unregistering removes only that command; get_transform stays registered.
            EXPECT_TRUE( RpcSocket::unregisterCommand( server.pChannel, command( 0x42000101u ) ) );
            EXPECT_FALSE( RpcSocket::isCommandRegistered( server.pSocket, 0x42000101u ) );
            EXPECT_TRUE( RpcSocket::isCommandRegistered( server.pSocket, 0x42000305u ) );
            // Destroying the channel removes the commands registered on it, but not the internal
            // get_commands.
            RpcSocket::destroyChannel( server.pSocket, server.pChannel );
            // Cleared so that nothing uses the destroyed channel later.
            server.pChannel = nullptr;
            EXPECT_FALSE( RpcSocket::isCommandRegistered( server.pSocket, 0x42000305u ) );
            EXPECT_TRUE( RpcSocket::isCommandRegistered( server.pSocket, RpcCommandId_GetCommands ) );
        }

        // A raw peer sends a response nobody asked for, an unknown command and a truncated
        // request. The socket must free the first two and deliver the third.
        TEST_F( RpcSocketTest, StrayResponsesAndUnknownCommandsAreFreed )
        {
            // Server only; the peer is a plain message socket, not an RpcSocket.
            make( &server );
            ASSERT_TRUE( RpcSocket::listen( server.pSocket, 0u, 2u ) );
            RpcRequest* pStarted = server.waitFor( RpcCommandId_ServerStarted );
            ASSERT_NE( pStarted, nullptr );
            rpc::release( pStarted );
            // A plain message socket as the peer.
            MessageSocket* pPeer = MessageSystem::createClientSocketForAddress(
                pSystem, NetworkAddress{ Loopback, RpcSocket::getServerPort( server.pSocket ) }, nullptr, nullptr );
            ASSERT_NE( pPeer, nullptr );
            // A response to message id 0x3039, which this server never sent, so no pending request
            // matches it.
            Message* pReply = MessageSocket::allocateMessageFor( pPeer, 0x3039u, 0u, 0x42000102u, 0u, DeadlineNs );
            MessageSocket::sendMessage( pPeer, pReply, ~0u );
            // An id with no row in the table and no registration.
            Message* pUnknown = MessageSocket::allocateMessage( pPeer, 0x12345678u, 4u, 0u, DeadlineNs );
            MessageSocket::sendMessage( pPeer, pUnknown, ~0u );
            // A registered request with a payload too short for its description.
            ASSERT_TRUE( RpcSocket::registerCommand( server.pChannel, command( 0x42000304u ) ) );
            // A 2-byte payload for a registered command. It is still delivered to the channel, and
            // only rpc::read finds it too short.
            Message* pShort = MessageSocket::allocateMessage( pPeer, 0x42000304u, 2u, 0u, DeadlineNs );
            MessageSocket::sendMessage( pPeer, pShort, ~0u );
            // The two stray messages never reach the channel, so the truncated request is the next
            // one for this command.
            RpcRequest* pRequest = server.waitFor( 0x42000304u );
            ASSERT_NE( pRequest, nullptr );
            RpcEntityTransformRequest transform{};
            EXPECT_FALSE( rpc::read( pRequest, command( 0x42000304u )->pRequestDescription, &transform ) );
            rpc::release( pRequest );
            // Each of the three cases leaves its own trace.
            EXPECT_TRUE( traces.contains( "[rpc] RequestData not found for message '00003039'!\n" ) );
            EXPECT_TRUE( traces.contains( "[rpc] Unknown command '12345678' received!\n" ) );
            EXPECT_TRUE( traces.contains( "[rpc] MessageData is not big enough!\n" ) );

            // The last client leaves: back to running without clients, with the stop announced.
            while( Message* pMessage = MessageSocket::receiveMessage( pPeer, 0u ) )
            {
                MessageSocket::freeMessage( pPeer, pMessage );
            }
            EXPECT_TRUE( MessageSocket::close( pPeer ) );
            // Returns the parked requests, such as the connection start, before waiting for the
            // stop.
            server.releaseEarly();
            RpcRequest* pStopped = server.waitFor( RpcCommandId_ConnectionStopped );
            ASSERT_NE( pStopped, nullptr );
            rpc::release( pStopped );
            // With its only client gone, the server is back to running without clients.
            EXPECT_EQ( RpcSocket::getState( server.pSocket ), uint32_t( RpcSocketState_ServerRunning ) );

            // Stopping the server announces the server's stop.
            RpcSocket::disconnect( server.pSocket );
            // disconnect has finished stopping when it returns, but the ServerStopped notice still
            // arrives on the channel afterwards.
            EXPECT_EQ( RpcSocket::getState( server.pSocket ), uint32_t( RpcSocketState_Stopped ) );
            RpcRequest* pServerStopped = server.waitFor( RpcCommandId_ServerStopped );
            ASSERT_NE( pServerStopped, nullptr );
            // A notification without a payload reads successfully with no description and no
            // target.
            EXPECT_TRUE( rpc::read( pServerStopped, nullptr, nullptr ) );
            rpc::release( pServerStopped );
        }

        // Checks that a refused connection reaches every channel, each with its own message.
        TEST_F( RpcSocketTest, FailedConnectionReachesEveryChannelAsItsOwnMessage )
        {
            // A loopback port with nothing listening on it, so the attempt is refused.
            const NetworkAddress address{ Loopback, test::pickClosedLoopbackPort() };

            // Room for two channels: the side's own channel and the second one below.
            make( &client, 2u );
            // A smaller queue and buffer are enough for one failure notice.
            RpcChannel* pSecond = RpcSocket::createChannel( client.pSocket, client.pNotifier, 8u, 1024u );
            ASSERT_NE( pSecond, nullptr );
            // connect succeeds because the attempt runs on the socket's thread; the failure
            // arrives later as a message.
            ASSERT_TRUE( RpcSocket::connect( client.pSocket, "127.0.0.1", address.port ) );
            RpcRequest* pFirstFailure = client.waitFor( RpcCommandId_ConnectionAttemptFailed );
            ASSERT_NE( pFirstFailure, nullptr );
            // Shares the notifier and socket, and is not in TearDown's list, so this test releases
            // its parked requests itself.
            Side second{ client.pNotifier, client.pSocket, pSecond, {} };
            RpcRequest* pSecondFailure = second.waitFor( RpcCommandId_ConnectionAttemptFailed );
            ASSERT_NE( pSecondFailure, nullptr );
            // Each channel gets its own message, so each release frees a different one.
            EXPECT_NE( pFirstFailure->pMessage, pSecondFailure->pMessage );
            for( RpcRequest* pFailure : { pFirstFailure, pSecondFailure } )
            {
                RpcSocketConnectionAttemptFailedResponseMessage failed{};
                EXPECT_TRUE( rpc::read( pFailure, &RpcSocketConnectionAttemptFailedResponseMessageDescription, &failed ) );
                // The error carried in the message is the refusal.
                EXPECT_EQ( failed.errorId, ErrorId_ConnectionRefused );
                rpc::release( pFailure );
            }
            // After the failure the socket stays ClientConnecting until it is disconnected.
            EXPECT_EQ( RpcSocket::getState( client.pSocket ), uint32_t( RpcSocketState_ClientConnecting ) );
            RpcSocket::disconnect( client.pSocket );
            second.releaseEarly();
            // Every failure message was freed exactly once (a second free would have stopped the sanitizer).
            EXPECT_EQ( pSystem->table.liveCount.load(), 0u );
        }

        // Send memory that runs out when the test says.
        class ShortMemory : public MemoryAllocator
        {
          public:
            explicit ShortMemory( MemoryAllocator* pParent ) : m_pParent( pParent ) {}
            // When exhausted, every allocation is refused and counted, so a test can see that a
            // sender has reached its wait.
            void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* pName ) override
            {
                if( exhausted.load() )
                {
                    refused.fetch_add( 1u );
                    return nullptr;
                }
                return m_pParent->allocate( size, alignment, flags, pName );
            }
            // Frees always go to the parent, including memory allocated before exhaustion.
            void free( void* pMemory, uint32_t flags ) override { m_pParent->free( pMemory, flags ); }

            std::atomic< bool > exhausted{ false };
            std::atomic< uint32_t > refused{ 0u };

          private:
            MemoryAllocator* m_pParent;
        };

        class RpcSocketShortMemoryTest : public RpcSocketTest
        {
          protected:
            // Same as the base SetUp, except that send memory comes from sendMemory.
            void SetUp() override
            {
                pNetwork = NetworkSystem::create( &allocator, NetworkSystemParameters{ 4u, 32u } );
                ASSERT_NE( pNetwork, nullptr );
                pSystem = MessageSystem::create( &allocator,
                                                 MessageSystemParameters{ &sendMemory, &allocator, pNetwork, 8u } );
                ASSERT_NE( pSystem, nullptr );
                // A 300 ms send wait makes the send that cannot get memory fail quickly.
                sendWaitNs = 300000000u;
            }

            // Base members are constructed before derived ones, so the allocator this wraps
            // already exists.
            ShortMemory sendMemory{ &allocator };
        };

        // A request that waits for send memory waits outside the channel's and the socket's locks: the channel's
        // user still takes its requests, and the wait ends after the socket's send wait.
        TEST_F( RpcSocketShortMemoryTest, ARequestWaitingForMemoryHoldsNoLock )
        {
            // The fixture's memory is still available while the pair connects.
            connectPair();
            const RpcCommand* pSetTime = command( 0x42000401u );
            ASSERT_TRUE( RpcSocket::registerCommand( server.pChannel, pSetTime ) );
            sendMemory.exhausted.store( true );
            RpcTimeRequest time{ 5u };
            // Sends from another thread, because this call blocks while it waits for memory.
            std::future< bool > sent =
                std::async( std::launch::async,
                            [ & ] { return RpcChannel::sendRequest( client.pChannel, pSetTime, &time, 1u, 0u ); } );
            // Once refused, the sender waits for memory; the channel answers all the same.
            const uint64_t end = getTimeNs() + DeadlineNs;
            // Spins until the first refusal, which shows that the sender has reached its memory
            // wait.
            while( sendMemory.refused.load() == 0u && getTimeNs() < end )
            {
                std::this_thread::yield();
            }
            ASSERT_NE( sendMemory.refused.load(), 0u );
            // Pops on a third thread. If the channel's lock were held during the wait, this call
            // would block.
            std::future< RpcRequest* > popped =
                std::async( std::launch::async, [ & ] { return RpcChannel::popRequest( client.pChannel ); } );
            // Five seconds for the pop, well past the 300 ms send wait.
            const bool answered = popped.wait_for( std::chrono::seconds( 5 ) ) == std::future_status::ready;
            EXPECT_TRUE( answered ) << "the channel's lock was held while the request waited for memory";
            if( !answered )
            {
                // Memory again, and a free that wakes the waiting sender.
                sendMemory.exhausted.store( false );
                // Allocating and freeing a message from the socket wakes a sender waiting for
                // memory, so a blocked pop can finish before get.
                Message* pWake = MessageSocket::allocateMessage( client.pSocket->pMessageSocket, 1u, 1u, 0u, 0u );
                MessageSocket::freeMessage( client.pSocket->pMessageSocket, pWake );
            }
            // Nothing was queued on the client's channel, so the pop returns null.
            EXPECT_EQ( popped.get(), nullptr );
            // The send wait ran out without memory, so the request fails.
            EXPECT_FALSE( sent.get() ) << "no memory came within the send wait";

            // With memory again the next request goes through.
            sendMemory.exhausted.store( false );
            // With memory restored, the same channel sends again, and the server receives the
            // request.
            ASSERT_TRUE( RpcChannel::sendRequest( client.pChannel, pSetTime, &time, 2u, 0u ) );
            RpcRequest* pTime = server.waitFor( pSetTime->id );
            ASSERT_NE( pTime, nullptr );
            rpc::release( pTime );
        }
    }
}
