// The operator's settings and configuration files: written at a first start, refused or replaced when
// malformed, named elsewhere, out of their limits; the save folder beside them and its purge.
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
        // Starts the program on the settings the folder holds, which it must refuse with the line: the start-up
        // ends in its critical error before anything is written to the save folder. Answers the output.
        std::string expectSettingsRefused( ProgramFolder& program, const std::string& line )
        {
            // The quit option makes a start-up that succeeds end on its own instead of serving, so
            // a refusal must show up as exit code 1 rather than as a hang.
            const ProgramRun result = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, result.exitCode ) << result.output;
            // containsInOrder needs the refusing line to come before the critical error line, so a
            // refusal logged only after the error would fail here.
            EXPECT_TRUE( containsInOrder( result.output, { line, "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
                << result.output;
            // The save folder must not exist at all afterwards; this checks the default "savedata"
            // beside the settings, so it proves nothing was written only when the settings name no
            // other folder.
            EXPECT_FALSE( test::pathExists( program.path( "savedata" ) ) );
            // Callers get the output back to check for lines that must be absent, such as a later
            // warning the refusal should have cut off.
            return result.output;
        }
    }  // namespace

    // A configuration file cut off mid-object does not stop the program: the run exits 0, the read
    // failure goes to the log file with the file's path, and the file is rewritten holding only an
    // empty gamebuild member.
    TEST( ServerProgram, AMalformedConfigurationFileIsReportedAndReplaced )
    {
        ProgramFolder program;
        test::writeTextFile( program.path( "vi_dezorurad_uzeduz.cfg" ), "{ \"gamebuild\": \"/data\", " );
        const ProgramRun result = program.run( "-testQuitWhenStarted" );
        // The failure message shows result.errors, not the output, because the read error is
        // looked for in the log file below.
        ASSERT_EQ( 0, result.exitCode ) << result.errors;
        const std::string log = test::readTextFile( program.path( "vi_dezorurad_uzeduz.log" ) );
        EXPECT_TRUE(
            contains( log, "Could not read config file '" + program.path( "vi_dezorurad_uzeduz.cfg" ) + "'. error=" ) );
        // The whole text is compared, so tab indentation, the lone member and the missing final
        // newline are all part of the expectation.
        EXPECT_EQ( "{\n\t\"gamebuild\": \"\"\n}", test::readTextFile( program.path( "vi_dezorurad_uzeduz.cfg" ) ) );
    }

    TEST( ServerProgram, AFirstStartWritesTheSettingsFile )
    {
        ProgramFolder program;
        ASSERT_TRUE( program.start( "-testQuitWhenStarted" ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        const std::string settings = test::readTextFile( program.path( "server_config.json" ) );
        // The 24 bytes are "{", newline, tab, the 17-character quoted key, colon, space, "{" and
        // newline (1+1+1+17+1+1+1+1 = 24), so the file must open with exactly that nested object.
        EXPECT_EQ( "{\n\t\"basicServerData\": {\n", settings.substr( 0u, 24u ) );
        // An independent reader sees the defaults.
        EXPECT_EQ( "Servername 16365 ./savedata Adventure Normal 0 False 28 True False\n",
                   test::runCommand( "python3 -c \"import json, sys; c = json.load(open(sys.argv[1])); "
                                     "b = c['basicServerData']; p = c['admins']['credentials']['password']; "
                                     "print(b['name'], b['port'], b['saveFolderPath'], c['gameplayMode'], "
                                     "c['universeSize'], c['universeId'], c['hideConsoleWindow'], len(p), "
                                     "c['admins']['canKickPlayers'], c['users']['canKickPlayers'])\" '" +
                                     program.path( "server_config.json" ) + "'" ) );
        // Whatever the written settings file holds, the console output must not carry this text.
        EXPECT_FALSE( contains( program.output(), "owner_login_code_set_by_you1" ) );
    }

    // Unlike the configuration file, a malformed settings file is neither rewritten nor retried;
    // the run ends in the critical error with exit code 1.
    TEST( ServerProgram, AMalformedSettingsFileEndsInCriticalErrorAndStays )
    {
        ProgramFolder program;
        const std::string malformed = "{ \"basicServerData\": { \"port\": 1 }, ";
        test::writeTextFile( program.path( "server_config.json" ), malformed );
        // Started with no quit option, so the exit can only come from the failure itself.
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
        // The state machine trace must show one StartServer entry, the parse failure, the 'failed'
        // trigger, the exit from StartServer, then CriticalError and the framework shutdown, in
        // that order.
        EXPECT_TRUE( containsInOrder(
            output, { "FSM:        'StartServer'::Enter #0\n\n", "Failed to parse configuration File\n",
                      "FSM:  triggered 'failed'\n", "FSM:        'StartServer'::Exit #0\n\n", "Bye\n",
                      "FSM:        'CriticalError'::Enter #0\n\n", "[vi_dezorurad_uzeduz] Critical Error\n",
                      "[GameFramework] Shutdown 'Debug' - #1\n" } ) )
            << output;
        // A second StartServer entry would mean the start-up retried the broken file.
        EXPECT_FALSE( contains( output, "'StartServer'::Enter #1" ) );
        EXPECT_FALSE( contains( output, "ReadyToServe" ) );
        // The operator's file is left byte for byte; a replacement like the configuration file's
        // would lose their text.
        EXPECT_EQ( malformed, test::readTextFile( program.path( "server_config.json" ) ) );
    }

    // The save folder is resolved beside the settings file named with -config, here sub/savedata,
    // not beside the program folder.
    TEST( ServerProgram, SettingsElsewhereAndAPurgedSaveFolderBesideThem )
    {
        ProgramFolder program;
        std::filesystem::create_directories( program.path( "sub/savedata/guest" ) );
        test::writeTextFile( program.path( "sub/savedata/guest/0000000000000005" ), "container" );
        // A plain file at the program folder's own savedata path must come through untouched,
        // showing neither the purge nor the start-up used that place.
        test::writeTextFile( program.path( "savedata" ), "not the save folder" );
        ASSERT_TRUE( program.start( "-config sub/settings.json -purgeSaveData -testQuitWhenStarted" ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
        EXPECT_TRUE( test::pathExists( program.path( "sub/settings.json" ) ) );
        EXPECT_FALSE( test::pathExists( program.path( "server_config.json" ) ) );
        // Purged, then made anew by the start-up: the old container is gone.
        EXPECT_FALSE( test::pathExists( program.path( "sub/savedata/guest/0000000000000005" ) ) );
        // A container of this name is present after the start-up, so the folder was emptied and
        // then written again.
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
        // The file is held undeletable only while held is in scope; isHeld is false where the
        // system allows no such file, and the test is skipped rather than failed.
        test::UndeletableFile held( program.path( "savedata/guest" ), container );
        if( !held.isHeld() )
        {
            GTEST_SKIP() << "no file can be made undeletable here";
        }
        const ProgramRun result = program.run( "-purgeSaveData -testQuitWhenStarted" );
        // A purge that fails is not fatal: the exit is 0 and the start-up goes on to ReadyLine.
        ASSERT_EQ( 0, result.exitCode ) << result.output;
        // The first expected line ends at "from the save folder: " so any system reason may
        // follow; only the purge summary is required to name 'no permission'.
        EXPECT_TRUE( containsInOrder( result.output,
                                      { "[vi_dezorurad_uzeduz] Could not remove '" + container +
                                            "' from the save folder: ",
                                        "Save Data purge failed with 'no permission'\n",
                                        "[vi_dezorurad_uzeduz] The save folder was not purged; the start-up goes on "
                                        "with the save data that is in it\n",
                                        ReadyLine } ) )
            << result.output;
        EXPECT_FALSE( contains( result.output, "Purged the save folder" ) );
        // The container is still readable with its own text, so nothing in it was cleared before
        // the failure.
        EXPECT_EQ( "container", test::readTextFile( container ) );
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
        // Both runs start before either is awaited so their start-ups can overlap; the second's
        // -config points at the first folder's settings, giving both the same settings file and
        // save folder.
        ASSERT_TRUE( program.start( "-testQuitWhenStarted" ) );
        ASSERT_TRUE( second.start( "-testQuitWhenStarted -config '" + settings + "'" ) );
        const int firstExit = program.waitForExit( ProgramTimeout );
        const int secondExit = second.waitForExit( ProgramTimeout );
        const std::string inUse = "[vi_dezorurad_uzeduz] The save folder '" + program.path( "savedata" ) + "' is in use";
        // Which run gets the folder is not fixed, so each may exit 0 or exit 1 with the in-use
        // line; any other exit code fails.
        EXPECT_TRUE( firstExit == 0 || ( firstExit == 1 && contains( program.output(), inUse ) ) ) << program.output();
        EXPECT_TRUE( secondExit == 0 || ( secondExit == 1 && contains( second.output(), inUse ) ) ) << second.output();
        // At least one of the two must have started, so a lock held by neither still fails the
        // test.
        EXPECT_TRUE( firstExit == 0 || secondExit == 0 );
        // The settings file must still parse and hold the default name and port, which fails if
        // the two writes left it interleaved or cut.
        EXPECT_EQ( "Servername 16365\n",
                   test::runCommand( "python3 -c \"import json, sys; c = json.load(open(sys.argv[1])); "
                                     "print(c['basicServerData']['name'], "
                                     "c['basicServerData']['port'])\" '" +
                                     settings + "'" ) );
        struct stat status = {};
        ASSERT_EQ( 0, stat( settings.c_str(), &status ) );
        // Masking st_mode with 0777 keeps only the permission bits; the file must be 0600,
        // readable and writable by its owner alone.
        EXPECT_EQ( mode_t( S_IRUSR | S_IWUSR ), status.st_mode & 0777 );
        // No temporary file is left behind.
        for( const auto& entry : std::filesystem::directory_iterator( program.folder() ) )
        {
            // Any entry in the first folder with ".tmp" anywhere in its name fails the test.
            EXPECT_EQ( std::string::npos, entry.path().filename().string().find( ".tmp" ) ) << entry.path();
        }
    }

    TEST( ServerProgram, SettingsPathsAreNativePathsTakenAsTheyAre )
    {
        ProgramFolder program;
        // The folder's name holds a colon, which the program is to take as an ordinary character
        // of a native path.
        std::filesystem::create_directories( program.path( "a:b" ) );
        const ProgramRun result = program.run( "-config a:b/c.json -testQuitWhenStarted" );
        EXPECT_TRUE( test::pathExists( program.path( "a:b/c.json" ) ) );
        // No "a:" folder may appear, so the colon was not read as a separator.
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
        // Once the same settings file names a save folder without a colon, the colon in the
        // settings path itself does no harm and the start-up completes.
        const ProgramRun elsewhere = program.run( "-config a:b/c.json -testQuitWhenStarted" );
        ASSERT_EQ( 0, elsewhere.exitCode ) << elsewhere.output;
        EXPECT_TRUE( contains( elsewhere.output, "Server 'Colon' has started\n" ) ) << elsewhere.output;

        // Too long for the program: refused as such, never cut to the name of another file.
        const std::string tooLong = "sub/" + std::string( 300u, 's' ) + ".json";
        // The path is "sub/" (4 bytes) plus 300 bytes plus ".json" (5 bytes), 309 in all against
        // the 259 limit; the message must quote it whole, not cut to 259.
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
        // "saves/" plus 300 bytes makes a 306-byte save folder path, beyond the limit the previous
        // test names.
        const std::string saveFolder = "saves/" + std::string( 300u, 'k' );
        test::writeTextFile( program.path( "server_config.json" ),
                             "{\"basicServerData\": {\"saveFolderPath\": \"" + saveFolder + "\"}}" );
        // What a path cut to the limit would name.
        std::filesystem::create_directories( program.path( "saves" ) );
        // saves/other stands where a path cut to the limit could reach; its "kept" text shows that
        // no cut path was purged or written.
        test::writeTextFile( program.path( "saves/other" ), "kept" );
        // The purge is asked for too, so the refusal must also show in the purge's own failure
        // line, before the handler error.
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
        // Each value resolves, beside conf/settings.json, to conf itself or its parent: "." and
        // "./" name conf, ".." names the program folder, and "sub/.." goes through the existing
        // conf/sub back to conf.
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
            // A refused purge is not fatal; the start-up goes on and exits 0.
            ASSERT_EQ( 0, result.exitCode ) << result.output;
            EXPECT_TRUE( contains( result.output, "[vi_dezorurad_uzeduz] Refusing to purge the save folder '" ) )
                << result.output;
            EXPECT_TRUE( containsInOrder( result.output,
                                          { "Save Data purge failed with 'invalid argument'\n",
                                            "[vi_dezorurad_uzeduz] The save folder was not purged; the start-up goes "
                                            "on with the save data that is in it\n" } ) )
                << result.output;
            EXPECT_EQ( "mine", test::readTextFile( program.path( "conf/notes.txt" ) ) );
            // The program folder's entry of this name, which the ".." case would reach, must still
            // be there.
            EXPECT_TRUE( test::pathExists( program.path( "vi_dezorurad_uzeduz" ) ) );
        }

        // A save folder that is a link to a folder of the operator's: the link and what it names stay, and the
        // start-up ends before anything is written among the operator's files.
        ProgramFolder program;
        std::filesystem::create_directories( program.path( "kept/inner" ) );
        test::writeTextFile( program.path( "kept/inner/file" ), "kept" );
        // savedata is made a symbolic link to kept, so a purge that followed it would delete the
        // operator's kept/inner.
        ASSERT_EQ( 0, symlink( program.path( "kept" ).c_str(), program.path( "savedata" ).c_str() ) );
        const ProgramRun result = program.run( "-purgeSaveData -testQuitWhenStarted" );
        // Unlike the refusals above, this one ends the start-up with exit code 1.
        ASSERT_EQ( 1, result.exitCode ) << result.output;
        // The message counts and names the foreign entries it found in the linked folder, here the
        // single 'inner'.
        EXPECT_TRUE( contains( result.output, "it holds none of the server's save files, only 1 other entries "
                                              "('inner')" ) )
            << result.output;
        EXPECT_TRUE( std::filesystem::is_symlink( program.path( "savedata" ) ) );
        EXPECT_EQ( "kept", test::readTextFile( program.path( "kept/inner/file" ) ) );
        // A universe container written through the link would land in kept; its absence shows the
        // start-up ended before any write.
        EXPECT_FALSE( test::pathExists( program.path( "kept/0300000000000000" ) ) );
    }

    TEST( ServerProgram, SettingsThatCannotBeUsedWhollyAreReported )
    {
        // A value that does not suit its member, where the default is harmless, is refused alone; the start-up goes
        // on.
        ProgramFolder program;
        // hideConsoleWindow is given the number 1 rather than a boolean, while the name in the
        // same file is valid and still used.
        test::writeTextFile( program.path( "server_config.json" ),
                             "{\"hideConsoleWindow\": 1, \"basicServerData\": {\"name\": \"Named\"}}" );
        const ProgramRun result = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, result.exitCode ) << result.output;
        EXPECT_TRUE( contains( result.output, "[vi_dezorurad_uzeduz] The settings file 'server_config.json' has "
                                              "'hideConsoleWindow' that is not true or false; the setting keeps its "
                                              "default\n" ) )
            << result.output;
        // Despite the refused member, the start-up reaches ReadyLine.
        EXPECT_TRUE( contains( result.output, ReadyLine ) );

        // A settings file that is there but cannot be read ends the start-up, before anything is written.
        ProgramFolder unreadable;
        // A folder at the settings path makes the file present but unreadable, unlike a missing
        // file, which the earlier tests show is written afresh.
        std::filesystem::create_directories( unreadable.path( "server_config.json" ) );
        const std::string output = expectSettingsRefused(
            unreadable,
            "[vi_dezorurad_uzeduz] Could not read the settings file 'server_config.json': it is a folder\n" );
        // The start-up stops before the warning about the built-in password, so no later step of
        // it ran.
        EXPECT_FALSE( contains( output, "The administrators' password is the built-in one" ) );
    }

    TEST( ServerProgram, ASessionKeyOptionWithoutItsValueEndsTheStartUp )
    {
        ProgramFolder program;
        // -sessionKey is the last word with no value after it, so it is given no key at all.
        const ProgramRun result = program.run( "-testQuitWhenStarted -sessionKey" );
        EXPECT_EQ( 1, result.exitCode ) << result.output;
        EXPECT_TRUE( containsInOrder( result.output, { "[vi_dezorurad_uzeduz] Invalid session key: give exactly 64 "
                                                       "hexadecimal digits with -sessionKey or QUOR_SESSION_KEY\n",
                                                       "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
            << result.output;
        // An option given without its value does not fall back to the built-in key; it ends the
        // start-up instead.
        EXPECT_FALSE( contains( result.output, "The session key is the built-in one" ) ) << result.output;
    }

    TEST( ServerProgram, ANamedSettingsFileThatCannotBeCreatedEndsTheStartUp )
    {
        ProgramFolder program;
        // The parent folder does not exist and the program does not make it, so creating the named
        // settings file fails.
        const std::string typo = program.path( "nonexistent/typo.json" );
        const ProgramRun result = program.run( "-config '" + typo + "' -testQuitWhenStarted" );
        EXPECT_EQ( 1, result.exitCode ) << result.output;
        EXPECT_TRUE( containsInOrder( result.output, { "[vi_dezorurad_uzeduz] Could not create the settings file '" +
                                                           typo + "' given with -config: no such file or directory\n",
                                                       "[vi_dezorurad_uzeduz] Critical Error\n" } ) )
            << result.output;
        // No advice to edit the settings file is given, since no such file was made.
        EXPECT_FALSE( contains( result.output, "set your own in" ) ) << result.output;
        EXPECT_FALSE( contains( result.output, ReadyLine ) );
    }

    TEST( ServerProgram, SettingsBeyondTheirLimitsAreNamedWithTheirLimits )
    {
        // Kept, with a word: the system picks the port.
        ProgramFolder program;
        // Port 60000 is above the 50000 limit but kept with a warning, while universeId 4 is still
        // applied from the same file.
        test::writeTextFile( program.path( "server_config.json" ),
                             "{\"universeId\": 4, \"basicServerData\": {\"port\": 60000}}" );
        const ProgramRun result = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, result.exitCode ) << result.output;
        // The port warning must come before the universe line, so the limit check happens while
        // the settings are read, ahead of loading the universe.
        EXPECT_TRUE( containsInOrder(
            result.output,
            { "[vi_dezorurad_uzeduz] The settings file 'server_config.json' has 'basicServerData.port' 60000, above "
              "its limit of 50000: the server listens on a port that the system picks, named in the trace\n",
              "Loaded Universe 4 Named 'Zireziv Orazazize Deredare ( VOD )'\n" } ) )
            << result.output;

        // Refused, with a word: a name cut short would be another name.
        ProgramFolder named;
        // The name is 200 bytes against a limit of 127, and it is refused whole, not cut short.
        test::writeTextFile( named.path( "server_config.json" ),
                             "{\"basicServerData\": {\"name\": \"" + std::string( 200u, 'n' ) + "\"}}" );
        const std::string output =
            expectSettingsRefused( named, "[vi_dezorurad_uzeduz] The settings file 'server_config.json' has "
                                          "'basicServerData.name' longer than its limit of 127 bytes\n" );
        // The refusal must name the limit itself, with no lower-level buffer message in the
        // output.
        EXPECT_FALSE( contains( output, "buffer too small" ) );
    }
}  // namespace quor
