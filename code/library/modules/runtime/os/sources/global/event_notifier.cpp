#include "os/sources/global/event_notifier.h"

namespace quor
{
    uint32_t getEventWaitMilliseconds( uint64_t timeoutNs )
    {
        if( timeoutNs >= EventWaitForeverNs )
        {
            return EventWaitForeverMilliseconds;
        }
        return uint32_t( timeoutNs / 1000000u );
    }
}
