/*
 * Keeps a byte height for each column of a width x depth grid and, when enabled, a histogram of
 * those heights in a chained hash over a fixed entry pool. Every write goes through storeHeight,
 * which widens the minimum and maximum, counts the new height and marks the top list stale. Before
 * that, setHeight and onVoxelChanged uncount the column's old height, so each column is counted
 * once. getHistogram rebuilds its list of the ten most frequent nonzero heights only after a
 * change. destroy frees the grid, the buckets, the pool and the object that create allocated.
 */
#include "vx_world/sources/global/voxel_height_map.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "math/sources/global/geometry.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <cmath>
#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // Scrambles a height before a bucket is chosen; findEntry and countHeight both apply it
        // twice, so the two must stay in step.
        uint32_t mixHeight( uint32_t value )
        {
            const uint32_t product = value * 0x45d9f3bu;
            return product ^ ( product >> 16u );
        }

        // Rounds a box extent up to a whole count, with zero or negative extents giving 0: 2.1
        // gives 3, -1.0 gives 0.
        uint32_t ceilToCount( float value ) { return value <= 0.0f ? 0u : uint32_t( std::ceil( value ) ); }

        // Heights are bytes: a surface above 255 is stored as 255.
        uint8_t saturateHeight( uint32_t height ) { return height > 255u ? uint8_t( 255u ) : uint8_t( height ); }

        // Everything but air, 244, 252 and 254 raises the surface while the map is filled from whole chunks.
        bool raisesFilledSurface( uint8_t blockType )
        {
            return blockType != 0u && blockType != 244u && blockType != 252u && blockType != 254u;
        }
    }  // namespace

    VoxelHeightMap* VoxelHeightMap::create( MemoryAllocator* pAllocator, const Vector3& boxMin, const Vector3& boxMax,
                                            bool histogramEnabled )
    {
        void* pMemory = pAllocator->allocate( sizeof( VoxelHeightMap ), 8u, 0u, "new:VoxelHeightMap" );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        VoxelHeightMap* pMap = new( pMemory ) VoxelHeightMap();
        // Width and depth come from the box's maximum alone (truncated), while initialColumns
        // below uses the box's extent; boxMax (64, 128, 64) gives a 64 x 64 grid of 4,096 cells.
        pMap->width = boxMax.x > 0.0f ? uint64_t( boxMax.x ) : 0u;
        pMap->depth = boxMax.z > 0.0f ? uint64_t( boxMax.z ) : 0u;
        pMap->cellCount = pMap->width * pMap->depth;
        // The minimum starts at the top of the box (127 for boxMax.y 128, 255 for anything taller)
        // so stored heights can only lower it, and the maximum starts at 0 so they can only raise
        // it.
        pMap->minimum = saturateHeight( uint32_t( int32_t( boxMax.y - 1.0f ) ) );
        pMap->maximum = 0u;
        pMap->histogramEnabled = histogramEnabled ? 1u : 0u;
        pMap->pHeights = static_cast< uint8_t* >(
            pAllocator->allocate( pMap->cellCount == 0u ? 1u : pMap->cellCount, 16u, 0u, "VoxelHeightMap" ) );
        if( pMap->pHeights == nullptr )
        {
            pAllocator->free( pMemory, 0u );
            return nullptr;
        }
        // One pool entry per height the box can hold; a box one voxel tall or less still gets one.
        uint32_t heightCount = ceilToCount( boxMax.y - boxMin.y );
        if( heightCount < 2u )
        {
            heightCount = 1u;
        }
        // Never more entries than a byte has heights.
        pMap->entryCapacity = heightCount > 256u ? 256u : heightCount;
        pMap->bucketCount = 8u;
        // Buckets double from 8 until there is one for every four heights, keeping the count a
        // power of two so findEntry can mask instead of divide: 128 heights need 32 buckets (8,
        // 16, 32).
        while( pMap->bucketCount < ( heightCount + 3u ) / 4u )
        {
            pMap->bucketCount *= 2u;
        }
        pMap->pBuckets = static_cast< uint16_t* >(
            pAllocator->allocate( pMap->bucketCount * sizeof( uint16_t ), 16u, 0u, "HashMapEntries" ) );
        pMap->pEntries = static_cast< HistogramEntry* >(
            pAllocator->allocate( pMap->entryCapacity * sizeof( HistogramEntry ), 8u, 0u, "VoxelHeightDistMap" ) );
        // On a failed allocation the pool is dropped and entryCapacity set to 0, so clearHistogram
        // builds an empty free list and countHeight records nothing; buckets that were obtained
        // are kept until destroy frees them.
        if( pMap->pBuckets == nullptr || pMap->pEntries == nullptr )
        {
            traceError( "[base] not enough memory given to BasePoolAllocator::create()!\n" );
            MemoryAllocator::freeIfSet( pAllocator, pMap->pEntries );
            pMap->pEntries = nullptr;
            pMap->entryCapacity = 0u;
            if( pMap->pBuckets == nullptr )
            {
                pMap->bucketCount = 0u;
            }
        }
        // The count clearHeights gives to height 0, taken from the box extent rather than from
        // width x depth.
        pMap->initialColumns = ceilToCount( boxMax.z - boxMin.z ) * ceilToCount( boxMax.x - boxMin.x );
        pMap->clearHeights();
        return pMap;
    }

    void VoxelHeightMap::destroy( MemoryAllocator* pAllocator, VoxelHeightMap* pMap )
    {
        if( pMap == nullptr )
        {
            return;
        }
        pMap->changed = 1u;
        pMap->clearHistogram();
        MemoryAllocator::freeIfSet( pAllocator, pMap->pHeights );
        pMap->width = 0u;
        pMap->depth = 0u;
        MemoryAllocator::freeIfSet( pAllocator, pMap->pBuckets );
        MemoryAllocator::freeIfSet( pAllocator, pMap->pEntries );
        MemoryAllocator::deleteObject( pAllocator, pMap );
    }

    void VoxelHeightMap::reset( const Vector3& boxMin, const Vector3& boxMax )
    {
        // Only the initial column count changes; width, depth and storage stay as create set them.
        initialColumns = ceilToCount( boxMax.z - boxMin.z ) * ceilToCount( boxMax.x - boxMin.x );
        clearHeights();
    }

    void VoxelHeightMap::clearHeights()
    {
        memset( pHeights, 0, cellCount );
        clearHistogram();
        if( histogramEnabled != 0u )
        {
            // Seeds the histogram with every column at height 0: counting 0 once creates its
            // entry, which is then given the full column count.
            countHeight( 0u );
            uint16_t* pEntry = findEntry( 0u );
            if( pEntry != nullptr )
            {
                pEntries[ *pEntry ].count = initialColumns;
            }
        }
        changed = 1u;
    }

    void VoxelHeightMap::clearHistogram()
    {
        // Empties every bucket and threads all pool entries onto the free list in ascending order,
        // so entry 0 is handed out first.
        for( uint32_t bucket = 0u; bucket < bucketCount; ++bucket )
        {
            pBuckets[ bucket ] = NoEntry;
        }
        freeEntry = NoEntry;
        for( uint32_t entry = entryCapacity; entry-- > 0u; )
        {
            pEntries[ entry ].next = freeEntry;
            freeEntry = uint16_t( entry );
        }
        topCount = 0u;
    }

    // The link that points at the height's entry, or null when it is absent.
    uint16_t* VoxelHeightMap::findEntry( uint8_t height )
    {
        if( bucketCount == 0u || pEntries == nullptr )
        {
            return nullptr;
        }
        // Returning the link that holds the entry's index, not the entry, lets uncountHeight
        // unlink it without tracking the previous node.
        uint16_t* pLink = &pBuckets[ mixHeight( mixHeight( height ) ) & ( bucketCount - 1u ) ];
        while( *pLink != NoEntry )
        {
            if( pEntries[ *pLink ].height == height )
            {
                return pLink;
            }
            pLink = &pEntries[ *pLink ].next;
        }
        return nullptr;
    }

    void VoxelHeightMap::countHeight( uint8_t height )
    {
        uint16_t* pLink = findEntry( height );
        if( pLink != nullptr )
        {
            ++pEntries[ *pLink ].count;
            return;
        }
        // A full pool (or none) records nothing new.
        if( freeEntry == NoEntry || bucketCount == 0u )
        {
            return;
        }
        const uint16_t entry = freeEntry;
        freeEntry = pEntries[ entry ].next;
        uint16_t& bucket = pBuckets[ mixHeight( mixHeight( height ) ) & ( bucketCount - 1u ) ];
        // The new entry goes to the head of its bucket's chain with a count of 1.
        pEntries[ entry ] = HistogramEntry{ 1u, bucket, height };
        bucket = entry;
    }

    void VoxelHeightMap::uncountHeight( uint8_t height )
    {
        uint16_t* pLink = findEntry( height );
        if( pLink == nullptr )
        {
            return;
        }
        const uint16_t entry = *pLink;
        if( pEntries[ entry ].count > 1u )
        {
            --pEntries[ entry ].count;
            return;
        }
        *pLink = pEntries[ entry ].next;
        pEntries[ entry ].next = freeEntry;
        freeEntry = entry;
    }

    uint32_t VoxelHeightMap::getHistogramCount( uint8_t height ) const
    {
        // findEntry is non-const only because it returns a writable link; nothing is changed here.
        uint16_t* pLink = const_cast< VoxelHeightMap* >( this )->findEntry( height );
        return pLink == nullptr ? 0u : pEntries[ *pLink ].count;
    }

    void VoxelHeightMap::storeHeight( uint64_t cell, uint8_t height )
    {
        pHeights[ cell ] = height;
        // The minimum and maximum only ever widen, so they cover every height stored since create
        // even after columns fall back.
        minimum = height < minimum ? height : minimum;
        maximum = height > maximum ? height : maximum;
        if( histogramEnabled != 0u )
        {
            countHeight( height );
            // Only histogram changes make the cached top list stale.
            changed = 1u;
        }
    }

    void VoxelHeightMap::setHeight( uint32_t x, uint32_t z, uint8_t height )
    {
        const uint64_t cell = uint64_t( z ) * width + x;
        // An unchanged height returns early, which keeps its count from being removed and added
        // again.
        if( pHeights[ cell ] == height )
        {
            return;
        }
        if( histogramEnabled != 0u )
        {
            // The old height is uncounted before storeHeight counts the new one, so each column
            // stays counted exactly once.
            uncountHeight( pHeights[ cell ] );
        }
        storeHeight( cell, height );
    }

    void VoxelHeightMap::onVoxelChanged( const ChunkHandler* pChunks, VoxelIndex index )
    {
        if( index == InvalidVoxelIndex )
        {
            return;
        }
        const VoxelCoordinates position = decodeVoxelMortonIndexInteger( index );
        if( position.x >= width || position.z >= depth )
        {
            return;
        }
        const uint64_t cell = uint64_t( position.z ) * width + position.x;
        if( histogramEnabled != 0u )
        {
            // Uncounted without the equality check of setHeight because storeHeight below always
            // counts again, even when the height turns out the same.
            uncountHeight( pHeights[ cell ] );
        }
        VoxelHit hit = {};
        // Room for one hit, filled in by the segment test.
        VoxelHitList hits = { &hit, 0u, 1u };
        Segment segment = { Vector3{ float( position.x ), 256.0f, float( position.z ), 0.0f },
                            Vector3{ float( position.x ), 0.0f, float( position.z ), 0.0f } };
        // The segment runs down the column from y 256 to 0; of the six class flags only the first
        // two are set.
        const VoxelSegmentClasses classes = { true, true, false, false, false, false };
        uint32_t height = 0u;
        if( VoxelWorld::intersectSegment( pChunks, &hits, &segment, classes ) && hits.count > 0u )
        {
            const float top = std::round( hit.position.y );
            const float highest = pChunks->boxMax.y - pChunks->boxMin.y - 1.0f;
            // The hit's rounded y is clamped to the box height: with boxMin.y 0 and boxMax.y 128,
            // a hit at 140.4 gives 127, and no hit leaves 0.
            const float clamped = top < 0.0f ? 0.0f : ( top > highest ? highest : top );
            height = clamped > 0.0f ? uint32_t( clamped ) : 0u;
        }
        storeHeight( cell, saturateHeight( height ) );
    }

    void VoxelHeightMap::fillFromChunk( const ChunkRecord* pRecord )
    {
        // The chunk's lowest corner: its index shifted into a voxel index and decoded.
        const VoxelCoordinates origin = decodeVoxelMortonIndexInteger( getChunkFirstVoxel( pRecord->index ) );
        for( uint32_t dx = 0u; dx < ChunkSize; ++dx )
        {
            for( uint32_t dz = 0u; dz < ChunkSize; ++dz )
            {
                const uint32_t x = origin.x + dx;
                const uint32_t z = origin.z + dz;
                // Columns of the chunk beyond the grid are skipped, so a chunk on the edge fills
                // only its part.
                if( x >= width || z >= depth )
                {
                    continue;
                }
                // Starting from the current height means filling never lowers a column; one
                // already raised by another chunk keeps the higher value.
                uint32_t height = getHeight( x, z );
                for( uint32_t dy = 0u; dy < ChunkSize; ++dy )
                {
                    // Local coordinates below 32 interleave to a number below 32,768, which is the
                    // voxel's offset in the chunk's array.
                    const uint32_t offset = getVoxelOffsetInChunk( encodeVoxelMortonIndexInteger( dx, dy, dz ) );
                    if( raisesFilledSurface( pRecord->voxels[ offset ] ) && origin.y + dy + 1u > height )
                    {
                        // The surface lies one above the block: in a chunk at origin y 32, a block
                        // at dy 5 gives height 38.
                        height = origin.y + dy + 1u;
                    }
                }
                setHeight( x, z, saturateHeight( height ) );
            }
        }
    }

    uint32_t VoxelHeightMap::getHistogram( VoxelHeightCount* pTop )
    {
        if( histogramEnabled == 0u )
        {
            return 0u;
        }
        // Rebuilt only after a change, by insertion over every entry of every bucket.
        if( changed != 0u )
        {
            topCount = 0u;
            for( uint32_t bucket = 0u; bucket < bucketCount; ++bucket )
            {
                for( uint16_t entry = pBuckets[ bucket ]; entry != NoEntry; entry = pEntries[ entry ].next )
                {
                    const HistogramEntry& candidate = pEntries[ entry ];
                    if( candidate.height == 0u )
                    {
                        // Height 0 is left out, so the seeded count of empty columns never takes a
                        // place in the list.
                        continue;
                    }
                    if( topCount == VoxelHeightTopCount )
                    {
                        // A full list takes a candidate only if it beats the last place strictly,
                        // which is then dropped.
                        if( candidate.count <= top[ topCount - 1u ].count )
                        {
                            continue;
                        }
                        --topCount;
                    }
                    uint32_t place = 0u;
                    // Places the candidate after every entry with an equal or higher count, so
                    // among ties the one met first stays ahead.
                    while( place < topCount && top[ place ].count >= candidate.count )
                    {
                        ++place;
                    }
                    for( uint32_t move = topCount; move > place; --move )
                    {
                        top[ move ] = top[ move - 1u ];
                    }
                    top[ place ] = VoxelHeightCount{ candidate.height, candidate.count };
                    ++topCount;
                }
            }
            changed = 0u;
        }
        // pTop needs room for topCount entries, at most VoxelHeightTopCount.
        for( uint32_t entry = 0u; entry < topCount; ++entry )
        {
            pTop[ entry ] = top[ entry ];
        }
        return topCount;
    }
}  // namespace quor
