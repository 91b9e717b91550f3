/*
 * Runs the island server's Playing state. handle() sends enter phases through enterSlices to
 * enterStep, the execute phase to updateIsland and every other phase to exitStep. Entering walks a
 * fixed series of steps: the memory block, event system and entity system, then the fluid,
 * runtime, save loading, voxel patterns, height maps, save handler, fluid settling, offline
 * growth, analyses, dungeon injection and a save. Each step returns false until it is complete and
 * calls failSetUp on an error it cannot recover from. Exit cases undo the matching enter steps,
 * and the saving state and tick context bound in enterRuntime are cleared before the pieces they
 * point at are destroyed.
 */
#include "vx_island/sources/global/island_playing.h"

#include "entity/sources/global/player_count.h"
#include "vx_world/sources/global/server_bundle.h"

#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "eventsystem/sources/global/event_data.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "os/sources/global/os_time.h"
#include "savedata/sources/global/savedata_handler.h"
#include "component_core/sources/global/day_time_state.h"
#include "vx_island/sources/global/island_fsm.h"
#include "quest/sources/global/island_quests.h"
#include "vx_island/sources/global/island_update.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world/sources/global/voxel_height_map.h"
#include "vx_world/sources/global/clock_seed.h"

#include <bit>
#include <cstring>

namespace quor
{
    namespace
    {
        // Multiplied by the size class's reserved chunk records in getServerDefaultMemorySize; the
        // ServerDefault block built from that size holds the fluid and is the world's chunk
        // allocator.
        constexpr uint64_t ServerDefaultChunkRecordBytes = 34884u;
        // Multiplied by the island's chunk count in getServerDefaultMemorySize.
        constexpr uint64_t ServerDefaultBytesPerChunk = 128u;
        // Added once to every ServerDefault size, whatever the island's size.
        constexpr uint64_t ServerDefaultFixedBytes = 2097720u;
        // Chunk records reserved per size class; an island beyond class 4 reserves none.
        constexpr uint64_t s_chunkReserve[] = { 64u, 512u, 1152u, 3200u, 8192u, 0u };

        // Sets the blocked flag of the mark-as-dirty-for-save event box; if this event system has
        // no such type, nothing changes.
        void setMarkAsDirtyBlocked( EventSystem* pEventSystem, bool blocked )
        {
            EventBox* pBox = pEventSystem->findEventType( MarkAsDirtyForSaveEventData::SignatureCrc );
            if( pBox != nullptr )
            {
                pBox->blocked = blocked;
            }
        }

        // Used when the setup supplies no getter: the header's seconds since the island was last
        // saved.
        uint64_t defaultPassedSeconds( const IslandHeader& header )
        {
            return header.getPassedSecondsSinceLastSave();
        }

        // Offline seconds fed to the crafting stations and to the grow simulation. A freshly
        // generated island gets 0 without asking any getter; otherwise the setup's getter, if
        // present, replaces the header's value.
        uint64_t computePassedSeconds( const IslandPlayingSetup& setup )
        {
            if( setup.freshlyGenerated )
            {
                return 0u;
            }
            uint64_t ( *passed )( const IslandHeader& ) =
                setup.getPassedSeconds != nullptr ? setup.getPassedSeconds : &defaultPassedSeconds;
            return passed( *setup.pHeader );
        }

        // Island area per enemy respawn kind, indexed by kind; enterRuntime builds each analysis
        // configuration from it and enterAnalyses picks each steady step budget from it.
        const IslandArea s_analysisKinds[ EnemyRespawnKindCount ] = { IslandArea_BattleField, IslandArea_CaveFloor,
                                                                      IslandArea_Forest, IslandArea_UnderWater,
                                                                      IslandArea_RandomOnSurface };
    }  // namespace

    // Size of the ServerDefault block: the fluid's own memory, plus reserved chunk records times
    // the record size, plus the chunk count times the per-chunk bytes, plus the fixed part. For
    // size class 1 the record part alone is 512 × 34884 = 17,860,608 bytes. The size class must be
    // at most 5, the reserve table's last index.
    uint64_t getServerDefaultMemorySize( const IslandSize& size )
    {
        const uint32_t sizeClass = Metrics::getIslandSizeClass( size.width, size.height, size.depth );
        return VoxelFluid::computeMemorySize( size ) + s_chunkReserve[ sizeClass ] * ServerDefaultChunkRecordBytes +
               getIslandChunkCount( size ) * ServerDefaultBytesPerChunk + ServerDefaultFixedBytes;
    }

    // A setup clock replaces the system clock here, so the slice budget in enterSlices and every
    // loading-time stamp follow it.
    uint64_t IslandPlaying::now() const
    {
        return setup.getTimeNs != nullptr ? setup.getTimeNs() : getTimeNs();
    }

    // Null when the setup has no theme loader or the loader holds no theme.
    const ServerIslandTheme* IslandPlaying::getTheme() const
    {
        return setup.pThemeLoader != nullptr ? setup.pThemeLoader->pTheme : nullptr;
    }

    // The same classification getServerDefaultMemorySize uses, here from the header's island size;
    // used when reporting loading times and final performance.
    uint32_t IslandPlaying::getSizeClass() const
    {
        const IslandSize& size = setup.pHeader->islandSize;
        return Metrics::getIslandSizeClass( size.width, size.height, size.depth );
    }

