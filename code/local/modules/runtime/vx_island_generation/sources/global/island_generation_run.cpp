/*
 * Fills a generator set-up from the island server's inputs, runs the generation on a
 * "GenerateIsland" thread and stores the generated world into the universe and island save
 * containers. IslandGenerationRun::enter allocates and fills the set-up and starts the thread.
 * execute polls the result the thread publishes, and exit requests a stop while the thread runs,
 * then saves the planet record, joins the thread and frees the set-up. abandon does the same
 * teardown without the save. On the thread, generateIsland clears the fluid, retries generation
 * with fresh seeds under a process-wide mutex and, on success, takes both container locks,
 * universe first. The set-up is shared by both threads: its atomic result is stored before its
 * atomic running flag drops to 0.
 */
#include "vx_island_generation/sources/global/island_generation_run.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/creation_parameter.h"
#include "os/sources/global/os_time.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/clock_seed.h"
#include "vx_fluid/sources/global/fluid_chunk_save.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "quest/sources/global/island_quests.h"
#include "vx_world/sources/global/chunk_entities.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/universe_header.h"

#include <cstring>

namespace quor
{
    const EntityCreationParameterConfig* getGenerationCreationParameterConfig( const IslandGenerationServices& services )
    {
        return services.pCreationParameterConfig != nullptr ? services.pCreationParameterConfig
                                                            : getDefaultCreationParameterConfig();
    }

    // The work buffer allocated in generateIsland is a raw block of GenerationWorkBufferSize bytes
    // that the entity list treats as GenerationWorkBufferEntries entries, so the entries must fit
    // in it.
    static_assert( uint64_t( GenerationWorkBufferEntries ) * sizeof( ChunkEntityEntry ) <= GenerationWorkBufferSize );

    namespace
    {
        // Indices into the inputs' loading-phase start and end arrays; generation marks phase 3
        // and seeds the start of phase 4.
        constexpr uint32_t GenerateIslandLoadingPhase = 3u;
        constexpr uint32_t LoadIslandHeaderLoadingPhase = 4u;

        // The generator keeps sub-island tables of its own that every run shares; runs of several islands take turns.
        Mutex& getGeneratorTablesMutex()
        {
            // Wrapping the mutex in a function-local static lets its create run exactly once, on
            // first use, and C++ makes that initialisation thread-safe even when several
            // generation threads arrive together.
            struct CreatedMutex
            {
                Mutex mutex;
                CreatedMutex() { mutex.create( "IslandGeneratorTables" ); }
            };
            static CreatedMutex s_mutex;
            return s_mutex.mutex;
        }

        // The view points into the node's own array and copies nothing, so it is valid only while
        // the node's list lives.
        IslandDungeonListView viewOf( const ds::DynamicArrayHeader& list )
        {
            return IslandDungeonListView{ list.pData, list.count };
        }

        // A clock supplied in the inputs replaces getTimeNs for the loading-phase timestamps only;
        // generation timing below still uses getTimeNs.
        uint64_t now( const IslandGenerationInputs& inputs )
        {
            return inputs.getNow != nullptr ? inputs.getNow() : getTimeNs();
        }
    }  // namespace

    // Linear search by template id. A null theme or an empty config array gives null, and so does
    // an id no config has; generateIsland then fails with ErrorId_Internal.
    const IslandGenerationConfig* findGenerationConfig( const ServerIslandTheme* pTheme, uint32_t templateId )
    {
        if( pTheme == nullptr || pTheme->generationConfigs.pData == nullptr )
        {
            return nullptr;
        }
        for( uint32_t i = 0u; i < pTheme->generationConfigs.count; ++i )
        {
            if( uint32_t( pTheme->generationConfigs.pData[ i ].templateId ) == templateId )
            {
                return &pTheme->generationConfigs.pData[ i ];
            }
        }
        return nullptr;
    }

    IslandSize getIslandSizeOfClass( UniverseSize sizeClass )
    {
        // For example UniverseSize_Large gives 384 x 256 x 384; every value not listed, known or
        // not, falls to 128 x 128 x 128.
        switch( sizeClass )
        {
        case UniverseSize_Normal:
            return IslandSize{ 256u, 256u, 256u };
        case UniverseSize_Large:
            return IslandSize{ 384u, 256u, 384u };
        case UniverseSize_XLarge:
            return IslandSize{ 512u, 256u, 512u };
        case UniverseSize_XXLarge:
            return IslandSize{ 1024u, 256u, 1024u };
        default:
            return IslandSize{ 128u, 128u, 128u };
        }
    }

