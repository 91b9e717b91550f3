#include "session/sources/global/session_peer_warnings.h"

namespace quor
{
    bool session::admitPeerWarning( SessionPeerWarnings* pWarnings, const char* pFormat, uint64_t now, uint32_t* pHeldBack )
    {
        *pHeldBack = 0u;
        SessionPeerWarning* pEntry = nullptr;
        SessionPeerWarning* pOldest = &pWarnings->entries[ 0 ];
        for( SessionPeerWarning& entry : pWarnings->entries )
        {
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
            // A new cause takes a free entry, or the one traced longest ago (its held-back count is dropped).
            pEntry = pEntry != nullptr ? pEntry : pOldest;
            *pEntry = SessionPeerWarning{ pFormat, now, 0u };
            return true;
        }
        if( now >= pEntry->lastTraceTime && now - pEntry->lastTraceTime < SessionPeerWarningIntervalNs )
        {
            ++pEntry->heldBack;
            return false;
        }
        *pHeldBack = pEntry->heldBack;
        pEntry->heldBack = 0u;
        pEntry->lastTraceTime = now;
        return true;
    }
}
