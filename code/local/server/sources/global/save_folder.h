#pragma once

#include "base/sources/global/error.h"
#include "os/sources/global/native_file.h"

#include <cstddef>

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
    };

    // Deletes the folder and everything in it. A symbolic link inside is removed itself, never followed, so nothing
    // outside the folder is touched; a folder path that is itself a link loses the link, not what it names. A path
    // without a folder part, or the root folder, answers ErrorId_InvalidArgument and deletes nothing. Stops at the
    // first entry that cannot be listed or removed and answers its error; an entry that cannot be examined is
    // skipped. The failure record, when given, names that entry. An entry of the folder itself named pKeepName
    // stays, and with it the folder (the lock file of the server that purges).
    ErrorId purgeSaveData( const char* pPath, MemoryAllocator* pAllocator, SaveFolderPurgeFailure* pFailure = nullptr,
                           const char* pKeepName = nullptr );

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
        bool isHeld() const { return m_handle != InvalidNativeFileHandle; }

      private:
        NativeFileHandle m_handle = InvalidNativeFileHandle;
        char m_path[ NativePathCapacity ] = {};
    };
}
