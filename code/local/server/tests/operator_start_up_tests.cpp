#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_output.h"

#include "program_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

// What an operator runs into at the start and the stop: a purge that must keep the operator's files, damaged save
// files that must never become the backup, passwords that cannot be used, a disk too full for a save, and settings
// and options that would otherwise mislead. Each through the built program.

namespace quor
{
    namespace
    {
        using test::contains;

        const char* const UniverseFile = "0300000000000000";
        const char* const IslandFile = "0400000000000000";
    }  // namespace

    // The purge takes the server's own files only and names what it left; a folder of nothing but others' files is
    // refused whole, and nothing is written among them.
    TEST( OperatorStartUp, APurgeTakesOnlyTheServersFilesAndRefusesAFolderOfOthers )
    {
        ProgramFolder program;
        makeWorld( program );
        const std::string folder = program.path( "savedata" );
        const std::vector< uint8_t > universe = readBytes( folder + "/" + UniverseFile );
        std::filesystem::create_directories( folder + "/photos" );
        test::writeTextFile( folder + "/todo.txt", "mine" );
        test::writeTextFile( folder + "/photos/a.jpg", "mine" );

        const ProgramRun purged = program.run( "-purgeSaveData -testQuitWhenStarted" );
        ASSERT_EQ( 0, purged.exitCode ) << purged.output;
        EXPECT_EQ( "mine", test::readTextFile( folder + "/todo.txt" ) );
        EXPECT_EQ( "mine", test::readTextFile( folder + "/photos/a.jpg" ) );
        EXPECT_TRUE( containsInOrder( purged.output, { "[vi_dezorurad_uzeduz] The purge left 2 entries in the save "
                                                       "folder '" + folder + "' that the server did not write: ",
                                                       "[vi_dezorurad_uzeduz] Created universe 0\n" } ) )
            << purged.output;
        EXPECT_TRUE( contains( purged.output, "'todo.txt'" ) && contains( purged.output, "'photos'" ) ) << purged.output;
        EXPECT_FALSE( test::pathExists( folder + "/" + std::string( IslandFile ) + ".backup" ) );
        EXPECT_NE( universe, readBytes( folder + "/" + UniverseFile ) ) << "a new universe was made";

        // A mistyped save folder: the operator's documents.
        const std::string documents = program.path( "documents" );
        std::filesystem::create_directories( documents );
        test::writeTextFile( documents + "/letter.txt", "mine" );
        test::writeTextFile( program.path( "other.json" ), "{\"basicServerData\": {\"saveFolderPath\": \"documents\"}}" );
        const ProgramRun refused = program.run( "-config other.json -purgeSaveData -testQuitWhenStarted" );
        EXPECT_EQ( 1, refused.exitCode ) << refused.output;
        EXPECT_TRUE( contains( refused.output, "[vi_dezorurad_uzeduz] Refusing to purge the save folder '" + documents +
                                                   "': it holds none of the server's save files, only 1 other "
                                                   "entries ('letter.txt')" ) )
            << refused.output;
        EXPECT_EQ( "mine", test::readTextFile( documents + "/letter.txt" ) );
        EXPECT_FALSE( test::pathExists( documents + "/" + UniverseFile ) );
        EXPECT_FALSE( test::pathExists( documents + "/0500000000000000" ) );
    }

