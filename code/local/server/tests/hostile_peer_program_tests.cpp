#include "program_test_fixtures.h"

#include <memory>
#include <string>
#include <vector>

// Peers that do less than a client should, through the program: what they can and cannot hold up.

namespace quor
{
    // A stop with one player on, whose client confirms the copy of its character once, as soon as it holds it
    // whole, and then only waits: the confirmation releases the player, no logout times out.
    TEST( HostilePeerProgram, AStopWithOnePlayerWhoConfirmsItsCharacterOnceEndsWithoutATimeout )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "ConfirmingOnce", &key ) );
        ASSERT_TRUE( startReady( program, "" ) );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Ayla", "Ayla" ) );
        ASSERT_TRUE( arriveBeside( players, 0u, address, "arrival-secret" ) ) << program.output();
        ASSERT_TRUE( waitForEveryEntity( players ) ) << program.output();
        // A few seconds of play, as the player had before the stop.
        const uint32_t later = players[ 0 ]->lastServerTime + 90u;
        ASSERT_TRUE( waitUntil( players, [ & ] { return players[ 0 ]->hasIslandReached( later ); } ) )
            << program.output();
        players[ 0 ]->confirmsLogoutOnce = true;

        ASSERT_TRUE( stopAndConfirm( program, players ) );
        const std::string output = program.output();
        EXPECT_FALSE( contains( output, "Logout Timeout" ) ) << output;
        EXPECT_EQ( players[ 0 ]->logoutConfirmations, 1u ) << players[ 0 ]->logoutMessages;
        EXPECT_TRUE( players[ 0 ]->pReturned->isComplete() );
    }
}  // namespace quor
