#pragma once

#include "testsupport/sources/global/test_allocator.h"
#include "vx_world/sources/global/chunk_storage.h"

#include <gtest/gtest.h>

namespace quor::test
{
    // A chunk handler over a recording allocator, freed at the end of the test.
    struct ChunkFixture
    {
        RecordingAllocator allocator;
        ChunkHandler chunks;

        explicit ChunkFixture( const IslandSize& size = IslandSize{ 128u, 128u, 128u } )
        {
            chunks.pAllocator = &allocator;
            EXPECT_TRUE( chunks.create( size ) );
        }
        ~ChunkFixture() { chunks.destroy(); }

        // Creates the chunk when needed.
        void set( uint32_t x, uint32_t y, uint32_t z, uint8_t value )
        {
            const VoxelIndex index = encodeVoxelMortonIndexInteger( x, y, z );
            ChunkRecord* pRecord = chunks.getOrCreateChunk( getChunkIndex( index ) );
            ASSERT_NE( pRecord, nullptr );
            pRecord->voxels[ getVoxelOffsetInChunk( index ) ] = value;
            chunks.noteVoxelsChanged();
        }
        uint8_t get( uint32_t x, uint32_t y, uint32_t z ) const
        {
            return chunks.getVoxel( encodeVoxelMortonIndexInteger( x, y, z ) );
        }
    };
}  // namespace quor::test

#include "savedata/sources/global/savedata_handler.h"
#include "savedata_testsupport/sources/global/savedata_test_support.h"
#include "vx_world/sources/global/island_reference.h"

namespace quor::test
{
    // The real save-data system (worker passes run by the test, containers in memory) with a universe and an island
    // container open.
    struct WorldSaveFixture : SaveDataFixture
    {
        SaveDataHandler handler;
        IslandReference reference{ 1u, 2u, 3u, 4u };
        SaveContainerId universe = makeUniverseContainerId( 8u, 1u, 0u );
        SaveContainerId island = makeIslandContainerId( 8u, 1u, 2u, 3u, 4u, 0u );

        WorldSaveFixture()
        {
            EXPECT_TRUE( handler.create( &allocator, pSystem ) );
            openBoth();
        }
        ~WorldSaveFixture() { handler.destroy(); }

        void openBoth()
        {
            handler.openContainer( universe, SaveContainerType_Universe, false );
            handler.openContainer( island, SaveContainerType_Island, false );
            settle();
        }

        // Written to the provider's files, closed and opened again: what comes back was read from the files.
        void writeOutAndReopen()
        {
            handler.flushContainer( universe );
            handler.flushContainer( island );
            settle();
            handler.closeContainer( universe );
            handler.closeContainer( island );
            settle();
            openBoth();
        }

        SaveDataContainerLock lock( const SaveContainerId& id )
        {
            SaveDataContainerLock result = handler.lockContainer( id, false );
            EXPECT_TRUE( result.isLocked() );
            return result;
        }
    };
}  // namespace quor::test
