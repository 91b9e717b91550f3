/*
 * Tests that read the dedicated server's JSON settings file into a Configuration through
 * DedicatedServerApplication::loadConfiguration, with setDefaultConfiguration providing the values
 * underneath. A missing file is written with the defaults, owner-readable only. A present file is
 * read over the defaults and never rewritten. Malformed text or a value that would change the
 * world, the passwords or the limits ends the read and leaves the destination untouched. Milder
 * problems are warned about once and keep the default. Each read starts from a record filled with
 * 0x5a, so any field the loader writes or misses shows up in a byte comparison. Traces are checked
 * word for word, and allocations must all be returned.
 */
#include "server/sources/global/dedicated_server_application.h"
#include "server/sources/global/server_configuration.h"

#include "base/sources/global/string_utilities.h"
#include "dataschema/sources/global/reflection.h"
#include "gameframework_testsupport/sources/global/framework_test_support.h"
#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// The settings file on real files in a folder of the test's own.

namespace quor
{
    namespace
    {
        // The expected record for most cases: defaults plus the changes a case makes.
        Configuration makeDefaults()
        {
            Configuration configuration;
            DedicatedServerApplication::setDefaultConfiguration( &configuration );
            return configuration;
        }

        // Compares raw bytes, padding and the bytes after each string's terminator included.
        // Expected records must therefore match the loader's byte for byte, which is why they
        // start from defaults or from a zero fill.
        bool isSame( const Configuration& left, const Configuration& right )
        {
            return memcmp( &left, &right, sizeof( Configuration ) ) == 0;
        }

        // A record that differs from the defaults everywhere it is looked at.
        Configuration makeMarker()
        {
            Configuration configuration;
            // Every byte becomes 0x5a, so a field the loader forgets to set cannot equal its
            // default by chance.
            memset( &configuration, 0x5a, sizeof( configuration ) );
            configuration.basicServerData.name[ 0 ] = '\0';
            return configuration;
        }

        // Python's view of the JSON file: one "key=value" per line, nested keys joined by '.', in file order.
        std::string describeWithPython( const std::string& path )
        {
            // An independent JSON reader checks the written file. Each leaf is printed as dotted
            // key, '=', and its JSON form, in the order the keys appear, since Python dicts keep
            // insertion order. python3 must be on the path, and the file path is single-quoted for
            // the shell.
            return test::runCommand( "python3 -c \"import json, sys\n"
                                     "def walk(prefix, value):\n"
                                     "    if isinstance(value, dict):\n"
                                     "        for key, item in value.items(): walk(prefix + key + '.', item)\n"
                                     "    else: print(prefix[:-1] + '=' + json.dumps(value))\n"
                                     "walk('', json.load(open(sys.argv[1])))\" '" +
                                     path + "'" );
        }

        // The Python view of a default file. Only the administrators' password comes from the
        // argument, the users' and guests' passwords are empty, and the rights follow the order of
        // the rights array.
        std::string describeDefaults( const std::string& adminPassword )
        {
            std::string text = "basicServerData.name=\"Servername\"\n"
                               "basicServerData.ipv4=\"0.0.0.0\"\n"
                               "basicServerData.port=16365\n"
                               "basicServerData.saveFolderPath=\"./savedata\"\n"
                               "gameplayMode=\"Adventure\"\n"
                               "universeSize=\"Normal\"\n"
                               "universeId=0\n"
                               "hideConsoleWindow=false\n";
            const char* const rights[] = { "canLogin",
                                           "canKickPlayers",
                                           "canModifyWorld",
                                           "canInteractWithCraftingStations",
                                           "canInteractWithChests",
                                           "canInteractWithDecorativeStorage",
                                           "canInteractWithNPCs" };
            const struct
            {
                const char* pName;
                std::string password;
                bool kick;
                bool others;
            } groups[] = {
                { "admins", adminPassword, true, true }, { "users", "", false, true }, { "guests", "", false, false } };
            for( const auto& group : groups )
            {
                text += std::string( group.pName ) + ".credentials.password=\"" + group.password + "\"\n";
                for( const char* pRight : rights )
                {
                    // canKickPlayers is the one right that differs between admins and users, so it
                    // takes its own flag.
                    const bool value = isStringEqual( pRight, "canKickPlayers" ) ? group.kick : group.others;
                    text += std::string( group.pName ) + "." + pRight + "=" + ( value ? "true" : "false" ) + "\n";
                }
            }
            // The analytics strings and the gift list URL are empty by default and come last in
            // the file.
            return text + "analytics.collectorUrl=\"\"\nanalytics.environmentKey=\"\"\n"
                          "giftListUrl=\"\"\n";
        }

        using test::contains;

        // A settings file holding the text, in a folder of its own, read over a marker record: whether it was read,
        // the record, what was traced and the allocator's live count afterwards.
        struct SettingsRead
        {
            // Declaration order matters: path is built from folder, and configuration is copied
            // from before, and members are initialised in the order they are declared.
            test::TempFolder folder;
            std::string path = folder / "server_config.json";
            const Configuration before = makeMarker();
            Configuration configuration = before;
            bool loaded = false;
            std::vector< test::TraceRecorder::Text > texts;
            size_t liveAllocations = 0u;

            // All work happens in the constructor. The recorder and allocator live only there, so
            // the texts and the live count are copied out before those objects are destroyed.
            explicit SettingsRead( const std::string& text )
            {
                test::writeTextFile( path, text );
                // As an operator keeps a file with passwords: the warning about one others can read has its own test.
                chmod( path.c_str(), 0600 );
                test::RecordingAllocator allocator;
                test::TraceRecorder recorder;
                // The three-argument call is the default-path form; the operator-named form with a
                // fourth argument is tested separately.
                loaded = DedicatedServerApplication::loadConfiguration( &allocator, &configuration, path.c_str() );
                texts = recorder.texts;
                liveAllocations = allocator.getLiveCount();
            }

