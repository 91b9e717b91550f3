#pragma once

// Poses of a skeleton's joints: the 48-byte joint record of the array forms, the structure-of-arrays pose block of the
// pose stacks, the skeleton and the reference pose that supplies what a clip does not animate, and the blends of two
// joint arrays.

#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // A joint record: rotation (x, y, z, w), translation and scale, each 16 bytes.
    struct alignas( 16 ) Joint
    {
        Quaternion rotation;
        Vector3 translation;
        Vector3 scale;
    };
    static_assert( sizeof( Joint ) == 48u && alignof( Joint ) == 16u );
    static_assert( offsetof( Joint, translation ) == 16u && offsetof( Joint, scale ) == 32u );

    // A pose of n joints over one block of 48 x n bytes: n rotations, then n translations, then n scales. The pose
    // does not own the block.
    struct JointPose
    {
        Quaternion* pRotations;
        Vector3* pTranslations;
        Vector3* pScales;
    };

    // The block must be 16-byte aligned and hold jointPoseSize( jointCount ) bytes.
    JointPose makeJointPose( void* pBlock, uint32_t jointCount );
    constexpr size_t jointPoseSize( uint32_t jointCount )
    {
        return size_t( jointCount ) * 48u;
    }

    // Joint 0 is the root; every other joint's parent has a smaller index.
    struct Skeleton
    {
        uint32_t jointCount;
        const uint16_t* pParentIndices;
        const Matrix44* pInverseBindMatrices;
    };

    // A pose block of the skeleton's joints (as JointPose) and its joint count: the values a clip leaves to it.
    struct ReferencePose
    {
        const void* pPose;
        uint32_t jointCount;
    };

    inline const Quaternion* getReferenceRotations( const ReferencePose& reference )
    {
        return static_cast< const Quaternion* >( reference.pPose );
    }
    inline const Vector3* getReferenceTranslations( const ReferencePose& reference )
    {
        return reinterpret_cast< const Vector3* >( static_cast< const uint8_t* >( reference.pPose ) +
                                                   size_t( reference.jointCount ) * 16u );
    }
    inline const Vector3* getReferenceScales( const ReferencePose& reference )
    {
        return reinterpret_cast< const Vector3* >( static_cast< const uint8_t* >( reference.pPose ) +
                                                   size_t( reference.jointCount ) * 32u );
    }

    // out = a + (b - a) t per joint; b's rotation is negated first when dot( a, b ) < 0, and the rotation is
    // normalised (exactly). out may be a or b.
    void lerpJointArrays( Joint* pOut, const Joint* pA, const Joint* pB, float t, uint32_t count );
    // As lerpJointArrays with t = pWeights[ joint ].
    void lerpJointArraysWithWeights( Joint* pOut, const Joint* pA, const Joint* pB, const float* pWeights,
                                     uint32_t count );
}  // namespace quor
