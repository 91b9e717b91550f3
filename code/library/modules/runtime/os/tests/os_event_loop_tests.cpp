/*
 * Tests the OS event loop's timers and wakeups through a fixture that builds each loop with a
 * hand-driven clock and a recording allocator. Tests add and cancel timers, move FakeClock::now
 * forward so timers become due, then pull one event at a time through next(), which calls
 * waitForOsEvent. Timer ids are checked as slot plus generation times 65536. One-shot timers are
 * checked to free their slot, periodic timers to catch up late periods in one event, and stale
 * cancels to be harmless. One test runs on the real clock, and another checks how events print
 * through the %k format.
 */
#include "os/sources/global/os_event_loop.h"

#include "base/sources/global/timer.h"
#include "testsupport/sources/global/test_streams.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor
{
    using test::RecordingAllocator;

    namespace
    {
        // Times are in nanoseconds, so one millisecond is a million ticks.
        constexpr uint64_t Millisecond = 1000000u;

        struct FakeClock
        {
            // Starts at 1000 ms rather than zero; tests advance it by hand, so nothing becomes due
            // until they do.
            uint64_t now = 1000u * Millisecond;

            // Has the OsClock callback shape: the loop passes back the context pointer, here
            // &m_clock, and gets the current fake time.
            static uint64_t read( void* pContext ) { return static_cast< FakeClock* >( pContext )->now; }
        };

        OsEventUserData makeUserData( uint64_t value )
        {
            // The second word is the bitwise complement of the first, so a test can tell that both
            // words arrived intact; for example, 99 travels with ~99.
            return OsEventUserData{ { value, ~value } };
        }

        class OsEventLoopTest : public testing::Test
        {
          protected:
            OsEventLoopTest()
                : m_pLoop( OsEventLoop::create( &m_allocator, "Test", OsClock{ &FakeClock::read, &m_clock } ) )
            {
            }
            ~OsEventLoopTest() override { OsEventLoop::destroy( &m_allocator, m_pLoop ); }

            // Uses EXPECT rather than ASSERT, so a failed wait is reported but the test goes on
            // with whatever the event holds.
            OsEvent next()
            {
                OsEvent event;
                EXPECT_EQ( ErrorId_Ok, waitForOsEvent( &event, m_pLoop ) );
                return event;
            }

            RecordingAllocator m_allocator;
            FakeClock m_clock;
            OsEventLoop* m_pLoop;
        };
    }

    TEST_F( OsEventLoopTest, IdsCarrySlotAndGeneration )
    {
        ASSERT_NE( nullptr, m_pLoop );
        EXPECT_EQ( 65536u, addTimer( m_pLoop, 0u, makeUserData( 1 ) ) );            // slot 0, generation 1
        EXPECT_EQ( 1u + 2u * 65536u, addTimer( m_pLoop, 0u, makeUserData( 2 ) ) );  // slot 1, generation 2
        // Freeing slot 0 makes it the next slot handed out, but the generation keeps counting, so
        // the reused slot gets an id different from the cancelled one.
        cancelTimer( m_pLoop, 65536u );
        EXPECT_EQ( 3u * 65536u, addTimer( m_pLoop, 0u, makeUserData( 3 ) ) );  // slot 0 again, generation 3
    }

    TEST_F( OsEventLoopTest, OutOfSlots )
    {
        // Fills every slot with a pending timer; none fires, because the clock never moves.
        for( uint32_t i = 0; i < OsEventLoop::TimerSlotCount; ++i )
        {
            ASSERT_NE( 0u, addTimer( m_pLoop, Millisecond, makeUserData( i ) ) );
        }
        testing::internal::CaptureStdout();
        // A full table makes addTimer return 0 and log to stdout rather than reuse a slot.
        EXPECT_EQ( 0u, addTimer( m_pLoop, Millisecond, makeUserData( 0 ) ) );
        EXPECT_EQ( "[os] could not add timer - out of timer slots!\n", test::takeCapturedOutput() );
    }

    TEST_F( OsEventLoopTest, PeriodZeroIsRefused )
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ( 0u, addPeriodicTimer( m_pLoop, 0u, 0u, makeUserData( 0 ) ) );
        EXPECT_EQ( "[os] could not add periodic timer - period is 0!\n", test::takeCapturedOutput() );
    }

    TEST_F( OsEventLoopTest, TimersFireInDueOrderAndEqualDueTimesInAddingOrder )
    {
        const uint32_t late = addTimer( m_pLoop, 30u * Millisecond, makeUserData( 30 ) );
        const uint32_t firstTen = addTimer( m_pLoop, 10u * Millisecond, makeUserData( 10 ) );
        const uint32_t secondTen = addTimer( m_pLoop, 10u * Millisecond, makeUserData( 11 ) );
        const uint32_t early = addTimer( m_pLoop, 5u * Millisecond, makeUserData( 5 ) );
        // Moving past the latest due time makes all four timers due at once, so their order comes
        // only from the loop: 5 ms, then the 10 ms timer added first, then the other 10 ms timer,
        // then 30 ms.
        m_clock.now += 40u * Millisecond;
        const uint32_t expected[] = { early, firstTen, secondTen, late };
        for( const uint32_t id : expected )
        {
            const OsEvent event = next();
            EXPECT_EQ( OsEventKind_Timer, event.kind );
            EXPECT_EQ( id, event.timerId );
            EXPECT_EQ( 1u, event.count );
        }
        // One-shot timers freed their slots.
        EXPECT_EQ( OsEventLoop::TimerSlotCount, m_pLoop->freeCount );
    }

    TEST_F( OsEventLoopTest, TimerEventCarriesItsData )
    {
        const uint64_t start = m_clock.now;
        const uint32_t id = addTimer( m_pLoop, 7u * Millisecond, makeUserData( 99 ) );
        m_clock.now += 8u * Millisecond;
        const OsEvent event = next();
        EXPECT_EQ( id, event.timerId );
        // dueTime reports when the timer was scheduled, start + 7 ms, not the later clock value of
        // start + 8 ms at which it was seen.
        EXPECT_EQ( start + 7u * Millisecond, event.dueTime );
        EXPECT_EQ( 99u, event.userData.values[ 0 ] );
        EXPECT_EQ( ~99ull, event.userData.values[ 1 ] );
    }

    TEST_F( OsEventLoopTest, LatePeriodicTimerFiresOnceAndSkipsMissedPeriods )
    {
        const uint64_t start = m_clock.now;
        const uint32_t id = addPeriodicTimer( m_pLoop, 10u * Millisecond, 0u, makeUserData( 1 ) );
        const uint64_t firstDue = start + 10u * Millisecond;
        // Now is 35 ms past the first due time, so due times firstDue, +10, +20 and +30 ms have
        // all passed. The result is one event with count 4 and dueTime set to the first missed due
        // time, and the next due time moves to firstDue + 40 ms.
        m_clock.now = firstDue + 35u * Millisecond;
        OsEvent event = next();
        EXPECT_EQ( id, event.timerId );
        EXPECT_EQ( 4u, event.count );
        EXPECT_EQ( firstDue, event.dueTime );
        // The low 16 bits of an id index the timers array.
        EXPECT_EQ( firstDue + 40u * Millisecond, m_pLoop->timers[ id & 0xffffu ].due );

        // On time: one period.
        m_clock.now = firstDue + 40u * Millisecond;
        event = next();
        // count is cumulative: the four earlier periods plus this one give 5.
        EXPECT_EQ( 5u, event.count );
        EXPECT_EQ( firstDue + 40u * Millisecond, event.dueTime );
    }

    TEST_F( OsEventLoopTest, CancelledTimersNeverFire )
    {
        const uint32_t cancelled = addTimer( m_pLoop, Millisecond, makeUserData( 1 ) );
        const uint32_t kept = addTimer( m_pLoop, 2u * Millisecond, makeUserData( 2 ) );
        cancelTimer( m_pLoop, cancelled );
        cancelTimer( m_pLoop, cancelled );  // stale: ignored
        // Id 0 is the failure value and must be ignored too.
        cancelTimer( m_pLoop, 0u );
        const uint32_t reused = addTimer( m_pLoop, 3u * Millisecond, makeUserData( 3 ) );
        cancelTimer( m_pLoop, cancelled );  // same slot, other generation: the new timer stays
        // After 10 ms the cancelled 1 ms timer would come first if it were still queued; instead
        // kept (2 ms) comes before reused (3 ms), and a dueCount of 0 shows nothing else was left.
        m_clock.now += 10u * Millisecond;
        EXPECT_EQ( kept, next().timerId );
        EXPECT_EQ( reused, next().timerId );
        EXPECT_EQ( 0u, m_pLoop->dueCount );
    }

    TEST_F( OsEventLoopTest, SignalledNotifierIsAnExternalEvent )
    {
        // This timer is far in the future and the fake clock never moves, so the wait can only
        // return because of the notifier.
        addTimer( m_pLoop, 1000u * Millisecond, makeUserData( 1 ) );
        m_pLoop->pNotifier->signal();
        const OsEvent event = next();
        EXPECT_EQ( OsEventKind_External, event.kind );
    }

    TEST( OsEventLoop, RealClockTimerFires )
    {
        RecordingAllocator allocator;
        // Without an OsClock argument the loop runs on real time, so this test waits about 2 ms.
        OsEventLoop* pLoop = OsEventLoop::create( &allocator, "Real" );
        ASSERT_NE( nullptr, pLoop );
        // The notifier is the last allocation that create makes.
        EXPECT_EQ( "new:EventNotifier", allocator.getLastName() );
        const uint32_t id = addTimer( pLoop, 2u * Millisecond, makeUserData( 5 ) );
        OsEvent event;
        ASSERT_EQ( ErrorId_Ok, waitForOsEvent( &event, pLoop ) );
        EXPECT_EQ( id, event.timerId );
        EXPECT_GE( getTimeNs(), event.dueTime );
        OsEventLoop::destroy( &allocator, pLoop );
    }

    TEST( OsEvent, Texts )
    {
        test::StringWriteStream stream;
        OsEvent timer = {};
        timer.kind = OsEventKind_Timer;
        timer.timerId = 65536u;
        OsEvent window = {};
        window.kind = OsEventKind_WindowMessage;
        OsEvent external = {};
        external.kind = OsEventKind_External;
        OsEvent invalid = {};
        invalid.kind = OsEventKind_Invalid;
        // %k formats an OsEvent; only the timer event adds its id after the kind name.
        formatString( &stream, "%k|%k|%k|%k", timer, window, external, invalid );
        EXPECT_EQ( "event: Timer 65536|event: Window Message|event: External|event: <invalid>", stream.all() );
    }
}
