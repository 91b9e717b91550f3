/*
 * Drives BehaviorTree::evaluate tick by tick over small in-memory trees whose leaves call a
 * scripted function table. A Fixture keeps one running list across ticks and clears the call log
 * before each tick. Every test therefore checks, per tick, the returned state, which functions
 * were called and in what order, and which node indices stay listed as running. Composites, every
 * decorator kind, the Function decorator's calls, the running-list searches, an overfull list,
 * over-deep nesting, bad function indices, nested evaluation and fatalError are each covered.
 */
#include "behaviortree/sources/global/behavior_tree.h"
#include "behaviortree/sources/global/behavior_tree_loading.h"

#include "behaviortree/tests/bt_test_trees.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

namespace quor
{
    using test::listed;
    using test::ScriptedContext;
    using test::ScriptedTable;
    using test::TestTree;

    namespace
    {
        // Short names for the four node states that scripts and expectations use.
        constexpr BTNodeState Error = BTNodeState_Error;
        constexpr BTNodeState Failed = BTNodeState_Failed;
        constexpr BTNodeState Success = BTNodeState_Success;
        constexpr BTNodeState Running = BTNodeState_Running;

        // The running list lives in the fixture, so whatever one tick leaves running is what the
        // next tick resumes from.
        struct Fixture
        {
            ScriptedTable functions;
            ScriptedContext context;
            BTRunningList running;

            // Clears only the log; the running list and the scripts carry over from tick to tick.
            BTNodeState tick( const TestTree& tree )
            {
                context.log.clear();
                return BehaviorTree::evaluate( &running, &context.base, &functions.table, &tree.tree );
            }
        };

        using Log = std::vector< std::string >;
        using Listed = std::vector< uint16_t >;
    }  // namespace

    TEST( BehaviorTreeTest, ASequenceResumesAtItsRunningChild )
    {
        // Leaves 1 and 3 are unscripted, and the logs show they answer Success.
        TestTree tree( { { BTNodeType_Sequence, 0 },
                         { BTNodeType_Leaf, 0, 1 },
                         { BTNodeType_Leaf, 0, 2 },
                         { BTNodeType_Leaf, 0, 3 } } );
        Fixture f;
        // Leaf 2 runs for two ticks, then succeeds.
        f.context.script( 2, { Running, Running, Success } );
        EXPECT_EQ( Running, f.tick( tree ) );
        EXPECT_EQ( ( Log{ "f1", "f2" } ), f.context.log );
        // Only the running leaf is listed, not the Sequence above it.
        EXPECT_EQ( Listed{ 2 }, listed( f.running ) );
        EXPECT_EQ( Running, f.tick( tree ) );
        EXPECT_EQ( Log{ "f2" }, f.context.log );  // leaf 1 is not evaluated again
        // The last tick resumes at leaf 2, finishes with leaf 3 and frees leaf 2's entry.
        EXPECT_EQ( Success, f.tick( tree ) );
        EXPECT_EQ( ( Log{ "f2", "f3" } ), f.context.log );
        EXPECT_TRUE( listed( f.running ).empty() );
    }

    TEST( BehaviorTreeTest, ASelectorGoesOnWhenItsRunningChildFails )
    {
        TestTree tree( { { BTNodeType_Selector, 0 },
                         { BTNodeType_Leaf, 0, 1 },
                         { BTNodeType_Leaf, 0, 2 },
                         { BTNodeType_Leaf, 0, 3 } } );
        Fixture f;
        // Leaf 1 fails, leaf 2 runs once and then fails, and leaf 3 fails.
        f.context.script( 1, { Failed } );
        f.context.script( 2, { Running, Failed } );
        f.context.script( 3, { Failed } );
        EXPECT_EQ( Running, f.tick( tree ) );
        // The second tick resumes at leaf 2 without retrying leaf 1; with every child failed, the
        // Selector fails.
        EXPECT_EQ( Failed, f.tick( tree ) );
        EXPECT_EQ( ( Log{ "f2", "f3" } ), f.context.log );
        EXPECT_TRUE( listed( f.running ).empty() );
    }

