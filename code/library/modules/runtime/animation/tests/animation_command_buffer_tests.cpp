/*
 * Tests the animation command buffer. Writers append pose and root-motion commands grouped into
 * tasks that open with a begin command and close with an end command; execution runs the buffer on
 * a worker or flushes it through the task system. Each test starts from a two-worker task system,
 * an animation system with 4096 bytes of worker stack, and one validated constant two-joint clip.
 * TearDown destroys the buffer, the system and the task system in that order, then requires the
 * recording allocator to hold no live allocation. The cases cover fusing a blend into the sample
 * before it, blend results, a clip of another skeleton, skinning matrices, full command and task
 * arrays, too-small stacks, null arguments, root motion and cleanup after failed allocations.
 */
#include "animation/sources/global/animation_command_buffer.h"

#include "animation/sources/global/animation_system.h"
#include "animation/sources/global/lve_animation.h"

#include "animation/tests/animation_test_poses.h"
#include "task/sources/global/task_system.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr float PoseTolerance = 1e-4f;

        TaskSystemConfig makeTaskConfig( uint32_t workers )
        {
            // The task system has only default workers: no background workers, no background task
            // capacity, and every entry of both processor tables set to all bits.
            TaskSystemConfig config{};
            config.defaultWorkerCount = workers;
            config.backgroundWorkerCount = 0u;
            for( uint32_t index = 0u; index < TaskProcessorTableSize; ++index )
            {
                config.defaultProcessors[ index ] = ~0u;
                config.backgroundProcessors[ index ] = ~0u;
            }
            config.stackSize = 65536u;
            config.maxQueuesPerWorker = 8u;
            config.backgroundTaskCapacity = 0u;
            return config;
        }

        Joint sentinelJoint()
        {
            // Every component is 7, a value no sample or blend here produces, so an output left
            // untouched by a stopped or dropped task is easy to spot.
            return Joint{ Quaternion{ 7.0f, 7.0f, 7.0f, 7.0f }, Vector3{ 7.0f, 7.0f, 7.0f, 0.0f },
                          Vector3{ 7.0f, 7.0f, 7.0f, 0.0f } };
        }

        class AnimationCommandBufferTest : public ::testing::Test
        {
          protected:
            void SetUp() override
            {
                pTaskSystem = TaskSystem::create( &allocator, makeTaskConfig( 2u ) );
                ASSERT_NE( nullptr, pTaskSystem );
                pSystem = AnimationSystem::create( &allocator, AnimationSystemDescription{ pTaskSystem, 4096u } );
                ASSERT_NE( nullptr, pSystem );
                clip.assign( test::encodeJointAnimation( test::constantClipDescription() ) );
                // The clip is validated once here, because the command writers and execution are
                // given it without a size.
                ASSERT_EQ( ErrorId_Ok, validateJointAnimation( clip.joint(), clip.size() ) );
            }

            void TearDown() override
            {
                // The buffer is destroyed before the system it was created from, and the system
                // before the task system it was given.
                AnimationCommandBuffer::destroy( pBuffer );
                AnimationSystem::destroy( pSystem );
                TaskSystem::destroy( &allocator, pTaskSystem );
                EXPECT_EQ( 0u, allocator.getLiveCount() ) << allocator.getFirstLiveName();
            }

            AnimationCommandBuffer* makeBuffer( bool useQueue, uint32_t commands, uint32_t tasks )
            {
                // The description's fields are, in order: whether to use a task queue, the command
                // capacity and the task capacity. The buffer is kept in pBuffer so TearDown always
                // destroys it.
                pBuffer = AnimationCommandBuffer::create( pSystem,
                                                          AnimationCommandBufferDescription{ useQueue, commands, tasks } );
                EXPECT_NE( nullptr, pBuffer );
                return pBuffer;
            }

            std::vector< uint32_t > commandTypes() const
            {
                std::vector< uint32_t > types;
                // Only the first commandCount entries are live; later slots may hold stale
                // commands.
                for( uint32_t index = 0u; index < pBuffer->commandCount; ++index )
                {
                    types.push_back( pBuffer->pCommands[ index ].type );
                }
                return types;
            }

            // The clip's pose: joint 0 a quarter turn about y and one unit along x, joint 1 two units up.
            Joint clipJoint( uint32_t joint ) const
            {
                if( joint == 0u )
                {
                    return Joint{ Quaternion{ 0.0f, test::HalfSqrt, 0.0f, test::HalfSqrt },
                                  Vector3{ 1.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 1.0f, 1.0f, 1.0f, 0.0f } };
                }
                return Joint{ Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f }, Vector3{ 0.0f, 2.0f, 0.0f, 0.0f },
                              Vector3{ 1.0f, 1.0f, 1.0f, 0.0f } };
            }

            test::RecordingAllocator allocator;
            TaskSystem* pTaskSystem = nullptr;
            AnimationSystem* pSystem = nullptr;
            AnimationCommandBuffer* pBuffer = nullptr;
            test::TwoJointSkeleton skeleton;
            test::AlignedClip clip;
        };

        TEST_F( AnimationCommandBufferTest, AnAddOrLerpRightAfterASampleIsFusedIntoIt )
        {
            struct Case
            {
                const char* pName;
                std::function< void( AnimationCommandBuffer*, const JointAnimation* ) > write;
                std::vector< uint32_t > types;
                // A weight of −1 marks the cases whose last command is not a fused one, so the
                // field checks are skipped.
                float fusedWeight;  // of the last command, when it is a fused one
            };
            Joint joints[ 2 ];
            const Case cases[] = {
                { "sample then lerp",
                  []( AnimationCommandBuffer* pBuffer, const JointAnimation* pClip ) {
                      writeSampleJointAnimationCommand( pBuffer, pClip, 0.5f );
                      writeLerpJointAnimationsCommand( pBuffer, 0.25f );
                  },
                  { AnimationCommandType_SampleAndLerpJointAnimation }, 0.25f },
                { "sample then add",
                  []( AnimationCommandBuffer* pBuffer, const JointAnimation* pClip ) {
                      writeSampleJointAnimationCommand( pBuffer, pClip, 0.5f );
                      writeAddJointAnimationsCommand( pBuffer, 0.75f );
                  },
                  { AnimationCommandType_SampleAndAddJointAnimation }, 0.75f },
                { "a second lerp stands alone",
                  []( AnimationCommandBuffer* pBuffer, const JointAnimation* pClip ) {
                      writeSampleJointAnimationCommand( pBuffer, pClip, 0.5f );
                      writeLerpJointAnimationsCommand( pBuffer, 0.25f );
                      writeLerpJointAnimationsCommand( pBuffer, 0.5f );
                  },
                  { AnimationCommandType_SampleAndLerpJointAnimation, AnimationCommandType_LerpJointAnimations }, -1.0f },
                { "after an export",
                  [ &joints ]( AnimationCommandBuffer* pBuffer, const JointAnimation* pClip ) {
                      writeSampleJointAnimationCommand( pBuffer, pClip, 0.5f );
                      writeExportJointPoseToJointArrayCommand( pBuffer, joints );
                      writeAddJointAnimationsCommand( pBuffer, 0.5f );
                  },
                  { AnimationCommandType_SampleJointAnimation, AnimationCommandType_ExportJointPoseToJointArray,
                    AnimationCommandType_AddJointAnimations },
                  -1.0f },
                { "after a begin",
                  [ this ]( AnimationCommandBuffer* pBuffer, const JointAnimation* ) {
                      writeBeginJointPoseCommand( pBuffer, &skeleton.skeleton, &skeleton.reference, true );
                      writeLerpJointAnimationsCommand( pBuffer, 0.5f );
                  },
                  { AnimationCommandType_BeginJointPose, AnimationCommandType_LerpJointAnimations }, -1.0f },
            };
            makeBuffer( false, 16u, 4u );
            for( const Case& entry : cases )
            {
                entry.write( pBuffer, clip.joint() );
                EXPECT_EQ( entry.types, commandTypes() ) << entry.pName;
                if( entry.fusedWeight >= 0.0f )
                {
                    const AnimationCommand& last = pBuffer->pCommands[ pBuffer->commandCount - 1u ];
                    // A fused command keeps the sample's clip and time and carries the blend
                    // weight in weightOrToTime.
                    EXPECT_EQ( entry.fusedWeight, last.sample.weightOrToTime ) << entry.pName;
                    EXPECT_EQ( 0.5f, last.sample.time ) << entry.pName;
                    EXPECT_EQ( static_cast< const void* >( clip.joint() ), last.sample.pClip ) << entry.pName;
                }
                // Nothing here is evaluated: the buffer is emptied without running anything.
                pBuffer->commandCount = 0u;
                pBuffer->taskCount = 0u;
                pBuffer->pCurrentTask = nullptr;
            }
        }

        TEST_F( AnimationCommandBufferTest, PosesOfSamplesAndBlends )
        {
            const Joint reference0 = skeleton.referenceJoint( 0u );
            const Joint reference1 = skeleton.referenceJoint( 1u );
            // (0, h, 0, h) has length sqrt(2h²), so multiplying by this factor makes it unit
            // length. That is the rotation a lerp normalises to.
            const float unit = 1.0f / std::sqrt( 2.0f * test::HalfSqrt * test::HalfSqrt );
            const Joint normalised0 = { Quaternion{ 0.0f, test::HalfSqrt * unit, 0.0f, test::HalfSqrt * unit },
                                        clipJoint( 0u ).translation, clipJoint( 0u ).scale };
            // Per-joint weights: joint 0 stays at the pose below (weight 0), and joint 1 takes the
            // sampled clip (weight 1).
            const float weights[ 2 ] = { 0.0f, 1.0f };
            const float both[ 2 ] = { 1.0f, 1.0f };
            // Only joint 0 is masked. With both weights at 1, joint 0 adds the clip's rotation and
            // joint 1 lerps fully to it.
            const uint8_t mask[ 2 ] = { 1u, 0u };
            struct Case
            {
                const char* pName;
                // With push set, the begin command puts the reference pose on the stack, giving
                // the blends a lower pose under the sample.
                bool push;
                std::function< void( AnimationCommandBuffer* ) > blend;  // after one sample of the clip
                Joint expected[ 2 ];
            };
            const Case cases[] = {
                { "one sample without the reference below", false, []( AnimationCommandBuffer* ) {},
                  { clipJoint( 0u ), clipJoint( 1u ) } },
                { "lerp 0 keeps the lower pose", true,
                  []( AnimationCommandBuffer* pBuffer ) { writeLerpJointAnimationsCommand( pBuffer, 0.0f ); },
                  { reference0, reference1 } },
                { "lerp 1 gives the upper pose, normalised", true,
                  []( AnimationCommandBuffer* pBuffer ) { writeLerpJointAnimationsCommand( pBuffer, 1.0f ); },
                  { normalised0, clipJoint( 1u ) } },
                { "add 0 keeps the lower pose", true,
                  []( AnimationCommandBuffer* pBuffer ) { writeAddJointAnimationsCommand( pBuffer, 0.0f ); },
                  { reference0, reference1 } },
                // Scales add up as translations do.
                { "add 1 adds everything", true,
                  []( AnimationCommandBuffer* pBuffer ) { writeAddJointAnimationsCommand( pBuffer, 1.0f ); },
                  { Joint{ normalised0.rotation, Vector3{ 1.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 2.0f, 2.0f, 2.0f, 0.0f } },
                    Joint{ reference1.rotation, Vector3{ 0.0f, 3.0f, 0.0f, 0.0f }, Vector3{ 2.0f, 2.0f, 2.0f, 0.0f } } } },
                { "a lerp weight per joint", true,
                  [ &weights ]( AnimationCommandBuffer* pBuffer ) {
                      writeLerpJointAnimationsWithMultipleWeightsCommand( pBuffer, weights );
                  },
                  { reference0, clipJoint( 1u ) } },
                { "masked joints add their rotation, the others lerp it", true,
                  [ &both, &mask ]( AnimationCommandBuffer* pBuffer ) {
                      writeMaskedAddLerpJointAnimationsWithMultipleWeightsCommand( pBuffer, both, mask );
                  },
                  { normalised0, clipJoint( 1u ) } },
            };
            makeBuffer( false, 16u, 4u );
            for( const Case& entry : cases )
            {
                // The outputs start as sentinels, so an export that never ran fails the
                // comparison.
                Joint out[ 2 ] = { sentinelJoint(), sentinelJoint() };
                writeBeginJointPoseCommand( pBuffer, &skeleton.skeleton, &skeleton.reference, entry.push );
                writeSampleJointAnimationCommand( pBuffer, clip.joint(), 0.05f );
                entry.blend( pBuffer );
                writeExportJointPoseToJointArrayCommand( pBuffer, out );
                writeEndJointPoseCommand( pBuffer );
                // Outputs are read right after this call, so the whole buffer must have run by the
                // time it returns.
                AnimationCommandBuffer::executeOnWorker( pBuffer, 0u );
                test::expectJointNear( entry.expected[ 0 ], out[ 0 ], PoseTolerance, entry.pName );
                test::expectJointNear( entry.expected[ 1 ], out[ 1 ], PoseTolerance, entry.pName );
            }
        }

        TEST_F( AnimationCommandBufferTest, AClipOfAnotherSkeletonGivesTheReferencePose )
        {
            // A constant clip of 3 joints, against the fixture's two-joint skeleton.
            test::AlignedClip wide( test::encodeJointAnimation( test::constantClipDescription( 3u ) ) );
            makeBuffer( false, 16u, 4u );
            Joint plain[ 2 ] = { sentinelJoint(), sentinelJoint() };
            Joint fused[ 2 ] = { sentinelJoint(), sentinelJoint() };
            writeBeginJointPoseCommand( pBuffer, &skeleton.skeleton, &skeleton.reference, false );
            // Sampling the mismatched clip alone must leave the skeleton's reference pose.
            writeSampleJointAnimationCommand( pBuffer, wide.joint(), 0.0f );
            writeExportJointPoseToJointArrayCommand( pBuffer, plain );
            // The same mismatch through the fused path: a sample of the matching clip, then a
            // mismatched sample fused with a lerp.
            writeSampleJointAnimationCommand( pBuffer, clip.joint(), 0.0f );
            writeSampleJointAnimationCommand( pBuffer, wide.joint(), 0.0f );
            writeLerpJointAnimationsCommand( pBuffer, 0.5f );
            writeExportJointPoseToJointArrayCommand( pBuffer, fused );
            writeEndJointPoseCommand( pBuffer );
            AnimationCommandBuffer::executeOnWorker( pBuffer, 0u );
            for( uint32_t joint = 0u; joint < 2u; ++joint )
            {
                // A tolerance of 0: the reference values must come through exactly.
                test::expectJointNear( skeleton.referenceJoint( joint ), plain[ joint ], 0.0f, "sample" );
                test::expectJointNear( skeleton.referenceJoint( joint ), fused[ joint ], 0.0f, "fused sample" );
            }
        }

        TEST_F( AnimationCommandBufferTest, SkinningMatricesAreModelMatricesOrBindRelative )
        {
            makeBuffer( false, 16u, 4u );
            Matrix44 model[ 2 ];
            Matrix44 bindRelative[ 2 ];
            writeBeginJointPoseCommand( pBuffer, &skeleton.skeleton, &skeleton.reference, false );
            writeSampleJointAnimationCommand( pBuffer, clip.joint(), 0.0f );
            // false asks for plain model matrices.
            writeExportJointPoseToSkinningMatricesCommand( pBuffer, model, false );
            writeEndJointPoseCommand( pBuffer );
            // The reference pose on top, the inverse bind matrices applied: every joint is where it was bound.
            writeBeginJointPoseCommand( pBuffer, &skeleton.skeleton, &skeleton.reference, true );
            // true asks for matrices relative to the bind pose, with the inverse bind matrices
            // applied.
            writeExportJointPoseToSkinningMatricesCommand( pBuffer, bindRelative, true );
            writeEndJointPoseCommand( pBuffer );
            AnimationCommandBuffer::executeOnWorker( pBuffer, 0u );

            // Joint 1 hangs two units up from joint 0, which turns about y (leaving y alone) and stands at x = 1.
            const float expectedTranslation[ 2 ][ 3 ] = { { 1.0f, 0.0f, 0.0f }, { 1.0f, 2.0f, 0.0f } };
            for( uint32_t joint = 0u; joint < 2u; ++joint )
            {
                // Row 3 holds the translation; its w is 1 for a point.
                EXPECT_NEAR( expectedTranslation[ joint ][ 0 ], model[ joint ].rows[ 3 ].x, PoseTolerance );
                EXPECT_NEAR( expectedTranslation[ joint ][ 1 ], model[ joint ].rows[ 3 ].y, PoseTolerance );
                EXPECT_NEAR( expectedTranslation[ joint ][ 2 ], model[ joint ].rows[ 3 ].z, PoseTolerance );
                EXPECT_EQ( 1.0f, model[ joint ].rows[ 3 ].w );
                for( uint32_t row = 0u; row < 3u; ++row )
                {
                    // Joint 1 has no rotation of its own: it carries its parent's.
                    EXPECT_NEAR( model[ 0 ].rows[ row ].x, model[ 1 ].rows[ row ].x, PoseTolerance );
                    EXPECT_NEAR( model[ 0 ].rows[ row ].z, model[ 1 ].rows[ row ].z, PoseTolerance );
                    // The upper three rows are directions and carry w = 0.
                    EXPECT_EQ( 0.0f, model[ joint ].rows[ row ].w );
                }
                // A quarter turn about y takes x to -z.
                EXPECT_NEAR( -1.0f, model[ joint ].rows[ 0 ].z, 1e-3f );
                for( uint32_t row = 0u; row < 4u; ++row )
                {
                    const float identity[ 4 ] = { row == 0u ? 1.0f : 0.0f, row == 1u ? 1.0f : 0.0f,
                                                  row == 2u ? 1.0f : 0.0f, row == 3u ? 1.0f : 0.0f };
                    // Bind-relative matrices of the reference pose must be the identity, row by
                    // row.
                    EXPECT_NEAR( identity[ 0 ], bindRelative[ joint ].rows[ row ].x, PoseTolerance );
                    EXPECT_NEAR( identity[ 1 ], bindRelative[ joint ].rows[ row ].y, PoseTolerance );
                    EXPECT_NEAR( identity[ 2 ], bindRelative[ joint ].rows[ row ].z, PoseTolerance );
                    EXPECT_NEAR( identity[ 3 ], bindRelative[ joint ].rows[ row ].w, PoseTolerance );
                }
            }
        }

        TEST_F( AnimationCommandBufferTest, MoreTasksThanTheTaskCapacityFlushOnTheWayAndEveryPoseIsRight )
        {
            constexpr uint32_t TaskCount = 9u;
            // A queue-backed buffer with room for only 2 tasks, given 9, so writing forces flushes
            // along the way.
            makeBuffer( true, 64u, 2u );
            Joint out[ TaskCount ][ 2 ];
            for( uint32_t task = 0u; task < TaskCount; ++task )
            {
                out[ task ][ 0 ] = sentinelJoint();
                out[ task ][ 1 ] = sentinelJoint();
                // Even tasks push the reference pose and lerp fully to the sample; odd tasks
                // sample alone.
                writeBeginJointPoseCommand( pBuffer, &skeleton.skeleton, &skeleton.reference, task % 2u == 0u );
                writeSampleJointAnimationCommand( pBuffer, clip.joint(), 0.0f );
                if( task % 2u == 0u )
                {
                    writeLerpJointAnimationsCommand( pBuffer, 1.0f );
                }
                writeExportJointPoseToJointArrayCommand( pBuffer, out[ task ] );
                writeEndJointPoseCommand( pBuffer );
                // The task count never exceeds the buffer's capacity of 2 while tasks are being
                // written.
                EXPECT_LE( pBuffer->taskCount, 2u );
            }
            // The final flush runs the tasks still held and leaves the buffer empty of both
            // commands and tasks.
            AnimationCommandBuffer::flush( pBuffer );
            EXPECT_EQ( 0u, pBuffer->commandCount );
            EXPECT_EQ( 0u, pBuffer->taskCount );
            for( uint32_t task = 0u; task < TaskCount; ++task )
            {
                // A full lerp gives the normalised rotation; the plain sample keeps the clip's constant.
                const float rotation = task % 2u == 0u ? std::sqrt( 0.5f ) : test::HalfSqrt;
                const Joint expected0 = { Quaternion{ 0.0f, rotation, 0.0f, rotation }, clipJoint( 0u ).translation,
                                          clipJoint( 0u ).scale };
                test::expectJointNear( expected0, out[ task ][ 0 ], PoseTolerance, "joint 0" );
                test::expectJointNear( clipJoint( 1u ), out[ task ][ 1 ], PoseTolerance, "joint 1" );
            }
        }

        TEST_F( AnimationCommandBufferTest, AFullCommandArrayDropsTheCommandAndItsTaskButKeepsTheTasksBefore )
        {
            test::TraceRecorder traces;
            // Room for 6 commands: the first task's 4 commands, plus the begin and the sample of
            // the second.
            makeBuffer( true, 6u, 4u );
            Joint kept[ 2 ] = { sentinelJoint(), sentinelJoint() };
            Joint dropped[ 2 ] = { sentinelJoint(), sentinelJoint() };
            EXPECT_NE( nullptr, writeBeginJointPoseCommand( pBuffer, &skeleton.skeleton, &skeleton.reference, false ) );
            EXPECT_NE( nullptr, writeSampleJointAnimationCommand( pBuffer, clip.joint(), 0.0f ) );
            EXPECT_NE( nullptr, writeExportJointPoseToJointArrayCommand( pBuffer, kept ) );
            EXPECT_NE( nullptr, writeEndJointPoseCommand( pBuffer ) );
            // The second task has room for its begin and its sample only.
            EXPECT_NE( nullptr, writeBeginJointPoseCommand( pBuffer, &skeleton.skeleton, &skeleton.reference, false ) );
            EXPECT_NE( nullptr, writeSampleJointAnimationCommand( pBuffer, clip.joint(), 0.0f ) );
            EXPECT_EQ( nullptr, writeExportJointPoseToJointArrayCommand( pBuffer, dropped ) );
            // A writer refused for lack of room also returns null, even before its own null
            // weights would be looked at.
            EXPECT_EQ( nullptr, writeLerpJointAnimationsWithMultipleWeightsCommand( pBuffer, nullptr ) );
            EXPECT_EQ( 6u, pBuffer->commandCount );
            // The end of a task whose commands did not all fit is refused too.
            EXPECT_EQ( nullptr, writeEndJointPoseCommand( pBuffer ) );
            // Its commands are given back.
            EXPECT_EQ( 4u, pBuffer->commandCount );
            // The surviving first task is still counted and will run at the flush.
            EXPECT_EQ( 1u, pBuffer->taskCount );
            AnimationCommandBuffer::flush( pBuffer );

            test::expectJointNear( clipJoint( 0u ), kept[ 0 ], PoseTolerance, "kept task" );
            // A tolerance of 0: the dropped task must have written nothing at all.
            test::expectJointNear( sentinelJoint(), dropped[ 0 ], 0.0f, "dropped task" );
            // Exactly one trace for the full array, even though three writes were refused.
            EXPECT_EQ( 1u, traces.withPrefix( "[animation] The command buffer is full (6 commands)" ).size() );

            // After the flush the buffer takes whole tasks again.
            EXPECT_NE( nullptr, writeBeginJointPoseCommand( pBuffer, &skeleton.skeleton, &skeleton.reference, false ) );
            EXPECT_NE( nullptr, writeSampleJointAnimationCommand( pBuffer, clip.joint(), 0.0f ) );
            EXPECT_NE( nullptr, writeExportJointPoseToJointArrayCommand( pBuffer, dropped ) );
            EXPECT_NE( nullptr, writeEndJointPoseCommand( pBuffer ) );
            AnimationCommandBuffer::flush( pBuffer );
            test::expectJointNear( clipJoint( 0u ), dropped[ 0 ], PoseTolerance, "task after the flush" );
        }

        TEST_F( AnimationCommandBufferTest, ATaskDeeperThanTheWorkerStackIsStoppedWithATrace )
        {
            test::TraceRecorder traces;
            // Room for one pose of two joints.
            AnimationSystem* pSmall = AnimationSystem::create( &allocator, AnimationSystemDescription{ pTaskSystem, 96u } );
            ASSERT_NE( nullptr, pSmall );
            AnimationCommandBuffer* pSmallBuffer =
                AnimationCommandBuffer::create( pSmall, AnimationCommandBufferDescription{ false, 16u, 4u } );
            ASSERT_NE( nullptr, pSmallBuffer );
            Joint out[ 2 ] = { sentinelJoint(), sentinelJoint() };
            // With push set, the begin takes the only pose slot for the reference, so the sample
            // needs a second slot that does not exist.
            writeBeginJointPoseCommand( pSmallBuffer, &skeleton.skeleton, &skeleton.reference, true );
            writeSampleJointAnimationCommand( pSmallBuffer, clip.joint(), 0.0f );
            writeExportJointPoseToJointArrayCommand( pSmallBuffer, out );
            writeEndJointPoseCommand( pSmallBuffer );
            // A blend with nothing below the top.
            writeBeginJointPoseCommand( pSmallBuffer, &skeleton.skeleton, &skeleton.reference, true );
            writeLerpJointAnimationsCommand( pSmallBuffer, 0.5f );
            writeEndJointPoseCommand( pSmallBuffer );
            AnimationCommandBuffer::executeOnWorker( pSmallBuffer, 0u );
            // The stopped task never reaches its export, so out keeps its sentinels.
            test::expectJointNear( sentinelJoint(), out[ 0 ], 0.0f, "stopped task" );
            // Command 1 is the second command of the task, the sample written after the begin.
            EXPECT_EQ( 1u, traces.withPrefix( "[animation] Command 1 (type 1) does not fit" ).size() );

            writeBeginJointPoseCommand( pSmallBuffer, &skeleton.skeleton, &skeleton.reference, true );
            writeLerpJointAnimationsCommand( pSmallBuffer, 0.5f );
            writeEndJointPoseCommand( pSmallBuffer );
            AnimationCommandBuffer::executeOnWorker( pSmallBuffer, 0u );
            // The same stop, this time at the lerp written after the begin.
            EXPECT_EQ( 1u, traces.withPrefix( "[animation] Command 1 (type 6) does not fit" ).size() );
            AnimationCommandBuffer::destroy( pSmallBuffer );
            AnimationSystem::destroy( pSmall );
        }

        TEST_F( AnimationCommandBufferTest, WritersRefuseNullAddresses )
        {
            test::TraceRecorder traces;
            makeBuffer( false, 16u, 4u );
            Matrix44 matrix{};
            Joint joint{};
            const float weights[ 2 ] = {};
            struct Case
            {
                std::function< AnimationCommand*( AnimationCommandBuffer* ) > write;
                const char* pText;
            };
            // Each case gives one writer a null pointer and names the error trace it must leave.
            const Case cases[] = {
                { []( AnimationCommandBuffer* p ) { return writeAddJointAnimationsWithMultipleWeightsCommand( p, nullptr ); },
                  "[animation] writeAddJointAnimationsWithMultipleWeightsCommand: Invalid argument pWeights is nullptr. "
                  "Command will be ignored.\n" },
                { []( AnimationCommandBuffer* p ) { return writeLerpJointAnimationsWithMultipleWeightsCommand( p, nullptr ); },
                  "[animation] writeLerpJointAnimationsWithMultipleWeightsCommand: Invalid argument pWeights is nullptr. "
                  "Command will be ignored.\n" },
                { [ &weights ]( AnimationCommandBuffer* p ) {
                      return writeMaskedAddLerpJointAnimationsWithMultipleWeightsCommand( p, weights, nullptr );
                  },
                  "[animation] writeMaskedAddLerpJointAnimationsWithMultipleWeightsCommand: Invalid argument "
                  "pWeights/pMask is nullptr. Command will be ignored.\n" },
                { [ &matrix, &joint ]( AnimationCommandBuffer* p ) {
                      return writeExportScaleAnimationCommand( p, &matrix, nullptr, &matrix, &joint, 1u );
                  },
                  "[animation] writeExportScaleAnimationCommand: Invalid argument a matrix pointer is nullptr. Command "
                  "will be ignored.\n" },
                { []( AnimationCommandBuffer* p ) { return writeExportJointPoseToMatrixArrayCommand( p, nullptr ); },
                  "[animation] writeExportJointPoseToMatrixArrayCommand: Invalid argument pMatrices is nullptr. Command "
                  "will be ignored.\n" },
                { []( AnimationCommandBuffer* p ) {
                      return writeExportJointPoseToSkinningMatricesCommand( p, nullptr, true );
                  },
                  "[animation] writeExportJointPoseToSkinningMatricesCommand: Invalid argument pMatrices is nullptr. "
                  "Command will be ignored.\n" },
                { []( AnimationCommandBuffer* p ) { return writeExportJointPoseToJointArrayCommand( p, nullptr ); },
                  "[animation] writeExportJointPoseToJointArrayCommand: Invalid argument pJoints is nullptr. Command "
                  "will be ignored.\n" },
                { []( AnimationCommandBuffer* p ) { return writeExportLveDeltaCommand( p, nullptr ); },
                  "[animation] writeExportLveDeltaCommand: Invalid argument pLveDelta is nullptr. Command will be "
                  "ignored.\n" },
                { []( AnimationCommandBuffer* p ) { return writeExportLveStateCommand( p, nullptr ); },
                  "[animation] writeExportLveDeltaCommand: Invalid argument pLveState is nullptr. Command will be "
                  "ignored.\n" },
            };
            for( const Case& entry : cases )
            {
                // A refused writer returns null and leaves the command count at zero; the zero
                // also holds from case to case, since nothing is ever added.
                EXPECT_EQ( nullptr, entry.write( pBuffer ) ) << entry.pText;
                EXPECT_EQ( 0u, pBuffer->commandCount ) << entry.pText;
                EXPECT_TRUE( traces.contains( TraceLevel_Error, entry.pText ) ) << entry.pText;
            }
        }

        TEST_F( AnimationCommandBufferTest, RootMotionStatesDeltasAndTheirBlend )
        {
            // A looping root that walks 0.1 along x per frame, 20 frames at 30 frames per second.
            test::LveClipDescription description;
            description.frameRate = 30u;
            description.frameCount = 20u;
            description.looping = true;
            description.loopDisplacement = { 2.0f, 0.0f, 0.0f };
            description.rotationKeys = { LveRotationKey{ 0u, { 0, 0, 0, 1 }, { 0, 0, 0, 0 } },
                                         LveRotationKey{ 20u, { 0, 0, 0, 1 }, { 0, 0, 0, 0 } } };
            description.translationKeys = { LveTranslationKey{ 0u, { 0, 0, 0 }, { 0.1f, 0, 0 } },
                                            LveTranslationKey{ 20u, { 2.0f, 0, 0 }, { 0.1f, 0, 0 } } };
            test::AlignedClip root( test::encodeLveAnimation( description ) );
            // The root clip must pass validation before the buffer samples it in place.
            ASSERT_EQ( ErrorId_Ok, validateLveAnimation( root.lve(), root.size() ) );

            makeBuffer( true, 32u, 4u );
            AnimationLveOutput delta{};
            AnimationLveOutput state{};
            AnimationLveOutput wrapped{};
            AnimationLveOutput blended{};
            // Root-motion tasks open with a begin LVE command and close with an end LVE command,
            // just as pose tasks do.
            writeBeginLveCommand( pBuffer );
            // At 30 frames per second, 0.1 s to 0.2 s is frame 3 to frame 6.
            writeSampleLveAnimationCommand( pBuffer, root.lve(), 0.1f, 0.2f );
            writeExportLveDeltaCommand( pBuffer, &delta );
            writeExportLveStateCommand( pBuffer, &state );
            writeEndLveCommand( pBuffer );
            // From frame 18 to frame 21, which wraps to frame 1: the to sample gains the root at the last frame.
            writeBeginLveCommand( pBuffer );
            writeSampleLveAnimationCommand( pBuffer, root.lve(), 0.6f, 0.7f );
            writeExportLveDeltaCommand( pBuffer, &wrapped );
            writeEndLveCommand( pBuffer );
            writeBeginLveCommand( pBuffer );
            writeSampleLveAnimationCommand( pBuffer, root.lve(), 0.1f, 0.2f );
            // Two samples in one task are blended by the LVE lerp that follows: frames 3 to 6,
            // then frames 9 to 12.
            writeSampleLveAnimationCommand( pBuffer, root.lve(), 0.3f, 0.4f );
            writeLerpLveCommand( pBuffer, 0.5f );
            writeExportLveStateCommand( pBuffer, &blended );
            writeEndLveCommand( pBuffer );
            AnimationCommandBuffer::flush( pBuffer );

            RootMotionDelta reference;
            sampleRootMotionDelta( &reference, root.lve(), 0.1f, 0.2f );
            // The buffer's delta must agree with sampleRootMotionDelta over the same times.
            EXPECT_NEAR( reference.translation.x, delta.translation.values[ 0 ], PoseTolerance );
            // From frame 3 to frame 6 at 0.1 per frame is 0.3.
            EXPECT_NEAR( 0.3f, delta.translation.values[ 0 ], PoseTolerance );
            EXPECT_NEAR( 1.0f, delta.rotation.w, PoseTolerance );
            // The state is the translation at the to time: frame 6, or 0.6.
            EXPECT_NEAR( 0.6f, state.translation.values[ 0 ], PoseTolerance );
            EXPECT_NEAR( 2.0f - 1.8f, wrapped.translation.values[ 0 ], PoseTolerance );
            // The second sample ends at frame 12 (1.2), and a 0.5 lerp of the two states gives
            // 0.9.
            EXPECT_NEAR( ( 0.6f + 1.2f ) / 2.0f, blended.translation.values[ 0 ], PoseTolerance );
            EXPECT_NEAR( 1.0f, blended.rotation.w, PoseTolerance );
        }

        TEST_F( AnimationCommandBufferTest, CreationNamesItsMemoryAndFreesItWhenAnAllocationFails )
        {
            test::TraceRecorder traces;
            // Only allocations recorded after this point belong to the new buffer.
            const uint64_t before = allocator.allocations.size();
            makeBuffer( true, 8u, 2u );
            std::vector< std::string > names;
            for( uint64_t index = before; index < allocator.allocations.size(); ++index )
            {
                names.push_back( allocator.allocations[ index ].name );
            }
            // A queue-backed buffer makes these 5 allocations, in this order.
            EXPECT_EQ( ( std::vector< std::string >{ "new:AnimationCommandBuffer", "AnimationCommands", "AnimationTasks",
                                                     "new:TaskQueue", "TaskList" } ),
                       names );
            AnimationCommandBuffer::destroy( pBuffer );
            pBuffer = nullptr;
            const uint64_t live = allocator.getLiveCount();
            // Each round fails a different one of the following allocations, one further each
            // time, so every step of creation is made to fail once.
            for( int64_t fail = 0; fail < 5; ++fail )
            {
                // The allocation fail-many places past the ones already recorded is the one made
                // to fail.
                allocator.failAfter = int64_t( allocator.allocations.size() ) + fail;
                EXPECT_EQ( nullptr, AnimationCommandBuffer::create(
                                        pSystem, AnimationCommandBufferDescription{ true, 8u, 2u } ) );
                // A failed creation must free everything it had allocated before the failure.
                EXPECT_EQ( live, allocator.getLiveCount() ) << "failing allocation " << fail;
                allocator.failAfter = int64_t( allocator.allocations.size() ) + fail;
                // Animation system creation is held to the same rule under the same failures.
                EXPECT_EQ( nullptr, AnimationSystem::create( &allocator, AnimationSystemDescription{ pTaskSystem, 64u } ) );
                EXPECT_EQ( live, allocator.getLiveCount() ) << "failing system allocation " << fail;
            }
            // −1 turns failing off again, so TearDown's destroys run normally.
            allocator.failAfter = -1;
            // One trace for each of the 5 failed buffer creations. The failed system creations do
            // not add to this text's count.
            EXPECT_EQ( 5u, traces.count( "[animation] Could not create animation command buffer!\n" ) );
        }
    }  // namespace
}  // namespace quor
