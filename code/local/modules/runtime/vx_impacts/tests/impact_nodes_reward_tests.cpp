/*
 * Tests the quest-reward node, which takes turn-in items from a target's inventory, adds reward
 * items, runs Lua scripts for experience and credits, and reports the outcome as the impact's user
 * result. RewardNodes builds a fresh one-node description per payment with pay() and reads what
 * the scripts appended to the Lua global "paid". It also snapshots the inventory slots to check
 * that a refused payment leaves them as they were. EntityRewardNodes adds a registry with an
 * entity item, a spawner that can be told to fail and a real ItemController, so pieces that are
 * entities get made or destroyed. The last test attaches island metrics to see the paid reward
 * reported.
 */
#include "vx_impacts/sources/global/impact_nodes_rights.h"

#include "impact_node_fixture.h"

#include "entity/sources/global/creation_parameter.h"
#include "game_metrics/sources/global/metrics_registry.h"
#include "game_metrics/sources/global/metrics_state.h"
#include "metrics/sources/global/metrics_events.h"
#include "player_control/sources/global/inventory.h"
#include "player_control/sources/global/item_controller.h"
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

        // Holds the reward the node pays and the two scripts it runs; the reward points into
        // turnIn and rewards, which tests edit in place between payments.
        class RewardNodes : public test::NodeFixture
        {
          protected:
            ImpactBuilder builder;
            // Appends "xp <floor of xp> <target id> <scale>;" to the global paid, so the log shows
            // the order and arguments of each call.
            test::NodeScript xpScript{ "function rewardXP( xp, id, scale ) paid = ( paid or '' ) .. 'xp ' .. "
                                       "math.floor( xp ) .. ' ' .. id .. ' ' .. scale .. ';' end" };
            // Appends "credits <floor of credits> <target id>;"; the scale it gets is not logged.
            test::NodeScript creditsScript{ "function rewardCredits( credits, id, scale ) paid = ( paid or '' ) .. "
                                            "'credits ' .. math.floor( credits ) .. ' ' .. id .. ';' end" };
            RecipeItemStack turnIn[ 1 ] = {};
            RecipeItemStack rewards[ 2 ] = {};
            QuestReward reward = {};

            // The default reward hands in 3 ore and gives 2 torches, using the fixture's item ids;
            // the 50 experience, 20 credits and scaleWith 2 reach the scripts, as the expected
            // logs show.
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
                // Reset for each call, so a test can pay again after changing the reward.
                builder = ImpactBuilder{};
                builder.addNode( 0u, QuestRewardType );
                // Spawner 0 and the given target; the reward reaches the node as a one-element
                // array of kind QuestRewardDataKind.
                const ImpactId id = start( builder.finish( 0x1770u, "reward", false ), 0u, target );
                // Every payment finishes, paid or not; the outcome is only in the user result.
                EXPECT_EQ( run( id, ImpactDataArray{ QuestRewardDataKind, &reward, 1u } ), ImpactExecutionState_Finished );
                bool result = false;
                const bool set = system.getImpactUserResult( &result, id );
                system.stopImpact( id );
                return set ? int( result ) : -1;
            }
            // Returns the paid global, or an empty string while it is nil. It does not reset the
            // global, so successive payments in one test append to the same text.
            std::string paidLog()
            {
                lua_getglobal( lua.pState, "paid" );
                const char* pText = lua_tostring( lua.pState, -1 );
                const std::string text = pText != nullptr ? pText : "";
                lua_pop( lua.pState, 1 );
                return text;
            }
            // A copy of the slots, for comparison after a payment.
            std::vector< ItemStack > slots() const { return inventories.slots; }
        };

        // Compares slot by slot with isSameItemStack; inputs of different sizes are never equal.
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
        // 5 ore in slot 0; handing in 3 leaves 2.
        inventories.slots[ RewardSlot0 ] = makeItemStack( NodeTestItem_Ore, 5u );
        EXPECT_EQ( pay( RewardedPlayer ), 1 );
        const uint32_t actionBar = inventories.inventory.getActionBarFirstSlot();
        EXPECT_TRUE( isSameItemStack( inventories.slots[ RewardSlot0 ], makeItemStack( NodeTestItem_Ore, 2u ) ) );
        EXPECT_TRUE( isSameItemStack( inventories.slots[ actionBar ], makeItemStack( NodeTestItem_Torch, 2u ) ) );
        // Experience runs before credits, both with player id 1; only the experience line shows
        // the scale 2.
        EXPECT_EQ( paidLog(), "xp 50 1 2;credits 20 1;" );
        // The save mark and the pickup arrive only after dispatch, each tagged with the source
        // "Reward".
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
        // The unknown turn-in comes first and the ore after it is still taken; the unknown reward
        // item also comes first and the torches after it are still given.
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
        // Refused: the ore in slot 0 is still 5.
        EXPECT_EQ( pay( RewardedPlayer ), 0 );
        EXPECT_TRUE( sameRewardSlots( slots(), onlyTheFirst ) );

        // No room: every other slot holds something else.
        reward.turnInItems = { turnIn, 1u };
        // Ore in every slot from 1 on leaves the torches no slot.
        for( uint32_t slot = 1u; slot < inventories.slots.size(); ++slot )
        {
            inventories.slots[ slot ] = makeItemStack( NodeTestItem_Ore, 10u );
        }
        const std::vector< ItemStack > before = slots();
        {
            test::TraceRecorder traces;
            EXPECT_EQ( pay( RewardedPlayer ), 0 );
            // The expected trace carries the torch id as 8 hex digits; 64 bytes hold the line.
            char line[ 64 ];
            snprintf( line, sizeof( line ), "Reward: No slot left for Item Stack '0x%08x'\n",
                      items.items[ NodeTestItem_Torch ].itemId );
            EXPECT_TRUE( traces.contains( line ) );
        }
        EXPECT_TRUE( sameRewardSlots( slots(), before ) );
        // Neither script ran, and no save mark was posted.
        EXPECT_EQ( paidLog(), "" );
        events.system.dispatchEvents();
        EXPECT_TRUE( dirty.events.empty() );
        stopListening( &dirty );
    }

    // Target 7 has no inventory and is refused without running the scripts. With InvalidEntityId
    // there is no inventory to touch, the payment counts as made, and the scripts get the invalid
    // id, printed as 65535.
    TEST_F( RewardNodes, ATargetWithoutInventoryIsPaidNothingAndNoTargetOnlyRunsTheScripts )
    {
        EXPECT_EQ( pay( 7u ), 0 );
        EXPECT_EQ( paidLog(), "" );
        EXPECT_EQ( pay( InvalidEntityId ), 1 );
        EXPECT_EQ( paidLog(), "xp 50 65535 2;credits 20 65535;" );
    }

}  // namespace quor

