/*
 * Checks a drop table recursively: absolute entries first, then weighted groups in order. It stops
 * at the first fault and returns its kind with the group and entry where it was found. An entry
 * that holds a nested table is checked as that table, instead of by its own count range. Depth
 * counts nesting, so tables at depths 0 to 7 are walked. An entry at depth 7 that holds another
 * table is reported as too deep instead of being descended into.
 */
#include "loot/sources/global/loot_table_check.h"

#include <cmath>

namespace quor
{
    namespace
    {
        constexpr uint32_t AbsoluteEntries = 0xFFFFFFFFu;
        // Content cannot nest at all; code-built tables are bounded so that a cycle cannot recurse for ever.
        constexpr uint32_t MaxCheckedNestingDepth = 8u;

        bool isChance( float chance )
        {
            // NaN and infinities fail isfinite and so count as out of range; both 0 and 100
            // themselves pass.
            return std::isfinite( chance ) && chance >= 0.0f && chance <= 100.0f;
        }

        // Declared ahead because checkEntry and checkTable call each other.
        LootDropTableCheck checkTable( const LootDropTable& table, uint32_t depth );

        LootDropTableCheck checkEntry( const BaseDropEntry& entry, uint32_t depth, uint32_t group, uint32_t index )
        {
            if( entry.dropTable.isNonEmpty() )
            {
                // Worked example: at depth 6 the nested table is checked at depth 7; at depth 7, 7
                // + 1 reaches the limit and the fault is returned.
                if( depth + 1u >= MaxCheckedNestingDepth )
                {
                    return { LootDropTableFault_NestedTooDeep, group, index };
                }
                return checkTable( entry.dropTable, depth + 1u );
            }
            // Only entries without a nested table reach the count check; equal minimum and maximum
            // pass.
            if( entry.minCount > entry.maxCount )
            {
                return { LootDropTableFault_CountRange, group, index };
            }
            return { LootDropTableFault_None, 0u, 0u };
        }

        LootDropTableCheck checkTable( const LootDropTable& table, uint32_t depth )
        {
            for( uint32_t index = 0u; index < table.dropEntries.count; ++index )
            {
                const AbsoluteChanceDropEntry& entry = table.dropEntries.pData[ index ];
                if( !isChance( entry.absoluteDropChance ) )
                {
                    // A chance fault among the absolute entries reports the absolute marker as its
                    // group.
                    return { LootDropTableFault_Chance, AbsoluteEntries, index };
                }
                const LootDropTableCheck check = checkEntry( entry, depth, AbsoluteEntries, index );
                if( check.fault != LootDropTableFault_None )
                {
                    return check;
                }
            }
            for( uint32_t group = 0u; group < table.weightedGroups.count; ++group )
            {
                const WeightedDropGroup& entries = table.weightedGroups.pData[ group ];
                if( !isChance( entries.absoluteDropChance ) )
                {
                    // A group's own chance fault names entry 0 of that group.
                    return { LootDropTableFault_Chance, group, 0u };
                }
                if( entries.dropEntries.count > WeightedDropGroup::MaxEntryCount )
                {
                    // The entry index reported is the limit itself, the first index past the
                    // allowed entries.
                    return { LootDropTableFault_GroupTooLarge, group, WeightedDropGroup::MaxEntryCount };
                }
                // Range ends must never decrease, starting from 0. A negative first end faults,
                // while equal ends such as 10, 10, 20 pass.
                float previousEnd = 0.0f;
                for( uint32_t index = 0u; index < entries.dropEntries.count; ++index )
                {
                    const WeightedChanceDropEntry& entry = entries.dropEntries.pData[ index ];
                    if( !std::isfinite( entry.dropChanceRangeEnd ) || entry.dropChanceRangeEnd < previousEnd )
                    {
                        return { LootDropTableFault_RangeNotAscending, group, index };
                    }
                    previousEnd = entry.dropChanceRangeEnd;
                    const LootDropTableCheck check = checkEntry( entry, depth, group, index );
                    if( check.fault != LootDropTableFault_None )
                    {
                        return check;
                    }
                }
            }
            return { LootDropTableFault_None, 0u, 0u };
        }
    }  // namespace

    LootDropTableCheck checkLootDropTable( const LootDropTable& table )
    {
        return checkTable( table, 0u );
    }

    const char* getLootDropTableFaultText( LootDropTableFault fault )
    {
        // None maps to "sound". Any value outside the enum falls past the switch to "unknown
        // fault".
        switch( fault )
        {
        case LootDropTableFault_None:
            return "sound";
        case LootDropTableFault_CountRange:
            return "minCount is above maxCount";
        case LootDropTableFault_Chance:
            return "a drop chance lies outside 0 to 100";
        case LootDropTableFault_GroupTooLarge:
            return "a weighted group holds more than 40 entries";
        case LootDropTableFault_RangeNotAscending:
            return "a weighted entry's range end lies below the previous one";
        case LootDropTableFault_NestedTooDeep:
            return "tables are nested too deep";
        }
        return "unknown fault";
    }
}  // namespace quor
