/*
 * Converts a sequence's frame length to seconds and collects the events that fall in one time
 * window. Windows are compared in whole frames, open at the start and closed at the end, so
 * back-to-back windows pass each event once. Frame 0 belongs only to a window that starts at
 * exactly zero.
 */
#include "combat/sources/global/sequence_events.h"

namespace quor
{
    float getSequenceLengthInSeconds( const Sequence& sequence )
    {
        return float( sequence.length ) * ( 1.0f / SequenceFramesPerSecond );
    }

    void collectSequenceEventsInRange( BoundedList< const SequenceEvent* >* pList, const Sequence& sequence,
                                       float startTime, float endTime, bool looped )
    {
        // The negated comparisons also reject NaN times.
        if( looped || !( startTime >= 0.0f ) || !( endTime >= startTime ) || sequence.events.pData == nullptr )
        {
            return;
        }
        // Whole frames, as the player counts them; beyond the 16-bit frame range nothing more can be passed.
        const float startFrames = startTime * SequenceFramesPerSecond;
        const float endFrames = endTime * SequenceFramesPerSecond;
        // Clamping before the cast keeps huge or infinite times from overflowing int64. 65536 lies
        // past every 16-bit frame, so such a window reaches the last event.
        const int64_t firstFrame = startFrames < 65536.0f ? int64_t( startFrames ) : 65536;
        const int64_t lastFrame = endFrames < 65536.0f ? int64_t( endFrames ) : 65536;
        const bool fromStart = startTime == 0.0f;
        for( uint32_t i = 0u; i < sequence.events.count && !pList->isFull(); ++i )
        {
            const SequenceEvent* pEvent = sequence.events.pData[ i ];
            if( pEvent == nullptr )
            {
                continue;
            }
            const int64_t frame = pEvent->time;
            // Events must be in ascending frame order, because the scan stops at the first event
            // past the window.
            if( frame > lastFrame )
            {
                break;
            }
            if( frame > firstFrame || ( fromStart && frame == 0 ) )
            {
                pList->append( pEvent );
            }
        }
    }
}  // namespace quor
