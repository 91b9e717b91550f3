/*
 * Behaviour tree leaf functions for boss enemies, which installEnemyBossNodeFunctions writes into
 * a function table at their EnemyBtFunctions slots. Each one first checks its context through
 * asBossContext and fails on a mismatch; those with parameters also check the parameter record's
 * type. They read and change the EnemyControlState shared with the enemy's control: the last-hit
 * minion list, the minion pools, the boss counter and the minion count. Entities are removed by
 * posting destroy events, without loot, through the update context's event system.
 */
#include "gameplay_components/sources/global/enemy_boss_node_functions.h"

#include "behaviortree/sources/global/bt_function_tables.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "gameplay_components/sources/global/component_helpers.h"
#include "gameplay_components/sources/global/enemy_control_component.h"

namespace quor
{
    namespace
    {
        constexpr const char* BossEventSourceName = "EnemyServerControlComponent";
        // Size of the id buffer filled for one destroy-all call.
        constexpr uint32_t BossDestroyCapacity = 128u;

        // The crc is checked before the cast so that another context type is never reinterpreted;
        // requiring pEnemy and pData lets every node dereference them without further checks.
        EnemyBTHostContext* asBossContext( BTContextBase* pContext )
        {
            EnemyBTHostContext* pHost = pContext != nullptr && pContext->crc == EnemyBTHostContextCrc
                                            ? reinterpret_cast< EnemyBTHostContext* >( pContext )
                                            : nullptr;
            return pHost != nullptr && pHost->pEnemy != nullptr && pHost->pData != nullptr ? pHost : nullptr;
        }

        template< typename T >
        const T* bossRecordOf( const BTNodeParamBase* pParameter )
        {
            // A record whose crc differs from the reflected signature of T yields null, and the
            // calling node fails.
            return pParameter != nullptr && pParameter->crc == getReflectionType< T >()->signatureCrc
                       ? static_cast< const T* >( pParameter )
                       : nullptr;
        }

        EventSystem* bossEvents( const EnemyBTHostContext& host )
        {
            // Null without an update context, in which case postDestroy answers false.
            return host.pUpdate != nullptr ? host.pUpdate->pEventSystem : nullptr;
        }

        // The clients on the enemy's island, when it is a count the pools know (1 to 4).
        bool bossPlayerCount( const EnemyBTHostContext& host, uint32_t* pCount )
        {
            // The count is written out even when out of range; 0 or 5 players answer false.
            const uint32_t count = host.pUpdate != nullptr ? host.pUpdate->playerCount : 0u;
            *pCount = count;
            return count >= 1u && count <= 4u;
        }

        bool postDestroy( EventSystem* pEvents, EntityId id )
        {
            DestroyEventData event{};
            event.entityId = id;
            event.dropLoot = false;
            // False when there is no event system or the post fails.
            return pEvents != nullptr && pEvents->postEventData( event, BossEventSourceName );
        }

        BTNodeState addCurrentTargetToLastHitTargets( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asBossContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            // A full list fails the node rather than overwriting entries.
            if( data.lastHitBossMinionCount >= EnemyControlState::MinionListCapacity )
            {
                return BTNodeState_Failed;
            }
            // The current target is appended with no check for a duplicate.
            data.lastHitBossMinions[ data.lastHitBossMinionCount++ ] = pHost->pEnemy->socketTargetEntityId;
            return BTNodeState_Success;
        }

        BTNodeState destroyEnemySelf( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asBossContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            // A failed post gives Running, so the tree tries again on a later tick; Success only
            // once the event is posted.
            return postDestroy( bossEvents( *pHost ), pHost->pEnemy->header.entityId ) ? BTNodeState_Success
                                                                                         : BTNodeState_Running;
        }

        BTNodeState destroyEnemyEntitiesOfType( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asBossContext( pContext );
            const auto* pParam = bossRecordOf< EnemyDestroyAllEntitiesOfTypeParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            EntitySystem* pEntities = pHost->pUpdate != nullptr ? pHost->pUpdate->pEntitySystem : nullptr;
            // With no entity system there is nothing to destroy, which counts as success.
            if( pEntities == nullptr )
            {
                return BTNodeState_Success;
            }
            EntityId ids[ BossDestroyCapacity ];
            EntityIdList list{ ids, 0u, BossDestroyCapacity };
            findEntitiesOfTemplate( pEntities, &list, pParam->entityTemplateCrc, false );
            // The first failed post fails the node; destroy events already posted stay posted.
            for( uint32_t index = 0u; index < list.count; ++index )
            {
                if( !postDestroy( bossEvents( *pHost ), ids[ index ] ) )
                {
                    return BTNodeState_Failed;
                }
            }
            return BTNodeState_Success;
        }

