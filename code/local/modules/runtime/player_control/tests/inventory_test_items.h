/*
 * Builds a fixed six-entry item table for the inventory tests and answers the item lookup
 * interface from it, and adds a helper that lays out an inventory with its own empty slot storage.
 * Entry i holds the item with index i, the id getTestItemId( i ) and the stack limit from the
 * constructor's table; only the pet, helmet and ring carry spawn infos. Lookups by index clear the
 * top bit of the index first. The lookup by id sets the entity flag again for entries with an
 * ItemSpawnInfoType_Pide spawn info, so PetIndex round-trips through both lookups.
 */
#pragma once

// A small item registry for the inventory tests: ordinary items, an entity item, equipment and an item that never
// stacks, behind the island's item lookup interface.

#include "player_control/sources/global/inventory.h"

#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::test
{
    enum TestItem : uint16_t
    {
        TestItem_Ore = 0,      // stacks to 10
        TestItem_Plank = 1,    // stacks to 99
        TestItem_Pet = 2,      // an entity item
        TestItem_Helmet = 3,   // equips on the head
        TestItem_Ring = 4,     // equips on either hand's ring
        TestItem_Nothing = 5,  // a maximum stack size of 0
        TestItem_Count = 6,
    };
    constexpr uint32_t PetTemplateCrc = 0x7e7e0001u;
    // The index the tests use for pet stacks: the pet's entry index with the entity flag set,
    // which get and getItemByIndex mask off again.
    constexpr uint16_t PetIndex = TestItem_Pet | EntityItemIndexFlag;

    constexpr uint16_t Ore = TestItem_Ore;
    constexpr uint16_t Plank = TestItem_Plank;

    inline ItemStack stack( uint16_t item, uint16_t count ) { return makeItemStack( item, count ); }

    // Ids are offset from indexes, so a lookup that mixes the two up misses; getTestItemId(
    // TestItem_Pet ) is 0x1d000002, not 2.
    inline uint32_t getTestItemId( uint16_t item ) { return 0x1d000000u + item; }

    class TestItems : public ItemRegistryAccessor
    {
      public:
        TestItems()
        {
            // Static, so the spans stored in spawnInfos stay valid after the constructor returns
            // and are shared by every TestItems instance.
            static const ItemSpawnInfo s_pide[] = { { ItemSpawnInfoType_Pide, PetTemplateCrc, 0u } };
            static const ItemSpawnInfo s_helmet[] = {
                { ItemSpawnInfoType_Equipment, 0u, 1u << EquipmentSlotType_Head } };
            // The ring's equipment info comes second, behind an entry of another type, so finding
            // it means searching past the first entry; its mask allows both ring slots.
            static const ItemSpawnInfo s_ring[] = { { ItemSpawnInfoType_Pide + 1u, 0u, 0xffffu },
                                                    { ItemSpawnInfoType_Equipment, 0u,
                                                      ( 1u << EquipmentSlotType_RingRight ) |
                                                          ( 1u << EquipmentSlotType_RingLeft ) } };
            // Indexed by TestItem: the entity and equipment items stack to 1, and TestItem_Nothing
            // to 0, so no slot can hold any of it.
            const uint16_t maxStackSizes[ TestItem_Count ] = { 10u, 99u, 1u, 1u, 1u, 0u };
            items.resize( TestItem_Count );
            for( uint16_t item = 0u; item < TestItem_Count; ++item )
            {
                items[ item ].itemId = getTestItemId( item );
                items[ item ].maxStackSize = maxStackSizes[ item ];
            }
            items[ TestItem_Pet ].spawnInfos = { s_pide, 1u };
            items[ TestItem_Helmet ].spawnInfos = { s_helmet, 1u };
            items[ TestItem_Ring ].spawnInfos = { s_ring, 2u };
        }

        // Unlike getItemByIndex there is no bounds check, so the masked index must be below
        // TestItem_Count.
        const ServerItemInfo* get( uint16_t item ) const { return &items[ item & 0x7fffu ]; }

        uint32_t getItemCount() override { return uint32_t( items.size() ); }
        // Returns the item id, or 0 with a null pointer when the masked index has no entry, as for
        // 12 or TestItem_Count.
        uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
        {
            const uint32_t index = itemIndex & 0x7fffu;
            *ppItem = index < items.size() ? &items[ index ] : nullptr;
            return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
        }
        // A linear scan; an unknown id leaves InvalidItemIndex and null. For the pet's id the
        // index returned is TestItem_Pet with EntityItemIndexFlag, which equals PetIndex.
        void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
        {
            *pItemIndex = InvalidItemIndex;
            *ppItem = nullptr;
            for( uint16_t index = 0u; index < items.size(); ++index )
            {
                if( items[ index ].itemId == itemId )
                {
                    const bool entity = items[ index ].findSpawnInfo( ItemSpawnInfoType_Pide ) != nullptr;
                    *pItemIndex = uint16_t( index | ( entity ? EntityItemIndexFlag : 0u ) );
                    *ppItem = &items[ index ];
                    return;
                }
            }
        }
        // These non-const overloads forward to the const versions and cast const away from the
        // result, so both answer from the same table.
        uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
        {
            const ServerItemInfo* pItem = nullptr;
            const uint32_t id = static_cast< const TestItems* >( this )->getItemByIndex( &pItem, itemIndex );
            *ppItem = const_cast< ServerItemInfo* >( pItem );
            return id;
        }
        void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
        {
            const ServerItemInfo* pItem = nullptr;
            static_cast< const TestItems* >( this )->findItemById( pItemIndex, &pItem, itemId );
            *ppItem = const_cast< ServerItemInfo* >( pItem );
        }

        // Filled by the constructor. It must not be resized while pointers from get or the lookups
        // are held.
        std::vector< ServerItemInfo > items;
    };

    // An inventory with its own slots (all empty), laid out by initializeInventory.
    struct TestInventory
    {
        Inventory inventory{};
        std::vector< ItemStack > slots;

        TestInventory( uint32_t backpack, uint32_t actionBar, uint32_t temporary, uint32_t pets,
                       uint32_t craftingOutput, bool hasEquipment )
        {
            uint32_t total = 0u;
            // The total it reports sizes the slot storage allocated next; a refused layout fails
            // the test but still continues with total 0.
            EXPECT_TRUE( initializeInventory( &inventory, &total, backpack, actionBar, temporary, pets, craftingOutput,
                                              hasEquipment ) );
            slots.assign( total, makeEmptyItemStack() );
            // inventory.pSlots points into slots, so slots must not be reallocated while inventory
            // is in use.
            inventory.pSlots = slots.data();
            inventory.slotCount = total;
        }

        // Reads the slot storage directly, without the inventory's bounds checks, so tests can set
        // up and inspect slots.
        ItemStack& operator[]( uint32_t slot ) { return slots[ slot ]; }
    };
}  // namespace quor::test
