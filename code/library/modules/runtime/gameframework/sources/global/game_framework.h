#pragma once

#include "base/sources/global/command_line.h"
#include "base/sources/global/file_path.h"
#include "base/sources/global/frame_allocator.h"
#include "base/sources/global/growing_allocator.h"
#include "base/sources/global/memory_block.h"
#include "base/sources/global/state_tree.h"
#include "gameframework/sources/global/frame_time_filter.h"
#include "gameframework/sources/global/game_framework_config.h"
#include "os/sources/global/native_file.h"

#include <cstdint>

namespace quor
{
    class GameApplication;
    struct FileCommandQueue;
    struct FileSystem;
    struct ContentSystem;
    struct ResourceSystem;
    struct ResourcePackage;
    struct SystemInformation;
    struct TaskSystem;
    struct UserSystem;
    struct SaveDataSystem;
    class SaveDataUserAccess;

    // The states of the application state tree: each brings up what its children need.
    enum GameFrameworkState : int32_t
    {
        GameFrameworkState_Root = 0,
        GameFrameworkState_Base = 1,
        GameFrameworkState_Services = 2,
        GameFrameworkState_Application = 3,
        GameFrameworkState_FatalError = 4,
    };

    // The work of the state tree's steps, by id. Ids of services this program has no use for (graphics, sound,
    // input, online platforms) do nothing.
    enum FrameworkStepId : uint32_t
    {
        FrameworkStepId_MainThread = 0,
        FrameworkStepId_Debug = 1,
        FrameworkStepId_ParseParameters = 2,
        FrameworkStepId_ProfilingTimer = 3,
        FrameworkStepId_Memory = 4,
        FrameworkStepId_IniVariables = 5,
        FrameworkStepId_Config = 6,
        FrameworkStepId_NpWebApi = 8,
        FrameworkStepId_Platform = 9,
        FrameworkStepId_Profiler = 10,
        FrameworkStepId_FileSystem = 11,
        FrameworkStepId_NetworkSystem = 12,
        FrameworkStepId_MessageSystem = 13,
        FrameworkStepId_GameConnection = 14,
        FrameworkStepId_GameConnectionClient = 15,
        FrameworkStepId_GameConnectionServices = 16,
        FrameworkStepId_NetworkFileSystem = 17,
        FrameworkStepId_MountApp = 18,
        FrameworkStepId_MountShader = 19,
        FrameworkStepId_MountGamebuild = 20,
        FrameworkStepId_MountPackage = 21,
        FrameworkStepId_DebugUi = 22,
        FrameworkStepId_TaskSystem = 23,
        FrameworkStepId_ReadIniVariables = 24,
        FrameworkStepId_IssueTracker = 25,
        FrameworkStepId_EventLog = 26,
        FrameworkStepId_GraphicsSettings = 27,
        FrameworkStepId_VrSystem = 28,
        FrameworkStepId_GraphicsSystem = 29,
        FrameworkStepId_WaitForBackBufferSize = 30,
        FrameworkStepId_ScreenCapture = 31,
        FrameworkStepId_DebugRenderer = 32,
        FrameworkStepId_DebugFont = 33,
        FrameworkStepId_ImmediateRenderer = 34,
        FrameworkStepId_DebugMenu = 35,
        FrameworkStepId_DebugTextConsole = 36,
        FrameworkStepId_SoundSystem = 37,
        FrameworkStepId_GooglePlay = 38,
        FrameworkStepId_UserSystem = 39,
        FrameworkStepId_SaveDataSystem = 40,
        FrameworkStepId_PluginSystem = 41,
        FrameworkStepId_TitleSmallStorage = 42,
        FrameworkStepId_ContentSystem = 43,
        FrameworkStepId_ResourceSystem = 44,
        FrameworkStepId_GenericResourceFactory = 45,
        FrameworkStepId_CoreResourcePackage = 46,
        FrameworkStepId_FillContentCache = 47,
        FrameworkStepId_OnlineSystem = 48,
        FrameworkStepId_AchievementSystem = 49,
        FrameworkStepId_VideoRecording = 51,
        FrameworkStepId_SocialGaming = 52,
        FrameworkStepId_WatchDog = 53,
        FrameworkStepId_ClearScreen = 54,
        FrameworkStepId_InputSystem = 55,
        FrameworkStepId_DefaultPlayer = 56,
        FrameworkStepId_SystemInformation = 57,
        FrameworkStepId_InitializeApplicationStep0 = 58,
        FrameworkStepId_InitializeApplicationStep1 = 59,
        FrameworkStepId_InitializeApplicationStep2 = 60,
        FrameworkStepId_InitializeApplicationStep3 = 61,
        FrameworkStepId_ReportFatalError = 62,
    };

    // "???" for an id without a name.
    const char* getFrameworkStepName( uint64_t stepId );

