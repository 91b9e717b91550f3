/*
 * Declares the virtual file system, the settings it is created from, the records of its mount tree
 * and open handles, its statistics, and two buffered streams over its files. Clients build
 * commands on a FileCommandQueue and submit them, either through the start* forms or through the
 * *Sync forms, which use the calling thread's own queue. update, on the "FileSystem" thread, takes
 * them in by priority, applies mounts, routes each command through the mounts of a mount point to
 * a device or an archive, and delivers the finished ones. The mount tree is guarded by mountMutex
 * and the command lists by commandMutex. Every block comes from pAllocator.
 */
#pragma once

#include "base/sources/global/list.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/pool_allocator.h"
#include "file/sources/global/file_command.h"
#include "file/sources/global/file_device.h"

#include <atomic>
#include <cstdint>

namespace quor
{
    struct DirectoryWatch;
    struct EventNotifier;
    struct FileArchive;
    struct TaskSystem;

    // Settings read by create; apart from the pointers, every field is a count.
    struct FileSystemDescription
    {
        MemoryAllocator* pAllocator;      // everything of the file system comes from it
        TaskSystem* pTaskSystem;          // runs archive mounts; null: archive mounts fail
        DirectoryWatch* pDirectoryWatch;  // null: directory watches answer ErrorId_NotSupported
        uint32_t openFileCount;
        uint32_t deviceCommandCount;  // also the capacity of the archive command queue
        uint32_t mountPointCount;
        uint32_t mountPointEntryCount;
        uint32_t unusedCount;
        uint32_t archiveReadCommandCount;
        uint32_t directoryWatchCount;
    };

    // Tells what an entry forwards to. The explicit values fix the numbers stored in the entry's
    // uint32_t field.
    enum MountPointEntryKind : uint32_t
    {
        MountPointEntryKind_Alias = 0,
        MountPointEntryKind_Archive = 1,
        MountPointEntryKind_Device = 2,
    };

    // Byte totals and rates as of time, held inside FileDeviceStatistics beside the running
    // counters.
    struct FileDeviceStatisticsSnapshot
    {
        uint64_t time;
        uint64_t bytesRead;
        uint64_t bytesWritten;
        uint32_t readRateKb;
        uint32_t writeRateKb;
    };

    // One per FileDeviceStatisticsIndex, in FileSystem::deviceStatistics and
    // FileSystemStatistics::devices; an entry reaches its counters through pStatistics.
    struct FileDeviceStatistics
    {
        uint32_t commandsInFlight;
        uint64_t bytesRead;
        uint64_t bytesWritten;
        double readRate;  // bytes per second
        double writeRate;
        FileDeviceStatisticsSnapshot snapshot;
    };

    // One mount at a mount point. links must stay the first member so that a ListNode taken from
    // the entry list can be cast straight back to the entry.
    struct MountPointEntry
    {
        ListNode links;  // in its mount point's entry list
        MountPointEntryKind kind;
        MountPoint* pMountPoint;
        FileDevice* pDevice;
        void* pMountData;
        FileArchive* pArchive;
        char* pAliasTarget;
        FileDeviceStatistics* pStatistics;
        uint32_t referenceCount;  // routing levels and open file handles pointing at the entry
        bool live;                // false once unmounted: mount handles of it are stale
    };
    // file::toEntry reinterprets a ListNode* as the whole entry, which is only valid while links
    // sits at offset 0.
    static_assert( offsetof( MountPointEntry, links ) == 0u );

    constexpr uint64_t MountPointNameCapacity = 64u;  // 63 characters

    // A node of the mount tree: children hang off pFirstChild and are chained through the two
    // sibling pointers, and name holds one path component.
    struct MountPoint
    {
        MountPoint* pNextSibling;
        MountPoint* pPreviousSibling;
        MountPoint* pParent;  // null only for the root
        MountPoint* pFirstChild;
        char name[ MountPointNameCapacity ];
        List entries;  // newest first
    };

