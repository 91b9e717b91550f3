/*
 * Supplies nanosecond time and cycle-counter profiling conversions from a replaceable clock
 * source. getTimeNs converts the source's monotonic counter into nanoseconds, and the Timer
 * methods measure from a stored start time, giving 0 when the clock reads earlier than the start.
 * calibrate compares the time-stamp counter and the monotonic time against their values from its
 * previous call, then stores milliseconds per tick and its inverse for the conversion functions to
 * read. Each shared value is a separate relaxed atomic, so a reader can see the two ratios from
 * different calibrations.
 */
#include "base/sources/global/timer.h"

#include <atomic>

namespace quor
{
    namespace
    {
        const ClockSource s_platformClock = { &platform::readMonotonicCounter, &platform::readMonotonicFrequency,
                                              &platform::readTimeStampCounter };
        // Each function loads this pointer once, so one conversion uses a single source's counter
        // and frequency.
        std::atomic< const ClockSource* > s_pClock{ &s_platformClock };

        // Written by the main thread once per frame; other threads may read the previous calibration.
        struct ProfilingClock
        {
            std::atomic< uint64_t > lastTicks{ 0u };
            std::atomic< double > lastSeconds{ 0.0 };
            std::atomic< bool > calibrated{ false };
            std::atomic< double > millisecondsPerTick{ 0.0 };
            std::atomic< double > ticksPerMillisecond{ 0.0 };
        };
        ProfilingClock s_profiling;

        double calibrate()
        {
            const ClockSource* pClock = s_pClock.load( std::memory_order_relaxed );
            const uint64_t frequency = pClock->readFrequency();
            const double seconds = double( pClock->readCounter() ) / double( frequency );
            const uint64_t ticks = pClock->readTimeStampCounter();

            uint64_t tickDelta = 0u;
            double secondsDelta = 0.0;
            // The first call has no previous sample, so both deltas stay 0 and fall back to the
            // defaults below.
            if( s_profiling.calibrated.load( std::memory_order_relaxed ) )
            {
                tickDelta = ticks - s_profiling.lastTicks.load( std::memory_order_relaxed );
                secondsDelta = seconds - s_profiling.lastSeconds.load( std::memory_order_relaxed );
            }
            s_profiling.lastTicks.store( ticks, std::memory_order_relaxed );
            s_profiling.lastSeconds.store( seconds, std::memory_order_relaxed );
            s_profiling.calibrated.store( true, std::memory_order_relaxed );

            // On the first call the fallbacks give 1 tick over 0.0001 s, that is 10000 ticks per
            // second: 0.1 ms per tick and 10 ticks per ms.
            if( tickDelta == 0u )
            {
                tickDelta = 1u;
            }
            if( secondsDelta <= 0.0 )
            {
                secondsDelta = 0.0001;
            }
            // For example, 3,000,000 ticks in 0.001 s give 3e9 ticks per second, so about 3.33e-7
            // ms per tick and 3,000,000 ticks per ms.
            const double millisecondsPerTick = 1000.0 / ( double( tickDelta ) / secondsDelta );
            const double ticksPerMillisecond = 1.0 / millisecondsPerTick;
            s_profiling.millisecondsPerTick.store( millisecondsPerTick, std::memory_order_relaxed );
            s_profiling.ticksPerMillisecond.store( ticksPerMillisecond, std::memory_order_relaxed );
            return ticksPerMillisecond;
        }
    }

    uint64_t getTimeNs()
    {
        const ClockSource* pClock = s_pClock.load( std::memory_order_relaxed );
        const uint64_t frequency = pClock->readFrequency();
        const uint64_t counter = pClock->readCounter();
        if( frequency == NanosecondsPerSecond )
        {
            // The platform's counter already counts nanoseconds: the general form below comes to the counter cut to
            // whole microseconds, which a division by a constant gives without a division instruction.
            const uint64_t time = counter / NanosecondsPerMicrosecond * NanosecondsPerMicrosecond;
            // A result of 0 is raised to 1, so this function never returns 0.
            return time != 0u ? time : 1u;
        }
        // Whole seconds and the rest separately, so that no product leaves 64 bits.
        const uint64_t quotient = counter / frequency;
        const uint64_t remainder = counter % frequency;
        // For example, counter 2,500,001 at 1,000,000 Hz gives quotient 2 and remainder 500,001,
        // so (2,000,000 + 500,001) × 1000 = 2,500,001,000 ns; the result is always whole
        // microseconds.
        const uint64_t time = ( quotient * 1000000u + remainder * 1000000u / frequency ) * 1000u;
        return time != 0u ? time : 1u;
    }

    void getCurrentTime( uint64_t* pTime )
    {
        *pTime = getTimeNs();
    }

    uint64_t Timer::start()
    {
        startTime = getTimeNs();
        return startTime;
    }

    uint64_t Timer::getElapsedTime() const
    {
        const uint64_t now = getTimeNs();
        // A start time later than now, as after the clock source is swapped, gives 0 instead of
        // wrapping.
        return now >= startTime ? now - startTime : 0u;
    }

    uint64_t Timer::getElapsedMilliseconds() const
    {
        return getElapsedTime() / NanosecondsPerMillisecond;
    }

    double Timer::getElapsedSeconds() const
    {
        return double( getElapsedTime() ) / 1e9;
    }

    uint64_t Timer::restart()
    {
        const uint64_t now = getTimeNs();
        // Measures and re-arms from the same reading, so no time is lost between two intervals.
        const uint64_t elapsed = now >= startTime ? now - startTime : 0u;
        startTime = now;
        return elapsed;
    }

    bool Timer::hasElapsed( uint64_t durationNs ) const
    {
        const uint64_t now = getTimeNs();
        // Strictly greater: when exactly durationNs has elapsed, this still answers false.
        return now >= startTime && now - startTime > durationNs;
    }

    // Both entry points take a sample; the first call only seeds the previous values and stores
    // the fallback ratio.
    double initializeProfilingTimer()
    {
        return calibrate();
    }

    double calibrateProfilingTimer()
    {
        return calibrate();
    }

    void shutdownProfilingTimer() {}

    float convertTicksToMilliseconds( uint64_t startTicks, uint64_t endTicks )
    {
        // Equal or reversed ticks give 0 ms.
        if( endTicks <= startTicks )
        {
            return 0.0f;
        }
        // Before any calibration the ratio is 0, so this returns 0 and addMillisecondsToTicks
        // returns ticks unchanged.
        return float( double( endTicks - startTicks ) *
                      s_profiling.millisecondsPerTick.load( std::memory_order_relaxed ) );
    }

    uint64_t addMillisecondsToTicks( uint64_t ticks, double milliseconds )
    {
        const double delta = milliseconds * s_profiling.ticksPerMillisecond.load( std::memory_order_relaxed );
        // A negative count cannot be converted to an unsigned one directly.
        return delta >= 0.0 ? ticks + uint64_t( delta ) : ticks - uint64_t( -delta );
    }

    double getProfilingMillisecondsPerTick()
    {
        return s_profiling.millisecondsPerTick.load( std::memory_order_relaxed );
    }

    double getProfilingTicksPerMillisecond()
    {
        return s_profiling.ticksPerMillisecond.load( std::memory_order_relaxed );
    }

    void setClockSource( const ClockSource* pSource )
    {
        // A null source restores the platform clock; a source's frequency must be nonzero, since
        // getTimeNs and calibrate divide by it.
        s_pClock.store( pSource != nullptr ? pSource : &s_platformClock, std::memory_order_relaxed );
    }
}
