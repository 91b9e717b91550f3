/*
 * Registers the config component with a single creation slot, for affiliation. On creation, create
 * keeps the init data pointer and copies its affiliation, or Affiliation_Invalid when there is no
 * init data. The slot then lets a spawner's Affiliation parameter replace that copy. The type
 * index lives in a file-local static, passed to registerType and read by both getters.
 */
#include "server_components/sources/global/entity_config_component.h"

#include <cstddef>

namespace quor
{
    namespace
    {
        uint64_t s_configComponentTypeIndex = ComponentTypeRegistry::UnregisteredIndex;

        // The Affiliation creation parameter, when a spawner gives one, replaces the configured copy.
        const CreationParameterSlot s_creationSlots[ EntityConfigComponent::CreationParam_Count ] = {
            QUOR_CREATION_SLOT( EntityConfigComponent, affiliation, false ) };
    }

    uint64_t getConfigComponentTypeId() { return s_configComponentTypeIndex; }
    uint64_t EntityConfigComponent::getType() { return s_configComponentTypeIndex; }

    // Always returns 0. The template argument is unused, and pInitData may be null.
    int32_t EntityConfigComponent::create( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        EntityConfigComponent* pConfig = reinterpret_cast< EntityConfigComponent* >( pInstance );
        pConfig->pInitData = static_cast< const InitData* >( pInitData );
        // Without configuration an entity belongs to nobody a search asks for.
        pConfig->affiliation = pConfig->pInitData != nullptr ? pConfig->pInitData->affiliation
                                                             : uint32_t( Affiliation_Invalid );
        return 0;
    }

    uint64_t registerEntityConfigComponent( ComponentTypeRegistry* pRegistry )
    {
        // Passes through registerType's result: no sockets, CreationParam_Count (one) creation
        // slot, and only a create callback.
        return pRegistry->registerType( &s_configComponentTypeIndex, sizeof( EntityConfigComponent ), 0u, nullptr, 0u,
                                        nullptr, EntityConfigComponent::CreationParam_Count, s_creationSlots,
                                        &EntityConfigComponent::create, nullptr, nullptr, nullptr, nullptr,
                                        EntityConfigComponent::TypeCrc, EntityConfigComponent::pName );
    }
}
