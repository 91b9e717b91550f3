/*
 * Serves the player-control inventory, equipment and trade handlers from the island's entities,
 * interactions, user rights, impacts, events and metrics. Free functions decide which inventories
 * a player may open besides its own and whether a client's trade gets posted. The service classes
 * hold only pointers their owner sets, and they reach the impact finder and impact system through
 * callbacks at each use. Most lookups accept missing services and answer null, InvalidEntityId,
 * false or EquipNoImpact instead.
 */
#include "vx_island/sources/global/island_item_services.h"

#include "behaviortree/sources/global/interaction.h"
#include "eventsystem/sources/global/event_system.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "replication/sources/global/server_entity_system.h"
#include "server_components/sources/global/impact_component_data.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_island/sources/global/server_settings.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    namespace
    {
        // A component counts only while it is live; a present but dead component reads the same as
        // none. pEntities must not be null.
        template< typename Component >
        bool hasLiveComponent( EntitySystem* pEntities, EntityId id )
        {
            const Component* pComponent = pEntities->getComponent< Component >( id );
            return pComponent != nullptr && isLiveComponent( &pComponent->header );
        }
    }  // namespace

    bool isEntityItemInfo( const ServerItemInfo* pItem )
    {
        // An item is an entity of its own exactly when it has a Pide spawn info.
        return pItem != nullptr && pItem->findSpawnInfo( ItemSpawnInfoType_Pide ) != nullptr;
    }

    uint32_t* findPlayerControlCredits( ServerEntitySystem* pEntities, EntityId id )
    {
        // The entity system is asked only once it is created. Before that, every entity reads as
        // having no player control.
        ServerPlayerControlComponent* pControl =
            pEntities != nullptr && pEntities->isCreated()
                ? pEntities->getEntitySystem().getComponent< ServerPlayerControlComponent >( id )
                : nullptr;
        if( pControl == nullptr || !isLiveComponent( &pControl->header ) )
        {
            return nullptr;
        }
        // The credits are reached through the component's player control data at
        // PlayerControlDataOffset.
        return &componentMember< ServerPlayerControlData >( pControl, PlayerControlDataOffset )->credits;
    }

    EntityId findAcceptedInteractionHost( const InteractionSystem* pInteractions, EntityId player )
    {
        // Each slot keeps a participant entry at the player's own index. An id at or past
        // InteractionHostParticipant therefore cannot be a participant and finds no host.
        if( pInteractions == nullptr || player >= InteractionHostParticipant )
        {
            return InvalidEntityId;
        }
        for( const InteractionSlot& slot : pInteractions->slots )
        {
            const InteractionParticipant& entry = slot.participants[ player ];
            // The entry counts only when it names this player and is accepted or running. The
            // first such slot, in slot order, gives the host.
            if( slot.used != 0u && entry.entity == player &&
                ( entry.state == InteractionParticipantState_Accepted ||
                  entry.state == InteractionParticipantState_Running ) )
            {
                return slot.host;
            }
        }
        return InvalidEntityId;
    }

    uint8_t getInventoryRightOfHost( EntitySystem* pEntities, EntityId host )
    {
        // Checked in this order: a host with a live NPC control is a shop even if it also crafts,
        // one with live crafting is a station, and anything else is a chest.
        if( hasLiveComponent< NPCControlComponent >( pEntities, host ) )
        {
            return UserRightsMask_CanInteractWithNPCs;
        }
        if( hasLiveComponent< ServerCraftingComponent >( pEntities, host ) )
        {
            return UserRightsMask_CanInteractWithCraftingStations;
        }
        return UserRightsMask_CanInteractWithChests;
    }

    void findGrantedInventories( EntityId ( &granted )[ InventoryActionGrantCapacity ], EntityId* pTakeOnly,
                                 EntitySystem* pEntities, const InteractionSystem* pInteractions,
                                 UserRightsAccessor* pRights, EntityId player )
    {
        // Slot 0 is the interaction host's inventory and slot 1 the trade partner's. Both, and the
        // take-only id, start invalid so that every early return leaves nothing granted.
        static_assert( InventoryActionGrantCapacity == 2u );
        granted[ 0 ] = InvalidEntityId;
        granted[ 1 ] = InvalidEntityId;
        *pTakeOnly = InvalidEntityId;
        const EntityId host = findAcceptedInteractionHost( pInteractions, player );
        // A player is never granted its own inventory through this path, and a host that no longer
        // exists grants nothing.
        if( pEntities == nullptr || pRights == nullptr || host == InvalidEntityId || host == player ||
            !pEntities->entityExists( host ) )
        {
            return;
        }
        const uint8_t right = getInventoryRightOfHost( pEntities, host );
        // For example, a chest host asks for CanInteractWithChests. A player whose rights lack
        // that bit keeps both slots and the take-only id invalid.
        if( ( pRights->getUserRights( player ) & right ) == 0u )
        {
            return;
        }
        // A non-player character the player trades with is its trade partner; any other host is the interaction's.
        granted[ right == UserRightsMask_CanInteractWithNPCs ? 1u : 0u ] = host;
        // Reached only after a slot was granted, so the take-only id never names a host the
        // player's rights refused.
        if( hasLiveComponent< ServerGiftingComponent >( pEntities, host ) )
        {
            *pTakeOnly = host;
        }
    }

    bool isPlayersOwnTrade( const TradeItemEventData& trade, EntityId player, uint8_t userRights )
    {
        // In a sell the player is the source, whatever the target. In a buy the player is the
        // target, and the trade needs a valid source inventory.
        const bool ownSide = trade.sourceInventoryId == player ||
                             ( trade.targetInventoryId == player && trade.sourceInventoryId != InvalidEntityId );
        return ownSide && player != InvalidEntityId && ( userRights & UserRightsMask_CanInteractWithNPCs ) != 0u;
    }

    bool postClientTrade( EventSystem* pEvents, UserRightsAccessor* pRights, EntityId player,
                          const TradeItemEventData& trade, const char* pSourceName )
    {
        // Without a rights accessor the rights read as 0. No trade then counts as the player's
        // own, and each one is dropped with true.
        if( !isPlayersOwnTrade( trade, player, pRights != nullptr ? pRights->getUserRights( player ) : 0u ) )
        {
            return true;
        }
        TradeItemEventData event = trade;
        // Without an event system, the player's own trade fails with false.
        return pEvents != nullptr && pEvents->postEventData( event, pSourceName );
    }

    void IslandItemMetrics::reportItemsMoved( EntityId sourceOwner, EntityId targetOwner, uint32_t itemId,
                                              uint16_t count )
    {
        if( pCollector != nullptr )
        {
            // Moved items are counted as items collected by transfer.
            Metrics::reportItemCollectedByTransfer( pCollector, sourceOwner, targetOwner, itemId, count );
        }
    }

    void IslandItemMetrics::reportItemsBought( EntityId buyer, uint32_t itemId, uint16_t count )
    {
        if( pCollector != nullptr )
        {
            // Bought items are counted as items collected by pickup.
            Metrics::reportItemCollectedByPickup( pCollector, buyer, itemId, count );
        }
    }

    Inventory* IslandEquipmentServices::findInventory( EntityId owner )
    {
        return pInventories != nullptr ? pInventories->findInventory( owner ) : nullptr;
    }

    bool IslandEquipmentServices::findOwnerPlayer( EntityId owner, uint32_t* pClassCrc )
    {
        // Only an entity with a live player control is a player; the credits pointer is used just
        // as that test. Without a class callback, the class written out is 0.
        if( findPlayerControlCredits( pEntities, owner ) == nullptr )
        {
            return false;
        }
        *pClassCrc = getClassCrc != nullptr ? getClassCrc( pClassContext, owner ) : 0u;
        return true;
    }

    bool IslandEquipmentServices::meetsItemRequirements( EntityId owner, uint32_t classCrc, const ServerItemInfo* pItem )
    {
        if( pItem == nullptr )
        {
            return false;
        }
        // The attribute requirements are read from the owner's impact. Without the island's impacts nobody's
        // attributes can be read: an item that asks for any is refused then.
        const ItemUsageRequirements& requirements = pItem->itemUsageRequirements;
        ImpactFinder* pFinder = getImpactFinder != nullptr ? getImpactFinder( pImpactContext ) : nullptr;
        const bool attributesMet = pFinder != nullptr
                                       ? checkItemAttributeRequirementsOfEntity( pFinder, owner, requirements )
                                       : requirements.attributeRequirements.count == 0u;
        // The class check runs only after the attributes passed, using the class crc that
        // findOwnerPlayer gave.
        return attributesMet && checkItemClassRequirements( classCrc, requirements );
    }

    impactsystem::ImpactId IslandEquipmentServices::startEquipImpact( EntityId owner, const ServerItemInfo* pItem,
                                                                      EntityId itemEntity )
    {
        // Both are fetched through the callbacks at the call and never kept, so a finder or system
        // that has gone since an earlier call is not used.
        ImpactSystem* pSystem = getImpactSystem != nullptr ? getImpactSystem( pImpactContext ) : nullptr;
        ImpactFinder* pFinder = getImpactFinder != nullptr ? getImpactFinder( pImpactContext ) : nullptr;
        const Impact* pOwnerImpact =
            pFinder != nullptr ? static_cast< const ImpactFinder* >( pFinder )->getEntityImpact( owner ) : nullptr;
        // linked stays invalid when there is no finder or the owner has no impact. The item's
        // component is then left untouched, and the equip impact starts without a link.
        const impactsystem::ImpactId linked = pOwnerImpact != nullptr ? pOwnerImpact->id : impactsystem::InvalidImpactId;
        // A worn entity item acts with its wearer's impact: what reads the item's impact reads the owner's.
        ImpactComponent* pItemImpact = findItemImpactComponent( itemEntity );
        if( pItemImpact != nullptr && linked != impactsystem::InvalidImpactId )
        {
            ImpactComponentData::setImpactId( pItemImpact, linked );
        }
        const ItemSpawnInfo* pEquipment =
            pItem != nullptr ? pItem->findSpawnInfo( ItemSpawnInfoType_Equipment ) : nullptr;
        const ImpactDescription* pDescription =
            pEquipment != nullptr ? static_cast< const ImpactDescription* >( pEquipment->equipImpact.get() ) : nullptr;
        // The link above is made even when the item names no equip impact or the impact system is
        // missing. Both cases still return EquipNoImpact.
        if( pDescription == nullptr || pSystem == nullptr )
        {
            return EquipNoImpact;
        }
        impactsystem::ImpactId id = impactsystem::InvalidImpactId;
        // The owner fills all three entity roles, and linked is passed along. A refused start
        // gives EquipNoImpact, and the id written by the system is dropped.
        if( !pSystem->startImpact( &id, owner, owner, owner, pDescription, linked, 0u, nullptr, 0u ) )
        {
            return EquipNoImpact;
        }
        return id;
    }

    void IslandEquipmentServices::clearItemEntityImpactLink( EntityId itemEntity )
    {
        ImpactComponent* pItemImpact = findItemImpactComponent( itemEntity );
        if( pItemImpact == nullptr )
        {
            return;
        }
        // An impact the item runs as its own stays: only a link to another entity's impact is let go.
        ImpactSystem* pSystem = getImpactSystem != nullptr ? getImpactSystem( pImpactContext ) : nullptr;
        const Impact* pHeld =
            pSystem != nullptr ? pSystem->getConstImpact( ImpactComponentData::getImpactId( pItemImpact ) ) : nullptr;
        // For example, a component holding an impact the item itself owns keeps it. A component
        // pointing at the wearer's impact, or at an impact the system no longer finds, is reset to
        // invalid.
        if( pHeld != nullptr && pHeld->owner == itemEntity )
        {
            return;
        }
        ImpactComponentData::setImpactId( pItemImpact, impactsystem::InvalidImpactId );
    }

    ImpactComponent* IslandEquipmentServices::findItemImpactComponent( EntityId itemEntity )
    {
        // An invalid item id, or an entity system that is missing or not yet created, gives null
        // without a lookup.
        if( itemEntity == InvalidEntityId || pEntities == nullptr || !pEntities->isCreated() )
        {
            return nullptr;
        }
        return pEntities->getEntitySystem().getComponent< ImpactComponent >( itemEntity );
    }

    bool IslandEquipmentServices::isImpactLive( impactsystem::ImpactId id )
    {
        ImpactSystem* pSystem = getImpactSystem != nullptr ? getImpactSystem( pImpactContext ) : nullptr;
        // Without an impact system, no impact is live.
        return pSystem != nullptr && pSystem->isImpactValid( id );
    }

    void IslandEquipmentServices::stopImpact( impactsystem::ImpactId id )
    {
        ImpactSystem* pSystem = getImpactSystem != nullptr ? getImpactSystem( pImpactContext ) : nullptr;
        if( pSystem != nullptr )
        {
            // Without an impact system, nothing is stopped.
            pSystem->stopImpact( id );
        }
    }

    RateLimitedWarnings* IslandEquipmentServices::getWarnings( uint64_t* pNow )
    {
        *pNow = now;
        // The time handed out is whatever the owner last stored in now; pNow is written on every
        // call, even when there are no warnings.
        return pWarnings;
    }

    bool IslandTradeServices::getItemSellValue( uint32_t* pValue, uint16_t itemIndex )
    {
        // The top bit of the index is masked off before the table lookup, so an index of 0x8003
        // reads position 3.
        const uint32_t position = itemIndex & 0x7fffu;
        // Without a table, or with a position past it, the value is set to 0 and the answer is
        // false.
        if( pSellValues == nullptr || position >= sellValueCount )
        {
            *pValue = 0u;
            return false;
        }
        *pValue = pSellValues[ position ].sellValue;
        return true;
    }
}  // namespace quor
