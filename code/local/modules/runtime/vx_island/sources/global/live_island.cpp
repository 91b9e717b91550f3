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

#include <new>

namespace quor
{
    void LiveIslandRuntimeSystems::bindMiningSystem( const IslandRuntimeContext& context )
    {
        if( pMiningSystem != nullptr )
        {
            miningServices.pSpawner = context.pSpawner;
            miningServices.pEventSystem = context.pEventSystem;
            miningServices.pVoxelWorld = context.pChunks;
            pMiningSystem->bind( miningServices );
        }
    }

    void LiveIslandRuntimeSystems::fillImpactWorldContext( ImpactContext* pImpactContext, const IslandRuntimeContext& )
    {
        pImpactContext->pMiningSystem = pMiningSystem;
    }

    EventHandler* LiveIslandRuntimeSystems::createWorldEventEventsHandler( MemoryAllocator* pAllocator )
    {
        return WorldEventEventsHandler::create( pAllocator );
    }

    void LiveIslandRuntimeSystems::destroyWorldEventEventsHandler( MemoryAllocator* pAllocator, EventHandler* pHandler )
    {
        WorldEventEventsHandler::destroy( pAllocator, static_cast< WorldEventEventsHandler* >( pHandler ) );
    }

    void LiveIslandRuntimeSystems::bindBossFightListener()
    {
        if( pIsland != nullptr )
        {
            pIsland->bossFightListener.active = 0u;
            pIsland->bossFightListener.counter = 0u;
        }
    }

    void LiveIslandRuntimeSystems::setupAnalysisScans( const float*, uint32_t )
    {
        // Each kind's scan starts at its own first candidate (the cave points two voxels in, the columns half a
        // voxel); what the scans read is the island's.
        IslandPlaying* pPlaying = pIsland != nullptr ? pIsland->pPlaying : nullptr;
        if( pScans == nullptr )
        {
            return;
        }
        IslandAnalysisScanSources sources;
        if( pPlaying != nullptr && pPlaying->voxels.pWorld != nullptr )
        {
            IslandHandler* pWorld = pPlaying->getIslandWorld();
            sources.pHeightMap = pPlaying->voxels.pWorld->pHeightMap;
            sources.pFluid = pPlaying->pFluid;
            sources.pChunks = pWorld != nullptr ? &pWorld->chunks : nullptr;
            sources.pRandom = &pPlaying->mwc;
            sources.pForest = &pPlaying->forest;
            sources.pEntities = pPlayers;
        }
        pScans->bind( sources );
        pScans->setSpawnPosition( pIsland->header.playerSpawnPosition );
    }

    void LiveIslandOfflineServices::dispatchEvents()
    {
        if( pTicks != nullptr && pTicks->pPlaying != nullptr && pTicks->pPlaying->eventsCreated )
        {
            pTicks->pPlaying->events.dispatchEvents();
        }
    }

    void LiveIslandPlayingSystems::updateAnalysis( uint32_t kind, IslandAnalysis* pAnalysis, float dt )
    {
        analysisScans.setSpawnPosition( pIsland->header.playerSpawnPosition );
        analysisScans.update( kind, pAnalysis, dt );
    }

    void LiveIslandTickSystems::updateAnalyses( float dt )
    {
        if( pIsland == nullptr || pIsland->pPlayingRuntime == nullptr || pPlaying == nullptr )
        {
            return;
        }
        IslandAnalysisScans& scans = pIsland->pPlayingRuntime->systems.analysisScans;
        scans.setSpawnPosition( pIsland->header.playerSpawnPosition );
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
        {
            scans.update( kind, pPlaying->pAnalyses[ kind ], dt );
        }
    }

    namespace
    {
        // An island without a theme lets its enemies fall as the themes' defaults do.
        constexpr GravityConfig s_defaultEnemyGravity = { 40.0f, 2.0f, 3.0f, 10.0f, 35.0f, 0.66f, 0.5f, 40.0f, 35.0f };