    TEST( BehaviorTreeTest, EmptyCompositesAnswerErrorAndLastResultsPassThrough )
    {
        // A Selector or Sequence with no children answers Error rather than Success or Failed.
        for( const BTNodeType type : { BTNodeType_Selector, BTNodeType_Sequence } )
        {
            Fixture f;
            TestTree empty( { { type, 0 } } );
            EXPECT_EQ( Error, f.tick( empty ) );
        }
        Fixture f;
        TestTree sequence( { { BTNodeType_Sequence, 0 }, { BTNodeType_Leaf, 0, 1 }, { BTNodeType_Leaf, 0, 2 } } );
        // Unscripted leaves succeed, so the Sequence does too.
        EXPECT_EQ( Success, f.tick( sequence ) );
        f.context.script( 1, { Failed } );
        f.context.script( 2, { Failed } );
        TestTree selector( { { BTNodeType_Selector, 0 }, { BTNodeType_Leaf, 0, 1 }, { BTNodeType_Leaf, 0, 2 } } );
        // A Selector whose children all fail answers Failed.
        EXPECT_EQ( Failed, f.tick( selector ) );
        // An Error of a function is passed on like any other state, and stops a Sequence.
        f.context.script( 1, { Error } );
        EXPECT_EQ( Error, f.tick( sequence ) );
        EXPECT_EQ( Log{ "f1" }, f.context.log );
    }

    TEST( BehaviorTreeTest, ARunningLeafTakesOneEntryUntilItStopsRunning )
    {
        TestTree tree( { { BTNodeType_Sequence, 0 }, { BTNodeType_Leaf, 0, 1 } } );
        Fixture f;
        // Running for two ticks, then Failed.
        f.context.script( 1, { Running, Running, Failed } );
        f.tick( tree );
        f.tick( tree );
        // Still one entry after two running ticks: a leaf already listed is not listed again.
        EXPECT_EQ( Listed{ 1 }, listed( f.running ) );
        // Failing frees the entry.
        EXPECT_EQ( Failed, f.tick( tree ) );
        EXPECT_TRUE( listed( f.running ).empty() );
    }

    TEST( BehaviorTreeTest, AParallelRunsEveryChildAndDropsThemWhenOneFails )
    {
        // Parallel 1 (children 2, 3 and the Not 4 over leaf 5) under a Sequence, leaf 6 after it.
        TestTree tree( { { BTNodeType_Sequence, 0 },
                         { BTNodeType_Parallel, 0 },
                         { BTNodeType_Leaf, 1, 1 },
                         { BTNodeType_Leaf, 1, 2 },
                         { BTNodeType_DecoratorNot, 1 },
                         { BTNodeType_Leaf, 4, 3 },
                         { BTNodeType_Leaf, 0, 4 } } );
        Fixture f;
        // Leaf 2 keeps running; leaf 3 succeeds twice, then fails; leaf 5 keeps running, so the
        // Not over it runs.
        f.context.script( 1, { Running } );
        f.context.script( 2, { Success, Success, Failed } );
        f.context.script( 3, { Running } );
        // The Parallel runs while any child runs, so the Sequence waits on it and leaf 6 is not
        // reached.
        EXPECT_EQ( Running, f.tick( tree ) );
        EXPECT_EQ( ( Log{ "f1", "f2", "f3" } ), f.context.log );
        // The running children are listed (the Not lists itself and its leaf), the Parallel never.
        EXPECT_EQ( ( Listed{ 2, 5, 4 } ), listed( f.running ) );
        // Every child of the Parallel is called again each tick, leaf 3 included although it
        // succeeded, and the list is unchanged.
        EXPECT_EQ( Running, f.tick( tree ) );
        EXPECT_EQ( ( Log{ "f1", "f2", "f3" } ), f.context.log );
        EXPECT_EQ( ( Listed{ 2, 5, 4 } ), listed( f.running ) );
        // Leaf 3 fails, so the Parallel fails, its children's entries are dropped and the Sequence
        // fails.
        EXPECT_EQ( Failed, f.tick( tree ) );
        EXPECT_TRUE( listed( f.running ).empty() );
        EXPECT_EQ( ( Log{ "f1", "f2", "f3" } ), f.context.log );  // leaf 6 is not reached
    }

