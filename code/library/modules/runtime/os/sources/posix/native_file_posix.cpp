/*
 * Implements file operations for POSIX, where a NativeFileHandle is a file descriptor. Paths go
 * through prepareOpenPath or preparePlainPath into a NativePathBuffer before any system call. Many
 * operations that create, write, rename or delete first ask isNativeFileChangeRefused, which calls
 * a process-wide check installed by setNativeFileChangeCheck. A veto puts its errno-style code
 * into errno and is then reported through getLastOsError like a system failure. System calls
 * interrupted by signals are retried where the loops below show it, and reads and writes are split
 * into calls of at most MaxTransferPerCall bytes.
 */
#include "os/sources/global/native_file.h"

#include "base/sources/global/trace.h"
#include "base/sources/global/unicode.h"
#include "os/sources/global/native_path.h"
#include "os/sources/global/os_error.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace quor
{
    namespace
    {
        // Files are created readable and writable for everybody the process's umask allows.
        constexpr mode_t NewFileMode = 0666;
        // Requests stay below the largest count a single call accepts.
        constexpr uint64_t MaxTransferPerCall = 1ull << 30u;

        // Handles that do not fit an int become -1, so the system call that receives them fails
        // with EBADF instead of acting on some other descriptor.
        int toDescriptor( NativeFileHandle handle )
        {
            return ( handle < 0 || handle > INT_MAX ) ? -1 : int( handle );
        }

        // Atomic, so installing a check on one thread while others perform file operations is a
        // plain load and store.
        std::atomic< NativeFileChangeCheck > s_changeCheck{ nullptr };

        int openDescriptor( const char* pPath, int flags )
        {
            // Only opens that could write or create consult the change check. A refusal returns -1
            // with the check's code in errno.
            if( ( flags & ( O_WRONLY | O_RDWR | O_CREAT ) ) != 0 &&
                isNativeFileChangeRefused( NativeFileChange_Open, pPath, InvalidNativeFileHandle ) )
            {
                return -1;
            }
            int descriptor;
            do
            {
                // O_CLOEXEC keeps the descriptor out of programs started through exec. NewFileMode
                // only matters when O_CREAT creates the file.
                descriptor = ::open( pPath, flags | O_CLOEXEC, NewFileMode );
            } while( descriptor < 0 && errno == EINTR );
            return descriptor;
        }

        void closeDescriptor( int descriptor )
        {
            // The descriptor is released even when close reports an error, so it is never closed twice.
            ::close( descriptor );
        }

        // A folder cannot be opened as a file.
        ErrorId refuseDirectory( int descriptor )
        {
            struct stat status;
            // Opening a folder read-only succeeds on POSIX, so the type is checked after the open.
            if( fstat( descriptor, &status ) != 0 )
            {
                return getLastOsError();
            }
            if( !S_ISDIR( status.st_mode ) )
            {
                return ErrorId_Ok;
            }
            // Recorded as the system's reason, so that the failure is said as "is a directory", not as a permission.
            errno = EISDIR;
            return getLastOsError();
        }

        NativeFileHandleResult openPreparedPath( const char* pPath, int flags )
        {
            const int descriptor = openDescriptor( pPath, flags );
            if( descriptor < 0 )
            {
                return NativeFileHandleResult::failure( getLastOsError(), InvalidNativeFileHandle );
            }
            // If the opened descriptor names a folder, it is closed before the failure is
            // returned, so no descriptor leaks.
            const ErrorId error = refuseDirectory( descriptor );
            if( error != ErrorId_Ok )
            {
                closeDescriptor( descriptor );
                return NativeFileHandleResult::failure( error, InvalidNativeFileHandle );
            }
            return NativeFileHandleResult::success( descriptor );
        }

        bool isWritableMode( mode_t mode )
        {
            // The owner's write permission plays the part of the read-only attribute.
            return ( mode & S_IWUSR ) != 0;
        }

        void fillStats( NativeFileStats* pStats, const struct stat& status )
        {
            // Times before 1970 are clamped to 0. Size is reported only for regular files, so
            // folders and devices show 0.
            pStats->modificationTime = status.st_mtim.tv_sec > 0 ? uint64_t( status.st_mtim.tv_sec ) : 0u;
            pStats->size = S_ISREG( status.st_mode ) ? uint64_t( status.st_size ) : 0u;
            pStats->writable = isWritableMode( status.st_mode );
            pStats->exists = true;
        }

        // Returns the text after the last separator. "a/b.txt" gives "b.txt", a path without
        // separators is returned whole, and a trailing separator gives "".
        const char* findFileName( const char* pPath )
        {
            const char* pName = pPath;
            for( const char* p = pPath; *p != '\0'; ++p )
            {
                if( isPathSeparator( *p ) )
                {
                    pName = p + 1;
                }
            }
            return pName;
        }

        ErrorId tracePathTooLong( ErrorId error, const char* pFunctionLine )
        {
            if( error == ErrorId_PathTooLong )
            {
                traceError( pFunctionLine );
            }
            return error;
        }

        ErrorId copyDescriptorContents( int source, int target )
        {
            // Copies in 16 KiB steps on the stack. The inner loop continues after partial writes,
            // so each block is written out completely.
            uint8_t block[ 16384 ];
            for( ;; )
            {
                const ssize_t readCount = ::read( source, block, sizeof( block ) );
                if( readCount < 0 )
                {
                    if( errno == EINTR )
                    {
                        continue;
                    }
                    return getLastOsError();
                }
                if( readCount == 0 )
                {
                    return ErrorId_Ok;
                }
                ssize_t written = 0;
                while( written < readCount )
                {
                    const ssize_t count = ::write( target, block + written, size_t( readCount - written ) );
                    if( count < 0 )
                    {
                        if( errno == EINTR )
                        {
                            continue;
                        }
                        return getLastOsError();
                    }
                    written += count;
                }
            }
        }

        // Moves without replacing through link and unlink, for file systems that cannot rename without replacing.
        ErrorId prepareTwoPlainPaths( NativePathBuffer* pFrom, const char* pFromPath, NativePathBuffer* pTo,
                                      const char* pToPath )
        {
            // Stops at the first path that fails. The second buffer is then left unprepared.
            const ErrorId error = preparePlainPath( pFrom, pFromPath );
            return error != ErrorId_Ok ? error : preparePlainPath( pTo, pToPath );
        }

        ErrorId moveWithoutReplacingByLink( const char* pFrom, const char* pTo )
        {
            struct stat status;
            if( lstat( pFrom, &status ) != 0 )
            {
                return getLastOsError();
            }
            // Folders cannot be hard-linked. A folder is therefore renamed only after checking
            // that nothing exists at the target.
            if( S_ISDIR( status.st_mode ) )
            {
                if( lstat( pTo, &status ) == 0 )
                {
                    return ErrorId_AlreadyExists;
                }
                return ::rename( pFrom, pTo ) == 0 ? ErrorId_Ok : getLastOsError();
            }
            // link fails when the target exists, which gives the no-replace guarantee. If the
            // unlink then fails, the file is reachable under both names.
            if( ::link( pFrom, pTo ) != 0 )
            {
                return getLastOsError();
            }
            return ::unlink( pFrom ) == 0 ? ErrorId_Ok : getLastOsError();
        }
    }

    void setNativeFileChangeCheck( NativeFileChangeCheck check )
    {
        s_changeCheck.store( check );
    }

    // A check returning 0 allows the change. Without a check installed, nothing is refused.
    bool isNativeFileChangeRefused( NativeFileChange change, const char* pPath, NativeFileHandle handle, uint64_t size )
    {
        const NativeFileChangeCheck check = s_changeCheck.load();
        const int32_t refusal = check != nullptr ? check( change, pPath, handle, size ) : 0;
        if( refusal != 0 )
        {
            errno = refusal;
            return true;
        }
        return false;
    }

    NativeFileHandleResult openNativeFileHandle( const char* pPath, FileAccessMode mode )
    {
        int flags;
        switch( mode )
        {
            // Read opens without creating. Write creates the file and truncates it. Append and
            // ReadWrite create the file but keep its contents.
            case FileAccessMode_Read:
                flags = O_RDONLY;
                break;
            case FileAccessMode_Write:
                flags = O_WRONLY | O_CREAT | O_TRUNC;
                break;
            case FileAccessMode_Append:
                flags = O_WRONLY | O_CREAT;
                break;
            case FileAccessMode_ReadWrite:
                flags = O_RDWR | O_CREAT;
                break;
            default:
                traceError( "[base] Unsupported FileAccessMode!\n" );
                return NativeFileHandleResult::failure( ErrorId_InvalidArgument, InvalidNativeFileHandle );
        }

        NativePathBuffer path;
        const ErrorId pathError = prepareOpenPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return NativeFileHandleResult::failure( pathError, InvalidNativeFileHandle );
        }
        const NativeFileHandleResult result = openPreparedPath( path.text, flags );
        // Append does not use O_APPEND; it only places the position at the end once, right after
        // opening.
        if( result.error == ErrorId_Ok && mode == FileAccessMode_Append )
        {
            if( ::lseek( int( result.value ), 0, SEEK_END ) < 0 )
            {
                const ErrorId error = getLastOsError();
                closeDescriptor( int( result.value ) );
                return NativeFileHandleResult::failure( error, InvalidNativeFileHandle );
            }
        }
        return result;
    }

    NativeFileHandleResult openNativeFileShared( const char* pPath, bool readOnly, bool /*shareWrite*/ )
    {
        // This platform has no share modes: other openers are never locked out.
        NativePathBuffer path;
        const ErrorId pathError = prepareOpenPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return NativeFileHandleResult::failure( pathError, InvalidNativeFileHandle );
        }
        // The shareWrite flag is ignored. A writable open creates the file but keeps what is in
        // it.
        return openPreparedPath( path.text, readOnly ? O_RDONLY : ( O_RDWR | O_CREAT ) );
    }

    NativeFileHandleResult createNewNativeFile( const char* pPath, bool ownerOnly )
    {
        NativePathBuffer path;
        const ErrorId pathError = prepareOpenPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return NativeFileHandleResult::failure( pathError, InvalidNativeFileHandle );
        }
        // Owner-only files get 0600, and either mode is further narrowed by the umask.
        const mode_t mode = ownerOnly ? mode_t( S_IRUSR | S_IWUSR ) : NewFileMode;
        int descriptor = -1;
        do
        {
            // The check repeats on each EINTR retry. A refusal breaks out with descriptor -1 and
            // the check's code in errno.
            if( isNativeFileChangeRefused( NativeFileChange_Open, path.text, InvalidNativeFileHandle ) )
            {
                break;
            }
            // O_EXCL fails with EEXIST if anything is already there, and O_NOFOLLOW refuses a link
            // as the last path part, so this call only ever opens a file it created itself.
            descriptor = ::open( path.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode );
        } while( descriptor < 0 && errno == EINTR );
        if( descriptor < 0 )
        {
            return NativeFileHandleResult::failure( getLastOsError(), InvalidNativeFileHandle );
        }
        return NativeFileHandleResult::success( descriptor );
    }

    NativeFileHandleResult openLockedNativeFile( const char* pPath )
    {
        NativePathBuffer path;
        const ErrorId pathError = prepareOpenPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return NativeFileHandleResult::failure( pathError, InvalidNativeFileHandle );
        }
        // Not truncated on opening: the file may be another process's, which must keep what it wrote.
        const NativeFileHandleResult opened = openPreparedPath( path.text, O_WRONLY | O_CREAT );
        if( opened.error != ErrorId_Ok )
        {
            return opened;
        }
        const int descriptor = int( opened.value );
        int locked;
        do
        {
            // The lock is non-blocking, so a file held by another process fails at once with
            // ErrorId_InUse.
            locked = ::flock( descriptor, LOCK_EX | LOCK_NB );
        } while( locked != 0 && errno == EINTR );
        ErrorId error = ErrorId_Ok;
        if( locked != 0 )
        {
            error = errno == EWOULDBLOCK ? ErrorId_InUse : getLastOsError();
        }
        else if( ::ftruncate( descriptor, 0 ) != 0 )
        {
            error = getLastOsError();
        }
        if( error != ErrorId_Ok )
        {
            closeDescriptor( descriptor );
            return NativeFileHandleResult::failure( error, InvalidNativeFileHandle );
        }
        return opened;
    }

    bool isSameNativeFile( NativeFileHandle handle, const char* pPath )
    {
        NativePathBuffer path;
        if( preparePlainPath( &path, pPath ) != ErrorId_Ok )
        {
            return false;
        }
        struct stat held;
        struct stat named;
        // Equal device and inode numbers mean the same file. stat follows links, so a link to the
        // open file matches it.
        return fstat( toDescriptor( handle ), &held ) == 0 && stat( path.text, &named ) == 0 &&
               held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    }

    ErrorId syncNativeDirectory( const char* pPath )
    {
        NativePathBuffer path;
        const ErrorId pathError = preparePlainPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return pathError;
        }
        // fsync on a folder makes its entries durable, such as names just created or renamed. The
        // open is read-only, so no change check runs.
        const int descriptor = openDescriptor( path.text, O_RDONLY | O_DIRECTORY );
        if( descriptor < 0 )
        {
            return getLastOsError();
        }
        const ErrorId error = ::fsync( descriptor ) == 0 ? ErrorId_Ok : getLastOsError();
        closeDescriptor( descriptor );
        return error;
    }

    ErrorId closeNativeHandle( NativeFileHandle handle )
    {
        const int descriptor = toDescriptor( handle );
        if( descriptor < 0 )
        {
            return ErrorId_InvalidArgument;
        }
        // EINTR is treated as closed, so callers never retry a close.
        if( ::close( descriptor ) != 0 && errno != EINTR )
        {
            return getLastOsError();
        }
        return ErrorId_Ok;
    }

    ErrorId flushNativeFile( NativeFileHandle handle )
    {
        return ::fsync( toDescriptor( handle ) ) == 0 ? ErrorId_Ok : getLastOsError();
    }

    NativeFileSizeResult getNativeFileSize( NativeFileHandle handle )
    {
        struct stat status;
        if( fstat( toDescriptor( handle ), &status ) != 0 )
        {
            return NativeFileSizeResult::failure( getLastOsError(), 0u );
        }
        // st_size is reported for any type of file, unlike fillStats, which reports it only for
        // regular files.
        return NativeFileSizeResult::success( uint64_t( status.st_size ) );
    }

    ErrorId getNativeFileStatsByHandle( NativeFileStats* pStats, NativeFileHandle handle )
    {
        *pStats = NativeFileStats{};
        struct stat status;
        if( fstat( toDescriptor( handle ), &status ) != 0 )
        {
            return getLastOsError();
        }
        fillStats( pStats, status );
        return ErrorId_Ok;
    }

    NativeFileTransfer readNativeFileAt( NativeFileHandle handle, uint64_t offset, void* pBuffer, uint64_t size )
    {
        if( size == 0u )
        {
            return NativeFileTransfer{ ErrorId_Ok, 0u };
        }
        // pread takes a signed off_t, so offsets above INT64_MAX are rejected.
        if( offset > uint64_t( INT64_MAX ) )
        {
            return NativeFileTransfer{ ErrorId_InvalidArgument, 0u };
        }
        const int descriptor = toDescriptor( handle );
        uint8_t* pBytes = static_cast< uint8_t* >( pBuffer );
        uint64_t total = 0u;
        while( total < size )
        {
            const uint64_t wanted = size - total < MaxTransferPerCall ? size - total : MaxTransferPerCall;
            const ssize_t count = ::pread( descriptor, pBytes + total, size_t( wanted ), off_t( offset + total ) );
            if( count < 0 )
            {
                if( errno == EINTR )
                {
                    continue;
                }
                return NativeFileTransfer{ getLastOsError(), total };
            }
            // End of file stops the loop with what was read. Example: a 10-byte file read at
            // offset 4 for 100 bytes gives 6 bytes and ErrorId_Ok, while a read at offset 10 gives
            // 0 bytes and ErrorId_EofReached.
            if( count == 0 )
            {
                break;
            }
            total += uint64_t( count );
        }
        return NativeFileTransfer{ total == 0u ? ErrorId_EofReached : ErrorId_Ok, total };
    }

    NativeFileTransfer writeNativeFileAt( NativeFileHandle handle, uint64_t offset, const void* pData, uint64_t size )
    {
        if( offset > uint64_t( INT64_MAX ) )
        {
            return NativeFileTransfer{ ErrorId_InvalidArgument, 0u };
        }
        const int descriptor = toDescriptor( handle );
        // An empty write neither asks the change check nor calls pwrite, and it returns ErrorId_Ok
        // with 0 bytes.
        if( size != 0u && isNativeFileChangeRefused( NativeFileChange_Write, nullptr, handle, size ) )
        {
            return NativeFileTransfer{ getLastOsError(), 0u };
        }
        const uint8_t* pBytes = static_cast< const uint8_t* >( pData );
        uint64_t total = 0u;
        while( total < size )
        {
            const uint64_t wanted = size - total < MaxTransferPerCall ? size - total : MaxTransferPerCall;
            const ssize_t count = ::pwrite( descriptor, pBytes + total, size_t( wanted ), off_t( offset + total ) );
            if( count < 0 )
            {
                if( errno == EINTR )
                {
                    continue;
                }
                return NativeFileTransfer{ getLastOsError(), total };
            }
            // A write that makes no progress ends with ErrorId_WriteError instead of repeating the
            // same call forever.
            if( count == 0 )
            {
                return NativeFileTransfer{ ErrorId_WriteError, total };
            }
            total += uint64_t( count );
        }
        return NativeFileTransfer{ ErrorId_Ok, total };
    }

    ErrorId getNativeFileStats( NativeFileStats* pStats, const char* pPath )
    {
        *pStats = NativeFileStats{};
        NativePathBuffer path;
        const ErrorId pathError = preparePlainPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return pathError;
        }
        struct stat status;
        // stat follows links, so a dangling link also reports exists false.
        if( ::stat( path.text, &status ) != 0 )
        {
            // A path that cannot be reached does not exist for the caller; that is not an error here.
            return ErrorId_Ok;
        }
        fillStats( pStats, status );
        return ErrorId_Ok;
    }

    bool isNativeSymbolicLink( const char* pPath )
    {
        NativePathBuffer path;
        struct stat status;
        // lstat examines the link itself, not what it points to.
        return preparePlainPath( &path, pPath ) == ErrorId_Ok && ::lstat( path.text, &status ) == 0 &&
               S_ISLNK( status.st_mode );
    }

    NativeFileAttributesResult getNativeFileAttributes( const char* pPath )
    {
        NativePathBuffer path;
        const ErrorId pathError = preparePlainPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return NativeFileAttributesResult::failure( pathError, 0u );
        }
        struct stat status;
        if( ::stat( path.text, &status ) != 0 )
        {
            return NativeFileAttributesResult::failure( getLastOsError(), 0u );
        }
        NativeFileAttributes attributes = 0u;
        if( S_ISDIR( status.st_mode ) )
        {
            attributes |= NativeFileAttribute_Directory;
        }
        if( !isWritableMode( status.st_mode ) )
        {
            attributes |= NativeFileAttribute_ReadOnly;
        }
        // Names that start with a dot are the hidden ones here; "." and ".." name folders, not hidden entries.
        const char* pName = findFileName( path.text );
        if( pName[ 0 ] == '.' && strcmp( pName, "." ) != 0 && strcmp( pName, ".." ) != 0 )
        {
            attributes |= NativeFileAttribute_Hidden;
        }
        // Devices, pipes and sockets count as System. Links are resolved by stat first, so a link
        // counts as whatever it names.
        if( !S_ISDIR( status.st_mode ) && !S_ISREG( status.st_mode ) )
        {
            attributes |= NativeFileAttribute_System;
        }
        return NativeFileAttributesResult::success( attributes );
    }

    ErrorId getNativeFileInfo( NativeFileInfo* pInfo, const char* pPath, uint32_t infoFlags )
    {
        if( pPath == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        // The name is cut from the caller's text without preparing the path. A request for the
        // name alone never touches the disk and succeeds even for a missing file.
        if( ( infoFlags & NativeFileInfoFlag_Name ) != 0u )
        {
            copyUtf8String( pInfo->name, sizeof( pInfo->name ), findFileName( pPath ) );
        }
        const uint32_t diskFlags = NativeFileInfoFlag_ModificationTime | NativeFileInfoFlag_Size |
                                   NativeFileInfoFlag_Writable | NativeFileInfoFlag_Exists;
        if( ( infoFlags & diskFlags ) == 0u )
        {
            return ErrorId_Ok;
        }
        NativePathBuffer path;
        const ErrorId pathError = preparePlainPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return pathError;
        }
        struct stat status;
        // Unlike getNativeFileStats, a path that cannot be reached is an error here.
        if( ::stat( path.text, &status ) != 0 )
        {
            return getLastOsError();
        }
        if( ( infoFlags & NativeFileInfoFlag_Size ) != 0u )
        {
            pInfo->size = S_ISREG( status.st_mode ) ? uint64_t( status.st_size ) : 0u;
        }
        if( ( infoFlags & NativeFileInfoFlag_Writable ) != 0u )
        {
            pInfo->writable = isWritableMode( status.st_mode );
        }
        if( ( infoFlags & NativeFileInfoFlag_ModificationTime ) != 0u )
        {
            pInfo->modificationTime = int64_t( status.st_mtim.tv_sec );
        }
        return ErrorId_Ok;
    }

    NativeFileTimeResult getNativeFileModificationTime( const char* pPath )
    {
        NativePathBuffer path;
        const ErrorId pathError = preparePlainPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return NativeFileTimeResult::failure( pathError, InvalidTimeSeconds );
        }
        struct stat status;
        if( ::stat( path.text, &status ) != 0 )
        {
            return NativeFileTimeResult::failure( getLastOsError(), InvalidTimeSeconds );
        }
        return NativeFileTimeResult::success( int64_t( status.st_mtim.tv_sec ) );
    }

    ErrorId touchNativeFile( const char* pPath )
    {
        NativePathBuffer path;
        ErrorId error = preparePlainPath( &path, pPath );
        if( error == ErrorId_Ok )
        {
            // Opening read-only requires the file to exist already and does not consult the change
            // check.
            const int descriptor = openDescriptor( path.text, O_RDONLY );
            if( descriptor < 0 )
            {
                error = getLastOsError();
            }
            else
            {
                // Only the last-write time changes; the access time stays.
                const struct timespec times[ 2 ] = { { 0, UTIME_OMIT }, { 0, UTIME_NOW } };
                if( futimens( descriptor, times ) != 0 )
                {
                    error = getLastOsError();
                }
                closeDescriptor( descriptor );
            }
        }
        if( error != ErrorId_Ok )
        {
            // Every failure is traced, including path preparation errors.
            traceError( "[os] touchNativeFile('%s') failed with error '%s'\n", pPath, getErrorText( error ) );
        }
        return error;
    }

    ErrorId setNativeFileTime( const char* pPath, int64_t secondsSince1970 )
    {
        NativePathBuffer path;
        const ErrorId pathError = preparePlainPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return pathError;
        }
        // Both the access time and the last-write time are set to the same whole second. A flags
        // value of 0 follows links.
        const struct timespec times[ 2 ] = { { time_t( secondsSince1970 ), 0 }, { time_t( secondsSince1970 ), 0 } };
        return utimensat( AT_FDCWD, path.text, times, 0 ) == 0 ? ErrorId_Ok : getLastOsError();
    }

    ErrorId setNativeFileWritable( const char* pPath, bool writable )
    {
        NativePathBuffer path;
        const ErrorId pathError = preparePlainPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return pathError;
        }
        struct stat status;
        if( ::stat( path.text, &status ) != 0 )
        {
            return getLastOsError();
        }
        // Read-only takes every write permission away; writable gives the owner's back. The rest stays.
        const mode_t permissions = status.st_mode & 07777;
        const mode_t newPermissions =
            writable ? ( permissions | S_IWUSR ) : ( permissions & ~mode_t( S_IWUSR | S_IWGRP | S_IWOTH ) );
        // When nothing would change, chmod is skipped.
        if( newPermissions == permissions )
        {
            return ErrorId_Ok;
        }
        return ::chmod( path.text, newPermissions ) == 0 ? ErrorId_Ok : getLastOsError();
    }

    ErrorId restrictNativeFileToOwner( const char* pPath )
    {
        NativePathBuffer path;
        const ErrorId pathError = preparePlainPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return pathError;
        }
        // Sets exactly 0600, which chmod does not narrow by the umask. Execute and special bits
        // are dropped too.
        return ::chmod( path.text, S_IRUSR | S_IWUSR ) == 0 ? ErrorId_Ok : getLastOsError();
    }

    ErrorId moveNativeFile( const char* pFromPath, const char* pToPath )
    {
        NativePathBuffer from;
        NativePathBuffer to;
        ErrorId error = prepareTwoPlainPaths( &from, pFromPath, &to, pToPath );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        if( isNativeFileChangeRefused( NativeFileChange_Rename, from.text, InvalidNativeFileHandle ) )
        {
            return getLastOsError();
        }
#if defined( SYS_renameat2 )
        // EINVAL, where the file system lacks the flag, and ENOSYS, where the kernel lacks the
        // call, fall back to link and unlink. Any other failure, such as EEXIST for an occupied
        // target, is returned as it is.
        if( ::syscall( SYS_renameat2, AT_FDCWD, from.text, AT_FDCWD, to.text, 1u /* RENAME_NOREPLACE */ ) == 0 )
        {
            return ErrorId_Ok;
        }
        if( errno != EINVAL && errno != ENOSYS )
        {
            return getLastOsError();
        }
#endif
        return moveWithoutReplacingByLink( from.text, to.text );
    }

    ErrorId replaceNativeFile( const char* pFromPath, const char* pToPath )
    {
        NativePathBuffer from;
        NativePathBuffer to;
        ErrorId error = prepareTwoPlainPaths( &from, pFromPath, &to, pToPath );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        if( isNativeFileChangeRefused( NativeFileChange_Rename, from.text, InvalidNativeFileHandle ) )
        {
            return getLastOsError();
        }
        // rename replaces an existing target in one step.
        return ::rename( from.text, to.text ) == 0 ? ErrorId_Ok : getLastOsError();
    }

    ErrorId copyNativeFile( const char* pFromPath, const char* pToPath )
    {
        NativePathBuffer from;
        NativePathBuffer to;
        ErrorId error = prepareTwoPlainPaths( &from, pFromPath, &to, pToPath );
        if( error != ErrorId_Ok )
        {
            return error;
        }

        // The source is opened read-only and not checked. The target open below creates the file,
        // so it is the one that consults the change check.
        const int source = openDescriptor( from.text, O_RDONLY );
        if( source < 0 )
        {
            return getLastOsError();
        }
        struct stat sourceStatus;
        if( fstat( source, &sourceStatus ) != 0 )
        {
            error = getLastOsError();
            closeDescriptor( source );
            return error;
        }
        struct stat targetStatus;
        if( S_ISDIR( sourceStatus.st_mode ) )
        {
            // A folder cannot be copied with this function, so a folder source is refused.
            error = ErrorId_NoPermission;
        }
        else if( ::stat( to.text, &targetStatus ) == 0 && targetStatus.st_dev == sourceStatus.st_dev &&
                 targetStatus.st_ino == sourceStatus.st_ino )
        {
            // Truncating the target would destroy the source.
            error = ErrorId_SharingViolation;
        }
        if( error != ErrorId_Ok )
        {
            closeDescriptor( source );
            return error;
        }

        const int target = openDescriptor( to.text, O_WRONLY | O_CREAT | O_TRUNC );
        if( target < 0 )
        {
            error = getLastOsError();
            closeDescriptor( source );
            return error;
        }
        error = copyDescriptorContents( source, target );
        if( error == ErrorId_Ok )
        {
            // The copy carries the source's permissions and last-write time along.
            const struct timespec times[ 2 ] = { sourceStatus.st_atim, sourceStatus.st_mtim };
            // The source's access time is carried over as well.
            if( fchmod( target, sourceStatus.st_mode & 07777 ) != 0 || futimens( target, times ) != 0 )
            {
                error = getLastOsError();
            }
        }
        // A failed close is reported only when nothing failed before it, so the first error wins.
        if( ::close( target ) != 0 && error == ErrorId_Ok && errno != EINTR )
        {
            error = getLastOsError();
        }
        closeDescriptor( source );
        return error;
    }

    ErrorId deleteNativeFile( const char* pPath )
    {
        NativePathBuffer path;
        const ErrorId pathError = preparePlainPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return tracePathTooLong( pathError, "[os] path name in deleteNativeFile is too long!\n" );
        }
        if( isNativeFileChangeRefused( NativeFileChange_Delete, path.text, InvalidNativeFileHandle ) )
        {
            return getLastOsError();
        }
        // unlink removes a link itself, never the file it points to.
        return ::unlink( path.text ) == 0 ? ErrorId_Ok : getLastOsError();
    }

    ErrorId mapNativeFile( NativeFileMapping* pMapping, NativeFileHandle handle, bool readOnly, uint64_t offset,
                           uint64_t size )
    {
        *pMapping = NativeFileMapping{};
        const int descriptor = toDescriptor( handle );
        if( descriptor < 0 )
        {
            return ErrorId_InvalidValue;
        }
        struct stat status;
        if( fstat( descriptor, &status ) != 0 )
        {
            return getLastOsError();
        }
        const uint64_t fileSize = uint64_t( status.st_size );
        // A size of 0 maps the rest of the file, so an offset at or past the end, including any
        // offset into an empty file, is rejected.
        if( size == 0u )
        {
            if( offset >= fileSize )
            {
                return ErrorId_InvalidArgument;
            }
            size = fileSize - offset;
        }
        // Rejects ranges whose end would overflow a signed 64-bit offset.
        if( offset > uint64_t( INT64_MAX ) || size > uint64_t( INT64_MAX ) - offset )
        {
            return ErrorId_InvalidArgument;
        }
        if( offset + size > fileSize )
        {
            // Touching a mapped page past the end of a file faults; a writable mapping grows the file instead.
            if( readOnly )
            {
                return ErrorId_InvalidArgument;
            }
            if( ftruncate( descriptor, off_t( offset + size ) ) != 0 )
            {
                return getLastOsError();
            }
        }

        const uint64_t pageSize = uint64_t( sysconf( _SC_PAGESIZE ) );
        // mmap needs a page-aligned offset. Example: with 4096-byte pages, offset 5000 and size
        // 100, the mapping starts at 4096 with length 1004, and the view begins 904 bytes into it.
        const uint64_t mappingOffset = offset - offset % pageSize;
        const uint64_t length = size + ( offset - mappingOffset );
        const int protection = readOnly ? PROT_READ : ( PROT_READ | PROT_WRITE );
        void* pBase = mmap( nullptr, size_t( length ), protection, MAP_SHARED, descriptor, off_t( mappingOffset ) );
        if( pBase == MAP_FAILED )
        {
            return getLastOsError();
        }
        pMapping->pView = static_cast< uint8_t* >( pBase ) + ( offset - mappingOffset );
        pMapping->size = size;
        // The aligned base and full length are kept because munmap must receive exactly what mmap
        // returned.
        pMapping->mappingHandle = NativeMappingHandle{ pBase, length };
        return ErrorId_Ok;
    }

    ErrorId unmapNativeFile( NativeFileMapping* pMapping )
    {
        // The view is cleared first. A mapping that is already unmapped has a null base and
        // returns ErrorId_Ok, so a second unmap does nothing.
        pMapping->pView = nullptr;
        pMapping->size = 0u;
        if( pMapping->mappingHandle.pBase == nullptr )
        {
            return ErrorId_Ok;
        }
        const int result = munmap( pMapping->mappingHandle.pBase, size_t( pMapping->mappingHandle.length ) );
        pMapping->mappingHandle = NativeMappingHandle{};
        return result == 0 ? ErrorId_Ok : getLastOsError();
    }
}
