/*
 * Classifies floats by their IEEE 754 single-precision bit pattern, which is copied into an
 * integer, so no floating-point comparison is involved. It also wraps the processor's SSE
 * reciprocal and reciprocal square-root estimates, which fall back to exact division when SSE is
 * not available. clampVector2ToUnitLength is built on the square-root estimate.
 */
#include "math/sources/global/scalar.h"

#include <cstring>

#if defined( __SSE__ )
#include <xmmintrin.h>
#endif

namespace quor
{
    namespace
    {
        // Single-precision layout: the sign is bit 31, the biased exponent is bits 23 to 30, and
        // the mantissa is bits 0 to 22.
        constexpr uint32_t SignMask = 0x80000000u;
        constexpr uint32_t ExponentMask = 0x7f800000u;
        constexpr uint32_t MantissaMask = 0x007fffffu;

        uint32_t bitsOf( float value )
        {
            uint32_t bits;
            // memcpy reads the representation without breaking strict aliasing, as a pointer cast
            // would.
            std::memcpy( &bits, &value, sizeof( bits ) );
            return bits;
        }
    }

    bool isNan( float value )
    {
        const uint32_t bits = bitsOf( value );
        // Both tests are needed: an all-ones exponent with a zero mantissa is an infinity, not a
        // NaN.
        return ( bits & ExponentMask ) == ExponentMask && ( bits & MantissaMask ) != 0u;
    }

    bool isPositiveInfinity( float value )
    {
        return bitsOf( value ) == ExponentMask;
    }

    bool isNegativeInfinity( float value )
    {
        return bitsOf( value ) == ( SignMask | ExponentMask );
    }

    bool isPositiveZero( float value )
    {
        return bitsOf( value ) == 0u;
    }

    bool isNegativeZero( float value )
    {
        return bitsOf( value ) == SignMask;
    }

    bool isNormal( float value )
    {
        // After the shift the biased exponent is 0 to 255. 0 means zero or denormal, and 255 means
        // infinity or NaN.
        const uint32_t exponent = ( bitsOf( value ) & ExponentMask ) >> 23;
        return exponent >= 1u && exponent <= 254u;
    }

    float makeSignalingNan()
    {
        // Mantissa 1 leaves the top mantissa bit (the quiet bit) clear, which makes the NaN
        // signalling.
        const uint32_t bits = ExponentMask | 1u;
        float value;
        std::memcpy( &value, &bits, sizeof( value ) );
        return value;
    }

    float estimateReciprocal( float value )
    {
#if defined( __SSE__ )
        return _mm_cvtss_f32( _mm_rcp_ss( _mm_set_ss( value ) ) );
#else
        return 1.0f / value;
#endif
    }

    float estimateReciprocalSquareRoot( float value )
    {
#if defined( __SSE__ )
        return _mm_cvtss_f32( _mm_rsqrt_ss( _mm_set_ss( value ) ) );
#else
        return 1.0f / std::sqrt( value );
#endif
    }

    void clampVector2ToUnitLength( float& x, float& y )
    {
        const float squaredLength = x * x + y * y;
        // Only longer vectors are scaled. For example, (3, 4) has squared length 25 and a factor
        // of about 0.2, which gives about (0.6, 0.8), not exactly.
        if( squaredLength > 1.0f )
        {
            const float factor = estimateReciprocalSquareRoot( squaredLength );
            x *= factor;
            y *= factor;
        }
    }
}
