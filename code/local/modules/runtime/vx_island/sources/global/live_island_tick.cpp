/*
 * Runs the per-tick work of a live island by forwarding each step to the island's server state
 * (`pIsland`), its playing state (`pPlaying`) and its entity, item and collision parts (`pParts`).
 * Most methods first check that the pieces they need exist and do nothing when one is absent, so
 * any step may run before the island is fully set up. `updateComponents` builds a
 * `ComponentUpdateContext` on the stack for every step, fills it with service objects that live
 * only for that call, and hands it to the component tick step that matches the island step. The
 * grow step takes a separate path through `updateGrowth`, which the offline services also use with
 * tick 0. The offline services wrap the tick systems through `pTicks`, so they do nothing until
 * that pointer is set.
 */
#include "vx_island/sources/global/live_island.h"

#include "behaviortree/sources/global/interaction.h"

#include "entity/sources/global/player_count.h"
#include "gameplay_components/sources/global/bt_host_component.h"
#include "component_core/sources/global/day_time_state.h"
#include "gameplay_components/sources/global/gifting_component.h"
#include "gameplay_components/sources/global/grow_component.h"
#include "gameplay_components/sources/global/island_gateway_components.h"
#include "os/sources/global/os_time.h"
#include "vx_island/sources/global/arrival_placement.h"
#include "vx_island/sources/global/destroy_requests.h"
#include "vx_island/sources/global/enemy_respawn.h"
#include "vx_island/sources/global/island_gateway_services.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world/sources/global/universe_settings.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "gameplay_components/sources/global/component_tick.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "gameplay_components/sources/global/mining_component.h"
#include "gameplay_components/sources/global/npc_control_component.h"
#include "gameplay_components/sources/global/quest_giver_component.h"
#include "vx_island/sources/global/island_generation_state.h"
#include "vx_island/sources/global/island_server.h"
#include "quest/sources/global/island_quests.h"
#include "vx_island/sources/global/island_voxel_streams.h"
#include "vx_island/sources/global/server_impact_finder.h"
#include "vx_world_sync/sources/global/island_world_blocking.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/world_event_island_actions.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/universe_header.h"
#include "vx_world/sources/global/clock_seed.h"

#include <cmath>
#include <new>

namespace quor
{
    namespace
    {
        // An island without a theme lets its enemies fall as the themes' defaults do.
        constexpr GravityConfig s_defaultEnemyGravity = { 40.0f, 2.0f, 3.0f, 10.0f, 35.0f, 0.66f, 0.5f, 40.0f, 35.0f };
    }  // namespace

    void LiveIslandOfflineServices::dispatchEvents()
    {
        // Events are dispatched only once the playing state has created its event system; before
        // that the call does nothing.
        if( pTicks != nullptr && pTicks->pPlaying != nullptr && pTicks->pPlaying->eventsCreated )
        {
            pTicks->pPlaying->events.dispatchEvents();
        }
    }

    void LiveIslandOfflineServices::applyClientVisibility()
    {
        if( pTicks != nullptr )
        {
            pTicks->applyClientVisibility();
        }
    }

    void LiveIslandTickSystems::applyClientVisibility()
    {
        // Visibility is applied only when the entity part exists and has an entity system.
        ServerEntitySystem* pEntities = pParts != nullptr ? pParts->entities.getEntities() : nullptr;
        if( pEntities != nullptr )
        {
            pEntities->applyClientVisibility();
        }
    }

    void LiveIslandTickSystems::updateAnalyses( float dt )
    {
        if( pIsland == nullptr || pIsland->pPlayingRuntime == nullptr || pPlaying == nullptr )
        {
            return;
        }
        // The spawn position is set before the scans run, so every kind's scan uses this tick's
        // player spawn.
        IslandAnalysisScans& scans = pIsland->pPlayingRuntime->systems.analysisScans;
        scans.setSpawnPosition( pIsland->header.playerSpawnPosition );
        // One analysis per respawn kind, indexed by kind; `planEnemyRespawns` later reads the same
        // `pAnalyses[ kind ]` slot.
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
        {
            scans.update( kind, pPlaying->pAnalyses[ kind ], dt );
        }
    }