    // An open file or directory watch; clients see its address + 1.
    struct FileHandleRecord
    {
        MountPoint* pMountPoint;
        // Counted in the entry's referenceCount while the handle is open.
        MountPointEntry* pEntry;
        // The device's own number for the file, copied from the device's answer to the open; the
        // memory device always answers MemoryFileDevice::DeviceFile.
        uint64_t deviceFile;
    };

    // Index into the three-element statistics arrays; Native and Memory match the two device
    // members of FileSystem.
    enum FileDeviceStatisticsIndex : uint32_t
    {
        FileDeviceStatisticsIndex_Native = 0,
        FileDeviceStatisticsIndex_Memory = 1,
        FileDeviceStatisticsIndex_Unused = 2,
    };

    // Counters of archive reads: how many, how many bytes, and how far the read position jumped
    // forwards and backwards between reads.
    struct FileArchiveStatistics
    {
        uint32_t readCount;
        uint64_t bytes;
        uint32_t forwardSeeks;
        uint64_t forwardSeekDistance;
        uint32_t backwardSeeks;
        uint64_t backwardSeekDistance;
    };

    // A copy of every counter, for diagnostics.
    struct FileSystemStatistics
    {
        // Indexed by FileDeviceStatisticsIndex.
        FileDeviceStatistics devices[ 3 ];
        uint32_t commandsOutstanding;
        uint32_t commandsSubmitted;
        // Indexed by FileCommandKind.
        uint32_t commandsSubmittedByKind[ FileCommandKindCount ];
        FileArchiveStatistics archiveReads;
    };

    // The virtual file system: paths start with '/' and resolve through a tree of mount points, each with a list of
    // mounts tried newest first. All work runs on the "FileSystem" thread; clients talk to it through command
    // queues.
    struct FileSystem
    {
        MemoryAllocator* pAllocator;
        TaskSystem* pTaskSystem;
        DirectoryWatch* pDirectoryWatch;
        EventNotifier* pNotifier;  // "FileSystem": new work for the thread
        NativeThread thread;       // "FileSystem"
        NativeFileDevice nativeDevice;
        MemoryFileDevice memoryDevice;
        // A chain of SyncQueueRecord through pNext, one record per per-thread queue; syncQueueSlot
        // holds the calling thread's queue so getSyncCommandQueue can find it again.
        struct SyncQueueRecord* pSyncQueues;
        ThreadLocalSlot syncQueueSlot;
        Mutex mountMutex;  // "FileSystemMount": the mount tree, reference counts, archives
        // Fixed pools for the tree and for handle and command records, so routing and opening take
        // no general allocation.
        BasePoolAllocator mountPoints;
        BasePoolAllocator mountPointEntries;
        BasePoolAllocator fileHandles;
        BasePoolAllocator deviceCommands;
        BasePoolAllocator archiveReadCommands;
        // The only mount point whose pParent is null; every path starting with '/' resolves from
        // here.
        MountPoint* pRoot;
        Mutex commandMutex;  // "FileSystemCommand": the queue lists and the command lists below
        // Both arrays are indexed by priority. queues holds the client queues; pending holds
        // commands that were taken in and wait for routing, and returnToPending puts a command
        // back at the end of its priority's list.
        List queues[ FileCommandPriorityCount ];
        List pending[ FileCommandPriorityCount ];
        // Commands that a device or an archive is working on. finishForShutdown waits while any
        // remain before it cancels the rest.
        List inDevices;
        // Commands waiting for delivery to their queues; finishCommand releases a command's
        // routing levels before putting it here.
        List finished;
        // The open archives, linked through their ListNode and cast back with file::toArchive.
        List archives;
        FileCommandQueue* pArchiveQueue;  // "FileSystemArchive"
        FileDeviceStatistics deviceStatistics[ 3 ];
        // Atomic counters beside the mutex-guarded state; copyStatistics copies them into
        // FileSystemStatistics.
        std::atomic< uint32_t > commandsOutstanding;
        std::atomic< uint32_t > commandsSubmitted;
        std::atomic< uint32_t > commandsSubmittedByKind[ FileCommandKindCount ];
        FileArchiveStatistics archiveStatistics;

