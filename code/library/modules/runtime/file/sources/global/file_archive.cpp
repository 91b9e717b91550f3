#include "base/sources/global/format_string.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "file/sources/global/file_system_internal.h"
#include "os/sources/global/event_notifier.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/os_time.h"
#include "file/sources/global/zip_archive_device.h"
#include "task/sources/global/task_system.h"

#include <cstring>

namespace quor
{
    namespace
    {
        void finishInArchive( FileArchive* pArchive, FileCommand* pCommand, ErrorId error )
        {
            pArchive->pending.remove( &pCommand->links );
            pCommand->error = error;
            pArchive->finished.pushBack( &pCommand->links );
        }

        void traceNoTaskSystem( const FileArchive* pArchive )
        {
            if( pArchive->kind == FileArchiveKind_Qfc )
            {
                traceError( "[file] Could not mount qfc archive because no Task system was specified!\n" );
            }
            else
            {
                traceError( "[file] Could not mount zip archive because no Task system was specified!\n" );
            }
        }

        void signalTaskDone( FileArchive* pArchive )
        {
            pArchive->taskDone.store( true, std::memory_order_release );
            pArchive->pFileSystem->pNotifier->signal();
        }

        // Mount task of a qfc archive, on the task system's background thread: opens the data file and reads the
        // directory through the file system like any client.
        uint8_t readQfcDirectory( void* pArgument )
        {
            FileArchive* pArchive = static_cast< FileArchive* >( pArgument );
            FileSystem* pFileSystem = pArchive->pFileSystem;
            char dataPath[ FileArchivePathCapacity ];
            char directoryPath[ FileArchivePathCapacity ];
            if( formatStringToBuffer( dataPath, sizeof( dataPath ), "%s.qfc_data", pArchive->path ).error != ErrorId_Ok ||
                formatStringToBuffer( directoryPath, sizeof( directoryPath ), "%s.qfc_dir", pArchive->path ).error !=
                    ErrorId_Ok )
            {
                pArchive->taskResult = ErrorId_PathTooLong;
                signalTaskDone( pArchive );
                return 0u;
            }
            const Result< FileHandle > opened = FileSystem::openFileSync( pFileSystem, dataPath, FileAccessMode_Read, false );
            if( !opened.isOk() )
            {
                pArchive->taskResult = opened.error;
                signalTaskDone( pArchive );
                return 0u;
            }
            const MemoryRangeResult directory =
                FileSystem::readWholeFileSync( pFileSystem, pFileSystem->pAllocator, directoryPath );
            if( !directory.isOk() )
            {
                FileSystem::closeFileSync( pFileSystem, opened.value );
                pArchive->taskResult = directory.error;
                signalTaskDone( pArchive );
                return 0u;
            }
            QfcDirectoryView view;
            const Result< FileStats > dataStats = FileSystem::getFileStatsSync( pFileSystem, opened.value );
            if( !dataStats.isOk() || parseQfcDirectory( &view, directory.value.pData, directory.value.size ) != ErrorId_Ok )
            {
                MemoryAllocator::freeIfSet( pFileSystem->pAllocator, directory.value.pData );
                FileSystem::closeFileSync( pFileSystem, opened.value );
                pArchive->taskResult = ErrorId_CorruptData;
                signalTaskDone( pArchive );
                return 0u;
            }
            pArchive->qfc = view;
            pArchive->directoryMemory = directory.value;
            pArchive->dataFileSize = dataStats.value.size;
            pArchive->file = opened.value;
            pArchive->lastReadEnd = 0u;
            pArchive->taskResult = ErrorId_Ok;
            signalTaskDone( pArchive );
            return 0u;
        }

        uint8_t unmountQfcArchive( void* pArgument )
        {
            FileArchive* pArchive = static_cast< FileArchive* >( pArgument );
            FileSystem* pFileSystem = pArchive->pFileSystem;
            pArchive->qfc = QfcDirectoryView{};
            MemoryAllocator::freeIfSet( pFileSystem->pAllocator, pArchive->directoryMemory.pData );
            pArchive->directoryMemory = MemoryRange{};
            if( pArchive->file != 0u )
            {
                FileSystem::closeFileSync( pFileSystem, pArchive->file );
            }
            pArchive->file = 0u;
            pArchive->taskResult = ErrorId_Ok;
            signalTaskDone( pArchive );
            return 0u;
        }

