// Animation clips from untrusted bytes, as a loaded resource holds them in place: the first byte chooses the reader
// (even: a joint clip, odd: a root-motion clip), the rest is the clip, copied to an allocation of exactly its size.
// A clip that passes the load check is sampled as the runtime would, at times inside, at the ends of and far outside
// the clip; nothing may read outside the clip or the poses it writes.
#include "animation/sources/global/joint_animation.h"
#include "animation/sources/global/lve_animation.h"

#include "base/sources/global/trace.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}

    const float SampleTimes[] = { 0.0f,
                                  0.01f,
                                  0.1f,
                                  0.3337f,
                                  1.0f,
                                  2.5f,
                                  1000.0f,
                                  1e30f,
                                  -1.0f,
                                  std::numeric_limits< float >::quiet_NaN(),
                                  std::numeric_limits< float >::infinity() };

    float sum( const float* pValues, size_t count )
    {
        float total = 0.0f;
        for( size_t index = 0u; index < count; ++index )
        {
            total += pValues[ index ];
        }
        return total;
    }

    float sampleJointClip( const quor::JointAnimation* pClip )
    {
        using namespace quor;
        const uint32_t jointCount = pClip->jointCount;
        // Exact sizes, so that a write past the clip's joints is caught.
        std::vector< Joint > joints( jointCount );
        std::vector< Joint > referenceJoints( jointCount );
        std::vector< float > referenceBlock( size_t( jointCount ) * 12u, 0.5f );
        std::vector< float > poseBlock( size_t( jointCount ) * 12u, 0.0f );
        std::vector< float > weights( jointCount );
        // A reference of half the joints: reference lists may name joints it does not have.
        const ReferencePose reference{ referenceBlock.data(), ( jointCount + 1u ) / 2u };
        const JointPose pose = makeJointPose( poseBlock.data(), jointCount );
        float total = 0.0f;
        for( const float time : SampleTimes )
        {
            sampleJointAnimationToJoints( joints.data(), jointCount, pClip, time );
            sampleJointAnimationToJointsWithReference( referenceJoints.data(), jointCount, pClip, reference, time );
            sampleJointAnimationToPose( pose, pClip, &reference, getJointAnimationPosition( pClip, time ) );
            total += joints[ 0 ].translation.x + referenceJoints[ jointCount - 1u ].rotation.w;
        }
        // Positions the interpreter might hand over itself, past every block.
        sampleJointAnimationToPose( pose, pClip, nullptr, JointAnimationPosition{ 0xffffffffu, 0.5f } );
        sampleJointAnimationToJoints( joints.data(), jointCount - 1u, pClip, 0.0f );
        buildJointAnimationMask( weights.data(), jointCount, pClip );
        return total + sum( weights.data(), weights.size() ) + sum( poseBlock.data(), poseBlock.size() );
    }

    float sampleLveClip( const quor::LveAnimation* pClip )
    {
        using namespace quor;
        float total = 0.0f;
        for( const float from : SampleTimes )
        {
            for( const float to : SampleTimes )
            {
                RootMotionDelta delta;
                sampleRootMotionDelta( &delta, pClip, from, to );
                total += delta.translation.z + delta.rotation.w;
            }
            Quaternion rotation;
            Vector3 translation;
            sampleLveAnimationAtTime( &rotation, &translation, pClip, from );
            sampleLveAnimationAtPosition( &rotation, &translation, pClip, from );
            total += rotation.x + translation.y;
        }
        return total;
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    setTraceCallback( &ignoreTrace, nullptr );
    if( size < 1u )
    {
        return 0;
    }
    const bool isJointClip = ( pData[ 0 ] & 1u ) == 0u;
    const size_t clipSize = size - 1u;
    // malloc's blocks are 8-byte aligned, as clips lie in resource memory.
    void* pClip = malloc( clipSize != 0u ? clipSize : 1u );
    if( pClip == nullptr )
    {
        return 0;
    }
    memcpy( pClip, pData + 1u, clipSize );
    float total = 0.0f;
    if( isJointClip )
    {
        const JointAnimation* pJointClip = static_cast< const JointAnimation* >( pClip );
        if( validateJointAnimation( pJointClip, clipSize ) == ErrorId_Ok )
        {
            total = sampleJointClip( pJointClip );
        }
    }
    else
    {
        const LveAnimation* pLveClip = static_cast< const LveAnimation* >( pClip );
        if( validateLveAnimation( pLveClip, clipSize ) == ErrorId_Ok )
        {
            total = sampleLveClip( pLveClip );
        }
    }
    // Keeps the reads.
    uint32_t bits;
    memcpy( &bits, &total, sizeof( bits ) );
    asm volatile( "" : : "r"( bits ) : "memory" );
    free( pClip );
    return 0;
}
