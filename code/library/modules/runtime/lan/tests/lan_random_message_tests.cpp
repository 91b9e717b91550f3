/*
 * Feeds thousands of random but well-formed protocol messages straight into the server and client
 * message handlers and checks after each that the room stays consistent. A seeded generator fills
 * every message field with counts kept within the codec's limits. Senders and player ids are drawn
 * from three loopback peers. checkRoom asserts slot, count and host invariants on both systems
 * after every handled message.
 */
#include "lan_system_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <random>

namespace quor
{
    using namespace quor::test;

    namespace
    {
        // Any record the codec can read: counts within the capacities, every other field arbitrary.
        LanProtocolMessage makeRandomMessage( std::mt19937& random, const NetworkAddress* pAddresses, uint32_t addressCount,
                                              uint32_t serverId )
        {
            // The type is one of 16 values; the fields of every kind are filled whatever type is
            // drawn.
            LanProtocolMessage message = makeLanProtocolMessage( LanProtocolMessageType( random() % 16u ) );
            auto randomId = [ & ]() {
                const NetworkAddress address = pAddresses[ random() % addressCount ];
                // Player indices are mostly 0 to 11 and one time in three any 32-bit value; one id
                // in five is marked invalid.
                LanPlayerId id = LanPlayerId::make( address, random() % 3u == 0u ? uint32_t( random() ) : random() % 12u );
                id.isValid = random() % 5u != 0u;
                return id;
            };
            message.searchRequest.responsePort = 0u;
            // Three times in four the join carries the server's own id, otherwise a random one.
            message.joinRequest.serverId = random() % 4u == 0u ? uint32_t( random() ) : serverId;
            // Counts of 0 to 2 stay within the two player entries filled below.
            message.joinRequest.playerCount = random() % 3u;
            for( LanProtocolJoinPlayerInfo& player : message.joinRequest.players )
            {
                player.name[ 0 ] = char( 'a' + random() % 26u );
                player.localPlayerHandle = random() % 3u == 0u ? uint32_t( random() ) : random() % 12u;
            }
            message.joinResponse.result = LanProtocolJoinResponseResult( random() % 4u );
            message.joinResponse.playerCount = random() % 3u;
            message.leaveRequest.playerCount = random() % 3u;
            for( uint32_t i = 0u; i < 2u; ++i )
            {
                message.joinResponse.players[ i ] = randomId();
                message.leaveRequest.players[ i ] = randomId();
            }
            LanProtocolSessionData& data = message.sessionData;
            data.sessionStateId = uint32_t( random() );
            data.slotCount = uint8_t( random() );
            data.playerCount = uint8_t( random() );
            // Mostly 0 to 4, one time in three any byte.
            data.hostPlayerIndex = uint8_t( random() % 3u == 0u ? random() : random() % 5u );
            data.playerInfoCount = random() % 5u;
            for( LanProtocolSessionPlayerInfo& player : data.players )
            {
                player.playerId = randomId();
                player.displayName[ 0 ] = 'p';
            }
            message.sessionDataAck.sessionStateId = uint32_t( random() );
            return message;
        }

        // Runs on server and client alike; peer indices, the player count and the host id are
        // checked for both.
        void checkRoom( const LanSystem* pSystem )
        {
            uint64_t valid = 0u;
            for( const LanRoomSlot& slot : pSystem->room.slots )
            {
                valid += slot.playerId.isValid ? 1u : 0u;
                ASSERT_TRUE( slot.peerIndex < LanMaxPeerCount || slot.peerIndex == LanNoPeerIndex );
            }
            ASSERT_LE( pSystem->room.playerCount, uint64_t( LanRoomSlotCount ) );
            if( pSystem->room.hostPlayerId.isValid )
            {
                ASSERT_NE( lan_internal::findRoomPlayer( pSystem, pSystem->room.hostPlayerId ), LanRoomSlotCount );
            }
            // Only a host must have exactly as many valid slots as playerCount.
            if( LanSystem::isHost( pSystem ) )
            {
                ASSERT_EQ( valid, pSystem->room.playerCount );
            }
        }
    }

    // Whatever well-formed message arrives from whoever, the handlers keep the room consistent and never index
    // outside it; the responses go to the test's own loopback sockets only.
    TEST( LanRandomMessageTest, HandlersKeepTheRoomConsistent )
    {
        TraceRecorder quiet;
        LanMachine server( "server", 0u );
        LanMachine client( "client", 2u );
        RawPeer peers[ 3 ];
        const NetworkAddress addresses[ 3 ] = { peers[ 0 ].address, peers[ 1 ].address, peers[ 2 ].address };
        hostDedicatedGame( server.pLan );
        LanSystem::update( server.pLan, Second );
        ASSERT_TRUE( server.isSettledIn( LanState_Host ) );

        // The client pretends to have joined the first peer's game.
        LanSystem::update( client.pLan, Second );
        // The join with empty parameters is pumped until the client settles back in Initialized;
        // then startClient and the fields set below make it act as a client of the first peer's
        // game.
        client.pLan->joinParameters = {};
        LanSystem::joinGame( client.pLan, client.pLan->joinParameters );
        LanSystem::update( client.pLan, Second );
        ASSERT_TRUE( pumpUntil( { client.pLan }, Second, [ & ]() { return client.isSettledIn( LanState_Initialized ); } ) );
        ASSERT_TRUE( lan_internal::startClient( client.pLan ) );
        client.pLan->hostAddress = addresses[ 0 ];
        client.pLan->joinResponseReceived = true;

        // Fixed seed, so every run draws the same messages.
        std::mt19937 random( 2024u );
        for( int round = 0; round < 3000; ++round )
        {
            const LanProtocolMessage message = makeRandomMessage( random, addresses, 3u, server.pLan->serverId );
            const NetworkAddress sender = addresses[ random() % 3u ];
            // Each handler is called with its system's mutex held.
            server.pLan->mutex.lock();
            lan_internal::handleServerMessage( server.pLan, message, sender );
            server.pLan->mutex.unlock();
            checkRoom( server.pLan );
            client.pLan->mutex.lock();
            lan_internal::handleClientMessage( client.pLan, message, sender );
            // Reset after each message, so every round starts as a joined client with no open
            // error.
            client.pLan->joinResponseReceived = true;
            client.pLan->errorInteraction = 0u;
            client.pLan->mutex.unlock();
            checkRoom( client.pLan );
            if( round % 100 == 0 )
            {
                // Every 100 rounds the server runs an update, its time advancing by the round
                // number.
                LanSystem::update( server.pLan, Second + uint64_t( round ) );
            }
        }
        lan_internal::stopGameSocket( client.pLan );
    }
}