    IslandSize selectGenerationIslandSize( const IslandClusterNode* pNode, UniverseSize universeSize )
    {
        if( pNode != nullptr && pNode->overrideIslandSize )
        {
            return getIslandSizeOfClass( pNode->islandSizeOverride );
        }
        return getIslandSizeOfClass( universeSize );
    }

    SubIslandConfig selectSubIslandConfig( const IslandCluster* pCluster, const IslandClusterNode* pNode,
                                           float clusterProgress, IslandWorldGenerator* pGenerator )
    {
        const SubIslandConfig single = { 1u, 1.0f, 0.0f, 0.0f, 0.0f };
        // The checks run in this order, so a node's own override wins even when the cluster or the
        // generator is missing; the blend needs both.
        if( pNode == nullptr )
        {
            return single;
        }
        if( pNode->overrideSubIslandConfig )
        {
            return pNode->subIslandConfig;
        }
        if( pCluster == nullptr || pGenerator == nullptr )
        {
            return single;
        }
        const SubIslandConfigs& configs = pCluster->subIslandConfigs;
        // Any portal link at all, reachable or not, selects the moderate pair; the generator
        // blends start and end at clusterProgress.
        if( pNode->portalLinks.count != 0u )
        {
            return pGenerator->lerpSubIslandConfig( configs.configModerateStart, configs.configModerateEnd,
                                                    clusterProgress );
        }
        return pGenerator->lerpSubIslandConfig( configs.configExtremeStart, configs.configExtremeEnd, clusterProgress );
    }

    void fillIslandGeneratorSetup( IslandGeneratorSetup* pSetup, const IslandGenerationInputs& inputs )
    {
        pSetup->services = inputs.services;
        pSetup->pGenerator = inputs.pGenerator;
        pSetup->islandReference = inputs.island;

        // Each lookup is null when its source is missing; everything below accepts these nulls and
        // falls back to defaults.
        const IslandCluster* pCluster = inputs.pLocation != nullptr ? inputs.pLocation->getCluster() : nullptr;
        const IslandClusterNode* pNode = inputs.pLocation != nullptr ? inputs.pLocation->getIsland() : nullptr;
        const IslandPlanetInfo* pInfo = inputs.pLocation != nullptr ? inputs.pLocation->getPlanetInfo() : nullptr;
        IslandState* pState =
            inputs.pPlanetRecord != nullptr
                ? inputs.pPlanetRecord->findIslandState( inputs.island.clusterId, inputs.island.islandId )
                : nullptr;

        pSetup->placePortals = pNode != nullptr && pNode->placePortals ? 1u : 0u;
        // Without a node the template id is 7; findGenerationConfig must then find a config with
        // that id in the theme, or generation fails.
        pSetup->islandTemplateId = pNode != nullptr ? uint32_t( pNode->islandTemplateId ) : 7u;
        pSetup->dungeonsMandatory = {};
        pSetup->dungeonsOptionalLargeWorld = {};
        pSetup->latecomerDungeonsMandatory = {};
        // Dungeon lists are handed on only in Adventure mode; in other modes, or without a node,
        // the three views stay empty.
        if( pNode != nullptr && inputs.gameplayMode == GameplayMode_Adventure )
        {
            pSetup->dungeonsMandatory = viewOf( pNode->dungeonsMandatory );
            pSetup->dungeonsOptionalLargeWorld = viewOf( pNode->dungeonsOptionalLargeWorld );
            pSetup->latecomerDungeonsMandatory = viewOf( pNode->latecomerDungeonsMandatory );
        }
        // A missing node disables both fallback placements, as does the node's own flag.
        pSetup->disableFallbackLandingPadPlacement =
            pNode == nullptr || pNode->disableFallbackLandingPadPlacement ? 1u : 0u;
        pSetup->disableFallbackPortalPlacement = pNode == nullptr || pNode->disableFallbackPortalPlacement ? 1u : 0u;

        // Without island state the level and progress are 0. The progress must be set before
        // selectSubIslandConfig, which reads it from the set-up.
        pSetup->islandLevel = pState != nullptr ? pState->islandLevel : 0.0f;
        pSetup->clusterProgress = pState != nullptr ? pState->clusterProgress : 0.0f;
        pSetup->subIslandConfig = selectSubIslandConfig( pCluster, pNode, pSetup->clusterProgress, inputs.pGenerator );

        // Only links that lead to an island of the layout are handed on, and at most eight of them.
        pSetup->linkedIslandCount = 0u;
        // Zeroing the whole array keeps slots beyond linkedIslandCount at zero rather than
        // leftover data.
        memset( pSetup->linkedIslands, 0, sizeof( pSetup->linkedIslands ) );
        if( pNode != nullptr && pInfo != nullptr )
        {
            // The capacity test is in the loop condition, so once MaxLinkedIslands entries are
            // filled, the remaining links are not even looked up; a link whose target findIsland
            // cannot resolve uses no slot.
            for( uint32_t i = 0u; i < pNode->portalLinks.count && pSetup->linkedIslandCount < MaxLinkedIslands; ++i )
            {
                const PortalLink& link = pNode->portalLinks.pData[ i ];
                const IslandClusterNode* pTarget = IslandPlanetInfo::findIsland(
                    uint8_t( link.targetCluster ), uint8_t( link.targetIslandId ), pInfo );
                if( pTarget == nullptr )
                {
                    continue;
                }
                LinkedIslandInfo& linked = pSetup->linkedIslands[ pSetup->linkedIslandCount++ ];
                linked.targetClusterId = uint8_t( link.targetCluster );
                linked.targetIslandId = uint8_t( link.targetIslandId );
                linked.isBossIsland = pTarget->isBossIsland ? 1u : 0u;
                linked.forceUnlocked = pTarget->forceUnlocked ? 1u : 0u;
                linked.islandThemeCRC = uint32_t( pTarget->islandThemeCRC );
            }
        }
        // An island without a cluster counts as a dev cluster.
        pSetup->devCluster = pCluster == nullptr || pCluster->isDevCluster ? 1u : 0u;
        pSetup->size = selectGenerationIslandSize( pNode, inputs.universeSize );
    }

