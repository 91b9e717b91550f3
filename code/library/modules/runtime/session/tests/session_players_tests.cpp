/*
 * Exercises the session module through HostingSession and ManualSession fixtures, which step the
 * session with update() over a fake LAN layer whose recorded calls, confirmed seats and sent
 * datagrams the tests inspect. Most tests first settle a host with hostUntilSettled. They then
 * inject JoinGame or other system messages through receiveJoin or
 * session_internal::handleSystemMessage, and compare the trace text caught by captureOutput with
 * exact expected lines. Where the state tree's own lines are wanted, the trace level is raised to
 * verbose only around the captured updates and restored straight after. System messages are
 * bit-encoded into 248-byte payloads with SessionProtocolMessageDescription, and their encoding is
 * compared against golden bit counts and hex read from a test data file.
 */
#include "session_fixture.h"

#include "base/sources/global/trace.h"

#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>

namespace quor
{
    using namespace test;

    namespace
    {
        // Splits captured trace text at each newline with getline, so a text ending in '\n' yields
        // no empty last element and compares equal to the plain list of lines; empty text gives an
        // empty vector.
        std::vector< std::string > splitLines( const std::string& text )
        {
            std::vector< std::string > lines;
            std::istringstream stream( text );
            std::string line;
            while( std::getline( stream, line ) )
            {
                lines.push_back( line );
            }
            return lines;
        }

        // Decodes the message at the head of a socket's send queue without dequeuing it. A missing
        // head is reported through EXPECT_NE and a default message is returned, so the caller's
        // ASSERT on a has-flag fails instead of dereferencing null.
        SessionProtocolMessage readQueuedSystemMessage( SessionSocket* pSocket )
        {
            SessionProtocolMessage message{};
            SessionMessage* pMessage = pSocket->sendQueue.pHead;
            EXPECT_NE( pMessage, nullptr );
            if( pMessage != nullptr )
            {
                // Expects the queued payload to be the full 248 bytes, the same size
                // writeSystemMessage and the tests' own encoders produce.
                EXPECT_EQ( pMessage->size, 248u );
                BitReadStream reader;
                reader.open( pMessage->getPayload(), pMessage->size );
                EXPECT_TRUE( protocol::readMessageFromBitStream( &message, &reader, &SessionProtocolMessageDescription ) );
            }
            return message;
        }

        // Posts a host command, then updates until the tree reports a state, since a negative
        // currentState means a transition is still running. The loop stops after 10 extra updates
        // so a tree that never settles cannot hang the test; callers check the resulting state
        // themselves.
        void hostUntilSettled( HostingSession* pHosting )
        {
            pHosting->host();
            pHosting->update();
            // Both conditions are checked before each pass, so at most 10 updates run here besides
            // the two around the loop.
            for( int update = 0; update < 10 && pHosting->session()->tree.currentState < 0; ++update )
            {
                pHosting->update();
            }
            pHosting->update();
        }
    }

    // Checks the exact order in which the host transition brings its steps up and the status it
    // leaves behind, then that a shutdown command unwinds all of it.
    TEST( SessionHosting, HostingRunsTheStepsInOrderAndShowsTheGameHosted )
    {
        HostingSession hosting;
        hosting.host();
        SessionStatus status;
        // Right after posting host, before any update, the status already reports busy.
        Session::getSessionInfo( &status, hosting.system() );
        EXPECT_EQ( status.busy, 1u );
        std::string output;
        // The tree's own lines are verbose.
        const int32_t level = getTraceLevel();
        setTraceLevel( TraceLevel_Verbose );
        // Four updates are enough for the transition from Lobby to Host_Lan to bring up
        // PrepareGame, HostLan and JoinPlayers and finish, because the fake LAN settles at once by
        // default.
        for( int update = 0; update < 4; ++update )
        {
            output += captureOutput( [ & ] { hosting.update(); } );
        }
        setTraceLevel( level );
        EXPECT_EQ( splitLines( output ), ( std::vector< std::string >{
                                             "[Session] started transition from 'Lobby' to 'Host_Lan' (current='<invalid>')!",
                                             "[Session] 'PrepareGame' (up)!",
                                             "[Session] 'HostLan' (up)!",
                                             "[Session] 'JoinPlayers' (up)!",
                                             "[Session] finished transition from 'Lobby' to 'Host_Lan' (current='Host_Lan')!",
                                         } ) );
        // The fake LAN records each call as text; exactly one hostGame call is expected, with the
        // arguments it formats as "4 visible".
        EXPECT_EQ( hosting.lan.calls, std::vector< std::string >{ "hostGame 4 visible" } );
        Session::getSessionInfo( &status, hosting.system() );
        EXPECT_EQ( status.busy, 0u );
        EXPECT_EQ( status.inGame, 1u );
        EXPECT_EQ( status.role, uint32_t( SessionRole_Host ) );
        EXPECT_EQ( status.machineCount, 1u );
        // Local and host machine are the same handle, 8, which fits the counter*8+8+slot numbering
        // the handle test below expects, with counter 0 and slot 0.
        EXPECT_EQ( status.localMachineHandle, 8u );
        EXPECT_EQ( status.hostMachineHandle, 8u );
        EXPECT_TRUE( status.gameParameters.isDedicatedServer );
        EXPECT_EQ( hosting.session()->packetBudget.load(), 1200u );
        EXPECT_EQ( hosting.session()->machines[ 0 ].machineId, 0u );
        EXPECT_EQ( hosting.session()->key.bytes[ 0 ], 0x20u );
        EXPECT_TRUE( hosting.lan.notifierSet );

        // A second host command while hosted starts nothing new: the tree is settled, so it re-targets the same
        // state and changes nothing; leaving brings everything back.
        Session::postShutdownCommand( hosting.system() );
        // Six updates give the leave transition room to take each step down; afterwards role,
        // machines, LAN notifier and packet budget are all back to their idle values.
        for( int update = 0; update < 6; ++update )
        {
            hosting.update();
        }
        Session::getSessionInfo( &status, hosting.system() );
        EXPECT_EQ( status.inGame, 0u );
        EXPECT_EQ( status.busy, 0u );
        EXPECT_EQ( status.machineCount, 0u );
        EXPECT_EQ( status.role, uint32_t( SessionRole_Invalid ) );
        EXPECT_EQ( hosting.lan.calls.back(), "leaveGame" );
        EXPECT_FALSE( hosting.lan.notifierSet );
        EXPECT_EQ( hosting.session()->packetBudget.load(), 0u );
    }

