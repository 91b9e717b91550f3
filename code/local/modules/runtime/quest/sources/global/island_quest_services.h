#pragma once

// The services a bound quest context uses, over an island's impact system and event system: requirement impacts
// run as the island's impacts with the context id as their user data, and the reward is a one-node impact of the
// reward node type.

#include "quest/sources/global/quest_system.h"

namespace quor
{
    struct ImpactSystem;
    class EventSystem;
    struct IslandServerMetricsCollector;

    namespace quest
    {
        class IslandQuestServices final : public ContextServices
        {
          public:
            IslandQuestServices( ImpactSystem* pImpacts = nullptr, EventSystem* pEvents = nullptr );
            void bind( ImpactSystem* pImpacts, EventSystem* pEvents, IslandServerMetricsCollector* pMetrics = nullptr )
            {
                m_pImpacts = pImpacts;
                m_pEvents = pEvents;
                m_pMetrics = pMetrics;
            }

            bool startImpact( uint32_t* pId, const ImpactDescription* pDescription, EntityId source, EntityId target,
                              ContextId userData ) override;
            int32_t getImpactState( uint32_t id ) override;
            void stopImpact( uint32_t id ) override;
            bool runImpactOnce( const ImpactDescription* pDescription, EntityId source, EntityId target,
                                ContextId userData ) override;
            uint32_t readImpactValues( uint32_t id, float* pValues, uint32_t capacity ) override;
            void writeImpactValues( uint32_t id, const float* pValues, uint32_t count ) override;
            bool runReward( uint32_t rewardNodeType, const QuestReward* pReward, EntityId giver,
                            EntityId player ) override;
            void postQuestFinalized( bool wasTutorial ) override;
            // To the island's metrics: a quest kept on the island, or one without a player, concerns every player
            // active there. Nothing without a collector.
            void reportMission( const Quest* pQuest, bool completed, EntityId player ) override;

          private:
            ImpactSystem* m_pImpacts;
            EventSystem* m_pEvents;
            IslandServerMetricsCollector* m_pMetrics = nullptr;
            // The reward impact: a root and the reward node below it.
            ImpactBaseNode m_rewardNodes[ 2 ];
            uint32_t m_rewardOffsets[ 2 ];
            ImpactDescription m_reward;
        };
    }  // namespace quest
}  // namespace quor
