/*
 * Runs file commands on the host file system on one worker thread, for a folder mounted as a
 * device. `submitCommand()` queues commands under the mutex and wakes the worker; the worker
 * spins, then sleeps on the event. It takes batches through `fillBatch()`, runs each command in
 * `processCommand()` and hands it back with `finishCommand()`. `takeFinishedCommand()` collects
 * finished commands. `cancelCommand()` can reach a command in any of these states, and a command
 * that already succeeded has its open handle closed or its data freed. `start()` must come before
 * any submission, and `stop()` joins the worker before it frees the batch it uses.
 */
#include "base/sources/global/format_string.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "file/sources/global/file_device.h"
#include "file/sources/global/file_system_internal.h"
#include "os/sources/global/directory_watch.h"
#include "os/sources/global/event_notifier.h"
#include "os/sources/global/native_directory.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/os_error.h"

#include <algorithm>
#include <cstring>

namespace quor
{
    namespace
    {
        // The command kinds this device understands, stored in each command's `deviceKind`.
        // `processCommand()` switches on them, and any other value fails with
        // `ErrorId_InvalidArgument`.
        enum NativeDeviceKind : uint32_t
        {
            DeviceKind_OpenFile = 0,
            DeviceKind_ReadFile = 1,
            DeviceKind_WriteFile = 2,
            DeviceKind_FlushFile = 3,
            DeviceKind_CloseFile = 4,
            DeviceKind_GetFileStats = 5,
            DeviceKind_ReadWholeFile = 6,
            DeviceKind_DeleteFile = 7,
            DeviceKind_RenameFile = 8,
            DeviceKind_CreateDirectory = 9,
            DeviceKind_DeleteDirectory = 10,
            DeviceKind_OpenDirectoryWatch = 11,
            DeviceKind_CloseDirectoryWatch = 12,
        };

        // A read on an already open handle, with no path. These are the only commands
        // `fillBatch()` puts more than one of into a batch.
        bool isHandleRead( const FileDeviceCommand* pCommand )
        {
            return pCommand->deviceKind == DeviceKind_ReadFile && pCommand->pPath == nullptr;
        }

        // A handle is stored in `deviceFile` as handle + 1, so that 0 can mean no open file; this
        // undoes that shift.
        NativeFileHandle toNativeHandle( uint64_t deviceFile ) { return NativeFileHandle( deviceFile - 1u ); }

        // A relative name may not climb out of the mounted folder.
        bool climbsOut( const char* pName )
        {
            // Walks the name one component at a time, splitting at either slash. Only a component
            // that is exactly ".." counts. For example "a/../b" climbs out, while "a..b" and "..x"
            // do not; an empty name does not.
            for( const char* pCursor = pName; *pCursor != '\0'; )
            {
                const char* pEnd = pCursor;
                while( *pEnd != '\0' && *pEnd != '/' && *pEnd != '\\' )
                {
                    ++pEnd;
                }
                if( pEnd - pCursor == 2 && pCursor[ 0 ] == '.' && pCursor[ 1 ] == '.' )
                {
                    return true;
                }
                // Steps past the separator, or stops on the terminator so that the loop ends.
                pCursor = *pEnd != '\0' ? pEnd + 1 : pEnd;
            }
            return false;
        }

        // The mounted folder (which ends with '/') followed by the relative name. Never cut: a path that does not
        // fit is refused.
        ErrorId composeNativePath( char ( &path )[ NativePathCapacity ], const NativeFileDeviceMountData* pMountData,
                                   const char* pRelativeName )
        {
            // A missing name means the mounted folder itself.
            if( pRelativeName == nullptr )
            {
                pRelativeName = "";
            }
            // A backslash is refused even where it would not climb out, so the result only ever
            // holds forward slashes from the name.
            if( climbsOut( pRelativeName ) || strchr( pRelativeName, '\\' ) != nullptr )
            {
                return ErrorId_InvalidArgument;
            }
            const uint64_t folderLength = getStringLength( pMountData->path );
            const uint64_t nameLength = getStringLength( pRelativeName );
            // The + 1 is the terminator. For example, a 10-character folder and a 5-character name
            // need 16 bytes, and a path that does not fit is refused rather than cut.
            if( folderLength + nameLength + 1u > NativePathCapacity )
            {
                return ErrorId_PathTooLong;
            }
            memcpy( path, pMountData->path, folderLength );
            // Copies the name's terminator along with it.
            memcpy( path + folderLength, pRelativeName, nameLength + 1u );
            return ErrorId_Ok;
        }

