/*
 * Runs the framework's start-up and shutdown as numbered steps. initializeStep and shutdownStep
 * switch on the step id and call one helper per step. A false answer means "not finished", and
 * firstCall tells a step whether this is its first call. Step ids without a case are done at once.
 * The steps share their state through the GameFramework context: the allocators that the memory
 * step sets up and later steps draw from, the file and user systems, the config file path and the
 * trace file stream. s_stepNames gives each id its trace name, and a static_assert keeps its
 * length tied to the last id.
 */
#include "gameframework/sources/global/game_framework.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/ini_variables.h"
#include "base/sources/global/main_thread.h"
#include "base/sources/global/outside_text.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/unicode.h"
#include "dataschema/sources/global/dataschema_json.h"
#include "gameframework/sources/global/build_information.h"
#include "gameframework/sources/global/game_framework_config.h"
#include "gameframework/sources/global/crash_report.h"
#include "gameframework/sources/global/fatal_error.h"
#include "gameframework/sources/global/framework_file_steps.h"
#include "gameframework/sources/global/framework_resource_steps.h"
#include "gameframework/sources/global/framework_platform.h"
#include "gameframework/sources/global/framework_savedata.h"
#include "gameframework/sources/global/game_application.h"
#include "gameframework/sources/global/system_information.h"
#include "user/sources/global/user_system.h"
#include "os/sources/global/os_paths.h"
#include "os/sources/global/os_process.h"
#include "os/sources/global/replacement_file.h"

#include <cstring>

namespace quor
{
    namespace
    {
        const char* const s_stepNames[] = {
            "MainThread",
            "Debug",
            "ParseParameters",
            "ProfilingTimer",
            "Memory",
            "IniVariables",
            "Config",
            nullptr,
            "NpWebApi",
            "Platform",
            "Profiler",
            "FileSystem",
            "NetworkSystem",
            "MessageSystem",
            "GameConnection",
            "GameConnectionClient",
            "GameConnectionServices",
            "NetworkFileSystem",
            "MountApp",
            "MountShader",
            "MountGamebuild",
            "MountPackage",
            "DebugUi",
            "TaskSystem",
            "ReadIniVariables",
            "IssueTracker",
            "EventLog",
            "GraphicsSettings",
            "VrSystem",
            "GraphicsSystem",
            "WaitForBackBufferSize",
            "ScreenCapture",
            "DebugRenderer",
            "DebugFont",
            "ImmediateRenderer",
            "DebugMenu",
            "DebugTextConsole",
            "SoundSystem",
            "GooglePlay",
            "UserSystem",
            "SaveDataSystem",
            "PluginSystem",
            "TitleSmallStorage",
            "ContentSystem",
            "ResourceSystem",
            "GenericResourceFactory",
            "CoreResourcePackage",
            "FillContentCache",
            "OnlineSystem",
            "AchievementSystem",
            nullptr,
            "VideoRecording",
            "SocialGaming",
            "WatchDog",
            "ClearScreen",
            "InputSystem",
            "DefaultPlayer",
            "SystemInformation",
            "InitializeApplication_Step0",
            "InitializeApplication_Step1",
            "InitializeApplication_Step2",
            "InitializeApplication_Step3",
            "ReportFatalError",
        };
        constexpr uint64_t StepCount = sizeof( s_stepNames ) / sizeof( s_stepNames[ 0 ] );
        // Adding an id without a name here, or a name without an id, breaks the build instead of
        // shifting every later name.
        static_assert( StepCount == FrameworkStepId_ReportFatalError + 1u );

