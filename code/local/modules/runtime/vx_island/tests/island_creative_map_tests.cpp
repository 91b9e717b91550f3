// A Creative planet's map edited by a player: custom islands added with a theme the server knows, renamed, and
// removed, which locks the island and deletes its header and its own container, retried while the universe
// container cannot be locked.
#include "vx_island/sources/global/island_creative_map.h"

#include "vx_island_testsupport/sources/global/island_test_fixtures.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include "testsupport/sources/global/trace_recorder.h"
#include "vx_island/sources/global/island_loading.h"
#include "vx_island/sources/global/server_settings.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/planet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace quor
{
    namespace
    {
        // The one theme the server bundle knows; action() uses it unless a test overrides
        // islandThemeCRC.
        constexpr uint32_t KnownTheme = 0x7e3e0001u;

        // Universe 1 of the fixture's user, planet 0 in Creative, played from island (2, 3).
        struct CreativeWorld : test::WorldSaveFixture
        {
            test::PlanetZeroLayout layout;
            // The planet's layout list: a single entry pointing into layout, which must outlive
            // pPlanet.
            IslandPlanetInfo* layouts[ 1 ] = { &layout.info };
            // Its CRC is set to KnownTheme in the constructor; an add naming any other theme is
            // refused.
            ServerIslandThemeData themes[ 1 ] = {};
            // Held by pointer and destroyed explicitly in the destructor.
            std::unique_ptr< PlanetRecord > pPlanet{ new PlanetRecord };
            ServerSettings settings;
            // What applyCreativeMapEdit reads: the planet record, the settings and the island
            // being played.
            CreativeMapEditContext context;

            CreativeWorld()
            {
                themes[ 0 ].islandTheme.themeCRC = KnownTheme;
                layout.bundle.islandThemeData = { themes, 1u };
                // The planet is built in Creative mode over the one layout.
                pPlanet->init( &allocator, ds::DynamicArray< IslandPlanetInfo* >{ layouts, 1u }, GameplayMode_Creative );
                EXPECT_TRUE( pPlanet->getPlanet()->create( 1u, 0u ) );
                settings.pAllocator = &allocator;
                settings.pSaveDataHandler = &handler;
                // Removal has to lock this container, so holding a lock on it here makes a removal
                // fail.
                settings.universeContainerId = universe;
                settings.pServerBundle = &layout.bundle;
                settings.userId = 8u;
                context.pPlanetRecord = pPlanet.get();
                context.pSettings = &settings;
                // Cluster 2, island 3 is the island being played; the last test shows that
                // removing it is ignored.
                context.here = IslandReference{ 1u, 0u, 2u, 3u };
            }
            ~CreativeWorld() { pPlanet->destroy(); }

            // Fills every field an add needs with accepted values (KnownTheme, CreativeB template,
            // size 1), so a test changes one field to get a refusal.
            CreativeMapAction action( CreativeMapActionType type, uint8_t cluster, uint8_t island,
                                      const char* pName = "" )
            {
                CreativeMapAction result{};
                result.actionType = type;
                result.clusterId = cluster;
                result.islandId = island;
                result.islandThemeCRC = KnownTheme;
                result.islandTemplateId = uint16_t( IslandTemplateId_CreativeB );
                result.islandSize = 1u;
                // Copies at most the field's size and zero-fills the rest when the name is
                // shorter.
                strncpy( result.islandName, pName, sizeof( result.islandName ) );
                return result;
            }
            const IslandState* state( uint8_t cluster, uint8_t island )
            {
                // nullptr when the planet has no state for that island.
                return pPlanet->getPlanet()->findIslandState( cluster, island );
            }
            const char* nameOf( uint8_t cluster, uint8_t island )
            {
                // The name is read from the layout's cluster node, not from the island state.
                const IslandClusterNode* pNode =
                    IslandPlanetInfo::findIsland( cluster, island, pPlanet->getPlanet()->getLayout() );
                return pNode != nullptr ? pNode->islandName : nullptr;
            }
        };
    }  // namespace

    TEST( CreativeMapEdit, AddingNeedsAKnownThemeTemplateAndSizeAndRenamingCutsTheName )
    {
        CreativeWorld w;
        CreativeMapAction unknownTheme = w.action( CreativeMapActionType_AddIsland, 4u, 1u, "Nowhere" );
        unknownTheme.islandThemeCRC = 0x0badu;
        CreativeMapAction badTemplate = w.action( CreativeMapActionType_AddIsland, 4u, 1u, "Nowhere" );
        badTemplate.islandTemplateId = 0xffffu;
        CreativeMapAction badSize = w.action( CreativeMapActionType_AddIsland, 4u, 1u, "Nowhere" );
        badSize.islandSize = 200u;
        // Each refused add still returns true, so the action counts as done, yet no state is
        // created.
        for( const CreativeMapAction& refused : { unknownTheme, badTemplate, badSize } )
        {
            EXPECT_TRUE( applyCreativeMapEdit( w.context, refused ) );
            EXPECT_EQ( nullptr, w.state( 4u, 1u ) );
        }

        EXPECT_TRUE( applyCreativeMapEdit( w.context, w.action( CreativeMapActionType_AddIsland, 4u, 1u, "Cove" ) ) );
        ASSERT_NE( nullptr, w.state( 4u, 1u ) );
        // An added island starts unlocked.
        EXPECT_TRUE( w.state( 4u, 1u )->isUnlocked );
        EXPECT_STREQ( "Cove", w.nameOf( 4u, 1u ) );

        // A name that fills the record without its zero is cut, not read past.
        CreativeMapAction rename = w.action( CreativeMapActionType_SetIslandName, 4u, 1u );
        // Every byte is N, leaving no terminator inside the field.
        memset( rename.islandName, 'N', sizeof( rename.islandName ) );
        EXPECT_TRUE( applyCreativeMapEdit( w.context, rename ) );
        // 63 characters survive, so the stored name is cut short enough to keep its terminator.
        EXPECT_EQ( std::string( 63u, 'N' ), std::string( w.nameOf( 4u, 1u ) ) );
    }

    TEST( CreativeMapEdit, RemovingLocksTheIslandAndDeletesItsHeaderAndContainerRetryingWhileTheUniverseIsBusy )
    {
        CreativeWorld w;
        ASSERT_TRUE( applyCreativeMapEdit( w.context, w.action( CreativeMapActionType_AddIsland, 4u, 1u, "Cove" ) ) );
        const IslandReference cove{ 1u, 0u, 4u, 1u };
        // The island's own container id, derived from the settings and the island reference.
        const SaveContainerId coveContainer = getIslandContainerId( w.settings, cove );
        // The container is opened before the headers are written into it.
        w.handler.openContainer( coveContainer, SaveContainerType_Island, false );
        w.settle();
        {
            // The same header goes into the universe container and into the island's container, so
            // removal has both to delete.
            IslandHeader header{};
            header.reset();
            header.islandReference = cove;
            header.seed = 77u;
            // The lock ends with the block, before any removal is tried.
            SaveDataContainerLock lock = w.lock( w.universe );
            ASSERT_TRUE( header.writeHeaderBlob( &lock, ForcedSaveTime ) );
            SaveDataContainerLock coveLock = w.lock( coveContainer );
            ASSERT_TRUE( header.writeHeaderBlob( &coveLock, ForcedSaveTime ) );
        }

        // The universe container is busy: not done, traced, and nothing changed; the next state tries again.
        {
            // Held across the call, so the removal cannot lock the universe container.
            SaveDataContainerLock busy = w.lock( w.universe );
            test::TraceRecorder trace;
            EXPECT_FALSE( applyCreativeMapEdit( w.context, w.action( CreativeMapActionType_RemoveIsland, 4u, 1u ) ) );
            EXPECT_EQ( 1u, trace.withPrefix( "[islandserver] lock of universe container failed with error: " ).size() );
            // Still unlocked: the failed attempt changed nothing.
            EXPECT_TRUE( w.state( 4u, 1u )->isUnlocked );
        }
        // The busy lock was released at the end of the block above, so the same action now
        // succeeds.
        EXPECT_TRUE( applyCreativeMapEdit( w.context, w.action( CreativeMapActionType_RemoveIsland, 4u, 1u ) ) );
        w.settle();
        ASSERT_NE( nullptr, w.state( 4u, 1u ) ) << "kept in the layout";
        // Removal marks the island locked rather than dropping its state.
        EXPECT_FALSE( w.state( 4u, 1u )->isUnlocked );
        {
            SaveDataContainerLock lock = w.lock( w.universe );
            // The universe container no longer holds a header for the removed island.
            EXPECT_FALSE( hasIslandHeaderBlob( &lock, cove ) );
        }
        // Locking the island's own container now fails.
        EXPECT_NE( ErrorId_Ok, w.lockStatus( coveContainer ) ) << "the island's own container is erased";

        // The island being played is not removed under its players.
        EXPECT_TRUE( applyCreativeMapEdit( w.context, w.action( CreativeMapActionType_AddIsland, 2u, 3u, "Here" ) ) );
        ASSERT_NE( nullptr, w.state( 2u, 3u ) );
        ASSERT_TRUE( w.state( 2u, 3u )->isUnlocked );
        // Removing the island in context.here returns done but leaves it unlocked.
        EXPECT_TRUE( applyCreativeMapEdit( w.context, w.action( CreativeMapActionType_RemoveIsland, 2u, 3u ) ) );
        EXPECT_TRUE( w.state( 2u, 3u )->isUnlocked );
    }
}  // namespace quor
