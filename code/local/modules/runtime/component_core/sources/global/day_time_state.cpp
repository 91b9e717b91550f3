/*
 * Keeps an island's clock as a fraction of the day and moves it in three ways: the plain advance
 * by elapsed seconds, a one-step chase towards a target (startTransition, also reached from
 * chaseOrJump), and a timed transition that eases from dayTimeOrigin to dayTimeTarget.
 * updateIslandDayTime chooses between them each tick: while transitionRunning is set only
 * updateTransition runs, and the flag is cleared once it reports completion. All states share one
 * day-length scale.
 */
#include "component_core/sources/global/day_time_state.h"

#include "base/sources/global/memory_allocator.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // One scale for the whole process; every state reads it through getDayLengthSeconds on
        // each call.
        float s_dayLengthScale = 1.0f;

        constexpr float ChaseFraction = 0.04f;
        constexpr float TransitionEaseShape = 1.2f;
        constexpr float SmallestTransitionSpan = 0.001f;
    }  // namespace

    float getDayLengthSeconds()
    {
        return DayLengthSeconds * s_dayLengthScale;
    }

    void setDayLengthScale( float scale )
    {
        // A scale of 0 or less would stop (or reverse) every day; keep the last usable one.
        if( std::isfinite( scale ) && scale > 0.0f )
        {
            s_dayLengthScale = scale;
        }
    }

    float easeInOutSigned( float q, float d )
    {
        if( d >= -1.0f && d < 0.0f )
        {
            d = -1.0f;
        }
        // The upper half (q above 0) and the lower half meet at 0.5 when q is 0, where the lower
        // form gives 0.5 * 1 * d / d. With d 1.2 and q 0.5 the upper form gives 0.5 + 0.55 / 1.7,
        // about 0.82.
        if( q > 0.0f )
        {
            return 0.5f + 0.5f * q * ( d + 1.0f ) / ( d + q );
        }
        const float u = q + 1.0f;
        return 0.5f * u * d / ( d + 1.0f - u );
    }

    float easeInOut( float p, float d )
    {
        return easeInOutSigned( 2.0f * p - 1.0f, d );
    }

    DayTimeState* DayTimeState::create( MemoryAllocator* pAllocator )
    {
        return newObject< DayTimeState >( pAllocator, "new:DayTimeState" );
    }

    void DayTimeState::destroy( MemoryAllocator* pAllocator, DayTimeState* pState )
    {
        MemoryAllocator::deleteObject( pAllocator, pState );
    }

    void DayTimeState::destroyState( MemoryAllocator* pAllocator, DayTimeState*& pState )
    {
        destroy( pAllocator, pState );
        pState = nullptr;
    }

    uint32_t DayTimeState::advance( double seconds )
    {
        if( !std::isfinite( seconds ) || seconds <= 0.0 )
        {
            return 0u;
        }
        const double time = double( dayTime ) + seconds / double( getDayLengthSeconds() );
        // ceil(time - 1) counts the whole days passed but leaves a time of exactly 1.0 alone. For
        // example, 0.8 plus 900 s of a 1,800 s day is 1.3, and ceil(0.3) is 1, so the clock reads
        // 0.3 and one day is reported.
        const double days = std::ceil( time - 1.0 );
        if( days > 0.0 )
        {
            dayTime = float( time - days );
            return days < 4294967295.0 ? uint32_t( days ) : 0xFFFFFFFFu;
        }
        dayTime = float( time );
        return 0u;
    }

    DayNightPhase DayTimeState::getDayNightPhase() const
    {
        DayNightPhase result{};
        result.night = dayTime >= dayNightRatio;
        if( !result.night )
        {
            // Day maps [0, ratio) onto phase [0, 0.5): with ratio 0.75, a dayTime of 0.6 gives
            // 0.4. Night maps [ratio, 1] onto [0.5, 1], so 0.875 gives 0.75.
            result.phase = 0.5f * dayTime / dayNightRatio;
        }
        else
        {
            // A ratio of 1 leaves no night: the phase stays at its start.
            const float nightLength = 1.0f - dayNightRatio;
            result.phase = nightLength > 0.0f ? 0.5f + 0.5f * ( dayTime - dayNightRatio ) / nightLength : 0.5f;
        }
        return result;
    }

    bool DayTimeState::isNight() const
    {
        return dayTime >= dayNightRatio;
    }

    float DayTimeState::getSecondsElapsedInPhase() const
    {
        const float start = isNight() ? dayNightRatio : 0.0f;
        return ( dayTime - start ) * getDayLengthSeconds();
    }

    float DayTimeState::getSecondsRemainingInPhase() const
    {
        const float end = isNight() ? 1.0f : dayNightRatio;
        return ( end - dayTime ) * getDayLengthSeconds();
    }

    void DayTimeState::setDayTime( float value )
    {
        // A saved value that is no time of day (or not a number) starts the day over.
        if( !std::isfinite( value ) || value < 0.0f || value > 1.0f )
        {
            value = 0.0f;
        }
        // The old time becomes the origin before it is overwritten; transitionRunning is left as
        // it was.
        dayTimeOrigin = dayTime;
        dayTime = value;
        dayTimeTarget = value;
        dayTimeInterpolation = 1.0f;
        dayTimeTargetSpeed = -1.0f;
    }

    void DayTimeState::startAt( float value )
    {
        setDayTime( value );
        dayTimeTarget = dayTime;
        dayTimeOrigin = dayTime;
        dayTimeTargetSpeed = 0.0f;
        transitionRunning = 0u;
    }

    void DayTimeState::setThemeTimes( float ratio, float angle )
    {
        dayNightRatio = ratio;
        sunAngle = angle;
    }

    void DayTimeState::startTransition( float target )
    {
        // Content's number: one that is no time of day would carry the island's clock with it for good.
        if( !std::isfinite( target ) || target < 0.0f || target > 1.0f )
        {
            return;
        }
        // A target more than a quarter day behind is reached forward through midnight: 0.9 towards
        // 0.2 steps by (1.2 - 0.9) * 0.04 to 0.912. A nearer target behind is stepped back towards
        // instead.
        if( dayTime > target + 0.25f )
        {
            dayTime += ( target + 1.0f - dayTime ) * ChaseFraction;
            if( dayTime > 1.0f )
            {
                dayTime -= 1.0f;
            }
        }
        else
        {
            dayTime += ( target - dayTime ) * ChaseFraction;
        }
        // Origin and target both become the target and interpolation restarts at 0.
        // transitionRunning is not touched, so this step never starts a timed run.
        dayTimeOrigin = target;
        dayTimeTarget = target;
        dayTimeInterpolation = 0.0f;
        dayTimeTargetSpeed = -1.0f;
    }

    bool DayTimeState::startTimedTransition( float target, float duration )
    {
        if( transitionRunning != 0u )
        {
            return false;
        }
        dayTimeTarget = target;
        dayTimeOrigin = dayTime;
        dayTimeInterpolation = 0.0f;
        // Interpolation grows by this much per second and reaches 1 after duration seconds.
        dayTimeTargetSpeed = 1.0f / duration;
        transitionRunning = 1u;
        return true;
    }

    bool DayTimeState::updateTransition( float seconds )
    {
        // The span is measured forward: 0.9 to 0.1 is a span of 0.2.
        float span = dayTimeTarget - dayTimeOrigin;
        if( span < 0.0f )
        {
            // Always forward, across midnight when the target lies before the start.
            span += 1.0f;
        }
        if( span < SmallestTransitionSpan )
        {
            dayTime = dayTimeTarget;
            return true;
        }
        dayTimeInterpolation += seconds * dayTimeTargetSpeed;
        if( dayTimeInterpolation >= 1.0f )
        {
            dayTime = dayTimeTarget;
            dayTimeInterpolation = 1.0f;
            return true;
        }
        // With speed 0.1, after 5 s interpolation is 0.5 and eases to 0.5, so the time is 0.9 +
        // 0.1 = 1.0. That value is kept, since only values above 1 wrap.
        dayTime = dayTimeOrigin + easeInOut( dayTimeInterpolation, TransitionEaseShape ) * span;
        if( dayTime > 1.0f )
        {
            dayTime -= 1.0f;
        }
        return false;
    }

    void DayTimeState::chaseOrJump( float value )
    {
        const float ahead = value - dayTime;
        // Only a value less than 0.02 ahead is chased, by one 4 % step (0.5 towards 0.51 gives
        // 0.5004). Values behind or further ahead are set directly, and the speed is left
        // unchanged.
        if( ahead >= 0.0f && ahead < 0.02f )
        {
            startTransition( value );
            return;
        }
        dayTimeOrigin = value;
        dayTimeTarget = value;
        dayTime = value;
        dayTimeInterpolation = 1.0f;
    }

    void updateIslandDayTime( DayTimeState* pState, bool locked, float dt )
    {
        if( pState == nullptr || locked )
        {
            return;
        }
        // A running transition replaces the normal advance for the tick, so the clock does not
        // also move by dt.
        if( pState->transitionRunning != 0u )
        {
            if( pState->updateTransition( dt ) )
            {
                pState->transitionRunning = 0u;
            }
            return;
        }
        // Origin and target follow the clock before it moves, so afterwards they hold the time at
        // the start of the tick.
        pState->dayTimeTarget = pState->dayTime;
        pState->dayTimeOrigin = pState->dayTime;
        pState->advance( double( dt ) );
    }
}  // namespace quor
