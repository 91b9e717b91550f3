#pragma once

// The gameplay runtime of one island, built by the Playing set-up in a fixed order: the mining system, the impact
// node types, the impact finder and scratch memory, the Lua state and its script environment, the enemy respawn
// state, the island metrics, the impact system, the combat actions, the event handlers, the behaviour-tree function
// tables, the component update context and the analysis scans. Where the objects belong to gameplay modules, the
// set-up reaches them through IslandRuntimeSystems; the order, the capacities and the tables are decided here.

#include "behaviortree/sources/global/bt_function_tables.h"
#include "combat/sources/global/combat_actions.h"
#include "entity/sources/global/player_count.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_types.h"
#include "vx_impacts/sources/global/impact_stack_allocator.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_impacts/sources/global/lua_state.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class EventSystem;
    class EventHandler;
    class EntityEventHandler;
    class EntityConfigProvider;
    class ServerImpactFinder;
    struct InteractionSystem;
    struct EntitySystem;
    struct IslandEventCopyHandlers;
    struct DamageSchoolMap;
    struct MwcRandom;
    struct MersenneTwister;
    class IslandAnalysis;
    struct CollSystem;
    class ServerEntitySystem;
    struct ChunkHandler;
    class IslandVoxelEditor;
    class IslandPropPlacement;
    class ItemController;
    struct WorldEventSpawner;
    struct IslandServerMetricsCollector;
    class PlanetRecord;
    class LocationData;
    class VoxelFluidLevels;

    // ---- what the island hands the wiring

    struct IslandRuntimeContext
    {
        MemoryAllocator* pAllocator;     // the island server's allocator
        MemoryAllocator* pLuaAllocator;  // "ServerLuaAllocator"; none: the island runs without a Lua state
        // The game data's script library (run once when the state is made), gameplay events and damage schools.
        const LuaObject* pLuaLibrary;
        const void* pGameplayEvents;
        const DamageSchoolMap* pDamageSchoolMap;
        EventSystem* pEventSystem;
        IslandEventCopyHandlers* pCopyHandlers;
        EntitySystem* pEntitySystem;
        PositionProvider* pPositionProvider;
        EntityConfigProvider* pEntityConfigProvider;
        EntitySpawner* pSpawner;
        InventoryAccessor* pInventoryAccessor;
        UserRightsAccessor* pUserRightsAccessor;
        ItemRegistryAccessor* pItemAccessor;
        RecipeRegistryAccessor* pRecipeAccessor;
        // The replacement enemy spawn definitions of the island's respawn planning.
        EnemySpawnReplacements* pEnemySpawnReplacements;
        uint32_t gameplaySettings;  // SessionGameplaySettingsMask bits
        uint32_t gameplayMode;      // of the universe
        // The island's world state and fluid cells, through which impacts change voxels and pour fluid; none:
        // impacts change neither.
        IslandVoxelEditor* pVoxelEditor;
        VoxelFluidLevels* pFluidLevels;
        // The island's planet and location, for the world progress impacts.
        PlanetRecord* pPlanetRecord;
        LocationData* pLocation;
        // The island's interaction types (InteractionTypeId, an interaction's type index is its position); none:
        // no interaction can be offered.
        const uint32_t* pInteractionTypes;
        uint32_t interactionTypeCount;
        // What the impact nodes select in and spawn with: the island's random generators, its five analyses, its
        // collision system, entities and chunks (each none while the island has none).
        MwcRandom* pMwcRandom = nullptr;
        MersenneTwister* pTwister = nullptr;
        IslandAnalysis* pAnalyses[ 5 ] = {};
        CollSystem* pCollSystem = nullptr;
        ServerEntitySystem* pServerEntities = nullptr;
        const ChunkHandler* pChunks = nullptr;
        // The server's quest contexts, whose states the quest nodes read.
        quest::Handler* pQuestHandler = nullptr;
        // Where props may be placed, the maker of entity items, the server's world events and the island's
        // metrics collector (none: no prop placement, no entity item, no world event can start, nothing reported).
        IslandPropPlacement* pPropPlacement = nullptr;
        ItemController* pItemController = nullptr;
        WorldEventSpawner* pWorldEventSpawner = nullptr;
        IslandServerMetricsCollector* pMetrics = nullptr;
    };

    // The objects that gameplay modules own, in the order the wiring asks for them. Each island has its own: the live
    // island's, the island's own part only (below), and the recording ones of the wiring's tests
    // (island_runtime_tests).
    class IslandRuntimeSystems
    {
      public:
        // 1
        virtual void bindMiningSystem( const IslandRuntimeContext& context ) = 0;
        // 8
        virtual void createEnemyRespawnState( MemoryAllocator* pAllocator, float factor ) = 0;
        // 9: the metrics' own event handler, registered first; then the island's metrics listeners.
        virtual EventHandler* createIslandMetrics( ImpactFinder* pImpactFinder, const IslandRuntimeContext& context ) = 0;
        virtual void bindMetricsEventHandler() = 0;
        // 10: the fields of the impact context that belong to the gameplay modules (the Lua state, collision,
        // world synchronisation, quests, mining, world events, fluid, analyses, metrics); the island has filled its
        // own before.
        virtual void fillImpactWorldContext( ImpactContext* pImpactContext, const IslandRuntimeContext& context ) = 0;
        // 13: the handlers that gameplay modules own.
        virtual EventHandler* getMiningSystemHandler() = 0;
        // The island gives it its spawner before binding it.
        virtual EntityEventHandler* getEntityEventHandler() = 0;
        virtual EventHandler* getLootEventHandler() = 0;
        virtual EventHandler* createWorldEventEventsHandler( MemoryAllocator* pAllocator ) = 0;
        virtual void destroyWorldEventEventsHandler( MemoryAllocator* pAllocator, EventHandler* pHandler ) = 0;
        // 14
        virtual void bindBossFightListener() = 0;
        // 15, 16
        virtual void fillComponentUpdateContext( ImpactFinder* pImpactFinder, const IslandRuntimeContext& context ) = 0;
        virtual void setupAnalysisScans( const float* pCellCentreOffsets, uint32_t analysisCount ) = 0;

      protected:
        ~IslandRuntimeSystems() = default;
    };

    // The wiring of an island whose systems bring no gameplay objects of their own (an island under test): only the
    // island's own part is built with it (the event copy handlers registered, the impacts with their finder, the
    // behaviour-tree function tables).
    class IslandOwnRuntimeSystems final : public IslandRuntimeSystems
    {
      public:
        void bindMiningSystem( const IslandRuntimeContext& ) override {}
        void createEnemyRespawnState( MemoryAllocator*, float ) override {}
        EventHandler* createIslandMetrics( ImpactFinder*, const IslandRuntimeContext& ) override { return nullptr; }
        void bindMetricsEventHandler() override {}
        void fillImpactWorldContext( ImpactContext*, const IslandRuntimeContext& ) override {}
        EventHandler* getMiningSystemHandler() override { return nullptr; }
        EntityEventHandler* getEntityEventHandler() override { return nullptr; }
        EventHandler* getLootEventHandler() override { return nullptr; }
        EventHandler* createWorldEventEventsHandler( MemoryAllocator* ) override { return nullptr; }
        void destroyWorldEventEventsHandler( MemoryAllocator*, EventHandler* ) override {}
        void bindBossFightListener() override {}
        void fillComponentUpdateContext( ImpactFinder*, const IslandRuntimeContext& ) override {}
        void setupAnalysisScans( const float*, uint32_t ) override {}
    };

    // The island's impacts: the Lua state of its scripts, the node types, the scratch memory of the nodes, the
    // context they run with, the impact system and the combat actions that start impacts in it. Allocated
    // "new:IslandImpacts".
    struct IslandImpacts
    {
        // Before the impact system, which registers its script classes in it.
        LuaState lua;
        NodeTypeRegistry registry;
        ImpactStackAllocator stackAllocator;
        ImpactContext context;
        ImpactSystem system;
        bool systemCreated = false;
        CombatActions combatActions;
        bool combatActionsCreated = false;
    };

    // What the wiring made and keeps until the teardown.
    struct IslandRuntime
    {
        IslandImpacts* pImpacts = nullptr;
        ServerImpactFinder* pImpactFinder = nullptr;
        EventHandler* pWorldEventEventsHandler = nullptr;
        EventHandler* pMetricsHandler = nullptr;
        EventHandler* pMiningHandler = nullptr;
        EventHandler* pEntityEventHandler = nullptr;
        EventHandler* pLootHandler = nullptr;  // null under DisableLoot
        InteractionSystem* pInteractions = nullptr;
        uint32_t nodeTypeIndices[ ServerNodeTypeCount ] = {};
        // The node-function tables, by BTHostKind.
        BTFunctionTable btTables[ BTHostKind_Count ] = {};
    };

    constexpr uint64_t ImpactStackBlockSize = 0x100000u;
    constexpr uint64_t ImpactStackAlignment = 16u;
    constexpr uint64_t ImpactSystemMemorySize = 0x800000u;
    constexpr float EnemyRespawnFactor = 0.75f;
    constexpr float IslandTickLength = 1.0f / 30.0f;

    // Builds the runtime in its order; false when the island's own allocations failed (what was built is then
    // released again).
    bool createIslandRuntime( IslandRuntime* pRuntime, IslandRuntimeSystems* pSystems,
                              const IslandRuntimeContext& context );
    // Unbinds the handlers and frees what createIslandRuntime allocated; safe on a partly built runtime.
    void destroyIslandRuntime( IslandRuntime* pRuntime, IslandRuntimeSystems* pSystems,
                               const IslandRuntimeContext& context );

    // The island tick's script steps: the levels and player count the scripts read, and the full garbage collection
    // after the impacts ran; nothing without a Lua state.
    void updateIslandScriptLevels( IslandRuntime* pRuntime, float islandLevel, float eventLevel, int32_t playerCount );
    void collectIslandLuaGarbage( IslandRuntime* pRuntime );

    // One impact pass of the island's tick with its time step; nothing without a runtime.
    void updateIslandImpacts( IslandRuntime* pRuntime, float dt );
    // The history time index at which the island's impacts sample positions: the tick the transform history last
    // recorded; nothing without a runtime.
    void setIslandImpactTimeIndex( IslandRuntime* pRuntime, uint32_t timeIndex );

    // The combat actions' per-tick update; nothing without a runtime.
    void updateIslandCombatActions( IslandRuntime* pRuntime, float dt, uint32_t tick );
    // The island's combat actions, for the behaviour-tree contexts; null without a runtime.
    CombatActions* getIslandCombatActions( IslandRuntime* pRuntime );

    // The interactions' per-tick update: the players' confirmed ticks (an absent player's entry passes the server's
    // tick) and the server's tick; nothing without a runtime.
    void updateIslandInteractions( IslandRuntime* pRuntime, const uint32_t ( &playerTicks )[ MaxPlayerCount ], uint32_t serverTick );
}  // namespace quor
