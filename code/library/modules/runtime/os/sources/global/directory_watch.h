#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "os/sources/global/event_notifier.h"

#include <cstdint>

namespace quor
{
    enum DirectoryWatchEventKind : uint32_t
    {
        DirectoryWatchEventKind_Modified = 1,
        DirectoryWatchEventKind_Added = 2,
        DirectoryWatchEventKind_Removed = 4,
        DirectoryWatchEventKind_RenamedOldName = 8,
        DirectoryWatchEventKind_RenamedNewName = 16,
    };

    // A change as the watch queues it: the records and names come from the watch's target allocator.
    struct InternalDirectoryWatchEvent
    {
        InternalDirectoryWatchEvent* pNext;
        char* pName;  // relative to the watched folder, '/'-separated
        uint32_t kind;
    };

    // A change as the owner of a watch entry takes it.
    struct DirectoryWatchEvent
    {
        char name[ 260 ];
        uint32_t kind;  // DirectoryWatchEventKind
    };

    struct DirectoryWatchDescription
    {
        MemoryAllocator* pTargetAllocator;  // for the queued changes: used by the watch's thread and the takers
        EventNotifier* pNotifier;           // signalled after each batch of changes; may be null
        uint32_t entryCount;                // folders that can be watched at once
    };

    struct DirectoryWatchEntry;

    // Watches folders for files that are added, removed, renamed or written, on a thread of its own
    // ("DirectoryWatch"). Each watched folder is an entry with its own queue of changes and its own notifier.
    struct DirectoryWatch
    {
        static Result< DirectoryWatch* > create( MemoryAllocator* pAllocator,
                                                 const DirectoryWatchDescription& description );
        // watchFlags must not be 0 (they are kept with the entry). With watchSubfolders the folders below are
        // watched too, also those created later.
        static Result< DirectoryWatchEntry* > startWatching( DirectoryWatch* pWatch, const char* pPath,
                                                             uint32_t watchFlags, bool watchSubfolders,
                                                             const char* pOwnerName, EventNotifier* pNotifier );
        // The oldest queued change; ErrorId_TimeOut when there is none.
        static ErrorId takeEvent( DirectoryWatchEvent* pEvent, DirectoryWatchEntry* pEntry );
        // The entry is gone afterwards, with the changes it still queued.
        static void stopWatching( DirectoryWatch* pWatch, DirectoryWatchEntry* pEntry );
        static void destroy( MemoryAllocator* pAllocator, DirectoryWatch* pWatch );

      protected:
        DirectoryWatch() = default;
    };
}
