/*
 * Builds the island's component tables at compile time: a catalogue of seven shared types followed
 * by one row per server type from QUOR_SERVER_COMPONENT_TYPES, the names of the tick steps, and
 * the server types' callbacks from that same list. Static asserts tie each table to its declared
 * count, fix the order of the descriptor's callbacks, and reject any server type that provides a
 * callback its Callbacks bits leave out. The exported functions only hand out these tables or scan
 * them, and nothing is built at run time.
 */
#include "gameplay_components/sources/global/component_catalogue.h"

#include "gameplay_components/sources/global/bt_host_component.h"
#include "gameplay_components/sources/global/crafting_component.h"
#include "gameplay_components/sources/global/fluid_source_component.h"
#include "gameplay_components/sources/global/forest_component.h"
#include "gameplay_components/sources/global/gifting_component.h"
#include "gameplay_components/sources/global/grow_component.h"
#include "gameplay_components/sources/global/replace_by_voxels_component.h"
#include "gameplay_components/sources/global/impact_component.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "gameplay_components/sources/global/interaction_component.h"
#include "gameplay_components/sources/global/inventory_spawner_component.h"
#include "gameplay_components/sources/global/npc_control_component.h"
#include "gameplay_components/sources/global/player_inventory_component.h"
#include "gameplay_components/sources/global/quest_component.h"
#include "gameplay_components/sources/global/quest_giver_component.h"
#include "gameplay_components/sources/global/spawner_component.h"
#include "gameplay_components/sources/global/talent_line_component.h"

#include "entity/sources/global/transport_buffer.h"
#include "gameplay_components/sources/global/inventory_component.h"
#include "gameplay_components/sources/global/life_time_components.h"
#include "gameplay_components/sources/global/logic_components.h"
#include "gameplay_components/sources/global/loot_components.h"
#include "gameplay_components/sources/global/mining_component.h"
#include "gameplay_components/sources/global/player_control_component.h"
#include "gameplay_components/sources/global/island_switch_component.h"
#include "gameplay_components/sources/global/projectile_component.h"
#include "gameplay_components/sources/global/discover_component.h"
#include "gameplay_components/sources/global/environment_requirement_component.h"
#include "gameplay_components/sources/global/island_gateway_components.h"
#include "gameplay_components/sources/global/pacify_component.h"
#include "replication/sources/global/replication_components.h"
#include "server_components/sources/global/entity_config_component.h"
#include "gameplay_components/sources/global/island_component_types.h"

#include <cstddef>
#include <iterator>
#include <type_traits>