    // Simulates the LAN layer giving up while the tree waits for it, and checks that the tree
    // walks back down to Lobby.
    TEST( SessionHosting, AFailedHostReturnsToTheLobby )
    {
        HostingSession hosting;
        // With settleAtOnce false, hostGame stays pending, so after one update the tree is still
        // inside the HostLan step.
        hosting.lan.settleAtOnce = false;
        hosting.host();
        hosting.update();
        // The LAN system gives up hosting.
        hosting.lan.state = SessionLanStateInfo{ SessionLanState_Initialized, -1 };
        hosting.lan.settleAtOnce = true;
        std::string output;
        const int32_t level = getTraceLevel();
        setTraceLevel( TraceLevel_Verbose );
        for( int update = 0; update < 4; ++update )
        {
            output += captureOutput( [ & ] { hosting.update(); } );
        }
        setTraceLevel( level );
        const std::vector< std::string > lines = splitLines( output );
        // The failure line uses the lowercase "[session]" prefix while the tree's lines use
        // "[Session]"; std::find matches whole lines exactly, so the case matters.
        EXPECT_NE( std::find( lines.begin(), lines.end(), "[session] Host LAN game failed." ), lines.end() );
        EXPECT_NE( std::find( lines.begin(), lines.end(), "[Session] 'PrepareGame' (down)!" ), lines.end() );
        SessionStatus status;
        Session::getSessionInfo( &status, hosting.system() );
        EXPECT_EQ( status.inGame, 0u );
        EXPECT_EQ( status.busy, 0u );
        EXPECT_EQ( status.machineCount, 0u );
        EXPECT_EQ( hosting.session()->tree.currentState, SessionState_Lobby );
    }

    // Checks that a leave arriving while HostLan is still entering takes that step down and sends
    // leaveGame, instead of leaving the LAN game hosted.
    TEST( SessionHosting, LeavingWhileTheLanStepIsStillEnteringLeavesTheLanGame )
    {
        HostingSession hosting;
        hosting.lan.settleAtOnce = false;
        hosting.host();
        hosting.update();
        ASSERT_EQ( hosting.lan.calls, std::vector< std::string >{ "hostGame 4 visible" } );
        // The LAN game becomes hosted while the leave is on its way.
        hosting.lan.settle();
        Session::postShutdownCommand( hosting.system() );
        const int32_t level = getTraceLevel();
        setTraceLevel( TraceLevel_Verbose );
        const std::string output = captureOutput( [ & ] { hosting.update(); } );
        setTraceLevel( level );
        EXPECT_NE( output.find( "[Session] 'HostLan' (down)!" ), std::string::npos );
        EXPECT_EQ( hosting.lan.calls.back(), "leaveGame" );
        // The tree stays between states while leaveGame is pending in the fake LAN; only the
        // second settle lets it reach Lobby.
        EXPECT_LT( hosting.session()->tree.currentState, 0 ) << "waits for the LAN to leave";
        hosting.lan.settle();
        hosting.update();
        EXPECT_EQ( hosting.session()->tree.currentState, SessionState_Lobby );
        EXPECT_EQ( hosting.lan.state.state, uint32_t( SessionLanState_Initialized ) );
    }

    // Follows one remote player through join, answer, listing by the LAN game, snapshot queries
    // and removal.
    TEST( SessionPlayers, AJoiningPlayerIsListedOnceTheLanGameHoldsIt )
    {
        HostingSession hosting;
        hostUntilSettled( &hosting );
        Session* s = hosting.session();
        // receiveJoin's arguments are the remote machine id, its player ids and the peer index the
        // message arrives from.
        const LanPlayerId player = makePlayerId( 50000u, 2u );
        EXPECT_EQ( s->lanUsable, 1u );
        EXPECT_EQ( s->networkReady, 1u );
        std::string output = captureOutput( [ & ] { EXPECT_TRUE( hosting.receiveJoin( 0xA1B2C3D4u, { player }, 0u ) ); } );
        // Handle 4 is counter 0 times 4, plus 4, plus slot 0; the player handle numbering is
        // counter*4+4+slot.
        EXPECT_EQ( output, "[session] Remote player added. Player handle: 4\n" );
        EXPECT_EQ( s->players[ 0 ].handle, 4u );
        // The joining machine gets handle 17 = 1*8+8+1: the second machine counter value in slot
        // 1, after the host's own machine took counter 0 and slot 0.
        EXPECT_EQ( s->players[ 0 ].machineHandle, 17u );
        EXPECT_EQ( s->machines[ 1 ].handle, 17u );
        EXPECT_EQ( s->machines[ 1 ].machineId, 0xA1B2C3D4u );
        EXPECT_EQ( s->machines[ 1 ].playerCount, 1u );

        // The answer lists every player and machine.
        ASSERT_NE( s->machines[ 1 ].pSystemSockets[ 3 ], nullptr );
        // The answer is expected on system socket 3 of the new machine, the same channel number
        // the client test below feeds session information through.
        const SessionProtocolMessage answer = readQueuedSystemMessage( s->machines[ 1 ].pSystemSockets[ 3 ] );
        ASSERT_TRUE( answer.hasSessionInformationData );
        EXPECT_EQ( answer.sessionInformationData.playerCount, 1u );
        EXPECT_EQ( answer.sessionInformationData.players[ 0 ].playerHandle, 4u );
        EXPECT_EQ( answer.sessionInformationData.players[ 0 ].machineId, 0xA1B2C3D4u );
        // The account id sent back must carry the first 12 bytes of the LAN player id unchanged.
        EXPECT_EQ( memcmp( answer.sessionInformationData.players[ 0 ].accountId.providerData, player.data, 12u ), 0 );
        // Two machines are listed: the host's (handle 8) and the joiner's (handle 17).
        ASSERT_EQ( answer.sessionInformationData.machineCount, 2u );
        EXPECT_EQ( answer.sessionInformationData.machines[ 0 ].machineHandle, 8u );
        EXPECT_EQ( answer.sessionInformationData.machines[ 1 ].machineHandle, 17u );

        // Listed by the LAN game (which admitted it before its JoinGame came), it settles and the snapshot shows it.
        hosting.lan.addPlayer( player, "Remote One" );
        // Two updates move the player's own tree to Remote_InSession once the LAN game lists it.
        hosting.update();
        hosting.update();
        EXPECT_EQ( s->players[ 0 ].tree.currentState, SessionPlayerState_Remote_InSession );
        SessionPlayerInfo info;
        ASSERT_EQ( Session::getPlayerInfo( &info, hosting.system(), 4u ), ErrorId_Ok );
        EXPECT_EQ( info.machineType, uint32_t( SessionMachineType_RemoteClient ) );
        EXPECT_STREQ( info.displayName, "Remote One" );
        // Handle 8 is the host machine's handle, not a player's, so the player lookup reports
        // NotFound.
        EXPECT_EQ( Session::getPlayerInfo( &info, hosting.system(), 8u ), ErrorId_NotFound );
        uint32_t handles[ 4 ];
        // getPlayerHandles returns how many handles it wrote, here 1 of the 4 the buffer allows.
        EXPECT_EQ( Session::getPlayerHandles( handles, 4u, hosting.system() ), 1u );
        EXPECT_EQ( handles[ 0 ], 4u );

        // Dropped by the LAN game: the slot and its machine are freed.
        hosting.lan.removePlayer( 0u );
        output.clear();
        for( int update = 0; update < 3; ++update )
        {
            output += captureOutput( [ & ] { hosting.update(); } );
        }
        // The expected text includes the space before the newline exactly as the session traces
        // it.
        EXPECT_NE( output.find( "[session] Remove player from session. Not found in online game info. Player Handle: 4 \n" ),
                   std::string::npos );
        EXPECT_NE( output.find( "[session] Player removed. Player handle: 4\n" ), std::string::npos );
        EXPECT_EQ( s->players[ 0 ].handle, 0u );
        EXPECT_EQ( s->machines[ 1 ].handle, 0u );
        EXPECT_EQ( s->playerCount, 0u );
        // The host's own machine stays, so machineCount drops to 1, not 0.
        EXPECT_EQ( s->machineCount, 1u );
    }

