/*
 * Looks up an island's entity system from an impact context and walks every component of one
 * registered type, in storage order. Each component passes through a skip bitmap and a template
 * test, and the ones that pass go into a scratch list the caller has already sized. When the type
 * walked is the life-time component, and its registered size reaches past the age field, each
 * entry also carries that age; otherwise the age is 0.
 */
#include "vx_impacts/sources/global/impact_entity_walks.h"

#include "entity/sources/global/component_range.h"
#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/entity_template.h"
#include "replication/sources/global/server_entity_system.h"

#include <cstring>

namespace quor
{
    const EntitySystem* getImpactEntitySystem( const ImpactContext* pContext )
    {
        // Null unless both the context and its entity-system wrapper are present; the wrapper is
        // then unwrapped to the plain EntitySystem.
        return pContext != nullptr && pContext->pEntitySystem != nullptr ? &pContext->pEntitySystem->getEntitySystem()
                                                                         : nullptr;
    }

    uint64_t collectEntitiesOfComponentType( ScratchArray< ImpactEntityId >* pList, const EntitySystem& entities,
                                             const EntityWalkFilter& filter )
    {
        const ComponentTypeRegistry* pTypes = entities.pComponentTypeRegistry;
        // Found by the filter's name hash. No registry, or a hash that is not registered, ends the
        // walk with 0 matches and nothing appended.
        const ComponentTypeDescriptor* pType =
            pTypes != nullptr ? pTypes->findTypeByNameHash( filter.componentTypeCrc ) : nullptr;
        if( pType == nullptr )
        {
            return 0u;
        }
        // Runs from the type's first storage chunk, stepping by its componentSize, up to a null
        // end.
        const ComponentRange< const ComponentHeader > range{
            { entities.componentStorage.getFirstChunk( pType->typeIndex ), pType->componentSize, 0u },
            { nullptr, 0u, 0u } };
        // Decided once per walk. The age is read only when the component is at least offset plus a
        // float in size, so a smaller registered layout is never read past its end.
        const bool readsAge = filter.componentTypeCrc == LifeTimeComponentTypeCrc &&
                              pType->componentSize >= LifeTimeComponentAgeOffset + sizeof( float );
        uint64_t matched = 0u;
        for( const ComponentHeader* pComponent : range )
        {
            const EntityId id = pComponent->entityId;
            // Tests bit id & 7 of byte id >> 3. For id 19 that is bit 3 of byte 2.
            if( filter.pSkipBits != nullptr && ( filter.pSkipBits[ id >> 3 ] & ( 1u << ( id & 7u ) ) ) != 0u )
            {
                continue;
            }
            if( !EntityTemplate::isOfTemplate( pComponent->pTemplate, filter.templateCrc, filter.checkAncestry ) )
            {
                continue;
            }
            ++matched;
            ImpactEntityId entry{ pComponent->entityId, 0.0f };
            if( readsAge )
            {
                std::memcpy( &entry.age, reinterpret_cast< const uint8_t* >( pComponent ) + LifeTimeComponentAgeOffset,
                             sizeof( entry.age ) );
            }
            // A full list refuses the entry, but matched has already counted it, so the result can
            // be larger than the list's capacity.
            pList->append( entry );
        }
        return matched;
    }
}  // namespace quor
