/*
 * Turns each public file-system call into a FileCommand and hands it to a FileCommandQueue.
 * Asynchronous variants build and submit the command and return its pointer, and the result later
 * arrives on the caller's queue. Synchronous variants submit on the queue from
 * getSyncCommandQueue, block in waitForFinishedCommand, and return the FileCommandResult field
 * that fits the call. CommandArguments carries the optional fields from the public signatures into
 * startCommand, which is the single place where a command is filled. readDirectoryWatchEvents is
 * the exception: it skips the queue and reads from the device directly while holding mountMutex.
 */
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "file/sources/global/file_system_internal.h"

namespace quor
{
    namespace
    {
        using CommandResult = Result< FileCommand* >;

        // What a start operation fills in besides kind, target and path.
        struct CommandArguments
        {
            // Only this member gets a heap copy. The others are stored by value, so a buffer range
            // still points at the caller's memory.
            const char* pText = nullptr;  // copied into the command
            // Destination of a read, source of a write, or the block served by a memory mount.
            // Read and write calls refuse a zero size before any command is built.
            MemoryRange buffer{};
            // Byte offset in the file where a read or write starts.
            uint64_t position = 0u;
            // Used only when opening a file. The routing code passes it to the device unchanged.
            uint32_t accessMode = 0u;
            // Meaning depends on the kind: createFolders for OpenFile and CreateDirectory,
            // recursive for DeleteDirectory.
            bool flag = false;
            // Only ReadWholeFile sets this. The device allocates the returned data from it.
            MemoryAllocator* pDataAllocator = nullptr;
            // Only writes by path set this. Writes by handle send no write flags to the device.
            uint32_t writeFlags = 0u;
        };

        // Undoes createCommand when a later step fails. The copied strings are freed first without
        // the lock, then the command goes back to its queue while the queue mutex is held.
        void discardCommand( FileCommandQueue* pQueue, FileCommand* pCommand )
        {
            file::freeCommandTexts( pQueue->pFileSystem, pCommand );
            pQueue->mutex.lock();
            file::releaseCommand( pQueue, pCommand );
            pQueue->mutex.unlock();
        }

        // Creates the command, copies the optional text, copies every other argument field, and
        // submits. When any allocation fails it returns OutOfMemory and nothing is submitted.
        // Otherwise it returns the result of submitCommand.
        CommandResult startCommand( FileCommandQueue* pQueue, FileCommandKind kind, uint64_t target, const char* pPath,
                                    const CommandArguments& arguments, const FileCommandUserData& userData )
        {
            FileCommand* pCommand = FileSystem::createCommand( pQueue, kind, userData, target, pPath );
            if( pCommand == nullptr )
            {
                return CommandResult::failure( ErrorId_OutOfMemory, nullptr );
            }
            // A null pText means the kind takes no second string. The primary path went to
            // createCommand above.
            if( arguments.pText != nullptr )
            {
                pCommand->pText = duplicateString( pQueue->pFileSystem->pAllocator, arguments.pText );
                if( pCommand->pText == nullptr )
                {
                    // The command already exists at this point, so it must be released rather than
                    // just abandoned.
                    discardCommand( pQueue, pCommand );
                    return CommandResult::failure( ErrorId_OutOfMemory, nullptr );
                }
            }
            // Copied for every kind. Kinds that ignore a field keep the zero defaults from
            // CommandArguments.
            pCommand->buffer = arguments.buffer;
            pCommand->position = arguments.position;
            pCommand->accessMode = arguments.accessMode;
            pCommand->flag = arguments.flag;
            pCommand->pDataAllocator = arguments.pDataAllocator;
            pCommand->writeFlags = arguments.writeFlags;
            return FileSystem::submitCommand( pQueue, pCommand );
        }