    void LiveIslandTickSystems::updateWorldEvent()
    {
        if( pIsland != nullptr && pIsland->pPlayingRuntime != nullptr )
        {
            pIsland->pPlayingRuntime->systems.worldEvents.update();
        }
    }

    // Every service object below is a local whose address goes into `context`, so the pointers are
    // valid only until this call returns. Components must not keep them across ticks.
    void LiveIslandTickSystems::updateComponents( IslandTickStep step, const IslandTickFrame& frame )
    {
        if( pPlaying == nullptr || pParts == nullptr || !pParts->entities.isCreated() )
        {
            return;
        }
        // The services the island does not have yet (the transform history, quest states) stay absent, and the steps
        // that need them leave their components as they are.
        ComponentUpdateContext context;
        DayTimeValues dayTime{};
        // Without a day-time state, `pDayTime` stays unset and components get no day or night
        // values.
        if( pIsland != nullptr && pIsland->pDayTime != nullptr )
        {
            const DayNightPhase phase = pIsland->pDayTime->getDayNightPhase();
            dayTime.isNight = phase.night;
            dayTime.phase = phase.phase;
            context.pDayTime = &dayTime;
        }
        context.pEntitySystem = &pParts->entities.getEntities()->getEntitySystem();
        context.pEventSystem = &pPlaying->events;
        context.pHistory = pParts->entities.getHistory();
        context.dt = frame.dt;
        context.tick = frame.tick;
        context.island = island;
        context.pPlanet =
            pIsland != nullptr && pIsland->pPlanetRecord != nullptr ? pIsland->pPlanetRecord->getPlanet() : nullptr;
        context.blocking = pParts->entities.getWorldBlockingComponents();
        // The blocking wrapper is always built, but components only get it when the island has a
        // voxel world.
        IslandWorldBlocking blocking( pPlaying->voxels.pWorld, &pPlaying->events );
        context.pBlockingIsland = pPlaying->voxels.pWorld != nullptr ? &blocking : nullptr;
        context.pCollisionSystem = pParts->collision.get();
        const CraftingServices crafting = pParts->items.getCraftingServices();
        context.pCrafting = &crafting;
        // The loot services are bound again on every call, so they always point at this island's
        // current entity and item parts.
        bindIslandLoot( &pParts->loot, pIsland, &pParts->entities, &pParts->items );
        context.pLoot = &pParts->loot.services;
        context.pImpactSystem = pParts->entities.getImpactSystem();
        context.playerCount = frame.playerCount;
        EnemyUpdateServices enemies;
        BTFunctionTable* pEnemyFunctions = &pPlaying->runtime.btTables[ BTHostKind_Enemy ];
        // An enemy table without entries is passed as null, so enemies run with no behaviour-tree
        // functions rather than with an empty table.
        enemies.pFunctions = pEnemyFunctions->pEntries != nullptr ? pEnemyFunctions : nullptr;
        enemies.pRandom = &pPlaying->twister;
        enemies.pMwc = &pPlaying->mwc;
        IslandHandler* pWorld = pPlaying->getIslandWorld();
        enemies.pVoxels = pWorld != nullptr ? &pWorld->chunks : nullptr;
        enemies.pFluid = pPlaying->voxels.pFluid;
        enemies.pPositions = pParts->entities.getPositionProvider();
        enemies.pConfigs = pParts->entities.getEntityConfigProvider();
        ImpactFinderEnemyAttributes attributes( pPlaying->runtime.pImpactFinder );
        enemies.pAttributes = &attributes;
        const ServerIslandTheme* pTheme = pIsland != nullptr ? pIsland->themeLoader.pTheme : nullptr;
        // Enemies use the theme's gravity when the island has a loaded theme, and otherwise the
        // default configuration above.
        enemies.pGravity = pTheme != nullptr ? &pTheme->gravityConfig : &s_defaultEnemyGravity;
        enemies.ppAnalyses = pPlaying->pAnalyses;
        enemies.pCombatActions = getIslandCombatActions( &pPlaying->runtime );
        enemies.pImpactFinder = pPlaying->runtime.pImpactFinder;
        const IslandClusterNode* pNode =
            pIsland != nullptr && pIsland->pLocation != nullptr ? pIsland->pLocation->getIsland() : nullptr;
        // Portal links are passed only when the cluster node has a link array; otherwise the enemy
        // services keep their default, empty links.
        if( pNode != nullptr && pNode->portalLinks.pData != nullptr )
        {
            enemies.pPortalLinks = pNode->portalLinks.pData;
            enemies.portalLinkCount = pNode->portalLinks.count;
        }
        enemies.pDayTime = pIsland != nullptr ? pIsland->pDayTime : nullptr;
        context.pEnemies = &enemies;
        context.pFluid = pPlaying->voxels.pFluid;
        IslandRuntime& runtime = pPlaying->runtime;
        // The entity part is bound to the runtime's current interactions before any component
        // reads them, so components and behaviour-tree hosts share one interaction set.
        pParts->entities.bindInteractions( runtime.pInteractions );
        context.pInteractions = runtime.pInteractions;
        context.pEntityConfig = pParts->entities.getEntityConfigProvider();
        BTHostServices hosts;
        // As with the enemy table, a basic-host table without entries is passed as null.
        hosts.pFunctions = runtime.btTables[ BTHostKind_BasicHost ].pEntries != nullptr
                               ? &runtime.btTables[ BTHostKind_BasicHost ]
                               : nullptr;
        hosts.pInteractions = runtime.pInteractions;
        hosts.pSpawner = pParts->entities.getEntitySpawner();
        hosts.pCombatActions = getIslandCombatActions( &runtime );
        context.pCombatActions = hosts.pCombatActions;
        hosts.pPositions = pParts->entities.getPositionProvider();
        hosts.pEntityConfig = pParts->entities.getEntityConfigProvider();
        hosts.pInventories = pParts->items.getInventoryAccessor();
        hosts.pItems = pParts->items.getItemRegistry();
        hosts.pDayTime = pIsland->pDayTime;
        context.pBTHosts = &hosts;
        context.pSpawner = pParts->entities.getEntitySpawner();
        context.pItems = pParts->items.getItemRegistry();
        context.pEquipment = pParts->items.getEquipmentServices();
        context.gameplaySettings = pIsland->settings.gameplaySettings;
        quest::Handler* pQuestHandler = pIsland->settings.pQuestHandler;
        context.pQuestSystem = pQuestHandler != nullptr ? pQuestHandler->getQuestSystem() : nullptr;
        // The quest-state wrapper is always built, but it is handed on only when the quest handler
        // provides a quest system.
        QuestSystemStates questStates( context.pQuestSystem );
        context.pQuests = context.pQuestSystem != nullptr ? &questStates : nullptr;
        LiveIslandGateways gateways( pIsland, pParts->playerMetrics.getCollector() );
        context.pGateways = &gateways;
        IslandRequirementItems requirementItems( pParts->items.getItemRegistry() );
        context.pRequirementItems = &requirementItems;
        context.themeUnlockOverrideItemId = pTheme != nullptr ? pTheme->overrideUnlockItemId : 0u;
        context.pPositions = pParts->entities.getPositionProvider();
        context.pImpactFinder = pPlaying->runtime.pImpactFinder;
        // The server's gift, handed out by the gifting entities; each client on the island is told whether one waits.
        GiftingServices gifting;
        if( step == IslandTickStep_ServerGifting )
        {
            // A negative or zero clock reading gives `now` = 0, so the unsigned time never wraps.
            const TimeValue time = getCurrentTimeSeconds();
            gifting.pGift = &pIsland->giftInfo;
            gifting.now = time.seconds > 0 ? uint64_t( time.seconds ) : 0u;
            const ClientSlot* pClients = pIsland->pCurrentClients;
            for( uint32_t slot = 0u; slot < MaxPlayerCount && slot < MaxPlayerCount; ++slot )
            {
                // Slots whose client is not on this island get a null flag pointer, so gifting
                // components can only mark clients who are present.
                const bool present = pClients != nullptr && isClientOnIsland( pClients[ slot ], island );
                gifting.pNewGiftAvailable[ slot ] =
                    present ? &pIsland->clientRecords[ slot ].newGiftAvailable : nullptr;
            }
            gifting.pItemController = pParts->items.getItemController();
            gifting.pAllocator = pIsland->settings.pAllocator;
            context.pGifting = &gifting;
        }
        // The non-player characters list themselves in the island header's map and trade through the island.
        NpcServices npcs;
        if( step == IslandTickStep_NpcControl )
        {
            // The NPC services are filled only for the NPC step; every other step runs with
            // `pNpcs` unset.
            npcs.pMap = pIsland->header.npcMapInfo;
            npcs.pInventories = pParts->items.getInventoryAccessor();
            npcs.pItemController = pParts->items.getItemController();
            npcs.pTrade = pParts->items.getTradeServices();
            context.pNpcs = &npcs;
        }
        // Spawners created since the last pass (placed, spawned, injected with a dungeon) get the services of the
        // island's first pass and spawn once; before that pass nobody spawns.
        if( step == IslandTickStep_InventorySpawner && pParts->entities.spawnerServices.pSpawner != nullptr )
        {
            (void)runPendingSpawnerPass( context.pEntitySystem, &pParts->entities.spawnerServices );
        }
        // Growth skips `runComponentTickStep` here and returns early, because `updateGrowth`
        // builds its own narrower context that includes the grow services.
        if( step == IslandTickStep_Grow )
        {
            if( pIsland->pDayTime != nullptr )
            {
                updateGrowth( *pIsland->pDayTime, context.gameplaySettings, frame.dt, frame.tick );
            }
            return;
        }
        // Every non-grow step maps one-to-one to a component tick step, and all of them run with
        // the same fully built context.
        runComponentTickStep( getComponentTickStep( step ), context );
        if( step == IslandTickStep_PositionHistory )
        {
            // The history now holds this tick's poses: impacts sample positions at it.
            setIslandImpactTimeIndex( &pPlaying->runtime, frame.tick );
        }
    }

