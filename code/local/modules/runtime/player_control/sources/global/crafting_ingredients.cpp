/*
 * Tracks which recipes a player knows, checks crafting ingredients, and moves those ingredients
 * between a crafter inventory and a storage inventory. A learnable recipe gets its number from its
 * position among the mustBeLearned recipes in registry order, and that number picks a bit in the
 * knowledge block. findLearnableRecipeNumber, rebuildRecipeKnowledge and collectKnownRecipes all
 * count the same way, so a bit only keeps its meaning while the registry order stays the same.
 * Recipes without a bit are decided by the station unlocks. moveCraftingIngredients takes
 * ingredients from the crafter into storage and rolls back from slot snapshots on failure.
 * cancelCrafting moves them back and drops as loot whatever does not fit.
 */
#include "player_control/sources/global/crafting_ingredients.h"

#include "base/sources/global/trace.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_system.h"
#include "player_control/sources/global/item_controller.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Returned when the recipe is not found, or is found but does not have to be learned.
        constexpr uint32_t NotLearnable = 0xffffffffu;
        constexpr const char* CancelSourceName = "cancelCrafting";

        const ServerRecipe* getRecipe( RecipeRegistryAccessor* pRecipes, uint32_t index )
        {
            const ServerRecipe* pRecipe = nullptr;
            // Indices of 0xffff and above are refused before narrowing to uint16_t, and a failed
            // lookup also gives null.
            return index < 0xffffu && pRecipes->getRecipeByIndex( &pRecipe, uint16_t( index ) ) ? pRecipe : nullptr;
        }

        uint32_t getRecipeCount( RecipeRegistryAccessor* pRecipes )
        {
            const uint32_t count = pRecipes != nullptr ? pRecipes->getRecipeCount() : 0u;
            // A null registry counts as empty, and the count is capped at 0xffff to match the
            // range getRecipe accepts.
            return count < 0xffffu ? count : 0xffffu;
        }

        // Knowledge bit n lives in bit n mod 7 of byte n div 7.
        bool isKnowledgeBitSet( const RecipeKnowledgeBlock* pKnowledge, uint32_t number )
        {
            // For example, number 10 reads bit 3 of byte 1. Numbers at or past the capacity always
            // read as not known.
            return number < RecipeKnowledgeBlock::LearnableRecipeCapacity &&
                   ( pKnowledge->knowledge[ number / 7u ] & ( 1u << ( number % 7u ) ) ) != 0u;
        }

        void setKnowledgeBit( RecipeKnowledgeBlock* pKnowledge, uint32_t number )
        {
            // Numbers past the capacity are dropped without notice.
            if( number < RecipeKnowledgeBlock::LearnableRecipeCapacity )
            {
                pKnowledge->knowledge[ number / 7u ] =
                    uint8_t( pKnowledge->knowledge[ number / 7u ] | ( 1u << ( number % 7u ) ) );
            }
        }

        // The slots of an inventory as they are; restoring raises the slot-changed event of each slot it changes.
        struct SlotSnapshot
        {
            ItemStack slots[ InventoryConfig_MaxSlotCount ];
            // Number of valid entries in slots, which is never more than
            // InventoryConfig_MaxSlotCount.
            uint32_t count;
        };
        void takeSnapshot( SlotSnapshot* pSnapshot, const Inventory* pInventory )
        {
            const uint32_t count = pInventory->getUsableSlotCount();
            // Clamped so that an inventory reporting more usable slots than the array holds cannot
            // write past it.
            pSnapshot->count = count < InventoryConfig_MaxSlotCount ? count : InventoryConfig_MaxSlotCount;
            for( uint32_t slot = 0u; slot < pSnapshot->count; ++slot )
            {
                pSnapshot->slots[ slot ] = pInventory->pSlots[ slot ];
            }
        }
        void restoreSnapshot( Inventory* pInventory, const SlotSnapshot& snapshot, const InventoryEventSink* pSink )
        {
            // Also bounded by the current usable count, in case the inventory now has fewer slots
            // than when the snapshot was taken.
            for( uint32_t slot = 0u; slot < snapshot.count && slot < pInventory->getUsableSlotCount(); ++slot )
            {
                // Slots that already match the snapshot are skipped, so they raise no event.
                if( isSameItemStack( pInventory->pSlots[ slot ], snapshot.slots[ slot ] ) )
                {
                    continue;
                }
                pInventory->pSlots[ slot ] = snapshot.slots[ slot ];
                // With a null sink or no event system, the slot is restored silently. The storage
                // restore relies on this.
                if( pSink != nullptr && pSink->pEventSystem != nullptr )
                {
                    InventorySlotChangedEventData changed{};
                    changed.sourceId = pSink->ownerId;
                    changed.inventorySlotIndex = uint16_t( slot );
                    pSink->pEventSystem->postEventData( changed, pSink->pSourceName );
                }
            }
        }

        uint32_t countItem( const Inventory* pInventory, uint16_t itemIndex )
        {
            // Only the action bar and backpack ranges are counted. Items in any other slot range
            // do not satisfy a recipe.
            return pInventory->countItemInRange( itemIndex, pInventory->getActionBarRange() ) +
                   pInventory->countItemInRange( itemIndex, pInventory->getBackpackRange() );
        }

        bool hasStacks( const Inventory* pCrafter, const ItemRegistryAccessor* pItems,
                        const ds::DynamicArray< const RecipeItemStack >& stacks )
        {
            for( uint64_t index = 0u; index < stacks.count; ++index )
            {
                uint16_t itemIndex = InvalidItemIndex;
                const ServerItemInfo* pItem = nullptr;
                pItems->findItemById( &itemIndex, &pItem, stacks.pData[ index ].itemId );
                // An item id the registry does not know fails the whole check, the same as having
                // too few items.
                if( pItem == nullptr || itemIndex == InvalidItemIndex ||
                    countItem( pCrafter, itemIndex ) < stacks.pData[ index ].quantity )
                {
                    return false;
                }
            }
            return true;
        }
    }  // namespace

    uint32_t findLearnableRecipeNumber( RecipeRegistryAccessor* pRecipes, uint32_t recipeId )
    {
        // Counts the mustBeLearned recipes before the match. With registry order [A learnable, B
        // not, C learnable], C gets 1 and B gets NotLearnable. Null entries are skipped without
        // counting.
        uint32_t number = 0u;
        const uint32_t count = getRecipeCount( pRecipes );
        for( uint32_t index = 0u; index < count; ++index )
        {
            const ServerRecipe* pRecipe = getRecipe( pRecipes, index );
            if( pRecipe == nullptr )
            {
                continue;
            }
            // Recipe id 0 never matches, so it always gives NotLearnable.
            if( pRecipe->recipeId == recipeId && recipeId != 0u )
            {
                return pRecipe->mustBeLearned ? number : NotLearnable;
            }
            number += pRecipe->mustBeLearned ? 1u : 0u;
        }
        return NotLearnable;
    }

    void learnRecipe( RecipeKnowledgeBlock* pKnowledge, uint32_t recipeId, RecipeRegistryAccessor* pRecipes )
    {
        const uint32_t number = findLearnableRecipeNumber( pRecipes, recipeId );
        // Unknown recipes and recipes that need no learning leave the knowledge block untouched.
        if( number != NotLearnable )
        {
            setKnowledgeBit( pKnowledge, number );
        }
    }

    void RecipeEventHandler::handle( const EventHeader* pEvent )
    {
        // Ignores other event types, events without data, and handlers with no knowledge block to
        // write.
        if( pEvent->type != LearnRecipeEventData::SignatureCrc || pEvent->pData == nullptr || pKnowledge == nullptr )
        {
            return;
        }
        const LearnRecipeEventData* pLearn = static_cast< const LearnRecipeEventData* >( pEvent->pData );
        // Only learn events addressed to this handler's owner are applied.
        if( pLearn->studentId == ownerId )
        {
            learnRecipe( pKnowledge, pLearn->recipeId, pRecipes );
        }
    }

    void RecipeEventHandler::appendHandledEventTypes( EventTypeList* pList ) const
    {
        pList->append( LearnRecipeEventData::SignatureCrc );
    }

    bool isRecipeAvailable( const RecipeKnowledgeBlock* pKnowledge, uint32_t recipeId,
                            RecipeRegistryAccessor* pRecipes )
    {
        const ServerRecipe* pRecipe = nullptr;
        // findRecipeById signals a miss with 0xffff, and a null recipe pointer is treated the same
        // way.
        if( pKnowledge == nullptr || pRecipes == nullptr ||
            static_cast< const RecipeRegistryAccessor* >( pRecipes )->findRecipeById( &pRecipe, recipeId ) == 0xffffu ||
            pRecipe == nullptr )
        {
            return false;
        }
        if( pRecipe->mustBeLearned )
        {
            const uint32_t number = findLearnableRecipeNumber( pRecipes, recipeId );
            // A learnable recipe that has a bit is decided by that bit alone, and station unlocks
            // are not consulted.
            if( number < RecipeKnowledgeBlock::LearnableRecipeCapacity )
            {
                return isKnowledgeBitSet( pKnowledge, number );
            }
        }
        // Recipes that need not be learned, and learnable ones past the bits, follow the station unlocks.
        if( pRecipe->craftingStationType == 0u )
        {
            // Station type 0 marks a recipe without a station, and without a bit such a recipe is
            // never available.
            return false;
        }
        bool found = false;
        // Any matching unlock entry with a lower level denies the recipe, and at least one
        // matching entry is needed. A recipe needing level 2 with an unlock at level 1 gives
        // false.
        for( const CraftingStationUnlocks& unlock : pKnowledge->stationUnlocks )
        {
            if( unlock.type == pRecipe->craftingStationType )
            {
                if( unlock.level < pRecipe->craftingStationLevel )
                {
                    return false;
                }
                found = true;
            }
        }
        return found;
    }

    void unlockCraftingStationLevel( CraftingStationUnlocks* pUnlocks, uint32_t stationType, uint8_t level )
    {
        // The first pass only ever raises the level of an existing entry, never lowers it.
        for( uint32_t index = 0u; index < RecipeKnowledgeBlock::StationUnlockCount; ++index )
        {
            if( pUnlocks[ index ].type == stationType )
            {
                if( level > pUnlocks[ index ].level )
                {
                    pUnlocks[ index ].level = level;
                }
                return;
            }
        }
        // The second pass takes the first free entry, where type 0 means free. When all entries
        // are taken, the unlock is dropped silently.
        for( uint32_t index = 0u; index < RecipeKnowledgeBlock::StationUnlockCount; ++index )
        {
            if( pUnlocks[ index ].type == 0u )
            {
                pUnlocks[ index ].type = stationType;
                pUnlocks[ index ].level = level;
                return;
            }
        }
    }

    void rebuildRecipeKnowledge( RecipeKnowledgeBlock* pKnowledge, const uint32_t* pKnownIds, uint32_t knownCount,
                                 RecipeRegistryAccessor* pRecipes )
    {
        // Only the recipe bits are cleared, and station unlocks stay as they are.
        memset( pKnowledge->knowledge, 0, sizeof( pKnowledge->knowledge ) );
        uint32_t number = 0u;
        const uint32_t count = getRecipeCount( pRecipes );
        // Stops once capacity learnable recipes have been numbered. Known ids that match no
        // learnable recipe are dropped.
        for( uint32_t index = 0u; index < count && number < RecipeKnowledgeBlock::LearnableRecipeCapacity; ++index )
        {
            const ServerRecipe* pRecipe = getRecipe( pRecipes, index );
            if( pRecipe == nullptr || !pRecipe->mustBeLearned )
            {
                continue;
            }
            for( uint32_t known = 0u; known < knownCount; ++known )
            {
                if( pKnownIds[ known ] == pRecipe->recipeId )
                {
                    setKnowledgeBit( pKnowledge, number );
                    break;
                }
            }
            // Advances for every learnable recipe, known or not, so the numbering matches
            // findLearnableRecipeNumber.
            ++number;
        }
    }

    uint32_t collectKnownRecipes( uint32_t* pKnownIds, uint32_t capacity, const RecipeKnowledgeBlock* pKnowledge,
                                  RecipeRegistryAccessor* pRecipes )
    {
        uint32_t written = 0u;
        uint32_t number = 0u;
        const uint32_t count = getRecipeCount( pRecipes );
        for( uint32_t index = 0u; index < count && number < RecipeKnowledgeBlock::LearnableRecipeCapacity; ++index )
        {
            const ServerRecipe* pRecipe = getRecipe( pRecipes, index );
            if( pRecipe == nullptr || !pRecipe->mustBeLearned )
            {
                continue;
            }
            // Known recipes past capacity are skipped, and the return value counts only the ids
            // actually written.
            if( isKnowledgeBitSet( pKnowledge, number ) && written < capacity )
            {
                pKnownIds[ written++ ] = pRecipe->recipeId;
            }
            ++number;
        }
        return written;
    }

    bool checkCraftingIngredients( const Inventory* pCrafter, const ItemRegistryAccessor* pItems, EntityId crafterId,
                                   const ServerRecipe* pRecipe, bool checkAvailability,
                                   EntityConfigProvider* pAvailability )
    {
        if( pCrafter == nullptr || pItems == nullptr || pRecipe == nullptr )
        {
            return false;
        }
        // Availability is checked only when asked for, and then a missing provider counts as
        // unavailable.
        if( checkAvailability &&
            ( pAvailability == nullptr || !pAvailability->isRecipeAvailable( crafterId, pRecipe->recipeId ) ) )
        {
            return false;
        }
        // Both the ingredients and the tools must be present in the required quantities. Only the
        // ingredients are moved by moveCraftingIngredients.
        return hasStacks( pCrafter, pItems, pRecipe->ingredients ) && hasStacks( pCrafter, pItems, pRecipe->tools );
    }

    bool makeItemStack( ItemStack* pStack, const RecipeItemStack& recipeStack, const ItemRegistryAccessor* pItems )
    {
        uint16_t itemIndex = InvalidItemIndex;
        const ServerItemInfo* pItem = nullptr;
        if( pItems != nullptr )
        {
            pItems->findItemById( &itemIndex, &pItem, recipeStack.itemId );
        }
        // An unknown item or a null registry gives an empty stack and false.
        if( pItem == nullptr || itemIndex == InvalidItemIndex )
        {
            *pStack = makeEmptyItemStack();
            return false;
        }
        *pStack = makeItemStack( itemIndex, isEntityItemIndex( itemIndex ) ? NoPideId : recipeStack.quantity );
        return true;
    }

    bool moveCraftingIngredients( Inventory* pCrafter, Inventory* pStorage, EventSystem* pEvents, EntityId crafterId,
                                  InventorySlotRange crafterRange, InventorySlotRange storageRange,
                                  const ItemRegistryAccessor* pItems, const Recipe* pRecipe )
    {
        // A null recipe or one without ingredients needs no transfer and counts as success.
        if( pRecipe == nullptr || pRecipe->ingredients.count == 0u )
        {
            return true;
        }
        // Too many ingredients are refused before any slot changes, so no rollback is needed.
        if( pCrafter == nullptr || pStorage == nullptr || pRecipe->ingredients.count > MaxRecipeIngredientCount )
        {
            return false;
        }
        // The rollback puts every slot back as it was: pushing the taken stacks back would refill partial stacks
        // first and could leave the player's items in other slots than before.
        SlotSnapshot crafterBefore;
        SlotSnapshot storageBefore;
        takeSnapshot( &crafterBefore, pCrafter );
        takeSnapshot( &storageBefore, pStorage );
        // Removals from the crafter raise slot events through this sink, while pushes into storage
        // are given no sink.
        InventoryEventSink crafterSink;
        crafterSink.pEventSystem = pEvents;
        crafterSink.ownerId = crafterId;
        for( uint64_t index = 0u; index < pRecipe->ingredients.count; ++index )
        {
            ItemStack stack;
            // Any ingredient that fails ends the move. An unknown item, a failed removal, or a
            // push that leaves a remainder all count as failure, but a push that reports false
            // with an empty stack counts as done.
            if( !makeItemStack( &stack, pRecipe->ingredients.pData[ index ], pItems ) ||
                !removeItemStack( pCrafter, &stack, crafterRange, &crafterSink ) ||
                ( !pushItemStack( pStorage, &stack, pItems, storageRange ) && !isItemStackEmpty( stack ) ) )
            {
                restoreSnapshot( pCrafter, crafterBefore, &crafterSink );
                // The storage restore passes no sink, so only the crafter's restored slots raise
                // events.
                restoreSnapshot( pStorage, storageBefore, nullptr );
                return false;
            }
        }
        return true;
    }

    bool cancelCrafting( Inventory* pCrafter, Inventory* pStorage, EventSystem* pEvents, EntityId crafterId,
                         const Vector3& dropPosition, InventorySlotRange crafterRange, InventorySlotRange storageRange,
                         const ItemRegistryAccessor* pItems, const Recipe* pRecipe )
    {
        if( pRecipe == nullptr || pCrafter == nullptr || pStorage == nullptr )
        {
            return false;
        }
        InventoryEventSink crafterSink;
        crafterSink.pEventSystem = pEvents;
        crafterSink.ownerId = crafterId;
        for( uint64_t index = 0u; index < pRecipe->ingredients.count; ++index )
        {
            const RecipeItemStack& ingredient = pRecipe->ingredients.pData[ index ];
            ItemStack stack;
            if( !makeItemStack( &stack, ingredient, pItems ) )
            {
                // An unknown ingredient stops the loop, and ingredients already handled stay where
                // they were moved.
                return false;
            }
            // The removal result is not checked. Each ingredient is handled on its own, and what
            // is left in stack after the push back is dropped as loot.
            removeItemStack( pStorage, &stack, storageRange );
            if( isItemStackEmpty( stack ) || pushItemStack( pCrafter, &stack, pItems, crafterRange, &crafterSink ) ||
                isItemStackEmpty( stack ) )
            {
                continue;
            }
            traceVerbose( "[cancelCrafting] Couldn't transfer ingredient stack 0x%08x of size %u back to crafter's "
                          "inventory!\n",
                          ingredient.itemId, uint32_t( ingredient.quantity ) );
            // The drop is raised one unit above dropPosition, with identity orientation and no
            // dropping entity.
            LootDropItemStackEventData drop{};
            drop.dropStyle = LootDropStyle_Default;
            drop.position = dropPosition;
            drop.position.y += 1.0f;
            drop.lootSourceOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            drop.itemStack = stack;
            drop.droppingEntityId = InvalidEntityId;
            // Without an event system, the left-over stack is neither returned nor dropped.
            if( pEvents != nullptr )
            {
                pEvents->postEventData( drop, CancelSourceName );
            }
        }
        // Still true when some ingredients had to be dropped instead of returned.
        return true;
    }
}  // namespace quor
