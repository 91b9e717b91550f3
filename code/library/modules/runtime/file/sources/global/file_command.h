#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/list.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/pool_allocator.h"
#include "base/sources/global/stream.h"
#include "file/sources/global/file_wake.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quor
{
    struct EventNotifier;
    struct FileArchive;
    struct FileDeviceCommand;
    struct FileDeviceStatistics;
    struct FileSystem;
    struct FileCommandQueue;
    struct MountPoint;
    struct MountPointEntry;

    // An open file or directory watch as clients see it: never 0.
    using FileHandle = uint64_t;
    // One mount: never 0 while valid.
    using MountHandle = uint64_t;

    enum FileCommandKind : uint32_t
    {
        FileCommandKind_MountAlias = 0,
        FileCommandKind_MountNativeDirectory = 1,
        FileCommandKind_MountMemoryBlock = 2,
        FileCommandKind_MountZipArchive = 3,
        FileCommandKind_MountQfcArchive = 4,
        FileCommandKind_Unmount = 5,
        FileCommandKind_OpenFile = 6,
        FileCommandKind_ReadFile = 7,
        FileCommandKind_WriteFile = 8,
        FileCommandKind_FlushFile = 9,
        FileCommandKind_CloseFile = 10,
        FileCommandKind_GetFileStats = 11,
        FileCommandKind_ReadWholeFile = 12,
        FileCommandKind_DeleteFile = 13,
        FileCommandKind_RenameFile = 14,
        FileCommandKind_CreateDirectory = 15,
        FileCommandKind_DeleteDirectory = 16,
        FileCommandKind_OpenDirectoryWatch = 17,
        FileCommandKind_CloseDirectoryWatch = 18,
    };
    constexpr uint32_t FileCommandKindCount = 19u;
    // Device kinds are the command kinds from OpenFile on.
    constexpr uint32_t FileDeviceKindOffset = FileCommandKind_OpenFile;

    // Write flags of the path form of WriteFile.
    enum FileWriteFlag : uint32_t
    {
        FileWriteFlag_Replace = 1,        // open for writing (created or truncated); else appending
        FileWriteFlag_CreateFolders = 2,  // create the missing folders of the path
        FileWriteFlag_Flush = 4,          // flush to disk after writing
    };

    // The position of a path-form write that appends at the file's end.
    constexpr uint64_t FilePositionAtEnd = ~uint64_t( 0 );

    // The layout of NativeFileStats.
    struct FileStats
    {
        uint64_t modificationTime;  // seconds since 1970, or the invalid time 0x8000000000000001
        uint64_t size;
        bool writable;
        bool exists;
    };
    static_assert( sizeof( FileStats ) == 24u );

    // 16 bytes a client attaches to a command and gets back unchanged.
    struct FileCommandUserData
    {
        uint64_t words[ 2 ];
    };
    static_assert( sizeof( FileCommandUserData ) == 16u );

    constexpr uint32_t FilePathMaxComponents = 16u;
    constexpr uint32_t FileRoutingMaxLevels = 8u;

    struct FilePathComponent
    {
        const char* pBegin;
        const char* pEnd;
    };

    // One step of a path's resolution: the mount point reached, what is left of the path below it, and the
    // mount being tried (null once every mount of the point was tried). The level holds one reference on it.
    struct FileRoutingLevel
    {
        MountPoint* pMountPoint;
        FilePathComponent components[ FilePathMaxComponents ];
        uint32_t componentCount;
        MountPointEntry* pCursor;
    };

    struct FileCommand
    {
        ListNode links;  // first: the lists hold commands by this node
        FileCommandQueue* pQueue;
        FileCommandKind kind;
        ErrorId error;  // ErrorId_InvalidState until the command finishes
        FileCommandUserData userData;
        char* pPath;      // virtual path, or null for commands addressed by handle
        uint64_t target;  // file handle or mount handle

        // Routing state (the levels themselves are last).
        char* pRelativeName;
        uint32_t levelCount;
        FileDeviceCommand* pDeviceCommand;
        FileDeviceStatistics* pStatistics;  // of the device that holds the command
        FileArchive* pArchive;  // the archive a mount or unmount command works on

        // Arguments and results by kind.
        uint64_t position;             // ReadFile, WriteFile
        uint32_t accessMode;           // OpenFile
        bool flag;                     // create folders (OpenFile, CreateDirectory), recursive (DeleteDirectory)
        MemoryAllocator* pDataAllocator;  // ReadWholeFile
        char* pText;                   // copied text argument: alias target, native folder, file name, new name
        MemoryRange buffer;            // ReadFile, WriteFile, MountMemoryBlock; the data of ReadWholeFile
        uint64_t bytesDone;            // ReadFile, WriteFile
        uint32_t writeFlags;           // WriteFile, path form
        FileStats stats;               // GetFileStats
        int32_t systemError;           // the system's error number behind a failure of the device, 0 when none

        // Last: a command by handle never uses them, and the fields above stay together in a few cache lines
        // that travel between the client and the "FileSystem" thread. Only the levels in use are valid.
        FileRoutingLevel levels[ FileRoutingMaxLevels ];
    };
    static_assert( offsetof( FileCommand, links ) == 0u );

    struct FileCommandQueueDescription
    {
        uint32_t priority;  // 0, 1 or 2; lower is routed first
        uint32_t capacity;  // commands in the queue's pool
        Event* pFinishedEvent;
        EventNotifier* pFinishedNotifier;
        const char* pName;  // names the pool's memory
    };

    // What a client gets back from a finished command; fields the kind does not set are zero.
    struct FileCommandResult
    {
        FileCommandKind kind;
        ErrorId error;
        FileCommandUserData userData;
        uint64_t handle;  // mount handle or file handle
        FileHandle watchHandle;
        MemoryRange data;  // the buffer of a read, the block of a whole-file read
        uint64_t bytesRead;
        uint64_t bytesWritten;
        FileStats stats;
        // The system's error number behind the error (describeSystemError), 0 when the system gave none.
        int32_t systemError;
    };

    constexpr uint32_t FileCommandPriorityCount = 3u;

    struct FileCommandQueue
    {
        ListNode links;  // in the file system's list of its priority
        Mutex mutex;     // "FileCommandQueue"
        Event event;     // "FileCommandQueue": set when a command of the queue finishes
        Event* pFinishedEvent;
        EventNotifier* pFinishedNotifier;
        BasePoolAllocator pool;
        List submitted;
        List finished;
        FileSystem* pFileSystem;
        uint32_t priority;
        // Lengths of the two lists and the commands taken from the pool, changed under the mutex only. Read without
        // it, they let the "FileSystem" thread pass an idle queue, and a waiting client look for its command,
        // without taking the mutex the other side may hold.
        std::atomic< uint32_t > submittedCount{ 0u };
        std::atomic< uint32_t > finishedCount{ 0u };
        std::atomic< uint32_t > commandsInUse{ 0u };
        bool deliveryPending = false;  // the "FileSystem" thread's own mark, under the command mutex
        // Counts deliveries, bumped after the queue mutex is released; a waiter spins on it before it sleeps on
        // the event, which is signalled only while waiters sleep. The two fill a cache line of their own: the
        // spinning waiter holds it without pulling away the lines that the "FileSystem" thread writes meanwhile.
        alignas( 64 ) std::atomic< uint32_t > deliveries{ 0u };
        std::atomic< uint32_t > sleepers{ 0u };
        std::atomic< uint64_t > signalledAtNs{ 0u };  // when the event was last signalled for a sleeper
        alignas( 64 ) file::SpinBudget spinBudget;

        // 0 and the queue, or ErrorId_OutOfMemory with nothing left behind.
        static Result< FileCommandQueue* > create( FileSystem* pFileSystem,
                                                   const FileCommandQueueDescription& description );
        // True with the result filled when a finished command was taken. 0 polls, WaitForeverNs waits without limit;
        // false at once while the queue has no command in use.
        static bool waitForFinishedCommand( FileCommandResult* pResult, FileCommandQueue* pQueue, uint64_t timeoutNs );
    };
    static_assert( offsetof( FileCommandQueue, links ) == 0u );

    // A command as a device receives it.
    struct FileDeviceCommand
    {
        ListNode links;
        uint32_t deviceKind;  // command kind - 6
        void* pMountData;
        FileCommand* pCommand;
        ErrorId error;
        const char* pPath;    // relative name; null for handle forms
        uint64_t deviceFile;  // the handle's device file, or what OpenFile and OpenDirectoryWatch answered
        MemoryAllocator* pDataAllocator;  // ReadWholeFile
        char* pNewName;                   // RenameFile: a copy owned by the device command
        bool flag;                        // create folders, recursive
        uint32_t accessMode;
        uint64_t position;
        void* pBuffer;
        uint64_t bufferSize;
        FileStats stats;
        MemoryRange data;  // ReadWholeFile
        uint64_t bytesDone;
        uint32_t writeFlags;
        int32_t systemError;  // set by the device with a failure: the system's error number, 0 when none
    };
    static_assert( offsetof( FileDeviceCommand, links ) == 0u );

    // "OpenFile" ... "CloseDirectoryWatch"; "<Unknown>" for any other value.
    const char* getFileDeviceCommandKindName( uint32_t deviceKind );
    // The diagnostic text of a device command, and the same led by its result.
    void writeFileDeviceCommand( WriteStream* pStream, const FileDeviceCommand* pCommand );
    void writeFileDeviceCommandWithResult( WriteStream* pStream, const FileDeviceCommand* pCommand );
}
