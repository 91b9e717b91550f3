#include "program_test_fixtures.h"
#include "stored_island_header.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>

// Every universe the settings can make, as an operator makes it and a player meets it: each size generates a
// homeland with its landing pad and props, the server says it is ready only once that island is stored, a player
// arrives standing on the pad among the props, and a restart serves the same island again. A mode in which no
// player could ever enter is refused at start-up instead of being announced ready.

namespace quor
{
    namespace
    {
        // A settings file with the loopback address of the test, a password for the users' group, and the
        // universe's size and mode.
        void writeUniverseSettings( ProgramFolder& program, const std::string& address, const char* pSize,
                                    const char* pMode )
        {
            program.m_useTestSessionAddress = false;
            const std::string port = address.substr( address.find( ':' ) + 1u );
            test::writeTextFile( program.path( "server_config.json" ),
                                 std::string( "{ \"basicServerData\": { \"name\": \"Universe\", \"ipv4\": "
                                              "\"127.0.0.1\", \"port\": " ) +
                                     port + " }, \"universeSize\": \"" + pSize + "\", \"gameplayMode\": \"" + pMode +
                                     "\", \"users\": { \"credentials\": { \"password\": \"arrival-secret\" }, "
                                     "\"canLogin\": true, \"canModifyWorld\": true } }" );
        }

        uint32_t crcOf( const char* pName )
        {
            return computeCrc32( pName, uint32_t( strlen( pName ) ) );
        }

        // The meadow's props and the most of each that one island may hold: the pad, the anvil and the portal are
        // placed once per island, the sprouts and crates in their pools' counts on its one sub-island.
        struct PropLimit
        {
            const char* pTemplate;
            uint32_t most;
        };
        const PropLimit MeadowProps[] = {
            { "meadow_landing_pad", 1u }, { "meadow_anvil", 1u }, { "portal_active", 1u },
            { "wild_sprout", 12u },       { "meadow_crate", 2u },
        };
    }  // namespace

    // One table over the sizes and the modes that make islands (each size once, each of those modes at least once,
    // rather than their whole cross product, which would cost the suite an hour; one test per row, so that they run
    // side by side): the homeland is generated before the server says it is ready, with the size's box; a player
    // arrives on the pad, stands there and is replicated the island's props, none of a kind more often than its pool
    // allows; after a restart the same island is served and entered again.
    namespace
    {
        struct UniverseCase
        {
            const char* pSize;
            const char* pMode;
            uint32_t width;
            uint32_t height;
            uint32_t depth;
        };
        // Named in the test's listing by its size and mode, not by its bytes.
        void PrintTo( const UniverseCase& entry, std::ostream* pStream )
        {
            *pStream << entry.pSize << " " << entry.pMode;
        }
        class UniverseSettingsTable : public ::testing::TestWithParam< UniverseCase >
        {
        };
    }  // namespace
    INSTANTIATE_TEST_SUITE_P( UniverseSettings, UniverseSettingsTable,
                              ::testing::Values( UniverseCase{ "Small", "Adventure", 128u, 128u, 128u },
                                                 UniverseCase{ "Normal", "Creative", 256u, 256u, 256u },
                                                 UniverseCase{ "Large", "Adventure", 384u, 256u, 384u },
                                                 UniverseCase{ "XLarge", "Creative", 512u, 256u, 512u },
                                                 UniverseCase{ "XXLarge", "Adventure", 1024u, 256u, 1024u } ),
                              []( const ::testing::TestParamInfo< UniverseCase >& info )
                              { return std::string( info.param.pSize ) + info.param.pMode; } );

