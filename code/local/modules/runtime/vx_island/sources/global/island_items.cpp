/*
 * Connects the island's item pieces to its entity system and to the server's settings. create
 * points the item controller, the inventory accessor and the item registry at them, fills both
 * service tables through refresh, publishes the equipment services in the component context and
 * binds the recipe registry; destroy clears the item pointers again. Every getter hands its piece
 * out only while the entity system reports itself created. The trade and equipment getters run
 * refresh first, so their tables carry the current tick time and event system. wire must run
 * before create, because create and refresh use pEntities and its owner without a null check.
 */
#include "vx_island/sources/global/island_items.h"

#include "vx_island/sources/global/island_entity_system.h"
#include "vx_island/sources/global/island_player_metrics.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/island_update.h"
#include "vx_island/sources/global/server_impact_finder.h"
#include "vx_island/sources/global/server_settings.h"
#include "vx_impacts/sources/global/impact_description.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    // Looks the item up by index, takes its equipment spawn info and reads the attribute list of
    // its equip impact as an ImpactDescription. The outputs point into that description's own
    // array and are written only on success. False leaves both outputs as they were: no registry,
    // an unknown index, no equipment spawn info or no equip description.
    bool ItemRegistryEquipmentAttributes::getEquipmentAttributes( uint16_t itemIndex,
                                                                  const AttributeDescription** ppAttributes,
                                                                  uint64_t* pCount )
    {
        const ServerItemInfo* pItem = nullptr;
        // A zero from getItemByIndex and a null item both count as not found.
        if( pItems == nullptr || pItems->getItemByIndex( &pItem, itemIndex ) == 0u || pItem == nullptr )
        {
            return false;
        }
        const ItemSpawnInfo* pEquipment = pItem->findSpawnInfo( ItemSpawnInfoType_Equipment );
        const ImpactDescription* pDescription =
            pEquipment != nullptr ? static_cast< const ImpactDescription* >( pEquipment->equipImpact.get() ) : nullptr;
        // An empty attribute list is reported as false, so a caller never gets a zero count with a
        // true result.
        if( pDescription == nullptr || pDescription->attributes.count == 0u )
        {
            return false;
        }
        *ppAttributes = pDescription->attributes.pData;
        *pCount = pDescription->attributes.count;
        return true;
    }

    // Every getter below is gated on this, so nothing is handed out before wire or while the
    // entity system is not created.
    bool IslandItems::isCreated() const
    {
        return pEntities != nullptr && pEntities->isCreated();
    }

    // The spawner and the entity set are taken before the registry is copied, so setItemServices
    // finds the spawner it writes the parameter layout into.
    void IslandItems::create()
    {
        IslandServer* pOwner = pEntities->getOwner();
        itemController.pSpawner = pEntities->getSpawnerImpl();
        inventories.pServerEntitySystem = pEntities->getEntities();
        // The server loaded its item registry and the creation-parameter layout once; every island uses them.
        const ServerSettings& settings = pOwner->settings;
        // All three must be present; otherwise setItemServices is not called, the controller keeps
        // a null registry and getItemController returns null for the whole session.
        if( settings.pItemRegistry != nullptr && settings.pItemRegistry->items.pData != nullptr &&
            settings.pCreationParameterConfig != nullptr )
        {
            itemRegistry.ppItems = settings.pItemRegistry->items.pData;
            // The registry's count is narrowed to 32 bits here.
            itemRegistry.itemCount = uint32_t( settings.pItemRegistry->items.count );
            setItemServices( &itemRegistry, settings.pCreationParameterConfig );
        }
        // The players' control components start their equipment controllers over these as their characters load.
        refresh();
        // Published only after refresh has filled the table, so the first character to load never
        // sees empty services.
        pEntities->getComponentContext().pEquipment = &equipmentServices;
        const ServerBundle* pBundle = settings.pServerBundle;
        // The recipes the players' knowledge bits stand for and the stations craft; those the server cannot use are
        // named once here and left out.
        recipeRegistry =
            ServerRecipeRegistryAccessor( pBundle != nullptr ? pBundle->serverRecipeRegistry.get() : nullptr );
        recipeRegistry.traceFaultyRecipes();
        // The entity system keeps the address of this member, so it stays valid only as long as
        // this object lives.
        pEntities->bindRecipes( &recipeRegistry );
    }

    // Only the item pointers are cleared; the recipe registry and the service tables keep their
    // last values. pEntities must still point to a live entity system, because setItemServices
    // writes through its component context. The spawner keeps its parameter layout, since
    // setItemServices writes it only when it is non-null.
    void IslandItems::destroy()
    {
        itemController.pSpawner = nullptr;
        inventories.pServerEntitySystem = nullptr;
        itemRegistry.ppItems = nullptr;
        itemRegistry.itemCount = 0u;
        setItemServices( nullptr, nullptr );
    }

    // Rewrites both tables in full on each call, so it can run every time a service is handed out.
    void IslandItems::refresh()
    {
        IslandServer* pIsland = pEntities->getOwner();
        EventSystem* pEvents = pIsland != nullptr ? pIsland->getEventSystem() : nullptr;
        // Null when no registry was loaded, and then both tables carry a null registry.
        ItemRegistryAccessor* pItems = getItemRegistry();
        const ServerSettings& settings = pIsland->settings;

        equipmentServices.pEntities = pEntities->getEntities();
        equipmentServices.pInventories = &inventories;
        equipmentServices.pItems = pItems;
        equipmentServices.pEvents = pEvents;
        equipmentServices.pWarnings = pWarnings;
        // The service clock in nanoseconds: with a tick length of 50 000 000 ns, tick 300 gives 15
        // 000 000 000 ns.
        equipmentServices.now = uint64_t( pIsland->tickCounter ) * getIslandTickLengthNs();
        equipmentServices.pClassContext = pEntities;
        // The lambdas capture nothing; the entity system comes back to them through the stored
        // context pointer.
        equipmentServices.getClassCrc = []( void* pContext, EntityId id )
        { return static_cast< IslandEntitySystem* >( pContext )->getClassCrc( id ); };
        // The players' own impacts (their impact components') hold the attributes that items ask for and change.
        equipmentServices.pImpactContext = pEntities;
        equipmentServices.getImpactSystem = []( void* pContext )
        { return static_cast< IslandEntitySystem* >( pContext )->getImpactSystem(); };
        // Null unless the island is playing and its entity system has an impact system, so callers
        // must cope with no finder while the island is loading.
        equipmentServices.getImpactFinder = []( void* pContext ) -> ImpactFinder*
        {
            const IslandEntitySystem* pIslandEntities = static_cast< IslandEntitySystem* >( pContext );
            const IslandServer* pOwner = pIslandEntities->getOwner();
            const IslandPlaying* pPlaying = pOwner != nullptr ? pOwner->pPlaying : nullptr;
            return pPlaying != nullptr && pIslandEntities->getImpactSystem() != nullptr
                       ? pPlaying->runtime.pImpactFinder
                       : nullptr;
        };

        tradeServices.pEntities = pEntities->getEntities();
        tradeServices.pInventories = &inventories;
        tradeServices.pItems = pItems;
        tradeServices.pEvents = pEvents;
        // Null when the registry or the parameter layout is missing, so trades must work without
        // an item controller.
        tradeServices.pItemController = getItemController();
        tradeServices.pSellValues = settings.pItemSellValues;
        tradeServices.sellValueCount = settings.itemSellValueCount;
        tradeServices.pMetrics = pMetrics != nullptr ? pMetrics->getItemMetrics() : nullptr;
    }

    // Built fresh on each call and returned by value; when the island is not created every member
    // keeps its default.
    CraftingServices IslandItems::getCraftingServices()
    {
        CraftingServices services;
        if( !isCreated() )
        {
            return services;
        }
        services.pEntitySystem = &pEntities->getEntities()->getEntitySystem();
        services.pEvents = pEntities->getOwner()->getEventSystem();
        services.pRecipes = &recipeRegistry;
        services.pItems = getItemRegistry();
        services.pInventories = &inventories;
        services.pAvailability = pEntities->getEntityConfigProvider();
        services.pItemController = getItemController();
        services.pMetrics = pMetrics != nullptr ? pMetrics->getCollector() : nullptr;
        return services;
    }

    // Refreshes before returning, so the table's time matches the current tick. The pointer stays
    // valid, but its time grows stale until the next call.
    TradeServices* IslandItems::getTradeServices()
    {
        if( !isCreated() )
        {
            return nullptr;
        }
        refresh();
        return &tradeServices;
    }

    EquipmentServices* IslandItems::getEquipmentServices()
    {
        if( !isCreated() )
        {
            return nullptr;
        }
        refresh();
        return &equipmentServices;
    }

    // The spawner's layout is replaced only by a non-null one, so clearing leaves the old layout
    // in place. The component context gets the controller and the attribute source only when a
    // registry is given. With a null pItems both are cleared, even if a layout is passed.
    void IslandItems::setItemServices( ItemRegistryAccessor* pItems,
                                       const EntityCreationParameterConfig* pParameterConfig )
    {
        if( pParameterConfig != nullptr )
        {
            pEntities->getSpawnerImpl()->pParameterConfig = pParameterConfig;
        }
        itemController.pItems = pItems;
        itemController.pParameterConfig = pParameterConfig;
        // The inventory components save, load and fill their stacks with the same registry and controller.
        IslandComponentContext& context = pEntities->getComponentContext();
        context.pItems = pItems;
        context.pItemController = pItems != nullptr ? &itemController : nullptr;
        equipmentAttributes.pItems = pItems;
        context.pItemAttributes = pItems != nullptr ? &equipmentAttributes : nullptr;
    }

    // Needs both halves: a registry without a layout, as when create finds no layout, still gives
    // null here.
    ItemController* IslandItems::getItemController()
    {
        return isCreated() && itemController.pItems != nullptr && itemController.pParameterConfig != nullptr
                   ? &itemController
                   : nullptr;
    }

    InventoryAccessor* IslandItems::getInventoryAccessor()
    {
        return isCreated() ? &inventories : nullptr;
    }

    ItemRegistryAccessor* IslandItems::getItemRegistry()
    {
        // Null until create has copied the registry's item array.
        return isCreated() && itemRegistry.ppItems != nullptr ? &itemRegistry : nullptr;
    }

    RecipeRegistryAccessor* IslandItems::getRecipeRegistry()
    {
        // Handed out whenever the island is created, even if the bundle had no recipe registry.
        return isCreated() ? &recipeRegistry : nullptr;
    }
}  // namespace quor
