#pragma once

// Reading the members that gameplay components keep inside the bytes their registered layouts leave unnamed: whether
// an instance counts, a member at its place, and the markers' configuration, which enemies and tree hosts read.

#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "entity/sources/global/component_types.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quor
{
    // Component lookups count only an instance that belongs to an entity and is active.
    inline bool isLiveComponent( const ComponentHeader* pHeader )
    {
        return pHeader != nullptr && pHeader->entityId != InvalidEntityId &&
               ( pHeader->flags & ComponentFlag_Active ) != 0u;
    }

    // The member of type T at the offset of a component (const-ness follows the component).
    template< typename T, typename C >
    auto* componentMember( C* pComponent, uint64_t offset )
    {
        using Byte = std::conditional_t< std::is_const_v< C >, const uint8_t, uint8_t >;
        using Member = std::conditional_t< std::is_const_v< C >, const T, T >;
        return reinterpret_cast< Member* >( reinterpret_cast< Byte* >( pComponent ) + offset );
    }

    QUOR_REFLECT_ENUM( MarkerType, QUOR_ENUM_NAMED_VALUE( "BossTargetPoint", MarkerType_BossTargetPoint ),
                       QUOR_ENUM_NAMED_VALUE( "BossLandingMarker", MarkerType_BossLandingMarker ),
                       QUOR_ENUM_NAMED_VALUE( "BossPortalMarker", MarkerType_BossPortalMarker ),
                       QUOR_ENUM_NAMED_VALUE( "BossLootMarker", MarkerType_BossLootMarker ) );
    // The marker's configuration as its template holds it; the create callback keeps it at MarkerConfigOffset.
    using ServerMarkerConfig = ServerMarkerComponent::InitData;

    constexpr uint64_t MarkerConfigOffset = offsetof( ServerMarkerComponent, ownState );
    static_assert( MarkerConfigOffset == 64u && MarkerConfigOffset % alignof( void* ) == 0u &&
                   MarkerConfigOffset + sizeof( void* ) <= sizeof( ServerMarkerComponent ) );
}  // namespace quor
