#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_output.h"

#include "program_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Settings an operator wrote that the server would otherwise take in a way the operator did not mean: each ends the
// start-up naming what is wrong, before the save folder is touched, or is said in one line. Each through the built
// program.

namespace quor
{
    namespace
    {
        using test::contains;

        const char* const CriticalError = "[vi_dezorurad_uzeduz] Critical Error\n";

        // Every file of the save folder by name, with its bytes.
        std::map< std::string, std::vector< uint8_t > > readSaveFolder( const ProgramFolder& program )
        {
            std::map< std::string, std::vector< uint8_t > > files;
            for( const auto& entry : std::filesystem::directory_iterator( program.path( "savedata" ) ) )
            {
                files[ entry.path().filename().string() ] = readBytes( entry.path().string() );
            }
            return files;
        }

        // A universe number that cannot be read ends the start-up naming it, and no universe is made or served: the
        // save folder is left as it was.
        void expectUnreadableUniverseNumberLeavesTheSaveFolder( ProgramFolder* pProgram, const std::string& value )
        {
            const std::map< std::string, std::vector< uint8_t > > saved = readSaveFolder( *pProgram );
            test::writeTextFile( pProgram->path( "server_config.json" ), "{\"universeId\": " + value + "}" );
            const ProgramRun refused = pProgram->run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, refused.exitCode ) << refused.output;
            EXPECT_TRUE( containsInOrder( refused.output,
                                          { "[vi_dezorurad_uzeduz] The settings file 'server_config.json' has "
                                            "'universeId' that is not a whole number from 0 to 4",
                                            CriticalError } ) )
                << refused.output;
            EXPECT_FALSE( contains( refused.output, "Created universe" ) ) << refused.output;
            EXPECT_FALSE( contains( refused.output, "Loaded Universe" ) ) << refused.output;
            EXPECT_TRUE( saved == readSaveFolder( *pProgram ) ) << "the save folder is left as it was";
        }
    }  // namespace

    TEST( OperatorSettings, SettingsThatCannotBeTakenAsWrittenEndTheStartUp )
    {
        struct Case
        {
            const char* pName;
            std::string settings;
            const char* pLine;
        };
        const Case cases[] = {
            { "a NUL in a password",
              "{\"admins\": {\"credentials\": {\"password\": \"abc\\u0000def\"}}}",
              "has 'admins.credentials.password' (line 1) holding a NUL character (\\u0000), which no setting can "
              "hold\n" },
            { "a NUL in the name", "{\n\"basicServerData\": {\n\"name\": \"my\\u0000server\"}}",
              "has 'basicServerData.name' (line 3) holding a NUL character (\\u0000)" },
            { "a duplicated group",
              "{\"admins\": {\"credentials\": {\"password\": \"a-secret\"}},\n\n\"admins\": {\"canLogin\": false}}",
              "has 'admins' more than once (again at line 3)\n" },
            { "a duplicated port", "{\"basicServerData\": {\"port\": 17001,\n\"port\": 17002}}",
              "has 'basicServerData.port' more than once (again at line 2)\n" },
            { "a duplicated member that is unsuitable first", "{\"universeId\": \"x\", \"universeId\": 2}",
              "has 'universeId' more than once (again at line 1)\n" },
            { "a group that is null", "{\"admins\": null}", "has 'admins' that is not an object of settings\n" },
            { "a group that is an array", "{\"guests\": []}", "has 'guests' that is not an object of settings\n" },
            { "basic data that is null", "{\"basicServerData\": null}",
              "has 'basicServerData' that is not an object of settings\n" },
            { "port 0", "{\"basicServerData\": {\"port\": 0}}", "has 'basicServerData.port' 0: give the UDP port" },
            { "a gift list on the disk", "{\"giftListUrl\": \"file:///etc/passwd\"}",
              "has 'giftListUrl' with a URL that does not start with http:// or https://\n" },
            { "a second gift URL that is not for the web", "{\"giftListUrl\": \"https://a.example/g#ftp://b/g\"}",
              "has 'giftListUrl' with a URL that does not start with http:// or https://\n" },
            { "a collector over ftp", "{\"analytics\": {\"collectorUrl\": \"ftp://collector.example\"}}",
              "has 'analytics.collectorUrl' that does not start with http:// or https://\n" },
            { "an environment key that leaves its place",
              "{\"analytics\": {\"collectorUrl\": \"https://collector.example\", \"environmentKey\": \"../../etc\"}}",
              "has 'analytics.environmentKey' with other characters than letters, digits" },
            { "an environment key of two dots", "{\"analytics\": {\"environmentKey\": \"..\"}}",
              "has 'analytics.environmentKey' with other characters than letters, digits" },
            { "a save folder with a colon", "{\"basicServerData\": {\"saveFolderPath\": \"sa:ve\"}}",
              "has a ':' in its path, which the save data cannot be kept under" },
            { "an array of settings", "[{\"universeId\": 3}]",
              "The settings file 'server_config.json' holds an array, not an object of settings: every setting would "
              "keep its default, the universe, the save folder and the groups' rights among them\n" },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            ProgramFolder program;
            test::writeTextFile( program.path( "server_config.json" ), c.settings );
            const ProgramRun run = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( containsInOrder( run.output, { c.pLine, CriticalError } ) ) << run.output;
            EXPECT_FALSE( contains( run.output, "a-secret" ) ) << run.output;
            EXPECT_FALSE( test::pathExists( program.path( "savedata" ) ) );
            EXPECT_FALSE( test::pathExists( program.path( "sa:ve" ) ) );
        }

        // What is usable still starts: a plain http collector with a simple key, several web gift URLs.
        ProgramFolder program;
        test::writeTextFile( program.path( "server_config.json" ),
                             "{\"giftListUrl\": \"http://127.0.0.1:9/a#HTTPS://127.0.0.1:9/b\", \"analytics\": "
                             "{\"collectorUrl\": \"http://127.0.0.1:9\", \"environmentKey\": \"live-01.a_b~c\"}}" );
        const ProgramRun run = program.run( "-testQuitWhenStarted" );
        EXPECT_EQ( 0, run.exitCode ) << run.output;
    }

    // A right, the address, the port, the save folder or the universe number written with a value that cannot be
    // read ends the start-up naming the member: its default would open a group (the users' rights are all on by
    // default), put the server where the operator did not choose or serve another world. The port's and the
    // universe number's ranges are the ones the server takes.
    TEST( OperatorSettings, ARightOrAPlaceThatCannotBeReadEndsTheStartUpInsteadOfKeepingItsDefault )
    {
        const std::string right = "that is not true or false: a right that cannot be read would keep its default, "
                                  "which may open the group\n";
        const std::string port = "that is not a whole number from 1 to 65535: the server would listen where the "
                                 "operator did not choose\n";
        const std::string universe = "'universeId' that is not a whole number from 0 to 4: the server would serve a "
                                     "universe the operator did not choose\n";
        struct Case
        {
            const char* pSettings;
            std::string line;  // after "The settings file 'server_config.json' has "
        };
        const Case cases[] = {
            { "{\"users\": {\"credentials\": {\"password\": \"\"}, \"canLogin\": \"false\"}}",
              "'users.canLogin' " + right },
            { "{\"users\": {\"canModifyWorld\": 0}}", "'users.canModifyWorld' " + right },
            { "{\"admins\": {\"canKickPlayers\": null}}", "'admins.canKickPlayers' " + right },
            { "{\"guests\": {\"canInteractWithChests\": \"yes\"}}", "'guests.canInteractWithChests' " + right },
            { "{\"basicServerData\": {\"port\": \"18311\"}}", "'basicServerData.port' " + port },
            { "{\"basicServerData\": {\"port\": 70000}}", "'basicServerData.port' " + port },
            { "{\"basicServerData\": {\"port\": 18311.5}}", "'basicServerData.port' " + port },
            { "{\"basicServerData\": {\"ipv4\": 127001}}",
              "'basicServerData.ipv4' that is not a text: the server would listen where the operator did not "
              "choose\n" },
            { "{\"basicServerData\": {\"saveFolderPath\": false}}",
              "'basicServerData.saveFolderPath' that is not a text: the server would store its universe where the "
              "operator did not choose\n" },
            { "{\"universeId\": \"3\"}", universe },
            { "{\"universeId\": 2.5}", universe },
            { "{\"universeId\": null}", universe },
            { "{\"universeId\": -1}", universe },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pSettings );
            ProgramFolder program;
            test::writeTextFile( program.path( "server_config.json" ), c.pSettings );
            const ProgramRun run = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( containsInOrder( run.output, { "[vi_dezorurad_uzeduz] The settings file 'server_config.json' "
                                                        "has " + c.line,
                                                        CriticalError } ) )
                << run.output;
            EXPECT_FALSE( contains( run.output, "keeps its default" ) ) << run.output;
            EXPECT_FALSE( test::pathExists( program.path( "savedata" ) ) );
        }

        // Rights written as the flags they are close the group as asked.
        ProgramFolder program;
        test::writeTextFile( program.path( "server_config.json" ),
                             "{\"users\": {\"canLogin\": false, \"canModifyWorld\": false}}" );
        const ProgramRun run = program.run( "-testQuitWhenStarted" );
        EXPECT_EQ( 0, run.exitCode ) << run.output;
        EXPECT_FALSE( contains( run.output, "The group 'users'" ) ) << run.output;
    }

    // The operator chose universe 3: a universe number written as a text ends the start-up and leaves the save folder
    // as it was (no universe 0 is made, none is served), and universe 3 is there as it was when the number is
    // written right.
    TEST( OperatorSettings, AUniverseNumberThatCannotBeReadServesNoOtherUniverse )
    {
        ProgramFolder program;
        test::writeTextFile( program.path( "server_config.json" ), "{\"universeId\": 3}" );
        const ProgramRun made = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, made.exitCode ) << made.output;
        ASSERT_TRUE( contains( made.output, "[vi_dezorurad_uzeduz] Created universe 3\n" ) ) << made.output;
        expectUnreadableUniverseNumberLeavesTheSaveFolder( &program, "\"3\"" );

        test::writeTextFile( program.path( "server_config.json" ), "{\"universeId\": 3}" );
        const ProgramRun again = program.run( "-testQuitWhenStarted" );
        EXPECT_EQ( 0, again.exitCode ) << again.output;
        EXPECT_TRUE( contains( again.output, "Loaded Universe 3 Named '" ) ) << again.output;
        EXPECT_FALSE( contains( again.output, "Created universe" ) ) << again.output;
    }

    // There is no universe above 4: a universe number above it serves universe 4, said in one warning that names the
    // number written, and the universe it serves is the one loaded again once the number is 4. A number written as a
    // text still ends the start-up and leaves the save folder as it was.
    TEST( OperatorSettings, AUniverseNumberAboveTheHighestServesTheHighestWithAWarning )
    {
        ProgramFolder program;
        test::writeTextFile( program.path( "server_config.json" ), "{\"universeId\": 9}" );
        const ProgramRun made = program.run( "-testQuitWhenStarted" );
        ASSERT_EQ( 0, made.exitCode ) << made.output;
        EXPECT_TRUE( containsInOrder( made.output, { "[vi_dezorurad_uzeduz] The settings file 'server_config.json' has "
                                                     "'universeId' 9, above the highest universe: the server serves "
                                                     "universe 4\n",
                                                     "[vi_dezorurad_uzeduz] Created universe 4\n" } ) )
            << made.output;
        expectUnreadableUniverseNumberLeavesTheSaveFolder( &program, "\"12\"" );

        test::writeTextFile( program.path( "server_config.json" ), "{\"universeId\": 4}" );
        const ProgramRun again = program.run( "-testQuitWhenStarted" );
        EXPECT_EQ( 0, again.exitCode ) << again.output;
        EXPECT_TRUE( contains( again.output, "Loaded Universe 4 Named '" ) ) << again.output;
        EXPECT_FALSE( contains( again.output, "Created universe" ) ) << again.output;
        EXPECT_FALSE( contains( again.output, "above the highest universe" ) ) << again.output;
    }

    // A settings file saved by an editor in UTF-16 or UTF-32 is named by its encoding, not as a token at column 1.
    TEST( OperatorSettings, AWideSettingsFileIsNamedByItsEncoding )
    {
        const std::string text = "{\"universeId\": 1}";
        struct Case
        {
            const char* pEncoding;
            std::vector< uint8_t > bom;
            size_t unit;
            bool bigEndian;
        };
        const Case cases[] = {
            { "UTF-16 (little-endian)", { 0xFF, 0xFE }, 2u, false },
            { "UTF-16 (big-endian)", { 0xFE, 0xFF }, 2u, true },
            { "UTF-16 (little-endian)", {}, 2u, false },
            { "UTF-32 (little-endian)", { 0xFF, 0xFE, 0, 0 }, 4u, false },
            { "UTF-32 (big-endian)", { 0, 0, 0xFE, 0xFF }, 4u, true },
            { "UTF-32 (little-endian)", {}, 4u, false },
            { "UTF-32 (big-endian)", {}, 4u, true },
            { "UTF-16 (big-endian)", {}, 2u, true },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pEncoding );
            std::vector< uint8_t > bytes = c.bom;
            for( const char character : text )
            {
                for( size_t index = 0u; index < c.unit; ++index )
                {
                    const bool low = c.bigEndian ? index + 1u == c.unit : index == 0u;
                    bytes.push_back( low ? uint8_t( character ) : uint8_t( 0 ) );
                }
            }
            ProgramFolder program;
            writeBytes( program.path( "server_config.json" ), bytes );
            const ProgramRun run = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( containsInOrder( run.output, { "[vi_dezorurad_uzeduz] The settings file 'server_config.json' "
                                                        "is written in " + std::string( c.pEncoding ) +
                                                            ": save it as UTF-8\n",
                                                        CriticalError } ) )
                << run.output;
            EXPECT_FALSE( contains( run.output, "unexpected" ) ) << run.output;
            EXPECT_FALSE( test::pathExists( program.path( "savedata" ) ) );
        }
    }

    // A member name of the settings file that holds a line break or a terminal sequence is written escaped: it cannot
    // write a trace line of its own.
    TEST( OperatorSettings, ControlBytesInTheSettingsAreWrittenEscaped )
    {
        ProgramFolder program;
        test::writeTextFile( program.path( "server_config.json" ),
                             "{\"x\\nFAKE The server is ready.\\u001b[2J\": 1}" );
        const ProgramRun run = program.run( "-testQuitWhenStarted" );
        EXPECT_EQ( 0, run.exitCode ) << run.output;
        EXPECT_TRUE( contains( run.output, "[vi_dezorurad_uzeduz] The settings file 'server_config.json' has "
                                           "'x\\nFAKE The server is ready.\\x1b[2J', which is no setting; it is "
                                           "ignored\n" ) )
            << run.output;
        EXPECT_FALSE( contains( run.output, "\nFAKE" ) ) << run.output;
        EXPECT_FALSE( contains( run.output, "\x1b" ) ) << run.output;
    }

    // A bare -config at the end is said once, as what ends the start-up, not first as an option that is ignored.
    TEST( OperatorSettings, ABareConfigIsSaidOnlyAsWhatEndsTheStartUp )
    {
        ProgramFolder program;
        const ProgramRun run = program.run( "-testQuitWhenStarted -config" );
        EXPECT_EQ( 1, run.exitCode ) << run.output;
        EXPECT_TRUE( containsInOrder( run.output, { "[vi_dezorurad_uzeduz] The option -config needs the settings "
                                                    "file's name after it (-config <file>)\n",
                                                    CriticalError } ) )
            << run.output;
        EXPECT_FALSE( contains( run.output, "ignoring this parameter" ) ) << run.output;
    }
}  // namespace quor