    TEST( BehaviorTreeTest, AParallelWithoutFailuresSucceedsAndFreesItsChildren )
    {
        TestTree tree( { { BTNodeType_Parallel, 0 }, { BTNodeType_Leaf, 0, 1 }, { BTNodeType_Leaf, 0, 2 } } );
        Fixture f;
        f.context.script( 1, { Running, Success } );
        f.context.script( 2, { Success } );
        // Leaf 1 runs and leaf 2 succeeds: the tree runs, with only leaf 1 listed.
        EXPECT_EQ( Running, f.tick( tree ) );
        EXPECT_EQ( Listed{ 1 }, listed( f.running ) );
        // Once leaf 1 succeeds, no child has failed, so the Parallel succeeds and the list
        // empties.
        EXPECT_EQ( Success, f.tick( tree ) );
        EXPECT_TRUE( listed( f.running ).empty() );
    }

    // The decorators over one leaf: per tick the leaf's state, the decorator's result and the list afterwards.
    TEST( BehaviorTreeTest, DecoratorsOverOneLeafTable )
    {
        // One tick: the state scripted for the leaf, the answer expected from the tree, and the
        // node indices expected in the list afterwards.
        struct Step
        {
            BTNodeState leaf;
            BTNodeState result;
            Listed listedAfter;
        };
        // Rows worth reading: Running answers Running on the leaf's Success and lists itself, not
        // the leaf. Success passes a running leaf's Running through and lists only the leaf.
        // WaitForSuccess keeps running through Failed and Error. TerminateRunning turns a running
        // leaf into Failed with nothing listed. Not lists the leaf before itself.
        const struct
        {
            const char* pName;
            BTNodeType type;
            std::vector< Step > steps;
        } cases[] = {
            { "Not over running then failing",
              BTNodeType_DecoratorNot,
              { { Running, Running, { 2, 1 } }, { Failed, Success, {} }, { Success, Failed, {} }, { Error, Error, {} } } },
            { "Running over succeeding then failing",
              BTNodeType_DecoratorRunning,
              { { Success, Running, { 1 } }, { Success, Running, { 1 } }, { Failed, Success, {} }, { Error, Success, {} } } },
            { "WaitForSuccess over failing then succeeding",
              BTNodeType_DecoratorWaitForSuccess,
              { { Failed, Running, { 1 } }, { Failed, Running, { 1 } }, { Error, Running, { 1 } }, { Success, Success, {} } } },
            { "TerminateRunning over running",
              BTNodeType_DecoratorTerminateRunning,
              { { Running, Failed, {} }, { Running, Failed, {} }, { Success, Success, {} }, { Failed, Failed, {} } } },
            { "Success over anything",
              BTNodeType_DecoratorSuccess,
              { { Failed, Success, {} }, { Running, Running, { 2 } }, { Error, Success, {} } } },
        };
        for( const auto& c : cases )
        {
            // Sequence 0 over decorator 1 over leaf 2, which calls function 1. As the decorator is
            // the Sequence's only child, its answer becomes the tree's.
            TestTree tree( { { BTNodeType_Sequence, 0 }, { c.type, 0 }, { BTNodeType_Leaf, 1, 1 } } );
            Fixture f;
            for( size_t index = 0u; index < c.steps.size(); ++index )
            {
                // Scripts the leaf's state for this tick.
                f.context.script( 1, { c.steps[ index ].leaf } );
                EXPECT_EQ( c.steps[ index ].result, f.tick( tree ) ) << c.pName << " tick " << index;
                EXPECT_EQ( c.steps[ index ].listedAfter, listed( f.running ) ) << c.pName << " tick " << index;
                // The leaf is called exactly once each tick, whatever the decorator does.
                EXPECT_EQ( Log{ "f1" }, f.context.log ) << c.pName << " tick " << index;
            }
        }
    }

