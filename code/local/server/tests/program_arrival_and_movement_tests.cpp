// A player arriving in the built program and moving on its island: its own entity, walking, jumping, a
// wall, the island's edge.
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
    TEST( ServerProgram, ALoggedInPlayerReceivesTheCreationOfItsOwnEntity )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Arrival" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;

        {
            ProgramPlayer player( key, "Visitor", "Ayla" );
            ASSERT_TRUE( player.arriveAt( address, "arrival-secret" ) ) << program.output();
            // The first island loads or is generated; then every island update brings the player's world state,
            // until its own entity's creation arrives on the entity replication channel.
            const bool arrived = player.client.updateUntil(
                [ & ]
                {
                    player.pump();
                    return player.ownEntityCreated;
                },
                ProgramTimeout );
            ASSERT_TRUE( arrived ) << "world states " << player.worldStates << "\n" << program.output();
            EXPECT_TRUE( player.describedIsland );
            // Its world state now names the player's entity and leaves out the description the client holds.
            EXPECT_TRUE( player.client.updateUntil(
                [ & ]
                {
                    player.pump();
                    return player.namedAsControlled;
                } ) );

            ASSERT_TRUE( player.client.leave() );
        }
        ASSERT_TRUE( program.sendSignal( SIGTERM ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        EXPECT_TRUE( containsInOrder( program.output(), { "[Server] Welcome Ayla\n", "Bye\n" } ) ) << program.output();
    }

    // A player walks, stands, jumps and lands on the live island; its client and another client read where it is in
    // the entity's replicated state (position in full floats, orientation normalized).
    TEST( ServerProgram, AWalkingAndJumpingPlayerIsSeenWhereItIsByItsOwnAndAnotherClient )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Walking" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        std::vector< std::unique_ptr< ProgramPlayer > >& players = scene.players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Walker", makeNewCharacter( "Ayla" ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Watcher", makeNewCharacter( "Bryn" ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
        }
        ProgramPlayer& walker = *players[ 0 ];
        ProgramPlayer& watcher = *players[ 1 ];
        const EntityId walkerId = EntityId( walker.clientIndex );
        Vector3 seen{};
        Quaternion facing{};
        float highest = -1.0e9f;
        // Where the walker's client sees it once it has not moved (or, horizontally only, not moved over the ground)
        // for 15 inputs; also the highest point seen.
        Vector3 last{};
        uint32_t stillSince = 0u;
        auto stillFor15Inputs = [ & ]( bool horizontally )
        {
            if( !walker.replicated.readTransform( walkerId, &seen, &facing ) )
            {
                return false;
            }
            highest = std::max( highest, seen.y );
            if( seen.x != last.x || ( !horizontally && seen.y != last.y ) || seen.z != last.z )
            {
                last = seen;
                stillSince = walker.inputsSent;
            }
            return walker.movingInputsLeft == 0u && walker.inputsSent >= stillSince + 15u;
        };
        auto standing = [ & ] { return stillFor15Inputs( false ); };
        ASSERT_TRUE( scene.runUntil( [ & ] { return walker.ownEntityCreated && watcher.ownEntityCreated; } ) )
            << program.output();

        // Standing where it arrived, after its fall onto the ground.
        walker.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( scene.runUntil( standing ) ) << program.output();
        const Vector3 start = seen;
        const float length = std::sqrt( facing.x * facing.x + facing.y * facing.y + facing.z * facing.z +
                                        facing.w * facing.w );
        EXPECT_NEAR( 1.0f, length, 0.01f );

        // It arrived over ground, wherever the island's spawn column lies.
        EXPECT_GT( start.y, 0.0f );

        // The jump pressed in three inputs (inputs travel unreliably: one may be lost; the later presses find the
        // walker in the air, where it has no jump left): up, then down where it stood. The jump peaks above a voxel,
        // but a loaded machine replicates fewer of its positions and the highest seen can miss the peak. Stillness
        // counts from the input after the presses only: the position seen before them says nothing of the jump.
        highest = start.y;
        walker.sendMoves( Vector2{}, GameInputId_Jump, 3u );
        stillSince = walker.inputsSent + 3u;
        EXPECT_TRUE( scene.runUntil(
            [ & ]
            {
                if( walker.replicated.readTransform( walkerId, &seen, &facing ) )
                {
                    highest = std::max( highest, seen.y );
                }
                return highest > start.y + 0.25f;
            } ) )
            << highest << " / " << start.y << ", inputs " << walker.inputsSent << " up to tick " << walker.lastInputTime
            << " for the island's " << walker.lastServerTime;
        ASSERT_TRUE( scene.runUntil( standing ) ) << program.output();
        EXPECT_NEAR( start.y, seen.y, 0.05f );
        EXPECT_NEAR( start.x, seen.x, 0.05f );
        EXPECT_NEAR( start.z, seen.z, 0.05f );

        // The other client holds the same position of the walker.
        const Vector3 landed = seen;
        Vector3 other{};
        Quaternion otherFacing{};
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                return watcher.replicated.readTransform( walkerId, &other, &otherFacing ) && other.x == landed.x &&
                       other.y == landed.y && other.z == landed.z;
            } ) )
            << other.x << " " << other.y << " " << other.z << " / " << landed.x << " " << landed.y << " " << landed.z;

        // 30 inputs with the stick forward: it moves over the ground by about its speed for the ticks they cover
        // (whether it then falls depends on the generated island around it; only the ground covered is looked at).
        walker.sendMoves( Vector2{ 0.0f, 1.0f }, 0u, 30u );
        stillSince = walker.inputsSent + 30u;
        ASSERT_TRUE( scene.runUntil( [ & ] { return stillFor15Inputs( true ); } ) ) << program.output();
        const float distance = std::sqrt( ( seen.x - landed.x ) * ( seen.x - landed.x ) +
                                          ( seen.z - landed.z ) * ( seen.z - landed.z ) );
        const float seconds = float( walker.movedTicks - 1u ) / 30.0f;
        EXPECT_GE( walker.movedTicks, 31u );
        EXPECT_GT( distance, 1.0f ) << walker.movedTicks << " ticks";
        EXPECT_LT( distance, 10.0f * seconds ) << walker.movedTicks << " ticks";
        const Vector3 walked = seen;
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                return watcher.replicated.readTransform( walkerId, &other, &otherFacing ) && other.x == walked.x &&
                       other.z == walked.z;
            } ) )
            << other.x << " " << other.z << " / " << walked.x << " " << walked.z;

        ASSERT_TRUE( scene.stop() );
    }

    // A player placed by the test build three voxels before a wall, or before the island's edge, walks towards it with
    // the stick held: at the wall it stops with its body against the face, on its ground; off the edge it falls to
    // the kill plane (-25), where its health drops to 0: it dies, and revives on the landing pad with 0.44 of its
    // maximum health, as its replicated state shows.
    TEST( ServerProgram, APlayerWalkingIntoAWallStopsAtItAndOneWalkingOffTheIslandsEdgeDiesAndRevivesOnTheLandingPad )
    {
        for( const char* pPlace : { "wall", "edge" } )
        {
            SCOPED_TRACE( pPlace );
            const bool wall = std::string( pPlace ) == "wall";
            ProgramScene scene;
            ASSERT_TRUE( scene.setUp( "Edges" ) );
            ProgramFolder& program = scene.program;
            const std::string& address = scene.address;
            const SessionKey& key = scene.key;
            ASSERT_TRUE( startReady( program, std::string( "-testArrivalBefore " ) + pPlace ) );
            ProgramPlayer walker( key, "Walker", makeNewCharacter( "Ayla" ) );
            ASSERT_TRUE( arriveAcknowledging( walker, address ) ) << program.output();
            // The placement holds for client 0 exactly (the others stand beside the spawn).
            ASSERT_EQ( 0u, walker.clientIndex );
            const EntityId walkerId = EntityId( walker.clientIndex );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( walker, done ); };
            ASSERT_TRUE( runUntil( [ & ] { return walker.ownEntityCreated; } ) )
                << program.output() << test::readTextFile( program.path( "stderr.txt" ) );
            ArrivalPlace arrivalPlace;
            ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
            const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;

            Vector3 seen{};
            Quaternion facing{};
            StillWatch still( walker, walkerId, &seen, &facing, true );
            auto standing = [ & ] { return still(); };
            // Where it was placed, on the ground.
            walker.sendMoves( Vector2{}, 0u, 0u );
            ASSERT_TRUE( runUntil( standing ) ) << program.output();
            EXPECT_NEAR( placeX, seen.x, 0.05f );
            EXPECT_NEAR( placeY, seen.y, 0.05f );
            EXPECT_NEAR( placeZ, seen.z, 0.05f );
            const Vector3 start = seen;

            // The stick towards the wall or the edge (with the camera unturned, the stick's x is the world's x and its
            // y the world's z), for more ticks than three voxels take.
            const Vector2 stick{ float( towardsX ), float( towardsZ ) };
            const uint32_t movedBefore = walker.movedTicks;
            auto along = [ & ] { return ( seen.x - start.x ) * float( towardsX ) + ( seen.z - start.z ) * float( towardsZ ); };
            auto across = [ & ] { return ( seen.x - start.x ) * float( towardsZ ) - ( seen.z - start.z ) * float( towardsX ); };
            if( wall )
            {
                walker.sendMoves( stick, 0u, 60u );
                ASSERT_TRUE( runUntil( standing ) ) << program.output();
                EXPECT_GE( walker.movedTicks - movedBefore, 60u );
                // The wall's face is 2.5 voxels from the start; the body (radius 0.4) rests before it, not in it.
                EXPECT_GT( along(), 1.5f );
                EXPECT_LE( along(), 2.5f - 0.3f );
                EXPECT_NEAR( 0.0f, across(), 0.05f );
                EXPECT_NEAR( start.y, seen.y, 0.05f );
            }
            else
            {
                // Off the edge (2.5 voxels ahead), then the stick let go: it falls past the kill plane.
                walker.sendMoves( stick, 0u, 30u );
                ASSERT_TRUE( runUntil( [ & ]
                                       {
                                           return walker.replicated.readTransform( walkerId, &seen, &facing ) &&
                                                  seen.y <= -25.0f;
                                       } ) )
                    << seen.x << " " << seen.y << " " << seen.z << "\n"
                    << program.output();
                EXPECT_GT( along(), 2.5f );
                // Its health is all gone down there; the death lasts two seconds, then it stands on the landing pad
                // with 0.44 of its maximum health.
                float health = -1.0f;
                float maximum = -1.0f;
                ASSERT_TRUE( runUntil( [ & ]
                                       { return walker.replicated.readHealth( walkerId, &health, &maximum ) && health <= 0.0f; } ) )
                    << health << " of " << maximum << "\n" << program.output();
                EXPECT_FLOAT_EQ( 100.0f, maximum );
                const std::string pad = findLineRest( program.output(), "[test] landing pad at " );
                float padX = 0.0f;
                float padY = 0.0f;
                float padZ = 0.0f;
                ASSERT_EQ( 3, sscanf( pad.c_str(), "%f %f %f", &padX, &padY, &padZ ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ]
                                       {
                                           return walker.replicated.readTransform( walkerId, &seen, &facing ) &&
                                                  seen.y > -25.0f;
                                       } ) )
                    << seen.x << " " << seen.y << " " << seen.z << "\n"
                    << program.output();
                ASSERT_TRUE( runUntil( standing ) ) << program.output();
                EXPECT_NEAR( padX, seen.x, 0.05f );
                EXPECT_NEAR( padZ, seen.z, 0.05f );
                EXPECT_GT( seen.y, 0.0f );
                ASSERT_TRUE( walker.replicated.readHealth( walkerId, &health, &maximum ) );
                EXPECT_FLOAT_EQ( 100.0f * 0.44f, health );
                EXPECT_FLOAT_EQ( 100.0f, maximum );
            }

            ASSERT_TRUE( stopAndConfirm( program, walker ) );
        }
    }
}  // namespace quor
