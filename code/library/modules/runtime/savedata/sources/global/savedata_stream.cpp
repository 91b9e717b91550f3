/*
 * Forwards each save-data call to whichever side the stream was built with, so one body of code
 * both writes and reads. Queries, structure calls and reads go to the load state, writes go only
 * to the save state, and entity calls go to the entity context. A call that finds no matching
 * state or context returns false, 0 or SaveDataNoEntity instead of failing loudly. A stream from
 * create remembers its allocator and frees itself through destroy( true ). A stream constructed
 * directly is left to its owner.
 */
#include "savedata/sources/global/savedata_stream.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_reflection.h"

namespace quor
{
    // pOwnerAllocator is set after construction and only when allocation succeeded. So destroy(
    // true ) frees only streams that came from here, and a stream constructed any other way keeps
    // it null.
    SaveDataStream* SaveDataStream::create( MemoryAllocator* pAllocator, SaveDataLoadState* pLoad,
                                            SaveDataSaveState* pSave, SaveDataEntityContext* pEntities )
    {
        SaveDataStream* pStream =
            newObject< SaveDataStream >( pAllocator, QUOR_NEW_NAME( SaveDataStream ), pLoad, pSave, pEntities );
        if( pStream != nullptr )
        {
            pStream->pOwnerAllocator = pAllocator;
        }
        return pStream;
    }

    void SaveDataStream::destroy( bool deleteObject )
    {
        // With the flag clear, or for a stream not made by create, nothing happens. The states and
        // entity context are never released here.
        if( deleteObject && pOwnerAllocator != nullptr )
        {
            MemoryAllocator::deleteObject( pOwnerAllocator, this );
        }
    }

    bool SaveDataStream::hasError()
    {
        // The load state is asked first, so a stream given both states reports only the load side.
        // A stream with neither state counts as failed.
        if( pLoadState != nullptr )
        {
            return pLoadState->hasError();
        }
        if( pSaveState != nullptr )
        {
            return pSaveState->hasError();
        }
        return true;
    }

    ErrorId SaveDataStream::getError()
    {
        if( pLoadState != nullptr )
        {
            return pLoadState->getError();
        }
        if( pSaveState != nullptr )
        {
            return pSaveState->getError();
        }
        return ErrorId_InvalidState;
    }

    bool SaveDataStream::saveEntity( SaveDataEntityId id )
    {
        // Hands this stream to the context, so the entity is written through the same calls as
        // everything else.
        return pEntityContext != nullptr && pEntityContext->saveEntity( id, this );
    }

    SaveDataEntityId SaveDataStream::createEntityFromSaveGame( uint32_t option, const CreationParameter* pParameter )
    {
        // This stream always passes a replication flag of 0.
        return pEntityContext != nullptr ? pEntityContext->createEntityFromSaveGame( this, option, 0u, pParameter )
                                         : SaveDataNoEntity;
    }

    SaveDataEntityId SaveDataStream::createEntity( uint32_t templateCrc, const CreationParameter* pParameter,
                                                   uint32_t option )
    {
        // Arguments are put into the context's order (template, parameter, option, flag), with the
        // flag fixed at 0.
        return pEntityContext != nullptr ? pEntityContext->createEntity( templateCrc, pParameter, option, 0u )
                                         : SaveDataNoEntity;
    }

    bool SaveDataStream::hasElement( const char* pName, uint32_t elementType )
    {
        // Only a loading stream can report an element; a saving stream always answers false.
        return pLoadState != nullptr && pLoadState->hasElement( pName, elementType );
    }

    bool SaveDataStream::enterObject( const char* pName )
    {
        // Load wins when both states are set, so such a stream enters only on the load side.
        // leaveObject and leaveArray act on both sides.
        if( pLoadState != nullptr )
        {
            return pLoadState->enterObject( pName );
        }
        if( pSaveState != nullptr )
        {
            return pSaveState->beginObject( pName );
        }
        return false;
    }

    void SaveDataStream::leaveObject()
    {
        if( pLoadState != nullptr )
        {
            pLoadState->leaveObject();
        }
        if( pSaveState != nullptr )
        {
            pSaveState->endObject();
        }
    }

    bool SaveDataStream::enterArray( const char* pName )
    {
        if( pLoadState != nullptr )
        {
            return pLoadState->enterArray( pName );
        }
        if( pSaveState != nullptr )
        {
            return pSaveState->beginArray( pName );
        }
        return false;
    }

    bool SaveDataStream::nextElement()
    {
        // Iteration exists only on the load side. A saving stream returns false at once, so a loop
        // driven by nextElement runs zero times when writing.
        return pLoadState != nullptr && pLoadState->nextElement();
    }

    void SaveDataStream::leaveArray()
    {
        if( pLoadState != nullptr )
        {
            pLoadState->leaveArray();
        }
        if( pSaveState != nullptr )
        {
            pSaveState->endArray();
        }
    }

