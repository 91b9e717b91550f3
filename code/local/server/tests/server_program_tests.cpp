#include "os/tests/os_test_support.h"

#include "server_test_support.h"
#include "base/sources/global/timer.h"
#include "base/tests/test_allocator.h"
#include "lan/sources/global/lan_system.h"
#include "network/sources/global/network_address.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

// The built program, run as a child in a folder of its own: it writes its trace, configuration and crash files
// beside its executable, so each test runs a copy of it.

namespace quor
{
    namespace
    {
        std::string getBuiltProgramPath()
        {
            const char* pBinaryDirectory = getenv( "QUOR_BINARY_DIR" );
            EXPECT_NE( nullptr, pBinaryDirectory );
            return std::string( pBinaryDirectory != nullptr ? pBinaryDirectory : "." ) +
                   "/code/local/server/vi_dezorurad_uzeduz";
        }

        struct ProgramRun
        {
            int exitCode;
            std::string output;
            std::string errors;
        };

        class ProgramFolder
        {
          public:
            ProgramFolder()
            {
                std::error_code error;
                std::filesystem::copy_file( getBuiltProgramPath(), path( "vi_dezorurad_uzeduz" ), error );
                EXPECT_FALSE( error ) << error.message();
            }

            std::string path( const std::string& name ) const { return m_folder / name; }
            const std::string& folder() const { return m_folder.path(); }

            ProgramRun run( const std::string& arguments ) const
            {
                const std::string command = "cd '" + folder() + "' && ./vi_dezorurad_uzeduz -testSessionAddress " +
                                            test::getTestSessionAddress() + " " + arguments +
                                            " >stdout.txt 2>stderr.txt </dev/null; echo $?";
                ProgramRun result = {};
                result.exitCode = std::atoi( test::runCommand( command ).c_str() );
                result.output = test::readTextFile( path( "stdout.txt" ) );
                result.errors = test::readTextFile( path( "stderr.txt" ) );
                return result;
            }

            // Starts the program in its folder without waiting for it; false when it could not be started.
            bool start( const std::string& arguments )
            {
                const std::string address = m_useTestSessionAddress ? "-testSessionAddress " + test::getTestSessionAddress() + " " : "";
                const std::string command = "cd '" + folder() + "' && exec ./vi_dezorurad_uzeduz " + address + arguments +
                                            " >stdout.txt 2>stderr.txt </dev/null";
                const char* const ppArguments[] = { "/bin/sh", "-c", command.c_str(), nullptr };
                return posix_spawn( &m_processId, "/bin/sh", nullptr, nullptr, const_cast< char** >( ppArguments ),
                                    environ ) == 0;
            }

            std::string output() const { return test::readTextFile( path( "stdout.txt" ) ); }

            // Polls the output until it holds the text; false when the time ran out or the program ended first.
            bool waitForOutput( const std::string& text, std::chrono::seconds timeout )
            {
                const auto deadline = std::chrono::steady_clock::now() + timeout;
                while( std::chrono::steady_clock::now() < deadline )
                {
                    if( output().find( text ) != std::string::npos )
                    {
                        return true;
                    }
                    if( m_exitCode != NotEnded || pollExit() )
                    {
                        return output().find( text ) != std::string::npos;
                    }
                    std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
                }
                return false;
            }

            bool sendSignal( int signal ) const { return m_processId > 0 && kill( m_processId, signal ) == 0; }

            // The exit code once the program ended, or -1 when it did not end in time (it is then killed).
            int waitForExit( std::chrono::seconds timeout )
            {
                const auto deadline = std::chrono::steady_clock::now() + timeout;
                while( m_exitCode == NotEnded && !pollExit() )
                {
                    if( std::chrono::steady_clock::now() >= deadline )
                    {
                        kill( m_processId, SIGKILL );
                        waitpid( m_processId, nullptr, 0 );
                        m_exitCode = -1;
                        break;
                    }
                    std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
                }
                return m_exitCode;
            }

            ~ProgramFolder()
            {
                if( m_processId > 0 && m_exitCode == NotEnded )
                {
                    kill( m_processId, SIGKILL );
                    waitpid( m_processId, nullptr, 0 );
                }
            }

          private:
            static constexpr int NotEnded = -2;

            bool pollExit()
            {
                int status = 0;
                if( waitpid( m_processId, &status, WNOHANG ) != m_processId )
                {
                    return false;
                }
                m_exitCode = WIFEXITED( status ) ? WEXITSTATUS( status ) : 128 + WTERMSIG( status );
                return true;
            }

            test::TempFolder m_folder;
            pid_t m_processId = 0;
            int m_exitCode = NotEnded;

          public:
            // Off: the session takes the address of the settings file, which the test writes itself.
            bool m_useTestSessionAddress = true;
        };

        // Every part occurs in the text, each after the one before.
        bool containsInOrder( const std::string& text, const std::vector< std::string >& parts )
        {
            size_t position = 0u;
            for( const std::string& part : parts )
            {
                position = text.find( part, position );
                if( position == std::string::npos )
                {
                    return false;
                }
                position += part.size();
            }
            return true;
        }

