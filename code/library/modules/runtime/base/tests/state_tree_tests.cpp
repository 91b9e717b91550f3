/*
 * Drives StateTree over trees built from parent lists and step counts, checking validation, path
 * finding, the order in which steps run when states are entered and left, redirections mid-walk,
 * stable and active states, consistency checks, destroy and verbose tracing. TestTree owns the
 * vectors its StateTreeDefinition points into. Driver imitates a frame loop: it asks the tree for
 * its active transition, logs each step once as "+id" or "-id", asks an optional hook whether the
 * step is done, and calls advanceStep unless the hook started a transition of its own. Expected
 * logs are built with entering, leaving and join and compared with the Driver's log.
 */
#include "base/sources/global/state_tree.h"

#include "base/sources/global/trace.h"

#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // A tree whose states have the given parents and step counts; the step ids are 100 x state + index.
        struct TestTree
        {
            // The definition holds raw pointers into these vectors, so it is usable only while
            // this object lives and the vectors are not resized.
            std::vector< int32_t > parents;
            std::vector< std::vector< uint64_t > > steps;
            std::vector< StateStepList > lists;
            StateTreeDefinition definition;

            TestTree( std::vector< int32_t > parentList, const std::vector< uint64_t >& stepCounts )
                : parents( std::move( parentList ) )
            {
                for( size_t state = 0u; state < stepCounts.size(); ++state )
                {
                    std::vector< uint64_t > ids;
                    for( uint64_t index = 0u; index < stepCounts[ state ]; ++index )
                    {
                        ids.push_back( 100u * state + index );
                    }
                    steps.push_back( ids );
                }
                // Built in a second pass, once steps is complete, so each list points at the
                // stored copy of the ids and not at the loop's temporary vector.
                for( const std::vector< uint64_t >& ids : steps )
                {
                    // A state without steps gets a null pointer and a count of zero.
                    lists.push_back( StateStepList{ ids.empty() ? nullptr : ids.data(), ids.size() } );
                }
                definition = StateTreeDefinition{ parents.data(), parents.size(), lists.data() };
            }
        };

        // The framework's tree: parents -1, 0, 1, 2, 0 with 0, 32, 25, 4 and 1 steps.
        TestTree makeFrameworkTree()
        {
            return TestTree( { -1, 0, 1, 2, 0 }, { 0u, 32u, 25u, 4u, 1u } );
        }

        std::string stepText( bool entering, uint64_t stepId )
        {
            // stepText( false, 203 ) gives "-203".
            return ( entering ? "+" : "-" ) + std::to_string( stepId );
        }

        std::vector< std::string > entering( int32_t state, uint64_t count )
        {
            std::vector< std::string > result;
            for( uint64_t index = 0u; index < count; ++index )
            {
                result.push_back( stepText( true, 100u * uint64_t( state ) + index ) );
            }
            return result;
        }

        std::vector< std::string > leaving( int32_t state, uint64_t count )
        {
            std::vector< std::string > result;
            // The test index-- > 0 counts down without unsigned wrap-around: leaving( 3, 4u )
            // yields -303, -302, -301, -300, and a count of zero yields nothing.
            for( uint64_t index = count; index-- > 0u; )
            {
                result.push_back( stepText( false, 100u * uint64_t( state ) + index ) );
            }
            return result;
        }

        std::vector< std::string > join( std::initializer_list< std::vector< std::string > > parts )
        {
            std::vector< std::string > result;
            for( const std::vector< std::string >& part : parts )
            {
                result.insert( result.end(), part.begin(), part.end() );
            }
            return result;
        }

        // Drives a tree the way the framework's frame loop does. A step answers done unless the hook says
        // otherwise; the hook may also start transitions itself.
        struct Driver
        {
            StateTree* pTree;
            std::vector< std::string > log;
            // When empty, every step counts as done on its first call.
            std::function< bool( const StateTreeTransition& ) > step;

            void runFrame()
            {
                // Runs as long as steps finish, so a walk whose steps all finish at once completes
                // within a single frame.
                for( ;; )
                {
                    StateTreeTransition* pTransition = pTree->getActiveTransition();
                    if( pTransition == nullptr )
                    {
                        return;
                    }
                    const uint64_t transitionCount = pTransition->transitionCount;
                    // In these trees every child has a larger index than its parent, so a walk
                    // toward a larger state is a walk down, into states being entered.
                    const bool isEntering = pTransition->pathState < pTransition->nextState;
                    // Logging only on the first call means a step that takes several calls or
                    // frames appears once.
                    if( pTransition->stepCallCount == 1u )
                    {
                        log.push_back( stepText( isEntering, pTransition->stepId ) );
                    }
                    const bool done = step ? step( *pTransition ) : true;
                    if( !done )
                    {
                        return;
                    }
                    // If the hook started a new transition, the count has changed and the tree
                    // already stands on the new walk's step; advancing here would skip that step.
                    if( pTransition->transitionCount == transitionCount )
                    {
                        pTree->advanceStep();
                    }
                }
            }

            // Answers the number of frames it took.
            int runUntilRest( int maximumFrames = 100 )
            {
                int frames = 0;
                // currentState is -1 while a transition is under way; the frame limit keeps a step
                // that never finishes from hanging the test.
                while( pTree->currentState == -1 && frames < maximumFrames )
                {
                    runFrame();
                    ++frames;
                }
                return frames;
            }
        };

        // The framework's tree, bound to a runner and a driver.
        class FrameworkTree : public testing::Test
        {
        protected:
            // Members are initialised in declaration order, so tree exists before runner, and
            // driver takes runner's address.
            void SetUp() override { ASSERT_TRUE( runner.create( &tree.definition ) ); }

            TestTree tree = makeFrameworkTree();
            StateTree runner;
            Driver driver{ &runner, {}, {} };
        };

        using test::captureOutput;
    }

    // Each case breaks one rule: no states, a first state with a parent, two roots, state 2 naming
    // itself as parent, and state 2 naming the later state 3, which the validator reports with the
    // same cycle message.
    TEST( StateTree, ValidationReportsTheFirstViolation )
    {
        struct Case
        {
            std::vector< int32_t > parents;
            const char* pMessage;
        };
        const Case cases[] = {
            { {}, "At least one state is required!\n" },
            { { 0, 0 }, "The First state of a StateTree has to be the root state!\n" },
            { { -1, -1 }, "Only one root state allowed in a StateTree!\n" },
            { { -1, 0, 2 }, "Cycle detected in StateTree!!\n" },
            { { -1, 0, 3, 0 }, "Cycle detected in StateTree!!\n" },
        };
        for( const Case& testCase : cases )
        {
            SCOPED_TRACE( testCase.pMessage );
            TestTree tree( testCase.parents, std::vector< uint64_t >( testCase.parents.size(), 1u ) );
            EXPECT_EQ( testCase.pMessage, captureOutput( [ & ] { EXPECT_FALSE( tree.definition.validate() ); } ) );

            StateTree runner;
            // Preset to 7 to show that a failed create leaves the runner as it was.
            runner.currentState = 7;
            const std::string output = captureOutput( [ & ] { EXPECT_FALSE( runner.create( &tree.definition ) ); } );
            // create prints the validator's message first, then its own line.
            EXPECT_EQ( std::string( testCase.pMessage ) + "Invalid State Tree Definition!\n", output );
            EXPECT_EQ( nullptr, runner.pDefinition );
            EXPECT_EQ( 7, runner.currentState );
        }

        TestTree valid = makeFrameworkTree();
        EXPECT_EQ( "", captureOutput( [ & ] { EXPECT_TRUE( valid.definition.validate() ); } ) );
    }

    TEST( StateTree, NextStateOnPath )
    {
        TestTree tree = makeFrameworkTree();
        const StateTreeDefinition& definition = tree.definition;
        struct Case
        {
            int32_t from;
            int32_t to;
            int32_t next;
        };
        // From 3 to 4 the common ancestor is 0, so the next step is 3's parent, 2; from 0 toward 3
        // it is 1. Target -1 answers the parent of from, which is -1 for the root, and any index
        // outside 0 to 4 answers -1.
        const Case cases[] = {
            { 0, 3, 1 }, { 1, 3, 2 }, { 2, 3, 3 }, { 3, 3, 3 }, { 3, 0, 2 }, { 3, 4, 2 }, { 1, 4, 0 }, { 0, 4, 4 },
            { 4, 3, 0 }, { 2, -1, 1 }, { 0, -1, -1 }, { -1, 2, -1 }, { -1, -1, -1 }, { 5, 0, -1 }, { 0, 5, -1 },
            { -2, 0, -1 },
        };
        for( const Case& testCase : cases )
        {
            SCOPED_TRACE( std::to_string( testCase.from ) + " -> " + std::to_string( testCase.to ) );
            EXPECT_EQ( testCase.next, definition.getNextStateOnPath( testCase.from, testCase.to ) );
        }
    }

    // After create the runner rests in the root with no walk under way; -1 is never active.
    TEST_F( FrameworkTree, CreateRestsInTheRoot )
    {
        EXPECT_EQ( 0, runner.currentState );
        EXPECT_EQ( nullptr, runner.getActiveTransition() );
        EXPECT_TRUE( runner.isStateActive( 0 ) );
        EXPECT_FALSE( runner.isStateActive( 1 ) );
        EXPECT_FALSE( runner.isStateActive( -1 ) );
    }

    TEST( StateTree, StartTransitionRejectsInvalidTargets )
    {
        StateTree unbound;
        // An unbound runner refuses silently, while a bound one names the rejected id.
        EXPECT_EQ( "", captureOutput( [ & ] { EXPECT_FALSE( unbound.startTransition( 0 ) ); } ) );

        TestTree tree = makeFrameworkTree();
        StateTree runner;
        ASSERT_TRUE( runner.create( &tree.definition ) );
        EXPECT_EQ( "[statetree] Could not start transition, because the targetStateId 5 is invalid!\n",
                   captureOutput( [ & ] { EXPECT_FALSE( runner.startTransition( 5 ) ); } ) );
        // -1 is printed as 4294967295, its 32-bit unsigned reading.
        EXPECT_EQ( "[statetree] Could not start transition, because the targetStateId 4294967295 is invalid!\n",
                   captureOutput( [ & ] { EXPECT_FALSE( runner.startTransition( -1 ) ); } ) );
        // Refused starts change neither the state nor the transition count.
        EXPECT_EQ( 0, runner.currentState );
        EXPECT_EQ( 0u, runner.transition.transitionCount );
    }

    TEST_F( FrameworkTree, TransitionToTheCurrentStateCompletesAtOnce )
    {
        // Even without a walk the start counts as a transition.
        EXPECT_TRUE( runner.startTransition( 0 ) );
        EXPECT_EQ( 0, runner.currentState );
        EXPECT_EQ( 1u, runner.transition.transitionCount );
        EXPECT_EQ( nullptr, runner.getActiveTransition() );
    }

    TEST_F( FrameworkTree, UpAndDown )
    {

        ASSERT_TRUE( runner.startTransition( 3 ) );
        EXPECT_EQ( -1, runner.currentState );
        EXPECT_EQ( 1u, runner.transition.transitionCount );
        // A single frame suffices because each step finishes on its first call.
        EXPECT_EQ( 1, driver.runUntilRest() );
        EXPECT_EQ( join( { entering( 1, 32u ), entering( 2, 25u ), entering( 3, 4u ) } ), driver.log );
        EXPECT_EQ( 3, runner.currentState );
        // 61 calls: one for each of the 32 + 25 + 4 steps on the way down.
        EXPECT_EQ( 61u, runner.transition.transitionCallCount );
        for( int32_t state : { 0, 1, 2, 3 } )
        {
            EXPECT_TRUE( runner.isStateActive( state ) ) << state;
        }
        EXPECT_FALSE( runner.isStateActive( 4 ) );

        driver.log.clear();
        ASSERT_TRUE( runner.startTransition( 0 ) );
        EXPECT_EQ( 1, driver.runUntilRest() );
        // Leaving runs the deepest state first and each state's steps in reverse order.
        EXPECT_EQ( join( { leaving( 3, 4u ), leaving( 2, 25u ), leaving( 1, 32u ) } ), driver.log );
        EXPECT_EQ( 0, runner.currentState );
        // The count includes both starts.
        EXPECT_EQ( 2u, runner.transition.transitionCount );
    }

    TEST_F( FrameworkTree, OneStepPerCallUntilItIsDone )
    {
        ASSERT_TRUE( runner.startTransition( 3 ) );

        // The first step needs three calls; the tree hands out the same step with a growing call count.
        for( uint64_t call = 1u; call <= 3u; ++call )
        {
            // Each query without advanceStep hands out the same step again and raises both call
            // counts; the walk stays between root 0 and state 1.
            StateTreeTransition* pTransition = runner.getActiveTransition();
            ASSERT_NE( nullptr, pTransition );
            EXPECT_EQ( 100u, pTransition->stepId );
            EXPECT_EQ( 0, pTransition->stepIndex );
            EXPECT_EQ( call, pTransition->stepCallCount );
            EXPECT_EQ( call, pTransition->transitionCallCount );
            EXPECT_EQ( 0, pTransition->pathState );
            EXPECT_EQ( 1, pTransition->nextState );
            EXPECT_EQ( 0, pTransition->fromState );
            EXPECT_EQ( 3, pTransition->targetState );
        }
        runner.advanceStep();
        StateTreeTransition* pTransition = runner.getActiveTransition();
        ASSERT_NE( nullptr, pTransition );
        EXPECT_EQ( 101u, pTransition->stepId );
        EXPECT_EQ( 1u, pTransition->stepCallCount );
        // advanceStep resets the step's call count to 1 while the transition's count continues
        // from 3 to 4.
        EXPECT_EQ( 4u, pTransition->transitionCallCount );
    }

    TEST_F( FrameworkTree, FromTheDeepestStateToTheFatalErrorState )
    {
        ASSERT_TRUE( runner.startTransition( 3 ) );
        driver.runUntilRest();
        driver.log.clear();

        ASSERT_TRUE( runner.startTransition( 4 ) );
        driver.runUntilRest();
        // The way from 3 to 4 leaves 3, 2 and 1, then enters 4, whose one step is 400.
        EXPECT_EQ( join( { leaving( 3, 4u ), leaving( 2, 25u ), leaving( 1, 32u ), entering( 4, 1u ) } ), driver.log );
        EXPECT_EQ( 4, runner.currentState );
    }

    // The hook starts a transition from inside step 400, so the Driver skips advanceStep; 400
    // never finished starting, so going back to the root has nothing to undo and the log holds
    // only "+400".
    TEST_F( FrameworkTree, AStepThatStartsATransitionItself )
    {
        // The fatal-error step reports the error and heads for the root; its own start-up never counts as done.
        driver.step = [ & ]( const StateTreeTransition& transition )
        {
            if( transition.stepId == 400u )
            {
                EXPECT_TRUE( runner.startTransition( 0 ) );
            }
            return true;
        };
        ASSERT_TRUE( runner.startTransition( 4 ) );
        EXPECT_EQ( 1, driver.runUntilRest() );
        EXPECT_EQ( entering( 4, 1u ), driver.log );
        EXPECT_EQ( 0, runner.currentState );
        EXPECT_EQ( 2u, runner.transition.transitionCount );
    }

    TEST( StateTree, StatesWithoutStepsArePassedSilently )
    {
        TestTree empty( { -1, 0, 1 }, { 0u, 0u, 0u } );
        StateTree runner;
        ASSERT_TRUE( runner.create( &empty.definition ) );
        // With no steps anywhere the whole walk completes inside startTransition.
        EXPECT_TRUE( runner.startTransition( 2 ) );
        EXPECT_EQ( 2, runner.currentState );
        EXPECT_EQ( nullptr, runner.getActiveTransition() );
        EXPECT_EQ( 1u, runner.transition.transitionCount );

        // The middle state has no steps: the walk crosses it inside startTransition and inside advanceStep.
        TestTree tree( { -1, 0, 1 }, { 0u, 0u, 2u } );
        ASSERT_TRUE( runner.create( &tree.definition ) );
        Driver driver{ &runner, {}, {} };
        ASSERT_TRUE( runner.startTransition( 2 ) );
        // startTransition has already crossed state 1, so the walk sits between 1 and 2.
        EXPECT_EQ( 1, runner.transition.pathState );
        EXPECT_EQ( 2, runner.transition.nextState );
        driver.runUntilRest();
        ASSERT_TRUE( runner.startTransition( 0 ) );
        driver.runUntilRest();
        EXPECT_EQ( join( { entering( 2, 2u ), leaving( 2, 2u ) } ), driver.log );
        EXPECT_EQ( 0, runner.currentState );
    }

    TEST_F( FrameworkTree, RedirectionWhileEntering )
    {
        // Step 105 never finishes until the tree is sent back.
        driver.step = []( const StateTreeTransition& transition ) { return transition.stepId != 105u; };
        ASSERT_TRUE( runner.startTransition( 3 ) );
        // The Driver logs +100 to +105 and stops at 105; state 1 is not active until all of its
        // steps are done.
        driver.runFrame();
        EXPECT_EQ( entering( 1, 6u ), driver.log );
        EXPECT_TRUE( runner.isStateActive( 0 ) );
        EXPECT_FALSE( runner.isStateActive( 1 ) );

        // The walk turns around in place: it now heads from 1 to 0, starting with 104, the last
        // step that finished.
        ASSERT_TRUE( runner.startTransition( 0 ) );
        EXPECT_EQ( 2u, runner.transition.transitionCount );
        EXPECT_EQ( 1, runner.transition.pathState );
        EXPECT_EQ( 0, runner.transition.nextState );
        EXPECT_EQ( 104u, runner.transition.stepId );
        driver.log.clear();
        driver.runUntilRest();
        // Step 105 never reported done, so it is not shut down.
        EXPECT_EQ( leaving( 1, 5u ), driver.log );
        EXPECT_EQ( 0, runner.currentState );
    }

    TEST_F( FrameworkTree, RedirectionOnTheFirstStepOfAStateEndsAtOnce )
    {
        // No step has finished yet, so turning back has nothing to undo and the tree is at rest at
        // once.
        ASSERT_TRUE( runner.startTransition( 3 ) );
        ASSERT_NE( nullptr, runner.getActiveTransition() );
        ASSERT_TRUE( runner.startTransition( 0 ) );
        EXPECT_EQ( 0, runner.currentState );
        EXPECT_EQ( nullptr, runner.getActiveTransition() );
    }

    TEST_F( FrameworkTree, RedirectionWhileLeaving )
    {
        ASSERT_TRUE( runner.startTransition( 3 ) );
        driver.runUntilRest();

        driver.log.clear();
        driver.step = []( const StateTreeTransition& transition ) { return transition.stepId != 301u; };
        ASSERT_TRUE( runner.startTransition( 0 ) );
        // Leaving 3 stops at 301, so 302 and 303 are shut down while 300 and 301 remain up.
        driver.runFrame();
        EXPECT_EQ( ( std::vector< std::string >{ "-303", "-302", "-301" } ), driver.log );  // 301 is stuck
        // The state being left no longer counts as active.
        EXPECT_FALSE( runner.isStateActive( 3 ) );
        EXPECT_TRUE( runner.isStateActive( 2 ) );

        driver.log.clear();
        driver.step = {};
        ASSERT_TRUE( runner.startTransition( 3 ) );
        // Heading back into 3 resumes at 302, the first step after those still up.
        EXPECT_EQ( 302u, runner.transition.stepId );
        driver.runUntilRest();
        // 301 counts as still up: the walk continues with the start-up of the steps after it.
        EXPECT_EQ( ( std::vector< std::string >{ "+302", "+303" } ), driver.log );
        EXPECT_EQ( 3, runner.currentState );
    }

    TEST_F( FrameworkTree, RedirectionAlongTheSameWayOrToTheSameTarget )
    {
        ASSERT_TRUE( runner.startTransition( 3 ) );
        ASSERT_NE( nullptr, runner.getActiveTransition() );
        // Step 100 is advanced here, outside the Driver, so the Driver never logs it; that is why
        // the log at the end is one entry short of the full way down.
        runner.advanceStep();

        const StateTreeTransition before = runner.transition;
        EXPECT_TRUE( runner.startTransition( 3 ) );
        EXPECT_EQ( before.transitionCount, runner.transition.transitionCount );
        // The same target changes nothing, not even a byte of the transition.
        EXPECT_EQ( 0, memcmp( &before, &runner.transition, sizeof( before ) ) );

        // State 1 is on the way to 2 as well: the walk goes on unchanged.
        EXPECT_TRUE( runner.startTransition( 2 ) );
        EXPECT_EQ( before.transitionCount + 1u, runner.transition.transitionCount );
        EXPECT_EQ( 2, runner.transition.targetState );
        EXPECT_EQ( before.stepId, runner.transition.stepId );
        driver.runUntilRest();
        EXPECT_EQ( 2, runner.currentState );
        EXPECT_EQ( join( { entering( 1, 32u ), entering( 2, 25u ) } ).size() - 1u, driver.log.size() );
    }

    // At rest only the root is stable; 1 is not even active.
    TEST_F( FrameworkTree, StableStates )
    {
        EXPECT_TRUE( runner.isStateStable( 0 ) );
        EXPECT_FALSE( runner.isStateStable( 1 ) );

        driver.step = []( const StateTreeTransition& transition ) { return transition.stepId != 200u; };
        ASSERT_TRUE( runner.startTransition( 3 ) );
        driver.runFrame();
        // Entering state 2: 1 and its ancestors stay up.
        EXPECT_TRUE( runner.isStateStable( 0 ) );
        EXPECT_TRUE( runner.isStateStable( 1 ) );
        EXPECT_FALSE( runner.isStateStable( 2 ) );

        driver.step = []( const StateTreeTransition& transition ) { return transition.stepId != 310u; };
        driver.runUntilRest();
        driver.step = []( const StateTreeTransition& transition ) { return transition.stepId != 300u; };
        // Leaving 3 stops at its last shutdown step, 300.
        ASSERT_TRUE( runner.startTransition( 4 ) );
        driver.runFrame();
        // Leaving 3 on the way to 4: only the common ancestor (the root) stays.
        EXPECT_TRUE( runner.isStateStable( 0 ) );
        EXPECT_FALSE( runner.isStateStable( 1 ) );
        EXPECT_FALSE( runner.isStateStable( 2 ) );
        // 2 is still active but no longer stable, since the walk to 4 will leave it.
        EXPECT_TRUE( runner.isStateActive( 2 ) );
        EXPECT_FALSE( runner.isStateStable( -1 ) );
    }

    TEST( StateTree, Validity )
    {
        EXPECT_FALSE( StateTree::isValid( nullptr ) );
        StateTree runner;
        EXPECT_TRUE( StateTree::isValid( &runner ) );

        TestTree tree = makeFrameworkTree();
        ASSERT_TRUE( runner.create( &tree.definition ) );
        EXPECT_TRUE( StateTree::isValid( &runner ) );
        ASSERT_TRUE( runner.startTransition( 3 ) );
        EXPECT_TRUE( StateTree::isValid( &runner ) );

        // Each copy breaks one field: a step id that does not belong to the state, a next state
        // that is not next to the root, a step index equal to state 1's step count of 32 (valid
        // indices are 0 to 31), and a target outside the five states.
        StateTree broken = runner;
        broken.transition.stepId = 7u;
        EXPECT_FALSE( StateTree::isValid( &broken ) );
        broken = runner;
        broken.transition.nextState = 2;  // not a neighbour of the root
        EXPECT_FALSE( StateTree::isValid( &broken ) );
        broken = runner;
        broken.transition.stepIndex = 32;
        EXPECT_FALSE( StateTree::isValid( &broken ) );
        broken = runner;
        broken.transition.targetState = 9;
        EXPECT_FALSE( StateTree::isValid( &broken ) );
    }

    TEST_F( FrameworkTree, DestroyOutsideTheRootReports )
    {
        // Destroy at rest prints nothing; the runner is then created again for the second check.
        EXPECT_EQ( "", captureOutput( [ & ] { runner.destroy(); } ) );

        ASSERT_TRUE( runner.create( &tree.definition ) );
        ASSERT_TRUE( runner.startTransition( 3 ) );
        // Destroy in the middle of a walk reports it and still resets the definition, state and
        // transition count.
        EXPECT_EQ( "State Tree was not finished completely!\n", captureOutput( [ & ] { runner.destroy(); } ) );
        EXPECT_EQ( nullptr, runner.pDefinition );
        EXPECT_EQ( 0, runner.currentState );
        EXPECT_EQ( 0u, runner.transition.transitionCount );
    }

    TEST( StateTree, TraceInformationAtVerboseLevel )
    {
        TestTree tree( { -1, 0 }, { 0u, 2u } );
        const char* const stateNames[] = { "Root", "Up" };
        // Step names are indexed by step id, so the array needs 102 entries to reach ids 100 and
        // 101.
        std::vector< const char* > stepNames( 102u, "?" );
        stepNames[ 100 ] = "First";
        stepNames[ 101 ] = "Second";
        const StateTreeTraceInfo info = { "Tree", stateNames, stepNames.data() };

        StateTree runner;
        ASSERT_TRUE( runner.create( &tree.definition ) );
        runner.setTraceInfo( &info );
        Driver driver{ &runner, {}, {} };

        // The level is restored afterwards so later tests trace at the usual threshold.
        const int32_t level = getTraceLevel();
        setTraceLevel( TraceLevel_Verbose );
        const std::string output = captureOutput(
            [ & ]
            {
                runner.startTransition( 1 );
                driver.runUntilRest();
            } );
        setTraceLevel( level );
        // current is '<invalid>' when the transition starts because currentState is -1 during the
        // walk.
        EXPECT_EQ( "[Tree] started transition from 'Root' to 'Up' (current='<invalid>')!\n"
                   "[Tree] 'First' (up)!\n"
                   "[Tree] 'Second' (up)!\n"
                   "[Tree] finished transition from 'Root' to 'Up' (current='Up')!\n",
                   output );

        // At the default threshold the lines are dropped.
        EXPECT_EQ( "", captureOutput(
                           [ & ]
                           {
                               runner.startTransition( 0 );
                               driver.runUntilRest();
                           } ) );
    }
}