    bool IslandGenerationRun::enter( const IslandGenerationInputs& inputs )
    {
        // The phase start is recorded before the Workshop check, so it is stamped even when enter
        // returns false.
        if( inputs.pLoadingStarts != nullptr )
        {
            inputs.pLoadingStarts[ GenerateIslandLoadingPhase ] = now( inputs );
        }
        if( inputs.gameplayMode == GameplayMode_Workshop )
        {
            return false;
        }
        pSetup = newObject< IslandGeneratorSetup >( inputs.services.pAllocator, QUOR_NEW_NAME( IslandGeneratorSetup ) );
        if( pSetup == nullptr )
        {
            return false;
        }
        fillIslandGeneratorSetup( pSetup, inputs );
        // Result and running are published before the thread starts, so execute reports Running
        // from the first poll, and the thread's own stores always come after these.
        pSetup->result.store( GenerationResultRunning, std::memory_order_release );
        pSetup->running.store( 1u, std::memory_order_release );
        // When the thread cannot be created, enter still returns true; execute then finds a
        // finished non-zero result and answers Failed.
        if( !pSetup->thread.create( inputs.services.pAllocator, "GenerateIsland", &runGenerateIslandThread,
                                    ThreadPriority_Normal, GenerationThreadStackSize, -1 ) )
        {
            // Without a thread there is nothing to wait for: the island fails instead of waiting for ever.
            pSetup->running.store( 0u, std::memory_order_release );
            pSetup->result.store( uint8_t( ErrorId_InitializationFailed ), std::memory_order_release );
        }
        else
        {
            pSetup->thread.start( pSetup );
        }
        // The island's quests are removed whether or not the thread was started.
        if( inputs.removeIslandQuests != nullptr )
        {
            inputs.removeIslandQuests( inputs.pQuestContext, getIslandQuestContext( inputs.island ) );
        }
        return true;
    }

    IslandGenerationProgress IslandGenerationRun::execute() const
    {
        if( pSetup == nullptr )
        {
            return IslandGenerationProgress_Failed;
        }
        // Only 0 counts as success: any stored error id, ErrorId_Canceled included, answers
        // Failed.
        const uint8_t result = pSetup->result.load( std::memory_order_acquire );
        if( result == GenerationResultRunning )
        {
            return IslandGenerationProgress_Running;
        }
        return result == 0u ? IslandGenerationProgress_Done : IslandGenerationProgress_Failed;
    }

