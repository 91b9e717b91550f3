/*
 * Runs the game framework: one GameFramework context, built in static storage, drives a state tree
 * whose states each bring up an ordered list of steps and later tear them down. run, or start
 * followed by the caller's own update calls, fills the per-run defaults, creates the tree from the
 * static definition and asks for the application state. Each update runs the active transition's
 * steps until one is not yet done, paces the frame, and hands the application a clamped frame
 * delta. Quit, restart and fatal errors are all requests for a different target state, and run's
 * loop ends once the tree's current state is the root.
 */
#include "gameframework/sources/global/game_framework.h"

#include "gameframework/sources/global/framework_resource_steps.h"

#include "base/sources/global/exit_functions.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "gameframework/sources/global/build_information.h"
#include "gameframework/sources/global/fatal_error.h"
#include "gameframework/sources/global/framework_platform.h"
#include "gameframework/sources/global/game_application.h"
#include "gameframework/sources/global/system_information.h"
#include "user/sources/global/user_system.h"

#include <atomic>
#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // Binary mebibyte, 1,048,576 bytes, used for the block sizes below and the default heap
        // and frame allocator sizes.
        constexpr uint64_t MebiByte = 1024u * 1024u;

        // Four named main-memory blocks; the configuration below pairs this table with the count
        // 4, which must be kept equal to the array's length when a block is added or removed.
        const MemoryBlockDescriptor s_memoryBlocks[] = {
            { 200u * MebiByte, 128u, MemoryType_Main, "GameFramework_Default" },
            { 200u * MebiByte, 128u, MemoryType_Main, "GameFramework_Application" },
            { 0u, 128u, MemoryType_Main, "GameFramework_ResourceInit" },
            { 100u * MebiByte, 128u, MemoryType_Main, "GameFramework_ResourceData" },
        };
        const MemoryBlockConfiguration s_memoryBlockConfiguration = { s_memoryBlocks, 4u };

        // The application state tree: each state's parent, then its steps in the order they come up.
        const int32_t s_stateParents[] = { -1, GameFrameworkState_Root, GameFrameworkState_Base,
                                           GameFrameworkState_Services, GameFrameworkState_Root };
        // Entries come up one per pass of the step loop in update, in this order, so moving an
        // entry changes which context fields are already filled when it runs.
        const uint64_t s_baseSteps[] = { FrameworkStepId_MainThread,
                                         FrameworkStepId_Debug,
                                         FrameworkStepId_ParseParameters,
                                         FrameworkStepId_ProfilingTimer,
                                         FrameworkStepId_Memory,
                                         FrameworkStepId_IniVariables,
                                         FrameworkStepId_Config,
                                         FrameworkStepId_Platform,
                                         FrameworkStepId_Profiler,
                                         FrameworkStepId_IssueTracker,
                                         FrameworkStepId_EventLog,
                                         FrameworkStepId_TaskSystem,
                                         FrameworkStepId_FileSystem,
                                         FrameworkStepId_SystemInformation,
                                         FrameworkStepId_GraphicsSettings,
                                         FrameworkStepId_VrSystem,
                                         FrameworkStepId_GraphicsSystem,
                                         FrameworkStepId_WaitForBackBufferSize,
                                         FrameworkStepId_DebugRenderer,
                                         FrameworkStepId_DebugFont,
                                         FrameworkStepId_ImmediateRenderer,
                                         FrameworkStepId_NetworkSystem,
                                         FrameworkStepId_MessageSystem,
                                         FrameworkStepId_GooglePlay,
                                         FrameworkStepId_UserSystem,
                                         FrameworkStepId_InputSystem,
                                         FrameworkStepId_DefaultPlayer,
                                         FrameworkStepId_NpWebApi,
                                         FrameworkStepId_DebugUi,
                                         FrameworkStepId_DebugTextConsole,
                                         FrameworkStepId_GameConnection };
        // The services state's parent is the base state, so these steps run only once all 31 base
        // steps are up.
        const uint64_t s_serviceSteps[] = { FrameworkStepId_ClearScreen,
                                            FrameworkStepId_GameConnectionClient,
                                            FrameworkStepId_GameConnectionServices,
                                            FrameworkStepId_NetworkFileSystem,
                                            FrameworkStepId_MountApp,
                                            FrameworkStepId_MountGamebuild,
                                            FrameworkStepId_MountPackage,
                                            FrameworkStepId_MountShader,
                                            FrameworkStepId_ReadIniVariables,
                                            FrameworkStepId_SoundSystem,
                                            FrameworkStepId_SaveDataSystem,
                                            FrameworkStepId_PluginSystem,
                                            FrameworkStepId_TitleSmallStorage,
                                            FrameworkStepId_ContentSystem,
                                            FrameworkStepId_ResourceSystem,
                                            FrameworkStepId_GenericResourceFactory,
                                            FrameworkStepId_CoreResourcePackage,
                                            FrameworkStepId_FillContentCache,
                                            FrameworkStepId_OnlineSystem,
                                            FrameworkStepId_AchievementSystem,
                                            FrameworkStepId_VideoRecording,
                                            FrameworkStepId_SocialGaming,
                                            FrameworkStepId_WatchDog,
                                            FrameworkStepId_DebugMenu };
        // One entry per application step index 0 to 3, the range GameApplication::initializeStep
        // and shutdownStep receive.
        const uint64_t s_applicationSteps[] = {
            FrameworkStepId_InitializeApplicationStep0, FrameworkStepId_InitializeApplicationStep1,
            FrameworkStepId_InitializeApplicationStep2, FrameworkStepId_InitializeApplicationStep3 };
        // The fatal-error state has this single step, and its parent in s_stateParents is the
        // root, so it sits outside the base, services and application branch.
        const uint64_t s_fatalErrorSteps[] = { FrameworkStepId_ReportFatalError };
        const StateStepList s_stateStepLists[] = {
            { nullptr, 0u },
            { s_baseSteps, sizeof( s_baseSteps ) / sizeof( s_baseSteps[ 0 ] ) },
            { s_serviceSteps, sizeof( s_serviceSteps ) / sizeof( s_serviceSteps[ 0 ] ) },
            { s_applicationSteps, sizeof( s_applicationSteps ) / sizeof( s_applicationSteps[ 0 ] ) },
            { s_fatalErrorSteps, sizeof( s_fatalErrorSteps ) / sizeof( s_fatalErrorSteps[ 0 ] ) },
        };
        // These pin the list lengths: adding or removing a base or service step fails the build
        // until the count here is changed too.
        static_assert( sizeof( s_baseSteps ) / sizeof( s_baseSteps[ 0 ] ) == 31u );
        static_assert( sizeof( s_serviceSteps ) / sizeof( s_serviceSteps[ 0 ] ) == 24u );
        // The state count of 5 must match both s_stateParents and s_stateStepLists.
        const StateTreeDefinition s_stateTreeDefinition = { s_stateParents, 5u, s_stateStepLists };

        // Frame budget while throttled and inactive: 200,000,000 ns is 200 ms, so frames come at
        // most about five times a second.
        constexpr uint64_t InactiveFrameBudgetNs = 200000000u;
        // Lower bound, in seconds, of the delta passed to the application, so it never sees a zero
        // step.
        constexpr float MinimumFrameDelta = 0.001f;
        constexpr float FilterSmoothingFactor = 0.15f;

        // Optional replacement for thread::sleepNs used by frame pacing, where null selects the
        // thread sleep; being atomic, it may be stored from a different thread than the one pacing
        // frames.
        std::atomic< FrameSleepFunction > s_frameSleep{ nullptr };

        // The context lives in static storage that is never destroyed by the runtime: it is constructed before
        // main and its exit-time clean-up decides what is torn down.
        alignas( GameFramework ) uint8_t s_frameworkStorage[ sizeof( GameFramework ) ];

        // Exit function: closes the trace file and runs the destructors of only the two allocator
        // members; no other member, and not the context as a whole, is ever destroyed.
        void cleanUpGameFramework()
        {
            GameFramework* pContext = getGameFramework();
            pContext->traceFileStream.close();
            // The shut-down steps destroyed both allocators; their objects release nothing here.
            pContext->systemHeap.~GrowingAllocator();
            pContext->frameAllocator.~FrameAllocator();
        }

        GameFramework* constructGameFramework()
        {
            // Placement construction into the static storage; the exit function is registered only
            // after it, so clean-up never runs on raw bytes.
            GameFramework* pContext = new( s_frameworkStorage ) GameFramework();
            registerExitFunction( &cleanUpGameFramework );
            return pContext;
        }

        // Runs constructGameFramework during this file's static initialization; getGameFramework
        // must not be used before that has happened.
        [[maybe_unused]] GameFramework* const s_pConstructedFramework = constructGameFramework();

        void sleepFrame( uint64_t durationNs )
        {
            const FrameSleepFunction function = s_frameSleep.load( std::memory_order_relaxed );
            if( function != nullptr )
            {
                function( durationNs );
            }
            else
            {
                thread::sleepNs( durationNs );
            }
        }

        // The defaults of a run; the allocator objects and the trace file stream keep their construction.
        void fillDefaults( GameFramework* pContext, int32_t argumentCount, char** ppArguments, const char* pProgramName,
                           GameApplication* pApplication )
        {
            pContext->commandLine.set( argumentCount, const_cast< const char** >( ppArguments ) );
            // Defaults of the start-up settings; the application may change them in configure,
            // which runs while the base state is being entered.
            pContext->applicationStepCount = 1u;
            pContext->addDefaultPlayer = true;
            pContext->pFileBaseName = pProgramName;
            pContext->pTitle = pProgramName;
            pContext->pUserName = nullptr;
            pContext->pCorePackageName = "resources.rip";
            pContext->pContentPackageName = nullptr;
            pContext->pGamebuildNativePath = nullptr;
            pContext->pZipPackageName = nullptr;
            pContext->pGamebuildAliasTarget = nullptr;
            pContext->pProgramName = pProgramName;
            pContext->useFrameTimeFilter = true;
            pContext->frameAllocatorSize = 8u * MebiByte;
            pContext->crashCallback = nullptr;
            pContext->taskWorkerLimit = -1;
            pContext->taskWorkerStackSize = -1;
            pContext->fileSystemSettings =
                GameFrameworkFileSystemSettings{ nullptr, 1024u, 2048u, 64u, 128u, 32u, 1024u, 4u };
            pContext->useSaveDataSystem = false;
            pContext->saveDataSettings = GameFrameworkSaveDataSettings{};
            // 1,000,000 ns is 1 ms, so by default frames are paced to at most about 1000 per
            // second; a budget of 0 turns pacing off.
            pContext->frameBudgetNs = 1000000u;
            pContext->throttleWhenInactive = false;
            pContext->pCrashQuestionText = nullptr;
            pContext->systemHeapSize = 128u * MebiByte;
            pContext->fatalErrorCode = 0;

            // Run state that the steps fill in, reset here so each run starts with no systems,
            // allocators or mounts.
            pContext->pMemoryBlocks = nullptr;
            pContext->frameAllocatorRegion = MemoryRange{};
            for( MemoryAllocator*& pAllocator : pContext->pAllocators )
            {
                pAllocator = nullptr;
            }
            pContext->configFilePath.clear();
            // Zeroed bytewise, so the config must stay a type for which all-zero bytes is a valid
            // value.
            memset( &pContext->config, 0, sizeof( pContext->config ) );
            pContext->stateTree = StateTree{};
            pContext->executablePath.clear();
            pContext->tempPath.clear();
            pContext->traceFilePath[ 0 ] = '\0';
            pContext->pTaskSystem = nullptr;
            pContext->pFileSystem = nullptr;
            pContext->pFileCommandQueue = nullptr;
            pContext->mounts = GameFrameworkMounts{};
            pContext->pUserSystem = nullptr;
            pContext->pContentSystem = nullptr;
            pContext->pResourceSystem = nullptr;
            pContext->pCorePackage = nullptr;
            pContext->defaultPlayerHandle = 0u;
            pContext->pSystemInformation = nullptr;
            pContext->genericResourceTypes = GenericResourceTypeList{};
            pContext->pApplication = pApplication;

            // Both timestamps take the same instant, so the first paced frame is measured from
            // this call.
            const uint64_t now = getTimeNs();
            pContext->lastFrameStart = now;
            pContext->startTime = now;
            pContext->frameCounter = 0u;
            pContext->rawFrameDelta = 0.0f;
            FrameTimeFilter::construct( &pContext->frameTimeFilter );
            pContext->frameDelta = 0.0f;
            // The application starts active, so throttling cannot apply until applicationActive is
            // cleared.
            pContext->applicationActive = true;
            pContext->exitCode = 0;
            // Upper bound of the delta passed to the application: 0.1 s, so a 2 s stall reaches it
            // as 0.1 s.
            pContext->maximumFrameDelta = 0.1f;
        }
    }  // namespace

    const StateTreeDefinition* getGameFrameworkStateTreeDefinition()
    {
        return &s_stateTreeDefinition;
    }

    const MemoryBlockConfiguration* getMemoryBlockConfiguration()
    {
        return &s_memoryBlockConfiguration;
    }

    GameFramework* getGameFramework()
    {
        return reinterpret_cast< GameFramework* >( s_frameworkStorage );
    }

    // Relaxed store: only the pointer itself is published, and sleepFrame reads it afresh at each
    // call.
    void setFrameSleepFunction( FrameSleepFunction function )
    {
        s_frameSleep.store( function, std::memory_order_relaxed );
    }

    // Zeroes each listed member; the real per-run values come from fillDefaults, so these are only
    // what the context holds before the first run.
    GameFramework::GameFramework()
        : commandLine{ 0, nullptr }, applicationStepCount( 0u ), addDefaultPlayer( false ), pFileBaseName( nullptr ),
          pTitle( nullptr ), pUserName( nullptr ), pCorePackageName( nullptr ), pContentPackageName( nullptr ),
          pGamebuildNativePath( nullptr ), pZipPackageName( nullptr ), pGamebuildAliasTarget( nullptr ),
          pProgramName( nullptr ), useFrameTimeFilter( false ), frameAllocatorSize( 0u ), crashCallback( nullptr ),
          taskWorkerLimit( 0 ), taskWorkerStackSize( 0 ), fileSystemSettings{},
          useSaveDataSystem( false ), saveDataSettings{}, frameBudgetNs( 0u ), throttleWhenInactive( false ),
          pCrashQuestionText( nullptr ), systemHeapSize( 0u ), fatalErrorCode( 0 ),
          pMemoryBlocks( nullptr ), frameAllocatorRegion{}, pAllocators{}, config{}, traceFilePath{},
          pTaskSystem( nullptr ), pFileSystem( nullptr ), pFileCommandQueue( nullptr ), mounts{}, pUserSystem( nullptr ), pContentSystem( nullptr ),
          pResourceSystem( nullptr ), pCorePackage( nullptr ), pSaveDataSystem( nullptr ),
          pSaveDataUserAccess( nullptr ), defaultPlayerHandle( 0u ), pSystemInformation( nullptr ),
          genericResourceTypes{},
          pApplication( nullptr ),
          lastFrameStart( 0u ), startTime( 0u ), frameCounter( 0u ), rawFrameDelta( 0.0f ), frameDelta( 0.0f ),
          applicationActive( false ), exitCode( 0 ), maximumFrameDelta( 0.0f )
    {
    }

    // Blocking entry point: the program name comes from getProgramName, frames run until the
    // tree's current state is the root, and then the exit code stored in the context is returned.
    int32_t GameFramework::run( int32_t argumentCount, char** ppArguments, GameApplication* pApplication )
    {
        GameFramework* pContext = getGameFramework();
        initialize( pContext, argumentCount, ppArguments, getProgramName(), pApplication );
        while( !isFinished( pContext ) )
        {
            update( pContext );
        }
        return pContext->exitCode;
    }

    // Non-blocking entry point: it only initializes, so the caller must then call update each
    // frame and stop once isFinished answers true.
    void GameFramework::start( int32_t argumentCount, char** ppArguments, const char* pProgramName,
                               GameApplication* pApplication )
    {
        initialize( getGameFramework(), argumentCount, ppArguments, pProgramName, pApplication );
    }

    // The target is the application state, whose parent chain in s_stateParents runs through
    // services and base, so the transition passes through those states first.
    void GameFramework::initialize( GameFramework* pContext, int32_t argumentCount, char** ppArguments,
                                    const char* pProgramName, GameApplication* pApplication )
    {
        fillDefaults( pContext, argumentCount, ppArguments, pProgramName, pApplication );
        pContext->stateTree.create( getGameFrameworkStateTreeDefinition() );
        pContext->stateTree.startTransition( GameFrameworkState_Application );
    }

    // One frame: runs as many steps of the active transition as finish now, then paces the frame
    // and updates the application.
    void GameFramework::update( GameFramework* pContext )
    {
        StateTree& tree = pContext->stateTree;
        for( ;; )
        {
            Timer timer;
            timer.start();
            StateTreeTransition* pTransition = tree.getActiveTransition();
            if( pTransition == nullptr )
            {
                break;
            }
            // Every state's id is higher than its parent's: walking to a higher id enters a state.
            const bool entering = pTransition->nextState > pTransition->pathState;
            const uint64_t stepId = pTransition->stepId;
            // The tree counts calls of the current step, so firstCall is true only on the step's
            // first attempt and false on retries after it answered false.
            const bool firstCall = pTransition->stepCallCount == 1u;
            const uint64_t transitionCount = pTransition->transitionCount;
            traceInfo( "[GameFramework] %s '%s' - #%d\n", entering ? "Initialize" : "Shutdown",
                       getFrameworkStepName( stepId ), int32_t( stepId ) );
            const bool done =
                entering ? initializeStep( pContext, stepId, firstCall ) : shutdownStep( pContext, stepId, firstCall );
            const uint64_t elapsedMs = timer.getElapsedMilliseconds();
            if( elapsedMs > 16u )
            {
                traceInfo( "[GameFramework] Step took %d ms\n", int32_t( elapsedMs ) );
            }
            // A step that is not done ends the step loop for this frame, and the same step is
            // called again next frame, so a step can wait without blocking the frame.
            if( !done )
            {
                break;
            }
            // A step that moved the tree itself has already chosen what comes next.
            if( tree.transition.transitionCount == transitionCount )
            {
                tree.advanceStep();
            }
        }

        updateFrameTiming( pContext );

        // The application is updated only while the base state is active and an application was
        // given; the delta is clamped into [0.001, maximumFrameDelta], so 0.0 becomes 0.001 and
        // 0.5 becomes 0.1 with the default maximum. The minimum is applied first, so a maximum set
        // below 0.001 s wins.
        if( tree.isStateActive( GameFrameworkState_Base ) && pContext->pApplication != nullptr )
        {
            float delta = pContext->frameDelta;
            delta = delta < MinimumFrameDelta ? MinimumFrameDelta : delta;
            delta = delta > pContext->maximumFrameDelta ? pContext->maximumFrameDelta : delta;
            pContext->pApplication->update( delta );
        }
    }

    // Returns without sleeping, counting or resetting anything until the base state is active, so
    // frames before the base steps are up are neither paced nor timed.
    void GameFramework::updateFrameTiming( GameFramework* pContext )
    {
        StateTree& tree = pContext->stateTree;
        if( !tree.isStateActive( GameFrameworkState_Base ) )
        {
            return;
        }
        uint64_t budget = pContext->frameBudgetNs;
        if( pContext->throttleWhenInactive && !pContext->applicationActive )
        {
            budget = InactiveFrameBudgetNs;
        }
        uint64_t now = getTimeNs();
        // A clock reading earlier than the last frame start counts as zero elapsed rather than
        // wrapping around.
        uint64_t elapsed = now >= pContext->lastFrameStart ? now - pContext->lastFrameStart : 0u;
        // Sleeps off the rest of the budget and re-reads the clock, repeating if it woke early: a
        // budget of 1,000,000 ns with 300,000 ns elapsed asks for 700,000 ns. A zero budget skips
        // pacing, and WaitForeverNs is passed through unchanged.
        while( budget != 0u && elapsed < budget )
        {
            sleepFrame( budget == WaitForeverNs ? WaitForeverNs : budget - elapsed );
            now = getTimeNs();
            elapsed = now >= pContext->lastFrameStart ? now - pContext->lastFrameStart : 0u;
        }

        // After the sleep, so that memory handed out this frame lives until the next frame's reset.
        FrameAllocator::reset( &pContext->frameAllocator );
        calibrateProfilingTimer();

        ++pContext->frameCounter;
        // Elapsed includes the sleep, so with pacing on the raw delta is at least the budget;
        // 16,666,667 ns gives about 0.0167 s.
        pContext->rawFrameDelta = float( double( elapsed ) / double( NanosecondsPerSecond ) );
        pContext->lastFrameStart = now;

        pContext->frameTimeFilter.addSample( pContext->rawFrameDelta );
        // The construction's factor applies to the first sample only.
        pContext->frameTimeFilter.smoothingFactor = FilterSmoothingFactor;
        // With the filter off the application sees the raw delta, though the filter still takes
        // every sample.
        pContext->frameDelta =
            pContext->useFrameTimeFilter ? pContext->frameTimeFilter.result : pContext->rawFrameDelta;

        // Once the tree rests at the base state, as after requestRestart, it is sent back up to
        // the application state.
        if( tree.currentState == GameFrameworkState_Base )
        {
            tree.startTransition( GameFrameworkState_Application );
        }

        framework::updateResourceSystem( pContext );
        // A console program has no back buffer: the user system lays out a screen of nothing.
        if( pContext->pUserSystem != nullptr )
        {
            UserSystem::update( pContext->pUserSystem, BackBufferSize{}, 0.0f, SafeMargins{} );
        }
    }

    // Records the code and aims the tree at the fatal-error state, whose only step is
    // ReportFatalError; the answer is whatever startTransition returns.
    bool GameFramework::setFatalError( GameFramework* pContext, int32_t code )
    {
        traceFatal( "FATAL ERROR: %d\n", code );
        pContext->fatalErrorCode = code;
        return pContext->stateTree.startTransition( GameFrameworkState_FatalError );
    }

    // A null caption is shown as an empty string, and the platform's answer is returned to the
    // caller.
    int32_t GameFramework::showFatalErrorMessage( GameFramework* pContext, int32_t code )
    {
        const uint32_t language = selectErrorMessageLanguage();
        const FatalErrorMessage message = getFatalErrorMessage( code, language, pContext->pTitle );
        return platform::showMessage( message.pCaption != nullptr ? message.pCaption : "", message.pText );
    }

    // The root is the top of the tree, so the states below it shut down; isFinished turns true
    // once the root is current.
    bool GameFramework::requestQuit( GameFramework* pContext )
    {
        return pContext->stateTree.startTransition( GameFrameworkState_Root );
    }

    // Takes the tree down to the base state only; updateFrameTiming then starts the climb back to
    // the application state, so the services and application steps run again.
    bool GameFramework::requestRestart( GameFramework* pContext )
    {
        return pContext->stateTree.startTransition( GameFrameworkState_Base );
    }

    // Slot 0 of pAllocators holds the system allocator; it is null from fillDefaults until a step
    // stores it.
    MemoryAllocator* GameFramework::getSystemAllocator( const GameFramework* pContext )
    {
        return pContext->pAllocators[ 0 ];
    }

    uint32_t GameFramework::getDefaultPlayerHandle( const GameFramework* pContext )
    {
        return pContext->defaultPlayerHandle;
    }

    UserSystem* GameFramework::getUserSystem( const GameFramework* pContext )
    {
        return pContext->pUserSystem;
    }

    ResourceSystem* GameFramework::getResourceSystem( const GameFramework* pContext )
    {
        return pContext->pResourceSystem;
    }

    FileSystem* GameFramework::getFileSystem( const GameFramework* pContext )
    {
        return pContext->pFileSystem;
    }

    SaveDataSystem* GameFramework::getSaveDataSystem( const GameFramework* pContext )
    {
        return pContext->pSaveDataSystem;
    }

    MemoryBlockSet* GameFramework::getMemoryBlocks( const GameFramework* pContext )
    {
        return pContext->pMemoryBlocks;
    }

    GameFrameworkConfig* GameFramework::getConfig( GameFramework* pContext )
    {
        return &pContext->config;
    }

    FrameAllocator* GameFramework::getFrameAllocator( GameFramework* pContext )
    {
        return &pContext->frameAllocator;
    }

    // The filtered or raw delta chosen in updateFrameTiming, not the clamped value the application
    // receives.
    float GameFramework::getFrameDelta( const GameFramework* pContext )
    {
        return pContext->frameDelta;
    }

    const SystemInformation* GameFramework::getSystemInformation( const GameFramework* pContext )
    {
        return pContext->pSystemInformation;
    }

    const char* GameFramework::getTraceFilePath( const GameFramework* pContext )
    {
        // Points into the context's own buffer, which is empty from fillDefaults until a step
        // writes a path.
        return pContext->traceFilePath;
    }

    bool GameFramework::isFinished( const GameFramework* pContext )
    {
        return pContext->stateTree.currentState == GameFrameworkState_Root;
    }

    bool GameFramework::isApplicationStateActive( const GameFramework* pContext )
    {
        return pContext->stateTree.isStateActive( GameFrameworkState_Application );
    }

    bool GameFramework::getPhysicalMemoryStatus( uint64_t* pTotalSize, uint64_t* pAvailableSize )
    {
        return platform::readPhysicalMemoryStatus( pTotalSize, pAvailableSize );
    }

    // There is no window to measure here: the window argument is ignored and both sizes are always
    // reported as zero.
    void GameFramework::getWindowClientSize( const void* /*pWindow*/, uint32_t* pWidth, uint32_t* pHeight )
    {
        *pWidth = 0u;
        *pHeight = 0u;
    }
}  // namespace quor
