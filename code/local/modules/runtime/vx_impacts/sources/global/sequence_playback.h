#pragma once

// Sequences: timelines of events at frame positions, 60 frames per second, each event a record that begins with
// SequenceEvent and whose type is the signature CRC of its own record. Playback advances a cursor along a sequence
// by real time, once or looped, and hands out the events it passed; the stateless window query answers the events
// between two times. Also cubic Bezier evaluation.

#include "dataschema/sources/global/reflection_declaration.h"
#include "vx_world/sources/global/item_attack.h"
#include "math/sources/global/math_types.h"
#include "server_components/sources/global/position_provider.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    constexpr float SequenceFramesPerSecond = 60.0f;
    // What the counters of a playback can reach.
    constexpr uint64_t SequenceEventCountLimit = 65535u;

    enum TriggerBehavior : uint32_t
    {
        TriggerBehavior_Always = 0u,
        TriggerBehavior_InFirstLoop = 1u,
        TriggerBehavior_InLastLoop = 2u,
        TriggerBehavior_NotInFirstOrLastLoop = 3u,
    };

    // A gameplay event on a sequence's timeline: the PlaySequence node hands it to its children.
    struct ImpactGameplaySequenceEvent : SequenceEvent
    {
        static constexpr uint32_t SignatureCrc = 0x07b02eceu;
        uint32_t gameplayEvent;     // name id
        uint32_t trigger;           // TriggerBehavior
    };
    static_assert( sizeof( ImpactGameplaySequenceEvent ) == 16u );

    struct SequencePlaybackState
    {
        static constexpr int32_t LoopedFlag = 1;
        static constexpr int32_t NoSequence = -1;

        int32_t flags = NoSequence;  // bit 0 looped; -1 for a state without a sequence
        uint32_t frame = 0u;         // whole part of time x 60
        float time = 0.0f;           // seconds
        float length = 0.0f;         // seconds
        const Sequence* pSequence = nullptr;
        uint64_t loopCount = 0u;     // completed loops
        uint64_t passed = 0u;        // events passed so far, over every loop, at most 65,535
        uint64_t handedOut = 0u;     // passed events already copied out
    };
    static_assert( sizeof( SequencePlaybackState ) == 48u && offsetof( SequencePlaybackState, pSequence ) == 16u &&
                   offsetof( SequencePlaybackState, passed ) == 32u );

    using SequenceEventList = BoundedList< const SequenceEvent* >;

    // frames / 60.
    float getSequenceLengthInSeconds( const Sequence& sequence );

    // A start at 0 hands out the events of frame 0; a later start skips every event up to it. Without a sequence the
    // state is marked as having none.
    void startSequencePlayback( SequencePlaybackState* pState, const Sequence* pSequence, bool looped,
                                float startTime );
    // False once the playback has ended.
    bool advanceSequencePlayback( SequencePlaybackState* pState, float timeStep );
    // Appends the passed events not copied yet while the list has room; for a looped state the whole loop passes
    // are taken off both counters (so they never reach their cap) and their number is the answer.
    uint64_t copySequenceEvents( SequenceEventList* pList, SequencePlaybackState* pState );
    // A missing state is traced and counts as ended; a looped state never ends.
    bool hasEnded( const SequencePlaybackState* pState );
    bool isLooped( const SequencePlaybackState* pState );
    void resetSequencePlaybackState( SequencePlaybackState* pState );
    // Counts, from event number firstEvent on, the events passed between the two frames (the first one included
    // when inclusive).
    void collectPassedSequenceEvents( SequencePlaybackState* pState, uint64_t firstEvent, uint32_t fromFrame,
                                      uint32_t toFrame, bool inclusive );

    uint64_t getPendingSequenceEventCount( const SequencePlaybackState& state );
    bool isSequencePlaybackValid( const SequencePlaybackState& state );
    bool hasMoreSequenceEvents( const SequencePlaybackState& state );
    void skipSequenceEvents( SequencePlaybackState* pState, uint64_t count );
    // For a state that has neither ended nor loops: every event counts as passed and the frame lies past the end.
    void endSequencePlayback( SequencePlaybackState* pState );

    // The events of the window from start to end as playback from start would pass them: those at frames f with
    // f0 < f <= f1 (f0 = whole part of start x 60, f1 = whole part of end x 60, both within the loop pass for a
    // looped query, which may span several passes); a window that starts at 0 also takes the events of frame 0.
    void collectSequenceEventsInRange( SequenceEventList* pList, const Sequence& sequence, float startTime,
                                       float endTime, bool looped );

    // (1-t)^3 P0 + 3t(1-t)^2 P1 + 3t^2(1-t) P2 + t^3 P3.
    float cubicBezier( float p0, float p1, float p2, float p3, float t );
    Vector3 cubicBezierVector3( const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3, float t );
}  // namespace quor
