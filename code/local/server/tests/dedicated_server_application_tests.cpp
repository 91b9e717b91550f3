/*
 * Tests the dedicated server application on a framework context built for each test: how configure
 * handles options, how the start-up state machine advances frame by frame, shut-down, settings and
 * session-key handling, purging the save folder, resource-type registration, update pacing and
 * world-event levels. Most tests build an ApplicationRun. It initializes the framework with the
 * application, swaps in a recording allocator, an in-memory save-data system whose worker passes
 * the test runs by hand, and a resource system, then calls configure. Its frame method replays one
 * framework frame, and its destructor drives shutdownStep until it reports done before tearing the
 * systems down. Each test's TraceRecorder collects trace lines, which serverTexts filters so that
 * state-machine sequences compare exactly.
 */
#include "server/sources/global/dedicated_server_application.h"

#include "gameframework/sources/global/game_framework.h"
#include "gameframework_testsupport/sources/global/framework_test_support.h"
#include "network_testsupport/sources/global/network_test_support.h"
#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_environment.h"
#include "network/sources/global/network_address.h"
#include "savedata/sources/global/memory_savedata_provider.h"
#include "savedata/sources/global/savedata_system.h"
#include "resource/sources/global/resource_system.h"
#include "resource_testsupport/sources/global/resource_test_support.h"
#include "game_build_fixture.h"
#include "vx_server/sources/global/server_runner.h"
#include "vx_island_generation/sources/global/world_generation_service.h"
#include "base/sources/global/guid.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world/sources/global/world_event_spawner.h"