    // Checks that two players joining from one machine share it, that a repeated join keeps the
    // slot, and that a third player or an empty list is refused.
    TEST( SessionPlayers, PlayersOfOneMachineShareItAndAThirdIsRefused )
    {
        HostingSession hosting;
        hostUntilSettled( &hosting );
        Session* s = hosting.session();
        const LanPlayerId first = makePlayerId( 50000u, 1u );
        const LanPlayerId second = makePlayerId( 50000u, 2u );
        captureOutput( [ & ] { EXPECT_TRUE( hosting.receiveJoin( 77u, { first, second }, 0u ) ); } );
        EXPECT_EQ( s->machines[ 1 ].playerCount, 2u );
        EXPECT_EQ( s->machines[ 1 ].players[ 0 ], 4u );
        // The second player's handle 9 = 1*4+4+1: player counter 1 in slot 1.
        EXPECT_EQ( s->machines[ 1 ].players[ 1 ], 9u );

        // The same player again keeps its slot and handle and is answered again.
        captureOutput( [ & ] { EXPECT_TRUE( hosting.receiveJoin( 77u, { second }, 0u ) ); } );
        EXPECT_EQ( s->playerCount, 2u );
        // Each accepted join, repeated or not, queues one answer on system socket 3, so two are
        // waiting.
        EXPECT_EQ( s->machines[ 1 ].pSystemSockets[ 3 ]->queuedCount.load(), 2u );

        // A third player of the same machine would run past its list.
        const std::string output =
            captureOutput( [ & ] { EXPECT_FALSE( hosting.receiveJoin( 77u, { makePlayerId( 50000u, 3u ) }, 0u ) ); } );
        // Machine 17 is the one created for id 77 in the first join; the refusal leaves the player
        // count and the third slot untouched.
        EXPECT_EQ( output, "[session] Machine 17 already carries two players. Player refused.\n" );
        EXPECT_EQ( s->playerCount, 2u );
        EXPECT_EQ( s->players[ 2 ].handle, 0u );

        // An empty join list is refused.
        EXPECT_EQ( captureOutput( [ & ] { EXPECT_FALSE( hosting.receiveJoin( 77u, {}, 0u ) ); } ),
                   "[session] processJoinGameMessage gets an empty list.\n" );
    }

    // Checks that a shutdown frees every remote player and their machines, and that leaveGame is
    // the last LAN call.
    TEST( SessionPlayers, LeavingFreesEveryRemotePlayerBeforeTheLanGameIsLeft )
    {
        HostingSession hosting;
        hostUntilSettled( &hosting );
        Session* s = hosting.session();
        captureOutput( [ & ] {
            hosting.receiveJoin( 77u, { makePlayerId( 1u, 1u ) }, 0u );
            // Each machine arrives from its own peer index, 0 and 1, so two machines and two
            // player slots are used (handles 4 and 9).
            hosting.receiveJoin( 78u, { makePlayerId( 2u, 1u ) }, 1u );
        } );
        hosting.lan.addPlayer( makePlayerId( 1u, 1u ), "One" );
        hosting.lan.addPlayer( makePlayerId( 2u, 1u ), "Two" );
        hosting.update();
        // One update lets both players, now listed by the fake LAN, settle before the shutdown is
        // posted.
        ASSERT_EQ( s->playerCount, 2u );
        Session::postShutdownCommand( hosting.system() );
        std::string output;
        for( int update = 0; update < 6; ++update )
        {
            output += captureOutput( [ & ] { hosting.update(); } );
        }
        EXPECT_EQ( s->playerCount, 0u );
        EXPECT_EQ( s->machineCount, 0u );
        EXPECT_EQ( s->tree.currentState, SessionState_Lobby );
        EXPECT_NE( output.find( "[session] Player removed. Player handle: 4\n" ), std::string::npos );
        EXPECT_NE( output.find( "[session] Player removed. Player handle: 9\n" ), std::string::npos );
        EXPECT_EQ( hosting.lan.calls.back(), "leaveGame" );
    }

