/*
 * Keeps save files in memory, in the fixed table m_files, each found by a folder number (the low
 * two bits of the opening user's handle) and a name. Each start method does its work at once and
 * returns an operation record holding the kind, the error, the result value and a poll countdown.
 * pollOperation answers ErrorId_TimeOut until that countdown runs out and then hands the result
 * over. The next open, read or update can be made to fail once through nextOpenError,
 * nextReadError and nextUpdateError. readCount and writeCount count reads and written entries.
 * Callers release each operation and free each read result.
 */
#include "savedata/sources/global/memory_savedata_provider.h"

#include "base/sources/global/memory_allocator.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The interface's user, container and operation types are opaque handles: each provider keeps records of
        // its own behind them (one type defined twice, differently, would be one type to the linker).

        // A user's opened storage: the folder of its slot.
        struct MemoryContainer
        {
            // Either 0 or 1, because openUser takes no other slot. Users whose handles share the
            // low bits reach the same files.
            uint32_t folder;
        };

        // pValue is the new container for an open and the read data for a read, and null
        // otherwise. pollsLeft starts at pollsBeforeDone.
        struct MemoryOperation
        {
            uint32_t kind;
            ErrorId error;
            void* pValue;
            uint32_t pollsLeft;
        };

        // The address of a User slot serves as the opaque handle, and closeUser casts it back.
        SaveDataProviderUser* toUser( void* pRecord ) { return static_cast< SaveDataProviderUser* >( pRecord ); }

        MemoryContainer* toRecord( SaveDataProviderContainer* pContainer )
        {
            return reinterpret_cast< MemoryContainer* >( pContainer );
        }

        MemoryOperation* toRecord( SaveDataProviderOperation* pOperation )
        {
            return reinterpret_cast< MemoryOperation* >( pOperation );
        }

        SaveDataProviderOperation* toHandle( MemoryOperation* pOperation )
        {
            return reinterpret_cast< SaveDataProviderOperation* >( pOperation );
        }
    }

    // Any value outside the four kinds is named "Unknown".
    const char* getSaveDataProviderOperationKindName( uint32_t kind )
    {
        switch( kind )
        {
        case SaveDataProviderOperationKind_OpenContainer:
            return "OpenContainer";
        case SaveDataProviderOperationKind_CloseContainer:
            return "CloseContainer";
        case SaveDataProviderOperationKind_UpdateData:
            return "UpdateData";
        case SaveDataProviderOperationKind_ReadData:
            return "ReadData";
        default:
            return "Unknown";
        }
    }

    // The settings are ignored. The allocator kept here serves every later allocation and free,
    // including those in shutdown.
    bool MemorySaveDataProvider::initialize( MemoryAllocator* pAllocator, const SaveDataProviderSettings& /*settings*/ )
    {
        m_pAllocator = pAllocator;
        return true;
    }

    void MemorySaveDataProvider::shutdown( MemoryAllocator* /*pAllocator*/ )
    {
        // Frees each stored file and empties its slot, so getFileCount returns 0 afterwards. Users
        // and live operations are left as they are.
        for( MemorySaveDataFile& file : m_files )
        {
            MemoryAllocator::freeIfSet( m_pAllocator, file.pData );
            file = MemorySaveDataFile{};
        }
    }

    Result< SaveDataProviderUser* > MemorySaveDataProvider::openUser( UserHandle handle )
    {
        // A handle of 0 marks a free slot, so it can't be opened.
        if( handle == 0u )
        {
            return Result< SaveDataProviderUser* >::failure( ErrorId_InvalidArgument );
        }
        // The low two bits choose the slot, and only slots 0 and 1 exist. Handle 5 maps to slot 1;
        // handle 6 maps to 2 and is rejected.
        if( ( handle & 3u ) >= 2u )
        {
            return Result< SaveDataProviderUser* >::failure( ErrorId_InvalidArgument );
        }
        User& user = m_users[ handle & 3u ];
        // An occupied slot refuses any handle, even a different one: after handle 1, handle 5 gets
        // ErrorId_AlreadyExists.
        if( user.handle != 0u )
        {
            return Result< SaveDataProviderUser* >::failure( ErrorId_AlreadyExists );
        }
        user.handle = handle;
        return Result< SaveDataProviderUser* >::success( toUser( &user ) );
    }

    void MemorySaveDataProvider::closeUser( SaveDataProviderUser* pUser )
    {
        // Clearing the handle frees the slot. Containers opened through it hold only a folder
        // number, so they stay usable.
        reinterpret_cast< User* >( pUser )->handle = 0u;
    }

    SaveDataProviderOperation* MemorySaveDataProvider::createOperation( uint32_t kind )
    {
        // Returns a null handle when allocation fails, and every caller checks for that.
        MemoryOperation* pOperation = newObject< MemoryOperation >( m_pAllocator, "new:MemorySaveDataOperation" );
        if( pOperation != nullptr )
        {
            *pOperation = MemoryOperation{ kind, ErrorId_Ok, nullptr, pollsBeforeDone };
        }
        return toHandle( pOperation );
    }

    Result< SaveDataProviderOperation* > MemorySaveDataProvider::startOpenContainer(
        SaveDataProviderUser* pUser, const SaveDataProviderOpenArguments& /*arguments*/ )
    {
        MemoryOperation* pOperation = toRecord( createOperation( SaveDataProviderOperationKind_OpenContainer ) );
        if( pOperation == nullptr )
        {
            return Result< SaveDataProviderOperation* >::failure( ErrorId_OutOfMemory );
        }
        // The operation is still created and returned; the error surfaces only when it is polled,
        // and no container is made. The error is cleared so that just one open fails.
        if( nextOpenError != ErrorId_Ok )
        {
            pOperation->error = nextOpenError;
            nextOpenError = ErrorId_Ok;
            return Result< SaveDataProviderOperation* >::success( toHandle( pOperation ) );
        }
        MemoryContainer* pContainer = newObject< MemoryContainer >( m_pAllocator, "new:MemorySaveDataContainer" );
        if( pContainer == nullptr )
        {
            // Releases the operation so that a failed start leaves nothing for the caller to
            // release.
            releaseOperation( toHandle( pOperation ) );
            return Result< SaveDataProviderOperation* >::failure( ErrorId_OutOfMemory );
        }
        pContainer->folder = reinterpret_cast< User* >( pUser )->handle & 3u;
        pOperation->pValue = pContainer;
        return Result< SaveDataProviderOperation* >::success( toHandle( pOperation ) );
    }

    Result< SaveDataProviderOperation* > MemorySaveDataProvider::startCloseContainer( SaveDataProviderContainer* pContainer )
    {
        SaveDataProviderOperation* pOperation = createOperation( SaveDataProviderOperationKind_CloseContainer );
        if( pOperation == nullptr )
        {
            return Result< SaveDataProviderOperation* >::failure( ErrorId_OutOfMemory );
        }
        // The container is deleted when the close starts, not when it is polled, so its handle is
        // dead from here on.
        MemoryAllocator::deleteObject( m_pAllocator, toRecord( pContainer ) );
        return Result< SaveDataProviderOperation* >::success( pOperation );
    }

    Result< SaveDataProviderOperation* > MemorySaveDataProvider::startReadData(
        SaveDataProviderContainer* pContainer, const char* const* ppFileNames, uint32_t count,
        const SaveContainerImageExpectation& /*expectation*/ )
    {
        MemoryOperation* pOperation = toRecord( createOperation( SaveDataProviderOperationKind_ReadData ) );
        if( pOperation == nullptr )
        {
            return Result< SaveDataProviderOperation* >::failure( ErrorId_OutOfMemory );
        }
        // Counts reads failed through nextReadError too, but not those whose operation couldn't be
        // allocated.
        ++readCount;
        if( nextReadError != ErrorId_Ok )
        {
            pOperation->error = nextReadError;
            nextReadError = ErrorId_Ok;
            return Result< SaveDataProviderOperation* >::success( toHandle( pOperation ) );
        }
        SaveDataProviderReadData* pReadData =
            newObject< SaveDataProviderReadData >( m_pAllocator, "new:SaveDataProviderReadData" );
        // A count of 0 still allocates one entry so that the allocation never has size zero, while
        // the recorded count stays 0.
        SaveDataProviderReadEntry* pEntries = static_cast< SaveDataProviderReadEntry* >( m_pAllocator->allocate(
            sizeof( SaveDataProviderReadEntry ) * ( count == 0u ? 1u : count ), 16u, 0u, "SaveDataProviderReadData" ) );
        if( pReadData == nullptr || pEntries == nullptr )
        {
            MemoryAllocator::freeIfSet( m_pAllocator, pReadData );
            MemoryAllocator::freeIfSet( m_pAllocator, pEntries );
            releaseOperation( toHandle( pOperation ) );
            return Result< SaveDataProviderOperation* >::failure( ErrorId_OutOfMemory );
        }
        *pReadData = SaveDataProviderReadData{ pEntries, count };
        for( uint32_t i = 0u; i < count; ++i )
        {
            const MemorySaveDataFile* pFile = findFile( toRecord( pContainer )->folder, ppFileNames[ i ] );
            // Every entry starts as ErrorId_NotFound, which is what a name with no stored file
            // reports.
            pEntries[ i ] = SaveDataProviderReadEntry{ ErrorId_NotFound, nullptr, 0u };
            if( pFile != nullptr )
            {
                // An empty file gets a 1-byte buffer, but its entry still reports size 0.
                uint8_t* pCopy = static_cast< uint8_t* >(
                    m_pAllocator->allocate( pFile->size == 0u ? 1u : pFile->size, 16u, 0u, "SaveDataProviderReadData" ) );
                if( pCopy == nullptr )
                {
                    // Only this entry fails. Its data stays null, which freeReadData skips.
                    pEntries[ i ].error = ErrorId_OutOfMemory;
                    continue;
                }
                memcpy( pCopy, pFile->pData, pFile->size );
                pEntries[ i ] = SaveDataProviderReadEntry{ ErrorId_Ok, pCopy, pFile->size };
            }
        }
        pOperation->pValue = pReadData;
        return Result< SaveDataProviderOperation* >::success( toHandle( pOperation ) );
    }

    void MemorySaveDataProvider::freeReadData( SaveDataProviderReadData* pReadData )
    {
        if( pReadData == nullptr )
        {
            return;
        }
        // Expects a record built by startReadData. It frees each copied buffer, then the entry
        // array, then the record.
        for( uint32_t i = 0u; i < pReadData->count; ++i )
        {
            MemoryAllocator::freeIfSet( m_pAllocator, pReadData->pEntries[ i ].pData );
        }
        m_pAllocator->free( pReadData->pEntries, 0u );
        m_pAllocator->free( pReadData, 0u );
    }

    Result< SaveDataProviderOperation* > MemorySaveDataProvider::startUpdateData(
        SaveDataProviderContainer* pContainer, const SaveDataProviderUpdateEntry* pEntries, uint32_t count )
    {
        MemoryOperation* pOperation = toRecord( createOperation( SaveDataProviderOperationKind_UpdateData ) );
        if( pOperation == nullptr )
        {
            return Result< SaveDataProviderOperation* >::failure( ErrorId_OutOfMemory );
        }
        if( nextUpdateError != ErrorId_Ok )
        {
            pOperation->error = nextUpdateError;
            nextUpdateError = ErrorId_Ok;
            return Result< SaveDataProviderOperation* >::success( toHandle( pOperation ) );
        }
        // Entries apply in order. Write entries store a copy of their data; any other kind passes
        // null, which deletes the file. A failure sets ErrorId_DiskFull but the loop goes on, and
        // earlier entries are not undone.
        for( uint32_t i = 0u; i < count; ++i )
        {
            const SaveDataProviderUpdateEntry& entry = pEntries[ i ];
            const bool isWrite = entry.kind == SaveDataUpdateKind_Write;
            if( isWrite )
            {
                // Counts write entries even when storing them fails.
                ++writeCount;
            }
            if( !storeFile( toRecord( pContainer )->folder, entry.pFileName, isWrite ? entry.pData : nullptr, entry.size ) )
            {
                pOperation->error = ErrorId_DiskFull;
            }
        }
        return Result< SaveDataProviderOperation* >::success( toHandle( pOperation ) );
    }

    ErrorId MemorySaveDataProvider::pollOperation( SaveDataProviderUser* /*pUser*/, SaveDataProviderOperation* pHandle,
                                                   SaveDataProviderOperationResult* pResult )
    {
        MemoryOperation* pOperation = toRecord( pHandle );
        // With pollsBeforeDone at 2, the first two polls give ErrorId_TimeOut and the third gives
        // the result. Later polls repeat the result.
        if( pOperation->pollsLeft > 0u )
        {
            --pOperation->pollsLeft;
            return ErrorId_TimeOut;
        }
        *pResult = SaveDataProviderOperationResult{ pOperation->error, pOperation->kind, pOperation->pValue, pOperation->error };
        return ErrorId_Ok;
    }

    void MemorySaveDataProvider::releaseOperation( SaveDataProviderOperation* pOperation )
    {
        m_pAllocator->free( toRecord( pOperation ), 0u );
    }

    MemorySaveDataFile* MemorySaveDataProvider::findFileRecord( uint32_t folder, const char* pName )
    {
        for( MemorySaveDataFile& file : m_files )
        {
            // A non-null pData marks an occupied slot, so emptied slots are never matched even if
            // they keep an old folder.
            if( file.pData != nullptr && file.folder == folder && strcmp( file.name, pName ) == 0 )
            {
                return &file;
            }
        }
        return nullptr;
    }

    const MemorySaveDataFile* MemorySaveDataProvider::findFile( uint32_t folder, const char* pName ) const
    {
        // Shares the lookup with the non-const path, and the returned record stays read-only.
        return const_cast< MemorySaveDataProvider* >( this )->findFileRecord( folder, pName );
    }

    bool MemorySaveDataProvider::storeFile( uint32_t folder, const char* pName, const void* pData, uint64_t size )
    {
        // Rejecting names of SaveContainerFileNameCapacity characters or more leaves room for
        // strcpy's terminator. startUpdateData reports the rejection as ErrorId_DiskFull.
        if( strlen( pName ) >= SaveContainerFileNameCapacity )
        {
            return false;
        }
        MemorySaveDataFile* pFile = findFileRecord( folder, pName );
        // Null data means delete, and deleting a file that isn't stored still succeeds.
        if( pData == nullptr )
        {
            if( pFile != nullptr )
            {
                m_pAllocator->free( pFile->pData, 0u );
                *pFile = MemorySaveDataFile{};
            }
            return true;
        }
        // The copy is made before the old data is touched, so a failed allocation leaves the
        // existing file intact. Size 0 gets a 1-byte buffer.
        uint8_t* pCopy = static_cast< uint8_t* >( m_pAllocator->allocate( size == 0u ? 1u : size, 16u, 0u, "MemorySaveDataFile" ) );
        if( pCopy == nullptr )
        {
            return false;
        }
        memcpy( pCopy, pData, size );
        if( pFile == nullptr )
        {
            // A new name takes the first free slot. When the table is full, the copy is freed and
            // the store fails.
            for( MemorySaveDataFile& file : m_files )
            {
                if( file.pData == nullptr )
                {
                    pFile = &file;
                    break;
                }
            }
            if( pFile == nullptr )
            {
                m_pAllocator->free( pCopy, 0u );
                return false;
            }
            pFile->folder = folder;
            strcpy( pFile->name, pName );
        }
        else
        {
            // The old data is freed only after its replacement has been copied.
            m_pAllocator->free( pFile->pData, 0u );
        }
        pFile->pData = pCopy;
        pFile->size = size;
        return true;
    }

    uint32_t MemorySaveDataProvider::getFileCount() const
    {
        uint32_t count = 0u;
        for( const MemorySaveDataFile& file : m_files )
        {
            // Counts only occupied slots, those with non-null data.
            count += file.pData != nullptr ? 1u : 0u;
        }
        return count;
    }
}
