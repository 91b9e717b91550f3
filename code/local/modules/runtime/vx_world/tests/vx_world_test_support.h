#pragma once

#include "base/tests/test_allocator.h"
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
        }
        uint8_t get( uint32_t x, uint32_t y, uint32_t z ) const
        {
            return chunks.getVoxel( encodeVoxelMortonIndexInteger( x, y, z ) );
        }
    };
}  // namespace quor::test
