/*
 * Connects the entity system to the save-data stream's entity context. Each call first checks that
 * a system is attached, and a stream where one is needed. It then hands the work to the
 * stream-generic save and load functions or to createEntity, and it ignores the replication flag.
 */
#include "entity/sources/global/entity_save_context.h"

#include "entity/sources/global/entity_save_load.h"

namespace quor
{
    bool EntitySaveContext::saveEntity( SaveDataEntityId id, SaveDataStream* pStream )
    {
        return pEntitySystem != nullptr && pStream != nullptr && quor::saveEntity( pEntitySystem, id, pStream );
    }

    SaveDataEntityId EntitySaveContext::createEntityFromSaveGame( SaveDataStream* pStream, uint32_t defaultPool,
                                                                   uint32_t /*replicationFlag*/,
                                                                   const CreationParameter* pParameter )
    {
        if( pEntitySystem == nullptr || pStream == nullptr )
        {
            return InvalidEntityId;
        }
        // A default beyond every pool is no pool: only a saved "IdPool" can name one then.
        const uint16_t pool = defaultPool < 0xffffu ? uint16_t( defaultPool ) : uint16_t( 0xffffu );
        return quor::createEntityFromSaveGame( pEntitySystem, pStream, pool, pParameter );
    }

    SaveDataEntityId EntitySaveContext::createEntity( uint32_t templateCrc, const CreationParameter* pParameter,
                                                       uint32_t pool, uint32_t /*replicationFlag*/ )
    {
        if( pEntitySystem == nullptr || templateCrc == 0u || pEntitySystem->getTemplateData( templateCrc ) == nullptr ||
            pool > 0xffffu )
        {
            return InvalidEntityId;
        }
        // The template is looked up first, so an unknown CRC never reaches createEntity, which
        // would queue it as a pending creation. Passing true runs the initialize callbacks.
        return pEntitySystem->createEntity( templateCrc, pParameter, uint16_t( pool ), true );
    }
}  // namespace quor
