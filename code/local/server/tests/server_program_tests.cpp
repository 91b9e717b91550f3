#include "network_testsupport/sources/global/network_test_support.h"
#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_output.h"

#include "program_folder.h"

#include "server/sources/global/dedicated_server_application.h"
#include "base/sources/global/timer.h"
#include "testsupport/sources/global/test_allocator.h"
#include "lan/sources/global/lan_system.h"
#include "network/sources/global/network_address.h"
#include "server/sources/global/protocol_channels.h"
#include "session_testsupport/sources/global/loopback_client.h"
// ---- a player arriving in the built program
#include "base/sources/global/crc.h"
#include "behaviortree/sources/global/interaction.h"
#include "character/sources/global/character_document.h"
#include "gameframework/sources/global/build_information.h"
#include "protocol/sources/global/protocol_message_codec.h"
#include "entity/sources/global/component_value_coding.h"
#include "character_movement/sources/global/player_movement.h"
#include "replication/sources/global/buffer_delta.h"
#include "replication/sources/global/replication_messages.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_reflection.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/server_component_reflection.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_world_sync/sources/global/login_messages.h"
#include "vx_server/sources/global/server_logout.h"
#include "vx_server/sources/global/server_sync.h"
#include "vx_world_sync/sources/global/island_replication_messages.h"
#include "quest/sources/global/quest_system.h"
#include "vx_world_sync/sources/global/world_state.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_index.h"
// ---- end of a player arriving

#include <gtest/gtest.h>
// After gtest: the loopback web server reports through its macros.
#include "network_testsupport/sources/global/loopback_http_server.h"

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

// The program folder and the arriving player the tests share.
#include "program_test_fixtures.h"

namespace quor
{
    namespace
    {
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

        using test::contains;

        size_t countOccurrences( const std::string& text, const std::string& part )
        {
            size_t count = 0u;
            for( size_t at = text.find( part ); at != std::string::npos; at = text.find( part, at + part.size() ) )
            {
                ++count;
            }
            return count;
        }

