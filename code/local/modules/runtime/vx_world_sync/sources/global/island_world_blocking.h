#pragma once

// World blocking on a live island: the shapes of blocking entities are written through the island's world
// synchronisation state (so clients receive them and fluids and heights follow), and the events world blocking
// raises go into the island's event system.

#include "world_blocking/sources/global/world_blocking.h"

namespace quor
{
    class EventSystem;
    class ServerWorldSynchronizationState;

    class IslandWorldBlocking final : public WorldBlockingIsland
    {
      public:
        IslandWorldBlocking( ServerWorldSynchronizationState* pWorldSync, EventSystem* pEventSystem )
            : pWorld( pWorldSync ), pEvents( pEventSystem )
        {
        }

        const ChunkHandler* getChunks() const override;
        // As the island itself: only the island box limits it.
        void setBlockAtIndex( uint8_t blockType, VoxelIndex index ) override;
        void removeVoxel( VoxelIndex index ) override;
        bool postDestroyEvent( EntityId entityId, bool dropLoot ) override;
        void postMarkAsDirtyForSave( EntityId entityId ) override;
        bool canAddVoxelAt( VoxelIndex index, uint16_t user ) override;

      private:
        ServerWorldSynchronizationState* pWorld;
        EventSystem* pEvents;
    };
}  // namespace quor
