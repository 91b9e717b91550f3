/*
 * Implements the enemy's interruption node functions and installs them into a behaviour-tree
 * function table by their EnemyBtFunctions index. setInterruptionReaction is the central one: it
 * finds the strongest recorded hit and turns it into a pushback offset and a last-attacker id. It
 * then stores at most one reaction, trying death first, then despawn and gameplay events, then
 * hit. Other leaves read that stored reaction, clear it once handled, or test for hits and the
 * last hit FX category. setInterruptionMask and resetInterruptionMask pair through the enemy
 * action stack, keyed by the parameter record.
 */
#include "enemy_behavior/sources/global/enemy_interruption_node_functions.h"

#include "enemy_behavior/sources/global/enemy_geometry.h"
#include "enemy_behavior/sources/global/enemy_node_access.h"

#include "behaviortree/sources/global/bt_function_tables.h"
#include "server_components/sources/global/position_provider.h"

#include <cmath>

namespace quor
{
    namespace
    {
        using Reaction = EnemyServerControlComponent::InterruptionReaction;
        // The pushback test is lengthSquared > max(ε·lengthSquared, ε). Since ε < 1, this reduces
        // to lengthSquared > 1e-20, so a hit source directly above or at the enemy gives a zero
        // offset.
        constexpr float PushbackDirectionEpsilon = 1e-20f;

        BTNodeState stateOf( bool success )
        {
            return success ? BTNodeState_Success : BTNodeState_Failed;
        }

        void storeReaction( EnemyControlState* pData, Reaction reaction )
        {
            // Every reaction change in this file goes through here.
            pData->interruptionReaction = makeEnemyInterruptionReaction( pData->interruptionReaction, reaction );
        }

        // Where the hit came from: its source entity now, or the position the hit carries when that entity has
        // none.
        Vector3 hitSourcePosition( const EnemyBTHostContext& host, const HitEffectEventData& hit )
        {
            // Missing services, or a source entity without a transform, both fall back to the
            // position recorded in the hit.
            PositionProvider* pPositions = host.pServices != nullptr ? host.pServices->pPositions : nullptr;
            Vector3 position{};
            if( pPositions != nullptr &&
                pPositions->getEntityTransform( &position, nullptr, hit.sourceId, CurrentTransformKey ) )
            {
                return position;
            }
            return hit.sourcePosition;
        }

        // The rotation about the up axis that faces along the direction; false for a zero horizontal direction.
        bool facingRotation( const Vector3& direction, Quaternion* pRotation )
        {
            // Only x and z are tested because callers pass a horizontal vector; this also keeps
            // atan2 away from (0, 0).
            if( direction.x == 0.0f && direction.z == 0.0f )
            {
                return false;
            }
            // The yaw is measured from +z, the axis forwardOf treats as forward. Example:
            // direction (1,0,0) gives yaw π/2 and q = (0, 0.707, 0, 0.707), and forwardOf(q) = (1,
            // 0, 0).
            const float half = 0.5f * std::atan2( direction.x, direction.z );
            *pRotation = Quaternion{ 0.0f, std::sin( half ), 0.0f, std::cos( half ) };
            return true;
        }

