/*
 * Serves read, open, close and stats commands from the entries of a zip archive, which is itself
 * read through the file system's archive queue. `serveCommand()` resolves each pending command to
 * an entry and turns reads into pooled requests on the archive's read list. `updateMounted()`
 * sorts those requests and gives each to a slot that works on one entry at a time. A stored entry
 * is read straight into the caller's buffer; a deflated one is inflated from chunks read into the
 * slot's input buffer. Skipped output goes to a shared scratch area. Each read's completion comes
 * back through `completeRead()`, and the next `updateMounted()` goes on from there.
 * `readDirectoryTask()` and `unmountTask()` run as tasks and report through `taskDone` and the
 * notifier. Slots come from `createSlots()` and go with `releaseArchive()`.
 */
#include "file/sources/global/zip_archive_device.h"

#include "base/sources/global/trace.h"
#include "file/sources/global/file_system_internal.h"
#include "os/sources/global/event_notifier.h"
#include "os/sources/global/native_file.h"

#include <algorithm>
#include <cstring>

namespace quor::zip
{
    namespace
    {
        // The most output one inflate step throws away while skipping towards a request's
        // position.
        constexpr uint64_t ScratchSize = 65536u;
        // Skipped bytes of deflated entries land here; nobody reads them.
        uint8_t s_scratch[ ScratchSize ];

        // Casts a list node back to its request, so the node must be the request's first member.
        FileArchiveReadCommand* toRequest( ListNode* pNode ) { return reinterpret_cast< FileArchiveReadCommand* >( pNode ); }
        // Entries are carried as pointer + 1, so 0 can mean no entry; this undoes that shift.
        const ZipFileEntry* toEntry( uint64_t value ) { return reinterpret_cast< const ZipFileEntry* >( value - 1u ); }

        // The release store publishes the task's results (`taskResult`, and on success the
        // directory and file) to whoever reads `taskDone` with acquire.
        void signalDone( FileArchive* pArchive )
        {
            pArchive->taskDone.store( true, std::memory_order_release );
            pArchive->pFileSystem->pNotifier->signal();
        }

        // Only appends to the finished list; callers must already have taken the command off any
        // other list.
        void finishCommand( FileArchive* pArchive, FileCommand* pCommand, ErrorId error )
        {
            pCommand->error = error;
            pArchive->finished.pushBack( &pCommand->links );
        }

        void freeWholeData( FileCommand* pCommand )
        {
            if( pCommand->kind == FileCommandKind_ReadWholeFile && pCommand->buffer.pData != nullptr )
            {
                pCommand->pDataAllocator->free( pCommand->buffer.pData, 0u );
                pCommand->buffer = MemoryRange{};
            }
        }

        // The request's command ends with the error (its data goes when it failed); the request returns to its pool.
        void finishRequest( FileArchive* pArchive, ZipReadSlot* pSlot, ErrorId error )
        {
            // The slot is freed for its next request before the command is finished.
            FileArchiveReadCommand* pRequest = pSlot->pCurrent;
            pSlot->pCurrent = nullptr;
            FileCommand* pCommand = pRequest->pCommand;
            // Only a partial read reports a byte count; a whole read's size is already that of its
            // buffer.
            if( error == ErrorId_Ok && pCommand->kind == FileCommandKind_ReadFile )
            {
                pCommand->bytesDone = pRequest->bytesDone;
            }
            if( error != ErrorId_Ok )
            {
                freeWholeData( pCommand );
            }
            finishCommand( pArchive, pCommand, error );
            pArchive->pFileSystem->archiveReadCommands.free( pRequest );
        }

        // Takes the stream back to the entry's first byte. Buffered input is dropped and both
        // counts restart at 0, so the next `setOutput()` skips from the start again. Without a
        // ready stream only the counts change.
        void resetStream( ZipReadSlot* pSlot )
        {
            if( pSlot->inflateReady )
            {
                inflateReset( &pSlot->stream );
            }
            pSlot->stream.avail_in = 0u;
            pSlot->compressedCount = 0u;
            pSlot->uncompressedCount = 0u;
        }

