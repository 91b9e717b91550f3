// The homeland's anvil as players meet it in the program: it serves the player in its interaction and no
// other, and only a player whose group may use crafting stations takes that interaction.
#include "program_test_fixtures.h"

#include "vx_world_sync/sources/global/metrics_event_handler.h"
#include "vx_world_sync/sources/global/metrics_messages.h"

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

        // The homeland's anvil as the first player's client finds it, once the two players' clients hold the given
        // counts of items; then both walk beside it.
        ::testing::AssertionResult meetAtTheAnvil( const std::vector< std::unique_ptr< ProgramPlayer > >& players,
                                                   uint32_t firstItems, uint32_t secondItems, EntityId* pAnvil )
        {
            ProgramPlayer& first = *players[ 0 ];
            ProgramPlayer& second = *players[ 1 ];
            const uint32_t anvilTemplate = computeCrc32( "meadow_anvil", 12u );
            *pAnvil = InvalidEntityId;
            if( !waitUntil( players,
                            [ & ]
                            {
                                *pAnvil = findReplicatedEntity( first, anvilTemplate, *pAnvil );
                                return first.ownEntityCreated && second.ownEntityCreated && *pAnvil != InvalidEntityId &&
                                       countItems( first, EntityId( first.clientIndex ) ) == firstItems &&
                                       countItems( second, EntityId( second.clientIndex ) ) == secondItems;
                            } ) )
            {
                return ::testing::AssertionFailure() << "anvil " << *pAnvil;
            }
            // The anvil stands where the island created it.
            Vector3 anvilAt{};
            if( !first.replicated.readCreatedPosition( *pAnvil, &anvilAt ) )
            {
                return ::testing::AssertionFailure() << "no created position of the anvil";
            }
            for( ProgramPlayer* pPlayer : { &first, &second } )
            {
                if( !walkBeside( players, *pPlayer, anvilAt ) )
                {
                    return ::testing::AssertionFailure()
                           << "anvil at " << anvilAt.x << " " << anvilAt.y << " " << anvilAt.z;
                }
            }
            return ::testing::AssertionSuccess();
        }

        // What a player does to have jobs done at a station it stands beside: it takes the station's interaction and
        // asks for the jobs one after the other, each once the one before has taken its ingredients (the given
        // count of the item leaves the player's inventory per job). False when a job is not taken.
        bool craftAt( const FramedPlayers& players, ProgramPlayer& crafter, EntityId station, uint32_t recipeId,
                      uint32_t jobs, uint16_t ingredient, uint32_t perJob )
        {
            if( !takeInteraction( players, crafter, station ) )
            {
                return false;
            }
            const EntityId id = EntityId( crafter.clientIndex );
            for( uint32_t job = 0u; job < jobs; ++job )
            {
                const uint32_t before = countItems( crafter, id, ingredient );
                crafter.sendCraft( { CraftingActionType_StartRecipe, uint16_t( station ), recipeId } );
                if( !waitUntil( players, [ & ] { return countItems( crafter, id, ingredient ) + perJob == before; } ) )
                {
                    return false;
                }
            }
            return true;
        }

        // How often the text occurs in the bodies the collector was sent.
        size_t countInUploads( test::LoopbackHttpServer& collector, const std::string& text )
        {
            size_t count = 0u;
            for( const test::HttpTestRequest& request : collector.getRequests() )
            {
                for( size_t at = request.body.find( text ); at != std::string::npos;
                     at = request.body.find( text, at + text.size() ) )
                {
                    ++count;
                }
            }
            return count;
        }
        // The smith takes the bar out of the anvil's output slot (its first). The bar waits there until the job's
        // second has passed, and a take before moves nothing: taken again until it arrives.
        void takeTheBar( const FramedPlayers& players, ProgramPlayer& smith, EntityId anvilId,
                         const std::function< uint32_t() >& bars )
        {
            for( uint32_t attempt = 0u; attempt < 10u && bars() == 0u; ++attempt )
            {
                smith.sendTakeFromEntity( anvilId, 0u );
                const uint32_t sentAt = smith.lastServerTime;
                waitUntil( players, [ & ] { return bars() != 0u || smith.hasIslandReached( sentAt + 45u ); } );
            }
        }

        // The characters the two take back at the quit: the smith's holds its two ore left and the bar, the other's
        // its five ore, untouched.
        void expectStoredSmithAndBystander( const ProgramPlayer& smith, const ProgramPlayer& bystander )
        {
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
                       readBackpack( *bystander.pReturned ) );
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
        // The test build's fixed island seed, with no switch given: on some random homelands the walk to the anvil
        // passes so much water that the fluid replication overflows the slow test client's receive queue on a
        // loaded machine.
        ProgramFolder program;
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
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        // Both walk to the anvil; the smith takes its interaction.
        EntityId anvilId = InvalidEntityId;
        ASSERT_TRUE( meetAtTheAnvil( players, 5u, 5u, &anvilId ) ) << program.output();
        const uint16_t copperIndex = smith.replicated.readInventory( smithId )[ StartSlot ].itemIndex.value;
        const auto oreOf = [ & ]( ProgramPlayer& player )
        { return countItems( player, EntityId( player.clientIndex ), copperIndex ); };
        const auto barsOf = [ & ]( ProgramPlayer& player )
        { return countItems( player, EntityId( player.clientIndex ) ) - oreOf( player ); };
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
        takeTheBar( players, smith, anvilId, [ & ] { return barsOf( smith ); } );
        EXPECT_EQ( 1u, barsOf( smith ) ) << program.output();
        EXPECT_EQ( 2u, oreOf( smith ) );
        EXPECT_EQ( 5u, oreOf( intruder ) );

        // The smith leaves the interaction: the anvil offers itself to anyone again.
        smith.sendInteraction( InvalidInteractionHandle );
        ASSERT_TRUE( runUntil( [ & ] { return findFreeOffer( intruder, anvilId ) != nullptr; } ) ) << program.output();

        ASSERT_TRUE( stopAndConfirm( program, players ) );
        ASSERT_TRUE( smith.pReturned->isComplete() ) << program.output();
        ASSERT_TRUE( intruder.pReturned->isComplete() ) << program.output();
        expectStoredSmithAndBystander( smith, intruder );
    }

    // On a fresh universe a guest, whose group may log in but not use crafting stations, and a user, whose group may,
    // walk to the homeland's anvil. The guest presses for the anvil's interaction, again when nothing seems to happen,
    // and is refused each time: the anvil's offer stays free, it never names the guest, and a job the guest asks for
    // takes none of its ore. The user then takes the interaction and crafts a copper bar, which it takes from the
    // anvil's output slot. The characters the two take back at the quit hold the two ore and the bar, and the five ore.
    TEST( CraftingStationProgram, AGuestWithoutTheCraftingRightIsRefusedTheAnvilWhileAUserTakesItAndCrafts )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Anvil", &key,
                                    ", \"canInteractWithCraftingStations\": true }, \"guests\": { \"credentials\": { "
                                    "\"password\": \"visitor-secret\" }, \"canLogin\": true, "
                                    "\"canInteractWithCraftingStations\": false" ) );
        ASSERT_TRUE( startReady( program, "" ) );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Smith", makeNewCharacter( "Ayla", true ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Visitor", makeNewCharacter( "Bryn", true ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, index == 0u ? "arrival-secret" : "visitor-secret" ) )
                << program.output();
            players[ index ]->sendMoves( Vector2{}, 0u, 0u );
        }
        ProgramPlayer& smith = *players[ 0 ];
        ProgramPlayer& visitor = *players[ 1 ];
        const EntityId smithId = EntityId( smith.clientIndex );
        const EntityId visitorId = EntityId( visitor.clientIndex );
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        EntityId anvilId = InvalidEntityId;
        ASSERT_TRUE( meetAtTheAnvil( players, 5u, 5u, &anvilId ) ) << program.output();
        const uint16_t copperIndex = smith.replicated.readInventory( smithId )[ StartSlot ].itemIndex.value;
        const auto oreOf = [ & ]( ProgramPlayer& player )
        { return countItems( player, EntityId( player.clientIndex ), copperIndex ); };
        const auto barsOf = [ & ]( ProgramPlayer& player )
        { return countItems( player, EntityId( player.clientIndex ) ) - oreOf( player ); };

        // The visitor presses for the free offer three times, each once the island has gone past the time in which
        // it takes that input; the anvil never names it its guest and keeps offering itself.
        for( uint32_t press = 0u; press < 3u && !isInteractionGuest( visitor, anvilId, visitorId ); ++press )
        {
            ASSERT_TRUE( runUntil( [ & ] { return findFreeOffer( visitor, anvilId ) != nullptr; } ) )
                << program.output();
            visitor.sendInteraction( findFreeOffer( visitor, anvilId )->handle );
            const uint32_t pressedAt = visitor.lastServerTime;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    return isInteractionGuest( visitor, anvilId, visitorId ) ||
                           visitor.hasIslandReached( pressedAt + PressAgainTicks );
                } ) );
        }
        ASSERT_FALSE( isInteractionGuest( visitor, anvilId, visitorId ) ) << program.output();
        EXPECT_NE( nullptr, findFreeOffer( visitor, anvilId ) );
        const uint32_t recipe = computeCrc32( "recipe_copper_bar", 17u );
        visitor.sendCraft( { CraftingActionType_StartRecipe, uint16_t( anvilId ), recipe } );
        const uint32_t askedAt = visitor.lastServerTime;
        ASSERT_TRUE( runUntil( [ & ] { return visitor.hasIslandReached( askedAt + PressAgainTicks ); } ) );
        EXPECT_EQ( 5u, oreOf( visitor ) );

        // The smith, back beside the anvil (what went on meanwhile may have pushed it off), takes the interaction
        // and crafts there; the bar waits in the anvil's output slot (its first) until the job's second has passed,
        // and a take before moves nothing.
        Vector3 anvilAt{};
        ASSERT_TRUE( smith.replicated.readCreatedPosition( anvilId, &anvilAt ) );
        ASSERT_TRUE( walkBeside( players, smith, anvilAt ) ) << program.output();
        ASSERT_TRUE( craftAt( players, smith, anvilId, recipe, 1u, copperIndex, 3u ) ) << program.output();
        ASSERT_TRUE( runUntil( [ & ] { return isInteractionGuest( visitor, anvilId, smithId ); } ) );
        takeTheBar( players, smith, anvilId, [ & ] { return barsOf( smith ); } );
        EXPECT_EQ( 1u, barsOf( smith ) ) << program.output();
        EXPECT_EQ( 2u, oreOf( smith ) );
        EXPECT_EQ( 5u, oreOf( visitor ) );
        EXPECT_EQ( 0u, barsOf( visitor ) );

        ASSERT_TRUE( stopAndConfirm( program, players ) );
        ASSERT_TRUE( smith.pReturned->isComplete() ) << program.output();
        ASSERT_TRUE( visitor.pReturned->isComplete() ) << program.output();
        expectStoredSmithAndBystander( smith, visitor );
    }

    // On a fresh universe a player queues ten copper bars at the homeland's anvil, its client told of each start on
    // the metrics channel, and leaves the anvil's interaction while they run. A second player takes the interaction
    // and swaps its ore into the anvil's output slot (taking the bars done so far), where no bar fits any more. The
    // bars of the jobs still running drop at the anvil as loot, which the two pick up: all ten reach their
    // inventories, and the characters they take back at the quit hold them. The island's metrics upload to the
    // collector names each finished bar.
    TEST( CraftingStationProgram, ABarTheBlockedOutputSlotCannotTakeDropsAtTheAnvilAndTheMetricsCountEveryJob )
    {
        test::LoopbackHttpServer collector( []( const test::HttpTestRequest& ) { return test::HttpTestResponse{}; } );
        // The test build's fixed island seed (nothing placed by a switch): a homeland whose surroundings let the walk
        // and the loot pick-up go the same way on every run.
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        // The users' group may use crafting stations; the member after the group's rights sends the metrics to the
        // test's collector.
        const std::string more = ", \"canInteractWithCraftingStations\": true }, \"analytics\": { \"collectorUrl\": \"" +
                                 collector.getUrl( "" ) + "\", \"environmentKey\": \"anvil\"";
        ASSERT_TRUE( setUpLoopback( program, address, "Anvil", &key, more.c_str() ) );
        ASSERT_TRUE( startReady( program, "" ) );
        constexpr uint32_t JobCount = 10u;
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >(
            key, "Smith", makeNewCharacter( "Ayla", false, { { StartSlot, CopperOreId, uint16_t( 3u * JobCount ) } } ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Blocker", makeNewCharacter( "Bryn", true ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
            players[ index ]->sendMoves( Vector2{}, 0u, 0u );
        }
        ProgramPlayer& smith = *players[ 0 ];
        ProgramPlayer& blocker = *players[ 1 ];
        const EntityId smithId = EntityId( smith.clientIndex );
        const EntityId blockerId = EntityId( blocker.clientIndex );
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        // The smith's client hears of its jobs' starts on the metrics channel.
        smith.pPlayer->pSockets[ ProtocolChannel_MetricsEvents ] = smith.client.openSocket( ProtocolChannel_MetricsEvents );
        ASSERT_NE( nullptr, smith.pPlayer->pSockets[ ProtocolChannel_MetricsEvents ] );
        std::vector< uint32_t > startedRecipes;
        smith.afterFrame = [ & ]
        {
            for( std::vector< uint8_t > bytes = smith.pPlayer->receive( ProtocolChannel_MetricsEvents ); !bytes.empty();
                 bytes = smith.pPlayer->receive( ProtocolChannel_MetricsEvents ) )
            {
                BaseMetricsMessage base{};
                ItemCraftingStartedMetricsMessage started{};
                if( smith.pPlayer->decode( bytes, &base, &BaseMetricsMessageDescription ) &&
                    base.type == MetricsEventTypeCrc_ItemCraftingStarted &&
                    smith.pPlayer->decode( bytes, &started, &ItemCraftingStartedMetricsMessageDescription ) )
                {
                    startedRecipes.push_back( started.recipeId );
                }
            }
        };
        EntityId anvilId = InvalidEntityId;
        ASSERT_TRUE( meetAtTheAnvil( players, 3u * JobCount, 5u, &anvilId ) ) << program.output();
        const uint16_t copperIndex = smith.replicated.readInventory( smithId )[ StartSlot ].itemIndex.value;
        const auto oreOf = [ & ]( ProgramPlayer& player )
        { return countItems( player, EntityId( player.clientIndex ), copperIndex ); };
        const auto barsOf = [ & ]( ProgramPlayer& player )
        { return countItems( player, EntityId( player.clientIndex ) ) - oreOf( player ); };

        const uint32_t recipe = computeCrc32( "recipe_copper_bar", 17u );
        ASSERT_TRUE( craftAt( players, smith, anvilId, recipe, JobCount, copperIndex, 3u ) ) << program.output();
        // The smith walks off the job, which runs on; the blocker takes the anvil and swaps its five ore with what
        // lies in the output slot (the anvil's first slot).
        smith.sendInteraction( InvalidInteractionHandle );
        ASSERT_TRUE( takeInteraction( players, blocker, anvilId ) ) << program.output();
        blocker.sendTransfer( { uint16_t( blockerId ), StartSlot, uint16_t( anvilId ), 0u, true, 0xffffu } );
        ASSERT_TRUE( runUntil( [ & ] { return oreOf( blocker ) == 0u; } ) ) << program.output();
        const uint32_t takenWithTheSwap = barsOf( blocker );
        ASSERT_LT( takenWithTheSwap, JobCount ) << "every job was done before the output slot was blocked";
        // Nobody takes from the anvil any more: the later bars reach the players as loot.
        ASSERT_TRUE( runUntil( [ & ] { return barsOf( smith ) + barsOf( blocker ) == JobCount; } ) )
            << barsOf( smith ) << " + " << barsOf( blocker ) << "\n"
            << program.output();
        EXPECT_EQ( 0u, oreOf( smith ) );
        EXPECT_EQ( 0u, oreOf( blocker ) );
        EXPECT_EQ( std::vector< uint32_t >( JobCount, recipe ), startedRecipes );

        // The quit uploads what the island's metrics hold; the characters taken back hold the bars.
        ASSERT_TRUE( stopAndConfirm( program, players ) );
        const uint32_t barId = computeCrc32( "copper_bar", 10u );
        uint32_t storedBars = 0u;
        for( ProgramPlayer* pPlayer : { &smith, &blocker } )
        {
            ASSERT_TRUE( pPlayer->pReturned->isComplete() ) << program.output();
            for( const char* pRange : { "IBP", "IAB" } )
            {
                for( const StoredStack& stack : readBackpack( *pPlayer->pReturned, pRange ) )
                {
                    storedBars += stack.itemId == barId ? stack.count : 0u;
                }
            }
        }
        EXPECT_EQ( JobCount, storedBars );
        EXPECT_EQ( JobCount, countInUploads( collector, "\"recipeId\":" + std::to_string( recipe ) + ",\"itemId\":" +
                                                            std::to_string( barId ) + ",\"itemName\":\"Copper bar\"" ) )
            << program.output();
    }
}  // namespace quor