#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // The save-data system's view of the users: one local player; nothing asks them anything.
        class OnePlayer : public SaveDataUserAccess
        {
        public:
            // Slot 0 gets handle 8, the same value ApplicationRun gives the framework as its
            // default player handle, so the save-data system and the framework agree on the one
            // local player.
            void getPlayerHandles( UserHandle ( &handles )[ LocalPlayerSlotCount ] ) override
            {
                handles[ 0 ] = 8u;
                // The second slot is filled with 0, which isUserHandleValid below rejects, since
                // it accepts only 8.
                handles[ 1 ] = 0u;
            }
            bool isUserHandleValid( UserHandle handle ) override { return handle == 8u; }
            // Interaction ids are always 0, and taking any result reports ErrorId_Canceled, so a
            // prompt to the player never gets an answer.
            uint32_t createPlayerInteraction( UserHandle, uint32_t, uint32_t, uint32_t ) override { return 0u; }
            ErrorId takePlayerInteractionResult( uint32_t, uint32_t* ) override { return ErrorId_Canceled; }
        };

        // Matches the save-data system's createProvider hook, so every container opened in these
        // tests lives in memory through the allocator the system passes in.
        SaveDataProvider* createMemoryProvider( MemoryAllocator* pAllocator, void* )
        {
            return newObject< MemorySaveDataProvider >( pAllocator, "new:MemorySaveDataProvider" );
        }


        // A resource system without packages, as the framework has one when the application starts.
        ResourceSystem* createResourceSystem( MemoryAllocator* pAllocator, uint64_t maxResourceTypes )
        {
            ResourceSystemConfig config = {};
            config.pGeneralSectionAllocator = pAllocator;
            // The limits are small, and only maxResourceTypes comes from the caller. A test that
            // passes 2 here can make the application's registration of its third type fail.
            config.maxLoadedResources = 16u;
            config.maxResourceTypes = maxResourceTypes;
            config.maxPackages = 2u;
            config.maxLoadListEntries = 16u;
            // Failures are reported with EXPECT rather than ASSERT because this is not a void test
            // body, and a failed create still returns created.value to the caller.
            const Result< ResourceSystem* > created = ResourceSystem::create( pAllocator, config );
            EXPECT_EQ( ErrorId_Ok, created.error );
            return created.value;
        }

        // An application on a framework context of the test's own, whose system allocator is the test's. Its
        // resource system is the given one, else one of its own; its save-data system is in memory and
        // nobody runs its worker passes.
        struct ApplicationRun
        {
            // Declared first because members are built in declaration order: arguments below reads
            // the folder path when it is constructed.
            test::TempFolder folder;
            test::RecordingAllocator allocator;
            test::Arguments arguments;
            // The session's own loopback address: a test never hosts on the settings' default one.
            std::string sessionAddress = test::getTestSessionAddress();
            // Each run gets a fresh framework context, so no state carries over between cases in a
            // loop.
            std::unique_ptr< GameFramework > pContext = test::makeFramework();
            ResourceSystem* pOwnResourceSystem = nullptr;
            DedicatedServerApplication application;
            OnePlayer users;
            bool started = false;
            // initializeStep must be told when it is called for the first time. After the first
            // frame this stays false.
            bool firstCall = true;

            explicit ApplicationRun( std::vector< std::string > extraArguments = {},
                                     ResourceSystem* pResourceSystem = nullptr )
                : arguments( makeArguments( folder, std::move( extraArguments ) ) )
            {
                // The framework is initialized first, and the test's own systems are then written
                // over the context's fields. configure runs last and sees all of them.
                GameFramework::initialize( pContext.get(), arguments.count(), arguments.data(), "server_tests",
                                           &application );
                // From here on, slot 0 of the framework's allocators is the recording allocator.
                // The destructor clears it again before the allocator member is destroyed.
                pContext->pAllocators[ 0 ] = &allocator;
                SaveDataSystemSettings settings{};
                settings.pFirstName = "server";
                settings.pSecondName = "tests";
                settings.pUserAccess = &users;
                settings.createProvider = &createMemoryProvider;
                // With a manual worker, nothing advances save-data work unless the test calls
                // runWorkerPass. frame, runToStep and the destructor all do this through
                // runSaveDataWorker.
                settings.manualWorker = true;
                pContext->pSaveDataSystem = SaveDataSystem::create( &allocator, settings );
                // The one local player the save-data system knows, as the framework's user system would add it.
                pContext->defaultPlayerHandle = 8u;
                // A null argument means this run creates and owns a resource system. A non-null
                // one belongs to the caller, who must keep it alive until this run is gone.
                if( pResourceSystem == nullptr )
                {
                    pOwnResourceSystem = createResourceSystem( &allocator, 16u );
                    pResourceSystem = pOwnResourceSystem;
                }
                pContext->pResourceSystem = pResourceSystem;
                // The override is set before configure, so the session address the application
                // reads is the test's loopback one.
                application.setSessionAddressOverride( sessionAddress.c_str() );
                application.configure( &pContext->commandLine, pContext.get() );
            }

            // Leaves the application state as the framework would, so that the session and its threads end first.
            ~ApplicationRun()
            {
                bool firstShutdownCall = true;
                // The framework calls shutdownStep until it returns true, passing true only on the
                // first call. Between calls, worker passes and updates let the session, the state
                // machine and save-data requests finish. The loop gives up after 2000 frames.
                for( int frame = 0; frame < 2000 && !application.shutdownStep( 0u, firstShutdownCall ); ++frame )
                {
                    firstShutdownCall = false;
                    runSaveDataWorker();
                    application.update( 0.016f );
                }
                if( pContext->pSaveDataSystem != nullptr )
                {
                    // Its worker lets its users go over passes of its own.
                    bool destroyed = false;
                    // SaveDataSystem::destroy returns false while users are still attached. Each
                    // failed attempt is followed by one worker pass, up to 1000 attempts, and
                    // EXPECT_TRUE below reports a system that never let go.
                    for( int pass = 0; pass < 1000 && !destroyed; ++pass )
                    {
                        destroyed = SaveDataSystem::destroy( &allocator, pContext->pSaveDataSystem );
                        if( !destroyed )
                        {
                            SaveDataSystem::runWorkerPass( pContext->pSaveDataSystem );
                        }
                    }
                    EXPECT_TRUE( destroyed );
                    pContext->pSaveDataSystem = nullptr;
                }
                if( pOwnResourceSystem != nullptr )
                {
                    // Only the system this run created is destroyed. A system passed in by the
                    // caller is merely unhooked from the context on the next line.
                    ResourceSystem::destroy( &allocator, pOwnResourceSystem );
                }
                pContext->pResourceSystem = nullptr;
                pContext->pAllocators[ 0 ] = nullptr;
            }

            static std::vector< std::string > makeArguments( const test::TempFolder& folder,
                                                             std::vector< std::string > extraArguments )
            {
                // The settings file is always given with -config inside the temporary folder, so
                // no test reads or writes a settings file outside it. Extra arguments follow it.
                std::vector< std::string > texts = { "server", "-config", folder / "server_config.json" };
                texts.insert( texts.end(), extraArguments.begin(), extraArguments.end() );
                return texts;
            }

            // One frame as the framework runs it while the application state is entered: the application step,
            // then the update.
            void frame()
            {
                // Worker passes run first, so a container opened during the previous frame is
                // ready before the application step checks for it.
                runSaveDataWorker();
                // The framework advances its resource system once per frame.
                if( pContext->pResourceSystem != nullptr )
                {
                    ResourceSystem::update( pContext->pResourceSystem );
                }
                if( !started )
                {
                    // initializeStep is called until it returns true, and never again after that.
                    // update is called every frame either way, as the framework does while the
                    // application state is entered.
                    started = application.initializeStep( 0u, firstCall );
                    firstCall = false;
                }
                application.update( 0.016f );
            }

            // The save-data worker's passes, which the program's own thread would run.
            void runSaveDataWorker()
            {
                // Four passes per call. The loop stops early if the save-data system has been
                // cleared from the context.
                for( int pass = 0; pass < 4 && pContext->pSaveDataSystem != nullptr; ++pass )
                {
                    SaveDataSystem::runWorkerPass( pContext->pSaveDataSystem );
                }
            }

            // Frames until StartServer is about to enter the step or has gone past it; false when the start-up
            // ended first.
            bool runToStep( uint64_t step )
            {
                // For example, runToStep(StartServerStep_HttpAndMetrics) keeps running frames
                // while StartServer is on top at an earlier step. It returns true as soon as the
                // step is reached or another state such as ReadyToServe is on top. It returns
                // false if that state is CriticalError or Stopped, if a quit is requested, or if
                // 400 frames pass.
                for( int frame = 0; frame < 400; ++frame )
                {
                    const ServerFsmStackEntry* pTop = application.getStateMachine().getTop();
                    // A stack with nothing on top yet does not decide anything, so another frame
                    // is run.
                    if( pTop != nullptr && ( pTop->state != ServerState_StartServer || pTop->step >= step ) )
                    {
                        return pTop->state != ServerState_CriticalError && pTop->state != ServerState_Stopped;
                    }
                    if( isQuitRequested() )
                    {
                        return false;
                    }
                    this->frame();
                }
                return false;
            }

            // The run started out towards the application state.
            bool isQuitRequested() const
            {
                // A failed start-up makes the application send the framework back to its root
                // state. That target is what these tests take as the program ending.
                return pContext->stateTree.transition.targetState == GameFrameworkState_Root;
            }
        };

        // The texts of the recorder from the state machine and the application, in order.
        std::vector< std::string > serverTexts( const test::TraceRecorder& recorder )
        {
            std::vector< std::string > texts;
            // A line is kept only if it contains none of the reminder texts and starts with none
            // of the session or LAN tags. rfind(x, 0u) == 0 is the starts-with test.
            for( const test::TraceRecorder::Text& text : recorder.texts )
            {
                // The reminders about the built-in administrators' password, a group open to all and a settings
                // file others can read are the settings' own lines.
                if( text.text.find( "The administrators' password is the built-in one" ) == std::string::npos &&
                    text.text.find( "may change the world and needs no password" ) == std::string::npos &&
                    text.text.find( "can be read by other users of this machine" ) == std::string::npos &&
                    text.text.rfind( "[lan]", 0u ) != 0u && text.text.rfind( "[session]", 0u ) != 0u &&
                    text.text.rfind( "[Session", 0u ) != 0u && text.text.rfind( "[Lan", 0u ) != 0u &&
                    text.text.find( "The session key is the built-in one" ) == std::string::npos )
                {
                    texts.push_back( text.text );
                }
            }
            return texts;
        }
    }

    TEST( DedicatedServerApplication, ConfigureTakesItsOptionsAndSetsUpTheFramework )
    {
        // What is left once the options took theirs is named, once each: a mistyped option would otherwise change
        // what the server does without a word.
        const std::string prefix = "[vi_dezorurad_uzeduz] ";
        // Every warning about an unknown option, apart from the ones with a spelling suggestion,
        // ends with this list of the program's options.
        const std::string list = "; its options are -config <file>, -purgeSaveData, -sessionKey <64 hexadecimal "
                                 "digits>, -username <name> and -log <name>\n";
        const std::string unknownX = "'-x' is not an option of this program and is ignored" + list;
        struct Case
        {
            std::vector< std::string > arguments;
            const char* pSettingsPath;
            bool purge;
            std::vector< std::string > left;
            std::vector< std::string > warnings;  // after the tag
        };
        // Each case gives the arguments, the expected settings path and purge flag, the arguments
        // configure should leave in the command line, and the exact warnings after the tag. For
        // example, "-config other.json -purgeSaveData -x" consumes the first three, leaves "server
        // -x", and warns once about '-x'.
        const Case cases[] = {
            { { "server" }, "server_config.json", false, { "server" }, {} },
            { { "server", "-config", "other.json", "-purgeSaveData", "-x" },
              "other.json",
              true,
              { "server", "-x" },
              { unknownX } },
            { { "server", "-x", "-config=sub/a.json" }, "sub/a.json", false, { "server", "-x" }, { unknownX } },
            // Without its value: -username is named here (-config has a test of its own).
            { { "server", "-username" },
              "server_config.json",
              false,
              { "server", "-username" },
              { "The option '-username' needs <name> after it; it is ignored\n" } },
            { { "server", "-sessionKey", "00", "-x", "-x" },
              "server_config.json",
              false,
              { "server", "-x", "-x" },
              { unknownX } },
            // Test switches belong to the test build's entry point alone: the application leaves them.
            { { "server", "-testSessionAddress", "127.0.0.1:1" },
              "server_config.json",
              false,
              { "server", "-testSessionAddress", "127.0.0.1:1" },
              { "'-testSessionAddress' is not an option of this program and is ignored" + list,
                "The argument '127.0.0.1:1' belongs to no option of this program and is ignored\n" } },
            { { "server", "--config", "cfg.json" },
              "server_config.json",
              false,
              { "server", "--config", "cfg.json" },
              { "'--config' is not an option of this program and is ignored; did you mean '-config'?\n",
                "The argument 'cfg.json' belongs to no option of this program and is ignored\n" } },
            { { "server", "-purgesavedata" },
              "server_config.json",
              false,
              { "server", "-purgesavedata" },
              { "'-purgesavedata' is not an option of this program and is ignored; did you mean "
                "'-purgeSaveData'?\n" } },
            { { "server", "--LOG=trace" },
              "server_config.json",
              false,
              { "server", "--LOG=trace" },
              { "'--LOG=trace' is not an option of this program and is ignored; did you mean '-log'?\n" } },
            { { "server", "--help" },
              "server_config.json",
              false,
              { "server", "--help" },
              { "'--help' is not an option of this program and is ignored" + list } },
        };
        // The recorder is created after initialize, so only the lines that configure traces are
        // compared.
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.arguments.back() );
            test::Arguments arguments( entry.arguments );
            std::unique_ptr< GameFramework > pContext = test::makeFramework();
            DedicatedServerApplication application;
            GameFramework::initialize( pContext.get(), arguments.count(), arguments.data(), "server_tests",
                                       &application );
            test::TraceRecorder recorder;
            application.configure( &pContext->commandLine, pContext.get() );

            EXPECT_STREQ( entry.pSettingsPath, application.getSettingsPath() );
            // The settings path counts as given exactly when it differs from the default file
            // name.
            EXPECT_EQ( !isStringEqual( entry.pSettingsPath, "server_config.json" ), application.isSettingsPathGiven() );
            EXPECT_EQ( entry.purge, application.isPurgeSaveDataRequested() );
            std::vector< std::string > left;
            for( int32_t index = 0; index < pContext->commandLine.argumentCount; ++index )
            {
                left.push_back( pContext->commandLine.ppArguments[ index ] );
            }
            EXPECT_EQ( entry.left, left );
            // No case ends in "-config", so this expects the older wording about a missing -config
            // value never to appear. The refusal has its own text, checked in the next test.
            EXPECT_EQ( entry.left.back() == "-config",
                       recorder.contains(
                           "The -config parameter needs to be followed by a value, ignoring this parameter\n" ) );
            std::vector< std::string > warnings;
            for( const std::string& warning : entry.warnings )
            {
                warnings.push_back( prefix + warning );
            }
            // The whole list of tagged lines must match in order. This is what makes the two '-x'
            // arguments in the session-key case warn only once.
            EXPECT_EQ( warnings, recorder.withPrefix( prefix ) );
            for( const test::TraceRecorder::Text& text : recorder.texts )
            {
                // Any line that starts with the tag must be traced at warning level.
                EXPECT_TRUE( text.text.rfind( prefix, 0u ) != 0u || text.level == TraceLevel_Warning ) << text.text;
            }

            // configure also sets up the framework: save data on, one application step, a frame
            // budget of 16,000,000 ns (16 ms), and the server's package names.
            EXPECT_TRUE( pContext->useSaveDataSystem );
            EXPECT_EQ( 1u, pContext->applicationStepCount );
            EXPECT_EQ( 16000000u, pContext->frameBudgetNs );
            EXPECT_STREQ( "server_core.rip", pContext->pCorePackageName );
            EXPECT_STREQ( "server_core", pContext->pContentPackageName );
        }
    }

    // A -config without a file name (or with another option where the name belongs) is refused, naming the
    // option: falling back to the default file would run the server on settings the operator did not mean.
    TEST( DedicatedServerApplication, AConfigOptionWithoutItsFileIsRefused )
    {
        // The three forms are no argument after the option, an empty value after '=', and another
        // option where the file name should be.
        const std::vector< std::vector< std::string > > cases = {
            { "server", "-config" },
            { "server", "-config=" },
            { "server", "-config", "-purgeSaveData" },
        };
        for( const std::vector< std::string >& entry : cases )
        {
            SCOPED_TRACE( entry.back() );
            test::Arguments arguments( entry );
            std::unique_ptr< GameFramework > pContext = test::makeFramework();
            DedicatedServerApplication application;
            GameFramework::initialize( pContext.get(), arguments.count(), arguments.data(), "server_tests",
                                       &application );
            test::TraceRecorder recorder;
            application.configure( &pContext->commandLine, pContext.get() );
            EXPECT_TRUE( recorder.contains( "[vi_dezorurad_uzeduz] The option -config needs the settings file's name "
                                            "after it (-config <file>)\n" ) );
            // The path is still marked as given even though it was refused, so the default file is
            // never used instead.
            EXPECT_TRUE( application.isSettingsPathGiven() );
            for( int32_t index = 0; index < pContext->commandLine.argumentCount; ++index )
            {
                // Comparing seven characters matches "-config" and also "-config=": neither form
                // may be left for later parsing.
                EXPECT_NE( 0, strncmp( pContext->commandLine.ppArguments[ index ], "-config", 7u ) );
            }
        }
    }

    TEST( DedicatedServerApplication, StartsTwoStepsPerFrameAndWaitsForItsContainers )
    {
        // The recorder is created after the run, so the lines from configure in the constructor
        // are not compared.
        ApplicationRun run;
        test::TraceRecorder recorder;
        run.frame();
        // Each frame advances StartServer two steps, so two frames reach step #3, one short of the
        // step that waits for a container.
        EXPECT_EQ( ( std::vector< std::string >{ "FSM:        'StartServer'::Enter #0\n\n",
                                                 "FSM:        'StartServer'::Enter #1\n\n" } ),
                   serverTexts( recorder ) );
        recorder.texts.clear();
        run.frame();
        EXPECT_EQ( ( std::vector< std::string >{ "FSM:        'StartServer'::Enter #2\n\n",
                                                 "FSM:        'StartServer'::Enter #3\n\n" } ),
                   serverTexts( recorder ) );
        // After step #3 the save-data handler exists and uses the context's save-data system.
        ASSERT_NE( run.application.getSaveDataHandler(), nullptr );
        EXPECT_EQ( run.application.getSaveDataHandler()->pSystem, run.pContext->pSaveDataSystem );
        // The save folder beside the settings file, and the program's dictionary, reach the save-data system.
        FilePath saveFolder = getSaveDataSettings().saveFolder;
        EXPECT_EQ( std::string( saveFolder.getFullPath() ), run.folder / "savedata/" );
        EXPECT_NE( run.pContext->pSaveDataSystem->compression.pCompressionDictionary, nullptr );
        EXPECT_STREQ( "Servername", run.application.getConfiguration().basicServerData.name );
        // A settings file that does not exist is written with the defaults, which is why the
        // default server name shows up above.
        EXPECT_TRUE( test::pathExists( run.folder / "server_config.json" ) );

        // The GUID step waits for its container, which the save-data worker opens; then the server has a GUID.
        EXPECT_TRUE( isGuidEmpty( run.application.getServerGuid() ) );
        // The GUID appears only after the worker passes inside runToStep have opened its
        // container. This shows the step waits instead of failing.
        ASSERT_TRUE( run.runToStep( StartServerStep_HttpAndMetrics ) );
        EXPECT_FALSE( isGuidEmpty( run.application.getServerGuid() ) );
        EXPECT_FALSE( run.isQuitRequested() );
    }

    TEST( DedicatedServerApplication, ShutDownLeavesTheStatesInReverse )
    {
        ApplicationRun run;
        // Two frames: the GUID step has asked for its container and waits.
        run.frame();
        run.frame();
        const ServerFsmStackEntry* pTop = run.application.getStateMachine().getTop();
        ASSERT_NE( nullptr, pTop );
        // After two frames, the top of the stack is the step that asked for the GUID container and
        // is still waiting for it.
        ASSERT_EQ( uint64_t( StartServerStep_ServerGuid ), pTop->step );
        test::TraceRecorder recorder;
        // The first call cannot finish, because the state machine still has to leave StartServer.
        EXPECT_FALSE( run.application.shutdownStep( 0u, true ) );
        bool done = false;
        for( int frame = 0; frame < 2000 && !done; ++frame )
        {
            run.runSaveDataWorker();
            run.application.update( 0.016f );
            done = run.application.shutdownStep( 0u, false );
        }
        EXPECT_TRUE( done );
        EXPECT_EQ( run.application.getSaveDataHandler(), nullptr );
        // The stop trigger comes first. Then the steps are exited from #3 down to #0, which is the
        // reverse of the order they were entered, and "Bye" follows. Later lines, if any, are not
        // compared.
        const std::vector< std::string > expected = {
            "FSM:  triggered 'stop'\n",
            "FSM:        'StartServer'::Exit #3\n\n",
            "FSM:        'StartServer'::Exit #2\n\n",
            "FSM:        'StartServer'::Exit #1\n\n",
            "FSM:        'StartServer'::Exit #0\n\n",
            "Bye\n",
        };
        const std::vector< std::string > texts = serverTexts( recorder );
        ASSERT_LE( expected.size(), texts.size() );
        EXPECT_EQ( expected, std::vector< std::string >( texts.begin(), texts.begin() + expected.size() ) );
        // Only application step 0 has shut-down work, so step 1 reports done on its first call.
        EXPECT_TRUE( run.application.shutdownStep( 1u, true ) ) << "the other application steps have nothing to do";
    }

    TEST( DedicatedServerApplication, AMalformedSettingsFileEndsInCriticalErrorAfterOneExitStep )
    {
        ApplicationRun run;
        // The text has 19 characters and stops after "9, ". The parser therefore reports column
        // 20, one past the end, as shown in the expected line below.
        test::writeTextFile( run.folder / "server_config.json", "{ \"universeId\": 9, " );
        test::TraceRecorder recorder;
        // Three frames are enough: the parse fails in step #0 of the first frame, and
        // CriticalError is entered and executed after that.
        for( int frame = 0; frame < 3; ++frame )
        {
            run.frame();
        }
        EXPECT_FALSE( run.started );
        const std::vector< std::string > texts = serverTexts( recorder );
        // Only step #0 was entered, so only step #0 is exited before CriticalError is entered. The
        // parse error names the file, line and column.
        const std::vector< std::string > expected = {
            "FSM:        'StartServer'::Enter #0\n\n",
            "Failed to parse configuration File\n",
            "[vi_dezorurad_uzeduz] The settings file '" + ( run.folder / "server_config.json" ) +
                "' is not valid JSON at line 1, column 20: the text ends before its objects and arrays are closed\n",
            "FSM:  triggered 'failed'\n",
            "FSM:        'StartServer'::Exit #0\n\n",
            "Bye\n",
            "FSM:        'CriticalError'::Enter #0\n\n",
            "FSM:        'CriticalError'::Execute #0\n\n",
            "[vi_dezorurad_uzeduz] Critical Error\n",
        };
        ASSERT_LE( expected.size(), texts.size() );
        EXPECT_EQ( expected, std::vector< std::string >( texts.begin(), texts.begin() + expected.size() ) );
        EXPECT_TRUE( run.isQuitRequested() ) << "the update saw CriticalError on top";
        // Exit code 1 comes from the CriticalError path. A start-up that got far enough (see the
        // failed-purge test) keeps exit code 0.
        EXPECT_EQ( 1, run.pContext->exitCode ) << "a failed start-up is no success";
        // The malformed file is left exactly as it was. It is not replaced with defaults the way a
        // missing file is.
        EXPECT_EQ( "{ \"universeId\": 9, ", test::readTextFile( run.folder / "server_config.json" ) );

        // Leaving the application state has nothing left to stop.
        EXPECT_TRUE( run.application.shutdownStep( 0u, true ) );
    }

    namespace
    {
        // The framework's resource system over a package folder of the test's own.
        class ServerResourceTypes : public test::ResourceSystemFixture
        {
        };
    }

    TEST_F( ServerResourceTypes, TheStartUpRegistersTheApplicationsTypesSoThatTheirResourcesLoad )
    {
        // The fixture's resource system is passed in, so the run does not own it and the fixture
        // keeps it after the run ends.
        ApplicationRun run( {}, pSystem );
        // The types are registered before the first bundle is asked for; this package has none, so the start-up
        // ends there.
        for( int frame = 0; frame < 400 && !run.isQuitRequested(); ++frame )
        {
            // This package has no bundle, so the start-up stops after registering the types. The
            // registrations stay in the fixture's system and can be looked up below.
            run.frame();
        }
        ASSERT_TRUE( run.isQuitRequested() );

        struct Case
        {
            const char* pType;
            uint32_t contentFormat;
            uint64_t runtimeSize;
            const char* pName;
            std::string data;  // the initialization data in the package
            std::string copied;  // the runtime data after loading
        };
        // Each resource's initialization data is copied into a runtime block of the registered
        // size. JANM keeps the first 16 of its 26 letters, and LANM fills its 8 bytes exactly. For
        // PANM, the test expects the first 28 characters followed by four zero bytes.
        const Case cases[] = {
            { "PANM", 3u, 32u, "pose", "0123456789abcdefghijklmnopqrstuvwxyz", std::string( "0123456789abcdefghijklmnopqr" ) + std::string( 4u, '\0' ) },
            { "JANM", 7u, 16u, "joints", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOP" },
            { "LANM", 4u, 8u, "layers", "layered!", "layered!" },
        };
        std::string description = "{ \"resources\": [ ";
        for( const Case& entry : cases )
        {
            // Comparing a name pointer with the first case's pointer leaves the comma off the
            // first entry only.
            description += std::string( entry.pName == cases[ 0 ].pName ? "" : ", " ) + "{ \"name\": \"" + entry.pName +
                           "\", \"type\": \"" + entry.pType + "\", \"contentFormat\": " +
                           std::to_string( entry.contentFormat ) + ", \"sections\": [ { \"kind\": 3, \"initData\": true, " +
                           "\"text\": \"" + entry.data + "\" } ] }";
        }
        description += " ] }";
        // The package is added after the start-up, so loading depends only on the registrations
        // that remain.
        addPackage( description );

        for( uint32_t index = 0u; index < ApplicationResourceTypeCount; ++index )
        {
            const Case& entry = cases[ index ];
            SCOPED_TRACE( entry.pType );
            const ResourceTypeRegistration* pRegistration =
                ResourceSystem::findRegistration( pSystem, test::fourcc( entry.pType ) );
            ASSERT_NE( nullptr, pRegistration );
            // The i-th case is paired with the application's i-th handler, so the cases must stay
            // in the order the application uses for its handlers.
            EXPECT_EQ( run.application.getResourceTypeHandler( index ), pRegistration->pHandler );
            EXPECT_EQ( entry.contentFormat, pRegistration->contentFormat );
            EXPECT_EQ( entry.runtimeSize, pRegistration->runtimeSize );
            EXPECT_EQ( 1u, pRegistration->flags );

            const Result< void* > loaded = load( entry.pName, entry.pType );
            ASSERT_EQ( ErrorId_Ok, loaded.error );
            // Exactly runtimeSize bytes are compared, including any embedded zero bytes. The
            // reference is then released so the fixture can shut down.
            EXPECT_EQ( entry.copied, std::string( static_cast< const char* >( loaded.value ), entry.runtimeSize ) );
            EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
        }

        // Impact descriptions: a generic type whose resources are checked as they load.
        const ResourceTypeRegistration* pImpacts = ResourceSystem::findRegistration( pSystem, test::fourcc( "IDRT" ) );
        ASSERT_NE( nullptr, pImpacts );
        EXPECT_EQ( 0xb3360b78u, pImpacts->contentFormat );
        EXPECT_EQ( 8u, pImpacts->runtimeSize );
        EXPECT_EQ( 0u, pImpacts->flags );
        // IDRT has a handler of its own, not the system's generic one. Its flags are 0, unlike the
        // value 1 of the three types above.
        EXPECT_NE( &pSystem->genericHandler, pImpacts->pHandler );
    }

    TEST( DedicatedServerApplication, WithoutItsResourceTypesTheStartUpFails )
    {
        // There are two ways to fail: no resource system at all, and a registry with room for only
        // two types, so that LANM cannot be registered.
        for( const bool withSystem : { false, true } )
        {
            SCOPED_TRACE( withSystem ? "registry full" : "no resource system" );
            test::RecordingAllocator allocator;
            // Room for two types of the three.
            ResourceSystem* pSmall = withSystem ? createResourceSystem( &allocator, 2u ) : nullptr;
            {
                ApplicationRun run( {}, pSmall );
                if( !withSystem )
                {
                    // With no system passed in, the run created its own one. Clearing the
                    // context's pointer hides that system from the application, and the destructor
                    // still destroys it through pOwnResourceSystem.
                    run.pContext->pResourceSystem = nullptr;
                }
                test::TraceRecorder recorder;
                for( int frame = 0; frame < 20 && !run.isQuitRequested(); ++frame )
                {
                    run.frame();
                }
                EXPECT_FALSE( run.started );
                EXPECT_TRUE( recorder.contains( "[vi_dezorurad_uzeduz] Could not load client server resources\n" ) );
                // The resource system's message about running out of room appears only in the
                // small-registry case.
                EXPECT_EQ( withSystem, recorder.contains( "[resource] Could not register resource type LANM because we "
                                                          "don't have enough space left!\n" ) );
                EXPECT_TRUE( recorder.contains( "[vi_dezorurad_uzeduz] Critical Error\n" ) );
                EXPECT_TRUE( run.isQuitRequested() );
                // Both kinds of failure end like a malformed settings file: CriticalError, a quit
                // request and exit code 1.
                EXPECT_EQ( 1, run.pContext->exitCode );
            }
            if( pSmall != nullptr )
            {
                ResourceSystem::destroy( &allocator, pSmall );
            }
        }
    }

    TEST( DedicatedServerApplication, TheSessionKeyComesFromTheOptionTheEnvironmentOrTheDefault )
    {
        // A key is 64 hexadecimal digits, so 32 bytes. Sixty-four 'a' digits make every byte 0xaa,
        // and the environment key below starts with "01", so its first byte is 0x01.
        const std::string optionKey( 64u, 'a' );
        const std::string environmentKey = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
        struct Case
        {
            const char* pName;
            std::vector< std::string > arguments;
            const char* pEnvironment;
            uint8_t firstByte;  // 0: the start-up fails
            bool warns;
        };
        // The option takes precedence over the environment, and the environment over the built-in
        // key. Only the built-in key causes a warning. A key that is too short, too long, not
        // hexadecimal, empty, or missing its value fails the start-up instead of falling back to
        // another source.
        const Case cases[] = {
            { "default", {}, nullptr, 0x4eu, true },
            { "option", { "-sessionKey", optionKey }, nullptr, 0xaau, false },
            { "option wins", { "-sessionKey", optionKey }, environmentKey.c_str(), 0xaau, false },
            { "environment", {}, environmentKey.c_str(), 0x01u, false },
            { "short option", { "-sessionKey", "abcd" }, nullptr, 0u, false },
            { "long option", { "-sessionKey", optionKey + "a" }, nullptr, 0u, false },
            { "bad environment", {}, "xyz", 0u, false },
            // Never the built-in key in place of one the operator meant to give.
            { "option without its value", { "-sessionKey" }, nullptr, 0u, false },
            { "option without its value, environment set", { "-sessionKey" }, environmentKey.c_str(), 0u, false },
            { "empty option", { "-sessionKey", "" }, nullptr, 0u, false },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            // The variable is set or cleared only for this case and restored when the scope ends,
            // so one case does not leak into the next.
            test::ScopedVariable variable( SessionKeyVariableName, entry.pEnvironment );
            ApplicationRun run( entry.arguments );
            test::TraceRecorder recorder;
            // Reaching the purge step means the key step is behind. A bad key stops the start-up
            // before this step.
            const bool passed = run.runToStep( StartServerStep_PurgeSaveData );
            EXPECT_EQ( passed, entry.firstByte != 0u );
            if( entry.firstByte != 0u )
            {
                EXPECT_EQ( run.application.getSessionKey().bytes[ 0 ], entry.firstByte );
            }
            EXPECT_EQ( recorder.contains( "[vi_dezorurad_uzeduz] Invalid session key: give exactly 64 hexadecimal digits "
                                          "with -sessionKey or QUOR_SESSION_KEY\n" ),
                       entry.firstByte == 0u );
            bool warned = false;
            for( const test::TraceRecorder::Text& text : recorder.texts )
            {
                warned = warned || text.text.find( "The session key is the built-in one" ) != std::string::npos;
                // The key itself never reaches the trace.
                EXPECT_EQ( text.text.find( optionKey.substr( 0u, 16u ) ), std::string::npos );
                EXPECT_EQ( text.text.find( "0123456789ABCDEF" ), std::string::npos );
            }
            EXPECT_EQ( warned, entry.warns );
            if( entry.firstByte == 0u )
            {
                EXPECT_TRUE( run.isQuitRequested() );
            }
        }
    }

    TEST( DedicatedServerApplication, PurgeDeletesTheSaveFolderBeforeAnythingUsesIt )
    {
        for( const bool purge : { false, true } )
        {
            SCOPED_TRACE( purge );
            // The save folder is seeded with a file under a player folder and a file the server
            // did not write, before the start-up runs.
            ApplicationRun run( purge ? std::vector< std::string >{ "-purgeSaveData" } : std::vector< std::string >{} );
            const std::string save = run.folder / "savedata";
            std::filesystem::create_directories( save + "/guest" );
            test::writeTextFile( save + "/guest/0000000000000005", "x" );
            test::writeTextFile( save + "/notes.txt", "mine" );
            test::TraceRecorder recorder;
            // The GUID step comes after the purge and before any use of the save folder, so by
            // then the purge result can be checked.
            ASSERT_TRUE( run.runToStep( StartServerStep_ServerGuid ) );
            EXPECT_EQ( !purge, test::pathExists( save + "/guest/0000000000000005" ) );
            // What the server did not write stays, and the purge says so.
            EXPECT_EQ( "mine", test::readTextFile( save + "/notes.txt" ) );
            // Only the file the server did not write is reported, by count and name, and only when
            // a purge ran.
            EXPECT_EQ( purge, recorder.contains( "[vi_dezorurad_uzeduz] The purge left 1 entries in the save folder '" +
                                                 save + "' that the server did not write: 'notes.txt'\n" ) );
            // The request is cleared after the purge, so the purge happens once per start-up.
            EXPECT_FALSE( run.application.isPurgeSaveDataRequested() );
        }
    }

    TEST( DedicatedServerApplication, AFailedPurgeIsReportedAndStartUpGoesOn )
    {
        ApplicationRun run( { "-purgeSaveData" } );
        // The save folder is set to the filesystem root. The purge refuses it with 'invalid
        // argument', the root is untouched, and the start-up continues to the save-data step with
        // exit code 0.
        test::writeTextFile( run.folder / "server_config.json", "{\"basicServerData\":{\"saveFolderPath\":\"/\"}}" );
        test::TraceRecorder recorder;
        ASSERT_TRUE( run.runToStep( StartServerStep_SaveData ) );
        EXPECT_TRUE( recorder.contains( "Save Data purge failed with 'invalid argument'\n" ) );
        EXPECT_TRUE( test::pathExists( "/" ) );
        EXPECT_EQ( 0, run.pContext->exitCode );
    }

    TEST( DedicatedServerApplication, TheUpdateSleepsTheRestOfItsPeriodInWholeMilliseconds )
    {
        struct Case
        {
            uint64_t elapsedNs;
            uint64_t sleepNs;
        };
        // The cases show that elapsed time is dropped to whole milliseconds before it is taken
        // from the 16 ms period. 0.66 ms counts as 0 and gives a 16 ms sleep, 5.5 ms counts as 5
        // and gives 11 ms, and 16.6 ms or more gives no sleep at all instead of a negative one.
        const Case cases[] = {
            { 0u, 16000000u }, { 660000u, 16000000u }, { 5500000u, 11000000u },
            { 16600000u, 0u }, { 16660000u, 0u },      { 20000000u, 0u },
        };
        for( const Case& entry : cases )
        {
            EXPECT_EQ( entry.sleepNs, getUpdateRestSleepNs( entry.elapsedNs ) ) << entry.elapsedNs;
        }
    }
}