namespace quor
{
    namespace
    {
        // The create, initialize and shutdown bits together; the shared rows below use these
        // masks.
        constexpr uint32_t CallbacksCID =
            ServerComponentCallback_Create | ServerComponentCallback_Initialize | ServerComponentCallback_Shutdown;
        // Create and shutdown without initialize.
        constexpr uint32_t CallbacksCD = ServerComponentCallback_Create | ServerComponentCallback_Shutdown;
        // Initialize and shutdown without create.
        constexpr uint32_t CallbacksID = ServerComponentCallback_Initialize | ServerComponentCallback_Shutdown;

// Turns a server type's list row into a catalogue row from that type's pName, TypeCrc, Callbacks
// and getType plus its step; the update and callback columns are ignored here and used by the
// tables further down.
#define QUOR_CATALOGUE_ROW( Type, MEMBERS, step, ... )                                                                 \
    { Type::pName, Type::TypeCrc, Type::Callbacks, ComponentTickStep_##step, &Type::getType },

        // Registration order: the shared types, then the server's own from their list. The send transport buffers
        // are filled in the transport step, after the landing pads and the pacify components, so that they carry
        // what every step before wrote.
        constexpr ComponentCatalogueEntry s_catalogue[] = {
            { DayTimeComponent::pName, DayTimeComponent::TypeCrc, 0u, ComponentTickStep_DayTime,
              &getDayTimeComponentTypeId },
            { CollisionComponent::pName, CollisionComponent::TypeCrc, CallbacksCID, ComponentTickStep_Collision,
              &getCollisionComponentTypeId },
            { EntityConfigComponent::pName, EntityConfigComponent::TypeCrc, ServerComponentCallback_Create,
              ComponentTickStep_None, &EntityConfigComponent::getType },
            { LocaTextComponent::pName, LocaTextComponent::TypeCrc, ServerComponentCallback_Create,
              ComponentTickStep_None, &getLocaTextComponentTypeId },
            { EntityBaseServerComponent::pName, EntityBaseServerComponent::TypeCrc, CallbacksCD, ComponentTickStep_None,
              &EntityBaseServerComponent::getType },
            // The entity layer's own type: its image is made at create and given back at shutdown.
            { "SendTransportBufferComponent", SendTransportBufferComponent::TypeCrc, CallbacksCD,
              ComponentTickStep_TransportBuffers, &SendTransportBufferComponent::getType },
            { EntityReplicationStateComponent::pName, EntityReplicationStateComponent::TypeCrc, CallbacksID,
              ComponentTickStep_None, &EntityReplicationStateComponent::getType },
            QUOR_SERVER_COMPONENT_TYPES( QUOR_CATALOGUE_ROW ) };
#undef QUOR_CATALOGUE_ROW
        // Adding a row without raising ComponentCatalogueSize, or the reverse, stops the build.
        static_assert( std::size( s_catalogue ) == ComponentCatalogueSize );
        // The catalogue must also match the island's component type count exactly, because a
        // type's index is its row.
        static_assert( ComponentCatalogueSize == IslandComponentTypeCount );
        // Registration takes the callbacks as create, initialize, shutdown, save, load; the descriptor keeps load
        // before save, and stored descriptors may rely on that order.
        static_assert( offsetof( ComponentTypeDescriptor, create ) < offsetof( ComponentTypeDescriptor, initialize ) &&
                       offsetof( ComponentTypeDescriptor, initialize ) <
                           offsetof( ComponentTypeDescriptor, shutdown ) &&
                       offsetof( ComponentTypeDescriptor, shutdown ) < offsetof( ComponentTypeDescriptor, load ) &&
                       offsetof( ComponentTypeDescriptor, load ) < offsetof( ComponentTypeDescriptor, save ) );

#define QUOR_COMPONENT_TICK_STEP_NAME( name ) #name,
        // Slot 0 is the empty name of ComponentTickStep_None, so each step indexes its own name:
        // Discover is 1 and s_stepNames[1] is "Discover".
        const char* const s_stepNames[] = { "", QUOR_COMPONENT_TICK_STEPS( QUOR_COMPONENT_TICK_STEP_NAME ) };
#undef QUOR_COMPONENT_TICK_STEP_NAME
        // Count equals IslandTail, the last step, so the steps plus slot 0 give Count + 1 names.
        static_assert( std::size( s_stepNames ) == ComponentTickStep_Count + 1u );

        // The callbacks the gameplay components provide, from the same list.
#define QUOR_CALLBACKS_ROW( Type, MEMBERS, step, update, create, initialize, shutdown, save, load )                    \
    { create, initialize, shutdown, save, load },
        // One callback set per server type in list order, which is also the order of their
        // catalogue rows after the seven shared ones.
        constexpr ServerComponentCallbacks s_serverCallbacks[] = { QUOR_SERVER_COMPONENT_TYPES( QUOR_CALLBACKS_ROW ) };
#undef QUOR_CALLBACKS_ROW
        static_assert( std::size( s_serverCallbacks ) == ServerComponentTypeCount );

        // A callback that a type provides but its record does not register would never run.
        template< typename Provided >
        constexpr bool isRegistered( uint32_t registered, uint32_t callback )
        {
            // A callback column given as nullptr has type std::nullptr_t and needs no bit; any
            // other callback needs its bit set in registered. For example, a type that provides a
            // save function but whose Callbacks lack ServerComponentCallback_Save fails.
            return std::is_null_pointer_v< Provided > || ( registered & callback ) != 0u;
        }
#define QUOR_CALLBACKS_REGISTERED( Type, MEMBERS, step, update, create, initialize, shutdown, save, load )             \
    static_assert(                                                                                                     \
        isRegistered< decltype( create ) >( Type::Callbacks, ServerComponentCallback_Create ) &&                       \
            isRegistered< decltype( initialize ) >( Type::Callbacks, ServerComponentCallback_Initialize ) &&           \
            isRegistered< decltype( shutdown ) >( Type::Callbacks, ServerComponentCallback_Shutdown ) &&               \
            isRegistered< decltype( save ) >( Type::Callbacks, ServerComponentCallback_Save ) &&                       \
            isRegistered< decltype( load ) >( Type::Callbacks, ServerComponentCallback_Load ),                         \
        #Type " provides a callback it does not register" );
        // Expands to one static_assert per server type, each naming its type in the message.
        QUOR_SERVER_COMPONENT_TYPES( QUOR_CALLBACKS_REGISTERED )
#undef QUOR_CALLBACKS_REGISTERED
    }  // namespace

    const char* getComponentTickStepName( ComponentTickStep step )
    {
        // None and any value past Count both give an empty name, so no step value indexes past the
        // array.
        return step <= ComponentTickStep_Count ? s_stepNames[ step ] : "";
    }

    const ComponentCatalogueEntry* getComponentCatalogue()
    {
        // A pointer to the static table of ComponentCatalogueSize rows, valid for the whole
        // program.
        return s_catalogue;
    }

    const ComponentCatalogueEntry* findComponentOfTickStep( ComponentTickStep step )
    {
        // Many rows have no step, so a scan for None would return whichever of them comes first;
        // it answers null instead.
        if( step == ComponentTickStep_None )
        {
            return nullptr;
        }
        // A linear scan in row order, so the first row with the step wins; a step that no row
        // names, such as island-level work, falls through to null.
        for( const ComponentCatalogueEntry& entry : s_catalogue )
        {
            if( entry.tick == step )
            {
                return &entry;
            }
        }
        return nullptr;
    }

    const ServerComponentCallbacks* getServerComponentCallbacks()
    {
        // ServerComponentTypeCount entries, indexed like the server types' rows minus the seven
        // shared ones ahead of them.
        return s_serverCallbacks;
    }
}  // namespace quor