        void parseParameters( GameFramework* pContext )
        {
            // Types are registered in module order before anything is read by name or signature.
            registerGameFrameworkReflectionTypes();
            if( pContext->pApplication != nullptr )
            {
                pContext->pApplication->registerReflectionTypes();
            }
            CommandLine& commandLine = pContext->commandLine;
            for( int32_t index = 0; index < commandLine.argumentCount; )
            {
                // Removing the option and its value brings the next argument to the same index.
                if( index + 1 < commandLine.argumentCount &&
                    isStringEqual( commandLine.ppArguments[ index ], "-username" ) )
                {
                    // Only an option followed by a value is taken; a trailing "-username" is left
                    // in place and stepped over.
                    pContext->pUserName = commandLine.ppArguments[ index + 1 ];
                    traceInfo( "[gameframework] Setting online user name to '%k'\n", OutsideText{ pContext->pUserName } );
                    commandLine.removeArguments( index, 2 );
                    continue;
                }
                ++index;
            }
            // configure sees the command line after "-username" and its value are gone.
            if( pContext->pApplication != nullptr )
            {
                pContext->pApplication->configure( &pContext->commandLine, pContext );
            }
            traceInfo( "%s(%s) - version %s (%s)\n", getProgramName(), getBranchName(), getBuildNumber(),
                       getBuildConfigurationName() );
        }

        // What the step made itself is released again when it fails, because a step that never finished gets no
        // shut-down call.
        bool initializeMemory( GameFramework* pContext )
        {
            // Set up in order: memory blocks, then the system heap, then the frame allocator's
            // region inside that heap. Each failure undoes the earlier parts in reverse.
            MemoryBlockSet* pBlocks = initializeMemoryBlocks( getMemoryBlockConfiguration() );
            if( pBlocks == nullptr )
            {
                GameFramework::setFatalError( pContext, GameFrameworkFatalError_MemorySystemInitializationFailed );
                return false;
            }
            GrowingAllocator* pHeap = &pContext->systemHeap;
            if( !createSystemMemoryAllocator( pHeap, pContext->systemHeapSize, 1u, 0u ) )
            {
                releaseMemoryBlocks();
                GameFramework::setFatalError( pContext, GameFrameworkFatalError_MemorySystemInitializationFailed );
                return false;
            }
            // A 16-byte aligned region of frameAllocatorSize is taken from the system heap and
            // handed to the frame allocator.
            void* pRegion = pHeap->allocate( pContext->frameAllocatorSize, 16u, 0u, "FrameAllocator" );
            if( pRegion == nullptr || !FrameAllocator::create( &pContext->frameAllocator,
                                                               MemoryRange{ pRegion, pContext->frameAllocatorSize } ) )
            {
                MemoryAllocator::freeIfSet( pHeap, pRegion );
                GrowingAllocator::destroy( pHeap );
                releaseMemoryBlocks();
                GameFramework::setFatalError( pContext, GameFrameworkFatalError_MemorySystemInitializationFailed );
                return false;
            }
            // The context fields are set only after everything has succeeded. pMemoryBlocks is
            // what shutdownMemory checks to tell whether there is anything to release.
            pContext->pMemoryBlocks = pBlocks;
            pContext->frameAllocatorRegion = MemoryRange{ pRegion, pContext->frameAllocatorSize };
            // Every allocator slot points at the one system heap, so the later steps'
            // pAllocators[0] is this heap.
            for( MemoryAllocator*& pAllocator : pContext->pAllocators )
            {
                pAllocator = pHeap;
            }
            initializeMemoryThreadSlot();
            return true;
        }

        void shutdownMemory( GameFramework* pContext )
        {
            // Nothing to do when initialization never completed.
            if( pContext->pMemoryBlocks == nullptr )
            {
                return;
            }
            shutdownMemoryThreadSlot();
            // The frame allocator answers the region it was given, which goes back to the heap
            // before the heap itself is destroyed.
            const MemoryRange region = FrameAllocator::destroy( &pContext->frameAllocator );
            MemoryAllocator::freeIfSet( &pContext->systemHeap, region.pData );
            pContext->frameAllocatorRegion = MemoryRange{};
            for( MemoryAllocator*& pAllocator : pContext->pAllocators )
            {
                pAllocator = nullptr;
            }
            GrowingAllocator::destroy( &pContext->systemHeap );
            releaseMemoryBlocks();
            pContext->pMemoryBlocks = nullptr;
        }

