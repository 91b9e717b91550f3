/*
 * Creates, clears, frees and samples height grids, and supplies a static empty grid for effects
 * spawned without one. The map object and its samples are two separate allocations, and pSamples
 * stays null for a grid with no samples. Sampling truncates the point's offset from the origin to
 * a cell index and returns the default height for any index outside the grid.
 */
#include "particle/sources/global/particle_height_map.h"

#include "particle/sources/global/particle_function.h"

#include "base/sources/global/memory_allocator.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Width and depth are 0, so every sample falls outside the grid and returns the default
        // height; its null pSamples is never read.
        const ParticleHeightMap s_emptyHeightMap = { 0u,      0u, { 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f },
                                                     nullptr, ParticleHeightMapDefaultHeight };
    }  // namespace

    const ParticleHeightMap* getEmptyParticleHeightMap()
    {
        return &s_emptyHeightMap;
    }

    ParticleHeightMap* createParticleHeightMap( MemoryAllocator* pAllocator, uint32_t width, uint32_t depth,
                                                float cellSizeX, float cellSizeZ )
    {
        ParticleHeightMap* pMap = static_cast< ParticleHeightMap* >(
            pAllocator->allocate( sizeof( ParticleHeightMap ), 8u, AllocationFlag_Zero, "new:ParticleHeightMap" ) );
        if( pMap == nullptr )
        {
            return nullptr;
        }
        // The 64-bit product keeps width x depth x 4 from wrapping; when it is 0, pSamples stays
        // null from the zeroed object.
        const uint64_t sampleBytes = uint64_t( width ) * depth * sizeof( float );
        if( sampleBytes != 0u )
        {
            pMap->pSamples = static_cast< float* >( pAllocator->allocate( sampleBytes, 16u, 0u, "ParticleHeightMap" ) );
            if( pMap->pSamples == nullptr )
            {
                // Releases the object too, so a failed creation leaves nothing allocated.
                pAllocator->free( pMap, 0u );
                return nullptr;
            }
        }
        pMap->width = width;
        pMap->depth = depth;
        pMap->cellSize[ 0 ] = cellSizeX;
        pMap->cellSize[ 1 ] = cellSizeZ;
        pMap->inverseCellSize[ 0 ] = 1.0f / cellSizeX;
        pMap->inverseCellSize[ 1 ] = 1.0f / cellSizeZ;
        pMap->defaultHeight = ParticleHeightMapDefaultHeight;
        return pMap;
    }

    void destroyParticleHeightMap( MemoryAllocator* pAllocator, ParticleHeightMap* pMap )
    {
        if( pMap == nullptr )
        {
            return;
        }
        // The samples are freed before the object, because the object holds their pointer.
        MemoryAllocator::freeIfSet( pAllocator, pMap->pSamples );
        pAllocator->free( pMap, 0u );
    }

    void clearParticleHeightMap( ParticleHeightMap* pMap )
    {
        // For an empty grid nothing is written, so a null pSamples never reaches memset.
        const uint64_t count = uint64_t( pMap->width ) * pMap->depth;
        if( count != 0u )
        {
            memset( pMap->pSamples, 0, count * sizeof( float ) );
        }
    }

    float sampleParticleHeightMap( const ParticleHeightMap* pMap, float x, float z )
    {
        // Read as unsigned, a negative index (also the one truncation answers for NaN) lies past the grid.
        const uint32_t ix = uint32_t( truncateParticleFloat( ( x - pMap->origin[ 0 ] ) * pMap->inverseCellSize[ 0 ] ) );
        // With origin x 10 and inverse cell size 0.5, x = 15 gives 2.5, which becomes column 2; x
        // = 9 gives -0.5, which truncates to column 0; x = 7 gives -1, which reads as 0xFFFFFFFF
        // and so gets the default.
        const uint32_t iz = uint32_t( truncateParticleFloat( ( z - pMap->origin[ 2 ] ) * pMap->inverseCellSize[ 1 ] ) );
        if( ix < pMap->width && iz < pMap->depth )
        {
            // Row-major: z picks the row and x the column, with the index built in 64 bits.
            return pMap->pSamples[ ix + uint64_t( pMap->width ) * iz ];
        }
        return pMap->defaultHeight;
    }
}  // namespace quor
