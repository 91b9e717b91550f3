/*
 * Carries out the trades of a non-player character's shop, and gives items to an inventory when a
 * trade has no source. handleTradeItem chooses buy or sell from the event's inventory ids. Both
 * look the item up through the TradeServices registry and sell table, check that the named slot
 * really holds that item, move stacks between inventories through event sinks owned by each side,
 * and only then change the partner's credits. A step that cannot finish puts back what it already
 * moved, so a refused trade leaves inventories and credits as they were. The saturating helpers
 * keep prices and credit sums within 32 bits.
 */
#include "player_control/sources/global/npc_trade.h"

#include "eventsystem/sources/global/event_system.h"
#include "player_control/sources/global/inventory_actions.h"
#include "player_control/sources/global/item_controller.h"
#include "server_components/sources/global/gameplay_accessors.h"

namespace quor
{
    namespace
    {
        // The source name of the events that buy and sell post; a delivery from nothing posts
        // under its own name instead.
        constexpr const char* TradeSourceName = "NPC";

        // Shop slot j is the j-th slot of the shop's backpack, which starts at slot 0.
        bool isUnlimitedShopSlot( const NpcTradeState& state, uint32_t slot )
        {
            // False without a shop configuration or for a slot past its entries, so such a slot
            // sells from its own stock.
            return state.pShopSlots != nullptr && slot < state.shopSlotCount &&
                   state.pShopSlots[ slot ].unlimitedSupply;
        }

        // The sink reports the inventory changes made through it as changes of owner.
        InventoryEventSink makeTradeSink( EventSystem* pEvents, EntityId owner )
        {
            InventoryEventSink sink;
            sink.pEventSystem = pEvents;
            sink.ownerId = owner;
            return sink;
        }

        // The item the trade names: known to the registry and priced.
        bool findTradeItem( TradeServices* pServices, uint32_t itemId, uint16_t* pItemIndex,
                            const ServerItemInfo** ppItem, uint32_t* pSellValue )
        {
            // Without a registry the outputs are left untouched, which is why the callers
            // initialise them before the call.
            const ItemRegistryAccessor* pItems = pServices->getItems();
            if( pItems == nullptr )
            {
                return false;
            }
            *pItemIndex = InvalidItemIndex;
            *ppItem = nullptr;
            pItems->findItemById( pItemIndex, ppItem, itemId );
            // False for an id the registry does not know or for an item with no sell value, so an
            // unpriced item can be neither bought nor sold.
            return *ppItem != nullptr && *pItemIndex != InvalidItemIndex &&
                   pServices->getItemSellValue( pSellValue, *pItemIndex );
        }