        // Step 10's thread borrows the island's world, fluid, header, analyses and entities while the set-up waits
        // for it; the same on every entry to Playing, since a regeneration makes all of them anew.
        void fillIslandInjection( IslandServer* pIsland, IslandPlayers* pPlayers, EntitySpawnerImpl* pSpawner,
                                  IslandDungeonInjectionEntities* pEntities, EntityChunkMarker* pChunkMarker,
                                  IslandWorldEvents* pWorldEvents )
        {
            const ServerSettings& settings = pIsland->settings;
            IslandPlaying& playing = *pIsland->pPlaying;
            IslandInjection& injection = pIsland->injection;
            injection.pAllocator = settings.pAllocator;
            injection.pPlanetRecord = pIsland->pPlanetRecord;
            injection.pLocation = pIsland->pLocation;
            injection.island = pIsland->island;
            injection.pFluidSync = playing.voxels.pFluidSync;
            injection.pGenerator = pIsland->pWorldGenerator;
            injection.pChamberLoader = pIsland->pChamberLoader;
            // The loading states finished every chamber load before Playing, so the unload does not wait.
            injection.saveAfterInjection = 0u;

            ServerEntitySystem* pEntitySystem = pPlayers->getEntities();
            const IslandState* pState = pIsland->findIslandState();
            pSpawner->pServerEntitySystem = pEntitySystem;
            pSpawner->pPositionProvider = pPlayers->getPositionProvider();
            pSpawner->pEventSystem = &playing.events;
            pSpawner->pGameplaySettings = playing.setup.pSettingsMask;
            pSpawner->islandLevel = pState != nullptr ? pState->islandLevel : 0.0f;

            IslandInjectionParts parts{};
            parts.pEntities = pEntitySystem != nullptr ? &pEntitySystem->getEntitySystem() : nullptr;
            parts.pSpawner = pSpawner;
            parts.blocking = pPlayers->getWorldBlockingComponents();
            parts.pChunkMarker = pChunkMarker;
            parts.pLayout =
                pIsland->pPlanetRecord != nullptr ? pIsland->pPlanetRecord->getPlanet()->getLayout() : nullptr;
            *pEntities = IslandDungeonInjectionEntities( parts );

            IslandDungeonInjectionContext& services = injection.services;
            services.pServerBundle = settings.pServerBundle;
            services.pEntitySystem = pEntitySystem;
            services.pTheme = playing.getTheme();
            services.pLocation = pIsland->pLocation;
            services.pHeader = &pIsland->header;
            services.pWorld = playing.voxels.pWorld;
            services.ppAnalyses = playing.pAnalyses;
            services.pSaveEventHandler = &playing.saveHandler;
            services.pFluid = playing.voxels.pFluid;
            services.pBlockTypes = playing.setup.pBlockTypes;
            services.pChangedAreas = &injection.changedAreas;
            // Without an entity system the injection refuses (traced) and the island plays on unchanged.
            services.pIsland = pEntitySystem != nullptr ? pEntities : nullptr;
            services.pAllocator = settings.pAllocator;
            services.pResourceSystem = settings.pResourceSystem;
            services.pTemplateRegistry = pIsland->pTemplateRegistry;
            services.pCreationParameterConfig = settings.pCreationParameterConfig;
            // Chunks and height map: the thread takes the world's.
            services.pChunks = nullptr;
            services.pHeightMap = nullptr;

            // The step brings the island's world event up to date; the tick runs it from then on.
            injection.pWorldEvent = pWorldEvents->create( pIsland, pPlayers, getClockSeed() )
                                        ? pWorldEvents->get()
                                        : nullptr;
            pWorldEvents->services.inSetUp = true;
        }
    }  // namespace

    namespace
    {
        // After the injection: every spawner of the island spawns its first entity from the theme's pools.
        void runIslandSpawnerPass( IslandServer* pIsland, IslandPlayers* pPlayers )
        {
            ServerEntitySystem* pEntities = pPlayers->getEntities();
            IslandPlaying* pPlaying = pIsland->pPlaying;
            if( pEntities == nullptr || pPlaying == nullptr )
            {
                return;
            }
            SpawnerServices& services = pPlayers->spawnerServices;
            services = SpawnerServices{};
            services.pSpawner = pPlayers->getEntitySpawner();
            services.pEntities = &pEntities->getEntitySystem();
            const IslandThemeLoader* pTheme = pPlaying->setup.pThemeLoader;
            if( pTheme != nullptr )
            {
                services.pools.pEnemyPools = pTheme->enemyPools;
                services.pools.enemyPoolCount = pTheme->enemyPoolCount;
            }
            // Pools a world event put in place of the theme's come first.
            bindReplacementPools( &services.pools, pPlaying->pRespawn );
            // A spawner whose entity was saved with the island holds it again and spawns no second one.
            pPlayers->relinkSpawnedEntities();
            runSpawnerPass( services.pEntities, &services );
        }
    }  // namespace

    bool LiveIslandPlayingSystems::stepDungeonInjection( bool first, uint8_t* pSaveAfterInjection )
    {
        IslandInjection& injection = pIsland->injection;
        if( first && injection.pArguments == nullptr )
        {
            fillIslandInjection( pIsland, pPlayers, &injectionSpawner, &injectionEntities, getEntityChunkMarker(),
                                 &worldEvents );
        }
        if( !injection.step( nullptr, 0u ) )
        {
            return false;
        }
        worldEvents.services.inSetUp = false;
        *pSaveAfterInjection = injection.saveAfterInjection;
        runIslandSpawnerPass( pIsland, pPlayers );
        return true;
    }

    void LiveIslandPlayingSystems::joinDungeonInjection()
    {
        pIsland->injection.join();
        pIsland->injection.pWorldEvent = nullptr;
        pPlayers->loot.handler.pModifications = nullptr;
        worldEvents.destroy();
    }

    void LiveIslandTickSystems::updateWorldEvent()
    {
        if( pIsland != nullptr && pIsland->pPlayingRuntime != nullptr )
        {
            pIsland->pPlayingRuntime->systems.worldEvents.update();
        }
    }

