/*
 * Keeps two inventories per player, adventure and creative, in state placed inside the component,
 * beside the live inventory the component reaches through its inventory connector. When the
 * planet's gameplay mode changes, the tick moves the live items into the old mode's copy and puts
 * the new mode's copy live. Saving likewise first stores the live items into the current mode's
 * copy and then writes both copies. Loading in phase 1 reads both copies, hands item entities from
 * the live inventory to the copies, shares adventure's equipment and vanity with creative and puts
 * the adventure items live. The state also records claimed gifts: the last one inline and earlier
 * ones in a heap-allocated history.
 */
#include "gameplay_components/sources/global/player_inventory_component.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "component_core/sources/global/component_update.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/event_system.h"
#include "player_control/sources/global/inventory.h"
#include "player_control/sources/global/item_controller.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/universe_settings.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // Save keys: changing any of them stops existing saves from loading that part.
        constexpr const char* PlayerInventorySourceName = "PlayerInventoryComponent";
        constexpr const char* AdventureName = "AV";
        constexpr const char* CreativeName = "CV";
        constexpr const char* GiftName = "GG";
        constexpr const char* GiftHistoryName = "GGH";
        // Byte size of one gift id; hasPlayerClaimedGift asserts that a Guid has exactly this
        // size.
        constexpr uint64_t GiftIdSize = 16u;

        // The gifts the player took before its last one, oldest first overwritten.
        struct GiftClaimHistory
        {
            // A ring of ids: each write goes to ids[next], and count stops growing at capacity.
            // Example: after capacity + 1 appends, count equals capacity, next is 1 and ids[0]
            // holds the newest id.
            uint8_t ids[ GiftClaimHistoryCapacity ][ GiftIdSize ];
            // Number of valid entries counted from ids[0]; holdsGiftClaim scans exactly these.
            uint32_t count;
            // Index of the slot the next id overwrites.
            uint32_t next;
        };

        // Lives in the component's memory at PlayerInventoryStateOffset and is built
        // value-initialised at create: no history, not loaded, and a last gift of all zero bytes.
        struct PlayerInventoryState
        {
            Inventory adventure;
            Inventory creative;
            uint8_t lastGiftId[ 16 ];  // the gift this player took last (a GUID)
            GiftClaimHistory* pClaims;  // the earlier ones; none until the player has any
            uint8_t storedMode;        // GameplayMode of the items in the live inventory
            uint8_t loaded;            // both inventories were read from the save
        };
        // The offset is pinned at 48 bytes and checked to fit inside the component and to match
        // the state's alignment, so changes to the state's members must keep these checks true.
        constexpr uint64_t PlayerInventoryStateOffset =
            getComponentStateOffset( offsetof( PlayerInventoryComponent, ownState ), alignof( PlayerInventoryState ) );
        static_assert( PlayerInventoryStateOffset == 48u &&
                       PlayerInventoryStateOffset + sizeof( PlayerInventoryState ) <=
                           sizeof( PlayerInventoryComponent ) &&
                       PlayerInventoryStateOffset % alignof( PlayerInventoryState ) == 0u );

        PlayerInventoryState* getState( ComponentHeader* pInstance )
        {
            return componentMember< PlayerInventoryState >( reinterpret_cast< PlayerInventoryComponent* >( pInstance ),
                                                            PlayerInventoryStateOffset );
        }

        void freeGiftClaims( PlayerInventoryState* pState, MemoryAllocator* pAllocator )
        {
            // The pointer is cleared even when no allocator is given, so a later append starts a
            // new history.
            if( pState->pClaims != nullptr && pAllocator != nullptr )
            {
                pAllocator->free( pState->pClaims, 0u );
            }
            pState->pClaims = nullptr;
        }

        bool holdsGiftClaim( const GiftClaimHistory* pClaims, const uint8_t* pId )
        {
            for( uint32_t index = 0u; pClaims != nullptr && index < pClaims->count; ++index )
            {
                if( memcmp( pClaims->ids[ index ], pId, GiftIdSize ) == 0 )
                {
                    return true;
                }
            }
            return false;
        }

        void appendGiftClaim( PlayerInventoryState* pState, const uint8_t* pId, MemoryAllocator* pAllocator )
        {
            // The same id is never stored twice.
            if( holdsGiftClaim( pState->pClaims, pId ) )
            {
                return;
            }
            // The history is allocated on the first earlier gift; with no allocator or no memory,
            // the id is dropped with a warning.
            if( pState->pClaims == nullptr && pAllocator != nullptr )
            {
                void* pMemory = pAllocator->allocate( sizeof( GiftClaimHistory ), alignof( GiftClaimHistory ),
                                                      AllocationFlag_NoOutOfMemoryReport, "PlayerGiftClaims" );
                pState->pClaims = pMemory != nullptr ? new( pMemory ) GiftClaimHistory() : nullptr;
            }
            GiftClaimHistory* pClaims = pState->pClaims;
            if( pClaims == nullptr )
            {
                traceWarning( "[PlayerInventoryComponent] Out Of Memory: only the last gift is remembered.\n" );
                return;
            }
            memcpy( pClaims->ids[ pClaims->next ], pId, GiftIdSize );
            pClaims->next = ( pClaims->next + 1u ) % GiftClaimHistoryCapacity;
            pClaims->count = pClaims->count < GiftClaimHistoryCapacity ? pClaims->count + 1u : GiftClaimHistoryCapacity;
        }

        Inventory* getLiveInventory( const PlayerInventoryComponent* pComponent )
        {
            Inventory* pLive = nullptr;
            const void* pValue = pComponent->connectorInventory.get();
            if( pValue != nullptr )
            {
                // The connector carries the bytes of an Inventory pointer; an unbound connector
                // yields null, which every caller checks.
                memcpy( &pLive, pValue, sizeof( pLive ) );
            }
            return pLive;
        }

        Inventory* modeInventory( PlayerInventoryState* pState, uint32_t mode )
        {
            // Every mode other than creative uses the adventure copy.
            return mode == GameplayMode_Creative ? &pState->creative : &pState->adventure;
        }

        void freeStacks( Inventory* pInventory, MemoryAllocator* pAllocator )
        {
            // Resets to an empty Inventory whether or not memory was freed, so no slot pointer or
            // count outlives the free.
            if( pInventory->pSlots != nullptr && pAllocator != nullptr )
            {
                pAllocator->free( pInventory->pSlots, 0u );
            }
            *pInventory = Inventory{};
        }

        bool allocateStacks( Inventory* pInventory, uint32_t total, MemoryAllocator* pAllocator )
        {
            // A layout with no slots succeeds without allocating.
            if( total == 0u )
            {
                return true;
            }
            ItemStack* pSlots = pAllocator == nullptr
                                    ? nullptr
                                    : static_cast< ItemStack* >( pAllocator->allocate(
                                          total * sizeof( ItemStack ), alignof( ItemStack ),
                                          AllocationFlag_NoOutOfMemoryReport, "PlayerInventoryStacks" ) );
            if( pSlots == nullptr )
            {
                return false;
            }
            // Every new slot starts empty; the section sizes were already set by
            // initializeInventory.
            for( uint32_t slot = 0u; slot < total; ++slot )
            {
                pSlots[ slot ] = makeEmptyItemStack();
            }
            pInventory->pSlots = pSlots;
            pInventory->slotCount = total;
            return true;
        }

        void emptyStacks( Inventory* pInventory )
        {
            // Only the usable slots are emptied.
            for( uint32_t slot = 0u; slot < pInventory->getUsableSlotCount(); ++slot )
            {
                pInventory->pSlots[ slot ] = makeEmptyItemStack();
            }
        }

        bool isEntityItemWithoutEntity( const ItemStack& stack )
        {
            // For entity items, stackSizeOrPideId holds an entity id instead of a stack size; an
            // invalid id means the item has no entity yet.
            return isEntityItemIndex( stack.itemIndex.value ) && stack.stackSizeOrPideId == InvalidEntityId;
        }

        // An entity item read without its entity gets a new one; one that cannot be made leaves its slot empty.
        void giveItemEntities( Inventory* pInventory, ItemController* pItemController )
        {
            // Without an item controller, no entities are created.
            for( uint32_t slot = 0u; pItemController != nullptr && slot < pInventory->getUsableSlotCount(); ++slot )
            {
                if( isEntityItemWithoutEntity( pInventory->pSlots[ slot ] ) )
                {
                    pItemController->createPide( &pInventory->pSlots[ slot ] );
                }
            }
        }

        bool loadInventoryMember( SaveDataStream* pStream, const char* pName, Inventory* pInventory,
                         const ItemRegistryAccessor* pItems )
        {
            if( !pStream->enterObject( pName ) )
            {
                traceWarning( "[PlayerInventoryComponent::save] Failed to Open '%s' Member\n", pName );
                return false;
            }
            // The live inventory's own load made the entities of its entity items: these copies make none.
            pInventory->load( pStream, pItems, false );
            pStream->leaveObject();
            return true;
        }

        void copyRange( Inventory* pDestination, InventorySlotRange target, const Inventory* pSource,
                        InventorySlotRange source )
        {
            // Copies only between ranges of equal non-zero length that both inventories accept;
            // any mismatch copies nothing. Stacks are copied whole, entity ids included.
            const uint32_t count = getSlotRangeEnd( target ) - getSlotRangeFirst( target );
            if( isSlotRangeEmpty( target ) || isSlotRangeEmpty( source ) ||
                count != getSlotRangeEnd( source ) - getSlotRangeFirst( source ) ||
                !pDestination->isValidRange( target ) || !pSource->isValidRange( source ) )
            {
                return;
            }
            for( uint32_t index = 0u; index < count; ++index )
            {
                pDestination->pSlots[ getSlotRangeFirst( target ) + index ] =
                    pSource->pSlots[ getSlotRangeFirst( source ) + index ];
            }
        }
    }  // namespace

    Inventory* getModeInventory( PlayerInventoryComponent* pComponent, uint32_t gameplayMode )
    {
        return modeInventory( getState( &pComponent->header ), gameplayMode );
    }

    uint32_t getStoredGameplayMode( const PlayerInventoryComponent* pComponent )
    {
        return getState( const_cast< ComponentHeader* >( &pComponent->header ) )->storedMode;
    }

    int32_t createPlayerInventoryComponent( ComponentHeader* pInstance, const void*, const EntityTemplate* )
    {
        // storedMode starts as adventure, matching initialize, which moves the live items into the
        // adventure copy.
        PlayerInventoryState* pState = new( getState( pInstance ) ) PlayerInventoryState();
        pState->storedMode = uint8_t( GameplayMode_Adventure );
        return 0;
    }

    int32_t initializePlayerInventoryComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        PlayerInventoryComponent* pComponent = reinterpret_cast< PlayerInventoryComponent* >( pInstance );
        PlayerInventoryState* pState = getState( pInstance );
        const Inventory* pLive = getLiveInventory( pComponent );
        MemoryAllocator* pAllocator = pContext != nullptr ? pContext->pAllocator : nullptr;
        // Without a live inventory there is no layout to mirror; returning 1 reports failure.
        if( pLive == nullptr )
        {
            return 1;
        }
        uint32_t creativeTotal = 0u;
        uint32_t adventureTotal = 0u;
        // Creative: the action bar with equipment and vanity; adventure: the live inventory's layout.
        if( !initializeInventory( &pState->creative, &creativeTotal, 0u, pLive->actionBarSize, 0u, 0u, 0u, true ) )
        {
            traceError( "[ServerCraftingComponent] Failed to initialize creative inventory\n" );
            return 1;
        }
        // The adventure copy takes every section size from the live inventory, and includes
        // equipment only when the live inventory has some.
        if( !initializeInventory( &pState->adventure, &adventureTotal, pLive->backpackSize, pLive->actionBarSize,
                                  pLive->temporarySize, pLive->petsSize, pLive->craftingOutputSize,
                                  pLive->equipmentSize != 0u ) )
        {
            traceError( "[ServerCraftingComponent] Failed to initialize adventure inventory\n" );
            return 1;
        }
        // Both layouts are set up before anything is allocated, so a layout failure leaves nothing
        // to free.
        if( !allocateStacks( &pState->creative, creativeTotal, pAllocator ) )
        {
            traceError( "[ServerCraftingComponent] Could not allocate creative inventory Stacks\n" );
            return 1;
        }
        if( !allocateStacks( &pState->adventure, adventureTotal, pAllocator ) )
        {
            traceError( "[ServerCraftingComponent] Could not allocate adventure inventory Stacks\n" );
            // Creative's slots were already allocated, so they are released before failing.
            freeStacks( &pState->creative, pAllocator );
            return 1;
        }
        // The live items become the adventure copy's contents, matching storedMode.
        Inventory::moveAllStacks( &pState->adventure, pLive );
        return 0;
    }

    void shutdownPlayerInventoryComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        PlayerInventoryState* pState = getState( pInstance );
        MemoryAllocator* pAllocator = pContext != nullptr ? pContext->pAllocator : nullptr;
        // Both copies and the gift history return their memory to the context's allocator.
        freeStacks( &pState->adventure, pAllocator );
        freeStacks( &pState->creative, pAllocator );
        freeGiftClaims( pState, pAllocator );
    }

    void savePlayerInventoryComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext )
    {
        PlayerInventoryComponent* pComponent = reinterpret_cast< PlayerInventoryComponent* >( pInstance );
        PlayerInventoryState* pState = getState( pInstance );
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        const ItemRegistryAccessor* pItems = pIsland != nullptr ? pIsland->pItems : nullptr;
        if( const Inventory* pLive = getLiveInventory( pComponent ) )
        {
            // The live items are first stored into the current mode's copy, so the written copy is
            // current; the live inventory itself is not written here.
            Inventory::moveAllStacks( modeInventory( pState, pState->storedMode ), pLive );
        }
        const struct
        {
            const char* pName;
            const Inventory* pInventory;
        } members[] = { { AdventureName, &pState->adventure }, { CreativeName, &pState->creative } };
        for( const auto& member : members )
        {
            // A member that cannot be opened is skipped with a warning, and the other is still
            // written.
            if( !pStream->enterObject( member.pName ) )
            {
                traceWarning( "[PlayerInventoryComponent::save] Failed to Open '%s' Member\n", member.pName );
                continue;
            }
            member.pInventory->save( pStream, pItems );
            pStream->leaveObject();
        }
        // The last gift is always written as 16 bytes, but the history only when it holds at least
        // one id, as count times 16 bytes; for example, 3 ids make 48.
        pStream->writeBinary( GiftName, pState->lastGiftId, sizeof( pState->lastGiftId ) );
        if( pState->pClaims != nullptr && pState->pClaims->count > 0u )
        {
            pStream->writeBinary( GiftHistoryName, pState->pClaims->ids, pState->pClaims->count * GiftIdSize );
        }
    }

    // Hands entity ids from the live inventory to the matching copy slots, pairing each range kind
    // by position. Example: the copy's backpack slot 3 holds entity item X without an entity and
    // the live backpack slot 3 holds X with entity 57. The copy takes 57 and the live slot's id is
    // cleared, so the cleanup in load does not destroy that entity.
    void adoptLiveItemEntities( Inventory* pAdventure, Inventory* pCreative, Inventory* pLive )
    {
        using RangeGetter = InventorySlotRange ( Inventory::* )() const;
        // Every range kind whose slots are paired between a copy and the live inventory.
        static constexpr RangeGetter s_ranges[] = {
            &Inventory::getBackpackRange,       &Inventory::getActionBarRange, &Inventory::getTemporaryRange,
            &Inventory::getEquipmentRange,      &Inventory::getVanityRange,    &Inventory::getPetsRange,
            &Inventory::getCraftingOutputRange, &Inventory::getCraftingIngredientStorageRange,
        };
        for( Inventory* pCopy : { pAdventure, pCreative } )
        {
            if( pCopy == nullptr || pLive == nullptr )
            {
                continue;
            }
            for( const RangeGetter getRange : s_ranges )
            {
                // Creative's equipment and vanity are replaced by adventure's at load.
                if( pCopy == pCreative &&
                    ( getRange == &Inventory::getEquipmentRange || getRange == &Inventory::getVanityRange ) )
                {
                    continue;
                }
                const InventorySlotRange copyRange = ( pCopy->*getRange )();
                const InventorySlotRange liveRange = ( pLive->*getRange )();
                // Skips a range that either side lacks or rejects; ranges of unequal length are
                // paired only up to the shorter one.
                if( isSlotRangeEmpty( copyRange ) || isSlotRangeEmpty( liveRange ) || !pCopy->isValidRange( copyRange ) ||
                    !pLive->isValidRange( liveRange ) )
                {
                    continue;
                }
                const uint32_t copyCount = getSlotRangeEnd( copyRange ) - getSlotRangeFirst( copyRange );
                const uint32_t liveCount = getSlotRangeEnd( liveRange ) - getSlotRangeFirst( liveRange );
                for( uint32_t index = 0u; index < copyCount && index < liveCount; ++index )
                {
                    ItemStack& copy = pCopy->pSlots[ getSlotRangeFirst( copyRange ) + index ];
                    ItemStack& live = pLive->pSlots[ getSlotRangeFirst( liveRange ) + index ];
                    // An entity moves only between stacks with the same item index.
                    if( isEntityItemWithoutEntity( copy ) && isEntityItemIndex( live.itemIndex.value ) &&
                        live.itemIndex.value == copy.itemIndex.value && live.stackSizeOrPideId != InvalidEntityId )
                    {
                        copy.stackSizeOrPideId = live.stackSizeOrPideId;
                        live.stackSizeOrPideId = InvalidEntityId;  // taken: it has one owner
                    }
                }
            }
        }
    }

    void loadPlayerInventoryComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                       uint32_t phase )
    {
        // Only phase 1 reads the inventories; phase 0 is ignored.
        if( phase != 1u )
        {
            return;
        }
        PlayerInventoryComponent* pComponent = reinterpret_cast< PlayerInventoryComponent* >( pInstance );
        PlayerInventoryState* pState = getState( pInstance );
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        const ItemRegistryAccessor* pItems = pIsland != nullptr ? pIsland->pItems : nullptr;
        // Both copies are emptied first, so slots the save does not fill stay empty.
        emptyStacks( &pState->adventure );
        emptyStacks( &pState->creative );
        const bool adventure = loadInventoryMember( pStream, AdventureName, &pState->adventure, pItems );
        // Creative is read only if adventure was.
        const bool creative = adventure && loadInventoryMember( pStream, CreativeName, &pState->creative, pItems );
        memset( pState->lastGiftId, 0, sizeof( pState->lastGiftId ) );
        uint8_t gift[ sizeof( pState->lastGiftId ) ] = {};
        // A last gift of any size other than 16 bytes is ignored, and the zeroed id stays.
        if( pStream->readBinary( gift, sizeof( gift ), GiftName ) == sizeof( gift ) )
        {
            memcpy( pState->lastGiftId, gift, sizeof( gift ) );
        }
        // Saves before the history was kept have none; a blob that is no whole list of ids is ignored.
        freeGiftClaims( pState, pContext != nullptr ? pContext->pAllocator : nullptr );
        uint8_t history[ GiftClaimHistoryCapacity ][ GiftIdSize ] = {};
        const uint64_t historySize = pStream->readBinary( history, sizeof( history ), GiftHistoryName );
        // readBinary returns the stored size, so a history larger than the buffer or not made of
        // whole ids is dropped. Example: 48 bytes load 3 ids, while 40 bytes load none.
        if( historySize <= sizeof( history ) && historySize % GiftIdSize == 0u )
        {
            for( uint64_t index = 0u; index < historySize / GiftIdSize; ++index )
            {
                appendGiftClaim( pState, history[ index ], pContext != nullptr ? pContext->pAllocator : nullptr );
            }
        }
        // If either inventory failed to load, the live inventory is left as its own load made it,
        // and storedMode is unchanged.
        pState->loaded = adventure && creative ? 1u : 0u;
        if( pState->loaded == 0u )
        {
            return;
        }
        // The copies were read without item entities; the live inventory's load made them. They go to the copies
        // before the live inventory is overwritten, and an entity item left without one gets a new one.
        Inventory* pLive = getLiveInventory( pComponent );
        ItemController* pItemController = pIsland != nullptr ? pIsland->pItemController : nullptr;
        adoptLiveItemEntities( &pState->adventure, &pState->creative, pLive );
        // Adventure gets its new entities before its equipment and vanity are copied, so creative
        // receives the same entity ids and the creative pass makes none for those slots.
        giveItemEntities( &pState->adventure, pItemController );
        // Equipment and vanity are one set for every mode: the adventure inventory's.
        copyRange( &pState->creative, pState->creative.getEquipmentRange(), &pState->adventure,
                   pState->adventure.getEquipmentRange() );
        copyRange( &pState->creative, pState->creative.getVanityRange(), &pState->adventure,
                   pState->adventure.getVanityRange() );
        giveItemEntities( &pState->creative, pItemController );
        // The live inventory holds the adventure items now; the tick step swaps in another mode's. A live entity
        // that no copy took belongs to no item any more.
        if( pLive != nullptr )
        {
            // Needs an item controller; without one, leftover live entities are not destroyed, but
            // the adventure items still go live.
            for( uint32_t slot = 0u; pItemController != nullptr && slot < pLive->getUsableSlotCount(); ++slot )
            {
                ItemStack& live = pLive->pSlots[ slot ];
                if( isEntityItemIndex( live.itemIndex.value ) && live.stackSizeOrPideId != InvalidEntityId )
                {
                    pItemController->destroyItemDropEntity( &live );
                }
            }
            // Destination first: the adventure copy's stacks go into the live inventory.
            Inventory::moveAllStacks( pLive, &pState->adventure );
        }
        pState->storedMode = uint8_t( GameplayMode_Adventure );
    }

    // Walks every PlayerInventoryComponent in the entity system, not a given range.
    void updatePlayerInventories( EntitySystem* pEntities, EventSystem* pEvents, uint32_t gameplayMode )
    {
        if( pEntities == nullptr )
        {
            return;
        }
        for( PlayerInventoryComponent* pComponent : pEntities->getComponentRange< PlayerInventoryComponent >() )
        {
            PlayerInventoryState* pState = getState( &pComponent->header );
            Inventory* pLive = getLiveInventory( pComponent );
            // Skips components that are not live, have no live inventory or already hold this
            // mode, so a steady mode costs one compare per player.
            if( !isLiveComponent( &pComponent->header ) || pLive == nullptr || pState->storedMode == gameplayMode )
            {
                continue;
            }
            // The order matters: the live items are stored into the old mode's copy before the new
            // mode's copy replaces them; reversing the two would lose them.
            Inventory::moveAllStacks( modeInventory( pState, pState->storedMode ), pLive );
            Inventory::moveAllStacks( pLive, modeInventory( pState, gameplayMode ) );
            InventorySlotChangedEventData changed{};
            changed.sourceId = pComponent->header.entityId;
            // One event covers the whole swap, tagged with this player's entity id.
            changed.inventorySlotIndex = 0xffffu;
            if( pEvents != nullptr )
            {
                pEvents->postEventData( changed, PlayerInventorySourceName );
            }
            // Recorded last, so the next tick sees the swap as done.
            pState->storedMode = uint8_t( gameplayMode );
        }
    }

    bool hasPlayerClaimedGift( PlayerInventoryComponent* pComponent, const Guid& giftId )
    {
        const PlayerInventoryState* pState = getState( &pComponent->header );
        static_assert( sizeof( Guid ) == GiftIdSize );
        // A gift counts as claimed when it equals the last gift or is held in the history.
        return memcmp( pState->lastGiftId, &giftId, GiftIdSize ) == 0 ||
               holdsGiftClaim( pState->pClaims, reinterpret_cast< const uint8_t* >( &giftId ) );
    }

    void recordPlayerGiftClaim( PlayerInventoryComponent* pComponent, const Guid& giftId, MemoryAllocator* pAllocator )
    {
        PlayerInventoryState* pState = getState( &pComponent->header );
        const uint8_t* pId = reinterpret_cast< const uint8_t* >( &giftId );
        // Recording the current last gift again changes nothing.
        if( memcmp( pState->lastGiftId, pId, GiftIdSize ) == 0 )
        {
            return;
        }
        // The gift taken before goes into the history; the new one is the last gift ("GG").
        static const uint8_t s_none[ GiftIdSize ] = {};
        // The previous last gift goes into the history unless it is still all zero bytes, which is
        // how create and a load without a gift leave it.
        if( memcmp( pState->lastGiftId, s_none, GiftIdSize ) != 0 )
        {
            appendGiftClaim( pState, pState->lastGiftId, pAllocator );
        }
        memcpy( pState->lastGiftId, pId, GiftIdSize );
    }

    void updatePlayerInventoryComponents( const ComponentUpdateRange&, const ComponentUpdateContext& context )
    {
        // Without a planet no mode is known and nothing is swapped; the tick's range is not used.
        if( context.pPlanet != nullptr )
        {
            updatePlayerInventories( context.pEntitySystem, context.pEventSystem,
                                     uint32_t( context.pPlanet->gameplayMode ) );
        }
    }
}  // namespace quor
