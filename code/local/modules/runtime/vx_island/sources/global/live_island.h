#pragma once

// The island the server plays on: its Playing state runs over the island's entity system and the parts around it
// (collision, items, character quests, players, landing pad, world-state queries), its voxels with their
// synchronisation and the dungeon injection thread, and the island server's parts are the Playing state, the generation
// run, the players' states and replication and the voxel streams.

#include "quest/sources/global/island_quest_binding.h"
#include "vx_fluid/sources/global/fluid_chunk_save.h"
#include "vx_island/sources/global/entity_spawner.h"
#include "vx_island/sources/global/entry_slot_table.h"
#include "vx_island/sources/global/island_analysis_scans.h"
#include "vx_island/sources/global/island_dungeon_injection.h"
#include "vx_island/sources/global/island_metrics.h"
#include "vx_island/sources/global/island_offline_time.h"
#include "vx_island/sources/global/island_player_tree.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/island_runtime.h"
#include "vx_world/sources/global/mining_system.h"
#include "vx_island/sources/global/island_character_quests.h"
#include "vx_island/sources/global/island_collision.h"
#include "vx_island/sources/global/island_entity_system.h"
#include "vx_island/sources/global/island_items.h"
#include "vx_island/sources/global/island_landing_pad.h"
#include "vx_island/sources/global/island_loot.h"
#include "vx_island/sources/global/island_player_metrics.h"
#include "vx_island/sources/global/island_players.h"
#include "vx_island/sources/global/island_world_state.h"
#include "vx_island/sources/global/island_prop_placement.h"
#include "vx_island/sources/global/island_tick.h"
#include "vx_island/sources/global/island_world_events.h"

namespace quor
{
    struct IslandServer;
    struct IslandPlayingRuntime;

    // The island's live enemies per area, kept in its respawn state.
    class IslandEnemyAreaCounts final : public EnemyAreaCounts
    {
      public:
        uint64_t* getCurrentEnemyCount( uint32_t area ) override;

        EnemyRespawnState* pState = nullptr;
    };

    // The gameplay runtime's wiring on a live island: its mining system over the island's spawner, events and
    // chunks, its metrics handler and the metrics' client messages, its entity, loot and world-event handlers, the
    // boss fight listener and the analyses' scans.
    class LiveIslandRuntimeSystems final : public IslandRuntimeSystems
    {
      public:
        void bindMiningSystem( const IslandRuntimeContext& context ) override;
        // The island's respawn state is made by its Playing state, before the wiring.
        void createEnemyRespawnState( MemoryAllocator*, float ) override {}
        EventHandler* createIslandMetrics( ImpactFinder*, const IslandRuntimeContext& ) override
        {
            return pMetrics != nullptr && pMetrics->created ? &pMetrics->handler : nullptr;
        }
        // The metrics' client messages listen to the island's metrics from their creation on.
        void bindMetricsEventHandler() override {}
        void fillImpactWorldContext( ImpactContext* pImpactContext, const IslandRuntimeContext& context ) override;
        EventHandler* getMiningSystemHandler() override { return pMiningSystem; }
        EntityEventHandler* getEntityEventHandler() override { return pEntityEvents; }
        EventHandler* getLootEventHandler() override { return pLootHandler; }
        EventHandler* createWorldEventEventsHandler( MemoryAllocator* pAllocator ) override;
        void destroyWorldEventEventsHandler( MemoryAllocator* pAllocator, EventHandler* pHandler ) override;
        // The island's boss fight listener starts without a fight.
        void bindBossFightListener() override;
        // The tick builds the context of each component step from the island's services as they are then.
        void fillComponentUpdateContext( ImpactFinder*, const IslandRuntimeContext& ) override {}
        // The scans read the island's height map, fluid, chunks, generator and forest entities.
        void setupAnalysisScans( const float* pCellCentreOffsets, uint32_t analysisCount ) override;

        IslandServer* pIsland = nullptr;
        // What the analyses' scans ask about the island's entities.
        WorldStateQueries* pEntityQueries = nullptr;
        IslandAnalysisScans* pScans = nullptr;
        IslandMetricsRuntime* pMetrics = nullptr;
        EventHandler* pLootHandler = nullptr;
        EntityEventHandler* pEntityEvents = nullptr;
        // The island's own mining system and the game data it reads (efficiencies, block and ore types, theme).
        ServerMiningSystem* pMiningSystem = nullptr;
        MiningSystemServices miningServices = {};
    };

