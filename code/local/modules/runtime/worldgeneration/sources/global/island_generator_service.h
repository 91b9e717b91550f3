#pragma once

// Records the island generator and the island server's generation run share: the entities a run places, the portal
// links it gives generated portals, and the blend of two sub-island configurations.

#include "vx_world/sources/global/chunk_entities.h"
#include "vx_world/sources/global/island_layout.h"

#include <cmath>
#include <cstdint>

namespace quor
{
    // An entity the generator wants created with the island is what the island stores with its chunks; template CRC
    // 0 marks one to be dropped.
    using GeneratedEntity = ChunkEntityEntry;
    using GeneratedEntityList = ChunkEntityList;

    constexpr uint64_t GeneratedEntityCapacity = 8192u;  // the entities one generation run may place

    // A portal link of the island that a generated portal is to get.
    struct PortalTarget
    {
        uint8_t targetClusterId;
        uint8_t targetIslandId;
        uint8_t isBossIsland;
        uint8_t forceUnlocked;
        uint32_t islandThemeCRC;
    };
    static_assert( sizeof( PortalTarget ) == 8u );

    constexpr uint64_t PortalTargetCapacity = 8u;

    // The island's sub-island configuration between two of its cluster's; the count is floored.
    inline SubIslandConfig lerpSubIslandConfig( const SubIslandConfig& start, const SubIslandConfig& end, float t )
    {
        SubIslandConfig result{};
        const float count = std::floor( ( float( end.subIslandCountMax ) - float( start.subIslandCountMax ) ) * t +
                                        float( start.subIslandCountMax ) );
        result.subIslandCountMax = uint8_t( count >= 255.0f ? 255.0f : ( count > 0.0f ? count : 0.0f ) );
        const auto lerp = [ t ]( float a, float b ) { return a + ( b - a ) * t; };
        result.subIslandCoveredAreaPercentage =
            lerp( start.subIslandCoveredAreaPercentage, end.subIslandCoveredAreaPercentage );
        result.subIslandVerticalVariance = lerp( start.subIslandVerticalVariance, end.subIslandVerticalVariance );
        result.subIslandHorizontalSeparationMin =
            lerp( start.subIslandHorizontalSeparationMin, end.subIslandHorizontalSeparationMin );
        result.subIslandHorizontalSeparationMax =
            lerp( start.subIslandHorizontalSeparationMax, end.subIslandHorizontalSeparationMax );
        return result;
    }
}  // namespace quor
