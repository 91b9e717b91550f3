#include "program_test_fixtures.h"
#include "stored_island_header.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

// What the shipped program stores of a fresh homeland's discovery lists (the names of the theme's ore and block
// deposits, of the enemies and of the props its pools show on the map), and what a player selecting it is told.

namespace quor
{
    namespace
    {
        uint32_t tagOf( const char* pTag ) { return computeCrc32( pTag, uint32_t( std::strlen( pTag ) ) ); }

        // Stops the program with no player on it, looking every few milliseconds whether it ended.
        ::testing::AssertionResult stopWithoutPlayers( ProgramFolder& program )
        {
            return stopAndConfirm( program, FramedPlayers( std::function< void() >(
                                                [] { std::this_thread::sleep_for( std::chrono::milliseconds( 5 ) ); } ) ) );
        }

        struct DiscoveryLists
        {
            EnemyDiscoveryState enemies[ IslandDiscoveryConfig_MaxEnemies ];
            DiscoveryState entities[ IslandDiscoveryConfig_MaxEntities ];
            DiscoveryState ores[ IslandDiscoveryConfig_MaxOres ];
        };

        DiscoveryLists copyLists( const IslandHeader& header )
        {
            DiscoveryLists lists{};
            std::memcpy( lists.enemies, header.enemyDiscoveryStates, sizeof( lists.enemies ) );
            std::memcpy( lists.entities, header.entityDiscoveryStates, sizeof( lists.entities ) );
            std::memcpy( lists.ores, header.oreDiscoveryStates, sizeof( lists.ores ) );
            return lists;
        }
    }  // namespace

    // The meadow homeland: its copper deposits and then its dirt veins as ores; the stonebiter (no element) and the
    // cavecrawler (earth) as enemies; the landing pad, anvil, crate and portal as entities. They are stored with the
    // island's header, and a restart leaves them as they were; a player who selects the island on the map is told
    // them.
    TEST( DiscoveryStatesProgram, AFreshHomelandStoresItsThemesDiscoveryListsAndARestartKeepsThem )
    {
        ProgramFolder program( Build::Shipped );
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Discovery", &key ) );
        ASSERT_TRUE( startReady( program, "" ) );
        ASSERT_TRUE( program.waitForOutput( ServerReady, ProgramTimeout ) ) << program.output();
        ASSERT_TRUE( stopWithoutPlayers( program ) );
        const std::unique_ptr< IslandHeader > pStored = readStoredIslandHeader( program );
        ASSERT_NE( nullptr, pStored ) << program.output();

        const uint32_t ores[ IslandDiscoveryConfig_MaxOres ] = { tagOf( "loca_ore_copper" ), tagOf( "loca_block_dirt" ),
                                                                 0u, 0u };
        for( uint32_t index = 0u; index < IslandDiscoveryConfig_MaxOres; ++index )
        {
            EXPECT_EQ( ores[ index ], pStored->oreDiscoveryStates[ index ].loca_tag_id ) << "ore " << index;
        }
        const EnemyDiscoveryState enemies[ IslandDiscoveryConfig_MaxEnemies ] = {
            { tagOf( "loca_enemy_stonebiter" ), 0u }, { tagOf( "loca_enemy_cavecrawler" ), tagOf( "element_earth" ) } };
        for( uint32_t index = 0u; index < IslandDiscoveryConfig_MaxEnemies; ++index )
        {
            EXPECT_EQ( enemies[ index ].loca_tag_id, pStored->enemyDiscoveryStates[ index ].loca_tag_id )
                << "enemy " << index;
            EXPECT_EQ( enemies[ index ].elementTypeCRC, pStored->enemyDiscoveryStates[ index ].elementTypeCRC )
                << "enemy " << index;
        }
        // The props shown on the map, each once, whatever other shown pools the theme may list before them.
        for( const char* pTag : { "loca_prop_landing_pad", "loca_prop_anvil", "loca_prop_crate", "loca_prop_portal" } )
        {
            uint32_t listed = 0u;
            for( const DiscoveryState& state : pStored->entityDiscoveryStates )
            {
                listed += state.loca_tag_id == tagOf( pTag ) ? 1u : 0u;
            }
            EXPECT_EQ( 1u, listed ) << pTag;
        }

        const DiscoveryLists first = copyLists( *pStored );
        ASSERT_TRUE( startAfreshReady( program, "" ) );
        ASSERT_TRUE( program.waitForOutput( ServerReady, ProgramTimeout ) ) << program.output();
        EXPECT_FALSE( contains( program.output(), "[IslandServer::generateIsland] World generation completed" ) )
            << "the homeland was made again\n"
            << program.output();

        // A player who selects the homeland on its planet map is told its lists: the entries that are set, in order.
        ProgramPlayer player( key, "Explorer", makeNewCharacter( "Ayla" ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        ASSERT_TRUE( waitUntil( player, [ & ] { return player.describedIsland; } ) ) << program.output();
        player.mapSelection = player.describedIslandReference;
        player.selectingOnMap = true;
        player.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( waitUntil( player, [ & ] { return player.heardDiscovery; } ) ) << program.output();
        const IslandDiscoveryStateProtocolData& told = player.selectedDiscovery;
        EXPECT_EQ( player.mapSelection.islandId, told.islandId );
        std::vector< uint32_t > setOres;
        for( const DiscoveryState& state : first.ores )
        {
            if( state.loca_tag_id != 0u )
            {
                setOres.push_back( state.loca_tag_id );
            }
        }
        ASSERT_EQ( setOres.size(), told.oreDiscoveryStateCount );
        for( uint32_t index = 0u; index < told.oreDiscoveryStateCount; ++index )
        {
            EXPECT_EQ( setOres[ index ], told.oreDiscoveryStates[ index ].loca_tag_id ) << "ore " << index;
        }
        ASSERT_EQ( 2u, told.enemyDiscoveryStateCount );
        for( uint32_t index = 0u; index < told.enemyDiscoveryStateCount; ++index )
        {
            EXPECT_EQ( enemies[ index ].loca_tag_id, told.enemyDiscoveryStates[ index ].loca_tag_id ) << index;
            EXPECT_EQ( enemies[ index ].elementTypeCRC, told.enemyDiscoveryStates[ index ].elementTypeCRC ) << index;
        }
        std::vector< uint32_t > setEntities;
        for( const DiscoveryState& state : first.entities )
        {
            if( state.loca_tag_id != 0u )
            {
                setEntities.push_back( state.loca_tag_id );
            }
        }
        ASSERT_EQ( setEntities.size(), told.entityDiscoveryStateCount );
        for( uint32_t index = 0u; index < told.entityDiscoveryStateCount; ++index )
        {
            EXPECT_EQ( setEntities[ index ], told.entityDiscoveryStates[ index ].loca_tag_id ) << "entity " << index;
        }
        ASSERT_TRUE( stopAndConfirm( program, player ) );
        const std::unique_ptr< IslandHeader > pAgain = readStoredIslandHeader( program );
        ASSERT_NE( nullptr, pAgain ) << program.output();
        const DiscoveryLists second = copyLists( *pAgain );
        EXPECT_EQ( 0, std::memcmp( &first, &second, sizeof( first ) ) );
    }
}  // namespace quor
