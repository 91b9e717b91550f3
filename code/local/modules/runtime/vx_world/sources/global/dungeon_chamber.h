#pragma once

// The chamber records of dungeons in the game data: a chamber definition ("DUCD": its box, doors and the reference to
// its contents) and the chamber contents ("DUCH": voxels, fluid volumes and props). Dungeon building places
// definitions; stamping writes the contents; the island server loads the contents before either runs.

#include "dataschema/sources/global/reflection_declaration.h"
#include "entity/sources/global/entity_template_registry.h"
#include "math/sources/global/math_types.h"
#include "resource/sources/global/resource_package.h"
#include "resource/sources/global/resource_reflection.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    constexpr uint32_t DungeonChamberDefinitionResourceType = makeResourceType( 'D', 'U', 'C', 'D' );
    constexpr uint32_t DungeonChamberResourceType = makeResourceType( 'D', 'U', 'C', 'H' );

    // A door of a chamber; two doors connect only when their template CRCs are equal.
    struct DungeonDoor
    {
        uint32_t templateCRC;
        Matrix43 localTransform;  // rows: sideways, up, through, position (chamber space)
    };
    static_assert( sizeof( DungeonDoor ) == 80u && offsetof( DungeonDoor, localTransform ) == 16u );

    struct DungeonChamberDefinition
    {
        Vector3 size;  // the chamber's box in voxels, centred on its origin
        ds::DynamicArray< DungeonDoor > doors;
        ResourceReference chamberReference;  // the "DUCH" contents
    };
    static_assert( sizeof( DungeonChamberDefinition ) == 48u && offsetof( DungeonChamberDefinition, doors ) == 16u &&
                   offsetof( DungeonChamberDefinition, chamberReference ) == 32u );

    // A prop placed with a chamber.
    struct DungeonProp
    {
        uint32_t templateCRC;
        Matrix43 localTransform;  // chamber space
    };
    static_assert( sizeof( DungeonProp ) == 80u && offsetof( DungeonProp, localTransform ) == 16u );

    // One entry per voxel of the chamber's box in both arrays, x outermost, then y, then z innermost.
    struct DungeonChamber
    {
        ds::DynamicArray< uint8_t > voxels;
        ds::DynamicArray< float > fluidVolumes;
        ds::DynamicArray< DungeonProp > props;
    };
    static_assert( sizeof( DungeonChamber ) == 48u && offsetof( DungeonChamber, fluidVolumes ) == 16u &&
                   offsetof( DungeonChamber, props ) == 32u );

    QUOR_REFLECT_STRUCT( DungeonDoor, QUOR_MEMBER( templateCRC ), QUOR_MEMBER( localTransform ) );
    QUOR_REFLECT_STRUCT_WITH( DungeonChamberDefinition,
                              QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = DungeonChamberDefinitionResourceType ),
                              QUOR_MEMBER( size ), QUOR_MEMBER( doors ), QUOR_MEMBER( chamberReference ) );
    QUOR_REFLECT_STRUCT( DungeonProp, QUOR_MEMBER( templateCRC ), QUOR_MEMBER( localTransform ) );
    QUOR_REFLECT_STRUCT_WITH( DungeonChamber, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = DungeonChamberResourceType ),
                              QUOR_MEMBER( voxels ), QUOR_MEMBER( fluidVolumes ), QUOR_MEMBER( props ) );
}  // namespace quor
