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
    // skipped. The failure record, when given, names that entry.
    ErrorId purgeSaveData( const char* pPath, MemoryAllocator* pAllocator, SaveFolderPurgeFailure* pFailure = nullptr );
}
