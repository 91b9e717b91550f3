// Players changing the island: blocks mined and placed, props and plants, kept across a restart.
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
    // Two players with a wooden pickaxe and stone blocks on the island: a visitor (the guests' group may not modify
    // the island) and a user aim at the ground block two voxels ahead of the arrival place. The visitor's blows leave
    // it; the user's take it out: the visitor's client receives the chunk change and the block's drop appears. The
    // user then puts a stone block on the ground a voxel further, where the visitor could not. After a restart the
    // island still lacks the mined block.
    TEST( ServerProgram, AUserMinesAndPlacesBlocksThatAVisitorCannotAndTheIslandKeepsTheChangesAcrossARestart )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Mining",
                                  " }, \"guests\": { \"credentials\": { \"password\": \"visitor-secret\" }, "
                                  "\"canLogin\": true, \"canModifyWorld\": false" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        const uint32_t pickaxeId = computeCrc32( "wooden_pickaxe", 14u );
        const uint32_t stoneBlockId = computeCrc32( "stone_block", 11u );
        const std::vector< StartStack > tools = { { 0u, pickaxeId, 1u }, { 1u, stoneBlockId, 5u } };
        const uint32_t dropTemplate = computeCrc32( "23c1c85c-52ef-4fdf-94e2-91a25d78fbc5", 36u );
        uint32_t mined = InvalidVoxelIndex;
        uint32_t placed = InvalidVoxelIndex;

        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "mining" : "after the restart" );
            ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            players.push_back( std::make_unique< ProgramPlayer >( key, "Miner", makeNewCharacter( "Ayla", false, tools ) ) );
            if( round == 0u )
            {
                players.push_back(
                    std::make_unique< ProgramPlayer >( key, "Visitor", makeNewCharacter( "Bryn", false, tools ) ) );
            }
            for( uint32_t index = 0u; index < players.size(); ++index )
            {
                players[ index ]->acknowledging = true;
                players[ index ]->watchedVoxel = mined;
                ASSERT_TRUE(
                    arriveBeside( players, index, address, index == 0u ? "arrival-secret" : "visitor-secret" ) )
                    << program.output();
            }
            auto runUntil = [ & ]( const std::function< bool() >& done, std::chrono::seconds limit )
            { return waitUntil( players, done, std::chrono::steady_clock::now() + limit ); };
            const auto holdsTools = [ & ]( const ProgramPlayer& player )
            {
                const std::vector< ItemStack > stacks = player.replicated.readInventory( EntityId( player.clientIndex ) );
                return player.ownEntityCreated && stacks.size() == 69u && stacks[ 0 ].stackSizeOrPideId == 1u;
            };
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    bool all = true;
                    for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                    {
                        all = all && holdsTools( *pPlayer );
                    }
                    return all;
                },
                ProgramTimeout ) )
                << program.output();
            ProgramPlayer& miner = *players[ 0 ];

            if( round == 1u )
            {
                // The client of the new start receives the mined voxel empty, and the placed one as a block.
                ASSERT_TRUE( runUntil( [ & ] { return miner.watchedVoxelType >= 0; }, ProgramTimeout ) )
                    << program.output();
                EXPECT_EQ( 0, miner.watchedVoxelType );
                miner.watchedVoxel = placed;
            }
            else
            {
                ArrivalPlace arrivalPlace;
                ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
                const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
                const auto voxelAt = []( int x, int y, int z )
                { return encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ); };
                // The ground block two voxels ahead, and the ground block a voxel further with the room above it.
                const int groundY = int( std::floor( placeY - 0.5f ) );
                const int x = int( std::floor( placeX ) ) + 2 * towardsX;
                const int z = int( std::floor( placeZ ) ) + 2 * towardsZ;
                mined = voxelAt( x, groundY, z );
                placed = voxelAt( x + towardsX, groundY + 1, z + towardsZ );
                IntersectionInfo onMined{};
                onMined.hitBlockZOrder = mined;
                onMined.adjacentBlockZOrder = voxelAt( x, groundY + 1, z );
                onMined.nextAdjacentBlockZOrder = InvalidVoxelIndex;
                onMined.contactPosition = Vector3{ float( x ) + 0.5f, float( groundY + 1 ), float( z ) + 0.5f, 0.0f };
                onMined.targetEntity = InvalidEntityId;
                onMined.impactAllowed = true;
                IntersectionInfo onGround = onMined;
                onGround.hitBlockZOrder = voxelAt( x + towardsX, groundY, z + towardsZ );
                onGround.adjacentBlockZOrder = placed;
                onGround.contactPosition = Vector3{ float( x + towardsX ) + 0.5f, float( groundY + 1 ),
                                                    float( z + towardsZ ) + 0.5f, 0.0f };
                ProgramPlayer& visitor = *players[ 1 ];
                for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                {
                    pPlayer->watchedVoxel = mined;
                }
                ASSERT_TRUE( runUntil( [ & ] { return visitor.watchedVoxelType >= 0; }, ProgramTimeout ) )
                    << program.output();
                ASSERT_GT( visitor.watchedVoxelType, 0 ) << "no block ahead of the arrival";
                const auto itemIndexIn = [ & ]( const ProgramPlayer& player, uint16_t slot )
                {
                    return player.replicated.readInventory( EntityId( player.clientIndex ) )[ slot ].itemIndex;
                };
                const auto dropsSeen = [ & ]
                {
                    uint32_t count = 0u;
                    for( const auto& entry : visitor.replicated.entities )
                    {
                        count += entry.second.templateCrc == dropTemplate ? 1u : 0u;
                    }
                    return count;
                };
                // Both cells as the visitor's client holds them before it acts.
                ASSERT_TRUE( runUntil( [ & ] { return visitor.readVoxel( placed ) >= 0; }, ProgramTimeout ) )
                    << program.output();
                // Two seconds of the island's time after the inputs of a press: the island has handled them.
                const auto handled = [ & ]( const ProgramPlayer& player )
                {
                    return runUntil( [ & ] { return player.hasIslandPassedMoves( 60u ); }, ProgramTimeout );
                };

                // A swing equips the pickaxe for direct use, which the pickaxe allows: no refusal is written.
                const auto refusalsSince = [ & ]( size_t start )
                {
                    const std::string output = program.output();
                    return output.find( "This item can't be equipped because it's not allowed!",
                                        std::min( start, output.size() ) ) != std::string::npos;
                };

                // The visitor's blows and block change nothing.
                size_t swingStart = program.output().size();
                visitor.useItem( 0u, itemIndexIn( visitor, 0u ), onMined );
                visitor.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( handled( visitor ) ) << program.output();
                EXPECT_FALSE( refusalsSince( swingStart ) ) << program.output().substr( swingStart );
                visitor.useItem( 1u, itemIndexIn( visitor, 1u ), onGround );
                visitor.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( handled( visitor ) ) << program.output();
                EXPECT_EQ( std::vector< int32_t >{ visitor.watchedVoxelType }, visitor.watchedVoxelHistory );
                EXPECT_EQ( 0, visitor.readVoxel( placed ) );
                EXPECT_EQ( 0u, dropsSeen() );

                // The user's blow takes the block out: the visitor's client sees it go, and its drop.
                swingStart = program.output().size();
                miner.useItem( 0u, itemIndexIn( miner, 0u ), onMined );
                miner.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( runUntil( [ & ] { return visitor.watchedVoxelType == 0; }, ProgramTimeout ) )
                    << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return dropsSeen() == 1u; }, ProgramTimeout ) )
                    << program.output();
                EXPECT_FALSE( refusalsSince( swingStart ) ) << program.output().substr( swingStart );

                // The user's stone block goes onto the ground a voxel further (a new press of the button).
                visitor.watchedVoxel = placed;
                miner.sendMoves( Vector2{}, 0u, 1u );
                ASSERT_TRUE( runUntil( [ & ] { return miner.hasIslandPassedMoves( 2u ); }, ProgramTimeout ) )
                    << program.output();
                miner.useItem( 1u, itemIndexIn( miner, 1u ), onGround );
                miner.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
            }
            ProgramPlayer& watcher = *players.back();
            EXPECT_TRUE( runUntil( [ & ] { return watcher.readVoxel( placed ) == 1; }, ProgramTimeout ) )
                << watcher.readVoxel( placed ) << "\n"
                << program.output() << test::readTextFile( program.path( "stderr.txt" ) );

            ASSERT_TRUE( stopAndConfirm( program, players ) );
        }
    }

    // The mining entity of a block heals it after its delay: a stone block placed by the player takes three of its
    // four health from each blow of a flint pickaxe. One blow leaves it standing half mined; left alone for longer
    // than the mining entity's three seconds, it is whole again, so the next blow leaves it standing as well; the
    // blow after that, at once, takes it out.
    TEST( ServerProgram, AHalfMinedBlockLeftAloneIsWholeAgainAfterTheMiningEntitysDelay )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Healing" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        const std::vector< StartStack > tools = { { 0u, computeCrc32( "flint_pickaxe", 13u ), 1u },
                                                  { 1u, computeCrc32( "stone_block", 11u ), 5u } };
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
        ProgramPlayer miner( key, "Miner", makeNewCharacter( "Ayla", false, tools ) );
        ASSERT_TRUE( arriveAcknowledging( miner, address ) ) << program.output();
        ASSERT_EQ( 0u, miner.clientIndex );
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( miner, done ); };
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                const std::vector< ItemStack > stacks = miner.replicated.readInventory( EntityId( miner.clientIndex ) );
                return miner.ownEntityCreated && stacks.size() == 69u && stacks[ 0 ].stackSizeOrPideId == 1u;
            } ) )
            << program.output();
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        const auto voxelAt = []( int x, int y, int z )
        { return encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ); };
        // The stone block goes onto the lane's ground two voxels ahead.
        const int groundY = int( std::floor( placeY - 0.5f ) );
        const int x = int( std::floor( placeX ) ) + 2 * towardsX;
        const int z = int( std::floor( placeZ ) ) + 2 * towardsZ;
        const uint32_t block = voxelAt( x, groundY + 1, z );
        IntersectionInfo onGround{};
        onGround.hitBlockZOrder = voxelAt( x, groundY, z );
        onGround.adjacentBlockZOrder = block;
        onGround.nextAdjacentBlockZOrder = InvalidVoxelIndex;
        onGround.contactPosition = Vector3{ float( x ) + 0.5f, float( groundY + 1 ), float( z ) + 0.5f, 0.0f };
        onGround.targetEntity = InvalidEntityId;
        onGround.impactAllowed = true;
        IntersectionInfo onBlock = onGround;
        onBlock.hitBlockZOrder = block;
        onBlock.adjacentBlockZOrder = voxelAt( x, groundY + 2, z );
        onBlock.contactPosition = Vector3{ float( x ) + 0.5f, float( groundY + 2 ), float( z ) + 0.5f, 0.0f };
        const auto itemIndexIn = [ & ]( uint16_t slot )
        { return miner.replicated.readInventory( EntityId( miner.clientIndex ) )[ slot ].itemIndex; };
        // A press of the button with the slot's item on the cursor's voxel, after a release: a new action.
        const auto press = [ & ]( uint16_t slot, const IntersectionInfo& cursor )
        {
            miner.sendMoves( Vector2{}, 0u, 1u );
            EXPECT_TRUE( runUntil( [ & ] { return miner.hasIslandPassedMoves( 2u ); } ) );
            miner.useItem( slot, itemIndexIn( slot ), cursor );
            miner.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
        };
        miner.watchedVoxel = block;
        ASSERT_TRUE( runUntil( [ & ] { return miner.watchedVoxelType >= 0; } ) ) << program.output();
        ASSERT_EQ( 0, miner.watchedVoxelType ) << "the cell above the lane's ground is not free";
        press( 1u, onGround );
        ASSERT_TRUE( runUntil( [ & ] { return miner.watchedVoxelType == 1; } ) ) << program.output();

        // The first blow: the block stands, a second of the island's time later.
        press( 0u, onBlock );
        ASSERT_TRUE( runUntil( [ & ] { return miner.hasIslandPassedMoves( 30u ); } ) ) << program.output();
        EXPECT_EQ( 1, miner.watchedVoxelType );
        // Five seconds alone: the mining entity's delay (three) has passed and its heal has run.
        ASSERT_TRUE( runIslandTicks( miner, 150u ) ) << program.output();
        // Without the heal this blow would end the block (one of four health left); healed, it stands.
        press( 0u, onBlock );
        ASSERT_TRUE( runUntil( [ & ] { return miner.hasIslandPassedMoves( 20u ); } ) ) << program.output();
        EXPECT_EQ( 1, miner.watchedVoxelType ) << "the block was not healed";
        // At once (within the delay), the next blow takes it out.
        press( 0u, onBlock );
        EXPECT_TRUE( runUntil( [ & ] { return miner.watchedVoxelType == 0; } ) ) << program.output();
        EXPECT_EQ( ( std::vector< int32_t >{ 0, 1, 0 } ), miner.watchedVoxelHistory );

        ASSERT_TRUE( stopAndConfirm( program, miner ) );
    }

    // A player uses a lantern (the content set's prop item) on the ground ahead of it: the lantern entity is placed
    // there, the other player's client sees it come, and the item is used up. A visitor without the right to change
    // the island places nothing and keeps its lanterns. After a restart the lantern is still there, once.
    TEST( ServerProgram, APropPlacedByAPlayerIsSeenByAnotherAndIsStillThereAfterARestart )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Props",
                                  " }, \"guests\": { \"credentials\": { \"password\": \"visitor-secret\" }, "
                                  "\"canLogin\": true, \"canModifyWorld\": false" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        const uint32_t lanternId = computeCrc32( "lantern", 7u );
        const uint32_t lanternTemplate = lanternId;
        const std::vector< StartStack > lanterns = { { 0u, lanternId, 3u } };

        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "placing" : "after the restart" );
            ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            players.push_back(
                std::make_unique< ProgramPlayer >( key, "Builder", makeNewCharacter( "Ayla", false, lanterns ) ) );
            if( round == 0u )
            {
                players.push_back(
                    std::make_unique< ProgramPlayer >( key, "Visitor", makeNewCharacter( "Bryn", false, lanterns ) ) );
            }
            for( uint32_t index = 0u; index < players.size(); ++index )
            {
                players[ index ]->acknowledging = true;
                ASSERT_TRUE(
                    arriveBeside( players, index, address, index == 0u ? "arrival-secret" : "visitor-secret" ) )
                    << program.output();
                players[ index ]->sendMoves( Vector2{}, 0u, 0u );
            }
            auto runUntil = [ & ]( const std::function< bool() >& done, std::chrono::seconds limit )
            { return waitUntil( players, done, std::chrono::steady_clock::now() + limit ); };
            const auto lanternsHeld = [ & ]( const ProgramPlayer& player ) -> int
            {
                const std::vector< ItemStack > stacks = player.replicated.readInventory( EntityId( player.clientIndex ) );
                return player.ownEntityCreated && stacks.size() == 69u ? int( stacks[ 0 ].stackSizeOrPideId ) : -1;
            };
            const auto lanternsSeen = [ & ]( const ProgramPlayer& player )
            {
                uint32_t count = 0u;
                for( const auto& entry : player.replicated.entities )
                {
                    count += entry.second.templateCrc == lanternTemplate ? 1u : 0u;
                }
                return count;
            };
            // Island ticks of the player's world states from now on (its time, whatever the machine's load).
            const auto runTicks = [ & ]( const ProgramPlayer& player, uint32_t ticks )
            {
                const uint32_t until = player.lastServerTime + ticks;
                return runUntil( [ & ] { return player.hasIslandReached( until ); }, ProgramTimeout );
            };
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    bool all = true;
                    for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                    {
                        all = all && lanternsHeld( *pPlayer ) >= 0;
                    }
                    return all;
                },
                ProgramTimeout ) )
                << program.output();
            ProgramPlayer& builder = *players[ 0 ];

            if( round == 1u )
            {
                // The island as it was saved: the lantern, once.
                ASSERT_TRUE( runUntil( [ & ] { return lanternsSeen( builder ) >= 1u; }, ProgramTimeout ) )
                    << program.output();
                ASSERT_TRUE( runTicks( builder, 90u ) ) << program.output();
                EXPECT_EQ( 1u, lanternsSeen( builder ) );
            }
            else
            {
                ProgramPlayer& visitor = *players[ 1 ];
                EXPECT_EQ( 3, lanternsHeld( builder ) );
                EXPECT_EQ( 0u, lanternsSeen( visitor ) );
                ArrivalPlace arrivalPlace;
                ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
                const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
                const auto voxelAt = []( int x, int y, int z )
                { return encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ); };
                // The ground block two voxels ahead along the lane, with the free cell above it.
                const int groundY = int( std::floor( placeY - 0.5f ) );
                const int x = int( std::floor( placeX ) ) + 2 * towardsX;
                const int z = int( std::floor( placeZ ) ) + 2 * towardsZ;
                IntersectionInfo onGround{};
                onGround.hitBlockZOrder = voxelAt( x, groundY, z );
                onGround.adjacentBlockZOrder = voxelAt( x, groundY + 1, z );
                onGround.nextAdjacentBlockZOrder = InvalidVoxelIndex;
                onGround.contactPosition = Vector3{ float( x ) + 0.5f, float( groundY + 1 ), float( z ) + 0.5f, 0.0f };
                onGround.targetEntity = InvalidEntityId;
                onGround.impactAllowed = true;
                const auto itemIndexIn = [ & ]( const ProgramPlayer& player, uint16_t slot )
                { return player.replicated.readInventory( EntityId( player.clientIndex ) )[ slot ].itemIndex; };

                // The visitor's lantern places nothing and stays in its hand.
                visitor.useItem( 0u, itemIndexIn( visitor, 0u ), onGround );
                visitor.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( runUntil( [ & ] { return visitor.hasIslandPassedMoves( 60u ); }, ProgramTimeout ) )
                    << program.output();
                EXPECT_EQ( 0u, lanternsSeen( visitor ) );
                EXPECT_EQ( 0u, lanternsSeen( builder ) );
                EXPECT_EQ( 3, lanternsHeld( visitor ) );

                // The builder's lantern stands on the ground: the visitor's client sees it, and the builder holds
                // one lantern less.
                builder.useItem( 0u, itemIndexIn( builder, 0u ), onGround );
                ASSERT_TRUE( pressUntil( players, builder, GameInputId_PrimaryAction,
                                         [ & ] { return lanternsSeen( visitor ) == 1u && lanternsHeld( builder ) == 2; } ) )
                    << "seen " << lanternsSeen( visitor ) << ", held " << lanternsHeld( builder ) << "\n"
                    << program.output();
                ASSERT_TRUE( runTicks( builder, 30u ) ) << program.output();
                EXPECT_EQ( 1u, lanternsSeen( builder ) );
                EXPECT_EQ( 1u, lanternsSeen( visitor ) );
            }

            ASSERT_TRUE( stopAndConfirm( program, players ) );
        }
    }

    // A lantern takes up its cell in the island's voxels: the clients receive its block there, and a second lantern
    // cannot be placed into that cell (the item stays in the hand). After a restart it is there, once, with its
    // block (a chunk does not keep prop blocks: the loaded lantern places its block again).
    TEST( ServerProgram, ALanternFillsItsCellSoNoSecondOneGoesThereAndKeepsItAcrossARestart )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Lanterns" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        const uint32_t lanternId = computeCrc32( "lantern", 7u );
        const std::vector< StartStack > lanterns = { { 0u, lanternId, 3u } };
        constexpr int32_t LanternBlock = 245;
        uint32_t cell = InvalidVoxelIndex;

        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "placing" : "after the restart" );
            ASSERT_TRUE( startAfreshReady( program, "-testArrivalBefore lane" ) );
            ProgramPlayer builder( key, "Builder", makeNewCharacter( "Ayla", false, lanterns ) );
            ASSERT_TRUE( arriveAcknowledging( builder, address ) ) << program.output();
            builder.sendMoves( Vector2{}, 0u, 0u );
            const auto runUntil = [ & ]( const std::function< bool() >& done, std::chrono::seconds limit )
            { return waitUntil( builder, done, std::chrono::steady_clock::now() + limit ); };
            const auto lanternsHeld = [ & ]() -> int
            {
                const std::vector< ItemStack > stacks = builder.replicated.readInventory( EntityId( builder.clientIndex ) );
                return builder.ownEntityCreated && stacks.size() == 69u ? int( stacks[ 0 ].stackSizeOrPideId ) : -1;
            };
            const auto lanternsSeen = [ & ]()
            {
                uint32_t count = 0u;
                for( const auto& entry : builder.replicated.entities )
                {
                    count += entry.second.templateCrc == lanternId ? 1u : 0u;
                }
                return count;
            };
            ASSERT_TRUE( runUntil( [ & ] { return lanternsHeld() >= 0; }, ProgramTimeout ) )
                << program.output();

            if( round == 1u )
            {
                // The stored lantern found its own block in its cell and stayed, once.
                ASSERT_TRUE( runUntil( [ & ] { return lanternsSeen() == 1u && builder.readVoxel( cell ) == LanternBlock; },
                                       ProgramTimeout ) )
                    << "seen " << lanternsSeen() << ", block " << builder.readVoxel( cell ) << "\n"
                    << program.output();
                const uint32_t later = builder.lastServerTime + 60u;
                ASSERT_TRUE( runUntil( [ & ] { return builder.hasIslandReached( later ); }, ProgramTimeout ) )
                    << program.output();
                EXPECT_EQ( 1u, lanternsSeen() );
                EXPECT_EQ( LanternBlock, builder.readVoxel( cell ) );
                EXPECT_FALSE( contains( program.output(), "has not enough free space to spawn" ) ) << program.output();
            }
            else
            {
                ArrivalPlace arrivalPlace;
                ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
                const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
                const auto voxelAt = []( int x, int y, int z )
                { return encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ); };
                const int groundY = int( std::floor( placeY - 0.5f ) );
                const int x = int( std::floor( placeX ) ) + 2 * towardsX;
                const int z = int( std::floor( placeZ ) ) + 2 * towardsZ;
                cell = voxelAt( x, groundY + 1, z );
                IntersectionInfo onGround{};
                onGround.hitBlockZOrder = voxelAt( x, groundY, z );
                onGround.adjacentBlockZOrder = cell;
                onGround.nextAdjacentBlockZOrder = InvalidVoxelIndex;
                onGround.contactPosition = Vector3{ float( x ) + 0.5f, float( groundY + 1 ), float( z ) + 0.5f, 0.0f };
                onGround.targetEntity = InvalidEntityId;
                onGround.impactAllowed = true;
                ASSERT_TRUE( runUntil( [ & ] { return builder.readVoxel( cell ) == 0; }, ProgramTimeout ) )
                    << builder.readVoxel( cell ) << "\n"
                    << program.output();
                const ItemIndex lanternItem = builder.replicated.readInventory( EntityId( builder.clientIndex ) )[ 0 ].itemIndex;

                builder.useItem( 0u, lanternItem, onGround );
                ASSERT_TRUE( pressUntil(
                    builder, builder, GameInputId_PrimaryAction,
                    [ & ]
                    { return lanternsSeen() == 1u && lanternsHeld() == 2 && builder.readVoxel( cell ) == LanternBlock; } ) )
                    << "seen " << lanternsSeen() << ", held " << lanternsHeld() << ", block " << builder.readVoxel( cell )
                    << "\n"
                    << program.output();

                // The same cell again: taken, so the second lantern stays in the hand.
                builder.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( runUntil( [ & ] { return builder.hasIslandPassedMoves( 90u ); }, ProgramTimeout ) )
                    << program.output();
                EXPECT_EQ( 1u, lanternsSeen() );
                EXPECT_EQ( 2, lanternsHeld() );
                EXPECT_EQ( LanternBlock, builder.readVoxel( cell ) );
            }

            ASSERT_TRUE( stopAndConfirm( program, builder ) );
        }
    }

    // A plant of the content set (a sunbloom sprout, which grows within seconds) is placed out of the players' reach
    // under an open sky: it takes its cell, grows, and the client sees the sprout replaced by the grown sunbloom,
    // whose shape keeps the sprout's block and puts a crown of leaves into the free cell above it. The island keeps
    // the grown stage: after a restart (without the placing switch) the sunbloom is there, once, with its blocks, and
    // no sprout. The leaves are an ordinary block, stored with the chunk: the sunbloom, which goes when its cells are
    // built over, finds them in place at the load and takes them as its own.
    TEST( ServerProgram, APlantGrowsAStageThatTheClientSeesAndTheIslandKeepsAcrossARestart )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Plants" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        const uint32_t sproutTemplate = computeCrc32( "sunbloom_sprout", 15u );
        const uint32_t bloomTemplate = computeCrc32( "sunbloom", 8u );
        constexpr int32_t PlantBlock = 245;
        constexpr int32_t LeafBlock = 8;
        uint32_t cell = InvalidVoxelIndex;
        uint32_t cellAbove = InvalidVoxelIndex;

        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "growing" : "after the restart" );
            ASSERT_TRUE( startAfreshReady( program, round == 0u ? "-testArrivalBefore lane -testSproutAheadOfArrival"
                                                                : "-testArrivalBefore lane" ) );
            ProgramPlayer player( key, "Gardener", makeNewCharacter( "Ayla" ) );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            player.sendMoves( Vector2{}, 0u, 0u );
            const auto runUntil = [ & ]( const std::function< bool() >& done, std::chrono::seconds limit )
            { return waitUntil( player, done, std::chrono::steady_clock::now() + limit ); };
            const auto seen = [ & ]( uint32_t templateCrc )
            {
                uint32_t count = 0u;
                for( const auto& entry : player.replicated.entities )
                {
                    count += entry.second.templateCrc == templateCrc ? 1u : 0u;
                }
                return count;
            };

            if( round == 0u )
            {
                // The sprout, or already the sunbloom: a sprout ripe when it is made may be replaced before a
                // replication send shows it.
                ASSERT_TRUE( runUntil( [ & ] { return seen( sproutTemplate ) + seen( bloomTemplate ) >= 1u; },
                                       ProgramTimeout ) )
                    << program.output();
                float x = 0.0f;
                float y = 0.0f;
                float z = 0.0f;
                const std::string placed = findLineRest( program.output(), "[test] sunbloom_sprout at " );
                ASSERT_EQ( 3, sscanf( placed.c_str(), "%f %f %f", &x, &y, &z ) ) << program.output();
                cell = encodeVoxelMortonIndex( x, y, z );
                cellAbove = encodeVoxelMortonIndex( x, y + 1.0f, z );
                ASSERT_NE( cell, InvalidVoxelIndex );
                // The sprout's block (it may have grown already: its growth time may be over at once).
                ASSERT_TRUE( runUntil( [ & ] { return player.readVoxel( cell ) == PlantBlock; }, ProgramTimeout ) )
                    << player.readVoxel( cell ) << "\n"
                    << program.output();
                // Grown: the sprout is gone, the sunbloom stands in its place with both its blocks.
                ASSERT_TRUE( runUntil(
                    [ & ]
                    {
                        return seen( sproutTemplate ) == 0u && seen( bloomTemplate ) == 1u &&
                               player.readVoxel( cell ) == PlantBlock && player.readVoxel( cellAbove ) == LeafBlock;
                    },
                    ProgramTimeout ) )
                    << "sprouts " << seen( sproutTemplate ) << ", sunblooms " << seen( bloomTemplate ) << ", blocks "
                    << player.readVoxel( cell ) << " " << player.readVoxel( cellAbove ) << "\n"
                    << program.output();
            }
            else
            {
                ASSERT_TRUE( runUntil(
                    [ & ]
                    {
                        return seen( bloomTemplate ) == 1u && player.readVoxel( cell ) == PlantBlock &&
                               player.readVoxel( cellAbove ) == LeafBlock;
                    },
                    ProgramTimeout ) )
                    << "sunblooms " << seen( bloomTemplate ) << ", blocks " << player.readVoxel( cell ) << " "
                    << player.readVoxel( cellAbove ) << "\n"
                    << program.output();
            }
            // A while longer (two seconds of the island's time): one sunbloom, no sprout, blocks kept.
            const uint32_t later = player.lastServerTime + 60u;
            ASSERT_TRUE( runUntil( [ & ] { return player.hasIslandReached( later ); }, ProgramTimeout ) )
                << program.output();
            EXPECT_EQ( 0u, seen( sproutTemplate ) );
            EXPECT_EQ( 1u, seen( bloomTemplate ) );
            EXPECT_EQ( PlantBlock, player.readVoxel( cell ) );
            EXPECT_EQ( LeafBlock, player.readVoxel( cellAbove ) );
            EXPECT_FALSE( contains( program.output(), "has not enough free space to spawn" ) ) << program.output();

            ASSERT_TRUE( stopAndConfirm( program, player ) );
        }
    }
}  // namespace quor