            // The texts that start with the prefix, in order.
            std::vector< std::string > withPrefix( const std::string& prefix ) const
            {
                std::vector< std::string > found;
                for( const test::TraceRecorder::Text& entry : texts )
                {
                    // Matches only texts that begin with the prefix; a text shorter than the
                    // prefix compares unequal.
                    if( entry.text.compare( 0u, prefix.size(), prefix ) == 0 )
                    {
                        found.push_back( entry.text );
                    }
                }
                return found;
            }
        };

        // A settings file that is there but cannot be read ends the read with its path and the reason: the
        // defaults, the built-in administrators' password among them, would hide the operator's settings.
        void expectUnreadableFileEndsTheRead( const std::string& path, const std::string& reason )
        {
            test::RecordingAllocator allocator;
            const Configuration before = makeMarker();
            Configuration configuration = before;
            test::TraceRecorder recorder;
            // The read fails before changing anything: the marker survives byte for byte, exactly
            // one error is traced with the path and the system's reason, and nothing stays
            // allocated.
            EXPECT_FALSE( DedicatedServerApplication::loadConfiguration( &allocator, &configuration, path.c_str() ) );
            EXPECT_TRUE( isSame( before, configuration ) );
            ASSERT_EQ( 1u, recorder.texts.size() );
            EXPECT_EQ( TraceLevel_Error, recorder.texts[ 0 ].level );
            EXPECT_EQ( "[vi_dezorurad_uzeduz] Could not read the settings file '" + path + "': " + reason + "\n",
                       recorder.texts[ 0 ].text );
            EXPECT_EQ( 0u, allocator.getLiveCount() );
        }
    }  // namespace

    TEST( ServerConfiguration, TypesCarryTheirSignatures )
    {
        struct Case
        {
            const ReflectionType* pType;
            uint32_t signature;
            const char* pName;
        };
        // Each type must carry the fixed signature, and looking that signature up must return the
        // very same type object, so the type and the lookup table agree.
        const Case cases[] = {
            { getReflectionType< Configuration >(), 0x26A93D07u, "Configuration" },
            { getReflectionType< BasicServerData >(), 0xF836E3D6u, "BasicServerData" },
            { getReflectionType< GroupSettings >(), 0x4E2E2729u, "GroupSettings" },
            { getReflectionType< Credentials >(), 0xE05ABC05u, "Credentials" },
            { getReflectionType< GameplayMode >(), 0x1A84D7E7u, "GameplayMode" },
            { getReflectionType< UniverseSize >(), 0x30BF3826u, "UniverseSize" },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            EXPECT_EQ( entry.signature, entry.pType->signatureCrc );
            EXPECT_EQ( entry.pType, findReflectionTypeByHash( entry.signature ) );
            EXPECT_STREQ( entry.pName, entry.pType->pName );
        }
    }

    TEST( ServerConfiguration, DefaultsAreTheTablesAndNothingElse )
    {
        // Starting from the marker, any byte the defaults leave unset keeps 0x5a and fails the
        // comparison with the zero-filled expected record.
        Configuration configuration = makeMarker();
        DedicatedServerApplication::setDefaultConfiguration( &configuration );
        Configuration expected;
        // The zero fill makes unnamed fields, padding and string tails zero, so
        // setDefaultConfiguration must clear all of them too.
        memset( &expected, 0, sizeof( expected ) );
        strcpy( expected.basicServerData.name, "Servername" );
        strcpy( expected.basicServerData.ipv4, "0.0.0.0" );
        expected.basicServerData.port = 16365u;
        strcpy( expected.basicServerData.saveFolderPath, "./savedata" );
        expected.gameplayMode = GameplayMode_Adventure;
        expected.universeSize = UniverseSize_Normal;
        strcpy( expected.admins.credentials.password, "owner_login_code_set_by_you1" );
        // Admins and users share the same rights apart from kicking, which only admins get. Guests
        // stay all false from the zero fill.
        for( GroupSettings* pGroup : { &expected.admins, &expected.users } )
        {
            pGroup->canLogin = true;
            pGroup->canModifyWorld = true;
            pGroup->canInteractWithCraftingStations = true;
            pGroup->canInteractWithChests = true;
            pGroup->canInteractWithDecorativeStorage = true;
            pGroup->canInteractWithNPCs = true;
        }
        expected.admins.canKickPlayers = true;
        // No gift list by default: nothing is fetched until the operator names one.
        expected.giftListUrl[ 0 ] = '\0';
        EXPECT_TRUE( isSame( expected, configuration ) );
    }