        // Submits on the calling thread's own queue and waits for the answer.
        ErrorId runSync( FileCommandResult* pResult, FileSystem* pFileSystem, FileCommandKind kind, uint64_t target,
                         const char* pPath, const CommandArguments& arguments )
        {
            *pResult = FileCommandResult{};
            // *pResult was already cleared, so a caller that reads result fields after an early
            // failure sees zeros. A missing sync queue is reported as OutOfMemory.
            FileCommandQueue* pQueue = FileSystem::getSyncCommandQueue( pFileSystem );
            if( pQueue == nullptr )
            {
                return ErrorId_OutOfMemory;
            }
            // Empty user data, because this thread collects the result itself rather than matching
            // it up later.
            const CommandResult started = startCommand( pQueue, kind, target, pPath, arguments, FileCommandUserData{} );
            if( !started.isOk() )
            {
                return started.error;
            }
            // Repeats until waitForFinishedCommand reports a result. It takes the first finished
            // command on this queue as the answer, so this relies on that being the command just
            // submitted.
            while( !FileCommandQueue::waitForFinishedCommand( pResult, pQueue, WaitForeverNs ) )
            {
            }
            // This is the error reported by the routing side. The handle, byte counts and stats in
            // *pResult are meaningful only for the kind that was run.
            return pResult->error;
        }

        // Arguments with only the second string set. Used for mount targets, archive paths, memory
        // block file names and the new name of a rename.
        CommandArguments textArgument( const char* pText )
        {
            CommandArguments arguments;
            arguments.pText = pText;
            return arguments;
        }

        // The mount path becomes the command path and target 0. For example, a FileNotFound error
        // yields {FileNotFound, 0}: a handle is returned only on ErrorId_Ok.
        Result< MountHandle > mountSync( FileSystem* pFileSystem, FileCommandKind kind, const char* pMountPath,
                                         const CommandArguments& arguments )
        {
            FileCommandResult result;
            const ErrorId error = runSync( &result, pFileSystem, kind, 0u, pMountPath, arguments );
            return Result< MountHandle >{ error, error == ErrorId_Ok ? result.handle : 0u };
        }

        // Same steps as startCommand with a text argument, except that each allocation failure is
        // also traced. pZipPath is always duplicated, with no null check as in startCommand.
        CommandResult startZipMount( FileCommandQueue* pQueue, const char* pMountPath, const char* pZipPath,
                                     const FileCommandUserData& userData )
        {
            FileCommand* pCommand =
                FileSystem::createCommand( pQueue, FileCommandKind_MountZipArchive, userData, 0u, pMountPath );
            if( pCommand == nullptr )
            {
                traceError( "[file] Could not allocate file command!\n" );
                return CommandResult::failure( ErrorId_OutOfMemory, nullptr );
            }
            pCommand->pText = duplicateString( pQueue->pFileSystem->pAllocator, pZipPath );
            if( pCommand->pText == nullptr )
            {
                traceError( "[file] Could not duplicate zip file name!\n" );
                discardCommand( pQueue, pCommand );
                return CommandResult::failure( ErrorId_OutOfMemory, nullptr );
            }
            return FileSystem::submitCommand( pQueue, pCommand );
        }

        // Arguments for reads and writes. Callers add writeFlags themselves where a path write
        // needs them.
        CommandArguments bufferArguments( MemoryRange buffer, uint64_t position )
        {
            CommandArguments arguments;
            arguments.buffer = buffer;
            arguments.position = position;
            return arguments;
        }
    }

    Result< MountHandle > FileSystem::mountAliasSync( FileSystem* pFileSystem, const char* pMountPath,
                                                      const char* pTargetPath )
    {
        // The alias target travels as the copied text. The mount path is the command path.
        return mountSync( pFileSystem, FileCommandKind_MountAlias, pMountPath, textArgument( pTargetPath ) );
    }

    Result< FileCommand* > FileSystem::mountAliasAsync( FileCommandQueue* pQueue, const char* pMountPath,
                                                        const char* pTargetPath, const FileCommandUserData& userData )
    {
        // Same command as mountAliasSync, but returned at once. The handle comes later in the
        // result on pQueue.
        return startCommand( pQueue, FileCommandKind_MountAlias, 0u, pMountPath, textArgument( pTargetPath ), userData );
    }