    // The tree's constant definition: parents and step lists of the five states.
    const StateTreeDefinition* getGameFrameworkStateTreeDefinition();

    // The engine memory blocks the framework reserves at start-up.
    const MemoryBlockConfiguration* getMemoryBlockConfiguration();
    inline const MemoryBlockConfiguration* getGameFrameworkMemoryBlocks()
    {
        return getMemoryBlockConfiguration();
    }

    // Receives crash reports instead of the user: the zip path and a text. It runs inside the crash handler, so it
    // may only make async-signal-safe calls.
    using CrashCallback = void ( * )( const char* pZipPath, const char* pText );

    // The counts handed to the file system when the framework creates it.
    struct GameFrameworkFileSystemSettings
    {
        MemoryAllocator* pAllocator;  // completed by the file-system step
        uint32_t openFileCount;
        uint32_t deviceCommandCount;
        uint32_t mountPointCount;
        uint32_t mountPointEntryCount;
        uint32_t unusedCount;  // not read by the file system
        uint32_t archiveReadCommandCount;
        uint32_t directoryWatchCount;
    };

    struct GameFrameworkSaveDataSettings
    {
        const char* pFirstName;
        const char* pSecondName;  // empty or null: the program name
        const void* pProviderArgument;
        // Nobody is there to answer the save data's questions about failed storage steps (a headless program): the
        // framework answers them itself (UserSystemSaveDataAccess).
        bool answerInteractions;
    };

    // The generic resource types registered with the resource system, walked by index.
    struct GenericResourceTypeList
    {
        const void* pEntries;
        uint64_t count;
        uint64_t entrySize;
        uint64_t nextIndex;
    };

    // The mounts the framework made; 0 for a mount that does not exist.
    struct GameFrameworkMounts
    {
        uint64_t shader;
        uint64_t cache;
        uint64_t app;
        uint64_t gamebuildPath;
        uint64_t content;
        uint64_t gamebuild;         // the main package: an alias, the main qfc archive or the zip archive
        uint64_t smallPackageFile;  // the small qfc package's data file, mounted from memory
        uint64_t smallArchive;      // the small qfc archive, the newest mount at "/gamebuild"
        MemoryRange smallPackage;   // the small package's data file, read whole from the system heap
        uint32_t packageCommand;    // which of the package step's commands is in flight; 0: none
        bool linkedResources;       // the built-in archive is mounted at "/rom"
    };

    using FrameSleepFunction = void ( * )( uint64_t durationNs );

    // The program skeleton: one process-wide context record holding the start-up settings, the engine services
    // brought up so far and the frame timing. The application state tree's steps bring the services up and down;
    // the frame loop on the main thread runs the due steps, paces the frame and updates the application. Texts are
    // UTF-8; a text setting that is not set is null.
    struct GameFramework
    {
        // Start-up settings; run fills the defaults, the application may change them in its configure call.
        CommandLine commandLine;        // options are removed as the steps consume them
        uint64_t applicationStepCount;  // how many of the four application steps call the application
        bool addDefaultPlayer;
        const char* pFileBaseName;  // of the configuration file (".cfg") and the default trace file (".log")
        const char* pTitle;         // caption of the fatal-error message
        const char* pUserName;      // set by "-username"
        const char* pCorePackageName;
        const char* pContentPackageName;
        const char* pGamebuildNativePath;
        const char* pZipPackageName;
        const char* pGamebuildAliasTarget;
        const char* pProgramName;
        bool useFrameTimeFilter;
        uint64_t frameAllocatorSize;
        CrashCallback crashCallback;
        int32_t taskWorkerLimit;      // -1: no limit
        int32_t taskWorkerStackSize;  // -1: 65,536 bytes
        GameFrameworkFileSystemSettings fileSystemSettings;
        bool useSaveDataSystem;
        GameFrameworkSaveDataSettings saveDataSettings;
        uint64_t frameBudgetNs;  // minimum time from one frame start to the next
        bool throttleWhenInactive;
        const char* pCrashQuestionText;
        uint64_t systemHeapSize;
        int32_t fatalErrorCode;