    // Copies pointers to the pieces made so far into the saving state and the tick context.
    // enterRuntime calls it last, after the analyses, respawn state and runtime exist, because
    // both structures keep these pointers rather than looking them up later. pUserValue lets the
    // saving code find this object again.
    void IslandPlaying::bindSavingAndTick()
    {
        saving.pIslandWorld = getIslandWorld();
        saving.pSaveData = setup.pSaveData;
        saving.universeContainer = setup.universeContainer;
        saving.islandContainer = setup.islandContainer;
        saving.pFluidSave = setup.pSystems->getFluidSave();
        saving.pChunkEntities = setup.pSystems->getEntitySaveHandler();
        saving.pSettingsMask = setup.pSettingsMask;
        saving.modificationForbidden = setup.modificationForbidden;
        saving.pUserValue = this;

        tickContext.pSystems = setup.pTickSystems;
        tickContext.pFsm = setup.pFsm;
        tickContext.pSaving = &saving;
        tickContext.pEventSystem = &events;
        tickContext.pDayTime = setup.pDayTime;
        tickContext.pRespawn = pRespawn;
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
        {
            tickContext.pAnalyses[ kind ] = pAnalyses[ kind ];
        }
        const IslandThemeLoader* pLoader = setup.pThemeLoader;
        const ServerIslandTheme* pTheme = getTheme();
        tickContext.pThemeLoader = pLoader;
        tickContext.themeLoaded = pTheme != nullptr;
        tickContext.themeLocksDayTime = pTheme != nullptr && pTheme->lockDownDayTime;
        // EnemyRespawnKindCount, one past the last kind, stands for no night spawn when the loader
        // has no night spawn definition.
        tickContext.nightSpawnKind = pLoader != nullptr && pLoader->pNightSpawnDefinition != nullptr
                                         ? uint32_t( pLoader->pNightSpawnDefinition->islandArea )
                                         : EnemyRespawnKindCount;
        tickContext.pSettingsMask = setup.pSettingsMask;
        tickContext.islandSize = setup.pHeader->islandSize;
        tickContext.pTickCounter = setup.pTickCounter;
        // These three stay null when the setup has no copy handlers.
        tickContext.pQuestFinalized = setup.pCopies != nullptr ? &setup.pCopies->questFinalized : nullptr;
        tickContext.pEarnCredits = setup.pCopies != nullptr ? &setup.pCopies->earnCredits : nullptr;
        tickContext.pTrades = setup.pCopies != nullptr ? &setup.pCopies->tradeItems : nullptr;
        tickContext.getTimeNs = setup.getTimeNs;
    }

    // Builds the world and fluid synchronisation states. It fills the block type flags first
    // because the world state receives a pointer to them. It succeeds only when both states exist,
    // so a null pFluid also makes it fail.
    bool IslandPlaying::createVoxelReplication()
    {
        fillBlockTypeFlags( blockTypeFlags, setup.pBlockTypes );
        ServerWorldSynchronizationState::CreateParameters parameters = {};
        parameters.instanceNr = setup.instanceNr;
        parameters.pHeader = setup.pHeader;
        parameters.ppAnalyses = analysisParts;
        // The chunk records are what the "ServerDefault" block is sized for.
        parameters.pWorldAllocator = &serverDefault;
        parameters.pFluid = pFluid;
        parameters.pBlockTypeFlags = blockTypeFlags;
        parameters.gameplayMode = setup.gameplayMode;
        // The same two conditions exitSaveWorld checks to explain why an island that was not
        // stored could not have been changed.
        parameters.modificationDisabled =
            setup.modificationForbidden ||
            hasSessionGameplaySetting( setup.pSettingsMask, SessionGameplaySettingsMask_DisableIslandModification );
        voxels.pFluid = pFluid;
        voxels.pWorld = ServerWorldSynchronizationState::create( setup.pAllocator, parameters );
        // The fluid state is only made over an existing world state and fluid.
        voxels.pFluidSync = voxels.pWorld != nullptr && pFluid != nullptr
                                ? ServerFluidSynchronizationState::create( setup.pAllocator, pFluid )
                                : nullptr;
        return voxels.pWorld != nullptr && voxels.pFluidSync != nullptr;
    }

    // Destroys the fluid state before the world state, reversing their creation, then empties both
    // iterators, which were built over the world state.
    void IslandPlaying::destroyVoxelReplication()
    {
        ServerFluidSynchronizationState::destroy( voxels.pFluidSync );
        ServerWorldSynchronizationState::destroy( voxels.pWorld );
        voxels.pFluidSync = nullptr;
        voxels.pWorld = nullptr;
        voxels.pFluid = nullptr;
        patterns = VoxelPatternIterator{};
        heights = FluidHeightIterator{};
    }

