/*
 * Builds, runs and tears down an island's gameplay runtime. It holds a node-type registry, an
 * impact finder, an impact stack allocator, an optional Lua state, the impact system with combat
 * actions, an interaction system, the island's event handlers and one behaviour-tree function
 * table per host kind. On any failing step, createIslandRuntime calls destroyIslandRuntime. That
 * call undoes only what the null pointers and created flags show was built, then empties the
 * runtime again. Each per-tick helper does nothing while the part it drives is missing.
 */
#include "vx_island/sources/global/island_runtime.h"

#include "entity/sources/global/player_count.h"
#include "quest/sources/global/check_quest_state_node.h"

#include "behaviortree/sources/global/interaction.h"
#include "player_simulation/sources/global/player_bt_functions.h"
#include "gameplay_components/sources/global/bt_host_node_functions.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "vx_impacts/sources/global/gameplay_lua.h"
#include "vx_island/sources/global/entity_event_handler.h"
#include "vx_island/sources/global/server_impact_finder.h"

#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem/sources/global/event_system.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include "base/sources/global/memory_allocator.h"

#include <lua.hpp>

namespace quor
{
    namespace
    {
        // One centre offset per analysis kind, handed with AnalysisCount to setupAnalysisScans at
        // the end of createIslandRuntime; the count must match the table's five entries.
        const float s_analysisCellCentreOffsets[] = { 0.5f, 2.0f, 0.5f, 0.5f, 0.5f };  // CaveFloor: 2.0
        constexpr uint32_t AnalysisCount = 5u;

        void addHandler( EventSystem* pEventSystem, EventHandler* pHandler )
        {
            // Systems may return no handler, and a null one is simply not registered.
            if( pHandler != nullptr )
            {
                pEventSystem->addHandler( pHandler );
            }
        }

        // The scripts' state with the gameplay environment, then the game data's library once; a library with an
        // error is traced by the state and the set-up goes on. An island without a Lua heap has no state.
        void createIslandLuaState( IslandImpacts* pImpacts, ImpactFinder* pFinder, const IslandRuntimeContext& context )
        {
            // Without a Lua heap, or if the state cannot be created, pImpacts->context.pLuaState
            // is not set here, and the script helpers below find no state.
            if( context.pLuaAllocator == nullptr || !LuaState::create( &pImpacts->lua, context.pLuaAllocator ) )
            {
                return;
            }
            lua_State* pState = pImpacts->lua.pState;
            gameplay_lua_setup_environment(
                pState, GameplayLuaEnvironment{ pFinder, context.pEventSystem, context.pGameplayEvents,
                                                context.pPositionProvider, context.pEntityConfigProvider,
                                                context.pDamageSchoolMap, context.pItemAccessor,
                                                context.pInventoryAccessor } );
            if( context.pLuaLibrary != nullptr )
            {
                // Running the library may leave results or an error on the stack; restoring the
                // saved top leaves the stack as it was before the run.
                const int top = lua_gettop( pState );
                LuaState::execute( &pImpacts->lua, context.pLuaLibrary );
                lua_settop( pState, top );
            }
            // Set only after the environment and library are in place.
            pImpacts->context.pLuaState = &pImpacts->lua;
        }

        void removeHandler( EventSystem* pEventSystem, EventHandler* pHandler )
        {
            if( pHandler != nullptr && pEventSystem != nullptr )
            {
                pEventSystem->removeListener( pHandler );
            }
        }
    }  // namespace

