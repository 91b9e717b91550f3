// The homeland's anvil as players meet it in the shipped program: it serves the player in its interaction and no
// other.
#include "program_test_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Walks the player as a person at the keyboard would until it stands within the reach of the entity at the
        // point (its interaction's squared reach is 8) and stops it there; false when it never gets there.
        bool walkBeside( const FramedPlayers& players, ProgramPlayer& player, const Vector3& point )
        {
            GroundWalker walker( player );
            const EntityId id = EntityId( player.clientIndex );
            const auto deadline = std::chrono::steady_clock::now() + ProgramTimeout;
            Vector3 position{};
            Quaternion facing{};
            const auto beside = [ & ]
            {
                return player.replicated.readTransform( id, &position, &facing ) &&
                       horizontalDistance( position, point ) < 1.6f && std::fabs( position.y - point.y ) < 1.5f;
            };
            while( !beside() && std::chrono::steady_clock::now() < deadline )
            {
                walker.step( point, deadline );
            }
            player.sendMoves( Vector2{}, 0u, 0u );
            // Standing: where it stopped is where the island has it.
            StillWatch still( player, id, &position, &facing, true );
            waitUntil( players, [ & ] { return still(); } );
            return beside();
        }
    }  // namespace

    // On a fresh universe a player walks from the landing pad to the homeland's anvil, takes its interaction and
    // crafts a copper bar from three of its five copper ore, which it takes from the anvil's output slot into its own
    // inventory, as its client reads it. A second player standing beside the anvil with the same right, who has not
    // taken the interaction, asks the anvil for the same job and is refused: its ore stays. Once the first player
    // leaves the interaction, the anvil offers itself to anyone again. The characters the players take back at the
    // quit hold the two ore and the bar, and the five ore.
    TEST( CraftingStationProgram, OnlyThePlayerInTheHomelandAnvilsInteractionCraftsThere )
    {
        ProgramFolder program( Build::Shipped );
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Anvil", &key, ", \"canInteractWithCraftingStations\": true" ) );
        ASSERT_TRUE( startReady( program, "" ) );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Smith", makeNewCharacter( "Ayla", true ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Intruder", makeNewCharacter( "Bryn", true ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
            players[ index ]->sendMoves( Vector2{}, 0u, 0u );
        }
        ProgramPlayer& smith = *players[ 0 ];
        ProgramPlayer& intruder = *players[ 1 ];
        const EntityId smithId = EntityId( smith.clientIndex );
        const EntityId intruderId = EntityId( intruder.clientIndex );
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        const uint32_t anvilTemplate = computeCrc32( "meadow_anvil", 12u );
        EntityId anvilId = InvalidEntityId;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                anvilId = findReplicatedEntity( smith, anvilTemplate, anvilId );
                return smith.ownEntityCreated && intruder.ownEntityCreated && anvilId != InvalidEntityId &&
                       countItems( smith, smithId ) == 5u && countItems( intruder, intruderId ) == 5u;
            } ) )
            << "anvil " << anvilId << "\n"
            << program.output();
        const uint16_t copperIndex = smith.replicated.readInventory( smithId )[ StartSlot ].itemIndex.value;
        const auto oreOf = [ & ]( ProgramPlayer& player )
        { return countItems( player, EntityId( player.clientIndex ), copperIndex ); };
        const auto barsOf = [ & ]( ProgramPlayer& player )
        { return countItems( player, EntityId( player.clientIndex ) ) - oreOf( player ); };
        // The anvil stands where the island created it.
        Vector3 anvilAt{};
        ASSERT_TRUE( smith.replicated.readCreatedPosition( anvilId, &anvilAt ) );

        // Both walk to the anvil; the smith takes its interaction.
        ASSERT_TRUE( walkBeside( players, smith, anvilAt ) )
            << "anvil at " << anvilAt.x << " " << anvilAt.y << " " << anvilAt.z;
        ASSERT_TRUE( walkBeside( players, intruder, anvilAt ) )
            << "anvil at " << anvilAt.x << " " << anvilAt.y << " " << anvilAt.z;
        ASSERT_TRUE( takeInteraction( players, smith, anvilId ) ) << program.output();
        // The intruder's client sees the anvil taken by the smith: no offer is free for it.
        ASSERT_TRUE( runUntil( [ & ] { return isInteractionGuest( intruder, anvilId, smithId ); } ) );
        EXPECT_EQ( nullptr, findFreeOffer( intruder, anvilId ) );

        // The intruder asks for the job; once the island has gone past the time in which it takes that input, its
        // ore is still all there.
        const uint32_t recipe = computeCrc32( "recipe_copper_bar", 17u );
        intruder.sendCraft( { CraftingActionType_StartRecipe, uint16_t( anvilId ), recipe } );
        const uint32_t askedAt = intruder.lastServerTime;
        ASSERT_TRUE( runUntil( [ & ] { return intruder.hasIslandReached( askedAt + PressAgainTicks ); } ) );
        EXPECT_EQ( 5u, oreOf( intruder ) );

        // The smith's job takes its three ore; the bar waits in the anvil's output slot (its first) until the job's
        // second has passed, and a take before moves nothing.
        smith.sendCraft( { CraftingActionType_StartRecipe, uint16_t( anvilId ), recipe } );
        ASSERT_TRUE( runUntil( [ & ] { return oreOf( smith ) == 2u; } ) ) << program.output();
        for( uint32_t attempt = 0u; attempt < 10u && barsOf( smith ) == 0u; ++attempt )
        {
            smith.sendTakeFromEntity( anvilId, 0u );
            const uint32_t sentAt = smith.lastServerTime;
            runUntil( [ & ] { return barsOf( smith ) != 0u || smith.hasIslandReached( sentAt + 45u ); } );
        }
        EXPECT_EQ( 1u, barsOf( smith ) ) << program.output();
        EXPECT_EQ( 2u, oreOf( smith ) );
        EXPECT_EQ( 5u, oreOf( intruder ) );

        // The smith leaves the interaction: the anvil offers itself to anyone again.
        smith.sendInteraction( InvalidInteractionHandle );
        ASSERT_TRUE( runUntil( [ & ] { return findFreeOffer( intruder, anvilId ) != nullptr; } ) ) << program.output();

        ASSERT_TRUE( stopAndConfirm( program, players ) );
        ASSERT_TRUE( smith.pReturned->isComplete() ) << program.output();
        ASSERT_TRUE( intruder.pReturned->isComplete() ) << program.output();
        const uint32_t barId = computeCrc32( "copper_bar", 10u );
        uint32_t storedOre = 0u;
        uint32_t storedBars = 0u;
        for( const StoredStack& stack : readBackpack( *smith.pReturned ) )
        {
            storedOre += stack.itemId == CopperOreId ? stack.count : 0u;
            storedBars += stack.itemId == barId ? stack.count : 0u;
        }
        EXPECT_EQ( 2u, storedOre );
        EXPECT_EQ( 1u, storedBars );
        EXPECT_EQ( std::vector< StoredStack >{ ( StoredStack{ StartSlot, CopperOreId, 5u } ) },
                   readBackpack( *intruder.pReturned ) );
    }
}  // namespace quor
