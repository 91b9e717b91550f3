#include "program_test_fixtures.h"
#include "stored_island_header.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>

// A generated island as a player meets it in the shipped program: the generator places the theme's props and its
// landing pad, the island's header takes its arrival point from the pad, and players arrive standing on it.

namespace quor
{
    // The shipped program, on whatever island its clock seeds: the homeland has its landing pad and the theme's
    // props, which the client is replicated; the header's arrival point is the middle of the pad's top, where the
    // player arrives and stays standing. The point is stored with the island, and a restart serves it again.
    TEST( IslandArrival, APlayerArrivesStandingOnTheGeneratedLandingPadAmongTheIslandsProps )
    {
        ProgramFolder program( Build::Shipped );
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Arrival", &key ) );
        const uint32_t padTemplate = computeCrc32( "meadow_landing_pad", 18u );
        const std::set< uint32_t > propTemplates = { computeCrc32( "meadow_anvil", 12u ), computeCrc32( "meadow_lamp", 11u ),
                                                     computeCrc32( "meadow_crate", 12u ), computeCrc32( "wild_sprout", 11u ),
                                                     computeCrc32( "wild_bloom", 10u ) };
        Vector3 firstSpawn{};
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "generated" : "after the restart" );
            ASSERT_TRUE( startReady( program, "" ) );
            ProgramPlayer player( key, "Lander", makeNewCharacter( round == 0u ? "Ayla" : "Bryn" ) );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            player.sendMoves( Vector2{}, 0u, 0u );
            const EntityId playerId = EntityId( player.clientIndex );
            const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
            uint32_t props = 0u;
            bool padHeld = false;
            const auto padAndPropsHeld = [ & ]
            {
                props = 0u;
                padHeld = false;
                for( const auto& entry : player.replicated.entities )
                {
                    padHeld = padHeld || entry.second.templateCrc == padTemplate;
                    props += propTemplates.count( entry.second.templateCrc ) != 0u ? 1u : 0u;
                }
                return player.ownEntityCreated && padHeld && props > 0u;
            };
            ASSERT_TRUE( runUntil( padAndPropsHeld ) ) << "pad " << padHeld << ", props " << props << "\n"
                                                            << program.output();

            // The arrival point is the middle of the top of the pad's 3 x 3 platform, which takes the place of the
            // ground under the pad's voxel.
            const std::optional< Vector3 > pad = findPadPosition( program.output() );
            ASSERT_TRUE( pad.has_value() ) << program.output();
            const Vector3 expected{ std::trunc( pad->x ) + 0.5f, std::trunc( pad->y ), std::trunc( pad->z ) + 0.5f, 0.0f };
            const auto spawnIsPad = [ & ]
            {
                return player.islandSpawn.x == expected.x && player.islandSpawn.y == expected.y &&
                       player.islandSpawn.z == expected.z;
            };
            ASSERT_TRUE( runUntil( spawnIsPad ) ) << "spawn " << player.islandSpawn.x << " " << player.islandSpawn.y
                                                      << " " << player.islandSpawn.z << ", pad " << pad->x << " "
                                                      << pad->y << " " << pad->z << "\n"
                                                      << program.output();
            if( round == 0u )
            {
                firstSpawn = expected;
            }
            else
            {
                EXPECT_EQ( firstSpawn.x, expected.x );
                EXPECT_EQ( firstSpawn.y, expected.y );
                EXPECT_EQ( firstSpawn.z, expected.z );
            }

