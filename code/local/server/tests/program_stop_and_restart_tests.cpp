// The program's run from its start to its end: services up and down, quit signals, a closed terminal or
// output, crashes and their dumps, and what a restart finds (its GUID, universe and homeland).
#include "program_test_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <tuple>
#include <vector>

namespace quor
{
    namespace
    {
        struct FsmStep
        {
            std::string state;
            std::string phase;
            int step;
            bool operator==( const FsmStep& other ) const = default;
        };

        void PrintTo( const FsmStep& step, std::ostream* pStream )
        {
            *pStream << step.state << ":" << step.phase << ":" << step.step;
        }

        // The "FSM:        '<state>'::<phase> #<step>" lines of the output, in order.
        std::vector< FsmStep > findFsmSteps( const std::string& text )
        {
            std::vector< FsmStep > steps;
            const std::string prefix = "FSM:        '";
            for( const std::string& line : splitLines( text ) )
            {
                const size_t nameEnd = line.find( "'::" );
                const size_t numberStart = line.rfind( " #" );
                if( line.compare( 0u, prefix.size(), prefix ) != 0 || nameEnd == std::string::npos ||
                    numberStart == std::string::npos || numberStart < nameEnd )
                {
                    continue;
                }
                steps.push_back( FsmStep{ line.substr( prefix.size(), nameEnd - prefix.size() ),
                                          line.substr( nameEnd + 3u, numberStart - nameEnd - 3u ),
                                          std::atoi( line.c_str() + numberStart + 2u ) } );
            }
            return steps;
        }

        // The steps of the phase in the states that bring services up.
        std::vector< FsmStep > selectPhase( const std::vector< FsmStep >& steps, const std::string& phase )
        {
            std::vector< FsmStep > selected;
            for( const FsmStep& step : steps )
            {
                if( step.phase == phase && ( step.state == "StartServer" || step.state == "ReadyToServe" ) )
                {
                    selected.push_back( FsmStep{ step.state, "", step.step } );
                }
            }
            return selected;
        }
    }  // namespace

    TEST( ServerProgram, BringsTheServicesUpAndDownAndEndsWithZero )
    {
        ProgramFolder program;
        const ProgramRun result = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, result.exitCode ) << result.errors;
        EXPECT_EQ( "", result.errors );

        const std::string logPath = program.path( "vi_dezorurad_uzeduz.log" );
        EXPECT_TRUE(
            contains( result.output, "[gameframework] Starting to write traces into file '" + logPath + "'\n" ) );
        const std::string log = test::readTextFile( logPath );
        EXPECT_TRUE( contains( log, "vi_dezorurad_uzeduz(release_1_5_x_switch) - version 189885 (master)\n" ) );
        EXPECT_TRUE( contains( log, "Reading config file '" + program.path( "vi_dezorurad_uzeduz.cfg" ) + "'\n" ) );
        EXPECT_TRUE( contains( log, "SystemInformation:\n\tdevice:\n" ) );
        EXPECT_TRUE( contains( log, "\t\ttype        : Linux\n" ) );
        EXPECT_TRUE( contains( log, "Server 'Servername' has started\n" ) );
        // The game build beside the program is mounted and its core package loaded.
        EXPECT_TRUE( contains( log, "core resource package loaded\n" ) );
        EXPECT_FALSE( contains( log, "Could not" ) );

        // The trace file opens during the second step and closes during its shut-down: from there the steps come
        // down in the reverse order of coming up.
        std::vector< int > up = findStepIds( log, "Initialize" );
        std::vector< int > down = findStepIds( log, "Shutdown" );
        ASSERT_FALSE( up.empty() );
        EXPECT_EQ( 2, up.front() );
        EXPECT_EQ( 61, up.back() );
        EXPECT_EQ( 57u, up.size() );  // every step but the first two
        up.insert( up.begin(), 1 );
        std::vector< int > reversed( down.rbegin(), down.rend() );
        EXPECT_EQ( up, reversed );

