#pragma once

// A trade at a non-player character's shop: a player buys from the shop's backpack for credits or sells from its own
// inventory for credits. The trade event carries ids, slots and counts a client chose; only the character's current
// trading partner may buy or sell, and prices saturate instead of overflowing.

#include "base/sources/global/rate_limited_warnings.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    class ItemController;

    constexpr double ShopBuyingFactor = 2.0;

    // What the trade needs of the island.
    class TradeServices
    {
      public:
        virtual InventoryAccessor* getInventories() = 0;
        virtual const ItemRegistryAccessor* getItems() = 0;
        virtual EventSystem* getEventSystem() = 0;
        virtual ItemController* getItemController() = 0;  // makes and destroys entity items' entities; may be null
        // The credits of the entity's player control component; null when it has none.
        virtual uint32_t* findPlayerCredits( EntityId id ) = 0;
        // The item's sell value (by registry position, bit 15 ignored); false when the table has no entry.
        virtual bool getItemSellValue( uint32_t* pValue, uint16_t itemIndex ) = 0;
        // The game's metrics: the buyer collected the items from the shop.
        virtual void reportItemsBought( EntityId buyer, uint32_t itemId, uint16_t count ) = 0;

      protected:
        ~TradeServices() = default;
    };

    // The character's side of a trade.
    struct NpcTradeState
    {
        EntityId npcId = InvalidEntityId;      // the character; its inventory is the shop
        EntityId partnerId = InvalidEntityId;  // the player it trades with now
        // The shop's configuration, one entry per backpack slot of the shop's inventory: an unlimitedSupply slot
        // never runs out of its item.
        const NPCControlComponent::ShopSlots* pShopSlots = nullptr;
        uint32_t shopSlotCount = 0u;
    };

    // count x (sell value x 2.0), cut to an integer; 0xffffffff when that does not fit.
    uint32_t computeShopBuyPrice( uint32_t sellValue, uint32_t count );
    // sell value x count; 0xffffffff when that does not fit.
    uint32_t computeShopSellEarnings( uint32_t sellValue, uint32_t count );
    // credits + earnings, staying at 0xffffffff.
    uint32_t addCreditsSaturated( uint32_t credits, uint32_t earnings );

    // A trade from nothing (source none) gives the island's item to the target inventory: the count of the item
    // (an entity item is one, with its own entity) goes into the first slot of the action bar or the backpack that
    // takes it, and a PickupLootEventData tells of it. What does not fit whole is taken back and an entity item's
    // entity destroyed: nothing is delivered in part. False when nothing was delivered.
    bool deliverTradeFromNothing( const TradeItemEventData& data, TradeServices* pServices );

    // The non-player character's event handler ("NPCControl"): the trades that reach it are carried out here, its
    // gameplay events go to the character's owner.
    class NPCControlEventHandler final : public EventHandler
    {
      public:
        using GameplayEventCallback = void ( * )( void* pOwner, const GameplayEventData& data );

        NPCControlEventHandler() : EventHandler( "NPCControl" ) {}
        void handle( const EventHeader* pEvent ) override;
        // TradeItemEventData, then GameplayEventData.
        void appendHandledEventTypes( EventTypeList* pList ) const override;

        // Buying (the source is the character) or selling (the source is its partner, the target the character);
        // any other trade is ignored. False when nothing changed.
        static bool handleTradeItem( const NpcTradeState& state, const TradeItemEventData& data,
                                     TradeServices* pServices );

        NpcTradeState trade;
        TradeServices* pServices = nullptr;  // none: trades are ignored
        GameplayEventCallback onGameplayEvent = nullptr;
        void* pOwner = nullptr;
    };
}  // namespace quor
