/*
 * Checks the island server state machine through a ServerFsm whose handler records each call as
 * "<state>:<phase>#<step>" and returns what a per-test callback decides. Tests either place the
 * machine directly into a state's Execute phase or let it run from Start, then fire conditions and
 * drive updates with settle or run. They check each state's transition table with its names and
 * traces, the order of enter and exit steps, including unwinding from a failed enter step,
 * re-entering the current state, and how a second or an external condition is handled. The last
 * two tests check the version thresholds that decide whether an island is regenerated or its
 * stored header is played on.
 */
#include "vx_island/sources/global/island_fsm.h"

#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // An island machine whose handler records "<state>:<phase>#<step>" and answers what the test says.
        struct IslandMachine
        {
            ServerFsm fsm;
            std::vector< std::string > calls;
            // Optional; while empty the handler answers true for every call.
            std::function< bool( IslandMachine&, uint64_t state, uint32_t phase, uint64_t step ) > answer;

            // Registers this object as the owner, which handle casts back from void*.
            IslandMachine() { createIslandFsm( &fsm, this, &IslandMachine::handle ); }

            // The unnamed uint64_t and bool arguments are ignored; the answer's result goes back
            // to the machine, and the failure test returns false to stop at an enter step.
            static bool handle( void* pOwner, uint64_t state, uint32_t phase, uint64_t, uint64_t step, bool )
            {
                IslandMachine* pMachine = static_cast< IslandMachine* >( pOwner );
                pMachine->calls.push_back( std::string( getIslandFsmStates()[ state ].pName ) + ":" +
                                           getServerFsmPhaseName( phase ) + "#" + std::to_string( step ) );
                return pMachine->answer ? pMachine->answer( *pMachine, state, phase, step ) : true;
            }

            // Puts the machine into the state's Execute phase as if it had got there.
            void placeIn( uint64_t state )
            {
                // Any pending or running transition is discarded and the stack holds just this
                // state at Execute step 0, so no enter steps are recorded.
                fsm.pPendingTransition = nullptr;
                fsm.pRunningTransition = nullptr;
                fsm.depth = 1u;
                fsm.stack[ 0 ] = ServerFsmStackEntry{ state, ServerFsmPhase_Execute, 0u, false };
            }

            // Updates until no transition is pending or running (at most limit updates).
            void settle( uint32_t limit = 64u )
            {
                // The limit keeps a machine that never settles from looping forever; the loop
                // returns as soon as no transition is pending or running.
                for( uint32_t index = 0u; index < limit; ++index )
                {
                    fsm.update( 0u );
                    if( fsm.pPendingTransition == nullptr && fsm.pRunningTransition == nullptr )
                    {
                        return;
                    }
                }
            }

            // Runs exactly count updates whether or not transitions are done, so a test can match
            // the recorded calls one for one.
            void run( uint32_t count )
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    fsm.update( 0u );
                }
            }

            // -1 stands for an empty stack and can never equal a state index.
            int64_t top() const { return fsm.depth == 0u ? -1 : int64_t( fsm.getTop()->state ); }
        };
    }  // namespace

    TEST( IslandFsm, EveryStateTakesItsTransitions )
    {
        // A negative target cannot be a state, so it marks a condition that state ignores.
        constexpr int64_t Unchanged = -1;
        struct Case
        {
            uint32_t state;
            uint32_t condition;
            int64_t target;  // Unchanged: the state does not handle the condition
            const char* pName;
        };
        const Case cases[] = {
            { IslandFsmState_Start, IslandFsmCondition_Done, IslandFsmState_LoadIslandContainer, "loading save game" },
            { IslandFsmState_Start, IslandFsmCondition_Stop, IslandFsmState_Stopped, "stop server" },
            { IslandFsmState_Start, IslandFsmCondition_Failed, Unchanged, nullptr },
            { IslandFsmState_LoadIslandContainer, IslandFsmCondition_Done, IslandFsmState_LoadIslandHeader,
              "container loaded" },
            { IslandFsmState_LoadIslandContainer, IslandFsmCondition_Failed, IslandFsmState_Error,
              "container load failed" },
            { IslandFsmState_LoadIslandContainer, IslandFsmCondition_Stop, IslandFsmState_UnloadContainer,
              "stop server" },
            { IslandFsmState_LoadIslandHeader, IslandFsmCondition_Done, IslandFsmState_LoadIslandTheme,
              "save game loaded" },
            { IslandFsmState_LoadIslandHeader, IslandFsmCondition_Generate, IslandFsmState_LoadIslandGeneratorTheme,
              "generate new island" },
            { IslandFsmState_LoadIslandHeader, IslandFsmCondition_Failed, IslandFsmState_Error,
              "save game load failed" },
            { IslandFsmState_LoadIslandHeader, IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, "stop server" },
            { IslandFsmState_LoadIslandHeader, IslandFsmCondition_LoadWorld, Unchanged, nullptr },
            { IslandFsmState_LoadIslandTheme, IslandFsmCondition_Done, IslandFsmState_InitDungeonEditor,
              "island theme loaded" },
            { IslandFsmState_LoadIslandTheme, IslandFsmCondition_Failed, IslandFsmState_Error,
              "island theme load failed" },
            { IslandFsmState_LoadIslandTheme, IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, "stop server" },
            { IslandFsmState_InitDungeonEditor, IslandFsmCondition_Done, IslandFsmState_Playing,
              "dungeon editor initialized" },
            { IslandFsmState_InitDungeonEditor, IslandFsmCondition_Failed, IslandFsmState_Error,
              "dungeon editor initialization failed" },
            { IslandFsmState_InitDungeonEditor, IslandFsmCondition_Stop, IslandFsmState_UnloadContainer,
              "stop server" },
            { IslandFsmState_LoadIslandGeneratorTheme, IslandFsmCondition_Done, IslandFsmState_GenerateIsland,
              "theme loaded" },
            { IslandFsmState_LoadIslandGeneratorTheme, IslandFsmCondition_Failed, IslandFsmState_Error,
              "island theme load failed" },
            { IslandFsmState_LoadIslandGeneratorTheme, IslandFsmCondition_Stop, IslandFsmState_UnloadContainer,
              "stop server" },
            { IslandFsmState_GenerateIsland, IslandFsmCondition_Done, IslandFsmState_LoadIslandHeader,
              "island generated" },
            { IslandFsmState_GenerateIsland, IslandFsmCondition_Failed, IslandFsmState_Error,
              "island generation failed" },
            { IslandFsmState_GenerateIsland, IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, "stop server" },
            { IslandFsmState_Playing, IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, "stop server" },
            { IslandFsmState_Playing, IslandFsmCondition_LoadWorld, IslandFsmState_LoadIslandHeader, "load world" },
            { IslandFsmState_Playing, IslandFsmCondition_Generate, IslandFsmState_LoadIslandGeneratorTheme,
              "start generating island" },
            { IslandFsmState_Playing, IslandFsmCondition_Failed, IslandFsmState_Error, "error while play" },
            { IslandFsmState_Playing, IslandFsmCondition_Done, Unchanged, nullptr },
            { IslandFsmState_Error, IslandFsmCondition_Done, IslandFsmState_UnloadContainer, "error not handled" },
            { IslandFsmState_Error, IslandFsmCondition_Stop, IslandFsmState_UnloadContainer, "stop server" },
            { IslandFsmState_UnloadContainer, IslandFsmCondition_Done, IslandFsmState_Stopped, "shutdown" },
            { IslandFsmState_UnloadContainer, IslandFsmCondition_Stop, IslandFsmState_Stopped, "already stopped" },
            { IslandFsmState_UnloadContainer, IslandFsmCondition_Failed, Unchanged, nullptr },
            { IslandFsmState_Stopped, IslandFsmCondition_Done, IslandFsmState_Stopped, "error not handled" },
            { IslandFsmState_Stopped, IslandFsmCondition_Stop, IslandFsmState_Stopped, "stop server" },
            { IslandFsmState_Stopped, IslandFsmCondition_Generate, Unchanged, nullptr },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( std::to_string( entry.state ) + " / " + std::to_string( entry.condition ) );
            // A fresh machine per case, so no calls, pending transition or stack from an earlier
            // case carry over.
            IslandMachine machine;
            machine.placeIn( entry.state );
            // Made before the trigger so it captures the trigger's trace line.
            test::TraceRecorder traces;
            machine.fsm.triggerCondition( entry.condition );
            const std::string stateName = getIslandFsmStates()[ entry.state ].pName;
            if( entry.target == Unchanged )
            {
                EXPECT_EQ( nullptr, machine.fsm.pPendingTransition );
                // The trace names the state and prints the condition as a number.
                EXPECT_TRUE( traces.contains( "IslandFSM:  State " + stateName + " does not handle Condition " +
                                              std::to_string( entry.condition ) + ".\n" ) );
                // Settling with nothing pending must leave the state where it was.
                machine.settle();
                EXPECT_EQ( int64_t( entry.state ), machine.top() );
                continue;
            }
            ASSERT_NE( nullptr, machine.fsm.pPendingTransition );
            EXPECT_STREQ( entry.pName, machine.fsm.pPendingTransition->pName );
            EXPECT_TRUE( traces.contains( std::string( "IslandFSM:  triggered '" ) + entry.pName + "'\n" ) );
            // Calls made before the transition are dropped, so the first call left is the first
            // one the transition makes.
            machine.calls.clear();
            machine.settle();
            EXPECT_EQ( entry.target, machine.top() );
            EXPECT_EQ( 1u, machine.fsm.depth );
            // The state was left through its exit step before the target was entered.
            ASSERT_FALSE( machine.calls.empty() );
            // placeIn left the state at step 0, so its exit starts at Exit#0.
            EXPECT_EQ( stateName + ":Exit#0", machine.calls.front() );
        }
    }

    TEST( IslandFsm, NormalLifeRunsFromStartToPlayingWithStepTraces )
    {
        IslandMachine machine;
        // Every Execute phase except Playing's fires Done, so the machine follows the Done chain
        // until it stops in Playing.
        machine.answer = []( IslandMachine& self, uint64_t state, uint32_t phase, uint64_t )
        {
            if( phase == ServerFsmPhase_Execute && state != IslandFsmState_Playing )
            {
                self.fsm.triggerCondition( IslandFsmCondition_Done );
            }
            return true;
        };
        test::TraceRecorder traces;
        // The updates are only counted, not checked one by one; 100 is enough to reach Playing and
        // stay there.
        machine.run( 100u );
        EXPECT_EQ( IslandFsmState_Playing, machine.top() );
        // Header's Done leads to the theme, not to generation, so the generator states never
        // appear.
        const std::vector< std::string > entered = {
            "Start:Enter#0",
            "Load Island Container:Enter#0",
            "Load Island Header:Enter#0",
            "Load Island Theme:Enter#0",
            "Init Dungeon Editor:Enter#0",
            "Playing:Enter#0",
        };
        std::vector< std::string > seen;
        for( const std::string& call : machine.calls )
        {
            if( call.find( ":Enter#0" ) != std::string::npos )
            {
                seen.push_back( call );
            }
        }
        EXPECT_EQ( entered, seen );
        // Seven blanks after the prefix; the formatted line keeps its own line feed and the trace adds one.
        ASSERT_FALSE( traces.texts.empty() );
        EXPECT_EQ( "IslandFSM:        'Start'::Enter #0\n\n", traces.texts.front().text );
        // Playing's enter steps are traced up to step 12, and each state left is traced with its
        // exit steps.
        EXPECT_TRUE( traces.contains( "IslandFSM:        'Playing'::Enter #12\n\n" ) );
        EXPECT_TRUE( traces.contains( "IslandFSM:        'Load Island Header'::Exit #0\n\n" ) );
    }

    TEST( IslandFsm, AFailureDuringPlayingEnterRunsTheExitStepsFromTheStepReached )
    {
        IslandMachine machine;
        machine.placeIn( IslandFsmState_Playing );
        // The machine starts in Playing's Enter phase at step 0, so every enter step is run and
        // recorded.
        machine.fsm.stack[ 0 ].phase = ServerFsmPhase_Enter;
        machine.answer = []( IslandMachine& self, uint64_t state, uint32_t phase, uint64_t step )
        {
            // Step 4 fires Failed and answers false, so the enter steps stop at step 4.
            if( state == IslandFsmState_Playing && phase == ServerFsmPhase_Enter && step == 4u )
            {
                self.fsm.triggerCondition( IslandFsmCondition_Failed );
                return false;
            }
            return true;
        };
        test::TraceRecorder traces;
        // Each update makes one handler call: five enter steps, five exit steps and Error's first
        // enter step give exactly 11.
        machine.run( 11u );
        // Exit starts at the step reached, 4, not at the last step, and runs down to 0 before
        // Error is entered.
        const std::vector< std::string > expected = {
            "Playing:Enter#0", "Playing:Enter#1", "Playing:Enter#2", "Playing:Enter#3",
            "Playing:Enter#4", "Playing:Exit#4",  "Playing:Exit#3",  "Playing:Exit#2",
            "Playing:Exit#1",  "Playing:Exit#0",  "Error:Enter#0",
        };
        EXPECT_EQ( expected, machine.calls );
        EXPECT_EQ( IslandFsmState_Error, machine.top() );
    }

    TEST( IslandFsm, ASwitchToTheStateOnTheStackLeavesAndEntersItAgain )
    {
        IslandMachine machine;
        machine.placeIn( IslandFsmState_Stopped );
        test::TraceRecorder traces;
        // Stopped's Stop transition targets Stopped itself, yet the state is left and entered
        // again rather than kept as it is.
        machine.fsm.triggerCondition( IslandFsmCondition_Stop );
        machine.settle();
        const std::vector< std::string > expected = { "Stopped:Exit#0", "Stopped:Enter#0" };
        EXPECT_EQ( expected, machine.calls );
        EXPECT_EQ( IslandFsmState_Stopped, machine.top() );
        // The stack still holds one entry, so the same state is not pushed a second time.
        EXPECT_EQ( 1u, machine.fsm.depth );
    }

    TEST( IslandFsm, ASecondConditionReplacesThePendingOneUnlessItHasTheSameTarget )
    {
        IslandMachine machine;
        machine.placeIn( IslandFsmState_Playing );
        // Failed is left pending with Error as its target.
        machine.fsm.triggerCondition( IslandFsmCondition_Failed );
        {
            test::TraceRecorder traces;
            // Stop leads elsewhere: it replaces Failed.
            machine.fsm.triggerCondition( IslandFsmCondition_Stop );
            EXPECT_STREQ( "stop server", machine.fsm.pPendingTransition->pName );
            EXPECT_EQ( 1u, traces.texts.size() );
        }
        // Placing the machine anew discards the pending Stop before the second part.
        machine.placeIn( IslandFsmState_Error );
        // In Error, Done targets UnloadContainer.
        machine.fsm.triggerCondition( IslandFsmCondition_Done );
        test::TraceRecorder traces;
        // Same target as the pending one: ignored without a trace.
        machine.fsm.triggerCondition( IslandFsmCondition_Stop );
        EXPECT_STREQ( "error not handled", machine.fsm.pPendingTransition->pName );
        EXPECT_TRUE( traces.texts.empty() );
    }

    TEST( IslandFsm, AnExternalStopIsIgnoredOnceStopped )
    {
        IslandMachine machine;
        machine.placeIn( IslandFsmState_Stopped );
        test::TraceRecorder traces;
        // While the machine is in Stopped, the call only writes one trace line, with the condition
        // as a number, and no transition is left pending.
        machine.fsm.triggerExternalCondition( IslandFsmCondition_Stop, IslandFsmCondition_Stop,
                                              IslandFsmState_Stopped );
        EXPECT_EQ( nullptr, machine.fsm.pPendingTransition );
        ASSERT_EQ( 1u, traces.texts.size() );
        EXPECT_EQ( "[Server] External Condition '5' Triggered.\n", traces.texts[ 0 ].text );
        machine.placeIn( IslandFsmState_Playing );
        // The same call from Playing leaves a pending transition to UnloadContainer, just as
        // Playing's own Stop transition would.
        machine.fsm.triggerExternalCondition( IslandFsmCondition_Stop, IslandFsmCondition_Stop,
                                              IslandFsmState_Stopped );
        ASSERT_NE( nullptr, machine.fsm.pPendingTransition );
        EXPECT_EQ( uint64_t( IslandFsmState_UnloadContainer ), machine.fsm.pPendingTransition->targetState );
    }

    TEST( IslandFsm, RegenerationThresholds )
    {
        struct Case
        {
            IslandReference island;
            uint32_t version;
            bool boss;
            bool regenerate;
        };
        // Every threshold is exclusive: at reference {0,0,4,0} version 174614 regenerates and
        // 174615 does not, and at {0,0,4,1} the limit is 184975; other references shown never
        // regenerate without the boss flag.
        const Case cases[] = {
            { { 0u, 0u, 4u, 0u }, 174614u, false, true },
            { { 0u, 0u, 4u, 0u }, 174615u, false, false },
            { { 0u, 0u, 4u, 1u }, 184974u, false, true },
            { { 0u, 0u, 4u, 1u }, 184975u, false, false },
            { { 0u, 0u, 4u, 2u }, 0u, false, false },
            { { 0u, 1u, 4u, 0u }, 0u, false, false },
            { { 0u, 0u, 3u, 1u }, 0u, false, false },
            { { 0u, 0u, 2u, 5u }, 182842u, true, true },
            { { 0u, 0u, 2u, 5u }, 182843u, true, false },
            { { 0u, 0u, 2u, 5u }, 182842u, false, false },
            // Each rule alone suffices.
            { { 0u, 0u, 4u, 0u }, 182000u, true, true },
            { { 0u, 0u, 4u, 1u }, 184000u, true, true },
        };
        for( const Case& entry : cases )
        {
            EXPECT_EQ( entry.regenerate, mustRegenerateIsland( entry.island, entry.version, entry.boss ) )
                << int( entry.island.planetId ) << "/" << int( entry.island.clusterId ) << "/"
                << int( entry.island.islandId ) << " v" << entry.version << " boss " << entry.boss;
        }
    }

    TEST( IslandFsm, AStoredHeaderIsPlayedOnOnlyWithSeedThemeAndACurrentGenerator )
    {
        struct Case
        {
            const char* pName;
            uint64_t seed;
            uint32_t themeCRC;
            uint32_t version;
            // A missing node counts as not being a boss island.
            int node;  // -1: no node in the layout, 0: a plain island, 1: a boss island
            bool generate;
        };
        const Case cases[] = {
            { "usable", 7u, 0x1000u, 189885u, 0, false },
            { "usable without a layout node", 7u, 0x1000u, 189885u, -1, false },
            { "no seed", 0u, 0x1000u, 189885u, 0, true },
            { "no theme", 7u, 0u, 189885u, 0, true },
            { "boss island on an outdated generator", 7u, 0x1000u, 182842u, 1, true },
            { "boss island on the changed generator", 7u, 0x1000u, 182843u, 1, false },
            { "plain island on the same old version", 7u, 0x1000u, 182842u, 0, false },
        };
        // Its first field differs from the references in the regeneration table, yet the boss
        // threshold still applies here.
        const IslandReference island{ 1u, 0u, 2u, 5u };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            IslandHeader header{};
            // Reset first, so the fields not set below keep their reset values.
            header.reset();
            header.islandReference = island;
            header.seed = entry.seed;
            header.themeCRC = entry.themeCRC;
            header.generationVersion = entry.version;
            IslandClusterNode node{};
            node.islandId = island.islandId;
            node.isBossIsland = entry.node == 1;
            EXPECT_EQ( entry.generate, mustGenerateFromHeader( header, island, entry.node < 0 ? nullptr : &node ) );
        }
        // The island-specific thresholds apply as well.
        IslandHeader header{};
        header.reset();
        header.seed = 7u;
        header.themeCRC = 0x1000u;
        header.generationVersion = 174614u;
        // The reference differs from the table's {0,0,4,0} only in its first field, and version
        // 174614 still forces generation despite a seed, a theme and no node.
        EXPECT_TRUE( mustGenerateFromHeader( header, IslandReference{ 1u, 0u, 4u, 0u }, nullptr ) );
    }
}  // namespace quor
