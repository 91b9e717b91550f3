/*
 * Carries out a player's pickup of a loot stack as a move into that player's inventory. The check
 * impact accepts every pickup. Collecting pushes the stack into target slots one at a time until
 * it is empty, no slot is found, a push returns true, or a push takes nothing. It then posts a
 * pickup event for what was taken. The stack passed in is left holding whatever did not fit.
 */
#include "loot/sources/global/loot_pickup.h"

#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/gameplay_accessors.h"

namespace quor
{
    bool CollectIntoInventoryStandIn::checkPickup( const ServerItemInfo*, const ItemStack&, EntityId, EntityId )
    {
        return true;
    }

    bool CollectIntoInventoryStandIn::collectPickup( const ServerItemInfo*, ItemStack* pStack, EntityId,
                                                     EntityId player )
    {
        Inventory* pInventory = pInventories != nullptr ? pInventories->findInventory( player ) : nullptr;
        // Without inventory services, without an inventory for this player, or with an empty
        // stack, nothing is collected and no event is posted.
        if( pInventory == nullptr || isItemStackEmpty( *pStack ) )
        {
            return false;
        }
        // Kept unchanged so the amount taken can be counted afterwards and an entity item can be
        // reported as it was.
        const ItemStack before = *pStack;
        // The sink hands the player and this impact's name to each push, for the events the
        // inventory posts.
        InventoryEventSink sink;
        sink.pEventSystem = pEventSystem;
        sink.ownerId = player;
        sink.pSourceName = "CollectItemStackImpact";
        while( !isItemStackEmpty( *pStack ) )
        {
            const uint16_t slot = pInventory->findTargetSlotForItem( pStack->itemIndex.value, pItems,
                                                                     pInventory->getActionBarRange(),
                                                                     pInventory->getBackpackRange(), InventoryNoSlot );
            const uint32_t countBefore = getItemStackCount( *pStack );
            // Either no target slot or a push that returns true ends the loop.
            if( slot == InventoryNoSlot || pushItemStackToSlot( pInventory, pStack, pItems, slot, &sink ) )
            {
                break;
            }
            // A slot that took nothing would be found again.
            if( getItemStackCount( *pStack ) == countBefore )
            {
                break;
            }
        }
        // Worked example: 10 units before and 3 left after the loop gives 7 taken.
        const uint32_t taken = getItemStackCount( before ) - getItemStackCount( *pStack );
        if( taken == 0u )
        {
            return false;
        }
        if( pEventSystem != nullptr )
        {
            PickupLootEventData pickup{};
            pickup.entityId = player;
            // An entity item is reported as its original stack. An ordinary item is reported as a
            // stack of only the taken count, which is 7 in the example above.
            pickup.itemStack = isEntityItemIndex( before.itemIndex.value )
                                   ? before
                                   : makeItemStack( before.itemIndex.value, uint16_t( taken ) );
            pEventSystem->postEventData( pickup, "CollectItemStackImpact" );
        }
        return true;
    }
}  // namespace quor
