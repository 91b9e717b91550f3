/*
 * Tests the inventory functions against the TestItems table and TestInventory layouts. They cover
 * how initializeInventory orders and caps the slot ranges, how equipment masks map to slots, and
 * how put, take, add, push and remove move stacks between a held stack and the slots. They also
 * check that refused or out-of-range requests leave everything unchanged. Slot-changed events
 * travel through an InventoryEventSink into an event-system fixture, and SlotEvents drains them
 * after each step, so each check sees only that step's events. Traces are captured with a
 * TraceRecorder and matched by their bracketed prefix.
 */
#include "inventory_test_items.h"

#include "player_control/sources/global/inventory_reflection.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using test::TestInventory;
        using test::TestItems;
        using namespace test;


        // The slot-changed events the sink raised, as {owner, slot}, with their source names.
        struct SlotEvents
        {
            test::EventSystemFixture events;
            InventoryEventSink sink;

            SlotEvents()
            {
                // The event type has to be registered before the sink raises any event of it.
                EXPECT_TRUE( events.system.registerEventType< InventorySlotChangedEventData >( 256u, 4u ) );
                sink.pEventSystem = &events.system;
                // takeSlots checks every event's sourceId against this 41.
                sink.ownerId = 41u;
            }

            // Dispatches the events queued since the last call to a newly added recording handler
            // and returns their slot indexes in dispatch order, checking each event's owner and
            // source name along the way. The handler is removed afterwards, so the next call
            // starts empty.
            std::vector< uint16_t > takeSlots( const char* pExpectedSource = "pushItemStack" )
            {
                // Only slot-changed events are recorded; other event types are ignored.
                test::RecordingHandler handler( { InventorySlotChangedEventData::SignatureCrc } );
                events.system.addHandler( &handler );
                events.system.dispatchEvents();
                std::vector< uint16_t > slots;
                for( const EventHeader* pEvent : handler.received )
                {
                    const auto* pData = static_cast< const InventorySlotChangedEventData* >( pEvent->pData );
                    EXPECT_EQ( 41u, pData->sourceId );
                    EXPECT_STREQ( pExpectedSource, pEvent->pSourceName );
                    slots.push_back( pData->inventorySlotIndex );
                }
                events.system.removeListener( &handler );
                return slots;
            }
        };
    }  // namespace

    TEST( Inventory, LayoutPutsCraftingOutputBeforeItsFourTimesLargerIngredientStorage )
    {
        // Sizes of 20 backpack, 8 action bar, 3 temporary, 2 pets and 1 crafting output, with
        // equipment. Equipment and vanity then get 7 slots each, and ingredient storage gets four
        // times the output, which is 4.
        TestInventory t( 20u, 8u, 3u, 2u, 1u, true );
        const Inventory& inventory = t.inventory;
        // Stored in the order backpack .. pets, ingredient storage, output.
        EXPECT_EQ( ( std::vector< uint32_t >{ 20u, 8u, 3u, 7u, 7u, 2u, 4u, 1u } ),
                   ( std::vector< uint32_t >{ inventory.backpackSize, inventory.actionBarSize, inventory.temporarySize,
                                              inventory.equipmentSize, inventory.vanitySize, inventory.petsSize,
                                              inventory.craftingIngredientStorageSize,
                                              inventory.craftingOutputSize } ) );
        // Laid out with the output first.
        EXPECT_EQ( makeInventorySlotRange( 0u, 20u ), inventory.getBackpackRange() );
        EXPECT_EQ( makeInventorySlotRange( 20u, 28u ), inventory.getActionBarRange() );
        EXPECT_EQ( 28u, inventory.getActionBarEnd() );
        EXPECT_EQ( makeInventorySlotRange( 28u, 31u ), inventory.getTemporaryRange() );
        EXPECT_EQ( makeInventorySlotRange( 31u, 38u ), inventory.getEquipmentRange() );
        EXPECT_EQ( makeInventorySlotRange( 38u, 45u ), inventory.getVanityRange() );
        EXPECT_EQ( makeInventorySlotRange( 45u, 47u ), inventory.getPetsRange() );
        EXPECT_EQ( makeInventorySlotRange( 47u, 48u ), inventory.getCraftingOutputRange() );
        EXPECT_EQ( makeInventorySlotRange( 48u, 52u ), inventory.getCraftingIngredientStorageRange() );
        // 52 = 20 + 8 + 3 + 7 + 7 + 2 + 1 + 4. The ranges are half-open, and each starts where the
        // previous one ends.
        EXPECT_EQ( 52u, inventory.getTotalSlotCount() );
        EXPECT_TRUE( inventory.hasCraftingOutput() && inventory.hasEquipment() && inventory.hasTemporaryRange() );

        // With no equipment and zero sizes, equipment, vanity and action bar all report absent,
        // and only the 5 backpack slots count.
        TestInventory plain( 5u, 0u, 0u, 0u, 0u, false );
        EXPECT_FALSE( plain.inventory.hasEquipment() || plain.inventory.hasVanity() || plain.inventory.hasActionBar() );
        EXPECT_EQ( 5u, plain.inventory.getTotalSlotCount() );
    }

    TEST( Inventory, LayoutOfSixtyNineSlotsIsTheLargestAccepted )
    {
        // Collects the error traces that the refused layouts write.
        test::TraceRecorder traces;
        struct Case
        {
            uint32_t backpack, actionBar, temporary, pets, output;
            bool equipment;
            bool accepted;
            uint32_t total;
        };
        // Each refused case totals more than 69: 41 + 10 + 7 + 7 + 1 + 4 = 70, and 60 + 10 = 70.
        // 14 outputs bring 14 × 4 = 56 ingredient slots, 70 in all, while 13 bring 52, which makes
        // 65.
        const Case cases[] = {
            { 40u, 10u, 0u, 0u, 1u, true, true, 69u },     // 40 + 10 + 7 + 7 + 1 + 4
            { 41u, 10u, 0u, 0u, 1u, true, false, 70u },
            { 69u, 0u, 0u, 0u, 0u, false, true, 69u },
            { 60u, 0u, 10u, 0u, 0u, false, false, 70u },  // the temporary range counts, though the trace omits it
            { 0u, 0u, 0u, 0u, 13u, false, true, 65u },
            { 0u, 0u, 0u, 0u, 14u, false, false, 70u },
            { 0xffffffffu, 1u, 0u, 0u, 0u, false, false, 0u },  // no wrap-around of the sum
        };
        for( const Case& c : cases )
        {
            // A fresh inventory for each case, so the checks for an unchanged inventory see only
            // that case's call.
            Inventory inventory{};
            inventory.backpackSize = 99u;  // refused layouts leave the inventory as it was
            uint32_t total = 12345u;
            EXPECT_EQ( c.accepted, initializeInventory( &inventory, &total, c.backpack, c.actionBar, c.temporary,
                                                        c.pets, c.output, c.equipment ) );
            if( c.accepted )
            {
                EXPECT_EQ( c.total, total );
                EXPECT_EQ( c.total, inventory.getTotalSlotCount() );
            }
            else
            {
                EXPECT_EQ( 12345u, total );
                EXPECT_EQ( 99u, inventory.backpackSize );
            }
        }
        // The message lists equipment, vanity and ingredient storage as derived from the given
        // sizes, next to the sizes that were passed in.
        EXPECT_TRUE( traces.contains( TraceLevel_Error,
                                      "[initializeInventory] Inventory size (41 backpack, 10 action bar, 7 equipment, "
                                      "7 vanity, 0 pets, 4 craftingIngredientStorage, 1 craftingOutput) is too "
                                      "large. Restricted to 69 slots in total.\n" ) );
        // One error trace for each of the four cases that are refused.
        EXPECT_EQ( 4u, traces.withPrefix( "[initializeInventory]" ).size() );
    }

    TEST( Inventory, EquipmentRangesAndSlotTypes )
    {
        TestInventory t( 4u, 3u, 0u, 0u, 0u, true );  // equipment 7..13, vanity 14..20
        const Inventory& inventory = t.inventory;
        struct Case
        {
            uint16_t mask;
            InventorySlotRange range;
        };
        // From equipment start 7: bit 1 (Head) maps to slot 7, bit 2 to 8, bit 5 (Cape) to 11, and
        // bits 6 and 7 both map to the ring pair 12..14; bit 0 maps to the whole action bar. When
        // several bits are set, the hand wins, then the rings, and 0x0014 shows the lower of Torso
        // and Legs winning.
        const Case cases[] = {
            { 0x0001u, makeInventorySlotRange( 4u, 7u ) },   // HandRight: the action bar
            { 0x00ffu, makeInventorySlotRange( 4u, 7u ) },   // the hand before everything
            { 0x0040u, makeInventorySlotRange( 12u, 14u ) }, // either ring: both ring slots
            { 0x0080u, makeInventorySlotRange( 12u, 14u ) },
            { 0x00c4u, makeInventorySlotRange( 12u, 14u ) }, // rings before the torso
            { 0x0002u, makeInventorySlotRange( 7u, 8u ) },   // Head
            { 0x0014u, makeInventorySlotRange( 8u, 9u ) },   // the first of Torso and Legs
            { 0x0020u, makeInventorySlotRange( 11u, 12u ) }, // Cape
            { 0x0100u, makeInventorySlotRange( 0u, 0u ) },   // DirectUse: no slot
            { 0xff00u, makeInventorySlotRange( 0u, 0u ) },   // only the low 8 bits count
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.range, getEquipmentSlotRange( &inventory, c.mask ) ) << std::hex << c.mask;
        }
        // Without an equipment range only the hand has slots.
        TestInventory chest( 4u, 3u, 0u, 0u, 0u, false );
        // 0x0042 (Head and a ring) gives no slots when there is no equipment range.
        EXPECT_TRUE( isSlotRangeEmpty( getEquipmentSlotRange( &chest.inventory, 0x0042u ) ) );
        EXPECT_EQ( makeInventorySlotRange( 4u, 7u ), getEquipmentSlotRange( &chest.inventory, 0x0001u ) );

        // Backpack slots 0..3 and vanity slot 14 report 9. Action bar slots 4..6 report 0, like
        // the hand bit, and equipment slots 7..13 run 1..7, matching the mask bit each slot
        // answers to.
        const uint32_t expectedTypes[] = { 9u, 9u, 9u, 9u, 0u, 0u, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u };
        for( uint32_t slot = 0u; slot < 15u; ++slot )
        {
            EXPECT_EQ( expectedTypes[ slot ], inventory.getEquipmentSlotTypeOfSlot( slot ) ) << slot;
        }
        // Ranges are half-open, so 14 lies outside 12..14, and a range whose start exceeds its end
        // holds no slot.
        EXPECT_TRUE( isSlotInRange( 12u, makeInventorySlotRange( 12u, 14u ) ) );
        EXPECT_FALSE( isSlotInRange( 14u, makeInventorySlotRange( 12u, 14u ) ) );
        EXPECT_FALSE( isSlotInRange( 12u, makeInventorySlotRange( 14u, 12u ) ) );
    }

    TEST( Inventory, CanEquipInSlotFollowsTheItemsEquipmentMask )
    {
        TestItems items;
        TestInventory t( 4u, 3u, 0u, 0u, 0u, true );
        const Inventory& inventory = t.inventory;
        // Slot numbers in the layout with 4 backpack and 3 action bar slots, where equipment
        // starts at 7 and vanity at 14.
        const uint32_t head = 7u, torso = 8u, ringRight = 12u, ringLeft = 13u, vanityHead = 14u;
        EXPECT_TRUE( inventory.canEquipInSlot( items.get( TestItem_Helmet ), head ) );
        EXPECT_FALSE( inventory.canEquipInSlot( items.get( TestItem_Helmet ), torso ) );
        EXPECT_TRUE( inventory.canEquipInSlot( items.get( TestItem_Ring ), ringRight ) );
        EXPECT_TRUE( inventory.canEquipInSlot( items.get( TestItem_Ring ), ringLeft ) );
        EXPECT_FALSE( inventory.canEquipInSlot( items.get( TestItem_Ring ), head ) );
        EXPECT_FALSE( inventory.canEquipInSlot( items.get( TestItem_Ore ), head ) );  // no equipment spawn info
        EXPECT_TRUE( inventory.canEquipInSlot( items.get( TestItem_Ore ), 0u ) );     // outside the equipment
        // Vanity slots don't enforce the mask: ore is refused in the head slot at 7 but accepted
        // in the vanity head slot at 14.
        EXPECT_TRUE( inventory.canEquipInSlot( items.get( TestItem_Ore ), vanityHead ) );
        // A null item info is accepted, even in an equipment slot.
        EXPECT_TRUE( inventory.canEquipInSlot( nullptr, head ) );
    }

    TEST( Inventory, AStackOfNoItemsCountsAsEmptyEverywhere )
    {
        TestItems items;
        TestInventory t( 4u, 0u, 0u, 0u, 0u, false );
        Inventory& inventory = t.inventory;
        // A count of 0 on a real item index makes slot 0 count as empty in every search below.
        t[ 0 ] = stack( Ore, 0u );
        t[ 2 ] = stack( Ore, 3u );
        const InventorySlotRange all = inventory.getBackpackRange();
        // Only slot 2's 3 Ore count; the zero stack adds nothing.
        EXPECT_EQ( 3u, inventory.countItemInRange( Ore, all ) );
        EXPECT_EQ( 2u, inventory.findSlotWithItem( Ore, all, InventoryNoSlot ) );
        // Slot 0 counts as empty; passing 0 as the slot to skip moves the answer to slot 1.
        EXPECT_EQ( 0u, inventory.findEmptySlot( all, InventoryNoSlot ) );
        EXPECT_EQ( 1u, inventory.findEmptySlot( all, 0u ) );
        // The partial Ore stack at 2 is preferred; when 2 is skipped, the empty-counting slot 0
        // comes next.
        EXPECT_EQ( 2u, inventory.findSlotForStack( Ore, items.get( Ore ), all, InventoryNoSlot ) );
        EXPECT_EQ( 0u, inventory.findSlotForStack( Ore, items.get( Ore ), all, 2u ) );
        // isEmpty is false while slot 2 holds 3, and true once its count drops to 0, even though
        // the item index stays.
        EXPECT_FALSE( inventory.isEmpty() );
        t[ 2 ] = stack( Ore, 0u );
        EXPECT_TRUE( inventory.isEmpty() );
        // An entity item counts one, whatever its entity id.
        EXPECT_EQ( 1u, getItemStackCount( stack( PetIndex, 0u ) ) );
        EXPECT_EQ( 1u, getItemStackCount( stack( PetIndex, NoPideId ) ) );
        EXPECT_EQ( 0u, getItemStackCount( makeEmptyItemStack() ) );
        // InvalidItemIndex makes a stack empty whatever its count.
        EXPECT_TRUE( isItemStackEmpty( stack( InvalidItemIndex, 5u ) ) );
    }

    TEST( Inventory, AddItemStackFillsPartialStacksFirstThenEmptySlotsAndWarnsOnceWhenFull )
    {
        test::TraceRecorder traces;
        TestItems items;
        TestInventory t( 4u, 0u, 0u, 0u, 0u, false );
        SlotEvents events;
        // Ore stacks to 10, so slot 2 with 8 has room for 2; slot 1 holds a different item.
        t[ 1 ] = stack( Plank, 1u );
        t[ 2 ] = stack( Ore, 8u );
        ItemStack held = stack( Ore, 5u );
        // Held 5: 2 top slot 2 up to 10 and the other 3 go to the first empty slot, 0. held ends
        // empty, and the events come in the same order, 2 then 0.
        EXPECT_TRUE( addItemStack( &t.inventory, &held, items.get( Ore ), t.inventory.getBackpackRange(),
                                   &events.sink ) );
        EXPECT_TRUE( isItemStackEmpty( held ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 10u ), t[ 2 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 3u ), t[ 0 ] ) );
        EXPECT_EQ( ( std::vector< uint16_t >{ 2u, 0u } ), events.takeSlots() );

        // More than fits: every slot of the range at its maximum, one warning, the rest stays with the caller.
        held = stack( Ore, 30u );
        // Held 30: slot 0 takes 7 to reach 10 and the empty slot 3 takes 10, so 13 remain. Slot
        // 1's Plank is untouched, false is returned, and a single warning names the count left
        // over.
        EXPECT_FALSE( addItemStack( &t.inventory, &held, items.get( Ore ), t.inventory.getBackpackRange(),
                                    &events.sink ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 10u ), t[ 0 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 1u ), t[ 1 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 10u ), t[ 3 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 13u ), held ) );
        EXPECT_EQ( ( std::vector< uint16_t >{ 0u, 3u } ), events.takeSlots() );
        EXPECT_EQ( ( std::vector< std::string >{ "[addItemStack] No space left in inventory to add an item stack of "
                                                 "0x00000000 with a count of 13.\n" } ),
                   traces.withPrefix( "[addItemStack]" ) );

        // The warning names the item index without its entity bit.
        traces.clear();
        TestInventory full( 1u, 0u, 0u, 0u, 0u, false );
        full[ 0 ] = stack( Ore, 1u );
        ItemStack pet = stack( PetIndex, 77u );
        // The only slot holds Ore, so the pet finds neither an empty slot nor room. This call
        // passes no sink and still warns.
        EXPECT_FALSE( addItemStack( &full.inventory, &pet, items.get( PetIndex ), full.inventory.getBackpackRange() ) );
        EXPECT_EQ( ( std::vector< std::string >{ "[addItemStack] No space left in inventory to add an item stack of "
                                                 "0x00000002 with a count of 1.\n" } ),
                   traces.withPrefix( "[addItemStack]" ) );

        // An item that stacks to nothing finds no room, and the search ends.
        ItemStack nothing = stack( TestItem_Nothing, 2u );
        // held comes back with its full count of 2.
        EXPECT_FALSE( addItemStack( &t.inventory, &nothing, items.get( TestItem_Nothing ),
                                    t.inventory.getBackpackRange() ) );
        EXPECT_TRUE( isSameItemStack( stack( TestItem_Nothing, 2u ), nothing ) );
    }

    TEST( Inventory, NoSpaceWarningsOfAClientsOwnerAreRateLimited )
    {
        test::TraceRecorder traces;
        TestItems items;
        TestInventory t( 1u, 0u, 0u, 0u, 0u, false );
        // The only slot holds a full Plank stack, so every attempt below fails and would warn.
        t[ 0 ] = stack( Plank, 99u );
        RateLimitedWarnings warnings{};
        warnings.pTag = "[inventory]";
        InventoryEventSink sink;
        sink.ownerId = 3u;
        // With pWarnings set, the sink's warnings pass through the rate limiter.
        sink.pWarnings = &warnings;
        for( uint32_t attempt = 0u; attempt < 50u; ++attempt )
        {
            // now advances by one per attempt, from 1000 to 1049, and the recorder still ends up
            // with a single warning.
            sink.now = 1000u + attempt;
            ItemStack held = stack( Plank, 1u );
            EXPECT_FALSE(
                addItemStack( &t.inventory, &held, items.get( Plank ), t.inventory.getBackpackRange(), &sink ) );
        }
        EXPECT_EQ( 1u, traces.withPrefix( "[addItemStack]" ).size() );
    }

    TEST( Inventory, EntityItemsMoveWholeAndOnlyIntoEmptySlots )
    {
        TestItems items;
        TestInventory t( 3u, 0u, 0u, 0u, 0u, false );
        Inventory& inventory = t.inventory;
        // Slot 0 holds the pet; for an entity item, stackSizeOrPideId holds the id 7 rather than a
        // count.
        t[ 0 ] = stack( PetIndex, 7u );
        t[ 1 ] = stack( Ore, 2u );

        // Onto the same entity item (and onto the very same stack): refused.
        for( const uint16_t pide : { uint16_t( 8u ), uint16_t( 7u ) } )
        {
            // Held pets with id 8, then id 7: neither can be put onto the occupied slot 0, and
            // both stacks stay as they were.
            ItemStack held = stack( PetIndex, pide );
            EXPECT_FALSE( inventory.putStackIntoSlot( &held, items.get( PetIndex ), 0u ) );
            EXPECT_TRUE( isSameItemStack( stack( PetIndex, pide ), held ) );
            EXPECT_TRUE( isSameItemStack( stack( PetIndex, 7u ), t[ 0 ] ) );
        }
        ItemStack held = stack( PetIndex, 8u );
        EXPECT_FALSE( inventory.putStackIntoSlot( &held, items.get( PetIndex ), 1u ) );  // another item
        // Empty slot 2 takes the whole entity stack, and held becomes empty.
        EXPECT_TRUE( inventory.putStackIntoSlot( &held, items.get( PetIndex ), 2u ) );
        EXPECT_TRUE( isSameItemStack( stack( PetIndex, 8u ), t[ 2 ] ) );
        EXPECT_TRUE( isItemStackEmpty( held ) );

        // Taken whole, and only into an empty hand.
        ItemStack hand = stack( Ore, 1u );
        // A hand that holds Ore can't take the pet, even though the count asked for is 1.
        EXPECT_FALSE( inventory.takeFromSlot( &hand, 0u, 1u ) );
        hand = makeEmptyItemStack();
        EXPECT_TRUE( inventory.takeFromSlot( &hand, 0u, 1u ) );
        EXPECT_TRUE( isSameItemStack( stack( PetIndex, 7u ), hand ) );
        EXPECT_TRUE( isItemStackEmpty( t[ 0 ] ) );

        // addItemStack passes over a slot holding the same entity item.
        ItemStack another = stack( PetIndex, 9u );
        // The take emptied slot 0, so the new pet with id 9 lands there; slot 2's pet of the same
        // item is not merged with it.
        EXPECT_TRUE( addItemStack( &inventory, &another, items.get( PetIndex ), inventory.getBackpackRange() ) );
        EXPECT_TRUE( isSameItemStack( stack( PetIndex, 9u ), t[ 0 ] ) );
    }

    TEST( Inventory, PutAndTakeMoveWhatFits )
    {
        TestItems items;
        struct Case
        {
            const char* pName;
            ItemStack slot, held;
            bool put;  // true: putStackIntoSlot; false: takeFromSlot of count
            uint32_t count;
            bool result;
            ItemStack slotAfter, heldAfter;
        };
        const ItemStack empty = makeEmptyItemStack();
        // Put moves at most up to the item's maximum and returns true only when the whole held
        // stack went in. Take returns false when the slot holds fewer than asked but still moves
        // what is there. Both refuse when hand and slot hold different items, and a zero-count
        // slot is replaced as if empty.
        const Case cases[] = {
            { "put into empty", empty, stack( Ore, 4u ), true, 0u, true, stack( Ore, 4u ), empty },
            { "put up to the maximum", stack( Ore, 8u ), stack( Ore, 5u ), true, 0u, false, stack( Ore, 10u ),
              stack( Ore, 3u ) },
            { "put onto a full slot", stack( Ore, 10u ), stack( Ore, 1u ), true, 0u, false, stack( Ore, 10u ),
              stack( Ore, 1u ) },
            { "put onto another item", stack( Plank, 1u ), stack( Ore, 1u ), true, 0u, false, stack( Plank, 1u ),
              stack( Ore, 1u ) },
            { "put an empty stack", stack( Ore, 1u ), stack( Ore, 0u ), true, 0u, true, stack( Ore, 1u ),
              stack( Ore, 0u ) },
            { "put onto a zero count", stack( Plank, 0u ), stack( Ore, 2u ), true, 0u, true, stack( Ore, 2u ), empty },
            { "take some", stack( Ore, 6u ), empty, false, 4u, true, stack( Ore, 2u ), stack( Ore, 4u ) },
            { "take all", stack( Ore, 6u ), stack( Ore, 1u ), false, 6u, true, empty, stack( Ore, 7u ) },
            { "take more than there is", stack( Ore, 2u ), empty, false, 5u, false, empty, stack( Ore, 2u ) },
            { "take into another item", stack( Ore, 2u ), stack( Plank, 1u ), false, 1u, false, stack( Ore, 2u ),
              stack( Plank, 1u ) },
            { "take from empty", empty, empty, false, 1u, false, empty, empty },
        };
        for( const Case& c : cases )
        {
            TestInventory t( 1u, 0u, 0u, 0u, 0u, false );
            t[ 0 ] = c.slot;
            ItemStack held = c.held;
            // Put looks up the held stack's own item info, which gives Ore its limit of 10.
            const bool result = c.put ? t.inventory.putStackIntoSlot( &held, items.get( held.itemIndex.value ), 0u )
                                      : t.inventory.takeFromSlot( &held, 0u, c.count );
            EXPECT_EQ( c.result, result ) << c.pName;
            EXPECT_EQ( getItemStackCount( c.slotAfter ), getItemStackCount( t[ 0 ] ) ) << c.pName;
            EXPECT_EQ( getItemStackCount( c.heldAfter ), getItemStackCount( held ) ) << c.pName;
            // Item indexes are compared only where a non-empty stack is expected, because the
            // index of an empty stack is left open.
            if( !isItemStackEmpty( c.slotAfter ) )
            {
                EXPECT_EQ( c.slotAfter.itemIndex.value, t[ 0 ].itemIndex.value ) << c.pName;
            }
            if( !isItemStackEmpty( c.heldAfter ) )
            {
                EXPECT_EQ( c.heldAfter.itemIndex.value, held.itemIndex.value ) << c.pName;
            }
        }
    }

    TEST( Inventory, RemoveTakesInSlotOrderAndReportsWhatWasTaken )
    {
        TestInventory t( 5u, 0u, 0u, 0u, 0u, false );
        Inventory& inventory = t.inventory;
        SlotEvents events;
        t[ 0 ] = stack( Ore, 3u );
        t[ 1 ] = stack( Plank, 9u );
        t[ 2 ] = stack( Ore, 4u );
        t[ 4 ] = stack( Ore, 10u );
        // Wanted 9 Ore from 3, 4 and 10 in slots 0, 2 and 4: 3 + 4 + 2 are taken in slot order.
        // That leaves 8 in slot 4 and passes over the Plank in slot 1.
        ItemStack wanted = stack( Ore, 9u );
        EXPECT_TRUE( removeItemStack( &inventory, &wanted, inventory.getBackpackRange(), &events.sink ) );
        // On success, wanted reports what was taken, here all 9.
        EXPECT_TRUE( isSameItemStack( stack( Ore, 9u ), wanted ) );
        EXPECT_TRUE( isItemStackEmpty( t[ 0 ] ) && isItemStackEmpty( t[ 2 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 8u ), t[ 4 ] ) );
        EXPECT_EQ( ( std::vector< uint16_t >{ 0u, 2u, 4u } ), events.takeSlots() );

        wanted = stack( Ore, 20u );
        // Only 8 Ore remain, so asking for 20 fails and wanted reports the 8 found.
        EXPECT_FALSE( removeItemStack( &inventory, &wanted, inventory.getBackpackRange() ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 8u ), wanted ) );

        // Entity items: the first one whole, no more.
        t[ 0 ] = stack( PetIndex, 5u );
        t[ 3 ] = stack( PetIndex, 6u );
        // Asking for the pet with NoPideId takes the first matching slot whole, id 5 from slot 0,
        // and leaves id 6 in slot 3.
        wanted = stack( PetIndex, NoPideId );
        EXPECT_TRUE( removeItemStack( &inventory, &wanted, inventory.getBackpackRange() ) );
        EXPECT_TRUE( isSameItemStack( stack( PetIndex, 5u ), wanted ) );
        EXPECT_TRUE( isSameItemStack( stack( PetIndex, 6u ), t[ 3 ] ) );

        // One at a time: the last item, and an entity item, empty their slot.
        t[ 1 ] = stack( Plank, 2u );
        // removeOneItem returns the slot it took from. Slot 1 drops from 2 to 1 and then empties,
        // and with no Plank left the call returns InventoryNoSlot.
        EXPECT_EQ( 1u, inventory.removeOneItem( Plank, inventory.getBackpackRange() ) );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 1u ), t[ 1 ] ) );
        EXPECT_EQ( 1u, inventory.removeOneItem( Plank, inventory.getBackpackRange() ) );
        EXPECT_TRUE( isItemStackEmpty( t[ 1 ] ) );
        EXPECT_EQ( InventoryNoSlot, inventory.removeOneItem( Plank, inventory.getBackpackRange() ) );
        // An entity item is removed whole, which empties slot 3.
        EXPECT_EQ( 3u, inventory.removeOneItem( PetIndex, inventory.getBackpackRange() ) );
        EXPECT_TRUE( isItemStackEmpty( t[ 3 ] ) );

        t[ 4 ] = stack( Ore, 6u );
        // clearSlot hands back what the slot held; slot 4 was the last non-empty slot.
        const ItemStack cleared = inventory.clearSlot( 4u );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 6u ), cleared ) );
        EXPECT_TRUE( inventory.isEmpty() );
    }

    TEST( Inventory, EventsCarryTheGivenSourceOrTheUnknownOne )
    {
        TestItems items;
        TestInventory t( 2u, 0u, 0u, 0u, 0u, false );
        SlotEvents events;
        // With no source name set, the events carry the unknown-source name instead.
        events.sink.pSourceName = nullptr;
        ItemStack held = stack( Ore, 1u );
        // pushItemStackToSlot takes the item table and looks up the item info itself, unlike
        // addItemStack.
        EXPECT_TRUE( pushItemStackToSlot( &t.inventory, &held, &items, 1u, &events.sink ) );
        EXPECT_EQ( ( std::vector< uint16_t >{ 1u } ), events.takeSlots( "EVENT_OF_UNKNOWN_SOURCE" ) );
        // A change that changes nothing raises nothing.
        t.inventory.clearSlot( 0u, &events.sink );
        EXPECT_TRUE( events.takeSlots().empty() );
    }

    TEST( Inventory, TargetSlotSearchOrder )
    {
        TestItems items;
        TestInventory t( 3u, 3u, 0u, 0u, 0u, false );  // backpack 0..2, action bar 3..5
        Inventory& inventory = t.inventory;
        const InventorySlotRange backpack = inventory.getBackpackRange();
        const InventorySlotRange actionBar = inventory.getActionBarRange();
        // Every slot starts with one Plank, so only the slots changed below can take Ore.
        for( uint32_t slot = 0u; slot < 6u; ++slot )
        {
            t[ slot ] = stack( Plank, 1u );
        }
        t[ 4 ] = stack( Ore, 10u );  // full
        t[ 5 ] = stack( Ore, 2u );
        // The backpack has no room and slot 4 is full, so the partial stack in slot 5 is chosen.
        EXPECT_EQ( 5u, inventory.findTargetSlotForItem( Ore, &items, backpack, actionBar, InventoryNoSlot ) );
        t[ 1 ] = stack( Ore, 9u );
        // A partial stack in the first range wins over one in the second, so the answer is 1, not
        // 5.
        EXPECT_EQ( 1u, inventory.findTargetSlotForItem( Ore, &items, backpack, actionBar, InventoryNoSlot ) );
        t[ 1 ] = makeEmptyItemStack();
        t[ 5 ] = stack( Plank, 1u );
        t[ 3 ] = makeEmptyItemStack();
        // With no partial Ore stack left, the empty slot of the first range (1) beats the empty
        // slot of the second (3).
        EXPECT_EQ( 1u, inventory.findTargetSlotForItem( Ore, &items, backpack, actionBar, InventoryNoSlot ) );
        t[ 1 ] = stack( Plank, 1u );
        // With the backpack full, the empty action-bar slot 3 is chosen.
        EXPECT_EQ( 3u, inventory.findTargetSlotForItem( Ore, &items, backpack, actionBar, InventoryNoSlot ) );
        // Nothing else: the skipped slot itself when it can take the item.
        t[ 3 ] = stack( Ore, 4u );
        EXPECT_EQ( 3u, inventory.findTargetSlotForItem( Ore, &items, backpack, actionBar, 3u ) );
        t[ 3 ] = stack( Ore, 10u );
        // Once the skipped slot is full as well, nothing is found.
        EXPECT_EQ( InventoryNoSlot, inventory.findTargetSlotForItem( Ore, &items, backpack, actionBar, 3u ) );
        // TestItem_Count has no item entry, so no slot is returned.
        EXPECT_EQ( InventoryNoSlot,
                   inventory.findTargetSlotForItem( TestItem_Count, &items, backpack, actionBar, InventoryNoSlot ) );
    }

    TEST( Inventory, StackExtensibility )
    {
        test::TraceRecorder traces;
        TestItems items;
        TestInventory t( 3u, 0u, 0u, 0u, 0u, false );
        Inventory& inventory = t.inventory;
        const InventorySlotRange all = inventory.getBackpackRange();
        // Slot 0 has room for 2 more Ore; slots 1 and 2 hold other items.
        t[ 0 ] = stack( Ore, 8u );
        t[ 1 ] = stack( Plank, 1u );
        t[ 2 ] = stack( PetIndex, 1u );
        // isStackExtensible asks whether the whole stack fits in the range. 2 Ore fit into slot 0
        // and 3 do not, and the pet finds no empty slot.
        EXPECT_TRUE( isStackExtensible( &inventory, stack( Ore, 2u ), all, &items ) );
        EXPECT_FALSE( isStackExtensible( &inventory, stack( Ore, 3u ), all, &items ) );
        EXPECT_FALSE( isStackExtensible( &inventory, stack( PetIndex, 1u ), all, &items ) );
        t[ 1 ] = makeEmptyItemStack();
        // Once slot 1 is empty, a full stack of 10 fits.
        EXPECT_TRUE( isStackExtensible( &inventory, stack( Ore, 10u ), all, &items ) );
        EXPECT_TRUE( inventory.canSlotTakeStack( stack( Ore, 2u ), 0u, &items ) );
        EXPECT_FALSE( inventory.canSlotTakeStack( stack( Ore, 3u ), 0u, &items ) );
        // A pet can't join slot 2's pet, but it fits into the empty slot 1.
        EXPECT_FALSE( inventory.canSlotTakeStack( stack( PetIndex, 9u ), 2u, &items ) );
        EXPECT_TRUE( inventory.canSlotTakeStack( stack( PetIndex, 9u ), 1u, &items ) );

        // Index 77 has no entry, and the trace pads the number to four characters.
        EXPECT_FALSE( isStackExtensible( &inventory, stack( 77u, 1u ), all, &items ) );
        EXPECT_EQ( ( std::vector< std::string >{ "[isStackExtensible] Couldn't find item info for id   77.\n" } ),
                   traces.withPrefix( "[isStackExtensible]" ) );
    }

    TEST( Inventory, PushOfAnUnknownItemNamesItsEntityBitAndIndexApart )
    {
        test::TraceRecorder traces;
        TestItems items;
        TestInventory t( 2u, 0u, 0u, 0u, 0u, false );
        // An index with the top bit set; the trace shows that bit and the remaining index
        // separately, as 1|1234.
        ItemStack unknownEntity = stack( 0x8000u | 1234u, 5u );
        ItemStack unknown = stack( 12u, 3u );
        EXPECT_FALSE( pushItemStack( &t.inventory, &unknownEntity, &items, t.inventory.getBackpackRange() ) );
        EXPECT_FALSE( pushItemStack( &t.inventory, &unknown, &items, t.inventory.getBackpackRange() ) );
        // The slot variant's trace reads "id" rather than "item index", with the same padding.
        EXPECT_FALSE( pushItemStackToSlot( &t.inventory, &unknown, &items, 0u ) );
        EXPECT_EQ( ( std::vector< std::string >{ "[pushItemStack] Couldn't find item info for item index 1|1234.\n",
                                                 "[pushItemStack] Couldn't find item info for item index 0|  12.\n",
                                                 "[pushItemStack] Couldn't find item info for id   12.\n" } ),
                   traces.withPrefix( "[pushItemStack]" ) );
        // The refused pushes leave every slot empty.
        EXPECT_TRUE( t.inventory.isEmpty() );

        ItemStack empty = stack( 12u, 0u );
        // A zero count of an unknown item succeeds, because there is nothing to place.
        EXPECT_TRUE( pushItemStack( &t.inventory, &empty, &items, t.inventory.getBackpackRange() ) );
        ItemStack ore = stack( Ore, 12u );
        // 12 Ore spread over two slots: 10 fill one and 2 go to the next.
        EXPECT_TRUE( pushItemStack( &t.inventory, &ore, &items, t.inventory.getBackpackRange() ) );
        EXPECT_EQ( 12u, t.inventory.countItemInRange( Ore, t.inventory.getBackpackRange() ) );
    }

    TEST( Inventory, ItemStackDifference )
    {
        struct Case
        {
            ItemStack first, second, expected;
        };
        const ItemStack empty = makeEmptyItemStack();
        // For the same item, the result is first minus second, or empty when the second is larger.
        // A different item or an empty second leaves the first as it is. An entity item minus the
        // same item gives empty, whatever either id is.
        const Case cases[] = {
            { stack( Ore, 7u ), stack( Ore, 3u ), stack( Ore, 4u ) },
            { stack( Ore, 7u ), stack( Ore, 7u ), stack( Ore, 0u ) },
            { stack( Ore, 3u ), stack( Ore, 7u ), empty },
            { stack( Ore, 3u ), stack( Plank, 1u ), stack( Ore, 3u ) },
            { stack( Ore, 3u ), empty, stack( Ore, 3u ) },
            { stack( Ore, 3u ), stack( Ore, 0u ), stack( Ore, 3u ) },
            { empty, stack( Ore, 3u ), empty },
            { stack( PetIndex, 4u ), stack( PetIndex, 4u ), empty },
            { stack( PetIndex, 4u ), stack( PetIndex, 9u ), empty },
        };
        for( const Case& c : cases )
        {
            const ItemStack result = itemStackDifference( c.first, c.second );
            EXPECT_TRUE( isSameItemStack( c.expected, result ) )
                << c.first.itemIndex.value << ":" << c.first.stackSizeOrPideId << " - " << c.second.itemIndex.value
                << ":" << c.second.stackSizeOrPideId << " = " << result.itemIndex.value << ":"
                << result.stackSizeOrPideId;
        }
    }

    TEST( Inventory, CopyForARollbackHasItsOwnSlotsFromTheGivenAllocator )
    {
        // Counts live allocations and can be told to refuse them.
        test::RecordingAllocator allocator;
        TestInventory t( 2u, 1u, 0u, 0u, 1u, true );
        t[ 1 ] = stack( Ore, 4u );
        Inventory copy{};
        // The copy gets slot storage of its own, as one allocation, and the same layout.
        ASSERT_TRUE( copyInventory( &copy, &t.inventory, &allocator ) );
        EXPECT_NE( copy.pSlots, t.inventory.pSlots );
        EXPECT_EQ( t.inventory.slotCount, copy.slotCount );
        EXPECT_EQ( t.inventory.getCraftingIngredientStorageRange(), copy.getCraftingIngredientStorageRange() );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 4u ), *copy.getSlot( 1u ) ) );
        // Changing the source afterwards leaves the copy's slot 1 as it was.
        t[ 1 ] = makeEmptyItemStack();
        EXPECT_TRUE( isSameItemStack( stack( Ore, 4u ), *copy.getSlot( 1u ) ) );
        EXPECT_EQ( 1u, allocator.getLiveCount() );
        // Releasing returns the allocation and clears pSlots.
        releaseInventoryCopy( &copy, &allocator );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
        EXPECT_EQ( nullptr, copy.pSlots );

        // A source with no slot array copies without allocating; the copy then reports 0 slots,
        // even though the source has a backpack size of 3.
        Inventory none{};
        none.backpackSize = 3u;
        ASSERT_TRUE( copyInventory( &copy, &none, &allocator ) );
        EXPECT_EQ( nullptr, copy.pSlots );
        EXPECT_EQ( 0u, copy.getTotalSlotCount() );

        // When the allocation is refused, the copy fails and pSlots stays null.
        allocator.refuse = true;
        EXPECT_FALSE( copyInventory( &copy, &t.inventory, &allocator ) );
        EXPECT_EQ( nullptr, copy.pSlots );
    }

    // Slots and ranges come from clients' actions: nothing past the allocated slots is read or written.
    TEST( Inventory, SlotsAndRangesPastTheSlotCountAreRefused )
    {
        TestItems items;
        TestInventory t( 4u, 0u, 0u, 0u, 0u, false );
        Inventory& inventory = t.inventory;
        t[ 3 ] = stack( Ore, 5u );
        // past starts inside the 4 slots but ends beyond them; far lies wholly beyond.
        const InventorySlotRange past = makeInventorySlotRange( 2u, 5u );
        const InventorySlotRange far = makeInventorySlotRange( 0xfff0u, 0xffffu );
        // Slot 4 equals the slot count, so it is the first index past the end.
        const uint32_t slot = 4u;
        ItemStack held = stack( Ore, 1u );

        EXPECT_EQ( nullptr, inventory.getSlot( slot ) );
        EXPECT_NE( nullptr, inventory.getSlot( 3u ) );
        EXPECT_FALSE( inventory.putStackIntoSlot( &held, items.get( Ore ), slot ) );
        EXPECT_FALSE( pushItemStackToSlot( &inventory, &held, &items, 0xffffu ) );
        EXPECT_FALSE( inventory.takeFromSlot( &held, slot, 1u ) );
        // Clearing a slot past the end returns an empty stack.
        EXPECT_TRUE( isItemStackEmpty( inventory.clearSlot( slot ) ) );
        EXPECT_FALSE( inventory.canSlotTakeStack( held, slot, &items ) );
        for( const InventorySlotRange range : { past, far } )
        {
            // countItemInRange gives 0 even for past, though slot 3 inside it holds 5 Ore: a range
            // that reaches past the end is refused whole rather than clipped.
            EXPECT_EQ( 0u, inventory.countItemInRange( Ore, range ) );
            EXPECT_EQ( InventoryNoSlot, inventory.findSlotWithItem( Ore, range, InventoryNoSlot ) );
            EXPECT_EQ( InventoryNoSlot, inventory.findSlotForStack( Ore, items.get( Ore ), range, InventoryNoSlot ) );
            EXPECT_EQ( InventoryNoSlot, inventory.findEmptySlot( range, InventoryNoSlot ) );
            EXPECT_EQ( InventoryNoSlot, inventory.findTargetSlotForItem( Ore, &items, range, range, InventoryNoSlot ) );
            EXPECT_EQ( InventoryNoSlot, inventory.removeOneItem( Ore, range ) );
            EXPECT_FALSE( isStackExtensible( &inventory, held, range, &items ) );
            EXPECT_FALSE( addItemStack( &inventory, &held, items.get( Ore ), range ) );
            EXPECT_FALSE( pushItemStack( &inventory, &held, &items, range ) );
            ItemStack wanted = stack( Ore, 1u );
            EXPECT_FALSE( removeItemStack( &inventory, &wanted, range ) );
        }
        // held and slot 3 come through every refused call unchanged, and the range of all slots
        // still sees the 5 Ore.
        EXPECT_TRUE( isSameItemStack( stack( Ore, 1u ), held ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 5u ), t[ 3 ] ) );
        EXPECT_EQ( 5u, inventory.countItemInRange( Ore, inventory.getAllSlotsRange() ) );

        // Without a slot array nothing exists.
        Inventory bare = inventory;
        bare.pSlots = nullptr;
        // Every slot lookup and search fails and isEmpty is true, even though bare keeps the
        // layout and slot count.
        EXPECT_EQ( nullptr, bare.getSlot( 0u ) );
        EXPECT_TRUE( bare.isEmpty() );
        EXPECT_EQ( InventoryNoSlot, bare.findEmptySlot( bare.getBackpackRange(), InventoryNoSlot ) );
    }

    TEST( Inventory, ReflectedByNameWithItsLimits )
    {
        const ReflectionType* pType = getReflectionType< Inventory >();
        EXPECT_STREQ( "Inventory", pType->pName );
        // Ten members in 24 bytes, with craftingIngredientStorageSize as member 8 at byte offset
        // 22.
        EXPECT_EQ( 24u, pType->size );
        ASSERT_EQ( 10u, pType->memberCount );
        EXPECT_STREQ( "craftingIngredientStorageSize", pType->pMembers[ 8 ].pName );
        EXPECT_EQ( 22u, pType->pMembers[ 8 ].offset );
        const ReflectionType* pConfig = getReflectionType< InventoryConfig >();
        ASSERT_EQ( 3u, pConfig->enumValueCount );
        EXPECT_STREQ( "InventoryConfig_MaxSlotCount", pConfig->pEnumValues[ 0 ].pName );
        // The first InventoryConfig value is the 69-slot cap that the layout test checks
        // initializeInventory against.
        EXPECT_EQ( 69, pConfig->pEnumValues[ 0 ].value );
    }
}  // namespace quor
