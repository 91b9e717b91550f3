#pragma once

// Every container of items (a player's inventory, a chest, a crafting station, a loot drop) is an Inventory: one array
// of item stacks divided into eight consecutive slot ranges. The owner allocates the slot array; the operations here
// search, merge, take and remove in place, raise a slot-changed event per changed slot when given a sink, and save and
// load the slots by range.
//
// Slot indices and ranges reach these operations from clients' actions: every operation checks them against the
// allocated slot count and refuses (false, 0xffff or an empty stack) what lies past it.

#include "base/sources/global/rate_limited_warnings.h"
#include "player_control/sources/global/equipment_slot.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "entity/sources/global/creation_parameter.h"
#include "eventsystem/sources/global/event_data.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class EventSystem;
    class MemoryAllocator;
    class SaveDataStream;
    struct ServerItemInfo;

    enum InventoryConfig : uint32_t
    {
        InventoryConfig_MaxSlotCount = 69,
        InventoryConfig_CraftingIngredientStorageSize = 4,  // ingredient slots per crafting output slot
        InventoryConfig_CraftingOutputSize = 1,
    };

    constexpr uint16_t InventoryNoSlot = 0xffffu;
    constexpr uint32_t InventoryEquipmentRangeSize = InventoryEquipmentSlotType_Count;

    // ---- stacks

    constexpr uint16_t NoPideId = 0xffffu;  // an entity item without its entity

    constexpr ItemStack makeEmptyItemStack()
    {
        return ItemStack{ ItemIndex{ InvalidItemIndex }, 0u };
    }
    constexpr ItemStack makeItemStack( uint16_t itemIndex, uint16_t stackSizeOrPideId )
    {
        return ItemStack{ ItemIndex{ itemIndex }, stackSizeOrPideId };
    }
    constexpr bool isEntityItemIndex( uint16_t itemIndex )
    {
        return itemIndex != InvalidItemIndex && ( itemIndex & EntityItemIndexFlag ) != 0u;
    }
    // 0 for an empty stack, 1 for an entity item, the count otherwise.
    constexpr uint32_t getItemStackCount( const ItemStack& stack )
    {
        if( stack.itemIndex.value == InvalidItemIndex )
        {
            return 0u;
        }
        return isEntityItemIndex( stack.itemIndex.value ) ? 1u : stack.stackSizeOrPideId;
    }
    // A stack of 0 items of a real item is as empty as one without an item.
    constexpr bool isItemStackEmpty( const ItemStack& stack )
    {
        return getItemStackCount( stack ) == 0u;
    }
    constexpr bool isSameItemStack( const ItemStack& first, const ItemStack& second )
    {
        return first.itemIndex.value == second.itemIndex.value && first.stackSizeOrPideId == second.stackSizeOrPideId;
    }

    // What of the first stack is not in the second: the first unchanged when either is empty or they hold different
    // items; {item, first - second} for the same ordinary item when the second holds at most as many; otherwise (the
    // same entity item, or the second holds more) an empty stack.
    ItemStack itemStackDifference( const ItemStack& first, const ItemStack& second );

    // The item info of the index (bit 15 ignored); null for no registry, InvalidItemIndex or an unknown index.
    const ServerItemInfo* findItemInfo( const ItemRegistryAccessor* pItems, uint16_t itemIndex );
    // Whether the item names the slot type (EquipmentSlotType) among those it can be worn in: its equipment spawn
    // info's slot mask holds the type's bit. False for an item without one, and for a type past the mask.
    bool isItemWearableInSlotType( const ServerItemInfo* pItem, uint32_t slotType );

    // ---- slot ranges: the first slot in the low, the end (one past the last slot) in the high 16 bits

    using InventorySlotRange = uint32_t;

    constexpr InventorySlotRange makeInventorySlotRange( uint32_t first, uint32_t end )
    {
        return ( first & 0xffffu ) | ( ( end & 0xffffu ) << 16u );
    }
    constexpr uint32_t getSlotRangeFirst( InventorySlotRange range )
    {
        return range & 0xffffu;
    }
    constexpr uint32_t getSlotRangeEnd( InventorySlotRange range )
    {
        return range >> 16u;
    }
    // An empty range has first >= end.
    constexpr bool isSlotRangeEmpty( InventorySlotRange range )
    {
        return getSlotRangeFirst( range ) >= getSlotRangeEnd( range );
    }
    constexpr bool isSlotInRange( uint32_t slot, InventorySlotRange range )
    {
        return slot >= getSlotRangeFirst( range ) && slot < getSlotRangeEnd( range );
    }

    // ---- the slot-changed event

    // With a sink, every slot an operation changes raises an InventorySlotChangedEventData {owner, slot}. Warnings
    // that a client's action can cause over and over (no space left) go through the owner's rate limit when the sink
    // names one; the owner entity is the source.
    struct InventoryEventSink
    {
        EventSystem* pEventSystem = nullptr;
        EntityId ownerId = InvalidEntityId;
        const char* pSourceName = "pushItemStack";  // null: the event system's unknown source
        RateLimitedWarnings* pWarnings = nullptr;
        uint64_t now = 0u;  // the time the rate limit counts in
    };

    // ---- the inventory

    struct Inventory
    {
        ItemStack* pSlots = nullptr;
        uint64_t slotCount = 0u;  // allocated
        // In stored order; the last two ranges are laid out the other way round (output before ingredients).
        uint8_t backpackSize = 0u;
        uint8_t actionBarSize = 0u;
        uint8_t temporarySize = 0u;
        uint8_t equipmentSize = 0u;
        uint8_t vanitySize = 0u;
        uint8_t petsSize = 0u;
        uint8_t craftingIngredientStorageSize = 0u;
        uint8_t craftingOutputSize = 0u;

        // Range layout.
        uint32_t getBackpackFirstSlot() const { return 0u; }
        uint32_t getActionBarFirstSlot() const { return backpackSize; }
        uint32_t getActionBarEnd() const { return getActionBarFirstSlot() + actionBarSize; }
        uint32_t getTemporaryFirstSlot() const { return getActionBarEnd(); }
        uint32_t getEquipmentFirstSlot() const { return getTemporaryFirstSlot() + temporarySize; }
        uint32_t getVanityFirstSlot() const { return getEquipmentFirstSlot() + equipmentSize; }
        uint32_t getPetsFirstSlot() const { return getVanityFirstSlot() + vanitySize; }
        uint32_t getCraftingOutputFirstSlot() const { return getPetsFirstSlot() + petsSize; }
        uint32_t getCraftingIngredientStorageFirstSlot() const
        {
            return getCraftingOutputFirstSlot() + craftingOutputSize;
        }
        uint32_t getTotalSlotCount() const
        {
            return uint32_t( backpackSize ) + actionBarSize + temporarySize + equipmentSize + vanitySize + petsSize +
                   craftingIngredientStorageSize + craftingOutputSize;
        }

        bool hasBackpack() const { return backpackSize != 0u; }
        bool hasActionBar() const { return actionBarSize != 0u; }
        bool hasTemporaryRange() const { return temporarySize != 0u; }
        bool hasEquipment() const { return equipmentSize != 0u; }
        bool hasVanity() const { return vanitySize != 0u; }
        bool hasPets() const { return petsSize != 0u; }
        bool hasCraftingIngredientStorage() const { return craftingIngredientStorageSize != 0u; }
        bool hasCraftingOutput() const { return craftingOutputSize != 0u; }

        InventorySlotRange getBackpackRange() const { return rangeOf( getBackpackFirstSlot(), backpackSize ); }
        InventorySlotRange getActionBarRange() const { return rangeOf( getActionBarFirstSlot(), actionBarSize ); }
        InventorySlotRange getTemporaryRange() const { return rangeOf( getTemporaryFirstSlot(), temporarySize ); }
        InventorySlotRange getEquipmentRange() const { return rangeOf( getEquipmentFirstSlot(), equipmentSize ); }
        InventorySlotRange getVanityRange() const { return rangeOf( getVanityFirstSlot(), vanitySize ); }
        InventorySlotRange getPetsRange() const { return rangeOf( getPetsFirstSlot(), petsSize ); }
        InventorySlotRange getCraftingOutputRange() const
        {
            return rangeOf( getCraftingOutputFirstSlot(), craftingOutputSize );
        }
        InventorySlotRange getCraftingIngredientStorageRange() const
        {
            return rangeOf( getCraftingIngredientStorageFirstSlot(), craftingIngredientStorageSize );
        }
        InventorySlotRange getAllSlotsRange() const { return rangeOf( 0u, getUsableSlotCount() ); }

        // The slots that exist: the allocated ones (none without an array).
        uint32_t getUsableSlotCount() const
        {
            return pSlots == nullptr ? 0u : uint32_t( slotCount < 0xffffu ? slotCount : 0xffffu );
        }
        // Whether the range lies within the allocated slots; an empty range always does.
        bool isValidRange( InventorySlotRange range ) const
        {
            return isSlotRangeEmpty( range ) || getSlotRangeEnd( range ) <= getUsableSlotCount();
        }
        // The stack of a slot; null for a slot past the allocated count.
        ItemStack* getSlot( uint32_t slot ) { return slot < getUsableSlotCount() ? &pSlots[ slot ] : nullptr; }
        const ItemStack* getSlot( uint32_t slot ) const
        {
            return slot < getUsableSlotCount() ? &pSlots[ slot ] : nullptr;
        }

        // EquipmentSlotType_HandRight for an action bar slot, the slot's type for an equipment slot, Count otherwise.
        uint32_t getEquipmentSlotTypeOfSlot( uint32_t slot ) const;

        // Queries. A range past the allocated slots finds nothing (0, InventoryNoSlot, false).
        bool isEmpty() const;
        uint32_t countItemInRange( uint16_t itemIndex, InventorySlotRange range ) const;
        // The first non-empty slot of the range, other than the skipped one, holding the item.
        uint16_t findSlotWithItem( uint16_t itemIndex, InventorySlotRange range, uint16_t skipSlot ) const;
        // The first slot holding the item below its maximum stack size (an entity item counts 1), else the first
        // empty slot; skipping the skipped one.
        uint16_t findSlotForStack( uint16_t itemIndex, const ServerItemInfo* pItem, InventorySlotRange range,
                                   uint16_t skipSlot ) const;
        uint16_t findEmptySlot( InventorySlotRange range, uint16_t skipSlot ) const;
        // In order: a slot of the preferred range holding the item with room, one of the second range, the first
        // empty slot of each, and finally the skipped slot itself when it can take the item.
        uint16_t findTargetSlotForItem( uint16_t itemIndex, const ItemRegistryAccessor* pItems,
                                        InventorySlotRange preferredRange, InventorySlotRange secondRange,
                                        uint16_t skipSlot ) const;
        // True outside the equipment range and for a missing item info; in it, the item's equipment mask decides.
        bool canEquipInSlot( const ServerItemInfo* pItem, uint32_t slot ) const;
        // Whether the slot can take the whole stack (empty, or the same ordinary item with room for all of it).
        bool canSlotTakeStack( const ItemStack& stack, uint32_t slot, const ItemRegistryAccessor* pItems ) const;

        // Changes; each raises the slot-changed event for every slot whose content it changed.
        // Moves what fits from the held stack into the slot; true when the held stack is empty afterwards.
        bool putStackIntoSlot( ItemStack* pHeld, const ServerItemInfo* pItem, uint32_t slot,
                               const InventoryEventSink* pSink = nullptr );
        // Moves up to count items of the slot into the held stack (empty or of the same item); true when exactly
        // count moved.
        bool takeFromSlot( ItemStack* pHeld, uint32_t slot, uint32_t count, const InventoryEventSink* pSink = nullptr );
        // The first slot of the range holding the item loses one; that slot, or InventoryNoSlot.
        uint16_t removeOneItem( uint16_t itemIndex, InventorySlotRange range,
                                const InventoryEventSink* pSink = nullptr );
        // The slot's stack; the slot is empty afterwards. Empty for a slot past the allocated count.
        ItemStack clearSlot( uint32_t slot, const InventoryEventSink* pSink = nullptr );

        // For each of the eight ranges that both inventories have, the source range's stacks over the destination
        // range's (as many slots as the destination range holds; slots the source lacks are emptied).
        static void moveAllStacks( Inventory* pDestination, const Inventory* pSource );

        // "IBP" ... "ICS": one array per range, one element per known item.
        bool save( SaveDataStream* pWriter, const ItemRegistryAccessor* pItems ) const;
        // Both the range arrays and the older single "Inventory" array. Entity items get their entities through the
        // stream's entity calls (from "PI", else from the item's template) unless createEntities is false; entityPool
        // is the id pool of the entities made. False when a range was malformed (its other elements still load).
        bool load( SaveDataStream* pReader, const ItemRegistryAccessor* pItems, bool createEntities,
                   const EntityCreationParameterConfig* pCreationConfig = getDefaultCreationParameterConfig(),
                   uint32_t entityPool = 0u );

      private:
        static InventorySlotRange rangeOf( uint32_t first, uint32_t size )
        {
            return makeInventorySlotRange( first, first + size );
        }
    };
    static_assert( sizeof( Inventory ) == 24u && offsetof( Inventory, slotCount ) == 8u &&
                   offsetof( Inventory, backpackSize ) == 16u && offsetof( Inventory, craftingOutputSize ) == 23u );

    // Lays out the ranges: equipment and vanity get 7 slots each with equipment, ingredient storage 4 per output
    // slot. False, with the inventory unchanged and an error traced, when the total exceeds 69 slots; otherwise the
    // sizes are stored, the slots cleared (null, 0) and the total answered for the owner to allocate.
    bool initializeInventory( Inventory* pInventory, uint32_t* pTotalSlotCount, uint32_t backpackSize,
                              uint32_t actionBarSize, uint32_t temporarySize, uint32_t petsSize,
                              uint32_t craftingOutputSize, bool hasEquipment );

    // The slots an item with the equipment mask (low 8 bits) goes to: the action bar for HandRight, the two ring
    // slots for either ring, else the first of Head to Cape; the empty range for none (and for an inventory without
    // equipment, when the mask names no hand).
    InventorySlotRange getEquipmentSlotRange( const Inventory* pInventory, EquipmentSlotMask equipmentMask );

    // Whether some slot of the range is empty or holds the same ordinary item with room for the whole stack.
    bool isStackExtensible( const Inventory* pInventory, const ItemStack& stack, InventorySlotRange range,
                            const ItemRegistryAccessor* pItems );

    // The item info of the stack's item, then putStackIntoSlot; true at once for an empty stack.
    bool pushItemStackToSlot( Inventory* pInventory, ItemStack* pStack, const ItemRegistryAccessor* pItems,
                              uint32_t slot, const InventoryEventSink* pSink = nullptr );
    // Fills partial stacks of the item first, then empty slots, in slot order, until the stack is empty (true) or
    // no slot takes more (false, warned; what moved stays moved and the rest stays in the stack).
    bool addItemStack( Inventory* pInventory, ItemStack* pStack, const ServerItemInfo* pItem, InventorySlotRange range,
                       const InventoryEventSink* pSink = nullptr );
    // The item info of the stack's item, then addItemStack; true at once for an empty stack.
    bool pushItemStack( Inventory* pInventory, ItemStack* pStack, const ItemRegistryAccessor* pItems,
                        InventorySlotRange range, const InventoryEventSink* pSink = nullptr );
    // Takes the stack's count of its item from the range in slot order (an entity item whole, only as the first
    // take); the stack then holds what was taken. True when all of it was found.
    bool removeItemStack( Inventory* pInventory, ItemStack* pStack, InventorySlotRange range,
                          const InventoryEventSink* pSink = nullptr );

    // A copy for a rollback: a slot array of the same count from the allocator, the slots and the sizes. An inventory
    // without slots copies as an empty one. False (the copy empty) when the array could not be had.
    bool copyInventory( Inventory* pCopy, const Inventory* pSource, MemoryAllocator* pAllocator );
    // Gives the copy's slot array back to the allocator it came from.
    void releaseInventoryCopy( Inventory* pCopy, MemoryAllocator* pAllocator );
}  // namespace quor
