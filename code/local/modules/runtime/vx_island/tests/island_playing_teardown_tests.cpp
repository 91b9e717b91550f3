#include "vx_island/sources/global/island_server.h"

#include "live_island_test_support.h"

#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/live_island.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// An island torn down while its Playing state still holds what its set-up built: the teardown releases it.
namespace quor
{
    namespace
    {
        using IslandPlayingTeardown = test::LiveIslandThemes;
    }  // namespace

    // Destroyed in the middle of the set-up, while it plays, and in the middle of the exit (after the final save):
    // the island's allocator holds no block afterwards (its destructor fails the test on any).
    TEST_F( IslandPlayingTeardown, DestroyInsidePlayingReleasesWhatTheSetUpBuilt )
    {
        struct Case
        {
            const char* pName;
            uint32_t phase;
            uint64_t step;
            bool clientLeaves;
        };
        const Case cases[] = {
            { "set-up, after the island world", ServerFsmPhase_Enter, 5u, false },
            { "playing", ServerFsmPhase_Execute, 12u, false },
            { "exit, after the final save", ServerFsmPhase_Exit, 6u, true },
        };
        // A tick's worth of time per update.
        constexpr uint64_t TickNs = 40000000u;
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            // A stored island (one chunk in its own container) that loads instead of being generated.
            std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
            test::LiveIslandFixture& fixture = *pFixture;
            const IslandReference where{ 1u, 0u, 2u, 3u };
            ServerIslandThemeData themes[ 1 ] = {};
            test::makeIslandLive(
                &fixture, themes, pSystem, [ this ] { pumpResources(); }, where );
            test::writeIslandChunk( &fixture, where, getChunkIndex( encodeVoxelMortonIndexInteger( 5u, 1u, 1u ) ),
                                    []( ChunkRecord* pRecord ) { pRecord->voxels[ 0 ] = 3u; } );
            const auto reached = [ &fixture ]( uint32_t phase, uint64_t step )
            {
                return [ &fixture, phase, step ]
                {
                    const ServerFsmStackEntry* pEntry = fixture.pIsland->fsm.findOnStack( IslandFsmState_Playing );
                    return pEntry != nullptr && pEntry->phase == phase && pEntry->step == step;
                };
            };
            if( entry.clientLeaves )
            {
                ASSERT_TRUE( fixture.updateUntil( reached( ServerFsmPhase_Execute, 12u ), 2000, TickNs ) );
                fixture.pClients[ 0 ].handle = 0u;
            }
            ASSERT_TRUE( fixture.updateUntil( reached( entry.phase, entry.step ), 2000, TickNs ) );
            ASSERT_NE( nullptr, fixture.pIsland->pPlaying );
            EXPECT_EQ( 0u, pFixture->pIsland->errorFlag );
            // Something the set-up built is still there when the island goes: among it the collision system with
            // the island's voxels as its one collider.
            EXPECT_NE( nullptr, pFixture->pIsland->pPlaying->serverDefaultBlock.pData );
            IslandPlayingRuntime* pParts = findIslandPlayingRuntime( fixture.pIsland.get() );
            ASSERT_NE( nullptr, pParts );
            ASSERT_NE( nullptr, pParts->collision.get() );
            EXPECT_EQ( 1u, pParts->collision.get()->getUsedCount() );
            pFixture.reset();
            pumpResources();
            EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
        }
    }
}  // namespace quor