    TEST_P( UniverseSettingsTable, TheSizeMakesAHomelandThatAPlayerEntersStandingOnItsPadAndEntersAgainAfterARestart )
    {
        const uint32_t padTemplate = crcOf( "meadow_landing_pad" );
        const UniverseCase& entry = GetParam();
        {
            ProgramFolder program;
            const std::string address = test::getTestSessionAddress();
            writeUniverseSettings( program, address, entry.pSize, entry.pMode );
            SessionKey key{};
            ASSERT_EQ( ErrorId_Ok, session::parseSessionKey( &key, DefaultSessionKeyText ) );
            Vector3 firstPad{};
            for( uint32_t round = 0u; round < 2u; ++round )
            {
                SCOPED_TRACE( round == 0u ? "generated" : "after the restart" );
                ASSERT_TRUE( startAfreshReady( program, "" ) );
                ASSERT_TRUE( program.waitForOutput( ServerReady, ProgramTimeout ) ) << program.output();
                if( round == 0u )
                {
                    EXPECT_TRUE(
                        contains( program.output(), "[IslandServer::generateIsland] World generation completed" ) )
                        << program.output();
                    EXPECT_FALSE( contains( program.output(), "Every generation run" ) ) << program.output();
                    EXPECT_FALSE( contains( program.output(), "Regenerating island" ) ) << program.output();
                    const std::unique_ptr< IslandHeader > pHeader = readStoredIslandHeader( program );
                    ASSERT_NE( nullptr, pHeader );
                    EXPECT_EQ( entry.width, pHeader->islandSize.width );
                    EXPECT_EQ( entry.height, pHeader->islandSize.height );
                    EXPECT_EQ( entry.depth, uint32_t( pHeader->islandSize.depth ) );
                }

                ProgramPlayer player( key, "Lander", makeNewCharacter( round == 0u ? "Ayla" : "Bryn" ) );
                ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
                player.sendMoves( Vector2{}, 0u, 0u );
                const auto runUntil = [ & ]( const std::function< bool() >& done )
                { return waitUntil( player, done ); };
                std::map< uint32_t, uint32_t > held;
                const auto padAndPropsHeld = [ & ]
                {
                    held.clear();
                    for( const auto& replicated : player.replicated.entities )
                    {
                        ++held[ replicated.second.templateCrc ];
                    }
                    uint32_t props = 0u;
                    for( const PropLimit& prop : MeadowProps )
                    {
                        props += held[ crcOf( prop.pTemplate ) ];
                    }
                    return player.ownEntityCreated && held[ padTemplate ] != 0u && props > held[ padTemplate ];
                };
                ASSERT_TRUE( runUntil( padAndPropsHeld ) ) << "pad " << held[ padTemplate ] << "\n" << program.output();
                for( const PropLimit& prop : MeadowProps )
                {
                    EXPECT_LE( held[ crcOf( prop.pTemplate ) ], prop.most ) << prop.pTemplate;
                }

                // The arrival point is the middle of the top of the pad, and the player stands there.
                const std::optional< Vector3 > pad = findPadPosition( program.output() );
                ASSERT_TRUE( pad.has_value() ) << program.output();
                const Vector3 expected{ std::trunc( pad->x ) + 0.5f, std::trunc( pad->y ), std::trunc( pad->z ) + 0.5f,
                                        0.0f };
                if( round == 0u )
                {
                    firstPad = expected;
                    // On the island's main land, not on a piece of debris at its rim.
                    EXPECT_LT( std::fabs( expected.x - float( entry.width ) * 0.5f ), float( entry.width ) * 0.25f );
                    EXPECT_LT( std::fabs( expected.z - float( entry.depth ) * 0.5f ), float( entry.depth ) * 0.25f );
                }
                else
                {
                    EXPECT_EQ( firstPad.x, expected.x );
                    EXPECT_EQ( firstPad.y, expected.y );
                    EXPECT_EQ( firstPad.z, expected.z );
                }
                Vector3 position{};
                Quaternion orientation{};
                const EntityId playerId = EntityId( player.clientIndex );
                const auto onPad = [ & ]
                {
                    return player.replicated.readTransform( playerId, &position, &orientation ) &&
                           std::fabs( position.x - expected.x ) < 0.01f &&
                           std::fabs( position.y - expected.y ) < 0.01f && std::fabs( position.z - expected.z ) < 0.01f;
                };
                ASSERT_TRUE( runUntil( onPad ) ) << position.x << " " << position.y << " " << position.z << "\n"
                                                 << program.output();
                const uint32_t inputsBefore = player.inputsSent;
                bool stayed = true;
                ASSERT_TRUE( runUntil(
                    [ & ]
                    {
                        stayed = stayed && onPad();
                        return !stayed || player.inputsSent >= inputsBefore + 30u;
                    } ) );
                EXPECT_TRUE( stayed ) << position.x << " " << position.y << " " << position.z;
                ASSERT_TRUE( stopAndConfirm( program, player ) );
            }
        }
    }

