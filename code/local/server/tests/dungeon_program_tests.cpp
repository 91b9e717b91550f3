#include "program_test_fixtures.h"

#include <cstdio>

// The homeland's dungeon as a player meets it: a fresh server loads the content's pavilion chamber and stamps it on
// its homeland.

namespace quor
{
    namespace
    {
        // Where the generator started the homeland's dungeon: the ground point its entrance was placed on.
        bool readDungeonStart( const std::string& output, Vector3* pStart, uint32_t* pChambers )
        {
            const std::string rest = findLineRest( output, "[worldgeneration] Dungeon start position: " );
            return std::sscanf( rest.c_str(), "%f, %f, %f (size: %u)", &pStart->x, &pStart->y, &pStart->z,
                                pChambers ) == 4;
        }
    }  // namespace

    TEST( ServerProgram, AFreshHomelandHasItsDungeonStampedFromItsLoadedChamber )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Dungeon", &key ) );
        ASSERT_TRUE( program.start( "-testSeed 7" ) );
        ASSERT_TRUE( program.waitForOutput( "The server is ready. Stop it with Ctrl+C.\n", ProgramTimeout ) )
            << program.output() << test::readTextFile( program.path( "stderr.txt" ) );

        // The chambers were loaded before the generator stamped them, and the dungeon is the pavilion's one room.
        const std::string output = program.output();
        EXPECT_FALSE( contains( output, "Error Dungeon needs to be preloaded" ) ) << output;
        Vector3 start{};
        uint32_t chambers = 0u;
        ASSERT_TRUE( readDungeonStart( output, &start, &chambers ) ) << output;
        EXPECT_EQ( 1u, chambers );

        // A player arrives on the island that holds it.
        ProgramPlayer player( key, "Delver", makeNewCharacter( "Dara" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        ASSERT_TRUE( waitUntil( player, [ & ] { return player.ownEntityCreated; } ) ) << program.output();

        ASSERT_TRUE( program.sendSignal( SIGINT ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
    }
}  // namespace quor
