/*
 * Tests a LAN client's search, join and session handling. A LanMachine named client runs the real
 * LanSystem, while a RawPeer plays the host by hand: it takes the client's protocol messages
 * through await and answers with hand-built ones through send. The fixture chains the steps.
 * findFakeHost answers a search and returns a game handle, startJoin uses that handle to draw a
 * JoinRequest and record the client's address, and accept and sessionData build the host's replies
 * from that address. Time advances only through the shared now field. Checks read exact trace
 * lines from recorder, the client's state and errorInteraction.
 */
#include "lan_system_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <string>

namespace quor
{
    using namespace quor::test;

    namespace
    {
        // Server id the fake host puts in its search response; JoinsAcknowledgesAndLeaves expects
        // the client to echo it back in its JoinRequest.
        constexpr uint32_t FakeServerId = 0x5eed1234u;

        // A client machine and a host played by hand over a raw socket.
        class LanClientTest : public testing::Test
        {
          protected:
            // Verbose tracing is needed because tests look for exact trace lines in recorder;
            // TearDown puts the level back to Info after each test.
            void SetUp() override { setTraceLevel( TraceLevel_Verbose ); }
            void TearDown() override { setTraceLevel( TraceLevel_Info ); }

            // The fake host answers the client's search; the client's handle for it.
            uint32_t findFakeHost()
            {
                // One update at now runs before the search starts, the same order
                // LateSearchResponsesAreIgnored uses before it checks the search timeout against
                // now plus 3 s.
                LanSystem::update( client.pLan, now );
                EXPECT_EQ( LanSystem::searchGameAt( client.pLan, host.address ), ErrorId_Ok );
                LanProtocolMessage request = {};
                NetworkAddress searcher = {};
                // await pumps the client until the SearchRequest arrives and returns its sender,
                // so the response goes back to the exact address the client searched from.
                EXPECT_TRUE( host.await( { client.pLan }, now, LanProtocolMessageType_SearchRequest, &request, &searcher ) );
                LanProtocolMessage response = makeLanProtocolMessage( LanProtocolMessageType_SearchResponse );
                response.searchResponse.serverId = FakeServerId;
                copyText( response.searchResponse.serverName, 128u, "Fake" );
                response.searchResponse.maxSlots = 4u;
                // Only serverName is checked afterwards; the slot counts just make the response
                // look like a real room.
                response.searchResponse.freeSlots = 2u;
                host.send( searcher, response );
                LanSearchResult result = {};
                uint32_t count = 0u;
                // The lambda runs between pumps until getSearchResults reports Ok; it keeps the
                // latest count so the check below can see it.
                EXPECT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() {
                    const Result< uint32_t > found = LanSystem::getSearchResults( client.pLan, &result, 1u );
                    count = found.value;
                    return found.isOk();
                } ) );
                EXPECT_EQ( count, 1u );
                EXPECT_STREQ( result.serverName, "Fake" );
                // This handle is what joinGame takes; SearchListHoldsThirtyTwoHosts shows it holds
                // the server id in its low 16 bits and a search serial above them.
                return result.gameHandle;
            }

            // Starts the join with the client's players and takes its JoinRequest.
            LanProtocolJoinRequest startJoin( uint32_t userCount )
            {
                // Every join starts from a fresh search, so each call to startJoin also runs the
                // full search exchange.
                const uint32_t handle = findFakeHost();
                LanJoinParameters join = {};
                join.gameHandle = handle;
                // Copies the first userCount local players; client is built with two players, so
                // userCount must be 1 or 2.
                for( uint32_t i = 0u; i < userCount; ++i )
                {
                    join.users[ i ] = client.players[ i ];
                }
                join.userCount = userCount;
                LanSystem::joinGame( client.pLan, join );
                LanProtocolMessage request = {};
                // Storing the JoinRequest's sender in clientAddress is the only place it is set;
                // accept, sessionData targets and every LanPlayerId::make on the client's side
                // depend on startJoin running first.
                EXPECT_TRUE( host.await( { client.pLan }, now, LanProtocolMessageType_JoinRequest, &request, &clientAddress ) );
                return request.joinRequest;
            }

