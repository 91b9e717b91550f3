/*
 * Runs an island server's Playing state: IslandPlayingRuntime owns the entities, items, players,
 * quests, collision and metrics, and the systems objects let the Playing set-up create and destroy
 * them step by step. runIslandPlaying allocates the runtime on the first Enter, refreshes the
 * set-up's inputs at the entity-system step of every Enter, then forwards each call to
 * IslandPlaying::handle. The dungeon injection is filled once per entry and stepped until it
 * finishes, after which the spawner pass runs. releaseIslandPlaying walks the exit steps down from
 * where the state machine stands, then destroys and frees the runtime. Every island installed here
 * shares one static parts table.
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

#include <new>

namespace quor
{
    void LiveIslandRuntimeSystems::bindMiningSystem( const IslandRuntimeContext& context )
    {
        // pMiningSystem is set only by fillRuntimeContext when the island has a Playing state.
        // That call also filled the bundle-side services, so here only the spawner, event system
        // and voxel world are added from the runtime context.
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
        // Impacts reach the mining system chosen in fillRuntimeContext, which is null when the
        // island had no Playing state.
        pImpactContext->pMiningSystem = pMiningSystem;
    }

    EventHandler* LiveIslandRuntimeSystems::createWorldEventEventsHandler( MemoryAllocator* pAllocator )
    {
        return WorldEventEventsHandler::create( pAllocator );
    }

    void LiveIslandRuntimeSystems::destroyWorldEventEventsHandler( MemoryAllocator* pAllocator, EventHandler* pHandler )
    {
        // The handler is cast back to WorldEventEventsHandler, so it must be one returned by
        // createWorldEventEventsHandler.
        WorldEventEventsHandler::destroy( pAllocator, static_cast< WorldEventEventsHandler* >( pHandler ) );
    }

    void LiveIslandRuntimeSystems::bindBossFightListener()
    {
        // Resets the listener's active flag and counter; without an island nothing changes.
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
        // Without a scan object there is nothing to bind.
        if( pScans == nullptr )
        {
            return;
        }
        IslandAnalysisScanSources sources;
        // Without a Playing state or voxel world, the scans are bound with default-constructed
        // sources.
        if( pPlaying != nullptr && pPlaying->voxels.pWorld != nullptr )
        {
            IslandHandler* pWorld = pPlaying->getIslandWorld();
            sources.pHeightMap = pPlaying->voxels.pWorld->pHeightMap;
            sources.pFluid = pPlaying->pFluid;
            sources.pChunks = pWorld != nullptr ? &pWorld->chunks : nullptr;
            sources.pRandom = &pPlaying->mwc;
            sources.pForest = &pPlaying->forest;
            sources.pEntities = pEntityQueries;
        }
        pScans->bind( sources );
        pScans->setSpawnPosition( pIsland->header.playerSpawnPosition );
    }

    void LiveIslandPlayingSystems::updateAnalysis( uint32_t kind, IslandAnalysis* pAnalysis, float dt )
    {
        // The spawn position is read again on every update, so a change to the header reaches the
        // scans.
        analysisScans.setSpawnPosition( pIsland->header.playerSpawnPosition );
        analysisScans.update( kind, pAnalysis, dt );
    }

    namespace
    {
        // Step 10's thread borrows the island's world, fluid, header, analyses and entities while the set-up waits
        // for it; the same on every entry to Playing, since a regeneration makes all of them anew.
        void fillIslandInjection( IslandServer* pIsland, IslandEntitySystem* pIslandEntities,
                                  EntitySpawnerImpl* pSpawner, IslandDungeonInjectionEntities* pEntities,
                                  EntityChunkMarker* pChunkMarker, IslandWorldEvents* pWorldEvents )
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

            ServerEntitySystem* pEntitySystem = pIslandEntities->getEntities();
            const IslandState* pState = pIsland->findIslandState();
            // The injection spawner works on the island's current entity system, events and
            // settings. Its level is 0 when the island has no state record.
            pSpawner->pServerEntitySystem = pEntitySystem;
            pSpawner->pPositionProvider = pIslandEntities->getPositionProvider();
            pSpawner->pEventSystem = &playing.events;
            pSpawner->pGameplaySettings = playing.setup.pSettingsMask;
            pSpawner->islandLevel = pState != nullptr ? pState->islandLevel : 0.0f;

            IslandInjectionParts parts{};
            parts.pEntities = pEntitySystem != nullptr ? &pEntitySystem->getEntitySystem() : nullptr;
            parts.pSpawner = pSpawner;
            parts.blocking = pIslandEntities->getWorldBlockingComponents();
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
            injection.pWorldEvent =
                pWorldEvents->create( pIsland, pIslandEntities, getClockSeed() ) ? pWorldEvents->get() : nullptr;
            // Stays true until stepDungeonInjection sees the step finish and clears it.
            pWorldEvents->services.inSetUp = true;
        }
    }  // namespace

    namespace
    {
        // After the injection: every spawner of the island spawns its first entity from the theme's pools.
        void runIslandSpawnerPass( IslandServer* pIsland, IslandEntitySystem* pIslandEntities )
        {
            ServerEntitySystem* pEntities = pIslandEntities->getEntities();
            IslandPlaying* pPlaying = pIsland->pPlaying;
            // Skips the pass when there is no entity system or no Playing state.
            if( pEntities == nullptr || pPlaying == nullptr )
            {
                return;
            }
            SpawnerServices& services = pIslandEntities->spawnerServices;
            // Reset on each call so pools from a previous entry do not carry over; the theme's
            // enemy pools are set only when a theme is loaded.
            services = SpawnerServices{};
            services.pSpawner = pIslandEntities->getEntitySpawner();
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
            pIslandEntities->relinkSpawnedEntities();
            runSpawnerPass( services.pEntities, &services );
        }
    }  // namespace

    bool LiveIslandPlayingSystems::stepDungeonInjection( bool first, uint8_t* pSaveAfterInjection )
    {
        IslandInjection& injection = pIsland->injection;
        // The injection is filled only on the first call and only if it has no arguments yet;
        // later calls only step it. The call returns false while the step is unfinished, and
        // *pSaveAfterInjection is then left untouched.
        if( first && injection.pArguments == nullptr )
        {
            fillIslandInjection( pIsland, &pParts->entities, &injectionSpawner, &injectionEntities,
                                 getEntityChunkMarker(), &worldEvents );
        }
        if( !injection.step( nullptr, 0u ) )
        {
            return false;
        }
        worldEvents.services.inSetUp = false;
        *pSaveAfterInjection = injection.saveAfterInjection;
        runIslandSpawnerPass( pIsland, &pParts->entities );
        return true;
    }

    void LiveIslandPlayingSystems::joinDungeonInjection()
    {
        // Waits for the injection, then clears the pointers to the world event, and the loot
        // handler's modifications, before the world event is destroyed.
        pIsland->injection.join();
        pIsland->injection.pWorldEvent = nullptr;
        pParts->loot.handler.pModifications = nullptr;
        worldEvents.destroy();
    }

    uint64_t* IslandEnemyAreaCounts::getCurrentEnemyCount( uint32_t area )
    {
        // Null when no respawn state is bound (createRuntime binds it, destroyRuntime clears it)
        // or for an area of EnemyRespawnKindCount or more.
        return pState != nullptr && area < EnemyRespawnKindCount ? &pState->current[ area ].total : nullptr;
    }

    namespace
    {
        // The island's collision over its events, its entities' positions and its voxels, bound into the entities'
        // component context; false when its storage could not be had (traced).
        bool createIslandCollision( IslandPlayingRuntime* pParts, EventSystem* pEvents, const ChunkHandler* pVoxels )
        {
            const IslandServer* pOwner = pParts->entities.getOwner();
            // Read before create, so bindCollision runs only on the first successful create. A
            // set-up that starts over re-creates the collision without binding it twice. Without
            // an owner, create gets a null allocator.
            const bool existed = pParts->collision.isCreated();
            if( !pParts->collision.create( pOwner != nullptr ? pOwner->settings.pAllocator : nullptr, pEvents,
                                           pParts->entities.getPositionProvider(), pVoxels ) )
            {
                // On failure the entities are unbound, so they keep no collision from an earlier
                // success.
                pParts->entities.unbindCollision();
                return false;
            }
            if( !existed )
            {
                pParts->entities.bindCollision( pParts->collision.get(), pEvents );
            }
            return true;
        }
    }  // namespace

    EntitySaveHandler* LiveIslandPlayingSystems::getEntitySaveHandler()
    {
        return pParts->entities.getEntitySaveHandler();
    }

    WorldBlockingComponents LiveIslandPlayingSystems::getWorldBlockingComponents()
    {
        return pParts->entities.getWorldBlockingComponents();
    }

    EntityChunkMarker* LiveIslandPlayingSystems::getEntityChunkMarker()
    {
        return pParts->entities.getEntityChunkMarker();
    }

    void LiveIslandPlayingSystems::removePlayer( uint32_t clientIndex )
    {
        pParts->players.removePlayer( clientIndex );
    }

    void LiveIslandPlayingSystems::storePlayerEntity( uint32_t clientIndex )
    {
        pParts->players.storePlayerEntity( clientIndex );
    }

    ErrorId LiveIslandPlayingSystems::destroyEntitiesStep( uint64_t* pCursor )
    {
        // The cursor is the caller's and is passed through untouched, so destruction can go on
        // over several calls.
        return pParts->entities.destroyEntitiesStep( pCursor );
    }

    void LiveIslandPlayingSystems::destroyEntitySystem()
    {
        pParts->destroyEntities();
    }

    void LiveIslandPlayingSystems::destroyRuntime()
    {
        // Undoes createRuntime's bindings: the entity services, the scans and the area counts go
        // before the collision they use is destroyed.
        pParts->entities.setEnemyServices( nullptr, nullptr );
        pParts->entities.setBlockingWorld( nullptr, nullptr );
        pParts->entities.setFluidGrid( nullptr );
        pParts->entities.setForestList( nullptr );
        analysisScans.unbind();
        enemyAreaCounts.pState = nullptr;
        pParts->entities.unbindCollision();
        pParts->collision.destroy();
        // The boss fight listener leaves the registry before it goes.
        pIsland->bossFightListener.stopListening( pIsland->pIslandMetrics );
        pIsland->bossFightListener.pAchievements = nullptr;
        // Cleared after stopListening, which still needed the registry, and before the metrics are
        // destroyed.
        pIsland->pIslandMetrics = nullptr;
        pParts->playerMetrics.setCollector( nullptr );
        metrics.destroy( pIsland->settings.pAllocator );
        IslandPlaying* pPlaying = pIsland->pPlaying;
        // The fluid save state is destroyed only when both it and the Playing state exist; the
        // pointer and the persistence are reset either way.
        if( pFluidSaveState != nullptr && pPlaying != nullptr )
        {
            FluidSaveHandlerState::destroy( &pPlaying->serverDefault, pFluidSaveState );
        }
        pFluidSaveState = nullptr;
        fluidPersistence = IslandFluidPersistence( nullptr );
    }

    bool LiveIslandPlayingSystems::createRuntime( EnemyRespawnState* pRespawn )
    {
        // Restores the current clients' rights before anything else is bound.
        pParts->players.restoreClientRights( pIsland->pCurrentClients );
        IslandPlaying* pPlaying = pIsland->pPlaying;
        // The voxel rights ask where the players and blocking entities are; the world state goes before the
        // entities do.
        if( pPlaying != nullptr && pPlaying->voxels.pWorld != nullptr )
        {
            pPlaying->voxels.pWorld->rightsContext.pPositions = pParts->entities.getVoxelRightsQueries();
        }
        IslandHandler* pWorld = pPlaying != nullptr ? pPlaying->getIslandWorld() : nullptr;
        // Enemies check the room above their spawn position and count themselves into their area.
        enemyAreaCounts.pState = pRespawn;
        pParts->entities.setEnemyServices( pWorld != nullptr ? &pWorld->chunks : nullptr, &enemyAreaCounts );
        pParts->entities.setFluidGrid( pPlaying != nullptr ? pPlaying->pFluid : nullptr );
        pParts->entities.setForestList( pPlaying != nullptr ? &pPlaying->forest : nullptr );
        // The entities' blocking shapes go into the island's voxels as they are made, loaded ones included.
        pParts->entities.setBlockingWorld( pPlaying != nullptr ? pPlaying->voxels.pWorld : nullptr,
                                           pPlaying != nullptr ? &pPlaying->events : nullptr );
        // A false return leaves the bindings made above in place; destroyRuntime clears them.
        if( pPlaying == nullptr ||
            !createIslandCollision( pParts, &pPlaying->events, pWorld != nullptr ? &pWorld->chunks : nullptr ) )
        {
            return false;
        }
        // The island's fluid is loaded and saved with its chunks; a set-up that starts over keeps the one it made.
        if( pFluidSaveState == nullptr && pPlaying->pFluid != nullptr )
        {
            pFluidSaveState =
                FluidSaveHandlerState::create( &pPlaying->serverDefault, pPlaying->pFluid, pIsland->header.islandSize );
            // A failed fluid save state returns false with the collision already created;
            // destroyRuntime still releases that.
            if( pFluidSaveState == nullptr )
            {
                return false;
            }
            fluidPersistence = IslandFluidPersistence( pFluidSaveState );
        }
        // Without the server's metrics session (or its memory) the island plays without metrics.
        metrics.create( pIsland->settings.pAllocator, pIsland->pMetrics, pIsland->settings.pMessaging,
                        pParts->entities.getEntityConfigProvider(), pParts->items.getItemRegistry(), pIsland->island );
        metrics.access.pInventories = pParts->items.getInventoryAccessor();
        metrics.access.pPlayers = &pParts->players;
        ServerEntitySystem* pEntities = pParts->entities.getEntities();
        metrics.achievementEnemies.pEntities = pEntities != nullptr ? &pEntities->getEntitySystem() : nullptr;
        // Achievements reach the boss fight listener only when the metrics were actually created;
        // otherwise it gets null.
        pIsland->bossFightListener.pAchievements = metrics.created ? &metrics.achievements : nullptr;
        pIsland->pIslandMetrics = metrics.getRegistry();
        pParts->playerMetrics.setCollector( metrics.getCollector() );
        return true;
    }

    void LiveIslandPlayingSystems::fillRuntimeContext( IslandRuntimeContext* pContext )
    {
        ServerEntitySystem* pEntities = pParts->entities.getEntities();
        pContext->pEntitySystem = pEntities != nullptr ? &pEntities->getEntitySystem() : nullptr;
        pContext->pPositionProvider = pParts->entities.getPositionProvider();
        pContext->pEntityConfigProvider = pParts->entities.getEntityConfigProvider();
        pContext->pQuestHandler = pIsland->settings.pQuestHandler;
        pContext->pUserRightsAccessor = pParts->players.getUserRightsAccessor();
        pContext->pRecipeAccessor = pParts->items.getRecipeRegistry();
        // Item impacts (a pickup's check and collect) reach the players' inventories and the items.
        pContext->pInventoryAccessor = pParts->items.getInventoryAccessor();
        pContext->pItemAccessor = pParts->items.getItemRegistry();
        // The impact nodes select among the island's entities, colliders and voxels and spawn through its spawner.
        pContext->pSpawner = pParts->entities.getEntitySpawner();
        pContext->pCollSystem = pParts->collision.get();
        pContext->pServerEntities = pEntities;
        IslandHandler* pWorld = pIsland->pPlaying != nullptr ? pIsland->pPlaying->getIslandWorld() : nullptr;
        pContext->pChunks = pWorld != nullptr ? &pWorld->chunks : nullptr;
        // The loot handler is the island's own: the runtime registers it unless the session disables loot.
        bindIslandLoot( &pParts->loot, pIsland, &pParts->entities, &pParts->items );
        runtimeSystems.pIsland = pIsland;
        runtimeSystems.pEntityQueries = &pParts->worldQueries;
        runtimeSystems.pScans = &analysisScans;
        // The collector hears the island's gameplay events before any other handler.
        runtimeSystems.pMetrics = &metrics;
        runtimeSystems.pLootHandler = &pParts->loot.handler;
        runtimeSystems.pEntityEvents = &pParts->entities.entityEvents;
        // Reset on each call, so an island without a Playing state keeps no mining system from a
        // previous entry.
        runtimeSystems.pMiningSystem = nullptr;
        if( pIsland->pPlaying != nullptr )
        {
            IslandPlaying& playing = *pIsland->pPlaying;
            MiningSystemServices& mining = runtimeSystems.miningServices;
            // Reset on each call; bindMiningSystem adds the spawner, event system and voxel world
            // later.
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
        pContext->pSpawner = pParts->entities.getEntitySpawner();
        // The prop placement object lives in the systems and points back at this island and its
        // entities.
        propPlacement.pIsland = pIsland;
        propPlacement.pEntities = &pParts->entities;
        pContext->pPropPlacement = &propPlacement;
        pContext->pItemController = pParts->items.getItemController();
        pContext->pWorldEventSpawner = pIsland->settings.pWorldEventSpawner;
        pContext->pMetrics = metrics.getCollector();
    }

    void LiveIslandPlayingSystems::reportLoadingTime( uint32_t sizeClass, const IslandLoadingTimes& times )
    {
        // Without created metrics nothing is reported.
        if( !metrics.created )
        {
            return;
        }
        // The loading states stamped the first phases on the island, the set-up the others.
        IslandLoadingTimes all = times;
        // For each phase index below IslandLoadingPhase_PlayOnEnter, the times come from the
        // island's record; the times from the argument are kept from that phase on.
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
        ServerEntitySystem* pEntities = pParts->entities.getEntities();
        const uint16_t entityCount = pEntities != nullptr ? pEntities->getEntitySystem().liveEntityCount : 0u;
        // uint8_t( playerCount ) keeps only the low 8 bits, so a count of 300 reports as 44.
        Metrics::reportIslandServerPerformance( metrics.getCollector(), uint8_t( playerCount ), entityCount, sizeClass,
                                                0u, true );
    }

    void LiveIslandPlayingSystems::activateLandingPad()
    {
        IslandPlaying* pPlaying = pIsland != nullptr ? pIsland->pPlaying : nullptr;
        const ComponentCatalogueEntry* pType = findComponentOfTickStep( ComponentTickStep_LandingPad );
        // Needs a Playing state, parts, a created entity system and a registered landing pad
        // component type; otherwise nothing happens.
        if( pPlaying == nullptr || pParts == nullptr || !pParts->entities.isCreated() || pType == nullptr )
        {
            return;
        }
        ComponentUpdateContext context;
        context.pEntitySystem = &pParts->entities.getEntities()->getEntitySystem();
        const ComponentUpdateRange pads = getComponentUpdateRange( context.pEntitySystem, *pType );
        EntityId chosen = InvalidEntityId;
        for( ServerLandingPadComponent* pPad : pads.as< ServerLandingPadComponent >() )
        {
            // The first pad is chosen, then any later pad with socket 0 active replaces it. So the
            // last active pad wins, and the first pad is used if none is active. For pads A
            // (inactive), B (active) and C (active), the choice goes A, then B, then C.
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
        context.blocking = pParts->entities.getWorldBlockingComponents();
        // The blocking wrapper is a local, valid only during the activation below; the context
        // gets null without a voxel world.
        IslandWorldBlocking blocking( pPlaying->voxels.pWorld, &pPlaying->events );
        context.pBlockingIsland = pPlaying->voxels.pWorld != nullptr ? &blocking : nullptr;
        context.pEntityConfig = pParts->entities.getEntityConfigProvider();
        LiveIslandGateways gateways( pIsland, nullptr );
        context.pGateways = &gateways;
        quor::activateLandingPad( pads, context, chosen );
    }

    void LiveIslandPlayingSystems::activateIslandQuests()
    {
        IslandPlaying* pPlaying = pIsland->pPlaying;
        // The set-up bound the island's quest access before the entity system existed, so it reached no quest
        // runtime: bound again now, the theme's island quests that start next find the server's quests.
        if( pPlaying != nullptr )
        {
            pPlaying->setup.pQuests = pParts->quests.getQuestAccess();
        }
        IslandImpacts* pImpacts = pPlaying != nullptr ? pPlaying->runtime.pImpacts : nullptr;
        // Binds at most once per activation: an existing binding, or no created impact system,
        // returns without binding.
        if( pQuestBinding != nullptr || pImpacts == nullptr || !pImpacts->systemCreated )
        {
            return;
        }
        const QuestSaveDataBuffer& legacy = pIsland->header.questSaveData;
        // A stored size larger than the buffer is treated as 0, so nothing is read past the
        // buffer. For example, a size of sizeof( buffer ) + 1 reads no data.
        const uint64_t legacySize = legacy.size <= sizeof( legacy.buffer ) ? legacy.size : 0u;
        pQuestBinding = quest::bindIslandQuests( pIsland->settings.pAllocator, pIsland->settings.pQuestHandler,
                                                 getIslandQuestContext( pIsland->island ), &pImpacts->system,
                                                 &pPlaying->events, legacy.buffer, legacySize, metrics.getCollector() );
    }

    void LiveIslandPlayingSystems::deactivateIslandQuests()
    {
        quest::unbindIslandQuests( pQuestBinding );
        // Cleared so a later activateIslandQuests binds again.
        pQuestBinding = nullptr;
    }

    void LiveIslandPlayingSystems::bindGameplayRuntime( IslandRuntime* pRuntime )
    {
        IslandImpacts* pImpacts = pRuntime != nullptr ? pRuntime->pImpacts : nullptr;
        ImpactSystem* pImpactSystem = pImpacts != nullptr && pImpacts->systemCreated ? &pImpacts->system : nullptr;
        // The characters' quest contexts run their requirements as the island's impacts.
        if( pImpactSystem != pParts->entities.getImpactSystem() )
        {
            // All quests are deactivated whenever the impact system changes, including to or from
            // null.
            pParts->quests.deactivateAll();
        }
        // A null runtime unbinds the entities' impacts, settings, mining and combat actions.
        pParts->entities.bindImpacts( pImpactSystem, pRuntime != nullptr && pIsland->pPlaying != nullptr
                                                         ? pIsland->pPlaying->setup.pSettingsMask
                                                         : nullptr );
        pParts->entities.bindMining( pRuntime != nullptr && pIsland->pPlaying != nullptr ? &pIsland->pPlaying->mining
                                                                                         : nullptr,
                                     pRuntime != nullptr ? getIslandCombatActions( pRuntime ) : nullptr );
    }

    bool LiveIslandPlayingSystems::createEntitySystem()
    {
        const bool created = pParts->createEntities( pIsland );
        // Plants draw their stages from the island's generator as they are made.
        pParts->entities.setRandom( created && pIsland->pPlaying != nullptr ? &pIsland->pPlaying->twister : nullptr );
        return created;
    }

    bool LiveIslandPlayingSystems::createProviders()
    {
        IslandPlaying* pPlaying = pIsland->pPlaying;
        // Providers need a Playing state whose events were created.
        if( pPlaying == nullptr || !pPlaying->eventsCreated )
        {
            return false;
        }
        const IslandState* pState = pIsland->findIslandState();
        if( !pParts->entities.createProviders( &pPlaying->events, pPlaying->setup.pSettingsMask,
                                               pState != nullptr ? pState->islandLevel : 0.0f ) )
        {
            return false;
        }
        // The loot handler goes into the component context only after the providers succeed;
        // destroyProviders clears it before they are destroyed.
        pParts->entities.getComponentContext().pLoot = &pParts->loot.handler;
        return true;
    }

    void LiveIslandPlayingSystems::destroyProviders()
    {
        pParts->entities.getComponentContext().pLoot = nullptr;
        pParts->entities.destroyProviders();
    }

    void LiveIslandPlayingSystems::resetEntrySlotTable()
    {
        pParts->entrySlots.unbind();
    }

    void LiveIslandPlayingSystems::bindEntrySlotTable()
    {
        IslandPlaying* pPlaying = pIsland->pPlaying;
        EntrySlotBindings services;
        // Without a Playing state, the impact system and interaction types keep their defaults.
        if( pPlaying != nullptr )
        {
            IslandImpacts* pImpacts = pPlaying->runtime.pImpacts;
            services.pImpactSystem = pImpacts != nullptr && pImpacts->systemCreated ? &pImpacts->system : nullptr;
            services.pInteractionTypes = pPlaying->runtimeContext.pInteractionTypes;
            services.interactionTypeCount = pPlaying->runtimeContext.interactionTypeCount;
        }
        services.pPositionProvider = pParts->entities.getPositionProvider();
        services.pEntityConfigProvider = pParts->entities.getEntityConfigProvider();
        pParts->entrySlots.bind( services );
    }

    void LiveIslandPlayingSystems::flushIslandContainer()
    {
        // Flushes only when there is a save-data handler and the island has a container.
        if( pIsland->settings.pSaveDataHandler != nullptr && pIsland->hasIslandContainer() )
        {
            pIsland->settings.pSaveDataHandler->flushContainer( pIsland->islandContainerId );
        }
    }

    uint8_t* LiveIslandPlayingSystems::getStoreRequestedFlag( uint32_t clientIndex )
    {
        // Null for a client index of MaxPlayerCount or more.
        return clientIndex < MaxPlayerCount ? &pIsland->clientRecords[ clientIndex ].storeRequested : nullptr;
    }

    IslandPlayingRuntime::IslandPlayingRuntime()
    {
        // The parts are wired by the addresses of sibling members, so the runtime must stay where
        // it is constructed; runIslandPlaying placement-news it into allocator memory.
        items.wire( &entities, &playerMetrics, &players.actionWarnings );
        quests.wire( &entities, &playerMetrics );
        players.wire( &entities, &items, &quests, &playerMetrics );
        entrySlots.init();
    }

    bool IslandPlayingRuntime::createEntities( IslandServer* pIsland )
    {
        // Repeated calls after a success do nothing and report true; items and players are created
        // only once the entities succeed.
        if( entities.isCreated() )
        {
            return true;
        }
        if( !entities.create( pIsland ) )
        {
            return false;
        }
        items.create();
        players.create();
        return true;
    }

    void IslandPlayingRuntime::destroyEntities()
    {
        // Does nothing while the entities have no owner.
        if( entities.getOwner() == nullptr )
        {
            return;
        }
        // Quests are deactivated before the entities they run on are destroyed.
        quests.deactivateAll();
        entities.destroy();
        players.destroy();
        // The inventories saved and released their stacks with the entities: the item services go after them.
        items.destroy();
    }

    IslandPlayingRuntime* findIslandPlayingRuntime( IslandServer* pIsland )
    {
        IslandPlayingRuntime* pRuntime = pIsland->pPlayingRuntime;
        // Null until the runtime's entity system is created, so callers never see a half-built
        // runtime.
        return pRuntime != nullptr && pRuntime->entities.isCreated() ? pRuntime : nullptr;
    }

    bool runIslandPlaying( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument, uint64_t step,
                           bool firstCall )
    {
        if( pIsland->pPlaying == nullptr )
        {
            // Without a Playing state, every phase but Enter has nothing to do and reports done.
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
            // pPlaying points into the runtime, so both pointers are set together and cleared
            // together in releaseIslandPlaying.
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
            pRuntime->systems.pParts = pRuntime;
            pRuntime->tickSystems.pParts = pRuntime;
            pRuntime->tickSystems.pPlaying = &pRuntime->playing;
            pRuntime->tickSystems.pIsland = pIsland;
            pRuntime->offline.pParts = pRuntime;
            pRuntime->offline.pTicks = &pRuntime->tickSystems;
            setup.pOfflineServices = &pRuntime->offline;
            setup.pSaveData = pIsland->settings.pSaveDataHandler;
            setup.universeContainer = pIsland->settings.universeContainerId;
            setup.islandContainer = pIsland->islandContainerId;
            setup.pHeader = &pIsland->header;
            // Only the first start after the generation; a later one (the world loaded again) counts the time since
            // its last save.
            setup.freshlyGenerated = pIsland->generatedByThisInstance != 0u;
            // Cleared right after it is read, so only the first entry after the generation sees it
            // as set.
            pIsland->generatedByThisInstance = 0u;
            setup.island = pIsland->island;
            setup.pSettingsMask = &pIsland->settings.gameplaySettings;
            setup.pQuests = pRuntime->quests.getQuestAccess();
            setup.pTickCounter = &pIsland->tickCounter;
            // The theme is passed only when it is loaded.
            setup.pThemeLoader = pIsland->themeLoader.isLoaded() ? &pIsland->themeLoader : nullptr;
            const IslandClusterNode* pNode = pIsland->pLocation != nullptr ? pIsland->pLocation->getIsland() : nullptr;
            // Modification is forbidden only when the island node is known and disallows player
            // changes.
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
        // Every phase, step and call goes to the Playing state's handler, including the Enter that
        // just allocated it.
        return pIsland->pPlaying->handle( phase, pArgument, step, firstCall );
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
            // Steps above DungeonInjection are clamped to it and start with a first call. A
            // machine standing lower starts at its own step.
            constexpr uint64_t LastReleaseStep = IslandPlayingStep_DungeonInjection;
            uint64_t step = pEntry->step;
            // A first call is used unless the machine is already partway through that step's exit.
            bool firstCall = pEntry->phase != ServerFsmPhase_Exit || pEntry->firstCall;
            if( step > LastReleaseStep )
            {
                step = LastReleaseStep;
                firstCall = true;
            }
            for( ;; )
            {
                // Each exit step is repeated until it reports done, with firstCall false after the
                // first try. The loop then moves down one step until step 0 is done.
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
        // Pointers are cleared before the runtime is taken apart, so nothing reaches it through
        // the island during teardown.
        pIsland->pPlayingRuntime = nullptr;
        pIsland->pPlaying = nullptr;
        // An island that goes without leaving Playing still gives its entities back.
        pRuntime->destroyEntities();
        releaseIslandPlayerTree( &pRuntime->playerTree );
        // Explicit destructor and allocator free, matching the placement new in runIslandPlaying.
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
        // One function-local static serves every island, so anything it holds is shared by all of
        // them.
        static LiveIslandParts s_parts;
        return &s_parts;
    }

    void installLiveIslandParts( IslandServer* pIsland )
    {
        pIsland->pParts = getLiveIslandParts();
    }
}  // namespace quor