        // Updates the clients until the watched one's world states show the island that many ticks past the newest
        // it held before; each check runs after every frame. A check that something does not happen (or keeps
        // holding) waits for island time this way, not for a number of frames, whatever the machine's load.
        bool runIslandTicks( ProgramPlayer& watched, uint32_t ticks, std::initializer_list< ProgramPlayer* > others = {},
                             const std::function< void() >& check = {} )
        {
            const uint32_t until = watched.lastServerTime + ticks;
            return waitUntil( FramedPlayers(
                                  [ & ]
                                  {
                                      watched.frame();
                                      for( ProgramPlayer* pOther : others )
                                      {
                                          pOther->frame();
                                      }
                                      if( check )
                                      {
                                          check();
                                      }
                                  } ),
                              [ & ] { return watched.hasIslandReached( until ); } );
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

    TEST( ServerProgram, TheGameBuildBesideTheProgramIsMountedOrItsAbsenceIsFatal )
    {
        struct Case
        {
            const char* pName;
            std::vector< std::string > removed;
            int exitCode;
            std::vector< std::string > lines;  // in this order in the trace file
        };
        const Case cases[] = {
            { "both archives",
              {},
              0,
              { "+--\"gamebuild\":  (#0) Archive -> '/gamebuild_path/server_core_small'\n",
                "(#0) Archive -> '/gamebuild_path/server_core'\n",
                "+--\"gamebuild_path\":  (#1) Memory -> 'server_core_small.qfc_data: ",
                "[resource] Started to load package file '/gamebuild/server_core.rip'\n",
                "core resource package loaded\n" } },
            { "no small companion",
              { "server_core_small.qfc_dir", "server_core_small.qfc_data" },
              0,
              { "[GameFramework] No small content package found\n",
                "+--\"gamebuild\":  (#0) Archive -> '/gamebuild_path/server_core'\n",
                "core resource package loaded\n" } },
            { "no main archive",
              { "server_core.qfc_data" },
              1,
              { "[GameFramework] Could not mount gamebuild, error: 'file not found'\n",
                "+--\"gamebuild_path\":  (#0) Alias -> '/app/'\n", "FATAL ERROR: 9\n" } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            ProgramFolder program;
            for( const std::string& name : entry.removed )
            {
                EXPECT_TRUE( std::filesystem::remove( program.path( name ) ) ) << name;
            }
            const ProgramRun result = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( entry.exitCode, result.exitCode ) << result.errors;
            const std::string log = test::readTextFile( program.path( "vi_dezorurad_uzeduz.log" ) );
            EXPECT_TRUE( containsInOrder( log, entry.lines ) ) << log;
            if( entry.exitCode == 0 )
            {
                EXPECT_EQ( "", result.errors );
                EXPECT_FALSE( contains( log, "Could not" ) );
            }
            else
            {
                const std::string archive = program.path( "server_core" );
                EXPECT_EQ( "The game build archive '" + archive + "' (the files '" + archive + ".qfc_dir' and '" +
                               archive +
                               ".qfc_data') is missing or damaged: file not found\n"
                               "vi_dezorurad_uzeduz\nFATAL error: Could not find content files. Please reinstall the "
                               "game.!\n",
                           result.errors );
                // The server never started.
                EXPECT_FALSE( contains( log, "core resource package" ) );
                EXPECT_FALSE( contains( log, "FSM:" ) );
            }
        }
    }

    TEST( ServerProgram, AProgramFolderPathTooLongIsNamedAsSuch )
    {
        // Longer than a path of the program's files may be: every one of them would fail.
        test::TempFolder base;
        const std::string folder = base / ( std::string( 120u, 'a' ) + "/" + std::string( 140u, 'b' ) );
        std::filesystem::create_directories( folder );
        std::error_code error;
        placeProgram( getBuiltProgramPath( Build::WithTestSwitches ), folder + "/vi_dezorurad_uzeduz", error );
        ASSERT_FALSE( error ) << error.message();
        for( const char* pName : GameBuildFiles )
        {
            std::filesystem::copy_file( getBuiltProgramFolder() + "/" + pName, folder + "/" + pName );
        }
        const std::string errors = test::runCommand( "cd '" + folder +
                                                     "' && timeout -s KILL 600 ./vi_dezorurad_uzeduz "
                                                     "-testQuitWhenStarted 2>&1 >/dev/null </dev/null; echo \"exit $?\"" );
        EXPECT_TRUE( contains( errors, "The program's folder path is too long: " +
                                           std::to_string( folder.size() + 1u ) +
                                           " bytes, and the paths of the program's files may have at most 259; move "
                                           "it to a shorter path: '" +
                                           folder + "/'\n" ) )
            << errors;
        EXPECT_TRUE( contains( errors, "\nexit 1\n" ) ) << errors;
    }

    TEST( ServerProgram, APortInUseIsNamedWithItsAddress )
    {
        // The session's port taken by a socket of the test. The server uses a configured port above 50000 as "any
        // port", so the taken port must be at most 50000: an ephemeral one may lie above.
        const int taken = socket( AF_INET, SOCK_DGRAM, 0 );
        ASSERT_GE( taken, 0 );
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl( INADDR_LOOPBACK );
        bool bound = false;
        for( uint32_t port = 20000u + uint32_t( getpid() ) % 20000u; port <= 50000u && !bound; ++port )
        {
            address.sin_port = htons( uint16_t( port ) );
            bound = bind( taken, reinterpret_cast< sockaddr* >( &address ), sizeof( address ) ) == 0;
        }
        ASSERT_TRUE( bound );
        const std::string sessionAddress = "127.0.0.1:" + std::to_string( ntohs( address.sin_port ) );

        ProgramFolder program;
        program.m_useTestSessionAddress = false;
        const ProgramRun result = program.run( "-testSessionAddress " + sessionAddress + " -testQuitWhenStarted" );
        close( taken );
        EXPECT_EQ( 1, result.exitCode ) << result.output;
        // Found before anything is written: no universe is left behind for a server that never ran.
        EXPECT_TRUE( containsInOrder( result.output,
                                      { "[vi_dezorurad_uzeduz] The address " + sessionAddress +
                                            " of 'basicServerData.ipv4' and 'basicServerData.port' in the settings "
                                            "file 'server_config.json' cannot be used: the port is in use by another "
                                            "program (another server?)\n",
                                        "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
            << result.output;
        EXPECT_FALSE( test::pathExists( program.path( "savedata" ) ) );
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
        EXPECT_EQ( "", result.errors );
        EXPECT_FALSE( test::pathExists( program.path( "vi_dezorurad_uzeduz.log" ) ) );
        // The name as given, its own extension included.
        EXPECT_FALSE( test::pathExists( program.path( "custom.log" ) ) );
        const std::string log = test::readTextFile( program.path( "custom.txt" ) );
        EXPECT_TRUE( contains( log, "[gameframework] Setting online user name to 'ada'\n" ) );

        // Absolute, and without an extension: ".log" is added.
        test::TempFolder elsewhere;
        const ProgramRun absolute = program.run( "-log '" + ( elsewhere / "trace" ) + "' -testQuitWhenStarted" );
        ASSERT_EQ( 0, absolute.exitCode ) << absolute.errors;
        EXPECT_TRUE( contains( test::readTextFile( elsewhere / "trace.log" ), ReadyLine ) );
    }

    TEST( ServerProgram, ATraceFileThatCannotBeOpenedIsReportedAndTheDefaultServes )
    {
        struct Case
        {
            std::string arguments;
            std::string error;  // the line on standard error
        };
        ProgramFolder program;
        const std::string defaultLog = program.path( "vi_dezorurad_uzeduz.log" );
        const Case cases[] = {
            { "-log missing/trace.log -testQuitWhenStarted",
              "Could not open the trace file '" + program.path( "missing/trace.log" ) +
                  "' given with -log (file not found); the trace goes to '" + defaultLog + "'\n" },
            { "-testQuitWhenStarted -log", "-log needs the name of a file; the trace goes to '" + defaultLog + "'\n" },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.arguments );
            std::filesystem::remove( defaultLog );
            const ProgramRun result = program.run( entry.arguments );
            ASSERT_EQ( 0, result.exitCode ) << result.errors;
            EXPECT_EQ( entry.error, result.errors );
            EXPECT_TRUE( contains( test::readTextFile( defaultLog ), ReadyLine ) );
        }
    }

    TEST( ServerProgram, ASecondInstanceWritesATraceFileOfItsOwn )
    {
        ProgramFolder program;
        ASSERT_TRUE( startReady( program, "" ) );
        const std::string log = program.path( "vi_dezorurad_uzeduz.log" );
        const std::string firstLog = test::readTextFile( log );

        // A second instance of the same program folder, on a port and a save folder of its own (a save folder
        // serves one server at a time).
        test::writeTextFile( program.path( "second.json" ),
                             "{ \"basicServerData\": { \"saveFolderPath\": \"./second_savedata\" } }" );
        const std::string output = test::runCommand( "cd '" + program.folder() +
                                                     "' && timeout -s KILL 600 ./vi_dezorurad_uzeduz "
                                                     "-testSessionAddress " +
                                                     test::getTestSessionAddress() +
                                                     " -config second.json -testQuitWhenStarted 2>&1 </dev/null; "
                                                     "echo \"exit $?\"" );
        EXPECT_TRUE( contains( output, "\nexit 0\n" ) ) << output;
        const std::string prefix = "The trace file is in use by another instance; this one writes its trace to '" +
                                   program.path( "vi_dezorurad_uzeduz-" );
        const size_t start = output.find( prefix );
        ASSERT_NE( std::string::npos, start ) << output;
        const size_t end = output.find( ".log'\n", start );
        ASSERT_NE( std::string::npos, end ) << output;
        const std::string processId = output.substr( start + prefix.size(), end - start - prefix.size() );
        EXPECT_FALSE( processId.empty() );
        EXPECT_EQ( std::string::npos, processId.find_first_not_of( "0123456789" ) ) << processId;
        const std::string secondLog = test::readTextFile( program.path( "vi_dezorurad_uzeduz-" + processId + ".log" ) );
        EXPECT_TRUE( containsInOrder( secondLog, { ReadyLine, "Bye\n" } ) ) << secondLog;

        // The first run's file is its own alone: nothing cut, nothing of the second run spliced in.
        ASSERT_TRUE( program.sendSignal( SIGTERM ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        const std::string firstLogAfter = test::readTextFile( log );
        EXPECT_EQ( firstLog, firstLogAfter.substr( 0u, firstLog.size() ) );
        EXPECT_EQ( 1u, countOccurrences( firstLogAfter, ReadyLine ) );
        EXPECT_EQ( 1u, countOccurrences( firstLogAfter, "Bye\n" ) );
        EXPECT_FALSE( contains( firstLogAfter, "in use by another instance" ) );
        // Both wrote the framework's configuration back: the last one whole.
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

    TEST( ServerProgram, TheHostedGameIsFoundJoinedAndLeftOnItsSettingsAddress )
    {
        ProgramFolder program;
        program.m_useTestSessionAddress = false;
        const std::string address = test::getTestSessionAddress();
        const std::string port = address.substr( address.find( ':' ) + 1u );
        test::writeTextFile( program.path( "server_config.json" ),
                             "{ \"basicServerData\": { \"name\": \"Loopback Server\", \"ipv4\": \"127.0.0.1\", "
                             "\"port\": " + port + " } }" );
        // Every peer of the game shares the key.
        const char* const keyText = "00112233445566778899aabbccddeeff102132435465768798a9babbdcddfeff";
        SessionKey key{};
        ASSERT_EQ( session::parseSessionKey( &key, keyText ), ErrorId_Ok );
        ASSERT_TRUE( startReady( program, std::string( "-sessionKey " ) + keyText ) );

        {
            // A client of the test's own, with the program's channels, asks that address for its game.
            test::LoopbackClient client( getProtocolChannelDefinitions(), key, "Visitor" );
            ASSERT_TRUE( client.isReady() );
            LanSearchResult found{};
            ASSERT_TRUE( client.findGame( parseNetworkAddress( address.c_str() ), &found ) ) << program.output();
            EXPECT_STREQ( found.serverName, "Loopback Server" );
            EXPECT_TRUE( found.gameParameters.isDedicatedServer );
            EXPECT_EQ( found.freeSlots, 4u );

            // It joins: JoinGame with its player, SessionInformation back with the server's numbering.
            ASSERT_TRUE( client.join( found.gameHandle ) ) << program.output();
            const SessionPlayerSlot* pPlayer = client.getLocalPlayer();
            ASSERT_NE( pPlayer, nullptr );
            EXPECT_EQ( pPlayer->handle, 4u ) << "the server's first player";
            EXPECT_EQ( client.session()->hostMachineHandle, 8u ) << "the server's own machine";
            ASSERT_TRUE( program.waitForOutput( "[session] Remote player added. Player handle: 4\n", ProgramTimeout ) )
                << program.output();

            // And leaves.
            ASSERT_TRUE( client.leave() );
        }
        ASSERT_TRUE( program.waitForOutput( "[session] Player removed. Player handle: 4\n", ProgramTimeout ) )
            << program.output();

        ASSERT_TRUE( program.sendSignal( SIGTERM ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        EXPECT_TRUE( containsInOrder( program.output(),
                                      { "[lan][server] Listening on " + address + ".\n", ReadyLine,
                                        "[session] Remote player added. Player handle: 4\n",
                                        "[session] Player removed. Player handle: 4\n",
                                        "[vi_dezorurad_uzeduz] Quit requested by signal 15 (termination request)\n",
                                        "Bye\n" } ) )
            << program.output();
        EXPECT_EQ( "", test::readTextFile( program.path( "stderr.txt" ) ) );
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
        // Service managers and scripts see the failure.
        ASSERT_EQ( 1, program.waitForExit( ProgramTimeout ) ) << program.output();
        const std::string output = program.output();
        // Where and why, at the position an independent reader names too.
        const std::string position = test::runCommand(
            "python3 -c \"import json, sys\ntry: json.load(open(sys.argv[1]))\nexcept json.JSONDecodeError as e: "
            "print(f'line {e.lineno}, column {e.colno}', end='')\" '" +
            program.path( "server_config.json" ) + "'" );
        EXPECT_EQ( "line 1, column 37", position );
        EXPECT_TRUE( contains( output, "[vi_dezorurad_uzeduz] The settings file 'server_config.json' is not valid "
                                       "JSON at " +
                                           position + ": the text ends before its objects and arrays are closed\n" ) )
            << output;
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
        // Purged, then made anew by the start-up: the old container is gone.
        EXPECT_FALSE( test::pathExists( program.path( "sub/savedata/guest/0000000000000005" ) ) );
        EXPECT_TRUE( test::pathExists( program.path( "sub/savedata/0500000000000000" ) ) );
        EXPECT_EQ( "not the save folder", test::readTextFile( program.path( "savedata" ) ) );
        EXPECT_FALSE( contains( program.output(), "Save Data purge failed" ) );
        EXPECT_TRUE( contains( program.output(), "[vi_dezorurad_uzeduz] Purged the save folder '" +
                                                     program.path( "sub/savedata" ) + "'\n" ) )
            << program.output();
    }

    TEST( ServerProgram, APurgeThatCannotRemoveTheSaveDataSaysWhatAndWhy )
    {
        ProgramFolder program;
        std::filesystem::create_directories( program.path( "savedata/guest" ) );
        const std::string container = program.path( "savedata/guest/0000000000000005" );
        test::writeTextFile( container, "container" );
        test::UndeletableFile held( program.path( "savedata/guest" ), container );
        if( !held.isHeld() )
        {
            GTEST_SKIP() << "no file can be made undeletable here";
        }
        const ProgramRun result = program.run( "-purgeSaveData -testQuitWhenStarted" );
        ASSERT_EQ( 0, result.exitCode ) << result.output;
        EXPECT_TRUE( containsInOrder( result.output,
                                      { "[vi_dezorurad_uzeduz] Could not remove '" + container +
                                            "' from the save folder: ",
                                        "Save Data purge failed with 'no permission'\n",
                                        "[vi_dezorurad_uzeduz] The save folder was not purged; the start-up goes on "
                                        "with the save data that is in it\n",
                                        ReadyLine } ) )
            << result.output;
        EXPECT_FALSE( contains( result.output, "Purged the save folder" ) );
        EXPECT_EQ( "container", test::readTextFile( container ) );
    }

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

    TEST( ServerProgram, TheShippedProgramHasNoTestSwitches )
    {
        ProgramFolder program( Build::Shipped );
        // Hosted where the settings say, never where a test switch would have it.
        const std::string address = test::getTestSessionAddress();
        const std::string ignoredAddress = test::getTestSessionAddress();
        test::writeTextFile( program.path( "server_config.json" ),
                             "{ \"basicServerData\": { \"ipv4\": \"127.0.0.1\", \"port\": " +
                                 address.substr( address.find( ':' ) + 1u ) + " } }" );
        ASSERT_TRUE(
            startReady( program, "-testCrash segv -testQuitWhenStarted -testSignalAt start -testSessionAddress " +
                                     ignoredAddress ) );
        // Neither crashed nor quit by itself: it ends when asked to.
        ASSERT_TRUE( program.sendSignal( SIGTERM ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        EXPECT_FALSE( test::pathExists( program.path( "vi_dezorurad_uzeduz.dmp" ) ) );
        EXPECT_TRUE(
            containsInOrder( program.output(), { "[lan][server] Listening on " + address + ".\n", ReadyLine,
                                                 "[vi_dezorurad_uzeduz] Quit requested by signal 15 (termination "
                                                 "request)\n",
                                                 "Bye\n" } ) )
            << program.output();
        EXPECT_FALSE( contains( program.output(), "Listening on " + ignoredAddress ) ) << program.output();
        // Each is named as what it is here: no option of the program.
        EXPECT_TRUE( contains( program.output(), "[vi_dezorurad_uzeduz] '-testCrash' is not an option of this "
                                                 "program and is ignored; its options are " ) )
            << program.output();
        EXPECT_TRUE( contains( program.output(), "[vi_dezorurad_uzeduz] The argument '" + ignoredAddress +
                                                     "' belongs to no option of this program and is ignored\n" ) );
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

    // Two first starts on one settings file, which also gives them one save folder: the settings file ends whole,
    // and the save folder serves one of them at a time (the other stops at its start-up, naming the folder, when
    // their runs overlap).
    TEST( ServerProgram, TwoFirstStartsInOneFolderKeepTheSettingsWhole )
    {
        ProgramFolder program;
        ProgramFolder second;
        // Both read and write the settings file of the first folder at the same time.
        const std::string settings = program.path( "server_config.json" );
        ASSERT_TRUE( program.start( "-testQuitWhenStarted" ) );
        ASSERT_TRUE( second.start( "-testQuitWhenStarted -config '" + settings + "'" ) );
        const int firstExit = program.waitForExit( ProgramTimeout );
        const int secondExit = second.waitForExit( ProgramTimeout );
        const std::string inUse = "[vi_dezorurad_uzeduz] The save folder '" + program.path( "savedata" ) + "' is in use";
        EXPECT_TRUE( firstExit == 0 || ( firstExit == 1 && contains( program.output(), inUse ) ) ) << program.output();
        EXPECT_TRUE( secondExit == 0 || ( secondExit == 1 && contains( second.output(), inUse ) ) ) << second.output();
        EXPECT_TRUE( firstExit == 0 || secondExit == 0 );
        EXPECT_EQ( "Servername 16365\n",
                   test::runCommand( "python3 -c \"import json, sys; c = json.load(open(sys.argv[1])); "
                                     "print(c['basicServerData']['name'], "
                                     "c['basicServerData']['port'])\" '" +
                                     settings + "'" ) );
        struct stat status = {};
        ASSERT_EQ( 0, stat( settings.c_str(), &status ) );
        EXPECT_EQ( mode_t( S_IRUSR | S_IWUSR ), status.st_mode & 0777 );
        // No temporary file is left behind.
        for( const auto& entry : std::filesystem::directory_iterator( program.folder() ) )
        {
            EXPECT_EQ( std::string::npos, entry.path().filename().string().find( ".tmp" ) ) << entry.path();
        }
    }

    TEST( ServerProgram, SettingsPathsAreNativePathsTakenAsTheyAre )
    {
        ProgramFolder program;
        std::filesystem::create_directories( program.path( "a:b" ) );
        const ProgramRun result = program.run( "-config a:b/c.json -testQuitWhenStarted" );
        EXPECT_TRUE( test::pathExists( program.path( "a:b/c.json" ) ) );
        EXPECT_FALSE( test::pathExists( program.path( "a:" ) ) );
        // The save folder beside it is refused by name: the save data would read "...a:" as a drive.
        EXPECT_EQ( 1, result.exitCode ) << result.output;
        EXPECT_TRUE( containsInOrder( result.output, { "[vi_dezorurad_uzeduz] The save folder '" +
                                                           program.path( "a:b/savedata" ) + "' has a ':' in its path",
                                                       "[vi_dezorurad_uzeduz] Could not create save data handler\n" } ) )
            << result.output;

        // Settings read from there, with a save folder elsewhere.
        test::writeTextFile( program.path( "a:b/c.json" ), "{\"basicServerData\": {\"name\": \"Colon\", "
                                                           "\"saveFolderPath\": \"" +
                                                               program.path( "saves" ) + "\"}}" );
        const ProgramRun elsewhere = program.run( "-config a:b/c.json -testQuitWhenStarted" );
        ASSERT_EQ( 0, elsewhere.exitCode ) << elsewhere.output;
        EXPECT_TRUE( contains( elsewhere.output, "Server 'Colon' has started\n" ) ) << elsewhere.output;

        // Too long for the program: refused as such, never cut to the name of another file.
        const std::string tooLong = "sub/" + std::string( 300u, 's' ) + ".json";
        const ProgramRun refused = program.run( "-config " + tooLong );
        EXPECT_EQ( 1, refused.exitCode );
        EXPECT_TRUE( containsInOrder( refused.output,
                                      { "[vi_dezorurad_uzeduz] The settings file path given with -config has 309 "
                                        "bytes, more than the 259 a path may have: '" +
                                            tooLong + "'\n",
                                        "[vi_dezorurad_uzeduz] The settings file path is refused: path too long\n",
                                        "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
            << refused.output;
    }

    TEST( ServerProgram, ASaveFolderPathTooLongIsRefusedWhole )
    {
        ProgramFolder program;
        const std::string saveFolder = "saves/" + std::string( 300u, 'k' );
        test::writeTextFile( program.path( "server_config.json" ),
                             "{\"basicServerData\": {\"saveFolderPath\": \"" + saveFolder + "\"}}" );
        // What a path cut to the limit would name.
        std::filesystem::create_directories( program.path( "saves" ) );
        test::writeTextFile( program.path( "saves/other" ), "kept" );
        const ProgramRun result = program.run( "-purgeSaveData -testQuitWhenStarted" );
        // Nor are containers written to a cut path: the start-up ends before the save-data handler exists.
        ASSERT_EQ( 1, result.exitCode ) << result.output;
        EXPECT_TRUE( containsInOrder( result.output, { "[vi_dezorurad_uzeduz] The save folder '" + saveFolder +
                                                           "' is too long a path beside the settings file "
                                                           "'server_config.json'\n",
                                                       "Save Data purge failed with 'path too long'\n",
                                                       "[vi_dezorurad_uzeduz] Could not create save data handler\n",
                                                       "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
            << result.output;
        EXPECT_EQ( "kept", test::readTextFile( program.path( "saves/other" ) ) );
    }

    TEST( ServerProgram, APurgeOfTheOperatorsOwnFilesIsRefused )
    {
        for( const char* pSaveFolder : { ".", "..", "./", "sub/.." } )
        {
            SCOPED_TRACE( pSaveFolder );
            ProgramFolder program;
            std::filesystem::create_directories( program.path( "conf/sub" ) );
            test::writeTextFile( program.path( "conf/settings.json" ),
                                 std::string( "{\"basicServerData\": {\"saveFolderPath\": \"" ) + pSaveFolder +
                                     "\"}}" );
            test::writeTextFile( program.path( "conf/notes.txt" ), "mine" );
            const ProgramRun result = program.run( "-config conf/settings.json -purgeSaveData -testQuitWhenStarted" );
            ASSERT_EQ( 0, result.exitCode ) << result.output;
            EXPECT_TRUE( contains( result.output, "[vi_dezorurad_uzeduz] Refusing to purge the save folder '" ) )
                << result.output;
            EXPECT_TRUE( containsInOrder( result.output,
                                          { "Save Data purge failed with 'invalid argument'\n",
                                            "[vi_dezorurad_uzeduz] The save folder was not purged; the start-up goes "
                                            "on with the save data that is in it\n" } ) )
                << result.output;
            EXPECT_EQ( "mine", test::readTextFile( program.path( "conf/notes.txt" ) ) );
            EXPECT_TRUE( test::pathExists( program.path( "vi_dezorurad_uzeduz" ) ) );
        }

        // A save folder that is a link to a folder of the operator's: the link and what it names stay, and the
        // start-up ends before anything is written among the operator's files.
        ProgramFolder program;
        std::filesystem::create_directories( program.path( "kept/inner" ) );
        test::writeTextFile( program.path( "kept/inner/file" ), "kept" );
        ASSERT_EQ( 0, symlink( program.path( "kept" ).c_str(), program.path( "savedata" ).c_str() ) );
        const ProgramRun result = program.run( "-purgeSaveData -testQuitWhenStarted" );
        ASSERT_EQ( 1, result.exitCode ) << result.output;
        EXPECT_TRUE( contains( result.output, "it holds none of the server's save files, only 1 other entries "
                                              "('inner')" ) )
            << result.output;
        EXPECT_TRUE( std::filesystem::is_symlink( program.path( "savedata" ) ) );
        EXPECT_EQ( "kept", test::readTextFile( program.path( "kept/inner/file" ) ) );
        EXPECT_FALSE( test::pathExists( program.path( "kept/0300000000000000" ) ) );
    }

    namespace
    {
        // Starts the program on the settings the folder holds, which it must refuse with the line: the start-up
        // ends in its critical error before anything is written to the save folder. Answers the output.
        std::string expectSettingsRefused( ProgramFolder& program, const std::string& line )
        {
            const ProgramRun result = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, result.exitCode ) << result.output;
            EXPECT_TRUE( containsInOrder( result.output, { line, "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
                << result.output;
            EXPECT_FALSE( test::pathExists( program.path( "savedata" ) ) );
            return result.output;
        }
    }  // namespace

    TEST( ServerProgram, SettingsThatCannotBeUsedWhollyAreReported )
    {
        // A number out of its member's range is refused alone; the start-up goes on.
        ProgramFolder program;
        test::writeTextFile( program.path( "server_config.json" ),
                             "{\"basicServerData\": {\"port\": 70000, \"name\": \"Named\"}}" );
        const ProgramRun result = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, result.exitCode ) << result.output;
        EXPECT_TRUE( contains( result.output, "[vi_dezorurad_uzeduz] The settings file 'server_config.json' has "
                                              "'basicServerData.port' that is not a whole number from 0 to 65535; the "
                                              "setting keeps its default\n" ) )
            << result.output;
        EXPECT_TRUE( contains( result.output, ReadyLine ) );

        // A settings file that is there but cannot be read ends the start-up, before anything is written.
        ProgramFolder unreadable;
        std::filesystem::create_directories( unreadable.path( "server_config.json" ) );
        const std::string output = expectSettingsRefused(
            unreadable,
            "[vi_dezorurad_uzeduz] Could not read the settings file 'server_config.json': it is a folder\n" );
        EXPECT_FALSE( contains( output, "The administrators' password is the built-in one" ) );
    }

    TEST( ServerProgram, ASessionKeyOptionWithoutItsValueEndsTheStartUp )
    {
        ProgramFolder program;
        const ProgramRun result = program.run( "-testQuitWhenStarted -sessionKey" );
        EXPECT_EQ( 1, result.exitCode ) << result.output;
        EXPECT_TRUE( containsInOrder( result.output, { "[vi_dezorurad_uzeduz] Invalid session key: give exactly 64 "
                                                       "hexadecimal digits with -sessionKey or QUOR_SESSION_KEY\n",
                                                       "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
            << result.output;
        EXPECT_FALSE( contains( result.output, "The session key is the built-in one" ) ) << result.output;
    }

    TEST( ServerProgram, ANamedSettingsFileThatCannotBeCreatedEndsTheStartUp )
    {
        ProgramFolder program;
        const std::string typo = program.path( "nonexistent/typo.json" );
        const ProgramRun result = program.run( "-config '" + typo + "' -testQuitWhenStarted" );
        EXPECT_EQ( 1, result.exitCode ) << result.output;
        EXPECT_TRUE( containsInOrder( result.output, { "[vi_dezorurad_uzeduz] Could not create the settings file '" +
                                                           typo + "' given with -config: no such file or directory\n",
                                                       "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
            << result.output;
        EXPECT_FALSE( contains( result.output, "set your own in" ) ) << result.output;
        EXPECT_FALSE( contains( result.output, ReadyLine ) );
    }
}  // namespace quor

namespace quor
{
    namespace
    {
        const char* const ServerGuidPrefix = "[vi_dezorurad_uzeduz] Server GUID ";
        const char* const UniverseLine = "Loaded Universe 0 Named 'Zireziv Orazazize Deredare ( VOD )'\n";

        // A game build made by the build's own tools from a copy of the game content, changed first as the test
        // wants; it replaces the program folder's archives (the small companion goes, so the main one is read).
        void replaceGameBuild( const ProgramFolder& program, void ( *change )( const std::string& content,
                                                                               const std::string& sections ) )
        {
            const char* pBinary = getenv( "QUOR_BINARY_DIR" );
            const char* pSource = getenv( "QUOR_SOURCE_DIR" );
            const std::string binary = pBinary != nullptr ? pBinary : ".";
            const std::string source = pSource != nullptr ? pSource : binary + "/../..";
            const std::string content = program.path( "content" );
            const std::string sections = program.path( "sections" );
            std::filesystem::copy( source + "/data/content", content, std::filesystem::copy_options::recursive );
            std::filesystem::create_directories( sections );
            change( content, "" );
            EXPECT_EQ( "0\n", test::runCommand( "'" + binary + "/code/local/tools/content_tool/content_tool' '" +
                                                content + "' '" + sections + "/server_core.rip' '" + sections +
                                                "' >/dev/null 2>&1; echo $?" ) );
            change( "", sections );
            for( const char* pName : GameBuildFiles )
            {
                std::filesystem::remove( program.path( pName ) );
            }
            EXPECT_EQ( "0\n", test::runCommand( "'" + binary + "/code/library/modules/runtime/file/qfc_pack' '" +
                                                sections + "' '" + program.path( "server_core" ) +
                                                "' >/dev/null 2>&1; echo $?" ) );
        }
    }  // namespace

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

    TEST( ServerProgram, GameDataThatCannotBeLoadedEndsTheStartUpClearly )
    {
        struct Case
        {
            const char* pName;
            void ( *change )( const std::string& content, const std::string& sections );
            std::vector< std::string > lines;
        };
        const Case cases[] = {
            { "no server bundle",
              []( const std::string& content, const std::string& )
              {
                  if( !content.empty() )
                  {
                      std::filesystem::remove( content + "/bundles/server_bundle.json" );
                  }
              },
              { "'StartServer'::Enter #6\n", "Could not start load resource 0x", "! error='resource not found'\n",
                "[vi_dezorurad_uzeduz] Could not load 'server_bundle.vxres' from the package 'server_core.rip' of the "
                "game build '<game build>' (the files '<game build>.qfc_dir' and '<game build>.qfc_data'): resource "
                "not found; reinstall the server's game build\n",
                "[vi_dezorurad_uzeduz] Could not load server resources\n" } },
            { "damaged sections",
              []( const std::string&, const std::string& sections )
              {
                  if( sections.empty() )
                  {
                      return;
                  }
                  // One byte of every section file turned over; the package's own file stays whole.
                  for( const auto& entry : std::filesystem::directory_iterator( sections ) )
                  {
                      const std::string path = entry.path().string();
                      std::string bytes = test::readTextFile( path );
                      if( path.size() < 4u || path.substr( path.size() - 4u ) == ".rip" || bytes.empty() )
                      {
                          continue;
                      }
                      bytes[ bytes.size() / 2u ] = char( bytes[ bytes.size() / 2u ] ^ 0xff );
                      test::writeTextFile( path, bytes );
                  }
              },
              // Which bundle the damage reaches first depends on where the content's records lie in the sections.
              { "error='corrupt data'\n", "[vi_dezorurad_uzeduz] Could not load '",
                "' from the package 'server_core.rip' of the game build '<game build>' (the files "
                "'<game build>.qfc_dir' and '<game build>.qfc_data'): corrupt data; reinstall the server's game build\n",
                "[vi_dezorurad_uzeduz] Could not load " } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            ProgramFolder program;
            replaceGameBuild( program, entry.change );
            const ProgramRun result = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, result.exitCode ) << result.output;
            std::vector< std::string > lines = entry.lines;
            for( std::string& line : lines )
            {
                for( size_t at = line.find( "<game build>" ); at != std::string::npos;
                     at = line.find( "<game build>" ) )
                {
                    line.replace( at, 12u, program.path( "server_core" ) );
                }
            }
            // What was brought up comes down again, and the failure ends the program.
            lines.insert( lines.end(), { "FSM:  triggered 'failed'\n", "FSM:        'StartServer'::Exit #4\n",
                                         "FSM:        'StartServer'::Exit #0\n", "Bye\n",
                                         "[vi_dezorurad_uzeduz] Critical Error\n" } );
            EXPECT_TRUE( containsInOrder( result.output, lines ) ) << result.output;
            EXPECT_FALSE( contains( result.output, "ReadyToServe" ) );
            EXPECT_EQ( "", result.errors );
        }
    }
}  // namespace quor

namespace quor
{
    TEST( ServerProgram, AnUnusableIpv4AddressEndsTheStartUpBeforeAnythingIsWritten )
    {
        const std::string why = "' in the settings file 'server_config.json' must be four numbers from 0 to 255 with "
                                "dots between them, \"0.0.0.0\" for every address of this machine; a host name such "
                                "as \"localhost\" is not taken\n";
        struct Case
        {
            const char* pAddress;
            std::vector< std::string > lines;
        };
        const Case cases[] = {
            { "1.2.3", { "[vi_dezorurad_uzeduz] Invalid IPv4 address '1.2.3'\n", "'basicServerData.ipv4" + why } },
            { "256.0.0.1",
              { "[vi_dezorurad_uzeduz] Invalid IPv4 address '256.0.0.1'\n", "'basicServerData.ipv4" + why } },
            { "localhost",
              { "[vi_dezorurad_uzeduz] Invalid IPv4 address 'localhost'\n", "'basicServerData.ipv4" + why } },
            { "", { "[vi_dezorurad_uzeduz] Invalid IPv4 address ''\n", "'basicServerData.ipv4" + why } },
            // A reserved address that no machine has: it is only bound, never sent to.
            { "0.0.0.1",
              { "[vi_dezorurad_uzeduz] The IPv4 address 0.0.0.1 of 'basicServerData.ipv4' in the settings file "
                "'server_config.json' cannot be used: no network interface of this machine has it\n" } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pAddress );
            ProgramFolder program;
            program.m_useTestSessionAddress = false;
            test::writeTextFile( program.path( "server_config.json" ),
                                 std::string( "{ \"basicServerData\": { \"ipv4\": \"" ) + entry.pAddress + "\" } }" );
            const ProgramRun result = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, result.exitCode ) << result.output;
            std::vector< std::string > lines = { "FSM:        'StartServer'::Enter #0\n" };
            lines.insert( lines.end(), entry.lines.begin(), entry.lines.end() );
            lines.insert( lines.end(), { "FSM:  triggered 'failed'\n", "FSM:        'StartServer'::Exit #0\n", "Bye\n",
                                         "[vi_dezorurad_uzeduz] Critical Error\n" } );
            EXPECT_TRUE( containsInOrder( result.output, lines ) ) << result.output;
            // Nothing was made for a server that never ran.
            EXPECT_FALSE( contains( result.output, "'StartServer'::Enter #1" ) );
            EXPECT_FALSE( contains( result.output, "[network] Unknown Socket Error" ) );
            EXPECT_FALSE( test::pathExists( program.path( "savedata" ) ) );
        }
    }

    // ---- a player arriving in the built program: the fixtures are in program_test_fixtures.h

    TEST( ServerProgram, ALoggedInPlayerReceivesTheCreationOfItsOwnEntity )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Arrival", &key ) );
        ASSERT_TRUE( startReady( program, "" ) );

        {
            ProgramPlayer player( key, "Visitor", "Ayla" );
            ASSERT_TRUE( player.arriveAt( address, "arrival-secret" ) ) << program.output();
            // The first island loads or is generated; then every island update brings the player's world state,
            // until its own entity's creation arrives on the entity replication channel.
            const bool arrived = player.client.updateUntil(
                [ & ]
                {
                    player.pump();
                    return player.ownEntityCreated;
                },
                ProgramTimeout );
            ASSERT_TRUE( arrived ) << "world states " << player.worldStates << "\n" << program.output();
            EXPECT_TRUE( player.describedIsland );
            // Its world state now names the player's entity and leaves out the description the client holds.
            EXPECT_TRUE( player.client.updateUntil(
                [ & ]
                {
                    player.pump();
                    return player.namedAsControlled;
                } ) );

            ASSERT_TRUE( player.client.leave() );
        }
        ASSERT_TRUE( program.sendSignal( SIGTERM ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        EXPECT_TRUE( containsInOrder( program.output(), { "[Server] Welcome Ayla\n", "Bye\n" } ) ) << program.output();
    }

    // An operator's Ctrl+C while players are on the server: every player is logged out with its character (a client
    // still there receives it), the island leaves Playing and saves, and the program ends with 0 within seconds,
    // whether the players' clients are still there or have vanished.
    TEST( ServerProgram, AQuitSignalWithPlayersOnTheServerLogsThemOutSavesAndEndsWithZero )
    {
        struct Case
        {
            const char* pWhat;
            uint32_t players;
            bool vanished;
        };
        const Case cases[] = {
            { "one player, connected", 1u, false },
            { "one player, vanished", 1u, true },
            { "four players, connected", 4u, false },
            { "four players, vanished", 4u, true },
        };
        // One folder for all: its island is made by the first start and loaded by the later ones.
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Quitting", &key ) );
        const char* const names[] = { "Ayla", "Bryn", "Cato", "Dara" };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pWhat );
            ASSERT_TRUE( startReady( program, "" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            for( uint32_t index = 0u; index < c.players; ++index )
            {
                players.push_back( std::make_unique< ProgramPlayer >( key, names[ index ], names[ index ] ) );
                // The machines run side by side: those already there go on answering while the next one arrives.
                ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
            }
            // Every player on the island: its entity created on its client.
            ASSERT_TRUE( waitForEveryEntity( players ) ) << program.output();

            // Vanished clients say nothing more (the wait only polls the program); connected ones go on answering
            // and take their characters back.
            const FramedPlayers answering =
                c.vanished ? FramedPlayers( [] { std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) ); } )
                           : FramedPlayers( players );
            ASSERT_TRUE( stopAndConfirm( program, answering ) );

            const std::string output = program.output();
            for( uint32_t index = 0u; index < c.players; ++index )
            {
                EXPECT_TRUE( contains( output, std::string( "[Server] Welcome " ) + names[ index ] + "\n" ) );
            }
            // Off the island with their characters, the island out of Playing with its last save, then down.
            EXPECT_TRUE( containsInOrder( output, { "[vi_dezorurad_uzeduz] Quit requested by signal 2 (interrupt)\n",
                                                    "IslandFSM:        'Playing'::Exit #12\n",
                                                    "IslandFSM:        'Playing'::Exit #11\n",
                                                    "IslandFSM:        'Playing'::Exit #0\n",
                                                    "IslandFSM:        'Unload Container'::Enter #0\n",
                                                    "IslandFSM:        'Stopped'::Enter #0\n", "Bye\n" } ) )
                << output;
            EXPECT_FALSE( contains( output, "Critical Error" ) );
            EXPECT_FALSE( contains( output, "left unsaved" ) );
            if( !c.vanished )
            {
                for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                {
                    // The character the island stored into the save game, sent back whole.
                    EXPECT_TRUE( pPlayer->pReturned->isComplete() ) << pPlayer->logoutMessages;
                    EXPECT_NE( pPlayer->pReturned->size, 0u );
                }
            }
            // The clients go before the next start; a vanished one leaves on its own, with no program to answer.
            players.clear();
        }
    }
    namespace
    {
        struct StoredStack
        {
            uint16_t slot;
            uint32_t itemId;
            uint16_t count;
            bool operator==( const StoredStack& ) const = default;
        };

        // Opens a character save game as the program stored it and hands its state to the reader; a document that
        // does not open is a test failure.
        void readCharacterDocument( const CharacterDataTransfer& character,
                                    const std::function< void( SaveDataLoadState* pState ) >& read )
        {
            test::RecordingAllocator allocator;
            SaveDataHandler handler;
            EXPECT_TRUE( handler.create( &allocator, nullptr ) );
            SaveDataLoadState* pState = handler.openCustomLoadState( character.data, character.size );
            EXPECT_NE( pState, nullptr );
            if( pState != nullptr )
            {
                read( pState );
                handler.closeCustomLoadState( pState );
            }
            handler.destroy();
        }

        // The backpack (or another range's array) of a character save game as the program stored it.
        std::vector< StoredStack > readBackpack( const CharacterDataTransfer& character, const char* pArray = "IBP" )
        {
            std::vector< StoredStack > stacks;
            readCharacterDocument(
                character,
                [ & ]( SaveDataLoadState* pState )
                {
                    if( !pState->enterObject( CharacterDocumentEntityName ) ||
                        !pState->enterObject( CharacterDocumentComponentDataName ) ||
                        !pState->enterObject( CharacterDocumentInventoryName ) || !pState->enterArray( pArray ) )
                    {
                        return;
                    }
                    do
                    {
                        StoredStack stack{};
                        if( pState->readUInt16( &stack.slot, "SI" ) && pState->readUInt32( &stack.itemId, "II" ) &&
                            pState->readUInt16( &stack.count, "SC" ) )
                        {
                            stacks.push_back( stack );
                        }
                    } while( pState->nextElement() );
                } );
            return stacks;
        }
    }  // namespace

    // A player moves a stack between two slots of its own inventory with a versioned transfer and its client reads
    // the move in its player's replicated inventory (the other client, which has that entity too, reads the same);
    // another player's transfer naming the first player's inventory changes nothing. At the quit each takes back its character with
    // the stack where its owner moved it, and a player who comes back to a restarted server finds it there again.
    TEST( ServerProgram, AStackMovedByItsPlayerStaysMovedAcrossLogoutAndRestartAndNoOtherPlayerCanMoveIt )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Moving", &key ) );
        const std::vector< StoredStack > moved = { { MovedSlot, CopperOreId, 5u } };

        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "moving" : "after the restart" );
            ASSERT_TRUE( startReady( program, "" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            players.push_back( std::make_unique< ProgramPlayer >(
                key, "Owner", round == 0u ? makeNewCharacter( "Ayla", true ) : returned ) );
            if( round == 0u )
            {
                players.push_back( std::make_unique< ProgramPlayer >( key, "Other", makeNewCharacter( "Bryn" ) ) );
            }
            for( uint32_t index = 0u; index < players.size(); ++index )
            {
                players[ index ]->acknowledging = true;
                ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
            }
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    bool all = true;
                    for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                    {
                        all = all && pPlayer->ownEntityCreated;
                    }
                    return all;
                } ) )
                << program.output();

            // The five copper ore as the owner's client sees its inventory: in which slot, the rest empty.
            ProgramPlayer& owner = *players[ 0 ];
            const EntityId ownerId = EntityId( owner.clientIndex );
            uint16_t copperIndex = InvalidItemIndex;
            const auto holdsOreIn = [ & ]( const ProgramPlayer& viewer, uint16_t slot )
            {
                const std::vector< ItemStack > stacks = viewer.replicated.readInventory( ownerId );
                uint32_t held = 0u;
                for( uint32_t index = 0u; index < stacks.size(); ++index )
                {
                    held += stacks[ index ].itemIndex.value != InvalidItemIndex ? 1u : 0u;
                }
                return held == 1u && stacks[ slot ].stackSizeOrPideId == 5u &&
                       ( copperIndex == InvalidItemIndex || stacks[ slot ].itemIndex.value == copperIndex );
            };
            if( round == 0u )
            {
                ProgramPlayer& other = *players[ 1 ];
                const uint16_t ownerInventory = uint16_t( owner.clientIndex );
                ASSERT_TRUE( runUntil( [ & ] { return holdsOreIn( owner, StartSlot ); } ) ) << program.output();
                copperIndex = owner.replicated.readInventory( ownerId )[ StartSlot ].itemIndex.value;
                // Every state is applied with the next one the island accepts; the owner's client sees the move in
                // its replicated inventory, and so does every other client that has the owner's entity.
                // (Whether it comes as a delta or a whole state depends on which states the client had acknowledged
                // by then, which the load of the machine decides.)
                owner.sendTransfer( { ownerInventory, StartSlot, ownerInventory, MovedSlot, false, 0xffffu } );
                ASSERT_TRUE( runUntil( [ & ] { return holdsOreIn( owner, MovedSlot ); } ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return holdsOreIn( other, MovedSlot ); } ) ) << program.output();
                // Then the other player tries to take the moved stack into its own inventory.
                other.sendTransfer( { ownerInventory, MovedSlot, uint16_t( other.clientIndex ), 0u, false, 0xffffu } );
                const std::string refused = "[ServerPlayerControlComponent::handleInventoryTransferAction] Player " +
                                            std::to_string( other.clientIndex ) + " may not use the inventory of entity " +
                                            std::to_string( ownerInventory ) + ".\n";
                ASSERT_TRUE( runUntil( [ & ] { return contains( program.output(), refused ); } ) ) << program.output();
                EXPECT_TRUE( holdsOreIn( owner, MovedSlot ) );
                const EntityId otherId = EntityId( other.clientIndex );
                ASSERT_TRUE( runUntil( [ & ] { return other.replicated.readInventory( otherId ).size() == 69u; } ) );
                for( const ItemStack& stack : other.replicated.readInventory( otherId ) )
                {
                    EXPECT_EQ( stack.itemIndex.value, InvalidItemIndex );
                }
            }
            else
            {
                // Back on a restarted server, the stack is where its owner left it.
                ASSERT_TRUE( runUntil( [ & ] { return holdsOreIn( owner, MovedSlot ); } ) ) << program.output();
            }

            ASSERT_TRUE( stopAndConfirm( program, players ) );
            ASSERT_TRUE( players[ 0 ]->pReturned->isComplete() ) << program.output();
            EXPECT_EQ( moved, readBackpack( *players[ 0 ]->pReturned ) ) << program.output();
            if( round == 0u )
            {
                ASSERT_TRUE( players[ 1 ]->pReturned->isComplete() );
                EXPECT_TRUE( readBackpack( *players[ 1 ]->pReturned ).empty() );
            }
            returned.assign( players[ 0 ]->pReturned->data,
                             players[ 0 ]->pReturned->data + players[ 0 ]->pReturned->size );
            players.clear();
        }
    }

    // A player drops its stack into the world beside another player: the stack becomes a loot entity, which the other
    // player (the dropper may not take it back at once) collects; both clients read it in the replicated inventories.
    TEST( ServerProgram, AStackDroppedBesideAnotherPlayerIsPickedUpByIt )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Looting", &key ) );
        // The players arrive on flat ground (the island's own spawn column can lie over a hole, which puts the two
        // of them far apart).
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Dropper", makeNewCharacter( "Ayla", true ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Picker", makeNewCharacter( "Bryn" ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
        }
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        ProgramPlayer& dropper = *players[ 0 ];
        ProgramPlayer& picker = *players[ 1 ];
        const EntityId dropperId = EntityId( dropper.clientIndex );
        const EntityId pickerId = EntityId( picker.clientIndex );
        // The copper ore a client sees in a player's inventory, over all its slots.
        const auto countOre = [ & ]( const ProgramPlayer& viewer, EntityId owner, uint16_t copperIndex )
        { return countItems( viewer, owner, copperIndex ); };
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                const std::vector< ItemStack > stacks = dropper.replicated.readInventory( dropperId );
                return stacks.size() == 69u && stacks[ StartSlot ].stackSizeOrPideId == 5u &&
                       picker.replicated.readInventory( pickerId ).size() == 69u;
            } ) )
            << program.output();
        const uint16_t copperIndex = dropper.replicated.readInventory( dropperId )[ StartSlot ].itemIndex.value;
        // Both stand where they landed (a player whose client sends no input hangs where it arrived), within the
        // pickup range of each other.
        dropper.sendMoves( Vector2{}, 0u, 0u );
        picker.sendMoves( Vector2{}, 0u, 0u );
        Vector3 dropperAt{};
        Vector3 pickerAt{};
        Vector3 lastDropperAt{};
        Vector3 lastPickerAt{};
        uint32_t stillSince = 0u;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                Quaternion facing{};
                if( !dropper.replicated.readTransform( dropperId, &dropperAt, &facing ) ||
                    !dropper.replicated.readTransform( pickerId, &pickerAt, &facing ) )
                {
                    return false;
                }
                if( memcmp( &dropperAt, &lastDropperAt, sizeof( Vector3 ) ) != 0 ||
                    memcmp( &pickerAt, &lastPickerAt, sizeof( Vector3 ) ) != 0 )
                {
                    lastDropperAt = dropperAt;
                    lastPickerAt = pickerAt;
                    stillSince = dropper.inputsSent;
                }
                return dropper.inputsSent >= stillSince + 15u;
            } ) )
            << program.output();
        const float apartX = dropperAt.x - pickerAt.x;
        const float apartY = dropperAt.y - pickerAt.y;
        const float apartZ = dropperAt.z - pickerAt.z;
        ASSERT_LT( apartX * apartX + apartY * apartY + apartZ * apartZ, 9.0f )
            << dropperAt.x << " " << dropperAt.y << " " << dropperAt.z << " / " << pickerAt.x << " " << pickerAt.y
            << " " << pickerAt.z;
        // The target inventory 0xffff drops into the world; the size 0xffff takes the whole stack.
        dropper.sendTransfer( { uint16_t( dropperId ), StartSlot, 0xffffu, 0u, false, 0xffffu } );
        ASSERT_TRUE( runUntil( [ & ] { return countOre( picker, pickerId, copperIndex ) == 5u; } ) ) << program.output();
        EXPECT_EQ( 0u, countOre( dropper, dropperId, copperIndex ) );
        // The dropper's client sees the picker's inventory change too.
        EXPECT_TRUE( runUntil( [ & ] { return countOre( dropper, pickerId, copperIndex ) == 5u; } ) );

        ASSERT_TRUE( stopAndConfirm( program, players ) );
        // The dropper's saved backpack is empty (the picker's ore went to its action bar, the first place a pickup
        // fills).
        ASSERT_TRUE( players[ 0 ]->pReturned->isComplete() ) << program.output();
        EXPECT_TRUE( readBackpack( *players[ 0 ]->pReturned ).empty() );
    }

    // A player walks, stands, jumps and lands on the live island; its client and another client read where it is in
    // the entity's replicated state (position in full floats, orientation normalized).
    TEST( ServerProgram, AWalkingAndJumpingPlayerIsSeenWhereItIsByItsOwnAndAnotherClient )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Walking", &key ) );
        ASSERT_TRUE( startReady( program, "" ) );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Walker", makeNewCharacter( "Ayla" ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Watcher", makeNewCharacter( "Bryn" ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
        }
        ProgramPlayer& walker = *players[ 0 ];
        ProgramPlayer& watcher = *players[ 1 ];
        const EntityId walkerId = EntityId( walker.clientIndex );
        Vector3 seen{};
        Quaternion facing{};
        float highest = -1.0e9f;
        // Where the walker's client sees it once it has not moved (or, horizontally only, not moved over the ground)
        // for 15 inputs; also the highest point seen.
        Vector3 last{};
        uint32_t stillSince = 0u;
        auto stillFor15Inputs = [ & ]( bool horizontally )
        {
            if( !walker.replicated.readTransform( walkerId, &seen, &facing ) )
            {
                return false;
            }
            highest = std::max( highest, seen.y );
            if( seen.x != last.x || ( !horizontally && seen.y != last.y ) || seen.z != last.z )
            {
                last = seen;
                stillSince = walker.inputsSent;
            }
            return walker.movingInputsLeft == 0u && walker.inputsSent >= stillSince + 15u;
        };
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        auto standing = [ & ] { return stillFor15Inputs( false ); };
        ASSERT_TRUE( runUntil( [ & ] { return walker.ownEntityCreated && watcher.ownEntityCreated; } ) )
            << program.output();

        // Standing where it arrived, after its fall onto the ground.
        walker.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( standing ) ) << program.output();
        const Vector3 start = seen;
        const float length = std::sqrt( facing.x * facing.x + facing.y * facing.y + facing.z * facing.z +
                                        facing.w * facing.w );
        EXPECT_NEAR( 1.0f, length, 0.01f );

        // It arrived over ground, wherever the island's spawn column lies.
        EXPECT_GT( start.y, 0.0f );

        // The jump pressed in three inputs (inputs travel unreliably: one may be lost; the later presses find the
        // walker in the air, where it has no jump left): up, then down where it stood. The jump peaks above a voxel,
        // but a loaded machine replicates fewer of its positions and the highest seen can miss the peak. Stillness
        // counts from the input after the presses only: the position seen before them says nothing of the jump.
        highest = start.y;
        walker.sendMoves( Vector2{}, GameInputId_Jump, 3u );
        stillSince = walker.inputsSent + 3u;
        EXPECT_TRUE( runUntil(
            [ & ]
            {
                if( walker.replicated.readTransform( walkerId, &seen, &facing ) )
                {
                    highest = std::max( highest, seen.y );
                }
                return highest > start.y + 0.25f;
            } ) )
            << highest << " / " << start.y << ", inputs " << walker.inputsSent << " up to tick " << walker.lastInputTime
            << " for the island's " << walker.lastServerTime;
        ASSERT_TRUE( runUntil( standing ) ) << program.output();
        EXPECT_NEAR( start.y, seen.y, 0.05f );
        EXPECT_NEAR( start.x, seen.x, 0.05f );
        EXPECT_NEAR( start.z, seen.z, 0.05f );

        // The other client holds the same position of the walker.
        const Vector3 landed = seen;
        Vector3 other{};
        Quaternion otherFacing{};
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                return watcher.replicated.readTransform( walkerId, &other, &otherFacing ) && other.x == landed.x &&
                       other.y == landed.y && other.z == landed.z;
            } ) )
            << other.x << " " << other.y << " " << other.z << " / " << landed.x << " " << landed.y << " " << landed.z;

        // 30 inputs with the stick forward: it moves over the ground by about its speed for the ticks they cover
        // (whether it then falls depends on the generated island around it; only the ground covered is looked at).
        walker.sendMoves( Vector2{ 0.0f, 1.0f }, 0u, 30u );
        stillSince = walker.inputsSent + 30u;
        ASSERT_TRUE( runUntil( [ & ] { return stillFor15Inputs( true ); } ) ) << program.output();
        const float distance = std::sqrt( ( seen.x - landed.x ) * ( seen.x - landed.x ) +
                                          ( seen.z - landed.z ) * ( seen.z - landed.z ) );
        const float seconds = float( walker.movedTicks - 1u ) / 30.0f;
        EXPECT_GE( walker.movedTicks, 31u );
        EXPECT_GT( distance, 1.0f ) << walker.movedTicks << " ticks";
        EXPECT_LT( distance, 10.0f * seconds ) << walker.movedTicks << " ticks";
        const Vector3 walked = seen;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                return watcher.replicated.readTransform( walkerId, &other, &otherFacing ) && other.x == walked.x &&
                       other.z == walked.z;
            } ) )
            << other.x << " " << other.z << " / " << walked.x << " " << walked.z;

        ASSERT_TRUE( stopAndConfirm( program, players ) );
    }

    // A player placed by the test build three voxels before a wall, or before the island's edge, walks towards it with
    // the stick held: at the wall it stops with its body against the face, on its ground; off the edge it falls to
    // the kill plane (-25), where its health drops to 0: it dies, and revives on the landing pad with 0.44 of its
    // maximum health, as its replicated state shows.
    TEST( ServerProgram, APlayerWalkingIntoAWallStopsAtItAndOneWalkingOffTheIslandsEdgeDiesAndRevivesOnTheLandingPad )
    {
        for( const char* pPlace : { "wall", "edge" } )
        {
            SCOPED_TRACE( pPlace );
            const bool wall = std::string( pPlace ) == "wall";
            ProgramFolder program;
            const std::string address = test::getTestSessionAddress();
            SessionKey key{};
            ASSERT_TRUE( setUpLoopback( program, address, "Edges", &key ) );
            ASSERT_TRUE( startReady( program, std::string( "-testArrivalBefore " ) + pPlace ) );
            ProgramPlayer walker( key, "Walker", makeNewCharacter( "Ayla" ) );
            ASSERT_TRUE( arriveAcknowledging( walker, address ) ) << program.output();
            // The placement holds for client 0 exactly (the others stand beside the spawn).
            ASSERT_EQ( 0u, walker.clientIndex );
            const EntityId walkerId = EntityId( walker.clientIndex );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( walker, done ); };
            ASSERT_TRUE( runUntil( [ & ] { return walker.ownEntityCreated; } ) )
                << program.output() << test::readTextFile( program.path( "stderr.txt" ) );
            ArrivalPlace arrivalPlace;
            ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
            const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;

            Vector3 seen{};
            Quaternion facing{};
            StillWatch still( walker, walkerId, &seen, &facing, true );
            auto standing = [ & ] { return still(); };
            // Where it was placed, on the ground.
            walker.sendMoves( Vector2{}, 0u, 0u );
            ASSERT_TRUE( runUntil( standing ) ) << program.output();
            EXPECT_NEAR( placeX, seen.x, 0.05f );
            EXPECT_NEAR( placeY, seen.y, 0.05f );
            EXPECT_NEAR( placeZ, seen.z, 0.05f );
            const Vector3 start = seen;

            // The stick towards the wall or the edge (with the camera unturned, the stick's x is the world's x and its
            // y the world's z), for more ticks than three voxels take.
            const Vector2 stick{ float( towardsX ), float( towardsZ ) };
            const uint32_t movedBefore = walker.movedTicks;
            auto along = [ & ] { return ( seen.x - start.x ) * float( towardsX ) + ( seen.z - start.z ) * float( towardsZ ); };
            auto across = [ & ] { return ( seen.x - start.x ) * float( towardsZ ) - ( seen.z - start.z ) * float( towardsX ); };
            if( wall )
            {
                walker.sendMoves( stick, 0u, 60u );
                ASSERT_TRUE( runUntil( standing ) ) << program.output();
                EXPECT_GE( walker.movedTicks - movedBefore, 60u );
                // The wall's face is 2.5 voxels from the start; the body (radius 0.4) rests before it, not in it.
                EXPECT_GT( along(), 1.5f );
                EXPECT_LE( along(), 2.5f - 0.3f );
                EXPECT_NEAR( 0.0f, across(), 0.05f );
                EXPECT_NEAR( start.y, seen.y, 0.05f );
            }
            else
            {
                // Off the edge (2.5 voxels ahead), then the stick let go: it falls past the kill plane.
                walker.sendMoves( stick, 0u, 30u );
                ASSERT_TRUE( runUntil( [ & ]
                                       {
                                           return walker.replicated.readTransform( walkerId, &seen, &facing ) &&
                                                  seen.y <= -25.0f;
                                       } ) )
                    << seen.x << " " << seen.y << " " << seen.z << "\n"
                    << program.output();
                EXPECT_GT( along(), 2.5f );
                // Its health is all gone down there; the death lasts two seconds, then it stands on the landing pad
                // with 0.44 of its maximum health.
                float health = -1.0f;
                float maximum = -1.0f;
                ASSERT_TRUE( runUntil( [ & ]
                                       { return walker.replicated.readHealth( walkerId, &health, &maximum ) && health <= 0.0f; } ) )
                    << health << " of " << maximum << "\n" << program.output();
                EXPECT_FLOAT_EQ( 100.0f, maximum );
                const std::string pad = findLineRest( program.output(), "[test] landing pad at " );
                float padX = 0.0f;
                float padY = 0.0f;
                float padZ = 0.0f;
                ASSERT_EQ( 3, sscanf( pad.c_str(), "%f %f %f", &padX, &padY, &padZ ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ]
                                       {
                                           return walker.replicated.readTransform( walkerId, &seen, &facing ) &&
                                                  seen.y > -25.0f;
                                       } ) )
                    << seen.x << " " << seen.y << " " << seen.z << "\n"
                    << program.output();
                ASSERT_TRUE( runUntil( standing ) ) << program.output();
                EXPECT_NEAR( padX, seen.x, 0.05f );
                EXPECT_NEAR( padZ, seen.z, 0.05f );
                EXPECT_GT( seen.y, 0.0f );
                ASSERT_TRUE( walker.replicated.readHealth( walkerId, &health, &maximum ) );
                EXPECT_FLOAT_EQ( 100.0f * 0.44f, health );
                EXPECT_FLOAT_EQ( 100.0f, maximum );
            }

            ASSERT_TRUE( stopAndConfirm( program, walker ) );
        }
    }
    // A target dummy of the content set, placed by the test build beside the player once it has landed, reaches the
    // player's client with the health its impact holds: 30 of a maximum of 30.
    TEST( ServerProgram, ATargetDummyBesideTheArrivalReachesTheClientWithItsHealth )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Targets", &key ) );
        ASSERT_TRUE( startReady( program, "-testTargetBesideArrival" ) );
        ProgramPlayer player( key, "Fighter", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        // Inputs from the start: the player falls onto the ground, where the dummy is then placed beside it.
        player.sendMoves( Vector2{}, 0u, 0u );
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
        const uint32_t targetTemplate = computeCrc32( "target_dummy", 12u );
        EntityId targetId = InvalidEntityId;
        float health = -1.0f;
        float maximum = -1.0f;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                targetId = findReplicatedEntity( player, targetTemplate, targetId );
                return player.ownEntityCreated && targetId != InvalidEntityId &&
                       player.replicated.readTargetHealth( targetId, &health, &maximum );
            } ) )
            << "own entity " << player.ownEntityCreated << ", target " << targetId << "\n"
            << program.output();
        EXPECT_NE( std::string::npos, program.output().find( "[test] target_dummy at " ) );
        EXPECT_FLOAT_EQ( 30.0f, health );
        EXPECT_FLOAT_EQ( 30.0f, maximum );

