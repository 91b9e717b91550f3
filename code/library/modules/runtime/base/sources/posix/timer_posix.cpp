/*
 * Reads CLOCK_MONOTONIC as nanoseconds, which is why the reported frequency is fixed at one
 * billion per second, and exposes the raw x86 time-stamp counter.
 */
#include "base/sources/global/timer.h"

#include <time.h>
#include <x86intrin.h>

namespace quor::platform
{
    uint64_t readMonotonicCounter()
    {
        struct timespec now;
        clock_gettime( CLOCK_MONOTONIC, &now );
        return uint64_t( now.tv_sec ) * 1000000000u + uint64_t( now.tv_nsec );
    }

    uint64_t readMonotonicFrequency()
    {
        return 1000000000u;
    }

    uint64_t readTimeStampCounter()
    {
        return __rdtsc();
    }
}
