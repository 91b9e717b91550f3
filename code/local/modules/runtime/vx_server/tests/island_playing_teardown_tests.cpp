/*
 * Destroys an island at three points of its Playing state and checks that nothing it built stays
 * behind. LiveIslandFixture makes a live island over a save system with a stored header and one
 * saved chunk, so the island loads instead of generating. The test fixture registers the island
 * theme resource type and a package holding the one theme "good". updateUntil drives the island a
 * tick at a time, waiting on save work, the injection thread and resource loads, until the Playing
 * stack entry shows a wanted phase and step. The fixture is then destroyed and the loaded resource
 * count must fall to zero.
 */
#include "vx_server/sources/global/island_server.h"

#include "island_generation_test_support.h"
#include "server_test_support.h"

#include "testsupport/sources/global/resource_test_support.h"
#include "vx_server/sources/global/island_playing.h"
#include "vx_server/sources/global/island_playing_standins.h"
#include "vx_world/sources/global/island_theme.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

// An island torn down while its Playing state still holds what its set-up built: the teardown releases it.
namespace quor
{
    namespace
    {
        // Shared by the stored header's themeCRC and the theme data built in the test, which ties
        // the stored island to the "good" theme.
        constexpr uint32_t ThemeCrc = 0x1000u;

        // A live island of universe 1 over a save system, with planet 0 held by the server and one client on it.
        struct LiveIslandFixture : test::WorldSaveFixture
        {
            test::PlanetZeroLayout layout;
            // Points at layout's info, which is declared earlier and so built first; the planet's
            // init receives this one-entry array.
            IslandPlanetInfo* layouts[ 1 ] = { &layout.info };
            std::unique_ptr< PlanetRecord > pPlanet{ new PlanetRecord };
            ServerSettings settings;
            std::unique_ptr< IslandServer > pIsland{ new IslandServer };
            std::unique_ptr< ClientSlot[] > pClients{ new ClientSlot[ 4 ] };

            LiveIslandFixture( ResourceSystem* pResources, ServerIslandThemeData* pTheme )
            {
                // The island container id below repeats settings.userId 8 and this reference's
                // four values.
                const IslandReference where{ 1u, 0u, 2u, 3u };
                layout.bundle.islandThemeData = ds::DynamicArray< ServerIslandThemeData >{ pTheme, 1u };
                pPlanet->init( &allocator, ds::DynamicArray< IslandPlanetInfo* >{ layouts, 1u }, GameplayMode_Adventure );
                EXPECT_TRUE( pPlanet->getPlanet()->create( 1u, 0u ) );
                settings.pAllocator = &allocator;
                settings.pSaveDataHandler = &handler;
                settings.universeContainerId = universe;
                settings.pServerBundle = &layout.bundle;
                settings.userId = 8u;
                // Only slot 0 gets a handle and this island, so exactly one client stands on it.
                memset( static_cast< void* >( pClients.get() ), 0, 4u * sizeof( ClientSlot ) );
                pClients[ 0 ].handle = 0x100u;
                pClients[ 0 ].currentIsland = where;
                EXPECT_TRUE( pIsland->initialize( settings, 1u, where, nullptr, nullptr, pPlanet.get(), 1u, nullptr,
                                                  0.5f, 2u ) );
                pIsland->settings.pResourceSystem = pResources;
                // Routes the Playing state to runIslandPlaying, so its real set-up, play and exit
                // run.
                pIsland->hooks.handlePlayingState = &runIslandPlaying;

                IslandHeader header{};
                header.reset();
                header.islandReference = where;
                header.generationVersion = 200000u;
                header.seed = 77u;
                header.themeCRC = ThemeCrc;
                header.islandSize = IslandSize{ 256u, 128u, 256u };
                {
                    // The lock lasts only for the header write to the universe container and is
                    // released before the island container is opened.
                    SaveDataContainerLock lock = handler.lockContainer( universe, false );
                    EXPECT_TRUE( lock.isLocked() );
                    EXPECT_TRUE( header.writeHeaderBlob( &lock, ForcedSaveTime ) );
                }

                // A stored island loads instead of being generated: one chunk in the island's own container.
                const SaveContainerId islandContainer = makeIslandContainerId( 8u, 1u, 0u, 2u, 3u, 0u );
                handler.openContainer( islandContainer, SaveContainerType_Island, false );
                // settle follows each open, flush and close so the save system's work is done
                // before the next step.
                settle();
                IslandHandler world;
                EXPECT_TRUE( world.init( &allocator, &header, nullptr ) );
                const ChunkIndex chunk = getChunkIndex( encodeVoxelMortonIndexInteger( 5u, 1u, 1u ) );
                ChunkRecord* pRecord = world.chunks.getOrCreateChunk( chunk );
                EXPECT_NE( nullptr, pRecord );
                if( pRecord != nullptr )
                {
                    // One nonzero voxel makes the chunk non-empty; its checksum is computed before
                    // the save.
                    pRecord->voxels[ 0 ] = 3u;
                    pRecord->getChecksum();
                    SaveDataContainerLock lock = handler.lockContainer( islandContainer, false );
                    EXPECT_TRUE( world.saveChunk( chunk, &lock, nullptr, ForcedSaveTime ) );
                }
                // The world is released and its container flushed and closed, so the island must
                // read the chunk back from storage.
                world.release();
                handler.flushContainer( islandContainer );
                settle();
                handler.closeContainer( islandContainer );
                settle();
            }