    Result< MountHandle > FileSystem::mountNativeDirectorySync( FileSystem* pFileSystem, const char* pMountPath,
                                                                const char* pNativePath )
    {
        return mountSync( pFileSystem, FileCommandKind_MountNativeDirectory, pMountPath, textArgument( pNativePath ) );
    }

    Result< FileCommand* > FileSystem::mountNativeDirectoryAsync( FileCommandQueue* pQueue, const char* pMountPath,
                                                                  const char* pNativePath,
                                                                  const FileCommandUserData& userData )
    {
        return startCommand( pQueue, FileCommandKind_MountNativeDirectory, 0u, pMountPath, textArgument( pNativePath ),
                             userData );
    }

    // The file name is copied as text. The block is stored only as a range, so its bytes are not
    // copied here.
    Result< MountHandle > FileSystem::mountMemoryBlockSync( FileSystem* pFileSystem, const char* pMountPath,
                                                            const char* pFileName, MemoryRange block )
    {
        CommandArguments arguments = textArgument( pFileName );
        arguments.buffer = block;
        return mountSync( pFileSystem, FileCommandKind_MountMemoryBlock, pMountPath, arguments );
    }

    Result< FileCommand* > FileSystem::mountMemoryBlockAsync( FileCommandQueue* pQueue, const char* pMountPath,
                                                              const char* pFileName, MemoryRange block,
                                                              const FileCommandUserData& userData )
    {
        CommandArguments arguments = textArgument( pFileName );
        arguments.buffer = block;
        return startCommand( pQueue, FileCommandKind_MountMemoryBlock, 0u, pMountPath, arguments, userData );
    }

    // Repeats the runSync steps with the zip-specific command, so failures are traced on the way.
    Result< MountHandle > FileSystem::mountZipArchiveSync( FileSystem* pFileSystem, const char* pMountPath,
                                                           const char* pZipPath )
    {
        FileCommandQueue* pQueue = getSyncCommandQueue( pFileSystem );
        if( pQueue == nullptr )
        {
            traceError( "[file] Could not allocate file command!\n" );
            return Result< MountHandle >::failure( ErrorId_OutOfMemory, 0u );
        }
        const CommandResult started = startZipMount( pQueue, pMountPath, pZipPath, FileCommandUserData{} );
        if( !started.isOk() )
        {
            return Result< MountHandle >::failure( started.error, 0u );
        }
        FileCommandResult result;
        while( !FileCommandQueue::waitForFinishedCommand( &result, pQueue, WaitForeverNs ) )
        {
        }
        // As in mountSync, the handle is passed on only when the mount succeeded.
        return Result< MountHandle >{ result.error, result.error == ErrorId_Ok ? result.handle : 0u };
    }

    Result< FileCommand* > FileSystem::mountZipArchiveAsync( FileCommandQueue* pQueue, const char* pMountPath,
                                                             const char* pZipPath, const FileCommandUserData& userData )
    {
        return startZipMount( pQueue, pMountPath, pZipPath, userData );
    }

    Result< MountHandle > FileSystem::mountQfcArchiveSync( FileSystem* pFileSystem, const char* pMountPath,
                                                           const char* pArchivePath )
    {
        return mountSync( pFileSystem, FileCommandKind_MountQfcArchive, pMountPath, textArgument( pArchivePath ) );
    }

    Result< FileCommand* > FileSystem::mountQfcArchiveAsync( FileCommandQueue* pQueue, const char* pMountPath,
                                                             const char* pArchivePath,
                                                             const FileCommandUserData& userData )
    {
        return startCommand( pQueue, FileCommandKind_MountQfcArchive, 0u, pMountPath, textArgument( pArchivePath ),
                             userData );
    }

