/*
 * Checks how a LAN host treats its machine's local players. An update records every local player
 * as signed out. Hosting with a list of users puts the listed ones in the room and in game. A
 * logout removes the player from the room, and listing an unknown user fails the hosting. Each
 * test builds a LanMachine, drives LanSystem::update directly or through pumpUntil at a fixed
 * time, and then reads the system's fields and queries.
 */
#include "lan_system_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    using namespace quor::test;

    namespace
    {
        // Starts hosting on the system with the server game parameters, four slots and a visible
        // session. The given users are copied into the parameters in list order, and userCount
        // counts them.
        void hostWithUsers( LanSystem* pSystem, std::initializer_list< UserHandle > users )
        {
            LanHostParameters parameters = {};
            parameters.gameParameters = serverGameParameters();
            parameters.maxSlots = 4u;
            parameters.visible = true;
            for( UserHandle user : users )
            {
                parameters.users[ parameters.userCount++ ] = user;
            }
            LanSystem::hostGame( pSystem, parameters );
        }
    }

    TEST( LanLocalUsersTest, ListedUserBecomesTheHostPlayerAndLeavesWhenLoggedOut )
    {
        LanMachine host( "hostess", 2u );
        const uint64_t now = 5 * Second;
        // The next update takes both players into their records, signed out.
        LanSystem::update( host.pLan, now );
        EXPECT_EQ( host.pLan->localUsers[ 0 ].userHandle, host.players[ 0 ] );
        EXPECT_EQ( host.pLan->localUsers[ 1 ].userHandle, host.players[ 1 ] );
        EXPECT_EQ( host.pLan->localUsers[ 1 ].tree.currentState, int32_t( LanLocalUserState_SignedOut ) );
        UserHandle user = 0u;
        uint32_t state = 9u;
        int32_t target = 0;
        // A handle that no local player has gives false.
        EXPECT_FALSE( LanSystem::getLocalUserState( host.pLan, host.players[ 0 ] + 4u, &user, &state, &target ) );

        hostWithUsers( host.pLan, { host.players[ 0 ] } );
        // pumpUntil keeps updating at the same time until the host settles in LanState_Host, so
        // the hosting has finished before the room is read.
        ASSERT_TRUE( pumpUntil( { host.pLan }, now, [ & ]() { return host.isSettledIn( LanState_Host ); } ) );
        LanSessionInfo room = {};
        ASSERT_TRUE( LanSystem::getSessionInfo( host.pLan, &room ) );
        EXPECT_EQ( room.playerCount, 1u );
        EXPECT_EQ( room.slots[ 0 ].userHandle, host.players[ 0 ] );
        // The host's own player is local, so its slot names no peer.
        EXPECT_EQ( room.slots[ 0 ].peerIndex, LanNoPeerIndex );
        EXPECT_TRUE( LanPlayerId::equals( room.hostPlayerId, room.slots[ 0 ].playerId ) );
        EXPECT_TRUE( isNetworkAddressEqual( room.slots[ 0 ].playerId.getAddress(), host.pLan->serverAddress ) );
        const Result< UserInfo > info = UserSystem::getUserInfo( host.pUsers, host.players[ 0 ] );
        EXPECT_STREQ( room.slots[ 0 ].displayName, info.value.name );
        // Putting the player in the room made the first session state, 1.
        EXPECT_EQ( host.pLan->sessionStateId, 1u );
        ASSERT_TRUE( LanSystem::getLocalUserState( host.pLan, host.players[ 0 ], &user, &state, &target ) );
        EXPECT_EQ( state, uint32_t( LanLocalUserState_InGame ) );
        // The unlisted second player stays signed out.
        ASSERT_TRUE( LanSystem::getLocalUserState( host.pLan, host.players[ 1 ], &user, &state, &target ) );
        EXPECT_EQ( state, uint32_t( LanLocalUserState_SignedOut ) );

        // A searcher sees the host player's name instead of the server name.
        RawPeer searcher;
        searcher.send( host.pLan->serverAddress, makeLanProtocolMessage( LanProtocolMessageType_SearchRequest ) );
        LanProtocolMessage response = {};
        ASSERT_TRUE( searcher.await( { host.pLan }, now, LanProtocolMessageType_SearchResponse, &response ) );
        EXPECT_STREQ( response.searchResponse.serverName, info.value.name );
        // Four slots less the one host player leave 3 free.
        EXPECT_EQ( response.searchResponse.freeSlots, 3u );

        // Logging out takes the player out of the room.
        UserSystem::removePlayer( host.pUsers, host.players[ 0 ] );
        // The test's own record of the handle is cleared once the user system has dropped the
        // player.
        host.players[ 0 ] = 0u;
        LanSystem::update( host.pLan, now );
        LanSystem::update( host.pLan, now );
        ASSERT_TRUE( LanSystem::getSessionInfo( host.pLan, &room ) );
        EXPECT_EQ( room.playerCount, 0u );
        // The player's removal counts as the next session state, 2.
        EXPECT_EQ( host.pLan->sessionStateId, 2u );
        EXPECT_EQ( host.pLan->localUsers[ 0 ].userHandle, 0u );
    }

    TEST( LanLocalUsersTest, UnknownListedUserFailsTheHosting )
    {
        LanMachine host( "hostess", 1u );
        const uint64_t now = 5 * Second;
        LanSystem::update( host.pLan, now );
        // Slot 1 holds nobody: the listed user can never reach InGame.
        hostWithUsers( host.pLan, { 1u + 4u } );
        // The hosting fails by opening an error interaction, and errorKind reads it as
        // CreateGameFailed.
        ASSERT_TRUE( pumpUntil( { host.pLan }, now, [ & ]() { return host.pLan->errorInteraction != 0u; } ) );
        EXPECT_EQ( host.errorKind(), PlayerInteractionType_CreateGameFailed );
        ASSERT_TRUE( pumpUntil( { host.pLan }, now, [ & ]() { return host.isSettledIn( LanState_Initialized ); } ) );
        // Falling back to Initialized also stops the notifier.
        EXPECT_FALSE( host.pLan->notifier.isRunning() );
        // A second failure while the interaction is open raises nothing new.
        const PlayerInteractionId open = host.pLan->errorInteraction;
        lan_internal::reportError( host.pLan, PlayerInteractionType_SessionFailed, LanState_Initialized );
        EXPECT_EQ( host.pLan->errorInteraction, open );
        EXPECT_EQ( host.errorKind(), PlayerInteractionType_CreateGameFailed );
    }
}