    // Shared by the live grow step and the offline services. It needs a loaded theme loader,
    // because the grow services read the theme's prop templates.
    void LiveIslandTickSystems::updateGrowth( const DayTimeState& dayTime, uint32_t gameplaySettings, float dt,
                                              uint32_t tick )
    {
        const IslandThemeLoader* pTheme = pPlaying != nullptr ? pPlaying->setup.pThemeLoader : nullptr;
        if( pTheme == nullptr || !pTheme->isLoaded() || pParts == nullptr || !pParts->entities.isCreated() )
        {
            return;
        }
        const DayNightPhase phase = dayTime.getDayNightPhase();
        const DayTimeValues values{ phase.night, phase.phase };
        IslandHandler* pWorld = pPlaying->getIslandWorld();
        GrowServices grow;
        grow.pChunks = pWorld != nullptr ? &pWorld->chunks : nullptr;
        grow.pFluid = pPlaying->voxels.pFluid;
        grow.pBlockTypes = pPlaying->setup.pBlockTypes;
        grow.pThemePropTemplates = pTheme->propTemplates;
        grow.themePropTemplateCount = pTheme->propTemplateCount;
        grow.pPositions = pParts->entities.getPositionProvider();
        // Growth reaches farther around players in creative mode: a player within 18 units counts
        // in creative (range 20) but not in other modes (range 15).
        grow.playerRange = pPlaying->setup.gameplayMode == uint32_t( GameplayMode_Creative ) ? 20.0f : 15.0f;
        grow.sunAngle = dayTime.sunAngle;
        // The cursor is a member of the tick systems, so the grow pass continues from where the
        // previous call stopped.
        grow.pCursor = &growCursor;
        ComponentUpdateContext context;
        context.pEntitySystem = &pParts->entities.getEntities()->getEntitySystem();
        context.pEventSystem = &pPlaying->events;
        context.dt = dt;
        context.tick = tick;
        context.island = island;
        context.pDayTime = &values;
        context.blocking = pParts->entities.getWorldBlockingComponents();
        context.gameplaySettings = gameplaySettings;
        context.pGrow = &grow;
        // The grow step gets only the services it reads; every other context field stays at its
        // default.
        runComponentTickStep( ComponentTickStep_Grow, context );
    }

