#pragma once

// The time of day of the universe: a fraction of a day in [0, 1) that advances with played time.

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    constexpr float DayLengthSeconds = 1800.0f;

    struct DayTimeState
    {
        float dayTime = 0.0f;

        static DayTimeState* create( MemoryAllocator* pAllocator );
        static void destroy( MemoryAllocator* pAllocator, DayTimeState* pState );

        void setDayTime( float time );
        // Wraps into [0, 1).
        void advance( double seconds );
        float getDayTime() const { return dayTime; }

        // An island's day: its start at the universe's time, and the theme's split of day and night.
        float transitionOrigin = 0.0f;
        float transitionTarget = 0.0f;
        float transitionTime = 0.0f;
        uint8_t transitioning = 0u;
        float dayNightRatio = 0.5f;
        float sunAngle = 0.0f;

        // The time of day with no transition running.
        void startAt( float time );
        void setThemeTimes( float ratio, float angle );
    };
}  // namespace quor
