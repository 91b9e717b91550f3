/*
 * Checks a session's peer warnings against the shared rate-limited trace table, keyed by the
 * line's format text.
 */
#include "session/sources/global/session_peer_warnings.h"

namespace quor
{
    // Forwards to the shared admission check with this session's entry table, its capacity and the
    // peer-warning interval; the format pointer is the key.
    bool session::admitPeerWarning( SessionPeerWarnings* pWarnings, const char* pFormat, uint64_t now, uint32_t* pHeldBack )
    {
        return admitRateLimitedTrace( pWarnings->entries, SessionPeerWarningCapacity, pFormat, now,
                                      SessionPeerWarningIntervalNs, pHeldBack );
    }
}
