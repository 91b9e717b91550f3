#include "base/sources/global/rate_limited_warnings.h"

#include "base/sources/global/format_string.h"

#include <cstring>

namespace quor
{
    namespace
    {
        bool isWithinInterval( uint64_t since, uint64_t now )
        {
            return now >= since && now - since < RateLimitedWarningIntervalNs;
        }

        const char* getTag( const RateLimitedWarnings* pWarnings )
        {
            return pWarnings->pTag != nullptr ? pWarnings->pTag : "[warnings]";
        }

        // "[lan] 41 more of "[lan] Dropping bad packet from %k" from 10.0.0.2:4000 in the last 5 s.": the cause is
        // the line's own text, without its line break, so that a reader finds the line it counts.
        void traceHeldBackCount( const RateLimitedWarnings* pWarnings, const RateLimitedWarning& entry )
        {
            char cause[ 192 ];
            const char* pText = entry.firstLine[ 0 ] != '\0' ? entry.firstLine : entry.pFormat;
            size_t length = strnlen( pText, sizeof( cause ) - 1u );
            memcpy( cause, pText, length );
            while( length > 0u && ( cause[ length - 1u ] == '\n' || cause[ length - 1u ] == '\r' ) )
            {
                --length;
            }
            cause[ length ] = '\0';
            char sender[ 64 ];
            if( pWarnings->nameSource != nullptr )
            {
                sender[ 0 ] = '\0';
                pWarnings->nameSource( sender, sizeof( sender ), entry.source );
                sender[ sizeof( sender ) - 1u ] = '\0';
            }
            else
            {
                formatStringToBuffer( sender, sizeof( sender ), "source %u", entry.source );
            }
            traceLevel( entry.level, "%s %u more of \"%s\" from %s in the last %u s.\n", getTag( pWarnings ),
                        entry.heldBack, cause, sender, uint32_t( RateLimitedWarningIntervalNs / 1000000000u ) );
        }

        void traceCrowdedOut( RateLimitedWarnings* pWarnings )
        {
            traceWarning( "%s %u more lines of outside input were held back: too many senders at once.\n",
                          getTag( pWarnings ), pWarnings->crowdedOut );
            pWarnings->crowdedOut = 0u;
        }

        thread_local const OutsideInputSource* t_pOutsideInputSource = nullptr;
    }  // namespace

    void flushRateLimitedWarnings( RateLimitedWarnings* pWarnings, uint64_t now )
    {
        for( RateLimitedWarning& entry : pWarnings->entries )
        {
            if( entry.pFormat != nullptr && entry.heldBack != 0u && !isWithinInterval( entry.lastTraceTime, now ) )
            {
                traceHeldBackCount( pWarnings, entry );
                // The entry stays, with its interval over: the next line of the cause is traced at once.
                entry.heldBack = 0u;
            }
        }
        if( pWarnings->crowdedOut != 0u && !isWithinInterval( pWarnings->crowdedOutSince, now ) )
        {
            traceCrowdedOut( pWarnings );
        }
    }

    bool admitRateLimitedWarning( RateLimitedWarnings* pWarnings, const char* pFormat, uint64_t source, uint64_t now,
                                  int32_t level )
    {
        RateLimitedWarning* pEntry = admitRateLimitedWarningEntry( pWarnings, pFormat, source, now, level );
        if( pEntry != nullptr )
        {
            // Its text is not known here: the count line quotes the format.
            pEntry->firstLine[ 0 ] = '\0';
        }
        return pEntry != nullptr;
    }

    RateLimitedWarning* admitRateLimitedWarningEntry( RateLimitedWarnings* pWarnings, const char* pFormat,
                                                      uint64_t source, uint64_t now, int32_t level )
    {
        flushRateLimitedWarnings( pWarnings, now );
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
        if( pEntry == nullptr )
        {
            // A new cause or source takes a free entry, or the one traced longest ago once its interval is over (its
            // count went out with the flush above). With every entry busy the line is only counted.
            pEntry = pFree != nullptr ? pFree : ( isWithinInterval( pOldest->lastTraceTime, now ) ? nullptr : pOldest );
            if( pEntry == nullptr )
            {
                if( pWarnings->crowdedOut == 0u )
                {
                    pWarnings->crowdedOutSince = now;
                }
                ++pWarnings->crowdedOut;
                return nullptr;
            }
            *pEntry = RateLimitedWarning{ pFormat, source, now, 0u, level, {} };
        }
        else if( isWithinInterval( pEntry->lastTraceTime, now ) )
        {
            ++pEntry->heldBack;
            return nullptr;
        }
        else
        {
            // A clock that went back lands here too: lines are never silenced for longer than one interval.
            pEntry->heldBack = 0u;
            pEntry->lastTraceTime = now;
            pEntry->level = level;
        }
        // Room again after a crowd: its count goes out at once, before the line.
        if( pWarnings->crowdedOut != 0u )
        {
            traceCrowdedOut( pWarnings );
        }
        return pEntry;
    }

    void forgetRateLimitedSource( RateLimitedWarnings* pWarnings, uint64_t source )
    {
        for( RateLimitedWarning& entry : pWarnings->entries )
        {
            if( entry.pFormat != nullptr && entry.source == source )
            {
                entry = RateLimitedWarning{ nullptr, 0u, 0u, 0u, 0, {} };
            }
        }
    }

    OutsideInputScope::OutsideInputScope( RateLimitedWarnings* pWarnings, uint64_t now, uint64_t source )
        : m_source{ pWarnings, now, source }, m_pOuter( t_pOutsideInputSource )
    {
        if( pWarnings != nullptr )
        {
            t_pOutsideInputSource = &m_source;
        }
    }

    OutsideInputScope::~OutsideInputScope()
    {
        t_pOutsideInputSource = m_pOuter;
    }

    const OutsideInputSource* getOutsideInputSource()
    {
        return t_pOutsideInputSource;
    }
}  // namespace quor