        // The player table: the client's own record names it on the homeland; once the client has answered with
        // the hash of the four records it holds, no more come (a second of the island's time for the answer to
        // arrive, two more in which none may come).
        EXPECT_EQ( player.clientIndex, player.playerTable[ player.clientIndex ].clientIndex );
        EXPECT_EQ( 0u, player.playerTable[ player.clientIndex ].island.islandId );
        EXPECT_EQ( 0xffu, player.playerTable[ ( player.clientIndex + 1u ) % 4u ].island.islandId );
        ASSERT_TRUE( runIslandTicks( player, 30u ) ) << program.output();
        const uint32_t recordsAnswered = player.playerTableRecords;
        EXPECT_GE( recordsAnswered, 4u );
        ASSERT_TRUE( runIslandTicks( player, 60u ) ) << program.output();
        EXPECT_EQ( recordsAnswered, player.playerTableRecords );

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }

    // A landing pad of the content set, placed by the test build beside the landed player, becomes the island's
    // active pad: the island's spawn point moves to the pad's voxel corner, and the client is told the new one.
    TEST( ServerProgram, ALandingPadPlacedOnTheIslandBecomesActiveAndTheClientLearnsTheNewArrivalPoint )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Pads", &key ) );
        ASSERT_TRUE( startReady( program, "-testLandingPadBesideArrival" ) );
        ProgramPlayer player( key, "Pilot", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
        const std::string placedLine = "[test] landing_pad at ";
        ASSERT_TRUE( runUntil( [ & ] { return program.output().find( placedLine ) != std::string::npos; } ) )
            << program.output();
        const std::string output = program.output();
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        ASSERT_EQ( 3, std::sscanf( output.c_str() + output.find( placedLine ) + placedLine.size(), "%f %f %f", &x, &y,
                                   &z ) );
        const Vector3 corner{ std::trunc( x ), std::trunc( y ), std::trunc( z ), 0.0f };
        const auto atCorner = [ & ]
        {
            return player.islandSpawn.x == corner.x && player.islandSpawn.y == corner.y &&
                   player.islandSpawn.z == corner.z;
        };
        ASSERT_TRUE( runUntil( atCorner ) ) << "spawn " << player.islandSpawn.x << " " << player.islandSpawn.y << " "
                                            << player.islandSpawn.z << "\n"
                                            << program.output();
        EXPECT_NE( std::string::npos, program.output().find( "[ServerLandingPadComponent::activateLandingPad] Landing pad " ) );
        EXPECT_NE( std::string::npos, program.output().find( " is now active.\n" ) );
        // Traced once when it became inactive and once when it began activating, not on every tick.
        const std::string inactive = "is inactive.\n";
        size_t count = 0u;
        for( size_t at = program.output().find( inactive ); at != std::string::npos;
             at = program.output().find( inactive, at + 1u ) )
        {
            ++count;
        }
        EXPECT_EQ( 1u, count );

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }

    // A portal of the content set leading to an unlocked island (island 1 of the content's cluster, unlocked by its
    // layout), placed beside the landed player by the test build, turns into its activated form; the client that
    // then asks to travel through it is switched to that island by the server: it is described the new island and
    // its player is created there again. Where no portal stands, a request to travel through one is refused; the
    // magic mirror takes the player home, where the portal takes it back.
    TEST( ServerProgram, APlayerTravellingThroughAPortalToAnUnlockedIslandArrivesOnThatIsland )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Portals", &key ) );
        ASSERT_TRUE( startReady( program, "-testPortalBesideArrival" ) );
        ProgramPlayer player( key, "Traveller", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        const auto runUntil = [ & ]( const std::function< bool() >& done, int seconds )
        { return waitUntil( player, done, getHangDeadline( std::chrono::seconds( seconds ) ) ); };
        ASSERT_TRUE( runUntil( [ & ] { return player.describedIslandId == 0u && player.ownEntityCreated; }, 100 ) )
            << program.output();
        ASSERT_TRUE( runUntil( [ & ] { return program.output().find( "[test] portal at " ) != std::string::npos; }, 100 ) )
            << program.output();
        // The portal sees its target unlocked and turns into its activated form, which the client sees come. The
        // island has a portal of its own to island 1, further away (out of reach), already active when the player
        // lands: the client waits for both, else it would ask beside a portal still turning.
        EXPECT_NE( std::string::npos,
                   program.output().find( "[worldgeneration] Portal to island 1 of cluster 0 at " ) );
        const uint32_t activeTemplate = computeCrc32( "portal_active", 13u );
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                uint32_t active = 0u;
                for( const auto& entry : player.replicated.entities )
                {
                    active += entry.second.templateCrc == activeTemplate ? 1u : 0u;
                }
                return active >= 2u;
            },
            30 ) )
            << program.output();
        // The client asks as clients do: its request goes with every input, also to its new entity on the island it
        // arrives on (its input clock starts over with that island's ticks), for a while after the arrival.
        const auto travelTo = [ & ]( uint8_t islandId,
                                     MeansOfTransportation device = MeansOfTransportation_Portal )
        {
            player.ownEntityCreated = false;
            player.sendTravel( TravelAction{ 0u, 0u, islandId, device } );
            const bool arrived =
                runUntil( [ & ] { return player.describedIslandId == islandId && player.ownEntityCreated; }, 200 );
            player.lastInputTime = 0u;
            const uint32_t inputsBefore = player.inputsSent;
            runUntil( [ & ] { return player.inputsSent >= inputsBefore + 60u; }, 30 );
            player.stopTravel();
            return arrived;
        };
        ASSERT_TRUE( travelTo( 1u ) ) << "island " << player.describedIslandId << "\n" << program.output();
        EXPECT_NE( std::string::npos,
                   program.output().find( "[server] Switching player 0 from planet 0x00 cluster 0x00 island 0x00 to "
                                          "planet 0x00 cluster 0x00 island 0x01.\n" ) );

        // That island's landing pad, placed under the landed player's feet, becomes its active pad: the island's arrival
        // point, which its clients are told.
        const std::string padLine = "[test] landing_pad at ";
        ASSERT_TRUE( runUntil( [ & ] { return program.output().find( padLine ) != std::string::npos; }, 100 ) )
            << program.output();
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        {
            const std::string output = program.output();
            ASSERT_EQ( 3, std::sscanf( output.c_str() + output.find( padLine ) + padLine.size(), "%f %f %f", &x, &y,
                                       &z ) );
        }
        const Vector3 corner{ std::trunc( x ), std::trunc( y ), std::trunc( z ), 0.0f };
        const auto spawnAtPad = [ & ]
        {
            return player.islandSpawn.x == corner.x && player.islandSpawn.y == corner.y &&
                   player.islandSpawn.z == corner.z;
        };
        ASSERT_TRUE( runUntil( spawnAtPad, 30 ) ) << "spawn " << player.islandSpawn.x << " " << player.islandSpawn.y
                                                  << " " << player.islandSpawn.z << "\n"
                                                  << program.output();

        // Island 1 has no portal: a request to travel through one is refused, and the player stays.
        player.sendTravel( TravelAction{ 0u, 0u, 0u, MeansOfTransportation_Portal } );
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                return program.output().find( "Travel of player 0 to planet 0x00 cluster 0x00 island 0x00 refused: no "
                                              "switch to that island within its reach (player at " ) !=
                       std::string::npos;
            },
            30 ) )
            << program.output();
        player.stopTravel();

        // Home again, by the magic mirror (the server takes the player home): island 1, left by its only player,
        // unloads with what was built on it.
        const uint32_t padTemplate = computeCrc32( "landing_pad", 11u );
        ASSERT_TRUE( travelTo( 0u, MeansOfTransportation_MagicMirror ) )
            << "island " << player.describedIslandId << "\n"
            << program.output();
        EXPECT_NE( std::string::npos,
                   program.output().find( "[server] Magic mirror takes player 0 back to home island 0x00 in cluster "
                                          "0x00 on planet 0x00.\n" ) );
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                return program.output().find( "[islandserver] Island 0x01 in cluster 0x00 on planet 0x00 is stored and "
                                              "unloaded.\n" ) != std::string::npos;
            },
            100 ) )
            << program.output();

        // And back through the portal, once the player stands where it landed beside it again (a request counts
        // only from a player within reach of the portal).
        Vector3 standing{};
        Vector3 lastStanding{};
        uint32_t stillSince = 0u;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                Quaternion facing{};
                if( !player.replicated.readTransform( player.clientIndex, &standing, &facing ) )
                {
                    return false;
                }
                if( memcmp( &standing, &lastStanding, sizeof( Vector3 ) ) != 0 )
                {
                    lastStanding = standing;
                    stillSince = player.inputsSent;
                }
                return player.inputsSent >= stillSince + 15u;
            },
            60 ) )
            << program.output();
        // The pad is still there and the player arrives at it.
        ASSERT_TRUE( travelTo( 1u ) ) << "island " << player.describedIslandId << " standing at " << standing.x << " "
                                      << standing.y << " " << standing.z << "\n"
                                      << program.output();
        EXPECT_TRUE( spawnAtPad() ) << "spawn " << player.islandSpawn.x << " " << player.islandSpawn.y << " "
                                    << player.islandSpawn.z << "\n"
                                    << program.output();
        const auto padSeen = [ & ]
        {
            for( const auto& entry : player.replicated.entities )
            {
                if( entry.second.templateCrc == padTemplate )
                {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE( runUntil( padSeen, 30 ) ) << program.output();
        Vector3 arrivedAt{};
        Quaternion facing{};
        ASSERT_TRUE( runUntil( [ & ] { return player.replicated.readTransform( player.clientIndex, &arrivedAt, &facing ); },
                               30 ) )
            << program.output();
        // The pad stands on ground (under the feet of the player who landed there): the player arrives at its
        // corner, not in a column searched around it.
        EXPECT_LE( std::fabs( arrivedAt.x - corner.x ), 1.0f ) << arrivedAt.x << " vs " << corner.x;
        EXPECT_LE( std::fabs( arrivedAt.z - corner.z ), 1.0f ) << arrivedAt.z << " vs " << corner.z;
        // Each request travelled once: the client repeats its request until it sees its new entity, and the new
        // entity must not take the repeated request as a new one.
        const std::string output = program.output();
        size_t travels = 0u;
        for( size_t at = output.find( "[server] Triggering player 0 switch" ); at != std::string::npos;
             at = output.find( "[server] Triggering player 0 switch", at + 1u ) )
        {
            ++travels;
        }
        EXPECT_EQ( 3u, travels ) << output;

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }

    // The attack button makes the player punch with its bare hand (the fallback attack of a player whose hand holds
    // no weapon): the punch's hit takes 10 of the 30 health of the target dummy beside it, and the client sees it.
    TEST( ServerProgram, APlayerPressingTheAttackButtonHitsTheTargetDummyBesideIt )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Punches", &key ) );
        ASSERT_TRUE( startReady( program, "-testTargetBesideArrival" ) );
        ProgramPlayer player( key, "Fighter", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
        const uint32_t targetTemplate = computeCrc32( "target_dummy", 12u );
        EntityId targetId = InvalidEntityId;
        float health = -1.0f;
        float maximum = -1.0f;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                targetId = findReplicatedEntity( player, targetTemplate, targetId );
                return player.ownEntityCreated && targetId != InvalidEntityId &&
                       player.replicated.readTargetHealth( targetId, &health, &maximum );
            } ) )
            << "own entity " << player.ownEntityCreated << ", target " << targetId << "\n"
            << program.output();
        ASSERT_FLOAT_EQ( 30.0f, health );

        // One press, held for three inputs: one punch.
        player.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
        ASSERT_TRUE( runUntil( [ & ] { return player.replicated.readTargetHealth( targetId, &health, &maximum ) &&
                                              health < 30.0f; } ) )
            << "health " << health << "\n"
            << program.output();
        EXPECT_FLOAT_EQ( 20.0f, health );
        EXPECT_FLOAT_EQ( 30.0f, maximum );
        // The client is told of the hit: by the player, on the dummy, 10 damage, with the target's hit reaction.
        ASSERT_TRUE( runUntil( [ & ] { return !player.hitEvents.empty(); } ) ) << program.output();
        const HitEventProtocolData& hit = player.hitEvents.front();
        EXPECT_EQ( player.clientIndex, hit.sourceId );
        EXPECT_EQ( targetId, hit.targetId );
        EXPECT_FLOAT_EQ( 10.0f, hit.damage );
        EXPECT_EQ( 2u | 4u, hit.hitEventFlags );  // ShowInUi, PlayHitAnimation

        // Without the button no further hit lands (two seconds of the island's time after the press).
        ASSERT_TRUE( runUntil( [ & ] { return player.hasIslandPassedMoves( 60u ); } ) ) << program.output();
        ASSERT_TRUE( player.replicated.readTargetHealth( targetId, &health, &maximum ) );
        EXPECT_FLOAT_EQ( 20.0f, health );
        EXPECT_EQ( 1u, player.hitEvents.size() );

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }

    // Two players with a wooden pickaxe and stone blocks on the island: a visitor (the guests' group may not modify
    // the island) and a user aim at the ground block two voxels ahead of the arrival place. The visitor's blows leave
    // it; the user's take it out: the visitor's client receives the chunk change and the block's drop appears. The
    // user then puts a stone block on the ground a voxel further, where the visitor could not. After a restart the
    // island still lacks the mined block.
    TEST( ServerProgram, AUserMinesAndPlacesBlocksThatAVisitorCannotAndTheIslandKeepsTheChangesAcrossARestart )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Mining", &key,
                                    " }, \"guests\": { \"credentials\": { \"password\": \"visitor-secret\" }, "
                                    "\"canLogin\": true, \"canModifyWorld\": false" ) );
        const uint32_t pickaxeId = computeCrc32( "wooden_pickaxe", 14u );
        const uint32_t stoneBlockId = computeCrc32( "stone_block", 11u );
        const std::vector< StartStack > tools = { { 0u, pickaxeId, 1u }, { 1u, stoneBlockId, 5u } };
        const uint32_t dropTemplate = computeCrc32( "23c1c85c-52ef-4fdf-94e2-91a25d78fbc5", 36u );
        uint32_t mined = InvalidVoxelIndex;
        uint32_t placed = InvalidVoxelIndex;

        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "mining" : "after the restart" );
            ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            players.push_back( std::make_unique< ProgramPlayer >( key, "Miner", makeNewCharacter( "Ayla", false, tools ) ) );
            if( round == 0u )
            {
                players.push_back(
                    std::make_unique< ProgramPlayer >( key, "Visitor", makeNewCharacter( "Bryn", false, tools ) ) );
            }
            for( uint32_t index = 0u; index < players.size(); ++index )
            {
                players[ index ]->acknowledging = true;
                players[ index ]->watchedVoxel = mined;
                ASSERT_TRUE(
                    arriveBeside( players, index, address, index == 0u ? "arrival-secret" : "visitor-secret" ) )
                    << program.output();
            }
            auto runUntil = [ & ]( const std::function< bool() >& done, std::chrono::seconds limit )
            { return waitUntil( players, done, std::chrono::steady_clock::now() + limit ); };
            const auto holdsTools = [ & ]( const ProgramPlayer& player )
            {
                const std::vector< ItemStack > stacks = player.replicated.readInventory( EntityId( player.clientIndex ) );
                return player.ownEntityCreated && stacks.size() == 69u && stacks[ 0 ].stackSizeOrPideId == 1u;
            };
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    bool all = true;
                    for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                    {
                        all = all && holdsTools( *pPlayer );
                    }
                    return all;
                },
                ProgramTimeout ) )
                << program.output();
            ProgramPlayer& miner = *players[ 0 ];

            if( round == 1u )
            {
                // The client of the new start receives the mined voxel empty, and the placed one as a block.
                ASSERT_TRUE( runUntil( [ & ] { return miner.watchedVoxelType >= 0; }, ProgramTimeout ) )
                    << program.output();
                EXPECT_EQ( 0, miner.watchedVoxelType );
                miner.watchedVoxel = placed;
            }
            else
            {
                ArrivalPlace arrivalPlace;
                ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
                const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
                const auto voxelAt = []( int x, int y, int z )
                { return encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ); };
                // The ground block two voxels ahead, and the ground block a voxel further with the room above it.
                const int groundY = int( std::floor( placeY - 0.5f ) );
                const int x = int( std::floor( placeX ) ) + 2 * towardsX;
                const int z = int( std::floor( placeZ ) ) + 2 * towardsZ;
                mined = voxelAt( x, groundY, z );
                placed = voxelAt( x + towardsX, groundY + 1, z + towardsZ );
                IntersectionInfo onMined{};
                onMined.hitBlockZOrder = mined;
                onMined.adjacentBlockZOrder = voxelAt( x, groundY + 1, z );
                onMined.nextAdjacentBlockZOrder = InvalidVoxelIndex;
                onMined.contactPosition = Vector3{ float( x ) + 0.5f, float( groundY + 1 ), float( z ) + 0.5f, 0.0f };
                onMined.targetEntity = InvalidEntityId;
                onMined.impactAllowed = true;
                IntersectionInfo onGround = onMined;
                onGround.hitBlockZOrder = voxelAt( x + towardsX, groundY, z + towardsZ );
                onGround.adjacentBlockZOrder = placed;
                onGround.contactPosition = Vector3{ float( x + towardsX ) + 0.5f, float( groundY + 1 ),
                                                    float( z + towardsZ ) + 0.5f, 0.0f };
                ProgramPlayer& visitor = *players[ 1 ];
                for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                {
                    pPlayer->watchedVoxel = mined;
                }
                ASSERT_TRUE( runUntil( [ & ] { return visitor.watchedVoxelType >= 0; }, ProgramTimeout ) )
                    << program.output();
                ASSERT_GT( visitor.watchedVoxelType, 0 ) << "no block ahead of the arrival";
                const auto itemIndexIn = [ & ]( const ProgramPlayer& player, uint16_t slot )
                {
                    return player.replicated.readInventory( EntityId( player.clientIndex ) )[ slot ].itemIndex;
                };
                const auto dropsSeen = [ & ]
                {
                    uint32_t count = 0u;
                    for( const auto& entry : visitor.replicated.entities )
                    {
                        count += entry.second.templateCrc == dropTemplate ? 1u : 0u;
                    }
                    return count;
                };
                // Both cells as the visitor's client holds them before it acts.
                ASSERT_TRUE( runUntil( [ & ] { return visitor.readVoxel( placed ) >= 0; }, ProgramTimeout ) )
                    << program.output();
                // Two seconds of the island's time after the inputs of a press: the island has handled them.
                const auto handled = [ & ]( const ProgramPlayer& player )
                {
                    return runUntil( [ & ] { return player.hasIslandPassedMoves( 60u ); }, ProgramTimeout );
                };

                // The visitor's blows and block change nothing.
                visitor.useItem( 0u, itemIndexIn( visitor, 0u ), onMined );
                visitor.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( handled( visitor ) ) << program.output();
                visitor.useItem( 1u, itemIndexIn( visitor, 1u ), onGround );
                visitor.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( handled( visitor ) ) << program.output();
                EXPECT_EQ( std::vector< int32_t >{ visitor.watchedVoxelType }, visitor.watchedVoxelHistory );
                EXPECT_EQ( 0, visitor.readVoxel( placed ) );
                EXPECT_EQ( 0u, dropsSeen() );

                // The user's blow takes the block out: the visitor's client sees it go, and its drop.
                miner.useItem( 0u, itemIndexIn( miner, 0u ), onMined );
                miner.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( runUntil( [ & ] { return visitor.watchedVoxelType == 0; }, ProgramTimeout ) )
                    << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return dropsSeen() == 1u; }, ProgramTimeout ) )
                    << program.output();

                // The user's stone block goes onto the ground a voxel further (a new press of the button).
                visitor.watchedVoxel = placed;
                miner.sendMoves( Vector2{}, 0u, 1u );
                ASSERT_TRUE( runUntil( [ & ] { return miner.hasIslandPassedMoves( 2u ); }, ProgramTimeout ) )
                    << program.output();
                miner.useItem( 1u, itemIndexIn( miner, 1u ), onGround );
                miner.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
            }
            ProgramPlayer& watcher = *players.back();
            EXPECT_TRUE( runUntil( [ & ] { return watcher.readVoxel( placed ) == 1; }, ProgramTimeout ) )
                << watcher.readVoxel( placed ) << "\n"
                << program.output() << test::readTextFile( program.path( "stderr.txt" ) );

            ASSERT_TRUE( stopAndConfirm( program, players ) );
        }
    }

    // The mining entity of a block heals it after its delay: a stone block placed by the player takes three of its
    // four health from each blow of a flint pickaxe. One blow leaves it standing half mined; left alone for longer
    // than the mining entity's three seconds, it is whole again, so the next blow leaves it standing as well; the
    // blow after that, at once, takes it out.
    TEST( ServerProgram, AHalfMinedBlockLeftAloneIsWholeAgainAfterTheMiningEntitysDelay )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Healing", &key ) );
        const std::vector< StartStack > tools = { { 0u, computeCrc32( "flint_pickaxe", 13u ), 1u },
                                                  { 1u, computeCrc32( "stone_block", 11u ), 5u } };
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
        ProgramPlayer miner( key, "Miner", makeNewCharacter( "Ayla", false, tools ) );
        ASSERT_TRUE( arriveAcknowledging( miner, address ) ) << program.output();
        ASSERT_EQ( 0u, miner.clientIndex );
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( miner, done ); };
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                const std::vector< ItemStack > stacks = miner.replicated.readInventory( EntityId( miner.clientIndex ) );
                return miner.ownEntityCreated && stacks.size() == 69u && stacks[ 0 ].stackSizeOrPideId == 1u;
            } ) )
            << program.output();
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        const auto voxelAt = []( int x, int y, int z )
        { return encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ); };
        // The stone block goes onto the lane's ground two voxels ahead.
        const int groundY = int( std::floor( placeY - 0.5f ) );
        const int x = int( std::floor( placeX ) ) + 2 * towardsX;
        const int z = int( std::floor( placeZ ) ) + 2 * towardsZ;
        const uint32_t block = voxelAt( x, groundY + 1, z );
        IntersectionInfo onGround{};
        onGround.hitBlockZOrder = voxelAt( x, groundY, z );
        onGround.adjacentBlockZOrder = block;
        onGround.nextAdjacentBlockZOrder = InvalidVoxelIndex;
        onGround.contactPosition = Vector3{ float( x ) + 0.5f, float( groundY + 1 ), float( z ) + 0.5f, 0.0f };
        onGround.targetEntity = InvalidEntityId;
        onGround.impactAllowed = true;
        IntersectionInfo onBlock = onGround;
        onBlock.hitBlockZOrder = block;
        onBlock.adjacentBlockZOrder = voxelAt( x, groundY + 2, z );
        onBlock.contactPosition = Vector3{ float( x ) + 0.5f, float( groundY + 2 ), float( z ) + 0.5f, 0.0f };
        const auto itemIndexIn = [ & ]( uint16_t slot )
        { return miner.replicated.readInventory( EntityId( miner.clientIndex ) )[ slot ].itemIndex; };
        // A press of the button with the slot's item on the cursor's voxel, after a release: a new action.
        const auto press = [ & ]( uint16_t slot, const IntersectionInfo& cursor )
        {
            miner.sendMoves( Vector2{}, 0u, 1u );
            EXPECT_TRUE( runUntil( [ & ] { return miner.hasIslandPassedMoves( 2u ); } ) );
            miner.useItem( slot, itemIndexIn( slot ), cursor );
            miner.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
        };
        miner.watchedVoxel = block;
        ASSERT_TRUE( runUntil( [ & ] { return miner.watchedVoxelType >= 0; } ) ) << program.output();
        ASSERT_EQ( 0, miner.watchedVoxelType ) << "the cell above the lane's ground is not free";
        press( 1u, onGround );
        ASSERT_TRUE( runUntil( [ & ] { return miner.watchedVoxelType == 1; } ) ) << program.output();

        // The first blow: the block stands, a second of the island's time later.
        press( 0u, onBlock );
        ASSERT_TRUE( runUntil( [ & ] { return miner.hasIslandPassedMoves( 30u ); } ) ) << program.output();
        EXPECT_EQ( 1, miner.watchedVoxelType );
        // Five seconds alone: the mining entity's delay (three) has passed and its heal has run.
        ASSERT_TRUE( runIslandTicks( miner, 150u ) ) << program.output();
        // Without the heal this blow would end the block (one of four health left); healed, it stands.
        press( 0u, onBlock );
        ASSERT_TRUE( runUntil( [ & ] { return miner.hasIslandPassedMoves( 20u ); } ) ) << program.output();
        EXPECT_EQ( 1, miner.watchedVoxelType ) << "the block was not healed";
        // At once (within the delay), the next blow takes it out.
        press( 0u, onBlock );
        EXPECT_TRUE( runUntil( [ & ] { return miner.watchedVoxelType == 0; } ) ) << program.output();
        EXPECT_EQ( ( std::vector< int32_t >{ 0, 1, 0 } ), miner.watchedVoxelHistory );

        ASSERT_TRUE( stopAndConfirm( program, miner ) );
    }

    // A player beside a forge (placed there by the test build) crafts a copper bar from three of its five copper ore:
    // the three leave its replicated inventory as the job starts; the bar waits in the forge's output slot, from
    // where the player takes it into its own inventory once the job's second has passed. The character it takes back
    // at the quit holds the two ore left and the bar.
    TEST( ServerProgram, APlayerCraftsAtAStationBesideItAndTakesTheProductIntoItsInventory )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE(
            setUpLoopback( program, address, "Crafting", &key, ", \"canInteractWithCraftingStations\": true" ) );
        ASSERT_TRUE( startReady( program, "-testForgeBesideArrival" ) );
        ProgramPlayer crafter( key, "Crafter", makeNewCharacter( "Ayla", true ) );
        ASSERT_TRUE( arriveAcknowledging( crafter, address ) ) << program.output();
        // Inputs from the start: the player falls onto the ground, where the forge is then placed beside it.
        crafter.sendMoves( Vector2{}, 0u, 0u );
        const EntityId crafterId = EntityId( crafter.clientIndex );
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( crafter, done ); };
        const uint32_t forgeTemplate = computeCrc32( "forge", 5u );
        EntityId forgeId = InvalidEntityId;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                forgeId = findReplicatedEntity( crafter, forgeTemplate, forgeId );
                const std::vector< ItemStack > stacks = crafter.replicated.readInventory( crafterId );
                return crafter.ownEntityCreated && forgeId != InvalidEntityId && stacks.size() == 69u &&
                       stacks[ StartSlot ].stackSizeOrPideId == 5u;
            } ) )
            << "own entity " << crafter.ownEntityCreated << ", forge " << forgeId << ", entities "
            << crafter.replicated.entities.size() << "\n"
            << program.output();
        const uint16_t copperIndex = crafter.replicated.readInventory( crafterId )[ StartSlot ].itemIndex.value;
        // The player's stacks other than the ore: {item index, count}.
        const auto otherStacks = [ & ]
        {
            std::vector< std::pair< uint16_t, uint16_t > > others;
            for( const ItemStack& stack : crafter.replicated.readInventory( crafterId ) )
            {
                if( stack.itemIndex.value != InvalidItemIndex && stack.itemIndex.value != copperIndex )
                {
                    others.emplace_back( stack.itemIndex.value, stack.stackSizeOrPideId );
                }
            }
            return others;
        };
        const auto oreCount = [ & ] { return countItems( crafter, crafterId, copperIndex ); };
        // Standing where it landed: the forge is within reach.
        Vector3 seen{};
        Quaternion facing{};
        StillWatch still( crafter, crafterId, &seen, &facing, false );
        ASSERT_TRUE( runUntil( [ & ] { return still(); } ) ) << program.output();

        crafter.sendCraft( { CraftingActionType_StartRecipe, uint16_t( forgeId ),
                             computeCrc32( "recipe_copper_bar", 17u ) } );
        ASSERT_TRUE( runUntil( [ & ] { return oreCount() == 2u; } ) ) << program.output();
        EXPECT_TRUE( otherStacks().empty() );

        // The product is the forge's until the player takes it out of the output slot (the forge's first slot); a
        // take before the job is done moves nothing, and the player asks again.
        for( uint32_t attempt = 0u; attempt < 10u && otherStacks().empty(); ++attempt )
        {
            crafter.sendTransfer( { uint16_t( forgeId ), 0u, uint16_t( crafterId ), 0xffffu, false, 0xffffu } );
            const uint32_t sent = crafter.inputsSent;
            runUntil( [ & ] { return !otherStacks().empty() || crafter.inputsSent >= sent + 45u; } );
        }
        const std::vector< std::pair< uint16_t, uint16_t > > others = otherStacks();
        ASSERT_EQ( 1u, others.size() ) << program.output();
        EXPECT_EQ( 1u, others[ 0 ].second );
        EXPECT_EQ( 2u, oreCount() );

        ASSERT_TRUE( stopAndConfirm( program, crafter ) );
        ASSERT_TRUE( crafter.pReturned->isComplete() ) << program.output();
        std::vector< StoredStack > stored = readBackpack( *crafter.pReturned );
        ASSERT_EQ( 2u, stored.size() ) << program.output();
        const uint32_t barId = computeCrc32( "copper_bar", 10u );
        const StoredStack& ore = stored[ 0 ].itemId == CopperOreId ? stored[ 0 ] : stored[ 1 ];
        const StoredStack& bar = stored[ 0 ].itemId == CopperOreId ? stored[ 1 ] : stored[ 0 ];
        EXPECT_EQ( ( StoredStack{ StartSlot, CopperOreId, 2u } ), ore );
        EXPECT_EQ( barId, bar.itemId );
        EXPECT_EQ( 1u, bar.count );
    }

    // A dusk caller (an enemy of the content set whose tree, once, jumps the island's time of day to 0.75 and then
    // notes that in its state), placed beside the arrived player: the island's time of day that the player's client
    // receives moves from the morning to dusk and stays there, advancing with the island's clock.
    TEST( ServerProgram, AnEnemysTreeMovesTheIslandsTimeOfDayForItsClients )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Dusk", &key ) );
        ASSERT_TRUE( startReady( program, "-testDuskCallerBesideArrival" ) );
        ProgramPlayer player( key, "Watcher", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
        ASSERT_TRUE( runUntil( [ & ] { return player.dayTimeTarget >= 0.0f; } ) ) << program.output();
        const float morning = player.dayTimeTarget;
        EXPECT_LT( morning, 0.5f );  // a new universe starts its day early
        ASSERT_TRUE( runUntil( [ & ] { return player.dayTimeTarget >= 0.75f; } ) )
            << "day time " << player.dayTimeTarget << "\n" << program.output();
        EXPECT_NE( std::string::npos, program.output().find( "[test] duskcaller at " ) );
        // Once: from then on the time only advances with the island (a day lasts 1,800 s).
        ASSERT_TRUE( runIslandTicks( player, 60u, {},
                                     [ & ]
                                     {
                                         EXPECT_GE( player.dayTimeTarget, 0.75f );
                                         EXPECT_LT( player.dayTimeTarget, 0.76f );
                                     } ) )
            << program.output();

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }

    // A stonebiter (the content set's melee enemy), placed by the test build five voxels ahead of a player standing
    // at the start of a flat lane, notices the player within its aggro range (a squared-distance range: 64 reaches
    // 8 voxels), takes it as its target and walks toward it: the enemy's position that the player's client receives
    // comes closer to the player, and stops short of it, at the distance its tree keeps (1 to 1.5 voxels).
    TEST( ServerProgram, AnEnemyPlacedNearAPlayerNoticesItAndApproaches )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Hunted", &key ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testEnemyAheadOfArrival" ) );
        ProgramPlayer player( key, "Hunted", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        ASSERT_EQ( 0u, player.clientIndex );
        const EntityId playerId = EntityId( player.clientIndex );
        // Inputs from the start (standing still): the player lands, and the enemy is then placed ahead of it.
        player.sendMoves( Vector2{}, 0u, 0u );
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
        const uint32_t enemyTemplate = computeCrc32( "stonebiter", 10u );
        EntityId enemyId = InvalidEntityId;
        Vector3 enemy{};
        Vector3 own{};
        Quaternion ownOrientation{};
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                enemyId = findReplicatedEntity( player, enemyTemplate, enemyId );
                return player.ownEntityCreated && enemyId != InvalidEntityId &&
                       player.replicated.readEnemyPosition( enemyId, &enemy ) &&
                       player.replicated.readTransform( playerId, &own, &ownOrientation );
            } ) )
            << "own entity " << player.ownEntityCreated << ", enemy " << enemyId << "\n"
            << program.output();
        float placeX = 0.0f;
        float placeY = 0.0f;
        float placeZ = 0.0f;
        const std::string placed = findLineRest( program.output(), "[test] stonebiter at " );
        ASSERT_EQ( 3, sscanf( placed.c_str(), "%f %f %f", &placeX, &placeY, &placeZ ) ) << program.output();
        const auto horizontalDistance = [ & ]( const Vector3& a, const Vector3& b )
        { return std::sqrt( ( a.x - b.x ) * ( a.x - b.x ) + ( a.z - b.z ) * ( a.z - b.z ) ); };
        const Vector3 placedAt{ placeX, placeY, placeZ, 0.0f };
        const float start = horizontalDistance( placedAt, own );
        EXPECT_GT( start, 4.5f );
        // It approaches: within two voxels of the player, whose own position the client keeps receiving.
        float closest = horizontalDistance( enemy, own );
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                if( player.replicated.readEnemyPosition( enemyId, &enemy ) &&
                    player.replicated.readTransform( playerId, &own, &ownOrientation ) )
                {
                    closest = std::min( closest, horizontalDistance( enemy, own ) );
                }
                return closest < 2.0f;
            } ) )
            << "closest " << closest << " of " << start << "\n"
            << program.output();
        // And it keeps its distance rather than walking into the player.
        ASSERT_TRUE( runIslandTicks( player, 60u ) ) << program.output();
        ASSERT_TRUE( player.replicated.readEnemyPosition( enemyId, &enemy ) );
        ASSERT_TRUE( player.replicated.readTransform( playerId, &own, &ownOrientation ) );
        EXPECT_GT( horizontalDistance( enemy, own ), 0.5f );
        EXPECT_LT( horizontalDistance( enemy, own ), 2.0f );

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }

    // The first fight: the stonebiter placed ahead of the player notices it, comes close and bites (the player's
    // replicated health drops by the bite's 5); the player punches it (10 of its 40 health each) until it dies: the
    // enemy plays its death, leaves the client's entities and drops its loot (the copper ore of its drop table) as a
    // loot entity. After a restart of the island, which saved itself at the quit, no stonebiter is there any more.
    TEST( ServerProgram, AnEnemyBitesThePlayerAndDiesOfItsPunchesLeavingItsLoot )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Fight", &key ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testEnemyAheadOfArrival" ) );
        const uint32_t enemyTemplate = computeCrc32( "stonebiter", 10u );
        const uint32_t lootTemplate = computeCrc32( "item_drop_default", 17u );
        {
            ProgramPlayer player( key, "Fighter", makeNewCharacter( "Ayla" ) );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            ASSERT_EQ( 0u, player.clientIndex );
            const EntityId playerId = EntityId( player.clientIndex );
            player.sendMoves( Vector2{}, 0u, 0u );
            auto runUntil = [ & ]( const std::function< bool() >& done, uint32_t seconds = 100u )
            { return waitUntil( player, done, getHangDeadline( std::chrono::seconds( seconds ) ) ); };
            EntityId enemyId = InvalidEntityId;
            Vector3 enemy{};
            float health = -1.0f;
            float maximum = -1.0f;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    enemyId = findReplicatedEntity( player, enemyTemplate, enemyId );
                    return player.ownEntityCreated && enemyId != InvalidEntityId &&
                           player.replicated.readEnemyPosition( enemyId, &enemy ) &&
                           player.replicated.readHealth( playerId, &health, &maximum );
                } ) )
                << "own entity " << player.ownEntityCreated << ", enemy " << enemyId << "\n"
                << program.output();
            const float fullHealth = health;
            // What the player holds: the loot adds to it.
            const auto heldItems = [ & ] { return countItems( player, playerId ); };
            const uint32_t heldBefore = heldItems();
            ASSERT_GT( fullHealth, 10.0f );

            // It comes close and bites.
            ASSERT_TRUE( runUntil( [ & ] { return player.replicated.readHealth( playerId, &health, &maximum ) &&
                                                  health < fullHealth; } ) )
                << "health " << health << " of " << fullHealth << "\n"
                << program.output();
            EXPECT_FLOAT_EQ( fullHealth - 5.0f, health );

            // Punches, one press at a time, until the enemy is gone from what the client holds.
            const auto enemyPresent = [ & ] { return player.replicated.entities.count( enemyId ) != 0u; };
            uint32_t presses = 0u;
            while( enemyPresent() && presses < 20u )
            {
                player.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ++presses;
                // A second of the island's time after the press, or its death.
                runUntil( [ & ] { return !enemyPresent() || player.hasIslandPassedMoves( 30u ); } );
            }
            ASSERT_TRUE( runUntil( [ & ] { return !enemyPresent(); }, 10u ) )
                << "presses " << presses << "\n"
                << program.output();
            EXPECT_GE( presses, 4u );  // 40 health, 10 a punch
            // Its loot, the two copper ore of its table, drops where it died: the player standing beside it picks
            // it up at once (the loot entity may be gone before the client is told of it).
            bool lootSeen = false;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    for( const auto& entry : player.replicated.entities )
                    {
                        lootSeen = lootSeen || entry.second.templateCrc == lootTemplate;
                    }
                    return heldItems() == heldBefore + 2u;
                },
                10u ) )
                << "held " << heldItems() << " of " << heldBefore << ", loot seen " << lootSeen << "\n"
                << program.output();
            // The fight is over: the player lost what the bites took and nothing after the death.
            ASSERT_TRUE( player.replicated.readHealth( playerId, &health, &maximum ) );
            const float afterFight = health;
            ASSERT_TRUE( runIslandTicks( player, 90u ) ) << program.output();
            ASSERT_TRUE( player.replicated.readHealth( playerId, &health, &maximum ) );
            EXPECT_FLOAT_EQ( afterFight, health );
            EXPECT_GT( health, 0.0f );

            ASSERT_TRUE( stopAndConfirm( program, player ) );
        }

        // The island as it was saved: no enemy.
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
        ProgramPlayer visitor( key, "Visitor", makeNewCharacter( "Bryn" ) );
        ASSERT_TRUE( arriveAcknowledging( visitor, address ) ) << program.output();
        visitor.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( waitUntil( visitor, [ & ] { return visitor.ownEntityCreated; } ) ) << program.output();
        ASSERT_TRUE( runIslandTicks( visitor, 90u ) ) << program.output();
        for( const auto& entry : visitor.replicated.entities )
        {
            EXPECT_NE( enemyTemplate, entry.second.templateCrc ) << entry.first;
        }
        ASSERT_TRUE( stopAndConfirm( program, visitor ) );
    }

    // A player placed at the start of a flat lane drops its stack beside it: the stack becomes a loot entity that the
    // player does not take back at once. It walks more than four voxels along the lane, where the loot stays where
    // it lies, waits past the two seconds in which a dropper cannot collect its own loot, and walks back: near the
    // loot again, it collects it, and the loot entity is gone from what its client holds.
    TEST( ServerProgram, APlayerWalkingBackOverTheStackItDroppedPicksItUp )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Walkover", &key ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
        ProgramPlayer walker( key, "Walker", makeNewCharacter( "Ayla", true ) );
        ASSERT_TRUE( arriveAcknowledging( walker, address ) ) << program.output();
        // The placement holds for client 0 exactly.
        ASSERT_EQ( 0u, walker.clientIndex );
        const EntityId walkerId = EntityId( walker.clientIndex );
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( walker, done ); };
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                const std::vector< ItemStack > stacks = walker.replicated.readInventory( walkerId );
                return walker.ownEntityCreated && stacks.size() == 69u && stacks[ StartSlot ].stackSizeOrPideId == 5u;
            } ) )
            << program.output() << test::readTextFile( program.path( "stderr.txt" ) );
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        const uint16_t copperIndex = walker.replicated.readInventory( walkerId )[ StartSlot ].itemIndex.value;
        const auto oreCount = [ & ] { return countItems( walker, walkerId, copperIndex ); };
        // The entities the client holds besides the walker's own.
        const auto otherEntities = [ & ]
        {
            std::vector< EntityId > others;
            for( const auto& entry : walker.replicated.entities )
            {
                if( entry.first != walkerId )
                {
                    others.push_back( entry.first );
                }
            }
            return others;
        };
        const std::vector< EntityId > before = otherEntities();
        Vector3 seen{};
        Quaternion facing{};
        StillWatch still( walker, walkerId, &seen, &facing, true );
        auto standing = [ & ] { return still(); };
        auto along = [ & ] { return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ ); };
        walker.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( standing ) ) << program.output();
        EXPECT_NEAR( placeX, seen.x, 0.05f );
        EXPECT_NEAR( placeZ, seen.z, 0.05f );

        // Dropped: the ore leaves the inventory and lies as one new entity.
        walker.sendTransfer( { uint16_t( walkerId ), StartSlot, 0xffffu, 0u, false, 0xffffu } );
        ASSERT_TRUE( runUntil( [ & ] { return oreCount() == 0u && otherEntities().size() == before.size() + 1u; } ) )
            << program.output();
        const uint32_t droppedAt = walker.inputsSent;
        EntityId loot = InvalidEntityId;
        for( EntityId id : otherEntities() )
        {
            loot = std::find( before.begin(), before.end(), id ) == before.end() ? id : loot;
        }
        ASSERT_NE( InvalidEntityId, loot );

        // Away along the lane, more than four voxels from where the loot lies (one voxel from the start).
        const Vector2 stick{ float( towardsX ), float( towardsZ ) };
        walker.sendMoves( stick, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return walker.replicated.readTransform( walkerId, &seen, &facing ) && along() >= 6.0f; } ) )
            << seen.x << " " << seen.y << " " << seen.z << "\n"
            << program.output();
        walker.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( standing ) ) << program.output();
        EXPECT_NEAR( placeY, seen.y, 0.05f );
        // Past the dropper's two seconds (every input is at least one tick), still far from it: nothing collected.
        ASSERT_TRUE( runUntil( [ & ] { return walker.inputsSent >= droppedAt + 90u; } ) );
        EXPECT_EQ( 0u, oreCount() );
        EXPECT_EQ( 1u, walker.replicated.entities.count( loot ) );

        // Back to the start: the loot comes to the player and is collected.
        walker.sendMoves( Vector2{ -stick.x, -stick.y }, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return walker.replicated.readTransform( walkerId, &seen, &facing ) && along() <= 0.5f; } ) )
            << seen.x << " " << seen.y << " " << seen.z << "\n"
            << program.output();
        walker.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( [ & ] { return oreCount() == 5u && walker.replicated.entities.count( loot ) == 0u; } ) )
            << oreCount() << "\n"
            << program.output();

        ASSERT_TRUE( stopAndConfirm( program, walker ) );
    }
    namespace
    {
        // A quest's states in a character context document, as "<quest> <entry 0> <entry 1> <entry 2>" (state
        // names); "" when the document does not hold the quest.
        std::string describeQuestIn( const ProgramPlayer::QuestDocumentSeen& document, const char* pQuestName )
        {
            test::RecordingAllocator allocator;
            SaveDataHandler saveData;
            if( !saveData.create( &allocator, nullptr ) )
            {
                return "no save data";
            }
            quest::ContextId id{};
            quest::QuestDocumentRecord records[ 4 ] = {};
            uint32_t count = 0u;
            std::string text;
            if( !quest::readQuestDocumentRecords( &saveData, document.bytes.data(), document.bytes.size(), &id, records,
                                                  4u, &count ) )
            {
                text = "unreadable";
            }
            for( uint32_t index = 0u; index < count && index < 4u; ++index )
            {
                if( records[ index ].questId != computeCrc32( pQuestName, uint32_t( strlen( pQuestName ) ) ) )
                {
                    continue;
                }
                text = quest::getQuestStateName( records[ index ].state );
                for( uint32_t entry = 0u; entry < records[ index ].entryCount && entry < 3u; ++entry )
                {
                    text += std::string( " " ) + quest::getQuestStateName( records[ index ].entries[ entry ] );
                }
            }
            saveData.destroy();
            return text;
        }

        // The states of a quest in the player's own context, in the order its documents came, each change once.
        std::vector< std::string > collectErrandStates( const ProgramPlayer& player,
                                                        const char* pQuestName = "quest_first_errand" )
        {
            std::vector< std::string > states;
            for( const ProgramPlayer::QuestDocumentSeen& document : player.questDocuments )
            {
                if( document.location != QuestStateLocation_Character || document.userData != player.clientIndex )
                {
                    continue;
                }
                const std::string state = describeQuestIn( document, pQuestName );
                if( !state.empty() && ( states.empty() || states.back() != state ) )
                {
                    states.push_back( state );
                }
            }
            return states;
        }
    }  // namespace

    // The content's quest giver Mira stands beside a player who arrives at the start of a flat lane: her quest, the
    // first errand (walk more than four voxels out, then more than three voxels back), starts as the player is near
    // her. The player walks out along the lane (the first step is done and the second begins where the player then
    // stands) and back (the second is done): the quest is finished, and Mira pays the reward, three iron ore, into
    // the player's inventory, and the quest is finalized. The client reads each change in the quest documents the
    // server sends in chunks until acknowledged. Logged out at the quit and in again on the restarted server, the
    // player finds the quest finalized and the ore in its inventory.
    TEST( ServerProgram, APlayerTakesTheQuestFromItsGiverFulfilsBothStepsAndFindsItFinalizedWhenComingBack )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Errand", &key ) );
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "the errand" : "after coming back" );
            ASSERT_TRUE(
                startReady( program, round == 0u ? "-testArrivalBefore lane -testQuestGiverBesideArrival" : "" ) );
            ProgramPlayer player( key, "Errand", round == 0u ? makeNewCharacter( "Ayla" ) : returned );
            player.acknowledging = true;
            player.acknowledgingQuests = true;
            ASSERT_TRUE( player.arriveAt( address, "arrival-secret" ) ) << program.output();
            ASSERT_EQ( 0u, player.clientIndex );
            const EntityId playerId = EntityId( player.clientIndex );
            player.sendMoves( Vector2{}, 0u, 0u );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
            const auto ironOre = [ & ] { return countItems( player, playerId ); };
            const auto lastState = [ & ]
            {
                const std::vector< std::string > states = collectErrandStates( player );
                return states.empty() ? std::string() : states.back();
            };
            if( round == 1u )
            {
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finalized Finished Finished Finished"; } ) )
                    << lastState() << "\n"
                    << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return ironOre() == 3u; } ) ) << ironOre() << "\n" << program.output();
            }
            else
            {
                // Near Mira, the quest starts: its sequence and the first step run, the second waits.
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Started Started Started Invalid"; } ) )
                    << lastState() << "\n"
                    << program.output();
                EXPECT_EQ( 0u, ironOre() );
                ArrivalPlace arrivalPlace;
                ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
                const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
                Vector3 seen{};
                Quaternion facing{};
                auto along = [ & ]
                { return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ ); };
                // Out along the lane: the first step is done, the second begins.
                const Vector2 stick{ float( towardsX ), float( towardsZ ) };
                player.sendMoves( stick, 0u, 1000u );
                ASSERT_TRUE( runUntil( [ & ] { return player.replicated.readTransform( playerId, &seen, &facing ) && along() >= 4.5f; } ) )
                    << seen.x << " " << seen.y << " " << seen.z << "\n"
                    << program.output();
                player.sendMoves( Vector2{}, 0u, 0u );
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Started Started Finished Started"; } ) )
                    << lastState() << "\n"
                    << program.output();
                EXPECT_EQ( 0u, ironOre() );
                // And back: the quest is done and paid.
                player.sendMoves( Vector2{ -stick.x, -stick.y }, 0u, 1000u );
                ASSERT_TRUE( runUntil( [ & ] { return player.replicated.readTransform( playerId, &seen, &facing ) && along() <= 0.5f; } ) )
                    << seen.x << " " << seen.y << " " << seen.z << "\n"
                    << program.output();
                player.sendMoves( Vector2{}, 0u, 0u );
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finalized Finished Finished Finished"; } ) )
                    << lastState() << "\n"
                    << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return ironOre() == 3u; } ) ) << ironOre() << "\n" << program.output();
                // Each change came in a document of its own, in order (the finished state may be finalized before
                // a document shows it).
                std::vector< std::string > states = collectErrandStates( player );
                states.erase( std::remove( states.begin(), states.end(), "Finished Finished Finished Finished" ),
                              states.end() );
                states.erase( std::remove( states.begin(), states.end(), "Available" ), states.end() );
                EXPECT_EQ( ( std::vector< std::string >{ "Started Started Started Invalid",
                                                         "Started Started Finished Started",
                                                         "Finalized Finished Finished Finished" } ),
                           states );
            }
            // Nothing is sent again once the newest document is acknowledged: the chunks the server sent before the
            // acknowledgement reached it stop, and then none comes for two seconds of island time (ticks, not the
            // clock: a busy machine slows both alike). A server that kept sending ends at the deadline.
            uint32_t chunksSeen = player.questChunks;
            uint32_t quietSince = player.lastServerTime;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    if( player.questChunks != chunksSeen )
                    {
                        chunksSeen = player.questChunks;
                        quietSince = player.lastServerTime;
                    }
                    return player.hasIslandReached( quietSince + 60u );
                } ) )
                << player.questChunks << " chunks, the last at island tick " << quietSince << "\n"
                << program.output();

            ASSERT_TRUE( stopAndConfirm( program, player ) );
            ASSERT_TRUE( player.pReturned->isComplete() ) << program.output();
            returned.assign( player.pReturned->data, player.pReturned->data + player.pReturned->size );
        }
    }
    namespace
    {
        // The credits of a character save game as the program stored it; 0xffffffff when it has none.
        uint32_t readCredits( const CharacterDataTransfer& character )
        {
            uint32_t credits = 0xffffffffu;
            readCharacterDocument( character,
                                   [ & ]( SaveDataLoadState* pState )
                                   {
                                       if( pState->enterObject( CharacterDocumentEntityName ) &&
                                           pState->enterObject( CharacterDocumentComponentDataName ) &&
                                           pState->enterObject( CharacterDocumentPlayerControlName ) )
                                       {
                                           pState->readUInt32( &credits, "C" );
                                       }
                                   } );
            return credits;
        }
    }  // namespace

    // A player who talks to the shopkeeper (takes the dialog it offers) buys three copper ore from its shop: the ore
    // shows in the player's replicated inventory, the price (3 x twice the sell value of 2) leaves the credits, and
    // after a restart the player comes back with both.
    TEST( ServerProgram, APlayerBuysFromTheShopkeeperAndKeepsThePurchaseAcrossARestart )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Shop", &key, ", \"canInteractWithNPCs\": true" ) );
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "buying" : "after the restart" );
            ASSERT_TRUE(
                startReady( program, round == 0u ? "-testArrivalBefore lane -testShopkeeperBesideArrival" : "" ) );
            ProgramPlayer player( key, "Buyer", round == 0u ? makeNewCharacter( "Ayla", false, {}, 0u, 100u ) : returned );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            const EntityId playerId = EntityId( player.clientIndex );
            player.sendMoves( Vector2{}, 0u, 0u );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
            const auto copperOre = [ & ] { return countItems( player, playerId ); };
            if( round == 0u )
            {
                // The shopkeeper stands beside the landed player and offers its dialog (the only host there that
                // is not a player).
                const auto findDialog = [ & ]() -> const InteractionProtocolData*
                {
                    for( const InteractionProtocolData& offer : player.interactions )
                    {
                        if( offer.hostId >= 4u && offer.isOffered )
                        {
                            return &offer;
                        }
                    }
                    return nullptr;
                };
                const auto describeOffers = [ & ]
                {
                    std::string text = std::to_string( player.interactions.size() ) + " offers:";
                    for( const InteractionProtocolData& offer : player.interactions )
                    {
                        text += " {host " + std::to_string( offer.hostId ) + " type " +
                                std::to_string( offer.typeIndex ) + " offered " + std::to_string( offer.isOffered ) +
                                " guest " + std::to_string( offer.acceptedGuestId ) + "}";
                    }
                    return text;
                };
                ASSERT_TRUE( runUntil( [ & ] { return findDialog() != nullptr; } ) )
                    << describeOffers() << "\n" << program.output();
                EXPECT_TRUE( contains( program.output(), "[test] shopkeeper_tamsin at " ) );
                const InteractionProtocolData dialog = *findDialog();
                const EntityId keeper = dialog.hostId;
                EXPECT_EQ( 0u, copperOre() );
                player.sendInteraction( dialog.handle );
                ASSERT_TRUE( runUntil(
                    [ & ]
                    {
                        const InteractionProtocolData* pOffer = findDialog();
                        return pOffer == nullptr ? false : pOffer->acceptedGuestId == playerId;
                    } ) )
                    << describeOffers() << "\n" << program.output();
                // The character takes the player as its partner on its next update.
                const uint32_t accepted = player.worldStates;
                ASSERT_TRUE( runUntil( [ & ] { return player.worldStates >= accepted + 10u; } ) );
                TradeItemEventData buy{};
                buy.sourceInventoryId = keeper;
                buy.sourceSlotIndex = 1u;  // the shop's second slot: copper ore without end
                buy.targetInventoryId = playerId;
                buy.itemId = CopperOreId;
                buy.count = 3u;
                player.sendTrade( buy );
            }
            ASSERT_TRUE( runUntil( [ & ] { return copperOre() == 3u; } ) ) << copperOre() << "\n" << program.output();

            ASSERT_TRUE( stopAndConfirm( program, player ) );
            ASSERT_TRUE( player.pReturned->isComplete() ) << program.output();
            EXPECT_EQ( 88u, readCredits( *player.pReturned ) );
            // Bought goods go to the action bar first.
            uint32_t stored = 0u;
            for( const char* pArray : { "IAB", "IBP" } )
            {
                for( const StoredStack& stack : readBackpack( *player.pReturned, pArray ) )
                {
                    stored += stack.itemId == CopperOreId ? stack.count : 0u;
                }
            }
            EXPECT_EQ( 3u, stored );
            returned.assign( player.pReturned->data, player.pReturned->data + player.pReturned->size );
        }
    }
    namespace
    {
        // The gameplay events of a character's dialog (their names come from game data; the ids are fixed).
        constexpr uint32_t DialogAcceptQuestEventType = 0x1de8a4f7u;
        constexpr uint32_t DialogHandInQuestEventType = 0x29098154u;
    }  // namespace

    // The content's villager Bram stands beside a player who arrives at the start of a flat lane and offers his
    // errand (walk more than four voxels out, then more than three back) through his dialog. The client takes the
    // dialog and accepts in his name (the answer of the player he talks to); the errand starts. The client closes
    // the dialog; the player fulfils both steps, and the errand waits, finished, until it is handed in: back beside
    // Bram the client takes his new dialog and hands the errand in; Bram pays two copper ore into the player's
    // inventory and the errand is finalized. After a restart the player comes back with both.
    TEST( ServerProgram, APlayerTakesAndHandsInAnErrandThroughAVillagersDialogAndFindsItFinalizedAfterARestart )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Villager", &key, ", \"canInteractWithNPCs\": true" ) );
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "the errand" : "after the restart" );
            ASSERT_TRUE(
                startReady( program, round == 0u ? "-testArrivalBefore lane -testVillagerBesideArrival" : "" ) );
            ProgramPlayer player( key, "Villager", round == 0u ? makeNewCharacter( "Ayla" ) : returned );
            player.acknowledging = true;
            player.acknowledgingQuests = true;
            ASSERT_TRUE( player.arriveAt( address, "arrival-secret" ) ) << program.output();
            const EntityId playerId = EntityId( player.clientIndex );
            player.sendMoves( Vector2{}, 0u, 0u );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( player, done ); };
            const auto copperOre = [ & ] { return countItems( player, playerId ); };
            const auto lastState = [ & ]
            {
                const std::vector< std::string > states = collectErrandStates( player, "quest_bram_errand" );
                return states.empty() ? std::string() : states.back();
            };
            if( round == 0u )
            {
                // A dialog the villager (the only host there that is not a player) offers, other than the one
                // already used.
                const auto findDialog = [ & ]( uint16_t usedHandle ) -> const InteractionProtocolData*
                {
                    for( const InteractionProtocolData& offer : player.interactions )
                    {
                        if( offer.hostId >= 4u && offer.isOffered && offer.handle != usedHandle )
                        {
                            return &offer;
                        }
                    }
                    return nullptr;
                };
                // Takes a dialog and waits until the villager talks to the player; its handle.
                const auto talk = [ & ]( uint16_t usedHandle ) -> InteractionProtocolData
                {
                    EXPECT_TRUE( runUntil( [ & ] { return findDialog( usedHandle ) != nullptr; } ) )
                        << program.output();
                    const InteractionProtocolData* pDialog = findDialog( usedHandle );
                    if( pDialog == nullptr )
                    {
                        return InteractionProtocolData{};
                    }
                    const InteractionProtocolData dialog = *pDialog;
                    player.sendInteraction( dialog.handle );
                    EXPECT_TRUE( runUntil(
                        [ & ]
                        {
                            for( const InteractionProtocolData& offer : player.interactions )
                            {
                                if( offer.handle == dialog.handle && offer.acceptedGuestId == playerId )
                                {
                                    return true;
                                }
                            }
                            return false;
                        } ) )
                        << program.output();
                    // The character takes the player as its partner on its next update.
                    const uint32_t accepted = player.worldStates;
                    EXPECT_TRUE( runUntil( [ & ] { return player.worldStates >= accepted + 10u; } ) );
                    return dialog;
                };
                const auto answer = [ & ]( uint32_t type, EntityId villager )
                {
                    GameplayEventAction event{};
                    event.type = type;
                    event.zOrder = 0xffffffffu;
                    event.sourceEntityId = villager;
                    event.targetEntityId = playerId;
                    player.sendGameplayEvent( event );
                };

                // Offered, not started: the villager waits for the answer.
                ASSERT_TRUE( runUntil( [ & ] { return lastState().rfind( "Available", 0u ) == 0u; } ) )
                    << lastState() << "\n"
                    << program.output();
                const InteractionProtocolData first = talk( 0xfc00u );
                ASSERT_GE( first.hostId, 4u ) << program.output();
                // The dialog's type is "talk", the first of the content's interaction types.
                EXPECT_EQ( 0u, first.typeIndex );
                EXPECT_TRUE( contains( program.output(), "[test] villager_bram at " ) );
                answer( DialogAcceptQuestEventType, first.hostId );
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Started Started Started Invalid"; } ) )
                    << lastState() << "\n"
                    << program.output();
                EXPECT_FALSE( contains( program.output(), "refused: its source" ) ) << program.output();
                // The client closes the dialog (a request naming no interaction), and its player may walk again.
                player.sendInteraction( 0xfc00u );

                ArrivalPlace arrivalPlace;
                ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
                const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
                Vector3 seen{};
                Quaternion facing{};
                auto along = [ & ]
                { return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ ); };
                const Vector2 stick{ float( towardsX ), float( towardsZ ) };
                player.sendMoves( stick, 0u, 1000u );
                ASSERT_TRUE( runUntil(
                    [ & ] { return player.replicated.readTransform( playerId, &seen, &facing ) && along() >= 4.5f; } ) )
                    << program.output();
                player.sendMoves( Vector2{}, 0u, 0u );
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Started Started Finished Started"; } ) )
                    << lastState() << "\n"
                    << program.output();
                player.sendMoves( Vector2{ -stick.x, -stick.y }, 0u, 1000u );
                ASSERT_TRUE( runUntil(
                    [ & ] { return player.replicated.readTransform( playerId, &seen, &facing ) && along() <= 0.5f; } ) )
                    << program.output();
                player.sendMoves( Vector2{}, 0u, 0u );
                // Fulfilled, but only the villager finalizes it, when it is handed in.
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finished Finished Finished Finished"; } ) )
                    << lastState() << "\n"
                    << program.output();
                const uint32_t waitFrom = player.worldStates;
                ASSERT_TRUE( runUntil( [ & ] { return player.worldStates >= waitFrom + 30u; } ) );
                EXPECT_EQ( "Finished Finished Finished Finished", lastState() );
                EXPECT_EQ( 0u, copperOre() );

                const InteractionProtocolData second = talk( first.handle );
                ASSERT_EQ( first.hostId, second.hostId ) << program.output();
                answer( DialogHandInQuestEventType, second.hostId );
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finalized Finished Finished Finished"; } ) )
                    << lastState() << "\n"
                    << program.output();
                player.sendInteraction( 0xfc00u );
            }
            else
            {
                ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finalized Finished Finished Finished"; } ) )
                    << lastState() << "\n"
                    << program.output();
            }
            ASSERT_TRUE( runUntil( [ & ] { return copperOre() == 2u; } ) ) << copperOre() << "\n" << program.output();

            ASSERT_TRUE( stopAndConfirm( program, player ) );
            ASSERT_TRUE( player.pReturned->isComplete() ) << program.output();
            returned.assign( player.pReturned->data, player.pReturned->data + player.pReturned->size );
        }
    }
    // ---- end of a player arriving in the built program
}  // namespace quor