    TEST( BehaviorTreeTest, TerminateRunningLetsTheLeafStartAfreshNextTick )
    {
        // After the terminated tick, the Sequence starts at its first child again.
        TestTree tree( { { BTNodeType_Sequence, 0 },
                         { BTNodeType_Leaf, 0, 1 },
                         { BTNodeType_DecoratorTerminateRunning, 0 },
                         { BTNodeType_Leaf, 2, 2 } } );
        Fixture f;
        // Leaf 2 keeps running, so the decorator answers Failed every tick.
        f.context.script( 2, { Running } );
        EXPECT_EQ( Failed, f.tick( tree ) );
        EXPECT_EQ( Failed, f.tick( tree ) );
        // The second tick calls leaf 1 again because no entry survived to resume from.
        EXPECT_EQ( ( Log{ "f1", "f2" } ), f.context.log );
    }

    TEST( BehaviorTreeTest, DecoratorsWithoutChildrenAndRecordsChooseTheirKind )
    {
        Fixture f;
        TestTree success( { { BTNodeType_DecoratorSuccess, 0 } } );
        // With no child, DecoratorSuccess and TerminateRunning both answer Success.
        EXPECT_EQ( Success, f.tick( success ) );
        TestTree terminate( { { BTNodeType_DecoratorTerminateRunning, 0 } } );
        EXPECT_EQ( Success, f.tick( terminate ) );
        // A record's kind wins over the node type: a DecoratorSuccess node with a Not record inverts.
        BTDecoratorBase notRecord{};
        notRecord.decoratorType = BTDecoratorType_Not;
        // Spec fields are type, parent, function and parameter: no function (255) and parameter 0,
        // the Not record. The leaf succeeds, so the inverted answer is Failed.
        TestTree inverted( { { BTNodeType_DecoratorSuccess, 0, 255, 0 }, { BTNodeType_Leaf, 0, 1 } }, { &notRecord } );
        EXPECT_EQ( Failed, f.tick( inverted ) );
    }

    TEST( BehaviorTreeTest, ATimerDecoratorIsDeprecatedAndAnswersError )
    {
        test::TraceRecorder traces;
        BTDecoratorBase timer{};
        timer.decoratorType = BTDecoratorType_Timer;
        TestTree tree( { { BTNodeType_DecoratorNot, 0, 255, 0 }, { BTNodeType_Leaf, 0, 1 } }, { &timer } );
        Fixture f;
        // Error, and the leaf is never called.
        EXPECT_EQ( Error, f.tick( tree ) );
        EXPECT_TRUE( f.context.log.empty() );
        // The second evaluation is refused as well, without another warning.
        EXPECT_EQ( Error, f.tick( tree ) );
        // Said once, however often the tree is evaluated.
        EXPECT_EQ( 1u, traces.count( "Deprecated decorator type.\n" ) );
        EXPECT_TRUE( traces.contains( BTNodeState( TraceLevel_Error ), "Deprecated decorator type.\n" ) );
    }

    TEST( BehaviorTreeTest, AFunctionDecoratorSeesEnterCheckPostUpdateAndLeave )
    {
        BTDecoratorFunction record = test::makeFunctionRecord();
        // A DecoratorNot node with parameter 0 and function 5: the Function record sets the kind,
        // and function 5 receives its calls.
        TestTree tree( { { BTNodeType_DecoratorNot, 0, 5, 0 }, { BTNodeType_Leaf, 0, 1 } }, { &record } );
        Fixture f;
        // Leaf 1 runs for two ticks, then succeeds.
        f.context.script( 1, { Running, Running, Success } );
        // Check, Enter; PostUpdate answers what the function likes: here Running while the child runs.
        f.context.script( 5, { Success, Success, Running, Success, Running, Success, Success, Success } );
        // First tick: Check and Enter, then the leaf runs, and PostUpdate's Running becomes the
        // answer.
        EXPECT_EQ( Running, f.tick( tree ) );
        EXPECT_EQ( ( Log{ "f5 Check 1", "f5 Enter 1", "f1", "f5 PostUpdate 3" } ), f.context.log );
        // The Function decorator lists itself before its leaf, whereas Not lists the leaf first.
        EXPECT_EQ( ( Listed{ 0, 1 } ), listed( f.running ) );
        // A running decorator gets no second Enter, only Check, the leaf and PostUpdate.
        EXPECT_EQ( Running, f.tick( tree ) );
        EXPECT_EQ( ( Log{ "f5 Check 3", "f1", "f5 PostUpdate 3" } ), f.context.log );
        // The leaf succeeds; PostUpdate's Success becomes the answer, Leave follows, and the list
        // empties.
        EXPECT_EQ( Success, f.tick( tree ) );
        EXPECT_EQ( ( Log{ "f5 Check 3", "f1", "f5 PostUpdate 2", "f5 Leave 2" } ), f.context.log );
        EXPECT_TRUE( listed( f.running ).empty() );
    }

