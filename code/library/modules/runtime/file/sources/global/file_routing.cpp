/*
 * Runs the worker side of the file system, driven by FileSystem::update. Each pass updates
 * archives, drains archive reads, takes submitted commands from client queues into per-priority
 * pending lists, routes them, collects finished device commands, refreshes rate statistics, and
 * delivers finished commands back to their queues. Routing follows one of three paths: mount
 * commands, commands that name a file handle, and path commands. Path commands walk the mount
 * point tree and then try each entry of the reached mount point in turn, keeping a stack of levels
 * that alias entries push. A device answer with a fall-through error moves the command to the next
 * entry and back to pending. commandMutex covers the whole pass, mountMutex covers each touch of
 * mount state, and queue mutexes cover list moves.
 */
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "file/sources/global/file_system_internal.h"
#include "os/sources/global/event_notifier.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // 100,000,000 ns is 0.1 s, so rates are refreshed at most ten times per second for each
        // device.
        constexpr uint64_t StatisticsIntervalNs = 100000000u;

        // Splits at '/', skipping empty components; components beyond the capacity are dropped.
        uint32_t splitComponents( FilePathComponent* pComponents, uint32_t capacity, const char* pText )
        {
            // For example, "/a//bc/" gives two components, "a" and "bc". Components point into
            // pText, so the text must outlive them. The returned count never exceeds capacity.
            uint32_t count = 0u;
            for( const char* pCursor = pText; *pCursor != '\0'; )
            {
                if( *pCursor == '/' )
                {
                    ++pCursor;
                    continue;
                }
                const char* pBegin = pCursor;
                while( *pCursor != '\0' && *pCursor != '/' )
                {
                    ++pCursor;
                }
                if( count < capacity )
                {
                    pComponents[ count++ ] = FilePathComponent{ pBegin, pCursor };
                }
            }
            return count;
        }

        MountPoint* findChildMountPoint( MountPoint* pParent, const FilePathComponent& component )
        {
            // A length at or above the name capacity cannot match, which keeps memcmp inside name.
            // The terminator check rejects prefixes: the component "ab" does not match the name
            // "abc".
            const uint64_t length = uint64_t( component.pEnd - component.pBegin );
            for( MountPoint* pChild = pParent->pFirstChild; pChild != nullptr; pChild = pChild->pNextSibling )
            {
                if( length < MountPointNameCapacity && memcmp( pChild->name, component.pBegin, length ) == 0 &&
                    pChild->name[ length ] == '\0' )
                {
                    return pChild;
                }
            }
            return nullptr;
        }

        // The deepest mount point the components reach; *pConsumed tells how many they used.
        MountPoint* walkFromRoot( FileSystem* pFileSystem, const FilePathComponent* pComponents, uint32_t count,
                                  uint32_t* pConsumed )
        {
            // When the first component has no child, *pConsumed is 0 and the root itself is
            // returned.
            MountPoint* pCurrent = pFileSystem->pRoot;
            uint32_t index = 0u;
            for( ; index < count; ++index )
            {
                MountPoint* pChild = findChildMountPoint( pCurrent, pComponents[ index ] );
                if( pChild == nullptr )
                {
                    break;
                }
                pCurrent = pChild;
            }
            *pConsumed = index;
            return pCurrent;
        }

        // Adds a level without a bounds check. The first push happens only when no level exists,
        // and alias pushes check FileRoutingMaxLevels first.
        void pushLevel( FileCommand* pCommand, MountPoint* pMountPoint, const FilePathComponent* pComponents,
                        uint32_t count )
        {
            FileRoutingLevel& level = pCommand->levels[ pCommand->levelCount++ ];
            level.pMountPoint = pMountPoint;
            // Copied because alias resolution passes a local array that is gone once resolveByPath
            // returns. The components still point into the path or alias text.
            memcpy( level.components, pComponents, count * sizeof( FilePathComponent ) );
            level.componentCount = count;
            // The cursor starts at the mount point's first entry and holds a reference, released
            // by advanceTopLevel or releaseLevels.
            level.pCursor = file::toEntry( pMountPoint->entries.pFirst );
            file::referenceEntry( level.pCursor );
        }

        // The remaining components joined with '/'; false when memory runs out.
        bool buildRelativeName( FileSystem* pFileSystem, FileCommand* pCommand, const FileRoutingLevel& level )
        {
            uint64_t length = 0u;
            for( uint32_t index = 0u; index < level.componentCount; ++index )
            {
                // Each component counts one extra byte for a separator. For "a" and "bc" that is 2
                // + 3 = 5, so 6 bytes are allocated for "a/bc" and its terminator. With no
                // components, one byte holds an empty name.
                length += uint64_t( level.components[ index ].pEnd - level.components[ index ].pBegin ) + 1u;
            }
            char* pName = static_cast< char* >( pFileSystem->pAllocator->allocate( length + 1u, 1u, 0u, "FileName" ) );
            if( pName == nullptr )
            {
                return false;
            }
            char* pCursor = pName;
            for( uint32_t index = 0u; index < level.componentCount; ++index )
            {
                if( index != 0u )
                {
                    *pCursor++ = '/';
                }
                const uint64_t size = uint64_t( level.components[ index ].pEnd - level.components[ index ].pBegin );
                memcpy( pCursor, level.components[ index ].pBegin, size );
                pCursor += size;
            }
            *pCursor = '\0';
            // A command may be offered to several entries in turn, so the name from an earlier try
            // is freed first.
            MemoryAllocator::freeIfSet( pFileSystem->pAllocator, pCommand->pRelativeName );
            pCommand->pRelativeName = pName;
            return true;
        }

        enum class Offer
        {
            // The command is still on the pending list and the caller moves on to another entry.
            NotTaken,
            Taken,     // the command left the pending list
            Finished,  // the command left the pending list for the finished list
        };

        // Builds a FileDeviceCommand from the pool and submits it. NotTaken means the pool was
        // empty or a handle record or name copy could not be allocated; the command then stays
        // pending and nothing was submitted.
        Offer dispatchToDevice( FileSystem* pFileSystem, FileCommand* pCommand, MountPointEntry* pEntry,
                                MountPoint* pMountPoint, FileHandleRecord* pHandle, List* pPending )
        {
            FileDeviceCommand* pDevice = static_cast< FileDeviceCommand* >( pFileSystem->deviceCommands.allocate() );
            if( pDevice == nullptr )
            {
                return Offer::NotTaken;
            }
            // Zeroed so that fields a kind does not set reach the device as zero or null.
            memset( static_cast< void* >( pDevice ), 0, sizeof( FileDeviceCommand ) );
            pDevice->deviceKind = pCommand->kind - FileDeviceKindOffset;
            pDevice->pMountData = pEntry->pMountData;
            pDevice->pCommand = pCommand;
            // Handle commands have no relative name, so the device gets an empty string.
            const char* pRelativeName = pCommand->pRelativeName != nullptr ? pCommand->pRelativeName : "";
            switch( pCommand->kind )
            {
            case FileCommandKind_OpenFile:
            case FileCommandKind_OpenDirectoryWatch:
            {
                // The handle record is reserved before submission so the command has a handle to
                // return. finishDeviceCommand stores the device file into it on success or frees
                // it on failure.
                FileHandleRecord* pRecord = file::takeHandleRecord( pFileSystem, pMountPoint, pEntry );
                if( pRecord == nullptr )
                {
                    pFileSystem->deviceCommands.free( pDevice );
                    return Offer::NotTaken;
                }
                pCommand->target = file::toFileHandle( pRecord );
                pDevice->pPath = pRelativeName;
                pDevice->accessMode = pCommand->accessMode;
                pDevice->flag = pCommand->flag;
                break;
            }
            case FileCommandKind_ReadFile:
            case FileCommandKind_WriteFile:
            case FileCommandKind_GetFileStats:
                // With a handle, the device file identifies the target. Otherwise the path and
                // write flags do.
                if( pHandle != nullptr )
                {
                    pDevice->deviceFile = pHandle->deviceFile;
                }
                else
                {
                    pDevice->pPath = pRelativeName;
                    pDevice->writeFlags = pCommand->writeFlags;
                }
                pDevice->position = pCommand->position;
                pDevice->pBuffer = pCommand->buffer.pData;
                pDevice->bufferSize = pCommand->buffer.size;
                break;
            case FileCommandKind_FlushFile:
                // FlushFile is always classified as a handle command, so it arrives here only from
                // routeByHandle with a record.
                pDevice->deviceFile = pHandle->deviceFile;
                break;
            case FileCommandKind_CloseFile:
            case FileCommandKind_CloseDirectoryWatch:
                // The record is freed as soon as the close is dispatched. The handle stops
                // resolving at once, and target is cleared so the result reports no handle.
                pDevice->deviceFile = pHandle->deviceFile;
                file::freeHandleRecord( pFileSystem, pHandle );
                pCommand->target = 0u;
                break;
            case FileCommandKind_ReadWholeFile:
                pDevice->pPath = pRelativeName;
                pDevice->pDataAllocator = pCommand->pDataAllocator;
                break;
            case FileCommandKind_RenameFile:
                pDevice->pPath = pRelativeName;
                // The device gets its own copy of the new name. finishDeviceCommand frees it.
                pDevice->pNewName = duplicateString( pFileSystem->pAllocator, pCommand->pText );
                if( pDevice->pNewName == nullptr )
                {
                    pFileSystem->deviceCommands.free( pDevice );
                    return Offer::NotTaken;
                }
                break;
            // The remaining path kinds, such as CreateDirectory, DeleteDirectory and DeleteFile,
            // need only the path and the flag.
            default:
                pDevice->pPath = pRelativeName;
                pDevice->flag = pCommand->flag;
                break;
            }
            pCommand->pDeviceCommand = pDevice;
            // Moved to inDevices before submission, so finishDeviceCommand finds it there when the
            // device returns it.
            pPending->remove( &pCommand->links );
            pFileSystem->inDevices.pushBack( &pCommand->links );
            if( FileDeviceStatistics* pStatistics = pEntry->pStatistics )
            {
                ++pStatistics->commandsInFlight;
            }
            pDevice->pMountData = pEntry->pMountData;
            pCommand->pStatistics = pEntry->pStatistics;
            // Submitted last, after the statistics and list bookkeeping are in place.
            pEntry->pDevice->submitCommand( pDevice );
            return Offer::Taken;
        }

        // The caller must hold the command on pPending. finishCommand then also drops any level
        // references.
        void finishFromPending( FileSystem* pFileSystem, FileCommand* pCommand, List* pPending, ErrorId error )
        {
            pPending->remove( &pCommand->links );
            file::finishCommand( pFileSystem, pCommand, error );
        }

        // The notifier is signalled so that another update pass runs and the archive processes its
        // new command.
        void handToArchive( FileSystem* pFileSystem, FileCommand* pCommand, FileArchive* pArchive, List* pPending )
        {
            pPending->remove( &pCommand->links );
            pArchive->pending.pushBack( &pCommand->links );
            file::signalNotifier( pFileSystem );
        }

        // Archives take only opens, reads, closes, stats and whole-file reads. Other kinds, and
        // archives that are not yet or no longer mounted, return NotTaken so the next entry is
        // tried.
        Offer offerToArchive( FileSystem* pFileSystem, FileCommand* pCommand, MountPointEntry* pEntry,
                              MountPoint* pMountPoint, List* pPending )
        {
            FileArchive* pArchive = pEntry->pArchive;
            if( pArchive == nullptr || pArchive->state != FileArchiveState_Mounted )
            {
                return Offer::NotTaken;
            }
            switch( pCommand->kind )
            {
            case FileCommandKind_OpenFile:
            {
                // A failed record allocation finishes the command with OutOfMemory instead of
                // trying another entry.
                FileHandleRecord* pRecord = file::takeHandleRecord( pFileSystem, pMountPoint, pEntry );
                if( pRecord == nullptr )
                {
                    finishFromPending( pFileSystem, pCommand, pPending, ErrorId_OutOfMemory );
                    return Offer::Finished;
                }
                pCommand->target = file::toFileHandle( pRecord );
                handToArchive( pFileSystem, pCommand, pArchive, pPending );
                return Offer::Taken;
            }
            case FileCommandKind_ReadFile:
            case FileCommandKind_CloseFile:
            case FileCommandKind_GetFileStats:
            case FileCommandKind_ReadWholeFile:
                handToArchive( pFileSystem, pCommand, pArchive, pPending );
                return Offer::Taken;
            default:
                return Offer::NotTaken;
            }
        }

        // A handle record is valid when it lies in the pool and is in use.
        FileHandleRecord* findHandleRecord( FileSystem* pFileSystem, FileHandle handle )
        {
            const BasePoolAllocator& pool = pFileSystem->fileHandles;
            // A handle is a record address plus one, so 0 and 1 never name a record.
            if( handle < 2u || pool.pBuffer == nullptr )
            {
                return nullptr;
            }
            // For example, the record at pBuffer + 2 * elementSize has handle pBuffer + 2 *
            // elementSize + 1. The address must lie among the elements handed out so far and start
            // exactly on one of them.
            const uint64_t address = handle - 1u;
            const uint64_t begin = reinterpret_cast< uint64_t >( pool.pBuffer );
            if( address < begin || address >= begin + pool.freshIndex * pool.elementSize ||
                ( address - begin ) % pool.elementSize != 0u )
            {
                return nullptr;
            }
            FileHandleRecord* pRecord = reinterpret_cast< FileHandleRecord* >( address );
            // A slot whose entry is null is not in use.
            return pRecord->pEntry != nullptr ? pRecord : nullptr;
        }

        void routeByHandle( FileSystem* pFileSystem, FileCommand* pCommand, List* pPending )
        {
            // A forged, stale or freed handle finishes the command with InvalidArgument.
            FileHandleRecord* pRecord = findHandleRecord( pFileSystem, pCommand->target );
            if( pRecord == nullptr )
            {
                finishFromPending( pFileSystem, pCommand, pPending, ErrorId_InvalidArgument );
                return;
            }
            MountPointEntry* pEntry = pRecord->pEntry;
            if( pEntry->kind == MountPointEntryKind_Device )
            {
                // Without a free device command the command waits for the next pass.
                dispatchToDevice( pFileSystem, pCommand, pEntry, pRecord->pMountPoint, pRecord, pPending );
                return;
            }
            FileArchive* pArchive = pEntry->kind == MountPointEntryKind_Archive ? pEntry->pArchive : nullptr;
            if( pArchive == nullptr )
            {
                finishFromPending( pFileSystem, pCommand, pPending, ErrorId_InvalidArgument );
                return;
            }
            // Read, close and stats by handle are what a mounted archive serves. Writes and
            // flushes are refused below.
            const bool served = pCommand->kind == FileCommandKind_ReadFile || pCommand->kind == FileCommandKind_CloseFile ||
                                pCommand->kind == FileCommandKind_GetFileStats;
            if( pArchive->state == FileArchiveState_Mounted )
            {
                if( served )
                {
                    handToArchive( pFileSystem, pCommand, pArchive, pPending );
                }
                else
                {
                    // An archive is read-only: waiting would not change the answer.
                    finishFromPending( pFileSystem, pCommand, pPending, ErrorId_NotSupported );
                }
                return;
            }
            // The archive is gone or going: a close still releases the handle (the unmount waits for it); anything
            // else ends at once rather than waiting for a mount that will not come back.
            if( pCommand->kind == FileCommandKind_CloseFile )
            {
                file::freeHandleRecord( pFileSystem, pRecord );
                pCommand->target = 0u;
                finishFromPending( pFileSystem, pCommand, pPending, ErrorId_Ok );
                return;
            }
            finishFromPending( pFileSystem, pCommand, pPending, ErrorId_InvalidState );
        }

        void resolveByPath( FileSystem* pFileSystem, FileCommand* pCommand, List* pPending )
        {
            // On the first visit the path is split and the starting level pushed. A command
            // returned to pending after a fall-through keeps its levels, so it resumes at the
            // entry after the one that failed.
            if( pCommand->levelCount == 0u )
            {
                FilePathComponent components[ FilePathMaxComponents ];
                const uint32_t count =
                    splitComponents( components, FilePathMaxComponents, pCommand->pPath != nullptr ? pCommand->pPath : "" );
                uint32_t consumed = 0u;
                MountPoint* pCandidate = walkFromRoot( pFileSystem, components, count, &consumed );
                // Only the deepest mount point reached is considered. For example, with mounts at
                // "data" and "data/x", the path "data/x/y" uses "data/x", and an empty entry list
                // there gives FileNotFound without trying "data".
                if( pCandidate->entries.isEmpty() )
                {
                    finishFromPending( pFileSystem, pCommand, pPending, ErrorId_FileNotFound );
                    return;
                }
                pushLevel( pCommand, pCandidate, components + consumed, count - consumed );
            }
            for( ;; )
            {
                FileRoutingLevel& level = pCommand->levels[ pCommand->levelCount - 1u ];
                MountPointEntry* pEntry = level.pCursor;
                if( pEntry == nullptr )
                {
                    // The top level is exhausted. With one level the path has no more candidates.
                    // Otherwise the alias level is popped and the alias entry below it is stepped
                    // past.
                    if( pCommand->levelCount == 1u )
                    {
                        finishFromPending( pFileSystem, pCommand, pPending, ErrorId_FileNotFound );
                        return;
                    }
                    --pCommand->levelCount;
                    file::advanceTopLevel( pCommand );
                    continue;
                }
                switch( pEntry->kind )
                {
                case MountPointEntryKind_Alias:
                {
                    FilePathComponent components[ FilePathMaxComponents ];
                    // The alias target's components come first, followed by the level's remaining
                    // components. For example, target "assets/base" plus remaining "tex/a.png"
                    // gives "assets", "base", "tex", "a.png".
                    uint32_t count = splitComponents( components, FilePathMaxComponents, pEntry->pAliasTarget );
                    // A longer combination would be cut anyway; the alias target alone is tried instead.
                    if( count + level.componentCount <= FilePathMaxComponents )
                    {
                        memcpy( components + count, level.components, level.componentCount * sizeof( FilePathComponent ) );
                        count += level.componentCount;
                    }
                    uint32_t consumed = 0u;
                    MountPoint* pReached = walkFromRoot( pFileSystem, components, count, &consumed );
                    // Chains deeper than the level stack (alias loops among them) skip the alias.
                    if( !pReached->entries.isEmpty() && pCommand->levelCount < FileRoutingMaxLevels )
                    {
                        pushLevel( pCommand, pReached, components + consumed, count - consumed );
                    }
                    else
                    {
                        file::advanceTopLevel( pCommand );
                    }
                    continue;
                }
                case MountPointEntryKind_Device:
                case MountPointEntryKind_Archive:
                {
                    // The name is built from the components left after the mount point, relative
                    // to the entry's root.
                    if( !buildRelativeName( pFileSystem, pCommand, level ) )
                    {
                        finishFromPending( pFileSystem, pCommand, pPending, ErrorId_OutOfMemory );
                        return;
                    }
                    const Offer offer =
                        pEntry->kind == MountPointEntryKind_Device
                            ? dispatchToDevice( pFileSystem, pCommand, pEntry, level.pMountPoint, nullptr, pPending )
                            : offerToArchive( pFileSystem, pCommand, pEntry, level.pMountPoint, pPending );
                    // Taken and Finished both mean the command has left the pending list, so the
                    // level stack must not be touched further here.
                    if( offer != Offer::NotTaken )
                    {
                        return;
                    }
                    file::advanceTopLevel( pCommand );
                    continue;
                }
                default:
                    // Finished with Internal, so the command does not loop over an entry it cannot
                    // route.
                    traceFatal( "[file] Mount point entry of unknown kind %u\n", uint32_t( pEntry->kind ) );
                    finishFromPending( pFileSystem, pCommand, pPending, ErrorId_Internal );
                    return;
                }
            }
        }

        // Runs under mountMutex as a device returns a command. It detaches the command from
        // inDevices and its statistics, copies the results for the kind, then either sends the
        // command on to the next entry or finishes it, and finally frees the device command.
        void finishDeviceCommand( FileSystem* pFileSystem, FileDeviceCommand* pDevice )
        {
            FileCommand* pCommand = pDevice->pCommand;
            pFileSystem->inDevices.remove( &pCommand->links );
            FileDeviceStatistics* pStatistics = pCommand->pStatistics;
            pCommand->pStatistics = nullptr;
            pCommand->pDeviceCommand = nullptr;
            if( pStatistics != nullptr && pStatistics->commandsInFlight != 0u )
            {
                --pStatistics->commandsInFlight;
            }
            const ErrorId error = pDevice->error;
            const bool ok = error == ErrorId_Ok;
            // The system error is kept only on failure, so a successful command reports 0.
            pCommand->systemError = ok ? 0 : pDevice->systemError;
            switch( pCommand->kind )
            {
            case FileCommandKind_OpenFile:
            case FileCommandKind_OpenDirectoryWatch:
            {
                FileHandleRecord* pRecord = file::toHandleRecord( pCommand->target );
                if( ok )
                {
                    // On success the record reserved at dispatch receives the device's file.
                    pRecord->deviceFile = pDevice->deviceFile;
                }
                else if( pRecord != nullptr )
                {
                    file::freeHandleRecord( pFileSystem, pRecord );
                    pCommand->target = 0u;
                }
                break;
            }
            case FileCommandKind_ReadFile:
                // The byte count and the statistics change only on success.
                pCommand->bytesDone = ok ? pDevice->bytesDone : 0u;
                if( ok && pStatistics != nullptr )
                {
                    pStatistics->bytesRead += pDevice->bytesDone;
                }
                break;
            case FileCommandKind_WriteFile:
                pCommand->bytesDone = ok ? pDevice->bytesDone : 0u;
                if( ok && pStatistics != nullptr )
                {
                    pStatistics->bytesWritten += pDevice->bytesDone;
                }
                break;
            case FileCommandKind_GetFileStats:
                pCommand->stats = pDevice->stats;
                break;
            case FileCommandKind_ReadWholeFile:
                if( ok )
                {
                    // The device's data range becomes the command's buffer, which the result
                    // reports to the caller.
                    pCommand->buffer = pDevice->data;
                    if( pStatistics != nullptr )
                    {
                        pStatistics->bytesRead += pDevice->data.size;
                    }
                }
                break;
            case FileCommandKind_RenameFile:
                MemoryAllocator::freeIfSet( pFileSystem->pAllocator, pDevice->pNewName );
                pDevice->pNewName = nullptr;
                break;
            default:
                break;
            }
            // FileNotFound, NotImplemented and NotSupported on a path command move it to the next
            // entry and back to pending for the next pass. For example, a read that misses in the
            // first of two native directories is retried on the second. Handle commands have no
            // levels, so they finish with the error.
            if( file::isFallThroughError( error ) && pCommand->levelCount != 0u )
            {
                file::advanceTopLevel( pCommand );
                file::returnToPending( pFileSystem, pCommand );
            }
            else
            {
                file::finishCommand( pFileSystem, pCommand, error );
            }
            // Freed only after every field it carried has been copied into the command.
            pFileSystem->deviceCommands.free( pDevice );
        }

        // Rates are in bytes per second since the last snapshot. For example, 5,000,000 bytes read
        // over 0.25 s gives readRate 20,000,000 and readRateKb 20,000.
        void updateStatistics( FileSystem* pFileSystem )
        {
            const uint64_t now = getTimeNs();
            for( FileDeviceStatistics& statistics : pFileSystem->deviceStatistics )
            {
                FileDeviceStatisticsSnapshot& snapshot = statistics.snapshot;
                // Devices whose snapshot is less than 0.1 s old keep their previous rates.
                if( now - snapshot.time < StatisticsIntervalNs )
                {
                    continue;
                }
                const double seconds = double( now - snapshot.time ) / 1e9;
                statistics.readRate = double( statistics.bytesRead - snapshot.bytesRead ) / seconds;
                statistics.writeRate = double( statistics.bytesWritten - snapshot.bytesWritten ) / seconds;
                snapshot.time = now;
                snapshot.bytesRead = statistics.bytesRead;
                snapshot.bytesWritten = statistics.bytesWritten;
                snapshot.readRateKb = uint32_t( statistics.readRate / 1000.0 );
                snapshot.writeRateKb = uint32_t( statistics.writeRate / 1000.0 );
            }
        }

        // Moves every command on the worker's finished list to the finished list of its own queue
        // and signals that queue's optional event and notifier. Afterwards it bumps the delivery
        // counter of each queue that received something and wakes its sleepers.
        void deliverFinished( FileSystem* pFileSystem )
        {
            // Nothing to deliver: the queues' mutexes stay with their clients.
            if( pFileSystem->finished.isEmpty() )
            {
                return;
            }
            for( List& queueList : pFileSystem->queues )
            {
                for( ListNode* pNode = queueList.pFirst; pNode != nullptr; pNode = pNode->pNext )
                {
                    // Every queue is locked before any command moves, visiting the priority lists
                    // in order.
                    reinterpret_cast< FileCommandQueue* >( pNode )->mutex.lock();
                }
            }
            while( !pFileSystem->finished.isEmpty() )
            {
                FileCommand* pCommand = file::toCommand( pFileSystem->finished.pFirst );
                pFileSystem->finished.remove( &pCommand->links );
                FileCommandQueue* pQueue = pCommand->pQueue;
                pQueue->finished.pushBack( &pCommand->links );
                // finishedCount goes up by one for each delivered command, so clients can check
                // for results without the lock.
                pQueue->finishedCount.fetch_add( 1u, std::memory_order_seq_cst );
                // Marks the queue for the wake-up pass below, so only queues that received a
                // command are woken.
                pQueue->deliveryPending = true;
                if( pQueue->pFinishedEvent != nullptr )
                {
                    pQueue->pFinishedEvent->signal();
                }
                if( pQueue->pFinishedNotifier != nullptr )
                {
                    pQueue->pFinishedNotifier->signal();
                }
            }
            for( List& queueList : pFileSystem->queues )
            {
                for( ListNode* pNode = queueList.pFirst; pNode != nullptr; pNode = pNode->pNext )
                {
                    reinterpret_cast< FileCommandQueue* >( pNode )->mutex.unlock();
                }
            }
            // Told after the mutexes are released, so that a spinning client takes its command at once. The
            // command mutex keeps the queues alive meanwhile.
            for( List& queueList : pFileSystem->queues )
            {
                for( ListNode* pNode = queueList.pFirst; pNode != nullptr; pNode = pNode->pNext )
                {
                    FileCommandQueue* pQueue = reinterpret_cast< FileCommandQueue* >( pNode );
                    if( pQueue->deliveryPending )
                    {
                        pQueue->deliveryPending = false;
                        pQueue->deliveries.fetch_add( 1u, std::memory_order_seq_cst );
                        if( pQueue->sleepers.load( std::memory_order_seq_cst ) != 0u )
                        {
                            // The time is stored before the signal so a woken sleeper can read
                            // when it was signalled.
                            pQueue->signalledAtNs.store( getTimeNs(), std::memory_order_relaxed );
                            pQueue->event.signal();
                        }
                    }
                }
            }
        }

        // Walks the priority lists from 0 upward, and within each list the queues in order. Each
        // queue's submitted commands move, in submission order, to the end of the pending list for
        // the same priority.
        void takeIn( FileSystem* pFileSystem )
        {
            for( uint32_t priority = 0u; priority < FileCommandPriorityCount; ++priority )
            {
                for( ListNode* pNode = pFileSystem->queues[ priority ].pFirst; pNode != nullptr; pNode = pNode->pNext )
                {
                    FileCommandQueue* pQueue = reinterpret_cast< FileCommandQueue* >( pNode );
                    // A submission that this look misses raises the wake request after it, so the next pass
                    // takes it.
                    if( pQueue->submittedCount.load( std::memory_order_seq_cst ) == 0u )
                    {
                        continue;
                    }
                    pQueue->mutex.lock();
                    while( !pQueue->submitted.isEmpty() )
                    {
                        ListNode* pCommand = pQueue->submitted.pFirst;
                        pQueue->submitted.remove( pCommand );
                        pFileSystem->pending[ priority ].pushBack( pCommand );
                    }
                    // Reset while still holding the lock, after the list is empty, so a submission
                    // that follows the reset raises it again.
                    pQueue->submittedCount.store( 0u, std::memory_order_seq_cst );
                    pQueue->mutex.unlock();
                }
            }
        }

        // Each pending command is visited at most once per pass. mountMutex is taken separately
        // for each command, which lets readDirectoryWatchEvents get in between commands.
        void route( FileSystem* pFileSystem )
        {
            for( List& pendingList : pFileSystem->pending )
            {
                ListNode* pNode = pendingList.pFirst;
                // Commands put back during the walk wait for the next pass.
                const uint64_t count = pendingList.count;
                for( uint64_t index = 0u; index < count && pNode != nullptr; ++index )
                {
                    FileCommand* pCommand = file::toCommand( pNode );
                    // Advanced before processing, because processing may remove the command from
                    // this list.
                    pNode = pNode->pNext;
                    pFileSystem->mountMutex.lock();
                    if( file::isMountCommand( pCommand->kind ) )
                    {
                        file::processMountCommand( pFileSystem, pCommand, &pendingList );
                    }
                    else if( file::isHandleCommand( pCommand ) )
                    {
                        routeByHandle( pFileSystem, pCommand, &pendingList );
                    }
                    else
                    {
                        resolveByPath( pFileSystem, pCommand, &pendingList );
                    }
                    pFileSystem->mountMutex.unlock();
                }
            }
        }

        // Drains both devices' finished commands. The notifier is signalled after each one so that
        // another pass runs for commands sent back to pending.
        void completeDeviceCommands( FileSystem* pFileSystem )
        {
            pFileSystem->mountMutex.lock();
            FileDevice* const devices[] = { &pFileSystem->nativeDevice, &pFileSystem->memoryDevice };
            for( FileDevice* pDevice : devices )
            {
                while( FileDeviceCommand* pCommand = pDevice->takeFinishedCommand() )
                {
                    finishDeviceCommand( pFileSystem, pCommand );
                    file::signalNotifier( pFileSystem );
                }
            }
            pFileSystem->mountMutex.unlock();
        }
    }

    namespace file
    {
        // Flushes and closes always name a handle. Reads, writes and stats name one only when no
        // path was given. Every other kind is routed by path or as a mount command.
        bool isHandleCommand( const FileCommand* pCommand )
        {
            switch( pCommand->kind )
            {
            case FileCommandKind_FlushFile:
            case FileCommandKind_CloseFile:
            case FileCommandKind_CloseDirectoryWatch:
                return true;
            case FileCommandKind_ReadFile:
            case FileCommandKind_WriteFile:
            case FileCommandKind_GetFileStats:
                return pCommand->pPath == nullptr;
            default:
                return false;
            }
        }

        // The errors after which the next entry of the mount point is tried rather than the
        // command finishing.
        bool isFallThroughError( ErrorId error )
        {
            return error == ErrorId_FileNotFound || error == ErrorId_NotImplemented || error == ErrorId_NotSupported;
        }

        // Drops the reference held by each level's cursor. Resetting levelCount to 0 makes a later
        // resolveByPath start from the path again.
        void releaseLevels( FileCommand* pCommand )
        {
            for( uint32_t index = 0u; index < pCommand->levelCount; ++index )
            {
                if( pCommand->levels[ index ].pCursor != nullptr )
                {
                    releaseEntry( pCommand->levels[ index ].pCursor );
                    pCommand->levels[ index ].pCursor = nullptr;
                }
            }
            pCommand->levelCount = 0u;
        }

        // Moves the top level's cursor to the next entry of the same mount point. The next link is
        // read while the current entry is still referenced. A null cursor or no levels leaves
        // everything unchanged.
        void advanceTopLevel( FileCommand* pCommand )
        {
            if( pCommand->levelCount == 0u )
            {
                return;
            }
            FileRoutingLevel& level = pCommand->levels[ pCommand->levelCount - 1u ];
            if( level.pCursor == nullptr )
            {
                return;
            }
            MountPointEntry* pNext = toEntry( level.pCursor->links.pNext );
            releaseEntry( level.pCursor );
            level.pCursor = pNext;
            if( pNext != nullptr )
            {
                referenceEntry( pNext );
            }
        }

        // The caller must already have removed the command from any list. The level references are
        // dropped before it is queued for delivery.
        void finishCommand( FileSystem* pFileSystem, FileCommand* pCommand, ErrorId error )
        {
            releaseLevels( pCommand );
            pCommand->error = error;
            pFileSystem->finished.pushBack( &pCommand->links );
        }

        // Goes to the pending list matching its queue's priority, at the end, so it waits behind
        // commands already pending there.
        void returnToPending( FileSystem* pFileSystem, FileCommand* pCommand )
        {
            pFileSystem->pending[ pCommand->pQueue->priority ].pushBack( &pCommand->links );
        }

        // Polls with a zero timeout, so it never blocks. The two user-data words carry the archive
        // and the read request set when the read was issued, and results without both are dropped.
        void processArchiveReads( FileSystem* pFileSystem )
        {
            FileCommandResult result;
            while( FileCommandQueue::waitForFinishedCommand( &result, pFileSystem->pArchiveQueue, 0u ) )
            {
                FileArchive* pArchive = reinterpret_cast< FileArchive* >( result.userData.words[ 0 ] );
                FileArchiveReadCommand* pRequest = reinterpret_cast< FileArchiveReadCommand* >( result.userData.words[ 1 ] );
                if( pArchive != nullptr && pRequest != nullptr )
                {
                    FileArchive::completeRead( pArchive, pRequest, result );
                }
            }
        }

        // Returns false without changing anything while device commands, archive reads, archive
        // mounts or unmounts, or unsubmitted client commands remain. Otherwise it finishes every
        // pending command as Canceled, cancels the archives' commands, and delivers everything.
        bool finishForShutdown( FileSystem* pFileSystem )
        {
            pFileSystem->commandMutex.lock();
            bool busy = !pFileSystem->inDevices.isEmpty();
            // Each scan stops as soon as something busy is found.
            for( ListNode* pNode = pFileSystem->archives.pFirst; pNode != nullptr && !busy; pNode = pNode->pNext )
            {
                const FileArchive* pArchive = toArchive( pNode );
                busy = FileArchive::hasReadsInFlight( pArchive ) || pArchive->state == FileArchiveState_Mounting ||
                       pArchive->state == FileArchiveState_Unmounting;
            }
            for( const List& queueList : pFileSystem->queues )
            {
                for( ListNode* pNode = queueList.pFirst; pNode != nullptr && !busy; pNode = pNode->pNext )
                {
                    FileCommandQueue* pQueue = reinterpret_cast< FileCommandQueue* >( pNode );
                    // submitted is changed by client threads, so it is checked under the queue
                    // mutex.
                    pQueue->mutex.lock();
                    busy = !pQueue->submitted.isEmpty();
                    pQueue->mutex.unlock();
                }
            }
            if( busy )
            {
                pFileSystem->commandMutex.unlock();
                return false;
            }
            pFileSystem->mountMutex.lock();
            for( List& pendingList : pFileSystem->pending )
            {
                while( !pendingList.isEmpty() )
                {
                    FileCommand* pCommand = toCommand( pendingList.pFirst );
                    pendingList.remove( &pCommand->links );
                    finishCommand( pFileSystem, pCommand, ErrorId_Canceled );
                }
            }
            for( ListNode* pNode = pFileSystem->archives.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                FileArchive::cancelCommands( toArchive( pNode ) );
            }
            pFileSystem->mountMutex.unlock();
            deliverFinished( pFileSystem );
            pFileSystem->commandMutex.unlock();
            return true;
        }
    }

    // One worker pass, with commandMutex held throughout. Archives are updated before commands are
    // taken in, so a mount that completed this pass is visible to routing.
    void FileSystem::update( FileSystem* pFileSystem )
    {
        pFileSystem->commandMutex.lock();
        pFileSystem->mountMutex.lock();
        // An archive whose mount failed removes itself during its update.
        for( ListNode* pNode = pFileSystem->archives.pFirst; pNode != nullptr; )
        {
            // Saved first because the archive may unlink itself during its update.
            ListNode* pNext = pNode->pNext;
            FileArchive::update( file::toArchive( pNode ) );
            pNode = pNext;
        }
        file::processArchiveReads( pFileSystem );
        pFileSystem->mountMutex.unlock();

        // Taken in before routing so new commands are routed in the same pass. Commands sent back
        // by completeDeviceCommands wait for the next pass, and delivery comes last so results
        // finished anywhere in this pass reach clients now.
        takeIn( pFileSystem );
        route( pFileSystem );
        completeDeviceCommands( pFileSystem );
        updateStatistics( pFileSystem );
        deliverFinished( pFileSystem );
        pFileSystem->commandMutex.unlock();
    }
}