        void readConfigFile( GameFramework* pContext )
        {
            // Zeroed and cleared first: any failure below leaves zero defaults, and an empty path
            // makes writeConfigFile write nothing.
            memset( &pContext->config, 0, sizeof( pContext->config ) );
            pContext->configFilePath.clear();
            char executablePath[ NativePathCapacity ];
            if( getExecutablePath( executablePath, sizeof( executablePath ) ) != ErrorId_Ok )
            {
                return;
            }
            FilePath& path = pContext->configFilePath;
            // The path is the executable's directory, with base name pFileBaseName, extension
            // "cfg" and the file name lower-cased.
            path.parse( executablePath, false );
            path.setBaseName( pContext->pFileBaseName );
            path.setExtension( "cfg" );
            path.lowerCaseFileName();
            const char* pPath = path.getFullPath();
            traceInfo( "Reading config file '%s'\n", pPath );

            NativeFileReadStream stream;
            if( !stream.open( pPath ) )
            {
                // A missing file is the normal first start: the defaults stay.
                return;
            }
            // The config is read through the reflection type found by its signature hash. Without
            // that type the read is reported as ErrorId_NotFound.
            const ReflectionType* pType = findReflectionTypeByHash( GameFrameworkConfigSignature );
            ErrorId error = ErrorId_NotFound;
            if( pType != nullptr )
            {
                error = readDataSchemaValueFromJson( &pContext->config, sizeof( pContext->config ), &stream,
                                                     pContext->pAllocators[ 0 ], pType, 0u );
            }
            if( error != ErrorId_Ok )
            {
                traceWarning( "Could not read config file '%s'. error=%s\n", pPath, getErrorText( error ) );
            }
            stream.close();
        }

        void writeConfigFile( GameFramework* pContext )
        {
            if( pContext->configFilePath.isEmpty() )
            {
                return;
            }
            const char* pPath = pContext->configFilePath.getFullPath();
            // Replaced whole: a crash or a second instance part way never leaves a cut file behind.
            ReplacementFile file;
            // When the replacement cannot be opened, nothing is written and nothing is reported.
            if( !file.open( pPath, false ) )
            {
                return;
            }
            const ReflectionType* pType = findReflectionTypeByHash( GameFrameworkConfigSignature );
            ErrorId error = ErrorId_NotFound;
            if( pType != nullptr )
            {
                error = writeDataSchemaValueAsJson( &file.stream, &pContext->config, sizeof( pContext->config ), pType,
                                                    1u );
            }
            // Only a complete JSON text is committed; a failed write is discarded, so the old file
            // stays.
            if( error == ErrorId_Ok )
            {
                error = file.commit();
            }
            else
            {
                file.discard();
            }
            if( error != ErrorId_Ok )
            {
                traceWarning( "Could not write config file '%s'. error=%s\n", pPath, getErrorText( error ) );
            }
        }

        void initializePlatform( GameFramework* pContext )
        {
            platform::flushDenormalsToZero();
            setCrashContext( pContext );
            if( pContext->pCrashQuestionText != nullptr )
            {
                setCrashQuestionText( pContext->pCrashQuestionText );
            }
            char tempPath[ NativePathCapacity ];
            // On failure tempPath is left empty, and the failure is traced.
            if( getTempPath( tempPath, sizeof( tempPath ) ) == ErrorId_Ok )
            {
                pContext->tempPath.parse( tempPath, true );
            }
            else
            {
                pContext->tempPath.clear();
                traceError( "[gf] Could not get temp path for cache directory\n" );
            }
            // The system timer needs no raised resolution here: sleeps already wake within well under 1 ms.
        }

        void initializeSystemInformation( GameFramework* pContext )
        {
            MemoryAllocator* pAllocator = pContext->pAllocators[ 0 ];
            // Without an allocator, or when the allocation fails, pSystemInformation stays null;
            // shutdown deletes it only when it is set.
            if( pAllocator == nullptr )
            {
                return;
            }
            SystemInformation* pInformation =
                newObject< SystemInformation >( pAllocator, QUOR_NEW_NAME( SystemInformation ) );
            if( pInformation == nullptr )
            {
                return;
            }
            // Gathered and traced once at info level before the context keeps it.
            SystemInformation::gather( pInformation, pContext );
            TraceWriteStream stream( TraceLevel_Info );
            traceSystemInformation( &stream, pInformation );
            stream.close();
            pContext->pSystemInformation = pInformation;
        }

