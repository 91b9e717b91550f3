/*
 * Runs one simulation tick of an island. updateIsland walks every step in the order of
 * IslandTickStep and announces each one through IslandTickSystems::beginStep before doing that
 * step's work. Island-level work is done either by the helpers below or by the systems directly,
 * and the per-component work goes through updateComponents, mostly in contiguous ranges of steps.
 * The three event copy lists (finalized quests, earned credits, trades) are drained each tick with
 * their count reset to zero. IslandTickState carries the client slots, the players mask, the
 * respawn rotation index and the delayed-drop buffer from one tick to the next.
 */
#include "vx_island/sources/global/island_tick.h"

#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/player_count.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "player_control/sources/global/npc_trade.h"
#include "component_core/sources/global/day_time_state.h"
#include "vx_island/sources/global/island_fsm.h"
#include "vx_island/sources/global/island_saving.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Indexed by the step's value: the enum starts at 1, so slot 0 is the empty name, and the
        // size Count + 1 lets PerformanceMetric (equal to Count) reach the last entry.
        const char* const s_stepNames[ IslandTickStep_Count + 1u ] = {
            "",
            "StartTime",
            "KeepClients",
            "WorldEvent",
            "Players",
            "PlayerSpawn",
            "Save",
            "Fluids",
            "NightEnemyMessage",
            "DayTime",
            "ScriptLevels",
            "TutorialAchievement",
            "EarnedCredits",
            "Trades",
            "DiscoverComponent",
            "DayTimeComponent",
            "NPCControlComponent",
            "QuestGiverComponent",
            "ServerGiftingComponent",
            "PlayerInventoryComponent",
            "EnemyServerControlComponent",
            "ServerInventorySpawnerComponent",
            "HistoryBufferComponent",
            "SqrTriggerComponent",
            "ServerQuestTriggerComponent",
            "LifeTimeComponent",
            "ServerMiningComponent",
            "World Blocking Component",
            "Basic BT Host",
            "ServerLootDropComponent",
            "ServerLootEntityComponent",
            "ServerInteractionComponent",
            "Collision Component",
            "ProjectileComponent",
            "TalentLineComponent",
            "ServerCraftingComponent",
            "ServerEnvironmentRequirementComponent",
            "ServerSwitchIslandComponent",
            "ServerPortalComponent",
            "ServerGrowComponent",
            "ServerFluidSourceComponent",
            "ServerIslandMetaData",
            "ClientVisibility",
            "DestroyRequests",
            "DelayedDrops",
            "CollisionSystem",
            "CombatActions",
            "DispatchEvents",
            "Impacts",
            "ImpactComponent",
            "DispatchEventsAgain",
            "ServerPlayerControlComponent",
            "ServerLandingPadComponent",
            "ServerPacifyComponent",
            "SendTransportBufferComponent",
            "MetricsState",
            "LuaGarbage",
            "Analyses",
            "EnemyRespawn",
            "PerformanceMetric",
        };

        bool hasSetting( const IslandTickContext& context, uint32_t bit )
        {
            // Tests one bit of the session's gameplay settings mask held by the context.
            return hasSessionGameplaySetting( context.pSettingsMask, bit );
        }

        void runComponents( const IslandTickContext& context, IslandTickStep step, const IslandTickFrame& frame )
        {
            // beginStep comes first so an observer counts the component work toward this step.
            context.pSystems->beginStep( step );
            context.pSystems->updateComponents( step, frame );
        }

        void runComponentRange( const IslandTickContext& context, IslandTickStep first, IslandTickStep last,
                                const IslandTickFrame& frame )
        {
            // The bounds are inclusive and depend on the enum being contiguous. For example,
            // Discover (14) through LootEntity (30) runs 17 steps.
            for( uint32_t step = first; step <= last; ++step )
            {
                runComponents( context, IslandTickStep( step ), frame );
            }
        }

        void runFluids( const IslandTickContext& context, const IslandTickState& state, uint32_t tick )
        {
            // Gathers the voxel positions of the players on the island for the fluid simulation.
            FluidPlayerPositions players;
            // Zeroing leaves every slot that is skipped below marked as not present.
            memset( &players, 0, sizeof( players ) );
            // Without client slots, no player is present and the fluids still step.
            if( state.pCurrentClients != nullptr )
            {
                for( uint32_t slot = 0u; slot < MaxPlayerCount; ++slot )
                {
                    // A zero handle marks an empty client slot.
                    if( state.pCurrentClients[ slot ].handle == 0u )
                    {
                        continue;
                    }
                    // A slot counts as present only when the provider returns a position for this
                    // tick.
                    players.present[ slot ] =
                        context.pSystems->getPlayerVoxelPosition( slot, tick, players.position[ slot ] ) ? 1u : 0u;
                }
            }
            context.pSystems->simulateFluidStep( players, tick );
        }

        void postNightEnemyMessage( const IslandTickContext& context )
        {
            // The flag acts as a latch: once night spawns are enabled, the message is never posted
            // again. The null check on pRespawn comes first so the dereference after it is never
            // reached with a null pointer.
            if( context.pRespawn == nullptr || context.pRespawn->nightSpawnsEnabled != 0u ||
                !context.pSystems->hidesNightEnemiesBeforePortal() || !context.pSystems->isAnyPortalActivated() )
            {
                return;
            }
            // The latch is set even without an event system, so the switch happens exactly once
            // whether or not the message can be posted.
            context.pRespawn->nightSpawnsEnabled = 1u;
            if( context.pEventSystem != nullptr )
            {
                ShowGameplayMessageEventData message = {};
                message.playerEntityId = 0xFFFFu;
                message.messageType = EnableDivizirodsMessageType;
                message.userData = 0u;
                context.pEventSystem->postEventData( message, UnknownEventSourceName );
            }
        }

        void advanceDayTime( const IslandTickContext& context, float dt )
        {
            // Time stands still when either the theme or the session's lock setting says so.
            updateIslandDayTime( context.pDayTime,
                                 context.themeLocksDayTime ||
                                     hasSetting( context, SessionGameplaySettingsMask_LockDownDayTime ),
                                 dt );
        }

        void unlockTutorialAchievement( const IslandTickContext& context )
        {
            // Any tutorial quest finalized since the last tick gives the achievement to every slot
            // whose player has finished all tutorial quests.
            QuestFinalizedEventCopyHandler* pList = context.pQuestFinalized;
            if( pList == nullptr )
            {
                return;
            }
            bool tutorialFinished = false;
            for( uint64_t i = 0u; i < pList->count; ++i )
            {
                // Only whether at least one entry was a tutorial matters, not how many.
                tutorialFinished = tutorialFinished || pList->pEntries[ i ].wasTutorial;
            }
            if( tutorialFinished )
            {
                for( uint32_t slot = 0u; slot < MaxPlayerCount; ++slot )
                {
                    if( context.pSystems->hasFinishedTutorial( slot ) )
                    {
                        context.pSystems->reportAchievement( slot, TutorialAchievementId );
                        traceInfo( "Unlock Tutorial Achievement\n" );
                    }
                }
            }
            // The list is emptied even when no entry was a tutorial, so entries never carry over
            // into the next tick.
            pList->count = 0u;
        }

        void payEarnedCredits( const IslandTickContext& context )
        {
            // Adds each earned amount to the player's credits and posts the resulting change.
            EarnCreditsEventCopyHandler* pList = context.pEarnCredits;
            if( pList == nullptr )
            {
                return;
            }
            for( uint64_t i = 0u; i < pList->count; ++i )
            {
                const EarnCreditsEventData& earned = pList->pEntries[ i ];
                uint16_t playerEntityId = 0xFFFFu;
                // Entities without player credits are skipped; their entries are still dropped by
                // the reset below.
                uint32_t* pCredits = context.pSystems->findPlayerCredits( earned.entityId, &playerEntityId );
                if( pCredits == nullptr )
                {
                    continue;
                }
                const uint32_t before = *pCredits;
                *pCredits = addCreditsSaturated( before, earned.credits );
                // The change reported is how far the stored value actually moved, so it can be
                // smaller than earned.credits when the addition is capped. For example, if before
                // is 100 and the value after the addition is 150, the event carries 50.
                const uint32_t added = *pCredits - before;
                if( context.pEventSystem != nullptr )
                {
                    CreditsChangedEventData changed = {};
                    changed.playerEntityId = playerEntityId;
                    changed.change = added;
                    changed.isPositiv = true;
                    context.pEventSystem->postEventData( changed, UnknownEventSourceName );
                }
            }
            pList->count = 0u;
        }

        void deliverTrades( const IslandTickContext& context )
        {
            // Delivers only trades with no source inventory and a given target inventory; every
            // other entry is dropped when the count is reset.
            TradeItemEventCopyHandler* pList = context.pTrades;
            if( pList == nullptr )
            {
                return;
            }
            for( uint64_t i = 0u; i < pList->count; ++i )
            {
                const TradeItemEventData& trade = pList->pEntries[ i ];
                if( trade.sourceInventoryId == 0xFFFFu && trade.targetInventoryId != 0xFFFFu )
                {
                    context.pSystems->deliverTrade( trade );
                }
            }
            pList->count = 0u;
        }

        void releaseDelayedDrops( const IslandTickContext& context, IslandTickState* pState, float dt )
        {
            // Passes dt to release the pending drops whose delay has run out, each spawned through
            // the systems.
            releasePendingItemDrops( pState->delayedDrops, &pState->delayedDropCount, dt,
                                     [ &context ]( const PendingItemDrop& drop ) { context.pSystems->spawnItemDrop( drop ); } );
        }

        void planEnemyRespawn( const IslandTickContext& context, IslandTickState* pState, float dt )
        {
            // The index is frozen while respawning is off, so the rotation resumes where it stopped.
            if( hasSetting( context, SessionGameplaySettingsMask_DisableEnemyRespawning ) )
            {
                return;
            }
            // One analysis kind is handled per tick in rotation. The modulo keeps the index in
            // range even if the stored value is not.
            const uint32_t kind = pState->respawnAnalysisIndex % EnemyRespawnKindCount;
            IslandAnalysis* pAnalysis = context.pAnalyses[ kind ];
            // Population, timers and plans are updated only when that kind's analysis is finished;
            // otherwise the kind waits until the rotation comes back to it.
            if( pAnalysis != nullptr && pAnalysis->isFinished() && context.pRespawn != nullptr )
            {
                context.pRespawn->computeExpectedPopulation( pAnalysis, kind, context.pThemeLoader );
                const DayPhase phase = context.pSystems->getDayPhase();
                context.pRespawn->advanceTimers( context.pAnalyses, phase, context.nightSpawnKind, dt );
                context.pSystems->planEnemyRespawns( kind, phase );
            }
            // The index advances whether or not work was done, so one kind that is not ready does
            // not hold up the others.
            pState->respawnAnalysisIndex = ( kind + 1u ) % EnemyRespawnKindCount;
        }
    }  // namespace

    const char* getIslandTickStepName( IslandTickStep step )
    {
        // Values outside StartTime..Count, such as 0, return the empty name.
        return step >= IslandTickStep_StartTime && step <= IslandTickStep_Count ? s_stepNames[ step ] : "";
    }

    ComponentTickStep getComponentTickStep( IslandTickStep step )
    {
        // Per-type steps map by offset: Mining (26) is 12 past Discover (14), so it becomes
        // ComponentTickStep_Discover + 12. This includes Interaction and Grow, which sit inside
        // the range.
        if( step >= IslandTickStep_Discover && step <= IslandTickStep_IslandMetaData )
        {
            // The per-type steps run in the catalogue's order, one for one.
            return ComponentTickStep( ComponentTickStep_Discover + ( step - IslandTickStep_Discover ) );
        }
        switch( step )
        {
            case IslandTickStep_ClientVisibility:
            case IslandTickStep_DestroyRequests:
                return ComponentTickStep_VisibilityAndDestroyRequests;
            case IslandTickStep_DelayedDrops:
                return ComponentTickStep_DelayedItemDrops;
            case IslandTickStep_CollisionSystem:
            case IslandTickStep_CombatActions:
            case IslandTickStep_DispatchEvents:
            case IslandTickStep_Impacts:
            case IslandTickStep_ImpactComponents:
            case IslandTickStep_DispatchEventsAgain:
                return ComponentTickStep_CollisionEventsAndImpacts;
            case IslandTickStep_PlayerDebugToggles:
                return ComponentTickStep_PlayerDebugSwitches;
            case IslandTickStep_LandingPad:
                return ComponentTickStep_LandingPad;
            case IslandTickStep_Pacify:
                return ComponentTickStep_Pacify;
            case IslandTickStep_TransportBuffers:
                return ComponentTickStep_TransportBuffers;
            case IslandTickStep_MetricsState:
            case IslandTickStep_LuaGarbage:
            case IslandTickStep_Analyses:
            case IslandTickStep_EnemyRespawn:
            case IslandTickStep_PerformanceMetric:
                return ComponentTickStep_IslandTail;
            default:
                return ComponentTickStep_None;
        }
    }

    bool isIslandTickComponentStep( IslandTickStep step )
    {
        // The per-type steps, the impact components and the steps from debug toggles through
        // transport buffers are the ones that call updateComponents.
        return ( step >= IslandTickStep_Discover && step <= IslandTickStep_IslandMetaData ) ||
               step == IslandTickStep_ImpactComponents ||
               ( step >= IslandTickStep_PlayerDebugToggles && step <= IslandTickStep_TransportBuffers );
    }

    bool IslandTickState::addDelayedDrop( const PendingItemDrop& drop )
    {
        // When the buffer is full the count stays at the capacity and the drop is not stored.
        if( delayedDropCount >= DelayedItemDropCapacity )
        {
            return false;
        }
        delayedDrops[ delayedDropCount++ ] = drop;
        return true;
    }

    void updateIsland( IslandTickContext* pContext, IslandTickState* pState, ClientSlot* pClients, float dt )
    {
        const IslandTickContext& context = *pContext;
        IslandTickSystems* pSystems = context.pSystems;
        // A context clock, when set, replaces the global one, so the measured tick time can be
        // controlled.
        uint64_t ( *clock )() = context.getTimeNs != nullptr ? context.getTimeNs : &getTimeNs;
        // The tick number is only read here; without a counter it is 0 for every step.
        const uint32_t tick = context.pTickCounter != nullptr ? *context.pTickCounter : 0u;

        pSystems->beginStep( IslandTickStep_StartTime );
        // The timing starts here and ends at the performance report, so it covers all the steps in
        // between.
        const uint64_t startNs = clock();

        pSystems->beginStep( IslandTickStep_KeepClients );
        // Kept in the state so the fluid step can read the slots.
        pState->pCurrentClients = pClients;

        pSystems->beginStep( IslandTickStep_WorldEvent );
        pSystems->updateWorldEvent();

        pSystems->beginStep( IslandTickStep_Players );
        // Cleared each tick; only loadClientCharacters sets bits, so players who have left drop
        // out.
        pState->playersOnIslandMask = 0u;
        // Without client slots (an island the server keeps while it is made and stored) there is nobody to look for,
        // and the island is not judged empty.
        if( pClients != nullptr && !pSystems->loadClientCharacters( pClients, &pState->playersOnIslandMask ) &&
            context.pFsm != nullptr )
        {
            // When no client slot holds a player, the island's state machine is told to stop; the
            // tick still runs to its end.
            context.pFsm->triggerCondition( IslandFsmCondition_Stop );
        }
        // Only the low four bits are counted. For example, a mask of 0x16 keeps 0x6, which is 2
        // players.
        const uint32_t playerCount = uint32_t( std::popcount( pState->playersOnIslandMask & 0xFu ) );
        // One frame value is shared by every component step of this tick.
        const IslandTickFrame frame{ dt, tick, playerCount };

        pSystems->beginStep( IslandTickStep_PlayerSpawn );
        pSystems->copyPlayerSpawnToIslandData();

        pSystems->beginStep( IslandTickStep_Save );
        if( context.pSaving != nullptr )
        {
            context.pSaving->runSaveStep( tick );
        }

        pSystems->beginStep( IslandTickStep_Fluids );
        runFluids( context, *pState, tick );

        pSystems->beginStep( IslandTickStep_NightEnemyMessage );
        postNightEnemyMessage( context );

        pSystems->beginStep( IslandTickStep_DayTime );
        advanceDayTime( context, dt );

        pSystems->beginStep( IslandTickStep_ScriptLevels );
        pSystems->updateScriptLevels();

        pSystems->beginStep( IslandTickStep_TutorialAchievement );
        unlockTutorialAchievement( context );

        pSystems->beginStep( IslandTickStep_EarnedCredits );
        payEarnedCredits( context );

        pSystems->beginStep( IslandTickStep_Trades );
        deliverTrades( context );

        // Component steps from Discover through LootEntity, which include the behaviour tree
        // hosts.
        runComponentRange( context, IslandTickStep_Discover, IslandTickStep_LootEntity, frame );
        // The island's interactions advance before the interaction components read them, after the hosts' trees
        // acted on them.
        pSystems->beginStep( IslandTickStep_Interaction );
        pSystems->updateInteractions( frame );
        // The single beginStep above covers both the interaction pool and its components.
        pSystems->updateComponents( IslandTickStep_Interaction, frame );
        // Component steps from Collision through Portal.
        runComponentRange( context, IslandTickStep_Collision, IslandTickStep_Portal, frame );
        // Plants only grow on an island whose theme says how.
        pSystems->beginStep( IslandTickStep_Grow );
        if( context.themeLoaded )
        {
            pSystems->updateComponents( IslandTickStep_Grow, frame );
        }
        // The remaining per-type steps, FluidSource and IslandMetaData.
        runComponentRange( context, IslandTickStep_FluidSource, IslandTickStep_IslandMetaData, frame );

        pSystems->beginStep( IslandTickStep_ClientVisibility );
        pSystems->applyClientVisibility();

        pSystems->beginStep( IslandTickStep_DestroyRequests );
        // Runs after visibility and before the collision and impact work, so later steps act on
        // the entities that remain.
        pSystems->processDestroyRequests();

        pSystems->beginStep( IslandTickStep_DelayedDrops );
        // Drops queued earlier wait their delays, counted down with this tick's dt.
        releaseDelayedDrops( context, pState, dt );

        pSystems->beginStep( IslandTickStep_CollisionSystem );
        pSystems->updateCollision( tick );

        pSystems->beginStep( IslandTickStep_CombatActions );
        pSystems->updateCombatActions( dt, tick );

        pSystems->beginStep( IslandTickStep_DispatchEvents );
        if( context.pEventSystem != nullptr )
        {
            // Handles the events posted so far in this tick before the impacts update.
            context.pEventSystem->dispatchEvents();
        }

        pSystems->beginStep( IslandTickStep_Impacts );
        pSystems->updateImpacts( dt );

        // Impact components run between the two dispatches, after the impacts they read.
        runComponents( context, IslandTickStep_ImpactComponents, frame );

        // Events the impacts posted are handled in the same tick.
        pSystems->beginStep( IslandTickStep_DispatchEventsAgain );
        if( context.pEventSystem != nullptr )
        {
            context.pEventSystem->dispatchEvents();
        }

        // Component steps from debug toggles through transport buffers; the transport buffers come
        // after both dispatches.
        runComponentRange( context, IslandTickStep_PlayerDebugToggles, IslandTickStep_TransportBuffers, frame );

        pSystems->beginStep( IslandTickStep_MetricsState );
        pSystems->updateMetricsState();

        pSystems->beginStep( IslandTickStep_LuaGarbage );
        pSystems->collectLuaGarbage();

        pSystems->beginStep( IslandTickStep_Analyses );
        // Runs before the respawn step, which reads whether an analysis is finished.
        pSystems->updateAnalyses( dt );

        pSystems->beginStep( IslandTickStep_EnemyRespawn );
        planEnemyRespawn( context, pState, dt );

        pSystems->beginStep( IslandTickStep_PerformanceMetric );
        const IslandSize& size = context.islandSize;
        // Reports the player count, the island's size class from its three dimensions, and the
        // nanoseconds spent since the start of the tick.
        pSystems->reportPerformance( playerCount, Metrics::getIslandSizeClass( size.width, size.height, size.depth ),
                                     clock() - startNs );
    }
}  // namespace quor
