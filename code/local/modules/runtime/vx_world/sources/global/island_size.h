#pragma once

#include "dataschema/sources/global/reflection_declaration.h"

#include <cstdint>

namespace quor
{
    // The island's box in voxels, from the origin of the voxel space.
    struct IslandSize
    {
        uint32_t width;
        uint32_t height;
        uint32_t depth;
    };
    static_assert( sizeof( IslandSize ) == 12u );

    // The box may not leave the voxel space, and an island holds at least one chunk.
    constexpr uint32_t MinimumIslandExtent = 32u;
    constexpr uint32_t MaximumIslandExtent = 1024u;
    inline bool isIslandSizeValid( const IslandSize& size )
    {
        return size.width >= MinimumIslandExtent && size.width <= MaximumIslandExtent &&
               size.height >= MinimumIslandExtent && size.height <= MaximumIslandExtent &&
               size.depth >= MinimumIslandExtent && size.depth <= MaximumIslandExtent;
    }
    // Whole chunks on each axis (integer division), multiplied.
    inline uint64_t getIslandChunkCount( const IslandSize& size )
    {
        return uint64_t( size.width / 32u ) * uint64_t( size.height / 32u ) * uint64_t( size.depth / 32u );
    }

    QUOR_REFLECT_STRUCT( IslandSize, QUOR_MEMBER( width ), QUOR_MEMBER( height ), QUOR_MEMBER( depth ) );
}  // namespace quor
