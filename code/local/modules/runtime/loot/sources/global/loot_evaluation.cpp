/*
 * Evaluates a loot drop table into a fixed-capacity ring of item stacks. processLootDropTable
 * counts the live players, then evaluateTable walks the table. Each absolute-chance entry gets its
 * own draw, and each weighted group gets one draw that, on success, picks a single entry through
 * pickWeightedEntry. A chosen entry either recurses into its nested table, up to a depth bound, or
 * goes to dropLootEntry, which splits a random count into stacks and pushes them through
 * pushStacks. calculateDroppedScalar scales the chances, lowering an item's factor to
 * LootLowChanceFactor when the players would get little from it. A push into a full ring ends the
 * walk with RingFull, and stacks already pushed stay in the ring.
 */
#include "loot/sources/global/loot_evaluation.h"

#include "base/sources/global/random.h"
#include "base/sources/global/trace.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/server_bundle.h"

#include <algorithm>

namespace quor
{
    namespace
    {
        // Content cannot nest tables; code-built ones are bounded so that a cycle cannot recurse for ever.
        constexpr uint32_t MaxNestingDepth = 8u;
        // Draws start just above 0. A leading entry with weight 0 then leaves running below the
        // draw and cannot be picked.
        constexpr float WeightedPickDrawStart = 0.0001f;

        // State shared by one whole walk, including nested tables.
        struct Evaluation
        {
            LootStackRing* pRing;
            const LootEvaluationContext& context;
            // Stays 0 without player facts. Entries that scale per player then get 0 repeats and
            // push nothing.
            uint8_t playerCount;
            // Only passed to the trace. It is counted for each dropLootEntry call that does not
            // return RingFull.
            uint32_t droppedEntries;
        };

        uint32_t evaluateTable( Evaluation* pEvaluation, const LootDropTable& table, uint32_t depth );

        float getEntryFactor( const LootEvaluationContext& context, const BaseDropEntry& entry )
        {
            // An entry with a nested table gets factor 1, because the scalar looks up the entry's
            // dropItemId.
            return entry.dropTable.isNonEmpty() ? 1.0f : calculateDroppedScalar( context, entry );
        }

        // A chosen entry: its nested table into the same ring, or its item's stacks.
        uint32_t dropEntry( Evaluation* pEvaluation, const BaseDropEntry& entry, uint32_t depth )
        {
            if( entry.dropTable.isNonEmpty() )
            {
                // The nested table's own answer is not looked at: a full ring ends the outer walk at its next push.
                if( depth + 1u < MaxNestingDepth )
                {
                    evaluateTable( pEvaluation, entry.dropTable, depth + 1u );
                }
                return LootDropResult_Ok;
            }
            // A result other than RingFull, UnknownItem included, counts as dropped and lets the
            // walk go on.
            const uint32_t result = dropLootEntry( pEvaluation->pRing, pEvaluation->context.pItems,
                                                   pEvaluation->context.pRandom, entry, pEvaluation->playerCount );
            if( result == LootDropResult_RingFull )
            {
                return result;
            }
            ++pEvaluation->droppedEntries;
            return LootDropResult_Ok;
        }

