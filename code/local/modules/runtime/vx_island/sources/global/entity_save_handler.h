#pragma once

// The island's live entities in its chunk blobs: saving a chunk writes the entities that stand in it and are kept
// with their chunk; loading a chunk creates the entities its blob holds. Each entity is stored in one blob only, the
// one of the chunk it stands in: the handler remembers which blob holds each entity, so that an entity that moved is
// written into its new chunk and out of its old one in the same save step, and a change marks the chunk to save.

#include "vx_island/sources/global/island_saving.h"
#include "vx_world/sources/global/chunk_entities.h"
#include "vx_world/sources/global/voxel_index.h"

#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class ServerEntitySystem;

    // What the handler asks of the island about one entity.
    class ChunkEntityFacts
    {
      public:
        // The entity's configuration says it is saved with its chunk.
        virtual bool isSavedWithChunk( EntityId id ) = 0;
        // pOrientation may be null.
        virtual bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id ) = 0;
        bool getEntityPosition( Vector3* pPosition, EntityId id )
        {
            return getEntityTransform( pPosition, nullptr, id );
        }
        // Entity ids are handed out anew when an island loads, so the link between a spawner and the entity it holds
        // is stored as the voxel the spawner stands in. The first answers that voxel for a held entity; the second
        // hands a loaded entity back to a free spawner in that voxel (false when there is none). Islands without
        // spawners keep the defaults.
        virtual VoxelIndex findHoldingSpawnerVoxel( EntityId id )
        {
            (void)id;
            return InvalidVoxelIndex;
        }
        virtual bool linkToSpawnerAt( VoxelIndex spawnerVoxel, EntityId id )
        {
            (void)spawnerVoxel;
            (void)id;
            return false;
        }

      protected:
        ~ChunkEntityFacts() = default;
    };

    class EntitySystemEntitySaveHandler final : public EntitySaveHandler, public EntityChunkMarker
    {
      public:
        static constexpr uint32_t MaxCompanionChunks = 64u;

        EntitySystemEntitySaveHandler( ServerEntitySystem* pServerEntities, ChunkEntityFacts* pEntityFacts )
            : pEntities( pServerEntities ), pFacts( pEntityFacts )
        {
        }
        ~EntitySystemEntitySaveHandler() override { destroy(); }
        EntitySystemEntitySaveHandler( const EntitySystemEntitySaveHandler& ) = delete;
        EntitySystemEntitySaveHandler& operator=( const EntitySystemEntitySaveHandler& ) = delete;

        // The table of the blob that holds each entity id; false when memory is short. Without it the handler still
        // saves and loads, but marks nothing and names no companion chunk.
        bool create( MemoryAllocator* pAllocator, uint64_t entityIdCount );
        void destroy();

        // Begins "EntityArray" (nothing is written when it cannot be begun) and writes every live entity with a
        // "Config Component" that is kept with its chunk and stands in the chunk being saved, each as an "Entity"
        // object with its creation parameters at its current position and orientation; false when any of them could
        // not be saved.
        bool save( SaveDataSaveState* pState ) override;
        // One entity from each element of "EntityArray" (the default pool, no creation parameters); false when one
        // could not be made, true also when the chunk has no array.
        bool load( SaveDataLoadState* pState ) override;
        // Marks the chunks of changed entities, of entities that moved out of the blob that holds them (both chunks),
        // of new ones and of those that left the island; records are made for chunks that have none.
        void markChangedChunks( ChunkHandler* pChunks ) override;
        ChunkIndex takeCompanionChunk() override;

        // A live entity kept with its chunk changed: its chunk is saved with the next save. Players (ids 0..3) are
        // stored with their character instead.
        void markChunkAtEntityChanged( uint16_t entityId ) override;
        // The entity leaves the island: the blob that holds it is written again without it.
        void forgetEntity( EntityId id );
        // For ServerEntitySystem::setRemovalListener, with the handler as context.
        static void onEntityRemoved( EntityId id, void* pContext );
        // After the island's chunks are loaded and before any spawner spawns: every loaded entity that a spawner held
        // when it was saved goes back to the spawner in the stored voxel, so that the spawner does not spawn a second
        // one. Returns how many were linked.
        uint32_t relinkSpawnedEntities();

      private:
        // The chunk the entity is to be stored in; InvalidChunkIndex when it is not kept with a chunk, has no
        // position or stands outside the voxel space.
        ChunkIndex findEntityChunk( EntityId id, Vector3* pPosition, Quaternion* pOrientation );
        void markChunk( ChunkIndex index );
        void addCompanion( ChunkIndex index );

        ServerEntitySystem* pEntities;
        ChunkEntityFacts* pFacts;
        MemoryAllocator* pTableAllocator = nullptr;
        ChunkIndex* pStoredChunks = nullptr;  // per entity id: the chunk whose blob holds it, or InvalidChunkIndex
        // Per entity id: the voxel of the spawner that held it when it was saved, until relinkSpawnedEntities.
        VoxelIndex* pLoadedSpawnerVoxels = nullptr;
        SaveDataLoadState* pLoadingState = nullptr;  // the blob being loaded, while its entities are made
        uint64_t storedChunkCount = 0u;
        uint64_t markedChunks[ ChunkIndexCount / 64u ] = {};
        ChunkIndex companions[ MaxCompanionChunks ] = {};
        uint32_t companionCount = 0u;
    };

    // Writes an inventory as the named member of an entity's save; the member could not be begun: traced, nothing
    // written. writeInventory writes the inventory's own members (the inventory code's save).
    void savePlayerInventory( SaveDataSaveState* pState, const char* pMemberName, void* pInventory,
                              void ( *writeInventory )( SaveDataSaveState* pState, void* pInventory ) );
}  // namespace quor