    class LiveIslandPlayingSystems final : public IslandPlayingSystems
    {
      public:
        bool createEntitySystem() override;
        // The position and configuration providers, the entity spawner and the loot context over the entity system.
        bool createProviders() override;
        // The entity system and the providers that exist with it; the accessors still to come stay null.
        void fillRuntimeContext( IslandRuntimeContext* pContext ) override;
        IslandRuntimeSystems* getRuntimeSystems() override { return &runtimeSystems; }
        // The synchronisation states are new: clients still on the island get their group's rights in them.
        bool createRuntime( EnemyRespawnState* ) override;
        // The island's fluid chunks ("FLCK" blobs), loaded into its fluid and saved from it from the runtime step
        // to its exit step; none while the island has no fluid save state.
        IslandFluidLoad* getFluidLoad() override { return pFluidSaveState != nullptr ? &fluidPersistence : nullptr; }
        // The island's entities in its chunk blobs: loaded into its entity system, saved from it.
        EntitySaveHandler* getEntitySaveHandler() override;
        IslandFluidSave* getFluidSave() override { return pFluidSaveState != nullptr ? &fluidPersistence : nullptr; }
        // The blocking shapes of the island's entities (none before its entity system exists).
        WorldBlockingComponents getWorldBlockingComponents() override;
        // The island's arrival pad: the first pad, or the last one that was active when the island was stored.
        void activateLandingPad() override;
        // The island's quest context, bound to the island's impacts and events while it plays.
        void activateIslandQuests() override;
        // The entry slot table: reset and bound to nothing, then bound to the island's impacts, providers and
        // interaction types.
        void resetEntrySlotTable() override;
        void bindEntrySlotTable() override;
        // The island's cluster node may hold its night enemies back until a portal of it is activated.
        bool hidesNightEnemiesBeforePortal() override;
        bool hasSwitchIslandOrActivatedPortal() override;
        uint8_t* getStoreRequestedFlag( uint32_t clientIndex ) override;
        EntityChunkMarker* getEntityChunkMarker() override;
        // One update of the analysis over its kind's scan of the island, from the island's player spawn position.
        void updateAnalysis( uint32_t kind, IslandAnalysis* pAnalysis, float dt ) override;
        // The island's "InitStep10" thread over its own world, fluid and entities.
        bool stepDungeonInjection( bool first, uint8_t* pSaveAfterInjection ) override;
        // What the dungeon injection changed reaches the disk at once.
        void flushIslandContainer() override;
        // The loading states' phases and the set-up's, to the island's metrics.
        void reportLoadingTime( uint32_t sizeClass, const IslandLoadingTimes& times ) override;
        void reportFinalPerformance( uint32_t playerCount, uint32_t sizeClass ) override;
        void removePlayer( uint32_t clientIndex ) override;
        void storePlayerEntity( uint32_t clientIndex ) override;
        void joinDungeonInjection() override;
        void deactivateIslandQuests() override;
        ErrorId destroyEntitiesStep( uint64_t* pCursor ) override;
        // The collision system, the enemies' view of the voxels and their counts go with the runtime.
        void destroyRuntime() override;
        void bindGameplayRuntime( IslandRuntime* pRuntime ) override;
        void destroyProviders() override;
        void destroyEntitySystem() override;

        // The island and the parts of its Playing state: the real entity system and what works over it.
        IslandServer* pIsland = nullptr;
        IslandPlayingRuntime* pParts = nullptr;
        // What the injection thread reaches the entities through; filled when step 10 starts, used until it ends.
        EntitySpawnerImpl injectionSpawner;
        IslandDungeonInjectionEntities injectionEntities{ IslandInjectionParts{} };
        IslandEnemyAreaCounts enemyAreaCounts;
        quest::IslandQuestBinding* pQuestBinding = nullptr;
        IslandPropPlacementService propPlacement;
        // From the runtime step (2) to its exit step.
        IslandMetricsRuntime metrics;
        // The island's world event, from step 10 of the set-up to its exit step.
        IslandWorldEvents worldEvents;
        // The analyses' scans over the island's voxels, fluid and entities, from the runtime step to its exit step.
        IslandAnalysisScans analysisScans;
        // The fluid's save state and its load and save steps, from the runtime step to its exit step.
        FluidSaveHandlerState* pFluidSaveState = nullptr;
        IslandFluidPersistence fluidPersistence{ nullptr };
        LiveIslandRuntimeSystems runtimeSystems;
    };

