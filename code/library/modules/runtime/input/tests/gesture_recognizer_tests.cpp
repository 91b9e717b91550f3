/*
 * Tests the gesture recognizer by driving it with a fake nanosecond clock and synthetic touch
 * events, then draining its event queue. The fixture installs fakeGestureNow as the input clock,
 * resets the global tuning, fills a layout and creates the recognizer at 160 dots per inch. It
 * then runs a first frame at 1.0 s. at() moves the clock and runs the frame update, touch() feeds
 * one touch stamped with the current clock, and events() pops everything queued. TearDown resets
 * the tuning and the clock again because both are process-wide and outlive the fixture.
 */
#include "input/sources/global/gesture_recognizer.h"
#include "input/sources/global/input_system.h"

#include "base/sources/global/timer.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Fake time in nanoseconds, shared by every test; set by at() or advanced directly in
        // steps of NanosecondsPerMillisecond.
        uint64_t s_gestureNow = 0u;
        uint64_t fakeGestureNow() { return s_gestureNow; }

        class GestureTest : public ::testing::Test
        {
          protected:
            void SetUp() override
            {
                input::setInputClock( &fakeGestureNow );
                // The tuning is global, so it is reset here and in TearDown; a test that sets
                // secondFinger cannot leak it into the next one.
                input::getGestureTuning() = GestureTuning{};
                // Zeroes every layout field not set below.
                memset( &layout, 0, sizeof( layout ) );
                layout.zoneWidth = 0.025f;
                layout.zoneHeight = 0.03f;
                layout.stickRadius = 0.01f;
                layout.circleCentreX = 0.012f;
                layout.circleCentreHeight = 0.012f;
                // 160 dots per inch; the first test checks it is stored as 160 × 39.37008 dots per
                // metre.
                ASSERT_TRUE( input::createGestureRecognizer( &recognizer, &allocator, 160.0f ) );
                // The first frame runs at 1.0 s so touches begin at a nonzero time.
                at( 1.0 );
            }
            void TearDown() override
            {
                input::destroyGestureRecognizer( &recognizer );
                input::getGestureTuning() = GestureTuning{};
                input::setInputClock( nullptr );
            }

            // Advances the clock and runs the frame update.
            void at( double seconds )
            {
                // Seconds become nanoseconds, e.g. 1.05 → 1 050 000 000.
                s_gestureNow = uint64_t( seconds * 1e9 );
                // The 0.1 by 0.1 extent passed every frame is what the zone top (0.1 − 0.03 =
                // 0.07) and the circle centre height (0.1 − 0.012) are measured from.
                input::updateGestureRecognizer( &recognizer, Vector2{ 0.1f, 0.1f }, circleMode, layout );
            }

            bool touch( InputEventType type, uint32_t id, Vector2 position )
            {
                InputEvent event = {};
                event.type = type;
                // Stamped with the fake clock, so durations are measured between at() calls and
                // direct clock steps.
                event.time = s_gestureNow;
                event.payload.touch.slot = id;
                event.payload.touch.x = position.x;
                event.payload.touch.y = position.y;
                // The return value says whether the recognizer accepted the touch; tests assert on
                // it.
                return input::handleGestureInput( &recognizer, event );
            }

            std::vector< GestureEvent > events()
            {
                std::vector< GestureEvent > result;
                GestureEvent event;
                // Drains the queue completely, so a bare events() call discards whatever earlier
                // frames produced.
                while( input::popGestureEvent( &event, &recognizer ) )
                {
                    result.push_back( event );
                }
                return result;
            }

            // Reduces a list to its event types so whole sequences compare in one expectation.
            static std::vector< uint32_t > typesOf( const std::vector< GestureEvent >& list )
            {
                std::vector< uint32_t > types;
                for( const GestureEvent& event : list )
                {
                    types.push_back( event.type );
                }
                return types;
            }

            RecordingAllocator allocator;
            GestureRecognizer recognizer = {};
            GestureLayout layout;
            bool circleMode = false;
        };

        // Far from the stick zone (bottom left) and from the circle.
        const Vector2 Middle = { 0.05f, 0.03f };
    }

    TEST_F( GestureTest, DensityIsKeptInDotsPerMetre )
    {
        // 39.37008 inches per metre turns the 160 per inch into dots per metre.
        EXPECT_FLOAT_EQ( 160.0f * 39.37008f, recognizer.densityDotsPerMetre );
        EXPECT_EQ( 0.25f, input::getGestureReportedValue( &recognizer ) );
        // The zone sits at the bottom of the screen.
        EXPECT_FLOAT_EQ( 0.07f, recognizer.zoneTop );
        // (0.01, 0.08) lies left of the 0.025 zone width and below the 0.07 zone top; Middle is
        // outside both.
        EXPECT_TRUE( input::isInsideStickZone( &recognizer, { 0.01f, 0.08f } ) );
        EXPECT_FALSE( input::isInsideStickZone( &recognizer, Middle ) );
    }

    TEST_F( GestureTest, AShortTouchIsATap )
    {
        ASSERT_TRUE( touch( InputEventType_TouchBegin, 0u, Middle ) );
        // After 0.05 s the touch is still undecided but reported as a point. Progress 0.1 is 0.05
        // s of a 0.5 s hold, consistent with the hold starting between 1.4 and 1.6 s in the next
        // test.
        at( 1.05 );
        EXPECT_EQ( std::vector< uint32_t >{ GesturePoint }, typesOf( events() ) );
        EXPECT_NEAR( 0.1f, input::getHoldProgress( &recognizer ), 1e-6f );
        at( 1.1 );
        // Discards the point event of the second frame so only the release is inspected.
        events();
        ASSERT_TRUE( touch( InputEventType_TouchEnd, 0u, Middle ) );
        const std::vector< GestureEvent > list = events();
        ASSERT_EQ( 1u, list.size() );
        EXPECT_EQ( GestureTap, list[ 0 ].type );
        EXPECT_EQ( Middle.x, list[ 0 ].point.position.x );
        // The tap flag stays set until clearTapFlag, and the recognizer is not idle right after a
        // tap.
        EXPECT_TRUE( input::getGestureTapFlag( &recognizer ) );
        EXPECT_FALSE( input::isGestureIdle( &recognizer ) );
        input::clearTapFlag( &recognizer );
        // Zero because the clock has not moved since the tap.
        EXPECT_EQ( 0.0f, input::getTimeSinceTap( &recognizer ) );
    }

    TEST_F( GestureTest, ATouchHeldLongEnoughIsAHold )
    {
        ASSERT_TRUE( touch( InputEventType_TouchBegin, 0u, Middle ) );
        // At 0.4 s held there is still only a point; the hold begins somewhere before 0.6 s.
        at( 1.4 );
        EXPECT_EQ( std::vector< uint32_t >{ GesturePoint }, typesOf( events() ) );
        at( 1.6 );
        const std::vector< GestureEvent > list = events();
        EXPECT_EQ( ( std::vector< uint32_t >{ GesturePoint, GestureHoldBegin } ), typesOf( list ) );
        EXPECT_EQ( Middle.y, list[ 1 ].point.position.y );
        EXPECT_EQ( 1.0f, input::getHoldProgress( &recognizer ) );
        at( 1.7 );
        // Once the hold has begun, later frames add nothing while the finger rests.
        EXPECT_TRUE( events().empty() );
        ASSERT_TRUE( touch( InputEventType_TouchEnd, 0u, Middle ) );
        // A release after a hold ends the hold instead of producing a tap.
        EXPECT_EQ( std::vector< uint32_t >{ GestureHoldEnd }, typesOf( events() ) );
    }

    TEST_F( GestureTest, AQuickFlickOfTheStickIsASwipe )
    {
        struct Case
        {
            double releaseAt;
            std::vector< uint32_t > expected;
        };
        // The same stick flick, released 0.15 s or 0.3 s after it began; only the quicker one also
        // yields a swipe.
        const Case cases[] = {
            { 1.15, { GestureSwipe, GestureStickEnd } },
            { 1.3, { GestureStickEnd } },
        };
        for( const Case& entry : cases )
        {
            // Each case restarts the clock at 1.0 s so releaseAt is the flick duration measured
            // from touch begin.
            at( 1.0 );
            ASSERT_TRUE( touch( InputEventType_TouchBegin, 0u, { 0.01f, 0.08f } ) );
            // Moving inside the stick zone turns the touch into a stick centred where it began (x
            // 0.01).
            ASSERT_TRUE( touch( InputEventType_TouchMove, 0u, { 0.012f, 0.08f } ) );
            std::vector< GestureEvent > list = events();
            ASSERT_EQ( 1u, list.size() );
            EXPECT_EQ( GestureStickBegin, list[ 0 ].type );
            EXPECT_EQ( 0.01f, list[ 0 ].stick.centre.x );
            at( entry.releaseAt );
            events();
            ASSERT_TRUE( touch( InputEventType_TouchEnd, 0u, { 0.02f, 0.08f } ) );
            list = events();
            EXPECT_EQ( entry.expected, typesOf( list ) ) << entry.releaseAt;
            // Only the swipe case has a direction to check: the 0.01 → 0.02 move along x
            // normalises to (1, 0).
            if( list.size() == 2u )
            {
                EXPECT_FLOAT_EQ( 1.0f, list[ 0 ].swipe.direction.x );
                EXPECT_FLOAT_EQ( 0.0f, list[ 0 ].swipe.direction.y );
            }
        }
    }

    TEST_F( GestureTest, AFifthUndecidedTouchIsRefused )
    {
        for( uint32_t id = 0u; id < 4u; ++id )
        {
            // Four undecided touches are accepted; the fifth is refused outright.
            EXPECT_TRUE( touch( InputEventType_TouchBegin, id, Middle ) );
        }
        EXPECT_FALSE( touch( InputEventType_TouchBegin, 4u, Middle ) );
        // Focus loss forgets them all, without events.
        InputEvent lost = {};
        // Focus loss is not consumed, drops every undecided touch and emits nothing.
        lost.type = InputEventType_FocusLost;
        EXPECT_FALSE( input::handleGestureInput( &recognizer, lost ) );
        EXPECT_EQ( 0u, recognizer.pendingCount );
        EXPECT_TRUE( events().empty() );
    }

    TEST_F( GestureTest, InCircleModeATouchNearTheCentreIsAStickAtOnce )
    {
        circleMode = true;
        // Runs a frame in circle mode so the circle centre is computed before the touch.
        at( 1.0 );
        const Vector2 centre = recognizer.circleCentre;
        // The centre sits circleCentreHeight (0.012) below the 0.1 extent.
        EXPECT_FLOAT_EQ( 0.1f - 0.012f, centre.y );
        // A touch 0.005 from the centre, inside the 0.01 stick radius, becomes a stick at once.
        // The stick is centred on the circle rather than the touch, with a zero vector to start.
        ASSERT_TRUE( touch( InputEventType_TouchBegin, 0u, { centre.x + 0.005f, centre.y } ) );
        std::vector< GestureEvent > list = events();
        ASSERT_EQ( 1u, list.size() );
        EXPECT_EQ( GestureStickBegin, list[ 0 ].type );
        EXPECT_EQ( centre.x, list[ 0 ].stick.centre.x );
        EXPECT_EQ( 0.0f, list[ 0 ].stick.vector.x );
        // The 0.02 offset is twice the 0.01 radius; the vector is clamped to 1.
        ASSERT_TRUE( touch( InputEventType_TouchMove, 0u, { centre.x + 0.02f, centre.y } ) );
        list = events();
        ASSERT_EQ( 1u, list.size() );
        EXPECT_EQ( GestureStickMove, list[ 0 ].type );
        EXPECT_FLOAT_EQ( 1.0f, list[ 0 ].stick.vector.x );  // clamped to the radius
    }

    TEST_F( GestureTest, OneFingerDragsAndASecondPinches )
    {
        input::getGestureTuning().secondFinger = true;
        ASSERT_TRUE( touch( InputEventType_TouchBegin, 0u, Middle ) );
        ASSERT_TRUE( touch( InputEventType_TouchBegin, 1u, { 0.07f, 0.03f } ) );
        // Both touches stay undecided until the clock moves 20 ms and the first one moves.
        s_gestureNow += 20u * NanosecondsPerMillisecond;
        // The first moves: it becomes the drag, and the other undecided touch its second finger.
        ASSERT_TRUE( touch( InputEventType_TouchMove, 0u, { 0.052f, 0.03f } ) );
        // Both undecided touches were resolved: touch 0 into the drag and touch 1 into its second
        // finger.
        EXPECT_EQ( 0u, recognizer.pendingCount );
        EXPECT_EQ( 1, recognizer.second.touchId );
        events();
        s_gestureNow += 30u * NanosecondsPerMillisecond;
        // With two fingers each move yields a pinch. The centre is (0.05 + 0.07) / 2 = 0.06, the
        // distance 0.02, and the previous distance is 0 on the first pinch.
        ASSERT_TRUE( touch( InputEventType_TouchMove, 0u, { 0.05f, 0.03f } ) );
        std::vector< GestureEvent > list = events();
        ASSERT_EQ( 1u, list.size() );
        EXPECT_EQ( GesturePinch, list[ 0 ].type );
        EXPECT_FLOAT_EQ( 0.06f, list[ 0 ].pinch.centre.x );
        EXPECT_FLOAT_EQ( 0.02f, list[ 0 ].pinch.distance );
        EXPECT_EQ( 0.0f, list[ 0 ].pinch.previousDistance );
        // Moving the second finger to 0.08 widens the distance to 0.03 and carries 0.02 as the
        // previous one.
        ASSERT_TRUE( touch( InputEventType_TouchMove, 1u, { 0.08f, 0.03f } ) );
        list = events();
        ASSERT_EQ( 1u, list.size() );
        EXPECT_FLOAT_EQ( 0.03f, list[ 0 ].pinch.distance );
        EXPECT_FLOAT_EQ( 0.02f, list[ 0 ].pinch.previousDistance );

        // The drag finger lifts: the second finger takes over the drag, alone.
        ASSERT_TRUE( touch( InputEventType_TouchEnd, 0u, Middle ) );
        // The second finger takes over the drag when the drag finger lifts.
        EXPECT_EQ( 1, recognizer.drag.touchId );
        s_gestureNow += 40u * NanosecondsPerMillisecond;
        ASSERT_TRUE( touch( InputEventType_TouchMove, 1u, { 0.09f, 0.03f } ) );
        list = events();
        ASSERT_EQ( ( std::vector< uint32_t >{ GestureDrag, GesturePoint } ), typesOf( list ) );
        // The drag reports the 40 ms advanced after the lift. Its start is where touch 1 began
        // (0.07), and a point event follows it.
        EXPECT_EQ( 40u, list[ 0 ].milliseconds );
        EXPECT_EQ( 0.09f, list[ 0 ].drag.position.x );
        EXPECT_EQ( 0.07f, list[ 0 ].drag.startPosition.x );
    }
}
