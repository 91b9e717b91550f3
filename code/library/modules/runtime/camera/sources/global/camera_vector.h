#pragma once

// Value arithmetic on x, y and z for the camera controllers, whose algorithms read as vector formulas.

#include "math/sources/global/math_types.h"
#include "math/sources/global/vector3_ops.h"

#include <cmath>

namespace quor::camera
{
    inline Vector3 subtract( const Vector3& a, const Vector3& b )
    {
        return Vector3{ a.x - b.x, a.y - b.y, a.z - b.z, 0.0f };
    }
    inline Vector3 scale( const Vector3& v, float factor )
    {
        return Vector3{ v.x * factor, v.y * factor, v.z * factor, 0.0f };
    }
    inline float dot3( const Vector3& a, const Vector3& b )
    {
        return a.x * b.x + a.y * b.y + a.z * b.z;
    }
    inline float length( const Vector3& v )
    {
        return std::sqrt( dot3( v, v ) );
    }
    inline float distance( const Vector3& a, const Vector3& b )
    {
        return length( subtract( a, b ) );
    }
    inline bool isZero( const Vector3& v )
    {
        return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
    }
    // The unit vector, or zero for a vector whose squared length is negligible (not above 1e-20).
    inline Vector3 unitOrZero( const Vector3& v )
    {
        const float squaredLength = dot3( v, v );
        if( isNearlyZero( squaredLength ) )
        {
            return Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        }
        return scale( v, 1.0f / std::sqrt( squaredLength ) );
    }
    // a + (b - a) x t.
    inline Vector3 moveTowards( const Vector3& a, const Vector3& b, float t )
    {
        return add( a, scale( subtract( b, a ), t ) );
    }
    // The row-vector product: x row 0 + y row 1 + z row 2.
    inline Vector3 multiplyRows( const Vector3& v, const Matrix33& m )
    {
        return add( add( scale( m.rows[ 0 ], v.x ), scale( m.rows[ 1 ], v.y ) ), scale( m.rows[ 2 ], v.z ) );
    }
    // a x b: a applied first.
    inline Matrix33 multiply( const Matrix33& a, const Matrix33& b )
    {
        Matrix33 out{};
        for( int row = 0; row < 3; ++row )
        {
            out.rows[ row ] = multiplyRows( a.rows[ row ], b );
        }
        return out;
    }
}  // namespace quor::camera
