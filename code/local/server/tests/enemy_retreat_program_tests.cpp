#include "program_test_fixtures.h"

#include <algorithm>
#include <functional>

// An enemy whose attack moves it and whose tree retreats after the attack, on a live island: the content set's cave
// crawler lunges at the player, bites, backs away while its cooldown runs and comes back for the next bite.

namespace quor
{
    // The crawler, placed by the test build five voxels ahead of a player standing still at the start of a flat
    // lane, comes within its bite's reach (2 voxels) and bites: the player's replicated health drops by the bite's 5.
    // Then it retreats from the player, farther than its bite reaches, within the four seconds of island time that
    // its bite's cooldown runs; and once the retreat is over it comes back within reach.
    TEST( ServerProgram, AnEnemyRetreatsAfterItsAttackAndComesBack )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Retreat", &key ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testCrawlerAheadOfArrival" ) );
        ProgramPlayer player( key, "Bitten", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        ASSERT_EQ( 0u, player.clientIndex );
        const EntityId playerId = EntityId( player.clientIndex );
        player.sendMoves( Vector2{}, 0u, 0u );
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };

        const uint32_t crawlerTemplate = computeCrc32( "cavecrawler", 11u );
        EntityId crawlerId = InvalidEntityId;
        Vector3 crawler{};
        Vector3 own{};
        Quaternion ownOrientation{};
        float health = -1.0f;
        float maximum = -1.0f;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                crawlerId = findReplicatedEntity( player, crawlerTemplate, crawlerId );
                return player.ownEntityCreated && crawlerId != InvalidEntityId &&
                       player.replicated.readEnemyPosition( crawlerId, &crawler ) &&
                       player.replicated.readTransform( playerId, &own, &ownOrientation ) &&
                       player.replicated.readHealth( playerId, &health, &maximum );
            } ) )
            << "own entity " << player.ownEntityCreated << ", crawler " << crawlerId << "\n"
            << program.output();
        EXPECT_FALSE( findLineRest( program.output(), "[test] cavecrawler at " ).empty() );
        const float fullHealth = health;
        ASSERT_GT( fullHealth, 10.0f );

        // The distance between the two as the client last received it, and the closest and farthest since a mark.
        float distance = horizontalDistance( crawler, own );
        float closest = distance;
        float farthest = distance;
        const auto track = [ & ]
        {
            if( player.replicated.readEnemyPosition( crawlerId, &crawler ) &&
                player.replicated.readTransform( playerId, &own, &ownOrientation ) )
            {
                distance = horizontalDistance( crawler, own );
                closest = std::min( closest, distance );
                farthest = std::max( farthest, distance );
            }
        };
        EXPECT_GT( distance, 4.0f );

        // It comes close and bites.
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                track();
                return player.replicated.readHealth( playerId, &health, &maximum ) && health < fullHealth;
            } ) )
            << "health " << health << " of " << fullHealth << ", closest " << closest << "\n"
            << program.output();
        EXPECT_FLOAT_EQ( fullHealth - 5.0f, health );
        EXPECT_LT( closest, 2.0f );
        const uint32_t bittenAt = player.lastServerTime;

        // It backs away, beyond its bite's reach, while the bite's cooldown runs.
        farthest = distance;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                track();
                return farthest > 2.3f;
            } ) )
            << "farthest " << farthest << " after the bite\n"
            << program.output();
        const uint32_t retreatedAt = player.lastServerTime;
        EXPECT_LT( retreatedAt - bittenAt, 4u * 30u ) << "retreated at tick " << retreatedAt << ", bitten at " << bittenAt;
        // No second bite on the way out.
        ASSERT_TRUE( player.replicated.readHealth( playerId, &health, &maximum ) );
        EXPECT_FLOAT_EQ( fullHealth - 5.0f, health );

        // And comes back within its reach.
        closest = distance;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                track();
                return closest < 2.0f;
            } ) )
            << "closest " << closest << " after the retreat\n"
            << program.output();
        EXPECT_GT( player.lastServerTime, retreatedAt );

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }
}  // namespace quor
