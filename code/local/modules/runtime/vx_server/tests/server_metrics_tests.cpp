// The server's load starts the multiplayer game for the analytics: the server's context, and every island's copy
// of it, names the universe from then on.
#include "server_test_support.h"

#include "base/sources/global/memory_stream.h"
#include "game_metrics/sources/global/game_metrics_events.h"
#include "game_metrics/sources/global/metrics_state.h"
#include "metrics_testsupport/sources/global/analytics_test_support.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    using namespace test;

    namespace
    {
        // Joins the analytics collector with a server fixture whose metrics go to this fixture's
        // backend.
        class ServerMetricsTest : public AnalyticsFixture
        {
          protected:
            void SetUp() override
            {
                // The game metrics reflection types must be registered before any event is queued
                // or written.
                ASSERT_TRUE( registerGameMetricsReflectionTypes() );
                // The collector answers every request with status 200, so uploads succeed.
                start( []( const HttpTestRequest& ) { return answerCollector( 200 ); } );
                pServerFixture = std::make_unique< ServerFixture >();
                // The server sends its events to the fixture's backend, so takeQueued can read
                // them.
                pServerFixture->settings.pMetricsBackend = pBackend.get();
                pServerFixture->settings.metricsFlag = 1u;
            }

            void TearDown() override
            {
                // The end of the game waits for its last upload: the client is driven meanwhile.
                ServerFixture& fixture = *pServerFixture;
                fixture.shutDown = true;
                // The first shutdownStep call gets true and every later call gets false. pumpUntil
                // repeats the step until it reports done.
                bool first = true;
                EXPECT_TRUE( pumpUntil(
                    [ & ]
                    {
                        const bool done = fixture.pServer->shutdownStep( first );
                        first = false;
                        return done;
                    } ) );
                // The server is destructed only after its shutdown is done. The base TearDown runs
                // last, after the server is gone.
                fixture.pServer->destruct();
                pServerFixture.reset();
                AnalyticsFixture::TearDown();
            }

            // The JSON objects the backend would upload for the events queued so far.
            std::vector< std::string > takeQueued()
            {
                // Only the backend's active buffer is read, and only while dataMutex is held, so
                // the slots do not change during the copy.
                std::vector< std::string > events;
                pBackend->dataMutex.lock();
                MetricsEventBuffer& buffer = pBackend->buffers[ pBackend->activeIndex ];
                for( uint32_t i = 0u; i < buffer.count; ++i )
                {
                    char text[ 4096 ];
                    // Each event is serialised into a 4096-byte local buffer. The string takes the
                    // written size, since the text has no terminator.
                    MemoryWriteStream stream( text, sizeof( text ), nullptr, "<memory>" );
                    pBackend->writeEvent( &stream, buffer.slots[ i ] );
                    events.emplace_back( text, stream.getWrittenSize() );
                }
                pBackend->dataMutex.unlock();
                return events;
            }

            std::unique_ptr< ServerFixture > pServerFixture;
        };
    }  // namespace

    TEST_F( ServerMetricsTest, TheLoadStartsTheGameUnderTheUniverseAndIslandsInheritIt )
    {
        ServerFixture& fixture = *pServerFixture;
        UniverseHeader header{};
        // The header uses the first island's universe id, with a large universe in creative mode
        // and a fixed guid. It is saved into the universe container before the load, so the load
        // finds it.
        header.create( fixture.firstIsland.universeId, 0u, 0u, 0u, UniverseSize_Large, GameplayMode_Creative );
        header.data.guid = Guid{ 0x12345678u, 0x9abcu, 0xdef0u, { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u } };
        {
            SaveDataContainerLock held = fixture.lock( fixture.universe );
            // The lock is held only for the save; it is released before initAndLoad.
            ASSERT_TRUE( header.save( &held, nullptr, true, true ) );
        }
        ASSERT_TRUE( fixture.initAndLoad() );

        const MetricsContext* pServerContext = fixture.pServer->gameMetrics.pServerContext;
        ASSERT_NE( pServerContext, nullptr );
        EXPECT_EQ( pServerContext->hasUniverse, 1u );
        // The guid is printed in lowercase hex as 12345678-9abc-def0, followed by bytes 1 and 2 as
        // 0102 and bytes 3 to 8 as 030405060708.
        EXPECT_STREQ( pServerContext->universeGuid, "12345678-9abc-def0-0102-030405060708" );
        EXPECT_EQ( pServerContext->hasGameplay, 1u );
        EXPECT_EQ( pServerContext->gameplayMode, uint32_t( GameplayMode_Creative ) );
        EXPECT_EQ( pServerContext->universeSize, uint32_t( UniverseSize_Large ) );

        // One event, under the server's context; the loading time is not sent by a dedicated server.
        const std::vector< std::string > queued = takeQueued();
        // The load queues exactly one event.
        ASSERT_EQ( queued.size(), 1u );
        EXPECT_NE( queued[ 0 ].find( "\"eventName\":\"multiplayerGameStarted\"" ), std::string::npos ) << queued[ 0 ];
        EXPECT_NE( queued[ 0 ].find( "\"isDedicatedServer\":true" ), std::string::npos ) << queued[ 0 ];
        EXPECT_NE( queued[ 0 ].find( "\"gameplayMode\":\"Creative\"" ), std::string::npos ) << queued[ 0 ];
        EXPECT_NE( queued[ 0 ].find( "12345678-9abc-def0-0102-030405060708" ), std::string::npos ) << queued[ 0 ];

        // An island started afterwards copies the server's context with the universe in it.
        IslandServerMetrics island{};
        // The island's metrics are created from the server's game metrics. The last argument, 3,
        // becomes the island context's islandId, as checked below.
        ASSERT_TRUE( island.create( &fixture.allocator, &fixture.pServer->gameMetrics, nullptr, 0u, 2u, 3u ) );
        ASSERT_NE( island.pIslandContext, nullptr );
        EXPECT_STREQ( island.pIslandContext->universeGuid, "12345678-9abc-def0-0102-030405060708" );
        EXPECT_EQ( island.pIslandContext->gameplayMode, uint32_t( GameplayMode_Creative ) );
        EXPECT_EQ( island.pIslandContext->universeSize, uint32_t( UniverseSize_Large ) );
        EXPECT_EQ( island.pIslandContext->islandId, 3u );
        // Destroyed with the same allocator it was created from.
        island.destroy( &fixture.allocator );
    }
}  // namespace quor
