/*
 * Tests two input features on the fixture above. The touch controller turns touch events into
 * stick, pinch, swipe, drag and tap events, and the virtual keyboards answer requests with queued
 * events. The touch fixture installs a fake clock that reads s_now, so the seconds set by
 * setSeconds decide re-grab and swipe windows. Touches go in through feed or pushTouchEvent and
 * come out through controlEvents or drain, each of which empties its queue. The keyboard fixture
 * builds its own system with keyboards enabled and releases each event's data as it drains.
 */
#include "input/sources/global/touch_input.h"
#include "input/sources/global/virtual_keyboard.h"

#include "input_test_support.h"

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Nanoseconds that the fake clock answers; setSeconds( 1.5 ) stores 1500000000.
        uint64_t s_now = 0u;
        uint64_t fakeNow() { return s_now; }
        void setSeconds( double seconds ) { s_now = uint64_t( seconds * 1e9 ); }

        class TouchTest : public InputSystemTest
        {
          protected:
            void SetUp() override
            {
                setSeconds( 1.0 );
                // Installed before the base SetUp creates the system, and put back to nullptr in
                // TearDown only after the system is gone, so the system never runs without this
                // clock.
                input::setInputClock( &fakeNow );
                InputSystemTest::SetUp();
                // Room for four controls: ControlsAreKeptByPriorityAndKey shows the fifth add
                // refused.
                pController = input::createTouchInputController( &allocator, 4u );
                ASSERT_NE( nullptr, pController );
            }
            void TearDown() override
            {
                input::destroyTouchInputController( pController );
                InputSystemTest::TearDown();
                input::setInputClock( nullptr );
            }

            // Builds a touch event as the controller would get it from the queue; the optional
            // second position fills secondX and secondY, which are zero otherwise.
            static InputEvent touchEvent( InputEventType type, uint32_t slot, Vector2 position,
                                          Vector2 second = Vector2{ 0.0f, 0.0f } )
            {
                InputEvent event = {};
                event.type = type;
                event.payload.touch.slot = slot;
                event.payload.touch.x = position.x;
                event.payload.touch.y = position.y;
                event.payload.touch.secondX = second.x;
                event.payload.touch.secondY = second.y;
                return event;
            }

            // The tests read the result as whether a control took the touch: a pinch's lone first
            // finger answers false, and a tap's touch answers true.
            bool feed( InputEventType type, uint32_t slot, Vector2 position, Vector2 second = Vector2{ 0.0f, 0.0f } )
            {
                return input::handleTouchEvent( pController, touchEvent( type, slot, position, second ) );
            }

            // Pops until the controller's queue is empty; tests also call it just to throw away
            // events they do not check.
            std::vector< TouchControlEvent > controlEvents()
            {
                std::vector< TouchControlEvent > events;
                TouchControlEvent event;
                while( input::popTouchControlEvent( &event, pController ) )
                {
                    events.push_back( event );
                }
                return events;
            }

            TouchInputController* pController = nullptr;
        };

        // One area shared by most controls here; the touch positions fed in these tests lie inside
        // it.
        const TouchRect Screen = { 0.0f, 0.0f, 100.0f, 100.0f };
    }

    TEST_F( TouchTest, PlatformTouchesMapToSlots )
    {
        // The back end's own touch device: touches pushed on it become queued events that carry
        // slots in place of the platform's identifiers.
        const int32_t device = pState->touchId;
        // A last argument of 0 stamps the event with the clock (s_now), while the 7 below is kept
        // as the event's time, as events[ 1 ] shows.
        EXPECT_TRUE( input::pushTouchEvent( pSystem, InputEventType_TouchBegin, device, 1001, { 1.0f, 2.0f }, 0u ) );
        EXPECT_TRUE( input::pushTouchEvent( pSystem, InputEventType_TouchBegin, device, 1002, { 5.0f, 5.0f }, 7u ) );
        // The same position twice: the second move is dropped.
        EXPECT_TRUE( input::pushTouchEvent( pSystem, InputEventType_TouchMove, device, 1001, { 3.0f, 2.0f }, 0u ) );
        EXPECT_FALSE( input::pushTouchEvent( pSystem, InputEventType_TouchMove, device, 1001, { 3.0f, 2.0f }, 0u ) );
        // An end carries the last known position, whatever the platform says.
        EXPECT_TRUE( input::pushTouchEvent( pSystem, InputEventType_TouchEnd, device, 1001, { 9.0f, 9.0f }, 0u ) );
        // Four events: two begins, the first move and the end, because the repeated move queued
        // nothing.
        const std::vector< InputEvent > events = drain();
        ASSERT_EQ( 4u, events.size() );
        EXPECT_EQ( 0u, events[ 0 ].payload.touch.slot );
        EXPECT_EQ( s_now, events[ 0 ].time );
        EXPECT_EQ( 1u, events[ 1 ].payload.touch.slot );
        EXPECT_EQ( 7u, events[ 1 ].time );
        EXPECT_EQ( InputEventType_TouchMove, events[ 2 ].type );
        EXPECT_EQ( 3.0f, events[ 2 ].payload.touch.x );
        // previousX is the position before the move: 1 from the begin, against 3 now.
        EXPECT_EQ( 1.0f, events[ 2 ].payload.touch.previousX );
        EXPECT_EQ( InputEventType_TouchEnd, events[ 3 ].type );
        EXPECT_EQ( 3.0f, events[ 3 ].payload.touch.x );
        EXPECT_EQ( 0.0f, events[ 3 ].payload.touch.secondX );

        // An end that never began is said and ignored; the slot freed by 1001 is taken again first.
        EXPECT_FALSE( input::pushTouchEvent( pSystem, InputEventType_TouchCancel, device, 4242, { 0.0f, 0.0f }, 0u ) );
        EXPECT_EQ( 1u, traces.withPrefix( "Unknown TouchIdentifier" ).size() );
        // These nine touches, together with 1002 (which still holds slot 1), fill slots 0 to 9.
        for( int64_t id = 2000; id < 2009; ++id )
        {
            EXPECT_TRUE( input::pushTouchEvent( pSystem, InputEventType_TouchBegin, device, id, { 0.0f, 0.0f }, 0u ) );
        }
        // The first of the nine, 2000, took slot 0, which 1001 freed; the cancel of 4242 queued
        // nothing ahead of it.
        EXPECT_EQ( 0u, drain()[ 0 ].payload.touch.slot );
        // An eleventh live touch finds no free slot, so the push fails and the trace names ten as
        // the limit.
        EXPECT_FALSE( input::pushTouchEvent( pSystem, InputEventType_TouchBegin, device, 3000, { 0.0f, 0.0f }, 0u ) );
        EXPECT_EQ( std::vector< std::string >{ "[input] touchId 10 is greater than max 10\n" },
                   traces.withPrefix( "[input] touchId" ) );
    }

    TEST_F( TouchTest, AStickKeepsItsOriginWhenGrabbedAgainSoon )
    {
        // Key 7 over the whole screen, with 10 as the radius the value is measured against and 0.5
        // seconds as the re-grab time that the later steps test.
        ASSERT_TRUE( input::addTouchStick( pController, 7u, Screen, 1.0f, 10.0f, 0.5f ) );
        EXPECT_TRUE( feed( InputEventType_TouchBegin, 0u, { 50.0f, 50.0f } ) );
        // The touch moves 20 to the right of the origin at 50, which is twice the radius of 10, so
        // x stays at 1 and y at 0.
        EXPECT_TRUE( feed( InputEventType_TouchMove, 0u, { 70.0f, 50.0f } ) );
        setSeconds( 1.1 );
        // The end at 1.1 seconds starts the window in which a new touch may take the stick back.
        feed( InputEventType_TouchEnd, 0u, { 70.0f, 50.0f } );
        std::vector< TouchControlEvent > events = controlEvents();
        ASSERT_EQ( 3u, events.size() );
        EXPECT_EQ( TouchControlEventType_StickBegin, events[ 0 ].type );
        EXPECT_EQ( 7u, events[ 0 ].key );
        EXPECT_EQ( 50.0f, events[ 0 ].stick.origin.x );
        EXPECT_EQ( TouchControlEventType_StickMove, events[ 1 ].type );
        EXPECT_NEAR( 1.0f, events[ 1 ].stick.value.x, 1e-6f );  // clamped to the radius
        EXPECT_NEAR( 0.0f, events[ 1 ].stick.value.y, 1e-6f );
        EXPECT_EQ( 0.0f, events[ 1 ].stick.previousValue.x );
        EXPECT_EQ( TouchControlEventType_StickEnd, events[ 2 ].type );

        // Within the re-grab time: origin and value stay.
        setSeconds( 1.5 );
        // At 1.5 seconds, 0.4 after the end and so within 0.5, the touch at 20,20 takes the stick
        // back with its old origin 50,50 and value 1.
        EXPECT_TRUE( feed( InputEventType_TouchBegin, 1u, { 20.0f, 20.0f } ) );
        events = controlEvents();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( 50.0f, events[ 0 ].stick.origin.x );
        EXPECT_NEAR( 1.0f, events[ 0 ].stick.value.x, 1e-6f );
        // Another touch cannot take an active stick.
        EXPECT_FALSE( feed( InputEventType_TouchBegin, 2u, { 30.0f, 30.0f } ) );
        // This end at 1.5 seconds starts the window again, from this time.
        feed( InputEventType_TouchEnd, 1u, { 20.0f, 20.0f } );
        // Throws away the end event of this release.
        controlEvents();

        // After it, the origin jumps to the new touch.
        setSeconds( 2.1 );
        // 0.6 seconds after the end at 1.5 is past the 0.5 window, so the origin moves to the
        // touch at 20,30 and the value starts again at 0.
        EXPECT_TRUE( feed( InputEventType_TouchBegin, 3u, { 20.0f, 30.0f } ) );
        events = controlEvents();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( 20.0f, events[ 0 ].stick.origin.x );
        EXPECT_EQ( 30.0f, events[ 0 ].stick.origin.y );
        EXPECT_EQ( 0.0f, events[ 0 ].stick.value.x );

        // Focus loss ends the stick.
        input::handleTouchEvent( pController, InputEvent{ -1, 0u, InputEventType_FocusLost, 0u, {}, 0u, {} } );
        // A focus-lost event on its own ends the stick that slot 3 holds, with no touch end.
        events = controlEvents();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( TouchControlEventType_StickEnd, events[ 0 ].type );
    }

    TEST_F( TouchTest, APinchHandsOverToItsSecondFinger )
    {
        // Key 3, priority 1; a single finger is not a pinch, so the first touch is refused and
        // queues nothing.
        ASSERT_TRUE( input::addTouchPinch( pController, 3u, Screen, 1.0f ) );
        EXPECT_FALSE( feed( InputEventType_TouchBegin, 0u, { 10.0f, 10.0f } ) );
        EXPECT_TRUE( controlEvents().empty() );
        // The pair begins: the centre lies midway between 10 and 30 at 20, the distance is 20, and
        // the previous distance equals it because nothing came before.
        EXPECT_TRUE( feed( InputEventType_TouchBegin, 1u, { 30.0f, 10.0f } ) );
        std::vector< TouchControlEvent > events = controlEvents();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( TouchControlEventType_PinchBegin, events[ 0 ].type );
        EXPECT_EQ( 20.0f, events[ 0 ].pinch.centre.x );
        EXPECT_EQ( 20.0f, events[ 0 ].pinch.distance );
        EXPECT_NEAR( 0.0f, events[ 0 ].pinch.angle, 1e-5f );  // the second finger lies to the right
        EXPECT_EQ( 20.0f, events[ 0 ].pinch.previousDistance );

        // Moving the second finger to 50 doubles the distance to 40 and moves the centre to (10 +
        // 50) / 2 = 30; the previous fields keep 20 and 20.
        EXPECT_TRUE( feed( InputEventType_TouchMove, 1u, { 50.0f, 10.0f } ) );
        events = controlEvents();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( TouchControlEventType_PinchMove, events[ 0 ].type );
        EXPECT_EQ( 40.0f, events[ 0 ].pinch.distance );
        EXPECT_EQ( 20.0f, events[ 0 ].pinch.previousDistance );
        EXPECT_EQ( 30.0f, events[ 0 ].pinch.centre.x );
        EXPECT_EQ( 20.0f, events[ 0 ].pinch.previousCentre.x );

        // Ending one finger of the pair ends the pinch.
        feed( InputEventType_TouchEnd, 0u, { 10.0f, 10.0f } );
        events = controlEvents();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( TouchControlEventType_PinchEnd, events[ 0 ].type );
        // The second finger is now the first: it moves alone, and a new finger starts a new pinch.
        EXPECT_TRUE( feed( InputEventType_TouchMove, 1u, { 60.0f, 10.0f } ) );
        EXPECT_TRUE( controlEvents().empty() );
        // The new pair is 60,10 and 60,40, so the fingers are 30 apart.
        EXPECT_TRUE( feed( InputEventType_TouchBegin, 2u, { 60.0f, 40.0f } ) );
        events = controlEvents();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( TouchControlEventType_PinchBegin, events[ 0 ].type );
        EXPECT_EQ( 30.0f, events[ 0 ].pinch.distance );
        // Ending the first finger of the pair queues the end; the last finger's end adds nothing,
        // which leaves one event.
        feed( InputEventType_TouchEnd, 1u, { 0.0f, 0.0f } );
        feed( InputEventType_TouchEnd, 2u, { 0.0f, 0.0f } );
        events = controlEvents();
        ASSERT_EQ( 1u, events.size() );  // the last finger alone ends nothing more
    }

    TEST_F( TouchTest, SwipesDragsAndTapsFollowTheirRules )
    {
        // Priorities 3, 2 and 1 order swipe, drag and tap; the swipe's 0.25 is the time bound that
        // the second touch exceeds.
        ASSERT_TRUE( input::addTouchSwipe( pController, 1u, Screen, 3.0f, 0.25f, 10.0f ) );
        ASSERT_TRUE( input::addTouchDrag( pController, 2u, Screen, 2.0f, 5.0f ) );
        ASSERT_TRUE( input::addTouchTap( pController, 3u, { 0.0f, 0.0f, 50.0f, 50.0f }, 1.0f ) );

        // Swipe and drag see the touch and pass it on; the tap takes it.
        EXPECT_TRUE( feed( InputEventType_TouchBegin, 0u, { 10.0f, 10.0f }, { 10.0f, 10.0f } ) );
        // Within the drag threshold nothing is dragged yet; beyond it the drag starts at that point.
        EXPECT_TRUE( feed( InputEventType_TouchMove, 0u, { 12.0f, 10.0f }, { 14.0f, 10.0f } ) );
        // The touch has moved only 2 from its start, which is within the drag threshold of 5.
        EXPECT_TRUE( controlEvents().empty() );
        // 20 from the start at 10, past the threshold of 5: the drag starts here with origin and
        // position 30, and its last position is 12 from the move before.
        EXPECT_TRUE( feed( InputEventType_TouchMove, 0u, { 30.0f, 10.0f }, { 30.0f, 10.0f } ) );
        std::vector< TouchControlEvent > events = controlEvents();
        ASSERT_EQ( 1u, events.size() );
        EXPECT_EQ( TouchControlEventType_Drag, events[ 0 ].type );
        EXPECT_EQ( 30.0f, events[ 0 ].drag.position.x );
        EXPECT_EQ( 12.0f, events[ 0 ].drag.lastPosition.x );
        EXPECT_EQ( 30.0f, events[ 0 ].drag.dragOrigin.x );
        // The touch lasts 0.2 seconds, from 1.0 to 1.2, which is within the swipe's 0.25.
        setSeconds( 1.2 );
        feed( InputEventType_TouchEnd, 0u, { 30.0f, 10.0f } );
        events = controlEvents();
        // Swipe and tap come in priority order, and the drag queues nothing at the end; the
        // swipe's length of 20 runs from 10 to 30.
        ASSERT_EQ( 2u, events.size() );
        EXPECT_EQ( TouchControlEventType_Swipe, events[ 0 ].type );
        EXPECT_EQ( 20.0f, events[ 0 ].swipe.length );
        EXPECT_NEAR( 0.0f, events[ 0 ].swipe.angle, 1e-5f );  // to the right
        EXPECT_EQ( TouchControlEventType_Tap, events[ 1 ].type );
        EXPECT_EQ( 30.0f, events[ 1 ].tap.position.x );

        // Too slow for a swipe, and a tap that ends outside its area.
        EXPECT_TRUE( feed( InputEventType_TouchBegin, 1u, { 10.0f, 10.0f }, { 10.0f, 10.0f } ) );
        // The touch ends up at 60, outside the tap's area.
        feed( InputEventType_TouchMove, 1u, { 60.0f, 10.0f }, { 60.0f, 10.0f } );
        // Throws away the events this move queued.
        controlEvents();
        setSeconds( 1.5 );
        // 0.3 seconds after the begin at 1.2 is over the swipe's 0.25, and the end at 60 lies
        // outside the tap's area, so nothing is queued.
        feed( InputEventType_TouchEnd, 1u, { 60.0f, 10.0f } );
        EXPECT_TRUE( controlEvents().empty() );
    }

    TEST_F( TouchTest, ControlsAreKeptByPriorityAndKey )
    {
        // Keys 1 and 3 share priority 1 and keep the order 1, 3; key 2 at 5 goes first and the
        // stick at 0.5 goes last.
        ASSERT_TRUE( input::addTouchTap( pController, 1u, Screen, 1.0f ) );
        ASSERT_TRUE( input::addTouchTap( pController, 2u, Screen, 5.0f ) );
        // A key already in use is refused, whatever priority comes with it.
        EXPECT_FALSE( input::addTouchTap( pController, 2u, Screen, 1.0f ) );
        ASSERT_TRUE( input::addTouchTap( pController, 3u, Screen, 1.0f ) );
        ASSERT_TRUE( input::addTouchStick( pController, 4u, Screen, 0.5f, 1.0f, 0.0f ) );
        EXPECT_FALSE( input::addTouchTap( pController, 5u, Screen, 1.0f ) );  // full
        const uint64_t order[] = { 2u, 1u, 3u, 4u };
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_EQ( order[ index ], pController->pControls[ index ].key );
        }
        // Raising key 3 to 9 moves it to the front at once.
        EXPECT_TRUE( input::setTouchControlPriority( pController, 3u, 9.0f ) );
        EXPECT_EQ( 3u, pController->pControls[ 0 ].key );
        // Removing key 2 leaves 3, 1, 4; removing it a second time finds nothing.
        EXPECT_TRUE( input::removeTouchControl( pController, 2u ) );
        EXPECT_FALSE( input::removeTouchControl( pController, 2u ) );
        EXPECT_EQ( 3u, pController->controlCount );
        EXPECT_EQ( 1u, pController->pControls[ 1 ].key );
        // Key 1 is a tap, and the drag threshold call is refused for it.
        EXPECT_FALSE( input::setTouchDragThreshold( pController, 1u, 1.0f ) );

        // Only 32 control events wait; the rest are lost.
        for( uint32_t index = 0u; index < 40u; ++index )
        {
            // Key 3, now first with priority 9 over the whole screen, sees up to 40 taps, but the
            // queue keeps only 32 of them.
            feed( InputEventType_TouchBegin, 0u, { 10.0f, 10.0f } );
            feed( InputEventType_TouchEnd, 0u, { 10.0f, 10.0f } );
        }
        EXPECT_EQ( 32u, controlEvents().size() );
    }

    namespace
    {
        class VirtualKeyboardTest : public InputSystemTest
        {
          protected:
            // Builds its own system in place of the base SetUp, because keyboards must be asked
            // for at creation; the base TearDown still destroys it.
            void SetUp() override
            {
                InputSystemCreationParameters parameters = {};
                parameters.eventQueueCapacity = 64u;
                parameters.createVirtualKeyboards = true;
                pSystem = input::createInputSystem( &allocator, parameters );
                ASSERT_NE( nullptr, pSystem );
                pState = pSystem->pPlatformState;
                // Releases whatever creation queued, so that each test starts with an empty queue.
                releaseAll();
            }
            void TearDown() override
            {
                releaseAll();
                InputSystemTest::TearDown();
                // Checked after the system is destroyed, so traces from the allocator during
                // teardown count too.
                EXPECT_TRUE( traces.withPrefix( "[base] Memory Allocator" ).empty() );
            }

            std::vector< InputEvent > releaseAll()
            {
                std::vector< InputEvent > events = drain();
                for( const InputEvent& event : events )
                {
                    if( event.type == InputEventType_VirtualKeyboardText )
                    {
                        // The text is copied into a std::string before the event's data is
                        // released below.
                        texts.push_back( event.payload.text.pText );
                    }
                    // Every drained event is released, whatever its type.
                    input::releaseInputEventData( pSystem, event );
                }
                return events;
            }

            // Texts of all keyboard text events drained so far, in order; a test clears it when it
            // needs the texts of one request alone.
            std::vector< std::string > texts;
        };
    }

    TEST_F( VirtualKeyboardTest, ARequestIsOpenedCompletedAndClosed )
    {
        VirtualKeyboardRequest request;
        request.pTitle = "Name";
        // User 0 asks, and the answer is a device id at once, before any update serves the
        // request.
        const int32_t device = input::requestVirtualKeyboard( pSystem, 0u, request );
        ASSERT_NE( -1, device );
        InputDeviceInfo info = {};
        ASSERT_TRUE( input::getInputDeviceInfo( &info, pSystem, device ) );
        EXPECT_STREQ( "VirtualKeyboard", info.name );
        // The device exists, but it stays disconnected until an update handles the request.
        EXPECT_FALSE( info.connected );
        // One update runs the whole request: connect, open, the text and close.
        input::updateInputSystem( pSystem );
        const std::vector< InputEvent > events = releaseAll();
        const std::vector< uint32_t > expected = { InputEventType_ControllerConnected,
                                                   InputEventType_VirtualKeyboardOpened,
                                                   InputEventType_VirtualKeyboardText,
                                                   InputEventType_VirtualKeyboardClosed };
        EXPECT_EQ( expected, typesOf( events ) );
        for( const InputEvent& event : events )
        {
            EXPECT_EQ( device, event.device );
        }
        // The same text that kind 0 gets in the next test.
        EXPECT_EQ( std::vector< std::string >{ "Free Text" }, texts );
        EXPECT_TRUE( input::isInputDeviceConnected( pSystem, device ) );
        // A second update has nothing left to do for the closed request.
        input::updateInputSystem( pSystem );
        EXPECT_TRUE( releaseAll().empty() );
    }

    TEST_F( VirtualKeyboardTest, PlaceholderTextsFollowTheKind )
    {
        struct Case
        {
            uint32_t kind;
            uint64_t maximumLength;
            const char* pText;  // null: none
        };
        // Each case is one request from user 4, served by one update, and yields the listed text
        // or, for null, no text event; the kind 3 cases show that the maximum length decides the
        // text too.
        const Case cases[] = {
            { 0u, 32u, "Free Text" }, { 1u, 32u, "player@example.com" }, { 2u, 32u, "secret" },
            { 3u, 4u, "1234" },       { 3u, 2u, "7" },                   { 3u, 3u, nullptr },
            { 4u, 32u, "player@example.com" }, { 5u, 32u, nullptr },     { 9u, 32u, nullptr },
        };
        for( const Case& entry : cases )
        {
            VirtualKeyboardRequest request;
            request.kind = entry.kind;
            request.maximumLength = entry.maximumLength;
            // texts keeps growing across drains, so each case starts it empty.
            texts.clear();
            ASSERT_NE( -1, input::requestVirtualKeyboard( pSystem, 4u, request ) );
            input::updateInputSystem( pSystem );
            const std::vector< InputEvent > events = releaseAll();
            // Every request ends with a close, whether or not it gave a text.
            EXPECT_EQ( InputEventType_VirtualKeyboardClosed, events.back().type ) << entry.kind;
            EXPECT_EQ( entry.pText != nullptr ? std::vector< std::string >{ entry.pText }
                                              : std::vector< std::string >{},
                       texts )
                << entry.kind << " " << entry.maximumLength;
        }
    }

    TEST_F( VirtualKeyboardTest, UsersMapToTheThreeSlotsOnly )
    {
        EXPECT_EQ( 0, input::getVirtualKeyboardSlot( 0u ) );
        EXPECT_EQ( 1, input::getVirtualKeyboardSlot( 0x104u ) );
        EXPECT_EQ( 2, input::getVirtualKeyboardSlot( 0x105u ) );
        // Low bits 2 and 3 would name slots 3 and 4 of three: none.
        EXPECT_EQ( -1, input::getVirtualKeyboardSlot( 0x106u ) );
        EXPECT_EQ( -1, input::getVirtualKeyboardSlot( 0x107u ) );
        // A default request, so that only the user decides the answers below.
        const VirtualKeyboardRequest request;
        // A user without a slot is refused at once, and its close below changes nothing.
        EXPECT_EQ( -1, input::requestVirtualKeyboard( pSystem, 0x106u, request ) );
        input::requestVirtualKeyboardClose( pSystem, 0x107u );
        const int32_t first = input::requestVirtualKeyboard( pSystem, 0x104u, request );
        const int32_t second = input::requestVirtualKeyboard( pSystem, 0x105u, request );
        // Two users with slots get two different devices.
        EXPECT_NE( first, second );
        // A close request of another user is ignored; the user's own turns the open request into a close.
        input::requestVirtualKeyboardClose( pSystem, 0x108u );
        // The close from 0x105 comes before any update, so its request never opens.
        input::requestVirtualKeyboardClose( pSystem, 0x105u );
        input::updateInputSystem( pSystem );
        const std::vector< InputEvent > events = releaseAll();
        // Counts the Opened events: only the first user's request is served as an open.
        uint32_t opened = 0u;
        for( const InputEvent& event : events )
        {
            opened += event.type == InputEventType_VirtualKeyboardOpened ? 1u : 0u;
            if( event.type == InputEventType_VirtualKeyboardOpened )
            {
                EXPECT_EQ( first, event.device );
                EXPECT_EQ( 0x104u, event.user );
            }
        }
        EXPECT_EQ( 1u, opened );
    }

    TEST_F( VirtualKeyboardTest, RequestsFromAnotherThreadAreServed )
    {
        // These requests run while the main thread updates and drains; the test checks only that
        // requests are served.
        std::thread requester( [ this ]() {
            VirtualKeyboardRequest request;
            request.pInitialText = "typed";
            for( uint32_t index = 0u; index < 200u; ++index )
            {
                input::requestVirtualKeyboard( pSystem, 0u, request );
            }
        } );
        for( uint32_t index = 0u; index < 200u; ++index )
        {
            input::updateInputSystem( pSystem );
            releaseAll();
        }
        // Once the requester has finished, one more update serves whatever it asked for last.
        requester.join();
        input::updateInputSystem( pSystem );
        releaseAll();
        // At least one request was served with a text.
        EXPECT_FALSE( texts.empty() );
    }

    // On the base fixture, which creates no keyboards: requests are refused and an update queues
    // nothing.
    TEST_F( InputSystemTest, WithoutVirtualKeyboardsRequestsAnswerNone )
    {
        const VirtualKeyboardRequest request;
        EXPECT_EQ( -1, input::requestVirtualKeyboard( pSystem, 0u, request ) );
        input::updateInputSystem( pSystem );
        EXPECT_TRUE( drain().empty() );
    }
}
