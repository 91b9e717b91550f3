/*
 * Watches folders for changes on Linux through one inotify instance and one background thread.
 * startWatching takes an entry from a fixed pool, adds system watches for its folder and, when
 * asked, every folder below, and keeps a descriptor-to-entry record for each. The thread reads
 * batches of changes, builds a relative name and a kind for each, and queues it on every entry
 * whose record matches the descriptor. takeEvent pops queued changes without waiting. The watch
 * mutex guards the pool, lists and records; each entry's mutex guards only its queue. destroy
 * wakes the thread through an eventfd, joins it, then releases what remains.
 */
#include "os/sources/global/directory_watch.h"

#include "base/sources/global/custom_formatters.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/unicode.h"
#include "os/sources/global/native_path.h"
#include "os/sources/global/os_error.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace quor
{
    namespace
    {
        // IN_ONLYDIR makes inotify_add_watch fail for a path that is not a folder, so a file path
        // given to startWatching is refused by the system call rather than watched.
        constexpr uint32_t WatchedChanges =
            IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
        // A queued change equal to one of the first few queued ones adds nothing.
        constexpr uint32_t DuplicateCheckCount = 4u;
        // Bytes of each path buffer here, the terminating zero included, so a path holds at most
        // 259 characters.
        constexpr size_t PathCapacity = 260u;
    }

    // One caller's watch: taken from the pool by startWatching and given back by stopWatching or
    // destroy; the thread reaches it only through folder records, under the watch mutex.
    struct DirectoryWatchEntry
    {
        DirectoryWatchEntry* pNext;  // in the active list, or in the free list
        bool used;
        char path[ PathCapacity ];  // '/'-separated with a trailing '/'
        // Stored as the pointer given; the text is not copied.
        const char* pOwnerName;
        EventNotifier* pNotifier;
        uint32_t watchFlags;
        bool watchSubfolders;
        pthread_mutex_t mutex;              // "DirWatchEntry": guards the queue
        MemoryAllocator* pTargetAllocator;  // where the queued changes come from
        // Head and tail of a singly linked queue, oldest first, both null when empty: queueChange
        // appends at the tail, takeEvent pops at the head.
        InternalDirectoryWatchEvent* pFirstEvent;
        InternalDirectoryWatchEvent* pLastEvent;
    };

    namespace
    {
        // One watched folder of an entry: the entry's folder itself, or one below it.
        struct WatchedFolder
        {
            // inotify hands out one descriptor per folder and instance, so records of different
            // entries on one folder share it; IN_IGNORED handling and removeFolders match records
            // by it.
            int descriptor;
            DirectoryWatchEntry* pEntry;
            char relativePath[ PathCapacity ];  // "" for the entry's folder, else "sub/dir/"
        };

        // Everything behind the DirectoryWatch pointer that create hands out; getState casts back
        // to it.
        struct DirectoryWatchState : DirectoryWatch
        {
            MemoryAllocator* pAllocator;
            MemoryAllocator* pTargetAllocator;
            EventNotifier* pNotifier;
            int changeHandle;  // the system's change notification
            // An eventfd written only by destroy, to wake the thread out of its unlimited poll.
            int wakeHandle;
            pthread_mutex_t mutex;  // "DirectoryWatch": guards the lists, the pool and the folders
            // The pool of entryCount entries, allocated once; entries move between pFreeEntries
            // and pActiveEntries through their pNext field.
            DirectoryWatchEntry* pEntries;
            uint32_t entryCount;
            DirectoryWatchEntry* pFreeEntries;
            DirectoryWatchEntry* pActiveEntries;
            // Grown by addFolder, which may move the table on any call, so no pointer into it may
            // be kept across an addFolder.
            WatchedFolder* pFolders;
            uint32_t folderCount;
            uint32_t folderCapacity;
            pthread_t thread;
            bool threadStarted;
            // Set by destroy before it writes to wakeHandle; read by the thread after each
            // wake-up.
            std::atomic< bool > stop;
            // Filled by read under the mutex; aligned so that its start can be read as an
            // inotify_event.
            alignas( struct inotify_event ) uint8_t changeBuffer[ 8192 ];
        };

        DirectoryWatchState* getState( DirectoryWatch* pWatch )
        {
            return static_cast< DirectoryWatchState* >( pWatch );
        }

        // queueChange allocates both the name and the event from the target allocator, so both go
        // back to it.
        void freeEvent( MemoryAllocator* pAllocator, InternalDirectoryWatchEvent* pEvent )
        {
            pAllocator->free( pEvent->pName, 0u );
            pAllocator->free( pEvent, 0u );
        }

        // Several entries may watch the same folder: the system then hands out one descriptor for all of them,
        // and each entry keeps a record of its own.
        bool addFolder( DirectoryWatchState* pState, int descriptor, DirectoryWatchEntry* pEntry,
                        const char* pRelative )
        {
            // An entry never holds two records of one descriptor: a repeated add for the same
            // entry and descriptor answers true and adds nothing.
            for( uint32_t i = 0u; i < pState->folderCount; ++i )
            {
                if( pState->pFolders[ i ].descriptor == descriptor && pState->pFolders[ i ].pEntry == pEntry )
                {
                    return true;
                }
            }
            if( pState->folderCount == pState->folderCapacity )
            {
                // Capacity goes 16, 32, 64 and so on; when the allocation fails, the old table and
                // count stay as they were and false is answered.
                const uint32_t capacity = pState->folderCapacity == 0u ? 16u : pState->folderCapacity * 2u;
                WatchedFolder* pFolders = static_cast< WatchedFolder* >( pState->pAllocator->allocate(
                    sizeof( WatchedFolder ) * capacity, alignof( WatchedFolder ), 0u, "DirectoryWatchFolders" ) );
                if( pFolders == nullptr )
                {
                    return false;
                }
                if( pState->folderCount != 0u )
                {
                    memcpy( pFolders, pState->pFolders, sizeof( WatchedFolder ) * pState->folderCount );
                }
                MemoryAllocator::freeIfSet( pState->pAllocator, pState->pFolders );
                pState->pFolders = pFolders;
                pState->folderCapacity = capacity;
            }
            // The new record goes at the end; records of one descriptor may lie anywhere in the
            // table.
            WatchedFolder& folder = pState->pFolders[ pState->folderCount++ ];
            folder.descriptor = descriptor;
            folder.pEntry = pEntry;
            copyString( folder.relativePath, sizeof( folder.relativePath ), pRelative );
            return true;
        }

        // Asked before a system watch is dropped, since dropping it ends the watch for every entry
        // on that folder.
        bool isWatchedByOthers( const DirectoryWatchState* pState, int descriptor, const DirectoryWatchEntry* pEntry )
        {
            for( uint32_t i = 0u; i < pState->folderCount; ++i )
            {
                if( pState->pFolders[ i ].descriptor == descriptor && pState->pFolders[ i ].pEntry != pEntry )
                {
                    return true;
                }
            }
            return false;
        }

        // Forgets every folder of the entry (and stops the system's watch that no other entry needs), or, without
        // an entry, every record of a descriptor that the system no longer watches.
        void removeFolders( DirectoryWatchState* pState, const DirectoryWatchEntry* pEntry, int descriptor )
        {
            // First pass, with every record still in place, so isWatchedByOthers sees all other
            // entries' records before any are dropped.
            if( pEntry != nullptr )
            {
                for( uint32_t i = 0u; i < pState->folderCount; ++i )
                {
                    const WatchedFolder& folder = pState->pFolders[ i ];
                    if( folder.pEntry == pEntry && !isWatchedByOthers( pState, folder.descriptor, pEntry ) )
                    {
                        inotify_rm_watch( pState->changeHandle, folder.descriptor );
                    }
                }
            }
            // Second pass compacts the table in place and keeps the order: records A1, B, A2 with
            // entry A removed leave B at index 0 and a count of 1.
            uint32_t kept = 0u;
            for( uint32_t i = 0u; i < pState->folderCount; ++i )
            {
                const WatchedFolder& folder = pState->pFolders[ i ];
                // With an entry the descriptor argument is ignored; callers pass -1.
                const bool remove = pEntry != nullptr ? folder.pEntry == pEntry : folder.descriptor == descriptor;
                if( !remove )
                {
                    pState->pFolders[ kept++ ] = folder;
                }
            }
            pState->folderCount = kept;
        }

        // Watches the folder (relative to the entry's folder) and, when asked, everything below it.
        ErrorId watchFolderTree( DirectoryWatchState* pState, DirectoryWatchEntry* pEntry, const char* pRelative )
        {
            // Twice the capacity, though the check below keeps the joined path within
            // PathCapacity.
            char path[ 2u * PathCapacity ];
            const size_t baseLength = strlen( pEntry->path );
            const size_t relativeLength = strlen( pRelative );
            // E.g. a base of 250 characters and a relative path of 10 give 260 and are refused:
            // the joined path and its zero must fit in 260 bytes.
            if( baseLength + relativeLength >= PathCapacity )
            {
                return ErrorId_PathTooLong;
            }
            memcpy( path, pEntry->path, baseLength );
            memcpy( path + baseLength, pRelative, relativeLength + 1u );
            // A folder this instance already watches comes back with its existing descriptor, its
            // mask set again to WatchedChanges.
            const int descriptor = inotify_add_watch( pState->changeHandle, path, WatchedChanges );
            if( descriptor < 0 )
            {
                return getLastOsError();
            }
            // Without a record the thread could not route changes, so the system watch is dropped
            // again unless another entry relies on it.
            if( !addFolder( pState, descriptor, pEntry, pRelative ) )
            {
                if( !isWatchedByOthers( pState, descriptor, pEntry ) )
                {
                    inotify_rm_watch( pState->changeHandle, descriptor );
                }
                return ErrorId_OutOfMemory;
            }
            if( !pEntry->watchSubfolders )
            {
                return ErrorId_Ok;
            }
            // A listing that cannot be opened leaves the folder watched without its subfolders.
            DIR* pListing = opendir( path );
            if( pListing == nullptr )
            {
                return ErrorId_Ok;  // removed again in the meantime
            }
            ErrorId error = ErrorId_Ok;
            const struct dirent* pItem;
            // The first failing subfolder ends the walk and its error goes up; the folders already
            // watched stay recorded for the caller to remove.
            while( error == ErrorId_Ok && ( pItem = readdir( pListing ) ) != nullptr )
            {
                // Only items the listing reports as folders are descended into, so symbolic links
                // to folders are not followed.
                if( pItem->d_type != DT_DIR || strcmp( pItem->d_name, "." ) == 0 || strcmp( pItem->d_name, ".." ) == 0 )
                {
                    continue;
                }
                char relative[ PathCapacity ];
                const size_t nameLength = strlen( pItem->d_name );
                // A subfolder whose relative path plus '/' and zero does not fit is passed over
                // without an error.
                if( relativeLength + nameLength + 2u > sizeof( relative ) )
                {
                    continue;
                }
                memcpy( relative, pRelative, relativeLength );
                memcpy( relative + relativeLength, pItem->d_name, nameLength );
                // Relative paths end in '/': "sub/" and a child "dir" give "sub/dir/", which
                // handleChange puts directly before changed names.
                relative[ relativeLength + nameLength ] = '/';
                relative[ relativeLength + nameLength + 1u ] = '\0';
                error = watchFolderTree( pState, pEntry, relative );
            }
            closedir( pListing );
            return error;
        }

        // Looks only at the first DuplicateCheckCount changes from the head: with six queued, a
        // repeat of the fifth is queued again. The caller holds the entry mutex.
        bool isDuplicate( const DirectoryWatchEntry* pEntry, uint32_t kind, const char* pName )
        {
            uint32_t checked = 0u;
            for( const InternalDirectoryWatchEvent* pEvent = pEntry->pFirstEvent;
                 pEvent != nullptr && checked < DuplicateCheckCount; pEvent = pEvent->pNext, ++checked )
            {
                if( pEvent->kind == kind && strcmp( pEvent->pName, pName ) == 0 )
                {
                    return true;
                }
            }
            return false;
        }

        // Queues one change for the entry; answers whether it was queued.
        bool queueChange( DirectoryWatchState* pState, DirectoryWatchEntry* pEntry, uint32_t kind, const char* pName )
        {
            // Only the entry mutex is taken, so takeEvent can pop while the thread appends.
            pthread_mutex_lock( &pEntry->mutex );
            bool queued = false;
            if( !isDuplicate( pEntry, kind, pName ) )
            {
                // Both allocations come from the target allocator; when either fails the change is
                // dropped, the event memory goes back and false is answered.
                MemoryAllocator* pTarget = pState->pTargetAllocator;
                InternalDirectoryWatchEvent* pEvent = static_cast< InternalDirectoryWatchEvent* >(
                    pTarget->allocate( sizeof( InternalDirectoryWatchEvent ), alignof( InternalDirectoryWatchEvent ),
                                       0u, QUOR_NEW_NAME( InternalDirectoryWatchEvent ) ) );
                const size_t nameSize = strlen( pName ) + 1u;
                char* pNameCopy = pEvent != nullptr
                                      ? static_cast< char* >( pTarget->allocate( nameSize, 1u, 0u, "DupString" ) )
                                      : nullptr;
                if( pNameCopy != nullptr )
                {
                    memcpy( pNameCopy, pName, nameSize );
                    *pEvent = InternalDirectoryWatchEvent{ nullptr, pNameCopy, kind };
                    if( pEntry->pLastEvent != nullptr )
                    {
                        pEntry->pLastEvent->pNext = pEvent;
                    }
                    else
                    {
                        pEntry->pFirstEvent = pEvent;
                    }
                    pEntry->pLastEvent = pEvent;
                    queued = true;
                }
                else
                {
                    MemoryAllocator::freeIfSet( pTarget, pEvent );
                }
            }
            pthread_mutex_unlock( &pEntry->mutex );
            // The entry's notifier is signaled after the lock is released; the watch's own
            // notifier is signaled once per batch by handleChanges.
            if( queued && pEntry->pNotifier != nullptr )
            {
                pEntry->pNotifier->signal();
            }
            return queued;
        }

        // The first matching bit wins, in the order create, delete, moved from, moved to, then
        // modify or attribute; 0 for any other mask, which handleChanges skips.
        uint32_t getChangeKind( uint32_t mask )
        {
            if( ( mask & IN_CREATE ) != 0u )
            {
                return DirectoryWatchEventKind_Added;
            }
            if( ( mask & IN_DELETE ) != 0u )
            {
                return DirectoryWatchEventKind_Removed;
            }
            if( ( mask & IN_MOVED_FROM ) != 0u )
            {
                return DirectoryWatchEventKind_RenamedOldName;
            }
            if( ( mask & IN_MOVED_TO ) != 0u )
            {
                return DirectoryWatchEventKind_RenamedNewName;
            }
            if( ( mask & ( IN_MODIFY | IN_ATTRIB ) ) != 0u )
            {
                return DirectoryWatchEventKind_Modified;
            }
            return 0u;
        }

        // One change of one watched folder; answers whether it was queued.
        bool handleChange( DirectoryWatchState* pState, const WatchedFolder* pFolder,
                           const struct inotify_event* pChange, uint32_t kind )
        {
            // The queued name is relative to the entry's folder: a record with relative path
            // "sub/" and a change named "a.txt" give "sub/a.txt".
            DirectoryWatchEntry* pEntry = pFolder->pEntry;
            char name[ PathCapacity ];
            const size_t relativeLength = strlen( pFolder->relativePath );
            const size_t nameLength = strlen( pChange->name );
            // Two bytes beyond the name, for the '/' and zero that a new folder's path adds below;
            // a name that does not fit is dropped and answers false.
            if( relativeLength + nameLength + 2u > sizeof( name ) )
            {
                return false;
            }
            memcpy( name, pFolder->relativePath, relativeLength );
            memcpy( name + relativeLength, pChange->name, nameLength + 1u );

            // A new folder is watched before its arrival is told, so that whoever reacts to it and writes into it
            // is seen.
            const bool folderArrived =
                ( pChange->mask & IN_ISDIR ) != 0u &&
                ( kind == DirectoryWatchEventKind_Added || kind == DirectoryWatchEventKind_RenamedNewName );
            // A failure to watch the new folder does not keep the change from being queued.
            if( folderArrived && pEntry->watchSubfolders )
            {
                char folder[ PathCapacity ];
                memcpy( folder, name, relativeLength + nameLength );
                folder[ relativeLength + nameLength ] = '/';
                folder[ relativeLength + nameLength + 1u ] = '\0';
                watchFolderTree( pState, pEntry, folder );
            }
            return queueChange( pState, pEntry, kind, name );
        }

        // One batch of changes, under the watch's lock.
        void handleChanges( DirectoryWatchState* pState, size_t size )
        {
            bool anyQueued = false;
            size_t offset = 0u;
            // Each record is a fixed header followed by len bytes of padded name; a header that
            // would run past size ends the batch.
            while( offset + sizeof( struct inotify_event ) <= size )
            {
                const struct inotify_event* pChange =
                    reinterpret_cast< const struct inotify_event* >( pState->changeBuffer + offset );
                offset += sizeof( struct inotify_event ) + pChange->len;
                if( ( pChange->mask & IN_IGNORED ) != 0u )
                {
                    // The folder is gone or no longer watched.
                    removeFolders( pState, nullptr, pChange->wd );
                    continue;
                }
                const uint32_t kind = getChangeKind( pChange->mask );
                // A change without a name concerns the watched folder itself and is not queued.
                if( kind == 0u || pChange->len == 0u )
                {
                    continue;
                }
                // Records may be added (and the table moved) while the change goes to each entry that watches the
                // folder; the ones added meanwhile belong to other folders.
                const uint32_t folderCount = pState->folderCount;
                for( uint32_t i = 0u; i < folderCount; ++i )
                {
                    if( pState->pFolders[ i ].descriptor == pChange->wd )
                    {
                        // A copy, since handleChange may add records and move the table; the table
                        // is indexed afresh through pState on each round.
                        const WatchedFolder folder = pState->pFolders[ i ];
                        anyQueued = handleChange( pState, &folder, pChange, kind ) || anyQueued;
                    }
                }
            }
            if( anyQueued && pState->pNotifier != nullptr )
            {
                pState->pNotifier->signal();
            }
        }

        void* runWatchThread( void* pArgument )
        {
            DirectoryWatchState* pState = static_cast< DirectoryWatchState* >( pArgument );
            // The stop flag is looked at after each wake-up, so a wake-up posted early is still answered.
            for( ;; )
            {
                struct pollfd handles[ 2 ] = { { pState->changeHandle, POLLIN, 0 }, { pState->wakeHandle, POLLIN, 0 } };
                // Waits with no time limit; only a change, a wake-up or an error ends it, and an
                // interrupted wait is retried.
                const int result = ::poll( handles, 2u, -1 );
                if( result < 0 )
                {
                    if( errno == EINTR )
                    {
                        continue;
                    }
                    traceError( "[os] Error during dirwatch wait, LastError: '%d'\n", int32_t( errno ) );
                    break;
                }
                // The wake handle is looked at first; reading it resets the eventfd counter so the
                // next poll blocks again, and a wake-up without stop only loops.
                if( ( handles[ 1 ].revents & POLLIN ) != 0 )
                {
                    uint64_t value;
                    (void)!::read( pState->wakeHandle, &value, sizeof( value ) );
                    traceInfo( "[os] Wakeup DirWatchThread\n" );
                    if( pState->stop.load() )
                    {
                        break;
                    }
                    continue;
                }
                if( ( handles[ 0 ].revents & POLLIN ) == 0 )
                {
                    continue;
                }
                // Reading and handling happen under the watch mutex, so startWatching,
                // stopWatching and destroy never meet a half-handled batch; a read that yields
                // nothing, such as EAGAIN on the non-blocking handle, is ignored.
                pthread_mutex_lock( &pState->mutex );
                const ssize_t size =
                    ::read( pState->changeHandle, pState->changeBuffer, sizeof( pState->changeBuffer ) );
                if( size > 0 )
                {
                    handleChanges( pState, size_t( size ) );
                }
                pthread_mutex_unlock( &pState->mutex );
            }
            return nullptr;
        }

        // Frees every queued change, destroys the entry mutex and pushes the entry onto the free
        // list, overwriting pNext, so an active entry must be unlinked first; called with the
        // watch mutex held or after the thread has ended.
        void releaseEntry( DirectoryWatchState* pState, DirectoryWatchEntry* pEntry )
        {
            InternalDirectoryWatchEvent* pEvent = pEntry->pFirstEvent;
            while( pEvent != nullptr )
            {
                InternalDirectoryWatchEvent* pNext = pEvent->pNext;
                freeEvent( pState->pTargetAllocator, pEvent );
                pEvent = pNext;
            }
            pthread_mutex_destroy( &pEntry->mutex );
            pEntry->used = false;
            pEntry->pFirstEvent = nullptr;
            pEntry->pLastEvent = nullptr;
            pEntry->pNext = pState->pFreeEntries;
            pState->pFreeEntries = pEntry;
        }

        // Walks through link pointers so the head needs no special case; an entry not in the list
        // leaves it unchanged.
        void unlinkActive( DirectoryWatchState* pState, DirectoryWatchEntry* pEntry )
        {
            for( DirectoryWatchEntry** ppLink = &pState->pActiveEntries; *ppLink != nullptr;
                 ppLink = &( *ppLink )->pNext )
            {
                if( *ppLink == pEntry )
                {
                    *ppLink = pEntry->pNext;
                    return;
                }
            }
        }

        // Each handle is closed only when its creation succeeded, so create can call this on each
        // of its failure paths.
        void freeState( DirectoryWatchState* pState )
        {
            MemoryAllocator* pAllocator = pState->pAllocator;
            if( pState->changeHandle >= 0 )
            {
                ::close( pState->changeHandle );
            }
            if( pState->wakeHandle >= 0 )
            {
                ::close( pState->wakeHandle );
            }
            pthread_mutex_destroy( &pState->mutex );
            MemoryAllocator::freeIfSet( pAllocator, pState->pFolders );
            MemoryAllocator::freeIfSet( pAllocator, pState->pEntries );
            // The destructor runs before the memory goes back to the allocator create took it
            // from.
            pState->~DirectoryWatchState();
            pAllocator->free( pState, 0u );
        }
    }

    Result< DirectoryWatch* > DirectoryWatch::create( MemoryAllocator* pAllocator,
                                                      const DirectoryWatchDescription& description )
    {
        using WatchResult = Result< DirectoryWatch* >;
        if( pAllocator == nullptr || description.pTargetAllocator == nullptr )
        {
            return WatchResult::failure( ErrorId_InvalidArgument, nullptr );
        }
        void* pMemory = pAllocator->allocate( sizeof( DirectoryWatchState ), alignof( DirectoryWatchState ), 0u,
                                              QUOR_NEW_NAME( DirectoryWatch ) );
        if( pMemory == nullptr )
        {
            return WatchResult::failure( ErrorId_OutOfMemory, nullptr );
        }
        // Placed in memory from the watch allocator; freeState runs the destructor and frees it.
        DirectoryWatchState* pState = new( pMemory ) DirectoryWatchState();
        pState->pAllocator = pAllocator;
        pState->pTargetAllocator = description.pTargetAllocator;
        pState->pNotifier = description.pNotifier;
        // Both handles are non-blocking and close on exec; the thread waits through poll, never in
        // read.
        pState->changeHandle = inotify_init1( IN_NONBLOCK | IN_CLOEXEC );
        pState->wakeHandle = eventfd( 0u, EFD_NONBLOCK | EFD_CLOEXEC );
        // Initialized before the handle check, so freeState, which destroys it, can run on every
        // failure path.
        pthread_mutex_init( &pState->mutex, nullptr );
        pState->stop.store( false );
        if( pState->changeHandle < 0 || pState->wakeHandle < 0 )
        {
            freeState( pState );
            return WatchResult::failure( ErrorId_OutOfHandles, nullptr );
        }

        // The entry pool.
        if( description.entryCount != 0u )
        {
            // With an entryCount of 0 there is no pool, and every startWatching answers
            // ErrorId_OutOfMemory.
            pState->pEntries = static_cast< DirectoryWatchEntry* >( pAllocator->allocate(
                sizeof( DirectoryWatchEntry ) * description.entryCount, 8u, 0u, "DirectoryWatchEntries" ) );
            if( pState->pEntries == nullptr )
            {
                traceError( "[base] not enough memory given to BasePoolAllocator::create()!\n" );
                freeState( pState );
                return WatchResult::failure( ErrorId_OutOfMemory, nullptr );
            }
            // Entries must lie on 8-byte boundaries; a misaligned block fails the creation.
            if( ( reinterpret_cast< uintptr_t >( pState->pEntries ) & 7u ) != 0u )
            {
                traceError( "[base] alignment error in BasePoolAllocator::create()!\n" );
                freeState( pState );
                return WatchResult::failure( ErrorId_OutOfMemory, nullptr );
            }
            pState->entryCount = description.entryCount;
            // Pushed from the last entry down, so the free list starts at entry 0: with three
            // entries it reads 0, 1, 2.
            for( uint32_t i = description.entryCount; i > 0u; --i )
            {
                DirectoryWatchEntry* pEntry = &pState->pEntries[ i - 1u ];
                pEntry->used = false;
                pEntry->pNext = pState->pFreeEntries;
                pState->pFreeEntries = pEntry;
            }
        }

        // The thread starts last, once everything it uses exists; threadStarted tells destroy
        // whether there is a thread to stop.
        if( pthread_create( &pState->thread, nullptr, &runWatchThread, pState ) != 0 )
        {
            freeState( pState );
            return WatchResult::failure( ErrorId_OutOfHandles, nullptr );
        }
        pthread_setname_np( pState->thread, "DirectoryWatch" );
        pState->threadStarted = true;
        return WatchResult::success( pState );
    }

    Result< DirectoryWatchEntry* > DirectoryWatch::startWatching( DirectoryWatch* pWatch, const char* pPath,
                                                                  uint32_t watchFlags, bool watchSubfolders,
                                                                  const char* pOwnerName, EventNotifier* pNotifier )
    {
        using EntryResult = Result< DirectoryWatchEntry* >;
        if( pWatch == nullptr || pPath == nullptr || pPath[ 0 ] == '\0' || watchFlags == 0u )
        {
            return EntryResult::failure( ErrorId_InvalidArgument, nullptr );
        }
        char path[ PathCapacity ];
        const size_t length = strlen( pPath );
        // pPath is non-empty here, so its last character can be read.
        const bool addSeparator = !isPathSeparator( pPath[ length - 1u ] );
        // E.g. "/home/x" becomes "/home/x/" while "/home/x/" stays as it is; the result and its
        // zero must fit in PathCapacity bytes.
        if( length + ( addSeparator ? 1u : 0u ) > PathCapacity - 1u )
        {
            return EntryResult::failure( ErrorId_PathTooLong, nullptr );
        }
        memcpy( path, pPath, length );
        // The '/' is written either way; without an added separator the zero then overwrites it.
        path[ length ] = '/';
        path[ length + ( addSeparator ? 1u : 0u ) ] = '\0';
        // Every separator in the copy becomes '/', the form the entry's path is kept in.
        convertSeparatorsToSlashes( path );

        DirectoryWatchState* pState = getState( pWatch );
        // The watch mutex is held through the whole set-up, so the thread handles no batch while
        // the entry's records are half made.
        pthread_mutex_lock( &pState->mutex );
        DirectoryWatchEntry* pEntry = pState->pFreeEntries;
        // An empty pool is reported as ErrorId_OutOfMemory.
        if( pEntry == nullptr )
        {
            pthread_mutex_unlock( &pState->mutex );
            return EntryResult::failure( ErrorId_OutOfMemory, nullptr );
        }
        pState->pFreeEntries = pEntry->pNext;
        pEntry->pNext = nullptr;
        pEntry->used = true;
        memcpy( pEntry->path, path, sizeof( path ) );
        pEntry->pOwnerName = pOwnerName;
        pEntry->pNotifier = pNotifier;
        pEntry->watchFlags = watchFlags;
        pEntry->watchSubfolders = watchSubfolders;
        pEntry->pFirstEvent = nullptr;
        pEntry->pLastEvent = nullptr;
        pEntry->pTargetAllocator = pState->pTargetAllocator;
        // Initialized here and destroyed by releaseEntry, once for each use of the entry.
        pthread_mutex_init( &pEntry->mutex, nullptr );

        // "" names the entry's own folder; with watchSubfolders the whole tree below it is added
        // as well.
        const ErrorId error = watchFolderTree( pState, pEntry, "" );
        if( error != ErrorId_Ok )
        {
            // A failure part-way removes the records already added and the system watches no other
            // entry needs; the entry never joined the active list, so releaseEntry alone gives it
            // back.
            removeFolders( pState, pEntry, -1 );
            releaseEntry( pState, pEntry );
            pthread_mutex_unlock( &pState->mutex );
            return EntryResult::failure( error, nullptr );
        }
        pEntry->pNext = pState->pActiveEntries;
        pState->pActiveEntries = pEntry;
        pthread_mutex_unlock( &pState->mutex );
        traceInfo( "[os] Start watching '%s'\n", pEntry->path );
        return EntryResult::success( pEntry );
    }

    // Never waits: ErrorId_TimeOut means the queue was empty. Only the entry mutex is taken.
    ErrorId DirectoryWatch::takeEvent( DirectoryWatchEvent* pEvent, DirectoryWatchEntry* pEntry )
    {
        if( pEntry == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        pthread_mutex_lock( &pEntry->mutex );
        InternalDirectoryWatchEvent* pFirst = pEntry->pFirstEvent;
        if( pFirst == nullptr )
        {
            pthread_mutex_unlock( &pEntry->mutex );
            return ErrorId_TimeOut;
        }
        // The change is unlinked under the lock, then copied and freed outside it, since nothing
        // else can reach it any longer.
        pEntry->pFirstEvent = pFirst->pNext;
        if( pEntry->pFirstEvent == nullptr )
        {
            pEntry->pLastEvent = nullptr;
        }
        pthread_mutex_unlock( &pEntry->mutex );
        copyUtf8String( pEvent->name, sizeof( pEvent->name ), pFirst->pName );
        pEvent->kind = pFirst->kind;
        freeEvent( pEntry->pTargetAllocator, pFirst );
        return ErrorId_Ok;
    }

    void DirectoryWatch::stopWatching( DirectoryWatch* pWatch, DirectoryWatchEntry* pEntry )
    {
        if( pWatch == nullptr || pEntry == nullptr )
        {
            return;
        }
        traceInfo( "[os] Stop watching '%s'\n", pEntry->path );
        DirectoryWatchState* pState = getState( pWatch );
        // The watch thread handles its batches under this lock, so no change reaches the entry afterwards.
        pthread_mutex_lock( &pState->mutex );
        // The order matters: removeFolders needs the entry's records, and unlinkActive walks
        // pNext, which releaseEntry then overwrites.
        removeFolders( pState, pEntry, -1 );
        unlinkActive( pState, pEntry );
        releaseEntry( pState, pEntry );
        pthread_mutex_unlock( &pState->mutex );
    }

    void DirectoryWatch::destroy( MemoryAllocator* pAllocator, DirectoryWatch* pWatch )
    {
        if( pWatch == nullptr )
        {
            return;
        }
        DirectoryWatchState* pState = getState( pWatch );
        if( pState->threadStarted )
        {
            // stop is set before the wake-up is written, so the thread, which reads stop after
            // draining the wake handle, sees it and leaves.
            pState->stop.store( true );
            const uint64_t wake = 1u;
            if( ::write( pState->wakeHandle, &wake, sizeof( wake ) ) != ssize_t( sizeof( wake ) ) )
            {
                traceError( "[os] Could not wakeup io compltetion port\n" );
            }
            pthread_join( pState->thread, nullptr );
        }
        // After the join no thread touches the state, so the remaining entries are torn down
        // without the mutex, in the same order as stopWatching.
        while( pState->pActiveEntries != nullptr )
        {
            DirectoryWatchEntry* pEntry = pState->pActiveEntries;
            traceInfo( "[os] Delete me: %k\n", EmptyTextArgument{} );
            removeFolders( pState, pEntry, -1 );
            unlinkActive( pState, pEntry );
            releaseEntry( pState, pEntry );
        }
        (void)pAllocator;  // the same allocator the watch was created with and keeps
        freeState( pState );
    }
}