        // `FileStats` is filled in the field order modification time, size, writable, exists.
        void copyStats( FileStats* pStats, const NativeFileStats& native )
        {
            *pStats = FileStats{ native.modificationTime, native.size, native.writable, native.exists };
        }

        // Undoes what a cancelled command did.
        void undoCommand( FileDeviceCommand* pCommand )
        {
            // Only two kinds leave something behind. An open leaves a handle, which is closed and
            // its `deviceFile` reset to 0, and a whole-file read leaves a buffer, which is freed
            // and cleared. Every other kind is left as it is.
            if( pCommand->deviceKind == DeviceKind_OpenFile && pCommand->deviceFile != 0u )
            {
                closeNativeHandle( toNativeHandle( pCommand->deviceFile ) );
                pCommand->deviceFile = 0u;
            }
            else if( pCommand->deviceKind == DeviceKind_ReadWholeFile && pCommand->data.pData != nullptr )
            {
                pCommand->pDataAllocator->free( pCommand->data.pData, 0u );
                pCommand->data = MemoryRange{};
            }
        }

        // Runs a write by path: opens the file, writes, optionally flushes and always closes. The
        // command's flags choose the open mode, whether missing folders are created, and the
        // flush.
        ErrorId writeByPath( FileDeviceCommand* pCommand, const char* pPath )
        {
            const uint32_t flags = pCommand->writeFlags;
            // Without `FileWriteFlag_Replace` the file is opened for appending, so its current
            // contents are kept.
            const FileAccessMode mode = ( flags & FileWriteFlag_Replace ) != 0u ? FileAccessMode_Write : FileAccessMode_Append;
            const NativeFileHandleResult opened = ( flags & FileWriteFlag_CreateFolders ) != 0u
                                                      ? openNativeFileCreatingFolders( pPath, mode )
                                                      : openNativeFileHandle( pPath, mode );
            if( !opened.isOk() )
            {
                return opened.error;
            }
            uint64_t position = pCommand->position;
            ErrorId error = ErrorId_Ok;
            // `FilePositionAtEnd` is turned into the file's present size. For example, a 300-byte
            // file is written from offset 300.
            if( position == FilePositionAtEnd )
            {
                const NativeFileSizeResult size = getNativeFileSize( opened.value );
                error = size.error;
                position = size.value;
            }
            if( error == ErrorId_Ok )
            {
                const NativeFileTransfer written =
                    writeNativeFileAt( opened.value, position, pCommand->pBuffer, pCommand->bufferSize );
                pCommand->bytesDone = written.bytes;
                error = written.error;
                // A failed flush is only traced. The write still reports its own result, so the
                // bytes counted as written stand.
                if( error == ErrorId_Ok && ( flags & FileWriteFlag_Flush ) != 0u )
                {
                    const ErrorId flushed = flushNativeFile( opened.value );
                    if( flushed != ErrorId_Ok )
                    {
                        traceError( "[NativeFileDevice] Could not flush file '%s', error '%s'\n", pPath,
                                    getErrorText( flushed ) );
                    }
                }
            }
            // The handle is closed on every path after a successful open, including a failed size
            // lookup or write.
            closeNativeHandle( opened.value );
            return error;
        }

        // The source's folder with the new name. A new name is a name, not a path: it cannot move the file into
        // another folder.
        ErrorId composeRenameTarget( char ( &target )[ NativePathCapacity ], const char* pSource, const char* pNewName )
        {
            // The new name must be a single non-empty component: no slash of either kind, and
            // neither "." nor "..".
            if( pNewName == nullptr || pNewName[ 0 ] == '\0' || strchr( pNewName, '/' ) != nullptr ||
                strchr( pNewName, '\\' ) != nullptr || isStringEqual( pNewName, "." ) || isStringEqual( pNewName, ".." ) )
            {
                return ErrorId_InvalidArgument;
            }
            const char* pSlash = strrchr( pSource, '/' );
            // The folder part keeps its trailing slash. For example, "/data/a.txt" renamed to
            // "b.txt" gives "/data/b.txt". A source with no '/' gives just the new name.
            const uint64_t folderLength = pSlash != nullptr ? uint64_t( pSlash - pSource ) + 1u : 0u;
            const uint64_t nameLength = getStringLength( pNewName );
            if( folderLength + nameLength + 1u > NativePathCapacity )
            {
                return ErrorId_PathTooLong;
            }
            memcpy( target, pSource, folderLength );
            memcpy( target + folderLength, pNewName, nameLength + 1u );
            return ErrorId_Ok;
        }
    }

