#pragma once

// Entities that a world event turns into voxels: the component carries the voxels that take the entity's place.

#include "entity/sources/global/component_types.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    class WorldBlockingIsland;
    struct WorldBlockingComponents;

    int32_t createReplaceByVoxelsComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );

    // Replaces the entity by its voxels: its blocking shape switches to state 1, every voxel of the replacement
    // inside the world is set (a blocking entity holding it is destroyed without loot and the voxel cleared first),
    // and the entity itself is destroyed without loot. Answers the voxels set.
    uint32_t replaceEntityByVoxels( const ServerReplaceByVoxelsComponent* pComponent,
                                    const WorldBlockingComponents& blocking, WorldBlockingIsland* pIsland );
}  // namespace quor
