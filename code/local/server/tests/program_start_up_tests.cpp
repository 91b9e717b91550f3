// The program started by an operator: its game build, folder, port, trace file, the LAN game it hosts, the
// shipped build, the game data, what its output says of options and limits.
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

    // Builds a folder path far past the limit, places the build with test switches and the game
    // build files in it, and runs the program there directly through the shell.
    TEST( ServerProgram, AProgramFolderPathTooLongIsNamedAsSuch )
    {
        // Longer than a path of the program's files may be: every one of them would fail.
        test::TempFolder base;
        // The folder is the temporary base plus "/", 120 'a', "/" and 140 'b', so it is at least
        // 262 bytes longer than the base, past the 259 the message names.
        const std::string folder = base / ( std::string( 120u, 'a' ) + "/" + std::string( 140u, 'b' ) );
        std::filesystem::create_directories( folder );
        std::error_code error;
        // Uses the build with test switches so that -testQuitWhenStarted ends the run once it is
        // started.
        placeProgram( getBuiltProgramPath( Build::WithTestSwitches ), folder + "/vi_dezorurad_uzeduz", error );
        ASSERT_FALSE( error ) << error.message();
        // The game build files go beside the program, as in a normal folder, so the only fault
        // left is the path length.
        for( const char* pName : GameBuildFiles )
        {
            std::filesystem::copy_file( getBuiltProgramFolder() + "/" + pName, folder + "/" + pName );
        }
        // The redirections run in order: stderr is sent to the captured pipe first, then stdout
        // goes to /dev/null, so only standard error is kept. The echo adds the exit status as its
        // own line, and timeout kills a run that hangs.
        const std::string errors = test::runCommand( "cd '" + folder +
                                                     "' && timeout -s KILL 600 ./vi_dezorurad_uzeduz "
                                                     "-testQuitWhenStarted 2>&1 >/dev/null </dev/null; echo \"exit $?\"" );
        // The reported length is the folder plus its trailing slash. For a 300-byte folder, the
        // message says 301 bytes and quotes the folder ending in "/".
        EXPECT_TRUE( contains( errors, "The program's folder path is too long: " +
                                           std::to_string( folder.size() + 1u ) +
                                           " bytes, and the paths of the program's files may have at most 259; move "
                                           "it to a shorter path: '" +
                                           folder + "/'\n" ) )
            << errors;
        // No content is missing: nothing sends the operator to reinstall.
        EXPECT_TRUE( contains( errors, "FATAL error: the program's folder path is too long; move the program to a "
                                       "shorter path.\n" ) )
            << errors;
        EXPECT_FALSE( contains( errors, "content files" ) ) << errors;
        // The leading newline makes this the whole echoed line, so a status such as "exit 10"
        // cannot match.
        EXPECT_TRUE( contains( errors, "\nexit 1\n" ) ) << errors;
    }

    // Takes a loopback UDP port with a socket of its own and checks that the program names that
    // address and stops before creating the save folder.
    TEST( ServerProgram, APortInUseIsNamedWithItsAddress )
    {
        // The session's port taken by a socket of the test. The server uses a configured port above 50000 as "any
        // port", so the taken port must be at most 50000: an ephemeral one may lie above.
        const int taken = socket( AF_INET, SOCK_DGRAM, 0 );
        // Fails the test at once if the socket could not be made; bind would fail on a negative
        // descriptor anyway.
        ASSERT_GE( taken, 0 );
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl( INADDR_LOOPBACK );
        bool bound = false;
        // The first port tried is 20000 plus the process id modulo 20000, which falls in
        // 20000..39999 so that test processes running at once start apart. For pid 123456 the
        // first port is 23456. Ports already in use are skipped upward until one binds or 50000 is
        // passed.
        for( uint32_t port = 20000u + uint32_t( getpid() ) % 20000u; port <= 50000u && !bound; ++port )
        {
            address.sin_port = htons( uint16_t( port ) );
            bound = bind( taken, reinterpret_cast< sockaddr* >( &address ), sizeof( address ) ) == 0;
        }
        ASSERT_TRUE( bound );
        // The port is read back from the address, not from the loop variable, because the loop's
        // ++port has already run once more after the bind succeeded.
        const std::string sessionAddress = "127.0.0.1:" + std::to_string( ntohs( address.sin_port ) );

        ProgramFolder program;
        // The address comes only from the -testSessionAddress given in this test's arguments.
        program.m_useTestSessionAddress = false;
        const ProgramRun result = program.run( "-testSessionAddress " + sessionAddress + " -testQuitWhenStarted" );
        // The socket is closed only after the run has ended, so the port stays taken for the whole
        // start-up.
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

    // Checks that -log names the trace file as given and that -username reaches the framework's
    // online user name.
    TEST( ServerProgram, TraceFileAndUserNameFromTheCommandLine )
    {
        ProgramFolder program;
        const ProgramRun result = program.run( "-log custom.txt -username ada -testQuitWhenStarted" );
        ASSERT_EQ( 0, result.exitCode ) << result.errors;
        EXPECT_EQ( "", result.errors );
        // With -log given, the default trace file is not created.
        EXPECT_FALSE( test::pathExists( program.path( "vi_dezorurad_uzeduz.log" ) ) );
        // The name as given, its own extension included.
        EXPECT_FALSE( test::pathExists( program.path( "custom.log" ) ) );
        const std::string log = test::readTextFile( program.path( "custom.txt" ) );
        EXPECT_TRUE( contains( log, "[gameframework] Setting online user name to 'ada'\n" ) );

        // Absolute, and without an extension: ".log" is added.
        test::TempFolder elsewhere;
        // The absolute path is quoted for the shell. It has no extension, so the trace is expected
        // in "trace.log" inside the temporary folder.
        const ProgramRun absolute = program.run( "-log '" + ( elsewhere / "trace" ) + "' -testQuitWhenStarted" );
        ASSERT_EQ( 0, absolute.exitCode ) << absolute.errors;
        EXPECT_TRUE( contains( test::readTextFile( elsewhere / "trace.log" ), ReadyLine ) );
    }

    // Each case gives an unusable -log. The program must name the problem on standard error, still
    // exit 0, and write its trace to the default file.
    TEST( ServerProgram, ATraceFileThatCannotBeOpenedIsReportedAndTheDefaultServes )
    {
        struct Case
        {
            std::string arguments;
            // Expected to match standard error exactly, so any other output there fails the case.
            std::string error;  // the line on standard error
        };
        ProgramFolder program;
        const std::string defaultLog = program.path( "vi_dezorurad_uzeduz.log" );
        // The first case names a file in a folder that does not exist. The second puts -log last,
        // with nothing after it.
        const Case cases[] = {
            { "-log missing/trace.log -testQuitWhenStarted",
              "Could not open the trace file '" + program.path( "missing/trace.log" ) +
                  "' given with -log (file not found); the trace goes to '" + defaultLog + "'\n" },
            { "-testQuitWhenStarted -log", "-log needs the name of a file; the trace goes to '" + defaultLog + "'\n" },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.arguments );
            // Removing the default trace first makes the ReadyLine check below read this run's
            // file, not one left by the previous case.
            std::filesystem::remove( defaultLog );
            const ProgramRun result = program.run( entry.arguments );
            // Exit 0 shows that a trace file which cannot be opened does not stop the server.
            ASSERT_EQ( 0, result.exitCode ) << result.errors;
            EXPECT_EQ( entry.error, result.errors );
            EXPECT_TRUE( contains( test::readTextFile( defaultLog ), ReadyLine ) );
        }
    }

    // Starts one instance and keeps it running, then runs a second from the same folder. The
    // second must move to a file named with its process id and leave the first trace untouched.
    TEST( ServerProgram, ASecondInstanceWritesATraceFileOfItsOwn )
    {
        ProgramFolder program;
        // The first instance stays running until the SIGTERM further down, so the default trace
        // file is held while the second instance starts.
        ASSERT_TRUE( startReady( program, "" ) );
        const std::string log = program.path( "vi_dezorurad_uzeduz.log" );
        // A snapshot of the first trace taken while it runs; its content must later be an
        // unchanged prefix of the final file.
        const std::string firstLog = test::readTextFile( log );

        // A second instance of the same program folder, on a port and a save folder of its own (a save folder
        // serves one server at a time).
        test::writeTextFile( program.path( "second.json" ),
                             "{ \"basicServerData\": { \"saveFolderPath\": \"./second_savedata\" } }" );
        // The second run goes through the shell with stdout and stderr merged, so the notice about
        // the trace file is found whichever stream carries it.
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
        // The process id is the text between the prefix and ".log'" plus a newline. For
        // "...vi_dezorurad_uzeduz-4711.log'" it is "4711", which must be non-empty and all digits.
        const std::string processId = output.substr( start + prefix.size(), end - start - prefix.size() );
        EXPECT_FALSE( processId.empty() );
        EXPECT_EQ( std::string::npos, processId.find_first_not_of( "0123456789" ) ) << processId;
        const std::string secondLog = test::readTextFile( program.path( "vi_dezorurad_uzeduz-" + processId + ".log" ) );
        EXPECT_TRUE( containsInOrder( secondLog, { ReadyLine, "Bye\n" } ) ) << secondLog;

        // The first run's file is its own alone: nothing cut, nothing of the second run spliced in.
        ASSERT_TRUE( program.sendSignal( SIGTERM ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        const std::string firstLogAfter = test::readTextFile( log );
        // The first trace may only have grown at its end, and the counts below show that no second
        // ReadyLine or "Bye" was appended to it.
        EXPECT_EQ( firstLog, firstLogAfter.substr( 0u, firstLog.size() ) );
        EXPECT_EQ( 1u, countOccurrences( firstLogAfter, ReadyLine ) );
        EXPECT_EQ( 1u, countOccurrences( firstLogAfter, "Bye\n" ) );
        EXPECT_FALSE( contains( firstLogAfter, "in use by another instance" ) );
        // Both wrote the framework's configuration back: the last one whole.
        EXPECT_EQ( "{'gamebuild': ''}\n",
                   test::runCommand( "python3 -c \"import json, sys; print(json.load(open(sys.argv[1])))\" '" +
                                     program.path( "vi_dezorurad_uzeduz.cfg" ) + "'" ) );
    }

    // Hosts the LAN game on the address in server_config.json, then has a loopback client find,
    // join and leave it, and checks the server's trace of each step.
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
        // The key text is parsed here first, so a malformed key fails the test before the program
        // is started with the same text.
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
            // The expected counts and handles (4 free slots, player handle 4, host machine handle
            // 8) are the values the server gives its first remote player on a fresh start.
            EXPECT_EQ( found.freeSlots, 4u );

            // It joins: JoinGame with its player, SessionInformation back with the server's numbering.
            ASSERT_TRUE( client.join( found.gameHandle ) ) << program.output();
            const SessionPlayerSlot* pPlayer = client.getLocalPlayer();
            ASSERT_NE( pPlayer, nullptr );
            EXPECT_EQ( pPlayer->handle, 4u ) << "the server's first player";
            EXPECT_EQ( client.session()->hostMachineHandle, 8u ) << "the server's own machine";
            // The join is checked from both sides: the client's slot above, and the server's own
            // trace line here.
            ASSERT_TRUE( program.waitForOutput( "[session] Remote player added. Player handle: 4\n", ProgramTimeout ) )
                << program.output();

            // And leaves.
            ASSERT_TRUE( client.leave() );
        }
        ASSERT_TRUE( program.waitForOutput( "[session] Player removed. Player handle: 4\n", ProgramTimeout ) )
            << program.output();

        ASSERT_TRUE( program.sendSignal( SIGTERM ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        // The whole sequence must appear in this order: listening, ready, player added, player
        // removed, quit by SIGTERM, then "Bye".
        EXPECT_TRUE( containsInOrder( program.output(),
                                      { "[lan][server] Listening on " + address + ".\n", ReadyLine,
                                        "[session] Remote player added. Player handle: 4\n",
                                        "[session] Player removed. Player handle: 4\n",
                                        "[vi_dezorurad_uzeduz] Quit requested by signal 15 (termination request)\n",
                                        "Bye\n" } ) )
            << program.output();
        EXPECT_EQ( "", test::readTextFile( program.path( "stderr.txt" ) ) );
    }

    // Starts the shipped build with every test switch and checks that it treats them as unknown
    // arguments.
    TEST( ServerProgram, TheShippedProgramHasNoTestSwitches )
    {
        ProgramFolder program( Build::Shipped );
        // Hosted where the settings say, never where a test switch would have it.
        const std::string address = test::getTestSessionAddress();
        // A second address from the same helper, passed only through -testSessionAddress. The
        // check that nothing listens on it only means something if the helper returns an address
        // different from the first.
        const std::string ignoredAddress = test::getTestSessionAddress();
        test::writeTextFile( program.path( "server_config.json" ),
                             "{ \"basicServerData\": { \"ipv4\": \"127.0.0.1\", \"port\": " +
                                 address.substr( address.find( ':' ) + 1u ) + " } }" );
        // startReady succeeding, followed by a clean exit on SIGTERM, shows that neither
        // -testCrash segv nor -testQuitWhenStarted took effect.
        ASSERT_TRUE(
            startReady( program, "-testCrash segv -testQuitWhenStarted -testSignalAt start -testSessionAddress " +
                                     ignoredAddress ) );
        // Neither crashed nor quit by itself: it ends when asked to.
        ASSERT_TRUE( program.sendSignal( SIGTERM ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        // No dump file in the folder is further evidence that no crash was triggered.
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
        // Since -testSessionAddress is not an option here, the address after it is left as a stray
        // argument and reported on its own.
        EXPECT_TRUE( contains( program.output(), "[vi_dezorurad_uzeduz] The argument '" + ignoredAddress +
                                                     "' belongs to no option of this program and is ignored\n" ) );
    }

    // Each case damages the game build through replaceGameBuild before the run. Start-up must fail
    // with exit code 1, naming the resource and the archive, and must unwind the start state.
    TEST( ServerProgram, GameDataThatCannotBeLoadedEndsTheStartUpClearly )
    {
        struct Case
        {
            const char* pName;
            // A plain function pointer, so only lambdas without captures fit. It receives a
            // content folder path and a sections folder path, and each case does nothing when the
            // path it uses is empty.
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
                      // Paths under 4 bytes, files ending in ".rip" and empty files are skipped,
                      // so only non-empty section files are changed.
                      if( path.size() < 4u || path.substr( path.size() - 4u ) == ".rip" || bytes.empty() )
                      {
                          continue;
                      }
                      // XOR with 0xff inverts every bit of the middle byte. In a 10-byte file, the
                      // byte at index 5 is changed.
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
            // Each case gets a fresh folder, so the damage of one case never reaches the next.
            replaceGameBuild( program, entry.change );
            const ProgramRun result = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, result.exitCode ) << result.output;
            std::vector< std::string > lines = entry.lines;
            for( std::string& line : lines )
            {
                // The search restarts from the beginning after each replacement, so every "<game
                // build>" in a line is replaced, not just the first.
                for( size_t at = line.find( "<game build>" ); at != std::string::npos;
                     at = line.find( "<game build>" ) )
                {
                    // 12 is the length of "<game build>". It is replaced by the archive path
                    // without extension, just as the program names it.
                    line.replace( at, 12u, program.path( "server_core" ) );
                }
            }
            // What was brought up comes down again, and the failure ends the program.
            lines.insert( lines.end(), { "FSM:  triggered 'failed'\n", "FSM:        'StartServer'::Exit #4\n",
                                         "FSM:        'StartServer'::Exit #0\n", "Bye\n",
                                         "[vi_dezorurad_uzeduz] Critical Error\n" } );
            EXPECT_TRUE( containsInOrder( result.output, lines ) ) << result.output;
            EXPECT_FALSE( contains( result.output, "ReadyToServe" ) );
            // Standard error must stay empty: the resource failure is reported in the program's
            // output only.
            EXPECT_EQ( "", result.errors );
        }
    }

    // Each case writes an ipv4 setting that cannot be used. The program must reject it in the
    // first StartServer step, before anything is bound or the save folder is made.
    TEST( ServerProgram, AnUnusableIpv4AddressEndsTheStartUpBeforeAnythingIsWritten )
    {
        // The shared end of the explanation line; each case prepends "'basicServerData.ipv4" to
        // form the whole line.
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
            // Only ipv4 is set; the settings file has no port.
            test::writeTextFile( program.path( "server_config.json" ),
                                 std::string( "{ \"basicServerData\": { \"ipv4\": \"" ) + entry.pAddress + "\" } }" );
            const ProgramRun result = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, result.exitCode ) << result.output;
            // Entering step 0 is expected before the address message, and the failure path after
            // it.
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

    // Passes near-miss spellings of real options, each of which would change something if taken,
    // and checks that each is reported once and has no effect.
    TEST( ServerProgram, EachArgumentThatIsNoOptionIsNamedAndNothingElseChanges )
    {
        ProgramFolder program;
        // A configuration file that would set universeId 3 if "--config" were taken as "-config".
        test::writeTextFile( program.path( "cfg.json" ), "{\"universeId\": 3}" );
        // A save folder with one known file, so a purge by a mistaken "-purgesavedata" would show
        // as a missing or changed file.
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
            // Exactly one occurrence each: a warning printed twice fails as much as a missing one.
            EXPECT_EQ( 1u, countOccurrences( result.output, warning ) ) << warning << result.output;
        }
        // Taken as the program's own, none of them would have done this.
        EXPECT_TRUE( contains( result.output, UniverseLine ) ) << result.output;
        // The settings file still exists in the folder after the run.
        EXPECT_TRUE( test::pathExists( program.path( "server_config.json" ) ) );
        EXPECT_EQ( "the old world", test::readTextFile( program.path( "savedata/kept" ) ) );
        EXPECT_EQ( "", result.errors );
    }

    // Truncates the archive's directory file to 10 bytes and checks that the archive is named on
    // standard error, followed by the reinstall message.
    TEST( ServerProgram, ADamagedGameBuildArchiveIsNamed )
    {
        ProgramFolder program;
        const std::string archive = program.path( "server_core" );
        std::filesystem::resize_file( archive + ".qfc_dir", 10u );
        const ProgramRun result = program.run( "-testQuitWhenStarted" );
        EXPECT_EQ( 1, result.exitCode ) << result.output;
        const std::string named = "The game build archive '" + archive + "' (the files '" + archive +
                                  ".qfc_dir' and '" + archive + ".qfc_data') is missing or damaged: ";
        // A find() result of 0 means the error text must begin standard error, with nothing
        // written before it.
        EXPECT_EQ( 0u, result.errors.find( named ) ) << result.errors;
        EXPECT_TRUE(
            contains( result.errors, "FATAL error: Could not find content files. Please reinstall the game.!\n" ) )
            << result.errors;
        // The same text, prefixed with "[GameFramework] ", must appear in the program's output as
        // well.
        EXPECT_TRUE( contains( result.output, "[GameFramework] " + named ) ) << result.output;
    }
}  // namespace quor