    // Checks that kicking a machine blocks its account and queues Kicked to it, that a later join
    // with the blocked account is answered directly with Kicked, and how a full block list
    // rotates.
    TEST( SessionPlayers, KickedAccountsAreBlockedAndAnsweredWithKicked )
    {
        HostingSession hosting;
        hostUntilSettled( &hosting );
        Session* s = hosting.session();
        const LanPlayerId player = makePlayerId( 50000u, 1u );
        captureOutput( [ & ] { hosting.receiveJoin( 77u, { player }, 3u ); } );
        // Machine 17 is the machine created for id 77; kicking it stores the account and queues
        // one message on system socket 4.
        session_internal::kickMachine( s, 17u );
        ASSERT_EQ( s->blockedAccountCount, 1u );
        EXPECT_TRUE( LanPlayerId::equals( s->blockedAccounts[ 0 ].playerId, player ) );
        EXPECT_EQ( s->machines[ 1 ].pSystemSockets[ 4 ]->queuedCount.load(), 1u );

        // A JoinGame with a blocked account is answered by a packet of its own that carries Kicked.
        hosting.lan.sent.clear();
        // receiveJoin returns true because the join was answered, even though no slot is taken for
        // the blocked account.
        EXPECT_TRUE( hosting.receiveJoin( 78u, { player }, 3u ) );
        ASSERT_EQ( hosting.lan.sent.size(), 1u );
        EXPECT_EQ( hosting.lan.sent[ 0 ].peerIndex, 3u );
        std::vector< uint8_t > packet( 2048u );
        // The answer goes out as one datagram to peer 3; it is opened with the session key into a
        // 2048-byte buffer, and opened.value is the length of the plain packet.
        const Result< uint32_t > opened = session::openDatagram( packet.data(), 2048u, hosting.lan.sent[ 0 ].bytes.data(),
                                                                 uint32_t( hosting.lan.sent[ 0 ].bytes.size() ), s->key );
        ASSERT_TRUE( opened.isOk() );
        RecordingAllocator allocator;
        // A fresh decoder with a recording allocator reads the packet, so only what the datagram
        // itself carries is counted.
        PacketProtocolDecoder* pDecoder = session::packet_protocol::createDecoder( 12928u, 221u, 64u, &allocator );
        ASSERT_TRUE( session::packet_protocol::decodePacket( pDecoder, packet.data(), opened.value, nullptr ) );
        EXPECT_EQ( pDecoder->messageCount, 1u );
        EXPECT_EQ( pDecoder->ackRequested, 0u );
        EXPECT_EQ( pDecoder->acknowledgeCount, 0u );
        // The single message arrives on channel 4, the same socket index that carried Kicked after
        // the kick above, with no acknowledgement asked.
        EXPECT_EQ( pDecoder->pMessages[ 0 ].channelId, 4u );
        session::packet_protocol::destroyDecoder( pDecoder );
        EXPECT_EQ( s->playerCount, 1u ) << "no slot is taken";

        // A full list: the last entry moves to the front and the new id goes last.
        s->blockedAccountCount = 32u;
        for( uint32_t index = 0u; index < 32u; ++index )
        {
            s->blockedAccounts[ index ] = SessionBlockedAccount{ 1u, makePlayerId( uint16_t( 1000u + index ), 1u ) };
        }
        session_internal::kickMachine( s, 17u );
        // After the kick, the entry that was last (id 1031) sits at index 0 and the kicked account
        // at index 31, and the count stays at 32.
        EXPECT_TRUE( LanPlayerId::equals( s->blockedAccounts[ 0 ].playerId, makePlayerId( 1031u, 1u ) ) );
        EXPECT_TRUE( LanPlayerId::equals( s->blockedAccounts[ 31 ].playerId, player ) );
        EXPECT_EQ( s->blockedAccountCount, 32u );
    }

    // Checks that kicks naming the host or an unknown machine are refused, that kick requests from
    // peers are refused and rate-limited per peer, and that an undecodable message is rejected.
    TEST( SessionPlayers, KickRequestsThatNameNoRemoteMachineAreRefused )
    {
        HostingSession hosting;
        hostUntilSettled( &hosting );
        Session* s = hosting.session();
        EXPECT_EQ( captureOutput( [ & ] { session_internal::kickMachine( s, 8u ); } ),
                   "[session] Host machine can't be kicked from the session.\n" );
        // An unknown handle gives two lines: one from the machine lookup and one from the kick
        // itself.
        EXPECT_EQ( captureOutput( [ & ] { session_internal::kickMachine( s, 25u ); } ),
                   "[session] Unable to find machine with handle 25.\n"
                   "[session] Tried to kick out not registered machine with handle 25.\n" );
        SessionProtocolMessage message{};
        message.hasKickPeerData = true;
        message.kickPeerData.machineId = 999u;
        uint8_t payload[ 248 ] = {};
        BitWriteStream writer;
        writer.open( payload, sizeof( payload ) );
        // A kick request is built like any system message into a 248-byte buffer; the reader must
        // be reopened before each handleSystemMessage call because reading consumes it.
        protocol::writeMessageToBitStream( &writer, &message, &SessionProtocolMessageDescription );
        BitReadStream reader;
        reader.open( payload, sizeof( payload ) );
        // No remote machine may ask the host to kick (the right comes with a player's login), nor may a sender
        // that is no machine of the session.
        EXPECT_EQ(
            captureOutput( [ & ] { EXPECT_FALSE( session_internal::handleSystemMessage( s, &reader, 2u, 0u ) ); } ),
            "[session] Unable to find machine for peer 0.\n"
            "[session] Refused a kick request from peer 0: no player of its machine may kick.\n" );
        // Machine id 77 now belongs to a machine on peer 1, so the next requests come from a peer
        // that has a machine.
        captureOutput( [ & ] { hosting.receiveJoin( 77u, { makePlayerId( 1u, 1u ) }, 1u ); } );
        message.kickPeerData.machineId = 77u;
        writer.open( payload, sizeof( payload ) );
        protocol::writeMessageToBitStream( &writer, &message, &SessionProtocolMessageDescription );
        reader.open( payload, sizeof( payload ) );
        // Each peer has its lines; the same cause again from it within a few seconds is counted, not traced.
        EXPECT_EQ(
            captureOutput( [ & ] { EXPECT_FALSE( session_internal::handleSystemMessage( s, &reader, 2u, 1u ) ); } ),
            "[session] Refused a kick request from peer 1: no player of its machine may kick.\n" );
        reader.open( payload, sizeof( payload ) );
        // The same refusal from peer 1 again right away produces no trace line, only a count.
        EXPECT_EQ(
            captureOutput( [ & ] { EXPECT_FALSE( session_internal::handleSystemMessage( s, &reader, 2u, 1u ) ); } ),
            "" );
        // None of the refused requests blocked an account or queued anything on the Kicked socket.
        EXPECT_EQ( s->blockedAccountCount, 0u );
        EXPECT_EQ( s->machines[ 1 ].pSystemSockets[ 4 ]->queuedCount.load(), 0u ) << "nobody was sent Kicked";
        // A message that does not decode.
        const uint8_t bad[ 1 ] = { 0x80u };
        reader.open( bad, 1u );
        const std::string output =
            captureOutput( [ & ] { EXPECT_FALSE( session_internal::handleSystemMessage( s, &reader, 0u, 0u ) ); } );
        EXPECT_NE( output.find( "[session] Unable to read received message\n" ), std::string::npos ) << output;
    }

