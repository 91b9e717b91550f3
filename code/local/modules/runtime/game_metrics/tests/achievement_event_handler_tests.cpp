/*
 * Drives AchievementEventHandler through a small island setup and checks which achievement ids it
 * reports to whom. Fight wires a real metrics registry to a recording listener and a collector.
 * The tracker is given that collector and a stub that counts live enemies. Enemy hits and kills
 * are built as metrics events and dispatched through the collector as a given player slot. The
 * tracker only hears them between startBossFight and endBossFight, and the recorder captures each
 * MetricsEventAchievementFulfilled with its slot, in the order reported.
 */
#include "game_metrics/sources/global/achievement_event_handler.h"

#include "game_metrics/sources/global/game_metrics_events.h"
#include "game_metrics/sources/global/metrics_registry.h"
#include "game_metrics/sources/global/metrics_state.h"

#include "base/sources/global/guid.h"
#include "dataschema/sources/global/reflection.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quor
{
    namespace
    {
        template< typename T >
        uint32_t signatureOf()
        {
            // The reflection signature CRC serves as the event type id, both when registering
            // types with the registry and when a listener lists what it handles.
            return getReflectionType< T >()->signatureCrc;
        }

        class AchievementRecorder : public MetricsListener
        {
          public:
            void destroy() override {}
            // The cast relies on the registry handing this listener only the one type it lists
            // below.
            void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) override
            {
                reported.emplace_back( playerIndex,
                                       static_cast< const MetricsEventAchievementFulfilled* >( pEvent )->achievementId );
            }
            void appendHandledEventTypes( MetricsEventTypeList* pList ) override
            {
                pList->append( signatureOf< MetricsEventAchievementFulfilled >() );
            }

            std::vector< std::pair< uint16_t, uint32_t > > reported;
        };

        class FixedEnemyCount : public AchievementEnemyCounter
        {
          public:
            // Returns min(alive, limit) and records the family asked for, so a case can check both
            // the count the tracker sees and which family it counted.
            uint32_t countLiveEnemiesOfFamily( uint32_t family, uint32_t limit ) override
            {
                askedFamily = family;
                return alive < limit ? alive : limit;
            }
            uint32_t alive = 0u;
            uint32_t askedFamily = 0u;
        };

        struct Fight
        {
            test::RecordingAllocator allocator;
            // Value-initialised so every pointer in it starts null; only the registry is used
            // here.
            IslandServerMetrics metrics{};
            IslandServerMetricsCollector collector;
            AchievementRecorder recorder;
            FixedEnemyCount enemies;
            // Declared after collector and enemies, so both are constructed before the tracker
            // takes their addresses.
            AchievementEventHandler tracker{ &collector, &enemies };

            Fight()
            {
                // All three event types are registered before any fight starts, so that
                // startBossFight can put the tracker on the registry for hits and kills.
                EXPECT_TRUE( metrics.registry.create( &allocator, IslandServerMetrics::RegistryCapacity ) );
                for( const uint32_t type : { signatureOf< MetricsEventAchievementFulfilled >(),
                                             signatureOf< MetricsEventEnemyHit >(), signatureOf< MetricsEventEnemyKilled >() } )
                {
                    EXPECT_TRUE( metrics.registry.registerEventType( type ) );
                }
                metrics.registry.registerListener( &recorder );
                // The collector only routes dispatched events here, so it gets empty tables and no
                // island access.
                collector.init( &metrics, MetricsIslandTables{}, nullptr );
            }
            ~Fight()
            {
                // Teardown runs in reverse of setup, and the tracker leaves the registry before
                // the registry is destroyed. Some cases already ended the fight, so a second end
                // must be harmless.
                tracker.endBossFight( &metrics.registry );
                metrics.registry.unregisterListener( &recorder );
                collector.detach();
                metrics.registry.destroy( &allocator );
            }

            // Only effectiveness and damage are set; from those two fields the tracker judges
            // whether the hit counts for that player.
            void hit( uint16_t player, DamageEffectiveness effectiveness, float damage )
            {
                MetricsEventEnemyHit event = makeMetricsEvent< MetricsEventEnemyHit >();
                event.damageEffectiveness = effectiveness;
                event.damage = damage;
                collector.dispatch( &event, player );
            }
            // Only the killed template is set; the slot is the player credited with the kill.
            void kill( uint16_t player, uint32_t enemyTemplate )
            {
                MetricsEventEnemyKilled event = makeMetricsEvent< MetricsEventEnemyKilled >();
                event.entityTemplate = enemyTemplate;
                collector.dispatch( &event, player );
            }
            std::vector< uint32_t > achievementsOf( uint16_t player ) const
            {
                // Keeps report order, so expectations such as {16, 28} also check the order in
                // which achievements are raised.
                std::vector< uint32_t > result;
                for( const auto& [ slot, id ] : recorder.reported )
                {
                    if( slot == player )
                    {
                        result.push_back( id );
                    }
                }
                return result;
            }
        };
    }  // namespace

    TEST( AchievementEventHandler, TheBossTemplatesAreTheirGuidCrcs )
    {
        // Each constant must stay equal to the CRC of its template GUID string; changing either
        // side breaks the match with spawned templates.
        EXPECT_EQ( FirstBossTemplate, computeGuidCrc( "fe190bde-3f87-4ac8-aaea-79711be6f7f5" ) );
        EXPECT_EQ( FirstBossMinionTemplate, computeGuidCrc( "9d98ebb0-89bd-499e-80d2-8934c910b84b" ) );
        EXPECT_EQ( SecondBossTemplate, computeGuidCrc( "9d38e723-beea-43ba-ac1f-a40252583b91" ) );
        EXPECT_EQ( SecondBossFamilyTemplate, computeGuidCrc( "6913170c-8fd0-4cc5-88a8-7b35460a10c6" ) );
        EXPECT_EQ( ThirdBossTemplate, computeGuidCrc( "0b86a2d8-0a8d-4b09-9649-cedc2a27b1a9" ) );
    }

    TEST( AchievementEventHandler, TheThirdBossUntouchedNeedsNoEffectiveHit )
    {
        Fight fight;
        fight.tracker.startBossFight( &fight.metrics.registry, ThirdBossTemplate );
        ASSERT_TRUE( fight.tracker.isRegistered() );
        // Player 1 only lands immune, missed or harmless blows; player 2 deals normal damage.
        fight.hit( 1u, DamageEffectiveness_Immunity, 10.0f );
        fight.hit( 1u, DamageEffectiveness_Missed, 10.0f );
        fight.hit( 1u, DamageEffectiveness_Normal, 0.0f );
        // Decreased damage above zero still counts as a hit, while immunity, a miss and zero
        // damage do not.
        fight.hit( 2u, DamageEffectiveness_Decreased, 3.0f );
        EXPECT_FALSE( fight.tracker.hasHit( 1u ) );
        EXPECT_TRUE( fight.tracker.hasHit( 2u ) );
        fight.kill( 1u, ThirdBossTemplate );
        fight.kill( 2u, ThirdBossTemplate );
        // Every killer of the third boss gets 16; only a player without a counted hit also gets
        // 28.
        EXPECT_EQ( fight.achievementsOf( 1u ), ( std::vector< uint32_t >{ 16u, 28u } ) );
        EXPECT_EQ( fight.achievementsOf( 2u ), ( std::vector< uint32_t >{ 16u } ) );

        // A reset clears the hits; a slot out of range changes nothing.
        fight.tracker.resetBossFight();
        EXPECT_FALSE( fight.tracker.hasHit( 2u ) );
        fight.hit( 9u, DamageEffectiveness_Normal, 5.0f );
    }

    TEST( AchievementEventHandler, TheFirstBossMinionsOnlyAchievementEndsWithAnyOtherKill )
    {
        const struct
        {
            const char* pLabel;
            std::vector< uint32_t > killsBefore;
            std::vector< uint32_t > expected;
        } cases[] = {
            { "only the boss", {}, { 14u, 0u } },
            { "minions first", { FirstBossMinionTemplate, FirstBossMinionTemplate }, { 14u, 0u } },
            { "another enemy first", { 0x1234u }, { 14u } },
        };
        for( const auto& c : cases )
        {
            Fight fight;
            fight.tracker.startBossFight( &fight.metrics.registry, FirstBossTemplate );
            for( const uint32_t enemy : c.killsBefore )
            {
                fight.kill( 0u, enemy );
            }
            fight.kill( 0u, FirstBossTemplate );
            EXPECT_EQ( fight.achievementsOf( 0u ), c.expected ) << c.pLabel;
            // A new fight sets the flag again.
            fight.tracker.startBossFight( &fight.metrics.registry, FirstBossTemplate );
            // Clearing the recorder leaves only the reports from the new fight's kill to compare.
            fight.recorder.reported.clear();
            fight.kill( 3u, FirstBossTemplate );
            EXPECT_EQ( fight.achievementsOf( 3u ), ( std::vector< uint32_t >{ 14u, 0u } ) ) << c.pLabel;
        }
    }

    TEST( AchievementEventHandler, TheSecondBossCrowdCountsMoreThanFourOfTheFamily )
    {
        // With 5 family members alive the kill raises 15 and then 1; with 4 alive only 15 is
        // raised.
        for( const auto& [ alive, expected ] : { std::pair< uint32_t, std::vector< uint32_t > >{ 5u, { 15u, 1u } },
                                                 std::pair< uint32_t, std::vector< uint32_t > >{ 4u, { 15u } } } )
        {
            Fight fight;
            fight.enemies.alive = alive;
            fight.tracker.startBossFight( &fight.metrics.registry, SecondBossTemplate );
            fight.kill( 2u, SecondBossFamilyTemplate );  // a family member is no boss
            fight.kill( 2u, SecondBossTemplate );
            EXPECT_EQ( fight.achievementsOf( 2u ), expected ) << alive;
            EXPECT_EQ( fight.enemies.askedFamily, SecondBossFamilyTemplate );
        }
    }

    TEST( AchievementEventHandler, KillsOutsideTheirFightAndAfterItsEndReportNothing )
    {
        Fight fight;
        fight.tracker.startBossFight( &fight.metrics.registry, SecondBossTemplate );
        // Kills of other boss templates during the second boss's fight raise nothing.
        fight.kill( 0u, ThirdBossTemplate );
        fight.kill( 0u, FirstBossTemplate );
        EXPECT_TRUE( fight.recorder.reported.empty() );
        // Started twice, registered once: one kill reports once.
        fight.tracker.startBossFight( &fight.metrics.registry, ThirdBossTemplate );
        fight.kill( 0u, ThirdBossTemplate );
        EXPECT_EQ( fight.achievementsOf( 0u ), ( std::vector< uint32_t >{ 16u, 28u } ) );
        fight.tracker.endBossFight( &fight.metrics.registry );
        EXPECT_FALSE( fight.tracker.isRegistered() );
        fight.recorder.reported.clear();
        // Once the fight has ended the tracker is off the registry, so even a matching boss kill
        // reports nothing.
        fight.kill( 0u, ThirdBossTemplate );
        EXPECT_TRUE( fight.recorder.reported.empty() );
    }
}  // namespace quor