        void endStream( ZipReadSlot* pSlot )
        {
            if( pSlot->inflateReady )
            {
                inflateEnd( &pSlot->stream );
                pSlot->inflateReady = false;
            }
        }

        // The slot's output: the request's buffer once the stream has reached the wanted position, else the
        // scratch area for the next piece to skip.
        void setOutput( ZipReadSlot* pSlot )
        {
            // `wanted` is how far into the entry the request has got. For example, position 100000
            // with nothing done and a stream at 0 gives a 65536-byte skip, then 34464 bytes, and
            // after that the output goes to the caller's buffer.
            FileArchiveReadCommand* pRequest = pSlot->pCurrent;
            const uint64_t wanted = pRequest->position + pRequest->bytesDone;
            if( pSlot->uncompressedCount == wanted )
            {
                pSlot->discarding = false;
                pSlot->stream.next_out = static_cast< Bytef* >( pRequest->pBuffer ) + pRequest->bytesDone;
                pSlot->stream.avail_out = uInt( pRequest->byteCount - pRequest->bytesDone );
            }
            else
            {
                pSlot->discarding = true;
                const uint64_t skip = wanted - pSlot->uncompressedCount;
                pSlot->stream.next_out = s_scratch;
                pSlot->stream.avail_out = uInt( skip < ScratchSize ? skip : ScratchSize );
            }
        }

        // A read of the zip file through the archive queue; false when no command is free.
        bool issueRead( FileArchive* pArchive, ZipReadSlot* pSlot, void* pBuffer, uint64_t count, uint64_t offset )
        {
            // The user data carries the archive and the slot, so that the read's completion can be
            // routed back to this slot.
            FileSystem* pFileSystem = pArchive->pFileSystem;
            FileCommand* pRead = FileSystem::createCommand(
                pFileSystem->pArchiveQueue, FileCommandKind_ReadFile,
                FileCommandUserData{ { reinterpret_cast< uint64_t >( pArchive ), reinterpret_cast< uint64_t >( pSlot ) } },
                pArchive->file, nullptr );
            if( pRead == nullptr )
            {
                return false;
            }
            pRead->buffer = MemoryRange{ pBuffer, count };
            pRead->position = offset;
            // A set `pIssuedRead` marks the slot as waiting; `updateMounted()` does not touch the
            // slot again until `completeRead()` clears it.
            pSlot->pIssuedRead = pRead;
            FileArchiveStatistics& statistics = pFileSystem->archiveStatistics;
            ++statistics.readCount;
            statistics.bytes += count;
            // Seeks are counted against where the previous read ended. For example, a read at 1500
            // after one that ended at 1000 counts as a 500-byte forward seek.
            if( offset > pArchive->lastReadEnd )
            {
                ++statistics.forwardSeeks;
                statistics.forwardSeekDistance += offset - pArchive->lastReadEnd;
            }
            else if( offset < pArchive->lastReadEnd )
            {
                ++statistics.backwardSeeks;
                statistics.backwardSeekDistance += pArchive->lastReadEnd - offset;
            }
            pArchive->lastReadEnd = offset + count;
            FileSystem::submitCommand( pFileSystem->pArchiveQueue, pRead );
            return true;
        }