    TEST( ServerConfiguration, AFirstStartWritesThePrettyDefaultsForTheOwnerOnly )
    {
        test::TempFolder folder;
        const std::string path = folder / "server_config.json";
        test::RecordingAllocator allocator;
        Configuration configuration = makeMarker();
        {
            test::TraceRecorder recorder;
            // The file does not exist yet, so this read creates it and still succeeds.
            ASSERT_TRUE( DedicatedServerApplication::loadConfiguration( &allocator, &configuration, path.c_str() ) );
            // The built-in administrators' password is in force and the users need none: each said once, with the
            // file to change, without showing the password.
            ASSERT_EQ( 2u, recorder.texts.size() );
            EXPECT_TRUE( contains( recorder.texts[ 0 ].text, "The administrators' password is the built-in one" ) );
            EXPECT_TRUE( contains( recorder.texts[ 1 ].text, "The group 'users' may change the world" ) );
            for( const test::TraceRecorder::Text& text : recorder.texts )
            {
                EXPECT_EQ( TraceLevel_Warning, text.level );
                EXPECT_TRUE( contains( text.text, path ) );
                // The warnings name the file to edit but never the built-in password itself.
                EXPECT_FALSE( contains( text.text, BuiltInAdministratorPassword ) );
            }
        }
        EXPECT_TRUE( isSame( makeDefaults(), configuration ) );

        const std::string text = test::readTextFile( path );
        // The file is indented with tabs and a newline follows each opening brace, as the first
        // three lines show.
        const std::string head = "{\n\t\"basicServerData\": {\n\t\t\"name\": \"Servername\",\n";
        EXPECT_EQ( head, text.substr( 0u, head.size() ) );
        // The text ends at the closing brace, with no final line break.
        EXPECT_EQ( '}', text.back() ) << "no line break at the end";
        EXPECT_EQ( describeDefaults( BuiltInAdministratorPassword ), describeWithPython( path ) );
        // No temporary file is left beside the settings file once it is written.
        EXPECT_FALSE( test::pathExists( path + ".tmp" ) );
        struct stat status;
        ASSERT_EQ( 0, stat( path.c_str(), &status ) );
        // Only the owner may read and write, because the file holds the passwords.
        EXPECT_EQ( mode_t( S_IRUSR | S_IWUSR ), status.st_mode & 0777 ) << "the file holds the passwords";

        // The next start reads the same.
        Configuration again = makeMarker();
        // A second read of the written file must produce the same record as the first start.
        ASSERT_TRUE( DedicatedServerApplication::loadConfiguration( &allocator, &again, path.c_str() ) );
        EXPECT_TRUE( isSame( configuration, again ) );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    TEST( ServerConfiguration, FilesAreReadOverTheDefaults )
    {
        struct Case
        {
            const char* pLabel;
            std::string text;
            void ( *expect )( Configuration* );
        };
        // 127 characters is the longest name that fits, given the 127-byte limit checked further
        // down.
        const std::string longestName( 127u, 'n' );
        // Each case applies its changes to the defaults. Values absent from the text keep their
        // defaults, whatever the marker held before.
        const Case cases[] = {
            { "only a port", "{\"basicServerData\":{\"port\":16000}}",
              []( Configuration* p ) { p->basicServerData.port = 16000u; } },
            { "universe 4 stays", "{\"universeId\":4}", []( Configuration* p ) { p->universeId = 4u; } },
            { "a name of 127 characters is whole",
              "{\"basicServerData\":{\"name\":\"" + longestName + "\",\"port\":1}}",
              []( Configuration* p )
              {
                  // Writing 127 bytes and a terminator fills the whole field, so a name cut by one
                  // character would fail the comparison.
                  memset( p->basicServerData.name, 'n', 127u );
                  p->basicServerData.name[ 127 ] = '\0';
                  p->basicServerData.port = 1u;
              } },
            { "enums by name and number, unknown keys ignored",
              "{\"gameplayMode\":\"Creative\",\"universeSize\":4,\"more\":[1,{}],\"hideConsoleWindow\":true}",
              []( Configuration* p )
              {
                  p->gameplayMode = GameplayMode_Creative;
                  p->universeSize = UniverseSize_XXLarge;
                  p->hideConsoleWindow = true;
              } },
            { "groups", "{\"guests\":{\"credentials\":{\"password\":\"g\"},\"canLogin\":true}}",
              []( Configuration* p )
              {
                  strcpy( p->guests.credentials.password, "g" );
                  p->guests.canLogin = true;
              } },
            { "the analytics collector",
              "{\"analytics\":{\"collectorUrl\":\"https://collector.test\",\"environmentKey\":\"k1\"}}",
              []( Configuration* p )
              {
                  strcpy( p->analytics.collectorUrl, "https://collector.test" );
                  strcpy( p->analytics.environmentKey, "k1" );
              } },
            { "the gift list", "{\"giftListUrl\":\"http://127.0.0.1:8080/ingame/gift.json#http://127.0.0.1:1/g\"}",
              []( Configuration* p )
              {
                  memset( p->giftListUrl, 0, sizeof( p->giftListUrl ) );
                  strcpy( p->giftListUrl, "http://127.0.0.1:8080/ingame/gift.json#http://127.0.0.1:1/g" );
              } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pLabel );
            test::TempFolder folder;
            const std::string path = folder / "server_config.json";
            test::writeTextFile( path, entry.text );
            test::RecordingAllocator allocator;
            Configuration configuration = makeMarker();
            EXPECT_TRUE( DedicatedServerApplication::loadConfiguration( &allocator, &configuration, path.c_str() ) );
            Configuration expected = makeDefaults();
            entry.expect( &expected );
            EXPECT_TRUE( isSame( expected, configuration ) );
            // A file that already exists is only read, never rewritten, even with defaults it does
            // not mention.
            EXPECT_EQ( entry.text, test::readTextFile( path ) ) << "an existing file is never written";
            EXPECT_EQ( 0u, allocator.getLiveCount() );
        }
    }

    TEST( ServerConfiguration, MalformedFilesFailAndStayAsTheyAre )
    {
        struct Case
        {
            std::string text;
            std::string reason;  // after "The settings file '<path>' "
        };
        // Positions as Python's json module names them for the same texts.
        const Case cases[] = {
            { "{ \"universeId\": 9, ",
              "is not valid JSON at line 1, column 20: the text ends before its objects and arrays are closed" },
            { "", "is not valid JSON at line 1, column 1: the text is empty" },
            { "not json", "is not valid JSON at line 1, column 1: an unexpected token" },
            { "{\n\t\"admins\": {\n\t\t\"canLogin\": true\n\t\t\"canKickPlayers\": true\n\t}\n}",
              "is not valid JSON at line 4, column 3: an unexpected token" },
            { "{\"universeId\": 2,\n}", "is not valid JSON at line 2, column 1: a trailing comma" },
            { "{\"basicServerData\": {\"name\": \"Named}}",
              "is not valid JSON at line 1, column 30: an unterminated string" },
            { "\xef\xbb\xbf{\"universeId\": 2}",
              "is not valid JSON at line 1, column 1: a byte-order mark before the text" },
            { "{\"universeId\": 2}\n}", "is not valid JSON at line 2, column 1: text after the end" },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.text );
            const SettingsRead read( entry.text );
            EXPECT_FALSE( read.loaded );
            EXPECT_TRUE( isSame( read.before, read.configuration ) ) << "the destination is not changed";
            // For malformed JSON the generic parse failure is traced first and the message with
            // the file, line and column second.
            ASSERT_EQ( 2u, read.texts.size() );
            EXPECT_EQ( TraceLevel_Error, read.texts[ 0 ].level );
            EXPECT_EQ( "Failed to parse configuration File\n", read.texts[ 0 ].text );
            EXPECT_EQ( TraceLevel_Error, read.texts[ 1 ].level );
            EXPECT_EQ( "[vi_dezorurad_uzeduz] The settings file '" + read.path + "' " + entry.reason + "\n",
                       read.texts[ 1 ].text );
            EXPECT_EQ( entry.text, test::readTextFile( read.path ) );
            EXPECT_EQ( 0u, read.liveAllocations );
        }
    }

