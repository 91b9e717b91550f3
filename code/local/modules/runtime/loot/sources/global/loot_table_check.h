#pragma once

// The soundness of a drop table, checked where the game data is taken into use: what the content's value ranges
// cannot say (count ranges, ascending weighted ranges, group sizes).

#include "vx_world/sources/global/loot_drop_table.h"

#include <cstdint>

namespace quor
{
    // What is wrong with a table, checked once where the game data is loaded; LootDropTableFault_None for a sound
    // one. Nested tables are checked too.
    enum LootDropTableFault : uint32_t
    {
        LootDropTableFault_None = 0,
        LootDropTableFault_CountRange,         // minCount above maxCount
        LootDropTableFault_Chance,             // a chance outside [0, 100] or not a number
        LootDropTableFault_GroupTooLarge,      // more than 40 entries in a group
        LootDropTableFault_RangeNotAscending,  // a range end below the previous one, or not a number
        LootDropTableFault_NestedTooDeep,
    };
    struct LootDropTableCheck
    {
        LootDropTableFault fault;
        uint32_t groupIndex;  // the group (0xFFFFFFFF: an absolute entry) and the entry of the fault
        uint32_t entryIndex;
    };
    LootDropTableCheck checkLootDropTable( const LootDropTable& table );
    const char* getLootDropTableFaultText( LootDropTableFault fault );
}  // namespace quor
