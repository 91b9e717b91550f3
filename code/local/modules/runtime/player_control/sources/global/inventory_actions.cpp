/*
 * Resolves and carries out a player's inventory actions: moving stacks between slots or
 * inventories, dropping them into the world, pushing a range into another inventory, and creating
 * or destroying items. Every handler first finds each inventory through the access check (the
 * player's own id or a granted id), refuses a target that is take-only, then refuses slots that
 * are locked while the player is blocked (equipment and action bar) or ingredient storage owned by
 * jobs. The moves go through Inventory's take, put and clear calls, each with a sink naming that
 * inventory's owner so slot-changed events carry the right entity. Everything shared comes in
 * through the const InventoryActionServices, and moved counts are reported to its metrics when it
 * has them.
 */
#include "player_control/sources/global/inventory_actions.h"

#include "player_control/sources/global/item_controller.h"

#include "base/sources/global/trace.h"
#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    namespace
    {
        // Arguments are the action name, the player id and the inventory's entity id; used when
        // the access check refuses.
        constexpr const char* s_pRefusedFormat =
            "[ServerPlayerControlComponent::%s] Player %u may not use the inventory of entity %u.\n";
        // Same arguments; used both when a take-only inventory is named as target and when a swap
        // would put a stack into one.
        constexpr const char* s_pTakeOnlyFormat =
            "[ServerPlayerControlComponent::%s] Player %u may only take from the inventory of entity %u.\n";

        // A client names inventories at will: each missing-inventory line goes through the player's rate limit.
        template< typename... Args >
        void warnForPlayer( const InventoryActionServices& services, const char* pFormat, const Args&... args )
        {
            // With a warnings object, the line goes through traceRateLimited keyed on the player
            // id at services.now; without one it is a plain warning on every call.
            if( services.pWarnings != nullptr )
            {
                traceRateLimited( services.pWarnings, services.now, TraceLevel_Warning, services.playerId, pFormat,
                                  args... );
                return;
            }
            traceWarning( pFormat, args... );
        }

        // Only the event system, owner, rate limit and time are set; the source name keeps the
        // struct's default.
        InventoryEventSink makeSink( const InventoryActionServices& services, EntityId ownerId )
        {
            InventoryEventSink sink;
            sink.pEventSystem = services.pEventSystem;
            sink.ownerId = ownerId;
            sink.pWarnings = services.pWarnings;
            sink.now = services.now;
            return sink;
        }

        // The inventory the action names, when it exists and the player may use it.
        Inventory* findActionInventory( const InventoryActionServices& services, EntityId id, const char* pActionName,
                                        const char* pMissingFormat )
        {
            // The access check warns on its own when it refuses, so only a missing inventory warns
            // below.
            if( !isInventoryAccessAllowed( services, id, pActionName ) )
            {
                return nullptr;
            }
            // A services object without an inventory registry is handled as if the inventory did
            // not exist.
            Inventory* pInventory =
                services.pInventories != nullptr ? services.pInventories->findInventory( id ) : nullptr;
            if( pInventory == nullptr )
            {
                warnForPlayer( services, pMissingFormat, uint32_t( id ) );
            }
            return pInventory;
        }

        // The inventory the action puts items into: as above, and not one the player may only take from.
        Inventory* findTargetInventory( const InventoryActionServices& services, EntityId id, const char* pActionName,
                                        const char* pMissingFormat )
        {
            // The first test keeps an invalid target id from matching when no take-only inventory
            // is set (takeOnlyInventoryId also invalid); the normal refusal then comes from the
            // access check.
            if( id != InvalidEntityId && id == services.takeOnlyInventoryId )
            {
                warnForPlayer( services, s_pTakeOnlyFormat, pActionName, uint32_t( services.playerId ),
                               uint32_t( id ) );
                return nullptr;
            }
            return findActionInventory( services, id, pActionName, pMissingFormat );
        }

        // While blocked, neither the equipment range nor the action bar may be touched.
        bool isSlotLockedWhileBlocked( const Inventory& inventory, uint32_t slot, bool blocked )
        {
            // An inventory with no equipment or no action bar has an empty range there, which no
            // slot lies in.
            return blocked && ( isSlotInRange( slot, inventory.getEquipmentRange() ) ||
                                isSlotInRange( slot, inventory.getActionBarRange() ) );
        }
        // A slot of the ingredient storage of a station whose jobs own what lies there.
        bool isSlotHeldByJob( const InventoryActionServices& services, EntityId owner, const Inventory& inventory,
                              uint32_t slot )
        {
            // Comparing owner against InvalidEntityId first means an unset jobHeldInventoryId
            // never locks anything.
            return owner != InvalidEntityId && owner == services.jobHeldInventoryId &&
                   isSlotInRange( slot, inventory.getCraftingIngredientStorageRange() );
        }
        bool doRangesOverlap( InventorySlotRange first, InventorySlotRange second )
        {
            // Half-open ranges: [2,5) and [5,8) do not overlap, since 5 < 5 fails; [2,6) and [5,8)
            // do.
            return !isSlotRangeEmpty( first ) && !isSlotRangeEmpty( second ) &&
                   getSlotRangeFirst( first ) < getSlotRangeEnd( second ) &&
                   getSlotRangeFirst( second ) < getSlotRangeEnd( first );
        }
        // As a client names a source range: its start below the range's end and its end at or above its first slot.
        bool doesRangeTouch( uint32_t start, uint32_t end, InventorySlotRange range )
        {
            // Stricter than overlap: end is compared with >= so a client range ending on the first
            // slot counts. Example: start 0, end 10 against an action bar [10,14): 0 < 14 and 10
            // >= 10, so it touches.
            return !isSlotRangeEmpty( range ) && start < getSlotRangeEnd( range ) && end >= getSlotRangeFirst( range );
        }

        void reportMoved( const InventoryActionServices& services, EntityId sourceOwner, EntityId targetOwner,
                          const ServerItemInfo* pItem, uint32_t count )
        {
            // Unknown items and zero counts are not reported; the count is narrowed to 16 bits for
            // the call.
            if( services.pMetrics != nullptr && pItem != nullptr && count != 0u )
            {
                services.pMetrics->reportItemsMoved( sourceOwner, targetOwner, pItem->itemId, uint16_t( count ) );
            }
        }

        // The player's forward direction: its orientation applied to (0, 0, 1).
        Vector3 getForward( const Quaternion& q )
        {
            // The third column of the rotation matrix of a unit quaternion. Example: the identity
            // (0,0,0,1) gives (0,0,1); w of the result is 0.
            return Vector3{ 2.0f * ( q.x * q.z + q.w * q.y ), 2.0f * ( q.y * q.z - q.w * q.x ),
                            1.0f - 2.0f * ( q.x * q.x + q.y * q.y ), 0.0f };
        }

        // Returns how many items left the source slot into the world; 0 when nothing did or the
        // stack was put back.
        uint32_t dropIntoWorld( const InventoryTransferEventData& data, const InventoryActionServices& services,
                                Inventory* pSource, const InventoryEventSink& sink )
        {
            ItemStack taken = makeEmptyItemStack();
            // The whole-stack request clears the slot whatever it holds, including an entity item.
            if( data.stackSize == InventoryWholeStack )
            {
                taken = pSource->clearSlot( data.sourceSlotIndex, &sink );
            }
            else if( !pSource->takeFromSlot( &taken, data.sourceSlotIndex, data.stackSize, &sink ) )
            {
                // Fewer than asked: what was taken goes back.
                const ServerItemInfo* pItem = findItemInfo( services.pItems, taken.itemIndex.value );
                // takeFromSlot moved fewer than asked, so the partial stack returns to the same
                // slot and nothing drops.
                pSource->putStackIntoSlot( &taken, pItem, data.sourceSlotIndex, &sink );
                return 0u;
            }
            if( isItemStackEmpty( taken ) )
            {
                return 0u;
            }
            // The drop appears one unit ahead and one above the player. Example: player at
            // (10,0,5) with the identity orientation gives (10,1,6).
            const Vector3 forward = getForward( services.playerOrientation );
            LootDropItemStackEventData drop = {};
            drop.dropStyle = LootDropStyle_Player;
            drop.position =
                Vector3{ services.playerPosition.x + forward.x, services.playerPosition.y + forward.y + 1.0f,
                         services.playerPosition.z + forward.z, 0.0f };
            drop.lootSourceOrientation = services.playerOrientation;
            drop.itemStack = taken;
            drop.droppingEntityId = services.playerId;
            // When the drop event cannot be posted, the taken stack goes back to its slot instead
            // of disappearing.
            if( services.pEventSystem == nullptr ||
                !services.pEventSystem->postEventData( drop, "ServerPlayerControlComponent" ) )
            {
                const ServerItemInfo* pItem = findItemInfo( services.pItems, taken.itemIndex.value );
                pSource->putStackIntoSlot( &taken, pItem, data.sourceSlotIndex, &sink );
                return 0u;
            }
            // An entity item counts as 1 here.
            return getItemStackCount( taken );
        }

        // Moves from the source slot into one named target slot, or swaps the two; returns the
        // number of items that left the source. The caller has already checked the source slot's
        // locks.
        uint32_t transferToSlot( const InventoryTransferEventData& data, const InventoryActionServices& services,
                                 Inventory* pSource, Inventory* pTarget, bool blocked )
        {
            // Separate sinks give each inventory's events its own owner; with one inventory both
            // name the same owner.
            const InventoryEventSink sourceSink = makeSink( services, data.sourceInventoryId );
            const InventoryEventSink targetSink = makeSink( services, data.targetInventoryId );
            const ItemStack* pSourceSlot = pSource->getSlot( data.sourceSlotIndex );
            const ItemStack* pTargetSlot = pTarget->getSlot( data.targetSlotIndex );
            // Refuses a slot past either allocated count, a target slot locked while blocked, and
            // a target in job-held ingredient storage.
            if( pSourceSlot == nullptr || pTargetSlot == nullptr ||
                isSlotLockedWhileBlocked( *pTarget, data.targetSlotIndex, blocked ) ||
                isSlotHeldByJob( services, data.targetInventoryId, *pTarget, data.targetSlotIndex ) )
            {
                return 0u;
            }
            // The same slot as source and target would take the stack out and put it back; as a swap it could
            // leave two references to one stack. It moves nothing.
            if( pSource == pTarget && data.sourceSlotIndex == data.targetSlotIndex )
            {
                return 0u;
            }
            const ServerItemInfo* pSourceItem = findItemInfo( services.pItems, pSourceSlot->itemIndex.value );
            // canEquipInSlot passes any slot outside equipment and an unknown item, so only
            // equipment slots filter here.
            if( !pTarget->canEquipInSlot( pSourceItem, data.targetSlotIndex ) )
            {
                return 0u;
            }
            // Swap path: both stacks must be able to sit in the other's slot before anything
            // changes.
            if( data.switchSlots )
            {
                // A swap out of a take-only inventory would put the target's stack into it.
                if( data.sourceInventoryId == services.takeOnlyInventoryId && !isItemStackEmpty( *pTargetSlot ) )
                {
                    warnForPlayer( services, s_pTakeOnlyFormat, "handleInventoryTransferAction",
                                   uint32_t( services.playerId ), uint32_t( data.sourceInventoryId ) );
                    return 0u;
                }
                const ServerItemInfo* pTargetItem = findItemInfo( services.pItems, pTargetSlot->itemIndex.value );
                if( !pSource->canEquipInSlot( pTargetItem, data.sourceSlotIndex ) )
                {
                    return 0u;
                }
                // Both slots are cleared before either put, so each put lands in an empty slot and
                // two different items can exchange places.
                const ItemStack sourceBefore = pSource->clearSlot( data.sourceSlotIndex, &sourceSink );
                const ItemStack targetBefore = pTarget->clearSlot( data.targetSlotIndex, &targetSink );
                ItemStack sourceStack = sourceBefore;
                ItemStack targetStack = targetBefore;
                pTarget->putStackIntoSlot( &sourceStack, pSourceItem, data.targetSlotIndex, &targetSink );
                pSource->putStackIntoSlot( &targetStack, pTargetItem, data.sourceSlotIndex, &sourceSink );
                // Either put left a remainder (for instance a stack above the item's maximum). The
                // restore writes the captured stacks straight into the slots, without further sink
                // calls.
                if( !isItemStackEmpty( sourceStack ) || !isItemStackEmpty( targetStack ) )
                {
                    // A stack its slot cannot hold whole (above its item's maximum) would be lost: undo the swap.
                    *pSource->getSlot( data.sourceSlotIndex ) = sourceBefore;
                    *pTarget->getSlot( data.targetSlotIndex ) = targetBefore;
                    return 0u;
                }
                // A swap reports the source stack's count and makes no metrics report.
                return getItemStackCount( sourceBefore );
            }
            // Split path: take the asked amount (or everything), put it into the target, and
            // return what did not fit.
            ItemStack taken = makeEmptyItemStack();
            if( data.stackSize == InventoryWholeStack )
            {
                taken = pSource->clearSlot( data.sourceSlotIndex, &sourceSink );
            }
            else if( !pSource->takeFromSlot( &taken, data.sourceSlotIndex, data.stackSize, &sourceSink ) )
            {
                // Fewer than asked were in the slot; they return and the action moves nothing.
                pSource->putStackIntoSlot( &taken, pSourceItem, data.sourceSlotIndex, &sourceSink );
                return 0u;
            }
            const ItemStack before = taken;
            pTarget->putStackIntoSlot( &taken, pSourceItem, data.targetSlotIndex, &targetSink );
            // What left the held stack. Example: 20 arrows held, the target holds 90 of a maximum
            // 99, so 9 go in and 11 remain; the difference is 9. A fully placed entity item leaves
            // taken empty, so the difference is the item itself, count 1.
            const uint32_t moved = getItemStackCount( itemStackDifference( before, taken ) );
            if( !isItemStackEmpty( taken ) )
            {
                // The remainder goes back to the source slot, which still holds the same item or
                // is empty after the take.
                pSource->putStackIntoSlot( &taken, pSourceItem, data.sourceSlotIndex, &sourceSink );
            }
            reportMoved( services, data.sourceInventoryId, data.targetInventoryId, pSourceItem, moved );
            return moved;
        }

        // Picks target slots itself, backpack first and action bar second, and repeats single-slot
        // transfers until the count moved or no slot takes more.
        uint32_t transferAutomatically( const InventoryTransferEventData& data, const InventoryActionServices& services,
                                        Inventory* pSource, Inventory* pTarget, bool blocked )
        {
            const ItemStack* pSourceSlot = pSource->getSlot( data.sourceSlotIndex );
            if( pSourceSlot == nullptr )
            {
                return 0u;
            }
            // The whole-stack count is read once, before any step changes the slot.
            const uint32_t toMove =
                data.stackSize == InventoryWholeStack ? getItemStackCount( *pSourceSlot ) : data.stackSize;
            const uint16_t itemIndex = pSourceSlot->itemIndex.value;
            uint32_t moved = 0u;
            // Each step moves at least one item, so the loop ends within the count.
            while( moved < toMove )
            {
                uint16_t slot = pTarget->findTargetSlotForItem( itemIndex, services.pItems, pTarget->getBackpackRange(),
                                                                pTarget->getActionBarRange(), InventoryNoSlot );
                // In one inventory the search may land on the source slot itself; searching again
                // skipping it can still return that slot as a last resort, and transferToSlot then
                // refuses the same slot with 0, which ends the loop.
                if( pSource == pTarget && slot == data.sourceSlotIndex )
                {
                    slot = pTarget->findTargetSlotForItem( itemIndex, services.pItems, pTarget->getBackpackRange(),
                                                           pTarget->getBackpackRange(), data.sourceSlotIndex );
                }
                if( slot == InventoryNoSlot )
                {
                    break;
                }
                InventoryTransferEventData step = data;
                step.targetSlotIndex = slot;
                // Each step asks for the rest. Example: 30 to move, first step moves 9, the next
                // asks for 21.
                step.stackSize = uint16_t( toMove - moved );
                const uint32_t stepMoved = transferToSlot( step, services, pSource, pTarget, blocked );
                moved += stepMoved;
                // A swap moves the whole stack in one step, and a step with no progress would
                // repeat forever, so both stop the loop.
                if( data.switchSlots || stepMoved == 0u )
                {
                    break;
                }
            }
            return moved;
        }
    }  // namespace

    // Allowed only for the player's own id or an id in the granted list; InvalidEntityId is always
    // refused, and invalid entries in the list never match. Every refusal warns.
    bool isInventoryAccessAllowed( const InventoryActionServices& services, EntityId inventoryId,
                                   const char* pActionName )
    {
        if( inventoryId != InvalidEntityId )
        {
            if( inventoryId == services.playerId )
            {
                return true;
            }
            for( EntityId granted : services.grantedInventoryIds )
            {
                if( granted != InvalidEntityId && granted == inventoryId )
                {
                    return true;
                }
            }
        }
        warnForPlayer( services, s_pRefusedFormat, pActionName, uint32_t( services.playerId ),
                       uint32_t( inventoryId ) );
        return false;
    }

    // Returns the number of items moved. Checks run in order: source access and slot, blocked and
    // job locks on the source slot, then the drop, automatic or named-slot path.
    uint32_t handleInventoryTransferAction( const InventoryTransferEventData& data,
                                            const InventoryActionServices& services,
                                            uint32_t currentBlockingEndTimeIndex )
    {
        Inventory* pSource = findActionInventory(
            services, data.sourceInventoryId, "handleInventoryTransferAction",
            "[ServerPlayerControlComponent::handleInventoryTransferAction] Couldn't find source inventory for "
            "entity id %u.\n" );
        if( pSource == nullptr || pSource->getSlot( data.sourceSlotIndex ) == nullptr )
        {
            return 0u;
        }
        const bool blocked = isPlayerBlocked( currentBlockingEndTimeIndex, services.simulationTimeIndex );
        if( isSlotLockedWhileBlocked( *pSource, data.sourceSlotIndex, blocked ) ||
            isSlotHeldByJob( services, data.sourceInventoryId, *pSource, data.sourceSlotIndex ) )
        {
            return 0u;
        }
        // Dropping into the world needs no target inventory, so the take-only and target checks
        // are skipped.
        if( data.targetInventoryId == InventoryDropIntoWorld )
        {
            const InventoryEventSink sink = makeSink( services, data.sourceInventoryId );
            return dropIntoWorld( data, services, pSource, sink );
        }
        Inventory* pTarget = findTargetInventory(
            services, data.targetInventoryId, "handleInventoryTransferAction",
            "[ServerPlayerControlComponent::handleInventoryTransferAction] Couldn't find target inventory for "
            "entity id %u.\n" );
        if( pTarget == nullptr )
        {
            return 0u;
        }
        if( data.targetSlotIndex == InventoryAutomaticSlot )
        {
            return transferAutomatically( data, services, pSource, pTarget, blocked );
        }
        return transferToSlot( data, services, pSource, pTarget, blocked );
    }

    // Pushes every non-empty stack of the client's source range into the target range, stack by
    // stack; remainders stay in their source slots.
    void handleInventoryTransferBulkAction( const InventoryTransferBulkEventData& data,
                                            const InventoryActionServices& services,
                                            uint32_t currentBlockingEndTimeIndex )
    {
        Inventory* pSource = findActionInventory(
            services, data.sourceInventoryId, "handleInventoryTransferBulkAction",
            "[ServerPlayerControlComponent::handleInventoryTransferBulkAction] Couldn't find source inventory for "
            "entity id %u.\n" );
        if( pSource == nullptr )
        {
            return;
        }
        Inventory* pTarget = findTargetInventory(
            services, data.targetInventoryId, "handleInventoryTransferBulkAction",
            "[ServerPlayerControlComponent::handleInventoryTransferBulkAction] Couldn't find target inventory for "
            "entity id %u.\n" );
        if( pTarget == nullptr )
        {
            return;
        }
        const bool blocked = isPlayerBlocked( currentBlockingEndTimeIndex, services.simulationTimeIndex );
        // The source range is tested as the client sent it, before it is clamped to the allocated
        // slots.
        if( blocked &&
            ( doesRangeTouch( data.sourceStartSlotIndex, data.sourceEndSlotIndex, pSource->getEquipmentRange() ) ||
              doesRangeTouch( data.sourceStartSlotIndex, data.sourceEndSlotIndex, pSource->getActionBarRange() ) ) )
        {
            return;
        }
        const InventorySlotRange targetRange =
            makeInventorySlotRange( data.targetStartSlotIndex, data.targetEndSlotIndex );
        // Refused unless the target range lies within the allocated slots.
        if( !pTarget->isValidRange( targetRange ) )
        {
            return;
        }
        // The range pushed into must not reach locked slots while blocked either.
        if( blocked && ( doRangesOverlap( targetRange, pTarget->getEquipmentRange() ) ||
                         doRangesOverlap( targetRange, pTarget->getActionBarRange() ) ) )
        {
            return;
        }
        // Job-held ingredient storage is refused on either side: touched by the source range or
        // overlapped by the target range.
        if( ( data.sourceInventoryId == services.jobHeldInventoryId &&
              doesRangeTouch( data.sourceStartSlotIndex, data.sourceEndSlotIndex,
                              pSource->getCraftingIngredientStorageRange() ) ) ||
            ( data.targetInventoryId == services.jobHeldInventoryId &&
              doRangesOverlap( targetRange, pTarget->getCraftingIngredientStorageRange() ) ) )
        {
            return;
        }
        const InventoryEventSink sourceSink = makeSink( services, data.sourceInventoryId );
        const InventoryEventSink targetSink = makeSink( services, data.targetInventoryId );
        // The end is clamped to the allocated count; a start at or beyond it runs no iteration.
        const uint32_t end = data.sourceEndSlotIndex < pSource->getUsableSlotCount() ? data.sourceEndSlotIndex
                                                                                     : pSource->getUsableSlotCount();
        for( uint32_t slot = data.sourceStartSlotIndex; slot < end; ++slot )
        {
            const ItemStack* pSlot = pSource->getSlot( slot );
            if( pSlot == nullptr || isItemStackEmpty( *pSlot ) )
            {
                continue;
            }
            // Stock-up mode skips items the target range does not already hold somewhere.
            if( data.onlyStockUpExistingItems &&
                pTarget->findSlotWithItem( pSlot->itemIndex.value, targetRange, InventoryNoSlot ) == InventoryNoSlot )
            {
                continue;
            }
            // Pushing a range into itself must not take a stack back into the slot it came from as "moved".
            ItemStack stack = pSource->clearSlot( slot, &sourceSink );
            const ServerItemInfo* pItem = findItemInfo( services.pItems, stack.itemIndex.value );
            const ItemStack before = stack;
            // The push's result is not needed: the difference gives the moved count and any
            // remainder goes back below.
            pushItemStack( pTarget, &stack, services.pItems, targetRange, &targetSink );
            reportMoved( services, data.sourceInventoryId, data.targetInventoryId, pItem,
                         getItemStackCount( itemStackDifference( before, stack ) ) );
            if( !isItemStackEmpty( stack ) )
            {
                // The slot was cleared above, so it is empty or holds the same item the push put
                // there.
                pSource->putStackIntoSlot( &stack, pItem, slot, &sourceSink );
            }
        }
    }

    // Replaces the named slot's content with one newly created item of the given id, unless the
    // slot already holds that item.
    void handleCreateItemAction( const CreateItemEventData& data, const InventoryActionServices& services,
                                 uint32_t currentBlockingEndTimeIndex )
    {
        Inventory* pTarget = findTargetInventory(
            services, data.targetInventoryId, "handleCreateItemAction",
            "[ServerPlayerControlComponent::handleCreateItemAction] Couldn't find inventory for entity id %u.\n" );
        if( pTarget == nullptr )
        {
            return;
        }
        const ItemStack* pSlot = pTarget->getSlot( data.targetSlotIndex );
        const bool blocked = isPlayerBlocked( currentBlockingEndTimeIndex, services.simulationTimeIndex );
        if( pSlot == nullptr || isSlotLockedWhileBlocked( *pTarget, data.targetSlotIndex, blocked ) ||
            isSlotHeldByJob( services, data.targetInventoryId, *pTarget, data.targetSlotIndex ) ||
            services.pItems == nullptr )
        {
            return;
        }
        // The registry lookup yields both the index and the info; when either is missing nothing
        // changes.
        uint16_t itemIndex = InvalidItemIndex;
        const ServerItemInfo* pItem = nullptr;
        services.pItems->findItemById( &itemIndex, &pItem, data.itemId );
        if( pItem == nullptr || itemIndex == InvalidItemIndex )
        {
            return;
        }
        // The same item already in the slot is left as it is rather than replaced.
        if( !isItemStackEmpty( *pSlot ) && pSlot->itemIndex.value == itemIndex )
        {
            return;
        }
        const InventoryEventSink sink = makeSink( services, data.targetInventoryId );
        if( !isItemStackEmpty( *pSlot ) )
        {
            // The old stack is destroyed before the new one is created, so when creation yields an
            // empty stack the slot stays empty.
            destroyItemStack( services.pItemController, pTarget->clearSlot( data.targetSlotIndex, &sink ) );
        }
        ItemStack stack = createItemStack( services.pItemController, itemIndex, 1u );
        if( isItemStackEmpty( stack ) )
        {
            return;
        }
        // A stack the slot did not take is destroyed so it is not left outside any inventory.
        if( !pTarget->putStackIntoSlot( &stack, pItem, data.targetSlotIndex, &sink ) )
        {
            destroyItemStack( services.pItemController, stack );
        }
    }

    // Destroys every stack in the clamped range except slots locked while blocked and job-held
    // ingredient storage.
    void handleRemoveItemAction( const RemoveItemsAction& data, const InventoryActionServices& services,
                                 uint32_t currentBlockingEndTimeIndex )
    {
        Inventory* pInventory = findActionInventory(
            services, data.inventoryId, "handleRemoveItemAction",
            "[ServerPlayerControlComponent::handleRemoveItemAction] Couldn't find inventory for entity id %u.\n" );
        if( pInventory == nullptr )
        {
            return;
        }
        const bool blocked = isPlayerBlocked( currentBlockingEndTimeIndex, services.simulationTimeIndex );
        const InventoryEventSink sink = makeSink( services, data.inventoryId );
        const uint32_t end =
            data.endSlotIndex < pInventory->getUsableSlotCount() ? data.endSlotIndex : pInventory->getUsableSlotCount();
        for( uint32_t slot = data.startSlotIndex; slot < end; ++slot )
        {
            // getSlot cannot be null here, since slot stays below the clamped end and so below the
            // allocated count.
            if( isSlotLockedWhileBlocked( *pInventory, slot, blocked ) ||
                isSlotHeldByJob( services, data.inventoryId, *pInventory, slot ) ||
                isItemStackEmpty( *pInventory->getSlot( slot ) ) )
            {
                continue;
            }
            destroyItemStack( services.pItemController, pInventory->clearSlot( slot, &sink ) );
        }
    }
}  // namespace quor