        bool buy( const NpcTradeState& state, const TradeItemEventData& data, TradeServices* pServices )
        {
            // Only the current partner buys: another player's id would spend its credits.
            if( data.targetInventoryId != state.partnerId || state.partnerId == InvalidEntityId || data.count == 0u )
            {
                return false;
            }
            uint16_t itemIndex = InvalidItemIndex;
            const ServerItemInfo* pItem = nullptr;
            uint32_t sellValue = 0u;
            // An entity item is made with its own entity one item at a time, so a request for more
            // than one of it is refused.
            if( !findTradeItem( pServices, data.itemId, &itemIndex, &pItem, &sellValue ) ||
                ( isEntityItemIndex( itemIndex ) && data.count != 1u ) )
            {
                return false;
            }
            // The price is fixed before the credits are read. Example: sell value 3 and count 5
            // give 5 x (3 x 2.0) = 30 credits.
            const uint32_t price = computeShopBuyPrice( sellValue, data.count );
            uint32_t* pCredits = pServices->findPlayerCredits( data.targetInventoryId );
            InventoryAccessor* pInventories = pServices->getInventories();
            if( pCredits == nullptr || *pCredits < price || pInventories == nullptr )
            {
                return false;
            }
            Inventory* pBuyer = pInventories->findInventory( data.targetInventoryId );
            Inventory* pShop = pInventories->findInventory( state.npcId );
            if( pBuyer == nullptr || pShop == nullptr )
            {
                return false;
            }
            // The target slot is chosen before anything moves, so a buyer with no room is refused
            // while both inventories are still untouched.
            const uint16_t targetSlot =
                pBuyer->findTargetSlotForItem( itemIndex, pServices->getItems(), pBuyer->getActionBarRange(),
                                               pBuyer->getBackpackRange(), InventoryNoSlot );
            const ItemStack* pShopSlot = pShop->getSlot( data.sourceSlotIndex );
            // The shop slot must offer the item paid for, or a client could buy any item at any item's price.
            if( targetSlot == InventoryNoSlot || pShopSlot == nullptr ||
                !isSlotInRange( data.sourceSlotIndex, pShop->getBackpackRange() ) ||
                pShopSlot->itemIndex.value != itemIndex )
            {
                return false;
            }
            EventSystem* pEvents = pServices->getEventSystem();
            const InventoryEventSink shopSink = makeTradeSink( pEvents, state.npcId );
            const InventoryEventSink buyerSink = makeTradeSink( pEvents, data.targetInventoryId );
            // An unlimited slot keeps its stack: the items sold are made new instead of being
            // taken from it.
            const bool unlimited = isUnlimitedShopSlot( state, data.sourceSlotIndex );
            ItemStack stack = makeEmptyItemStack();
            if( unlimited )
            {
                // createItemStack gives an empty stack when the item or its entity cannot be made,
                // which ends the trade with nothing changed.
                stack = createItemStack( pServices->getItemController(), itemIndex, data.count );
                if( isItemStackEmpty( stack ) )
                {
                    return false;
                }
            }
            else if( !pShop->takeFromSlot( &stack, data.sourceSlotIndex, data.count, &shopSink ) )
            {
                // Whatever the failed take moved out goes back into the same shop slot.
                pShop->putStackIntoSlot( &stack, pItem, data.sourceSlotIndex, &shopSink );
                return false;
            }
            // putStackIntoSlot shrinks stack to the remainder, so the full bought stack is kept
            // here for undoing and for the pickup event.
            const ItemStack bought = stack;
            pBuyer->putStackIntoSlot( &stack, pItem, targetSlot, &buyerSink );
            if( !isItemStackEmpty( stack ) )
            {
                // Not all of it fits: the part that went in comes back out and nothing is charged.
                const ItemStack placed = itemStackDifference( bought, stack );
                // Example: 10 bought with 4 left over make placed 6, and those 6 are taken back
                // out of the target slot.
                ItemStack back = makeEmptyItemStack();
                pBuyer->takeFromSlot( &back, targetSlot, getItemStackCount( placed ), &buyerSink );
                // Items made for an unlimited slot are destroyed rather than returned, since that
                // slot never lost them.
                if( unlimited )
                {
                    destroyItemStack( pServices->getItemController(), bought );
                    return false;
                }
                ItemStack all = bought;
                // The whole bought stack goes back into the shop's backpack, not necessarily into
                // the slot it came from.
                pushItemStack( pShop, &all, pServices->getItems(), pShop->getBackpackRange(), &shopSink );
                return false;
            }
            // Credits fall only once every item is in the buyer's inventory; the check keeps the
            // subtraction from wrapping below zero.
            if( *pCredits >= price )
            {
                *pCredits -= price;
            }
            // The purchase is reported under the registry's item id, not the item index.
            pServices->reportItemsBought( data.targetInventoryId, pItem->itemId, data.count );
            if( pEvents != nullptr )
            {
                // The pickup event carries the stack as bought, which is also what was placed.
                PickupLootEventData pickup = {};
                pickup.entityId = data.targetInventoryId;
                pickup.itemStack = bought;
                pEvents->postEventData( pickup, TradeSourceName );
            }
            return true;
        }

