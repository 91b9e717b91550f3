// The Basic BT Host's item functions over a host inventory and a guest's: counting in the backpack, taking items
// out one by one, and moving them over from the guest's backpack until the count is reached or room runs out.
#include "gameplay_components/sources/global/bt_host_item_functions.h"
#include "gameplay_components/sources/global/bt_host_node_functions.h"

#include "behaviortree/sources/global/bt_function_tables.h"
#include "behaviortree/sources/global/bt_host_contexts.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/server_bundle.h"
#include "server_components/sources/global/server_component_types.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        // Ore stacks to 10, planks to 99.
        constexpr uint16_t Ore = 0u;
        // Items are addressed by registry index (Ore 0, Plank 1); their ids come from
        // getTestItemId.
        constexpr uint16_t Plank = 1u;
        // Shorthand for a filled stack of one item.
        ItemStack stack( uint16_t item, uint16_t count ) { return makeItemStack( item, count ); }
        // Item id = 0x1d000000 + index, so Ore is 0x1d000000 and Plank is 0x1d000001. The 0x0bad
        // used below matches neither.
        uint32_t getTestItemId( uint16_t item ) { return 0x1d000000u + item; }

        // Registry of the two items. The const and non-const overloads give the same answers, so
        // it makes no difference which one the item functions call.
        class TwoItems final : public ItemRegistryAccessor
        {
          public:
            TwoItems()
            {
                items[ Ore ].itemId = getTestItemId( Ore );
                items[ Ore ].maxStackSize = 10u;
                // Only ore gets a name; the move traces below print it.
                items[ Ore ].name = "ore";
                items[ Plank ].itemId = getTestItemId( Plank );
                items[ Plank ].maxStackSize = 99u;
            }
            uint32_t getItemCount() override { return 2u; }
            // An index of 2 or more gives a null item and id 0.
            uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
            {
                *ppItem = itemIndex < 2u ? &items[ itemIndex ] : nullptr;
                return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
            }
            // Linear search over both entries. An unknown id leaves InvalidItemIndex and a null
            // item, which the count check turns into failure.
            void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
            {
                *pItemIndex = InvalidItemIndex;
                *ppItem = nullptr;
                for( uint16_t index = 0u; index < 2u; ++index )
                {
                    if( items[ index ].itemId == itemId )
                    {
                        *pItemIndex = index;
                        *ppItem = &items[ index ];
                    }
                }
            }
            uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
            {
                *ppItem = itemIndex < 2u ? &items[ itemIndex ] : nullptr;
                return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
            }
            // Forwards to the const search and casts the result back, so both overloads share one
            // lookup.
            void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
            {
                const ServerItemInfo* pItem = nullptr;
                static_cast< const TwoItems* >( this )->findItemById( pItemIndex, &pItem, itemId );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
            }
            ServerItemInfo items[ 2 ] = {};
        };

        // Backpack 3, action bar 2.
        struct SmallInventory
        {
            Inventory inventory{};
            std::vector< ItemStack > slots;
            // initializeInventory reports the total slot count for a backpack of 3 and an action
            // bar of 2. The vector supplies that many empty slots: 0 to 2 are the backpack, 3 and
            // 4 the action bar.
            SmallInventory()
            {
                uint32_t total = 0u;
                EXPECT_TRUE( initializeInventory( &inventory, &total, 3u, 2u, 0u, 0u, 0u, false ) );
                slots.assign( total, makeEmptyItemStack() );
                // The inventory points into the vector, so the vector must not be resized after
                // this.
                inventory.pSlots = slots.data();
                inventory.slotCount = total;
            }
            ItemStack& operator[]( uint32_t slot ) { return slots[ slot ]; }
        };

        // Entity id 20 is the host, and it appears in the traces as "Entity Id 20".
        constexpr EntityId Host = 20u;
        constexpr EntityId Guest = 1u;

        class TwoInventories final : public InventoryAccessor
        {
          public:
            // Any id other than Host or Guest has no inventory, so a check for entity 77 fails.
            const Inventory* findInventory( EntityId id ) const override
            {
                return id == Host ? &host.inventory : id == Guest ? &guest.inventory : nullptr;
            }
            Inventory* findInventory( EntityId id ) override
            {
                return id == Host ? &host.inventory : id == Guest ? &guest.inventory : nullptr;
            }
            SmallInventory host;
            SmallInventory guest;
        };

        // Builds the Basic BT Host context the item functions read: the host component, the
        // inventories and the item registry.
        struct HostWorld
        {
            TwoItems items;
            TwoInventories inventories;
            std::unique_ptr< BasicBTHostComponent > pComponent{ new BasicBTHostComponent{} };
            BasicBTHostContext context{};

            explicit HostWorld( EntityId guest = Guest )
            {
                pComponent->header.entityId = Host;
                // The guest id is written raw into the socket. Passing InvalidEntityId gives a
                // host with no guest.
                std::memcpy( pComponent->socketInteractionGuestId, &guest, sizeof( guest ) );
                context.base.crc = BasicBTHostContextCrc;
                context.pComponent = pComponent.get();
                context.pInventoryAccessor = &inventories;
                context.pItemRegistryAccessor = &items;
            }

            // Builds an item parameter from the registry index and count and calls the function
            // directly with the host context.
            BTNodeState call( BTNodeFunction function, uint16_t item, uint8_t count )
            {
                BTHostItemParam parameter{};
                parameter.itemId = getTestItemId( item );
                parameter.count = count;
                return function( &context.base, &parameter );
            }
        };
    }  // namespace

    // Covers the direct count check and the node functions built on it.
    TEST( BTHostItemFunctions, OnlyTheBackpackCountsAndAnUnknownItemOrAMissingGuestFails )
    {
        HostWorld world;
        world.inventories.host[ 0 ] = stack( Ore, 2u );
        world.inventories.host[ 3 ] = stack( Ore, 5u );  // action bar: not counted
        uint32_t count = 0u;
        // Only slot 0 (2 ore) is in the backpack, so the count is 2, not 7.
        ASSERT_TRUE( checkHostInventoryItem( &count, &world.inventories, &world.items, Host, getTestItemId( Ore ) ) );
        EXPECT_EQ( count, 2u );
        // An id the registry does not know fails, rather than counting 0.
        EXPECT_FALSE( checkHostInventoryItem( &count, &world.inventories, &world.items, Host, 0x0badu ) );
        EXPECT_FALSE( checkHostInventoryItem( &count, &world.inventories, &world.items, 77u,
                                              getTestItemId( Ore ) ) );

        EXPECT_EQ( world.call( &isInInventory, Ore, 2u ), BTNodeState_Success );
        // The host has 2 ore, so asking for 3 fails.
        EXPECT_EQ( world.call( &isInInventory, Ore, 3u ), BTNodeState_Failed );
        EXPECT_EQ( world.call( &isInGuestInventory, Ore, 1u ), BTNodeState_Failed );  // the guest has none
        world.inventories.guest[ 1 ] = stack( Ore, 1u );
        EXPECT_EQ( world.call( &isInGuestInventory, Ore, 1u ), BTNodeState_Success );
        // The guest inventory holds ore here too, but with no guest id in the socket the check
        // fails before looking at it.
        HostWorld alone( InvalidEntityId );
        alone.inventories.guest[ 1 ] = stack( Ore, 1u );
        EXPECT_EQ( alone.call( &isInGuestInventory, Ore, 1u ), BTNodeState_Failed );
    }

    TEST( BTHostItemFunctions, RemoveTakesTheCountOneByOneOnlyWhenTheHostHoldsEnough )
    {
        HostWorld world;
        world.inventories.host[ 0 ] = stack( Ore, 1u );
        world.inventories.host[ 2 ] = stack( Ore, 3u );
        // The host holds 1 + 3 = 4 ore, fewer than 5. The call fails and removes nothing, so the
        // sum is still 4.
        EXPECT_EQ( world.call( &removeFromInventory, Ore, 5u ), BTNodeState_Failed );
        EXPECT_EQ( getItemStackCount( world.inventories.host[ 0 ] ) + getItemStackCount( world.inventories.host[ 2 ] ),
                   4u );
        // Removing 3 empties slot 0 (1 ore) and takes 2 of the 3 in slot 2, leaving 1 there.
        EXPECT_EQ( world.call( &removeFromInventory, Ore, 3u ), BTNodeState_Success );
        EXPECT_TRUE( isItemStackEmpty( world.inventories.host[ 0 ] ) );
        EXPECT_EQ( world.inventories.host[ 2 ].stackSizeOrPideId, 1u );
        // The host holds no planks, so removal fails.
        EXPECT_EQ( world.call( &removeFromInventory, Plank, 1u ), BTNodeState_Failed );
    }

    TEST( BTHostItemFunctions, MoveFromTheGuestFillsTheHostsBackpackUpToTheCount )
    {
        struct Case
        {
            // count is the amount requested, result the expected node state, and the last two
            // fields the ore expected in each backpack afterwards.
            uint8_t count;
            BTNodeState result;
            uint32_t hostOre;
            uint32_t guestOre;
        };
        // The guest holds 8 ore in two stacks; the host's backpack has room for 10 + 10 (one slot holds planks).
        const Case cases[] = {
            { 0u, BTNodeState_Success, 0u, 8u },
            { 6u, BTNodeState_Success, 6u, 2u },
            { 8u, BTNodeState_Success, 8u, 0u },
            { 9u, BTNodeState_Failed, 8u, 0u },  // the guest runs out
        };
        // The recorder collects the traces of every case below, and of the full-inventory run
        // after them.
        test::TraceRecorder traces;
        for( const Case& test : cases )
        {
            // A fresh world per case, so each run starts with 8 ore in the guest's backpack.
            HostWorld world;
            world.inventories.guest[ 0 ] = stack( Ore, 5u );
            world.inventories.guest[ 2 ] = stack( Ore, 3u );
            world.inventories.guest[ 3 ] = stack( Ore, 4u );  // action bar: never taken
            // The plank occupies host slot 1, leaving slots 0 and 2 for ore.
            world.inventories.host[ 1 ] = stack( Plank, 1u );
            EXPECT_EQ( world.call( &moveFromGuestInventory, Ore, test.count ), test.result ) << int( test.count );
            const Inventory& host = world.inventories.host.inventory;
            const Inventory& guest = world.inventories.guest.inventory;
            // Counted over the backpack range only, matching what the functions move.
            EXPECT_EQ( host.countItemInRange( Ore, host.getBackpackRange() ), test.hostOre ) << int( test.count );
            EXPECT_EQ( guest.countItemInRange( Ore, guest.getBackpackRange() ), test.guestOre ) << int( test.count );
            // The 4 ore in the guest's action bar stay in every case.
            EXPECT_EQ( guest.countItemInRange( Ore, guest.getActionBarRange() ), 4u );
        }
        // Information, not an error, and without a line end.
        EXPECT_TRUE( traces.contains(
            TraceLevel_Info, "[moveFromGuestInventory] No Item at Source. Only 8 of 9 for Item 'ore' where moved to Entity Id 20" ) );

        // Room for 12 in the host's backpack: the 13th item finds no space, what was moved stays moved.
        HostWorld full;
        // The guest offers 20 ore. The host's slot 0 holds 8 of 10, slot 1 holds planks and slot 2
        // is empty, so there is room for 2 + 10 = 12.
        full.inventories.guest[ 0 ] = stack( Ore, 10u );
        full.inventories.guest[ 1 ] = stack( Ore, 10u );
        full.inventories.host[ 0 ] = stack( Ore, 8u );
        full.inventories.host[ 1 ] = stack( Plank, 1u );
        // 13 are asked for; 12 fit, so the call fails.
        EXPECT_EQ( full.call( &moveFromGuestInventory, Ore, 13u ), BTNodeState_Failed );
        EXPECT_TRUE( traces.contains(
            TraceLevel_Info, "[moveFromGuestInventory] No Space at Target Only 12 of 13 for Item 'ore' where moved to Entity Id 20" ) );
        const Inventory& host = full.inventories.host.inventory;
        // The 12 moved items stay moved: 8 + 12 = 20 in the host's backpack, and 20 - 12 = 8 left
        // with the guest.
        EXPECT_EQ( host.countItemInRange( Ore, host.getBackpackRange() ), 20u );
        const Inventory& guest = full.inventories.guest.inventory;
        EXPECT_EQ( guest.countItemInRange( Ore, guest.getBackpackRange() ), 8u );
    }

    // Checks that each item function sits at its function enum index in the island's Basic BT Host
    // table.
    TEST( BTHostItemFunctions, TheIslandsTableCarriesTheItemFunctions )
    {
        test::RecordingAllocator allocator;
        BTFunctionTable table{};
        ASSERT_TRUE( createBasicBTHostFunctionTable( &table, &allocator ) );
        using Functions = BasicBTHostComponent::Functions;
        EXPECT_EQ( table.pEntries[ uint32_t( Functions::IsInInventory ) ].function, &isInInventory );
        EXPECT_EQ( table.pEntries[ uint32_t( Functions::RemoveFromInventory ) ].function, &removeFromInventory );
        EXPECT_EQ( table.pEntries[ uint32_t( Functions::IsInGuestInventory ) ].function, &isInGuestInventory );
        EXPECT_EQ( table.pEntries[ uint32_t( Functions::MoveFromGuestInventory ) ].function, &moveFromGuestInventory );
        // The table is destroyed with the same allocator that created it.
        destroyBTFunctionTable( &table, &allocator );
    }
}  // namespace quor
