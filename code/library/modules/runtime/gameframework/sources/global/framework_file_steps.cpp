/*
 * Brings up and tears down the framework's task system, file system and mount points. The mounts
 * are /rom, /shader, /cache, /app from the executable's folder, /gamebuild_path, /content, and the
 * package at /gamebuild. The package is mounted step by step through a file command queue:
 * mountPackage first starts the main mount, and each later call polls for results. A qfc package
 * then chains a read of the small data file, a memory-file mount of it and the small archive
 * mount. Every handle, and the command in flight, lives in pContext->mounts, so the release
 * functions can undo whatever happened. Failures trace a reason, set a fatal error code and return
 * false.
 */
#include "gameframework/sources/global/framework_file_steps.h"

#include "resource/sources/global/content_system.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/file_path.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/process_environment.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "file/sources/global/file_system.h"
#include "gameframework/sources/global/fatal_error.h"
#include "gameframework/sources/global/framework_platform.h"
#include "gameframework/sources/global/game_framework.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/os_paths.h"
#include "resource/sources/global/content_system.h"
#include "task/sources/global/task_system.h"

namespace quor::framework
{
    namespace
    {
        // A handle of 0 means nothing is mounted. The handle is cleared even without a file
        // system, so a second call finds 0 and unmounts nothing.
        void unmountIfMounted( GameFramework* pContext, uint64_t* pHandle )
        {
            if( *pHandle != 0u && pContext->pFileSystem != nullptr )
            {
                FileSystem::unmountSync( pContext->pFileSystem, *pHandle );
            }
            *pHandle = 0u;
        }

        // Without a file system, this fails with InvalidState, so callers report it like any other
        // mount error instead of using a null pointer.
        Result< MountHandle > mountAliasIfPossible( GameFramework* pContext, const char* pMountPath, const char* pTarget )
        {
            if( pContext->pFileSystem == nullptr )
            {
                return Result< MountHandle >::failure( ErrorId_InvalidState, 0u );
            }
            return FileSystem::mountAliasSync( pContext->pFileSystem, pMountPath, pTarget );
        }

        Result< MountHandle > mountNativeIfPossible( GameFramework* pContext, const char* pMountPath, const char* pFolder )
        {
            if( pContext->pFileSystem == nullptr )
            {
                return Result< MountHandle >::failure( ErrorId_InvalidState, 0u );
            }
            return FileSystem::mountNativeDirectorySync( pContext->pFileSystem, pMountPath, pFolder );
        }

        // The package step's commands, one at a time through the framework's queue; the user data names each.
        enum PackageCommand : uint32_t
        {
            // These values must stay consecutive in this order, because mountPackage starts
            // command + 1 after each success of a qfc package.
            PackageCommand_None = 0,
            PackageCommand_MainMount = 1,       // the alias, the main qfc archive or the zip archive at "/gamebuild"
            PackageCommand_SmallRead = 2,       // the small qfc package's data file, read whole
            PackageCommand_SmallFileMount = 3,  // that data as a memory file under "/gamebuild_path"
            PackageCommand_SmallMount = 4,      // the small qfc archive at "/gamebuild"
        };

        // Chosen by which package name is set: a zip name wins over a content name, and with
        // neither set, /gamebuild is an alias of the package folder.
        enum PackageKind
        {
            PackageKind_Alias,
            PackageKind_Qfc,
            PackageKind_Zip,
        };

        PackageKind getPackageKind( const GameFramework* pContext )
        {
            if( pContext->pZipPackageName != nullptr )
            {
                return PackageKind_Zip;
            }
            return pContext->pContentPackageName != nullptr ? PackageKind_Qfc : PackageKind_Alias;
        }