        void createUserSystem( GameFramework* pContext )
        {
            char userName[ UserNameCapacity ];
            // The name comes first from "-username", then from the OS user name, and "NoName" is
            // used when neither is available.
            if( pContext->pUserName != nullptr )
            {
                copyUtf8String( userName, sizeof( userName ), pContext->pUserName );
            }
            else if( getOsUserName( userName, sizeof( userName ) ) != ErrorId_Ok )
            {
                copyString( userName, sizeof( userName ), "NoName" );
            }
            MemoryAllocator* pAllocator = pContext->pAllocators[ 0 ];
            // Without an allocator there is no user system; later steps check pUserSystem for
            // null.
            pContext->pUserSystem = pAllocator != nullptr ? UserSystem::create( pAllocator, userName ) : nullptr;
        }

        void destroyUserSystem( GameFramework* pContext )
        {
            if( pContext->pUserSystem != nullptr )
            {
                UserSystem::destroy( pContext->pAllocators[ 0 ], pContext->pUserSystem );
                pContext->pUserSystem = nullptr;
            }
        }

        void addDefaultLocalPlayer( GameFramework* pContext )
        {
            if( !pContext->addDefaultPlayer )
            {
                return;
            }
            // A missing user system takes the same failure path as a refused add, as
            // ErrorId_InvalidState.
            const Result< PlayerHandle > added = pContext->pUserSystem != nullptr
                                                     ? UserSystem::addLocalPlayer( pContext->pUserSystem )
                                                     : Result< PlayerHandle >::failure( ErrorId_InvalidState, 0u );
            if( !added.isOk() )
            {
                // Start-up goes on without the player; the message tells the user why.
                traceError( "Could not add default local player!\n" );
                GameFramework::showFatalErrorMessage( pContext, GameFrameworkFatalError_Generic );
                return;
            }
            pContext->defaultPlayerHandle = added.value;
        }

        void removeDefaultPlayer( GameFramework* pContext )
        {
            // A handle of 0 means no player was added, so nothing is removed; the handle is always
            // reset.
            if( pContext->addDefaultPlayer && pContext->defaultPlayerHandle != 0u && pContext->pUserSystem != nullptr )
            {
                UserSystem::removePlayer( pContext->pUserSystem, pContext->defaultPlayerHandle );
            }
            pContext->defaultPlayerHandle = 0u;
        }

        bool runApplicationStep( GameFramework* pContext, uint64_t stepId, bool firstCall, bool initialize )
        {
            // The four application step ids map to indexes 0..3. With applicationStepCount 2,
            // Step2 and Step3 answer done without calling the application. The subtraction is
            // unsigned, so this is only called with those four ids.
            const uint64_t index = stepId - FrameworkStepId_InitializeApplicationStep0;
            if( index >= pContext->applicationStepCount || pContext->pApplication == nullptr )
            {
                return true;
            }
            return initialize ? pContext->pApplication->initializeStep( uint32_t( index ), firstCall )
                              : pContext->pApplication->shutdownStep( uint32_t( index ), firstCall );
        }
    }

    const char* getFrameworkStepName( uint64_t stepId )
    {
        const char* pName = stepId < StepCount ? s_stepNames[ stepId ] : nullptr;
        return pName != nullptr ? pName : "???";
    }

    namespace
    {
        // One line to standard error: what goes wrong with the trace file cannot be read in it.
        template< typename... Args >
        void reportTraceFileProblem( const char* pFormat, const Args&... args )
        {
            char text[ 1024 ];
            formatStringToBuffer( text, sizeof( text ), pFormat, args... );
            platform::writeStandardError( text );
        }

