/*
 * Implements file command queues: a client takes a command from its queue's pool, submits it to
 * the queue's submitted list and signals the file system; waitForFinishedCommand later takes the
 * first command off the finished list, copies it into a FileCommandResult, frees its texts and
 * returns it to the pool. Each queue's mutex guards its lists and pool, and the file system's
 * commandMutex guards the per-priority queue lists and the chain of per-thread sync queues. Atomic
 * counters (commandsInUse, finishedCount, deliveries) are read without the mutex, so a waiter can
 * decide to sleep without locking. Device commands can also be printed as text.
 */
#include "base/sources/global/format_string.h"
#include "base/sources/global/string_utilities.h"
#include "file/sources/global/file_system_internal.h"
#include "os/sources/global/event_notifier.h"
#include "os/sources/global/native_file.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Indexed by device kind, FileCommandKind minus FileDeviceKindOffset; the static_assert
        // checks only the count, so the order must follow the FileCommandKind values from OpenFile
        // on.
        const char* const s_deviceKindNames[] = {
            "OpenFile",   "ReadFile",     "WriteFile",  "FlushFile",       "CloseFile",
            "GetFileStats", "ReadWholeFile", "DeleteFile", "RenameFile",   "CreateDirectory",
            "DeleteDirectory", "OpenDirectoryWatch", "CloseDirectoryWatch",
        };
        static_assert( sizeof( s_deviceKindNames ) / sizeof( s_deviceKindNames[ 0 ] ) ==
                       FileCommandKindCount - FileDeviceKindOffset );

        const char* getBoolText( bool value ) { return value ? "true" : "false"; }

        const char* getAccessModeText( uint32_t mode )
        {
            const char* pName = getFileAccessModeName( FileAccessMode( mode ) );
            return pName != nullptr ? pName : "invalid";
        }

        // Device files are handles + 1; the text shows the handle.
        uint64_t getPrintedHandle( uint64_t deviceFile ) { return deviceFile - 1u; }

        const char* getPathText( const char* pPath ) { return pPath != nullptr ? pPath : ""; }

        // True when a delivery came after the one counted in seen (or the event was signalled) within the time-out.
        bool waitForDelivery( FileCommandQueue* pQueue, uint32_t seen, uint64_t timeoutNs )
        {
            std::atomic< uint32_t >& deliveries = pQueue->deliveries;
            const uint64_t start = getTimeNs();
            // Spins first within the queue's spin budget, watching the delivery count; a delivery
            // caught while spinning is noted in the budget.
            bool delivered = file::spinUntil( pQueue->spinBudget, start, [ & ] {
                return deliveries.load( std::memory_order_acquire ) != seen;
            } );
            if( delivered )
            {
                pQueue->spinBudget.noteCaught();
                return true;
            }
            // sleepers is raised before deliveries is read again, both sequentially consistent, so
            // a delivery landing between the spin and the event wait is still seen by that read
            // instead of waiting out the time-out.
            pQueue->sleepers.fetch_add( 1u, std::memory_order_seq_cst );
            delivered = deliveries.load( std::memory_order_seq_cst ) != seen || pQueue->event.wait( timeoutNs );
            pQueue->sleepers.fetch_sub( 1u, std::memory_order_seq_cst );
            // The budget is updated with the wait's start and the signal's arrival time, whichever
            // way the wait ended.
            pQueue->spinBudget.update( start, file::getArrivalNs( pQueue->signalledAtNs, start ) );
            return delivered;
        }
    }

    const char* getFileDeviceCommandKindName( uint32_t deviceKind )
    {
        // Any kind past the table, such as FileCommandKindCount - FileDeviceKindOffset, prints as
        // <Unknown>.
        return deviceKind < sizeof( s_deviceKindNames ) / sizeof( s_deviceKindNames[ 0 ] )
                   ? s_deviceKindNames[ deviceKind ]
                   : "<Unknown>";
    }

    void writeFileDeviceCommand( WriteStream* pStream, const FileDeviceCommand* pCommand )
    {
        formatString( pStream, "type:%s ", getFileDeviceCommandKindName( pCommand->deviceKind ) );
        const char* pPath = getPathText( pCommand->pPath );
        // A deviceFile of 5 prints as handle:4.
        const uint64_t handle = getPrintedHandle( pCommand->deviceFile );
        // Adding the offset turns the device kind back into a FileCommandKind; FlushFile,
        // CloseFile and CloseDirectoryWatch take the default and show only the handle.
        switch( pCommand->deviceKind + FileDeviceKindOffset )
        {
        case FileCommandKind_OpenFile:
            // The access mode shows by its name.
            formatString( pStream, "path:%s handle:%zu access:%d createTree:%s", pPath, handle,
                          getAccessModeText( pCommand->accessMode ), getBoolText( pCommand->flag ) );
            break;
        case FileCommandKind_ReadFile:
            formatString( pStream, "path:%s handle:%zu pos:%zu size:%zu read:%zu", pPath, handle, pCommand->position,
                          pCommand->bufferSize, pCommand->bytesDone );
            break;
        case FileCommandKind_WriteFile:
            formatString( pStream, "path:%s handle:%zu pos:%zu size:%zu read:%zu flags:%08b", pPath, handle,
                          pCommand->position, pCommand->bufferSize, pCommand->bytesDone, pCommand->writeFlags );
            break;
        case FileCommandKind_GetFileStats:
            formatString( pStream, "path:%s handle:%zu time:%ld size:%zu writable:%s exists:%s", pPath, handle,
                          int64_t( pCommand->stats.modificationTime ), pCommand->stats.size,
                          getBoolText( pCommand->stats.writable ), getBoolText( pCommand->stats.exists ) );
            break;
        case FileCommandKind_ReadWholeFile:
            formatString( pStream, "path:%s size:%s", pPath, pCommand->data.size );
            break;
        case FileCommandKind_DeleteFile:
            formatString( pStream, "path:%s", pPath );
            break;
        case FileCommandKind_RenameFile:
            formatString( pStream, "source:%s target:%s", pPath, getPathText( pCommand->pNewName ) );
            break;
        case FileCommandKind_CreateDirectory:
            formatString( pStream, "path:%s createTree:%s", pPath, getBoolText( pCommand->flag ) );
            break;
        case FileCommandKind_DeleteDirectory:
            formatString( pStream, "path:%s recursive:%s", pPath, getBoolText( pCommand->flag ) );
            break;
        case FileCommandKind_OpenDirectoryWatch:
            formatString( pStream, "path:%s handle:%zu", pPath, handle );
            break;
        default:
            formatString( pStream, "handle:%zu", handle );
            break;
        }
    }

    void writeFileDeviceCommandWithResult( WriteStream* pStream, const FileDeviceCommand* pCommand )
    {
        formatString( pStream, "result: '%s' ", getErrorText( pCommand->error ) );
        writeFileDeviceCommand( pStream, pCommand );
    }

    Result< FileCommandQueue* > FileCommandQueue::create( FileSystem* pFileSystem,
                                                          const FileCommandQueueDescription& description )
    {
        // priority indexes pFileSystem->queues, so FileCommandPriorityCount or more is refused
        // before anything is allocated.
        if( description.priority >= FileCommandPriorityCount )
        {
            return Result< FileCommandQueue* >::failure( ErrorId_InvalidArgument, nullptr );
        }
        MemoryAllocator* pAllocator = pFileSystem->pAllocator;
        FileCommandQueue* pQueue = newObject< FileCommandQueue >( pAllocator, QUOR_NEW_NAME( FileCommandQueue ) );
        if( pQueue == nullptr )
        {
            return Result< FileCommandQueue* >::failure( ErrorId_OutOfMemory, nullptr );
        }
        pQueue->links = ListNode{};
        pQueue->pFinishedEvent = description.pFinishedEvent;
        pQueue->pFinishedNotifier = description.pFinishedNotifier;
        pQueue->submitted.init();
        pQueue->finished.init();
        pQueue->pFileSystem = pFileSystem;
        pQueue->priority = description.priority;
        // created covers the mutex, the event and, for a nonzero capacity, the pool buffer; a
        // capacity of 0 leaves the queue without a buffer.
        bool created = pQueue->mutex.create( "FileCommandQueue" ) && pQueue->event.create( "FileCommandQueue", false );
        if( created && description.capacity != 0u )
        {
            // Widened before multiplying so the byte count is computed in 64 bits; capacity 4
            // gives 4 * sizeof(FileCommand) bytes, one pool block per command.
            const uint64_t size = uint64_t( description.capacity ) * sizeof( FileCommand );
            void* pBuffer = pAllocator->allocate( size, 16u, 0u,
                                                  description.pName != nullptr ? description.pName : "FileCommandQueue" );
            if( pBuffer != nullptr )
            {
                pQueue->pool.create( MemoryRange{ pBuffer, size }, sizeof( FileCommand ) );
            }
            created = pBuffer != nullptr;
        }
        if( !created )
        {
            // Any failed step undoes everything and is reported as ErrorId_OutOfMemory, also when
            // the mutex or the event failed to create.
            MemoryAllocator::freeIfSet( pAllocator, pQueue->pool.pBuffer );
            pQueue->event.destroy();
            pQueue->mutex.destroy();
            MemoryAllocator::deleteObject( pAllocator, pQueue );
            return Result< FileCommandQueue* >::failure( ErrorId_OutOfMemory, nullptr );
        }
        // The queue joins its priority's list only once fully built, under commandMutex.
        pFileSystem->commandMutex.lock();
        pFileSystem->queues[ pQueue->priority ].pushBack( &pQueue->links );
        pFileSystem->commandMutex.unlock();
        return Result< FileCommandQueue* >::success( pQueue );
    }

    namespace
    {
        void copyResult( FileCommandResult* pResult, const FileCommand* pCommand )
        {
            *pResult = FileCommandResult{};
            pResult->kind = pCommand->kind;
            pResult->error = pCommand->error;
            // systemError is passed on only with an error; success reports 0.
            pResult->systemError = pCommand->error != ErrorId_Ok ? pCommand->systemError : 0;
            pResult->userData = pCommand->userData;
            const bool ok = pCommand->error == ErrorId_Ok;
            switch( pCommand->kind )
            {
            case FileCommandKind_MountAlias:
            case FileCommandKind_MountNativeDirectory:
            case FileCommandKind_MountMemoryBlock:
            case FileCommandKind_MountZipArchive:
            case FileCommandKind_MountQfcArchive:
                // Mounts and opens return their target as the handle; on failure the handle is 0.
                pResult->handle = ok ? pCommand->target : 0u;
                break;
            case FileCommandKind_OpenFile:
                pResult->handle = ok ? pCommand->target : 0u;
                break;
            case FileCommandKind_ReadFile:
                // A read returns its buffer and byte count only on success; a failed read leaves
                // data and bytesRead zero.
                if( ok )
                {
                    pResult->data = pCommand->buffer;
                    pResult->bytesRead = pCommand->bytesDone;
                }
                break;
            case FileCommandKind_WriteFile:
                pResult->bytesWritten = ok ? pCommand->bytesDone : 0u;
                break;
            case FileCommandKind_GetFileStats:
                if( ok )
                {
                    pResult->stats = pCommand->stats;
                }
                break;
            case FileCommandKind_ReadWholeFile:
                if( ok )
                {
                    pResult->data = pCommand->buffer;
                }
                break;
            case FileCommandKind_OpenDirectoryWatch:
                pResult->watchHandle = ok ? pCommand->target : 0u;
                break;
            default:
                break;
            }
        }

        bool hasTexts( const FileCommand* pCommand )
        {
            return pCommand->pPath != nullptr || pCommand->pRelativeName != nullptr || pCommand->pText != nullptr;
        }
    }

    bool FileCommandQueue::waitForFinishedCommand( FileCommandResult* pResult, FileCommandQueue* pQueue,
                                                   uint64_t timeoutNs )
    {
        // The delivery count is read before the finished count: a delivery that the finished count misses
        // bumps the delivery count after it, and the wait sees that.
        const uint32_t seen = pQueue->deliveries.load( std::memory_order_seq_cst );
        // Returns false without locking when nothing is finished and either no command is in use,
        // so nothing could finish, the time-out is 0, or no delivery arrives within it.
        if( pQueue->finishedCount.load( std::memory_order_seq_cst ) == 0u &&
            ( pQueue->commandsInUse.load( std::memory_order_seq_cst ) == 0u || timeoutNs == 0u ||
              !waitForDelivery( pQueue, seen, timeoutNs ) ) )
        {
            return false;
        }
        pQueue->mutex.lock();
        // Checked again under the mutex: another waiter on the same queue may have taken the
        // command since the counts were read.
        if( pQueue->finished.isEmpty() )
        {
            pQueue->mutex.unlock();
            return false;
        }
        FileCommand* pCommand = file::toCommand( pQueue->finished.pFirst );
        pQueue->finished.remove( &pCommand->links );
        pQueue->finishedCount.fetch_sub( 1u, std::memory_order_seq_cst );
        FileSystem* pFileSystem = pQueue->pFileSystem;
        copyResult( pResult, pCommand );
        // The command is already off the finished list, so no other thread reaches it while the
        // mutex is released.
        if( hasTexts( pCommand ) )
        {
            // The texts go back to the file system's allocator outside the queue's mutex.
            pQueue->mutex.unlock();
            file::freeCommandTexts( pFileSystem, pCommand );
            pQueue->mutex.lock();
        }
        // Returned to the pool under the queue's mutex, as createCommand also does.
        file::releaseCommand( pQueue, pCommand );
        pQueue->mutex.unlock();
        // Pairs with the increment in submitCommand.
        pFileSystem->commandsOutstanding.fetch_sub( 1u, std::memory_order_relaxed );
        return true;
    }

    namespace file
    {
        void freeCommandTexts( FileSystem* pFileSystem, FileCommand* pCommand )
        {
            MemoryAllocator* pAllocator = pFileSystem->pAllocator;
            MemoryAllocator::freeIfSet( pAllocator, pCommand->pPath );
            MemoryAllocator::freeIfSet( pAllocator, pCommand->pRelativeName );
            MemoryAllocator::freeIfSet( pAllocator, pCommand->pText );
            // Nulling the pointers makes a second call free nothing and makes hasTexts false.
            pCommand->pPath = nullptr;
            pCommand->pRelativeName = nullptr;
            pCommand->pText = nullptr;
        }

        void releaseCommand( FileCommandQueue* pQueue, FileCommand* pCommand )
        {
            pQueue->pool.free( pCommand );
            pQueue->commandsInUse.fetch_sub( 1u, std::memory_order_seq_cst );
        }

        void signalNotifier( FileSystem* pFileSystem )
        {
            // Called by FileArchive::create, FileArchive::completeRead and submitCommand; the
            // notifier is woken only when raise reports true.
            if( pFileSystem->wake.raise() )
            {
                pFileSystem->pNotifier->signal();
            }
        }
    }

    ErrorId FileSystem::releaseCommandQueue( FileSystem* pFileSystem, FileCommandQueue* pQueue )
    {
        // commandMutex is taken first and held until the queue is unlinked from its priority list.
        pFileSystem->commandMutex.lock();
        pQueue->mutex.lock();
        // Any command still taken from the pool, whether submitted, running or finished but not
        // collected, makes the release fail with ErrorId_InvalidState.
        const bool inUse = pQueue->pool.usedCount != 0u;
        pQueue->mutex.unlock();
        if( inUse )
        {
            pFileSystem->commandMutex.unlock();
            return ErrorId_InvalidState;
        }
        pFileSystem->queues[ pQueue->priority ].remove( &pQueue->links );
        pFileSystem->commandMutex.unlock();

        MemoryAllocator* pAllocator = pFileSystem->pAllocator;
        MemoryAllocator::freeIfSet( pAllocator, pQueue->pool.pBuffer );
        pQueue->event.destroy();
        pQueue->mutex.destroy();
        MemoryAllocator::deleteObject( pAllocator, pQueue );
        return ErrorId_Ok;
    }

    FileCommandQueue* FileSystem::getSyncCommandQueue( FileSystem* pFileSystem )
    {
        // One queue per thread, kept in a thread-local slot; the first call on a thread creates
        // it.
        const uint32_t slot = pFileSystem->syncQueueSlot.index;
        SyncQueueRecord* pRecord = static_cast< SyncQueueRecord* >( ThreadLocalSlot::getValue( slot ) );
        if( pRecord != nullptr )
        {
            return pRecord->pQueue;
        }
        MemoryAllocator* pAllocator = pFileSystem->pAllocator;
        pRecord = newObject< SyncQueueRecord >( pAllocator, QUOR_NEW_NAME( SyncFileCommandQueue ) );
        if( pRecord == nullptr )
        {
            return nullptr;
        }
        const Result< FileCommandQueue* > created =
            FileCommandQueue::create( pFileSystem, FileCommandQueueDescription{ 2u, 1u, nullptr, nullptr, "FileSystemSync" } );
        // On failure the slot stays empty, so the next call on this thread tries again.
        if( !created.isOk() )
        {
            MemoryAllocator::deleteObject( pAllocator, pRecord );
            return nullptr;
        }
        pRecord->pQueue = created.value;
        pFileSystem->commandMutex.lock();
        // The record is also chained into pSyncQueues under commandMutex, so the file system holds
        // a chain of every thread's record.
        pRecord->pNext = pFileSystem->pSyncQueues;
        pFileSystem->pSyncQueues = pRecord;
        pFileSystem->commandMutex.unlock();
        ThreadLocalSlot::setValue( slot, pRecord );
        return pRecord->pQueue;
    }

    FileCommand* FileSystem::createCommand( FileCommandQueue* pQueue, FileCommandKind kind,
                                            const FileCommandUserData& userData, uint64_t target, const char* pPath )
    {
        pQueue->mutex.lock();
        // Only the pool allocation needs the queue's mutex; the rest of the setup works on a
        // command no other thread holds yet.
        FileCommand* pCommand = static_cast< FileCommand* >( pQueue->pool.allocate() );
        if( pCommand != nullptr )
        {
            // commandsInUse counts the command from here on, so a waiter knows a result can still
            // arrive.
            pQueue->commandsInUse.fetch_add( 1u, std::memory_order_seq_cst );
        }
        pQueue->mutex.unlock();
        if( pCommand == nullptr )
        {
            return nullptr;
        }
        // The levels are filled as they are pushed.
        memset( static_cast< void* >( pCommand ), 0, offsetof( FileCommand, levels ) );
        pCommand->pQueue = pQueue;
        pCommand->kind = kind;
        // error starts as ErrorId_InvalidState and is overwritten when the command is finished.
        pCommand->error = ErrorId_InvalidState;
        pCommand->userData = userData;
        pCommand->target = target;
        if( pPath != nullptr )
        {
            // A null return from duplicateString sends the command back to the pool under the
            // mutex and gives null, so a caller never gets a command without its path.
            pCommand->pPath = duplicateString( pQueue->pFileSystem->pAllocator, pPath );
            if( pCommand->pPath == nullptr )
            {
                pQueue->mutex.lock();
                file::releaseCommand( pQueue, pCommand );
                pQueue->mutex.unlock();
                return nullptr;
            }
        }
        return pCommand;
    }

    Result< FileCommand* > FileSystem::submitCommand( FileCommandQueue* pQueue, FileCommand* pCommand )
    {
        FileSystem* pFileSystem = pQueue->pFileSystem;
        pQueue->mutex.lock();
        pQueue->submitted.pushBack( &pCommand->links );
        pQueue->submittedCount.fetch_add( 1u, std::memory_order_seq_cst );
        pQueue->mutex.unlock();
        pFileSystem->commandsOutstanding.fetch_add( 1u, std::memory_order_relaxed );
        pFileSystem->commandsSubmitted.fetch_add( 1u, std::memory_order_relaxed );
        // The kind is checked before it indexes the per-kind counters.
        if( pCommand->kind < FileCommandKindCount )
        {
            pFileSystem->commandsSubmittedByKind[ pCommand->kind ].fetch_add( 1u, std::memory_order_relaxed );
        }
        file::signalNotifier( pFileSystem );
        return Result< FileCommand* >::success( pCommand );
    }
}