    TEST( BehaviorTreeTest, AFunctionDecoratorWhoseCheckFails )
    {
        BTDecoratorFunction record = test::makeFunctionRecord();
        TestTree tree( { { BTNodeType_DecoratorNot, 0, 5, 0 }, { BTNodeType_Leaf, 0, 1 } }, { &record } );
        Fixture f;
        // Nothing runs: Failed without Enter.
        f.context.script( 5, { Failed } );
        // Check's Failed becomes the answer, and neither Enter nor the leaf is called.
        EXPECT_EQ( Failed, f.tick( tree ) );
        EXPECT_EQ( Log{ "f5 Check 1" }, f.context.log );
        // Its child runs: Leave, one entry of the range and its own entry freed.
        f.context.script( 1, { Running } );
        // Check, Enter, and PostUpdate's Running for the first tick; the next Check fails, and
        // Leave answers Failed.
        f.context.script( 5, { Success, Success, Running, Failed, Failed } );
        EXPECT_EQ( Running, f.tick( tree ) );
        EXPECT_EQ( ( Listed{ 0, 1 } ), listed( f.running ) );
        // A failing Check ends the running decorator without calling the leaf, and the answer is
        // Failed.
        EXPECT_EQ( Failed, f.tick( tree ) );
        EXPECT_EQ( ( Log{ "f5 Check 3", "f5 Leave 3" } ), f.context.log );
        EXPECT_TRUE( listed( f.running ).empty() );
    }

    TEST( BehaviorTreeTest, FindRunningChildTakesTheLowestListedIndexOfTheRange )
    {
        // 0 Selector: 1 Sequence (2, 3 Sequence (4)), 5 leaf.
        TestTree tree( { { BTNodeType_Selector, 0 },
                         { BTNodeType_Sequence, 0 },
                         { BTNodeType_Leaf, 1, 1 },
                         { BTNodeType_Sequence, 1 },
                         { BTNodeType_Leaf, 3, 2 },
                         { BTNodeType_Leaf, 0, 3 } } );
        // Entries are set by hand: entry 0 lists leaf 5, and entry 3 lists leaf 4.
        BTRunningList running;
        running.entries[ 0 ] = 5;
        running.entries[ 3 ] = 4;
        // For node 0 the lowest listed node is 4, which lies inside child 1's subtree, so child 1
        // is returned.
        EXPECT_EQ( 1u, BehaviorTree::findRunningChild( &running, &tree.tree, 0u ) );  // 4 is lower than 5
        // Within Sequence 1, node 4 lies under child 3.
        EXPECT_EQ( 3u, BehaviorTree::findRunningChild( &running, &tree.tree, 1u ) );
        EXPECT_EQ( 4u, BehaviorTree::findRunningChild( &running, &tree.tree, 3u ) );
        EXPECT_EQ( 0xffffu, BehaviorTree::findRunningChild( &running, &tree.tree, 4u ) );  // a leaf has no child
        // The descendant is the first in list order, the node itself included.
        EXPECT_EQ( 5u, BehaviorTree::findRunningDescendant( &running, &tree.tree, 0u ) );
        // Entry 1 now lists node 1. It comes before entry 3 and lies in node 1's range, which ends
        // before sibling 5, so it is found first.
        running.entries[ 1 ] = 1;
        EXPECT_EQ( 1u, BehaviorTree::findRunningDescendant( &running, &tree.tree, 1u ) );
    }

