/*
 * Three island component types each get a table, a type index global and a register function;
 * createIslandComponentTypes then builds the whole registry. registerType stores the assigned
 * index through the pointer it is given, and the get functions return that index afterwards and
 * UnregisteredIndex before. createIslandComponentTypes creates the registry with five predeclared
 * types, reserves room, and registers seven base types in a fixed order, then the server types. It
 * keeps the registry only when both counts land where the constants say.
 */
#include "vx_island_world/sources/global/island_component_types.h"

#include "entity/sources/global/transport_buffer.h"
#include "replication/sources/global/replication_components.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/server_component_types.h"

namespace quor
{
    namespace
    {
        // These stay UnregisteredIndex until the matching register function runs.
        uint64_t s_dayTimeTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_collisionTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_locaTextTypeIndex = ComponentTypeRegistry::UnregisteredIndex;

        // Entries follow the Socket enum, so entry 0 is isDay and entry 2 is normalizedDayTime.
        const ComponentMemberDescription s_dayTimeSockets[ DayTimeComponent::Socket_Count ] = {
            makeMemberEntry( offsetof( DayTimeComponent, isDay ) ),
            makeMemberEntry( offsetof( DayTimeComponent, isNight ) ),
            makeMemberEntry( offsetof( DayTimeComponent, normalizedDayTime ) ),
        };
        const ComponentMemberDescription s_collisionConnectors[ CollisionComponent::Connector_Count ] = {
            makeMemberEntry( offsetof( CollisionComponent, connectorActive ) ),
        };

        // The collision system that puts colliders in and takes them out is not part of the server core yet.
        int32_t createCollision( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
        {
            // The instance keeps only the init data pointer; initialisation and shutdown do
            // nothing and report 0.
            reinterpret_cast< CollisionComponent* >( pInstance )->pInitData = pInitData;
            return 0;
        }
        int32_t initializeCollision( ComponentHeader*, ComponentContext*, uint32_t ) { return 0; }
        void shutdownCollision( ComponentHeader*, ComponentContext* ) {}

        // This must hold exactly IslandPredeclaredComponentTypeCount entries, in this order.
        const uint32_t s_predeclared[ IslandPredeclaredComponentTypeCount ] = {
            0xd27b8ea5u,  // SendTransportBufferComponent
            0x73597dcbu,  // EntityReplicationStateComponent
            0x0e8fa603u,  // ImpactComponent
            0xed152c1eu,  // ServerMiningComponent
            EntityConfigComponent::TypeCrc,
        };
    }  // namespace

    int32_t LocaTextComponent::bindConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        // The component keeps the pointer, not a copy, so the init data must outlive it.
        reinterpret_cast< LocaTextComponent* >( pInstance )->pInitData = static_cast< const InitData* >( pInitData );
        return 0;
    }

    uint64_t getDayTimeComponentTypeId() { return s_dayTimeTypeIndex; }
    uint64_t getCollisionComponentTypeId() { return s_collisionTypeIndex; }
    uint64_t getLocaTextComponentTypeId() { return s_locaTextTypeIndex; }

    uint64_t registerDayTimeComponentType( ComponentTypeRegistry* pRegistry )
    {
        // Day time registers its socket table only, with no lifecycle callbacks.
        return pRegistry->registerType( &s_dayTimeTypeIndex, sizeof( DayTimeComponent ), DayTimeComponent::Socket_Count,
                                        s_dayTimeSockets, 0u, nullptr, 0u, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, DayTimeComponent::TypeCrc, DayTimeComponent::pName );
    }

    uint64_t registerCollisionComponentType( ComponentTypeRegistry* pRegistry )
    {
        // Collision registers its connector table and the three stub callbacks.
        return pRegistry->registerType( &s_collisionTypeIndex, sizeof( CollisionComponent ), 0u, nullptr,
                                        CollisionComponent::Connector_Count, s_collisionConnectors, 0u, nullptr,
                                        &createCollision, &initializeCollision, &shutdownCollision, nullptr, nullptr,
                                        CollisionComponent::TypeCrc, CollisionComponent::pName );
    }

    uint64_t registerLocaTextComponentType( ComponentTypeRegistry* pRegistry )
    {
        // LocaText registers only bindConfig, as its create callback.
        return pRegistry->registerType( &s_locaTextTypeIndex, sizeof( LocaTextComponent ), 0u, nullptr, 0u, nullptr,
                                        0u, nullptr, &LocaTextComponent::bindConfig, nullptr, nullptr, nullptr, nullptr,
                                        LocaTextComponent::TypeCrc, LocaTextComponent::pName );
    }

    const uint32_t* getIslandPredeclaredComponentTypes() { return s_predeclared; }

    bool createIslandComponentTypes( ComponentTypeRegistry* pRegistry, MemoryAllocator* pAllocator )
    {
        pRegistry->create( pAllocator, s_predeclared, IslandPredeclaredComponentTypeCount );
        // Room for every type before the first registration: a type skipped for want of memory would shift the
        // indices of all that follow, and a type's index may never change.
        constexpr uint64_t FinalCapacity = 64u;
        // create's result is not used; a registry left without an allocator counts as failure, as
        // does a failed reserve.
        if( pRegistry->pAllocator == nullptr || !pRegistry->reserve( FinalCapacity ) )
        {
            pRegistry->destroy();
            return false;
        }
        // This order fixes the seven base indices; moving a line changes them.
        registerDayTimeComponentType( pRegistry );
        registerCollisionComponentType( pRegistry );
        registerEntityConfigComponent( pRegistry );
        registerLocaTextComponentType( pRegistry );
        registerEntityBaseServerComponent( pRegistry );
        registerSendTransportBufferComponent( pRegistry );
        registerEntityReplicationStateComponent( pRegistry );
        // The count must reach IslandBaseComponentTypeCount, 7, before the server types start;
        // with them it must reach 51, so the server adds 44.
        const bool baseInPlace = pRegistry->count == IslandBaseComponentTypeCount;
        const bool serverInPlace = registerServerComponentTypes( pRegistry );
        if( baseInPlace && serverInPlace && pRegistry->count == IslandComponentTypeCount )
        {
            return true;
        }
        // On any failure the registry is destroyed, so callers never keep a partly registered one.
        pRegistry->destroy();
        return false;
    }
}  // namespace quor
