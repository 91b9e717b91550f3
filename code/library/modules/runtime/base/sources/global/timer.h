#pragma once

#include <cstdint>

namespace quor
{
    constexpr uint64_t NanosecondsPerMicrosecond = 1000u;
    constexpr uint64_t NanosecondsPerMillisecond = 1000000u;
    constexpr uint64_t NanosecondsPerSecond = 1000000000u;

    // Monotonic nanoseconds in whole microseconds; never 0, so 0 can mean "no time".
    uint64_t getTimeNs();
    void getCurrentTime( uint64_t* pTime );

    // Measures from a start time in monotonic nanoseconds. A start that lies ahead of the clock (taken from
    // another source) counts as nothing elapsed.
    struct Timer
    {
        uint64_t startTime;

        uint64_t start();
        uint64_t getElapsedTime() const;
        uint64_t getElapsedMilliseconds() const;
        double getElapsedSeconds() const;
        // The elapsed nanoseconds; the timer then starts again from now.
        uint64_t restart();
        // Strictly more than durationNs.
        bool hasElapsed( uint64_t durationNs ) const;
    };

    // The processor's time-stamp counter, recalibrated against the monotonic clock once per frame. Both calls
    // measure the interval since the previous one and answer ticks per millisecond; the first one has no interval
    // yet and answers the placeholder 10 (0.1 ms per tick).
    double initializeProfilingTimer();
    double calibrateProfilingTimer();
    void shutdownProfilingTimer();
    float convertTicksToMilliseconds( uint64_t startTicks, uint64_t endTicks );
    uint64_t addMillisecondsToTicks( uint64_t ticks, double milliseconds );
    double getProfilingMillisecondsPerTick();
    double getProfilingTicksPerMillisecond();

    // The clocks behind the functions above. Tests install their own to control time; null restores the platform's.
    struct ClockSource
    {
        uint64_t ( *readCounter )();
        uint64_t ( *readFrequency )();  // counter ticks per second
        uint64_t ( *readTimeStampCounter )();
    };
    void setClockSource( const ClockSource* pSource );

    // Platform layer.
    namespace platform
    {
        uint64_t readMonotonicCounter();
        uint64_t readMonotonicFrequency();
        uint64_t readTimeStampCounter();
    }
}
