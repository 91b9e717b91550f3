#pragma once

// The joint clip ("JANM"): rotation, translation and scale keys of every joint of a skeleton, quantised to 16 bits,
// in blocks of at most 63 frames whose 64-bit key masks locate a frame's two keys in constant time. Clips are read in
// place; validateJointAnimation is the only reader that trusts nothing, and the samplers trust a clip it accepted.

#include "animation/sources/global/joint_pose.h"

#include "base/sources/global/error.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    constexpr uint32_t JointAnimationResourceType = 0x4d4e414au;  // "JANM"

    enum JointAnimationPlaybackMode : uint16_t
    {
        JointAnimationPlaybackMode_Clamp = 0,
        JointAnimationPlaybackMode_Loop = 1,
        // Any other value: positions are not bounded; the caller keeps the time inside the clip.
    };

    // The clip header; all offsets are from the clip's start, little-endian.
    struct JointAnimation
    {
        uint32_t reserved0;  // written by the tools, read by nothing here
        float translationValueScale;
        float translationTangentScale;
        float scaleValueScale;
        uint32_t keyDataOffset;  // D: a block's data lies at D + its block offset
        uint32_t reserved20;
        uint16_t blockTableOffset;
        uint16_t blockCount;
        uint16_t frameRate;
        uint16_t frameCount;
        uint16_t jointCount;
        uint16_t playbackMode;
    };
    static_assert( sizeof( JointAnimation ) == 36u );
    static_assert( offsetof( JointAnimation, keyDataOffset ) == 16u &&
                   offsetof( JointAnimation, blockTableOffset ) == 24u );
    static_assert( offsetof( JointAnimation, frameRate ) == 28u && offsetof( JointAnimation, playbackMode ) == 34u );

    // One entry of the block table, blocks in frame order. A block covers the frames [firstFrame, endFrame), at most
    // 63, and also stores the keys at endFrame.
    struct JointAnimationBlock
    {
        uint32_t blockOffset;
        uint16_t firstFrame;
        uint16_t endFrame;
        uint16_t rotationTrackCount;  // animated and constant
        uint16_t animatedRotationTrackCount;
        uint16_t translationTrackCount;
        uint16_t animatedTranslationTrackCount;
        uint16_t scaleTrackCount;
        uint16_t animatedScaleTrackCount;
    };
    static_assert( sizeof( JointAnimationBlock ) == 20u );
    static_assert( offsetof( JointAnimationBlock, endFrame ) == 6u &&
                   offsetof( JointAnimationBlock, animatedScaleTrackCount ) == 18u );

    // Dequantisation: rotation values are i16 x the float with bits 0x38000001 (one unit above 2^-15), rotation and
    // scale tangents i16 x 2^-17; translation and scale values use the clip's scales. Tangents are per frame.
    constexpr float JointAnimationRotationValueScale = 3.0517582e-05f;
    constexpr float JointAnimationTangentScale = 7.62939453125e-06f;
    constexpr uint32_t JointAnimationMaxBlockFrames = 63u;

    // The runtime record of a loaded "JANM" resource: its first field points to the clip.
    struct JointAnimationResource
    {
        const JointAnimation* pData;
        uint64_t reserved;
    };
    static_assert( sizeof( JointAnimationResource ) == 16u );
    using JointAnimationHandle = const JointAnimationResource*;

    // A sample position: s = frame + fraction, in frame units.
    struct JointAnimationPosition
    {
        uint32_t frame;
        float fraction;
    };

    // 6 "corrupt data", with one "[animation] " trace naming the fault, unless: the clip is 8-byte aligned and its
    // header, block table and every block's data (with the padding between its channels) lie within size bytes; frame
    // rate, frame count and joint count are above 0 and the scales finite; the blocks run in frame order from frame 0
    // without gaps, each of 1 to 63 frames, the last ending at or after the frame count; every block lists each
    // channel's animated tracks (at most the channel's track count) with a key mask that has a key in slot 0 and one at
    // or after the block's end; every joint index is below the joint count.
    ErrorId validateJointAnimation( const JointAnimation* pClip, uint64_t size );

    // The clip position of a time in seconds by the clip's playback mode: loop wraps, clamp stops at
    // (frame count - 1) + 0.999. A negative or NaN time counts as 0.
    JointAnimationPosition getJointAnimationPosition( const JointAnimation* pClip, float time );

    // Writes each joint that has an animated or constant track in the block of the sample frame; joints of the
    // reference lists keep their values. With a capacity below the clip's joint count: zero-fills capacity joints
    // and does nothing else.
    void sampleJointAnimationToJoints( Joint* pJoints, uint32_t jointCapacity, const JointAnimation* pClip,
                                       float time );
    // As sampleJointAnimationToJoints, and joints of the reference lists take the reference pose's values. With a
    // capacity below the clip's joint count: copies the first min( capacity, reference joint count ) reference joints.
    void sampleJointAnimationToJointsWithReference( Joint* pJoints, uint32_t jointCapacity, const JointAnimation* pClip,
                                                    const ReferencePose& reference, float time );
    // The pose-block form of the command interpreter: samples at the position into a pose of the clip's joint
    // count; with a reference (may be null) joints of the reference lists take its values where it has that joint.
    void sampleJointAnimationToPose( const JointPose& pose, const JointAnimation* pClip,
                                     const ReferencePose* pReference, JointAnimationPosition position );

    // Zeroes count weights; when count covers the clip's joints, joints with an animated rotation or translation
    // track in any block get 1.0.
    void buildJointAnimationMask( float* pWeights, uint32_t count, const JointAnimation* pClip );
}  // namespace quor