        // What a finished package command produced is kept at once, whatever the step does next, so that the
        // shut-down finds every mount and block to give back.
        void keepPackageResult( GameFramework* pContext, const FileCommandResult& result )
        {
            // Only one package command is ever in flight, since the next one starts only after a
            // result arrives, so any finished result means none remains.
            pContext->mounts.packageCommand = PackageCommand_None;
            // A failed command stored nothing, so its handle stays 0 and unmountIfMounted will
            // skip it.
            if( result.error != ErrorId_Ok )
            {
                return;
            }
            // Word 0 of the user data carries the command that startPackageCommand put there.
            switch( uint32_t( result.userData.words[ 0 ] ) )
            {
            case PackageCommand_MainMount:
                pContext->mounts.gamebuild = result.handle;
                break;
            case PackageCommand_SmallRead:
                pContext->mounts.smallPackage = result.data;
                break;
            case PackageCommand_SmallFileMount:
                pContext->mounts.smallPackageFile = result.handle;
                break;
            case PackageCommand_SmallMount:
                pContext->mounts.smallArchive = result.handle;
                break;
            default:
                break;
            }
        }

        // A command of the framework's queue that is still in flight is taken back before the queue goes.
        void drainQueue( GameFramework* pContext )
        {
            FileCommandResult result;
            // The loop ends only when keepPackageResult clears packageCommand; a wait that returns
            // no result just waits again.
            while( pContext->mounts.packageCommand != PackageCommand_None )
            {
                if( FileCommandQueue::waitForFinishedCommand( &result, pContext->pFileCommandQueue, WaitForeverNs ) )
                {
                    keepPackageResult( pContext, result );
                }
            }
        }

        // Unmounts the package mounts and frees the small package in the reverse order of their making.
        void releasePackage( GameFramework* pContext )
        {
            // Without a queue, no package command can have been started, so there is nothing to
            // drain.
            if( pContext->pFileCommandQueue != nullptr )
            {
                drainQueue( pContext );
            }
            // The small archive reads the memory file, and the memory file wraps the small
            // package's block, so the order is archive, then file, then block; the main mount goes
            // last.
            unmountIfMounted( pContext, &pContext->mounts.smallArchive );
            unmountIfMounted( pContext, &pContext->mounts.smallPackageFile );
            if( pContext->mounts.smallPackage.pData != nullptr )
            {
                MemoryAllocator::freeIfSet( pContext->pAllocators[ 0 ], pContext->mounts.smallPackage.pData );
                // Cleared to an empty range so that a later release does not free the block a
                // second time.
                pContext->mounts.smallPackage = MemoryRange{};
            }
            unmountIfMounted( pContext, &pContext->mounts.gamebuild );
        }

        // Names the archive on disk with the failure: "file not found" alone does not tell the operator which file
        // of which installation is missing or damaged. Said on standard error too, beside the fatal message.
        void reportGameBuildArchive( const GameFramework* pContext, PackageCommand command, ErrorId error )
        {
            // Names the small archive only for the memory-file and small-archive commands; every
            // other command names the main package.
            const bool small = command == PackageCommand_SmallFileMount || command == PackageCommand_SmallMount;
            char path[ NativePathCapacity ];
            // If the path cannot be built, no archive is named, and failPackage's own trace is the
            // only report.
            if( GameFramework::getGameBuildPath( pContext, path, sizeof( path ), small ) != ErrorId_Ok )
            {
                return;
            }
            // Three times the path capacity, because a qfc message can print the path three times.
            char text[ 3u * NativePathCapacity ];
            if( getPackageKind( pContext ) == PackageKind_Qfc )
            {
                formatStringToBuffer( text, sizeof( text ),
                                      "The game build archive '%s' (the files '%s.qfc_dir' and '%s.qfc_data') is "
                                      "missing or damaged: %s\n",
                                      path, path, path, getErrorText( error ) );
            }
            else
            {
                formatStringToBuffer( text, sizeof( text ), "The game build '%s' is missing or damaged: %s\n", path,
                                      getErrorText( error ) );
            }
            traceError( "[GameFramework] %s", text );
            platform::writeStandardError( text );
        }

