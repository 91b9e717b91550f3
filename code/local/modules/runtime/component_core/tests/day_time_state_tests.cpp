/*
 * Checks DayTimeState through its public methods and fields: the day/night split at the theme
 * ratio, the day count and wrap of advance, how jumps and starts set origin and target, the
 * one-step chase and its midnight rule, the easing curve, timed transitions and the island tick.
 * Each state comes from makeState, so every case starts with no transition running and a ratio of
 * 0.75 unless one is given. The expected seconds assume the global day-length scale is still 1.
 */
#include "component_core/sources/global/day_time_state.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    namespace
    {
        // Uses startAt rather than setDayTime, so dayTimeTargetSpeed is 0 and transitionRunning is
        // clear; the sun angle plays no part in these checks.
        DayTimeState makeState( float dayTime, float ratio = 0.75f )
        {
            DayTimeState state;
            state.setThemeTimes( ratio, 30.0f );
            state.startAt( dayTime );
            return state;
        }
    }  // namespace

    TEST( DayTime, PhaseSplitsTheCycleAtTheRatio )
    {
        const struct
        {
            float dayTime;
            bool night;
            float phase;
        } cases[] = {
            { 0.0f, false, 0.0f },   { 0.6f, false, 0.4f }, { 0.75f, true, 0.5f },
            { 0.875f, true, 0.75f }, { 1.0f, true, 1.0f },
        };
        for( const auto& c : cases )
        {
            const DayNightPhase phase = makeState( c.dayTime ).getDayNightPhase();
            EXPECT_EQ( phase.night, c.night ) << c.dayTime;
            EXPECT_NEAR( phase.phase, c.phase, 1e-6f ) << c.dayTime;
        }
        EXPECT_FLOAT_EQ( getDayLengthSeconds(), 1800.0f );
        DayTimeState night = makeState( 0.8f );
        EXPECT_TRUE( night.isNight() );
        // 0.8 lies 0.05 into the night that starts at 0.75 and 0.2 before its end, that is 90 s
        // and 360 s of the 1,800 s day.
        EXPECT_NEAR( night.getSecondsElapsedInPhase(), 0.05f * 1800.0f, 1e-2f );
        EXPECT_NEAR( night.getSecondsRemainingInPhase(), 0.2f * 1800.0f, 1e-2f );
    }

    TEST( DayTime, AdvanceWrapsAndCountsDays )
    {
        DayTimeState state = makeState( 0.8f );
        // 0.8 plus 900 / 1800 is 1.3, which completes one day and leaves 0.3.
        EXPECT_EQ( state.advance( 900.0 ), 1u );
        EXPECT_NEAR( state.getDayTime(), 0.3f, 1e-6f );
        EXPECT_EQ( state.advance( 180.0 ), 0u );
        EXPECT_NEAR( state.getDayTime(), 0.4f, 1e-6f );
        // 0.4 plus three days is 3.4; ceil(2.4) gives 3 days, and the time returns to 0.4.
        EXPECT_EQ( state.advance( 3.0 * 1800.0 ), 3u );
        EXPECT_NEAR( state.getDayTime(), 0.4f, 1e-5f );
        // Exactly a whole day stays at its end until it grows further.
        state = makeState( 0.5f );
        // 0.5 plus 0.5 is exactly 1.0, which ceil(0.0) leaves uncounted.
        EXPECT_EQ( state.advance( 900.0 ), 0u );
        EXPECT_EQ( state.getDayTime(), 1.0f );
        // 18 s adds 0.01, and 1.01 completes the day.
        EXPECT_EQ( state.advance( 18.0 ), 1u );
        EXPECT_NEAR( state.getDayTime(), 0.01f, 1e-6f );
        // Elapsed time that is no number or negative moves nothing.
        EXPECT_EQ( state.advance( std::nan( "" ) ), 0u );
        EXPECT_EQ( state.advance( -5.0 ), 0u );
        EXPECT_NEAR( state.getDayTime(), 0.01f, 1e-6f );
    }

    TEST( DayTime, JumpAndStartKeepTheirOrigins )
    {
        DayTimeState state = makeState( 0.2f );
        EXPECT_EQ( state.dayTimeTargetSpeed, 0.0f );
        EXPECT_EQ( state.transitionRunning, 0u );
        // Set by hand so the next checks can show that setDayTime keeps the flag.
        state.transitionRunning = 1u;
        state.setDayTime( 0.6f );
        EXPECT_EQ( state.dayTimeOrigin, 0.2f );
        EXPECT_EQ( state.dayTime, 0.6f );
        EXPECT_EQ( state.dayTimeTarget, 0.6f );
        EXPECT_EQ( state.dayTimeInterpolation, 1.0f );
        EXPECT_EQ( state.dayTimeTargetSpeed, -1.0f );
        EXPECT_EQ( state.transitionRunning, 1u );  // a jump leaves a running transition alone
        // A saved value that is no time of day starts the day over.
        state.setDayTime( 1.5f );
        EXPECT_EQ( state.dayTime, 0.0f );
        state.setDayTime( std::nanf( "" ) );
        EXPECT_EQ( state.dayTime, 0.0f );
    }

    TEST( DayTime, SmoothChaseTakesFourPercentForwardAcrossMidnight )
    {
        DayTimeState state = makeState( 0.5f );
        state.startTransition( 0.6f );
        // 0.5 + (0.6 - 0.5) * 0.04.
        EXPECT_NEAR( state.dayTime, 0.504f, 1e-6f );
        EXPECT_EQ( state.dayTimeOrigin, 0.6f );
        EXPECT_EQ( state.dayTimeTarget, 0.6f );
        EXPECT_EQ( state.dayTimeInterpolation, 0.0f );
        EXPECT_EQ( state.dayTimeTargetSpeed, -1.0f );
        // Target more than a quarter day behind: forward over midnight (distance 0.3).
        state = makeState( 0.9f );
        state.startTransition( 0.2f );
        // 0.9 is more than 0.25 past 0.2, so the step is (1.2 - 0.9) * 0.04 forward.
        EXPECT_NEAR( state.dayTime, 0.912f, 1e-6f );
        state = makeState( 0.995f );
        state.startTransition( 0.5f );  // 0.995 + 0.505 * 0.04 = 1.0152 wraps
        EXPECT_NEAR( state.dayTime, 0.0152f, 1e-5f );
        // Within a quarter day behind: backwards.
        state = makeState( 0.5f );
        state.startTransition( 0.3f );
        // 0.5 is not more than 0.25 past 0.3, so the step goes back by 0.2 * 0.04.
        EXPECT_NEAR( state.dayTime, 0.492f, 1e-6f );
        EXPECT_EQ( state.transitionRunning, 0u );

        // The chase-or-jump setter: just ahead chases, anything else jumps.
        state = makeState( 0.5f );
        state.chaseOrJump( 0.51f );
        // 0.01 ahead is below the 0.02 limit, giving one chase step of 0.0004.
        EXPECT_NEAR( state.dayTime, 0.5004f, 1e-6f );
        // 0.1 lies behind 0.5, so it is a jump.
        state.chaseOrJump( 0.1f );
        EXPECT_EQ( state.dayTime, 0.1f );
        EXPECT_EQ( state.dayTimeOrigin, 0.1f );
        EXPECT_EQ( state.dayTimeInterpolation, 1.0f );
    }

    TEST( DayTime, ASmoothChaseTowardsATargetThatIsNoTimeOfDayChangesNothing )
    {
        const float targets[] = { std::nanf( "" ), INFINITY, -INFINITY, -0.01f, 1.01f, 7.0f };
        for( const float target : targets )
        {
            DayTimeState state = makeState( 0.5f );
            const DayTimeState before = state;
            state.startTransition( target );
            EXPECT_EQ( state.dayTime, before.dayTime ) << target;
            EXPECT_EQ( state.dayTimeTarget, before.dayTimeTarget ) << target;
            EXPECT_EQ( state.dayTimeOrigin, before.dayTimeOrigin ) << target;
            EXPECT_EQ( state.dayTimeInterpolation, before.dayTimeInterpolation ) << target;
            EXPECT_EQ( state.dayTimeTargetSpeed, before.dayTimeTargetSpeed ) << target;
            // The clock goes on as before.
            state.advance( 180.0 );
            // 0.5 plus 180 s of the 1,800 s day.
            EXPECT_NEAR( state.dayTime, 0.6f, 1e-6f ) << target;
        }
        // The ends of the day are times of day.
        DayTimeState state = makeState( 0.9f );
        state.startTransition( 1.0f );
        // 1.0 is accepted; 0.9 is not past 1.25, so this steps forward by 0.1 * 0.04.
        EXPECT_NEAR( state.dayTime, 0.904f, 1e-6f );
        state = makeState( 0.1f );
        state.startTransition( 0.0f );
        // 0.1 towards 0 steps back by 0.004.
        EXPECT_NEAR( state.dayTime, 0.096f, 1e-6f );
    }

    TEST( DayTime, EasingIsSlowAtBothEndsAndSymmetric )
    {
        EXPECT_NEAR( easeInOut( 0.0f, 1.2f ), 0.0f, 1e-6f );
        EXPECT_NEAR( easeInOut( 0.5f, 1.2f ), 0.5f, 1e-6f );
        EXPECT_NEAR( easeInOut( 1.0f, 1.2f ), 1.0f, 1e-6f );
        for( float p : { 0.1f, 0.25f, 0.4f } )
        {
            // The curve is point-symmetric about (0.5, 0.5) and lies below the straight line in
            // the first half, which is what slow at the start means here.
            EXPECT_NEAR( easeInOut( p, 1.2f ) + easeInOut( 1.0f - p, 1.2f ), 1.0f, 1e-5f ) << p;
            EXPECT_LT( easeInOut( p, 1.2f ), p ) << p;
        }
        // q = 0.5: 0.5 + 0.5 * 0.5 * 2.2 / 1.7.
        EXPECT_NEAR( easeInOutSigned( 0.5f, 1.2f ), 0.5f + 0.55f / 1.7f, 1e-6f );
        // A shape in [-1, 0) counts as -1.
        EXPECT_EQ( easeInOutSigned( 0.5f, -0.5f ), easeInOutSigned( 0.5f, -1.0f ) );
    }

    TEST( DayTime, TimedTransitionRunsForwardOverMidnight )
    {
        DayTimeState state = makeState( 0.9f );
        ASSERT_TRUE( state.startTimedTransition( 0.1f, 10.0f ) );
        EXPECT_EQ( state.dayTimeOrigin, 0.9f );
        // A duration of 10 s gives 0.1 of progress per second.
        EXPECT_EQ( state.dayTimeTargetSpeed, 0.1f );
        // A second action while one runs is ignored.
        EXPECT_FALSE( state.startTimedTransition( 0.5f, 1.0f ) );
        EXPECT_EQ( state.dayTimeTarget, 0.1f );

        // Half the progress has covered half of the span 0.2: midnight.
        EXPECT_FALSE( state.updateTransition( 5.0f ) );
        EXPECT_NEAR( state.dayTimeInterpolation, 0.5f, 1e-6f );
        // An eased 0.5 of the span 0.2, added to 0.9, gives 1.0, which is not yet wrapped.
        EXPECT_NEAR( state.dayTime, 1.0f, 1e-6f );
        EXPECT_FALSE( state.updateTransition( 2.5f ) );
        // At 0.75 progress the sum passes 1 and wraps.
        EXPECT_NEAR( state.dayTime, 0.9f + 0.2f * easeInOut( 0.75f, 1.2f ) - 1.0f, 1e-5f );
        EXPECT_TRUE( state.updateTransition( 2.5f ) );
        EXPECT_EQ( state.dayTime, 0.1f );
        EXPECT_EQ( state.dayTimeInterpolation, 1.0f );

        // A span below 0.001 finishes at once.
        state = makeState( 0.3f );
        // The span of 0.0005 is under SmallestTransitionSpan, so the first update ends it however
        // slow the speed.
        ASSERT_TRUE( state.startTimedTransition( 0.3005f, 100.0f ) );
        EXPECT_TRUE( state.updateTransition( 1.0f / 30.0f ) );
        EXPECT_EQ( state.dayTime, 0.3005f );
    }

    TEST( DayTime, IslandStepRunsTheTransitionOrAdvancesUnlessLocked )
    {
        const float dt = 1.0f / 30.0f;
        // Locked: neither a transition nor the day moves.
        DayTimeState state = makeState( 0.25f );
        ASSERT_TRUE( state.startTimedTransition( 0.5f, 1.0f ) );
        for( int i = 0; i < 60; ++i )
        {
            updateIslandDayTime( &state, true, dt );
        }
        // Locked ticks leave both the running transition and the clock untouched.
        EXPECT_EQ( state.dayTime, 0.25f );
        EXPECT_EQ( state.transitionRunning, 1u );

        // Unlocked: the transition finishes within its second, then the day advances again from its target.
        int ticks = 0;
        while( state.transitionRunning != 0u && ticks < 100 )
        {
            updateIslandDayTime( &state, false, dt );
            ++ticks;
        }
        // A duration of 1 s at a dt of 1/30 needs 30 steps; float accumulation of dt may need one
        // more.
        EXPECT_GE( ticks, 30 );
        EXPECT_LE( ticks, 31 );
        EXPECT_EQ( state.dayTime, 0.5f );
        // No transition runs now, so 18 s advances 0.01 from the reached target.
        updateIslandDayTime( &state, false, 18.0f );
        EXPECT_NEAR( state.dayTime, 0.51f, 1e-6f );
        // Origin and target were set to 0.5 before that advance moved the clock.
        EXPECT_EQ( state.dayTimeOrigin, 0.5f );
        EXPECT_EQ( state.dayTimeTarget, 0.5f );
    }
}  // namespace quor