            // The island goes before the planet it was initialized with; the remaining members are
            // destroyed after this body in reverse declaration order.
            ~LiveIslandFixture()
            {
                pIsland->destroy();
                pPlanet->destroy();
            }

            // Null when Playing is not on the island's state stack.
            const ServerFsmStackEntry* playing() const { return pIsland->fsm.findOnStack( IslandFsmState_Playing ); }
        };

        // A resource package with the one island theme "good".
        class IslandPlayingTeardown : public test::ResourceSystemFixture
        {
          protected:
            // Registers the theme type with the reflected signature CRC of ServerIslandTheme as
            // its content format. It then adds a package whose one resource holds a zeroed
            // ServerIslandTheme written as hex, plus a pointer fixup section.
            void SetUp() override
            {
                ResourceSystemFixture::SetUp();
                const uint32_t format = getReflectionType< ServerIslandTheme >()->signatureCrc;
                ASSERT_EQ( ErrorId_Ok,
                           ResourceSystem::registerGenericResourceType( pSystem, ServerIslandThemeResourceType, format, 0u ) );
                ServerIslandTheme good = {};
                addPackage( R"({ "resources": [ { "name": "good", "type": "SIST", "contentFormat": )" +
                            std::to_string( format ) +
                            R"(, "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "hex": ")" +
                            test::hexOf( &good, sizeof( good ) ) + R"(" } ] } ] })" );
            }

            void pumpResources()
            {
                // Starts pending work, then finishes completed loads under the system's lock,
                // waiting as long as needed.
                ResourceSystem::update( pSystem );
                pSystem->lock.lock();
                ResourceSystem::processFinishedLoads( pSystem, WaitForeverNs );
                pSystem->lock.unlock();
            }

            // Updates of a tick's worth of time each until the predicate holds; false when it never did.
            bool updateUntil( LiveIslandFixture& fixture, const std::function< bool() >& done )
            {
                // At most 2000 updates: the predicate is checked before each one and once more
                // after the last.
                for( int update = 0; update < 2000; ++update )
                {
                    if( done() )
                    {
                        return true;
                    }
                    fixture.pIsland->update( 40000000u, fixture.pClients.get(), nullptr );
                    fixture.settle();
                    // The Playing set-up's injection thread: the next update joins it.
                    fixture.pIsland->injection.waitUntilFinished();
                    pumpResources();
                }
                return done();
            }
        };
    }  // namespace

    // Destroyed in the middle of the set-up, while it plays, and in the middle of the exit (after the final save):
    // the island's allocator holds no block afterwards (its destructor fails the test on any).
    TEST_F( IslandPlayingTeardown, DestroyInsidePlayingReleasesWhatTheSetUpBuilt )
    {
        // The phase and step the Playing stack entry must show when the island is destroyed;
        // clientLeaves marks the case that needs the client gone first.
        struct Case
        {
            const char* pName;
            uint32_t phase;
            uint64_t step;
            bool clientLeaves;
        };
        // The step values are those the Playing handler's stack entry holds at the points named by
        // each case.
        const Case cases[] = {
            { "set-up, after the island world", ServerFsmPhase_Enter, 5u, false },
            { "playing", ServerFsmPhase_Execute, 12u, false },
            { "exit, after the final save", ServerFsmPhase_Exit, 6u, true },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            // Lives on the stack for one pass and outlives the fixture, which is reset inside the
            // same pass.
            ServerIslandThemeData theme{ { test::makeKey( "good", "SIST" ), ThemeCrc }, 0u, 0u };
            std::unique_ptr< LiveIslandFixture > pFixture( new LiveIslandFixture( pSystem, &theme ) );
            LiveIslandFixture& fixture = *pFixture;
            const auto reached = [ &fixture ]( uint32_t phase, uint64_t step )
            {
                return [ &fixture, phase, step ]
                {
                    const ServerFsmStackEntry* pEntry = fixture.playing();
                    return pEntry != nullptr && pEntry->phase == phase && pEntry->step == step;
                };
            };
            // The exit is reached only after Playing has run to its step 12 and the only client's
            // handle is then cleared.
            if( entry.clientLeaves )
            {
                ASSERT_TRUE( updateUntil( fixture, reached( ServerFsmPhase_Execute, 12u ) ) );
                fixture.pClients[ 0 ].handle = 0u;
            }
            ASSERT_TRUE( updateUntil( fixture, reached( entry.phase, entry.step ) ) );
            ASSERT_NE( nullptr, fixture.pIsland->pPlaying );
            // Destruction must happen on a healthy island: no error flag and a set-up block still
            // allocated.
            EXPECT_EQ( 0u, pFixture->pIsland->errorFlag );
            // Something the set-up built is still there when the island goes.
            EXPECT_NE( nullptr, pFixture->pIsland->pPlaying->serverDefaultBlock.pData );
            // Destroys island and planet, and runs the allocator check in the fixture's
            // destructor. Pumping resources afterwards lets released themes unload before the
            // count must be zero.
            pFixture.reset();
            pumpResources();
            EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
        }
    }
}  // namespace quor
