#pragma once

// The ground below particles: a regular grid of heights over the x-z plane that the owner of an effect fills (origin
// and samples directly) and hands over when it spawns the effect. No interpolation: the cell holding the point
// decides.

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    constexpr float ParticleHeightMapDefaultHeight = -1000.0f;

    struct ParticleHeightMap
    {
        uint32_t width;  // samples along x
        uint32_t depth;  // samples along z
        float origin[ 3 ];  // world position of sample (0, 0); x and z are used
        float cellSize[ 2 ];
        float inverseCellSize[ 2 ];
        float* pSamples;  // sample (ix, iz) at ix + width x iz
        float defaultHeight;  // outside the grid
    };

    // What effects spawned without a map read: no samples, -1000 everywhere.
    const ParticleHeightMap* getEmptyParticleHeightMap();

    // The object ("new:ParticleHeightMap", zeroed) and its samples ("ParticleHeightMap", not cleared); null when
    // either allocation fails (nothing stays allocated then). No release operation: both blocks go back to the
    // allocator with destroyParticleHeightMap or by the owner.
    ParticleHeightMap* createParticleHeightMap( MemoryAllocator* pAllocator, uint32_t width, uint32_t depth,
                                                float cellSizeX, float cellSizeZ );
    // Gives both blocks back to the allocator that created the map; null is ignored.
    void destroyParticleHeightMap( MemoryAllocator* pAllocator, ParticleHeightMap* pMap );
    // Every sample 0.
    void clearParticleHeightMap( ParticleHeightMap* pMap );
    // The sample of the cell holding (x, z); the default height outside the grid (a point up to one cell before the
    // origin still reads row or column 0, the cell index being truncated toward zero).
    float sampleParticleHeightMap( const ParticleHeightMap* pMap, float x, float z );
}  // namespace quor
