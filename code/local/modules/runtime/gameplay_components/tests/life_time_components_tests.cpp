/*
 * Tests that a lifetime component counts down and then asks for its entity's destruction, and that
 * initializing history-buffer components takes slots from a fixed pool. The fixture registers the
 * island event types and attaches a handler that records destroy events. After each update,
 * dispatch() delivers the queued events and returns the destroyed entity ids. The lifetime tests
 * call updateLifeTime with fixed time steps. The history test initializes one component more than
 * HistoryBuffer::SlotCount and checks that the extra one is refused until a shutdown releases a
 * slot.
 */
#include "gameplay_components/sources/global/life_time_components.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "replication/sources/global/history_buffer.h"
#include "server_components/sources/global/island_component_context.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor
{
    namespace
    {
        struct LifeTimeDestroyedEntities
        {
            test::EventSystemFixture events;
            // The handler records only events with the DestroyEventData signature, so every event
            // in received can be cast to DestroyEventData.
            test::RecordingHandler handler{ { DestroyEventData::SignatureCrc } };

            LifeTimeDestroyedEntities()
            {
                // Fails the test at construction if the island event types cannot be registered.
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                events.system.addHandler( &handler );
            }
            ~LifeTimeDestroyedEntities() { events.system.removeListener( &handler ); }

            // The entity ids of the destroy events delivered by one dispatch.
            std::vector< EntityId > dispatch()
            {
                // Clearing first makes each call return only this dispatch's events; without it,
                // ids would pile up across ticks and the final check would see 41 twice.
                handler.received.clear();
                events.system.dispatchEvents();
                std::vector< EntityId > ids;
                for( const EventHeader* pEvent : handler.received )
                {
                    const DestroyEventData* pData = static_cast< const DestroyEventData* >( pEvent->pData );
                    // A destroy posted because a lifetime ran out is expected never to ask for a
                    // loot drop.
                    EXPECT_FALSE( pData->dropLoot );
                    ids.push_back( pData->entityId );
                }
                return ids;
            }
        };

        // The loot trigger is read as hasRunOut(), so it turns true together with the run-out.
        bool readTriggerLootDrop( const LifeTimeComponent& component ) { return component.hasRunOut(); }
    }  // namespace

    TEST( LifeTime, TwoSecondsRunOutAfterAboutSixtyTicksAndThenTheEntityIsDestroyedEveryTick )
    {
        LifeTimeDestroyedEntities destroyed;
        // The second field is the maximum lifetime in seconds; creation copies it into
        // socketRemainingLifeTime, as the next checks show.
        const LifeTimeComponent::InitData config{ {}, 2.0f };
        LifeTimeComponent component{};
        component.header.entityId = 41u;
        ASSERT_EQ( createLifeTimeComponent( &component.header, &config, nullptr ), 0 );
        EXPECT_EQ( component.socketRemainingLifeTime, 2.0f );
        EXPECT_FALSE( readTriggerLootDrop( component ) );

        const float dt = 1.0f / 30.0f;
        uint32_t firstDestroyTick = 0u;
        // The loop stops at the first tick that posts a destroy and is capped at 70 ticks. If no
        // destroy comes, firstDestroyTick stays 0 and the lower bound fails.
        for( uint32_t tick = 1u; tick <= 70u && firstDestroyTick == 0u; ++tick )
        {
            updateLifeTime( &component, dt, &destroyed.events.system );
            const std::vector< EntityId > ids = destroyed.dispatch();
            if( !ids.empty() )
            {
                EXPECT_EQ( ids, std::vector< EntityId >{ 41u } );
                firstDestroyTick = tick;
            }
        }
        // 60 ticks of 1/30 s bring it to 0 (one more for rounding); the tick after that posts the destruction.
        EXPECT_GE( firstDestroyTick, 61u );
        // 2.0 / (1/30) gives 60 steps, but the float sum can leave a tiny remainder that needs a
        // 61st, so the destroy shows up at tick 61 or 62.
        EXPECT_LE( firstDestroyTick, 62u );
        EXPECT_EQ( component.socketRemainingLifeTime, 0.0f );
        EXPECT_TRUE( readTriggerLootDrop( component ) );
        // Until the entity is gone every tick asks again, and the age keeps counting.
        const float age = component.age;
        // One more update after the run-out posts another destroy for 41.
        updateLifeTime( &component, dt, &destroyed.events.system );
        EXPECT_EQ( destroyed.dispatch(), std::vector< EntityId >{ 41u } );
        EXPECT_GT( component.age, age );
    }

    TEST( LifeTime, NoPositiveLifeTimeNeverDestroysAndAnInactiveComponentStandsStill )
    {
        LifeTimeDestroyedEntities destroyed;
        // With a zero or negative maximum, 100 steps of 0.1 s (10 s in all) post no destroy, and
        // the remaining lifetime stays 0.
        for( const float maxLifeTime : { 0.0f, -1.0f } )
        {
            const LifeTimeComponent::InitData config{ {}, maxLifeTime };
            LifeTimeComponent component{};
            ASSERT_EQ( createLifeTimeComponent( &component.header, &config, nullptr ), 0 );
            for( uint32_t tick = 0u; tick < 100u; ++tick )
            {
                updateLifeTime( &component, 0.1f, &destroyed.events.system );
            }
            EXPECT_TRUE( destroyed.dispatch().empty() );
            EXPECT_FALSE( readTriggerLootDrop( component ) );
            EXPECT_EQ( component.socketRemainingLifeTime, 0.0f );
        }
        // 0.05 s would run out in a single 0.1 s step. With active cleared, two steps leave age at
        // 0 and post nothing.
        const LifeTimeComponent::InitData config{ {}, 0.05f };
        LifeTimeComponent component{};
        ASSERT_EQ( createLifeTimeComponent( &component.header, &config, nullptr ), 0 );
        component.active = 0u;
        updateLifeTime( &component, 0.1f, &destroyed.events.system );
        updateLifeTime( &component, 0.1f, &destroyed.events.system );
        EXPECT_TRUE( destroyed.dispatch().empty() );
        EXPECT_EQ( component.age, 0.0f );
    }

    TEST( HistoryBufferComponents, TheTenThousandFirstIsRefusedAndAReleasedSlotServesTheNext )
    {
        test::RecordingAllocator allocator;
        HistoryBuffer history{};
        ASSERT_TRUE( history.create( &allocator ) );
        history.reset();
        IslandComponentContext context;
        context.pHistory = &history;
        Vector3 position{ 1.0f, 2.0f, 3.0f, 0.0f };
        Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
        // One component more than there are slots, so the last one has none left.
        std::vector< HistoryBufferComponent > components( HistoryBuffer::SlotCount + 1u );
        for( uint32_t index = 0u; index < components.size(); ++index )
        {
            HistoryBufferComponent& component = components[ index ];
            component.header.entityId = EntityId( index );
            component.connectorPosition = { &position, nullptr };
            component.connectorOrientation = { &orientation, nullptr };
            // Every index below SlotCount is expected to initialize with 0; the extra one returns
            // 1.
            const int32_t expected = index < HistoryBuffer::SlotCount ? 0 : 1;
            ASSERT_EQ( initializeHistoryBufferComponent( &component.header, &context, 0u ), expected ) << index;
        }
        // A new slot answers with the entity's transform at once, for any recent time.
        Vector3 recorded{};
        Quaternion recordedOrientation{};
        // After advancing to frame 5 and recording entity 7, a lookup at tick 5 returns the
        // recorded position (y is 2).
        history.advanceFrame( 5u );
        history.recordEntity( 7u, position, orientation );
        ASSERT_TRUE( history.findEntry( 7u, 5u, &recorded, &recordedOrientation ) );
        EXPECT_EQ( recorded.y, 2.0f );

        // Shutting down component 3 releases its slot, and the component refused above then
        // initializes with 0.
        shutdownHistoryBufferComponent( &components[ 3 ].header, &context );
        EXPECT_EQ( initializeHistoryBufferComponent( &components.back().header, &context, 0u ), 0 );
        history.destroy();
    }
}  // namespace quor
