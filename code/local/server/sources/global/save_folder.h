#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/file_path.h"

namespace quor
{
    class MemoryAllocator;

    // The save folder of the settings as an absolute folder path: a relative one starts at the settings file's
    // folder (itself taken from the current folder when relative). ErrorId_PathTooLong when the path does not fit a
    // FilePath whole: a cut path would name another folder.
    ErrorId buildAbsoluteSaveFolderPath( FilePath* pResult, const char* pSaveFolderPath,
                                         const char* pSettingsFilePath );

    // Deletes the folder and everything in it. A symbolic link inside is removed itself, never followed, so nothing
    // outside the folder is touched. A path without a folder part, or the root folder, answers
    // ErrorId_InvalidArgument and deletes nothing; an error of listing a folder is answered at once; entries that
    // cannot be examined are skipped and failed deletions are ignored.
    ErrorId purgeSaveData( const char* pPath, MemoryAllocator* pAllocator );
}