        constexpr std::chrono::seconds ProgramTimeout{ 60 };
        const char* const ReadyLine = "FSM:        'ReadyToServe'::Execute #0\n";

        std::vector< std::string > splitLines( const std::string& text )
        {
            std::vector< std::string > lines;
            std::istringstream stream( text );
            std::string line;
            while( std::getline( stream, line ) )
            {
                lines.push_back( line );
            }
            return lines;
        }

        // The ids of the "[GameFramework] <kind> '<name>' - #<id>" lines, in order; a step that took several frames
        // (one line each) counts once.
        std::vector< int > findStepIds( const std::string& text, const std::string& kind )
        {
            std::vector< int > ids;
            const std::string prefix = "[GameFramework] " + kind + " '";
            for( const std::string& line : splitLines( text ) )
            {
                const size_t idPosition = line.rfind( "' - #" );
                if( line.compare( 0u, prefix.size(), prefix ) == 0 && idPosition != std::string::npos )
                {
                    const int id = std::atoi( line.c_str() + idPosition + 5u );
                    if( ids.empty() || ids.back() != id )
                    {
                        ids.push_back( id );
                    }
                }
            }
            return ids;
        }

        bool isDigits( const std::string& text )
        {
            return !text.empty() && text.find_first_not_of( "0123456789" ) == std::string::npos;
        }

        // The parts of "<folder>/vi_dezorurad_uzeduz-189885-<date>-<time>-<process>-<thread>.zip" after the build
        // number; empty when the path has another form.
        std::vector< std::string > splitZipName( const std::string& path, const std::string& folder )
        {
            const std::string prefix = folder + "/vi_dezorurad_uzeduz-189885-";
            const std::string suffix = ".zip";
            if( path.size() <= prefix.size() + suffix.size() || path.compare( 0u, prefix.size(), prefix ) != 0 ||
                path.compare( path.size() - suffix.size(), suffix.size(), suffix ) != 0 )
            {
                return {};
            }
            std::vector< std::string > parts;
            std::istringstream stream( path.substr( prefix.size(), path.size() - prefix.size() - suffix.size() ) );
            std::string part;
            while( std::getline( stream, part, '-' ) )
            {
                parts.push_back( part );
            }
            return parts;
        }

        bool contains( const std::string& text, const std::string& part )
        {
            return text.find( part ) != std::string::npos;
        }
    }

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
        EXPECT_TRUE(
            contains( log, "[vi_dezorurad_uzeduz] The server is ready; it hosts its LAN session, but no game server yet." ) );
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