    // The handle travels as the command target with no path. The routing code treats an unmount as
    // a mount command.
    ErrorId FileSystem::unmountSync( FileSystem* pFileSystem, MountHandle handle )
    {
        FileCommandResult result;
        return runSync( &result, pFileSystem, FileCommandKind_Unmount, handle, nullptr, CommandArguments{} );
    }

    Result< FileCommand* > FileSystem::startUnmount( FileCommandQueue* pQueue, MountHandle handle,
                                                     const FileCommandUserData& userData )
    {
        return startCommand( pQueue, FileCommandKind_Unmount, handle, nullptr, CommandArguments{}, userData );
    }

    // The flag carries createFolders. The returned handle is whatever the result holds, so callers
    // should check the error first.
    Result< FileHandle > FileSystem::openFileSync( FileSystem* pFileSystem, const char* pPath, uint32_t accessMode,
                                                   bool createFolders )
    {
        CommandArguments arguments;
        arguments.accessMode = accessMode;
        arguments.flag = createFolders;
        FileCommandResult result;
        const ErrorId error = runSync( &result, pFileSystem, FileCommandKind_OpenFile, 0u, pPath, arguments );
        return Result< FileHandle >{ error, result.handle };
    }

    ErrorId FileSystem::closeFileSync( FileSystem* pFileSystem, FileHandle handle )
    {
        FileCommandResult result;
        return runSync( &result, pFileSystem, FileCommandKind_CloseFile, handle, nullptr, CommandArguments{} );
    }

    ErrorId FileSystem::flushFileSync( FileSystem* pFileSystem, FileHandle handle )
    {
        FileCommandResult result;
        return runSync( &result, pFileSystem, FileCommandKind_FlushFile, handle, nullptr, CommandArguments{} );
    }

    // Rejects a zero-size buffer with InvalidArgument before any command exists. The path is
    // resolved through the mount points by the routing code.
    Result< uint64_t > FileSystem::readFileSync( FileSystem* pFileSystem, const char* pPath, MemoryRange buffer,
                                                 uint64_t position )
    {
        if( buffer.size == 0u )
        {
            return Result< uint64_t >::failure( ErrorId_InvalidArgument, 0u );
        }
        FileCommandResult result;
        const ErrorId error =
            runSync( &result, pFileSystem, FileCommandKind_ReadFile, 0u, pPath, bufferArguments( buffer, position ) );
        return Result< uint64_t >{ error, result.bytesRead };
    }

    // Passing nullptr as the path makes isHandleCommand classify the read as a handle command, so
    // the handle in target is used instead of a path lookup.
    Result< uint64_t > FileSystem::readFileSync( FileSystem* pFileSystem, FileHandle handle, MemoryRange buffer,
                                                 uint64_t position )
    {
        if( buffer.size == 0u )
        {
            return Result< uint64_t >::failure( ErrorId_InvalidArgument, 0u );
        }
        FileCommandResult result;
        const ErrorId error =
            runSync( &result, pFileSystem, FileCommandKind_ReadFile, handle, nullptr, bufferArguments( buffer, position ) );
        return Result< uint64_t >{ error, result.bytesRead };
    }

    // The only read or write form that carries writeFlags. The result is bytesWritten from the
    // device.
    Result< uint64_t > FileSystem::writeFileSync( FileSystem* pFileSystem, const char* pPath, MemoryRange buffer,
                                                  uint64_t position, uint32_t writeFlags )
    {
        if( buffer.size == 0u )
        {
            return Result< uint64_t >::failure( ErrorId_InvalidArgument, 0u );
        }
        CommandArguments arguments = bufferArguments( buffer, position );
        arguments.writeFlags = writeFlags;
        FileCommandResult result;
        const ErrorId error = runSync( &result, pFileSystem, FileCommandKind_WriteFile, 0u, pPath, arguments );
        return Result< uint64_t >{ error, result.bytesWritten };
    }

