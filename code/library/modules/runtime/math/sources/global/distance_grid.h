#pragma once

#include "base/sources/global/memory_allocator.h"

#include <cstdint>

namespace quor
{
    // A 2-D grid of distances to a set of segments and of winding counts, one cell per unit square. Both arrays have
    // rowStride x height entries, 16-byte aligned, zero-filled when taken, owned by the grid.
    struct DistanceGrid
    {
        float* pDistances;
        int32_t* pWindingCounts;
        uint32_t width;
        uint32_t height;
        uint32_t rowStride;  // entries per row
    };

    struct Segment2d
    {
        float x0;
        float y0;
        float x1;
        float y1;
    };

    // rowStride 0 means width. Keeps the arrays when the new size fits the current one. False (grid left empty)
    // when memory runs out, and false (grid unchanged) when rowStride is smaller than width.
    bool resizeDistanceGrid( MemoryAllocator* pAllocator, DistanceGrid* pGrid, uint32_t width, uint32_t height,
                             uint32_t rowStride );
    void destroyDistanceGrid( MemoryAllocator* pAllocator, DistanceGrid* pGrid );

    // Every cell gets the distance from its centre (column + 0.5, row + 0.5) to the nearest segment (1000 when
    // there is none) and its winding count: +1 for every segment running downwards (y0 >= y1), -1 for every segment
    // running upwards, that crosses the cell centre's row at or left of the centre.
    void rasterizeDistanceGrid( DistanceGrid* pGrid, const Segment2d* pSegments, uint32_t count );
    // The same four cells at a time; the final square root is the reciprocal of the processor's reciprocal
    // square-root estimate, so distances differ slightly between processors.
    void rasterizeDistanceGridFourCells( DistanceGrid* pGrid, const Segment2d* pSegments, uint32_t count );
}