    void LiveIslandOfflineServices::updateGrowComponents( const DayTimeState& dayTime, bool disableGrowing, float dt )
    {
        if( pTicks != nullptr )
        {
            // Offline growth runs at tick 0, and the bool is turned into the one settings bit that
            // the grow components check.
            pTicks->updateGrowth( dayTime, disableGrowing ? uint32_t( SessionGameplaySettingsMask_DisableGrowing ) : 0u,
                                  dt, 0u );
        }
    }

    DayPhase LiveIslandTickSystems::getDayPhase()
    {
        // Night is reported only when a day-time state exists and says night; a missing state
        // counts as day.
        return pIsland != nullptr && pIsland->pDayTime != nullptr && pIsland->pDayTime->isNight() ? DayPhase_Night
                                                                                                  : DayPhase_Day;
    }

    void LiveIslandTickSystems::planEnemyRespawns( uint32_t kind, DayPhase phase )
    {
        ServerEntitySystem* pEntities = pParts != nullptr ? pParts->entities.getEntities() : nullptr;
        // A test build that sets its players' arrival scene up itself keeps the island's own enemies out of it.
        if( pPlaying == nullptr || pEntities == nullptr || kind >= EnemyRespawnKindCount ||
            getArrivalPlacement() != nullptr )
        {
            return;
        }
        EntitySystem& entities = pEntities->getEntitySystem();
        // At most 16 player positions are gathered; players past the 16th are left out of the
        // respawn inputs without notice.
        constexpr uint32_t PlayerCapacity = 16u;
        Vector3 players[ PlayerCapacity ];
        uint32_t playerCount = 0u;
        for( const ServerPlayerControlComponent* pPlayer :
             entities.getConstComponentRange< ServerPlayerControlComponent >() )
        {
            // Players whose connector has no position are skipped, so `playerCount` can be lower
            // than the number of player components.
            const Vector3* pPosition = static_cast< const Vector3* >( pPlayer->connectorPosition.get() );
            if( pPosition != nullptr && playerCount < PlayerCapacity )
            {
                players[ playerCount++ ] = *pPosition;
            }
        }
        const IslandState* pState = pIsland != nullptr ? pIsland->findIslandState() : nullptr;
        const IslandThemeLoader* pTheme = pPlaying->setup.pThemeLoader;
        IslandHandler* pWorld = pPlaying->getIslandWorld();
        EnemyRespawnInputs inputs;
        inputs.pSpawner = pParts->entities.getEntitySpawner();
        inputs.pRandom = &pPlaying->twister;
        // Without a theme loader, the island and night pools stay unset, so only replacement pools
        // (if any) feed the plan.
        if( pTheme != nullptr )
        {
            inputs.pIslandPools = pTheme->enemyPools;
            inputs.islandPoolCount = pTheme->enemyPoolCount;
            inputs.pNightDefinition = pTheme->pNightSpawnDefinition;
            inputs.pNightPool = &pTheme->nightPool;
        }
        if( pPlaying->pRespawn != nullptr )
        {
            inputs.pReplacements = pPlaying->pRespawn->replacementPools;
            inputs.replacementCount = pPlaying->pRespawn->replacementPoolCount;
            inputs.replacementLevel = pPlaying->pRespawn->nextRespawnValue;
        }
        inputs.pAnalysis = pPlaying->pAnalyses[ kind ];
        // An island with no recorded state plans at level 0.
        inputs.islandLevel = pState != nullptr ? pState->islandLevel : 0.0f;
        inputs.pChunks = pWorld != nullptr ? &pWorld->chunks : nullptr;
        inputs.pPlayerPositions = players;
        inputs.playerCount = playerCount;
        inputs.pEntities = &entities;
        inputs.isNight = phase == DayPhase_Night;
        // The `quor::` qualifier is needed: unqualified, the name would resolve to this member
        // function instead of the free planner.
        quor::planEnemyRespawns( pPlaying->pRespawn, inputs, kind );
    }