            // The player stands there: for two seconds of its own inputs it neither falls nor slides.
            Vector3 position{};
            Quaternion orientation{};
            const auto onPad = [ & ]
            {
                return player.replicated.readTransform( playerId, &position, &orientation ) &&
                       std::fabs( position.x - expected.x ) < 0.01f && std::fabs( position.y - expected.y ) < 0.01f &&
                       std::fabs( position.z - expected.z ) < 0.01f;
            };
            ASSERT_TRUE( runUntil( onPad ) ) << position.x << " " << position.y << " " << position.z << "\n"
                                                 << program.output();
            const uint32_t inputsBefore = player.inputsSent;
            bool stayed = true;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    stayed = stayed && onPad();
                    return !stayed || player.inputsSent >= inputsBefore + 60u;
                } ) );
            EXPECT_TRUE( stayed ) << position.x << " " << position.y << " " << position.z;

            // Every prop the generator placed started with the island: none found its cells taken.
            EXPECT_EQ( std::string::npos, program.output().find( "has not enough free space to spawn" ) )
                << program.output();
            // A new character names no effect package: it takes the plain one, found without a line.
            EXPECT_EQ( std::string::npos, program.output().find( "COULD NOT FIND" ) ) << program.output();
            ASSERT_TRUE( stopAndConfirm( program, player ) );
            // The island's header keeps the point on disk.
            const std::unique_ptr< IslandHeader > pStored = readStoredIslandHeader( program );
            ASSERT_NE( nullptr, pStored );
            const Vector3 stored = pStored->playerSpawnPosition;
            EXPECT_EQ( expected.x, stored.x );
            EXPECT_EQ( expected.y, stored.y );
            EXPECT_EQ( expected.z, stored.z );
        }
    }

    // Whatever its seed, a fresh homeland has its landing pad, and its arrival point is the top of the pad. The pad
    // stands at the island's centre or, where the centre is taken (a slope under its platform), at the nearest free
    // column round it.
    TEST( IslandArrival, EverySeededHomelandHasItsLandingPadWithTheArrivalPointOnIt )
    {
        // 3 turns its pad and 5 and 7 carry the program tests: their pads stay where they were. The centres of 6 and
        // 12 are taken.
        for( const char* pSeed : { "3", "5", "6", "7", "12" } )
        {
            SCOPED_TRACE( std::string( "seed " ) + pSeed );
            ProgramFolder program;
            // The homeland is generated, started (its pad traces where it stands) and only then said stored.
            ASSERT_TRUE( startReady( program, std::string( "-testSeed " ) + pSeed ) );
            ASSERT_TRUE( program.waitForOutput( std::string( "is generated and stored (seed " ) + pSeed + ")",
                                                ProgramTimeout ) )
                << program.output();
            const std::optional< Vector3 > pad = findPadPosition( program.output() );
            ASSERT_TRUE( pad.has_value() ) << program.output();
            // Started before it is said stored, and with no time passed on it, however busy the machine.
            EXPECT_NE( std::string::npos,
                       program.output().find( "[Server] Simulating 0 seconds of passed time.\n" ) )
                << program.output();
            ASSERT_TRUE( program.sendSignal( SIGINT ) );
            ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
            const std::unique_ptr< IslandHeader > pStored = readStoredIslandHeader( program );
            ASSERT_NE( nullptr, pStored );
            EXPECT_EQ( std::trunc( pad->x ) + 0.5f, pStored->playerSpawnPosition.x );
            EXPECT_EQ( std::trunc( pad->y ), pStored->playerSpawnPosition.y );
            EXPECT_EQ( std::trunc( pad->z ) + 0.5f, pStored->playerSpawnPosition.z );
        }
    }

    // The second island of the content's cluster is of a theme of its own, and the generated homeland leads there:
    // its generator places a portal and links it to the shore (the trace says where). A player who walks there from
    // the landing pad and travels through it, with no test switch placing anything, finds the shore's props and
    // meets the shore's own enemy, the crab, and none of the meadow's.
    TEST( IslandArrival, TheGeneratedPortalLeadsToTheShoreIslandWithItsOwnPropsAndEnemy )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Shore", &key ) );
        ASSERT_TRUE( startReady( program, "" ) );
        // The homeland is generated after the server is ready.
        const std::string portalLine = "[worldgeneration] Portal to island 1 of cluster 0 at ";
        ASSERT_TRUE( program.waitForOutput( portalLine, ProgramTimeout ) ) << program.output();
        Vector3 portal{};
        const std::string placed = findLineRest( program.output(), portalLine );
        ASSERT_EQ( 3, sscanf( placed.c_str(), "%f %f %f", &portal.x, &portal.y, &portal.z ) ) << program.output();
        ProgramPlayer player( key, "Traveller", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
        const auto holds = [ & ]( uint32_t templateCrc )
        {
            for( const auto& entry : player.replicated.entities )
            {
                if( entry.second.templateCrc == templateCrc )
                {
                    return true;
                }
            }
            return false;
        };
        ASSERT_TRUE( runUntil( [ & ] { return player.ownEntityCreated && player.describedIslandId == 0u; } ) )
            << program.output();

        // To the portal, which the client is told of as the activated portal (its island is open).
        GroundWalker walker( player );
        Vector3 position{};
        Quaternion facing{};
        const EntityId playerId = EntityId( player.clientIndex );
        const auto walkDeadline = std::chrono::steady_clock::now() + ProgramTimeout;
        while( std::chrono::steady_clock::now() < walkDeadline &&
               !( player.replicated.readTransform( playerId, &position, &facing ) &&
                  horizontalDistance( position, portal ) < 1.0f ) )
        {
            walker.step( portal );
        }
        player.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_LT( horizontalDistance( position, portal ), 1.0f )
            << "at " << position.x << " " << position.y << " " << position.z << ", portal at " << portal.x << " "
            << portal.y << " " << portal.z;
        ASSERT_TRUE( runUntil( [ & ] { return holds( computeCrc32( "portal_active", 13u ) ); } ) )
            << program.output();
        player.ownEntityCreated = false;
        player.sendTravel( TravelAction{ 0u, 0u, 1u, MeansOfTransportation_Portal } );
        ASSERT_TRUE( runUntil( [ & ] { return player.describedIslandId == 1u && player.ownEntityCreated; } ) )
            << program.output();
        player.stopTravel();

        // The shore's props and, once its analyses found their places, its crabs.
        const uint32_t crabTemplate = computeCrc32( "shorecrab", 9u );
        const uint32_t crateTemplate = computeCrc32( "meadow_crate", 12u );
        const uint32_t lampTemplate = computeCrc32( "meadow_lamp", 11u );
        ASSERT_TRUE( runUntil( [ & ] { return holds( crateTemplate ) || holds( lampTemplate ); } ) )
            << program.output();
        EXPECT_TRUE( runUntil( [ & ] { return holds( crabTemplate ); } ) ) << program.output();
        // None of the meadow's enemies live there.
        for( const char* pName : { "stonebiter", "cavecrawler", "nightprowler" } )
        {
            EXPECT_FALSE( holds( computeCrc32( pName, uint32_t( strlen( pName ) ) ) ) ) << pName;
        }

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }
}  // namespace quor
