/*
 * Keeps an inventory inside ServerInventoryComponent and runs its lifecycle. Create lays the
 * inventory out from the configuration and records a refused layout, the default drop table and
 * the spawner id, writing raw values into byte fields at fixed offsets with memcpy; it also
 * publishes the inventory's address through the socket. The stack array is allocated from the
 * context allocator by the first of load (phase 0) or initialize, always at full capacity, and
 * later calls find it present and do nothing. Initialize fills the inventory from its drop table
 * only for non-player entities that were not loaded and have a non-zero table. Shutdown gives the
 * stacks back and clears the pointer and count.
 */
#include "gameplay_components/sources/global/inventory_component.h"
#include "gameplay_components/sources/global/loot_components.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/player_count.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/island_component_context.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"

#include <cstring>

namespace quor
{
    namespace
    {
        constexpr uint32_t StackArrayCapacity = ServerInventoryComponent::StackCapacity;
        // The array is sized for the largest possible layout, and each element must have exactly
        // the size the component declares, so the published stack blob and the array agree.
        static_assert( StackArrayCapacity == InventoryConfig_MaxSlotCount &&
                       sizeof( ItemStack ) == ServerInventoryComponent::StackSize );

        ServerInventoryComponent* asInventoryComponent( ComponentHeader* pInstance )
        {
            return reinterpret_cast< ServerInventoryComponent* >( pInstance );
        }

        EntityId getSpawnerId( ServerInventoryComponent* pComponent )
        {
            EntityId spawner = InvalidEntityId;
            // The spawner id lives in a byte field, so it is copied out rather than read through a
            // cast pointer, which avoids alignment and aliasing problems.
            memcpy( &spawner, pComponent->slotSpawnerId, sizeof( spawner ) );
            return spawner;
        }

        uint8_t* getLoadedFlag( ServerInventoryComponent* pComponent )
        {
            return componentMember< uint8_t >( pComponent, InventoryLoadedOffset );
        }

        uint8_t* getLayoutRefused( ServerInventoryComponent* pComponent )
        {
            return componentMember< uint8_t >( pComponent, InventoryLayoutRefusedOffset );
        }

        uint32_t getDefaultTable( ServerInventoryComponent* pComponent )
        {
            uint32_t crc = 0u;
            memcpy( &crc, componentMember< uint8_t >( pComponent, InventoryDefaultTableOffset ), sizeof( crc ) );
            return crc;
        }

        bool layOut( Inventory* pInventory, const ServerInventoryComponent::InitData* pConfig )
        {
            // Only the success flag matters here; the total is read back later from the inventory
            // itself.
            uint32_t total = 0u;
            // Pet and crafting sections are passed as counts of 0 or 1, and equipment as a plain
            // flag.
            return initializeInventory( pInventory, &total, pConfig->backpackSize, pConfig->actionBarSize,
                                        pConfig->temporarySize, pConfig->hasPetSlots ? 1u : 0u,
                                        pConfig->hasCraftingSlots ? 1u : 0u, pConfig->hasEquipmentSlots );
        }
    }  // namespace

    Inventory* getComponentInventory( ComponentHeader* pInstance )
    {
        return componentMember< Inventory >( asInventoryComponent( pInstance ), InventoryOffset );
    }

    bool isComponentInventoryLoaded( const ComponentHeader* pInstance )
    {
        // A read-only variant of getLoadedFlag for const headers.
        return *componentMember< uint8_t >( reinterpret_cast< const ServerInventoryComponent* >( pInstance ),
                                            InventoryLoadedOffset ) != 0u;
    }

