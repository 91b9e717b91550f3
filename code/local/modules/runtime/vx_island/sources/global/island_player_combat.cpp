#include "vx_island/sources/global/island_player_combat.h"

#include "game_metrics/sources/global/metrics_hooks.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_island/sources/global/island_item_services.h"
#include "vx_island/sources/global/island_players.h"
#include "vx_island_world/sources/global/gameplay_component_data.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    uint32_t* IslandPlayerCombatServices::getCreditBalance( EntityId* pPlayerEntityId )
    {
        *pPlayerEntityId = pData->playerEntityId;
        return &pData->credits;
    }

    uint32_t IslandPlayerCombatServices::getAttackReadyTimeIndex()
    {
        return pData->attackReadyTimeIndex;
    }

    ImpactSourceData* IslandPlayerCombatServices::getCurrentAttackRecord()
    {
        return pPlayers != nullptr ? pPlayers->getPlayerAttackRecord( player ) : nullptr;
    }

    bool IslandPlayerCombatServices::findItem( PlayerAttackItem* pItem, uint16_t itemIndex )
    {
        ItemRegistryAccessor* pItems = pPlayers != nullptr ? pPlayers->getItemRegistry() : nullptr;
        const ServerItemInfo* pInfo = nullptr;
        if( pItems == nullptr )
        {
            return false;
        }
        const ItemRegistryAccessor* pConstItems = pItems;
        const uint32_t itemId = pConstItems->getItemByIndex( &pInfo, itemIndex );
        if( pInfo == nullptr )
        {
            return false;
        }
        *pItem = PlayerAttackItem{ pInfo, itemId, nullptr, nullptr };
        return true;
    }

    bool IslandPlayerCombatServices::getFallbackAttack( PlayerAttackItem* )
    {
        return false;
    }

    bool IslandPlayerCombatServices::checkItemRequirements( const PlayerAttackItem& )
    {
        return true;
    }

    bool IslandPlayerCombatServices::checkItemUse( const PlayerAttackItem& )
    {
        return true;
    }

    bool IslandPlayerCombatServices::isInteractionLive( InteractionHandle handle )
    {
        return pInteractions != nullptr && pInteractions->findSlot( handle ) != nullptr;
    }

    bool IslandPlayerCombatServices::isFocusTargetable( EntityId )
    {
        return true;
    }

    bool IslandPlayerCombatServices::isEnemyMoving( EntityId )
    {
        return false;
    }

    void IslandPlayerCombatServices::reportPlayerDied( bool belowKillPlane )
    {
        IslandItemMetrics* pMetrics = pPlayers != nullptr ? pPlayers->getItemMetrics() : nullptr;
        if( pMetrics != nullptr )
        {
            Metrics::reportPlayerDied( pMetrics->pCollector, player, belowKillPlane );
        }
    }

    void IslandPlayerCombatServices::checkEquipmentSetAchievement( uint32_t itemId )
    {
        IslandItemMetrics* pMetrics = pPlayers != nullptr ? pPlayers->getItemMetrics() : nullptr;
        if( pMetrics != nullptr )
        {
            Metrics::checkEquipmentSetAchievement( pMetrics->pCollector, itemId, player );
        }
    }
}  // namespace quor
