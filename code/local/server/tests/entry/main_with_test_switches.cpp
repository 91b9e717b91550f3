// The program as the test build runs it: the same code as the shipped program, plus switches through which the
// program's tests crash it or stop it at chosen moments. The shipped program has none of them, so that whoever can
// pass it arguments cannot crash it.
//
//   -testQuitWhenStarted     quit once the start-up is complete
//   -testCrash <kind>        crash once the start-up is complete: "segv", "bus", "ill", "fpe", "abort" on the main
//                            thread, "thread" on a thread of its own, "unflushed" as "segv" with a trace line still
//                            staged in the trace file's stream
//   -testSignalAt <moment>   interrupt the process (as Ctrl+C does) at a moment of the start-up and wait until the
//                            quit thread has taken it: "static" (while the static initialisers run, before main and
//                            before the quit thread exists; not waited for), "start" (before the framework runs) or a
//                            step of the server's state machine as "<state>:<phase>:<step>", for example
//                            "StartServer:Enter:1"
//   -testSessionAddress <ipv4:port>
//                            host the session on this address instead of the settings' one, so that each test
//                            takes a loopback port of its own
//   -testFileSystemFault <fault>
//                            the folder behaves as a full or read-only file system: "full:<bytes>:<folder>" (writes
//                            beyond that many bytes fail with "no space left on device") or "readonly:<folder>"
//   -testSeed <number>       the seed of the islands' random parts (their generation, the first island's theme,
//                            their random generators while played) instead of the clock's seconds, so that a test
//                            meets the same island on every run
//   -testArrivalBefore <place>
//                            arriving players are created on flat ground three voxels before a "wall" (two voxels
//                            high) or an "edge" of the island (four columns of nothing beyond), or at the start of a
//                            "lane" (ten columns of flat ground with nothing above), along an axis, the one nearest the
//                            island's spawn (ground of the island's own blocks: never the blocks of a prop, such as the
//                            landing pad's platform, which no tool mines); the line "[test] arrival at <x> <y> <z> towards <dx> <dz>\n" says where,
//                            and "[test] landing pad at <x> <y> <z>\n" where the island's first player would arrive;
//                            the scene is the test's alone: the island's own enemies do not respawn
//   -testArrivalAt <x>:<y>:<z>
//                            arriving players are created at this place (for example the one an earlier start's
//                            "[test] arrival at" line named), facing as they would without the switch
//   -testForgeBesideArrival  a forge (the content set's crafting station) is placed one voxel beside (along +x) the
//                            first player of an island once it has landed; the line "[test] forge at <x> <y> <z>\n"
//                            says where
//   -testTargetBesideArrival the content set's target dummy (an entity with health) is placed as the forge would
//                            be; the line "[test] target_dummy at <x> <y> <z>\n" says where
//   -testQuestGiverBesideArrival
//                            the content set's quest giver (Mira, who gives the quest "first errand") is placed as
//                            the forge would be; the line "[test] quest_giver_mira at <x> <y> <z>\n" says where
//   -testLandingPadBesideArrival
//                            the content set's landing pad is placed as the forge would be; the line
//                            "[test] landing_pad at <x> <y> <z>\n" says where
//   -testPortalBesideArrival the content set's portal, leading to island 1 of cluster 0, is placed as the forge
//                            would be; the line "[test] portal at <x> <y> <z>\n" says where; on the next island a
//                            player lands on, a landing pad under that player's feet ("[test] landing_pad at <x> <y>
//                            <z>\n")
//   -testEnemyAheadOfArrival the content set's melee enemy (a stonebiter) is placed five voxels ahead of the first
//                            player of an island once it has landed (along the lane of "-testArrivalBefore lane",
//                            else along +x); the line "[test] stonebiter at <x> <y> <z>\n" says where
//   -testCrawlerAheadOfArrival the content set's lunging enemy (a cave crawler, which retreats after its bite) is
//                            placed as the stonebiter would be (five voxels ahead); the line
//                            "[test] cavecrawler at <x> <y> <z>\n" says where
//   -testTargetAheadOfArrival the content set's target dummy is placed as the stonebiter would be (five voxels
//                            ahead); the line "[test] target_dummy at <x> <y> <z>\n" says where
//   -testDuskCallerBesideArrival the content set's dusk caller (an enemy whose tree moves the island's time of day
//                            to dusk once) is placed as the forge would be; "[test] duskcaller at <x> <y> <z>\n"
//   -testShopkeeperBesideArrival
//                            the content set's shopkeeper (Tamsin, a non-player character with a shop) is placed as
//                            the forge would be; the line "[test] shopkeeper_tamsin at <x> <y> <z>\n" says where
//   -testGiftBoxBesideArrival
//                            the content set's gift box (an entity that hands the server's gift to a player who opens
//                            it) is placed as the forge would be; the line "[test] gift_box at <x> <y> <z>\n" says
//                            where
//   -testVillagerBesideArrival
//                            the content set's villager (Bram, a non-player character who gives his errand through
//                            his dialog) is placed as the forge would be; the line "[test] villager_bram at <x> <y>
//                            <z>\n" says where
//   -testSpawnerAheadOfArrival
//                            the content set's stonebiter spawner is placed as the stonebiter of
//                            "-testEnemyAheadOfArrival" would be, but eight voxels ahead, and spawns its first
//                            stonebiter there; the line "[test] stonebiter_spawner at <x> <y> <z>\n" says where
//   -testSproutAheadOfArrival
//                            the content set's quick plant (a sunbloom sprout) is placed above the far end of the
//                            lane of "-testArrivalBefore lane" (nine voxels ahead of the landed first player, at least
//                            fourteen up, out of the reach that keeps a plant from changing its stage, and above every
//                            column within its light's reach, so under an open sky); the line
//                            "[test] sunbloom_sprout at <x> <y> <z>\n" says where
//
#include "base/sources/global/crc.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "gameframework/sources/global/crash_report.h"
#include "gameframework/sources/global/game_framework.h"
#include "gameframework/sources/global/process_entry.h"
#include "server/sources/global/dedicated_server_application.h"
#include "file_testsupport/sources/global/file_system_faults.h"
#include "character_movement/sources/global/character_mover.h"
#include "vx_island/sources/global/player_entity.h"
#include "vx_island/sources/global/arrival_placement.h"
#include "vx_world/sources/global/clock_seed.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_index.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quor
{
    namespace
    {
        bool s_quitWhenStarted = false;
        const char* s_pCrashKind = nullptr;
        const char* s_pSignalMoment = nullptr;

        const char* const s_stateNames[] = { "StartServer", "ReadyToServe", "CriticalError", "Stopped" };
        static_assert( sizeof( s_stateNames ) / sizeof( s_stateNames[ 0 ] ) == ServerState_Count );

        // Takes the switch (and its value, when it has one) off the arguments; true when it was there.
        bool takeSwitch( int* pCount, char** ppArguments, const char* pName, const char** ppValue )
        {
            for( int index = 1; index < *pCount; ++index )
            {
                if( !isStringEqual( ppArguments[ index ], pName ) )
                {
                    continue;
                }
                const int taken = ppValue != nullptr ? 2 : 1;
                if( index + taken > *pCount )
                {
                    return false;
                }
                if( ppValue != nullptr )
                {
                    *ppValue = ppArguments[ index + 1 ];
                }
                for( int rest = index; rest + taken <= *pCount; ++rest )
                {
                    ppArguments[ rest ] = ppArguments[ rest + taken ];
                }
                *pCount -= taken;
                return true;
            }
            return false;
        }

        // A switch given twice would take its first value and leave the second to the program, unused: a test
        // that named its own seed beside the harness's ran on the harness's island. Such a command line is refused.
        const char* findRepeatedSwitch( int count, char** ppArguments )
        {
            for( int index = 1; index < count; ++index )
            {
                if( std::strncmp( ppArguments[ index ], "-test", 5u ) != 0 )
                {
                    continue;
                }
                for( int later = index + 1; later < count; ++later )
                {
                    if( isStringEqual( ppArguments[ index ], ppArguments[ later ] ) )
                    {
                        return ppArguments[ index ];
                    }
                }
            }
            return nullptr;
        }

        const char* s_pArrivalBefore = nullptr;
        // The direction the arrival place looks along (+x when there is none).
        int32_t s_arrivalTowards[ 2 ] = { 1, 0 };

        // The top of each column's highest blocking voxel (-1 for a column of nothing), and a search over the island
        // for the nearest place of the asked kind along an axis.
        struct ArrivalSearch
        {
            const ChunkHandler& voxels;
            int32_t width;
            int32_t height;
            int32_t depth;
            std::vector< int32_t > tops;
            std::vector< uint8_t > propTops;

            bool blocks( int32_t x, int32_t y, int32_t z ) const
            {
                const VoxelIndex index = encodeVoxelMortonIndex( float( x ) + 0.5f, float( y ) + 0.5f, float( z ) + 0.5f );
                return index != InvalidVoxelIndex && isBlockingVoxel( index, voxels.getVoxel( index ), nullptr );
            }
            int32_t top( int32_t x, int32_t z ) const
            {
                return x < 0 || z < 0 || x >= width || z >= depth ? -1 : tops[ size_t( z ) * size_t( width ) + size_t( x ) ];
            }
            // The top as a scene's ground: -2 over the blocks a prop brings (the landing pad's platform, a forge),
            // which no tool mines and no scene should start on.
            int32_t ground( int32_t x, int32_t z ) const
            {
                return x >= 0 && z >= 0 && x < width && z < depth && propTops[ size_t( z ) * size_t( width ) + size_t( x ) ]
                           ? -2
                           : top( x, z );
            }
            void measure()
            {
                tops.assign( size_t( width ) * size_t( depth ), -1 );
                propTops.assign( size_t( width ) * size_t( depth ), 0u );
                for( int32_t z = 0; z < depth; ++z )
                {
                    for( int32_t x = 0; x < width; ++x )
                    {
                        for( int32_t y = height - 1; y >= 0; --y )
                        {
                            // A chunk that is not loaded holds nothing: skipped whole, so that the search stalls
                            // the island's first tick for as short a time as it can.
                            const VoxelIndex index =
                                encodeVoxelMortonIndex( float( x ) + 0.5f, float( y ) + 0.5f, float( z ) + 0.5f );
                            if( index == InvalidVoxelIndex || voxels.findChunk( getChunkIndex( index ) ) == nullptr )
                            {
                                y -= y % int32_t( ChunkSize );
                                continue;
                            }
                            if( blocks( x, y, z ) )
                            {
                                tops[ size_t( z ) * size_t( width ) + size_t( x ) ] = y + 1;
                                propTops[ size_t( z ) * size_t( width ) + size_t( x ) ] =
                                    voxels.getVoxel( index ) >= BlockTypeIds_PropBlocksAFirst;
                                break;
                            }
                        }
                    }
                }
            }
            // Ten flat columns from (x, z) along (dx, dz) with nothing above them: a body walking along their middle
            // (radius 0.4) neither stumbles nor falls.
            bool fitsLane( int32_t x, int32_t z, int32_t dx, int32_t dz ) const
            {
                const int32_t level = ground( x, z );
                if( level <= 1 || level + 4 >= height )
                {
                    return false;
                }
                for( int32_t step = 1; step < 10; ++step )
                {
                    if( ground( x + step * dx, z + step * dz ) != level )
                    {
                        return false;
                    }
                }
                return true;
            }
            // Three flat columns from (x, z) along (dx, dz), then the wall or the edge. A body walking along the
            // middle of a lane of columns (radius 0.4) touches no other lane.
            bool fits( int32_t x, int32_t z, int32_t dx, int32_t dz, bool wall ) const
            {
                const int32_t ground = this->ground( x, z );
                if( ground <= 1 || ground + 4 >= height )
                {
                    return false;
                }
                {
                    const int32_t lx = 0;
                    const int32_t lz = 0;
                    for( int32_t step = 0; step < 3; ++step )
                    {
                        if( this->ground( x + lx + step * dx, z + lz + step * dz ) != ground )
                        {
                            return false;
                        }
                    }
                    for( int32_t step = 3; step < ( wall ? 4 : 7 ); ++step )
                    {
                        const int32_t cx = x + lx + step * dx;
                        const int32_t cz = z + lz + step * dz;
                        if( wall )
                        {
                            // Two voxels high: a body steps up at most one.
                            for( int32_t y = ground; y < ground + 2; ++y )
                            {
                                if( !blocks( cx, y, cz ) )
                                {
                                    return false;
                                }
                            }
                        }
                        else if( top( cx, cz ) != -1 || cx < 0 || cz < 0 || cx >= width || cz >= depth )
                        {
                            return false;  // ground below, or outside the island's box
                        }
                    }
                }
                return true;
            }
        };

        void placeArrival( const ChunkHandler& voxels, Vector3* pSpawn, Quaternion* pOrientation )
        {
            static bool s_found = false;
            static Vector3 s_place{};
            // Searched again until found: an island asked before its voxels are there (the homeland stops and
            // starts again for its first player) has no place yet.
            if( !s_found )
            {
                const bool wall = isStringEqual( s_pArrivalBefore, "wall" );
                const bool lane = isStringEqual( s_pArrivalBefore, "lane" );
                ArrivalSearch search{ voxels, int32_t( voxels.getMaxX() ), int32_t( voxels.getMaxY() ),
                                      int32_t( voxels.boxMax.z ), {}, {} };
                search.measure();
                const int32_t sx = int32_t( pSpawn->x );
                const int32_t sz = int32_t( pSpawn->z );
                int64_t best = -1;
                int32_t towardsX = 0;
                int32_t towardsZ = 0;
                const int32_t directions[ 4 ][ 2 ] = { { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } };
                for( int32_t z = 0; z < search.depth; ++z )
                {
                    for( int32_t x = 0; x < search.width; ++x )
                    {
                        const int64_t distance = int64_t( x - sx ) * ( x - sx ) + int64_t( z - sz ) * ( z - sz );
                        if( best >= 0 && distance >= best )
                        {
                            continue;
                        }
                        for( const auto& direction : directions )
                        {
                            if( lane ? search.fitsLane( x, z, direction[ 0 ], direction[ 1 ] )
                                     : search.fits( x, z, direction[ 0 ], direction[ 1 ], wall ) )
                            {
                                best = distance;
                                s_place = Vector3{ float( x ) + 0.5f, float( search.top( x, z ) ), float( z ) + 0.5f, 0.0f };
                                towardsX = direction[ 0 ];
                                towardsZ = direction[ 1 ];
                                s_arrivalTowards[ 0 ] = towardsX;
                                s_arrivalTowards[ 1 ] = towardsZ;
                                break;
                            }
                        }
                    }
                }
                s_found = best >= 0;
                // Where the island's landing pad puts its first player, over ground (a revived one goes back there).
                const Vector3 pad = findPlayerArrivalPosition( &voxels, *pSpawn );
                printf( "[test] landing pad at %g %g %g\n", double( pad.x ), double( pad.y ), double( pad.z ) );
                if( s_found )
                {
                    printf( "[test] arrival at %g %g %g towards %d %d\n", double( s_place.x ), double( s_place.y ),
                            double( s_place.z ), int( towardsX ), int( towardsZ ) );
                }
                else
                {
                    printf( "[test] no arrival place before a %s\n", s_pArrivalBefore );
                }
                fflush( stdout );
            }
            if( s_found )
            {
                *pSpawn = s_place;
                *pOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            }
        }

        Vector3 s_arrivalAt{};
        void placeArrivalAt( const ChunkHandler& /*voxels*/, Vector3* pSpawn, Quaternion* pOrientation )
        {
            *pSpawn = s_arrivalAt;
            *pOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        }

        // A companion stands one voxel beside the player once it has landed: on ground, its position the same for 30
        // ticks (a player whose client sends no input yet hangs where it arrived).
        bool findSpotBesideLandedPlayer( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            static Vector3 s_last{};
            static uint32_t s_stillTicks = 0u;
            if( player.x != s_last.x || player.y != s_last.y || player.z != s_last.z )
            {
                s_last = player;
                s_stillTicks = 0u;
                return false;
            }
            const ArrivalSearch search{ voxels, int32_t( voxels.getMaxX() ), int32_t( voxels.getMaxY() ),
                                        int32_t( voxels.boxMax.z ), {}, {} };
            const bool onGround = search.blocks( int32_t( std::floor( player.x ) ), int32_t( std::floor( player.y - 0.5f ) ),
                                                 int32_t( std::floor( player.z ) ) );
            if( ++s_stillTicks < 30u || !onGround )
            {
                return false;
            }
            *pPosition = Vector3{ player.x + 1.0f, player.y, player.z, 0.0f };
            return true;
        }

        uint32_t placeCompanion( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition,
                                 const char* pTemplateName, bool underFeet = false )
        {
            if( !findSpotBesideLandedPlayer( voxels, player, pPosition ) )
            {
                return 0u;
            }
            if( underFeet )
            {
                *pPosition = player;
            }
            printf( "[test] %s at %g %g %g\n", pTemplateName, double( pPosition->x ), double( pPosition->y ),
                    double( pPosition->z ) );
            fflush( stdout );
            return computeCrc32( pTemplateName, getStringLength( pTemplateName ) );
        }

        uint32_t placeForgeBesideArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeCompanion( voxels, player, pPosition, "forge" );
        }

        uint32_t placeTargetBesideArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeCompanion( voxels, player, pPosition, "target_dummy" );
        }

        uint32_t placeQuestGiverBesideArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeCompanion( voxels, player, pPosition, "quest_giver_mira" );
        }

        uint32_t placeLandingPadBesideArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeCompanion( voxels, player, pPosition, "landing_pad" );
        }

        // The first island's companion is the portal, the next island's a landing pad under the landed player's
        // feet (a column with ground, wherever the island's spawn lies); later islands get none.
        uint32_t placePortalBesideArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            static uint32_t s_placed = 0u;
            if( s_placed >= 2u )
            {
                return 0u;
            }
            const uint32_t templateCrc = s_placed == 0u
                                             ? placeCompanion( voxels, player, pPosition, "portal" )
                                             : placeCompanion( voxels, player, pPosition, "landing_pad", true );
            s_placed += templateCrc != 0u ? 1u : 0u;
            return templateCrc;
        }

        uint32_t placeDuskCallerBesideArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeCompanion( voxels, player, pPosition, "duskcaller" );
        }

        uint32_t placeShopkeeperBesideArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeCompanion( voxels, player, pPosition, "shopkeeper_tamsin" );
        }

        uint32_t placeGiftBoxBesideArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeCompanion( voxels, player, pPosition, "gift_box" );
        }

        uint32_t placeVillagerBesideArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeCompanion( voxels, player, pPosition, "villager_bram" );
        }

        // The content set's template of the name, placed the distance ahead of the landed player along the lane;
        // a line "[test] <name> at <x> <y> <z>" says where.
        uint32_t placeAheadOfArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition,
                                      float distance, const char* pName )
        {
            if( !findSpotBesideLandedPlayer( voxels, player, pPosition ) )
            {
                return 0u;
            }
            *pPosition = Vector3{ player.x + distance * float( s_arrivalTowards[ 0 ] ), player.y,
                                  player.z + distance * float( s_arrivalTowards[ 1 ] ), 0.0f };
            printf( "[test] %s at %g %g %g\n", pName, double( pPosition->x ), double( pPosition->y ),
                    double( pPosition->z ) );
            fflush( stdout );
            return computeCrc32( pName, getStringLength( pName ) );
        }

        uint32_t placeEnemyAheadOfArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeAheadOfArrival( voxels, player, pPosition, 5.0f, "stonebiter" );
        }

        uint32_t placeCrawlerAheadOfArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeAheadOfArrival( voxels, player, pPosition, 5.0f, "cavecrawler" );
        }

        // Five voxels ahead along the lane, where a shot has some way to fly.
        uint32_t placeTargetAheadOfArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeAheadOfArrival( voxels, player, pPosition, 5.0f, "target_dummy" );
        }

        uint32_t placeSpawnerAheadOfArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            return placeAheadOfArrival( voxels, player, pPosition, 8.0f, "stonebiter_spawner" );
        }

        uint32_t placeSproutAheadOfArrival( const ChunkHandler& voxels, const Vector3& player, Vector3* pPosition )
        {
            constexpr float SproutDistance = 9.0f;
            constexpr float SproutHeight = 14.0f;
            if( !findSpotBesideLandedPlayer( voxels, player, pPosition ) )
            {
                return 0u;
            }
            // In the middle of its voxel, so that the shape's cells are the ones the line names; above every column
            // a light ray from it can pass over (42 units), so that nothing of the island shades it at any time of
            // day.
            const int32_t x = int32_t( std::floor( player.x + SproutDistance * float( s_arrivalTowards[ 0 ] ) ) );
            const int32_t z = int32_t( std::floor( player.z + SproutDistance * float( s_arrivalTowards[ 1 ] ) ) );
            ArrivalSearch search{ voxels, int32_t( voxels.getMaxX() ), int32_t( voxels.getMaxY() ),
                                  int32_t( voxels.boxMax.z ), {}, {} };
            search.measure();
            int32_t top = int32_t( std::floor( player.y + SproutHeight ) );
            constexpr int32_t LightReach = 43;
            for( int32_t cz = z - LightReach; cz <= z + LightReach; ++cz )
            {
                for( int32_t cx = x - LightReach; cx <= x + LightReach; ++cx )
                {
                    top = std::max( top, search.top( cx, cz ) + 1 );
                }
            }
            *pPosition = Vector3{ float( x ) + 0.5f, float( top ), float( z ) + 0.5f, 0.0f };
            printf( "[test] sunbloom_sprout at %g %g %g\n", double( pPosition->x ), double( pPosition->y ),
                    double( pPosition->z ) );
            fflush( stdout );
            return computeCrc32( "sunbloom_sprout", 15u );
        }

        void* crashOnThisThread( void* pKind );

        void crash( const char* pKind )
        {
            if( isStringEqual( pKind, "segv" ) )
            {
                // A page without access: the write faults in hardware, past every compiler check.
                void* pPage = mmap( nullptr, size_t( getpagesize() ), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0 );
                if( pPage != MAP_FAILED )
                {
                    *static_cast< volatile uint32_t* >( pPage ) = 1u;
                }
            }
            else if( isStringEqual( pKind, "ill" ) )
            {
                __builtin_trap();
            }
            else if( isStringEqual( pKind, "abort" ) )
            {
                abort();
            }
            else if( isStringEqual( pKind, "fpe" ) )
            {
                raise( SIGFPE );
            }
            else if( isStringEqual( pKind, "bus" ) )
            {
                raise( SIGBUS );
            }
            else if( isStringEqual( pKind, "unflushed" ) )
            {
                // A line staged in the trace file's stream but not yet written, as a crash in the middle of a trace
                // leaves it. The stream is taken from the trace first, so that no other thread writes into it.
                static const char s_line[] = "[test] a trace line still staged at the crash\n";
                setTraceFileStream( nullptr );
                getGameFramework()->traceFileStream.writeBytes( s_line, sizeof( s_line ) - 1u );
                crash( "segv" );
            }
            else if( isStringEqual( pKind, "thread" ) )
            {
                pthread_t thread;
                static const char s_segv[] = "segv";
                if( pthread_create( &thread, nullptr, &crashOnThisThread, const_cast< char* >( s_segv ) ) == 0 )
                {
                    pthread_join( thread, nullptr );
                }
            }
        }

        void* crashOnThisThread( void* pKind )
        {
            crash( static_cast< const char* >( pKind ) );
            return nullptr;
        }

        // Interrupts the process the way an operator's Ctrl+C does and returns once the quit thread has taken it, so
        // that the moment is exact.
        void sendInterrupt()
        {
            kill( getpid(), SIGINT );
            while( !DedicatedServerApplication::isQuitRequestPending() )
            {
                sched_yield();
            }
        }

        // An initialiser of the program's own, which runs after the signals are set up and before main: an
        // interrupt here is the earliest the program can be asked to quit.
        void interruptDuringStaticInitialisation( int argumentCount, char** ppArguments, char** /*ppEnvironment*/ )
        {
            for( int index = 1; index + 1 < argumentCount; ++index )
            {
                if( isStringEqual( ppArguments[ index ], "-testSignalAt" ) &&
                    isStringEqual( ppArguments[ index + 1 ], "static" ) )
                {
                    kill( getpid(), SIGINT );
                }
            }
        }
        [[gnu::used, gnu::section( ".init_array" )]] void ( *s_interruptDuringStaticInitialisation )( int, char**,
                                                                                                      char** ) =
            &interruptDuringStaticInitialisation;

        void observeStep( uint64_t state, uint32_t phase, uint64_t step, bool firstCall )
        {
            if( state >= ServerState_Count )
            {
                return;
            }
            if( s_pSignalMoment != nullptr && firstCall )
            {
                char moment[ 64 ];
                formatStringToBuffer( moment, sizeof( moment ), "%s:%s:%u", s_stateNames[ state ],
                                      getServerFsmPhaseName( phase ), uint32_t( step ) );
                if( isStringEqual( moment, s_pSignalMoment ) )
                {
                    s_pSignalMoment = nullptr;
                    sendInterrupt();
                }
            }
            // ReadyToServe runs every frame; the framework's start-up is complete once its application state is up.
            const bool started = getGameFramework()->stateTree.currentState == GameFrameworkState_Application;
            if( state == ServerState_ReadyToServe && phase == ServerFsmPhase_Execute && started )
            {
                if( s_pCrashKind != nullptr )
                {
                    crash( s_pCrashKind );
                }
                if( s_quitWhenStarted )
                {
                    s_quitWhenStarted = false;
                    getApplication()->handleQuitRequest();
                }
            }
        }
    }  // namespace
}  // namespace quor

