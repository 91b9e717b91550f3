/*
 * Tests that fluid travels with island persistence. An IslandFluidPersistence wrapping a
 * FluidSaveHandlerState is passed to the island handler's header save, its save steps and loadAll,
 * so fluid chunks are written as tagged blobs and read back into a fresh grid with matching
 * checksums. The second test replays play over time with PlayingIslandSave, which runs a header
 * save and then one save step per tick. It changes the water at set ticks and polls the container
 * with readStoredChecksum until each wet chunk's stored column set matches the one built from the
 * live grid.
 */
#include "vx_fluid/sources/global/fluid_chunk_save.h"

#include "base/sources/global/xx_hash.h"
#include "vx_fluid_test_support.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace quor::test
{
    namespace
    {
        TimeValue fixedClock() { return TimeValue{ 1765612800 }; }

        // An island as it plays: each tick runs one save step, as the island tick does (a save starts at the tick
        // after the last one ended and gets one step a tick).
        struct PlayingIslandSave
        {
            // Borrowed, not owned: the test keeps the world, handler and persistence alive across
            // every tick.
            WorldSaveFixture* pWorld;
            IslandHandler* pHandler;
            IslandFluidSave* pFluid;
            IslandSaveState state = {};
            // False between saves, so the next tick starts a header save rather than a save step.
            bool saving = false;

            void tick( uint32_t now )
            {
                if( !saving )
                {
                    SaveDataContainerLock universeLock = pWorld->lock( pWorld->universe );
                    // A header save that does not answer ErrorId_Ok leaves saving false, so the
                    // next tick tries the header again.
                    saving = pHandler->saveIslandHeader( &state, &universeLock, pFluid, nullptr, nullptr, now, nullptr,
                                                         nullptr ) == ErrorId_Ok;
                    return;
                }
                SaveDataContainerLock islandLock = pWorld->lock( pWorld->island );
                // Any answer other than ErrorId_TimeOut, success or error, ends this save; the
                // tick after it starts the next one.
                saving = pHandler->save( &state, &islandLock, nullptr ) == ErrorId_TimeOut;
            }
        };

        // The checksum of the chunk's column set as the container holds it; 0 when it holds none.
        uint32_t readStoredChecksum( WorldSaveFixture* pWorld, uint32_t chunk )
        {
            auto pStored = std::make_unique< FluidColumnSetBuffer >();
            SaveDataContainerLock islandLock = pWorld->lock( pWorld->island );
            SaveDataLoadState* pLoad = islandLock.openLoadState( makeFluidChunkBlobId( chunk ) );
            if( pLoad == nullptr )
            {
                return 0u;
            }
            // The hash covers the whole buffer as readFluidChunkDocument left it and is compared
            // with what buildFluidColumnSet returns for the live grid; a failed read also yields
            // 0.
            const bool read = readFluidChunkDocument( pStored.get(), pLoad, chunk );
            islandLock.closeLoadState( pLoad );
            return read ? computeXxHash32( pStored.get(), sizeof( FluidColumnSetBuffer ) ) : 0u;
        }
    }  // namespace

    // The island's load and save machines run the fluid steps through the island handler.
    TEST( IslandFluidPersistence, FluidTravelsWithTheIslandSaveAndLoad )
    {
        WorldSaveFixture world;
        const IslandSize size = { 64u, 64u, 64u };
        // One header serves both the save and the load handler, so both see the same reference and
        // size.
        std::unique_ptr< IslandHeader > pHeader( new IslandHeader{} );
        pHeader->reset();
        pHeader->islandReference = world.reference;
        pHeader->islandSize = size;

        FluidFixture fluid( size );
        // Two stacked levels in one column plus the grid's very last cell, so the load must
        // restore the far corner too.
        fluid.at( 10u, 5u, 60u ) = 127u;
        fluid.at( 10u, 6u, 60u ) = 44u;
        fluid.at( 63u, 63u, 63u ) = 3u;
        // The save state reads the fixture's grid; the persistence object wrapping it is what the
        // handler's save calls receive.
        FluidSaveHandlerState* pSaveState = FluidSaveHandlerState::create( &world.allocator, fluid.pFluid, size );
        ASSERT_NE( pSaveState, nullptr );
        IslandFluidPersistence persistence( pSaveState );
        {
            IslandHandler handler;
            ASSERT_TRUE( handler.init( &world.allocator, pHeader.get(), nullptr ) );
            handler.getCurrentTime = &fixedClock;
            // Puts block type 3 at voxel (1, 1, 1), so the chunk storage holds one non-empty chunk
            // when saved.
            const VoxelIndex index = encodeVoxelMortonIndexInteger( 1u, 1u, 1u );
            handler.chunks.getOrCreateChunk( getChunkIndex( index ) )->voxels[ getVoxelOffsetInChunk( index ) ] = 3u;
            IslandSaveState state{};
            {
                SaveDataContainerLock universeLock = world.lock( world.universe );
                // The header save takes the universe container's lock; the save steps that follow
                // take the island's.
                ASSERT_EQ( handler.saveIslandHeader( &state, &universeLock, &persistence, nullptr, nullptr,
                                                     ForcedSaveTime, nullptr, nullptr ),
                           ErrorId_Ok );
            }
            SaveDataContainerLock islandLock = world.lock( world.island );
            ErrorId answer = ErrorId_TimeOut;
            // At most 1000 steps, so a save that keeps answering ErrorId_TimeOut fails the test
            // instead of hanging it.
            for( uint32_t calls = 0u; answer == ErrorId_TimeOut && calls < 1000u; ++calls )
            {
                answer = handler.save( &state, &islandLock, nullptr );
            }
            EXPECT_EQ( answer, ErrorId_Ok );
            // Fluid chunk blobs carry their own tag; eight are expected for this 64-voxel cube.
            EXPECT_EQ( islandLock.listBlobKeys( nullptr, SaveBlobTag_FluidChunk ), 8u );
            handler.release();
        }
        // The load below sees the container only as written out and reopened.
        world.writeOutAndReopen();

        FluidFixture loaded( size );
        FluidSaveHandlerState* pLoadState = FluidSaveHandlerState::create( &world.allocator, loaded.pFluid, size );
        IslandFluidPersistence loading( pLoadState );
        {
            IslandHandler handler;
            ASSERT_TRUE( handler.init( &world.allocator, pHeader.get(), nullptr ) );
            SaveDataContainerLock islandLock = world.lock( world.island );
            // 77 is the load tick; every chunk info records it as its lastCheckTick, checked
            // below.
            EXPECT_TRUE( handler.loadAll( &islandLock, &loading, nullptr, nullptr, 77u ) );
            handler.release();
        }
        EXPECT_EQ( loaded.at( 10u, 5u, 60u ), 127u );
        EXPECT_EQ( loaded.at( 10u, 6u, 60u ), 44u );
        EXPECT_EQ( loaded.at( 63u, 63u, 63u ), 3u );
        // Beyond the three cells checked, every byte of the loaded grid must equal the saved one.
        EXPECT_EQ( memcmp( loaded.pFluid->pCells, fluid.pFluid->pCells, loaded.pFluid->cellCount ), 0 );
        for( uint64_t chunk = 0u; chunk < pLoadState->fluidChunkCount; ++chunk )
        {
            // Each chunk's checksum after the load must equal the one recorded when it was saved.
            EXPECT_EQ( pLoadState->pChunkInfos[ chunk ].checksum, pSaveState->pChunkInfos[ chunk ].checksum );
            EXPECT_EQ( pLoadState->pChunkInfos[ chunk ].lastCheckTick, 77u );
        }
        FluidSaveHandlerState::destroy( &world.allocator, pLoadState );
        FluidSaveHandlerState::destroy( &world.allocator, pSaveState );
    }

    // Water that flows while the island plays reaches the container within 50 s of island time, every time it flows,
    // wherever it lies in the island: the island of a Normal universe (512 fluid chunks) with water in its first, a
    // middle and its last fluid chunk, loaded, then played tick by tick over many saves while the water moves now
    // and then.
    TEST( IslandFluidPersistence, WaterThatFlowsWhileTheIslandPlaysIsStoredWithinTheMinuteEveryTime )
    {
        WorldSaveFixture world;
        const IslandSize size = { 256u, 256u, 256u };
        std::unique_ptr< IslandHeader > pHeader( new IslandHeader{} );
        pHeader->reset();
        pHeader->islandReference = world.reference;
        pHeader->islandSize = size;
        const uint32_t chunkCount = getFluidChunkCount( size );
        ASSERT_EQ( chunkCount, 512u );
        // The first chunk, index 300 and the last of the 512.
        const uint32_t wetChunks[] = { 0u, 300u, chunkCount - 1u };
        // A cell of each wet chunk whose level the water's flow changes.
        const auto cellOf = [ & ]( uint32_t chunk )
        {
            const VoxelCoordinates origin = getFluidChunkOrigin( size, chunk );
            // 7, 3 and 20 voxels in from the chunk origin: the same offset in every wet chunk.
            return VoxelCoordinates{ origin.x + 7u, origin.y + 3u, origin.z + 20u };
        };
        {
            // The island as its generation stored it.
            FluidFixture generated( size );
            for( const uint32_t chunk : wetChunks )
            {
                const VoxelCoordinates cell = cellOf( chunk );
                generated.at( cell.x, cell.y, cell.z ) = 127u;
            }
            FluidSaveHandlerState* pState = FluidSaveHandlerState::create( &world.allocator, generated.pFluid, size );
            ASSERT_NE( pState, nullptr );
            IslandFluidPersistence persistence( pState );
            IslandHandler handler;
            ASSERT_TRUE( handler.init( &world.allocator, pHeader.get(), nullptr ) );
            handler.getCurrentTime = &fixedClock;
            const VoxelIndex index = encodeVoxelMortonIndexInteger( 1u, 1u, 1u );
            handler.chunks.getOrCreateChunk( getChunkIndex( index ) )->voxels[ getVoxelOffsetInChunk( index ) ] = 3u;
            {
                SaveDataContainerLock islandLock = world.lock( world.island );
                SaveDataContainerLock universeLock = world.lock( world.universe );
                // The generated island is stored through startSave, with both containers locked
                // only for that call.
                ASSERT_TRUE( handler.startSave( &islandLock, &universeLock, nullptr, &persistence, nullptr, nullptr ) );
            }
            handler.release();
            FluidSaveHandlerState::destroy( &world.allocator, pState );
        }
        world.writeOutAndReopen();

        FluidFixture fluid( size );
        FluidSaveHandlerState* pState = FluidSaveHandlerState::create( &world.allocator, fluid.pFluid, size );
        ASSERT_NE( pState, nullptr );
        IslandFluidPersistence persistence( pState );
        IslandHandler handler;
        ASSERT_TRUE( handler.init( &world.allocator, pHeader.get(), nullptr ) );
        handler.getCurrentTime = &fixedClock;
        // Load tick 40 becomes the chunks' last check tick; play then starts at tick 41.
        constexpr uint32_t LoadTick = 40u;
        {
            SaveDataContainerLock islandLock = world.lock( world.island );
            ASSERT_TRUE( handler.loadAll( &islandLock, &persistence, nullptr, nullptr, LoadTick ) );
        }
        for( const uint32_t chunk : wetChunks )
        {
            const VoxelCoordinates cell = cellOf( chunk );
            ASSERT_EQ( fluid.at( cell.x, cell.y, cell.z ), 127u );
        }

        // 50 s of island time: the container's write-back (10 s) takes the water to disk within the minute.
        constexpr uint32_t Bound = 1500u;
        // state starts empty and saving false, so the first tick starts a header save.
        PlayingIslandSave island{ &world, &handler, &persistence };
        uint32_t tick = LoadTick + 1u;
        // The water flows soon after the load, then again at times that fall anywhere in the saves' passes.
        const uint32_t flows[] = { 100u, 2100u, 2777u, 5003u, 9001u, 9500u };
        uint8_t level = 127u;
        for( const uint32_t flow : flows )
        {
            SCOPED_TRACE( "flow at tick " + std::to_string( LoadTick + flow ) );
            // Ticks the island without touching the water up to the flow's tick; tick is never
            // reset, so each flow resumes where the previous wait ended.
            for( ; tick < LoadTick + flow; ++tick )
            {
                island.tick( tick );
            }
            // The level takes a new value at each flow, 127 then 60, 61 and so on up to 65, so
            // every flow changes what must be stored.
            level = uint8_t( level == 127u ? 60u : level + 1u );
            for( const uint32_t chunk : wetChunks )
            {
                const VoxelCoordinates cell = cellOf( chunk );
                fluid.at( cell.x, cell.y, cell.z ) = level;
            }
            // The tick the change happened at; the wait to store is measured from it.
            const uint32_t flowTick = tick;
            // What the container holds once it has the water as it flowed.
            std::vector< uint32_t > live;
            auto pBuffer = std::make_unique< FluidColumnSetBuffer >();
            for( const uint32_t chunk : wetChunks )
            {
                // buildFluidColumnSet fills the buffer from the live grid and returns the value a
                // blob read back with readStoredChecksum must match.
                live.push_back( buildFluidColumnSet( pBuffer.get(), fluid.pFluid, getFluidChunkOrigin( size, chunk ) ) );
            }
            // Looked at every tenth tick (reading a chunk's blob back is not cheap).
            constexpr uint32_t LookEvery = 10u;
            std::vector< uint32_t > stored( std::size( wetChunks ), 0u );
            bool all = false;
            // Gives up after four times the bound, so a chunk never stored ends the wait with its
            // entry still 0; the wait also ends as soon as all three chunks match.
            for( ; !all && tick <= flowTick + 4u * Bound; ++tick )
            {
                island.tick( tick );
                if( tick % LookEvery != 0u )
                {
                    continue;
                }
                all = true;
                for( size_t i = 0u; i < std::size( wetChunks ); ++i )
                {
                    // Only the first tick a match is seen at is recorded; later ticks leave it as
                    // it is.
                    if( stored[ i ] == 0u && readStoredChecksum( &world, wetChunks[ i ] ) == live[ i ] )
                    {
                        stored[ i ] = tick;
                    }
                    all = all && stored[ i ] != 0u;
                }
            }
            for( size_t i = 0u; i < std::size( wetChunks ); ++i )
            {
                EXPECT_NE( stored[ i ], 0u ) << "chunk " << wetChunks[ i ] << " never stored";
                // The extra LookEvery allows for a match seen only at the next tenth tick; an
                // entry left at 0 wraps below flowTick to a huge value and fails here too.
                EXPECT_LE( stored[ i ] - flowTick, Bound + LookEvery ) << "chunk " << wetChunks[ i ];
            }
        }
        handler.release();
        FluidSaveHandlerState::destroy( &world.allocator, pState );
    }
}  // namespace quor::test
