#pragma once

// The blocking shapes of a placed object (a prop, a plant, a pad): the voxels each shape writes, the cells it needs
// free or attached, and the flags of how it may be placed. Entity templates give them to their world-blocking
// component; items that place props carry them too, so the placement check can be made before anything spawns.

#include "dataschema/sources/global/math_reflection.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/game_data_handles.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    using StringId = uint32_t;

    // The voxels of one block type, as offsets from the entity. Empty lists cells the shape needs free.
    struct BlockEntry
    {
        BlockTypeIds blockType;
        ds::DynamicArray< Vector3 > blocks;
    };
    static_assert( sizeof( BlockEntry ) == 24u && offsetof( BlockEntry, blocks ) == 8u );

    // Offsets of voxels that must support the shape.
    struct AttachBlocks
    {
        ds::DynamicArray< Vector3 > blocks;
    };

    struct BlockingConfig
    {
        ds::DynamicArray< BlockEntry > blockData;
        StringId name;
        AttachBlocks attachBlocks[ 3 ];
        BoundingRect boundingRects[ 3 ];
        ds::DynamicArray< Vector3 > photosyntheticBlocks;
        ds::DynamicArray< Vector3 > fluidCheckBlocks;
        AxisAlignedBox boundingBox;
        bool isMineable;
    };
    static_assert( sizeof( BlockingConfig ) == 208u && offsetof( BlockingConfig, name ) == 16u &&
                   offsetof( BlockingConfig, attachBlocks ) == 24u && offsetof( BlockingConfig, boundingRects ) == 72u &&
                   offsetof( BlockingConfig, photosyntheticBlocks ) == 120u &&
                   offsetof( BlockingConfig, fluidCheckBlocks ) == 136u && offsetof( BlockingConfig, boundingBox ) == 160u &&
                   offsetof( BlockingConfig, isMineable ) == 192u );

    using BlockingConfigIndex = uint8_t;
    constexpr BlockingConfigIndex NoBlockingConfig = 255u;

    // Bit numbers in WorldBlockingCommonInitData::flags; bits 0 to 2 pick the attach lists that feed a plant's soil.
    enum WorldBlockingFlags : uint32_t
    {
        WorldBlockingFlags_DestroyIfDetached = 3,
        WorldBlockingFlags_DestroyIfOverridden = 4,
        WorldBlockingFlags_PlaceableOnlyIfAttached = 5,
        WorldBlockingFlags_PlaceableOnDirtOnly = 6,
        WorldBlockingFlags_IsAttachableTo = 7,
        WorldBlockingFlags_MakeRoomOnPlacement = 8,
    };

    inline bool hasWorldBlockingFlag( uint32_t flags, WorldBlockingFlags flag )
    {
        return ( ( flags >> uint32_t( flag ) ) & 1u ) != 0u;
    }

    struct WorldBlockingCommonInitData
    {
        ds::DynamicArray< BlockingConfig > blockingConfigs;
        uint32_t flags;
        BlockingConfigIndex defaultBlockingConfigIndex;
    };
    static_assert( sizeof( WorldBlockingCommonInitData ) == 24u &&
                   offsetof( WorldBlockingCommonInitData, flags ) == 16u &&
                   offsetof( WorldBlockingCommonInitData, defaultBlockingConfigIndex ) == 20u );

    // As content writes them (the shapes of prop items); members left out keep their zero values.
    QUOR_REFLECT_STRUCT( BlockEntry, QUOR_MEMBER( blockType ), QUOR_MEMBER( blocks ) );
    QUOR_REFLECT_STRUCT( AttachBlocks, QUOR_MEMBER( blocks ) );
    QUOR_REFLECT_STRUCT( BlockingConfig, QUOR_MEMBER( blockData ), QUOR_MEMBER_AS( name, &ReflectionType_StringId ),
                         QUOR_MEMBER( attachBlocks ), QUOR_MEMBER( boundingRects ), QUOR_MEMBER( photosyntheticBlocks ),
                         QUOR_MEMBER( fluidCheckBlocks ), QUOR_MEMBER( boundingBox ), QUOR_MEMBER( isMineable ) );
    QUOR_REFLECT_STRUCT( WorldBlockingCommonInitData, QUOR_MEMBER( blockingConfigs ), QUOR_MEMBER( flags ),
                         QUOR_MEMBER( defaultBlockingConfigIndex ) );
    static_assert( getReflectionType< BlockingConfig >()->size == 208u &&
                   getReflectionType< WorldBlockingCommonInitData >()->size == 24u );

}  // namespace quor