// The quit signals are set up before anything else of the program runs, as in the shipped program.
[[gnu::used, gnu::section( ".preinit_array" )]] static void ( *s_setUpProcessSignals )( int, char**, char** ) =
    &quor::platform::setUpProcessSignalsBeforeMain;

int main( int argumentCount, char** ppArguments )
{
    if( quor::isCrashPackRequest( argumentCount, ppArguments ) )
    {
        return quor::runCrashPackRequest( argumentCount, ppArguments );
    }
    if( const char* pRepeated = quor::findRepeatedSwitch( argumentCount, ppArguments ) )
    {
        std::fprintf( stderr, "%s is given twice\n", pRepeated );
        return 2;
    }
    quor::s_quitWhenStarted = quor::takeSwitch( &argumentCount, ppArguments, "-testQuitWhenStarted", nullptr );
    quor::takeSwitch( &argumentCount, ppArguments, "-testCrash", &quor::s_pCrashKind );
    quor::takeSwitch( &argumentCount, ppArguments, "-testSignalAt", &quor::s_pSignalMoment );
    if( quor::s_pSignalMoment != nullptr && quor::isStringEqual( quor::s_pSignalMoment, "static" ) )
    {
        quor::s_pSignalMoment = nullptr;  // sent already
    }
    const char* pSessionAddress = nullptr;
    quor::takeSwitch( &argumentCount, ppArguments, "-testSessionAddress", &pSessionAddress );
    const char* pFileSystemFault = nullptr;
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testFileSystemFault", &pFileSystemFault ) &&
        !quor::test::simulateFileSystemFault( pFileSystemFault ) )
    {
        return 2;
    }

    const char* pSeed = nullptr;
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testSeed", &pSeed ) )
    {
        const unsigned long seed = std::strtoul( pSeed, nullptr, 10 );
        if( seed == 0u || seed > 0xffffffffu )
        {
            std::fprintf( stderr, "-testSeed takes a number from 1 to 4294967295\n" );
            return 2;
        }
        quor::setFixedClockSeed( uint32_t( seed ) );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testArrivalBefore", &quor::s_pArrivalBefore ) )
    {
        quor::setArrivalPlacement( &quor::placeArrival );
    }
    const char* pArrivalAt = nullptr;
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testArrivalAt", &pArrivalAt ) )
    {
        quor::Vector3& place = quor::s_arrivalAt;
        if( sscanf( pArrivalAt, "%f:%f:%f", &place.x, &place.y, &place.z ) != 3 )
        {
            return 2;
        }
        quor::setArrivalPlacement( &quor::placeArrivalAt );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testForgeBesideArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeForgeBesideArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testTargetBesideArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeTargetBesideArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testQuestGiverBesideArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeQuestGiverBesideArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testLandingPadBesideArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeLandingPadBesideArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testPortalBesideArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placePortalBesideArrival );
        quor::setArrivalCompanionTarget( 0u, 1u );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testSpawnerAheadOfArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeSpawnerAheadOfArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testEnemyAheadOfArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeEnemyAheadOfArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testCrawlerAheadOfArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeCrawlerAheadOfArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testTargetAheadOfArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeTargetAheadOfArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testDuskCallerBesideArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeDuskCallerBesideArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testShopkeeperBesideArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeShopkeeperBesideArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testGiftBoxBesideArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeGiftBoxBesideArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testVillagerBesideArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeVillagerBesideArrival );
    }
    if( quor::takeSwitch( &argumentCount, ppArguments, "-testSproutAheadOfArrival", nullptr ) )
    {
        quor::setArrivalCompanion( &quor::placeSproutAheadOfArrival );
    }

    quor::DedicatedServerApplication* pApplication = quor::getApplication();
    pApplication->setStepObserver( &quor::observeStep );
    pApplication->setSessionAddressOverride( pSessionAddress );
    if( quor::s_pSignalMoment != nullptr && quor::isStringEqual( quor::s_pSignalMoment, "start" ) )
    {
        quor::s_pSignalMoment = nullptr;
        quor::sendInterrupt();
    }
    const int32_t exitCode = quor::runProcessEntry( argumentCount, ppArguments, pApplication );
    quor::platform::finishQuitSignalThread();
    return exitCode;
}
