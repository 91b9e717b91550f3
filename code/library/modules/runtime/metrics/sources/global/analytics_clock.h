#pragma once

#include "base/sources/global/native_thread.h"

#include <cstdint>

namespace quor
{
    // Why the upload thread waits.
    enum AnalyticsWait : uint32_t
    {
        AnalyticsWait_Idle = 0,   // nothing to upload; a wake-up ends it early
        AnalyticsWait_Poll = 1,   // between two polls of a running upload
        AnalyticsWait_Retry = 2,  // after an attempt that failed
    };

    // The clocks and waits of the analytics backend, so that tests can drive its timers.
    class AnalyticsClock
    {
    public:
        virtual ~AnalyticsClock() = default;
        // Monotonic nanoseconds.
        virtual uint64_t getTimeNs() = 0;
        // Seconds since 1970-01-01 UTC.
        virtual int64_t getCurrentTimeSeconds() = 0;
        virtual void wait( AnalyticsWait reason, uint64_t durationNs ) = 0;
        // Ends a running or the next idle wait early.
        virtual void wakeUp() = 0;
    };

    // The system's clocks; idle waits are waits on an event.
    class SystemAnalyticsClock : public AnalyticsClock
    {
    public:
        bool create();
        void destroy();

        uint64_t getTimeNs() override;
        int64_t getCurrentTimeSeconds() override;
        void wait( AnalyticsWait reason, uint64_t durationNs ) override;
        void wakeUp() override;

    private:
        Event wakeEvent;
    };
}
