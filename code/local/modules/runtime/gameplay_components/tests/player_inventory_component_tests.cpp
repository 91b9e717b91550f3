// A player's items per gameplay mode: laid out from the live inventory, swapped when the mode changes, and saved
// with the character, the equipment and vanity of adventure shared with creative at load.
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"

#include "character/sources/global/character_document.h"
#include "entity/sources/global/entity_save_load.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "gameplay_components/sources/global/inventory_component.h"
#include "gameplay_components/sources/global/player_inventory_component.h"
#include "player_control/sources/global/inventory.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/universe_settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor
{
    namespace
    {
        // Items 0 to 3, each stacking to 50.
        class FourItems final : public ItemRegistryAccessor
        {
          public:
            // Ids are the base 0x3a110000 plus the index, and findItemById reverses that
            // subtraction.
            ServerItemInfo items[ 4 ] = {};
            FourItems()
            {
                for( uint32_t index = 0u; index < 4u; ++index )
                {
                    items[ index ].itemId = 0x3a110000u + index;
                    items[ index ].maxStackSize = 50u;
                }
            }
            uint32_t getItemCount() override { return 4u; }
            // Only the low fifteen bits of the index select an entry, so an index with the top bit
            // set resolves to the same item; past index 3 the out pointer is null and the returned
            // id is 0.
            uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
            {
                *ppItem = ( itemIndex & 0x7fffu ) < 4u ? &items[ itemIndex & 0x7fffu ] : nullptr;
                return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
            }
            void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
            {
                // The subtraction is unsigned, so an id below the base wraps to a large value and
                // fails the check like any id above the range; both out parameters then report no
                // item.
                const uint32_t index = itemId - 0x3a110000u;
                *pItemIndex = index < 4u ? uint16_t( index ) : InvalidItemIndex;
                *ppItem = index < 4u ? &items[ index ] : nullptr;
            }
            uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
            {
                const ServerItemInfo* pItem = nullptr;
                // Casting this to const selects the const overload; calling getItemByIndex on the
                // non-const this would pick this overload again and recurse without end.
                const uint32_t id = static_cast< const FourItems* >( this )->getItemByIndex( &pItem, itemIndex );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
                return id;
            }
            void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
            {
                const ServerItemInfo* pItem = nullptr;
                // Same delegation as above, so both lookups share one implementation.
                static_cast< const FourItems* >( this )->findItemById( pItemIndex, &pItem, itemId );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
            }
        };

        // A catalogue world whose component context is swapped for one that also serves FourItems,
        // plus a save handler that writes and reads character documents.
        struct ModalWorld
        {
            test::CatalogueWorld world;
            FourItems items;
            IslandComponentContext context;
            test::RecordingAllocator saveAllocator;
            SaveDataHandler handler;

            ModalWorld()
            {
                EXPECT_TRUE( handler.create( &saveAllocator, nullptr ) );
                // The allocator is copied from the world's current context before that context
                // pointer is replaced; in the other order it would be copied from the new context
                // itself.
                context.pAllocator = world.entities().pComponentContext->pAllocator;
                context.pItems = &items;
                world.entities().pComponentContext = &context;
            }
            // destroy runs in the destructor body, while saveAllocator, which the handler was
            // created with, is still alive.
            ~ModalWorld() { handler.destroy(); }

            // The inventory the player currently uses lives in the ServerInventoryComponent; the
            // per-mode copies live in PlayerInventoryComponent.
            Inventory* live( EntityId id )
            {
                return getComponentInventory( &world.component< ServerInventoryComponent >( id )->header );
            }
            PlayerInventoryComponent* modal( EntityId id ) { return world.component< PlayerInventoryComponent >( id ); }

            // Writes one entity inside a CharacterDocumentEntityName object into a 64 KiB buffer,
            // then trims the buffer to the byte count finishCustomSaveState returns.
            std::vector< uint8_t > save( EntityId id )
            {
                SaveDataSaveState* pState = handler.openCustomSaveState();
                SaveDataStream stream( nullptr, pState );
                EXPECT_TRUE( stream.enterObject( CharacterDocumentEntityName ) );
                EXPECT_TRUE( saveEntity( &world.entities(), id, &stream ) );
                stream.leaveObject();
                std::vector< uint8_t > bytes( 0x10000u );
                bytes.resize( handler.finishCustomSaveState( pState, bytes.data(), bytes.size(), false ) );
                return bytes;
            }
            // Reads the document back under the same object name and creates the entity from the
            // modal player template with the given id; the load state is closed only after
            // creation has consumed the stream.
            EntityId load( const std::vector< uint8_t >& bytes, EntityId id )
            {
                SaveDataLoadState* pState = handler.openCustomLoadState( bytes.data(), bytes.size() );
                EXPECT_NE( pState, nullptr );
                SaveDataStream stream( pState, nullptr );
                EXPECT_TRUE( stream.enterObject( CharacterDocumentEntityName ) );
                const EntityId created = createEntityWithIdFromSaveGame( &world.entities(), id,
                                                                         test::CatalogueModalPlayerTemplate, &stream,
                                                                         nullptr );
                handler.closeCustomLoadState( pState );
                return created;
            }
        };
    }  // namespace

    // Adventure and workshop resolve to one inventory; creative keeps the live action bar size and
    // seven equipment and vanity slots but has no backpack or temporary slots, and a new player
    // starts stored as adventure.
    TEST( PlayerInventoryComponent, AdventureIsLaidOutLikeTheLiveInventoryAndCreativeHasNoBackpack )
    {
        ModalWorld w;
        const EntityId id = w.world.add( test::CatalogueModalPlayerTemplate );
        ASSERT_NE( InvalidEntityId, id );
        Inventory* pLive = w.live( id );
        const Inventory* pAdventure = getModeInventory( w.modal( id ), GameplayMode_Adventure );
        const Inventory* pCreative = getModeInventory( w.modal( id ), GameplayMode_Creative );
        // Workshop is not a separate inventory: its pointer equals adventure's.
        EXPECT_EQ( pAdventure, getModeInventory( w.modal( id ), GameplayMode_Workshop ) );
        EXPECT_EQ( pLive->getTotalSlotCount(), pAdventure->getTotalSlotCount() );
        EXPECT_EQ( pLive->backpackSize, pAdventure->backpackSize );
        EXPECT_EQ( 0u, pCreative->backpackSize );
        EXPECT_EQ( pLive->actionBarSize, pCreative->actionBarSize );
        EXPECT_EQ( 0u, pCreative->temporarySize );
        EXPECT_EQ( 7u, pCreative->equipmentSize );
        EXPECT_EQ( 7u, pCreative->vanitySize );
        EXPECT_EQ( uint32_t( GameplayMode_Adventure ), getStoredGameplayMode( w.modal( id ) ) );
        w.world.entities().destroyEntity( id );
    }

    TEST( PlayerInventoryComponent, SwitchingToCreativeAndBackSwapsTheLiveItemsAndSaysSo )
    {
        ModalWorld w;
        test::EventSystemFixture events;
        // Only InventorySlotChangedEventData is registered, since the recording handler listens
        // for that signature alone.
        ASSERT_TRUE( events.system.registerEventType< InventorySlotChangedEventData >( 16u, 4u ) );
        const EntityId id = w.world.add( test::CatalogueModalPlayerTemplate );
        Inventory* pLive = w.live( id );
        const uint32_t bar = pLive->getActionBarFirstSlot();
        // Slot 0 sits in a range creative lacks and bar is the first action bar slot, so each swap
        // result can be told apart per range.
        pLive->pSlots[ 0 ] = makeItemStack( 1u, 20u );
        pLive->pSlots[ bar ] = makeItemStack( 0u, 7u );
        test::RecordingHandler changes( { InventorySlotChangedEventData::SignatureCrc } );
        events.system.addHandler( &changes );

        // Switching to creative puts creative's empty bar into the live inventory while slot 0
        // stays, and the switch queues exactly one change event, seen after dispatch.
        updatePlayerInventories( &w.world.entities(), &events.system, GameplayMode_Creative );
        events.system.dispatchEvents();
        EXPECT_EQ( uint32_t( GameplayMode_Creative ), getStoredGameplayMode( w.modal( id ) ) );
        // Creative has no backpack of its own: only the ranges both have are swapped.
        EXPECT_TRUE( isItemStackEmpty( pLive->pSlots[ bar ] ) );
        EXPECT_TRUE( isSameItemStack( makeItemStack( 1u, 20u ), pLive->pSlots[ 0 ] ) );
        ASSERT_EQ( 1u, changes.received.size() );
        const auto* pChanged = static_cast< const InventorySlotChangedEventData* >( changes.received[ 0 ]->pData );
        EXPECT_EQ( id, pChanged->sourceId );
        // The single event carries 0xffff as its slot index rather than the index of the changed
        // bar slot.
        EXPECT_EQ( 0xffffu, pChanged->inventorySlotIndex );
        EXPECT_STREQ( "PlayerInventoryComponent", changes.received[ 0 ]->pSourceName );

        // Creative items stay creative's; back in adventure the adventure items return.
        pLive->pSlots[ bar ] = makeItemStack( 2u, 1u );
        // Asking for the mode already stored changes nothing and queues no event, so the count
        // stays at 1 and the item just placed in the live bar stays put.
        updatePlayerInventories( &w.world.entities(), &events.system, GameplayMode_Creative );  // nothing to do
        events.system.dispatchEvents();
        EXPECT_EQ( 1u, changes.received.size() );
        // Leaving creative stores the live bar into the creative copy and brings the adventure
        // items back; no dispatch follows, so no event count is checked.
        updatePlayerInventories( &w.world.entities(), &events.system, GameplayMode_Adventure );
        EXPECT_TRUE( isSameItemStack( makeItemStack( 1u, 20u ), pLive->pSlots[ 0 ] ) );
        EXPECT_TRUE( isSameItemStack( makeItemStack( 0u, 7u ), pLive->pSlots[ bar ] ) );
        const Inventory* pCreative = getModeInventory( w.modal( id ), GameplayMode_Creative );
        EXPECT_TRUE( isSameItemStack( makeItemStack( 2u, 1u ), pCreative->pSlots[ pCreative->getActionBarFirstSlot() ] ) );
        // The handler must be removed while alive: changes is declared after events and is
        // destroyed first at scope exit.
        events.system.removeListener( &changes );
        w.world.entities().destroyEntity( id );
    }

    // A player with adventure items and a creative copy of its own is saved and reloaded; creative
    // must then hold adventure's equipment and vanity while keeping its own action bar.
    TEST( PlayerInventoryComponent, EquipmentAndVanityAreCopiedFromAdventureToCreativeAtLoad )
    {
        ModalWorld w;
        const EntityId id = w.world.add( test::CatalogueModalPlayerTemplate );
        Inventory* pLive = w.live( id );
        pLive->pSlots[ 3 ] = makeItemStack( 0u, 9u );                                   // backpack
        pLive->pSlots[ pLive->getEquipmentFirstSlot() + 1u ] = makeItemStack( 3u, 1u );  // equipment
        pLive->pSlots[ pLive->getVanityFirstSlot() + 2u ] = makeItemStack( 2u, 1u );     // vanity
        // The creative inventory holds equipment of its own that the load replaces.
        Inventory* pCreative = getModeInventory( w.modal( id ), GameplayMode_Creative );
        // This creative equipment slot is empty in adventure, so after the load it must come back
        // empty, which shows the whole range is replaced rather than merged.
        pCreative->pSlots[ pCreative->getEquipmentFirstSlot() ] = makeItemStack( 1u, 1u );
        pCreative->pSlots[ pCreative->getActionBarFirstSlot() ] = makeItemStack( 1u, 4u );
        // The save happens while the stored mode is adventure, so the live inventory holds the
        // adventure layout.
        const std::vector< uint8_t > document = w.save( id );
        w.world.entities().destroyEntity( id );

        // The loaded entity takes the id passed in, 2, which the assert checks.
        const EntityId loaded = w.load( document, 2u );
        ASSERT_EQ( 2u, loaded );
        pLive = w.live( loaded );
        EXPECT_TRUE( isSameItemStack( makeItemStack( 0u, 9u ), pLive->pSlots[ 3 ] ) );
        pCreative = getModeInventory( w.modal( loaded ), GameplayMode_Creative );
        EXPECT_TRUE( isItemStackEmpty( pCreative->pSlots[ pCreative->getEquipmentFirstSlot() ] ) );
        EXPECT_TRUE(
            isSameItemStack( makeItemStack( 3u, 1u ), pCreative->pSlots[ pCreative->getEquipmentFirstSlot() + 1u ] ) );
        EXPECT_TRUE(
            isSameItemStack( makeItemStack( 2u, 1u ), pCreative->pSlots[ pCreative->getVanityFirstSlot() + 2u ] ) );
        EXPECT_TRUE( isSameItemStack( makeItemStack( 1u, 4u ), pCreative->pSlots[ pCreative->getActionBarFirstSlot() ] ) );
        // In creative the live inventory shows the shared equipment and creative's action bar.
        updatePlayerInventories( &w.world.entities(), nullptr, GameplayMode_Creative );
        // The switch above ran with a null event system, which updatePlayerInventories accepts.
        EXPECT_TRUE( isSameItemStack( makeItemStack( 3u, 1u ), pLive->pSlots[ pLive->getEquipmentFirstSlot() + 1u ] ) );
        EXPECT_TRUE( isSameItemStack( makeItemStack( 1u, 4u ), pLive->pSlots[ pLive->getActionBarFirstSlot() ] ) );
        // Slot 3 keeps the adventure backpack item because creative has no backpack range to swap
        // in.
        EXPECT_TRUE( isSameItemStack( makeItemStack( 0u, 9u ), pLive->pSlots[ 3 ] ) );
        w.world.entities().destroyEntity( loaded );
    }

    // The copies read at load hold entity items without their entities; the live inventory, loaded first, holds the
    // entities. Copying the adventure copy over the live inventory lost them: now each copy slot takes the live
    // entity of its item first, so the returning player's live inventory keeps its item entities.
    TEST( PlayerInventoryComponent, TheCopiesReadAtLoadTakeTheLiveInventorysItemEntities )
    {
        // Sets up the state right after a load: the live inventory holds lantern stacks that carry
        // entity ids, and both copies hold the same items with InvalidEntityId.
        ModalWorld w;
        const EntityId id = w.world.add( test::CatalogueModalPlayerTemplate );
        Inventory* pLive = w.live( id );
        Inventory* pAdventure = getModeInventory( w.modal( id ), GameplayMode_Adventure );
        Inventory* pCreative = getModeInventory( w.modal( id ), GameplayMode_Creative );
        constexpr uint16_t Lantern = 0x8002u;  // an entity item
        const uint32_t hand = pLive->getActionBarFirstSlot();
        const uint32_t worn = pLive->getEquipmentFirstSlot() + 1u;
        // For an entity item stackSizeOrPideId holds the item's entity id instead of a count: 17,
        // 18 and 19 here.
        pLive->pSlots[ 2 ] = ItemStack{ ItemIndex{ Lantern }, 17u };
        pLive->pSlots[ hand ] = ItemStack{ ItemIndex{ Lantern }, 18u };
        pLive->pSlots[ worn ] = ItemStack{ ItemIndex{ Lantern }, 19u };
        pLive->pSlots[ 3 ] = makeItemStack( 0u, 9u );
        // As read from the save: the same items, none with its entity; creative shares the worn one.
        pAdventure->pSlots[ 2 ] = ItemStack{ ItemIndex{ Lantern }, InvalidEntityId };
        pAdventure->pSlots[ pAdventure->getActionBarFirstSlot() ] = ItemStack{ ItemIndex{ Lantern }, InvalidEntityId };
        pAdventure->pSlots[ pAdventure->getEquipmentFirstSlot() + 1u ] =
            ItemStack{ ItemIndex{ Lantern }, InvalidEntityId };
        pAdventure->pSlots[ 3 ] = makeItemStack( 0u, 9u );
        pCreative->pSlots[ pCreative->getEquipmentFirstSlot() + 1u ] = ItemStack{ ItemIndex{ Lantern }, InvalidEntityId };

        // Argument order sets priority: adventure is offered the live entities before creative,
        // and each live entity goes to one copy only.
        adoptLiveItemEntities( pAdventure, pCreative, pLive );
        // Moving the adventure copy over the live inventory brings the adopted ids with it, so the
        // live slots read 17, 18 and 19 again.
        Inventory::moveAllStacks( pLive, pAdventure );
        EXPECT_EQ( 17u, pLive->pSlots[ 2 ].stackSizeOrPideId );
        EXPECT_EQ( 18u, pLive->pSlots[ hand ].stackSizeOrPideId );
        EXPECT_EQ( 19u, pLive->pSlots[ worn ].stackSizeOrPideId );
        // The plain stack in slot 3 carries no entity and passes through unchanged.
        EXPECT_TRUE( isSameItemStack( makeItemStack( 0u, 9u ), pLive->pSlots[ 3 ] ) );
        // Each entity has one owner: the worn one went to adventure, which was asked first.
        EXPECT_EQ( InvalidEntityId, pCreative->pSlots[ pCreative->getEquipmentFirstSlot() + 1u ].stackSizeOrPideId );
        w.world.entities().destroyEntity( id );
    }
}  // namespace quor