        // Runs the slot's inflate stream for its current request until it is served, needs input or fails.
        void inflateSlot( FileArchive* pArchive, ZipReadSlot* pSlot )
        {
            // Output counts include skipped bytes, while `bytesDone` counts only bytes delivered
            // to the request.
            const ZipFileEntry* pEntry = pSlot->pEntry;
            for( ;; )
            {
                const uInt outBefore = pSlot->stream.avail_out;
                const uInt inBefore = pSlot->stream.avail_in;
                const int result = inflate( &pSlot->stream, Z_NO_FLUSH );
                // Any of these results ends the request, and the reset leaves the slot ready for
                // its next request.
                if( result == Z_NEED_DICT || result == Z_STREAM_ERROR || result == Z_DATA_ERROR || result == Z_MEM_ERROR )
                {
                    resetStream( pSlot );
                    finishRequest( pArchive, pSlot, ErrorId_DecompressionError );
                    return;
                }
                const uint64_t produced = outBefore - pSlot->stream.avail_out;
                pSlot->uncompressedCount += produced;
                if( !pSlot->discarding )
                {
                    pSlot->pCurrent->bytesDone += produced;
                }
                // A full output means either the request is served or one skip piece is done,
                // after which the output is aimed at the next piece or at the buffer.
                if( pSlot->stream.avail_out == 0u )
                {
                    if( !pSlot->discarding )
                    {
                        finishRequest( pArchive, pSlot, ErrorId_Ok );
                        return;
                    }
                    setOutput( pSlot );
                    continue;
                }
                // Progress in either direction is worth another round before asking for more
                // input.
                if( produced != 0u || pSlot->stream.avail_in != inBefore )
                {
                    continue;
                }
                // Nothing came out: more input is needed, unless the data has ended or cannot go on.
                if( result == Z_STREAM_END || pSlot->stream.avail_in != 0u || pSlot->compressedCount >= pEntry->compressedSize )
                {
                    resetStream( pSlot );
                    finishRequest( pArchive, pSlot, ErrorId_DecompressionError );
                    return;
                }
                const uint64_t left = pEntry->compressedSize - pSlot->compressedCount;
                // Asks for the next chunk of at most `ZipInputBufferSize` bytes, continuing where
                // the compressed data read so far ends. The read's completion hands the chunk to
                // the stream.
                issueRead( pArchive, pSlot, pSlot->pInput, left < ZipInputBufferSize ? left : ZipInputBufferSize,
                           pEntry->dataOffset + pSlot->compressedCount );
                return;
            }
        }

        // Takes the slot's next request and starts serving it.
        void startRequest( FileArchive* pArchive, ZipReadSlot* pSlot )
        {
            // Only sets a deflated slot up; for a stored entry, `updateMounted()` issues the whole
            // read itself.
            FileArchiveReadCommand* pRequest = pSlot->pCurrent;
            const ZipFileEntry* pEntry = pSlot->pEntry;
            if( pEntry->isStored() )
            {
                return;
            }
            // Init failure and entries that are neither stored nor deflated both leave
            // `inflateReady` false, so their requests fail here.
            if( !pSlot->inflateReady )
            {
                finishRequest( pArchive, pSlot, ErrorId_DecompressionError );
                return;
            }
            const uint64_t wanted = pRequest->position + pRequest->bytesDone;
            // Inflate only moves forward, so a request behind the stream's position restarts it.
            // For example, a stream at 5000 and a request at 1000 reset and skip 1000 bytes from
            // the start.
            if( wanted < pSlot->uncompressedCount )
            {
                resetStream( pSlot );
            }
            setOutput( pSlot );
        }

        // Queues the request on a slot and returns false when every slot is busy with another
        // entry; the caller then puts the request back on the read list. Queued reads of one entry
        // keep one stream, so ascending reads carry on without inflating the entry again from its
        // start.
        bool assignToSlot( FileArchive* pArchive, FileArchiveReadCommand* pRequest )
        {
            const ZipFileEntry* pEntry = toEntry( pRequest->entry );
            for( ZipReadSlot& slot : pArchive->zipSlots )
            {
                if( slot.pEntry == pEntry )
                {
                    slot.queue.pushBack( &pRequest->links );
                    return true;
                }
            }
            for( ZipReadSlot& slot : pArchive->zipSlots )
            {
                if( !slot.queue.isEmpty() || slot.pCurrent != nullptr || slot.pIssuedRead != nullptr )
                {
                    continue;
                }
                // An idle slot is rebuilt for the new entry, its old stream ended first.
                endStream( &slot );
                slot.pEntry = pEntry;
                slot.compressedCount = 0u;
                slot.uncompressedCount = 0u;
                slot.stream = z_stream{};
                if( pEntry->isDeflated() )
                {
                    // Negative window bits select raw deflate data without a zlib header, as
                    // stored in zip entries.
                    if( inflateInit2( &slot.stream, -15 ) == Z_OK )
                    {
                        slot.inflateReady = true;
                    }
                    else
                    {
                        traceError( "[zipfile] Could not initialize inflate\n" );
                    }
                }
                slot.queue.pushBack( &pRequest->links );
                return true;
            }
            return false;
        }

