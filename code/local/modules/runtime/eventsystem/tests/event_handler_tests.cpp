/*
 * Tests how handlers bind to and unbind from the per-type boxes of an event system, and tests the
 * copy handlers that store delivered payloads. addHandler walks the types a handler lists and
 * appends it to each box's listener list. It stops at the first type without a box or after 128
 * types, and it skips a type whose list is full. removeListener takes the entries off again and
 * clears the handler's pEventSystem. EventCopyHandler keeps up to N copies that wrap, and
 * IslandEventCopyHandlers bundles one per island type with a client-only clear and a full clear.
 */
#include "eventsystem_testsupport/sources/global/event_test_support.h"

#include "eventsystem/sources/global/event_copy_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quor
{
    using test::EventSystemFixture;
    using test::makeGameplayEvent;
    using test::RecordingHandler;

    namespace
    {
        // A type that no box is registered for, used only as an unknown key.
        constexpr uint32_t UnregisteredType = 0x0badf00du;
    }

    TEST( EventHandlers, BindingStopsAtTheFirstTypeWithoutABox )
    {
        struct Case
        {
            std::vector< uint32_t > types;
            size_t contactEvents;
            size_t dayTimeEvents;
        };
        // Each case gives the handler's type list and how many contact and day-time events it
        // should receive. Binding stops at the first unknown type, so a known type listed after it
        // stays unbound: in the third case the day-time type follows the unknown one and gets
        // nothing.
        const Case cases[] = {
            { { ContactEventData::SignatureCrc, UnregisteredType }, 1u, 0u },
            { { UnregisteredType, ContactEventData::SignatureCrc }, 0u, 0u },
            { { ContactEventData::SignatureCrc, UnregisteredType, DayTimeEventData::SignatureCrc }, 1u, 0u },
            { { ContactEventData::SignatureCrc, DayTimeEventData::SignatureCrc }, 1u, 1u },
        };
        for( const Case& c : cases )
        {
            EventSystemFixture fixture;
            ASSERT_TRUE( registerIslandEventTypes( &fixture.system ) );
            RecordingHandler handler( c.types );
            fixture.system.addHandler( &handler );
            // The handler is attached to the system even when binding stopped before any type, as
            // in the second case.
            EXPECT_EQ( handler.pEventSystem, &fixture.system );
            ASSERT_TRUE( fixture.post( ContactEventData{} ) );
            ASSERT_TRUE( fixture.post( DayTimeEventData{} ) );
            fixture.system.dispatchEvents();
            size_t contacts = 0u;
            // Counts the received contact events; everything else the handler got must be day-time
            // events, since only those two were posted.
            for( const EventHeader* pEvent : handler.received )
            {
                contacts += pEvent->type == ContactEventData::SignatureCrc ? 1u : 0u;
            }
            EXPECT_EQ( contacts, c.contactEvents );
            EXPECT_EQ( handler.received.size() - contacts, c.dayTimeEvents );
            // removeListener resets pEventSystem to null, so each iteration ends with the handler
            // detached.
            fixture.system.removeListener( &handler );
            EXPECT_EQ( handler.pEventSystem, nullptr );
        }
    }

    TEST( EventHandlers, AFullListenerListSkipsOnlyThatType )
    {
        EventSystemFixture fixture;
        ASSERT_TRUE( registerIslandEventTypes( &fixture.system ) );
        // PickupLoot takes 8 handlers.
        std::vector< std::unique_ptr< RecordingHandler > > handlers;
        // Nine handlers each list PickupLoot and Travel. The PickupLoot box holds eight listeners,
        // so the ninth handler is left off that list but still binds Travel.
        for( int index = 0; index < 9; ++index )
        {
            handlers.push_back( std::make_unique< RecordingHandler >(
                std::vector< uint32_t >{ PickupLootEventData::SignatureCrc, TravelEventData::SignatureCrc } ) );
            fixture.system.addHandler( handlers.back().get() );
        }
        EXPECT_EQ( fixture.system.findEventType( PickupLootEventData::SignatureCrc )->listenerCount, 8u );
        EXPECT_EQ( fixture.system.findEventType( TravelEventData::SignatureCrc )->listenerCount, 9u );
        ASSERT_TRUE( fixture.post( PickupLootEventData{} ) );
        // dispatchEvents answers the number of handler calls: one event reaching eight listeners
        // gives 8.
        EXPECT_EQ( fixture.system.dispatchEvents(), 8u );
        // handlers[8] was added last, so it is the one whose PickupLoot entry did not fit.
        EXPECT_TRUE( handlers[ 8 ]->received.empty() );
        // Every handler is unbound, including the one PickupLoot refused, before the unique_ptrs
        // free them.
        for( auto& pHandler : handlers )
        {
            fixture.system.removeListener( pHandler.get() );
        }
    }

    TEST( EventHandlers, BindingTakesAtMostTheFirst128TypesAHandlerLists )
    {
        EventSystemFixture fixture;
        ASSERT_TRUE( registerIslandEventTypes( &fixture.system ) );
        // The gameplay event's list has room for 4,096 listeners: only the handler's list limits the binding.
        std::vector< uint32_t > types( 128u, GameplayEventData::SignatureCrc );
        // The 129th and 130th entries lie past the 128-type limit. Hit stays at 0 listeners and
        // the trailing gameplay entry adds nothing, so the gameplay box ends with 128 entries.
        types.push_back( HitEventData::SignatureCrc );
        types.push_back( GameplayEventData::SignatureCrc );
        RecordingHandler handler( types );
        fixture.system.addHandler( &handler );
        EXPECT_EQ( fixture.system.findEventType( GameplayEventData::SignatureCrc )->listenerCount, 128u );
        EXPECT_EQ( fixture.system.findEventType( HitEventData::SignatureCrc )->listenerCount, 0u );
        // A single removeListener takes all 128 duplicate entries off the gameplay box.
        fixture.system.removeListener( &handler );
        EXPECT_EQ( fixture.system.findEventType( GameplayEventData::SignatureCrc )->listenerCount, 0u );
    }

    TEST( EventHandlers, BindingTwiceDeliversTwiceAndEachUnbindingTakesOneEntry )
    {
        EventSystemFixture fixture;
        ASSERT_TRUE( registerIslandEventTypes( &fixture.system ) );
        RecordingHandler handler( { HitEventData::SignatureCrc } );
        fixture.system.addHandler( &handler );
        // The second addHandler appends a second entry to the same list; nothing rejects the
        // duplicate, so one post is delivered twice.
        fixture.system.addHandler( &handler );
        ASSERT_TRUE( fixture.post( HitEventData{} ) );
        EXPECT_EQ( fixture.system.dispatchEvents(), 2u );
        // Each removeListener removes one entry per listed type, so the count goes from 2 to 1 and
        // then to 0.
        fixture.system.removeListener( &handler );
        EXPECT_EQ( fixture.system.findEventType( HitEventData::SignatureCrc )->listenerCount, 1u );
        fixture.system.removeListener( &handler );
        EXPECT_EQ( fixture.system.findEventType( HitEventData::SignatureCrc )->listenerCount, 0u );
    }

    TEST( EventHandlers, UnbindingAHandlerThatListsMoreTypesThanTheListHoldsLeavesNoEntryBehind )
    {
        EventSystemFixture fixture;
        ASSERT_TRUE( registerIslandEventTypes( &fixture.system ) );
        // 40 entries: more than the 32 an unbinding collects. The types past the 32nd must not stay bound.
        std::vector< uint32_t > types( 39u, HitEventData::SignatureCrc );
        types.push_back( MissEventData::SignatureCrc );
        RecordingHandler handler( types );
        fixture.system.addHandler( &handler );
        // Duplicates each count: this one handler fills 39 entries of the Hit box.
        EXPECT_EQ( fixture.system.findEventType( HitEventData::SignatureCrc )->listenerCount, 39u );
        EXPECT_EQ( fixture.system.findEventType( MissEventData::SignatureCrc )->listenerCount, 1u );
        fixture.system.removeListener( &handler );
        EXPECT_EQ( handler.pEventSystem, nullptr );
        EXPECT_EQ( fixture.system.findEventType( HitEventData::SignatureCrc )->listenerCount, 0u );
        EXPECT_EQ( fixture.system.findEventType( MissEventData::SignatureCrc )->listenerCount, 0u );
        // A Miss posted after unbinding reaches nobody, which shows the 40th entry was removed
        // too.
        ASSERT_TRUE( fixture.post( MissEventData{} ) );
        EXPECT_EQ( fixture.system.dispatchEvents(), 0u );
    }

    TEST( EventHandlers, AHandlerWithoutTypesBindsAndUnbindsWithoutEvents )
    {
        EventSystemFixture fixture;
        ASSERT_TRUE( registerIslandEventTypes( &fixture.system ) );
        // The handler has an empty type list and a name: it is still attached and detached, but no
        // box lists it.
        RecordingHandler handler( {}, "WorldEventEventsHandler" );
        fixture.system.addHandler( &handler );
        EXPECT_EQ( handler.pEventSystem, &fixture.system );
        // makeGameplayEvent sets the payload's type field; no handler lists the gameplay type
        // here, so the dispatch makes no calls.
        ASSERT_TRUE( fixture.post( makeGameplayEvent( 1u ) ) );
        EXPECT_EQ( fixture.system.dispatchEvents(), 0u );
        fixture.system.removeListener( &handler );
        EXPECT_EQ( handler.pEventSystem, nullptr );
        EXPECT_TRUE( handler.received.empty() );
    }

    TEST( EventHandlers, DestroyedBoxesLeaveNoHandlerBound )
    {
        EventSystemFixture fixture;
        ASSERT_TRUE( registerIslandEventTypes( &fixture.system ) );
        // addTo binds every copy handler of the bundle to the system in one call.
        IslandEventCopyHandlers copies;
        copies.addTo( &fixture.system );
        GameplayEventHandler hostHandler;
        fixture.system.addHandler( &hostHandler );
        // Unregistering the island types destroys their boxes, and removing a box unbinds the
        // handlers on it. Afterwards no handler points at the system, although removeListener was
        // never called.
        unregisterIslandEventTypes( &fixture.system );
        EXPECT_EQ( hostHandler.pEventSystem, nullptr );
        EXPECT_EQ( copies.gameplayEvents.pEventSystem, nullptr );
        EXPECT_EQ( copies.tradeItems.pEventSystem, nullptr );
        EXPECT_EQ( copies.hitEffects.pEventSystem, nullptr );
    }

    TEST( EventCopyHandlers, TheCopyWrapsWhenItsReaderDidNotEmptyIt )
    {
        struct Case
        {
            uint32_t events;
            uint64_t count;
            uint32_t firstType;
        };
        // N = 8.
        const Case cases[] = { { 8u, 8u, 0u }, { 9u, 1u, 8u }, { 16u, 8u, 8u }, { 17u, 1u, 16u } };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.events );
            EventSystemFixture fixture;
            // The box gets 32 records so that even 17 posts fit before one dispatch; it gets 4
            // listener slots.
            ASSERT_TRUE( fixture.system.registerEventType< GameplayEventData >( 32u, 4u ) );
            EventCopyHandler< GameplayEventData, 8u > copies;
            EXPECT_STREQ( copies.pName, "EventCopyHandler" );
            fixture.system.addHandler( &copies );
            for( uint32_t index = 0u; index < c.events; ++index )
            {
                ASSERT_TRUE( fixture.post( makeGameplayEvent( index ) ) );
            }
            fixture.system.dispatchEvents();
            EXPECT_EQ( copies.count, c.count );
            EXPECT_EQ( copies.pEntries[ 0 ].type, c.firstType );
            fixture.system.removeListener( &copies );
            fixture.system.unregisterEventType< GameplayEventData >();
        }
    }

    TEST( EventCopyHandlers, TheIslandCopiesEachTakeTheirOwnTypeAndKeepThePayload )
    {
        EventSystemFixture fixture;
        ASSERT_TRUE( registerIslandEventTypes( &fixture.system ) );
        IslandEventCopyHandlers copies;
        copies.addTo( &fixture.system );
        GameplayEventData gameplay = makeGameplayEvent( 0xcafeu );
        gameplay.voxelType = 7u;
        ASSERT_TRUE( fixture.post( gameplay ) );
        TradeItemEventData trade{};
        trade.itemId = 0x11223344u;
        trade.count = 5u;
        ASSERT_TRUE( fixture.post( trade ) );
        // The credits payload is brace-initialised with an empty base followed by its own fields.
        ASSERT_TRUE( fixture.post( CreditsChangedEventData{ {}, 1u, 40u, true } ) );
        fixture.system.dispatchEvents();
        ASSERT_EQ( copies.gameplayEvents.count, 1u );
        EXPECT_EQ( copies.gameplayEvents.entries[ 0 ].type, 0xcafeu );
        EXPECT_EQ( copies.gameplayEvents.entries[ 0 ].voxelType, 7u );
        ASSERT_EQ( copies.tradeItems.count, 1u );
        EXPECT_EQ( copies.tradeItems.entries[ 0 ].itemId, 0x11223344u );
        EXPECT_EQ( copies.creditsChanged.count, 1u );
        // hitEffects stays empty because no hit-effect event was posted: each copy handler takes
        // only its own type.
        EXPECT_EQ( copies.hitEffects.count, 0u );
        // capacity is the fixed N of each copy handler, and it differs per member of the bundle.
        EXPECT_EQ( copies.gameplayEvents.capacity, 512u );
        EXPECT_EQ( copies.pickupLoot.capacity, 64u );
        EXPECT_EQ( copies.lockFocusTargets.capacity, 8u );

        // clearClientCopies empties only part of the bundle: the gameplay copies go, but the
        // trade-item copy stays until clear() empties everything.
        copies.clearClientCopies();
        EXPECT_EQ( copies.gameplayEvents.count, 0u );
        EXPECT_EQ( copies.tradeItems.count, 1u );
        copies.clear();
        EXPECT_EQ( copies.tradeItems.count, 0u );
        // removeFrom unbinds every copy handler, leaving the gameplay box with no listener.
        copies.removeFrom( &fixture.system );
        EXPECT_EQ( fixture.system.findEventType( GameplayEventData::SignatureCrc )->listenerCount, 0u );
    }
}  // namespace quor