        // Starts a mount or unmount task; false when the task system is busy (the command waits for a later pass).
        bool startTask( FileArchive* pArchive, FileCommand* pCommand, BackgroundTaskFunction function,
                        FileArchiveState nextState )
        {
            pArchive->taskResult = ErrorId_InvalidState;
            pArchive->taskDone.store( false, std::memory_order_relaxed );
            const Result< int32_t > started =
                TaskSystem::startBackgroundTask( pArchive->pFileSystem->pTaskSystem, function, pArchive );
            if( !started.isOk() )
            {
                return false;
            }
            pArchive->pending.remove( &pCommand->links );
            pArchive->pTaskCommand = pCommand;
            pArchive->taskIndex = started.value;
            pArchive->state = nextState;
            return true;
        }

        // The entry a command names: by its relative name, or by the device file of its handle.
        int64_t findEntry( FileArchive* pArchive, const FileCommand* pCommand )
        {
            if( pCommand->pPath != nullptr )
            {
                return findQfcFile( pArchive->qfc, pCommand->pRelativeName != nullptr ? pCommand->pRelativeName : "" );
            }
            const FileHandleRecord* pRecord = file::toHandleRecord( pCommand->target );
            if( pRecord == nullptr || pRecord->deviceFile == 0u || pRecord->deviceFile - 1u >= pArchive->qfc.fileCount )
            {
                return -1;
            }
            return int64_t( pRecord->deviceFile - 1u );
        }

        FileArchiveReadCommand* takeRequest( FileSystem* pFileSystem )
        {
            FileArchiveReadCommand* pRequest =
                static_cast< FileArchiveReadCommand* >( pFileSystem->archiveReadCommands.allocate() );
            if( pRequest != nullptr )
            {
                memset( static_cast< void* >( pRequest ), 0, sizeof( FileArchiveReadCommand ) );
            }
            return pRequest;
        }

        void serveQfcCommand( FileArchive* pArchive, FileCommand* pCommand )
        {
            FileSystem* pFileSystem = pArchive->pFileSystem;
            switch( pCommand->kind )
            {
            case FileCommandKind_OpenFile:
            {
                const int64_t index = findEntry( pArchive, pCommand );
                if( index < 0 )
                {
                    finishInArchive( pArchive, pCommand, ErrorId_FileNotFound );
                    return;
                }
                file::toHandleRecord( pCommand->target )->deviceFile = uint64_t( index ) + 1u;
                finishInArchive( pArchive, pCommand, ErrorId_Ok );
                return;
            }
            case FileCommandKind_ReadFile:
            case FileCommandKind_ReadWholeFile:
            {
                const int64_t index = findEntry( pArchive, pCommand );
                if( index < 0 )
                {
                    finishInArchive( pArchive, pCommand, ErrorId_FileNotFound );
                    return;
                }
                const QfcFileEntry entry = getQfcFileEntry( pArchive->qfc, uint64_t( index ) );
                const bool whole = pCommand->kind == FileCommandKind_ReadWholeFile;
                const uint64_t position = whole ? 0u : pCommand->position;
                if( !whole && position >= entry.size )
                {
                    finishInArchive( pArchive, pCommand, ErrorId_EofReached );
                    return;
                }
                const Result< uint64_t > offset = getQfcFileOffset( pArchive->qfc, uint64_t( index ) );
                // A file reaching past the data file is damage, not a reason to allocate or read what is not there.
                const ErrorId checked = !offset.isOk() ? offset.error
                                        : offset.value > pArchive->dataFileSize ||
                                                  entry.size > pArchive->dataFileSize - offset.value
                                            ? ErrorId_CorruptData
                                            : ErrorId_Ok;
                if( checked != ErrorId_Ok )
                {
                    finishInArchive( pArchive, pCommand, checked );
                    return;
                }
                FileArchiveReadCommand* pRequest = takeRequest( pFileSystem );
                if( pRequest == nullptr )
                {
                    return;
                }
                uint64_t count = entry.size - position;
                if( whole )
                {
                    void* pData = pCommand->pDataAllocator->allocate( entry.size != 0u ? entry.size : 1u, 16u, 0u,
                                                                      "QfcArchive:WholeFile" );
                    if( pData == nullptr )
                    {
                        pFileSystem->archiveReadCommands.free( pRequest );
                        finishInArchive( pArchive, pCommand, ErrorId_OutOfMemory );
                        return;
                    }
                    pCommand->buffer = MemoryRange{ pData, entry.size };
                    if( entry.size == 0u )
                    {
                        pFileSystem->archiveReadCommands.free( pRequest );
                        finishInArchive( pArchive, pCommand, ErrorId_Ok );
                        return;
                    }
                }
                else if( count > pCommand->buffer.size )
                {
                    count = pCommand->buffer.size;
                }
                pRequest->entry = uint64_t( index ) + 1u;
                pRequest->pCommand = pCommand;
                pRequest->pBuffer = pCommand->buffer.pData;
                pRequest->byteCount = count;
                pRequest->position = position;
                pRequest->archiveOffset = offset.value + position;
                pArchive->pending.remove( &pCommand->links );
                pArchive->reads.pushBack( &pRequest->links );
                return;
            }
            case FileCommandKind_CloseFile:
            {
                FileHandleRecord* pRecord = file::toHandleRecord( pCommand->target );
                if( pRecord != nullptr )
                {
                    file::freeHandleRecord( pFileSystem, pRecord );
                }
                pCommand->target = 0u;
                finishInArchive( pArchive, pCommand, ErrorId_Ok );
                return;
            }
            case FileCommandKind_GetFileStats:
            {
                const int64_t index = findEntry( pArchive, pCommand );
                const QfcFileEntry entry = index >= 0 ? getQfcFileEntry( pArchive->qfc, uint64_t( index ) ) : QfcFileEntry{};
                pCommand->stats = FileStats{ uint64_t( InvalidTimeSeconds ), entry.size, false, index >= 0 };
                finishInArchive( pArchive, pCommand, ErrorId_Ok );
                return;
            }
            default:
                finishInArchive( pArchive, pCommand, ErrorId_NotSupported );
                return;
            }
        }

