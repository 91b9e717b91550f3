#include "gameframework/sources/global/game_framework.h"

#include "framework_test_support.h"
#include "gameframework/sources/global/fatal_error.h"
#include "os/tests/os_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // The tree's states by their steps, in the order they come up.
        const std::vector< uint64_t > s_baseSteps = { FrameworkStepId_MainThread,
                                                      FrameworkStepId_Debug,
                                                      FrameworkStepId_ParseParameters,
                                                      FrameworkStepId_ProfilingTimer,
                                                      FrameworkStepId_Memory,
                                                      FrameworkStepId_IniVariables,
                                                      FrameworkStepId_Config,
                                                      FrameworkStepId_Platform,
                                                      FrameworkStepId_Profiler,
                                                      FrameworkStepId_IssueTracker,
                                                      FrameworkStepId_EventLog,
                                                      FrameworkStepId_TaskSystem,
                                                      FrameworkStepId_FileSystem,
                                                      FrameworkStepId_SystemInformation,
                                                      FrameworkStepId_GraphicsSettings,
                                                      FrameworkStepId_VrSystem,
                                                      FrameworkStepId_GraphicsSystem,
                                                      FrameworkStepId_WaitForBackBufferSize,
                                                      FrameworkStepId_DebugRenderer,
                                                      FrameworkStepId_DebugFont,
                                                      FrameworkStepId_ImmediateRenderer,
                                                      FrameworkStepId_NetworkSystem,
                                                      FrameworkStepId_MessageSystem,
                                                      FrameworkStepId_GooglePlay,
                                                      FrameworkStepId_UserSystem,
                                                      FrameworkStepId_InputSystem,
                                                      FrameworkStepId_DefaultPlayer,
                                                      FrameworkStepId_NpWebApi,
                                                      FrameworkStepId_DebugUi,
                                                      FrameworkStepId_DebugTextConsole,
                                                      FrameworkStepId_GameConnection };
        const std::vector< uint64_t > s_serviceSteps = { FrameworkStepId_ClearScreen,
                                                         FrameworkStepId_GameConnectionClient,
                                                         FrameworkStepId_GameConnectionServices,
                                                         FrameworkStepId_NetworkFileSystem,
                                                         FrameworkStepId_MountApp,
                                                         FrameworkStepId_MountGamebuild,
                                                         FrameworkStepId_MountPackage,
                                                         FrameworkStepId_MountShader,
                                                         FrameworkStepId_ReadIniVariables,
                                                         FrameworkStepId_SoundSystem,
                                                         FrameworkStepId_SaveDataSystem,
                                                         FrameworkStepId_PluginSystem,
                                                         FrameworkStepId_TitleSmallStorage,
                                                         FrameworkStepId_ContentSystem,
                                                         FrameworkStepId_ResourceSystem,
                                                         FrameworkStepId_GenericResourceFactory,
                                                         FrameworkStepId_CoreResourcePackage,
                                                         FrameworkStepId_FillContentCache,
                                                         FrameworkStepId_OnlineSystem,
                                                         FrameworkStepId_AchievementSystem,
                                                         FrameworkStepId_VideoRecording,
                                                         FrameworkStepId_SocialGaming,
                                                         FrameworkStepId_WatchDog,
                                                         FrameworkStepId_DebugMenu };
        const std::vector< uint64_t > s_applicationSteps = {
            FrameworkStepId_InitializeApplicationStep0, FrameworkStepId_InitializeApplicationStep1,
            FrameworkStepId_InitializeApplicationStep2, FrameworkStepId_InitializeApplicationStep3 };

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
                pLines->push_back( stepLine( pKind, steps[ reverse ? steps.size() - 1u - index : index ] ) );
            }
        }

        // A framework run in its own trace file; its configuration file beside the test program is removed after.
        struct FrameworkRun
        {
            std::string name;  // the context keeps a pointer to it
            test::TempFolder folder;
            test::ScopedFileRemoval configFile;
            test::FakeApplication application;
            test::Arguments arguments;
            std::unique_ptr< GameFramework > pContext = test::makeFramework();

            FrameworkRun( const std::string& programName, std::vector< std::string > extraArguments = {} )
                : name( programName ), configFile( test::getExecutableDirectory() + programName + ".cfg" ),
                  arguments( makeArguments( folder, std::move( extraArguments ) ) )
            {
                GameFramework::initialize( pContext.get(), arguments.count(), arguments.data(), name.c_str(),
                                           &application );
            }

            static std::vector< std::string > makeArguments( const test::TempFolder& folder,
                                                             std::vector< std::string > extra )
            {
                std::vector< std::string > result = { "program", "-log", folder / "trace" };
                result.insert( result.end(), extra.begin(), extra.end() );
                return result;
            }
        };

        // The step lines of the framework without the "Step took" reports, which a loaded machine adds to slow steps.
        std::vector< std::string > withoutStepTimes( const std::vector< std::string >& lines )
        {
            std::vector< std::string > kept;
            for( const std::string& text : lines )
            {
                if( text.rfind( "[GameFramework] Step took ", 0u ) != 0u )
                {
                    kept.push_back( text );
                }
            }
            return kept;
        }
    }

    TEST( GameFrameworkRun, EntersEveryStateInListOrderAndLeavesInReverse )
    {
        test::TraceRecorder recorder;
        FrameworkRun run( "gf_run_order", { "-custom" } );
        ASSERT_TRUE( test::runFrames( run.pContext.get() ) );
        EXPECT_EQ( 0, run.pContext->exitCode );

        std::vector< std::string > expected;
        appendSteps( &expected, "Initialize", s_baseSteps, false );
        appendSteps( &expected, "Initialize", s_serviceSteps, false );
        appendSteps( &expected, "Initialize", s_applicationSteps, false );
        appendSteps( &expected, "Shutdown", s_applicationSteps, true );
        appendSteps( &expected, "Shutdown", s_serviceSteps, true );
        appendSteps( &expected, "Shutdown", s_baseSteps, true );
        // Steps that start threads (the file system's) may take long enough to be reported, and a step that waits
        // for a command (the package mount) is called again; the order is what counts here.
        std::vector< std::string > steps;
        for( const std::string& text : recorder.withPrefix( "[GameFramework] " ) )
        {
            if( text.rfind( "[GameFramework] Step took ", 0u ) != 0u && ( steps.empty() || steps.back() != text ) )
            {
                steps.push_back( text );
            }
        }
        EXPECT_EQ( expected, steps );

        // One application step by default; "-log" and its value are gone before the application sees the line.
        const std::vector< std::string > events = { "configure", "initialize 0 first", "shutdown 0 first",
                                                    "signalQuitEvent" };
        EXPECT_EQ( events, run.application.events );
        const std::vector< std::string > arguments = { "program", "-custom" };
        EXPECT_EQ( arguments, run.application.configuredArguments );
    }

    TEST( GameFrameworkRun, TraceFileHoldsTheLinesFromItsOpeningToTheDebugShutdown )
    {
        test::TraceRecorder recorder;
        FrameworkRun run( "gf_run_trace_file" );
        ASSERT_TRUE( test::runFrames( run.pContext.get() ) );

        const std::string path = run.folder / "trace.log";
        EXPECT_TRUE( recorder.contains( "[gameframework] Starting to write traces into file '" + path + "'\n" ) );
        const std::string content = test::readTextFile( path );
        EXPECT_EQ( 0u, content.find( stepLine( "Initialize", 2u ) ) );
        const std::string last = stepLine( "Shutdown", 1u );
        ASSERT_GE( content.size(), last.size() );
        EXPECT_EQ( last, content.substr( content.size() - last.size() ) );
        EXPECT_NE( std::string::npos, content.find( "vi_dezorurad_uzeduz(release_1_5_x_switch) - version 189885 "
                                                    "(master)\n" ) );
        EXPECT_NE( std::string::npos, content.find( "SystemInformation:\n" ) );
        EXPECT_EQ( '\0', run.pContext->traceFilePath[ 0 ] );
    }

    TEST( GameFrameworkRun, ApplicationStepsFollowTheStepCount )
    {
        FrameworkRun run( "gf_run_step_count" );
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
        run.application.onInitializeStep = [ &calls ]( uint32_t, bool ) { return ++calls == 3u; };
        test::TraceRecorder recorder;
        ASSERT_TRUE( test::runFrames( run.pContext.get() ) );

        const std::vector< std::string > events = { "configure",    "initialize 0 first", "initialize 0",
                                                    "initialize 0", "shutdown 0 first",   "signalQuitEvent" };
        EXPECT_EQ( events, run.application.events );
        // Each call is traced; the frames in between update the application, whose base state is up.
        const std::string line = stepLine( "Initialize", 58u );
        std::vector< std::string > lines = recorder.withPrefix( line );
        EXPECT_EQ( 3u, lines.size() );
        EXPECT_GE( run.application.updateDeltas.size(), 3u );
    }

    TEST( GameFrameworkRun, StepsTakingLongerThanSixteenMillisecondsAreReported )
    {
        struct Case
        {
            uint64_t milliseconds;
            bool reported;
        };
        for( const Case& entry : { Case{ 16u, false }, Case{ 17u, true }, Case{ 250u, true } } )
        {
            test::FakeClock clock;
            FrameworkRun run( "gf_run_step_took" );
            run.application.onInitializeStep = [ &entry ]( uint32_t, bool firstCall )
            {
                if( firstCall )
                {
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
        EXPECT_EQ( stepLine( "Shutdown", 35u ), lines.front() );
    }

    TEST( GameFrameworkRun, FatalErrorWhileEnteringTheServicesLeavesThemAndReportsWithExitCodeOne )
    {
        FrameworkRun run( "gf_run_fatal" );
        GameFramework* pContext = run.pContext.get();
        test::TraceRecorder recorder;

        // Up to the sixth step of the services state by hand, then the error.
        StateTree& tree = pContext->stateTree;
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
        EXPECT_TRUE( GameFramework::setFatalError( pContext, GameFrameworkFatalError_FileSystem ) );
        EXPECT_TRUE( recorder.contains( "FATAL ERROR: 9\n" ) );

        testing::internal::CaptureStderr();
        ASSERT_TRUE( test::runFrames( pContext ) );
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ( "gf_run_fatal\nFATAL error: Could not find content files. Please reinstall the game.!\n", message );
        EXPECT_EQ( 1, pContext->exitCode );
        EXPECT_EQ( GameFrameworkFatalError_FileSystem, pContext->fatalErrorCode );

        std::vector< std::string > expected;
        appendSteps( &expected, "Shutdown", { 54, 15, 16, 17, 18 }, true );
        appendSteps( &expected, "Shutdown", s_baseSteps, true );
        expected.push_back( stepLine( "Initialize", 62u ) );
        EXPECT_EQ( expected, withoutStepTimes( recorder.withPrefix( "[GameFramework] " ) ) );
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
        EXPECT_EQ( expected, withoutStepTimes( recorder.withPrefix( "[GameFramework] " ) ) );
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
        test::ScopedFileRemoval configFile( test::getExecutableDirectory() + "vi_dezorurad_uzeduz.cfg" );
        test::FakeApplication application;
        test::Arguments arguments( { "program", "-log", folder / "trace" } );
        test::TraceRecorder recorder;
        EXPECT_EQ( 0, GameFramework::run( arguments.count(), arguments.data(), &application ) );
        GameFramework* pContext = getGameFramework();
        EXPECT_TRUE( GameFramework::isFinished( pContext ) );
        EXPECT_STREQ( "vi_dezorurad_uzeduz", pContext->pProgramName );
        EXPECT_EQ( &application, pContext->pApplication );
        EXPECT_TRUE( recorder.contains( "Reading config file '" + configFile.path() + "'\n" ) );
    }
}  // namespace quor
