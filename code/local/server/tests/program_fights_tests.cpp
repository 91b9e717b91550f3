// Fights: the target dummy, punches and arrows, an enemy that bites and dies, the first fight on the
// generated homeland.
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
        struct RespawnedEnemy
        {
            uint32_t templateCrc;
            EntityId id;
            Vector3 position;
        };

        // The enemies the island respawned, as the trace lists them, with the places they were spawned at.
        std::vector< RespawnedEnemy > findRespawnedEnemyPlaces( const std::string& output )
        {
            std::vector< RespawnedEnemy > enemies;
            const std::string prefix = "Enemy 0x";
            for( size_t at = output.find( prefix ); at != std::string::npos; at = output.find( prefix, at + 1u ) )
            {
                unsigned templateCrc = 0u;
                unsigned id = 0u;
                Vector3 position{};
                if( sscanf( output.c_str() + at, "Enemy 0x%08x (%u) respawned at %f %f %f", &templateCrc, &id,
                            &position.x, &position.y, &position.z ) == 5 )
                {
                    enemies.push_back( { uint32_t( templateCrc ), EntityId( id ), position } );
                }
            }
            return enemies;
        }

        // A cell of an island analysis as the respawn trace names it.
        struct RespawnCell
        {
            uint32_t x;
            uint32_t z;
            uint32_t area;
            Vector3 centre;
            bool operator==( const RespawnCell& other ) const
            {
                return x == other.x && z == other.z && area == other.area;
            }
        };

        // The cells the island held because a player was near, each once, in the order of their first hold.
        std::vector< RespawnCell > findHeldCells( const std::string& output )
        {
            std::vector< RespawnCell > cells;
            const std::string prefix = "[EnemyRespawn] Cell ";
            for( size_t at = output.find( prefix ); at != std::string::npos; at = output.find( prefix, at + 1u ) )
            {
                RespawnCell cell{};
                int rest = 0;
                if( sscanf( output.c_str() + at, "[EnemyRespawn] Cell %u %u of area %u (centre %f %f %f) is held%n",
                            &cell.x, &cell.z, &cell.area, &cell.centre.x, &cell.centre.y, &cell.centre.z,
                            &rest ) == 6 &&
                    rest != 0 && std::find( cells.begin(), cells.end(), cell ) == cells.end() )
                {
                    cells.push_back( cell );
                }
            }
            return cells;
        }

        // The cell each enemy the island respawned to fill its areas went to, by the enemy's id, with the place of
        // its line in the trace.
        struct FilledCell
        {
            RespawnCell cell;
            size_t at;
        };
        std::map< EntityId, FilledCell > findFilledCells( const std::string& output )
        {
            std::map< EntityId, FilledCell > cells;
            const std::string prefix = "[EnemyRespawn] Enemy ";
            for( size_t at = output.find( prefix ); at != std::string::npos; at = output.find( prefix, at + 1u ) )
            {
                RespawnCell cell{};
                unsigned id = 0u;
                if( sscanf( output.c_str() + at, "[EnemyRespawn] Enemy %u fills cell %u %u of area %u (centre %f %f %f)",
                            &id, &cell.x, &cell.z, &cell.area, &cell.centre.x, &cell.centre.y, &cell.centre.z ) == 7 )
                {
                    cells[ EntityId( id ) ] = FilledCell{ cell, at };
                }
            }
            return cells;
        }

        // Where in the trace the island first held the cell; npos when it never did.
        size_t findFirstHold( const std::string& output, const RespawnCell& cell )
        {
            return output.find( "[EnemyRespawn] Cell " + std::to_string( cell.x ) + " " + std::to_string( cell.z ) +
                                " of area " + std::to_string( cell.area ) + " " );
        }

        float distance3( const Vector3& a, const Vector3& b )
        {
            const float x = a.x - b.x;
            const float y = a.y - b.y;
            const float z = a.z - b.z;
            return std::sqrt( x * x + y * y + z * z );
        }
    }  // namespace

    // A target dummy of the content set, placed by the test build beside the player once it has landed, reaches the
    // player's client with the health its impact holds: 30 of a maximum of 30.
    TEST( ServerProgram, ATargetDummyBesideTheArrivalReachesTheClientWithItsHealth )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Targets", "-testTargetBesideArrival" ) );
        ProgramFolder& program = scene.program;
        ProgramPlayer& player = scene.addPlayer( "Fighter", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( scene.arrive( player ) );
        // Inputs from the start: the player falls onto the ground, where the dummy is then placed beside it.
        player.sendMoves( Vector2{}, 0u, 0u );
        const uint32_t targetTemplate = computeCrc32( "target_dummy", 12u );
        EntityId targetId = InvalidEntityId;
        float health = -1.0f;
        float maximum = -1.0f;
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                targetId = findReplicatedEntity( player, targetTemplate, targetId );
                return player.ownEntityCreated && targetId != InvalidEntityId &&
                       player.replicated.readTargetHealth( targetId, &health, &maximum );
            } ) )
            << "own entity " << player.ownEntityCreated << ", target " << targetId << "\n"
            << program.output();
        EXPECT_NE( std::string::npos, program.output().find( "[test] target_dummy at " ) );
        EXPECT_FLOAT_EQ( 30.0f, health );
        EXPECT_FLOAT_EQ( 30.0f, maximum );

        // The player table: the client's own record names it on the homeland; once the client has answered with
        // the hash of the four records it holds, no more come (a second of the island's time for the answer to
        // arrive, two more in which none may come).
        EXPECT_EQ( player.clientIndex, player.playerTable[ player.clientIndex ].clientIndex );
        EXPECT_EQ( 0u, player.playerTable[ player.clientIndex ].island.islandId );
        EXPECT_EQ( 0xffu, player.playerTable[ ( player.clientIndex + 1u ) % 4u ].island.islandId );
        ASSERT_TRUE( runIslandTicks( player, 30u ) ) << program.output();
        const uint32_t recordsAnswered = player.playerTableRecords;
        EXPECT_GE( recordsAnswered, 4u );
        ASSERT_TRUE( runIslandTicks( player, 60u ) ) << program.output();
        EXPECT_EQ( recordsAnswered, player.playerTableRecords );

        ASSERT_TRUE( scene.stop() );
    }

    // The attack button makes the player punch with its bare hand (the fallback attack of a player whose hand holds
    // no weapon): the punch's hit takes 10 of the 30 health of the target dummy beside it, and the client sees it.
    TEST( ServerProgram, APlayerPressingTheAttackButtonHitsTheTargetDummyBesideIt )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Punches", "-testTargetBesideArrival" ) );
        ProgramFolder& program = scene.program;
        ProgramPlayer& player = scene.addPlayer( "Fighter", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( scene.arrive( player ) );
        player.sendMoves( Vector2{}, 0u, 0u );
        const uint32_t targetTemplate = computeCrc32( "target_dummy", 12u );
        EntityId targetId = InvalidEntityId;
        float health = -1.0f;
        float maximum = -1.0f;
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                targetId = findReplicatedEntity( player, targetTemplate, targetId );
                return player.ownEntityCreated && targetId != InvalidEntityId &&
                       player.replicated.readTargetHealth( targetId, &health, &maximum );
            } ) )
            << "own entity " << player.ownEntityCreated << ", target " << targetId << "\n"
            << program.output();
        ASSERT_FLOAT_EQ( 30.0f, health );

        // One press, held for three inputs: one punch.
        player.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
        ASSERT_TRUE( scene.runUntil( [ & ] { return player.replicated.readTargetHealth( targetId, &health, &maximum ) &&
                                              health < 30.0f; } ) )
            << "health " << health << "\n"
            << program.output();
        EXPECT_FLOAT_EQ( 20.0f, health );
        EXPECT_FLOAT_EQ( 30.0f, maximum );
        // The client is told of the hit: by the player, on the dummy, 10 damage, with the target's hit reaction.
        ASSERT_TRUE( scene.runUntil( [ & ] { return !player.hitEvents.empty(); } ) ) << program.output();
        const HitEventProtocolData& hit = player.hitEvents.front();
        EXPECT_EQ( player.clientIndex, hit.sourceId );
        EXPECT_EQ( targetId, hit.targetId );
        EXPECT_FLOAT_EQ( 10.0f, hit.damage );
        EXPECT_EQ( 2u | 4u, hit.hitEventFlags );  // ShowInUi, PlayHitAnimation

        // Without the button no further hit lands (two seconds of the island's time after the press).
        ASSERT_TRUE( scene.runUntil( [ & ] { return player.hasIslandPassedMoves( 60u ); } ) ) << program.output();
        ASSERT_TRUE( player.replicated.readTargetHealth( targetId, &health, &maximum ) );
        EXPECT_FLOAT_EQ( 20.0f, health );
        EXPECT_EQ( 1u, player.hitEvents.size() );

        ASSERT_TRUE( scene.stop() );
    }

    // The first fight: the stonebiter placed ahead of the player notices it, comes close and bites (the player's
    // replicated health drops by the bite's 5); the player punches it (10 of its 40 health each) until it dies: the
    // enemy plays its death, leaves the client's entities and drops its loot (the copper ore of its drop table) as a
    // loot entity. After a restart of the island, which saved itself at the quit, no stonebiter is there any more.
    TEST( ServerProgram, AnEnemyBitesThePlayerAndDiesOfItsPunchesLeavingItsLoot )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Fight", "-testArrivalBefore lane -testEnemyAheadOfArrival" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        const uint32_t enemyTemplate = computeCrc32( "stonebiter", 10u );
        const uint32_t lootTemplate = computeCrc32( "item_drop_default", 17u );
        {
            ProgramPlayer player( key, "Fighter", makeNewCharacter( "Ayla" ) );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            ASSERT_EQ( 0u, player.clientIndex );
            const EntityId playerId = EntityId( player.clientIndex );
            player.sendMoves( Vector2{}, 0u, 0u );
            auto runUntil = [ & ]( const std::function< bool() >& done, uint32_t seconds = 100u )
            { return waitUntil( player, done, getHangDeadline( std::chrono::seconds( seconds ) ) ); };
            EntityId enemyId = InvalidEntityId;
            Vector3 enemy{};
            float health = -1.0f;
            float maximum = -1.0f;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    enemyId = findReplicatedEntity( player, enemyTemplate, enemyId );
                    return player.ownEntityCreated && enemyId != InvalidEntityId &&
                           player.replicated.readEnemyPosition( enemyId, &enemy ) &&
                           player.replicated.readHealth( playerId, &health, &maximum );
                } ) )
                << "own entity " << player.ownEntityCreated << ", enemy " << enemyId << "\n"
                << program.output();
            const float fullHealth = health;
            // What the player holds: the loot adds to it.
            const auto heldItems = [ & ] { return countItems( player, playerId ); };
            const uint32_t heldBefore = heldItems();
            ASSERT_GT( fullHealth, 10.0f );

            // It comes close and bites.
            ASSERT_TRUE( runUntil( [ & ] { return player.replicated.readHealth( playerId, &health, &maximum ) &&
                                                  health < fullHealth; } ) )
                << "health " << health << " of " << fullHealth << "\n"
                << program.output();
            EXPECT_FLOAT_EQ( fullHealth - 5.0f, health );

            // Punches, one press at a time, until the enemy is gone from what the client holds.
            const auto enemyPresent = [ & ] { return player.replicated.entities.count( enemyId ) != 0u; };
            uint32_t presses = 0u;
            while( enemyPresent() && presses < 20u )
            {
                player.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ++presses;
                // A second of the island's time after the press, or its death.
                runUntil( [ & ] { return !enemyPresent() || player.hasIslandPassedMoves( 30u ); } );
            }
            ASSERT_TRUE( runUntil( [ & ] { return !enemyPresent(); }, 10u ) )
                << "presses " << presses << "\n"
                << program.output();
            EXPECT_GE( presses, 4u );  // 40 health, 10 a punch
            // Its loot, the two copper ore of its table, drops where it died: the player standing beside it picks
            // it up at once (the loot entity may be gone before the client is told of it).
            bool lootSeen = false;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    for( const auto& entry : player.replicated.entities )
                    {
                        lootSeen = lootSeen || entry.second.templateCrc == lootTemplate;
                    }
                    return heldItems() == heldBefore + 2u;
                },
                10u ) )
                << "held " << heldItems() << " of " << heldBefore << ", loot seen " << lootSeen << "\n"
                << program.output();
            // The fight is over: the player lost what the bites took and nothing after the death.
            ASSERT_TRUE( player.replicated.readHealth( playerId, &health, &maximum ) );
            const float afterFight = health;
            ASSERT_TRUE( runIslandTicks( player, 90u ) ) << program.output();
            ASSERT_TRUE( player.replicated.readHealth( playerId, &health, &maximum ) );
            EXPECT_FLOAT_EQ( afterFight, health );
            EXPECT_GT( health, 0.0f );

            ASSERT_TRUE( stopAndConfirm( program, player ) );
        }

        // The island as it was saved: no enemy.
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
        ProgramPlayer visitor( key, "Visitor", makeNewCharacter( "Bryn" ) );
        ASSERT_TRUE( arriveAcknowledging( visitor, address ) ) << program.output();
        visitor.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( waitUntil( visitor, [ & ] { return visitor.ownEntityCreated; } ) ) << program.output();
        ASSERT_TRUE( runIslandTicks( visitor, 90u ) ) << program.output();
        for( const auto& entry : visitor.replicated.entities )
        {
            EXPECT_NE( enemyTemplate, entry.second.templateCrc ) << entry.first;
        }
        ASSERT_TRUE( stopAndConfirm( program, visitor ) );
    }

    // A player with a short bow shoots at the target dummy five voxels ahead on the lane: the shot launches an arrow
    // (an entity of its own, which the client receives as it flies), the arrow strikes the dummy and takes its 8
    // health (the client is told of the hit) and goes away: one shot, one hit.
    TEST( ServerProgram, AnArrowShotFromABowFliesToTheTargetDummyAndTakesItsHealth )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Archery", "-testArrivalBefore lane -testTargetAheadOfArrival" ) );
        ProgramFolder& program = scene.program;
        const uint32_t bowId = computeCrc32( "short_bow", 9u );
        const uint32_t targetTemplate = computeCrc32( "target_dummy", 12u );
        const uint32_t arrowTemplate = computeCrc32( "arrow", 5u );
        ProgramPlayer& player = scene.addPlayer( "Archer", makeNewCharacter( "Ayla", false, { { 0u, bowId, 1u } } ) );
        ASSERT_TRUE( scene.arrive( player ) );
        player.sendMoves( Vector2{}, 0u, 0u );
        EntityId targetId = InvalidEntityId;
        EntityId arrowId = InvalidEntityId;
        std::vector< Vector3 > arrowPath;
        // Every frame notes the arrow while the client holds it.
        const auto frame = [ & ]
        {
            player.frame();
            for( const auto& entry : player.replicated.entities )
            {
                Vector3 position{};
                if( entry.second.templateCrc == arrowTemplate &&
                    player.replicated.readEnemyPosition( entry.first, &position ) )
                {
                    arrowId = entry.first;
                    if( arrowPath.empty() || arrowPath.back().x != position.x || arrowPath.back().z != position.z )
                    {
                        arrowPath.push_back( position );
                    }
                }
            }
        };
        auto runUntil = [ & ]( const std::function< bool() >& done, uint32_t seconds = 100u )
        { return waitUntil( FramedPlayers( frame ), done, getHangDeadline( std::chrono::seconds( seconds ) ) ); };
        float health = -1.0f;
        float maximum = -1.0f;
        // The dummy is placed once the player stands on the ground.
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                targetId = findReplicatedEntity( player, targetTemplate, targetId );
                const std::vector< ItemStack > stacks = player.replicated.readInventory( EntityId( player.clientIndex ) );
                return player.ownEntityCreated && targetId != InvalidEntityId && stacks.size() == 69u &&
                       stacks[ 0 ].stackSizeOrPideId == 1u &&
                       player.replicated.readTargetHealth( targetId, &health, &maximum );
            } ) )
            << "own entity " << player.ownEntityCreated << ", target " << targetId << "\n"
            << program.output();
        ASSERT_FLOAT_EQ( 30.0f, health );
        float targetX = 0.0f;
        float targetY = 0.0f;
        float targetZ = 0.0f;
        const std::string placed = findLineRest( program.output(), "[test] target_dummy at " );
        ASSERT_EQ( 3, sscanf( placed.c_str(), "%f %f %f", &targetX, &targetY, &targetZ ) ) << program.output();
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ arrivalX, arrivalY, arrivalZ, towardsX, towardsZ ] = arrivalPlace;

        // The bow aims at the dummy's middle.
        IntersectionInfo onTarget{};
        onTarget.hitBlockZOrder = InvalidVoxelIndex;
        onTarget.adjacentBlockZOrder = InvalidVoxelIndex;
        onTarget.nextAdjacentBlockZOrder = InvalidVoxelIndex;
        onTarget.contactPosition = Vector3{ targetX, targetY + 0.5f, targetZ, 0.0f };
        onTarget.targetEntity = targetId;
        onTarget.impactAllowed = true;
        player.useItem( 0u, player.replicated.readInventory( EntityId( player.clientIndex ) )[ 0 ].itemIndex, onTarget );
        player.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
        ASSERT_TRUE( runUntil( [ & ] { return player.replicated.readTargetHealth( targetId, &health, &maximum ) &&
                                              health < 30.0f; },
                               30u ) )
            << "health " << health << ", arrow " << arrowId << "\n"
            << program.output();
        EXPECT_FLOAT_EQ( 22.0f, health );
        ASSERT_TRUE( runUntil( [ & ] { return !player.hitEvents.empty(); }, 10u ) ) << program.output();
        const HitEventProtocolData& hit = player.hitEvents.front();
        EXPECT_EQ( targetId, hit.targetId );
        EXPECT_FLOAT_EQ( 8.0f, hit.damage );

        // The client held the arrow in flight, between the bow and the dummy, along the lane.
        ASSERT_NE( InvalidEntityId, arrowId ) << program.output();
        ASSERT_FALSE( arrowPath.empty() );
        for( const Vector3& point : arrowPath )
        {
            const float along = ( point.x - arrivalX ) * float( towardsX ) + ( point.z - arrivalZ ) * float( towardsZ );
            EXPECT_GT( along, -1.0f ) << point.x << " " << point.z;
            EXPECT_LT( along, 7.0f ) << point.x << " " << point.z;
        }

        // It struck once and went away; no further hit lands.
        ASSERT_TRUE( runUntil( [ & ] { return player.replicated.entities.count( arrowId ) == 0u; }, 10u ) )
            << program.output();
        // Two seconds of the island's time for a stray second hit to show.
        const uint32_t goneAt = player.lastServerTime;
        ASSERT_TRUE( runUntil( [ & ] { return player.hasIslandReached( goneAt + 60u ); } ) ) << program.output();
        ASSERT_TRUE( player.replicated.readTargetHealth( targetId, &health, &maximum ) );
        EXPECT_FLOAT_EQ( 22.0f, health );
        EXPECT_EQ( 1u, player.hitEvents.size() );

        ASSERT_TRUE( scene.stop() );
    }

    // A fresh server and no test switch that places anything: a warrior arrives on the generated homeland and walks
    // to the nearest stonebiter the island spawned at one of its analyses' places. The stonebiter notices it, comes
    // and bites (its health falls); the warrior punches it dead. The kill's experience takes it to level 2, whose
    // talent it then chooses (its health maximum rises by 20), and the stonebiter's loot goes into its inventory.
    // The stonebiter it fights is one spawned to fill an analysis cell the warrior came near, which the island holds
    // from then on. Back at the landing pad, the warrior waits out the held cell's two minutes: whatever the island
    // spawns for its open ground meanwhile (another stonebiter, when a planning's fresh draw of its expected counts
    // asks for more than it holds), no cell the warrior held is filled sooner than two minutes of the island's time
    // after the warrior came near, and no cell is filled over and over. After a restart the island has the same
    // props again, spawns its enemies at the places its stored analyses hold, and the warrior comes back at level 2
    // with its talent.
    TEST( ServerProgram, TheFirstFightOnTheGeneratedHomelandEarnsALevelAndTheIslandSpawnsAnotherEnemy )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "FirstFight" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        const uint32_t stonebiter = computeCrc32( "stonebiter", 10u );
        const std::set< uint32_t > propTemplates = { computeCrc32( "meadow_anvil", 12u ), computeCrc32( "meadow_lamp", 11u ),
                                                     computeCrc32( "meadow_crate", 12u ), computeCrc32( "wild_sprout", 11u ),
                                                     computeCrc32( "wild_bloom", 10u ),
                                                     computeCrc32( "meadow_landing_pad", 18u ) };
        std::multiset< uint32_t > propsAtArrival;
        std::vector< RespawnedEnemy > firstPlaces;
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "the first fight" : "after the restart" );
            ASSERT_TRUE( startAfreshReady( program, "" ) );
            // The warrior's places as the world states give them, each with the island's tick.
            std::vector< std::pair< uint32_t, Vector3 > > track;
            ProgramPlayer warrior( key, "Warrior",
                                   round == 0u ? makeNewCharacter( "Brann", false, {}, computeCrc32( "warrior", 7u ) )
                                               : returned );
            ASSERT_TRUE( arriveAcknowledging( warrior, address ) ) << program.output();
            warrior.sendMoves( Vector2{}, 0u, 0u );
            const EntityId warriorId = EntityId( warrior.clientIndex );
            warrior.afterFrame = [ & ]
            {
                Vector3 place{};
                Quaternion turn{};
                if( warrior.replicated.readTransform( warriorId, &place, &turn ) &&
                    ( track.empty() || track.back().first != warrior.lastServerTime ) )
                {
                    track.emplace_back( warrior.lastServerTime, place );
                }
            };
            const auto runUntil = [ & ]( const std::function< bool() >& done, int seconds )
            { return waitUntil( warrior, done, getHangDeadline( std::chrono::seconds( seconds ) ) ); };
            // A wild sprout grows into a wild bloom meanwhile: both count as the same plant.
            const uint32_t bloom = computeCrc32( "wild_bloom", 10u );
            const uint32_t sprout = computeCrc32( "wild_sprout", 11u );
            const auto heldProps = [ & ]
            {
                std::multiset< uint32_t > props;
                for( const auto& entry : warrior.replicated.entities )
                {
                    if( propTemplates.count( entry.second.templateCrc ) != 0u )
                    {
                        props.insert( entry.second.templateCrc == bloom ? sprout : entry.second.templateCrc );
                    }
                }
                return props;
            };
            float health = -1.0f;
            float maximum = -1.0f;
            Vector3 position{};
            Quaternion facing{};
            const auto nearestStonebiter = [ & ]( Vector3* pEnemy )
            {
                EntityId nearest = InvalidEntityId;
                float best = 1e9f;
                for( const auto& entry : warrior.replicated.entities )
                {
                    Vector3 enemy{};
                    if( entry.second.templateCrc == stonebiter &&
                        warrior.replicated.readEnemyPosition( entry.first, &enemy ) &&
                        horizontalDistance( enemy, position ) < best )
                    {
                        best = horizontalDistance( enemy, position );
                        nearest = entry.first;
                        *pEnemy = enemy;
                    }
                }
                return nearest;
            };
            Vector3 enemy{};
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    return warrior.ownEntityCreated && warrior.replicated.readHealth( warriorId, &health, &maximum ) &&
                           warrior.replicated.readTransform( warriorId, &position, &facing ) &&
                           nearestStonebiter( &enemy ) != InvalidEntityId && !heldProps().empty();
                },
                200 ) )
                << "own entity " << warrior.ownEntityCreated << ", props " << heldProps().size() << "\n"
                << program.output();

            if( round == 1u )
            {
                // The props the island was generated with, and the enemies' places its stored analyses hold: each
                // enemy spawned now stands within a cell's reach of a place the first start spawned one at.
                const auto counts = [ & ]( const std::multiset< uint32_t >& props )
                {
                    std::ostringstream text;
                    for( const uint32_t templateCrc : propTemplates )
                    {
                        text << std::hex << templateCrc << std::dec << ": " << props.count( templateCrc ) << " ";
                    }
                    return text.str();
                };
                EXPECT_TRUE( runUntil( [ & ] { return heldProps() == propsAtArrival; }, 100 ) )
                    << counts( heldProps() ) << "of " << counts( propsAtArrival );
                const std::vector< RespawnedEnemy > places = findRespawnedEnemyPlaces( program.output() );
                EXPECT_FALSE( places.empty() );
                for( const RespawnedEnemy& place : places )
                {
                    float nearest = 1e9f;
                    for( const RespawnedEnemy& first : firstPlaces )
                    {
                        nearest = first.templateCrc == place.templateCrc
                                      ? std::min( nearest, horizontalDistance( first.position, place.position ) )
                                      : nearest;
                    }
                    EXPECT_LT( nearest, 64.0f ) << std::hex << place.templateCrc << std::dec << " at " << place.position.x
                                                << " " << place.position.z;
                }
                EXPECT_TRUE( runUntil( [ & ] { return warrior.replicated.readHealth( warriorId, &health, &maximum ) &&
                                                      maximum == 120.0f; },
                                       100 ) )
                    << maximum;
            }
            else
            {
                // What the client holds of the props once a second of the island's time has passed at the pad.
                ASSERT_TRUE( runIslandTicks( warrior, 30u ) ) << program.output();
                propsAtArrival = heldProps();
                const float fullHealth = health;
                ASSERT_EQ( 100.0f, maximum );
                const auto heldItems = [ & ] { return countItems( warrior, warriorId ); };
                const Vector3 pad = position;
                // Every prop the generator placed starts with the island.
                EXPECT_EQ( std::string::npos, program.output().find( "has not enough free space to spawn" ) );

                // To the nearest stonebiter, until it is close enough to be punched or has bitten. Once the warrior
                // has come near enough to an analysis cell for the island to hold it, a stonebiter spawned to fill
                // that cell is the one it goes for.
                const auto heldStonebiter = [ & ]( Vector3* pEnemy, RespawnCell* pCell )
                {
                    const std::string output = program.output();
                    const std::map< EntityId, FilledCell > fills = findFilledCells( output );
                    EntityId nearest = InvalidEntityId;
                    float best = 1e9f;
                    for( const auto& entry : warrior.replicated.entities )
                    {
                        Vector3 candidate{};
                        if( entry.second.templateCrc == stonebiter && fills.count( entry.first ) != 0u &&
                            findFirstHold( output, fills.at( entry.first ).cell ) != std::string::npos &&
                            warrior.replicated.readEnemyPosition( entry.first, &candidate ) &&
                            horizontalDistance( candidate, position ) < best )
                        {
                            best = horizontalDistance( candidate, position );
                            nearest = entry.first;
                            *pEnemy = candidate;
                            *pCell = fills.at( entry.first ).cell;
                        }
                    }
                    return nearest;
                };
                GroundWalker walker( warrior );
                EntityId target = InvalidEntityId;
                bool targetInHeldCell = false;
                // The cell the target was spawned to fill, as the trace said when it was chosen (a dead enemy's
                // id is soon another's).
                RespawnCell targetCell{};
                bool targetCellKnown = false;
                float lowest = fullHealth;
                const auto chaseDeadline = std::chrono::steady_clock::now() + ProgramTimeout;
                bool close = false;
                while( !close && std::chrono::steady_clock::now() < chaseDeadline )
                {
                    if( !warrior.replicated.readTransform( warriorId, &position, &facing ) )
                    {
                        warrior.frame();
                        continue;
                    }
                    if( !targetInHeldCell )
                    {
                        const EntityId held = heldStonebiter( &enemy, &targetCell );
                        if( held != InvalidEntityId )
                        {
                            target = held;
                            targetInHeldCell = true;
                            targetCellKnown = true;
                        }
                    }
                    if( target == InvalidEntityId || !warrior.replicated.readEnemyPosition( target, &enemy ) )
                    {
                        targetInHeldCell = false;
                        target = nearestStonebiter( &enemy );
                        const std::map< EntityId, FilledCell > fills = findFilledCells( program.output() );
                        targetCellKnown = fills.count( target ) != 0u;
                        targetCell = targetCellKnown ? fills.at( target ).cell : RespawnCell{};
                        if( target == InvalidEntityId )
                        {
                            warrior.frame();
                            continue;
                        }
                    }
                    close = horizontalDistance( position, enemy ) < 2.0f;
                    if( !close )
                    {
                        walker.step( enemy );
                    }
                }
                ASSERT_TRUE( close ) << "at " << position.x << " " << position.y << " " << position.z << ", enemy at "
                                     << enemy.x << " " << enemy.y << " " << enemy.z << "\n"
                                     << program.output();
                const std::vector< RespawnedEnemy > spawned = findRespawnedEnemyPlaces( program.output() );
                // (Ids come again: the island's latest spawn of the id is the stonebiter's.)
                const auto place = std::find_if( spawned.rbegin(), spawned.rend(),
                                                 [ & ]( const RespawnedEnemy& one ) { return one.id == target; } );
                ASSERT_NE( spawned.rend(), place ) << "the stonebiter " << target << " was not spawned by the island";
                firstPlaces = spawned;

                // It bites; punches, facing it, one press at a time, until it is gone from what the client holds.
                const uint32_t heldBefore = heldItems();
                const auto enemyPresent = [ & ] { return warrior.replicated.entities.count( target ) != 0u; };
                uint32_t presses = 0u;
                while( enemyPresent() && presses < 60u )
                {
                    if( warrior.replicated.readTransform( warriorId, &position, &facing ) &&
                        warrior.replicated.readEnemyPosition( target, &enemy ) )
                    {
                        if( horizontalDistance( position, enemy ) > 2.5f )
                        {
                            walker.step( enemy );
                            continue;
                        }
                        walker.face( position, enemy );
                    }
                    warrior.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                    ++presses;
                    runUntil(
                        [ & ]
                        {
                            if( warrior.replicated.readHealth( warriorId, &health, &maximum ) )
                            {
                                lowest = std::min( lowest, health );
                            }
                            // A second of the island's time after the press, or its death.
                            return !enemyPresent() || warrior.hasIslandPassedMoves( 30u );
                        },
                        100 );
                }
                ASSERT_FALSE( enemyPresent() ) << "presses " << presses << "\n" << program.output();
                const size_t killedAt = program.output().size();
                EXPECT_LT( lowest, fullHealth ) << "the stonebiter never bit";
                // Its loot, the two copper ore of its table, lands where it died, beside the warrior.
                EXPECT_TRUE( runUntil( [ & ] { return heldItems() >= heldBefore + 2u; }, 20 ) )
                    << "held " << heldItems() << " of " << heldBefore;
                // (Its punches may have killed a second stonebiter that came along: two copper ore each.)
                ASSERT_TRUE( runIslandTicks( warrior, 30u ) ) << program.output();
                EXPECT_EQ( 0u, ( heldItems() - heldBefore ) % 2u ) << heldItems() << " of " << heldBefore;

                // The kill's 40 experience is level 2: the talent of that step is chosen now and applies.
                warrior.sendTalentSelection( 2u, 0u );
                EXPECT_TRUE( runUntil( [ & ] { return warrior.replicated.readHealth( warriorId, &health, &maximum ) &&
                                                      maximum == 120.0f; },
                                       30 ) )
                    << maximum << "\n"
                    << program.output();

                // The cell the stonebiter was spawned to fill is held while the warrior is near: it went for an enemy
                // of a held cell, or walks into the cell's reach (22 units of its centre) now.
                ASSERT_TRUE( targetCellKnown ) << "the stonebiter " << target << " filled no cell";
                const RespawnCell cell = targetCell;
                EXPECT_EQ( uint32_t( IslandArea_BattleField ), cell.area );
                const auto isHeld = [ & ] { return findFirstHold( program.output(), cell ) != std::string::npos; };
                const auto holdDeadline = std::chrono::steady_clock::now() + ProgramTimeout;
                while( !isHeld() && std::chrono::steady_clock::now() < holdDeadline )
                {
                    if( warrior.replicated.readTransform( warriorId, &position, &facing ) &&
                        horizontalDistance( position, cell.centre ) < 3.0f )
                    {
                        warrior.sendMoves( Vector2{}, 0u, 0u );
                        ASSERT_TRUE( runIslandTicks( warrior, 5u ) );
                        continue;
                    }
                    walker.step( cell.centre );
                }
                ASSERT_TRUE( isHeld() ) << "cell " << cell.x << " " << cell.z << " at " << cell.centre.x << " "
                                        << cell.centre.y << " " << cell.centre.z << "\n"
                                        << program.output();
                // The island tick at which the warrior first stood within a cell's reach, as the world states placed
                // it (with a unit of slack: the hold began no sooner).
                const auto findFirstNear = [ & ]( const RespawnCell& held )
                {
                    for( const auto& place : track )
                    {
                        if( distance3( place.second, held.centre ) <= 23.0f )
                        {
                            return place.first;
                        }
                    }
                    return 0xFFFFFFFFu;
                };
                const uint32_t firstNear = findFirstNear( cell );
                ASSERT_NE( 0xFFFFFFFFu, firstNear );

                // Back to the pad, out of the cell's reach.
                const auto backDeadline = std::chrono::steady_clock::now() + ProgramTimeout;
                while( warrior.replicated.readTransform( warriorId, &position, &facing ) &&
                       horizontalDistance( position, pad ) > 2.0f && std::chrono::steady_clock::now() < backDeadline )
                {
                    walker.step( pad );
                }
                warrior.sendMoves( Vector2{}, 0u, 0u );
                EXPECT_GT( distance3( position, cell.centre ), 22.0f );

                // The island may spawn another stonebiter for its open ground after the kill (into a cell that lacks
                // one and is not held), but nothing promises when: it plans only while the area holds fewer enemies
                // than its expected count, which each planning draws anew (one or two for a large cluster), and
                // which enemies that wandered off their cells and were replaced may already exceed. The warrior
                // waits at the pad until the held cell's two minutes have run out and, unless another stonebiter
                // came, two more minutes of the island's time, following the enemies that fill a cell after the
                // island first held it, each with the island's tick of the newest world state when the client first
                // read of it (the island made it no later, but for the states still in flight).
                std::map< EntityId, std::pair< RespawnCell, uint32_t > > seenAt;
                const auto followFills = [ & ]
                {
                    const std::string output = program.output();
                    for( const auto& fill : findFilledCells( output ) )
                    {
                        const size_t held = findFirstHold( output, fill.second.cell );
                        if( held != std::string::npos && held < fill.second.at && seenAt.count( fill.first ) == 0u )
                        {
                            seenAt[ fill.first ] = { fill.second.cell, warrior.lastServerTime };
                        }
                    }
                };
                const auto anotherStonebiter = [ & ]
                {
                    const std::string output = program.output();
                    const std::string prefix = "[EnemyRespawn] Enemy ";
                    for( size_t at = output.find( prefix, killedAt ); at != std::string::npos;
                         at = output.find( prefix, at + 1u ) )
                    {
                        RespawnCell filledCell{};
                        unsigned id = 0u;
                        if( sscanf( output.c_str() + at, "[EnemyRespawn] Enemy %u fills cell %u %u of area %u", &id,
                                    &filledCell.x, &filledCell.z, &filledCell.area ) == 4 &&
                            filledCell.area == uint32_t( IslandArea_BattleField ) )
                        {
                            return true;
                        }
                    }
                    return false;
                };
                const uint32_t holdOver = firstNear + 30u * 125u;
                const uint32_t until = holdOver + 30u * 120u;
                uint32_t nextCheck = warrior.lastServerTime;
                // Only against a hang: the wait ends on the island's time.
                waitUntil( FramedPlayers(
                               [ & ]
                               {
                                   warrior.frame();
                                   if( warrior.hasIslandReached( nextCheck ) )
                                   {
                                       followFills();
                                       nextCheck = warrior.lastServerTime + 15u;
                                   }
                               } ),
                           [ & ]
                           {
                               return ( anotherStonebiter() && warrior.hasIslandReached( holdOver ) ) ||
                                      warrior.hasIslandReached( until );
                           },
                           getHangDeadline( std::chrono::seconds( 900 ) ) );
                followFills();
                ASSERT_TRUE( anotherStonebiter() || warrior.hasIslandReached( until ) ) << program.output();

                // No held cell was filled sooner than two minutes of the island's time after the warrior first came
                // within its reach (a second of slack for the states in flight and the client's frames).
                for( const RespawnCell& held : findHeldCells( program.output() ) )
                {
                    const uint32_t near = findFirstNear( held );
                    EXPECT_NE( 0xFFFFFFFFu, near ) << "cell " << held.x << " " << held.z;
                    for( const auto& seen : seenAt )
                    {
                        if( near != 0xFFFFFFFFu && seen.second.first == held )
                        {
                            EXPECT_GE( seen.second.second + 30u, near + 30u * 120u )
                                << "enemy " << seen.first << " in cell " << held.x << " " << held.z;
                        }
                    }
                }

                // The island's enemies stay where they were spawned, counted by their area and pool: after the
                // start no cell was filled more often than its most enemies, the warrior's kills and a stray or two
                // (uncounted enemies had every cell filled again every few seconds).
                const std::string output = program.output();
                const size_t started = output.find( ReadyLine );
                std::map< std::tuple< uint32_t, uint32_t, uint32_t >, uint32_t > fillsPerCell;
                const std::string prefix = "[EnemyRespawn] Enemy ";
                for( size_t at = output.find( prefix, started ); at != std::string::npos; at = output.find( prefix, at + 1u ) )
                {
                    RespawnCell filledCell{};
                    unsigned id = 0u;
                    if( sscanf( output.c_str() + at, "[EnemyRespawn] Enemy %u fills cell %u %u of area %u", &id,
                                &filledCell.x, &filledCell.z, &filledCell.area ) == 4 )
                    {
                        ++fillsPerCell[ std::make_tuple( filledCell.area, filledCell.x, filledCell.z ) ];
                    }
                }
                EXPECT_FALSE( fillsPerCell.empty() );
                for( const auto& counted : fillsPerCell )
                {
                    EXPECT_LE( counted.second, 4u ) << "cell " << std::get< 1 >( counted.first ) << " "
                                                   << std::get< 2 >( counted.first ) << " of area "
                                                   << std::get< 0 >( counted.first );
                }
                warrior.afterFrame = nullptr;
            }

            ASSERT_TRUE( stopAndConfirm( program, warrior ) );
            ASSERT_TRUE( warrior.pReturned->isComplete() ) << program.output();
            returned.assign( warrior.pReturned->data, warrior.pReturned->data + warrior.pReturned->size );
        }
    }
}  // namespace quor