        FileSystem();
        FileSystem( const FileSystem& ) = delete;
        FileSystem& operator=( const FileSystem& ) = delete;

        // Builds the file system and its "FileSystem" thread from the description; a failure comes
        // back through the Result.
        static Result< FileSystem* > create( const FileSystemDescription& description );
        // Every mount and every client queue must be gone before.
        static void destroy( FileSystem* pFileSystem );

        // One pass of the "FileSystem" thread: intake, mounts, routing, completion, delivery.
        static void update( FileSystem* pFileSystem );
        // Fills the caller's struct with a copy of every counter, for diagnostics.
        static void copyStatistics( FileSystemStatistics* pStatistics, FileSystem* pFileSystem );

        // Queues and commands.
        static ErrorId releaseCommandQueue( FileSystem* pFileSystem, FileCommandQueue* pQueue );
        // The calling thread's own queue for synchronous operations; null when it cannot be made.
        static FileCommandQueue* getSyncCommandQueue( FileSystem* pFileSystem );
        // The command is made on the queue here but nothing happens until it is passed to
        // submitCommand.
        static FileCommand* createCommand( FileCommandQueue* pQueue, FileCommandKind kind,
                                           const FileCommandUserData& userData, uint64_t target, const char* pPath );
        static Result< FileCommand* > submitCommand( FileCommandQueue* pQueue, FileCommand* pCommand );

        // Mounting.
        static Result< MountHandle > mountAliasSync( FileSystem* pFileSystem, const char* pMountPath,
                                                     const char* pTargetPath );
        static Result< FileCommand* > mountAliasAsync( FileCommandQueue* pQueue, const char* pMountPath,
                                                       const char* pTargetPath, const FileCommandUserData& userData );
        static Result< MountHandle > mountNativeDirectorySync( FileSystem* pFileSystem, const char* pMountPath,
                                                               const char* pNativePath );
        static Result< FileCommand* > mountNativeDirectoryAsync( FileCommandQueue* pQueue, const char* pMountPath,
                                                                 const char* pNativePath,
                                                                 const FileCommandUserData& userData );
        static Result< MountHandle > mountMemoryBlockSync( FileSystem* pFileSystem, const char* pMountPath,
                                                           const char* pFileName, MemoryRange block );
        static Result< FileCommand* > mountMemoryBlockAsync( FileCommandQueue* pQueue, const char* pMountPath,
                                                             const char* pFileName, MemoryRange block,
                                                             const FileCommandUserData& userData );
        // Archive mounts run on pTaskSystem, so with a null task system from the description they
        // fail.
        static Result< MountHandle > mountZipArchiveSync( FileSystem* pFileSystem, const char* pMountPath,
                                                          const char* pZipPath );
        static Result< FileCommand* > mountZipArchiveAsync( FileCommandQueue* pQueue, const char* pMountPath,
                                                            const char* pZipPath,
                                                            const FileCommandUserData& userData );
        static Result< MountHandle > mountQfcArchiveSync( FileSystem* pFileSystem, const char* pMountPath,
                                                          const char* pArchivePath );
        static Result< FileCommand* > mountQfcArchiveAsync( FileCommandQueue* pQueue, const char* pMountPath,
                                                            const char* pArchivePath,
                                                            const FileCommandUserData& userData );
        // A handle whose entry was already unmounted names no live entry, since
        // findEntryByMountHandle answers null for it.
        static ErrorId unmountSync( FileSystem* pFileSystem, MountHandle handle );
        static Result< FileCommand* > startUnmount( FileCommandQueue* pQueue, MountHandle handle,
                                                    const FileCommandUserData& userData );

