#pragma once

#include "math/sources/global/math_types.h"

namespace quor
{
    // Small Vector3 helpers of the math code: each writes x, y and z only and leaves the fourth float as it was.

    inline void setXyz( Vector3& v, float x, float y, float z )
    {
        v.x = x;
        v.y = y;
        v.z = z;
    }

    inline float dot( const Vector3& a, const Vector3& b )
    {
        return a.x * b.x + a.y * b.y + a.z * b.z;
    }

    // out = cross( a, b ); the inputs are read first, so out may be one of them.
    inline void cross( Vector3& out, const Vector3& a, const Vector3& b )
    {
        const float x = a.y * b.z - a.z * b.y;
        const float y = a.z * b.x - a.x * b.z;
        const float z = a.x * b.y - a.y * b.x;
        setXyz( out, x, y, z );
    }

    inline void scaleXyz( Vector3& v, float factor )
    {
        v.x *= factor;
        v.y *= factor;
        v.z *= factor;
    }

    // Multiplies by the reciprocal of the length; a zero vector gives non-finite components.
    inline void normalizeXyz( Vector3& v )
    {
        scaleXyz( v, 1.0f / std::sqrt( dot( v, v ) ) );
    }

    inline float getComponent( const Vector3& v, int axis )
    {
        return axis == 0 ? v.x : ( axis == 1 ? v.y : v.z );
    }

    // A new point or direction: x, y and z with the fourth component 0.
    inline Vector3 makeVector( float x, float y, float z ) { return Vector3{ x, y, z, 0.0f }; }

    // a + b on x, y and z, with the fourth component 0.
    inline Vector3 add( const Vector3& a, const Vector3& b ) { return makeVector( a.x + b.x, a.y + b.y, a.z + b.z ); }
}
