#include "server/sources/global/save_folder.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/outside_text.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/native_directory.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/native_path.h"
#include "os/sources/global/os_error.h"
#include "os/sources/global/os_paths.h"
#include "os/sources/global/os_process.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Room for a folder part of the settings path (fewer than 260 bytes) and a save folder text (fewer than
        // 1,024), before "." and ".." shorten them again.
        constexpr size_t JoinedPathCapacity = NativePathCapacity + 1024u + 2u;

        // The length of the folder part of a path: up to and including its last separator; 0 without one.
        size_t getFolderPartLength( const char* pPath )
        {
            size_t length = 0u;
            for( size_t index = 0u; pPath[ index ] != '\0'; ++index )
            {
                if( isPathSeparator( pPath[ index ] ) )
                {
                    length = index + 1u;
                }
            }
            return length;
        }

        // True when the text names the root: separators only.
        bool isRootPath( const char* pPath )
        {
            if( pPath[ 0 ] == '\0' )
            {
                return false;
            }
            for( const char* p = pPath; *p != '\0'; ++p )
            {
                if( !isPathSeparator( *p ) )
                {
                    return false;
                }
            }
            return true;
        }

        void removeTrailingSeparators( char* pPath )
        {
            size_t length = strlen( pPath );
            while( length > 1u && isPathSeparator( pPath[ length - 1u ] ) )
            {
                pPath[ --length ] = '\0';
            }
        }

        // True when folder is the path itself or a folder above it; both absolute, without trailing separators
        // (but "/" for the root).
        bool isSameOrAbove( const char* pFolder, const char* pPath )
        {
            const size_t length = strlen( pFolder );
            if( strncmp( pFolder, pPath, length ) != 0 )
            {
                return false;
            }
            return pPath[ length ] == '\0' || pPath[ length ] == '/' || ( length == 1u && pFolder[ 0 ] == '/' );
        }

        // The absolute folder of the settings file twice: as written ("." and ".." resolved) and with its links
        // resolved as well (the written form again when it cannot be reached).
        ErrorId getSettingsFolder( char* pWritten, char* pResolved, size_t capacity, const char* pSettingsFilePath )
        {
            char folder[ NativePathCapacity ];
            const size_t folderLength = getFolderPartLength( pSettingsFilePath );
            if( folderLength >= sizeof( folder ) )
            {
                return ErrorId_PathTooLong;
            }
            memcpy( folder, pSettingsFilePath, folderLength );
            folder[ folderLength ] = '\0';
            const ErrorId error = makeAbsolutePath( pWritten, capacity, folderLength != 0u ? folder : "." );
            if( error != ErrorId_Ok )
            {
                return error;
            }
            removeTrailingSeparators( pWritten );
            if( resolveNativePath( pResolved, capacity, pWritten ) != ErrorId_Ok )
            {
                copyString( pResolved, capacity, pWritten );
            }
            return ErrorId_Ok;
        }
    }  // namespace

    ErrorId buildAbsoluteSaveFolderPath( char* pBuffer, size_t capacity, const char* pSaveFolderPath,
                                         const char* pSettingsFilePath )
    {
        if( pBuffer == nullptr || pSaveFolderPath == nullptr || pSettingsFilePath == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        char joined[ JoinedPathCapacity ];
        const size_t folderLength =
            isAbsoluteNativePath( pSaveFolderPath ) ? 0u : getFolderPartLength( pSettingsFilePath );
        const size_t saveLength = strlen( pSaveFolderPath );
        if( folderLength + saveLength + 1u > sizeof( joined ) )
        {
            return ErrorId_PathTooLong;
        }
        memcpy( joined, pSettingsFilePath, folderLength );
        memcpy( joined + folderLength, pSaveFolderPath, saveLength + 1u );
        const ErrorId error = makeAbsolutePath( pBuffer, capacity, joined );
        return error == ErrorId_BufferTooSmall ? ErrorId_PathTooLong : error;
    }

    ErrorId checkSaveFolderPurge( const char* pSaveFolder, const char* pSettingsFilePath )
    {
        char written[ NativePathCapacity ];
        const ErrorId pathError = makeAbsolutePath( written, sizeof( written ), pSaveFolder );
        if( pathError != ErrorId_Ok )
        {
            return pathError;
        }
        removeTrailingSeparators( written );
        if( isNativeSymbolicLink( written ) )
        {
            return ErrorId_Ok;
        }
        char resolved[ NativePathCapacity ];
        if( resolveNativePath( resolved, sizeof( resolved ), written ) != ErrorId_Ok )
        {
            // Nothing there to delete; the purge itself reports what it finds.
            copyString( resolved, sizeof( resolved ), written );
        }
        char settingsWritten[ NativePathCapacity ];
        char settingsResolved[ NativePathCapacity ];
        const ErrorId settingsError =
            getSettingsFolder( settingsWritten, settingsResolved, sizeof( settingsWritten ), pSettingsFilePath );
        // Both spellings: a link on the way may hide that two paths name the same folder.
        const bool holdsSettings = settingsError != ErrorId_Ok || isSameOrAbove( written, settingsWritten ) ||
                                   isSameOrAbove( resolved, settingsResolved ) ||
                                   isSameOrAbove( resolved, settingsWritten ) ||
                                   isSameOrAbove( written, settingsResolved );
        if( isRootPath( resolved ) || holdsSettings )
        {
            traceError( "[vi_dezorurad_uzeduz] Refusing to purge the save folder '%k': it holds the settings file "
                        "'%k'\n",
                        OutsideText{ pSaveFolder }, OutsideText{ pSettingsFilePath } );
            return ErrorId_InvalidArgument;
        }
        return ErrorId_Ok;
    }

    namespace
    {
        ErrorId recordPurgeFailure( SaveFolderPurgeFailure* pFailure, const char* pPath, ErrorId error )
        {
            // What is not there any more (or never was) needs no removing.
            if( error == ErrorId_FileNotFound )
            {
                return ErrorId_Ok;
            }
            if( pFailure != nullptr && error != ErrorId_Ok )
            {
                copyString( pFailure->path, sizeof( pFailure->path ), pPath );
                pFailure->error = error;
                pFailure->systemError = getLastSystemError();
            }
            return error;
        }

        bool isLowerHexDigit( char c )
        {
            return ( c >= '0' && c <= '9' ) || ( c >= 'a' && c <= 'f' );
        }

        // A container's file name: its key as 16 or 32 lowercase hexadecimal digits, alone or with one of the
        // companions the save data writes beside it.
        bool isContainerFileName( const char* pName )
        {
            size_t digits = 0u;
            while( isLowerHexDigit( pName[ digits ] ) )
            {
                ++digits;
            }
            if( digits != 16u && digits != 32u )
            {
                return false;
            }
            const char* pRest = pName + digits;
            return pRest[ 0 ] == '\0' || isStringEqual( pRest, ".journal" ) || isStringEqual( pRest, ".backup" ) ||
                   isStringEqual( pRest, ".damaged" );
        }

        // The folder the save data makes for a guest player's containers.
        constexpr const char* GuestFolderName = "guest";

        // What one walk through the save folder found or did.
        struct PurgeWalk
        {
            MemoryAllocator* pAllocator;
            SaveFolderPurgeFailure* pFailure;
            SaveFolderPurgeReport* pReport;
            const char* pKeepName;
            size_t rootLength;  // of the save folder's path, for the names of what is left
            bool remove;        // false: only counts
            bool keepRoot;      // the save folder is a link: the operator's, like what it names
        };

        void noteLeft( PurgeWalk* pWalk, const char* pPath )
        {
            SaveFolderPurgeReport* pReport = pWalk->pReport;
            ++pReport->leftCount;
            const size_t used = strlen( pReport->left );
            const char* pName = pPath + pWalk->rootLength + 1u;
            char entry[ NativePathCapacity + 8u ];
            formatStringToBuffer( entry, sizeof( entry ), used == 0u ? "'%k'" : ", '%k'", OutsideText{ pName } );
            // A list too long for the record ends in "..."; the count says how many there are.
            if( used + strlen( entry ) + 4u < sizeof( pReport->left ) )
            {
                copyString( pReport->left + used, sizeof( pReport->left ) - used, entry );
            }
            else if( used + 5u < sizeof( pReport->left ) && strstr( pReport->left, ", ..." ) == nullptr )
            {
                copyString( pReport->left + used, sizeof( pReport->left ) - used, ", ..." );
            }
        }

        // Walks one folder: the server's own files are counted (and removed), everything else is noted as left.
        // A link is never followed nor removed: the server makes none. Answers the first error of a removal.
        ErrorId walkSaveFolder( PurgeWalk* pWalk, const char* pPath, bool isRoot )
        {
            const NativeDirectoryResult opened = NativeDirectory::open( pWalk->pAllocator, pPath, "*" );
            if( opened.error != ErrorId_Ok )
            {
                return recordPurgeFailure( pWalk->pFailure, pPath, opened.error );
            }
            ErrorId error = ErrorId_Ok;
            bool kept = false;
            NativeDirectoryEntry entry;
            while( error == ErrorId_Ok && NativeDirectory::readNextEntry( &entry, opened.value ) == ErrorId_Ok )
            {
                if( isStringEqual( entry.name, "." ) || isStringEqual( entry.name, ".." ) )
                {
                    continue;
                }
                char entryPath[ NativePathCapacity ];
                if( formatStringToBuffer( entryPath, sizeof( entryPath ), "%s/%s", pPath, entry.name ).error !=
                    ErrorId_Ok )
                {
                    // No path of the server's own is this long.
                    kept = true;
                    ++pWalk->pReport->leftCount;
                    continue;
                }
                const bool isLink = isNativeSymbolicLink( entryPath );
                const NativeFileAttributesResult attributes = getNativeFileAttributes( entryPath );
                const bool isFolder = !isLink && attributes.error == ErrorId_Ok &&
                                      ( attributes.value & NativeFileAttribute_Directory ) != 0u;
                if( isRoot && pWalk->pKeepName != nullptr && isStringEqual( entry.name, pWalk->pKeepName ) )
                {
                    kept = true;
                    continue;
                }
                // Neither proves that the folder is the server's: they are written by its start-up.
                const bool isLockFile = isRoot && ( isStringEqual( entry.name, SaveFolderLockFileName ) ||
                                                    isStringEqual( entry.name, SaveFolderSpaceCheckFileName ) );
                if( isFolder && isRoot && isStringEqual( entry.name, GuestFolderName ) )
                {
                    error = walkSaveFolder( pWalk, entryPath, false );
                    // The guest folder goes once nothing is left in it.
                    kept = kept || getNativeFileAttributes( entryPath ).error == ErrorId_Ok;
                    continue;
                }
                if( isLink || isFolder || attributes.error != ErrorId_Ok ||
                    ( !isLockFile && !isContainerFileName( entry.name ) ) )
                {
                    kept = true;
                    noteLeft( pWalk, entryPath );
                    continue;
                }
                if( !isLockFile )
                {
                    ++pWalk->pReport->removedCount;
                }
                if( pWalk->remove )
                {
                    error = recordPurgeFailure( pWalk->pFailure, entryPath, deleteNativeFile( entryPath ) );
                }
                else
                {
                    kept = true;
                }
            }
            NativeDirectory::close( pWalk->pAllocator, opened.value );
            if( error != ErrorId_Ok || kept || !pWalk->remove || ( isRoot && pWalk->keepRoot ) )
            {
                return error;
            }
            return recordPurgeFailure( pWalk->pFailure, pPath, deleteNativeDirectory( pPath ) );
        }
    }  // namespace

    ErrorId purgeSaveData( const char* pPath, MemoryAllocator* pAllocator, SaveFolderPurgeFailure* pFailure,
                           const char* pKeepName, SaveFolderPurgeReport* pReport )
    {
        clearLastSystemError();
        SaveFolderPurgeReport report{};
        if( pReport == nullptr )
        {
            pReport = &report;
        }
        *pReport = SaveFolderPurgeReport{};
        if( pPath == nullptr || getFolderPartLength( pPath ) == 0u || isRootPath( pPath ) )
        {
            return recordPurgeFailure( pFailure, pPath != nullptr ? pPath : "", ErrorId_InvalidArgument );
        }
        char path[ NativePathCapacity ];
        if( strlen( pPath ) >= sizeof( path ) )
        {
            return recordPurgeFailure( pFailure, pPath, ErrorId_PathTooLong );
        }
        copyString( path, sizeof( path ), pPath );
        removeTrailingSeparators( path );
        const NativeFileAttributesResult attributes = getNativeFileAttributes( path );
        if( attributes.error == ErrorId_FileNotFound || attributes.error == ErrorId_NotFound )
        {
            return ErrorId_Ok;
        }
        // The save folder itself may be a link: it is the operator's, and so is what it names; only the server's
        // files inside are purged.
        PurgeWalk walk{ pAllocator, pFailure, pReport, pKeepName, strlen( path ), false, isNativeSymbolicLink( path ) };
        ErrorId error = walkSaveFolder( &walk, path, true );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        if( pReport->removedCount == 0u && pReport->leftCount != 0u )
        {
            // A folder of someone else's files is most likely a mistyped save folder.
            pReport->refused = true;
            return recordPurgeFailure( pFailure, path, ErrorId_InvalidArgument );
        }
        *pReport = SaveFolderPurgeReport{};
        walk.remove = true;
        return walkSaveFolder( &walk, path, true );
    }

    namespace
    {
        uint64_t addContainerFileSizes( const char* pFolder, MemoryAllocator* pAllocator, bool isRoot )
        {
            const NativeDirectoryResult opened = NativeDirectory::open( pAllocator, pFolder, "*" );
            if( opened.error != ErrorId_Ok )
            {
                return 0u;
            }
            uint64_t total = 0u;
            NativeDirectoryEntry entry;
            while( NativeDirectory::readNextEntry( &entry, opened.value ) == ErrorId_Ok )
            {
                char path[ NativePathCapacity ];
                if( isStringEqual( entry.name, "." ) || isStringEqual( entry.name, ".." ) ||
                    formatStringToBuffer( path, sizeof( path ), "%s/%s", pFolder, entry.name ).error != ErrorId_Ok ||
                    isNativeSymbolicLink( path ) )
                {
                    continue;
                }
                if( isRoot && isStringEqual( entry.name, GuestFolderName ) )
                {
                    total += addContainerFileSizes( path, pAllocator, false );
                    continue;
                }
                NativeFileStats stats{};
                const size_t length = strlen( entry.name );
                // The main files only: a journal or backup is what the save makes of them.
                if( isContainerFileName( entry.name ) && ( length == 16u || length == 32u ) &&
                    getNativeFileStats( &stats, path ) == ErrorId_Ok )
                {
                    total += stats.size;
                }
            }
            NativeDirectory::close( pAllocator, opened.value );
            return total;
        }
    }  // namespace

    uint64_t measureSaveSize( const char* pFolder, MemoryAllocator* pAllocator )
    {
        const uint64_t total = addContainerFileSizes( pFolder, pAllocator, true );
        return total > MinimumSaveSize ? total : MinimumSaveSize;
    }

    ErrorId checkSaveFolderSpace( const char* pFolder, uint64_t bytes, int32_t* pSystemError )
    {
        *pSystemError = 0;
        char path[ NativePathCapacity ];
        const size_t length = strlen( pFolder );
        const char* pSeparator = length != 0u && isPathSeparator( pFolder[ length - 1u ] ) ? "" : "/";
        if( formatStringToBuffer( path, sizeof( path ), "%s%s%s", pFolder, pSeparator, SaveFolderSpaceCheckFileName )
                .error != ErrorId_Ok )
        {
            return ErrorId_PathTooLong;
        }
        clearLastSystemError();
        const NativeFileHandleResult opened = openNativeFileHandle( path, FileAccessMode_Write );
        if( !opened.isOk() )
        {
            *pSystemError = getLastSystemError();
            return opened.error;
        }
        // Written block by block, as a save would take the room.
        static const uint8_t s_block[ 64u * 1024u ] = { 1u };
        ErrorId error = ErrorId_Ok;
        for( uint64_t written = 0u; written < bytes && error == ErrorId_Ok; )
        {
            const uint64_t chunk = bytes - written < sizeof( s_block ) ? bytes - written : sizeof( s_block );
            const NativeFileTransfer transfer = writeNativeFileAt( opened.value, written, s_block, chunk );
            error = transfer.error != ErrorId_Ok ? transfer.error
                    : transfer.bytes != chunk    ? ErrorId_DiskFull
                                                 : ErrorId_Ok;
            written += chunk;
        }
        if( error == ErrorId_Ok )
        {
            error = flushNativeFile( opened.value );
        }
        if( error != ErrorId_Ok )
        {
            *pSystemError = getLastSystemError();
        }
        closeNativeHandle( opened.value );
        deleteNativeFile( path );
        return error;
    }

    namespace
    {
        // The process id a lock file names: its first line, in decimal; 0 when it names none.
        uint32_t readLockOwner( const char* pPath )
        {
            const NativeFileHandleResult opened = openNativeFileHandle( pPath, FileAccessMode_Read );
            if( !opened.isOk() )
            {
                return 0u;
            }
            char text[ 24 ] = {};
            const NativeFileTransfer read = readNativeFileAt( opened.value, 0u, text, sizeof( text ) - 1u );
            closeNativeHandle( opened.value );
            uint64_t owner = 0u;
            for( uint64_t index = 0u; index < read.bytes && text[ index ] >= '0' && text[ index ] <= '9'; ++index )
            {
                owner = owner * 10u + uint64_t( text[ index ] - '0' );
                if( owner > 0xffffffffu )
                {
                    return 0u;
                }
            }
            return uint32_t( owner );
        }

    }  // namespace

    ErrorId SaveFolderLock::acquire( const char* pFolder, SaveFolderLockFailure* pFailure )
    {
        SaveFolderLockFailure failure{ ErrorId_Ok, 0, 0u };
        char path[ NativePathCapacity ];
        const size_t length = strlen( pFolder );
        const char* pSeparator = length != 0u && isPathSeparator( pFolder[ length - 1u ] ) ? "" : "/";
        ErrorId error =
            formatStringToBuffer( path, sizeof( path ), "%s%s%s", pFolder, pSeparator, SaveFolderLockFileName ).error;
        if( error == ErrorId_BufferTooSmall )
        {
            error = ErrorId_PathTooLong;
        }
        if( error == ErrorId_Ok && isHeld() && isStringEqual( path, m_path ) && isSameNativeFile( m_handle, path ) )
        {
            return ErrorId_Ok;
        }
        clearLastSystemError();
        if( error == ErrorId_Ok )
        {
            error = createNativeDirectoryRecursive( pFolder );
        }
        NativeFileHandle handle = InvalidNativeFileHandle;
        bool made = false;
        if( error == ErrorId_Ok )
        {
            made = getNativeFileAttributes( path ).error != ErrorId_Ok;
            const NativeFileHandleResult opened = openLockedNativeFile( path );
            error = opened.error;
            handle = opened.isOk() ? opened.value : InvalidNativeFileHandle;
            if( error == ErrorId_InUse )
            {
                failure.ownerProcess = readLockOwner( path );
            }
        }
        if( error == ErrorId_Ok )
        {
            char text[ 24 ];
            const FormatToBufferResult formatted =
                formatStringToBuffer( text, sizeof( text ), "%llu\n",
                                      static_cast< unsigned long long >( getCurrentProcessId() ) );
            const NativeFileTransfer written =
                formatted.error == ErrorId_Ok ? writeNativeFileAt( handle, 0u, text, strlen( text ) )
                                              : NativeFileTransfer{ formatted.error, 0u };
            error = written.error != ErrorId_Ok ? written.error : flushNativeFile( handle );
        }
        if( error != ErrorId_Ok )
        {
            failure.error = error;
            failure.systemError = error != ErrorId_InUse ? getLastSystemError() : 0;
            if( handle != InvalidNativeFileHandle )
            {
                closeNativeHandle( handle );
            }
            if( pFailure != nullptr )
            {
                *pFailure = failure;
            }
            return error;
        }
        release();
        m_handle = handle;
        m_made = made;
        copyString( m_path, sizeof( m_path ), path );
        return ErrorId_Ok;
    }

    void SaveFolderLock::releaseAndRemoveIfMade()
    {
        if( m_handle != InvalidNativeFileHandle && m_made && isSameNativeFile( m_handle, m_path ) )
        {
            // Removed while still held: a server that opens the name afterwards makes a file of its own.
            deleteNativeFile( m_path );
        }
        release();
    }

    void SaveFolderLock::release()
    {
        if( m_handle != InvalidNativeFileHandle )
        {
            // The file stays: removing it could take the name from a server that has just opened it.
            closeNativeHandle( m_handle );
            m_handle = InvalidNativeFileHandle;
            m_path[ 0 ] = '\0';
        }
    }
}  // namespace quor
