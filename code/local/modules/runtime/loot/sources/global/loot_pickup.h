#pragma once

// What the loot components need of their island besides the entity and event systems: items, item entities,
// attributes, the players' pickup of an item (its check and collect impacts), where entities stand and the session's
// gameplay settings. A service an island does not have is null, and what needs it does nothing.

#include "player_control/sources/global/inventory.h"

#include <cstdint>

namespace quor
{
    class EventSystem;
    class ImpactFinder;
    class InventoryAccessor;
    class ItemController;
    class ItemRegistryAccessor;
    class PositionProvider;
    struct ServerItemInfo;

    // The item's impacts of picking it up, each run once for the loot entity and the player with the stack as user
    // data.
    class LootPickupImpacts
    {
      public:
        // The item's check impact: false when it refuses the player (true without one).
        virtual bool checkPickup( const ServerItemInfo* pItem, const ItemStack& stack, EntityId loot,
                                  EntityId player ) = 0;
        // The item's collect impact: its result (false without one); the stack keeps what was not collected.
        virtual bool collectPickup( const ServerItemInfo* pItem, ItemStack* pStack, EntityId loot,
                                    EntityId player ) = 0;

      protected:
        ~LootPickupImpacts() = default;
    };

    struct LootComponentServices
    {
        ItemRegistryAccessor* pItems = nullptr;
        ItemController* pItemController = nullptr;
        ImpactFinder* pImpacts = nullptr;
        LootPickupImpacts* pPickup = nullptr;
        PositionProvider* pPositions = nullptr;
        const uint32_t* pGameplaySettings = nullptr;
    };
}  // namespace quor
