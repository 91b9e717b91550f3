/*
 * Tests that run LanSystem instances against each other over loopback, inside one process. Each
 * instance is wrapped in a LanMachine and driven only by explicit LanSystem::update calls with a
 * clock value the test picks. pumpUntil repeats those updates until a predicate holds, and
 * TraceRecorder captures trace text so the log lines can be checked. The tests also read internal
 * fields (sessionStateId, peerSessionData, searchResults, errorInteraction), and one test changes
 * searchResults directly so the host sees a request it must refuse.
 */
#include "lan_system_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    using namespace quor::test;

    namespace
    {
        // Member by member: the struct has padding bytes, which a copy through the wire need not keep.
        bool isSameGameParameters( const GameParameters& a, const GameParameters& b )
        {
            // Every field of GameParameters is compared here, so a field the wire format drops or
            // changes makes the comparison fail.
            return a.hostCharacterClass == b.hostCharacterClass && a.hostCharacterLevel == b.hostCharacterLevel &&
                   a.universeSize == b.universeSize && a.gameplayMode == b.gameplayMode &&
                   a.buildVersion == b.buildVersion && a.isDedicatedServer == b.isDedicatedServer &&
                   a.requiresCredentials == b.requiresCredentials;
        }

        // The search result of the game at the address, after pumping the searcher (and the host) until it came.
        bool findGameAt( LanMachine& searcher, std::initializer_list< LanSystem* > others, const NetworkAddress& address,
                         uint64_t now, LanSearchResult* pResult )
        {
            // The search starts at the searcher's clock of its last update.
            LanSystem::update( searcher.pLan, now );
            // A failed search start returns false at once, without pumping.
            if( LanSystem::searchGameAt( searcher.pLan, address ) != ErrorId_Ok )
            {
                return false;
            }
            // The searcher is appended last, so each round updates the hosts first and the
            // searcher after them. The empty list given to pumpUntil leaves all updating to the
            // predicate.
            std::vector< LanSystem* > systems( others );
            systems.push_back( searcher.pLan );
            uint32_t count = 0u;
            const bool found = pumpUntil( {}, now, [ & ]() {
                for( LanSystem* pSystem : systems )
                {
                    LanSystem::update( pSystem, now );
                }
                // Only one result fits. Pumping stops once this call returns Ok, and the helper
                // then succeeds only when that call reported exactly one result, written into
                // pResult.
                const Result< uint32_t > results = LanSystem::getSearchResults( searcher.pLan, pResult, 1u );
                count = results.value;
                return results.isOk();
            } );
            return found && count == 1u;
        }

        // Searches for the server's game, joins with the client's first userCount players, and
        // returns true only if the client settles as Client. userCount must not exceed the
        // client's players or the capacity of join.users.
        bool joinAndSettle( LanMachine& client, LanMachine& server, uint64_t now, uint32_t userCount )
        {
            LanSearchResult result = {};
            if( !findGameAt( client, { server.pLan }, server.pLan->serverAddress, now, &result ) )
            {
                return false;
            }
            LanJoinParameters join = {};
            join.gameHandle = result.gameHandle;
            for( uint32_t i = 0u; i < userCount; ++i )
            {
                join.users[ i ] = client.players[ i ];
            }
            join.userCount = userCount;
            LanSystem::joinGame( client.pLan, join );
            // Stopping on Initialized as well lets a refused join end the wait early instead of
            // pumping until pumpUntil gives up. The check after it then turns that refusal into
            // false.
            return pumpUntil( { server.pLan, client.pLan }, now, [ & ]() {
                return client.isSettledIn( LanState_Client ) || client.isSettledIn( LanState_Initialized );
            } ) && client.isSettledIn( LanState_Client );
        }

        // Returns all ones when there is no session info, so a test comparing against 2 or 4 fails
        // instead of matching an empty room.
        uint64_t roomPlayers( LanMachine& machine )
        {
            LanSessionInfo info = {};
            return LanSystem::getSessionInfo( machine.pLan, &info ) ? info.playerCount : ~uint64_t( 0u );
        }
    }

    TEST( LanSystemTest, DedicatedHostSettlesInOneUpdate )
    {
        TraceRecorder recorder;
        LanMachine server( "server", 1u );
        LanSessionInfo info = {};
        // Before hosting there is no session, so no info is returned.
        EXPECT_FALSE( LanSystem::getSessionInfo( server.pLan, &info ) );
        EXPECT_EQ( server.state().state, uint32_t( LanState_Initialized ) );

        hostDedicatedGame( server.pLan );
        LanStateInfo state = server.state();
        // hostDedicatedGame only sets the target. The CreateServer step is still pending until the
        // next update runs it.
        EXPECT_EQ( state.targetState, int32_t( LanState_Host ) );
        EXPECT_STREQ( state.pStepName, "CreateServer" );
        LanSystem::update( server.pLan, Second );
        EXPECT_TRUE( server.isSettledIn( LanState_Host ) );
        EXPECT_EQ( server.state().pStepName, nullptr );

        ASSERT_TRUE( LanSystem::getSessionInfo( server.pLan, &info ) );
        // The host's own player is not in the room (0 players, no host player id), so all 4 slots
        // stay open to clients.
        EXPECT_EQ( info.maxSlots, 4u );
        EXPECT_EQ( info.playerCount, 0u );
        EXPECT_EQ( info.maxPacketSize, 1200u );
        EXPECT_FALSE( info.hostPlayerId.isValid );
        EXPECT_TRUE( isSameGameParameters( info.gameParameters, server.pLan->hostParameters.gameParameters ) );
        // The room version starts at 0 when hosting and goes up by one with each change, as the
        // updateGameInfo call below shows (0 to 1).
        EXPECT_EQ( server.pLan->sessionStateId, 0u );
        const NetworkAddress bound = server.pLan->serverAddress;
        // Port 0 is never bound; the chosen port is logged in the listening line.
        EXPECT_EQ( bound.ip4Address, Loopback );
        EXPECT_NE( bound.port, 0u );
        EXPECT_TRUE( recorder.contains( "[lan][server] Listening on 127.0.0.1:" + std::to_string( bound.port ) + ".\n" ) );
        // The server's own local player waits in its record, signed out.
        EXPECT_EQ( server.pLan->localUsers[ 0 ].userHandle, server.players[ 0 ] );
        EXPECT_EQ( server.pLan->localUsers[ 0 ].tree.currentState, int32_t( LanLocalUserState_SignedOut ) );

        // Only the host changes the game info; each change is a new room version.
        LanSystem::updateGameInfo( server.pLan, makeTestGameParameters() );
        EXPECT_EQ( server.pLan->sessionStateId, 1u );

        // Leaving runs the exits; destroy answers false until they have run.
        EXPECT_FALSE( LanSystem::destroy( server.pLan ) );
        // Both updates use the same clock value. Only after them do state, sessionStateId and the
        // notifier show that the session is torn down, and destroy then succeeds.
        LanSystem::update( server.pLan, 2 * Second );
        LanSystem::update( server.pLan, 2 * Second );
        EXPECT_TRUE( server.isSettledIn( LanState_Initialized ) );
        EXPECT_EQ( server.pLan->sessionStateId, LanNoSessionStateId );
        EXPECT_FALSE( server.pLan->notifier.isRunning() );
        EXPECT_TRUE( LanSystem::destroy( server.pLan ) );
        // Clearing pLan after a true destroy leaves the machine without a pointer to the destroyed
        // system.
        server.pLan = nullptr;
    }

    TEST( LanSystemTest, HostPortsAboveFiftyThousandBindAnyPort )
    {
        // The third argument asks for port 50001. Because it is above 50000, the host binds a port
        // of the system's choosing instead.
        LanMachine server( "server", 0u, 50001u );
        hostDedicatedGame( server.pLan );
        LanSystem::update( server.pLan, Second );
        ASSERT_TRUE( server.isSettledIn( LanState_Host ) );
        EXPECT_NE( server.pLan->serverAddress.port, 50001u );
        EXPECT_NE( server.pLan->serverAddress.port, 0u );

        // A port the system just handed out (and that is free again) is kept as it is when it is 50000 or lower.
        SocketHandle probe = createNetworkSocket( SocketType_Udp, 0u ).value;
        NetworkAddress free = {};
        // Binding port 0 lets the system pick a free port, which is read back and released so the
        // next host can request it.
        bindSocket( probe, NetworkAddress{ Loopback, 0u } );
        getSocketLocalAddress( &free, probe );
        closeSocket( probe );
        // The second check runs only when the probed port happens to be 50000 or lower; otherwise
        // the test ends after the first part.
        if( free.port <= 50000u )
        {
            LanMachine fixed( "fixed", 0u, free.port );
            hostDedicatedGame( fixed.pLan );
            LanSystem::update( fixed.pLan, Second );
            EXPECT_EQ( fixed.pLan->serverAddress.port, free.port );
        }
    }

    TEST( LanSystemTest, NonHostsCannotChangeTheGame )
    {
        TraceRecorder recorder;
        LanMachine client( "client", 1u );
        // Both calls are refused with a trace and change nothing, so the client's room version
        // stays at LanNoSessionStateId.
        LanSystem::updateGameInfo( client.pLan, makeTestGameParameters() );
        LanSystem::setVisibility( client.pLan, false );
        EXPECT_TRUE( recorder.contains( "[lan] Just the host can update the game info.\n" ) );
        EXPECT_TRUE( recorder.contains( "[lan] Just the host can change the game visibility.\n" ) );
        EXPECT_EQ( client.pLan->sessionStateId, LanNoSessionStateId );
        EXPECT_STREQ( LanSystem::getStateName( LanState_Client ), "Client" );
    }

    TEST( LanSystemTest, PacketOperationsNeedAGame )
    {
        TraceRecorder recorder;
        LanMachine machine( "machine", 0u );
        LanReceivedPacket received = {};
        // Outside a game, receiving fails with InvalidState, while allocating a packet still
        // works.
        EXPECT_EQ( LanSystem::receiveGameMessage( machine.pLan, nullptr, 0u, &received ), ErrorId_InvalidState );
        EXPECT_TRUE( recorder.contains( "[lan] Can't receive messages while not in a game.\n" ) );
        LanGamePacket packet = {};
        ASSERT_TRUE( LanSystem::allocatePacket( machine.pLan, 100u, &packet ) );
        EXPECT_EQ( packet.capacity, 100u );
        packet.length = 10u;
        LanSystem::sendGameMessage( machine.pLan, packet, 0u );
        EXPECT_TRUE( recorder.contains( "[lan] Can't send message while not in a game.\n" ) );
        // Sizes 0 and 2049 are refused, and 100 is accepted.
        EXPECT_FALSE( LanSystem::allocatePacket( machine.pLan, 0u, &packet ) );
        EXPECT_FALSE( LanSystem::allocatePacket( machine.pLan, 2049u, &packet ) );

        hostDedicatedGame( machine.pLan );
        LanSystem::update( machine.pLan, Second );
        // In a game with nothing queued, a zero wait ends with TimeOut.
        EXPECT_EQ( LanSystem::receiveGameMessage( machine.pLan, nullptr, 0u, &received ), ErrorId_TimeOut );
        ASSERT_TRUE( LanSystem::allocatePacket( machine.pLan, 100u, &packet ) );
        packet.length = 10u;
        // The dedicated host has no peer 2, so the send fails after logging.
        LanSystem::sendGameMessage( machine.pLan, packet, 2u );
        EXPECT_TRUE( recorder.contains( "[lan] Unable to get network address for peer 2.\n" ) );
        // The allocator shows nothing in use after both refused sends, so neither send kept its
        // packet.
        EXPECT_EQ( machine.pLan->messageAllocator.getInUseCount(), 0u );

        // One receive notifier at a time.
        const Result< EventNotifier* > event = EventNotifier::create( &machine.allocator, "SessionEvent" );
        const Result< LanReceiveRegistration* > first = LanSystem::setReceiveNotifier( machine.pLan, event.value );
        ASSERT_EQ( first.error, ErrorId_Ok );
        // A second registration while one is active gives InUse. After clearing, registering again
        // succeeds.
        EXPECT_EQ( LanSystem::setReceiveNotifier( machine.pLan, event.value ).error, ErrorId_InUse );
        LanSystem::clearReceiveNotifier( machine.pLan, first.value );
        const Result< LanReceiveRegistration* > again = LanSystem::setReceiveNotifier( machine.pLan, event.value );
        EXPECT_EQ( again.error, ErrorId_Ok );
        LanSystem::clearReceiveNotifier( machine.pLan, again.value );
        EventNotifier::destroy( &machine.allocator, event.value );
    }

    // The whole road over loopback: search, join, session data both ways, game packets, a full room, a wrong id,
    // leaving, and the host's departure.
    TEST( LanSystemTest, ServerAndClientsFindJoinAndLeave )
    {
        LanMachine server( "server", 1u );
        hostDedicatedGame( server.pLan );
        // Every update in this test uses the same clock value, 100 seconds.
        const uint64_t now = 100 * Second;
        LanSystem::update( server.pLan, now );
        ASSERT_TRUE( server.isSettledIn( LanState_Host ) );

        LanMachine first( "first", 2u );
        LanSearchResult result = {};
        ASSERT_TRUE( findGameAt( first, { server.pLan }, server.pLan->serverAddress, now, &result ) );
        EXPECT_STREQ( result.serverName, "Servername" );
        EXPECT_EQ( result.maxSlots, 4u );
        EXPECT_EQ( result.freeSlots, 4u );
        EXPECT_EQ( result.serverId, server.pLan->serverId );
        EXPECT_TRUE( isNetworkAddressEqual( result.address, server.pLan->serverAddress ) );
        EXPECT_TRUE( isSameGameParameters( result.gameParameters, server.pLan->room.gameParameters ) );
        EXPECT_NE( result.gameHandle >> 16u, 0u );

        LanJoinParameters join = {};
        join.gameHandle = result.gameHandle;
        join.users[ 0 ] = first.players[ 0 ];
        join.users[ 1 ] = first.players[ 1 ];
        join.userCount = 2u;
        LanSystem::joinGame( first.pLan, join );
        // The client joins with both of its players and reaches Client only through updates of
        // both systems.
        ASSERT_TRUE( pumpUntil( { server.pLan, first.pLan }, now, [ & ]() { return first.isSettledIn( LanState_Client ); } ) );

        // Both rooms agree, slot for slot; the client knows which players are its own.
        ASSERT_TRUE( pumpUntil( { server.pLan, first.pLan }, now, [ & ]() {
            // Waiting until peer 0 has acknowledged the host's current room version makes sure the
            // client holds the same room before the two are compared.
            return server.pLan->peerSessionData[ 0 ].lastAcknowledgedSessionStateId == server.pLan->sessionStateId;
        } ) );
        LanSessionInfo hostRoom = {};
        LanSessionInfo clientRoom = {};
        ASSERT_TRUE( LanSystem::getSessionInfo( server.pLan, &hostRoom ) );
        ASSERT_TRUE( LanSystem::getSessionInfo( first.pLan, &clientRoom ) );
        EXPECT_EQ( hostRoom.playerCount, 2u );
        EXPECT_EQ( clientRoom.playerCount, 2u );
        EXPECT_EQ( clientRoom.maxSlots, 4u );
        EXPECT_EQ( first.pLan->sessionStateId, server.pLan->sessionStateId );
        const Result< UserInfo > firstInfo = UserSystem::getUserInfo( first.pUsers, first.players[ 0 ] );
        for( uint32_t k = 0u; k < 2u; ++k )
        {
            EXPECT_TRUE( LanPlayerId::equals( hostRoom.slots[ k ].playerId, clientRoom.slots[ k ].playerId ) ) << k;
            EXPECT_STREQ( hostRoom.slots[ k ].displayName, clientRoom.slots[ k ].displayName );
            // On the host, both slots belong to peer 0 (the only connected client) and carry no
            // user handle. On the client, they carry its own user handles and LanNoPeerIndex.
            EXPECT_EQ( hostRoom.slots[ k ].peerIndex, 0u );
            EXPECT_EQ( hostRoom.slots[ k ].userHandle, 0u );
            EXPECT_EQ( clientRoom.slots[ k ].userHandle, first.players[ k ] );
            EXPECT_EQ( clientRoom.slots[ k ].peerIndex, LanNoPeerIndex );
        }
        // Slot 0 holds the client's first joining player, so the join order sets the slot order.
        EXPECT_STREQ( hostRoom.slots[ 0 ].displayName, firstInfo.value.name );
        EXPECT_FALSE( clientRoom.hostPlayerId.isValid );

        // Game packets both ways: client to host (peer 0 on the client is the host) and back.
        LanGamePacket packet = {};
        ASSERT_TRUE( LanSystem::allocatePacket( first.pLan, 64u, &packet ) );
        // The payload has no terminator; the received size alone bounds the string built from it.
        memcpy( packet.pData, "to the host", 11u );
        packet.length = 11u;
        LanSystem::sendGameMessage( first.pLan, packet, 0u );
        LanReceivedPacket received = {};
        // Waits up to ten seconds for the datagram to arrive.
        ASSERT_EQ( LanSystem::receiveGameMessage( server.pLan, nullptr, 10 * Second, &received ), ErrorId_Ok );
        EXPECT_EQ( std::string( reinterpret_cast< const char* >( received.pData ), received.size ), "to the host" );
        EXPECT_EQ( received.peerIndex, 0u );
        // Each received message is handed back with freeMessage once it has been read.
        LanSystem::freeMessage( server.pLan, received );
        ASSERT_TRUE( LanSystem::allocatePacket( server.pLan, 64u, &packet ) );
        memcpy( packet.pData, "to the client", 13u );
        packet.length = 13u;
        // Peer 0 on the host is the first client, so this reply goes back to it.
        LanSystem::sendGameMessage( server.pLan, packet, 0u );
        ASSERT_EQ( LanSystem::receiveGameMessage( first.pLan, nullptr, 10 * Second, &received ), ErrorId_Ok );
        EXPECT_EQ( std::string( reinterpret_cast< const char* >( received.pData ), received.size ), "to the client" );
        LanSystem::freeMessage( first.pLan, received );

        // A second client fills the room; a fifth player is refused with Full.
        LanMachine second( "second", 2u );
        // Two more players bring the room to 4 of 4 slots.
        ASSERT_TRUE( joinAndSettle( second, server, now, 2u ) );
        EXPECT_EQ( roomPlayers( server ), 4u );
        LanMachine third( "third", 1u );
        ASSERT_TRUE( findGameAt( third, { server.pLan, first.pLan, second.pLan }, server.pLan->serverAddress, now, &result ) );
        // A full game is still listed with 0 free slots, so the join is attempted and the host
        // refuses it.
        EXPECT_EQ( result.freeSlots, 0u );
        join = {};
        join.gameHandle = result.gameHandle;
        join.users[ 0 ] = third.players[ 0 ];
        join.userCount = 1u;
        LanSystem::joinGame( third.pLan, join );
        // The client's errorInteraction becomes non-zero when the refusal arrives. The client then
        // falls back to Initialized on later updates without the host.
        ASSERT_TRUE( pumpUntil( { server.pLan, third.pLan }, now, [ & ]() { return third.pLan->errorInteraction != 0u; } ) );
        EXPECT_EQ( third.errorKind(), PlayerInteractionType_JoinGameFailed_Full );
        ASSERT_TRUE( pumpUntil( { third.pLan }, now, [ & ]() { return third.isSettledIn( LanState_Initialized ); } ) );
        EXPECT_EQ( roomPlayers( server ), 4u );

        // A wrong server id is answered WrongId.
        LanMachine fourth( "fourth", 1u );
        ASSERT_TRUE( findGameAt( fourth, { server.pLan }, server.pLan->serverAddress, now, &result ) );
        // Flipping the low bit of the stored server id makes the join request name an id the host
        // does not have, while the address still reaches the host. join still has userCount 1 from
        // the previous attempt, so only users[0] is replaced.
        fourth.pLan->searchResults[ 0 ].serverId ^= 1u;
        join.gameHandle = result.gameHandle;
        join.users[ 0 ] = fourth.players[ 0 ];
        LanSystem::joinGame( fourth.pLan, join );
        ASSERT_TRUE( pumpUntil( { server.pLan, fourth.pLan }, now, [ & ]() { return fourth.pLan->errorInteraction != 0u; } ) );
        EXPECT_EQ( fourth.errorKind(), PlayerInteractionType_JoinGameFailed_NotFound );
        EXPECT_EQ( roomPlayers( server ), 4u );

        // The first client leaves: its two slots come back.
        const uint32_t stateBefore = server.pLan->sessionStateId;
        LanSystem::leaveGame( first.pLan );
        ASSERT_TRUE( pumpUntil( { server.pLan, first.pLan, second.pLan }, now, [ & ]() {
            return first.isSettledIn( LanState_Initialized ) && roomPlayers( server ) == 2u;
        } ) );
        // The leave of this two-player client raises the host's room version by exactly two.
        EXPECT_EQ( server.pLan->sessionStateId, stateBefore + 2u );
        EXPECT_EQ( server.pLan->notifier.findPeer( first.pLan->hostAddress ), LanNoPeerIndex );
        // A new search by the third machine now sees the two freed slots. The second client is
        // pumped as well, so it stays in the game.
        ASSERT_TRUE( findGameAt( third, { server.pLan, second.pLan }, server.pLan->serverAddress, now, &result ) );
        EXPECT_EQ( result.freeSlots, 2u );
        // The remaining client gets the new room.
        ASSERT_TRUE( pumpUntil( { server.pLan, second.pLan }, now, [ & ]() {
            LanSessionInfo info = {};
            return LanSystem::getSessionInfo( second.pLan, &info ) && info.playerCount == 2u &&
                   second.pLan->sessionStateId == server.pLan->sessionStateId;
        } ) );

        // The host leaves: the connected client is told and falls back.
        LanSystem::leaveGame( server.pLan );
        ASSERT_TRUE( pumpUntil( { server.pLan, second.pLan }, now, [ & ]() {
            return server.isSettledIn( LanState_Initialized ) && second.isSettledIn( LanState_Initialized );
        } ) );
        EXPECT_EQ( second.errorKind(), PlayerInteractionType_SessionFailed );
    }
}