    TEST( BehaviorTreeTest, ALastChildsRangeRunsPastItsParentsSubtree )
    {
        // 0 Parallel: 1 Sequence (2 TerminateRunning (3)), 4 leaf. Node 2 is a last child: its range reaches 4.
        TestTree tree( { { BTNodeType_Parallel, 0 },
                         { BTNodeType_Sequence, 0 },
                         { BTNodeType_DecoratorTerminateRunning, 1 },
                         { BTNodeType_Leaf, 2, 1 },
                         { BTNodeType_Leaf, 0, 2 } } );
        BTRunningList running;
        // Entry 2 lists leaf 4, as an earlier tick could have left it.
        running.entries[ 2 ] = 4;
        // Node 2 has no next sibling, so its range runs to the end of the nodes and takes in leaf
        // 4.
        EXPECT_EQ( 4u, BehaviorTree::findRunningDescendant( &running, &tree.tree, 2u ) );
        // Node 1's range ends before its sibling, node 4.
        EXPECT_EQ( 0xffffu, BehaviorTree::findRunningDescendant( &running, &tree.tree, 1u ) );
        // So the decorator frees leaf 4's entry, and the Parallel lists the still running leaf anew in the first
        // free entry.
        Fixture f;
        f.running = running;
        // Leaf 4 keeps running, and leaf 3 succeeds unscripted.
        f.context.script( 2, { Running } );
        // The Parallel evaluates Sequence 1 through TerminateRunning to leaf 3, which succeeds,
        // then leaf 4, which runs.
        EXPECT_EQ( Running, f.tick( tree ) );
        EXPECT_EQ( ( Log{ "f1", "f2" } ), f.context.log );
        EXPECT_EQ( 4u, f.running.entries[ 0 ] );
        EXPECT_EQ( Listed{ 4 }, listed( f.running ) );
    }

    TEST( BehaviorTreeTest, AnEleventhRunningNodeAnswersErrorInsteadOfEndingTheProcess )
    {
        test::TraceRecorder traces;
        // A Parallel over eleven leaves that all call function 1 and keep running.
        std::vector< test::TreeNodeSpec > specs = { { BTNodeType_Parallel, 0 } };
        for( uint8_t index = 0u; index < 11u; ++index )
        {
            specs.push_back( { BTNodeType_Leaf, 0, 1 } );
        }
        TestTree tree( specs );
        Fixture f;
        f.context.script( 1, { Running } );
        // Leaves 1 to 10 fill the list's ten entries, and leaf 11 finds none, so the tree answers
        // Error and the process goes on.
        EXPECT_EQ( Error, f.tick( tree ) );
        EXPECT_EQ( 10u, listed( f.running ).size() );
        // The next tick fails the same way, but the warning naming node 11 is given only once.
        EXPECT_EQ( Error, f.tick( tree ) );
        ASSERT_EQ( 1u, traces.withPrefix( "[behaviortree] Node 11 of tree " ).size() );
        // Ten running children leave no free entry for the Parallel's own Running.
        specs.pop_back();
        TestTree ten( specs );
        Fixture g;
        g.context.script( 1, { Running } );
        EXPECT_EQ( Error, g.tick( ten ) );
    }

