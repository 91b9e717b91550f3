#pragma once

#include "base/sources/global/trace.h"

#include <cstdint>

// Lines that outside input can cause at will (a flood of forged datagrams, a client's hostile messages) are traced
// once per cause and interval, so that a flood cannot fill the trace file; the next line of the cause after the
// interval tells how many were held back. The cause is the line's format text. Each owner (a session, one client)
// keeps a table of its own, so that one sender's flood does not silence the lines of another.

namespace quor
{
    // The interval of the lines of one cause: the first few of a flood, then one line with a count every 5 s.
    constexpr uint64_t RateLimitedTraceIntervalNs = 5000000000u;

    struct RateLimitedTrace
    {
        const char* pFormat;  // none: a free entry
        uint64_t lastTraceTime;
        uint32_t heldBack;
    };

    // True when a line of this cause may be traced at the time now; *pHeldBack receives the lines of the cause held
    // back since the last one traced. A new cause takes a free entry, or the one traced longest ago (whose held-back
    // count is dropped).
    bool admitRateLimitedTrace( RateLimitedTrace* pEntries, uint32_t count, const char* pFormat, uint64_t now,
                                uint64_t intervalNs, uint32_t* pHeldBack );

    template< uint32_t Capacity >
    struct RateLimitedTraces
    {
        RateLimitedTrace entries[ Capacity ];

        void reset()
        {
            for( RateLimitedTrace& entry : entries )
            {
                entry = RateLimitedTrace{ nullptr, 0u, 0u };
            }
        }
    };

    // The line when its cause is admitted, followed by the count held back since the cause's last line, which
    // carries the tag of the line's module.
    template< typename... Args >
    void traceRateLimited( RateLimitedTrace* pEntries, uint32_t count, uint64_t now, uint64_t intervalNs,
                           const char* pTag, int32_t level, const char* pFormat, const Args&... args )
    {
        uint32_t heldBack = 0u;
        if( !admitRateLimitedTrace( pEntries, count, pFormat, now, intervalNs, &heldBack ) )
        {
            return;
        }
        traceLevel( level, pFormat, args... );
        if( heldBack != 0u )
        {
            traceLevel( level, "%s The line above came %u more times in the last %u s.\n", pTag, heldBack,
                        uint32_t( intervalNs / 1000000000u ) );
        }
    }

    template< uint32_t Capacity, typename... Args >
    void traceRateLimited( RateLimitedTraces< Capacity >* pTraces, uint64_t now, uint64_t intervalNs, const char* pTag,
                           int32_t level, const char* pFormat, const Args&... args )
    {
        traceRateLimited( pTraces->entries, Capacity, now, intervalNs, pTag, level, pFormat, args... );
    }
}  // namespace quor
