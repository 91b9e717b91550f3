#include "vx_island/sources/global/island_runtime.h"

#include "vx_island_world/sources/global/entity_event_handler.h"
#include "vx_island_world/sources/global/server_impact_finder.h"

#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem/sources/global/event_system.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include "base/sources/global/memory_allocator.h"

#include <atomic>
#include <cstring>

namespace quor
{
    namespace
    {
        const BehaviorTreeFunctionName s_basicHostFunctions[] = {
            { "OfferInteraction", "BTHostOfferInteractionParam" },
            { "AbortInteraction", nullptr },
            { "FinalizeInteraction", nullptr },
            { "IsInteractionAccepted", nullptr },
            { "IsInteractionInvalid", nullptr },
            { "OfferExclusiveInteraction", "BTHostOfferInteractionParam" },
            { "WaitForExclusiveAccept", nullptr },
            { "IsExclusiveRunning", nullptr },
            { "StopExclusiveInteraction", nullptr },
            { "DestroySelf", nullptr },
            { "DestroySelfAndDropLoot", nullptr },
            { "AddCombatAction", "BTHostCombatActionIndexParam" },
            { "ResetBTree", "BTNodeParamBase" },
            { "Wait", "BTHostFloatParam" },
            { "SetSocketValue", "BTHostSocketValueParam" },
            { "ModifySocketValue", "BTHostModifySocketValueParam" },
            { "IsSocketValue", "BTHostSocketValueParam" },
            { "IsConnectorValue", "BTHostConnectorValueParam" },
            { "SendGameplayEvent", "BTHostSendGameplayEventParam" },
            { "WaitForGameplayEvent", "BTHostWaitForGameplayEventParam" },
            { "SpawnEntity", "BTHostSpawnEntityParam" },
            { "SpawnEntityAtMarker", "BTHostSpawnEntityAtMarkerParam" },
            { "HandleHits", "BTNodeParamBase" },
            { "HandleEntityCollisions", "BTHandleEntityCollisionsParam" },
            { "HandleWorldCollisions", "BTNodeParamBase" },
            { "HandleStandStill", "BTNodeParamBase" },
            { "LaunchProjectileFromHit", "BTNodeParamBase" },
            { "SetProjectileFlightPattern", "BTHostSetProjectileFlightPatternParam" },
            { "IsSpawnerEnemy", "BTNodeParamBase" },
            { "DestroyAllEnemies", "BTNodeParamBase" },
            { "DestroyAllEntitiesOfType", "BTHostDestroyAllEntitiesOfTypeParam" },
            { "AdvanceDayTime", "BTHostAdvanceDayTimeParam" },
            { "IsConstValue", "BTHostConstValueParam" },
            { "IsState", "BTHostStateParam" },
            { "SetState", "BTHostStateParam" },
            { "IsInInventory", "BTHostItemParam" },
            { "RemoveFromInventory", "BTHostItemParam" },
            { "IsInGuestInventory", "BTHostItemParam" },
            { "MoveFromGuestInventory", "BTHostItemParam" },
        };
        static_assert( sizeof( s_basicHostFunctions ) / sizeof( s_basicHostFunctions[ 0 ] ) == BasicHostFunctionCount );