    // A tree that never went through the load check (built in memory, say) may nest without limit: its evaluation
    // stops with Error past twice the deepest tree the check lets through, and a tree as deep as that evaluates.
    TEST( BehaviorTreeTest, TheEvaluationOfATreeNestedPastTheBoundStopsWithError )
    {
        // Depth MaxBehaviorTreeDepth must evaluate; 2 * MaxBehaviorTreeDepth + 8 lies past the
        // bound of twice that.
        for( const uint32_t depth : { MaxBehaviorTreeDepth, 2u * MaxBehaviorTreeDepth + 8u } )
        {
            SCOPED_TRACE( depth );
            std::vector< test::TreeNodeSpec > specs = { { BTNodeType_Sequence, 0 } };
            // A chain of Sequences, each the only child of the one before, ending in a leaf. The
            // root, depth - 2 Sequences and the leaf make depth nodes.
            for( uint32_t index = 1u; index + 1u < depth; ++index )
            {
                specs.push_back( { BTNodeType_Sequence, uint16_t( index - 1u ) } );
            }
            specs.push_back( { BTNodeType_Leaf, uint16_t( depth - 2u ), 1 } );
            TestTree tree( specs );
            test::TraceRecorder traces;
            Fixture f;
            f.context.script( 1, { Success } );
            // Past the bound nothing is called and a node warning is traced; within it the leaf
            // runs once and no warning appears.
            const bool tooDeep = depth > 2u * MaxBehaviorTreeDepth;
            EXPECT_EQ( tooDeep ? Error : Success, f.tick( tree ) );
            EXPECT_EQ( tooDeep ? Log{} : Log{ "f1" }, f.context.log );
            EXPECT_EQ( tooDeep, !traces.withPrefix( "[behaviortree] Node " ).empty() );
        }
    }

    TEST( BehaviorTreeTest, AFunctionIndexPastTheTableAnswersError )
    {
        // Leaf 1 names function 200, past the scripted table, and no load check runs before this
        // evaluation.
        TestTree tree( { { BTNodeType_Sequence, 0 }, { BTNodeType_Leaf, 0, 200 } } );
        test::TraceRecorder traces;
        Fixture f;
        // Error, with nothing listed and one warning naming node 1.
        EXPECT_EQ( Error, f.tick( tree ) );
        EXPECT_TRUE( listed( f.running ).empty() );
        EXPECT_EQ( 1u, traces.withPrefix( "[behaviortree] Node 1 of tree " ).size() );
    }

    TEST( BehaviorTreeTest, ANodeFunctionMayEvaluateANestedTreeWithItsOwnList )
    {
        // The outer leaf's function evaluates the inner tree with a second list and answers its result.
        static TestTree* s_pInner = nullptr;
        static BTRunningList s_innerRunning;
        static ScriptedTable* s_pFunctions = nullptr;
        // Inner tree: a Sequence over a leaf calling function 2, which runs once and then
        // succeeds.
        TestTree inner( { { BTNodeType_Sequence, 0 }, { BTNodeType_Leaf, 0, 2 } } );
        ScriptedTable functions;
        s_pInner = &inner;
        s_pFunctions = &functions;
        // Outer function 1 evaluates the inner tree with s_innerRunning, so the two trees' running
        // nodes are kept in separate lists.
        functions.entries[ 1 ].function = []( BTContextBase* pContext, BTNodeParamBase* ) {
            return BehaviorTree::evaluate( &s_innerRunning, pContext, &s_pFunctions->table, &s_pInner->tree );
        };
        TestTree outer( { { BTNodeType_Sequence, 0 }, { BTNodeType_Leaf, 0, 1 } } );
        ScriptedContext context;
        context.script( 2, { Running, Success } );
        BTRunningList running;
        // Each list holds its own node 1: one the outer leaf, the other the inner leaf.
        EXPECT_EQ( Running, BehaviorTree::evaluate( &running, &context.base, &functions.table, &outer.tree ) );
        EXPECT_EQ( Listed{ 1 }, listed( running ) );
        EXPECT_EQ( Listed{ 1 }, listed( s_innerRunning ) );
        // The second outer tick resumes its leaf, which resumes the inner one; both succeed and
        // both lists empty.
        EXPECT_EQ( Success, BehaviorTree::evaluate( &running, &context.base, &functions.table, &outer.tree ) );
        EXPECT_TRUE( listed( running ).empty() && listed( s_innerRunning ).empty() );
    }

    TEST( BehaviorTreeDeathTest, FatalErrorEndsTheProcessWithCodeOne )
    {
        // fatalError must end the process with exit code 1, which the death test checks in a child
        // process.
        EXPECT_EXIT( BehaviorTree::fatalError(), ::testing::ExitedWithCode( 1 ), "" );
    }
}  // namespace quor
