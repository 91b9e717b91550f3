/*
 * Adapts the generic ReadStream and WriteStream to files reached through FileSystem's synchronous
 * calls. Each stream keeps its own buffer and a file offset that it advances itself, because every
 * read and write names its position explicitly. Reads go through the refill callback, which fills
 * the buffer at fileOffset and shows it as the next window; seeking only moves fileOffset. Writes
 * gather bytes in the buffer, and the flush callback writes them at fileOffset. A handle of 0
 * means no file: open and openOnHandle always close the previous file first, and close only closes
 * handles the stream opened itself.
 */
#include "file/sources/global/file_system.h"

namespace quor
{
    namespace
    {
        const char* const s_readStreamName = "FileReadStream";
        const char* const s_writeStreamName = "FileWriteStream";

        uint64_t refillFileReadStream( ReadStream* pBase )
        {
            FileReadStream* pStream = static_cast< FileReadStream* >( pBase );
            // A handle of 0 means the stream was never opened or has been closed, so a refill then
            // fails with InvalidState and supplies nothing.
            if( pStream->handle == 0u )
            {
                pStream->setError( ErrorId_InvalidState );
                return 0u;
            }
            // Reads up to one full buffer starting at fileOffset. The read does not depend on
            // where the previous window ended, so a seek needs no other state.
            const Result< uint64_t > read = FileSystem::readFileSync(
                pStream->pFileSystem, pStream->handle, MemoryRange{ pStream->buffer, FileReadStream::BufferSize },
                pStream->fileOffset );
            // A read that succeeds but returns zero bytes is reported as EofReached, so callers
            // see one error for end of file.
            if( read.error != ErrorId_Ok || read.value == 0u )
            {
                pStream->setError( read.error != ErrorId_Ok ? read.error : ErrorId_EofReached );
                return 0u;
            }
            // The window starts at the offset before it is advanced. For example, with fileOffset
            // 8192 and 4096 bytes read, the window covers file bytes 8192 to 12287 and fileOffset
            // becomes 12288.
            pStream->showWindow( ReadWindow{ pStream->buffer, read.value, pStream->fileOffset } );
            pStream->fileOffset += read.value;
            return read.value;
        }

        uint64_t seekFileReadStream( ReadStream* pBase, uint64_t absoluteOffset )
        {
            FileReadStream* pStream = static_cast< FileReadStream* >( pBase );
            pStream->fileOffset = absoluteOffset;
            // The empty window at the new offset makes the next read call refill, which then reads
            // from absoluteOffset. Returning 0 reports that no bytes are buffered yet.
            pStream->showWindow( ReadWindow{ pStream->buffer, 0u, absoluteOffset } );
            return 0u;
        }

        // A failed write drops the staged bytes with the stream's error, so the bytes taken are the whole window.
        uint64_t flushFileWriteStream( WriteStream* pBase, uint64_t /*wanted*/ )
        {
            FileWriteStream* pStream = static_cast< FileWriteStream* >( pBase );
            // position counts the bytes staged since the window was last shown, so it is read
            // before showWindow resets the window.
            const uint64_t staged = pStream->position;
            // The whole buffer is offered again before the write, so later writes have room even
            // when this write fails.
            pStream->showWindow( pStream->buffer, FileWriteStream::BufferSize );
            if( staged == 0u )
            {
                return 0u;
            }
            const Result< uint64_t > written = FileSystem::writeFileSync(
                pStream->pFileSystem, pStream->handle, MemoryRange{ pStream->buffer, staged }, pStream->fileOffset );
            // The offset advances by the count the file system reports, so the next flush
            // continues after whatever part did reach the file.
            pStream->fileOffset += written.value;
            if( written.error != ErrorId_Ok )
            {
                pStream->setError( written.error );
            }
            return staged;
        }
    }

    FileReadStream::FileReadStream() : ReadStream{}, pFileSystem( nullptr ), handle( 0u ), ownsHandle( false ), fileOffset( 0u )
    {
        // A default-constructed stream already has a valid empty window, so a read before open
        // goes to refill and fails cleanly on handle 0.
        ReadStream::open( ReadWindow{ buffer, 0u, 0u }, &refillFileReadStream, &seekFileReadStream, s_readStreamName );
    }

