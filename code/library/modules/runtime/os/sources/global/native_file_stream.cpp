/*
 * Adapts native file handles to the ReadStream and WriteStream interfaces through callbacks that
 * the streams reach through their base. The read stream refills its 2,048-byte buffer with one
 * positional read at fileOffset and shows it as a window whose stream offset is that same file
 * offset. Seeking only moves fileOffset and shows an empty window. The write stream stages bytes
 * in its buffer, and its flush callback writes them at fileOffset. Both constructors run construct
 * before open, because open and close read handle and ownsHandle; ownsHandle decides whether close
 * releases the handle.
 */
#include "base/sources/global/trace.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/native_path.h"

namespace quor
{
    namespace
    {
        const char* const s_readStreamName = "NativeFileReadStream";
        const char* const s_writeStreamName = "NativeFileWriteStream";

        // Reads up to BufferSize bytes at fileOffset. Example: a 3,000-byte file gives 2,048
        // bytes, then 952 bytes, and leaves fileOffset at 3,000; a further refill reads nothing at
        // the end, so the stream's error becomes the read's error (EofReached) and 0 is returned.
        uint64_t refillNativeFileReadStream( ReadStream* pBase )
        {
            NativeFileReadStream* pStream = static_cast< NativeFileReadStream* >( pBase );
            const NativeFileTransfer transfer = readNativeFileAt( pStream->handle, pStream->fileOffset, pStream->buffer,
                                                                  NativeFileReadStream::BufferSize );
            if( transfer.error != ErrorId_Ok )
            {
                pStream->setError( transfer.error );
                return 0u;
            }
            // The window is shown at the old fileOffset before it moves on, so the window's first
            // byte keeps the stream offset of its file offset.
            pStream->showWindow( ReadWindow{ pStream->buffer, transfer.bytes, pStream->fileOffset } );
            pStream->fileOffset += transfer.bytes;
            return transfer.bytes;
        }

        // No bytes are read here: the window shows nothing at absoluteOffset, and fileOffset is
        // where the next refill reads, so a seek costs no system call.
        uint64_t seekNativeFileReadStream( ReadStream* pBase, uint64_t absoluteOffset )
        {
            NativeFileReadStream* pStream = static_cast< NativeFileReadStream* >( pBase );
            pStream->fileOffset = absoluteOffset;
            pStream->showWindow( ReadWindow{ pStream->buffer, 0u, absoluteOffset } );
            return 0u;
        }

        // Writes the staged bytes at fileOffset. Bytes that a failed write leaves behind are dropped with the
        // stream's error, so the bytes taken are always the whole window.
        uint64_t flushNativeFileWriteStream( WriteStream* pBase, uint64_t /*wanted*/ )
        {
            NativeFileWriteStream* pStream = static_cast< NativeFileWriteStream* >( pBase );
            const uint64_t staged = pStream->position;
            // Nothing staged means no system call at all.
            if( staged == 0u )
            {
                return 0u;
            }
            const NativeFileTransfer transfer =
                writeNativeFileAt( pStream->handle, pStream->fileOffset, pStream->buffer, staged );
            if( transfer.error != ErrorId_Ok )
            {
                // Bytes that did reach the file still move fileOffset; position 0 drops the rest
                // of the staged bytes.
                pStream->fileOffset += transfer.bytes;
                pStream->position = 0u;
                pStream->setError( transfer.error );
                return staged;
            }
            pStream->fileOffset += transfer.bytes;
            // After a full write the whole buffer is shown again for the next bytes.
            pStream->showWindow( pStream->buffer, NativeFileWriteStream::BufferSize );
            return transfer.bytes;
        }
    }

    NativeFileReadStream::NativeFileReadStream() : ReadStream{}
    {
        construct( this );
    }

    NativeFileReadStream::NativeFileReadStream( const char* pPath ) : ReadStream{}
    {
        construct( this );
        open( pPath );
    }

    NativeFileReadStream::~NativeFileReadStream()
    {
        close();
    }

    // Starts with an empty window at offset 0 and no handle; ownsHandle false keeps a later close
    // from releasing anything.
    NativeFileReadStream* NativeFileReadStream::construct( NativeFileReadStream* pStream )
    {
        pStream->ReadStream::open( ReadWindow{ pStream->buffer, 0u, 0u }, &refillNativeFileReadStream,
                                   &seekNativeFileReadStream, s_readStreamName );
        pStream->ownsHandle = false;
        pStream->handle = InvalidNativeFileHandle;
        pStream->fileOffset = 0u;
        return pStream;
    }

