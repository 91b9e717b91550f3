#include "vx_world/sources/global/chunk_entities.h"

#include "componentsystem/sources/global/entity_save_load.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"

namespace quor
{
    bool ChunkEntityHandler::save( SaveDataSaveState* pState )
    {
        if( !pState->beginArray( "EntityArray" ) )
        {
            return true;
        }
        SaveDataStream stream( nullptr, pState );
        for( uint64_t i = 0u; pEntities != nullptr && i < pEntities->count; ++i )
        {
            const ChunkEntityEntry& entry = pEntities->pEntries[ i ];
            if( getChunkIndex( entry.voxelIndex ) != chunkIndex )
            {
                continue;
            }
            if( pState->beginObject( "Entity" ) )
            {
                pState->writeUInt32( "TemplateCRC", entry.templateCRC );
                serializeCreationParameterToSave( &stream, &entry.creationParameter, pParameterConfig );
                pState->endObject();
            }
            if( pState->hasError() )
            {
                return false;
            }
        }
        pState->endArray();
        return true;
    }

    bool ChunkEntityHandler::load( SaveDataLoadState* pState )
    {
        if( !pState->enterArray( "EntityArray" ) )
        {
            return true;
        }
        SaveDataStream stream( pState, nullptr );
        do
        {
            if( pEntities == nullptr || pEntities->count >= pEntities->capacity )
            {
                pState->setError( ErrorId_BufferTooSmall );
                pState->leaveArray();
                return false;
            }
            ChunkEntityEntry& entry = pEntities->pEntries[ pEntities->count++ ];
            entry = ChunkEntityEntry{};
            pState->readUInt32( &entry.templateCRC, "TemplateCRC" );
            serializeCreationParameter( &entry.creationParameter, &stream, pParameterConfig );
            if( pState->hasError() )
            {
                pState->leaveArray();
                return false;
            }
        } while( pState->nextElement() );
        pState->leaveArray();
        return true;
    }
}  // namespace quor