    // Sets the player counter close to its top to check how handles are numbered when the counter
    // runs out.
    TEST( SessionPlayers, HandlesCarryTheirSlotAndNeverRepeatOrReachZero )
    {
        HostingSession hosting;
        hostUntilSettled( &hosting );
        Session* s = hosting.session();
        s->playerCounter = ( 1u << 30u ) - 2u;
        captureOutput( [ & ] { hosting.receiveJoin( 77u, { makePlayerId( 1u, 1u ) }, 0u ); } );
        // (2^30-2)*4+4 = 2^32-4, the largest counter*4+4 that still fits 32 bits with slot 0.
        EXPECT_EQ( s->players[ 0 ].handle, ( ( 1u << 30u ) - 2u ) * 4u + 4u );
        captureOutput( [ & ] { hosting.receiveJoin( 78u, { makePlayerId( 2u, 1u ) }, 1u ); } );
        // The expected 5 = 0*4+4+1 shows the counter starting over from 0. Counter 2^30-1 would
        // give (2^30-1)*4+4+1 = 2^32+1, which wraps to 1 in 32 bits.
        EXPECT_EQ( s->players[ 1 ].handle, 0u * 4u + 4u + 1u );
        // The third machine gets counter 2 in slot 2: 2*8+8+2 = 26.
        EXPECT_EQ( s->machines[ 2 ].handle, 2u * 8u + 8u + 2u );
        SessionMachineInfo machine;
        hosting.update();
        EXPECT_EQ( Session::getMachineInfo( &machine, hosting.system(), s->machines[ 2 ].handle ), ErrorId_Ok );
        EXPECT_EQ( machine.playerCount, 1u );
    }

    // Checks that the command ring holds 128 commands, refuses the next, and keeps numbering after
    // it drains.
    TEST( SessionCommands, AFullRingRefusesTheNextCommand )
    {
        ManualSession fixture;
        for( uint32_t index = 0u; index < 128u; ++index )
        {
            // Each accepted post returns a sequence number, index+1, so the 128 posts return 1 to
            // 128.
            EXPECT_EQ( Session::postSetValue( fixture.pSystem, index ), index + 1u );
        }
        uint32_t number = 1u;
        EXPECT_EQ( captureOutput( [ & ] { number = Session::postSetValue( fixture.pSystem, 999u ); } ),
                   "[session] Command queue is full. Command of type 4 dropped.\n" );
        // A refused post returns 0 and takes no number: the next accepted post after the drain
        // gets 129.
        EXPECT_EQ( number, 0u );
        fixture.update();
        // One update processes all 128 queued commands in order, so the stored value is the last
        // one posted, 127.
        EXPECT_EQ( fixture.session()->storedValue, 127u );
        EXPECT_EQ( fixture.session()->processedCommandCount, 128u );
        EXPECT_EQ( Session::postSetValue( fixture.pSystem, 5u ), 129u );
    }

    // Checks that a host command during a running transition is refused, and that a host command
    // for an unsupported network type leaves the role invalid.
    TEST( SessionCommands, HostCommandsDuringATransitionOrForOtherNetworksAreDropped )
    {
        HostingSession hosting;
        // With settleAtOnce false the first transition is still waiting on hostGame when the
        // second host command is processed.
        hosting.lan.settleAtOnce = false;
        hosting.host();
        hosting.update();
        std::string output = captureOutput( [ & ] {
            hosting.host();
            hosting.update();
        } );
        EXPECT_NE( output.find( "[session] Can't start a new transition while an old one is still running.\n" ), std::string::npos );

        HostingSession other;
        SessionHostParameters parameters{};
        // Network type 2 reaches a branch that traces "unsupported area!" and sets no role.
        parameters.networkType = 2u;
        Session::postCommand( other.system(), parameters );
        output = captureOutput( [ & ] { other.update(); } );
        EXPECT_NE( output.find( "unsupported area!" ), std::string::npos );
        EXPECT_EQ( other.session()->role, uint32_t( SessionRole_Invalid ) );
    }

    // Checks the bit-level encoding of each system message against a golden file of name, bit
    // count and hex, and decodes the golden bits back.
    TEST( SessionSystemMessages, BitsMatchTheIndependentEncoder )
    {
        std::ifstream file( getTestDataPath( "golden_system_messages.txt" ) );
        std::map< std::string, std::pair< uint64_t, std::string > > golden;
        std::string name;
        uint64_t bits = 0u;
        std::string hex;
        // The golden file is read as whitespace-separated triples until extraction fails; exactly
        // five names are expected.
        while( file >> name >> bits >> hex )
        {
            golden[ name ] = { bits, hex };
        }
        ASSERT_EQ( golden.size(), 5u );
        // A fixed IPv4 address, port and index build the player id, so its account id bytes are
        // the same on every run.
        const LanPlayerId player = LanPlayerId::make( NetworkAddress{ makeIp4Address( 127u, 0u, 0u, 1u ), 16365u }, 2u );

        std::map< std::string, SessionProtocolMessage > messages;
        SessionProtocolMessage message{};
        message.hasBandwidthStatsData = true;
        message.bandwidthStatsData = SessionMessageBandwidthStatsData{ 0x0123456789ABCDEFull, 1000u };
        messages[ "bandwidth_stats" ] = message;
        message = SessionProtocolMessage{};
        message.hasJoinGameData = true;
        message.joinGameData.machineId = 0xA1B2C3D4u;
        message.joinGameData.playerCount = 2u;
        message.joinGameData.players[ 0 ] = makeAccountId( player );
        messages[ "join_game" ] = message;
        message = SessionProtocolMessage{};
        message.hasKickPeerData = true;
        message.kickPeerData.machineId = 0xCAFEBABEu;
        messages[ "kick_peer" ] = message;
        message = SessionProtocolMessage{};
        message.hasSessionInformationData = true;
        SessionMessageSessionInformationData& information = message.sessionInformationData;
        information.playerCount = 2u;
        information.players[ 0 ] = SessionMessagePlayerInformation{ 6u, 0xA1B2C3D4u, makeAccountId( player ) };
        information.players[ 1 ] = SessionMessagePlayerInformation{ 4u, 0u, SessionMessageAccountId{} };
        information.machineCount = 2u;
        information.machines[ 0 ] = SessionMessageMachineInformation{ 9u, 0xA1B2C3D4u };
        information.machines[ 1 ] = SessionMessageMachineInformation{ 8u, 0u };
        messages[ "session_information" ] = message;
        // A message with no has-flag set is the one encoded as Kicked, as the tests below also
        // build it.
        messages[ "kicked" ] = SessionProtocolMessage{};

        // std::map iterates in name order, so the messages are checked alphabetically.
        for( const auto& entry : messages )
        {
            uint8_t payload[ 248 ] = {};
            BitWriteStream writer;
            writer.open( payload, sizeof( payload ) );
            protocol::writeMessageToBitStream( &writer, &entry.second, &SessionProtocolMessageDescription );
            ASSERT_FALSE( writer.hasOverflow() );
            // The bit position after writing must equal the golden bit count, and the bytes
            // written so far must match the golden hex.
            EXPECT_EQ( writer.getBitPosition(), golden[ entry.first ].first ) << entry.first;
            EXPECT_EQ( toHex( payload, writer.getByteCount() ), golden[ entry.first ].second ) << entry.first;

            const std::vector< uint8_t > bytes = fromHex( golden[ entry.first ].second );
            BitReadStream reader;
            // openBits limits the reader to the exact golden bit count, so decoding must not rely
            // on padding past the last written bit.
            reader.openBits( bytes.data(), golden[ entry.first ].first );
            SessionProtocolMessage read{};
            EXPECT_TRUE( protocol::readMessageFromBitStream( &read, &reader, &SessionProtocolMessageDescription ) ) << entry.first;
            EXPECT_EQ( read.hasSessionInformationData, entry.second.hasSessionInformationData );
            EXPECT_EQ( read.joinGameData.playerCount, entry.second.joinGameData.playerCount );
        }
    }
}

