#pragma once

// One loaded island: its state machine, its memory and the update the server drives it with.

#include "base/sources/global/locked_tlsf_allocator.h"
#include "base/sources/global/random.h"
#include "entity/sources/global/component_type_registry.h"
#include "entity/sources/global/player_count.h"
#include "eventsystem/sources/global/event_copy_handler.h"
#include "game_metrics/sources/global/metrics_registry.h"
#include "vx_island/sources/global/island_fsm.h"
#include "vx_island_generation/sources/global/island_generation_run.h"
#include "vx_island_generation/sources/global/island_injection_thread.h"
#include "vx_island/sources/global/island_loading.h"
#include "vx_island/sources/global/island_update.h"
#include "quest/sources/global/quest_handler.h"
#include "vx_island/sources/global/server_services.h"
#include "vx_island/sources/global/server_settings.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_world_sync/sources/global/world_state.h"
#include "vx_world/sources/global/gift_info.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/universe_settings.h"

#include <cstdint>

namespace quor
{
    struct DayTimeState;
    struct EntityTemplateRegistry;
    struct IslandServer;
    struct MetricsSession;
    struct ServerReceivedMessage;
    class AchievementEventHandler;
    class CharacterCustomizationRegistry;
    struct DungeonChamberLoaderState;
    struct IslandPlaying;

    // Bytes of the component storage block by universe size.
    uint64_t getComponentStorageSize( UniverseSize size );

    // The listener of a running boss fight, told of hits on and kills of enemies.
    class BossFightListener final : public MetricsListener
    {
      public:
        static constexpr uint32_t EnemyHitEventType = 0x59186d48u;
        static constexpr uint32_t EnemyKilledEventType = 0x96e0355bu;

        void destroy() override {}
        // What a fight's hits and kills count for belongs to the achievements: they are handed on.
        void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) override;
        void appendHandledEventTypes( MetricsEventTypeList* pList ) override;

        // Registers with the island's metrics once; unregisters when registered.
        void startListening( MetricsBackendRegistry* pRegistry );
        void stopListening( MetricsBackendRegistry* pRegistry );

