/*
 * Builds whole-file and file-object operations on the native handle functions: open, size, read
 * and write at an offset, flush and close. Each free function opens a handle, does one transfer
 * and closes the handle again on every path, reporting the first error. NativeFile keeps one
 * handle, a position that read and write advance, and a sticky error. Once any call records an
 * error, reads and writes return 0 and flush returns that error until open is called again.
 */
#include "os/sources/global/native_file.h"

#include "os/sources/global/native_path.h"

#include <cstring>

namespace quor
{
    const char* getFileAccessModeName( FileAccessMode mode )
    {
        switch( mode )
        {
            case FileAccessMode_Read:
                return "read";
            case FileAccessMode_Write:
                return "write";
            case FileAccessMode_Append:
                return "append";
            case FileAccessMode_ReadWrite:
                return "read/write";
            default:
                // Values outside the four modes give null.
                return nullptr;
        }
    }

    NativeFileHandleResult openNativeFileCreatingFolders( const char* pPath, FileAccessMode mode )
    {
        const NativeFileHandleResult first = openNativeFileHandle( pPath, mode );
        // Read mode never creates folders, so a missing file stays an error.
        if( first.error == ErrorId_Ok || mode == FileAccessMode_Read )
        {
            return first;
        }
        // A path that can never be opened must not leave folders behind.
        NativePathBuffer path;
        const ErrorId pathError = prepareOpenPath( &path, pPath );
        if( pathError != ErrorId_Ok )
        {
            return NativeFileHandleResult::failure( pathError, InvalidNativeFileHandle );
        }

        // The folder part: everything up to and including the last separator.
        char* pLastSeparator = strrchr( path.text, '/' );
        // A path without any '/' has no folder part to create, and a relative one is refused as
        // well.
        if( pLastSeparator == nullptr || !isAbsoluteNativePath( path.text ) )
        {
            return NativeFileHandleResult::failure( ErrorId_InvalidArgument, InvalidNativeFileHandle );
        }
        // Cutting after the separator keeps the trailing '/', as createNativeDirectoryChain takes
        // a folder text ending in one; for "/a/b/f.txt" it receives "/a/b/".
        pLastSeparator[ 1 ] = '\0';
        const ErrorId error = createNativeDirectoryChain( path.text );
        if( error != ErrorId_Ok )
        {
            return NativeFileHandleResult::failure( error, InvalidNativeFileHandle );
        }
        // The retry uses the caller's path, not the prepared copy that was cut.
        return openNativeFileHandle( pPath, mode );
    }

    MemoryRangeResult readWholeNativeFile( const char* pPath, MemoryAllocator* pAllocator, uint64_t alignment,
                                           const char* pAllocationName )
    {
        const NativeFileHandleResult file = openNativeFileHandle( pPath, FileAccessMode_Read );
        if( file.error != ErrorId_Ok )
        {
            return MemoryRangeResult::failure( file.error );
        }
        const NativeFileSizeResult size = getNativeFileSize( file.value );
        if( size.error != ErrorId_Ok )
        {
            closeNativeHandle( file.value );
            return MemoryRangeResult::failure( size.error );
        }
        // The block is taken before any read, so every later failure has to free it; on success
        // the caller owns the returned range.
        void* pData = pAllocator->allocate( size.value, alignment, 0u, pAllocationName );
        if( pData == nullptr )
        {
            closeNativeHandle( file.value );
            return MemoryRangeResult::failure( ErrorId_OutOfMemory );
        }
        ErrorId error = ErrorId_Ok;
        // An empty file skips the read and yields a range of size 0.
        if( size.value != 0u )
        {
            const NativeFileTransfer transfer = readNativeFileAt( file.value, 0u, pData, size.value );
            error = transfer.error;
            if( error == ErrorId_Ok && transfer.bytes != size.value )
            {
                // The file shrank while it was read: the rest of the block would be undefined bytes.
                error = ErrorId_EofReached;
            }
        }
        // The handle is closed before the block is freed or returned, so no path leaves it open.
        closeNativeHandle( file.value );
        if( error != ErrorId_Ok )
        {
            pAllocator->free( pData, 0u );
            return MemoryRangeResult::failure( error );
        }
        return MemoryRangeResult::success( MemoryRange{ pData, size.value } );
    }

    ErrorId readWholeNativeFileIntoBuffer( ByteArray* pArray, const char* pPath )
    {
        const NativeFileHandleResult file = openNativeFileHandle( pPath, FileAccessMode_Read );
        if( file.error != ErrorId_Ok )
        {
            return file.error;
        }
        const NativeFileSizeResult size = getNativeFileSize( file.value );
        if( size.error != ErrorId_Ok )
        {
            closeNativeHandle( file.value );
            return size.error;
        }
        if( size.value > pArray->capacity )
        {
            const uint64_t oldCapacity = pArray->capacity;
            // Growing needs a grow function that succeeds and leaves a capacity of at least the
            // file size; otherwise the handle is closed and OutOfMemory is returned.
            if( pArray->growFunction == nullptr || !pArray->growFunction( pArray, size.value ) ||
                pArray->capacity < size.value )
            {
                closeNativeHandle( file.value );
                return ErrorId_OutOfMemory;
            }
            // Only the newly added bytes, from the old capacity up to the new one, are zeroed.
            memset( pArray->pData + oldCapacity, 0, size_t( pArray->capacity - oldCapacity ) );
        }
        pArray->count = size.value;
        ErrorId error = ErrorId_Ok;
        if( size.value != 0u )
        {
            const NativeFileTransfer transfer = readNativeFileAt( file.value, 0u, pArray->pData, size.value );
            error = transfer.error;
            if( error == ErrorId_Ok && transfer.bytes != size.value )
            {
                error = ErrorId_EofReached;
            }
        }
        closeNativeHandle( file.value );
        return error;
    }

