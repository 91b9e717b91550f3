// The save folder under the running program: one server on it, failed writes said and never reported as
// stored, damaged files named.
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

    // A folder where a save file or its backup belongs ends the start-up before "ready", said once by the save data
    // and named by the server's own line as "is a directory", never as "no permission": nothing is played that
    // could not be written. In a new universe the homeland that cannot be made says so with the folder, and
    // promises no later try: the server stops.
    TEST( ServerProgram, AFolderWhereASaveFileOrItsBackupBelongsEndsTheStartUpNamingIt )
    {
        ProgramFolder program;
        makeWorld( program );
        const std::string island = program.path( "savedata" ) + "/0400000000000000";
        const std::string universe = program.path( "savedata" ) + "/0300000000000000";
        const std::vector< uint8_t > soundIsland = readBytes( island );
        ASSERT_FALSE( soundIsland.empty() );
        // A fresh save folder that only holds the folder, run by the shipped program.
        ProgramFolder fresh( Build::Shipped );
        writeLoopbackSettings( fresh, test::getTestSessionAddress(), "Fresh" );
        const std::string freshIsland = fresh.path( "savedata" ) + "/0400000000000000";
        const std::string homeland = std::string( HomelandPrefix ) + "on planet 0x00 cannot be read from its file '";
        struct Case
        {
            const char* pName;
            bool newUniverse;    // run in the fresh save folder: the homeland is to be made
            std::string folder;  // made in the place of a file
            std::string line;    // the server's own line that names it
            const char* pFinal;  // the last line of the start-up
        };
        const Case cases[] = {
            { "the homeland island's backup", false, island + ".backup",
              homeland + island + "' ('" + island + ".backup' is a directory); it is left as it is.\n",
              ServerNotReady },
            { "the universe's backup", false, universe + ".backup",
              "[vi_dezorurad_uzeduz] Could not open the save container '" + universe + "': '" + universe +
                  ".backup' is a directory\n",
              "[vi_dezorurad_uzeduz] Critical Error\n" },
            { "the homeland island's file", false, island,
              homeland + island + "' (is a directory); it is left as it is.\n", ServerNotReady },
            { "the new universe's homeland island file", true, freshIsland,
              std::string( HomelandPrefix ) + "on planet 0x00 could not be made: its file '" + freshIsland +
                  "' cannot be read (is a directory).\n",
              ServerNotReady },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            ProgramFolder& run = c.newUniverse ? fresh : program;
            std::filesystem::remove( c.folder );
            ASSERT_TRUE( std::filesystem::create_directories( c.folder ) );
            // The server is to stop on its own; one that says it is ready instead is stopped, so that the test ends.
            ASSERT_TRUE( startAfresh( run, "" ) );
            const auto deadline = getHangDeadline( ProgramTimeout );
            while( !run.hasEnded() && !contains( run.output(), ServerReady ) &&
                   std::chrono::steady_clock::now() < deadline )
            {
                std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
            }
            if( !run.hasEnded() )
            {
                run.sendSignal( SIGINT );
            }
            EXPECT_EQ( 1, run.waitForExit( ProgramTimeout ) ) << run.output();
            const std::string output = run.output();
            const std::string saveData = "[savedata] Could not read '" + c.folder + "': is a directory\n";
            EXPECT_TRUE( containsInOrder( output, { saveData, c.line, c.pFinal } ) ) << output;
            EXPECT_EQ( 1u, countOccurrences( output, saveData ) ) << output;
            EXPECT_FALSE( contains( output, "no permission" ) ) << output;
            EXPECT_FALSE( contains( output, "Trying the failed step again" ) ) << output;
            EXPECT_FALSE( contains( output, ServerReady ) ) << output;
            // Only a homeland never stored is made, and none is promised for later: the server stops.
            EXPECT_EQ( c.newUniverse, contains( output, "generating it now" ) ) << output;
            EXPECT_FALSE( contains( output, "tried again" ) ) << output;
            EXPECT_FALSE( contains( output, "when a player arrives" ) ) << output;
            if( !c.newUniverse && c.folder != island )
            {
                EXPECT_EQ( soundIsland, readBytes( island ) ) << "nothing was played over the island";
            }
            std::filesystem::remove( c.folder );
        }
    }
}  // namespace quor
