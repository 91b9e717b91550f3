// The generator as the island server reaches it: the generation run making and storing an island with the service,
// and for a live island a dungeon injection on the island's context and the refresh of a chunk that an injection
// changed or created.
#include "vx_island_generation/sources/global/world_generation_service.h"

#include "entity/sources/global/creation_parameter.h"
#include "entity_testsupport/sources/global/entity_test_world.h"
#include "gameframework/sources/global/build_information.h"
#include "vx_island_generation/sources/global/island_generation_run.h"
#include "worldgeneration_testsupport/sources/global/dungeon_fixture.h"
#include "worldgeneration_testsupport/sources/global/injection_test_support.h"
#include "worldgeneration_testsupport/sources/global/terrain_fixture.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world_sync/sources/global/chunk_sync.h"
#include "vx_world_sync/sources/global/island_replication_messages.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/voxel_height_map.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"
#include "worldgeneration/sources/global/island_generator.h"
#include "worldgeneration_testsupport/sources/global/generation_test_parameters.h"
#include "worldgeneration/sources/global/dungeon_injection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace quor
{
    namespace
    {
        // A live island for injections: the terrain fixture (seed 42, solid ground) supplies
        // chunks, surface height map, fluid and memory. A fake entity island records what is
        // created or destroyed, and the header gives the 128-voxel box.
        struct LiveIsland
        {
            test::TerrainFixture terrain{ 42u, true };
            test::DungeonFixture dungeon;
            test::FakeInjectionIsland island;
            IslandHeaderData header{};
            IslandChangedAreaList areas{};
            IslandDungeonInjectionContext context{};

            LiveIsland()
            {
                header.islandSize = IslandSize{ 128u, 128u, 128u };
                context.pIsland = &island;
                context.pAllocator = &terrain.chunks.allocator;
                context.pHeader = &header;
                context.pChunks = &terrain.chunks.chunks;
                context.pHeightMap = terrain.pSurface;
                context.pFluid = terrain.pFluid;
                // The generator is set to its default state and then seeded with 77, so every
                // LiveIsland draws the same sequence.
                context.random.initDefault();
                context.random.seed( 77u );
                context.islandLevel = 2.0f;
                // Changed areas reported by an injection land in areas, so tests can check that
                // nothing was recorded.
                context.flag = 1u;
                context.pChangedAreas = &areas;
            }

            // Equal minimum and maximum instance counts fix how many dungeons the request asks
            // for.
            LatecomerDungeonDefinition makeRequest( uint32_t instances ) const
            {
                LatecomerDungeonDefinition request{};
                request.injectionArea = IslandArea_Forest;
                request.dungeonDefinition = dungeon.definition;
                request.dungeonDefinition.minInstanceCount = instances;
                request.dungeonDefinition.maxInstanceCount = instances;
                return request;
            }
        };
    }  // namespace

    TEST( WorldGenerationService, AnInjectionWorksOnTheIslandsContextAndMovesItsGeneratorOn )
    {
        IslandWorldGenerator* pGenerator = getWorldGenerationService();
        // No instance: success, and the caller's generator has moved on exactly as far as the injection's own.
        {
            LiveIsland live;
            DungeonInjectionContext direct{};
            direct.pIsland = &live.island;
            direct.pHeader = &live.header;
            direct.pHeightMap = live.terrain.pSurface;
            direct.pChunks = &live.terrain.chunks.chunks;
            direct.pFluid = live.terrain.pFluid;
            direct.pAllocator = &live.terrain.chunks.allocator;
            // The direct context copies the generator state before either injection draws from it,
            // so both start from the same point.
            direct.random = live.context.random;
            ASSERT_TRUE( injectDungeon( &direct, live.makeRequest( 0u ) ) );
            EXPECT_TRUE( pGenerator->injectDungeon( &live.context, live.makeRequest( 0u ) ) );
            // Equal next draws show the service advanced the island context's generator exactly as
            // far as the direct injection advanced its copy.
            EXPECT_EQ( live.context.random.nextUint32(), direct.random.nextUint32() );
            EXPECT_EQ( live.areas.count, 0u );
            EXPECT_TRUE( live.island.created.empty() );
        }
        // One instance on an island whose areas were never analysed finds no place: false, nothing made.
        {
            LiveIsland live;
            // The context's analyses are left unset here, so a forest request finds no place and
            // fails without creating or destroying any entity.
            EXPECT_FALSE( pGenerator->injectDungeon( &live.context, live.makeRequest( 1u ) ) );
            EXPECT_TRUE( live.island.created.empty() );
            EXPECT_TRUE( live.island.destroyed.empty() );
            EXPECT_EQ( live.areas.count, 0u );
        }
        // Without the island's entities, chunks or height map nothing is tried and the generator stays where it was.
        const char* const refusal = "[worldgeneration] A dungeon injection needs the island's entities, chunks, height "
                                    "map, header and memory.\n";
        // Each pass clears exactly one of the island's entities (0), chunks (1) or height map (2).
        for( int missing = 0; missing < 3; ++missing )
        {
            SCOPED_TRACE( missing );
            LiveIsland live;
            live.context.pIsland = missing == 0 ? nullptr : live.context.pIsland;
            live.context.pChunks = missing == 1 ? nullptr : live.context.pChunks;
            live.context.pHeightMap = missing == 2 ? nullptr : live.context.pHeightMap;
            // A copy of the generator taken before the call; equal next draws afterwards show the
            // refused injection drew nothing.
            MersenneTwister before = live.context.random;
            test::TraceRecorder traces;
            EXPECT_FALSE( pGenerator->injectDungeon( &live.context, live.makeRequest( 0u ) ) );
            EXPECT_TRUE( traces.contains( refusal ) );
            EXPECT_EQ( live.context.random.nextUint32(), before.nextUint32() );
        }
    }

    // The live island's creation parameter layout reaches the injected entities: a door keeps its position and the
    // world-event mark that the default layout's five fields cannot carry.
    TEST( WorldGenerationService, AnInjectedEntityKeepsItsCreationParametersInTheIslandsLayout )
    {
        // Field widths in bits: a vector takes 96, a word 32 and a flag 1.
        constexpr EntityCreationParameterInfo Vector{ ComponentValueType_Vector3, 0u, 96u };
        constexpr EntityCreationParameterInfo Word{ ComponentValueType_Uint32, 0u, 32u };
        constexpr EntityCreationParameterInfo Flag{ ComponentValueType_Bool, 0u, 1u };
        // 21 entries: position, a 128-bit quaternion, 17 words, a vector and the flag. The flag is
        // index 20, the field the default layout has no entry for.
        static const EntityCreationParameterInfo s_infos[ CreationParameterField_IsSpawnedByWorldEvent + 1u ] = {
            Vector, { ComponentValueType_Quaternion, ComponentQuantizationType_None, 128u },
            Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word,
            Vector, Flag };
        // (1 << 21) - 1 sets bits 0 to 20, marking all 21 fields of this layout as present.
        static const EntityCreationParameterConfig s_layout = {
            ( 1u << ( CreationParameterField_IsSpawnedByWorldEvent + 1u ) ) - 1u,
            { s_infos, CreationParameterField_IsSpawnedByWorldEvent + 1u } };

        // The same injection is run with the island's layout and with none, where the default
        // configuration is used.
        for( const bool islandLayout : { true, false } )
        {
            SCOPED_TRACE( islandLayout ? "the island's layout" : "no layout given: the default" );
            LiveIsland live;
            // The fixture's doors are templates of the island; its forest holds ground positions around the centre.
            ComponentTypeRegistry types{};
            test::TemplateSpec door;
            door.templateCrc = test::FixtureDoorCrc;
            door.name = "Door";
            test::EntityTestWorld templates( &types, { door }, 0u, nullptr, 0u, getDefaultCreationParameterConfig(),
                                             1024u, false );
            live.context.pTemplateRegistry = &templates.templateRegistry;
            IslandAnalysis* pForest = IslandAnalysis::create(
                &live.terrain.chunks.allocator, getIslandAnalysisConfig( IslandArea_Forest, live.header.islandSize ),
                0.75f );
            ASSERT_NE( nullptr, pForest );
            IslandAnalysisCluster* pCluster = pForest->getCluster( 1u, 1u );
            // x and z each take 40, 47, ..., 89, eight values, so the forest cluster gets 64 nodes
            // on the fixture's surface height.
            for( uint32_t x = 40u; x < 90u; x += 7u )
            {
                for( uint32_t z = 40u; z < 90u; z += 7u )
                {
                    pCluster->nodes[ pCluster->nodesCount++ ].zOrder =
                        encodeVoxelMortonIndexInteger( x, test::FixtureSurface, z );
                }
            }
            // Marking the analysis complete lets the injection use its nodes.
            pForest->state.analysisState = IslandAnalysisState_Complete;
            // Indexed by area; only the forest is given, which is the area makeRequest asks for.
            IslandAnalysis* analyses[ IslandArea_Count ] = {};
            analyses[ IslandArea_Forest ] = pForest;
            live.context.ppAnalyses = analyses;
            live.context.pCreationParameterConfig = islandLayout ? &s_layout : nullptr;
            // The island's height map counts its heights, as a live island's does: the injection keeps to the
            // frequent ones.
            VoxelHeightMap* pHeights =
                VoxelHeightMap::create( &live.terrain.chunks.allocator, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f },
                                        Vector3{ 128.0f, 128.0f, 128.0f, 0.0f }, true );
            ASSERT_NE( nullptr, pHeights );
            for( uint32_t x = 0u; x < 128u; ++x )
            {
                for( uint32_t z = 0u; z < 128u; ++z )
                {
                    pHeights->setHeight( x, z, live.terrain.pSurface->getHeight( x, z ) );
                }
            }
            live.context.pHeightMap = pHeights;

            test::TraceRecorder traces;
            const bool injected = getWorldGenerationService()->injectDungeon( &live.context, live.makeRequest( 1u ) );
            std::string said;
            // All traces are joined so that a failed injection prints what was said.
            for( const std::string& text : traces.all() )
            {
                said += text;
            }
            EXPECT_TRUE( injected ) << said;
            ASSERT_FALSE( live.island.created.empty() );
            // Fields are read back with the same layout they were written with: the island's, or
            // the default when none was given.
            const EntityCreationParameterConfig* pRead = islandLayout ? &s_layout : getDefaultCreationParameterConfig();
            for( const GeneratedEntity& entity : live.island.created )
            {
                EXPECT_EQ( test::FixtureDoorCrc, entity.templateCRC );
                Vector3 position{};
                ASSERT_TRUE( CreationParameter::readField( ValueImage{ &position, sizeof( position ) },
                                                           CreationParameterField_Position, &entity.creationParameter,
                                                           pRead ) );
                // The entity's voxel index must be the Morton index of the position stored in its
                // parameters.
                EXPECT_EQ( entity.voxelIndex, encodeVoxelMortonIndex( position ) );
                bool marked = false;
                // Only the island's layout carries field 20, so the read succeeds and the mark is
                // true only in that pass.
                EXPECT_EQ( islandLayout, CreationParameter::readField( ValueImage{ &marked, sizeof( marked ) },
                                                                       CreationParameterField_IsSpawnedByWorldEvent,
                                                                       &entity.creationParameter, pRead ) );
                EXPECT_EQ( islandLayout, marked );
            }
            // The trace about parameter 20 appears only when the default layout, which lacks that
            // entry, is used.
            EXPECT_EQ( islandLayout, traces.withPrefix( "[entitysystem] Creation parameter 20 has no entry" ).empty() );
            VoxelHeightMap::destroy( &live.terrain.chunks.allocator, pHeights );
            IslandAnalysis::destroy( &live.terrain.chunks.allocator, pForest );
        }
    }

    TEST( WorldGenerationService, AChunkAnInjectionChangedGoesToEveryClientAgainWithItsHeights )
    {
        // A 64-voxel world, so x = 96 below lies outside the island box.
        test::RecordingAllocator allocator;
        ServerWorldSynchronizationState::CreateParameters parameters{};
        parameters.size = IslandSize{ 64u, 64u, 64u };
        ServerWorldSynchronizationState* pWorld = ServerWorldSynchronizationState::create( &allocator, parameters );
        ASSERT_NE( pWorld, nullptr );
        IslandWorldGenerator* pGenerator = getWorldGenerationService();

        // A solid chunk that client 0 holds already.
        const ChunkIndex ground = getChunkIndex( encodeVoxelMortonIndexInteger( 0u, 0u, 0u ) );
        ChunkRecord* pRecord = pWorld->world.chunks.getOrCreateChunk( ground );
        ASSERT_NE( pRecord, nullptr );
        // Every voxel set to 1 makes the chunk solid. The checksum is then computed, and loading
        // the chunk into the fluid gives column (5, 5) a height of 32, the chunk's top.
        std::memset( pRecord->voxels, 1, sizeof( pRecord->voxels ) );
        pRecord->getChecksum();
        pWorld->loadChunkIntoFluid( ground );
        EXPECT_EQ( pWorld->pHeightMap->getHeight( 5u, 5u ), 32u );
        pWorld->growClientChunkTable( 0u );
        // Client 0's entry is acknowledged at the chunk's current version, so there is nothing to
        // send and fillNextChunkUpdate reports false.
        ClientChunkEntry& held = pWorld->clientTables[ 0 ].pEntries[ 0 ];
        held.ackedVersion = pWorld->getChunkVersion( ground );
        ChunkUpdateMessage message{};
        ASSERT_FALSE( pWorld->fillNextChunkUpdate( &message, 0u, 100u ) );

        // The injection hollows it out: the client gets it again, whole, and the column heights follow.
        const uint32_t heldVersion = held.ackedVersion;
        // Clearing the first half of the voxel bytes changes the chunk, so its checksum and column
        // heights must change with it.
        std::memset( pRecord->voxels, 0, sizeof( pRecord->voxels ) / 2u );
        // Called on an existing chunk, this refreshes it. The next update carries the new checksum
        // as version, is marked as a full send, and the height at (5, 5) is no longer 32.
        pGenerator->getOrCreateIslandChunk( pWorld, ground );
        ASSERT_TRUE( pWorld->fillNextChunkUpdate( &message, 0u, 101u ) );
        EXPECT_EQ( message.chunkId, ground );
        EXPECT_EQ( message.version, pRecord->checksum );
        EXPECT_NE( message.version, heldVersion );
        EXPECT_EQ( pWorld->clientTables[ 0 ].pEntries[ 0 ].fullSend, 1u );
        EXPECT_NE( pWorld->pHeightMap->getHeight( 5u, 5u ), 32u );

        // A chunk the injection built in empty air is made, listed for every client, and sent.
        const ChunkIndex above = getChunkIndex( encodeVoxelMortonIndexInteger( 0u, 32u, 0u ) );
        ASSERT_EQ( pWorld->world.chunks.findChunk( above ), nullptr );
        // A missing chunk inside the box is created, and each of the four client tables now lists
        // two chunks.
        pGenerator->getOrCreateIslandChunk( pWorld, above );
        ASSERT_NE( pWorld->world.chunks.findChunk( above ), nullptr );
        for( uint32_t client = 0u; client < 4u; ++client )
        {
            EXPECT_EQ( pWorld->clientTables[ client ].count, 2u ) << client;
        }

        // Beyond the island box or the chunk space: nothing is made.
        test::TraceRecorder traces;
        // An x of 96 beyond the 64-voxel box, an index past ChunkIndexCount and a null world each
        // leave recordCount at 2.
        pGenerator->getOrCreateIslandChunk( pWorld, getChunkIndex( encodeVoxelMortonIndexInteger( 96u, 0u, 0u ) ) );
        pGenerator->getOrCreateIslandChunk( pWorld, ChunkIndexCount + 5u );
        pGenerator->getOrCreateIslandChunk( nullptr, ground );
        EXPECT_EQ( pWorld->world.chunks.recordCount, 2u );
        ServerWorldSynchronizationState::destroy( pWorld );
    }

    TEST( IslandGenerator, TheIslandServersGenerationRunMakesAndStoresATestIslandWithTheService )
    {
        // The save fixture supplies the allocator, save handler, universe and island containers
        // and the island reference.
        test::WorldSaveFixture world;
        IslandGenerationParameters parameters = test::makeSmallWorldParameters();
        IslandGenerationParametersGenericResource holder{ &parameters };
        IslandGenerationConfig config{};
        // The theme's only generation config uses template 7 and holds the small-world parameters.
        config.templateId = IslandTemplateId( 7 );
        config.generationParametersSmallWorld = { false, { &holder } };
        ServerIslandTheme theme{};
        theme.generationConfigs = { &config, 1u };
        std::unique_ptr< IslandThemeLoader > pLoader( new IslandThemeLoader{} );
        pLoader->pTheme = &theme;
        // A recognisable theme CRC that must come back in the stored header.
        pLoader->themeCrc = 0x7e57u;
        std::unique_ptr< IslandHeader > pHeader( new IslandHeader{} );
        pHeader->reset();
        ServerBundle bundle{};
        uint32_t settingsMask = 0u;

        // An island without a node in a Small universe: the Test template, 128^3.
        IslandGenerationInputs inputs{};
        inputs.services.pAllocator = &world.allocator;
        inputs.services.pSaveDataHandler = &world.handler;
        inputs.services.universeContainer = world.universe;
        inputs.services.islandContainer = world.island;
        inputs.services.pIslandHeader = pHeader.get();
        inputs.services.pServerBundle = &bundle;
        inputs.services.pThemeLoader = pLoader.get();
        inputs.services.pSettingsMask = &settingsMask;
        inputs.gameplayMode = GameplayMode_Adventure;
        inputs.universeSize = UniverseSize_Small;
        inputs.island = world.reference;
        inputs.pGenerator = getWorldGenerationService();
        std::unique_ptr< IslandGeneratorSetup > pSetup( new IslandGeneratorSetup{} );
        fillIslandGeneratorSetup( pSetup.get(), inputs );
        // generateIsland returns 0 when it has made and stored the island.
        ASSERT_EQ( 0u, generateIsland( pSetup.get(), nullptr ) );

        // What the island load reads back is the generator's island.
        std::unique_ptr< IslandHeader > pLoaded( new IslandHeader{} );
        pLoaded->reset();
        {
            SaveDataContainerLock universeLock = world.lock( world.universe );
            // The header is read back from the universe container, under its lock.
            ASSERT_TRUE( pLoaded->load( &universeLock, world.reference ) );
        }
        EXPECT_NE( 0u, pLoaded->seed );
        EXPECT_EQ( 0x7e57u, pLoaded->themeCRC );
        EXPECT_EQ( 128u, pLoaded->islandSize.width );
        uint32_t buildNumber = 0u;
        getBuildNumberValue( &buildNumber );
        // The stored generation version must equal the current build number.
        EXPECT_EQ( buildNumber, pLoaded->generationVersion );
        IslandHandler handler;
        ASSERT_TRUE( handler.init( &world.allocator, pLoaded.get(), nullptr ) );
        {
            SaveDataContainerLock islandLock = world.lock( world.island );
            EXPECT_TRUE( handler.loadAll( &islandLock, nullptr, nullptr, nullptr, 1u ) );
        }
        uint64_t ground = 0u;
        // Counts voxels of value 1 across all loaded chunks. Over 100000 of the 128^3 = 2097152
        // voxels shows the stored island has real ground.
        for( uint64_t r = 0u; r < handler.chunks.recordCount; ++r )
        {
            for( uint8_t voxel : handler.chunks.pRecords[ r ].voxels )
            {
                ground += voxel == 1u ? 1u : 0u;
            }
        }
        EXPECT_GT( ground, 100000u );
        handler.release();
    }

    TEST( IslandGenerator, SizeClassesAndDebrisTries )
    {
        // Class 9, past the listed classes, gets the same 128^3 size and 21 tries as class 0. In
        // every row the expected tries equal the volume divided by 98304, rounded down; for
        // example 2097152 / 98304 gives 21.
        const struct
        {
            uint32_t sizeClass;
            IslandSize size;
            uint64_t debrisTries;
        } cases[] = {
            { 0u, { 128u, 128u, 128u }, 21u },     { 1u, { 256u, 256u, 256u }, 170u },
            { 2u, { 384u, 256u, 384u }, 384u },    { 3u, { 512u, 256u, 512u }, 682u },
            { 4u, { 1024u, 256u, 1024u }, 2730u }, { 9u, { 128u, 128u, 128u }, 21u },
        };
        for( const auto& c : cases )
        {
            const IslandSize size = getIslandSizeOfClass( UniverseSize( c.sizeClass ) );
            EXPECT_EQ( size.width, c.size.width ) << c.sizeClass;
            EXPECT_EQ( size.height, c.size.height ) << c.sizeClass;
            EXPECT_EQ( size.depth, c.size.depth ) << c.sizeClass;
            EXPECT_EQ( computeDebrisTries( size.width, size.height, size.depth ), c.debrisTries ) << c.sizeClass;
        }
    }
}  // namespace quor