        // Pushback and the last attacker are updated from the strongest hit before any reaction is
        // chosen, so they change even when the function answers Failed. The reactions are tried in
        // a fixed priority order. Each needs its mask bit and must differ from the reaction
        // already stored, and the first one that fires returns Success.
        BTNodeState setInterruptionReaction( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyServerControlComponent* pEnemy = pHost->pEnemy;
            EnemyControlState& data = *pHost->pData;
            const EnemyServerControlComponent::InitData& config = getEnemyConfig( &data );
            // Comparing against the current reaction keeps an unhandled reaction from being stored
            // again; triggeredInterruptionHandled resets it to None.
            const Reaction current = getEnemyInterruptionReaction( data.interruptionReaction );
            const uint32_t mask = data.interruptionMask.mask;
            const EntityId self = pEnemy->header.entityId;

            // The strongest hit; on equal damage the earlier one.
            const EventRing< HitEffectEventData > hits = data.combatEvents.getEvents();
            const HitEffectEventData* pStrongest = nullptr;
            // The loop is bounded by both count and capacity, so at most capacity records are
            // read, from index 0 upward.
            for( uint32_t index = 0u; index < hits.count && index < hits.capacity; ++index )
            {
                const HitEffectEventData& hit = hits.pRecords[ index ];
                if( pStrongest == nullptr || hit.damage > pStrongest->damage )
                {
                    pStrongest = &hit;
                }
            }

            const Vector3 position = getEnemyPosition( pEnemy );
            Vector3 source{};
            if( pStrongest != nullptr )
            {
                source = hitSourcePosition( *pHost, *pStrongest );
                const Vector3 away = enemy_geometry::horizontal( enemy_geometry::sub( position, source ) );
                const float lengthSquared = away.x * away.x + away.z * away.z;
                // Any hit marks pushback active and clears the old offset, even when the direction
                // is too short and the offset stays zero.
                data.pushbackActive = true;
                data.pushbackOffset = Vector3{};
                if( lengthSquared > std::fmax( PushbackDirectionEpsilon * lengthSquared, PushbackDirectionEpsilon ) )
                {
                    // Example: enemy at (0,0,0), source at (3,0,4), modifier 1, pushbackValue 2.
                    // Then away is (-3,0,-4) with length 5, scale is 0.4, and the offset is
                    // (-1.2,0,-1.6), which has length 2.
                    const float scale =
                        config.pushbackConfig.modifier * pStrongest->pushbackValue / std::sqrt( lengthSquared );
                    data.pushbackOffset = Vector3{ away.x * scale, 0.0f, away.z * scale, 0.0f };
                }
                // The recorded attacker is the impact's original spawner, not hit.sourceId.
                data.lastAttackerId = pStrongest->impactOriginalSpawnerEntityId;
            }

            float health = 0.0f;
            EnemyImpactAttributes* pAttributes = pHost->pServices != nullptr ? pHost->pServices->pAttributes : nullptr;
            uint32_t impactId = 0u;
            // Health is read only when the attribute service exists and the enemy's impact id
            // resolves; otherwise the death branch cannot fire.
            const bool healthKnown = pAttributes != nullptr && getEnemyImpactId( pEnemy, &impactId ) &&
                                     pAttributes->getAttributeFraction( &health, impactId, EnemyHealthAttribute );
            if( current != EnemyServerControlComponent::InterruptionReaction_Dead &&
                ( mask & EnemyInterruptionMask_Die ) != 0u && healthKnown && health <= 0.0f )
            {
                Quaternion facing{};
                // The death snap needs a hit in this evaluation, the config switch, and a source
                // that is not straight above the enemy.
                if( pStrongest != nullptr && config.snapToAttackerOnDie &&
                    facingRotation( enemy_geometry::horizontal( enemy_geometry::sub( source, position ) ), &facing ) )
                {
                    setEnemyOrientation( pEnemy, facing );
                }
                storeReaction( &data, EnemyServerControlComponent::InterruptionReaction_Dead );
                return BTNodeState_Success;
            }

            const bool despawn = current != EnemyServerControlComponent::InterruptionReaction_Despawn &&
                                 ( mask & EnemyInterruptionMask_Despawn ) != 0u;
            const bool gameplayEvent = current != EnemyServerControlComponent::InterruptionReaction_GameplayEvent &&
                                       ( mask & EnemyInterruptionMask_GameplayEvent ) != 0u;
            if( despawn || gameplayEvent )
            {
                const EnemyGameplayEventHandler& events = data.gameplayEvents;
                // Only the first Capacity received events are examined, even when more were
                // received.
                const uint64_t count = events.receivedGameplayEventCount < EnemyGameplayEventHandler::Capacity
                                           ? events.receivedGameplayEventCount
                                           : uint64_t( EnemyGameplayEventHandler::Capacity );
                const EnemyServerControlComponent::EnemyDefaultInterruptionMask& interruption = data.interruptionMask;
                // Events are taken in list order, and despawn is tested before the gameplay event
                // for each one. An earlier matching gameplay event therefore wins over a later
                // despawn request.
                for( uint64_t index = 0u; index < count; ++index )
                {
                    const GameplayEventData& event = events.receivedGameplayEvents[ index ];
                    // A despawn request counts only when it targets this enemy.
                    if( despawn && event.type == EnemyDespawnRequestEventType && event.targetEntityId == self )
                    {
                        storeReaction( &data, EnemyServerControlComponent::InterruptionReaction_Despawn );
                        return BTNodeState_Success;
                    }
                    if( gameplayEvent && event.type == interruption.interruptingGameplayEvent &&
                        passesHandleReceivedEvent( interruption.filterSourceId, event.sourceEntityId, self ) &&
                        passesHandleReceivedEvent( interruption.filterTargetId, event.targetEntityId, self ) )
                    {
                        storeReaction( &data, EnemyServerControlComponent::InterruptionReaction_GameplayEvent );
                        return BTNodeState_Success;
                    }
                }
            }

            // A hit with zero damage still pushes back and sets the attacker above, but never
            // triggers Hit.
            if( pStrongest != nullptr && current != EnemyServerControlComponent::InterruptionReaction_Hit &&
                ( mask & EnemyInterruptionMask_Hit ) != 0u && pStrongest->damage > 0.0f )
            {
                storeReaction( &data, EnemyServerControlComponent::InterruptionReaction_Hit );
                return BTNodeState_Success;
            }
            // Failed leaves the stored reaction as it was.
            return BTNodeState_Failed;
        }

