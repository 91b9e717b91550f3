// The planet map data of a client's state message over a planet the server loaded: the document goes out as it is
// and is rebuilt when the planet changes.
#include "server_test_support.h"

#include "base/sources/global/xx_hash.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world_sync_testsupport/sources/global/world_state_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quor
{
    TEST( WorldState, PlanetStreamIsRebuiltWhenThePlanetChanges )
    {
        test::ServerFixture server;
        server.writeUniverse( GameplayMode_Adventure );
        ASSERT_TRUE( server.initAndLoad() );
        PlanetRecord* pPlanet = server.pServer->findPlanetRecord( server.firstIsland );
        ASSERT_NE( nullptr, pPlanet );
        auto currentDocument = [ & ]
        {
            std::vector< uint8_t > document( ClientIslandStateBufferSize );
            uint64_t size = 0u;
            EXPECT_TRUE( writeClientIslandStates( pPlanet->getPlanet(), &size, document.data(), document.size(),
                                                  &server.handler ) );
            document.resize( size );
            return document;
        };

        test::WorldStateFixture f;
        f.island.pSaveDataHandler = &server.handler;
        f.record.bindPlanetRecord( pPlanet );
        const std::vector< uint8_t > first = currentDocument();
        ASSERT_FALSE( first.empty() );
        const IslandStateProtocolData& data = f.build().selectedPlanetIslandStateData;
        EXPECT_EQ( computeXxHash32( first.data(), first.size() ), data.hash );
        ASSERT_EQ( std::min< uint64_t >( first.size(), 64u ), data.dataCount );
        EXPECT_EQ( 0, memcmp( first.data(), data.data, data.dataCount ) );

        // Unchanged planet: the same document goes on; a changed one is rebuilt.
        EXPECT_EQ( computeXxHash32( first.data(), first.size() ), f.build().selectedPlanetIslandStateData.hash );
        pPlanet->getPlanet()->setIslandActiveEvent(
            makeWorldEventStatusInfo( 7u, 10u, 20u, 1.0f, WorldEventState_Update, 0u ), 2u, 3u );
        const std::vector< uint8_t > second = currentDocument();
        ASSERT_NE( first, second );
        EXPECT_EQ( computeXxHash32( second.data(), second.size() ), f.build().selectedPlanetIslandStateData.hash );
        EXPECT_EQ( second.size(), f.record.planetStream.length );
    }
}  // namespace quor
