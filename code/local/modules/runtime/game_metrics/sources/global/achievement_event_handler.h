#pragma once

// Boss-fight achievements: a listener of the island's metrics registry that follows the fight through the enemy hit
// and kill events and reports the fight's achievements of each player.

#include "entity/sources/global/player_count.h"
#include "game_metrics/sources/global/metrics_registry.h"

#include <cstdint>

namespace quor
{
    struct IslandServerMetricsCollector;
    struct MetricsBackendRegistry;

    // The templates of the fights (CRC-32 of their lower-case GUID texts).
    constexpr uint32_t FirstBossTemplate = 0xd3e3d1beu;         // "fe190bde-3f87-4ac8-aaea-79711be6f7f5"
    constexpr uint32_t FirstBossMinionTemplate = 0x7a88997eu;   // "9d98ebb0-89bd-499e-80d2-8934c910b84b"
    constexpr uint32_t SecondBossTemplate = 0x1ad6f1a0u;        // "9d38e723-beea-43ba-ac1f-a40252583b91"
    constexpr uint32_t SecondBossFamilyTemplate = 0xaf45eb6eu;  // "6913170c-8fd0-4cc5-88a8-7b35460a10c6"
    constexpr uint32_t ThirdBossTemplate = 0xf591b9f3u;         // "0b86a2d8-0a8d-4b09-9649-cedc2a27b1a9"

    // The island's gameplay events that drive the tracker.
    constexpr uint32_t BossFightStartEventType = 0xd01ac9dfu;
    constexpr uint32_t BossFightResetEventType = 0x13d5ab61u;
    constexpr uint32_t BossFightEndEventType = 0x087d8a00u;

    enum BossAchievement : uint32_t
    {
        BossAchievement_FirstBossMinionsOnly = 0u,
        BossAchievement_SecondBossCrowd = 1u,
        BossAchievement_FirstBoss = 14u,
        BossAchievement_SecondBoss = 15u,
        BossAchievement_ThirdBoss = 16u,
        BossAchievement_ThirdBossUntouched = 28u,
    };

    // Counts the island's live enemies whose template, or one of its bases, is the family; stops at the limit.
    class AchievementEnemyCounter
    {
      public:
        virtual uint32_t countLiveEnemiesOfFamily( uint32_t familyTemplate, uint32_t limit ) = 0;

      protected:
        ~AchievementEnemyCounter() = default;
    };

    class AchievementEventHandler final : public MetricsListener
    {
      public:
        static constexpr uint32_t CountedEnemyLimit = 8u;
        static constexpr uint32_t CrowdThreshold = 4u;  // more than this many family enemies alive

        AchievementEventHandler( IslandServerMetricsCollector* pMetricsCollector, AchievementEnemyCounter* pCounter )
            : pCollector( pMetricsCollector ), pEnemies( pCounter )
        {
        }

        // Owns nothing; its island unregisters it before it goes.
        void destroy() override {}
        void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) override;
        void appendHandledEventTypes( MetricsEventTypeList* pList ) override;

        // A boss fight starts: the boss's template, the tracker registered once, the flags of a fresh fight.
        void startBossFight( MetricsBackendRegistry* pRegistry, uint32_t bossTemplate );
        // The fight starts over: the flags of a fresh fight.
        void resetBossFight();
        // The fight is over: the tracker leaves the registry.
        void endBossFight( MetricsBackendRegistry* pRegistry );

        uint32_t getBossTemplate() const { return bossTemplate; }
        bool isRegistered() const { return registered != 0u; }
        bool hasHit( uint32_t slot ) const { return slot < MaxPlayerCount && hit[ slot ] != 0u; }

      private:
        void report( uint16_t playerIndex, uint32_t achievement );

        IslandServerMetricsCollector* pCollector;
        AchievementEnemyCounter* pEnemies;
        uint32_t bossTemplate = 0u;
        uint8_t hit[ MaxPlayerCount ] = {};
        uint8_t minionsOnly = 0u;
        uint8_t registered = 0u;
    };
}  // namespace quor