    void LiveIslandTickSystems::updateComponents( IslandTickStep step, const IslandTickFrame& frame )
    {
        if( pPlaying == nullptr || pPlayers == nullptr || !pPlayers->isCreated() )
        {
            return;
        }
        // The services the island does not have yet (the transform history, quest states) stay absent, and the steps
        // that need them leave their components as they are.
        ComponentUpdateContext context;
        DayTimeValues dayTime{};
        if( pIsland != nullptr && pIsland->pDayTime != nullptr )
        {
            const DayNightPhase phase = pIsland->pDayTime->getDayNightPhase();
            dayTime.isNight = phase.night;
            dayTime.phase = phase.phase;
            context.pDayTime = &dayTime;
        }
        context.pEntitySystem = &pPlayers->getEntities()->getEntitySystem();
        context.pEventSystem = &pPlaying->events;
        context.pHistory = pPlayers->getHistory();
        context.dt = frame.dt;
        context.tick = frame.tick;
        context.island = island;
        context.pPlanet = pIsland != nullptr && pIsland->pPlanetRecord != nullptr ? pIsland->pPlanetRecord->getPlanet()
                                                                                  : nullptr;
        context.blocking = pPlayers->getWorldBlockingComponents();
        IslandWorldBlocking blocking( pPlaying->voxels.pWorld, &pPlaying->events );
        context.pBlockingIsland = pPlaying->voxels.pWorld != nullptr ? &blocking : nullptr;
        context.pCollisionSystem = pPlayers->getCollisionSystem();
        const CraftingServices crafting = pPlayers->getCraftingServices();
        context.pCrafting = &crafting;
        bindIslandLoot( &pPlayers->loot, pIsland, pPlayers );
        context.pLoot = &pPlayers->loot.services;
        context.pImpactSystem = pPlayers->getImpactSystem();
        context.playerCount = frame.playerCount;
        EnemyUpdateServices enemies;
        BTFunctionTable* pEnemyFunctions = &pPlaying->runtime.btTables[ BTHostKind_Enemy ];
        enemies.pFunctions = pEnemyFunctions->pEntries != nullptr ? pEnemyFunctions : nullptr;
        enemies.pRandom = &pPlaying->twister;
        enemies.pMwc = &pPlaying->mwc;
        IslandHandler* pWorld = pPlaying->getIslandWorld();
        enemies.pVoxels = pWorld != nullptr ? &pWorld->chunks : nullptr;
        enemies.pFluid = pPlaying->voxels.pFluid;
        enemies.pPositions = pPlayers->getPositionProvider();
        enemies.pConfigs = pPlayers->getEntityConfigProvider();
        ImpactFinderEnemyAttributes attributes( pPlaying->runtime.pImpactFinder );
        enemies.pAttributes = &attributes;
        const ServerIslandTheme* pTheme = pIsland != nullptr ? pIsland->themeLoader.pTheme : nullptr;
        enemies.pGravity = pTheme != nullptr ? &pTheme->gravityConfig : &s_defaultEnemyGravity;
        enemies.ppAnalyses = pPlaying->pAnalyses;
        enemies.pCombatActions = getIslandCombatActions( &pPlaying->runtime );
        enemies.pImpactFinder = pPlaying->runtime.pImpactFinder;
        const IslandClusterNode* pNode =
            pIsland != nullptr && pIsland->pLocation != nullptr ? pIsland->pLocation->getIsland() : nullptr;
        if( pNode != nullptr && pNode->portalLinks.pData != nullptr )
        {
            enemies.pPortalLinks = pNode->portalLinks.pData;
            enemies.portalLinkCount = pNode->portalLinks.count;
        }
        enemies.pDayTime = pIsland != nullptr ? pIsland->pDayTime : nullptr;
        context.pEnemies = &enemies;
        context.pFluid = pPlaying->voxels.pFluid;
        IslandRuntime& runtime = pPlaying->runtime;
        pPlayers->bindInteractions( runtime.pInteractions );
        context.pInteractions = runtime.pInteractions;
        context.pEntityConfig = pPlayers->getEntityConfigProvider();
        BTHostServices hosts;
        hosts.pFunctions = runtime.btTables[ BTHostKind_BasicHost ].pEntries != nullptr
                               ? &runtime.btTables[ BTHostKind_BasicHost ]
                               : nullptr;
        hosts.pInteractions = runtime.pInteractions;
        hosts.pSpawner = pPlayers->getEntitySpawner();
        hosts.pCombatActions = getIslandCombatActions( &runtime );
        context.pCombatActions = hosts.pCombatActions;
        hosts.pPositions = pPlayers->getPositionProvider();
        hosts.pEntityConfig = pPlayers->getEntityConfigProvider();
        hosts.pInventories = pPlayers->getInventoryAccessor();
        hosts.pItems = pPlayers->getItemRegistry();
        hosts.pDayTime = pIsland->pDayTime;
        context.pBTHosts = &hosts;
        context.pSpawner = pPlayers->getEntitySpawner();
        context.pItems = pPlayers->getItemRegistry();
        context.pEquipment = pPlayers->getEquipmentServices();
        context.gameplaySettings = pIsland->settings.gameplaySettings;
        quest::Handler* pQuestHandler = pIsland->settings.pQuestHandler;
        context.pQuestSystem = pQuestHandler != nullptr ? pQuestHandler->getQuestSystem() : nullptr;
        QuestSystemStates questStates( context.pQuestSystem );
        context.pQuests = context.pQuestSystem != nullptr ? &questStates : nullptr;
        LiveIslandGateways gateways( pIsland, pPlayers->getItemMetrics() != nullptr
                                                  ? pPlayers->getItemMetrics()->pCollector
                                                  : nullptr );
        context.pGateways = &gateways;
        IslandRequirementItems requirementItems( pPlayers->getItemRegistry() );
        context.pRequirementItems = &requirementItems;
        context.themeUnlockOverrideItemId = pTheme != nullptr ? pTheme->overrideUnlockItemId : 0u;
        context.pPositions = pPlayers->getPositionProvider();
        context.pImpactFinder = pPlaying->runtime.pImpactFinder;
        // The server's gift, handed out by the gifting entities; each client on the island is told whether one waits.
        GiftingServices gifting;
        if( step == IslandTickStep_ServerGifting )
        {
            const TimeValue time = getCurrentTimeSeconds();
            gifting.pGift = &pIsland->giftInfo;
            gifting.now = time.seconds > 0 ? uint64_t( time.seconds ) : 0u;
            const ClientSlot* pClients = pIsland->pCurrentClients;
            for( uint32_t slot = 0u; slot < MaxPlayerCount && slot < MaxPlayerCount; ++slot )
            {
                const bool present = pClients != nullptr && isClientOnIsland( pClients[ slot ], island );
                gifting.pNewGiftAvailable[ slot ] = present ? &pIsland->clientRecords[ slot ].newGiftAvailable : nullptr;
            }
            gifting.pItemController = pPlayers->getItemController();
            gifting.pAllocator = pIsland->settings.pAllocator;
            context.pGifting = &gifting;
        }
        // The non-player characters list themselves in the island header's map and trade through the island.
        NpcServices npcs;
        if( step == IslandTickStep_NpcControl )
        {
            npcs.pMap = pIsland->header.npcMapInfo;
            npcs.pInventories = pPlayers->getInventoryAccessor();
            npcs.pItemController = pPlayers->getItemController();
            npcs.pTrade = pPlayers->getTradeServices();
            context.pNpcs = &npcs;
        }
        // Spawners created since the last pass (placed, spawned, injected with a dungeon) get the services of the
        // island's first pass and spawn once; before that pass nobody spawns.
        if( step == IslandTickStep_InventorySpawner && pPlayers->spawnerServices.pSpawner != nullptr )
        {
            (void)runPendingSpawnerPass( context.pEntitySystem, &pPlayers->spawnerServices );
        }
        if( step == IslandTickStep_Grow )
        {
            if( pIsland->pDayTime != nullptr )
            {
                updateGrowth( *pIsland->pDayTime, context.gameplaySettings, frame.dt, frame.tick );
            }
            return;
        }
        runComponentTickStep( getComponentTickStep( step ), context );
    }

