#pragma once

// The root-motion clip ("LANM"): float keys of a character root's rotation and translation, so that the character
// can be moved by what its animation does. Read in place; validateLveAnimation is the only reader that trusts nothing.

#include "base/sources/global/error.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    constexpr uint32_t LveAnimationResourceType = 0x4d4e414cu;  // "LANM"

    constexpr uint8_t LveAnimationFlag_Looping = 1u;

    // The clip header; offsets are from the clip's start, little-endian.
    struct LveAnimation
    {
        uint32_t reserved0;  // written by the tools, read by nothing here
        uint32_t rotationKeyOffset;
        uint32_t rotationKeyCount;
        uint32_t translationKeyOffset;
        uint32_t translationKeyCount;
        float loopDisplacement[ 3 ];  // root translation gained over one pass of the clip
        uint16_t frameRate;
        uint16_t frameCount;
        uint8_t flags;
    };
    static_assert( offsetof( LveAnimation, loopDisplacement ) == 20u && offsetof( LveAnimation, frameRate ) == 32u );
    static_assert( offsetof( LveAnimation, flags ) == 36u );
    constexpr uint32_t LveAnimationHeaderSize = 37u;

    struct LveRotationKey
    {
        uint32_t frame;
        float value[ 4 ];
        float tangent[ 4 ];
    };
    static_assert( sizeof( LveRotationKey ) == 36u );

    struct LveTranslationKey
    {
        uint32_t frame;
        float value[ 3 ];
        float tangent[ 3 ];
    };
    static_assert( sizeof( LveTranslationKey ) == 28u );

    // The runtime record of a loaded "LANM" resource: its field points to the clip.
    struct LveAnimationResource
    {
        const LveAnimation* pData;
    };
    static_assert( sizeof( LveAnimationResource ) == 8u );
    using LveAnimationHandle = const LveAnimationResource*;

    struct RootMotionDelta
    {
        Quaternion rotation;
        Vector3 translation;
    };

    // 6 "corrupt data", with one "[animation] " trace naming the fault, unless: the clip is 8-byte aligned, its
    // header and both key arrays (4-byte aligned) lie within size bytes; frame rate and frame count are above 0;
    // each key array starts at frame 0, ascends and ends at or after the frame count; every float is finite.
    ErrorId validateLveAnimation( const LveAnimation* pClip, uint64_t size );

    // The root's rotation (normalised) and translation at fmod( frame rate x time, frame count ).
    void sampleLveAnimationAtTime( Quaternion* pRotation, Vector3* pTranslation, const LveAnimation* pClip,
                                   float time );

    // The positions of a time pair: a looping clip wraps both, a clamped clip stops the to position at
    // (frame count - 1) + 0.999. False when the clip is clamped and the from time lies at or past its end: then
    // there is no motion (identity rotation, zero translation).
    bool getLveAnimationPositions( float* pFrom, float* pTo, const LveAnimation* pClip, float fromTime, float toTime );

    // The root's rotation and translation at a position in frames (from getLveAnimationPositions).
    void sampleLveAnimationAtPosition( Quaternion* pRotation, Vector3* pTranslation, const LveAnimation* pClip,
                                       float position );

    // The root's motion from one time to another, in the clip's own space: rotation = to x conj( from ), translation
    // = to - from, plus the loop displacement when a looping position wrapped while time went forward (from <= to).
    void sampleRootMotionDelta( RootMotionDelta* pDelta, const LveAnimation* pClip, float fromTime, float toTime );
}  // namespace quor
