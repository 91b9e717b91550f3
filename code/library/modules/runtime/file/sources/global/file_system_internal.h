#pragma once

// Shared by the file system's own source files; not for clients.

#include "file/sources/global/file_archive.h"
#include "file/sources/global/file_system.h"

namespace quor
{
    struct SyncQueueRecord
    {
        SyncQueueRecord* pNext;
        FileCommandQueue* pQueue;
    };

    namespace file
    {
        inline FileCommand* toCommand( ListNode* pNode ) { return reinterpret_cast< FileCommand* >( pNode ); }
        inline FileDeviceCommand* toDeviceCommand( ListNode* pNode )
        {
            return reinterpret_cast< FileDeviceCommand* >( pNode );
        }
        inline MountPointEntry* toEntry( ListNode* pNode ) { return reinterpret_cast< MountPointEntry* >( pNode ); }
        inline FileArchive* toArchive( ListNode* pNode ) { return reinterpret_cast< FileArchive* >( pNode ); }

        inline FileHandleRecord* toHandleRecord( FileHandle handle )
        {
            return handle > 1u ? reinterpret_cast< FileHandleRecord* >( handle - 1u ) : nullptr;
        }
        inline FileHandle toFileHandle( FileHandleRecord* pRecord ) { return reinterpret_cast< uint64_t >( pRecord ) + 1u; }

        bool isMountCommand( FileCommandKind kind );
        // FlushFile, CloseFile and CloseDirectoryWatch, and reads, writes and stats without a path.
        bool isHandleCommand( const FileCommand* pCommand );

        // The mount mutex is held for all of these.
        MountHandle getMountHandle( FileSystem* pFileSystem, const MountPointEntry* pEntry );
        // Null when the handle names no live entry.
        MountPointEntry* findEntryByMountHandle( FileSystem* pFileSystem, MountHandle handle );
        void processMountCommand( FileSystem* pFileSystem, FileCommand* pCommand, List* pPendingList );
        void referenceEntry( MountPointEntry* pEntry );
        void releaseEntry( MountPointEntry* pEntry );
        FileHandleRecord* takeHandleRecord( FileSystem* pFileSystem, MountPoint* pMountPoint, MountPointEntry* pEntry );
        void freeHandleRecord( FileSystem* pFileSystem, FileHandleRecord* pRecord );
        // Takes an entry out of its mount point, frees it and the mount points left empty above it.
        void removeEntry( FileSystem* pFileSystem, MountPointEntry* pEntry );

        // Routing state. The command mutex is held.
        void releaseLevels( FileCommand* pCommand );
        // Moves the top level's cursor on to the next mount of its mount point.
        void advanceTopLevel( FileCommand* pCommand );
        // Releases the levels and puts the command on the file system's finished list.
        void finishCommand( FileSystem* pFileSystem, FileCommand* pCommand, ErrorId error );
        // Back to the end of the pending list of its queue's priority.
        void returnToPending( FileSystem* pFileSystem, FileCommand* pCommand );
        // A command that an archive or device answered with 9, 29 or 30 tries the next mount when it was
        // resolved by path; any other answer ends it.
        bool isFallThroughError( ErrorId error );

        // On the "FileSystem" thread once it was asked to stop: false while devices or archives still work on
        // commands; then finishes every command still waiting with ErrorId_Canceled, delivers them and answers
        // true.
        bool finishForShutdown( FileSystem* pFileSystem );
        // The command and mount mutexes are held.
        void processArchiveReads( FileSystem* pFileSystem );

        void freeCommandTexts( FileSystem* pFileSystem, FileCommand* pCommand );
        // Returns a command to its queue's pool; the queue's mutex is held.
        void releaseCommand( FileCommandQueue* pQueue, FileCommand* pCommand );
        void signalNotifier( FileSystem* pFileSystem );
    }
}
