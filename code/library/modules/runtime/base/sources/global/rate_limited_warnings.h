#pragma once

#include "base/sources/global/trace.h"

#include <cstdint>

namespace quor
{
    // Lines that outside input can cause at will (a flood of forged or broken datagrams, hostile messages) are traced
    // once per cause, source and interval, so that a flood cannot fill the trace file; the next line of that cause and
    // source after the interval tells how many were held back. The cause is the line's format text (by address), the
    // source what the input came from (a peer index, an address, a client). Each owner (a session, a LAN system, an
    // island's chunk replication) keeps a table of its own; a table serves one thread.
    constexpr uint64_t RateLimitedWarningIntervalNs = 5000000000u;
    constexpr uint32_t RateLimitedWarningCapacity = 32u;

    struct RateLimitedWarning
    {
        const char* pFormat;  // none: a free entry
        uint64_t source;
        uint64_t lastTraceTime;
        uint32_t heldBack;
    };

    struct RateLimitedWarnings
    {
        // The tag of the count lines ("[session]"); set by the owner, never freed.
        const char* pTag;
        RateLimitedWarning entries[ RateLimitedWarningCapacity ];
        // Lines held back because every entry had traced within the interval: a flood from many sources at once
        // costs no more lines than the table holds, and the count goes out with the next line traced.
        uint32_t crowdedOut;
    };

    struct RateLimitedAdmission
    {
        bool admitted;
        uint32_t heldBack;    // of this cause and source, since its last line
        uint32_t crowdedOut;  // of any cause, while the table was full
    };

    // Whether a line of this cause and source may be traced at the time now, and the counts to report with it.
    RateLimitedAdmission admitRateLimitedWarning( RateLimitedWarnings* pWarnings, const char* pFormat, uint64_t source,
                                                  uint64_t now );
    // The count lines that follow an admitted line.
    void traceHeldBackWarnings( const RateLimitedWarnings* pWarnings, int32_t level,
                                const RateLimitedAdmission& admission );
    // Forgets the lines of a source that left (a client whose slot is reset), held-back counts included: its
    // successor's first line is traced at once.
    void forgetRateLimitedSource( RateLimitedWarnings* pWarnings, uint64_t source );

    template< typename... Args >
    void traceRateLimited( RateLimitedWarnings* pWarnings, uint64_t now, int32_t level, uint64_t source,
                           const char* pFormat, const Args&... args )
    {
        const RateLimitedAdmission admission = admitRateLimitedWarning( pWarnings, pFormat, source, now );
        if( !admission.admitted )
        {
            return;
        }
        traceLevel( level, pFormat, args... );
        traceHeldBackWarnings( pWarnings, level, admission );
    }
}  // namespace quor
