#include "network_testsupport/sources/global/network_test_support.h"
#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_output.h"

#include "program_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

// What an operator finds in and around the save folder: every file with its backup, a damaged server-data file
// replaced by a new identity, a refused purge that leaves nothing behind, a save folder that is a file named for
// what it is, and settings that an existing universe does not take said as such. Each through the built program.

namespace quor
{
    namespace
    {
        using test::contains;

        const char* const ServerDataFile = "0500000000000000";
        const char* const CriticalError = "[vi_dezorurad_uzeduz] Critical Error\n";

        // The GUID a run traced, "" when none.
        std::string findGuid( const std::string& output )
        {
            const std::string head = "[vi_dezorurad_uzeduz] Server GUID ";
            const size_t at = output.find( head );
            return at == std::string::npos ? std::string() : output.substr( at + head.size(), 36u );
        }
    }  // namespace

    // The server-data file gets the backup every other file has; when it and its backup are both damaged, they are
    // kept as ".damaged" and the server starts with a new GUID, with a warning, instead of not starting at all.
    TEST( OperatorSaveFiles, TheServerDataFileHasABackupAndADamagedOneIsReplacedByANewGuid )
    {
        ProgramFolder program;
        const std::string main = program.path( "savedata" ) + "/" + ServerDataFile;
        const ProgramRun first = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, first.exitCode ) << first.output;
        const std::string guid = findGuid( first.output );
        ASSERT_FALSE( guid.empty() ) << first.output;
        const ProgramRun second = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, second.exitCode ) << second.output;
        EXPECT_EQ( guid, findGuid( second.output ) );
        ASSERT_TRUE( test::pathExists( main + ".backup" ) ) << second.output;
        EXPECT_EQ( readBytes( main ), readBytes( main + ".backup" ) );

        // The main file alone damaged: read from its backup, the same GUID.
        std::vector< uint8_t > damaged = readBytes( main );
        damaged[ damaged.size() - 3u ] ^= 0x40u;
        writeBytes( main, damaged );
        const ProgramRun third = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, third.exitCode ) << third.output;
        EXPECT_EQ( guid, findGuid( third.output ) );

        // Both damaged: kept aside, a new GUID, said.
        std::vector< uint8_t > backup = readBytes( main + ".backup" );
        backup[ backup.size() - 3u ] ^= 0x40u;
        writeBytes( main, damaged );
        writeBytes( main + ".backup", backup );
        const ProgramRun fourth = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, fourth.exitCode ) << fourth.output;
        EXPECT_TRUE( contains( fourth.output, "[vi_dezorurad_uzeduz] The server-data file '" + main +
                                                  "' and its backup are damaged; they are kept as '" + main +
                                                  ".damaged' and the server gets a new GUID\n" ) )
            << fourth.output;
        const std::string fresh = findGuid( fourth.output );
        EXPECT_FALSE( fresh.empty() ) << fourth.output;
        EXPECT_NE( guid, fresh );
        EXPECT_EQ( damaged, readBytes( main + ".damaged" ) );
        EXPECT_EQ( backup, readBytes( main + ".backup.damaged" ) );
        const ProgramRun fifth = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, fifth.exitCode ) << fifth.output;
        EXPECT_EQ( fresh, findGuid( fifth.output ) );
    }

    // A purge refused because the folder holds none of the server's files leaves the folder as it was: no lock file.
    // A save folder that is a regular file (or lies under one) is named as not a folder.
    TEST( OperatorSaveFiles, ARefusedPurgeLeavesNothingAndAFileAsSaveFolderIsNamedAsSuch )
    {
        {
            ProgramFolder program;
            const std::string documents = program.path( "documents" );
            std::filesystem::create_directories( documents );
            test::writeTextFile( documents + "/letter.txt", "mine" );
            test::writeTextFile( program.path( "server_config.json" ),
                                 "{\"basicServerData\": {\"saveFolderPath\": \"documents\"}}" );
            const ProgramRun run = program.run( "-purgeSaveData -testQuitWhenStarted" );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( contains( run.output, "Refusing to purge the save folder" ) ) << run.output;
            std::vector< std::string > entries;
            for( const auto& entry : std::filesystem::directory_iterator( documents ) )
            {
                entries.push_back( entry.path().filename().string() );
            }
            EXPECT_EQ( std::vector< std::string >{ "letter.txt" }, entries );
        }
        for( const char* pFolder : { "plain.txt", "plain.txt/save" } )
        {
            SCOPED_TRACE( pFolder );
            ProgramFolder program;
            test::writeTextFile( program.path( "plain.txt" ), "mine" );
            test::writeTextFile( program.path( "server_config.json" ),
                                 "{\"basicServerData\": {\"saveFolderPath\": \"" + std::string( pFolder ) + "\"}}" );
            const ProgramRun run = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( containsInOrder( run.output, { "[vi_dezorurad_uzeduz] The save folder '" +
                                                            program.path( pFolder ) +
                                                            "' cannot be written: not a directory\n",
                                                        CriticalError } ) )
                << run.output;
            EXPECT_FALSE( contains( run.output, "/proc" ) ) << run.output;
            EXPECT_EQ( "mine", test::readTextFile( program.path( "plain.txt" ) ) );
        }
    }

    // Servers started on one port while another holds it from its address check to its hosting: each finds the
    // port in use before it writes anything, not after it made a GUID and a universe.
    TEST( OperatorSaveFiles, ServersStartedTogetherOnOnePortWriteNothingButTheFirst )
    {
        const std::string address = test::getTestSessionAddress();
        const std::string settings = "{ \"basicServerData\": { \"ipv4\": \"127.0.0.1\", \"port\": " +
                                     address.substr( address.find( ':' ) + 1u ) + " } }";
        ProgramFolder first;
        first.m_useTestSessionAddress = false;
        test::writeTextFile( first.path( "server_config.json" ), settings );
        ASSERT_TRUE( startAfresh( first, "" ) );
        // Past its address check, and from then on holding the port.
        ASSERT_TRUE( first.waitForOutput( "[vi_dezorurad_uzeduz] Server GUID ", ProgramTimeout ) ) << first.output();
        for( int other = 0; other < 2; ++other )
        {
            SCOPED_TRACE( other );
            ProgramFolder program;
            program.m_useTestSessionAddress = false;
            test::writeTextFile( program.path( "server_config.json" ), settings );
            const ProgramRun run = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( containsInOrder( run.output, { "the port is in use by another program (another server?)",
                                                        CriticalError } ) )
                << run.output;
            EXPECT_FALSE( contains( run.output, "Server GUID" ) ) << run.output;
            EXPECT_FALSE( test::pathExists( program.path( "savedata" ) ) );
        }
        ASSERT_TRUE( first.waitForOutput( ServerReady, ProgramTimeout ) ) << first.output();
        ASSERT_TRUE( first.sendSignal( SIGINT ) );
        EXPECT_EQ( 0, first.waitForExit( ProgramTimeout ) ) << first.output();
    }

    // An existing universe keeps the size and mode it was made with; settings that ask for others are said once.
    TEST( OperatorSaveFiles, AnExistingUniverseSaysThatItKeepsItsSizeAndMode )
    {
        ProgramFolder program;
        const ProgramRun first = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, first.exitCode ) << first.output;
        EXPECT_FALSE( contains( first.output, "keeps the 'universeSize'" ) ) << first.output;
        const ProgramRun same = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, same.exitCode ) << same.output;
        EXPECT_FALSE( contains( same.output, "keeps the 'universeSize'" ) ) << same.output;

        test::writeTextFile( program.path( "server_config.json" ), "{\"universeSize\": \"Small\"}" );
        const ProgramRun other = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, other.exitCode ) << other.output;
        EXPECT_TRUE( contains( other.output, "[vi_dezorurad_uzeduz] Universe 0 keeps the 'universeSize' Normal and "
                                             "'gameplayMode' Adventure it was made with: the settings' values apply "
                                             "to a universe that is made new\n" ) )
            << other.output;
    }
}  // namespace quor
