#pragma once

// The impact id that an entity's impact component links to, kept in the bytes of the component's ImpactId socket.

#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstring>

namespace quor
{
    struct ImpactComponentData
    {
        // 0xFFFFFFFF: the component links to no impact.
        static impactsystem::ImpactId getImpactId( const ImpactComponent* pComponent )
        {
            impactsystem::ImpactId id;
            std::memcpy( &id, pComponent->socketImpactId, sizeof( id ) );
            return id;
        }
        // 0xFFFFFFFF clears the link.
        static void setImpactId( ImpactComponent* pComponent, impactsystem::ImpactId id )
        {
            std::memcpy( pComponent->socketImpactId, &id, sizeof( id ) );
        }
    };
    static_assert( sizeof( impactsystem::ImpactId ) <= sizeof( ImpactComponent::socketImpactId ) );
}  // namespace quor