            // Builds an Accepted JoinResponse listing one player id per handle, in order, each
            // tied to clientAddress; playerCount doubles as the next free index.
            void accept( std::initializer_list< UserHandle > handles )
            {
                LanProtocolMessage response = makeLanProtocolMessage( LanProtocolMessageType_JoinResponse );
                response.joinResponse.result = LanProtocolJoinResponseResult_Accepted;
                for( UserHandle handle : handles )
                {
                    response.joinResponse.players[ response.joinResponse.playerCount++ ] =
                        LanPlayerId::make( clientAddress, handle );
                }
                host.send( clientAddress, response );
            }

            // Room data as the host sends it: the given entries in slots 0 to 3.
            LanProtocolMessage sessionData( uint32_t stateId, uint8_t hostIndex,
                                            std::initializer_list< std::pair< const char*, LanPlayerId > > entries )
            {
                // Every message claims 4 slots and 4 player infos; entries fill slots from 0 and
                // the rest stay zeroed, so at most four entries fit.
                LanProtocolMessage message = makeLanProtocolMessage( LanProtocolMessageType_SessionData );
                LanProtocolSessionData& data = message.sessionData;
                data.sessionStateId = stateId;
                data.slotCount = 4u;
                data.hostPlayerIndex = hostIndex;
                data.playerInfoCount = 4u;
                uint32_t k = 0u;
                for( const auto& [ name, id ] : entries )
                {
                    copyText( data.players[ k ].displayName, 128u, name );
                    data.players[ k ].playerId = id;
                    // Only valid ids are counted: entries Host, an invalid id and Two give
                    // playerCount 2, while slot 1 still carries the invalid entry.
                    data.playerCount = uint8_t( data.playerCount + ( id.isValid ? 1u : 0u ) );
                    ++k;
                }
                data.gameParameters = makeTestGameParameters();
                return message;
            }

            // True only when the client's SessionDataAck names the same stateId, so an ack for
            // earlier room data does not count.
            bool awaitAck( uint32_t stateId )
            {
                LanProtocolMessage ack = {};
                return host.await( { client.pLan }, now, LanProtocolMessageType_SessionDataAck, &ack ) &&
                       ack.sessionDataAck.sessionStateId == stateId;
            }

            // A nonzero errorInteraction means the client has opened a failure interaction;
            // errorKind then reads what kind it is.
            bool awaitError()
            {
                return pumpUntil( { client.pLan }, now, [ & ]() { return client.pLan->errorInteraction != 0u; } );
            }

