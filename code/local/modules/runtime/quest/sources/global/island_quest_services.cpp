/*
 * Implements the quest context services over one island. Requirement impacts are started, polled,
 * stopped and run once through the impact system, with the context id as user data. Their progress
 * is read and written as the values of the impact's described attributes. Rewards run through a
 * reusable two-node impact description. Finalization notices and mission starts and completions go
 * to the event system and metrics collector when these are present. The reward description points
 * into the object's own arrays, so it is valid only inside this object.
 */
#include "quest/sources/global/island_quest_services.h"

#include "vx_impacts/sources/global/impact_system.h"

#include "eventsystem/sources/global/event_system.h"
#include "game_metrics/sources/global/metrics_hooks.h"

#include <cstring>

namespace quor::quest
{
    namespace
    {
        // Progress values are the values of the impact's root attributes, in attribute order.
        template< typename Visit >
        uint32_t visitRootAttributes( Impact* pImpact, Visit visit )
        {
            // Numbers only attributes that have a description, so progress index i is the i-th
            // described attribute. For attributes [described, undescribed, described] the visitor
            // sees indices 0 and 1, and 2 is returned. A null impact visits nothing and returns 0.
            uint32_t count = 0u;
            for( uint64_t index = 0u; pImpact != nullptr && index < pImpact->attributeCount; ++index )
            {
                Attribute& attribute = pImpact->pAttributes[ index ];
                if( attribute.pDescription != nullptr )
                {
                    visit( count++, &attribute );
                }
            }
            return count;
        }
    }  // namespace

    IslandQuestServices::IslandQuestServices( ImpactSystem* pImpacts, EventSystem* pEvents )
        : m_pImpacts( pImpacts ), m_pEvents( pEvents )
    {
        m_rewardNodes[ 0 ] = ImpactBaseNode{ ImpactBaseNode::SignatureCrc, ImpactNodeIndexNone, ImpactNodeIndexNone, 1u };
        m_rewardNodes[ 1 ] = ImpactBaseNode{ QuestRewardNodeType, 0u, ImpactNodeIndexNone, ImpactNodeIndexNone };
        // Byte offsets into m_rewardNodes: node 0 at 0, node 1 right after it.
        m_rewardOffsets[ 0 ] = 0u;
        m_rewardOffsets[ 1 ] = uint32_t( sizeof( ImpactBaseNode ) );
        // Zeroed first so every description field not set below starts at zero.
        memset( static_cast< void* >( &m_reward ), 0, sizeof( m_reward ) );
        m_reward.nodesDescription.nodes.pData = m_rewardNodes;
        m_reward.nodesDescription.nodes.count = 2u;
        m_reward.nodesDescription.nodeOffsets.pData = m_rewardOffsets;
        m_reward.nodesDescription.nodeOffsets.count = 2u;
        m_reward.pDbgName = "Reward";
        m_reward.isOneShot = true;
    }

    bool IslandQuestServices::startImpact( uint32_t* pId, const ImpactDescription* pDescription, EntityId source,
                                           EntityId target, ContextId userData )
    {
        // The context id travels as raw user data bytes; the CheckQuestStatus node copies it back
        // out of the impact's source data.
        return m_pImpacts->startImpact( pId, source, target, InvalidEntityId, pDescription,
                                        impactsystem::InvalidImpactId, 0xffffffffu, &userData, sizeof( userData ) );
    }

    int32_t IslandQuestServices::getImpactState( uint32_t id )
    {
        return m_pImpacts->getImpactState( id );
    }

    void IslandQuestServices::stopImpact( uint32_t id )
    {
        m_pImpacts->stopImpact( id );
    }

    bool IslandQuestServices::runImpactOnce( const ImpactDescription* pDescription, EntityId source, EntityId target,
                                             ContextId userData )
    {
        return m_pImpacts->executeImpactOnce( source, target, InvalidEntityId, pDescription, nullptr,
                                              impactsystem::InvalidImpactId, 0xffffffffu, &userData,
                                              sizeof( userData ) );
    }

    uint32_t IslandQuestServices::readImpactValues( uint32_t id, float* pValues, uint32_t capacity )
    {
        // Returns the number of described attributes even when it exceeds capacity, so a caller
        // can tell that values were left out.
        return visitRootAttributes( m_pImpacts->getImpact( id ), [ & ]( uint32_t index, Attribute* pAttribute ) {
            if( index < capacity )
            {
                pValues[ index ] = pAttribute->value;
            }
        } );
    }

    void IslandQuestServices::writeImpactValues( uint32_t id, const float* pValues, uint32_t count )
    {
        visitRootAttributes( m_pImpacts->getImpact( id ), [ & ]( uint32_t index, Attribute* pAttribute ) {
            // Attributes at index count and beyond keep their current values.
            if( index < count )
            {
                pAttribute->value = pValues[ index ];
            }
        } );
    }

    bool IslandQuestServices::runReward( uint32_t rewardNodeType, const QuestReward* pReward, EntityId giver,
                                         EntityId player )
    {
        // The shared description's second node takes the requested type on every call, so one
        // description serves any reward node type.
        m_rewardNodes[ 1 ].typeId = rewardNodeType;
        // The reward goes in as a one-element input array of QuestRewardDataKind; this impact gets
        // no user data.
        const ImpactDataArray input = { QuestRewardDataKind, pReward, 1u };
        return m_pImpacts->executeImpactOnce( giver, player, InvalidEntityId, &m_reward, &input,
                                              impactsystem::InvalidImpactId, 0xffffffffu, nullptr, 0u );
    }

    void IslandQuestServices::postQuestFinalized( bool wasTutorial )
    {
        // Without an event system the notice is dropped.
        if( m_pEvents != nullptr )
        {
            QuestFinalizedEventData event = {};
            event.wasTutorial = wasTutorial;
            m_pEvents->postEventData( event, "Quest" );
        }
    }

    void IslandQuestServices::reportMission( const Quest* pQuest, bool completed, EntityId player )
    {
        if( m_pMetrics == nullptr || pQuest == nullptr )
        {
            return;
        }
        MetricsQuestInfo info = {};
        info.questId = pQuest->id;
        info.pName = pQuest->pDbgName;
        info.isTutorial = pQuest->isTutorial;
        info.isEventQuest = pQuest->isEventQuestForAchievement;
        // Only the quest's location sets this flag, whichever player is given.
        info.stateOnIsland = pQuest->location == QuestStateLocation_Island;
        if( completed )
        {
            Metrics::reportMissionCompleted( m_pMetrics, info, player );
        }
        else
        {
            Metrics::reportMissionStarted( m_pMetrics, info, player );
        }
    }
}  // namespace quor::quest