    bool IslandGenerationRun::exit( const IslandGenerationInputs& inputs, bool firstCall )
    {
        // Only the first call looks at the running flag; a later call goes straight on to the save
        // and the join, which blocks until the thread returns.
        if( firstCall && pSetup != nullptr && pSetup->running.load( std::memory_order_acquire ) != 0u )
        {
            pSetup->thread.stopRequested.store( true );
            return false;
        }
        // Taken without waiting: a thread still storing holds it, and it must not wait for us while we wait for it.
        if( inputs.services.pSaveDataHandler != nullptr )
        {
            {
                // The inner scope releases the universe lock before the flushes below. When the
                // lock cannot be taken, the planet record is left unchanged but both containers
                // are still flushed.
                SaveDataContainerLock lock =
                    inputs.services.pSaveDataHandler->lockContainer( inputs.services.universeContainer, false );
                if( lock.isLocked() && inputs.pPlanetRecord != nullptr )
                {
                    // The force-regenerate flag is cleared and the planet record saved whatever
                    // the generation's result was.
                    inputs.pPlanetRecord->getPlanet()->setIslandForceRegenerate( inputs.island.clusterId,
                                                                                 inputs.island.islandId, false );
                    inputs.pPlanetRecord->save( &lock, inputs.services.pSettingsMask );
                }
            }
            inputs.services.pSaveDataHandler->flushContainer( inputs.services.universeContainer );
            inputs.services.pSaveDataHandler->flushContainer( inputs.services.islandContainer );
        }
        if( pSetup != nullptr )
        {
            // Joining before deleteObject guarantees the thread no longer touches the set-up when
            // it is freed.
            pSetup->thread.join( inputs.services.pAllocator );
            MemoryAllocator::deleteObject( inputs.services.pAllocator, pSetup );
            pSetup = nullptr;
        }
        if( inputs.pLoadingEnds != nullptr )
        {
            const uint64_t t = now( inputs );
            inputs.pLoadingEnds[ GenerateIslandLoadingPhase ] = t;
            // A zero start means phase 4 has not begun; only then does it start at the moment
            // generation ended.
            if( inputs.pLoadingStarts != nullptr && inputs.pLoadingStarts[ LoadIslandHeaderLoadingPhase ] == 0u )
            {
                inputs.pLoadingStarts[ LoadIslandHeaderLoadingPhase ] = t;
            }
        }
        return true;
    }

    void IslandGenerationRun::abandon( MemoryAllocator* pAllocator )
    {
        if( pSetup == nullptr )
        {
            return;
        }
        // generateIsland honours a stop only while clearing the fluid, so past that point the join
        // waits for the thread to finish generating and storing.
        pSetup->thread.stopRequested.store( true );
        pSetup->thread.join( pAllocator );
        MemoryAllocator::deleteObject( pAllocator, pSetup );
        pSetup = nullptr;
    }

    uint32_t runGenerateIslandThread( NativeThread* pThread )
    {
        IslandGeneratorSetup* pSetup = static_cast< IslandGeneratorSetup* >( pThread->pArgument );
        const uint8_t result = generateIsland( pSetup, pThread );
        // Result first, then running, both with release order: a reader that sees running at 0
        // with an acquire load also sees the final result.
        pSetup->result.store( result, std::memory_order_release );
        pSetup->running.store( 0u, std::memory_order_release );
        return 0u;
    }

    namespace
    {
        // Everything one run owns, released in one place whatever step ended it.
        struct GenerationWorld
        {
            // Locals are destroyed after any return from generateIsland, so the destructor frees
            // the work buffer, then the fluid, then the world, whatever step ended the run.
            MemoryAllocator* pAllocator;
            IslandHandler world;
            VoxelFluid* pFluid = nullptr;
            void* pWorkBuffer = nullptr;

            explicit GenerationWorld( MemoryAllocator* pRunAllocator ) : pAllocator( pRunAllocator ) {}
            ~GenerationWorld()
            {
                MemoryAllocator::freeIfSet( pAllocator, pWorkBuffer );
                if( pFluid != nullptr )
                {
                    VoxelFluid::destroy( pAllocator, pFluid );
                }
                world.release();
            }
        };

