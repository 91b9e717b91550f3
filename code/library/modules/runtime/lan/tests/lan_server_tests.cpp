#include "lan_system_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include "os/sources/global/event_notifier.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    using namespace quor::test;

    namespace
    {
        class LanServerTest : public testing::Test
        {
          protected:
            void SetUp() override
            {
                setTraceLevel( TraceLevel_Verbose );
                hostDedicatedGame( server.pLan, maxSlots() );
                LanSystem::update( server.pLan, now );
                ASSERT_TRUE( server.isSettledIn( LanState_Host ) );
                address = server.pLan->serverAddress;
            }
            void TearDown() override { setTraceLevel( TraceLevel_Info ); }
            virtual uint64_t maxSlots() const { return 4u; }

            // Sends a join request and waits for its answer.
            LanProtocolJoinResponse join( RawPeer& peer, std::initializer_list< std::pair< const char*, uint32_t > > players,
                                          uint32_t serverId = 0u )
            {
                peer.send( address, makeJoinRequest( serverId != 0u ? serverId : server.pLan->serverId, players ) );
                LanProtocolMessage response = {};
                EXPECT_TRUE( peer.await( { server.pLan }, now, LanProtocolMessageType_JoinResponse, &response ) );
                return response.joinResponse;
            }

            bool awaitTrace( const std::string& text )
            {
                return pumpUntil( { server.pLan }, now, [ & ]() { return recorder.contains( text ); } );
            }

            TraceRecorder recorder;
            LanMachine server{ "server", 0u };
            uint64_t now = 50 * Second;
            NetworkAddress address = {};
        };

        class LanWideServerTest : public LanServerTest
        {
          protected:
            uint64_t maxSlots() const override { return 6u; }
        };

        std::string text( const char* pFormat, const NetworkAddress& address )
        {
            char buffer[ 256 ];
            formatStringToBuffer( buffer, sizeof( buffer ), pFormat, address );
            return buffer;
        }
    }

    TEST_F( LanServerTest, SearchRequestsAreAnsweredWhereAsked )
    {
        RawPeer searcher;
        RawPeer elsewhere;
        LanProtocolMessage request = makeLanProtocolMessage( LanProtocolMessageType_SearchRequest );
        searcher.send( address, request );
        LanProtocolMessage response = {};
        ASSERT_TRUE( searcher.await( { server.pLan }, now, LanProtocolMessageType_SearchResponse, &response ) );
        EXPECT_EQ( response.searchResponse.serverId, server.pLan->serverId );
        EXPECT_STREQ( response.searchResponse.serverName, "Servername" );
        EXPECT_EQ( response.searchResponse.maxSlots, 4u );
        EXPECT_EQ( response.searchResponse.freeSlots, 4u );
        EXPECT_TRUE( response.searchResponse.gameParameters.isDedicatedServer );

        // responsePort sends the answer to that port of the sender's address.
        request.searchRequest.responsePort = elsewhere.address.port;
        searcher.send( address, request );
        ASSERT_TRUE( elsewhere.await( { server.pLan }, now, LanProtocolMessageType_SearchResponse, &response ) );

        // An invisible game answers nobody.
        LanSystem::setVisibility( server.pLan, false );
        searcher.send( address, makeLanProtocolMessage( LanProtocolMessageType_SearchRequest ) );
        ASSERT_TRUE( awaitTrace( text( "[lan][server] %k is looking for a room, but our room is invisible.\n", searcher.address ) ) );
        EXPECT_FALSE( searcher.poll( &response ) );
    }

    TEST_F( LanServerTest, JoinRequestsAreAnsweredByTheRoomsState )
    {
        RawPeer alice;
        // A wrong id changes nothing.
        LanProtocolJoinResponse response = join( alice, { { "Alice", 8u } }, server.pLan->serverId ^ 1u );
        EXPECT_EQ( response.result, LanProtocolJoinResponseResult_WrongId );
        EXPECT_EQ( response.playerCount, 0u );
        EXPECT_EQ( server.pLan->room.playerCount, 0u );
        EXPECT_EQ( server.pLan->sessionStateId, 0u );

        // Accepted, with the session data at once.
        response = join( alice, { { "Alice", 8u }, { "Alma", 13u } } );
        EXPECT_EQ( response.result, LanProtocolJoinResponseResult_Accepted );
        ASSERT_EQ( response.playerCount, 2u );
        EXPECT_TRUE( LanPlayerId::equals( response.players[ 0 ], LanPlayerId::make( alice.address, 8u ) ) );
        LanProtocolMessage data = {};
        ASSERT_TRUE( alice.await( { server.pLan }, now, LanProtocolMessageType_SessionData, &data ) );
        EXPECT_EQ( data.sessionData.sessionStateId, 2u );
        EXPECT_EQ( data.sessionData.playerCount, 2u );
        EXPECT_EQ( data.sessionData.slotCount, 4u );
        EXPECT_EQ( data.sessionData.hostPlayerIndex, 255u );
        ASSERT_EQ( data.sessionData.playerInfoCount, 4u );
        EXPECT_STREQ( data.sessionData.players[ 1 ].displayName, "Alma" );
        EXPECT_FALSE( data.sessionData.players[ 2 ].playerId.isValid );

        // The same request again adds nobody and is accepted again with new session data.
        response = join( alice, { { "Alice", 8u }, { "Alma", 13u } } );
        EXPECT_EQ( response.result, LanProtocolJoinResponseResult_Accepted );
        EXPECT_EQ( server.pLan->room.playerCount, 2u );
        EXPECT_EQ( server.pLan->sessionStateId, 2u );
        ASSERT_TRUE( alice.await( { server.pLan }, now, LanProtocolMessageType_SessionData, &data ) );

        // Three players in the room: two new ones do not fit, one does.
        RawPeer bob;
        EXPECT_EQ( join( bob, { { "Bob", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        RawPeer carol;
        response = join( carol, { { "Carol", 8u }, { "Cleo", 9u } } );
        EXPECT_EQ( response.result, LanProtocolJoinResponseResult_Full );
        EXPECT_EQ( response.playerCount, 2u );
        EXPECT_EQ( server.pLan->room.playerCount, 3u );
        EXPECT_EQ( join( carol, { { "Carol", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        EXPECT_EQ( server.pLan->room.playerCount, 4u );
        EXPECT_EQ( server.pLan->notifier.findPeer( carol.address ), 2u );
    }

    TEST_F( LanServerTest, SessionDataIsResentUntilAcknowledged )
    {
        RawPeer alice;
        ASSERT_EQ( join( alice, { { "Alice", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        LanProtocolMessage data = {};
        ASSERT_TRUE( alice.await( { server.pLan }, now, LanProtocolMessageType_SessionData, &data ) );
        // The peer counts as connected once something arrives from it after it was added.
        alice.send( address, makeLanProtocolMessage( LanProtocolMessageType_Ping ) );
        ASSERT_TRUE( pumpUntil( { server.pLan }, now, [ & ]() { return server.pLan->notifier.isPeerConnected( 0u ); } ) );

        // The next update transmits the current room; 2 s later it goes again, as a retransmission.
        ASSERT_TRUE( alice.await( { server.pLan }, now, LanProtocolMessageType_SessionData, &data ) );
        EXPECT_TRUE( recorder.contains( text( "[lan][server] Last acknowledged session state id 4294967295. Transmitting session "
                                              "data with id 1 to %k.\n",
                                              alice.address ) ) );
        LanSystem::update( server.pLan, now + Second );
        EXPECT_FALSE( alice.poll( &data ) );
        ASSERT_TRUE( alice.await( { server.pLan }, now + 2 * Second, LanProtocolMessageType_SessionData, &data ) );
        EXPECT_TRUE( recorder.contains( text( "[lan][server] Last acknowledged session state id 4294967295. Retransmitting "
                                              "session data with id 1 to %k.\n",
                                              alice.address ) ) );

        // Once acknowledged, nothing more goes out.
        LanProtocolMessage ack = makeLanProtocolMessage( LanProtocolMessageType_SessionDataAck );
        ack.sessionDataAck.sessionStateId = 1u;
        alice.send( address, ack );
        ASSERT_TRUE( awaitTrace( "[lan][server] Peer 0 session data is now up to date.\n" ) );
        recorder.clear();
        for( int i = 0; i < 5; ++i )
        {
            LanSystem::update( server.pLan, now + uint64_t( 10 + i ) * Second );
        }
        EXPECT_FALSE( recorder.contains( text( "[lan][server] Last acknowledged session state id 1. Retransmitting session "
                                               "data with id 1 to %k.\n",
                                               alice.address ) ) );

        // An acknowledgement from an address that is no peer does nothing.
        RawPeer stranger;
        stranger.send( address, ack );
        ASSERT_TRUE( awaitTrace( "[lan][server] Couldn't associate ack with player.\n" ) );
    }

    TEST_F( LanServerTest, LeaveRequestsRemoveOnlyTheSendersOwnPlayers )
    {
        RawPeer alice;
        RawPeer bob;
        ASSERT_EQ( join( alice, { { "Alice", 8u }, { "Alma", 13u } } ).result, LanProtocolJoinResponseResult_Accepted );
        ASSERT_EQ( join( bob, { { "Bob", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        const uint32_t state = server.pLan->sessionStateId;

        // Bob cannot take Alice out.
        LanProtocolMessage leave = makeLanProtocolMessage( LanProtocolMessageType_LeaveRequest );
        leave.leaveRequest.playerCount = 1u;
        leave.leaveRequest.players[ 0 ] = LanPlayerId::make( alice.address, 8u );
        bob.send( address, leave );
        ASSERT_TRUE( awaitTrace( text( "[lan][server] Ignoring leave request from %k for player 'Alice' it did not bring.\n",
                                       bob.address ) ) );
        EXPECT_EQ( server.pLan->room.playerCount, 3u );
        EXPECT_EQ( server.pLan->sessionStateId, state );

        // Alice takes one of hers out: her peer stays for the other.
        alice.send( address, leave );
        ASSERT_TRUE( pumpUntil( { server.pLan }, now, [ & ]() { return server.pLan->room.playerCount == 2u; } ) );
        EXPECT_EQ( server.pLan->sessionStateId, state + 1u );
        EXPECT_NE( server.pLan->notifier.findPeer( alice.address ), LanNoPeerIndex );
        EXPECT_STREQ( server.pLan->room.slots[ 1 ].displayName, "Alma" );

        // Her last player takes the peer with it; an unknown id is traced.
        leave.leaveRequest.players[ 0 ] = LanPlayerId::make( alice.address, 13u );
        alice.send( address, leave );
        ASSERT_TRUE( pumpUntil( { server.pLan }, now, [ & ]() { return server.pLan->room.playerCount == 1u; } ) );
        EXPECT_EQ( server.pLan->notifier.findPeer( alice.address ), LanNoPeerIndex );
        RawPeer carol;
        leave.leaveRequest.players[ 0 ] = LanPlayerId::make( carol.address, 8u );
        carol.send( address, leave );
        ASSERT_TRUE( awaitTrace( text( "[lan][server] Couldn't remove player from %k. He wasn't found in the room.\n", carol.address ) ) );
    }

    TEST_F( LanServerTest, PlayersOfLostPeersAreRemoved )
    {
        RawPeer alice;
        ASSERT_EQ( join( alice, { { "Alice", 8u }, { "Alma", 13u } } ).result, LanProtocolJoinResponseResult_Accepted );
        alice.send( address, makeLanProtocolMessage( LanProtocolMessageType_Ping ) );
        ASSERT_TRUE( pumpUntil( { server.pLan }, now, [ & ]() { return server.pLan->notifier.isPeerConnected( 0u ); } ) );
        const uint32_t state = server.pLan->sessionStateId;
        LanSystem::update( server.pLan, now + 20 * Second + 1u );
        EXPECT_EQ( server.pLan->room.playerCount, 0u );
        EXPECT_EQ( server.pLan->sessionStateId, state + 2u );
        EXPECT_FALSE( server.pLan->notifier.isPeerUsed( 0u ) );
    }

    // A seat whose client does not complete the session join within fifteen seconds is freed; a confirmed one stays,
    // and a repeated request does not hold the seat longer.
    TEST_F( LanServerTest, SeatsWithoutASessionJoinAreFreedAfterFifteenSeconds )
    {
        RawPeer alice;
        RawPeer bob;
        const uint64_t start = now;
        ASSERT_EQ( join( alice, { { "Alice", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        ASSERT_EQ( join( bob, { { "Bob", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        LanSystem::confirmSessionJoin( server.pLan, LanPlayerId::make( bob.address, 8u ) );
        now = start + 3 * Second;
        ASSERT_EQ( join( alice, { { "Alice", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        const uint32_t state = server.pLan->sessionStateId;

        LanSystem::update( server.pLan, start + LanSessionJoinTimeoutNs - 1u );
        EXPECT_EQ( server.pLan->room.playerCount, 2u );
        LanSystem::update( server.pLan, start + LanSessionJoinTimeoutNs );
        EXPECT_EQ( server.pLan->room.playerCount, 1u );
        EXPECT_EQ( server.pLan->sessionStateId, state + 1u );
        EXPECT_EQ( lan_internal::findRoomPlayer( server.pLan, LanPlayerId::make( alice.address, 8u ) ),
                   LanRoomSlotCount );
        EXPECT_EQ( server.pLan->notifier.findPeer( alice.address ), LanNoPeerIndex ) << "her peer goes with her seat";
        EXPECT_TRUE(
            recorder.contains( text( "[lan][server] Freed the seat of 'Alice' from %k: its client did not join the "
                                     "session within 15 s.\n",
                                     alice.address ) ) );
        LanSystem::update( server.pLan, start + LanSessionJoinTimeoutNs + 14 * Second );
        EXPECT_EQ( server.pLan->room.playerCount, 1u ) << "the confirmed seat stays";
        EXPECT_NE( lan_internal::findRoomPlayer( server.pLan, LanPlayerId::make( bob.address, 8u ) ),
                   LanRoomSlotCount );
    }

    // A sender that took a seat and never joined gets no new seat for a while: repeating its JoinRequest every few
    // seconds must not hold the game's seats. Others, and the sender once the time is over, are admitted.
    TEST_F( LanServerTest, ASenderWhoseSeatWasFreedUnjoinedIsRefusedForAWhile )
    {
        RawPeer mallory;
        RawPeer carol;
        const uint64_t start = now;
        ASSERT_EQ( join( mallory, { { "Mallory", 8u }, { "Mal", 9u } } ).result,
                   LanProtocolJoinResponseResult_Accepted );
        now = start + LanSessionJoinTimeoutNs;
        LanSystem::update( server.pLan, now );
        ASSERT_EQ( server.pLan->room.playerCount, 0u );

        // Taken again at once: refused, and nothing changes; another sender is admitted.
        const uint32_t state = server.pLan->sessionStateId;
        EXPECT_EQ( join( mallory, { { "Mallory", 8u } } ).result, LanProtocolJoinResponseResult_Failed );
        EXPECT_EQ( server.pLan->room.playerCount, 0u );
        EXPECT_EQ( server.pLan->sessionStateId, state );
        EXPECT_TRUE( recorder.contains( text( "[lan][server] join from %k refused: a seat it took was freed unjoined "
                                              "less than 30 s ago.\n",
                                              mallory.address ) ) );
        EXPECT_EQ( join( carol, { { "Carol", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        LanSystem::confirmSessionJoin( server.pLan, LanPlayerId::make( carol.address, 8u ) );

        now = start + LanSessionJoinTimeoutNs + LanUnjoinedSenderRefusalNs - 1u;
        LanSystem::update( server.pLan, now );
        EXPECT_EQ( join( mallory, { { "Mallory", 8u } } ).result, LanProtocolJoinResponseResult_Failed );
        now += 1u;
        LanSystem::update( server.pLan, now );
        EXPECT_EQ( join( mallory, { { "Mallory", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        EXPECT_EQ( server.pLan->room.playerCount, 2u );
    }

    // Seats taken by senders that never joined the session give way to a new player once their senders fell silent,
    // whatever ports they used: a flood that stopped does not keep a real player out. A seat whose sender is still
    // heard from, and a confirmed one, stay.
    TEST_F( LanServerTest, UnconfirmedSeatsOfSilentSendersGiveWayToANewPlayer )
    {
        RawPeer flood[ 4 ];
        const uint64_t start = now;
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            // The name is the sender's: it must not begin a trace line of its own.
            ASSERT_EQ( join( flood[ index ], { { "Mal\nlory", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        }
        const auto hear = [ & ]( RawPeer& peer ) {
            const uint16_t index = server.pLan->notifier.findPeer( peer.address );
            LanSystem::update( server.pLan, now );  // the receive thread stamps arrivals with the update's time
            peer.send( address, makeLanProtocolMessage( LanProtocolMessageType_Ping ) );
            return pumpUntil( { server.pLan }, now, [ & ]() {
                return server.pLan->notifier.getPeerLastReceiveTime( index ) == now;
            } );
        };
        const auto freeSlotsInSearch = [ & ]() {
            RawPeer searcher;
            searcher.send( address, makeLanProtocolMessage( LanProtocolMessageType_SearchRequest ) );
            LanProtocolMessage response = {};
            EXPECT_TRUE( searcher.await( { server.pLan }, now, LanProtocolMessageType_SearchResponse, &response ) );
            return uint32_t( response.searchResponse.freeSlots );
        };

        // While the senders were heard from within the bound, the game is full.
        RawPeer alice;
        now = start + LanUnjoinedSeatSilenceNs - 1u;
        ASSERT_TRUE( hear( flood[ 0 ] ) );
        EXPECT_EQ( freeSlotsInSearch(), 0u );
        EXPECT_EQ( join( alice, { { "Alice", 8u } } ).result, LanProtocolJoinResponseResult_Full );

        // Three fell silent: they count as free, and the new player takes the seat of the longest silent.
        now = start + LanUnjoinedSeatSilenceNs;
        EXPECT_EQ( freeSlotsInSearch(), 3u );
        EXPECT_EQ( join( alice, { { "Alice", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        EXPECT_EQ( server.pLan->room.playerCount, 4u );
        EXPECT_NE( lan_internal::findRoomPlayer( server.pLan, LanPlayerId::make( flood[ 0 ].address, 8u ) ),
                   LanRoomSlotCount )
            << "the seat of a sender still heard from stays";
        EXPECT_EQ( server.pLan->notifier.findPeer( flood[ 1 ].address ), LanNoPeerIndex );
        EXPECT_TRUE( recorder.contains(
            text( "[lan][server] Freed the seat of 'Mal\\nlory' from %k for a new player: its client has not joined the "
                  "session and was silent for 1500 ms.\n",
                  flood[ 1 ].address ) ) );
        // The freed sender is refused for a while, as one whose seat timed out.
        EXPECT_EQ( join( flood[ 1 ], { { "Mallory", 8u } } ).result, LanProtocolJoinResponseResult_Failed );

        // A confirmed seat never gives way, however long its client is silent; two new players take two seats.
        LanSystem::confirmSessionJoin( server.pLan, LanPlayerId::make( alice.address, 8u ) );
        now = start + 10 * Second;
        RawPeer bob;
        EXPECT_EQ( join( bob, { { "Bob", 8u }, { "Bea", 9u } } ).result, LanProtocolJoinResponseResult_Accepted );
        RawPeer carol;
        EXPECT_EQ( join( carol, { { "Carol", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        EXPECT_NE( lan_internal::findRoomPlayer( server.pLan, LanPlayerId::make( alice.address, 8u ) ),
                   LanRoomSlotCount );
        EXPECT_EQ( server.pLan->room.playerCount, 4u );
        // Bob's and Carol's seats are new (given now), so nothing yields to a fifth.
        RawPeer dave;
        EXPECT_EQ( join( dave, { { "Dave", 8u } } ).result, LanProtocolJoinResponseResult_Full );
    }

    // A client asks for its seat a few times a second at most. A sender that sends more join and leave requests
    // within a second floods: its seat, confirmed or not, and heard from or not, gives way to a new player at once
    // and counts as free in search answers, and it gets no new seat. A client's requests, as many as the bound allows
    // in each second, keep its seat.
    TEST_F( LanServerTest, SeatsOfSendersThatFloodRequestsGiveWayToANewPlayerAtOnce )
    {
        struct Sender
        {
            const char* pCase;
            uint32_t joins;       // join requests for its player at the start (the first takes its seat)
            uint32_t leaves;      // leave requests for nobody in the room, at the start
            uint32_t laterJoins;  // join requests for its player a second later
            bool confirmed;       // its client joined the session
            bool yields;
        };
        const Sender cases[] = {
            { "as many requests as the bound allows, in each second", LanSeatRequestsPerSecond, 0u,
              LanSeatRequestsPerSecond, false, false },
            { "one join request more than the bound", LanSeatRequestsPerSecond + 1u, 0u, 0u, false, true },
            { "join and leave requests past the bound", 5u, LanSeatRequestsPerSecond - 4u, 0u, false, true },
            { "confirmed, one join request more than the bound", LanSeatRequestsPerSecond + 1u, 0u, 0u, true, true },
        };
        // Leave requests for nobody in the room.
        const auto leaveNobody = [ & ]( RawPeer& peer, uint32_t count )
        {
            LanProtocolMessage leave = makeLanProtocolMessage( LanProtocolMessageType_LeaveRequest );
            leave.leaveRequest.playerCount = 1u;
            leave.leaveRequest.players[ 0 ] = LanPlayerId::make( peer.address, 99u );
            for( uint32_t request = 0u; request < count; ++request )
            {
                peer.send( address, leave );
            }
        };
        RawPeer senders[ 4 ];
        const uint64_t start = now;
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            const Sender& sender = cases[ index ];
            RawPeer& peer = senders[ index ];
            leaveNobody( peer, sender.leaves );
            // The answer to the last join comes after the leave requests were handled.
            for( uint32_t request = 0u; request < sender.joins; ++request )
            {
                ASSERT_EQ( join( peer, { { "Mallory", 8u } } ).result, LanProtocolJoinResponseResult_Accepted )
                    << sender.pCase;
            }
            if( sender.confirmed )
            {
                LanSystem::confirmSessionJoin( server.pLan, LanPlayerId::make( peer.address, 8u ) );
            }
        }
        now = start + Second;
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            for( uint32_t request = 0u; request < cases[ index ].laterJoins; ++request )
            {
                ASSERT_EQ( join( senders[ index ], { { "Mallory", 8u } } ).result,
                           LanProtocolJoinResponseResult_Accepted );
            }
        }
        RawPeer searcher;
        searcher.send( address, makeLanProtocolMessage( LanProtocolMessageType_SearchRequest ) );
        LanProtocolMessage response = {};
        ASSERT_TRUE( searcher.await( { server.pLan }, now, LanProtocolMessageType_SearchResponse, &response ) );
        EXPECT_EQ( response.searchResponse.freeSlots, 3u );

        // A sender whose join request is one more than the bound is refused: it takes no seat, not even one that
        // gives way.
        RawPeer flooder;
        leaveNobody( flooder, LanSeatRequestsPerSecond );
        EXPECT_EQ( join( flooder, { { "Eve", 8u } } ).result, LanProtocolJoinResponseResult_Failed );
        EXPECT_EQ( server.pLan->room.playerCount, 4u );
        EXPECT_TRUE( recorder.contains( text( "[lan][server] join from %k refused: it sends more than 8 join and leave "
                                              "requests a second.\n",
                                              flooder.address ) ) );

        // New players take the seats of the flooding senders, one each, in the room's order; the client's seat stays.
        RawPeer players[ 4 ];
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            EXPECT_EQ( join( players[ index ], { { "Alice", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        }
        EXPECT_EQ( join( players[ 3 ], { { "Alice", 8u } } ).result, LanProtocolJoinResponseResult_Full );
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            const bool seated =
                lan_internal::findRoomPlayer( server.pLan, LanPlayerId::make( senders[ index ].address, 8u ) ) !=
                LanRoomSlotCount;
            EXPECT_EQ( seated, !cases[ index ].yields ) << cases[ index ].pCase;
            EXPECT_EQ(
                recorder.contains( text( "[lan][server] Freed the seat of 'Mallory' from %k for a new player: its "
                                         "sender floods the game with more than 8 join and leave requests a "
                                         "second.\n",
                                         senders[ index ].address ) ),
                cases[ index ].yields )
                << cases[ index ].pCase;
        }
        // A freed sender is refused for a while, as one whose seat timed out.
        EXPECT_EQ( join( senders[ 1 ], { { "Mallory", 8u } } ).result, LanProtocolJoinResponseResult_Failed );
    }

    // A session that sleeps between its updates learns at once that the room changed; a main thread that rests
    // between frames, that a protocol message came for its update.
    TEST_F( LanServerTest, RoomChangesAndProtocolMessagesWakeTheirReaders )
    {
        test::RecordingAllocator events;
        EventNotifier* pSessionEvent = EventNotifier::create( &events, "SessionEvent" ).value;
        EventNotifier* pMainEvent = EventNotifier::create( &events, "SessionMainThread" ).value;
        ASSERT_NE( pSessionEvent, nullptr );
        ASSERT_NE( pMainEvent, nullptr );
        const Result< LanReceiveRegistration* > registration =
            LanSystem::setReceiveNotifier( server.pLan, pSessionEvent );
        ASSERT_TRUE( registration.isOk() );
        LanSystem::setProtocolNotifier( server.pLan, pMainEvent );

        RawPeer alice;
        alice.send( address, makeJoinRequest( server.pLan->serverId, { { "Alice", 8u } } ) );
        EXPECT_EQ( pMainEvent->wait( 20000000000u ), ErrorId_Ok ) << "the join request woke the main thread";
        LanSystem::update( server.pLan, now );
        EXPECT_EQ( server.pLan->room.playerCount, 1u );
        EXPECT_EQ( pSessionEvent->wait( 0u ), ErrorId_Ok ) << "the room changed";
        // An update that changes nothing wakes nobody.
        LanSystem::update( server.pLan, now );
        EXPECT_EQ( pSessionEvent->wait( 0u ), ErrorId_TimeOut );

        LanSystem::setProtocolNotifier( server.pLan, nullptr );
        LanSystem::clearReceiveNotifier( server.pLan, registration.value );
        EventNotifier::destroy( &events, pSessionEvent );
        EventNotifier::destroy( &events, pMainEvent );
    }

    TEST_F( LanServerTest, ClientMessagesAreIgnored )
    {
        RawPeer peer;
        const std::pair< LanProtocolMessageType, const char* > cases[] = {
            { LanProtocolMessageType_SearchResponse, "[lan][server] Ignoring search response. This is no message for me.\n" },
            { LanProtocolMessageType_JoinResponse, "[lan][server] Ignoring join response. This is no message for me.\n" },
            { LanProtocolMessageType_SessionData, "[lan][server] Ignoring session data. This is no message for me.\n" },
            { LanProtocolMessageType_CloseSession, "[lan][server] Ignoring close session. This is no message for me.\n" },
        };
        for( const auto& [ type, pLine ] : cases )
        {
            peer.send( address, makeLanProtocolMessage( type ) );
            EXPECT_TRUE( awaitTrace( pLine ) ) << pLine;
        }
        EXPECT_EQ( server.pLan->room.playerCount, 0u );
    }

    TEST_F( LanWideServerTest, FailedJoinUndoesOnlyWhatItAdded )
    {
        // Six slots offered, four in the room: a request may pass the count and still meet no empty slot.
        RawPeer alice;
        RawPeer bob;
        ASSERT_EQ( join( alice, { { "Alice", 8u }, { "Alma", 13u } } ).result, LanProtocolJoinResponseResult_Accepted );
        ASSERT_EQ( join( bob, { { "Bob", 8u }, { "Ben", 13u } } ).result, LanProtocolJoinResponseResult_Accepted );
        const uint32_t state = server.pLan->sessionStateId;

        // Alice's request names her player already in the room and a new one that finds no slot.
        const LanProtocolJoinResponse response = join( alice, { { "Alice", 8u }, { "Anna", 17u } } );
        EXPECT_EQ( response.result, LanProtocolJoinResponseResult_Failed );
        EXPECT_TRUE( recorder.contains( text( "[lan][server] could not add remote player from %k. Room is full.\n", alice.address ) ) );
        // Her player from before stays, and so does her peer.
        EXPECT_EQ( server.pLan->room.playerCount, 4u );
        EXPECT_EQ( server.pLan->sessionStateId, state );
        EXPECT_NE( lan_internal::findRoomPlayer( server.pLan, LanPlayerId::make( alice.address, 8u ) ),
                   LanRoomSlotCount );
        EXPECT_NE( server.pLan->notifier.findPeer( alice.address ), LanNoPeerIndex );

        // A newcomer with two players: the first is added, the second finds no slot, and the first is taken out.
        RawPeer carol;
        const LanProtocolJoinResponse second = join( carol, { { "Carol", 8u }, { "Cleo", 9u } } );
        EXPECT_EQ( second.result, LanProtocolJoinResponseResult_Failed );
        EXPECT_EQ( server.pLan->room.playerCount, 4u );
        EXPECT_EQ( server.pLan->notifier.findPeer( carol.address ), LanNoPeerIndex );
    }

    TEST_F( LanServerTest, DestroyClosesTheSessionOfConnectedPeers )
    {
        RawPeer alice;
        ASSERT_EQ( join( alice, { { "Alice", 8u } } ).result, LanProtocolJoinResponseResult_Accepted );
        alice.send( address, makeLanProtocolMessage( LanProtocolMessageType_Ping ) );
        ASSERT_TRUE( pumpUntil( { server.pLan }, now, [ & ]() { return server.pLan->notifier.isPeerConnected( 0u ); } ) );

        // The first call starts the way back; the next update queues CloseSession, the one after forgets the peers.
        EXPECT_FALSE( LanSystem::destroy( server.pLan ) );
        LanSystem::update( server.pLan, now );
        EXPECT_TRUE( recorder.contains( text( "[lan][server] Sent close session to %k.\n", alice.address ) ) );
        EXPECT_TRUE( server.pLan->notifier.isPeerUsed( 0u ) );
        EXPECT_FALSE( LanSystem::destroy( server.pLan ) );
        LanSystem::update( server.pLan, now );
        EXPECT_TRUE( server.isSettledIn( LanState_Initialized ) );
        LanProtocolMessage close = {};
        ASSERT_TRUE( alice.await( {}, now, LanProtocolMessageType_CloseSession, &close ) );
        EXPECT_TRUE( LanSystem::destroy( server.pLan ) );
        server.pLan = nullptr;
    }
}
