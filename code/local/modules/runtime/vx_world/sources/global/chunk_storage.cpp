/*
 * Keeps a fixed pool of chunk records together with a map from every possible chunk index to a
 * record position. create sizes both arrays for the island box and must come first; reset, release
 * and destroy undo it step by step. Records are handed out in order from the front of the pool by
 * takeRecord, and getOrCreateChunk empties them for use. They go back to the pool only all at
 * once, through reset or create. Each record keeps an XXH32 checksum of its voxels, which deferral
 * freezes, and every change to the set of records advances voxelRevision.
 */
#include "vx_world/sources/global/chunk_storage.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/xx_hash.h"

#include <cstring>

namespace quor
{
    // checksum starts at EmptyChunkChecksum while checksumAtLastSave starts at 0, so comparing the
    // two shows a freshly made chunk as changed.
    void ChunkRecord::reset( ChunkRecord* pRecord, ChunkIndex index )
    {
        pRecord->index = index;
        pRecord->checksum = EmptyChunkChecksum;
        pRecord->checksumAtLastSave = 0u;
        pRecord->dirty = false;
        pRecord->checksumDeferred = false;
        memset( pRecord->voxels, 0, sizeof( pRecord->voxels ) );
    }

    // index, lastSaveTick and checksumAtLastSave are kept.
    void ChunkRecord::clear()
    {
        memset( voxels, 0, sizeof( voxels ) );
        // The hash of zero voxels is known: no need to run it over 32 KiB.
        if( !checksumDeferred )
        {
            checksum = EmptyChunkChecksum;
        }
        dirty = false;
    }

    // While deferred the cached value is returned as it stands, even if the voxels have changed
    // since.
    uint32_t ChunkRecord::getChecksum()
    {
        if( !checksumDeferred )
        {
            checksum = computeXxHash32( voxels, sizeof( voxels ) );
        }
        return checksum;
    }

    void ChunkRecord::setChecksumDeferred( bool deferred )
    {
        checksumDeferred = deferred;
        // Ending deferral refreshes the checksum and records it as the saved one, so the voxels at
        // that point count as unchanged.
        if( !deferred )
        {
            checksumAtLastSave = getChecksum();
        }
    }

    bool ChunkHandler::create( const IslandSize& size )
    {
        if( !isIslandSizeValid( size ) )
        {
            traceError( "[ChunkHandler::create] Island size %u x %u x %u is outside the voxel space.\n", size.width,
                        size.height, size.depth );
            return false;
        }
        noteVoxelsChanged();
        const uint64_t newCapacity = getIslandChunkCount( size );
        boxMin = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        boxMax = Vector3{ float( size.width ), float( size.height ), float( size.depth ), 0.0f };
        // Reuse requires that both arrays exist and that the chunk count matches; otherwise
        // everything is allocated again.
        if( pRecords != nullptr && pIndexMap != nullptr && capacity == newCapacity )
        {
            for( uint64_t i = 0u; i < indexMapSize; ++i )
            {
                pIndexMap[ i ] = UnmappedChunk;
            }
            for( uint64_t i = 0u; i < recordCount; ++i )
            {
                pRecords[ i ].clear();
            }
            // The records were just unmapped: keeping their count would leave them in use but unreachable.
            recordCount = 0u;
            return true;
        }
        // release frees the old arrays before the new ones are allocated.
        release();
        pRecords = static_cast< ChunkRecord* >( pAllocator->allocate( newCapacity * sizeof( ChunkRecord ),
                                                                      alignof( ChunkRecord ), 0u,
                                                                      "ChunkHandlerChunks" ) );
        pIndexMap = static_cast< uint32_t* >(
            pAllocator->allocate( ChunkIndexCount * sizeof( uint32_t ), 16u, 0u, "ChunkHandlerLoadedChunks" ) );
        if( pRecords == nullptr || pIndexMap == nullptr )
        {
            // If one of the two allocations failed, the one that succeeded is freed as well.
            release();
            return false;
        }
        capacity = newCapacity;
        indexMapSize = ChunkIndexCount;
        recordCount = 0u;
        for( uint64_t i = 0u; i < indexMapSize; ++i )
        {
            pIndexMap[ i ] = UnmappedChunk;
        }
        // A record's reset keeps its save tick, so fresh memory must not lend it one.
        for( uint64_t i = 0u; i < capacity; ++i )
        {
            pRecords[ i ].lastSaveTick = 0u;
        }
        return true;
    }

