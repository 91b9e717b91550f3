#pragma once

// The entity system of one island as the save-data stream reaches it, without replication (the server entity
// system adds that): saving an entity into the stream, creating one from a saved document or from a template.

#include "entity/sources/global/entity_system.h"

#include "savedata/sources/global/savedata_stream.h"

namespace quor
{
    static_assert( sizeof( SaveDataEntityId ) == sizeof( EntityId ) && SaveDataNoEntity == InvalidEntityId );

    struct EntitySaveContext final : SaveDataEntityContext
    {
        EntitySystem* pEntitySystem = nullptr;

        void create( EntitySystem* pSystem ) { pEntitySystem = pSystem; }
        void destroy() { pEntitySystem = nullptr; }

        // False for an id that names no live entity.
        bool saveEntity( SaveDataEntityId id, SaveDataStream* pStream ) override;
        // Reads "IdPool" (else the default pool) and "TemplateCRC" at the stream's current element; 0xffff when no
        // entity could be made.
        SaveDataEntityId createEntityFromSaveGame( SaveDataStream* pStream, uint32_t defaultPool,
                                                   uint32_t replicationFlag,
                                                   const CreationParameter* pParameter ) override;
        // 0xffff for a template CRC of 0 or one that names no template.
        SaveDataEntityId createEntity( uint32_t templateCrc, const CreationParameter* pParameter, uint32_t pool,
                                       uint32_t replicationFlag ) override;
    };
}  // namespace quor