namespace quor
{
    namespace
    {
        // The whole start-up in the test's process, on the framework's systems over the built game build.
        class GameBuildStartUp : public test::GameBuildFixture
        {
          protected:
            void SetUp() override
            {
                // The application's reflection types are registered before the fixture's own SetUp
                // runs, so they already exist when the fixture sets up the game build.
                application.registerReflectionTypes();
                GameBuildFixture::SetUp();
            }

            DedicatedServerApplication application;  // only for its reflection types
        };
    }  // namespace

    TEST_F( GameBuildStartUp, StartsTheServerThreadOnItsUniverseAndStopsIt )
    {
        // The server thread traces too: the recorder takes its lines under a lock.
        test::TraceRecorder recorder;
        {
            // The recorder is created outside this scope, so it also catches what the run's
            // destructor traces while stopping the server thread.
            ApplicationRun run( {}, pSystem );
            for( int frame = 0; frame < 400 && !run.started && !run.isQuitRequested(); ++frame )
            {
                run.frame();
            }
            std::string texts;
            // All recorded lines are joined into one text, so a failed start-up shows its whole
            // trace in the assertion message.
            for( const std::string& text : recorder.all() )
            {
                texts += text;
            }
            ASSERT_TRUE( run.started ) << texts;
            EXPECT_TRUE( recorder.contains( "Server 'Servername' has started\n" ) );
            ServerRunner* pRunner = run.application.getServerRunner();
            ASSERT_NE( nullptr, pRunner );
            EXPECT_TRUE( pRunner->isLoaded() );
            EXPECT_FALSE( pRunner->isFinished() );
            // New islands are made by the real world generator.
            EXPECT_EQ( getWorldGenerationService(), pRunner->settings.pWorldGenerator );
            EXPECT_FALSE( isGuidEmpty( run.application.getServerGuid() ) );
            // The homeland of the content's universe: planet 0's default island.
            EXPECT_EQ( 0u, run.application.getHomeland().universeId );
            EXPECT_EQ( 0u, run.application.getHomeland().planetId );
            // A few frames of the running server: ReadyToServe hands the server thread the time.
            for( int frame = 0; frame < 5; ++frame )
            {
                // These frames run with the server started, and the server thread must still be
                // running after them.
                run.frame();
            }
            EXPECT_FALSE( pRunner->isFinished() );
        }
        // The run's end left the application state: the server thread was stopped and joined first.
        EXPECT_TRUE( recorder.contains( "[Server::stop]\n" ) );
        EXPECT_TRUE( recorder.contains( "Bye\n" ) );
        EXPECT_FALSE( recorder.contains( "Critical Error" ) );
    }

