/*
 * Drives the animation graph player through fixed time steps and checks the commands it writes
 * into an animation command buffer. The fixture creates a task system, an animation system and a
 * command buffer in that order, and tears them down in reverse. Each update() call copies the
 * written commands into plain Written records and then empties the buffer, so tests compare clip
 * addresses, sample times and blend weights rather than evaluated poses. Graphs come from a test
 * builder and are passed to initialize(), after which setTargetState() requests drive cross-fades
 * that later updates advance. Two further tests call validateAnimationGraph() directly on damaged
 * graphs and on graphs whose tables lie outside their resource section.
 */
#include "animation/sources/global/animation_graph_player.h"

#include "animation/sources/global/animation_command_buffer.h"
#include "animation/sources/global/animation_system.h"

#include "animation/tests/animation_graph_test_builder.h"
#include "animation/tests/animation_test_poses.h"
#include "resource/sources/global/resource_package.h"
#include "task/sources/global/task_system.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace quor
{
    namespace
    {
        // Used both by Written's equality and by EXPECT_NEAR, so accumulated float error in times
        // and cosine weights does not fail exact comparisons.
        constexpr float WeightTolerance = 1e-5f;
        // Distinct node names, compared only for equality and never interpreted.
        constexpr uint32_t NameA = 0xa0a0a0a0u;
        constexpr uint32_t NameB = 0xb0b0b0b0u;
        constexpr uint32_t NameC = 0xc0c0c0c0u;
        constexpr uint32_t NameD = 0xd0d0d0d0u;

        // What one written command asks for.
        struct Written
        {
            // Command type, compared exactly; only the sample command types carry a clip and a
            // time.
            uint32_t type;
            // Compared by address only; non-sample commands record nullptr here.
            const void* pClip;
            float time;
            // For sample commands this holds the command's weightOrToTime; for the others it holds
            // the weight command's value.
            float weight;

            // Time and weight match within WeightTolerance while type and clip must be identical,
            // so a weight such as 0.5 - 0.5·sqrt(0.5) ≈ 0.146 compares equal to the value the
            // player computed.
            bool operator==( const Written& other ) const
            {
                return type == other.type && pClip == other.pClip && std::fabs( time - other.time ) < WeightTolerance &&
                       std::fabs( weight - other.weight ) < WeightTolerance;
            }
        };

        // gtest finds this by argument-dependent lookup and uses it to print Written values in
        // failure messages instead of raw bytes.
        void PrintTo( const Written& written, std::ostream* pStream )
        {
            *pStream << "{type " << written.type << ", clip " << written.pClip << ", time " << written.time
                     << ", weight " << written.weight << "}";
        }

        // Expected plain sample of a clip at a given time, with the weight field expected to be 0.
        Written sample( const JointAnimation* pClip, float time )
        {
            return Written{ AnimationCommandType_SampleJointAnimation, pClip, time, 0.0f };
        }

        // Expected sample that lerps over the pose written before it; weight is the fade's
        // progress, e.g. 0.25 after 0.25 s of a linear 1 s fade.
        Written sampleAndLerp( const JointAnimation* pClip, float time, float weight )
        {
            return Written{ AnimationCommandType_SampleAndLerpJointAnimation, pClip, time, weight };
        }

        // Records each event track and time window the player fires, in call order, so a test can
        // compare the whole sequence afterwards.
        class RecordingEventTrackPlayer final : public AnimationEventTrackPlayer
        {
          public:
            // The fixture passes this object both as listener and as user data, which the first
            // check relies on; the looped check holds only because the one test using it plays a
            // looping node.
            void fireEventsInRange( void* pUserData, const void* pEventTrack, float fromTime, float toTime,
                                    bool looped ) override
            {
                EXPECT_EQ( this, pUserData );
                EXPECT_TRUE( looped );
                tracks.push_back( pEventTrack );
                windows.emplace_back( fromTime, toTime );
            }

            // One entry per call, in step with windows.
            std::vector< const void* > tracks;
            // Each pair is (fromTime, toTime) as passed to fireEventsInRange.
            std::vector< std::pair< float, float > > windows;
        };

        class AnimationGraphPlayerTest : public ::testing::Test
        {
          protected:
            // Each object is created from the one before it, so the order matters; ASSERT_NE stops
            // SetUp at the first failure, leaving later pointers null.
            void SetUp() override
            {
                TaskSystemConfig config{};
                config.stackSize = 65536u;
                config.maxQueuesPerWorker = 4u;
                // The task system takes the recording allocator, which must outlive every object
                // created here.
                pTaskSystem = TaskSystem::create( &allocator, config );
                ASSERT_NE( nullptr, pTaskSystem );
                // The animation system is built on the task system just created.
                pSystem = AnimationSystem::create( &allocator, AnimationSystemDescription{ pTaskSystem, 4096u } );
                ASSERT_NE( nullptr, pSystem );
                // The command buffer belongs to the animation system, so it must be destroyed
                // before it.
                pBuffer = AnimationCommandBuffer::create( pSystem, AnimationCommandBufferDescription{ false, 64u, 4u } );
                ASSERT_NE( nullptr, pBuffer );
            }

            // Destroys in the reverse order of SetUp, so no object outlives the one it was created
            // from.
            void TearDown() override
            {
                AnimationCommandBuffer::destroy( pBuffer );
                AnimationSystem::destroy( pSystem );
                TaskSystem::destroy( &allocator, pTaskSystem );
            }

            // One update; answers what it wrote, which is then forgotten (nothing is evaluated).
            std::vector< Written > update( float step, const float* pParameters = nullptr )
            {
                // Writes this step's commands into the fixture's buffer; nothing ever executes
                // them.
                player.update( events, pParameters, pBuffer, step );
                std::vector< Written > written;
                for( uint32_t index = 0u; index < pBuffer->commandCount; ++index )
                {
                    const AnimationCommand& command = pBuffer->pCommands[ index ];
                    // Relies on the sample command types ordering at or below
                    // SampleAndLerpJointAnimation; every other type reads the weight member
                    // instead.
                    const bool sampled = command.type <= AnimationCommandType_SampleAndLerpJointAnimation;
                    written.push_back( Written{ command.type, sampled ? command.sample.pClip : nullptr,
                                                sampled ? command.sample.time : 0.0f,
                                                sampled ? command.sample.weightOrToTime : command.weight.weight } );
                }
                // Dropping the commands keeps each update's result separate; otherwise a second
                // update would return the first update's commands too.
                pBuffer->commandCount = 0u;
                return written;
            }

            // Gives InvalidGraphNodeId when the player has no current slot, as after reset().
            GraphNodeId currentNode() const
            {
                return player.getCurrentSlot() != Animationgraphplayer::NoSlot
                           ? player.getStateSlot( player.getCurrentSlot() ).node
                           : InvalidGraphNodeId;
            }

            // Counts slots that hold a node: 1 while one state plays, 2 during a single fade from
            // current to next.
            uint32_t usedSlots() const
            {
                uint32_t used = 0u;
                for( uint32_t slot = 0u; slot < Animationgraphplayer::StateSlotCount; ++slot )
                {
                    used += player.getStateSlot( slot ).node != InvalidGraphNodeId ? 1u : 0u;
                }
                return used;
            }

            // Distinct addresses that stand for clips in the written commands.
            const JointAnimation* clip( uint32_t index ) const
            {
                // Each index gives the address of a separate zeroed 8-byte element, so clips
                // compare by identity; the index must stay below 8.
                return reinterpret_cast< const JointAnimation* >( &clipStandIns[ index ] );
            }

            // Passed to the task and animation systems when they are created.
            test::RecordingAllocator allocator;
            TaskSystem* pTaskSystem = nullptr;
            AnimationSystem* pSystem = nullptr;
            AnimationCommandBuffer* pBuffer = nullptr;
            // Both pointers start null; the event test replaces them with its recorder before
            // initializing.
            AnimationEventContext events{ nullptr, nullptr };
            // Reused across initialize() calls within a test; each initialize replaces the
            // previous graph and state.
            Animationgraphplayer player;
            test::AnimationGraphBuilder builder;
            // Aligned to 8 so the addresses given out by clip() are 8-byte aligned.
            alignas( 8 ) uint64_t clipStandIns[ 8 ] = {};
        };

        // The argument to build() picks the primary node: 1 starts at B, so B's clip is sampled
        // and A's never is.
        TEST_F( AnimationGraphPlayerTest, InitializeEntersThePrimaryNode )
        {
            builder.addNode( NameA, AnimationGraph::PlaybackMode_Loop, { builder.addAnimation( 1.0f, clip( 0 ) ) } );
            builder.addNode( NameB, AnimationGraph::PlaybackMode_Loop, { builder.addAnimation( 1.0f, clip( 1 ) ) } );
            player.initialize( builder.build( 1u ), 0.2f );
            EXPECT_TRUE( player.isActive() );
            EXPECT_EQ( NameB, player.getCurrentNodeName() );
            // Each update samples at the time before the step and then advances, so the first
            // update samples 0.0 and the second 0.25.
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 1 ), 0.0f ) } ), update( 0.25f ) );
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 1 ), 0.25f ) } ), update( 0.25f ) );

            // 0xFFFF stands for node 0.
            player.initialize( builder.build( 0xffffu ), 0.2f );
            EXPECT_EQ( NameA, player.getCurrentNodeName() );
            // After reset() the player is inactive and reports the invalid name, so a new
            // initialize() is needed before further updates.
            player.reset();
            EXPECT_FALSE( player.isActive() );
            EXPECT_EQ( InvalidAnimationGraphNodeName, player.getCurrentNodeName() );
        }

        // Requesting the node that is already effective, with force off, leaves time and slots
        // untouched.
        TEST_F( AnimationGraphPlayerTest, RequestingTheEffectiveStateDoesNothingUnlessForced )
        {
            const uint16_t a = builder.addNode( NameA, AnimationGraph::PlaybackMode_Loop, { builder.addAnimation( 1.0f ) } );
            player.initialize( builder.build(), 0.5f );
            update( 0.25f );
            // The unforced request changes nothing: no fade, one slot, and the 0.25 s already
            // played is kept.
            player.setTargetState( a, false, false, 0.0f, nullptr, 1.0f );
            EXPECT_EQ( 0u, player.getBlendOperationCount() );
            EXPECT_EQ( 1u, usedSlots() );
            EXPECT_EQ( 0.25f, player.getStateSlot( player.getCurrentSlot() ).time );

            // Forced, the node blends into itself again from the start.
            player.setTargetState( a, false, true, 0.0f, nullptr, 1.0f );
            EXPECT_EQ( 1u, player.getBlendOperationCount() );
            EXPECT_EQ( 2u, usedSlots() );
            // A forced request opens a second slot for the same node at time 0, with one blend
            // operation fading into it.
            EXPECT_EQ( 0.0f, player.getStateSlot( player.getNextSlot() ).time );
        }

        // A 1 s linear transition stepped by 0.25 s: samples lag one step behind the fade weight,
        // since each update samples at the old time but writes the weight after advancing, giving
        // (0.0, 0.25), (0.25, 0.5), (0.5, 0.75) and (0.75, 1.0).
        TEST_F( AnimationGraphPlayerTest, ACrossFadeBlendsTheNextStateInAndThenMakesItCurrent )
        {
            const uint16_t a = builder.addNode( NameA, AnimationGraph::PlaybackMode_Loop,
                                                { builder.addAnimation( 4.0f, clip( 0 ) ) } );
            const uint16_t b = builder.addNode( NameB, AnimationGraph::PlaybackMode_Loop,
                                                { builder.addAnimation( 4.0f, clip( 1 ) ) } );
            builder.addTransition( a, b, 1.0f );
            player.initialize( builder.build(), 0.2f );
            player.setTargetState( b, false, false, 0.0f, nullptr, 1.0f );
            // The effective state is the target as soon as it is requested, while the current node
            // stays A until the fade completes.
            EXPECT_EQ( b, player.getEffectiveState() );
            EXPECT_EQ( a, currentNode() );
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 0 ), 0.0f ), sampleAndLerp( clip( 1 ), 0.0f, 0.25f ) } ),
                       update( 0.25f ) );
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 0 ), 0.25f ), sampleAndLerp( clip( 1 ), 0.25f, 0.5f ) } ),
                       update( 0.25f ) );
            // The third update, (0.5, 0.75), is run without being checked.
            update( 0.25f );
            // The fade ends with this update: B is the current state and A's slot is free again.
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 0 ), 0.75f ), sampleAndLerp( clip( 1 ), 0.75f, 1.0f ) } ),
                       update( 0.25f ) );
            EXPECT_EQ( b, currentNode() );
            EXPECT_EQ( Animationgraphplayer::NoSlot, player.getNextSlot() );
            EXPECT_EQ( 0u, player.getBlendOperationCount() );
            EXPECT_EQ( 1u, usedSlots() );
            // With the fade done, only B is sampled; its time has kept advancing through the fade
            // and reads 1.0.
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 1 ), 1.0f ) } ), update( 0.25f ) );
        }

        // Requesting the current node while fading toward another reverses the running blend
        // instead of starting a new one.
        TEST_F( AnimationGraphPlayerTest, RequestingTheCurrentNodeDuringABlendReversesIt )
        {
            const uint16_t a = builder.addNode( NameA, AnimationGraph::PlaybackMode_Loop,
                                                { builder.addAnimation( 4.0f, clip( 0 ) ) } );
            const uint16_t b = builder.addNode( NameB, AnimationGraph::PlaybackMode_Loop,
                                                { builder.addAnimation( 4.0f, clip( 1 ) ) } );
            builder.addTransition( a, b, 1.0f, AnimationGraph::BlendOperation_Cosine );
            player.initialize( builder.build(), 0.2f );
            player.setTargetState( b, false, false, 0.0f, nullptr, 1.0f );
            // Two updates bring the cosine fade to 0.5 s of its 1 s, where its weight is 0.5.
            update( 0.25f );
            update( 0.25f );
            player.setTargetState( a, false, false, 0.0f, nullptr, 1.0f );
            EXPECT_EQ( a, player.getEffectiveState() );
            ASSERT_EQ( 1u, player.getBlendOperationCount() );
            // The blend operation is kept and its reversing flag is set to 1, instead of a second
            // operation being added.
            EXPECT_EQ( 1, player.getBlendOperation( 0u ).reversing );
            // Back from 0.5 to 0.25 on the cosine curve, then the fade is over.
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 0 ), 0.5f ),
                                                 sampleAndLerp( clip( 1 ), 0.5f, 0.5f - 0.5f * std::sqrt( 0.5f ) ) } ),
                       update( 0.25f ) );
            // After the second reversed step the elapsed time is back at 0, so B's slot is freed
            // and only A is sampled; A's time kept advancing throughout (0.5, then 0.75).
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 0 ), 0.75f ) } ), update( 0.25f ) );
            EXPECT_EQ( 0u, player.getBlendOperationCount() );
            EXPECT_EQ( 1u, usedSlots() );
            EXPECT_EQ( a, currentNode() );
        }

        // Node C's clip is the only one given an address, so the single expected sample shows that
        // nothing from A or B is still written.
        TEST_F( AnimationGraphPlayerTest, ATransitionWithoutDurationSwitchesAtOnceAndClearsEveryOtherState )
        {
            const uint16_t a = builder.addNode( NameA, AnimationGraph::PlaybackMode_Loop, { builder.addAnimation( 1.0f ) } );
            const uint16_t b = builder.addNode( NameB, AnimationGraph::PlaybackMode_Loop, { builder.addAnimation( 1.0f ) } );
            const uint16_t c = builder.addNode( NameC, AnimationGraph::PlaybackMode_Loop,
                                                { builder.addAnimation( 1.0f, clip( 2 ) ) } );
            builder.addTransition( a, b, 0.5f );
            // The zero-length A to C transition is what makes the switch immediate.
            builder.addTransition( a, c, 0.0f );
            player.initialize( builder.build(), 0.2f );
            player.setTargetState( b, false, false, 0.0f, nullptr, 1.0f );
            // The A to B fade is running, with one slot each for A and B.
            EXPECT_EQ( 2u, usedSlots() );
            // The 0.25 start time puts C at 0.25, and the running A to B fade and B's slot are
            // cleared at once.
            player.setTargetState( c, false, false, 0.25f, nullptr, 1.0f );
            EXPECT_EQ( c, currentNode() );
            EXPECT_EQ( Animationgraphplayer::NoSlot, player.getNextSlot() );
            EXPECT_EQ( 0u, player.getBlendOperationCount() );
            EXPECT_EQ( 1u, usedSlots() );
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 2 ), 0.25f ) } ), update( 0.25f ) );
        }

        // No transitions are defined, so every request uses initialize()'s 1.0 s fallback
        // duration, and no update runs, so none of the fades ever finishes.
        TEST_F( AnimationGraphPlayerTest, AFifthCrossFadeIsRefusedAndTheFourStay )
        {
            test::TraceRecorder traces;
            std::vector< uint16_t > nodes;
            for( uint32_t index = 0u; index < 6u; ++index )
            {
                // 0x100 + index only gives each of the six nodes a different name.
                nodes.push_back( builder.addNode( 0x100u + index, AnimationGraph::PlaybackMode_Loop,
                                                  { builder.addAnimation( 1.0f ) } ) );
            }
            player.initialize( builder.build(), 1.0f );
            for( uint32_t index = 1u; index < 5u; ++index )
            {
                // Each request chains from the effective state of the one before it, adding one
                // blend operation per request up to four.
                player.setTargetState( nodes[ index ], false, false, 0.0f, nullptr, 1.0f );
            }
            EXPECT_EQ( 4u, player.getBlendOperationCount() );
            EXPECT_EQ( nodes[ 4 ], player.getEffectiveState() );
            // The fifth request is dropped: the count stays at four, the effective state stays
            // nodes[4], and one trace reports it.
            player.setTargetState( nodes[ 5 ], false, false, 0.0f, nullptr, 1.0f );
            EXPECT_EQ( 4u, player.getBlendOperationCount() );
            EXPECT_EQ( nodes[ 4 ], player.getEffectiveState() );
            EXPECT_EQ( 1u, traces.count( "[Animationgraphplayer] BlendOperations is full! Please check the animgraph and "
                                         "the animations! \n" ) );
        }

        // A loop node bound to a parameter takes its position from that parameter instead of from
        // the step: 0.25 of the 2.0 s animation gives 0.5, however many 0.75 s steps pass.
        TEST_F( AnimationGraphPlayerTest, AParameterDrivesALoopAndAOneShotStopsAtItsEnd )
        {
            const uint16_t driven = builder.addNode( NameA, AnimationGraph::PlaybackMode_Loop,
                                                     { builder.addAnimation( 2.0f, clip( 0 ) ) } );
            const uint16_t once = builder.addNode( NameB, AnimationGraph::PlaybackMode_OneShot,
                                                   { builder.addAnimation( 1.0f, clip( 1 ) ) } );
            // Binds node A to the first parameter; the parameters table below gives that index an
            // entry, which validation requires.
            builder.node( driven ).inputIndex = 0;
            builder.parameters() = { 0x5eedu };
            player.initialize( builder.build(), 0.0f );
            const float parameters[ 1 ] = { 0.25f };
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 0 ), 0.5f ) } ), update( 0.75f, parameters ) );
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 0 ), 0.5f ) } ), update( 0.75f, parameters ) );

            // The one-shot node has no input and advances with the step; these updates pass no
            // parameters.
            player.setTargetState( once, true, false, 0.0f, nullptr, 1.0f );
            // The first update after the switch samples at 0.0.
            update( 0.75f );
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 1 ), 0.75f ) } ), update( 0.75f ) );
            // The third sample would be 1.5 but is held at the animation's 1.0 end instead of
            // wrapping.
            EXPECT_EQ( ( std::vector< Written >{ sample( clip( 1 ), 1.0f ) } ), update( 0.75f ) );
        }

        // An auto-transition node fires its default transition so that the fade ends when its
        // shortest animation (1.0 s here, of 1.0 and 2.0) ends.
        TEST_F( AnimationGraphPlayerTest, AnAutoTransitionStartsItsFadeSoThatItEndsWithTheShortestAnimation )
        {
            struct Case
            {
                bool splice;
                float autoTransitionTime;
                uint32_t firingUpdate;  // of steps of 1/8 s
            };
            // Without splice the firing time is 1.0 - 0.25 = 0.75, reached by update 7 (which
            // starts at 6 × 0.125); with splice it is 1.0, reached by update 9.
            const Case cases[] = { { false, 0.75f, 7u }, { true, 1.0f, 9u } };
            for( const Case& entry : cases )
            {
                test::AnimationGraphBuilder graph;
                const uint16_t a = graph.addNode( NameA, AnimationGraph::PlaybackMode_AutoTransition,
                                                  { graph.addAnimation( 1.0f ), graph.addAnimation( 2.0f ) } );
                const uint16_t b = graph.addNode( NameB, AnimationGraph::PlaybackMode_Loop, { graph.addAnimation( 1.0f ) } );
                graph.node( a ).defaultTransition = graph.addTransition( a, b, 0.25f, AnimationGraph::BlendOperation_Linear,
                                                                         entry.splice );
                // The player is re-initialized for each case with a fresh builder, so nothing
                // carries over from the previous case.
                player.initialize( graph.build(), 0.0f );
                const AnimationStateSlot& state = player.getStateSlot( player.getCurrentSlot() );
                EXPECT_EQ( entry.autoTransitionTime, state.autoTransitionTime );
                EXPECT_EQ( b, state.autoTransitionTarget );
                // Before each update up to the firing one, the effective state must still be A.
                for( uint32_t step = 1u; step <= entry.firingUpdate; ++step )
                {
                    EXPECT_EQ( a, player.getEffectiveState() ) << "before update " << step;
                    update( 0.125f );
                }
                EXPECT_EQ( b, player.getEffectiveState() ) << "splice " << entry.splice;
                // After firing, B is only the target; A stays current while the 0.25 s fade runs.
                EXPECT_EQ( a, currentNode() );
            }
        }

        // Linear weight is elapsed / duration; the cosine cases match 0.5 -
        // 0.5·cos(π·elapsed/duration), e.g. 0.25 gives ≈ 0.146; a zero duration gives full weight.
        TEST_F( AnimationGraphPlayerTest, BlendWeightsOfLinearAndCosineFades )
        {
            struct Case
            {
                float elapsed;
                float duration;
                AnimationGraph::BlendOperation operation;
                float weight;
            };
            const Case cases[] = {
                { 0.25f, 1.0f, AnimationGraph::BlendOperation_Linear, 0.25f },
                { 0.5f, 1.0f, AnimationGraph::BlendOperation_Cosine, 0.5f },
                { 0.25f, 1.0f, AnimationGraph::BlendOperation_Cosine, 0.5f - 0.5f * std::sqrt( 0.5f ) },
                { 1.0f, 1.0f, AnimationGraph::BlendOperation_Cosine, 1.0f },
                { 0.0f, 0.0f, AnimationGraph::BlendOperation_Linear, 1.0f },
            };
            for( const Case& entry : cases )
            {
                AnimationBlendOperation operation{};
                operation.elapsed = entry.elapsed;
                operation.duration = entry.duration;
                operation.operation = entry.operation;
                // getBlendOperationWeight is static and reads only the fields set above, so a
                // zeroed AnimationBlendOperation is enough.
                EXPECT_NEAR( entry.weight, Animationgraphplayer::getBlendOperationWeight( operation ), WeightTolerance )
                    << entry.elapsed << " of " << entry.duration;
            }
        }

        // A 1.0 s looping track stepped by 0.25 s: every window starts where the one before it
        // ended, and a window ending at 1.0 is followed by one starting at 0.0, never by one
        // spanning the wrap.
        TEST_F( AnimationGraphPlayerTest, EventTracksFireOncePerPassAcrossTheLoopBoundary )
        {
            RecordingEventTrackPlayer recorder;
            // The recorder is both listener and user data, which its check of pUserData relies on.
            events = AnimationEventContext{ &recorder, &recorder };
            // Static, so the track has a stable, distinct address; the player only passes it
            // through and the test compares that address.
            static const int s_track = 0;
            builder.addNode( NameA, AnimationGraph::PlaybackMode_Loop, { builder.addAnimation( 1.0f, nullptr, &s_track ) } );
            player.initialize( builder.build(), 0.0f );
            // Twelve updates of 0.25 s produce the eleven windows below.
            for( uint32_t step = 0u; step < 12u; ++step )
            {
                update( 0.25f );
            }
            // Three passes of windows that follow each other, the pass end included once.
            const std::vector< std::pair< float, float > > expected = {
                { 0.0f, 0.25f }, { 0.25f, 0.5f }, { 0.5f, 0.75f }, { 0.75f, 1.0f }, { 0.0f, 0.25f }, { 0.25f, 0.5f },
                { 0.5f, 0.75f }, { 0.75f, 1.0f }, { 0.0f, 0.25f }, { 0.25f, 0.5f }, { 0.5f, 0.75f },
            };
            EXPECT_EQ( expected, recorder.windows );
            for( const void* pTrack : recorder.tracks )
            {
                // The node has one track, so every call must name it.
                EXPECT_EQ( &s_track, pTrack );
            }
        }

        TEST_F( AnimationGraphPlayerTest, JointWeightsFollowTheAnimatedJointsOfThePlayingStates )
        {
            // Clip X animates joint 0 only, clip Y joint 1 only.
            const auto animatedClip = []( uint32_t animatedJoint ) {
                // Joint 0's first channel is set constant; the animated joint's first channel is
                // then overwritten with keyed frames 0 and 4, so for X joint 0 ends animated and
                // for Y joint 1 is animated while joint 0 stays constant.
                test::JointClipDescription description = test::constantClipDescription();
                test::ChannelKeys keys;
                keys.kind = test::ChannelKeys::Animated;
                keys.keyFrames = { 0u, 4u };
                keys.keys = { { 0, 0, 0, 32767, 0, 0, 0, 0 }, { 0, 0, 0, 32767, 0, 0, 0, 0 } };
                description.joints[ 0 ][ 0 ] = test::constantKeys( { 0, 0, 0, 32767 } );
                description.joints[ animatedJoint ][ 0 ] = keys;
                return test::AlignedClip( test::encodeJointAnimation( description ) );
            };
            const test::AlignedClip x = animatedClip( 0u );
            const test::AlignedClip y = animatedClip( 1u );
            // Validating both encoded clips first makes an encoding failure stop the test before
            // the player reads them.
            ASSERT_EQ( ErrorId_Ok, validateJointAnimation( x.joint(), x.size() ) );
            ASSERT_EQ( ErrorId_Ok, validateJointAnimation( y.joint(), y.size() ) );
            const uint16_t a = builder.addNode( NameA, AnimationGraph::PlaybackMode_Loop,
                                                { builder.addAnimation( 1.0f, x.joint() ) } );
            const uint16_t b = builder.addNode( NameB, AnimationGraph::PlaybackMode_Loop,
                                                { builder.addAnimation( 1.0f, y.joint() ) } );
            const uint16_t both = builder.addNode( NameC, AnimationGraph::PlaybackMode_Loop,
                                                   { builder.addAnimation( 1.0f, x.joint() ),
                                                     builder.addAnimation( 1.0f, y.joint() ) } );
            builder.addTransition( a, b, 1.0f );
            player.initialize( builder.build(), 0.0f );
            // The third entry is never passed, so the -1 values show which entries a call
            // overwrote.
            float weights[ 3 ] = { -1.0f, -1.0f, -1.0f };
            player.computeJointWeights( weights, 2u );
            // A alone plays clip X, so joint 0 gets full weight and joint 1 none.
            EXPECT_EQ( 1.0f, weights[ 0 ] );
            EXPECT_EQ( 0.0f, weights[ 1 ] );
            player.setTargetState( b, false, false, 0.0f, nullptr, 1.0f );
            // Half of the 1 s A to B fade: X's joint 0 and Y's joint 1 each get 0.5.
            update( 0.5f );
            player.computeJointWeights( weights, 2u );
            EXPECT_NEAR( 0.5f, weights[ 0 ], WeightTolerance );
            EXPECT_NEAR( 0.5f, weights[ 1 ], WeightTolerance );
            // Fewer weights than the clips have joints: the masks give nothing.
            player.computeJointWeights( weights, 1u );
            EXPECT_EQ( 0.0f, weights[ 0 ] );

            // Both clips now play in one node with no fade, and each joint is animated by one of
            // its two animations; the test expects 0.5 for each.
            player.setTargetState( both, true, false, 0.0f, nullptr, 1.0f );
            player.computeJointWeights( weights, 2u );
            EXPECT_NEAR( 0.5f, weights[ 0 ], WeightTolerance );
            EXPECT_NEAR( 0.5f, weights[ 1 ], WeightTolerance );
        }

        // The second NameD node has no transition into it, so name lookup must prefer the one
        // reached along A to B to far.
        TEST_F( AnimationGraphPlayerTest, PathsLeadThroughTheirTransitNodeAndNamesAreFoundNearestFirst )
        {
            const uint16_t a = builder.addNode( NameA, AnimationGraph::PlaybackMode_Loop, { builder.addAnimation( 1.0f ) } );
            const uint16_t b = builder.addNode( NameB, AnimationGraph::PlaybackMode_Loop, { builder.addAnimation( 2.0f ) } );
            const uint16_t c = builder.addNode( NameC, AnimationGraph::PlaybackMode_Loop, { builder.addAnimation( 3.0f ) } );
            // Two nodes of one name: the first in list order is reachable from nowhere, the second along transitions.
            builder.addNode( NameD, AnimationGraph::PlaybackMode_Loop, {} );
            const uint16_t far = builder.addNode( NameD, AnimationGraph::PlaybackMode_Loop, {} );
            // Percentage sync on A to B is what sets B's start time later in the test.
            builder.addTransition( a, b, 0.5f, AnimationGraph::BlendOperation_Linear, false,
                                   AnimationGraph::SyncMode_Percentage );
            builder.addTransition( b, far, 0.5f );
            // A path from A to C runs through B, so asking for C routes through the A to B
            // transition.
            builder.addPath( a, c, b );
            // 0.125 is the duration used for node pairs with no transition, as the fallback checks
            // below show.
            player.initialize( builder.build(), 0.125f );

            // The path makes the lookup for A to C answer the A to B transition: it ends at B and
            // lasts 0.5.
            const AnimationGraph::Transition viaPath = player.getTransition( a, c );
            EXPECT_EQ( b, viaPath.endNodeIndex );
            EXPECT_EQ( 0.5f, viaPath.duration );
            // B to A has no transition, so a default one is made: it goes straight to A, lasts
            // initialize()'s 0.125, is linear, and has no splice or sync.
            const AnimationGraph::Transition fallback = player.getTransition( b, a );
            EXPECT_EQ( a, fallback.endNodeIndex );
            EXPECT_EQ( 0.125f, fallback.duration );
            EXPECT_EQ( uint8_t( 255u ), uint8_t( fallback.sourceAnimationForSync ) );
            EXPECT_EQ( AnimationGraph::BlendOperation_Linear, fallback.operation );
            EXPECT_FALSE( fallback.spliceNodes );
            EXPECT_EQ( AnimationGraph::SyncMode_None, fallback.syncMode );

            // From A: the path's end, then the node along the transitions before the one first in list order.
            EXPECT_EQ( c, player.findNodeByName( NameC ) );
            EXPECT_EQ( far, player.findNodeByName( NameD ) );
            EXPECT_EQ( b, player.findNodeByName( NameB ) );
            EXPECT_EQ( InvalidGraphNodeId, player.findNodeByName( 0x1234u ) );

            // Half way through A, the path's fade into B starts B at the same share of the requested node's (C's)
            // longest animation.
            update( 0.5f );
            update( 0.0f );
            player.setTargetState( c, false, false, 0.0f, nullptr, 1.0f );
            EXPECT_EQ( b, player.getEffectiveState() );
            // Percentage sync: 0.5 of A's 1.0 s times C's longest animation of 3.0 s gives 1.5.
            EXPECT_NEAR( 1.5f, player.getStateSlot( player.getNextSlot() ).startTime, WeightTolerance );
            // The invalid node id maps to the invalid name rather than indexing the node table.
            EXPECT_EQ( InvalidAnimationGraphNodeName, player.getNodeName( InvalidGraphNodeId ) );
            // A node without animations has no shortest one.
            player.setTargetState( far, true, false, 0.0f, nullptr, 1.0f );
            // far was given an empty animation list.
            EXPECT_EQ( NoAnimationDuration, player.getStateMinDuration( player.getCurrentSlot() ) );
        }

        // Each case breaks exactly one rule of a graph that is valid on its own and must be
        // refused with CorruptData and exactly one trace, so each check is shown to fire on its
        // own.
        TEST( AnimationGraphCheck, GraphsThePlayerCannotPlaySafelyAreRefusedAtLoad )
        {
            struct Case
            {
                const char* pName;
                std::function< void( test::AnimationGraphBuilder& ) > damage;
            };
            // Node 2 does not exist in the two-node graph, so the path case points outside it;
            // input index 0 fails because this graph has no parameters; only transition 0 exists,
            // so default transition 1 does not.
            const Case cases[] = {
                { "a blend tree node",
                  []( test::AnimationGraphBuilder& graph ) { graph.node( 1 ).type = AnimationGraph::NodeType_BlendTree; } },
                { "an invalid node",
                  []( test::AnimationGraphBuilder& graph ) { graph.node( 0 ).type = AnimationGraph::NodeType_Invalid; } },
                { "an unknown playback mode",
                  []( test::AnimationGraphBuilder& graph ) { graph.node( 0 ).mode = AnimationGraph::PlaybackMode( 3 ); } },
                { "an animation index past the table",
                  []( test::AnimationGraphBuilder& graph ) { graph.addNode( 9u, AnimationGraph::PlaybackMode_Loop, { 7u } ); } },
                { "a transition past the nodes",
                  []( test::AnimationGraphBuilder& graph ) { graph.addTransition( 0u, 5u, 0.1f ); } },
                { "a negative duration", []( test::AnimationGraphBuilder& graph ) { graph.addTransition( 0u, 1u, -0.1f ); } },
                { "a NaN duration",
                  []( test::AnimationGraphBuilder& graph ) { graph.addTransition( 0u, 1u, std::nanf( "" ) ); } },
                { "a path through no node", []( test::AnimationGraphBuilder& graph ) { graph.addPath( 0u, 1u, 2u ); } },
                { "an input index past the parameters",
                  []( test::AnimationGraphBuilder& graph ) { graph.node( 0 ).inputIndex = 0; } },
                { "a default transition that does not exist",
                  []( test::AnimationGraphBuilder& graph ) { graph.node( 1 ).defaultTransition = 1; } },
                { "an animation without a length",
                  []( test::AnimationGraphBuilder& graph ) { graph.addAnimation( std::numeric_limits< float >::infinity() ); } },
            };
            // Two nodes, one auto-transition node with a default transition back to node 0, and a
            // path 0 to 1 through node 1: each is valid as built.
            const auto makeValid = []( test::AnimationGraphBuilder& graph ) {
                graph.addNode( NameA, AnimationGraph::PlaybackMode_Loop, { graph.addAnimation( 1.0f ) } );
                graph.addNode( NameB, AnimationGraph::PlaybackMode_AutoTransition, { graph.addAnimation( 0.5f ) } );
                graph.node( 1 ).defaultTransition = graph.addTransition( 1u, 0u, 0.2f );
                graph.addPath( 0u, 1u, 1u );
            };
            test::TraceRecorder traces;
            {
                test::AnimationGraphBuilder valid;
                makeValid( valid );
                // These checks run with no section table.
                EXPECT_EQ( ErrorId_Ok, validateAnimationGraph( valid.build(), nullptr ) );
                EXPECT_TRUE( traces.all().empty() );
                // A primary node past the nodes.
                EXPECT_EQ( ErrorId_CorruptData, validateAnimationGraph( valid.build( 2u ), nullptr ) );
            }
            for( const Case& entry : cases )
            {
                // Cleared per case, so the count of one trace covers only this case's damage.
                traces.clear();
                test::AnimationGraphBuilder graph;
                makeValid( graph );
                entry.damage( graph );
                EXPECT_EQ( ErrorId_CorruptData, validateAnimationGraph( graph.build(), nullptr ) ) << entry.pName;
                EXPECT_EQ( 1u, traces.withPrefix( "[animation] Graph " ).size() ) << entry.pName;
            }
            // No nodes at all.
            test::AnimationGraphBuilder empty;
            // No trace count is checked for the empty graph.
            EXPECT_EQ( ErrorId_CorruptData, validateAnimationGraph( empty.build(), nullptr ) );
        }

        // With a section table, every table the graph points to must lie inside a section; the
        // record alone fitting is not enough.
        TEST( AnimationGraphCheck, AGraphWhoseTablesLieOutsideItsResourceIsRefused )
        {
            test::AnimationGraphBuilder graph;
            graph.addNode( NameA, AnimationGraph::PlaybackMode_Loop, { graph.addAnimation( 1.0f ) } );
            const AnimationGraphResource* pGraph = graph.build();
            test::TraceRecorder traces;
            // Zero-initialized, so every section other than the first is empty.
            ResourceSectionBlocks sections{};
            // Only the graph record itself lies in the section; its node table lies elsewhere.
            sections.pMemory[ 0 ] = const_cast< AnimationGraphResource* >( pGraph );
            sections.size[ 0 ] = sizeof( AnimationGraphResource );
            EXPECT_EQ( ErrorId_CorruptData, validateAnimationGraph( pGraph, &sections ) );
            // One byte short, so even the record itself does not fit.
            sections.size[ 0 ] = sizeof( AnimationGraphResource ) - 1u;
            EXPECT_EQ( ErrorId_CorruptData, validateAnimationGraph( pGraph, &sections ) );
            // One trace per refused call.
            EXPECT_EQ( 2u, traces.withPrefix( "[animation] Graph " ).size() );
        }
    }  // namespace
}  // namespace quor
