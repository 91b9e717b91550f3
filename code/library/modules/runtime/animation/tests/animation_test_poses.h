#pragma once

// A two-joint skeleton with its reference pose and a clip of constant tracks, shared by the command buffer and graph
// player tests: constant tracks give poses whose expected values need no curve.

#include "animation/sources/global/joint_animation.h"
#include "animation/sources/global/joint_pose.h"

#include "animation/tests/clip_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quor::test
{
    constexpr float HalfSqrt = 23170.0f * JointAnimationRotationValueScale;  // the i16 rotation nearest 0.7071

    inline ChannelKeys constantKeys( std::array< int16_t, 4 > value )
    {
        ChannelKeys keys;
        keys.kind = ChannelKeys::Constant;
        keys.constant = value;
        return keys;
    }

    // Joint 0: a quarter turn about y (not normalised), translation (1, 0, 0), scale 1. Joint 1: the reference
    // rotation and scale, translation (0, 2, 0). Translations at 1/1024, scales at 1/8192 per unit.
    inline JointClipDescription constantClipDescription( uint32_t jointCount = 2u )
    {
        JointClipDescription clip;
        clip.frameRate = 30u;
        clip.frameCount = 4u;
        clip.blockFrames = 4u;
        clip.joints.resize( jointCount );
        clip.joints[ 0 ] = { constantKeys( { 0, 23170, 0, 23170 } ), constantKeys( { 1024, 0, 0, 0 } ),
                             constantKeys( { 8192, 8192, 8192, 0 } ) };
        clip.joints[ 1 ] = { ChannelKeys{}, constantKeys( { 0, 2048, 0, 0 } ), ChannelKeys{} };
        return clip;
    }

    // Parent of joint 1 is joint 0; the reference pose: identity rotations, joint 1 one unit up, unit scales.
    struct TwoJointSkeleton
    {
        static constexpr uint32_t JointCount = 2u;
        alignas( 16 ) uint8_t referenceBlock[ 48u * JointCount ];
        uint16_t parents[ JointCount ] = { 0xffffu, 0u };
        Matrix44 inverseBinds[ JointCount ];
        Skeleton skeleton;
        ReferencePose reference;

        TwoJointSkeleton()
        {
            const JointPose pose = makeJointPose( referenceBlock, JointCount );
            for( uint32_t joint = 0u; joint < JointCount; ++joint )
            {
                pose.pRotations[ joint ] = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                pose.pTranslations[ joint ] = Vector3{ 0.0f, joint == 1u ? 1.0f : 0.0f, 0.0f, 0.0f };
                pose.pScales[ joint ] = Vector3{ 1.0f, 1.0f, 1.0f, 0.0f };
            }
            // The inverse model matrices of the reference pose: identity, and one unit down.
            for( uint32_t joint = 0u; joint < JointCount; ++joint )
            {
                inverseBinds[ joint ] = Matrix44{ { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } };
            }
            inverseBinds[ 1 ].rows[ 3 ].y = -1.0f;
            skeleton = Skeleton{ JointCount, parents, inverseBinds };
            reference = ReferencePose{ referenceBlock, JointCount };
        }

        Joint referenceJoint( uint32_t joint ) const
        {
            const JointPose pose = makeJointPose( const_cast< uint8_t* >( referenceBlock ), JointCount );
            return Joint{ pose.pRotations[ joint ], pose.pTranslations[ joint ], pose.pScales[ joint ] };
        }
    };

    inline void expectJointNear( const Joint& expected, const Joint& actual, float tolerance, const char* pWhat )
    {
        const float e[ 10 ] = { expected.rotation.x,    expected.rotation.y,    expected.rotation.z,
                                expected.rotation.w,    expected.translation.x, expected.translation.y,
                                expected.translation.z, expected.scale.x,       expected.scale.y,
                                expected.scale.z };
        const float a[ 10 ] = { actual.rotation.x,    actual.rotation.y,    actual.rotation.z,
                                actual.rotation.w,    actual.translation.x, actual.translation.y,
                                actual.translation.z, actual.scale.x,       actual.scale.y,
                                actual.scale.z };
        for( uint32_t index = 0u; index < 10u; ++index )
        {
            EXPECT_NEAR( e[ index ], a[ index ], tolerance ) << pWhat << ", component " << index;
        }
    }
}  // namespace quor::test
