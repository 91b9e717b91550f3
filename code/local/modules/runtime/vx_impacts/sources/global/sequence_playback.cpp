/*
 * A playback state keeps two counters over event numbers that run on across loop passes, where
 * number n means event n modulo the event count: passed, raised by collectPassedSequenceEvents as
 * the frame moves, and handedOut, raised by copySequenceEvents as events go into a list.
 * startSequencePlayback and advanceSequencePlayback move time and frame and count the events
 * crossed, and copySequenceEvents hands out the pending ones. For a looped state,
 * copySequenceEvents also takes whole passes off both counters. The window query builds a
 * throwaway state and runs the same counting twice, first up to the start, then across the window.
 * The counting assumes a sequence's events lie in frame order.
 */
#include "vx_impacts/sources/global/sequence_playback.h"

#include "base/sources/global/trace.h"
#include "math/sources/global/vector3_ops.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // One frame in seconds; a length in frames becomes seconds through it.
        constexpr float SecondsPerFrame = 1.0f / SequenceFramesPerSecond;
        // Far beyond any sequence (at most 65,535 frames) and still a whole uint32.
        constexpr float FrameLimit = 4.0e9f;

        // Whole frames of a time; a negative or NaN time is frame 0.
        uint32_t toFrame( float seconds )
        {
            // Example: 0.51 s is 30.6 frames and so frame 30.
            const float frames = seconds * SequenceFramesPerSecond;
            // Written as a negated >= so that NaN, for which every comparison is false, also lands
            // here.
            if( !( frames >= 0.0f ) )
            {
                return 0u;
            }
            // Capping before the conversion keeps a huge time out of an out-of-range
            // float-to-integer conversion.
            return frames < FrameLimit ? uint32_t( frames ) : uint32_t( FrameLimit );
        }

        // A zero-length sequence has no loop pass to reduce by: the time stays at 0.
        float reduceToLoop( float seconds, float length ) { return length > 0.0f ? std::fmod( seconds, length ) : 0.0f; }

        // A missing sequence and a missing event array both count 0 events, so callers test the
        // count alone.
        uint64_t getEventCount( const Sequence* pSequence )
        {
            return pSequence != nullptr && pSequence->events.pData != nullptr ? pSequence->events.count : 0u;
        }

        uint32_t getEventFrame( const Sequence& sequence, uint64_t eventNumber )
        {
            // Event numbers run on across loop passes: number 5 of a 3-event sequence is event 2.
            // A hole answers the largest uint32, above any frame toFrame gives (at most 4e9), so
            // it never counts as passed.
            const SequenceEvent* pEvent = sequence.events.pData[ eventNumber % sequence.events.count ];
            // A hole in the list is an event nobody reaches; it keeps its place in the numbering.
            return pEvent != nullptr ? pEvent->time : 0xffffffffu;
        }

        // Holes in the list are not handed out; they keep their place in the numbering.
        void appendEvent( SequenceEventList* pList, const Sequence& sequence, uint64_t eventNumber )
        {
            // Same modulo numbering as getEventFrame.
            const SequenceEvent* pEvent = sequence.events.pData[ eventNumber % sequence.events.count ];
            if( pEvent != nullptr )
            {
                pList->append( pEvent );
            }
        }

        void countPassed( SequencePlaybackState* pState, uint64_t amount )
        {
            // An amount that would take passed beyond SequenceEventCountLimit is dropped whole,
            // not clamped: with passed at 65,534, adding 3 leaves it at 65,534.
            if( pState->passed + amount <= SequenceEventCountLimit )
            {
                pState->passed += amount;
            }
        }
    }  // namespace

    // Example: a 90-frame sequence lasts 1.5 s.
    float getSequenceLengthInSeconds( const Sequence& sequence ) { return float( sequence.length ) * SecondsPerFrame; }

    void startSequencePlayback( SequencePlaybackState* pState, const Sequence* pSequence, bool looped, float startTime )
    {
        *pState = SequencePlaybackState{};
        // The state was cleared first, so a null sequence leaves flags at NoSequence and every
        // query treats it as having nothing.
        if( pSequence == nullptr )
        {
            return;
        }
        pState->flags = looped ? SequencePlaybackState::LoopedFlag : 0;
        pState->pSequence = pSequence;
        pState->length = getSequenceLengthInSeconds( *pSequence );
        // A looped start folds into the first pass: 2.5 s on a 2 s loop starts at 0.5 s.
        pState->time = looped ? reduceToLoop( startTime, pState->length ) : startTime;
        pState->frame = toFrame( pState->time );
        // Counts, from event 0 and inclusively, every event at or before the start frame.
        collectPassedSequenceEvents( pState, 0u, pState->frame, pState->frame, true );
        // Past any start other than 0 those events are marked handed out and never copied, while a
        // start at 0 leaves the frame-0 events pending. Example: events at frames 0, 20 and 40
        // with a start at 0.5 s (frame 30) give passed 2 and handedOut 2. A looped start at
        // exactly one length folds to 0 but still skips them, since startTime itself is compared.
        if( startTime != 0.0f )
        {
            pState->handedOut = pState->passed;
        }
    }

    bool advanceSequencePlayback( SequencePlaybackState* pState, float timeStep )
    {
        // The step that reaches the end still returns true: a one-shot playback reads as ended
        // only once its frame is past the length, on the next call.
        if( hasEnded( pState ) )
        {
            return false;
        }
        const uint32_t oldFrame = pState->frame;
        const uint64_t oldPassed = pState->passed;
        pState->time += timeStep;
        pState->frame = toFrame( pState->time );
        // The old frame is the exclusive lower bound and the old passed count the first event
        // number to test, so no event is counted twice.
        collectPassedSequenceEvents( pState, oldPassed, oldFrame, pState->frame, false );
        // The wrap comes after counting, so during collection the frame may lie beyond the loop's
        // length and is split into passes there. Time and frame then fold back into the first
        // pass, while passed keeps counting on until copySequenceEvents cuts it back.
        if( isLooped( pState ) && pState->time >= pState->length )
        {
            ++pState->loopCount;
            pState->time = reduceToLoop( pState->time, pState->length );
            pState->frame = toFrame( pState->time );
        }
        return true;
    }

    void collectPassedSequenceEvents( SequencePlaybackState* pState, uint64_t firstEvent, uint32_t fromFrame,
                                      uint32_t toFrame, bool inclusive )
    {
        const uint64_t eventCount = getEventCount( pState->pSequence );
        if( eventCount == 0u )
        {
            return;
        }
        const Sequence& sequence = *pState->pSequence;
        // One-shot: events from firstEvent on are counted while their frame lies in the window,
        // stopping at the first one outside it. Example: frames 10, 20 and 30, firstEvent 1,
        // window (15, 25] counts only the event at 20.
        if( ( pState->flags & SequencePlaybackState::LoopedFlag ) == 0 )
        {
            for( uint64_t i = firstEvent; i < eventCount; ++i )
            {
                const uint32_t frame = getEventFrame( sequence, i );
                if( ( !inclusive && frame <= fromFrame ) || frame > toFrame )
                {
                    break;
                }
                countPassed( pState, 1u );
            }
            return;
        }

        // Looped: a zero-length loop passes nothing (every pass would pass every event).
        const uint64_t loopFrames = sequence.length;
        // A negative time step gives a toFrame below fromFrame and so counts nothing.
        if( loopFrames == 0u || toFrame < fromFrame )
        {
            return;
        }
        uint64_t from = fromFrame;
        const uint64_t to = toFrame;
        // For an inclusive count this is the start of the pass holding the window's end; the
        // inclusive callers shown pass equal frames.
        uint64_t passBase = to - to % loopFrames;
        if( !inclusive )
        {
            // Whole passes skipped in one step count all their events at once; the rest of the window is shorter
            // than one pass.
            const uint64_t wholePasses = ( to - from ) / loopFrames;
            // Example: a 60-frame loop with 2 events and the window (30, 90] has one whole pass: 2
            // events counted, and from becomes 90.
            countPassed( pState, wholePasses * eventCount );
            from += wholePasses * loopFrames;
            // The next event to pass lies in the pass that holds the window's start, or, once that pass has handed
            // out all of its events, in the one after. (Taking the pass of the window's end would put the rest of
            // the old pass a whole loop late when a step crosses the loop's end, and they would never be reached.)
            passBase = from - from % loopFrames;
            // Example: loop of 60 frames, events at 10 and 50, firstEvent 2 after copying, window
            // (55, 70]. passBase starts at 0, but event number 2 is event 0 again and its frame 10
            // lies at or before 55, so passBase moves to 60 and the event is found at frame 70.
            if( firstEvent % eventCount == 0u && getEventFrame( sequence, 0u ) <= from - passBase )
            {
                passBase += loopFrames;
            }
        }
        // Tests each event once, from firstEvent on through one full cycle, with passBase moving
        // one pass on after the last event. Example: loop of 60 frames, events at 10 and 50,
        // firstEvent 1, window (40, 75]: event 1 at 50 counts, passBase becomes 60, then event 0
        // at 70 counts, so passed rises by 2.
        for( uint64_t i = firstEvent; i < firstEvent + eventCount; ++i )
        {
            const uint64_t k = i % eventCount;
            const uint64_t eventFrame = passBase + getEventFrame( sequence, k );
            if( ( inclusive || from < eventFrame ) && to >= eventFrame )
            {
                countPassed( pState, 1u );
            }
            if( k == eventCount - 1u )
            {
                passBase += loopFrames;
            }
        }
    }

    uint64_t copySequenceEvents( SequenceEventList* pList, SequencePlaybackState* pState )
    {
        const uint64_t eventCount = getEventCount( pState->pSequence );
        if( eventCount == 0u || !isSequencePlaybackValid( *pState ) )
        {
            return 0u;
        }
        const uint64_t room = pList->capacity - pList->count;
        // Copies the smaller of the pending count and the list's room; the rest stays pending for
        // a later call.
        const uint64_t pending = getPendingSequenceEventCount( *pState );
        const uint64_t n = pending < room ? pending : room;
        for( uint64_t i = 0u; i < n; ++i )
        {
            // A hole is left out of the list but still counts as handed out, so handedOut stays
            // aligned with the numbering of passed.
            appendEvent( pList, *pState->pSequence, pState->handedOut );
            ++pState->handedOut;
        }
        if( !isLooped( pState ) )
        {
            return 0u;
        }
        // Only fully handed-out passes come off, in multiples of the event count, so the remaining
        // numbers keep their events. Example: 2 events with passed 3 and handedOut 3 become 1 and
        // 1, and the answer is 1.
        const uint64_t passes = pState->handedOut / eventCount;
        pState->handedOut -= passes * eventCount;
        pState->passed -= passes * eventCount;
        return passes;
    }

    bool hasEnded( const SequencePlaybackState* pState )
    {
        if( pState == nullptr )
        {
            traceError( "[sequence] hasEnded colled with invalid SequencePlaybackState.\n" );
            return true;
        }
        // A state without a sequence has nothing to play (its flags would otherwise read as looped).
        if( !isSequencePlaybackValid( *pState ) )
        {
            return true;
        }
        if( isLooped( pState ) )
        {
            return false;
        }
        // The end lies past the last frame, so events on the last frame still count on the step
        // that reaches it.
        return pState->frame > pState->pSequence->length;
    }

    bool isLooped( const SequencePlaybackState* pState )
    {
        if( pState == nullptr )
        {
            traceError( "[sequence] isLooped colled with invalid SequencePlaybackState.\n" );
            return false;
        }
        return isSequencePlaybackValid( *pState ) && ( pState->flags & SequencePlaybackState::LoopedFlag ) != 0;
    }

    // The default has flags NoSequence, which isSequencePlaybackValid refuses.
    void resetSequencePlaybackState( SequencePlaybackState* pState ) { *pState = SequencePlaybackState{}; }

    uint64_t getPendingSequenceEventCount( const SequencePlaybackState& state )
    {
        // Zero rather than a wrapped difference when handedOut has caught up.
        return state.passed > state.handedOut ? state.passed - state.handedOut : 0u;
    }

    bool isSequencePlaybackValid( const SequencePlaybackState& state )
    {
        return state.flags != SequencePlaybackState::NoSequence && state.pSequence != nullptr;
    }

    bool hasMoreSequenceEvents( const SequencePlaybackState& state )
    {
        // A null sequence counts 0 events and so answers false.
        return state.passed < getEventCount( state.pSequence );
    }

    void skipSequenceEvents( SequencePlaybackState* pState, uint64_t count )
    {
        // Comparing count with the room left, not the sum, keeps passed + count from wrapping; a
        // count that does not fit sets passed to the limit.
        pState->passed = count < SequenceEventCountLimit - pState->passed ? pState->passed + count
                                                                           : SequenceEventCountLimit;
    }

    void endSequencePlayback( SequencePlaybackState* pState )
    {
        // A state without a sequence, one already ended, and a looped one are all left untouched.
        if( !isSequencePlaybackValid( *pState ) || hasEnded( pState ) || isLooped( pState ) )
        {
            return;
        }
        // passed at the full count lets copySequenceEvents hand out every event not yet copied;
        // length + 1 is the smallest frame hasEnded reads as past the end.
        pState->passed = getEventCount( pState->pSequence );
        pState->frame = uint32_t( pState->pSequence->length ) + 1u;
    }

    void collectSequenceEventsInRange( SequenceEventList* pList, const Sequence& sequence, float startTime,
                                       float endTime, bool looped )
    {
        const uint64_t eventCount = getEventCount( &sequence );
        // The negated comparisons also turn away NaN times; an end before the start gives nothing.
        if( eventCount == 0u || !( startTime >= 0.0f ) || !( endTime >= startTime ) )
        {
            return;
        }
        // A throwaway state set up field by field and never started, so nothing is marked handed
        // out.
        SequencePlaybackState state;
        state.flags = looped ? SequencePlaybackState::LoopedFlag : 0;
        state.pSequence = &sequence;
        state.length = getSequenceLengthInSeconds( sequence );
        // Only the start folds into the loop; the window keeps its full length from there (endTime
        // - startTime + start) and may cross several passes.
        const float start = looped ? reduceToLoop( startTime, state.length ) : startTime;
        const uint32_t startFrame = toFrame( start );
        collectPassedSequenceEvents( &state, 0u, startFrame, startFrame, true );
        // The events at or before the start frame; the appended events begin after them.
        const uint64_t first = state.passed;
        // Example: loop of 60 frames, events at 10 and 50, window 0.5 s to 1.5 s: first is 1, and
        // the window (30, 90] counts one whole pass of 2 events, so passed is 3. Event numbers 1
        // and 2 are then appended: the event at 50, then the event at 10 of the next pass.
        collectPassedSequenceEvents( &state, first, startFrame, toFrame( endTime - startTime + start ), false );
        // A window from 0 hands out the events of frame 0 as well.
        for( uint64_t i = startTime == 0.0f ? 0u : first; i < state.passed && !pList->isFull(); ++i )
        {
            appendEvent( pList, sequence, i );
        }
    }

    // Bernstein form: t = 0 gives p0 and t = 1 gives p3. For 0, 0, 1, 1 at t = 0.5 the terms are 0
    // + 0 + 0.375 + 0.125 = 0.5. t is not clamped.
    float cubicBezier( float p0, float p1, float p2, float p3, float t )
    {
        const float u = 1.0f - t;
        return u * u * u * p0 + 3.0f * t * u * u * p1 + 3.0f * t * t * u * p2 + t * t * t * p3;
    }

    // Each axis uses the scalar curve with the same t.
    Vector3 cubicBezierVector3( const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3, float t )
    {
        return makeVector( cubicBezier( p0.x, p1.x, p2.x, p3.x, t ), cubicBezier( p0.y, p1.y, p2.y, p3.y, t ),
                           cubicBezier( p0.z, p1.z, p2.z, p3.z, t ) );
    }
}  // namespace quor
