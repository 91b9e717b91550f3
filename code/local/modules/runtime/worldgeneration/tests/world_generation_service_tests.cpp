// The generator as the island server reaches it for a live island: a dungeon injection on the island's context, and
// the refresh of a chunk that an injection changed or created.
#include "worldgeneration/sources/global/world_generation_service.h"

#include "dungeon_fixture.h"
#include "injection_test_support.h"
#include "terrain_fixture.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_server/sources/global/chunk_sync.h"
#include "vx_server/sources/global/island_replication_messages.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/voxel_height_map.h"
#include "worldgeneration/sources/global/dungeon_injection.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    namespace
    {
        // Bundles a seeded terrain with fluid, the fixture dungeon, a fake island and an injection
        // context that points at these members. The pointers lead into this same object, so each
        // case builds its own LiveIsland in place and no state carries from one case to the next.
        struct LiveIsland
        {
            // Seed 42 with fluid on: the chunks, height map and fluid all exist, so none of the
            // context's pointers below is null.
            test::TerrainFixture terrain{ 42u, true };
            test::DungeonFixture dungeon;
            test::FakeInjectionIsland island;
            IslandHeaderData header{};
            IslandChangedAreaList areas{};
            IslandDungeonInjectionContext context{};

            LiveIsland()
            {
                // The header's size matches the 128-voxel island that the terrain fixture builds.
                header.islandSize = IslandSize{ 128u, 128u, 128u };
                context.pIsland = &island;
                context.pAllocator = &terrain.chunks.allocator;
                context.pHeader = &header;
                context.pChunks = &terrain.chunks.chunks;
                context.pHeightMap = terrain.pSurface;
                context.pFluid = terrain.pFluid;
                // The generator is set to a fixed state because the cases compare its next draw
                // with a copy's; an unseeded start would make that comparison meaningless.
                context.random.initDefault();
                context.random.seed( 77u );
                context.islandLevel = 2.0f;
                context.flag = 1u;
                context.pChangedAreas = &areas;
            }

            // Minimum and maximum are both set to the same value, so the request asks for exactly
            // that many dungeons and no count is drawn; for example, makeRequest( 0u ) asks for
            // none.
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
        // The service hands out one shared generator; every case gives it its own context, so its
        // results depend only on that context.
        IslandWorldGenerator* pGenerator = getWorldGenerationService();
        // No instance: success, and the caller's generator has moved on exactly as far as the injection's own.
        {
            LiveIsland live;
            // A plain injection context built from the same island, header, chunks, height map,
            // fluid and memory, with a copy of the random state. Running the free injectDungeon on
            // it shows how far a generator should move for this request.
            DungeonInjectionContext direct{};
            direct.pIsland = &live.island;
            direct.pHeader = &live.header;
            direct.pHeightMap = live.terrain.pSurface;
            direct.pChunks = &live.terrain.chunks.chunks;
            direct.pFluid = live.terrain.pFluid;
            direct.pAllocator = &live.terrain.chunks.allocator;
            direct.random = live.context.random;
            ASSERT_TRUE( injectDungeon( &direct, live.makeRequest( 0u ) ) );
            EXPECT_TRUE( pGenerator->injectDungeon( &live.context, live.makeRequest( 0u ) ) );
            // Both generators started from equal states, so equal next draws mean the service took
            // exactly as many values as the direct injection did.
            EXPECT_EQ( live.context.random.nextUint32(), direct.random.nextUint32() );
            EXPECT_EQ( live.areas.count, 0u );
            EXPECT_TRUE( live.island.created.empty() );
        }
        // One instance on an island whose areas were never analysed finds no place: false, nothing made.
        {
            LiveIsland live;
            // One instance is required and no place is found, so the whole request fails.
            EXPECT_FALSE( pGenerator->injectDungeon( &live.context, live.makeRequest( 1u ) ) );
            EXPECT_TRUE( live.island.created.empty() );
            EXPECT_TRUE( live.island.destroyed.empty() );
            EXPECT_EQ( live.areas.count, 0u );
        }
        // Without the island's entities, chunks or height map nothing is tried and the generator stays where it was.
        const char* const refusal = "[worldgeneration] A dungeon injection needs the island's entities, chunks, height "
                                    "map, header and memory.\n";
        // Missing 0, 1 and 2 set pIsland, pChunks and pHeightMap to null in turn, and the other
        // two keep the fixture's values.
        for( int missing = 0; missing < 3; ++missing )
        {
            SCOPED_TRACE( missing );
            LiveIsland live;
            live.context.pIsland = missing == 0 ? nullptr : live.context.pIsland;
            live.context.pChunks = missing == 1 ? nullptr : live.context.pChunks;
            live.context.pHeightMap = missing == 2 ? nullptr : live.context.pHeightMap;
            // A copy taken before the call: equal next draws afterwards show that the refused call
            // used no random numbers.
            MersenneTwister before = live.context.random;
            test::TraceRecorder traces;
            EXPECT_FALSE( pGenerator->injectDungeon( &live.context, live.makeRequest( 0u ) ) );
            EXPECT_TRUE( traces.contains( refusal ) );
            EXPECT_EQ( live.context.random.nextUint32(), before.nextUint32() );
        }
    }

    TEST( WorldGenerationService, AChunkAnInjectionChangedGoesToEveryClientAgainWithItsHeights )
    {
        test::RecordingAllocator allocator;
        ServerWorldSynchronizationState::CreateParameters parameters{};
        parameters.size = IslandSize{ 64u, 64u, 64u };
        // A 64-voxel world created through a recording allocator; it is destroyed at the end
        // through the same state type.
        ServerWorldSynchronizationState* pWorld = ServerWorldSynchronizationState::create( &allocator, parameters );
        ASSERT_NE( pWorld, nullptr );
        IslandWorldGenerator* pGenerator = getWorldGenerationService();

        // A solid chunk that client 0 holds already.
        const ChunkIndex ground = getChunkIndex( encodeVoxelMortonIndexInteger( 0u, 0u, 0u ) );
        ChunkRecord* pRecord = pWorld->world.chunks.getOrCreateChunk( ground );
        ASSERT_NE( pRecord, nullptr );
        // Every voxel is set to 1, making the chunk solid. The checksum is then computed, and the
        // update messages below report it as the chunk's version.
        std::memset( pRecord->voxels, 1, sizeof( pRecord->voxels ) );
        pRecord->getChecksum();
        pWorld->loadChunkIntoFluid( ground );
        // The chunk is 32 voxels high (the next chunk up starts at y 32), so a solid chunk at the
        // bottom puts each column's height at 32.
        EXPECT_EQ( pWorld->pHeightMap->getHeight( 5u, 5u ), 32u );
        pWorld->growClientChunkTable( 0u );
        ClientChunkEntry& held = pWorld->clientTables[ 0 ].pEntries[ 0 ];
        // Client 0 is marked as holding the current version, so there is nothing to send it and
        // the fill returns false.
        held.ackedVersion = pWorld->getChunkVersion( ground );
        ChunkUpdateMessage message{};
        ASSERT_FALSE( pWorld->fillNextChunkUpdate( &message, 0u, 100u ) );

        // The injection hollows it out: the client gets it again, whole, and the column heights follow.
        const uint32_t heldVersion = held.ackedVersion;
        // Clearing the first half of the voxel array changes the chunk's contents and therefore
        // its checksum. Refreshing the chunk through the generator must then make it new to the
        // client.
        std::memset( pRecord->voxels, 0, sizeof( pRecord->voxels ) / 2u );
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
        pGenerator->getOrCreateIslandChunk( pWorld, above );
        ASSERT_NE( pWorld->world.chunks.findChunk( above ), nullptr );
        // The ground chunk and the new one make two entries in each of the four client tables
        // checked here.
        for( uint32_t client = 0u; client < 4u; ++client )
        {
            EXPECT_EQ( pWorld->clientTables[ client ].count, 2u ) << client;
        }

        // Beyond the island box or the chunk space: nothing is made.
        test::TraceRecorder traces;
        // x 96 lies outside the 64-voxel island, the next index is past the chunk space, and the
        // third call has no world. None of them may add a record, so the count stays at the two
        // made above.
        pGenerator->getOrCreateIslandChunk( pWorld, getChunkIndex( encodeVoxelMortonIndexInteger( 96u, 0u, 0u ) ) );
        pGenerator->getOrCreateIslandChunk( pWorld, ChunkIndexCount + 5u );
        pGenerator->getOrCreateIslandChunk( nullptr, ground );
        EXPECT_EQ( pWorld->world.chunks.recordCount, 2u );
        ServerWorldSynchronizationState::destroy( pWorld );
    }
}  // namespace quor
