#pragma once

// The loot tests' items and players: a few items (one an entity item) behind the island's item lookup, players whose
// facts a test sets, and tables built in code.

#include "loot/sources/global/loot_evaluation.h"
#include "loot/sources/global/loot_table_check.h"

#include "base/sources/global/random.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/server_bundle.h"

#include <vector>

namespace quor::test
{
    constexpr ItemId OreId = 0x0a000001u;
    constexpr ItemId GemId = 0x0a000002u;
    constexpr ItemId PetId = 0x0a000003u;  // an entity item
    constexpr ItemId UnknownId = 0x0a0000ffu;
    constexpr uint16_t OreIndex = 0u;
    constexpr uint16_t GemIndex = 1u;
    // Matches what findItemById returns for PetId, because only items[2] gets a Pide spawn info.
    constexpr uint16_t PetIndex = 2u | EntityItemIndexFlag;

    class LootTestItems final : public ItemRegistryAccessor
    {
      public:
        LootTestItems()
        {
            // Static, so the span stored in spawnInfos still points at live data after the
            // constructor returns and for every instance.
            static const ItemSpawnInfo s_pide[] = { { ItemSpawnInfoType_Pide, 0x7e7e0001u, 0u } };
            items.resize( 3u );
            items[ 0 ].itemId = OreId;
            items[ 1 ].itemId = GemId;
            items[ 2 ].itemId = PetId;
            for( ServerItemInfo& item : items )
            {
                item.maxStackSize = 99u;
            }
            // Only the third item gets a spawn info, and this alone is what makes findItemById add
            // EntityItemIndexFlag to its index.
            items[ 2 ].spawnInfos = { s_pide, 1u };
        }
        uint32_t getItemCount() override { return uint32_t( items.size() ); }
        uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
        {
            // Clears the top bit of the index, so an index with that bit set reaches the same
            // vector slot as without it. An index past the vector gives a null item and id 0.
            const uint32_t index = itemIndex & 0x7fffu;
            *ppItem = index < items.size() ? &items[ index ] : nullptr;
            return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
        }
        void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
        {
            *pItemIndex = InvalidItemIndex;
            *ppItem = nullptr;
            // The loop never breaks, so with duplicate ids the last match wins. An unknown id such
            // as UnknownId leaves InvalidItemIndex and a null item.
            for( uint16_t index = 0u; index < items.size(); ++index )
            {
                if( items[ index ].itemId == itemId )
                {
                    const bool entity = items[ index ].findSpawnInfo( ItemSpawnInfoType_Pide ) != nullptr;
                    *pItemIndex = uint16_t( index | ( entity ? EntityItemIndexFlag : 0u ) );
                    *ppItem = &items[ index ];
                }
            }
        }
        // The non-const overloads forward to the const ones and cast const away, so both kinds of
        // lookup share one implementation.
        uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
        {
            const ServerItemInfo* pItem = nullptr;
            const uint32_t id = static_cast< const LootTestItems* >( this )->getItemByIndex( &pItem, itemIndex );
            *ppItem = const_cast< ServerItemInfo* >( pItem );
            return id;
        }
        void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
        {
            const ServerItemInfo* pItem = nullptr;
            static_cast< const LootTestItems* >( this )->findItemById( pItemIndex, &pItem, itemId );
            *ppItem = const_cast< ServerItemInfo* >( pItem );
        }

        // Public so a test can edit or add items. The pointers handed out point into this vector,
        // so growing it after a lookup leaves them dangling.
        std::vector< ServerItemInfo > items;
    };

    class LootTestPlayers final : public LootPlayerFacts
    {
      public:
        uint8_t getLivePlayerCount() override { return playerCount; }
        bool isItemRequirementMetByAnyPlayer( const ServerItemInfo* pItem ) override
        {
            // Every item counts as usable except the one whose id a test puts in unusableItem.
            return pItem->itemId != unusableItem;
        }
        uint32_t getItemRecipeId( const ServerItemInfo* pItem ) override
        {
            // Only recipeItem has a recipe. Every other item reports recipe id 0.
            return pItem->itemId == recipeItem ? recipeId : 0u;
        }
        bool doAllPlayersKnowRecipe( uint32_t ) override { return allKnowRecipe; }
        bool findRecipeOutputUsable( uint32_t, bool* pUsable ) override
        {
            *pUsable = recipeOutputUsable;
            // The usable flag is written even when the output is reported as unknown.
            return recipeOutputKnown;
        }
        float allPlayersAttributeAtLeast( uint32_t attributeA, uint32_t ) override
        {
            // Only the first attribute is compared. A match gives 1.0 and anything else gives 0.0,
            // so a test can force either result.
            return attributeA == cappedAttribute ? 1.0f : 0.0f;
        }

        uint8_t playerCount = 1u;
        ItemId unusableItem = 0u;
        ItemId recipeItem = 0u;
        uint32_t recipeId = 0u;
        bool allKnowRecipe = false;
        bool recipeOutputKnown = false;
        bool recipeOutputUsable = true;
        uint32_t cappedAttribute = 0u;
    };

    inline AbsoluteChanceDropEntry makeAbsolute( ItemId item, float chance, uint32_t minCount, uint32_t maxCount )
    {
        AbsoluteChanceDropEntry entry{};
        entry.dropItemId = item;
        entry.absoluteDropChance = chance;
        entry.minCount = minCount;
        entry.maxCount = maxCount;
        return entry;
    }
    inline WeightedChanceDropEntry makeWeighted( ItemId item, float rangeEnd, uint32_t count )
    {
        WeightedChanceDropEntry entry{};
        entry.dropItemId = item;
        entry.dropChanceRangeEnd = rangeEnd;
        entry.minCount = count;
        // Min and max are the same, so a weighted entry always drops exactly count items.
        entry.maxCount = count;
        return entry;
    }
    inline LootDropTable makeTable( const std::vector< AbsoluteChanceDropEntry >& entries,
                                    const std::vector< WeightedDropGroup >& groups = {} )
    {
        LootDropTable table{};
        // The table only points at the vectors' storage and copies nothing, so the caller's
        // vectors must outlive the table and stay unchanged while it is used.
        table.dropEntries = { entries.data(), uint32_t( entries.size() ) };
        table.weightedGroups = { groups.data(), uint32_t( groups.size() ) };
        return table;
    }

    // Every stack of the ring, in order (the ring is emptied).
    inline std::vector< ItemStack > drain( LootStackRing* pRing )
    {
        std::vector< ItemStack > stacks;
        ItemStack stack{};
        // Pops until pop reports the ring is empty, keeping the order in which the ring yields
        // stacks.
        while( pRing->pop( &stack ) )
        {
            stacks.push_back( stack );
        }
        return stacks;
    }
}  // namespace quor::test
