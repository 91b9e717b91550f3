/*
 * Serves the player simulation's combat functions from the island. Each method answers from one
 * source: the player's control data (pData), the running attack's record, the island's item
 * registry and equipment services, its interactions, the entity configuration provider or its
 * metrics. Whoever makes the object sets every field before the simulation calls it. The credit
 * and attack-ready getters read pData without a check, so it must be set; the other methods answer
 * false, true or nothing when their pointer is null. makeAttackItem turns found items into
 * PlayerAttackItem values.
 */
#include "vx_island/sources/global/island_player_combat.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_island/sources/global/island_item_services.h"
#include "vx_island/sources/global/island_items.h"
#include "vx_island/sources/global/island_player_metrics.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    namespace
    {
        // The item with its attack (none when its combat action has no sequence) and the equip impact of its first
        // equipment spawn info.
        PlayerAttackItem makeAttackItem( const ServerItemInfo* pInfo, uint32_t itemId )
        {
            // The primary action becomes the attack only when hasItemAttack accepts it; an item
            // without one still comes back, with a null attack.
            const BaseItemAttackDescription* pAttack =
                hasItemAttack( &pInfo->primaryActionDescription ) ? &pInfo->primaryActionDescription : nullptr;
            const ItemSpawnInfo* pEquipment = pInfo->findSpawnInfo( ItemSpawnInfoType_Equipment );
            // Only the first equipment spawn info is looked at; an item without one has a null
            // equip impact.
            const auto* pEquipImpact =
                pEquipment != nullptr ? static_cast< const ImpactDescription* >( pEquipment->equipImpact.get() ) : nullptr;
            return PlayerAttackItem{ pInfo, itemId, pAttack, pEquipImpact };
        }
    }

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
        return pAttackRecord;
    }

    bool IslandPlayerCombatServices::findItem( PlayerAttackItem* pItem, uint16_t itemIndex )
    {
        ItemRegistryAccessor* pRegistry = pItems != nullptr ? pItems->getItemRegistry() : nullptr;
        const ServerItemInfo* pInfo = nullptr;
        if( pRegistry == nullptr )
        {
            return false;
        }
        const ItemRegistryAccessor* pConstItems = pRegistry;
        // An index the registry does not know leaves pInfo null; the answer is then false and
        // pItem keeps what it held.
        const uint32_t itemId = pConstItems->getItemByIndex( &pInfo, itemIndex );
        if( pInfo == nullptr )
        {
            return false;
        }
        *pItem = makeAttackItem( pInfo, itemId );
        return true;
    }

    bool IslandPlayerCombatServices::getFallbackAttack( PlayerAttackItem* pItem )
    {
        // The hand item the player's configuration names (the bare hand): its attack is the one without an item.
        ItemRegistryAccessor* pRegistry = pItems != nullptr ? pItems->getItemRegistry() : nullptr;
        // A default item id of 0 counts as no hand item configured.
        if( pRegistry == nullptr || pData == nullptr || pData->pConfig == nullptr ||
            pData->pConfig->defaultItemId == 0u )
        {
            return false;
        }
        const ItemRegistryAccessor* pConstItems = pRegistry;
        const ServerItemInfo* pInfo = nullptr;
        uint16_t itemIndex = 0xffffu;
        // Only pInfo is checked after the lookup; the index it writes is not used.
        pConstItems->findItemById( &itemIndex, &pInfo, pData->pConfig->defaultItemId );
        if( pInfo == nullptr || !hasItemAttack( &pInfo->primaryActionDescription ) )
        {
            return false;
        }
        *pItem = makeAttackItem( pInfo, pInfo->itemId );
        return true;
    }

    bool IslandPlayerCombatServices::checkItemRequirements( const PlayerAttackItem& item )
    {
        // An item whose requirements the player does not meet was not equipped: it does not attack either.
        EquipmentServices* pEquipment = pItems != nullptr ? pItems->getEquipmentServices() : nullptr;
        uint32_t classCrc = 0u;
        // Whatever cannot be checked (no item, no equipment services, no owning player) is
        // allowed; only a found owner with its class reaches the real requirement check.
        if( item.pItem == nullptr || pEquipment == nullptr || !pEquipment->findOwnerPlayer( player, &classCrc ) )
        {
            return true;
        }
        return pEquipment->meetsItemRequirements( player, classCrc, item.pItem );
    }

    bool IslandPlayerCombatServices::checkItemUse( const PlayerAttackItem& )
    {
        return true;
    }

    bool IslandPlayerCombatServices::isInteractionLive( InteractionHandle handle )
    {
        // A handle counts as live only while the interaction system still has a slot for it.
        return pInteractions != nullptr && pInteractions->findSlot( handle ) != nullptr;
    }

    bool IslandPlayerCombatServices::isFocusTargetable( EntityId entity )
    {
        const auto* pConfig = pEntityConfig != nullptr
                                  ? static_cast< const EntityConfigComponent* >( pEntityConfig->getEntityConfig( entity ) )
                                  : nullptr;
        return pConfig != nullptr && pConfig->pInitData != nullptr && pConfig->pInitData->isFocusTargetable;
    }

    bool IslandPlayerCombatServices::isEnemyMoving( EntityId entity )
    {
        return pEntityConfig != nullptr && pEntityConfig->isEnemyMoving( entity );
    }

    void IslandPlayerCombatServices::reportPlayerDied( bool belowKillPlane )
    {
        IslandItemMetrics* pItemMetrics = pMetrics != nullptr ? pMetrics->getItemMetrics() : nullptr;
        // Deaths and, below, equipment set checks reach the metrics hooks only while a collector
        // is set, since getItemMetrics is null otherwise.
        if( pItemMetrics != nullptr )
        {
            Metrics::reportPlayerDied( pItemMetrics->pCollector, player, belowKillPlane );
        }
    }

    void IslandPlayerCombatServices::checkEquipmentSetAchievement( uint32_t itemId )
    {
        IslandItemMetrics* pItemMetrics = pMetrics != nullptr ? pMetrics->getItemMetrics() : nullptr;
        if( pItemMetrics != nullptr )
        {
            Metrics::checkEquipmentSetAchievement( pItemMetrics->pCollector, itemId, player );
        }
    }
}  // namespace quor
