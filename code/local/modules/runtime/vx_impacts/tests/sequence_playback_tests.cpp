/*
 * Checks the sequence playback calls from outside. A sequence is started with
 * startSequencePlayback and stepped with advanceSequencePlayback, and copySequenceEvents drains
 * the events each step passed into a list the caller owns. TestSequence builds a Sequence whose
 * event pointers point into its own vectors. copyTypes drains one batch of at most 16 events and
 * reports their type fields, which TestSequence sets to each event's position in its list. The
 * tests cover single and looped passes, later starts, batches larger than the list, agreement with
 * the stateless collectSequenceEventsInRange query, empty and zero-length sequences, null and
 * ended states, and the cubic Bezier helpers.
 */
#include "vx_impacts/sources/global/sequence_playback.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quor::sequence_playback_tests
{
    namespace
    {
        // One step is 1/30 s. A 60-frame sequence has a length of 1.0, as the first test checks,
        // so each step advances about two frames and 30 steps make one pass.
        constexpr float Tick = 1.0f / 30.0f;

        // A sequence of plain events at the given frames; each event's type is its position in the list.
        struct TestSequence
        {
            // These vectors own the events. pointers is filled only after every push_back, because
            // a push_back that grows the vector moves the events and would leave earlier pointers
            // dangling.
            std::vector< SequenceEvent > events;
            std::vector< const SequenceEvent* > pointers;
            // The sequence refers into the pointers buffer, and a copied TestSequence would still
            // point into the original's storage. The tests therefore build each one in place and
            // keep it const.
            Sequence sequence = {};

            TestSequence( uint16_t length, std::initializer_list< uint16_t > frames )
            {
                // type counts up from 0, so the event at list position n gets type n, and the
                // tests name events by their position.
                uint32_t type = 0u;
                for( const uint16_t frame : frames )
                {
                    events.push_back( SequenceEvent{ frame, 0u, type++ } );
                }
                for( const SequenceEvent& event : events )
                {
                    pointers.push_back( &event );
                }
                sequence.events.pData = pointers.data();
                sequence.events.count = uint32_t( pointers.size() );
                sequence.length = length;
                sequence.dbgDescription = "test";
            }
        };

        // The types of the events a copy hands out (capacity 16).
        std::vector< uint32_t > copyTypes( SequencePlaybackState* pState )
        {
            // This is room for 16 pointers. count starts at 0 and the third field is the capacity,
            // so one copy hands out at most 16 events and leaves the rest pending.
            const SequenceEvent* events[ 16 ];
            SequenceEventList list = { events, 0u, 16u };
            copySequenceEvents( &list, pState );
            std::vector< uint32_t > types;
            for( uint64_t i = 0u; i < list.count; ++i )
            {
                types.push_back( events[ i ]->type );
            }
            return types;
        }
    }  // namespace

    TEST( SequencePlayback, ASequencePlayedOnceHandsOutItsEventsAtTheirFramesAndThenEnds )
    {
        // Events at frames 0, 30 and 60 get types 0, 1 and 2, and the 60-frame length becomes 1.0
        // in state.length.
        const TestSequence frames( 60u, { 0u, 30u, 60u } );
        SequencePlaybackState state;
        startSequencePlayback( &state, &frames.sequence, false, 0.0f );
        EXPECT_FLOAT_EQ( state.length, 1.0f );
        EXPECT_EQ( copyTypes( &state ), ( std::vector< uint32_t >{ 0u } ) );  // frame 0 at the start

        std::vector< std::vector< uint32_t > > perStep;
        std::vector< uint32_t > framesReached;
        // The loop steps until advance reports the end. Each step's batch and the frame it reached
        // are recorded side by side, so the check below can compare them with the frame range the
        // step covered.
        while( advanceSequencePlayback( &state, Tick ) )
        {
            perStep.push_back( copyTypes( &state ) );
            framesReached.push_back( state.frame );
            // Stops the test if the playback never ends, instead of looping forever.
            ASSERT_LT( perStep.size(), 100u );
        }
        // The event of frame 30 comes with the step that reaches frame 30, the one of frame 60 with the step that
        // reaches 60; the playback has ended once its frame is past 60.
        ASSERT_GE( perStep.size(), 31u );
        for( size_t step = 0u; step < perStep.size(); ++step )
        {
            const uint32_t frame = framesReached[ step ];
            // The first step starts from frame 0, whose event the start already handed out.
            const uint32_t previous = step == 0u ? 0u : framesReached[ step - 1u ];
            std::vector< uint32_t > expected;
            // An event belongs to the step whose range (previous, frame] covers it. A step from 28
            // to 30 hands out type 1, and a step from 30 to 32 hands out nothing.
            if( previous < 30u && frame >= 30u )
            {
                expected.push_back( 1u );
            }
            if( previous < 60u && frame >= 60u )
            {
                expected.push_back( 2u );
            }
            EXPECT_EQ( perStep[ step ], expected ) << "frame " << frame;
        }
        EXPECT_GT( state.frame, 60u );
        EXPECT_TRUE( hasEnded( &state ) );
        EXPECT_FALSE( advanceSequencePlayback( &state, Tick ) );
    }

    TEST( SequencePlayback, ALaterStartSkipsTheEventsBeforeIt )
    {
        const TestSequence frames( 60u, { 0u, 30u, 60u } );
        SequencePlaybackState state;
        // Starting at 0.5 of a 1.0 length lands on frame 30. Neither frame 0's event nor frame
        // 30's is handed out, so only frame 60's event, type 2, comes during the steps.
        startSequencePlayback( &state, &frames.sequence, false, 0.5f );
        EXPECT_EQ( state.frame, 30u );
        EXPECT_TRUE( copyTypes( &state ).empty() );
        std::vector< uint32_t > all;
        while( advanceSequencePlayback( &state, Tick ) )
        {
            for( const uint32_t type : copyTypes( &state ) )
            {
                all.push_back( type );
            }
        }
        EXPECT_EQ( all, ( std::vector< uint32_t >{ 2u } ) );
    }

    // Each pass hands out every event once and in order, also when a step crosses the loop's end with events on
    // both sides of it (the end of the old pass and the start of the new one).
    TEST( SequencePlayback, ALoopedPlaybackHandsOutEveryEventOncePerPass )
    {
        // Events sit at frames 10 and 59 with 2-frame steps. The step from 58 to 60 carries type
        // 1, and the steps near each wrap must neither repeat nor skip type 0.
        const TestSequence frames( 60u, { 10u, 59u } );
        SequencePlaybackState state;
        startSequencePlayback( &state, &frames.sequence, true, 0.0f );
        std::vector< uint32_t > all;
        // 150 steps of 1/30 s make 5.0 s, which is five passes of the 1.0 s sequence. loopCount
        // therefore ends at 5, and each pass hands out type 0 and then type 1.
        for( int step = 0; step < 30 * 5; ++step )
        {
            ASSERT_TRUE( advanceSequencePlayback( &state, Tick ) );
            for( const uint32_t type : copyTypes( &state ) )
            {
                all.push_back( type );
            }
        }
        EXPECT_EQ( state.loopCount, 5u );
        EXPECT_EQ( all, ( std::vector< uint32_t >{ 0u, 1u, 0u, 1u, 0u, 1u, 0u, 1u, 0u, 1u } ) );
        // A looped playback never ends by itself, which is why advance returned true on every
        // step.
        EXPECT_FALSE( hasEnded( &state ) );
    }

    TEST( SequencePlayback, AStepAcrossTheLoopEndCountsALoopAndContinuesAtTheRemainder )
    {
        const TestSequence frames( 60u, { 0u, 30u } );
        SequencePlaybackState state;
        // Starting at 0.75, one 0.5 step reaches 1.25. That wraps to 0.25, which is frame 15, with
        // one loop counted.
        startSequencePlayback( &state, &frames.sequence, true, 0.75f );
        EXPECT_TRUE( copyTypes( &state ).empty() );
        ASSERT_TRUE( advanceSequencePlayback( &state, 0.5f ) );
        EXPECT_EQ( state.loopCount, 1u );
        EXPECT_NEAR( state.time, 0.25f, 1e-5f );
        EXPECT_EQ( state.frame, 15u );
        // The start of the next pass (frame 0) was passed on the way.
        EXPECT_EQ( copyTypes( &state ), ( std::vector< uint32_t >{ 0u } ) );
        // A start beyond the length is taken modulo the length.
        startSequencePlayback( &state, &frames.sequence, true, 2.5f );
        // 2.5 of a length of 1.0 leaves 0.5 once two whole lengths are dropped.
        EXPECT_NEAR( state.time, 0.5f, 1e-5f );
    }

    TEST( SequencePlayback, ACopyTakesWhatTheListHoldsAndLeavesTheRest )
    {
        // Twenty events sit at frames 1 to 20 with types 0 to 19. A single 0.5 step reaches frame
        // 30 and passes all of them.
        const TestSequence many( 60u, { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u,
                                        18u, 19u, 20u } );
        SequencePlaybackState state;
        startSequencePlayback( &state, &many.sequence, false, 0.0f );
        ASSERT_TRUE( advanceSequencePlayback( &state, 0.5f ) );
        // All 20 are pending before any copy.
        EXPECT_EQ( getPendingSequenceEventCount( state ), 20u );
        const std::vector< uint32_t > first = copyTypes( &state );
        // The first copy is capped at copyTypes' 16 entries and starts at the earliest event. The
        // second copy gets the remaining four, types 16 to 19, and a third finds none.
        ASSERT_EQ( first.size(), 16u );
        EXPECT_EQ( first.front(), 0u );
        EXPECT_EQ( copyTypes( &state ), ( std::vector< uint32_t >{ 16u, 17u, 18u, 19u } ) );
        EXPECT_TRUE( copyTypes( &state ).empty() );
    }

    // Playback and the stateless window query agree on every window of a run, played once and looped.
    TEST( SequencePlayback, TheWindowQueryAnswersWhatPlaybackPasses )
    {
        // Events at frames 0, 2, 3, 31 and 60 sit on or next to the 2-frame step boundaries.
        const TestSequence frames( 60u, { 0u, 2u, 3u, 31u, 60u } );
        for( const bool looped : { false, true } )
        {
            SCOPED_TRACE( looped ? "looped" : "once" );
            SequencePlaybackState state;
            startSequencePlayback( &state, &frames.sequence, looped, 0.0f );
            // The start batch holds frame 0's event. For the equality below to hold, the first
            // queried window, starting at 0, must report frame 0 as well.
            std::vector< uint32_t > played = copyTypes( &state );
            std::vector< uint32_t > queried;
            // The query side keeps its own time and asks for each window from time to time + Tick,
            // the same windows that playback steps through.
            float time = 0.0f;
            for( int step = 0; step < 40; ++step )
            {
                if( !advanceSequencePlayback( &state, Tick ) )
                {
                    break;
                }
                for( const uint32_t type : copyTypes( &state ) )
                {
                    played.push_back( type );
                }
            }
            for( int step = 0; step < 40; ++step )
            {
                const SequenceEvent* events[ 16 ];
                SequenceEventList list = { events, 0u, 16u };
                collectSequenceEventsInRange( &list, frames.sequence, time, time + Tick, looped );
                for( uint64_t i = 0u; i < list.count; ++i )
                {
                    queried.push_back( events[ i ]->type );
                }
                time += Tick;
                // time * 60 is the frame the window reached. Past frame 61 a once-played run has
                // already handed out frame 60, so no later windows are queried.
                if( !looped && time * 60.0f > 61.0f )
                {
                    break;
                }
            }
            EXPECT_EQ( played, queried );
        }
    }

    // Sequences without events or without length must not divide by zero; they hand out nothing.
    TEST( SequencePlayback, EmptyAndZeroLengthSequencesPlayWithoutEvents )
    {
        const TestSequence empty( 60u, {} );
        const TestSequence zeroLength( 0u, { 0u } );
        for( const TestSequence* pSequence : { &empty, &zeroLength } )
        {
            for( const bool looped : { false, true } )
            {
                SequencePlaybackState state;
                startSequencePlayback( &state, &pSequence->sequence, looped, 0.3f );
                for( int step = 0; step < 5; ++step )
                {
                    advanceSequencePlayback( &state, Tick );
                    copyTypes( &state );
                }
                // A zero length must not turn time into NaN or infinity.
                EXPECT_TRUE( std::isfinite( state.time ) );
                // Only the zero-length sequence played once counts as ended. The empty sequence
                // still has its 60 frames to play, and looped playbacks never end.
                EXPECT_EQ( hasEnded( &state ), !looped && pSequence == &zeroLength );
                const SequenceEvent* events[ 4 ];
                SequenceEventList list = { events, 0u, 4u };
                // When looped, a window from 0.5 to 3.0 spans several lengths, yet it yields
                // nothing for either sequence.
                collectSequenceEventsInRange( &list, pSequence->sequence, 0.5f, 3.0f, looped );
                EXPECT_EQ( list.count, 0u );
            }
        }
    }

    TEST( SequencePlayback, MissingAndEmptyStates )
    {
        test::TraceRecorder traces;
        // A null state counts as ended and not looped. Each of these calls leaves a trace line,
        // which the recorder captures.
        EXPECT_TRUE( hasEnded( nullptr ) );
        EXPECT_FALSE( isLooped( nullptr ) );
        EXPECT_TRUE( traces.contains( "[sequence] hasEnded colled with invalid SequencePlaybackState.\n" ) );
        EXPECT_TRUE( traces.contains( "[sequence] isLooped colled with invalid SequencePlaybackState.\n" ) );

        SequencePlaybackState state;
        // Starting with no sequence leaves the state invalid. It then counts as ended and cannot
        // advance.
        startSequencePlayback( &state, nullptr, true, 0.0f );
        EXPECT_FALSE( isSequencePlaybackValid( state ) );
        EXPECT_TRUE( hasEnded( &state ) );
        EXPECT_FALSE( advanceSequencePlayback( &state, Tick ) );

        const TestSequence frames( 60u, { 10u, 20u } );
        startSequencePlayback( &state, &frames.sequence, false, 0.0f );
        EXPECT_TRUE( hasMoreSequenceEvents( state ) );
        // Ending the playback hands out the events not yet reached, frames 10 and 20, as the copy
        // after it shows.
        endSequencePlayback( &state );
        EXPECT_TRUE( hasEnded( &state ) );
        EXPECT_EQ( copyTypes( &state ), ( std::vector< uint32_t >{ 0u, 1u } ) );
        // The reset leaves the state invalid again.
        resetSequencePlaybackState( &state );
        EXPECT_FALSE( isSequencePlaybackValid( state ) );
    }

    TEST( SequencePlayback, CubicBezier )
    {
        // At t = 0 the curve is at its first point, and at t = 1 it is at its last.
        EXPECT_FLOAT_EQ( cubicBezier( 1.0f, 2.0f, 3.0f, 4.0f, 0.0f ), 1.0f );
        EXPECT_FLOAT_EQ( cubicBezier( 1.0f, 2.0f, 3.0f, 4.0f, 1.0f ), 4.0f );
        // 0.125 + 3 * 0.125 * 5 + 3 * 0.125 * -2 + 0.125 * 8
        EXPECT_FLOAT_EQ( cubicBezier( 1.0f, 5.0f, -2.0f, 8.0f, 0.5f ), 2.25f );
        // Each component is its own cubic Bezier. At t = 0.5 the weights are 1/8, 3/8, 3/8 and
        // 1/8, so x = (0 + 3 + 6 + 3)/8 = 1.5, y = (0 + 0 + 12 + 8)/8 = 2.5 and z = (0 + 6 + 6 +
        // 0)/8 = 1.5.
        const Vector3 point = cubicBezierVector3( Vector3{ 0, 0, 0, 0 }, Vector3{ 1, 0, 2, 0 }, Vector3{ 2, 4, 2, 0 },
                                                  Vector3{ 3, 8, 0, 0 }, 0.5f );
        EXPECT_FLOAT_EQ( point.x, 1.5f );
        EXPECT_FLOAT_EQ( point.y, 2.5f );
        EXPECT_FLOAT_EQ( point.z, 1.5f );
    }
}  // namespace quor::sequence_playback_tests