    void LiveIslandTickSystems::updateGrowth( const DayTimeState& dayTime, uint32_t gameplaySettings, float dt,
                                              uint32_t tick )
    {
        const IslandThemeLoader* pTheme = pPlaying != nullptr ? pPlaying->setup.pThemeLoader : nullptr;
        if( pTheme == nullptr || !pTheme->isLoaded() || pPlayers == nullptr || !pPlayers->isCreated() )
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
        grow.pPositions = pPlayers->getPositionProvider();
        grow.playerRange = pPlaying->setup.gameplayMode == uint32_t( GameplayMode_Creative ) ? 20.0f : 15.0f;
        grow.sunAngle = dayTime.sunAngle;
        grow.pCursor = &growCursor;
        ComponentUpdateContext context;
        context.pEntitySystem = &pPlayers->getEntities()->getEntitySystem();
        context.pEventSystem = &pPlaying->events;
        context.dt = dt;
        context.tick = tick;
        context.island = island;
        context.pDayTime = &values;
        context.blocking = pPlayers->getWorldBlockingComponents();
        context.gameplaySettings = gameplaySettings;
        context.pGrow = &grow;
        runComponentTickStep( ComponentTickStep_Grow, context );
    }

    void LiveIslandOfflineServices::updateGrowComponents( const DayTimeState& dayTime, bool disableGrowing, float dt )
    {
        if( pTicks != nullptr )
        {
            pTicks->updateGrowth( dayTime, disableGrowing ? uint32_t( SessionGameplaySettingsMask_DisableGrowing ) : 0u,
                                  dt, 0u );
        }
    }

    DayPhase LiveIslandTickSystems::getDayPhase()
    {
        return pIsland != nullptr && pIsland->pDayTime != nullptr && pIsland->pDayTime->isNight() ? DayPhase_Night
                                                                                                  : DayPhase_Day;
    }