        const BehaviorTreeFunctionName s_playerFunctions[] = {
            { "HandleBufferedInput", "PlayerGameInputParam" },
            { "Idle", "BTNodeParamBase" },
            { "Movement", "BTNodeParamBase" },
            { "OnGameInput", "PlayerGameInputParam" },
            { "IsSpecialAttackType", "PlayerSpecialAttackTypeParam" },
            { "StartAttack", "BTNodeParamBase" },
            { "RunAttack", "PlayerInterruptionMaskParam" },
            { "EndAttack", "BTNodeParamBase" },
            { "StartLeap", "PlayerLeapParam" },
            { "RunLeap", "PlayerLeapParam" },
            { "EndLeap", "PlayerLeapParam" },
            { "StartRocketJump", "PlayerRocketJumpParam" },
            { "RunRocketJump", "PlayerRocketJumpParam" },
            { "EndRocketJump", "PlayerRocketJumpParam" },
            { "IsDead", "BTNodeParamBase" },
            { "StartDeath", "PlayerActionParam" },
            { "RunDeath", "BTNodeParamBase" },
            { "EndDeath", "BTNodeParamBase" },
            { "SetInterruptionReaction", "BTNodeParamBase" },
            { "IsInterruptionReaction", "PlayerInterruptionReactionParam" },
            { "UnwindActionStack", "BTNodeParamBase" },
            { "ResetBTree", "BTNodeParamBase" },
            { "RunCurrentAction", "PlayerInterruptionMaskParam" },
            { "HandleHits", "PlayerActionParam" },
            { "SetInterruptionMask", "PlayerInterruptionMaskParam" },
            { "ResetInterruptionMask", "PlayerInterruptionMaskParam" },
            { "IsSpawned", "BTNodeParamBase" },
            { "StartSpawn", "PlayerSpawnParam" },
            { "RunSpawn", "PlayerSpawnParam" },
            { "EndSpawn", "BTNodeParamBase" },
            { "IsAnyGameInputIdPressed", "PlayerAnyGameInputIdPressedParam" },
            { "AcceptInteraction", "PlayerInteractionInterruptionMaskParam" },
            { "RunInteraction", "PlayerInteractionInterruptionMaskParam" },
            { "AbortInteraction", "BTNodeParamBase" },
            { "IsBeamActionTriggered", "PlayerIsBeamActionTriggeredParam" },
            { "StartBeamOut", "PlayerActionParam" },
            { "EndBeamOut", "BTNodeParamBase" },
            { "StartEvade", "PlayerEvadeParam" },
            { "RunEvade", "PlayerEvadeParam" },
            { "EndEvade", "PlayerEvadeParam" },
            { "StartRespawn", "PlayerRespawnParam" },
            { "RunRespawn", "PlayerRespawnParam" },
            { "EndRespawn", "PlayerRespawnParam" },
            { "EndDeathPostRevive", "BTNodeParamBase" },
            { "IsLanded", "BTNodeParamBase" },
            { "Wait", "PlayerWaitParam" },
            { "ExecuteEmote", "PlayerEmoteParam" },
            { "EndWait", "PlayerWaitParam" },
        };
        static_assert( sizeof( s_playerFunctions ) / sizeof( s_playerFunctions[ 0 ] ) == PlayerFunctionCount );

