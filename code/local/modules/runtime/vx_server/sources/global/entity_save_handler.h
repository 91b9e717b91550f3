#pragma once

// The island's live entities in its chunk blobs: saving a chunk writes the entities that stand in it and are kept
// with their chunk; loading a chunk creates the entities its blob holds.

#include "vx_world/sources/global/chunk_entities.h"

#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    class ServerEntitySystem;

    // What the handler asks of the island about one entity.
    class ChunkEntityFacts
    {
      public:
        // The entity's configuration says it is saved with its chunk.
        virtual bool isSavedWithChunk( EntityId id ) = 0;
        virtual bool getEntityPosition( Vector3* pPosition, EntityId id ) = 0;

      protected:
        ~ChunkEntityFacts() = default;
    };

    class EntitySystemEntitySaveHandler final : public EntitySaveHandler
    {
      public:
        EntitySystemEntitySaveHandler( ServerEntitySystem* pServerEntities, ChunkEntityFacts* pEntityFacts )
            : pEntities( pServerEntities ), pFacts( pEntityFacts )
        {
        }

        // Begins "EntityArray" (nothing is written when it cannot be begun) and writes every live entity with a
        // "Config Component" that is kept with its chunk and stands in the chunk being saved, each as an "Entity"
        // object; false when any of them could not be saved.
        bool save( SaveDataSaveState* pState ) override;
        // One entity from each element of "EntityArray" (the default pool, no creation parameters); false when one
        // could not be made, true also when the chunk has no array.
        bool load( SaveDataLoadState* pState ) override;

      private:
        ServerEntitySystem* pEntities;
        ChunkEntityFacts* pFacts;
    };

    // Writes an inventory as the named member of an entity's save; the member could not be begun: traced, nothing
    // written. writeInventory writes the inventory's own members (the inventory code's save).
    void savePlayerInventory( SaveDataSaveState* pState, const char* pMemberName, void* pInventory,
                              void ( *writeInventory )( SaveDataSaveState* pState, void* pInventory ) );
}  // namespace quor