        // Opens the trace file with the lock that keeps a second instance out of it. The file is only emptied
        // once the lock is held: another instance's trace is never cut or written into.
        ErrorId openTraceFileAt( GameFramework* pContext, const char* pPath )
        {
            // An open failure is returned unchanged; ErrorId_InUse is what makes the caller fall
            // back to the instance file.
            const NativeFileHandleResult opened = openLockedNativeFile( pPath );
            if( opened.error != ErrorId_Ok )
            {
                return opened.error;
            }
            pContext->traceFileStream.openOnHandle( opened.value, 0u );
            // The stream closes the file, and with it gives up the lock.
            pContext->traceFileStream.ownsHandle = true;
            // The path is copied into the context, because the caller's FilePath may not outlive
            // the stream.
            copyString( pContext->traceFilePath, sizeof( pContext->traceFilePath ), pPath );
            // Named by its path: a failure to write it is said with the file it concerns.
            pContext->traceFileStream.pName = pContext->traceFilePath;
            return ErrorId_Ok;
        }

        // A file that another instance holds gives way to one of this process's own beside it: the name with
        // "-<process id>" before the extension.
        ErrorId openInstanceTraceFile( GameFramework* pContext, FilePath path )
        {
            char baseName[ FilePath::FileNameCapacity ];
            // For file part "game" and process id 1234 the base name becomes "game-1234", and the
            // extension is kept: "game-1234.log". A name that does not fit answers
            // ErrorId_PathTooLong.
            if( formatStringToBuffer( baseName, sizeof( baseName ), "%s-%i", path.getFileNamePart(),
                                      getCurrentProcessId() )
                    .error != ErrorId_Ok )
            {
                return ErrorId_PathTooLong;
            }
            path.setBaseName( baseName );
            const ErrorId error = openTraceFileAt( pContext, path.getFullPath() );
            if( error == ErrorId_Ok )
            {
                // Standard output, where the operator reads the trace: the usual file has another run's lines.
                char text[ 1024 ];
                formatStringToBuffer( text, sizeof( text ),
                                      "The trace file is in use by another instance; this one writes its trace to "
                                      "'%k'\n",
                                      OutsideText{ pContext->traceFilePath } );
                platform::writeStandardOutput( text, getStringLength( text ) );
            }
            return error;
        }

        // The trace file at the path, or this instance's own beside it when another instance holds it.
        ErrorId openTraceFileOrInstanceFile( GameFramework* pContext, FilePath* pPath )
        {
            const ErrorId error = openTraceFileAt( pContext, pPath->getFullPath() );
            // Only ErrorId_InUse falls back to the instance file; every other error is returned as
            // is.
            return error == ErrorId_InUse ? openInstanceTraceFile( pContext, *pPath ) : error;
        }
    }  // namespace

    void GameFramework::openTraceFile( GameFramework* pContext )
    {
        // Cleared first, so that any early return leaves no path behind.
        pContext->traceFilePath[ 0 ] = '\0';
        char executablePath[ NativePathCapacity ];
        if( getExecutablePath( executablePath, sizeof( executablePath ) ) != ErrorId_Ok )
        {
            traceError( "Could not get exe path\n" );
            return;
        }
        // The default is the executable's directory, with base name pFileBaseName and extension
        // "log".
        FilePath tracePath( executablePath, false );
        tracePath.setBaseName( pContext->pFileBaseName );
        tracePath.setExtension( "log" );

        bool opened = false;
        CommandLine& commandLine = pContext->commandLine;
        // Only the first "-log" is handled; the loop ends after it, whatever the outcome.
        for( int32_t index = 0; index < commandLine.argumentCount; ++index )
        {
            if( !isStringEqual( commandLine.ppArguments[ index ], "-log" ) )
            {
                continue;
            }
            const char* pName = index + 1 < commandLine.argumentCount ? commandLine.ppArguments[ index + 1 ] : nullptr;
            if( pName == nullptr || pName[ 0 ] == '\0' )
            {
                // Left on the command line, as an option without its value is.
                reportTraceFileProblem( "-log needs the name of a file; the trace goes to '%k'\n",
                                        OutsideText{ tracePath.getFullPath() } );
                break;
            }
            FilePath executable( executablePath, false );
            FilePath requested;
            // The given name is resolved against the executable's directory.
            requested.combine( executable.getDirectoryPath(), pName, false );
            // The name keeps its own extension ("trace.txt" stays); only a name without one gets ".log".
            if( requested.getExtensionPart()[ 0 ] == '\0' )
            {
                requested.setExtension( "log" );
            }
            const ErrorId error = openTraceFileOrInstanceFile( pContext, &requested );
            if( error == ErrorId_Ok )
            {
                opened = true;
            }
            else
            {
                reportTraceFileProblem( "Could not open the trace file '%k' given with -log (%s); the trace goes to "
                                        "'%k'\n",
                                        OutsideText{ requested.getFullPath() }, getErrorText( error ),
                                        OutsideText{ tracePath.getFullPath() } );
            }
            // "-log" and its value are removed whether or not the file opened; a failure falls
            // through to the default path below.
            commandLine.removeArguments( index, 2 );
            break;
        }

        if( !opened )
        {
            const ErrorId error = openTraceFileOrInstanceFile( pContext, &tracePath );
            if( error != ErrorId_Ok )
            {
                // No trace file: the crash report has none to pack either.
                pContext->traceFilePath[ 0 ] = '\0';
                reportTraceFileProblem( "Could not open the trace file '%k' (%s); the trace goes to standard output "
                                        "only\n",
                                        OutsideText{ tracePath.getFullPath() }, getErrorText( error ) );
                return;
            }
        }
        traceInfo( "[gameframework] Starting to write traces into file '%k'\n",
                   OutsideText{ pContext->traceFilePath } );
        // The sink is installed last, after the stream and traceFilePath have both been set.
        setTraceFileStream( &pContext->traceFileStream );
    }

