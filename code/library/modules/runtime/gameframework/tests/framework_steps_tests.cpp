/*
 * Exercises single framework steps in isolation: each test builds a StepContext, which initializes
 * a framework object with chosen arguments and a fake application, then calls initializeStep and
 * shutdownStep for the steps under test and checks the context fields, traces, files and
 * allocations they leave behind. Step names and the shape of the state tree are checked against
 * fixed values. Tests whose steps allocate point allocator slot 0 at a recording allocator and
 * clear the slot again before the context goes away, and tests that write files beside the
 * executable remove them through ScopedFileRemoval. Several steps are only run after the steps
 * they depend on, such as ParseParameters before the user system, and the user system before the
 * default player or the save-data system.
 */
#include "gameframework/sources/global/game_framework.h"

#include "base/sources/global/debug_system.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_environment.h"
#include "gameframework_testsupport/sources/global/framework_test_support.h"
#include "gameframework/sources/global/crash_report.h"
#include "gameframework/sources/global/fatal_error.h"
#include "gameframework/sources/global/system_information.h"
#include "user/sources/global/user_system.h"
#include "savedata/sources/global/savedata_system.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        // A context filled as a run fills it, whose steps the test calls one by one.
        struct StepContext
        {
            // Declared before pContext, so the fake application whose address initialize receives
            // is destroyed after the framework object.
            test::FakeApplication application;
            test::Arguments arguments;
            std::unique_ptr< GameFramework > pContext = test::makeFramework();

            // The texts become the argument vector; the program name defaults to "gf_steps" and
            // decides the default trace and config file names.
            StepContext( std::vector< std::string > texts, const char* pProgramName = "gf_steps" )
                : arguments( std::move( texts ) )
            {
                GameFramework::initialize( pContext.get(), arguments.count(), arguments.data(), pProgramName,
                                           &application );
            }

            // Reads the arguments as the framework holds them, after steps have taken out the
            // options they consume, so tests compare them with the expected remainder.
            std::vector< std::string > commandLine() const
            {
                std::vector< std::string > result;
                for( int32_t index = 0; index < pContext->commandLine.argumentCount; ++index )
                {
                    result.push_back( pContext->commandLine.ppArguments[ index ] );
                }
                return result;
            }

            // The trace file of openTraceFile, taken out of the trace again.
            void closeTraceFile()
            {
                // The stream is detached from tracing before it is closed, so no trace is written
                // into a closed stream.
                setTraceFileStream( nullptr );
                pContext->traceFileStream.close();
            }
        };
    }

    TEST( FrameworkSteps, NamesOfTheIds )
    {
        EXPECT_STREQ( "MainThread", getFrameworkStepName( 0u ) );
        EXPECT_STREQ( "Config", getFrameworkStepName( 6u ) );
        EXPECT_STREQ( "NpWebApi", getFrameworkStepName( 8u ) );
        EXPECT_STREQ( "ScreenCapture", getFrameworkStepName( 31u ) );
        EXPECT_STREQ( "AchievementSystem", getFrameworkStepName( 49u ) );
        EXPECT_STREQ( "VideoRecording", getFrameworkStepName( 51u ) );
        EXPECT_STREQ( "InitializeApplication_Step3", getFrameworkStepName( 61u ) );
        EXPECT_STREQ( "ReportFatalError", getFrameworkStepName( 62u ) );
        for( const uint64_t id : { 7u, 50u, 63u, 1000u } )
        {
            EXPECT_STREQ( "???", getFrameworkStepName( id ) ) << id;
        }
    }

    TEST( FrameworkSteps, EveryIdOfTheTreeHasANameAndScreenCaptureIsInNoState )
    {
        const StateTreeDefinition* pDefinition = getGameFrameworkStateTreeDefinition();
        // Parents -1, 0, 1, 2, 0 make state 0 the root, states 1 to 3 a chain below it, and state
        // 4 a second child of the root.
        ASSERT_EQ( 5u, pDefinition->stateCount );
        const std::vector< int32_t > parents( pDefinition->pParents, pDefinition->pParents + 5 );
        EXPECT_EQ( ( std::vector< int32_t >{ -1, 0, 1, 2, 0 } ), parents );
        const std::vector< uint64_t > counts = {
            pDefinition->pStepLists[ 0 ].stepCount, pDefinition->pStepLists[ 1 ].stepCount,
            pDefinition->pStepLists[ 2 ].stepCount, pDefinition->pStepLists[ 3 ].stepCount,
            pDefinition->pStepLists[ 4 ].stepCount };
        // The root has no steps; 31 + 24 + 4 + 1 = 60 step ids are spread over the other four
        // states.
        EXPECT_EQ( ( std::vector< uint64_t >{ 0u, 31u, 24u, 4u, 1u } ), counts );
        for( uint64_t state = 0u; state < pDefinition->stateCount; ++state )
        {
            const StateStepList& list = pDefinition->pStepLists[ state ];
            for( uint64_t index = 0u; index < list.stepCount; ++index )
            {
                EXPECT_STRNE( "???", getFrameworkStepName( list.pStepIds[ index ] ) );
                // Id 31 has the name ScreenCapture but is listed in no state's step list.
                EXPECT_NE( 31u, list.pStepIds[ index ] );
            }
        }
    }

    TEST( FrameworkSteps, UnknownIdsAreReportedWhenInitialized )
    {
        StepContext steps( { "program" } );
        test::TraceRecorder recorder;
        // Id 63 has no step, yet both calls report true, and there is one error trace in total for
        // the pair.
        EXPECT_TRUE( GameFramework::initializeStep( steps.pContext.get(), 63u, true ) );
        EXPECT_TRUE( GameFramework::shutdownStep( steps.pContext.get(), 63u, true ) );
        ASSERT_EQ( 1u, recorder.texts.size() );
        EXPECT_EQ( TraceLevel_Error, recorder.texts[ 0 ].level );
        EXPECT_EQ( "[GameFramework] Unknown stepId 63\n", recorder.texts[ 0 ].text );
    }

    TEST( FrameworkSteps, ParseParametersTakesUserNamesThatHaveAValue )
    {
        struct Case
        {
            std::vector< std::string > arguments;
            const char* pUserName;
            std::vector< std::string > remaining;
            std::vector< std::string > names;
        };
        // "-username" takes the next argument as its value and both are removed; without a value
        // it stays. Each occurrence is traced and the last wins, e.g. "ada" then "bob" leaves
        // "bob". In the fourth case the second "-username" is taken as the value, leaving
        // "program", "carl". "-usernames" does not match.
        const Case cases[] = {
            { { "program", "-username" }, nullptr, { "program", "-username" }, {} },
            { { "program", "-username", "ada" }, "ada", { "program" }, { "ada" } },
            { { "program", "-username", "ada", "-x", "-username", "bob", "-y" },
              "bob",
              { "program", "-x", "-y" },
              { "ada", "bob" } },
            { { "program", "-username", "-username", "carl" }, "-username", { "program", "carl" }, { "-username" } },
            { { "program", "-usernames", "ada" }, nullptr, { "program", "-usernames", "ada" }, {} },
        };
        for( const Case& entry : cases )
        {
            StepContext steps( entry.arguments );
            test::TraceRecorder recorder;
            EXPECT_TRUE( GameFramework::initializeStep( steps.pContext.get(), FrameworkStepId_ParseParameters, true ) );
            EXPECT_EQ( entry.remaining, steps.commandLine() );
            // The fake application receives the same remaining arguments that the context keeps.
            EXPECT_EQ( entry.remaining, steps.application.configuredArguments );
            if( entry.pUserName == nullptr )
            {
                EXPECT_EQ( nullptr, steps.pContext->pUserName );
            }
            else
            {
                EXPECT_STREQ( entry.pUserName, steps.pContext->pUserName );
            }
            std::vector< std::string > expected;
            for( const std::string& name : entry.names )
            {
                expected.push_back( "[gameframework] Setting online user name to '" + name + "'\n" );
            }
            // After the user-name traces the step writes one fixed build line, and nothing else is
            // traced.
            expected.push_back( "vi_dezorurad_uzeduz(release_1_5_x_switch) - version 189885 (master)\n" );
            std::vector< std::string > texts;
            for( const test::TraceRecorder::Text& text : recorder.texts )
            {
                texts.push_back( text.text );
            }
            EXPECT_EQ( expected, texts );
        }
    }

    TEST( FrameworkSteps, TraceFileDefaultsToTheBaseNameBesideTheExecutable )
    {
        // The file is removed when the test ends, even after a failed expectation.
        test::ScopedFileRemoval defaultFile( test::getExecutableDirectory() + "GF_Trace_Default.log" );
        // The mixed-case program name plus ".log" names the default file beside the executable,
        // since "-log" has no value here.
        StepContext steps( { "program", "-log" }, "GF_Trace_Default" );
        test::TraceRecorder recorder;
        GameFramework::openTraceFile( steps.pContext.get() );
        // Not lower-cased; a "-log" without a value stays.
        EXPECT_EQ( defaultFile.path(), std::string( steps.pContext->traceFilePath ) );
        EXPECT_EQ( ( std::vector< std::string >{ "program", "-log" } ), steps.commandLine() );
        traceInfo( "[test] into the file\n" );
        steps.closeTraceFile();
        // Only the trace written while the file was attached ends up in it; the start message goes
        // to the recorder.
        EXPECT_EQ( "[test] into the file\n", test::readTextFile( defaultFile.path() ) );
        EXPECT_TRUE(
            recorder.contains( "[gameframework] Starting to write traces into file '" + defaultFile.path() + "'\n" ) );
    }

    TEST( FrameworkSteps, LogOptionNamesTheTraceFileKeepingItsExtension )
    {
        test::TempFolder folder;
        const std::string relativeName = "gf_trace_relative";
        test::ScopedFileRemoval relativeFile( test::getExecutableDirectory() + relativeName + ".log" );
        struct Case
        {
            std::string value;
            std::string expected;
        };
        // A value with an extension is kept as is, one without gets ".log", and a relative name is
        // placed beside the executable.
        const Case cases[] = {
            { folder / "server.txt", folder / "server.txt" },
            { folder / "plain", folder / "plain.log" },
            { relativeName, relativeFile.path() },
        };
        for( const Case& entry : cases )
        {
            StepContext steps( { "program", "-a", "-log", entry.value, "-b" } );
            test::TraceRecorder recorder;
            GameFramework::openTraceFile( steps.pContext.get() );
            EXPECT_EQ( entry.expected, std::string( steps.pContext->traceFilePath ) ) << entry.value;
            // "-log" and its value are taken out while the other arguments keep their order.
            EXPECT_EQ( ( std::vector< std::string >{ "program", "-a", "-b" } ), steps.commandLine() );
            steps.closeTraceFile();
            EXPECT_TRUE( test::pathExists( entry.expected ) );
        }
    }

    TEST( FrameworkSteps, ALogFileThatCannotBeOpenedKeepsTheDefault )
    {
        test::TempFolder folder;
        test::ScopedFileRemoval defaultFile( test::getExecutableDirectory() + "gf_trace_fallback.log" );
        // The folder does not exist, so the named file cannot be opened; the default beside the
        // executable is used and the option is still removed.
        StepContext steps( { "program", "-log", folder / "missing/folder/server" }, "gf_trace_fallback" );
        test::TraceRecorder recorder;
        GameFramework::openTraceFile( steps.pContext.get() );
        EXPECT_EQ( defaultFile.path(), std::string( steps.pContext->traceFilePath ) );
        EXPECT_EQ( ( std::vector< std::string >{ "program" } ), steps.commandLine() );
        steps.closeTraceFile();
    }

    TEST( FrameworkSteps, ConfigFileIsReadAtStartAndWrittenBackAtShutdown )
    {
        struct Case
        {
            const char* pContent;  // null: no file
            const char* pGamebuild;
            bool warned;
        };
        // A missing file, JSON with an unknown key and an empty object give no warning, and an
        // unknown key is ignored; truncated JSON or a non-JSON line gives one warning and leaves
        // gamebuild empty.
        const Case cases[] = {
            { nullptr, "", false },
            { "{\"gamebuild\": \"/data/build\", \"unknown\": 3}", "/data/build", false },
            { "{}", "", false },
            { "{ \"gamebuild\": ", "", true },
            { "gamebuild = /data", "", true },
        };
        for( const Case& entry : cases )
        {
            // The file name is lower-cased.
            test::ScopedFileRemoval configFile( test::getExecutableDirectory() + "gf_config_step.cfg" );
            if( entry.pContent != nullptr )
            {
                test::writeTextFile( configFile.path(), entry.pContent );
            }
            // The program name is mixed case while the file expected above is lower case.
            StepContext steps( { "program" }, "GF_Config_Step" );
            test::RecordingAllocator allocator;
            // Slot 0 records what the config step allocates while it reads and writes the file.
            steps.pContext->pAllocators[ 0 ] = &allocator;
            test::TraceRecorder recorder;
            EXPECT_TRUE( GameFramework::initializeStep( steps.pContext.get(), FrameworkStepId_Config, true ) );
            EXPECT_STREQ( entry.pGamebuild, steps.pContext->config.gamebuild );
            EXPECT_TRUE( recorder.contains( "Reading config file '" + configFile.path() + "'\n" ) );
            const std::vector< std::string > warnings =
                recorder.withPrefix( "Could not read config file '" + configFile.path() + "'. error=" );
            EXPECT_EQ( entry.warned ? 1u : 0u, warnings.size() ) << ( entry.pContent ? entry.pContent : "none" );

            // Shut-down writes back what is in the config at that time, so in every case the file
            // ends as a JSON object holding only this gamebuild value.
            copyString( steps.pContext->config.gamebuild, sizeof( steps.pContext->config.gamebuild ), "/data/game" );
            EXPECT_TRUE( GameFramework::shutdownStep( steps.pContext.get(), FrameworkStepId_Config, true ) );
            EXPECT_EQ( "{\n\t\"gamebuild\": \"/data/game\"\n}", test::readTextFile( configFile.path() ) );
            steps.pContext->pAllocators[ 0 ] = nullptr;
        }
    }

    TEST( FrameworkSteps, ConfigFileThatCannotBeWrittenIsSkippedSilently )
    {
        StepContext steps( { "program" } );
        // The path lies under a folder that does not exist, so writing must fail; shut-down still
        // reports true and traces nothing starting with "Could not write".
        steps.pContext->configFilePath.parse( "/proc/no/such/folder/gf.cfg", false );
        test::TraceRecorder recorder;
        EXPECT_TRUE( GameFramework::shutdownStep( steps.pContext.get(), FrameworkStepId_Config, true ) );
        EXPECT_TRUE( recorder.withPrefix( "Could not write" ).empty() );
    }

    TEST( FrameworkSteps, MemoryStepSetsUpTheSystemHeapAndTheFrameAllocator )
    {
        StepContext steps( { "program" } );
        GameFramework* pContext = steps.pContext.get();
        test::TraceRecorder recorder;
        ASSERT_TRUE( GameFramework::initializeStep( pContext, FrameworkStepId_Memory, true ) );
        ASSERT_NE( nullptr, pContext->pMemoryBlocks );
        // The memory step sets up four blocks.
        EXPECT_EQ( 4u, pContext->pMemoryBlocks->blockCount );
        // After the step every allocator slot refers to the system heap.
        for( MemoryAllocator* pAllocator : pContext->pAllocators )
        {
            EXPECT_EQ( &pContext->systemHeap, pAllocator );
        }
        EXPECT_EQ( &pContext->systemHeap, GameFramework::getSystemAllocator( pContext ) );
        // The frame allocator region is 8 * 1024 * 1024 = 8388608 bytes.
        EXPECT_EQ( 8u * 1024u * 1024u, pContext->frameAllocatorRegion.size );
        EXPECT_TRUE( isMemoryThreadSlotInitialized() );
        void* pFrameMemory = pContext->frameAllocator.allocate( 4096u, 16u, 0u, "test" );
        EXPECT_NE( nullptr, pFrameMemory );
        void* pHeapMemory = pContext->systemHeap.allocate( 4096u, 16u, 0u, "test" );
        EXPECT_NE( nullptr, pHeapMemory );
        // Only the heap block is freed here; the frame allocation is not freed on its own before
        // shut-down.
        pContext->systemHeap.free( pHeapMemory, 0u );

        EXPECT_TRUE( GameFramework::shutdownStep( pContext, FrameworkStepId_Memory, true ) );
        EXPECT_EQ( nullptr, pContext->pMemoryBlocks );
        EXPECT_EQ( nullptr, GameFramework::getSystemAllocator( pContext ) );
        EXPECT_EQ( nullptr, pContext->systemHeap.pHeap );
        EXPECT_FALSE( isMemoryThreadSlotInitialized() );
        // A second shut-down finds nothing to release.
        EXPECT_TRUE( GameFramework::shutdownStep( pContext, FrameworkStepId_Memory, true ) );
    }

    TEST( FrameworkSteps, SystemInformationIsGatheredTracedAndFreed )
    {
        StepContext steps( { "program" } );
        GameFramework* pContext = steps.pContext.get();
        test::RecordingAllocator allocator;
        pContext->pAllocators[ 0 ] = &allocator;
        test::TraceRecorder recorder;
        EXPECT_TRUE( GameFramework::initializeStep( pContext, FrameworkStepId_SystemInformation, true ) );
        ASSERT_NE( nullptr, GameFramework::getSystemInformation( pContext ) );
        // The information is allocated through slot 0 under the name "new:SystemInformation" with
        // alignment 8.
        EXPECT_EQ( "new:SystemInformation", allocator.getLastName() );
        EXPECT_EQ( 8u, allocator.allocations.back().alignment );
        const std::vector< std::string > texts = recorder.withPrefix( "SystemInformation:\n\tdevice:\n" );
        ASSERT_EQ( 1u, texts.size() );
        // The whole report is one trace text, so one field line is checked inside it.
        EXPECT_NE( std::string::npos, texts[ 0 ].find( "\t\thasNeon     : 0\n" ) );
        EXPECT_TRUE( GameFramework::shutdownStep( pContext, FrameworkStepId_SystemInformation, true ) );
        EXPECT_EQ( nullptr, pContext->pSystemInformation );
        // Shut-down frees the block that was allocated at start-up.
        EXPECT_TRUE( allocator.liveBlocks.empty() );
        pContext->pAllocators[ 0 ] = nullptr;
    }

    TEST( FrameworkSteps, UserSystemAndDefaultPlayerComeUpAndGoDown )
    {
        struct Case
        {
            std::vector< std::string > arguments;
            bool addDefaultPlayer;
            const char* pExpectedName;  // null: the name of the user the process runs as
        };
        // With "-username ada" the default player is named "ada"; without it the name is the
        // process's user name, or "NoName" when that cannot be read; with addDefaultPlayer false
        // no player is added.
        const Case cases[] = {
            { { "program", "-username", "ada" }, true, "ada" },
            { { "program" }, true, nullptr },
            { { "program" }, false, nullptr },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.arguments.size() );
            StepContext steps( entry.arguments );
            GameFramework* pContext = steps.pContext.get();
            test::RecordingAllocator allocator;
            pContext->pAllocators[ 0 ] = &allocator;
            pContext->addDefaultPlayer = entry.addDefaultPlayer;
            test::TraceRecorder recorder;
            // ParseParameters runs first so the user name from the command line is set before the
            // default player is added.
            ASSERT_TRUE( GameFramework::initializeStep( pContext, FrameworkStepId_ParseParameters, true ) );
            ASSERT_TRUE( GameFramework::initializeStep( pContext, FrameworkStepId_UserSystem, true ) );
            UserSystem* pSystem = GameFramework::getUserSystem( pContext );
            ASSERT_NE( nullptr, pSystem );
            EXPECT_EQ( "new:UserSystem", allocator.allocations[ 0 ].name );
            EXPECT_TRUE( GameFramework::initializeStep( pContext, FrameworkStepId_DefaultPlayer, true ) );
            if( entry.addDefaultPlayer )
            {
                // In these runs the default player gets handle 8.
                EXPECT_EQ( 8u, GameFramework::getDefaultPlayerHandle( pContext ) );
                const Result< UserInfo > info = UserSystem::getUserInfo( pSystem, 8u );
                ASSERT_EQ( ErrorId_Ok, info.error );
                if( entry.pExpectedName != nullptr )
                {
                    EXPECT_STREQ( entry.pExpectedName, info.value.name );
                }
                else
                {
                    char name[ 256 ];
                    const bool known = getOsUserName( name, sizeof( name ) ) == ErrorId_Ok;
                    // The expected name follows getOsUserName: its result when it succeeds,
                    // otherwise "NoName".
                    EXPECT_STREQ( known ? name : "NoName", info.value.name );
                }
            }
            else
            {
                EXPECT_EQ( 0u, GameFramework::getDefaultPlayerHandle( pContext ) );
                EXPECT_TRUE( UserSystem::hasFreePlayerSlot( pSystem ) );
            }

            // The frame timing updates the system once the base state is up.
            test::moveTreeWithoutSteps( &pContext->stateTree, GameFrameworkState_Application );
            // The tree is moved to the application state without running any step, so the timing
            // update reaches the user system.
            GameFramework::updateFrameTiming( pContext );
            EXPECT_EQ( 2u, UserSystem::getSplitScreenViewport( pSystem, 0u )->width );
            // A counter of 1 shows the split-screen layout was computed once by this single
            // update.
            EXPECT_EQ( 1u, UserSystem::getSplitScreenChangeCounter( pSystem ) ) << "laid out once";

            EXPECT_TRUE( GameFramework::shutdownStep( pContext, FrameworkStepId_DefaultPlayer, true ) );
            EXPECT_EQ( 0u, GameFramework::getDefaultPlayerHandle( pContext ) );
            // After the default player's shut-down, handle 8 is no longer valid.
            EXPECT_FALSE( UserSystem::isUserHandleValid( pSystem, 8u ) );
            EXPECT_TRUE( GameFramework::shutdownStep( pContext, FrameworkStepId_UserSystem, true ) );
            EXPECT_EQ( nullptr, GameFramework::getUserSystem( pContext ) );
            EXPECT_TRUE( allocator.liveBlocks.empty() );
            // No trace starting with "[user] Player with handle" appears anywhere in the sequence.
            EXPECT_TRUE( recorder.withPrefix( "[user] Player with handle" ).empty() );
            pContext->pAllocators[ 0 ] = nullptr;
        }
    }

    TEST( FrameworkSteps, ADefaultPlayerThatCannotBeAddedIsReportedAndStartUpGoesOn )
    {
        StepContext steps( { "program" } );
        GameFramework* pContext = steps.pContext.get();
        test::TraceRecorder recorder;
        // No user system was set up, so the player cannot be added; the step still reports true,
        // traces a message, writes to stderr and leaves the handle at 0.
        testing::internal::CaptureStderr();
        EXPECT_TRUE( GameFramework::initializeStep( pContext, FrameworkStepId_DefaultPlayer, true ) );
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_TRUE( recorder.contains( "Could not add default local player!\n" ) );
        EXPECT_FALSE( message.empty() );
        EXPECT_EQ( 0u, GameFramework::getDefaultPlayerHandle( pContext ) );
        EXPECT_TRUE( GameFramework::shutdownStep( pContext, FrameworkStepId_DefaultPlayer, true ) );
    }

    TEST( FrameworkSteps, PlatformRegistersTheCrashContextUntilItsShutdown )
    {
        StepContext steps( { "program" } );
        GameFramework* pContext = steps.pContext.get();
        // Static storage keeps the text alive for as long as the crash handling holds the pointer.
        static const char s_question[] = "Pack it?";
        pContext->pCrashQuestionText = s_question;
        EXPECT_TRUE( GameFramework::initializeStep( pContext, FrameworkStepId_Platform, true ) );
        EXPECT_EQ( pContext, getCrashContext() );
        EXPECT_STREQ( s_question, getCrashQuestionText() );
        EXPECT_FALSE( pContext->tempPath.isEmpty() );
        EXPECT_TRUE( GameFramework::shutdownStep( pContext, FrameworkStepId_Platform, true ) );
        EXPECT_EQ( nullptr, getCrashContext() );
        // The test resets the question text itself after shut-down, so later tests start without
        // it.
        setCrashQuestionText( nullptr );
    }

    TEST( FrameworkSteps, PlatformWithoutATemporaryFolderGoesOnWithoutOne )
    {
        StepContext steps( { "program" } );
        // A temporary folder whose path is too long for the system's path limit.
        const std::string longPath = "/" + std::string( 300u, 't' );
        test::ScopedVariable longTemp( "TMPDIR", longPath.c_str() );
        test::TraceRecorder recorder;
        EXPECT_TRUE( GameFramework::initializeStep( steps.pContext.get(), FrameworkStepId_Platform, true ) );
        EXPECT_TRUE( recorder.contains( "[gf] Could not get temp path for cache directory\n" ) );
        EXPECT_TRUE( steps.pContext->tempPath.isEmpty() );
        // Its result is not checked; only start-up without a temporary folder is under test.
        GameFramework::shutdownStep( steps.pContext.get(), FrameworkStepId_Platform, true );
    }

    TEST( FrameworkSteps, ApplicationStepsPassTheIndexAndTheFirstCall )
    {
        StepContext steps( { "program" } );
        GameFramework* pContext = steps.pContext.get();
        // With two application steps, id 58 maps to index 0 and 59 to index 1; id 60 would be
        // index 2, past the count, so it is done without calling the application.
        pContext->applicationStepCount = 2u;
        EXPECT_TRUE( GameFramework::initializeStep( pContext, 59u, false ) );
        EXPECT_TRUE( GameFramework::initializeStep( pContext, 60u, true ) );  // beyond the count: done, no call
        // The last argument shows up as "first" in the events, e.g. shutting down 58 with true
        // records "shutdown 0 first".
        EXPECT_TRUE( GameFramework::shutdownStep( pContext, 58u, true ) );
        steps.application.onShutdownStep = []( uint32_t, bool ) { return false; };
        // The application's callback now returns false, and shutdownStep passes that result on.
        EXPECT_FALSE( GameFramework::shutdownStep( pContext, 59u, false ) );
        const std::vector< std::string > events = { "initialize 1", "shutdown 0 first", "shutdown 1" };
        EXPECT_EQ( events, steps.application.events );
    }

    TEST( FrameworkSteps, MainThreadShutdownSignalsTheApplicationLast )
    {
        StepContext steps( { "program" } );
        EXPECT_TRUE( GameFramework::initializeStep( steps.pContext.get(), FrameworkStepId_MainThread, true ) );
        EXPECT_TRUE( GameFramework::shutdownStep( steps.pContext.get(), FrameworkStepId_MainThread, true ) );
        // Only shut-down reaches the application, and the single event it records is the quit
        // signal.
        EXPECT_EQ( ( std::vector< std::string >{ "signalQuitEvent" } ), steps.application.events );
        EXPECT_TRUE( thread::isMainThreadInitialized() );  // the debug system of the test program keeps a user
    }
}

