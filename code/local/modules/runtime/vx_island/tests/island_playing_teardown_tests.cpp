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

namespace quor
{
    // The providers gameplay code reaches the island through exist from the set-up's second step to its exit: the
    // spawner then carries the island's event system and session settings, so that loot dropped by what it destroys
    // is posted. Taken down, every provider getter answers null; made again, they come back.
    TEST_F( IslandPlayingTeardown, TheProvidersLiveFromTheirSetUpStepToTheirExitStep )
    {
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        const IslandReference where{ 1u, 0u, 2u, 3u };
        ServerIslandThemeData themes[ 1 ] = {};
        test::makeIslandLive(
            &fixture, themes, pSystem, [ this ] { pumpResources(); }, where );
        test::writeIslandChunk( &fixture, where, getChunkIndex( encodeVoxelMortonIndexInteger( 5u, 1u, 1u ) ),
                                []( ChunkRecord* pRecord ) { pRecord->voxels[ 0 ] = 3u; } );
        constexpr uint64_t TickNs = 40000000u;
        const auto reached = [ &fixture ]( uint64_t step )
        {
            return [ &fixture, step ]
            {
                const ServerFsmStackEntry* pEntry = fixture.pIsland->fsm.findOnStack( IslandFsmState_Playing );
                return pEntry != nullptr && pEntry->phase == ServerFsmPhase_Enter && pEntry->step >= step;
            };
        };
        ASSERT_TRUE( fixture.updateUntil( reached( 2u ), 2000, TickNs ) );
        IslandPlayingRuntime* pParts = findIslandPlayingRuntime( fixture.pIsland.get() );
        ASSERT_NE( nullptr, pParts );
        IslandEntitySystem& entities = pParts->entities;
        const auto expectProviders = [ & ]( bool present )
        {
            EXPECT_EQ( present, entities.hasProviders() );
            EXPECT_EQ( present, entities.getPositionProvider() != nullptr );
            EXPECT_EQ( present, entities.getEntityConfigProvider() != nullptr );
            EXPECT_EQ( present, entities.getEntitySpawner() != nullptr );
            EXPECT_EQ( present, entities.getVoxelRightsQueries() != nullptr );
            EXPECT_EQ( present, entities.getComponentContext().pLoot != nullptr );
            const EntitySpawnerImpl* pSpawner = entities.getSpawnerImpl();
            EXPECT_EQ( present ? &fixture.pIsland->pPlaying->events : nullptr, pSpawner->pEventSystem );
            EXPECT_EQ( present ? fixture.pIsland->pPlaying->setup.pSettingsMask : nullptr, pSpawner->pGameplaySettings );
            EXPECT_EQ( present ? entities.getEntities() : nullptr, pSpawner->pServerEntitySystem );
        };
        expectProviders( true );
        ASSERT_TRUE( fixture.updateUntil( [ &fixture ] { return fixture.playingExecutes(); }, 2000, TickNs ) );
        expectProviders( true );

        pParts->systems.destroyProviders();
        expectProviders( false );
        // The entity system stays: only what the providers' step made is gone.
        EXPECT_NE( nullptr, entities.getEntities() );
        ASSERT_TRUE( pParts->systems.createProviders() );
        expectProviders( true );
        pFixture.reset();
        pumpResources();
    }
}  // namespace quor
