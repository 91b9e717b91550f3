// Travel: landing pads, portals and the magic mirror.
#include "program_test_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <tuple>
#include <vector>

namespace quor
{
    // A landing pad of the content set, placed by the test build beside the landed player, becomes the island's
    // active pad: the island's spawn point moves to the pad's voxel corner, and the client is told the new one.
    TEST( ServerProgram, ALandingPadPlacedOnTheIslandBecomesActiveAndTheClientLearnsTheNewArrivalPoint )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Pads", "-testLandingPadBesideArrival" ) );
        ProgramFolder& program = scene.program;
        ProgramPlayer& player = scene.addPlayer( "Pilot", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( scene.arrive( player ) );
        player.sendMoves( Vector2{}, 0u, 0u );
        const std::string placedLine = "[test] landing_pad at ";
        ASSERT_TRUE( scene.runUntil( [ & ] { return program.output().find( placedLine ) != std::string::npos; } ) )
            << program.output();
        const std::string output = program.output();
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        ASSERT_EQ( 3, std::sscanf( output.c_str() + output.find( placedLine ) + placedLine.size(), "%f %f %f", &x, &y,
                                   &z ) );
        const Vector3 corner{ std::trunc( x ), std::trunc( y ), std::trunc( z ), 0.0f };
        const auto atCorner = [ & ]
        {
            return player.islandSpawn.x == corner.x && player.islandSpawn.y == corner.y &&
                   player.islandSpawn.z == corner.z;
        };
        ASSERT_TRUE( scene.runUntil( atCorner ) ) << "spawn " << player.islandSpawn.x << " " << player.islandSpawn.y << " "
                                            << player.islandSpawn.z << "\n"
                                            << program.output();
        EXPECT_NE( std::string::npos, program.output().find( "[ServerLandingPadComponent::activateLandingPad] Landing pad " ) );
        EXPECT_NE( std::string::npos, program.output().find( " is now active.\n" ) );
        // Traced once when it became inactive and once when it began activating, not on every tick.
        const std::string inactive = "is inactive.\n";
        size_t count = 0u;
        for( size_t at = program.output().find( inactive ); at != std::string::npos;
             at = program.output().find( inactive, at + 1u ) )
        {
            ++count;
        }
        EXPECT_EQ( 1u, count );

        ASSERT_TRUE( scene.stop() );
    }

