#pragma once

// What injecting a dungeon into a live island needs of the island: its entities and their world-blocking shapes.
// The island server implements it; the world generator, which injects, only holds the interface.

#include "entity/sources/global/component_types.h"
#include "worldgeneration/sources/global/island_generator_service.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstdint>

namespace quor
{
    struct IslandClusterNode;

    // The island's entity destruction as chamber injection uses it.
    class DungeonEntityDestroyer
    {
      public:
        virtual void destroyEntity( EntityId entityId, uint32_t flags ) = 0;

      protected:
        ~DungeonEntityDestroyer() = default;
    };

    class DungeonInjectionIsland : public DungeonEntityDestroyer
    {
      public:
        // Live portals, island switches, landing pads, NPCs (in that order), then holders of non-empty inventories.
        virtual uint32_t collectProtectedEntities( EntityId* pEntities, uint32_t capacity ) = 0;
        // The entity whose world-blocking shape covers the voxel; InvalidEntityId for none.
        virtual EntityId findBlockingEntityAtBlockIndex( VoxelIndex index ) = 0;
        // The template of a live entity; 0 when there is none.
        virtual uint32_t getEntityTemplateCrc( EntityId entity ) = 0;
        // Creates the entity now; InvalidEntityId when that failed.
        virtual EntityId createEntity( const GeneratedEntity& entity ) = 0;
        virtual void markChunkAtEntityChanged( EntityId entity ) = 0;
        // The node of another island of the current planet; none when there is no such island.
        virtual const IslandClusterNode* findIslandNode( uint8_t clusterId, uint8_t islandId ) = 0;
        // The island's world-blocking components, for clearing a chamber's space.
        virtual WorldBlockingComponents getWorldBlocking() = 0;

      protected:
        ~DungeonInjectionIsland() = default;
    };
}  // namespace quor
