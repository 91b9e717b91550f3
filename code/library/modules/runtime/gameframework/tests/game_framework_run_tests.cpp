/*
 * Tests a full framework run end to end. FrameworkRun builds a context with a temporary trace
 * folder, a fake application and arguments, and initializes it; test::runFrames then pumps frames
 * until the run is over, while a TraceRecorder captures the trace lines. Expected step lines are
 * built from the framework's own state tree definition through getStateSteps and appendSteps, so
 * the order checks follow whatever steps the tree lists. getStepLines drops "Step took" reports
 * and back-to-back repeats, so only the order is compared. Further cases cover the trace file,
 * step counts, retried and slow steps, early quit, fatal errors and the process-wide run entry.
 */
#include "gameframework/sources/global/game_framework.h"

#include "gameframework_testsupport/sources/global/framework_test_support.h"
#include "gameframework/sources/global/fatal_error.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // A state's steps as the framework's own tree lists them, in the order they come up.
        std::vector< uint64_t > getStateSteps( GameFrameworkState state )
        {
            // The tree's step lists are indexed by the state enum value; the copy spans stepCount
            // ids from pStepIds, so a state with no steps gives an empty vector.
            const StateStepList& list = getGameFrameworkStateTreeDefinition()->pStepLists[ state ];
            return std::vector< uint64_t >( list.pStepIds, list.pStepIds + list.stepCount );
        }

        // Matches the framework's step trace format, so with kind "Initialize" and id 2 the line
        // reads "[GameFramework] Initialize '<name of step 2>' - #2" plus a newline.
        std::string stepLine( const char* pKind, uint64_t stepId )
        {
            return std::string( "[GameFramework] " ) + pKind + " '" + getFrameworkStepName( stepId ) + "' - #" +
                   std::to_string( stepId ) + "\n";
        }

        void appendSteps( std::vector< std::string >* pLines, const char* pKind, const std::vector< uint64_t >& steps,
                          bool reverse )
        {
            for( size_t index = 0u; index < steps.size(); ++index )
            {
                // With reverse set, index 0 maps to the last step, so three steps are taken at
                // positions 2, 1, 0, the order in which shutdown runs.
                pLines->push_back( stepLine( pKind, steps[ reverse ? steps.size() - 1u - index : index ] ) );
            }
        }

        // A framework run in its own trace file; its configuration file beside the test program is removed after.
        struct FrameworkRun
        {
            // Members are built in declaration order, so name, folder and configFile exist before
            // arguments reads folder and before the constructor body hands name.c_str() to
            // initialize.
            std::string name;  // the context keeps a pointer to it
            test::TempFolder folder;
            // Removes, on destruction, the configuration file named after the program in the test
            // executable's directory.
            test::ScopedFileRemoval configFile;
            test::FakeApplication application;
            test::Arguments arguments;
            // Declared last, so it is destroyed first, before the name, application and arguments
            // it points to.
            std::unique_ptr< GameFramework > pContext = test::makeFramework();

            FrameworkRun( const std::string& programName, std::vector< std::string > extraArguments = {} )
                : name( programName ), configFile( test::getExecutableDirectory() + programName + ".cfg" ),
                  arguments( makeArguments( folder, std::move( extraArguments ) ) )
            {
                // This only prepares the context; no step runs until test::runFrames is called.
                GameFramework::initialize( pContext.get(), arguments.count(), arguments.data(), name.c_str(),
                                           &application );
            }

            static std::vector< std::string > makeArguments( const test::TempFolder& folder,
                                                             std::vector< std::string > extra )
            {
                // "-log" with a path in the temporary folder sends the trace file there; the trace
                // test expects the file at that path plus ".log".
                std::vector< std::string > result = { "program", "-log", folder / "trace" };
                // Extra arguments come after the log option, so once "-log" and its value are
                // stripped the application sees "program" followed by the extras.
                result.insert( result.end(), extra.begin(), extra.end() );
                return result;
            }
        };

    }

    namespace
    {
        // The step lines in order. Steps that start or join threads (task and file systems) may take long enough
        // to be reported, and a step that waits for a command (the package mount) is called again: the order is
        // what counts here.
        std::vector< std::string > getStepLines( const test::TraceRecorder& recorder )
        {
            std::vector< std::string > steps;
            for( const std::string& text : recorder.withPrefix( "[GameFramework] " ) )
            {
                // rfind at position 0 only matches at the start, making this a prefix test; a line
                // equal to the one kept just before is skipped, so only consecutive repeats
                // collapse.
                if( text.rfind( "[GameFramework] Step took ", 0u ) != 0u && ( steps.empty() || steps.back() != text ) )
                {
                    steps.push_back( text );
                }
            }
            return steps;
        }
    }

    TEST( GameFrameworkRun, EntersEveryStateInListOrderAndLeavesInReverse )
    {
        // Created before the run so the lines traced during initialize are caught too.
        test::TraceRecorder recorder;
        FrameworkRun run( "gf_run_order", { "-custom" } );
        ASSERT_TRUE( test::runFrames( run.pContext.get() ) );
        EXPECT_EQ( 0, run.pContext->exitCode );

        // Expected order: each state's steps forward, base then services then application, then
        // back out in reverse with the application first.
        const std::vector< uint64_t > baseSteps = getStateSteps( GameFrameworkState_Base );
        const std::vector< uint64_t > serviceSteps = getStateSteps( GameFrameworkState_Services );
        const std::vector< uint64_t > applicationSteps = getStateSteps( GameFrameworkState_Application );
        std::vector< std::string > expected;
        appendSteps( &expected, "Initialize", baseSteps, false );
        appendSteps( &expected, "Initialize", serviceSteps, false );
        appendSteps( &expected, "Initialize", applicationSteps, false );
        appendSteps( &expected, "Shutdown", applicationSteps, true );
        appendSteps( &expected, "Shutdown", serviceSteps, true );
        appendSteps( &expected, "Shutdown", baseSteps, true );
        EXPECT_EQ( expected, getStepLines( recorder ) );

        // One application step by default; "-log" and its value are gone before the application sees the line.
        const std::vector< std::string > events = { "configure", "initialize 0 first", "shutdown 0 first",
                                                    "signalQuitEvent" };
        EXPECT_EQ( events, run.application.events );
        const std::vector< std::string > arguments = { "program", "-custom" };
        EXPECT_EQ( arguments, run.application.configuredArguments );
    }

    TEST( GameFrameworkRun, TraceFileHoldsTheLinesFromItsOpeningToTheDebugShutdown )
    {
        // Steps take no time on the fake clock: on a busy machine a real one lets a "Step took" report come first.
        test::FakeClock clock;
        test::TraceRecorder recorder;
        FrameworkRun run( "gf_run_trace_file" );
        ASSERT_TRUE( test::runFrames( run.pContext.get() ) );

        // The "-log" value names the trace file with ".log" appended.
        const std::string path = run.folder / "trace.log";
        EXPECT_TRUE( recorder.contains( "[gameframework] Starting to write traces into file '" + path + "'\n" ) );
        const std::string content = test::readTextFile( path );
        // Position 0 means the file begins with the initialize line of step 2, so the lines of
        // steps 0 and 1 are not in it.
        EXPECT_EQ( 0u, content.find( stepLine( "Initialize", 2u ) ) );
        // The last thing written to the file is the shutdown line of step 1.
        const std::string last = stepLine( "Shutdown", 1u );
        ASSERT_GE( content.size(), last.size() );
        EXPECT_EQ( last, content.substr( content.size() - last.size() ) );
        // The build line and the system information heading both appear somewhere in the file.
        EXPECT_NE( std::string::npos, content.find( "vi_dezorurad_uzeduz(release_1_5_x_switch) - version 189885 "
                                                    "(master)\n" ) );
        EXPECT_NE( std::string::npos, content.find( "SystemInformation:\n" ) );
        // After the run the stored trace file path is left empty.
        EXPECT_EQ( '\0', run.pContext->traceFilePath[ 0 ] );
    }

    TEST( GameFrameworkRun, ApplicationStepsFollowTheStepCount )
    {
        FrameworkRun run( "gf_run_step_count" );
        // onConfigure runs before any application step, so the count set here decides how many
        // follow: with 3 the events show steps 0, 1, 2 up and 2, 1, 0 down.
        run.application.onConfigure = []( GameFramework* pContext ) { pContext->applicationStepCount = 3u; };
        test::TraceRecorder recorder;
        ASSERT_TRUE( test::runFrames( run.pContext.get() ) );
        const std::vector< std::string > events = { "configure",          "initialize 0 first", "initialize 1 first",
                                                    "initialize 2 first", "shutdown 2 first",   "shutdown 1 first",
                                                    "shutdown 0 first",   "signalQuitEvent" };
        EXPECT_EQ( events, run.application.events );
    }

    TEST( GameFrameworkRun, AStepThatIsNotDoneIsCalledAgainNextFrame )
    {
        FrameworkRun run( "gf_run_retry" );
        uint32_t calls = 0u;
        // True only on the third call, so step 0 reports not done twice; only the first call
        // carries "first", as the events show.
        run.application.onInitializeStep = [ &calls ]( uint32_t, bool ) { return ++calls == 3u; };
        test::TraceRecorder recorder;
        ASSERT_TRUE( test::runFrames( run.pContext.get() ) );

        const std::vector< std::string > events = { "configure",    "initialize 0 first", "initialize 0",
                                                    "initialize 0", "shutdown 0 first",   "signalQuitEvent" };
        EXPECT_EQ( events, run.application.events );
        // Each call is traced; the frames in between update the application, whose base state is up.
        const std::string line = stepLine( "Initialize", 58u );
        // withPrefix with the full line matches only that exact line, one per call of the step.
        std::vector< std::string > lines = recorder.withPrefix( line );
        EXPECT_EQ( 3u, lines.size() );
        // At least one update per frame the step was pending.
        EXPECT_GE( run.application.updateDeltas.size(), 3u );
    }

    TEST( GameFrameworkRun, StepsTakingLongerThanSixteenMillisecondsAreReported )
    {
        struct Case
        {
            uint64_t milliseconds;
            bool reported;
        };
        // Cases around the threshold: 16 ms is not reported, 17 ms and 250 ms are, so a report
        // needs strictly more than 16 ms.
        for( const Case& entry : { Case{ 16u, false }, Case{ 17u, true }, Case{ 250u, true } } )
        {
            test::FakeClock clock;
            FrameworkRun run( "gf_run_step_took" );
            run.application.onInitializeStep = [ &entry ]( uint32_t, bool firstCall )
            {
                if( firstCall )
                {
                    // The clock counts nanoseconds, so 17 ms advances it by 17,000,000; only the
                    // first call moves it, so the time falls inside this one step.
                    test::FakeClock::advance( entry.milliseconds * 1000000u );
                }
                return true;
            };
            test::TraceRecorder recorder;
            ASSERT_TRUE( test::runFrames( run.pContext.get() ) );

            const std::vector< std::string > lines = recorder.withPrefix( "[GameFramework] " );
            std::vector< std::string > reports = recorder.withPrefix( "[GameFramework] Step took" );
            if( entry.reported )
            {
                const std::string report =
                    "[GameFramework] Step took " + std::to_string( entry.milliseconds ) + " ms\n";
                ASSERT_EQ( 1u, reports.size() ) << entry.milliseconds;
                EXPECT_EQ( report, reports[ 0 ] );
                // Right after the step it measured.
                for( size_t index = 0u; index + 1u < lines.size(); ++index )
                {
                    if( lines[ index ] == stepLine( "Initialize", 58u ) )
                    {
                        EXPECT_EQ( report, lines[ index + 1u ] );
                    }
                }
            }
            else
            {
                EXPECT_TRUE( reports.empty() ) << entry.milliseconds;
            }
        }
    }

    TEST( GameFrameworkRun, QuitWhileTheApplicationStateIsEnteredLeavesOnlyWhatCameUp )
    {
        FrameworkRun run( "gf_run_early_quit" );
        // Quit is requested on the first call and the step keeps returning false, so it never
        // completes.
        run.application.onInitializeStep = [ &run ]( uint32_t, bool firstCall )
        {
            if( firstCall )
            {
                GameFramework::requestQuit( run.pContext.get() );
            }
            return false;
        };
        test::TraceRecorder recorder;
        ASSERT_TRUE( test::runFrames( run.pContext.get() ) );
        EXPECT_EQ( 0, run.pContext->exitCode );
        // The application's step never finished: it gets no shut-down call.
        const std::vector< std::string > events = { "configure", "initialize 0 first", "signalQuitEvent" };
        EXPECT_EQ( events, run.application.events );
        const std::vector< std::string > lines = recorder.withPrefix( "[GameFramework] Shutdown" );
        ASSERT_FALSE( lines.empty() );
        // Shutdown begins at step 35, with no line for the unfinished application step.
        EXPECT_EQ( stepLine( "Shutdown", 35u ), lines.front() );
    }

    TEST( GameFrameworkRun, FatalErrorWhileEnteringTheServicesLeavesThemAndReportsWithExitCodeOne )
    {
        FrameworkRun run( "gf_run_fatal" );
        GameFramework* pContext = run.pContext.get();
        test::TraceRecorder recorder;

        // Up to the sixth step of the services state by hand, then the error.
        StateTree& tree = pContext->stateTree;
        // Drives the transitions by hand, one initializeStep and advanceStep per step, until the
        // active one has pathState GameFrameworkState_Base and stepIndex 5; a missing transition
        // fails the test.
        for( ;; )
        {
            StateTreeTransition* pTransition = tree.getActiveTransition();
            ASSERT_NE( nullptr, pTransition );
            if( pTransition->pathState == GameFrameworkState_Base && pTransition->stepIndex == 5 )
            {
                break;
            }
            ASSERT_TRUE( GameFramework::initializeStep( pContext, pTransition->stepId, true ) );
            tree.advanceStep();
        }
        // The error is traced with its number at once, before any further frame runs.
        EXPECT_TRUE( GameFramework::setFatalError( pContext, GameFrameworkFatalError_FileSystem ) );
        EXPECT_TRUE( recorder.contains( "FATAL ERROR: 9\n" ) );

        // Captures stderr across the remaining frames, where the program name is printed on the
        // line before the fatal message.
        testing::internal::CaptureStderr();
        ASSERT_TRUE( test::runFrames( pContext ) );
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ( "gf_run_fatal\nFATAL error: Could not find content files. Please reinstall the game.!\n", message );
        EXPECT_EQ( 1, pContext->exitCode );
        EXPECT_EQ( GameFrameworkFatalError_FileSystem, pContext->fatalErrorCode );

        std::vector< std::string > expected;
        // Reversed, these give 18, 17, 16, 15, 54: the steps completed by hand are shut down
        // newest first, then the base steps in reverse, and the run still initializes step 62
        // afterwards.
        appendSteps( &expected, "Shutdown", { 54, 15, 16, 17, 18 }, true );
        appendSteps( &expected, "Shutdown", getStateSteps( GameFrameworkState_Base ), true );
        expected.push_back( stepLine( "Initialize", 62u ) );
        EXPECT_EQ( expected, getStepLines( recorder ) );
    }

    TEST( GameFrameworkRun, MemoryThatCannotBeSetUpIsFatal )
    {
        FrameworkRun run( "gf_run_memory_fatal" );
        // More than the address space holds.
        run.application.onConfigure = []( GameFramework* pContext ) { pContext->systemHeapSize = 1ull << 50; };
        test::TraceRecorder recorder;
        testing::internal::CaptureStderr();
        ASSERT_TRUE( test::runFrames( run.pContext.get() ) );
        const std::string message = testing::internal::GetCapturedStderr();

        EXPECT_EQ( 1, run.pContext->exitCode );
        EXPECT_EQ( "gf_run_memory_fatal\nFATAL error: could not setup memory system!\n", message );
        EXPECT_TRUE( recorder.contains( "FATAL ERROR: 3\n" ) );
        // The memory step never finished, so it is not shut down; the steps before it are.
        std::vector< std::string > expected = { stepLine( "Initialize", 0u ), stepLine( "Initialize", 1u ),
                                                stepLine( "Initialize", 2u ), stepLine( "Initialize", 3u ),
                                                stepLine( "Initialize", 4u ), stepLine( "Shutdown", 3u ),
                                                stepLine( "Shutdown", 2u ),   stepLine( "Shutdown", 1u ),
                                                stepLine( "Shutdown", 0u ),   stepLine( "Initialize", 62u ) };
        EXPECT_EQ( expected, getStepLines( recorder ) );
        // Both the memory block set and the system heap are null after the failed run.
        EXPECT_EQ( nullptr, run.pContext->pMemoryBlocks );
        EXPECT_EQ( nullptr, run.pContext->systemHeap.pHeap );

        // What the failed step reserved was given back: a second run sets the memory up.
        FrameworkRun second( "gf_run_memory_again" );
        ASSERT_TRUE( test::runFrames( second.pContext.get() ) );
        EXPECT_EQ( 0, second.pContext->exitCode );
    }

    TEST( GameFrameworkRun, RunUsesTheProcessContextAndAnswersTheExitCode )
    {
        test::TempFolder folder;
        // run creates its own process context with its own program name, so the configuration file
        // name is fixed here rather than passed in.
        test::ScopedFileRemoval configFile( test::getExecutableDirectory() + "vi_dezorurad_uzeduz.cfg" );
        test::FakeApplication application;
        test::Arguments arguments( { "program", "-log", folder / "trace" } );
        test::TraceRecorder recorder;
        // run answers the context's exit code, 0 when the fake application completes normally.
        EXPECT_EQ( 0, GameFramework::run( arguments.count(), arguments.data(), &application ) );
        // The process context that run used, still readable after run has returned.
        GameFramework* pContext = getGameFramework();
        EXPECT_TRUE( GameFramework::isFinished( pContext ) );
        EXPECT_STREQ( "vi_dezorurad_uzeduz", pContext->pProgramName );
        EXPECT_EQ( &application, pContext->pApplication );
        EXPECT_TRUE( recorder.contains( "Reading config file '" + configFile.path() + "'\n" ) );
    }
}  // namespace quor
