#pragma once

// The live island as a dungeon injection reaches it: its entities through the entity system and the spawner, the
// world-blocking shapes, the chunk marker of the island save and the planet's layout. The island's set-up fills the
// parts and hands the adapter to the injection context.

#include "worldgeneration/sources/global/dungeon_injection_island.h"
#include "world_blocking/sources/global/world_blocking.h"

#include <cstdint>

namespace quor
{
    struct EntitySystem;
    class EntitySpawner;
    class EntityChunkMarker;
    struct IslandPlanetInfo;

    struct IslandInjectionParts
    {
        EntitySystem* pEntities;
        EntitySpawner* pSpawner;
        WorldBlockingComponents blocking;
        EntityChunkMarker* pChunkMarker;  // may be none: then no chunk is marked for saving
        const IslandPlanetInfo* pLayout;  // may be none: then no other island is found
        // True when the entity's inventory holds anything; none: inventory holders are not protected.
        bool ( *hasItems )( void* pContext, EntityId entity );
        void* pItemsContext;
    };

    class IslandDungeonInjectionEntities final : public DungeonInjectionIsland
    {
      public:
        explicit IslandDungeonInjectionEntities( const IslandInjectionParts& parts ) : m_parts( parts ) {}

        uint32_t collectProtectedEntities( EntityId* pEntities, uint32_t capacity ) override;
        EntityId findBlockingEntityAtBlockIndex( VoxelIndex index ) override;
        uint32_t getEntityTemplateCrc( EntityId entity ) override;
        EntityId createEntity( const GeneratedEntity& entity ) override;
        void markChunkAtEntityChanged( EntityId entity ) override;
        const IslandClusterNode* findIslandNode( uint8_t clusterId, uint8_t islandId ) override;
        WorldBlockingComponents getWorldBlocking() override { return m_parts.blocking; }
        void destroyEntity( EntityId entityId, uint32_t flags ) override;

      private:
        IslandInjectionParts m_parts;
    };
}  // namespace quor
