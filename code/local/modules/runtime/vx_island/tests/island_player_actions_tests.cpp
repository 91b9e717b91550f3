/*
 * Tests check how the server applies a player's input states to its control state, and how the
 * island services answer trade and interaction queries. A fixture builds a fresh control and
 * simulation state. It fills one shared input with a tick and a version for every action kind,
 * then applies it through applyPlayerInputToControl with handlers that only record which action
 * reached them. The tests cover which ticks are accepted, how actions are dispatched one accepted
 * state late in a fixed order and only when their version changes, how a failed trade post splits
 * a state, when a pending hand equip fires, and two service lookups.
 */
#include "vx_island/sources/global/island_item_services.h"
#include "vx_island/sources/global/island_player_actions.h"

#include "behaviortree/sources/global/interaction.h"
#include "player_control/sources/global/player_actions.h"
#include "player_simulation/sources/global/player_simulation.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world_sync/sources/global/world_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        // Used both as the player's entity id and as the index of its entry in an interaction
        // slot's participant table.
        constexpr EntityId Player = 2u;

        // Records which handler each action reached; trade and gameplay posts answer as told.
        class RecordingHandlers final : public PlayerActionHandlers
        {
          public:
            void craft( const CraftingAction& ) override { calls.push_back( PlayerActionKind_Crafting ); }
            void removeItems( const RemoveItemsAction& ) override { calls.push_back( PlayerActionKind_RemoveItems ); }
            void createItem( const CreateItemEventData& ) override { calls.push_back( PlayerActionKind_CreateItem ); }
            void transferItems( const InventoryTransferEventData& ) override
            {
                calls.push_back( PlayerActionKind_InventoryTransfer );
            }
            void transferItemsBulk( const InventoryTransferBulkEventData& ) override
            {
                calls.push_back( PlayerActionKind_InventoryTransferBulk );
            }
            void equip( const EquipAction& action ) override
            {
                calls.push_back( PlayerActionKind_Equip );
                equipped.push_back( action );
            }
            void customize( const PlayerCustomizationSelector& ) override
            {
                calls.push_back( PlayerActionKind_PlayerCustomization );
            }
            void travel( const TravelAction& ) override { calls.push_back( PlayerActionKind_Travel ); }
            void changeDayTime( const DayTimeAction& ) override { calls.push_back( PlayerActionKind_DayTime ); }
            void selectTalent( const TalentLineSelectionAction& ) override
            {
                calls.push_back( PlayerActionKind_TalentLineSelection );
            }
            bool postTrade( const TradeItemEventData& ) override
            {
                calls.push_back( PlayerActionKind_TradeItem );
                return tradePosts;
            }
            bool postGameplayEvent( const GameplayEventAction& ) override
            {
                calls.push_back( PlayerActionKind_GameplayEvent );
                return true;
            }
            bool applyCreativeMapAction( const CreativeMapAction& ) override
            {
                calls.push_back( PlayerActionKind_CreativeMap );
                return true;
            }
            // Refusals are not recorded, so calls holds only dispatched actions.
            void refuseGameplayEvent( const GameplayEventAction& ) override {}

            std::vector< PlayerActionKind > calls;
            std::vector< EquipAction > equipped;
            // Set to false to make postTrade report failure, which aborts the rest of that state's
            // actions.
            bool tradePosts = true;
        };

        // Kinds without a case here fall to default and keep whatever version they had.
        void setVersion( VersionnedActions* pActions, PlayerActionKind kind, uint16_t version )
        {
            switch( kind )
            {
            case PlayerActionKind_Crafting: pActions->craftingAction.version = version; break;
            case PlayerActionKind_InventoryTransfer: pActions->inventoryTransferAction.version = version; break;
            case PlayerActionKind_InventoryTransferBulk: pActions->inventoryTransferBulkAction.version = version; break;
            case PlayerActionKind_CreateItem: pActions->createItemAction.version = version; break;
            case PlayerActionKind_RemoveItems: pActions->removeItemsAction.version = version; break;
            case PlayerActionKind_Equip: pActions->equipAction.version = version; break;
            case PlayerActionKind_Travel: pActions->travelAction.version = version; break;
            case PlayerActionKind_TalentLineSelection: pActions->talentLineSelectionAction.version = version; break;
            case PlayerActionKind_TradeItem: pActions->tradeItemAction.version = version; break;
            case PlayerActionKind_GameplayEvent: pActions->gameplayEventAction.version = version; break;
            case PlayerActionKind_Emote: pActions->emoteAction.version = version; break;
            case PlayerActionKind_Beam: pActions->beamAction.version = version; break;
            case PlayerActionKind_DayTime: pActions->dayTimeAction.version = version; break;
            case PlayerActionKind_PlayerCustomization:
                pActions->playerCustomizationSelectorAction.version = version;
                break;
            case PlayerActionKind_Interaction: pActions->interaction.version = version; break;
            case PlayerActionKind_CreativeMap: pActions->creativeMapAction.version = version; break;
            default: break;
            }
        }

        struct PlayerInputApplication : ::testing::Test
        {
            PlayerInputApplication()
            {
                initializePlayerControlActionState( &state );
                initializePlayerSimulationState( pSimulation.get() );
                context.base.crc = PlayerBTHostContextCrc;
                context.entityId = Player;
                pInput->simulationTimeIndex = 0u;
                // The gameplay event names the player as its source entity.
                pInput->versionnedActions.gameplayEventAction.data.sourceEntityId = Player;
            }

            // A state of the tick carrying every kind at the version.
            const PlayerInput& input( uint32_t tick, uint16_t version, bool withActions = true )
            {
                // Returns the single pInput, so each call overwrites the state built by the
                // previous one; fields not set here, such as fullscreenUiData, keep what the test
                // wrote.
                pInput->simulationTimeIndex = tick;
                pInput->hasVersionnedActions = withActions ? 1u : 0u;
                for( uint32_t kind = 0u; kind < PlayerActionKind_Count; ++kind )
                {
                    setVersion( &pInput->versionnedActions, PlayerActionKind( kind ), version );
                }
                return *pInput;
            }
            // Any result other than Ignored counts as applied, including a state whose actions
            // abort partway, as the trade test shows.
            bool apply( const PlayerInput& in, uint32_t islandTick = 100u )
            {
                // Without the island's voxels and tree the step copies the actions and runs no movement.
                return applyPlayerInputToControl( &state, pSimulation.get(), in, islandTick, Player, &handlers,
                                                  &context, nullptr, &running ) != PlayerInputResult::Ignored;
            }

            PlayerControlActionState state{};
            std::unique_ptr< PlayerSimulationState > pSimulation = std::make_unique< PlayerSimulationState >();
            PlayerControlBTContext context{};
            BTRunningList running;
            std::unique_ptr< PlayerInput > pInput = std::make_unique< PlayerInput >();
            RecordingHandlers handlers;
        };
    }  // namespace

    TEST_F( PlayerInputApplication, OnlyStatesNewerThanTheLastAndAtMostTenTicksAheadAreApplied )
    {
        state.lastAppliedSimulationTimeIndex = 50u;
        // A state is applied when its tick is above the last applied one (50) and at most ten
        // above the island tick; the last case is 0xffffffff against 0xfffffff5, a difference of
        // exactly 10.
        const struct
        {
            uint32_t tick;
            uint32_t islandTick;
            bool applied;
        } cases[] = {
            { 50u, 100u, false },  // not newer
            { 49u, 100u, false },
            { 51u, 100u, true },
            { 111u, 100u, false },  // 11 ahead
            { 110u, 100u, true },   // 10 ahead
            { 0xffffffffu, 0xfffffff5u, true },
        };
        for( const auto& c : cases )
        {
            // Reset before each case, since an accepted case moves the last applied tick and
            // copies the UI data.
            state.lastAppliedSimulationTimeIndex = 50u;
            state.fullscreenUiData = 0u;
            // Written before input(), which leaves this field alone, so an accepted state shows as
            // 7 reaching the control.
            pInput->fullscreenUiData = 7u;
            EXPECT_EQ( apply( input( c.tick, 0u ), c.islandTick ), c.applied ) << c.tick;
            EXPECT_EQ( state.lastAppliedSimulationTimeIndex, c.applied ? c.tick : 50u ) << c.tick;
            // A refused state changes nothing of the control.
            EXPECT_EQ( state.fullscreenUiData, c.applied ? 7u : 0u ) << c.tick;
        }
    }

    TEST_F( PlayerInputApplication, EachKindReachesItsHandlerOnceInOrderWithTheNextAcceptedState )
    {
        // Tick 10 at version 1 is accepted, and its actions are only stored.
        EXPECT_TRUE( apply( input( 10u, 1u ) ) );
        // The actions arrived with this state: they wait for the next one.
        EXPECT_TRUE( handlers.calls.empty() );
        // A state without actions runs the copy and keeps it.
        EXPECT_TRUE( apply( input( 11u, 9u, false ) ) );
        // AppliedActionOrder fixes the dispatch order, and the recorded calls must equal it
        // exactly, each kind once.
        const std::vector< PlayerActionKind > order( std::begin( AppliedActionOrder ), std::end( AppliedActionOrder ) );
        EXPECT_EQ( handlers.calls, order );
        // Nothing again: the versions are stored and the copy was kept, not replaced by the unsent versions.
        EXPECT_TRUE( apply( input( 12u, 1u ) ) );
        EXPECT_TRUE( apply( input( 13u, 1u ) ) );
        EXPECT_EQ( handlers.calls, order );
        // Emote, beam and interaction are the behaviour tree's.
        for( PlayerActionKind kind : { PlayerActionKind_Emote, PlayerActionKind_Beam, PlayerActionKind_Interaction } )
        {
            EXPECT_EQ( std::count( handlers.calls.begin(), handlers.calls.end(), kind ), 0 ) << kind;
        }
    }

    TEST_F( PlayerInputApplication, AFailedTradePostEndsTheStateAndTheRestFollowsWithTheNext )
    {
        // Gives every kind version 1 as the stored copy.
        EXPECT_TRUE( apply( input( 10u, 1u ) ) );
        handlers.tradePosts = false;
        // Tick 11 brings version 2, and the trade handler answers false partway through the order.
        EXPECT_TRUE( apply( input( 11u, 2u ) ) );
        // Everything up to the trade ran; the trade counts as applied; the later kinds wait.
        ASSERT_FALSE( handlers.calls.empty() );
        EXPECT_EQ( handlers.calls.back(), PlayerActionKind_TradeItem );
        EXPECT_EQ( std::count( handlers.calls.begin(), handlers.calls.end(), PlayerActionKind_GameplayEvent ), 0 );
        // The aborted state neither moved the window nor replaced the copy.
        EXPECT_EQ( state.lastAppliedSimulationTimeIndex, 10u );
        EXPECT_EQ( pSimulation->lastReceivedActions.tradeItemAction.version, 1u );

        handlers.calls.clear();
        handlers.tradePosts = true;
        // The same tick is resent and accepted because the window stayed at 10; dispatch resumes
        // after the trade instead of repeating the kinds already run.
        EXPECT_TRUE( apply( input( 11u, 2u ) ) );
        // Only the kinds after the trade in AppliedActionOrder remain.
        const std::vector< PlayerActionKind > rest = { PlayerActionKind_GameplayEvent, PlayerActionKind_CreativeMap };
        EXPECT_EQ( handlers.calls, rest );
        EXPECT_EQ( state.lastAppliedSimulationTimeIndex, 11u );
    }

    TEST_F( PlayerInputApplication, APendingHandEquipIsAppliedOnceTheBlockingHasEnded )
    {
        state.lastAppliedSimulationTimeIndex = 10u;
        // A right-hand equip for inventory slot 4 waits in the control state.
        state.pendingEquip = EquipAction{ uint8_t( EquipmentSlotType_HandRight ), { 3u }, 4u };
        // Blocking lasts until tick 15, so the equip may fire only with a state at that tick or
        // later.
        pSimulation->csp.currentBlockingEndTimeIndex = 15u;
        const struct
        {
            uint32_t tick;
            uint32_t equips;
        } cases[] = { { 14u, 0u }, { 15u, 1u }, { 16u, 1u } };
        for( const auto& c : cases )
        {
            EXPECT_TRUE( apply( input( c.tick, 0u ) ) );
            EXPECT_EQ( handlers.equipped.size(), c.equips ) << c.tick;
        }
        ASSERT_EQ( handlers.equipped.size(), 1u );
        EXPECT_EQ( handlers.equipped[ 0 ].inventorySlotIndex, 4u );
        // The pending equip's slot type is set to EquipmentSlotType_Count once it is used, which
        // is what stops tick 16 from equipping again.
        EXPECT_EQ( state.pendingEquip.equipmentSlotType, uint8_t( EquipmentSlotType_Count ) );
    }

    TEST( IslandItemServices, TheAcceptedInteractionIsTheOneThePlayerRunsOrWasAcceptedIn )
    {
        // Assigning a default-constructed system resets every slot before slot 5 is set up.
        auto pSystem = std::make_unique< InteractionSystem >();
        *pSystem = InteractionSystem{};
        // Only an entry that belongs to the player, is Accepted or Running, and sits in a used
        // slot yields the slot's host 40; offered, requested or left entries, a free slot and
        // another entity's entry all yield InvalidEntityId.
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
            // The entry sits at the player's index, and its entity field decides whose entry it
            // is.
            slot.participants[ Player ] = InteractionParticipant{ 0u, c.entity, c.state };
            EXPECT_EQ( findAcceptedInteractionHost( pSystem.get(), Player ), c.host ) << c.state;
        }
        // With no interaction system there is no host.
        EXPECT_EQ( findAcceptedInteractionHost( nullptr, Player ), InvalidEntityId );
        // Only players take part by their own entries.
        EXPECT_EQ( findAcceptedInteractionHost( pSystem.get(), 40u ), InvalidEntityId );
    }

    TEST( IslandItemServices, SellValuesAreReadByRegistryPositionWithinTheTable )
    {
        // The first field of an entry is not the lookup key; the position in the table is.
        const ItemSellValue values[] = { { 1u, 10u, 0u }, { 2u, 20u, 0u } };
        IslandTradeServices trade;
        trade.pSellValues = values;
        trade.sellValueCount = 2u;
        uint32_t value = 99u;
        // 0x8001 selects position 1, the entry worth 20.
        EXPECT_TRUE( trade.getItemSellValue( &value, 0x8001u ) );  // an entity item's index
        EXPECT_EQ( value, 20u );
        // Position 2 lies past the two entries, so the lookup fails and writes 0 to the output,
        // even though the second entry's first field is 2.
        EXPECT_FALSE( trade.getItemSellValue( &value, 2u ) );
        EXPECT_EQ( value, 0u );
        // No player control, no credits.
        EXPECT_EQ( trade.findPlayerCredits( Player ), nullptr );
    }
}  // namespace quor