// --- The homeland island made at start-up.
namespace quor
{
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
}  // namespace quor
// --- end.

// --- The save folder: one server on it, failed writes said and counted, damaged files named.
namespace quor
{
    // A second server on a save folder in use stops at start-up, naming the folder and the process that has it, and
    // neither purges nor writes anything of it; the first serves on.
    TEST( ServerProgram, ASecondServerOnASaveFolderInUseStopsBeforeItTouchesIt )
    {
        ProgramFolder first;
        makeWorld( first );
        ASSERT_TRUE( startAfresh( first, "" ) );
        ASSERT_TRUE( first.waitForOutput( std::string( HomelandPrefix ) + "on planet 0x00 is stored", ProgramTimeout ) )
            << first.output();
        const std::string folder = first.path( "savedata" );
        const std::vector< uint8_t > universe = readBytes( folder + "/0300000000000000" );
        const std::vector< uint8_t > island = readBytes( folder + "/0400000000000000" );
        const std::string owner = test::readTextFile( folder + "/server.lock" );
        ASSERT_FALSE( owner.empty() );

        ProgramFolder second;
        const ProgramRun refused = second.run( "-purgeSaveData -config '" + first.path( "server_config.json" ) + "'" );
        EXPECT_EQ( 1, refused.exitCode ) << refused.output;
        EXPECT_TRUE( contains( refused.output, "[vi_dezorurad_uzeduz] The save folder '" + folder +
                                                   "' is in use by another server (process " +
                                                   owner.substr( 0u, owner.find( '\n' ) ) + "): one save folder "
                                                   "serves one server at a time\n" ) )
            << refused.output;
        EXPECT_FALSE( contains( refused.output, "Purged" ) ) << refused.output;
        EXPECT_EQ( universe, readBytes( folder + "/0300000000000000" ) );
        EXPECT_EQ( island, readBytes( folder + "/0400000000000000" ) );
        EXPECT_EQ( owner, test::readTextFile( folder + "/server.lock" ) );

        // The first server still has the folder and stops in order; then the folder is free again.
        ASSERT_TRUE( first.sendSignal( SIGINT ) );
        EXPECT_EQ( 0, first.waitForExit( ProgramTimeout ) ) << first.output();
        const ProgramRun afterwards = second.run( "-testQuitWhenStarted -config '" + first.path( "server_config.json" ) + "'" );
        EXPECT_EQ( 0, afterwards.exitCode ) << afterwards.output;
    }

