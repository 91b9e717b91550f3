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
    };
}  // namespace quor
