#pragma once

// Discovery: an entity counts as discovered once a player within 15 units has a free line of sight to one of its
// sample points (its own invisible collision voxels do not block the view). Discovered stays discovered.

#include "gameplay_components/sources/global/component_tick.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    class SaveDataStream;

    constexpr uint32_t DiscoveredGameplayEvent = 0x6dffa5fbu;
    constexpr float DiscoverSquaredDistance = 225.0f;

    int32_t createDiscoverComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    void saveDiscoverComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    // Read only for an entity that is not discovered from the start.
    void loadDiscoverComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                uint32_t phase );
    // The points a player's view is tested against: the centre of the bounding box shrunk by 0.5 on every side and,
    // per axis whose shrunk extent is at least 3, both ends too (up to 27); answers the count.
    uint32_t computeDiscoverSamplePoints( const Vector3& boxMin, const Vector3& boxMax, Vector3 points[ 27 ] );
    // One entity against the players' positions (at most four).
    void updateDiscover( DiscoverComponent* pComponent, const ComponentUpdateContext& context, const Vector3* pPlayers,
                         uint32_t playerCount );
    void updateDiscoverComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