    void ChunkHandler::reset()
    {
        noteVoxelsChanged();
        // Record contents are left as they are; getOrCreateChunk resets a record when it hands it
        // out again.
        for( uint64_t i = 0u; i < indexMapSize; ++i )
        {
            pIndexMap[ i ] = UnmappedChunk;
        }
        recordCount = 0u;
    }

    void ChunkHandler::release()
    {
        noteVoxelsChanged();
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pRecords );
            MemoryAllocator::freeIfSet( pAllocator, pIndexMap );
        }
        pRecords = nullptr;
        pIndexMap = nullptr;
        indexMapSize = 0u;
        recordCount = 0u;
        capacity = 0u;
    }

    void ChunkHandler::destroy()
    {
        release();
        pAllocator = nullptr;
    }

    ChunkRecord* ChunkHandler::findChunk( ChunkIndex index ) const
    {
        if( pIndexMap == nullptr || index >= indexMapSize )
        {
            return nullptr;
        }
        const uint32_t position = pIndexMap[ index ];
        // UnmappedChunk and positions left over from an earlier use are never below recordCount,
        // so they read as not loaded.
        return position < recordCount ? &pRecords[ position ] : nullptr;
    }

    uint8_t ChunkHandler::getVoxel( VoxelIndex index ) const
    {
        if( index == InvalidVoxelIndex )
        {
            return 0u;
        }
        const ChunkRecord* pRecord = findChunk( getChunkIndex( index ) );
        // The offset within the chunk indexes voxels in Morton order.
        return pRecord != nullptr ? pRecord->voxels[ getVoxelOffsetInChunk( index ) ] : uint8_t( 0u );
    }

    ChunkRecord* ChunkHandler::takeRecord( ChunkIndex index )
    {
        if( pIndexMap == nullptr || index >= indexMapSize || recordCount >= capacity )
        {
            return nullptr;
        }
        noteVoxelsChanged();
        // Records are handed out in order, so the records in use always occupy positions 0 to
        // recordCount - 1.
        ChunkRecord* pRecord = &pRecords[ recordCount ];
        pIndexMap[ index ] = uint32_t( recordCount );
        ++recordCount;
        return pRecord;
    }

    ChunkRecord* ChunkHandler::getOrCreateChunk( ChunkIndex index )
    {
        ChunkRecord* pRecord = findChunk( index );
        if( pRecord != nullptr )
        {
            return pRecord;
        }
        // A full pool or an index outside the map fails without a trace; only a chunk outside the
        // box is traced.
        if( recordCount >= capacity || pIndexMap == nullptr || index >= indexMapSize )
        {
            return nullptr;
        }
        if( !isInBox( index ) )
        {
            const VoxelCoordinates origin = decodeVoxelMortonIndexInteger( getChunkFirstVoxel( index ) );
            traceWarning( "[getNewChunk::load] New Chunk is out of Box %u %u %u\n", origin.x, origin.y, origin.z );
            return nullptr;
        }
        pRecord = takeRecord( index );
        ChunkRecord::reset( pRecord, index );
        return pRecord;
    }

    bool ChunkHandler::isInBox( ChunkIndex index ) const
    {
        if( index >= ChunkIndexCount )
        {
            return false;
        }
        // A chunk counts as inside when its first voxel lies below the maximum on every axis. With
        // a width of 48, chunk origins x = 0 and 32 are inside and 64 is not, so a chunk that
        // reaches past the edge still counts.
        const VoxelCoordinates origin = decodeVoxelMortonIndexInteger( getChunkFirstVoxel( index ) );
        return origin.x < getMaxX() && origin.y < getMaxY() && origin.z < getMaxZ();
    }

    void ChunkHandler::setChecksumDeferred( bool deferred )
    {
        // Only records in use are changed.
        for( uint64_t i = 0u; i < recordCount; ++i )
        {
            pRecords[ i ].setChecksumDeferred( deferred );
        }
    }
}  // namespace quor
