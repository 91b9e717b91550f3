/*
 * Declares the plain records that dungeon lists are loaded into and registers each one with the
 * reflection system, so the resource loader can fill them member by member. DungeonDefinition
 * holds the placement numbers and flags, the entrance chamber list and an optional basement. The
 * basement record holds chamber, corridor and dead-end pool lists, all as handles to chamber
 * definitions. The chamber definition and the basement get handle types through
 * QUOR_GAME_DATA_HANDLE, so other records reach them through a holder. LatecomerDungeonDefinition
 * wraps a whole DungeonDefinition by value. Static asserts fix every struct's size and member
 * offsets.
 */
#pragma once

// What a dungeon is made of and how it is placed: the record of the island layout's dungeon lists and of the server
// bundle's fallback landing pad and portal dungeons. The chambers are references that the world generation resolves.

#include "vx_world/sources/global/dungeon_chamber.h"
#include "vx_world/sources/global/game_data_handles.h"
#include "vx_world/sources/global/island_area.h"
#include "vx_world/sources/global/distribution_scheme.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Resource code of the basement record. It is passed both to the basement's reflection options
    // and to its handle macro below, so both name the same resource type.
    constexpr uint32_t DungeonBasementDefinitionResourceType = makeResourceType( 'D', 'U', 'B', 'S' );

    // Declares DungeonChamberDefinitionGenericResource and its handle. A handle's get() yields
    // null for an empty handle, so code that follows these chamber lists has to check the result.
    QUOR_GAME_DATA_HANDLE( DungeonChamberDefinition, DungeonChamberDefinitionResourceType );

    // The chamber references under the names the dungeon records use for them.
    using DungeonChamberDefinitionResourceHandle = DungeonChamberDefinitionGenericResourceHandle;

    // How an entrance chamber's height is measured; the values belong to the dungeon builder.
    using DungeonRelativeHeightType = int32_t;

    // Chambers that may close a path; instanceCount is how many dead ends the pool still supplies.
    struct DungeonDeadEndChamberPool
    {
        // Two bytes at offset 0, followed by padding so that the array starts at 8.
        uint16_t instanceCount;
        ds::DynamicArray< DungeonChamberDefinitionResourceHandle > dungeonDeadEnds;
    };
    // Pins the pool at 24 bytes: the 2-byte count, 6 bytes of padding, then the 16-byte array.
    // Reordering or retyping a member fails to compile.
    static_assert( sizeof( DungeonDeadEndChamberPool ) == 24u && offsetof( DungeonDeadEndChamberPool, dungeonDeadEnds ) == 8u );
    QUOR_REFLECT_STRUCT( DungeonDeadEndChamberPool, QUOR_MEMBER( instanceCount ), QUOR_MEMBER( dungeonDeadEnds ) );

    // The chambers and corridors a dungeon grows from, alternating, and the dead ends that close its paths.
    struct DungeonBasementDefinition
    {
        // Every entry in these lists is an 8-byte handle, so each list is only a count and a
        // pointer of handles, not the chamber records themselves.
        ds::DynamicArray< DungeonChamberDefinitionResourceHandle > dungeonChambers;
        ds::DynamicArray< DungeonChamberDefinitionResourceHandle > dungeonCorridors;
        ds::DynamicArray< DungeonDeadEndChamberPool > dungeonDeadEndPools;
    };
    static_assert( sizeof( DungeonBasementDefinition ) == 48u &&
                   offsetof( DungeonBasementDefinition, dungeonCorridors ) == 16u &&
                   offsetof( DungeonBasementDefinition, dungeonDeadEndPools ) == 32u );
    // The basement gets a resource code of its own, so it can exist as a separate resource that
    // dungeon records point to instead of embedding it.
    QUOR_REFLECT_STRUCT_WITH( DungeonBasementDefinition,
                              QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = DungeonBasementDefinitionResourceType ),
                              QUOR_MEMBER( dungeonChambers ), QUOR_MEMBER( dungeonCorridors ),
                              QUOR_MEMBER( dungeonDeadEndPools ) );
    // Declares the basement's holder and handle. DungeonDefinition::dungeonBasement below is of
    // this handle type.
    QUOR_GAME_DATA_HANDLE( DungeonBasementDefinition, DungeonBasementDefinitionResourceType );

    // Has no resource code of its own: it is reflected as a plain struct and is embedded by value
    // in LatecomerDungeonDefinition.
    struct DungeonDefinition
    {
        // A pointer, so it fills offsets 0 to 8 and the counts start at 8.
        const char* description;
        uint32_t minInstanceCount;
        uint32_t maxInstanceCount;
        // The six flags take one byte each at offsets 16 to 21. Two padding bytes then bring
        // distributionScheme to 24.
        bool scaleInstanceCount;
        bool guaranteePlacement;
        bool preferMainIsland;
        bool prioritizeOverBasementDungeons;
        bool prioritizeAsBasementDungeon;
        bool skipOnLargeIslands;
        // Four bytes at 24 by the layout check, ending where avoidSubterrain starts at 28.
        DistributionScheme distributionScheme;
        bool avoidSubterrain;
        uint32_t maxChamberCount;
        uint32_t maxRecursionDepth;
        // The reflection records a default of 0.25 and a range of 0 to 1 for both branching
        // chances.
        float chanceToBranchEntrancePaths;
        float chanceToBranchPaths;
        // One byte at 48, followed by 7 bytes of padding so that the 16-byte arrays start at the
        // 8-byte boundary 56.
        bool integrateDungeon;
        ds::DynamicArray< DungeonRelativeHeightType > relativeHeightTypes;
        ds::DynamicArray< float > relativeHeights;
        ds::DynamicArray< bool > areAllowedUnderWater;
        ds::DynamicArray< DungeonChamberDefinitionResourceHandle > dungeonEntrances;
        float maxEntranceRadius;
        float maxEntranceOvergroundHeight;
        // When no basement is set, get() on this handle returns null, and that null has to be read
        // as "no basement".
        DungeonBasementDefinitionGenericResourceHandle dungeonBasement;  // may be empty
        ds::DynamicArray< DungeonDeadEndChamberPool > dungeonSpecialDeadEndPools;
    };
    // 152 bytes: the last array starts at 136 and takes 16 bytes.
    static_assert( sizeof( DungeonDefinition ) == 152u );
    static_assert( offsetof( DungeonDefinition, minInstanceCount ) == 8u &&
                   offsetof( DungeonDefinition, maxInstanceCount ) == 12u &&
                   offsetof( DungeonDefinition, scaleInstanceCount ) == 16u &&
                   offsetof( DungeonDefinition, skipOnLargeIslands ) == 21u &&
                   offsetof( DungeonDefinition, distributionScheme ) == 24u &&
                   offsetof( DungeonDefinition, avoidSubterrain ) == 28u &&
                   offsetof( DungeonDefinition, maxChamberCount ) == 32u &&
                   offsetof( DungeonDefinition, maxRecursionDepth ) == 36u &&
                   offsetof( DungeonDefinition, chanceToBranchEntrancePaths ) == 40u &&
                   offsetof( DungeonDefinition, chanceToBranchPaths ) == 44u &&
                   offsetof( DungeonDefinition, integrateDungeon ) == 48u &&
                   offsetof( DungeonDefinition, relativeHeightTypes ) == 56u &&
                   offsetof( DungeonDefinition, relativeHeights ) == 72u &&
                   offsetof( DungeonDefinition, areAllowedUnderWater ) == 88u &&
                   offsetof( DungeonDefinition, dungeonEntrances ) == 104u &&
                   offsetof( DungeonDefinition, maxEntranceRadius ) == 120u &&
                   offsetof( DungeonDefinition, maxEntranceOvergroundHeight ) == 124u &&
                   offsetof( DungeonDefinition, dungeonBasement ) == 128u &&
                   offsetof( DungeonDefinition, dungeonSpecialDeadEndPools ) == 136u );
    // clang-format off
    QUOR_REFLECT_STRUCT( DungeonDefinition,
        QUOR_MEMBER( description ), QUOR_MEMBER( minInstanceCount ), QUOR_MEMBER( maxInstanceCount ),
        QUOR_MEMBER( scaleInstanceCount ), QUOR_MEMBER( guaranteePlacement ), QUOR_MEMBER( preferMainIsland ),
        QUOR_MEMBER( prioritizeOverBasementDungeons ), QUOR_MEMBER( prioritizeAsBasementDungeon ),
        QUOR_MEMBER( skipOnLargeIslands ), QUOR_MEMBER( distributionScheme ), QUOR_MEMBER( avoidSubterrain ),
        QUOR_MEMBER( maxChamberCount ), QUOR_MEMBER( maxRecursionDepth ),
        QUOR_MEMBER_WITH( chanceToBranchEntrancePaths, ReflectionMemberFlag_HasDefault | ReflectionMemberFlag_HasMinimum |
                                                           ReflectionMemberFlag_HasMaximum, 0.25f, 0.0f, 1.0f ),
        QUOR_MEMBER_WITH( chanceToBranchPaths, ReflectionMemberFlag_HasDefault | ReflectionMemberFlag_HasMinimum |
                                                   ReflectionMemberFlag_HasMaximum, 0.25f, 0.0f, 1.0f ),
        QUOR_MEMBER( integrateDungeon ), QUOR_MEMBER( relativeHeightTypes ), QUOR_MEMBER( relativeHeights ),
        QUOR_MEMBER( areAllowedUnderWater ), QUOR_MEMBER( dungeonEntrances ), QUOR_MEMBER( maxEntranceRadius ),
        QUOR_MEMBER( maxEntranceOvergroundHeight ), QUOR_MEMBER( dungeonBasement ),
        QUOR_MEMBER( dungeonSpecialDeadEndPools ) );
    // clang-format on

    // A dungeon that the island's theme got after islands of it were generated; injected into old islands and
    // generated with new ones. The records of a layout node's latecomer list, and what a world event injects.
    struct LatecomerDungeonDefinition
    {
        // Reflected as a StringId rather than as a plain integer. Its four bytes at 0 leave
        // injectionArea at 4.
        StringId identifier;
        IslandArea injectionArea;
        // Sits at 8, then padding moves the embedded definition, which starts with a pointer, to
        // the 8-byte boundary 16.
        bool prioritizeIslandConservation;
        DungeonDefinition dungeonDefinition;
        // The three override ids sit right after the 152-byte definition, at 168 to 170. Padding
        // rounds the record up to 176.
        uint8_t overridePortalTargetPlanetId;
        uint8_t overridePortalTargetClusterId;
        uint8_t overridePortalTargetIslandId;
    };
    static_assert( sizeof( LatecomerDungeonDefinition ) == 176u &&
                   offsetof( LatecomerDungeonDefinition, injectionArea ) == 4u &&
                   offsetof( LatecomerDungeonDefinition, prioritizeIslandConservation ) == 8u &&
                   offsetof( LatecomerDungeonDefinition, dungeonDefinition ) == 16u &&
                   offsetof( LatecomerDungeonDefinition, overridePortalTargetPlanetId ) == 168u &&
                   offsetof( LatecomerDungeonDefinition, overridePortalTargetClusterId ) == 169u &&
                   offsetof( LatecomerDungeonDefinition, overridePortalTargetIslandId ) == 170u );
    QUOR_REFLECT_STRUCT( LatecomerDungeonDefinition, QUOR_MEMBER_AS( identifier, &ReflectionType_StringId ),
                         QUOR_MEMBER( injectionArea ), QUOR_MEMBER( prioritizeIslandConservation ),
                         QUOR_MEMBER( dungeonDefinition ), QUOR_MEMBER( overridePortalTargetPlanetId ),
                         QUOR_MEMBER( overridePortalTargetClusterId ), QUOR_MEMBER( overridePortalTargetIslandId ) );
}  // namespace quor
