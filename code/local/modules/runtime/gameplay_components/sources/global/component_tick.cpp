/*
 * Maps each tick step to the function that runs it, and runs one step at a time. The table is
 * built once: first the server types' updates from QUOR_SERVER_COMPONENT_TYPES, then the shared
 * types and island-level work set by hand. runComponentTickStep finds the catalogue row that the
 * step drives and turns it into a range over that type's component storage. It then calls the
 * step's update with that range and the context. A step that no row names gets an empty range but
 * still runs.
 */
#include "gameplay_components/sources/global/component_tick.h"

#include "collision/sources/global/collision_component.h"
#include "entity/sources/global/entity_system.h"
#include "gameplay_components/sources/global/bt_host_component.h"
#include "gameplay_components/sources/global/crafting_component.h"
#include "gameplay_components/sources/global/fluid_source_component.h"
#include "gameplay_components/sources/global/gifting_component.h"
#include "gameplay_components/sources/global/grow_component.h"
#include "gameplay_components/sources/global/impact_component.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "gameplay_components/sources/global/interaction_component.h"
#include "gameplay_components/sources/global/inventory_spawner_component.h"
#include "gameplay_components/sources/global/player_debug_toggles.h"
#include "gameplay_components/sources/global/player_inventory_component.h"
#include "gameplay_components/sources/global/life_time_components.h"
#include "gameplay_components/sources/global/logic_components.h"
#include "gameplay_components/sources/global/loot_components.h"
#include "gameplay_components/sources/global/mining_component.h"
#include "gameplay_components/sources/global/npc_control_component.h"
#include "gameplay_components/sources/global/island_switch_component.h"
#include "gameplay_components/sources/global/projectile_component.h"
#include "gameplay_components/sources/global/quest_giver_component.h"
#include "gameplay_components/sources/global/talent_line_component.h"
#include "gameplay_components/sources/global/discover_component.h"
#include "gameplay_components/sources/global/environment_requirement_component.h"
#include "gameplay_components/sources/global/island_gateway_components.h"
#include "gameplay_components/sources/global/pacify_component.h"

#include <type_traits>

namespace quor
{
    namespace
    {
        // The Collision Components whose Active connector is bound follow it.
        void updateCollisionComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
        {
            // Skipped when the island has no collision system or the range is empty, for example
            // when the type is not registered or has no chunk.
            if( context.pCollisionSystem != nullptr && range.pFirstChunk != nullptr )
            {
                CollisionComponent::updateAll( range.as< CollisionComponent >(), context.pCollisionSystem );
            }
        }

        // Called only by getComponentUpdates; every slot left unassigned stays null from the
        // value-initialisation, and runComponentTickStep treats a null slot as nothing to run.
        ComponentUpdateTable makeUpdateTable()
        {
            ComponentUpdateTable table{};
            ComponentUpdateFunction* pSteps = table.steps;
            // The server's types from their list; a type without a step has no update.
#define QUOR_STEP_UPDATE( Type, MEMBERS, step, update, ... )                                                           \
    static_assert( ( ComponentTickStep_##step == ComponentTickStep_None ) ==                                           \
                       std::is_null_pointer_v< decltype( update ) >,                                                   \
                   #Type " has a step without an update or an update without a step" );                                \
    pSteps[ ComponentTickStep_##step ] = update;
            // Every type without a step writes its null update into slot None; the static_assert
            // guarantees that a step and an update come as a pair, so no real update lands there.
            QUOR_SERVER_COMPONENT_TYPES( QUOR_STEP_UPDATE )
#undef QUOR_STEP_UPDATE
            pSteps[ ComponentTickStep_None ] = nullptr;
            // The shared types and the island-level work of the component steps.
            pSteps[ ComponentTickStep_DayTime ] = &updateDayTimeComponents;
            // These hand-set slots come after the list, so they replace whatever a list row put in
            // the same step.
            pSteps[ ComponentTickStep_Collision ] = &updateCollisionComponents;
            pSteps[ ComponentTickStep_PlayerDebugSwitches ] = &updatePlayerDebugToggles;
            pSteps[ ComponentTickStep_TransportBuffers ] = &updateTransportBuffers;
            return table;
        }
    }  // namespace

    const ComponentUpdateTable& getComponentUpdates()
    {
        // A function-local static, built on the first call and shared afterwards; C++ runs that
        // first initialisation once, even with concurrent callers.
        static const ComponentUpdateTable s_table = makeUpdateTable();
        return s_table;
    }

    ComponentUpdateRange getComponentUpdateRange( const EntitySystem* pEntities, const ComponentCatalogueEntry& type )
    {
        const uint64_t typeIndex = type.getTypeIndex();
        // An empty range when there is no entity system or registry, or when the type's index is
        // at or past the registered count, for example a type asked for before it was registered.
        if( pEntities == nullptr || pEntities->pComponentTypeRegistry == nullptr ||
            typeIndex >= pEntities->pComponentTypeRegistry->count )
        {
            return ComponentUpdateRange{ nullptr, 0u };
        }
        const ComponentTypeDescriptor& descriptor = pEntities->pComponentTypeRegistry->pDescriptors[ typeIndex ];
        // The range starts at the type's first storage chunk and carries the descriptor's
        // componentSize as the size of one component.
        return ComponentUpdateRange{ pEntities->componentStorage.getFirstChunk( typeIndex ), descriptor.componentSize };
    }

    void runComponentTickStep( ComponentTickStep step, const ComponentUpdateContext& context,
                               const ComponentUpdateTable& updates )
    {
        // Nothing runs for None, for any value past Count, or for a step whose slot is null.
        if( step == ComponentTickStep_None || step > ComponentTickStep_Count || updates.steps[ step ] == nullptr )
        {
            return;
        }
        const ComponentCatalogueEntry* pType = findComponentOfTickStep( step );
        // A step that no catalogue row names, which is island-level work, gets an empty range; its
        // update runs on the context alone.
        const ComponentUpdateRange range = pType != nullptr ? getComponentUpdateRange( context.pEntitySystem, *pType )
                                                            : ComponentUpdateRange{ nullptr, 0u };
        updates.steps[ step ]( range, context );
    }
}  // namespace quor
