/*
 * Tests the attribute impact nodes: modifiers and simple modifiers, buffs, change and check
 * attribute, and cooldowns. They run against a fixture target impact on entity Target that carries
 * the speed, health and wide attribute trees. Most tests build an impact of one node under test
 * with a ChildProbe below it, run it over target elements, then read values back through the
 * system or from Lua globals. Entities reach an impact only through finder.entityImpacts, so ids
 * without an entry (30, 40) act as targets without an impact. Stopping an impact is what withdraws
 * held modifier changes, so most tests end with stopImpact and a check of the restored values.
 */
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_nodes_attributes.h"

#include "attribute_test_trees.h"
#include "impact_node_fixture.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <cmath>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using impactsystem::InvalidImpactId;
        using test::AttributeSpec;
        using test::AttributeTree;
        using test::ChildProbe;

        // Type ids handed to test::addConfigNode, directly or through startNode, to pick the node
        // under test in each test.
        constexpr uint32_t ApplyModifierType = 0x552b98ebu;
        constexpr uint32_t ApplyModifierSimpleType = 0x72677608u;
        constexpr uint32_t ApplyModifierMultiTargetType = 0x656c8410u;
        constexpr uint32_t ApplyModifierSimpleMultiTargetType = 0x44e0473cu;
        constexpr uint32_t ApplyBuffType = 0x9acb4dabu;
        constexpr uint32_t ChangeAttributeType = 0x50097812u;
        constexpr uint32_t ChangeAttributeSimpleType = 0xcbcf24d1u;
        constexpr uint32_t CheckAttributeType = 0x0a575a9cu;
        constexpr uint32_t SetCooldownType = 0xe070a7fdu;
        constexpr uint32_t UpdateCooldownType = 0x5d62a8eeu;

        // Full name ids (the scripts write them as numbers).
        constexpr uint32_t Speed = 0x5eed0001u;
        constexpr uint32_t Bonus = 0x5eed0002u;
        constexpr uint32_t Life = 0x5eed0003u;
        constexpr uint32_t LifeMax = 0x5eed0004u;
        constexpr uint32_t Power = 0x5eed0005u;
        constexpr uint32_t Cooldown = 0x5eed0006u;
        constexpr uint32_t Idle = 0x5eed0007u;
        constexpr uint32_t Wide = 0x5eed0010u;  // a tree of five: itself and 0x11 (with 0x12 below), 0x13, 0x14

        // The fixture starts its target impact for this entity and registers it in finder, so
        // test::makeTargetElement( Target ) resolves to that impact.
        constexpr EntityId Target = 2u;

        // Fixture with one target impact holding speed, health and wide, plus helpers to read
        // values and to start single-node impacts.
        class AttributeNodes : public test::NodeFixture
        {
          protected:
            // Speed = base 5 x multiplier 1 + Bonus (0), derived.
            AttributeTree speed{ AttributeSpec{ Speed,
                                                Speed,
                                                5.0f,
                                                AttributeFlags_None,
                                                { AttributeSpec{ AttributeRoleBase, Speed + 0x100u, 5.0f },
                                                  AttributeSpec{ AttributeRoleAdditive, Bonus, 0.0f } } } };
            // Life starts at 90 below a max of 100, leaving 10 of headroom for the
            // clamped-modifier test.
            AttributeTree health{ AttributeSpec{
                Life, Life, 90.0f, AttributeFlags_None, { AttributeSpec{ AttributeRoleMax, LifeMax, 100.0f } } } };
            // Pre-order of this tree is Wide, Wide+1, Wide+2, Wide+3, Wide+4 with values 10, 1, 2,
            // 3, 4, so in the snapshot test Wide+4 is the fifth record. Scripts reach children by
            // the first id (0x11…), and the system reaches them by the full name (Wide+n).
            AttributeTree wide{ AttributeSpec{
                Wide,
                Wide,
                10.0f,
                AttributeFlags_None,
                { AttributeSpec{
                      0x11u, Wide + 1u, 1.0f, AttributeFlags_None, { AttributeSpec{ 0x12u, Wide + 2u, 2.0f } } },
                  AttributeSpec{ 0x13u, Wide + 3u, 3.0f }, AttributeSpec{ 0x14u, Wide + 4u, 4.0f } } } };
            // These three trees are never placed on the target; tests give them to the executing
            // impact as its own attributes.
            AttributeTree power{ AttributeSpec{ Power, Power, 3.0f } };
            AttributeTree cooldown{ AttributeSpec{ Cooldown, Cooldown, 0.05f } };
            AttributeTree idle{ AttributeSpec{ Idle, Idle, 0.0f } };
            std::vector< AttributeDescription > targetAttributes;
            ImpactBuilder targetBuilder;
            ImpactId targetImpact = InvalidImpactId;

            void SetUp() override
            {
                // The base SetUp runs first because start, finder and system belong to it.
                test::NodeFixture::SetUp();
                targetAttributes = { speed.description, health.description, wide.description };
                targetBuilder.setAttributes( targetAttributes.data(), uint32_t( targetAttributes.size() ) );
                // Owner and target are both Target, so the impact describes the entity itself.
                targetImpact = start( targetBuilder.finish( 0x7a7au, "target", false ), Target, Target );
                // Without this entry, nodes given an element for Target would treat it as a target
                // without an impact.
                finder.entityImpacts[ Target ] = targetImpact;
            }

            // The -1000 start makes a failed lookup show up in the returned value as well as
            // through EXPECT_TRUE.
            float targetValue( uint32_t fullName )
            {
                float value = -1000.0f;
                EXPECT_TRUE( system.getAttributeValue( &value, system.getImpact( targetImpact ), fullName ) );
                return value;
            }
            // Same as targetValue but for any impact, such as a buff or a second target.
            float valueOf( ImpactId id, uint32_t fullName )
            {
                float value = -1000.0f;
                EXPECT_TRUE( system.getAttributeValue( &value, system.getImpact( id ), fullName ) );
                return value;
            }
            // Reads a global left by a test script; per the Lua API, a nil or non-number global
            // reads as 0. The pop keeps the Lua stack balanced across calls.
            float luaGlobal( const char* pName )
            {
                lua_getglobal( lua.pState, pName );
                const float value = float( lua_tonumber( lua.pState, -1 ) );
                lua_pop( lua.pState, 1 );
                return value;
            }

            // An impact of one node (with a probe below it) whose own attributes are the ones given.
            template< typename Config >
            ImpactId startNode( ImpactBuilder* pBuilder, uint32_t typeId, const Config& config,
                                const std::vector< AttributeDescription >* pAttributes = nullptr, bool oneShot = false )
            {
                // Parent 0 makes the node under test the first node; the probe added below it
                // counts how often it passes control on and with which targets.
                const uint16_t node = test::addConfigNode( pBuilder, 0u, typeId, config );
                pBuilder->addNode( node, ChildProbe::TypeId );
                // Without attributes the executing impact has none of its own, which the no-input
                // cases of ChangeAttributeSimple and CheckAttribute rely on.
                if( pAttributes != nullptr )
                {
                    pBuilder->setAttributes( pAttributes->data(), uint32_t( pAttributes->size() ) );
                }
                // The description crc is 0x6060 plus the type id, so each node type gets its own.
                // The impact is owned by entity 1 and aimed at Target.
                return start( pBuilder->finish( 0x6060u + typeId, "node", oneShot ), 1u, Target );
            }
        };

        ImpactDataArray elementsArray( const std::vector< EntityInteractionData >& elements )
        {
            // The array carries EntityInteractionData::SignatureCrc with the vector's data and
            // size; the runs in this file use it only while the vector is still alive.
            return ImpactDataArray{ EntityInteractionData::SignatureCrc, elements.data(), elements.size() };
        }
    }  // namespace

    // The modifier holds its effect exactly while its impact runs: 10 above the base for three ticks, never piled
    // up, and back at the base once the impact ends. Between ticks the old change is written back without
    // evaluation (the script sees the derived value still modified); the end evaluates.
    TEST_F( AttributeNodes, AModifierHeldThreeTicksIsWithdrawnWhenItsImpactEnds )
    {
        // Each call records the target's Speed before adding 10 to the Bonus attribute named in
        // the config.
        test::NodeScript formula( "seen = {}\n"
                                  "function applyModifier( attribute, target, impact )\n"
                                  "  seen[ #seen + 1 ] = target.findAttribute( 0x5eed0001 ).Value\n"
                                  "  attribute.Value = attribute.Value + 10\n"
                                  "end" );
        ApplyModifierImpactNodeConfig config = {};
        config.attributeName = Bonus;
        config.formula = formula.handle;
        ImpactBuilder builder;
        const ImpactId id = startNode( &builder, ApplyModifierType, config );
        const std::vector< EntityInteractionData > elements = { test::makeTargetElement( Target ) };
        // Bonus reads 10 on every tick, not 20 or 30, so the previous tick's change is withdrawn
        // before the new one is applied. Speed = 5 × 1 + 10 = 15.
        for( int tick = 0; tick < 3; ++tick )
        {
            EXPECT_EQ( run( id, elementsArray( elements ) ), ImpactExecutionState_Running );
            EXPECT_FLOAT_EQ( targetValue( Bonus ), 10.0f );
            EXPECT_FLOAT_EQ( targetValue( Speed ), 15.0f );
        }
        // seen[1] is expected at 15 rather than the unmodified 5. The chunk with seen = {} reruns
        // before each call, so the entry comes from a later call that still sees the held change
        // in Speed.
        lua_getglobal( lua.pState, "seen" );
        lua_rawgeti( lua.pState, -1, 1 );
        EXPECT_FLOAT_EQ( float( lua_tonumber( lua.pState, -1 ) ), 15.0f ) << "the withdrawal re-evaluated";
        lua_pop( lua.pState, 2 );
        // One probe run per tick shows the node passes on while it holds the modifier.
        EXPECT_EQ( ChildProbe::runs, 3u );

        // Stopping withdraws the change and evaluates, so the derived Speed drops back to 5 × 1 +
        // 0.
        system.stopImpact( id );
        EXPECT_FLOAT_EQ( targetValue( Bonus ), 0.0f );
        EXPECT_FLOAT_EQ( targetValue( Speed ), 5.0f );
    }

    // The snapshot is the attribute and those below it in pre-order, four at most: the fifth record's change is
    // not remembered and stays.
    TEST_F( AttributeNodes, TheSnapshotIsFourValuesInPreOrder )
    {
        // Adds 1 to all five attributes of the wide tree, walking it in pre-order: root, 0x11,
        // 0x12 under it, 0x13, 0x14.
        test::NodeScript formula( "function applyModifier( attribute )\n"
                                  "  attribute.Value = attribute.Value + 1\n"
                                  "  local first = attribute.getAttribute( 0x11 )\n"
                                  "  first.Value = first.Value + 1\n"
                                  "  first.getAttribute( 0x12 ).Value = first.getAttribute( 0x12 ).Value + 1\n"
                                  "  attribute.getAttribute( 0x13 ).Value = attribute.getAttribute( 0x13 ).Value + 1\n"
                                  "  attribute.getAttribute( 0x14 ).Value = attribute.getAttribute( 0x14 ).Value + 1\n"
                                  "end" );
        ApplyModifierImpactNodeConfig config = {};
        config.attributeName = Wide;
        config.formula = formula.handle;
        ImpactBuilder builder;
        const ImpactId id = startNode( &builder, ApplyModifierType, config );
        const std::vector< EntityInteractionData > elements = { test::makeTargetElement( Target ) };
        run( id, elementsArray( elements ) );
        // Node 1 is the modifier added by startNode, and entries[0] belongs to the only target.
        const ApplyModifierState* pState =
            static_cast< const ApplyModifierState* >( system.getImpact( id )->getNodeState( 1u ) );
        EXPECT_EQ( pState->entries[ 0 ].impactId, targetImpact );
        // Every remembered change is exactly the +1 the script made.
        for( const float change : pState->entries[ 0 ].changes )
        {
            EXPECT_FLOAT_EQ( change, 1.0f );
        }
        // Only the remembered records are restored: Wide+4 keeps 4 + 1 = 5 while the first four
        // return to their declared values.
        system.stopImpact( id );
        EXPECT_FLOAT_EQ( targetValue( Wide ), 10.0f );
        EXPECT_FLOAT_EQ( targetValue( Wide + 1u ), 1.0f );
        EXPECT_FLOAT_EQ( targetValue( Wide + 2u ), 2.0f );
        EXPECT_FLOAT_EQ( targetValue( Wide + 3u ), 3.0f );
        EXPECT_FLOAT_EQ( targetValue( Wide + 4u ), 5.0f );  // fifth in pre-order
    }

    // A simple modifier clamped by its maximum remembers only the part that was applied and withdraws exactly it.
    TEST_F( AttributeNodes, AClampedSimpleModifierWithdrawsOnlyWhatItApplied )
    {
        // 25 added to Life at 90 is clamped at the max of 100, so only 10 is applied and
        // remembered.
        ApplyModifierSimpleImpactNodeConfig config = {};
        config.attributeName = Life;
        config.value = 25.0f;
        ImpactBuilder builder;
        const ImpactId id = startNode( &builder, ApplyModifierSimpleType, config );
        const std::vector< EntityInteractionData > elements = { test::makeTargetElement( Target ) };
        // The second tick withdraws the remembered 10 and reapplies, clamping again to 100.
        for( int tick = 0; tick < 2; ++tick )
        {
            run( id, elementsArray( elements ) );
            EXPECT_FLOAT_EQ( targetValue( Life ), 100.0f );
        }
        // Withdrawing the remembered 10 gives 90, not 100 − 25 = 75.
        system.stopImpact( id );
        EXPECT_FLOAT_EQ( targetValue( Life ), 90.0f );
    }

    // A target whose impact lacks the attribute gets the declaration of the executing impact, then the change.
    TEST_F( AttributeNodes, AMissingAttributeIsCopiedFromTheExecutingImpactFirst )
    {
        // Entity 3 gets its own copy of the target's impact, which has no Power. Entity 4 gets a
        // bare impact with no attributes at all.
        finder.entityImpacts[ 3u ] = start( &targetBuilder.description, 3u, 3u );
        ImpactBuilder bare;
        finder.entityImpacts[ 4u ] = start( bare.finish( 0x4u, "bare", false ), 4u, 4u );
        ApplyModifierSimpleImpactNodeConfig config = {};
        config.attributeName = Power;
        config.value = 2.0f;
        // The executing impact declares Power at 3; this declaration is what gets copied to
        // targets lacking it.
        const std::vector< AttributeDescription > own = { power.description };
        ImpactBuilder builder;
        const uint16_t node = test::addConfigNode( &builder, 0u, ApplyModifierSimpleMultiTargetType, config );
        builder.addNode( node, ChildProbe::TypeId );
        builder.setAttributes( own.data(), 1u );
        const ImpactId id = start( builder.finish( 0x99u, "multi", false ), 1u, Target );
        const std::vector< EntityInteractionData > elements = { test::makeTargetElement( 3u ),
                                                                test::makeTargetElement( 4u ) };
        // Both targets receive Power at the declared 3 and then +2, giving 5. The executing
        // impact's own Power stays at 3.
        EXPECT_EQ( run( id, elementsArray( elements ) ), ImpactExecutionState_Running );
        EXPECT_FLOAT_EQ( valueOf( finder.entityImpacts[ 3u ], Power ), 5.0f );
        EXPECT_FLOAT_EQ( valueOf( finder.entityImpacts[ 4u ], Power ), 5.0f );
        EXPECT_FLOAT_EQ( valueOf( id, Power ), 3.0f );
        EXPECT_EQ( ChildProbe::runs, 1u );

        // A target without an impact fails the simple multi-target node after the others were changed.
        const std::vector< EntityInteractionData > withMissing = { test::makeTargetElement( 3u ),
                                                                   test::makeTargetElement( 30u ) };
        // Entity 3 is changed before the failure and stays at 5. Entity 4 is not in this list, so
        // its change is withdrawn to 3. The failed run passes nothing to the probe.
        EXPECT_EQ( run( id, elementsArray( withMissing ) ), ImpactExecutionState_Failed );
        EXPECT_FLOAT_EQ( valueOf( finder.entityImpacts[ 3u ], Power ), 5.0f );
        EXPECT_FLOAT_EQ( valueOf( finder.entityImpacts[ 4u ], Power ), 3.0f );  // withdrawn, not reapplied
        EXPECT_EQ( ChildProbe::runs, 1u );
        // Stopping withdraws entity 3's 2; the copied attribute stays on it at its declared 3.
        system.stopImpact( id );
        EXPECT_FLOAT_EQ( valueOf( finder.entityImpacts[ 3u ], Power ), 3.0f );
    }

    // One list of 17 targets (ids 10 to 26, none with an impact) serves every case. Each case
    // passes only its count, so a shorter view of the same data is tested.
    TEST_F( AttributeNodes, TargetCountsOfTheModifiersAreChecked )
    {
        test::NodeScript formula( "function applyModifier() end" );
        ApplyModifierImpactNodeConfig config = {};
        config.attributeName = Speed;
        config.formula = formula.handle;
        std::vector< EntityInteractionData > elements;
        for( EntityId target = 10u; target < 27u; ++target )
        {
            elements.push_back( test::makeTargetElement( target ) );
        }
        struct Case
        {
            uint32_t typeId;
            uint64_t count;
            uint32_t state;
            const char* pLine;
        };
        // Per the cases, the multi-target nodes accept up to 16 targets and report 17 as too high,
        // while the single-target modifier rejects both 0 and 2.
        const Case cases[] = {
            { ApplyModifierMultiTargetType, 17u, ImpactExecutionState_Failed,
              "Impact node: Apply Modifier Target Count too high! 17" },
            { ApplyModifierMultiTargetType, 16u, ImpactExecutionState_Running, nullptr },
            { ApplyModifierType, 2u, ImpactExecutionState_Failed,
              "Impact node: Apply Modifier Invalid Target Count 2" },
            { ApplyModifierType, 0u, ImpactExecutionState_Failed,
              "Impact node: Apply Modifier Invalid Target Count 0" },
            { ApplyModifierSimpleMultiTargetType, 17u, ImpactExecutionState_Failed,
              "Impact node: Apply Modifier Target Count too high! 17" },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.count );
            // Probe counts and the node's logged lines are reset so each case is judged on its own
            // run.
            ChildProbe::reset();
            forgetNodeLines( 1u );
            ImpactBuilder builder;
            const ImpactId id = startNode( &builder, entry.typeId, config );
            test::TraceRecorder traces;
            EXPECT_EQ( run( id, ImpactDataArray{ EntityInteractionData::SignatureCrc, elements.data(), entry.count } ),
                       entry.state );
            // The probe runs once exactly in the cases that expect no error line, and never when
            // the node fails.
            EXPECT_EQ( ChildProbe::runs, entry.pLine == nullptr ? 1u : 0u );
            if( entry.pLine != nullptr )
            {
                EXPECT_TRUE( traces.contains( TraceLevel_Error, entry.pLine ) );
            }
            system.stopImpact( id );
        }
    }

    // The executing impact may be rebuilt with more attributes while its modifier holds: the old block's end must
    // not withdraw what the new block still remembers.
    TEST_F( AttributeNodes, ARebuiltModifierImpactWithdrawsItsChangeOnce )
    {
        // Bonus +4 gives Speed 5 × 1 + 4 = 9.
        ApplyModifierSimpleImpactNodeConfig config = {};
        config.attributeName = Bonus;
        config.value = 4.0f;
        ImpactBuilder builder;
        const ImpactId id = startNode( &builder, ApplyModifierSimpleType, config );
        const std::vector< EntityInteractionData > elements = { test::makeTargetElement( Target ) };
        run( id, elementsArray( elements ) );
        EXPECT_FLOAT_EQ( targetValue( Speed ), 9.0f );
        // Adding Idle rebuilds the executing impact's attributes while the modifier is held. Speed
        // stays 9, so the change is neither lost nor applied a second time.
        ASSERT_TRUE( system.addAttributesToImpact( id, &idle.description, 1u ) );
        EXPECT_FLOAT_EQ( targetValue( Speed ), 9.0f );
        run( id, elementsArray( elements ) );
        EXPECT_FLOAT_EQ( targetValue( Speed ), 9.0f );
        // A single withdrawal brings Bonus back to 0 and Speed to 5; a double one would leave
        // Bonus at −4.
        system.stopImpact( id );
        EXPECT_FLOAT_EQ( targetValue( Bonus ), 0.0f );
        EXPECT_FLOAT_EQ( targetValue( Speed ), 5.0f );
    }

    // Applying a buff twice to one target leaves one running buff, started as a child with the listed attribute
    // values of the applying impact; each application is announced.
    TEST_F( AttributeNodes, ABuffAppliedAgainReplacesTheRunningOne )
    {
        // Records every gameplay event dispatched while listening, so the buff announcements can
        // be counted.
        test::EventCopies< GameplayEventData > announced;
        listen( &announced );
        ImpactBuilder buff;
        const ImpactDescription* pBuff = buff.finish( 0xb0ffu, "buff", false );
        ImpactDescriptionGenericResource resource{ pBuff };
        // Power is listed for copying, so the started buff receives the applying impact's current
        // Power value.
        const uint32_t copied[] = { Power };
        ApplyBuffToTargetImpactNodeConfig config = {};
        config.appliedImpact.pResource = &resource;
        config.copyAttributesFromSource = { copied, 1u };
        const std::vector< AttributeDescription > own = { power.description };
        ImpactBuilder builder;
        const ImpactId id = startNode( &builder, ApplyBuffType, config, &own );
        // Power is set to 7 after start, so the copy is expected to carry the live value rather
        // than the declared 3.
        system.setAttributeValue( system.getImpact( id ), Power, 7.0f );
        const std::vector< EntityInteractionData > elements = { test::makeTargetElement( Target ) };
        run( id, elementsArray( elements ) );
        // Applying twice runs the probe twice but must leave a single buff on the target.
        run( id, elementsArray( elements ) );
        EXPECT_EQ( ChildProbe::runs, 2u );

        ImpactId found[ 8 ];
        // Collects at most 8 impacts on Target whose description crc is the buff's.
        BoundedList< ImpactId > buffs{ found, 0u, 8u };
        system.collectImpactsOfTargetByCrc( &buffs, 0xb0ffu, Target );
        ASSERT_EQ( buffs.count, 1u );
        const Impact* pRunning = system.getConstImpact( found[ 0 ] );
        EXPECT_EQ( pRunning->parentId, id );
        EXPECT_EQ( pRunning->owner, 1u );
        EXPECT_EQ( pRunning->spawner, 9u );
        // The buff is a child of the applying impact and is released by the system once it
        // finishes.
        EXPECT_TRUE( pRunning->releaseWhenFinished );
        EXPECT_FLOAT_EQ( valueOf( found[ 0 ], Power ), 7.0f );

        // Events are queued until dispatch, so the recorder sees nothing before this call.
        events.system.dispatchEvents();
        // Two events, one for each application; the second is checked for the buff-applied type
        // and its fields.
        ASSERT_EQ( announced.events.size(), 2u );
        EXPECT_EQ( announced.events[ 1 ].type, BuffAppliedGameplayEvent );
        EXPECT_EQ( announced.events[ 1 ].sourceEntityId, Target );
        EXPECT_EQ( announced.events[ 1 ].targetEntityId, InvalidEntityId );
        EXPECT_EQ( announced.events[ 1 ].sourceEntityTemplateCRC, 0x7e000000u + Target );
        EXPECT_EQ( announced.events[ 1 ].zOrder, 0xffffffffu );
        stopListening( &announced );

        // A node without a buff to apply refuses the impact.
        ImpactBuilder empty;
        // The default config names no resource, so startImpact reports failure and no impact
        // starts.
        test::addConfigNode( &empty, 0u, ApplyBuffType, ApplyBuffToTargetImpactNodeConfig{} );
        ImpactId refused = InvalidImpactId;
        EXPECT_FALSE( system.startImpact( &refused, 1u, Target, 9u, empty.finish( 0xeu, "empty", false ),
                                          InvalidImpactId, 0u, nullptr, 0u ) );
    }

    // A buff that applies itself to the target it runs on, outside an impact pass: the copy it started before is
    // replaced, the running impact itself is not stopped under its own handler.
    TEST_F( AttributeNodes, ABuffThatAppliesItselfDoesNotStopTheImpactRunningIt )
    {
        // The resource starts empty because the description it must point to exists only after
        // finish.
        ImpactDescriptionGenericResource resource{ nullptr };
        ApplyBuffToTargetImpactNodeConfig config = {};
        config.appliedImpact.pResource = &resource;
        ImpactBuilder builder;
        test::addConfigNode( &builder, 0u, ApplyBuffType, config );
        // The node now refers to the description it belongs to, so the impact applies itself as a
        // buff.
        resource.pData = builder.finish( 0x5e1fu, "self", false );
        const ImpactId id = start( &builder.description, 1u, Target );
        const std::vector< EntityInteractionData > elements = { test::makeTargetElement( Target ) };
        // Each run starts a new copy on Target and replaces the copy started before. The impact
        // running the node must stay Running, not be stopped as a copy of the same description.
        for( int application = 0; application < 3; ++application )
        {
            EXPECT_EQ( run( id, elementsArray( elements ) ), ImpactExecutionState_Running );
        }
        ImpactId found[ 8 ];
        BoundedList< ImpactId > live{ found, 0u, 8u };
        system.collectImpactsOfTargetByCrc( &live, 0x5e1fu, Target );
        // Only the original impact and the latest copy remain after three applications.
        EXPECT_EQ( live.count, 2u );  // the impact and one buff it started
        EXPECT_TRUE( system.isImpactValid( id ) );
    }

    // Each target's behind flag comes from its own position and orientation; the script decides who passes.
    TEST_F( AttributeNodes, ChangeAttributeGivesEachTargetItsOwnBehindFlag )
    {
        // Gives entity 3 an impact so that the second element also reaches the script.
        finder.entityImpacts[ 3u ] = start( &targetBuilder.description, 3u, 3u );
        // The script counts calls, keeps the last slot and point, and lets each target pass
        // exactly when its behind flag is set.
        test::NodeScript formula( "calls = 0\n"
                                  "function changeAttribute( target, impact, point, slot, behind )\n"
                                  "  calls = calls + 1\n"
                                  "  lastSlot = slot\n"
                                  "  lastPoint = point.__tostring()\n"
                                  "  return behind\n"
                                  "end" );
        ChangeAttributeImpactNodeConfig config = {};
        config.formula = formula.handle;
        ImpactBuilder builder;
        const ImpactId id = startNode( &builder, ChangeAttributeType, config );
        EntityInteractionData facingAway = test::makeTargetElement( Target, 5u );
        facingAway.target.position = Vector3{ 0.0f, 0.0f, 5.0f, 0.0f };
        EntityInteractionData facingBack = test::makeTargetElement( 3u, 5u );
        facingBack.target.position = Vector3{ 0.0f, 0.0f, 5.0f, 0.0f };
        // facingAway keeps the default orientation; facingBack stands at the same place turned
        // about y, which flips its behind flag.
        facingBack.target.orientation = Quaternion{ 0.0f, 1.0f, 0.0f, 0.0f };  // half a turn about y
        facingBack.contactPoint = Vector3{ 2.5f, 0.0f, 0.0f, 0.0f };
        // Entity 40 has no impact, so the node skips it before the script is called.
        const EntityInteractionData noImpact = test::makeTargetElement( 40u, 5u );
        const std::vector< EntityInteractionData > elements = { facingAway, facingBack, noImpact };
        run( id, elementsArray( elements ) );
        // Only facingAway reports behind, so only Target reaches the probe.
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ Target } );
        EXPECT_FLOAT_EQ( luaGlobal( "calls" ), 2.0f );  // the target without an impact is not asked
        // The elements give no slot, and the script receives 65535 for it.
        EXPECT_FLOAT_EQ( luaGlobal( "lastSlot" ), 65535.0f );
        lua_getglobal( lua.pState, "lastPoint" );
        // The point comes from the last element asked, facingBack, and is printed with two
        // decimals.
        EXPECT_STREQ( lua_tostring( lua.pState, -1 ), "Vector3( 2.50, 0.00, 0.00 )" );
        lua_pop( lua.pState, 1 );

        EXPECT_TRUE( isElementTargetBehind( facingAway ) );
        EXPECT_FALSE( isElementTargetBehind( facingBack ) );
        // An element built without a second entity has no source position to compare against, so
        // it is never behind.
        EXPECT_FALSE( isElementTargetBehind( test::makeTargetElement( Target ) ) );  // no source
        EntityInteractionData samePlace = facingAway;
        samePlace.source.position = samePlace.target.position;
        // With the source at the target's own position there is no direction to judge, and the
        // flag is false.
        EXPECT_FALSE( isElementTargetBehind( samePlace ) );
    }

    // A simple change is permanent: each run adds 2 to the base (5 → 7 → 9), Speed = 9 × 1 + 0,
    // and stopping restores nothing.
    TEST_F( AttributeNodes, ChangeAttributeSimpleChangesForGood )
    {
        ChangeAttributeSimpleImpactNodeConfig config = {};
        config.attributeName = Speed + 0x100u;  // the base
        config.value = 2.0f;
        ImpactBuilder builder;
        const ImpactId id = startNode( &builder, ChangeAttributeSimpleType, config );
        // Entity 30 has no impact; the shown results stay the same with it in the list, and the
        // probe still runs once per run.
        const std::vector< EntityInteractionData > elements = { test::makeTargetElement( Target ),
                                                                test::makeTargetElement( 30u ) };
        run( id, elementsArray( elements ) );
        run( id, elementsArray( elements ) );
        EXPECT_FLOAT_EQ( targetValue( Speed ), 9.0f );
        system.stopImpact( id );
        EXPECT_FLOAT_EQ( targetValue( Speed ), 9.0f );
        EXPECT_EQ( ChildProbe::runs, 2u );

        // Without input the executing impact's own attribute changes; without one the node fails.
        ChangeAttributeSimpleImpactNodeConfig own = {};
        own.attributeName = Power;
        own.value = -1.0f;
        const std::vector< AttributeDescription > attributes = { power.description };
        ImpactBuilder withPower;
        const ImpactId powered = startNode( &withPower, ChangeAttributeSimpleType, own, &attributes );
        // With no input the node changes the executing impact's own Power: 3 − 1 = 2.
        EXPECT_EQ( run( powered, ImpactDataArray{ ImpactDataKind_None, nullptr, 0u } ), ImpactExecutionState_Running );
        EXPECT_FLOAT_EQ( valueOf( powered, Power ), 2.0f );
        ImpactBuilder without;
        // This impact has no attributes of its own, so a change without input fails.
        const ImpactId bare = startNode( &without, ChangeAttributeSimpleType, own );
        EXPECT_EQ( run( bare, ImpactDataArray{ ImpactDataKind_None, nullptr, 0u } ), ImpactExecutionState_Failed );
    }

    TEST_F( AttributeNodes, CheckAttributeFiltersTargetsAndAFalseAnswerWithoutInputRunsNothing )
    {
        // The top-level line counts how often the chunk itself runs. The check passes targets
        // whose Speed exceeds 4.
        test::NodeScript script( "runs = ( runs or 0 ) + 1\n"
                                 "function checkAttribute( target, impact, slot )\n"
                                 "  local speed = target.findAttribute( 0x5eed0001 )\n"
                                 "  return speed ~= nil and speed.Value > 4\n"
                                 "end" );
        CheckAttributeImpactNodeConfig config = {};
        config.script = script.handle;
        ImpactBuilder builder;
        const ImpactId id = startNode( &builder, CheckAttributeType, config );
        const std::vector< EntityInteractionData > elements = { test::makeTargetElement( 30u ),
                                                                test::makeTargetElement( Target ) };
        // Entity 30 has no impact and fails the check; Target's Speed of 5 passes it.
        run( id, elementsArray( elements ) );
        EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ Target } );
        EXPECT_FLOAT_EQ( luaGlobal( "runs" ), 2.0f );  // the chunk runs before each call

        // Without input the executing impact is asked about itself: it has no speed, so no child runs and the
        // impact keeps running.
        ChildProbe::reset();
        EXPECT_EQ( run( id, ImpactDataArray{ ImpactDataKind_None, nullptr, 0u } ), ImpactExecutionState_Running );
        EXPECT_EQ( ChildProbe::runs, 0u );
        const std::vector< AttributeDescription > fast = { speed.description };
        ImpactBuilder withSpeed;
        // This impact carries the speed tree (Speed 5 > 4), so the same check without input passes
        // and the probe runs once.
        const ImpactId quick = startNode( &withSpeed, CheckAttributeType, config, &fast );
        run( quick, ImpactDataArray{ ImpactDataKind_None, nullptr, 0u } );
        EXPECT_EQ( ChildProbe::runs, 1u );
    }

    TEST_F( AttributeNodes, CooldownsAreSetByScriptAndCountedDownByTheTick )
    {
        // The script sets the executing impact's cooldown to 0.05 and counts its calls.
        test::NodeScript script( "function setCooldown( target, impact )\n"
                                 "  impact.findAttribute( 0x5eed0006 ).Value = 0.05\n"
                                 "  set = ( set or 0 ) + 1\n"
                                 "end" );
        SetCooldownImpactNodeConfig setConfig = {};
        setConfig.script = script.handle;
        // Both attributes are counted down; Idle starts at 0 to show a value never goes below
        // zero.
        const uint32_t names[] = { Cooldown, Idle };
        UpdateCooldownImpactNodeConfig updateConfig = {};
        updateConfig.cooldownAttributes = { names, 2u };
        const std::vector< AttributeDescription > attributes = { cooldown.description, idle.description };
        ImpactBuilder builder;
        const uint16_t set = test::addConfigNode( &builder, 0u, SetCooldownType, setConfig );
        // SetCooldown runs before UpdateCooldown in the same pass, so the value just set is
        // counted down at once.
        const uint16_t update = test::addConfigNode( &builder, set, UpdateCooldownType, updateConfig );
        builder.addNode( update, ChildProbe::TypeId );
        builder.setAttributes( attributes.data(), 2u );
        const ImpactId id = start( builder.finish( 0xc0u, "cooldown", false ), 1u, Target );
        // Cooldown starts at 0, so any later value must come from the script.
        system.setAttributeValue( system.getImpact( id ), Cooldown, 0.0f );
        const std::vector< EntityInteractionData > elements = { test::makeTargetElement( Target ) };

        run( id, elementsArray( elements ) );
        EXPECT_FLOAT_EQ( luaGlobal( "set" ), 1.0f );
        // Evidence that a tick counts down 1/30: 0.05 − 0.0333 ≈ 0.0167.
        EXPECT_NEAR( valueOf( id, Cooldown ), 0.05f - 1.0f / 30.0f, 1e-6f );
        EXPECT_FLOAT_EQ( valueOf( id, Idle ), 0.0f );

        // Counting on its own: the next tick reaches 0, the one after stays there.
        ImpactBuilder counting;
        const std::vector< AttributeDescription > countingAttributes = { cooldown.description, idle.description };
        const ImpactId countdown = startNode( &counting, UpdateCooldownType, updateConfig, &countingAttributes );
        system.setAttributeValue( system.getImpact( countdown ), Cooldown, 0.05f );
        // 0.05 → 0.0167 after one tick; the next tick would give about −0.0167 and is clamped to
        // 0, which then holds.
        for( const float expected : { 0.05f - 1.0f / 30.0f, 0.0f, 0.0f } )
        {
            run( countdown, elementsArray( elements ) );
            EXPECT_NEAR( valueOf( countdown, Cooldown ), expected, 1e-6f );
        }
        // A target without an impact counts nothing down.
        system.setAttributeValue( system.getImpact( countdown ), Cooldown, 0.05f );
        // Entity 30 has no impact, so the node has nothing to count on and Cooldown keeps 0.05.
        run( countdown, elementsArray( { test::makeTargetElement( 30u ) } ) );
        EXPECT_FLOAT_EQ( valueOf( countdown, Cooldown ), 0.05f );
    }
}  // namespace quor
