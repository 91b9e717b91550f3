/*
 * Runs the file system: a worker thread, a tree of mount points, and fixed-size pools for device
 * commands, mount points, mount entries, file handles and archive reads. create builds the parts
 * in order and starts the thread last. If any step fails, destroy tears down whatever exists;
 * destroy stops and joins the thread before freeing queues, mounts, devices and pools. The thread
 * alternates waitForWork, which spins and then sleeps on the notifier, with update passes. Mount
 * commands edit the tree on that thread. Each mount entry is an alias, a device mount or an
 * archive, and a mount handle encodes the pool indices of the entry and its mount point. Open file
 * records hold references on entries, and an unmount is retried until no references remain.
 */
#include "base/sources/global/file_path.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "file/sources/global/file_system_internal.h"
#include "os/sources/global/event_notifier.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The longest single sleep on the notifier while idle: 100 ms, in nanoseconds.
        constexpr uint64_t FileSystemWaitNs = 100000000u;
        // Tree printing keeps one bit per level in a 32-bit mask, so deeper levels cannot be
        // drawn.
        constexpr uint32_t PrintMaxDepth = 32u;

        // A count of zero leaves an empty pool and still succeeds, so a pool that is not needed
        // allocates nothing. Otherwise one 16-byte aligned block of count times elementSize bytes
        // is allocated; for example, 64 elements of 48 bytes take 3072 bytes.
        bool createPool( BasePoolAllocator* pPool, MemoryAllocator* pAllocator, uint64_t count, uint64_t elementSize,
                         const char* pName )
        {
            *pPool = BasePoolAllocator{};
            if( count == 0u )
            {
                return true;
            }
            const uint64_t size = count * elementSize;
            void* pBuffer = pAllocator->allocate( size, 16u, 0u, pName );
            if( pBuffer == nullptr )
            {
                return false;
            }
            pPool->create( MemoryRange{ pBuffer, size }, elementSize );
            return pPool->pBuffer != nullptr;
        }

        void freePool( BasePoolAllocator* pPool, MemoryAllocator* pAllocator )
        {
            MemoryAllocator::freeIfSet( pAllocator, pPool->pBuffer );
            *pPool = BasePoolAllocator{};
        }

        uint64_t getPoolIndex( const BasePoolAllocator& pool, const void* pElement )
        {
            // The index is the byte distance from the start of the pool divided by the element
            // size; an element 144 bytes in, in a pool of 48-byte elements, has index 3.
            return uint64_t( static_cast< const uint8_t* >( pElement ) - static_cast< const uint8_t* >( pool.pBuffer ) ) /
                   pool.elementSize;
        }

        void* getPoolElement( const BasePoolAllocator& pool, uint64_t index )
        {
            return static_cast< uint8_t* >( pool.pBuffer ) + index * pool.elementSize;
        }

        // Frees a queue whatever it still holds: only destruction does this, after the thread is gone.
        void freeQueue( FileSystem* pFileSystem, FileCommandQueue* pQueue )
        {
            MemoryAllocator* pAllocator = pFileSystem->pAllocator;
            for( ListNode* pNode = pQueue->finished.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                // Only the commands in the finished list have their texts freed before the pool
                // memory holding them is released.
                file::freeCommandTexts( pFileSystem, file::toCommand( pNode ) );
            }
            MemoryAllocator::freeIfSet( pAllocator, pQueue->pool.pBuffer );
            pQueue->event.destroy();
            pQueue->mutex.destroy();
            MemoryAllocator::deleteObject( pAllocator, pQueue );
        }

        uint32_t fileSystemThreadMain( NativeThread* pThread );

        void unlinkMountPoint( MountPoint* pMountPoint )
        {
            MountPoint* pParent = pMountPoint->pParent;
            // Without a previous sibling the node is the head of its parent's child list, so the
            // parent's head moves on. This needs a parent, which the root lacks, so the root is
            // never unlinked here.
            if( pMountPoint->pPreviousSibling != nullptr )
            {
                pMountPoint->pPreviousSibling->pNextSibling = pMountPoint->pNextSibling;
            }
            else
            {
                pParent->pFirstChild = pMountPoint->pNextSibling;
            }
            if( pMountPoint->pNextSibling != nullptr )
            {
                pMountPoint->pNextSibling->pPreviousSibling = pMountPoint->pPreviousSibling;
            }
        }

        void clearMountPoint( MountPoint* pMountPoint )
        {
            // Zeroing clears the name, parent and sibling links; the entry list is then set up
            // again as a valid empty list.
            memset( static_cast< void* >( pMountPoint ), 0, sizeof( MountPoint ) );
            pMountPoint->entries.init();
        }

        void freeEntry( FileSystem* pFileSystem, MountPointEntry* pEntry )
        {
            MemoryAllocator* pAllocator = pFileSystem->pAllocator;
            switch( pEntry->kind )
            {
            // Each kind frees only what it owns: an alias its copied target text, an archive its
            // read request array and itself, and a device its mount data through the device.
            case MountPointEntryKind_Alias:
                MemoryAllocator::freeIfSet( pAllocator, pEntry->pAliasTarget );
                break;
            case MountPointEntryKind_Archive:
                if( pEntry->pArchive != nullptr )
                {
                    pFileSystem->archives.remove( &pEntry->pArchive->links );
                    MemoryAllocator::freeIfSet( pAllocator, pEntry->pArchive->ppReadRequests );
                    pEntry->pArchive->ppReadRequests = nullptr;
                    FileArchive::destroy( pEntry->pArchive );
                }
                break;
            case MountPointEntryKind_Device:
                if( pEntry->pDevice != nullptr )
                {
                    pEntry->pDevice->freeMountData( pAllocator, pEntry->pMountData );
                }
                break;
            }
            // Clearing live and the mount point makes findEntryByMountHandle reject handles that
            // still point at this slot.
            pEntry->live = false;
            pEntry->pMountPoint = nullptr;
            pFileSystem->mountPointEntries.free( pEntry );
        }

        MountPointEntry* takeEntry( FileSystem* pFileSystem, MountPointEntryKind kind )
        {
            MountPointEntry* pEntry = static_cast< MountPointEntry* >( pFileSystem->mountPointEntries.allocate() );
            if( pEntry != nullptr )
            {
                // Zeroing leaves all pointers null, so freeEntry on a partly built entry skips
                // whatever was never set.
                memset( static_cast< void* >( pEntry ), 0, sizeof( MountPointEntry ) );
                pEntry->kind = kind;
                pEntry->live = true;
            }
            return pEntry;
        }

        MountPoint* findChild( MountPoint* pParent, const char* pBegin, const char* pEnd )
        {
            const uint64_t length = uint64_t( pEnd - pBegin );
            for( MountPoint* pChild = pParent->pFirstChild; pChild != nullptr; pChild = pChild->pNextSibling )
            {
                // strncmp alone would accept any name that starts with the component, so the name
                // must also end exactly at length. For example, "data" against the name "database"
                // compares equal over 4 bytes, but name[4] is 'b', so it does not match. memchr
                // refuses components that contain a NUL byte.
                if( strncmp( pChild->name, pBegin, length ) == 0 && pChild->name[ length ] == '\0' &&
                    memchr( pBegin, '\0', length ) == nullptr )
                {
                    return pChild;
                }
            }
            return nullptr;
        }

        // Puts the entry at the front of the mount point named by the path, creating the mount points that are
        // missing.
        Result< MountHandle > addMountPointEntry( FileSystem* pFileSystem, const char* pPath, MountPointEntry* pEntry )
        {
            // Only absolute paths are accepted.
            if( pPath == nullptr || pPath[ 0 ] != '/' )
            {
                return Result< MountHandle >::failure( ErrorId_InvalidArgument, 0u );
            }
            FilePathComponent components[ FilePathMaxComponents ];
            uint32_t count = 0u;
            // Runs of slashes are skipped, so "/a//b/" yields the components "a" and "b", and "/"
            // yields none, which puts the entry on the root.
            for( const char* pCursor = pPath; *pCursor != '\0'; )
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
                // A path with too many components is reported as OutOfMemory.
                if( count == FilePathMaxComponents )
                {
                    return Result< MountHandle >::failure( ErrorId_OutOfMemory, 0u );
                }
                components[ count++ ] = FilePathComponent{ pBegin, pCursor };
            }
            MountPoint* pCurrent = pFileSystem->pRoot;
            uint32_t index = 0u;
            // Walks down as far as the existing mount points match; the first missing component
            // stops the walk.
            for( ; index < count; ++index )
            {
                MountPoint* pChild = findChild( pCurrent, components[ index ].pBegin, components[ index ].pEnd );
                if( pChild == nullptr )
                {
                    break;
                }
                pCurrent = pChild;
            }
            // Each missing component gets a new mount point, pushed at the front of its parent's
            // child list, and becomes the parent of the next one.
            for( ; index < count; ++index )
            {
                MountPoint* pChild = static_cast< MountPoint* >( pFileSystem->mountPoints.allocate() );
                if( pChild == nullptr )
                {
                    return Result< MountHandle >::failure( ErrorId_OutOfMemory, 0u );
                }
                clearMountPoint( pChild );
                // Over-long components are cut: a later lookup with the full component does not find them.
                const uint64_t length = uint64_t( components[ index ].pEnd - components[ index ].pBegin );
                // The kept length is at most MountPointNameCapacity minus 1, which leaves room for
                // the terminator.
                const uint64_t kept = length < MountPointNameCapacity - 1u ? length : MountPointNameCapacity - 1u;
                memcpy( pChild->name, components[ index ].pBegin, kept );
                pChild->name[ kept ] = '\0';
                pChild->pParent = pCurrent;
                pChild->pNextSibling = pCurrent->pFirstChild;
                if( pCurrent->pFirstChild != nullptr )
                {
                    pCurrent->pFirstChild->pPreviousSibling = pChild;
                }
                pCurrent->pFirstChild = pChild;
                pCurrent = pChild;
            }
            pEntry->pMountPoint = pCurrent;
            pCurrent->entries.pushFront( &pEntry->links );
            return Result< MountHandle >::success( file::getMountHandle( pFileSystem, pEntry ) );
        }

        // Mount point of the entry, and its parents, go back to the pool once nothing hangs below them.
        void pruneMountPoints( FileSystem* pFileSystem, MountPoint* pMountPoint )
        {
            // Climbing stops at the first ancestor that still has entries or other children, and
            // always at the root, which has no parent.
            while( pMountPoint != nullptr && pMountPoint->entries.isEmpty() && pMountPoint->pFirstChild == nullptr &&
                   pMountPoint->pParent != nullptr )
            {
                MountPoint* pParent = pMountPoint->pParent;
                unlinkMountPoint( pMountPoint );
                clearMountPoint( pMountPoint );
                pFileSystem->mountPoints.free( pMountPoint );
                pMountPoint = pParent;
            }
        }

        // Inserts a prepared entry; on failure the entry is freed and the command carries the error.
        void insertEntry( FileSystem* pFileSystem, FileCommand* pCommand, MountPointEntry* pEntry )
        {
            // On success the command's target holds the new mount handle, which the client later
            // uses for Unmount.
            const Result< MountHandle > inserted = addMountPointEntry( pFileSystem, pCommand->pPath, pEntry );
            if( !inserted.isOk() )
            {
                freeEntry( pFileSystem, pEntry );
                pCommand->error = inserted.error;
                return;
            }
            pCommand->target = inserted.value;
        }

        FileDeviceStatistics* getStatistics( FileSystem* pFileSystem, FileDeviceStatisticsIndex index )
        {
            return &pFileSystem->deviceStatistics[ index ];
        }

        void writeRepeated( WriteStream* pStream, const char* pText, uint64_t count )
        {
            for( uint64_t index = 0u; index < count; ++index )
            {
                pStream->writeString( pText );
            }
        }

        void printMountPoints( WriteStream* pStream, MountPoint* pFirst, uint32_t depth, uint32_t levelMask )
        {
            for( MountPoint* pNode = pFirst; pNode != nullptr; pNode = pNode->pNextSibling )
            {
                if( depth >= PrintMaxDepth )
                {
                    pStream->writeString( "Error: Depth > 32 is not supported!\n" );
                    return;
                }
                // A level's bit is set when the node has a later sibling, so its descendants draw
                // a "|" in that column. For example, a depth-1 node with a next sibling sets bit
                // 1, and its children print "|   " at level 1.
                const uint32_t mask = levelMask | ( pNode->pNextSibling != nullptr ? 1u << depth : 0u );
                // Four characters per level plus the terminator; the depth check above keeps
                // length within the array.
                char prefix[ PrintMaxDepth * 4u + 1u ];
                uint32_t length = 0u;
                for( uint32_t level = 0u; level < depth; ++level )
                {
                    memcpy( prefix + length, ( mask & ( 1u << level ) ) != 0u ? "|   " : "    ", 4u );
                    length += 4u;
                }
                prefix[ length ] = '\0';
                if( depth > 0u )
                {
                    // Each node below the root gets a connector line first.
                    formatString( pStream, "%s|\n", prefix );
                }
                formatString( pStream, "%s+--\"%s\":  ", prefix, pNode->name );
                if( pNode->entries.isEmpty() )
                {
                    pStream->writeString( "\n" );
                }
                // Second and later entries are padded by the prefix, two columns and the name
                // length, so they line up under the first entry.
                bool first = true;
                for( ListNode* pLink = pNode->entries.pFirst; pLink != nullptr; pLink = pLink->pNext )
                {
                    const MountPointEntry* pEntry = file::toEntry( pLink );
                    if( !first )
                    {
                        pStream->writeString( prefix );
                        pStream->writeString( ( mask & ( 1u << depth ) ) != 0u ? "|   " : "    " );
                        pStream->writeString( pNode->pFirstChild != nullptr ? "|   " : "    " );
                        writeRepeated( pStream, " ", getStringLength( pNode->name ) );
                    }
                    first = false;
                    // Prints how many open file records currently reference the entry.
                    formatString( pStream, "(#%u) ", pEntry->referenceCount );
                    switch( pEntry->kind )
                    {
                    case MountPointEntryKind_Alias:
                        formatString( pStream, "Alias -> '%s'\n", pEntry->pAliasTarget );
                        break;
                    case MountPointEntryKind_Archive:
                        formatString( pStream, "Archive -> '%s'\n", pEntry->pArchive->path );
                        break;
                    case MountPointEntryKind_Device:
                        formatString( pStream, "%s -> '", pEntry->pDevice->getName() );
                        pEntry->pDevice->printMountData( pStream, pEntry->pMountData );
                        pStream->writeString( "'\n" );
                        break;
                    default:
                        formatString( pStream, "<UNKNOWN TYPE %d>\n", int32_t( pEntry->kind ) );
                        break;
                    }
                }
                // Recursion depth is bounded because each call checks depth against PrintMaxDepth.
                printMountPoints( pStream, pNode->pFirstChild, depth + 1u, mask );
            }
        }

        // Unmounts whatever a client left mounted, so that destruction leaks nothing.
        void freeRemainingEntries( FileSystem* pFileSystem, MountPoint* pMountPoint )
        {
            // Children are emptied depth first, so each child has no entries or children left when
            // it is unlinked and pooled. Reference counts are ignored here.
            while( pMountPoint->pFirstChild != nullptr )
            {
                MountPoint* pChild = pMountPoint->pFirstChild;
                freeRemainingEntries( pFileSystem, pChild );
                unlinkMountPoint( pChild );
                clearMountPoint( pChild );
                pFileSystem->mountPoints.free( pChild );
            }
            while( !pMountPoint->entries.isEmpty() )
            {
                MountPointEntry* pEntry = file::toEntry( pMountPoint->entries.pFirst );
                pMountPoint->entries.remove( &pEntry->links );
                freeEntry( pFileSystem, pEntry );
            }
        }

        // Requests from the file system's own senders come through the wake flag; others (archive tasks, directory
        // watches, shutdown) signal the notifier directly, which the spin looks at now and then. While shutting
        // down the thread still sleeps between passes until the devices are done.
        void waitForWork( FileSystem* pFileSystem, file::SpinBudget* pBudget )
        {
            file::WakeFlag& wake = pFileSystem->wake;
            uint32_t round = 0u;
            const uint64_t start = getTimeNs();
            // Each round checks the wake flag, and every 256th round also polls the notifier with
            // a zero timeout, which catches signals that bypass the flag.
            const bool woken = file::spinUntil( *pBudget, start, [ & ] {
                return wake.isRaised() || ( ++round % 256u == 0u && pFileSystem->pNotifier->wait( 0u ) == ErrorId_Ok );
            } );
            if( woken )
            {
                // The flag is consumed so that the next pass does not wake for the same signal.
                wake.take();
                pBudget->noteCaught();
            }
            else if( wake.beginSleep() )
            {
                pFileSystem->pNotifier->wait( FileSystemWaitNs );
                wake.endSleep();
                pBudget->update( start, file::getArrivalNs( wake.signalledAtNs, start ) );
            }
            else
            {
                // When sleep is refused, the budget is updated with the time spent so far.
                pBudget->update( start, getTimeNs() );
            }
        }

        uint32_t fileSystemThreadMain( NativeThread* pThread )
        {
            FileSystem* pFileSystem = static_cast< FileSystem* >( pThread->pArgument );
            file::SpinBudget budget;
            for( ;; )
            {
                waitForWork( pFileSystem, &budget );
                FileSystem::update( pFileSystem );
                // The stop request is checked only after an update pass, so work queued before
                // destroy still runs. The thread exits only once finishForShutdown reports that it
                // is done; otherwise it keeps looping.
                if( pThread->stopRequested.load( std::memory_order_acquire ) && file::finishForShutdown( pFileSystem ) )
                {
                    return 0u;
                }
            }
        }
    }

    namespace file
    {
        bool isMountCommand( FileCommandKind kind )
        {
            // Relies on every mount command kind being ordered at or before Unmount in the kind
            // enum.
            return kind <= FileCommandKind_Unmount;
        }

        MountHandle getMountHandle( FileSystem* pFileSystem, const MountPointEntry* pEntry )
        {
            const uint64_t pointIndex = getPoolIndex( pFileSystem->mountPoints, pEntry->pMountPoint );
            const uint64_t entryIndex = getPoolIndex( pFileSystem->mountPointEntries, pEntry );
            // Point index in the upper bits, entry index in the low 16, plus 1 so that 0 never
            // names an entry. For example, point 2 and entry 5 give (131072 | 5) + 1 = 131078.
            return ( ( pointIndex << 16u ) | entryIndex ) + 1u;
        }

        MountPointEntry* findEntryByMountHandle( FileSystem* pFileSystem, MountHandle handle )
        {
            if( handle == 0u )
            {
                return nullptr;
            }
            const uint64_t value = handle - 1u;
            const uint64_t entryIndex = value & 0xffffu;
            const uint64_t pointIndex = ( value >> 16u ) & 0xffffu;
            // Bits above 32 must be clear, and both indices must be below freshIndex, so the slots
            // lie in parts of the pools that have been handed out.
            if( ( value >> 32u ) != 0u || entryIndex >= pFileSystem->mountPointEntries.freshIndex ||
                pointIndex >= pFileSystem->mountPoints.freshIndex )
            {
                return nullptr;
            }
            MountPointEntry* pEntry =
                static_cast< MountPointEntry* >( getPoolElement( pFileSystem->mountPointEntries, entryIndex ) );
            const MountPoint* pMountPoint =
                static_cast< const MountPoint* >( getPoolElement( pFileSystem->mountPoints, pointIndex ) );
            // A freed slot has live cleared, and the slot's mount point must still match the one
            // encoded in the handle.
            return pEntry->live && pEntry->pMountPoint == pMountPoint ? pEntry : nullptr;
        }

        void referenceEntry( MountPointEntry* pEntry ) { ++pEntry->referenceCount; }

        void releaseEntry( MountPointEntry* pEntry )
        {
            // Never goes below zero, even on an extra release.
            if( pEntry->referenceCount != 0u )
            {
                --pEntry->referenceCount;
            }
        }

        FileHandleRecord* takeHandleRecord( FileSystem* pFileSystem, MountPoint* pMountPoint, MountPointEntry* pEntry )
        {
            FileHandleRecord* pRecord = static_cast< FileHandleRecord* >( pFileSystem->fileHandles.allocate() );
            if( pRecord != nullptr )
            {
                *pRecord = FileHandleRecord{ pMountPoint, pEntry, 0u };
                // The record holds a reference, so an Unmount of this entry waits until the record
                // is freed.
                referenceEntry( pEntry );
            }
            return pRecord;
        }

        void freeHandleRecord( FileSystem* pFileSystem, FileHandleRecord* pRecord )
        {
            releaseEntry( pRecord->pEntry );
            *pRecord = FileHandleRecord{};
            pFileSystem->fileHandles.free( pRecord );
        }

        void removeEntry( FileSystem* pFileSystem, MountPointEntry* pEntry )
        {
            MountPoint* pMountPoint = pEntry->pMountPoint;
            // The entry is unlinked before it is freed, and then the mount points it leaves empty
            // are pruned.
            pMountPoint->entries.remove( &pEntry->links );
            freeEntry( pFileSystem, pEntry );
            pruneMountPoints( pFileSystem, pMountPoint );
        }

        void processMountCommand( FileSystem* pFileSystem, FileCommand* pCommand, List* pPendingList )
        {
            MemoryAllocator* pAllocator = pFileSystem->pAllocator;
            // Reset on every pass, because an Unmount that waited on references comes back through
            // here.
            pCommand->error = ErrorId_Ok;
            switch( pCommand->kind )
            {
            case FileCommandKind_MountAlias:
            {
                FilePath target( pCommand->pText, true );
                // Only the directory part of the absolute target is stored as the alias.
                if( !target.isAbsolute() )
                {
                    pCommand->error = ErrorId_InvalidArgument;
                    break;
                }
                MountPointEntry* pEntry = takeEntry( pFileSystem, MountPointEntryKind_Alias );
                if( pEntry == nullptr )
                {
                    pCommand->error = ErrorId_OutOfMemory;
                    break;
                }
                pEntry->pAliasTarget = duplicateString( pAllocator, target.getDirectoryPart() );
                if( pEntry->pAliasTarget == nullptr )
                {
                    freeEntry( pFileSystem, pEntry );
                    pCommand->error = ErrorId_OutOfMemory;
                    break;
                }
                insertEntry( pFileSystem, pCommand, pEntry );
                break;
            }
            case FileCommandKind_MountNativeDirectory:
            {
                FilePath folder( pCommand->pText, true );
                if( !folder.isAbsolute() )
                {
                    pCommand->error = ErrorId_InvalidArgument;
                    break;
                }
                MountPointEntry* pEntry = takeEntry( pFileSystem, MountPointEntryKind_Device );
                // Mount data is allocated only when an entry was obtained, so one check covers
                // both failures.
                NativeFileDeviceMountData* pData =
                    pEntry != nullptr ? newObject< NativeFileDeviceMountData >( pAllocator,
                                                                                QUOR_NEW_NAME( NativeFileDeviceMountData ) )
                                      : nullptr;
                if( pData == nullptr )
                {
                    if( pEntry != nullptr )
                    {
                        freeEntry( pFileSystem, pEntry );
                    }
                    pCommand->error = ErrorId_OutOfMemory;
                    break;
                }
                copyString( pData->path, sizeof( pData->path ), folder.getFullPath() );
                pEntry->pDevice = &pFileSystem->nativeDevice;
                pEntry->pMountData = pData;
                pEntry->pStatistics = getStatistics( pFileSystem, FileDeviceStatisticsIndex_Native );
                insertEntry( pFileSystem, pCommand, pEntry );
                break;
            }
            case FileCommandKind_MountMemoryBlock:
            {
                MountPointEntry* pEntry = takeEntry( pFileSystem, MountPointEntryKind_Device );
                MemoryFileDeviceMountData* pData =
                    pEntry != nullptr ? newObject< MemoryFileDeviceMountData >( pAllocator,
                                                                                QUOR_NEW_NAME( MemoryFileDeviceMountData ) )
                                      : nullptr;
                if( pData == nullptr )
                {
                    if( pEntry != nullptr )
                    {
                        freeEntry( pFileSystem, pEntry );
                    }
                    pCommand->error = ErrorId_OutOfMemory;
                    break;
                }
                copyString( pData->fileName, sizeof( pData->fileName ), pCommand->pText );
                // Only the pointer and size are stored, so the caller's block must stay valid
                // while it is mounted.
                pData->pBlock = pCommand->buffer.pData;
                pData->size = pCommand->buffer.size;
                pEntry->pDevice = &pFileSystem->memoryDevice;
                pEntry->pMountData = pData;
                pEntry->pStatistics = getStatistics( pFileSystem, FileDeviceStatisticsIndex_Memory );
                insertEntry( pFileSystem, pCommand, pEntry );
                break;
            }
            case FileCommandKind_MountZipArchive:
            case FileCommandKind_MountQfcArchive:
            {
                MountPointEntry* pEntry = takeEntry( pFileSystem, MountPointEntryKind_Archive );
                if( pEntry == nullptr )
                {
                    pCommand->error = ErrorId_OutOfMemory;
                    break;
                }
                FileArchive* pArchive = FileArchive::create(
                    pFileSystem, pCommand->kind == FileCommandKind_MountZipArchive ? FileArchiveKind_Zip : FileArchiveKind_Qfc,
                    pCommand->pText );
                if( pArchive == nullptr )
                {
                    freeEntry( pFileSystem, pEntry );
                    pCommand->error = ErrorId_OutOfMemory;
                    break;
                }
                pEntry->pArchive = pArchive;
                insertEntry( pFileSystem, pCommand, pEntry );
                // If insertion failed, the archive was freed with the entry and the command
                // finishes below with the error.
                if( pCommand->error != ErrorId_Ok )
                {
                    break;
                }
                // The archive finishes the command once its mount task is done.
                pPendingList->remove( &pCommand->links );
                pCommand->pArchive = pArchive;
                pArchive->pending.pushBack( &pCommand->links );
                signalNotifier( pFileSystem );
                return;
            }
            case FileCommandKind_Unmount:
            {
                MountPointEntry* pEntry = findEntryByMountHandle( pFileSystem, pCommand->target );
                if( pEntry == nullptr )
                {
                    // A stale or foreign handle names nothing that could be removed.
                    pCommand->error = ErrorId_InvalidArgument;
                    break;
                }
                // An archive that is still mounted gets the unmount through its pending list, and
                // the archive finishes it.
                if( pEntry->kind == MountPointEntryKind_Archive && pEntry->pArchive != nullptr &&
                    pEntry->pArchive->state != FileArchiveState_Unmounted )
                {
                    pPendingList->remove( &pCommand->links );
                    pCommand->pArchive = pEntry->pArchive;
                    pEntry->pArchive->pending.pushBack( &pCommand->links );
                    signalNotifier( pFileSystem );
                    return;
                }
                if( pEntry->referenceCount != 0u )
                {
                    // Tried again on every pass until the files opened through it are closed.
                    pCommand->error = ErrorId_InvalidState;
                    // The command stays in the pending list with InvalidState until the reference
                    // count drops to zero.
                    return;
                }
                removeEntry( pFileSystem, pEntry );
                pCommand->target = 0u;
                break;
            }
            default:
                // Other command kinds are left untouched in the pending list.
                return;
            }
            // Every path that ends here completed the command, so it leaves the pending list and
            // finishes with its error.
            pPendingList->remove( &pCommand->links );
            finishCommand( pFileSystem, pCommand, pCommand->error );
        }
    }

    FileSystem::FileSystem()
        : pAllocator( nullptr ), pTaskSystem( nullptr ), pDirectoryWatch( nullptr ), pNotifier( nullptr ),
          pSyncQueues( nullptr ), syncQueueSlot{ ErrorId_OutOfHandles, 0u }, pRoot( nullptr ), pArchiveQueue( nullptr ),
          deviceStatistics{}, commandsOutstanding( 0u ), commandsSubmitted( 0u ), archiveStatistics{}
    {
        for( std::atomic< uint32_t >& counter : commandsSubmittedByKind )
        {
            counter.store( 0u, std::memory_order_relaxed );
        }
        for( uint32_t priority = 0u; priority < FileCommandPriorityCount; ++priority )
        {
            queues[ priority ].init();
            pending[ priority ].init();
        }
        inDevices.init();
        finished.init();
        archives.init();
    }

    Result< FileSystem* > FileSystem::create( const FileSystemDescription& description )
    {
        MemoryAllocator* pAllocator = description.pAllocator;
        // Any failure after this point goes through destroy, which copes with a partly built file
        // system. All failures after the notifier step are reported as OutOfMemory.
        FileSystem* pFileSystem = newObject< FileSystem >( pAllocator, QUOR_NEW_NAME( FileSystem ) );
        if( pFileSystem == nullptr )
        {
            return Result< FileSystem* >::failure( ErrorId_OutOfMemory, nullptr );
        }
        pFileSystem->pAllocator = pAllocator;
        pFileSystem->pTaskSystem = description.pTaskSystem;
        pFileSystem->pDirectoryWatch = description.pDirectoryWatch;

        const Result< EventNotifier* > notifier = EventNotifier::create( pAllocator, "FileSystem" );
        if( !notifier.isOk() )
        {
            destroy( pFileSystem );
            return Result< FileSystem* >::failure( notifier.error, nullptr );
        }
        pFileSystem->pNotifier = notifier.value;

        pFileSystem->syncQueueSlot = ThreadLocalSlot::create();
        bool created = pFileSystem->syncQueueSlot.error == ErrorId_Ok;
        if( created )
        {
            // The creating thread starts with no sync queue in its slot.
            ThreadLocalSlot::setValue( pFileSystem->syncQueueSlot.index, nullptr );
        }
        created = created && pFileSystem->mountMutex.create( "FileSystemMount" ) &&
                  pFileSystem->commandMutex.create( "FileSystemCommand" );
        created = created &&
                  createPool( &pFileSystem->deviceCommands, pAllocator, description.deviceCommandCount,
                              sizeof( FileDeviceCommand ), "FileDeviceCmds" ) &&
                  createPool( &pFileSystem->mountPoints, pAllocator, description.mountPointCount, sizeof( MountPoint ),
                              "MountPoints" ) &&
                  createPool( &pFileSystem->mountPointEntries, pAllocator, description.mountPointEntryCount,
                              sizeof( MountPointEntry ), "MountPointEntries" ) &&
                  createPool( &pFileSystem->fileHandles, pAllocator,
                              uint64_t( description.openFileCount ) + description.directoryWatchCount,
                              sizeof( FileHandleRecord ), "FileHandles" ) &&
                  createPool( &pFileSystem->archiveReadCommands, pAllocator, description.archiveReadCommandCount,
                              sizeof( FileArchiveReadCommand ), "FileArchiveReadCmds" );
        created = created && pFileSystem->nativeDevice.start( pAllocator, description.pDirectoryWatch,
                                                              pFileSystem->pNotifier ) == ErrorId_Ok;
        if( created )
        {
            pFileSystem->nativeDevice.setNotifierWake( &pFileSystem->wake );
            pFileSystem->memoryDevice.setNotifier( pFileSystem->pNotifier );
            // The archive queue sits in queues[2], which destroy relies on when removing it.
            const Result< FileCommandQueue* > archiveQueue = FileCommandQueue::create(
                pFileSystem, FileCommandQueueDescription{ 2u, description.deviceCommandCount, nullptr,
                                                          pFileSystem->pNotifier, "FileSystemArchive" } );
            // The value is stored before the check, so destroy sees whatever the call returned.
            pFileSystem->pArchiveQueue = archiveQueue.value;
            created = archiveQueue.isOk();
        }
        if( created )
        {
            // The root comes from the same pool as the other mount points, but it has no name and
            // no parent, which is what stops pruning.
            pFileSystem->pRoot = static_cast< MountPoint* >( pFileSystem->mountPoints.allocate() );
            created = pFileSystem->pRoot != nullptr;
            if( created )
            {
                clearMountPoint( pFileSystem->pRoot );
            }
        }
        // The thread is created here but started only after everything else exists; start passes
        // the file system that fileSystemThreadMain reads.
        created = created && pFileSystem->thread.create( pAllocator, "FileSystem", &fileSystemThreadMain,
                                                         ThreadPriority_AboveNormal, 0u, -1 );
        if( !created )
        {
            destroy( pFileSystem );
            return Result< FileSystem* >::failure( ErrorId_OutOfMemory, nullptr );
        }
        pFileSystem->thread.start( pFileSystem );
        return Result< FileSystem* >::success( pFileSystem );
    }

    void FileSystem::destroy( FileSystem* pFileSystem )
    {
        if( pFileSystem == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pFileSystem->pAllocator;
        if( pFileSystem->thread.started )
        {
            // The release store pairs with the acquire load in the thread loop, and the signal
            // wakes a sleeping thread so that it notices the stop.
            pFileSystem->thread.stopRequested.store( true, std::memory_order_release );
            pFileSystem->pNotifier->signal();
        }
        // Joined before anything is freed, because the thread uses the queues, mounts and pools.
        pFileSystem->thread.join( pAllocator );

        while( pFileSystem->pSyncQueues != nullptr )
        {
            SyncQueueRecord* pRecord = pFileSystem->pSyncQueues;
            pFileSystem->pSyncQueues = pRecord->pNext;
            // Each sync queue is taken out of its priority list before it is freed, so the
            // leftover check below does not count it again.
            pFileSystem->queues[ pRecord->pQueue->priority ].remove( &pRecord->pQueue->links );
            freeQueue( pFileSystem, pRecord->pQueue );
            MemoryAllocator::deleteObject( pAllocator, pRecord );
        }
        if( pFileSystem->pArchiveQueue != nullptr )
        {
            pFileSystem->queues[ 2 ].remove( &pFileSystem->pArchiveQueue->links );
            freeQueue( pFileSystem, pFileSystem->pArchiveQueue );
            pFileSystem->pArchiveQueue = nullptr;
        }
        for( List& queueList : pFileSystem->queues )
        {
            if( !queueList.isEmpty() )
            {
                traceError( "[file] %u command queues were not released before the file system was destroyed\n",
                            uint32_t( queueList.count ) );
                while( !queueList.isEmpty() )
                {
                    FileCommandQueue* pQueue = reinterpret_cast< FileCommandQueue* >( queueList.pFirst );
                    queueList.remove( &pQueue->links );
                    freeQueue( pFileSystem, pQueue );
                }
            }
        }
        if( pFileSystem->pRoot != nullptr )
        {
            if( !pFileSystem->pRoot->entries.isEmpty() || pFileSystem->pRoot->pFirstChild != nullptr )
            {
                traceError( "[file] Mounts were left when the file system was destroyed\n" );
                freeRemainingEntries( pFileSystem, pFileSystem->pRoot );
            }
            // The root goes back to its pool before the pools themselves are freed.
            pFileSystem->mountPoints.free( pFileSystem->pRoot );
            pFileSystem->pRoot = nullptr;
        }
        // Devices stop only after all mounts are freed, because freeEntry calls into the devices
        // to free their mount data.
        pFileSystem->memoryDevice.takeNotifier();
        pFileSystem->nativeDevice.stop();

        // The pools go last, once nothing can return elements to them.
        freePool( &pFileSystem->archiveReadCommands, pAllocator );
        freePool( &pFileSystem->fileHandles, pAllocator );
        freePool( &pFileSystem->mountPointEntries, pAllocator );
        freePool( &pFileSystem->mountPoints, pAllocator );
        freePool( &pFileSystem->deviceCommands, pAllocator );
        pFileSystem->commandMutex.destroy();
        pFileSystem->mountMutex.destroy();
        if( pFileSystem->syncQueueSlot.error == ErrorId_Ok )
        {
            ThreadLocalSlot::destroy( pFileSystem->syncQueueSlot.index );
        }
        if( pFileSystem->pNotifier != nullptr )
        {
            EventNotifier::destroy( pAllocator, pFileSystem->pNotifier );
        }
        MemoryAllocator::deleteObject( pAllocator, pFileSystem );
    }

    void FileSystem::printMountTree( WriteStream* pStream, FileSystem* pFileSystem )
    {
        // The tree is printed while mountMutex is held.
        pFileSystem->mountMutex.lock();
        printMountPoints( pStream, pFileSystem->pRoot, 0u, 0u );
        pFileSystem->mountMutex.unlock();
    }

    void FileSystem::copyStatistics( FileSystemStatistics* pStatistics, FileSystem* pFileSystem )
    {
        // Device and archive statistics are copied under commandMutex as one snapshot. The atomic
        // counters are read afterwards and separately, so they need not match that snapshot
        // exactly.
        pFileSystem->commandMutex.lock();
        memcpy( pStatistics->devices, pFileSystem->deviceStatistics, sizeof( pStatistics->devices ) );
        pStatistics->archiveReads = pFileSystem->archiveStatistics;
        pFileSystem->commandMutex.unlock();
        pStatistics->commandsOutstanding = pFileSystem->commandsOutstanding.load( std::memory_order_relaxed );
        pStatistics->commandsSubmitted = pFileSystem->commandsSubmitted.load( std::memory_order_relaxed );
        for( uint32_t kind = 0u; kind < FileCommandKindCount; ++kind )
        {
            pStatistics->commandsSubmittedByKind[ kind ] =
                pFileSystem->commandsSubmittedByKind[ kind ].load( std::memory_order_relaxed );
        }
    }
}
