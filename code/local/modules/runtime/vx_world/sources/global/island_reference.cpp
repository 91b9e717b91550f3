/*
 * Packs the four levels into one number, universe in the top byte and island in the low byte, and
 * unpacks it; equality and the none test compare packed numbers.
 */
#include "vx_world/sources/global/island_reference.h"

namespace quor
{
    uint32_t islandReferenceToNumber( IslandReference reference )
    {
        return ( uint32_t( reference.universeId ) << 24 ) | ( uint32_t( reference.planetId ) << 16 ) |
               ( uint32_t( reference.clusterId ) << 8 ) | uint32_t( reference.islandId );
    }

    IslandReference islandReferenceFromNumber( uint32_t number )
    {
        return { uint8_t( number >> 24 ), uint8_t( number >> 16 ), uint8_t( number >> 8 ), uint8_t( number ) };
    }

    bool isIslandReferenceNone( IslandReference reference )
    {
        // Only all four levels at 0xff make a reference none.
        return islandReferenceToNumber( reference ) == 0xffffffffu;
    }

    bool operator==( IslandReference a, IslandReference b )
    {
        return islandReferenceToNumber( a ) == islandReferenceToNumber( b );
    }
}  // namespace quor
