/*
 * Tests island generation runs: the size-class table and node override, the choice of sub-island
 * configuration, and the enter, execute and exit sequence of IslandGenerationRun, driven by a fake
 * generator on the run's worker thread. GenerationFixture wires a save-data world, a theme holding
 * one configuration for template 7, a fresh island header, and inputs whose clock always reads 777
 * and whose quest removal records each context. Most tests run a state to its end. They then read
 * the stored island back through the real header and island load and compare one voxel the fake
 * wrote. Other cases cover retries, missing configuration, stop requests, abandonment and two runs
 * at once.
 */
#include "vx_island_generation/sources/global/island_generation_run.h"

#include "vx_island_generation_testsupport/sources/global/island_generation_test_support.h"
#include "testsupport/sources/global/test_output.h"
#include "vx_fluid/sources/global/fluid_chunk_save.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace quor::test
{
    namespace
    {
        // Islands without a node are made from template 7.
        constexpr uint32_t DefaultTemplate = 7u;

        // Owns everything the run's inputs point into, so it has to outlive every run built from
        // those inputs.
        struct GenerationFixture
        {
            WorldSaveFixture world;
            FakeWorldGenerator generator;
            // The theme's only generation configuration. Its templateId has to match
            // DefaultTemplate for a run to find it, as MissingConfigurationFailsWithoutStoring
            // shows.
            IslandGenerationConfig config = {};
            ServerIslandTheme theme = {};
            std::unique_ptr< IslandThemeLoader > pLoader{ new IslandThemeLoader{} };
            std::unique_ptr< IslandHeader > pHeader{ new IslandHeader{} };
            uint32_t settings = 0u;
            // Loading start and end stamps written by the run; the tests check slots 3 and 4.
            uint64_t starts[ 16 ] = {};
            uint64_t ends[ 16 ] = {};
            IslandGenerationInputs inputs = {};
            std::vector< quest::ContextId > removedQuestContexts;

            GenerationFixture()
            {
                config.templateId = IslandTemplateId( DefaultTemplate );
                theme.generationConfigs.pData = &config;
                theme.generationConfigs.count = 1u;
                pLoader->pTheme = &theme;
                pHeader->reset();
                inputs.services.pAllocator = &world.allocator;
                inputs.services.pSaveDataHandler = &world.handler;
                inputs.services.universeContainer = world.universe;
                inputs.services.islandContainer = world.island;
                inputs.services.pIslandHeader = pHeader.get();
                inputs.services.pThemeLoader = pLoader.get();
                inputs.services.pSettingsMask = &settings;
                inputs.gameplayMode = GameplayMode_Adventure;
                inputs.universeSize = UniverseSize_Small;
                inputs.island = world.reference;
                inputs.pGenerator = &generator;
                // The lambda has no captures, so it converts to the plain callback. pQuestContext
                // is its context and receives each removed quest context.
                inputs.removeIslandQuests = []( void* pContext, quest::ContextId context )
                { static_cast< std::vector< quest::ContextId >* >( pContext )->push_back( context ); };
                inputs.pQuestContext = &removedQuestContexts;
                inputs.pLoadingStarts = starts;
                inputs.pLoadingEnds = ends;
                // A fixed clock makes every stamp equal 777.
                inputs.getNow = []() -> uint64_t { return 777u; };
            }

            // Runs the state to its end the way the server would, except that it waits for the thread instead of
            // polling it.
            IslandGenerationProgress runToEnd()
            {
                // Joining before execute means execute finds the thread done and returns the final
                // progress instead of Running.
                IslandGenerationRun run;
                EXPECT_TRUE( run.enter( inputs ) );
                run.pSetup->thread.join( &world.allocator );
                const IslandGenerationProgress progress = run.execute();
                // With the thread finished, exit returns true and frees the setup.
                EXPECT_TRUE( run.exit( inputs, true ) );
                EXPECT_EQ( run.pSetup, nullptr );
                return progress;
            }

            // The stored island, read back with the real island load.
            uint8_t storedVoxel( bool* pHasHeader )
            {
                // Reads the header from the universe container, then all chunks from the island
                // container, and returns the voxel at Morton index (1,1,1). 0xff means the handler
                // failed to init and 0xfe that the chunk load failed. Neither collides with the
                // fake's values, which are 10 plus its call count.
                std::unique_ptr< IslandHeader > pLoaded( new IslandHeader{} );
                pLoaded->reset();
                {
                    // The braces drop the universe lock before the island container is locked.
                    SaveDataContainerLock universeLock = world.lock( world.universe );
                    *pHasHeader = hasIslandHeaderBlob( &universeLock, world.reference );
                    EXPECT_TRUE( pLoaded->load( &universeLock, world.reference ) );
                }
                IslandHandler handler;
                if( !handler.init( &world.allocator, pLoaded.get(), nullptr ) )
                {
                    return 0xffu;
                }
                SaveDataContainerLock islandLock = world.lock( world.island );
                const bool loaded = handler.loadAll( &islandLock, nullptr, nullptr, nullptr, 1u );
                const uint8_t voxel =
                    loaded ? handler.chunks.getVoxel( encodeVoxelMortonIndexInteger( 1u, 1u, 1u ) ) : uint8_t( 0xfeu );
                // Every stored header here is expected to carry the seed 0x5eed, retries included.
                EXPECT_EQ( pLoaded->seed, 0x5eedu );
                handler.release();
                return voxel;
            }
        };
    }  // namespace

    TEST( IslandGenerationRun, SizeClassesAndTheNodeOverride )
    {
        struct Case
        {
            int32_t sizeClass;
            IslandSize size;
        };
        const Case cases[] = {
            { 0, { 128u, 128u, 128u } },  { 1, { 256u, 256u, 256u } },   { 2, { 384u, 256u, 384u } },
            { 3, { 512u, 256u, 512u } },  { 4, { 1024u, 256u, 1024u } }, { 5, { 128u, 128u, 128u } },
            { -1, { 128u, 128u, 128u } },
        };
        // Classes 0 to 4 map to fixed sizes; 5 and -1 lie outside the table and fall back to 128
        // cubed.
        for( const Case& c : cases )
        {
            const IslandSize size = getIslandSizeOfClass( UniverseSize( c.sizeClass ) );
            EXPECT_EQ( size.width, c.size.width ) << c.sizeClass;
            EXPECT_EQ( size.height, c.size.height ) << c.sizeClass;
            EXPECT_EQ( size.depth, c.size.depth ) << c.sizeClass;
        }
        IslandClusterNode node = {};
        // islandSizeOverride is ignored until overrideIslandSize is set: Normal then gives width
        // 256 and the XLarge override gives 512. With no node, Large gives 384.
        node.islandSizeOverride = UniverseSize_XLarge;
        EXPECT_EQ( selectGenerationIslandSize( &node, UniverseSize_Normal ).width, 256u );
        node.overrideIslandSize = true;
        EXPECT_EQ( selectGenerationIslandSize( &node, UniverseSize_Normal ).width, 512u );
        EXPECT_EQ( selectGenerationIslandSize( nullptr, UniverseSize_Large ).width, 384u );
    }

    TEST( IslandGenerationRun, SubIslandConfigurationByNodeAndCluster )
    {
        FakeWorldGenerator generator;
        IslandCluster cluster = {};
        cluster.subIslandConfigs.configModerateStart = { 2u, 0.2f, 0.0f, 0.0f, 0.0f };
        cluster.subIslandConfigs.configModerateEnd = { 3u, 0.6f, 0.0f, 0.0f, 0.0f };
        cluster.subIslandConfigs.configExtremeStart = { 4u, 0.0f, 0.0f, 0.0f, 0.0f };
        cluster.subIslandConfigs.configExtremeEnd = { 5u, 1.0f, 0.0f, 0.0f, 0.0f };
        IslandClusterNode node = {};
        PortalLink link = { ClusterId( 0 ), IslandId( 1 ) };

        // Without a node the fixed default applies: one sub-island, full coverage and no
        // separation.
        const SubIslandConfig none = selectSubIslandConfig( &cluster, nullptr, 0.5f, &generator );
        EXPECT_EQ( none.subIslandCountMax, 1u );
        EXPECT_EQ( none.subIslandCoveredAreaPercentage, 1.0f );
        EXPECT_EQ( none.subIslandHorizontalSeparationMax, 0.0f );

        // A node without portal links takes the extreme pair. Coverage from 0.0 to 1.0 at t 0.5
        // gives 0.5, and the fake records t.
        const SubIslandConfig extreme = selectSubIslandConfig( &cluster, &node, 0.5f, &generator );
        EXPECT_EQ( extreme.subIslandCountMax, 5u );
        EXPECT_FLOAT_EQ( extreme.subIslandCoveredAreaPercentage, 0.5f );
        EXPECT_EQ( generator.lerpT, 0.5f );

        node.portalLinks.pData = &link;
        node.portalLinks.count = 1u;
        // One portal link switches to the moderate pair: coverage 0.2 + 0.25 × (0.6 − 0.2) = 0.3.
        const SubIslandConfig moderate = selectSubIslandConfig( &cluster, &node, 0.25f, &generator );
        EXPECT_EQ( moderate.subIslandCountMax, 3u );
        EXPECT_FLOAT_EQ( moderate.subIslandCoveredAreaPercentage, 0.3f );

        // Without a cluster the default applies, even with a node.
        EXPECT_EQ( selectSubIslandConfig( nullptr, &node, 0.25f, &generator ).subIslandCountMax, 1u );
        // The node's own configuration wins once overrideSubIslandConfig is set.
        node.overrideSubIslandConfig = true;
        node.subIslandConfig = { 9u, 0.9f, 0.0f, 0.0f, 0.0f };
        EXPECT_EQ( selectSubIslandConfig( &cluster, &node, 0.25f, &generator ).subIslandCountMax, 9u );
    }

    TEST( IslandGenerationRun, WorkshopNeverGenerates )
    {
        GenerationFixture f;
        f.inputs.gameplayMode = GameplayMode_Workshop;
        IslandGenerationRun run;
        // Workshop mode is refused in enter: no setup is made, execute reports Failed, exit still
        // succeeds, and neither the generator nor quest removal is called.
        EXPECT_FALSE( run.enter( f.inputs ) );
        EXPECT_EQ( run.pSetup, nullptr );
        EXPECT_EQ( run.execute(), IslandGenerationProgress_Failed );
        EXPECT_TRUE( run.exit( f.inputs, true ) );
        EXPECT_EQ( f.generator.calls.load(), 0u );
        EXPECT_TRUE( f.removedQuestContexts.empty() );
    }

    TEST( IslandGenerationRun, GeneratedIslandIsStoredThroughTheSaveData )
    {
        GenerationFixture f;
        {
            // A blob of an earlier island must not survive into the new one.
            SaveDataContainerLock islandLock = f.world.lock( f.world.island );
            // Writes an empty chunk blob under id 77, so the run's clearing of the island
            // container can be checked.
            SaveDataSaveState* pState = islandLock.openSaveState( makeChunkBlobId( 77u ) );
            ASSERT_NE( pState, nullptr );
            islandLock.closeSaveState( pState );
            EXPECT_TRUE( islandLock.hasBlob( makeChunkBlobId( 77u ) ) );
        }
        // One call of the fake and one removed quest context. The header takes the Small
        // universe's width of 128.
        EXPECT_EQ( f.runToEnd(), IslandGenerationProgress_Done );
        EXPECT_EQ( f.generator.calls.load(), 1u );
        // The island's own context: {Island, the reference as a number}, the one its quests are started in.
        ASSERT_EQ( f.removedQuestContexts.size(), 1u );
        EXPECT_EQ( f.removedQuestContexts[ 0 ].location, uint32_t( QuestStateLocation_Island ) );
        EXPECT_EQ( f.removedQuestContexts[ 0 ].userData, islandReferenceToNumber( f.world.reference ) );
        EXPECT_EQ( f.pHeader->islandSize.width, 128u );
        // All three stamps come from the fixed clock.
        EXPECT_EQ( f.starts[ 3 ], 777u );
        EXPECT_EQ( f.ends[ 3 ], 777u );
        EXPECT_EQ( f.starts[ 4 ], 777u );
        {
            SaveDataContainerLock islandLock = f.world.lock( f.world.island );
            EXPECT_FALSE( islandLock.hasBlob( makeChunkBlobId( 77u ) ) );
            EXPECT_EQ( islandLock.listBlobKeys( nullptr, SaveBlobTag_FluidChunk ), 64u );  // 128^3 in 32^3 chunks
        }
        f.world.writeOutAndReopen();
        bool hasHeader = false;
        // 11 is the fake's 10 plus its single call.
        EXPECT_EQ( f.storedVoxel( &hasHeader ), 11u );
        EXPECT_TRUE( hasHeader );
    }

    TEST( IslandGenerationRun, ExitClearsTheRegenerationMark )
    {
        GenerationFixture f;
        std::unique_ptr< PlanetRecord > pPlanet( new PlanetRecord() );
        IslandState* pState =
            pPlanet->getPlanet()->getIslandState( f.world.reference.clusterId, f.world.reference.islandId );
        ASSERT_NE( pState, nullptr );
        // A marked island at level 6: the run passes the level to the generator and clears the
        // mark.
        pState->forceRegenerate = true;
        pState->islandLevel = 6.0f;
        f.inputs.pPlanetRecord = pPlanet.get();
        EXPECT_EQ( f.runToEnd(), IslandGenerationProgress_Done );
        EXPECT_FALSE( pState->forceRegenerate );
        EXPECT_EQ( f.generator.lastLevel, 6.0f );
    }

    // A failed run is run again with a seed of its own (runs within one second of the clock would repeat the same
    // island); when the fourth fails too nothing is stored: the island ends failed, and the trace names its size,
    // the last seed and the step that failed.
    TEST( IslandGenerationRun, FailedRunsAreRetriedWithSeedsOfTheirOwnAndFourFailuresStoreNothing )
    {
        struct Case
        {
            uint32_t failuresFirst;
            uint32_t expectedCalls;
            uint32_t regenerations;
            bool warned;
        };
        // failuresFirst is how many leading runs the fake fails. With 0, 2 and 3, the run ends
        // Done after 1, 3 and 4 calls, logging one "Regenerating island." per retry. With 9, it
        // stops at the fourth call and fails.
        const Case cases[] = {
            { 0u, 1u, 0u, false }, { 2u, 3u, 2u, false }, { 3u, 4u, 3u, false }, { 9u, 4u, 3u, true } };
        for( const Case& c : cases )
        {
            GenerationFixture f;
            f.generator.failuresFirst = c.failuresFirst;
            IslandGenerationProgress progress = IslandGenerationProgress_Running;
            const std::string output = captureOutput( [ & ]() { progress = f.runToEnd(); } );
            EXPECT_EQ( progress, c.warned ? IslandGenerationProgress_Failed : IslandGenerationProgress_Done )
                << c.failuresFirst;
            EXPECT_EQ( f.generator.calls.load(), c.expectedCalls ) << c.failuresFirst;
            // Seeds rise strictly from one attempt to the next.
            for( size_t i = 1u; i < f.generator.seeds.size(); ++i )
            {
                EXPECT_GT( f.generator.seeds[ i ], f.generator.seeds[ i - 1u ] );
            }
            size_t regenerations = 0u;
            // Counts occurrences by searching again from one character past each match.
            for( size_t at = output.find( "[IslandServer::generateIsland] Regenerating island.\n" );
                 at != std::string::npos;
                 at = output.find( "[IslandServer::generateIsland] Regenerating island.\n", at + 1u ) )
            {
                ++regenerations;
            }
            EXPECT_EQ( regenerations, c.regenerations ) << c.failuresFirst;
            // The completion line is printed whether or not the island was stored.
            EXPECT_NE( output.find( "World generation completed in " ), std::string::npos );
            if( c.warned )
            {
                const std::string expected =
                    "[IslandServer::generateIsland] Every generation run of the 128 x 128 x 128 island failed; the "
                    "last, with seed " +
                    std::to_string( f.generator.seeds.back() ) + ", because the fake failed run 4. Nothing is stored.\n";
                EXPECT_NE( output.find( expected ), std::string::npos ) << output;
                SaveDataContainerLock universeLock = f.world.lock( f.world.universe );
                EXPECT_FALSE( hasIslandHeaderBlob( &universeLock, f.world.reference ) );
                // A failed island has no header to read back, so the voxel check is skipped.
                continue;
            }
            EXPECT_EQ( output.find( "Every generation run" ), std::string::npos ) << output;
            bool hasHeader = false;
            // The stored island is the last run's: with two failures, three calls give voxel 13.
            EXPECT_EQ( f.storedVoxel( &hasHeader ), uint8_t( 10u + c.expectedCalls ) );
            EXPECT_TRUE( hasHeader );
        }
    }

    TEST( IslandGenerationRun, MissingConfigurationFailsWithoutStoring )
    {
        GenerationFixture f;
        // Template 3 matches no configuration of the theme, so the run fails before calling the
        // generator.
        f.config.templateId = IslandTemplateId( 3 );
        EXPECT_EQ( f.runToEnd(), IslandGenerationProgress_Failed );
        EXPECT_EQ( f.generator.calls.load(), 0u );
        SaveDataContainerLock universeLock = f.world.lock( f.world.universe );
        EXPECT_FALSE( hasIslandHeaderBlob( &universeLock, f.world.reference ) );
    }

    TEST( IslandGenerationRun, StopIsHonouredOnlyWhileClearing )
    {
        // Requested before the clearing is done: nothing generated, nothing stored, and a failure, not a success.
        {
            GenerationFixture f;
            IslandGeneratorSetup setup{};
            // The setup is filled in and generateIsland runs on this thread, with a thread object
            // whose stop flag is already set.
            fillIslandGeneratorSetup( &setup, f.inputs );
            NativeThread stopped;
            stopped.stopRequested.store( true );
            // The result is ErrorId_Canceled narrowed to a byte.
            EXPECT_EQ( generateIsland( &setup, &stopped ), uint8_t( ErrorId_Canceled ) );
            EXPECT_EQ( f.generator.calls.load(), 0u );
            SaveDataContainerLock universeLock = f.world.lock( f.world.universe );
            EXPECT_FALSE( hasIslandHeaderBlob( &universeLock, f.world.reference ) );
        }
        // Leaving the state while the generator runs: the first exit call asks the thread to stop and returns; the
        // thread is past the clearing, so it still generates and stores the island; the next exit call joins it.
        {
            GenerationFixture f;
            Event entered;
            Event release;
            ASSERT_TRUE( entered.create( "entered", false ) );
            ASSERT_TRUE( release.create( "release", false ) );
            // entered lets the test wait until the fake has started, and release holds the fake
            // until it is signalled.
            f.generator.pEntered = &entered;
            f.generator.pRelease = &release;
            IslandGenerationRun run;
            ASSERT_TRUE( run.enter( f.inputs ) );
            entered.waitForever();
            // The fake is held inside generation, so execute still reports Running.
            EXPECT_EQ( run.execute(), IslandGenerationProgress_Running );
            EXPECT_FALSE( run.exit( f.inputs, true ) );
            EXPECT_TRUE( run.pSetup->thread.stopRequested.load() );
            release.signal();
            EXPECT_TRUE( run.exit( f.inputs, false ) );
            EXPECT_EQ( run.pSetup, nullptr );
            entered.destroy();
            release.destroy();
            // Storage finished after the release, so both the header and voxel 11 are there.
            bool hasHeader = false;
            EXPECT_EQ( f.storedVoxel( &hasHeader ), 11u );
            EXPECT_TRUE( hasHeader );
        }
    }

    TEST( IslandGenerationRun, AbandonedRunIsJoined )
    {
        GenerationFixture f;
        Event entered;
        ASSERT_TRUE( entered.create( "entered", false ) );
        f.generator.pEntered = &entered;
        IslandGenerationRun run;
        ASSERT_TRUE( run.enter( f.inputs ) );
        entered.waitForever();
        // abandon is called while the fake is still inside generation, and it clears the setup. A
        // second call on the emptied run is accepted too.
        run.abandon( &f.world.allocator );
        EXPECT_EQ( run.pSetup, nullptr );
        run.abandon( &f.world.allocator );
        entered.destroy();
    }

    TEST( IslandGenerationRun, TwoIslandsGenerateAtTheSameTime )
    {
        GenerationFixture f;
        // The second run gets its own container, reference and header. Everything else is shared
        // with the first run's inputs, including the fake generator.
        const SaveContainerId second = makeIslandContainerId( 8u, 1u, 2u, 3u, 5u, 0u );
        f.world.handler.openContainer( second, SaveContainerType_Island, false );
        f.world.settle();
        std::unique_ptr< IslandHeader > pSecondHeader( new IslandHeader{} );
        pSecondHeader->reset();
        IslandGenerationInputs secondInputs = f.inputs;
        secondInputs.services.islandContainer = second;
        secondInputs.island = IslandReference{ 1u, 2u, 3u, 5u };
        secondInputs.services.pIslandHeader = pSecondHeader.get();
        IslandGenerationRun a;
        IslandGenerationRun b;
        ASSERT_TRUE( a.enter( f.inputs ) );
        ASSERT_TRUE( b.enter( secondInputs ) );
        // Both threads were started before either is joined, so the two runs can overlap.
        a.pSetup->thread.join( &f.world.allocator );
        b.pSetup->thread.join( &f.world.allocator );
        EXPECT_EQ( a.execute(), IslandGenerationProgress_Done );
        EXPECT_EQ( b.execute(), IslandGenerationProgress_Done );
        EXPECT_TRUE( a.exit( f.inputs, true ) );
        EXPECT_TRUE( b.exit( secondInputs, true ) );
        // The fake counts writes to its shared table, one per run.
        EXPECT_EQ( f.generator.sharedTableWrites, 2u );
        SaveDataContainerLock universeLock = f.world.lock( f.world.universe );
        EXPECT_TRUE( hasIslandHeaderBlob( &universeLock, f.world.reference ) );
        EXPECT_TRUE( hasIslandHeaderBlob( &universeLock, secondInputs.island ) );
    }
}  // namespace quor::test