    // From the pad of a seeded island a player walks 30 voxels out in each of the eight directions and back, as a
    // person at the keyboard would (jumping up steps, going round what blocks): the land round the pad has no hole
    // through it and no voxel that lets a player sink, so the player never drops far below the pad's ground. (The
    // pad stood on a piece of debris before, and walks ended on the kill plane.)
    TEST( UniverseSettings, APlayerWalksThirtyVoxelsFromThePadInEachOfEightDirectionsWithoutFalling )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        writeUniverseSettings( program, address, "Normal", "Adventure" );
        SessionKey key{};
        ASSERT_EQ( ErrorId_Ok, session::parseSessionKey( &key, DefaultSessionKeyText ) );
        ASSERT_TRUE( startReady( program, "" ) );
        ASSERT_TRUE( program.waitForOutput( ServerReady, ProgramTimeout ) ) << program.output();
        ProgramPlayer player( key, "Walker", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        const EntityId playerId = EntityId( player.clientIndex );
        Vector3 position{};
        Quaternion facing{};
        ASSERT_TRUE( waitUntil(
            player, [ & ]
            { return player.ownEntityCreated && player.replicated.readTransform( playerId, &position, &facing ); } ) )
            << program.output();
        const std::optional< Vector3 > pad = findPadPosition( program.output() );
        ASSERT_TRUE( pad.has_value() ) << program.output();
        const Vector3 start{ std::trunc( pad->x ) + 0.5f, std::trunc( pad->y ), std::trunc( pad->z ) + 0.5f, 0.0f };
        // Lower than this is a fall into a hole or off the land: the terrain round the pad varies by a few voxels.
        const float lowestGround = start.y - 16.0f;
        const auto walkTo = [ & ]( const Vector3& goal, float* pLowest )
        {
            GroundWalker walker( player );
            for( uint32_t step = 0u; step < 150u; ++step )
            {
                walker.step( goal );
                if( player.replicated.readTransform( playerId, &position, &facing ) )
                {
                    *pLowest = std::min( *pLowest, position.y );
                    if( horizontalDistance( position, goal ) < 1.0f || position.y < lowestGround )
                    {
                        break;
                    }
                }
            }
            player.sendMoves( Vector2{}, 0u, 0u );
            return horizontalDistance( position, goal );
        };
        for( int direction = 0; direction < 8; ++direction )
        {
            const float angle = float( direction ) * 0.7853982f;
            const Vector3 goal{ start.x + 30.0f * std::cos( angle ), start.y, start.z + 30.0f * std::sin( angle ),
                                0.0f };
            SCOPED_TRACE( "towards " + std::to_string( goal.x ) + " " + std::to_string( goal.z ) );
            float lowest = start.y;
            const float missed = walkTo( goal, &lowest );
            EXPECT_GT( lowest, lowestGround ) << "fell at " << position.x << " " << position.y << " " << position.z;
            // Back to the pad for the next direction.
            const float missedBack = walkTo( start, &lowest );
            EXPECT_GT( lowest, lowestGround ) << "fell at " << position.x << " " << position.y << " " << position.z;
            ASSERT_LT( missedBack, 3.0f ) << "not back at the pad: " << position.x << " " << position.y << " "
                                          << position.z << " (the goal was missed by " << missed << ")";
        }
        // Meanwhile the island has spawned its enemies on the places its analyses found: none of what the client
        // holds stands, or fell, below the island's box, whose lowest voxel is at 0.
        for( const auto& entry : player.replicated.entities )
        {
            Vector3 at{};
            if( player.replicated.readTransform( entry.first, &at, &facing ) )
            {
                EXPECT_GE( at.y, 0.0f ) << "entity " << entry.first << " of template " << std::hex
                                        << entry.second.templateCrc << std::dec << " at " << at.x << " " << at.z;
            }
        }
        ASSERT_TRUE( stopAndConfirm( program, player ) );
    }

    // Islands are never generated in Workshop mode and nothing gives a new Workshop universe an island: the start-up
    // says so and ends with 1, naming the setting, and writes no universe that could never be entered.
    TEST( UniverseSettings, ANewWorkshopUniverseIsRefusedAtStartUpInsteadOfBeingReadyForNobody )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        writeUniverseSettings( program, address, "Normal", "Workshop" );
        const ProgramRun run = program.run( "" );
        EXPECT_EQ( 1, run.exitCode ) << run.output;
        EXPECT_TRUE( contains( run.output, "[vi_dezorurad_uzeduz] A new universe cannot be made in Workshop mode: "
                                           "islands are never generated in it and nothing gives it a first island, so "
                                           "no player could ever enter it; set 'gameplayMode' to \"Adventure\" or "
                                           "\"Creative\" in 'server_config.json'" ) )
            << run.output;
        EXPECT_FALSE( contains( run.output, ServerReady ) ) << run.output;
        EXPECT_FALSE( contains( run.output, "Created universe" ) ) << run.output;
        EXPECT_FALSE( readStoredBlob( program, getIslandHeaderBlobTag(), std::nullopt ).has_value() );
    }

    // A size or a mode that no universe can have ends the start-up before anything is made.
    TEST( UniverseSettings, ASizeOrModeNoUniverseCanHaveEndsTheStartUpBeforeAnythingIsMade )
    {
        const char* const settings[] = { "{\"universeSize\": \"Count\"}", "{\"universeSize\": 5}",
                                         "{\"gameplayMode\": \"Count\"}" };
        for( const char* pSettings : settings )
        {
            SCOPED_TRACE( pSettings );
            ProgramFolder program;
            test::writeTextFile( program.path( "server_config.json" ), pSettings );
            const ProgramRun run = program.run( "-testQuitWhenStarted" );
            EXPECT_EQ( 1, run.exitCode ) << run.output;
            EXPECT_TRUE( contains( run.output, "' that is not one of \"" ) ) << run.output;
            EXPECT_FALSE( contains( run.output, "Created universe" ) ) << run.output;
            EXPECT_FALSE( std::filesystem::exists( program.path( "savedata" ) ) );
        }
    }
}  // namespace quor