    // Parts are built in dependency order. The impact system needs the registry, the finder, the
    // stack allocator and a filled context. Combat actions and interactions need the impact
    // system. Every later failure tears down what was built before returning false.
    bool createIslandRuntime( IslandRuntime* pRuntime, IslandRuntimeSystems* pSystems,
                              const IslandRuntimeContext& context )
    {
        *pRuntime = IslandRuntime{};
        // The runtime was reset just above, so a failure path's destroyIslandRuntime sees null
        // pointers and false flags for every part not yet built.
        pSystems->bindMiningSystem( context );

        // The node types: every island registers the same list in the same order, so a type's index is the same
        // on every island.
        pRuntime->pImpacts = newObject< IslandImpacts >( context.pAllocator, "new:IslandImpacts" );
        if( pRuntime->pImpacts == nullptr )
        {
            // Nothing owned by the runtime exists yet, so there is nothing to tear down.
            return false;
        }
        IslandImpacts* pImpacts = pRuntime->pImpacts;
        if( !pImpacts->registry.create( context.pAllocator ) || !registerServerNodeTypes( &pImpacts->registry ) ||
            !registerCheckQuestStatusNode( &pImpacts->registry ) )
        {
            destroyIslandRuntime( pRuntime, pSystems, context );
            return false;
        }
        for( uint32_t index = 0u; index < ServerNodeTypeCount; ++index )
        {
            // Registration wrote each slot; the runtime keeps a copy of each value by its position
            // below ServerNodeTypeCount.
            pRuntime->nodeTypeIndices[ index ] = uint32_t( *getServerNodeTypeSlot( index ) );
        }

        pRuntime->pImpactFinder = newObject< ServerImpactFinder >( context.pAllocator, "new:ServerImpactFinder",
                                                                   context.pEntitySystem, &pImpacts->system );
        // If only the stack allocator fails, the finder is already in pRuntime, and
        // destroyIslandRuntime deletes it.
        if( pRuntime->pImpactFinder == nullptr ||
            !pImpacts->stackAllocator.create( context.pAllocator, ImpactStackBlockSize, ImpactStackAlignment,
                                              "new:ImpactStackAllocator" ) )
        {
            destroyIslandRuntime( pRuntime, pSystems, context );
            return false;
        }
        // The Lua state is optional: its failure does not fail the runtime.
        createIslandLuaState( pImpacts, pRuntime->pImpactFinder, context );
        pSystems->createEnemyRespawnState( context.pAllocator, EnemyRespawnFactor );

        pRuntime->pMetricsHandler = pSystems->createIslandMetrics( pRuntime->pImpactFinder, context );
        // The metrics handler is registered before every other handler, so it runs first for any
        // event type it shares with them.
        addHandler( context.pEventSystem, pRuntime->pMetricsHandler );
        pSystems->bindMetricsEventHandler();

        ImpactContext& impactContext = pImpacts->context;
        impactContext.pRegistry = &pImpacts->registry;
        impactContext.pImpactFinder = pRuntime->pImpactFinder;
        impactContext.pStackAllocator = &pImpacts->stackAllocator;
        impactContext.secondsPerTick = IslandTickLength;
        // This tick length holds only until updateIslandImpacts replaces it with each update's dt.
        impactContext.pPositionProvider = context.pPositionProvider;
        impactContext.pSpawner = context.pSpawner;
        impactContext.pEventSystem = context.pEventSystem;
        impactContext.pInventoryAccessor = context.pInventoryAccessor;
        impactContext.pUserRightsAccessor = context.pUserRightsAccessor;
        impactContext.pItemRegistryAccessor = context.pItemAccessor;
        impactContext.pRecipeRegistryAccessor = context.pRecipeAccessor;
        impactContext.pEntityConfigProvider = context.pEntityConfigProvider;
        impactContext.pEnemySpawnReplacements = context.pEnemySpawnReplacements;
        impactContext.pAllocator = context.pAllocator;
        impactContext.serverSetting = context.gameplaySettings;
        impactContext.pMwcRandom = context.pMwcRandom;
        impactContext.pTwister = context.pTwister;
        // All five analysis kinds are copied, the same count as AnalysisCount and the offset
        // table.
        for( uint32_t kind = 0u; kind < 5u; ++kind )
        {
            impactContext.pAnalyses[ kind ] = context.pAnalyses[ kind ];
        }
        impactContext.pCollSystem = context.pCollSystem;
        impactContext.pEntitySystem = context.pServerEntities;
        impactContext.pVoxelWorld = context.pChunks;
        impactContext.pWorldSync = context.pVoxelEditor;
        impactContext.pFluid = context.pFluidLevels;
        impactContext.pPlanet = context.pPlanetRecord;
        impactContext.pLocation = context.pLocation;
        impactContext.gameplayMode = context.gameplayMode;
        impactContext.pQuestHandler = context.pQuestHandler;
        // The island's flag bits are the session's gameplay settings as they hold for it (item consumption, island
        // modification).
        impactContext.islandFlags = context.gameplaySettings;
        impactContext.pPropPlacement = context.pPropPlacement;
        impactContext.pItemController = context.pItemController;
        impactContext.pWorldEventSpawner = context.pWorldEventSpawner;
        impactContext.pMetrics = context.pMetrics;
        // The systems add their world parts after every shared field is set and before the impact
        // system is created with this context.
        pSystems->fillImpactWorldContext( &impactContext, context );
        // The created flags tell destroyIslandRuntime which of the impact system and combat
        // actions exist and need destroying.
        pImpacts->systemCreated = pImpacts->system.create( context.pAllocator, ImpactSystemMemorySize,
                                                           &impactContext, &pImpacts->registry );
        if( !pImpacts->systemCreated )
        {
            destroyIslandRuntime( pRuntime, pSystems, context );
            return false;
        }
        pImpacts->combatActionsCreated =
            pImpacts->combatActions.create( context.pAllocator, &pImpacts->system, context.pPositionProvider );
        if( !pImpacts->combatActionsCreated )
        {
            destroyIslandRuntime( pRuntime, pSystems, context );
            return false;
        }
        // Hosts offer interactions from their first tick on; an acceptance check runs in the island's impact system.
        pRuntime->pInteractions = InteractionSystem::create(
            context.pAllocator, InteractionSystemServices{ &pImpacts->system, context.pPositionProvider,
                                                           context.pEntityConfigProvider, context.pInteractionTypes,
                                                           context.interactionTypeCount } );
        // On failure the impact system and combat actions already exist, and their flags make the
        // teardown destroy both.
        if( pRuntime->pInteractions == nullptr )
        {
            destroyIslandRuntime( pRuntime, pSystems, context );
            return false;
        }

        // The order of registration is the order in which handlers of one event type run.
        EventSystem* pEvents = context.pEventSystem;
        IslandEventCopyHandlers* pCopies = context.pCopyHandlers;
        pRuntime->pMiningHandler = pSystems->getMiningSystemHandler();
        addHandler( pEvents, pRuntime->pMiningHandler );
        addHandler( pEvents, &pCopies->hitEffects );
        addHandler( pEvents, &pCopies->lockFocusTargets );
        addHandler( pEvents, &pCopies->pickupLoot );
        EntityEventHandler* pEntityEvents = pSystems->getEntityEventHandler();
        if( pEntityEvents != nullptr )
        {
            // The entity event handler gets the island's spawner before it is registered.
            pEntityEvents->setSpawner( context.pSpawner );
        }
        pRuntime->pEntityEventHandler = pEntityEvents;
        addHandler( pEvents, pRuntime->pEntityEventHandler );
        // With the session's DisableLoot bit set, no loot handler is fetched; pLootHandler stays
        // null from the reset, and both registration and removal skip it.
        if( ( context.gameplaySettings & SessionGameplaySettingsMask_DisableLoot ) == 0u )
        {
            pRuntime->pLootHandler = pSystems->getLootEventHandler();
            addHandler( pEvents, pRuntime->pLootHandler );
        }
        addHandler( pEvents, &pCopies->gameplayEvents );
        addHandler( pEvents, &pCopies->showGameplayMessages );
        addHandler( pEvents, &pCopies->creditsChanged );
        addHandler( pEvents, &pCopies->questFinalized );
        addHandler( pEvents, &pCopies->earnCredits );
        addHandler( pEvents, &pCopies->tradeItems );
        // The world-event handler is made with the island's allocator here, so
        // destroyIslandRuntime destroys it as well as removing it.
        pRuntime->pWorldEventEventsHandler = pSystems->createWorldEventEventsHandler( context.pAllocator );
        addHandler( pEvents, pRuntime->pWorldEventEventsHandler );

        pSystems->bindBossFightListener();
        // Basic BT Host, enemy, player.
        for( uint32_t kind = 0u; kind < BTHostKind_Count; ++kind )
        {
            // Each table carries the functions built so far.
            const bool created =
                kind == BTHostKind_Player  ? createPlayerBTFunctionTable( &pRuntime->btTables[ kind ], context.pAllocator )
                : kind == BTHostKind_Enemy ? createEnemyBTFunctionTable( &pRuntime->btTables[ kind ], context.pAllocator )
                                           : createBasicBTHostFunctionTable( &pRuntime->btTables[ kind ],
                                                                             context.pAllocator );
            // A failing table tears down the whole runtime, including the tables already made for
            // earlier kinds.
            if( !created )
            {
                destroyIslandRuntime( pRuntime, pSystems, context );
                return false;
            }
        }

        pSystems->fillComponentUpdateContext( pRuntime->pImpactFinder, context );
        // The scans are set up only after every other part succeeded.
        pSystems->setupAnalysisScans( s_analysisCellCentreOffsets, AnalysisCount );
        return true;
    }

