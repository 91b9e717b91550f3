/*
 * Tests for sending gameplay events into an island's event system. The GameplayIsland fixture
 * registers the island event types and binds a copy handler. Each test queues events, then
 * dispatches them and reads back the single copy that was delivered. The tests check that source
 * and target template CRCs come from an entity config provider for any id other than 0xFFFF. They
 * also check that the pool refuses an event once 256 are pending, that an island number routes to
 * the matching island or to none, and that behavior tree posts fill fixed defaults around the host
 * entity.
 */
#include "eventsystem_testsupport/sources/global/event_test_support.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem/sources/global/gameplay_event.h"

#include <gtest/gtest.h>

#include <map>

namespace quor
{
    using test::EventSystemFixture;
    using test::makeGameplayEvent;

    namespace
    {
        // Answers template CRC lookups from a map and returns 0 for an id it does not hold. It
        // logs every id it is asked about, so a test can prove which ids were skipped.
        class MapConfigProvider : public EntityConfigProvider
        {
          public:
            uint32_t getEntityTemplateCrc( EntityId entityId ) override
            {
                // The id is logged before the lookup, so a miss also shows up in asked.
                asked.push_back( entityId );
                const auto found = templates.find( entityId );
                return found != templates.end() ? found->second : 0u;
            }
            std::map< EntityId, uint32_t > templates;
            std::vector< EntityId > asked;
        };

        // An island's event system with its gameplay event copies bound.
        struct GameplayIsland : EventSystemFixture
        {
            GameplayEventCopyHandler copies;
            // EXPECT_TRUE does not stop the test, so a failed registration is reported and the
            // handler is still added.
            GameplayIsland()
            {
                EXPECT_TRUE( registerIslandEventTypes( &system ) );
                system.addHandler( &copies );
            }
            ~GameplayIsland() { system.removeListener( &copies ); }

            // Resets the count so that only this dispatch is counted. It then returns the
            // handler's first entry, which a later dispatch can overwrite.
            const GameplayEventData& deliverOne()
            {
                copies.count = 0u;
                system.dispatchEvents();
                EXPECT_EQ( copies.count, 1u );
                return copies.entries[ 0 ];
            }
        };
    }  // namespace

    TEST( GameplayEvents, TemplateCrcsComeFromTheProviderForEntitiesThatAreGiven )
    {
        GameplayIsland island;
        MapConfigProvider provider;
        provider.templates = { { 12u, 0xaaaa0001u }, { 40u, 0xbbbb0002u } };
        GameplayEventData event = makeGameplayEvent( 0x5157e9u );
        event.sourceEntityId = 12u;
        event.targetEntityId = 40u;
        event.zOrder = 0x12345u;
        event.voxelType = 9u;
        ASSERT_TRUE( sendGameplayEvent( &island.system, &provider, event, "Server" ) );
        // The source name is read from the queued entry, before dispatch runs.
        EXPECT_STREQ( island.system.pending.ppEntries[ 0 ]->pSourceName, "Server" );
        const GameplayEventData& sent = island.deliverOne();
        EXPECT_EQ( sent.type, 0x5157e9u );
        EXPECT_EQ( sent.sourceEntityTemplateCRC, 0xaaaa0001u );
        EXPECT_EQ( sent.targetEntityTemplateCRC, 0xbbbb0002u );
        EXPECT_EQ( sent.zOrder, 0x12345u );
        EXPECT_EQ( sent.voxelType, 9u );

        // Ids of 0xFFFF are not looked up: the event's own values stay.
        provider.asked.clear();
        event.sourceEntityId = 0xffffu;
        event.sourceEntityTemplateCRC = 0x77u;
        ASSERT_TRUE( sendGameplayEvent( &island.system, &provider, event, "Server" ) );
        const GameplayEventData& second = island.deliverOne();
        EXPECT_EQ( second.sourceEntityTemplateCRC, 0x77u );
        EXPECT_EQ( second.targetEntityTemplateCRC, 0xbbbb0002u );
        EXPECT_EQ( provider.asked, std::vector< EntityId >{ 40u } );

        // Without a provider the event goes as it is.
        event.sourceEntityId = 12u;
        // With a provider, id 12 would give 0xaaaa0001. Without one, the 0x77 set above stays.
        ASSERT_TRUE( sendGameplayEvent( &island.system, nullptr, event, "Server" ) );
        EXPECT_EQ( island.deliverOne().sourceEntityTemplateCRC, 0x77u );
    }

