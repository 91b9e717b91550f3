/*
 * Tests the injection of a live island's latecomer dungeons and the refresh of what those
 * injections change. The fixture builds a 128-voxel fluid, world and fluid sync states, and a
 * planet record whose island (Cluster, Island) sits at level 12. It also builds a location whose
 * node lists dungeons 5, 6 and 7, and a header that already lists 5, with a fake generator that
 * fails 7. refreshChangedAreas is checked alone for the world and fluid chunks an area reaches,
 * and injectThemeDungeons for what it injects, lists, saves and passes to the spawners. step and
 * join are checked running that work on a thread, which the spawner callback can hold on an Event
 * until the test signals it.
 */
#include "vx_island_generation/sources/global/island_injection_thread.h"

#include "vx_island_generation_testsupport/sources/global/island_generation_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world_sync/sources/global/fluid_sync.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/planet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace quor::test
{
    namespace
    {
        // The same pair names the planet's island state, the location and the injection's
        // IslandReference, so all three agree on one island.
        constexpr uint8_t Cluster = 3u;
        constexpr uint8_t Island = 4u;

        // Turns voxel coordinates into the index of the chunk holding them; the tests step by 32
        // voxels per chunk, so chunkAt( 32u, 0u, 0u ) is the chunk after chunkAt( 0u, 0u, 0u ).
        ChunkIndex chunkAt( uint32_t x, uint32_t y, uint32_t z )
        {
            return getChunkIndex( encodeVoxelMortonIndexInteger( x, y, z ) );
        }

        // Owns everything one injection touches. The constructor wires it all into injection, and
        // the destructor joins any running thread before tearing the objects down.
        struct InjectionFixture
        {
            RecordingAllocator allocator;
            FakeWorldGenerator generator;
            std::unique_ptr< PlanetRecord > pPlanet{ new PlanetRecord() };
            LocationData* pLocation = nullptr;
            IslandClusterNode node = {};
            LatecomerDungeonDefinition dungeons[ 3 ] = {};
            std::unique_ptr< IslandHeader > pHeader{ new IslandHeader{} };
            ServerIslandTheme theme = {};
            VoxelFluid* pFluid = nullptr;
            ServerWorldSynchronizationState* pWorld = nullptr;
            ServerFluidSynchronizationState* pFluidSync = nullptr;
            IslandInjection injection;
            // Counts calls of runSpawnerPass, so a test can tell whether the spawner pass ran and
            // how often.
            uint32_t spawnerPasses = 0u;
            // When set, each spawner pass blocks on this event, which keeps the injection thread
            // busy until the test signals it.
            Event* pSpawnerRelease = nullptr;

            InjectionFixture()
            {
                const IslandSize size = { 128u, 128u, 128u };
                const VoxelFluidCreateResult fluid = VoxelFluid::create( &allocator, size );
                EXPECT_EQ( fluid.error, ErrorId_Ok );
                pFluid = fluid.clear.pFluid;
                // Starts from empty fluid cells so the tests see only what the refresh marks.
                pFluid->clearCells();
                ServerWorldSynchronizationState::CreateParameters parameters = {};
                parameters.size = size;
                pWorld = ServerWorldSynchronizationState::create( &allocator, parameters );
                EXPECT_NE( pWorld, nullptr );
                pFluidSync = ServerFluidSynchronizationState::create( &allocator, pFluid );
                EXPECT_NE( pFluidSync, nullptr );

                // This level is what the fake generator must receive as injectLevel; island ids
                // without such a state inject nothing.
                pPlanet->getPlanet()->getIslandState( Cluster, Island )->islandLevel = 12.0f;
                pLocation = LocationData::create( &allocator, pPlanet.get() );
                pLocation->clusterId = Cluster;
                pLocation->islandId = Island;
                pLocation->pIsland = &node;
                for( uint32_t i = 0u; i < 3u; ++i )
                {
                    // Gives the three mandatory dungeons the identifiers 5, 6 and 7.
                    dungeons[ i ].identifier = 5u + i;
                }
                node.latecomerDungeonsMandatory.pData = dungeons;
                node.latecomerDungeonsMandatory.count = 3u;
                pHeader->reset();
                // Lists 5 as already injected so that only 6 and 7 are tried.
                pHeader->addInjectedDungeonId( 5u );
                // Makes the injection of dungeon 7 fail, so it stays unlisted in the header.
                generator.failingIdentifier = 7u;

                injection.pAllocator = &allocator;
                injection.pPlanetRecord = pPlanet.get();
                injection.pLocation = pLocation;
                injection.island = IslandReference{ 1u, 2u, Cluster, Island };
                injection.pFluidSync = pFluidSync;
                injection.pGenerator = &generator;
                injection.services.pTheme = &theme;
                injection.services.pHeader = pHeader.get();
                injection.services.pWorld = pWorld;
                injection.services.pFluid = pFluid;
                // A capture-free lambda that gets the fixture back through pSpawnerContext; it
                // counts the pass first, then may block.
                injection.runSpawnerPass = []( void* pContext )
                {
                    InjectionFixture* pFixture = static_cast< InjectionFixture* >( pContext );
                    ++pFixture->spawnerPasses;
                    if( pFixture->pSpawnerRelease != nullptr )
                    {
                        pFixture->pSpawnerRelease->waitForever();
                    }
                };
                injection.pSpawnerContext = this;
                // A fixed seed keeps the injection's random choices the same on every run.
                injection.getSeed = []() { return 1234u; };
            }
            ~InjectionFixture()
            {
                // Joining first stops a still-running injection thread before the location, sync
                // states and fluid it uses are destroyed.
                injection.join();
                LocationData::destroy( &allocator, pLocation );
                ServerFluidSynchronizationState::destroy( pFluidSync );
                ServerWorldSynchronizationState::destroy( pWorld );
                VoxelFluid::destroy( &allocator, pFluid );
            }
        };
    }  // namespace

    // Each case pairs a changed area (min x, y, z, then max x, y, z) with the world chunks it must
    // refresh, in order. From 0 to 40 on x reaches chunks 0 and 32. An empty box at 5 reaches
    // chunk 0, while one lying on the boundary at 32 reaches nothing. A NaN corner reaches
    // nothing, a negative minimum is held at 0, and an x maximum of 1e30 is cut to the 32 chunks
    // of the 1024-voxel space.
    TEST( IslandInjection, ChangedAreasRefreshTheirChunksInsideTheVoxelSpace )
    {
        const float nan = std::nanf( "" );
        struct Case
        {
            IslandChangedArea area;
            std::vector< ChunkIndex > chunks;
        };
        const Case cases[] = {
            { { 0.0f, 0.0f, 0.0f, 40.0f, 10.0f, 10.0f }, { chunkAt( 0u, 0u, 0u ), chunkAt( 32u, 0u, 0u ) } },
            // z outermost, x innermost.
            { { 0.0f, 0.0f, 0.0f, 64.0f, 1.0f, 64.0f },
              { chunkAt( 0u, 0u, 0u ), chunkAt( 32u, 0u, 0u ), chunkAt( 0u, 0u, 32u ), chunkAt( 32u, 0u, 32u ) } },
            // Only corners up to 1023 count.
            { { 1000.0f, 0.0f, 0.0f, 1100.0f, 1.0f, 1.0f }, { chunkAt( 992u, 0u, 0u ) } },
            { { -40.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f }, { chunkAt( 0u, 0u, 0u ) } },
            { { 5.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f }, { chunkAt( 0u, 0u, 0u ) } },
            { { 32.0f, 0.0f, 0.0f, 32.0f, 1.0f, 1.0f }, {} },
            { { nan, 0.0f, 0.0f, 40.0f, 1.0f, 1.0f }, {} },
            { { 0.0f, 0.0f, 0.0f, 1e30f, 1.0f, 1.0f }, {} },  // filled in below: the whole row of 32
        };
        for( size_t i = 0u; i < std::size( cases ); ++i )
        {
            // A fresh fixture per case, so the generator's refreshed list holds only this case's
            // chunks.
            InjectionFixture f;
            std::vector< ChunkIndex > expected = cases[ i ].chunks;
            // The last case's expectation is built here: chunks at x = 0, 32, ..., 992, one row of
            // 32.
            if( i + 1u == std::size( cases ) )
            {
                for( uint32_t x = 0u; x < 32u; ++x )
                {
                    expected.push_back( chunkAt( x * 32u, 0u, 0u ) );
                }
            }
            IslandChangedAreaList list = {};
            list.add( cases[ i ].area );
            refreshChangedAreas( f.pWorld, f.pFluid, &f.generator, list );
            EXPECT_EQ( f.generator.refreshed, expected ) << i;
        }
    }

    // Every fluid sync chunk starts with no changed blobs and a nonzero stable hash. A marked
    // chunk then shows all 64 blob bits set and its hash cleared, while all others keep 0 and
    // 0x1234.
    TEST( IslandInjection, ChangedAreasMarkTheirFluidChunksOnly )
    {
        InjectionFixture f;
        for( uint64_t chunk = 0u; chunk < f.pFluid->syncChunkCount; ++chunk )
        {
            f.pFluid->pSyncChunks[ chunk ].changedBlobs = 0u;
            f.pFluid->pSyncChunks[ chunk ].stableHash = 0x1234u;
        }
        IslandChangedAreaList list = {};
        list.add( IslandChangedArea{ 0.0f, 0.0f, 0.0f, 40.0f, 10.0f, 10.0f } );
        // Beyond the 128-voxel fluid box: no fluid chunk may be marked for it.
        list.add( IslandChangedArea{ 200.0f, 0.0f, 0.0f, 210.0f, 10.0f, 10.0f } );
        refreshChangedAreas( f.pWorld, f.pFluid, &f.generator, list );
        const uint32_t marked[] = { f.pFluid->getSyncChunkIndex( 0u, 0u, 0u ),
                                    f.pFluid->getSyncChunkIndex( 32u, 0u, 0u ) };
        for( uint64_t chunk = 0u; chunk < f.pFluid->syncChunkCount; ++chunk )
        {
            const bool expected = chunk == marked[ 0 ] || chunk == marked[ 1 ];
            EXPECT_EQ( f.pFluid->pSyncChunks[ chunk ].changedBlobs, expected ? ~uint64_t( 0u ) : 0u ) << chunk;
            EXPECT_EQ( f.pFluid->pSyncChunks[ chunk ].stableHash, expected ? 0u : 0x1234u ) << chunk;
        }
        // Two world chunks come from the first area and one from the second, so an area beyond the
        // fluid box still refreshes its world chunk.
        EXPECT_EQ( f.generator.refreshed.size(), 3u );
    }

    // Runs the injection directly, without a thread.
    TEST( IslandInjection, LatecomerDungeonsAreInjectedOnce )
    {
        InjectionFixture f;
        injectThemeDungeons( &f.injection );
        // 5 is listed already; 7 fails and stays unlisted for the next load.
        EXPECT_EQ( f.generator.injected, ( std::vector< uint32_t >{ 6u, 7u } ) );
        // The level handed to the generator is the island state's 12, set by the fixture.
        EXPECT_EQ( f.generator.injectLevel, 12.0f );
        EXPECT_TRUE( f.pHeader->hasInjectedDungeonId( 6u ) );
        EXPECT_FALSE( f.pHeader->hasInjectedDungeonId( 7u ) );
        // Set because dungeon 6 was newly listed in the header.
        EXPECT_EQ( f.injection.saveAfterInjection, 1u );
        EXPECT_EQ( f.generator.refreshed,
                   ( std::vector< ChunkIndex >{ chunkAt( 0u, 0u, 0u ), chunkAt( 32u, 0u, 0u ) } ) );
        // The refresh runs while the world state is marked busy, and both the world and fluid sync
        // states are free again afterwards.
        EXPECT_TRUE( f.generator.refreshedWhileBusy );
        EXPECT_FALSE( f.pWorld->isBusy() );
        EXPECT_FALSE( f.pFluidSync->isBusy() );
        EXPECT_EQ( f.spawnerPasses, 1u );

        // Everything that can be listed is: nothing changes, yet the spawners still get their pass.
        f.generator.injected.clear();
        f.generator.refreshed.clear();
        // With 7 no longer failing, the second call tries only 7, the one dungeon still unlisted.
        f.generator.failingIdentifier = 99u;
        injectThemeDungeons( &f.injection );
        EXPECT_EQ( f.generator.injected, std::vector< uint32_t >{ 7u } );
        f.generator.injected.clear();
        f.generator.refreshed.clear();
        // The third call has nothing left to inject: no refresh, no save request, yet
        // spawnerPasses still reaches 3, one per call.
        injectThemeDungeons( &f.injection );
        EXPECT_TRUE( f.generator.injected.empty() );
        EXPECT_TRUE( f.generator.refreshed.empty() );
        EXPECT_EQ( f.injection.saveAfterInjection, 0u );
        EXPECT_EQ( f.spawnerPasses, 3u );
    }

    // Two fixtures: an island id with no planet state, and a missing theme.
    TEST( IslandInjection, IslandWithoutStateOrThemeInjectsNothing )
    {
        {
            InjectionFixture f;
            f.injection.island.islandId = 9u;  // no state for it
            injectThemeDungeons( &f.injection );
            EXPECT_TRUE( f.generator.injected.empty() );
            EXPECT_EQ( f.injection.saveAfterInjection, 0u );
            // Even with no island state, the spawner pass still runs once.
            EXPECT_EQ( f.spawnerPasses, 1u );
        }
        {
            InjectionFixture f;
            f.injection.services.pTheme = nullptr;
            injectThemeDungeons( &f.injection );
            // Without a theme, both unlisted dungeons 6 and 7 are still tried, but the spawner
            // pass is skipped.
            EXPECT_EQ( f.generator.injected.size(), 2u );
            EXPECT_EQ( f.spawnerPasses, 0u );
        }
    }

    // step( times, now ) starts the injection thread on its first call and reports true only once
    // the thread has finished and been joined.
    TEST( IslandInjection, StepRunsTheThreadAndExitWaitsForIt )
    {
        // The server thread's polls: not done while the thread works, done once it has finished and been joined.
        {
            InjectionFixture f;
            Event release;
            ASSERT_TRUE( release.create( "release", false ) );
            f.pSpawnerRelease = &release;
            uint64_t times[ 16 ] = {};
            // The first call starts the thread, which then blocks in the spawner pass, so
            // pArguments is set and step reports false.
            EXPECT_FALSE( f.injection.step( times, 5u ) );
            EXPECT_NE( f.injection.pArguments, nullptr );
            EXPECT_FALSE( f.injection.step( times, 6u ) );
            release.signal();
            bool done = false;
            // Polls until the released thread finishes; yield gives it time to run.
            while( !done )
            {
                done = f.injection.step( times, 7u );
                std::this_thread::yield();
            }
            // times[ 14 ] receives the time passed to the step that saw the work finish, here 7.
            EXPECT_EQ( times[ 14 ], 7u );
            EXPECT_EQ( f.injection.pArguments, nullptr );
            EXPECT_EQ( f.injection.saveAfterInjection, 1u );
            EXPECT_TRUE( f.pHeader->hasInjectedDungeonId( 6u ) );
            release.destroy();
        }
        // Leaving the set-up while the thread still runs: the exit joins it.
        {
            InjectionFixture f;
            Event release;
            ASSERT_TRUE( release.create( "release", false ) );
            f.pSpawnerRelease = &release;
            // A null times array is accepted by step.
            EXPECT_FALSE( f.injection.step( nullptr, 1u ) );
            release.signal();
            // join waits for the released thread and clears pArguments, which is what the
            // fixture's destructor relies on when a test leaves early.
            f.injection.join();
            EXPECT_EQ( f.injection.pArguments, nullptr );
            EXPECT_EQ( f.spawnerPasses, 1u );
            EXPECT_FALSE( f.pWorld->isBusy() );
            release.destroy();
        }
    }
}  // namespace quor::test
