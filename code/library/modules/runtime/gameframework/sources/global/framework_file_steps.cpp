#include "gameframework/sources/global/framework_file_steps.h"

#include "base/sources/global/file_path.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "file/sources/global/file_system.h"
#include "gameframework/sources/global/fatal_error.h"
#include "gameframework/sources/global/game_framework.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/os_paths.h"

namespace quor::framework
{
    namespace
    {
        void unmountIfMounted( GameFramework* pContext, uint64_t* pHandle )
        {
            if( *pHandle != 0u && pContext->pFileSystem != nullptr )
            {
                FileSystem::unmountSync( pContext->pFileSystem, *pHandle );
            }
            *pHandle = 0u;
        }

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

        // A command of the framework's queue that is still in flight is taken back before the queue goes.
        void drainQueue( GameFramework* pContext )
        {
            FileCommandResult result;
            while( pContext->mounts.packagePending )
            {
                if( FileCommandQueue::waitForFinishedCommand( &result, pContext->pFileCommandQueue, WaitForeverNs ) )
                {
                    pContext->mounts.packagePending = false;
                    if( result.error == ErrorId_Ok && result.kind == FileCommandKind_MountAlias )
                    {
                        pContext->mounts.gamebuild = result.handle;
                    }
                }
            }
        }
    }

    void createFileSystem( GameFramework* pContext )
    {
        GameFrameworkFileSystemSettings& settings = pContext->fileSystemSettings;
        settings.pAllocator = pContext->pAllocators[ 0 ];
        if( settings.pAllocator == nullptr )
        {
            return;
        }
        // Archive mounts need the task system, which this program does not create yet: they fail with their
        // own trace.
        const FileSystemDescription description = {
            settings.pAllocator,        nullptr, nullptr, settings.openFileCount, settings.deviceCommandCount,
            settings.mountPointCount,   settings.mountPointEntryCount,   settings.unusedCount,
            settings.archiveReadCommandCount, settings.directoryWatchCount };
        const Result< FileSystem* > created = FileSystem::create( description );
        if( !created.isOk() )
        {
            traceError( "[GameFramework] Could not create the file system, error: '%s'\n", getErrorText( created.error ) );
            return;
        }
        pContext->pFileSystem = created.value;
        pContext->mounts.shader = FileSystem::mountAliasSync( pContext->pFileSystem, "/shader", "/rom" ).value;
        if( !pContext->tempPath.isEmpty() )
        {
            pContext->mounts.cache =
                FileSystem::mountNativeDirectorySync( pContext->pFileSystem, "/cache", pContext->tempPath.getFullPath() ).value;
        }
        const Result< FileCommandQueue* > queue = FileCommandQueue::create(
            pContext->pFileSystem, FileCommandQueueDescription{ 1u, 1u, nullptr, nullptr, nullptr } );
        pContext->pFileCommandQueue = queue.value;
    }

    void destroyFileSystem( GameFramework* pContext )
    {
        if( pContext->pFileSystem == nullptr )
        {
            return;
        }
        if( pContext->pFileCommandQueue != nullptr )
        {
            drainQueue( pContext );
            unmountIfMounted( pContext, &pContext->mounts.gamebuild );
            FileSystem::releaseCommandQueue( pContext->pFileSystem, pContext->pFileCommandQueue );
            pContext->pFileCommandQueue = nullptr;
        }
        unmountIfMounted( pContext, &pContext->mounts.cache );
        unmountIfMounted( pContext, &pContext->mounts.shader );
        FileSystem::destroy( pContext->pFileSystem );
        pContext->pFileSystem = nullptr;
        pContext->mounts = GameFrameworkMounts{};
    }

    bool mountApp( GameFramework* pContext )
    {
        char executablePath[ NativePathCapacity ];
        const ErrorId pathError = getExecutablePath( executablePath, sizeof( executablePath ) );
        FilePath directory;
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

    bool mountGamebuild( GameFramework* pContext )
    {
        Result< MountHandle > mounted;
        if( pContext->pGamebuildNativePath != nullptr )
        {
            char path[ NativePathCapacity ];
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
        unmountIfMounted( pContext, &pContext->mounts.content );
        unmountIfMounted( pContext, &pContext->mounts.gamebuildPath );
    }

    bool mountPackage( GameFramework* pContext, bool firstCall )
    {
        // Zip and qfc packages are mounted once archives can be read; until then the package step only knows the
        // alias form.
        if( pContext->pZipPackageName != nullptr || pContext->pContentPackageName != nullptr )
        {
            return true;
        }
        if( pContext->pFileSystem == nullptr || pContext->pFileCommandQueue == nullptr )
        {
            traceError( "[GameFramework] Could not mount gamebuild, error: '%s'\n", getErrorText( ErrorId_InvalidState ) );
            GameFramework::setFatalError( pContext, GameFrameworkFatalError_FileSystem );
            return false;
        }
        if( firstCall )
        {
            const Result< FileCommand* > started = FileSystem::mountAliasAsync(
                pContext->pFileCommandQueue, "/gamebuild", "/gamebuild_path", FileCommandUserData{} );
            if( !started.isOk() )
            {
                traceError( "[GameFramework] Could not mount gamebuild, error: '%s'\n", getErrorText( started.error ) );
                GameFramework::setFatalError( pContext, GameFrameworkFatalError_FileSystem );
                return false;
            }
            pContext->mounts.packagePending = true;
            return false;
        }
        FileCommandResult result;
        while( FileCommandQueue::waitForFinishedCommand( &result, pContext->pFileCommandQueue, 0u ) )
        {
            pContext->mounts.packagePending = false;
            if( result.error != ErrorId_Ok )
            {
                traceError( "[GameFramework] Could not mount gamebuild, error: '%s'\n", getErrorText( result.error ) );
                traceMountTree( pContext );
                GameFramework::setFatalError( pContext, GameFrameworkFatalError_FileSystem );
                return false;
            }
            pContext->mounts.gamebuild = result.handle;
            return true;
        }
        return false;
    }

    void unmountPackage( GameFramework* pContext )
    {
        if( pContext->pFileCommandQueue != nullptr )
        {
            drainQueue( pContext );
        }
        unmountIfMounted( pContext, &pContext->mounts.gamebuild );
    }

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
