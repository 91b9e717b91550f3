#pragma once

// What the server does with a player's inventory actions (move or swap one stack, move a range, create an item,
// remove items) and with a trade at a non-player character's shop. Every id, slot and count in an action comes from
// a client: an inventory is named by its owner entity's id and only the player's own inventory, or the inventories
// the caller grants for the player's current interaction or trade, may be used; slots are checked against the
// inventory before use.

#include "base/sources/global/rate_limited_warnings.h"
#include "math/sources/global/math_types.h"
#include "player_control/sources/global/inventory.h"

#include <cstdint>

namespace quor
{
    class ItemController;

    // The action records, at the layouts the client's codec fills.
    struct InventoryTransferEventData
    {
        uint16_t sourceInventoryId;
        uint16_t sourceSlotIndex;
        uint16_t targetInventoryId;  // 0xffff: drop into the world
        uint16_t targetSlotIndex;    // 0xffff: placed automatically
        bool switchSlots;
        uint16_t stackSize;  // 0xffff: the whole stack
    };
    struct InventoryTransferBulkEventData
    {
        uint16_t sourceInventoryId;
        uint16_t sourceStartSlotIndex;
        uint16_t sourceEndSlotIndex;
        uint16_t targetInventoryId;
        uint16_t targetStartSlotIndex;
        uint16_t targetEndSlotIndex;
        bool onlyStockUpExistingItems;
    };
    struct CreateItemEventData
    {
        uint32_t itemId;
        uint16_t targetInventoryId;
        uint16_t targetSlotIndex;
    };
    struct RemoveItemsAction
    {
        uint16_t inventoryId;
        uint16_t startSlotIndex;
        uint16_t endSlotIndex;
    };

    constexpr uint16_t InventoryDropIntoWorld = 0xffffu;
    constexpr uint16_t InventoryAutomaticSlot = 0xffffu;
    constexpr uint16_t InventoryWholeStack = 0xffffu;
    constexpr uint32_t InventoryActionGrantCapacity = 2u;

    // Where moved items are counted for the game's metrics; the island hands its collector through this.
    class ItemTransferMetrics
    {
      public:
        // Items of the item id went from the source owner's inventory to the target owner's.
        virtual void reportItemsMoved( EntityId sourceOwner, EntityId targetOwner, uint32_t itemId,
                                       uint16_t count ) = 0;

      protected:
        ~ItemTransferMetrics() = default;
    };

    // The island services and the acting player that the handlers need; the caller fills one per applied state.
    struct InventoryActionServices
    {
        InventoryAccessor* pInventories = nullptr;
        const ItemRegistryAccessor* pItems = nullptr;
        EventSystem* pEventSystem = nullptr;
        ItemController* pItemController = nullptr;  // makes and destroys the entities of entity items; may be null
        EntityId playerId = InvalidEntityId;
        Vector3 playerPosition = {};
        Quaternion playerOrientation = { 0.0f, 0.0f, 0.0f, 1.0f };
        uint32_t simulationTimeIndex = 0u;  // of the input being applied
        // Besides the player's own: the entities whose inventories the player may use now (the entity of its current
        // interaction, its trade partner), already checked by the caller against the player's group's rights.
        EntityId grantedInventoryIds[ InventoryActionGrantCapacity ] = { InvalidEntityId, InvalidEntityId };
        // A granted inventory the player may take from but not put into; InvalidEntityId: none.
        EntityId takeOnlyInventoryId = InvalidEntityId;
        // A granted inventory whose crafting ingredient storage holds the ingredients of queued jobs: they belong to
        // the jobs, so no action may take from those slots or put into them; InvalidEntityId: none.
        EntityId jobHeldInventoryId = InvalidEntityId;
        // Refusals that a client can cause at will are traced through this table, keyed by the player.
        RateLimitedWarnings* pWarnings = nullptr;
        uint64_t now = 0u;
        ItemTransferMetrics* pMetrics = nullptr;  // may be null
    };

    // Whether the player may use the inventory of the entity: its own or a granted one. Others are refused with a
    // rate-limited warning.
    bool isInventoryAccessAllowed( const InventoryActionServices& services, EntityId inventoryId,
                                   const char* pActionName );

    // The player's hands are tied (no slot of the equipment range or the action bar may be used) while its blocking
    // end is at or after the input's tick.
    constexpr bool isPlayerBlocked( uint32_t currentBlockingEndTimeIndex, uint32_t simulationTimeIndex )
    {
        return currentBlockingEndTimeIndex >= simulationTimeIndex;
    }

    // Answers the number of items moved (or dropped into the world).
    uint32_t handleInventoryTransferAction( const InventoryTransferEventData& data,
                                            const InventoryActionServices& services,
                                            uint32_t currentBlockingEndTimeIndex );
    void handleInventoryTransferBulkAction( const InventoryTransferBulkEventData& data,
                                            const InventoryActionServices& services,
                                            uint32_t currentBlockingEndTimeIndex );
    void handleCreateItemAction( const CreateItemEventData& data, const InventoryActionServices& services,
                                 uint32_t currentBlockingEndTimeIndex );
    void handleRemoveItemAction( const RemoveItemsAction& data, const InventoryActionServices& services,
                                 uint32_t currentBlockingEndTimeIndex );

}  // namespace quor
