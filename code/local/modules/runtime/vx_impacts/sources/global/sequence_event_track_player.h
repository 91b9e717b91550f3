#pragma once

// Plays the event tracks of animations: a track is a Sequence, and the events of a window of it reach the caller's
// function one by one, in track order, as sequence playback passes them.

#include "vx_impacts/sources/global/sequence_playback.h"

#include "animation/sources/global/animation_graph_player.h"

namespace quor
{
    class SequenceEventTrackPlayer final : public AnimationEventTrackPlayer
    {
      public:
        using EventFunction = void ( * )( void* pUserData, const SequenceEvent& event );
        // Events one window hands out at most; a track holds a handful per animation.
        static constexpr uint64_t WindowCapacity = 64u;

        explicit SequenceEventTrackPlayer( EventFunction function ) : pFunction( function ) {}

        // The track is a Sequence; none, or no function, fires nothing.
        void fireEventsInRange( void* pUserData, const void* pEventTrack, float fromTime, float toTime,
                                bool looped ) override;

      private:
        EventFunction pFunction;
    };
}  // namespace quor