    // Answers false only through the steps that can be unfinished (memory, mounts, content and
    // resource systems, generic types, core package, save data, application steps). Ids without a
    // case answer true, and only ids beyond ReportFatalError are traced as unknown.
    bool GameFramework::initializeStep( GameFramework* pContext, uint64_t stepId, bool firstCall )
    {
        switch( stepId )
        {
        case FrameworkStepId_MainThread:
            initializeMainThread();
            return true;
        case FrameworkStepId_Debug:
            initializeDebugSystem();
            // The trace file is opened in the same step, right after the debug system is
            // initialized.
            openTraceFile( pContext );
            return true;
        case FrameworkStepId_ParseParameters:
            parseParameters( pContext );
            return true;
        case FrameworkStepId_ProfilingTimer:
            initializeProfilingTimer();
            return true;
        case FrameworkStepId_Memory:
            return initializeMemory( pContext );
        case FrameworkStepId_Config:
            readConfigFile( pContext );
            return true;
        case FrameworkStepId_Platform:
            initializePlatform( pContext );
            return true;
        case FrameworkStepId_SystemInformation:
            initializeSystemInformation( pContext );
            return true;

        case FrameworkStepId_FileSystem:
            framework::createFileSystem( pContext );
            return true;
        case FrameworkStepId_MountApp:
            return framework::mountApp( pContext );
        case FrameworkStepId_MountGamebuild:
            return framework::mountGamebuild( pContext );
        case FrameworkStepId_MountPackage:
            // firstCall is passed through only to the steps that keep progress across calls.
            return framework::mountPackage( pContext, firstCall );
        case FrameworkStepId_ReadIniVariables:
            // In this switch, the ReadIniVariables step only traces the mount tree.
            framework::traceMountTree( pContext );
            return true;

        case FrameworkStepId_TaskSystem:
            framework::createTaskSystem( pContext );
            return true;

        case FrameworkStepId_ContentSystem:
            return framework::createContentSystem( pContext );
        case FrameworkStepId_ResourceSystem:
            return framework::createResourceSystem( pContext );
        case FrameworkStepId_GenericResourceFactory:
            return framework::registerGenericResourceTypes( pContext, firstCall );
        case FrameworkStepId_CoreResourcePackage:
            return framework::loadCoreResourcePackage( pContext, firstCall );

        case FrameworkStepId_UserSystem:
            createUserSystem( pContext );
            return true;
        case FrameworkStepId_SaveDataSystem:
            return createFrameworkSaveDataSystem( pContext );
        case FrameworkStepId_DefaultPlayer:
            addDefaultLocalPlayer( pContext );
            return true;

        case FrameworkStepId_InitializeApplicationStep0:
        case FrameworkStepId_InitializeApplicationStep1:
        case FrameworkStepId_InitializeApplicationStep2:
        case FrameworkStepId_InitializeApplicationStep3:
            return runApplicationStep( pContext, stepId, firstCall, true );
        case FrameworkStepId_ReportFatalError:
            // Shows the message for the stored fatal error code, asks to quit and sets the exit
            // code to 1.
            showFatalErrorMessage( pContext, pContext->fatalErrorCode );
            requestQuit( pContext );
            pContext->exitCode = 1;
            return true;
        default:
            if( stepId > FrameworkStepId_ReportFatalError )
            {
                traceError( "[GameFramework] Unknown stepId %d\n", int32_t( stepId ) );
            }
            return true;
        }
    }