        // Writes the mount tree to the stream; each device formats its own mount data, as in
        // MemoryFileDevice::printMountData.
        static void printMountTree( WriteStream* pStream, FileSystem* pFileSystem );

        // Synchronous file operations on the calling thread's queue.
        static Result< FileHandle > openFileSync( FileSystem* pFileSystem, const char* pPath, uint32_t accessMode,
                                                  bool createFolders );
        static ErrorId closeFileSync( FileSystem* pFileSystem, FileHandle handle );
        static ErrorId flushFileSync( FileSystem* pFileSystem, FileHandle handle );
        // Path forms resolve the path through the mounts and may fall through to an older mount on
        // some errors; handle forms go straight to the entry the handle was opened on.
        static Result< uint64_t > readFileSync( FileSystem* pFileSystem, const char* pPath, MemoryRange buffer,
                                                uint64_t position );
        static Result< uint64_t > readFileSync( FileSystem* pFileSystem, FileHandle handle, MemoryRange buffer,
                                                uint64_t position );
        static Result< uint64_t > writeFileSync( FileSystem* pFileSystem, const char* pPath, MemoryRange buffer,
                                                 uint64_t position, uint32_t writeFlags );
        static Result< uint64_t > writeFileSync( FileSystem* pFileSystem, FileHandle handle, MemoryRange buffer,
                                                 uint64_t position );
        static Result< FileStats > getFileStatsSync( FileSystem* pFileSystem, const char* pPath );
        static Result< FileStats > getFileStatsSync( FileSystem* pFileSystem, FileHandle handle );
        // The result is allocated from pAllocator and belongs to the caller.
        static MemoryRangeResult readWholeFileSync( FileSystem* pFileSystem, MemoryAllocator* pAllocator,
                                                    const char* pPath );
        static ErrorId deleteFileSync( FileSystem* pFileSystem, const char* pPath );
        static ErrorId renameFileSync( FileSystem* pFileSystem, const char* pPath, const char* pNewName );
        static ErrorId createDirectorySync( FileSystem* pFileSystem, const char* pPath, bool createFolders );
        static ErrorId deleteDirectorySync( FileSystem* pFileSystem, const char* pPath, bool recursive );
        // Answers ErrorId_NotSupported when the description gave no DirectoryWatch.
        static Result< FileHandle > openDirectoryWatchSync( FileSystem* pFileSystem, const char* pPath );
        static ErrorId closeDirectoryWatchSync( FileSystem* pFileSystem, FileHandle handle );

