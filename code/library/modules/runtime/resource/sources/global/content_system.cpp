/*
 * Runs content loads over one file command queue. create sizes a pool of load records to the
 * command capacity and opens the queue. loadByPath and loadBySha1 each take a record, store the
 * caller's value and the load kind in it, and start a file command whose user data carries the
 * record's address. pollLoad waits for a finished command, recovers the record from that user
 * data, fills the result from the record and the command, and returns the record to the pool. The
 * two linked-resource mount handles live in file statics, so mountLinkedResources and
 * unmountLinkedResources have to be called in pairs.
 */
#include "resource/sources/global/content_system.h"

#include "base/sources/global/file_path.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The end-of-central-directory record of a zip archive without entries.
        alignas( 8 ) const uint8_t s_linkedResourcesImage[ 22 ] = { 0x50u, 0x4Bu, 0x05u, 0x06u };

        // Set only after both mounts in mountLinkedResources succeed, and reset to zero only after
        // both unmounts succeed.
        MountHandle s_linkedResourcesFileMount = 0u;
        MountHandle s_linkedResourcesZipMount = 0u;

        // The record's address goes into the first user word so that pollLoad can cast it back;
        // every other word stays zero.
        FileCommandUserData makeCommandUserData( ContentLoadRecord* pRecord )
        {
            FileCommandUserData userData = {};
            userData.words[ 0 ] = uint64_t( reinterpret_cast< uintptr_t >( pRecord ) );
            return userData;
        }
    }

    Result< ContentSystem* > ContentSystem::create( MemoryAllocator* pAllocator,
                                                     const ContentSystemDescription& description )
    {
        ContentSystem* pSystem = newObject< ContentSystem >( pAllocator, QUOR_NEW_NAME( ContentSystem ) );
        if( pSystem == nullptr )
        {
            return Result< ContentSystem* >::failure( ErrorId_OutOfMemory );
        }
        // These fields are set before any failure path, so destroy sees a null queue if queue
        // creation fails.
        pSystem->pFileSystem = description.pFileSystem;
        pSystem->pQueue = nullptr;
        pSystem->records = BasePoolAllocator{};
        pSystem->recordsInUse = 0u;
        copyString( pSystem->basePath, sizeof( pSystem->basePath ),
                             description.pBasePath != nullptr ? description.pBasePath : "" );

        // One record per load that may be outstanding: a capacity of 16 needs 16 records. A
        // capacity of zero allocates nothing, and the queue step below then fails as out of
        // memory.
        const uint64_t poolSize = description.commandCapacity * sizeof( ContentLoadRecord );
        pSystem->pRecordMemory = poolSize != 0u ? pAllocator->allocate( poolSize, 8u, 0u, "ContentLoaderCmds" ) : nullptr;
        FileCommandQueueDescription queueDescription = {};
        queueDescription.priority = 1u;
        queueDescription.capacity = uint32_t( description.commandCapacity );
        queueDescription.pName = "ContentLoader";
        // The queue is created only when the pool memory exists; a failed pool allocation reaches
        // the same failure path as a failed queue.
        const Result< FileCommandQueue* > queue =
            pSystem->pRecordMemory != nullptr ? FileCommandQueue::create( description.pFileSystem, queueDescription )
                                              : Result< FileCommandQueue* >::failure( ErrorId_OutOfMemory );
        // Every queue failure is reported as out of memory. destroy frees the pool memory and
        // skips the queue, which is still null.
        if( !queue.isOk() )
        {
            destroy( pAllocator, pSystem );
            return Result< ContentSystem* >::failure( ErrorId_OutOfMemory );
        }
        pSystem->pQueue = queue.value;
        // The pool is laid out only after both allocations have succeeded, so takeRecord can hand
        // out at most commandCapacity records.
        pSystem->records.create( MemoryRange{ pSystem->pRecordMemory, poolSize }, sizeof( ContentLoadRecord ) );
        return Result< ContentSystem* >::success( pSystem );
    }

    void ContentSystem::destroy( MemoryAllocator* pAllocator, ContentSystem* pContentSystem )
    {
        if( pContentSystem == nullptr )
        {
            return;
        }
        MemoryAllocator::freeIfSet( pAllocator, pContentSystem->pRecordMemory );
        if( pContentSystem->pQueue != nullptr )
        {
            // A queue with commands still in use stays with the file system, which frees it when it is destroyed.
            FileSystem::releaseCommandQueue( pContentSystem->pFileSystem, pContentSystem->pQueue );
        }
        MemoryAllocator::deleteObject( pAllocator, pContentSystem );
    }

    // Returns null when every pool record is taken, which the callers report as out of memory.
    // Every field is reset because the pool hands back the memory of earlier loads; recordsInUse
    // counts the records taken.
    ContentLoadRecord* ContentSystem::takeRecord( ContentSystem* pContentSystem, ContentLoadKind kind,
                                                  const ContentUserValue& userValue )
    {
        ContentLoadRecord* pRecord = static_cast< ContentLoadRecord* >( pContentSystem->records.allocate() );
        if( pRecord == nullptr )
        {
            return nullptr;
        }
        pRecord->pNextFree = nullptr;
        pRecord->pCommand = nullptr;
        pRecord->userValue = userValue;
        pRecord->kind = kind;
        pRecord->destination = MemoryRange{ nullptr, 0u };
        ++pContentSystem->recordsInUse;
        return pRecord;
    }

    // Gives the record back to the pool and lowers recordsInUse. It is called on a failed start
    // and by pollLoad.
    void ContentSystem::returnRecord( ContentSystem* pContentSystem, ContentLoadRecord* pRecord )
    {
        pContentSystem->records.free( pRecord );
        --pContentSystem->recordsInUse;
    }

    // A record that fails to start its command is returned at once, so a failed call leaves
    // recordsInUse unchanged. On success the record stays taken until pollLoad delivers its
    // command.
    Result< ContentLoadRecord* > ContentSystem::loadByPath( ContentSystem* pContentSystem, MemoryAllocator* pAllocator,
                                                            const char* pPath, const ContentUserValue& userValue )
    {
        ContentLoadRecord* pRecord = takeRecord( pContentSystem, ContentLoadKind_WholeFile, userValue );
        if( pRecord == nullptr )
        {
            return Result< ContentLoadRecord* >::failure( ErrorId_OutOfMemory );
        }
        const Result< FileCommand* > command =
            FileSystem::startReadWholeFile( pContentSystem->pQueue, pAllocator, pPath, makeCommandUserData( pRecord ) );
        if( !command.isOk() )
        {
            returnRecord( pContentSystem, pRecord );
            return Result< ContentLoadRecord* >::failure( command.error );
        }
        pRecord->pCommand = command.value;
        return Result< ContentLoadRecord* >::success( pRecord );
    }

    // Formats the digest as hex text and joins it under the base path; copyString bounds the
    // result to bufferSize.
    void ContentSystem::buildSha1Path( const ContentSystem* pContentSystem, const Sha1Digest& digest, char* pBuffer,
                                       uint64_t bufferSize )
    {
        char name[ Sha1HexTextLength + 1u ];
        formatSha1HexText( name, sizeof( name ), digest );
        FilePath path;
        path.combine( pContentSystem->basePath, name, false );
        copyString( pBuffer, bufferSize, path.getFullPath() );
    }

    Result< ContentLoadRecord* > ContentSystem::loadBySha1( ContentSystem* pContentSystem, const Sha1Digest& digest,
                                                            MemoryRange destination, const ContentUserValue& userValue )
    {
        ContentLoadRecord* pRecord = takeRecord( pContentSystem, ContentLoadKind_Sha1, userValue );
        if( pRecord == nullptr )
        {
            return Result< ContentLoadRecord* >::failure( ErrorId_OutOfMemory );
        }
        // The record is taken before the destination is checked, so this failure has to return it
        // too.
        if( destination.pData == nullptr )
        {
            returnRecord( pContentSystem, pRecord );
            return Result< ContentLoadRecord* >::failure( ErrorId_InvalidArgument );
        }
        pRecord->destination = destination;
        char path[ FilePath::TextCapacity ];
        buildSha1Path( pContentSystem, digest, path, sizeof( path ) );
        // Reads from file offset 0 into the caller's destination. pollLoad compares the bytes read
        // against the destination size.
        const Result< FileCommand* > command =
            FileSystem::startReadFile( pContentSystem->pQueue, path, destination, 0u, makeCommandUserData( pRecord ) );
        if( !command.isOk() )
        {
            returnRecord( pContentSystem, pRecord );
            return Result< ContentLoadRecord* >::failure( command.error );
        }
        pRecord->pCommand = command.value;
        return Result< ContentLoadRecord* >::success( pRecord );
    }

    bool ContentSystem::pollLoad( ContentLoadResult* pResult, ContentSystem* pContentSystem, uint64_t timeoutNs )
    {
        FileCommandResult command;
        // When no command finishes within the timeout, the call returns false and leaves pResult
        // untouched.
        if( !FileCommandQueue::waitForFinishedCommand( &command, pContentSystem->pQueue, timeoutNs ) )
        {
            return false;
        }
        // The address that makeCommandUserData stored when the load started.
        ContentLoadRecord* pRecord = reinterpret_cast< ContentLoadRecord* >( uintptr_t( command.userData.words[ 0 ] ) );
        pResult->error = command.error;
        pResult->wholeFile = pRecord->kind == ContentLoadKind_WholeFile ? 1u : 0u;
        pResult->userValue = pRecord->userValue;
        // A SHA-1 load reports the caller's buffer and its size even when the load failed; a
        // whole-file load reports the memory that the command filled.
        pResult->pData = pRecord->kind == ContentLoadKind_Sha1 ? pRecord->destination.pData : command.data.pData;
        pResult->size = pRecord->kind == ContentLoadKind_Sha1 ? pRecord->destination.size : command.data.size;
        // A section must arrive whole: a short file would leave the rest of its memory as it was allocated.
        if( pRecord->kind == ContentLoadKind_Sha1 && command.error == ErrorId_Ok &&
            command.bytesRead != pRecord->destination.size )
        {
            // Example: a destination of 4096 bytes with 1000 bytes read turns a successful command
            // into corrupt data.
            pResult->error = ErrorId_CorruptData;
        }
        // The record goes back to the pool only after its fields have been copied into the result.
        returnRecord( pContentSystem, pRecord );
        return true;
    }

    ErrorId ContentSystem::mountLinkedResources( FileSystem* pFileSystem, const char* pMountPath )
    {
        // The built-in image is mounted as a memory file at "/", and that file is then opened as a
        // zip archive at pMountPath. The const_cast hands the const image to the memory mount.
        const Result< MountHandle > file = FileSystem::mountMemoryBlockSync(
            pFileSystem, "/", "linkedresourcespakfile",
            MemoryRange{ const_cast< uint8_t* >( s_linkedResourcesImage ), sizeof( s_linkedResourcesImage ) } );
        if( !file.isOk() )
        {
            traceError( "Could not mount LinkedResourcesMemoryFile\n" );
            return file.error;
        }
        const Result< MountHandle > zip =
            FileSystem::mountZipArchiveSync( pFileSystem, pMountPath, "/linkedresourcespakfile" );
        if( !zip.isOk() )
        {
            traceError( "Could not mount LinkedResourcesPakFile\n" );
            // The memory file is unmounted again, so a failed zip mount leaves nothing mounted.
            FileSystem::unmountSync( pFileSystem, file.value );
            return zip.error;
        }
        s_linkedResourcesFileMount = file.value;
        s_linkedResourcesZipMount = zip.value;
        return ErrorId_Ok;
    }

    // Unmounts in the reverse of the mount order: the archive first, then the memory file it reads
    // from. On a failure the handles are kept.
    ErrorId ContentSystem::unmountLinkedResources( FileSystem* pFileSystem )
    {
        ErrorId result = FileSystem::unmountSync( pFileSystem, s_linkedResourcesZipMount );
        if( result != ErrorId_Ok )
        {
            traceError( "Could not unmount LinkedResourcesPakFile\n" );
            return result;
        }
        result = FileSystem::unmountSync( pFileSystem, s_linkedResourcesFileMount );
        if( result != ErrorId_Ok )
        {
            traceError( "Could not unmount LinkedResourcesMemoryFile\n" );
            return result;
        }
        s_linkedResourcesFileMount = 0u;
        s_linkedResourcesZipMount = 0u;
        return ErrorId_Ok;
    }
}
