#pragma once

// The one object through which game code reads and writes saved documents: container commands forwarded to the
// save-data system, container locks, and load and save states that turn a blob (or caller memory) into a binary
// document and back.

#include "base/sources/global/error.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/native_thread.h"
#include "bson/sources/global/bson_document.h"
#include "bson/sources/global/bson_write_stream.h"
#include "savedata/sources/global/savedata_system.h"
#include "savedata/sources/global/savedata_tables.h"
#include "savedata/sources/global/savedata_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct SaveDataHandler;
    struct SaveDataLoadState;
    struct SaveDataSaveState;

    // What a container id's key starts with.
    enum SaveContainerKind : uint8_t
    {
        SaveContainerKind_None = 0,
        SaveContainerKind_Universe = 3,
        SaveContainerKind_Island = 4,
        SaveContainerKind_ServerData = 5,
        SaveContainerKind_Other = 6,
    };

    // The 16-byte key of a container id as the builders below fill it.
    struct SaveContainerKeyLayout
    {
        uint8_t kind;
        uint8_t zero[ 3 ];
        uint8_t kindBytes[ 4 ];  // universe: 0, 0, 0, universe id; island: universe, planet, cluster, island id
        uint64_t kindValue;
    };
    static_assert( sizeof( SaveContainerKeyLayout ) == 16u );
    static_assert( offsetof( SaveContainerKeyLayout, kind ) == 0u );
    static_assert( offsetof( SaveContainerKeyLayout, zero ) == 1u );
    static_assert( offsetof( SaveContainerKeyLayout, kindBytes ) == 4u );
    static_assert( offsetof( SaveContainerKeyLayout, kindValue ) == 8u );
    static_assert( offsetof( SaveContainerId, userHandle ) == 0u );
    static_assert( offsetof( SaveContainerId, key ) == 4u );
    static_assert( sizeof( SaveContainerId ) == 20u );

    SaveContainerId makeUniverseContainerId( UserHandle user, uint8_t universeId, uint64_t value );
    SaveContainerId makeIslandContainerId( UserHandle user, uint8_t universeId, uint8_t planetId, uint8_t clusterId,
                                           uint8_t islandId, uint64_t value );
    SaveContainerId makeServerContainerId( UserHandle user );
    // Builders the server does not call: kind 0, kind 6, a kind given as a number (stored plus one), and an id
    // whose kind bytes and value arrive byte-swapped.
    SaveContainerId makeEmptyKindContainerId( UserHandle user, uint64_t value );
    SaveContainerId makeOtherContainerId( UserHandle user, uint32_t kindBytes, uint64_t value );
    SaveContainerId makeNumberedContainerId( UserHandle user, uint8_t kindNumber, uint64_t value );
    SaveContainerId makeSwappedContainerId( UserHandle user, uint8_t kind, uint32_t swappedKindBytes,
                                            uint64_t swappedValue );
    // The key read back through the layout.
    SaveContainerKeyLayout getSaveContainerKeyLayout( const SaveContainerId& id );

    // The tags of the server's blobs: four characters, the first in the lowest byte.
    constexpr SaveBlobTag SaveBlobTag_UniverseHeader = makeSaveBlobTag( 'U', 'S', 'H', 'D' );
    constexpr SaveBlobTag SaveBlobTag_PlanetHeader = makeSaveBlobTag( 'P', 'T', 'H', 'D' );
    constexpr SaveBlobTag SaveBlobTag_CustomIslandPlanetInfo = makeSaveBlobTag( 'C', 'I', 'P', 'I' );
    constexpr SaveBlobTag SaveBlobTag_IslandHeader = makeSaveBlobTag( 'I', 'L', 'H', 'D' );
    constexpr SaveBlobTag SaveBlobTag_IslandAnalyses = makeSaveBlobTag( 'I', 'L', 'A', 'S' );
    constexpr SaveBlobTag SaveBlobTag_VoxelChunk = makeSaveBlobTag( 'B', 'K', 'C', 'K' );
    constexpr SaveBlobTag SaveBlobTag_FluidChunk = makeSaveBlobTag( 'F', 'L', 'C', 'K' );
    constexpr SaveBlobTag SaveBlobTag_QuestContexts = makeSaveBlobTag( 's', '_', 'q', 'u' );
    constexpr SaveBlobTag SaveBlobTag_ServerData = makeSaveBlobTag( 'D', 'S', 'D', 'B' );
    constexpr SaveBlobTag SaveBlobTag_Character = makeSaveBlobTag( 'C', 'H', 'A', 'R' );
    static_assert( SaveBlobTag_QuestContexts == 0x75715F73u );

    // Container types of SaveDataHandler::openContainer; they choose the write-back delay.
    enum SaveContainerType : uint32_t
    {
        SaveContainerType_Universe = 2,
        SaveContainerType_Island = 3,
        SaveContainerType_ServerData = 4,
    };
    // In nanoseconds: 0 → 60 s, 1 → 120 s, 2 → 60 s, 3 → 10 s, 4 → 300 s, 5 → 10 s, above 5 → 0.
    uint64_t getSaveContainerWriteBackDelay( uint32_t containerType );

    // hasElement's type that matches every element type.
    constexpr uint32_t SaveDataAnyElementType = 127u;
    // The levels a load state can enter.
    constexpr uint32_t SaveDataLoadStateStackSize = 64u;

    // The prefix of a blob that holds the snappy compression of a document.
    constexpr uint8_t SaveDataSnappyMagic[ 4 ] = { 'S', 'N', 'P', 'Y' };
    // The largest document an "SNPY" blob may unpack to: a stored length above it is refused before anything is
    // allocated.
    constexpr uint64_t SaveDataMaximumUncompressedSize = BsonMaximumDocumentSize;

    // {pointer, size} of bytes the caller owns (or that a state was opened over).
    struct SaveDataBytes
    {
        const uint8_t* pData;
        uint64_t size;
    };

    // A lock on one container for the duration of one piece of work; unlocks when it goes out of scope.
    struct SaveDataContainerLock
    {
        MemoryAllocator* pAllocator = nullptr;
        SaveDataHandler* pHandler = nullptr;
        SaveDataSystem* pSystem = nullptr;
        ErrorId error = ErrorId_InvalidState;
        SaveDataContainer* pToken = nullptr;

        SaveDataContainerLock() = default;
        ~SaveDataContainerLock();
        SaveDataContainerLock( SaveDataContainerLock&& other ) noexcept;
        SaveDataContainerLock& operator=( SaveDataContainerLock&& other ) noexcept;
        SaveDataContainerLock( const SaveDataContainerLock& ) = delete;
        SaveDataContainerLock& operator=( const SaveDataContainerLock& ) = delete;

        bool isLocked() const { return pToken != nullptr; }
        // How far the container's writes have come (SaveDataSystem::getContainerWriteProgress).
        SaveDataWriteProgress getWriteProgress() const;
        ErrorId getError() const { return error; }
        void unlock();

        bool hasBlob( SaveBlobId id );
        void deleteBlob( SaveBlobId id );
        void clearBlobs();
        // The number of blobs with the tag; their ids go into the list up to its capacity.
        uint32_t listBlobKeys( SaveBlobIdArray* pKeys, SaveBlobTag tag );
        uint32_t listAllBlobKeys( SaveBlobIdArray* pKeys );
        ErrorId importImage( const void* pImage, uint64_t size );
        SaveDataExportResult takeExportResult();

        // None when the blob is missing or cannot be decompressed or parsed.
        SaveDataLoadState* openLoadState( SaveBlobId id );
        void closeLoadState( SaveDataLoadState* pState );
        // None when no state could be taken.
        SaveDataSaveState* openSaveState( SaveBlobId id );
        // True when the document replaced the blob; the state is released in every case.
        bool closeSaveState( SaveDataSaveState* pState );
    };

    // A read cursor over a parsed document.
    struct SaveDataLoadState
    {
        MemoryAllocator* pAllocator;
        SaveBlobId blobId;     // 0 for custom states
        const uint8_t* pData;  // not owned; the document holds copies of everything it needs
        uint64_t size;
        uint8_t error;
        BsonDocument document;
        BsonElementIndex current;  // BsonNoElement: none
        BsonElementIndex* pStack;
        uint32_t depth;

        // Navigation.
        bool enterObject( const char* pName );
        bool leaveObject();
        bool enterArray( const char* pName );
        bool nextElement();
        bool leaveArray();
        bool hasElement( const char* pName, uint32_t elementType = SaveDataAnyElementType );

        // Reads of a member of the current element: false, with the output untouched, when it is missing; a
        // member of another element type reads as 0 and answers true.
        bool readBool( bool* pValue, const char* pName );
        bool readFloat( float* pValue, const char* pName );
        bool readInt8( int8_t* pValue, const char* pName );
        bool readUInt8( uint8_t* pValue, const char* pName );
        bool readInt16( int16_t* pValue, const char* pName );
        bool readUInt16( uint16_t* pValue, const char* pName );
        bool readInt32( int32_t* pValue, const char* pName );
        bool readUInt32( uint32_t* pValue, const char* pName );
        bool readInt64( int64_t* pValue, const char* pName );
        bool readUInt64( uint64_t* pValue, const char* pName );
        // Copies at most capacity bytes; answers the stored length (0 when missing or not binary).
        uint64_t readBinary( void* pBuffer, uint64_t capacity, const char* pName );
        // The text cut to fit the buffer, always terminated when the capacity is not 0.
        bool readString( char* pBuffer, uint64_t capacity, const char* pName );

        bool hasError() const { return error != ErrorId_Ok; }
        ErrorId getError() const { return ErrorId( error ); }
        const char* getErrorText() const { return quor::getErrorText( getError() ); }
        void setError( ErrorId newError );  // keeps the first
        SaveDataBytes getBlobData() const { return SaveDataBytes{ pData, size }; }

        // A single enum value stored as {"T": type name, "V": value name} (savedata_reflection.cpp): false when the
        // object or either text is missing or names no type or value.
        bool readEnum( int64_t* pValue, const char* pName );

        // The element whose members the reads look up.
        BsonElementIndex getCurrentElement() const { return current; }
    };

    // Collects a new document; its bytes replace a blob (or go to the caller) when the state is closed.
    struct SaveDataSaveState
    {
        MemoryAllocator* pAllocator;
        SaveBlobId blobId;  // 0 for custom states
        ErrorId error;
        MemoryWriteStream memoryStream;
        BsonWriteStream writer;

        bool beginObject( const char* pName );
        void endObject();
        // Entries of an array are objects begun with the empty name.
        bool beginArray( const char* pName );
        void endArray();

        // False, with nothing written, once the writer's target has an error; a write that fails the target makes
        // that error the state's.
        bool writeBool( const char* pName, bool value );
        bool writeFloat( const char* pName, float value );
        bool writeInt8( const char* pName, int8_t value );
        bool writeUInt8( const char* pName, uint8_t value );
        bool writeInt16( const char* pName, int16_t value );
        bool writeUInt16( const char* pName, uint16_t value );
        bool writeInt32( const char* pName, int32_t value );
        bool writeUInt32( const char* pName, uint32_t value );
        bool writeInt64( const char* pName, int64_t value );
        bool writeUInt64( const char* pName, uint64_t value );
        bool writeString( const char* pName, const char* pText );
        bool writeBinary( const char* pName, const void* pBytes, uint64_t length );

        // Replaces the document by bytes that are no document (the raw character blob).
        void writeRawBytes( const void* pBytes, uint64_t length );

        // A single enum value by name (savedata_reflection.cpp): false, with nothing written, when the type or the
        // value's name is unknown.
        bool writeEnum( const char* pName, int64_t value, const char* pTypeName );

        // Copies a named object, or a named array of objects, of the load state's current element.
        bool copyObjectFrom( SaveDataLoadState* pSource, const char* pName );
        bool copyArrayFrom( SaveDataLoadState* pSource, const char* pName );

        bool hasError() const { return error != ErrorId_Ok; }
        ErrorId getError() const { return error; }
        void setError( ErrorId newError );  // keeps the first

        // The writer's target has failed: every further write is refused.
        bool hasWriterError() const { return writer.pTarget == nullptr || writer.pTarget->error != ErrorId_Ok; }
    };

    namespace SaveData
    {
        // Finishes the document: its bytes in the state's memory stream, or {null, 0} (traced) when the writer or
        // the stream has failed.
        SaveDataBytes finalize( SaveDataSaveState* pState );

        // The writes without an answer, straight into a writer.
        void writeBool( BsonWriteStream* pWriter, const char* pName, bool value );
        void writeFloat( BsonWriteStream* pWriter, const char* pName, float value );
        void writeInt8( BsonWriteStream* pWriter, const char* pName, int8_t value );
        void writeUInt8( BsonWriteStream* pWriter, const char* pName, uint8_t value );
        void writeInt16( BsonWriteStream* pWriter, const char* pName, int16_t value );
        void writeUInt16( BsonWriteStream* pWriter, const char* pName, uint16_t value );
        void writeInt32( BsonWriteStream* pWriter, const char* pName, int32_t value );
        void writeUInt32( BsonWriteStream* pWriter, const char* pName, uint32_t value );
        void writeInt64( BsonWriteStream* pWriter, const char* pName, int64_t value );
        void writeUInt64( BsonWriteStream* pWriter, const char* pName, uint64_t value );
        void writeString( BsonWriteStream* pWriter, const char* pName, const char* pText );
        void writeBinary( BsonWriteStream* pWriter, const char* pName, const void* pBytes, uint64_t length );

        // The bytes to parse: the bytes themselves, or the unpacked content of an "SNPY" blob in a buffer from the
        // allocator (pOwned, freed by the caller). error is "compression error" for a bad stored length or a
        // failed decompression, "out of memory" when the buffer cannot be had.
        struct UnpackedBytes
        {
            ErrorId error;
            const uint8_t* pData;
            uint64_t size;
            uint8_t* pOwned;
        };
        UnpackedBytes unpackSnappyBlob( MemoryAllocator* pAllocator, const void* pBytes, uint64_t size );
    }  // namespace SaveData

    // A memory stream with a writer over it: a save state without a pool.
    struct SaveDataMemoryWriter
    {
        MemoryWriteStream memoryStream;
        BsonWriteStream writer;

        bool create( MemoryAllocator* pAllocator );
        void destroy();
    };

    // A read stream over bytes with the "SNPY" handling of the load states; the decompression buffer (if any) is
    // freed by close.
    struct SaveDataReadStream
    {
        MemoryAllocator* pAllocator = nullptr;
        MemoryReadStream stream;
        uint8_t* pUnpacked = nullptr;

        void close();
    };
    // False (with the stream recording the error) when the bytes cannot be unpacked.
    bool openSnappyAwareReadStream( SaveDataReadStream* pStream, MemoryAllocator* pAllocator, const void* pBytes,
                                    uint64_t size );

    struct SaveDataHandler
    {
        static constexpr uint64_t StatesPerBlock = 4u;

        MemoryAllocator* pAllocator = nullptr;
        SaveDataSystem* pSystem = nullptr;
        SaveDataRecordPool loadStatePool;
        SaveDataRecordPool saveStatePool;
        Mutex poolMutex;

        // False (and an empty handler) when the pool mutex cannot be created.
        bool create( MemoryAllocator* pMemoryAllocator, SaveDataSystem* pSaveDataSystem );
        // Frees every pool block; states still open are lost.
        void destroy();

        // The expectation judges the file's image on every read (a refused one is handled as a damaged file).
        void openContainer( const SaveContainerId& id, uint32_t containerType, bool readOnly,
                            const SaveContainerImageExpectation& expectation = {} );
        void closeContainer( const SaveContainerId& id );
        void eraseContainer( const SaveContainerId& id );
        void flushContainer( const SaveContainerId& id );
        void exportContainer( const SaveContainerId& id, MemoryAllocator* pImageAllocator );
        bool isIdle();
        // How many containers were closed without their last changes (they could not be written) since the start.
        uint32_t getUnwrittenContainerCount();
        // Blocks until every container is written.
        void flushAll();

        // Without wait a locked container answers "in use" and one still opening "time out" (try again later).
        SaveDataContainerLock lockContainer( const SaveContainerId& id, bool wait );

        // States over caller memory.
        SaveDataLoadState* openCustomLoadState( const void* pBytes, uint64_t size );
        void closeCustomLoadState( SaveDataLoadState* pState );
        SaveDataSaveState* openCustomSaveState();
        // The document (or "SNPY" and its snappy form when compress is set and that is shorter) in a block of
        // exactly its length from the output allocator, or {null, 0}; the state is released in every case.
        SaveDataBytes closeCustomSaveState( SaveDataSaveState* pState, MemoryAllocator* pOutputAllocator,
                                            bool compress );
        // The same into the caller's buffer (at most its capacity); answers the chosen form's length, so an answer
        // above the capacity means the buffer was too small. 0 when the document failed.
        uint64_t finishCustomSaveState( SaveDataSaveState* pState, void* pBuffer, uint64_t capacity, bool compress );

        // Pool internals, shared with the container lock.
        SaveDataLoadState* openLoadStateOver( SaveBlobId id, const void* pBytes, uint64_t size );
        void releaseLoadState( SaveDataLoadState* pState );
        SaveDataSaveState* takeSaveState( SaveBlobId id );
        void releaseSaveState( SaveDataSaveState* pState );
    };

    enum class SaveDataWriteState : uint8_t
    {
        Busy,
        Written,
        Failed,
    };

    // Follows one container from a flush until what it held then is on disk: the first call flushes it, later calls
    // answer Written once its writes have taken every change counted at the flush, Failed (with the error) when the
    // worker gave a write up after it. Busy meanwhile, also while the container is locked elsewhere.
    struct SaveDataWriteFollower
    {
        SaveContainerId id = {};
        uint32_t target = 0u;
        uint32_t givenUp = 0u;
        uint8_t flushed = 0u;

        SaveDataWriteState follow( SaveDataHandler* pHandler, ErrorId* pError );
    };
}  // namespace quor