        // Asynchronous forms: the command finishes later through the queue.
        static Result< FileCommand* > startOpenFile( FileCommandQueue* pQueue, const char* pPath, uint32_t accessMode,
                                                     bool createFolders, const FileCommandUserData& userData );
        static Result< FileCommand* > startReadFile( FileCommandQueue* pQueue, const char* pPath, MemoryRange buffer,
                                                     uint64_t position, const FileCommandUserData& userData );
        static Result< FileCommand* > startReadFile( FileCommandQueue* pQueue, FileHandle handle, MemoryRange buffer,
                                                     uint64_t position, const FileCommandUserData& userData );
        static Result< FileCommand* > startWriteFile( FileCommandQueue* pQueue, const char* pPath,
                                                      MemoryRange buffer, uint64_t position, uint32_t writeFlags,
                                                      const FileCommandUserData& userData );
        static Result< FileCommand* > startWriteFile( FileCommandQueue* pQueue, FileHandle handle,
                                                      MemoryRange buffer, uint64_t position,
                                                      const FileCommandUserData& userData );
        static Result< FileCommand* > startFlushFile( FileCommandQueue* pQueue, FileHandle handle,
                                                      const FileCommandUserData& userData );
        static Result< FileCommand* > startCloseFile( FileCommandQueue* pQueue, FileHandle handle,
                                                      const FileCommandUserData& userData );
        static Result< FileCommand* > startGetFileStats( FileCommandQueue* pQueue, const char* pPath,
                                                         const FileCommandUserData& userData );
        static Result< FileCommand* > startGetFileStats( FileCommandQueue* pQueue, FileHandle handle,
                                                         const FileCommandUserData& userData );
        static Result< FileCommand* > startReadWholeFile( FileCommandQueue* pQueue, MemoryAllocator* pAllocator,
                                                          const char* pPath, const FileCommandUserData& userData );
        static Result< FileCommand* > startDeleteFile( FileCommandQueue* pQueue, const char* pPath,
                                                       const FileCommandUserData& userData );
        static Result< FileCommand* > startRenameFile( FileCommandQueue* pQueue, const char* pPath,
                                                       const char* pNewName, const FileCommandUserData& userData );
        static Result< FileCommand* > startCreateDirectory( FileCommandQueue* pQueue, const char* pPath,
                                                            bool createFolders, const FileCommandUserData& userData );
        static Result< FileCommand* > startDeleteDirectory( FileCommandQueue* pQueue, const char* pPath,
                                                            bool recursive, const FileCommandUserData& userData );
        static Result< FileCommand* > startOpenDirectoryWatch( FileCommandQueue* pQueue, const char* pPath,
                                                               const FileCommandUserData& userData );
        static Result< FileCommand* > startCloseDirectoryWatch( FileCommandQueue* pQueue, FileHandle handle,
                                                                const FileCommandUserData& userData );

        // Copies the events gathered for the watch into pEvents.
        static ErrorId readDirectoryWatchEvents( FileSystem* pFileSystem, FileWatchEventArray* pEvents,
                                                 FileHandle watchHandle );
    };

    // A read stream over a file of the file system through a 2,048-byte window.
    struct FileReadStream : ReadStream
    {
        static constexpr uint64_t BufferSize = 2048u;

        // The file system's handle calls are used with this pointer.
        FileSystem* pFileSystem;
        FileHandle handle;
        // True when open made the handle, so closing the stream closes it too; openOnHandle leaves
        // it false.
        bool ownsHandle;
        // The file position that the next refill reads from.
        uint64_t fileOffset;
        uint8_t buffer[ BufferSize ];

        FileReadStream();
        ~FileReadStream();
        FileReadStream( const FileReadStream& ) = delete;
        FileReadStream& operator=( const FileReadStream& ) = delete;

        // False when the file cannot be opened.
        bool open( FileSystem* pFileSystemToUse, const char* pPath );
        // Reads a handle that stays the caller's, from startOffset on.
        void openOnHandle( FileSystem* pFileSystemToUse, FileHandle fileHandle, uint64_t startOffset );
        void close();
    };

    // A write stream over a file of the file system that stages 2,048 bytes.
    struct FileWriteStream : WriteStream
    {
        static constexpr uint64_t BufferSize = 2048u;

        // The file system's handle calls are used with this pointer.
        FileSystem* pFileSystem;
        FileHandle handle;
        // True when open made the handle, so closing the stream closes it too; openOnHandle leaves
        // it false.
        bool ownsHandle;
        // The file position that the next flush of buffer writes to.
        uint64_t fileOffset;
        uint8_t buffer[ BufferSize ];

        FileWriteStream();
        ~FileWriteStream();
        FileWriteStream( const FileWriteStream& ) = delete;
        FileWriteStream& operator=( const FileWriteStream& ) = delete;

        // append opens the file to write at its end; createFolders makes the missing folders of
        // the path.
        bool open( FileSystem* pFileSystemToUse, const char* pPath, bool append, bool createFolders );
        // Writes to a handle that stays the caller's, from position 0.
        void openOnHandle( FileSystem* pFileSystemToUse, FileHandle fileHandle );
        void close();
    };
}
