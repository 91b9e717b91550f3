#pragma once

// The catalogue of an island's 51 component types: each row names the type as it registers, its key, the callbacks
// it registers and the step of the island tick that drives it. Registration follows the rows (type index = row), and
// the tick runs its per-type updates in step order; a type without a step only serves through its sockets, its
// callbacks or other components.

#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    // The component steps of the island tick, in the order they run, after the island-level work of the tick; each
    // is named after what it runs (the CollisionEventsAndImpacts step's ImpactComponent pass is the type's).
// clang-format off
#define QUOR_COMPONENT_TICK_STEPS( STEP )                                                                              \
    STEP( Discover ) STEP( DayTime ) STEP( NpcControl ) STEP( QuestGiver ) STEP( Gifting ) STEP( PlayerInventory )     \
    STEP( EnemyServerControl ) STEP( InventorySpawner ) STEP( HistoryBuffer ) STEP( SqrTrigger ) STEP( QuestTrigger )  \
    STEP( LifeTime ) STEP( Mining ) STEP( WorldBlocking ) STEP( BehaviourTreeHost ) STEP( LootDrop )                   \
    STEP( LootEntity ) STEP( Interaction ) STEP( Collision ) STEP( Projectile ) STEP( TalentLine ) STEP( Crafting )    \
    STEP( EnvironmentRequirement ) STEP( SwitchIsland ) STEP( Portal ) STEP( Grow ) STEP( FluidSource )                \
    STEP( IslandMetaData ) STEP( VisibilityAndDestroyRequests ) STEP( DelayedItemDrops )                               \
    STEP( CollisionEventsAndImpacts ) STEP( PlayerDebugSwitches ) STEP( LandingPad ) STEP( Pacify )                    \
    STEP( TransportBuffers ) STEP( IslandTail )
    // clang-format on

#define QUOR_COMPONENT_TICK_STEP_ENUM( name ) ComponentTickStep_##name,
    enum ComponentTickStep : uint32_t
    {
        ComponentTickStep_None = 0,
        QUOR_COMPONENT_TICK_STEPS( QUOR_COMPONENT_TICK_STEP_ENUM )
        ComponentTickStep_Count = ComponentTickStep_IslandTail,
    };
#undef QUOR_COMPONENT_TICK_STEP_ENUM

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