    void LiveIslandTickSystems::planEnemyRespawns( uint32_t kind, DayPhase phase )
    {
        ServerEntitySystem* pEntities = pPlayers != nullptr ? pPlayers->getEntities() : nullptr;
        // A test build that sets its players' arrival scene up itself keeps the island's own enemies out of it.
        if( pPlaying == nullptr || pEntities == nullptr || kind >= EnemyRespawnKindCount ||
            getArrivalPlacement() != nullptr )
        {
            return;
        }
        EntitySystem& entities = pEntities->getEntitySystem();
        constexpr uint32_t PlayerCapacity = 16u;
        Vector3 players[ PlayerCapacity ];
        uint32_t playerCount = 0u;
        for( const ServerPlayerControlComponent* pPlayer : entities.getConstComponentRange< ServerPlayerControlComponent >() )
        {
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
        inputs.pSpawner = pPlayers->getEntitySpawner();
        inputs.pRandom = &pPlaying->twister;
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
        inputs.islandLevel = pState != nullptr ? pState->islandLevel : 0.0f;
        inputs.pChunks = pWorld != nullptr ? &pWorld->chunks : nullptr;
        inputs.pPlayerPositions = players;
        inputs.playerCount = playerCount;
        inputs.pEntities = &entities;
        inputs.isNight = phase == DayPhase_Night;
        quor::planEnemyRespawns( pPlaying->pRespawn, inputs, kind );
    }

    void LiveIslandOfflineServices::updateCraftingStations( float dt )
    {
        ServerEntitySystem* pEntities = pPlayers != nullptr ? pPlayers->getEntities() : nullptr;
        if( pEntities != nullptr )
        {
            quor::updateCraftingStations( &pEntities->getEntitySystem(), pPlayers->getCraftingServices(), dt );
        }
    }

    uint32_t* LiveIslandTickSystems::findPlayerCredits( uint16_t entityId, uint16_t* pPlayerEntityId )
    {
        uint32_t* pCredits =
            pPlayers != nullptr ? findPlayerControlCredits( pPlayers->getEntities(), EntityId( entityId ) ) : nullptr;
        if( pCredits != nullptr )
        {
            *pPlayerEntityId = entityId;
        }
        return pCredits;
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
                playerTicks[ slot ] = getInteractionPlayerTick( pIsland->clientRecords[ slot ].confirmedTick, frame.tick );
            }
        }
        updateIslandInteractions( &pPlaying->runtime, playerTicks, frame.tick );
    }

    uint64_t* IslandEnemyAreaCounts::getCurrentEnemyCount( uint32_t area )
    {
        return pState != nullptr && area < EnemyRespawnKindCount ? &pState->current[ area ].total : nullptr;
    }

    void LiveIslandPlayingSystems::destroyRuntime()
    {
        pPlayers->setEnemyServices( nullptr, nullptr );
        pPlayers->setBlockingWorld( nullptr, nullptr );
        pPlayers->setFluidGrid( nullptr );
        pPlayers->setForestList( nullptr );
        analysisScans.unbind();
        enemyAreaCounts.pState = nullptr;
        pPlayers->destroyCollision();
        // The boss fight listener leaves the registry before it goes.
        pIsland->bossFightListener.stopListening( pIsland->pIslandMetrics );
        pIsland->pIslandMetrics = nullptr;
        pPlayers->setMetricsCollector( nullptr );
        metrics.destroy( pIsland->settings.pAllocator );
    }

    bool LiveIslandPlayingSystems::createRuntime( EnemyRespawnState* pRespawn )
    {
        pPlayers->restoreClientRights( pIsland->pCurrentClients );
        IslandPlaying* pPlaying = pIsland->pPlaying;
        // The voxel rights ask where the players and blocking entities are; the world state goes before the
        // entities do.
        if( pPlaying != nullptr && pPlaying->voxels.pWorld != nullptr )
        {
            pPlaying->voxels.pWorld->rightsContext.pPositions = pPlayers->getVoxelRightsQueries();
        }
        IslandHandler* pWorld = pPlaying != nullptr ? pPlaying->getIslandWorld() : nullptr;
        // Enemies check the room above their spawn position and count themselves into their area.
        enemyAreaCounts.pState = pRespawn;
        pPlayers->setEnemyServices( pWorld != nullptr ? &pWorld->chunks : nullptr, &enemyAreaCounts );
        pPlayers->setFluidGrid( pPlaying != nullptr ? pPlaying->pFluid : nullptr );
        pPlayers->setForestList( pPlaying != nullptr ? &pPlaying->forest : nullptr );
        // The entities' blocking shapes go into the island's voxels as they are made, loaded ones included.
        pPlayers->setBlockingWorld( pPlaying != nullptr ? pPlaying->voxels.pWorld : nullptr,
                                    pPlaying != nullptr ? &pPlaying->events : nullptr );
        if( pPlaying == nullptr ||
            !pPlayers->createCollision( &pPlaying->events, pWorld != nullptr ? &pWorld->chunks : nullptr ) )
        {
            return false;
        }
        // Without the server's metrics session (or its memory) the island plays without metrics.
        metrics.create( pIsland->settings.pAllocator, pIsland->pMetrics, pIsland->settings.pMessaging,
                        pPlayers->getEntityConfigProvider(), pPlayers->getItemRegistry(), pIsland->island );
        pIsland->pIslandMetrics = metrics.getRegistry();
        pPlayers->setMetricsCollector( metrics.getCollector() );
        return true;
    }

    void LiveIslandPlayingSystems::fillRuntimeContext( IslandRuntimeContext* pContext )
    {
        ServerEntitySystem* pEntities = pPlayers->getEntities();
        pContext->pEntitySystem = pEntities != nullptr ? &pEntities->getEntitySystem() : nullptr;
        pContext->pPositionProvider = pPlayers->getPositionProvider();
        pContext->pEntityConfigProvider = pPlayers->getEntityConfigProvider();
        pContext->pQuestHandler = pIsland->settings.pQuestHandler;
        pContext->pUserRightsAccessor = pPlayers->getUserRightsAccessor();
        pContext->pRecipeAccessor = pPlayers->getRecipeRegistry();
        // Item impacts (a pickup's check and collect) reach the players' inventories and the items.
        pContext->pInventoryAccessor = pPlayers->getInventoryAccessor();
        pContext->pItemAccessor = pPlayers->getItemRegistry();
        // The impact nodes select among the island's entities, colliders and voxels and spawn through its spawner.
        pContext->pSpawner = pPlayers->getSpawner();
        pContext->pCollSystem = pPlayers->getCollisionSystem();
        pContext->pServerEntities = pEntities;
        IslandHandler* pWorld = pIsland->pPlaying != nullptr ? pIsland->pPlaying->getIslandWorld() : nullptr;
        pContext->pChunks = pWorld != nullptr ? &pWorld->chunks : nullptr;
        // The loot handler is the island's own: the runtime registers it unless the session disables loot.
        bindIslandLoot( &pPlayers->loot, pIsland, pPlayers );
        runtimeSystems.pIsland = pIsland;
        runtimeSystems.pPlayers = pPlayers;
        runtimeSystems.pScans = &analysisScans;
        // The collector hears the island's gameplay events before any other handler.
        runtimeSystems.pMetrics = &metrics;
        runtimeSystems.pLootHandler = &pPlayers->loot.handler;
        runtimeSystems.pEntityEvents = &pPlayers->entityEvents;
        runtimeSystems.pMiningSystem = nullptr;
        if( pIsland->pPlaying != nullptr )
        {
            IslandPlaying& playing = *pIsland->pPlaying;
            MiningSystemServices& mining = runtimeSystems.miningServices;
            mining = MiningSystemServices{};
            const ServerBundle* pBundle = pIsland->settings.pServerBundle;
            mining.pEfficiencyTable = pBundle != nullptr ? pBundle->miningEfficiencyTable.get() : nullptr;
            mining.pBlockTypes = playing.setup.pBlockTypes;
            mining.pOreTypes = pBundle != nullptr ? pBundle->oreTypes.get() : nullptr;
            mining.pTheme = playing.getTheme();
            // The mining entities' components record who mines them.
            mining.findMiningComponent = &findServerMiningComponent;
            mining.pFindUser = pContext->pEntitySystem;
            mining.setComponentMiner = &setMiningComponentMiner;
            runtimeSystems.pMiningSystem = &playing.mining;
        }
        pContext->pSpawner = pPlayers->getEntitySpawner();
        propPlacement.pIsland = pIsland;
        propPlacement.pPlayers = pPlayers;
        pContext->pPropPlacement = &propPlacement;
        pContext->pItemController = pPlayers->getItemController();
        pContext->pWorldEventSpawner = pIsland->settings.pWorldEventSpawner;
        pContext->pMetrics = metrics.getCollector();
    }

    void LiveIslandPlayingSystems::reportLoadingTime( uint32_t sizeClass, const IslandLoadingTimes& times )
    {
        if( !metrics.created )
        {
            return;
        }
        // The loading states stamped the first phases on the island, the set-up the others.
        IslandLoadingTimes all = times;
        for( uint32_t phase = 0u; phase < IslandLoadingPhase_PlayOnEnter; ++phase )
        {
            all.start[ phase ] = pIsland->loadingTimes.start[ phase ];
            all.end[ phase ] = pIsland->loadingTimes.end[ phase ];
        }
        Metrics::reportIslandServerLoadingTime( metrics.getCollector(), all.start, all.end, sizeClass );
    }

    void LiveIslandPlayingSystems::reportFinalPerformance( uint32_t playerCount, uint32_t sizeClass )
    {
        if( !metrics.created )
        {
            return;
        }
        ServerEntitySystem* pEntities = pPlayers->getEntities();
        const uint16_t entityCount = pEntities != nullptr ? pEntities->getEntitySystem().liveEntityCount : 0u;
        Metrics::reportIslandServerPerformance( metrics.getCollector(), uint8_t( playerCount ), entityCount, sizeClass,
                                                0u, true );
    }

    void LiveIslandPlayingSystems::activateLandingPad()
    {
        IslandPlaying* pPlaying = pIsland != nullptr ? pIsland->pPlaying : nullptr;
        const ComponentCatalogueEntry* pType = findComponentOfTickStep( ComponentTickStep_LandingPad );
        if( pPlaying == nullptr || pPlayers == nullptr || !pPlayers->isCreated() || pType == nullptr )
        {
            return;
        }
        ComponentUpdateContext context;
        context.pEntitySystem = &pPlayers->getEntities()->getEntitySystem();
        const ComponentUpdateRange pads = getComponentUpdateRange( context.pEntitySystem, *pType );
        EntityId chosen = InvalidEntityId;
        for( ServerLandingPadComponent* pPad : pads.as< ServerLandingPadComponent >() )
        {
            if( chosen == InvalidEntityId || pPad->socketIsActive[ 0 ] != 0u )
            {
                chosen = pPad->header.entityId;
            }
        }
        if( chosen == InvalidEntityId )
        {
            return;
        }
        context.pEventSystem = &pPlaying->events;
        context.island = pIsland->island;
        context.blocking = pPlayers->getWorldBlockingComponents();
        IslandWorldBlocking blocking( pPlaying->voxels.pWorld, &pPlaying->events );
        context.pBlockingIsland = pPlaying->voxels.pWorld != nullptr ? &blocking : nullptr;
        context.pEntityConfig = pPlayers->getEntityConfigProvider();
        LiveIslandGateways gateways( pIsland, nullptr );
        context.pGateways = &gateways;
        quor::activateLandingPad( pads, context, chosen );
    }

    void LiveIslandPlayingSystems::activateIslandQuests()
    {
        IslandPlaying* pPlaying = pIsland->pPlaying;
        IslandImpacts* pImpacts = pPlaying != nullptr ? pPlaying->runtime.pImpacts : nullptr;
        if( pQuestBinding != nullptr || pImpacts == nullptr || !pImpacts->systemCreated )
        {
            return;
        }
        const QuestSaveDataBuffer& legacy = pIsland->header.questSaveData;
        const uint64_t legacySize = legacy.size <= sizeof( legacy.buffer ) ? legacy.size : 0u;
        pQuestBinding = quest::bindIslandQuests( pIsland->settings.pAllocator, pIsland->settings.pQuestHandler,
                                                 getIslandQuestContext( pIsland->island ), &pImpacts->system,
                                                 &pPlaying->events, legacy.buffer, legacySize, metrics.getCollector() );
    }

    void LiveIslandPlayingSystems::deactivateIslandQuests()
    {
        quest::unbindIslandQuests( pQuestBinding );
        pQuestBinding = nullptr;
    }

    void LiveIslandPlayingSystems::bindGameplayRuntime( IslandRuntime* pRuntime )
    {
        IslandImpacts* pImpacts = pRuntime != nullptr ? pRuntime->pImpacts : nullptr;
        pPlayers->bindImpacts( pImpacts != nullptr && pImpacts->systemCreated ? &pImpacts->system : nullptr,
                               pRuntime != nullptr && pIsland->pPlaying != nullptr ? pIsland->pPlaying->setup.pSettingsMask
                                                                                   : nullptr );
        pPlayers->bindMining( pRuntime != nullptr && pIsland->pPlaying != nullptr ? &pIsland->pPlaying->mining : nullptr,
                              pRuntime != nullptr ? getIslandCombatActions( pRuntime ) : nullptr );
    }

    bool LiveIslandPlayingSystems::createEntitySystem()
    {
        const bool created = pPlayers->create( pIsland );
        // Plants draw their stages from the island's generator as they are made.
        pPlayers->setRandom( created && pIsland->pPlaying != nullptr ? &pIsland->pPlaying->twister : nullptr );
        return created;
    }

    uint8_t* LiveIslandPlayingSystems::getStoreRequestedFlag( uint32_t clientIndex )
    {
        return clientIndex < MaxPlayerCount ? &pIsland->clientRecords[ clientIndex ].storeRequested : nullptr;
    }

    void LiveIslandTickSystems::updateMetricsState()
    {
        IslandPlayingRuntime* pRuntime = pIsland != nullptr ? pIsland->pPlayingRuntime : nullptr;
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
        ServerEntitySystem* pEntities = pPlayers != nullptr ? pPlayers->getEntities() : nullptr;
        const uint16_t entityCount = pEntities != nullptr ? pEntities->getEntitySystem().liveEntityCount : 0u;
        Metrics::reportIslandServerPerformance( pRuntime->systems.metrics.getCollector(), uint8_t( playerCount ),
                                                entityCount, sizeClass, tickNs, false );
    }

    bool LiveIslandTickSystems::loadClientCharacters( ClientSlot* pClients, uint32_t* pPlayersOnIslandMask )
    {
        if( pPlayers != nullptr && pPlayers->isCreated() )
        {
            return pPlayers->loadClientCharacters( pClients, pPlayersOnIslandMask );
        }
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
        CollSystem* pCollision = pPlayers != nullptr ? pPlayers->getCollisionSystem() : nullptr;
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
        ItemController* pItems = pPlayers != nullptr ? pPlayers->getItemController() : nullptr;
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
            takeMiningResults( &pPlaying->mining, &pPlaying->destroyRequests );
            quor::processDestroyRequests( &pPlaying->destroyRequests, services );
        }
        if( pPlayers != nullptr && pPlayers->isCreated() )
        {
            pPlayers->getEntities()->deleteReadyEntities();
        }
    }

    bool runIslandPlaying( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument, uint64_t step,
                           bool firstCall )
    {
        if( pIsland->pPlaying == nullptr )
        {
            if( phase != ServerFsmPhase_Enter )
            {
                return true;
            }
            MemoryAllocator* pAllocator = pIsland->settings.pAllocator;
            void* pMemory = pAllocator->allocate( sizeof( IslandPlayingRuntime ), 16u, 0u,
                                                  QUOR_NEW_NAME( IslandPlayingRuntime ) );
            if( pMemory == nullptr )
            {
                traceError( "[IslandServer] No memory for the Playing state\n" );
                return false;
            }
            IslandPlayingRuntime* pRuntime = new( pMemory ) IslandPlayingRuntime();
            pIsland->pPlayingRuntime = pRuntime;
            pIsland->pPlaying = &pRuntime->playing;
        }
        // What the loading states left can differ each time the island enters Playing (after a regeneration).
        if( phase == ServerFsmPhase_Enter && step == IslandPlayingStep_EntitySystem && firstCall &&
            pIsland->pPlayingRuntime != nullptr )
        {
            IslandPlayingRuntime* pRuntime = pIsland->pPlayingRuntime;
            IslandPlayingSetup& setup = pRuntime->playing.setup;
            setup.pAllocator = pIsland->settings.pAllocator;
            setup.pFsm = &pIsland->fsm;
            setup.pSystems = &pRuntime->systems;
            setup.pTickSystems = &pRuntime->tickSystems;
            pRuntime->tickSystems.island = pIsland->island;
            pRuntime->systems.pIsland = pIsland;
            pRuntime->systems.pPlayers = &pRuntime->players;
            pRuntime->tickSystems.pPlayers = &pRuntime->players;
            pRuntime->tickSystems.pPlaying = &pRuntime->playing;
            pRuntime->tickSystems.pIsland = pIsland;
            pRuntime->offline.pPlayers = &pRuntime->players;
            pRuntime->offline.pTicks = &pRuntime->tickSystems;
            setup.pOfflineServices = &pRuntime->offline;
            setup.pSaveData = pIsland->settings.pSaveDataHandler;
            setup.universeContainer = pIsland->settings.universeContainerId;
            setup.islandContainer = pIsland->islandContainerId;
            setup.pHeader = &pIsland->header;
            setup.island = pIsland->island;
            setup.pSettingsMask = &pIsland->settings.gameplaySettings;
            setup.pQuests = pRuntime->players.getQuestAccess();
            setup.pTickCounter = &pIsland->tickCounter;
            setup.pThemeLoader = pIsland->themeLoader.isLoaded() ? &pIsland->themeLoader : nullptr;
            const IslandClusterNode* pNode = pIsland->pLocation != nullptr ? pIsland->pLocation->getIsland() : nullptr;
            setup.modificationForbidden = pNode != nullptr && !pNode->canPlayersModifyWorld;
            setup.pDayTime = pIsland->pDayTime;
            setup.pCopies = &pIsland->eventCopies;
            // Voxel replication: the instance number its messages carry and the block types of the game data.
            setup.instanceNr = pIsland->instanceNr;
            setup.pBlockTypes = pIsland->settings.pServerBundle != nullptr
                                    ? pIsland->settings.pServerBundle->blockTypes.get()
                                    : nullptr;
            // Gameplay runtime: the island's Lua heap and the universe's mode.
            setup.pLuaAllocator = &pIsland->luaAllocator;
            setup.pClientServerBundle = pIsland->settings.pClientServerBundle;
            setup.pPlanetRecord = pIsland->pPlanetRecord;
            setup.pLocation = pIsland->pLocation;
            setup.gameplayMode = pIsland->settings.pUniverseHeader != nullptr
                                     ? uint32_t( pIsland->settings.pUniverseHeader->data.gameplayMode )
                                     : 0u;
        }
        return pIsland->pPlaying->handle( phase, pArgument, step, firstCall );
    }

    void LiveIslandTickSystems::updateScriptLevels()
    {
        const IslandState* pState = pIsland->findIslandState();
        const float islandLevel = pState != nullptr ? pState->islandLevel : 0.0f;
        const float eventLevel = pState != nullptr && pState->activeEvent.state != WorldEventState_Invalid
                                     ? pState->activeEvent.eventLevel
                                     : 0.0f;
        updateIslandScriptLevels( &pPlaying->runtime, islandLevel, eventLevel, int32_t( pPlayers->scriptPlayerCount ) );
    }

    void LiveIslandTickSystems::collectLuaGarbage()
    {
        collectIslandLuaGarbage( &pPlaying->runtime );
    }

    void releaseIslandPlaying( IslandServer* pIsland )
    {
        IslandPlayingRuntime* pRuntime = pIsland->pPlayingRuntime;
        if( pRuntime == nullptr )
        {
            return;
        }
        // An island torn down inside Playing never ran the exit: what the set-up built is released here, from the
        // step the machine reached down to 0. The players' removal and the final save (the two top steps) stay out:
        // a teardown has no client records and must not wait for the save-data worker.
        const ServerFsmStackEntry* pEntry = pIsland->fsm.findOnStack( IslandFsmState_Playing );
        if( pEntry != nullptr )
        {
            constexpr uint64_t LastReleaseStep = IslandPlayingStep_DungeonInjection;
            uint64_t step = pEntry->step;
            bool firstCall = pEntry->phase != ServerFsmPhase_Exit || pEntry->firstCall;
            if( step > LastReleaseStep )
            {
                step = LastReleaseStep;
                firstCall = true;
            }
            for( ;; )
            {
                while( !pRuntime->playing.exitStep( step, firstCall, nullptr ) )
                {
                    firstCall = false;
                }
                if( step == 0u )
                {
                    break;
                }
                --step;
                firstCall = true;
            }
        }
        pIsland->pPlayingRuntime = nullptr;
        pIsland->pPlaying = nullptr;
        // An island that goes without leaving Playing still gives its entities back.
        pRuntime->players.destroy();
        releaseIslandPlayerTree( &pRuntime->playerTree );
        pRuntime->~IslandPlayingRuntime();
        pIsland->settings.pAllocator->free( pRuntime, 0u );
    }

    bool LiveIslandParts::handlePlayingState( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument,
                                              uint64_t step, bool firstCall )
    {
        return runIslandPlaying( pIsland, phase, pArgument, step, firstCall );
    }

    bool LiveIslandParts::handleGenerateIslandState( IslandServer* pIsland, uint32_t phase,
                                                     const IslandFsmArgument* pArgument, uint64_t step, bool firstCall )
    {
        return handleIslandGenerationState( pIsland, phase, pArgument, step, firstCall );
    }

    void LiveIslandParts::replicateEntities( IslandServer* pIsland )
    {
        replicateIslandEntities( pIsland );
    }

    void LiveIslandParts::replicateChunkUpdates( IslandServer* pIsland )
    {
        replicateIslandChunkUpdates( pIsland );
    }

    void LiveIslandParts::replicateFluids( IslandServer* pIsland )
    {
        replicateIslandFluids( pIsland );
    }

    void LiveIslandParts::applyClientStates( IslandServer* pIsland, ClientSlot* pClients )
    {
        applyIslandClientStates( pIsland, pClients );
    }

    void LiveIslandParts::receiveEntityStream( IslandServer* pIsland, const uint8_t* pData, uint32_t size,
                                               uint32_t playerSlot )
    {
        receiveIslandEntityStream( pIsland, pData, size, playerSlot );
    }

    uint32_t LiveIslandParts::getEntityTemplateCrc( IslandServer* pIsland, uint16_t entity )
    {
        return getIslandEntityTemplateCrc( pIsland, entity );
    }

    void LiveIslandParts::returnPlayerToLandingPad( IslandServer* pIsland, uint16_t player )
    {
        returnIslandPlayerToLandingPad( pIsland, player );
    }

    IslandServerParts* getLiveIslandParts()
    {
        static LiveIslandParts s_parts;
        return &s_parts;
    }

    void installLiveIslandParts( IslandServer* pIsland )
    {
        pIsland->pParts = getLiveIslandParts();
    }
}  // namespace quor
