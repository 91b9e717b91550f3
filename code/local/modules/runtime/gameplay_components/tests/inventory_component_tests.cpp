// The inventory component's callbacks over an island's registry: the layout from the configuration, what its sockets
// publish, the stacks freed when the entity goes, a layout past the slot limit refused, and the stacks written with
// the entity and read back into a new one.
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"

#include "character/sources/global/character_document.h"
#include "entity/sources/global/entity_save_load.h"
#include "gameplay_components/sources/global/inventory_component.h"
#include "player_control/sources/global/inventory.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quor
{
    namespace
    {
        // Two ordinary items that stack to 50.
        class InventoryTwoItems final : public ItemRegistryAccessor
        {
          public:
            ServerItemInfo items[ 2 ] = {};
            InventoryTwoItems()
            {
                for( uint32_t index = 0u; index < 2u; ++index )
                {
                    // Two distinct item ids, one apart.
                    items[ index ].itemId = 0x17e40000u + index;
                    items[ index ].maxStackSize = 50u;
                }
            }
            uint32_t getItemCount() override { return 2u; }
            uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
            {
                // The top bit of the index is masked off before the bounds check. Any index past
                // the two items yields a null item and id 0.
                const uint32_t index = itemIndex & 0x7fffu;
                *ppItem = index < 2u ? &items[ index ] : nullptr;
                return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
            }
            // Linear search over both items. With no match, it leaves InvalidItemIndex and a null
            // item.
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
            // The non-const overloads forward to the const ones through a const view of this. The
            // const_cast back is sound because items is a non-const member.
            uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
            {
                const ServerItemInfo* pItem = nullptr;
                const uint32_t id =
                    static_cast< const InventoryTwoItems* >( this )->getItemByIndex( &pItem, itemIndex );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
                return id;
            }
            void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
            {
                const ServerItemInfo* pItem = nullptr;
                static_cast< const InventoryTwoItems* >( this )->findItemById( pItemIndex, &pItem, itemId );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
            }
        };

        struct InventoryWorld
        {
            test::CatalogueWorld world;
            InventoryTwoItems items;
            // Replaces the world's component context, so component callbacks see this item
            // registry.
            IslandComponentContext context;
            test::RecordingAllocator saveAllocator;
            SaveDataHandler handler;

            InventoryWorld()
            {
                EXPECT_TRUE( registerCharacterDocumentReflectionTypes() );
                EXPECT_TRUE( handler.create( &saveAllocator, nullptr ) );
                // The allocator is taken from the world's existing context before the pointer is
                // swapped, so components keep allocating from the world's allocator.
                context.pAllocator = world.entities().pComponentContext->pAllocator;
                context.pItems = &items;
                world.entities().pComponentContext = &context;
            }
            ~InventoryWorld() { handler.destroy(); }

            Inventory* inventory( EntityId id )
            {
                return getComponentInventory( &world.component< ServerInventoryComponent >( id )->header );
            }

            // The entity's document as a character save game holds it, and an entity made from it.
            std::vector< uint8_t > save( EntityId id )
            {
                // Writes the entity inside a CharacterDocumentEntityName object, as a character
                // save game holds it. The 64 KiB buffer is then trimmed to the byte count
                // finishCustomSaveState returns.
                SaveDataSaveState* pState = handler.openCustomSaveState();
                SaveDataStream stream( nullptr, pState );
                EXPECT_TRUE( stream.enterObject( CharacterDocumentEntityName ) );
                EXPECT_TRUE( saveEntity( &world.entities(), id, &stream ) );
                stream.leaveObject();
                std::vector< uint8_t > bytes( 0x10000u );
                bytes.resize( handler.finishCustomSaveState( pState, bytes.data(), bytes.size(), false ) );
                return bytes;
            }
            EntityId load( const std::vector< uint8_t >& bytes, EntityId id )
            {
                SaveDataLoadState* pState = handler.openCustomLoadState( bytes.data(), bytes.size() );
                EXPECT_NE( pState, nullptr );
                SaveDataStream stream( pState, nullptr );
                // The same object name is entered as on save, so the entity's data is read from
                // where it was written.
                EXPECT_TRUE( stream.enterObject( CharacterDocumentEntityName ) );
                // The entity is created from the player template with the given id before the load
                // state is closed.
                const EntityId created = createEntityWithIdFromSaveGame( &world.entities(), id,
                                                                         test::CataloguePlayerTemplate, &stream, nullptr );
                handler.closeCustomLoadState( pState );
                return created;
            }
        };

        // A computed socket's value comes from its accessor. Any other socket's value sits at its
        // byte offset inside the component.
        const void* readSocket( ComponentHeader* pComponent, uint32_t socket )
        {
            const ComponentMemberDescription& member = pComponent->pDescriptor->pSockets[ socket ];
            return member.kind == ComponentMemberKind_Computed
                       ? member.accessor( pComponent )
                       : reinterpret_cast< const uint8_t* >( pComponent ) + member.offset;
        }
    }  // namespace

    TEST( InventoryComponent, LaidOutFromItsConfigurationPublishedAndFreedWithTheEntity )
    {
        InventoryWorld w;
        const EntityId id = w.world.add( test::CataloguePlayerTemplate );
        ServerInventoryComponent* pComponent = w.world.component< ServerInventoryComponent >( id );
        Inventory* pInventory = w.inventory( id );
        // Backpack 8, action bar 4, temporary 1, equipment 7 and vanity 7 add up to the 27 slots
        // checked below, with the other three sections empty.
        EXPECT_EQ( pInventory->backpackSize, 8u );
        EXPECT_EQ( pInventory->actionBarSize, 4u );
        EXPECT_EQ( pInventory->temporarySize, 1u );
        EXPECT_EQ( pInventory->equipmentSize, 7u );
        EXPECT_EQ( pInventory->vanitySize, 7u );
        EXPECT_EQ( pInventory->petsSize + pInventory->craftingOutputSize + pInventory->craftingIngredientStorageSize,
                   0u );
        ASSERT_NE( pInventory->pSlots, nullptr );
        ASSERT_EQ( pInventory->slotCount, 27u );
        for( uint32_t slot = 0u; slot < 27u; ++slot )
        {
            EXPECT_TRUE( isItemStackEmpty( pInventory->pSlots[ slot ] ) ) << slot;
        }
        // A freshly created inventory is not marked loaded. Only one read from a save is.
        EXPECT_FALSE( isComponentInventoryLoaded( &pComponent->header ) );

        // The Inventory socket holds the inventory's address, the one the island reads, and the player control's
        // connector reaches it; Stacks is its stack array.
        const Inventory* pPublished = nullptr;
        // The socket's bytes are the inventory pointer itself, so they are copied out into a
        // pointer.
        memcpy( &pPublished, readSocket( &pComponent->header, ServerInventoryComponent::Socket_Inventory ),
                sizeof( pPublished ) );
        EXPECT_EQ( pPublished, pInventory );
        EXPECT_EQ( pPublished, componentMember< Inventory >( pComponent, InventoryOffset ) );
        const ComponentConnector& connector =
            w.world.component< ServerPlayerControlComponent >( id )->connectorInventory;
        ASSERT_NE( connector.get(), nullptr );
        memcpy( &pPublished, connector.get(), sizeof( pPublished ) );
        EXPECT_EQ( pPublished, pInventory );
        EXPECT_EQ( readSocket( &pComponent->header, ServerInventoryComponent::Socket_Stacks ), pInventory->pSlots );

        // The allocator of the world fails the test for a block still live at its end.
        w.world.entities().destroyEntity( id );
    }

    TEST( InventoryComponent, ALayoutPastTheSlotLimitIsNotMade )
    {
        InventoryWorld w;
        const CreationParameter parameter{};
        // The oversized layout makes creation fail and return InvalidEntityId instead of an
        // entity.
        EXPECT_EQ( w.world.entities().createEntity( test::CatalogueOversizedChestTemplate, &parameter, 1u, true ),
                   InvalidEntityId );
    }

    // The layout comes from the template alone: a player's inventory without a configuration has no slots either.
    TEST( InventoryComponent, AnInventoryWithoutConfigurationHasNoSlots )
    {
        InventoryWorld w;
        const CreationParameter parameter{};
        ASSERT_TRUE(
            w.world.entities().createEntityWithId( 1u, test::CatalogueBareInventoryTemplate, &parameter, true ) );
        // No configuration gives a total of zero slots and no stack array at all.
        EXPECT_EQ( w.inventory( 1u )->getTotalSlotCount(), 0u );
        EXPECT_EQ( w.inventory( 1u )->pSlots, nullptr );
        w.world.entities().destroyEntity( 1u );
    }

    TEST( InventoryComponent, TheStacksAreWrittenWithTheEntityAndReadBackInTheirSlots )
    {
        InventoryWorld w;
        const EntityId id = w.world.add( test::CataloguePlayerTemplate );
        Inventory* pInventory = w.inventory( id );
        // One stack each in the backpack, the action bar and equipment, at distinct sections'
        // slots.
        pInventory->pSlots[ 2 ] = makeItemStack( 1u, 30u );                                     // backpack
        pInventory->pSlots[ pInventory->getActionBarFirstSlot() + 1u ] = makeItemStack( 0u, 5u );  // action bar
        pInventory->pSlots[ pInventory->getEquipmentFirstSlot() ] = makeItemStack( 0u, 1u );     // equipment
        // The copy of every slot, empty ones included, is what each loaded slot is compared
        // against.
        std::vector< ItemStack > expected( pInventory->pSlots, pInventory->pSlots + pInventory->slotCount );
        const std::vector< uint8_t > document = w.save( id );
        // The original is destroyed before loading, and the document is then read into a new
        // entity with id 2.
        w.world.entities().destroyEntity( id );

        const EntityId loaded = w.load( document, 2u );
        ASSERT_EQ( loaded, 2u );
        const Inventory* pLoaded = w.inventory( loaded );
        ASSERT_EQ( pLoaded->slotCount, expected.size() );
        for( uint32_t slot = 0u; slot < expected.size(); ++slot )
        {
            EXPECT_TRUE( isSameItemStack( pLoaded->pSlots[ slot ], expected[ slot ] ) ) << slot;
        }
        // Reading stacks from a save marks the new inventory as loaded.
        EXPECT_TRUE( isComponentInventoryLoaded( &w.world.component< ServerInventoryComponent >( loaded )->header ) );
    }
}  // namespace quor

