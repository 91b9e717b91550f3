#pragma once

#include "base/sources/global/list.h"
#include "file/sources/global/file_command.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct FileSystem;

    enum FileArchiveKind : uint32_t
    {
        FileArchiveKind_Zip = 0,
        FileArchiveKind_Qfc = 1,
    };

    enum FileArchiveState : uint32_t
    {
        FileArchiveState_Unmounted = 0,
        FileArchiveState_Mounting = 1,
        FileArchiveState_Mounted = 2,
        FileArchiveState_Unmounting = 3,
    };

    constexpr uint64_t FileArchivePathCapacity = 260u;
    constexpr uint64_t FileArchiveReadRequestCapacity = 1024u;

    // A read of an archive's own file on behalf of a client command.
    struct FileArchiveReadCommand
    {
        ListNode links;
        uint64_t entry;  // the archive's entry + 1
        FileCommand* pCommand;
        void* pBuffer;
        uint64_t byteCount;
        uint64_t position;
        uint64_t bytesDone;
        FileCommand* pIssuedRead;
        uint64_t archiveOffset;
    };
    static_assert( offsetof( FileArchiveReadCommand, links ) == 0u );

    // What qfc and zip archives share: the mount state, the commands handed over by the router and the reads of
    // the archive's own file.
    struct FileArchive
    {
        ListNode links;  // in the file system's list of archives
        FileSystem* pFileSystem;
        FileArchiveKind kind;
        FileArchiveState state;
        FileHandle file;  // the archive's own open file
        char path[ FileArchivePathCapacity ];
        List pending;
        List reads;
        List finished;
        FileArchiveReadCommand** ppReadRequests;  // FileArchiveReadRequestCapacity entries
        uint64_t readRequestCount;
        int64_t taskIndex;  // -1: none
        ErrorId taskResult;
        FileCommand* pTaskCommand;
        List inFlight;

        // Null when memory runs out. Appends the archive to the file system's list.
        static FileArchive* create( FileSystem* pFileSystem, FileArchiveKind kind, const char* pPath );
        // Empties the lists and frees the object; the mount tree frees the pointer array.
        static void destroy( FileArchive* pArchive );
        // The archive's pass of the file system's update, with both of its mutexes held.
        static void update( FileArchive* pArchive );
        // A read of the archive's own file came back for the request.
        static void completeRead( FileArchive* pArchive, FileArchiveReadCommand* pRequest,
                                  const FileCommandResult& result );
        // At shut-down: every command the archive still holds finishes with ErrorId_Canceled.
        static void cancelCommands( FileArchive* pArchive );
    };
    static_assert( offsetof( FileArchive, links ) == 0u );
}