        void processPending( FileArchive* pArchive )
        {
            FileSystem* pFileSystem = pArchive->pFileSystem;
            ListNode* pNode = pArchive->pending.pFirst;
            while( pNode != nullptr )
            {
                FileCommand* pCommand = file::toCommand( pNode );
                pNode = pNode->pNext;
                switch( pCommand->kind )
                {
                case FileCommandKind_MountZipArchive:
                case FileCommandKind_MountQfcArchive:
                    if( pFileSystem->pTaskSystem == nullptr )
                    {
                        traceNoTaskSystem( pArchive );
                        finishInArchive( pArchive, pCommand, ErrorId_InvalidState );
                    }
                    else
                    {
                        startTask( pArchive, pCommand,
                                   pArchive->kind == FileArchiveKind_Zip ? &zip::readDirectoryTask : &readQfcDirectory,
                                   FileArchiveState_Mounting );
                    }
                    break;
                case FileCommandKind_Unmount:
                    if( pArchive->state == FileArchiveState_Unmounted )
                    {
                        finishInArchive( pArchive, pCommand, ErrorId_Ok );
                    }
                    else if( pArchive->state == FileArchiveState_Mounted && pArchive->inFlight.isEmpty() &&
                             pArchive->reads.isEmpty() && ( pArchive->kind != FileArchiveKind_Zip || zip::isIdle( pArchive ) ) )
                    {
                        if( pFileSystem->pTaskSystem == nullptr )
                        {
                            traceNoTaskSystem( pArchive );
                            finishInArchive( pArchive, pCommand, ErrorId_InvalidState );
                        }
                        else if( pArchive->kind == FileArchiveKind_Zip )
                        {
                            zip::clearSlots( pArchive );
                            startTask( pArchive, pCommand, &zip::unmountTask, FileArchiveState_Unmounting );
                        }
                        else
                        {
                            startTask( pArchive, pCommand, &unmountQfcArchive, FileArchiveState_Unmounting );
                        }
                    }
                    break;
                default:
                    if( pArchive->state == FileArchiveState_Mounted && pArchive->kind == FileArchiveKind_Zip )
                    {
                        zip::serveCommand( pArchive, pCommand );
                    }
                    else if( pArchive->state == FileArchiveState_Mounted )
                    {
                        serveQfcCommand( pArchive, pCommand );
                    }
                    else if( pCommand->kind == FileCommandKind_CloseFile )
                    {
                        // The handle goes whatever the archive's state: a pending unmount waits for it.
                        FileHandleRecord* pRecord = file::toHandleRecord( pCommand->target );
                        if( pRecord != nullptr )
                        {
                            file::freeHandleRecord( pFileSystem, pRecord );
                        }
                        pCommand->target = 0u;
                        finishInArchive( pArchive, pCommand, ErrorId_Ok );
                    }
                    else
                    {
                        finishInArchive( pArchive, pCommand, ErrorId_InvalidState );
                    }
                    break;
                }
            }
        }