    // Carries no write flags. The routing code copies writeFlags to the device only for path
    // writes.
    Result< uint64_t > FileSystem::writeFileSync( FileSystem* pFileSystem, FileHandle handle, MemoryRange buffer,
                                                  uint64_t position )
    {
        if( buffer.size == 0u )
        {
            return Result< uint64_t >::failure( ErrorId_InvalidArgument, 0u );
        }
        FileCommandResult result;
        const ErrorId error =
            runSync( &result, pFileSystem, FileCommandKind_WriteFile, handle, nullptr, bufferArguments( buffer, position ) );
        return Result< uint64_t >{ error, result.bytesWritten };
    }

    // Stats are returned together with the error even on failure, so check the error before using
    // them.
    Result< FileStats > FileSystem::getFileStatsSync( FileSystem* pFileSystem, const char* pPath )
    {
        FileCommandResult result;
        const ErrorId error = runSync( &result, pFileSystem, FileCommandKind_GetFileStats, 0u, pPath, CommandArguments{} );
        return Result< FileStats >{ error, result.stats };
    }

    // A null path with a handle target makes this a handle command during routing.
    Result< FileStats > FileSystem::getFileStatsSync( FileSystem* pFileSystem, FileHandle handle )
    {
        FileCommandResult result;
        const ErrorId error =
            runSync( &result, pFileSystem, FileCommandKind_GetFileStats, handle, nullptr, CommandArguments{} );
        return Result< FileStats >{ error, result.stats };
    }

    // The returned range is the data the device filled using pAllocator, so releasing it is up to
    // the caller's allocator.
    MemoryRangeResult FileSystem::readWholeFileSync( FileSystem* pFileSystem, MemoryAllocator* pAllocator,
                                                     const char* pPath )
    {
        CommandArguments arguments;
        arguments.pDataAllocator = pAllocator;
        FileCommandResult result;
        const ErrorId error = runSync( &result, pFileSystem, FileCommandKind_ReadWholeFile, 0u, pPath, arguments );
        return MemoryRangeResult{ error, result.data };
    }

    ErrorId FileSystem::deleteFileSync( FileSystem* pFileSystem, const char* pPath )
    {
        FileCommandResult result;
        return runSync( &result, pFileSystem, FileCommandKind_DeleteFile, 0u, pPath, CommandArguments{} );
    }

    // The new name is copied as text here and copied once more for the device at dispatch.
    ErrorId FileSystem::renameFileSync( FileSystem* pFileSystem, const char* pPath, const char* pNewName )
    {
        FileCommandResult result;
        return runSync( &result, pFileSystem, FileCommandKind_RenameFile, 0u, pPath, textArgument( pNewName ) );
    }

    // The flag carries createFolders.
    ErrorId FileSystem::createDirectorySync( FileSystem* pFileSystem, const char* pPath, bool createFolders )
    {
        CommandArguments arguments;
        arguments.flag = createFolders;
        FileCommandResult result;
        return runSync( &result, pFileSystem, FileCommandKind_CreateDirectory, 0u, pPath, arguments );
    }

    // The flag carries recursive.
    ErrorId FileSystem::deleteDirectorySync( FileSystem* pFileSystem, const char* pPath, bool recursive )
    {
        CommandArguments arguments;
        arguments.flag = recursive;
        FileCommandResult result;
        return runSync( &result, pFileSystem, FileCommandKind_DeleteDirectory, 0u, pPath, arguments );
    }

    // The handle comes from result.watchHandle rather than result.handle. It is later read with
    // readDirectoryWatchEvents and closed with closeDirectoryWatchSync.
    Result< FileHandle > FileSystem::openDirectoryWatchSync( FileSystem* pFileSystem, const char* pPath )
    {
        FileCommandResult result;
        const ErrorId error =
            runSync( &result, pFileSystem, FileCommandKind_OpenDirectoryWatch, 0u, pPath, CommandArguments{} );
        return Result< FileHandle >{ error, result.watchHandle };
    }

