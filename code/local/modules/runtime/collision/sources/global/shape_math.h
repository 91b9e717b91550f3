#pragma once

// The small vector arithmetic of the shape-pair tests (x, y and z only).

#include "math/sources/global/matrix.h"
#include "math/sources/global/vector3_ops.h"

#include <cmath>

namespace quor::shapemath
{
    using quor::add;
    inline Vector3 sub( const Vector3& a, const Vector3& b ) { return makeVector( a.x - b.x, a.y - b.y, a.z - b.z ); }
    inline Vector3 mul( const Vector3& v, float factor )
    {
        return makeVector( v.x * factor, v.y * factor, v.z * factor );
    }
    inline float lengthSquared( const Vector3& v ) { return dot( v, v ); }
    inline float length( const Vector3& v ) { return std::sqrt( dot( v, v ) ); }
    inline float clampFloat( float value, float low, float high )
    {
        return value < low ? low : ( value > high ? high : value );
    }

    // Every component within max(1e-20 x its magnitude, 1e-20) of zero.
    inline bool isNearZero( const Vector3& v ) { return isNearlyZero( v.x ) && isNearlyZero( v.y ) && isNearlyZero( v.z ); }

    // The horizontal (x, z) direction of v, zero when its squared horizontal length is near zero.
    inline Vector3 horizontalDirection( const Vector3& v, float* pLength )
    {
        const float squared = v.x * v.x + v.z * v.z;
        *pLength = std::sqrt( squared );
        if( isNearlyZero( squared ) )
        {
            return makeVector( 0.0f, 0.0f, 0.0f );
        }
        return makeVector( v.x / *pLength, 0.0f, v.z / *pLength );
    }

    // The point of the (sorted) box nearest to p.
    inline Vector3 clampToBox( const Vector3& p, const Vector3& low, const Vector3& high )
    {
        return makeVector( clampFloat( p.x, low.x, high.x ), clampFloat( p.y, low.y, high.y ),
                           clampFloat( p.z, low.z, high.z ) );
    }
}  // namespace quor::shapemath