    // The server hands the world events the host's level and then the highest level of its players; the program's
    // own world events take them to the spawner, which starts every event at least at that level.
    TEST( DedicatedServerApplication, TheWorldEventsTakeTheLevelTheServerHandsThem )
    {
        test::RecordingAllocator allocator;
        // No events are given to the spawner; the test needs only its host-level field.
        WorldEventSpawner* pSpawner = WorldEventSpawner::create( &allocator, nullptr, 0u, nullptr );
        ASSERT_NE( nullptr, pSpawner );
        ServerWorldEvents events;
        events.pSpawner = pSpawner;
        // The calls go through the WorldEventUpdater interface, which is how the server reaches
        // the program's world events.
        WorldEventUpdater& updater = events;
        EXPECT_EQ( 0.0f, pSpawner->hostCharacterLevel );
        updater.setHostCharacterLevel( 14u );
        EXPECT_EQ( 14.0f, pSpawner->hostCharacterLevel );
        // The level follows what the server hands over, so it can go down as well as up (14 and
        // then 3).
        updater.setHostCharacterLevel( 3u );
        EXPECT_EQ( 3.0f, pSpawner->hostCharacterLevel );
        // Without a spawner (the universe has no world events) nothing happens.
        events.pSpawner = nullptr;
        // With no spawner, the call must simply return. Nothing is checked beyond the absence of a
        // crash before the spawner is destroyed.
        updater.setHostCharacterLevel( 20u );
        WorldEventSpawner::destroy( &allocator, pSpawner );
    }
}  // namespace quor
