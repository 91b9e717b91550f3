#pragma once

// What the inventory, equipment and trade handlers of player control reach the island through: the players' credits,
// the entities whose inventories a player may use besides its own, the equipment controllers of the players, the
// shop prices, and the metrics of moved and bought items.

#include "base/sources/global/rate_limited_warnings.h"
#include "player_control/sources/global/equipment_controller.h"
#include "player_control/sources/global/inventory.h"
#include "player_control/sources/global/inventory_actions.h"
#include "player_control/sources/global/npc_trade.h"

#include <cstdint>

namespace quor
{
    struct EntitySystem;
    struct ImpactComponent;
    class EventSystem;
    struct ImpactSystem;
    class ItemController;
    class ServerEntitySystem;
    class UserRightsAccessor;
    struct InteractionSystem;
    struct IslandServerMetricsCollector;
    struct ItemSellValue;
    struct ServerItemInfo;

    // Whether the item's spawn infos make it an entity of its own.
    bool isEntityItemInfo( const ServerItemInfo* pItem );

    // The credits of the entity's live player control; null when it has none. The one place that knows where they
    // are kept.
    uint32_t* findPlayerControlCredits( ServerEntitySystem* pEntities, EntityId id );

    // The entity hosting the interaction the player takes part in (accepted or running); InvalidEntityId without one.
    EntityId findAcceptedInteractionHost( const InteractionSystem* pInteractions, EntityId player );

    // The right of a player's group that opening the host's inventory asks for: a non-player character's shop, a
    // crafting station or (every other host) a chest.
    uint8_t getInventoryRightOfHost( EntitySystem* pEntities, EntityId host );

    // The inventories besides its own a player may use now: the host of its accepted interaction, and the
    // non-player character it trades with (the host, when that is one), each only when the player's group has the
    // right for it. Others stay InvalidEntityId. A granted host that hands out gifts is named in the take-only id
    // as well (its slot is cleared whenever no gift is waiting, so nothing put there would last); otherwise that is
    // InvalidEntityId.
    void findGrantedInventories( EntityId ( &granted )[ InventoryActionGrantCapacity ], EntityId* pTakeOnly,
                                 EntitySystem* pEntities, const InteractionSystem* pInteractions,
                                 UserRightsAccessor* pRights, EntityId player );

    // Whether a client's trade action is its own player's: the player buys (the target, from a character's
    // inventory) or sells (the source), and its group has the right to deal with characters.
    bool isPlayersOwnTrade( const TradeItemEventData& trade, EntityId player, uint8_t userRights );

    // A client's trade action, posted under the source name only when it is the player's own (above); any other is
    // dropped unposted. False only when a trade of the player's own could not be posted.
    bool postClientTrade( EventSystem* pEvents, UserRightsAccessor* pRights, EntityId player,
                          const TradeItemEventData& trade, const char* pSourceName );

    // Moved and bought items for the island's metrics collector.
    class IslandItemMetrics final : public ItemTransferMetrics
    {
      public:
        void reportItemsMoved( EntityId sourceOwner, EntityId targetOwner, uint32_t itemId, uint16_t count ) override;
        void reportItemsBought( EntityId buyer, uint32_t itemId, uint16_t count );

        IslandServerMetricsCollector* pCollector = nullptr;
    };

    // The island's side of the players' equipment controllers.
    class IslandEquipmentServices final : public EquipmentServices
    {
      public:
        const ItemRegistryAccessor* getItems() override { return pItems; }
        Inventory* findInventory( EntityId owner ) override;
        EventSystem* getEventSystem() override { return pEvents; }
        // Only an item whose equipment spawn info names the slot type may be worn there.
        bool isItemAllowedInSlotType( const ServerItemInfo* pItem, uint32_t slotType ) override
        {
            return isItemWearableInSlotType( pItem, slotType );
        }
        bool findOwnerPlayer( EntityId owner, uint32_t* pClassCrc ) override;
        bool meetsItemRequirements( EntityId owner, uint32_t classCrc, const ServerItemInfo* pItem ) override;
        // The item's equip impact, started for the owner (owner, source and target) under the owner's impact: its
        // modifiers hold on the owner's attributes while it runs. An entity item's impact component takes the
        // owner's impact id first (the item's impact is then the owner's), also when the item names no equip impact.
        impactsystem::ImpactId startEquipImpact( EntityId owner, const ServerItemInfo* pItem,
                                                 EntityId itemEntity ) override;
        bool isImpactLive( impactsystem::ImpactId id ) override;
        void stopImpact( impactsystem::ImpactId id ) override;
        // The item entity's impact component lets go of the owner's impact it took while the item was worn.
        void clearItemEntityImpactLink( EntityId itemEntity ) override;
        RateLimitedWarnings* getWarnings( uint64_t* pNow ) override;
        // The impact component of an item entity; null without one.
        ImpactComponent* findItemImpactComponent( EntityId itemEntity );

        ServerEntitySystem* pEntities = nullptr;
        InventoryAccessor* pInventories = nullptr;
        const ItemRegistryAccessor* pItems = nullptr;
        EventSystem* pEvents = nullptr;
        RateLimitedWarnings* pWarnings = nullptr;
        // The island's impacts as they are at the call (none while its gameplay runtime is not built): the players'
        // attributes for the items' requirements, and the impact system the equip impacts run in. Asked at each use,
        // so that a controller never reaches impacts that are gone.
        ImpactFinder* ( *getImpactFinder )( void* pContext ) = nullptr;
        ImpactSystem* ( *getImpactSystem )( void* pContext ) = nullptr;
        void* pImpactContext = nullptr;
        uint64_t now = 0u;
        // The class of a player (its character's).
        uint32_t ( *getClassCrc )( void* pContext, EntityId id ) = nullptr;
        void* pClassContext = nullptr;
    };

    // The island's side of a trade at a non-player character's shop.
    class IslandTradeServices final : public TradeServices
    {
      public:
        InventoryAccessor* getInventories() override { return pInventories; }
        const ItemRegistryAccessor* getItems() override { return pItems; }
        EventSystem* getEventSystem() override { return pEvents; }
        ItemController* getItemController() override { return pItemController; }
        uint32_t* findPlayerCredits( EntityId id ) override { return findPlayerControlCredits( pEntities, id ); }
        // The sell values are kept by registry position; an item past the table sells for nothing.
        bool getItemSellValue( uint32_t* pValue, uint16_t itemIndex ) override;
        void reportItemsBought( EntityId buyer, uint32_t itemId, uint16_t count ) override
        {
            if( pMetrics != nullptr )
            {
                pMetrics->reportItemsBought( buyer, itemId, count );
            }
        }

        ServerEntitySystem* pEntities = nullptr;
        InventoryAccessor* pInventories = nullptr;
        const ItemRegistryAccessor* pItems = nullptr;
        EventSystem* pEvents = nullptr;
        ItemController* pItemController = nullptr;
        const ItemSellValue* pSellValues = nullptr;
        uint32_t sellValueCount = 0u;
        IslandItemMetrics* pMetrics = nullptr;  // null without a collector
    };
}  // namespace quor