        // Selling always takes from the partner's inventory; handleTradeItem has already matched
        // the event's source to the partner.
        bool sell( const NpcTradeState& state, const TradeItemEventData& data, TradeServices* pServices )
        {
            if( data.count == 0u )
            {
                return false;
            }
            uint16_t itemIndex = InvalidItemIndex;
            const ServerItemInfo* pItem = nullptr;
            uint32_t sellValue = 0u;
            if( !findTradeItem( pServices, data.itemId, &itemIndex, &pItem, &sellValue ) )
            {
                return false;
            }
            // Selling pays the plain sell value per item, half of what buying the same item costs.
            // Example: sell value 3 and count 5 give 15 credits.
            const uint32_t earnings = computeShopSellEarnings( sellValue, data.count );
            uint32_t* pCredits = pServices->findPlayerCredits( state.partnerId );
            InventoryAccessor* pInventories = pServices->getInventories();
            Inventory* pSeller = pInventories != nullptr ? pInventories->findInventory( state.partnerId ) : nullptr;
            const ItemStack* pSlot = pSeller != nullptr ? pSeller->getSlot( data.sourceSlotIndex ) : nullptr;
            // The slot must hold the item priced, or a cheap item could be sold at a dear item's value.
            if( pCredits == nullptr || pSlot == nullptr || pSlot->itemIndex.value != itemIndex )
            {
                return false;
            }
            EventSystem* pEvents = pServices->getEventSystem();
            const InventoryEventSink sellerSink = makeTradeSink( pEvents, state.partnerId );
            ItemStack taken = makeEmptyItemStack();
            // If the take fails, what it moved goes back into the seller's slot and no credits are
            // paid.
            if( !pSeller->takeFromSlot( &taken, data.sourceSlotIndex, data.count, &sellerSink ) )
            {
                pSeller->putStackIntoSlot( &taken, pItem, data.sourceSlotIndex, &sellerSink );
                return false;
            }
            // The sold items leave the game: an entity item's entity is destroyed, and any other
            // stack is simply not kept.
            destroyItemStack( pServices->getItemController(), taken );
            *pCredits = addCreditsSaturated( *pCredits, earnings );
            if( pEvents != nullptr )
            {
                // The partner's changed credits and inventory are marked for saving.
                MarkAsDirtyForSaveEventData dirty = {};
                dirty.entityId = state.partnerId;
                pEvents->postEventData( dirty, TradeSourceName );
            }
            return true;
        }
    }  // namespace

    uint32_t computeShopBuyPrice( uint32_t sellValue, uint32_t count )
    {
        const double price = double( count ) * ( double( sellValue ) * ShopBuyingFactor );
        // Computed in double so the product cannot wrap. Example: sell value 0xffffffff and count
        // 1 give 8589934590, which reaches the limit and becomes 0xffffffff.
        return price >= 4294967295.0 ? 0xffffffffu : uint32_t( price );
    }

    uint32_t computeShopSellEarnings( uint32_t sellValue, uint32_t count )
    {
        // The 64-bit product of two 32-bit values cannot overflow. Example: 0x10000 x 0x10000 =
        // 0x100000000 exceeds the limit and gives 0xffffffff.
        const uint64_t earnings = uint64_t( sellValue ) * count;
        return earnings > 0xffffffffu ? 0xffffffffu : uint32_t( earnings );
    }

    uint32_t addCreditsSaturated( uint32_t credits, uint32_t earnings )
    {
        // Example: 0xfffffff0 credits plus 0x20 earnings sum to 0x100000010, so the result stays
        // at 0xffffffff.
        const uint64_t sum = uint64_t( credits ) + earnings;
        return sum > 0xffffffffu ? 0xffffffffu : uint32_t( sum );
    }