namespace quor
{
    namespace
    {
        // The pet's item index carries EntityItemIndexFlag; PetItems resolves it through the
        // 0x7fff mask in its lookups.
        constexpr uint16_t PetIndex = 1u | EntityItemIndexFlag;
        constexpr uint32_t PetItemId = 0x9e7u;
        constexpr uint32_t RewardOreItemId = 0x0e5u;
        // The template named by the pet's spawn info; PetSpawner checks every creation against it.
        constexpr uint32_t PetTemplate = 0x9e70001u;

        // Ore (index 0) and a pet, an item whose every piece is an entity of its own.
        class PetItems final : public ItemRegistryAccessor
        {
          public:
            // Ore stacks to 50; the pet stacks to 1 and has one spawn info with PetTemplate, so
            // each pet piece takes a slot of its own.
            PetItems()
            {
                // Static, so the span stored in spawnInfos stays valid after the constructor
                // returns.
                static const ItemSpawnInfo s_pide[] = { { ItemSpawnInfoType_Pide, PetTemplate, 0u } };
                items[ 0 ].itemId = RewardOreItemId;
                items[ 0 ].maxStackSize = 50u;
                items[ 1 ].itemId = PetItemId;
                items[ 1 ].maxStackSize = 1u;
                items[ 1 ].spawnInfos = { s_pide, 1u };
            }
            uint32_t getItemCount() override { return 2u; }
            // Masks the index to its low 15 bits and checks it against the two items;
            // InvalidItemIndex or an out-of-range index gives a null item and id 0.
            uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
            {
                const uint32_t index = itemIndex & 0x7fffu;
                *ppItem = itemIndex != InvalidItemIndex && index < 2u ? &items[ index ] : nullptr;
                return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
            }
            // Ore maps to index 0, the pet to PetIndex, and anything else to InvalidItemIndex with
            // a null item.
            void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
            {
                *pItemIndex = itemId == RewardOreItemId ? 0u : itemId == PetItemId ? PetIndex : InvalidItemIndex;
                *ppItem = *pItemIndex != InvalidItemIndex ? &items[ *pItemIndex & 0x7fffu ] : nullptr;
            }
            // The non-const overloads forward to the const ones and cast the constness away from
            // the result, so both share one lookup.
            uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
            {
                const ServerItemInfo* pItem = nullptr;
                const uint32_t id = static_cast< const PetItems* >( this )->getItemByIndex( &pItem, itemIndex );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
                return id;
            }
            void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
            {
                const ServerItemInfo* pItem = nullptr;
                static_cast< const PetItems* >( this )->findItemById( pItemIndex, &pItem, itemId );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
            }