        // Returns false, the same value mountPackage gives while a command is still in flight; the
        // failure shows only in the fatal error set here. withMountTree adds a dump of the mounts
        // for failures after the first command.
        bool failPackage( GameFramework* pContext, PackageCommand command, ErrorId error, bool withMountTree )
        {
            traceError( "[GameFramework] Could not mount gamebuild, error: '%s'\n", getErrorText( error ) );
            reportGameBuildArchive( pContext, command, error );
            if( withMountTree )
            {
                traceMountTree( pContext );
            }
            GameFramework::setFatalError( pContext, GameFrameworkFatalError_FileSystem );
            return false;
        }

        // The path of a package command's file or archive, or the memory file's name; false when it does not
        // fit (a cut name would name another file).
        bool formatPackagePath( char* pPath, size_t capacity, const GameFramework* pContext, PackageCommand command )
        {
            const PackageKind kind = getPackageKind( pContext );
            // For an alias package, /gamebuild points at the package folder itself.
            if( command == PackageCommand_MainMount && kind == PackageKind_Alias )
            {
                return formatStringToBuffer( pPath, capacity, "/gamebuild_path" ).error == ErrorId_Ok;
            }
            // The zip name is used only for the main mount; the small commands always take the
            // content name. For example, with the content name "game", the paths are
            // /gamebuild_path/game, /gamebuild_path/game_small.qfc_data, game_small.qfc_data and
            // /gamebuild_path/game_small.
            const char* pName = command == PackageCommand_MainMount && kind == PackageKind_Zip
                                    ? pContext->pZipPackageName
                                    : pContext->pContentPackageName;
            const char* pFormat = "/gamebuild_path/%s";
            switch( command )
            {
            case PackageCommand_SmallRead:
                pFormat = "/gamebuild_path/%s_small.qfc_data";
                break;
            case PackageCommand_SmallFileMount:
                pFormat = "%s_small.qfc_data";
                break;
            case PackageCommand_SmallMount:
                pFormat = "/gamebuild_path/%s_small";
                break;
            default:
                break;
            }
            // A path that does not fit returns false rather than a shortened path, and a missing
            // name is formatted as empty.
            return formatStringToBuffer( pPath, capacity, pFormat, pName != nullptr ? pName : "" ).error == ErrorId_Ok;
        }

        // Submits the package command; answers its error (0 when it is on its way).
        ErrorId startPackageCommand( GameFramework* pContext, PackageCommand command )
        {
            FileCommandQueue* pQueue = pContext->pFileCommandQueue;
            char path[ NativePathCapacity ];
            // An overlong path stops the command before anything is queued, so packageCommand
            // stays None.
            if( !formatPackagePath( path, sizeof( path ), pContext, command ) )
            {
                return ErrorId_PathTooLong;
            }
            // The command number travels in the user data, so keepPackageResult and mountPackage
            // can tell which result arrived.
            const FileCommandUserData userData{ { uint64_t( command ), 0u } };
            Result< FileCommand* > started;
            switch( command )
            {
            case PackageCommand_MainMount:
                switch( getPackageKind( pContext ) )
                {
                case PackageKind_Alias:
                    started = FileSystem::mountAliasAsync( pQueue, "/gamebuild", path, userData );
                    break;
                case PackageKind_Qfc:
                    started = FileSystem::mountQfcArchiveAsync( pQueue, "/gamebuild", path, userData );
                    break;
                case PackageKind_Zip:
                    started = FileSystem::mountZipArchiveAsync( pQueue, "/gamebuild", path, userData );
                    break;
                }
                break;
            case PackageCommand_SmallRead:
                // The read allocates from allocator 0, the same allocator releasePackage uses to
                // free the block.
                started = FileSystem::startReadWholeFile( pQueue, pContext->pAllocators[ 0 ], path, userData );
                break;
            case PackageCommand_SmallFileMount:
                // Mounts the block read by the previous command, so this command relies on
                // keepPackageResult having stored it in smallPackage.
                started = FileSystem::mountMemoryBlockAsync( pQueue, "/gamebuild_path", path,
                                                             pContext->mounts.smallPackage, userData );
                break;
            default:
                // Reached only by PackageCommand_SmallMount, which mounts the small archive at
                // /gamebuild.
                started = FileSystem::mountQfcArchiveAsync( pQueue, "/gamebuild", path, userData );
                break;
            }
            if( !started.isOk() )
            {
                return started.error;
            }
            // Recorded only once submission has succeeded, so drainQueue never waits for a command
            // that was never queued.
            pContext->mounts.packageCommand = command;
            return ErrorId_Ok;
        }
    }

