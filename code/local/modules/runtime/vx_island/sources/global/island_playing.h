#pragma once

// The Playing state of an island: thirteen resumable set-up steps that build everything a loaded island needs to be
// simulated, the execute phase that runs the island tick, and thirteen exit steps that take the players off, save
// the island and release what the set-up built, in reverse order. Exit step k undoes enter step k, so an island
// that leaves Playing in the middle of its set-up releases only what was built.

#include "base/sources/global/locked_tlsf_allocator.h"
#include "base/sources/global/random.h"
#include "eventsystem/sources/global/event_system.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_types.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "server_components/sources/global/forest_list.h"
#include "vx_island/sources/global/destroy_requests.h"
#include "vx_island/sources/global/enemy_respawn_state.h"
#include "vx_island/sources/global/island_loading.h"
#include "vx_island/sources/global/island_offline_time.h"
#include "vx_island/sources/global/island_runtime.h"
#include "vx_world/sources/global/mining_system.h"
#include "vx_island/sources/global/island_saving.h"
#include "vx_island/sources/global/island_tick.h"
#include "vx_world_sync/sources/global/island_voxel_replication.h"
#include "vx_world_sync/sources/global/initial_patterns.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/fluid_settle_scan.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    class IslandAnalysis;
    struct ClientSlot;
    struct ClientServerBundle;
    struct IslandFsmArgument;
    struct ServerFsm;
    struct DayTimeState;
    struct IslandThemeLoader;
    class IslandQuestAccess;
    struct ServerIslandTheme;

    enum IslandLoadingPhase : uint32_t
    {
        IslandLoadingPhase_PlayOnEnter = 4u,
        IslandLoadingPhase_CreateVoxelFluid = 5u,
        IslandLoadingPhase_Runtime = 6u,
        IslandLoadingPhase_LoadingIsland = 7u,
        IslandLoadingPhase_VoxelPatterns = 8u,
        IslandLoadingPhase_Quests = 9u,
        IslandLoadingPhase_HeightMaps = 10u,
        IslandLoadingPhase_VaporizeFluid = 11u,
        IslandLoadingPhase_GrowSimulation = 12u,
        IslandLoadingPhase_IslandAnalysis = 13u,
        IslandLoadingPhase_Step10 = 14u,
        IslandLoadingPhase_SaveWorld = 15u,
    };

    // The steps of the Playing set-up, in the order the set-up runs them; the exit runs them from the top down, and
    // exit step k releases what enter step k built.
    enum IslandPlayingStep : uint64_t
    {
        // The "ServerDefault" block, the event system and the entity system.
        IslandPlayingStep_EntitySystem = 0u,
        // The providers and the fluid, cleared in slices.
        IslandPlayingStep_Fluid = 1u,
        // The analyses, the voxel world with its synchronisation, the respawn state and the gameplay runtime.
        IslandPlayingStep_Runtime = 2u,
        // The chunks and entities of the island container (the exit destroys the entities).
        IslandPlayingStep_LoadIsland = 3u,
        // The blocking shapes stamped into the voxels, the landing pad and the island's quests.
        IslandPlayingStep_VoxelPatterns = 4u,
        // The height map and the fluid marks of every loaded chunk.
        IslandPlayingStep_HeightMaps = 5u,
        // The crafting stations' offline time, the night spawns and the save handler; clients are added from here.
        IslandPlayingStep_SaveHandler = 6u,
        // The fluid settled.
        IslandPlayingStep_SettleFluid = 7u,
        // The grow simulation of the offline time.
        IslandPlayingStep_GrowSimulation = 8u,
        // The analyses run to their end.
        IslandPlayingStep_Analyses = 9u,
        // The "InitStep10" dungeon injection thread (the exit joins it).
        IslandPlayingStep_DungeonInjection = 10u,
        // The world written after an injection (the exit stores the players and saves the island).
        IslandPlayingStep_SaveWorld = 11u,
        // The loading time reported; the island plays (the exit takes the players off).
        IslandPlayingStep_Play = 12u,
    };

    // Bytes of the island's "ServerDefault" block: fluid, fluid save state, the synchronisation states and their
    // per-client arrays live in it.
    uint64_t getServerDefaultMemorySize( const IslandSize& size );

    // The parts of the set-up and the exit whose systems other pieces of the server own. Each call answers what its
    // step needs; "again" answers (ErrorId_TimeOut, false) keep the state machine on the step. The live island's
    // (live_island.h) is the one implementation; the Playing state's tests run the set-up, the exit and the save over
    // recording systems through it (island_playing_tests, island_tick_tests, island_offline_time_tests).
    class IslandPlayingSystems
    {
      public:
        // Step 0: the entity system with its replication writer, the entity save handler, the item, recipe,
        // inventory and user-rights accessors. False when any cannot be made.
        virtual bool createEntitySystem() = 0;
        // Step 1: position history, providers, entity spawner, loot context.
        virtual bool createProviders() = 0;
        // Step 2: fluid save state, collision and what else the systems own; the synchronisation states and the
        // runtime wiring are the island's.
        virtual bool createRuntime( EnemyRespawnState* pRespawn ) = 0;
        // Step 2, the gameplay runtime's wiring: what it reaches the island's entities through (entity system,
        // providers, accessors, spawner, impact services), and the gameplay modules' objects behind it. Until those
        // exist the context stays empty and the island's stand-ins answer.
        virtual void fillRuntimeContext( IslandRuntimeContext* /*pContext*/ ) {}
        virtual IslandRuntimeSystems* getRuntimeSystems() { return nullptr; }
        // The gameplay runtime once it is built, and null before its teardown: the entities' callbacks reach the
        // island's impacts through it.
        virtual void bindGameplayRuntime( IslandRuntime* /*pRuntime*/ ) {}
        // Step 3: what the island load hands its fluid chunks and entities to; the entity save handler also writes
        // the entities of every chunk the island saves.
        virtual IslandFluidLoad* getFluidLoad() = 0;
        virtual EntitySaveHandler* getEntitySaveHandler() = 0;
        virtual IslandFluidSave* getFluidSave() = 0;
        // Step 4: the world-blocking components whose shapes the pattern pass stamps, the landing pad and the
        // island's quest context (created, activated, legacy quest data imported); the theme's island quests start
        // afterwards.
        virtual WorldBlockingComponents getWorldBlockingComponents() = 0;
        virtual void activateLandingPad() = 0;
        virtual void activateIslandQuests() = 0;
        // Step 6 and exit step 6: the entry slot table reset and bound to nothing; in step 6 then bound to the
        // island's impacts, providers and interaction types.
        virtual void resetEntrySlotTable() = 0;
        virtual void bindEntrySlotTable() {}
        virtual bool hidesNightEnemiesBeforePortal() = 0;
        virtual bool hasSwitchIslandOrActivatedPortal() = 0;
        // The island's client records the save handler sets storeRequested in (null where there is none).
        virtual uint8_t* getStoreRequestedFlag( uint32_t clientIndex ) = 0;
        virtual EntityChunkMarker* getEntityChunkMarker() = 0;
        // Step 9: one update of one analysis.
        virtual void updateAnalysis( uint32_t kind, IslandAnalysis* pAnalysis, float dt ) = 0;
        // Step 10: the dungeon injection thread; true when it has finished (and was joined).
        virtual bool stepDungeonInjection( bool first, uint8_t* pSaveAfterInjection ) = 0;
        // Step 11: the container to disk now.
        virtual void flushIslandContainer() = 0;
        // Step 12.
        virtual void reportLoadingTime( uint32_t sizeClass, const IslandLoadingTimes& times ) = 0;

        // Exit.
        virtual void reportFinalPerformance( uint32_t playerCount, uint32_t sizeClass ) = 0;
        virtual void removePlayer( uint32_t clientIndex ) = 0;
        virtual void storePlayerEntity( uint32_t clientIndex ) = 0;
        virtual void joinDungeonInjection() = 0;
        virtual void deactivateIslandQuests() = 0;
        // At most 64 entities per call: ErrorId_TimeOut until the last entity id is passed.
        virtual ErrorId destroyEntitiesStep( uint64_t* pCursor ) = 0;
        virtual void destroyRuntime() = 0;
        virtual void destroyProviders() = 0;
        virtual void destroyEntitySystem() = 0;

      protected:
        ~IslandPlayingSystems() = default;
    };

    // What the island server hands its Playing state.
    struct IslandPlayingSetup
    {
        MemoryAllocator* pAllocator = nullptr;
        ServerFsm* pFsm = nullptr;
        IslandPlayingSystems* pSystems = nullptr;
        IslandTickSystems* pTickSystems = nullptr;
        OfflineTimeServices* pOfflineServices = nullptr;
        SaveDataHandler* pSaveData = nullptr;
        SaveContainerId universeContainer = {};
        SaveContainerId islandContainer = {};
        IslandHeader* pHeader = nullptr;  // loaded by the island's earlier states
        IslandReference island = InvalidIslandReference;
        const uint32_t* pSettingsMask = nullptr;
        uint32_t* pTickCounter = nullptr;
        const IslandThemeLoader* pThemeLoader = nullptr;  // null without a loaded theme
        // The island's cluster node exists and forbids players to modify it.
        bool modificationForbidden = false;
        DayTimeState* pDayTime = nullptr;
        IslandEventCopyHandlers* pCopies = nullptr;
        // The quest runtime as the island's own quests need it; without it the theme starts none.
        IslandQuestAccess* pQuests = nullptr;
        // The clock of the time stamps and the tick; a test may set its own.
        uint64_t ( *getTimeNs )() = nullptr;
        // Whole seconds since the island was last saved; a test may set its own.
        uint64_t ( *getPassedSeconds )( const IslandHeader& header ) = nullptr;
        // Generated just before this start: the seconds its generation, storing and loading took are no time that
        // passed on it (else what a fresh island's plants and stations had done would hang on the machine's load).
        bool freshlyGenerated = false;
        // The island's instance number, which its chunk and fluid messages carry, and the block types that tell
        // which voxels displace fluid (none: no voxel does).
        uint8_t instanceNr = 0u;
        const ServerBlockTypes* pBlockTypes = nullptr;
        // The gameplay runtime's Lua heap ("ServerLuaAllocator") and the universe's gameplay mode.
        MemoryAllocator* pLuaAllocator = nullptr;
        const ClientServerBundle* pClientServerBundle = nullptr;
        uint32_t gameplayMode = 0u;
        // The island's planet and its place in the planet's layout, for the impacts that unlock islands and stop
        // world events; none: those impacts fail or do nothing.
        PlanetRecord* pPlanetRecord = nullptr;
        LocationData* pLocation = nullptr;
    };

    struct IslandPlaying
    {
        static constexpr float EnemyRespawnTuningFactor = 0.75f;
        static constexpr float FluidSettleRemoval = 0.1f;
        static constexpr float FluidSettleThreshold = 0.1f;
        // Updates the final save waits for a busy universe container before the island is left unsaved.
        static constexpr uint32_t FinalSaveStartRetryLimit = 600u;
        // A set-up step that works off its task in slices on this thread runs slice after slice within one update,
        // up to this time or this many slices (the second bounds an update whose clock does not move).
        static constexpr uint64_t SetUpSliceBudgetNs = 5000000u;
        static constexpr uint32_t SetUpSliceLimit = 1024u;

        IslandPlayingSetup setup;

        MemoryRange serverDefaultBlock = {};
        LockedTlsfAllocator serverDefault;
        EventSystem events;
        bool eventsCreated = false;
        MwcRandom mwc = {};
        MersenneTwister twister = {};
        VoxelFluid* pFluid = nullptr;
        VoxelFluidClear fluidClear = {};
        IslandAnalysis* pAnalyses[ EnemyRespawnKindCount ] = {};
        IslandAnalysisBlobPart* analysisParts[ EnemyRespawnKindCount ] = {};
        // The voxel world with the clients' chunk and fluid synchronisation, from step 2 to exit step 2.
        IslandVoxelReplication voxels = {};
        uint8_t blockTypeFlags[ BlockTypeCount ] = {};
        VoxelPatternIterator patterns = {};
        FluidHeightIterator heights = {};
        EnemyRespawnState* pRespawn = nullptr;
        IslandLoadState loadState = {};
        FluidSettleScan settleScan = {};
        IslandSaving saving;
        ServerSaveEventHandler saveHandler;
        bool saveHandlerBound = false;
        OfflineTimeSimulation offline;
        bool craftingAdvanced = false;
        IslandLoadingTimes times = {};
        uint8_t saveAfterInjection = 0u;
        uint64_t destroyCursor = 0u;
        // Mined blocks and entities waiting for the tick's destroy pass.
        DestroyRequestQueue destroyRequests;
        // The entities of the island's forests.
        ForestList forest;
        bool finalSaveStarted = false;
        bool finalSaveWritten = false;  // the final save was started (not refused)
        uint32_t finalSaveWaits = 0u;
        // After the final save: both containers followed until their writes reached the disk (or were given up).
        bool finalSaveFollowing = false;
        SaveDataWriteFollower finalWrites[ 2 ] = {};
        IslandTickContext tickContext;
        IslandTickState tickState;
        // The gameplay runtime's wiring, from step 2 to exit step 2; built only with the island's copy handlers.
        IslandRuntime runtime = {};
        IslandRuntimeContext runtimeContext = {};
        IslandRuntimeSystems* pRuntimeSystems = nullptr;
        // The wiring of an island whose systems give none of their own.
        IslandOwnRuntimeSystems ownRuntimeSystems;
        // The voxels and props under mining and the finished results for the destroy processing.
        ServerMiningSystem mining;

        // The state handler's Playing part: mode 0 enter, 1 execute, 2 exit; true when the step is done.
        bool handle( uint32_t mode, const IslandFsmArgument* pArgument, uint64_t step, bool firstCall );
        // The same with the machine's argument (a pointer to the IslandFsmArgument of the update).
        bool handleFsmStep( uint32_t mode, uint64_t argument, uint64_t step, bool firstCall )
        {
            return handle( mode, reinterpret_cast< const IslandFsmArgument* >( uintptr_t( argument ) ), step,
                           firstCall );
        }

        // Saves the island completely when it is playing (the state machine has Playing on its stack and the
        // island world exists), then reports it saved either way.
        void forceSave( const ServerFsm& fsm );

        // One enter step (an IslandPlayingStep); the sliced ones run slice after slice within the update's budget.
        bool enterSlices( uint64_t step, bool firstCall, float dt );
        bool enterStep( uint64_t step, bool firstCall, float dt );
        bool exitStep( uint64_t step, bool firstCall, ClientSlot* pClients );
        // The enter steps: true when the step is done; false to be called again, also after a failure (which
        // triggers Failed, Generate or Stop).
        bool enterEntitySystem();
        bool enterFluid( bool firstCall );
        bool enterRuntime();
        bool enterLoadIsland( bool firstCall );
        bool enterVoxelPatterns( bool firstCall );
        bool enterHeightMaps( bool firstCall );
        bool enterSaveHandler();
        bool enterSettleFluid( bool firstCall );
        bool enterGrowSimulation();
        bool enterAnalyses( bool firstCall, float dt );
        bool enterDungeonInjection( bool firstCall );
        bool enterSaveWorld( bool firstCall );
        bool enterPlay();
        // Triggers Failed; false, the step's answer.
        bool failSetUp();
        // The exit steps with more than a few lines.
        bool exitSaveWorld( bool firstCall, ClientSlot* pClients );
        void exitRuntime();
        void exitEntitySystem();
        // The save and the tick reach the island's pieces once the runtime exists.
        void bindSavingAndTick();
        // The island's chunks with their load and save; null outside steps 2 .. exit 2.
        IslandHandler* getIslandWorld() { return voxels.pWorld != nullptr ? &voxels.pWorld->world : nullptr; }
        bool createVoxelReplication();
        void destroyVoxelReplication();
        bool createGameplayRuntime();
        void destroyGameplayRuntime();

        uint32_t getSizeClass() const;
        const ServerIslandTheme* getTheme() const;
        uint64_t now() const;
    };
}  // namespace quor