    // The two lists are initialised here; everything that needs an allocator or the system waits
    // for `start()`.
    NativeFileDevice::NativeFileDevice()
        : m_pAllocator( nullptr ), m_pNotifier( nullptr ), m_pNotifierWake( nullptr ), m_submitted{}, m_finished{},
          m_pRunning( nullptr ),
          m_pWatch( nullptr ), m_ppBatch( nullptr ), m_batchCount( 0u ), m_batchCapacity( 0u )
    {
        m_submitted.init();
        m_finished.init();
    }

    // Creates the mutex, the auto-reset event, a batch array of `BatchCapacity` command pointers
    // and the worker thread, in that order. Any failure falls back to `stop()`, which copes with
    // whatever part was already made, and is reported as `ErrorId_OutOfMemory`.
    ErrorId NativeFileDevice::start( MemoryAllocator* pAllocator, DirectoryWatch* pWatch, EventNotifier* pNotifier )
    {
        m_pAllocator = pAllocator;
        m_pWatch = pWatch;
        m_pNotifier = pNotifier;
        bool created = m_mutex.create( "NativeFileDevice" ) && m_event.create( "NativeFileDevice", false );
        if( created )
        {
            m_ppBatch = static_cast< FileDeviceCommand** >(
                pAllocator->allocate( BatchCapacity * sizeof( FileDeviceCommand* ), 16u, 0u, "NativeFileDeviceBatch" ) );
            m_batchCapacity = m_ppBatch != nullptr ? BatchCapacity : 0u;
            created = m_ppBatch != nullptr;
        }
        // The thread is created only if everything before it succeeded, because the worker relies
        // on the batch array and the event.
        created = created && m_thread.create( pAllocator, "NativeFileDevice", &NativeFileDevice::threadMain,
                                              ThreadPriority_AboveNormal, 0u, -1 );
        if( !created )
        {
            stop();
            return ErrorId_OutOfMemory;
        }
        // The device itself is the thread's argument, and `threadMain` reads it back from
        // `pArgument`.
        m_thread.start( this );
        return ErrorId_Ok;
    }

    // Safe after a partial `start()`: each resource is released only if it exists, or by calls
    // that `start()` failures also go through.
    void NativeFileDevice::stop()
    {
        if( m_thread.started )
        {
            // The stop flag is set before the wake request and the event, so that a worker woken
            // by either sees it at the top of its loop.
            m_thread.stopRequested.store( true, std::memory_order_release );
            m_wake.raise();
            m_event.signal();
        }
        // Joins before the batch array is freed, because the worker fills and reads that array
        // until it exits.
        m_thread.join( m_pAllocator );
        if( m_ppBatch != nullptr )
        {
            m_pAllocator->free( m_ppBatch, 0u );
            m_ppBatch = nullptr;
            m_batchCapacity = 0u;
        }
        m_event.destroy();
        m_mutex.destroy();
    }

    void NativeFileDevice::destroy( bool /*freeObject*/ )
    {
        // Part of the file system object: stop() releases what it holds.
    }

    void NativeFileDevice::freeMountData( MemoryAllocator* pAllocator, void* pMountData )
    {
        MemoryAllocator::freeIfSet( pAllocator, pMountData );
    }

    // The count is raised under the mutex before the wake request. That way the unlocked check in
    // `fillBatch()` either sees this command or runs again after the wake.
    void NativeFileDevice::submitCommand( FileDeviceCommand* pCommand )
    {
        m_mutex.lock();
        m_submitted.pushBack( &pCommand->links );
        m_submittedCount.fetch_add( 1u, std::memory_order_seq_cst );
        m_mutex.unlock();
        // The event is signalled only when `raise()` returns true; otherwise only the wake flag is
        // set.
        if( m_wake.raise() )
        {
            m_event.signal();
        }
    }

    // Hands back finished commands in the order they were finished, one per call, and `nullptr`
    // when there are none.
    FileDeviceCommand* NativeFileDevice::takeFinishedCommand()
    {
        // Looks before it locks, so that the worker keeps its mutex while it has nothing to hand back.
        if( m_finishedCount.load( std::memory_order_seq_cst ) == 0u )
        {
            return nullptr;
        }
        m_mutex.lock();
        FileDeviceCommand* pCommand = nullptr;
        if( !m_finished.isEmpty() )
        {
            pCommand = file::toDeviceCommand( m_finished.pFirst );
            m_finished.remove( &pCommand->links );
            m_finishedCount.fetch_sub( 1u, std::memory_order_seq_cst );
        }
        m_mutex.unlock();
        return pCommand;
    }

