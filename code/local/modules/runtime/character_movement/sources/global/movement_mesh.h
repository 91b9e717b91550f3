#pragma once

// The ground heights an enemy builds around itself each tick: a 4 x 4 mask of usable voxel columns and 2 x 2 cells of
// four corner heights, which the ground probes prefer over the voxel columns where a column is usable.

#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    constexpr float MovementMeshNoHeight = -1e37f;

    struct MovementMesh
    {
        MemoryAllocator* pAllocator;
        uint32_t owner;  // the creator's word
        Vector3 gridOrigin;
        Vector3 cellOrigin;
        uint8_t columnMask[ 16 ];  // [(z - grid z) x 4 + (x - grid x)], set: usable
        float heights[ 2 ][ 2 ][ 4 ];  // [row z][column x][corner]

        // Heights none, no usable column; null when memory is short.
        static MovementMesh* create( MemoryAllocator* pAllocator, uint32_t owner );
        static void destroy( MovementMesh* pMesh );

        // Whether the column of (x, z) lies in the 2 x 2 cell window and its mask byte is set.
        bool isUsableColumn( float x, float z ) const;
        // The bilinear blend of the cell's corner heights at (x, z); false outside the cell window.
        bool getHeight( float* pHeight, float x, float z ) const;
    };

    // a = (h1 - h0) fx + h0; ((h3 - h2) fx + h2 - a) fz + a.
    float blendMovementMeshCell( const float ( &corners )[ 4 ], float fx, float fz );
}  // namespace quor