        void issueReads( FileArchive* pArchive )
        {
            FileSystem* pFileSystem = pArchive->pFileSystem;
            while( !pArchive->reads.isEmpty() )
            {
                FileArchiveReadCommand* pRequest = reinterpret_cast< FileArchiveReadCommand* >( pArchive->reads.pFirst );
                FileCommand* pRead = FileSystem::createCommand(
                    pFileSystem->pArchiveQueue, FileCommandKind_ReadFile,
                    FileCommandUserData{ { reinterpret_cast< uint64_t >( pArchive ), reinterpret_cast< uint64_t >( pRequest ) } },
                    pArchive->file, nullptr );
                if( pRead == nullptr )
                {
                    return;
                }
                pRead->buffer = MemoryRange{ pRequest->pBuffer, pRequest->byteCount };
                pRead->position = pRequest->archiveOffset;
                pRequest->pIssuedRead = pRead;
                pArchive->reads.remove( &pRequest->links );
                pArchive->inFlight.pushBack( &pRequest->links );
                FileArchiveStatistics& statistics = pFileSystem->archiveStatistics;
                ++statistics.readCount;
                statistics.bytes += pRequest->byteCount;
                if( pRequest->archiveOffset > pArchive->lastReadEnd )
                {
                    ++statistics.forwardSeeks;
                    statistics.forwardSeekDistance += pRequest->archiveOffset - pArchive->lastReadEnd;
                }
                else if( pRequest->archiveOffset < pArchive->lastReadEnd )
                {
                    ++statistics.backwardSeeks;
                    statistics.backwardSeekDistance += pArchive->lastReadEnd - pRequest->archiveOffset;
                }
                pArchive->lastReadEnd = pRequest->archiveOffset + pRequest->byteCount;
                FileSystem::submitCommand( pFileSystem->pArchiveQueue, pRead );
            }
        }

        void finishTaskCommand( FileArchive* pArchive, ErrorId error )
        {
            FileCommand* pCommand = pArchive->pTaskCommand;
            pArchive->pTaskCommand = nullptr;
            pArchive->taskIndex = -1;
            if( pCommand != nullptr )
            {
                pCommand->error = error;
                pArchive->finished.pushBack( &pCommand->links );
            }
        }

        // Done once the task system reports it; a task that already set its result gets a moment to be reported,
        // so that the command does not wait for the thread's next periodic pass.
        bool isTaskFinished( FileArchive* pArchive )
        {
            const uint64_t timeoutNs = pArchive->taskDone.load( std::memory_order_acquire ) ? 50000000u : 0u;
            return TaskSystem::waitForBackgroundTask( pArchive->pFileSystem->pTaskSystem, int32_t( pArchive->taskIndex ),
                                                      timeoutNs ) != ErrorId_TimeOut;
        }

        void advanceState( FileArchive* pArchive )
        {
            switch( pArchive->state )
            {
            case FileArchiveState_Mounting:
                if( isTaskFinished( pArchive ) )
                {
                    pArchive->state = pArchive->taskResult == ErrorId_Ok ? FileArchiveState_Mounted : FileArchiveState_Unmounted;
                    finishTaskCommand( pArchive, pArchive->taskResult );
                }
                break;
            case FileArchiveState_Mounted:
                if( pArchive->kind == FileArchiveKind_Zip )
                {
                    zip::updateMounted( pArchive );
                }
                else
                {
                    issueReads( pArchive );
                }
                break;
            case FileArchiveState_Unmounting:
                if( isTaskFinished( pArchive ) )
                {
                    pArchive->state = FileArchiveState_Unmounted;
                    pArchive->file = 0u;
                    finishTaskCommand( pArchive, ErrorId_Ok );
                }
                break;
            default:
                break;
            }
        }