        // The entry a command names, by its relative name or by its handle's device file.
        const ZipFileEntry* findEntry( FileArchive* pArchive, const FileCommand* pCommand )
        {
            // A command with a path is looked up by its relative name; otherwise it goes through
            // its open handle.
            if( pCommand->pPath != nullptr )
            {
                return ZipFileDirectory::findEntry( pArchive->pZipDirectory,
                                                    pCommand->pRelativeName != nullptr ? pCommand->pRelativeName : "" );
            }
            const FileHandleRecord* pRecord = file::toHandleRecord( pCommand->target );
            return pRecord != nullptr && pRecord->deviceFile != 0u ? toEntry( pRecord->deviceFile ) : nullptr;
        }

        void finishFromPending( FileArchive* pArchive, FileCommand* pCommand, ErrorId error )
        {
            pArchive->pending.remove( &pCommand->links );
            finishCommand( pArchive, pCommand, error );
        }
    }

    // Returns false at the first input buffer that cannot be allocated. Buffers already allocated
    // stay with their slots until `releaseArchive()` frees them.
    bool createSlots( FileArchive* pArchive )
    {
        MemoryAllocator* pAllocator = pArchive->pFileSystem->pAllocator;
        for( ZipReadSlot& slot : pArchive->zipSlots )
        {
            slot = ZipReadSlot{};
            slot.queue.init();
            slot.pInput = static_cast< uint8_t* >( pAllocator->allocate( ZipInputBufferSize, 16u, 0u, "ZipReadSlotInput" ) );
            if( slot.pInput == nullptr )
            {
                return false;
            }
        }
        return true;
    }

    void releaseArchive( FileArchive* pArchive )
    {
        // Ends every stream, frees every input buffer and destroys the directory, and clears the
        // pointers.
        MemoryAllocator* pAllocator = pArchive->pFileSystem->pAllocator;
        for( ZipReadSlot& slot : pArchive->zipSlots )
        {
            endStream( &slot );
            MemoryAllocator::freeIfSet( pAllocator, slot.pInput );
            slot.pInput = nullptr;
        }
        ZipFileDirectory::destroy( pAllocator, pArchive->pZipDirectory );
        pArchive->pZipDirectory = nullptr;
    }

    // Opens the archive file, takes its size, reads the zip directory from it and resolves where
    // each entry's data starts. On success the archive keeps the directory and the open file; on
    // any failure the file is closed and the error is the task's result. Either way `taskDone` is
    // set.
    uint8_t readDirectoryTask( void* pArgument )
    {
        FileArchive* pArchive = static_cast< FileArchive* >( pArgument );
        FileSystem* pFileSystem = pArchive->pFileSystem;
        const Result< FileHandle > opened = FileSystem::openFileSync( pFileSystem, pArchive->path, FileAccessMode_Read, false );
        if( !opened.isOk() )
        {
            pArchive->taskResult = opened.error;
            signalDone( pArchive );
            return 0u;
        }
        FileReadStream stream;
        stream.openOnHandle( pFileSystem, opened.value, 0u );
        const Result< FileStats > stats = FileSystem::getFileStatsSync( pFileSystem, opened.value );
        if( !stats.isOk() )
        {
            // The stats error is set on the stream, and the size is taken as 0.
            stream.setError( stats.error );
        }
        const uint64_t size = stats.isOk() ? stats.value.size : 0u;
        Result< ZipFileDirectory* > created = ZipFileDirectory::create( pFileSystem->pAllocator, &stream, size );
        ErrorId error = created.error;
        if( created.isOk() )
        {
            error = ZipFileDirectory::resolveDataOffsets( created.value, &stream );
            if( error != ErrorId_Ok )
            {
                ZipFileDirectory::destroy( pFileSystem->pAllocator, created.value );
            }
        }
        // The stream is closed on both paths; the file handle stays open for later reads on
        // success.
        stream.close();
        if( error != ErrorId_Ok )
        {
            FileSystem::closeFileSync( pFileSystem, opened.value );
            pArchive->taskResult = error;
            signalDone( pArchive );
            return 0u;
        }
        pArchive->pZipDirectory = created.value;
        pArchive->file = opened.value;
        pArchive->lastReadEnd = 0u;
        pArchive->taskResult = ErrorId_Ok;
        signalDone( pArchive );
        return 0u;
    }