    TEST( GameplayEvents, AFullPoolDropsTheEvent )
    {
        GameplayIsland island;
        // Nothing is dispatched in between, so these 256 events all stay pending and the next one
        // has no room.
        for( int index = 0; index < 256; ++index )
        {
            ASSERT_TRUE( sendGameplayEvent( &island.system, nullptr, makeGameplayEvent( 1u ), "Server" ) );
        }
        EXPECT_FALSE( sendGameplayEvent( &island.system, nullptr, makeGameplayEvent( 1u ), "Server" ) );
    }

    TEST( GameplayEvents, TheServerForwardsOnlyToTheInstanceThatRunsTheIsland )
    {
        GameplayIsland first;
        GameplayIsland second;
        MapConfigProvider provider;
        provider.templates = { { 3u, 0xc0ffee00u } };
        // The first island has no provider and the second has one, so the delivered CRCs show
        // which island took the event.
        const GameplayEventIsland islands[] = {
            { 0x00010203u, &first.system, nullptr, "Server" },
            { 0x00010204u, &second.system, &provider, "Server" },
        };
        GameplayEventData event = makeGameplayEvent( 0x77u );
        event.sourceEntityId = 3u;
        struct Case
        {
            uint32_t islandNumber;
            uint64_t expectedIndex;
        };
        // An expectedIndex of 2 equals the island count and means no match; for example,
        // 0x00010205 matches neither island.
        const Case cases[] = {
            { 0x00010203u, 0u },
            { 0x00010204u, 1u },
            { 0x00010205u, 2u },
            // A level that is not given names no island, even when an instance carries the same bytes.
            { 0xff010203u, 2u },
            { 0x00ff0203u, 2u },
            { 0x000102ffu, 2u },
            { 0xffffffffu, 2u },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.islandNumber );
            EXPECT_EQ( findGameplayEventIsland( islands, 2u, c.islandNumber ), c.expectedIndex );
            // A send succeeds exactly when the lookup finds an island.
            EXPECT_EQ( sendGameplayEventToIsland( islands, 2u, c.islandNumber, event ), c.expectedIndex < 2u );
        }
        // Only the cases for 0x00010203 and 0x00010204 sent anything, one event each.
        EXPECT_EQ( first.system.pending.count, 1u );
        EXPECT_EQ( second.system.pending.count, 1u );
        EXPECT_EQ( second.deliverOne().sourceEntityTemplateCRC, 0xc0ffee00u );
        // The first island has no provider, so its source CRC stays at the 0 the event was made
        // with.
        EXPECT_EQ( first.deliverOne().sourceEntityTemplateCRC, 0u );
    }

    TEST( GameplayEvents, BehaviorTreeNodesPostTheNamedEventFromTheirHost )
    {
        GameplayIsland island;
        MapConfigProvider provider;
        provider.templates = { { 21u, 0x0e0e0e0eu } };
        struct Case
        {
            EntityConfigProvider* pProvider;
            EntityId host;
            uint32_t sourceTemplate;
        };
        // No provider gives 0, and the provider gives host 21's CRC. Host 0xffff is not looked up
        // and gives 0.
        const Case cases[] = { { nullptr, 21u, 0u }, { &provider, 21u, 0x0e0e0e0eu }, { &provider, 0xffffu, 0u } };
        for( const Case& c : cases )
        {
            ASSERT_TRUE( postBehaviorTreeGameplayEvent( &island.system, c.pProvider, c.host, 0xbeefu, "Enemy" ) );
            EXPECT_STREQ( island.system.pending.ppEntries[ 0 ]->pSourceName, "Enemy" );
            const GameplayEventData& sent = island.deliverOne();
            EXPECT_EQ( sent.type, 0xbeefu );
            // The post fills a fixed zOrder of 0xffffffff, no target (id 0xffff, CRC 0) and voxel
            // type 0. Only the type, host and source CRC vary.
            EXPECT_EQ( sent.zOrder, 0xffffffffu );
            EXPECT_EQ( sent.sourceEntityId, c.host );
            EXPECT_EQ( sent.sourceEntityTemplateCRC, c.sourceTemplate );
            EXPECT_EQ( sent.targetEntityId, 0xffffu );
            EXPECT_EQ( sent.targetEntityTemplateCRC, 0u );
            EXPECT_EQ( sent.voxelType, 0u );
        }
        // A refused post lets the node run again.
        island.system.findEventType( GameplayEventData::SignatureCrc )->blocked = true;
        // Blocking the type makes the post return false.
        EXPECT_FALSE( postBehaviorTreeGameplayEvent( &island.system, nullptr, 21u, 0xbeefu, "Enemy" ) );
    }
}  // namespace quor
