#pragma once

#include "session/sources/global/session.h"

#include "base/sources/global/rate_limited_trace.h"

#include <cstdint>

namespace quor
{
    // Lines that a peer can cause at will (a flood of forged or broken datagrams) are traced once per cause and
    // interval, so that a flood cannot fill the trace file; the next line after the interval tells how many were
    // held back. The cause is the line's format text.
    constexpr uint64_t SessionPeerWarningIntervalNs = RateLimitedTraceIntervalNs;

    namespace session
    {
        // True when a line of this cause may be traced at the time now; *pHeldBack receives the lines of the cause
        // held back since the last one traced.
        bool admitPeerWarning( SessionPeerWarnings* pWarnings, const char* pFormat, uint64_t now, uint32_t* pHeldBack );

        template< typename... Args >
        void tracePeerWarning( SessionPeerWarnings* pWarnings, uint64_t now, int32_t level, const char* pFormat,
                               const Args&... args )
        {
            traceRateLimited( pWarnings->entries, SessionPeerWarningCapacity, now, SessionPeerWarningIntervalNs,
                              "[session]", level, pFormat, args... );
        }
    }
}
