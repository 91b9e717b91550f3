#pragma once

// The player's side of crafting: which recipes a player may use (its recipe knowledge bits and the levels of the
// crafting stations it has unlocked), whether an inventory holds a recipe's ingredients and tools, moving the
// ingredients into a station's storage as one all-or-nothing step, and giving them back when a job is cancelled.

#include "eventsystem/sources/global/event_system.h"
#include "player_control/sources/global/inventory.h"
#include "vx_world/sources/global/recipe_data.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class EntityConfigProvider;
    class EventSystem;
    class ItemRegistryAccessor;
    class RecipeRegistryAccessor;

    // A crafting station type the player has unlocked and up to which level; type 0 is a free entry.
    struct CraftingStationUnlocks
    {
        uint32_t type;  // CraftingStationTypeId
        uint8_t level;  // CraftingStationLevel
    };
    static_assert( sizeof( CraftingStationUnlocks ) == 8u && offsetof( CraftingStationUnlocks, level ) == 4u );

    // A player's recipe knowledge block: the station unlocks followed by the knowledge bits, published whole.
    struct RecipeKnowledgeBlock
    {
        static constexpr uint32_t StationUnlockCount = 16u;
        static constexpr uint32_t KnowledgeSize = 64u;
        // Only 7 bits of each knowledge byte are used.
        static constexpr uint32_t LearnableRecipeCapacity = KnowledgeSize * 7u;

        CraftingStationUnlocks stationUnlocks[ StationUnlockCount ];
        uint8_t knowledge[ KnowledgeSize ];
    };
    static_assert( sizeof( RecipeKnowledgeBlock ) == 192u && offsetof( RecipeKnowledgeBlock, knowledge ) == 128u );

    // The number of a learnable recipe (mustBeLearned), counted over the registry's learnable recipes in order;
    // RecipeKnowledgeBlock::LearnableRecipeCapacity or more for one that can never be known; 0xffffffff for an
    // unknown id or a recipe that need not be learned.
    uint32_t findLearnableRecipeNumber( RecipeRegistryAccessor* pRecipes, uint32_t recipeId );

    // Sets the recipe's bit when it is learnable (and among the first 448); nothing otherwise.
    void learnRecipe( RecipeKnowledgeBlock* pKnowledge, uint32_t recipeId, RecipeRegistryAccessor* pRecipes );
    bool isRecipeAvailable( const RecipeKnowledgeBlock* pKnowledge, uint32_t recipeId,
                            RecipeRegistryAccessor* pRecipes );
    // Raises the type's entry to the level, or takes the first free entry; nothing when none is free.
    void unlockCraftingStationLevel( CraftingStationUnlocks* pUnlocks, uint32_t stationType, uint8_t level );
    // The player's handler of learnt recipes: each LearnRecipeEventData for its owner sets the recipe's bit.
    class RecipeEventHandler final : public EventHandler
    {
      public:
        RecipeEventHandler() : EventHandler( "RecipeEventHandler" ) {}
        void handle( const EventHeader* pEvent ) override;
        void appendHandledEventTypes( EventTypeList* pList ) const override;

        RecipeKnowledgeBlock* pKnowledge = nullptr;
        EntityId ownerId = InvalidEntityId;
        RecipeRegistryAccessor* pRecipes = nullptr;
    };

    // Load: the knowledge bits of the known ids. Save: the ids of the set bits (at most capacity), answering the count.
    void rebuildRecipeKnowledge( RecipeKnowledgeBlock* pKnowledge, const uint32_t* pKnownIds, uint32_t knownCount,
                                 RecipeRegistryAccessor* pRecipes );
    uint32_t collectKnownRecipes( uint32_t* pKnownIds, uint32_t capacity, const RecipeKnowledgeBlock* pKnowledge,
                                  RecipeRegistryAccessor* pRecipes );

    // Whether the crafter's action bar and backpack hold every ingredient and tool of the recipe; with
    // checkAvailability the crafter's availability test for the recipe (through pAvailability) must pass first.
    bool checkCraftingIngredients( const Inventory* pCrafter, const ItemRegistryAccessor* pItems, EntityId crafterId,
                                   const ServerRecipe* pRecipe, bool checkAvailability,
                                   EntityConfigProvider* pAvailability );

    // A stack of quantity items of the item (an entity item: its index with no entity yet); false when unknown.
    bool makeItemStack( ItemStack* pStack, const RecipeItemStack& recipeStack, const ItemRegistryAccessor* pItems );

    // Takes the ingredients from the crafter's range (raising its slot-changed events) and puts them into the
    // storage range: all of them, or (false) none, with both inventories as they were.
    bool moveCraftingIngredients( Inventory* pCrafter, Inventory* pStorage, EventSystem* pEvents, EntityId crafterId,
                                  InventorySlotRange crafterRange, InventorySlotRange storageRange,
                                  const ItemRegistryAccessor* pItems, const Recipe* pRecipe );
    // Gives one job's ingredients back from the storage range to the crafter's; what does not fit is dropped into the
    // world above the position. False only for an ingredient the registry does not know.
    bool cancelCrafting( Inventory* pCrafter, Inventory* pStorage, EventSystem* pEvents, EntityId crafterId,
                         const Vector3& dropPosition, InventorySlotRange crafterRange, InventorySlotRange storageRange,
                         const ItemRegistryAccessor* pItems, const Recipe* pRecipe );
}  // namespace quor