    class LiveIslandTickSystems final : public IslandTickSystems
    {
      public:
        // The island's world event (once step 10 of the set-up made its context).
        void updateWorldEvent() override;
        // The players' entities once the island has its entity system; without one the players on the island are
        // only counted, so that it keeps playing while one is there.
        bool loadClientCharacters( ClientSlot* pClients, uint32_t* pPlayersOnIslandMask ) override;
        // The header's arrival point and orientation, as the clients are told of them.
        void copyPlayerSpawnToIslandData() override;
        // The voxel a client's player entity stands in at the tick (its entity id is the handle's low two bits);
        // false without one on this island, or outside the island's positive coordinates.
        bool getPlayerVoxelPosition( uint32_t slot, uint32_t tick, uint32_t ( &position )[ 3 ] ) override;
        // One step of the island's fluid, on the column that most needs it.
        void simulateFluidStep( const FluidPlayerPositions& players, uint32_t tick ) override;
        bool hidesNightEnemiesBeforePortal() override;
        // A live portal whose activation has begun.
        bool isAnyPortalActivated() override;
        // The scripts' island level and world event level (of the island's state) and player count.
        void updateScriptLevels() override;
        // Every tutorial quest of the server's list finalized for the player (island quests in the universe's
        // tutorial island).
        bool hasFinishedTutorial( uint32_t playerSlot ) override;
        // To the island's metrics collector.
        void reportAchievement( uint32_t playerSlot, uint32_t achievement ) override;
        // The credits of a player's control (its entity is its own player entity).
        uint32_t* findPlayerCredits( uint16_t entityId, uint16_t* pPlayerEntityId ) override;
        // The island's gift (a trade from nothing) into the target's action bar or backpack, whole or not at all.
        void deliverTrade( const TradeItemEventData& trade ) override;
        // The step's per-type update of the gameplay components, over the island's entities and services.
        void updateComponents( IslandTickStep step, const IslandTickFrame& frame ) override;
        // The island's interactions with the ticks its clients have confirmed.
        void updateInteractions( const IslandTickFrame& frame ) override;
        // The entities' per-client visible flags become their replication states.
        void applyClientVisibility() override;
        // Entities whose removal every client acknowledged leave the island.
        void processDestroyRequests() override;
        // The island's impact pass with the tick's time step.
        void updateImpacts( float dt ) override;
        // The collision system's frame pass; its contact events go out with the tick's event dispatch.
        void updateCollision( uint32_t tick ) override;
        // A due drop becomes an item drop entity through the island's item controller.
        void spawnItemDrop( const PendingItemDrop& drop ) override;
        // The island's Lua state collects its garbage in full once per tick.
        void collectLuaGarbage() override;
        // The island's combat actions with the tick's time step.
        void updateCombatActions( float dt, uint32_t tick ) override;
        // The island's metrics: aggregates closed, delayed weapon changes reported.
        void updateMetricsState() override;
        // The island's player spawn position into the five analyses' scans, then one update of each in kind order.
        void updateAnalyses( float dt ) override;
        // Night by the island's day time.
        DayPhase getDayPhase() override;
        // One area of the island's enemy population, refilled from its theme's pools.
        void planEnemyRespawns( uint32_t kind, DayPhase phase ) override;
        void reportPerformance( uint32_t playerCount, uint32_t sizeClass, uint64_t tickNs ) override;

        // The plants' update over the island's grow components at a day time, with the session's DisableGrowing;
        // nothing without a loaded theme.
        void updateGrowth( const DayTimeState& dayTime, uint32_t gameplaySettings, float dt, uint32_t tick );