    // A save folder that cannot be written stops the start-up with the system's reason, before a universe is made or
    // anything is written there.
    TEST( ServerProgram, ASaveFolderThatCannotBeWrittenStopsTheStartUp )
    {
        struct Case
        {
            const char* pFault;
            bool existingWorld;
            const char* pReason;
        };
        const Case cases[] = {
            { "readonly", true, "read-only file system" },
            { "readonly", false, "read-only file system" },
            { "full:0", false, "no space left on device" },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( std::string( c.pFault ) + ( c.existingWorld ? " with a world" : " without one" ) );
            ProgramFolder program;
            if( c.existingWorld )
            {
                makeWorld( program );
            }
            const std::string folder = program.path( "savedata" );
            const ProgramRun run =
                program.run( "-testQuitWhenStarted -testFileSystemFault " + std::string( c.pFault ) + ":" + folder );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( contains( run.output, "[vi_dezorurad_uzeduz] The save folder '" + folder +
                                                   "' cannot be written: " + c.pReason + "\n" ) )
                << run.output;
            EXPECT_FALSE( contains( run.output, "Created universe" ) ) << run.output;
            EXPECT_FALSE( contains( run.output, "Server GUID" ) ) << run.output;
            EXPECT_EQ( c.existingWorld, test::pathExists( folder + "/0300000000000000" ) );
        }
    }

    // A save folder that fills up while the server runs: each failed write names the container's file and the
    // system's reason, the server tries a few times and gives up on its own, never says "stored" for what is not,
    // and ends with exit code 1.
    TEST( ServerProgram, AFullSaveFolderIsSaidAndNeverReportedAsStored )
    {
        ProgramFolder program;
        const std::string folder = program.path( "savedata" );
        // Room for the start-up's check of a save's size, which the test double does not give back when the file
        // goes, and then for the server data and the new universe, not for the island.
        ASSERT_TRUE( startAfresh( program, "-testFileSystemFault full:" + std::to_string( 256u * 1024u + 8192u ) +
                                               ":" + folder ) );
        ASSERT_TRUE( program.waitForOutput( ServerNotReady, ProgramTimeout ) ) << program.output();
        // The server stops on its own: no player is admitted to a world that cannot be kept.
        EXPECT_EQ( 1, program.waitForExit( ProgramTimeout ) ) << program.output();
        const std::string output = program.output();
        EXPECT_TRUE( contains( output, "[savedata] Could not write '" + folder +
                                           "/0400000000000000.journal': no space left on device\n" ) )
            << output;
        EXPECT_TRUE( contains( output, "[savedata] Trying the failed step again (attempt 2 of 4).\n" ) ) << output;
        EXPECT_TRUE( contains( output, "[savedata] The failed step is given up after 4 attempts.\n" ) ) << output;
        EXPECT_TRUE( contains( output, std::string( HomelandPrefix ) + "on planet 0x00 is generated, but it could not "
                                                                      "be stored (disk full)" ) )
            << output;
        EXPECT_TRUE( contains( output, "[savedata] Container 0400000000000000 is closed without its last changes" ) )
            << output;
        EXPECT_TRUE( contains( output, "could not be written; their last changes are lost.\n" ) ) << output;
        EXPECT_FALSE( contains( output, "is generated and stored" ) ) << output;
        EXPECT_FALSE( contains( output, "is stored and unloaded" ) ) << output;
        EXPECT_FALSE( contains( output, ServerReady ) ) << output;
        EXPECT_FALSE( contains( output, "Player interaction failed" ) ) << output;
        EXPECT_FALSE( contains( output, "close immediately" ) ) << output;
    }

    // A damaged universe file is read from the sound backup beside it, with a warning that names both files; with
    // no sound image left the start-up stops naming the file and what is wrong with it.
    TEST( ServerProgram, ADamagedUniverseFileIsReadFromItsBackupOrRefusedByName )
    {
        ProgramFolder program;
        makeWorld( program );
        const std::string folder = program.path( "savedata" );
        const std::string main = folder + "/0300000000000000";
        ASSERT_TRUE( test::pathExists( main + ".backup" ) );
        std::vector< uint8_t > damaged = readBytes( main );
        damaged[ damaged.size() - 3u ] ^= 0x40u;
        writeBytes( main, damaged );

        const ProgramRun fromBackup = program.run( "-testQuitWhenStarted" );
        EXPECT_EQ( 0, fromBackup.exitCode ) << fromBackup.output;
        EXPECT_TRUE( contains( fromBackup.output, "[savedata] Container file '" + main +
                                                      "' has damaged blob data (checksum mismatch); the container is "
                                                      "read from '" +
                                                      main + ".backup' instead.\n" ) )
            << fromBackup.output;
        EXPECT_TRUE( contains( fromBackup.output, UniverseLine ) ) << fromBackup.output;

        // Both images damaged: refused, by name, and nothing made in its place.
        std::vector< uint8_t > cut = readBytes( main );
        cut.resize( cut.size() / 2u );
        writeBytes( main, cut );
        writeBytes( main + ".backup", cut );
        const ProgramRun refused = program.run( "-testQuitWhenStarted" );
        EXPECT_EQ( 1, refused.exitCode ) << refused.output;
        EXPECT_TRUE( contains( refused.output, "[savedata] Container file '" + main +
                                                   "' is cut short: its blobs run past the end of the file.\n" ) )
            << refused.output;
        EXPECT_TRUE( contains( refused.output, "[vi_dezorurad_uzeduz] Could not open the save container '" + main +
                                                   "': corrupt data\n" ) )
            << refused.output;
        EXPECT_TRUE( contains( refused.output, "[vi_dezorurad_uzeduz] Could not load Universe\n" ) ) << refused.output;
        EXPECT_FALSE( contains( refused.output, "not found" ) ) << refused.output;
        EXPECT_FALSE( contains( refused.output, "Created universe" ) ) << refused.output;
        EXPECT_EQ( cut, readBytes( main ) );
    }

    // The homeland's state at start-up comes from what its own file holds: a missing or empty island file makes it
    // generated again, a damaged one is named and left as it is.
    TEST( ServerProgram, TheHomelandIsReportedFromWhatItsFileHolds )
    {
        ProgramFolder program;
        makeWorld( program );
        const std::string island = program.path( "savedata" ) + "/0400000000000000";
        const std::vector< uint8_t > sound = readBytes( island );
        ASSERT_FALSE( sound.empty() );
        const std::string storedLine = std::string( HomelandPrefix ) + "on planet 0x00 is stored (seed ";
        for( const bool empty : { false, true } )
        {
            SCOPED_TRACE( empty ? "empty island file" : "no island file" );
            // No older image either: a backup left by an earlier write would be read in its place.
            removeOlderImages( island );
            if( empty )
            {
                writeBytes( island, {} );
            }
            else
            {
                std::filesystem::remove( island );
            }
            ASSERT_TRUE( startAfresh( program, "" ) );
            ASSERT_TRUE( program.waitForOutput( std::string( HomelandPrefix ) + "is stored and unloaded", ProgramTimeout ) )
                << program.output();
            ASSERT_TRUE( program.waitForOutput( ServerReady, ProgramTimeout ) ) << program.output();
            ASSERT_TRUE( program.sendSignal( SIGINT ) );
            ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
            const std::string output = program.output();
            EXPECT_TRUE( contains( output, "holds no island: it is generated again.\n" ) ) << output;
            EXPECT_TRUE( containsInOrder( output, { "is generated and stored (seed ", ServerReady } ) ) << output;
            EXPECT_FALSE( contains( output, storedLine ) ) << output;
        }

        std::vector< uint8_t > damaged = readBytes( island );
        damaged[ damaged.size() / 2u ] ^= 0x01u;
        removeOlderImages( island );
        writeBytes( island, damaged );
        ASSERT_TRUE( startAfresh( program, "" ) );
        ASSERT_TRUE( program.waitForOutput( ServerNotReady, ProgramTimeout ) ) << program.output();
        EXPECT_EQ( 1, program.waitForExit( ProgramTimeout ) );
        const std::string output = program.output();
        EXPECT_TRUE( contains( output, std::string( HomelandPrefix ) + "on planet 0x00 cannot be read from its file '" +
                                           island + "' (corrupt data); it is left as it is.\n" ) )
            << output;
        EXPECT_FALSE( contains( output, storedLine ) ) << output;
        EXPECT_FALSE( contains( output, ServerReady ) ) << output;
        EXPECT_FALSE( contains( output, "generating it now" ) ) << output;
        EXPECT_EQ( damaged, readBytes( island ) );
    }
}  // namespace quor
// --- end.

// --- What an operator is told: options, settings out of their limits, the game build, the ready line.
namespace quor
{
    TEST( ServerProgram, EachArgumentThatIsNoOptionIsNamedAndNothingElseChanges )
    {
        ProgramFolder program;
        test::writeTextFile( program.path( "cfg.json" ), "{\"universeId\": 3}" );
        std::filesystem::create_directories( program.path( "savedata" ) );
        test::writeTextFile( program.path( "savedata/kept" ), "the old world" );
        const ProgramRun result = program.run( "--config cfg.json -purgesavedata --help -testQuitWhenStarted" );
        ASSERT_EQ( 0, result.exitCode ) << result.output;
        for( const std::string& warning :
             { std::string( "[vi_dezorurad_uzeduz] '--config' is not an option of this program and is ignored; did "
                            "you mean '-config'?\n" ),
               std::string( "[vi_dezorurad_uzeduz] The argument 'cfg.json' belongs to no option of this program and "
                            "is ignored\n" ),
               std::string( "[vi_dezorurad_uzeduz] '-purgesavedata' is not an option of this program and is ignored; "
                            "did you mean '-purgeSaveData'?\n" ),
               std::string( "[vi_dezorurad_uzeduz] '--help' is not an option of this program and is ignored; its "
                            "options are -config <file>, -purgeSaveData, -sessionKey <64 hexadecimal digits>, "
                            "-username <name> and -log <name>\n" ) } )
        {
            EXPECT_EQ( 1u, countOccurrences( result.output, warning ) ) << warning << result.output;
        }
        // Taken as the program's own, none of them would have done this.
        EXPECT_TRUE( contains( result.output, UniverseLine ) ) << result.output;
        EXPECT_TRUE( test::pathExists( program.path( "server_config.json" ) ) );
        EXPECT_EQ( "the old world", test::readTextFile( program.path( "savedata/kept" ) ) );
        EXPECT_EQ( "", result.errors );
    }

    TEST( ServerProgram, SettingsBeyondTheirLimitsAreNamedWithTheirLimits )
    {
        // Taken to the limit, with a word.
        ProgramFolder program;
        test::writeTextFile( program.path( "server_config.json" ),
                             "{\"universeId\": 7, \"basicServerData\": {\"port\": 60000}}" );
        const ProgramRun result = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, result.exitCode ) << result.output;
        EXPECT_TRUE( containsInOrder(
            result.output,
            { "[vi_dezorurad_uzeduz] The settings file 'server_config.json' has 'universeId' 7, outside its range 0 "
              "to 4; universe 4 is used\n",
              "[vi_dezorurad_uzeduz] The settings file 'server_config.json' has 'basicServerData.port' 60000, above "
              "its limit of 50000: the server listens on a port that the system picks, named in the trace\n",
              "Loaded Universe 4 Named 'Zireziv Orazazize Deredare ( VOD )'\n" } ) )
            << result.output;