        // The group's pick: each entry weighs its part of the range times its factor; an entry whose factor lowers
        // its weight gives the others the difference, so that the group's total chance stays where it was.
        const WeightedChanceDropEntry* pickWeightedEntry( const LootEvaluationContext& context,
                                                          const WeightedDropGroup& group )
        {
            // Entries past MaxEntryCount are ignored, because the work arrays have a fixed size.
            const uint32_t count = std::min< uint32_t >( group.dropEntries.count, WeightedDropGroup::MaxEntryCount );
            float factors[ WeightedDropGroup::MaxEntryCount ];
            float widths[ WeightedDropGroup::MaxEntryCount ];
            float weights[ WeightedDropGroup::MaxEntryCount ];
            float previousEnd = 0.0f;
            for( uint32_t index = 0u; index < count; ++index )
            {
                const WeightedChanceDropEntry& entry = group.dropEntries.pData[ index ];
                factors[ index ] = getEntryFactor( context, entry );
                // Range ends are read as ascending: each entry's width is its end minus the
                // previous end. Example: ends 0.3 and 1.0 give widths 0.3 and 0.7.
                widths[ index ] = entry.dropChanceRangeEnd - previousEnd;
                weights[ index ] = widths[ index ] * factors[ index ];
                previousEnd = entry.dropChanceRangeEnd;
            }
            // The last counted entry's end is the group's total. It is 0 for an empty group.
            const float total = count != 0u ? group.dropEntries.pData[ count - 1u ].dropChanceRangeEnd : 0.0f;
            for( uint32_t dropped = 0u; dropped < count; ++dropped )
            {
                // Example: with factors 0.5 and 1, the weights are 0.15 and 0.7. For entry 0, rest
                // = 1 - 0.5 * 0.3 = 0.85 and scale = 1 / 0.85, so entry 1 becomes about 0.8235.
                // Entry 1's factor of 1 gives scale 1.
                const float rest = total - ( 1.0f - factors[ dropped ] ) * widths[ dropped ];
                // An entry that held the whole range at factor 0 leaves nothing to scale by: the weights stay.
                if( !( rest > 0.0f ) )
                {
                    continue;
                }
                const float scale = total / rest;
                for( uint32_t index = 0u; index < count; ++index )
                {
                    if( index != dropped )
                    {
                        weights[ index ] *= scale;
                    }
                }
            }
            float sum = 0.0f;
            for( uint32_t index = 0u; index < count; ++index )
            {
                sum += weights[ index ];
            }
            // Example: with weights 0.15 and 0.8235, a draw up to 0.15 picks the first entry, and
            // anything above picks the second.
            const float drawn = context.pRandom->nextFloatInRange( WeightedPickDrawStart, sum );
            float running = 0.0f;
            for( uint32_t index = 0u; index < count; ++index )
            {
                running += weights[ index ];
                if( running >= drawn )
                {
                    return &group.dropEntries.pData[ index ];
                }
            }
            // Reached when the running sum never meets the draw, for instance with no entries. The
            // caller then drops nothing for the group.
            return nullptr;
        }

        uint32_t evaluateTable( Evaluation* pEvaluation, const LootDropTable& table, uint32_t depth )
        {
            const LootEvaluationContext& context = pEvaluation->context;
            for( uint32_t index = 0u; index < table.dropEntries.count; ++index )
            {
                const AbsoluteChanceDropEntry& entry = table.dropEntries.pData[ index ];
                const float factor = getEntryFactor( context, entry );
                // Each absolute entry uses its own draw, even when its factor is 0, so every entry
                // consumes one random number.
                const float drawn = context.pRandom->nextFloatInRange( 0.0f, LootChanceDrawEnd );
                if( drawn <= factor * entry.absoluteDropChance &&
                    dropEntry( pEvaluation, entry, depth ) == LootDropResult_RingFull )
                {
                    return LootDropResult_RingFull;
                }
            }
            for( uint32_t index = 0u; index < table.weightedGroups.count; ++index )
            {
                const WeightedDropGroup& group = table.weightedGroups.pData[ index ];
                // A group's chance is compared strictly and is not scaled by any factor. Factors
                // only reweight the entries inside the group.
                const float drawn = context.pRandom->nextFloatInRange( 0.0f, LootChanceDrawEnd );
                if( !( drawn < group.absoluteDropChance ) )
                {
                    continue;
                }
                const WeightedChanceDropEntry* pChosen = pickWeightedEntry( context, group );
                if( pChosen != nullptr && dropEntry( pEvaluation, *pChosen, depth ) == LootDropResult_RingFull )
                {
                    return LootDropResult_RingFull;
                }
            }
            return LootDropResult_Ok;
        }

        uint32_t pushStacks( LootStackRing* pRing, uint16_t itemIndex, uint16_t size, uint32_t repeats )
        {
            // Example: size 3 with 2 repeats pushes 2 stacks of 3 for a normal item, or 6 one-unit
            // stacks for an entity item.
            for( uint32_t repeat = 0u; repeat < repeats; ++repeat )
            {
                if( isEntityItemIndex( itemIndex ) )
                {
                    // An entity item is never merged: every unit is a stack of its own, its entity made later.
                    for( uint32_t unit = 0u; unit < size; ++unit )
                    {
                        // If the ring fills partway, the stacks pushed so far stay in it.
                        if( !pRing->push( makeItemStack( itemIndex, 0xFFFFu ) ) )
                        {
                            return LootDropResult_RingFull;
                        }
                    }
                }
                else if( !pRing->push( makeItemStack( itemIndex, size ) ) )
                {
                    return LootDropResult_RingFull;
                }
            }
            return LootDropResult_Ok;
        }