    void destroyIslandRuntime( IslandRuntime* pRuntime, IslandRuntimeSystems* pSystems,
                               const IslandRuntimeContext& context )
    {
        // Handlers are unregistered first, so the event system no longer holds any of them when
        // the objects behind them are destroyed.
        EventSystem* pEvents = context.pEventSystem;
        removeHandler( pEvents, pRuntime->pWorldEventEventsHandler );
        removeHandler( pEvents, pRuntime->pLootHandler );
        removeHandler( pEvents, pRuntime->pEntityEventHandler );
        removeHandler( pEvents, pRuntime->pMiningHandler );
        removeHandler( pEvents, pRuntime->pMetricsHandler );
        if( context.pCopyHandlers != nullptr && pEvents != nullptr )
        {
            // The copy handlers belong to the context, so here they are only unregistered, as one
            // group.
            context.pCopyHandlers->removeFrom( pEvents );
        }
        if( pRuntime->pWorldEventEventsHandler != nullptr )
        {
            pSystems->destroyWorldEventEventsHandler( context.pAllocator, pRuntime->pWorldEventEventsHandler );
        }
        // Player, enemy, Basic BT Host.
        for( uint32_t kind = BTHostKind_Count; kind-- != 0u; )
        {
            destroyBTFunctionTable( &pRuntime->btTables[ kind ], context.pAllocator );
        }
        // The interactions run acceptance checks in the impact system: they go first.
        InteractionSystem::destroy( context.pAllocator, pRuntime->pInteractions );
        // The impacts go before what their destroy callbacks may reach.
        if( IslandImpacts* pImpacts = pRuntime->pImpacts; pImpacts != nullptr )
        {
            if( pImpacts->combatActionsCreated )
            {
                pImpacts->combatActions.destroy();
            }
            if( pImpacts->systemCreated )
            {
                pImpacts->system.destroy();
            }
            pImpacts->stackAllocator.destroy( context.pAllocator );
            pImpacts->registry.destroy();
            LuaState::destroy( &pImpacts->lua );
            // The stack allocator, registry and Lua state go after the impact system that used
            // them, then the IslandImpacts block itself.
            MemoryAllocator::deleteObject( context.pAllocator, pImpacts );
        }
        if( pRuntime->pImpactFinder != nullptr )
        {
            // The finder is deleted last; the impact context held it until the impact system was
            // gone.
            MemoryAllocator::deleteObject( context.pAllocator, pRuntime->pImpactFinder );
        }
        *pRuntime = IslandRuntime{};
    }