    // Without copy handlers, no gameplay runtime is made and the step still succeeds;
    // pRuntimeSystems is not touched then.
    bool IslandPlaying::createGameplayRuntime()
    {
        if( setup.pCopies == nullptr )
        {
            return true;
        }
        // Starts from an empty context so a re-entry does not reuse pointers from an earlier one.
        runtimeContext = IslandRuntimeContext{};
        runtimeContext.pAllocator = setup.pAllocator;
        runtimeContext.pLuaAllocator = setup.pLuaAllocator;
        if( const ClientServerBundle* pBundle = setup.pClientServerBundle; pBundle != nullptr )
        {
            runtimeContext.pLuaLibrary = pBundle->luaLibrary.get();
            runtimeContext.pGameplayEvents = pBundle->gameplayEvents.get();
            runtimeContext.pDamageSchoolMap = &pBundle->damageSchoolMap;
            // The interaction types the hosts may offer; without them no interaction can be created.
            if( const InteractionTypes* pTypes = pBundle->interactionTypes.get(); pTypes != nullptr )
            {
                runtimeContext.pInteractionTypes = pTypes->types.pData;
                runtimeContext.interactionTypeCount = pTypes->types.count;
            }
        }
        runtimeContext.pEventSystem = &events;
        runtimeContext.pCopyHandlers = setup.pCopies;
        runtimeContext.pEnemySpawnReplacements = pRespawn != nullptr ? &pRespawn->overrides : nullptr;
        runtimeContext.gameplaySettings = setup.pSettingsMask != nullptr ? *setup.pSettingsMask : 0u;
        runtimeContext.gameplayMode = setup.gameplayMode;
        runtimeContext.pMwcRandom = &mwc;
        runtimeContext.pTwister = &twister;
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount && kind < 5u; ++kind )
        {
            runtimeContext.pAnalyses[ kind ] = pAnalyses[ kind ];
        }
        runtimeContext.pVoxelEditor = voxels.pWorld;
        runtimeContext.pPlanetRecord = setup.pPlanetRecord;
        runtimeContext.pLocation = setup.pLocation;
        runtimeContext.pFluidLevels = pFluid;
        // The systems add their own entries after the ones filled above and before the runtime is
        // created from the context.
        setup.pSystems->fillRuntimeContext( &runtimeContext );
        IslandRuntimeSystems* pOwn = setup.pSystems->getRuntimeSystems();
        // The systems' runtime systems are used when they supply them; otherwise this object's own
        // set is used.
        pRuntimeSystems = pOwn != nullptr ? pOwn : &ownRuntimeSystems;
        if( !createIslandRuntime( &runtime, pRuntimeSystems, runtimeContext ) )
        {
            // Cleared on failure so destroyGameplayRuntime treats the runtime as never created.
            pRuntimeSystems = nullptr;
            return false;
        }
        // Bound only after creation succeeds; destroyGameplayRuntime unbinds it before destroying.
        setup.pSystems->bindGameplayRuntime( &runtime );
        return true;
    }

    // A null pRuntimeSystems means no runtime exists, so nothing happens. The systems are unbound
    // before the runtime is destroyed, and the context is cleared afterwards.
    void IslandPlaying::destroyGameplayRuntime()
    {
        if( pRuntimeSystems == nullptr )
        {
            return;
        }
        setup.pSystems->bindGameplayRuntime( nullptr );
        destroyIslandRuntime( &runtime, pRuntimeSystems, runtimeContext );
        pRuntimeSystems = nullptr;
        runtimeContext = IslandRuntimeContext{};
    }

    // Saves only while the saving state has its world and Playing is on the FSM stack; the trace
    // line is written in every case.
    void IslandPlaying::forceSave( const ServerFsm& fsm )
    {
        if( saving.pIslandWorld != nullptr && fsm.isOnStack( IslandFsmState_Playing ) )
        {
            saving.forceSave();
        }
        traceInfo( "[IslandServer::forceSave] Island server saved\n" );
    }

    // A null argument gives dt 0 and no clients to every phase; any phase other than Enter and
    // Execute is treated as leaving a step.
    bool IslandPlaying::handle( uint32_t mode, const IslandFsmArgument* pArgument, uint64_t step, bool firstCall )
    {
        const float dt = pArgument != nullptr ? pArgument->dt : 0.0f;
        switch( mode )
        {
        case ServerFsmPhase_Enter:
            return enterSlices( step, firstCall, dt );
        case ServerFsmPhase_Execute:
            updateIsland( &tickContext, &tickState, pArgument != nullptr ? pArgument->pClients : nullptr, dt );
            return true;
        default:
            return exitStep( step, firstCall, pArgument != nullptr ? pArgument->pClients : nullptr );
        }
    }

    bool IslandPlaying::enterSlices( uint64_t step, bool firstCall, float dt )
    {
        // Steps that do a slice of their work per call on this thread, waiting for nothing: the fluid clear, the
        // chunk load, the voxel patterns, the height maps, the fluid settling, the grow simulation and the
        // analyses. At one slice per update the set-up would follow the update rate rather than the work: the grow
        // simulation's 290 slices alone held a newly arrived player's entity back for 5 s at 60 updates a second.
        // The steps that wait for a lock or another thread keep one call per update.
        const bool sliced = step == IslandPlayingStep_Fluid || step == IslandPlayingStep_LoadIsland ||
                            step == IslandPlayingStep_VoxelPatterns || step == IslandPlayingStep_HeightMaps ||
                            step == IslandPlayingStep_SettleFluid || step == IslandPlayingStep_GrowSimulation ||
                            step == IslandPlayingStep_Analyses;
        // A sliced step repeats within one update until it finishes, reaches SetUpSliceLimit
        // calls, sees a pending FSM transition (such as one queued by failSetUp or a regeneration
        // request) or spends SetUpSliceBudgetNs. Any other step gets exactly one call per update.
        const uint64_t start = now();
        bool first = firstCall;
        float sliceDt = dt;
        for( uint32_t slice = 1u;; ++slice )
        {
            const bool done = enterStep( step, first, sliceDt );
            if( done || !sliced || slice >= SetUpSliceLimit || setup.pFsm == nullptr ||
                setup.pFsm->pPendingTransition != nullptr || now() - start >= SetUpSliceBudgetNs )
            {
                return done;
            }
            // Only the update's first call can be a first call of the step.
            first = false;
            sliceDt = 0.0f;  // the update's time counts once
        }
    }

    // True means the step is complete and the FSM may move on. False means call it again, or,
    // after failSetUp, that the Failed condition is already queued.
    bool IslandPlaying::enterStep( uint64_t step, bool firstCall, float dt )
    {
        switch( step )
        {
        case IslandPlayingStep_EntitySystem:
            // Only the first call does the work. A later call of this step can only follow a
            // failure that has already triggered Failed, so it reports done.
            return !firstCall || enterEntitySystem();
        case IslandPlayingStep_Fluid:
            return enterFluid( firstCall );
        case IslandPlayingStep_Runtime:
            // A failed lock in the first call has already asked to leave.
            return firstCall && enterRuntime();
        case IslandPlayingStep_LoadIsland:
            return enterLoadIsland( firstCall );
        case IslandPlayingStep_VoxelPatterns:
            return enterVoxelPatterns( firstCall );
        case IslandPlayingStep_HeightMaps:
            return enterHeightMaps( firstCall );
        case IslandPlayingStep_SaveHandler:
            return enterSaveHandler();
        case IslandPlayingStep_SettleFluid:
            return enterSettleFluid( firstCall );
        case IslandPlayingStep_GrowSimulation:
            return enterGrowSimulation();
        case IslandPlayingStep_Analyses:
            return enterAnalyses( firstCall, dt );
        case IslandPlayingStep_DungeonInjection:
            return enterDungeonInjection( firstCall );
        case IslandPlayingStep_SaveWorld:
            return enterSaveWorld( firstCall );
        default:
            // The Play step: loading ends here.
            return enterPlay();
        }
    }

    // Triggers the Failed condition on the FSM and returns false so the step never counts as
    // complete; setup.pFsm must be set.
    bool IslandPlaying::failSetUp()
    {
        setup.pFsm->triggerCondition( IslandFsmCondition_Failed );
        return false;
    }

    // Runs once per entry. It clears the loading times and per-entry flags, carves the
    // ServerDefault block and its allocator out of the setup allocator, seeds both random
    // generators, then creates the event system and the entity system, failing the set-up on the
    // first one that cannot be made.
    bool IslandPlaying::enterEntitySystem()
    {
        // A new entry (after regeneration, say) starts from a clean slate.
        for( uint32_t phase = IslandLoadingPhase_PlayOnEnter; phase < IslandLoadingTimes::PhaseCount; ++phase )
        {
            times.start[ phase ] = 0u;
            times.end[ phase ] = 0u;
        }
        craftingAdvanced = false;
        saveAfterInjection = 0u;
        tickState.pCurrentClients = nullptr;
        tickState.playersOnIslandMask = 0u;
        tickState.respawnAnalysisIndex = 0u;
        tickState.delayedDropCount = 0u;
        times.start[ IslandLoadingPhase_PlayOnEnter ] = now();
        // Allocated with 16-byte alignment; the block is recorded only after the allocation
        // succeeds.
        const uint64_t defaultSize = getServerDefaultMemorySize( setup.pHeader->islandSize );
        void* pDefault = setup.pAllocator->allocate( defaultSize, 16u, 0u, "ServerDefault" );
        if( pDefault == nullptr )
        {
            return failSetUp();
        }
        // Kept so exitEntitySystem can free the block and report leaks in it.
        serverDefaultBlock = MemoryRange{ pDefault, defaultSize };
        if( !createNamedMemoryAllocator( &serverDefault, serverDefaultBlock, 0u, "ServerDefaultMemoryAllocator" ) )
        {
            return failSetUp();
        }
        // Both generators start from the same seed.
        const uint32_t seconds = getClockSeed();
        mwc.seed( seconds );
        twister.seed( seconds );
        // Without its memory the island has no event system; it cannot be played.
        if( !createIslandEventSystem( &events, setup.pAllocator ) )
        {
            return failSetUp();
        }
        // Lets exitEntitySystem destroy the event system only if it was created.
        eventsCreated = true;
        // Loading and the initial voxel patterns must not mark anything dirty.
        setMarkAsDirtyBlocked( &events, true );
        if( !setup.pSystems->createEntitySystem() )
        {
            return failSetUp();
        }
        return true;
    }

    // The first call creates the providers and the fluid inside the ServerDefault block and
    // returns false. Each later call advances the fluid clear until it no longer times out.
    bool IslandPlaying::enterFluid( bool firstCall )
    {
        if( firstCall )
        {
            if( !setup.pSystems->createProviders() )
            {
                return failSetUp();
            }
            times.start[ IslandLoadingPhase_CreateVoxelFluid ] = now();
            const VoxelFluidCreateResult created = VoxelFluid::create( &serverDefault, setup.pHeader->islandSize );
            if( created.error != ErrorId_Ok )
            {
                return failSetUp();
            }
            fluidClear = created.clear;
            // Set as soon as the fluid exists, so the Fluid exit step can destroy it even if the
            // clear never finished.
            pFluid = created.clear.pFluid;
            return false;
        }
        if( fluidClear.step() == ErrorId_TimeOut )
        {
            return false;
        }
        times.stampPhase( IslandLoadingPhase_CreateVoxelFluid, now() );
        return true;
    }

    // A single call creates one analysis per respawn kind, then the voxel replication, the respawn
    // state drawing on the twister, and the systems' and gameplay runtimes. It then checks that
    // the universe container can be locked before binding the saving state and the tick.
    bool IslandPlaying::enterRuntime()
    {
        times.start[ IslandLoadingPhase_Runtime ] = now();
        const IslandSize& size = setup.pHeader->islandSize;
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
        {
            pAnalyses[ kind ] =
                IslandAnalysis::create( setup.pAllocator, getIslandAnalysisConfig( s_analysisKinds[ kind ], size ),
                                        IslandAnalysisClusterDensity );
            if( pAnalyses[ kind ] == nullptr )
            {
                return failSetUp();
            }
        }
        // createVoxelReplication hands analysisParts to the world state, so this array must be
        // filled before that call.
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
        {
            analysisParts[ kind ] = pAnalyses[ kind ];
        }
        if( !createVoxelReplication() )
        {
            return failSetUp();
        }
        pRespawn = EnemyRespawnState::create( setup.pAllocator, &twister, size, EnemyRespawnTuningFactor );
        if( pRespawn == nullptr || !setup.pSystems->createRuntime( pRespawn ) || !createGameplayRuntime() )
        {
            return failSetUp();
        }
        // Only checks that the universe container is available; the lock is released straight
        // away.
        SaveDataContainerLock lock = setup.pSaveData->lockContainer( setup.universeContainer, false );
        if( !lock.isLocked() )
        {
            traceError( "[Server] could not lock universe container. Error: %s\n", getErrorText( lock.getError() ) );
            return failSetUp();
        }
        lock.unlock();
        bindSavingAndTick();
        times.stampPhase( IslandLoadingPhase_Runtime, now() );
        return true;
    }

    // Locks the island container on every call. The first call starts the load and returns false;
    // if the start fails, it asks for a newly generated island instead of failing. Later calls
    // continue the load until it stops timing out.
    bool IslandPlaying::enterLoadIsland( bool firstCall )
    {
        SaveDataContainerLock lock = setup.pSaveData->lockContainer( setup.islandContainer, false );
        if( !lock.isLocked() )
        {
            traceError( "[Server] could not lock island container. Error: %s\n", getErrorText( lock.getError() ) );
            return failSetUp();
        }
        if( firstCall )
        {
            times.start[ IslandLoadingPhase_LoadingIsland ] = now();
            const uint32_t tick = setup.pTickCounter != nullptr ? *setup.pTickCounter : 0u;
            if( getIslandWorld()->startLoad( &loadState, &lock, setup.pSystems->getFluidLoad(),
                                             setup.pSystems->getEntitySaveHandler(), &events, tick ) != ErrorId_Ok )
            {
                setup.pFsm->triggerCondition( IslandFsmCondition_Generate );
            }
            return false;
        }
        const ErrorId result = getIslandWorld()->load( &loadState, &lock );
        // Released after each slice of the load, before the result is checked.
        lock.unlock();
        if( result == ErrorId_TimeOut )
        {
            return false;
        }
        times.stampPhase( IslandLoadingPhase_LoadingIsland, now() );
        if( result != ErrorId_Ok )
        {
            // A save that cannot be read is replaced by a new island.
            setup.pFsm->triggerCondition( IslandFsmCondition_Generate );
            return false;
        }
        return true;
    }

    // The first call builds the pattern iterator over the world's blocking components. Later calls
    // apply patterns until none time out, then enable dirty marking, activate the landing pad and
    // island quests, and start the default quests for the theme.
    bool IslandPlaying::enterVoxelPatterns( bool firstCall )
    {
        if( firstCall )
        {
            patterns = makeVoxelPatternIterator( setup.pSystems->getWorldBlockingComponents(), voxels.pWorld );
            return false;
        }
        if( applyInitialVoxelPatterns( &patterns ) == ErrorId_TimeOut )
        {
            return false;
        }
        times.stampPhase( IslandLoadingPhase_VoxelPatterns, now() );
        // From here on, changes are marked dirty for saving; the loaded data and the initial
        // patterns were not marked.
        setMarkAsDirtyBlocked( &events, false );
        setup.pSystems->activateLandingPad();
        setup.pSystems->activateIslandQuests();
        if( setup.pQuests != nullptr )
        {
            startIslandDefaultQuests( setup.pQuests, getTheme(), setup.island );
        }
        times.stampPhase( IslandLoadingPhase_Quests, now() );
        return true;
    }

    // The first call resets the height map over the world's chunk box and starts the iterator at
    // 0. Each call, the first included, advances it until initFluidAndHeightMaps reports done, and
    // then the fluid is pushed into the clients' chunk synchronisation.
    bool IslandPlaying::enterHeightMaps( bool firstCall )
    {
        if( firstCall )
        {
            ServerWorldSynchronizationState* pWorld = voxels.pWorld;
            pWorld->pHeightMap->reset( pWorld->world.chunks.boxMin, pWorld->world.chunks.boxMax );
            heights = FluidHeightIterator{ pWorld, 0u };
        }
        if( !initFluidAndHeightMaps( &heights ) )
        {
            return false;
        }
        voxels.pFluidSync->updateClientChunks( pFluid );
        times.stampPhase( IslandLoadingPhase_HeightMaps, now() );
        return true;
    }

    // This step can run many times, because a busy island container returns false and the whole
    // step runs again. So the entry slot table is reset and rebound on every call, while the
    // crafting advance and the handler registration are guarded to happen once.
    bool IslandPlaying::enterSaveHandler()
    {
        IslandPlayingSystems* pSystems = setup.pSystems;
        pSystems->resetEntrySlotTable();
        pSystems->bindEntrySlotTable();
        // Once per set-up, however often a busy container makes the step start over.
        if( !craftingAdvanced )
        {
            OfflineTimeSimulation::advanceCraftingStations( setup.pOfflineServices, computePassedSeconds( setup ) );
            craftingAdvanced = true;
        }
        SaveDataContainerLock lock = setup.pSaveData->lockContainer( setup.islandContainer, false );
        if( !lock.isLocked() )
        {
            traceError( "[islandserver] could not lock island container. error: %s\n",
                        getErrorText( lock.getError() ) );
            return false;
        }
        if( pSystems->hidesNightEnemiesBeforePortal() )
        {
            // Touched only when the systems hide night enemies before the portal; otherwise
            // nightSpawnsEnabled keeps its value.
            pRespawn->nightSpawnsEnabled = pSystems->hasSwitchIslandOrActivatedPortal() ? 1u : 0u;
        }
        saveHandler.pMarker = pSystems->getEntityChunkMarker();
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            // One store-requested flag per client slot, read by the save handler.
            saveHandler.pStoreRequested[ client ] = pSystems->getStoreRequestedFlag( client );
        }
        if( !saveHandlerBound )
        {
            events.addHandler( &saveHandler );
            saveHandlerBound = true;
        }
        // The grow simulation in the next sliced step starts from the beginning.
        offline.reset();
        lock.unlock();
        return true;
    }

    // The first call sets the settle scan over the whole island, from the origin to its size, and
    // returns false. Later calls step it: a time-out waits, Ok completes, and any other error
    // fails the set-up.
    bool IslandPlaying::enterSettleFluid( bool firstCall )
    {
        if( firstCall )
        {
            times.start[ IslandLoadingPhase_VaporizeFluid ] = now();
            const IslandSize& size = setup.pHeader->islandSize;
            settleScan.init( pFluid, &getIslandWorld()->chunks, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f },
                             Vector3{ float( size.width ), float( size.height ), float( size.depth ), 0.0f },
                             FluidSettleRemoval, FluidSettleThreshold );
            return false;
        }
        switch( settleScan.step() )
        {
        case ErrorId_TimeOut:
            return false;
        case ErrorId_Ok:
            times.stampPhase( IslandLoadingPhase_VaporizeFluid, now() );
            return true;
        default:
            return failSetUp();
        }
    }

    // Has no first-call branch: every call rebuilds the inputs and steps the offline simulation
    // until it reports done. The passed seconds come from the same computation the crafting
    // advance used.
    bool IslandPlaying::enterGrowSimulation()
    {
        OfflineTimeInputs inputs = {};
        const ServerIslandTheme* pTheme = getTheme();
        inputs.themeLocksDayTime = pTheme != nullptr && pTheme->lockDownDayTime;
        inputs.themeDayTime = pTheme != nullptr ? pTheme->dayTime : 0.0f;
        inputs.settingsLockDayTime =
            hasSessionGameplaySetting( setup.pSettingsMask, SessionGameplaySettingsMask_LockDownDayTime );
        inputs.disableGrowing =
            hasSessionGameplaySetting( setup.pSettingsMask, SessionGameplaySettingsMask_DisableGrowing );
        inputs.passedSeconds = computePassedSeconds( setup );
        inputs.dayLengthSeconds = DayLengthSeconds;
        if( !offline.step( setup.pAllocator, setup.pOfflineServices, inputs, setup.pDayTime ) )
        {
            return false;
        }
        times.stampPhase( IslandLoadingPhase_GrowSimulation, now() );
        return true;
    }

    // Every call updates every analysis with dt; enterSlices passes the update's dt only to its
    // first slice and 0 to the rest. Once all analyses are finished, each gets its steady step
    // budget for play.
    bool IslandPlaying::enterAnalyses( bool firstCall, float dt )
    {
        if( firstCall )
        {
            times.start[ IslandLoadingPhase_IslandAnalysis ] = now();
        }
        bool finished = true;
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
        {
            setup.pSystems->updateAnalysis( kind, pAnalyses[ kind ], dt );
            // The update call comes before the test, so each analysis keeps being updated even
            // after an earlier one is found unfinished.
            finished = finished && pAnalyses[ kind ]->isFinished();
        }
        if( !finished )
        {
            return false;
        }
        for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
        {
            pAnalyses[ kind ]->setStepBudget( getIslandAnalysisSteadyStepBudget( s_analysisKinds[ kind ] ) );
        }
        times.stampPhase( IslandLoadingPhase_IslandAnalysis, now() );
        return true;
    }

    // The systems step the injection and may set saveAfterInjection, which the SaveWorld step
    // reads next.
    bool IslandPlaying::enterDungeonInjection( bool firstCall )
    {
        if( !setup.pSystems->stepDungeonInjection( firstCall, &saveAfterInjection ) )
        {
            return false;
        }
        times.stampPhase( IslandLoadingPhase_Step10, now() );
        return true;
    }

    // The first call writes the universe state if the injection asked for a save, then returns
    // false. Later calls wait for the island container lock, flush the container once if asked,
    // and clear the request.
    bool IslandPlaying::enterSaveWorld( bool firstCall )
    {
        if( firstCall )
        {
            if( saveAfterInjection != 0u )
            {
                // What the injection changed is written out whole.
                saving.writeUniverseState( ForcedSaveTime );
            }
            return false;
        }
        if( !saving.lockIslandContainer() )
        {
            return false;
        }
        if( saveAfterInjection != 0u )
        {
            setup.pSystems->flushIslandContainer();
            saveAfterInjection = 0u;
        }
        times.end[ IslandLoadingPhase_SaveWorld ] = now();
        return true;
    }

    // PlayOnEnter was started in enterEntitySystem, so this stamp spans the whole set-up; all
    // phase times are then reported by size class.
    bool IslandPlaying::enterPlay()
    {
        times.stampPhase( IslandLoadingPhase_PlayOnEnter, now() );
        setup.pSystems->reportLoadingTime( getSizeClass(), times );
        return true;
    }

    // Undoes what the matching enter step made and returns true when finished. Only LoadIsland and
    // SaveWorld can take more than one call.
    bool IslandPlaying::exitStep( uint64_t step, bool firstCall, ClientSlot* pClients )
    {
        IslandPlayingSystems* pSystems = setup.pSystems;
        switch( step )
        {
        case IslandPlayingStep_Play:
            // Counts players from the mask's low four bits.
            pSystems->reportFinalPerformance( uint32_t( std::popcount( tickState.playersOnIslandMask & 0xFu ) ),
                                              getSizeClass() );
            // Only clients flagged on the island whose current island is this one are removed; a
            // null client array skips the loop.
            for( uint32_t client = 0u; pClients != nullptr && client < MaxPlayerCount; ++client )
            {
                if( pClients[ client ].has( ClientSlotFlags_OnIsland ) &&
                    pClients[ client ].currentIsland == setup.island )
                {
                    pSystems->removePlayer( client );
                }
            }
            return true;
        case IslandPlayingStep_SaveWorld:
            return exitSaveWorld( firstCall, pClients );
        case IslandPlayingStep_DungeonInjection:
            pSystems->joinDungeonInjection();
            return true;
        case IslandPlayingStep_SaveHandler:
            if( saveHandlerBound )
            {
                events.removeListener( &saveHandler );
                saveHandlerBound = false;
            }
            pSystems->resetEntrySlotTable();
            return true;
        case IslandPlayingStep_VoxelPatterns:
            pSystems->deactivateIslandQuests();
            return true;
        case IslandPlayingStep_LoadIsland:
            if( firstCall )
            {
                // The first call resets the cursor and empties the queued destroy requests. Later
                // calls destroy entities in slices until one no longer times out.
                destroyCursor = 0u;
                // The queued requests name this island's voxels and entities.
                destroyRequests.count = 0u;
                return false;
            }
            return pSystems->destroyEntitiesStep( &destroyCursor ) != ErrorId_TimeOut;
        case IslandPlayingStep_Runtime:
            exitRuntime();
            return true;
        case IslandPlayingStep_Fluid:
            if( pFluid != nullptr )
            {
                // Returned to the ServerDefault allocator before the EntitySystem exit step frees
                // that block.
                VoxelFluid::destroy( &serverDefault, pFluid );
                pFluid = nullptr;
            }
            pSystems->destroyProviders();
            return true;
        case IslandPlayingStep_EntitySystem:
            exitEntitySystem();
            return true;
        default:
            return true;
        }
    }

    // The first call stores the player entity of each client whose current island is this one,
    // without the OnIsland check Play uses, and resets the final-save state. The calls that follow
    // write, lock, follow the writes and trace the outcome, with each stage remembered across
    // calls.
    bool IslandPlaying::exitSaveWorld( bool firstCall, ClientSlot* pClients )
    {
        if( firstCall )
        {
            for( uint32_t client = 0u; pClients != nullptr && client < MaxPlayerCount; ++client )
            {
                if( pClients[ client ].currentIsland == setup.island )
                {
                    setup.pSystems->storePlayerEntity( client );
                }
            }
            finalSaveStarted = false;
            finalSaveWritten = false;
            finalSaveWaits = 0u;
            finalSaveFollowing = false;
        }
        if( !finalSaveStarted )
        {
            // Everything that changed since the last time-driven write goes out before the island unloads; a
            // universe container that is only busy for the moment is waited for rather than losing the changes.
            finalSaveWritten = saving.writeUniverseState( ForcedSaveTime );
            if( !finalSaveWritten && saving.wasUniverseBusy() )
            {
                // While the universe container stays busy, up to FinalSaveStartRetryLimit calls
                // retry the write; after that the exit goes on without it.
                if( finalSaveWaits < FinalSaveStartRetryLimit )
                {
                    ++finalSaveWaits;
                    return false;
                }
                traceError( "[islandserver] universe container stayed in use, the island is left unsaved\n" );
            }
            finalSaveStarted = true;
        }
        if( !finalSaveFollowing )
        {
            if( !saving.lockIslandContainer() )
            {
                return false;
            }
            finalSaveFollowing = true;
            // Created once, after the island container lock: one follower for the universe
            // container, then one for the island container.
            finalWrites[ 0 ] = SaveDataWriteFollower{ saving.universeContainer };
            finalWrites[ 1 ] = SaveDataWriteFollower{ saving.islandContainer };
        }
        // The operator sees whether what the players changed here went to the containers: only once their writes
        // reached the disk (a full disk shows only then).
        bool stored = finalSaveWritten && saving.lastIslandLockError == ErrorId_Ok &&
                      saving.lastIslandSaveError == ErrorId_Ok && saving.pSaveData != nullptr;
        ErrorId writeError = ErrorId_Ok;
        // Skipped entirely when something already failed. A Busy write returns false so the same
        // follower is checked on the next call; any state other than Written ends the loop with
        // stored false.
        for( uint32_t index = 0u; stored && index < 2u; ++index )
        {
            const SaveDataWriteState state = finalWrites[ index ].follow( saving.pSaveData, &writeError );
            if( state == SaveDataWriteState::Busy )
            {
                return false;
            }
            stored = state == SaveDataWriteState::Written;
        }
        // The trace depends on the outcome: stored; not storable because changes are forbidden; a
        // write error; or unstored for another reason.
        const IslandReference island = setup.island;
        if( stored )
        {
            traceInfo( "[islandserver] Island 0x%02x in cluster 0x%02x on planet 0x%02x is stored and unloaded.\n",
                       island.islandId, island.clusterId, island.planetId );
        }
        else if( setup.modificationForbidden ||
                 hasSessionGameplaySetting( setup.pSettingsMask, SessionGameplaySettingsMask_DisableIslandModification ) )
        {
            traceInfo( "[islandserver] Island 0x%02x in cluster 0x%02x on planet 0x%02x is unloaded; players cannot "
                       "change it, so it is never stored.\n",
                       island.islandId, island.clusterId, island.planetId );
        }
        else if( writeError != ErrorId_Ok )
        {
            traceWarning( "[islandserver] Island 0x%02x in cluster 0x%02x on planet 0x%02x is unloaded without being "
                          "stored: its containers could not be written (%s).\n",
                          island.islandId, island.clusterId, island.planetId, getErrorText( writeError ) );
        }
        else
        {
            traceWarning( "[islandserver] Island 0x%02x in cluster 0x%02x on planet 0x%02x is unloaded without being "
                          "stored.\n",
                          island.islandId, island.clusterId, island.planetId );
        }
        return true;
    }

    // Reverses enterRuntime: the gameplay runtime, the systems' runtime and the respawn state go
    // first. The saving state and tick context are cleared before the replication and analyses
    // they point at are destroyed.
    void IslandPlaying::exitRuntime()
    {
        destroyGameplayRuntime();
        setup.pSystems->destroyRuntime();
        EnemyRespawnState::destroy( pRespawn );
        pRespawn = nullptr;
        // Nothing may reach the released pieces through the save or the tick any more.
        saving.pIslandWorld = nullptr;
        saving.saving = 0u;
        tickContext = IslandTickContext{};
        destroyVoxelReplication();
        // Counts down from the last kind to 0, skipping analyses that were never created.
        for( uint32_t kind = EnemyRespawnKindCount; kind-- > 0u; )
        {
            if( pAnalyses[ kind ] != nullptr )
            {
                IslandAnalysis::destroy( setup.pAllocator, pAnalyses[ kind ] );
                pAnalyses[ kind ] = nullptr;
            }
        }
    }

    // The last exit step: the entity system, then the event system if one was created, then the
    // ServerDefault block. Leaks are reported only when its allocator was actually set up.
    void IslandPlaying::exitEntitySystem()
    {
        setup.pSystems->destroyEntitySystem();
        if( eventsCreated )
        {
            destroyIslandEventSystem( &events, setup.pAllocator );
            eventsCreated = false;
        }
        if( serverDefaultBlock.pData != nullptr )
        {
            if( serverDefault.region.pData != nullptr )
            {
                reportAllocatorLeaks( &serverDefault );
            }
            // Freed after the Fluid exit step has returned the fluid to this block's allocator.
            setup.pAllocator->free( serverDefaultBlock.pData, 0u );
            serverDefaultBlock = MemoryRange{};
        }
    }
}  // namespace quor
