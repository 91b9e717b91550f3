#pragma once

#include <cstdint>

namespace quor
{
    // The address of an island in the universe. 0xff in a position means that level is not given.
    struct IslandReference
    {
        uint8_t universeId;
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
    };
    static_assert( sizeof( IslandReference ) == 4u );

    constexpr uint8_t IslandReferenceLevelNotGiven = 0xffu;
    constexpr IslandReference InvalidIslandReference = { 0xffu, 0xffu, 0xffu, 0xffu };

    // Where a reference serves as a 32-bit number (blob indices) it is read big-endian, so that the number sorts by
    // universe, planet, cluster and island.
    uint32_t islandReferenceToNumber( IslandReference reference );
    IslandReference islandReferenceFromNumber( uint32_t number );

    bool isIslandReferenceNone( IslandReference reference );
    bool operator==( IslandReference a, IslandReference b );
}  // namespace quor