        // Waits for the container by retrying: the save-data system's own waiting lock blocks while it holds its user
        // lock, so a thread that already holds one container and waits for another that way could block every other
        // locker (the server thread's island saves among them) for good.
        SaveDataContainerLock lockContainerWaiting( SaveDataHandler* pHandler, const SaveContainerId& id )
        {
            // Retries every 1 ms only while the container is in use; success or any other error
            // returns at once, so a missing container does not loop forever.
            constexpr uint64_t RetryNs = 1000000u;
            for( ;; )
            {
                SaveDataContainerLock lock = pHandler->lockContainer( id, false );
                if( lock.isLocked() || lock.getError() != ErrorId_InUse )
                {
                    return lock;
                }
                thread::sleepNs( RetryNs );
            }
        }

        // Answers an ErrorId as a byte, 0 on success. Both locks are locals, so they are released
        // when the function returns, the island lock first as the later-declared one.
        uint8_t storeGeneratedIsland( IslandGeneratorSetup* pSetup, GenerationWorld* pRun, ChunkEntityList* pEntities )
        {
            SaveDataHandler* pHandler = pSetup->services.pSaveDataHandler;
            // Universe first, then island: the order every holder of both takes them in.
            SaveDataContainerLock universeLock = lockContainerWaiting( pHandler, pSetup->services.universeContainer );
            if( !universeLock.isLocked() )
            {
                // A lock that failed while reporting ErrorId_Ok is mapped to ErrorId_Internal, so
                // a failed lock never reads as success.
                return uint8_t( universeLock.getError() != ErrorId_Ok ? universeLock.getError() : ErrorId_Internal );
            }
            SaveDataContainerLock islandLock = lockContainerWaiting( pHandler, pSetup->services.islandContainer );
            if( !islandLock.isLocked() )
            {
                return uint8_t( islandLock.getError() != ErrorId_Ok ? islandLock.getError() : ErrorId_Internal );
            }
            // The island container's blobs are cleared before startSave writes the generated
            // island into it.
            islandLock.clearBlobs();
            // The fluid save state exists only for this one save and is destroyed right after
            // startSave, whether the save succeeded or not.
            FluidSaveHandlerState* pFluidState =
                FluidSaveHandlerState::create( pSetup->services.pAllocator, pRun->pFluid, pSetup->size );
            if( pFluidState == nullptr )
            {
                return uint8_t( ErrorId_Internal );
            }
            IslandFluidPersistence fluid( pFluidState );
            // When the work buffer could not be allocated, the entity list has no entries pointer
            // and no entity list is passed to the save.
            const bool saved = pRun->world.startSave( &islandLock, &universeLock, pSetup->services.pSettingsMask,
                                                      &fluid, pEntities->pEntries != nullptr ? pEntities : nullptr,
                                                      getGenerationCreationParameterConfig( pSetup->services ) );
            FluidSaveHandlerState::destroy( pSetup->services.pAllocator, pFluidState );
            return saved ? uint8_t( ErrorId_Ok ) : uint8_t( ErrorId_Internal );
        }
    }  // namespace