        BTNodeState waitUntilBossMinionsAreKilled( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asBossContext( pContext );
            const auto* pParam = bossRecordOf< EnemyWaitUntilBossMinionsAreKilledParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            const EnemyControlState& data = *pHost->pData;
            // The pool count is capped at the array's capacity so entries past it are never read.
            const uint32_t count = data.bossMinionPoolCount < EnemyControlState::MinionCounterCapacity
                                       ? data.bossMinionPoolCount
                                       : EnemyControlState::MinionCounterCapacity;
            for( uint32_t index = 0u; index < count; ++index )
            {
                // The first pool whose template matches decides; with no matching pool the node
                // keeps running.
                if( data.bossMinionPools[ index ].templateCrc == pParam->templateCRC )
                {
                    return data.bossMinionPools[ index ].remaining == 0u ? BTNodeState_Success : BTNodeState_Running;
                }
            }
            return BTNodeState_Running;
        }

        BTNodeState resetBossCounterToPlayerCount( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asBossContext( pContext );
            uint32_t players = 0u;
            if( pHost == nullptr || !bossPlayerCount( *pHost, &players ) )
            {
                return BTNodeState_Failed;
            }
            // waitUntilBossCounterIsReached succeeds only once this counter is back at 0.
            pHost->pData->bossCounter = players;
            return BTNodeState_Success;
        }

        BTNodeState waitUntilBossCounterIsReached( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asBossContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            return pHost->pData->bossCounter != 0u ? BTNodeState_Running : BTNodeState_Success;
        }

        BTNodeState clearBossMinionEntities( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asBossContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Only the count is reset; the entries stay but are no longer counted.
            pHost->pData->bossMinionCount = 0u;
            return BTNodeState_Success;
        }

        BTNodeState clearLastHitBossMinionEntities( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asBossContext( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            pHost->pData->lastHitBossMinionCount = 0u;
            return BTNodeState_Success;
        }

        BTNodeState areUsedBossMinionMarkersAvailable( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asBossContext( pContext );
            // Success means at least one boss minion is recorded.
            return pHost != nullptr && pHost->pData->bossMinionCount != 0u ? BTNodeState_Success : BTNodeState_Failed;
        }

        // Pairs an enum slot of the table with the function put there.
        struct InstalledBossFunction
        {
            EnemyBtFunctions index;
            BTNodeFunction function;
        };
        constexpr InstalledBossFunction s_bossFunctions[] = {
            { EnemyBtFunctions::AddCurrentTargetToLastHitTargets, &addCurrentTargetToLastHitTargets },
            { EnemyBtFunctions::DestroySelf, &destroyEnemySelf },
            { EnemyBtFunctions::DestroyAllEntitiesOfType, &destroyEnemyEntitiesOfType },
            { EnemyBtFunctions::WaitUntilBossMinionsAreKilled, &waitUntilBossMinionsAreKilled },
            { EnemyBtFunctions::ResetBossCounterToPlayerCount, &resetBossCounterToPlayerCount },
            { EnemyBtFunctions::WaitUntilBossCounterIsReached, &waitUntilBossCounterIsReached },
            { EnemyBtFunctions::ClearBossMinionEntities, &clearBossMinionEntities },
            { EnemyBtFunctions::ClearLastHitBossMinionEntities, &clearLastHitBossMinionEntities },
            { EnemyBtFunctions::AreUsedBossMinionMarkersAvailable, &areUsedBossMinionMarkersAvailable },
        };
    }  // namespace

    void installEnemyBossNodeFunctions( BTFunctionTable* pTable )
    {
        // Entries whose slot lies past the table's count are skipped, and a null table is left
        // alone.
        for( const InstalledBossFunction& entry : s_bossFunctions )
        {
            const uint32_t index = uint32_t( entry.index );
            if( pTable != nullptr && index < pTable->count )
            {
                pTable->pEntries[ index ].function = entry.function;
            }
        }
    }
}  // namespace quor