    namespace
    {
        // Every path of the program's files starts with its folder: a folder too long for them makes every one of
        // them fail, which would otherwise look like missing content.
        void reportProgramFolderTooLong()
        {
            // Sized independently of NativePathCapacity, so that a path too long for the program's
            // buffers can still be read and shown.
            char path[ 4096 ];
            if( readExecutablePath( path, sizeof( path ) ) != ErrorId_Ok )
            {
                path[ 0 ] = '\0';
            }
            size_t folderLength = 0u;
            // folderLength ends just past the last '/'. For example, "/a/bb/game" gives 6 and the
            // folder "/a/bb/", while a path without a slash, or an unreadable one, gives 0 and an
            // empty folder.
            for( size_t index = 0u; path[ index ] != '\0'; ++index )
            {
                if( path[ index ] == '/' )
                {
                    folderLength = index + 1u;
                }
            }
            path[ folderLength ] = '\0';
            char text[ 4200 ];
            // The limit printed is the capacity minus one, leaving room for the terminator.
            formatStringToBuffer( text, sizeof( text ),
                                  "The program's folder path is too long: %u bytes, and the paths of the program's "
                                  "files may have at most %u; move it to a shorter path: '%s'\n",
                                  uint32_t( folderLength ), uint32_t( NativePathCapacity - 1u ), path );
            traceError( "[GameFramework] %s", text );
            platform::writeStandardError( text );
        }
    }  // namespace

    // Keeps two processors free when more than two exist, or one otherwise. For example, 8
    // processors give 6, 2 give 1, 1 gives 0 and 0 give 0; a limit of 4 then cuts 6 down to 4.
    uint32_t getTaskWorkerCount( uint32_t processorCount, int32_t limit )
    {
        const uint32_t workers = processorCount > 2u ? processorCount - 2u : ( processorCount != 0u ? processorCount - 1u : 0u );
        // An unsigned comparison: -1 means no limit.
        return uint32_t( limit ) < workers ? uint32_t( limit ) : workers;
    }

    // Does nothing without allocator 0, and reports no error, so pTaskSystem keeps its previous
    // value.
    void createTaskSystem( GameFramework* pContext )
    {
        MemoryAllocator* pAllocator = pContext->pAllocators[ 0 ];
        if( pAllocator == nullptr )
        {
            return;
        }
        TaskSystemConfig config{};
        const uint32_t workers = getTaskWorkerCount( getProcessorCount(), pContext->taskWorkerLimit );
        // The default and the background pool get the same worker count.
        config.defaultWorkerCount = workers;
        config.backgroundWorkerCount = workers;
        for( uint32_t index = 0u; index < TaskProcessorTableSize; ++index )
        {
            config.defaultProcessors[ index ] = ~0u;
            config.backgroundProcessors[ index ] = ~0u;
        }
        // The value -1 selects 65536 bytes; any other value is reread as unsigned before widening.
        config.stackSize = pContext->taskWorkerStackSize != -1 ? uint64_t( uint32_t( pContext->taskWorkerStackSize ) ) : 65536u;
        config.maxQueuesPerWorker = 32u;
        config.backgroundTaskCapacity = 256u;
        pContext->pTaskSystem = TaskSystem::create( pAllocator, config );
    }

