/*
 * Tests the item impact nodes: collecting offered stacks into the player's inventory, consuming
 * the used item, checking for a placed duplicate of a prop, checking that the used item is
 * available, checking for space, and earning credits, plus running an item's check and collect
 * impacts for a pickup. Most tests build a description with the node under the root and a
 * ChildProbe child, start it with source data, run it once with an ImpactDataArray input, and read
 * the state returned, probe counters, inventory slots, traces and events. Events are queued and
 * reach listeners only after events.system.dispatchEvents(), and each listener is stopped before
 * the test ends. Table tests reset ChildProbe and stop their impacts per case, because both carry
 * over between runs.
 */
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_nodes_events.h"
#include "vx_impacts/sources/global/impact_nodes_items.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "impact_node_fixture.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <memory>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using test::ChildProbe;
        using test::NodeTestItem_Lamp;
        using test::NodeTestItem_Ore;
        using test::NodeTestItem_Torch;

        // Node type ids passed to addConfigNode or addNode to choose which node the description
        // holds.
        constexpr uint32_t CollectItemStackType = 0x37ea06e5u;
        constexpr uint32_t ConsumeItemType = 0x80eb94bdu;
        constexpr uint32_t DuplicateCheckItemType = 0x7983daa2u;
        constexpr uint32_t IsItemAvailableType = 0x1654cc25u;
        constexpr uint32_t IsSpaceAvailableType = 0x0caac0d2u;
        constexpr uint32_t EarnCreditsType = 0xf6b8993eu;

        // Player is the entity whose inventory the fixture's slots back: an element targeting
        // entity 3 gets no inventory. Backpack slots start at index 0 and action bar slots at
        // index 4, which is why the consume trace below names slot 4.
        constexpr EntityId Player = 1u;
        constexpr uint32_t Backpack0 = 0u;
        constexpr uint32_t ActionBar0 = 4u;
        constexpr uint32_t ActionBar1 = 5u;

        // Short wrapper so that the tables and expectations stay on one line.
        ItemStack stack( uint16_t item, uint16_t count )
        {
            return makeItemStack( item, count );
        }

        // Zero-initialises the source data, so any field not set here stays zero. Only the collect
        // tests pass pResult and resultCount, which give the node somewhere to write what did not
        // fit; the defaults leave no exchange result.
        ImpactSourceData makeSource( const ServerItemInfo* pItem, uint16_t slot, ItemStack* pResult = nullptr,
                                     uint32_t resultCount = 0u )
        {
            ImpactSourceData source = {};
            source.pItemInfo = pItem;
            source.inventorySlotIndex = slot;
            source.pItemExchangeResult = pResult;
            source.itemExchangeResultCount = resultCount;
            return source;
        }

        class ItemNodes : public test::NodeFixture
        {
          protected:
            // Shared by describe. Tests that need more than one description, or a fresh one per
            // case, use a local ImpactBuilder instead.
            ImpactBuilder builder;

            // The node under the root with a probe as its child.
            template< typename Config >
            const ImpactDescription* describe( uint32_t typeId, const Config& config, bool oneShot = false )
            {
                // Parent 0 is the root. The returned index becomes the probe's parent, so the
                // probe runs only when the node passes control to its children.
                const uint16_t node = test::addConfigNode( &builder, 0u, typeId, config );
                builder.addNode( node, ChildProbe::TypeId );
                // Arguments are the description id, its name and the one-shot flag.
                return builder.finish( 0x1743u, "items", oneShot );
            }
            // Sets every slot to the same stack. With 99 torches in every slot, the tests treat
            // the inventory as having no room for ore.
            void fill( uint16_t item, uint16_t count )
            {
                for( ItemStack& slot : inventories.slots )
                {
                    slot = stack( item, count );
                }
            }
            // Dereferences getImpact's result directly, so the id must name an impact that is
            // still live.
            Impact& impact( ImpactId id ) { return *system.getImpact( id ); }
        };
    }  // namespace

    // A stack of 10 of which 6 fit: the pick-up reports 6, the exchange result keeps 4, and the children run.
    TEST_F( ItemNodes, CollectingTenOfWhichSixFitLeavesFourInTheExchangeResult )
    {
        // Keeps each dispatched pick-up event together with the source string it was posted with.
        test::EventCopies< PickupLootEventData > pickups;
        listen( &pickups );
        fill( NodeTestItem_Torch, 99u );
        // With every other slot full of torches, only these two ore slots take ore. Trace: 10
        // offered, ActionBar0 goes from 8 to 10 (2 taken), Backpack0 goes from 6 to 10 (4 taken),
        // 6 collected, and 10 - 6 = 4 is written back to result[0].
        inventories.slots[ ActionBar0 ] = stack( NodeTestItem_Ore, 8u );  // room for 2
        inventories.slots[ Backpack0 ] = stack( NodeTestItem_Ore, 6u );   // room for 4
        // A placeholder that the node must overwrite with the remainder.
        ItemStack result[ 1 ] = { stack( 0xffffu, 0u ) };
        const ImpactSourceData source = makeSource( nullptr, 0xffffu, result, 1u );
        const ImpactId id = start( describe( CollectItemStackType, CollectItemStackImpactNodeConfig{} ), 7u, Player,
                                   &source, sizeof( source ) );
        const ItemStack offered[] = { stack( NodeTestItem_Ore, 10u ) };
        // The node passes the input on to the probe and reports Running; the probe sees the item
        // stack kind.
        EXPECT_EQ( run( id, ImpactDataArray{ ItemStackDataKind, offered, 1u } ), ImpactExecutionState_Running );

        EXPECT_EQ( ChildProbe::runs, 1u );
        EXPECT_EQ( ChildProbe::lastKind, ItemStackDataKind );
        EXPECT_TRUE( isSameItemStack( result[ 0 ], stack( NodeTestItem_Ore, 4u ) ) );
        // Holds 1, not the 6 items moved.
        EXPECT_EQ( getNodeSourceData( &impact( id ) )->collected, 1u );
        EXPECT_TRUE( isSameItemStack( inventories.slots[ ActionBar0 ], stack( NodeTestItem_Ore, 10u ) ) );
        EXPECT_TRUE( isSameItemStack( inventories.slots[ Backpack0 ], stack( NodeTestItem_Ore, 10u ) ) );
        // The pick-up event becomes visible only after this dispatch.
        events.system.dispatchEvents();
        ASSERT_EQ( pickups.events.size(), 1u );
        EXPECT_EQ( pickups.events[ 0 ].entityId, Player );
        EXPECT_TRUE( isSameItemStack( pickups.events[ 0 ].itemStack, stack( NodeTestItem_Ore, 6u ) ) );
        EXPECT_EQ( pickups.sources[ 0 ], "CollectItemStackImpact" );
        stopListening( &pickups );
    }

    // Three failure paths. A full inventory traces a push failure and then the summary line. An
    // empty input traces only the summary line. An input count that differs from the exchange
    // result count traces only the mismatch line, so that check comes before any push. Every case
    // fails, and the probe never runs.
    TEST_F( ItemNodes, CollectingFailsWhenNothingIsCollected )
    {
        struct Case
        {
            const char* pName;
            bool full;
            uint32_t inputCount;
            uint32_t resultCount;
            std::vector< std::string > lines;
        };
        const Case cases[] = {
            { "full inventory",
              true,
              1u,
              1u,
              { "[Collect Item Stack] Couldn't push item index 0|   0 to inventory.\n",
                "[Collect Item Stack] No items have been collected.\n" } },
            { "no stacks", false, 0u, 0u, { "[Collect Item Stack] No items have been collected.\n" } },
            { "count mismatch",
              false,
              1u,
              2u,
              { "[Collect Item Stack] Input Count does not match itemExchangeResult stack count.\n" } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            // Resets the probe counters and the per-player trace memory, so that a line traced by
            // an earlier case or test is not suppressed here.
            ChildProbe::reset();
            forgetNodeLines( Player );
            // The cases that are not full use zero-count stacks, so the inventory has room.
            fill( entry.full ? uint16_t( NodeTestItem_Torch ) : uint16_t( 0xffffu ), entry.full ? 99u : 0u );
            // Two entries, so the case with resultCount 2 stays in bounds.
            ItemStack result[ 2 ] = {};
            const ImpactSourceData source = makeSource( nullptr, 0xffffu, result, entry.resultCount );
            // A fresh builder per case gives each case its own description.
            ImpactBuilder local;
            const uint16_t node =
                test::addConfigNode( &local, 0u, CollectItemStackType, CollectItemStackImpactNodeConfig{} );
            local.addNode( node, ChildProbe::TypeId );
            const ImpactId id = start( local.finish( 1u, "collect", false ), 7u, Player, &source, sizeof( source ) );
            const ItemStack offered[] = { stack( NodeTestItem_Ore, 10u ) };
            // Created just before the run, so it records only this run's traces.
            test::TraceRecorder traces;
            EXPECT_EQ( run( id, ImpactDataArray{ ItemStackDataKind, offered, entry.inputCount } ),
                       ImpactExecutionState_Failed );
            EXPECT_EQ( traces.withPrefix( "[Collect Item Stack]" ), entry.lines );
            EXPECT_EQ( ChildProbe::runs, 0u );
            // A failed push leaves the offered stack in the exchange result.
            if( entry.full )
            {
                // The caller finds the whole stack where it left it.
                EXPECT_TRUE( isSameItemStack( result[ 0 ], offered[ 0 ] ) );
            }
            // Frees the impact before the next case starts another.
            system.stopImpact( id );
        }
    }

    // The player's selected slot is kept free when it is free: the stack goes to the other action bar slot.
    TEST_F( ItemNodes, CollectingKeepsTheSelectedSlotFree )
    {
        // The selected slot is kept free while it is empty: the 3 torches skip ActionBar0 and land
        // in ActionBar1, and nothing is left over.
        configs.selectedSlot = ActionBar0;
        ItemStack result[ 1 ] = {};
        const ImpactSourceData source = makeSource( nullptr, 0xffffu, result, 1u );
        const ImpactId id = start( describe( CollectItemStackType, CollectItemStackImpactNodeConfig{} ), 7u, Player,
                                   &source, sizeof( source ) );
        const ItemStack offered[] = { stack( NodeTestItem_Torch, 3u ) };
        run( id, ImpactDataArray{ ItemStackDataKind, offered, 1u } );
        EXPECT_TRUE( isItemStackEmpty( inventories.slots[ ActionBar0 ] ) );
        EXPECT_TRUE( isSameItemStack( inventories.slots[ ActionBar1 ], stack( NodeTestItem_Torch, 3u ) ) );
        EXPECT_TRUE( isItemStackEmpty( result[ 0 ] ) );
    }

    // Each case puts 3 ore in the second backpack slot and 3 in ActionBar0. With no source slot
    // (0xffff) the backpack loses one (3 to 2). With ActionBar0 as the source slot, that slot
    // loses one. With the island flag value of the third case, nothing is taken, yet the node
    // still finishes and runs the probe.
    TEST_F( ItemNodes, ConsumingTakesFromTheSourceSlotElseTheBackpackBeforeTheActionBar )
    {
        const ServerItemInfo* pOre = &items.items[ NodeTestItem_Ore ];
        struct Case
        {
            const char* pName;
            uint16_t sourceSlot;
            uint32_t islandFlags;
            uint16_t backpackLeft;
            uint16_t actionBarLeft;
        };
        const Case cases[] = {
            { "from the backpack", 0xffffu, 0u, 2u, 3u },
            { "from the source slot", uint16_t( ActionBar0 ), 0u, 3u, 2u },
            { "nothing under the island flag", 0xffffu, 8u, 3u, 3u },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            ChildProbe::reset();
            context.islandFlags = entry.islandFlags;
            inventories.slots[ Backpack0 + 1u ] = stack( NodeTestItem_Ore, 3u );
            inventories.slots[ ActionBar0 ] = stack( NodeTestItem_Ore, 3u );
            const ImpactSourceData source = makeSource( pOre, entry.sourceSlot );
            ImpactBuilder local;
            const uint16_t node = test::addConfigNode( &local, 0u, ConsumeItemType, ConsumeItemImpactNodeConfig{} );
            local.addNode( node, ChildProbe::TypeId );
            // This one-shot description returns Finished after the probe has run.
            const ImpactId id = start( local.finish( 2u, "consume", true ), Player, 7u, &source, sizeof( source ) );
            EXPECT_EQ( run( id, ImpactDataArray{ ImpactDataKind_None, nullptr, 0u } ), ImpactExecutionState_Finished );
            EXPECT_EQ( ChildProbe::runs, 1u );
            EXPECT_EQ( getItemStackCount( inventories.slots[ Backpack0 + 1u ] ), entry.backpackLeft );
            EXPECT_EQ( getItemStackCount( inventories.slots[ ActionBar0 ] ), entry.actionBarLeft );
            system.stopImpact( id );
        }
        // Restores the fixture flag, so that later tests do not inherit the flag value from the
        // last case.
        context.islandFlags = 0u;
    }

    // A player can use an item it does not have over and over: the line goes out once per interval.
    TEST_F( ItemNodes, AFailedConsumptionIsTracedOncePerPlayerAndInterval )
    {
        // Clears the remembered lines for Player, so that the single expected line is not
        // suppressed by an earlier test.
        forgetNodeLines( Player );
        const ImpactSourceData source = makeSource( &items.items[ NodeTestItem_Ore ], uint16_t( ActionBar0 ) );
        ImpactBuilder local;
        test::addConfigNode( &local, 0u, ConsumeItemType, ConsumeItemImpactNodeConfig{} );
        // The returned pointer is not needed; local.description is started three times below.
        local.finish( 5u, "consume", false );
        test::TraceRecorder traces;
        for( int use = 0; use < 3; ++use )
        {
            const ImpactId id = start( &local.description, Player, 7u, &source, sizeof( source ) );
            EXPECT_EQ( run( id, ImpactDataArray{ ImpactDataKind_None, nullptr, 0u } ), ImpactExecutionState_Failed );
            system.stopImpact( id );
        }
        // Three failed uses give one trace line, because the line is remembered per player.
        EXPECT_EQ( traces.count( "[Consume Item] Couldn't pop item from inventory at slot 4.\n" ), 1u );
    }

    // Each element's target gives one item; the one whose target has no inventory is dropped, the others pass.
    TEST_F( ItemNodes, ConsumingForElementsPassesTheTargetsThatGaveAnItem )
    {
        // One ore for Player to give. Entity 3 has no inventory, so its element is traced and
        // dropped, and the probe receives only Player.
        inventories.slots[ Backpack0 ] = stack( NodeTestItem_Ore, 1u );
        const ImpactSourceData source = makeSource( &items.items[ NodeTestItem_Ore ], 0xffffu );
        const ImpactId id =
            start( describe( ConsumeItemType, ConsumeItemImpactNodeConfig{} ), 7u, 7u, &source, sizeof( source ) );
        const EntityInteractionData elements[] = { test::makeTargetElement( 3u ), test::makeTargetElement( Player ) };
        test::TraceRecorder traces;
        run( id, ImpactDataArray{ EntityInteractionData::SignatureCrc, elements, 2u } );
        EXPECT_TRUE( traces.contains( "[Consume Item] Couldn't retrieve inventory from impact owner id 3.\n" ) );
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ Player } );
        EXPECT_TRUE( isItemStackEmpty( inventories.slots[ Backpack0 ] ) );
    }

    // The config lists two component types to check, and only PropType is registered. A live
    // component pairs PropType with the lamp template, standing for a placed lamp. The user result
    // is true when placing is allowed: a torch has no props, and a lamp is allowed only when no
    // copy is live. Only the blocked case posts a feedback event.
    TEST_F( ItemNodes, ADuplicateCheckFindsAPlacedCopyOfTheProp )
    {
        test::EventCopies< ItemUseFeedbackEventData > feedback;
        listen( &feedback );
        constexpr uint32_t PropType = 0x9409e001u;
        const uint32_t checked[] = { PropType, 0x9409e002u };
        DuplicateCheckItemImpactNodeConfig config = {};
        config.checkComponentType = { checked, 2u };
        configs.registeredTypes = { PropType };
        struct Case
        {
            const char* pName;
            uint16_t item;
            bool placed;
            bool result;
        };
        const Case cases[] = {
            { "an item without props", NodeTestItem_Torch, true, true },
            { "a prop not placed", NodeTestItem_Lamp, false, true },
            { "a prop placed", NodeTestItem_Lamp, true, false },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            configs.liveComponents.clear();
            if( entry.placed )
            {
                configs.liveComponents.push_back( { PropType, test::LampTemplateCrc } );
            }
            ImpactBuilder local;
            test::addConfigNode( &local, 0u, DuplicateCheckItemType, config );
            const ImpactSourceData source = makeSource( &items.items[ entry.item ], 3u );
            const ImpactId id = start( local.finish( 3u, "place", false ), Player, Player, &source, sizeof( source ) );
            EXPECT_EQ( run( id, ImpactDataArray{ ImpactDataKind_None, nullptr, 0u } ), ImpactExecutionState_Finished );
            // Starts from the opposite value, so the expectation below proves that
            // getImpactUserResult wrote the result.
            bool result = !entry.result;
            EXPECT_TRUE( system.getImpactUserResult( &result, id ) );
            EXPECT_EQ( result, entry.result );
            system.stopImpact( id );
        }
        // All three cases queued their events; only the placed lamp posted one, with the slot from
        // the source data.
        events.system.dispatchEvents();
        ASSERT_EQ( feedback.events.size(), 1u );
        EXPECT_EQ( feedback.events[ 0 ].type, DuplicateItemPlacementFeedback );
        EXPECT_EQ( feedback.events[ 0 ].inventorySlotIndex, 3u );
        EXPECT_EQ( feedback.events[ 0 ].sourceEntityId, 9u );  // the spawner
        EXPECT_EQ( feedback.sources[ 0 ], "duplicate item placement not valid" );
        stopListening( &feedback );
    }

    // With no ore anywhere, the node fails and the probe does not run. It then succeeds with a
    // single ore in the backpack or in the action bar, each time starting builder.description
    // again, which describe filled.
    TEST_F( ItemNodes, TheUsedItemIsAvailableInTheActionBarOrTheBackpack )
    {
        const ImpactSourceData source = makeSource( &items.items[ NodeTestItem_Ore ], 0xffffu );
        const ImpactId id = start( describe( IsItemAvailableType, IsItemAvailableImpactNodeConfig{} ), Player, 7u,
                                   &source, sizeof( source ) );
        const ImpactDataArray none{ ImpactDataKind_None, nullptr, 0u };
        EXPECT_EQ( run( id, none ), ImpactExecutionState_Failed );
        EXPECT_EQ( ChildProbe::runs, 0u );
        system.stopImpact( id );
        for( const uint32_t slot : { Backpack0, ActionBar1 } )
        {
            // Empties every slot, so that only the one slot under test holds ore.
            inventories.slots.assign( inventories.slots.size(), makeEmptyItemStack() );
            inventories.slots[ slot ] = stack( NodeTestItem_Ore, 1u );
            const ImpactId again = start( &builder.description, Player, 7u, &source, sizeof( source ) );
            EXPECT_EQ( run( again, none ), ImpactExecutionState_Running );
            system.stopImpact( again );
        }
        EXPECT_EQ( ChildProbe::runs, 2u );
    }

    // Starts with no source data. With no room the probe still runs, but with an empty stack
    // array. With room for one more ore in Backpack0 (9 of 10), the whole two-stack input is
    // passed on.
    TEST_F( ItemNodes, SpaceForAStackPassesTheInputOnElseAnEmptyArray )
    {
        const ImpactId id =
            start( describe( IsSpaceAvailableType, IsSpaceAvailableForItemImpactNodeConfig{} ), 7u, Player );
        const ItemStack offered[] = { stack( NodeTestItem_Ore, 4u ), stack( NodeTestItem_Torch, 1u ) };
        const ImpactDataArray input{ ItemStackDataKind, offered, 2u };

        fill( NodeTestItem_Torch, 99u );
        run( id, input );
        EXPECT_EQ( ChildProbe::lastKind, ItemStackDataKind );
        EXPECT_EQ( ChildProbe::lastCount, 0u );

        inventories.slots[ Backpack0 ] = stack( NodeTestItem_Ore, 9u );  // room below the maximum
        run( id, input );
        EXPECT_EQ( ChildProbe::lastCount, 2u );

        // Item 40 has no item info, so the node fails and traces its index; the probe count stays
        // at 2.
        const ItemStack unknown[] = { stack( 40u, 1u ) };
        test::TraceRecorder traces;
        EXPECT_EQ( run( id, ImpactDataArray{ ItemStackDataKind, unknown, 1u } ), ImpactExecutionState_Failed );
        EXPECT_TRUE(
            traces.contains( "[Is Space Available For Item] Couldn't find item info for item index 0|  40.\n" ) );
        EXPECT_EQ( ChildProbe::runs, 2u );
    }

    // The request that all stacks fit is not built: it is reported once per process, however often it runs, and
    // the children get no elements.
    TEST_F( ItemNodes, AllMustFitIsReportedNotImplementedOncePerProcess )
    {
        // With allMustFit set, the probe runs on every pass but receives zero elements. The
        // not-implemented line is traced once for the whole process, so a second recorder sees
        // nothing.
        IsSpaceAvailableForItemImpactNodeConfig config = {};
        config.allMustFit = true;
        const ImpactId id = start( describe( IsSpaceAvailableType, config ), 7u, Player );
        const ItemStack offered[] = { stack( NodeTestItem_Ore, 1u ) };
        test::TraceRecorder traces;
        for( int pass = 0; pass < 3; ++pass )
        {
            run( id, ImpactDataArray{ ItemStackDataKind, offered, 1u } );
            EXPECT_EQ( ChildProbe::lastCount, 0u );
        }
        EXPECT_EQ( ChildProbe::runs, 3u );
        // No other test asks for it, so this process reports it here, once.
        const std::vector< std::string > lines = traces.withPrefix( "code/local/modules/runtime/vx_impacts" );
        ASSERT_EQ( lines.size(), 1u );
        EXPECT_NE(
            lines[ 0 ].find( ") : quor::is_space_available_for_item_impact_node::handleImpact is not implemented\n" ),
            std::string::npos );
        test::TraceRecorder later;
        run( id, ImpactDataArray{ ItemStackDataKind, offered, 1u } );
        EXPECT_TRUE( later.withPrefix( "code/" ).empty() );
    }

    // A script that returns 7.9 posts 7 credits to each element's target; an input of another kind posts nothing
    // (its elements have no target id to read).
    TEST_F( ItemNodes, EarnedCreditsAreTheScriptsAmountTruncatedForEachElementsTarget )
    {
        test::EventCopies< EarnCreditsEventData > earned;
        listen( &earned );
        // The script is called with config.credits: 7.5 + 0.4 = 7.9, which is truncated to 7 for
        // each target. The item stack run reaches the probe but posts no event, so the probe runs
        // twice while only two events are posted.
        test::NodeScript script( "function getCreditsReward( credits ) return credits + 0.4 end" );
        EarnCreditsImpactNodeConfig config = {};
        config.rewardCreditsScript = script.handle;
        config.credits = 7.5f;
        const ImpactId id = start( describe( EarnCreditsType, config ), Player, 7u );
        const EntityInteractionData elements[] = { test::makeTargetElement( 2u ), test::makeTargetElement( 3u ) };
        EXPECT_EQ( run( id, ImpactDataArray{ EntityInteractionData::SignatureCrc, elements, 2u } ),
                   ImpactExecutionState_Running );
        const ItemStack stacks[] = { stack( 1u, 2u ) };
        EXPECT_EQ( run( id, ImpactDataArray{ ItemStackDataKind, stacks, 1u } ), ImpactExecutionState_Running );
        EXPECT_EQ( ChildProbe::runs, 2u );
        events.system.dispatchEvents();
        ASSERT_EQ( earned.events.size(), 2u );
        EXPECT_EQ( earned.events[ 0 ].entityId, 2u );
        EXPECT_EQ( earned.events[ 1 ].entityId, 3u );
        EXPECT_EQ( earned.events[ 0 ].credits, 7u );
        EXPECT_EQ( earned.events[ 1 ].credits, 7u );
        // Credits events are posted with the unknown-source string.
        EXPECT_EQ( earned.sources[ 0 ], "EVENT_OF_UNKNOWN_SOURCE" );
        stopListening( &earned );

        // Without a script the node fails.
        ImpactBuilder local;
        test::addConfigNode( &local, 0u, EarnCreditsType, EarnCreditsImpactNodeConfig{} );
        const ImpactId bare = start( local.finish( 4u, "bare", false ), Player, 7u );
        EXPECT_EQ( run( bare, ImpactDataArray{ EntityInteractionData::SignatureCrc, elements, 2u } ),
                   ImpactExecutionState_Failed );
    }

    // An item's pickup impacts as a loot entity runs them for a player: the check's user result decides (no check:
    // yes), and the collect impact puts what fits into the player's inventory, the stack keeping the rest.
    TEST_F( ItemNodes, APickupChecksForSpaceAndCollectsWhatFitsLeavingTheRestInTheStack )
    {
        // Loot is the entity that runs the item's impacts on behalf of Player.
        constexpr EntityId Loot = 30u;
        constexpr uint32_t SetResultType = 0x577b4dd8u;
        SetResultImpactNodeConfig success = {};
        success.result = true;
        // Check: is there room for the stack? Collect: take it, then report success.
        std::unique_ptr< ImpactBuilder > pCheck( new ImpactBuilder );
        const uint16_t space = test::addConfigNode( pCheck.get(), 0u, IsSpaceAvailableType,
                                                    IsSpaceAvailableForItemImpactNodeConfig{} );
        // The check sets a true user result only when the space node passes control on; a false
        // result means there was no room.
        test::addConfigNode( pCheck.get(), space, SetResultType, success );
        std::unique_ptr< ImpactBuilder > pCollect( new ImpactBuilder );
        // The collect node is added without a config.
        const uint16_t collect =
            pCollect->addNode( 0u, CollectItemStackType );
        test::addConfigNode( pCollect.get(), collect, SetResultType, success );
        const ImpactDescriptionGenericResource check{ pCheck->finish( 0x1744u, "check", true ) };
        const ImpactDescriptionGenericResource take{ pCollect->finish( 0x1745u, "collect", true ) };
        // A copy of the item info, so that the fixture's ore entry keeps no impacts and can serve
        // as the case without impacts at the end.
        ServerItemInfo ore = items.items[ NodeTestItem_Ore ];
        ore.checkImpact.pResource = &check;
        ore.collectImpact.pResource = &take;

        fill( NodeTestItem_Torch, 99u );
        const ItemStack ten = stack( NodeTestItem_Ore, 10u );
        // The inventory is full of torches: the check says no, the collect fails, and the loot
        // stack is untouched.
        EXPECT_FALSE( runItemCheckImpact( &system, &ore, ten, Loot, Player ) );  // no room
        ItemStack loot = ten;
        EXPECT_FALSE( runItemCollectImpact( &system, &ore, &loot, Loot, Player ) );
        EXPECT_TRUE( isSameItemStack( loot, ten ) );

        // The same split as the first test: 2 plus 4 fit, so the loot keeps 10 - 6 = 4.
        inventories.slots[ ActionBar0 ] = stack( NodeTestItem_Ore, 8u );  // room for 2
        inventories.slots[ Backpack0 ] = stack( NodeTestItem_Ore, 6u );   // room for 4
        EXPECT_TRUE( runItemCheckImpact( &system, &ore, ten, Loot, Player ) );
        EXPECT_TRUE( runItemCollectImpact( &system, &ore, &loot, Loot, Player ) );
        EXPECT_TRUE( isSameItemStack( loot, stack( NodeTestItem_Ore, 4u ) ) );
        EXPECT_TRUE( isSameItemStack( inventories.slots[ ActionBar0 ], stack( NodeTestItem_Ore, 10u ) ) );
        EXPECT_TRUE( isSameItemStack( inventories.slots[ Backpack0 ], stack( NodeTestItem_Ore, 10u ) ) );

        // Without impacts: anyone may pick it up, and nothing is collected.
        const ServerItemInfo* pPlain = &items.items[ NodeTestItem_Ore ];
        // Without a check impact, the pickup is allowed. Without a collect impact, the call
        // returns false and leaves the loot unchanged.
        EXPECT_TRUE( runItemCheckImpact( &system, pPlain, ten, Loot, Player ) );
        loot = ten;
        EXPECT_FALSE( runItemCollectImpact( &system, pPlain, &loot, Loot, Player ) );
        EXPECT_TRUE( isSameItemStack( loot, ten ) );
        // The impacts ran once each and are gone.
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 0u );
    }
}  // namespace quor
