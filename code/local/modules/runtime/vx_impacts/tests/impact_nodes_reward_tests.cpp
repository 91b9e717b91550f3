#include "vx_impacts/sources/global/impact_nodes_rights.h"

#include "impact_node_fixture.h"

#include "testsupport/sources/global/trace_recorder.h"

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using test::NodeTestItem_Ore;
        using test::NodeTestItem_Torch;

        constexpr uint32_t QuestRewardType = 0x3ef09ee7u;
        constexpr EntityId RewardedPlayer = 1u;  // the fixture's entity with an inventory
        constexpr uint32_t RewardSlot0 = 0u;
        constexpr uint32_t RewardSlot1 = 1u;

        class RewardNodes : public test::NodeFixture
        {
          protected:
            ImpactBuilder builder;
            test::NodeScript xpScript{ "function rewardXP( xp, id, scale ) paid = ( paid or '' ) .. 'xp ' .. "
                                       "math.floor( xp ) .. ' ' .. id .. ' ' .. scale .. ';' end" };
            test::NodeScript creditsScript{ "function rewardCredits( credits, id, scale ) paid = ( paid or '' ) .. "
                                            "'credits ' .. math.floor( credits ) .. ' ' .. id .. ';' end" };
            RecipeItemStack turnIn[ 1 ] = {};
            RecipeItemStack rewards[ 2 ] = {};
            QuestReward reward = {};

            void SetUp() override
            {
                test::NodeFixture::SetUp();
                turnIn[ 0 ] = RecipeItemStack{ items.items[ NodeTestItem_Ore ].itemId, 3u };
                rewards[ 0 ] = RecipeItemStack{ items.items[ NodeTestItem_Torch ].itemId, 2u };
                reward.xp = 50.0f;
                reward.credits = 20.0f;
                reward.turnInItems = { turnIn, 1u };
                reward.rewardItems = { rewards, 1u };
                reward.scaleWith = 2u;
                reward.rewardXpScript = xpScript.handle;
                reward.rewardCreditsScript = creditsScript.handle;
            }

            // Runs the node for the target; the user result, or -1 when none was set.
            int pay( EntityId target )
            {
                builder = ImpactBuilder{};
                builder.addNode( 0u, QuestRewardType );
                const ImpactId id = start( builder.finish( 0x1770u, "reward", false ), 0u, target );
                EXPECT_EQ( run( id, ImpactDataArray{ QuestRewardDataKind, &reward, 1u } ), ImpactExecutionState_Finished );
                bool result = false;
                const bool set = system.getImpactUserResult( &result, id );
                system.stopImpact( id );
                return set ? int( result ) : -1;
            }
            std::string paidLog()
            {
                lua_getglobal( lua.pState, "paid" );
                const char* pText = lua_tostring( lua.pState, -1 );
                const std::string text = pText != nullptr ? pText : "";
                lua_pop( lua.pState, 1 );
                return text;
            }
            std::vector< ItemStack > slots() const { return inventories.slots; }
        };

        bool sameRewardSlots( const std::vector< ItemStack >& a, const std::vector< ItemStack >& b )
        {
            if( a.size() != b.size() )
            {
                return false;
            }
            for( size_t index = 0u; index < a.size(); ++index )
            {
                if( !isSameItemStack( a[ index ], b[ index ] ) )
                {
                    return false;
                }
            }
            return true;
        }
    }  // namespace

    // The turn-in items leave the backpack, the reward items go to the action bar first (with a pickup event), the
    // scripts run for the player (experience, then credits) and the player is marked for saving.
    TEST_F( RewardNodes, APaidRewardTakesTheTurnInItemsGivesTheRewardAndRunsTheScripts )
    {
        test::EventCopies< MarkAsDirtyForSaveEventData > dirty;
        test::EventCopies< PickupLootEventData > pickups;
        listen( &dirty );
        listen( &pickups );
        inventories.slots[ RewardSlot0 ] = makeItemStack( NodeTestItem_Ore, 5u );
        EXPECT_EQ( pay( RewardedPlayer ), 1 );
        const uint32_t actionBar = inventories.inventory.getActionBarFirstSlot();
        EXPECT_TRUE( isSameItemStack( inventories.slots[ RewardSlot0 ], makeItemStack( NodeTestItem_Ore, 2u ) ) );
        EXPECT_TRUE( isSameItemStack( inventories.slots[ actionBar ], makeItemStack( NodeTestItem_Torch, 2u ) ) );
        EXPECT_EQ( paidLog(), "xp 50 1 2;credits 20 1;" );
        events.system.dispatchEvents();
        ASSERT_EQ( dirty.events.size(), 1u );
        EXPECT_EQ( dirty.events[ 0 ].entityId, RewardedPlayer );
        EXPECT_EQ( dirty.sources[ 0 ], "Reward" );
        ASSERT_EQ( pickups.events.size(), 1u );
        EXPECT_EQ( pickups.events[ 0 ].entityId, RewardedPlayer );
        EXPECT_TRUE( isSameItemStack( pickups.events[ 0 ].itemStack, makeItemStack( NodeTestItem_Torch, 2u ) ) );
        EXPECT_EQ( pickups.sources[ 0 ], "Reward" );
        stopListening( &pickups );
        stopListening( &dirty );
    }

    // Unknown items are no obstacle: a turn-in item the registry does not know is not asked for, an unknown reward
    // item is skipped with its trace.
    TEST_F( RewardNodes, UnknownItemsAreNotAskedForAndNotGiven )
    {
        inventories.slots[ RewardSlot0 ] = makeItemStack( NodeTestItem_Ore, 5u );
        RecipeItemStack turnIns[ 2 ] = { RecipeItemStack{ 0xbadu, 4u }, turnIn[ 0 ] };
        reward.turnInItems = { turnIns, 2u };
        rewards[ 1 ] = rewards[ 0 ];
        rewards[ 0 ] = RecipeItemStack{ 0xbadu, 1u };
        reward.rewardItems = { rewards, 2u };
        {
            test::TraceRecorder traces;
            EXPECT_EQ( pay( RewardedPlayer ), 1 );
            EXPECT_TRUE( traces.contains( "Reward: Invalid Item Stack '0x00000bad'\n" ) );
        }
        EXPECT_TRUE( isSameItemStack( inventories.slots[ RewardSlot0 ], makeItemStack( NodeTestItem_Ore, 2u ) ) );
        EXPECT_TRUE( isSameItemStack( inventories.slots[ inventories.inventory.getActionBarFirstSlot() ],
                                      makeItemStack( NodeTestItem_Torch, 2u ) ) );
    }

    // A reward that cannot be paid whole leaves the inventory as it was and the scripts unrun: a missing turn-in
    // item (the first of two is there: nothing is taken), or a reward item without room (after the turn-in items
    // were taken).
    TEST_F( RewardNodes, AnUnpaidRewardRestoresTheInventory )
    {
        test::EventCopies< MarkAsDirtyForSaveEventData > dirty;
        listen( &dirty );
        inventories.slots[ RewardSlot0 ] = makeItemStack( NodeTestItem_Ore, 5u );
        RecipeItemStack turnIns[ 2 ] = { turnIn[ 0 ], RecipeItemStack{ items.items[ NodeTestItem_Torch ].itemId, 1u } };
        reward.turnInItems = { turnIns, 2u };
        const std::vector< ItemStack > onlyTheFirst = slots();
        EXPECT_EQ( pay( RewardedPlayer ), 0 );
        EXPECT_TRUE( sameRewardSlots( slots(), onlyTheFirst ) );

        // No room: every other slot holds something else.
        reward.turnInItems = { turnIn, 1u };
        for( uint32_t slot = 1u; slot < inventories.slots.size(); ++slot )
        {
            inventories.slots[ slot ] = makeItemStack( NodeTestItem_Ore, 10u );
        }
        const std::vector< ItemStack > before = slots();
        {
            test::TraceRecorder traces;
            EXPECT_EQ( pay( RewardedPlayer ), 0 );
            char line[ 64 ];
            snprintf( line, sizeof( line ), "Reward: No slot left for Item Stack '0x%08x'\n",
                      items.items[ NodeTestItem_Torch ].itemId );
            EXPECT_TRUE( traces.contains( line ) );
        }
        EXPECT_TRUE( sameRewardSlots( slots(), before ) );
        EXPECT_EQ( paidLog(), "" );
        events.system.dispatchEvents();
        EXPECT_TRUE( dirty.events.empty() );
        stopListening( &dirty );
    }

    TEST_F( RewardNodes, ATargetWithoutInventoryIsPaidNothingAndNoTargetOnlyRunsTheScripts )
    {
        EXPECT_EQ( pay( 7u ), 0 );
        EXPECT_EQ( paidLog(), "" );
        EXPECT_EQ( pay( InvalidEntityId ), 1 );
        EXPECT_EQ( paidLog(), "xp 50 65535 2;credits 20 65535;" );
    }

}  // namespace quor