    // A portal of the content set leading to an unlocked island (island 1 of the content's cluster, unlocked by its
    // layout), placed beside the landed player by the test build, turns into its activated form; the client that
    // then asks to travel through it is switched to that island by the server: it is described the new island and
    // its player is created there again. Where no portal stands, a request to travel through one is refused; the
    // magic mirror takes the player home, where the portal takes it back.
    TEST( ServerProgram, APlayerTravellingThroughAPortalToAnUnlockedIslandArrivesOnThatIsland )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Portals", "-testPortalBesideArrival" ) );
        ProgramFolder& program = scene.program;
        ProgramPlayer& player = scene.addPlayer( "Traveller", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( scene.arrive( player ) );
        player.sendMoves( Vector2{}, 0u, 0u );
        const auto runUntil = [ & ]( const std::function< bool() >& done, int seconds )
        { return waitUntil( player, done, getHangDeadline( std::chrono::seconds( seconds ) ) ); };
        ASSERT_TRUE( runUntil( [ & ] { return player.describedIslandId == 0u && player.ownEntityCreated; }, 100 ) )
            << program.output();
        ASSERT_TRUE( runUntil( [ & ] { return program.output().find( "[test] portal at " ) != std::string::npos; }, 100 ) )
            << program.output();
        // The portal sees its target unlocked and turns into its activated form, which the client sees come. The
        // island has a portal of its own to island 1, further away (out of reach), already active when the player
        // lands: the client waits for both, else it would ask beside a portal still turning.
        EXPECT_NE( std::string::npos,
                   program.output().find( "[worldgeneration] Portal to island 1 of cluster 0 at " ) );
        const uint32_t activeTemplate = computeCrc32( "portal_active", 13u );
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                uint32_t active = 0u;
                for( const auto& entry : player.replicated.entities )
                {
                    active += entry.second.templateCrc == activeTemplate ? 1u : 0u;
                }
                return active >= 2u;
            },
            30 ) )
            << program.output();
        // The client asks as clients do: its request goes with every input, also to its new entity on the island it
        // arrives on (its input clock starts over with that island's ticks), for a while after the arrival.
        const auto travelTo = [ & ]( uint8_t islandId,
                                     MeansOfTransportation device = MeansOfTransportation_Portal )
        {
            player.ownEntityCreated = false;
            player.sendTravel( TravelAction{ 0u, 0u, islandId, device } );
            const bool arrived =
                runUntil( [ & ] { return player.describedIslandId == islandId && player.ownEntityCreated; }, 200 );
            player.lastInputTime = 0u;
            const uint32_t inputsBefore = player.inputsSent;
            runUntil( [ & ] { return player.inputsSent >= inputsBefore + 60u; }, 30 );
            player.stopTravel();
            return arrived;
        };
        ASSERT_TRUE( travelTo( 1u ) ) << "island " << player.describedIslandId << "\n" << program.output();
        EXPECT_NE( std::string::npos,
                   program.output().find( "[server] Switching player 0 from planet 0x00 cluster 0x00 island 0x00 to "
                                          "planet 0x00 cluster 0x00 island 0x01.\n" ) );

        // That island's landing pad, placed under the landed player's feet, becomes its active pad: the island's arrival
        // point, which its clients are told.
        const std::string padLine = "[test] landing_pad at ";
        ASSERT_TRUE( runUntil( [ & ] { return program.output().find( padLine ) != std::string::npos; }, 100 ) )
            << program.output();
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        {
            const std::string output = program.output();
            ASSERT_EQ( 3, std::sscanf( output.c_str() + output.find( padLine ) + padLine.size(), "%f %f %f", &x, &y,
                                       &z ) );
        }
        const Vector3 corner{ std::trunc( x ), std::trunc( y ), std::trunc( z ), 0.0f };
        const auto spawnAtPad = [ & ]
        {
            return player.islandSpawn.x == corner.x && player.islandSpawn.y == corner.y &&
                   player.islandSpawn.z == corner.z;
        };
        ASSERT_TRUE( runUntil( spawnAtPad, 30 ) ) << "spawn " << player.islandSpawn.x << " " << player.islandSpawn.y
                                                  << " " << player.islandSpawn.z << "\n"
                                                  << program.output();

        // Island 1 has no portal: a request to travel through one is refused, and the player stays.
        player.sendTravel( TravelAction{ 0u, 0u, 0u, MeansOfTransportation_Portal } );
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                return program.output().find( "Travel of player 0 to planet 0x00 cluster 0x00 island 0x00 refused: no "
                                              "switch to that island within its reach (player at " ) !=
                       std::string::npos;
            },
            30 ) )
            << program.output();
        player.stopTravel();

        // Home again, by the magic mirror (the server takes the player home): island 1, left by its only player,
        // unloads with what was built on it.
        const uint32_t padTemplate = computeCrc32( "landing_pad", 11u );
        ASSERT_TRUE( travelTo( 0u, MeansOfTransportation_MagicMirror ) )
            << "island " << player.describedIslandId << "\n"
            << program.output();
        EXPECT_NE( std::string::npos,
                   program.output().find( "[server] Magic mirror takes player 0 back to home island 0x00 in cluster "
                                          "0x00 on planet 0x00.\n" ) );
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                return program.output().find( "[islandserver] Island 0x01 in cluster 0x00 on planet 0x00 is stored and "
                                              "unloaded.\n" ) != std::string::npos;
            },
            100 ) )
            << program.output();

        // And back through the portal, once the player stands where it landed beside it again (a request counts
        // only from a player within reach of the portal).
        Vector3 standing{};
        Vector3 lastStanding{};
        uint32_t stillSince = 0u;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                Quaternion facing{};
                if( !player.replicated.readTransform( player.clientIndex, &standing, &facing ) )
                {
                    return false;
                }
                if( memcmp( &standing, &lastStanding, sizeof( Vector3 ) ) != 0 )
                {
                    lastStanding = standing;
                    stillSince = player.inputsSent;
                }
                return player.inputsSent >= stillSince + 15u;
            },
            60 ) )
            << program.output();
        // The pad is still there and the player arrives at it.
        ASSERT_TRUE( travelTo( 1u ) ) << "island " << player.describedIslandId << " standing at " << standing.x << " "
                                      << standing.y << " " << standing.z << "\n"
                                      << program.output();
        EXPECT_TRUE( spawnAtPad() ) << "spawn " << player.islandSpawn.x << " " << player.islandSpawn.y << " "
                                    << player.islandSpawn.z << "\n"
                                    << program.output();
        const auto padSeen = [ & ]
        {
            for( const auto& entry : player.replicated.entities )
            {
                if( entry.second.templateCrc == padTemplate )
                {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE( runUntil( padSeen, 30 ) ) << program.output();
        Vector3 arrivedAt{};
        Quaternion facing{};
        ASSERT_TRUE( runUntil( [ & ] { return player.replicated.readTransform( player.clientIndex, &arrivedAt, &facing ); },
                               30 ) )
            << program.output();
        // The pad stands on ground (under the feet of the player who landed there): the player arrives at its
        // corner, not in a column searched around it.
        EXPECT_LE( std::fabs( arrivedAt.x - corner.x ), 1.0f ) << arrivedAt.x << " vs " << corner.x;
        EXPECT_LE( std::fabs( arrivedAt.z - corner.z ), 1.0f ) << arrivedAt.z << " vs " << corner.z;
        // Each request travelled once: the client repeats its request until it sees its new entity, and the new
        // entity must not take the repeated request as a new one.
        const std::string output = program.output();
        size_t travels = 0u;
        for( size_t at = output.find( "[server] Triggering player 0 switch" ); at != std::string::npos;
             at = output.find( "[server] Triggering player 0 switch", at + 1u ) )
        {
            ++travels;
        }
        EXPECT_EQ( 3u, travels ) << output;

        ASSERT_TRUE( scene.stop() );
    }

    // Two players on the homeland walk four voxels down a lane from where they arrived. One uses the magic mirror
    // (back to the homeland's landing pad, on the island it is on, beside other islands the server runs): it arrives
    // on its slot of the landing pad, in its own client's view and in the other's; the other is not switched and
    // stays where it walked to.
    TEST( ServerProgram, TheMagicMirrorMovesOnlyThePlayerWhoUsedIt )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Mirrors", "-testArrivalBefore lane" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        std::vector< std::unique_ptr< ProgramPlayer > >& players = scene.players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "User", makeNewCharacter( "Ayla" ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Other", makeNewCharacter( "Bryn" ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
            players[ index ]->sendMoves( Vector2{}, 0u, 0u );
        }
        ProgramPlayer& user = *players[ 0 ];
        ProgramPlayer& other = *players[ 1 ];
        ASSERT_TRUE( scene.runUntil( [ & ] { return user.ownEntityCreated && other.ownEntityCreated; } ) ) << program.output();
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        const auto walked = [ & ]( const ProgramPlayer& player, Vector3* pSeen )
        {
            Quaternion facing{};
            return other.replicated.readTransform( EntityId( player.clientIndex ), pSeen, &facing )
                       ? ( pSeen->x - placeX ) * float( towardsX ) + ( pSeen->z - placeZ ) * float( towardsZ )
                       : 0.0f;
        };
        Vector3 seen{};
        Vector3 userSeen{};
        user.sendMoves( Vector2{ float( towardsX ), float( towardsZ ) }, 0u, 1000u );
        other.sendMoves( Vector2{ float( towardsX ), float( towardsZ ) }, 0u, 1000u );
        ASSERT_TRUE( scene.runUntil( [ & ] { return walked( other, &seen ) >= 4.0f && walked( user, &userSeen ) >= 4.0f; } ) )
            << program.output();
        user.sendMoves( Vector2{}, 0u, 0u );
        other.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runIslandTicks( other, 15u, { &user } ) ) << program.output();
        walked( other, &seen );
        const Vector3 stoodAt = seen;

        // The user's mirror: its travel is triggered and handled on the island it is on.
        float padX = 0.0f;
        float padY = 0.0f;
        float padZ = 0.0f;
        ASSERT_EQ( 3, sscanf( findLineRest( program.output(), "[test] landing pad at " ).c_str(), "%f %f %f", &padX,
                              &padY, &padZ ) )
            << program.output();
        // Each client index has its slot on the pad.
        static constexpr float SlotOffsets[ 4 ][ 2 ] = { { 0.0f, 0.0f }, { -1.0f, -1.0f }, { 1.0f, -1.0f },
                                                         { -1.0f, 1.0f } };
        const float slotX = padX + SlotOffsets[ user.clientIndex & 3u ][ 0 ];
        const float slotZ = padZ + SlotOffsets[ user.clientIndex & 3u ][ 1 ];
        const auto onItsSlot = [ & ]( const ProgramPlayer& viewer )
        {
            Vector3 position{};
            Quaternion facing{};
            return viewer.replicated.readTransform( EntityId( user.clientIndex ), &position, &facing ) &&
                   std::fabs( position.x - slotX ) <= 0.25f && std::fabs( position.z - slotZ ) <= 0.25f &&
                   std::fabs( position.y - padY ) <= 1.0f;
        };
        ASSERT_FALSE( onItsSlot( other ) ) << "the lane starts off the pad";
        const size_t beforeMirror = program.output().size();
        user.sendTravel( TravelAction{ 0u, 0u, 0u, MeansOfTransportation_MagicMirror } );
        const std::string userIndex = std::to_string( user.clientIndex );
        const std::string handled = "[server] Handling player " + userIndex + " switch";
        ASSERT_TRUE( scene.runUntil( [ & ] { return contains( program.output().substr( beforeMirror ), handled ); } ) )
            << program.output();
        user.stopTravel();
        EXPECT_TRUE( contains( program.output(),
                               "[server] Magic mirror takes player " + userIndex + " back to landing pad.\n" ) )
            << program.output();

        // The user arrives on its slot of the landing pad, as both clients see it.
        ASSERT_TRUE( scene.runUntil( [ & ] { return onItsSlot( other ) && onItsSlot( user ); } ) ) << program.output();
        ASSERT_TRUE( runIslandTicks( other, 30u, { &user } ) ) << program.output();
        EXPECT_TRUE( onItsSlot( other ) );

        // The other player was neither switched nor moved.
        const std::string output = program.output();
        EXPECT_FALSE( contains( output, "[server] Triggering player " + std::to_string( other.clientIndex ) +
                                            " switch" ) )
            << output;
        EXPECT_FALSE( contains( output, "Magic mirror takes player " + std::to_string( other.clientIndex ) ) )
            << output;
        EXPECT_FALSE( contains( output.substr( beforeMirror ), "[server] Switching player " ) )
            << "no island changed hands\n"
            << output;
        EXPECT_GE( walked( other, &seen ), 4.0f );
        EXPECT_LE( std::fabs( seen.x - stoodAt.x ), 0.05f ) << seen.x << " vs " << stoodAt.x;
        EXPECT_LE( std::fabs( seen.z - stoodAt.z ), 0.05f ) << seen.z << " vs " << stoodAt.z;

        ASSERT_TRUE( scene.stop() );
    }
}  // namespace quor