    // Destroys with allocator 0, the allocator the task system was created with, and clears the
    // pointer so a second call does nothing.
    void destroyTaskSystem( GameFramework* pContext )
    {
        if( pContext->pTaskSystem != nullptr )
        {
            TaskSystem::destroy( pContext->pAllocators[ 0 ], pContext->pTaskSystem );
            pContext->pTaskSystem = nullptr;
        }
    }

    // Hands pContext->pTaskSystem to the new file system, so the task system has to be created
    // first if the file system is to get one.
    void createFileSystem( GameFramework* pContext )
    {
        GameFrameworkFileSystemSettings& settings = pContext->fileSystemSettings;
        settings.pAllocator = pContext->pAllocators[ 0 ];
        if( settings.pAllocator == nullptr )
        {
            return;
        }
        const FileSystemDescription description = {
            settings.pAllocator,        pContext->pTaskSystem, nullptr, settings.openFileCount, settings.deviceCommandCount,
            settings.mountPointCount,   settings.mountPointEntryCount,   settings.unusedCount,
            settings.archiveReadCommandCount, settings.directoryWatchCount };
        const Result< FileSystem* > created = FileSystem::create( description );
        // A failure is only traced; pFileSystem stays null, so later mounts fail with InvalidState
        // and mountPackage fails too.
        if( !created.isOk() )
        {
            traceError( "[GameFramework] Could not create the file system, error: '%s'\n", getErrorText( created.error ) );
            return;
        }
        pContext->pFileSystem = created.value;
        // Recorded as a flag so that destroyFileSystem unmounts the linked resources only when
        // this mount succeeded.
        pContext->mounts.linkedResources =
            ContentSystem::mountLinkedResources( pContext->pFileSystem, "/rom" ) == ErrorId_Ok;
        pContext->mounts.shader = FileSystem::mountAliasSync( pContext->pFileSystem, "/shader", "/rom" ).value;
        // /cache is mounted only when a temporary path has been set.
        if( !pContext->tempPath.isEmpty() )
        {
            pContext->mounts.cache =
                FileSystem::mountNativeDirectorySync( pContext->pFileSystem, "/cache", pContext->tempPath.getFullPath() ).value;
        }
        const Result< FileCommandQueue* > queue = FileCommandQueue::create(
            pContext->pFileSystem, FileCommandQueueDescription{ 1u, 1u, nullptr, nullptr, nullptr } );
        pContext->pFileCommandQueue = queue.value;
    }

    // Drains and releases the package and the queue first, then unmounts /cache, /shader and /rom,
    // and only then destroys the file system. Resetting mounts at the end clears every handle,
    // including those this function did not unmount itself.
    void destroyFileSystem( GameFramework* pContext )
    {
        if( pContext->pFileSystem == nullptr )
        {
            return;
        }
        if( pContext->pFileCommandQueue != nullptr )
        {
            releasePackage( pContext );
            FileSystem::releaseCommandQueue( pContext->pFileSystem, pContext->pFileCommandQueue );
            pContext->pFileCommandQueue = nullptr;
        }
        unmountIfMounted( pContext, &pContext->mounts.cache );
        unmountIfMounted( pContext, &pContext->mounts.shader );
        if( pContext->mounts.linkedResources )
        {
            ContentSystem::unmountLinkedResources( pContext->pFileSystem );
        }
        FileSystem::destroy( pContext->pFileSystem );
        pContext->pFileSystem = nullptr;
        pContext->mounts = GameFrameworkMounts{};
    }

