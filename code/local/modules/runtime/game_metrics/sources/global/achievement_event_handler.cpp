/*
 * Tracks boss-fight achievements from metrics events. appendHandledEventTypes subscribes the
 * listener to the enemy-hit and enemy-killed types, and handle turns those events into per-player
 * state and achievement reports. startBossFight records the boss template, registers the listener
 * once and clears the fight flags; resetBossFight clears them again mid-fight, and endBossFight
 * unregisters. Damaging hits set the event player's slot in hit, and other kills clear minionsOnly
 * during the first boss. The current boss's kill reads those flags, or the live-enemy counter, to
 * pick its extra achievement.
 */
#include "game_metrics/sources/global/achievement_event_handler.h"

#include "entity/sources/global/player_count.h"
#include "game_metrics/sources/global/game_metrics_events.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "game_metrics/sources/global/metrics_state.h"

#include "dataschema/sources/global/reflection.h"

namespace quor
{
    namespace
    {
        // Event types are matched by the reflected signatureCrc of the event struct, which is the
        // value handle compares with pEvent->type.
        uint32_t enemyHitType()
        {
            return getReflectionType< MetricsEventEnemyHit >()->signatureCrc;
        }

        uint32_t enemyKilledType()
        {
            return getReflectionType< MetricsEventEnemyKilled >()->signatureCrc;
        }

        // A hit counts only with Normal, Increased or Decreased effectiveness and damage above
        // zero. A Missed hit of 5 or a Normal hit of 0 sets no flag.
        bool dealtDamage( const MetricsEventHitBase& hit )
        {
            const bool effective = hit.damageEffectiveness == DamageEffectiveness_Normal ||
                                   hit.damageEffectiveness == DamageEffectiveness_Increased ||
                                   hit.damageEffectiveness == DamageEffectiveness_Decreased;
            return effective && hit.damage > 0.0f;
        }
    }  // namespace

    void AchievementEventHandler::appendHandledEventTypes( MetricsEventTypeList* pList )
    {
        pList->append( enemyHitType() );
        pList->append( enemyKilledType() );
    }

    void AchievementEventHandler::handle( const MetricsEventBase* pEvent, uint16_t playerIndex )
    {
        if( pEvent == nullptr )
        {
            return;
        }
        if( pEvent->type == enemyHitType() )
        {
            // The index is checked against MaxPlayerCount before it indexes hit. Out-of-range
            // players and non-damaging hits are ignored, and a hit event never reaches the kill
            // logic.
            if( playerIndex < MaxPlayerCount && dealtDamage( *static_cast< const MetricsEventHitBase* >( pEvent ) ) )
            {
                hit[ playerIndex ] = 1u;
            }
            return;
        }
        if( pEvent->type != enemyKilledType() )
        {
            return;
        }
        const uint32_t killed = static_cast< const MetricsEventEnemyKilled* >( pEvent )->entityTemplate;
        switch( bossTemplate )
        {
            case FirstBossTemplate:
                // During the first-boss fight, kills of the minion template leave minionsOnly set,
                // and any other non-boss kill clears it until the next start or reset.
                if( killed == FirstBossTemplate )
                {
                    report( playerIndex, BossAchievement_FirstBoss );
                    if( minionsOnly != 0u )
                    {
                        report( playerIndex, BossAchievement_FirstBossMinionsOnly );
                    }
                }
                else if( killed != FirstBossMinionTemplate )
                {
                    minionsOnly = 0u;
                }
                break;
            case SecondBossTemplate:
                if( killed == SecondBossTemplate )
                {
                    report( playerIndex, BossAchievement_SecondBoss );
                    const uint32_t alive = pEnemies != nullptr ? pEnemies->countLiveEnemiesOfFamily(
                                                                     SecondBossFamilyTemplate, CountedEnemyLimit )
                                                               : 0u;
                    // countLiveEnemiesOfFamily stops at CountedEnemyLimit, so with 8 and 4 the
                    // crowd achievement needs 5 to 8 counted enemies. Without a counter, alive is
                    // 0 and it is never reported.
                    if( alive > CrowdThreshold )
                    {
                        report( playerIndex, BossAchievement_SecondBossCrowd );
                    }
                }
                break;
            case ThirdBossTemplate:
                if( killed == ThirdBossTemplate )
                {
                    report( playerIndex, BossAchievement_ThirdBoss );
                    // Reported when this player's hit flag is still clear, meaning no damaging
                    // enemy hit from that player since the last start or reset.
                    if( !hasHit( playerIndex ) )
                    {
                        report( playerIndex, BossAchievement_ThirdBossUntouched );
                    }
                }
                break;
            default:
                break;
        }
    }

    void AchievementEventHandler::startBossFight( MetricsBackendRegistry* pRegistry, uint32_t boss )
    {
        bossTemplate = boss;
        // The registered flag keeps repeated starts from registering twice. With a null registry
        // it stays 0, so a later start that passes a registry still registers.
        if( registered == 0u && pRegistry != nullptr )
        {
            pRegistry->registerListener( this );
            registered = 1u;
        }
        resetBossFight();
    }

    void AchievementEventHandler::resetBossFight()
    {
        for( uint8_t& flag : hit )
        {
            flag = 0u;
        }
        minionsOnly = 1u;
    }

    void AchievementEventHandler::endBossFight( MetricsBackendRegistry* pRegistry )
    {
        if( registered != 0u && pRegistry != nullptr )
        {
            pRegistry->unregisterListener( this );
        }
        // Cleared even when no registry is passed, so the next start registers again.
        registered = 0u;
    }

    void AchievementEventHandler::report( uint16_t playerIndex, uint32_t achievement )
    {
        // Without a collector, achievements are checked but dropped.
        if( pCollector != nullptr )
        {
            Metrics::reportAchievementFulfilled( pCollector, playerIndex, achievement );
        }
    }
}  // namespace quor