    bool GameFramework::shutdownStep( GameFramework* pContext, uint64_t stepId, bool firstCall )
    {
        // Answers false only from the save-data, generic-type and application steps; those are
        // called again until they finish.
        switch( stepId )
        {
        case FrameworkStepId_MainThread:
            shutdownMainThread();
            if( pContext->pApplication != nullptr )
            {
                // The application's quit event is signalled after the main thread has been shut
                // down.
                pContext->pApplication->signalQuitEvent();
            }
            return true;
        case FrameworkStepId_Debug:
            // Cleared first, so that no later report names a file that is being closed.
            pContext->traceFilePath[ 0 ] = '\0';
            // Taken out of the trace first: the sink must never write into a closed stream.
            setTraceFileStream( nullptr );
            pContext->traceFileStream.close();
            shutdownDebugSystem();
            return true;
        case FrameworkStepId_Memory:
            shutdownMemory( pContext );
            return true;
        case FrameworkStepId_IniVariables:
            IniVariables::unregisterAll();
            return true;
        case FrameworkStepId_Config:
            // Writes nothing when reading the config never set a path.
            writeConfigFile( pContext );
            return true;
        case FrameworkStepId_Platform:
            setCrashContext( nullptr );
            return true;
        case FrameworkStepId_UserSystem:
            destroyUserSystem( pContext );
            return true;
        case FrameworkStepId_FileSystem:
            framework::destroyFileSystem( pContext );
            return true;
        case FrameworkStepId_TaskSystem:
            framework::destroyTaskSystem( pContext );
            return true;
        case FrameworkStepId_MountApp:
            framework::unmountApp( pContext );
            return true;
        case FrameworkStepId_MountGamebuild:
            framework::unmountGamebuild( pContext );
            return true;
        case FrameworkStepId_MountPackage:
            framework::unmountPackage( pContext );
            return true;
        case FrameworkStepId_SaveDataSystem:
            return destroyFrameworkSaveDataSystem( pContext );
        case FrameworkStepId_DefaultPlayer:
            removeDefaultPlayer( pContext );
            return true;
        case FrameworkStepId_ContentSystem:
            framework::destroyContentSystem( pContext );
            return true;
        case FrameworkStepId_ResourceSystem:
            framework::destroyResourceSystem( pContext );
            return true;
        case FrameworkStepId_GenericResourceFactory:
            return framework::unregisterGenericResourceTypes( pContext );
        case FrameworkStepId_CoreResourcePackage:
            framework::removeCoreResourcePackage( pContext );
            return true;
        case FrameworkStepId_SystemInformation:
            if( pContext->pSystemInformation != nullptr )
            {
                // Needs pAllocators[0], which shutdownMemory resets to null.
                MemoryAllocator::deleteObject( pContext->pAllocators[ 0 ], pContext->pSystemInformation );
                pContext->pSystemInformation = nullptr;
            }
            return true;
        case FrameworkStepId_InitializeApplicationStep0:
        case FrameworkStepId_InitializeApplicationStep1:
        case FrameworkStepId_InitializeApplicationStep2:
        case FrameworkStepId_InitializeApplicationStep3:
            return runApplicationStep( pContext, stepId, firstCall, false );
        default:
            return true;
        }
    }
}
