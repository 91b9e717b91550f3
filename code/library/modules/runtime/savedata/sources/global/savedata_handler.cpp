/*
 * Builds save-container ids, maps container types to write-back delays and unpacks "SNPY" snappy
 * blobs, and on top of that layers the client API over SaveDataSystem. SaveDataHandler forwards
 * container requests to the system and hands out load and save states from two pools shared under
 * poolMutex. A SaveDataContainerLock holds the token from lockContainer. Its openLoadState fetches
 * a blob's bytes, unpacks them when needed and parses them into a BSON document, which
 * SaveDataLoadState walks with a stack of parent elements. openSaveState gives a SaveDataSaveState
 * whose writer fills a memory stream, and closeSaveState finalizes that stream and stores its
 * bytes as the blob. Custom states do the same without a container, optionally snappy-compressing
 * the result, and each state must be returned through its close or release call.
 */
#include "savedata/sources/global/savedata_handler.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <snappy-c.h>

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // Nanoseconds per second; the write-back delays below are in nanoseconds.
        constexpr uint64_t SecondNs = 1000000000u;
        // Tags that the allocator records for the blocks of this file.
        constexpr const char* s_stackName = "SaveDataLoadState::stack";
        constexpr const char* s_unpackName = "SaveDataLoadState::snappy";
        constexpr const char* s_workName = "SaveDataHandler::compress";
        constexpr const char* s_outputName = "SaveDataHandler::output";

        // Fills the typed layout and then copies its bytes into the id's key. Any key bytes beyond
        // the layout keep the zeros that id{} gave them.
        SaveContainerId makeContainerId( UserHandle user, uint8_t kind, const uint8_t ( &kindBytes )[ 4 ],
                                         uint64_t value )
        {
            SaveContainerKeyLayout layout{};
            layout.kind = kind;
            memcpy( layout.kindBytes, kindBytes, sizeof( layout.kindBytes ) );
            layout.kindValue = value;
            SaveContainerId id{};
            id.userHandle = user;
            memcpy( id.key.bytes, &layout, sizeof( layout ) );
            return id;
        }

        // The size check comes before memcmp, so fewer bytes than the magic are never compared
        // past their end; null bytes count as not snappy.
        bool startsWithSnappyMagic( const void* pBytes, uint64_t size )
        {
            return pBytes != nullptr && size >= sizeof( SaveDataSnappyMagic ) &&
                   memcmp( pBytes, SaveDataSnappyMagic, sizeof( SaveDataSnappyMagic ) ) == 0;
        }

        // A named member's element, or none (also when the document has failed).
        BsonElementIndex findReadableMember( const SaveDataLoadState* pState, const char* pName )
        {
            // Once the document has failed, every read stops here instead of walking a broken
            // element tree.
            if( pState->document.error != ErrorId_Ok )
            {
                return BsonNoElement;
            }
            return pState->document.findMember( pState->current, pName );
        }

        // The common tail of the scalar reads: a document that failed during the read fails the read.
        template< typename T >
        bool finishRead( SaveDataLoadState* pState, T* pValue, T value )
        {
            // The value is stored only if the document is still sound. The document's error moves
            // to the state through setError, which keeps the first error.
            if( pState->document.error != ErrorId_Ok )
            {
                pState->setError( pState->document.error );
                return false;
            }
            *pValue = value;
            return true;
        }

        // The read succeeds when the member exists, even if its type differs. Example: a member
        // "hp" stored as Int16 and read with readInt32 gives getType Int16 ≠ Int32, so 0 is stored
        // and true is returned.
        template< typename T >
        bool readSigned( SaveDataLoadState* pState, T* pValue, const char* pName, uint32_t type )
        {
            const BsonElementIndex element = findReadableMember( pState, pName );
            if( element == BsonNoElement )
            {
                return false;
            }
            const T value =
                pState->document.getType( element ) == type ? T( pState->document.getSigned( element ) ) : T( 0 );
            return finishRead( pState, pValue, value );
        }

        // Same as readSigned, for the unsigned types: a type mismatch stores 0 and still succeeds.
        template< typename T >
        bool readUnsigned( SaveDataLoadState* pState, T* pValue, const char* pName, uint32_t type )
        {
            const BsonElementIndex element = findReadableMember( pState, pName );
            if( element == BsonNoElement )
            {
                return false;
            }
            const T value =
                pState->document.getType( element ) == type ? T( pState->document.getUnsigned( element ) ) : T( 0 );
            return finishRead( pState, pValue, value );
        }

        // One named element through the writer; the answer and the state's error follow the writer's target.
        template< typename WriteValue >
        bool writeElement( SaveDataSaveState* pState, const char* pName, uint32_t type, WriteValue writeValue )
        {
            // A writer that has already failed gets no further element, so no partial element
            // follows the failure.
            if( pState->hasWriterError() )
            {
                return false;
            }
            pState->writer.beginElement( pName, type );
            writeValue( &pState->writer );
            pState->writer.endElement();
            // The element itself failed. The state takes the target's error, or InvalidState when
            // the writer has no target to ask.
            if( pState->hasWriterError() )
            {
                pState->setError( pState->writer.pTarget != nullptr ? pState->writer.pTarget->error
                                                                    : ErrorId_InvalidState );
                return false;
            }
            return true;
        }

        // Copies the members of a document element (key, value, key, value...) into the open writer.
        void copyMembers( BsonWriteStream* pWriter, const BsonDocument& document, BsonElementIndex container );

        // Re-emits one element under pKey, recursing into documents and arrays. Array entries are
        // written with an empty key. Element types not listed are dropped without error, and
        // writer errors collect on the writer's target, since the SaveData writers report nothing.
        void copyValue( BsonWriteStream* pWriter, const BsonDocument& document, const char* pKey,
                        BsonElementIndex element )
        {
            const BsonElement* pElement = document.getElement( element );
            if( pElement == nullptr )
            {
                return;
            }
            switch( pElement->type )
            {
            case BsonElementType_Document:
                pWriter->beginDocument( pKey );
                copyMembers( pWriter, document, element );
                pWriter->endDocument();
                break;
            case BsonElementType_Array:
                pWriter->beginArray( pKey );
                // An array's value is the index of its first entry, and the entries are chained by
                // next. The walk ends at the first index that getElement does not resolve.
                for( BsonElementIndex entry = BsonElementIndex( pElement->value );
                     document.getElement( entry ) != nullptr; entry = document.pElements[ entry ].next )
                {
                    copyValue( pWriter, document, "", entry );
                }
                pWriter->endArray();
                break;
            case BsonElementType_Float32:
                SaveData::writeFloat( pWriter, pKey, document.getFloat( element ) );
                break;
            case BsonElementType_String:
                SaveData::writeString( pWriter, pKey, document.getString( element ) );
                break;
            case BsonElementType_Binary:
            {
                const BsonDocument::BinaryView view = document.getBinary( element );
                SaveData::writeBinary( pWriter, pKey, view.pData, view.size );
                break;
            }
            case BsonElementType_Bool:
                SaveData::writeBool( pWriter, pKey, document.getBool( element ) );
                break;
            case BsonElementType_Null:
                // No SaveData helper writes null, so the element is built directly on the writer.
                pWriter->beginElement( pKey, BsonElementType_Null );
                pWriter->writeNull();
                pWriter->endElement();
                break;
            case BsonElementType_Int8:
                SaveData::writeInt8( pWriter, pKey, int8_t( document.getSigned( element ) ) );
                break;
            case BsonElementType_Int16:
                SaveData::writeInt16( pWriter, pKey, int16_t( document.getSigned( element ) ) );
                break;
            case BsonElementType_Int32:
                SaveData::writeInt32( pWriter, pKey, int32_t( document.getSigned( element ) ) );
                break;
            case BsonElementType_Int64:
                SaveData::writeInt64( pWriter, pKey, document.getSigned( element ) );
                break;
            case BsonElementType_UInt8:
                SaveData::writeUInt8( pWriter, pKey, uint8_t( document.getUnsigned( element ) ) );
                break;
            case BsonElementType_UInt16:
                SaveData::writeUInt16( pWriter, pKey, uint16_t( document.getUnsigned( element ) ) );
                break;
            case BsonElementType_UInt32:
                SaveData::writeUInt32( pWriter, pKey, uint32_t( document.getUnsigned( element ) ) );
                break;
            case BsonElementType_UInt64:
                SaveData::writeUInt64( pWriter, pKey, document.getUnsigned( element ) );
                break;
            default:
                break;
            }
        }

        // A document's children alternate between key elements and value elements, and the key's
        // string is the member name. Anything but a document element copies nothing.
        void copyMembers( BsonWriteStream* pWriter, const BsonDocument& document, BsonElementIndex container )
        {
            const BsonElement* pContainer = document.getElement( container );
            if( pContainer == nullptr || pContainer->type != BsonElementType_Document )
            {
                return;
            }
            BsonElementIndex key = BsonElementIndex( pContainer->value );
            while( document.getElement( key ) != nullptr )
            {
                const BsonElementIndex value = document.pElements[ key ].next;
                // A key without a following value ends the copy; the key is dropped.
                if( document.getElement( value ) == nullptr )
                {
                    break;
                }
                copyValue( pWriter, document, document.getString( key ), value );
                // Skips over the value to the next key.
                key = document.pElements[ value ].next;
            }
        }

        // The form a custom save state hands out: the document, or "SNPY" and its snappy form in a work buffer from
        // the handler's allocator when that is shorter.
        struct CustomSaveForm
        {
            SaveDataBytes bytes;
            uint8_t* pWork;
            bool compressed;
        };

        // The compressed form is kept only when it is strictly shorter, magic included. Example: a
        // 100-byte document that snappy shrinks to 97 bytes gives 97 + 4 = 101, which is not below
        // 100, so the plain document is returned. pWork is still set then and must be freed by the
        // caller. A null document, such as from a failed finalize, passes through as it is.
        CustomSaveForm chooseCustomSaveForm( MemoryAllocator* pAllocator, SaveDataBytes document, bool compress )
        {
            CustomSaveForm form{ document, nullptr, false };
            if( !compress || document.pData == nullptr )
            {
                return form;
            }
            // The 4 extra bytes are room for the magic in front of snappy's worst-case output.
            const uint64_t capacity = uint64_t( snappy_max_compressed_length( size_t( document.size ) ) ) + 4u;
            form.pWork = static_cast< uint8_t* >(
                pAllocator->allocate( capacity, 16u, AllocationFlag_NoOutOfMemoryReport, s_workName ) );
            // Without a work buffer the plain document is returned; the snappy form is optional.
            if( form.pWork == nullptr )
            {
                return form;
            }
            memcpy( form.pWork, SaveDataSnappyMagic, sizeof( SaveDataSnappyMagic ) );
            size_t compressedLength = size_t( capacity - 4u );
            if( snappy_compress( reinterpret_cast< const char* >( document.pData ), size_t( document.size ),
                                 reinterpret_cast< char* >( form.pWork + 4 ), &compressedLength ) == SNAPPY_OK &&
                uint64_t( compressedLength ) + 4u < document.size )
            {
                form.bytes = SaveDataBytes{ form.pWork, uint64_t( compressedLength ) + 4u };
                form.compressed = true;
            }
            return form;
        }
    }  // namespace

    // --- Container ids -------------------------------------------------------------------------------------------

    SaveContainerId makeUniverseContainerId( UserHandle user, uint8_t universeId, uint64_t value )
    {
        // A universe keeps its id in the last kind byte; the other three stay zero.
        const uint8_t kindBytes[ 4 ] = { 0u, 0u, 0u, universeId };
        return makeContainerId( user, SaveContainerKind_Universe, kindBytes, value );
    }

    SaveContainerId makeIslandContainerId( UserHandle user, uint8_t universeId, uint8_t planetId, uint8_t clusterId,
                                           uint8_t islandId, uint64_t value )
    {
        // The four ids fill the kind bytes in this order, so islands differ by any of them.
        const uint8_t kindBytes[ 4 ] = { universeId, planetId, clusterId, islandId };
        return makeContainerId( user, SaveContainerKind_Island, kindBytes, value );
    }

    SaveContainerId makeServerContainerId( UserHandle user )
    {
        const uint8_t kindBytes[ 4 ] = {};
        // Zero kind bytes and value 0: one server container per user.
        return makeContainerId( user, SaveContainerKind_ServerData, kindBytes, 0u );
    }

    SaveContainerId makeEmptyKindContainerId( UserHandle user, uint64_t value )
    {
        const uint8_t kindBytes[ 4 ] = {};
        return makeContainerId( user, SaveContainerKind_None, kindBytes, value );
    }

    SaveContainerId makeOtherContainerId( UserHandle user, uint32_t kindBytes, uint64_t value )
    {
        uint8_t bytes[ 4 ];
        // The word is copied in host byte order, so its byte order in the key follows the
        // platform's endianness.
        memcpy( bytes, &kindBytes, sizeof( bytes ) );
        return makeContainerId( user, SaveContainerKind_Other, bytes, value );
    }

    SaveContainerId makeNumberedContainerId( UserHandle user, uint8_t kindNumber, uint64_t value )
    {
        const uint8_t kindBytes[ 4 ] = {};
        // Kinds are offset by one, so number 0 gives kind 1. As uint8_t, numbers 0–254 map to
        // kinds 1–255 and 255 wraps to 0.
        return makeContainerId( user, uint8_t( kindNumber + 1u ), kindBytes, value );
    }

    SaveContainerId makeSwappedContainerId( UserHandle user, uint8_t kind, uint32_t swappedKindBytes,
                                            uint64_t swappedValue )
    {
        // Both inputs arrive byte-reversed and are turned back first. Example: on a little-endian
        // host, 0x01020304 becomes 0x04030201 and reaches the key as the bytes 01 02 03 04.
        const uint32_t kindWord = __builtin_bswap32( swappedKindBytes );
        uint8_t bytes[ 4 ];
        memcpy( bytes, &kindWord, sizeof( bytes ) );
        return makeContainerId( user, kind, bytes, __builtin_bswap64( swappedValue ) );
    }

    SaveContainerKeyLayout getSaveContainerKeyLayout( const SaveContainerId& id )
    {
        // The reverse of makeContainerId: the layout is read back from the first bytes of the key.
        SaveContainerKeyLayout layout;
        memcpy( &layout, id.key.bytes, sizeof( layout ) );
        return layout;
    }

    uint64_t getSaveContainerWriteBackDelay( uint32_t containerType )
    {
        // A playing island saves what changed continuously: its container goes to disk 10 s after a change at the
        // latest, which bounds what a crash can lose there.
        static constexpr uint64_t s_delays[] = { 60u * SecondNs,  120u * SecondNs, 60u * SecondNs,
                                                 10u * SecondNs,  300u * SecondNs, 10u * SecondNs };
        // Index by container type. Example: type 3 gives 10 s, and types of 6 and above get 0.
        return containerType < sizeof( s_delays ) / sizeof( s_delays[ 0 ] ) ? s_delays[ containerType ] : 0u;
    }

    // --- "SNPY" blobs ----------------------------------------------------------------------------------------------

    SaveData::UnpackedBytes SaveData::unpackSnappyBlob( MemoryAllocator* pAllocator, const void* pBytes, uint64_t size )
    {
        if( !startsWithSnappyMagic( pBytes, size ) )
        {
            // Bytes without the magic pass through as they are. pOwned stays null, so the caller
            // has nothing to free.
            return UnpackedBytes{ ErrorId_Ok, static_cast< const uint8_t* >( pBytes ), size, nullptr };
        }
        const char* pCompressed = static_cast< const char* >( pBytes ) + sizeof( SaveDataSnappyMagic );
        // startsWithSnappyMagic has ensured size is at least the magic's length, so this
        // subtraction cannot wrap.
        const size_t compressedSize = size_t( size - sizeof( SaveDataSnappyMagic ) );
        size_t length = 0u;
        // The length is the data's own claim: bound it, and have snappy walk the data to see that it expands to
        // exactly that length, before anything is allocated for it (a few bytes may claim 256 MiB).
        if( snappy_uncompressed_length( pCompressed, compressedSize, &length ) != SNAPPY_OK ||
            uint64_t( length ) > SaveDataMaximumUncompressedSize ||
            snappy_validate_compressed_buffer( pCompressed, compressedSize ) != SNAPPY_OK )
        {
            return UnpackedBytes{ ErrorId_CompressionError, nullptr, 0u, nullptr };
        }
        // A zero-length result still gets one byte, so a successful unpack always has a non-null
        // pointer.
        uint8_t* pBuffer = static_cast< uint8_t* >(
            pAllocator->allocate( length != 0u ? length : 1u, 16u, AllocationFlag_NoOutOfMemoryReport, s_unpackName ) );
        if( pBuffer == nullptr )
        {
            return UnpackedBytes{ ErrorId_OutOfMemory, nullptr, 0u, nullptr };
        }
        size_t produced = length;
        // snappy must produce exactly the validated length, or the buffer is freed and the blob
        // refused.
        if( snappy_uncompress( pCompressed, compressedSize, reinterpret_cast< char* >( pBuffer ), &produced ) !=
                SNAPPY_OK ||
            produced != length )
        {
            pAllocator->free( pBuffer, 0u );
            return UnpackedBytes{ ErrorId_CompressionError, nullptr, 0u, nullptr };
        }
        // pOwned is the caller's to free, as SaveDataReadStream::close does.
        return UnpackedBytes{ ErrorId_Ok, pBuffer, uint64_t( length ), pBuffer };
    }

    bool openSnappyAwareReadStream( SaveDataReadStream* pStream, MemoryAllocator* pAllocator, const void* pBytes,
                                    uint64_t size )
    {
        // The allocator is stored first, so close can free the unpacked copy whatever happens
        // below.
        pStream->pAllocator = pAllocator;
        const SaveData::UnpackedBytes unpacked = SaveData::unpackSnappyBlob( pAllocator, pBytes, size );
        pStream->pUnpacked = unpacked.pOwned;
        if( unpacked.error != ErrorId_Ok )
        {
            // On failure the stream is opened over zero bytes and given the unpack error, so the
            // reader sees a failed stream instead of raw snappy bytes.
            pStream->stream.open( pBytes, 0u, "<savedata>" );
            pStream->stream.setError( unpacked.error );
            return false;
        }
        pStream->stream.open( unpacked.pData, unpacked.size, "<savedata>" );
        return true;
    }

    void SaveDataReadStream::close()
    {
        // Only a buffer that unpackSnappyBlob allocated is freed; pass-through bytes belong to the
        // caller.
        if( pUnpacked != nullptr )
        {
            pAllocator->free( pUnpacked, 0u );
            pUnpacked = nullptr;
        }
        stream.close();
    }

    // --- Handler -------------------------------------------------------------------------------------------------

    bool SaveDataHandler::create( MemoryAllocator* pMemoryAllocator, SaveDataSystem* pSaveDataSystem )
    {
        // The mutex comes first. If it fails, the handler is reset to its default state and
        // neither pools nor pointers are set up.
        if( !poolMutex.create( "SaveDataHandlerPoolMutex" ) )
        {
            *this = SaveDataHandler{};
            return false;
        }
        pAllocator = pMemoryAllocator;
        pSystem = pSaveDataSystem;
        // Each pool serves blocks of one state type, StatesPerBlock states per block.
        loadStatePool.create( pMemoryAllocator, sizeof( SaveDataLoadState ), StatesPerBlock );
        saveStatePool.create( pMemoryAllocator, sizeof( SaveDataSaveState ), StatesPerBlock );
        return true;
    }

    void SaveDataHandler::destroy()
    {
        // A handler that was never created, or was already destroyed, has a null allocator and
        // returns here.
        if( pAllocator == nullptr )
        {
            return;
        }
        loadStatePool.release();
        saveStatePool.release();
        poolMutex.destroy();
        pAllocator = nullptr;
        pSystem = nullptr;
    }

    void SaveDataHandler::openContainer( const SaveContainerId& id, uint32_t containerType, bool readOnly,
                                         const SaveContainerImageExpectation& expectation )
    {
        // readOnly is stored as a 0/1 byte, and the write-back delay comes from the container type
        // through getSaveContainerWriteBackDelay.
        const SaveDataOpenArguments arguments{ uint8_t( readOnly ? 1u : 0u ),
                                               getSaveContainerWriteBackDelay( containerType ), expectation };
        SaveDataSystem::requestOpenContainer( pSystem, id, arguments );
    }

    void SaveDataHandler::closeContainer( const SaveContainerId& id )
    {
        SaveDataSystem::requestCloseContainer( pSystem, id );
    }
    void SaveDataHandler::eraseContainer( const SaveContainerId& id )
    {
        SaveDataSystem::requestEraseContainer( pSystem, id );
    }
    void SaveDataHandler::flushContainer( const SaveContainerId& id )
    {
        SaveDataSystem::requestFlushContainer( pSystem, id );
    }

    // Meant to be polled until it stops returning Busy. The first call that gets the lock records
    // the pending change count and the give-up count, requests a flush and returns Busy. Later
    // calls return Written once the written count reaches the target, and Failed when the system
    // gave up a write since the flush.
    SaveDataWriteState SaveDataWriteFollower::follow( SaveDataHandler* pHandler, ErrorId* pError )
    {
        SaveDataContainerLock lock = pHandler->lockContainer( id, false );
        const ErrorId error = lock.getError();
        // A lock that is merely busy or timed out is transient: Busy is returned and pError is
        // left alone.
        if( error == ErrorId_InUse || error == ErrorId_TimeOut )
        {
            return SaveDataWriteState::Busy;
        }
        // Any other lock failure is final, and its error is handed out.
        if( !lock.isLocked() )
        {
            *pError = error;
            return SaveDataWriteState::Failed;
        }
        const SaveDataWriteProgress progress = lock.getWriteProgress();
        if( flushed == 0u )
        {
            target = progress.changes;
            givenUp = progress.givenUp;
            flushed = 1u;
            pHandler->flushContainer( id );
            return SaveDataWriteState::Busy;
        }
        // The difference is read as int32_t so a wrapped counter still compares. With 32-bit
        // counts, target 4294967294 and written 2 differ by 4, so the result is Written.
        if( int32_t( progress.written - target ) >= 0 )
        {
            return SaveDataWriteState::Written;
        }
        // A changed give-up count means a write was abandoned after the flush; its last error is
        // reported.
        if( progress.givenUp != givenUp )
        {
            *pError = progress.lastError;
            return SaveDataWriteState::Failed;
        }
        return SaveDataWriteState::Busy;
    }

    void SaveDataHandler::exportContainer( const SaveContainerId& id, MemoryAllocator* pImageAllocator )
    {
        SaveDataSystem::requestExportContainer( pSystem, id, pImageAllocator );
    }

    bool SaveDataHandler::isIdle()
    {
        return SaveDataSystem::isIdle( pSystem );
    }

    uint32_t SaveDataHandler::getUnwrittenContainerCount()
    {
        return pSystem != nullptr ? SaveDataSystem::getUnwrittenContainerCount( pSystem ) : 0u;
    }

    void SaveDataHandler::flushAll()
    {
        // Blocks the caller, retrying every 1 ms (1,000,000 ns) until the system accepts the
        // flush-all request, and then clears the request.
        while( !SaveDataSystem::requestFlushAll( pSystem ) )
        {
            thread::sleepNs( 1000000u );
        }
        SaveDataSystem::clearFlushAll( pSystem );
    }

    // The lock carries the handler and system, so later calls on it need no other context.
    SaveDataContainerLock SaveDataHandler::lockContainer( const SaveContainerId& id, bool wait )
    {
        SaveDataContainerLock lock;
        lock.pAllocator = pAllocator;
        lock.pHandler = this;
        lock.pSystem = pSystem;
        const SaveDataLockResult result = SaveDataSystem::lockContainer( pSystem, id, wait );
        lock.error = result.error;
        // A token is kept only on success. An Ok result without a token becomes InvalidState, so
        // the error and isLocked agree.
        lock.pToken = result.error == ErrorId_Ok ? result.pToken : nullptr;
        if( lock.pToken == nullptr && lock.error == ErrorId_Ok )
        {
            lock.error = ErrorId_InvalidState;
        }
        return lock;
    }

    // The state memory comes from the pool under poolMutex and is constructed in place. The
    // document is parsed from the bytes, unpacked first when they carry the snappy magic. Null
    // means the pool, the stack or the parse failed, and any partly built state has already been
    // released.
    SaveDataLoadState* SaveDataHandler::openLoadStateOver( SaveBlobId id, const void* pBytes, uint64_t size )
    {
        poolMutex.lock();
        void* pMemory = loadStatePool.allocate();
        poolMutex.unlock();
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        SaveDataLoadState* pState = new( pMemory ) SaveDataLoadState();
        pState->pAllocator = pAllocator;
        pState->blobId = id;
        pState->pData = static_cast< const uint8_t* >( pBytes );
        pState->size = size;
        pState->error = ErrorId_Ok;
        pState->current = BsonNoElement;
        pState->depth = 0u;
        pState->pStack = static_cast< BsonElementIndex* >(
            pAllocator->allocate( SaveDataLoadStateStackSize * sizeof( BsonElementIndex ), 16u,
                                  AllocationFlag_NoOutOfMemoryReport, s_stackName ) );
        if( pState->pStack == nullptr )
        {
            // releaseLoadState copes with the null stack, since it frees through freeIfSet.
            pState->setError( ErrorId_OutOfMemory );
            releaseLoadState( pState );
            return nullptr;
        }

        SaveDataReadStream stream;
        // The result is ignored. A failed unpack leaves its error in the stream for the parser to
        // meet.
        openSnappyAwareReadStream( &stream, pAllocator, pBytes, size );
        const bool parsed = pState->document.parse( pAllocator, &stream.stream );
        // The unpacked copy lives only for the parse and is freed here.
        stream.close();
        if( !parsed )
        {
            releaseLoadState( pState );
            return nullptr;
        }
        // Reading starts at element 0, the parsed root.
        pState->current = 0;
        return pState;
    }

    // The document and stack are freed while the state is still alive, then the destructor runs,
    // and only then is the memory handed back to the pool under poolMutex.
    void SaveDataHandler::releaseLoadState( SaveDataLoadState* pState )
    {
        pState->document.destroy();
        MemoryAllocator::freeIfSet( pAllocator, pState->pStack );
        pState->~SaveDataLoadState();
        poolMutex.lock();
        loadStatePool.free( pState );
        poolMutex.unlock();
    }

    SaveDataSaveState* SaveDataHandler::takeSaveState( SaveBlobId id )
    {
        poolMutex.lock();
        void* pMemory = saveStatePool.allocate();
        poolMutex.unlock();
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        // Unlike a load state, a save state is returned even when its writer could not be created;
        // the failure travels in the memory stream's error.
        SaveDataSaveState* pState = new( pMemory ) SaveDataSaveState();
        pState->pAllocator = pAllocator;
        pState->blobId = id;
        pState->error = ErrorId_Ok;
        // The stream is opened without a buffer of its own, over the handler's allocator.
        pState->memoryStream.open( nullptr, 0u, pAllocator, "<memory>" );
        // A writer without its buffer fails its target at once, so every write and the close report it.
        if( !pState->writer.create( pAllocator, &pState->memoryStream ) )
        {
            pState->memoryStream.setError( ErrorId_OutOfMemory );
        }
        return pState;
    }

    void SaveDataHandler::releaseSaveState( SaveDataSaveState* pState )
    {
        pState->writer.destroy();
        pState->memoryStream.close();
        pState->~SaveDataSaveState();
        poolMutex.lock();
        saveStatePool.free( pState );
        poolMutex.unlock();
    }

    SaveDataLoadState* SaveDataHandler::openCustomLoadState( const void* pBytes, uint64_t size )
    {
        // Custom states use blob id 0; they belong to no container.
        return openLoadStateOver( 0u, pBytes, size );
    }

    void SaveDataHandler::closeCustomLoadState( SaveDataLoadState* pState )
    {
        if( pState != nullptr )
        {
            releaseLoadState( pState );
        }
    }

    SaveDataSaveState* SaveDataHandler::openCustomSaveState()
    {
        return takeSaveState( 0u );
    }

    // The chosen form is copied into memory from pOutputAllocator, which the caller then owns; an
    // empty form still gets one byte. On failure the result is {null, 0}. The work buffer and the
    // state are released in every case once pState is non-null.
    SaveDataBytes SaveDataHandler::closeCustomSaveState( SaveDataSaveState* pState, MemoryAllocator* pOutputAllocator,
                                                         bool compress )
    {
        if( pState == nullptr )
        {
            return SaveDataBytes{ nullptr, 0u };
        }
        SaveDataBytes result{ nullptr, 0u };
        // The copy has to happen before releaseSaveState, because finalize returns bytes that
        // still live in the state's memory stream.
        const CustomSaveForm form = chooseCustomSaveForm( pAllocator, SaveData::finalize( pState ), compress );
        if( form.bytes.pData != nullptr )
        {
            void* pOutput = pOutputAllocator->allocate( form.bytes.size != 0u ? form.bytes.size : 1u, 16u,
                                                        AllocationFlag_NoOutOfMemoryReport, s_outputName );
            if( pOutput == nullptr )
            {
                traceError( form.compressed
                                ? "[SaveDataHandler::closeCustomSaveState] failed to allocate output memory "
                                  "(compressed)\n"
                                : "[SaveDataHandler::closeCustomSaveState] failed to allocate output "
                                  "memory\n" );
            }
            else
            {
                memcpy( pOutput, form.bytes.pData, form.bytes.size );
                result = SaveDataBytes{ static_cast< const uint8_t* >( pOutput ), form.bytes.size };
            }
        }
        MemoryAllocator::freeIfSet( pAllocator, form.pWork );
        releaseSaveState( pState );
        return result;
    }

    // Returns the full length even when capacity is smaller, so the caller can detect truncation.
    // Example: 300 bytes and a capacity of 256 copy 256 and return 300. A failed finalize returns
    // 0, and the state is released either way.
    uint64_t SaveDataHandler::finishCustomSaveState( SaveDataSaveState* pState, void* pBuffer, uint64_t capacity,
                                                     bool compress )
    {
        if( pState == nullptr )
        {
            return 0u;
        }
        const CustomSaveForm form = chooseCustomSaveForm( pAllocator, SaveData::finalize( pState ), compress );
        uint64_t length = 0u;
        if( form.bytes.pData != nullptr )
        {
            length = form.bytes.size;
            const uint64_t copied = length < capacity ? length : capacity;
            if( copied != 0u && pBuffer != nullptr )
            {
                memcpy( pBuffer, form.bytes.pData, copied );
            }
        }
        MemoryAllocator::freeIfSet( pAllocator, form.pWork );
        releaseSaveState( pState );
        return length;
    }

    // --- Container lock ------------------------------------------------------------------------------------------

    SaveDataContainerLock::~SaveDataContainerLock()
    {
        // The destructor releases the container, so a lock that leaves scope gives up its token.
        unlock();
    }

    SaveDataContainerLock::SaveDataContainerLock( SaveDataContainerLock&& other ) noexcept
        : pAllocator( other.pAllocator ), pHandler( other.pHandler ), pSystem( other.pSystem ), error( other.error ),
          pToken( other.pToken )
    {
        // The moved-from lock keeps no token and reports InvalidState, so its destructor unlocks
        // nothing.
        other.pToken = nullptr;
        other.error = ErrorId_InvalidState;
    }

    SaveDataContainerLock& SaveDataContainerLock::operator=( SaveDataContainerLock&& other ) noexcept
    {
        if( this != &other )
        {
            // Any container this lock held is released before it takes over the other lock's
            // token.
            unlock();
            pAllocator = other.pAllocator;
            pHandler = other.pHandler;
            pSystem = other.pSystem;
            error = other.error;
            pToken = other.pToken;
            other.pToken = nullptr;
            other.error = ErrorId_InvalidState;
        }
        return *this;
    }

    void SaveDataContainerLock::unlock()
    {
        if( pToken != nullptr )
        {
            SaveDataSystem::unlockContainer( pSystem, pToken );
            pToken = nullptr;
        }
        // Afterwards the lock reports InvalidState even if it never held a token, so a stale error
        // does not linger.
        error = ErrorId_InvalidState;
    }

    SaveDataWriteProgress SaveDataContainerLock::getWriteProgress() const
    {
        // Without a token, the progress is all zeros and carries the lock's error as lastError.
        return pToken != nullptr ? SaveDataSystem::getContainerWriteProgress( pToken )
                                 : SaveDataWriteProgress{ 0u, 0u, 0u, error };
    }

    bool SaveDataContainerLock::hasBlob( SaveBlobId id )
    {
        return pToken != nullptr && SaveDataSystem::hasContainerBlob( pToken, id );
    }

    void SaveDataContainerLock::deleteBlob( SaveBlobId id )
    {
        if( pToken != nullptr )
        {
            SaveDataSystem::deleteContainerBlob( pSystem, pToken, id );
        }
    }

    void SaveDataContainerLock::clearBlobs()
    {
        if( pToken != nullptr )
        {
            SaveDataSystem::clearContainerBlobs( pSystem, pToken );
        }
    }

    uint32_t SaveDataContainerLock::listBlobKeys( SaveBlobIdArray* pKeys, SaveBlobTag tag )
    {
        return pToken != nullptr ? SaveDataSystem::listContainerBlobKeys( pToken, pKeys, tag ) : 0u;
    }

    uint32_t SaveDataContainerLock::listAllBlobKeys( SaveBlobIdArray* pKeys )
    {
        return pToken != nullptr ? SaveDataSystem::listContainerBlobKeys( pToken, pKeys ) : 0u;
    }

    ErrorId SaveDataContainerLock::importImage( const void* pImage, uint64_t size )
    {
        return pToken != nullptr ? SaveDataSystem::importContainerImage( pSystem, pToken, pImage, size )
                                 : ErrorId_InvalidState;
    }

    SaveDataExportResult SaveDataContainerLock::takeExportResult()
    {
        return pToken != nullptr ? SaveDataSystem::takeExportedImage( pToken )
                                 : SaveDataExportResult{ ErrorId_InvalidState, nullptr, 0u };
    }

    // Needs a token and a readable blob; otherwise null. The state records id, so closeLoadState
    // can name the blob when it traces an error.
    SaveDataLoadState* SaveDataContainerLock::openLoadState( SaveBlobId id )
    {
        if( pToken == nullptr )
        {
            return nullptr;
        }
        const SaveDataBlobBytes bytes = SaveDataSystem::getContainerBlob( pSystem, pToken, id );
        if( bytes.error != ErrorId_Ok )
        {
            return nullptr;
        }
        return pHandler->openLoadStateOver( id, bytes.pData, bytes.size );
    }

    void SaveDataContainerLock::closeLoadState( SaveDataLoadState* pState )
    {
        if( pState == nullptr )
        {
            return;
        }
        // Read errors are only traced at close; the reads themselves just return false.
        if( pState->hasError() )
        {
            traceError( "Failed to Load %08x:%08x with '%s'\n", getSaveBlobIndex( pState->blobId ),
                        getSaveBlobTag( pState->blobId ), pState->getErrorText() );
        }
        pHandler->releaseLoadState( pState );
    }

    SaveDataSaveState* SaveDataContainerLock::openSaveState( SaveBlobId id )
    {
        return pHandler != nullptr ? pHandler->takeSaveState( id ) : nullptr;
    }

    // True only when finalize produced bytes and the system stored them as the blob. The state is
    // released in every case once it is non-null.
    bool SaveDataContainerLock::closeSaveState( SaveDataSaveState* pState )
    {
        if( pState == nullptr )
        {
            return false;
        }
        bool stored = false;
        // finalize checks both the writer's target and the memory stream, so any failed write
        // earlier shows up here as null bytes.
        const SaveDataBytes bytes = SaveData::finalize( pState );
        if( bytes.pData == nullptr )
        {
            traceError( "[savedata] finalize of SaveDataSaveState failed.\n" );
        }
        else
        {
            const ErrorId error =
                pToken != nullptr
                    ? SaveDataSystem::updateContainerBlob( pSystem, pToken, pState->blobId, bytes.pData, bytes.size )
                    : ErrorId_InvalidState;
            if( error != ErrorId_Ok )
            {
                traceError( "[savedata] updateContainerBlob failed with error %s.\n", getErrorText( error ) );
            }
            stored = error == ErrorId_Ok;
        }
        pHandler->releaseSaveState( pState );
        return stored;
    }

    // --- Load state ----------------------------------------------------------------------------------------------

    void SaveDataLoadState::setError( ErrorId newError )
    {
        // The first error wins; later ones are ignored so the root cause survives. It is stored as
        // a byte.
        if( error == ErrorId_Ok )
        {
            error = uint8_t( newError );
        }
    }

    // A found member of any type becomes current, and the old current is pushed to be restored by
    // leaveObject. A missing member returns false without setting an error.
    bool SaveDataLoadState::enterObject( const char* pName )
    {
        const BsonElementIndex member = document.findMember( current, pName );
        if( member == BsonNoElement )
        {
            return false;
        }
        // The stack holds SaveDataLoadStateStackSize parents, which is the deepest nesting a state
        // can enter.
        if( depth >= SaveDataLoadStateStackSize )
        {
            // Deeper than the stack: refused rather than written past it.
            setError( ErrorId_CapacityExceeded );
            return false;
        }
        pStack[ depth++ ] = current;
        current = member;
        return true;
    }

    bool SaveDataLoadState::enterArray( const char* pName )
    {
        const BsonElementIndex member = document.findMember( current, pName );
        const BsonElement* pMember = document.getElement( member );
        // Only a non-empty array is entered, and current becomes its first entry so that
        // nextElement walks the entries. A missing, non-array or empty member returns false
        // without an error.
        if( pMember == nullptr || pMember->type != BsonElementType_Array ||
            document.getElement( BsonElementIndex( pMember->value ) ) == nullptr )
        {
            return false;
        }
        if( depth >= SaveDataLoadStateStackSize )
        {
            setError( ErrorId_CapacityExceeded );
            return false;
        }
        pStack[ depth++ ] = current;
        current = BsonElementIndex( pMember->value );
        return true;
    }

    bool SaveDataLoadState::nextElement()
    {
        if( current == BsonNoElement )
        {
            return false;
        }
        // An index the document cannot resolve fails the document with InvalidValue; later reads
        // then stop in findReadableMember.
        current = document.nextSibling( current );
        if( current != BsonNoElement && document.getElement( current ) == nullptr )
        {
            document.setError( ErrorId_InvalidValue );
            current = BsonNoElement;
        }
        return current != BsonNoElement;
    }

    bool SaveDataLoadState::leaveObject()
    {
        // A leave with nothing entered is an unbalanced call and fails the state.
        if( depth == 0u )
        {
            setError( ErrorId_InvalidState );
            return false;
        }
        current = pStack[ --depth ];
        // The parent is restored either way, but false reports that the document failed while
        // inside.
        return document.error == ErrorId_Ok;
    }

    bool SaveDataLoadState::leaveArray()
    {
        // Arrays and objects share the one parent stack, so the leaves are interchangeable.
        return leaveObject();
    }

    bool SaveDataLoadState::hasElement( const char* pName, uint32_t elementType )
    {
        const BsonElementIndex member = document.findMember( current, pName );
        if( member == BsonNoElement )
        {
            return false;
        }
        // SaveDataAnyElementType matches any type; otherwise the type must be exactly the one
        // asked for.
        return elementType == SaveDataAnyElementType || document.getType( member ) == elementType;
    }

    bool SaveDataLoadState::readBool( bool* pValue, const char* pName )
    {
        const BsonElementIndex element = findReadableMember( this, pName );
        if( element == BsonNoElement )
        {
            return false;
        }
        // No type check: whatever getBool makes of the element is stored.
        return finishRead( this, pValue, document.getBool( element ) );
    }

    bool SaveDataLoadState::readFloat( float* pValue, const char* pName )
    {
        const BsonElementIndex element = findReadableMember( this, pName );
        if( element == BsonNoElement )
        {
            return false;
        }
        return finishRead( this, pValue, document.getFloat( element ) );
    }

    bool SaveDataLoadState::readInt8( int8_t* pValue, const char* pName )
    {
        return readSigned( this, pValue, pName, BsonElementType_Int8 );
    }
    bool SaveDataLoadState::readInt16( int16_t* pValue, const char* pName )
    {
        return readSigned( this, pValue, pName, BsonElementType_Int16 );
    }
    bool SaveDataLoadState::readInt32( int32_t* pValue, const char* pName )
    {
        return readSigned( this, pValue, pName, BsonElementType_Int32 );
    }
    bool SaveDataLoadState::readInt64( int64_t* pValue, const char* pName )
    {
        return readSigned( this, pValue, pName, BsonElementType_Int64 );
    }
    bool SaveDataLoadState::readUInt8( uint8_t* pValue, const char* pName )
    {
        return readUnsigned( this, pValue, pName, BsonElementType_UInt8 );
    }
    bool SaveDataLoadState::readUInt16( uint16_t* pValue, const char* pName )
    {
        return readUnsigned( this, pValue, pName, BsonElementType_UInt16 );
    }
    bool SaveDataLoadState::readUInt32( uint32_t* pValue, const char* pName )
    {
        return readUnsigned( this, pValue, pName, BsonElementType_UInt32 );
    }
    bool SaveDataLoadState::readUInt64( uint64_t* pValue, const char* pName )
    {
        return readUnsigned( this, pValue, pName, BsonElementType_UInt64 );
    }

    // Returns the stored size even when only part fits, and 0 for a missing or non-binary member
    // without setting an error. Example: a 40-byte binary read into 16 bytes copies 16 and returns
    // 40.
    uint64_t SaveDataLoadState::readBinary( void* pBuffer, uint64_t capacity, const char* pName )
    {
        const BsonElementIndex element = findReadableMember( this, pName );
        if( element == BsonNoElement || document.getType( element ) != BsonElementType_Binary )
        {
            return 0u;
        }
        const BsonDocument::BinaryView view = document.getBinary( element );
        const uint64_t copied = view.size < capacity ? view.size : capacity;
        if( copied != 0u && pBuffer != nullptr )
        {
            memcpy( pBuffer, view.pData, copied );
        }
        return view.size;
    }

    bool SaveDataLoadState::readString( char* pBuffer, uint64_t capacity, const char* pName )
    {
        const BsonElementIndex element = findReadableMember( this, pName );
        if( element == BsonNoElement )
        {
            return false;
        }
        const char* pText = document.getString( element );
        // getString can fail the document; that failure then fails the read and the state.
        if( document.error != ErrorId_Ok )
        {
            setError( document.error );
            return false;
        }
        // With no buffer or zero capacity, only the member's presence is checked. Otherwise the
        // text is cut to capacity − 1 and terminated. Example: "island" read into 4 bytes gives
        // "isl".
        if( pBuffer != nullptr && capacity != 0u )
        {
            const uint64_t length = strlen( pText );
            const uint64_t copied = length < capacity - 1u ? length : capacity - 1u;
            memcpy( pBuffer, pText, copied );
            pBuffer[ copied ] = '\0';
        }
        return true;
    }

    // --- Save state ----------------------------------------------------------------------------------------------

    void SaveDataSaveState::setError( ErrorId newError )
    {
        // The first error is kept, as in the load state.
        if( error == ErrorId_Ok )
        {
            error = newError;
        }
    }

    // True only when the writer is still sound after opening the document. endObject must still
    // match it in the writer's nesting.
    bool SaveDataSaveState::beginObject( const char* pName )
    {
        if( hasWriterError() )
        {
            return false;
        }
        writer.beginDocument( pName );
        return !hasWriterError();
    }

    void SaveDataSaveState::endObject()
    {
        // Closes without checking for errors; a failure surfaces at the next write or in finalize.
        writer.endDocument();
    }

    bool SaveDataSaveState::beginArray( const char* pName )
    {
        if( hasWriterError() )
        {
            return false;
        }
        writer.beginArray( pName );
        return !hasWriterError();
    }

    void SaveDataSaveState::endArray()
    {
        writer.endArray();
    }

    bool SaveDataSaveState::writeBool( const char* pName, bool value )
    {
        return writeElement( this, pName, BsonElementType_Bool,
                             [ value ]( BsonWriteStream* p ) { p->writeBool( value ); } );
    }
    bool SaveDataSaveState::writeFloat( const char* pName, float value )
    {
        return writeElement( this, pName, BsonElementType_Float32,
                             [ value ]( BsonWriteStream* p ) { p->writeFloat( value ); } );
    }
    bool SaveDataSaveState::writeInt8( const char* pName, int8_t value )
    {
        return writeElement( this, pName, BsonElementType_Int8,
                             [ value ]( BsonWriteStream* p ) { p->writeInt8( value ); } );
    }
    bool SaveDataSaveState::writeUInt8( const char* pName, uint8_t value )
    {
        return writeElement( this, pName, BsonElementType_UInt8,
                             [ value ]( BsonWriteStream* p ) { p->writeUInt8( value ); } );
    }
    bool SaveDataSaveState::writeInt16( const char* pName, int16_t value )
    {
        return writeElement( this, pName, BsonElementType_Int16,
                             [ value ]( BsonWriteStream* p ) { p->writeInt16( value ); } );
    }
    bool SaveDataSaveState::writeUInt16( const char* pName, uint16_t value )
    {
        return writeElement( this, pName, BsonElementType_UInt16,
                             [ value ]( BsonWriteStream* p ) { p->writeUInt16( value ); } );
    }
    bool SaveDataSaveState::writeInt32( const char* pName, int32_t value )
    {
        return writeElement( this, pName, BsonElementType_Int32,
                             [ value ]( BsonWriteStream* p ) { p->writeInt32( value ); } );
    }
    bool SaveDataSaveState::writeUInt32( const char* pName, uint32_t value )
    {
        return writeElement( this, pName, BsonElementType_UInt32,
                             [ value ]( BsonWriteStream* p ) { p->writeUInt32( value ); } );
    }
    bool SaveDataSaveState::writeInt64( const char* pName, int64_t value )
    {
        return writeElement( this, pName, BsonElementType_Int64,
                             [ value ]( BsonWriteStream* p ) { p->writeInt64( value ); } );
    }
    bool SaveDataSaveState::writeUInt64( const char* pName, uint64_t value )
    {
        return writeElement( this, pName, BsonElementType_UInt64,
                             [ value ]( BsonWriteStream* p ) { p->writeUInt64( value ); } );
    }
    bool SaveDataSaveState::writeString( const char* pName, const char* pText )
    {
        return writeElement( this, pName, BsonElementType_String,
                             [ pText ]( BsonWriteStream* p ) { p->writeString( pText ); } );
    }
    bool SaveDataSaveState::writeBinary( const char* pName, const void* pBytes, uint64_t length )
    {
        if( length > 0x7fffffffu )
        {
            // The document stores binary lengths in 31 bits.
            setError( ErrorId_InvalidArgument );
            return false;
        }
        // After the check above, the length fits the uint32_t that the writer takes.
        return writeElement( this, pName, BsonElementType_Binary,
                             [ pBytes, length ]( BsonWriteStream* p )
                             { p->writeBinary( pBytes, uint32_t( length ) ); } );
    }

    // Finishes the document, rewinds the memory stream to its start and writes the raw bytes
    // there, over what the document had written.
    void SaveDataSaveState::writeRawBytes( const void* pBytes, uint64_t length )
    {
        writer.finish();
        memoryStream.rewind();
        memoryStream.writeBytes( pBytes, length );
    }

    // Looks the member up in the source's current element and copies the whole nested document
    // under the same name. Only a document member is copied; false also follows a writer failure.
    bool SaveDataSaveState::copyObjectFrom( SaveDataLoadState* pSource, const char* pName )
    {
        const BsonElementIndex member = pSource->document.findMember( pSource->current, pName );
        if( pSource->document.getType( member ) != BsonElementType_Document || hasWriterError() )
        {
            return false;
        }
        copyValue( &writer, pSource->document, pName, member );
        return !hasWriterError();
    }

    // Only the document entries of the array are copied; other entries are skipped. Example: an
    // array of a document, the number 5 and a document is copied as an array of the two documents.
    bool SaveDataSaveState::copyArrayFrom( SaveDataLoadState* pSource, const char* pName )
    {
        const BsonElementIndex member = pSource->document.findMember( pSource->current, pName );
        const BsonElement* pMember = pSource->document.getElement( member );
        if( pMember == nullptr || pMember->type != BsonElementType_Array || hasWriterError() )
        {
            return false;
        }
        writer.beginArray( pName );
        for( BsonElementIndex entry = BsonElementIndex( pMember->value );
             pSource->document.getElement( entry ) != nullptr; entry = pSource->document.pElements[ entry ].next )
        {
            if( pSource->document.getType( entry ) == BsonElementType_Document )
            {
                copyValue( &writer, pSource->document, "", entry );
            }
        }
        writer.endArray();
        return !hasWriterError();
    }

    // --- Writes without an answer and finishing --------------------------------------------------------------------

    namespace SaveData
    {
        // Unlike writeElement, nothing is checked here; errors collect on the writer's target for
        // the caller or finalize to find.
        template< typename WriteValue >
        static void writeNamed( BsonWriteStream* pWriter, const char* pName, uint32_t type, WriteValue writeValue )
        {
            pWriter->beginElement( pName, type );
            writeValue( pWriter );
            pWriter->endElement();
        }

        void writeBool( BsonWriteStream* pWriter, const char* pName, bool value )
        {
            writeNamed( pWriter, pName, BsonElementType_Bool,
                        [ value ]( BsonWriteStream* p ) { p->writeBool( value ); } );
        }
        void writeFloat( BsonWriteStream* pWriter, const char* pName, float value )
        {
            writeNamed( pWriter, pName, BsonElementType_Float32,
                        [ value ]( BsonWriteStream* p ) { p->writeFloat( value ); } );
        }
        void writeInt8( BsonWriteStream* pWriter, const char* pName, int8_t value )
        {
            writeNamed( pWriter, pName, BsonElementType_Int8,
                        [ value ]( BsonWriteStream* p ) { p->writeInt8( value ); } );
        }
        void writeUInt8( BsonWriteStream* pWriter, const char* pName, uint8_t value )
        {
            writeNamed( pWriter, pName, BsonElementType_UInt8,
                        [ value ]( BsonWriteStream* p ) { p->writeUInt8( value ); } );
        }
        void writeInt16( BsonWriteStream* pWriter, const char* pName, int16_t value )
        {
            writeNamed( pWriter, pName, BsonElementType_Int16,
                        [ value ]( BsonWriteStream* p ) { p->writeInt16( value ); } );
        }
        void writeUInt16( BsonWriteStream* pWriter, const char* pName, uint16_t value )
        {
            writeNamed( pWriter, pName, BsonElementType_UInt16,
                        [ value ]( BsonWriteStream* p ) { p->writeUInt16( value ); } );
        }
        void writeInt32( BsonWriteStream* pWriter, const char* pName, int32_t value )
        {
            writeNamed( pWriter, pName, BsonElementType_Int32,
                        [ value ]( BsonWriteStream* p ) { p->writeInt32( value ); } );
        }
        void writeUInt32( BsonWriteStream* pWriter, const char* pName, uint32_t value )
        {
            writeNamed( pWriter, pName, BsonElementType_UInt32,
                        [ value ]( BsonWriteStream* p ) { p->writeUInt32( value ); } );
        }
        void writeInt64( BsonWriteStream* pWriter, const char* pName, int64_t value )
        {
            writeNamed( pWriter, pName, BsonElementType_Int64,
                        [ value ]( BsonWriteStream* p ) { p->writeInt64( value ); } );
        }
        void writeUInt64( BsonWriteStream* pWriter, const char* pName, uint64_t value )
        {
            writeNamed( pWriter, pName, BsonElementType_UInt64,
                        [ value ]( BsonWriteStream* p ) { p->writeUInt64( value ); } );
        }
        void writeString( BsonWriteStream* pWriter, const char* pName, const char* pText )
        {
            writeNamed( pWriter, pName, BsonElementType_String,
                        [ pText ]( BsonWriteStream* p ) { p->writeString( pText ); } );
        }
        void writeBinary( BsonWriteStream* pWriter, const char* pName, const void* pBytes, uint64_t length )
        {
            // The length limit is the same 31-bit limit as in SaveDataSaveState::writeBinary. Here
            // it marks the target with InvalidArgument, and nothing is written.
            if( length > 0x7fffffffu )
            {
                if( pWriter->pTarget != nullptr )
                {
                    pWriter->pTarget->setError( ErrorId_InvalidArgument );
                }
                return;
            }
            writeNamed( pWriter, pName, BsonElementType_Binary,
                        [ pBytes, length ]( BsonWriteStream* p ) { p->writeBinary( pBytes, uint32_t( length ) ); } );
        }

        // Finishes the writer and returns the stream's bytes, or {null, 0} if the writer's target
        // or the stream has failed. The bytes stay owned by the memory stream and last only until
        // releaseSaveState closes it.
        SaveDataBytes finalize( SaveDataSaveState* pState )
        {
            pState->writer.finish();
            if( pState->writer.pTarget != nullptr && pState->writer.pTarget->error != ErrorId_Ok )
            {
                traceError( "[SaveData::finalize] BSON Writer has error: '%s'\n",
                            getErrorText( pState->writer.pTarget->error ) );
                return SaveDataBytes{ nullptr, 0u };
            }
            if( pState->memoryStream.error != ErrorId_Ok )
            {
                traceError( "[SaveData::finalize] Memory Stream has error: '%s'\n",
                            getErrorText( pState->memoryStream.error ) );
                return SaveDataBytes{ nullptr, 0u };
            }
            return SaveDataBytes{ pState->memoryStream.getData(), pState->memoryStream.getWrittenSize() };
        }
    }  // namespace SaveData

    // The same setup as takeSaveState, but a writer that cannot be created is reported as false,
    // with the stream marked OutOfMemory.
    bool SaveDataMemoryWriter::create( MemoryAllocator* pAllocator )
    {
        memoryStream.open( nullptr, 0u, pAllocator, "<memory>" );
        if( !writer.create( pAllocator, &memoryStream ) )
        {
            memoryStream.setError( ErrorId_OutOfMemory );
            return false;
        }
        return true;
    }

    void SaveDataMemoryWriter::destroy()
    {
        // The writer goes before the stream it writes into.
        writer.destroy();
        memoryStream.close();
    }
}  // namespace quor
