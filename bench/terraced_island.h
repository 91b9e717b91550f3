#pragma once

// The ground of the benches that scan an island's voxels: terraces 60 to 68 voxels high (two voxels a step, the
// steps every 40 voxels in x and 36 in z) in the height map, rock floors and ceilings in the first 128 voxels of x
// for the cave scan, and a round lake's place (radius 60 around 300, 200) for the bench's own fluid.

#include "base/sources/global/memory_allocator.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_height_map.h"

#include <cstdint>
#include <cstdlib>

namespace quor::bench
{
    inline uint8_t getTerraceHeight( uint32_t x, uint32_t z )
    {
        return uint8_t( 60u + ( ( x / 40u ) + ( z / 36u ) ) % 5u * 2u );
    }

    inline bool isInTerraceLake( uint32_t x, uint32_t z )
    {
        const int32_t dx = int32_t( x ) - 300;
        const int32_t dz = int32_t( z ) - 200;
        return dx * dx + dz * dz < 3600;
    }

    struct TerracedGround
    {
        MemoryAllocator* pAllocator;
        ChunkHandler chunks;
        VoxelHeightMap* pHeightMap = nullptr;

        // surfaceLayers: rock voxels in the chunks under each column's height (for what stands on the ground).
        TerracedGround( MemoryAllocator* pMemory, const IslandSize& size, uint32_t surfaceLayers )
            : pAllocator( pMemory )
        {
            chunks.pAllocator = pAllocator;
            pHeightMap = VoxelHeightMap::create(
                pAllocator, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f },
                Vector3{ float( size.width ), float( size.height ), float( size.depth ), 0.0f }, false );
            if( !chunks.create( size ) || pHeightMap == nullptr )
            {
                std::abort();
            }
            for( uint32_t x = 0u; x < size.width; ++x )
            {
                for( uint32_t z = 0u; z < size.depth; ++z )
                {
                    const uint8_t height = getTerraceHeight( x, z );
                    pHeightMap->setHeight( x, z, height );
                    for( uint32_t y = height - surfaceLayers; y < height; ++y )
                    {
                        set( x, y, z, 1u );
                    }
                    if( x % 2u == 0u && z % 2u == 0u && x < 128u )
                    {
                        set( x, 9u, z, 1u );
                        set( x, 15u + ( x + z ) % 5u, z, 1u );
                    }
                }
            }
        }
        ~TerracedGround()
        {
            VoxelHeightMap::destroy( pAllocator, pHeightMap );
            chunks.destroy();
        }
        TerracedGround( const TerracedGround& ) = delete;
        TerracedGround& operator=( const TerracedGround& ) = delete;

        void set( uint32_t x, uint32_t y, uint32_t z, uint8_t value )
        {
            const VoxelIndex index = encodeVoxelMortonIndexInteger( x, y, z );
            ChunkRecord* pRecord = chunks.getOrCreateChunk( getChunkIndex( index ) );
            if( pRecord == nullptr )
            {
                std::abort();
            }
            pRecord->voxels[ getVoxelOffsetInChunk( index ) ] = value;
        }
    };
}  // namespace quor::bench
