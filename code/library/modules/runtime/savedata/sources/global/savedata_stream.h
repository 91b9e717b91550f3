#pragma once

// One set of calls over a load state or a save state, so that code that saves and loads (entities, components,
// character data) is written once for both directions. It owns nothing it points to.

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class SaveDataStream;
    struct SaveDataLoadState;
    struct SaveDataSaveState;
    struct CreationParameter;  // the entity layer's creation parameters, passed through untouched

    // The entity id of the entity layer; 0xffff is none.
    using SaveDataEntityId = uint16_t;
    constexpr SaveDataEntityId SaveDataNoEntity = 0xffffu;

    // What the stream's entity calls reach: the entity system of one island. The entity layer implements it, so
    // that this layer needs nothing of entities.
    class SaveDataEntityContext
    {
      public:
        // False for an id that names no live entity.
        virtual bool saveEntity( SaveDataEntityId id, SaveDataStream* pStream ) = 0;
        // Reads the entity at the stream's current element; option is the default id pool.
        virtual SaveDataEntityId createEntityFromSaveGame( SaveDataStream* pStream, uint32_t option,
                                                           uint32_t replicationFlag,
                                                           const CreationParameter* pParameter ) = 0;
        virtual SaveDataEntityId createEntity( uint32_t templateCrc, const CreationParameter* pParameter,
                                               uint32_t option, uint32_t replicationFlag ) = 0;

      protected:
        ~SaveDataEntityContext() = default;
    };

    class SaveDataStream
    {
      public:
        SaveDataStream( SaveDataLoadState* pLoad, SaveDataSaveState* pSave, SaveDataEntityContext* pEntities = nullptr )
            : pLoadState( pLoad ), pSaveState( pSave ), pEntityContext( pEntities )
        {
        }
        virtual ~SaveDataStream() = default;
        SaveDataStream( const SaveDataStream& ) = delete;
        SaveDataStream& operator=( const SaveDataStream& ) = delete;

        // Releases nothing it points to; with the flag set a stream made by create frees itself.
        virtual void destroy( bool deleteObject );
        // With neither state set: true, and "invalid state".
        virtual bool hasError();
        virtual ErrorId getError();

        // The entity calls; without an entity context: false or no entity (0xffff).
        virtual bool saveEntity( SaveDataEntityId id );
        virtual SaveDataEntityId createEntityFromSaveGame( uint32_t option, const CreationParameter* pParameter );
        virtual SaveDataEntityId createEntity( uint32_t templateCrc, const CreationParameter* pParameter,
                                               uint32_t option );

        virtual bool hasElement( const char* pName, uint32_t elementType );
        // Enters the named object of the load state, else begins it in the save state.
        virtual bool enterObject( const char* pName );
        // Leaves in both states when both are set.
        virtual void leaveObject();
        virtual bool enterArray( const char* pName );
        virtual bool nextElement();
        virtual void leaveArray();

        virtual bool writeReflectedStruct( const char* pName, const void* pValue, const char* pTypeName );
        // True when every member was read or members are missing after some were read (results 2 and 3); the
        // stored signature CRC is dropped.
        virtual bool readReflectedStruct( void* pValue, const char* pName, const char* pTypeName );

        virtual bool writeBinary( const char* pName, const void* pBytes, uint64_t length );
        virtual uint64_t readBinary( void* pBuffer, uint64_t capacity, const char* pName );

        virtual bool writeBool( const char* pName, bool value );
        virtual bool writeFloat( const char* pName, float value );
        virtual bool writeInt8( const char* pName, int8_t value );
        virtual bool writeUInt8( const char* pName, uint8_t value );
        virtual bool writeInt16( const char* pName, int16_t value );
        virtual bool writeUInt16( const char* pName, uint16_t value );
        virtual bool writeInt32( const char* pName, int32_t value );
        virtual bool writeUInt32( const char* pName, uint32_t value );
        virtual bool writeInt64( const char* pName, int64_t value );
        virtual bool writeUInt64( const char* pName, uint64_t value );

        virtual bool readBool( bool* pValue, const char* pName );
        virtual bool readFloat( float* pValue, const char* pName );
        virtual bool readInt8( int8_t* pValue, const char* pName );
        virtual bool readUInt8( uint8_t* pValue, const char* pName );
        virtual bool readInt16( int16_t* pValue, const char* pName );
        virtual bool readUInt16( uint16_t* pValue, const char* pName );
        virtual bool readInt32( int32_t* pValue, const char* pName );
        virtual bool readUInt32( uint32_t* pValue, const char* pName );
        virtual bool readInt64( int64_t* pValue, const char* pName );
        virtual bool readUInt64( uint64_t* pValue, const char* pName );

        // A stream in memory of its own (freed by destroy( true )).
        static SaveDataStream* create( MemoryAllocator* pAllocator, SaveDataLoadState* pLoad, SaveDataSaveState* pSave,
                                       SaveDataEntityContext* pEntities );

        SaveDataLoadState* pLoadState;
        SaveDataSaveState* pSaveState;
        SaveDataEntityContext* pEntityContext;
        MemoryAllocator* pOwnerAllocator = nullptr;  // set by create only
    };
}  // namespace quor