    // close comes first, so reopening a stream releases the handle it owned; the base stream
    // restarts at offset 0. On failure the stream stays closed with the open error set.
    bool NativeFileReadStream::open( const char* pPath )
    {
        close();
        ReadStream::open( ReadWindow{ buffer, 0u, 0u }, &refillNativeFileReadStream, &seekNativeFileReadStream,
                          s_readStreamName );
        fileOffset = 0u;
        const NativeFileHandleResult result = openNativeFileHandle( pPath, FileAccessMode_Read );
        if( result.error != ErrorId_Ok )
        {
            traceDebug( "[base] Could not open file '%s' error=%s!\n", pPath, getErrorText( result.error ) );
            setError( result.error );
            return false;
        }
        handle = result.value;
        ownsHandle = true;
        return true;
    }

    // The window starts at startOffset so that stream offsets stay file offsets; ownsHandle false
    // leaves the handle open after close.
    void NativeFileReadStream::openOnHandle( NativeFileHandle fileHandle, uint64_t startOffset )
    {
        close();
        ReadStream::open( ReadWindow{ buffer, 0u, startOffset }, &refillNativeFileReadStream, &seekNativeFileReadStream,
                          s_readStreamName );
        handle = fileHandle;
        ownsHandle = false;
        fileOffset = startOffset;
    }

    // Answers 0 with the stream's error set when the size cannot be read, so a 0 needs the error
    // checked to tell it from an empty file.
    uint64_t NativeFileReadStream::getFileSize()
    {
        const NativeFileSizeResult result = getNativeFileSize( handle );
        if( result.error != ErrorId_Ok )
        {
            setError( result.error );
            return 0u;
        }
        return result.value;
    }

    // Only the handle is dropped; the buffer, window and error are left as they are.
    void NativeFileReadStream::close()
    {
        if( handle != InvalidNativeFileHandle && ownsHandle )
        {
            closeNativeHandle( handle );
        }
        handle = InvalidNativeFileHandle;
        ownsHandle = false;
    }

    NativeFileWriteStream::NativeFileWriteStream() : WriteStream{}
    {
        construct( this );
    }

    NativeFileWriteStream::NativeFileWriteStream( const char* pPath, bool append ) : WriteStream{}
    {
        construct( this );
        open( pPath, append );
    }

    NativeFileWriteStream::~NativeFileWriteStream()
    {
        close();
    }

    NativeFileWriteStream* NativeFileWriteStream::construct( NativeFileWriteStream* pStream )
    {
        pStream->WriteStream::open( nullptr, 0u, nullptr, nullptr );
        pStream->handle = InvalidNativeFileHandle;
        pStream->fileOffset = 0u;
        pStream->ownsHandle = false;
        return pStream;
    }

    // close first, so bytes staged for a previous file are flushed before its handle goes.
    bool NativeFileWriteStream::open( const char* pPath, bool append )
    {
        close();
        WriteStream::open( buffer, BufferSize, &flushNativeFileWriteStream, s_writeStreamName );
        fileOffset = 0u;
        const NativeFileHandleResult result =
            openNativeFileHandle( pPath, append ? FileAccessMode_Append : FileAccessMode_Write );
        if( result.error != ErrorId_Ok )
        {
            traceDebug( "[base] Could not open file '%s' error=%s!\n", pPath, getErrorText( result.error ) );
            setError( result.error );
            return false;
        }
        // Writes go to fileOffset, not the handle's own position, so appending starts at the
        // current size: a 500-byte file gets its first flushed byte at offset 500.
        if( append )
        {
            const NativeFileSizeResult size = getNativeFileSize( result.value );
            if( size.error != ErrorId_Ok )
            {
                // The handle is not stored yet, so it is closed here or it would stay open.
                closeNativeHandle( result.value );
                setError( size.error );
                return false;
            }
            fileOffset = size.value;
        }
        handle = result.value;
        ownsHandle = true;
        return true;
    }

    void NativeFileWriteStream::openOnHandle( NativeFileHandle fileHandle, uint64_t startOffset )
    {
        close();
        WriteStream::open( buffer, BufferSize, &flushNativeFileWriteStream, s_writeStreamName );
        handle = fileHandle;
        ownsHandle = false;
        fileOffset = startOffset;
    }

    // The staged bytes land at the old offset first: 100 bytes staged at 0 and then seek( 4096 )
    // write bytes 0 to 99, and the next flush writes at 4096.
    void NativeFileWriteStream::seek( uint64_t offset )
    {
        flush( 0u );
        fileOffset = offset;
    }

    // An earlier stream error returns before the system flush, so a stream that lost bytes is
    // never reported as made durable.
    ErrorId NativeFileWriteStream::flushToDisk()
    {
        flush( 0u );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        const ErrorId flushError = flushNativeFile( handle );
        setError( flushError );
        return flushError;
    }

    // A closed stream has nothing to flush; an open one flushes staged bytes even on a borrowed
    // handle, which then stays open.
    void NativeFileWriteStream::close()
    {
        if( handle == InvalidNativeFileHandle )
        {
            return;
        }
        flush( 0u );
        if( ownsHandle )
        {
            // A failed close does not fail the stream's close.
            closeNativeHandle( handle );
        }
        handle = InvalidNativeFileHandle;
        ownsHandle = false;
    }
}