            // Collects trace lines; checks compare whole lines, trailing newline included.
            TraceRecorder recorder;
            // The client has two local players; tests use client.players[0] and client.players[1].
            LanMachine client{ "client", 2u };
            RawPeer host;
            NetworkAddress clientAddress = {};
            // Starts at 10 s; tests move it forward themselves and pass it to every update and
            // pump.
            uint64_t now = 10 * Second;
        };
    }

    TEST_F( LanClientTest, JoinsAcknowledgesAndLeaves )
    {
        // Two users join, so the request must carry the fake server id, both players' handles and
        // each player's user name.
        const LanProtocolJoinRequest request = startJoin( 2u );
        EXPECT_EQ( request.serverId, FakeServerId );
        ASSERT_EQ( request.playerCount, 2u );
        EXPECT_EQ( request.players[ 1 ].localPlayerHandle, client.players[ 1 ] );
        const Result< UserInfo > info = UserSystem::getUserInfo( client.pUsers, client.players[ 0 ] );
        EXPECT_STREQ( request.players[ 0 ].name, info.value.name );

        // Session data before the join response is not taken.
        const LanPlayerId hostPlayer = LanPlayerId::make( host.address, 4u );
        const LanPlayerId mine0 = LanPlayerId::make( clientAddress, client.players[ 0 ] );
        const LanPlayerId mine1 = LanPlayerId::make( clientAddress, client.players[ 1 ] );
        // State 1 arrives before any JoinResponse, so the client drops it with a trace line
        // instead of acknowledging it.
        host.send( clientAddress, sessionData( 1u, 0u, { { "Host", hostPlayer } } ) );
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() {
            return recorder.contains( "[lan][client] ignoring session data before receiving join response.\n" );
        } ) );

        accept( { client.players[ 0 ], client.players[ 1 ] } );
        // State 3 places the host in slot 0 and the two local players in slots 1 and 2, with
        // hostIndex 0 naming the host.
        host.send( clientAddress, sessionData( 3u, 0u, { { "Host", hostPlayer }, { "One", mine0 }, { "Two", mine1 } } ) );
        ASSERT_TRUE( awaitAck( 3u ) );
        // Each local user sends its own join request; then the state settles once the host peer is connected.
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() { return client.isSettledIn( LanState_Client ); } ) );
        LanSessionInfo room = {};
        ASSERT_TRUE( LanSystem::getSessionInfo( client.pLan, &room ) );
        // Three valid entries give three players; slot 0 holds the host's player, so it has no
        // local user handle.
        EXPECT_EQ( room.playerCount, 3u );
        EXPECT_TRUE( LanPlayerId::equals( room.hostPlayerId, hostPlayer ) );
        EXPECT_EQ( room.slots[ 0 ].userHandle, 0u );
        EXPECT_EQ( room.slots[ 0 ].peerIndex, 0u );
        EXPECT_EQ( room.slots[ 1 ].userHandle, client.players[ 0 ] );
        EXPECT_EQ( room.slots[ 2 ].userHandle, client.players[ 1 ] );
        EXPECT_STREQ( room.slots[ 2 ].displayName, "Two" );
        UserHandle user = 0u;
        uint32_t state = 0u;
        int32_t target = 0;
        // A local user whose player is in the room reports InGame with target -1.
        ASSERT_TRUE( LanSystem::getLocalUserState( client.pLan, client.players[ 1 ], &user, &state, &target ) );
        EXPECT_EQ( state, uint32_t( LanLocalUserState_InGame ) );
        EXPECT_EQ( target, -1 );

        // A host index beyond the slots names nobody; an entry that turned invalid empties its slot. The local
        // user whose player vanished falls back to SignedIn.
        host.send( clientAddress, sessionData( 4u, 7u, { { "Host", hostPlayer }, { "", LanPlayerId::makeInvalid() },
                                                          { "Two", mine1 } } ) );
        // The client still acknowledges state 4 even though host index 7 points past the four
        // slots.
        ASSERT_TRUE( awaitAck( 4u ) );
        ASSERT_TRUE( LanSystem::getSessionInfo( client.pLan, &room ) );
        EXPECT_FALSE( room.hostPlayerId.isValid );
        EXPECT_FALSE( room.slots[ 1 ].playerId.isValid );
        EXPECT_TRUE( recorder.contains( "[lan][client] session data names host slot 7, which holds no player.\n" ) );
        // The user of the emptied slot needs more pumping before its state reaches SignedIn.
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() {
            return LanSystem::getLocalUserState( client.pLan, client.players[ 0 ], &user, &state, &target ) &&
                   state == LanLocalUserState_SignedIn && target == -1;
        } ) );

        // Room data from anyone but the host is not taken.
        RawPeer stranger;
        // The stranger's state 9 is dropped, so the client keeps 4 as its last taken state.
        stranger.send( clientAddress, sessionData( 9u, 255u, {} ) );
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() {
            return recorder.contains( "[lan][client] received session data from invalid server.\n" );
        } ) );
        EXPECT_EQ( client.pLan->sessionStateId, 4u );

        // The user that fell back told the host its player left; leaving the game tells it of the other one.
        LanProtocolMessage leave = {};
        // The first LeaveRequest carries only mine0, from the user that fell back; the one after
        // leaveGame starts with mine1 and may list more, hence the looser count check.
        ASSERT_TRUE( host.await( { client.pLan }, now, LanProtocolMessageType_LeaveRequest, &leave ) );
        ASSERT_EQ( leave.leaveRequest.playerCount, 1u );
        EXPECT_TRUE( LanPlayerId::equals( leave.leaveRequest.players[ 0 ], mine0 ) );
        LanSystem::leaveGame( client.pLan );
        ASSERT_TRUE( host.await( { client.pLan }, now, LanProtocolMessageType_LeaveRequest, &leave ) );
        ASSERT_GE( leave.leaveRequest.playerCount, 1u );
        EXPECT_TRUE( LanPlayerId::equals( leave.leaveRequest.players[ 0 ], mine1 ) );
        // After leaving, the client settles back in Initialized and forgets its session state id.
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() { return client.isSettledIn( LanState_Initialized ); } ) );
        EXPECT_EQ( client.pLan->sessionStateId, LanNoSessionStateId );
    }

    TEST_F( LanClientTest, InvalidGameHandlesAreRefused )
    {
        // gameHandle stays zeroed and no search has run, so the join fails with NotFound.
        LanJoinParameters join = {};
        join.users[ 0 ] = client.players[ 0 ];
        join.userCount = 1u;
        LanSystem::joinGame( client.pLan, join );
        ASSERT_TRUE( awaitError() );
        EXPECT_TRUE( recorder.contains( "[lan][client] Tried to join a invalid game.\n" ) );
        EXPECT_EQ( client.errorKind(), PlayerInteractionType_JoinGameFailed_NotFound );
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() { return client.isSettledIn( LanState_Initialized ); } ) );

        // A handle from an earlier search while a new one runs.
        UserSystem::storePlayerInteractionResult( client.pUsers, client.pLan->errorInteraction,
                                                  PlayerInteractionAnswer{ ErrorId_Ok, PlayerInteractionResult_Ok } );
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() { return client.pLan->errorInteraction == 0u; } ) );
        recorder.clear();
        // The first search finishes inside findFakeHost; a second one starts, and the repeated
        // call reporting StillRunning proves it is still in progress when joinGame runs.
        join.gameHandle = findFakeHost();
        EXPECT_EQ( LanSystem::searchGameAt( client.pLan, host.address ), ErrorId_Ok );
        EXPECT_EQ( LanSystem::searchGameAt( client.pLan, host.address ), ErrorId_StillRunning );
        LanSystem::joinGame( client.pLan, join );
        ASSERT_TRUE( awaitError() );
        const std::vector< std::string > texts = recorder.all();
        const auto running = std::find( texts.begin(), texts.end(), "[lan] Can't get network address while a search is running.\n" );
        const auto invalid = std::find( texts.begin(), texts.end(), "[lan][client] Tried to join a invalid game.\n" );
        EXPECT_NE( running, texts.end() );
        // The address lookup refused during the running search is logged before the invalid-game
        // line; recorder.clear above keeps older lines out of this order check.
        EXPECT_LT( running - texts.begin(), invalid - texts.begin() );
    }

    TEST_F( LanClientTest, LateSearchResponsesAreIgnored )
    {
        LanSystem::update( client.pLan, now );
        ASSERT_EQ( LanSystem::searchGameAt( client.pLan, host.address ), ErrorId_Ok );
        LanProtocolMessage request = {};
        NetworkAddress searcher = {};
        ASSERT_TRUE( host.await( { client.pLan }, now, LanProtocolMessageType_SearchRequest, &request, &searcher ) );
        // The search request asks for a response port of 0.
        EXPECT_EQ( request.searchRequest.responsePort, 0u );
        // 3 s later the search is over.
        LanSystem::update( client.pLan, now + 3 * Second );
        host.send( searcher, makeLanProtocolMessage( LanProtocolMessageType_SearchResponse ) );
        ASSERT_TRUE( pumpUntil( { client.pLan }, now + 3 * Second, [ & ]() {
            return recorder.contains( "[lan][search] ignoring search response since timeout of 2500 ms was reached.\n" );
        } ) );
        // A null buffer with capacity 0 still returns Ok with a count of 0.
        const Result< uint32_t > results = LanSystem::getSearchResults( client.pLan, nullptr, 0u );
        EXPECT_EQ( results.error, ErrorId_Ok );
        EXPECT_EQ( results.value, 0u );
    }

    TEST_F( LanClientTest, SilentHostTimesOutTheJoin )
    {
        startJoin( 1u );
        const uint64_t start = now;
        int resent = 0;
        // Steps of a quarter second run up to 9.75 s; on every fourth step, each full second, the
        // host must see a resent JoinRequest, which gives nine resends for steps 4 to 36.
        for( uint64_t step = 1u; step <= 39u; ++step )
        {
            now = start + step * Second / 4u;
            LanSystem::update( client.pLan, now );
            LanProtocolMessage request = {};
            if( step % 4u == 0u )
            {
                ASSERT_TRUE( host.await( { client.pLan }, now, LanProtocolMessageType_JoinRequest, &request ) ) << step;
                ++resent;
            }
        }
        EXPECT_EQ( resent, 9 );
        // At 9.75 s with no answer the join has not failed yet.
        EXPECT_EQ( client.pLan->errorInteraction, 0u );
        // Just past 10 s without any host answer, the join fails with JoinGameFailed.
        now = start + 10 * Second + Second / 10u;
        LanSystem::update( client.pLan, now );
        EXPECT_TRUE( recorder.contains( "[lan][client] Join timed out (0.1 seconds).\n" ) );
        EXPECT_EQ( client.errorKind(), PlayerInteractionType_JoinGameFailed );
    }

    TEST_F( LanClientTest, JoinResponsesAreChecked )
    {
        struct Case
        {
            const char* pName;
            LanProtocolJoinResponseResult result;
            int handleChoice;  // 0: own first player, 1: another user's handle in slot 1, 2: slot 2 (no such slot)
            PlayerInteractionType expected;
        };
        const Case cases[] = {
            { "foreign handle", LanProtocolJoinResponseResult_Accepted, 1, PlayerInteractionType_JoinGameFailed },
            { "slot beyond two", LanProtocolJoinResponseResult_Accepted, 2, PlayerInteractionType_JoinGameFailed },
            { "full", LanProtocolJoinResponseResult_Full, 0, PlayerInteractionType_JoinGameFailed_Full },
            { "wrong id", LanProtocolJoinResponseResult_WrongId, 0, PlayerInteractionType_JoinGameFailed_NotFound },
            { "failed", LanProtocolJoinResponseResult_Failed, 0, PlayerInteractionType_JoinGameFailed },
        };
        for( const Case& entry : cases )
        {
            // Each case runs a full new search and join; the end of the loop clears the previous
            // error interaction first.
            startJoin( 1u );
            LanProtocolMessage response = makeLanProtocolMessage( LanProtocolMessageType_JoinResponse );
            response.joinResponse.result = entry.result;
            // handleChoice picks from this array, so a case decides which handle the accepted
            // player id carries.
            const UserHandle handles[] = { client.players[ 0 ], ( client.players[ 1 ] + 4u ), 2u + 4u };
            response.joinResponse.playerCount = 1u;
            response.joinResponse.players[ 0 ] = LanPlayerId::make( clientAddress, handles[ entry.handleChoice ] );
            // A join response from another address is not taken.
            RawPeer stranger;
            // The same response from another address is refused without raising an error; recorder
            // is cleared so the next round can't match this case's line.
            stranger.send( clientAddress, response );
            ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() {
                return recorder.contains( "[lan][client] received join response from invalid server.\n" );
            } ) );
            EXPECT_EQ( client.pLan->errorInteraction, 0u );
            recorder.clear();

            // From the real host the response fails in the way the table expects, and the client
            // returns to Initialized.
            host.send( clientAddress, response );
            ASSERT_TRUE( awaitError() ) << entry.pName;
            EXPECT_EQ( client.errorKind(), entry.expected ) << entry.pName;
            ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() { return client.isSettledIn( LanState_Initialized ); } ) );
            // Answering the interaction brings errorInteraction back to 0 before the next case's
            // startJoin.
            UserSystem::storePlayerInteractionResult( client.pUsers, client.pLan->errorInteraction,
                                                      PlayerInteractionAnswer{ ErrorId_Ok, PlayerInteractionResult_Ok } );
            ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() { return client.pLan->errorInteraction == 0u; } ) );
        }
    }

    TEST_F( LanClientTest, CloseSessionOnlyFromTheHost )
    {
        startJoin( 1u );
        accept( { client.players[ 0 ] } );
        // Room data with only the client's own player is enough to settle it in the Client state.
        host.send( clientAddress, sessionData( 1u, 255u, { { "One", LanPlayerId::make( clientAddress, client.players[ 0 ] ) } } ) );
        ASSERT_TRUE( awaitAck( 1u ) );
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() { return client.isSettledIn( LanState_Client ); } ) );

        RawPeer stranger;
        // A CloseSession from a stranger is logged and ignored, leaving the client in Client.
        stranger.send( clientAddress, makeLanProtocolMessage( LanProtocolMessageType_CloseSession ) );
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() {
            return recorder.contains( "[lan][client] received close session from invalid server.\n" );
        } ) );
        EXPECT_TRUE( client.isSettledIn( LanState_Client ) );
        // The host's own CloseSession ends the session with SessionFailed and returns the client
        // to Initialized.
        host.send( clientAddress, makeLanProtocolMessage( LanProtocolMessageType_CloseSession ) );
        ASSERT_TRUE( awaitError() );
        EXPECT_EQ( client.errorKind(), PlayerInteractionType_SessionFailed );
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() { return client.isSettledIn( LanState_Initialized ); } ) );
    }

    TEST_F( LanClientTest, LostHostEndsTheSession )
    {
        startJoin( 1u );
        accept( { client.players[ 0 ] } );
        host.send( clientAddress, sessionData( 1u, 255u, { { "One", LanPlayerId::make( clientAddress, client.players[ 0 ] ) } } ) );
        ASSERT_TRUE( awaitAck( 1u ) );
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() { return client.isSettledIn( LanState_Client ); } ) );
        // Two updates run 21 s after the room settled, with no host traffic in between; only after
        // them is SessionFailed expected.
        LanSystem::update( client.pLan, now + 21 * Second );
        LanSystem::update( client.pLan, now + 21 * Second );
        EXPECT_EQ( client.errorKind(), PlayerInteractionType_SessionFailed );
    }

    TEST_F( LanClientTest, SearchListHoldsThirtyTwoHosts )
    {
        LanSystem::update( client.pLan, now );
        ASSERT_EQ( LanSystem::searchGames( client.pLan, host.address, -1 ), ErrorId_Ok );
        LanProtocolMessage request = {};
        NetworkAddress searcher = {};
        ASSERT_TRUE( host.await( { client.pLan }, now, LanProtocolMessageType_SearchRequest, &request, &searcher ) );
        // Thirty-three hosts answer; the list keeps thirty-two and the search ends.
        std::vector< std::unique_ptr< RawPeer > > hosts;
        // Each of 33 separate peers answers with its index as server id, so the kept entries can
        // be matched to their hosts below.
        for( uint32_t i = 0u; i < 33u; ++i )
        {
            hosts.push_back( std::make_unique< RawPeer >() );
            LanProtocolMessage response = makeLanProtocolMessage( LanProtocolMessageType_SearchResponse );
            response.searchResponse.serverId = i;
            hosts.back()->send( searcher, response );
        }
        // Filling the list ends the search on its own, without any time passing.
        ASSERT_TRUE( pumpUntil( { client.pLan }, now, [ & ]() { return !client.pLan->searchRunning; } ) );
        EXPECT_TRUE( recorder.contains( "[lan][search] search game result list of size 32 is full.\n" ) );
        // Capacity 40 is more than the 32 stored entries, so the count is the whole list.
        std::vector< LanSearchResult > results( 40u );
        const Result< uint32_t > found = LanSystem::getSearchResults( client.pLan, results.data(), 40u );
        ASSERT_EQ( found.error, ErrorId_Ok );
        EXPECT_EQ( found.value, 32u );
        for( uint32_t i = 0u; i < 32u; ++i )
        {
            // Low bits match arrival order 0 to 31, so the 33rd answer is the one left out; the
            // high part is searchSerial % 65535 + 1, which runs from 1 to 65535 and is never 0.
            EXPECT_EQ( results[ i ].gameHandle & 0xffffu, i );
            EXPECT_EQ( results[ i ].gameHandle >> 16u, client.pLan->searchSerial % 65535u + 1u );
        }
        // A copy never exceeds the caller's capacity.
        LanSearchResult one[ 1 ];
        // The returned value is still 32, the number of stored results, even though only one can
        // be copied.
        EXPECT_EQ( LanSystem::getSearchResults( client.pLan, one, 1u ).value, 32u );
    }
}
