#pragma once

// The two component types of server-side replication: "Server Base", the base component of every server entity
// (transform, priority class, spawner), and the replication-state component that every replicated entity's
// template declares.

#include "replication/sources/global/replication_writer.h"

#include "entity/sources/global/chunked_component_storage.h"
#include "entity/sources/global/component_type_registry.h"

#include <cstddef>

namespace quor
{
    struct EntityBaseServerComponent
    {
        static constexpr uint32_t TypeCrc = 0xebd9414au;
        static constexpr uint32_t ComponentSize = 176u;
        static constexpr const char* pName = "Server Base";
        enum Socket : uint32_t
        {
            Socket_Position = 0,
            Socket_Orientation = 1,
            Socket_Count = 2,
        };
        enum CreationParam : uint32_t
        {
            CreationParam_Position = 0,
            CreationParam_Orientation = 1,
            CreationParam_SpawnerId = 2,
            CreationParam_Count = 3,
        };
        struct InitData : EntityComponent
        {
            uint32_t replicationPriority;  // ReplicationPriority
        };

        EntityBaseComponent base;  // header and the table of predeclared components
        Quaternion orientation;
        Vector3 position;
        uint32_t replicationPriority;  // ReplicationPriority
        EntityId spawnerId;

        static uint64_t getType();
        // The same index under the name typed lookups use.
        static uint64_t getComponentType() { return getType(); }
        static int32_t create( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
        static void shutdown( ComponentHeader* pInstance, ComponentContext* pContext );
    };
    static_assert( sizeof( EntityBaseServerComponent ) == EntityBaseServerComponent::ComponentSize );
    static_assert( offsetof( EntityBaseServerComponent, orientation ) == 120u &&
                   offsetof( EntityBaseServerComponent, position ) == 144u &&
                   offsetof( EntityBaseServerComponent, replicationPriority ) == 160u &&
                   offsetof( EntityBaseServerComponent, spawnerId ) == 164u );

    // The entity's side of its replication. The writer keeps the entity's live replication state in its own table
    // (walked densely every tick); this component is how the entity system knows an entity is replicated, and after
    // registration it points at the writer's four client records of the entity.
    struct EntityReplicationStateComponent
    {
        static constexpr uint32_t TypeCrc = 0x73597dcbu;
        static constexpr uint32_t ComponentSize = 168u;
        static constexpr const char* pName = "EntityReplicationStateComponent";
        enum Connector : uint32_t
        {
            Connector_Position = 0,
            Connector_Count = 1,
        };

        ComponentHeader header;
        ComponentConnector position;  // Vector3, read by the priority computation
        EntityReplicationStateComponent* pNextDestroyReady;
        EntityReplicationStateComponent* pNextShutdownReady;
        CreationParameter creationParameter;
        ReplicationClientRecord* pReplicationState;  // the writer's records of the entity, one per client slot
        uint64_t replicationStateCount;
        uint32_t priorityClass;  // ReplicationPriority
        uint32_t removalMode;    // ReplicationRemovalMode
        uint32_t linkMask;
        int32_t linkGroupIndex;
        uint8_t ownerClientIndex;

        static uint64_t getType();
        static int32_t initialize( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t appliedMask );
        static void shutdown( ComponentHeader* pInstance, ComponentContext* pContext );
    };
    static_assert( sizeof( EntityReplicationStateComponent ) == EntityReplicationStateComponent::ComponentSize );
    static_assert( offsetof( EntityReplicationStateComponent, position ) == 32u &&
                   offsetof( EntityReplicationStateComponent, creationParameter ) == 64u &&
                   offsetof( EntityReplicationStateComponent, pReplicationState ) == 128u &&
                   offsetof( EntityReplicationStateComponent, priorityClass ) == 144u &&
                   offsetof( EntityReplicationStateComponent, ownerClientIndex ) == 160u );

    uint64_t registerEntityBaseServerComponent( ComponentTypeRegistry* pRegistry );
    uint64_t registerEntityReplicationStateComponent( ComponentTypeRegistry* pRegistry );
}
