#pragma once

// The voxels of a loaded island: one record of 32 x 32 x 32 voxels per chunk, in a fixed array sized for the island's
// box, and a map from chunk index to record.

#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/island_size.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // XXH32 (seed 0) of 32,768 zero bytes: the checksum of an empty chunk.
    constexpr uint32_t EmptyChunkChecksum = 0xfa6cf4fcu;
    constexpr uint32_t UnmappedChunk = 0xffffffffu;
    // A chunk's voxels as 64 blobs of 512 bytes, each an 8 x 8 x 8 cube in the Morton order: the unit in which a chunk
    // is replicated and its blobs are classed.
    constexpr uint32_t ChunkBlobSize = 512u;
    constexpr uint32_t ChunkBlobCount = 64u;
    static_assert( ChunkBlobSize * ChunkBlobCount == ChunkVoxelCount );

    struct alignas( 16 ) ChunkRecord
    {
        uint32_t index;               // the chunk's ChunkIndex
        uint32_t checksumAtLastSave;  // checksum when the chunk was last loaded or saved
        uint32_t checksum;            // XXH32 of the voxels (while deferred: not refreshed)
        uint32_t lastSaveTick;        // island tick of the last time-driven save
        uint8_t voxels[ ChunkVoxelCount ];  // at the low 15 bits of each voxel's index (Morton order)
        bool dirty;                   // the entities stored with the chunk changed
        bool checksumDeferred;

        // An empty chunk of that index; lastSaveTick is kept.
        static void reset( ChunkRecord* pRecord, ChunkIndex index );
        // Voxels zero, checksum (unless deferred), not dirty.
        void clear();
        // Recomputes the checksum unless deferred.
        uint32_t getChecksum();
        // Turning it off recomputes the checksum and takes it as the saved one.
        void setChecksumDeferred( bool deferred );
    };
    static_assert( offsetof( ChunkRecord, index ) == 0u && offsetof( ChunkRecord, checksumAtLastSave ) == 4u &&
                   offsetof( ChunkRecord, checksum ) == 8u && offsetof( ChunkRecord, lastSaveTick ) == 12u &&
                   offsetof( ChunkRecord, voxels ) == 16u && offsetof( ChunkRecord, dirty ) == 16u + ChunkVoxelCount &&
                   offsetof( ChunkRecord, checksumDeferred ) == 17u + ChunkVoxelCount );

    struct ChunkHandler
    {
        MemoryAllocator* pAllocator = nullptr;
        uint32_t* pIndexMap = nullptr;  // record position per chunk index; UnmappedChunk when not loaded
        uint64_t indexMapSize = 0u;
        ChunkRecord* pRecords = nullptr;
        uint64_t recordCount = 0u;  // records in use, at the front
        uint64_t capacity = 0u;
        Vector3 boxMin = {};  // always the origin
        Vector3 boxMax = {};  // width, height, depth, 0
        // Advances whenever a voxel may have changed (writes, loads, records taken or dropped): what is derived from a
        // few voxels (an enemy's movement mesh) is kept while it stays the same.
        uint64_t voxelRevision = 0u;

        // Sizes the handler for the island; records of the same capacity are reused (and emptied). False for a size
        // outside 32..1024 on an axis or when memory is short.
        bool create( const IslandSize& size );
        // Every chunk unmapped, no record in use.
        void reset();
        // Frees both arrays.
        void release();
        // release, and forgets the allocator.
        void destroy();

        // The loaded chunk, or a new empty one inside the island box; null when every record is in use or the chunk
        // lies outside the box (traced).
        ChunkRecord* getOrCreateChunk( ChunkIndex index );
        // The loaded chunk or null; never creates one.
        ChunkRecord* findChunk( ChunkIndex index ) const;
        // The chunk lies inside the island box, where getOrCreateChunk may make its record.
        bool isInBox( ChunkIndex index ) const;
        // A voxel of a chunk that is not loaded reads as 0; so does InvalidVoxelIndex.
        uint8_t getVoxel( VoxelIndex index ) const;
        // Takes the next free record for a chunk that is not mapped, without the box test; null when full.
        ChunkRecord* takeRecord( ChunkIndex index );
        void setChecksumDeferred( bool deferred );
        // Every writer of voxels calls it.
        void noteVoxelsChanged() { ++voxelRevision; }

        uint32_t getMaxX() const { return uint32_t( boxMax.x ); }
        uint32_t getMaxY() const { return uint32_t( boxMax.y ); }
        uint32_t getMaxZ() const { return uint32_t( boxMax.z ); }
    };
}  // namespace quor
