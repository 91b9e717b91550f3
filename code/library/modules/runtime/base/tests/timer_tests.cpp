#include "base/sources/global/timer.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quor
{
    namespace
    {
        // A clock the test moves by hand.
        struct FakeClock
        {
            static uint64_t s_counter;
            static uint64_t s_frequency;
            static uint64_t s_ticks;

            static uint64_t readCounter() { return s_counter; }
            static uint64_t readFrequency() { return s_frequency; }
            static uint64_t readTicks() { return s_ticks; }
        };
        uint64_t FakeClock::s_counter = 0u;
        uint64_t FakeClock::s_frequency = 1000000000u;
        uint64_t FakeClock::s_ticks = 0u;

        class TimerTest : public testing::Test
        {
          protected:
            void SetUp() override
            {
                FakeClock::s_counter = 1000000000u;
                FakeClock::s_frequency = 1000000000u;
                FakeClock::s_ticks = 0u;
                setClockSource( &m_clock );
            }
            void TearDown() override { setClockSource( nullptr ); }

          private:
            const ClockSource m_clock = { &FakeClock::readCounter, &FakeClock::readFrequency, &FakeClock::readTicks };
        };
    }

    TEST( MonotonicClock, NeverZeroAndNeverBackwards )
    {
        uint64_t previous = getTimeNs();
        EXPECT_NE( 0u, previous );
        EXPECT_EQ( 0u, previous % 1000u );  // whole microseconds
        for( int index = 0; index < 1000; ++index )
        {
            const uint64_t now = getTimeNs();
            EXPECT_GE( now, previous );
            previous = now;
        }
        // The same clock as the system's monotonic one.
        struct timespec system;
        clock_gettime( CLOCK_MONOTONIC, &system );
        const uint64_t systemNs = uint64_t( system.tv_sec ) * 1000000000u + uint64_t( system.tv_nsec );
        uint64_t time = 0u;
        getCurrentTime( &time );
        EXPECT_GE( time + 1000u, systemNs );
        EXPECT_LT( time - systemNs + 1000u, 1000000000u );
    }

    TEST_F( TimerTest, CounterConversion )
    {
        struct Case
        {
            uint64_t counter;
            uint64_t frequency;
            uint64_t nanoseconds;
        };
        const Case cases[] = {
            { 0u, 1000000000u, 1u },        // 0 is never a time
            { 999u, 1000000000u, 1u },      // below a microsecond: 0, which becomes 1
            { 1999u, 1000000000u, 1000u },  // whole microseconds
            // A nanosecond counter: the seconds-and-rest form cuts it to microseconds up to the counter's end.
            { 1234567890123u, 1000000000u, 1234567890000u },
            { 18446744073709551615u, 1000000000u, 18446744073709551000u },
            { 999999999999u, 1000000000u, 999999999000u },
            { 3u, 10000000u, 1u },          // 300 ns
            { 15u, 10000000u, 1000u },      // 1.5 us at 10 MHz
            { 10000000u * 3u + 7u, 10000000u, 3000000000u },
            // 23 days at 10 MHz: the counter times 10^6 would not fit in 64 bits.
            { 20000000000007u, 10000000u, 2000000000000000u },
        };
        for( const Case& c : cases )
        {
            FakeClock::s_counter = c.counter;
            FakeClock::s_frequency = c.frequency;
            EXPECT_EQ( c.nanoseconds, getTimeNs() ) << c.counter << " / " << c.frequency;
        }
    }

    TEST_F( TimerTest, ElapsedTimes )
    {
        Timer timer;
        EXPECT_EQ( 1000000000u, timer.start() );
        FakeClock::s_counter += 1999999u;
        EXPECT_EQ( 1999000u, timer.getElapsedTime() );  // the clock moves in whole microseconds
        FakeClock::s_counter += 1000u;
        EXPECT_EQ( 2000000u, timer.getElapsedTime() );
        EXPECT_EQ( 2u, timer.getElapsedMilliseconds() );
        EXPECT_DOUBLE_EQ( 0.002, timer.getElapsedSeconds() );

        // 1,999,999 ns are 1 ms.
        timer.startTime = 1000000001u;
        EXPECT_EQ( 1999999u, timer.getElapsedTime() );
        EXPECT_EQ( 1u, timer.getElapsedMilliseconds() );

        // Exactly the duration has not elapsed yet.
        timer.startTime = 1000000000u;
        FakeClock::s_counter = 1000005000u;
        EXPECT_FALSE( timer.hasElapsed( 5000u ) );
        EXPECT_TRUE( timer.hasElapsed( 4999u ) );

        EXPECT_EQ( 5000u, timer.restart() );
        EXPECT_EQ( 1000005000u, timer.startTime );
        EXPECT_EQ( 0u, timer.getElapsedTime() );
    }

    TEST_F( TimerTest, StartInTheFutureCountsAsNothingElapsed )
    {
        Timer timer;
        timer.startTime = 5000000000u;
        EXPECT_EQ( 0u, timer.getElapsedTime() );
        EXPECT_EQ( 0u, timer.getElapsedMilliseconds() );
        EXPECT_EQ( 0.0, timer.getElapsedSeconds() );
        EXPECT_FALSE( timer.hasElapsed( 0u ) );
        EXPECT_EQ( 0u, timer.restart() );
        EXPECT_EQ( 1000000000u, timer.startTime );
    }

    TEST_F( TimerTest, ProfilingClockCalibration )
    {
        // Binary fractions of a second keep the arithmetic exact.
        FakeClock::s_frequency = 1024u;
        FakeClock::s_counter = 0u;
        FakeClock::s_ticks = 500000u;

        // The first step has no interval yet: the placeholder of 0.1 ms per tick.
        EXPECT_DOUBLE_EQ( 10.0, initializeProfilingTimer() );
        EXPECT_DOUBLE_EQ( 0.1, getProfilingMillisecondsPerTick() );

        // 3,906,250 ticks in 2/1024 s: 2,000,000 ticks per millisecond.
        FakeClock::s_counter += 2u;
        FakeClock::s_ticks += 3906250u;
        EXPECT_NEAR( 2000000.0, calibrateProfilingTimer(), 1e-6 );
        EXPECT_NEAR( 0.0000005, getProfilingMillisecondsPerTick(), 1e-18 );
        EXPECT_NEAR( 1.5f, convertTicksToMilliseconds( 1000u, 3001000u ), 1e-6f );
        EXPECT_EQ( 0.0f, convertTicksToMilliseconds( 3001000u, 1000u ) );
        EXPECT_EQ( 0.0f, convertTicksToMilliseconds( 1000u, 1000u ) );
        EXPECT_NEAR( 5001000.0, double( addMillisecondsToTicks( 1000u, 2.5 ) ), 1.0 );
        EXPECT_NEAR( 3000000.0, double( addMillisecondsToTicks( 5000000u, -1.0 ) ), 1.0 );

        // No time and no ticks between two steps: one tick over 0.1 ms.
        EXPECT_DOUBLE_EQ( 10.0, calibrateProfilingTimer() );
        shutdownProfilingTimer();
    }
}