        // Each enemy function takes its own reflected parameter type, which the behaviour-tree module names; the
        // table names the one that others post through.
        const BehaviorTreeFunctionName s_enemyFunctions[] = {
            { "UpdateBehaviorSlot", nullptr },
            { "WanderAround", nullptr },
            { "Pause", nullptr },
            { "IsInRange", nullptr },
            { "IsTargetPositionInAir", nullptr },
            { "SetMovementTarget", nullptr },
            { "IsMovementTarget", nullptr },
            { "SelectAttack", nullptr },
            { "ExecuteSelectedAttack", nullptr },
            { "IsTargetInAngle", nullptr },
            { "ExecuteDie", nullptr },
            { "StartDie", nullptr },
            { "EndDie", nullptr },
            { "ExecuteFinalizeDie", nullptr },
            { "RunCurrentAction", nullptr },
            { "UnwindActionStack", nullptr },
            { "SetInterruptionReaction", nullptr },
            { "ResetBTree", nullptr },
            { "WasHit", nullptr },
            { "IsAttackCooldownFinished", nullptr },
            { "SetCooldown", nullptr },
            { "Arrived", nullptr },
            { "CanDodge", nullptr },
            { "ExecuteDodge", nullptr },
            { "IsSpawned", nullptr },
            { "ExecuteSpawn", nullptr },
            { "Wait", nullptr },
            { "StartWaitTimer", nullptr },
            { "IsWaitTimerFinished", nullptr },
            { "WaitRandomTime", nullptr },
            { "SetInterruptionMask", nullptr },
            { "ResetInterruptionMask", nullptr },
            { "IsInterruptionTriggered", nullptr },
            { "TriggeredInterruptionHandled", nullptr },
            { "SetMovementAllowed", nullptr },
            { "ResetMovementAllowed", nullptr },
            { "ExecuteTeleport", nullptr },
            { "ExecuteGenericAction", nullptr },
            { "ResetCurrentAction", nullptr },
            { "SetFlags", nullptr },
            { "ResetFlags", nullptr },
            { "IsFlagSet", nullptr },
            { "SetLookAtTarget", nullptr },
            { "SnapToLookAtTarget", nullptr },
            { "ExecuteBallisticJump", nullptr },
            { "IsOnFloor", nullptr },
            { "SendGameplayEvent", "EnemySendGameplayEventParam" },
            { "WaitForGameplayEvent", nullptr },
            { "TimerElapsed", nullptr },
            { "SetTimer", nullptr },
            { "SetState", nullptr },
            { "IsState", nullptr },
            { "SetTarget", nullptr },
            { "SetTargetToUsedBossMinionMarker", nullptr },
            { "SetTargetToBossMinion", nullptr },
            { "HasSpecificTarget", nullptr },
            { "AddCurrentTargetToLastHitTargets", nullptr },
            { "SetTargetToNearestMarker", nullptr },
            { "ExecuteCircleAroundTarget", nullptr },
            { "ExecuteFallDownToTarget", nullptr },
            { "ExecuteFallDown", nullptr },
            { "ExecuteDive", nullptr },
            { "ExecuteImpactOnce", nullptr },
            { "StartImpact", nullptr },
            { "StopImpact", nullptr },
            { "IsFloatValue", nullptr },
            { "SetFloatValue", nullptr },
            { "ModifyFloatValue", nullptr },
            { "UpdateCurrentTargetPosition", nullptr },
            { "ExecuteMoveToCircleAroundTarget", nullptr },
            { "SpawnEntity", nullptr },
            { "SpawnEntityPool", nullptr },
            { "DestroySelf", nullptr },
            { "DestroyAllEntitiesOfType", nullptr },
            { "CountEntitiesOfType", nullptr },
            { "ShowBossDefeatedReward", nullptr },
            { "SelectLockCameraConfig", nullptr },
            { "SpawnBossMinions", nullptr },
            { "ResetBossMinionPoolStates", nullptr },
            { "WaitUntilBossMinionsAreKilled", nullptr },
            { "ResetBossCounterToPlayerCount", nullptr },
            { "WaitUntilBossCounterIsReached", nullptr },
            { "SetRelativeAltitude", nullptr },
            { "SetMaxFallHeight", nullptr },
            { "ResetMaxFallHeight", nullptr },
            { "IsNight", nullptr },
            { "SetDayTime", nullptr },
            { "SetDayTimeSmooth", nullptr },
            { "SetDayTimeSmoothDependentOnMinionPool", nullptr },
            { "CopyAttribute", nullptr },
            { "ResetMovementTarget", nullptr },
            { "ResetMovementBlockedTimer", nullptr },
            { "SetHomeZoneCenterToCurrentPosition", nullptr },
            { "SetHomeZoneCenterToTargetEntity", nullptr },
            { "SetActionDurationAccordingToTargetDistance", nullptr },
            { "ClearBossMinionEntities", nullptr },
            { "ClearLastHitBossMinionEntities", nullptr },
            { "CollectBossMinionEntities", nullptr },
            { "AreUsedBossMinionMarkersAvailable", nullptr },
            { "UpdateBossMinionMarker", nullptr },
            { "IsPlayerInYRange", nullptr },
            { "IsSpawnerPlayer", nullptr },
            { "ResetLastHitFXCategory", nullptr },
            { "CheckLastHitFXCategory", nullptr },
            { "HasTarget", nullptr },
            { "IsMoving", nullptr },
            { "CanAttack", nullptr },
            { "CanJumpUp", nullptr },
            { "JumpUp", nullptr },
            { "EndSelectedAttack", nullptr },
            { "EndTeleport", nullptr },
            { "EndTeleportStartup", nullptr },
            { "EndTeleportEnd", nullptr },
            { "EndGenericAction", nullptr },
            { "EndBallisticJump", nullptr },
            { "StartSpawnLoot", nullptr },
            { "RunSpawnLoot", nullptr },
            { "EndCircleAroundTarget", nullptr },
            { "EndFallDownToTarget", nullptr },
            { "EndFallDown", nullptr },
            { "EndDive", nullptr },
        };
        static_assert( sizeof( s_enemyFunctions ) / sizeof( s_enemyFunctions[ 0 ] ) == EnemyFunctionCount );

        const float s_analysisCellCentreOffsets[] = { 0.5f, 2.0f, 0.5f, 0.5f, 0.5f };  // CaveFloor: 2.0
        constexpr uint32_t AnalysisCount = 5u;

        std::atomic< uint32_t > s_enemyTableFillCount{ 0u };

        const BehaviorTreeFunctionName* getNames( BehaviorTreeTableKind kind, uint32_t* pCount )
        {
            switch( kind )
            {
                case BehaviorTreeTableKind_BasicHost:
                    *pCount = BasicHostFunctionCount;
                    return s_basicHostFunctions;
                case BehaviorTreeTableKind_Enemy:
                    *pCount = EnemyFunctionCount;
                    return s_enemyFunctions;
                case BehaviorTreeTableKind_Player:
                    *pCount = PlayerFunctionCount;
                    return s_playerFunctions;
                default:
                    *pCount = 0u;
                    return nullptr;
            }
        }

