#pragma once

// What the two clip readers share: frame positions kept where float-to-integer conversion is defined, the Hermite
// basis between two keys, and the refusal of a clip at load.

#include "base/sources/global/error.h"
#include "base/sources/global/trace.h"

#include <cstdint>

namespace quor
{
    // Past 2^32 frames a float position has no fraction left; stopping there keeps the conversion to a frame defined.
    // A negative or NaN position counts as 0.
    inline float toFramePosition( float position )
    {
        constexpr float LargestPosition = 4294967040.0f;
        if( !( position > 0.0f ) )
        {
            return 0.0f;
        }
        return position > LargestPosition ? LargestPosition : position;
    }

    // The cubic Hermite weights at u in [0, 1] of the previous and next values and tangents; tangents are per frame,
    // so their weights carry the key interval in frames.
    struct HermiteWeights
    {
        float previousValue;
        float previousTangent;
        float nextValue;
        float nextTangent;
    };

    inline HermiteWeights getHermiteWeights( float u, float interval )
    {
        const float u2 = u * u;
        const float u3 = u2 * u;
        return HermiteWeights{ 2.0f * u3 - 3.0f * u2 + 1.0f, ( u3 - 2.0f * u2 + u ) * interval, -2.0f * u3 + 3.0f * u2,
                               ( u3 - u2 ) * interval };
    }

    inline float evaluateHermite( const HermiteWeights& weights, float previousValue, float previousTangent,
                                  float nextValue, float nextTangent )
    {
        return weights.previousValue * previousValue + weights.previousTangent * previousTangent +
               weights.nextValue * nextValue + weights.nextTangent * nextTangent;
    }

    // Clips lie 8-byte aligned in resource memory; their padding is laid out by address.
    inline bool isClipAligned( const void* pClip )
    {
        return pClip != nullptr && ( reinterpret_cast< uintptr_t >( pClip ) & 7u ) == 0u;
    }

    inline ErrorId refuseClip( const char* pKind, const char* pFault )
    {
        traceError( "[animation] Refused %s clip: %s\n", pKind, pFault );
        return ErrorId_CorruptData;
    }
}  // namespace quor