    // An overlong executable path is fatal with its own code, while any other path error falls
    // back to the current folder ".".
    bool mountApp( GameFramework* pContext )
    {
        char executablePath[ NativePathCapacity ];
        const ErrorId pathError = getExecutablePath( executablePath, sizeof( executablePath ) );
        FilePath directory;
        if( pathError == ErrorId_PathTooLong )
        {
            reportProgramFolderTooLong();
            GameFramework::setFatalError( pContext, GameFrameworkFatalError_ProgramFolderTooLong );
            return false;
        }
        if( pathError != ErrorId_Ok )
        {
            traceWarning( "[GameFramework] Could not get exe path, use './' instead, error: '%s'\n",
                          getErrorText( pathError ) );
            directory.parse( ".", true );
        }
        else
        {
            directory.parse( executablePath, false );
        }
        const char* pDirectory = directory.getDirectoryPath();
        // An empty folder mounts nothing and still counts as success, leaving /app unmounted.
        if( pDirectory[ 0 ] == '\0' )
        {
            return true;
        }
        const Result< MountHandle > mounted = mountNativeIfPossible( pContext, "/app", pDirectory );
        if( !mounted.isOk() )
        {
            traceError( "[GameFramework] Could not mount app path to '%s', error: '%s'\n", pDirectory,
                        getErrorText( mounted.error ) );
            GameFramework::setFatalError( pContext, GameFrameworkFatalError_FileSystem );
            return false;
        }
        pContext->mounts.app = mounted.value;
        return true;
    }

    void unmountApp( GameFramework* pContext ) { unmountIfMounted( pContext, &pContext->mounts.app ); }

    // /gamebuild_path is a native folder when one is given; otherwise it is an alias, by default
    // of /app, so mountApp has to run first for that default to resolve.
    bool mountGamebuild( GameFramework* pContext )
    {
        Result< MountHandle > mounted;
        if( pContext->pGamebuildNativePath != nullptr )
        {
            char path[ NativePathCapacity ];
            // Copied into a local buffer of NativePathCapacity bytes before mounting.
            copyString( path, sizeof( path ), pContext->pGamebuildNativePath );
            mounted = mountNativeIfPossible( pContext, "/gamebuild_path", path );
        }
        else
        {
            mounted = mountAliasIfPossible( pContext, "/gamebuild_path",
                                            pContext->pGamebuildAliasTarget != nullptr ? pContext->pGamebuildAliasTarget
                                                                                       : "/app" );
        }
        if( !mounted.isOk() )
        {
            traceError( "[GameFramework] Could not mount gamebuild_path, error: '%s'\n", getErrorText( mounted.error ) );
            GameFramework::setFatalError( pContext, GameFrameworkFatalError_FileSystem );
            return false;
        }
        pContext->mounts.gamebuildPath = mounted.value;
        // /content is an alias of /gamebuild, which the package step mounts later.
        const Result< MountHandle > content = mountAliasIfPossible( pContext, "/content", "/gamebuild" );
        if( !content.isOk() )
        {
            traceError( "[GameFramework] Could not mount content, error: '%s'\n", getErrorText( content.error ) );
            GameFramework::setFatalError( pContext, GameFrameworkFatalError_FileSystem );
            return false;
        }
        pContext->mounts.content = content.value;
        return true;
    }

    void unmountGamebuild( GameFramework* pContext )
    {
        // A package step cut short by a quit gets no shut-down call of its own, and its archives hold files open
        // below "/gamebuild_path": they go first, or that unmount would wait for them for ever.
        releasePackage( pContext );
        // /content goes before /gamebuild_path, the reverse of the order in which they were
        // mounted.
        unmountIfMounted( pContext, &pContext->mounts.content );
        unmountIfMounted( pContext, &pContext->mounts.gamebuildPath );
    }