    void LiveIslandOfflineServices::updateCraftingStations( float dt )
    {
        ServerEntitySystem* pEntities = pParts != nullptr ? pParts->entities.getEntities() : nullptr;
        if( pEntities != nullptr )
        {
            quor::updateCraftingStations( &pEntities->getEntitySystem(), pParts->items.getCraftingServices(), dt );
        }
    }

    uint32_t* LiveIslandTickSystems::findPlayerCredits( uint16_t entityId, uint16_t* pPlayerEntityId )
    {
        // The out id is written only when credits were found; on a miss, `*pPlayerEntityId` is
        // left untouched.
        uint32_t* pCredits = pParts != nullptr
                                 ? findPlayerControlCredits( pParts->entities.getEntities(), EntityId( entityId ) )
                                 : nullptr;
        if( pCredits != nullptr )
        {
            *pPlayerEntityId = entityId;
        }
        return pCredits;
    }

    bool LiveIslandTickSystems::getPlayerVoxelPosition( uint32_t slot, uint32_t tick, uint32_t ( &position )[ 3 ] )
    {
        const ClientSlot* pClients = pIsland != nullptr ? pIsland->pCurrentClients : nullptr;
        if( pParts == nullptr || !pParts->entities.isCreated() || pClients == nullptr || slot >= MaxPlayerCount ||
            !isClientOnIsland( pClients[ slot ], island ) )
        {
            return false;
        }
        // A player's entity id is the low two bits of its client handle, which is the same id that
        // `createPlayerEntity` gives it.
        const EntityId player = EntityId( pClients[ slot ].handle & 3u );
        Vector3 at{};
        if( !pParts->entities.getPositionProvider()->getEntityTransform( &at, nullptr, player, tick ) )
        {
            return false;
        }
        // Each axis is floored, then range-checked. For example, x = -0.3 floors to -1 and fails,
        // while x = 12.7 gives voxel 12. NaN fails every comparison, so it is rejected as well.
        const float coordinates[ 3 ] = { std::floor( at.x ), std::floor( at.y ), std::floor( at.z ) };
        for( uint32_t axis = 0u; axis < 3u; ++axis )
        {
            // A player below or beside the island (or a broken position) has no voxel of it.
            if( !( coordinates[ axis ] >= 0.0f && coordinates[ axis ] < 4294967296.0f ) )
            {
                return false;
            }
            position[ axis ] = uint32_t( coordinates[ axis ] );
        }
        return true;
    }

