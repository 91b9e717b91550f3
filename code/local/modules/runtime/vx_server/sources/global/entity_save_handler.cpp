/*
 * Saves and loads a chunk's entities through the entity system's own per-entity save. Saving walks
 * every entity that has a config component and keeps those the facts interface marks as kept with
 * their chunk and whose position encodes into the chunk being saved. It wraps each one in an
 * "Entity" object inside "EntityArray". Loading creates one entity per array element. A separate
 * helper wraps an inventory's save in a named member.
 */
#include "vx_server/sources/global/entity_save_handler.h"

#include "base/sources/global/trace.h"
#include "replication/sources/global/server_entity_system.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/entity_config_component.h"

namespace quor
{
    namespace
    {
        // The pool of ordinary entities.
        constexpr uint32_t EntitiesPool = 1u;
    }  // namespace

    bool EntitySystemEntitySaveHandler::save( SaveDataSaveState* pState )
    {
        // Failing to begin the array is not reported as a save failure. Nothing is written, and no
        // endArray follows.
        if( !pState->beginArray( "EntityArray" ) )
        {
            return true;
        }
        bool result = true;
        if( pEntities != nullptr && pEntities->isCreated() && pFacts != nullptr )
        {
            SaveDataStream stream( nullptr, pState, pEntities );
            for( EntityConfigComponent* pConfig :
                 pEntities->getEntitySystem().getComponentRange< EntityConfigComponent >() )
            {
                const EntityId id = pConfig->header.entityId;
                Vector3 position{};
                // Entities that are not kept with their chunk, or whose position cannot be read,
                // are skipped rather than counted as failures.
                if( !pFacts->isSavedWithChunk( id ) || !pFacts->getEntityPosition( &position, id ) )
                {
                    continue;
                }
                const VoxelIndex index = encodeVoxelMortonIndex( position );
                if( index == InvalidVoxelIndex || getChunkIndex( index ) != chunkIndex ||
                    !pState->beginObject( "Entity" ) )
                {
                    continue;
                }
                // saveEntity runs before the &&, so one failure does not stop later entities from
                // being saved; it only makes the result false.
                result = pEntities->saveEntity( id, &stream ) && result;
                pState->endObject();
            }
        }
        pState->endArray();
        return result;
    }

    bool EntitySystemEntitySaveHandler::load( SaveDataLoadState* pState )
    {
        if( !pState->enterArray( "EntityArray" ) )
        {
            return true;
        }
        bool result = true;
        if( pEntities != nullptr && pEntities->isCreated() )
        {
            SaveDataStream stream( pState, nullptr, pEntities );
            // The do-while creates an entity from the current element before asking for the next
            // one, so an entered array is read from its first element. A failed creation is
            // recorded and the loop goes on.
            do
            {
                if( pEntities->createEntityFromSaveGame( &stream, EntitiesPool, ReplicationRemovalMode_Destroy,
                                                         nullptr ) == InvalidEntityId )
                {
                    result = false;
                }
            } while( pState->nextElement() );
        }
        // The array is left even when the entity system was not created and nothing was read.
        pState->leaveArray();
        return result;
    }

    void savePlayerInventory( SaveDataSaveState* pState, const char* pMemberName, void* pInventory,
                              void ( *writeInventory )( SaveDataSaveState* pState, void* pInventory ) )
    {
        if( !pState->beginObject( pMemberName ) )
        {
            traceError( "[PlayerInventoryComponent::save] Failed to Open '%s' Member\n", pMemberName );
            return;
        }
        if( writeInventory != nullptr )
        {
            writeInventory( pState, pInventory );
        }
        pState->endObject();
    }
}  // namespace quor
