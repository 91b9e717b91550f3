// Inventory documents from outside (save files, and the inventory inside a character save game that a client sends):
// the bytes are opened as a custom load state and loaded into an inventory whose slot array is fenced by guard
// stacks. Nothing may land outside the array, every loaded slot must hold a known item within its stack size, and
// what was loaded must save and load back to the same slots.

#include "savedata_fuzz_support.h"

#include "player_control/sources/global/inventory.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/server_bundle.h"

#include <cstdlib>
#include <cstring>

namespace
{
    using namespace quor;

    // Item ids 1 to 4: ore (stacks to 20), a tool (1), an entity item and a helmet.
    constexpr uint32_t ItemCount = 4u;

    class FuzzItems : public ItemRegistryAccessor
    {
      public:
        FuzzItems()
        {
            static const ItemSpawnInfo s_pide[] = { { ItemSpawnInfoType_Pide, 0x1234u, 0u } };
            static const ItemSpawnInfo s_helmet[] = { { ItemSpawnInfoType_Equipment, 0u, 2u } };
            const uint16_t maxStackSizes[ ItemCount ] = { 20u, 1u, 1u, 1u };
            for( uint32_t index = 0u; index < ItemCount; ++index )
            {
                items[ index ] = ServerItemInfo{};
                items[ index ].itemId = index + 1u;
                items[ index ].maxStackSize = maxStackSizes[ index ];
            }
            items[ 2 ].spawnInfos = { s_pide, 1u };
            items[ 3 ].spawnInfos = { s_helmet, 1u };
        }

        uint32_t getItemCount() override { return ItemCount; }
        uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
        {
            const uint32_t index = itemIndex & 0x7fffu;
            *ppItem = index < ItemCount ? &items[ index ] : nullptr;
            return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
        }
        void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
        {
            *pItemIndex = InvalidItemIndex;
            *ppItem = nullptr;
            if( itemId >= 1u && itemId <= ItemCount )
            {
                *pItemIndex = uint16_t( ( itemId - 1u ) | ( itemId == 3u ? EntityItemIndexFlag : 0u ) );
                *ppItem = &items[ itemId - 1u ];
            }
        }
        uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
        {
            const ServerItemInfo* pItem = nullptr;
            const uint32_t id = static_cast< const FuzzItems* >( this )->getItemByIndex( &pItem, itemIndex );
            *ppItem = const_cast< ServerItemInfo* >( pItem );
            return id;
        }
        void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
        {
            const ServerItemInfo* pItem = nullptr;
            static_cast< const FuzzItems* >( this )->findItemById( pItemIndex, &pItem, itemId );
            *ppItem = const_cast< ServerItemInfo* >( pItem );
        }

        ServerItemInfo items[ ItemCount ];
    };

    // Entities "made" from saved data read a member there, as the entity load does; each gets the next id.
    class FuzzEntities : public SaveDataEntityContext
    {
      public:
        bool saveEntity( SaveDataEntityId, SaveDataStream* ) override { return true; }
        SaveDataEntityId createEntityFromSaveGame( SaveDataStream* pStream, uint32_t, uint32_t,
                                                   const CreationParameter* ) override
        {
            uint32_t templateCrc = 0u;
            pStream->readUInt32( &templateCrc, "TemplateCRC" );
            return templateCrc == 0u ? SaveDataNoEntity : nextId++;
        }
        SaveDataEntityId createEntity( uint32_t, const CreationParameter*, uint32_t, uint32_t ) override
        {
            return nextId++;
        }

        uint16_t nextId = 10u;
    };

    // Backpack 6, action bar 3, temporary 1, equipment and vanity 7 each, pets 1, output 1 and ingredients 4.
    constexpr uint32_t Guard = 2u;
    constexpr ItemStack GuardStack = { { 0x5a5au }, 0xa5a5u };

    struct FencedInventory
    {
        Inventory inventory{};
        ItemStack slots[ Guard + InventoryConfig_MaxSlotCount + Guard ];

        FencedInventory()
        {
            uint32_t total = 0u;
            if( !initializeInventory( &inventory, &total, 6u, 3u, 1u, 1u, 1u, true ) )
            {
                abort();
            }
            for( ItemStack& stack : slots )
            {
                stack = GuardStack;
            }
            for( uint32_t slot = 0u; slot < total; ++slot )
            {
                slots[ Guard + slot ] = makeEmptyItemStack();
            }
            inventory.pSlots = &slots[ Guard ];
            inventory.slotCount = total;
        }

        void check( const FuzzItems& items ) const
        {
            const uint32_t total = uint32_t( inventory.slotCount );
            for( uint32_t index = 0u; index < Guard + InventoryConfig_MaxSlotCount + Guard; ++index )
            {
                const ItemStack& stack = slots[ index ];
                if( index < Guard || index >= Guard + total )
                {
                    if( !isSameItemStack( stack, GuardStack ) )
                    {
                        abort();  // written outside the slot array
                    }
                    continue;
                }
                if( isItemStackEmpty( stack ) )
                {
                    continue;
                }
                const ServerItemInfo* pItem = nullptr;
                if( items.getItemByIndex( &pItem, stack.itemIndex.value ) == 0u ||
                    ( !isEntityItemIndex( stack.itemIndex.value ) && stack.stackSizeOrPideId > pItem->maxStackSize ) )
                {
                    abort();  // a slot the load should have refused
                }
            }
        }
    };

    bool loadInventory( SaveDataHandler* pHandler, const void* pData, size_t size, FencedInventory* pInventory,
                        const FuzzItems& items, FuzzEntities* pEntities, bool createEntities )
    {
        SaveDataLoadState* pState = pHandler->openCustomLoadState( pData, size );
        if( pState == nullptr )
        {
            return false;
        }
        SaveDataStream stream( pState, nullptr, pEntities );
        pInventory->inventory.load( &stream, &items, createEntities );
        if( pState->depth != 0u )
        {
            abort();  // every array and object entered is left again
        }
        pHandler->closeCustomLoadState( pState );
        pInventory->check( items );
        return true;
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    SaveDataHandler* pHandler = fuzz::getFuzzSaveDataHandler();
    if( pHandler == nullptr )
    {
        return 0;
    }
    static const FuzzItems s_items;
    FuzzEntities entities;

    FencedInventory withEntities;
    if( !loadInventory( pHandler, pData, size, &withEntities, s_items, &entities, true ) )
    {
        return 0;
    }

    // Without entities the loaded slots save and load back unchanged.
    FencedInventory loaded;
    loadInventory( pHandler, pData, size, &loaded, s_items, &entities, false );
    SaveDataSaveState* pSave = pHandler->openCustomSaveState();
    if( pSave == nullptr )
    {
        return 0;
    }
    SaveDataStream writer( nullptr, pSave, &entities );
    if( !loaded.inventory.save( &writer, &s_items ) )
    {
        abort();
    }
    static fuzz::HeapAllocator s_allocator;
    const SaveDataBytes saved = pHandler->closeCustomSaveState( pSave, &s_allocator, false );
    if( saved.pData == nullptr )
    {
        abort();
    }
    FencedInventory reloaded;
    if( !loadInventory( pHandler, saved.pData, saved.size, &reloaded, s_items, &entities, false ) ||
        memcmp( loaded.slots, reloaded.slots, sizeof( loaded.slots ) ) != 0 )
    {
        abort();
    }
    s_allocator.free( const_cast< uint8_t* >( saved.pData ), 0u );
    return 0;
}