    ErrorId FileSystem::closeDirectoryWatchSync( FileSystem* pFileSystem, FileHandle handle )
    {
        FileCommandResult result;
        return runSync( &result, pFileSystem, FileCommandKind_CloseDirectoryWatch, handle, nullptr, CommandArguments{} );
    }

    // Asynchronous open. The file handle arrives in the result on pQueue, and userData comes back
    // with it to identify the command.
    Result< FileCommand* > FileSystem::startOpenFile( FileCommandQueue* pQueue, const char* pPath, uint32_t accessMode,
                                                      bool createFolders, const FileCommandUserData& userData )
    {
        CommandArguments arguments;
        arguments.accessMode = accessMode;
        arguments.flag = createFolders;
        return startCommand( pQueue, FileCommandKind_OpenFile, 0u, pPath, arguments, userData );
    }

    // Same zero-size check as the synchronous read, returned as a failed Result without a command.
    Result< FileCommand* > FileSystem::startReadFile( FileCommandQueue* pQueue, const char* pPath, MemoryRange buffer,
                                                      uint64_t position, const FileCommandUserData& userData )
    {
        if( buffer.size == 0u )
        {
            return CommandResult::failure( ErrorId_InvalidArgument, nullptr );
        }
        return startCommand( pQueue, FileCommandKind_ReadFile, 0u, pPath, bufferArguments( buffer, position ), userData );
    }

    Result< FileCommand* > FileSystem::startReadFile( FileCommandQueue* pQueue, FileHandle handle, MemoryRange buffer,
                                                      uint64_t position, const FileCommandUserData& userData )
    {
        if( buffer.size == 0u )
        {
            return CommandResult::failure( ErrorId_InvalidArgument, nullptr );
        }
        return startCommand( pQueue, FileCommandKind_ReadFile, handle, nullptr, bufferArguments( buffer, position ),
                             userData );
    }

    // Path write carrying writeFlags. The buffer memory is referenced, not copied, until the
    // command finishes.
    Result< FileCommand* > FileSystem::startWriteFile( FileCommandQueue* pQueue, const char* pPath, MemoryRange buffer,
                                                       uint64_t position, uint32_t writeFlags,
                                                       const FileCommandUserData& userData )
    {
        if( buffer.size == 0u )
        {
            return CommandResult::failure( ErrorId_InvalidArgument, nullptr );
        }
        CommandArguments arguments = bufferArguments( buffer, position );
        arguments.writeFlags = writeFlags;
        return startCommand( pQueue, FileCommandKind_WriteFile, 0u, pPath, arguments, userData );
    }

    // Handle write. No path and no write flags are set.
    Result< FileCommand* > FileSystem::startWriteFile( FileCommandQueue* pQueue, FileHandle handle, MemoryRange buffer,
                                                       uint64_t position, const FileCommandUserData& userData )
    {
        if( buffer.size == 0u )
        {
            return CommandResult::failure( ErrorId_InvalidArgument, nullptr );
        }
        return startCommand( pQueue, FileCommandKind_WriteFile, handle, nullptr, bufferArguments( buffer, position ),
                             userData );
    }

    Result< FileCommand* > FileSystem::startFlushFile( FileCommandQueue* pQueue, FileHandle handle,
                                                       const FileCommandUserData& userData )
    {
        return startCommand( pQueue, FileCommandKind_FlushFile, handle, nullptr, CommandArguments{}, userData );
    }

    Result< FileCommand* > FileSystem::startCloseFile( FileCommandQueue* pQueue, FileHandle handle,
                                                       const FileCommandUserData& userData )
    {
        return startCommand( pQueue, FileCommandKind_CloseFile, handle, nullptr, CommandArguments{}, userData );
    }

    Result< FileCommand* > FileSystem::startGetFileStats( FileCommandQueue* pQueue, const char* pPath,
                                                          const FileCommandUserData& userData )
    {
        return startCommand( pQueue, FileCommandKind_GetFileStats, 0u, pPath, CommandArguments{}, userData );
    }