        uint32_t getRepeats( const BaseDropEntry& entry, uint8_t playerCount )
        {
            // Scaling entries repeat once per live player, so with 0 players they repeat 0 times.
            return entry.scalePerPlayer ? playerCount : 1u;
        }
    }  // namespace

    bool LootStackRing::push( const ItemStack& stack )
    {
        // Also stops a ring of capacity 0 before the modulo by zero below.
        if( count >= capacity )
        {
            return false;
        }
        pStacks[ writeIndex ] = stack;
        // Wraps at capacity. count, not the indices, tells a full ring from an empty one.
        writeIndex = ( writeIndex + 1u ) % capacity;
        ++count;
        return true;
    }

    bool LootStackRing::pop( ItemStack* pStack )
    {
        // Stacks come out in the order they were pushed.
        if( count == 0u )
        {
            return false;
        }
        *pStack = pStacks[ readIndex ];
        readIndex = ( readIndex + 1u ) % capacity;
        --count;
        return true;
    }

    uint32_t processLootDropTable( LootStackRing* pRing, const LootEvaluationContext& context,
                                   const LootDropTable& table )
    {
        // The live player count comes from the player facts when there are any, and is 0
        // otherwise.
        Evaluation evaluation{ pRing, context, context.pPlayers != nullptr ? context.pPlayers->getLivePlayerCount()
                                                                           : uint8_t( 0u ),
                               0u };
        if( evaluateTable( &evaluation, table, 0u ) == LootDropResult_RingFull )
        {
            // Returned without the trace. The ring keeps whatever was pushed before it filled.
            return LootDropResult_RingFull;
        }
        traceDebug( "[processLootDropTable] Dropped %u Items.\n", evaluation.droppedEntries );
        return LootDropResult_Ok;
    }

    uint32_t dropLootEntry( LootStackRing* pRing, const ItemRegistryAccessor* pItems, MersenneTwister* pRandom,
                            const BaseDropEntry& entry, uint8_t playerCount )
    {
        // A reversed range (refused in content) draws from the lower bound up to itself.
        uint32_t remaining =
            pRandom->nextIntInRange( entry.minCount, std::max( entry.minCount, entry.maxCount ) ) & 0xFFFFu;
        // The count is drawn from minCount to the larger of min and max, kept to 16 bits, then cut
        // into stacks. Example: 12 with maxSpawnStackSize 5 gives 5, 5 and 2. A maxSpawnStackSize
        // of 0 means one stack of 12. A count of 0 pushes nothing and returns Ok, even for an
        // unknown item.
        while( remaining > 0u )
        {
            const uint32_t size = entry.maxSpawnStackSize != 0u && entry.maxSpawnStackSize < remaining
                                      ? entry.maxSpawnStackSize
                                      : remaining;
            remaining -= size;
            uint16_t itemIndex = InvalidItemIndex;
            const ServerItemInfo* pItem = nullptr;
            if( pItems != nullptr )
            {
                // Looked up again for every stack. Without pItems the index stays invalid.
                pItems->findItemById( &itemIndex, &pItem, entry.dropItemId );
            }
            if( itemIndex == InvalidItemIndex )
            {
                // Returned before the first stack is pushed, because the item's id is the same on
                // every pass.
                return LootDropResult_UnknownItem;
            }
            if( pushStacks( pRing, itemIndex, uint16_t( size ), getRepeats( entry, playerCount ) ) ==
                LootDropResult_RingFull )
            {
                return LootDropResult_RingFull;
            }
        }
        return LootDropResult_Ok;
    }

