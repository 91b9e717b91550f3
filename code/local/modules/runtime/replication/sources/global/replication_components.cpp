/*
 * Registers two component types with a ComponentTypeRegistry and provides their lifecycle
 * callbacks. The first carries an entity's position, orientation, spawner and replication
 * priority. The second links an entity to its per-client replication records. Static member tables
 * describe the sockets, connectors and creation slots, and static_asserts tie each table's length
 * to the count the component declares. getType returns the index that registerType stored through
 * the pointer it was given, or UnregisteredIndex before registration.
 */
#include "replication/sources/global/replication_components.h"

#include <iterator>

namespace quor
{
    namespace
    {
        // registerType writes the assigned index here through the pointer passed to it.
        uint64_t s_entityBaseServerTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_entityReplicationStateTypeIndex = ComponentTypeRegistry::UnregisteredIndex;

        const ComponentMemberDescription s_baseSockets[] = {
            QUOR_MEMBER_ENTRY( EntityBaseServerComponent, position, ComponentAccessType_ReadWrite ),
            QUOR_MEMBER_ENTRY( EntityBaseServerComponent, orientation, ComponentAccessType_ReadWrite ),
        };
        // Only the table length is checked; the entries' order is what the registry receives.
        static_assert( std::size( s_baseSockets ) == EntityBaseServerComponent::Socket_Count );

        const CreationParameterSlot s_baseSlots[] = {
            QUOR_CREATION_SLOT( EntityBaseServerComponent, position, true ),
            QUOR_CREATION_SLOT( EntityBaseServerComponent, orientation, false ),
            QUOR_CREATION_SLOT( EntityBaseServerComponent, spawnerId, false ),
        };
        static_assert( std::size( s_baseSlots ) == EntityBaseServerComponent::CreationParam_Count );

        const ComponentMemberDescription s_replicationStateConnectors[] = {
            QUOR_MEMBER_ENTRY( EntityReplicationStateComponent, position, ComponentAccessType_Read ),
        };
        static_assert( std::size( s_replicationStateConnectors ) == EntityReplicationStateComponent::Connector_Count );
    }

    uint64_t EntityBaseServerComponent::getType() { return s_entityBaseServerTypeIndex; }
    uint64_t EntityReplicationStateComponent::getType() { return s_entityReplicationStateTypeIndex; }

    // Init data is optional. Without it the priority defaults to Normal, the orientation is the
    // identity quaternion with w = 1, and the position is zero.
    int32_t EntityBaseServerComponent::create( ComponentHeader* pInstance, const void* pInitData,
                                               const EntityTemplate* )
    {
        EntityBaseServerComponent* pBase = reinterpret_cast< EntityBaseServerComponent* >( pInstance );
        // A template without init data for its base gets the class every entity without a base has.
        pBase->replicationPriority = pInitData != nullptr
                                         ? static_cast< const InitData* >( pInitData )->replicationPriority
                                         : uint32_t( ReplicationPriority_Normal );
        pBase->orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        pBase->position = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        return 0;
    }

    void EntityBaseServerComponent::shutdown( ComponentHeader* pInstance, ComponentContext* )
    {
        // The table's entries stay: only its count says how many are valid.
        EntityBaseServerComponent* pBase = reinterpret_cast< EntityBaseServerComponent* >( pInstance );
        // Clearing the template pointer and the count is enough, because the table entries are
        // read only up to that count.
        pBase->base.header.pTemplate = nullptr;
        pBase->base.predeclaredComponentCount = 0u;
    }

    int32_t EntityReplicationStateComponent::initialize( ComponentHeader* pInstance, ComponentContext*, uint32_t )
    {
        // The records themselves are the writer's; they are attached when the entity is registered.
        EntityReplicationStateComponent* pState = reinterpret_cast< EntityReplicationStateComponent* >( pInstance );
        pState->pReplicationState = nullptr;
        pState->replicationStateCount = 0u;
        pState->pNextDestroyReady = nullptr;
        pState->pNextShutdownReady = nullptr;
        // The link group index starts at -1.
        pState->linkGroupIndex = -1;
        return 0;
    }

    void EntityReplicationStateComponent::shutdown( ComponentHeader* pInstance, ComponentContext* )
    {
        EntityReplicationStateComponent* pState = reinterpret_cast< EntityReplicationStateComponent* >( pInstance );
        // Only the record pointer and count are cleared; the destroy-ready and shutdown-ready
        // links are left as they are.
        pState->pReplicationState = nullptr;
        pState->replicationStateCount = 0u;
    }

    bool EntityReplicationState::isCreatedOnClient( const EntityReplicationStateComponent* pComponent,
                                                    uint32_t client )
    {
        // True only in the Created state; a client that has merely been sent a creation still
        // reads as not created.
        return pComponent != nullptr && pComponent->pReplicationState != nullptr &&
               client < pComponent->replicationStateCount &&
               pComponent->pReplicationState[ client ].state == ReplicationClientState_Created;
    }

    uint64_t registerEntityBaseServerComponent( ComponentTypeRegistry* pRegistry )
    {
        // The base component passes its create and shutdown callbacks, while the replication state
        // component passes initialize and shutdown in other argument positions. Each position
        // carries its meaning to the registry.
        return pRegistry->registerType( &s_entityBaseServerTypeIndex, EntityBaseServerComponent::ComponentSize,
                                        EntityBaseServerComponent::Socket_Count, s_baseSockets, 0u, nullptr,
                                        EntityBaseServerComponent::CreationParam_Count, s_baseSlots,
                                        &EntityBaseServerComponent::create, nullptr,
                                        &EntityBaseServerComponent::shutdown, nullptr, nullptr,
                                        EntityBaseServerComponent::TypeCrc, EntityBaseServerComponent::pName );
    }

    uint64_t registerEntityReplicationStateComponent( ComponentTypeRegistry* pRegistry )
    {
        return pRegistry->registerType(
            &s_entityReplicationStateTypeIndex, EntityReplicationStateComponent::ComponentSize, 0u, nullptr,
            EntityReplicationStateComponent::Connector_Count, s_replicationStateConnectors, 0u, nullptr, nullptr,
            &EntityReplicationStateComponent::initialize, &EntityReplicationStateComponent::shutdown, nullptr, nullptr,
            EntityReplicationStateComponent::TypeCrc, EntityReplicationStateComponent::pName );
    }
}
