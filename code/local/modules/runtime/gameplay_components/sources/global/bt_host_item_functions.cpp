/*
 * Node functions that check, remove and move items, plus the installer that writes them into a
 * Basic BT Host function table. Each node first checks its call through readCall (context tag,
 * component, parameter), resolves the item id through the item registry, and counts items in the
 * backpack range. The guest comes from the host's interaction guest socket. Every node returns
 * only Success or Failed.
 */
#include "gameplay_components/sources/global/bt_host_item_functions.h"

#include "base/sources/global/trace.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "behaviortree/sources/global/bt_host_contexts.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_world/sources/global/server_bundle.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A context not tagged with BasicBTHostContextCrc gives null, so the node fails instead of
        // misreading a foreign context.
        BasicBTHostContext* getHostContext( BTContextBase* pContext )
        {
            return pContext != nullptr && pContext->crc == BasicBTHostContextCrc
                       ? reinterpret_cast< BasicBTHostContext* >( pContext )
                       : nullptr;
        }

        // InvalidEntityId until an interaction guest has been written into the socket, because
        // create initializes it that way.
        EntityId getGuest( const BasicBTHostComponent* pHost )
        {
            EntityId guest = InvalidEntityId;
            std::memcpy( &guest, pHost->socketInteractionGuestId, sizeof( guest ) );
            return guest;
        }

        // The context, the host component and the parameter record, or false.
        bool readCall( BasicBTHostContext** ppHost, const BTHostItemParam** ppParameter, BTContextBase* pContext,
                       BTNodeParamBase* pParameter )
        {
            *ppHost = getHostContext( pContext );
            *ppParameter = static_cast< const BTHostItemParam* >( pParameter );
            // False for a foreign context, for a context without a component, or when the
            // parameter is missing.
            return *ppHost != nullptr && ( *ppHost )->pComponent != nullptr && pParameter != nullptr;
        }

        // Success only if the item is known and the backpack holds at least parameter.count of it.
        // With count 3 and 2 held the result is Failed; with count 0 and a known item it is
        // Success.
        BTNodeState hasItems( BasicBTHostContext* pHost, EntityId entity, const BTHostItemParam& parameter )
        {
            uint32_t count = 0u;
            return checkHostInventoryItem( &count, pHost->pInventoryAccessor, pHost->pItemRegistryAccessor, entity,
                                           parameter.itemId ) &&
                           count >= parameter.count
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        // How many more of the item the slot can take.
        uint32_t getRoom( const Inventory& inventory, uint16_t slot, const ServerItemInfo* pItem, uint16_t itemIndex )
        {
            // A slot the inventory does not have offers no room.
            const ItemStack* pStack = inventory.getSlot( slot );
            if( pStack == nullptr )
            {
                return 0u;
            }
            // An entity item fills its slot alone: room is 1 in an empty slot and 0 otherwise.
            if( isEntityItemIndex( itemIndex ) )
            {
                return isItemStackEmpty( *pStack ) ? 1u : 0u;
            }
            // Room is what remains up to maxStackSize: max 20 with 15 held gives 5, and 25 held
            // gives 0 because of the guard against unsigned underflow.
            const uint32_t held = isItemStackEmpty( *pStack ) ? 0u : pStack->stackSizeOrPideId;
            return pItem->maxStackSize > held ? pItem->maxStackSize - held : 0u;
        }
    }  // namespace

    // Returns false when the entity has no inventory, when there is no registry, or when the item
    // id is unknown; in those cases *pCount is left untouched.
    bool checkHostInventoryItem( uint32_t* pCount, InventoryAccessor* pInventories, const ItemRegistryAccessor* pItems,
                                 EntityId entity, ItemId itemId )
    {
        const Inventory* pInventory = pInventories != nullptr ? pInventories->findInventory( entity ) : nullptr;
        if( pInventory == nullptr || pItems == nullptr )
        {
            return false;
        }
        uint16_t itemIndex = InvalidItemIndex;
        const ServerItemInfo* pItem = nullptr;
        pItems->findItemById( &itemIndex, &pItem, itemId );
        if( pItem == nullptr )
        {
            return false;
        }
        *pCount = pInventory->countItemInRange( itemIndex, pInventory->getBackpackRange() );
        return true;
    }

    BTNodeState isInInventory( BTContextBase* pContext, BTNodeParamBase* pParameter )
    {
        BasicBTHostContext* pHost = nullptr;
        const BTHostItemParam* pItem = nullptr;
        if( !readCall( &pHost, &pItem, pContext, pParameter ) )
        {
            return BTNodeState_Failed;
        }
        // Checks the host's own inventory.
        return hasItems( pHost, pHost->pComponent->header.entityId, *pItem );
    }

    BTNodeState isInGuestInventory( BTContextBase* pContext, BTNodeParamBase* pParameter )
    {
        BasicBTHostContext* pHost = nullptr;
        const BTHostItemParam* pItem = nullptr;
        if( !readCall( &pHost, &pItem, pContext, pParameter ) )
        {
            return BTNodeState_Failed;
        }
        const EntityId guest = getGuest( pHost->pComponent );
        // With no guest set the node fails without looking at any inventory.
        return guest != InvalidEntityId ? hasItems( pHost, guest, *pItem ) : BTNodeState_Failed;
    }

    BTNodeState removeFromInventory( BTContextBase* pContext, BTNodeParamBase* pParameter )
    {
        BasicBTHostContext* pHost = nullptr;
        const BTHostItemParam* pItem = nullptr;
        if( !readCall( &pHost, &pItem, pContext, pParameter ) )
        {
            return BTNodeState_Failed;
        }
        const EntityId host = pHost->pComponent->header.entityId;
        if( hasItems( pHost, host, *pItem ) != BTNodeState_Success )
        {
            return BTNodeState_Failed;
        }
        // This removal counts the backpack, but the removal loop below searches getAllSlotsRange.
        Inventory* pInventory = pHost->pInventoryAccessor->findInventory( host );
        uint16_t itemIndex = InvalidItemIndex;
        const ServerItemInfo* pInfo = nullptr;
        pHost->pItemRegistryAccessor->findItemById( &itemIndex, &pInfo, pItem->itemId );
        // Inventory events from this removal are reported with the host as owner and this
        // function's name as source.
        InventoryEventSink sink;
        sink.pEventSystem = pHost->pEventSystem;
        sink.ownerId = host;
        sink.pSourceName = "removeFromInventory";
        // Items are removed one at a time. If a removal fails partway, the items already removed
        // stay removed: with count 3 and the second removal failing, one item is gone and the node
        // fails.
        for( uint32_t removed = 0u; removed < pItem->count; ++removed )
        {
            if( pInventory->removeOneItem( itemIndex, pInventory->getAllSlotsRange(), &sink ) == InventoryNoSlot )
            {
                traceError( "[removeFromInventory] Not all Items Could be removed\n" );
                return BTNodeState_Failed;
            }
        }
        return BTNodeState_Success;
    }

    BTNodeState moveFromGuestInventory( BTContextBase* pContext, BTNodeParamBase* pParameter )
    {
        BasicBTHostContext* pHost = nullptr;
        const BTHostItemParam* pItem = nullptr;
        // The accessors are used directly below, so they are checked here as well.
        if( !readCall( &pHost, &pItem, pContext, pParameter ) || pHost->pInventoryAccessor == nullptr ||
            pHost->pItemRegistryAccessor == nullptr )
        {
            return BTNodeState_Failed;
        }
        const EntityId host = pHost->pComponent->header.entityId;
        const EntityId guest = getGuest( pHost->pComponent );
        Inventory* pTarget = pHost->pInventoryAccessor->findInventory( host );
        Inventory* pSource = guest != InvalidEntityId ? pHost->pInventoryAccessor->findInventory( guest ) : nullptr;
        uint16_t itemIndex = InvalidItemIndex;
        const ServerItemInfo* pInfo = nullptr;
        pHost->pItemRegistryAccessor->findItemById( &itemIndex, &pInfo, pItem->itemId );
        // A guest whose inventory is the host's own fails too, since a move into the same
        // inventory is refused.
        if( pTarget == nullptr || pSource == nullptr || pInfo == nullptr || pTarget == pSource )
        {
            return BTNodeState_Failed;
        }
        const uint32_t count = pItem->count;
        InventoryEventSink guestSink;
        guestSink.pEventSystem = pHost->pEventSystem;
        guestSink.ownerId = guest;
        guestSink.pSourceName = "moveFromGuestInventory";
        // The host's sink shares the guest's event system and source name; only the owner differs.
        InventoryEventSink hostSink = guestSink;
        hostSink.ownerId = host;
        uint32_t moved = 0u;
        // Each pass moves at most one batch, from one source slot into one target slot.
        while( moved < count )
        {
            const uint16_t targetSlot =
                pTarget->findSlotForStack( itemIndex, pInfo, pTarget->getBackpackRange(), InventoryNoSlot );
            if( targetSlot == InventoryNoSlot )
            {
                traceInfo( "[moveFromGuestInventory] No Space at Target Only %u of %u for Item '%s' where moved to "
                           "Entity Id %u",
                           moved, count, pInfo->name != nullptr ? pInfo->name : "", uint32_t( host ) );
                return BTNodeState_Failed;
            }
            const uint16_t sourceSlot = pSource->findSlotWithItem( itemIndex, pSource->getBackpackRange(), InventoryNoSlot );
            if( sourceSlot == InventoryNoSlot )
            {
                traceInfo( "[moveFromGuestInventory] No Item at Source. Only %u of %u for Item '%s' where moved to "
                           "Entity Id %u",
                           moved, count, pInfo->name != nullptr ? pInfo->name : "", uint32_t( host ) );
                return BTNodeState_Failed;
            }
            const ItemStack source = *pSource->getSlot( sourceSlot );
            const uint32_t available = getItemStackCount( source );
            const uint32_t room = getRoom( *pTarget, targetSlot, pInfo, itemIndex );
            // amount is the smallest of what is still needed, what the source slot holds and the
            // room in the target slot. With count 10, moved 4, a source holding 3 and room 5, the
            // amount is 3.
            uint32_t amount = count - moved;
            amount = amount < available ? amount : available;
            amount = amount < room ? amount : room;
            ItemStack held = makeEmptyItemStack();
            // If the take fails or there is nothing to move, the node fails. Batches moved in
            // earlier passes stay moved.
            if( amount == 0u || !pSource->takeFromSlot( &held, sourceSlot, amount, &guestSink ) )
            {
                // A partial take is handed back; nothing moved.
                if( !isItemStackEmpty( held ) )
                {
                    pSource->putStackIntoSlot( &held, pInfo, sourceSlot, &guestSink );
                }
                traceInfo( "[moveFromGuestInventory] Only %u of %u for Item '%s' where moved to Entity Id %u", moved,
                           count, pInfo->name != nullptr ? pInfo->name : "", uint32_t( host ) );
                return BTNodeState_Failed;
            }
            pTarget->putStackIntoSlot( &held, pInfo, targetSlot, &hostSink );
            // Whatever the target slot did not accept is still in held.
            const uint32_t notPlaced = getItemStackCount( held );
            if( notPlaced != 0u )
            {
                // What the target slot refused goes back where it came from.
                pSource->putStackIntoSlot( &held, pInfo, sourceSlot, &guestSink );
            }
            // A pass that placed nothing fails rather than looping with the same slots again: with
            // amount 3 and notPlaced 3 the node stops here.
            if( notPlaced >= amount )
            {
                traceInfo( "[moveFromGuestInventory] Only %u of %u for Item '%s' where moved to Entity Id %u", moved,
                           count, pInfo->name != nullptr ? pInfo->name : "", uint32_t( host ) );
                return BTNodeState_Failed;
            }
            // Only what actually landed in the target counts. Because amount never exceeds count -
            // moved, moved never overshoots count.
            moved += amount - notPlaced;
        }
        return BTNodeState_Success;
    }

    // Writes only the entries whose index lies inside the table's count; any index outside is
    // skipped, and all other entries are left unchanged.
    void installBasicBTHostItemFunctions( BTFunctionTable* pTable )
    {
        using Functions = BasicBTHostComponent::Functions;
        const struct
        {
            Functions index;
            BTNodeFunction function;
        } built[] = {
            { Functions::IsInInventory, &isInInventory },
            { Functions::RemoveFromInventory, &removeFromInventory },
            { Functions::IsInGuestInventory, &isInGuestInventory },
            { Functions::MoveFromGuestInventory, &moveFromGuestInventory },
        };
        for( const auto& entry : built )
        {
            if( uint32_t( entry.index ) < pTable->count )
            {
                pTable->pEntries[ uint32_t( entry.index ) ].function = entry.function;
            }
        }
    }
}  // namespace quor