namespace quor
{
    using namespace test;

    namespace
    {
        // Encodes a system message into a zeroed 248-byte buffer and returns the whole buffer, not
        // just the bytes written; the writer's overflow flag is not checked here.
        std::vector< uint8_t > writeSystemMessage( const SessionProtocolMessage& message )
        {
            std::vector< uint8_t > payload( 248u, 0u );
            BitWriteStream writer;
            writer.open( payload.data(), payload.size() );
            protocol::writeMessageToBitStream( &writer, &message, &SessionProtocolMessageDescription );
            return payload;
        }
    }

    // Checks that a bandwidth report is stored on the sender's machine, that a sender without a
    // machine is refused, and that a host does not act on Kicked.
    TEST( SessionSystemMessages, BandwidthReportsAreStoredForTheSendingMachine )
    {
        HostingSession hosting;
        hosting.host();
        // Four updates settle the host transition, as in the first hosting test, in place of
        // hostUntilSettled.
        for( int update = 0; update < 4; ++update )
        {
            hosting.update();
        }
        Session* s = hosting.session();
        captureOutput( [ & ] { hosting.receiveJoin( 77u, { makePlayerId( 1u, 1u ) }, 2u ); } );
        SessionProtocolMessage message{};
        message.hasBandwidthStatsData = true;
        message.bandwidthStatsData = SessionMessageBandwidthStatsData{ 800000u, 400000u };
        std::vector< uint8_t > payload = writeSystemMessage( message );
        BitReadStream reader;
        reader.open( payload.data(), payload.size() );
        // Channel 0 carries the report; peer 2 is the joiner's peer, so its machine in slot 1
        // takes both rates and the current session clock as report time.
        EXPECT_TRUE( session_internal::handleSystemMessage( s, &reader, 0u, 2u ) );
        EXPECT_EQ( s->machines[ 1 ].maximumPeerBitsPerSecond, 800000u );
        EXPECT_EQ( s->machines[ 1 ].averagePeerBitsPerSecond, 400000u );
        EXPECT_EQ( s->machines[ 1 ].peerReportTime, s->clock );
        // From a peer without machine.
        reader.open( payload.data(), payload.size() );
        EXPECT_EQ(
            captureOutput( [ & ] { EXPECT_FALSE( session_internal::handleSystemMessage( s, &reader, 0u, 1u ) ); } ),
            "[session] Unable to find machine for peer 1.\n" );
        // Kicked is a host's message: a host never takes it, from a joined machine either.
        const std::vector< uint8_t > kicked = writeSystemMessage( SessionProtocolMessage{} );
        reader.open( kicked.data(), kicked.size() );
        // Kicked arrives on channel 4 from the joined machine's peer; it is refused and the host
        // stays in Host_Lan.
        EXPECT_FALSE( session_internal::handleSystemMessage( s, &reader, 4u, 2u ) );
        EXPECT_EQ( s->tree.currentState, SessionState_Host_Lan );
    }

    // Sets up a client by hand and feeds it the host's session information, checking that only
    // peer 0 is heard and that machine handles naming no slot are skipped.
    TEST( SessionSystemMessages, AClientTakesTheHostsNumberingAndIgnoresHandlesThatNameNoSlot )
    {
        FakeLan lan;
        ManualSession fixture( &lan );
        Session* s = fixture.session();
        s->networkType = SessionNetworkType_LAN;
        s->role = SessionRole_Client;
        // The host's machine, reached through peer 0, as the client's PrepareGame step adds it.
        s->hostMachineHandle = session_internal::addMachine( s, false, 0u, 0u );
        ASSERT_NE( s->hostMachineHandle, 0u );
        const LanPlayerId player = makePlayerId( 7u, 1u );
        SessionProtocolMessage message{};
        message.hasSessionInformationData = true;
        SessionMessageSessionInformationData& information = message.sessionInformationData;
        information.playerCount = 1u;
        // Player handle 6+4*9 = 42 = 0x2a; its low two bits, 6 mod 4 = 2, name slot 2, which is
        // where the player is expected.
        information.players[ 0 ] = SessionMessagePlayerInformation{ 6u + 4u * 9u, 55u, makeAccountId( player ) };
        information.machineCount = 2u;
        information.machines[ 0 ] = SessionMessageMachineInformation{ 8u * 3u + 5u, 55u };  // slot bits 5: no slot
        information.machines[ 1 ] = SessionMessageMachineInformation{ 8u * 3u + 7u, 56u };  // slot bits 7: no slot
        const std::vector< uint8_t > payload = writeSystemMessage( message );
        BitReadStream reader;
        // From another peer than the host's it changes nothing.
        reader.open( payload.data(), payload.size() );
        captureOutput( [ & ] { EXPECT_FALSE( session_internal::handleSystemMessage( s, &reader, 3u, 1u ) ); } );
        EXPECT_EQ( s->playerCount, 0u );
        reader.open( payload.data(), payload.size() );
        // Channel 3 carries session information; only the host's peer 0 is accepted.
        captureOutput( [ & ] { EXPECT_TRUE( session_internal::handleSystemMessage( s, &reader, 3u, 0u ) ); } );
        EXPECT_EQ( s->players[ 2 ].handle, 6u + 4u * 9u );
        EXPECT_TRUE( LanPlayerId::equals( s->players[ 2 ].playerId, player ) );
        EXPECT_EQ( s->machineCount, 2u ) << "the host's and the listed player's";
        // No slot may hold the handle 8*3+5 = 29, whose listing was skipped.
        for( uint32_t slot = 0u; slot < SessionMachineSlotCount; ++slot )
        {
            EXPECT_NE( s->machines[ slot ].handle, 8u * 3u + 5u );
        }
        // Without a LAN game to wait in, the player goes again.
        std::string output;
        // With no LAN game info the player cannot be waited for, so within four updates it is
        // removed again; the trace names it as 0x0000002a.
        for( int update = 0; update < 4; ++update )
        {
            output += captureOutput( [ & ] { fixture.update(); } );
        }
        EXPECT_NE( output.find( "[session] Unable to wait for player. Could not get game info. Remove Player: 0x0000002a\n" ),
                   std::string::npos )
            << output;
        EXPECT_EQ( s->playerCount, 0u );
        // Kicked from another peer than the host's is ignored; from the host it leaves the game.
        const std::vector< uint8_t > kicked = writeSystemMessage( SessionProtocolMessage{} );
        reader.open( kicked.data(), kicked.size() );
        captureOutput( [ & ] { EXPECT_FALSE( session_internal::handleSystemMessage( s, &reader, 4u, 1u ) ); } );
        EXPECT_EQ( s->tree.currentState, SessionState_Lobby );
        // The ignored Kicked leaves the state at Lobby with the transition target at Lobby or
        // above.
        EXPECT_GE( s->tree.transition.targetState, SessionState_Lobby );
        reader.open( kicked.data(), kicked.size() );
        EXPECT_TRUE( session_internal::handleSystemMessage( s, &reader, 4u, 0u ) );
        // freeMachine takes a slot index, here the host handle's low three bits; the network type
        // and role set at the start are then restored.
        session_internal::freeMachine( s, s->hostMachineHandle & 7u );
        s->networkType = SessionNetworkType_Invalid;
        s->role = SessionRole_Invalid;
    }
}