        // The configuration file is written back on the way down.
        EXPECT_EQ( "{'gamebuild': ''}\n",
                   test::runCommand( "python3 -c \"import json, sys; print(json.load(open(sys.argv[1])))\" '" +
                                     program.path( "vi_dezorurad_uzeduz.cfg" ) + "'" ) );
    }

    TEST( ServerProgram, ACrashWritesADumpAndPacksItWithTheTraceFile )
    {
        struct Case
        {
            const char* pKind;
            const char* pSignalLine;
        };
        const Case cases[] = {
            { "segv", "signal: 11 (SIGSEGV)\n" }, { "abort", "signal: 6 (SIGABRT)\n" },
            { "ill", "signal: 4 (SIGILL)\n" },    { "fpe", "signal: 8 (SIGFPE)\n" },
            { "bus", "signal: 7 (SIGBUS)\n" },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pKind );
            ProgramFolder program;
            const ProgramRun result = program.run( std::string( "-testCrash " ) + entry.pKind );
            EXPECT_EQ( 1, result.exitCode );

            const std::string dumpPath = program.path( "vi_dezorurad_uzeduz.dmp" );
            const std::string dump = test::readTextFile( dumpPath );
            EXPECT_EQ( 0u, dump.find( "Crash dump of vi_dezorurad_uzeduz" ) );
            EXPECT_TRUE( contains( dump, entry.pSignalLine ) );
            EXPECT_TRUE( contains( dump, "\nregisters:\n" ) );
            EXPECT_TRUE( contains( dump, "\nmemory map:\n" ) );

            // "The Game Crashed!", then where the report is: named by program, build, local time, process, thread.
            const std::string head = "The Game Crashed!\nThe MiniDump has been created in '";
            const std::string tail = "'!\n";
            ASSERT_GT( result.errors.size(), head.size() + tail.size() ) << result.errors;
            ASSERT_EQ( head, result.errors.substr( 0u, head.size() ) ) << result.errors;
            ASSERT_EQ( tail, result.errors.substr( result.errors.size() - tail.size() ) ) << result.errors;
            const std::string zipPath =
                result.errors.substr( head.size(), result.errors.size() - head.size() - tail.size() );
            const std::vector< std::string > parts = splitZipName( zipPath, program.folder() );
            ASSERT_EQ( 4u, parts.size() ) << zipPath;
            EXPECT_EQ( 8u, parts[ 0 ].size() );
            EXPECT_EQ( 6u, parts[ 1 ].size() );
            for( const std::string& part : parts )
            {
                EXPECT_TRUE( isDigits( part ) ) << zipPath;
            }
            EXPECT_EQ( parts[ 2 ], parts[ 3 ] ) << "the main thread crashed";

            const std::string listing = test::runCommand( "unzip -l '" + zipPath + "'" );
            EXPECT_TRUE( contains( listing, " vi_dezorurad_uzeduz.dmp\n" ) ) << listing;
            EXPECT_TRUE( contains( listing, " vi_dezorurad_uzeduz.log\n" ) ) << listing;
            EXPECT_EQ( dump, test::runCommand( "unzip -p '" + zipPath + "' vi_dezorurad_uzeduz.dmp" ) );
            EXPECT_EQ( test::readTextFile( program.path( "vi_dezorurad_uzeduz.log" ) ),
                       test::runCommand( "unzip -p '" + zipPath + "' vi_dezorurad_uzeduz.log" ) );

            // Both hold the process's memory: for the owner only.
            for( const std::string& path : { dumpPath, zipPath } )
            {
                struct stat status = {};
                ASSERT_EQ( 0, stat( path.c_str(), &status ) ) << path;
                EXPECT_EQ( mode_t( S_IRUSR | S_IWUSR ), status.st_mode & 0777 ) << path;
            }
            // The entries carry the crash's local date, the one in the zip's name.
            const std::string& date = parts[ 0 ];
            const std::string day = date.substr( 0u, 4u ) + " " + std::to_string( std::stoi( date.substr( 4u, 2u ) ) ) +
                                    " " + std::to_string( std::stoi( date.substr( 6u, 2u ) ) ) + "\n";
            EXPECT_EQ( day + day, test::runCommand( "python3 -c \"import zipfile, sys\n"
                                                    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                                    "    print(*i.date_time[:3])\" '" +
                                                    zipPath + "'" ) );
        }
    }

    TEST( ServerProgram, ACrashOfAnotherThreadIsNotReportedAsTheProgramsOwn )
    {
        ProgramFolder program;
        const ProgramRun result = program.run( "-testCrash thread" );
        EXPECT_NE( 0, result.exitCode );
        EXPECT_FALSE( contains( result.errors, "The Game Crashed!" ) );
        EXPECT_FALSE( test::pathExists( program.path( "vi_dezorurad_uzeduz.dmp" ) ) );
    }

    TEST( ServerProgram, AQuitSignalShutsTheServerDownInOrder )
    {
        struct Case
        {
            int signal;
            const char* pName;
        };
        const Case cases[] = { { SIGINT, "interrupt" }, { SIGTERM, "termination" }, { SIGHUP, "closed terminal" } };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            ProgramFolder program;
            ASSERT_TRUE( startReady( program, "" ) );
            ASSERT_TRUE( program.sendSignal( entry.signal ) );
            ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();

            const std::string output = program.output();
            EXPECT_TRUE( containsInOrder(
                output,
                { "FSM:        'StartServer'::Enter #0\n\n", "FSM:        'StartServer'::Enter #1\n\n",
                  "FSM:  triggered 'finished'\n", "FSM:        'ReadyToServe'::Enter #0\n\n", ReadyLine,
                  "[GameFramework] Shutdown 'InitializeApplication_Step0' - #58\n", "FSM:  triggered 'stop'\n",
                  "FSM:        'ReadyToServe'::Exit #0\n\n", "FSM:        'StartServer'::Exit #1\n\n",
                  "FSM:        'StartServer'::Exit #0\n\n", "Bye\n", "[GameFramework] Shutdown 'UserSystem' - #39\n",
                  "[GameFramework] Shutdown 'Config' - #6\n", "[GameFramework] Shutdown 'Debug' - #1\n" } ) )
                << output;
            EXPECT_FALSE( contains( output, "Critical Error" ) );
            EXPECT_EQ( "", test::readTextFile( program.path( "stderr.txt" ) ) );
        }
    }

    TEST( ServerProgram, AQuitSignalDuringTheStartUpEndsItInOrder )
    {
        // From the program's static initialisation (before main, before the quit thread exists) to the last step of
        // the server's start-up: each moment is one at which the framework has not yet finished entering its
        // application state.
        std::vector< std::string > moments = { "static", "start" };
        for( uint32_t step = 0u; step < StartServerStep_Count; ++step )
        {
            moments.push_back( "StartServer:Enter:" + std::to_string( step ) );
        }
        moments.push_back( "ReadyToServe:Enter:0" );
        for( const std::string& moment : moments )
        {
            SCOPED_TRACE( moment );
            ProgramFolder program;
            const ProgramRun result = program.run( "-testSignalAt " + moment );
            ASSERT_EQ( 0, result.exitCode ) << result.output;
            EXPECT_EQ( "", result.errors );

            // What was entered is left, in reverse order, down to StartServer's first step and its "Bye".
            const std::vector< FsmStep > steps = findFsmSteps( result.output );
            const std::vector< FsmStep > entered = selectPhase( steps, "Enter" );
            const std::vector< FsmStep > left = selectPhase( steps, "Exit" );
            // A step that answered done just as the request came has moved the machine on to the next one, which
            // was reached but not entered: its exit step runs first and finds nothing to undo.
            std::vector< FsmStep > expectedLeft( entered.rbegin(), entered.rend() );
            if( !left.empty() && !entered.empty() && left.front().state == "StartServer" &&
                entered.back().state == "StartServer" && left.front().step == entered.back().step + 1 )
            {
                expectedLeft.insert( expectedLeft.begin(), left.front() );
            }
            EXPECT_EQ( expectedLeft, left ) << result.output;
            const bool beforeTheFramework = moment == "static" || moment == "start";
            // A request taken before the framework reaches the server's start-up has nothing of it to stop.
            if( !beforeTheFramework || !entered.empty() )
            {
                EXPECT_TRUE( containsInOrder(
                    result.output, { "FSM:  triggered 'stop'\n", "FSM:        'StartServer'::Exit #0\n\n", "Bye\n" } ) )
                    << result.output;
            }
            EXPECT_TRUE( containsInOrder( result.output, { "[GameFramework] Shutdown 'UserSystem' - #39\n",
                                                           "[GameFramework] Shutdown 'Debug' - #1\n" } ) )
                << result.output;
            // Once ReadyToServe is entered the start-up is over: its first pass may still run before the quit.
            EXPECT_LE( countOccurrences( result.output, "'ReadyToServe'::Execute" ), 1u );
            if( moment != "ReadyToServe:Enter:0" )
            {
                EXPECT_FALSE( contains( result.output, "'ReadyToServe'::Execute" ) );
            }
            EXPECT_FALSE( contains( result.output, "Critical Error" ) );
            // Before the framework runs, the trace has nowhere to go yet.
            if( !beforeTheFramework )
            {
                EXPECT_TRUE( contains( result.output, "[vi_dezorurad_uzeduz] Quit requested by signal 2 (interrupt)\n" ) )
                    << result.output;
            }
        }
    }

    TEST( ServerProgram, AClosedOutputPipeDoesNotEndTheServer )
    {
        // program | head: the reader is gone before the first line.
        int pipeEnds[ 2 ];
        ASSERT_EQ( 0, pipe( pipeEnds ) );
        close( pipeEnds[ 0 ] );
        ProgramFolder program;
        const bool started = program.start( "-testQuitWhenStarted", "", pipeEnds[ 1 ] );
        close( pipeEnds[ 1 ] );
        ASSERT_TRUE( started );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) );
        // The trace file has everything the closed pipe did not take.
        const std::string log = test::readTextFile( program.path( "vi_dezorurad_uzeduz.log" ) );
        EXPECT_TRUE( containsInOrder( log, { ReadyLine, "Bye\n", "[GameFramework] Shutdown 'Config' - #6\n" } ) )
            << log;
    }

    TEST( ServerProgram, AServerStartedToIgnoreAClosedTerminalKeepsIgnoringIt )
    {
        ProgramFolder program;
        // As nohup starts it: the closed terminal's signal ignored from the start.
        ASSERT_TRUE( startReady( program, "", "trap '' HUP;" ) );
        ASSERT_TRUE( program.sendSignal( SIGHUP ) );
        ASSERT_TRUE( program.sendSignal( SIGTERM ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        // Had the first one counted, it would be the one named; a pending SIGHUP is taken before SIGTERM.
        EXPECT_TRUE(
            contains( program.output(), "[vi_dezorurad_uzeduz] Quit requested by signal 15 (termination request)\n" ) )
            << program.output();
        EXPECT_FALSE( contains( program.output(), "closed terminal" ) );
    }

    TEST( ServerProgram, TheServerKeepsItsGuidAndUniverseAcrossStarts )
    {
        ProgramFolder program;
        const ProgramRun first = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, first.exitCode ) << first.output;
        const std::string created = findLineRest( first.output, ServerGuidPrefix );
        ASSERT_EQ( 36u + 6u, created.size() ) << first.output;
        EXPECT_EQ( " (new)", created.substr( 36u ) );
        const std::string guid = created.substr( 0u, 36u );
        EXPECT_NE( "00000000-0000-0000-0000-000000000000", guid );

        // Every step in order, each with its trace, up to the server; then every exit step back down.
        std::vector< FsmStep > expectedEnter;
        std::vector< FsmStep > expectedExit;
        for( int step = 0; step < int( StartServerStep_Count ); ++step )
        {
            expectedEnter.push_back( FsmStep{ "StartServer", "", step } );
            expectedExit.insert( expectedExit.begin(), FsmStep{ "StartServer", "", step } );
        }
        expectedEnter.push_back( FsmStep{ "ReadyToServe", "", 0 } );
        expectedExit.insert( expectedExit.begin(), FsmStep{ "ReadyToServe", "", 0 } );
        const std::vector< FsmStep > steps = findFsmSteps( first.output );
        EXPECT_EQ( expectedEnter, selectPhase( steps, "Enter" ) );
        EXPECT_EQ( expectedExit, selectPhase( steps, "Exit" ) );
        EXPECT_TRUE( containsInOrder(
            first.output, { "'StartServer'::Enter #3\n", ServerGuidPrefix + guid + " (new)\n",
                            "'StartServer'::Enter #10\n", "[vi_dezorurad_uzeduz] Created universe 0\n", UniverseLine,
                            "'StartServer'::Enter #13\n", "[lan][server] Listening on 127.0.0.1:",
                            "'StartServer'::Enter #14\n", "[Server::start]\n", "Server 'Servername' has started\n",
                            ReadyLine, "'StartServer'::Exit #14\n", "[Server::stop]\n", "Bye\n" } ) )
            << first.output;
        EXPECT_FALSE( contains( first.output, "Could not" ) ) << first.output;
        // The server data and the universe in their containers.
        EXPECT_TRUE( test::pathExists( program.path( "savedata/0500000000000000" ) ) );
        EXPECT_TRUE( test::pathExists( program.path( "savedata/0300000000000000" ) ) );

        const ProgramRun second = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, second.exitCode ) << second.output;
        EXPECT_EQ( guid, findLineRest( second.output, ServerGuidPrefix ) ) << second.output;
        EXPECT_TRUE( contains( second.output, UniverseLine ) ) << second.output;
        EXPECT_FALSE( contains( second.output, "Created universe" ) ) << second.output;
        EXPECT_TRUE( contains( second.output, "Server 'Servername' has started\n" ) ) << second.output;
    }

    TEST( ServerProgram, ACreativeUniverseKeepsItsModeAndFirstIsland )
    {
        ProgramFolder program;
        program.m_useTestSessionAddress = false;
        test::writeTextFile( program.path( "server_config.json" ), "{\"gameplayMode\": \"Creative\"}" );
        const std::string address = test::getTestSessionAddress();
        const ProgramRun first = program.run( "-testSessionAddress " + address + " -testQuitWhenStarted" );
        ASSERT_EQ( 0, first.exitCode ) << first.output;
        // The one theme of the game content that is offered for a first island.
        const std::string theme = test::runCommand( "python3 -c \"import zlib; print('0x%08x' % zlib.crc32(b'meadow'))\"" );
        EXPECT_TRUE( containsInOrder( first.output,
                                      { "[vi_dezorurad_uzeduz] The first island of the new universe has the island "
                                        "theme " + theme,
                                        "[vi_dezorurad_uzeduz] Created universe 0\n", UniverseLine } ) )
            << first.output;

        // The settings say Adventure now; the universe stays what it was made, and its game says so.
        test::writeTextFile( program.path( "server_config.json" ), "{\"gameplayMode\": \"Adventure\"}" );
        ASSERT_TRUE( startReady( program, "-testSessionAddress " + address ) );
        {
            SessionKey key{};
            ASSERT_EQ( session::parseSessionKey( &key, DefaultSessionKeyText ), ErrorId_Ok );
            test::LoopbackClient client( getProtocolChannelDefinitions(), key, "Visitor" );
            ASSERT_TRUE( client.isReady() );
            LanSearchResult found{};
            ASSERT_TRUE( client.findGame( parseNetworkAddress( address.c_str() ), &found ) ) << program.output();
            EXPECT_EQ( 1u, uint32_t( found.gameParameters.gameplayMode ) ) << "Creative";
        }
        ASSERT_TRUE( program.sendSignal( SIGINT ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        EXPECT_FALSE( contains( program.output(), "Created universe" ) ) << program.output();
        EXPECT_FALSE( contains( program.output(), "first island" ) ) << program.output();
    }

    TEST( ServerProgram, AFirstStartGeneratesAndStoresTheHomelandIslandAndTheNextStartFindsItStored )
    {
        const std::string prefix = "[server] Homeland island 0x00 in cluster 0x00 ";
        const std::string unloaded = prefix + "is stored and unloaded until a player arrives.\n";
        const std::string islandContainer = "savedata/0400000000000000";
        ProgramFolder program;
        ASSERT_FALSE( test::pathExists( program.path( islandContainer ) ) );
        ASSERT_TRUE( program.start( "" ) );
        ASSERT_TRUE( program.waitForOutput( unloaded, ProgramTimeout ) ) << program.output();
        ASSERT_TRUE( program.sendSignal( SIGINT ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        const std::string first = program.output();
        // Made by the generator without any player, read back from what was stored, then unloaded.
        const std::string loadedPrefix = "[Server] Loaded island 0x00 in cluster 0x00 (used seed ";
        EXPECT_TRUE( containsInOrder(
            first, { UniverseLine, prefix + "on planet 0x00 has not been made yet: generating it now.\n",
                     "IslandFSM:  triggered 'generate new island'\n",
                     "[IslandServer::generateIsland] World generation completed in ", loadedPrefix,
                     prefix + "on planet 0x00 is generated and stored (seed ", unloaded, "Bye\n" } ) )
            << first;
        EXPECT_FALSE( contains( first, "Critical Error" ) ) << first;
        const std::string loaded = findLineRest( first, loadedPrefix );
        const std::string seed = loaded.substr( 0u, loaded.find( ' ' ) );
        ASSERT_TRUE( isDigits( seed ) ) << loaded;
        EXPECT_TRUE( contains( first, prefix + "on planet 0x00 is generated and stored (seed " + seed + ").\n" ) );
        // The island's chunks have a container of their own beside the universe's, which holds its header.
        EXPECT_TRUE( test::pathExists( program.path( islandContainer ) ) );

        // The next start reads the stored header back, with the seed it was made from, and generates nothing.
        ASSERT_TRUE( program.start( "" ) );
        const std::string stored =
            prefix + "on planet 0x00 is stored (seed " + seed + "); it is loaded when a player arrives.\n";
        ASSERT_TRUE( program.waitForOutput( stored, ProgramTimeout ) ) << program.output();
        ASSERT_TRUE( program.sendSignal( SIGINT ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        const std::string second = program.output();
        EXPECT_FALSE( contains( second, "generat" ) ) << second;
        EXPECT_FALSE( contains( second, "IslandFSM" ) ) << second;
    }

    TEST( ServerProgram, TheServerSaysItIsReadyOnceItsHomelandIslandIsStored )
    {
        const std::string ready = "[vi_dezorurad_uzeduz] The server is ready. Stop it with Ctrl+C.\n";
        const std::string prefix = "[server] Homeland island 0x00 in cluster 0x00 on planet 0x00 ";
        ProgramFolder program;
        ASSERT_TRUE( program.start( "" ) );
        ASSERT_TRUE( program.waitForOutput( ready, ProgramTimeout ) ) << program.output();
        ASSERT_TRUE( program.sendSignal( SIGINT ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        const std::string first = program.output();
        EXPECT_TRUE( containsInOrder( first, { "Server 'Servername' has started\n", ReadyLine,
                                               prefix + "is generated and stored (seed ", ready, "Bye\n" } ) )
            << first;
        EXPECT_EQ( 1u, countOccurrences( first, ready ) );
        // No gift list is set by default: the server asks no one for gifts.
        EXPECT_FALSE( contains( first, "[Server::initGifting]" ) ) << first;
        EXPECT_FALSE( contains( first, "is not implemented" ) ) << first;

        // A stored homeland is ready as soon as it is found. The first run's output goes first: its ready line is
        // no answer for the second run.
        std::filesystem::remove( program.path( "stdout.txt" ) );
        ASSERT_TRUE( program.start( "" ) );
        ASSERT_TRUE( program.waitForOutput( ready, ProgramTimeout ) ) << program.output();
        ASSERT_TRUE( program.sendSignal( SIGINT ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        EXPECT_TRUE( containsInOrder( program.output(), { prefix + "is stored (seed ", ready } ) ) << program.output();
    }
}  // namespace quor
