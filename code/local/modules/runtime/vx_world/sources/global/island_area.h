#pragma once

// The five kinds of place on an island that the analyses look for and the themes spawn into.

#include "dataschema/sources/global/reflection_declaration.h"

#include <cstdint>

namespace quor
{
    enum IslandArea : int32_t
    {
        IslandArea_BattleField = 0,
        IslandArea_CaveFloor = 1,
        IslandArea_Forest = 2,
        IslandArea_UnderWater = 3,
        IslandArea_RandomOnSurface = 4,
        IslandArea_Count = 5,
    };
    static_assert( sizeof( IslandArea ) == 4u );
    QUOR_REFLECT_ENUM( IslandArea, QUOR_ENUM_NAMED_VALUE( "BattleField", 0 ), QUOR_ENUM_NAMED_VALUE( "CaveFloor", 1 ),
                       QUOR_ENUM_NAMED_VALUE( "Forest", 2 ), QUOR_ENUM_NAMED_VALUE( "UnderWater", 3 ),
                       QUOR_ENUM_NAMED_VALUE( "RandomOnSurface", 4 ), QUOR_ENUM_NAMED_VALUE( "Count", 5 ) );
}