        // Services and state, filled by the steps and cleared by their shut-down.
        MemoryBlockSet* pMemoryBlocks;
        FrameAllocator frameAllocator;
        GrowingAllocator systemHeap;  // "GF_System"
        MemoryRange frameAllocatorRegion;
        // Every framework allocation goes through the first slot; all four point at the system heap while it
        // exists.
        MemoryAllocator* pAllocators[ 4 ];
        FilePath configFilePath;
        GameFrameworkConfig config;
        StateTree stateTree;
        FilePath executablePath;
        FilePath tempPath;
        char traceFilePath[ NativePathCapacity ];
        NativeFileWriteStream traceFileStream;
        TaskSystem* pTaskSystem;
        FileSystem* pFileSystem;
        FileCommandQueue* pFileCommandQueue;
        GameFrameworkMounts mounts;
        UserSystem* pUserSystem;
        ContentSystem* pContentSystem;
        ResourceSystem* pResourceSystem;
        ResourcePackage* pCorePackage;  // null: none added
        SaveDataSystem* pSaveDataSystem;
        SaveDataUserAccess* pSaveDataUserAccess;  // the user system as the save-data system sees it
        uint32_t defaultPlayerHandle;  // 0: none
        SystemInformation* pSystemInformation;
        GenericResourceTypeList genericResourceTypes;
        GameApplication* pApplication;

        // Frame timing.
        uint64_t lastFrameStart;  // ns
        uint64_t startTime;       // ns
        uint32_t frameCounter;
        float rawFrameDelta;  // s
        FrameTimeFilter frameTimeFilter;
        float frameDelta;  // s, what the application gets
        bool applicationActive;
        int32_t exitCode;
        float maximumFrameDelta;  // s

        GameFramework();
        GameFramework( const GameFramework& ) = delete;
        GameFramework& operator=( const GameFramework& ) = delete;

        // Fills the process-wide context, runs frames until the tree has left every state and answers the exit
        // code: 0, or 1 after a fatal error.
        static int32_t run( int32_t argumentCount, char** ppArguments, GameApplication* pApplication );
        // For hosts that drive the frames themselves: fills the context as run does, with the given program name,
        // and starts the transition to the application state.
        static void start( int32_t argumentCount, char** ppArguments, const char* pProgramName,
                           GameApplication* pApplication );
        // The same on any context record.
        static void initialize( GameFramework* pContext, int32_t argumentCount, char** ppArguments,
                                const char* pProgramName, GameApplication* pApplication );

        // One frame: the due steps, the pacing, the application's update.
        static void update( GameFramework* pContext );
        static void updateFrameTiming( GameFramework* pContext );

        // The step work of the tree; true when the step is done.
        static bool initializeStep( GameFramework* pContext, uint64_t stepId, bool firstCall );
        static bool shutdownStep( GameFramework* pContext, uint64_t stepId, bool firstCall );
        static void openTraceFile( GameFramework* pContext );

        // Traces, stores the code and diverts the tree to the fatal-error state; the result of the transition
        // request.
        static bool setFatalError( GameFramework* pContext, int32_t code );
        // The message of a fatal error code; answers what the user chose (1: acknowledged).
        static int32_t showFatalErrorMessage( GameFramework* pContext, int32_t code );
        // Leaves every state: the program ends.
        static bool requestQuit( GameFramework* pContext );
        // Goes back to the base state; the frame timing then enters the application state again.
        static bool requestRestart( GameFramework* pContext );

        // Accessors.
        static MemoryAllocator* getSystemAllocator( const GameFramework* pContext );
        static uint32_t getDefaultPlayerHandle( const GameFramework* pContext );
        static UserSystem* getUserSystem( const GameFramework* pContext );
        static ResourceSystem* getResourceSystem( const GameFramework* pContext );
        static FileSystem* getFileSystem( const GameFramework* pContext );
        static SaveDataSystem* getSaveDataSystem( const GameFramework* pContext );
        static MemoryBlockSet* getMemoryBlocks( const GameFramework* pContext );
        static GameFrameworkConfig* getConfig( GameFramework* pContext );
        static FrameAllocator* getFrameAllocator( GameFramework* pContext );
        static float getFrameDelta( const GameFramework* pContext );
        static const SystemInformation* getSystemInformation( const GameFramework* pContext );
        static const char* getTraceFilePath( const GameFramework* pContext );
        // Where the operator finds the game build on disk: the native path of its archive without the extensions
        // ("<program folder>/server_core"; with small, its small companion's), or its folder when it is no archive.
        // An error when the path does not fit.
        static ErrorId getGameBuildPath( const GameFramework* pContext, char* pPath, size_t capacity, bool small );
        // True once the tree has left every state.
        static bool isFinished( const GameFramework* pContext );
        static bool isApplicationStateActive( const GameFramework* pContext );
        // Total and available physical memory; false (both 0) when the system does not answer.
        static bool getPhysicalMemoryStatus( uint64_t* pTotalSize, uint64_t* pAvailableSize );
        // The size of a window's drawing area; a console program has none, so both are 0.
        static void getWindowClientSize( const void* pWindow, uint32_t* pWidth, uint32_t* pHeight );
    };

    // The process-wide context, constructed before main.
    GameFramework* getGameFramework();

    // How the frame pacing sleeps; tests install one that moves their clock. Null restores the thread sleep.
    void setFrameSleepFunction( FrameSleepFunction function );
}