    // Drops the directory and closes the archive file when one is open, then reports success.
    uint8_t unmountTask( void* pArgument )
    {
        FileArchive* pArchive = static_cast< FileArchive* >( pArgument );
        FileSystem* pFileSystem = pArchive->pFileSystem;
        ZipFileDirectory::destroy( pFileSystem->pAllocator, pArchive->pZipDirectory );
        pArchive->pZipDirectory = nullptr;
        if( pArchive->file != 0u )
        {
            FileSystem::closeFileSync( pFileSystem, pArchive->file );
        }
        pArchive->file = 0u;
        pArchive->taskResult = ErrorId_Ok;
        signalDone( pArchive );
        return 0u;
    }

    // Handles one command from the archive's pending list. Every branch but one takes the command
    // off that list, either finished or turned into a read request. When the request pool is empty
    // the command stays in the pending list.
    void serveCommand( FileArchive* pArchive, FileCommand* pCommand )
    {
        FileSystem* pFileSystem = pArchive->pFileSystem;
        switch( pCommand->kind )
        {
        case FileCommandKind_OpenFile:
        {
            const ZipFileEntry* pEntry = findEntry( pArchive, pCommand );
            if( pEntry == nullptr )
            {
                finishFromPending( pArchive, pCommand, ErrorId_FileNotFound );
                return;
            }
            // The handle remembers its entry as pointer + 1, which `findEntry()` decodes for later
            // reads and stats.
            file::toHandleRecord( pCommand->target )->deviceFile = reinterpret_cast< uint64_t >( pEntry ) + 1u;
            finishFromPending( pArchive, pCommand, ErrorId_Ok );
            return;
        }
        case FileCommandKind_ReadFile:
        case FileCommandKind_ReadWholeFile:
        {
            const ZipFileEntry* pEntry = findEntry( pArchive, pCommand );
            if( pEntry == nullptr )
            {
                finishFromPending( pArchive, pCommand, ErrorId_FileNotFound );
                return;
            }
            const bool whole = pCommand->kind == FileCommandKind_ReadWholeFile;
            const uint64_t position = whole ? 0u : pCommand->position;
            // A partial read at or past the entry's end fails with `ErrorId_EofReached`. A whole
            // read always starts at 0.
            if( !whole && position >= pEntry->uncompressedSize )
            {
                finishFromPending( pArchive, pCommand, ErrorId_EofReached );
                return;
            }
            FileArchiveReadCommand* pRequest =
                static_cast< FileArchiveReadCommand* >( pFileSystem->archiveReadCommands.allocate() );
            if( pRequest == nullptr )
            {
                // No request is free: the command stays pending.
                return;
            }
            // Pooled requests come back with old contents, so everything, `bytesDone` included,
            // starts at zero.
            memset( static_cast< void* >( pRequest ), 0, sizeof( FileArchiveReadCommand ) );
            uint64_t count = pEntry->uncompressedSize - position;
            if( whole )
            {
                // At least one byte is allocated, so an empty entry still gets a buffer the caller
                // can free.
                void* pData = pCommand->pDataAllocator->allocate( count != 0u ? count : 1u, 16u, 0u,
                                                                  pCommand->pRelativeName != nullptr ? pCommand->pRelativeName : "ZipEntry" );
                if( pData == nullptr )
                {
                    pFileSystem->archiveReadCommands.free( pRequest );
                    finishFromPending( pArchive, pCommand, ErrorId_OutOfMemory );
                    return;
                }
                pCommand->buffer = MemoryRange{ pData, count };
                // An empty entry needs no read and is finished at once with its empty buffer.
                if( count == 0u )
                {
                    pFileSystem->archiveReadCommands.free( pRequest );
                    finishFromPending( pArchive, pCommand, ErrorId_Ok );
                    return;
                }
            }
            else if( count > pCommand->buffer.size )
            {
                // A partial read is cut to the caller's buffer. For example, a 1000-byte entry
                // read at 900 into 4096 bytes asks for 100 bytes, and with a 40-byte buffer it
                // asks for 40.
                count = pCommand->buffer.size;
            }
            pRequest->entry = reinterpret_cast< uint64_t >( pEntry ) + 1u;
            pRequest->pCommand = pCommand;
            pRequest->pBuffer = pCommand->buffer.pData;
            pRequest->byteCount = count;
            pRequest->position = position;
            pArchive->pending.remove( &pCommand->links );
            pArchive->reads.pushBack( &pRequest->links );
            return;
        }
        case FileCommandKind_CloseFile:
        {
            FileHandleRecord* pRecord = file::toHandleRecord( pCommand->target );
            if( pRecord != nullptr )
            {
                file::freeHandleRecord( pFileSystem, pRecord );
            }
            pCommand->target = 0u;
            finishFromPending( pArchive, pCommand, ErrorId_Ok );
            return;
        }
        case FileCommandKind_GetFileStats:
        {
            const ZipFileEntry* pEntry = findEntry( pArchive, pCommand );
            // A missing entry still succeeds, reporting that the file does not exist; archive
            // entries are always reported as not writable.
            pCommand->stats = pEntry != nullptr
                                  ? FileStats{ uint64_t( getTimeSeconds( pEntry->getModificationTime() ) ), pEntry->uncompressedSize, false, true }
                                  : FileStats{ uint64_t( InvalidTimeSeconds ), 0u, false, false };
            finishFromPending( pArchive, pCommand, ErrorId_Ok );
            return;
        }
        default:
            finishFromPending( pArchive, pCommand, ErrorId_NotSupported );
            return;
        }
    }

