#pragma once

// The base component of a client's entities ("Client Base"): the entity's transform, from a connected transform or
// from its position and orientation (connected, or from the creation parameters), and its place in the client's
// entity grid. The server never registers it.

#include "replication/sources/global/entity_grid.h"

#include "entity/sources/global/chunked_component_storage.h"
#include "entity/sources/global/component_type_registry.h"
#include "entity/sources/global/creation_parameter.h"

#include <cstddef>

namespace quor
{
    // The client's component context: the entity system's, with the grid the client base components keep up to date
    // (none: no grid).
    struct ClientComponentContext : ComponentContext
    {
        EntityGrid* pEntityGrid;
    };

    struct EntityBaseClientComponent
    {
        static constexpr uint32_t TypeCrc = 0x397fbcd7u;
        static constexpr uint32_t ComponentSize = 272u;
        static constexpr const char* pName = "Client Base";
        enum Socket : uint32_t
        {
            Socket_Position = 0,
            Socket_Orientation = 1,
            Socket_Transform = 2,
            Socket_Scale = 3,
            Socket_Count = 4,
        };
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Orientation = 1,
            Connector_Transform = 2,
            Connector_Count = 3,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_Position = 0,
            CreationParam_Orientation = 1,
            CreationParam_Count = 2,
        };
        struct InitData : EntityComponent
        {
            float scale;
        };

        EntityBaseComponent base;  // header and the table of predeclared components
        float scale;
        Matrix43 transform;  // rows 0-2 the scaled rotation, row 3 the position
        ComponentConnector positionConnector;
        ComponentConnector orientationConnector;
        ComponentConnector transformConnector;
        Vector3 position;        // from the creation parameter
        Quaternion orientation;  // from the creation parameter

        static uint64_t getType();
        static uint64_t getComponentType() { return getType(); }
        static int32_t create( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
        static int32_t initialize( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t appliedMask );
        static void shutdown( ComponentHeader* pInstance, ComponentContext* pContext );
    };
    static_assert( sizeof( EntityBaseClientComponent ) == EntityBaseClientComponent::ComponentSize );
    static_assert( offsetof( EntityBaseClientComponent, scale ) == 120u &&
                   offsetof( EntityBaseClientComponent, transform ) == 128u &&
                   offsetof( EntityBaseClientComponent, positionConnector ) == 192u &&
                   offsetof( EntityBaseClientComponent, position ) == 240u &&
                   offsetof( EntityBaseClientComponent, orientation ) == 256u );

    uint64_t registerClientBaseComponent( ComponentTypeRegistry* pRegistry );
}