    uint32_t dropLootEntryCount( LootStackRing* pRing, const ItemRegistryAccessor* pItems, const BaseDropEntry& entry,
                                 uint16_t count, uint8_t playerCount )
    {
        // Returns before the item lookup, so a zero count never reports UnknownItem.
        if( count == 0u )
        {
            return LootDropResult_Ok;
        }
        uint16_t itemIndex = InvalidItemIndex;
        const ServerItemInfo* pItem = nullptr;
        if( pItems != nullptr )
        {
            pItems->findItemById( &itemIndex, &pItem, entry.dropItemId );
        }
        if( itemIndex == InvalidItemIndex )
        {
            return LootDropResult_UnknownItem;
        }
        // Unlike dropLootEntry, the given count goes out as one size, with no random draw and no
        // split by maxSpawnStackSize.
        return pushStacks( pRing, itemIndex, count, getRepeats( entry, playerCount ) );
    }

    float calculateDroppedScalar( const LootEvaluationContext& context, const BaseDropEntry& entry )
    {
        uint16_t itemIndex = InvalidItemIndex;
        const ServerItemInfo* pItem = nullptr;
        if( context.pItems != nullptr )
        {
            context.pItems->findItemById( &itemIndex, &pItem, entry.dropItemId );
        }
        // A missing item gives factor 0, which zeroes its absolute chance and its weight in a
        // group.
        if( pItem == nullptr )
        {
            traceError( "[calculateDroppedScalar] Invalid ItemID\n" );
            return 0.0f;
        }
        LootPlayerFacts* pPlayers = context.pPlayers;
        if( pPlayers == nullptr )
        {
            // Without player facts, every known item keeps its full chance.
            return 1.0f;
        }
        // Full chance if any player meets the item's requirement, otherwise the low factor.
        float factor = pPlayers->isItemRequirementMetByAnyPlayer( pItem ) ? 1.0f : LootLowChanceFactor;
        const uint32_t recipeId = pPlayers->getItemRecipeId( pItem );
        if( recipeId != 0u )
        {
            // Starts true, so a recipe whose usability cannot be found lowers the factor only when
            // every player knows the recipe.
            bool usable = true;
            if( pPlayers->doAllPlayersKnowRecipe( recipeId ) ||
                ( pPlayers->findRecipeOutputUsable( recipeId, &usable ) && !usable ) )
            {
                factor = std::min( factor, LootLowChanceFactor );
            }
        }
        uint32_t attribute = 0u;
        uint32_t cap = 0u;
        // Only the health, mana and experience drop types compare an attribute against its cap.
        // Other types leave attribute at 0 and skip the check.
        switch( entry.itemDropType )
        {
        case ItemDropType_HealthRegen:
            attribute = LootAttribute_Health;
            cap = LootAttribute_HealthCap;
            break;
        case ItemDropType_ManaRegen:
            attribute = LootAttribute_Mana;
            cap = LootAttribute_ManaCap;
            break;
        case ItemDropType_ExpIncrease:
            attribute = LootAttribute_CharacterLevel;
            cap = LootAttribute_CharacterLevelCap;
            break;
        default:
            break;
        }
        // Any positive result lowers the factor. std::min keeps it from being raised back to 1.
        if( attribute != 0u && pPlayers->allPlayersAttributeAtLeast( attribute, cap ) > 0.0f )
        {
            factor = std::min( factor, LootLowChanceFactor );
        }
        return factor;
    }

    const LootDropTableReference* findLootDropTable( const LootDropTableReference* pTables, uint64_t count,
                                                     uint32_t crc )
    {
        // A crc of 0 or a null table list finds nothing.
        if( crc == 0u || pTables == nullptr )
        {
            return nullptr;
        }
        // Linear search that returns the first reference with a matching crc.
        for( uint64_t index = 0u; index < count; ++index )
        {
            if( pTables[ index ].dropTableCrc == crc )
            {
                return &pTables[ index ];
            }
        }
        return nullptr;
    }

    const LootDropTable* findLootDropTableData( const LootDropTableReference* pTables, uint64_t count, uint32_t crc )
    {
        const LootDropTableReference* pReference = findLootDropTable( pTables, count, crc );
        // Null when no reference matches. Otherwise it is the pointer held by the reference.
        return pReference != nullptr ? pReference->dropTablePointer.get() : nullptr;
    }
}  // namespace quor