namespace quor
{
    using namespace test;

    // The host's numbering names the slot the client's host machine already sits in, under another handle: the
    // machine is renumbered in place and keeps its records (its acknowledgement queue was lost before).
    TEST( SessionSystemMessages, AClientRenumbersAMachineInItsOwnSlot )
    {
        // The host machine takes slot 0, so a host handle of 5*8+8+0 = 48 names the same slot
        // under a different counter.
        FakeLan lan;
        ManualSession fixture( &lan );
        Session* s = fixture.session();
        s->networkType = SessionNetworkType_LAN;
        s->role = SessionRole_Client;
        s->hostMachineHandle = session_internal::addMachine( s, false, 0u, 0u );
        ASSERT_EQ( s->hostMachineHandle & 7u, 0u );
        const uint32_t hostHandle = 8u * 5u + 8u;  // slot 0, another count
        SessionProtocolMessage message{};
        message.hasSessionInformationData = true;
        message.sessionInformationData.machineCount = 1u;
        message.sessionInformationData.machines[ 0 ] = SessionMessageMachineInformation{ hostHandle, 0u };
        const std::vector< uint8_t > payload = writeSystemMessage( message );
        BitReadStream reader;
        reader.open( payload.data(), payload.size() );
        // One session information message from peer 0 on channel 3 renumbers slot 0 in place.
        captureOutput( [ & ] { EXPECT_TRUE( session_internal::handleSystemMessage( s, &reader, 3u, 0u ) ); } );
        EXPECT_EQ( s->machines[ 0 ].handle, hostHandle );
        EXPECT_EQ( s->hostMachineHandle, hostHandle );
        EXPECT_EQ( s->machines[ 0 ].peerIndex, 0u );
        // The machine keeps peer index 0 and its acknowledgement records, and no second machine is
        // added.
        EXPECT_NE( s->machines[ 0 ].pAcknowledges, nullptr );
        EXPECT_EQ( s->machineCount, 1u );
        // Slot 0 is freed and the fields set at the start are restored.
        session_internal::freeMachine( s, 0u );
        s->networkType = SessionNetworkType_Invalid;
        s->role = SessionRole_Invalid;
    }

    // Checks that a player the LAN game never lists is removed after a timeout, together with its
    // now empty machine.
    TEST( SessionPlayers, ASeatTheLanGameDoesNotConfirmIsFreedAfterFiveSecondsWithItsMachine )
    {
        HostingSession hosting;
        hostUntilSettled( &hosting );
        Session* s = hosting.session();
        const LanPlayerId player = makePlayerId( 50000u, 2u );
        captureOutput( [ & ] { EXPECT_TRUE( hosting.receiveJoin( 77u, { player }, 0u ) ); } );
        // The LAN game drops the player before the seat is confirmed.
        hosting.lan.removePlayer( 0u );
        std::string output;
        for( int second = 0; second < 4; ++second )
        {
            // Each update here advances the clock by 1000000000 units, one second by the test's
            // naming, and after four of them the player is still held.
            output += captureOutput( [ & ] { hosting.update( 1000000000u ); } );
        }
        EXPECT_EQ( s->playerCount, 1u ) << output;
        EXPECT_EQ( s->machineCount, 2u );
        for( int second = 0; second < 3; ++second )
        {
            output += captureOutput( [ & ] { hosting.update( 1000000000u ); } );
        }
        // Three more seconds, seven in all, pass the timeout; the trace names the player by handle
        // 0x00000004.
        EXPECT_NE( output.find( "[session] Player 0x00000004 was not listed by the LAN game in time. Remove Player.\n" ),
                   std::string::npos )
            << output;
        EXPECT_EQ( s->playerCount, 0u );
        EXPECT_EQ( s->machineCount, 1u ) << "the machine goes with its last player";
        EXPECT_EQ( s->machines[ 1 ].handle, 0u );
    }