    // True only when no request waits on the read list, none is queued or running on a slot, and
    // no archive read is in flight.
    bool isIdle( const FileArchive* pArchive )
    {
        if( !pArchive->reads.isEmpty() )
        {
            return false;
        }
        for( const ZipReadSlot& slot : pArchive->zipSlots )
        {
            if( !slot.queue.isEmpty() || slot.pCurrent != nullptr || slot.pIssuedRead != nullptr )
            {
                return false;
            }
        }
        return true;
    }

    // Forgets every slot's entry and ends its stream, so the next request of any entry sets a slot
    // up from scratch.
    void clearSlots( FileArchive* pArchive )
    {
        for( ZipReadSlot& slot : pArchive->zipSlots )
        {
            endStream( &slot );
            slot.pEntry = nullptr;
            slot.compressedCount = 0u;
            slot.uncompressedCount = 0u;
        }
    }

    void updateMounted( FileArchive* pArchive )
    {
        // Requests of one entry side by side and ascending, so that one slot serves them with one stream.
        uint64_t count = 0u;
        // At most `FileArchiveReadRequestCapacity` requests are taken in one pass; the rest wait
        // on the list for a later pass.
        for( ListNode* pNode = pArchive->reads.pFirst; pNode != nullptr && count < FileArchiveReadRequestCapacity; pNode = pNode->pNext )
        {
            pArchive->ppReadRequests[ count++ ] = toRequest( pNode );
        }
        std::stable_sort( pArchive->ppReadRequests, pArchive->ppReadRequests + count,
                          []( const FileArchiveReadCommand* pLeft, const FileArchiveReadCommand* pRight ) {
                              if( pLeft->entry != pRight->entry )
                              {
                                  return pLeft->entry < pRight->entry;
                              }
                              // Positions are compared in 16-byte groups, and the stable sort
                              // keeps arrival order within a group. For example, reads at 0 and 15
                              // stay in arrival order, while a read at 16 goes after both.
                              return pLeft->position / 16u < pRight->position / 16u;
                          } );
        for( uint64_t index = 0u; index < count; ++index )
        {
            FileArchiveReadCommand* pRequest = pArchive->ppReadRequests[ index ];
            pArchive->reads.remove( &pRequest->links );
            if( !assignToSlot( pArchive, pRequest ) )
            {
                pArchive->reads.pushBack( &pRequest->links );
            }
        }
        for( ZipReadSlot& slot : pArchive->zipSlots )
        {
            // Keeps a slot busy until it waits on a read or has no request left.
            while( slot.pIssuedRead == nullptr )
            {
                if( slot.pCurrent == nullptr )
                {
                    if( slot.queue.isEmpty() )
                    {
                        break;
                    }
                    slot.pCurrent = toRequest( slot.queue.pFirst );
                    slot.queue.remove( &slot.pCurrent->links );
                    startRequest( pArchive, &slot );
                    continue;
                }
                // A stored entry needs a single read of the whole request at the entry's data
                // offset plus the position. The slot then waits for it, whether or not the read
                // could be issued.
                if( slot.pEntry->isStored() )
                {
                    FileArchiveReadCommand* pRequest = slot.pCurrent;
                    if( !issueRead( pArchive, &slot, pRequest->pBuffer, pRequest->byteCount,
                                    slot.pEntry->dataOffset + pRequest->position ) )
                    {
                        break;
                    }
                    break;
                }
                inflateSlot( pArchive, &slot );
                if( slot.pIssuedRead == nullptr && slot.pCurrent != nullptr )
                {
                    // No archive command was free: the next pass goes on.
                    break;
                }
            }
        }
    }