    void updateIslandScriptLevels( IslandRuntime* pRuntime, float islandLevel, float eventLevel, int32_t playerCount )
    {
        // Does nothing on an island without an impact block or Lua state.
        if( pRuntime->pImpacts == nullptr || pRuntime->pImpacts->lua.pState == nullptr )
        {
            return;
        }
        lua_State* pState = pRuntime->pImpacts->lua.pState;
        GameplayLua::setIslandLevel( pState, islandLevel );
        GameplayLua::setEventLevel( pState, eventLevel );
        GameplayLua::setPlayerCount( pState, playerCount );
    }

    void collectIslandLuaGarbage( IslandRuntime* pRuntime )
    {
        if( pRuntime->pImpacts != nullptr && pRuntime->pImpacts->lua.pState != nullptr )
        {
            // Only an island with a Lua state collects garbage.
            LuaState::collectGarbage( &pRuntime->pImpacts->lua );
        }
    }

    void updateIslandImpacts( IslandRuntime* pRuntime, float dt )
    {
        IslandImpacts* pImpacts = pRuntime->pImpacts;
        if( pImpacts == nullptr || !pImpacts->systemCreated )
        {
            return;
        }
        // Each update sets the tick length the impacts see; a dt of 0.05 makes this step 0.05
        // seconds long for them.
        pImpacts->context.secondsPerTick = dt;
        pImpacts->system.update();
    }

    void setIslandImpactTimeIndex( IslandRuntime* pRuntime, uint32_t timeIndex )
    {
        if( pRuntime->pImpacts != nullptr )
        {
            // Kept for the next impact update; without an impact block the index is dropped.
            pRuntime->pImpacts->context.timeIndex = timeIndex;
        }
    }

    void updateIslandCombatActions( IslandRuntime* pRuntime, float dt, uint32_t tick )
    {
        // Goes through getIslandCombatActions, so nothing happens unless combat actions were
        // created.
        if( CombatActions* pActions = getIslandCombatActions( pRuntime ); pActions != nullptr )
        {
            pActions->update( dt, tick );
        }
    }

    CombatActions* getIslandCombatActions( IslandRuntime* pRuntime )
    {
        IslandImpacts* pImpacts = pRuntime->pImpacts;
        return pImpacts != nullptr && pImpacts->combatActionsCreated ? &pImpacts->combatActions : nullptr;
    }

    void updateIslandInteractions( IslandRuntime* pRuntime, const uint32_t ( &playerTicks )[ MaxPlayerCount ], uint32_t serverTick )
    {
        if( pRuntime->pInteractions != nullptr )
        {
            // playerTicks carries one tick per player slot, passed on with the server's tick.
            pRuntime->pInteractions->update( playerTicks, serverTick );
        }
    }
}  // namespace quor