    // A universe file found damaged, emptied or deleted is read from its backup with a warning that names both files,
    // and the sound image is made the main file again before anything is written: the next write never rotates the
    // damage into the backup, so a second fault before the next start still finds a sound image.
    TEST( OperatorStartUp, ARecoveredUniverseNeverPutsTheDamageIntoItsBackup )
    {
        struct Case
        {
            const char* pName;
            const char* pState;  // what the warning says of the main file
        };
        const Case cases[] = {
            { "bit flip", "has damaged blob data (checksum mismatch)" },
            { "truncated", "is cut short" },
            { "emptied", "is empty" },
            { "deleted", "is missing" },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            ProgramFolder program;
            makeWorld( program );
            const std::string main = program.path( "savedata" ) + "/" + UniverseFile;
            ASSERT_TRUE( test::pathExists( main + ".backup" ) );
            const std::vector< uint8_t > sound = readBytes( main );
            const std::vector< uint8_t > backup = readBytes( main + ".backup" );
            std::vector< uint8_t > damaged = sound;
            if( std::string( c.pName ) == "bit flip" )
            {
                damaged[ damaged.size() - 3u ] ^= 0x40u;
            }
            else if( std::string( c.pName ) == "truncated" )
            {
                damaged.resize( damaged.size() / 2u );
            }
            else
            {
                damaged.clear();
            }
            if( std::string( c.pName ) == "deleted" )
            {
                std::filesystem::remove( main );
            }
            else
            {
                writeBytes( main, damaged );
            }

            ASSERT_TRUE( startAfresh( program, "" ) );
            ASSERT_TRUE( program.waitForOutput( ServerReady, ProgramTimeout ) ) << program.output();
            // Before any write: the backup is untouched and the main file holds its image again.
            EXPECT_EQ( backup, readBytes( main + ".backup" ) );
            EXPECT_EQ( backup, readBytes( main ) );
            ASSERT_TRUE( program.sendSignal( SIGINT ) );
            ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
            const std::string output = program.output();
            EXPECT_TRUE( contains( output, "[savedata] Container file '" + main + "' " + c.pState ) ) << output;
            EXPECT_TRUE( contains( output, "; the container is read from '" + main + ".backup' instead.\n" ) )
                << output;
            const bool kept = !damaged.empty();
            EXPECT_EQ( kept, test::pathExists( main + ".damaged" ) );
            if( kept )
            {
                EXPECT_EQ( damaged, readBytes( main + ".damaged" ) ) << "the damaged file is kept aside, by name";
            }

            // The second fault: the main file is damaged again; a sound image is still beside it.
            std::vector< uint8_t > again = readBytes( main );
            again.resize( again.size() / 3u );
            writeBytes( main, again );
            const ProgramRun second = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 0, second.exitCode ) << second.output;
            EXPECT_TRUE( contains( second.output, "Loaded Universe 0 Named '" ) ) << second.output;
            EXPECT_FALSE( contains( second.output, "Created universe" ) ) << second.output;
        }
    }

    // A password that cannot be used ends the start-up naming the member, without showing the value; a group that
    // may change the world without a password, and a settings file that others can read, are warned about.
    TEST( OperatorStartUp, CredentialsThatCannotBeUsedEndTheStartUpAndOpenOnesAreWarnedAbout )
    {
        struct Case
        {
            const char* pSettings;
            const char* pMember;
        };
        const Case cases[] = {
            { "{\"admins\": {\"credentials\": {\"password\": 918273645}}}", "admins.credentials.password" },
            { "{\"users\": {\"credentials\": {\"password\": 5}}}", "users.credentials.password" },
            { "{\"guests\": {\"credentials\": {\"password\": null}}}", "guests.credentials.password" },
            { "{\"users\": {\"credentials\": 7}}", "users.credentials" },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pSettings );
            ProgramFolder program;
            test::writeTextFile( program.path( "server_config.json" ), c.pSettings );
            const ProgramRun run = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( containsInOrder( run.output, { "[vi_dezorurad_uzeduz] The settings file 'server_config.json' "
                                                        "has '" + std::string( c.pMember ) + "' that is not ",
                                                        "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
                << run.output;
            EXPECT_FALSE( contains( run.output, "918273645" ) ) << run.output;
            EXPECT_FALSE( test::pathExists( program.path( "savedata" ) ) );
        }

        ProgramFolder program;
        test::writeTextFile( program.path( "server_config.json" ),
                             "{\"admins\": {\"credentials\": {\"password\": \"a-secret-of-mine\"}}, \"guests\": "
                             "{\"canLogin\": true, \"canModifyWorld\": true}}" );
        for( const mode_t mode : { mode_t( 0644 ), mode_t( 0600 ) } )
        {
            SCOPED_TRACE( mode );
            ASSERT_EQ( 0, chmod( program.path( "server_config.json" ).c_str(), mode ) );
            const ProgramRun run = program.run( "-testQuitWhenStarted" );
            ASSERT_EQ( 0, run.exitCode ) << run.output;
            for( const char* pGroup : { "users", "guests" } )
            {
                EXPECT_TRUE( contains( run.output, "[vi_dezorurad_uzeduz] The group '" + std::string( pGroup ) +
                                                       "' may change the world and needs no password" ) )
                    << run.output;
            }
            EXPECT_FALSE( contains( run.output, "The group 'admins'" ) ) << run.output;
            EXPECT_EQ( mode == 0644, contains( run.output, "[vi_dezorurad_uzeduz] The settings file "
                                                           "'server_config.json' holds the groups' passwords and can "
                                                           "be read by other users of this machine" ) )
                << run.output;
            EXPECT_FALSE( contains( run.output, "a-secret-of-mine" ) ) << run.output;
        }
    }

    // A disk too full for a save is found at start-up, before the server says it is ready: under an existing
    // universe the start-up ends naming the folder and the reason; a new universe that could not be stored is not
    // served.
    TEST( OperatorStartUp, AFullDiskIsFoundAtStartUpNotAtTheStop )
    {
        {
            ProgramFolder program;
            makeWorld( program );
            const std::string folder = program.path( "savedata" );
            const std::vector< uint8_t > universe = readBytes( folder + "/" + UniverseFile );
            const ProgramRun run =
                program.run( "-testQuitWhenStarted -testFileSystemFault full:65536:" + folder );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( contains( run.output, "[vi_dezorurad_uzeduz] The save folder '" + folder +
                                                   "' cannot take a save of " ) )
                << run.output;
            EXPECT_TRUE( contains( run.output, " bytes: no space left on device\n" ) ) << run.output;
            EXPECT_FALSE( contains( run.output, ServerReady ) ) << run.output;
            EXPECT_FALSE( contains( run.output, "Server GUID" ) ) << run.output;
            EXPECT_EQ( universe, readBytes( folder + "/" + UniverseFile ) );
            EXPECT_FALSE( test::pathExists( folder + "/server.space-check" ) );
        }
        {
            // Room for the check of a save's size (which the test double does not give back) and a few bytes more:
            // not for the new universe.
            ProgramFolder program;
            const std::string folder = program.path( "savedata" );
            const ProgramRun run = program.run( "-testQuitWhenStarted -testFileSystemFault full:" +
                                                std::to_string( 256u * 1024u + 256u ) + ":" + folder );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( containsInOrder( run.output, { "[savedata] Could not write '" + folder + "/" + UniverseFile +
                                                            ".journal': no space left on device\n",
                                                        "[vi_dezorurad_uzeduz] The new universe could not be stored "
                                                        "in '" + folder + "/" + UniverseFile + "': ",
                                                        "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
                << run.output;
            EXPECT_FALSE( contains( run.output, ServerReady ) ) << run.output;
            EXPECT_FALSE( contains( run.output, "has started" ) ) << run.output;
        }
    }

    // Settings and options that would mislead: each ends the start-up (or is said) with what is true, before the
    // save folder is touched.
    TEST( OperatorStartUp, SettingsAndOptionsThatWouldMisleadAreSaidAsTheyAre )
    {
        struct Case
        {
            const char* pName;
            const char* pArguments;
            const char* pSettings;  // null: no settings file; "fifo": a named pipe in its place
            const char* pLine;
        };
        const Case cases[] = {
            { "a bare -config", "-config", nullptr,
              "[vi_dezorurad_uzeduz] The option -config needs the settings file's name after it (-config <file>)\n" },
            { "-config followed by an option", "-config -purgeSaveData", nullptr,
              "[vi_dezorurad_uzeduz] The option -config needs the settings file's name after it (-config <file>)\n" },
            { "a pipe as the settings file", "", "fifo",
              "[vi_dezorurad_uzeduz] Could not read the settings file 'server_config.json': it is not a regular file "
              "(a pipe, socket or device)\n" },
            { "a system folder as the save folder", "", "{\"basicServerData\": {\"saveFolderPath\": \"/proc/sys\"}}",
              "[vi_dezorurad_uzeduz] The save folder '/proc/sys' cannot be written: its file system takes no new "
              "files or folders there" },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            ProgramFolder program;
            if( c.pSettings != nullptr && std::string( c.pSettings ) == "fifo" )
            {
                ASSERT_EQ( 0, mkfifo( program.path( "server_config.json" ).c_str(), 0600 ) );
            }
            else if( c.pSettings != nullptr )
            {
                test::writeTextFile( program.path( "server_config.json" ), c.pSettings );
            }
            const ProgramRun run = program.run( std::string( c.pArguments ) + " -testQuitWhenStarted" );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( containsInOrder( run.output, { c.pLine, "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
                << run.output;
            EXPECT_FALSE( test::pathExists( program.path( "savedata" ) ) );
            EXPECT_FALSE( contains( run.output, "no such file or directory" ) ) << run.output;
        }

        {
            // A read-only folder is said as such, not as "no permission".
            ProgramFolder program;
            std::filesystem::create_directories( program.path( "conf" ) );
            const ProgramRun run = program.run( "-config conf/server.json -testQuitWhenStarted -testFileSystemFault "
                                                "readonly:" +
                                                program.path( "conf" ) );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( contains( run.output, "the settings file 'conf/server.json'" ) ) << run.output;
            EXPECT_TRUE( contains( run.output, "conf/server.json': read-only file system\n" ) ||
                         contains( run.output, "conf/server.json' given with -config: read-only file system\n" ) )
                << run.output;
            EXPECT_FALSE( contains( run.output, "no permission" ) ) << run.output;
        }
        {
            // An empty save folder setting names the folder it means.
            ProgramFolder program;
            std::filesystem::create_directories( program.path( "conf" ) );
            test::writeTextFile( program.path( "conf/server.json" ), "{\"basicServerData\": {\"saveFolderPath\": \"\"}}" );
            const ProgramRun run = program.run( "-config conf/server.json -testQuitWhenStarted" );
            EXPECT_EQ( 0, run.exitCode ) << run.output;
            EXPECT_TRUE( contains( run.output, "[vi_dezorurad_uzeduz] 'basicServerData.saveFolderPath' in the settings "
                                               "file 'conf/server.json' is empty: the save data is kept in the "
                                               "settings file's own folder '" +
                                                   program.path( "conf" ) ) )
                << run.output;
            EXPECT_TRUE( test::pathExists( program.path( "conf/" ) + UniverseFile ) );
        }
    }

    // A name from the settings or the command line (the -config path and the -log name among them) cannot write a
    // trace line of its own or reach the terminal raw; a save file or lock that is
    // a folder is said as one, by its own name; a trace file that can no longer be written is said on standard error,
    // once; a damaged server-data file without a backup is said as having none.
    TEST( OperatorStartUp, TraceLinesSayWhatIsTrueAndCannotBeForged )
    {
        struct Expected
        {
            std::string arguments;
            int exitCode;
            std::vector< std::string > lines;  // on standard output, in order
            std::string error;                 // on standard error, once; empty: none asked for
            std::vector< std::string > absent; // on neither
        };
        struct Case
        {
            const char* pName;
            std::function< Expected( ProgramFolder& ) > prepare;
        };
        const std::vector< std::string > forged = { "\nFAKE", "no permission" };
        const Case cases[] = {
            { "a line break in the server's name",
              [ & ]( ProgramFolder& program ) {
                  test::writeTextFile( program.path( "server_config.json" ),
                                       "{\"basicServerData\": {\"name\": \"a\\nFAKE The server is ready.\"}}" );
                  return Expected{ "", 0, { "Server 'a\\nFAKE The server is ready.' has started\n" }, "", forged };
              } },
            { "a right-to-left override in the server's name",
              [ & ]( ProgramFolder& program ) {
                  test::writeTextFile( program.path( "server_config.json" ),
                                       "{\"basicServerData\": {\"name\": \"ready\u202e.gnitrats\"}}" );
                  return Expected{ "", 0, { "Server 'ready\\u202e.gnitrats' has started\n" }, "", { "\xe2\x80\xae" } };
              } },
            { "a line break in -username",
              [ & ]( ProgramFolder& ) {
                  return Expected{ "-username 'b\nFAKE The server is ready.'",
                                   0,
                                   { "[gameframework] Setting online user name to 'b\\nFAKE The server is ready.'\n" },
                                   "",
                                   forged };
              } },
            { "control bytes and a right-to-left override in the -config path",
              [ & ]( ProgramFolder& ) {
                  return Expected{ "-config 'c\nFAKE The server is ready.\x1b[2J\u202e.json'",
                                   0,
                                   { "[vi_dezorurad_uzeduz] The administrators' password is the built-in one that "
                                     "everybody knows: set your own in 'c\\nFAKE The server is ready.\\x1b[2J"
                                     "\\u202e.json'\n" },
                                   "",
                                   { "\nFAKE", "\x1b", "\xe2\x80\xae" } };
              } },
            { "control bytes and a right-to-left override in the -log name",
              [ & ]( ProgramFolder& program ) {
                  // No dot in the name: it gets the extension ".log".
                  return Expected{ "-log 'lo\nFAKE The server is ready\x1b[2J\u202e'",
                                   0,
                                   { "[gameframework] Starting to write traces into file '" + program.folder() +
                                     "/lo\\nFAKE The server is ready\\x1b[2J\\u202e.log'\n" },
                                   "",
                                   { "\nFAKE", "\x1b", "\xe2\x80\xae" } };
              } },
            { "a -log name the trace file cannot be opened under",
              [ & ]( ProgramFolder& program ) {
                  return Expected{ "-log 'none\x1b[2J/trace'",
                                   0,
                                   { ReadyLine },
                                   "Could not open the trace file '" + program.folder() +
                                       "/none\\x1b[2J/trace.log' given with -log (",
                                   { "\x1b" } };
              } },
            { "a folder as the save folder's lock file",
              [ & ]( ProgramFolder& program ) {
                  std::filesystem::create_directories( program.path( "savedata/server.lock" ) );
                  return Expected{ "",
                                   1,
                                   { "[vi_dezorurad_uzeduz] The save folder's lock file '" +
                                         program.path( "savedata/server.lock" ) + "' is a directory\n",
                                     "[vi_dezorurad_uzeduz] Critical Error\n" },
                                   "",
                                   forged };
              } },
            { "a folder as the universe's file",
              [ & ]( ProgramFolder& program ) {
                  const std::string main = program.path( "savedata/" ) + UniverseFile;
                  std::filesystem::create_directories( main );
                  return Expected{ "",
                                   1,
                                   { "[savedata] Could not read '" + main + "': is a directory\n",
                                     "[vi_dezorurad_uzeduz] Could not open the save container '" + main +
                                         "': is a directory\n",
                                     "[vi_dezorurad_uzeduz] Critical Error\n" },
                                   "",
                                   forged };
              } },
            { "a trace file on a full disk",
              [ & ]( ProgramFolder& program ) {
                  std::filesystem::create_directories( program.path( "logs" ) );
                  return Expected{ "-log logs/trace -testFileSystemFault full:2048:" + program.path( "logs" ),
                                   0,
                                   { ReadyLine },
                                   "The trace file '" + program.path( "logs/trace.log" ) +
                                       "' can no longer be written (disk full); the trace goes on on standard "
                                       "output only\n",
                                   {} };
              } },
            { "a damaged server-data file without a backup",
              [ & ]( ProgramFolder& program ) {
                  const ProgramRun first = program.run( "-testQuitWhenStarted" );
                  EXPECT_EQ( 0, first.exitCode ) << first.output;
                  const std::string main = program.path( "savedata/0500000000000000" );
                  removeOlderImages( main );
                  std::vector< uint8_t > cut = readBytes( main );
                  cut.resize( cut.size() / 2u );
                  writeBytes( main, cut );
                  return Expected{ "",
                                   0,
                                   { "[vi_dezorurad_uzeduz] The server-data file '" + main +
                                         "' is damaged and has no backup; it is kept as '" + main +
                                         ".damaged' and the server gets a new GUID\n" },
                                   "",
                                   { "its backup are damaged" } };
              } },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            ProgramFolder program;
            const Expected expected = c.prepare( program );
            const ProgramRun run = program.run( expected.arguments + " -testQuitWhenStarted" );
            EXPECT_EQ( expected.exitCode, run.exitCode ) << run.output << run.errors;
            EXPECT_TRUE( containsInOrder( run.output, expected.lines ) ) << run.output;
            if( !expected.error.empty() )
            {
                const size_t at = run.errors.find( expected.error );
                EXPECT_NE( std::string::npos, at ) << run.errors;
                EXPECT_EQ( std::string::npos, run.errors.find( expected.error, at + 1u ) ) << "said once";
            }
            for( const std::string& text : expected.absent )
            {
                EXPECT_FALSE( contains( run.output, text ) ) << run.output;
                EXPECT_FALSE( contains( run.errors, text ) ) << run.errors;
            }
        }
    }

    // A trace line still staged in the trace file's stream when the program crashes reaches the trace file, and with
    // it the crash report, before the report is packed.
    TEST( OperatorStartUp, ACrashReportHoldsTheTraceUpToTheCrash )
    {
        ProgramFolder program;
        const ProgramRun run = program.run( "-testCrash unflushed" );
        EXPECT_EQ( 1, run.exitCode ) << run.output;
        const std::string line = "[test] a trace line still staged at the crash\n";
        const std::string log = test::readTextFile( program.path( "vi_dezorurad_uzeduz.log" ) );
        EXPECT_TRUE( contains( log, line ) ) << log.substr( log.size() > 2000u ? log.size() - 2000u : 0u );
        const std::string head = "The MiniDump has been created in '";
        const size_t at = run.errors.find( head );
        ASSERT_NE( std::string::npos, at ) << run.errors;
        const size_t end = run.errors.find( "'!", at + head.size() );
        ASSERT_NE( std::string::npos, end ) << run.errors;
        const std::string zipPath = run.errors.substr( at + head.size(), end - at - head.size() );
        EXPECT_TRUE( contains( test::runCommand( "unzip -p '" + zipPath + "' vi_dezorurad_uzeduz.log" ), line ) );
    }
}  // namespace quor
