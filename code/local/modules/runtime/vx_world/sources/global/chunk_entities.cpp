/*
 * Stores a chunk's entities in the "EntityArray" of that chunk's blob. save writes only those
 * entries of the shared list whose voxel index falls in the handler's current chunkIndex. load
 * appends the entries it reads to the end of the same list and stops with an error when the list
 * is full. markChangedChunks runs before the chunk walk and gives every entity's chunk a record,
 * so the walk reaches that chunk. Each element is one object holding "TemplateCRC" and the
 * creation parameters.
 */
#include "vx_world/sources/global/chunk_entities.h"

#include "entity/sources/global/entity_save_load.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "vx_world/sources/global/chunk_storage.h"

namespace quor
{
    bool writeChunkEntity( SaveDataSaveState* pState, const ChunkEntityEntry& entry,
                           const EntityCreationParameterConfig* pConfig )
    {
        // When beginObject fails nothing is written, and the answer depends only on the state's
        // error flag.
        if( pState->beginObject( "Entity" ) )
        {
            // The stream has no load side, so the shared creation-parameter code writes through
            // it.
            SaveDataStream stream( nullptr, pState );
            pState->writeUInt32( "TemplateCRC", entry.templateCRC );
            serializeCreationParameterToSave( &stream, &entry.creationParameter, pConfig );
            pState->endObject();
        }
        return !pState->hasError();
    }

    bool readChunkEntity( ChunkEntityEntry* pEntry, SaveDataLoadState* pState,
                          const EntityCreationParameterConfig* pConfig )
    {
        // This is the writer's mirror: the stream has only a load side, so the same coding reads.
        SaveDataStream stream( pState, nullptr );
        *pEntry = ChunkEntityEntry{};
        pState->readUInt32( &pEntry->templateCRC, "TemplateCRC" );
        serializeCreationParameter( &pEntry->creationParameter, &stream, pConfig );
        return !pState->hasError();
    }

    bool ChunkEntityHandler::save( SaveDataSaveState* pState )
    {
        // A blob without the array holds no entities, which is not an error.
        if( !pState->beginArray( "EntityArray" ) )
        {
            return true;
        }
        for( uint64_t i = 0u; pEntities != nullptr && i < pEntities->count; ++i )
        {
            const ChunkEntityEntry& entry = pEntities->pEntries[ i ];
            // Entries of other chunks are skipped, and a failed write stops the whole save at
            // once.
            if( getChunkIndex( entry.voxelIndex ) == chunkIndex && !writeChunkEntity( pState, entry, pParameterConfig ) )
            {
                return false;
            }
        }
        pState->endArray();
        return true;
    }

    void ChunkEntityHandler::markChangedChunks( ChunkHandler* pChunks )
    {
        for( uint64_t i = 0u; pEntities != nullptr && i < pEntities->count; ++i )
        {
            const VoxelIndex index = pEntities->pEntries[ i ].voxelIndex;
            // An entry without a position is given InvalidChunkIndex and is then tested like any
            // other chunk.
            const ChunkIndex chunk = index != InvalidVoxelIndex ? getChunkIndex( index ) : InvalidChunkIndex;
            // Outside the island box no blob can hold it.
            if( pChunks->isInBox( chunk ) )
            {
                pChunks->getOrCreateChunk( chunk );
            }
        }
    }

    bool ChunkEntityHandler::load( SaveDataLoadState* pState )
    {
        if( !pState->enterArray( "EntityArray" ) )
        {
            return true;
        }
        // One element is read before nextElement is asked for the next one.
        do
        {
            // A missing or full list stops the load with ErrorId_BufferTooSmall instead of writing
            // past capacity.
            if( pEntities == nullptr || pEntities->count >= pEntities->capacity )
            {
                pState->setError( ErrorId_BufferTooSmall );
                pState->leaveArray();
                return false;
            }
            // The count is advanced before the read, so the entry is counted whether or not the
            // read succeeds.
            if( !readChunkEntity( &pEntities->pEntries[ pEntities->count++ ], pState, pParameterConfig ) )
            {
                pState->leaveArray();
                return false;
            }
        } while( pState->nextElement() );
        pState->leaveArray();
        return true;
    }
}  // namespace quor
