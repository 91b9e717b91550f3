/*
 * Creates and destroys a DayTimeState through the given allocator and keeps its day time a
 * fraction in [0, 1). setDayTime turns values outside that range into 0, startAt also clears any
 * running transition, and advance adds played seconds scaled by DayLengthSeconds.
 */
#include "vx_island/sources/global/day_time_state.h"

#include "base/sources/global/memory_allocator.h"

#include <cmath>

namespace quor
{
    DayTimeState* DayTimeState::create( MemoryAllocator* pAllocator )
    {
        return newObject< DayTimeState >( pAllocator, "new:DayTimeState" );
    }

    void DayTimeState::destroy( MemoryAllocator* pAllocator, DayTimeState* pState )
    {
        MemoryAllocator::deleteObject( pAllocator, pState );
    }

    void DayTimeState::setDayTime( float time )
    {
        // A saved value out of range (or not a number) starts the day over rather than breaking the wrap below.
        dayTime = std::isfinite( time ) && time >= 0.0f && time < 1.0f ? time : 0.0f;
    }

    void DayTimeState::startAt( float time )
    {
        setDayTime( time );
        transitionOrigin = dayTime;
        transitionTarget = dayTime;
        transitionTime = 0.0f;
        transitioning = 0u;
    }

    void DayTimeState::setThemeTimes( float ratio, float angle )
    {
        dayNightRatio = ratio;
        sunAngle = angle;
    }

    void DayTimeState::advance( double seconds )
    {
        double time = double( dayTime ) + seconds / double( DayLengthSeconds );
        // Subtracting the floor keeps only the fraction. For example, 0.9 plus 360 s (0.2 of an
        // 1800 s day) gives 1.1, which becomes 0.1.
        time -= std::floor( time );
        dayTime = float( time );
        // A double just below 1 can round to exactly 1.0 as a float, so it is wrapped to 0 to keep
        // the range half-open.
        if( dayTime >= 1.0f )
        {
            dayTime = 0.0f;
        }
    }
}  // namespace quor