    TEST( ServerProgram, AMalformedConfigurationFileIsReportedAndReplaced )
    {
        ProgramFolder program;
        test::writeTextFile( program.path( "vi_dezorurad_uzeduz.cfg" ), "{ \"gamebuild\": \"/data\", " );
        const ProgramRun result = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, result.exitCode ) << result.errors;
        const std::string log = test::readTextFile( program.path( "vi_dezorurad_uzeduz.log" ) );
        EXPECT_TRUE(
            contains( log, "Could not read config file '" + program.path( "vi_dezorurad_uzeduz.cfg" ) + "'. error=" ) );
        EXPECT_EQ( "{\n\t\"gamebuild\": \"\"\n}", test::readTextFile( program.path( "vi_dezorurad_uzeduz.cfg" ) ) );
    }

    TEST( ServerProgram, TraceFileAndUserNameFromTheCommandLine )
    {
        ProgramFolder program;
        const ProgramRun result = program.run( "-log custom.txt -username ada -testQuitWhenStarted" );
        ASSERT_EQ( 0, result.exitCode ) << result.errors;
        EXPECT_FALSE( test::pathExists( program.path( "vi_dezorurad_uzeduz.log" ) ) );
        const std::string log = test::readTextFile( program.path( "custom.log" ) );
        EXPECT_TRUE( contains( log, "[gameframework] Setting online user name to 'ada'\n" ) );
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

    TEST( ServerProgram, TheHostedGameIsFoundOnItsSettingsAddress )
    {
        ProgramFolder program;
        program.m_useTestSessionAddress = false;
        const std::string address = test::getTestSessionAddress();
        const std::string port = address.substr( address.find( ':' ) + 1u );
        test::writeTextFile( program.path( "server_config.json" ),
                             "{ \"basicServerData\": { \"name\": \"Loopback Server\", \"ipv4\": \"127.0.0.1\", "
                             "\"port\": " + port + " } }" );
        ASSERT_TRUE( program.start( "" ) );
        ASSERT_TRUE( program.waitForOutput( ReadyLine, ProgramTimeout ) ) << program.output();

        // A client-side LAN system of the test asks that address for its game.
        test::RecordingAllocator allocator;
        LanCreateParameters parameters{};
        parameters.serverAddress = NetworkAddress{ makeIp4Address( 127u, 0u, 0u, 1u ), 0u };
        parameters.pServerName = "client";
        const Result< LanSystem* > client = LanSystem::create( &allocator, parameters );
        ASSERT_TRUE( client.isOk() );
        // The search's time-out counts from the last update.
        LanSystem::update( client.value, getTimeNs() );
        EXPECT_EQ( LanSystem::searchGameAt( client.value, parseNetworkAddress( address.c_str() ) ), ErrorId_Ok );
        LanSearchResult results[ 4 ] = {};
        uint32_t found = 0u;
        const auto deadline = std::chrono::steady_clock::now() + ProgramTimeout;
        while( found == 0u && std::chrono::steady_clock::now() < deadline )
        {
            LanSystem::update( client.value, getTimeNs() );
            const Result< uint32_t > count = LanSystem::getSearchResults( client.value, results, 4u );
            found = count.isOk() ? count.value : 0u;
            if( found == 0u )
            {
                // On a loaded machine the program may answer after the search timed out: ask again.
                LanSystem::searchGameAt( client.value, parseNetworkAddress( address.c_str() ) );
            }
            std::this_thread::yield();
        }
        EXPECT_EQ( found, 1u );
        EXPECT_STREQ( results[ 0 ].serverName, "Loopback Server" );
        EXPECT_TRUE( results[ 0 ].gameParameters.isDedicatedServer );
        EXPECT_EQ( results[ 0 ].freeSlots, 4u );
        while( !LanSystem::destroy( client.value ) )
        {
            LanSystem::update( client.value, getTimeNs() );
        }

        ASSERT_TRUE( program.sendSignal( SIGINT ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        EXPECT_TRUE( contains( program.output(), "[lan][server] Listening on " + address + ".\n" ) ) << program.output();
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
            ASSERT_TRUE( program.start( "" ) );
            ASSERT_TRUE( program.waitForOutput( ReadyLine, ProgramTimeout ) ) << program.output();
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

    TEST( ServerProgram, AFirstStartWritesTheSettingsFile )
    {
        ProgramFolder program;
        ASSERT_TRUE( program.start( "-testQuitWhenStarted" ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        const std::string settings = test::readTextFile( program.path( "server_config.json" ) );
        EXPECT_EQ( "{\n\t\"basicServerData\": {\n", settings.substr( 0u, 24u ) );
        // An independent reader sees the defaults.
        EXPECT_EQ( "Servername 16365 ./savedata Adventure Normal 0 False 28 True False\n",
                   test::runCommand( "python3 -c \"import json, sys; c = json.load(open(sys.argv[1])); "
                                     "b = c['basicServerData']; p = c['admins']['credentials']['password']; "
                                     "print(b['name'], b['port'], b['saveFolderPath'], c['gameplayMode'], "
                                     "c['universeSize'], c['universeId'], c['hideConsoleWindow'], len(p), "
                                     "c['admins']['canKickPlayers'], c['users']['canKickPlayers'])\" '" +
                                     program.path( "server_config.json" ) + "'" ) );
        EXPECT_FALSE( contains( program.output(), "owner_login_code_set_by_you1" ) );
    }

    TEST( ServerProgram, AMalformedSettingsFileEndsInCriticalErrorAndStays )
    {
        ProgramFolder program;
        const std::string malformed = "{ \"basicServerData\": { \"port\": 1 }, ";
        test::writeTextFile( program.path( "server_config.json" ), malformed );
        ASSERT_TRUE( program.start( "" ) );
        // A failed start-up ends with 1, so that whoever started the program sees it.
        ASSERT_EQ( 1, program.waitForExit( ProgramTimeout ) ) << program.output();
        const std::string output = program.output();
        EXPECT_TRUE( containsInOrder(
            output, { "FSM:        'StartServer'::Enter #0\n\n", "Failed to parse configuration File\n",
                      "FSM:  triggered 'failed'\n", "FSM:        'StartServer'::Exit #0\n\n", "Bye\n",
                      "FSM:        'CriticalError'::Enter #0\n\n", "[vi_dezorurad_uzeduz] Critical Error\n",
                      "[GameFramework] Shutdown 'Debug' - #1\n" } ) )
            << output;
        EXPECT_FALSE( contains( output, "'StartServer'::Enter #1" ) );
        EXPECT_FALSE( contains( output, "ReadyToServe" ) );
        EXPECT_EQ( malformed, test::readTextFile( program.path( "server_config.json" ) ) );
    }

    TEST( ServerProgram, SettingsElsewhereAndAPurgedSaveFolderBesideThem )
    {
        ProgramFolder program;
        std::filesystem::create_directories( program.path( "sub/savedata/guest" ) );
        test::writeTextFile( program.path( "sub/savedata/guest/0000000000000005" ), "container" );
        test::writeTextFile( program.path( "savedata" ), "not the save folder" );
        ASSERT_TRUE( program.start( "-config sub/settings.json -purgeSaveData -testQuitWhenStarted" ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        EXPECT_TRUE( test::pathExists( program.path( "sub/settings.json" ) ) );
        EXPECT_FALSE( test::pathExists( program.path( "server_config.json" ) ) );
        EXPECT_FALSE( test::pathExists( program.path( "sub/savedata" ) ) );
        EXPECT_EQ( "not the save folder", test::readTextFile( program.path( "savedata" ) ) );
        EXPECT_FALSE( contains( program.output(), "Save Data purge failed" ) );
    }
}