    int32_t createInventoryComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerInventoryComponent* pComponent = asInventoryComponent( pInstance );
        Inventory* pInventory = getComponentInventory( pInstance );
        *pInventory = Inventory{};
        const EntityId noSpawner = InvalidEntityId;
        // Starts with no spawner, which the initialize step does not count as a player's id, since
        // the invalid id is not among ids 0 to 3.
        memcpy( pComponent->slotSpawnerId, &noSpawner, sizeof( noSpawner ) );
        *getLoadedFlag( pComponent ) = 0u;
        *getLayoutRefused( pComponent ) = 0u;
        // Stays 0 without a configuration, and 0 later means no drop-table fill.
        uint32_t defaultTable = 0u;
        // The socket publishes the inventory's address: a bound connector reads the same inventory as the island.
        memcpy( pComponent->socketInventory, &pInventory, sizeof( pInventory ) );
        // The layout comes from the configuration now; the stacks are allocated at initialize or load. Without a
        // configuration the inventory has no slots.
        const ServerInventoryComponent::InitData* pConfig =
            static_cast< const ServerInventoryComponent::InitData* >( pInitData );
        if( pConfig != nullptr )
        {
            *getLayoutRefused( pComponent ) = layOut( pInventory, pConfig ) ? 0u : 1u;
            defaultTable = pConfig->defaultInventoryCRC;
        }
        memcpy( componentMember< uint8_t >( pComponent, InventoryDefaultTableOffset ), &defaultTable,
                sizeof( defaultTable ) );
        return 0;
    }

    bool initializeInventory( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        ServerInventoryComponent* pComponent = asInventoryComponent( pInstance );
        Inventory* pInventory = getComponentInventory( pInstance );
        // Already allocated, usually by an earlier load, so a second call keeps the stacks and
        // their contents.
        if( pInventory->pSlots != nullptr )
        {
            return true;
        }
        if( *getLayoutRefused( pComponent ) != 0u )
        {
            traceError( "[ServerCraftingComponent] Failed to initialize inventory\n" );
            return false;
        }
        const uint32_t total = pInventory->getTotalSlotCount();
        // A layout with no slots succeeds without allocating; pSlots stays null, so every later
        // call runs these checks again.
        if( total == 0u )
        {
            return true;
        }
        // The array holds the largest layout whatever this one is: the Stacks socket hands it out as a value of
        // that fixed size (a replicated blob copies all of it). Slots past the layout stay empty and unused.
        MemoryAllocator* pAllocator = pContext != nullptr ? pContext->pAllocator : nullptr;
        ItemStack* pSlots = pAllocator == nullptr ? nullptr
                                                  : static_cast< ItemStack* >( pAllocator->allocate(
                                                        StackArrayCapacity * sizeof( ItemStack ), alignof( ItemStack ),
                                                        AllocationFlag_NoOutOfMemoryReport, "InventoryStacks" ) );
        // A missing context or allocator ends up here as well, because pSlots is then null.
        if( pSlots == nullptr )
        {
            traceError( "[ServerCraftingComponent] Could not allocate inventory Stacks\n" );
            return false;
        }
        // Every element up to capacity is emptied, not just the laid-out slots, because the whole
        // array is handed out as one value.
        for( uint32_t slot = 0u; slot < StackArrayCapacity; ++slot )
        {
            pSlots[ slot ] = makeEmptyItemStack();
        }
        pInventory->pSlots = pSlots;
        // The count is the layout's total, not the capacity, so slots past the layout are never
        // addressed.
        pInventory->slotCount = total;
        return true;
    }

    int32_t initializeInventoryComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        ServerInventoryComponent* pComponent = asInventoryComponent( pInstance );
        if( !initializeInventory( pInstance, pContext ) )
        {
            return 1;
        }
        // Players (spawner ids below 4) and loaded containers keep what they hold.
        const EntityId spawner = getSpawnerId( pComponent );
        const uint32_t defaultTable = getDefaultTable( pComponent );
        // A table value of 0 means no default contents.
        if( spawner < 4u || *getLoadedFlag( pComponent ) != 0u || defaultTable == 0u )
        {
            return 0;
        }
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        ItemController* pItems = pIsland != nullptr ? pIsland->pItemController : nullptr;
        // The fill result becomes the callback's 0 or 1; without an island every service is passed
        // as null.
        return fillInventoryFromDropTable( getComponentInventory( pInstance ), defaultTable,
                                           pIsland != nullptr ? pIsland->pLoot : nullptr, pItems,
                                           pIsland != nullptr ? pIsland->pItems : nullptr )
                   ? 0
                   : 1;
    }

    void loadInventoryComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                 uint32_t phase )
    {
        // Only phase 0 reads the inventory, and it allocates first so the load has stacks to write
        // into.
        if( phase != 0u || !initializeInventory( pInstance, pContext ) )
        {
            return;
        }
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        const ItemRegistryAccessor* pItems = pIsland != nullptr ? pIsland->pItems : nullptr;
        const bool loaded = getComponentInventory( pInstance )->load( pStream, pItems, true );
        *getLoadedFlag( asInventoryComponent( pInstance ) ) = loaded ? 1u : 0u;
    }

    void saveInventoryComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext )
    {
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        const ItemRegistryAccessor* pItems = pIsland != nullptr ? pIsland->pItems : nullptr;
        // Writes whatever the inventory holds; with no island, the item registry is passed as
        // null.
        getComponentInventory( pInstance )->save( pStream, pItems );
    }

    void shutdownInventoryComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        Inventory* pInventory = getComponentInventory( pInstance );
        // The stacks came from the context's allocator at initialize or load.
        if( pInventory->pSlots != nullptr && pContext != nullptr && pContext->pAllocator != nullptr )
        {
            pContext->pAllocator->free( pInventory->pSlots, 0u );
        }
        // Cleared even when nothing could be freed, so a second shutdown cannot free the same
        // array again.
        pInventory->pSlots = nullptr;
        pInventory->slotCount = 0u;
    }
}  // namespace quor
