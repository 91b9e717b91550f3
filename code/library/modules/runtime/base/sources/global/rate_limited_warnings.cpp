#include "base/sources/global/rate_limited_warnings.h"

namespace quor
{
    RateLimitedAdmission admitRateLimitedWarning( RateLimitedWarnings* pWarnings, const char* pFormat, uint64_t source,
                                                  uint64_t now )
    {
        const auto isRecent = [ now ]( const RateLimitedWarning& entry )
        { return now >= entry.lastTraceTime && now - entry.lastTraceTime < RateLimitedWarningIntervalNs; };
        RateLimitedWarning* pEntry = nullptr;
        RateLimitedWarning* pFree = nullptr;
        RateLimitedWarning* pOldest = &pWarnings->entries[ 0 ];
        for( RateLimitedWarning& entry : pWarnings->entries )
        {
            if( entry.pFormat == pFormat && entry.source == source )
            {
                pEntry = &entry;
                break;
            }
            if( entry.pFormat == nullptr )
            {
                pFree = pFree != nullptr ? pFree : &entry;
            }
            else if( entry.lastTraceTime < pOldest->lastTraceTime || pOldest->pFormat == nullptr )
            {
                pOldest = &entry;
            }
        }
        RateLimitedAdmission admission{ false, 0u, 0u };
        if( pEntry == nullptr )
        {
            // A new cause or source takes a free entry, or the one traced longest ago once its interval is over (its
            // held-back count is dropped with it). With every entry busy the line is only counted.
            pEntry = pFree != nullptr ? pFree : ( isRecent( *pOldest ) ? nullptr : pOldest );
            if( pEntry == nullptr )
            {
                ++pWarnings->crowdedOut;
                return admission;
            }
            *pEntry = RateLimitedWarning{ pFormat, source, now, 0u };
        }
        else if( isRecent( *pEntry ) )
        {
            ++pEntry->heldBack;
            return admission;
        }
        else
        {
            admission.heldBack = pEntry->heldBack;
            pEntry->heldBack = 0u;
            pEntry->lastTraceTime = now;
        }
        admission.admitted = true;
        admission.crowdedOut = pWarnings->crowdedOut;
        pWarnings->crowdedOut = 0u;
        return admission;
    }

    void traceHeldBackWarnings( const RateLimitedWarnings* pWarnings, int32_t level,
                                const RateLimitedAdmission& admission )
    {
        const uint32_t seconds = uint32_t( RateLimitedWarningIntervalNs / 1000000000u );
        const char* pTag = pWarnings->pTag != nullptr ? pWarnings->pTag : "[warnings]";
        if( admission.heldBack != 0u )
        {
            traceLevel( level, "%s The line above came %u more times in the last %u s.\n", pTag, admission.heldBack,
                        seconds );
        }
        if( admission.crowdedOut != 0u )
        {
            traceLevel( level, "%s %u more lines of outside input were held back: too many senders at once.\n", pTag,
                        admission.crowdedOut );
        }
    }

    void forgetRateLimitedSource( RateLimitedWarnings* pWarnings, uint64_t source )
    {
        for( RateLimitedWarning& entry : pWarnings->entries )
        {
            if( entry.pFormat != nullptr && entry.source == source )
            {
                entry = RateLimitedWarning{ nullptr, 0u, 0u, 0u };
            }
        }
    }
}  // namespace quor