    void LiveIslandTickSystems::simulateFluidStep( const FluidPlayerPositions& players, uint32_t tick )
    {
        if( pPlaying != nullptr && pPlaying->pFluid != nullptr )
        {
            pPlaying->pFluid->simulateStep( players, tick );
        }
    }

    void LiveIslandTickSystems::updateInteractions( const IslandTickFrame& frame )
    {
        if( pPlaying == nullptr || pIsland == nullptr )
        {
            return;
        }
        // A player's entity id is its client slot; a slot without a player on this island follows the server.
        uint32_t playerTicks[ MaxPlayerCount ] = { frame.tick, frame.tick, frame.tick, frame.tick };
        const ClientSlot* pClients = pIsland->pCurrentClients;
        for( uint32_t slot = 0u; slot < MaxPlayerCount && pClients != nullptr; ++slot )
        {
            if( slot < MaxPlayerCount && isClientOnIsland( pClients[ slot ], island ) )
            {
                playerTicks[ slot ] =
                    getInteractionPlayerTick( pIsland->clientRecords[ slot ].confirmedTick, frame.tick );
            }
        }
        // The runtime receives one tick per slot plus the server tick, so interactions can be
        // resolved at each player's own tick.
        updateIslandInteractions( &pPlaying->runtime, playerTicks, frame.tick );
    }

    void LiveIslandTickSystems::updateMetricsState()
    {
        IslandPlayingRuntime* pRuntime = pIsland != nullptr ? pIsland->pPlayingRuntime : nullptr;
        // Metrics are updated only after the metrics system has been created.
        if( pRuntime != nullptr && pRuntime->systems.metrics.created )
        {
            pRuntime->systems.metrics.metrics.update();
        }
    }

    void LiveIslandTickSystems::reportPerformance( uint32_t playerCount, uint32_t sizeClass, uint64_t tickNs )
    {
        IslandPlayingRuntime* pRuntime = pIsland != nullptr ? pIsland->pPlayingRuntime : nullptr;
        if( pRuntime == nullptr || !pRuntime->systems.metrics.created )
        {
            return;
        }
        ServerEntitySystem* pEntities = pParts != nullptr ? pParts->entities.getEntities() : nullptr;
        // Without an entity part, the report shows zero entities. The player count is cut to 8
        // bits for the report.
        const uint16_t entityCount = pEntities != nullptr ? pEntities->getEntitySystem().liveEntityCount : 0u;
        Metrics::reportIslandServerPerformance( pRuntime->systems.metrics.getCollector(), uint8_t( playerCount ),
                                                entityCount, sizeClass, tickNs, false );
    }