        IslandReference island = InvalidIslandReference;
        // The parts of the island's Playing state (entities, collision, items, players, ...); null: none.
        IslandPlayingRuntime* pParts = nullptr;
        IslandPlaying* pPlaying = nullptr;
        IslandServer* pIsland = nullptr;
        uint32_t growCursor = 0xffffffffu;  // the plant whose stage may change next (GrowCursorNone)
    };

    // The offline time of a live island: its crafting stations advance by the passed time in one step, its plants
    // grow through it as they would have in the island's ticks, and what they post is dispatched after each step.
    class LiveIslandOfflineServices final : public OfflineTimeServices
    {
      public:
        void updateCraftingStations( float dt ) override;
        void updateGrowComponents( const DayTimeState& dayTime, bool disableGrowing, float dt ) override;
        // As the tick does, between the offline steps.
        void applyClientVisibility() override;
        void dispatchEvents() override;

        IslandPlayingRuntime* pParts = nullptr;
        LiveIslandTickSystems* pTicks = nullptr;
    };

    // A live island's Playing state with the parts it runs over and the systems it runs with; allocated
    // "new:IslandPlayingRuntime". Each part has one job; the entities come first, the others work over them.
    struct IslandPlayingRuntime
    {
        // The parts know each other from here on.
        IslandPlayingRuntime();

        // The entity system with the parts that start and end with it: made in the Playing set-up's first step,
        // destroyed in its exit's last one (or when the island goes without leaving Playing).
        bool createEntities( IslandServer* pIsland );
        void destroyEntities();

        IslandPlaying playing;
        IslandEntitySystem entities;
        // From the start of the Playing state's runtime to its end.
        IslandCollision collision;
        IslandPlayerMetrics playerMetrics;
        IslandItems items;
        IslandCharacterQuests quests;
        // The island's loot events, drop tables and loot components' services.
        IslandLoot loot;
        IslandLandingPad landingPad;
        IslandPlayers players;
        IslandWorldStateQueries worldQueries{ &entities };
        LiveIslandPlayingSystems systems;
        LiveIslandTickSystems tickSystems;
        LiveIslandOfflineServices offline;
        IslandPlayerTree playerTree;
        // Bound from step 6 of the Playing set-up to exit step 6.
        EntrySlotTable entrySlots;
    };

    // The island's Playing state parts while its entity system exists; null otherwise.
    IslandPlayingRuntime* findIslandPlayingRuntime( IslandServer* pIsland );

    struct IslandFsmArgument;
    // The Playing state of a live island: on entering Playing it makes the island's IslandPlaying (with the systems
    // above), fills its set-up from what the loading states left and hands it the state from then on. False (the
    // step again) while memory for it is short.
    bool runIslandPlaying( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument, uint64_t step,
                           bool firstCall );
    // Frees what runIslandPlaying made, and what an unfinished Playing set-up or exit built (the island is not saved).
    void releaseIslandPlaying( IslandServer* pIsland );

    // The island server's parts on a live island: the Playing state above, the generation run, the players' states
    // (island_players.h), replication (island_world_state.h) and the voxel streams (island_voxel_streams.h).
    class LiveIslandParts final : public IslandServerParts
    {
      public:
        bool handlePlayingState( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument,
                                 uint64_t step, bool firstCall ) override;
        bool handleGenerateIslandState( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument,
                                        uint64_t step, bool firstCall ) override;
        void replicateEntities( IslandServer* pIsland ) override;
        void replicateChunkUpdates( IslandServer* pIsland ) override;
        void replicateFluids( IslandServer* pIsland ) override;
        void applyClientStates( IslandServer* pIsland, ClientSlot* pClients ) override;
        void receiveEntityStream( IslandServer* pIsland, const uint8_t* pData, uint32_t size,
                                  uint32_t playerSlot ) override;
        uint32_t getEntityTemplateCrc( IslandServer* pIsland, uint16_t entity ) override;
        void returnPlayerToLandingPad( IslandServer* pIsland, uint16_t player ) override;
    };
    IslandServerParts* getLiveIslandParts();
    // What the island factory gives every island it makes.
    void installLiveIslandParts( IslandServer* pIsland );
}  // namespace quor