            ServerItemInfo items[ 2 ] = {};
        };

        // Returns ids 40, 41, ... and counts only successes. Once created reaches refuseFrom,
        // every further creation fails, so refuseFrom = created + 1 lets exactly one more succeed.
        class PetSpawner final : public EntitySpawner
        {
          public:
            uint32_t created = 0u;
            uint32_t refuseFrom = 0xffffffffu;  // the creation that fails, counted from 0
            std::vector< EntityId > destroyed;
            EntityId createEntity( uint32_t templateCrc, const CreationParameter* ) override
            {
                EXPECT_EQ( templateCrc, PetTemplate );
                return created >= refuseFrom ? InvalidEntityId : EntityId( 40u + created++ );
            }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& ) override { return InvalidEntityId; }
            // Destroyed ids are kept in order for comparison.
            void destroyEntity( EntityId id, bool ) override { destroyed.push_back( id ); }
            const EntityRecord* getEntityRecord( const EntityRecord**, EntityId ) override { return nullptr; }
        };

        // Records each metrics event as MetricsEventItemCollected, along with its player index; it
        // registers only that event type.
        class RecordedMetrics final : public MetricsListener
        {
          public:
            std::vector< MetricsEventItemCollected > collected;
            std::vector< uint16_t > players;
            void destroy() override {}
            void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) override
            {
                collected.push_back( *static_cast< const MetricsEventItemCollected* >( pEvent ) );
                players.push_back( playerIndex );
            }
            void appendHandledEventTypes( MetricsEventTypeList* pList ) override
            {
                pList->append( getReflectionType< MetricsEventItemCollected >()->signatureCrc );
            }
        };

        // Clears every slot and swaps in the pet registry and a real ItemController over
        // PetSpawner. The reward becomes 2 pets and 7 ore, with nothing to hand in.
        class EntityRewardNodes : public RewardNodes
        {
          protected:
            PetItems petItems;
            PetSpawner spawner;
            EntityCreationParameterConfig parameterConfig = {};
            // Built from the spawner, registry and parameter config declared above it.
            ItemController controller{ &spawner, &petItems, &parameterConfig };
            RecipeItemStack entityRewards[ 2 ] = {};
            RecipeItemStack entityTurnIn[ 1 ] = {};

            void SetUp() override
            {
                RewardNodes::SetUp();
                context.pItemRegistryAccessor = &petItems;
                context.pItemController = &controller;
                entityRewards[ 0 ] = RecipeItemStack{ PetItemId, 2u };
                entityRewards[ 1 ] = RecipeItemStack{ RewardOreItemId, 7u };
                reward.turnInItems = {};
                reward.rewardItems = { entityRewards, 2u };
                for( ItemStack& slot : inventories.slots )
                {
                    slot = makeEmptyItemStack();
                }
            }
        };
    }  // namespace

    // Each piece of an entity item gets its entity; a payment that fails afterwards destroys the entities it made
    // and leaves the slots as they were.
    TEST_F( EntityRewardNodes, EntityItemRewardsAreMadeOnePerItemAndTakenBackWhenThePaymentFails )
    {
        // Two pets mean two creations, ids 40 and 41; the ore needs none.
        EXPECT_EQ( pay( RewardedPlayer ), 1 );
        EXPECT_EQ( spawner.created, 2u );
        // Each in a slot of its own (the action bar first).
        const auto holds = [ this ]( const ItemStack& wanted ) {
            for( const ItemStack& slot : inventories.slots )
            {
                if( isSameItemStack( slot, wanted ) )
                {
                    return true;
                }
            }
            return false;
        };
        // For the pet, makeItemStack's second argument is the entity id: 40 and 41 here.
        EXPECT_TRUE( holds( makeItemStack( PetIndex, 40u ) ) );
        EXPECT_TRUE( holds( makeItemStack( PetIndex, 41u ) ) );
        EXPECT_TRUE( holds( makeItemStack( 0u, 7u ) ) );
        EXPECT_TRUE( spawner.destroyed.empty() );

        // The second pet cannot be made: the first is destroyed again, nothing stays.
        const std::vector< ItemStack > before = slots();
        // Creation 2 (id 42) succeeds and creation 3 fails, so the payment is refused and 42 is
        // destroyed.
        spawner.refuseFrom = spawner.created + 1u;
        {
            test::TraceRecorder traces;
            EXPECT_EQ( pay( RewardedPlayer ), 0 );
            EXPECT_TRUE( traces.contains( "Reward Item Stack '0x000009e7' could not be created\n" ) );
        }
        EXPECT_EQ( spawner.destroyed, ( std::vector< EntityId >{ 42u } ) );
        EXPECT_TRUE( sameRewardSlots( slots(), before ) );

        // Without an item controller no entity item can be made.
        context.pItemController = nullptr;
        EXPECT_EQ( pay( RewardedPlayer ), 0 );
        EXPECT_TRUE( sameRewardSlots( slots(), before ) );
    }

    // Handed-in entity items leave with their entities once the reward is paid, and not before.
    TEST_F( EntityRewardNodes, HandedInEntityItemsAreDestroyedOnlyWithAPaidReward )
    {
        // Pet entity 77 sits in slot 3 to be handed in; the reward is only the 7 ore, so nothing
        // needs creating.
        inventories.slots[ 3 ] = makeItemStack( PetIndex, 77u );
        entityTurnIn[ 0 ] = RecipeItemStack{ PetItemId, 1u };
        reward.turnInItems = { entityTurnIn, 1u };
        reward.rewardItems = { entityRewards + 1, 1u };

        EXPECT_EQ( pay( RewardedPlayer ), 1 );
        // The handed-in pet's entity is destroyed and its slot emptied.
        EXPECT_EQ( spawner.destroyed, ( std::vector< EntityId >{ 77u } ) );
        EXPECT_TRUE( isItemStackEmpty( inventories.slots[ 3 ] ) );

        // A pet to hand in and a reward that cannot be made: the pet stays, with its entity.
        inventories.slots[ 3 ] = makeItemStack( PetIndex, 78u );
        reward.rewardItems = { entityRewards, 1u };
        // created is still 0 here, since the ore needed no entity, so every pet creation fails.
        spawner.refuseFrom = spawner.created;
        EXPECT_EQ( pay( RewardedPlayer ), 0 );
        EXPECT_TRUE( isSameItemStack( inventories.slots[ 3 ], makeItemStack( PetIndex, 78u ) ) );
        // Still only 77: the refused payment destroys neither the pet to hand in nor anything
        // else.
        EXPECT_EQ( spawner.destroyed, ( std::vector< EntityId >{ 77u } ) );
    }

    // A paid reward reaches the island's metrics with its first reward items (at most four), for the player;
    // an unpaid one does not.
    TEST_F( EntityRewardNodes, APaidRewardIsReportedToTheIslandsMetrics )
    {
        // An island metrics registry with a listener for item-collected events; the node reaches
        // it through the collector set in the context.
        IslandServerMetrics island{};
        ASSERT_TRUE( island.registry.create( &allocator, 4u ) );
        ASSERT_TRUE( island.registry.registerEventType( getReflectionType< MetricsEventItemCollected >()->signatureCrc ) );
        RecordedMetrics recorded;
        island.registry.registerListener( &recorded );
        IslandServerMetricsCollector collector;
        collector.pIslandMetrics = &island;
        context.pMetrics = &collector;

        // Five ore rewards with amounts 1 to 5; the event carries only the first four.
        RecipeItemStack many[ 5 ] = { { RewardOreItemId, 1u }, { RewardOreItemId, 2u }, { RewardOreItemId, 3u },
                                      { RewardOreItemId, 4u }, { RewardOreItemId, 5u } };
        reward.rewardItems = { many, 5u };
        EXPECT_EQ( pay( RewardedPlayer ), 1 );
        ASSERT_EQ( recorded.collected.size(), 1u );
        // The player index equals the rewarded entity's id, 1, here.
        EXPECT_EQ( recorded.players[ 0 ], RewardedPlayer );
        const MetricsEventItemCollected& event = recorded.collected[ 0 ];
        // goldAmount stays 0 although the reward has 20 credits.
        EXPECT_EQ( event.rewardName, ItemCollectedRewardName_Quest );
        EXPECT_EQ( event.itemsCount, 4u );
        EXPECT_EQ( event.goldAmount, 0u );
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_EQ( event.items[ index ].itemId, RewardOreItemId );
            EXPECT_EQ( event.items[ index ].itemAmount, index + 1u );
        }

        // A pet to hand in that no slot holds: the payment is refused, and no further event is
        // recorded.
        entityTurnIn[ 0 ] = RecipeItemStack{ PetItemId, 1u };
        reward.turnInItems = { entityTurnIn, 1u };
        EXPECT_EQ( pay( RewardedPlayer ), 0 );
        EXPECT_EQ( recorded.collected.size(), 1u );
        // The context is detached from the collector before the registry it reports to is
        // destroyed.
        context.pMetrics = nullptr;
        island.registry.unregisterListener( &recorded );
        island.registry.destroy( &allocator );
    }
}  // namespace quor
