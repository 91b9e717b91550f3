/*
 * Names the placement schemes that searches choose from and ties each one to a fixed number. The
 * reflection table lists every enumerator under its name with the same number, so the scheme can
 * be read and written by name.
 */
#pragma once

// Where a search places something (dungeons, props, deposits); shared by the theme records, the dungeon records and
// the generator's searches.

#include "dataschema/sources/global/reflection_declaration.h"

#include <cstdint>

namespace quor
{
    // The values are numbered explicitly, and each number is repeated in the reflection table
    // below; a value changed in one place must be changed in the other.
    enum DistributionScheme : int32_t
    {
        DistributionScheme_Random = 0,
        DistributionScheme_RandomDontIgnoreEndOfWorld = 1,
        DistributionScheme_RandomOnSurface = 2,
        DistributionScheme_IslandCenter = 3,
        DistributionScheme_IslandCenterOnSurface = 4,
        DistributionScheme_IslandCenterOnBaseLayer = 5,
        DistributionScheme_BattleField = 6,
        DistributionScheme_Vegetation = 7,
        DistributionScheme_Mountains = 8,
        DistributionScheme_VegetationAndMountains = 9,
        DistributionScheme_Caves = 10,
        DistributionScheme_CaveWalls = 11,
        DistributionScheme_CavesSubterrain = 12,
        DistributionScheme_UnderWater = 13,
    };
    // Checks that the int32_t underlying type gives the enum exactly four bytes, so records
    // holding it keep their layout.
    static_assert( sizeof( DistributionScheme ) == 4u );
    // clang-format off
    QUOR_REFLECT_ENUM( DistributionScheme,
        QUOR_ENUM_NAMED_VALUE( "Random", 0 ), QUOR_ENUM_NAMED_VALUE( "RandomDontIgnoreEndOfWorld", 1 ),
        QUOR_ENUM_NAMED_VALUE( "RandomOnSurface", 2 ), QUOR_ENUM_NAMED_VALUE( "IslandCenter", 3 ),
        QUOR_ENUM_NAMED_VALUE( "IslandCenterOnSurface", 4 ), QUOR_ENUM_NAMED_VALUE( "IslandCenterOnBaseLayer", 5 ),
        QUOR_ENUM_NAMED_VALUE( "BattleField", 6 ), QUOR_ENUM_NAMED_VALUE( "Vegetation", 7 ),
        QUOR_ENUM_NAMED_VALUE( "Mountains", 8 ), QUOR_ENUM_NAMED_VALUE( "VegetationAndMountains", 9 ),
        QUOR_ENUM_NAMED_VALUE( "Caves", 10 ), QUOR_ENUM_NAMED_VALUE( "CaveWalls", 11 ),
        QUOR_ENUM_NAMED_VALUE( "CavesSubterrain", 12 ), QUOR_ENUM_NAMED_VALUE( "UnderWater", 13 ) );
    // clang-format on
}  // namespace quor