namespace quor
{
    // A replicated binding copies the whole stack array, 69 stacks, whatever the inventory's layout: the array is
    // always that long (a two-slot chest's too; the sanitizer would catch a read past it), and before it exists the
    // Stacks socket reads as empty stacks.
    TEST( InventoryComponent, TheReplicatedStacksAreTheWholeArrayWhateverTheLayout )
    {
        InventoryWorld w;
        // The buffer is copied only when its size is exactly StackCapacity stacks. A wrong size
        // fails the first expectation and leaves the default-constructed stacks.
        const auto image = []( const SendTransportBufferComponent* pSend )
        {
            std::vector< ItemStack > stacks( ServerInventoryComponent::StackCapacity );
            EXPECT_EQ( pSend->bufferSize, stacks.size() * sizeof( ItemStack ) );
            if( pSend->pBuffer != nullptr && pSend->bufferSize == stacks.size() * sizeof( ItemStack ) )
            {
                memcpy( stacks.data(), pSend->pBuffer, pSend->bufferSize );
            }
            return stacks;
        };

        const EntityId chest = w.world.add( test::CatalogueReplicatedChestTemplate );
        Inventory* pInventory = w.inventory( chest );
        // The chest has only two slots, yet the image below is checked over the full capacity,
        // where every stack past slot 1 must read empty.
        ASSERT_EQ( pInventory->slotCount, 2u );
        pInventory->pSlots[ 1 ] = makeItemStack( 1u, 7u );
        SendTransportBufferComponent* pSend = w.world.component< SendTransportBufferComponent >( chest );
        ASSERT_NE( pSend, nullptr );
        SendTransportBufferComponent::copyBindings( pSend, 3u );
        std::vector< ItemStack > stacks = image( pSend );
        for( uint32_t slot = 0u; slot < stacks.size(); ++slot )
        {
            const ItemStack expected = slot == 1u ? makeItemStack( 1u, 7u ) : makeEmptyItemStack();
            EXPECT_TRUE( isSameItemStack( stacks[ slot ], expected ) ) << slot;
        }
        // A move shows in the next copy and changes the image's CRC, which is what makes the writer send it.
        const uint32_t crcBefore = pSend->crc;
        // Moves the stack from slot 1 to slot 0, leaving slot 1 empty.
        pInventory->pSlots[ 0 ] = pInventory->pSlots[ 1 ];
        pInventory->pSlots[ 1 ] = makeEmptyItemStack();
        SendTransportBufferComponent::copyBindings( pSend, 4u );
        EXPECT_NE( pSend->crc, crcBefore );
        stacks = image( pSend );
        EXPECT_TRUE( isSameItemStack( stacks[ 0 ], makeItemStack( 1u, 7u ) ) );
        EXPECT_TRUE( isItemStackEmpty( stacks[ 1 ] ) );
        w.world.entities().destroyEntity( chest );

        // Not initialized: no stack array yet.
        const EntityId bare = w.world.add( test::CatalogueReplicatedChestTemplate, false );
        ASSERT_EQ( w.inventory( bare )->pSlots, nullptr );
        pSend = w.world.component< SendTransportBufferComponent >( bare );
        ASSERT_NE( pSend, nullptr );
        SendTransportBufferComponent::copyBindings( pSend, 5u );
        // With no array, every replicated stack reads as an empty stack: InvalidItemIndex and a
        // size of 0.
        for( const ItemStack& stack : image( pSend ) )
        {
            EXPECT_EQ( stack.itemIndex.value, InvalidItemIndex );
            EXPECT_EQ( stack.stackSizeOrPideId, 0u );
        }
        w.world.entities().destroyEntity( bare );
    }
}  // namespace quor
