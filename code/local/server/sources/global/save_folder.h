#pragma once

#include "base/sources/global/error.h"
#include "os/sources/global/native_file.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // The save folder of the settings as an absolute native path: a relative one starts at the settings file's
    // folder (itself taken from the current folder when relative); "." and ".." are resolved. Both texts are native
    // paths of this platform, taken as they are. ErrorId_PathTooLong when the result does not fit a native path
    // whole: a cut path would name another folder.
    ErrorId buildAbsoluteSaveFolderPath( char* pBuffer, size_t capacity, const char* pSaveFolderPath,
                                         const char* pSettingsFilePath );

    // Whether the folder may be purged: ErrorId_InvalidArgument (and a trace) for the root, the folder that holds the
    // settings file and any folder above it, which would take the operator's own files with the saves. A save folder
    // that is a symbolic link is always allowed: the purge removes the link only.
    ErrorId checkSaveFolderPurge( const char* pSaveFolder, const char* pSettingsFilePath );

    // What a purge could not remove, and why.
    struct SaveFolderPurgeFailure
    {
        char path[ NativePathCapacity ];
        ErrorId error;
        int32_t systemError;  // the system's error number behind error, 0 when none
    };

    // What a purge removed and what it left.
    struct SaveFolderPurgeReport
    {
        uint32_t removedCount;  // container files with their companions (the lock file is not counted)
        uint32_t leftCount;     // entries that are not the server's
        bool refused;           // nothing of the server's was there, only others' files: nothing was removed
        char left[ 1024 ];      // the names of what was left, quoted and separated by ", ", relative to the folder
    };

    // Deletes the server's own files in the save folder: its container files (16 or 32 lowercase hexadecimal
    // digits) with their ".journal", ".backup" and ".damaged" companions, the lock file, and the folder "guest"
    // with the same inside it; a folder emptied so goes too. Everything else stays and is listed in the report: a
    // mistyped save folder must not cost the operator their files. A folder that holds others' files and none of
    // the server's is refused whole (ErrorId_InvalidArgument, report.refused). Links inside are neither followed nor
    // removed; a save folder that is itself a link is purged inside. A path without a folder part, or the root,
    // answers ErrorId_InvalidArgument and deletes nothing. Stops at the first entry that cannot be listed or removed
    // and answers its error; the failure record, when given, names that entry. An entry of the folder itself named
    // pKeepName stays, and with it the folder (the lock file of the server that purges).
    ErrorId purgeSaveData( const char* pPath, MemoryAllocator* pAllocator, SaveFolderPurgeFailure* pFailure = nullptr,
                           const char* pKeepName = nullptr, SaveFolderPurgeReport* pReport = nullptr );

    // The file a start-up writes for a moment to prove the save folder can take a save.
    constexpr const char* SaveFolderSpaceCheckFileName = "server.space-check";
    // The least a save is taken to need: a new universe with its server data and homeland island.
    constexpr uint64_t MinimumSaveSize = 256u * 1024u;

    // The bytes a save of the folder's containers writes: their files (and the guest folder's) together, at least
    // MinimumSaveSize. Every container is written through its journal while its file is still there, so this much
    // room must be free beyond what the files take now.
    uint64_t measureSaveSize( const char* pFolder, MemoryAllocator* pAllocator );

    // Writes a file of the size into the folder, flushes it to the disk and removes it again: a full disk (or one
    // that refuses writes) is found at start-up, not when the first save is lost. The system's error number behind a
    // failure goes to *pSystemError.
    ErrorId checkSaveFolderSpace( const char* pFolder, uint64_t bytes, int32_t* pSystemError );

    // The file in the save folder that the server using the folder holds locked; it names the server's process.
    constexpr const char* SaveFolderLockFileName = "server.lock";

    // Why a save folder could not be locked.
    struct SaveFolderLockFailure
    {
        ErrorId error;          // ErrorId_InUse: another process holds it
        int32_t systemError;    // the system's error number behind error, 0 when none
        uint32_t ownerProcess;  // ErrorId_InUse: the process id the lock file names, 0 when it names none
    };

    // One server per save folder: the lock file in the folder, held with the system's advisory lock (flock) for as
    // long as this object holds it. The kernel lets go of it when the process ends, also after a crash, so a lock
    // file left behind never keeps a server out. Taking it creates the folder and writes this process's id into the
    // file and syncs it: a folder that cannot be written is found here, before anything else is written into it.
    class SaveFolderLock
    {
      public:
        SaveFolderLock() = default;
        ~SaveFolderLock() { release(); }
        SaveFolderLock( const SaveFolderLock& ) = delete;
        SaveFolderLock& operator=( const SaveFolderLock& ) = delete;

        // ErrorId_Ok once the folder is this process's. Taking it again keeps the lock when it still is the lock
        // file at the folder's path; otherwise (the folder was replaced) the new one is taken and the old let go.
        ErrorId acquire( const char* pFolder, SaveFolderLockFailure* pFailure );
        void release();
        // Lets go and removes the lock file when this lock made it: a folder that turns out not to be the server's
        // is left as it was found.
        void releaseAndRemoveIfMade();
        bool isHeld() const { return m_handle != InvalidNativeFileHandle; }

      private:
        NativeFileHandle m_handle = InvalidNativeFileHandle;
        bool m_made = false;
        char m_path[ NativePathCapacity ] = {};
    };
}
