#include "vx_island/sources/global/island_server.h"

#include "live_island_test_support.h"

#include "eventsystem/sources/global/event_data.h"
#include "game_metrics/sources/global/game_metrics_events.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/live_island.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A live island keeps its metrics while it plays: its collector hears the island's gameplay events and its registry
// is where the island's hooks and its boss fights report to; both go when the island stops playing.
namespace quor
{
    namespace
    {
        using IslandMetricsOnLiveIsland = test::LiveIslandThemes;

        struct PortalLog final : MetricsListener
        {
            std::vector< uint16_t > players;
            void destroy() override {}
            void handle( const MetricsEventBase*, uint16_t playerIndex ) override { players.push_back( playerIndex ); }
            void appendHandledEventTypes( MetricsEventTypeList* pList ) override
            {
                pList->append( getReflectionType< MetricsEventPortalUsed >()->signatureCrc );
            }
        };
    }  // namespace

    TEST_F( IslandMetricsOnLiveIsland, TheCollectorHearsTheIslandsEventsWhileItPlaysAndGoesWithIt )
    {
        constexpr uint64_t TickNs = 40000000u;
        // The island stops playing when its last client leaves, or is destroyed while it plays.
        const struct
        {
            const char* pName;
            bool withSession;
            bool destroyedWhilePlaying;
        } cases[] = { { "with the server's metrics session", true, false },
                      { "destroyed while playing", true, true },
                      { "without a session", false, false } };
        for( const auto& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            const bool withSession = entry.withSession;
            std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
            test::LiveIslandFixture& fixture = *pFixture;
            const IslandReference where{ 1u, 0u, 2u, 3u };
            ServerIslandThemeData themes[ 1 ] = {};
            test::makeIslandLive(
                &fixture, themes, pSystem, [ this ] { pumpResources(); }, where );
            test::writeIslandChunk( &fixture, where, getChunkIndex( encodeVoxelMortonIndexInteger( 5u, 1u, 1u ) ),
                                    []( ChunkRecord* pRecord ) { pRecord->voxels[ 0 ] = 3u; } );
            // No analytics backend: the island's events are aggregated and handed on to nobody.
            MetricsSession session = {};
            fixture.pIsland->pMetrics = withSession ? &session : nullptr;
            ASSERT_TRUE( fixture.updateUntil( [ &fixture ] { return fixture.playingExecutes(); }, 2000, TickNs ) );

            IslandPlayingRuntime* pParts = findIslandPlayingRuntime( fixture.pIsland.get() );
            ASSERT_NE( nullptr, pParts );
            MetricsBackendRegistry* pRegistry = fixture.pIsland->pIslandMetrics;
            if( !withSession )
            {
                EXPECT_EQ( nullptr, pRegistry );
                EXPECT_EQ( nullptr, pParts->playerMetrics.getItemMetrics() );
                continue;
            }
            ASSERT_NE( nullptr, pRegistry );
            ASSERT_NE( nullptr, pParts->playerMetrics.getItemMetrics() );
            PortalLog log;
            pRegistry->registerListener( &log );
            TravelEventData travel = {};
            travel.triggeredPlayerId = 2u;
            travel.device = 0u;
            ASSERT_TRUE( fixture.pIsland->pPlaying->events.postEventData( travel, "Test" ) );
            // Another means of travel is no portal.
            travel.triggeredPlayerId = 1u;
            travel.device = 1u;
            ASSERT_TRUE( fixture.pIsland->pPlaying->events.postEventData( travel, "Test" ) );
            EXPECT_TRUE( fixture.updateUntil( [ &log ] { return !log.players.empty(); }, 20, TickNs ) );
            fixture.updateUntil( [] { return false; }, 2, TickNs );
            EXPECT_EQ( log.players, std::vector< uint16_t >{ 2u } );
            pRegistry->unregisterListener( &log );
            if( entry.destroyedWhilePlaying )
            {
                pFixture.reset();
                pumpResources();
                continue;
            }

            // The last client leaves: the island stops playing and its metrics go (the fixture's allocator fails
            // the test on any block left).
            fixture.pClients[ 0 ].handle = 0u;
            EXPECT_TRUE( fixture.updateUntil(
                [ &fixture ] { return fixture.pIsland->fsm.findOnStack( IslandFsmState_Playing ) == nullptr; }, 2000,
                TickNs ) );
            EXPECT_EQ( nullptr, fixture.pIsland->pIslandMetrics );
            pFixture.reset();
            pumpResources();
        }
    }
}  // namespace quor