namespace quor
{
    TEST( FrameworkSteps, SaveDataSystemComesUpWithTheUserSystemAndGoesDownOnceItsUsersAreClosed )
    {
        StepContext steps( { "program" } );
        GameFramework* pContext = steps.pContext.get();
        test::RecordingAllocator allocator;
        pContext->pAllocators[ 0 ] = &allocator;
        pContext->addDefaultPlayer = true;
        ASSERT_TRUE( GameFramework::initializeStep( pContext, FrameworkStepId_UserSystem, true ) );
        ASSERT_TRUE( GameFramework::initializeStep( pContext, FrameworkStepId_DefaultPlayer, true ) );

        // Without the setting the step brings nothing up.
        EXPECT_TRUE( GameFramework::initializeStep( pContext, FrameworkStepId_SaveDataSystem, true ) );
        EXPECT_EQ( nullptr, GameFramework::getSaveDataSystem( pContext ) );

        // With the setting on, the same step now creates the system through slot 0.
        pContext->useSaveDataSystem = true;
        EXPECT_TRUE( GameFramework::initializeStep( pContext, FrameworkStepId_SaveDataSystem, true ) );
        SaveDataSystem* pSystem = GameFramework::getSaveDataSystem( pContext );
        ASSERT_NE( nullptr, pSystem );
        EXPECT_EQ( 1u, allocator.countRequests( "new:SaveDataSystem" ) );

        // The worker registers the default player; a container of it opens.
        SaveContainerId id{};
        id.userHandle = GameFramework::getDefaultPlayerHandle( pContext );
        // The handle ties the container to the default player; only the first key byte is set.
        id.key.bytes[ 0 ] = 5u;
        SaveDataSystem::requestOpenContainer( pSystem, id, SaveDataOpenArguments{ 0u, 0u, {} } );
        SaveDataLockResult lock{ ErrorId_TimeOut, nullptr };
        // The lock reports TimeOut while the open is pending and UserIsNotSignedIn until the
        // worker has registered the player; any other error ends the loop and fails the assert
        // below.
        while( lock.error == ErrorId_TimeOut || lock.error == ErrorId_UserIsNotSignedIn )
        {
            lock = SaveDataSystem::lockContainer( pSystem, id, false );
            std::this_thread::yield();
        }
        ASSERT_EQ( ErrorId_Ok, lock.error );
        // The container is unlocked before shut-down, which is retried below until the worker has
        // closed it.
        SaveDataSystem::unlockContainer( pSystem, lock.pToken );

        // Shut-down is called again until the worker has closed the container and released the user.
        while( !GameFramework::shutdownStep( pContext, FrameworkStepId_SaveDataSystem, true ) )
        {
            std::this_thread::yield();
        }
        EXPECT_EQ( nullptr, GameFramework::getSaveDataSystem( pContext ) );
        // The default player and the user system go down only after the save-data system, the
        // reverse of start-up.
        EXPECT_TRUE( GameFramework::shutdownStep( pContext, FrameworkStepId_DefaultPlayer, true ) );
        EXPECT_TRUE( GameFramework::shutdownStep( pContext, FrameworkStepId_UserSystem, true ) );
        // Every block the three steps allocated through slot 0 has to be freed by now.
        EXPECT_TRUE( allocator.liveBlocks.empty() ) << allocator.getFirstLiveName();
        pContext->pAllocators[ 0 ] = nullptr;
    }

    TEST( FrameworkSteps, SaveDataSystemThatCannotBeCreatedIsFatalError4 )
    {
        StepContext steps( { "program" } );
        GameFramework* pContext = steps.pContext.get();
        test::RecordingAllocator allocator;
        pContext->pAllocators[ 0 ] = &allocator;
        pContext->useSaveDataSystem = true;
        // No user system: nothing to create the save-data system for.
        EXPECT_FALSE( GameFramework::initializeStep( pContext, FrameworkStepId_SaveDataSystem, true ) );
        // The failure is recorded as a fatal error code on the context, and the step reports
        // false.
        EXPECT_EQ( GameFrameworkFatalError_SaveDataInitializationFailed, pContext->fatalErrorCode );
        // Shut-down after the failed start still reports true.
        EXPECT_TRUE( GameFramework::shutdownStep( pContext, FrameworkStepId_SaveDataSystem, true ) );
        pContext->pAllocators[ 0 ] = nullptr;
    }
}
