#pragma once

// Quest context services for tests of quests without entries: those need no impacts and finish on the first quest
// update after they start. Every reward is recorded with the player it went to.

#include "quest/sources/global/quest_system.h"

#include <vector>

namespace quor::test
{
    struct RecordedQuestRewards final : quest::ContextServices
    {
        std::vector< EntityId > rewardedPlayers;

        bool startImpact( uint32_t* pId, const ImpactDescription*, EntityId, EntityId, quest::ContextId ) override
        {
            *pId = 1u;
            return true;
        }
        int32_t getImpactState( uint32_t ) override { return 0; }
        void stopImpact( uint32_t ) override {}
        bool runImpactOnce( const ImpactDescription*, EntityId, EntityId, quest::ContextId ) override { return true; }
        uint32_t readImpactValues( uint32_t, float*, uint32_t ) override { return 0u; }
        void writeImpactValues( uint32_t, const float*, uint32_t ) override {}
        bool runReward( uint32_t, const QuestReward*, EntityId, EntityId player ) override
        {
            rewardedPlayers.push_back( player );
            return true;
        }
        void postQuestFinalized( bool ) override {}
        void reportMission( const Quest*, bool, EntityId ) override {}
    };
}  // namespace quor::test
