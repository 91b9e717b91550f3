#include "vx_impacts/sources/global/sequence_event_track_player.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::sequence_track_tests
{
    namespace
    {
        void recordEvent( void* pUserData, const SequenceEvent& event )
        {
            static_cast< std::vector< uint16_t >* >( pUserData )->push_back( event.time );
        }
    }  // namespace

    // The animation player's event windows reach the track's events through sequence playback: a looped window
    // across the animation's end takes the end of one pass and the start of the next.
    TEST( SequenceEventTrackPlayer, FiresTheTrackEventsOfTheAnimationWindows )
    {
        const SequenceEvent events[] = { { 3u, 0u, 1u }, { 30u, 0u, 2u }, { 57u, 0u, 3u } };
        const SequenceEvent* pointers[] = { &events[ 0 ], &events[ 1 ], &events[ 2 ] };
        Sequence track = {};
        track.events = { pointers, 3u };
        track.length = 60u;
        const Animation animation{ nullptr, &track, 1.0f };

        SequenceEventTrackPlayer player( &recordEvent );
        std::vector< uint16_t > fired;
        const AnimationEventContext context{ &player, &fired };
        const struct
        {
            float from;
            float to;
            bool loop;
            std::vector< uint16_t > frames;
        } cases[] = {
            { 0.9f, 0.1f, true, { 57u, 3u } },      // wraps: ( 54, 66 ]
            { 0.1f, 0.6f, false, { 30u } },         // ( 6, 36 ]
            { 0.6f, 0.1f, false, { 3u } },          // played once and restarted: from 0
            { 0.2f, 0.2f, true, {} },               // an empty window
        };
        for( const auto& c : cases )
        {
            fired.clear();
            Animationgraphplayer::fireAnimationEvents( context, c.from, c.to, &animation, c.loop );
            EXPECT_EQ( fired, c.frames ) << c.from << " to " << c.to;
        }
        // Without a function or a track nothing fires.
        SequenceEventTrackPlayer silent( nullptr );
        silent.fireEventsInRange( &fired, &track, 0.0f, 1.0f, false );
        player.fireEventsInRange( &fired, nullptr, 0.0f, 1.0f, false );
    }
}  // namespace quor::sequence_track_tests