    TEST( ServerConfiguration, EachSettingThatCannotBeUsedIsReportedOnceAndKeepsItsDefault )
    {
        struct Case
        {
            const char* pText;
            std::string warning;  // after "The settings file '<path>' "; empty: none
            void ( *expect )( Configuration* );
        };
        // Accepted forms: 1.7001e4 is the whole number 17001, "Max" names XXLarge, and "Workshop"
        // and 0 are valid as they are. A wrong type keeps the default with one warning. An unknown
        // key, nested or not, is named with its dotted path and ignored while the rest is still
        // read.
        const Case cases[] = {
            { "{\"basicServerData\": {\"port\": 1.7001e4}}", "",
              []( Configuration* p ) { p->basicServerData.port = 17001u; } },
            { "{\"universeSize\": \"Max\"}", "", []( Configuration* p ) { p->universeSize = UniverseSize_XXLarge; } },
            { "{\"universeSize\": 0}", "", []( Configuration* p ) { p->universeSize = UniverseSize_Small; } },
            { "{\"gameplayMode\": \"Workshop\"}", "", []( Configuration* p ) { p->gameplayMode = GameplayMode_Workshop; } },
            { "{\"hideConsoleWindow\": 1}",
              "has 'hideConsoleWindow' that is not true or false; the setting keeps its default", nullptr },
            { "{\"basicServerData\": {\"name\": 5}}",
              "has 'basicServerData.name' that is not a text; the setting keeps its default", nullptr },
            { "{\"prot\": 17001, \"universeId\": 2}", "has 'prot', which is no setting; it is ignored",
              []( Configuration* p ) { p->universeId = 2u; } },
            { "{\"basicServerData\": {\"prot\": 1}}", "has 'basicServerData.prot', which is no setting; it is ignored",
              nullptr },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pText );
            test::TempFolder folder;
            const std::string path = folder / "server_config.json";
            test::writeTextFile( path, entry.pText );
            test::RecordingAllocator allocator;
            Configuration configuration = makeMarker();
            test::TraceRecorder recorder;
            ASSERT_TRUE( DedicatedServerApplication::loadConfiguration( &allocator, &configuration, path.c_str() ) );
            Configuration expected = makeDefaults();
            // A null expect means the whole record keeps its defaults.
            if( entry.expect != nullptr )
            {
                entry.expect( &expected );
            }
            EXPECT_TRUE( isSame( expected, configuration ) );
            std::vector< std::string > warnings;
            for( const test::TraceRecorder::Text& text : recorder.texts )
            {
                // The reminders of every start, with tests of their own.
                if( !contains( text.text, "password is the built-in one" ) &&
                    !contains( text.text, "may change the world and needs no password" ) &&
                    !contains( text.text, "can be read by other users" ) )
                {
                    EXPECT_EQ( TraceLevel_Warning, text.level );
                    warnings.push_back( text.text );
                }
                EXPECT_FALSE( contains( text.text, "1234567" ) );
            }
            if( entry.warning.empty() )
            {
                // The streamed text shows the first unexpected warning when there is one.
                EXPECT_TRUE( warnings.empty() ) << ( warnings.empty() ? "" : warnings[ 0 ] );
            }
            else
            {
                // Exactly one warning per bad setting: a warning repeated or added would make the
                // vectors differ.
                EXPECT_EQ( std::vector< std::string >{ "[vi_dezorurad_uzeduz] The settings file '" + path + "' " +
                                                       entry.warning + "\n" },
                           warnings );
            }
            EXPECT_EQ( 0u, allocator.getLiveCount() );
        }
    }

    TEST( ServerConfiguration, AFileThatIsThereButCannotBeReadEndsTheRead )
    {
        // A folder where the file should be.
        test::TempFolder folder;
        const std::string path = folder / "server_config.json";
        // create_directories makes a folder at the file's path, so the file exists but cannot be
        // read as one.
        std::filesystem::create_directories( path );
        expectUnreadableFileEndsTheRead( path, "it is a folder" );
    }

    TEST( ServerConfiguration, AFileThatCannotBeCreatedIsReportedAndEndsTheReadWhenNamed )
    {
        test::TempFolder folder;
        // The parent folder is never created, so the default file cannot be made there.
        const std::string path = folder / "missing/server_config.json";
        {
            // The default file in a folder where it cannot be made: said with path and reason, the defaults serve,
            // and the operator is not sent to a file that does not exist to set a password.
            test::RecordingAllocator allocator;
            Configuration configuration = makeMarker();
            test::TraceRecorder recorder;
            // For the default path the failure to create is only reported and the defaults are
            // used. The password hint is not shown because it would point at a file that was never
            // made.
            ASSERT_TRUE( DedicatedServerApplication::loadConfiguration( &allocator, &configuration, path.c_str() ) );
            EXPECT_TRUE( isSame( makeDefaults(), configuration ) );
            EXPECT_TRUE( recorder.contains( "[vi_dezorurad_uzeduz] Could not create the settings file '" + path +
                                            "' (no such file or directory); using the defaults\n" ) );
            EXPECT_FALSE( recorder.contains( "set your own in '" + path + "'" ) );
        }
        {
            // Named by the operator: most likely a typo, which ends the read.
            test::RecordingAllocator allocator;
            const Configuration before = makeMarker();
            Configuration configuration = before;
            test::TraceRecorder recorder;
            // The fourth argument marks the path as given with -config. The same failure then ends
            // the read and leaves the marker untouched.
            EXPECT_FALSE(
                DedicatedServerApplication::loadConfiguration( &allocator, &configuration, path.c_str(), true ) );
            EXPECT_TRUE( isSame( before, configuration ) );
            EXPECT_TRUE( recorder.contains( "[vi_dezorurad_uzeduz] Could not create the settings file '" + path +
                                            "' given with -config: no such file or directory\n" ) );
        }
        // Neither read created the file or its folder.
        EXPECT_FALSE( test::pathExists( path ) );
    }

    TEST( ServerConfigurationDeathTest, ANewFileThatCannotBeWrittenNamesPathAndReason )
    {
        // A disk that fills up while the file is written: here a limit on the size of files.
        test::TempFolder folder;
        const std::string path = folder / "server_config.json";
        const auto writeUnderLimit = [ &path ]
        {
            // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of
            // killing the process.
            signal( SIGXFSZ, SIG_IGN );
            rlimit limit = {};
            getrlimit( RLIMIT_FSIZE, &limit );
            const rlimit previous = limit;
            // A 64-byte limit is far smaller than the default file, so the write fails partway.
            limit.rlim_cur = 64u;
            setrlimit( RLIMIT_FSIZE, &limit );
            test::RecordingAllocator allocator;
            Configuration configuration = makeMarker();
            test::TraceRecorder recorder;
            const bool loaded =
                DedicatedServerApplication::loadConfiguration( &allocator, &configuration, path.c_str() );
            // The test framework hands what follows to the parent through a file.
            setrlimit( RLIMIT_FSIZE, &previous );
            for( const test::TraceRecorder::Text& text : recorder.texts )
            {
                fprintf( stderr, "%s", text.text.c_str() );
            }
            // Without exit handlers: the child shares what the test process set up.
            _exit( loaded ? 0 : 1 );
        };
        // The child must exit with 1 (read failed), and stderr must start with the generic failure
        // followed by the path. The brackets are escaped because the third argument is a regular
        // expression.
        EXPECT_EXIT( writeUnderLimit(), testing::ExitedWithCode( 1 ),
                     "Failed to write new configuration File\n\\[vi_dezorurad_uzeduz\\] Could not write the "
                     "settings file '" +
                         path + "': " );
        // Neither the settings file nor any temporary file may remain after the failed write.
        EXPECT_FALSE( test::pathExists( path ) ) << "never a part of a file";
        EXPECT_TRUE( std::filesystem::is_empty( folder.path() ) ) << "nor a temporary one";
    }

    TEST( ServerConfiguration, AFileThatCannotBeOpenedEndsTheRead )
    {
        // Running as root, chmod 0 would not stop the read, so the test cannot provoke the error
        // there.
        if( geteuid() == 0 )
        {
            GTEST_SKIP() << "the superuser opens every file";
        }
        test::TempFolder folder;
        const std::string path = folder / "server_config.json";
        test::writeTextFile( path, "{\"universeId\":3}" );
        // Mode 0 leaves the file existing but unopenable.
        ASSERT_EQ( 0, chmod( path.c_str(), 0 ) );
        expectUnreadableFileEndsTheRead( path, "permission denied" );
    }

    TEST( ServerConfiguration, TheBuiltInAdministratorPasswordIsReportedWithoutShowingIt )
    {
        test::TempFolder folder;
        const std::string path = folder / "server_config.json";
        test::writeTextFile( path, "{\"users\":{\"credentials\":{\"password\":\"secret-users\"}}}" );
        // Giving users a password and owner-only access silences the other warnings, so the single
        // trace is the administrators' one.
        ASSERT_EQ( 0, chmod( path.c_str(), 0600 ) );
        test::RecordingAllocator allocator;
        Configuration configuration = makeMarker();
        test::TraceRecorder recorder;
        ASSERT_TRUE( DedicatedServerApplication::loadConfiguration( &allocator, &configuration, path.c_str() ) );
        EXPECT_STREQ( "owner_login_code_set_by_you1", configuration.admins.credentials.password );
        ASSERT_EQ( 1u, recorder.texts.size() );
        EXPECT_EQ( TraceLevel_Warning, recorder.texts[ 0 ].level );
        EXPECT_TRUE( contains( recorder.texts[ 0 ].text, path ) );
        // Neither the built-in password nor the users' password from the file appears in the
        // warning.
        EXPECT_FALSE( contains( recorder.texts[ 0 ].text, "owner_login_code_set_by_you1" ) );
        EXPECT_FALSE( contains( recorder.texts[ 0 ].text, "secret-users" ) );
    }

    // The universe number chooses the world that is served. A whole number above the highest universe serves the
    // highest, said in one warning with the number written; anything else that is not a whole number from 0 to 4 ends
    // the read naming the member, where keeping the default or cutting the number would serve another world.
    TEST( ServerConfiguration, AUniverseNumberAboveTheHighestServesTheHighestAndOneThatCannotBeReadEndsTheRead )
    {
        // The table is traced: "2e0" and "3.0" are whole numbers and accepted. "2e1" is 20 and the
        // 30-digit number is beyond every integer type, yet both are whole and above 4, so
        // universe 4 is served with a warning. Negatives, fractions, strings, booleans, null,
        // objects and arrays end the read.
        const int Ends = -1;
        const struct
        {
            const char* pValue;
            int universeId;  // Ends: the read ends
            bool above;      // above the highest: the highest is served, with a warning
        } cases[] = {
            { "0", 0, false },       { "4", 4, false },      { "3", 3, false },     { "2e0", 2, false },
            { "3.0", 3, false },     { "5", 4, true },       { "9", 4, true },      { "255", 4, true },
            { "300", 4, true },      { "2e1", 4, true },     { "123456789012345678901234567890", 4, true },
            { "-1", Ends, false },   { "-0.5", Ends, false }, { "2.5", Ends, false }, { "9.5", Ends, false },
            { "\"3\"", Ends, false }, { "\"9\"", Ends, false }, { "true", Ends, false }, { "null", Ends, false },
            { "{}", Ends, false },   { "[3]", Ends, false },
        };
        for( const auto& entry : cases )
        {
            SCOPED_TRACE( entry.pValue );
            // gameplayMode 1 is read along with the universe number, so a successful read must
            // also have taken Creative from the same file.
            const SettingsRead read( std::string( "{\"universeId\": " ) + entry.pValue + ", \"gameplayMode\": 1}" );
            EXPECT_EQ( 0u, read.liveAllocations );
            if( entry.universeId != Ends )
            {
                ASSERT_TRUE( read.loaded );
                Configuration expected = makeDefaults();
                expected.universeId = uint8_t( entry.universeId );
                expected.gameplayMode = GameplayMode_Creative;
                EXPECT_TRUE( isSame( expected, read.configuration ) );
                std::vector< test::TraceRecorder::Text > said;
                for( const test::TraceRecorder::Text& text : read.texts )
                {
                    // Keeps only the traces about a setting in this file, leaving out the
                    // every-start reminders.
                    if( contains( text.text, "The settings file '" + read.path + "' has" ) )
                    {
                        said.push_back( text );
                    }
                }
                if( !entry.above )
                {
                    EXPECT_TRUE( said.empty() );
                    continue;
                }
                ASSERT_EQ( 1u, said.size() );
                EXPECT_EQ( TraceLevel_Warning, said[ 0 ].level );
                // The warning repeats the value exactly as written in the file, "2e1" or the 30
                // digits included, not the converted number.
                EXPECT_EQ( "[vi_dezorurad_uzeduz] The settings file '" + read.path + "' has 'universeId' " +
                               entry.pValue + ", above the highest universe: the server serves universe 4\n",
                           said[ 0 ].text );
                continue;
            }
            EXPECT_FALSE( read.loaded );
            EXPECT_TRUE( isSame( read.before, read.configuration ) ) << "the destination is not changed";
            // Unlike malformed JSON, here the specific error comes first and the generic parse
            // failure second.
            ASSERT_EQ( 2u, read.texts.size() );
            EXPECT_EQ( TraceLevel_Error, read.texts[ 0 ].level );
            EXPECT_EQ( "[vi_dezorurad_uzeduz] The settings file '" + read.path +
                           "' has 'universeId' that is not a whole number from 0 to 4: the server would serve a "
                           "universe the operator did not choose\n",
                       read.texts[ 0 ].text );
            EXPECT_EQ( "Failed to parse configuration File\n", read.texts[ 1 ].text );
        }
    }

    // A file that holds an array of settings ends the read: every setting would keep its default.
    TEST( ServerConfiguration, AFileThatHoldsAnArrayOfSettingsEndsTheRead )
    {
        // Both a non-empty and an empty array are refused, with the configuration left as it was.
        for( const char* pText : { "[{\"universeId\": 2}]", "[]" } )
        {
            SCOPED_TRACE( pText );
            const SettingsRead read( pText );
            EXPECT_FALSE( read.loaded );
            EXPECT_TRUE( isSame( read.before, read.configuration ) );
            ASSERT_EQ( 2u, read.texts.size() );
            EXPECT_EQ( TraceLevel_Error, read.texts[ 0 ].level );
            EXPECT_EQ( "[vi_dezorurad_uzeduz] The settings file '" + read.path +
                           "' holds an array, not an object of settings: every setting would keep its default, the "
                           "universe, the save folder and the groups' rights among them\n",
                       read.texts[ 0 ].text );
            EXPECT_EQ( "Failed to parse configuration File\n", read.texts[ 1 ].text );
            EXPECT_EQ( 0u, read.liveAllocations );
        }
    }

    TEST( ServerConfiguration, APortAboveTheFixedPortsIsKeptAndNamedWithItsLimit )
    {
        // 50000 is the limit itself and is accepted silently. Above it the port is still kept, and
        // one warning names the port and the limit.
        for( const uint16_t port : { uint16_t( 50000u ), uint16_t( 50001u ), uint16_t( 60000u ) } )
        {
            SCOPED_TRACE( port );
            const SettingsRead read( "{\"basicServerData\": {\"port\": " + std::to_string( port ) + "}}" );
            ASSERT_TRUE( read.loaded );
            EXPECT_EQ( port, read.configuration.basicServerData.port );
            const std::string warning = "[vi_dezorurad_uzeduz] The settings file '" + read.path +
                                        "' has 'basicServerData.port' " + std::to_string( port ) +
                                        ", above its limit of 50000: the server listens on a port that the system "
                                        "picks, named in the trace\n";
            // An empty vector for 50000 means no message about the settings file at all.
            EXPECT_EQ( port > 50000u ? std::vector< std::string >{ warning } : std::vector< std::string >{},
                       read.withPrefix( "[vi_dezorurad_uzeduz] The settings file '" ) );
        }
    }

    TEST( ServerConfiguration, ATextLongerThanItsSettingIsNamedWithItsLimitAndEndsTheRead )
    {
        struct Case
        {
            std::string text;
            std::string setting;
            uint32_t limit;
        };
        const std::string secret( 64u, 's' );
        // Limits in bytes: name 127, ipv4 15, password 63, giftListUrl 1023. Each over-long text
        // ends the read; 128 characters is one over the name's limit.
        const Case cases[] = {
            { "{\"basicServerData\": {\"name\": \"" + std::string( 128u, 'n' ) + "\"}}", "basicServerData.name", 127u },
            { "{\"basicServerData\": {\"name\": \"" + std::string( 200u, 'n' ) + "\"}}", "basicServerData.name", 127u },
            { "{\"basicServerData\": {\"ipv4\": \"192.168.100.100.1\"}}", "basicServerData.ipv4", 15u },
            { "{\"admins\": {\"credentials\": {\"password\": \"" + secret + "\"}}}", "admins.credentials.password",
              63u },
            { "{\"giftListUrl\": \"" + std::string( 1024u, 'u' ) + "\"}", "giftListUrl", 1023u },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.setting );
            const SettingsRead read( entry.text );
            EXPECT_FALSE( read.loaded );
            EXPECT_TRUE( isSame( read.before, read.configuration ) ) << "the destination is not changed";
            ASSERT_EQ( 2u, read.texts.size() );
            EXPECT_EQ( TraceLevel_Error, read.texts[ 0 ].level );
            EXPECT_EQ( "[vi_dezorurad_uzeduz] The settings file '" + read.path + "' has '" + entry.setting +
                           "' longer than its limit of " + std::to_string( entry.limit ) + " bytes\n",
                       read.texts[ 0 ].text );
            EXPECT_EQ( "Failed to parse configuration File\n", read.texts[ 1 ].text );
            for( const test::TraceRecorder::Text& text : read.texts )
            {
                // No trace may contain the over-long password, even though it is the value that
                // was refused.
                EXPECT_FALSE( contains( text.text, secret ) ) << "a password is never shown";
            }
            EXPECT_EQ( 0u, read.liveAllocations );
        }
    }

    // A universe keeps its mode and size for good once it is made: a value no universe can have ends the read,
    // naming the member and the values it takes, where keeping the default would make the wrong universe unseen.
    TEST( ServerConfiguration, AGameplayModeOrUniverseSizeNoUniverseCanHaveEndsTheRead )
    {
        const std::string sizes = "one of \"Small\", \"Normal\", \"Large\", \"XLarge\", \"XXLarge\"";
        const std::string modes = "one of \"Adventure\", \"Creative\", \"Workshop\"";
        struct Case
        {
            const char* pText;
            const char* pMember;
            const std::string& allowed;
        };
        // Names must match exactly ("small" is refused), and numbers must fall in range:
        // universeSize takes 0 to 4, gameplayMode is refused at 3 and 7. null, objects, fractions
        // and booleans are refused alike.
        const Case cases[] = {
            { "{\"universeSize\": \"Count\"}", "universeSize", sizes },
            { "{\"universeSize\": 5}", "universeSize", sizes },
            { "{\"universeSize\": -1}", "universeSize", sizes },
            { "{\"universeSize\": 1.5}", "universeSize", sizes },
            { "{\"universeSize\": \"small\"}", "universeSize", sizes },
            { "{\"universeSize\": null}", "universeSize", sizes },
            { "{\"universeSize\": {\"Normal\": 1}}", "universeSize", sizes },
            { "{\"gameplayMode\": \"Bogus\"}", "gameplayMode", modes },
            { "{\"gameplayMode\": 7}", "gameplayMode", modes },
            { "{\"gameplayMode\": 3}", "gameplayMode", modes },
            { "{\"gameplayMode\": true}", "gameplayMode", modes },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pText );
            const SettingsRead read( entry.pText );
            EXPECT_FALSE( read.loaded );
            EXPECT_TRUE( isSame( read.before, read.configuration ) ) << "the destination is not changed";
            ASSERT_EQ( 2u, read.texts.size() );
            EXPECT_EQ( TraceLevel_Error, read.texts[ 0 ].level );
            EXPECT_EQ( "[vi_dezorurad_uzeduz] The settings file '" + read.path + "' has '" + entry.pMember +
                           "' that is not " + entry.allowed + ": no universe can be made or played with another\n",
                       read.texts[ 0 ].text );
            EXPECT_EQ( "Failed to parse configuration File\n", read.texts[ 1 ].text );
            EXPECT_EQ( 0u, read.liveAllocations );
        }
    }

    // A password that is not a text ends the read naming the member, never the value: ignored, it would leave the
    // group without a password or the administrators on the public default.
    TEST( ServerConfiguration, APasswordOfTheWrongTypeEndsTheRead )
    {
        struct Case
        {
            const char* pText;
            const char* pMember;
        };
        // The last case has a text where the credentials object should be, so the member named is
        // users.credentials.
        const Case cases[] = {
            { "{\"admins\": {\"credentials\": {\"password\": 8675309}}}", "admins.credentials.password" },
            { "{\"users\": {\"credentials\": {\"password\": true}}}", "users.credentials.password" },
            { "{\"guests\": {\"credentials\": {\"password\": [\"8675309\"]}}}", "guests.credentials.password" },
            { "{\"users\": {\"credentials\": \"8675309\"}}", "users.credentials" },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pText );
            const SettingsRead read( entry.pText );
            EXPECT_FALSE( read.loaded );
            EXPECT_TRUE( isSame( read.before, read.configuration ) );
            ASSERT_FALSE( read.texts.empty() );
            EXPECT_EQ( TraceLevel_Error, read.texts[ 0 ].level );
            // find must return 0: the message begins with the path and member, and what the member
            // should have been follows.
            EXPECT_EQ( 0u, read.texts[ 0 ].text.find( "[vi_dezorurad_uzeduz] The settings file '" + read.path +
                                                      "' has '" + entry.pMember + "' that is not " ) )
                << read.texts[ 0 ].text;
            for( const test::TraceRecorder::Text& text : read.texts )
            {
                EXPECT_FALSE( contains( text.text, "8675309" ) ) << "a password is never shown";
            }
            EXPECT_EQ( 0u, read.liveAllocations );
        }
    }

    // Each group that may change the world and needs no password is named at every read; so is a settings file that
    // others can read.
    TEST( ServerConfiguration, OpenGroupsAndAFileOthersCanReadAreWarnedAbout )
    {
        struct Case
        {
            const char* pText;
            std::vector< std::string > openGroups;
        };
        // The users group is open by default. A password, canModifyWorld off or canLogin off each
        // closes it. An empty admins password and guests given login and world rights open those
        // groups too, reported in the order admins, users, guests.
        const Case cases[] = {
            { "{}", { "users" } },
            { "{\"users\": {\"credentials\": {\"password\": \"u\"}}}", {} },
            { "{\"users\": {\"canModifyWorld\": false}}", {} },
            { "{\"users\": {\"canLogin\": false}}", {} },
            { "{\"admins\": {\"credentials\": {\"password\": \"\"}}, \"guests\": {\"canLogin\": true, "
              "\"canModifyWorld\": true}}",
              { "admins", "users", "guests" } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pText );
            const SettingsRead read( entry.pText );
            ASSERT_TRUE( read.loaded );
            const std::vector< std::string > warnings = read.withPrefix( "[vi_dezorurad_uzeduz] The group '" );
            ASSERT_EQ( entry.openGroups.size(), warnings.size() );
            for( size_t index = 0u; index < warnings.size(); ++index )
            {
                EXPECT_EQ( "[vi_dezorurad_uzeduz] The group '" + entry.openGroups[ index ] +
                               "' may change the world and needs no password: anyone who finds the server may build "
                               "and destroy; set '" +
                               entry.openGroups[ index ] + ".credentials.password' in '" + read.path +
                               "' or turn 'canModifyWorld' off\n",
                           warnings[ index ] );
            }
            // SettingsRead makes the file 0600, so no warning about other readers may appear.
            EXPECT_TRUE( read.withPrefix( "[vi_dezorurad_uzeduz] The settings file '" + read.path + "' holds" ).empty() );
        }

        // Mask 044 checks the group and other read bits: 0640 and 0604 warn, while 0600 and 0400
        // stay silent.
        for( const mode_t mode : { mode_t( 0640 ), mode_t( 0604 ), mode_t( 0600 ), mode_t( 0400 ) } )
        {
            SCOPED_TRACE( mode );
            test::TempFolder folder;
            const std::string path = folder / "server_config.json";
            test::writeTextFile( path, "{}" );
            ASSERT_EQ( 0, chmod( path.c_str(), mode ) );
            test::RecordingAllocator allocator;
            Configuration configuration = makeMarker();
            test::TraceRecorder recorder;
            ASSERT_TRUE( DedicatedServerApplication::loadConfiguration( &allocator, &configuration, path.c_str() ) );
            EXPECT_EQ( ( mode & 044 ) != 0,
                       recorder.contains( "[vi_dezorurad_uzeduz] The settings file '" + path +
                                          "' holds the groups' passwords and can be read by other users of this "
                                          "machine: make it readable by its owner only (chmod 600)\n" ) );
        }
    }

    // A pipe (or a socket or device) where the settings file should be is refused at once: reading it would wait
    // until something writes into it.
    TEST( ServerConfiguration, ASettingsFileThatIsNoRegularFileEndsTheRead )
    {
        test::TempFolder folder;
        const std::string path = folder / "server_config.json";
        // A named pipe at the path would block an ordinary read until something writes, so the
        // read has to refuse it without opening it for reading.
        ASSERT_EQ( 0, mkfifo( path.c_str(), 0600 ) );
        expectUnreadableFileEndsTheRead( path, "it is not a regular file (a pipe, socket or device)" );
    }
}  // namespace quor
