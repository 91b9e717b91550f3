/*
 * Fires each event of a track window through the function given at construction, in the order the
 * window query collects them.
 */
#include "vx_impacts/sources/global/sequence_event_track_player.h"

namespace quor
{
    void SequenceEventTrackPlayer::fireEventsInRange( void* pUserData, const void* pEventTrack, float fromTime,
                                                      float toTime, bool looped )
    {
        if( pEventTrack == nullptr || pFunction == nullptr )
        {
            return;
        }
        // Past WindowCapacity events the query stops collecting, so the rest of the window fires
        // nothing.
        const SequenceEvent* events[ WindowCapacity ];
        SequenceEventList list = { events, 0u, WindowCapacity };
        collectSequenceEventsInRange( &list, *static_cast< const Sequence* >( pEventTrack ), fromTime, toTime, looped );
        for( uint64_t index = 0u; index < list.count; ++index )
        {
            pFunction( pUserData, *events[ index ] );
        }
    }
}  // namespace quor
