/*
 * Tests ServerFsm, a stack of states that are run through Enter, Execute and Exit one handler step
 * per update, using a three-state table and a Machine that records every handler call. A triggered
 * condition picks a transition from the top state's table. A switch exits the stacked states from
 * the top down and then enters its target, a push puts a state on top, and a pop exits the top
 * state only. A TraceRecorder catches the Info lines the machine writes for triggers, first calls
 * and conditions it does not handle.
 */
#include "vx_island/sources/global/server_fsm.h"

#include "gameframework_testsupport/sources/global/framework_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Three states: A (3 steps) can switch to C, push B or pop; B (1 step) can switch to A or C; C (2 steps).
        const ServerFsmTransition s_aTransitions[] = {
            { 0u, 1u, ServerFsmTransitionKind_Push, "toB" },
            { 1u, 2u, ServerFsmTransitionKind_Switch, "toC" },
            { 2u, 0u, ServerFsmTransitionKind_Pop, "pop" },
        };
        // Entries read as condition, target state index, kind and the name that traces print; B
        // answers condition 1 like A, but with its own switch.
        const ServerFsmTransition s_bTransitions[] = {
            { 1u, 2u, ServerFsmTransitionKind_Switch, "bToC" },
            { 3u, 0u, ServerFsmTransitionKind_Switch, "bToA" },
        };
        const ServerFsmTransition s_cTransitions[] = {
            { 1u, 2u, ServerFsmTransitionKind_Switch, "cToC" },
        };
        // Each state gives its transitions, their count, its number of steps and its name; the
        // position in this array is the state number that transitions and stackStates use.
        const ServerFsmState s_states[] = {
            { s_aTransitions, 3u, 3u, "A" },
            { s_bTransitions, 2u, 1u, "B" },
            { s_cTransitions, 1u, 2u, "C" },
        };

        // Records every handler call as "<state>:<phase>#<step><*: first call>" and answers what the test says.
        struct Machine
        {
            ServerFsm fsm;
            std::vector< std::string > calls;
            std::function< bool( uint64_t state, uint32_t phase, uint64_t step, bool firstCall ) > answer;

            // The Machine itself is the owner that create hands back to handle as pOwner.
            Machine() { fsm.create( this, &Machine::handle, s_states, 3u ); }

            static bool handle( void* pOwner, uint64_t state, uint32_t phase, uint64_t parameter, uint64_t step,
                                bool firstCall )
            {
                Machine* pMachine = static_cast< Machine* >( pOwner );
                // Every update passes 77, so any other parameter means it was not forwarded.
                EXPECT_EQ( 77u, parameter );
                pMachine->calls.push_back( std::string( s_states[ state ].pName ) + ":" +
                                           getServerFsmPhaseName( phase ) + "#" + std::to_string( step ) +
                                           ( firstCall ? "*" : "" ) );
                // Without an answer every step reports done, so the machine moves on by one step
                // per update.
                return pMachine->answer ? pMachine->answer( state, phase, step, firstCall ) : true;
            }

            void update( uint32_t count = 1u )
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    fsm.update( 77u );
                }
            }

            std::vector< uint64_t > stackStates() const
            {
                std::vector< uint64_t > states;
                // Reads fsm.stack from index 0 up to depth, so the first state entered comes
                // first.
                for( uint64_t index = 0u; index < fsm.depth; ++index )
                {
                    states.push_back( fsm.stack[ index ].state );
                }
                return states;
            }
        };

        std::vector< std::string > textsOf( const test::TraceRecorder& recorder )
        {
            std::vector< std::string > texts;
            for( const test::TraceRecorder::Text& text : recorder.texts )
            {
                // Every line the machine writes is expected at Info level.
                EXPECT_EQ( TraceLevel_Info, text.level );
                texts.push_back( text.text );
            }
            return texts;
        }
    }

    TEST( ServerFsm, EntersStateZeroStepByStepThenExecutes )
    {
        Machine machine;
        test::TraceRecorder recorder;
        // Five updates give three Enter steps, 0 to 2, then Execute at the last step, which the
        // fifth update repeats without a first call.
        machine.update( 5u );
        const std::vector< std::string > expectedCalls = { "A:Enter#0*", "A:Enter#1*", "A:Enter#2*", "A:Execute#2*",
                                                           "A:Execute#2" };
        EXPECT_EQ( expectedCalls, machine.calls );
        // Only first calls write a line, so the fifth update adds none.
        const std::vector< std::string > expectedTexts = {
            "FSM:        'A'::Enter #0\n\n",
            "FSM:        'A'::Enter #1\n\n",
            "FSM:        'A'::Enter #2\n\n",
            "FSM:        'A'::Execute #2\n\n",
        };
        EXPECT_EQ( expectedTexts, textsOf( recorder ) );
    }

    TEST( ServerFsm, AStepThatIsNotDoneIsCalledAgainWithoutItsFirstCall )
    {
        Machine machine;
        int pending = 2;
        machine.answer = [ & ]( uint64_t, uint32_t phase, uint64_t step, bool )
        { return !( phase == ServerFsmPhase_Enter && step == 2u && pending-- > 0 ); };
        test::TraceRecorder recorder;
        machine.update( 6u );
        const std::vector< std::string > expected = { "A:Enter#0*", "A:Enter#1*", "A:Enter#2*",
                                                      "A:Enter#2",  "A:Enter#2",  "A:Execute#2" };
        EXPECT_EQ( expected, machine.calls ) << "an Execute after a repeated step starts without the first call";
        EXPECT_EQ( 3u, textsOf( recorder ).size() );
    }

    TEST( ServerFsm, ASwitchLeavesFromTheStepReachedThenEntersTheTarget )
    {
        Machine machine;
        machine.answer = []( uint64_t, uint32_t phase, uint64_t step, bool )
        { return !( phase == ServerFsmPhase_Enter && step == 1u ); };
        // Enter step 1 never reports done, so A stays on it.
        machine.update( 2u );  // A's step 1 is not done
        machine.answer = nullptr;
        machine.calls.clear();
        test::TraceRecorder recorder;
        machine.fsm.triggerCondition( 1u );
        machine.update( 4u );
        // The exit starts at step 1, the one reached, and counts down to 0 before C is entered.
        const std::vector< std::string > expected = { "A:Exit#1*", "A:Exit#0*", "C:Enter#0*", "C:Enter#1*" };
        EXPECT_EQ( expected, machine.calls );
        EXPECT_EQ( "FSM:  triggered 'toC'\n", textsOf( recorder ).front() );
        EXPECT_EQ( std::vector< uint64_t >{ 2u }, machine.stackStates() );
    }

    TEST( ServerFsm, ASwitchLeavesStatesOneByOneFromTheTop )
    {
        Machine machine;
        machine.update( 4u );  // A executing
        machine.fsm.triggerCondition( 0u );
        machine.update( 2u );  // B pushed and entered
        EXPECT_EQ( ( std::vector< uint64_t >{ 0u, 1u } ), machine.stackStates() );
        machine.calls.clear();
        machine.fsm.triggerCondition( 1u );
        machine.update( 6u );
        // B has one step, so it exits at 0; A, which had reached Execute, exits from its last
        // step, 2.
        const std::vector< std::string > expected = { "B:Exit#0*", "A:Exit#2*",  "A:Exit#1*",
                                                      "A:Exit#0*", "C:Enter#0*", "C:Enter#1*" };
        EXPECT_EQ( expected, machine.calls );
    }

    TEST( ServerFsm, ASwitchToAStateOnTheStackLeavesItAndEntersItAgain )
    {
        Machine machine;
        machine.update( 4u );
        machine.fsm.triggerCondition( 0u );
        machine.update( 2u );
        machine.calls.clear();
        machine.fsm.triggerCondition( 3u );  // B switches to A, which lies below it
        machine.update( 6u );
        // The target A is entered again from step 0 after the whole stack has been left.
        const std::vector< std::string > expected = { "B:Exit#0*", "A:Exit#2*",  "A:Exit#1*",
                                                      "A:Exit#0*", "A:Enter#0*", "A:Enter#1*" };
        EXPECT_EQ( expected, machine.calls );
        EXPECT_EQ( std::vector< uint64_t >{ 0u }, machine.stackStates() );
    }

    TEST( ServerFsm, APopLeavesTheTopStateOnly )
    {
        Machine machine;
        machine.update( 4u );
        machine.fsm.triggerCondition( 2u );
        machine.calls.clear();
        machine.update( 4u );
        // Three updates exit A; the fourth finds the stack empty and calls nothing.
        const std::vector< std::string > expected = { "A:Exit#2*", "A:Exit#1*", "A:Exit#0*" };
        EXPECT_EQ( expected, machine.calls );
        EXPECT_TRUE( machine.fsm.isEmpty() );
        EXPECT_EQ( nullptr, machine.fsm.pRunningTransition );
    }

    TEST( ServerFsm, TheSameTargetTwiceIsIgnoredWithoutATrace )
    {
        Machine machine;
        machine.update( 4u );
        test::TraceRecorder recorder;
        machine.fsm.triggerCondition( 1u );
        machine.fsm.triggerCondition( 1u );
        // The second trigger names the pending transition again and writes nothing.
        EXPECT_EQ( std::vector< std::string >{ "FSM:  triggered 'toC'\n" }, textsOf( recorder ) );
        machine.update();
        // After one update toC is running rather than pending, so triggering it again leaves
        // pPendingTransition null.
        machine.fsm.triggerCondition( 1u );  // running now
        EXPECT_EQ( nullptr, machine.fsm.pPendingTransition );
        EXPECT_EQ( 2u, textsOf( recorder ).size() ) << "only the exit line of the update";
    }

    TEST( ServerFsm, AConditionTheStateDoesNotHandleIsReported )
    {
        Machine machine;
        test::TraceRecorder recorder;
        // create puts no state on the stack; only the first update enters state 0.
        machine.fsm.triggerCondition( 0u );  // nothing on the stack yet: ignored
        EXPECT_TRUE( recorder.texts.empty() );
        machine.update( 4u );
        recorder.texts.clear();
        machine.fsm.triggerCondition( 9u );
        // Condition 9 matches none of A's transitions.
        EXPECT_EQ( std::vector< std::string >{ "FSM:  State A does not handle Condition 9.\n" }, textsOf( recorder ) );
        EXPECT_EQ( nullptr, machine.fsm.pPendingTransition );
    }

    TEST( ServerFsm, ANewTransitionReplacesTheRunningOne )
    {
        Machine machine;
        machine.update( 4u );
        machine.fsm.triggerCondition( 1u );  // toC: runs while A is left
        machine.update();
        test::TraceRecorder recorder;
        machine.fsm.triggerCondition( 0u );  // toB replaces it
        machine.update();
        const std::vector< std::string > texts = textsOf( recorder );
        ASSERT_LE( 2u, texts.size() );
        EXPECT_EQ( "FSM:  triggered 'toB'\n", texts[ 0 ] );
        // toC had started leaving A; toB takes its place, and the trace reports toC as aborted.
        EXPECT_EQ( "Aborting Transition toC for toB\n", texts[ 1 ] );
        EXPECT_EQ( ( std::vector< uint64_t >{ 0u, 1u } ), machine.stackStates() )
            << "B lies on A, which keeps its exit phase";
        // A keeps its Exit phase under B.
        EXPECT_EQ( uint32_t( ServerFsmPhase_Exit ), machine.fsm.stack[ 0 ].phase );
    }

    TEST( ServerFsm, NoMoreStatesThanTheStackHolds )
    {
        // S has one step and one transition, which pushes S again on condition 0.
        const ServerFsmTransition pushSelf[] = { { 0u, 0u, ServerFsmTransitionKind_Push, "again" } };
        const ServerFsmState states[] = { { pushSelf, 1u, 1u, "S" } };
        ServerFsm fsm;
        int calls = 0;
        struct Owner
        {
            ServerFsm* pFsm;
            int* pCalls;
        } owner{ &fsm, &calls };
        fsm.create(
            &owner,
            []( void* pOwner, uint64_t, uint32_t phase, uint64_t, uint64_t, bool ) -> bool
            {
                Owner* pData = static_cast< Owner* >( pOwner );
                ++*pData->pCalls;
                if( phase == ServerFsmPhase_Execute )
                {
                    // Each Execute triggers one more push of S.
                    pData->pFsm->triggerCondition( 0u );
                }
                return true;
            },
            states, 1u );
        test::TraceRecorder recorder;
        for( int index = 0; index < 20; ++index )
        {
            fsm.update( 0u );
        }
        // Pushes stop at StackCapacity, while the handler still runs once per update, 20 calls in
        // all.
        EXPECT_EQ( ServerFsm::StackCapacity, fsm.depth );
        EXPECT_EQ( 20, calls );
    }

    TEST( ServerFsm, LongNamesAreCutInTheTraceBuffer )
    {
        const std::string longName( 300u, 'n' );
        // One state with no transitions and one step, so a single update writes a single Enter
        // line carrying the 300-character name.
        const ServerFsmState states[] = { { nullptr, 0u, 1u, longName.c_str() } };
        ServerFsm fsm;
        fsm.create(
            nullptr, []( void*, uint64_t, uint32_t, uint64_t, uint64_t, bool ) { return true; }, states, 1u );
        test::TraceRecorder recorder;
        fsm.update( 0u );
        ASSERT_EQ( 1u, recorder.texts.size() );
        EXPECT_EQ( 256u, recorder.texts[ 0 ].text.size() ) << "255 characters and the line break";
    }
}