        BTNodeState wasHit( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            return stateOf( pHost != nullptr && pHost->pData->combatEvents.getEvents().count != 0u );
        }

        BTNodeState setInterruptionMask( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyInterruptionMaskParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            const EnemyServerControlComponent::EnemyDefaultInterruptionMask& before = data.interruptionMask;
            // The mask fills the low 32 bits and the event id the high 32 bits. extra keeps the
            // low byte of filterSourceId in bits 0–7 and of filterTargetId in bits 8–15.
            const uint64_t saved = uint64_t( before.mask ) | ( uint64_t( before.interruptingGameplayEvent ) << 32u );
            const uint16_t extra =
                uint16_t( ( before.filterSourceId & 0xffu ) | ( ( before.filterTargetId & 0xffu ) << 8u ) );
            // The push happens before the overwrite, so the saved entry holds the mask from before
            // this set.
            EnemyActionStack::push( &data, uint32_t( EnemyBtFunctions::ResetInterruptionMask ), pParam, saved, extra );
            data.interruptionMask = EnemyServerControlComponent::EnemyDefaultInterruptionMask{
                pParam->mask, pParam->interruptingGameplayEvent, pParam->filterSourceId, pParam->filterTargetId };
            return BTNodeState_Success;
        }

        BTNodeState resetInterruptionMask( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyInterruptionMaskParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            EnemyControlState& data = *pHost->pData;
            const uint32_t function = uint32_t( EnemyBtFunctions::ResetInterruptionMask );
            // Without an entry the mask stays as it is.
            if( const EnemyActionStackEntry* pEntry = EnemyActionStack::find( &data, function, pParam ) )
            {
                // This unpacks exactly the layout setInterruptionMask packed.
                data.interruptionMask = EnemyServerControlComponent::EnemyDefaultInterruptionMask{
                    uint32_t( pEntry->savedValue ), uint32_t( pEntry->savedValue >> 32u ),
                    uint32_t( pEntry->savedExtra & 0xffu ), uint32_t( pEntry->savedExtra >> 8u ) };
                EnemyActionStack::remove( &data, function, pParam );
            }
            // Success is returned even when no saved entry was found.
            return BTNodeState_Success;
        }

        BTNodeState isInterruptionTriggered( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyIsInterruptionTriggeredParam >( pParameter );
            return stateOf( pHost != nullptr && pParam != nullptr &&
                            getEnemyInterruptionReaction( pHost->pData->interruptionReaction ) ==
                                pParam->interruptionType );
        }

        BTNodeState triggeredInterruptionHandled( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Setting None lets the same reaction fire again on a later evaluation.
            storeReaction( pHost->pData, EnemyServerControlComponent::InterruptionReaction_None );
            return BTNodeState_Success;
        }

        BTNodeState resetLastHitFXCategory( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            // After this, only a check for category 0 succeeds until the category is set again.
            pHost->pEnemy->socketLastHitFXCategory = 0u;
            return BTNodeState_Success;
        }

        BTNodeState checkLastHitFXCategory( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyCheckLastHitFXCategoryParam >( pParameter );
            return stateOf( pHost != nullptr && pParam != nullptr &&
                            pHost->pEnemy->socketLastHitFXCategory == pParam->fxCategory );
        }
    }  // namespace

    void installEnemyInterruptionNodeFunctions( BTFunctionTable* pTable )
    {
        struct Entry
        {
            EnemyBtFunctions function;
            BTNodeFunction pFunction;
        };
        static const Entry s_entries[] = {
            { EnemyBtFunctions::SetInterruptionReaction, &setInterruptionReaction },
            { EnemyBtFunctions::WasHit, &wasHit },
            { EnemyBtFunctions::SetInterruptionMask, &setInterruptionMask },
            { EnemyBtFunctions::ResetInterruptionMask, &resetInterruptionMask },
            { EnemyBtFunctions::IsInterruptionTriggered, &isInterruptionTriggered },
            { EnemyBtFunctions::TriggeredInterruptionHandled, &triggeredInterruptionHandled },
            { EnemyBtFunctions::ResetLastHitFXCategory, &resetLastHitFXCategory },
            { EnemyBtFunctions::CheckLastHitFXCategory, &checkLastHitFXCategory },
        };
        // A null table or an index beyond the table's count is skipped without error, and every
        // other table entry is left untouched.
        for( const Entry& entry : s_entries )
        {
            const uint32_t index = uint32_t( entry.function );
            if( pTable != nullptr && index < pTable->count )
            {
                pTable->pEntries[ index ].function = entry.pFunction;
            }
        }
    }
}  // namespace quor
