/*
 * Builds the island's component type registry in a fixed order. It creates the registry with the
 * predeclared type CRCs, reserves its final capacity, calls each shared registration function in
 * table order, and then runs the server's own registration. It checks the type count after the
 * shared stage and after the server stage against the index ranges they must fill. The day-time
 * and localised-text registrations write the index they receive into file-local variables, which
 * their getters return. Until registration, those getters return the registry's unregistered
 * index.
 */
#include "gameplay_components/sources/global/island_component_types.h"

#include "entity/sources/global/transport_buffer.h"
#include "replication/sources/global/replication_components.h"
#include "server_components/sources/global/entity_config_component.h"

#include <iterator>

namespace quor
{
    namespace
    {
        // Written by registerType through the pointer passed to it. getDayTimeComponentTypeId
        // returns it unchanged.
        uint64_t s_dayTimeTypeIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t s_locaTextTypeIndex = ComponentTypeRegistry::UnregisteredIndex;

        // Expands to DayTimeComponentTables, whose socket, connector and slot arrays
        // registerDayTimeComponentType hands to the registry.
        QUOR_COMPONENT_TABLES( DayTimeComponent, QUOR_DAY_TIME_COMPONENT_MEMBERS );

        // Handed to the registry's create and returned by getIslandPredeclaredComponentTypes. The
        // assertion below ties its length to IslandPredeclaredComponentTypeCount.
        const uint32_t s_predeclared[] = {
            SendTransportBufferComponent::TypeCrc, EntityReplicationStateComponent::TypeCrc, ImpactComponent::TypeCrc,
            ServerMiningComponent::TypeCrc,        EntityConfigComponent::TypeCrc,
        };
        static_assert( std::size( s_predeclared ) == IslandPredeclaredComponentTypeCount );

        // The shared types in the order that gives them their indices.
        using RegisterComponentType = uint64_t ( * )( ComponentTypeRegistry* pRegistry );
        // The assertion below keeps this table's length equal to IslandBaseComponentTypeCount,
        // which is FirstServerComponentTypeIndex, so the server's types start right after the last
        // entry here.
        const RegisterComponentType s_baseTypes[] = {
            &registerDayTimeComponentType,      &registerCollisionComponentType,
            &registerEntityConfigComponent,     &registerLocaTextComponentType,
            &registerEntityBaseServerComponent, &registerSendTransportBufferComponent,
            &registerEntityReplicationStateComponent,
        };
        static_assert( std::size( s_baseTypes ) == IslandBaseComponentTypeCount );
    }  // namespace

    // Only the pointer is stored, so the init data must stay alive as long as the component.
    int32_t LocaTextComponent::bindConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        reinterpret_cast< LocaTextComponent* >( pInstance )->pInitData = static_cast< const InitData* >( pInitData );
        return 0;
    }

    uint64_t getDayTimeComponentTypeId() { return s_dayTimeTypeIndex; }
    uint64_t getLocaTextComponentTypeId() { return s_locaTextTypeIndex; }

    uint64_t registerDayTimeComponentType( ComponentTypeRegistry* pRegistry )
    {
        const ComponentMemberTables& tables = DayTimeComponentTables::tables;
        return pRegistry->registerType( &s_dayTimeTypeIndex, sizeof( DayTimeComponent ), tables.socketCount,
                                        tables.pSockets, tables.connectorCount, tables.pConnectors, tables.slotCount,
                                        tables.pSlots, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        DayTimeComponent::TypeCrc, DayTimeComponent::pName );
    }

    uint64_t registerLocaTextComponentType( ComponentTypeRegistry* pRegistry )
    {
        // No member tables, and bindConfig is the only callback; every other callback slot is
        // null.
        return pRegistry->registerType( &s_locaTextTypeIndex, sizeof( LocaTextComponent ), 0u, nullptr, 0u, nullptr,
                                        0u, nullptr, &LocaTextComponent::bindConfig, nullptr, nullptr, nullptr, nullptr,
                                        LocaTextComponent::TypeCrc, LocaTextComponent::pName );
    }

    const uint32_t* getIslandPredeclaredComponentTypes() { return s_predeclared; }

    bool createIslandComponentTypes( ComponentTypeRegistry* pRegistry, MemoryAllocator* pAllocator,
                                     const ServerComponentCallbacks* pServerCallbacks )
    {
        pRegistry->create( pAllocator, s_predeclared, IslandPredeclaredComponentTypeCount );
        // Room for every type before the first registration: a type skipped for want of memory would shift the
        // indices of all that follow, and a type's index may never change.
        constexpr uint64_t FinalCapacity = 64u;
        // A null allocator after create counts as a failed create, and the registry is destroyed
        // just as when the reservation fails.
        if( pRegistry->pAllocator == nullptr || !pRegistry->reserve( FinalCapacity ) )
        {
            pRegistry->destroy();
            return false;
        }
        for( RegisterComponentType registerType : s_baseTypes )
        {
            registerType( pRegistry );
        }
        // The return values of the calls above are ignored, so a failed registration only shows up
        // here as a lower count.
        const bool baseInPlace = pRegistry->count == IslandBaseComponentTypeCount;
        const bool serverInPlace = registerServerComponentTypes( pRegistry, pServerCallbacks );
        // Both the server stage's result and the total count must match. On any mismatch the
        // registry is destroyed, so no registry with shifted indices is left behind.
        if( baseInPlace && serverInPlace && pRegistry->count == IslandComponentTypeCount )
        {
            return true;
        }
        pRegistry->destroy();
        return false;
    }
}  // namespace quor
