// Enemies on the island: their trees, how they notice a player, spawners and respawns, the homeland's own
// enemies.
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
        // The island's enemies: the meadow's open ground, cave and night enemies.
        const char* const IslandEnemyNames[] = { "stonebiter", "cavecrawler", "nightprowler" };

        bool isIslandEnemy( uint32_t templateCrc )
        {
            for( const char* pName : IslandEnemyNames )
            {
                if( templateCrc == computeCrc32( pName, strlen( pName ) ) )
                {
                    return true;
                }
            }
            return false;
        }

        // The enemies the island respawned, as the trace lists them: template and entity id.
        std::vector< std::pair< uint32_t, EntityId > > findRespawnedEnemies( const std::string& output )
        {
            std::vector< std::pair< uint32_t, EntityId > > enemies;
            const std::string prefix = "Enemy 0x";
            for( size_t at = output.find( prefix ); at != std::string::npos; at = output.find( prefix, at + 1u ) )
            {
                unsigned templateCrc = 0u;
                unsigned id = 0u;
                if( sscanf( output.c_str() + at, "Enemy 0x%08x (%u) respawned at", &templateCrc, &id ) == 2 )
                {
                    enemies.emplace_back( uint32_t( templateCrc ), EntityId( id ) );
                }
            }
            return enemies;
        }
    }  // namespace

    // A dusk caller (an enemy of the content set whose tree, once, jumps the island's time of day to 0.75 and then
    // notes that in its state), placed beside the arrived player: the island's time of day that the player's client
    // receives moves from the morning to dusk and stays there, advancing with the island's clock.
    TEST( ServerProgram, AnEnemysTreeMovesTheIslandsTimeOfDayForItsClients )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Dusk", "-testDuskCallerBesideArrival" ) );
        ProgramFolder& program = scene.program;
        ProgramPlayer& player = scene.addPlayer( "Watcher", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( scene.arrive( player ) );
        player.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( scene.runUntil( [ & ] { return player.dayTimeTarget >= 0.0f; } ) ) << program.output();
        const float morning = player.dayTimeTarget;
        EXPECT_LT( morning, 0.5f );  // a new universe starts its day early
        ASSERT_TRUE( scene.runUntil( [ & ] { return player.dayTimeTarget >= 0.75f; } ) )
            << "day time " << player.dayTimeTarget << "\n" << program.output();
        EXPECT_NE( std::string::npos, program.output().find( "[test] duskcaller at " ) );
        // Once: from then on the time only advances with the island (a day lasts 1,800 s).
        ASSERT_TRUE( runIslandTicks( player, 60u, {},
                                     [ & ]
                                     {
                                         EXPECT_GE( player.dayTimeTarget, 0.75f );
                                         EXPECT_LT( player.dayTimeTarget, 0.76f );
                                     } ) )
            << program.output();

        ASSERT_TRUE( scene.stop() );
    }

    // A stonebiter (the content set's melee enemy), placed by the test build five voxels ahead of a player standing
    // at the start of a flat lane, notices the player within its aggro range (a squared-distance range: 64 reaches
    // 8 voxels), takes it as its target and walks toward it: the enemy's position that the player's client receives
    // comes closer to the player, and stops short of it, at the distance its tree keeps (1 to 1.5 voxels).
    TEST( ServerProgram, AnEnemyPlacedNearAPlayerNoticesItAndApproaches )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Hunted", "-testArrivalBefore lane -testEnemyAheadOfArrival" ) );
        ProgramFolder& program = scene.program;
        ProgramPlayer& player = scene.addPlayer( "Hunted", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( scene.arrive( player ) );
        ASSERT_EQ( 0u, player.clientIndex );
        const EntityId playerId = EntityId( player.clientIndex );
        // Inputs from the start (standing still): the player lands, and the enemy is then placed ahead of it.
        player.sendMoves( Vector2{}, 0u, 0u );
        const uint32_t enemyTemplate = computeCrc32( "stonebiter", 10u );
        EntityId enemyId = InvalidEntityId;
        Vector3 enemy{};
        Vector3 own{};
        Quaternion ownOrientation{};
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                enemyId = findReplicatedEntity( player, enemyTemplate, enemyId );
                return player.ownEntityCreated && enemyId != InvalidEntityId &&
                       player.replicated.readEnemyPosition( enemyId, &enemy ) &&
                       player.replicated.readTransform( playerId, &own, &ownOrientation );
            } ) )
            << "own entity " << player.ownEntityCreated << ", enemy " << enemyId << "\n"
            << program.output();
        float placeX = 0.0f;
        float placeY = 0.0f;
        float placeZ = 0.0f;
        const std::string placed = findLineRest( program.output(), "[test] stonebiter at " );
        ASSERT_EQ( 3, sscanf( placed.c_str(), "%f %f %f", &placeX, &placeY, &placeZ ) ) << program.output();
        const auto horizontalDistance = [ & ]( const Vector3& a, const Vector3& b )
        { return std::sqrt( ( a.x - b.x ) * ( a.x - b.x ) + ( a.z - b.z ) * ( a.z - b.z ) ); };
        const Vector3 placedAt{ placeX, placeY, placeZ, 0.0f };
        const float start = horizontalDistance( placedAt, own );
        EXPECT_GT( start, 4.5f );
        // It approaches: within two voxels of the player, whose own position the client keeps receiving.
        float closest = horizontalDistance( enemy, own );
        ASSERT_TRUE( scene.runUntil(
            [ & ]
            {
                if( player.replicated.readEnemyPosition( enemyId, &enemy ) &&
                    player.replicated.readTransform( playerId, &own, &ownOrientation ) )
                {
                    closest = std::min( closest, horizontalDistance( enemy, own ) );
                }
                return closest < 2.0f;
            } ) )
            << "closest " << closest << " of " << start << "\n"
            << program.output();
        // And it keeps its distance rather than walking into the player.
        ASSERT_TRUE( runIslandTicks( player, 60u ) ) << program.output();
        ASSERT_TRUE( player.replicated.readEnemyPosition( enemyId, &enemy ) );
        ASSERT_TRUE( player.replicated.readTransform( playerId, &own, &ownOrientation ) );
        EXPECT_GT( horizontalDistance( enemy, own ), 0.5f );
        EXPECT_LT( horizontalDistance( enemy, own ), 2.0f );

        ASSERT_TRUE( scene.stop() );
    }

    // A spawner of the content set, placed ahead of the landed player, spawns a stonebiter from the theme's pool at
    // its place. The island keeps the spawner with its chunk: after a restart (without the placing switch) the
    // spawner is there again, and its pool, loaded anew with the theme, gives it one stonebiter at its place at the
    // island's start; never a second one.
    TEST( ServerProgram, ASpawnerAndItsPoolComeBackAfterARestartAndItSpawnsOneStonebiterAgain )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Spawners" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        const uint32_t spawnerTemplate = computeCrc32( "stonebiter_spawner", 18u );
        const uint32_t enemyTemplate = computeCrc32( "stonebiter", 10u );
        const auto count = [ & ]( const ProgramPlayer& player, uint32_t templateCrc, EntityId* pLast )
        {
            uint32_t found = 0u;
            for( const auto& entry : player.replicated.entities )
            {
                if( entry.second.templateCrc == templateCrc )
                {
                    ++found;
                    *pLast = entry.first;
                }
            }
            return found;
        };
        const auto horizontalDistance = [ & ]( const Vector3& a, const Vector3& b )
        { return std::sqrt( ( a.x - b.x ) * ( a.x - b.x ) + ( a.z - b.z ) * ( a.z - b.z ) ); };
        // Runs frames until both the spawner and a stonebiter are seen; then a while longer, counting the most of
        // each seen at once.
        struct Seen
        {
            uint32_t spawners = 0u;
            uint32_t enemies = 0u;
            Vector3 firstEnemy{};
        };
        const auto watch = [ & ]( ProgramPlayer& player, Seen* pSeen )
        {
            EntityId spawnerId = InvalidEntityId;
            EntityId enemyId = InvalidEntityId;
            const bool both = waitUntil( player,
                                         [ & ]
                                         {
                                             return player.ownEntityCreated &&
                                                    count( player, spawnerTemplate, &spawnerId ) > 0u &&
                                                    count( player, enemyTemplate, &enemyId ) > 0u &&
                                                    player.replicated.readEnemyPosition( enemyId, &pSeen->firstEnemy );
                                         } );
            if( !both )
            {
                return false;
            }
            return runIslandTicks( player, 90u, {},
                                   [ & ]
                                   {
                                       pSeen->spawners =
                                           std::max( pSeen->spawners, count( player, spawnerTemplate, &spawnerId ) );
                                       pSeen->enemies = std::max( pSeen->enemies, count( player, enemyTemplate, &enemyId ) );
                                   } );
        };

        Vector3 spawnerAt{};
        {
            ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testSpawnerAheadOfArrival" ) );
            ProgramPlayer player( key, "Ranger", makeNewCharacter( "Ayla" ) );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            player.sendMoves( Vector2{}, 0u, 0u );
            Seen seen;
            ASSERT_TRUE( watch( player, &seen ) ) << program.output();
            const std::string placed = findLineRest( program.output(), "[test] stonebiter_spawner at " );
            ASSERT_EQ( 3, sscanf( placed.c_str(), "%f %f %f", &spawnerAt.x, &spawnerAt.y, &spawnerAt.z ) )
                << program.output();
            EXPECT_EQ( 1u, seen.spawners );
            EXPECT_EQ( 1u, seen.enemies );
            // Spawned at the spawner's place (it may have taken a step before the client heard of it).
            EXPECT_LT( horizontalDistance( seen.firstEnemy, spawnerAt ), 2.0f );
            ASSERT_TRUE( stopAndConfirm( program, player ) );
        }

        // The island as it was saved, without the switch that placed the spawner.
        ASSERT_TRUE( startAfreshReady( program, "-testArrivalBefore lane" ) );
        ProgramPlayer player( key, "Ranger", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        Seen seen;
        ASSERT_TRUE( watch( player, &seen ) ) << program.output();
        EXPECT_FALSE( contains( program.output(), "[test] stonebiter_spawner at " ) ) << program.output();
        EXPECT_EQ( 1u, seen.spawners );
        EXPECT_EQ( 1u, seen.enemies );
        // Spawned at the island's start, where the spawner stands; its home zone keeps it near.
        EXPECT_LT( horizontalDistance( seen.firstEnemy, spawnerAt ), 10.0f );
        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }

    // A stonebiter of the content's spawner, killed by a player's punches, comes back: its death frees the spawner,
    // whose own tree posts the spawner's respawn event the spawner's respawn time (20 s) later, and the spawner
    // spawns a new stonebiter at its place. Never two at once, and not at once after the death.
    TEST( ServerProgram, AStonebiterKilledBesideItsSpawnerComesBackAfterTheSpawnersRespawnTime )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Respawns", "-testArrivalBefore lane -testSpawnerAheadOfArrival" ) );
        ProgramFolder& program = scene.program;
        const uint32_t enemyTemplate = computeCrc32( "stonebiter", 10u );
        ProgramPlayer& player = scene.addPlayer( "Hunter", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( scene.arrive( player ) );
        player.sendMoves( Vector2{}, 0u, 0u );
        uint32_t mostSeenAtOnce = 0u;
        const auto findEnemy = [ & ]
        {
            EntityId found = InvalidEntityId;
            uint32_t count = 0u;
            for( const auto& entry : player.replicated.entities )
            {
                if( entry.second.templateCrc == enemyTemplate )
                {
                    found = entry.first;
                    ++count;
                }
            }
            mostSeenAtOnce = std::max( mostSeenAtOnce, count );
            return found;
        };
        const auto runUntil = [ & ]( const std::function< bool() >& done, uint32_t seconds )
        {
            return waitUntil( FramedPlayers(
                                  [ & ]
                                  {
                                      player.frame();
                                      findEnemy();
                                  } ),
                              done, getHangDeadline( std::chrono::seconds( seconds ) ) );
        };
        EntityId first = InvalidEntityId;
        Vector3 firstAt{};
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                first = findEnemy();
                return player.ownEntityCreated && first != InvalidEntityId &&
                       player.replicated.readEnemyPosition( first, &firstAt );
            },
            100u ) )
            << program.output();
        Vector3 spawnerAt{};
        {
            const std::string placed = findLineRest( program.output(), "[test] stonebiter_spawner at " );
            ASSERT_EQ( 3, sscanf( placed.c_str(), "%f %f %f", &spawnerAt.x, &spawnerAt.y, &spawnerAt.z ) )
                << program.output();
        }

        // It comes to bite; punches, one press at a time, until it is gone from what the client holds.
        const auto present = [ & ]( EntityId id ) { return player.replicated.entities.count( id ) != 0u; };
        uint32_t presses = 0u;
        while( present( first ) && presses < 40u )
        {
            player.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
            ++presses;
            runUntil( [ & ] { return !present( first ) || player.hasIslandPassedMoves( 30u ); }, 100u );
        }
        ASSERT_TRUE( runUntil( [ & ] { return !present( first ); }, 10u ) ) << "presses " << presses << "\n"
                                                                            << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        const auto goneAt = std::chrono::steady_clock::now();

        // The next one comes at the spawner's place once the spawner's time has run out (the server's clock cannot
        // run ahead of this one; it may lag behind under load). It may get the first one's id back: the first has
        // already left the client's set, so any stonebiter now is the new one.
        EntityId second = InvalidEntityId;
        Vector3 secondAt{};
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                second = findEnemy();
                return second != InvalidEntityId &&
                       player.replicated.readEnemyPosition( second, &secondAt );
            },
            60u ) )
            << program.output();
        const auto waited = std::chrono::duration_cast< std::chrono::seconds >( std::chrono::steady_clock::now() - goneAt );
        // The death's own animation (about a second) lies between its OnDeath and its leaving the client.
        EXPECT_GE( waited.count(), 18 );
        const float dx = secondAt.x - spawnerAt.x;
        const float dz = secondAt.z - spawnerAt.z;
        EXPECT_LT( std::sqrt( dx * dx + dz * dz ), 2.0f ) << secondAt.x << " " << secondAt.z;
        EXPECT_EQ( 1u, mostSeenAtOnce );

        ASSERT_TRUE( scene.stop() );
    }

    // The shipped program, as a player meets it: the homeland it generated spawns its own enemies on the places its
    // analyses found (they are traced as respawned and replicated to the client); after a restart the stored island
    // spawns its enemies again.
    TEST( ServerProgram, TheGeneratedHomelandSpawnsItsOwnEnemiesAndAgainAfterARestart )
    {
        ProgramFolder program( Build::Shipped );
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Homeland", &key ) );
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "generated" : "after the restart" );
            ASSERT_TRUE( startReady( program, "" ) );
            ProgramPlayer player( key, "Hunter", makeNewCharacter( round == 0u ? "Ayla" : "Bryn" ) );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            player.sendMoves( Vector2{}, 0u, 0u );
            const auto heldEnemies = [ & ]
            {
                std::vector< std::pair< uint32_t, EntityId > > held;
                for( const auto& entry : player.replicated.entities )
                {
                    if( isIslandEnemy( entry.second.templateCrc ) )
                    {
                        held.emplace_back( entry.second.templateCrc, entry.first );
                    }
                }
                return held;
            };
            ASSERT_TRUE( waitUntil( player, [ & ] { return player.ownEntityCreated && !heldEnemies().empty(); } ) )
                << "own entity " << player.ownEntityCreated << "\n"
                << program.output();
            // Each one the client holds was traced as respawned by the island, and stands where the client is told.
            const std::vector< std::pair< uint32_t, EntityId > > respawned = findRespawnedEnemies( program.output() );
            for( const auto& enemy : heldEnemies() )
            {
                EXPECT_NE( respawned.end(), std::find( respawned.begin(), respawned.end(), enemy ) )
                    << std::hex << enemy.first << std::dec << " " << enemy.second;
            }

            ASSERT_TRUE( stopAndConfirm( program, player ) );
        }
    }
}  // namespace quor
