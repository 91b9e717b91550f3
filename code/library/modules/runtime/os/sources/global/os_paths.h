#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/process_environment.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The well-known paths of the process, as UTF-8 text in the caller's buffer. Folder paths end with '/'. A path
    // that needs 260 UTF-16 units or more fails with ErrorId_PathTooLong; one that does not fit the caller's buffer
    // fails with ErrorId_BufferTooSmall. Nothing is ever shortened.
    ErrorId getExecutablePath( char* pBuffer, size_t capacity );
    ErrorId getCurrentDirectory( char* pBuffer, size_t capacity );
    // TMPDIR when it names an absolute folder, otherwise /tmp.
    ErrorId getTempPath( char* pBuffer, size_t capacity );
    // Creates a new empty file with a unique name in the temporary folder, named after the first three characters
    // of the prefix ("quor" when none is given), and answers its path.
    ErrorId createTempFileName( char* pBuffer, size_t capacity, const char* pPrefix );
    // An absolute path is copied; a relative one is taken from the current folder. "." and ".." are resolved.
    ErrorId makeAbsolutePath( char* pBuffer, size_t capacity, const char* pPath );

    enum KnownFolder : uint32_t
    {
        KnownFolder_Videos = 0,          // XDG_VIDEOS_DIR
        KnownFolder_Pictures = 1,        // XDG_PICTURES_DIR
        KnownFolder_SavedGames = 2,      // XDG_DATA_HOME
        KnownFolder_RoamingAppData = 3,  // XDG_CONFIG_HOME
    };
    // The folder named by its variable, created when missing. False when the variable is not set to an absolute
    // path, the folder cannot be created or the text does not fit (capacity in UTF-16 units for the first form).
    bool getKnownFolderPathUtf16( uint16_t* pBuffer, size_t capacity, KnownFolder folder );
    bool getKnownFolderPathUtf8( char* pBuffer, size_t capacity, KnownFolder folder );

    // The name of the user the process runs as, cut to the buffer (never inside a UTF-8 sequence).
    ErrorId getOsUserName( char* pBuffer, size_t capacity );
    // getEnvironmentVariable lives in base (process_environment.h), which the stack walker uses before this layer.
}  // namespace quor
