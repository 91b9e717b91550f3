/*
 * A DungeonInjectionIsland backed by plain containers. A test fills protectedEntities, owners and
 * templates before an injection and reads created and destroyed afterwards. An unknown voxel gives
 * InvalidEntityId and an unknown entity gives template 0. Node lookups return null, the world
 * blocking span is empty, and chunk-change marks are dropped.
 */
#pragma once

// The island's entities as an injection test sees them: blocking owners by voxel, templates by entity, the records
// it created and the entities it destroyed.

#include "worldgeneration/sources/global/dungeon_injection_island.h"
#include "vx_world/sources/global/island_layout.h"

#include <map>
#include <vector>

namespace quor::test
{
    struct FakeInjectionIsland final : DungeonInjectionIsland
    {
        std::vector< EntityId > protectedEntities;
        std::map< VoxelIndex, EntityId > owners;
        std::map< EntityId, uint32_t > templates;
        std::vector< GeneratedEntity > created;
        std::vector< EntityId > destroyed;

        // Writes at most capacity entries, skips the rest, and returns how many were written.
        uint32_t collectProtectedEntities( EntityId* pEntities, uint32_t capacity ) override
        {
            uint32_t count = 0u;
            for( EntityId entity : protectedEntities )
            {
                if( count < capacity )
                {
                    pEntities[ count++ ] = entity;
                }
            }
            return count;
        }
        EntityId findBlockingEntityAtBlockIndex( VoxelIndex index ) override
        {
            const auto found = owners.find( index );
            return found == owners.end() ? InvalidEntityId : found->second;
        }
        uint32_t getEntityTemplateCrc( EntityId entity ) override
        {
            const auto found = templates.find( entity );
            return found == templates.end() ? 0u : found->second;
        }
        // Ids follow the record count (101 for the first, 102 for the second), so every entity
        // created by one fake gets its own id.
        EntityId createEntity( const GeneratedEntity& entity ) override
        {
            created.push_back( entity );
            return EntityId( 100u + created.size() );
        }
        void markChunkAtEntityChanged( EntityId ) override {}
        const IslandClusterNode* findIslandNode( uint8_t, uint8_t ) override { return nullptr; }
        WorldBlockingComponents getWorldBlocking() override
        {
            return WorldBlockingComponents::fromSpan( WorldBlockingComponentSpan{ nullptr, 0u } );
        }
        // Only the id is kept; the second argument is ignored.
        void destroyEntity( EntityId entity, uint32_t ) override { destroyed.push_back( entity ); }
    };
}  // namespace quor::test
