/*
 * Admits a trace line per cause: entries are matched by the address of the format, and a line is
 * admitted when its cause is new, or when the interval since its last admitted line is over; other
 * lines only raise the entry's held-back count.
 */
#include "base/sources/global/rate_limited_trace.h"

namespace quor
{
    bool admitRateLimitedTrace( RateLimitedTrace* pEntries, uint32_t count, const char* pFormat, uint64_t now,
                                uint64_t intervalNs, uint32_t* pHeldBack )
    {
        *pHeldBack = 0u;
        // With no table, every line is admitted.
        if( count == 0u )
        {
            return true;
        }
        RateLimitedTrace* pEntry = nullptr;
        RateLimitedTrace* pOldest = &pEntries[ 0 ];
        for( uint32_t index = 0u; index < count; ++index )
        {
            RateLimitedTrace& entry = pEntries[ index ];
            // While looking for the cause, the first free entry is remembered; a match ends the
            // search at once.
            if( entry.pFormat == pFormat || ( pEntry == nullptr && entry.pFormat == nullptr ) )
            {
                pEntry = &entry;
                if( entry.pFormat == pFormat )
                {
                    break;
                }
            }
            if( entry.lastTraceTime < pOldest->lastTraceTime )
            {
                pOldest = &entry;
            }
        }
        if( pEntry == nullptr || pEntry->pFormat != pFormat )
        {
            pEntry = pEntry != nullptr ? pEntry : pOldest;
            *pEntry = RateLimitedTrace{ pFormat, now, 0u };
            return true;
        }
        // Example: with a 5 s interval and the last line at 10 s, a line at 12 s is counted, and
        // one at 15 s is admitted and hands over the count. A clock that went back is admitted.
        if( now >= pEntry->lastTraceTime && now - pEntry->lastTraceTime < intervalNs )
        {
            ++pEntry->heldBack;
            return false;
        }
        *pHeldBack = pEntry->heldBack;
        pEntry->heldBack = 0u;
        pEntry->lastTraceTime = now;
        return true;
    }
}  // namespace quor
