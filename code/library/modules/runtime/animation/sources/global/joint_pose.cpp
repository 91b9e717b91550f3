/*
 * Lays a structure-of-arrays pose over a caller's raw block and blends two arrays of 48-byte joint
 * records. makeJointPose only computes three pointers into the block and allocates nothing.
 * lerpJointArrays and lerpJointArraysWithWeights both run the same per-joint blend in lerpJoint:
 * the first with one weight for every joint, the second with a weight read per joint.
 */
#include "animation/sources/global/joint_pose.h"

#include "math/sources/global/quaternion_ops.h"

namespace quor
{
    JointPose makeJointPose( void* pBlock, uint32_t jointCount )
    {
        uint8_t* pBytes = static_cast< uint8_t* >( pBlock );
        // Each of the three arrays takes 16 bytes per joint. For 3 joints, translations start at
        // byte 48 and scales at byte 96. Widening to size_t before multiplying keeps a large
        // jointCount from wrapping in 32 bits.
        return JointPose{ reinterpret_cast< Quaternion* >( pBytes ),
                          reinterpret_cast< Vector3* >( pBytes + size_t( jointCount ) * 16u ),
                          reinterpret_cast< Vector3* >( pBytes + size_t( jointCount ) * 32u ) };
    }

    namespace
    {
        Vector3 lerpXyz( const Vector3& a, const Vector3& b, float t )
        {
            // Only x, y and z are blended; the fourth lane is copied from a unchanged.
            return Vector3{ a.x + ( b.x - a.x ) * t, a.y + ( b.y - a.y ) * t, a.z + ( b.z - a.z ) * t, a.unused };
        }

        void lerpJoint( Joint& out, const Joint& a, const Joint& b, float t )
        {
            Quaternion to = b.rotation;
            // The shorter arc: q and -q are the same rotation.
            if( dot( a.rotation, to ) < 0.0f )
            {
                // Negating every component leaves the rotation the same but puts to in the same
                // hemisphere as from, so the lerp below takes the shorter way round.
                to = Quaternion{ -to.x, -to.y, -to.z, -to.w };
            }
            const Quaternion& from = a.rotation;
            // Component-wise lerp, then normalize. At t = 0.5 between identity (0, 0, 0, 1) and a
            // quarter turn (0, 0.7071, 0, 0.7071), the sum is (0, 0.3536, 0, 0.8536) with length
            // about 0.924, which normalises to (0, 0.3827, 0, 0.9239), an eighth turn.
            const Quaternion rotation =
                normalize( Quaternion{ from.x + ( to.x - from.x ) * t, from.y + ( to.y - from.y ) * t,
                                       from.z + ( to.z - from.z ) * t, from.w + ( to.w - from.w ) * t } );
            const Vector3 translation = lerpXyz( a.translation, b.translation, t );
            const Vector3 scale = lerpXyz( a.scale, b.scale, t );
            // All three results are built in locals from a and b before any store, so out may be
            // the same record as a or b.
            out.rotation = rotation;
            out.translation = translation;
            out.scale = scale;
        }
    }  // namespace

    void lerpJointArrays( Joint* pOut, const Joint* pA, const Joint* pB, float t, uint32_t count )
    {
        for( uint32_t index = 0u; index < count; ++index )
        {
            lerpJoint( pOut[ index ], pA[ index ], pB[ index ], t );
        }
    }

    void lerpJointArraysWithWeights( Joint* pOut, const Joint* pA, const Joint* pB, const float* pWeights,
                                     uint32_t count )
    {
        for( uint32_t index = 0u; index < count; ++index )
        {
            lerpJoint( pOut[ index ], pA[ index ], pB[ index ], pWeights[ index ] );
        }
    }
}  // namespace quor