        void fillTable( BTFunctionTableEntry* pEntries, BehaviorTreeTableKind kind, IslandRuntimeSystems* pSystems )
        {
            uint32_t count = 0u;
            const BehaviorTreeFunctionName* pNames = getNames( kind, &count );
            for( uint32_t index = 0u; index < count; ++index )
            {
                const char* pType = pNames[ index ].pParameterType;
                const bool hasParameter = pType != nullptr || kind == BehaviorTreeTableKind_Enemy;
                pEntries[ index ] = BTFunctionTableEntry{
                    pSystems->getBehaviorTreeFunction( kind, index ),
                    hasParameter ? pSystems->getParameterTypeSignature( kind, index, pType ) : 0u, index };
            }
        }

        struct EnemyTable
        {
            BTFunctionTableEntry entries[ EnemyFunctionCount ];
        };

        // Shared by every island of the process: the first island's set-up fills it under the thread-safe static
        // initialisation, later islands only copy it.
        const EnemyTable& getEnemyTable( IslandRuntimeSystems* pSystems )
        {
            static const EnemyTable s_table = [ pSystems ]() {
                EnemyTable table{};
                fillTable( table.entries, BehaviorTreeTableKind_Enemy, pSystems );
                s_enemyTableFillCount.fetch_add( 1u, std::memory_order_relaxed );
                return table;
            }();
            return s_table;
        }

        // The island's own copy of a table, in a block of the island's allocator.
        BTFunctionTableEntry* buildTable( MemoryAllocator* pAllocator, BehaviorTreeTableKind kind,
                                          IslandRuntimeSystems* pSystems, uint32_t* pCount )
        {
            getNames( kind, pCount );
            BTFunctionTableEntry* pEntries = static_cast< BTFunctionTableEntry* >(
                pAllocator->allocate( sizeof( BTFunctionTableEntry ) * *pCount, alignof( BTFunctionTableEntry ), 0u,
                                      "BTFunctionTable" ) );
            if( pEntries == nullptr )
            {
                return nullptr;
            }
            if( kind == BehaviorTreeTableKind_Enemy )
            {
                std::memcpy( pEntries, getEnemyTable( pSystems ).entries, sizeof( EnemyTable::entries ) );
            }
            else
            {
                fillTable( pEntries, kind, pSystems );
            }
            return pEntries;
        }

        void addHandler( EventSystem* pEventSystem, EventHandler* pHandler )
        {
            if( pHandler != nullptr )
            {
                pEventSystem->addHandler( pHandler );
            }
        }

        void removeHandler( EventSystem* pEventSystem, EventHandler* pHandler )
        {
            if( pHandler != nullptr && pEventSystem != nullptr )
            {
                pEventSystem->removeListener( pHandler );
            }
        }
    }  // namespace

    const BehaviorTreeFunctionName* getBehaviorTreeFunctionNames( BehaviorTreeTableKind kind, uint32_t* pCount )
    {
        return getNames( kind, pCount );
    }

    uint32_t getEnemyTableFillCount() { return s_enemyTableFillCount.load( std::memory_order_relaxed ); }

    bool createIslandRuntime( IslandRuntime* pRuntime, IslandRuntimeSystems* pSystems,
                              const IslandRuntimeContext& context )
    {
        *pRuntime = IslandRuntime{};
        pSystems->bindMiningSystem( context );

        // The node types: every island registers the same list in the same order, so a type's index is the same
        // on every island.
        pRuntime->pImpacts = newObject< IslandImpacts >( context.pAllocator, "new:IslandImpacts" );
        if( pRuntime->pImpacts == nullptr )
        {
            return false;
        }
        IslandImpacts* pImpacts = pRuntime->pImpacts;
        if( !pImpacts->registry.create( context.pAllocator ) || !registerServerNodeTypes( &pImpacts->registry ) )
        {
            destroyIslandRuntime( pRuntime, pSystems, context );
            return false;
        }
        for( uint32_t index = 0u; index < ServerNodeTypeCount; ++index )
        {
            pRuntime->nodeTypeIndices[ index ] = uint32_t( *getServerNodeTypeSlot( index ) );
        }

        pRuntime->pImpactFinder = newObject< ServerImpactFinder >( context.pAllocator, "new:ServerImpactFinder",
                                                                   context.pEntitySystem, &pImpacts->system );
        if( pRuntime->pImpactFinder == nullptr ||
            !pImpacts->stackAllocator.create( context.pAllocator, ImpactStackBlockSize, ImpactStackAlignment,
                                              "new:ImpactStackAllocator" ) )
        {
            destroyIslandRuntime( pRuntime, pSystems, context );
            return false;
        }
        pSystems->createLuaState( context.pLuaAllocator );
        pSystems->setupLuaEnvironment( pRuntime->pImpactFinder, context );
        pSystems->executeLuaLibrary();
        pSystems->createEnemyRespawnState( context.pAllocator, EnemyRespawnFactor );

        pRuntime->pMetricsHandler = pSystems->createIslandMetrics( pRuntime->pImpactFinder, context );
        addHandler( context.pEventSystem, pRuntime->pMetricsHandler );
        pSystems->bindMetricsEventHandler();

        ImpactContext& impactContext = pImpacts->context;
        impactContext.pRegistry = &pImpacts->registry;
        impactContext.pImpactFinder = pRuntime->pImpactFinder;
        impactContext.pStackAllocator = &pImpacts->stackAllocator;
        impactContext.secondsPerTick = IslandTickLength;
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
        pSystems->fillImpactWorldContext( &impactContext, context );
        pImpacts->systemCreated = pImpacts->system.create( context.pAllocator, ImpactSystemMemorySize,
                                                           &impactContext, &pImpacts->registry );
        if( !pImpacts->systemCreated )
        {
            destroyIslandRuntime( pRuntime, pSystems, context );
            return false;
        }
        pSystems->createCombatActions();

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
            pEntityEvents->setSpawner( context.pSpawner );
        }
        pRuntime->pEntityEventHandler = pEntityEvents;
        addHandler( pEvents, pRuntime->pEntityEventHandler );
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
        pRuntime->pWorldEventEventsHandler = pSystems->createWorldEventEventsHandler( context.pAllocator );
        addHandler( pEvents, pRuntime->pWorldEventEventsHandler );

