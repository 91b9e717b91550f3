#include "vx_fluid/sources/global/fluid_chunk_save.h"

#include "vx_fluid_test_support.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace quor::test
{
    namespace
    {
        TimeValue fixedClock() { return TimeValue{ 1765612800 }; }
    }  // namespace

    // The island's load and save machines run the fluid steps through the island handler.
    TEST( IslandFluidPersistence, FluidTravelsWithTheIslandSaveAndLoad )
    {
        WorldSaveFixture world;
        const IslandSize size = { 64u, 64u, 64u };
        std::unique_ptr< IslandHeader > pHeader( new IslandHeader{} );
        pHeader->reset();
        pHeader->islandReference = world.reference;
        pHeader->islandSize = size;

        FluidFixture fluid( size );
        fluid.at( 10u, 5u, 60u ) = 127u;
        fluid.at( 10u, 6u, 60u ) = 44u;
        fluid.at( 63u, 63u, 63u ) = 3u;
        FluidSaveHandlerState* pSaveState = FluidSaveHandlerState::create( &world.allocator, fluid.pFluid, size );
        ASSERT_NE( pSaveState, nullptr );
        IslandFluidPersistence persistence( pSaveState );
        {
            IslandHandler handler;
            ASSERT_TRUE( handler.init( &world.allocator, pHeader.get(), nullptr ) );
            handler.getCurrentTime = &fixedClock;
            const VoxelIndex index = encodeVoxelMortonIndexInteger( 1u, 1u, 1u );
            handler.chunks.getOrCreateChunk( getChunkIndex( index ) )->voxels[ getVoxelOffsetInChunk( index ) ] = 3u;
            IslandSaveState state{};
            {
                SaveDataContainerLock universeLock = world.lock( world.universe );
                ASSERT_EQ( handler.saveIslandHeader( &state, &universeLock, &persistence, nullptr, nullptr,
                                                     ForcedSaveTime, nullptr, nullptr ),
                           ErrorId_Ok );
            }
            SaveDataContainerLock islandLock = world.lock( world.island );
            ErrorId answer = ErrorId_TimeOut;
            for( uint32_t calls = 0u; answer == ErrorId_TimeOut && calls < 1000u; ++calls )
            {
                answer = handler.save( &state, &islandLock, nullptr );
            }
            EXPECT_EQ( answer, ErrorId_Ok );
            EXPECT_EQ( islandLock.listBlobKeys( nullptr, SaveBlobTag_FluidChunk ), 8u );
            handler.release();
        }
        world.writeOutAndReopen();

        FluidFixture loaded( size );
        FluidSaveHandlerState* pLoadState = FluidSaveHandlerState::create( &world.allocator, loaded.pFluid, size );
        IslandFluidPersistence loading( pLoadState );
        {
            IslandHandler handler;
            ASSERT_TRUE( handler.init( &world.allocator, pHeader.get(), nullptr ) );
            SaveDataContainerLock islandLock = world.lock( world.island );
            EXPECT_TRUE( handler.loadAll( &islandLock, &loading, nullptr, nullptr, 77u ) );
            handler.release();
        }
        EXPECT_EQ( loaded.at( 10u, 5u, 60u ), 127u );
        EXPECT_EQ( loaded.at( 10u, 6u, 60u ), 44u );
        EXPECT_EQ( loaded.at( 63u, 63u, 63u ), 3u );
        EXPECT_EQ( memcmp( loaded.pFluid->pCells, fluid.pFluid->pCells, loaded.pFluid->cellCount ), 0 );
        for( uint64_t chunk = 0u; chunk < pLoadState->fluidChunkCount; ++chunk )
        {
            EXPECT_EQ( pLoadState->pChunkInfos[ chunk ].checksum, pSaveState->pChunkInfos[ chunk ].checksum );
            EXPECT_EQ( pLoadState->pChunkInfos[ chunk ].lastCheckTick, 77u );
        }
        FluidSaveHandlerState::destroy( &world.allocator, pLoadState );
        FluidSaveHandlerState::destroy( &world.allocator, pSaveState );
    }
}  // namespace quor::test
