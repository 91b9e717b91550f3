/*
 * Drives the command lists of a zip or qfc archive: commands routed to the archive wait in
 * pending, are moved to finished with an error, and are handed back to the file system on each
 * update. update runs processPending before handBack, so commands finished in the same pass go
 * back at once. Reads of the archive's own file travel as FileArchiveReadCommand requests through
 * reads and inFlight; completeRead moves the client command to finished and signals the file
 * system. cancelCommands empties all four lists at shut-down.
 */
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "file/sources/global/file_system_internal.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Moves the command from pending to finished with its error; the command must be in
        // pending.
        void finishInArchive( FileArchive* pArchive, FileCommand* pCommand, ErrorId error )
        {
            pArchive->pending.remove( &pCommand->links );
            pCommand->error = error;
            pArchive->finished.pushBack( &pCommand->links );
        }

        void startMount( FileArchive* pArchive, FileCommand* pCommand )
        {
            if( pArchive->pFileSystem->pTaskSystem == nullptr )
            {
                if( pArchive->kind == FileArchiveKind_Qfc )
                {
                    traceError( "[file] Could not mount qfc archive because no Task system was specified!\n" );
                }
                else
                {
                    traceError( "[file] Could not mount zip archive because no Task system was specified!\n" );
                }
                finishInArchive( pArchive, pCommand, ErrorId_InvalidState );
                return;
            }
            traceNotImplemented( __FILE__, __LINE__, "FileArchive::startMount" );
            finishInArchive( pArchive, pCommand, ErrorId_NotImplemented );
        }

        void processPending( FileArchive* pArchive )
        {
            // The next node is taken before handling because finishInArchive relinks the command
            // into finished, which changes its pNext.
            ListNode* pNode = pArchive->pending.pFirst;
            while( pNode != nullptr )
            {
                FileCommand* pCommand = file::toCommand( pNode );
                pNode = pNode->pNext;
                switch( pCommand->kind )
                {
                case FileCommandKind_MountZipArchive:
                case FileCommandKind_MountQfcArchive:
                    startMount( pArchive, pCommand );
                    break;
                case FileCommandKind_Unmount:
                    // An unmount waits in pending until the archive reaches
                    // FileArchiveState_Unmounted; kinds not handled here finish with
                    // ErrorId_NotSupported.
                    if( pArchive->state == FileArchiveState_Unmounted )
                    {
                        // The mount tree removes the entry on its own pass.
                        finishInArchive( pArchive, pCommand, ErrorId_Ok );
                    }
                    break;
                default:
                    finishInArchive( pArchive, pCommand, ErrorId_NotSupported );
                    break;
                }
            }
        }

        // Hands the finished commands back; true when the archive removed itself (a failed mount).
        bool handBack( FileArchive* pArchive )
        {
            FileSystem* pFileSystem = pArchive->pFileSystem;
            MountPointEntry* pFailedMount = nullptr;
            while( !pArchive->finished.isEmpty() )
            {
                FileCommand* pCommand = file::toCommand( pArchive->finished.pFirst );
                pArchive->finished.remove( &pCommand->links );
                // pArchive is cleared before the command is returned to pending or finished,
                // whatever its kind.
                pCommand->pArchive = nullptr;
                if( pCommand->kind == FileCommandKind_Unmount )
                {
                    // A finished unmount goes back to the file system's pending list instead of to
                    // the client.
                    file::returnToPending( pFileSystem, pCommand );
                    continue;
                }
                if( ( pCommand->kind == FileCommandKind_MountZipArchive ||
                      pCommand->kind == FileCommandKind_MountQfcArchive ) )
                {
                    if( pCommand->error != ErrorId_Ok )
                    {
                        // No handle reaches the client, so nobody could ever unmount the entry: it goes now.
                        pFailedMount = file::findEntryByMountHandle( pFileSystem, pCommand->target );
                        // target is cleared so the failed mount carries no handle; copyResult also
                        // reports 0 for a failed mount.
                        pCommand->target = 0u;
                    }
                    file::finishCommand( pFileSystem, pCommand, pCommand->error );
                    continue;
                }
                // On a fall-through error the command is retried at the next level while
                // levelCount is nonzero; an OpenFile's handle record from this try is freed first
                // so the next level starts without one. With no level left the error reaches the
                // client.
                if( file::isFallThroughError( pCommand->error ) )
                {
                    if( pCommand->kind == FileCommandKind_OpenFile && pCommand->target != 0u )
                    {
                        file::freeHandleRecord( pFileSystem, file::toHandleRecord( pCommand->target ) );
                        pCommand->target = 0u;
                    }
                    if( pCommand->levelCount != 0u )
                    {
                        file::advanceTopLevel( pCommand );
                        file::returnToPending( pFileSystem, pCommand );
                        continue;
                    }
                }
                file::finishCommand( pFileSystem, pCommand, pCommand->error );
            }
            // Removal waits for a zero reference count; a still-referenced entry stays and false
            // is returned.
            if( pFailedMount != nullptr && pFailedMount->referenceCount == 0u )
            {
                file::removeEntry( pFileSystem, pFailedMount );
                return true;
            }
            return false;
        }

        void cancelList( FileSystem* pFileSystem, List* pList )
        {
            while( !pList->isEmpty() )
            {
                FileCommand* pCommand = file::toCommand( pList->pFirst );
                pList->remove( &pCommand->links );
                // An OpenFile that already got a handle record frees it, so a canceled open leaves
                // no record behind.
                if( pCommand->kind == FileCommandKind_OpenFile && pCommand->target != 0u )
                {
                    file::freeHandleRecord( pFileSystem, file::toHandleRecord( pCommand->target ) );
                    pCommand->target = 0u;
                }
                pCommand->pArchive = nullptr;
                file::finishCommand( pFileSystem, pCommand, ErrorId_Canceled );
            }
        }

        void cancelRequests( FileSystem* pFileSystem, List* pList )
        {
            while( !pList->isEmpty() )
            {
                // The cast relies on links being the first member, which the header's
                // static_assert checks.
                FileArchiveReadCommand* pRequest = reinterpret_cast< FileArchiveReadCommand* >( pList->pFirst );
                pList->remove( &pRequest->links );
                if( pRequest->pCommand != nullptr )
                {
                    // A request without a client command is only returned to the pool.
                    file::finishCommand( pFileSystem, pRequest->pCommand, ErrorId_Canceled );
                }
                pFileSystem->archiveReadCommands.free( pRequest );
            }
        }
    }

    FileArchive* FileArchive::create( FileSystem* pFileSystem, FileArchiveKind kind, const char* pPath )
    {
        MemoryAllocator* pAllocator = pFileSystem->pAllocator;
        FileArchive* pArchive = newObject< FileArchive >( pAllocator, QUOR_NEW_NAME( FileArchive ) );
        if( pArchive == nullptr )
        {
            return nullptr;
        }
        // Zeroes the whole object, so pointers, counts and the file handle start at zero before
        // the fields below are set.
        memset( static_cast< void* >( pArchive ), 0, sizeof( FileArchive ) );
        pArchive->pFileSystem = pFileSystem;
        pArchive->kind = kind;
        pArchive->state = FileArchiveState_Unmounted;
        pArchive->taskIndex = -1;
        pArchive->taskResult = ErrorId_InvalidState;
        pArchive->pending.init();
        pArchive->reads.init();
        pArchive->finished.init();
        pArchive->inFlight.init();
        // FileArchiveReadRequestCapacity (1024) pointers, 8192 bytes on a 64-bit build, aligned to
        // 16.
        pArchive->ppReadRequests = static_cast< FileArchiveReadCommand** >( pAllocator->allocate(
            FileArchiveReadRequestCapacity * sizeof( FileArchiveReadCommand* ), 16u, 0u, "FileArchiveReadRequests" ) );
        if( pArchive->ppReadRequests == nullptr )
        {
            // The archive is not yet on the file system's list here, so deleting it is enough.
            MemoryAllocator::deleteObject( pAllocator, pArchive );
            return nullptr;
        }
        // A null path is stored as an empty string; copyString is bounded by the 260-byte field.
        copyString( pArchive->path, sizeof( pArchive->path ), pPath != nullptr ? pPath : "" );
        pFileSystem->archives.pushBack( &pArchive->links );
        file::signalNotifier( pFileSystem );
        return pArchive;
    }

    void FileArchive::destroy( FileArchive* pArchive )
    {
        // Resetting the lists drops their nodes without finishing them; commands still held here
        // are not handed back, which is what cancelCommands does beforehand.
        pArchive->pending.init();
        pArchive->reads.init();
        pArchive->finished.init();
        pArchive->inFlight.init();
        MemoryAllocator::deleteObject( pArchive->pFileSystem->pAllocator, pArchive );
    }

    void FileArchive::update( FileArchive* pArchive )
    {
        processPending( pArchive );
        handBack( pArchive );
    }

    void FileArchive::completeRead( FileArchive* pArchive, FileArchiveReadCommand* pRequest,
                                    const FileCommandResult& result )
    {
        FileSystem* pFileSystem = pArchive->pFileSystem;
        FileCommand* pCommand = pRequest->pCommand;
        // Only ReadFile records the byte count; other kinds take just the error.
        pCommand->error = result.error;
        if( pCommand->kind == FileCommandKind_ReadFile )
        {
            pCommand->bytesDone = result.bytesRead;
        }
        pArchive->finished.pushBack( &pCommand->links );
        // The request leaves inFlight and returns to the file system's pool; the notifier is
        // signalled so the finished command can be handed back.
        pArchive->inFlight.remove( &pRequest->links );
        pFileSystem->archiveReadCommands.free( pRequest );
        file::signalNotifier( pFileSystem );
    }

    void FileArchive::cancelCommands( FileArchive* pArchive )
    {
        FileSystem* pFileSystem = pArchive->pFileSystem;
        // pending and finished hold client commands directly; reads and inFlight hold requests,
        // whose client commands are finished through them.
        cancelList( pFileSystem, &pArchive->pending );
        cancelList( pFileSystem, &pArchive->finished );
        cancelRequests( pFileSystem, &pArchive->reads );
        cancelRequests( pFileSystem, &pArchive->inFlight );
    }
}