    ErrorId writeWholeNativeFile( const char* pPath, const void* pData, uint64_t size )
    {
        const NativeFileHandleResult file = openNativeFileHandle( pPath, FileAccessMode_Write );
        if( file.error != ErrorId_Ok )
        {
            return file.error;
        }
        ErrorId error = ErrorId_Ok;
        if( size != 0u )
        {
            error = writeNativeFileAt( file.value, 0u, pData, size ).error;
        }
        const ErrorId closeError = closeNativeHandle( file.value );
        // A write error wins over a close error; the close error is reported only when the write
        // succeeded or was skipped for size 0.
        return error != ErrorId_Ok ? error : closeError;
    }

    bool nativeFileExists( const char* pPath )
    {
        NativeFileStats stats;
        // A failed stats query counts as not existing, the same as a file that is missing.
        return getNativeFileStats( &stats, pPath ) == ErrorId_Ok && stats.exists;
    }

    bool nativeFileIsWritable( const char* pPath )
    {
        NativeFileStats stats;
        return getNativeFileStats( &stats, pPath ) == ErrorId_Ok && stats.writable;
    }

    NativeFile::NativeFile() : m_handle( InvalidNativeFileHandle ), m_position( 0u ), m_error( ErrorId_Ok ) {}

    NativeFile::~NativeFile()
    {
        close();
    }

    bool NativeFile::open( const char* pPath, FileAccessMode mode )
    {
        close();
        // The error is reset after close, so a failure while closing the previous handle does not
        // carry over to the new file.
        m_error = ErrorId_Ok;
        const NativeFileHandleResult result = openNativeFileHandle( pPath, mode );
        m_handle = result.value;
        m_position = 0u;
        m_error = result.error;
        return result.error == ErrorId_Ok;
    }

    void NativeFile::close()
    {
        if( m_handle == InvalidNativeFileHandle )
        {
            return;
        }
        // The handle is marked invalid even when closing fails, so a second close does nothing.
        recordError( closeNativeHandle( m_handle ) );
        m_handle = InvalidNativeFileHandle;
    }

    void NativeFile::recordError( ErrorId error )
    {
        // Only the first error is kept; later ones are dropped.
        if( m_error == ErrorId_Ok )
        {
            m_error = error;
        }
    }

    uint64_t NativeFile::readAt( void* pBuffer, uint64_t size, uint64_t offset )
    {
        if( m_error != ErrorId_Ok )
        {
            return 0u;
        }
        const NativeFileTransfer transfer = readNativeFileAt( m_handle, offset, pBuffer, size );
        // The position moves by the bytes actually read, even when the transfer fails part way;
        // for example, offset 100 with 40 bytes read leaves it at 140.
        m_position = offset + transfer.bytes;
        recordError( transfer.error );
        return transfer.bytes;
    }

    uint64_t NativeFile::read( void* pBuffer, uint64_t size )
    {
        // Sequential reads continue where the last read or write at any offset ended.
        return readAt( pBuffer, size, m_position );
    }

    uint64_t NativeFile::writeAt( const void* pData, uint64_t size, uint64_t offset )
    {
        // A zero-size write returns 0 without reaching the system and leaves the position
        // unchanged.
        if( m_error != ErrorId_Ok || size == 0u )
        {
            return 0u;
        }
        const NativeFileTransfer transfer = writeNativeFileAt( m_handle, offset, pData, size );
        m_position = offset + transfer.bytes;
        recordError( transfer.error );
        return transfer.bytes;
    }

    uint64_t NativeFile::write( const void* pData, uint64_t size )
    {
        return writeAt( pData, size, m_position );
    }

    ErrorId NativeFile::flush()
    {
        if( m_error != ErrorId_Ok )
        {
            return m_error;
        }
        const ErrorId error = flushNativeFile( m_handle );
        recordError( error );
        return error;
    }

    uint64_t NativeFile::getSize()
    {
        // Unlike the transfers, the size is queried even after an error; a failure here is
        // recorded like any other.
        const NativeFileSizeResult result = getNativeFileSize( m_handle );
        recordError( result.error );
        return result.value;
    }

    uint64_t NativeFile::getPosition() const
    {
        // After an error the position reads as 0, whatever was transferred before.
        return m_error != ErrorId_Ok ? 0u : m_position;
    }
}