    // `pPlayersOnIslandMask` is only ORed into, never cleared, so the caller must pass it zeroed.
    bool LiveIslandTickSystems::loadClientCharacters( ClientSlot* pClients, uint32_t* pPlayersOnIslandMask )
    {
        if( pParts != nullptr && pParts->entities.isCreated() )
        {
            return pParts->players.loadClientCharacters( pClients, pPlayersOnIslandMask );
        }
        // Before the entity part exists, no characters are created; the method only marks which
        // slots are on this island.
        for( uint32_t index = 0u; index < MaxPlayerCount; ++index )
        {
            if( isClientOnIsland( pClients[ index ], island ) )
            {
                *pPlayersOnIslandMask |= 1u << index;
            }
        }
        return *pPlayersOnIslandMask != 0u;
    }

    void LiveIslandTickSystems::updateCollision( uint32_t tick )
    {
        CollSystem* pCollision = pParts != nullptr ? pParts->collision.get() : nullptr;
        if( pCollision != nullptr )
        {
            pCollision->update( tick );
        }
    }

    void LiveIslandTickSystems::updateImpacts( float dt )
    {
        if( pPlaying != nullptr )
        {
            updateIslandImpacts( &pPlaying->runtime, dt );
        }
    }

    void LiveIslandTickSystems::updateCombatActions( float dt, uint32_t tick )
    {
        if( pPlaying != nullptr )
        {
            updateIslandCombatActions( &pPlaying->runtime, dt, tick );
        }
    }

    void LiveIslandTickSystems::spawnItemDrop( const PendingItemDrop& drop )
    {
        ItemController* pItems = pParts != nullptr ? pParts->items.getItemController() : nullptr;
        if( pItems != nullptr )
        {
            pItems->spawnItemDropEntity( drop.request );
        }
    }

    void LiveIslandTickSystems::processDestroyRequests()
    {
        if( pPlaying != nullptr )
        {
            DestroyRequestServices services;
            services.pEventSystem = &pPlaying->events;
            services.pVoxels = pPlaying->voxels.pWorld;
            const ServerBundle* pBundle = pIsland != nullptr ? pIsland->settings.pServerBundle : nullptr;
            services.pBlockTypes = pBundle != nullptr ? pBundle->blockTypes.get() : nullptr;
            services.pOreTypes = pBundle != nullptr ? pBundle->oreTypes.get() : nullptr;
            services.pTheme = pIsland != nullptr ? pIsland->themeLoader.pTheme : nullptr;
            // Mining results are moved into the destroy queue first, so blocks mined this tick are
            // destroyed in the same pass.
            takeMiningResults( &pPlaying->mining, &pPlaying->destroyRequests );
            quor::processDestroyRequests( &pPlaying->destroyRequests, services );
        }
        // Entities marked ready are deleted even when there is no playing state, as long as the
        // entity part exists.
        if( pParts != nullptr && pParts->entities.isCreated() )
        {
            pParts->entities.getEntities()->deleteReadyEntities();
        }
    }

    void LiveIslandTickSystems::updateScriptLevels()
    {
        const IslandState* pState = pIsland->findIslandState();
        const float islandLevel = pState != nullptr ? pState->islandLevel : 0.0f;
        // The event level counts only while the island has an active event; without one it is 0,
        // as is the island level without a state.
        const float eventLevel = pState != nullptr && pState->activeEvent.state != WorldEventState_Invalid
                                     ? pState->activeEvent.eventLevel
                                     : 0.0f;
        // Scripts get the ready-player count that `loadClientCharacters` last stored via
        // `setScriptPlayerCount`.
        updateIslandScriptLevels( &pPlaying->runtime, islandLevel, eventLevel,
                                  int32_t( pParts->players.scriptPlayerCount ) );
    }

    void LiveIslandTickSystems::collectLuaGarbage()
    {
        collectIslandLuaGarbage( &pPlaying->runtime );
    }
}  // namespace quor
