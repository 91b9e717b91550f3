/*
 * Tests the flow, rights and recipe impact nodes: event posting, setting the user result, count
 * conditions and counters, the standstill threshold, rights and class filters, and recipe checks
 * and teaching. FlowPlayerStates answers the nodes' entity and rights queries from plain fields
 * that the tests set, and SetUp puts it into the impact context for both roles. Each test builds a
 * root node of the type under test, usually with ChildProbe as its child, and runs it on an entity
 * list. It then checks the returned state, the probe's targets, the events posted after dispatch,
 * or the trace lines.
 */
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_nodes_events.h"
#include "vx_impacts/sources/global/impact_nodes_rights.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "attribute_test_trees.h"
#include "impact_node_fixture.h"

#include "testsupport/sources/global/trace_recorder.h"

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using test::AttributeSpec;
        using test::AttributeTree;
        using test::ChildProbe;

        // Node type ids passed to the builder, one per node under test.
        constexpr uint32_t SendEventType = 0xa01266e0u;
        constexpr uint32_t SetResultType = 0x577b4dd8u;
        constexpr uint32_t ContinueType = 0x69becf7bu;
        constexpr uint32_t CountInputType = 0xcd3b5d56u;
        constexpr uint32_t StandstillType = 0x4420e87du;
        constexpr uint32_t CheckUserRightsType = 0x33239063u;
        constexpr uint32_t CheckIslandRightsType = 0xc77d8d2eu;
        constexpr uint32_t CheckClassType = 0xab32910au;
        constexpr uint32_t IsRecipeKnownType = 0x55829d27u;
        constexpr uint32_t LearnRecipeType = 0x42165659u;

        // Attribute names of the counter and its max child, and the recipe id the tests teach or
        // mark as known.
        constexpr uint32_t Counter = 0x5151u;
        constexpr uint32_t CounterMax = 0x5152u;
        constexpr uint32_t TaughtRecipe = 0x4ec1beu;

        // Answers the standing and moving ticks, rights, classes and recipes the tests set.
        class FlowPlayerStates final : public EntityConfigProvider, public UserRightsAccessor
        {
          public:
            // Ticks returned for every entity's standing time and moving time.
            uint32_t standingTicks = 0u;
            uint32_t movingTicks = 0u;
            // Indexed by slot or entity id; from 4 up, class lookups answer 0 and rights lookups
            // answer 0xff.
            uint8_t rights[ 4 ] = {};
            uint32_t classes[ 4 ] = {};
            std::vector< std::pair< EntityId, uint32_t > > known;

            // Entity n has template 0x7e000000 + n, so a test can tell source and target templates
            // apart.
            uint32_t getEntityTemplateCrc( EntityId id ) override { return 0x7e000000u + id; }
            uint32_t getTimeStandingStill( EntityId ) override { return standingTicks; }
            uint32_t getTimeSinceLastMark( EntityId ) override { return movingTicks; }
            uint32_t getPlayerClass( EntityId id ) override { return id < 4u ? classes[ id ] : 0u; }
            // Linear search over the pairs: a recipe is known only by the entity listed with it.
            bool isRecipeAvailable( EntityId id, uint32_t recipe ) override
            {
                for( const auto& entry : known )
                {
                    if( entry.first == id && entry.second == recipe )
                    {
                        return true;
                    }
                }
                return false;
            }
            uint8_t getUserRights( uint16_t slot ) override { return slot < 4u ? rights[ slot ] : 0xffu; }
        };

        class FlowNodes : public test::NodeFixture
        {
          protected:
            // Shared by describe and describeRecipe; tests that need a second description use
            // local builders.
            ImpactBuilder builder;
            FlowPlayerStates players;

            void SetUp() override
            {
                test::NodeFixture::SetUp();
                context.pEntityConfigProvider = &players;
                context.pUserRightsAccessor = &players;
            }

            template< typename Config >
            const ImpactDescription* describe( uint32_t typeId, const Config& config, bool oneShot = false )
            {
                // Root node of the given type carrying the config, with the probe as its child;
                // oneShot is passed on to the description.
                const uint16_t node = test::addConfigNode( &builder, 0u, typeId, config );
                builder.addNode( node, ChildProbe::TypeId );
                return builder.finish( 0x1746u, "flow", oneShot );
            }
            template< typename Config >
            const ImpactDescription* describeRecipe( uint32_t typeId, const Config& config )
            {
                // Attaches only the config's recipe member as the node's data.
                const uint16_t node = builder.addNode( 0u, typeId, &config.recipe, uint32_t( sizeof( config.recipe ) ), 8u );
                builder.addNode( node, ChildProbe::TypeId );
                return builder.finish( 0x1747u, "recipe", false );
            }
            // Dereferences without a check, so use it only on ids that are live.
            Impact& impact( ImpactId id ) { return *system.getImpact( id ); }
        };

        ImpactDataArray flowEntities( const std::vector< EntityInteractionData >& elements )
        {
            // An empty vector gives a null pointer with count 0 that is still tagged as entity
            // data; SetResult treats this differently from an untyped ImpactDataArray{}.
            return ImpactDataArray{ EntityInteractionData::SignatureCrc, elements.empty() ? nullptr : elements.data(),
                                    elements.size() };
        }
    }  // namespace

    TEST_F( FlowNodes, SendEventPostsOnePerTargetOrOneForTheImpactTarget )
    {
        test::EventCopies< GameplayEventData > posted;
        listen( &posted );
        SendEventImpactNodeConfig config = {};
        config.gameplayEventName = 0xabcdu;
        const ImpactDescription* pDescription = describe( SendEventType, config );

        // Owner 2, target 3: one event is posted for each of the two input elements, and the probe
        // still receives both.
        const ImpactId perTarget = start( pDescription, 2u, 3u );
        const std::vector< EntityInteractionData > targets = { test::makeTargetElement( 1u ),
                                                               test::makeTargetElement( 0xffffu ) };
        run( perTarget, flowEntities( targets ) );
        EXPECT_EQ( ChildProbe::runs, 1u );
        EXPECT_EQ( ChildProbe::lastCount, 2u );
        // Without input: the impact's target, here none, whose template is 0.
        const ImpactId withoutInput = start( pDescription, 2u, 0xffffu );
        run( withoutInput, ImpactDataArray{} );
        EXPECT_EQ( ChildProbe::runs, 2u );

        events.system.dispatchEvents();
        // Two events from the first impact and one from the second.
        ASSERT_EQ( posted.events.size(), 3u );
        EXPECT_EQ( posted.events[ 0 ].type, 0xabcdu );
        EXPECT_EQ( posted.events[ 0 ].zOrder, 0xffffffffu );
        EXPECT_EQ( posted.events[ 0 ].sourceEntityId, 2u );
        EXPECT_EQ( posted.events[ 0 ].sourceEntityTemplateCRC, 0x7e000002u );
        EXPECT_EQ( posted.events[ 0 ].targetEntityId, 1u );
        EXPECT_EQ( posted.events[ 0 ].targetEntityTemplateCRC, 0x7e000001u );
        // The second input element, 0xffff, also gets template 0.
        EXPECT_EQ( posted.events[ 1 ].targetEntityTemplateCRC, 0u );
        EXPECT_EQ( posted.events[ 2 ].targetEntityId, 0xffffu );
        EXPECT_EQ( posted.events[ 2 ].targetEntityTemplateCRC, 0u );
        // The event's source is the node's name.
        EXPECT_EQ( posted.sources[ 0 ], "send_event_impact_node" );
        stopListening( &posted );
    }

    // The result is turned round only by an input of some kind that holds no element.
    TEST_F( FlowNodes, SetResultInvertsForAnEmptiedInput )
    {
        struct Case
        {
            bool configured;
            ImpactDataArray input;
            bool expected;
        };
        const EntityInteractionData one = test::makeTargetElement( 1u );
        // An untyped empty input keeps the configured value. A typed input with zero elements
        // turns true into false and false into true. A nonempty input leaves the setting as it is.
        const Case cases[] = {
            { true, ImpactDataArray{}, true },
            { true, ImpactDataArray{ EntityInteractionData::SignatureCrc, nullptr, 0u }, false },
            { false, ImpactDataArray{ EntityInteractionData::SignatureCrc, nullptr, 0u }, true },
            { true, ImpactDataArray{ EntityInteractionData::SignatureCrc, &one, 1u }, true },
            { false, ImpactDataArray{ EntityInteractionData::SignatureCrc, &one, 1u }, false },
        };
        for( const Case& entry : cases )
        {
            ImpactBuilder local;
            SetResultImpactNodeConfig config = {};
            config.result = entry.configured;
            const uint16_t node = test::addConfigNode( &local, 0u, SetResultType, config );
            local.addNode( node, ChildProbe::TypeId );
            const ImpactId id = start( local.finish( 0x1748u, "result", false ), 1u, 1u );
            // SetResult finishes the impact in the same run.
            EXPECT_EQ( run( id, entry.input ), ImpactExecutionState_Finished );
            // Preset to the opposite value, so a getter that writes nothing cannot pass.
            bool result = !entry.expected;
            EXPECT_TRUE( system.getImpactUserResult( &result, id ) );
            EXPECT_EQ( result, entry.expected ) << entry.configured << " " << entry.input.count;
            system.stopImpact( id );
        }
        // No child ran in any case.
        EXPECT_EQ( ChildProbe::runs, 0u );
    }

    TEST_F( FlowNodes, ContinueOnInputConditionComparesTheCount )
    {
        struct Case
        {
            uint32_t operation;
            float value;
            uint64_t count;
            bool continues;
        };
        // Equal needs the count to equal the value. Less with value 0 cannot hold for count 0.
        // Greater needs strictly more, so 2 is not greater than 2. An operation outside the three
        // never continues.
        const Case cases[] = {
            { ContinueImpactOperator_Equal, 2.0f, 2u, true },   { ContinueImpactOperator_Equal, 2.0f, 1u, false },
            { ContinueImpactOperator_Equal, 2.0f, 3u, false },  { ContinueImpactOperator_Less, 0.0f, 0u, false },
            { ContinueImpactOperator_Less, 2.0f, 1u, true },    { ContinueImpactOperator_Greater, 1.0f, 2u, true },
            { ContinueImpactOperator_Greater, 2.0f, 2u, false }, { 7u, 0.0f, 1u, false },
        };
        // Three identical elements; each case passes only the first count of them.
        const std::vector< EntityInteractionData > three( 3u, test::makeTargetElement( 1u ) );
        for( const Case& entry : cases )
        {
            ImpactBuilder local;
            ContinueOnInputConditionImpactNodeConfig config = {};
            config.operation = entry.operation;
            config.value = entry.value;
            const uint16_t node = test::addConfigNode( &local, 0u, ContinueType, config );
            local.addNode( node, ChildProbe::TypeId );
            const ImpactId id = start( local.finish( 0x1749u, "continue", false ), 1u, 1u );
            ChildProbe::reset();
            // The node keeps running whether or not it continues; only the probe shows the choice.
            EXPECT_EQ( run( id, ImpactDataArray{ EntityInteractionData::SignatureCrc, three.data(), entry.count } ),
                       ImpactExecutionState_Running );
            EXPECT_EQ( ChildProbe::runs, entry.continues ? 1u : 0u ) << entry.operation << " " << entry.count;
            system.stopImpact( id );
        }
    }

    TEST_F( FlowNodes, CountInputWritesTheCountOrWhatIsLeftOfTheMax )
    {
        // A counter that starts at 0 with a max child of 10; plain has no max.
        AttributeTree counter{ AttributeSpec{ Counter, Counter, 0.0f, AttributeFlags_None,
                                              { AttributeSpec{ AttributeRoleMax, CounterMax, 10.0f } } } };
        AttributeTree plain{ AttributeSpec{ Counter, Counter, 0.0f } };
        const std::vector< EntityInteractionData > three( 3u, test::makeTargetElement( 1u ) );
        struct Case
        {
            AttributeTree* pTree;
            bool maxMinusInput;
            uint32_t expectedState;
            float expected;
        };
        // With three elements, the plain mode writes 3 and maxMinusInput writes 10 − 3 = 7.
        const Case cases[] = {
            { &counter, false, ImpactExecutionState_Running, 3.0f },
            { &counter, true, ImpactExecutionState_Running, 7.0f },
            // Nothing to count down from: refused rather than read through an absent link.
            { &plain, true, ImpactExecutionState_Failed, 0.0f },
        };
        for( const Case& entry : cases )
        {
            ImpactBuilder local;
            CountInputImpactNodeConfig config = {};
            config.attributeName = Counter;
            config.maxMinusInput = entry.maxMinusInput;
            // No probe child; only the attribute is checked.
            test::addConfigNode( &local, 0u, CountInputType, config );
            // The impact gets the case's single attribute tree.
            local.setAttributes( &entry.pTree->description, 1u );
            const ImpactId id = start( local.finish( 0x174au, "count", false ), 1u, 1u );
            EXPECT_EQ( run( id, flowEntities( three ) ), entry.expectedState );
            Impact& counted = impact( id );
            const Attribute* pAttribute = findConstAttribute( counted.pAttributes, counted.attributeCount, Counter );
            ASSERT_NE( pAttribute, nullptr );
            EXPECT_EQ( pAttribute->getValue(), entry.expected );
            system.stopImpact( id );
            forgetNodeLines( 1u );
        }
    }

    TEST_F( FlowNodes, CountInputWithoutTheAttributeFailsWithItsLine )
    {
        test::TraceRecorder traces;
        CountInputImpactNodeConfig config = {};
        config.attributeName = Counter;
        // describe sets no attributes, so Counter is missing.
        const ImpactId id = start( describe( CountInputType, config ), 1u, 1u );
        const std::vector< EntityInteractionData > one = { test::makeTargetElement( 1u ) };
        EXPECT_EQ( run( id, flowEntities( one ) ), ImpactExecutionState_Failed );
        // The trace names the node and the impact description, 'flow'.
        EXPECT_TRUE( traces.contains( "[count_input_impact_node] Attribute not found in 'flow'\n" ) );
    }

    // 1000 ms at 30 ticks per second: 30 ticks are 990 ms, 31 ticks 1,023 ms. The children run once on crossing,
    // not again while the player keeps standing, and again after moving and standing long enough anew.
    TEST_F( FlowNodes, StandstillFiresOnceOnCrossingTheThreshold )
    {
        CheckStandstillTimeImpactNodeConfig config = {};
        config.milliSeconds = 1000u;
        const ImpactId id = start( describe( StandstillType, config ), 1u, 1u );
        const std::vector< EntityInteractionData > one = { test::makeTargetElement( 1u ) };
        // Pairs by step: the ticks fed in, and the probe's total runs expected after that step.
        const uint32_t ticks[] = { 29u, 30u, 31u, 32u, 40u, 0u, 31u };
        const uint32_t runsAfter[] = { 0u, 0u, 1u, 1u, 1u, 1u, 2u };
        for( uint32_t step = 0u; step < 7u; ++step )
        {
            // Each run reports this standing time for the single target.
            players.standingTicks = ticks[ step ];
            EXPECT_EQ( run( id, flowEntities( one ) ), ImpactExecutionState_Running );
            EXPECT_EQ( ChildProbe::runs, runsAfter[ step ] ) << "at " << ticks[ step ] << " ticks";
        }
    }

    TEST_F( FlowNodes, StandstillInverseMeasuresMovingAndNeedsExactlyOneElement )
    {
        CheckStandstillTimeImpactNodeConfig config = {};
        config.milliSeconds = 100u;
        config.inverse = true;
        const ImpactDescription* pDescription = describe( StandstillType, config );
        const ImpactId id = start( pDescription, 1u, 1u );
        // Inverse reads the moving ticks, so the large standing value must not matter.
        players.standingTicks = 100u;
        players.movingTicks = 4u;  // 132 ms
        const std::vector< EntityInteractionData > one = { test::makeTargetElement( 1u ) };
        // 4 ticks at 33 ms each exceed the 100 ms threshold, so the children run.
        run( id, flowEntities( one ) );
        EXPECT_EQ( ChildProbe::runs, 1u );

        test::TraceRecorder traces;
        // A second impact from the same description, owned by entity 2.
        const ImpactId two = start( pDescription, 2u, 1u );
        const std::vector< EntityInteractionData > both = { test::makeTargetElement( 1u ), test::makeTargetElement( 2u ) };
        EXPECT_EQ( run( two, flowEntities( both ) ), ImpactExecutionState_Failed );
        EXPECT_TRUE( traces.contains( "[check_standstill_time_impact_node] 'flow' needs exactly one input element, got 2.\n" ) );
    }

    TEST_F( FlowNodes, CheckUserRightsDropsPlayersWithoutTheRightWithFeedback )
    {
        test::EventCopies< ItemUseFeedbackEventData > feedback;
        listen( &feedback );
        // Slot 0 holds the required right plus another bit, and slot 1 holds only the other bit.
        players.rights[ 0 ] = UserRightsMask_CanModifyWorld | 1u;
        players.rights[ 1 ] = 1u;
        CheckUserRightsImpactNodeConfig config = {};
        config.userRightsMask = UserRightsMask_CanModifyWorld;
        config.itemUseFeedbackType = 0xfeedu;
        const std::vector< EntityInteractionData > targets = { test::makeTargetElement( 0u ),
                                                               test::makeTargetElement( 1u ),
                                                               test::makeTargetElement( 9u ) };
        // Entity 0 passes; entities 1 and 9 are dropped, and each gets one feedback event of the
        // configured type.
        run( start( describe( CheckUserRightsType, config ), 0u, 0u ), flowEntities( targets ) );
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ 0u } );
        events.system.dispatchEvents();
        ASSERT_EQ( feedback.events.size(), 2u );
        EXPECT_EQ( feedback.events[ 0 ].sourceEntityId, 1u );
        EXPECT_EQ( feedback.events[ 0 ].type, 0xfeedu );
        EXPECT_EQ( feedback.events[ 0 ].inventorySlotIndex, 0xffffu );
        EXPECT_EQ( feedback.events[ 1 ].sourceEntityId, 9u );
        EXPECT_EQ( feedback.sources[ 0 ], "CheckUserRights" );

        // Mask 0: everyone passes.
        ImpactBuilder open;
        config.userRightsMask = 0u;
        const uint16_t node = test::addConfigNode( &open, 0u, CheckUserRightsType, config );
        open.addNode( node, ChildProbe::TypeId );
        run( start( open.finish( 0x174bu, "open", false ), 0u, 0u ), flowEntities( targets ) );
        EXPECT_EQ( ChildProbe::lastTargets, ( std::vector< EntityId >{ 0u, 1u, 9u } ) );
        stopListening( &feedback );
    }

    TEST_F( FlowNodes, CheckCharacterClassKeepsOnlyPlayersOfTheClass )
    {
        // Entities 0 and 2 have the class; 1 has none, and 4 is past the array, so it answers 0.
        players.classes[ 0 ] = 0xc1a55u;
        players.classes[ 2 ] = 0xc1a55u;
        CheckCharacterClassNodeConfig config = {};
        config.characterClass = 0xc1a55u;
        const std::vector< EntityInteractionData > targets = { test::makeTargetElement( 0u ),
                                                               test::makeTargetElement( 1u ),
                                                               test::makeTargetElement( 2u ),
                                                               test::makeTargetElement( 4u ) };
        run( start( describe( CheckClassType, config ), 0u, 0u ), flowEntities( targets ) );
        EXPECT_EQ( ChildProbe::lastTargets, ( std::vector< EntityId >{ 0u, 2u } ) );
    }

    TEST_F( FlowNodes, CheckIslandRightsWithoutLocationLetsEveryonePass )
    {
        CheckIslandRightsImpactNodeConfig config = {};
        // Even with the modify check on, entity 0 passes while the context holds no location.
        config.checkCanModifyIsland = true;
        const std::vector< EntityInteractionData > targets = { test::makeTargetElement( 0u ) };
        run( start( describe( CheckIslandRightsType, config ), 0u, 0u ), flowEntities( targets ) );
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ 0u } );
    }

    // Two targets of which one knows the recipe: the other passes, one message is posted, the impact ends failed.
    TEST_F( FlowNodes, IsRecipeKnownPassesTheTargetsThatDoNotKnowIt )
    {
        test::EventCopies< ShowGameplayMessageEventData > messages;
        listen( &messages );
        // Entity 1 knows the recipe and entity 2 does not.
        players.known.push_back( { 1u, TaughtRecipe } );
        IsRecipeKnownFilterImpactNodeConfig config = {};
        config.recipe.recipeId = TaughtRecipe;
        const std::vector< EntityInteractionData > targets = { test::makeTargetElement( 1u ),
                                                               test::makeTargetElement( 2u ) };
        EXPECT_EQ( run( start( describeRecipe( IsRecipeKnownType, config ), 0u, 0u ), flowEntities( targets ) ),
                   ImpactExecutionState_Failed );
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ 2u } );
        events.system.dispatchEvents();
        ASSERT_EQ( messages.events.size(), 1u );
        // The message goes to entity 1, the target that already knew the recipe.
        EXPECT_EQ( messages.events[ 0 ].playerEntityId, 1u );
        EXPECT_EQ( messages.events[ 0 ].messageType, LearnRecipeGameplayMessageType );
        EXPECT_EQ( messages.events[ 0 ].userData, 0xffffu );
        stopListening( &messages );
    }

    TEST_F( FlowNodes, LearnRecipeTeachesOnlyThoseWhoDoNotKnowIt )
    {
        test::EventCopies< LearnRecipeEventData > learnt;
        test::EventCopies< ShowGameplayMessageEventData > messages;
        listen( &learnt );
        listen( &messages );
        players.known.push_back( { 1u, TaughtRecipe } );
        LearnRecipeImpactNodeConfig config = {};
        config.recipe.recipeId = TaughtRecipe;
        const std::vector< EntityInteractionData > targets = { test::makeTargetElement( 1u ),
                                                               test::makeTargetElement( 2u ) };
        // Unlike the filter, the teaching node stays Running.
        EXPECT_EQ( run( start( describeRecipe( LearnRecipeType, config ), 0u, 0u ), flowEntities( targets ) ),
                   ImpactExecutionState_Running );
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ 2u } );
        events.system.dispatchEvents();
        // One learn event, for entity 2, the only target that did not know the recipe.
        ASSERT_EQ( learnt.events.size(), 1u );
        EXPECT_EQ( learnt.events[ 0 ].studentId, 2u );
        EXPECT_EQ( learnt.events[ 0 ].recipeId, TaughtRecipe );
        EXPECT_EQ( learnt.sources[ 0 ], "LearnRecipeImpactNode" );
        ASSERT_EQ( messages.events.size(), 1u );
        EXPECT_EQ( messages.events[ 0 ].userData, 0xffffu );  // no recipe registry here
        stopListening( &learnt );
        stopListening( &messages );
    }

    // A node that names no recipe teaches the one the used item's record names.
    TEST_F( FlowNodes, LearnRecipeWithoutARecipeTeachesTheUsedItemsRecipe )
    {
        test::EventCopies< LearnRecipeEventData > learnt;
        listen( &learnt );
        // An item record naming the recipe, while the node's config leaves its recipe id at zero.
        ServerItemInfo blueprint = {};
        blueprint.itemId = 0x0b1e0001u;
        blueprint.recipeReference.recipeId = TaughtRecipe;
        ImpactSourceData source = {};
        source.pItemInfo = &blueprint;
        source.inventorySlotIndex = 0xffffu;
        LearnRecipeImpactNodeConfig config = {};
        const std::vector< EntityInteractionData > targets = { test::makeTargetElement( 2u ) };
        // The record reaches the node through the impact's source data, given with its size.
        EXPECT_EQ( run( start( describeRecipe( LearnRecipeType, config ), 0u, 0u, &source, sizeof( source ) ),
                        flowEntities( targets ) ),
                   ImpactExecutionState_Running );
        events.system.dispatchEvents();
        ASSERT_EQ( learnt.events.size(), 1u );
        EXPECT_EQ( learnt.events[ 0 ].studentId, 2u );
        EXPECT_EQ( learnt.events[ 0 ].recipeId, TaughtRecipe );
        stopListening( &learnt );
    }

    TEST_F( FlowNodes, RecipeNodesWithoutARecipeOrSourceDataFail )
    {
        test::TraceRecorder traces;
        // No recipe in the config and no source data: the node fails, logs the reason, and no
        // child runs.
        LearnRecipeImpactNodeConfig config = {};
        const std::vector< EntityInteractionData > targets = { test::makeTargetElement( 2u ) };
        EXPECT_EQ( run( start( describeRecipe( LearnRecipeType, config ), 0u, 0u ), flowEntities( targets ) ),
                   ImpactExecutionState_Failed );
        EXPECT_TRUE( traces.contains( "[Learn Recipe] No impact user data provided.\n" ) );
        EXPECT_EQ( ChildProbe::runs, 0u );
    }
}  // namespace quor