    // Every failure returns before the run locals are created or through their destructor; the
    // returned byte becomes the set-up's result.
    uint8_t generateIsland( IslandGeneratorSetup* pSetup, NativeThread* pThread )
    {
        const ServerIslandTheme* pTheme =
            pSetup->services.pThemeLoader != nullptr ? pSetup->services.pThemeLoader->pTheme : nullptr;
        const IslandGenerationConfig* pConfig = findGenerationConfig( pTheme, pSetup->islandTemplateId );
        if( pConfig == nullptr || pSetup->pGenerator == nullptr || pSetup->services.pIslandHeader == nullptr ||
            pSetup->services.pSaveDataHandler == nullptr )
        {
            return uint8_t( ErrorId_Internal );
        }
        // Declared after the precondition checks, so every later return releases what the run has
        // acquired so far.
        GenerationWorld run( pSetup->services.pAllocator );
        IslandHeader* pHeader = pSetup->services.pIslandHeader;
        pHeader->islandSize = pSetup->size;
        pHeader->islandReference = pSetup->islandReference;
        if( !run.world.init( pSetup->services.pAllocator, pHeader, nullptr ) )
        {
            return uint8_t( ErrorId_OutOfMemory );
        }
        const VoxelFluidCreateResult fluid = VoxelFluid::create( pSetup->services.pAllocator, pSetup->size );
        if( fluid.error != ErrorId_Ok )
        {
            return uint8_t( fluid.error );
        }
        run.pFluid = fluid.clear.pFluid;
        VoxelFluidClear clear = fluid.clear;
        // clear.step answers ErrorId_TimeOut while work remains, so the loop checks for a stop
        // between steps and ends on success or a real error.
        ErrorId cleared = ErrorId_TimeOut;
        while( cleared == ErrorId_TimeOut )
        {
            // The only point where a stop is honoured: past it the run goes on to store a whole island.
            if( pThread != nullptr && pThread->stopRequested.load() )
            {
                traceInfo( "[IslandServer::generateIsland] Stopped before generating.\n" );
                return uint8_t( ErrorId_Canceled );
            }
            cleared = clear.step();
        }
        if( cleared != ErrorId_Ok )
        {
            traceError( "[IslandServer::generateIsland] Clearing the fluid failed (%u).\n", uint32_t( cleared ) );
            return uint8_t( cleared );
        }

        // A failed allocation is not fatal: the entity list then has capacity 0, generation still
        // runs, and the store gets no entity list.
        run.pWorkBuffer = pSetup->services.pAllocator->allocate( GenerationWorkBufferSize, 16u, 0u, "" );
        ChunkEntityList entities{ static_cast< ChunkEntityEntry* >( run.pWorkBuffer ), 0u,
                                  run.pWorkBuffer != nullptr ? GenerationWorkBufferEntries : 0u };
        bool generated = false;
        uint32_t seed = 0u;
        char failedStep[ 192 ] = "";
        for( uint32_t attempt = 1u; attempt <= MaxGenerationRuns && !generated; ++attempt )
        {
            entities.count = 0u;
            // Runs within one second of the clock would repeat the same island and its failure: each run gets a
            // seed of its own.
            const uint32_t clockSeed = getClockSeed();
            // Example: attempt 1 at clock seed 1000 uses 1000; attempt 2 in the same second sees
            // 1000 <= 1000 and uses 1001; attempt 3 with the clock at 1001 uses 1002; once the
            // clock passes the seed, the clock's value is used again.
            seed = attempt > 1u && clockSeed <= seed ? seed + 1u : clockSeed;
            IslandWorldGenerationRequest request{};
            request.pSetup = pSetup;
            request.pWorld = &run.world;
            request.pFluid = run.pFluid;
            request.pWorkBuffer = &entities;
            request.pTheme = pTheme;
            request.pConfig = pConfig;
            request.size = pSetup->size;
            request.islandLevel = pSetup->islandLevel;
            request.clusterProgress = pSetup->clusterProgress;
            request.devCluster = pSetup->devCluster;
            request.seed = seed;
            request.pFailedStep = failedStep;
            request.failedStepCapacity = uint32_t( sizeof( failedStep ) );
            // The start is taken before the mutex, so the traced duration includes the time spent
            // waiting for other islands' runs.
            const uint64_t startNs = getTimeNs();
            {
                // The lock covers only the generator call; the seed, request and trace stay
                // outside it.
                Mutex& tables = getGeneratorTablesMutex();
                tables.lock();
                generated = pSetup->pGenerator->generateIslandWorld( request );
                tables.unlock();
            }
            traceInfo( "[IslandServer::generateIsland] World generation completed in %llu milliseconds\n",
                       static_cast< unsigned long long >( ( getTimeNs() - startNs ) / 1000000u ) );
            // The warning is printed only when another attempt follows; the last failure is
            // reported once, below.
            if( !generated && attempt < MaxGenerationRuns )
            {
                traceWarning( "[IslandServer::generateIsland] Regenerating island.\n" );
            }
        }
        if( !generated )
        {
            // A world that failed its own checks (no portal for a link, a guaranteed dungeon missing) would be kept
            // for good: nothing is stored, and the island ends in its error state.
            traceError( "[IslandServer::generateIsland] Every generation run of the %u x %u x %u island failed; the "
                        "last, with seed %u, because %s. Nothing is stored.\n",
                        pSetup->size.width, pSetup->size.height, uint32_t( pSetup->size.depth ), seed,
                        failedStep[ 0 ] != '\0' ? failedStep : "the generator said no more" );
            return uint8_t( ErrorId_Internal );
        }
        // The count is clamped so the store never reads entries beyond the buffer's capacity.
        if( entities.count > entities.capacity )
        {
            entities.count = entities.capacity;
        }
        // Reaching the store means a world was generated; its result, 0 or an error id, is the
        // thread's result.
        return storeGeneratedIsland( pSetup, &run, &entities );
    }
}  // namespace quor