    // Always returns `ErrorId_Ok`; the outcome is written into the command's `error`, and the lock
    // keeps the worker from moving the command between lists meanwhile. A queued command goes
    // straight to the finished list without ever running. A finished command that had succeeded
    // has its effect undone. If neither list holds the command, it is only marked, and
    // `finishCommand()` acts on the mark.
    ErrorId NativeFileDevice::cancelCommand( FileDeviceCommand* pCommand )
    {
        m_mutex.lock();
        if( m_submitted.find( &pCommand->links ) != nullptr )
        {
            m_submitted.remove( &pCommand->links );
            m_submittedCount.fetch_sub( 1u, std::memory_order_seq_cst );
            pCommand->error = ErrorId_Canceled;
            m_finished.pushBack( &pCommand->links );
            m_finishedCount.fetch_add( 1u, std::memory_order_seq_cst );
        }
        else if( m_finished.find( &pCommand->links ) != nullptr )
        {
            // A command that already failed left nothing to undo, so only its error is replaced.
            if( pCommand->error == ErrorId_Ok )
            {
                undoCommand( pCommand );
            }
            pCommand->error = ErrorId_Canceled;
        }
        else
        {
            // Being carried out: the worker sees the mark and undoes what it did.
            pCommand->error = ErrorId_Canceled;
        }
        m_mutex.unlock();
        return ErrorId_Ok;
    }

    // Drains pending events of one watch into the caller's array until the array is full or the
    // watch has none left. `deviceFile` holds the watch entry's pointer + 1, as set when the watch
    // was opened, so 0 means no watch. Without a watch system, or without a watch, the array comes
    // back empty and the call still succeeds.
    ErrorId NativeFileDevice::readWatchEvents( FileWatchEventArray* pEvents, uint64_t deviceFile )
    {
        pEvents->count = 0u;
        if( m_pWatch == nullptr || deviceFile == 0u )
        {
            return ErrorId_Ok;
        }
        DirectoryWatchEntry* pEntry = reinterpret_cast< DirectoryWatchEntry* >( deviceFile - 1u );
        DirectoryWatchEvent event;
        while( pEvents->count < pEvents->capacity && DirectoryWatch::takeEvent( &event, pEntry ) == ErrorId_Ok )
        {
            FileWatchEvent& target = pEvents->pEvents[ pEvents->count++ ];
            // Names are copied with the target's size as the limit.
            copyString( target.name, sizeof( target.name ), event.name );
            target.kind = uint8_t( event.kind );
        }
        return ErrorId_Ok;
    }

    void NativeFileDevice::printMountData( WriteStream* pStream, const void* pMountData )
    {
        pStream->writeString( static_cast< const NativeFileDeviceMountData* >( pMountData )->path );
    }

    // Moves the next group of submitted commands into `m_ppBatch`. A group is either one command
    // that is not a handle read, or a run of handle reads on the same `deviceFile`, up to
    // `m_batchCapacity`. For example, a queue of [read h1, read h1, write h1] gives a batch of the
    // two reads, and the write comes in the next call. A queue of [write, read] gives [write].
    uint32_t NativeFileDevice::fillBatch()
    {
        // A submission that this look misses raises the wake request after it.
        if( m_submittedCount.load( std::memory_order_seq_cst ) == 0u )
        {
            m_batchCount = 0u;
            return 0u;
        }
        m_mutex.lock();
        m_batchCount = 0u;
        while( m_batchCount < m_batchCapacity && !m_submitted.isEmpty() )
        {
            FileDeviceCommand* pCommand = file::toDeviceCommand( m_submitted.pFirst );
            const bool read = isHandleRead( pCommand );
            // Once the batch holds something, only another handle read on the same file as the
            // first entry may join; anything else stays queued for the next batch.
            if( m_batchCount != 0u &&
                ( !read || !isHandleRead( m_ppBatch[ 0 ] ) || m_ppBatch[ 0 ]->deviceFile != pCommand->deviceFile ) )
            {
                break;
            }
            m_submitted.remove( &pCommand->links );
            m_submittedCount.fetch_sub( 1u, std::memory_order_seq_cst );
            m_ppBatch[ m_batchCount++ ] = pCommand;
            // A command that is not a handle read always goes alone.
            if( !read )
            {
                break;
            }
        }
        m_mutex.unlock();
        return uint32_t( m_batchCount );
    }

