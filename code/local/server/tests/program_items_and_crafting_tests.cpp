// Items in the players' hands: stacks moved, dropped and picked up, crafted at a station, bought, given as a
// gift, worn.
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
    namespace
    {
        // The credits of a character save game as the program stored it; 0xffffffff when it has none.
        uint32_t readCredits( const CharacterDataTransfer& character )
        {
            uint32_t credits = 0xffffffffu;
            readCharacterDocument( character,
                                   [ & ]( SaveDataLoadState* pState )
                                   {
                                       if( pState->enterObject( CharacterDocumentEntityName ) &&
                                           pState->enterObject( CharacterDocumentComponentDataName ) &&
                                           pState->enterObject( CharacterDocumentPlayerControlName ) )
                                       {
                                           pState->readUInt32( &credits, "C" );
                                       }
                                   } );
            return credits;
        }
    }  // namespace

    namespace
    {
        // The loopback settings of the test with the chests' right for the users' group (which opening a gift box
        // takes) and the gift list's URLs.
        void writeGiftSettings( ProgramFolder& program, const std::string& address, const std::string& giftUrls )
        {
            program.m_useTestSessionAddress = false;
            const std::string port = address.substr( address.find( ':' ) + 1u );
            test::writeTextFile( program.path( "server_config.json" ),
                                 "{ \"basicServerData\": { \"name\": \"Gifts\", \"ipv4\": \"127.0.0.1\", \"port\": " +
                                     port +
                                     " }, \"users\": { \"credentials\": { \"password\": \"arrival-secret\" }, "
                                     "\"canLogin\": true, \"canModifyWorld\": true, \"canInteractWithChests\": true }, "
                                     "\"giftListUrl\": \"" +
                                     giftUrls + "\" }" );
        }

        // The id of the last gift a character took, as the program stored it with the character's player inventory
        // (all zero: none).
        std::vector< uint8_t > readLastGift( const CharacterDataTransfer& character )
        {
            std::vector< uint8_t > id;
            readCharacterComponent( character, "PlayerInventoryComponent",
                                    [ & ]( SaveDataStream& stream )
                                    {
                                        uint8_t bytes[ 16 ] = {};
                                        if( stream.readBinary( bytes, sizeof( bytes ), "GG" ) == sizeof( bytes ) )
                                        {
                                            id.assign( bytes, bytes + sizeof( bytes ) );
                                        }
                                    } );
            return id;
        }
    }  // namespace

    // A player moves a stack between two slots of its own inventory with a versioned transfer and its client reads
    // the move in its player's replicated inventory (the other client, which has that entity too, reads the same);
    // another player's transfer naming the first player's inventory changes nothing. At the quit each takes back its character with
    // the stack where its owner moved it, and a player who comes back to a restarted server finds it there again.
    TEST( ServerProgram, AStackMovedByItsPlayerStaysMovedAcrossLogoutAndRestartAndNoOtherPlayerCanMoveIt )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Moving" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        const std::vector< StoredStack > moved = { { MovedSlot, CopperOreId, 5u } };

        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "moving" : "after the restart" );
            ASSERT_TRUE( startReady( program, "" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            players.push_back( std::make_unique< ProgramPlayer >(
                key, "Owner", round == 0u ? makeNewCharacter( "Ayla", true ) : returned ) );
            if( round == 0u )
            {
                players.push_back( std::make_unique< ProgramPlayer >( key, "Other", makeNewCharacter( "Bryn" ) ) );
            }
            for( uint32_t index = 0u; index < players.size(); ++index )
            {
                players[ index ]->acknowledging = true;
                ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
            }
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    bool all = true;
                    for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                    {
                        all = all && pPlayer->ownEntityCreated;
                    }
                    return all;
                } ) )
                << program.output();

            // The five copper ore as the owner's client sees its inventory: in which slot, the rest empty.
            ProgramPlayer& owner = *players[ 0 ];
            const EntityId ownerId = EntityId( owner.clientIndex );
            uint16_t copperIndex = InvalidItemIndex;
            const auto holdsOreIn = [ & ]( const ProgramPlayer& viewer, uint16_t slot )
            {
                const std::vector< ItemStack > stacks = viewer.replicated.readInventory( ownerId );
                uint32_t held = 0u;
                for( uint32_t index = 0u; index < stacks.size(); ++index )
                {
                    held += stacks[ index ].itemIndex.value != InvalidItemIndex ? 1u : 0u;
                }
                return held == 1u && stacks[ slot ].stackSizeOrPideId == 5u &&
                       ( copperIndex == InvalidItemIndex || stacks[ slot ].itemIndex.value == copperIndex );
            };
            if( round == 0u )
            {
                ProgramPlayer& other = *players[ 1 ];
                const uint16_t ownerInventory = uint16_t( owner.clientIndex );
                ASSERT_TRUE( runUntil( [ & ] { return holdsOreIn( owner, StartSlot ); } ) ) << program.output();
                copperIndex = owner.replicated.readInventory( ownerId )[ StartSlot ].itemIndex.value;
                // Every state is applied with the next one the island accepts; the owner's client sees the move in
                // its replicated inventory, and so does every other client that has the owner's entity.
                // (Whether it comes as a delta or a whole state depends on which states the client had acknowledged
                // by then, which the load of the machine decides.)
                owner.sendTransfer( { ownerInventory, StartSlot, ownerInventory, MovedSlot, false, 0xffffu } );
                ASSERT_TRUE( runUntil( [ & ] { return holdsOreIn( owner, MovedSlot ); } ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return holdsOreIn( other, MovedSlot ); } ) ) << program.output();
                // Then the other player tries to take the moved stack into its own inventory.
                other.sendTransfer( { ownerInventory, MovedSlot, uint16_t( other.clientIndex ), 0u, false, 0xffffu } );
                const std::string refused = "[ServerPlayerControlComponent::handleInventoryTransferAction] Player " +
                                            std::to_string( other.clientIndex ) + " may not use the inventory of entity " +
                                            std::to_string( ownerInventory ) + ".\n";
                ASSERT_TRUE( runUntil( [ & ] { return contains( program.output(), refused ); } ) ) << program.output();
                EXPECT_TRUE( holdsOreIn( owner, MovedSlot ) );
                const EntityId otherId = EntityId( other.clientIndex );
                ASSERT_TRUE( runUntil( [ & ] { return other.replicated.readInventory( otherId ).size() == 69u; } ) );
                for( const ItemStack& stack : other.replicated.readInventory( otherId ) )
                {
                    EXPECT_EQ( stack.itemIndex.value, InvalidItemIndex );
                }
            }
            else
            {
                // Back on a restarted server, the stack is where its owner left it.
                ASSERT_TRUE( runUntil( [ & ] { return holdsOreIn( owner, MovedSlot ); } ) ) << program.output();
            }

            ASSERT_TRUE( stopAndConfirm( program, players ) );
            ASSERT_TRUE( players[ 0 ]->pReturned->isComplete() ) << program.output();
            EXPECT_EQ( moved, readBackpack( *players[ 0 ]->pReturned ) ) << program.output();
            if( round == 0u )
            {
                ASSERT_TRUE( players[ 1 ]->pReturned->isComplete() );
                EXPECT_TRUE( readBackpack( *players[ 1 ]->pReturned ).empty() );
            }
            returned.assign( players[ 0 ]->pReturned->data,
                             players[ 0 ]->pReturned->data + players[ 0 ]->pReturned->size );
            players.clear();
        }
    }

    // A player drops its stack into the world beside another player: the stack becomes a loot entity, which the other
    // player (the dropper may not take it back at once) collects; both clients read it in the replicated inventories.
    TEST( ServerProgram, AStackDroppedBesideAnotherPlayerIsPickedUpByIt )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Looting" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        // The players arrive on flat ground (the island's own spawn column can lie over a hole, which puts the two
        // of them far apart).
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
        std::vector< std::unique_ptr< ProgramPlayer > >& players = scene.players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Dropper", makeNewCharacter( "Ayla", true ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Picker", makeNewCharacter( "Bryn" ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
        }
        ProgramPlayer& dropper = *players[ 0 ];
        ProgramPlayer& picker = *players[ 1 ];
        const EntityId dropperId = EntityId( dropper.clientIndex );
        const EntityId pickerId = EntityId( picker.clientIndex );
        // The copper ore a client sees in a player's inventory, over all its slots.
        const auto countOre = [ & ]( const ProgramPlayer& viewer, EntityId owner, uint16_t copperIndex )
        { return countItems( viewer, owner, copperIndex ); };
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                const std::vector< ItemStack > stacks = dropper.replicated.readInventory( dropperId );
                return stacks.size() == 69u && stacks[ StartSlot ].stackSizeOrPideId == 5u &&
                       picker.replicated.readInventory( pickerId ).size() == 69u;
            } ) )
            << program.output();
        const uint16_t copperIndex = dropper.replicated.readInventory( dropperId )[ StartSlot ].itemIndex.value;
        // Both stand where they landed (a player whose client sends no input hangs where it arrived), within the
        // pickup range of each other.
        dropper.sendMoves( Vector2{}, 0u, 0u );
        picker.sendMoves( Vector2{}, 0u, 0u );
        Vector3 dropperAt{};
        Vector3 pickerAt{};
        Vector3 lastDropperAt{};
        Vector3 lastPickerAt{};
        uint32_t stillSince = 0u;
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                Quaternion facing{};
                if( !dropper.replicated.readTransform( dropperId, &dropperAt, &facing ) ||
                    !dropper.replicated.readTransform( pickerId, &pickerAt, &facing ) )
                {
                    return false;
                }
                if( memcmp( &dropperAt, &lastDropperAt, sizeof( Vector3 ) ) != 0 ||
                    memcmp( &pickerAt, &lastPickerAt, sizeof( Vector3 ) ) != 0 )
                {
                    lastDropperAt = dropperAt;
                    lastPickerAt = pickerAt;
                    stillSince = dropper.inputsSent;
                }
                return dropper.inputsSent >= stillSince + 15u;
            } ) )
            << program.output();
        const float apartX = dropperAt.x - pickerAt.x;
        const float apartY = dropperAt.y - pickerAt.y;
        const float apartZ = dropperAt.z - pickerAt.z;
        ASSERT_LT( apartX * apartX + apartY * apartY + apartZ * apartZ, 9.0f )
            << dropperAt.x << " " << dropperAt.y << " " << dropperAt.z << " / " << pickerAt.x << " " << pickerAt.y
            << " " << pickerAt.z;
        // The target inventory 0xffff drops into the world; the size 0xffff takes the whole stack.
        dropper.sendTransfer( { uint16_t( dropperId ), StartSlot, 0xffffu, 0u, false, 0xffffu } );
        ASSERT_TRUE( scene.runUntil( [ & ] { return countOre( picker, pickerId, copperIndex ) == 5u; } ) ) << program.output();
        EXPECT_EQ( 0u, countOre( dropper, dropperId, copperIndex ) );
        // The dropper's client sees the picker's inventory change too.
        EXPECT_TRUE( scene.runUntil( [ & ] { return countOre( dropper, pickerId, copperIndex ) == 5u; } ) );

        ASSERT_TRUE( scene.stop() );
        // The dropper's saved backpack is empty (the picker's ore went to its action bar, the first place a pickup
        // fills).
        ASSERT_TRUE( players[ 0 ]->pReturned->isComplete() ) << program.output();
        EXPECT_TRUE( readBackpack( *players[ 0 ]->pReturned ).empty() );
    }

    // A player beside a forge (placed there by the test build) takes the forge's interaction and crafts a copper bar
    // from three of its five copper ore: the three leave its replicated inventory as the job starts; the bar waits
    // in the forge's output slot, from where the player takes it into its own inventory once the job's second has
    // passed. The character it takes back at the quit holds the two ore left and the bar.
    TEST( ServerProgram, APlayerCraftsAtAStationBesideItAndTakesTheProductIntoItsInventory )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Crafting",
                                  ", \"canInteractWithCraftingStations\": true" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        ASSERT_TRUE( startReady( program, "-testForgeBesideArrival" ) );
        ProgramPlayer crafter( key, "Crafter", makeNewCharacter( "Ayla", true ) );
        ASSERT_TRUE( arriveAcknowledging( crafter, address ) ) << program.output();
        // Inputs from the start: the player falls onto the ground, where the forge is then placed beside it.
        crafter.sendMoves( Vector2{}, 0u, 0u );
        const EntityId crafterId = EntityId( crafter.clientIndex );
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( crafter, done ); };
        const uint32_t forgeTemplate = computeCrc32( "forge", 5u );
        EntityId forgeId = InvalidEntityId;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                forgeId = findReplicatedEntity( crafter, forgeTemplate, forgeId );
                const std::vector< ItemStack > stacks = crafter.replicated.readInventory( crafterId );
                return crafter.ownEntityCreated && forgeId != InvalidEntityId && stacks.size() == 69u &&
                       stacks[ StartSlot ].stackSizeOrPideId == 5u;
            } ) )
            << "own entity " << crafter.ownEntityCreated << ", forge " << forgeId << ", entities "
            << crafter.replicated.entities.size() << "\n"
            << program.output();
        const uint16_t copperIndex = crafter.replicated.readInventory( crafterId )[ StartSlot ].itemIndex.value;
        // The player's stacks other than the ore: {item index, count}.
        const auto otherStacks = [ & ]
        {
            std::vector< std::pair< uint16_t, uint16_t > > others;
            for( const ItemStack& stack : crafter.replicated.readInventory( crafterId ) )
            {
                if( stack.itemIndex.value != InvalidItemIndex && stack.itemIndex.value != copperIndex )
                {
                    others.emplace_back( stack.itemIndex.value, stack.stackSizeOrPideId );
                }
            }
            return others;
        };
        const auto oreCount = [ & ] { return countItems( crafter, crafterId, copperIndex ); };
        // Standing where it landed: the forge is within reach.
        Vector3 seen{};
        Quaternion facing{};
        StillWatch still( crafter, crafterId, &seen, &facing, false );
        ASSERT_TRUE( runUntil( [ & ] { return still(); } ) ) << program.output();
        // The forge serves the player in its interaction.
        ASSERT_TRUE( takeInteraction( crafter, crafter, forgeId ) ) << program.output();

        crafter.sendCraft( { CraftingActionType_StartRecipe, uint16_t( forgeId ),
                             computeCrc32( "recipe_copper_bar", 17u ) } );
        ASSERT_TRUE( runUntil( [ & ] { return oreCount() == 2u; } ) ) << program.output();
        EXPECT_TRUE( otherStacks().empty() );

        // The product is the forge's until the player takes it out of the output slot (the forge's first slot); a
        // take before the job is done moves nothing, and the player asks again.
        for( uint32_t attempt = 0u; attempt < 10u && otherStacks().empty(); ++attempt )
        {
            crafter.sendTransfer( { uint16_t( forgeId ), 0u, uint16_t( crafterId ), 0xffffu, false, 0xffffu } );
            const uint32_t sent = crafter.inputsSent;
            runUntil( [ & ] { return !otherStacks().empty() || crafter.inputsSent >= sent + 45u; } );
        }
        const std::vector< std::pair< uint16_t, uint16_t > > others = otherStacks();
        ASSERT_EQ( 1u, others.size() ) << program.output();
        EXPECT_EQ( 1u, others[ 0 ].second );
        EXPECT_EQ( 2u, oreCount() );

        ASSERT_TRUE( stopAndConfirm( program, crafter ) );
        ASSERT_TRUE( crafter.pReturned->isComplete() ) << program.output();
        std::vector< StoredStack > stored = readBackpack( *crafter.pReturned );
        ASSERT_EQ( 2u, stored.size() ) << program.output();
        const uint32_t barId = computeCrc32( "copper_bar", 10u );
        const StoredStack& ore = stored[ 0 ].itemId == CopperOreId ? stored[ 0 ] : stored[ 1 ];
        const StoredStack& bar = stored[ 0 ].itemId == CopperOreId ? stored[ 1 ] : stored[ 0 ];
        EXPECT_EQ( ( StoredStack{ StartSlot, CopperOreId, 2u } ), ore );
        EXPECT_EQ( barId, bar.itemId );
        EXPECT_EQ( 1u, bar.count );
    }

    // A player placed at the start of a flat lane drops its stack beside it: the stack becomes a loot entity that the
    // player does not take back at once. It walks more than four voxels along the lane, where the loot stays where
    // it lies, waits past the two seconds in which a dropper cannot collect its own loot, and walks back: near the
    // loot again, it collects it, and the loot entity is gone from what its client holds.
    TEST( ServerProgram, APlayerWalkingBackOverTheStackItDroppedPicksItUp )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Walkover", "-testArrivalBefore lane" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        ProgramPlayer walker( key, "Walker", makeNewCharacter( "Ayla", true ) );
        ASSERT_TRUE( arriveAcknowledging( walker, address ) ) << program.output();
        // The placement holds for client 0 exactly.
        ASSERT_EQ( 0u, walker.clientIndex );
        const EntityId walkerId = EntityId( walker.clientIndex );
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( walker, done ); };
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                const std::vector< ItemStack > stacks = walker.replicated.readInventory( walkerId );
                return walker.ownEntityCreated && stacks.size() == 69u && stacks[ StartSlot ].stackSizeOrPideId == 5u;
            } ) )
            << program.output() << test::readTextFile( program.path( "stderr.txt" ) );
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        const uint16_t copperIndex = walker.replicated.readInventory( walkerId )[ StartSlot ].itemIndex.value;
        const auto oreCount = [ & ] { return countItems( walker, walkerId, copperIndex ); };
        // The entities the client holds besides the walker's own.
        const auto otherEntities = [ & ]
        {
            std::vector< EntityId > others;
            for( const auto& entry : walker.replicated.entities )
            {
                if( entry.first != walkerId )
                {
                    others.push_back( entry.first );
                }
            }
            return others;
        };
        const std::vector< EntityId > before = otherEntities();
        Vector3 seen{};
        Quaternion facing{};
        StillWatch still( walker, walkerId, &seen, &facing, true );
        auto standing = [ & ] { return still(); };
        auto along = [ & ] { return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ ); };
        walker.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( standing ) ) << program.output();
        EXPECT_NEAR( placeX, seen.x, 0.05f );
        EXPECT_NEAR( placeZ, seen.z, 0.05f );

        // Dropped: the ore leaves the inventory and lies as one new entity.
        walker.sendTransfer( { uint16_t( walkerId ), StartSlot, 0xffffu, 0u, false, 0xffffu } );
        ASSERT_TRUE( runUntil( [ & ] { return oreCount() == 0u && otherEntities().size() == before.size() + 1u; } ) )
            << program.output();
        const uint32_t droppedAt = walker.inputsSent;
        EntityId loot = InvalidEntityId;
        for( EntityId id : otherEntities() )
        {
            loot = std::find( before.begin(), before.end(), id ) == before.end() ? id : loot;
        }
        ASSERT_NE( InvalidEntityId, loot );

        // Away along the lane, more than four voxels from where the loot lies (one voxel from the start).
        const Vector2 stick{ float( towardsX ), float( towardsZ ) };
        walker.sendMoves( stick, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return walker.replicated.readTransform( walkerId, &seen, &facing ) && along() >= 6.0f; } ) )
            << seen.x << " " << seen.y << " " << seen.z << "\n"
            << program.output();
        walker.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( standing ) ) << program.output();
        EXPECT_NEAR( placeY, seen.y, 0.05f );
        // Past the dropper's two seconds (every input is at least one tick), still far from it: nothing collected.
        ASSERT_TRUE( runUntil( [ & ] { return walker.inputsSent >= droppedAt + 90u; } ) );
        EXPECT_EQ( 0u, oreCount() );
        EXPECT_EQ( 1u, walker.replicated.entities.count( loot ) );

        // Back to the start: the loot comes to the player and is collected.
        walker.sendMoves( Vector2{ -stick.x, -stick.y }, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return walker.replicated.readTransform( walkerId, &seen, &facing ) && along() <= 0.5f; } ) )
            << seen.x << " " << seen.y << " " << seen.z << "\n"
            << program.output();
        walker.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( [ & ] { return oreCount() == 5u && walker.replicated.entities.count( loot ) == 0u; } ) )
            << oreCount() << "\n"
            << program.output();

        ASSERT_TRUE( stopAndConfirm( program, walker ) );
    }

    // A player who talks to the shopkeeper (takes the dialog it offers) buys three copper ore from its shop: the ore
    // shows in the player's replicated inventory, the price (3 x twice the sell value of 2) leaves the credits, and
    // after a restart the player comes back with both.
    TEST( ServerProgram, APlayerBuysFromTheShopkeeperAndKeepsThePurchaseAcrossARestart )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Shop", ", \"canInteractWithNPCs\": true" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "buying" : "after the restart" );
            ASSERT_TRUE(
                startReady( program, round == 0u ? "-testArrivalBefore lane -testShopkeeperBesideArrival" : "" ) );
            ProgramPlayer player( key, "Buyer", round == 0u ? makeNewCharacter( "Ayla", false, {}, 0u, 100u ) : returned );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            const EntityId playerId = EntityId( player.clientIndex );
            player.sendMoves( Vector2{}, 0u, 0u );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
            const auto copperOre = [ & ] { return countItems( player, playerId ); };
            if( round == 0u )
            {
                // The shopkeeper stands beside the landed player and offers its dialog (the only host there that
                // is not a player).
                const auto findDialog = [ & ]() -> const InteractionProtocolData*
                {
                    for( const InteractionProtocolData& offer : player.interactions )
                    {
                        if( offer.hostId >= 4u && offer.isOffered )
                        {
                            return &offer;
                        }
                    }
                    return nullptr;
                };
                const auto describeOffers = [ & ]
                {
                    std::string text = std::to_string( player.interactions.size() ) + " offers:";
                    for( const InteractionProtocolData& offer : player.interactions )
                    {
                        text += " {host " + std::to_string( offer.hostId ) + " type " +
                                std::to_string( offer.typeIndex ) + " offered " + std::to_string( offer.isOffered ) +
                                " guest " + std::to_string( offer.acceptedGuestId ) + "}";
                    }
                    return text;
                };
                ASSERT_TRUE( runUntil( [ & ] { return findDialog() != nullptr; } ) )
                    << describeOffers() << "\n" << program.output();
                EXPECT_TRUE( contains( program.output(), "[test] shopkeeper_tamsin at " ) );
                const InteractionProtocolData dialog = *findDialog();
                const EntityId keeper = dialog.hostId;
                EXPECT_EQ( 0u, copperOre() );
                player.sendInteraction( dialog.handle );
                ASSERT_TRUE( runUntil(
                    [ & ]
                    {
                        const InteractionProtocolData* pOffer = findDialog();
                        return pOffer == nullptr ? false : pOffer->acceptedGuestId == playerId;
                    } ) )
                    << describeOffers() << "\n" << program.output();
                // The character takes the player as its partner on its next update.
                const uint32_t accepted = player.worldStates;
                ASSERT_TRUE( runUntil( [ & ] { return player.worldStates >= accepted + 10u; } ) );
                TradeItemEventData buy{};
                buy.sourceInventoryId = keeper;
                buy.sourceSlotIndex = 1u;  // the shop's second slot: copper ore without end
                buy.targetInventoryId = playerId;
                buy.itemId = CopperOreId;
                buy.count = 3u;
                player.sendTrade( buy );
            }
            ASSERT_TRUE( runUntil( [ & ] { return copperOre() == 3u; } ) ) << copperOre() << "\n" << program.output();

            ASSERT_TRUE( stopAndConfirm( program, player ) );
            ASSERT_TRUE( player.pReturned->isComplete() ) << program.output();
            EXPECT_EQ( 88u, readCredits( *player.pReturned ) );
            // Bought goods go to the action bar first.
            uint32_t stored = 0u;
            for( const char* pArray : { "IAB", "IBP" } )
            {
                for( const StoredStack& stack : readBackpack( *player.pReturned, pArray ) )
                {
                    stored += stack.itemId == CopperOreId ? stack.count : 0u;
                }
            }
            EXPECT_EQ( 3u, stored );
            returned.assign( player.pReturned->data, player.pReturned->data + player.pReturned->size );
        }
    }

    // The server's gift list comes from a web server of the test on 127.0.0.1: the first URL answers 404, the second
    // the gift, three copper ore. A gift box stands beside the landed player, whose client is told that a gift waits.
    // A take from the box's slot before the player opens it is refused. The player opens the box and closes it
    // without taking: the box is offered again and the gift still waits. The player opens the box again (accepts its
    // interaction), which puts the gift into the box's slot, and takes the stack from there into its own inventory:
    // its client sees the ore and is told that no gift waits any more; putting the ore back into the box is refused. After a restart the player comes back to a box:
    // the same gift, still served, waits for a new character but not for it, and opening the box again gives it
    // nothing.
    TEST( ServerProgram, APlayerTakesTheServersGiftFromAGiftBoxOnceAndNotAgainAfterARestart )
    {
        const std::string giftId = "0b86a2d8-0a8d-4b09-9649-cedc2a27b1a9";
        const std::string giftBody = "{\"Gift\":{\"Id\":\"" + giftId + "\",\"ItemId\":" + std::to_string( CopperOreId ) +
                                     ",\"StackSize\":3,\"StartDate\":1,\"EndDate\":4102444800}}";
        test::LoopbackHttpServer web(
            [ & ]( const test::HttpTestRequest& request )
            {
                test::HttpTestResponse response;
                if( request.path == "/gift.json" )
                {
                    response.headers.emplace_back( "Content-Type", "application/json" );
                    response.body = giftBody;
                }
                else
                {
                    response.status = 404;
                    response.reason = "Not Found";
                }
                return response;
            } );
        const auto giftRequests = [ & ]
        {
            size_t count = 0u;
            for( const test::HttpTestRequest& request : web.getRequests() )
            {
                count += request.method == "GET" && request.path == "/gift.json" ? 1u : 0u;
            }
            return count;
        };
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        writeGiftSettings( program, address, web.getUrl( "/missing" ) + "#" + web.getUrl( "/gift.json" ) );
        SessionKey key{};
        ASSERT_EQ( session::parseSessionKey( &key, DefaultSessionKeyText ), ErrorId_Ok );
        const uint32_t boxTemplate = computeCrc32( "gift_box", 8u );
        std::vector< uint8_t > returned;
        std::vector< uint8_t > claimed;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "taking the gift" : "after the restart" );
            const size_t requestsBefore = giftRequests();
            // The box is not kept with its chunk: each start places one.
            ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testGiftBoxBesideArrival" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            players.push_back( std::make_unique< ProgramPlayer >(
                key, "Gifted", round == 0u ? makeNewCharacter( "Ayla" ) : returned ) );
            ProgramPlayer& player = *players[ 0 ];
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            player.sendMoves( Vector2{}, 0u, 0u );
            const EntityId playerId = EntityId( player.clientIndex );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
            EntityId boxId = InvalidEntityId;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    boxId = findReplicatedEntity( player, boxTemplate, boxId );
                    return player.ownEntityCreated && boxId != InvalidEntityId &&
                           player.replicated.readInventory( playerId ).size() == 69u;
                } ) )
                << program.output();
            const auto copperOre = [ & ] { return countItems( player, playerId ); };
            const auto findBoxOffer = [ & ]() -> const InteractionProtocolData*
            {
                for( const InteractionProtocolData& offer : player.interactions )
                {
                    if( offer.hostId == boxId && offer.isOffered )
                    {
                        return &offer;
                    }
                }
                return nullptr;
            };
            // Opens the box and asks for its slot's stack again and again (a take before the gift lies there moves
            // nothing), each time until the island has run a second past it, at most the given number of times.
            const auto openAndTake = [ & ]( uint32_t attempts )
            {
                const InteractionProtocolData* pOffer = findBoxOffer();
                if( pOffer == nullptr )
                {
                    ADD_FAILURE() << "the box offers nothing";
                    return;
                }
                player.sendInteraction( pOffer->handle );
                for( uint32_t attempt = 0u; attempt < attempts && copperOre() == 0u; ++attempt )
                {
                    player.sendTakeFromEntity( boxId, 0u );
                    const uint32_t sentAt = player.lastServerTime;
                    runUntil( [ & ] { return copperOre() != 0u || player.hasIslandReached( sentAt + 30u ); } );
                }
            };
            // As a client sees the box: open to anyone (offered, no guest), or the given player's.
            const auto boxFreeFor = [ & ]( const ProgramPlayer& viewer )
            {
                for( const InteractionProtocolData& offer : viewer.interactions )
                {
                    if( offer.hostId == boxId && offer.isOffered && offer.acceptedGuestId == InvalidEntityId )
                    {
                        return true;
                    }
                }
                return false;
            };
            const auto boxIsPlayers = [ & ]
            {
                for( const InteractionProtocolData& offer : player.interactions )
                {
                    if( offer.hostId == boxId && offer.acceptedGuestId == playerId )
                    {
                        return true;
                    }
                }
                return false;
            };
            const auto boxFreeAgain = [ & ] { return boxFreeFor( player ); };
            // The landed player stands beside the box, which offers itself.
            ASSERT_TRUE( runUntil( [ & ] { return findBoxOffer() != nullptr; } ) ) << program.output();
            // The gift list is asked for at the start (both URLs; the first answers 404).
            ASSERT_TRUE( runUntil( [ & ] { return giftRequests() > requestsBefore; } ) ) << program.output();
            if( round == 0u )
            {
                ASSERT_TRUE( runUntil( [ & ] { return player.newGiftAvailable; } ) ) << program.output();
                EXPECT_EQ( 0u, copperOre() );
                // Standing beside the box grants nothing: only the accepted interaction opens its inventory.
                player.sendTakeFromEntity( boxId, 0u );
                const std::string refused = "[ServerPlayerControlComponent::handleInventoryTransferAction] Player " +
                                            std::to_string( player.clientIndex ) +
                                            " may not use the inventory of entity " + std::to_string( boxId ) + ".\n";
                ASSERT_TRUE( runUntil( [ & ] { return contains( program.output(), refused ); } ) ) << program.output();
                // Opened and closed without taking: the box is the player's, then offered to anyone again, and the
                // gift still waits.
                player.sendInteraction( findBoxOffer()->handle );
                ASSERT_TRUE( runUntil( boxIsPlayers ) ) << program.output();
                player.sendInteraction( InvalidInteractionHandle );
                ASSERT_TRUE( runUntil( [ & ] { return !boxIsPlayers() && boxFreeAgain(); } ) ) << program.output();
                EXPECT_EQ( 0u, copperOre() );
                EXPECT_TRUE( player.newGiftAvailable );
                openAndTake( 20u );
                ASSERT_EQ( 3u, copperOre() ) << program.output();
                // The box only gives: the ore put back is refused and stays with the player.
                const std::vector< ItemStack > own = player.replicated.readInventory( playerId );
                uint16_t oreSlot = 0u;
                while( oreSlot < own.size() && own[ oreSlot ].itemIndex.value == InvalidItemIndex )
                {
                    ++oreSlot;
                }
                ASSERT_LT( oreSlot, own.size() );
                player.sendTransfer( { uint16_t( playerId ), oreSlot, uint16_t( boxId ), 0u, false, 0xffffu } );
                const std::string takeOnly = "[ServerPlayerControlComponent::handleInventoryTransferAction] Player " +
                                             std::to_string( player.clientIndex ) +
                                             " may only take from the inventory of entity " + std::to_string( boxId ) +
                                             ".\n";
                ASSERT_TRUE( runUntil( [ & ] { return contains( program.output(), takeOnly ); } ) )
                    << program.output();
                EXPECT_EQ( 3u, copperOre() );
                ASSERT_TRUE( runUntil( [ & ] { return !player.newGiftAvailable; } ) ) << program.output();
                bool asked404 = false;
                for( const test::HttpTestRequest& request : web.getRequests() )
                {
                    asked404 = asked404 || request.path == "/missing";
                }
                EXPECT_TRUE( asked404 );
            }
            else
            {
                // A new character is told of the gift: it is active on this island, and the player who took it is
                // not told of it again.
                players.push_back( std::make_unique< ProgramPlayer >( key, "Newcomer", makeNewCharacter( "Bryn" ) ) );
                ProgramPlayer& newcomer = *players[ 1 ];
                newcomer.acknowledging = true;
                ASSERT_TRUE( arriveBeside( players, 1u, address, "arrival-secret" ) ) << program.output();
                newcomer.sendMoves( Vector2{}, 0u, 0u );
                ASSERT_TRUE( runUntil( [ & ] { return newcomer.newGiftAvailable; } ) ) << program.output();
                ASSERT_TRUE( runIslandTicks( player, 30u, { &newcomer } ) ) << program.output();
                EXPECT_FALSE( player.newGiftAvailable );
                EXPECT_EQ( 3u, copperOre() );
                // Opening the box again puts nothing out for it.
                openAndTake( 6u );
                EXPECT_EQ( 3u, copperOre() ) << program.output();
                EXPECT_FALSE( player.newGiftAvailable );
                // Once the player has closed it, the newcomer opens the same box and is handed the gift.
                ASSERT_TRUE( runUntil( boxIsPlayers ) ) << program.output();
                player.sendInteraction( InvalidInteractionHandle );
                ASSERT_TRUE( runUntil( [ & ] { return !boxIsPlayers() && boxFreeFor( newcomer ); } ) )
                    << program.output();
                const EntityId newcomerId = EntityId( newcomer.clientIndex );
                const auto newcomerOre = [ & ] { return countItems( newcomer, newcomerId ); };
                for( const InteractionProtocolData& offer : newcomer.interactions )
                {
                    if( offer.hostId == boxId && offer.isOffered )
                    {
                        newcomer.sendInteraction( offer.handle );
                        break;
                    }
                }
                for( uint32_t attempt = 0u; attempt < 20u && newcomerOre() == 0u; ++attempt )
                {
                    newcomer.sendTakeFromEntity( boxId, 0u );
                    const uint32_t sentAt = newcomer.lastServerTime;
                    runUntil( [ & ] { return newcomerOre() != 0u || newcomer.hasIslandReached( sentAt + 30u ); } );
                }
                EXPECT_EQ( 3u, newcomerOre() ) << program.output();
                EXPECT_TRUE( runUntil( [ & ] { return !newcomer.newGiftAvailable; } ) ) << program.output();
                EXPECT_EQ( 3u, copperOre() );
            }

            ASSERT_TRUE( stopAndConfirm( program, players ) );
            ASSERT_TRUE( player.pReturned->isComplete() ) << program.output();
            const std::vector< StoredStack > ore = { { 0u, CopperOreId, 3u } };
            std::vector< StoredStack > stored = readBackpack( *player.pReturned );
            ASSERT_EQ( 1u, stored.size() ) << program.output();
            EXPECT_EQ( CopperOreId, stored[ 0 ].itemId );
            EXPECT_EQ( 3u, stored[ 0 ].count );
            // The claim goes with the character: the gift's id, the same after the second round.
            const std::vector< uint8_t > last = readLastGift( *player.pReturned );
            ASSERT_EQ( 16u, last.size() );
            EXPECT_NE( std::vector< uint8_t >( 16u, 0u ), last );
            if( round == 0u )
            {
                claimed = last;
            }
            EXPECT_EQ( claimed, last );
            returned.assign( player.pReturned->data, player.pReturned->data + player.pReturned->size );
            players.clear();
        }
    }

    // Two players allowed to use the forge stand beside it; one takes the forge's interaction and starts a job. The
    // other, asking in every frame to take what lies in the forge's ingredient slots, gets nothing: the ingredients
    // belong to the running job, which finishes with its product for the player who started it.
    TEST( ServerProgram, AnotherPlayerCannotEmptyTheIngredientsOfARunningCraftingJob )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Fairness",
                                  ", \"canInteractWithCraftingStations\": true" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testForgeBesideArrival" ) );
        std::vector< std::unique_ptr< ProgramPlayer > >& players = scene.players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Crafter", makeNewCharacter( "Ayla", true ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Taker", makeNewCharacter( "Bryn" ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
        }
        ProgramPlayer& crafter = *players[ 0 ];
        ProgramPlayer& taker = *players[ 1 ];
        const EntityId crafterId = EntityId( crafter.clientIndex );
        const EntityId takerId = EntityId( taker.clientIndex );
        crafter.sendMoves( Vector2{}, 0u, 0u );
        taker.sendMoves( Vector2{}, 0u, 0u );
        const uint32_t forgeTemplate = computeCrc32( "forge", 5u );
        EntityId forgeId = InvalidEntityId;
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                forgeId = findReplicatedEntity( crafter, forgeTemplate, forgeId );
                const std::vector< ItemStack > stacks = crafter.replicated.readInventory( crafterId );
                return forgeId != InvalidEntityId && stacks.size() == 69u && stacks[ StartSlot ].stackSizeOrPideId == 5u &&
                       taker.replicated.readInventory( takerId ).size() == 69u;
            } ) )
            << program.output();
        const uint16_t copperIndex = crafter.replicated.readInventory( crafterId )[ StartSlot ].itemIndex.value;
        const auto countOre = [ & ]( ProgramPlayer& viewer, EntityId owner )
        { return countItems( viewer, owner, copperIndex ); };
        // Both stand still where they landed, the taker within the forge's reach.
        Vector3 takerAt{};
        Vector3 forgeAt{};
        Vector3 lastTakerAt{};
        uint32_t stillSince = 0u;
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                Quaternion facing{};
                if( !taker.replicated.readTransform( takerId, &takerAt, &facing ) )
                {
                    return false;
                }
                if( memcmp( &takerAt, &lastTakerAt, sizeof( Vector3 ) ) != 0 )
                {
                    lastTakerAt = takerAt;
                    stillSince = taker.inputsSent;
                }
                return taker.inputsSent >= stillSince + 15u;
            } ) )
            << program.output();
        // Where the switch placed the forge, as it says.
        const std::string output = program.output();
        const size_t forgeLine = output.find( "[test] forge at " );
        ASSERT_NE( std::string::npos, forgeLine ) << output;
        ASSERT_EQ( 3, sscanf( output.c_str() + forgeLine, "[test] forge at %f %f %f", &forgeAt.x, &forgeAt.y,
                              &forgeAt.z ) );
        const float dx = takerAt.x - forgeAt.x;
        const float dy = takerAt.y - forgeAt.y;
        const float dz = takerAt.z - forgeAt.z;
        ASSERT_LE( dx * dx + dy * dy + dz * dz, 8.0f ) << "the taker must stand within the forge's reach";

        // The forge's first slot is its product's; its ingredient slots follow. In every frame from the job's start
        // until the crafter holds the product, the taker asks for the first ingredient slot and the crafter for the
        // product (which moves nothing before the job is done).
        const auto crafterHasBar = [ & ]
        {
            for( const ItemStack& stack : crafter.replicated.readInventory( crafterId ) )
            {
                if( stack.itemIndex.value != InvalidItemIndex && stack.itemIndex.value != copperIndex )
                {
                    return true;
                }
            }
            return false;
        };
        uint32_t takerOre = 0u;
        ASSERT_TRUE( takeInteraction( players, crafter, forgeId ) ) << program.output();
        crafter.sendCraft( { CraftingActionType_StartRecipe, uint16_t( forgeId ),
                             computeCrc32( "recipe_copper_bar", 17u ) } );
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                taker.sendTransfer( { uint16_t( forgeId ), 1u, uint16_t( takerId ), 0xffffu, false, 0xffffu } );
                return countOre( crafter, crafterId ) == 2u;
            } ) )
            << program.output();
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                taker.sendTransfer( { uint16_t( forgeId ), 1u, uint16_t( takerId ), 0xffffu, false, 0xffffu } );
                crafter.sendTransfer( { uint16_t( forgeId ), 0u, uint16_t( crafterId ), 0xffffu, false, 0xffffu } );
                const uint32_t seen = countOre( taker, takerId );
                takerOre = takerOre > seen ? takerOre : seen;
                return crafterHasBar();
            } ) )
            << program.output();
        EXPECT_EQ( 0u, takerOre ) << "the job's ingredients were taken by another player";
        EXPECT_EQ( 2u, countOre( crafter, crafterId ) );

        ASSERT_TRUE( scene.stop() );
    }

    // Two players each hold a copper helmet (worn from character level 2, it adds 25 to the wearer's health maximum
    // while worn). Both put it on the head: the level-1 player's is refused and its maximum stays 100, the level-2
    // player's maximum becomes 125, and back to 100 once the helmet is in the backpack again. Worn at the quit, the
    // helmet is worn again when its player comes back to a restarted server, without a refusal on the way.
    TEST( ServerProgram, AnEquippedItemsAttributesNeedItsRequirementAndLastWhileItIsWorn )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Helmets" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        constexpr uint16_t HelmetSlot = 3u;
        constexpr uint16_t HeadSlot = 36u + 10u + 1u;  // after the backpack, the action bar and the temporary slot
        const std::vector< StartStack > helmet = { { HelmetSlot, computeCrc32( "copper_helmet", 13u ), 1u } };
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "wearing" : "after the restart" );
            ASSERT_TRUE( startReady( program, "" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            players.push_back( std::make_unique< ProgramPlayer >(
                key, "Veteran",
                round == 0u ? makeNewCharacter( "Vera", false, helmet, 0u, 0u, 2.0f ) : returned ) );
            if( round == 0u )
            {
                players.push_back( std::make_unique< ProgramPlayer >(
                    key, "Novice", makeNewCharacter( "Nell", false, helmet, 0u, 0u, 1.0f ) ) );
            }
            for( uint32_t index = 0u; index < players.size(); ++index )
            {
                players[ index ]->acknowledging = true;
                ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
                players[ index ]->sendMoves( Vector2{}, 0u, 0u );
            }
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
            const auto maximumIs = [ & ]( const ProgramPlayer& player, float expected )
            {
                float health = -1.0f;
                float maximum = -1.0f;
                return player.replicated.readHealth( EntityId( player.clientIndex ), &health, &maximum ) &&
                       maximum == expected;
            };
            const auto helmetIn = [ & ]( const ProgramPlayer& player, uint16_t slot )
            {
                const std::vector< ItemStack > stacks = player.replicated.readInventory( EntityId( player.clientIndex ) );
                return stacks.size() > slot && stacks[ slot ].itemIndex.value != InvalidItemIndex &&
                       stacks[ slot ].stackSizeOrPideId == 1u;
            };
            const auto wear = [ & ]( ProgramPlayer& player, uint16_t from, uint16_t to )
            {
                const uint16_t inventory = uint16_t( player.clientIndex );
                player.sendTransfer( { inventory, from, inventory, to, false, 0xffffu } );
                return runUntil( [ & ] { return helmetIn( player, to ); } );
            };
            ProgramPlayer& veteran = *players[ 0 ];
            if( round == 0u )
            {
                ProgramPlayer& novice = *players[ 1 ];
                ASSERT_TRUE( runUntil( [ & ] { return helmetIn( veteran, HelmetSlot ) && helmetIn( novice, HelmetSlot ) &&
                                                      maximumIs( veteran, 100.0f ) && maximumIs( novice, 100.0f ); } ) )
                    << program.output();
                // The novice's helmet goes onto its head slot but is not worn: its requirement is not met.
                ASSERT_TRUE( wear( novice, HelmetSlot, HeadSlot ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return contains( program.output(), "unmatched requirements" ); } ) )
                    << program.output();
                // The veteran's is worn and adds to its maximum while the novice's still adds nothing.
                ASSERT_TRUE( wear( veteran, HelmetSlot, HeadSlot ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return maximumIs( veteran, 125.0f ); } ) ) << program.output();
                ASSERT_TRUE( runIslandTicks( veteran, 30u, { &novice } ) ) << program.output();
                EXPECT_TRUE( maximumIs( novice, 100.0f ) );
                EXPECT_TRUE( maximumIs( veteran, 125.0f ) );
                // Taken off, its attribute goes; put on again, it comes back.
                ASSERT_TRUE( wear( veteran, HeadSlot, HelmetSlot ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return maximumIs( veteran, 100.0f ); } ) ) << program.output();
                ASSERT_TRUE( wear( veteran, HelmetSlot, HeadSlot ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return maximumIs( veteran, 125.0f ); } ) ) << program.output();
            }
            else
            {
                // Worn when its player comes back, checked once its level is in: no refusal on the way.
                ASSERT_TRUE( runUntil( [ & ] { return helmetIn( veteran, HeadSlot ) && maximumIs( veteran, 125.0f ); } ) )
                    << program.output();
                EXPECT_FALSE( contains( program.output(), "unmatched requirements" ) ) << program.output();
            }

            ASSERT_TRUE( stopAndConfirm( program, players ) );
            ASSERT_TRUE( veteran.pReturned->isComplete() ) << program.output();
            returned.assign( veteran.pReturned->data, veteran.pReturned->data + veteran.pReturned->size );
            players.clear();
        }
    }
}  // namespace quor