    // Returns true once the package is fully mounted, and false while a command is pending or
    // after a failure. For a qfc package, the calls run from the main mount through the small read
    // and the memory-file mount to the small archive, each started as the previous one finishes.
    bool mountPackage( GameFramework* pContext, bool firstCall )
    {
        if( pContext->pFileSystem == nullptr || pContext->pFileCommandQueue == nullptr )
        {
            return failPackage( pContext, PackageCommand_MainMount, ErrorId_InvalidState, false );
        }
        if( firstCall )
        {
            const ErrorId error = startPackageCommand( pContext, PackageCommand_MainMount );
            // The first call only submits the main mount, so a successful start still returns
            // false.
            return error == ErrorId_Ok ? false : failPackage( pContext, PackageCommand_MainMount, error, false );
        }
        FileCommandResult result;
        // Polls with a timeout of 0 and handles every finished result, so a command that finishes
        // at once is seen in the same call.
        while( FileCommandQueue::waitForFinishedCommand( &result, pContext->pFileCommandQueue, 0u ) )
        {
            const uint32_t command = uint32_t( result.userData.words[ 0 ] );
            keepPackageResult( pContext, result );
            if( result.error != ErrorId_Ok )
            {
                if( command == PackageCommand_SmallRead )
                {
                    // The main archive serves "/gamebuild" alone.
                    traceInfo( "[GameFramework] No small content package found\n" );
                    return true;
                }
                return failPackage( pContext, PackageCommand( command ), result.error, true );
            }
            // Zip and alias packages are done after the main mount; only qfc packages continue to
            // their small archive.
            if( command == PackageCommand_SmallMount || getPackageKind( pContext ) != PackageKind_Qfc )
            {
                return true;
            }
            const ErrorId error = startPackageCommand( pContext, PackageCommand( command + 1u ) );
            if( error != ErrorId_Ok )
            {
                return failPackage( pContext, PackageCommand( command + 1u ), error, true );
            }
        }
        // Nothing finished yet: the caller is expected to call again later.
        return false;
    }

    void unmountPackage( GameFramework* pContext ) { releasePackage( pContext ); }

    // Prints the mount tree at info level, and does nothing without a file system.
    void traceMountTree( GameFramework* pContext )
    {
        if( pContext->pFileSystem == nullptr )
        {
            return;
        }
        TraceWriteStream stream( TraceLevel_Info );
        FileSystem::printMountTree( &stream, pContext->pFileSystem );
        stream.close();
    }
}

namespace quor
{
    // Builds the package's location for messages, following the same choice as mountGamebuild: a
    // native folder, the executable's folder when the alias target is /app or unset, or otherwise
    // the alias target's own path.
    ErrorId GameFramework::getGameBuildPath( const GameFramework* pContext, char* pPath, size_t capacity, bool small )
    {
        char folder[ NativePathCapacity ];
        if( pContext->pGamebuildNativePath != nullptr )
        {
            copyString( folder, sizeof( folder ), pContext->pGamebuildNativePath );
        }
        else if( pContext->pGamebuildAliasTarget == nullptr ||
                 isStringEqual( pContext->pGamebuildAliasTarget, "/app" ) )
        {
            char executablePath[ NativePathCapacity ];
            const ErrorId error = getExecutablePath( executablePath, sizeof( executablePath ) );
            if( error != ErrorId_Ok )
            {
                return error;
            }
            FilePath executable( executablePath, false );
            copyString( folder, sizeof( folder ), executable.getDirectoryPath() );
        }
        else
        {
            // Another mount of the file system: its own path is all there is to name.
            copyString( folder, sizeof( folder ), pContext->pGamebuildAliasTarget );
        }
        const uint64_t length = getStringLength( folder );
        // Adds a '/' only when the folder is non-empty and does not already end in one. For
        // example, "/games/x" with the name "game" gives "/games/x/game", and an empty folder
        // gives just "game".
        const char* pSeparator = length != 0u && folder[ length - 1u ] != '/' ? "/" : "";
        const char* pName =
            pContext->pZipPackageName != nullptr ? pContext->pZipPackageName : pContext->pContentPackageName;
        // An alias package has no name, so the folder alone is its location.
        if( pName == nullptr )
        {
            return formatStringToBuffer( pPath, capacity, "%s", folder ).error;
        }
        // Adds "_small" only for qfc packages; a zip package has no small archive, so its own name
        // is used.
        return formatStringToBuffer( pPath, capacity, "%s%s%s%s", folder, pSeparator, pName,
                                     small && pContext->pZipPackageName == nullptr ? "_small" : "" )
            .error;
    }
}  // namespace quor