    // The worker loop. It first spins within the budget to catch a wake request, falls back to
    // sleeping on the event, and then drains every submitted command batch by batch before waiting
    // again. The stop flag is checked both before each wait and before each batch.
    uint32_t NativeFileDevice::threadMain( NativeThread* pThread )
    {
        NativeFileDevice* pDevice = static_cast< NativeFileDevice* >( pThread->pArgument );
        file::SpinBudget budget;
        while( !pThread->stopRequested.load( std::memory_order_acquire ) )
        {
            file::WakeFlag& wake = pDevice->m_wake;
            const uint64_t start = getTimeNs();
            // stop() raises the request too, so the spin looks at nothing else.
            if( file::spinUntil( budget, start, [ & ] { return wake.isRaised(); } ) )
            {
                // A request caught while spinning is taken without sleeping, and the budget is
                // told that spinning paid off.
                wake.take();
                budget.noteCaught();
            }
            else if( wake.beginSleep() )
            {
                pDevice->m_event.waitForever();
                wake.endSleep();
                // The budget is given the time the wait began and the time the signal arrived,
                // taken from `signalledAtNs`.
                budget.update( start, file::getArrivalNs( wake.signalledAtNs, start ) );
            }
            else
            {
                // Taken when `beginSleep()` returns false; the budget is updated with the present
                // time and the worker goes straight on to draining.
                budget.update( start, getTimeNs() );
            }
            while( !pThread->stopRequested.load( std::memory_order_acquire ) )
            {
                const uint32_t count = pDevice->fillBatch();
                if( count == 0u )
                {
                    break;
                }
                FileDeviceCommand** ppBatch = pDevice->m_ppBatch;
                // `std::sort` is not stable, so reads at equal positions may run in either order.
                if( count > 1u )
                {
                    // One file read front to back.
                    std::sort( ppBatch, ppBatch + count, []( const FileDeviceCommand* pLeft, const FileDeviceCommand* pRight ) {
                        return pLeft->position < pRight->position;
                    } );
                }
                for( uint32_t index = 0u; index < count; ++index )
                {
                    pDevice->processCommand( ppBatch[ index ] );
                }
            }
        }
        return 0u;
    }

    // Puts a run command on the finished list and signals the notifier. If the command was marked
    // canceled while it ran, the mark stays as its error, and an effect it had already had (an
    // opened handle, a whole-file buffer) is undone under the lock. That keeps a canceled command
    // from leaking what it produced.
    void NativeFileDevice::finishCommand( FileDeviceCommand* pCommand, ErrorId error )
    {
        m_mutex.lock();
        if( pCommand->error == ErrorId_Canceled )
        {
            if( error == ErrorId_Ok )
            {
                undoCommand( pCommand );
            }
        }
        else
        {
            pCommand->error = error;
        }
        m_finished.pushBack( &pCommand->links );
        m_finishedCount.fetch_add( 1u, std::memory_order_seq_cst );
        m_mutex.unlock();
        // Without a notifier wake flag the notifier is always signalled; with one, only when its
        // `raise()` returns true.
        if( m_pNotifierWake == nullptr || m_pNotifierWake->raise() )
        {
            m_pNotifier->signal();
        }
    }

