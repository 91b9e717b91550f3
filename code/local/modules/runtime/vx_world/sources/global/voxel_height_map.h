#pragma once

// The surface height of every column of an island (one more than the y of its highest colliding voxel, 0 for none),
// the lowest and highest height ever stored, and optionally a histogram of the heights with its ten most frequent.

#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_placement.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct ChunkHandler;
    struct ChunkRecord;

    struct VoxelHeightCount
    {
        uint8_t height;
        uint32_t count;
    };

    constexpr uint32_t VoxelHeightTopCount = 10u;

    class VoxelHeightMap final : public VoxelHeightColumns
    {
      public:
        // Null when memory is short. A histogram whose pool cannot be had is traced and stays empty.
        static VoxelHeightMap* create( MemoryAllocator* pAllocator, const Vector3& boxMin, const Vector3& boxMax,
                                       bool histogramEnabled );
        static void destroy( MemoryAllocator* pAllocator, VoxelHeightMap* pMap );
        // Every height 0; the minimum and maximum are kept.
        void reset( const Vector3& boxMin, const Vector3& boxMax );

        // No bounds check: callers keep x below the width and z below the depth.
        uint8_t getHeight( uint32_t x, uint32_t z ) const { return pHeights[ uint64_t( z ) * width + x ]; }
        void setHeight( uint32_t x, uint32_t z, uint8_t height );
        // Recomputes the voxel's column from the chunks (checked against the map's size).
        void onVoxelChanged( const ChunkHandler* pChunks, VoxelIndex index ) override;
        // Raises every column of the chunk to the top of its highest voxel that holds something.
        void fillFromChunk( const ChunkRecord* pRecord );

        uint8_t getMinHeight() const { return minimum; }
        uint8_t getMaxHeight() const { return maximum; }
        // The most frequent heights other than 0, most columns first (at most ten); 0 without a histogram.
        uint32_t getHistogram( VoxelHeightCount* pTop );

        uint64_t getWidth() const { return width; }
        uint64_t getDepth() const { return depth; }
        // Columns counted at a height in the histogram (0 when absent).
        uint32_t getHistogramCount( uint8_t height ) const;

      private:
        struct HistogramEntry
        {
            uint32_t count;
            uint16_t next;
            uint8_t height;
        };
        static constexpr uint16_t NoEntry = 0xffffu;

        uint8_t* pHeights = nullptr;
        uint64_t cellCount = 0u;
        uint64_t width = 0u;
        uint64_t depth = 0u;
        uint8_t minimum = 0u;
        uint8_t maximum = 0u;
        uint8_t histogramEnabled = 0u;
        // The histogram: chained buckets over a fixed pool with one entry per possible height.
        uint16_t* pBuckets = nullptr;
        uint32_t bucketCount = 0u;
        HistogramEntry* pEntries = nullptr;
        uint32_t entryCapacity = 0u;
        uint16_t freeEntry = NoEntry;
        VoxelHeightCount top[ VoxelHeightTopCount ] = {};
        uint32_t topCount = 0u;
        uint8_t changed = 0u;
        uint32_t initialColumns = 0u;

        void clearHistogram();
        uint16_t* findEntry( uint8_t height );
        void countHeight( uint8_t height );
        void uncountHeight( uint8_t height );
        void storeHeight( uint64_t cell, uint8_t height );
        void clearHeights();
    };
}  // namespace quor