        uint8_t registered = 0u;
        uint32_t bossTemplate = 0u;
        uint32_t counter = 0u;
        uint8_t active = 0u;
        // The island's achievement tracker while its metrics exist; null: the fight counts for nothing.
        AchievementEventHandler* pAchievements = nullptr;
    };

    // Gameplay event types that start, end and restart a boss fight.
    constexpr uint32_t GameplayEventType_BossFightStarted = 0xd01ac9dfu;
    constexpr uint32_t GameplayEventType_BossFightEnded = 0x087d8a00u;
    constexpr uint32_t GameplayEventType_BossFightRestarted = 0x13d5ab61u;
    // The look-around tutorial: the player's quest (with its entry 2) that the client's report finishes.
    constexpr uint32_t LookAroundTutorialQuestId = 0x5da68595u;
    constexpr uint32_t LookAroundTutorialQuestEntry = 2u;
    constexpr uint32_t GameplayEventType_LookAroundTutorialFinished = 0x060b7f5fu;

    // The island's GameData states of one update, as the world-state message owner decodes and applies them. The
    // concrete queue is a ClientStateQueue over the decoded message.
    class IslandClientStateQueue
    {
      public:
        virtual void reset() = 0;
        virtual ClientStateVerdict receive( const ClientSlot& client, uint32_t playerHandle, IslandReference island,
                                            uint8_t instanceNr, const uint8_t* pData, uint32_t size ) = 0;

      protected:
        ~IslandClientStateQueue() = default;
    };

    // The island's queue over a decoded message type. decode( TState*, bytes, size ) answers false for malformed
    // bytes.
    template< typename TState, typename TDecode >
    class IslandClientStateQueueOf final : public IslandClientStateQueue
    {
      public:
        explicit IslandClientStateQueueOf( TDecode decoder ) : decode( decoder ) {}

        void reset() override { queue.reset(); }
        ClientStateVerdict receive( const ClientSlot& client, uint32_t playerHandle, IslandReference island,
                                    uint8_t instanceNr, const uint8_t* pData, uint32_t size ) override
        {
            return queue.receive( client, playerHandle, island, instanceNr,
                                  [ & ]( TState* pState ) { return decode( pState, pData, size ); } );
        }

        ClientStateQueue< TState > queue = {};
        TDecode decode;
    };

    // ---- the world state message as the island's GameData state
    struct WorldStateDecoder
    {
        bool operator()( WorldStateMessage* pMessage, const uint8_t* pData, uint32_t size ) const
        {
            return readClientWorldState( pMessage, pData, uint64_t( size ) * 8u );
        }
    };
    using WorldStateClientStates = IslandClientStateQueueOf< WorldStateMessage, WorldStateDecoder >;
    // ---- end of the world state message

    // What an island server runs beyond its loading states: its Playing state, its generation, the clients' states
    // it applies and, after an update with ticks, what it sends them. Every island the server makes has the live
    // island's (live_island.h); an island made without them runs the bare parts, and a test puts its own in.
    class IslandServerParts
    {
      public:
        // Playing: set-up, execute and exit steps.
        virtual bool handlePlayingState( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument,
                                         uint64_t step, bool firstCall ) = 0;
        // Generate Island.
        virtual bool handleGenerateIslandState( IslandServer* pIsland, uint32_t phase,
                                                const IslandFsmArgument* pArgument, uint64_t step, bool firstCall ) = 0;
        // After the ticks of an update: world state and entities, chunk updates, fluids.
        virtual void replicateEntities( IslandServer* pIsland ) = 0;
        virtual void replicateChunkUpdates( IslandServer* pIsland ) = 0;
        virtual void replicateFluids( IslandServer* pIsland ) = 0;
        // Applies the queued client states to the players.
        virtual void applyClientStates( IslandServer* pIsland, ClientSlot* pClients ) = 0;
        // A client's entity replication stream while the island plays.
        virtual void receiveEntityStream( IslandServer* pIsland, const uint8_t* pData, uint32_t size,
                                          uint32_t playerSlot ) = 0;
        // The template of an entity, 0 when unknown.
        virtual uint32_t getEntityTemplateCrc( IslandServer* pIsland, uint16_t entity ) = 0;
        // Sends a player entity back to its landing pad; nothing on an island without players.
        virtual void returnPlayerToLandingPad( IslandServer* /*pIsland*/, uint16_t /*player*/ ) {}

      protected:
        ~IslandServerParts() = default;
    };

    // The parts of an island without players: every Playing step is done at once, generation is not implemented
    // (Failed), nothing is applied, sent or received, and no entity has a template.
    class BareIslandParts : public IslandServerParts
    {
      public:
        bool handlePlayingState( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument,
                                 uint64_t step, bool firstCall ) override;
        bool handleGenerateIslandState( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument,
                                        uint64_t step, bool firstCall ) override;
        void replicateEntities( IslandServer* ) override {}
        void replicateChunkUpdates( IslandServer* ) override {}
        void replicateFluids( IslandServer* ) override {}
        void applyClientStates( IslandServer*, ClientSlot* ) override {}
        void receiveEntityStream( IslandServer*, const uint8_t*, uint32_t, uint32_t ) override {}
        uint32_t getEntityTemplateCrc( IslandServer*, uint16_t ) override { return 0u; }

      protected:
        ~BareIslandParts() = default;
    };
    IslandServerParts* getBareIslandParts();

    struct IslandServer final : ServerIslandInstance
    {
        static constexpr uint64_t LuaBlockSize = 0x100000u;
        static constexpr uint32_t TutorialQuestCapacity = 64u;

        ServerFsmState* pStateRecords = nullptr;
        uint64_t stateRecordCount = 0u;
        ServerFsm fsm = {};
        ServerSettings settings = {};
        uint8_t errorFlag = 0u;
        GiftInfo giftInfo = {};  // the server's current gift, copied at each update
        LockedTlsfAllocator luaAllocator;
        MemoryRange luaBlock = {};
        MemoryRange componentStorage = {};
        ClientSlot* pCurrentClients = nullptr;
        uint8_t instanceNr = 0u;
        uint64_t tickClock = 0u;
        // Lines that the clients' GameData and EntityReplication messages cause, per client (its player handle)
        // and cause; timed by the sum of the updates' elapsed times.
        RateLimitedWarnings clientWarnings = { "[islandserver]", {}, 0u, nameClientWarningSource };
        uint64_t clientWarningClock = 0u;
        uint32_t tickCounter = 0u;
        IslandReference island = InvalidIslandReference;
        DungeonChamberLoaderState* pChamberLoader = nullptr;
        uint16_t bossEntity = 0xFFFFu;
        quest::TutorialQuestEntry* pTutorialQuests = nullptr;
        uint32_t tutorialQuestCount = 0u;
        uint32_t serverMode = 0u;

        // What the server hands in.
        EntityTemplateRegistry* pTemplateRegistry = nullptr;
        CharacterCustomizationRegistry* pCustomization = nullptr;
        PlanetRecord* pPlanetRecords = nullptr;
        uint64_t planetRecordCount = 0u;
        PlanetRecord* pPlanetRecord = nullptr;  // the island's planet, null when the server holds none
        MetricsSession* pMetrics = nullptr;

        // Built by initialize.
        LocationData* pLocation = nullptr;
        DayTimeState* pDayTime = nullptr;
        ComponentTypeRegistry componentTypes = {};
        IslandClientRecord clientRecords[ MaxPlayerCount ];
        IslandEventCopyHandlers eventCopies;
        BossFightListener bossFightListener;
        MetricsBackendRegistry* pIslandMetrics = nullptr;  // the Playing set-up's; null outside play

        // Loading.
        IslandLoadingTimes loadingTimes = {};
        CurrentIslandData currentIsland = {};
        IslandHeader header = {};
        SaveContainerId islandContainerId = {};
        ErrorId containerError = ErrorId_Ok;  // why the island's container could not be opened
        IslandThemeLoader themeLoader = {};
        MersenneTwister random = {};
        // Between two polls of a theme load that must finish before the island goes on.
        DungeonChamberWait themeWait = &sleepForDungeonChamberLoads;
        void* pThemeWaitContext = nullptr;

        // Update.
        IslandClientStateQueue* pClientStates = nullptr;  // the world-state owner's; null drops GameData states
        // The island's own queue of decoded world states, made by initialize (pClientStates points to it).
        WorldStateClientStates* pWorldStates = nullptr;
        IslandServerParts* pParts = getBareIslandParts();

        // The Playing state: set-up, tick, saving and exit (island_playing.h). Owned by whoever builds the island's
        // runtime; while it is null, Playing does nothing.
        IslandPlaying* pPlaying = nullptr;
        struct IslandPlayingRuntime* pPlayingRuntime = nullptr;  // runIslandPlaying's, which pPlaying points into

        // Island generation ("GenerateIsland") and the Playing set-up's injection thread ("InitStep10"); both
        // threads are joined before the island goes away.
        IslandWorldGenerator* pWorldGenerator = nullptr;
        IslandGenerationRun generationRun;
        // This instance has just generated the island it plays, which has not started since: no time has passed
        // for it since it was stored.
        uint8_t generatedByThisInstance = 0u;
        IslandInjection injection;

        IslandServer();
        ~IslandServer() = default;
        IslandServer( const IslandServer& ) = delete;
        IslandServer& operator=( const IslandServer& ) = delete;

        // False when memory the island cannot run without is short; what was built is released again, so the
        // caller only frees the object. The planet records are the server's; dayTime is the universe's (0..1).
        bool initialize( const ServerSettings& serverSettings, uint8_t instanceNumber, IslandReference reference,
                         EntityTemplateRegistry* pTemplates, CharacterCustomizationRegistry* pCustomizations,
                         PlanetRecord* pPlanets, uint64_t planetCount, MetricsSession* pMetricsHandle, float dayTime,
                         uint32_t mode );
        // Releases everything initialize and the state machine left; safe after a failed initialize.
        void destroy();

        static bool handleFsmState( void* pIsland, uint64_t state, uint32_t phase, uint64_t argument, uint64_t step,
                                    bool firstCall );

        // One received message of the GameData or EntityReplication channel of a client.
        void handleReceivedMsg( const ServerReceivedMessage& message, const ClientSlot& client );
        // End of an update in which the machine ran: boss fights, then the per-update event copies are emptied.
        void finishUpdate();

        IslandState* findIslandState();
        bool hasIslandContainer() const;
        // The header's discovery lists from the loaded theme, the bundle's ore and block names and the templates.
        void refreshDiscoveryStates();

        // ServerIslandInstance
        int32_t getState() override;
        IslandUpdateReport update( uint64_t elapsedNs, ClientSlot* pClients, const void* pGiftInfo ) override;
        void removePlayer( uint32_t clientIndex ) override;
        void requestStop() override;
        void forceSave() override;
        // Island switching, logout and chat.
        const ServerFsm* getStateMachine() override { return &fsm; }
        // From the start of "InitStep10" until the server thread joined it (both on the server thread).
        bool isInjectionThreadRunning() override { return injection.pArguments != nullptr; }
        bool hasErrorFlag() override { return errorFlag != 0u; }
        ErrorId getContainerError() override { return containerError; }
        uint32_t getTickCount() override { return tickCounter; }
        IslandTravelSchedule* getTravelSchedule( uint32_t clientIndex ) override;
        void addClient( uint32_t clientIndex, const ClientSlot& slot ) override;
        void storePlayerEntity( uint32_t clientIndex, CharacterDataTransfer* pSaveGame ) override;
        bool addEventHandler( EventHandler* pHandler ) override;
        void sendGameplayEvent( const GameplayEventData& event ) override;
        bool hasPlanetRecord() override { return pPlanetRecord != nullptr; }
        // Voxel replication: the client's acks reach the Playing state's synchronisation states.
        bool receiveReplicationAcks( uint32_t channel, const uint8_t* pData, uint64_t size,
                                     uint32_t clientIndex ) override;
        // The Playing state's event system once its set-up made one; null before.
        EventSystem* getEventSystem();
    };

    // The id of no container: every byte invalid.
    SaveContainerId getNoSaveContainerId();
}  // namespace quor
