#pragma once

// The item side of a playing island, over its entity system: the item controller that makes item entities and drops,
// the inventories, the server's item and recipe registries as the island reads them, the crafting stations'
// services, the players' equipment services and the non-player characters' shop trades. They need the item registry
// and the creation-parameter layout of the item templates: until both are set the island makes no item entities.

#include "base/sources/global/rate_limited_warnings.h"
#include "gameplay_components/sources/global/crafting_component.h"
#include "player_control/sources/global/item_controller.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_island/sources/global/island_item_services.h"
#include "vx_island/sources/global/server_accessors.h"

namespace quor
{
    class IslandEntitySystem;
    class IslandPlayerMetrics;

    // The attributes an item's equipment impact describes, from the island's item registry: an entity made for
    // the item (a familiar, a piece of equipment with an entity) starts its impact with them.
    class ItemRegistryEquipmentAttributes final : public ItemEquipmentAttributeSource
    {
      public:
        bool getEquipmentAttributes( uint16_t itemIndex, const AttributeDescription** ppAttributes,
                                     uint64_t* pCount ) override;

        ItemRegistryAccessor* pItems = nullptr;
    };

    class IslandItems
    {
      public:
        // The island's entities the items live among, the metrics their moves and purchases go to and the warnings of
        // refused player actions; set once, before create.
        void wire( IslandEntitySystem* pIslandEntities, IslandPlayerMetrics* pPlayerMetrics,
                   RateLimitedWarnings* pActionWarnings )
        {
            pEntities = pIslandEntities;
            pMetrics = pPlayerMetrics;
            pWarnings = pActionWarnings;
        }
        // Right after the entity system is made: the server's item registry and creation-parameter layout (loaded once
        // for every island), the equipment services and the recipes, whose faulty ones are named once here.
        void create();
        // After the entities are gone.
        void destroy();

        // The island's item registry and creation-parameter layout; either null: no item entities.
        void setItemServices( ItemRegistryAccessor* pItems, const EntityCreationParameterConfig* pParameterConfig );
        ItemController* getItemController();
        // The inventories of the island's entities; null without an entity system.
        InventoryAccessor* getInventoryAccessor();
        // The server's item registry over the island; null without an entity system or when the server gave none.
        ItemRegistryAccessor* getItemRegistry();
        RecipeRegistryAccessor* getRecipeRegistry();
        // What the island's crafting stations work with (the registries, the inventories, the players' recipe
        // availability, the island's metrics); its members are null without an entity system.
        CraftingServices getCraftingServices();
        // The shop trades of the island's non-player characters; null without an entity system.
        TradeServices* getTradeServices();
        // The island's side of the players' equipment controllers, which live in their control components (started
        // as a character is loaded, shut down with its entity); its time and event system brought up to date.
        EquipmentServices* getEquipmentServices();
        // The equipment and trade services brought up to date with the island's time and event system.
        void refresh();

      private:
        bool isCreated() const;

        IslandEntitySystem* pEntities = nullptr;
        IslandPlayerMetrics* pMetrics = nullptr;
        RateLimitedWarnings* pWarnings = nullptr;
        ItemController itemController;
        ServerInventoryAccessor inventories{ nullptr };
        ServerItemRegistryAccessor itemRegistry{ nullptr, 0u, &isEntityItemInfo };
        ServerRecipeRegistryAccessor recipeRegistry{ nullptr };
        IslandEquipmentServices equipmentServices;
        IslandTradeServices tradeServices;
        ItemRegistryEquipmentAttributes equipmentAttributes;
    };
}  // namespace quor
