// The island's item services as the players' actions reach them: the interaction a player was accepted in, the
// trades a client may post for its own player, and the sell values of the items.
#include "vx_island/sources/global/island_item_services.h"

#include "behaviortree/sources/global/interaction.h"
#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world_sync/sources/global/world_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr EntityId Player = 2u;
    }  // namespace

    TEST( IslandItemServices, TheAcceptedInteractionIsTheOneThePlayerRunsOrWasAcceptedIn )
    {
        auto pSystem = std::make_unique< InteractionSystem >();
        *pSystem = InteractionSystem{};
        const struct
        {
            uint8_t used;
            uint16_t entity;
            uint32_t state;
            EntityId host;
        } cases[] = {
            { 1u, Player, InteractionParticipantState_Offered, InvalidEntityId },
            { 1u, Player, InteractionParticipantState_Requested, InvalidEntityId },
            { 1u, Player, InteractionParticipantState_Accepted, 40u },
            { 1u, Player, InteractionParticipantState_Running, 40u },
            { 1u, Player, InteractionParticipantState_Left, InvalidEntityId },
            { 0u, Player, InteractionParticipantState_Running, InvalidEntityId },  // a free slot
            { 1u, 1u, InteractionParticipantState_Running, InvalidEntityId },      // another player's entry
        };
        for( const auto& c : cases )
        {
            InteractionSlot& slot = pSystem->slots[ 5 ];
            slot.used = c.used;
            slot.host = 40u;
            slot.participants[ Player ] = InteractionParticipant{ 0u, c.entity, c.state };
            EXPECT_EQ( findAcceptedInteractionHost( pSystem.get(), Player ), c.host ) << c.state;
        }
        EXPECT_EQ( findAcceptedInteractionHost( nullptr, Player ), InvalidEntityId );
        // Only players take part by their own entries.
        EXPECT_EQ( findAcceptedInteractionHost( pSystem.get(), 40u ), InvalidEntityId );
    }

    // A client's trade names inventories by id: it counts only for its own player, with the right for characters.
    TEST( IslandItemServices, AClientTradesOnlyForItsOwnPlayerWithTheRightForCharacters )
    {
        constexpr EntityId Npc = 40u;
        constexpr uint8_t Right = UserRightsMask_CanInteractWithNPCs;
        const struct
        {
            EntityId source;
            EntityId target;
            uint8_t rights;
            bool expected;
        } cases[] = {
            { Npc, Player, Right, true },                      // buying
            { Player, Npc, Right, true },                      // selling
            { Npc, Player, uint8_t( 0xffu & ~Right ), false },  // without the right
            { Npc, 1u, Right, false },                         // buying for another player
            { 1u, Npc, Right, false },                         // selling another player's goods
            { InvalidEntityId, Player, Right, false },         // items out of nothing
        };
        for( const auto& c : cases )
        {
            const TradeItemEventData trade{ {}, c.source, 0u, c.target, 0x1234u, 1u };
            EXPECT_EQ( isPlayersOwnTrade( trade, Player, c.rights ), c.expected ) << c.source << " " << c.target;
        }
    }

    // The same through the posting of the player control: a refused trade reaches no handler (nothing is posted)
    // and still counts as handled; the player's own trade is posted as sent.
    TEST( IslandItemServices, AClientsTradeIsPostedOnlyWhenItIsItsOwnPlayersWithTheRight )
    {
        class GroupRights final : public UserRightsAccessor
        {
          public:
            uint8_t getUserRights( uint16_t playerSlot ) override { return playerSlot == Player ? rights : 0u; }
            uint8_t rights = UserRightsMask_CanInteractWithNPCs;
        };
        constexpr EntityId Npc = 40u;
        test::RecordingAllocator allocator;
        EventSystem events;
        void* pBlock = allocator.allocate( EventSystemMemorySize, 16u, 0u, "EventSystem" );
        ASSERT_TRUE( events.create( MemoryRange{ pBlock, EventSystemMemorySize } ) );
        ASSERT_TRUE( events.registerEventType< TradeItemEventData >( 8u, 4u ) );
        GroupRights rights;
        const auto postedTrades = [ & ]
        {
            std::vector< TradeItemEventData > posted;
            for( uint64_t index = 0u; index < events.pending.count; ++index )
            {
                posted.push_back(
                    *static_cast< const TradeItemEventData* >( events.pending.ppEntries[ index ]->pData ) );
            }
            events.dispatchEvents();
            return posted;
        };
        const struct
        {
            const char* pWhat;
            EntityId source;
            EntityId target;
            uint8_t rights;
            bool posted;
        } cases[] = {
            { "buying", Npc, Player, UserRightsMask_CanInteractWithNPCs, true },
            { "selling", Player, Npc, UserRightsMask_CanInteractWithNPCs, true },
            { "without the right", Npc, Player, uint8_t( 0xffu & ~UserRightsMask_CanInteractWithNPCs ), false },
            { "buying for another player", Npc, 1u, UserRightsMask_CanInteractWithNPCs, false },
            { "selling another player's goods", 1u, Npc, UserRightsMask_CanInteractWithNPCs, false },
            { "items out of nothing", InvalidEntityId, Player, UserRightsMask_CanInteractWithNPCs, false },
        };
        for( const auto& c : cases )
        {
            rights.rights = c.rights;
            const TradeItemEventData trade{ {}, c.source, 1u, c.target, 0x1234u, 3u };
            EXPECT_TRUE( postClientTrade( &events, &rights, Player, trade, "ServerPlayerControlComponent" ) )
                << c.pWhat;
            const std::vector< TradeItemEventData > posted = postedTrades();
            ASSERT_EQ( posted.size(), c.posted ? 1u : 0u ) << c.pWhat;
            if( c.posted )
            {
                EXPECT_EQ( posted[ 0 ].sourceInventoryId, c.source );
                EXPECT_EQ( posted[ 0 ].targetInventoryId, c.target );
                EXPECT_EQ( posted[ 0 ].count, 3u );
            }
        }
        // Without rights to ask (no accessor) nothing is posted; without an event system an own trade fails.
        const TradeItemEventData buying{ {}, Npc, 1u, Player, 0x1234u, 3u };
        EXPECT_TRUE( postClientTrade( &events, nullptr, Player, buying, "ServerPlayerControlComponent" ) );
        EXPECT_TRUE( postedTrades().empty() );
        rights.rights = UserRightsMask_CanInteractWithNPCs;
        EXPECT_FALSE( postClientTrade( nullptr, &rights, Player, buying, "ServerPlayerControlComponent" ) );
        events.unregisterEventType< TradeItemEventData >();
        allocator.free( events.destroy().pData, 0u );
    }

    TEST( IslandItemServices, SellValuesAreReadByRegistryPositionWithinTheTable )
    {
        const ItemSellValue values[] = { { 1u, 10u, 0u }, { 2u, 20u, 0u } };
        IslandTradeServices trade;
        trade.pSellValues = values;
        trade.sellValueCount = 2u;
        uint32_t value = 99u;
        EXPECT_TRUE( trade.getItemSellValue( &value, 0x8001u ) );  // an entity item's index
        EXPECT_EQ( value, 20u );
        EXPECT_FALSE( trade.getItemSellValue( &value, 2u ) );
        EXPECT_EQ( value, 0u );
        // No player control, no credits.
        EXPECT_EQ( trade.findPlayerCredits( Player ), nullptr );
    }

}  // namespace quor
