#pragma once

#include "math/sources/global/math_types.h"

namespace quor
{
    // The six axis directions of the voxel grid, numbered 0 -x, 1 +x, 2 -y, 3 +y, 4 -z, 5 +z. The bit of direction
    // i in a direction mask is 1 << i. Any other number stands for no direction.
    constexpr uint32_t NeighbourDirectionCount = 6u;
    constexpr uint32_t NoNeighbourDirection = 6u;

    struct NeighbourDirection
    {
        int32_t x;
        int32_t y;
        int32_t z;
    };
    static_assert( sizeof( NeighbourDirection ) == 12u );

    // Compile-time tables: complete before main.
    constexpr NeighbourDirection neighbourDirections[ NeighbourDirectionCount ] = {
        { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 }, { 0, 0, 1 },
    };
    constexpr Vector3 neighbourDirectionVectors[ NeighbourDirectionCount ] = {
        { -1.0f, 0.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f, 0.0f },  { 0.0f, -1.0f, 0.0f, 0.0f },
        { 0.0f, 1.0f, 0.0f, 0.0f },  { 0.0f, 0.0f, -1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f, 0.0f },
    };

    // Entry n of neighbourDirections; (0, 0, 0) for a number outside 0 to 5.
    NeighbourDirection& getNeighbourDirection( NeighbourDirection& out, uint32_t direction );
    // 0 <-> 1, 2 <-> 3, 4 <-> 5; any other number gives 6.
    uint32_t getOppositeNeighbourDirection( uint32_t direction );
    // The unit vector of a direction number; the zero vector for a number outside 0 to 5.
    Vector3 getNeighbourDirectionVector( uint32_t direction );
    // Per axis a positive component sets the + bit, a negative one the - bit, zero neither.
    uint32_t getNeighbourDirectionMask( const Vector3& vector );
    // 'x', 'X', 'y', 'Y', 'z', 'Z'; '?' for other numbers.
    char getNeighbourDirectionLetter( uint32_t direction );
    // "x-", "x+", "y-", "y+", "z-", "z+"; "?" for other numbers.
    const char* getNeighbourDirectionName( uint32_t direction );
    // Index of the highest set bit, -1 for 0.
    int32_t findHighestSetBit( uint32_t value );
}