    // Runs one command and always ends in `finishCommand()`. Commands that name a path get it
    // joined to the mount folder first, and a path that is refused finishes the command at once
    // with that error. The last system error is cleared first, so that `systemError` reflects only
    // the calls made for this command.
    void NativeFileDevice::processCommand( FileDeviceCommand* pCommand )
    {
        const NativeFileDeviceMountData* pMountData = static_cast< const NativeFileDeviceMountData* >( pCommand->pMountData );
        char path[ NativePathCapacity ];
        ErrorId error = ErrorId_Ok;
        const bool byPath = pCommand->pPath != nullptr;
        clearLastSystemError();
        if( byPath )
        {
            error = composeNativePath( path, pMountData, pCommand->pPath );
            if( error != ErrorId_Ok )
            {
                finishCommand( pCommand, error );
                return;
            }
        }
        switch( pCommand->deviceKind )
        {
        case DeviceKind_OpenFile:
        {
            const FileAccessMode mode = FileAccessMode( pCommand->accessMode );
            const NativeFileHandleResult opened =
                pCommand->flag ? openNativeFileCreatingFolders( path, mode ) : openNativeFileHandle( path, mode );
            error = opened.error;
            // The handle is stored as handle + 1, so a failed open leaves 0.
            pCommand->deviceFile = opened.isOk() ? uint64_t( opened.value ) + 1u : 0u;
            break;
        }
        case DeviceKind_ReadFile:
        {
            NativeFileHandle handle = toNativeHandle( pCommand->deviceFile );
            // A read by path opens the file just for this read and closes it right after; a handle
            // read uses the open handle from `deviceFile`.
            if( byPath )
            {
                const NativeFileHandleResult opened = openNativeFileHandle( path, FileAccessMode_Read );
                if( !opened.isOk() )
                {
                    error = opened.error;
                    break;
                }
                handle = opened.value;
            }
            const NativeFileTransfer read = readNativeFileAt( handle, pCommand->position, pCommand->pBuffer, pCommand->bufferSize );
            pCommand->bytesDone = read.bytes;
            error = read.error;
            if( byPath )
            {
                closeNativeHandle( handle );
            }
            break;
        }
        case DeviceKind_WriteFile:
            if( byPath )
            {
                error = writeByPath( pCommand, path );
            }
            else
            {
                const NativeFileTransfer written = writeNativeFileAt( toNativeHandle( pCommand->deviceFile ), pCommand->position,
                                                                      pCommand->pBuffer, pCommand->bufferSize );
                pCommand->bytesDone = written.bytes;
                error = written.error;
            }
            break;
        case DeviceKind_FlushFile:
            error = flushNativeFile( toNativeHandle( pCommand->deviceFile ) );
            break;
        case DeviceKind_CloseFile:
            error = closeNativeHandle( toNativeHandle( pCommand->deviceFile ) );
            break;
        case DeviceKind_GetFileStats:
        {
            NativeFileStats stats{};
            // The stats are copied back even when the lookup fails. They then hold the
            // zero-initialised values.
            error = byPath ? getNativeFileStats( &stats, path )
                           : getNativeFileStatsByHandle( &stats, toNativeHandle( pCommand->deviceFile ) );
            copyStats( &pCommand->stats, stats );
            break;
        }
        case DeviceKind_ReadWholeFile:
        {
            // The buffer comes from the command's own allocator, so the caller frees it with that
            // allocator, or `undoCommand()` frees it on cancel.
            const MemoryRangeResult read = readWholeNativeFile( path, pCommand->pDataAllocator, 16u, "NativeFileDev:WholeFile" );
            error = read.error;
            pCommand->data = read.isOk() ? read.value : MemoryRange{};
            break;
        }
        case DeviceKind_DeleteFile:
            error = deleteNativeFile( path );
            break;
        case DeviceKind_RenameFile:
        {
            char target[ NativePathCapacity ];
            // The target is built from the composed source path, so the file stays in its folder.
            error = composeRenameTarget( target, path, pCommand->pNewName );
            if( error == ErrorId_Ok )
            {
                error = moveNativeFile( path, target );
            }
            break;
        }
        case DeviceKind_CreateDirectory:
            error = pCommand->flag ? createNativeDirectoryRecursive( path ) : createNativeDirectoryChecked( path );
            break;
        case DeviceKind_DeleteDirectory:
            // Only an empty folder goes, whatever the recursive flag asks.
            error = deleteNativeDirectory( path );
            break;
        case DeviceKind_OpenDirectoryWatch:
        {
            if( m_pWatch == nullptr )
            {
                error = ErrorId_NotSupported;
                break;
            }
            const Result< DirectoryWatchEntry* > watching =
                DirectoryWatch::startWatching( m_pWatch, path, 1u, false, "NativeFileDevice", m_pNotifier );
            error = watching.error;
            // The entry pointer is stored as pointer + 1, the form that `readWatchEvents()` and
            // the close command decode.
            pCommand->deviceFile = watching.isOk() ? reinterpret_cast< uint64_t >( watching.value ) + 1u : 0u;
            break;
        }
        case DeviceKind_CloseDirectoryWatch:
            if( m_pWatch != nullptr && pCommand->deviceFile != 0u )
            {
                DirectoryWatch::stopWatching( m_pWatch, reinterpret_cast< DirectoryWatchEntry* >( pCommand->deviceFile - 1u ) );
            }
            // Closing reports success whether or not a watch was open.
            error = ErrorId_Ok;
            break;
        default:
            error = ErrorId_InvalidArgument;
            break;
        }
        // The system error is kept only for failed commands; a success reports 0.
        pCommand->systemError = error != ErrorId_Ok ? getLastSystemError() : 0;
        finishCommand( pCommand, error );
    }
}