    bool SaveDataStream::writeReflectedStruct( const char* pName, const void* pValue, const char* pTypeName )
    {
        // Delegates to the reflection writer with the save state; without a save state the result
        // is false.
        return pSaveState != nullptr && SaveData::writeReflectedStruct( pSaveState, pName, pValue, pTypeName );
    }

    bool SaveDataStream::readReflectedStruct( void* pValue, const char* pName, const char* pTypeName )
    {
        if( pLoadState == nullptr )
        {
            return false;
        }
        // The stored signature is not compared: members are matched by name.
        const SaveDataReadResult result = SaveData::readReflectedStruct( nullptr, pValue, pLoadState, pName, pTypeName );
        // Partial counts as success as well as Complete; any other result from the reflection
        // reader gives false.
        return result == SaveDataReadResult_Partial || result == SaveDataReadResult_Complete;
    }

    bool SaveDataStream::writeBinary( const char* pName, const void* pBytes, uint64_t length )
    {
        return pSaveState != nullptr && pSaveState->writeBinary( pName, pBytes, length );
    }

    uint64_t SaveDataStream::readBinary( void* pBuffer, uint64_t capacity, const char* pName )
    {
        // The count comes from the load state, or 0 without one. A returned 0 alone does not tell
        // a missing load state from an empty read.
        return pLoadState != nullptr ? pLoadState->readBinary( pBuffer, capacity, pName ) : 0u;
    }

    // Each typed write is true only when there is a save state and that state accepts the value.
    bool SaveDataStream::writeBool( const char* pName, bool value )
    {
        return pSaveState != nullptr && pSaveState->writeBool( pName, value );
    }
    bool SaveDataStream::writeFloat( const char* pName, float value )
    {
        return pSaveState != nullptr && pSaveState->writeFloat( pName, value );
    }
    bool SaveDataStream::writeInt8( const char* pName, int8_t value )
    {
        return pSaveState != nullptr && pSaveState->writeInt8( pName, value );
    }
    bool SaveDataStream::writeUInt8( const char* pName, uint8_t value )
    {
        return pSaveState != nullptr && pSaveState->writeUInt8( pName, value );
    }
    bool SaveDataStream::writeInt16( const char* pName, int16_t value )
    {
        return pSaveState != nullptr && pSaveState->writeInt16( pName, value );
    }
    bool SaveDataStream::writeUInt16( const char* pName, uint16_t value )
    {
        return pSaveState != nullptr && pSaveState->writeUInt16( pName, value );
    }
    bool SaveDataStream::writeInt32( const char* pName, int32_t value )
    {
        return pSaveState != nullptr && pSaveState->writeInt32( pName, value );
    }
    bool SaveDataStream::writeUInt32( const char* pName, uint32_t value )
    {
        return pSaveState != nullptr && pSaveState->writeUInt32( pName, value );
    }
    bool SaveDataStream::writeInt64( const char* pName, int64_t value )
    {
        return pSaveState != nullptr && pSaveState->writeInt64( pName, value );
    }
    bool SaveDataStream::writeUInt64( const char* pName, uint64_t value )
    {
        return pSaveState != nullptr && pSaveState->writeUInt64( pName, value );
    }

    // Each typed read goes only through the load state. Without one it returns false before
    // *pValue is reached.
    bool SaveDataStream::readBool( bool* pValue, const char* pName )
    {
        return pLoadState != nullptr && pLoadState->readBool( pValue, pName );
    }
    bool SaveDataStream::readFloat( float* pValue, const char* pName )
    {
        return pLoadState != nullptr && pLoadState->readFloat( pValue, pName );
    }
    bool SaveDataStream::readInt8( int8_t* pValue, const char* pName )
    {
        return pLoadState != nullptr && pLoadState->readInt8( pValue, pName );
    }
    bool SaveDataStream::readUInt8( uint8_t* pValue, const char* pName )
    {
        return pLoadState != nullptr && pLoadState->readUInt8( pValue, pName );
    }
    bool SaveDataStream::readInt16( int16_t* pValue, const char* pName )
    {
        return pLoadState != nullptr && pLoadState->readInt16( pValue, pName );
    }
    bool SaveDataStream::readUInt16( uint16_t* pValue, const char* pName )
    {
        return pLoadState != nullptr && pLoadState->readUInt16( pValue, pName );
    }
    bool SaveDataStream::readInt32( int32_t* pValue, const char* pName )
    {
        return pLoadState != nullptr && pLoadState->readInt32( pValue, pName );
    }
    bool SaveDataStream::readUInt32( uint32_t* pValue, const char* pName )
    {
        return pLoadState != nullptr && pLoadState->readUInt32( pValue, pName );
    }
    bool SaveDataStream::readInt64( int64_t* pValue, const char* pName )
    {
        return pLoadState != nullptr && pLoadState->readInt64( pValue, pName );
    }
    bool SaveDataStream::readUInt64( uint64_t* pValue, const char* pName )
    {
        return pLoadState != nullptr && pLoadState->readUInt64( pValue, pName );
    }
}  // namespace quor
