#include "program_test_fixtures.h"
#include "stored_island_header.h"

#include <cmath>
#include <cstdio>
#include <optional>

// What the live program does where a player meets the gameplay that the island's parts build: the landing pad's turn
// for the players it places, and the emotes of the game's content.

namespace quor
{
    namespace
    {
        // The vector turned by the unit quaternion: v + 2w (q x v) + 2 q x (q x v).
        Vector3 turnVector( const Quaternion& q, const Vector3& v )
        {
            const float tx = 2.0f * ( q.y * v.z - q.z * v.y );
            const float ty = 2.0f * ( q.z * v.x - q.x * v.z );
            const float tz = 2.0f * ( q.x * v.y - q.y * v.x );
            return Vector3{ v.x + q.w * tx + ( q.y * tz - q.z * ty ), v.y + q.w * ty + ( q.z * tx - q.x * tz ),
                            v.z + q.w * tz + ( q.x * ty - q.y * tx ), 0.0f };
        }

        // The homeland of this seed has its landing pad turned (a quarter turn or more about the vertical).
        constexpr const char* TurnedPadSeed = "3";
    }  // namespace

    // Two players on a homeland whose landing pad is turned. The second uses the magic mirror: it comes back to its
    // own slot beside the pad, which turns with the pad, and faces the way the pad does.
    TEST( LivePathProgram, TheMagicMirrorPlacesAPlayerOnItsSlotOfATurnedPadFacingAsThePadDoes )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "TurnedPad", &key ) );
        ASSERT_TRUE( startReady( program, std::string( "-testSeed " ) + TurnedPadSeed + " -testArrivalBefore lane" ) );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "First", makeNewCharacter( "Ayla" ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Second", makeNewCharacter( "Bryn" ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
            players[ index ]->sendMoves( Vector2{}, 0u, 0u );
        }
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        ASSERT_TRUE( runUntil( [ & ] { return players[ 0 ]->ownEntityCreated && players[ 1 ]->ownEntityCreated; } ) )
            << program.output();
        ProgramPlayer& user = players[ 0 ]->clientIndex != 0u ? *players[ 0 ] : *players[ 1 ];
        ProgramPlayer& other = &user == players[ 0 ].get() ? *players[ 1 ] : *players[ 0 ];
        ASSERT_NE( 0u, user.clientIndex );

        Vector3 pad{};
        ASSERT_EQ( 3, sscanf( findLineRest( program.output(), "[test] landing pad at " ).c_str(), "%f %f %f", &pad.x,
                              &pad.y, &pad.z ) )
            << program.output();
        // The user walks four voxels down the lane, off the pad, and turns that way.
        ArrivalPlace arrival;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrival ) ) << program.output();
        Vector3 seen{};
        Quaternion facing{};
        const auto walked = [ & ]
        {
            return other.replicated.readTransform( EntityId( user.clientIndex ), &seen, &facing )
                       ? ( seen.x - arrival.x ) * float( arrival.towardsX ) +
                             ( seen.z - arrival.z ) * float( arrival.towardsZ )
                       : 0.0f;
        };
        user.sendMoves( Vector2{ float( arrival.towardsX ), float( arrival.towardsZ ) }, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return walked() >= 4.0f; } ) ) << program.output();
        user.sendMoves( Vector2{}, 0u, 0u );

        const size_t beforeMirror = program.output().size();
        user.sendTravel( TravelAction{ 0u, 0u, 0u, MeansOfTransportation_MagicMirror } );
        const std::string handled = "[server] Handling player " + std::to_string( user.clientIndex ) + " switch";
        ASSERT_TRUE( runUntil( [ & ] { return contains( program.output().substr( beforeMirror ), handled ); } ) )
            << program.output();
        user.stopTravel();

        // Back beside the pad (within the reach of any slot) and standing still there, in the other client's view.
        StillWatch still( other, EntityId( user.clientIndex ), &seen, &facing, false );
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                return still() && std::fabs( seen.x - pad.x ) <= 2.0f && std::fabs( seen.z - pad.z ) <= 2.0f &&
                       std::fabs( seen.y - pad.y ) <= 1.0f;
            } ) )
            << seen.x << " " << seen.y << " " << seen.z << " pad " << pad.x << " " << pad.y << " " << pad.z << "\n"
            << program.output();
        ASSERT_TRUE( stopAndConfirm( program, players ) );

        const std::unique_ptr< IslandHeader > pStored = readStoredIslandHeader( program );
        const std::optional< Quaternion > turn =
            pStored != nullptr ? std::optional< Quaternion >( pStored->playerSpawnOrientation ) : std::nullopt;
        ASSERT_TRUE( turn.has_value() );
        const Quaternion q = *turn;
        ASSERT_LT( std::fabs( q.w ), 0.99f ) << "the seed's pad is not turned: " << q.x << " " << q.y << " " << q.z
                                             << " " << q.w;
        static constexpr float SlotOffsets[ 4 ][ 2 ] = { { 0.0f, 0.0f }, { -1.0f, -1.0f }, { 1.0f, -1.0f },
                                                         { -1.0f, 1.0f } };
        const float* pSlot = SlotOffsets[ user.clientIndex & 3u ];
        const Vector3 offset = turnVector( q, Vector3{ pSlot[ 0 ], 0.0f, pSlot[ 1 ], 0.0f } );
        EXPECT_NEAR( pad.x + offset.x, seen.x, 0.25f ) << "pad " << pad.x << " offset " << offset.x;
        EXPECT_NEAR( pad.z + offset.z, seen.z, 0.25f ) << "pad " << pad.z << " offset " << offset.z;
        // The same turn (a quaternion and its negation turn alike).
        const float dot = q.x * facing.x + q.y * facing.y + q.z * facing.z + q.w * facing.w;
        EXPECT_GT( std::fabs( dot ), 0.999f ) << "facing " << facing.x << " " << facing.y << " " << facing.z << " "
                                               << facing.w << ", pad " << q.x << " " << q.y << " " << q.z << " "
                                               << q.w << "\n"
                                               << program.output();
    }

    // The content offers three emotes; the first, a wave, plays for two seconds, and while it plays the player does not
    // walk, though its stick is pushed all along: it walks once the wave is over. An emote the list does not hold is
    // refused, and the player walks at once.
    TEST( LivePathProgram, AnEmoteOfTheContentPlaysAndHoldsThePlayerUntilItEnds )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Emotes", &key ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
        ProgramPlayer player( key, "Waver", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        const EntityId playerId = EntityId( player.clientIndex );
        Vector3 seen{};
        Quaternion facing{};
        StillWatch still( player, playerId, &seen, &facing, false );
        ASSERT_TRUE( waitUntil( player, [ & ] { return player.ownEntityCreated && still(); } ) ) << program.output();
        ArrivalPlace arrival;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrival ) ) << program.output();
        const auto walked = [ & ]
        {
            return player.replicated.readTransform( playerId, &seen, &facing )
                       ? ( seen.x - arrival.x ) * float( arrival.towardsX ) +
                             ( seen.z - arrival.z ) * float( arrival.towardsZ )
                       : 0.0f;
        };
        const Vector2 stick{ float( arrival.towardsX ), float( arrival.towardsZ ) };

        // The wave and the stick together: a second of island time later the player still stands where it stood;
        // its first step comes only after the wave's two seconds (60 ticks).
        float from = walked();
        uint32_t start = player.lastServerTime;
        player.sendEmote( 0u );
        player.sendMoves( stick, 0u, 1000u );
        uint32_t firstMove = 0u;
        const auto firstStepSeen = [ & ]
        {
            if( firstMove == 0u && walked() > from + 0.05f )
            {
                firstMove = player.lastServerTime;
            }
            return firstMove != 0u;
        };
        ASSERT_TRUE( waitUntil( player, [ & ] { return firstStepSeen() || player.hasIslandReached( start + 30u ); } ) )
            << program.output();
        EXPECT_EQ( 0u, firstMove ) << "walked at tick " << firstMove << ", the wave started at tick " << start;
        ASSERT_TRUE( waitUntil( player, firstStepSeen ) ) << program.output();
        EXPECT_GE( firstMove, start + 55u ) << "the wave started at tick " << start;
        ASSERT_TRUE( waitUntil( player, [ & ] { return walked() >= from + 1.5f; } ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );

        // An emote the list does not hold: the player walks on at once.
        ASSERT_TRUE( waitUntil( player, [ & ] { return still(); } ) ) << program.output();
        from = walked();
        start = player.lastServerTime;
        firstMove = 0u;
        player.sendEmote( 7u );
        player.sendMoves( stick, 0u, 1000u );
        ASSERT_TRUE( waitUntil( player, [ & ] { return player.hasIslandReached( start + 30u ); } ) )
            << program.output();
        EXPECT_GT( walked(), from + 0.05f ) << "the refused emote started at tick " << start;
        player.sendMoves( Vector2{}, 0u, 0u );

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }
}  // namespace quor
