#pragma once

// The catalogue of an island's 51 component types: each row names the type as it registers, its key, the callbacks
// it registers and the step of the island tick that drives it. Registration follows the rows (type index = row), and
// the tick runs its per-type updates in step order; a type without a step only serves through its sockets, its
// callbacks or other components.

#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    // The component steps of the island tick, in the order they run, after the island-level work of the tick.
    enum ComponentTickStep : uint32_t
    {
        ComponentTickStep_None = 0,
        ComponentTickStep_Discover,
        ComponentTickStep_DayTime,
        ComponentTickStep_NpcControl,
        ComponentTickStep_QuestGiver,
        ComponentTickStep_Gifting,
        ComponentTickStep_PlayerInventory,
        ComponentTickStep_EnemyServerControl,
        ComponentTickStep_InventorySpawner,
        ComponentTickStep_HistoryBuffer,
        ComponentTickStep_SqrTrigger,
        ComponentTickStep_QuestTrigger,
        ComponentTickStep_LifeTime,
        ComponentTickStep_Mining,
        ComponentTickStep_WorldBlocking,
        ComponentTickStep_BehaviourTreeHost,
        ComponentTickStep_LootDrop,
        ComponentTickStep_LootEntity,
        ComponentTickStep_Interaction,
        ComponentTickStep_Collision,
        ComponentTickStep_Projectile,
        ComponentTickStep_TalentLine,
        ComponentTickStep_Crafting,
        ComponentTickStep_EnvironmentRequirement,
        ComponentTickStep_SwitchIsland,
        ComponentTickStep_Portal,
        ComponentTickStep_Grow,
        ComponentTickStep_FluidSource,
        ComponentTickStep_IslandMetaData,
        ComponentTickStep_VisibilityAndDestroyRequests,
        ComponentTickStep_DelayedItemDrops,
        ComponentTickStep_CollisionEventsAndImpacts,  // its ImpactComponent pass is the type's
        ComponentTickStep_PlayerDebugSwitches,
        ComponentTickStep_LandingPad,
        ComponentTickStep_Pacify,
        ComponentTickStep_TransportBuffers,
        ComponentTickStep_IslandTail,
        ComponentTickStep_Count = ComponentTickStep_IslandTail,
    };

    const char* getComponentTickStepName( ComponentTickStep step );

    struct ComponentCatalogueEntry
    {
        const char* pName;       // the registered name
        uint32_t typeHash;       // the signature CRC of the type's InitData
        uint32_t callbacks;      // ServerComponentCallback bits
        ComponentTickStep tick;  // ComponentTickStep_None: no per-tick work
        uint64_t ( *getTypeIndex )();
    };

    constexpr uint32_t ComponentCatalogueSize = 51u;
    // ComponentCatalogueSize rows in registration order.
    const ComponentCatalogueEntry* getComponentCatalogue();
    // The row of the type that the step drives; none for a step of island-level work.
    const ComponentCatalogueEntry* findComponentOfTickStep( ComponentTickStep step );

    // The callbacks of the server's own types as their gameplay components provide them, in registration order
    // (ServerComponentTypeCount entries), for registerServerComponentTypes.
    const ServerComponentCallbacks* getServerComponentCallbacks();
}  // namespace quor
