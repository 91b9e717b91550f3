/*
 * Implements the enemy tree leaves for waits, flags, gameplay events, behaviour timers, the state
 * value, float slots, the lock camera choice, day time and attribute copying, and installs them
 * into a function table at their EnemyBtFunctions index. Every leaf first resolves the enemy host
 * context and its parameter record, and answers Failed when either is missing. Waits span several
 * evaluations by returning Running, while the enemy's control data carries waitTimer,
 * waitTimerActive and the awaited-event list between them. Float slots go through readSlot and
 * writeSlot, which map HealthPercentage onto the health attribute's fraction and index floatValues
 * for every other slot.
 */
#include "enemy_behavior/sources/global/enemy_state_node_functions.h"

#include "component_core/sources/global/day_time_state.h"
#include "enemy_behavior/sources/global/enemy_node_access.h"

#include "base/sources/global/random.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "eventsystem/sources/global/gameplay_event.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // Used by isEnemyFloatEqual: values are treated as equal within 0.1% of the larger
        // magnitude.
        constexpr float FloatEqualRelative = 0.001f;
        // This absolute floor keeps the tolerance from shrinking to nothing near zero.
        constexpr float FloatEqualFloor = 0.001f;

        // Maps a check onto Success or Failed; it never yields Running.
        BTNodeState stateOf( bool success )
        {
            return success ? BTNodeState_Success : BTNodeState_Failed;
        }

        // Null when the host has no services or the services have no attribute store.
        EnemyImpactAttributes* attributesOf( const EnemyBTHostContext& host )
        {
            return host.pServices != nullptr ? host.pServices->pAttributes : nullptr;
        }

        // The health attribute's fraction; false without impact or attribute.
        bool readHealthFraction( const EnemyBTHostContext& host, float* pFraction )
        {
            EnemyImpactAttributes* pAttributes = attributesOf( host );
            uint32_t impactId = 0u;
            // The short-circuit order means the impact id is read only when an attribute store
            // exists, and the fraction is read only when both are present.
            return pAttributes != nullptr && getEnemyImpactId( host.pEnemy, &impactId ) &&
                   pAttributes->getAttributeFraction( pFraction, impactId, EnemyHealthAttribute );
        }

    }  // namespace

    // True only when the health fraction can be read and is at or below zero. An enemy without an
    // attribute store, impact id or health attribute never counts as spent, because the && fails
    // before the comparison.
    bool isEnemyHealthSpent( const EnemyBTHostContext& host )
    {
        float fraction = 1.0f;
        return readHealthFraction( host, &fraction ) && fraction <= 0.0f;
    }

    namespace
    {
        // The slot's value: a float value, or the health fraction for HealthPercentage. False for a slot outside
        // the data model and for a missing health attribute.
        bool readSlot( const EnemyBTHostContext& host, int32_t slot, float* pValue )
        {
            // HealthPercentage is handled before the range test, so it does not have to fall
            // inside the generic slot range.
            if( slot == FloatValueSlot_HealthPercentage )
            {
                return readHealthFraction( host, pValue );
            }
            // Generic slots run from 0 to FloatValueSlot_GenericFloatCount - 1; any other slot
            // leaves *pValue untouched and reports false.
            if( slot < 0 || slot >= FloatValueSlot_GenericFloatCount )
            {
                return false;
            }
            *pValue = host.pData->floatValues[ slot ];
            return true;
        }

        bool writeSlot( const EnemyBTHostContext& host, int32_t slot, float value )
        {
            if( slot == FloatValueSlot_HealthPercentage )
            {
                // Writing HealthPercentage sets the health attribute's fraction, and the result is
                // whatever setAttributeFraction reports.
                EnemyImpactAttributes* pAttributes = attributesOf( host );
                uint32_t impactId = 0u;
                return pAttributes != nullptr && getEnemyImpactId( host.pEnemy, &impactId ) &&
                       pAttributes->setAttributeFraction( impactId, EnemyHealthAttribute, value );
            }
            if( slot < 0 || slot >= FloatValueSlot_GenericFloatCount )
            {
                return false;
            }
            host.pData->floatValues[ slot ] = value;
            return true;
        }

        // The behaviour timer the record names, or null outside the four.
        float* btTimerOf( EnemyControlState* pData, uint32_t timer )
        {
            // The timer index must be below BtTimer_Count. For example, with a count of 4, timer 3
            // is the last valid one and timer 4 gives null.
            return timer < BtTimer_Count ? &pData->btTimers()[ timer ] : nullptr;
        }

        DayTimeState* dayTimeOf( const EnemyBTHostContext& host )
        {
            return host.pServices != nullptr ? host.pServices->pDayTime : nullptr;
        }

        // Wait, StartWaitTimer, IsWaitTimerFinished and WaitRandomTime share the same waitTimer.
        // So if StartWaitTimer ran first, Wait continues that timer instead of loading its own
        // time. A time of zero or less succeeds on the first evaluation.
        BTNodeState wait( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemyWaitParam* pParam = enemyRecordOf< EnemyWaitParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            // A second Wait reached while one waits continues that wait.
            if( !data.waitTimerActive )
            {
                data.waitTimer = pParam->time;
                data.waitTimerActive = true;
            }
            if( data.waitTimer > 0.0f )
            {
                return BTNodeState_Running;
            }
            // Clearing the flag lets the next Wait load a fresh time instead of finishing at once
            // on the spent timer.
            data.waitTimerActive = false;
            return BTNodeState_Success;
        }

        // Unlike Wait, this restarts the shared timer even while a wait is running, and returns at
        // once. IsWaitTimerFinished then polls the timer without blocking.
        BTNodeState startWaitTimer( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemyWaitParam* pParam = enemyRecordOf< EnemyWaitParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            pHost->pData->waitTimer = pParam->time;
            pHost->pData->waitTimerActive = true;
            return BTNodeState_Success;
        }

        // Fails only while a started timer is still above zero. Otherwise it succeeds and clears
        // the flag, so it also succeeds when no timer was ever started.
        BTNodeState isWaitTimerFinished( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            if( data.waitTimerActive && data.waitTimer > 0.0f )
            {
                return BTNodeState_Failed;
            }
            data.waitTimerActive = false;
            return BTNodeState_Success;
        }

        BTNodeState waitRandomTime( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemyWaitRandomTimeParam* pParam = enemyRecordOf< EnemyWaitRandomTimeParam >( pParameter );
            // This also needs the random service, so an enemy without services fails here even
            // when its record is valid.
            MersenneTwister* pRandom =
                pHost != nullptr && pHost->pServices != nullptr ? pHost->pServices->pRandom : nullptr;
            if( pHost == nullptr || pParam == nullptr || pRandom == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            if( !data.waitTimerActive )
            {
                // A new time is drawn only when no wait is active, so a running wait keeps its
                // first draw across evaluations.
                data.waitTimer = pRandom->nextFloatInRange( pParam->minTime, pParam->maxTime );
                // The band leaves out its maximum; the topmost draws round up onto it.
                if( pParam->minTime < pParam->maxTime && data.waitTimer >= pParam->maxTime )
                {
                    // For example, with min 1 and max 2, a draw that rounds to 2.0 becomes the
                    // largest float below 2. When min is not below max, the draw is kept as it is.
                    data.waitTimer = std::nextafter( pParam->maxTime, pParam->minTime );
                }
                data.waitTimerActive = true;
            }
            if( data.waitTimer > 0.0f )
            {
                return BTNodeState_Running;
            }
            data.waitTimerActive = false;
            return BTNodeState_Success;
        }

        BTNodeState setFlags( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemySetFlagsParam* pParam = enemyRecordOf< EnemySetFlagsParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            // How the record's flags land on the enemy and its data is left to setEnemyFlags.
            setEnemyFlags( pHost->pEnemy, pHost->pData, *pParam );
            return BTNodeState_Success;
        }

        BTNodeState resetFlags( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemySetFlagsParam* pParam = enemyRecordOf< EnemySetFlagsParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            resetEnemyFlags( pHost->pEnemy, pHost->pData, *pParam );
            return BTNodeState_Success;
        }

        BTNodeState isFlagSet( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemyIsFlagSetParam* pParam = enemyRecordOf< EnemyIsFlagSetParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Every bit of the flag must be set. For example, flag 0b0110 against socketFlags
            // 0b0100 gives 0b0100, which is not 0b0110, so the leaf fails. A flag of 0 always
            // succeeds.
            return stateOf( ( pHost->pEnemy->socketFlags & pParam->flag ) == pParam->flag );
        }

        // The named event with the enemy as its source; Running while the event cannot be posted, so that the node
        // tries again.
        BTNodeState sendGameplayEvent( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySendGameplayEventParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Without an event system the expression is false, so the leaf returns Running on
            // every evaluation rather than Failed. A null config provider is still passed on.
            EventSystem* pEvents = pHost->pUpdate != nullptr ? pHost->pUpdate->pEventSystem : nullptr;
            EntityConfigProvider* pConfigs = pHost->pServices != nullptr ? pHost->pServices->pConfigs : nullptr;
            return pEvents != nullptr && postBehaviorTreeGameplayEvent( pEvents, pConfigs, pHost->pEnemy->header.entityId,
                                                                        pParam->gameplayEventName,
                                                                        "EnemyServerControlComponent" )
                       ? BTNodeState_Success
                       : BTNodeState_Running;
        }

        BTNodeState waitForGameplayEvent( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyWaitForGameplayEventParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            // The leaf first finds the awaited entry matching this record's event and filters,
            // then scans the received events for a match. A match removes the awaited entry,
            // records the event's source and succeeds. Without a match the triple is added to the
            // awaited list, if there is room, and the leaf keeps running. Received events are not
            // removed here.
            EnemyControlState& data = *pHost->pData;
            EnemyGameplayEventHandler& events = data.gameplayEvents;
            const EntityId self = pHost->pEnemy->header.entityId;
            const EnemyAwaitedGameplayEvent awaited{ pParam->gameplayEventId, pParam->filterSourceId,
                                                     pParam->filterTargetId };
            // Both counts are clamped to their arrays' capacities, so a stored count above
            // capacity cannot index past the arrays.
            const uint64_t awaitedCount =
                std::min< uint64_t >( events.awaitedGameplayEventCount, EnemyGameplayEventHandler::AwaitedCapacity );
            uint64_t awaitedIndex = awaitedCount;
            for( uint64_t index = 0u; index < awaitedCount; ++index )
            {
                const EnemyAwaitedGameplayEvent& entry = events.awaitedGameplayEvents[ index ];
                if( entry.eventType == awaited.eventType && entry.sourceFilter == awaited.sourceFilter &&
                    entry.targetFilter == awaited.targetFilter )
                {
                    awaitedIndex = index;
                    break;
                }
            }
            const uint64_t receivedCount =
                std::min< uint64_t >( events.receivedGameplayEventCount, EnemyGameplayEventHandler::Capacity );
            for( uint64_t index = 0u; index < receivedCount; ++index )
            {
                const GameplayEventData& event = events.receivedGameplayEvents[ index ];
                if( event.type != pParam->gameplayEventId ||
                    !passesHandleReceivedEvent( pParam->filterSourceId, event.sourceEntityId, self ) ||
                    !passesHandleReceivedEvent( pParam->filterTargetId, event.targetEntityId, self ) )
                {
                    continue;
                }
                // The entry is removed by moving the last entry into its slot, so the order is not
                // kept. For example, awaited [A, B, C] with B matched becomes [A, C] and the count
                // becomes 2.
                if( awaitedIndex < awaitedCount )
                {
                    events.awaitedGameplayEvents[ awaitedIndex ] = events.awaitedGameplayEvents[ awaitedCount - 1u ];
                    events.awaitedGameplayEventCount = awaitedCount - 1u;
                }
                data.lastReceivedGameplayEventSourceId = event.sourceEntityId;
                return BTNodeState_Success;
            }
            // From now on the enemy's handler keeps such events for the next evaluations.
            if( awaitedIndex == awaitedCount && awaitedCount < EnemyGameplayEventHandler::AwaitedCapacity )
            {
                events.awaitedGameplayEvents[ awaitedCount ] = awaited;
                events.awaitedGameplayEventCount = awaitedCount + 1u;
            }
            return BTNodeState_Running;
        }

        BTNodeState timerElapsed( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemyTimerParam* pParam = enemyRecordOf< EnemyTimerParam >( pParameter );
            const float* pTimer =
                pHost != nullptr && pParam != nullptr ? btTimerOf( pHost->pData, pParam->timer ) : nullptr;
            // Succeeds only when the timer is exactly 0.0. A negative timer or a timer index out
            // of range fails.
            return stateOf( pTimer != nullptr && *pTimer == 0.0f );
        }

        BTNodeState setTimer( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemySetTimerParam* pParam = enemyRecordOf< EnemySetTimerParam >( pParameter );
            // An out-of-range timer index yields null here and fails without writing anything.
            float* pTimer = pHost != nullptr && pParam != nullptr ? btTimerOf( pHost->pData, pParam->timer ) : nullptr;
            if( pTimer == nullptr )
            {
                return BTNodeState_Failed;
            }
            *pTimer = pParam->value;
            return BTNodeState_Success;
        }

        BTNodeState setState( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemyStateParam* pParam = enemyRecordOf< EnemyStateParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            // The state is a plain value that only IsState reads back here.
            pHost->pData->state = pParam->state;
            return BTNodeState_Success;
        }

        BTNodeState isState( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemyStateParam* pParam = enemyRecordOf< EnemyStateParam >( pParameter );
            return stateOf( pHost != nullptr && pParam != nullptr && pHost->pData->state == pParam->state );
        }

        BTNodeState isFloatValue( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyFloatComparisonParam >( pParameter );
            float x = 0.0f;
            // An unreadable slot, such as an out-of-range index or missing health, fails before
            // any comparison.
            if( pHost == nullptr || pParam == nullptr || !readSlot( *pHost, pParam->slot, &x ) )
            {
                return BTNodeState_Failed;
            }
            const float v = pParam->value;
            switch( pParam->op )
            {
            case Operator_Equal:
                // Only Equal uses the tolerance. The orderings compare exactly, and an unknown
                // operator fails.
                return stateOf( isEnemyFloatEqual( x, v ) );
            case Operator_Less:
                return stateOf( x < v );
            case Operator_LessEqual:
                return stateOf( x <= v );
            case Operator_Greater:
                return stateOf( x > v );
            case Operator_GreaterEqual:
                return stateOf( x >= v );
            default:
                return BTNodeState_Failed;
            }
        }

        BTNodeState setFloatValue( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemyFloatParam* pParam = enemyRecordOf< EnemyFloatParam >( pParameter );
            // Success reflects the write: a bad slot, or health without attributes, fails.
            return stateOf( pHost != nullptr && pParam != nullptr && writeSlot( *pHost, pParam->slot, pParam->value ) );
        }

        BTNodeState modifyFloatValue( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemyFloatModifyParam* pParam = enemyRecordOf< EnemyFloatModifyParam >( pParameter );
            float x = 0.0f;
            if( pHost == nullptr || pParam == nullptr || !readSlot( *pHost, pParam->slot, &x ) )
            {
                return BTNodeState_Failed;
            }
            // An unknown modificator writes the value back unchanged. For HealthPercentage the
            // fraction is read, changed and written back as a fraction.
            switch( pParam->modificator )
            {
            case Modificator_Add:
                x += pParam->value;
                break;
            case Modificator_Subtract:
                x -= pParam->value;
                break;
            case Modificator_Multiplicate:
                x *= pParam->value;
                break;
            case Modificator_DivideBy:
                x /= pParam->value;
                break;
            default:
                break;
            }
            return stateOf( writeSlot( *pHost, pParam->slot, x ) );
        }

        BTNodeState selectLockCameraConfig( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySelectLockCameraConfig >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            // The name is stored on the enemy itself, replacing any earlier choice.
            pHost->pEnemy->socketLockCameraConfig = pParam->lockCameraConfigName;
            return BTNodeState_Success;
        }

        BTNodeState isNight( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const DayTimeState* pDayTime = pHost != nullptr ? dayTimeOf( *pHost ) : nullptr;
            // Without a day-time service the leaf fails rather than treating it as day.
            return stateOf( pDayTime != nullptr && pDayTime->isNight() );
        }

        BTNodeState setDayTime( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemySetDayTimeParam* pParam = enemyRecordOf< EnemySetDayTimeParam >( pParameter );
            DayTimeState* pDayTime = pHost != nullptr ? dayTimeOf( *pHost ) : nullptr;
            // A null host already gives a null pDayTime, so this check covers it too.
            if( pParam == nullptr || pDayTime == nullptr )
            {
                return BTNodeState_Failed;
            }
            pDayTime->setDayTime( pParam->targetDayTime );
            return BTNodeState_Success;
        }

        BTNodeState setDayTimeSmooth( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemySetDayTimeSmoothParam* pParam = enemyRecordOf< EnemySetDayTimeSmoothParam >( pParameter );
            DayTimeState* pDayTime = pHost != nullptr ? dayTimeOf( *pHost ) : nullptr;
            if( pParam == nullptr || pDayTime == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Unlike SetDayTime, this starts a transition towards the target instead of jumping to
            // it.
            pDayTime->startTransition( pParam->targetDayTime );
            return BTNodeState_Success;
        }

        BTNodeState setDayTimeSmoothDependentOnMinionPool( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySetDayTimeSmoothDependentOnMinionPoolParam >( pParameter );
            DayTimeState* pDayTime = pHost != nullptr ? dayTimeOf( *pHost ) : nullptr;
            if( pParam == nullptr || pDayTime == nullptr )
            {
                return BTNodeState_Failed;
            }
            const EnemyControlState& data = *pHost->pData;
            const uint32_t poolCount = std::min( data.bossMinionPoolCount, EnemyControlState::MinionCounterCapacity );
            // bossCounter selects one of four per-player-count sizes, so it must be 1 to 4.
            // Without any minion pools there is nothing to measure.
            if( poolCount == 0u || data.bossCounter < 1u || data.bossCounter > 4u )
            {
                return BTNodeState_Failed;
            }
            for( uint32_t index = 0u; index < poolCount; ++index )
            {
                const EnemyBossMinionPool& pool = data.bossMinionPools[ index ];
                if( pool.templateCrc == pParam->minionPool.entityTemplateCrc )
                {
                    // For example, bossCounter 2 reads counts[1]. The pool is matched by template
                    // CRC, and if no pool matches the leaf fails.
                    const uint32_t poolSize = pParam->minionPool.counts[ data.bossCounter - 1u ];
                    pDayTime->startTransition( computeMinionPoolDayTime( pParam->sourceDayTime, pParam->targetDayTime,
                                                                         poolSize, pool.remaining ) );
                    return BTNodeState_Success;
                }
            }
            return BTNodeState_Failed;
        }

        BTNodeState copyAttribute( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const EnemyCopyAttributeParam* pParam = enemyRecordOf< EnemyCopyAttributeParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyImpactAttributes* pAttributes = attributesOf( *pHost );
            uint32_t impactId = 0u;
            float value = 0.0f;
            if( pAttributes != nullptr && getEnemyImpactId( pHost->pEnemy, &impactId ) &&
                pAttributes->getAttributeValue( &value, impactId, pParam->sourceAttributeFullName ) )
            {
                pAttributes->setAttributeValue( impactId, pParam->targetAttributeFullName, value );
            }
            // Succeeds even when the source attribute cannot be read and nothing is copied.
            return BTNodeState_Success;
        }
    }  // namespace

    bool isEnemyFloatEqual( float x, float v )
    {
        // For example, x 1000 against v 1000.5 gives a tolerance of max(1.0005, 0.001) = 1.0005,
        // and the difference of 0.5 counts as equal. Likewise x 0.0005 against 0 falls within the
        // 0.001 floor.
        const float tolerance =
            std::max( FloatEqualRelative * std::max( std::fabs( x ), std::fabs( v ) ), FloatEqualFloor );
        return std::fabs( x - v ) <= tolerance;
    }

    float computeMinionPoolDayTime( float sourceDayTime, float targetDayTime, uint32_t poolSize, uint64_t remaining )
    {
        float target = targetDayTime;
        // Day time is taken to lie in [0, 1]. A target below the source is moved up by one day, so
        // the blend runs forward past midnight.
        if( sourceDayTime > target )
        {
            target += 1.0f;
        }
        // For a pool of size s with r minions remaining, the share is (r - 1) / (s - 1). All
        // minions alive gives the source time, and one or none left gives the target. For example,
        // source 0.8, target 0.2 (moved to 1.2), s 5 and r 2 give share 0.25, so 1.2 - 0.1 = 1.1,
        // which wraps to 0.1.
        const float alive = remaining > 0u ? float( remaining - 1u ) : 0.0f;
        // A pool size of 0 or 1 uses a span of 1, so there is no division by zero.
        const float span = poolSize > 1u ? float( poolSize - 1u ) : 1.0f;
        const float share = std::clamp( alive / span, 0.0f, 1.0f );
        float dayTime = target + ( sourceDayTime - target ) * share;
        // Subtracting one day brings a wrapped result back into range; exactly 1.0 is kept.
        if( dayTime > 1.0f )
        {
            dayTime -= 1.0f;
        }
        return dayTime;
    }

    void installEnemyStateNodeFunctions( BTFunctionTable* pTable )
    {
        struct Entry
        {
            EnemyBtFunctions function;
            BTNodeFunction pFunction;
        };
        // Static, so the list is built once. Each entry pairs a table index with this file's leaf.
        static const Entry s_entries[] = {
            { EnemyBtFunctions::Wait, &wait },
            { EnemyBtFunctions::StartWaitTimer, &startWaitTimer },
            { EnemyBtFunctions::IsWaitTimerFinished, &isWaitTimerFinished },
            { EnemyBtFunctions::WaitRandomTime, &waitRandomTime },
            { EnemyBtFunctions::SetFlags, &setFlags },
            { EnemyBtFunctions::ResetFlags, &resetFlags },
            { EnemyBtFunctions::IsFlagSet, &isFlagSet },
            { EnemyBtFunctions::SendGameplayEvent, &sendGameplayEvent },
            { EnemyBtFunctions::WaitForGameplayEvent, &waitForGameplayEvent },
            { EnemyBtFunctions::TimerElapsed, &timerElapsed },
            { EnemyBtFunctions::SetTimer, &setTimer },
            { EnemyBtFunctions::SetState, &setState },
            { EnemyBtFunctions::IsState, &isState },
            { EnemyBtFunctions::IsFloatValue, &isFloatValue },
            { EnemyBtFunctions::SetFloatValue, &setFloatValue },
            { EnemyBtFunctions::ModifyFloatValue, &modifyFloatValue },
            { EnemyBtFunctions::SelectLockCameraConfig, &selectLockCameraConfig },
            { EnemyBtFunctions::IsNight, &isNight },
            { EnemyBtFunctions::SetDayTime, &setDayTime },
            { EnemyBtFunctions::SetDayTimeSmooth, &setDayTimeSmooth },
            { EnemyBtFunctions::SetDayTimeSmoothDependentOnMinionPool, &setDayTimeSmoothDependentOnMinionPool },
            { EnemyBtFunctions::CopyAttribute, &copyAttribute },
        };
        for( const Entry& entry : s_entries )
        {
            const uint32_t index = uint32_t( entry.function );
            // Only the listed indices below the table's count are written, and every other entry
            // keeps its function. A null table is left untouched.
            if( pTable != nullptr && index < pTable->count )
            {
                pTable->pEntries[ index ].function = entry.pFunction;
            }
        }
    }
}  // namespace quor
