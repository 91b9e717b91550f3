/*
 * Connects the analytics clock to the system. Monotonic and wall-clock time come from the base
 * timer and OS time calls. Idle waits block on a named event that wakeUp signals.
 */
#include "metrics/sources/global/analytics_clock.h"

#include "base/sources/global/timer.h"
#include "os/sources/global/os_time.h"

namespace quor
{
    bool SystemAnalyticsClock::create()
    {
        return wakeEvent.create( "AnalyticsWake", false );
    }

    void SystemAnalyticsClock::destroy()
    {
        wakeEvent.destroy();
    }

    uint64_t SystemAnalyticsClock::getTimeNs()
    {
        return quor::getTimeNs();
    }

    int64_t SystemAnalyticsClock::getCurrentTimeSeconds()
    {
        return quor::getCurrentTimeSeconds().seconds;
    }

    void SystemAnalyticsClock::wait( AnalyticsWait reason, uint64_t durationNs )
    {
        if( reason == AnalyticsWait_Idle )
        {
            wakeEvent.wait( durationNs );
            return;
        }
        // Poll and retry waits always sleep their full duration, so a wake-up signalled meanwhile
        // can only end a later idle wait.
        thread::sleepNs( durationNs );
    }

    void SystemAnalyticsClock::wakeUp()
    {
        wakeEvent.signal();
    }
}