    bool deliverTradeFromNothing( const TradeItemEventData& data, TradeServices* pServices )
    {
        // Only a trade with no source inventory, a real target and a positive count is delivered.
        if( pServices == nullptr || data.sourceInventoryId != InvalidEntityId ||
            data.targetInventoryId == InvalidEntityId || data.count == 0u )
        {
            return false;
        }
        InventoryAccessor* pInventories = pServices->getInventories();
        const ItemRegistryAccessor* pItems = pServices->getItems();
        Inventory* pTarget = pInventories != nullptr ? pInventories->findInventory( data.targetInventoryId ) : nullptr;
        if( pTarget == nullptr || pItems == nullptr )
        {
            return false;
        }
        uint16_t itemIndex = InvalidItemIndex;
        const ServerItemInfo* pItem = nullptr;
        pItems->findItemById( &itemIndex, &pItem, data.itemId );
        if( pItem == nullptr || itemIndex == InvalidItemIndex )
        {
            return false;
        }
        // The slot is found before the stack is made, so an item with no room never has an entity
        // made for it.
        const uint16_t slot = pTarget->findTargetSlotForItem( itemIndex, pItems, pTarget->getActionBarRange(),
                                                              pTarget->getBackpackRange(), InventoryNoSlot );
        if( slot == InventoryNoSlot )
        {
            return false;
        }
        ItemController* pController = pServices->getItemController();
        ItemStack stack = createItemStack( pController, itemIndex, data.count );
        if( isItemStackEmpty( stack ) )
        {
            return false;
        }
        EventSystem* pEvents = pServices->getEventSystem();
        const InventoryEventSink sink = makeTradeSink( pEvents, data.targetInventoryId );
        // Kept because putStackIntoSlot leaves only the remainder in stack.
        const ItemStack delivered = stack;
        if( !pTarget->putStackIntoSlot( &stack, pItem, slot, &sink ) )
        {
            // Only part of it fits: what went in comes out again, and an entity item's entity goes.
            const ItemStack placed = itemStackDifference( delivered, stack );
            // When nothing went in, there is nothing to take back.
            if( !isItemStackEmpty( placed ) )
            {
                ItemStack back = makeEmptyItemStack();
                pTarget->takeFromSlot( &back, slot, getItemStackCount( placed ), &sink );
            }
            // destroyItemStack acts only on an entity item; any other delivered stack is simply
            // not kept.
            destroyItemStack( pController, delivered );
            return false;
        }
        if( pEvents != nullptr )
        {
            PickupLootEventData pickup = {};
            pickup.entityId = data.targetInventoryId;
            pickup.itemStack = delivered;
            pEvents->postEventData( pickup, "IslandServer" );
        }
        return true;
    }

    bool NPCControlEventHandler::handleTradeItem( const NpcTradeState& state, const TradeItemEventData& data,
                                                  TradeServices* pServices )
    {
        if( pServices == nullptr || state.npcId == InvalidEntityId )
        {
            return false;
        }
        // A trade whose source is the character is a purchase whatever its target; buy then
        // requires the target to be the partner.
        if( data.sourceInventoryId == state.npcId )
        {
            return buy( state, data, pServices );
        }
        // Selling needs the partner as source and the character as target; any other pair of ids
        // changes nothing.
        if( data.sourceInventoryId == state.partnerId && state.partnerId != InvalidEntityId &&
            data.targetInventoryId == state.npcId )
        {
            return sell( state, data, pServices );
        }
        return false;
    }

    void NPCControlEventHandler::handle( const EventHeader* pEvent )
    {
        // The data pointer is cast to the type that the event's signature names; events of any
        // other type fall through both branches and are ignored.
        if( pEvent->type == TradeItemEventData::SignatureCrc )
        {
            (void)handleTradeItem( trade, *static_cast< const TradeItemEventData* >( pEvent->pData ), pServices );
        }
        else if( pEvent->type == GameplayEventData::SignatureCrc && onGameplayEvent != nullptr )
        {
            // Gameplay events go on to the owner only when a callback is set; otherwise they are
            // dropped.
            onGameplayEvent( pOwner, *static_cast< const GameplayEventData* >( pEvent->pData ) );
        }
    }

    void NPCControlEventHandler::appendHandledEventTypes( EventTypeList* pList ) const
    {
        // These are the two types that handle dispatches on.
        pList->append( TradeItemEventData::SignatureCrc );
        pList->append( GameplayEventData::SignatureCrc );
    }
}  // namespace quor