        // Refused, with a word: a name cut short would be another name.
        ProgramFolder named;
        test::writeTextFile( named.path( "server_config.json" ),
                             "{\"basicServerData\": {\"name\": \"" + std::string( 200u, 'n' ) + "\"}}" );
        const std::string output =
            expectSettingsRefused( named, "[vi_dezorurad_uzeduz] The settings file 'server_config.json' has "
                                          "'basicServerData.name' longer than its limit of 127 bytes\n" );
        EXPECT_FALSE( contains( output, "buffer too small" ) );
    }

    TEST( ServerProgram, ADamagedGameBuildArchiveIsNamed )
    {
        ProgramFolder program;
        const std::string archive = program.path( "server_core" );
        std::filesystem::resize_file( archive + ".qfc_dir", 10u );
        const ProgramRun result = program.run( "-testQuitWhenStarted" );
        EXPECT_EQ( 1, result.exitCode ) << result.output;
        const std::string named = "The game build archive '" + archive + "' (the files '" + archive +
                                  ".qfc_dir' and '" + archive + ".qfc_data') is missing or damaged: ";
        EXPECT_EQ( 0u, result.errors.find( named ) ) << result.errors;
        EXPECT_TRUE(
            contains( result.errors, "FATAL error: Could not find content files. Please reinstall the game.!\n" ) )
            << result.errors;
        EXPECT_TRUE( contains( result.output, "[GameFramework] " + named ) ) << result.output;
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
    // A player with a short bow shoots at the target dummy five voxels ahead on the lane: the shot launches an arrow
    // (an entity of its own, which the client receives as it flies), the arrow strikes the dummy and takes its 8
    // health (the client is told of the hit) and goes away: one shot, one hit.
    TEST( ServerProgram, AnArrowShotFromABowFliesToTheTargetDummyAndTakesItsHealth )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Archery", &key ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testTargetAheadOfArrival" ) );
        const uint32_t bowId = computeCrc32( "short_bow", 9u );
        const uint32_t targetTemplate = computeCrc32( "target_dummy", 12u );
        const uint32_t arrowTemplate = computeCrc32( "arrow", 5u );
        ProgramPlayer player( key, "Archer", makeNewCharacter( "Ayla", false, { { 0u, bowId, 1u } } ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        EntityId targetId = InvalidEntityId;
        EntityId arrowId = InvalidEntityId;
        std::vector< Vector3 > arrowPath;
        // Every frame notes the arrow while the client holds it.
        const auto frame = [ & ]
        {
            player.frame();
            for( const auto& entry : player.replicated.entities )
            {
                Vector3 position{};
                if( entry.second.templateCrc == arrowTemplate &&
                    player.replicated.readEnemyPosition( entry.first, &position ) )
                {
                    arrowId = entry.first;
                    if( arrowPath.empty() || arrowPath.back().x != position.x || arrowPath.back().z != position.z )
                    {
                        arrowPath.push_back( position );
                    }
                }
            }
        };
        auto runUntil = [ & ]( const std::function< bool() >& done, uint32_t seconds = 100u )
        { return waitUntil( FramedPlayers( frame ), done, getHangDeadline( std::chrono::seconds( seconds ) ) ); };
        float health = -1.0f;
        float maximum = -1.0f;
        // The dummy is placed once the player stands on the ground.
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                targetId = findReplicatedEntity( player, targetTemplate, targetId );
                const std::vector< ItemStack > stacks = player.replicated.readInventory( EntityId( player.clientIndex ) );
                return player.ownEntityCreated && targetId != InvalidEntityId && stacks.size() == 69u &&
                       stacks[ 0 ].stackSizeOrPideId == 1u &&
                       player.replicated.readTargetHealth( targetId, &health, &maximum );
            } ) )
            << "own entity " << player.ownEntityCreated << ", target " << targetId << "\n"
            << program.output();
        ASSERT_FLOAT_EQ( 30.0f, health );
        float targetX = 0.0f;
        float targetY = 0.0f;
        float targetZ = 0.0f;
        const std::string placed = findLineRest( program.output(), "[test] target_dummy at " );
        ASSERT_EQ( 3, sscanf( placed.c_str(), "%f %f %f", &targetX, &targetY, &targetZ ) ) << program.output();
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ arrivalX, arrivalY, arrivalZ, towardsX, towardsZ ] = arrivalPlace;

        // The bow aims at the dummy's middle.
        IntersectionInfo onTarget{};
        onTarget.hitBlockZOrder = InvalidVoxelIndex;
        onTarget.adjacentBlockZOrder = InvalidVoxelIndex;
        onTarget.nextAdjacentBlockZOrder = InvalidVoxelIndex;
        onTarget.contactPosition = Vector3{ targetX, targetY + 0.5f, targetZ, 0.0f };
        onTarget.targetEntity = targetId;
        onTarget.impactAllowed = true;
        player.useItem( 0u, player.replicated.readInventory( EntityId( player.clientIndex ) )[ 0 ].itemIndex, onTarget );
        player.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
        ASSERT_TRUE( runUntil( [ & ] { return player.replicated.readTargetHealth( targetId, &health, &maximum ) &&
                                              health < 30.0f; },
                               30u ) )
            << "health " << health << ", arrow " << arrowId << "\n"
            << program.output();
        EXPECT_FLOAT_EQ( 22.0f, health );
        ASSERT_TRUE( runUntil( [ & ] { return !player.hitEvents.empty(); }, 10u ) ) << program.output();
        const HitEventProtocolData& hit = player.hitEvents.front();
        EXPECT_EQ( targetId, hit.targetId );
        EXPECT_FLOAT_EQ( 8.0f, hit.damage );

        // The client held the arrow in flight, between the bow and the dummy, along the lane.
        ASSERT_NE( InvalidEntityId, arrowId ) << program.output();
        ASSERT_FALSE( arrowPath.empty() );
        for( const Vector3& point : arrowPath )
        {
            const float along = ( point.x - arrivalX ) * float( towardsX ) + ( point.z - arrivalZ ) * float( towardsZ );
            EXPECT_GT( along, -1.0f ) << point.x << " " << point.z;
            EXPECT_LT( along, 7.0f ) << point.x << " " << point.z;
        }

        // It struck once and went away; no further hit lands.
        ASSERT_TRUE( runUntil( [ & ] { return player.replicated.entities.count( arrowId ) == 0u; }, 10u ) )
            << program.output();
        // Two seconds of the island's time for a stray second hit to show.
        const uint32_t goneAt = player.lastServerTime;
        ASSERT_TRUE( runUntil( [ & ] { return player.hasIslandReached( goneAt + 60u ); } ) ) << program.output();
        ASSERT_TRUE( player.replicated.readTargetHealth( targetId, &health, &maximum ) );
        EXPECT_FLOAT_EQ( 22.0f, health );
        EXPECT_EQ( 1u, player.hitEvents.size() );

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }

    namespace
    {
        // The state of one quest in a player's own context documents (or, for Island, in the documents of its
        // island's context), "<quest> <entry 0> ..." each change once, in the order the documents came.
        std::vector< std::string > collectQuestStates( const ProgramPlayer& player, const char* pQuestName,
                                                       uint32_t location = QuestStateLocation_Character )
        {
            std::vector< std::string > states;
            const uint32_t questId = computeCrc32( pQuestName, uint32_t( strlen( pQuestName ) ) );
            test::RecordingAllocator allocator;
            SaveDataHandler saveData;
            if( !saveData.create( &allocator, nullptr ) )
            {
                return states;
            }
            for( const ProgramPlayer::QuestDocumentSeen& document : player.questDocuments )
            {
                if( document.location != location ||
                    ( location == QuestStateLocation_Character && document.userData != player.clientIndex ) )
                {
                    continue;
                }
                quest::ContextId id{};
                quest::QuestDocumentRecord records[ 4 ] = {};
                uint32_t count = 0u;
                if( !quest::readQuestDocumentRecords( &saveData, document.bytes.data(), document.bytes.size(), &id,
                                                      records, 4u, &count ) )
                {
                    continue;
                }
                for( uint32_t index = 0u; index < count && index < 4u; ++index )
                {
                    if( records[ index ].questId != questId )
                    {
                        continue;
                    }
                    std::string text = quest::getQuestStateName( records[ index ].state );
                    for( uint32_t entry = 0u; entry < records[ index ].entryCount && entry < 4u; ++entry )
                    {
                        text += std::string( " " ) + quest::getQuestStateName( records[ index ].entries[ entry ] );
                    }
                    if( states.empty() || states.back() != text )
                    {
                        states.push_back( text );
                    }
                }
            }
            saveData.destroy();
            return states;
        }
    }  // namespace

    // A warrior arrives on the island: the content gives the warrior class a quest of its own, the drill (walk more
    // than three voxels), which starts as the character arrives, with no giver. The player walks out along the lane:
    // the drill is finished and finalized at once, and its reward, one copper ore, reaches the warrior's inventory
    // (a quest without giver pays its own character). A player of another class gets no drill.
    TEST( ServerProgram, AWarriorIsGivenItsClassQuestOnArrivalAndIsPaidForIt )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Drill", &key ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
        ProgramPlayer warrior( key, "Drill", makeNewCharacter( "Brann", false, {}, computeCrc32( "warrior", 7u ) ) );
        warrior.acknowledging = true;
        warrior.acknowledgingQuests = true;
        ASSERT_TRUE( warrior.arriveAt( address, "arrival-secret" ) ) << program.output();
        const EntityId playerId = EntityId( warrior.clientIndex );
        warrior.sendMoves( Vector2{}, 0u, 0u );
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( warrior, done ); };
        // The new character's inventory is empty: whatever it holds is the reward.
        const auto copperOre = [ & ] { return countItems( warrior, playerId ); };
        const auto lastState = [ & ]
        {
            const std::vector< std::string > states = collectQuestStates( warrior, "quest_warrior_drill" );
            return states.empty() ? std::string() : states.back();
        };
        ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Started Started"; } ) ) << lastState() << "\n"
                                                                                         << program.output();
        EXPECT_EQ( 0u, copperOre() );
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        Vector3 seen{};
        Quaternion facing{};
        auto along = [ & ] { return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ ); };
        const Vector2 stick{ float( towardsX ), float( towardsZ ) };
        warrior.sendMoves( stick, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return warrior.replicated.readTransform( playerId, &seen, &facing ) && along() >= 4.0f; } ) )
            << seen.x << " " << seen.y << " " << seen.z << "\n"
            << program.output();
        warrior.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( [ & ] { return lastState() == "Finalized Finished"; } ) ) << lastState() << "\n"
                                                                                             << program.output();
        ASSERT_TRUE( runUntil( [ & ] { return copperOre() == 1u; } ) ) << copperOre() << "\n" << program.output();

        // A character without the warrior's class is given no drill.
        ProgramPlayer other( key, "Drill", makeNewCharacter( "Cora" ) );
        other.acknowledging = true;
        other.acknowledgingQuests = true;
        ASSERT_TRUE( other.arriveAt( address, "arrival-secret" ) ) << program.output();
        waitUntil( { &other, &warrior }, [ & ] { return !other.questDocuments.empty(); } );
        ASSERT_TRUE( runIslandTicks( other, 60u, { &warrior } ) ) << program.output();
        EXPECT_TRUE( collectQuestStates( other, "quest_warrior_drill" ).empty() );

        ASSERT_TRUE( stopAndConfirm( program, { &warrior, &other } ) );
    }

    namespace
    {
        // The experience a returned character's impact component keeps (its saved values by attribute name id); -1
        // when the character holds none.
        float readExperience( const CharacterDataTransfer& character )
        {
            float experience = -1.0f;
            char name[ 16 ];
            snprintf( name, sizeof( name ), "%08x", computeCrc32( "experience", 10u ) );
            readCharacterDocument( character,
                                   [ & ]( SaveDataLoadState* pState )
                                   {
                                       if( pState->enterObject( CharacterDocumentEntityName ) &&
                                           pState->enterObject( CharacterDocumentComponentDataName ) &&
                                           pState->enterObject( "ImpactComponent" ) && pState->enterObject( "AV" ) &&
                                           !pState->readFloat( &experience, name ) )
                                       {
                                           experience = -1.0f;
                                       }
                                   } );
            return experience;
        }
    }  // namespace

    // A fresh homeland starts the meadow's island quest (gather copper ore) as it first plays: both players who
    // arrive read it started in their island's quest document. The warrior walks its drill and is paid one copper
    // ore; that pickup finishes the island's quest, which is finalized at once, and its experience (20) goes to
    // every player on the island: the warrior comes back with its drill's 5 and the 20, the other player with the 20.
    TEST( ServerProgram, AFreshHomelandStartsItsIslandQuestAndCopperPickedUpThereFinishesItForEveryPlayerOnIt )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Meadow", &key ) );
        ASSERT_TRUE( startAfreshReady( program, "-testArrivalBefore lane" ) );
        ProgramPlayer warrior( key, "Meadow", makeNewCharacter( "Brann", false, {}, computeCrc32( "warrior", 7u ) ) );
        warrior.acknowledging = true;
        warrior.acknowledgingQuests = true;
        ASSERT_TRUE( warrior.arriveAt( address, "arrival-secret" ) ) << program.output();
        warrior.sendMoves( Vector2{}, 0u, 0u );
        ProgramPlayer other( key, "Meadow", makeNewCharacter( "Cora" ) );
        other.acknowledging = true;
        other.acknowledgingQuests = true;
        ASSERT_TRUE( other.arriveAt( address, "arrival-secret" ) ) << program.output();
        other.sendMoves( Vector2{}, 0u, 0u );
        const auto runUntil = [ & ]( const std::function< bool() >& done )
        { return waitUntil( { &warrior, &other }, done ); };
        const auto islandQuest = [ & ]( const ProgramPlayer& player )
        {
            const std::vector< std::string > states =
                collectQuestStates( player, "quest_meadow_copper", QuestStateLocation_Island );
            return states.empty() ? std::string() : states.back();
        };
        // The island's quest runs from the island's start: its one step waits for copper ore.
        ASSERT_TRUE( runUntil( [ & ] { return islandQuest( warrior ) == "Started Started" &&
                                              islandQuest( other ) == "Started Started"; } ) )
            << islandQuest( warrior ) << " / " << islandQuest( other ) << "\n"
            << program.output();

        // The warrior's drill (started once its entity is there): out along the lane; its reward, a copper ore, is
        // the island's copper.
        const auto drillState = [ & ]
        {
            const std::vector< std::string > states = collectQuestStates( warrior, "quest_warrior_drill" );
            return states.empty() ? std::string() : states.back();
        };
        ASSERT_TRUE( runUntil( [ & ] { return drillState() == "Started Started"; } ) ) << drillState() << "\n"
                                                                                        << program.output();
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        const EntityId warriorId = EntityId( warrior.clientIndex );
        Vector3 seen{};
        Quaternion facing{};
        const auto along = [ & ]
        { return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ ); };
        warrior.sendMoves( Vector2{ float( towardsX ), float( towardsZ ) }, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return warrior.replicated.readTransform( warriorId, &seen, &facing ) &&
                                              along() >= 4.0f; } ) )
            << seen.x << " " << seen.y << " " << seen.z << "\n"
            << program.output();
        warrior.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( [ & ] { return islandQuest( warrior ) == "Finalized Finished" &&
                                              islandQuest( other ) == "Finalized Finished"; } ) )
            << islandQuest( warrior ) << " / " << islandQuest( other ) << "\n"
            << program.output();
        EXPECT_EQ( "Finalized Finished", drillState() );

        ASSERT_TRUE( stopAndConfirm( program, { &warrior, &other } ) );
        ASSERT_TRUE( warrior.pReturned->isComplete() ) << program.output();
        ASSERT_TRUE( other.pReturned->isComplete() ) << program.output();
        EXPECT_EQ( 25.0f, readExperience( *warrior.pReturned ) );
        EXPECT_EQ( 20.0f, readExperience( *other.pReturned ) );
    }

    // A spawner of the content set, placed ahead of the landed player, spawns a stonebiter from the theme's pool at
    // its place. The island keeps the spawner with its chunk: after a restart (without the placing switch) the
    // spawner is there again, and its pool, loaded anew with the theme, gives it one stonebiter at its place at the
    // island's start; never a second one.
    TEST( ServerProgram, ASpawnerAndItsPoolComeBackAfterARestartAndItSpawnsOneStonebiterAgain )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Spawners", &key ) );
        const uint32_t spawnerTemplate = computeCrc32( "stonebiter_spawner", 18u );
        const uint32_t enemyTemplate = computeCrc32( "stonebiter", 10u );
        const auto count = [ & ]( const ProgramPlayer& player, uint32_t templateCrc, EntityId* pLast )
        {
            uint32_t found = 0u;
            for( const auto& entry : player.replicated.entities )
            {
                if( entry.second.templateCrc == templateCrc )
                {
                    ++found;
                    *pLast = entry.first;
                }
            }
            return found;
        };
        const auto horizontalDistance = [ & ]( const Vector3& a, const Vector3& b )
        { return std::sqrt( ( a.x - b.x ) * ( a.x - b.x ) + ( a.z - b.z ) * ( a.z - b.z ) ); };
        // Runs frames until both the spawner and a stonebiter are seen; then a while longer, counting the most of
        // each seen at once.
        struct Seen
        {
            uint32_t spawners = 0u;
            uint32_t enemies = 0u;
            Vector3 firstEnemy{};
        };
        const auto watch = [ & ]( ProgramPlayer& player, Seen* pSeen )
        {
            EntityId spawnerId = InvalidEntityId;
            EntityId enemyId = InvalidEntityId;
            const bool both = waitUntil( player,
                                         [ & ]
                                         {
                                             return player.ownEntityCreated &&
                                                    count( player, spawnerTemplate, &spawnerId ) > 0u &&
                                                    count( player, enemyTemplate, &enemyId ) > 0u &&
                                                    player.replicated.readEnemyPosition( enemyId, &pSeen->firstEnemy );
                                         } );
            if( !both )
            {
                return false;
            }
            return runIslandTicks( player, 90u, {},
                                   [ & ]
                                   {
                                       pSeen->spawners =
                                           std::max( pSeen->spawners, count( player, spawnerTemplate, &spawnerId ) );
                                       pSeen->enemies = std::max( pSeen->enemies, count( player, enemyTemplate, &enemyId ) );
                                   } );
        };

        Vector3 spawnerAt{};
        {
            ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testSpawnerAheadOfArrival" ) );
            ProgramPlayer player( key, "Ranger", makeNewCharacter( "Ayla" ) );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            player.sendMoves( Vector2{}, 0u, 0u );
            Seen seen;
            ASSERT_TRUE( watch( player, &seen ) ) << program.output();
            const std::string placed = findLineRest( program.output(), "[test] stonebiter_spawner at " );
            ASSERT_EQ( 3, sscanf( placed.c_str(), "%f %f %f", &spawnerAt.x, &spawnerAt.y, &spawnerAt.z ) )
                << program.output();
            EXPECT_EQ( 1u, seen.spawners );
            EXPECT_EQ( 1u, seen.enemies );
            // Spawned at the spawner's place (it may have taken a step before the client heard of it).
            EXPECT_LT( horizontalDistance( seen.firstEnemy, spawnerAt ), 2.0f );
            ASSERT_TRUE( stopAndConfirm( program, player ) );
        }

        // The island as it was saved, without the switch that placed the spawner.
        ASSERT_TRUE( startAfreshReady( program, "-testArrivalBefore lane" ) );
        ProgramPlayer player( key, "Ranger", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        Seen seen;
        ASSERT_TRUE( watch( player, &seen ) ) << program.output();
        EXPECT_FALSE( contains( program.output(), "[test] stonebiter_spawner at " ) ) << program.output();
        EXPECT_EQ( 1u, seen.spawners );
        EXPECT_EQ( 1u, seen.enemies );
        // Spawned at the island's start, where the spawner stands; its home zone keeps it near.
        EXPECT_LT( horizontalDistance( seen.firstEnemy, spawnerAt ), 10.0f );
        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }

    // A player uses a lantern (the content set's prop item) on the ground ahead of it: the lantern entity is placed
    // there, the other player's client sees it come, and the item is used up. A visitor without the right to change
    // the island places nothing and keeps its lanterns. After a restart the lantern is still there, once.
    TEST( ServerProgram, APropPlacedByAPlayerIsSeenByAnotherAndIsStillThereAfterARestart )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Props", &key,
                                    " }, \"guests\": { \"credentials\": { \"password\": \"visitor-secret\" }, "
                                    "\"canLogin\": true, \"canModifyWorld\": false" ) );
        const uint32_t lanternId = computeCrc32( "lantern", 7u );
        const uint32_t lanternTemplate = lanternId;
        const std::vector< StartStack > lanterns = { { 0u, lanternId, 3u } };

        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "placing" : "after the restart" );
            ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            players.push_back(
                std::make_unique< ProgramPlayer >( key, "Builder", makeNewCharacter( "Ayla", false, lanterns ) ) );
            if( round == 0u )
            {
                players.push_back(
                    std::make_unique< ProgramPlayer >( key, "Visitor", makeNewCharacter( "Bryn", false, lanterns ) ) );
            }
            for( uint32_t index = 0u; index < players.size(); ++index )
            {
                players[ index ]->acknowledging = true;
                ASSERT_TRUE(
                    arriveBeside( players, index, address, index == 0u ? "arrival-secret" : "visitor-secret" ) )
                    << program.output();
                players[ index ]->sendMoves( Vector2{}, 0u, 0u );
            }
            auto runUntil = [ & ]( const std::function< bool() >& done, std::chrono::seconds limit )
            { return waitUntil( players, done, std::chrono::steady_clock::now() + limit ); };
            const auto lanternsHeld = [ & ]( const ProgramPlayer& player ) -> int
            {
                const std::vector< ItemStack > stacks = player.replicated.readInventory( EntityId( player.clientIndex ) );
                return player.ownEntityCreated && stacks.size() == 69u ? int( stacks[ 0 ].stackSizeOrPideId ) : -1;
            };
            const auto lanternsSeen = [ & ]( const ProgramPlayer& player )
            {
                uint32_t count = 0u;
                for( const auto& entry : player.replicated.entities )
                {
                    count += entry.second.templateCrc == lanternTemplate ? 1u : 0u;
                }
                return count;
            };
            // Island ticks of the player's world states from now on (its time, whatever the machine's load).
            const auto runTicks = [ & ]( const ProgramPlayer& player, uint32_t ticks )
            {
                const uint32_t until = player.lastServerTime + ticks;
                return runUntil( [ & ] { return player.hasIslandReached( until ); }, ProgramTimeout );
            };
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    bool all = true;
                    for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                    {
                        all = all && lanternsHeld( *pPlayer ) >= 0;
                    }
                    return all;
                },
                ProgramTimeout ) )
                << program.output();
            ProgramPlayer& builder = *players[ 0 ];

            if( round == 1u )
            {
                // The island as it was saved: the lantern, once.
                ASSERT_TRUE( runUntil( [ & ] { return lanternsSeen( builder ) >= 1u; }, ProgramTimeout ) )
                    << program.output();
                ASSERT_TRUE( runTicks( builder, 90u ) ) << program.output();
                EXPECT_EQ( 1u, lanternsSeen( builder ) );
            }
            else
            {
                ProgramPlayer& visitor = *players[ 1 ];
                EXPECT_EQ( 3, lanternsHeld( builder ) );
                EXPECT_EQ( 0u, lanternsSeen( visitor ) );
                ArrivalPlace arrivalPlace;
                ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
                const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
                const auto voxelAt = []( int x, int y, int z )
                { return encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ); };
                // The ground block two voxels ahead along the lane, with the free cell above it.
                const int groundY = int( std::floor( placeY - 0.5f ) );
                const int x = int( std::floor( placeX ) ) + 2 * towardsX;
                const int z = int( std::floor( placeZ ) ) + 2 * towardsZ;
                IntersectionInfo onGround{};
                onGround.hitBlockZOrder = voxelAt( x, groundY, z );
                onGround.adjacentBlockZOrder = voxelAt( x, groundY + 1, z );
                onGround.nextAdjacentBlockZOrder = InvalidVoxelIndex;
                onGround.contactPosition = Vector3{ float( x ) + 0.5f, float( groundY + 1 ), float( z ) + 0.5f, 0.0f };
                onGround.targetEntity = InvalidEntityId;
                onGround.impactAllowed = true;
                const auto itemIndexIn = [ & ]( const ProgramPlayer& player, uint16_t slot )
                { return player.replicated.readInventory( EntityId( player.clientIndex ) )[ slot ].itemIndex; };

                // The visitor's lantern places nothing and stays in its hand.
                visitor.useItem( 0u, itemIndexIn( visitor, 0u ), onGround );
                visitor.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( runUntil( [ & ] { return visitor.hasIslandPassedMoves( 60u ); }, ProgramTimeout ) )
                    << program.output();
                EXPECT_EQ( 0u, lanternsSeen( visitor ) );
                EXPECT_EQ( 0u, lanternsSeen( builder ) );
                EXPECT_EQ( 3, lanternsHeld( visitor ) );

                // The builder's lantern stands on the ground: the visitor's client sees it, and the builder holds
                // one lantern less.
                builder.useItem( 0u, itemIndexIn( builder, 0u ), onGround );
                builder.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( runUntil( [ & ] { return lanternsSeen( visitor ) == 1u && lanternsHeld( builder ) == 2; },
                                       ProgramTimeout ) )
                    << "seen " << lanternsSeen( visitor ) << ", held " << lanternsHeld( builder ) << "\n"
                    << program.output();
                ASSERT_TRUE( runTicks( builder, 30u ) ) << program.output();
                EXPECT_EQ( 1u, lanternsSeen( builder ) );
                EXPECT_EQ( 1u, lanternsSeen( visitor ) );
            }

            ASSERT_TRUE( stopAndConfirm( program, players ) );
        }
    }

    // A stonebiter of the content's spawner, killed by a player's punches, comes back: its death frees the spawner,
    // whose own tree posts the spawner's respawn event the spawner's respawn time (20 s) later, and the spawner
    // spawns a new stonebiter at its place. Never two at once, and not at once after the death.
    TEST( ServerProgram, AStonebiterKilledBesideItsSpawnerComesBackAfterTheSpawnersRespawnTime )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Respawns", &key ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testSpawnerAheadOfArrival" ) );
        const uint32_t enemyTemplate = computeCrc32( "stonebiter", 10u );
        ProgramPlayer player( key, "Hunter", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        uint32_t mostSeenAtOnce = 0u;
        const auto findEnemy = [ & ]
        {
            EntityId found = InvalidEntityId;
            uint32_t count = 0u;
            for( const auto& entry : player.replicated.entities )
            {
                if( entry.second.templateCrc == enemyTemplate )
                {
                    found = entry.first;
                    ++count;
                }
            }
            mostSeenAtOnce = std::max( mostSeenAtOnce, count );
            return found;
        };
        const auto runUntil = [ & ]( const std::function< bool() >& done, uint32_t seconds )
        {
            return waitUntil( FramedPlayers(
                                  [ & ]
                                  {
                                      player.frame();
                                      findEnemy();
                                  } ),
                              done, getHangDeadline( std::chrono::seconds( seconds ) ) );
        };
        EntityId first = InvalidEntityId;
        Vector3 firstAt{};
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                first = findEnemy();
                return player.ownEntityCreated && first != InvalidEntityId &&
                       player.replicated.readEnemyPosition( first, &firstAt );
            },
            100u ) )
            << program.output();
        Vector3 spawnerAt{};
        {
            const std::string placed = findLineRest( program.output(), "[test] stonebiter_spawner at " );
            ASSERT_EQ( 3, sscanf( placed.c_str(), "%f %f %f", &spawnerAt.x, &spawnerAt.y, &spawnerAt.z ) )
                << program.output();
        }

        // It comes to bite; punches, one press at a time, until it is gone from what the client holds.
        const auto present = [ & ]( EntityId id ) { return player.replicated.entities.count( id ) != 0u; };
        uint32_t presses = 0u;
        while( present( first ) && presses < 40u )
        {
            player.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
            ++presses;
            runUntil( [ & ] { return !present( first ) || player.hasIslandPassedMoves( 30u ); }, 100u );
        }
        ASSERT_TRUE( runUntil( [ & ] { return !present( first ); }, 10u ) ) << "presses " << presses << "\n"
                                                                            << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        const auto goneAt = std::chrono::steady_clock::now();

        // The next one comes at the spawner's place once the spawner's time has run out (the server's clock cannot
        // run ahead of this one; it may lag behind under load). It may get the first one's id back: the first has
        // already left the client's set, so any stonebiter now is the new one.
        EntityId second = InvalidEntityId;
        Vector3 secondAt{};
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                second = findEnemy();
                return second != InvalidEntityId &&
                       player.replicated.readEnemyPosition( second, &secondAt );
            },
            60u ) )
            << program.output();
        const auto waited = std::chrono::duration_cast< std::chrono::seconds >( std::chrono::steady_clock::now() - goneAt );
        // The death's own animation (about a second) lies between its OnDeath and its leaving the client.
        EXPECT_GE( waited.count(), 18 );
        const float dx = secondAt.x - spawnerAt.x;
        const float dz = secondAt.z - spawnerAt.z;
        EXPECT_LT( std::sqrt( dx * dx + dz * dz ), 2.0f ) << secondAt.x << " " << secondAt.z;
        EXPECT_EQ( 1u, mostSeenAtOnce );

        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }

    namespace
    {
        // Reads one component's object of a character save game as the program stored it (nothing when the
        // character has none).
        void readCharacterComponent( const CharacterDataTransfer& character, const char* pComponent,
                                     const std::function< void( SaveDataStream& ) >& read )
        {
            readCharacterDocument( character,
                                   [ & ]( SaveDataLoadState* pState )
                                   {
                                       if( pState->enterObject( CharacterDocumentEntityName ) &&
                                           pState->enterObject( CharacterDocumentComponentDataName ) &&
                                           pState->enterObject( pComponent ) )
                                       {
                                           SaveDataStream stream( pState, nullptr );
                                           read( stream );
                                       }
                                   } );
        }

        // The talent choices of a character save game as the program stored them ({level, selection} per step).
        std::vector< std::pair< uint32_t, uint32_t > > readTalentSelection( const CharacterDataTransfer& character )
        {
            std::vector< std::pair< uint32_t, uint32_t > > choices;
            EXPECT_TRUE( registerServerComponentReflectionTypes() );
            readCharacterComponent( character, "TalentLineComponent",
                                    [ & ]( SaveDataStream& stream )
                                    {
                                        TalentSelection selection[ 8 ] = {};
                                        TalentLineComponent::SaveData save{};
                                        save.talentLineSelection = { selection, 8u };
                                        if( !stream.readReflectedStruct( &save, "TLSD",
                                                                         "TalentLineComponent::SaveData" ) )
                                        {
                                            return;
                                        }
                                        for( uint64_t index = 0u; index < save.talentLineSelection.count && index < 8u;
                                             ++index )
                                        {
                                            choices.emplace_back( selection[ index ].level,
                                                                  selection[ index ].selection );
                                        }
                                    } );
            return choices;
        }
    }  // namespace

    // A warrior (the content's class, whose first talent step is at level 1, a new character's level) chooses the
    // first talent of that step: its impact raises the player's health maximum from 100 to 120, which the client reads
    // in its player's replicated state. The choice goes back with the character; after a restart the warrior arrives
    // with it and the talent applies again without being chosen anew.
    TEST( ServerProgram, AWarriorsChosenTalentRaisesItsHealthMaximumAndAppliesAgainWhenItComesBack )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Talents", &key ) );
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "choosing" : "after the restart" );
            ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
            ProgramPlayer warrior( key, "Warrior",
                                   round == 0u ? makeNewCharacter( "Brann", false, {}, computeCrc32( "warrior", 7u ) )
                                               : returned );
            ASSERT_TRUE( arriveAcknowledging( warrior, address ) ) << program.output();
            warrior.sendMoves( Vector2{}, 0u, 0u );
            const EntityId playerId = EntityId( warrior.clientIndex );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( warrior, done ); };
            float health = -1.0f;
            float maximum = -1.0f;
            const auto maximumIs = [ & ]( float expected )
            { return warrior.replicated.readHealth( playerId, &health, &maximum ) && maximum == expected; };
            if( round == 0u )
            {
                // Nothing chosen yet: the template's maximum, for a while.
                ASSERT_TRUE( runUntil( [ & ] { return maximumIs( 100.0f ); } ) ) << maximum << "\n" << program.output();
                ASSERT_TRUE( runIslandTicks( warrior, 30u ) ) << program.output();
                EXPECT_TRUE( maximumIs( 100.0f ) ) << maximum;
                warrior.sendTalentSelection( 1u, 0u );
            }
            ASSERT_TRUE( runUntil( [ & ] { return maximumIs( 120.0f ); } ) ) << maximum << "\n" << program.output();
            EXPECT_FALSE( contains( program.output(), "[TalentLineComponent]" ) ) << program.output();

            ASSERT_TRUE( stopAndConfirm( program, warrior ) );
            ASSERT_TRUE( warrior.pReturned->isComplete() ) << program.output();
            // The choice at level 1, nothing at levels 2 and 5.
            const std::vector< std::pair< uint32_t, uint32_t > > expected = { { 1u, 0u }, { 2u, 255u }, { 5u, 255u } };
            EXPECT_EQ( expected, readTalentSelection( *warrior.pReturned ) );
            returned.assign( warrior.pReturned->data, warrior.pReturned->data + warrior.pReturned->size );
        }
    }
    namespace
    {
        // The loopback settings of the test with the chests' right for the users' group (which opening a gift box
        // takes) and the gift list's URLs.
        void writeGiftSettings( ProgramFolder& program, const std::string& address, const std::string& giftUrls )
        {
            program.m_useTestSessionAddress = false;
            const std::string port = address.substr( address.find( ':' ) + 1u );
            test::writeTextFile( program.path( "server_config.json" ),
                                 "{ \"basicServerData\": { \"name\": \"Gifts\", \"ipv4\": \"127.0.0.1\", \"port\": " +
                                     port +
                                     " }, \"users\": { \"credentials\": { \"password\": \"arrival-secret\" }, "
                                     "\"canLogin\": true, \"canModifyWorld\": true, \"canInteractWithChests\": true }, "
                                     "\"giftListUrl\": \"" +
                                     giftUrls + "\" }" );
        }

        // The id of the last gift a character took, as the program stored it with the character's player inventory
        // (all zero: none).
        std::vector< uint8_t > readLastGift( const CharacterDataTransfer& character )
        {
            std::vector< uint8_t > id;
            readCharacterComponent( character, "PlayerInventoryComponent",
                                    [ & ]( SaveDataStream& stream )
                                    {
                                        uint8_t bytes[ 16 ] = {};
                                        if( stream.readBinary( bytes, sizeof( bytes ), "GG" ) == sizeof( bytes ) )
                                        {
                                            id.assign( bytes, bytes + sizeof( bytes ) );
                                        }
                                    } );
            return id;
        }
    }  // namespace

    // The server's gift list comes from a web server of the test on 127.0.0.1: the first URL answers 404, the second
    // the gift, three copper ore. A gift box stands beside the landed player, whose client is told that a gift waits.
    // A take from the box's slot before the player opens it is refused. The player opens the box and closes it
    // without taking: the box is offered again and the gift still waits. The player opens the box again (accepts its
    // interaction), which puts the gift into the box's slot, and takes the stack from there into its own inventory:
    // its client sees the ore and is told that no gift waits any more; putting the ore back into the box is refused. After a restart the player comes back to a box:
    // the same gift, still served, waits for a new character but not for it, and opening the box again gives it
    // nothing.
    TEST( ServerProgram, APlayerTakesTheServersGiftFromAGiftBoxOnceAndNotAgainAfterARestart )
    {
        const std::string giftId = "0b86a2d8-0a8d-4b09-9649-cedc2a27b1a9";
        const std::string giftBody = "{\"Gift\":{\"Id\":\"" + giftId + "\",\"ItemId\":" + std::to_string( CopperOreId ) +
                                     ",\"StackSize\":3,\"StartDate\":1,\"EndDate\":4102444800}}";
        test::LoopbackHttpServer web(
            [ & ]( const test::HttpTestRequest& request )
            {
                test::HttpTestResponse response;
                if( request.path == "/gift.json" )
                {
                    response.headers.emplace_back( "Content-Type", "application/json" );
                    response.body = giftBody;
                }
                else
                {
                    response.status = 404;
                    response.reason = "Not Found";
                }
                return response;
            } );
        const auto giftRequests = [ & ]
        {
            size_t count = 0u;
            for( const test::HttpTestRequest& request : web.getRequests() )
            {
                count += request.method == "GET" && request.path == "/gift.json" ? 1u : 0u;
            }
            return count;
        };
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        writeGiftSettings( program, address, web.getUrl( "/missing" ) + "#" + web.getUrl( "/gift.json" ) );
        SessionKey key{};
        ASSERT_EQ( session::parseSessionKey( &key, DefaultSessionKeyText ), ErrorId_Ok );
        const uint32_t boxTemplate = computeCrc32( "gift_box", 8u );
        std::vector< uint8_t > returned;
        std::vector< uint8_t > claimed;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "taking the gift" : "after the restart" );
            const size_t requestsBefore = giftRequests();
            // The box is not kept with its chunk: each start places one.
            ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testGiftBoxBesideArrival" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            players.push_back( std::make_unique< ProgramPlayer >(
                key, "Gifted", round == 0u ? makeNewCharacter( "Ayla" ) : returned ) );
            ProgramPlayer& player = *players[ 0 ];
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            player.sendMoves( Vector2{}, 0u, 0u );
            const EntityId playerId = EntityId( player.clientIndex );
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
            EntityId boxId = InvalidEntityId;
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    boxId = findReplicatedEntity( player, boxTemplate, boxId );
                    return player.ownEntityCreated && boxId != InvalidEntityId &&
                           player.replicated.readInventory( playerId ).size() == 69u;
                } ) )
                << program.output();
            const auto copperOre = [ & ] { return countItems( player, playerId ); };
            const auto findBoxOffer = [ & ]() -> const InteractionProtocolData*
            {
                for( const InteractionProtocolData& offer : player.interactions )
                {
                    if( offer.hostId == boxId && offer.isOffered )
                    {
                        return &offer;
                    }
                }
                return nullptr;
            };
            // Opens the box and asks for its slot's stack again and again (a take before the gift lies there moves
            // nothing), each time until the island has run a second past it, at most the given number of times.
            const auto openAndTake = [ & ]( uint32_t attempts )
            {
                const InteractionProtocolData* pOffer = findBoxOffer();
                if( pOffer == nullptr )
                {
                    ADD_FAILURE() << "the box offers nothing";
                    return;
                }
                player.sendInteraction( pOffer->handle );
                for( uint32_t attempt = 0u; attempt < attempts && copperOre() == 0u; ++attempt )
                {
                    player.sendTakeFromEntity( boxId, 0u );
                    const uint32_t sentAt = player.lastServerTime;
                    runUntil( [ & ] { return copperOre() != 0u || player.hasIslandReached( sentAt + 30u ); } );
                }
            };
            // As a client sees the box: open to anyone (offered, no guest), or the given player's.
            const auto boxFreeFor = [ & ]( const ProgramPlayer& viewer )
            {
                for( const InteractionProtocolData& offer : viewer.interactions )
                {
                    if( offer.hostId == boxId && offer.isOffered && offer.acceptedGuestId == InvalidEntityId )
                    {
                        return true;
                    }
                }
                return false;
            };
            const auto boxIsPlayers = [ & ]
            {
                for( const InteractionProtocolData& offer : player.interactions )
                {
                    if( offer.hostId == boxId && offer.acceptedGuestId == playerId )
                    {
                        return true;
                    }
                }
                return false;
            };
            const auto boxFreeAgain = [ & ] { return boxFreeFor( player ); };
            // The landed player stands beside the box, which offers itself.
            ASSERT_TRUE( runUntil( [ & ] { return findBoxOffer() != nullptr; } ) ) << program.output();
            // The gift list is asked for at the start (both URLs; the first answers 404).
            ASSERT_TRUE( runUntil( [ & ] { return giftRequests() > requestsBefore; } ) ) << program.output();
            if( round == 0u )
            {
                ASSERT_TRUE( runUntil( [ & ] { return player.newGiftAvailable; } ) ) << program.output();
                EXPECT_EQ( 0u, copperOre() );
                // Standing beside the box grants nothing: only the accepted interaction opens its inventory.
                player.sendTakeFromEntity( boxId, 0u );
                const std::string refused = "[ServerPlayerControlComponent::handleInventoryTransferAction] Player " +
                                            std::to_string( player.clientIndex ) +
                                            " may not use the inventory of entity " + std::to_string( boxId ) + ".\n";
                ASSERT_TRUE( runUntil( [ & ] { return contains( program.output(), refused ); } ) ) << program.output();
                // Opened and closed without taking: the box is the player's, then offered to anyone again, and the
                // gift still waits.
                player.sendInteraction( findBoxOffer()->handle );
                ASSERT_TRUE( runUntil( boxIsPlayers ) ) << program.output();
                player.sendInteraction( InvalidInteractionHandle );
                ASSERT_TRUE( runUntil( [ & ] { return !boxIsPlayers() && boxFreeAgain(); } ) ) << program.output();
                EXPECT_EQ( 0u, copperOre() );
                EXPECT_TRUE( player.newGiftAvailable );
                openAndTake( 20u );
                ASSERT_EQ( 3u, copperOre() ) << program.output();
                // The box only gives: the ore put back is refused and stays with the player.
                const std::vector< ItemStack > own = player.replicated.readInventory( playerId );
                uint16_t oreSlot = 0u;
                while( oreSlot < own.size() && own[ oreSlot ].itemIndex.value == InvalidItemIndex )
                {
                    ++oreSlot;
                }
                ASSERT_LT( oreSlot, own.size() );
                player.sendTransfer( { uint16_t( playerId ), oreSlot, uint16_t( boxId ), 0u, false, 0xffffu } );
                const std::string takeOnly = "[ServerPlayerControlComponent::handleInventoryTransferAction] Player " +
                                             std::to_string( player.clientIndex ) +
                                             " may only take from the inventory of entity " + std::to_string( boxId ) +
                                             ".\n";
                ASSERT_TRUE( runUntil( [ & ] { return contains( program.output(), takeOnly ); } ) )
                    << program.output();
                EXPECT_EQ( 3u, copperOre() );
                ASSERT_TRUE( runUntil( [ & ] { return !player.newGiftAvailable; } ) ) << program.output();
                bool asked404 = false;
                for( const test::HttpTestRequest& request : web.getRequests() )
                {
                    asked404 = asked404 || request.path == "/missing";
                }
                EXPECT_TRUE( asked404 );
            }
            else
            {
                // A new character is told of the gift: it is active on this island, and the player who took it is
                // not told of it again.
                players.push_back( std::make_unique< ProgramPlayer >( key, "Newcomer", makeNewCharacter( "Bryn" ) ) );
                ProgramPlayer& newcomer = *players[ 1 ];
                newcomer.acknowledging = true;
                ASSERT_TRUE( arriveBeside( players, 1u, address, "arrival-secret" ) ) << program.output();
                newcomer.sendMoves( Vector2{}, 0u, 0u );
                ASSERT_TRUE( runUntil( [ & ] { return newcomer.newGiftAvailable; } ) ) << program.output();
                ASSERT_TRUE( runIslandTicks( player, 30u, { &newcomer } ) ) << program.output();
                EXPECT_FALSE( player.newGiftAvailable );
                EXPECT_EQ( 3u, copperOre() );
                // Opening the box again puts nothing out for it.
                openAndTake( 6u );
                EXPECT_EQ( 3u, copperOre() ) << program.output();
                EXPECT_FALSE( player.newGiftAvailable );
                // Once the player has closed it, the newcomer opens the same box and is handed the gift.
                ASSERT_TRUE( runUntil( boxIsPlayers ) ) << program.output();
                player.sendInteraction( InvalidInteractionHandle );
                ASSERT_TRUE( runUntil( [ & ] { return !boxIsPlayers() && boxFreeFor( newcomer ); } ) )
                    << program.output();
                const EntityId newcomerId = EntityId( newcomer.clientIndex );
                const auto newcomerOre = [ & ] { return countItems( newcomer, newcomerId ); };
                for( const InteractionProtocolData& offer : newcomer.interactions )
                {
                    if( offer.hostId == boxId && offer.isOffered )
                    {
                        newcomer.sendInteraction( offer.handle );
                        break;
                    }
                }
                for( uint32_t attempt = 0u; attempt < 20u && newcomerOre() == 0u; ++attempt )
                {
                    newcomer.sendTakeFromEntity( boxId, 0u );
                    const uint32_t sentAt = newcomer.lastServerTime;
                    runUntil( [ & ] { return newcomerOre() != 0u || newcomer.hasIslandReached( sentAt + 30u ); } );
                }
                EXPECT_EQ( 3u, newcomerOre() ) << program.output();
                EXPECT_TRUE( runUntil( [ & ] { return !newcomer.newGiftAvailable; } ) ) << program.output();
                EXPECT_EQ( 3u, copperOre() );
            }

            ASSERT_TRUE( stopAndConfirm( program, players ) );
            ASSERT_TRUE( player.pReturned->isComplete() ) << program.output();
            const std::vector< StoredStack > ore = { { 0u, CopperOreId, 3u } };
            std::vector< StoredStack > stored = readBackpack( *player.pReturned );
            ASSERT_EQ( 1u, stored.size() ) << program.output();
            EXPECT_EQ( CopperOreId, stored[ 0 ].itemId );
            EXPECT_EQ( 3u, stored[ 0 ].count );
            // The claim goes with the character: the gift's id, the same after the second round.
            const std::vector< uint8_t > last = readLastGift( *player.pReturned );
            ASSERT_EQ( 16u, last.size() );
            EXPECT_NE( std::vector< uint8_t >( 16u, 0u ), last );
            if( round == 0u )
            {
                claimed = last;
            }
            EXPECT_EQ( claimed, last );
            returned.assign( player.pReturned->data, player.pReturned->data + player.pReturned->size );
            players.clear();
        }
    }

    // A lantern takes up its cell in the island's voxels: the clients receive its block there, and a second lantern
    // cannot be placed into that cell (the item stays in the hand). After a restart it is there, once, with its
    // block (a chunk does not keep prop blocks: the loaded lantern places its block again).
    TEST( ServerProgram, ALanternFillsItsCellSoNoSecondOneGoesThereAndKeepsItAcrossARestart )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Lanterns", &key ) );
        const uint32_t lanternId = computeCrc32( "lantern", 7u );
        const std::vector< StartStack > lanterns = { { 0u, lanternId, 3u } };
        constexpr int32_t LanternBlock = 245;
        uint32_t cell = InvalidVoxelIndex;

        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "placing" : "after the restart" );
            ASSERT_TRUE( startAfreshReady( program, "-testArrivalBefore lane" ) );
            ProgramPlayer builder( key, "Builder", makeNewCharacter( "Ayla", false, lanterns ) );
            ASSERT_TRUE( arriveAcknowledging( builder, address ) ) << program.output();
            builder.sendMoves( Vector2{}, 0u, 0u );
            const auto runUntil = [ & ]( const std::function< bool() >& done, std::chrono::seconds limit )
            { return waitUntil( builder, done, std::chrono::steady_clock::now() + limit ); };
            const auto lanternsHeld = [ & ]() -> int
            {
                const std::vector< ItemStack > stacks = builder.replicated.readInventory( EntityId( builder.clientIndex ) );
                return builder.ownEntityCreated && stacks.size() == 69u ? int( stacks[ 0 ].stackSizeOrPideId ) : -1;
            };
            const auto lanternsSeen = [ & ]()
            {
                uint32_t count = 0u;
                for( const auto& entry : builder.replicated.entities )
                {
                    count += entry.second.templateCrc == lanternId ? 1u : 0u;
                }
                return count;
            };
            ASSERT_TRUE( runUntil( [ & ] { return lanternsHeld() >= 0; }, ProgramTimeout ) )
                << program.output();

            if( round == 1u )
            {
                // The stored lantern found its own block in its cell and stayed, once.
                ASSERT_TRUE( runUntil( [ & ] { return lanternsSeen() == 1u && builder.readVoxel( cell ) == LanternBlock; },
                                       ProgramTimeout ) )
                    << "seen " << lanternsSeen() << ", block " << builder.readVoxel( cell ) << "\n"
                    << program.output();
                const uint32_t later = builder.lastServerTime + 60u;
                ASSERT_TRUE( runUntil( [ & ] { return builder.hasIslandReached( later ); }, ProgramTimeout ) )
                    << program.output();
                EXPECT_EQ( 1u, lanternsSeen() );
                EXPECT_EQ( LanternBlock, builder.readVoxel( cell ) );
                EXPECT_FALSE( contains( program.output(), "has not enough free space to spawn" ) ) << program.output();
            }
            else
            {
                ArrivalPlace arrivalPlace;
                ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
                const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
                const auto voxelAt = []( int x, int y, int z )
                { return encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) ); };
                const int groundY = int( std::floor( placeY - 0.5f ) );
                const int x = int( std::floor( placeX ) ) + 2 * towardsX;
                const int z = int( std::floor( placeZ ) ) + 2 * towardsZ;
                cell = voxelAt( x, groundY + 1, z );
                IntersectionInfo onGround{};
                onGround.hitBlockZOrder = voxelAt( x, groundY, z );
                onGround.adjacentBlockZOrder = cell;
                onGround.nextAdjacentBlockZOrder = InvalidVoxelIndex;
                onGround.contactPosition = Vector3{ float( x ) + 0.5f, float( groundY + 1 ), float( z ) + 0.5f, 0.0f };
                onGround.targetEntity = InvalidEntityId;
                onGround.impactAllowed = true;
                ASSERT_TRUE( runUntil( [ & ] { return builder.readVoxel( cell ) == 0; }, ProgramTimeout ) )
                    << builder.readVoxel( cell ) << "\n"
                    << program.output();
                const ItemIndex lanternItem = builder.replicated.readInventory( EntityId( builder.clientIndex ) )[ 0 ].itemIndex;

                builder.useItem( 0u, lanternItem, onGround );
                builder.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( runUntil(
                    [ & ]
                    { return lanternsSeen() == 1u && lanternsHeld() == 2 && builder.readVoxel( cell ) == LanternBlock; },
                    ProgramTimeout ) )
                    << "seen " << lanternsSeen() << ", held " << lanternsHeld() << ", block " << builder.readVoxel( cell )
                    << "\n"
                    << program.output();

                // The same cell again: taken, so the second lantern stays in the hand.
                builder.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                ASSERT_TRUE( runUntil( [ & ] { return builder.hasIslandPassedMoves( 90u ); }, ProgramTimeout ) )
                    << program.output();
                EXPECT_EQ( 1u, lanternsSeen() );
                EXPECT_EQ( 2, lanternsHeld() );
                EXPECT_EQ( LanternBlock, builder.readVoxel( cell ) );
            }

            ASSERT_TRUE( stopAndConfirm( program, builder ) );
        }
    }

    // A plant of the content set (a sunbloom sprout, which grows within seconds) is placed out of the players' reach
    // under an open sky: it takes its cell, grows, and the client sees the sprout replaced by the grown sunbloom,
    // whose shape keeps the sprout's block and puts a crown of leaves into the free cell above it. The island keeps
    // the grown stage: after a restart (without the placing switch) the sunbloom is there, once, with its blocks, and
    // no sprout. The leaves are an ordinary block, stored with the chunk: the sunbloom, which goes when its cells are
    // built over, finds them in place at the load and takes them as its own.
    TEST( ServerProgram, APlantGrowsAStageThatTheClientSeesAndTheIslandKeepsAcrossARestart )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Plants", &key ) );
        const uint32_t sproutTemplate = computeCrc32( "sunbloom_sprout", 15u );
        const uint32_t bloomTemplate = computeCrc32( "sunbloom", 8u );
        constexpr int32_t PlantBlock = 245;
        constexpr int32_t LeafBlock = 8;
        uint32_t cell = InvalidVoxelIndex;
        uint32_t cellAbove = InvalidVoxelIndex;

        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "growing" : "after the restart" );
            ASSERT_TRUE( startAfreshReady( program, round == 0u ? "-testArrivalBefore lane -testSproutAheadOfArrival"
                                                                : "-testArrivalBefore lane" ) );
            ProgramPlayer player( key, "Gardener", makeNewCharacter( "Ayla" ) );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            player.sendMoves( Vector2{}, 0u, 0u );
            const auto runUntil = [ & ]( const std::function< bool() >& done, std::chrono::seconds limit )
            { return waitUntil( player, done, std::chrono::steady_clock::now() + limit ); };
            const auto seen = [ & ]( uint32_t templateCrc )
            {
                uint32_t count = 0u;
                for( const auto& entry : player.replicated.entities )
                {
                    count += entry.second.templateCrc == templateCrc ? 1u : 0u;
                }
                return count;
            };

            if( round == 0u )
            {
                // The sprout, or already the sunbloom: a sprout ripe when it is made may be replaced before a
                // replication send shows it.
                ASSERT_TRUE( runUntil( [ & ] { return seen( sproutTemplate ) + seen( bloomTemplate ) >= 1u; },
                                       ProgramTimeout ) )
                    << program.output();
                float x = 0.0f;
                float y = 0.0f;
                float z = 0.0f;
                const std::string placed = findLineRest( program.output(), "[test] sunbloom_sprout at " );
                ASSERT_EQ( 3, sscanf( placed.c_str(), "%f %f %f", &x, &y, &z ) ) << program.output();
                cell = encodeVoxelMortonIndex( x, y, z );
                cellAbove = encodeVoxelMortonIndex( x, y + 1.0f, z );
                ASSERT_NE( cell, InvalidVoxelIndex );
                // The sprout's block (it may have grown already: its growth time may be over at once).
                ASSERT_TRUE( runUntil( [ & ] { return player.readVoxel( cell ) == PlantBlock; }, ProgramTimeout ) )
                    << player.readVoxel( cell ) << "\n"
                    << program.output();
                // Grown: the sprout is gone, the sunbloom stands in its place with both its blocks.
                ASSERT_TRUE( runUntil(
                    [ & ]
                    {
                        return seen( sproutTemplate ) == 0u && seen( bloomTemplate ) == 1u &&
                               player.readVoxel( cell ) == PlantBlock && player.readVoxel( cellAbove ) == LeafBlock;
                    },
                    ProgramTimeout ) )
                    << "sprouts " << seen( sproutTemplate ) << ", sunblooms " << seen( bloomTemplate ) << ", blocks "
                    << player.readVoxel( cell ) << " " << player.readVoxel( cellAbove ) << "\n"
                    << program.output();
            }
            else
            {
                ASSERT_TRUE( runUntil(
                    [ & ]
                    {
                        return seen( bloomTemplate ) == 1u && player.readVoxel( cell ) == PlantBlock &&
                               player.readVoxel( cellAbove ) == LeafBlock;
                    },
                    ProgramTimeout ) )
                    << "sunblooms " << seen( bloomTemplate ) << ", blocks " << player.readVoxel( cell ) << " "
                    << player.readVoxel( cellAbove ) << "\n"
                    << program.output();
            }
            // A while longer (two seconds of the island's time): one sunbloom, no sprout, blocks kept.
            const uint32_t later = player.lastServerTime + 60u;
            ASSERT_TRUE( runUntil( [ & ] { return player.hasIslandReached( later ); }, ProgramTimeout ) )
                << program.output();
            EXPECT_EQ( 0u, seen( sproutTemplate ) );
            EXPECT_EQ( 1u, seen( bloomTemplate ) );
            EXPECT_EQ( PlantBlock, player.readVoxel( cell ) );
            EXPECT_EQ( LeafBlock, player.readVoxel( cellAbove ) );
            EXPECT_FALSE( contains( program.output(), "has not enough free space to spawn" ) ) << program.output();

            ASSERT_TRUE( stopAndConfirm( program, player ) );
        }
    }

    // The stop's logout window is a second of wall time, whatever the server's pass rate: each of four connected
    // clients takes its character back and confirms it before the window closes; none is timed out.
    TEST( ServerProgram, AStopWithFourConnectedPlayersEndsWithEachLogoutConfirmed )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Confirming", &key ) );
        ASSERT_TRUE( startReady( program, "" ) );
        const char* const names[] = { "Ayla", "Bryn", "Cato", "Dara" };
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            players.push_back( std::make_unique< ProgramPlayer >( key, names[ index ], names[ index ] ) );
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
        }
        ASSERT_TRUE( waitForEveryEntity( players ) ) << program.output();
        // The clients take in the island around them first (no chunk for a second of island time): the window is for
        // the logout, and a loaded client still working through its arrival's chunks would answer after it.
        uint32_t chunksSeen = 0u;
        uint32_t quietFrom = 0u;
        ASSERT_TRUE( waitUntil( players,
                                [ & ]
                                {
                                    uint32_t chunks = 0u;
                                    for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                                    {
                                        chunks += pPlayer->chunkUpdates;
                                    }
                                    if( chunks != chunksSeen )
                                    {
                                        chunksSeen = chunks;
                                        quietFrom = players[ 0 ]->lastServerTime;
                                    }
                                    return chunksSeen != 0u && players[ 0 ]->hasIslandReached( quietFrom + 30u );
                                } ) )
            << program.output();

        ASSERT_TRUE( stopAndConfirm( program, players ) );
        const std::string output = program.output();
        EXPECT_FALSE( contains( output, "Logout Timeout" ) ) << output;
        for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
        {
            EXPECT_TRUE( pPlayer->pReturned->isComplete() ) << pPlayer->logoutMessages;
        }
    }

    // Two players allowed to use the forge stand beside it; one starts a job. The other, asking in every frame to take
    // what lies in the forge's ingredient slots, gets nothing: the ingredients belong to the running job, which
    // finishes with its product for the player who started it.
    TEST( ServerProgram, AnotherPlayerCannotEmptyTheIngredientsOfARunningCraftingJob )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE(
            setUpLoopback( program, address, "Fairness", &key, ", \"canInteractWithCraftingStations\": true" ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testForgeBesideArrival" ) );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Crafter", makeNewCharacter( "Ayla", true ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Taker", makeNewCharacter( "Bryn" ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
        }
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        ProgramPlayer& crafter = *players[ 0 ];
        ProgramPlayer& taker = *players[ 1 ];
        const EntityId crafterId = EntityId( crafter.clientIndex );
        const EntityId takerId = EntityId( taker.clientIndex );
        crafter.sendMoves( Vector2{}, 0u, 0u );
        taker.sendMoves( Vector2{}, 0u, 0u );
        const uint32_t forgeTemplate = computeCrc32( "forge", 5u );
        EntityId forgeId = InvalidEntityId;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                forgeId = findReplicatedEntity( crafter, forgeTemplate, forgeId );
                const std::vector< ItemStack > stacks = crafter.replicated.readInventory( crafterId );
                return forgeId != InvalidEntityId && stacks.size() == 69u && stacks[ StartSlot ].stackSizeOrPideId == 5u &&
                       taker.replicated.readInventory( takerId ).size() == 69u;
            } ) )
            << program.output();
        const uint16_t copperIndex = crafter.replicated.readInventory( crafterId )[ StartSlot ].itemIndex.value;
        const auto countOre = [ & ]( ProgramPlayer& viewer, EntityId owner )
        { return countItems( viewer, owner, copperIndex ); };
        // Both stand still where they landed, the taker within the forge's reach.
        Vector3 takerAt{};
        Vector3 forgeAt{};
        Vector3 lastTakerAt{};
        uint32_t stillSince = 0u;
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                Quaternion facing{};
                if( !taker.replicated.readTransform( takerId, &takerAt, &facing ) )
                {
                    return false;
                }
                if( memcmp( &takerAt, &lastTakerAt, sizeof( Vector3 ) ) != 0 )
                {
                    lastTakerAt = takerAt;
                    stillSince = taker.inputsSent;
                }
                return taker.inputsSent >= stillSince + 15u;
            } ) )
            << program.output();
        // Where the switch placed the forge, as it says.
        const std::string output = program.output();
        const size_t forgeLine = output.find( "[test] forge at " );
        ASSERT_NE( std::string::npos, forgeLine ) << output;
        ASSERT_EQ( 3, sscanf( output.c_str() + forgeLine, "[test] forge at %f %f %f", &forgeAt.x, &forgeAt.y,
                              &forgeAt.z ) );
        const float dx = takerAt.x - forgeAt.x;
        const float dy = takerAt.y - forgeAt.y;
        const float dz = takerAt.z - forgeAt.z;
        ASSERT_LE( dx * dx + dy * dy + dz * dz, 8.0f ) << "the taker must stand within the forge's reach";

        // The forge's first slot is its product's; its ingredient slots follow. In every frame from the job's start
        // until the crafter holds the product, the taker asks for the first ingredient slot and the crafter for the
        // product (which moves nothing before the job is done).
        const auto crafterHasBar = [ & ]
        {
            for( const ItemStack& stack : crafter.replicated.readInventory( crafterId ) )
            {
                if( stack.itemIndex.value != InvalidItemIndex && stack.itemIndex.value != copperIndex )
                {
                    return true;
                }
            }
            return false;
        };
        uint32_t takerOre = 0u;
        crafter.sendCraft( { CraftingActionType_StartRecipe, uint16_t( forgeId ),
                             computeCrc32( "recipe_copper_bar", 17u ) } );
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                taker.sendTransfer( { uint16_t( forgeId ), 1u, uint16_t( takerId ), 0xffffu, false, 0xffffu } );
                return countOre( crafter, crafterId ) == 2u;
            } ) )
            << program.output();
        ASSERT_TRUE( runUntil(
            [ & ]
            {
                taker.sendTransfer( { uint16_t( forgeId ), 1u, uint16_t( takerId ), 0xffffu, false, 0xffffu } );
                crafter.sendTransfer( { uint16_t( forgeId ), 0u, uint16_t( crafterId ), 0xffffu, false, 0xffffu } );
                const uint32_t seen = countOre( taker, takerId );
                takerOre = takerOre > seen ? takerOre : seen;
                return crafterHasBar();
            } ) )
            << program.output();
        EXPECT_EQ( 0u, takerOre ) << "the job's ingredients were taken by another player";
        EXPECT_EQ( 2u, countOre( crafter, crafterId ) );

        ASSERT_TRUE( stopAndConfirm( program, players ) );
    }

    // ---- the generated homeland lives: its own enemies, without any test switch
    namespace
    {
        // The island's enemies: the meadow's open ground, cave and night enemies.
        const char* const IslandEnemyNames[] = { "stonebiter", "cavecrawler", "nightprowler" };

        bool isIslandEnemy( uint32_t templateCrc )
        {
            for( const char* pName : IslandEnemyNames )
            {
                if( templateCrc == computeCrc32( pName, strlen( pName ) ) )
                {
                    return true;
                }
            }
            return false;
        }

        // The enemies the island respawned, as the trace lists them: template and entity id.
        std::vector< std::pair< uint32_t, EntityId > > findRespawnedEnemies( const std::string& output )
        {
            std::vector< std::pair< uint32_t, EntityId > > enemies;
            const std::string prefix = "Enemy 0x";
            for( size_t at = output.find( prefix ); at != std::string::npos; at = output.find( prefix, at + 1u ) )
            {
                unsigned templateCrc = 0u;
                unsigned id = 0u;
                if( sscanf( output.c_str() + at, "Enemy 0x%08x (%u) respawned at", &templateCrc, &id ) == 2 )
                {
                    enemies.emplace_back( uint32_t( templateCrc ), EntityId( id ) );
                }
            }
            return enemies;
        }
    }  // namespace

    // The shipped program, as a player meets it: the homeland it generated spawns its own enemies on the places its
    // analyses found (they are traced as respawned and replicated to the client); after a restart the stored island
    // spawns its enemies again.
    TEST( ServerProgram, TheGeneratedHomelandSpawnsItsOwnEnemiesAndAgainAfterARestart )
    {
        ProgramFolder program( Build::Shipped );
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Homeland", &key ) );
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "generated" : "after the restart" );
            ASSERT_TRUE( startReady( program, "" ) );
            ProgramPlayer player( key, "Hunter", makeNewCharacter( round == 0u ? "Ayla" : "Bryn" ) );
            ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
            player.sendMoves( Vector2{}, 0u, 0u );
            const auto heldEnemies = [ & ]
            {
                std::vector< std::pair< uint32_t, EntityId > > held;
                for( const auto& entry : player.replicated.entities )
                {
                    if( isIslandEnemy( entry.second.templateCrc ) )
                    {
                        held.emplace_back( entry.second.templateCrc, entry.first );
                    }
                }
                return held;
            };
            ASSERT_TRUE( waitUntil( player, [ & ] { return player.ownEntityCreated && !heldEnemies().empty(); } ) )
                << "own entity " << player.ownEntityCreated << "\n"
                << program.output();
            // Each one the client holds was traced as respawned by the island, and stands where the client is told.
            const std::vector< std::pair< uint32_t, EntityId > > respawned = findRespawnedEnemies( program.output() );
            for( const auto& enemy : heldEnemies() )
            {
                EXPECT_NE( respawned.end(), std::find( respawned.begin(), respawned.end(), enemy ) )
                    << std::hex << enemy.first << std::dec << " " << enemy.second;
            }

            ASSERT_TRUE( stopAndConfirm( program, player ) );
        }
    }

    // A warrior chooses the talent of level 2 at once; it applies only once the character gets there. The kill of
    // a stonebiter earns its 40 health as experience, which takes the warrior to level 2: the talent raises its
    // health maximum by 20, and the warrior comes back at that level after a restart.
    TEST( ServerProgram, AKillTakesAWarriorToLevelTwoWhereItsChosenTalentAppliesAndItKeepsTheLevel )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Levels", &key ) );
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "fighting" : "after the restart" );
            ASSERT_TRUE( startReady( program, round == 0u ? "-testArrivalBefore lane -testEnemyAheadOfArrival"
                                                          : "-testArrivalBefore lane" ) );
            ProgramPlayer warrior( key, "Warrior",
                                   round == 0u ? makeNewCharacter( "Brann", false, {}, computeCrc32( "warrior", 7u ) )
                                               : returned );
            ASSERT_TRUE( arriveAcknowledging( warrior, address ) ) << program.output();
            warrior.sendMoves( Vector2{}, 0u, 0u );
            const EntityId playerId = EntityId( warrior.clientIndex );
            auto runUntil = [ & ]( const std::function< bool() >& done, uint32_t seconds = 100u )
            { return waitUntil( warrior, done, getHangDeadline( std::chrono::seconds( seconds ) ) ); };
            float health = -1.0f;
            float maximum = -1.0f;
            const auto maximumIs = [ & ]( float expected )
            { return warrior.replicated.readHealth( playerId, &health, &maximum ) && maximum == expected; };
            if( round == 1u )
            {
                EXPECT_TRUE( runUntil( [ & ] { return maximumIs( 120.0f ); } ) ) << maximum << "\n" << program.output();
            }
            else
            {
                warrior.sendTalentSelection( 2u, 0u );
                const uint32_t enemyTemplate = computeCrc32( "stonebiter", 10u );
                EntityId enemyId = InvalidEntityId;
                ASSERT_TRUE( runUntil(
                    [ & ]
                    {
                        enemyId = findReplicatedEntity( warrior, enemyTemplate, enemyId );
                        return enemyId != InvalidEntityId && maximumIs( 100.0f );
                    } ) )
                    << maximum << "\n"
                    << program.output();
                // Level 1 for a while: the chosen talent waits.
                ASSERT_TRUE( runIslandTicks( warrior, 30u ) ) << program.output();
                EXPECT_TRUE( maximumIs( 100.0f ) ) << maximum;
                // It comes close; punches, one press at a time, until it is gone.
                const auto enemyPresent = [ & ] { return warrior.replicated.entities.count( enemyId ) != 0u; };
                uint32_t presses = 0u;
                while( enemyPresent() && presses < 40u )
                {
                    warrior.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                    ++presses;
                    runUntil( [ & ] { return !enemyPresent() || warrior.hasIslandPassedMoves( 30u ); } );
                }
                ASSERT_FALSE( enemyPresent() ) << "presses " << presses << "\n" << program.output();
                EXPECT_TRUE( runUntil( [ & ] { return maximumIs( 120.0f ); }, 20u ) ) << maximum << "\n"
                                                                                     << program.output();
            }

            ASSERT_TRUE( stopAndConfirm( program, warrior ) );
            ASSERT_TRUE( warrior.pReturned->isComplete() ) << program.output();
            returned.assign( warrior.pReturned->data, warrior.pReturned->data + warrior.pReturned->size );
        }
    }

    // Two players each hold a copper helmet (worn from character level 2, it adds 25 to the wearer's health maximum
    // while worn). Both put it on the head: the level-1 player's is refused and its maximum stays 100, the level-2
    // player's maximum becomes 125, and back to 100 once the helmet is in the backpack again. Worn at the quit, the
    // helmet is worn again when its player comes back to a restarted server, without a refusal on the way.
    TEST( ServerProgram, AnEquippedItemsAttributesNeedItsRequirementAndLastWhileItIsWorn )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Helmets", &key ) );
        constexpr uint16_t HelmetSlot = 3u;
        constexpr uint16_t HeadSlot = 36u + 10u + 1u;  // after the backpack, the action bar and the temporary slot
        const std::vector< StartStack > helmet = { { HelmetSlot, computeCrc32( "copper_helmet", 13u ), 1u } };
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "wearing" : "after the restart" );
            ASSERT_TRUE( startReady( program, "" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            players.push_back( std::make_unique< ProgramPlayer >(
                key, "Veteran",
                round == 0u ? makeNewCharacter( "Vera", false, helmet, 0u, 0u, 2.0f ) : returned ) );
            if( round == 0u )
            {
                players.push_back( std::make_unique< ProgramPlayer >(
                    key, "Novice", makeNewCharacter( "Nell", false, helmet, 0u, 0u, 1.0f ) ) );
            }
            for( uint32_t index = 0u; index < players.size(); ++index )
            {
                players[ index ]->acknowledging = true;
                ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
                players[ index ]->sendMoves( Vector2{}, 0u, 0u );
            }
            auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
            const auto maximumIs = [ & ]( const ProgramPlayer& player, float expected )
            {
                float health = -1.0f;
                float maximum = -1.0f;
                return player.replicated.readHealth( EntityId( player.clientIndex ), &health, &maximum ) &&
                       maximum == expected;
            };
            const auto helmetIn = [ & ]( const ProgramPlayer& player, uint16_t slot )
            {
                const std::vector< ItemStack > stacks = player.replicated.readInventory( EntityId( player.clientIndex ) );
                return stacks.size() > slot && stacks[ slot ].itemIndex.value != InvalidItemIndex &&
                       stacks[ slot ].stackSizeOrPideId == 1u;
            };
            const auto wear = [ & ]( ProgramPlayer& player, uint16_t from, uint16_t to )
            {
                const uint16_t inventory = uint16_t( player.clientIndex );
                player.sendTransfer( { inventory, from, inventory, to, false, 0xffffu } );
                return runUntil( [ & ] { return helmetIn( player, to ); } );
            };
            ProgramPlayer& veteran = *players[ 0 ];
            if( round == 0u )
            {
                ProgramPlayer& novice = *players[ 1 ];
                ASSERT_TRUE( runUntil( [ & ] { return helmetIn( veteran, HelmetSlot ) && helmetIn( novice, HelmetSlot ) &&
                                                      maximumIs( veteran, 100.0f ) && maximumIs( novice, 100.0f ); } ) )
                    << program.output();
                // The novice's helmet goes onto its head slot but is not worn: its requirement is not met.
                ASSERT_TRUE( wear( novice, HelmetSlot, HeadSlot ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return contains( program.output(), "unmatched requirements" ); } ) )
                    << program.output();
                // The veteran's is worn and adds to its maximum while the novice's still adds nothing.
                ASSERT_TRUE( wear( veteran, HelmetSlot, HeadSlot ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return maximumIs( veteran, 125.0f ); } ) ) << program.output();
                ASSERT_TRUE( runIslandTicks( veteran, 30u, { &novice } ) ) << program.output();
                EXPECT_TRUE( maximumIs( novice, 100.0f ) );
                EXPECT_TRUE( maximumIs( veteran, 125.0f ) );
                // Taken off, its attribute goes; put on again, it comes back.
                ASSERT_TRUE( wear( veteran, HeadSlot, HelmetSlot ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return maximumIs( veteran, 100.0f ); } ) ) << program.output();
                ASSERT_TRUE( wear( veteran, HelmetSlot, HeadSlot ) ) << program.output();
                ASSERT_TRUE( runUntil( [ & ] { return maximumIs( veteran, 125.0f ); } ) ) << program.output();
            }
            else
            {
                // Worn when its player comes back, checked once its level is in: no refusal on the way.
                ASSERT_TRUE( runUntil( [ & ] { return helmetIn( veteran, HeadSlot ) && maximumIs( veteran, 125.0f ); } ) )
                    << program.output();
                EXPECT_FALSE( contains( program.output(), "unmatched requirements" ) ) << program.output();
            }

            ASSERT_TRUE( stopAndConfirm( program, players ) );
            ASSERT_TRUE( veteran.pReturned->isComplete() ) << program.output();
            returned.assign( veteran.pReturned->data, veteran.pReturned->data + veteran.pReturned->size );
            players.clear();
        }
    }

    // Three players arrive at the start of a lane beside the villager Bram; one of them never sends input (its
    // client only answers the world states). One walks five voxels down the lane and asks for Bram's dialog from
    // there: refused, the dialog stays offered. The one still beside Bram takes it, although the silent client has
    // confirmed no tick: Bram talks to it. Then it walks away too, which ends the dialog.
    TEST( ServerProgram, ADialogIsTakenOnlyWithinReachEndsWhenItsPlayerWalksAwayAndASilentClientHoldsNothingBack )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Dialogs", &key, ", \"canInteractWithNPCs\": true" ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane -testVillagerBesideArrival" ) );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Near", makeNewCharacter( "Ayla" ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Far", makeNewCharacter( "Bryn" ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Silent", makeNewCharacter( "Cato" ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
        }
        ProgramPlayer& near = *players[ 0 ];
        ProgramPlayer& far = *players[ 1 ];
        ProgramPlayer& silent = *players[ 2 ];
        near.sendMoves( Vector2{}, 0u, 0u );
        far.sendMoves( Vector2{}, 0u, 0u );
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        // The villager's dialog as a client sees it.
        const auto findDialog = [ & ]( const ProgramPlayer& viewer ) -> const InteractionProtocolData*
        {
            for( const InteractionProtocolData& offer : viewer.interactions )
            {
                if( offer.hostId >= 4u && offer.isOffered && !offer.isFinalized )
                {
                    return &offer;
                }
            }
            return nullptr;
        };
        const auto talksTo = [ & ]( const ProgramPlayer& viewer, uint16_t handle, EntityId guest )
        {
            for( const InteractionProtocolData& offer : viewer.interactions )
            {
                if( offer.handle == handle && offer.acceptedGuestId == guest && !offer.isFinalized )
                {
                    return true;
                }
            }
            return false;
        };
        ASSERT_TRUE( runUntil( [ & ] { return findDialog( near ) != nullptr && findDialog( far ) != nullptr; } ) )
            << program.output();
        const uint16_t handle = findDialog( near )->handle;

        // The far player walks down the lane, more than four voxels from Bram.
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        const auto walked = [ & ]( ProgramPlayer& player )
        {
            Vector3 seen{};
            Quaternion facing{};
            if( !near.replicated.readTransform( EntityId( player.clientIndex ), &seen, &facing ) )
            {
                return 0.0f;
            }
            return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ );
        };
        const Vector2 stick{ float( towardsX ), float( towardsZ ) };
        far.sendMoves( stick, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return walked( far ) >= 5.0f; } ) ) << program.output();
        far.sendMoves( Vector2{}, 0u, 0u );

        // From there its request is refused: for a second of island time nobody talks to Bram.
        far.sendInteraction( handle );
        ASSERT_TRUE( runIslandTicks( near, 30u, { &far, &silent },
                                     [ & ]
                                     {
                                         EXPECT_FALSE( talksTo( near, handle, EntityId( far.clientIndex ) ) );
                                         EXPECT_FALSE( talksTo( far, handle, EntityId( far.clientIndex ) ) );
                                     } ) )
            << program.output();
        ASSERT_TRUE( findDialog( near ) != nullptr && findDialog( near )->handle == handle ) << program.output();

        // The player beside Bram takes it, with the silent client on the island.
        near.sendInteraction( handle );
        ASSERT_TRUE( runUntil( [ & ] { return talksTo( near, handle, EntityId( near.clientIndex ) ); } ) )
            << program.output();
        EXPECT_EQ( 0u, silent.inputsSent );

        // It walks away as well: the dialog ends.
        near.sendMoves( stick, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return walked( near ) >= 5.0f; } ) ) << program.output();
        near.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runUntil( [ & ] { return !talksTo( near, handle, EntityId( near.clientIndex ) ); } ) )
            << program.output();

        ASSERT_TRUE( stopAndConfirm( program, players ) );
    }

    // Two players on the homeland walk four voxels down a lane from where they arrived. One uses the magic mirror
    // (back to the homeland's landing pad, on the island it is on, beside other islands the server runs): it arrives
    // on its slot of the landing pad, in its own client's view and in the other's; the other is not switched and
    // stays where it walked to.
    TEST( ServerProgram, TheMagicMirrorMovesOnlyThePlayerWhoUsedIt )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Mirrors", &key ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "User", makeNewCharacter( "Ayla" ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Other", makeNewCharacter( "Bryn" ) ) );
        for( uint32_t index = 0u; index < players.size(); ++index )
        {
            players[ index ]->acknowledging = true;
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
            players[ index ]->sendMoves( Vector2{}, 0u, 0u );
        }
        ProgramPlayer& user = *players[ 0 ];
        ProgramPlayer& other = *players[ 1 ];
        auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        ASSERT_TRUE( runUntil( [ & ] { return user.ownEntityCreated && other.ownEntityCreated; } ) ) << program.output();
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( program.output(), &arrivalPlace ) ) << program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        const auto walked = [ & ]( const ProgramPlayer& player, Vector3* pSeen )
        {
            Quaternion facing{};
            return other.replicated.readTransform( EntityId( player.clientIndex ), pSeen, &facing )
                       ? ( pSeen->x - placeX ) * float( towardsX ) + ( pSeen->z - placeZ ) * float( towardsZ )
                       : 0.0f;
        };
        Vector3 seen{};
        Vector3 userSeen{};
        user.sendMoves( Vector2{ float( towardsX ), float( towardsZ ) }, 0u, 1000u );
        other.sendMoves( Vector2{ float( towardsX ), float( towardsZ ) }, 0u, 1000u );
        ASSERT_TRUE( runUntil( [ & ] { return walked( other, &seen ) >= 4.0f && walked( user, &userSeen ) >= 4.0f; } ) )
            << program.output();
        user.sendMoves( Vector2{}, 0u, 0u );
        other.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( runIslandTicks( other, 15u, { &user } ) ) << program.output();
        walked( other, &seen );
        const Vector3 stoodAt = seen;

        // The user's mirror: its travel is triggered and handled on the island it is on.
        float padX = 0.0f;
        float padY = 0.0f;
        float padZ = 0.0f;
        ASSERT_EQ( 3, sscanf( findLineRest( program.output(), "[test] landing pad at " ).c_str(), "%f %f %f", &padX,
                              &padY, &padZ ) )
            << program.output();
        // Each client index has its slot on the pad.
        static constexpr float SlotOffsets[ 4 ][ 2 ] = { { 0.0f, 0.0f }, { -1.0f, -1.0f }, { 1.0f, -1.0f },
                                                         { -1.0f, 1.0f } };
        const float slotX = padX + SlotOffsets[ user.clientIndex & 3u ][ 0 ];
        const float slotZ = padZ + SlotOffsets[ user.clientIndex & 3u ][ 1 ];
        const auto onItsSlot = [ & ]( const ProgramPlayer& viewer )
        {
            Vector3 position{};
            Quaternion facing{};
            return viewer.replicated.readTransform( EntityId( user.clientIndex ), &position, &facing ) &&
                   std::fabs( position.x - slotX ) <= 0.25f && std::fabs( position.z - slotZ ) <= 0.25f &&
                   std::fabs( position.y - padY ) <= 1.0f;
        };
        ASSERT_FALSE( onItsSlot( other ) ) << "the lane starts off the pad";
        const size_t beforeMirror = program.output().size();
        user.sendTravel( TravelAction{ 0u, 0u, 0u, MeansOfTransportation_MagicMirror } );
        const std::string userIndex = std::to_string( user.clientIndex );
        const std::string handled = "[server] Handling player " + userIndex + " switch";
        ASSERT_TRUE( runUntil( [ & ] { return contains( program.output().substr( beforeMirror ), handled ); } ) )
            << program.output();
        user.stopTravel();
        EXPECT_TRUE( contains( program.output(),
                               "[server] Magic mirror takes player " + userIndex + " back to landing pad.\n" ) )
            << program.output();

        // The user arrives on its slot of the landing pad, as both clients see it.
        ASSERT_TRUE( runUntil( [ & ] { return onItsSlot( other ) && onItsSlot( user ); } ) ) << program.output();
        ASSERT_TRUE( runIslandTicks( other, 30u, { &user } ) ) << program.output();
        EXPECT_TRUE( onItsSlot( other ) );

        // The other player was neither switched nor moved.
        const std::string output = program.output();
        EXPECT_FALSE( contains( output, "[server] Triggering player " + std::to_string( other.clientIndex ) +
                                            " switch" ) )
            << output;
        EXPECT_FALSE( contains( output, "Magic mirror takes player " + std::to_string( other.clientIndex ) ) )
            << output;
        EXPECT_FALSE( contains( output.substr( beforeMirror ), "[server] Switching player " ) )
            << "no island changed hands\n"
            << output;
        EXPECT_GE( walked( other, &seen ), 4.0f );
        EXPECT_LE( std::fabs( seen.x - stoodAt.x ), 0.05f ) << seen.x << " vs " << stoodAt.x;
        EXPECT_LE( std::fabs( seen.z - stoodAt.z ), 0.05f ) << seen.z << " vs " << stoodAt.z;

        ASSERT_TRUE( stopAndConfirm( program, players ) );
    }

    // ---- the first fight on the generated homeland, with no test switch that places anything
    namespace
    {
        struct RespawnedEnemy
        {
            uint32_t templateCrc;
            EntityId id;
            Vector3 position;
        };

        // The enemies the island respawned, as the trace lists them, with the places they were spawned at.
        std::vector< RespawnedEnemy > findRespawnedEnemyPlaces( const std::string& output )
        {
            std::vector< RespawnedEnemy > enemies;
            const std::string prefix = "Enemy 0x";
            for( size_t at = output.find( prefix ); at != std::string::npos; at = output.find( prefix, at + 1u ) )
            {
                unsigned templateCrc = 0u;
                unsigned id = 0u;
                Vector3 position{};
                if( sscanf( output.c_str() + at, "Enemy 0x%08x (%u) respawned at %f %f %f", &templateCrc, &id,
                            &position.x, &position.y, &position.z ) == 5 )
                {
                    enemies.push_back( { uint32_t( templateCrc ), EntityId( id ), position } );
                }
            }
            return enemies;
        }

        // A cell of an island analysis as the respawn trace names it.
        struct RespawnCell
        {
            uint32_t x;
            uint32_t z;
            uint32_t area;
            Vector3 centre;
            bool operator==( const RespawnCell& other ) const
            {
                return x == other.x && z == other.z && area == other.area;
            }
        };

        // The cells the island held because a player was near, each once, in the order of their first hold.
        std::vector< RespawnCell > findHeldCells( const std::string& output )
        {
            std::vector< RespawnCell > cells;
            const std::string prefix = "[EnemyRespawn] Cell ";
            for( size_t at = output.find( prefix ); at != std::string::npos; at = output.find( prefix, at + 1u ) )
            {
                RespawnCell cell{};
                int rest = 0;
                if( sscanf( output.c_str() + at, "[EnemyRespawn] Cell %u %u of area %u (centre %f %f %f) is held%n",
                            &cell.x, &cell.z, &cell.area, &cell.centre.x, &cell.centre.y, &cell.centre.z,
                            &rest ) == 6 &&
                    rest != 0 && std::find( cells.begin(), cells.end(), cell ) == cells.end() )
                {
                    cells.push_back( cell );
                }
            }
            return cells;
        }

        // The cell each enemy the island respawned to fill its areas went to, by the enemy's id, with the place of
        // its line in the trace.
        struct FilledCell
        {
            RespawnCell cell;
            size_t at;
        };
        std::map< EntityId, FilledCell > findFilledCells( const std::string& output )
        {
            std::map< EntityId, FilledCell > cells;
            const std::string prefix = "[EnemyRespawn] Enemy ";
            for( size_t at = output.find( prefix ); at != std::string::npos; at = output.find( prefix, at + 1u ) )
            {
                RespawnCell cell{};
                unsigned id = 0u;
                if( sscanf( output.c_str() + at, "[EnemyRespawn] Enemy %u fills cell %u %u of area %u (centre %f %f %f)",
                            &id, &cell.x, &cell.z, &cell.area, &cell.centre.x, &cell.centre.y, &cell.centre.z ) == 7 )
                {
                    cells[ EntityId( id ) ] = FilledCell{ cell, at };
                }
            }
            return cells;
        }

        // Where in the trace the island first held the cell; npos when it never did.
        size_t findFirstHold( const std::string& output, const RespawnCell& cell )
        {
            return output.find( "[EnemyRespawn] Cell " + std::to_string( cell.x ) + " " + std::to_string( cell.z ) +
                                " of area " + std::to_string( cell.area ) + " " );
        }

        float distance3( const Vector3& a, const Vector3& b )
        {
            const float x = a.x - b.x;
            const float y = a.y - b.y;
            const float z = a.z - b.z;
            return std::sqrt( x * x + y * y + z * z );
        }
    }  // namespace

    // A fresh server and no test switch that places anything: a warrior arrives on the generated homeland and walks
    // to the nearest stonebiter the island spawned at one of its analyses' places. The stonebiter notices it, comes
    // and bites (its health falls); the warrior punches it dead. The kill's experience takes it to level 2, whose
    // talent it then chooses (its health maximum rises by 20), and the stonebiter's loot goes into its inventory.
    // The stonebiter it fights is one spawned to fill an analysis cell the warrior came near, which the island holds
    // from then on. Back at the landing pad, the warrior waits out the held cell's two minutes: whatever the island
    // spawns for its open ground meanwhile (another stonebiter, when a planning's fresh draw of its expected counts
    // asks for more than it holds), no cell the warrior held is filled sooner than two minutes of the island's time
    // after the warrior came near, and no cell is filled over and over. After a restart the island has the same
    // props again, spawns its enemies at the places its stored analyses hold, and the warrior comes back at level 2
    // with its talent.
    TEST( ServerProgram, TheFirstFightOnTheGeneratedHomelandEarnsALevelAndTheIslandSpawnsAnotherEnemy )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "FirstFight", &key ) );
        const uint32_t stonebiter = computeCrc32( "stonebiter", 10u );
        const std::set< uint32_t > propTemplates = { computeCrc32( "meadow_anvil", 12u ), computeCrc32( "meadow_lamp", 11u ),
                                                     computeCrc32( "meadow_crate", 12u ), computeCrc32( "wild_sprout", 11u ),
                                                     computeCrc32( "wild_bloom", 10u ),
                                                     computeCrc32( "meadow_landing_pad", 18u ) };
        std::multiset< uint32_t > propsAtArrival;
        std::vector< RespawnedEnemy > firstPlaces;
        std::vector< uint8_t > returned;
        for( uint32_t round = 0u; round < 2u; ++round )
        {
            SCOPED_TRACE( round == 0u ? "the first fight" : "after the restart" );
            ASSERT_TRUE( startAfreshReady( program, "" ) );
            // The warrior's places as the world states give them, each with the island's tick.
            std::vector< std::pair< uint32_t, Vector3 > > track;
            ProgramPlayer warrior( key, "Warrior",
                                   round == 0u ? makeNewCharacter( "Brann", false, {}, computeCrc32( "warrior", 7u ) )
                                               : returned );
            ASSERT_TRUE( arriveAcknowledging( warrior, address ) ) << program.output();
            warrior.sendMoves( Vector2{}, 0u, 0u );
            const EntityId warriorId = EntityId( warrior.clientIndex );
            warrior.afterFrame = [ & ]
            {
                Vector3 place{};
                Quaternion turn{};
                if( warrior.replicated.readTransform( warriorId, &place, &turn ) &&
                    ( track.empty() || track.back().first != warrior.lastServerTime ) )
                {
                    track.emplace_back( warrior.lastServerTime, place );
                }
            };
            const auto runUntil = [ & ]( const std::function< bool() >& done, int seconds )
            { return waitUntil( warrior, done, getHangDeadline( std::chrono::seconds( seconds ) ) ); };
            // A wild sprout grows into a wild bloom meanwhile: both count as the same plant.
            const uint32_t bloom = computeCrc32( "wild_bloom", 10u );
            const uint32_t sprout = computeCrc32( "wild_sprout", 11u );
            const auto heldProps = [ & ]
            {
                std::multiset< uint32_t > props;
                for( const auto& entry : warrior.replicated.entities )
                {
                    if( propTemplates.count( entry.second.templateCrc ) != 0u )
                    {
                        props.insert( entry.second.templateCrc == bloom ? sprout : entry.second.templateCrc );
                    }
                }
                return props;
            };
            float health = -1.0f;
            float maximum = -1.0f;
            Vector3 position{};
            Quaternion facing{};
            const auto nearestStonebiter = [ & ]( Vector3* pEnemy )
            {
                EntityId nearest = InvalidEntityId;
                float best = 1e9f;
                for( const auto& entry : warrior.replicated.entities )
                {
                    Vector3 enemy{};
                    if( entry.second.templateCrc == stonebiter &&
                        warrior.replicated.readEnemyPosition( entry.first, &enemy ) &&
                        horizontalDistance( enemy, position ) < best )
                    {
                        best = horizontalDistance( enemy, position );
                        nearest = entry.first;
                        *pEnemy = enemy;
                    }
                }
                return nearest;
            };
            Vector3 enemy{};
            ASSERT_TRUE( runUntil(
                [ & ]
                {
                    return warrior.ownEntityCreated && warrior.replicated.readHealth( warriorId, &health, &maximum ) &&
                           warrior.replicated.readTransform( warriorId, &position, &facing ) &&
                           nearestStonebiter( &enemy ) != InvalidEntityId && !heldProps().empty();
                },
                200 ) )
                << "own entity " << warrior.ownEntityCreated << ", props " << heldProps().size() << "\n"
                << program.output();

            if( round == 1u )
            {
                // The props the island was generated with, and the enemies' places its stored analyses hold: each
                // enemy spawned now stands within a cell's reach of a place the first start spawned one at.
                const auto counts = [ & ]( const std::multiset< uint32_t >& props )
                {
                    std::ostringstream text;
                    for( const uint32_t templateCrc : propTemplates )
                    {
                        text << std::hex << templateCrc << std::dec << ": " << props.count( templateCrc ) << " ";
                    }
                    return text.str();
                };
                EXPECT_TRUE( runUntil( [ & ] { return heldProps() == propsAtArrival; }, 100 ) )
                    << counts( heldProps() ) << "of " << counts( propsAtArrival );
                const std::vector< RespawnedEnemy > places = findRespawnedEnemyPlaces( program.output() );
                EXPECT_FALSE( places.empty() );
                for( const RespawnedEnemy& place : places )
                {
                    float nearest = 1e9f;
                    for( const RespawnedEnemy& first : firstPlaces )
                    {
                        nearest = first.templateCrc == place.templateCrc
                                      ? std::min( nearest, horizontalDistance( first.position, place.position ) )
                                      : nearest;
                    }
                    EXPECT_LT( nearest, 64.0f ) << std::hex << place.templateCrc << std::dec << " at " << place.position.x
                                                << " " << place.position.z;
                }
                EXPECT_TRUE( runUntil( [ & ] { return warrior.replicated.readHealth( warriorId, &health, &maximum ) &&
                                                      maximum == 120.0f; },
                                       100 ) )
                    << maximum;
            }
            else
            {
                // What the client holds of the props once a second of the island's time has passed at the pad.
                ASSERT_TRUE( runIslandTicks( warrior, 30u ) ) << program.output();
                propsAtArrival = heldProps();
                const float fullHealth = health;
                ASSERT_EQ( 100.0f, maximum );
                const auto heldItems = [ & ] { return countItems( warrior, warriorId ); };
                const Vector3 pad = position;
                // Every prop the generator placed starts with the island.
                EXPECT_EQ( std::string::npos, program.output().find( "has not enough free space to spawn" ) );

                // To the nearest stonebiter, until it is close enough to be punched or has bitten. Once the warrior
                // has come near enough to an analysis cell for the island to hold it, a stonebiter spawned to fill
                // that cell is the one it goes for.
                const auto heldStonebiter = [ & ]( Vector3* pEnemy, RespawnCell* pCell )
                {
                    const std::string output = program.output();
                    const std::map< EntityId, FilledCell > fills = findFilledCells( output );
                    EntityId nearest = InvalidEntityId;
                    float best = 1e9f;
                    for( const auto& entry : warrior.replicated.entities )
                    {
                        Vector3 candidate{};
                        if( entry.second.templateCrc == stonebiter && fills.count( entry.first ) != 0u &&
                            findFirstHold( output, fills.at( entry.first ).cell ) != std::string::npos &&
                            warrior.replicated.readEnemyPosition( entry.first, &candidate ) &&
                            horizontalDistance( candidate, position ) < best )
                        {
                            best = horizontalDistance( candidate, position );
                            nearest = entry.first;
                            *pEnemy = candidate;
                            *pCell = fills.at( entry.first ).cell;
                        }
                    }
                    return nearest;
                };
                GroundWalker walker( warrior );
                EntityId target = InvalidEntityId;
                bool targetInHeldCell = false;
                // The cell the target was spawned to fill, as the trace said when it was chosen (a dead enemy's
                // id is soon another's).
                RespawnCell targetCell{};
                bool targetCellKnown = false;
                float lowest = fullHealth;
                const auto chaseDeadline = std::chrono::steady_clock::now() + ProgramTimeout;
                bool close = false;
                while( !close && std::chrono::steady_clock::now() < chaseDeadline )
                {
                    if( !warrior.replicated.readTransform( warriorId, &position, &facing ) )
                    {
                        warrior.frame();
                        continue;
                    }
                    if( !targetInHeldCell )
                    {
                        const EntityId held = heldStonebiter( &enemy, &targetCell );
                        if( held != InvalidEntityId )
                        {
                            target = held;
                            targetInHeldCell = true;
                            targetCellKnown = true;
                        }
                    }
                    if( target == InvalidEntityId || !warrior.replicated.readEnemyPosition( target, &enemy ) )
                    {
                        targetInHeldCell = false;
                        target = nearestStonebiter( &enemy );
                        const std::map< EntityId, FilledCell > fills = findFilledCells( program.output() );
                        targetCellKnown = fills.count( target ) != 0u;
                        targetCell = targetCellKnown ? fills.at( target ).cell : RespawnCell{};
                        if( target == InvalidEntityId )
                        {
                            warrior.frame();
                            continue;
                        }
                    }
                    close = horizontalDistance( position, enemy ) < 2.0f;
                    if( !close )
                    {
                        walker.step( enemy );
                    }
                }
                ASSERT_TRUE( close ) << "at " << position.x << " " << position.y << " " << position.z << ", enemy at "
                                     << enemy.x << " " << enemy.y << " " << enemy.z << "\n"
                                     << program.output();
                const std::vector< RespawnedEnemy > spawned = findRespawnedEnemyPlaces( program.output() );
                // (Ids come again: the island's latest spawn of the id is the stonebiter's.)
                const auto place = std::find_if( spawned.rbegin(), spawned.rend(),
                                                 [ & ]( const RespawnedEnemy& one ) { return one.id == target; } );
                ASSERT_NE( spawned.rend(), place ) << "the stonebiter " << target << " was not spawned by the island";
                firstPlaces = spawned;

                // It bites; punches, facing it, one press at a time, until it is gone from what the client holds.
                const uint32_t heldBefore = heldItems();
                const auto enemyPresent = [ & ] { return warrior.replicated.entities.count( target ) != 0u; };
                uint32_t presses = 0u;
                while( enemyPresent() && presses < 60u )
                {
                    if( warrior.replicated.readTransform( warriorId, &position, &facing ) &&
                        warrior.replicated.readEnemyPosition( target, &enemy ) )
                    {
                        if( horizontalDistance( position, enemy ) > 2.5f )
                        {
                            walker.step( enemy );
                            continue;
                        }
                        walker.face( position, enemy );
                    }
                    warrior.sendMoves( Vector2{}, GameInputId_PrimaryAction, 3u );
                    ++presses;
                    runUntil(
                        [ & ]
                        {
                            if( warrior.replicated.readHealth( warriorId, &health, &maximum ) )
                            {
                                lowest = std::min( lowest, health );
                            }
                            // A second of the island's time after the press, or its death.
                            return !enemyPresent() || warrior.hasIslandPassedMoves( 30u );
                        },
                        100 );
                }
                ASSERT_FALSE( enemyPresent() ) << "presses " << presses << "\n" << program.output();
                const size_t killedAt = program.output().size();
                EXPECT_LT( lowest, fullHealth ) << "the stonebiter never bit";
                // Its loot, the two copper ore of its table, lands where it died, beside the warrior.
                EXPECT_TRUE( runUntil( [ & ] { return heldItems() >= heldBefore + 2u; }, 20 ) )
                    << "held " << heldItems() << " of " << heldBefore;
                // (Its punches may have killed a second stonebiter that came along: two copper ore each.)
                ASSERT_TRUE( runIslandTicks( warrior, 30u ) ) << program.output();
                EXPECT_EQ( 0u, ( heldItems() - heldBefore ) % 2u ) << heldItems() << " of " << heldBefore;

                // The kill's 40 experience is level 2: the talent of that step is chosen now and applies.
                warrior.sendTalentSelection( 2u, 0u );
                EXPECT_TRUE( runUntil( [ & ] { return warrior.replicated.readHealth( warriorId, &health, &maximum ) &&
                                                      maximum == 120.0f; },
                                       30 ) )
                    << maximum << "\n"
                    << program.output();

                // The cell the stonebiter was spawned to fill is held while the warrior is near: it went for an enemy
                // of a held cell, or walks into the cell's reach (22 units of its centre) now.
                ASSERT_TRUE( targetCellKnown ) << "the stonebiter " << target << " filled no cell";
                const RespawnCell cell = targetCell;
                EXPECT_EQ( uint32_t( IslandArea_BattleField ), cell.area );
                const auto isHeld = [ & ] { return findFirstHold( program.output(), cell ) != std::string::npos; };
                const auto holdDeadline = std::chrono::steady_clock::now() + ProgramTimeout;
                while( !isHeld() && std::chrono::steady_clock::now() < holdDeadline )
                {
                    if( warrior.replicated.readTransform( warriorId, &position, &facing ) &&
                        horizontalDistance( position, cell.centre ) < 3.0f )
                    {
                        warrior.sendMoves( Vector2{}, 0u, 0u );
                        ASSERT_TRUE( runIslandTicks( warrior, 5u ) );
                        continue;
                    }
                    walker.step( cell.centre );
                }
                ASSERT_TRUE( isHeld() ) << "cell " << cell.x << " " << cell.z << " at " << cell.centre.x << " "
                                        << cell.centre.y << " " << cell.centre.z << "\n"
                                        << program.output();
                // The island tick at which the warrior first stood within a cell's reach, as the world states placed
                // it (with a unit of slack: the hold began no sooner).
                const auto findFirstNear = [ & ]( const RespawnCell& held )
                {
                    for( const auto& place : track )
                    {
                        if( distance3( place.second, held.centre ) <= 23.0f )
                        {
                            return place.first;
                        }
                    }
                    return 0xFFFFFFFFu;
                };
                const uint32_t firstNear = findFirstNear( cell );
                ASSERT_NE( 0xFFFFFFFFu, firstNear );

                // Back to the pad, out of the cell's reach.
                const auto backDeadline = std::chrono::steady_clock::now() + ProgramTimeout;
                while( warrior.replicated.readTransform( warriorId, &position, &facing ) &&
                       horizontalDistance( position, pad ) > 2.0f && std::chrono::steady_clock::now() < backDeadline )
                {
                    walker.step( pad );
                }
                warrior.sendMoves( Vector2{}, 0u, 0u );
                EXPECT_GT( distance3( position, cell.centre ), 22.0f );

                // The island may spawn another stonebiter for its open ground after the kill (into a cell that lacks
                // one and is not held), but nothing promises when: it plans only while the area holds fewer enemies
                // than its expected count, which each planning draws anew (one or two for a large cluster), and
                // which enemies that wandered off their cells and were replaced may already exceed. The warrior
                // waits at the pad until the held cell's two minutes have run out and, unless another stonebiter
                // came, two more minutes of the island's time, following the enemies that fill a cell after the
                // island first held it, each with the island's tick of the newest world state when the client first
                // read of it (the island made it no later, but for the states still in flight).
                std::map< EntityId, std::pair< RespawnCell, uint32_t > > seenAt;
                const auto followFills = [ & ]
                {
                    const std::string output = program.output();
                    for( const auto& fill : findFilledCells( output ) )
                    {
                        const size_t held = findFirstHold( output, fill.second.cell );
                        if( held != std::string::npos && held < fill.second.at && seenAt.count( fill.first ) == 0u )
                        {
                            seenAt[ fill.first ] = { fill.second.cell, warrior.lastServerTime };
                        }
                    }
                };
                const auto anotherStonebiter = [ & ]
                {
                    const std::string output = program.output();
                    const std::string prefix = "[EnemyRespawn] Enemy ";
                    for( size_t at = output.find( prefix, killedAt ); at != std::string::npos;
                         at = output.find( prefix, at + 1u ) )
                    {
                        RespawnCell filledCell{};
                        unsigned id = 0u;
                        if( sscanf( output.c_str() + at, "[EnemyRespawn] Enemy %u fills cell %u %u of area %u", &id,
                                    &filledCell.x, &filledCell.z, &filledCell.area ) == 4 &&
                            filledCell.area == uint32_t( IslandArea_BattleField ) )
                        {
                            return true;
                        }
                    }
                    return false;
                };
                const uint32_t holdOver = firstNear + 30u * 125u;
                const uint32_t until = holdOver + 30u * 120u;
                uint32_t nextCheck = warrior.lastServerTime;
                // Only against a hang: the wait ends on the island's time.
                waitUntil( FramedPlayers(
                               [ & ]
                               {
                                   warrior.frame();
                                   if( warrior.hasIslandReached( nextCheck ) )
                                   {
                                       followFills();
                                       nextCheck = warrior.lastServerTime + 15u;
                                   }
                               } ),
                           [ & ]
                           {
                               return ( anotherStonebiter() && warrior.hasIslandReached( holdOver ) ) ||
                                      warrior.hasIslandReached( until );
                           },
                           getHangDeadline( std::chrono::seconds( 900 ) ) );
                followFills();
                ASSERT_TRUE( anotherStonebiter() || warrior.hasIslandReached( until ) ) << program.output();

                // No held cell was filled sooner than two minutes of the island's time after the warrior first came
                // within its reach (a second of slack for the states in flight and the client's frames).
                for( const RespawnCell& held : findHeldCells( program.output() ) )
                {
                    const uint32_t near = findFirstNear( held );
                    EXPECT_NE( 0xFFFFFFFFu, near ) << "cell " << held.x << " " << held.z;
                    for( const auto& seen : seenAt )
                    {
                        if( near != 0xFFFFFFFFu && seen.second.first == held )
                        {
                            EXPECT_GE( seen.second.second + 30u, near + 30u * 120u )
                                << "enemy " << seen.first << " in cell " << held.x << " " << held.z;
                        }
                    }
                }

                // The island's enemies stay where they were spawned, counted by their area and pool: after the
                // start no cell was filled more often than its most enemies, the warrior's kills and a stray or two
                // (uncounted enemies had every cell filled again every few seconds).
                const std::string output = program.output();
                const size_t started = output.find( ReadyLine );
                std::map< std::tuple< uint32_t, uint32_t, uint32_t >, uint32_t > fillsPerCell;
                const std::string prefix = "[EnemyRespawn] Enemy ";
                for( size_t at = output.find( prefix, started ); at != std::string::npos; at = output.find( prefix, at + 1u ) )
                {
                    RespawnCell filledCell{};
                    unsigned id = 0u;
                    if( sscanf( output.c_str() + at, "[EnemyRespawn] Enemy %u fills cell %u %u of area %u", &id,
                                &filledCell.x, &filledCell.z, &filledCell.area ) == 4 )
                    {
                        ++fillsPerCell[ std::make_tuple( filledCell.area, filledCell.x, filledCell.z ) ];
                    }
                }
                EXPECT_FALSE( fillsPerCell.empty() );
                for( const auto& counted : fillsPerCell )
                {
                    EXPECT_LE( counted.second, 4u ) << "cell " << std::get< 1 >( counted.first ) << " "
                                                   << std::get< 2 >( counted.first ) << " of area "
                                                   << std::get< 0 >( counted.first );
                }
                warrior.afterFrame = nullptr;
            }

            ASSERT_TRUE( stopAndConfirm( program, warrior ) );
            ASSERT_TRUE( warrior.pReturned->isComplete() ) << program.output();
            returned.assign( warrior.pReturned->data, warrior.pReturned->data + warrior.pReturned->size );
        }
    }
}  // namespace quor
// --- end.
