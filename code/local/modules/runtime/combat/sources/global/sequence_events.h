#pragma once

// Sequences as game data lays them out: a timeline of events at frame positions, 60 frames per second, each event a
// record that begins with SequenceEvent and whose type is the signature CRC of its own record. Playback with loops
// and its state belong to the sequence player, which does not exist yet: the stateless window query below is a
// stand-in that answers for sequences played once, which is all that combat actions ask.

#include "dataschema/sources/global/reflection_declaration.h"
#include "server_components/sources/global/position_provider.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    using SequenceTime = uint16_t;  // frames of 1/60 s
    constexpr float SequenceFramesPerSecond = 60.0f;

    struct SequenceEvent
    {
        SequenceTime time;
        SequenceTime duration;
        uint32_t type;  // the signature CRC of the event's own record
    };
    static_assert( sizeof( SequenceEvent ) == 8u && offsetof( SequenceEvent, type ) == 4u );

    struct Sequence
    {
        ds::DynamicArray< const SequenceEvent* > events;  // in ascending frame order
        SequenceTime length;
        const char* dbgDescription;
    };
    static_assert( sizeof( Sequence ) == 32u && offsetof( Sequence, length ) == 16u &&
                   offsetof( Sequence, dbgDescription ) == 24u );

    QUOR_REFLECT_STRUCT( SequenceEvent, QUOR_MEMBER( time ), QUOR_MEMBER( duration ), QUOR_MEMBER( type ) );
    QUOR_REFLECT_STRUCT( Sequence, QUOR_MEMBER( events ), QUOR_MEMBER( length ), QUOR_MEMBER( dbgDescription ) );

    // frames / 60.
    float getSequenceLengthInSeconds( const Sequence& sequence );

    // Stand-in of the sequence player's window query for a sequence played once: appends, while the list has room,
    // the events whose frame f satisfies f0 < f <= f1 (f0 = whole part of start x 60, f1 = whole part of end x 60);
    // a window that starts at 0 also takes the events of frame 0. A looped query answers nothing.
    void collectSequenceEventsInRange( BoundedList< const SequenceEvent* >* pList, const Sequence& sequence,
                                       float startTime, float endTime, bool looped );
}  // namespace quor
