#pragma once

// Drop tables evaluated into item stacks. Every random draw comes from the caller's generator in a fixed order: one
// per absolute entry, one per weighted group, one per firing group's pick and one count per dropped entry; nothing
// else draws, so the same seed always drops the same loot.

#include "player_control/sources/global/inventory.h"
#include "vx_world/sources/global/loot_drop_table.h"

#include <cstdint>

namespace quor
{
    struct MersenneTwister;
    struct ServerItemInfo;
    struct LootDropTableReference;
    class ItemRegistryAccessor;

    // A fixed ring of item stacks: written at the write index, read at the read index, both wrapping.
    struct LootStackRing
    {
        ItemStack* pStacks;
        uint32_t capacity;
        uint32_t count;
        uint32_t readIndex;
        uint32_t writeIndex;

        // False when the ring is full (nothing written).
        bool push( const ItemStack& stack );
        // False when the ring is empty.
        bool pop( ItemStack* pStack );
        bool isFull() const { return count >= capacity; }
    };

    template< uint32_t Capacity >
    struct LootStackRingOf : LootStackRing
    {
        ItemStack storage[ Capacity ];
        LootStackRingOf() : LootStackRing{ storage, Capacity, 0u, 0u, 0u }, storage{} {}
        LootStackRingOf( const LootStackRingOf& ) = delete;
        LootStackRingOf& operator=( const LootStackRingOf& ) = delete;
    };
    constexpr uint32_t LootTableRingCapacity = 64u;

    enum LootDropResult : uint32_t
    {
        LootDropResult_Ok = 0,
        LootDropResult_UnknownItem = 1,
        LootDropResult_RingFull = 2,
    };

    // What drop-table evaluation asks of the island about its players: how many are live, and the facts behind the
    // chance factor of an entry's item.
    class LootPlayerFacts
    {
      public:
        // Live ServerPlayerControlComponents of the island.
        virtual uint8_t getLivePlayerCount() = 0;
        // True when the item requires no character class, or any live player has one it allows.
        virtual bool isItemRequirementMetByAnyPlayer( const ServerItemInfo* pItem ) = 0;
        // The recipe the item's definition names; 0 for none.
        virtual uint32_t getItemRecipeId( const ServerItemInfo* pItem ) = 0;
        // Every live player knows the recipe.
        virtual bool doAllPlayersKnowRecipe( uint32_t recipeId ) = 0;
        // For the first recipe with the id: false when its output item is unknown; otherwise *pUsable tells whether
        // any live player meets the output item's class requirements.
        virtual bool findRecipeOutputUsable( uint32_t recipeId, bool* pUsable ) = 0;
        // 1.0 when every live player's attribute A is at least its attribute B, else 0.0.
        virtual float allPlayersAttributeAtLeast( uint32_t attributeA, uint32_t attributeB ) = 0;

      protected:
        ~LootPlayerFacts() = default;
    };

    struct LootEvaluationContext
    {
        MersenneTwister* pRandom;
        const ItemRegistryAccessor* pItems;
        LootPlayerFacts* pPlayers;
    };

    // The draw of a chance: uniform in [0, 99.99999).
    constexpr float LootChanceDrawEnd = 99.99999f;
    constexpr float LootLowChanceFactor = 0.1f;

    // Evaluates one table into the ring: LootDropResult_RingFull when the ring filled (the evaluation stopped at
    // once), otherwise LootDropResult_Ok. Traces the number of entries that dropped.
    uint32_t processLootDropTable( LootStackRing* pRing, const LootEvaluationContext& context,
                                   const LootDropTable& table );
    // Pushes one entry's stacks: the count drawn from its range and split by its largest stack size, one unit stack
    // per item for an entity item, repeated per live player when it scales. LootDropResult_UnknownItem for an item the
    // registry does not know (stacks pushed before stay), LootDropResult_RingFull when a push found the ring full.
    uint32_t dropLootEntry( LootStackRing* pRing, const ItemRegistryAccessor* pItems, MersenneTwister* pRandom,
                            const BaseDropEntry& entry, uint8_t playerCount );
    // The same with the count given by the caller, pushed as one stack (as unit stacks for an entity item).
    uint32_t dropLootEntryCount( LootStackRing* pRing, const ItemRegistryAccessor* pItems, const BaseDropEntry& entry,
                                 uint16_t count, uint8_t playerCount );
    // The chance factor of an entry's item, in [0, 1]: 0 for an unknown item (traced), 0.1 where no live player could
    // use the item or its recipe, or where every player already knows the recipe or has the regeneration it gives.
    float calculateDroppedScalar( const LootEvaluationContext& context, const BaseDropEntry& entry );

    // The first reference of the list with the CRC; null for 0 or when none matches.
    const LootDropTableReference* findLootDropTable( const LootDropTableReference* pTables, uint64_t count,
                                                     uint32_t crc );
    // The table of the CRC in the list, or null (unknown, 0, or a reference that leads nowhere).
    const LootDropTable* findLootDropTableData( const LootDropTableReference* pTables, uint64_t count, uint32_t crc );

    // The attribute ids of the regeneration caps (case-folded CRC-32 of the names).
    constexpr uint32_t LootAttribute_Health = 0xceda2313u;
    constexpr uint32_t LootAttribute_HealthCap = 0x7c323e60u;
    constexpr uint32_t LootAttribute_Mana = 0x60d64632u;
    constexpr uint32_t LootAttribute_ManaCap = 0xb77b3e13u;
    constexpr uint32_t LootAttribute_CharacterLevel = 0xd033a890u;
    constexpr uint32_t LootAttribute_CharacterLevelCap = 0x1b0da612u;
}  // namespace quor