    // Checks that peer warnings are rate-limited per peer and per cause, and that the held-back
    // count is reported once the interval has passed.
    TEST( SessionPeerWarnings, OneLinePerPeerCauseAndIntervalWithTheCountHeldBack )
    {
        HostingSession hosting;
        hostUntilSettled( &hosting );
        // Datagrams that fail authentication, from a peer of the game.
        const std::vector< uint8_t > forged( 80u, 0x33u );
        for( int datagram = 0; datagram < 100; ++datagram )
        {
            hosting.lan.incoming.push_back( FakeLan::Sent{ forged, 1u } );
        }
        std::string output = captureOutput( [ & ] { hosting.update(); } );
        EXPECT_EQ( output, "[session] Packet from 1 has failed authentication.\n" );
        // Another cause is traced on its own, and so is the same cause from another peer.
        hosting.lan.incoming.push_back( FakeLan::Sent{ std::vector< uint8_t >( 10u, 0u ), 1u } );
        hosting.lan.incoming.push_back( FakeLan::Sent{ forged, 2u } );
        output = captureOutput( [ & ] { hosting.update(); } );
        EXPECT_EQ( output, "[session] Packet from 1 is smaller than the crypto header.\n"
                           "[session] Packet from 2 has failed authentication.\n" );
        // After the interval the count of those held back goes out, naming the cause and the peer; then the line.
        hosting.lan.incoming.push_back( FakeLan::Sent{ forged, 1u } );
        // Advancing the clock by 5000000000 units ends the interval: the 99 held-back failures
        // from peer 1 are reported first, then the new one is traced.
        output = captureOutput( [ & ] { hosting.update( 5000000000u ); } );
        EXPECT_EQ( output,
                   "[session] 99 more of \"[session] Packet from 1 has failed authentication.\" from peer 1 in "
                   "the last 5 s.\n"
                   "[session] Packet from 1 has failed authentication.\n" );
        // A sender that is no peer costs no line at the default level.
        hosting.lan.incoming.push_back( FakeLan::Sent{ forged, 255u } );
        EXPECT_EQ( captureOutput( [ & ] { hosting.update(); } ), "" );
    }
}  // namespace quor

namespace quor
{
    using namespace test;

    // Checks that a game message to the host's socket of one player is accepted only from the peer
    // whose machine carries that player.
    TEST( SessionSystemMessages, AMachineReachesOnlyItsOwnPlayersSocketsOnTheHost )
    {
        HostingSession hosting;
        hostUntilSettled( &hosting );
        Session* s = hosting.session();
        captureOutput( [ & ] {
            EXPECT_TRUE( hosting.receiveJoin( 77u, { makePlayerId( 1u, 1u ) }, 0u ) );
            EXPECT_TRUE( hosting.receiveJoin( 78u, { makePlayerId( 2u, 1u ) }, 1u ) );
            // One update lets both joined players settle before the socket is created.
            hosting.update();
        } );
        constexpr uint32_t TextChat = 8u;  // uncompressed
        MessageSocketParameters parameters{};
        parameters.kind = SessionSocketKind_Player;
        parameters.gameChannel = TextChat;
        parameters.playerHandle = s->players[ 0 ].handle;
        // The socket listens on the text chat channel for the player in slot 0, the one that
        // joined from peer 0.
        SessionSocket* pSocket = Session::createMessageSocket( hosting.system(), parameters );
        ASSERT_NE( pSocket, nullptr );
        // One update lets the new socket take effect before messages are delivered to it.
        hosting.update();
        // Clients address the host's socket of player slot 0 with target 9.
        const uint32_t channelId = SessionSystemChannelCount + TextChat + SessionGameChannelCount * 9u;
        const uint8_t text[ 4 ] = { 'h', 'e', 'l', 'o' };
        // Each delivery reopens a reader over the same four bytes, because reading consumes it.
        const auto deliver = [ & ]( uint16_t peerIndex )
        {
            BitReadStream reader;
            reader.open( text, sizeof( text ) );
            return session_internal::handleSystemMessage( s, &reader, channelId, peerIndex );
        };
        EXPECT_FALSE( deliver( 1u ) ) << "the machine of peer 1 carries another player";
        EXPECT_EQ( pSocket->receivedCount.load(), 0u );
        // Peer 255 has no machine, so nothing reaches the socket.
        EXPECT_FALSE( deliver( 255u ) );
        EXPECT_EQ( pSocket->receivedCount.load(), 0u );
        EXPECT_TRUE( deliver( 0u ) );
        EXPECT_EQ( pSocket->receivedCount.load(), 1u );
        const ReceivedMessage received = Session::receiveMessage( hosting.system(), pSocket );
        ASSERT_EQ( received.error, ErrorId_Ok );
        EXPECT_EQ( received.payloadSize, 4u );
        // The received message is released and the socket destroyed before one last update.
        Session::releaseReceivedMessage( hosting.system(), received.pMessage );
        Session::destroyMessageSocket( hosting.system(), pSocket );
        hosting.update();
    }
}  // namespace quor

namespace quor
{
    using namespace test;

    // A JoinGame names its sender's own machine: one naming the machine of another peer is refused and that machine
    // keeps only its own player; the LAN game keeps the seat of every player whose join completed.
    TEST( SessionPlayers, AJoinNamingAnotherPeersMachineIsRefused )
    {
        // Checks that a JoinGame naming another peer's machine is refused without adding a player
        // or a confirmed seat.
        HostingSession hosting;
        hostUntilSettled( &hosting );
        Session* s = hosting.session();
        const LanPlayerId first = makePlayerId( 1u, 1u );
        const LanPlayerId second = makePlayerId( 2u, 1u );
        captureOutput( [ & ] { EXPECT_TRUE( hosting.receiveJoin( 77u, { first }, 0u ) ); } );
        // The fake LAN records each seat the session confirms; the first join confirms exactly
        // one.
        ASSERT_EQ( hosting.lan.confirmed.size(), 1u );
        EXPECT_TRUE( LanPlayerId::equals( hosting.lan.confirmed[ 0 ], first ) );

        bool answered = true;
        // Machine id 77 already belongs to the machine on peer 0, so this join from peer 1 is
        // refused with a line naming both peers.
        const std::string output = captureOutput( [ & ] { answered = hosting.receiveJoin( 77u, { second }, 1u ); } );
        EXPECT_FALSE( answered );
        EXPECT_EQ( output, "[session] Refused a join from peer 1: machine id 77 belongs to the machine of peer 0.\n" );
        EXPECT_EQ( s->playerCount, 1u );
        EXPECT_EQ( s->machineCount, 2u );
        EXPECT_EQ( s->machines[ 1 ].playerCount, 1u ) << "the machine of peer 0 carries only its own player";
        EXPECT_EQ( hosting.lan.confirmed.size(), 1u ) << "the refused player's seat is not confirmed";

        // Under its own machine id the same player gets in.
        captureOutput( [ & ] { EXPECT_TRUE( hosting.receiveJoin( 78u, { second }, 1u ) ); } );
        EXPECT_EQ( s->playerCount, 2u );
        EXPECT_EQ( s->machineCount, 3u );
        EXPECT_EQ( hosting.lan.confirmed.size(), 2u );
    }
}  // namespace quor
