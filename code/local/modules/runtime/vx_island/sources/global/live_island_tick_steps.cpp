// The live island's tick steps around its players' progress: the arrival point its clients are told of, the night
// enemies held back until a portal is activated, the tutorial achievement and the items the island gives.

#include "vx_island/sources/global/live_island.h"

#include "component_core/sources/global/component_member.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "player_control/sources/global/npc_trade.h"
#include "quest/sources/global/island_quests.h"
#include "vx_world/sources/global/location_data.h"

namespace quor
{
    namespace
    {
        // The island's cluster node asks for its night enemies to wait for an activated portal.
        bool holdsNightEnemiesUntilPortal( const IslandServer* pIsland )
        {
            const IslandClusterNode* pNode =
                pIsland != nullptr && pIsland->pLocation != nullptr ? pIsland->pLocation->getIsland() : nullptr;
            return pNode != nullptr && pNode->disableDivizirodsBeforePortalActivation;
        }

        // A live portal of the island whose activation has begun.
        bool hasActivatedPortal( IslandPlayingRuntime* pParts )
        {
            ServerEntitySystem* pEntities = pParts != nullptr ? pParts->entities.getEntities() : nullptr;
            if( pEntities == nullptr )
            {
                return false;
            }
            for( ServerPortalComponent* pPortal : pEntities->getEntitySystem().getComponentRange< ServerPortalComponent >() )
            {
                if( isLiveComponent( &pPortal->header ) && pPortal->socketIsActivating[ 0 ] != 0u )
                {
                    return true;
                }
            }
            return false;
        }
    }  // namespace

    bool LiveIslandPlayingSystems::hidesNightEnemiesBeforePortal()
    {
        return holdsNightEnemiesUntilPortal( pIsland );
    }

    // An island switch means a portal was activated already (the switch is its activated form).
    bool LiveIslandPlayingSystems::hasSwitchIslandOrActivatedPortal()
    {
        ServerEntitySystem* pEntities = pParts != nullptr ? pParts->entities.getEntities() : nullptr;
        if( pEntities == nullptr )
        {
            return false;
        }
        for( ServerSwitchIslandComponent* pSwitch :
             pEntities->getEntitySystem().getComponentRange< ServerSwitchIslandComponent >() )
        {
            if( pSwitch->header.entityId != InvalidEntityId )
            {
                return true;
            }
        }
        return hasActivatedPortal( pParts );
    }

    void LiveIslandTickSystems::copyPlayerSpawnToIslandData()
    {
        if( pIsland != nullptr )
        {
            pIsland->currentIsland.playerSpawnPosition = pIsland->header.playerSpawnPosition;
            pIsland->currentIsland.playerSpawnOrientation = pIsland->header.playerSpawnOrientation;
        }
    }

    bool LiveIslandTickSystems::hidesNightEnemiesBeforePortal()
    {
        return holdsNightEnemiesUntilPortal( pIsland );
    }

    bool LiveIslandTickSystems::isAnyPortalActivated()
    {
        return hasActivatedPortal( pParts );
    }

    bool LiveIslandTickSystems::hasFinishedTutorial( uint32_t playerSlot )
    {
        IslandQuestAccess* pQuests = pPlaying != nullptr ? pPlaying->setup.pQuests : nullptr;
        if( pIsland == nullptr || pQuests == nullptr || pIsland->pTutorialQuests == nullptr )
        {
            return false;
        }
        uint32_t questIds[ IslandServer::TutorialQuestCapacity ];
        const uint32_t count =
            pIsland->tutorialQuestCount < IslandServer::TutorialQuestCapacity ? pIsland->tutorialQuestCount : IslandServer::TutorialQuestCapacity;
        for( uint32_t index = 0u; index < count; ++index )
        {
            questIds[ index ] = pIsland->pTutorialQuests[ index ].questId;
        }
        return quor::hasFinishedTutorial( pQuests, questIds, count, playerSlot, pIsland->island.universeId );
    }

    void LiveIslandTickSystems::reportAchievement( uint32_t playerSlot, uint32_t achievement )
    {
        IslandServerMetricsCollector* pCollector =
            pIsland != nullptr && pIsland->pPlayingRuntime != nullptr
                ? pIsland->pPlayingRuntime->systems.metrics.getCollector()
                : nullptr;
        if( pCollector != nullptr && playerSlot < MaxPlayerCount )
        {
            Metrics::reportAchievementFulfilled( pCollector, uint16_t( playerSlot ), achievement );
        }
    }

    void LiveIslandTickSystems::deliverTrade( const TradeItemEventData& trade )
    {
        if( pParts == nullptr )
        {
            return;
        }
        // The item entities go to the island's current event system.
        pParts->items.refresh();
        deliverTradeFromNothing( trade, pParts->items.getTradeServices() );
    }
}  // namespace quor
