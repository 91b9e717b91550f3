/*
 * Maps the six voxel direction numbers to integer offsets, unit vectors, opposites, letters and
 * names, and builds direction bit masks from vectors; each lookup checks the number against the
 * table size and otherwise returns a neutral value.
 */
#include "math/sources/global/neighbour_direction.h"

namespace quor
{
    NeighbourDirection& getNeighbourDirection( NeighbourDirection& out, uint32_t direction )
    {
        // The number often comes from stored or computed data: an unchecked index would read past the table.
        out = direction < NeighbourDirectionCount ? neighbourDirections[ direction ] : NeighbourDirection{ 0, 0, 0 };
        return out;
    }

    uint32_t getOppositeNeighbourDirection( uint32_t direction )
    {
        // The two numbers of one axis differ only in the lowest bit, so XOR with 1 swaps - and +:
        // 2 (-y) gives 3 (+y).
        return direction < NeighbourDirectionCount ? ( direction ^ 1u ) : NoNeighbourDirection;
    }

    Vector3 getNeighbourDirectionVector( uint32_t direction )
    {
        if( direction < NeighbourDirectionCount )
        {
            return neighbourDirectionVectors[ direction ];
        }
        return Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
    }

    uint32_t getNeighbourDirectionMask( const Vector3& vector )
    {
        const float components[ 3 ] = { vector.x, vector.y, vector.z };
        uint32_t mask = 0u;
        for( uint32_t axis = 0u; axis < 3u; ++axis )
        {
            if( components[ axis ] > 0.0f )
            {
                // Bit axis*2+1 is the + direction of that axis and axis*2 the - one: (2, 0, -1)
                // sets bit 1 and bit 4, giving mask 18.
                mask |= 1u << ( axis * 2u + 1u );
            }
            else if( components[ axis ] < 0.0f )
            {
                mask |= 1u << ( axis * 2u );
            }
        }
        return mask;
    }

    char getNeighbourDirectionLetter( uint32_t direction )
    {
        return direction < NeighbourDirectionCount ? "xXyYzZ"[ direction ] : '?';
    }

    const char* getNeighbourDirectionName( uint32_t direction )
    {
        static const char* const s_names[ NeighbourDirectionCount ] = { "x-", "x+", "y-", "y+", "z-", "z+" };
        return direction < NeighbourDirectionCount ? s_names[ direction ] : "?";
    }

    int32_t findHighestSetBit( uint32_t value )
    {
        // __builtin_clz is undefined for 0, hence the test. Mask 18 gives clz 27 and so 4, the -z
        // direction.
        return value == 0u ? -1 : 31 - __builtin_clz( value );
    }
}