        // Hands the finished commands back; true when the archive removed itself (a failed mount).
        bool handBack( FileArchive* pArchive )
        {
            FileSystem* pFileSystem = pArchive->pFileSystem;
            MountPointEntry* pFailedMount = nullptr;
            while( !pArchive->finished.isEmpty() )
            {
                FileCommand* pCommand = file::toCommand( pArchive->finished.pFirst );
                pArchive->finished.remove( &pCommand->links );
                pCommand->pArchive = nullptr;
                if( pCommand->kind == FileCommandKind_Unmount )
                {
                    file::returnToPending( pFileSystem, pCommand );
                    continue;
                }
                if( pCommand->kind == FileCommandKind_MountZipArchive || pCommand->kind == FileCommandKind_MountQfcArchive )
                {
                    if( pCommand->error != ErrorId_Ok )
                    {
                        // No handle reaches the client, so nobody could ever unmount the entry: it goes now.
                        pFailedMount = file::findEntryByMountHandle( pFileSystem, pCommand->target );
                        pCommand->target = 0u;
                    }
                    file::finishCommand( pFileSystem, pCommand, pCommand->error );
                    continue;
                }
                if( file::isFallThroughError( pCommand->error ) )
                {
                    if( pCommand->kind == FileCommandKind_OpenFile && pCommand->target != 0u )
                    {
                        file::freeHandleRecord( pFileSystem, file::toHandleRecord( pCommand->target ) );
                        pCommand->target = 0u;
                    }
                    if( pCommand->levelCount != 0u )
                    {
                        file::advanceTopLevel( pCommand );
                        file::returnToPending( pFileSystem, pCommand );
                        continue;
                    }
                }
                file::finishCommand( pFileSystem, pCommand, pCommand->error );
            }
            if( pFailedMount != nullptr && pFailedMount->referenceCount == 0u )
            {
                file::removeEntry( pFileSystem, pFailedMount );
                return true;
            }
            return false;
        }

        void freeWholeFileData( FileCommand* pCommand )
        {
            if( pCommand->kind == FileCommandKind_ReadWholeFile && pCommand->buffer.pData != nullptr )
            {
                pCommand->pDataAllocator->free( pCommand->buffer.pData, 0u );
                pCommand->buffer = MemoryRange{};
            }
        }

        void cancelList( FileSystem* pFileSystem, List* pList )
        {
            while( !pList->isEmpty() )
            {
                FileCommand* pCommand = file::toCommand( pList->pFirst );
                pList->remove( &pCommand->links );
                if( pCommand->kind == FileCommandKind_OpenFile && pCommand->target != 0u )
                {
                    file::freeHandleRecord( pFileSystem, file::toHandleRecord( pCommand->target ) );
                    pCommand->target = 0u;
                }
                if( pCommand->error != ErrorId_Ok )
                {
                    freeWholeFileData( pCommand );
                }
                pCommand->pArchive = nullptr;
                file::finishCommand( pFileSystem, pCommand, ErrorId_Canceled );
            }
        }

        void cancelRequests( FileSystem* pFileSystem, List* pList )
        {
            while( !pList->isEmpty() )
            {
                FileArchiveReadCommand* pRequest = reinterpret_cast< FileArchiveReadCommand* >( pList->pFirst );
                pList->remove( &pRequest->links );
                if( pRequest->pCommand != nullptr )
                {
                    freeWholeFileData( pRequest->pCommand );
                    file::finishCommand( pFileSystem, pRequest->pCommand, ErrorId_Canceled );
                }
                pFileSystem->archiveReadCommands.free( pRequest );
            }
        }
    }

    FileArchive* FileArchive::create( FileSystem* pFileSystem, FileArchiveKind kind, const char* pPath )
    {
        MemoryAllocator* pAllocator = pFileSystem->pAllocator;
        FileArchive* pArchive = newObject< FileArchive >( pAllocator, QUOR_NEW_NAME( FileArchive ) );
        if( pArchive == nullptr )
        {
            return nullptr;
        }
        memset( static_cast< void* >( pArchive ), 0, sizeof( FileArchive ) );
        pArchive->pFileSystem = pFileSystem;
        pArchive->kind = kind;
        pArchive->state = FileArchiveState_Unmounted;
        pArchive->taskIndex = -1;
        pArchive->taskResult = ErrorId_InvalidState;
        pArchive->pending.init();
        pArchive->reads.init();
        pArchive->finished.init();
        pArchive->inFlight.init();
        pArchive->ppReadRequests = static_cast< FileArchiveReadCommand** >( pAllocator->allocate(
            FileArchiveReadRequestCapacity * sizeof( FileArchiveReadCommand* ), 16u, 0u, "FileArchiveReadRequests" ) );
        if( pArchive->ppReadRequests == nullptr )
        {
            MemoryAllocator::deleteObject( pAllocator, pArchive );
            return nullptr;
        }
        if( kind == FileArchiveKind_Zip && !zip::createSlots( pArchive ) )
        {
            zip::releaseArchive( pArchive );
            pAllocator->free( pArchive->ppReadRequests, 0u );
            MemoryAllocator::deleteObject( pAllocator, pArchive );
            return nullptr;
        }
        copyString( pArchive->path, sizeof( pArchive->path ), pPath != nullptr ? pPath : "" );
        pFileSystem->archives.pushBack( &pArchive->links );
        file::signalNotifier( pFileSystem );
        return pArchive;
    }

