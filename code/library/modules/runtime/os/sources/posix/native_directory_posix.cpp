/*
 * Creates and deletes folders and lists a folder's entries by name pattern with opendir and
 * readdir. Paths are first normalised by preparePlainPath, and creating or deleting a folder first
 * asks isNativeFileChangeRefused, which can veto the change by setting errno. A listing always
 * holds the next matching entry ready: open loads the first one, and each readNextEntry hands out
 * the held entry and loads the next. When no entries remain, the listing is closed and pFindHandle
 * set to null, which is how readNextEntry knows the end has been reached.
 */
#include "os/sources/global/native_directory.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/native_path.h"
#include "os/sources/global/os_error.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor
{
    namespace
    {
        // Folders are created with every permission the process's umask allows.
        constexpr mode_t NewDirectoryMode = 0777;

        // d_type comes from readdir and saves a stat call where the file system fills it in.
        bool isDirectoryEntry( DIR* pListing, const struct dirent* pEntry )
        {
            if( pEntry->d_type == DT_DIR )
            {
                return true;
            }
            if( pEntry->d_type != DT_UNKNOWN && pEntry->d_type != DT_LNK )
            {
                return false;
            }
            // The file system did not tell, or the entry is a link: ask for what it names.
            struct stat status;
            // fstatat with flags 0 follows a link, so a link to a folder counts as a folder. A
            // dangling link, or any failed stat, counts as not a folder.
            return fstatat( dirfd( pListing ), pEntry->d_name, &status, 0 ) == 0 && S_ISDIR( status.st_mode );
        }

        // Moves the listing to the next entry that matches the pattern; closes it at the end.
        void findNextMatch( NativeDirectory* pDirectory )
        {
            DIR* pListing = static_cast< DIR* >( pDirectory->pFindHandle );
            for( ;; )
            {
                errno = 0;
                // A null entry, whether at the end of the folder or after a read failure, closes
                // the listing here. Non-matching entries are skipped in this loop.
                const struct dirent* pEntry = readdir( pListing );
                if( pEntry == nullptr )
                {
                    closedir( pListing );
                    pDirectory->pFindHandle = nullptr;
                    return;
                }
                if( matchNativeFileNamePattern( pEntry->d_name, pDirectory->pattern ) )
                {
                    // The name is copied because the dirent storage is reused by the next readdir
                    // call.
                    copyString( pDirectory->currentName, sizeof( pDirectory->currentName ), pEntry->d_name );
                    pDirectory->currentIsDirectory = isDirectoryEntry( pListing, pEntry );
                    return;
                }
            }
        }
    }

    ErrorId createNativeDirectory( const char* pPath )
    {
        NativePathBuffer path;
        const ErrorId pathError = preparePlainPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            if( pathError == ErrorId_PathTooLong )
            {
                traceError( "[os] path name in createNativeDirectory is too long!\n" );
            }
            return pathError;
        }
        // A folder that is there already is no change, also where nothing may be changed.
        struct stat existing;
        // A plain file at the path does not count as present, so the change check still runs for
        // it.
        const bool present = ::stat( path.text, &existing ) == 0 && S_ISDIR( existing.st_mode );
        const bool refused = !present &&
                             isNativeFileChangeRefused( NativeFileChange_CreateDirectory, path.text, InvalidNativeFileHandle );
        // A refusal leaves its reason in errno, so getLastOsError reports the check's code. An
        // EEXIST from mkdir is also accepted, for example when the folder appears between the stat
        // and the mkdir.
        if( !refused && ( ::mkdir( path.text, NewDirectoryMode ) == 0 || errno == EEXIST ) )
        {
            return ErrorId_Ok;
        }
        return getLastOsError();
    }

    ErrorId deleteNativeDirectory( const char* pPath )
    {
        // Relative paths are rejected before any preparation, so only absolute folders can be
        // deleted.
        if( !isAbsoluteNativePath( pPath ) )
        {
            return ErrorId_InvalidArgument;
        }
        NativePathBuffer path;
        const ErrorId pathError = preparePlainPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            if( pathError == ErrorId_PathTooLong )
            {
                traceError( "[os] path name in deleteNativeDirectory is too long!\n" );
            }
            return pathError;
        }
        // The check sees the prepared path, not the caller's text.
        if( isNativeFileChangeRefused( NativeFileChange_DeleteDirectory, path.text, InvalidNativeFileHandle ) )
        {
            return getLastOsError();
        }
        if( ::rmdir( path.text ) == 0 )
        {
            return ErrorId_Ok;
        }
        // Some file systems answer EEXIST for a folder that still holds entries.
        return errno == EEXIST ? ErrorId_DirectoryNotEmpty : getLastOsError();
    }

    // A missing pPattern means "*.*", which matchNativeFileNamePattern evaluates for each name.
    NativeDirectoryResult NativeDirectory::open( MemoryAllocator* pAllocator, const char* pPath, const char* pPattern )
    {
        if( pAllocator == nullptr || pPath == nullptr )
        {
            return NativeDirectoryResult::failure( ErrorId_InvalidArgument, nullptr );
        }
        const char* pSearchPattern = pPattern != nullptr ? pPattern : "*.*";

        // The search text is the folder followed by the pattern; it has to fit like every other path.
        NativePathBuffer search;
        const size_t pathLength = strlen( pPath );
        const size_t patternLength = strlen( pSearchPattern );
        const bool needsSeparator = pathLength != 0u && !isPathSeparator( pPath[ pathLength - 1u ] );
        if( pathLength + patternLength + 2u > sizeof( search.text ) ||
            patternLength >= sizeof( NativeDirectory::pattern ) )
        {
            return NativeDirectoryResult::failure( ErrorId_PathTooLong, nullptr );
        }
        memcpy( search.text, pPath, pathLength );
        size_t length = pathLength;
        if( needsSeparator )
        {
            search.text[ length++ ] = '/';
        }
        memcpy( search.text + length, pSearchPattern, patternLength + 1u );
        NativePathBuffer prepared;
        const ErrorId pathError = preparePlainPath( &prepared, search.text );
        if( pathError != ErrorId_Ok )
        {
            return NativeDirectoryResult::failure( pathError, nullptr );
        }
        // In the example this leaves "/data/". An empty path keeps length 0 and lists the current
        // folder "." instead.
        prepared.text[ length ] = '\0';  // the folder alone, separators turned into '/'

        NativeDirectory* pDirectory = static_cast< NativeDirectory* >(
            pAllocator->allocate( sizeof( NativeDirectory ), 8u, 0u, QUOR_NEW_NAME( NativeDirectory ) ) );
        if( pDirectory == nullptr )
        {
            return NativeDirectoryResult::failure( ErrorId_OutOfMemory, nullptr );
        }
        pDirectory->pFindHandle = nullptr;
        pDirectory->currentName[ 0 ] = '\0';
        pDirectory->currentIsDirectory = false;
        memcpy( pDirectory->pattern, pSearchPattern, patternLength + 1u );

        DIR* pListing = opendir( length != 0u ? prepared.text : "." );
        if( pListing == nullptr )
        {
            const int error = errno;
            // A missing folder succeeds with a null handle, so the first readNextEntry returns
            // ErrorId_EofReached.
            if( error == ENOENT || error == ENOTDIR )
            {
                // A folder that is not there lists nothing.
                return NativeDirectoryResult::success( pDirectory );
            }
            pAllocator->free( pDirectory, 0u );
            return NativeDirectoryResult::failure( translatePosixError( error ), nullptr );
        }
        pDirectory->pFindHandle = pListing;
        // This loads the first match. If nothing matches, the listing closes at once.
        findNextMatch( pDirectory );
        return NativeDirectoryResult::success( pDirectory );
    }

    // Hands out the entry that is already loaded, then moves on. A null pEntry skips one entry. A
    // name too long for the entry is truncated and reported as ErrorId_PathTooLong, but the
    // listing still advances past it.
    ErrorId NativeDirectory::readNextEntry( NativeDirectoryEntry* pEntry, NativeDirectory* pDirectory )
    {
        if( pDirectory == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        if( pDirectory->pFindHandle == nullptr )
        {
            return ErrorId_EofReached;
        }
        ErrorId error = ErrorId_Ok;
        if( pEntry != nullptr )
        {
            if( copyString( pEntry->name, sizeof( pEntry->name ), pDirectory->currentName ) >=
                sizeof( pEntry->name ) )
            {
                error = ErrorId_PathTooLong;
            }
            pEntry->flags =
                pDirectory->currentIsDirectory ? uint8_t( NativeDirectoryEntryFlag_Directory ) : uint8_t( 0u );
        }
        findNextMatch( pDirectory );
        return error;
    }

    // Releases the listing even when it stopped part way. A listing that already reached its end
    // has nothing left to close.
    ErrorId NativeDirectory::close( MemoryAllocator* pAllocator, NativeDirectory* pDirectory )
    {
        if( pAllocator == nullptr || pDirectory == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        if( pDirectory->pFindHandle != nullptr )
        {
            closedir( static_cast< DIR* >( pDirectory->pFindHandle ) );
            pDirectory->pFindHandle = nullptr;
        }
        pAllocator->free( pDirectory, 0u );
        return ErrorId_Ok;
    }
}