    FileReadStream::~FileReadStream()
    {
        close();
    }

    bool FileReadStream::open( FileSystem* pFileSystemToUse, const char* pPath )
    {
        // Closing first releases a handle this stream owned from an earlier open before the new
        // file replaces it.
        close();
        ReadStream::open( ReadWindow{ buffer, 0u, 0u }, &refillFileReadStream, &seekFileReadStream, s_readStreamName );
        pFileSystem = pFileSystemToUse;
        fileOffset = 0u;
        const Result< FileHandle > opened = FileSystem::openFileSync( pFileSystem, pPath, 0u, false );
        // On failure the handle stays 0, so later refills fail with InvalidState rather than
        // reading an old file.
        if( !opened.isOk() )
        {
            setError( opened.error );
            return false;
        }
        handle = opened.value;
        // ownsHandle makes close() close this handle; openOnHandle leaves it false.
        ownsHandle = true;
        return true;
    }

    void FileReadStream::openOnHandle( FileSystem* pFileSystemToUse, FileHandle fileHandle, uint64_t startOffset )
    {
        close();
        // The window starts at startOffset, so the positions the stream reports match offsets in
        // the file.
        ReadStream::open( ReadWindow{ buffer, 0u, startOffset }, &refillFileReadStream, &seekFileReadStream,
                          s_readStreamName );
        pFileSystem = pFileSystemToUse;
        handle = fileHandle;
        ownsHandle = false;
        fileOffset = startOffset;
    }

    void FileReadStream::close()
    {
        // Borrowed handles are only forgotten; their owner closes them.
        if( handle != 0u && ownsHandle )
        {
            FileSystem::closeFileSync( pFileSystem, handle );
        }
        handle = 0u;
        ownsHandle = false;
    }

    FileWriteStream::FileWriteStream()
        : WriteStream{}, pFileSystem( nullptr ), handle( 0u ), ownsHandle( false ), fileOffset( 0u )
    {
        // The stream has no buffer or flush callback until one of the open calls supplies them.
        WriteStream::open( nullptr, 0u, nullptr, nullptr );
    }

    FileWriteStream::~FileWriteStream()
    {
        close();
    }

    bool FileWriteStream::open( FileSystem* pFileSystemToUse, const char* pPath, bool append, bool createFolders )
    {
        close();
        WriteStream::open( buffer, BufferSize, &flushFileWriteStream, s_writeStreamName );
        pFileSystem = pFileSystemToUse;
        fileOffset = 0u;
        const Result< FileHandle > opened =
            FileSystem::openFileSync( pFileSystem, pPath, append ? 2u : 1u, createFolders );
        if( !opened.isOk() )
        {
            setError( opened.error );
            return false;
        }
        if( append )
        {
            // Writes are positional, so appending means starting at the current file size, which
            // is read here.
            const Result< FileStats > stats = FileSystem::getFileStatsSync( pFileSystem, opened.value );
            if( !stats.isOk() )
            {
                // The handle is not stored yet, so close() would not see it; it is closed here
                // explicitly.
                FileSystem::closeFileSync( pFileSystem, opened.value );
                setError( stats.error );
                return false;
            }
            fileOffset = stats.value.size;
        }
        handle = opened.value;
        ownsHandle = true;
        return true;
    }

    void FileWriteStream::openOnHandle( FileSystem* pFileSystemToUse, FileHandle fileHandle )
    {
        close();
        WriteStream::open( buffer, BufferSize, &flushFileWriteStream, s_writeStreamName );
        pFileSystem = pFileSystemToUse;
        handle = fileHandle;
        ownsHandle = false;
        // Writing through a borrowed handle always starts at file offset 0.
        fileOffset = 0u;
    }

    void FileWriteStream::close()
    {
        // A stream that was never opened, or is already closed, has nothing to flush.
        if( handle == 0u )
        {
            return;
        }
        // Staged bytes must be written before the handle goes away, otherwise they are lost. The
        // flush callback ignores the argument 0.
        flush( 0u );
        if( ownsHandle )
        {
            FileSystem::closeFileSync( pFileSystem, handle );
        }
        handle = 0u;
        ownsHandle = false;
    }
}
