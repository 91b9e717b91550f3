/*
 * Tests the joint animation runtime against clips built by the test encoder: validation, playback
 * position, sampling into joint arrays, into arrays with a reference pose and into pose blocks,
 * and mask building. Most tests encode twoJointClip, wrap it in an AlignedClip and call the
 * runtime. Because keys lie on straight lines whose tangents match, the expected values come from
 * closed forms rather than a Hermite evaluator. Output joints start as Sentinel so untouched
 * fields show up. The validation test damages one header, table or block field of a good clip at a
 * time and expects ErrorId_CorruptData with a logged refusal.
 */
#include "animation/sources/global/joint_animation.h"

#include "animation/tests/clip_encoder.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace quor
{
    namespace
    {
        // Turns stored 16-bit rotation components into the floats the sampler returns.
        constexpr float RotationUnit = JointAnimationRotationValueScale;

        // Keys that follow straight lines, with tangents of the same slope: the Hermite curve between any two of
        // them is that line, so that expected values need no curve of their own.
        std::array< int16_t, 8 > lineKey( uint32_t frame, std::array< int16_t, 4 > base, std::array< int16_t, 4 > slope,
                                          std::array< int16_t, 4 > tangent, uint32_t components )
        {
            // Only the first `components` values and tangents are set; the other slots stay zero,
            // as the encoder ignores them.
            std::array< int16_t, 8 > key = {};
            for( uint32_t component = 0u; component < components; ++component )
            {
                // Computed in int32 and then narrowed, so callers must keep values within int16.
                // For example, rotation y at frame 10 is 2000 * 10 = 20000.
                key[ component ] = int16_t( base[ component ] + slope[ component ] * int32_t( frame ) );
                // Tangents follow the values directly, in slots 3 to 5 for three-component
                // channels.
                key[ components + component ] = tangent[ component ];
            }
            return key;
        }

        test::ChannelKeys keyed( const std::vector< uint16_t >& frames, std::array< int16_t, 4 > base,
                                 std::array< int16_t, 4 > slope, std::array< int16_t, 4 > tangent, uint32_t components )
        {
            test::ChannelKeys keys;
            keys.kind = test::ChannelKeys::Animated;
            keys.keyFrames = frames;
            // One key per listed frame keeps keyFrames and keys index-matched, as the encoder
            // needs.
            for( const uint16_t frame : frames )
            {
                keys.keys.push_back( lineKey( frame, base, slope, tangent, components ) );
            }
            return keys;
        }

        test::ChannelKeys constant( std::array< int16_t, 4 > value )
        {
            test::ChannelKeys keys;
            keys.kind = test::ChannelKeys::Constant;
            keys.constant = value;
            return keys;
        }

        // Two joints over 10 frames at 32 frames per second (times are exact binary fractions), blocks of 5 frames.
        // Joint 0: a rotation keyed at frames 0, 2, 5, 7 and 10 whose y grows by 2000 units a frame (tangent 8000 at
        // 2^-17), a translation keyed on every frame (x 100 a frame, y -50 a frame, z 7), a constant scale of 1.
        // Joint 1: a constant unnormalised rotation, its translation from the reference pose, a scale x keyed at 0,
        // 5 and 10 that grows by 400 units a frame (tangent 6400).
        test::JointClipDescription twoJointClip( uint16_t playbackMode )
        {
            test::JointClipDescription clip;
            clip.frameRate = 32u;
            clip.frameCount = 10u;
            clip.playbackMode = playbackMode;
            // Frame 10 equals frameCount and is included, so the last block has a key at or after
            // its end.
            std::vector< uint16_t > everyFrame;
            for( uint16_t frame = 0u; frame <= 10u; ++frame )
            {
                everyFrame.push_back( frame );
            }
            clip.joints.push_back(
                { keyed( { 0u, 2u, 5u, 7u, 10u }, { 0, 0, 0, 30000 }, { 0, 2000, 0, 0 }, { 0, 8000, 0, 0 }, 4u ),
                  keyed( everyFrame, { 0, 0, 7, 0 }, { 100, -50, 0, 0 }, { 400, -200, 0, 0 }, 3u ),
                  constant( { 8192, 8192, 8192, 0 } ) } );
            // A default ChannelKeys has kind Reference, so joint 1's translation is left to the
            // reference pose.
            clip.joints.push_back(
                { constant( { 0, 0, 16384, 16384 } ), test::ChannelKeys{},
                  keyed( { 0u, 5u, 10u }, { 8192, 8192, 8192, 0 }, { 400, 0, 0, 0 }, { 6400, 0, 0, 0 }, 3u ) } );
            return clip;
        }

        // What the clip holds at a sample position s (in frames).
        Joint expectedJoint0( float s )
        {
            // The expected rotation is (0, y, 0, w) divided by its length. For example, s = 0
            // gives (0, 0, 0, 1). Translation uses the value scale 1/1024, and the stored scale
            // 8192 at 1/8192 gives 1.
            const float y = 2000.0f * s * RotationUnit;
            const float w = 30000.0f * RotationUnit;
            const float length = std::sqrt( y * y + w * w );
            return Joint{ { 0.0f, y / length, 0.0f, w / length },
                          { 100.0f * s / 1024.0f, -50.0f * s / 1024.0f, 7.0f / 1024.0f, 0.0f },
                          { 1.0f, 1.0f, 1.0f, 0.0f } };
        }

        float expectedJoint1ScaleX( float s )
        {
            // For example, s = 5 gives 10192 / 8192 = 1.244140625.
            return ( 8192.0f + 400.0f * s ) / 8192.0f;
        }

        void expectNear( const Joint& expected, const Joint& actual, const std::string& context )
        {
            // Treats Joint as twelve consecutive floats, rotation then translation then scale,
            // four each; indices 7 and 11 are the fourth floats of translation and scale.
            const float* pExpected = &expected.rotation.x;
            const float* pActual = &actual.rotation.x;
            for( uint32_t index = 0u; index < 12u; ++index )
            {
                if( index == 7u || index == 11u )
                {
                    continue;  // the vectors' unused fourth floats
                }
                EXPECT_NEAR( pExpected[ index ], pActual[ index ], 2e-5f ) << context << " float " << index;
            }
        }

        // A reference pose of two joints whose values no clip key has.
        struct TwoJointReference
        {
            // Laid out as all rotations, then all translations, then all scales, four floats per
            // joint. Joint 1's rotation is (1, 0, 0, 0).
            alignas( 16 ) float block[ 24 ] = {
                0.0f,  0.0f,  0.0f,  1.0f, 1.0f,  0.0f,  0.0f,  0.0f,  // rotations
                11.0f, 12.0f, 13.0f, 0.0f, 21.0f, 22.0f, 23.0f, 0.0f,  // translations
                3.0f,  3.0f,  3.0f,  0.0f, 4.0f,  4.0f,  4.0f,  0.0f,  // scales
            };
            // The pose points into block, so the TwoJointReference must outlive it.
            ReferencePose pose() const { return ReferencePose{ block, 2u }; }
        };

        // Any 9 read back means the call left that field alone.
        const Joint Sentinel = { { 9.0f, 9.0f, 9.0f, 9.0f }, { 9.0f, 9.0f, 9.0f, 0.0f }, { 9.0f, 9.0f, 9.0f, 0.0f } };
    }  // namespace

    TEST( JointAnimation, TheEncodedClipPassesTheCheck )
    {
        const test::AlignedClip clip( test::encodeJointAnimation( twoJointClip( JointAnimationPlaybackMode_Clamp ) ) );
        EXPECT_EQ( ErrorId_Ok, validateJointAnimation( clip.joint(), clip.size() ) );
        // 10 frames in blocks of 5 gives 2 blocks, and the encoder's rounding makes the key data
        // start on a multiple of 8.
        EXPECT_EQ( 2u, clip.joint()->blockCount );
        EXPECT_EQ( 0u, clip.joint()->keyDataOffset % 8u );
    }

    TEST( JointAnimation, PositionsFollowThePlaybackMode )
    {
        struct Case
        {
            uint16_t mode;
            float time;
            uint32_t frame;
            float fraction;
        };
        const float nan = std::numeric_limits< float >::quiet_NaN();
        // At 32 frames per second, a time t is frame 32t. For example, 4.5/32 s is frame 4 at 0.5,
        // and a looped 13.25/32 s wraps by 10 frames to 3.25. Mode 7 neither clamps nor wraps, so
        // 12.5 stays frame 12 at 0.5.
        const Case cases[] = {
            { JointAnimationPlaybackMode_Clamp, 0.0f, 0u, 0.0f },
            { JointAnimationPlaybackMode_Clamp, 4.5f / 32.0f, 4u, 0.5f },
            { JointAnimationPlaybackMode_Clamp, 9.75f / 32.0f, 9u, 0.75f },
            // At and past the end: N - 1 + 0.999, not the last key.
            { JointAnimationPlaybackMode_Clamp, 10.0f / 32.0f, 9u, 0.999f },
            { JointAnimationPlaybackMode_Clamp, 1000.0f, 9u, 0.999f },
            { JointAnimationPlaybackMode_Loop, 13.25f / 32.0f, 3u, 0.25f },
            { JointAnimationPlaybackMode_Loop, 10.0f / 32.0f, 0u, 0.0f },
            { 7u, 12.5f / 32.0f, 12u, 0.5f },
            // Outside the clock: negative, NaN and endless times start at 0 or stop short of 2^32 frames.
            { JointAnimationPlaybackMode_Loop, -1.0f, 0u, 0.0f },
            { JointAnimationPlaybackMode_Clamp, nan, 0u, 0.0f },
            { JointAnimationPlaybackMode_Clamp, std::numeric_limits< float >::infinity(), 9u, 0.999f },
        };
        // A clip is encoded per case because the playback mode lives in the clip's header.
        for( const Case& entry : cases )
        {
            const test::AlignedClip clip( test::encodeJointAnimation( twoJointClip( entry.mode ) ) );
            const JointAnimationPosition position = getJointAnimationPosition( clip.joint(), entry.time );
            EXPECT_EQ( entry.frame, position.frame ) << "mode " << entry.mode << " time " << entry.time;
            EXPECT_FLOAT_EQ( entry.fraction, position.fraction ) << "mode " << entry.mode << " time " << entry.time;
        }
    }

    TEST( JointAnimation, SamplingEvaluatesTheKeysTheConstantsAndTheReferences )
    {
        const test::AlignedClip clip( test::encodeJointAnimation( twoJointClip( JointAnimationPlaybackMode_Clamp ) ) );
        ASSERT_EQ( ErrorId_Ok, validateJointAnimation( clip.joint(), clip.size() ) );
        const TwoJointReference reference;
        // On keys (u = 0), between sparse keys (interval 2 and 3), across the block boundary at 5, at the end.
        const float positions[] = { 0.0f, 1.0f, 2.0f, 3.5f, 4.75f, 5.0f, 6.25f, 8.5f, 9.5f };
        for( const float s : positions )
        {
            Joint joints[ 2 ] = { Sentinel, Sentinel };
            // Times are in seconds, so s / 32 at 32 frames per second samples frame position s.
            sampleJointAnimationToJoints( joints, 2u, clip.joint(), s / 32.0f );
            const std::string context = "position " + std::to_string( s );
            expectNear( expectedJoint0( s ), joints[ 0 ], context );
            // A constant rotation is written as stored, not normalised.
            EXPECT_FLOAT_EQ( 16384.0f * RotationUnit, joints[ 1 ].rotation.z ) << context;
            EXPECT_FLOAT_EQ( 16384.0f * RotationUnit, joints[ 1 ].rotation.w ) << context;
            EXPECT_NEAR( expectedJoint1ScaleX( s ), joints[ 1 ].scale.x, 2e-5f ) << context;
            EXPECT_FLOAT_EQ( 1.0f, joints[ 1 ].scale.y ) << context;
            // The reference list leaves the joint's translation alone ...
            EXPECT_EQ( 9.0f, joints[ 1 ].translation.x ) << context;

            // ... unless a reference pose is given.
            Joint withReference[ 2 ] = { Sentinel, Sentinel };
            sampleJointAnimationToJointsWithReference( withReference, 2u, clip.joint(), reference.pose(), s / 32.0f );
            // The reference pose must not change joint 0, whose channels are all stored in the
            // clip.
            expectNear( joints[ 0 ], withReference[ 0 ], context );
            // Joint 1's translation comes from the reference pose's second joint, (21, 22, 23).
            EXPECT_EQ( 21.0f, withReference[ 1 ].translation.x ) << context;
            EXPECT_EQ( 23.0f, withReference[ 1 ].translation.z ) << context;
            EXPECT_EQ( joints[ 1 ].scale.x, withReference[ 1 ].scale.x ) << context;

            // The pose-block form writes the same values.
            alignas( 16 ) uint8_t block[ jointPoseSize( 2u ) ] = {};
            const JointPose pose = makeJointPose( block, 2u );
            const ReferencePose referencePose = reference.pose();
            // This form takes a position rather than a time, so it is found first with
            // getJointAnimationPosition.
            sampleJointAnimationToPose( pose, clip.joint(), &referencePose,
                                        getJointAnimationPosition( clip.joint(), s / 32.0f ) );
            // Reassembled into a Joint so expectNear can compare it with the array form.
            const Joint fromPose{ pose.pRotations[ 0 ], pose.pTranslations[ 0 ], pose.pScales[ 0 ] };
            expectNear( joints[ 0 ], fromPose, context );
            EXPECT_EQ( 22.0f, pose.pTranslations[ 1 ].y ) << context;
        }
    }

    TEST( JointAnimation, ClampedLoopedAndUnboundedClipsAtTheirEnds )
    {
        const test::AlignedClip clamped(
            test::encodeJointAnimation( twoJointClip( JointAnimationPlaybackMode_Clamp ) ) );
        const test::AlignedClip looped( test::encodeJointAnimation( twoJointClip( JointAnimationPlaybackMode_Loop ) ) );
        const test::AlignedClip unbounded( test::encodeJointAnimation( twoJointClip( 2u ) ) );

        // At and past its length a clamped clip holds frame 9 at 0.999, short of the key at frame 10.
        for( const float time : { 10.0f / 32.0f, 20.0f } )
        {
            Joint joints[ 2 ];
            sampleJointAnimationToJoints( joints, 2u, clamped.joint(), time );
            expectNear( expectedJoint0( 9.999f ), joints[ 0 ], "clamped" );
            // The key at frame 10 would give x = 1000/1024; the clamped sample stays short of it.
            EXPECT_NE( 1000.0f / 1024.0f, joints[ 0 ].translation.x );
        }
        // A looping clip repeats every N / r seconds.
        for( const float time : { 0.0f, 3.5f / 32.0f, 9.75f / 32.0f } )
        {
            // Joint 1's translation is left to the reference pose: both start alike.
            Joint first[ 2 ] = { Sentinel, Sentinel };
            Joint later[ 2 ] = { Sentinel, Sentinel };
            sampleJointAnimationToJoints( first, 2u, looped.joint(), time );
            // Adds one clip length, 10 frames at 32 per second.
            sampleJointAnimationToJoints( later, 2u, looped.joint(), time + 10.0f / 32.0f );
            expectNear( first[ 0 ], later[ 0 ], "looped" );
            expectNear( first[ 1 ], later[ 1 ], "looped" );
        }
        // Unbounded: a frame inside the last block is sampled as is; one past every block takes the clip's last
        // sample instead of reading past the blocks.
        Joint joints[ 2 ];
        // Mode 2 is used here as the unbounded mode.
        sampleJointAnimationToJoints( joints, 2u, unbounded.joint(), 9.5f / 32.0f );
        expectNear( expectedJoint0( 9.5f ), joints[ 0 ], "unbounded inside" );
        sampleJointAnimationToJoints( joints, 2u, unbounded.joint(), 40.0f / 32.0f );
        expectNear( expectedJoint0( 9.999f ), joints[ 0 ], "unbounded past the blocks" );
    }

    TEST( JointAnimation, AFullBlockKeepsItsEndKeyInMaskBit63 )
    {
        // 70 frames in blocks of 63: the key at frame 63 is slot 63 of the first block and slot 0 of the second.
        test::JointClipDescription description;
        description.frameRate = 32u;
        description.frameCount = 70u;
        // Block 0 covers frames 0 to 62, and its 64-frame window reaches frame 63, so that key
        // sets bit 63. Block 1 covers 63 to 69 and holds the key at 70 as slot 7.
        description.blockFrames = 63u;
        description.joints.push_back(
            { constant( { 0, 0, 0, 32767 } ),
              keyed( { 0u, 63u, 70u }, { 0, 0, 0, 0 }, { 64, 0, 0, 0 }, { 256, 0, 0, 0 }, 3u ),
              constant( { 8192, 8192, 8192, 0 } ) } );
        const test::AlignedClip clip( test::encodeJointAnimation( description ) );
        ASSERT_EQ( ErrorId_Ok, validateJointAnimation( clip.joint(), clip.size() ) );
        for( const float s : { 0.0f, 31.5f, 62.5f, 63.0f, 66.25f, 69.5f } )
        {
            Joint joint;
            sampleJointAnimationToJoints( &joint, 1u, clip.joint(), s / 32.0f );
            // With slope 64 and value scale 1/1024, s = 66.25 gives 4240/1024 = 4.140625.
            EXPECT_NEAR( 64.0f * s / 1024.0f, joint.translation.x, 2e-5f ) << "position " << s;
        }
    }

    TEST( JointAnimation, TooSmallAnArrayIsZeroFilledOrGivenTheReference )
    {
        const test::AlignedClip clip( test::encodeJointAnimation( twoJointClip( JointAnimationPlaybackMode_Clamp ) ) );
        const TwoJointReference reference;
        Joint joints[ 2 ] = { Sentinel, Sentinel };
        // The clip has two joints but the array only one; the test expects the array to be
        // zero-filled rather than sampled.
        sampleJointAnimationToJoints( joints, 1u, clip.joint(), 0.0f );
        EXPECT_EQ( 0.0f, joints[ 0 ].rotation.w );
        EXPECT_EQ( 0.0f, joints[ 0 ].scale.z );
        EXPECT_EQ( 9.0f, joints[ 1 ].rotation.w );  // only the capacity is touched

        joints[ 0 ] = Sentinel;
        // With a reference pose the too-small array gets the reference's joint 0 instead: rotation
        // w 1, translation y 12, scale 3.
        sampleJointAnimationToJointsWithReference( joints, 1u, clip.joint(), reference.pose(), 0.0f );
        EXPECT_EQ( 1.0f, joints[ 0 ].rotation.w );
        EXPECT_EQ( 12.0f, joints[ 0 ].translation.y );
        EXPECT_EQ( 3.0f, joints[ 0 ].scale.x );
        EXPECT_EQ( 9.0f, joints[ 1 ].rotation.w );

        // A reference smaller than the capacity: only its joints are copied.
        alignas( 16 ) float singleBlock[ 12 ] = { 0.0f, 0.0f, 0.0f, 1.0f, 5.0f, 5.0f,
                                                  5.0f, 0.0f, 6.0f, 6.0f, 6.0f, 0.0f };
        const ReferencePose one{ singleBlock, 1u };
        Joint three[ 3 ] = { Sentinel, Sentinel, Sentinel };
        test::JointClipDescription wide = twoJointClip( JointAnimationPlaybackMode_Clamp );
        // Joint 1's channels are copied twice, making four clip joints, more than the capacity of
        // three.
        wide.joints.push_back( wide.joints[ 1 ] );
        wide.joints.push_back( wide.joints[ 1 ] );
        const test::AlignedClip fourJoints( test::encodeJointAnimation( wide ) );
        // The reference holds one joint and the capacity is three, so only joint 0 takes the
        // reference values (translation 5) and joint 1 keeps its sentinel.
        sampleJointAnimationToJointsWithReference( three, 3u, fourJoints.joint(), one, 0.0f );
        EXPECT_EQ( 5.0f, three[ 0 ].translation.x );
        EXPECT_EQ( 9.0f, three[ 1 ].translation.x );
    }

    TEST( JointAnimation, TheMaskMarksAnimatedRotationsAndTranslationsOnly )
    {
        const test::AlignedClip clip( test::encodeJointAnimation( twoJointClip( JointAnimationPlaybackMode_Clamp ) ) );
        float weights[ 3 ] = { 7.0f, 7.0f, 7.0f };
        buildJointAnimationMask( weights, 3u, clip.joint() );
        EXPECT_EQ( 1.0f, weights[ 0 ] );  // animated rotation and translation
        EXPECT_EQ( 0.0f, weights[ 1 ] );  // constant rotation, reference translation, animated scale
        EXPECT_EQ( 0.0f, weights[ 2 ] );
        float one = 7.0f;
        // A capacity of 1 is smaller than the clip's two joints, so even the animated joint 0 gets
        // 0.
        buildJointAnimationMask( &one, 1u, clip.joint() );
        EXPECT_EQ( 0.0f, one );
    }

    TEST( JointAnimation, TheCheckRefusesBrokenClipsWithATrace )
    {
        const std::vector< uint8_t > good =
            test::encodeJointAnimation( twoJointClip( JointAnimationPlaybackMode_Clamp ) );
        const test::AlignedClip reference( good );
        // Adds block 0's offset, read from the first table entry at byte 36, to give the start of
        // block 0's first rotation mask.
        const size_t firstBlockData = reference.joint()->keyDataOffset + reference.get< uint32_t >( 36u );
        struct Case
        {
            const char* pName;
            std::function< void( test::AlignedClip& ) > damage;
            size_t size;  // 0: the clip's own
        };
        // Offsets follow the encoder. 56 is entry 1's block offset and 60 its first frame, so 6
        // leaves frame 5 uncovered. 46 is entry 0's animated-rotation count, and 3 exceeds its
        // total of 2. 35 bytes is shorter than the 36-byte header. firstBlockData + 8 is the joint
        // index of the only rotation track, and 2 lies outside the two joints.
        const Case cases[] = {
            { "no frame rate", []( test::AlignedClip& clip ) { clip.put< uint16_t >( 28u, 0u ); }, 0u },
            { "no frames", []( test::AlignedClip& clip ) { clip.put< uint16_t >( 30u, 0u ); }, 0u },
            { "no joints", []( test::AlignedClip& clip ) { clip.put< uint16_t >( 32u, 0u ); }, 0u },
            { "no blocks", []( test::AlignedClip& clip ) { clip.put< uint16_t >( 26u, 0u ); }, 0u },
            { "NaN scale", []( test::AlignedClip& clip ) { clip.put( 4u, std::numeric_limits< float >::quiet_NaN() ); },
              0u },
            { "block table past the end", []( test::AlignedClip& clip ) { clip.put< uint16_t >( 24u, 0xfff0u ); }, 0u },
            { "block data past the end", []( test::AlignedClip& clip ) { clip.put< uint32_t >( 56u, 0x10000u ); }, 0u },
            { "cut short", []( test::AlignedClip& ) {}, good.size() / 2u },
            { "header only", []( test::AlignedClip& ) {}, 35u },
            { "gap between blocks", []( test::AlignedClip& clip ) { clip.put< uint16_t >( 60u, 6u ); }, 0u },
            { "block of 64 frames",
              []( test::AlignedClip& clip )
              {
                  // Entry 0's end (byte 42) and entry 1's frames (bytes 60 and 62) move together,
                  // so the blocks stay contiguous while block 0 spans 64 frames.
                  clip.put< uint16_t >( 42u, 64u );
                  clip.put< uint16_t >( 60u, 64u );
                  clip.put< uint16_t >( 62u, 65u );
              },
              0u },
            { "blocks end before the last frame", []( test::AlignedClip& clip ) { clip.put< uint16_t >( 30u, 11u ); },
              0u },
            { "more animated rotations than rotations",
              []( test::AlignedClip& clip ) { clip.put< uint16_t >( 46u, 3u ); }, 0u },
            { "no key at the block's first frame",
              [ = ]( test::AlignedClip& clip )
              { clip.put( firstBlockData, clip.get< uint64_t >( firstBlockData ) & ~uint64_t( 1u ) ); },
              0u },
            { "no key at or after the block's end",
              [ = ]( test::AlignedClip& clip )
              {
                  // Slots 0, 2, 5, 7, 10 become 0 to 4: as many keys, none at or after slot 5.
                  clip.put( firstBlockData, uint64_t( 0x1fu ) );
              },
              0u },
            { "joint outside the clip",
              [ = ]( test::AlignedClip& clip ) { clip.put< uint16_t >( firstBlockData + 8u, 2u ); }, 0u },
        };
        for( const Case& entry : cases )
        {
            // Each case damages a fresh copy of the good clip, so only one field is wrong at a
            // time.
            test::AlignedClip clip( good );
            entry.damage( clip );
            ErrorId error = ErrorId_Ok;
            // The log is captured so the refusal message can be checked along with the error.
            const std::string output = test::captureOutput(
                [ & ]
                { error = validateJointAnimation( clip.joint(), entry.size != 0u ? entry.size : clip.size() ); } );
            EXPECT_EQ( ErrorId_CorruptData, error ) << entry.pName;
            EXPECT_TRUE( test::contains( output, "[animation] Refused joint animation clip: " ) ) << entry.pName;
        }

        // A clip that does not lie on an 8-byte boundary would pad its channels differently.
        std::vector< uint64_t > words( good.size() / 8u + 2u, 0u );
        // Offsetting by 4 bytes into 8-byte words places the clip 4 bytes past an 8-byte boundary.
        uint8_t* pShifted = reinterpret_cast< uint8_t* >( words.data() ) + 4u;
        std::memcpy( pShifted, good.data(), good.size() );
        test::captureOutput(
            [ & ]
            {
                EXPECT_EQ(
                    ErrorId_CorruptData,
                    validateJointAnimation( reinterpret_cast< const JointAnimation* >( pShifted ), good.size() ) );
            } );
        // A null clip must be refused even when a size is given.
        test::captureOutput( [] { EXPECT_EQ( ErrorId_CorruptData, validateJointAnimation( nullptr, 64u ) ); } );
    }
}  // namespace quor
