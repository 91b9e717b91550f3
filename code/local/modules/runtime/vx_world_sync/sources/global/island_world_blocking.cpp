/*
 * Adapts an island's world synchronisation state and event system to the world blocking interface.
 * Voxel writes go through the sync state with IslandUser as the user, while canAddVoxelAt checks
 * for whatever user the caller names. Destroy and save-dirty requests become event data posted
 * with the WorldBlocking source. Only the destroy post reports whether the event system took it.
 */
#include "vx_world_sync/sources/global/island_world_blocking.h"

#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "vx_world_sync/sources/global/chunk_sync.h"

namespace quor
{
    namespace
    {
        constexpr const char* WorldBlockingEventSource = "WorldBlocking";
    }

    const ChunkHandler* IslandWorldBlocking::getChunks() const
    {
        // The pointer points into the sync state and stays valid only as long as pWorld does.
        return &pWorld->world.chunks;
    }

    void IslandWorldBlocking::setBlockAtIndex( uint8_t blockType, VoxelIndex index )
    {
        pWorld->setBlockAtIndex( blockType, index, IslandUser );
    }

    void IslandWorldBlocking::removeVoxel( VoxelIndex index )
    {
        pWorld->removeVoxel( index, IslandUser );
    }

    bool IslandWorldBlocking::postDestroyEvent( EntityId entityId, bool dropLoot )
    {
        DestroyEventData data{};
        data.entityId = entityId;
        data.dropLoot = dropLoot;
        return pEvents->postEventData( data, WorldBlockingEventSource );
    }

    void IslandWorldBlocking::postMarkAsDirtyForSave( EntityId entityId )
    {
        MarkAsDirtyForSaveEventData data{};
        data.entityId = entityId;
        pEvents->postEventData( data, WorldBlockingEventSource );
    }

    bool IslandWorldBlocking::canAddVoxelAt( VoxelIndex index, uint16_t user )
    {
        return pWorld->canAddVoxelAt( index, user );
    }
}  // namespace quor
