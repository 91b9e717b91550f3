/*
 * Checks the joint blending helpers and the layout of a pose block. The first test blends
 * two-joint arrays with one weight for all joints and with one weight per joint. It checks that
 * rotations take the shorter arc and come out unit length, while translation and scale blend
 * linearly. The second test checks where the three arrays start in a block for three joints, and
 * that a reference pose over the same block finds the same arrays.
 */
#include "animation/sources/global/joint_pose.h"

#include <gtest/gtest.h>

namespace quor
{
    TEST( JointPose, BlendsTakeTheShorterArcAndNormalise )
    {
        // The square root of one half: y and w of a quarter turn about y.
        const float half = 0.70710677f;
        // b's rotation is the quarter turn about y written with the opposite sign: the blend must not take the long
        // way round through the opposite rotation.
        const Joint a[ 2 ] = { { { 0.0f, 0.0f, 0.0f, 1.0f }, { 0.0f, 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 1.0f, 0.0f } },
                               { { 0.0f, 0.0f, 0.0f, 1.0f }, { 2.0f, 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 1.0f, 0.0f } } };
        const Joint b[ 2 ] = {
            { { 0.0f, -half, 0.0f, -half }, { 10.0f, -4.0f, 0.0f, 0.0f }, { 3.0f, 1.0f, 1.0f, 0.0f } },
            { { 0.0f, -half, 0.0f, -half }, { 4.0f, 0.0f, 0.0f, 0.0f }, { 1.0f, 1.0f, 1.0f, 0.0f } } };
        struct Case
        {
            float t;
            float y;  // of the rotation
            float w;
            float translationX;
            float scaleX;
        };
        const Case cases[] = {
            { 0.0f, 0.0f, 1.0f, 0.0f, 1.0f },
            { 0.5f, 0.38268343f, 0.92387953f, 5.0f, 2.0f },  // the eighth turn
            { 1.0f, half, half, 10.0f, 3.0f },
        };
        for( const Case& entry : cases )
        {
            Joint out[ 2 ];
            lerpJointArrays( out, a, b, entry.t, 2u );
            EXPECT_NEAR( entry.y, out[ 0 ].rotation.y, 1e-6f ) << entry.t;
            EXPECT_NEAR( entry.w, out[ 0 ].rotation.w, 1e-6f ) << entry.t;
            EXPECT_FLOAT_EQ( entry.translationX, out[ 0 ].translation.x ) << entry.t;
            EXPECT_FLOAT_EQ( entry.scaleX, out[ 0 ].scale.x ) << entry.t;
        }

        // One weight per joint; the output may be an input.
        const float weights[ 2 ] = { 0.0f, 0.5f };
        Joint inPlace[ 2 ] = { a[ 0 ], a[ 1 ] };
        // Joint 0 has weight 0 and keeps a[0] exactly. Joint 1 blends at 0.5: translation x (2 +
        // 4) / 2 = 3, and the eighth-turn y.
        lerpJointArraysWithWeights( inPlace, inPlace, b, weights, 2u );
        EXPECT_EQ( 1.0f, inPlace[ 0 ].rotation.w );
        EXPECT_EQ( 0.0f, inPlace[ 0 ].translation.x );
        EXPECT_NEAR( 0.38268343f, inPlace[ 1 ].rotation.y, 1e-6f );
        EXPECT_FLOAT_EQ( 3.0f, inPlace[ 1 ].translation.x );
    }

    TEST( JointPose, APoseBlockHoldsRotationsThenTranslationsThenScales )
    {
        alignas( 16 ) uint8_t block[ jointPoseSize( 3u ) ];
        const JointPose pose = makeJointPose( block, 3u );
        // With three joints, rotations start at 0, translations after three 16-byte entries at 48,
        // and scales after three more at 96.
        EXPECT_EQ( static_cast< void* >( block ), static_cast< void* >( pose.pRotations ) );
        EXPECT_EQ( static_cast< void* >( block + 48u ), static_cast< void* >( pose.pTranslations ) );
        EXPECT_EQ( static_cast< void* >( block + 96u ), static_cast< void* >( pose.pScales ) );
        // A reference pose over the same block must find the same arrays as the pose made from it.
        const ReferencePose reference{ block, 3u };
        EXPECT_EQ( static_cast< const void* >( pose.pScales ),
                   static_cast< const void* >( getReferenceScales( reference ) ) );
        EXPECT_EQ( static_cast< const void* >( pose.pTranslations ),
                   static_cast< const void* >( getReferenceTranslations( reference ) ) );
    }
}  // namespace quor
