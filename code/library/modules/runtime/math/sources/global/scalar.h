#pragma once

#include "math/sources/global/math_types.h"

namespace quor
{
    // Classification by the bits of the float, so that it holds whatever the compiler assumes about NaNs.
    bool isNan( float value );
    bool isPositiveInfinity( float value );
    bool isNegativeInfinity( float value );
    bool isPositiveZero( float value );
    bool isNegativeZero( float value );
    // Biased exponent 1 to 254: not zero, not denormal, not infinite, not NaN.
    bool isNormal( float value );
    // Exponent all ones, mantissa 1, sign clear.
    float makeSignalingNan();

    // Scales (x, y) to about unit length when it is longer, through the processor's reciprocal square-root estimate
    // (about 12 bits, so the result differs slightly between processors); shorter vectors stay unchanged.
    void clampVector2ToUnitLength( float& x, float& y );

    // A segment's parameter kept on the segment: below 0 or NaN becomes 0, at or above 1 becomes 1.
    inline float clampParameter( float value )
    {
        if( !( value >= 0.0f ) )
        {
            return 0.0f;
        }
        return value >= 1.0f ? 1.0f : value;
    }

    // The processor's reciprocal and reciprocal square-root estimates (about 12 bits).
    float estimateReciprocal( float value );
    float estimateReciprocalSquareRoot( float value );

    // Two vectors and a float filled in argument order.
    struct VectorPairAndScalar
    {
        Vector3 first;
        Vector3 second;
        float scalar;

        VectorPairAndScalar() = default;
        VectorPairAndScalar( const Vector3& firstVector, const Vector3& secondVector, float value )
            : first( firstVector )
            , second( secondVector )
            , scalar( value )
        {
        }

        void set( const Vector3& firstVector, const Vector3& secondVector, float value )
        {
            first = firstVector;
            second = secondVector;
            scalar = value;
        }
    };

    inline void clearVector4( Vector4& value )
    {
        value = Vector4{ 0.0f, 0.0f, 0.0f, 0.0f };
    }

    inline Vector4& makeZeroVector4( Vector4& value )
    {
        clearVector4( value );
        return value;
    }

    inline float identityFloat( float value )
    {
        return value;
    }
}