    void FileArchive::destroy( FileArchive* pArchive )
    {
        FileSystem* pFileSystem = pArchive->pFileSystem;
        // Only destruction of the whole file system meets a mounted archive: what the unmount task would release
        // goes here.
        MemoryAllocator::freeIfSet( pFileSystem->pAllocator, pArchive->directoryMemory.pData );
        if( pArchive->kind == FileArchiveKind_Zip )
        {
            zip::releaseArchive( pArchive );
        }
        const FileHandleRecord* pRecord = file::toHandleRecord( pArchive->file );
        if( pRecord != nullptr && pRecord->pEntry != nullptr && pRecord->pEntry->kind == MountPointEntryKind_Device &&
            pRecord->pEntry->pDevice == &pFileSystem->nativeDevice && pRecord->deviceFile != 0u )
        {
            closeNativeHandle( NativeFileHandle( pRecord->deviceFile - 1u ) );
        }
        pArchive->pending.init();
        pArchive->reads.init();
        pArchive->finished.init();
        pArchive->inFlight.init();
        MemoryAllocator::deleteObject( pFileSystem->pAllocator, pArchive );
    }

    void FileArchive::update( FileArchive* pArchive )
    {
        processPending( pArchive );
        advanceState( pArchive );
        handBack( pArchive );
    }

    void FileArchive::completeRead( FileArchive* pArchive, FileArchiveReadCommand* pRequest,
                                    const FileCommandResult& result )
    {
        if( pArchive->kind == FileArchiveKind_Zip )
        {
            // Zip reads name their slot where qfc reads name their request.
            zip::completeRead( pArchive, reinterpret_cast< ZipReadSlot* >( pRequest ), result );
            return;
        }
        FileSystem* pFileSystem = pArchive->pFileSystem;
        FileCommand* pCommand = pRequest->pCommand;
        pCommand->error = result.error;
        if( pCommand->kind == FileCommandKind_ReadFile )
        {
            pCommand->bytesDone = result.error == ErrorId_Ok ? result.bytesRead : 0u;
        }
        else if( pCommand->kind == FileCommandKind_ReadWholeFile &&
                 ( result.error != ErrorId_Ok || result.bytesRead != pRequest->byteCount ) )
        {
            // A data file shorter than its directory says must not hand out a block with unread bytes in it.
            pCommand->error = result.error != ErrorId_Ok ? result.error : ErrorId_CorruptData;
            freeWholeFileData( pCommand );
        }
        pArchive->finished.pushBack( &pCommand->links );
        pArchive->inFlight.remove( &pRequest->links );
        pFileSystem->archiveReadCommands.free( pRequest );
        file::signalNotifier( pFileSystem );
    }

    void FileArchive::cancelCommands( FileArchive* pArchive )
    {
        FileSystem* pFileSystem = pArchive->pFileSystem;
        cancelList( pFileSystem, &pArchive->pending );
        cancelList( pFileSystem, &pArchive->finished );
        cancelRequests( pFileSystem, &pArchive->reads );
        cancelRequests( pFileSystem, &pArchive->inFlight );
        if( pArchive->kind == FileArchiveKind_Zip )
        {
            zip::cancelSlots( pArchive );
        }
    }

    bool FileArchive::hasReadsInFlight( const FileArchive* pArchive )
    {
        return pArchive->kind == FileArchiveKind_Zip ? zip::hasReadsInFlight( pArchive ) : !pArchive->inFlight.isEmpty();
    }
}