        pSystems->bindBossFightListener();
        for( uint32_t kind = 0u; kind < BehaviorTreeTableKind_Count; ++kind )
        {
            const BehaviorTreeTableKind tableKind = BehaviorTreeTableKind( kind );
            pRuntime->pTables[ kind ] =
                buildTable( context.pAllocator, tableKind, pSystems, &pRuntime->tableCounts[ kind ] );
            if( pRuntime->pTables[ kind ] == nullptr )
            {
                destroyIslandRuntime( pRuntime, pSystems, context );
                return false;
            }
            pSystems->initBehaviorTreeContext( tableKind, pRuntime->pTables[ kind ], pRuntime->tableCounts[ kind ] );
        }

        pSystems->fillComponentUpdateContext( pRuntime->pImpactFinder, context );
        pSystems->setupAnalysisScans( s_analysisCellCentreOffsets, AnalysisCount );
        return true;
    }

    void destroyIslandRuntime( IslandRuntime* pRuntime, IslandRuntimeSystems* pSystems,
                               const IslandRuntimeContext& context )
    {
        EventSystem* pEvents = context.pEventSystem;
        removeHandler( pEvents, pRuntime->pWorldEventEventsHandler );
        removeHandler( pEvents, pRuntime->pLootHandler );
        removeHandler( pEvents, pRuntime->pEntityEventHandler );
        removeHandler( pEvents, pRuntime->pMiningHandler );
        removeHandler( pEvents, pRuntime->pMetricsHandler );
        if( context.pCopyHandlers != nullptr && pEvents != nullptr )
        {
            context.pCopyHandlers->removeFrom( pEvents );
        }
        if( pRuntime->pWorldEventEventsHandler != nullptr )
        {
            pSystems->destroyWorldEventEventsHandler( context.pAllocator, pRuntime->pWorldEventEventsHandler );
        }
        for( BTFunctionTableEntry* pTable : pRuntime->pTables )
        {
            if( pTable != nullptr )
            {
                context.pAllocator->free( pTable, 0u );
            }
        }
        // The impacts go before what their destroy callbacks may reach.
        if( IslandImpacts* pImpacts = pRuntime->pImpacts; pImpacts != nullptr )
        {
            if( pImpacts->systemCreated )
            {
                pImpacts->system.destroy();
            }
            pImpacts->stackAllocator.destroy( context.pAllocator );
            pImpacts->registry.destroy();
            MemoryAllocator::deleteObject( context.pAllocator, pImpacts );
        }
        if( pRuntime->pImpactFinder != nullptr )
        {
            MemoryAllocator::deleteObject( context.pAllocator, pRuntime->pImpactFinder );
        }
        *pRuntime = IslandRuntime{};
    }

    void updateIslandImpacts( IslandRuntime* pRuntime, float dt )
    {
        IslandImpacts* pImpacts = pRuntime->pImpacts;
        if( pImpacts == nullptr || !pImpacts->systemCreated )
        {
            return;
        }
        pImpacts->context.secondsPerTick = dt;
        pImpacts->system.update();
    }
}  // namespace quor
