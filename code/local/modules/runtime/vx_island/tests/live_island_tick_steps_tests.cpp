#include "vx_island/sources/global/island_server.h"

#include "live_island_test_support.h"

#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/live_island.h"

#include <gtest/gtest.h>

#include <memory>

// The live island's tick steps around its players: the arrival point its clients are told of follows the header, and
// an island whose cluster node holds its night enemies back until a portal is activated keeps them back while none
// is.
namespace quor
{
    namespace
    {
        using LiveIslandTickSteps = test::LiveIslandThemes;
    }  // namespace

    TEST_F( LiveIslandTickSteps, TheArrivalPointFollowsTheHeaderAndNightEnemiesWaitForAPortal )
    {
        constexpr uint64_t TickNs = 40000000u;
        for( const bool holdsNightEnemies : { false, true } )
        {
            SCOPED_TRACE( holdsNightEnemies ? "night enemies wait for a portal" : "night enemies come" );
            std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
            test::LiveIslandFixture& fixture = *pFixture;
            fixture.layout.nodes[ 0 ].disableDivizirodsBeforePortalActivation = holdsNightEnemies;
            ServerIslandThemeData themes[ 1 ] = {};
            const IslandReference where{ 1u, 0u, 2u, 3u };
            test::makeIslandLive(
                &fixture, themes, pSystem, [ this ] { pumpResources(); }, where );
            // A stored chunk: the island loads instead of generating.
            test::writeIslandChunk( &fixture, where, getChunkIndex( encodeVoxelMortonIndexInteger( 5u, 1u, 1u ) ),
                                    []( ChunkRecord* pRecord ) { pRecord->voxels[ 0 ] = 3u; } );
            IslandServer* pIsland = fixture.pIsland.get();
            ASSERT_TRUE( fixture.updateUntil( [ &fixture ] { return fixture.playingExecutes(); }, 2000, TickNs ) );
            ASSERT_NE( nullptr, pIsland->pPlaying );
            ASSERT_NE( nullptr, pIsland->pPlaying->pRespawn );
            // The island has no portal: a held island keeps its night enemies back from its set-up on.
            EXPECT_EQ( holdsNightEnemies ? 0u : 1u, pIsland->pPlaying->pRespawn->nightSpawnsEnabled );

            const Vector3 spawn{ 40.0f, 50.0f, 60.0f, 0.0f };
            const Quaternion facing{ 0.0f, 0.70710677f, 0.0f, 0.70710677f };
            pIsland->header.playerSpawnPosition = spawn;
            pIsland->header.playerSpawnOrientation = facing;
            const uint32_t start = pIsland->tickCounter;
            ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->tickCounter >= start + 3u; }, 100, TickNs ) );
            EXPECT_EQ( spawn.x, pIsland->currentIsland.playerSpawnPosition.x );
            EXPECT_EQ( spawn.y, pIsland->currentIsland.playerSpawnPosition.y );
            EXPECT_EQ( spawn.z, pIsland->currentIsland.playerSpawnPosition.z );
            EXPECT_EQ( facing.y, pIsland->currentIsland.playerSpawnOrientation.y );
            EXPECT_EQ( facing.w, pIsland->currentIsland.playerSpawnOrientation.w );
            EXPECT_EQ( holdsNightEnemies ? 0u : 1u, pIsland->pPlaying->pRespawn->nightSpawnsEnabled );

            fixture.pClients[ 0 ].handle = 0u;
            ASSERT_TRUE(
                fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
            pFixture.reset();
            pumpResources();
        }
    }
}  // namespace quor
