// The content tool as the build runs it: what it refuses and how it says so, and the same bytes on every run.
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // The build tree comes from QUOR_BINARY_DIR; without it the current directory is assumed,
        // which fits a run started from the build root.
        std::string getBinaryDir()
        {
            const char* pBinary = getenv( "QUOR_BINARY_DIR" );
            return pBinary != nullptr ? pBinary : ".";
        }

        // The source tree comes from QUOR_SOURCE_DIR, else the current directory; the determinism
        // test reads the game content and the package reader script from below it.
        std::string getSourceDir()
        {
            const char* pSource = getenv( "QUOR_SOURCE_DIR" );
            return pSource != nullptr ? pSource : ".";
        }

        // The tool's executable under the build tree; every run goes through the shell with this
        // path.
        std::string getToolPath() { return getBinaryDir() + "/code/local/tools/content_tool/content_tool"; }

        // One tool run as the tests judge it: its exit status and everything it traced to standard
        // error.
        struct ToolRun
        {
            // 0 on success and 1 on a refused build, as main returns, and 2 for a wrong argument
            // count; -1 when the process did not exit normally, for instance when a signal ended
            // it.
            int exitCode;
            std::string errors;
        };

        // Runs the tool on the folder; the package and its sections go to the output folder.
        ToolRun runTool( const std::string& contentFolder, const std::string& outputFolder )
        {
            // The tool writes its section files into this folder and expects it to exist, so it is
            // created first; the package file goes into the same folder.
            std::filesystem::create_directories( outputFolder );
            // Standard error is captured in this file inside the output folder and removed after
            // reading, so the folder holds only what the tool wrote, which the byte comparison of
            // two runs relies on.
            const std::string errors = outputFolder + "/errors.txt";
            // The tool's three arguments are the content folder, the package path
            // '<output>/server_core.rip' and the output folder as section folder; '2>' sends the
            // traces, which main routes to standard error, into the errors file.
            const int status = system( ( getToolPath() + " " + contentFolder + " " + outputFolder + "/server_core.rip " +
                                         outputFolder + " 2> " + errors )
                                           .c_str() );
            // system returns a wait status, which WIFEXITED and WEXITSTATUS decode; a run ended by
            // a signal reports -1, so it never counts as a success or as a refusal.
            ToolRun run{ WIFEXITED( status ) ? WEXITSTATUS( status ) : -1, test::readTextFile( errors ) };
            std::filesystem::remove( errors );
            return run;
        }

        // Runs the tool on a content folder holding the one source "set.json"; the output goes to the named folder.
        ToolRun runOnSource( const test::TempFolder& folder, const std::string& source, const char* pOutputName )
        {
            // Each call overwrites content/set.json, so the fault runs of one test share the
            // folder but each sees only its own text; the output subfolder keeps the valid run's
            // files apart from the faulty ones.
            std::filesystem::create_directories( folder / "content" );
            test::writeTextFile( folder / "content/set.json", source );
            return runTool( folder / "content", folder / pOutputName );
        }

        // Every file of the folder by name, with its bytes.
        std::vector< std::pair< std::string, std::string > > readFolder( const std::string& folder )
        {
            std::vector< std::pair< std::string, std::string > > files;
            // directory_iterator gives no fixed order and does not descend, so only the folder's
            // own files are read, and they are sorted below.
            for( const auto& entry : std::filesystem::directory_iterator( folder ) )
            {
                files.emplace_back( entry.path().filename().string(), test::readTextFile( entry.path().string() ) );
            }
            // Pairs sort by file name, then by bytes, so listings of two equal folders compare
            // equal element by element.
            std::sort( files.begin(), files.end() );
            return files;
        }

        // A small content set with a reference, a resource key, a bounded float, an enum and a fixed array.
        const char* const ValidSource = R"({ "resources": [
            { "name": "red", "type": "VXCC", "value": { "red": 1.0, "green": 0.0, "blue": 0.0 } },
            { "name": "universe", "type": "SIUV", "value": { "islandPlanetInfoPointers": [ "planet" ] } },
            { "name": "planet", "type": "IPLI", "value": { "planetId": 0, "clusterHandles": [ "cluster" ] } },
            { "name": "cluster", "type": "ICLS", "value": { "clusterId": 0,
              "islands": [ { "islandId": 0, "islandTemplateId": "Homeland", "islandThemeCRC": "meadow" } ] } },
            { "name": "registry", "type": "CCRR", "value": { "customizationColors": [
              { "customizationElementCRC": "red", "resourceRef": { "name": "red", "type": "VXCC" } } ] } },
            { "name": "ores", "type": "VXSO", "value": { "types": [ { "dropTableCrc": "copper" } ] } }
        ] })";

        std::string replace( std::string text, const std::string& from, const std::string& to )
        {
            // Only the first occurrence changes: in ValidSource '"red": 1.0' matches the colour's
            // value, while the resource named 'red' is written '"name": "red"'.
            const size_t position = text.find( from );
            // A pFrom the source lacks is reported as a test failure and the text comes back
            // unchanged, so a mistyped table entry cannot pass unnoticed as a run of the valid
            // source.
            EXPECT_NE( std::string::npos, position ) << from;
            return position == std::string::npos ? text : text.replace( position, from.size(), to );
        }
    }

    // The configurations of spawners, the inventory spawner, the world-event spawner, the interaction host and the
    // Basic BT Host are written by their types: names become their hashes, and what does not fit is refused by member.
    TEST( ContentTool, SpawnerInteractionAndBTHostConfigurationsAreWrittenByTheirTypesAndRefusedWhereTheyDoNotFit )
    {
        // Component 0 is the server base with no init data, so the five configurations under test
        // sit at components[1] to components[5], which is how the expected paths below index them.
        const char* const templateSource = R"({ "resources": [
            { "name": "camp", "type": "ETSR", "value": { "templateCRC": "camp", "components": [
              { "initDataTypeSignatureCrc": 3956883786, "instanceName": "Server Base" },
              { "initDataTypeSignatureCrc": 2732709445, "instanceName": "SpawnerComponent",
                "pInitData": { "entityPoolId": "wolves", "respawnOnGameplayEvent": "night", "isSaved": true } },
              { "initDataTypeSignatureCrc": 254129676, "instanceName": "ServerInventorySpawnerComponent",
                "pInitData": { "spawnPet": true, "spawnBackpack": false,
                               "tryToSpawnAroundBlockingIfSpawnPositionIsBlocked": true,
                               "preferredSpawnOffset": [ 1.0, 0.0, 2.0, 0.0 ] } },
              { "initDataTypeSignatureCrc": 2393162280, "instanceName": "ServerEventSpawnerComponent",
                "pInitData": { "events": [ { "eventId": "storm",
                                             "spawnes": [ { "entityTemplateCRC": "crow", "offset": [ 0.0, 3.0, 0.0, 0.0 ] } ] } ] } },
              { "initDataTypeSignatureCrc": 2195851900, "instanceName": "ServerInteractionComponent",
                "pInitData": { "interactionType": "open", "enableInteractionToggle": true, "oneShotInteraction": false } },
              { "initDataTypeSignatureCrc": 715342082, "instanceName": "Basic BT Host",
                "pInitData": { "btTree": null, "constInt0": 3, "constFloat1": 0.5, "constBool0": true,
                               "combatActions": [ { "name": "swing" } ], "startState": "closed",
                               "saveValueConfiguration": { "saveValueFlags": 33 } } } ] } }
        ] })";
        test::TempFolder folder;
        // The unchanged source must compile first; each fault then differs from a passing source
        // by one edit, so a refusal can be laid to that edit.
        const ToolRun valid = runOnSource( folder, templateSource, "valid" );
        ASSERT_EQ( 0, valid.exitCode ) << valid.errors;

        // Each fault swaps pFrom for pTo and expects pExpected in the traces. The numbers lie just
        // past a limit: -1 is below any unsigned value, and 4294967296 is 2^32, one more than the
        // largest 32-bit unsigned value.
        const struct
        {
            const char* pFrom;
            const char* pTo;
            const char* pExpected;  // part of the message, after "resource 'camp' (ETSR): "
        } faults[] = {
            { "\"isSaved\": true", "\"isSaved\": \"yes\"",
              "components[1].pInitData.isSaved: expected true or false, found a text" },
            { "\"entityPoolId\": \"wolves\"", "\"entityPool\": \"wolves\"",
              "components[1].pInitData: SpawnerComponent::InitData has no member 'entityPool'" },
            { "\"entityPoolId\": \"wolves\"", "\"entityPoolId\": -1",
              "components[1].pInitData.entityPoolId: -1 is out of the range of a 32-bit unsigned integer" },
            { "[ 1.0, 0.0, 2.0, 0.0 ]", "[ 1.0, 0.0, 2.0 ]",
              "components[2].pInitData.preferredSpawnOffset: expected an array of 4 numbers" },
            { "\"entityTemplateCRC\": \"crow\"", "\"template\": \"crow\"",
              "components[3].pInitData.events[0].spawnes[0]: ServerEventSpawnerComponent::SpawnData has no member "
              "'template'" },
            { "\"oneShotInteraction\": false", "\"oneShotInteraction\": 0",
              "components[4].pInitData.oneShotInteraction: expected true or false, found a number" },
            { "\"btTree\": null", "\"btTree\": \"chest\"",
              "components[5].pInitData.btTree: refers to resource 'chest' (BTDA), which the content does not have" },
            { "{ \"name\": \"swing\" }", "{ \"title\": \"swing\" }",
              "components[5].pInitData.combatActions[0]: CombatActionConfig has no member 'title'" },
            { "\"saveValueFlags\": 33", "\"saveValueFlags\": 4294967296",
              "components[5].pInitData.saveValueConfiguration.saveValueFlags: 4294967296 is out of the range of a 32-bit "
              "unsigned integer" },
        };
        // Every run starts from the valid text with one replacement, and the fragment is searched
        // with the resource prefix in front, so the message must name the resource, its type and
        // the member path together.
        for( const auto& fault : faults )
        {
            const ToolRun run = runOnSource( folder, replace( templateSource, fault.pFrom, fault.pTo ), "faulty" );
            // 1 is what main returns when buildContentPackage answers an error.
            EXPECT_EQ( 1, run.exitCode ) << fault.pTo;
            EXPECT_NE( std::string::npos, run.errors.find( std::string( "resource 'camp' (ETSR): " ) + fault.pExpected ) )
                << run.errors;
        }
    }

    // Checks both halves of a fault report: the exit code, and traces that name the member path
    // and the source file. The fragments carry their own resource prefixes because the faults
    // touch different resources.
    TEST( ContentTool, CompilesAValidSetAndRefusesEachFaultWithTheFileAndTheMember )
    {
        test::TempFolder folder;
        const ToolRun valid = runOnSource( folder, ValidSource, "valid" );
        ASSERT_EQ( 0, valid.exitCode ) << valid.errors;

        const struct
        {
            const char* pFrom;
            const char* pTo;
            const char* pExpected;  // part of the message, after the file's path
        } faults[] = {
            { "\"type\": \"VXSO\"", "\"type\": \"VXZZ\"",
              "resource 'ores': the type 'VXZZ' is no resource type with a known layout" },
            { "\"green\": 0.0", "\"greenish\": 0.0", "resource 'red' (VXCC): value: CustomizationColor has no member 'greenish'" },
            { "[ \"planet\" ]", "[ \"moon\" ]",
              "resource 'universe' (SIUV): islandPlanetInfoPointers[0]: refers to resource 'moon' (IPLI), which the "
              "content does not have" },
            { "\"resourceRef\": { \"name\": \"red\"", "\"resourceRef\": { \"name\": \"blue\"",
              "resource 'registry' (CCRR): customizationColors[0].resourceRef: names resource 'blue' (VXCC), which the "
              "content does not have" },
            { "\"planetId\": 0", "\"planetId\": 256",
              "resource 'planet' (IPLI): planetId: 256 is out of the range of a 8-bit unsigned integer" },
            { "\"planetId\": 0", "\"planetId\": -1",
              "resource 'planet' (IPLI): planetId: -1 is out of the range of a 8-bit unsigned integer" },
            { "\"planetId\": 0", "\"planetId\": 0.5", "resource 'planet' (IPLI): planetId: 0.5 is not a whole number" },
            { "\"red\": 1.0", "\"red\": 1.5", "resource 'red' (VXCC): red: the value is above the member's maximum" },
            { "\"red\": 1.0", "\"red\": 1e39", "resource 'red' (VXCC): red: 1e39 is out of the range of a float" },
            { "\"Homeland\"", "\"Elsewhere\"",
              "resource 'cluster' (ICLS): islands[0].islandTemplateId: 'Elsewhere' is no value of IslandTemplateId" },
            { "\"islandId\": 0,", "\"islandId\": true,", "resource 'cluster' (ICLS): islands[0].islandId: expected a whole" },
            { "[ { \"dropTableCrc\": \"copper\" } ]",
              "[ {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {} ]",
              "resource 'ores' (VXSO): types: 17 elements do not fit the 16 of ServerOreType[16]" },
            { "\"name\": \"ores\"", "\"name\": \"red\"", "resource 'red' (VXSO)" },  // a second name of one type is fine
            { "\"name\": \"universe\", \"type\": \"SIUV\"", "\"name\": \"red\", \"type\": \"VXCC\"",
              "resource 'red' (VXCC) is declared already in" },
            { "\"blue\": 0.0 }", "\"blue\": 0.0, \"blue\": 0.0 }", "resource 'red' (VXCC): value: the member 'blue' is given twice" },
            { "{ \"resources\": [", "{ \"resources\": [,", "set.json:1:17: the source is no JSON text" },
        };
        for( const auto& fault : faults )
        {
            const ToolRun run = runOnSource( folder, replace( ValidSource, fault.pFrom, fault.pTo ), "faulty" );
            // Renaming 'ores' to 'red' gives a VXSO sharing its name with the VXCC colour. A name
            // already used by a resource of another type is accepted, so this entry expects
            // success and no message is searched. Renaming 'universe' to 'red' of type VXCC
            // repeats both name and type and is refused.
            if( std::string( fault.pExpected ) == "resource 'red' (VXSO)" )
            {
                EXPECT_EQ( 0, run.exitCode ) << run.errors;
                continue;
            }
            EXPECT_EQ( 1, run.exitCode ) << fault.pTo;
            EXPECT_NE( std::string::npos, run.errors.find( fault.pExpected ) ) << run.errors;
            // buildContentPackage joins the content folder and the relative path before handing
            // them to the compiler, so every message carries '<folder>/content/set.json'.
            EXPECT_NE( std::string::npos, run.errors.find( ( folder / "content/set.json" ) ) ) << run.errors;
        }
    }

    // A component's init data is written as the reflected type that its signature names.
    TEST( ContentTool, ComponentInitDataIsWrittenByItsTypeAndRefusedWhenItDoesNotFit )
    {
        // Component 0 is again the server base without init data. One fault swaps its signature
        // for 12345 and adds an empty pInitData, to show that a signature naming no struct admits
        // only null.
        const char* const templateSource = R"({ "resources": [
            { "name": "box", "type": "ETSR", "value": { "templateCRC": "box", "components": [
              { "initDataTypeSignatureCrc": 3956883786, "instanceName": "Server Base" },
              { "initDataTypeSignatureCrc": 1577312720, "instanceName": "Server Inventory Component",
                "pInitData": { "backpackSize": 12, "actionBarSize": 4, "hasEquipmentSlots": true,
                               "defaultInventoryCRC": "chest_loot" } },
              { "initDataTypeSignatureCrc": 315457573, "instanceName": "ServerPlayerControlComponent",
                "pInitData": { "defaultBTree": null, "defaultItemId": "bare_hand" } } ] } }
        ] })";
        test::TempFolder folder;
        const ToolRun valid = runOnSource( folder, templateSource, "valid" );
        ASSERT_EQ( 0, valid.exitCode ) << valid.errors;

        // backpackSize is 8-bit unsigned, so 300 is refused, and the unknown signature 12345
        // prints in hex as 0x00003039. A boolean member refuses the number 1 and a whole-number
        // member refuses text, so neither accepts the other kind of value.
        const struct
        {
            const char* pFrom;
            const char* pTo;
            const char* pExpected;  // part of the message, after the file's path and "resource 'box' (ETSR): "
        } faults[] = {
            { "\"backpackSize\": 12", "\"backpackSize\": \"twelve\"",
              "components[1].pInitData.backpackSize: expected a whole number, found a text" },
            { "\"backpackSize\": 12", "\"backpackSlots\": 12",
              "components[1].pInitData: ServerInventoryComponent::InitData has no member 'backpackSlots'" },
            { "\"backpackSize\": 12", "\"backpackSize\": 300",
              "components[1].pInitData.backpackSize: 300 is out of the range of a 8-bit unsigned integer" },
            { "\"hasEquipmentSlots\": true", "\"hasEquipmentSlots\": 1",
              "components[1].pInitData.hasEquipmentSlots: expected true or false, found a number" },
            { "\"defaultBTree\": null", "\"defaultBTree\": \"walk\"",
              "components[2].pInitData.defaultBTree: refers to resource 'walk' (BTDA), which the content does not have" },
            { "{ \"defaultBTree\": null, \"defaultItemId\": \"bare_hand\" }", "[ 1 ]",
              "components[2].pInitData: expected an object of ServerPlayerControlComponent::InitData, found an array" },
            { "3956883786, \"instanceName\": \"Server Base\" }",
              "12345, \"instanceName\": \"Server Base\", \"pInitData\": {} }",
              "components[0].pInitData: initDataTypeSignatureCrc 0x00003039 names no reflected struct, so the value can "
              "only be null" },
        };
        for( const auto& fault : faults )
        {
            const ToolRun run = runOnSource( folder, replace( templateSource, fault.pFrom, fault.pTo ), "faulty" );
            // The traced message must give the resource and its type before the member path.
            EXPECT_EQ( 1, run.exitCode ) << fault.pTo;
            EXPECT_NE( std::string::npos, run.errors.find( std::string( "resource 'box' (ETSR): " ) + fault.pExpected ) )
                << run.errors;
        }
    }

    // A projectile's flight patterns are written each by the layout its type names, within the pattern's limits; a
    // type that names no pattern is refused, and the offsets follow from the list.
    TEST( ContentTool, AProjectilesFlightPatternsAreWrittenByTheLayoutTheirTypeNames )
    {
        // Each list entry's 'type' picks the flight pattern layout its other members must fit; the
        // messages report the first entry's type as LaunchAsArrowPattern.
        const char* const arrowSource = R"({ "resources": [
            { "name": "dart", "type": "ETSR", "value": { "templateCRC": "dart", "components": [
              { "initDataTypeSignatureCrc": 3956883786, "instanceName": "Server Base" },
              { "initDataTypeSignatureCrc": 2329673980, "instanceName": "ProjectileComponent",
                "pInitData": { "config": { "list": [
                  { "type": 1382092750, "name": "lob", "speed": 20.0 },
                  { "type": 3731134264, "name": "homing", "speed": 4.0, "targetOffset": [ 0, 1, 0, 0 ] },
                  { "type": 1587577878, "name": "ball", "restitution": 0.25 } ] },
                  "initialActiveConfigId": "lob" } } ] } }
        ] })";
        test::TempFolder folder;
        const ToolRun valid = runOnSource( folder, arrowSource, "valid" );
        ASSERT_EQ( 0, valid.exitCode ) << valid.errors;

        // Type ids print as eight hex digits: 305419896 is 0x12345678 and 14542099 is 0x00dde513.
        // The restitution of 1.5 is checked only by its path. 'offsets' is refused because it
        // follows from 'list'.
        const struct
        {
            const char* pFrom;
            const char* pTo;
            const char* pExpected;
        } faults[] = {
            { "\"type\": 1382092750", "\"type\": 305419896",
              "components[1].pInitData.config.list[0]: type 0x12345678 names no reflected FlightPatternBase" },
            // A layer between the base and the patterns is no pattern a projectile flies.
            { "\"type\": 1382092750, \"name\": \"lob\", \"speed\": 20.0", "\"type\": 14542099, \"name\": \"lob\"",
              "components[1].pInitData.config.list[0]: type 0x00dde513 names no reflected FlightPatternBase" },
            { "\"restitution\": 0.25", "\"restitution\": 1.5", "components[1].pInitData.config.list[2].restitution" },
            { "\"config\": { \"list\"", "\"config\": { \"offsets\": [ 0 ], \"list\"",
              "components[1].pInitData.config: 'offsets' follows from 'list' and is not given" },
            { "\"type\": 1382092750, \"name\": \"lob\", \"speed\": 20.0",
              "\"type\": 1382092750, \"name\": \"lob\", \"turnSpeed\": 2.0",
              "components[1].pInitData.config.list[0]: LaunchAsArrowPattern has no member 'turnSpeed'" },
        };
        for( const auto& fault : faults )
        {
            // Each fault run writes into 'faulty' again; only the exit code and the traces are
            // checked, so files left by earlier runs do not matter.
            const ToolRun run = runOnSource( folder, replace( arrowSource, fault.pFrom, fault.pTo ), "faulty" );
            EXPECT_EQ( 1, run.exitCode ) << fault.pTo;
            EXPECT_NE( std::string::npos, run.errors.find( std::string( "resource 'dart' (ETSR): " ) + fault.pExpected ) )
                << run.errors;
        }
    }

    // A recipe of the server bundle: its members by name, a time that is no negative number, at most four
    // ingredients (a move keeps one rollback entry each).
    TEST( ContentTool, ARecipeIsCheckedMemberByMemberAndHoldsAtMostFourIngredients )
    {
        const char* const recipeSource = R"({ "resources": [
            { "name": "bar", "type": "SRCP", "value": { "recipeId": "bar", "debugName": "Bar",
              "output": { "itemId": "copper_bar", "quantity": 1 }, "craftingStationType": "forge",
              "craftingStationLevel": 1, "craftingTime": 2.5,
              "ingredients": [ { "itemId": "copper_ore", "quantity": 3 } ], "tools": [] } }
        ] })";
        test::TempFolder folder;
        const ToolRun valid = runOnSource( folder, recipeSource, "valid" );
        ASSERT_EQ( 0, valid.exitCode ) << valid.errors;

        // One ingredient's text, repeated to build a list of five, one past the limit, and a list
        // of four, exactly at it.
        const std::string ore = "{ \"itemId\": \"copper_ore\", \"quantity\": 3 }";
        // The entries are std::string rather than pointers because two of them are concatenated at
        // run time from the ingredient text.
        const struct
        {
            std::string from;
            std::string to;
            const char* pExpected;  // part of the message, after "resource 'bar' (SRCP): "
        } faults[] = {
            { "\"craftingTime\": 2.5", "\"craftingTime\": -1.0", "craftingTime: the value is below the member's minimum" },
            { "\"quantity\": 3", "\"quantity\": 70000", "ingredients[0].quantity: 70000 is out of the range" },
            { "\"craftingStationLevel\": 1", "\"stationLevel\": 1", "value: ServerRecipe has no member 'stationLevel'" },
            { "[ " + ore + " ]", "[ " + ore + ", " + ore + ", " + ore + ", " + ore + ", " + ore + " ]",
              "ingredients: 5 elements are more than the 4 the member allows" },
        };
        for( const auto& fault : faults )
        {
            const ToolRun run = runOnSource( folder, replace( recipeSource, fault.from, fault.to ), "faulty" );
            EXPECT_EQ( 1, run.exitCode ) << fault.to;
            EXPECT_NE( std::string::npos, run.errors.find( std::string( "resource 'bar' (SRCP): " ) + fault.pExpected ) )
                << run.errors;
        }
        // Four ingredients are fine.
        const ToolRun four = runOnSource(
            folder, replace( recipeSource, "[ " + ore + " ]", "[ " + ore + ", " + ore + ", " + ore + ", " + ore + " ]" ),
            "four" );
        // The boundary case runs into its own output folder and must succeed, which shows that the
        // limit of four is inclusive.
        EXPECT_EQ( 0, four.exitCode ) << four.errors;
    }

    // A tree's parameter record is written as the player's record its crc names, with that record's members.
    TEST( ContentTool, ATreeLeafTakesThePlayersParameterRecordNamedByItsCrc )
    {
        // The one parameter record's crc picks its layout, which the messages report as
        // PlayerLeapParam; its mask and three times must be members of that record.
        const char* const treeSource = R"({ "resources": [
            { "name": "leap", "type": "BTDA", "value": { "crc": "leap", "nodes": [
              { "type": "Leaf", "crc": "StartLeap", "parentIndex": 0, "nextSiblingIndex": 65535,
                "childStartIndex": 65535, "parameterIndex": 0, "functionIndex": 8 } ],
              "params": [ { "crc": 3601109846, "mask": 4, "startActionTime": 0.25, "endActionTime": 0.5,
                            "endBlockingTime": 0.75 } ] } }
        ] })";
        test::TempFolder folder;
        const ToolRun valid = runOnSource( folder, treeSource, "valid" );
        ASSERT_EQ( 0, valid.exitCode ) << valid.errors;

        const struct
        {
            const char* pFrom;
            const char* pTo;
            // The crc is matched as a number: 305419896 prints as 0x12345678 and names no
            // parameter record, and true is refused as no whole number. A negative mask is out of
            // range for its member.
            const char* pExpected;  // part of the message, after "resource 'leap' (BTDA): "
        } faults[] = {
            { "3601109846", "305419896", "params[0]: crc 0x12345678 names no reflected BTNodeParamBase" },
            { "\"mask\": 4", "\"gameInputId\": 4", "params[0]: PlayerLeapParam has no member 'gameInputId'" },
            { "\"mask\": 4", "\"mask\": -4", "params[0].mask: -4 is out of the range" },
            { "\"crc\": 3601109846", "\"crc\": true", "params[0].crc: expected a whole number" },
        };
        for( const auto& fault : faults )
        {
            // Each fault is applied to the original text once; '3601109846' occurs only in the
            // parameter record, so the first replacement hits it.
            const ToolRun run = runOnSource( folder, replace( treeSource, fault.pFrom, fault.pTo ), "faulty" );
            EXPECT_EQ( 1, run.exitCode ) << fault.pTo;
            EXPECT_NE( std::string::npos, run.errors.find( std::string( "resource 'leap' (BTDA): " ) + fault.pExpected ) )
                << run.errors;
        }
    }

    // An enemy leaf's flag changes are a list of records inside its record, each naming its flag.
    TEST( ContentTool, AnEnemyLeafsFlagChangesAreWrittenAsAListOfNamedFlags )
    {
        const char* const treeSource = R"({ "resources": [
            { "name": "guard", "type": "BTDA", "value": { "crc": "guard", "nodes": [
              { "type": "Leaf", "crc": "SetFlags", "parentIndex": 0, "nextSiblingIndex": 65535,
                "childStartIndex": 65535, "parameterIndex": 0, "functionIndex": 39 } ],
              "params": [ { "crc": 3100325475, "useUnwindStack": true, "flagChanges": [
                { "flag": "AllowedToMove", "newValue": true }, { "flag": "Dying", "newValue": false } ] } ] } }
        ] })";
        test::TempFolder folder;
        const ToolRun valid = runOnSource( folder, treeSource, "valid" );
        ASSERT_EQ( 0, valid.exitCode ) << valid.errors;
        // Changing the second flag's name to 'Flying' must fail at flagChanges[1].flag, so the
        // flag is checked against known names and not kept as free text.
        const ToolRun unknown = runOnSource( folder, replace( treeSource, "\"Dying\"", "\"Flying\"" ), "faulty" );
        EXPECT_EQ( 1, unknown.exitCode );
        EXPECT_NE( std::string::npos, unknown.errors.find( "resource 'guard' (BTDA): params[0].flagChanges[1].flag" ) )
            << unknown.errors;
    }

    // A template's impact component is written as the impact component's configuration: the description's attribute
    // trees with their initial values, the scaling mode by name and the attribute lists.
    TEST( ContentTool, AnImpactComponentsConfigurationIsWrittenByItsTypeAndRefusedWhereItDoesNotFit )
    {
        const char* const templateSource = R"({ "resources": [
            { "name": "target", "type": "ETSR", "value": { "templateCRC": "target", "components": [
              { "initDataTypeSignatureCrc": 244295171, "instanceName": "ImpactComponent", "pInitData": {
                "impactDescription": { "attributes": [
                  { "attribute": { "name": "health", "hasName": true, "fullname": "health",
                                   "children": [ { "name": "max", "hasName": true, "fullname": "health_max" } ] },
                    "initialValues": [ 30, 30 ] } ], "impactCRC": "target_impact" },
                "attributeScalingMode": "EnemyDefault", "parentImpact": "Spawner", "startSpawnImpact": true,
                "sendAttributeNameCrcs": [ "health" ], "sendAttributeValueCount": 2 } } ] } }
        ] })";
        test::TempFolder folder;
        const ToolRun valid = runOnSource( folder, templateSource, "valid" );
        // The valid run shows that the scaling mode, the parent impact and the list of attribute
        // names are accepted as written.
        ASSERT_EQ( 0, valid.exitCode ) << valid.errors;

        const struct
        {
            const char* pFrom;
            const char* pTo;
            // These entries give only the member's name, so any wording passes as long as the
            // message names the member: an unknown scaling mode, an unknown parent, a renamed list
            // and a negative count.
            const char* pExpected;  // part of the message, after "resource 'target' (ETSR): "
        } faults[] = {
            { "\"EnemyDefault\"", "\"Friendly\"", "attributeScalingMode" },
            { "\"Spawner\"", "\"Owner\"", "parentImpact" },
            { "\"initialValues\"", "\"values\"", "has no member 'values'" },
            { "\"sendAttributeValueCount\": 2", "\"sendAttributeValueCount\": -2", "sendAttributeValueCount" },
        };
        for( const auto& fault : faults )
        {
            const ToolRun run = runOnSource( folder, replace( templateSource, fault.pFrom, fault.pTo ), "faulty" );
            EXPECT_EQ( 1, run.exitCode ) << fault.pTo;
            // The prefix and the member name are searched separately, so they need not stand next
            // to each other in the traces.
            EXPECT_NE( std::string::npos, run.errors.find( "resource 'target' (ETSR): " ) ) << run.errors;
            EXPECT_NE( std::string::npos, run.errors.find( fault.pExpected ) ) << run.errors;
        }
    }

    // An impact's nodes and a shape list hold records of different layouts, each named by its own type; an item's
    // attack sequence holds events named the same way. The offsets of packed records follow from the records.
    TEST( ContentTool, NodesShapesAndSequenceEventsAreWrittenByTheLayoutTheirOwnTypeNames )
    {
        // One source holds both resources: the attack event's impactHandle 'hit' names the IDRT
        // resource declared first, so the reference resolves within the set.
        const char* const attackSource = R"({ "resources": [
            { "name": "hit", "type": "IDRT", "value": { "impactCRC": "hit", "isOneShot": true, "nodesDescription": {
              "nodes": [
                { "typeId": 1709094357, "parentIndex": 65535, "nextSiblingIndex": 65535, "childStartIndex": 1 },
                { "typeId": 1778082378, "parentIndex": 0, "nextSiblingIndex": 65535, "childStartIndex": 2,
                  "collider": { "list": [ { "type": 3424737837, "offset": [ 0, 1, 0, 0 ], "radius": 2 } ] } },
                { "typeId": 3419350225, "parentIndex": 1, "nextSiblingIndex": 65535, "childStartIndex": 65535,
                  "attributeName": "health", "value": -10 } ] } } },
            { "name": "items", "type": "SIRG", "value": { "items": [ { "itemId": "fist", "name": "Fist",
              "primaryActionDescription": { "combatAction": { "sequenceData": { "length": 12, "events": [
                { "type": 912964245, "time": 3, "impactHandle": "hit" } ] } }, "actionTime": 0.2 } } ] } }
        ] })";
        test::TempFolder folder;
        const ToolRun valid = runOnSource( folder, attackSource, "valid" );
        ASSERT_EQ( 0, valid.exitCode ) << valid.errors;

        const struct
        {
            const char* pFrom;
            const char* pTo;
            // The messages report node 0's type as ImpactBaseNode, which has no 'collider', so the
            // member that node 1 may hold is refused on node 0. Unknown ids print in hex: 1 as
            // 0x00000001 and 7 as 0x00000007.
            const char* pExpected;
        } faults[] = {
            { "\"typeId\": 3419350225", "\"typeId\": 305419896",
              "resource 'hit' (IDRT): nodesDescription.nodes[2]: typeId 0x12345678 names no reflected ImpactBaseNode" },
            { "\"childStartIndex\": 1 },", "\"childStartIndex\": 1, \"collider\": 4 },",
              "resource 'hit' (IDRT): nodesDescription.nodes[0]: ImpactBaseNode has no member 'collider'" },
            { "\"isOneShot\": true, \"nodesDescription\": {",
              "\"isOneShot\": true, \"nodesDescription\": { \"nodeOffsets\": [ 0 ],",
              "resource 'hit' (IDRT): nodesDescription: 'nodeOffsets' follows from 'nodes' and is not given" },
            { "\"type\": 3424737837", "\"type\": 1",
              "nodesDescription.nodes[1].collider.list[0]: type 0x00000001 names no reflected ColliderData" },
            { "\"type\": 912964245", "\"type\": 7",
              "resource 'items' (SIRG): items[0].primaryActionDescription.combatAction.sequenceData.events[0]: "
              "type 0x00000007 names no reflected SequenceEvent" },
        };
        for( const auto& fault : faults )
        {
            const ToolRun run = runOnSource( folder, replace( attackSource, fault.pFrom, fault.pTo ), "faulty" );
            EXPECT_EQ( 1, run.exitCode ) << fault.pTo;
            EXPECT_NE( std::string::npos, run.errors.find( fault.pExpected ) ) << run.errors;
        }
    }

    // An island theme's prop spawn definitions are records of different layouts packed in one byte block, each
    // written as the distribution its own type names; the offsets follow from the records.
    TEST( ContentTool, AThemesPropDefinitionsArePackedByTheDistributionTheirTypeNames )
    {
        // The messages name the first definition's type EntityPlaceOnceDistributionDefinition and
        // the third's EntityDensityDistributionDefinition; the second carries minCount and
        // maxCount, which the density layout lacks.
        const char* const themeSource = R"({ "resources": [
            { "name": "meadow", "type": "SIST", "value": { "propSpawnConfigs": [ { "templateMask": { "mask": 1 },
              "spawnDefinitions": { "definitions": [
                { "entityPool": { "poolId": "pad", "entityTemplates": [ "pad" ] },
                  "distributionScheme": "IslandCenterOnSurface", "distributionType": 590800183 },
                { "entityPool": { "poolId": "trees", "entityTemplates": [ "oak", "birch" ] },
                  "distributionScheme": "Vegetation", "avoidIslandBorders": true, "distributionType": 3639189513,
                  "minCount": 2, "maxCount": 5 },
                { "entityPool": { "poolId": "grass", "entityTemplates": [ "tuft" ] },
                  "distributionScheme": "RandomOnSurface", "distributionType": 3786653918,
                  "minDensity": 0.5, "maxDensity": 1.0 } ] } } ] } }
        ] })";
        test::TempFolder folder;
        const ToolRun valid = runOnSource( folder, themeSource, "valid" );
        ASSERT_EQ( 0, valid.exitCode ) << valid.errors;

        // Giving the second definition the third's type keeps its minCount, so the same member is
        // refused once the type names a layout without it. Type 0 is the base, and 305419896
        // prints as 0x12345678.
        const struct
        {
            const char* pFrom;
            const char* pTo;
            const char* pExpected;  // after "resource 'meadow' (SIST): propSpawnConfigs[0].spawnDefinitions"
        } faults[] = {
            { "\"distributionType\": 3786653918", "\"distributionType\": 305419896",
              ".definitions[2]: distributionType 0x12345678 names no reflected EntityDistributionDefinition" },
            // The base is no distribution of its own.
            { "\"distributionType\": 590800183", "\"distributionType\": 0",
              ".definitions[0]: distributionType 0x00000000 names no reflected EntityDistributionDefinition" },
            { "\"distributionType\": 590800183 }", "\"distributionType\": 590800183, \"minCount\": 1 }",
              ".definitions[0]: EntityPlaceOnceDistributionDefinition has no member 'minCount'" },
            { "\"distributionType\": 3639189513,", "\"distributionType\": 3786653918,",
              ".definitions[1]: EntityDensityDistributionDefinition has no member 'minCount'" },
            { "\"spawnDefinitions\": { \"definitions\"", "\"spawnDefinitions\": { \"offsets\": [ 0 ], \"definitions\"",
              ": 'offsets' follows from 'definitions' and is not given" },
        };
        for( const auto& fault : faults )
        {
            const ToolRun run = runOnSource( folder, replace( themeSource, fault.pFrom, fault.pTo ), "faulty" );
            EXPECT_EQ( 1, run.exitCode ) << fault.pTo;
            // The fragments start right after 'spawnDefinitions', so a fragment that begins with
            // ':' checks the message about the spawnDefinitions object itself.
            EXPECT_NE( std::string::npos,
                       run.errors.find( std::string( "resource 'meadow' (SIST): propSpawnConfigs[0].spawnDefinitions" ) +
                                        fault.pExpected ) )
                << run.errors;
        }
    }

    // A generic action's abort conditions are records of different layouts in one list, each written as the
    // layout its own kind names (Time or Range); a member of another kind's layout and an unknown kind are refused.
    TEST( ContentTool, AnEnemyGenericActionsAbortConditionsAreWrittenByTheLayoutTheirKindNames )
    {
        // The abort conditions are told apart by a 'type' text, Time or Range, while the leaf's
        // parameter record is picked by its crc as in the other trees.
        const char* const treeSource = R"({ "resources": [
            { "name": "roar", "type": "BTDA", "value": { "crc": "roar", "nodes": [
              { "type": "Leaf", "crc": "ExecuteGenericAction", "parentIndex": 0, "nextSiblingIndex": 65535,
                "childStartIndex": 65535, "parameterIndex": 0, "functionIndex": 37 } ],
              "params": [ { "crc": 4127604308, "animationNodeName": "roar", "abortCondition": [
                { "type": "Time", "time": 1.5 },
                { "type": "Range", "isInRange": true, "rangeParam": { "crc": 4102947260, "range": "Attack" } } ]
              } ] } }
        ] })";
        test::TempFolder folder;
        const ToolRun valid = runOnSource( folder, treeSource, "valid" );
        ASSERT_EQ( 0, valid.exitCode ) << valid.errors;

        const struct
        {
            const char* pFrom;
            const char* pTo;
            // A text kind that no layout has fails at the 'type' member itself; a number is taken
            // as a type id, printed in hex (2 as 0x00000002), and names no condition.
            const char* pExpected;  // part of the message, after "resource 'roar' (BTDA): "
        } faults[] = {
            { "\"type\": \"Time\", \"time\": 1.5", "\"type\": \"Time\", \"isInRange\": true",
              "params[0].abortCondition[0]: EnemyAbortConditionTime has no member 'isInRange'" },
            { "\"type\": \"Range\"", "\"type\": \"Distance\"", "params[0].abortCondition[1].type" },
            { "\"type\": \"Range\"", "\"type\": 2",
              "params[0].abortCondition[1]: type 0x00000002 names no reflected EnemyAbortCondition" },
        };
        for( const auto& fault : faults )
        {
            const ToolRun run = runOnSource( folder, replace( treeSource, fault.pFrom, fault.pTo ), "faulty" );
            EXPECT_EQ( 1, run.exitCode ) << fault.pTo;
            EXPECT_NE( std::string::npos, run.errors.find( std::string( "resource 'roar' (BTDA): " ) + fault.pExpected ) )
                << run.errors;
        }
    }

    TEST( ContentTool, TheGameContentCompilesToTheSameBytesOnEveryRunAndAsTheBuildPackedIt )
    {
        test::TempFolder folder;
        const std::string content = getSourceDir() + "/data/content";
        // Two runs into separate folders; equal file lists with equal bytes mean that neither the
        // order of the sources nor anything else varies between runs.
        const ToolRun first = runTool( content, folder / "first" );
        const ToolRun second = runTool( content, folder / "second" );
        // Both runs must succeed before their outputs are compared, since two failed runs could
        // leave equal, near-empty folders.
        ASSERT_EQ( 0, first.exitCode ) << first.errors;
        ASSERT_EQ( 0, second.exitCode ) << second.errors;
        const auto firstFiles = readFolder( folder / "first" );
        // More than 256 files shows that the sections were written, not just the package file.
        EXPECT_GT( firstFiles.size(), 256u );
        EXPECT_TRUE( firstFiles == readFolder( folder / "second" ) );

        // The package the build put into the game build is this one.
        const std::string built =
            test::readTextFile( getBinaryDir() + "/code/local/server/gamebuild/server_core/server_core.rip" );
        // The package in the game build must equal a fresh compile byte for byte, so a content or
        // tool change the build did not pick up fails here.
        EXPECT_TRUE( built == test::readTextFile( folder / "first/server_core.rip" ) );

        // An independent reader accepts the package (layout, sorted ids, section files and their hashes) and lists
        // one resource for every one the sources declare.
        const std::string listing =
            test::runCommand( "python3 " + getSourceDir() + "/code/library/tools/resource_package_tool/tests/read_package.py " +
                              ( folder / "first/server_core.rip" ) + " " + ( folder / "first" ) );
        // Counts the declared resources apart from the tool, by summing the length of each
        // source's 'resources' array over every '*.json' below the content folder.
        const std::string declared = test::runCommand(
            "python3 -c \"import glob, json; print(sum(len(json.load(open(p))['resources']) for p in glob.glob('" +
            content + "/**/*.json', recursive=True)))\"" );
        // The reader's output must not contain 'error' anywhere; only its first 400 characters are
        // printed on failure.
        EXPECT_EQ( std::string::npos, listing.find( "error" ) ) << listing.substr( 0, 400 );
        // The reader prints one line per resource, so the line count must equal the declared
        // count; stoul stops at python's trailing newline.
        EXPECT_EQ( std::stoul( declared ), size_t( std::count( listing.begin(), listing.end(), '\n' ) ) );
        // The server bundle as the independent reader sees it: its type, its name and one dependency per
        // distinct reference (item registry by key only), with ids that python3's zlib computes.
        const std::string expected = test::runCommand(
            "python3 -c \"import zlib; print('%08x:SERB' % zlib.crc32(b'server_bundle.vxres'), '%08x:ETRR' % "
            "zlib.crc32(b'server_entity_templates'))\"" );
        // python prints both ids separated by a space, each 8 hex digits, a colon and a 4-letter
        // type, 13 characters in all, so the first starts at 0 and the second at 14.
        const std::string bundleId = expected.substr( 0, 13 );
        const size_t line = listing.find( bundleId );
        // ASSERT ends the test when the bundle is absent, since the extraction below needs a found
        // position.
        ASSERT_NE( std::string::npos, line ) << listing.substr( 0, 400 );
        // The bundle's line runs from its id to the next newline; the searches for the second id
        // and for ':SIRG' stay within it.
        const std::string bundleLine = listing.substr( line, listing.find( '\n', line ) - line );
        EXPECT_NE( std::string::npos, bundleLine.find( "name=server_bundle.vxres" ) ) << bundleLine;
        // The second id belongs to the server entity templates, which must appear on the bundle's
        // line.
        EXPECT_NE( std::string::npos, bundleLine.find( expected.substr( 14, 13 ) ) ) << bundleLine;
        EXPECT_EQ( std::string::npos, bundleLine.find( ":SIRG" ) ) << bundleLine;
    }
}
