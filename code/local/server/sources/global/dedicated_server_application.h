#pragma once

#include "gameframework/sources/global/game_application.h"
#include "network/sources/global/network_socket.h"
#include "os/sources/global/native_file.h"
#include "savedata/sources/global/savedata_handler.h"
#include "resource/sources/global/resource_type_handler.h"
#include "server/sources/global/save_folder.h"
#include "server/sources/global/server_configuration.h"
#include "vx_island/sources/global/server_fsm.h"

#include "session/sources/global/session.h"
#include "session/sources/global/session_datagram.h"
#include "metrics/sources/global/analytics_backend.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_server/sources/global/server_runner.h"
#include "vx_server/sources/global/server_core_services.h"
#include "vx_island/sources/global/server_services.h"
#include "vx_world/sources/global/server_bundle.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct GameFramework;
    struct HttpClient;
    struct ResourceLoadRequest;
    struct WorldEvent;
    struct WorldEventSpawner;

    // The server's states, by index into its state table.
    enum ServerStateIndex : uint64_t
    {
        ServerState_StartServer = 0,
        ServerState_ReadyToServe = 1,
        ServerState_CriticalError = 2,
        ServerState_Stopped = 3,
        ServerState_Count = 4,
    };

    // The conditions the states react to.
    enum ServerCondition : uint64_t
    {
        ServerCondition_Finished = 0,
        ServerCondition_Failed = 1,
        ServerCondition_Stop = 2,
    };

    // The steps of StartServer: each Enter step brings one service up, the Exit step of the same index takes it
    // down again.
    enum StartServerStep : uint64_t
    {
        StartServerStep_Settings = 0,
        StartServerStep_PurgeSaveData = 1,
        StartServerStep_SaveData = 2,
        StartServerStep_ServerGuid = 3,
        StartServerStep_HttpAndMetrics = 4,
        StartServerStep_ClientServerBundle = 5,
        StartServerStep_ServerBundle = 6,
        StartServerStep_ItemRegistry = 7,
        StartServerStep_WorldEvents = 8,
        StartServerStep_ItemSellValues = 9,
        StartServerStep_Universe = 10,
        StartServerStep_Session = 11,
        StartServerStep_ServerMessaging = 12,
        StartServerStep_HostGame = 13,
        StartServerStep_Server = 14,
        StartServerStep_Count = 15,
    };

    // The server-data blob that keeps the server's GUID across starts.
    constexpr SaveBlobId ServerDataBlobId = makeSaveBlobId( SaveBlobTag_ServerData, 0u );
    static_assert( ServerDataBlobId == 0x4244534400000000ull );
    constexpr const char* ServerGuidElementName = "ServerGuid";

    // What the start-up finds of a universe in its container.
    enum StoredUniverse : uint32_t
    {
        StoredUniverse_Missing = 0,
        StoredUniverse_Loaded = 1,
        // There, but its header cannot be read: the players' world all the same, never replaced by a new one.
        StoredUniverse_Unreadable = 2,
    };

    // Hands the universe's world events to the spawner; the server thread calls it once per second.
    class ServerWorldEvents final : public WorldEventUpdater
    {
      public:
        WorldEventSpawner* pSpawner = nullptr;

        void updatePlanet( UniverseHeader* pUniverse, Planet* pPlanet, const IslandReference* pIslands,
                           uint32_t islandCount ) override;
        void setHostCharacterLevel( uint32_t level ) override;
    };

    // Watches the steps of the server's states: called on the main thread before each step runs. For entry points of
    // the test build that act at chosen moments; the shipped program installs none.
    using ServerStepObserver = void ( * )( uint64_t state, uint32_t phase, uint64_t step, bool firstCall );

    // The program's application object: configures the framework from the command line, runs the server's state
    // machine (StartServer, ReadyToServe, CriticalError, Stopped) from the framework's application step and from
    // every frame's update, and turns Ctrl+C, a termination request or a closed terminal into an orderly shut-down.
    // The session key of a server that is given none. Every peer of a game needs the same key; this one is public,
    // so the server warns while it is in force.
    constexpr const char* DefaultSessionKeyText = "4ecc15524fb91b3f236728525f4ed67714aaf3ab9dfd9b0120baa4eccbfbe15a";
    constexpr const char* SessionKeyVariableName = "QUOR_SESSION_KEY";
    constexpr uint32_t SessionMessageMemorySize = 8u * 1024u * 1024u;
    constexpr uint32_t SessionPacketBufferSize = 12928u;

    class DedicatedServerApplication final : public GameApplication
    {
      public:
        DedicatedServerApplication();

        void destroy() override;
        void configure( CommandLine* pCommandLine, GameFramework* pFramework ) override;
        void registerReflectionTypes() override;
        bool initializeStep( uint32_t index, bool firstCall ) override;
        bool shutdownStep( uint32_t index, bool firstCall ) override;
        void update( float deltaSeconds ) override;
        void handleQuitRequest() override;
        void signalQuitEvent() override;

        // The steps of the state StartServer; answer done.
        bool startServer( uint64_t step, bool firstCall );
        bool stopServer( uint64_t step, bool firstCall );

        // The settings file (in server_configuration.cpp).
        static void setDefaultConfiguration( Configuration* pConfiguration );
        // Reads the file at the path into the destination: keys the file lacks keep their defaults, keys that name
        // no member are warned about and ignored, a universe id outside 0 to 4 is taken to the nearer limit with a
        // warning. A missing file is written with the defaults and the defaults are used, as they are when it cannot
        // be created unless pathGiven (the operator named it): traced with path and reason. False, with the
        // destination unchanged and the path and reason traced, for a file that is there but cannot be read (a
        // folder, no permission), a malformed one (a text longer than its setting among them), a new file that could
        // not be written, or a named one that could not be created. The parsed document comes from the allocator.
        static bool loadConfiguration( MemoryAllocator* pAllocator, Configuration* pDestination, const char* pPath,
                                       bool pathGiven = false );

        const ServerFsm& getStateMachine() const { return m_stateMachine; }
        const Configuration& getConfiguration() const { return m_configuration; }
        bool isPurgeSaveDataRequested() const { return m_purgeSaveData; }
        bool isSettingsPathGiven() const { return m_settingsPathGiven; }
        const char* getSettingsPath() const { return m_settingsPath; }
        const SessionKey& getSessionKey() const { return m_sessionKey; }
        // The settings' ipv4 address as checked at start-up (first octet in the lowest byte).
        uint32_t getServerIp4Address() const { return m_serverIp4Address; }
        SessionSystem* getSessionSystem() const { return m_pSessionSystem; }
        // The handler through which the server reads and writes its saved documents; null outside the start-up's
        // save-data step and its exit.
        SaveDataHandler* getSaveDataHandler() { return m_saveDataHandlerCreated ? &m_saveDataHandler : nullptr; }
        // The handler objects of the application's own resource types, in the order of ApplicationResourceTypes.
        const FixedCopyResourceTypeHandler* getResourceTypeHandler( uint32_t index ) const
        {
            return &m_resourceTypeHandlers[ index ];
        }

        void setStepObserver( ServerStepObserver observer ) { m_stepObserver = observer; }
        // The address ("<ipv4>:<port>") the session binds to in place of the settings' one; for the entry points of
        // the test build, which give the session a loopback address of their own. Kept as given: the text must
        // outlive the start-up.
        void setSessionAddressOverride( const char* pAddress ) { m_pSessionAddressOverride = pAddress; }
        // A quit request (signal) taken and not yet acted on by the update.
        static bool isQuitRequestPending();

        // The session key every peer of the hosted game must share: -sessionKey, else the environment variable
        // QUOR_SESSION_KEY, else the built-in default (with a warning). False (with an error) for a text that is
        // not exactly 64 hex digits; the key is never traced.
        bool resolveSessionKey();
        // Hands the save folder to the save-data system, creates the save-data handler and sets the dictionary.
        bool startSaveData();
        // The save folder's path has no ':' that the save data would read as a drive; said before anything is made
        // there.
        bool checkSaveFolderPath();

        // The server's GUID in a locked server-data container. load answers true when the blob is missing (the GUID
        // is then not written) and when it was read whole; false when it is there and cannot be read. A stored GUID
        // that is all zero counts as unreadable: the server never runs with it.
        static bool loadServerGuid( Guid* pGuid, SaveDataContainerLock* pLock );
        static bool saveServerGuid( const Guid& guid, SaveDataContainerLock* pLock );
        static bool hasServerDataBlob( SaveDataContainerLock* pLock );
        // Reads the universe's header from its locked container; the header keeps what it held unless Loaded.
        static StoredUniverse readUniverseHeader( UniverseHeader* pHeader, SaveDataContainerLock* pLock,
                                                  uint8_t universeId );

        const Guid& getServerGuid() const { return m_serverGuid; }
        IslandReference getHomeland() const { return m_homeland; }
        ServerRunner* getServerRunner() { return m_serverRunnerCreated ? &m_serverRunner : nullptr; }

      private:
        static bool handleState( void* pOwner, uint64_t state, uint32_t phase, uint64_t parameter, uint64_t step,
                                 bool firstCall );
        bool isTopStateOneOf( uint64_t first, uint64_t second ) const;
        // Says once that the server is ready, when the server thread has stored its homeland island (or why not).
        void reportHomeland();
        // Ends the step in failure: condition failed, and not done, so that the exit steps start at this one.
        bool failStep();
        // Opens the container on the first call, then locks it without waiting: true with the lock once it is
        // open; false (not done) while it opens or is in use, and after a failure (traced, step failed).
        // With pRecoverable, a container that cannot be read answers its error there instead, untraced, for the
        // caller to mend.
        bool lockStartContainer( SaveDataContainerLock* pLock, SaveContainerId* pId, const SaveContainerId& id,
                                 uint32_t containerType, bool firstCall, const char* pFailureLine,
                                 ErrorId* pRecoverable = nullptr );
        // A server-data file that no copy can replace holds nothing but the GUID: it is set aside as ".damaged"
        // (with its backup) so that a new GUID is made; false when nothing could be set aside.
        bool setDamagedServerDataAside();
        // Closes the container and answers done once the worker has taken the close.
        bool closeStartContainer( SaveContainerId* pId, bool firstCall );
        // Loads the resource of a bundle step; done when loaded (data kept), not done while loading. A failure names
        // the resource (pName, "server_bundle.vxres", or its number when null) and the game build it was looked
        // for in.
        bool loadStartResource( void** ppData, ResourceReference key, const char* pName, const char* pFailureLine );
        void reportGameBuildProblem( ResourceReference key, const char* pName, ErrorId error ) const;
        bool releaseStartResource( void** ppData );
        // Takes the save folder's lock (naming the folder and the other process, or why the folder cannot be
        // written, when it cannot); true when the server may use the folder.
        bool lockSaveFolder();
        // The save folder takes a write of a save's size, or the start-up ends before the server says it is ready.
        bool checkSaveFolderRoom();
        bool startServerGuid( bool firstCall );
        bool startWorldEvents();
        bool startItemSellValues();
        bool startUniverse( bool firstCall );
        // Creates a universe in the locked container: false (traced) when it cannot.
        bool createUniverse( UniverseHeader* pHeader, SaveDataContainerLock* pLock );
        // The settings' ipv4 address parses and can be bound on this machine: false (with the address and why)
        // when not.
        bool checkServerAddress();
        bool startSession();
        bool startGameServer( bool firstCall );
        MemoryAllocator* getSystemAllocator() const;
        UserHandle getDefaultPlayerHandle() const;
        // The machine is still coming up within the framework's application step (not leaving, not done).
        bool isStartingUp() const;
        // Ready, with nobody in the hosted game, the server thread idle and no HTTP request running: the main thread
        // may rest beyond its frame.
        bool isIdle();

        ServerFsmState m_states[ ServerState_Count ];
        ServerFsm m_stateMachine;
        GameFramework* m_pFramework;
        bool m_purgeSaveData;
        bool m_settingsPathGiven;
        // A native path of this platform, kept as given: ':' or a leading "//" are ordinary characters here.
        char m_settingsPath[ NativePathCapacity ];
        ErrorId m_settingsPathError;
        MemoryAllocator* m_pSettingsAllocator;
        Configuration m_configuration;
        bool m_readyReported;     // the application step has answered done
        bool m_homelandReported;  // the server has said whether it is ready for players
        bool m_criticalErrorTraced;  // CriticalError's Execute has run: the quit may follow
        bool m_sessionKeyGiven;
        char m_sessionKeyText[ 72 ];
        SessionKey m_sessionKey;
        ServerStepObserver m_stepObserver;
        uint32_t m_serverIp4Address;
        const char* m_pSessionAddressOverride;
        SessionSystem* m_pSessionSystem;
        SaveDataHandler m_saveDataHandler;
        bool m_saveDataHandlerCreated;
        FixedCopyResourceTypeHandler m_resourceTypeHandlers[ ApplicationResourceTypeCount ];

        // What the start-up steps bring up, each cleared again by its exit step.
        ResourceLoadRequest* m_pLoadRequest;  // at most one, shared by the bundle and registry steps
        void* m_pClientServerBundleData;
        void* m_pServerBundleData;
        void* m_pItemRegistryData;
        HttpClient* m_pHttpClient;
        AnalyticsBackend m_metricsBackend;
        AnalyticsStopStep m_metricsStop;
        WorldEventSpawner* m_pWorldEventSpawner;
        const WorldEvent** m_ppWorldEvents;  // the spawner keeps the list, so it lives as long as the spawner
        ServerWorldEvents m_worldEvents;
        ItemSellValue* m_pItemSellValues;
        uint32_t m_itemSellValueCount;
        SaveContainerId m_universeContainerId;
        // A universe made by this start is written before the start-up goes on: one that cannot be stored must not
        // be served as if it were.
        SaveDataWriteFollower m_newUniverseWrite;
        bool m_awaitNewUniverse = false;
        SaveContainerId m_serverDataContainerId;
        bool m_serverDataSetAside = false;
        Guid m_serverGuid;
        IslandReference m_homeland;
        ServerMessaging m_serverMessaging;
        bool m_serverMessagingCreated;
        ServerRunner m_serverRunner;
        bool m_serverRunnerCreated;
        // Held from the start-up's purge step until the application object goes (with the process): the save-data
        // system writes until the framework's very last steps.
        SaveFolderLock m_saveFolderLock;
        bool m_hostPosted;
        // The session's port, bound by the address check and held until the session takes it: a server started at
        // the same moment on the same port finds it in use before it writes anything.
        SocketHandle m_portReservation = InvalidSocketHandle;
        void releasePortReservation();
    };

    // The application object, made on first use and destroyed at process exit; the first use also installs the
    // handler of Ctrl+C, termination requests and a closed terminal.
    DedicatedServerApplication* getApplication();

    // Runs on the thread that takes the operating system's quit request: asks the frame loop to quit, then waits
    // until the shut-down is complete (the quit event). Answers true: handled.
    bool consoleCtrlHandler( uint32_t controlEvent );

    // How long the update sleeps after work that took elapsedNs: the whole milliseconds left of 16.66 ms.
    uint64_t getUpdateRestSleepNs( uint64_t elapsedNs );

    // Operating-system layer.
    namespace platform
    {
        // Sets up the process's signals before any thread starts. The quit signals (interrupt,
        // termination, closed terminal) are blocked, so that every thread inherits the mask and only the quit thread
        // takes them; a closed terminal that the process was started to ignore (nohup) stays ignored. A closed output
        // pipe no longer ends the process: the write reports the error instead.
        void setUpProcessSignals();
        // setUpProcessSignals in the form of an entry of the executable's ".preinit_array": each program's entry file
        // lists it there, so that the signals are set up before anything else of the program runs, its static
        // initialisers included. A quit request at any moment then waits for the quit thread, which takes it in
        // order, instead of ending the process with the signal.
        void setUpProcessSignalsBeforeMain( int argumentCount, char** ppArguments, char** ppEnvironment );
        // Starts the thread that waits for the first quit signal and hands it to the handler.
        bool startQuitSignalThread( bool ( *handler )( uint32_t controlEvent ) );
        // Ends the quit thread once the shut-down is complete (the quit event is set): when no signal came, it is
        // woken as if one had. Called by main after the framework returned.
        void finishQuitSignalThread();
        // Hides the console window; a terminal is not the program's to hide, so it does nothing here.
        void hideConsoleWindow();
        // Whether users other than the file's owner may read it (its group or everyone); false when it cannot be
        // looked at.
        bool isFileReadableByOthers( const char* pPath );
    }
}