    // Routes a finished archive read back to the slot that issued it. A stored entry's request
    // ends with the bytes read; a deflated entry's request gets the chunk as new input, or fails
    // if the read failed or returned nothing. The notifier is then signalled so that the next
    // `updateMounted()` goes on. A slot whose request was canceled meanwhile only loses its
    // waiting mark.
    void completeRead( FileArchive* pArchive, ZipReadSlot* pSlot, const FileCommandResult& result )
    {
        pSlot->pIssuedRead = nullptr;
        FileArchiveReadCommand* pRequest = pSlot->pCurrent;
        if( pRequest != nullptr )
        {
            if( pSlot->pEntry->isStored() )
            {
                // A failed read reports no bytes.
                pRequest->bytesDone = result.error == ErrorId_Ok ? result.bytesRead : 0u;
                // A whole entry that came back short has bytes nobody wrote.
                const ErrorId error = result.error != ErrorId_Ok ? result.error
                                      : pRequest->pCommand->kind == FileCommandKind_ReadWholeFile &&
                                                result.bytesRead != pRequest->byteCount
                                          ? ErrorId_CorruptData
                                          : ErrorId_Ok;
                finishRequest( pArchive, pSlot, error );
            }
            else if( result.error != ErrorId_Ok || result.bytesRead == 0u )
            {
                resetStream( pSlot );
                finishRequest( pArchive, pSlot, result.error != ErrorId_Ok ? result.error : ErrorId_DecompressionError );
            }
            else
            {
                pSlot->stream.next_in = pSlot->pInput;
                pSlot->stream.avail_in = uInt( result.bytesRead );
                // Counts compressed bytes as they arrive, which bounds the next chunk and detects
                // truncated data.
                pSlot->compressedCount += result.bytesRead;
            }
        }
        file::signalNotifier( pArchive->pFileSystem );
    }

    // Cancels every request held by a slot, the running one included. Each is put back at the
    // front of its slot's queue and then finished with `ErrorId_Canceled`, and a whole read's
    // buffer is freed. Reads already issued stay in flight; `hasReadsInFlight()` tells when they
    // have come back.
    void cancelSlots( FileArchive* pArchive )
    {
        FileSystem* pFileSystem = pArchive->pFileSystem;
        for( ZipReadSlot& slot : pArchive->zipSlots )
        {
            if( slot.pCurrent != nullptr )
            {
                slot.queue.pushFront( &slot.pCurrent->links );
                slot.pCurrent = nullptr;
            }
            while( !slot.queue.isEmpty() )
            {
                FileArchiveReadCommand* pRequest = toRequest( slot.queue.pFirst );
                slot.queue.remove( &pRequest->links );
                freeWholeData( pRequest->pCommand );
                file::finishCommand( pFileSystem, pRequest->pCommand, ErrorId_Canceled );
                pFileSystem->archiveReadCommands.free( pRequest );
            }
        }
    }

    // True while any slot still waits on a read it issued.
    bool hasReadsInFlight( const FileArchive* pArchive )
    {
        for( const ZipReadSlot& slot : pArchive->zipSlots )
        {
            if( slot.pIssuedRead != nullptr )
            {
                return true;
            }
        }
        return false;
    }
}
