#pragma once

// A crafting station's ServerCraftingComponent: the queue of jobs of one recipe that players start and cancel at it,
// the station's upgrade, and the tick step that counts the current job down, raises the crafter's station unlocks
// and puts finished products into the station's crafting output slot (or, where that slot cannot take one, onto the
// ground at the station).

#include "entity/sources/global/component_types.h"
#include "player_control/sources/global/player_actions.h"

#include <cstdint>

namespace quor
{
    struct ComponentUpdateContext;
    struct ComponentUpdateRange;
    class EntityConfigProvider;
    class EventSystem;
    class InventoryAccessor;
    class ItemController;
    class ItemRegistryAccessor;
    struct IslandServerMetricsCollector;
    class RecipeRegistryAccessor;
    struct RateLimitedWarnings;
    class SaveDataStream;
    struct EntitySystem;
    struct EntityTemplate;
    struct ServerCraftingComponent;
    struct ServerRecipe;

    // The three kinds of crafting request that a player's crafting action makes at a station, with what each reads.
    struct StartCraftingEventData
    {
        uint16_t craftingStationId;
        uint32_t recipeId;
    };
    struct CancelCraftingEventData
    {
        uint16_t craftingStationId;
    };
    struct UpgradeCraftingStationEventData
    {
        uint16_t craftingStationId;
    };

    // The island services a station works with; a missing one refuses every request (and the tick leaves the
    // stations as they are without the registries and inventories).
    struct CraftingServices
    {
        EntitySystem* pEntitySystem = nullptr;
        EventSystem* pEvents = nullptr;
        RecipeRegistryAccessor* pRecipes = nullptr;
        ItemRegistryAccessor* pItems = nullptr;
        InventoryAccessor* pInventories = nullptr;
        EntityConfigProvider* pAvailability = nullptr;  // the crafters' recipe availability test
        ItemController* pItemController = nullptr;      // entity items' entities; none: such outputs are not made
        // Refusals a client can cause at will (a recipe whose product the registry does not know, asked again and
        // again) are traced through this table, keyed by the player; none: not traced.
        RateLimitedWarnings* pWarnings = nullptr;
        // The island's metrics: jobs started and finished and upgrades started are reported there; none: not reported.
        IslandServerMetricsCollector* pMetrics = nullptr;
        uint64_t now = 0u;
    };

    int32_t createCraftingComponent( ComponentHeader* pInstance, const void* pInitData,
                                     const EntityTemplate* pTemplate );
    void loadCraftingComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                uint32_t phase );
    void saveCraftingComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );

    // One crafting request of a player at the station; true when it changed the station.
    bool updateCraftingJobs( ServerCraftingComponent* pStation, const CraftingServices& services,
                             const CraftingAction& request, EntityId player );
    // The tick step over every live station whose entity has an inventory.
    void updateCraftingStations( EntitySystem* pEntities, const CraftingServices& services, float dt );
    // The type's step of the island tick: the stations, when the island gives the crafting services.
    void updateCraftingComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    // The station's state as the tests and the offline time see it.
    struct CraftingStationState
    {
        uint32_t currentRecipeId;  // 0: none
        uint32_t queuedRecipeId;
        uint8_t queueSize;
        bool isUpgrading;
        float progress;
        float remainingTime;
        EntityId crafter;  // the CrafterId value; InvalidEntityId while it is not bound
    };
    CraftingStationState getCraftingStationState( const ServerCraftingComponent* pStation );
}  // namespace quor
