/*
 * Keeps an inventory as one flat array of item stacks split into consecutive slot ranges
 * (backpack, action bar, temporary, equipment, vanity, pets, crafting output, crafting ingredient
 * storage), whose sizes initializeInventory works out and the Inventory range getters read.
 * Queries scan a range in slot order and return the first matching slot or InventoryNoSlot. Every
 * change to a slot goes through storeSlot, which posts a slot-changed event through the optional
 * sink only when the stack really differs. pushItemStack and addItemStack fill stacks that have
 * room first and then empty slots, while removeItemStack takes from slots in order. copyInventory
 * and releaseInventoryCopy make and free a snapshot with its own slot array for a rollback.
 */
#include "player_control/sources/global/inventory.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/server_bundle.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The two equipment range slots that take either ring.
        constexpr uint32_t RingSlotsFirst = InventoryEquipmentSlotType_RingRight;
        // One past RingLeft, so the ring slots form the half-open range [RingRight, RingLeft + 1)
        // inside the equipment range.
        constexpr uint32_t RingSlotsEnd = InventoryEquipmentSlotType_RingLeft + 1u;
        constexpr uint32_t HandRightMaskBit = 1u << EquipmentSlotType_HandRight;
        // Bits 6 and 7 of an equipment mask. A mask with either bit set maps to both ring slots.
        constexpr uint32_t RingMaskBits = ( 1u << EquipmentSlotType_RingRight ) | ( 1u << EquipmentSlotType_RingLeft );

        // Does nothing when there is no sink or no event system, so a change made with a null sink
        // raises no event.
        void raiseSlotChanged( const InventoryEventSink* pSink, uint32_t slot )
        {
            if( pSink == nullptr || pSink->pEventSystem == nullptr )
            {
                return;
            }
            InventorySlotChangedEventData data{};
            data.sourceId = pSink->ownerId;
            // Narrowed to 16 bits, the same width as the slot indices that the find functions
            // return.
            data.inventorySlotIndex = uint16_t( slot );
            // A full event box drops the event: the slot has changed all the same.
            pSink->pEventSystem->postEventData( data, pSink->pSourceName );
        }

        // Every change of a slot goes through here, so that each raises its event once.
        void storeSlot( Inventory* pInventory, uint32_t slot, const ItemStack& stack, const InventoryEventSink* pSink )
        {
            // No bounds check is done here. Callers either check the slot with getSlot or only
            // loop over a range that isValidRange accepted.
            ItemStack* pSlot = &pInventory->pSlots[ slot ];
            // A write of an equal stack is skipped, so no event is posted for it. For example,
            // clearing a slot that is already empty posts nothing.
            if( isSameItemStack( *pSlot, stack ) )
            {
                return;
            }
            *pSlot = stack;
            raiseSlotChanged( pSink, slot );
        }

        uint32_t getMaxStackSize( const ServerItemInfo* pItem )
        {
            // An unknown item gets a maximum of 0. hasRoomFor is then false for it in every slot.
            return pItem != nullptr ? pItem->maxStackSize : 0u;
        }

        // Whether a slot holding the item has room for more of it (an entity item counts 1).
        bool hasRoomFor( const ItemStack& slot, uint16_t itemIndex, const ServerItemInfo* pItem )
        {
            // An empty slot never counts as having room here. Empty slots are found separately by
            // findEmptySlot, so callers can choose to prefer merging into existing stacks.
            return !isItemStackEmpty( slot ) && slot.itemIndex.value == itemIndex &&
                   getItemStackCount( slot ) < getMaxStackSize( pItem );
        }

        // Returns the first slot in the range, other than skipSlot, that already holds the item
        // and is below its maximum stack size. An invalid range gives InventoryNoSlot.
        uint16_t findSlotWithRoom( const Inventory* pInventory, uint16_t itemIndex, const ServerItemInfo* pItem,
                                   InventorySlotRange range, uint16_t skipSlot )
        {
            if( !pInventory->isValidRange( range ) )
            {
                return InventoryNoSlot;
            }
            for( uint32_t slot = getSlotRangeFirst( range ); slot < getSlotRangeEnd( range ); ++slot )
            {
                if( slot != skipSlot && hasRoomFor( pInventory->pSlots[ slot ], itemIndex, pItem ) )
                {
                    return uint16_t( slot );
                }
            }
            return InventoryNoSlot;
        }

        // Uses the sink's rate-limited warning channel when one is set, keyed by the owner and the
        // sink's time. Otherwise it writes a plain warning.
        void traceNoSpace( const InventoryEventSink* pSink, uint16_t itemIndex, uint32_t remaining )
        {
            static const char* const s_pFormat =
                "[addItemStack] No space left in inventory to add an item stack of 0x%08x with a count of %u.\n";
            // The entity flag is masked off, so the message shows the bare item index.
            const uint32_t index = uint32_t( itemIndex & ~EntityItemIndexFlag );
            if( pSink != nullptr && pSink->pWarnings != nullptr )
            {
                traceRateLimited( pSink->pWarnings, pSink->now, TraceLevel_Warning, pSink->ownerId, s_pFormat, index,
                                  remaining );
                return;
            }
            traceWarning( s_pFormat, index, remaining );
        }
    }  // namespace

    // Subtracts the count of the second stack from the first when both hold the same item. For
    // example, 10 minus 3 of the same item gives 7. The first stack is returned unchanged when
    // either stack is empty or the items differ. An entity item, or a second stack larger than the
    // first, gives an empty stack.
    ItemStack itemStackDifference( const ItemStack& first, const ItemStack& second )
    {
        if( isItemStackEmpty( first ) || isItemStackEmpty( second ) || first.itemIndex.value != second.itemIndex.value )
        {
            return first;
        }
        if( !isEntityItemIndex( first.itemIndex.value ) && second.stackSizeOrPideId <= first.stackSizeOrPideId )
        {
            return makeItemStack( first.itemIndex.value,
                                  uint16_t( first.stackSizeOrPideId - second.stackSizeOrPideId ) );
        }
        return makeEmptyItemStack();
    }

    // ---- layout

    bool initializeInventory( Inventory* pInventory, uint32_t* pTotalSlotCount, uint32_t backpackSize,
                              uint32_t actionBarSize, uint32_t temporarySize, uint32_t petsSize,
                              uint32_t craftingOutputSize, bool hasEquipment )
    {
        // The equipment range is either its full fixed size or absent, and the vanity range always
        // mirrors it.
        const uint64_t equipmentSize = hasEquipment ? InventoryEquipmentRangeSize : 0u;
        const uint64_t vanitySize = equipmentSize;
        // Ingredient storage grows with the crafting output. For example, 2 output slots give 2 ×
        // InventoryConfig_CraftingIngredientStorageSize ingredient slots.
        const uint64_t ingredientSize = uint64_t( InventoryConfig_CraftingIngredientStorageSize ) * craftingOutputSize;
        // The sum is taken in 64 bits so that large arguments cannot wrap around to a small total
        // and pass the check below.
        const uint64_t total = uint64_t( backpackSize ) + actionBarSize + temporarySize + equipmentSize + vanitySize +
                               petsSize + craftingOutputSize + ingredientSize;
        // When the layout is refused, neither *pInventory nor *pTotalSlotCount is written.
        if( total > InventoryConfig_MaxSlotCount )
        {
            traceError( "[initializeInventory] Inventory size (%u backpack, %u action bar, %u equipment, %u vanity, "
                        "%u pets, %u craftingIngredientStorage, %u craftingOutput) is too large. Restricted to %u "
                        "slots in total.\n",
                        backpackSize, actionBarSize, equipmentSize, vanitySize, petsSize, ingredientSize,
                        craftingOutputSize, uint32_t( InventoryConfig_MaxSlotCount ) );
            return false;
        }
        // Every size is at most 69 here, so each fits its byte.
        pInventory->pSlots = nullptr;
        // No slots are allocated here: pSlots stays null and slotCount stays zero. The caller
        // provides storage for the total written to *pTotalSlotCount.
        pInventory->slotCount = 0u;
        pInventory->backpackSize = uint8_t( backpackSize );
        pInventory->actionBarSize = uint8_t( actionBarSize );
        pInventory->temporarySize = uint8_t( temporarySize );
        pInventory->equipmentSize = uint8_t( equipmentSize );
        pInventory->vanitySize = uint8_t( vanitySize );
        pInventory->petsSize = uint8_t( petsSize );
        pInventory->craftingIngredientStorageSize = uint8_t( ingredientSize );
        pInventory->craftingOutputSize = uint8_t( craftingOutputSize );
        *pTotalSlotCount = uint32_t( total );
        return true;
    }

    // Maps an item's equipment mask to the slots it may occupy. The hand bit is checked first,
    // then the ring bits, then the lowest set bit from Head to Cape. Only the low 8 bits are read,
    // so a DirectUse-only mask gives an empty range. For example, mask 0x0C (Torso | Arms) gives
    // [first + 1, first + 2).
    InventorySlotRange getEquipmentSlotRange( const Inventory* pInventory, EquipmentSlotMask equipmentMask )
    {
        const uint32_t mask = equipmentMask & 0xffu;
        if( ( mask & HandRightMaskBit ) != 0u )
        {
            return pInventory->getActionBarRange();
        }
        // Without an equipment range these slots would belong to the ranges behind it.
        if( !pInventory->hasEquipment() )
        {
            // The empty range (0, 0) means the item has no slot here.
            return makeInventorySlotRange( 0u, 0u );
        }
        const uint32_t first = pInventory->getEquipmentFirstSlot();
        if( ( mask & RingMaskBits ) != 0u )
        {
            // Either ring bit yields both ring slots, so a ring may go on either hand.
            return makeInventorySlotRange( first + RingSlotsFirst, first + RingSlotsEnd );
        }
        for( uint32_t slot = InventoryEquipmentSlotType_Head; slot <= InventoryEquipmentSlotType_Cape; ++slot )
        {
            // Equipment slot i holds EquipmentSlotType i + 1.
            if( ( mask & ( 1u << ( slot + 1u ) ) ) != 0u )
            {
                return makeInventorySlotRange( first + slot, first + slot + 1u );
            }
        }
        return makeInventorySlotRange( 0u, 0u );
    }

    // Inverse of the mapping in getEquipmentSlotRange. An action bar slot gives HandRight, and
    // equipment slot first + i gives type i + 1 (first + 6 gives RingLeft).
    // EquipmentSlotType_Count stands for "not an equipment slot".
    uint32_t Inventory::getEquipmentSlotTypeOfSlot( uint32_t slot ) const
    {
        if( isSlotInRange( slot, getActionBarRange() ) )
        {
            return EquipmentSlotType_HandRight;
        }
        if( isSlotInRange( slot, getEquipmentRange() ) )
        {
            return slot - getEquipmentFirstSlot() + 1u;
        }
        return EquipmentSlotType_Count;
    }

    // ---- queries

    bool Inventory::isEmpty() const
    {
        // Only the usable slots, counted by getUsableSlotCount, are checked.
        for( uint32_t slot = 0u; slot < getUsableSlotCount(); ++slot )
        {
            if( !isItemStackEmpty( pSlots[ slot ] ) )
            {
                return false;
            }
        }
        return true;
    }

    // Adds up the counts of every slot whose item index matches. An invalid range counts 0.
    uint32_t Inventory::countItemInRange( uint16_t itemIndex, InventorySlotRange range ) const
    {
        if( !isValidRange( range ) )
        {
            return 0u;
        }
        uint32_t count = 0u;
        for( uint32_t slot = getSlotRangeFirst( range ); slot < getSlotRangeEnd( range ); ++slot )
        {
            if( pSlots[ slot ].itemIndex.value == itemIndex )
            {
                count += getItemStackCount( pSlots[ slot ] );
            }
        }
        return count;
    }

    // Returns the first non-empty slot holding the item, skipping skipSlot, or InventoryNoSlot.
    uint16_t Inventory::findSlotWithItem( uint16_t itemIndex, InventorySlotRange range, uint16_t skipSlot ) const
    {
        if( !isValidRange( range ) )
        {
            return InventoryNoSlot;
        }
        for( uint32_t slot = getSlotRangeFirst( range ); slot < getSlotRangeEnd( range ); ++slot )
        {
            if( slot != skipSlot && !isItemStackEmpty( pSlots[ slot ] ) && pSlots[ slot ].itemIndex.value == itemIndex )
            {
                return uint16_t( slot );
            }
        }
        return InventoryNoSlot;
    }

    // Returns the first empty slot in the range, skipping skipSlot, or InventoryNoSlot.
    uint16_t Inventory::findEmptySlot( InventorySlotRange range, uint16_t skipSlot ) const
    {
        if( !isValidRange( range ) )
        {
            return InventoryNoSlot;
        }
        for( uint32_t slot = getSlotRangeFirst( range ); slot < getSlotRangeEnd( range ); ++slot )
        {
            if( slot != skipSlot && isItemStackEmpty( pSlots[ slot ] ) )
            {
                return uint16_t( slot );
            }
        }
        return InventoryNoSlot;
    }

    // A stack that has room is preferred to an empty slot, so items merge before a new slot is
    // opened.
    uint16_t Inventory::findSlotForStack( uint16_t itemIndex, const ServerItemInfo* pItem, InventorySlotRange range,
                                          uint16_t skipSlot ) const
    {
        const uint16_t partial = findSlotWithRoom( this, itemIndex, pItem, range, skipSlot );
        return partial != InventoryNoSlot ? partial : findEmptySlot( range, skipSlot );
    }

    // Looks in this order: a stack with room in the preferred range, then in the second range,
    // then an empty slot in the preferred range, then in the second range. An item unknown to the
    // registry gets InventoryNoSlot.
    uint16_t Inventory::findTargetSlotForItem( uint16_t itemIndex, const ItemRegistryAccessor* pItems,
                                               InventorySlotRange preferredRange, InventorySlotRange secondRange,
                                               uint16_t skipSlot ) const
    {
        const ServerItemInfo* pItem = findItemInfo( pItems, itemIndex );
        if( pItem == nullptr )
        {
            return InventoryNoSlot;
        }
        uint16_t slot = findSlotWithRoom( this, itemIndex, pItem, preferredRange, skipSlot );
        if( slot == InventoryNoSlot )
        {
            slot = findSlotWithRoom( this, itemIndex, pItem, secondRange, skipSlot );
        }
        if( slot == InventoryNoSlot )
        {
            slot = findEmptySlot( preferredRange, skipSlot );
        }
        if( slot == InventoryNoSlot )
        {
            slot = findEmptySlot( secondRange, skipSlot );
        }
        // As a last resort, the skipped slot itself is returned if it is empty or has room. An
        // item being moved can then fall back to its own slot.
        if( slot == InventoryNoSlot && skipSlot != InventoryNoSlot )
        {
            const ItemStack* pSkipped = getSlot( skipSlot );
            if( pSkipped != nullptr && ( isItemStackEmpty( *pSkipped ) || hasRoomFor( *pSkipped, itemIndex, pItem ) ) )
            {
                slot = skipSlot;
            }
        }
        return slot;
    }

    // Only equipment range slots are restricted. A null item, or a slot outside that range, is
    // always accepted.
    bool Inventory::canEquipInSlot( const ServerItemInfo* pItem, uint32_t slot ) const
    {
        if( pItem == nullptr || !isSlotInRange( slot, getEquipmentRange() ) )
        {
            return true;
        }
        return isItemWearableInSlotType( pItem, getEquipmentSlotTypeOfSlot( slot ) );
    }

    // Unlike putStackIntoSlot, the whole stack must fit. For example, 30 into a slot holding 50
    // with a maximum of 64 gives 80 > 64, which is refused. A slot holding an entity item takes
    // nothing.
    bool Inventory::canSlotTakeStack( const ItemStack& stack, uint32_t slot, const ItemRegistryAccessor* pItems ) const
    {
        const ItemStack* pSlot = getSlot( slot );
        if( pSlot == nullptr )
        {
            return false;
        }
        const bool slotEmpty = isItemStackEmpty( *pSlot );
        if( !slotEmpty &&
            ( pSlot->itemIndex.value != stack.itemIndex.value || isEntityItemIndex( pSlot->itemIndex.value ) ) )
        {
            return false;
        }
        const ServerItemInfo* pItem = findItemInfo( pItems, stack.itemIndex.value );
        if( pItem == nullptr )
        {
            traceError( "[isStackExtensible] Couldn't find item info for id %4u.\n", stack.itemIndex.value );
            return false;
        }
        return getItemStackCount( stack ) + getItemStackCount( *pSlot ) <= pItem->maxStackSize;
    }

    // True when at least one single slot in the range could take the whole stack. Splitting the
    // stack across slots is not considered.
    bool isStackExtensible( const Inventory* pInventory, const ItemStack& stack, InventorySlotRange range,
                            const ItemRegistryAccessor* pItems )
    {
        if( !pInventory->isValidRange( range ) )
        {
            return false;
        }
        // Only empty slots and slots of the stack's own item are looked at: both need that item's info, so it is
        // looked up once (an unknown item would fail the same way at every slot).
        const ServerItemInfo* pItem = nullptr;
        bool lookedUp = false;
        const uint32_t count = getItemStackCount( stack );
        for( uint32_t slot = getSlotRangeFirst( range ); slot < getSlotRangeEnd( range ); ++slot )
        {
            const ItemStack& current = pInventory->pSlots[ slot ];
            const bool slotEmpty = isItemStackEmpty( current );
            if( !slotEmpty &&
                ( current.itemIndex.value != stack.itemIndex.value || isEntityItemIndex( current.itemIndex.value ) ) )
            {
                continue;
            }
            if( !lookedUp )
            {
                pItem = findItemInfo( pItems, stack.itemIndex.value );
                lookedUp = true;
                if( pItem == nullptr )
                {
                    traceError( "[isStackExtensible] Couldn't find item info for id %4u.\n", stack.itemIndex.value );
                }
            }
            // For an unknown item, pItem stays null, so no slot passes and the loop ends with
            // false.
            if( pItem != nullptr && pItem->maxStackSize >= count + getItemStackCount( current ) )
            {
                return true;
            }
        }
        return false;
    }

    // ---- changes

    bool Inventory::putStackIntoSlot( ItemStack* pHeld, const ServerItemInfo* pItem, uint32_t slot,
                                      const InventoryEventSink* pSink )
    {
        // Moves as much of *pHeld into the slot as fits. It returns true only when the held stack
        // is used up or was already empty. For example, with a slot holding 40, a maximum of 64
        // and 30 held, 24 move: the slot becomes 64, 6 stay held, and the result is false.
        if( pHeld == nullptr || getSlot( slot ) == nullptr )
        {
            return false;
        }
        if( isItemStackEmpty( *pHeld ) )
        {
            return true;
        }
        const ItemStack current = pSlots[ slot ];
        const bool slotEmpty = isItemStackEmpty( current );
        if( !slotEmpty && current.itemIndex.value != pHeld->itemIndex.value )
        {
            return false;
        }
        if( isEntityItemIndex( pHeld->itemIndex.value ) )
        {
            // An entity item is a unit: into an empty slot only, the same entity item included.
            if( !slotEmpty )
            {
                return false;
            }
            storeSlot( this, slot, *pHeld, pSink );
            *pHeld = makeEmptyItemStack();
            return true;
        }
        if( pItem == nullptr )
        {
            return false;
        }
        // The raw count field is read, because entity items have already returned above.
        const uint32_t present = slotEmpty ? 0u : current.stackSizeOrPideId;
        const uint32_t maxStackSize = pItem->maxStackSize;
        // A full slot is left untouched and nothing moves.
        if( present >= maxStackSize )
        {
            return false;
        }
        const uint32_t held = pHeld->stackSizeOrPideId;
        // moved is the smaller of the held count and the room left in the slot.
        const uint32_t moved = held < maxStackSize - present ? held : maxStackSize - present;
        storeSlot( this, slot, makeItemStack( pHeld->itemIndex.value, uint16_t( present + moved ) ), pSink );
        if( moved == held )
        {
            *pHeld = makeEmptyItemStack();
            return true;
        }
        pHeld->stackSizeOrPideId = uint16_t( held - moved );
        return false;
    }

    // Moves up to count items from the slot into *pHeld, adding to a held stack of the same item.
    // It returns true only when exactly count moved. A count of 0 returns true with no change. For
    // example, with a slot of 10 and count 15, the slot is emptied, 10 move, and the result is
    // false.
    bool Inventory::takeFromSlot( ItemStack* pHeld, uint32_t slot, uint32_t count, const InventoryEventSink* pSink )
    {
        if( pHeld == nullptr || getSlot( slot ) == nullptr )
        {
            return false;
        }
        const ItemStack current = pSlots[ slot ];
        if( isItemStackEmpty( current ) || count == 0u )
        {
            return count == 0u;
        }
        const bool heldEmpty = isItemStackEmpty( *pHeld );
        if( !heldEmpty && pHeld->itemIndex.value != current.itemIndex.value )
        {
            return false;
        }
        if( isEntityItemIndex( current.itemIndex.value ) )
        {
            if( !heldEmpty )
            {
                return false;
            }
            *pHeld = current;
            storeSlot( this, slot, makeEmptyItemStack(), pSink );
            // The whole entity item is moved whatever count is, but only a count of 1 is reported
            // as met.
            return count == 1u;
        }
        const uint32_t heldCount = heldEmpty ? 0u : pHeld->stackSizeOrPideId;
        uint32_t moved = count < current.stackSizeOrPideId ? count : current.stackSizeOrPideId;
        // The held stack is a 16-bit count too.
        if( moved > 0xffffu - heldCount )
        {
            moved = 0xffffu - heldCount;
        }
        // A held stack already at 0xffff can take nothing, so the slot is left as it is.
        if( moved == 0u )
        {
            return false;
        }
        *pHeld = makeItemStack( current.itemIndex.value, uint16_t( heldCount + moved ) );
        const uint32_t rest = current.stackSizeOrPideId - moved;
        storeSlot( this, slot,
                   rest == 0u ? makeEmptyItemStack() : makeItemStack( current.itemIndex.value, uint16_t( rest ) ),
                   pSink );
        return moved == count;
    }

    // Takes one item from the first slot in the range that holds it. An entity item or a stack of
    // 1 empties the slot. The return value is the slot touched, or InventoryNoSlot.
    uint16_t Inventory::removeOneItem( uint16_t itemIndex, InventorySlotRange range, const InventoryEventSink* pSink )
    {
        const uint16_t slot = findSlotWithItem( itemIndex, range, InventoryNoSlot );
        if( slot == InventoryNoSlot )
        {
            return InventoryNoSlot;
        }
        const ItemStack current = pSlots[ slot ];
        const uint32_t count = getItemStackCount( current );
        if( isEntityItemIndex( itemIndex ) || count <= 1u )
        {
            storeSlot( this, slot, makeEmptyItemStack(), pSink );
        }
        else
        {
            storeSlot( this, slot, makeItemStack( itemIndex, uint16_t( count - 1u ) ), pSink );
        }
        return slot;
    }

    // Returns what the slot held before it was emptied. An invalid slot yields an empty stack and
    // no change.
    ItemStack Inventory::clearSlot( uint32_t slot, const InventoryEventSink* pSink )
    {
        if( getSlot( slot ) == nullptr )
        {
            return makeEmptyItemStack();
        }
        const ItemStack stack = pSlots[ slot ];
        storeSlot( this, slot, makeEmptyItemStack(), pSink );
        return stack;
    }

    // Looks up the item first, so an unknown item is refused with an error before the slot is
    // touched. An empty stack succeeds at once.
    bool pushItemStackToSlot( Inventory* pInventory, ItemStack* pStack, const ItemRegistryAccessor* pItems,
                              uint32_t slot, const InventoryEventSink* pSink )
    {
        if( isItemStackEmpty( *pStack ) )
        {
            return true;
        }
        const ServerItemInfo* pItem = findItemInfo( pItems, pStack->itemIndex.value );
        if( pItem == nullptr )
        {
            traceError( "[pushItemStack] Couldn't find item info for id %4u.\n", pStack->itemIndex.value );
            return false;
        }
        return pInventory->putStackIntoSlot( pStack, pItem, slot, pSink );
    }

    // Each pass fills one slot until the stack is empty. For example, 100 of an item with a
    // maximum of 64, and one slot holding 50: the first pass tops that slot up to 64 (86 left),
    // the second puts 64 in an empty slot, and the third puts 22 in another. On failure, slots
    // already filled stay filled and *pStack holds the remainder.
    bool addItemStack( Inventory* pInventory, ItemStack* pStack, const ServerItemInfo* pItem, InventorySlotRange range,
                       const InventoryEventSink* pSink )
    {
        if( isItemStackEmpty( *pStack ) )
        {
            return true;
        }
        if( pItem == nullptr || !pInventory->isValidRange( range ) )
        {
            return false;
        }
        const uint16_t itemIndex = pStack->itemIndex.value;
        while( !isItemStackEmpty( *pStack ) )
        {
            // An entity item is a unit and goes only into an empty slot: a slot holding the same entity item is no
            // place for it, so it is not looked for (it would be found again and again).
            const uint16_t slot = isEntityItemIndex( itemIndex )
                                      ? pInventory->findEmptySlot( range, InventoryNoSlot )
                                      : pInventory->findSlotForStack( itemIndex, pItem, range, InventoryNoSlot );
            const uint32_t before = getItemStackCount( *pStack );
            if( slot != InventoryNoSlot )
            {
                pInventory->putStackIntoSlot( pStack, pItem, slot, pSink );
            }
            // A slot that took nothing (an item whose maximum stack size is 0) ends the search like no slot.
            if( slot == InventoryNoSlot || getItemStackCount( *pStack ) == before )
            {
                traceNoSpace( pSink, itemIndex, getItemStackCount( *pStack ) );
                return false;
            }
        }
        return true;
    }

    // Resolves the item's info and hands over to addItemStack. The error message prints the entity
    // flag and the bare index separately.
    bool pushItemStack( Inventory* pInventory, ItemStack* pStack, const ItemRegistryAccessor* pItems,
                        InventorySlotRange range, const InventoryEventSink* pSink )
    {
        if( isItemStackEmpty( *pStack ) )
        {
            return true;
        }
        const ServerItemInfo* pItem = findItemInfo( pItems, pStack->itemIndex.value );
        if( pItem == nullptr )
        {
            const uint16_t itemIndex = pStack->itemIndex.value;
            traceError( "[pushItemStack] Couldn't find item info for item index %b|%4u.\n",
                        ( itemIndex & EntityItemIndexFlag ) != 0u, uint32_t( itemIndex & ~EntityItemIndexFlag ) );
            return false;
        }
        return addItemStack( pInventory, pStack, pItem, range, pSink );
    }

    // Takes up to the stack's count of its item from the range in slot order. *pStack is replaced
    // by what was actually taken, and the result is true only when all of it was found. For
    // example, wanting 10 from slots of 4 and 8 empties the first slot, leaves 2 in the second,
    // and returns a stack of 10.
    bool removeItemStack( Inventory* pInventory, ItemStack* pStack, InventorySlotRange range,
                          const InventoryEventSink* pSink )
    {
        const uint16_t itemIndex = pStack->itemIndex.value;
        const uint32_t wanted = getItemStackCount( *pStack );
        if( !pInventory->isValidRange( range ) )
        {
            *pStack = makeEmptyItemStack();
            // With an invalid range nothing is taken. Only a request for zero items counts as met.
            return wanted == 0u;
        }
        ItemStack taken = makeEmptyItemStack();
        uint32_t takenCount = 0u;
        for( uint32_t slot = getSlotRangeFirst( range ); slot < getSlotRangeEnd( range ) && takenCount < wanted;
             ++slot )
        {
            const ItemStack current = pInventory->pSlots[ slot ];
            if( isItemStackEmpty( current ) || current.itemIndex.value != itemIndex )
            {
                continue;
            }
            // Only the first matching entity item is taken, and later matches are skipped.
            if( isEntityItemIndex( itemIndex ) )
            {
                if( takenCount == 0u )
                {
                    taken = current;
                    takenCount = 1u;
                    storeSlot( pInventory, slot, makeEmptyItemStack(), pSink );
                }
                continue;
            }
            const uint32_t count = current.stackSizeOrPideId;
            const uint32_t take = wanted - takenCount < count ? wanted - takenCount : count;
            takenCount += take;
            taken = makeItemStack( itemIndex, uint16_t( takenCount ) );
            storeSlot( pInventory, slot,
                       take == count ? makeEmptyItemStack() : makeItemStack( itemIndex, uint16_t( count - take ) ),
                       pSink );
        }
        *pStack = taken;
        return takenCount == wanted;
    }

    // ---- the copy for a rollback

    bool copyInventory( Inventory* pCopy, const Inventory* pSource, MemoryAllocator* pAllocator )
    {
        *pCopy = Inventory{};
        // A source with no slots gives a default, slotless copy, and this counts as success.
        if( pSource->pSlots == nullptr || pSource->slotCount == 0u )
        {
            return true;
        }
        // A slot count no layout can reach is refused before it sizes an allocation.
        if( pSource->slotCount > 0xffffu )
        {
            return false;
        }
        // Out-of-memory reporting is turned off for this allocation. A failure returns false and
        // leaves *pCopy in its default state.
        ItemStack* pSlots = static_cast< ItemStack* >(
            pAllocator->allocate( pSource->slotCount * sizeof( ItemStack ), alignof( ItemStack ),
                                  AllocationFlag_NoOutOfMemoryReport, "Inventory::copy" ) );
        if( pSlots == nullptr )
        {
            return false;
        }
        memcpy( pSlots, pSource->pSlots, pSource->slotCount * sizeof( ItemStack ) );
        *pCopy = *pSource;
        pCopy->pSlots = pSlots;
        return true;
    }

    // Frees the copy's slot array if it has one and resets the copy, so a second call finds no
    // array to free.
    void releaseInventoryCopy( Inventory* pCopy, MemoryAllocator* pAllocator )
    {
        MemoryAllocator::freeIfSet( pAllocator, pCopy->pSlots );
        *pCopy = Inventory{};
    }
    // A null registry or InvalidItemIndex gives null without a lookup. Otherwise the result is
    // whatever getItemByIndex writes.
    const ServerItemInfo* findItemInfo( const ItemRegistryAccessor* pItems, uint16_t itemIndex )
    {
        const ServerItemInfo* pItem = nullptr;
        if( pItems != nullptr && itemIndex != InvalidItemIndex )
        {
            pItems->getItemByIndex( &pItem, itemIndex );
        }
        return pItem;
    }

    // Needs equipment spawn info. Slot types of 16 or more are refused because EquipmentSlotMask
    // has only 16 bits.
    bool isItemWearableInSlotType( const ServerItemInfo* pItem, uint32_t slotType )
    {
        const ItemSpawnInfo* pEquipment = pItem != nullptr ? pItem->findSpawnInfo( ItemSpawnInfoType_Equipment ) : nullptr;
        if( pEquipment == nullptr || slotType >= 16u )
        {
            return false;
        }
        return ( pEquipment->equipmentSlotMask & ( 1u << slotType ) ) != 0u;
    }

    // For each of the eight range kinds, copies the source range position by position into the
    // same range of the destination. Extra destination slots are emptied, and source slots beyond
    // the destination's length are not copied. For example, a 10-slot source backpack into an
    // 8-slot one copies slots 0–7. Writes bypass storeSlot, so no events are raised.
    void Inventory::moveAllStacks( Inventory* pDestination, const Inventory* pSource )
    {
        using RangeGetter = InventorySlotRange ( Inventory::* )() const;
        static constexpr RangeGetter s_ranges[] = {
            &Inventory::getBackpackRange,     &Inventory::getActionBarRange, &Inventory::getTemporaryRange,
            &Inventory::getEquipmentRange,    &Inventory::getVanityRange,    &Inventory::getPetsRange,
            &Inventory::getCraftingOutputRange, &Inventory::getCraftingIngredientStorageRange,
        };
        for( const RangeGetter getRange : s_ranges )
        {
            const InventorySlotRange target = ( pDestination->*getRange )();
            const InventorySlotRange source = ( pSource->*getRange )();
            // A range that is empty or invalid on either side is skipped, and that destination
            // range is left as it was.
            if( isSlotRangeEmpty( target ) || isSlotRangeEmpty( source ) || !pDestination->isValidRange( target ) ||
                !pSource->isValidRange( source ) )
            {
                continue;
            }
            const uint32_t sourceCount = getSlotRangeEnd( source ) - getSlotRangeFirst( source );
            for( uint32_t index = 0u; index < getSlotRangeEnd( target ) - getSlotRangeFirst( target ); ++index )
            {
                pDestination->pSlots[ getSlotRangeFirst( target ) + index ] =
                    index < sourceCount ? pSource->pSlots[ getSlotRangeFirst( source ) + index ] : makeEmptyItemStack();
            }
        }
    }
}  // namespace quor