    Result< FileCommand* > FileSystem::startGetFileStats( FileCommandQueue* pQueue, FileHandle handle,
                                                          const FileCommandUserData& userData )
    {
        return startCommand( pQueue, FileCommandKind_GetFileStats, handle, nullptr, CommandArguments{}, userData );
    }

    // pAllocator goes to the device, which allocates the whole-file data from it.
    Result< FileCommand* > FileSystem::startReadWholeFile( FileCommandQueue* pQueue, MemoryAllocator* pAllocator,
                                                           const char* pPath, const FileCommandUserData& userData )
    {
        CommandArguments arguments;
        arguments.pDataAllocator = pAllocator;
        return startCommand( pQueue, FileCommandKind_ReadWholeFile, 0u, pPath, arguments, userData );
    }

    Result< FileCommand* > FileSystem::startDeleteFile( FileCommandQueue* pQueue, const char* pPath,
                                                        const FileCommandUserData& userData )
    {
        return startCommand( pQueue, FileCommandKind_DeleteFile, 0u, pPath, CommandArguments{}, userData );
    }

    // The new name is copied into the command, so the caller's string may go away after this
    // returns.
    Result< FileCommand* > FileSystem::startRenameFile( FileCommandQueue* pQueue, const char* pPath,
                                                        const char* pNewName, const FileCommandUserData& userData )
    {
        return startCommand( pQueue, FileCommandKind_RenameFile, 0u, pPath, textArgument( pNewName ), userData );
    }

    Result< FileCommand* > FileSystem::startCreateDirectory( FileCommandQueue* pQueue, const char* pPath,
                                                             bool createFolders, const FileCommandUserData& userData )
    {
        CommandArguments arguments;
        arguments.flag = createFolders;
        return startCommand( pQueue, FileCommandKind_CreateDirectory, 0u, pPath, arguments, userData );
    }

    Result< FileCommand* > FileSystem::startDeleteDirectory( FileCommandQueue* pQueue, const char* pPath,
                                                             bool recursive, const FileCommandUserData& userData )
    {
        CommandArguments arguments;
        arguments.flag = recursive;
        return startCommand( pQueue, FileCommandKind_DeleteDirectory, 0u, pPath, arguments, userData );
    }

    Result< FileCommand* > FileSystem::startOpenDirectoryWatch( FileCommandQueue* pQueue, const char* pPath,
                                                                const FileCommandUserData& userData )
    {
        return startCommand( pQueue, FileCommandKind_OpenDirectoryWatch, 0u, pPath, CommandArguments{}, userData );
    }

    Result< FileCommand* > FileSystem::startCloseDirectoryWatch( FileCommandQueue* pQueue, FileHandle handle,
                                                                 const FileCommandUserData& userData )
    {
        return startCommand( pQueue, FileCommandKind_CloseDirectoryWatch, handle, nullptr, CommandArguments{}, userData );
    }

    // Runs on the calling thread without a command. Holding mountMutex keeps the entry from being
    // unmounted during the read. Only device entries support watch events; a null record, an
    // entry-less record, or an alias or archive entry gives InvalidArgument.
    ErrorId FileSystem::readDirectoryWatchEvents( FileSystem* pFileSystem, FileWatchEventArray* pEvents,
                                                  FileHandle watchHandle )
    {
        pFileSystem->mountMutex.lock();
        const FileHandleRecord* pRecord = file::toHandleRecord( watchHandle );
        ErrorId error = ErrorId_InvalidArgument;
        if( pRecord != nullptr && pRecord->pEntry != nullptr && pRecord->pEntry->kind == MountPointEntryKind_Device )
        {
            error = pRecord->pEntry->pDevice->readWatchEvents( pEvents, pRecord->deviceFile );
        }
        pFileSystem->mountMutex.unlock();
        return error;
    }
}
