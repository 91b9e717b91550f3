#pragma once

#include "base/sources/global/color.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quor
{
    // Scalars are single-precision floats, angles are radians. Vectors are row vectors: a Matrix43 maps p to
    // p.x r0 + p.y r1 + p.z r2 + r3, and applying A then B is A x B. +y is up, local +z is forward.
    using Angle = float;

    struct Vector2
    {
        float x;
        float y;
    };

    // The fourth float only pads the vector to one aligned 16-byte load. Math operations compute and write x, y and z
    // and never read or write it; whole-vector copies carry it along unchanged.
    struct alignas( 16 ) Vector3
    {
        float x;
        float y;
        float z;
        float unused;
    };

    // Planes use this form: {normal x, y, z; d} with dot( n, p ) + d = 0 for points on the plane.
    struct alignas( 16 ) Vector4
    {
        float x;
        float y;
        float z;
        float w;
    };

    // w is the scalar part. Only 4-byte aligned: quaternions are loaded without an alignment requirement.
    struct Quaternion
    {
        float x;
        float y;
        float z;
        float w;
    };

    // Row i is the image of the i-th axis.
    struct alignas( 16 ) Matrix33
    {
        Vector3 rows[ 3 ];
    };

    // Affine transform: rows 0 to 2 rotation and scale, row 3 translation.
    struct alignas( 16 ) Matrix43
    {
        Vector3 rows[ 4 ];
    };

    // In affine form the fourth column is (0, 0, 0, 1) and the translation is row 3.
    struct alignas( 16 ) Matrix44
    {
        Vector4 rows[ 4 ];
    };

    struct alignas( 16 ) AxisAlignedBox
    {
        Vector3 min;
        Vector3 max;
    };

    struct alignas( 16 ) Sphere
    {
        Vector3 center;
        float radius;
    };

    struct HdrColorRgb
    {
        float red;
        float green;
        float blue;
        float intensity;
    };

    struct BoundingRect
    {
        Vector2 size;
        Vector2 offset;
    };

    // Plain float arrays of the reflection.
    struct float2
    {
        float values[ 2 ];
    };

    struct float3
    {
        float values[ 3 ];
    };

    struct float4
    {
        float values[ 4 ];
    };

    // Corners of a box from (x0, y0, z0) to (x1, y1, z1): the z0 face counter-clockwise from the minimum
    // (x0 y0, x1 y0, x1 y1, x0 y1), then the z1 face in the same order.
    struct BoxCorners
    {
        Vector3 corners[ 8 ];
    };

    // (x, y) is the corner with the smallest coordinates.
    struct Rect
    {
        float x;
        float y;
        float width;
        float height;
    };

    struct RectBounds
    {
        float minX;
        float minY;
        float maxX;
        float maxY;
    };

    // Layouts that reflection records, save data and the protocol codec rely on.
    static_assert( sizeof( Vector2 ) == 8u && alignof( Vector2 ) == 4u );
    static_assert( sizeof( Vector3 ) == 16u && alignof( Vector3 ) == 16u );
    static_assert( sizeof( Vector4 ) == 16u && alignof( Vector4 ) == 16u );
    static_assert( sizeof( Quaternion ) == 16u && alignof( Quaternion ) == 4u );
    static_assert( sizeof( Matrix33 ) == 48u && alignof( Matrix33 ) == 16u );
    static_assert( sizeof( Matrix43 ) == 64u && alignof( Matrix43 ) == 16u );
    static_assert( sizeof( Matrix44 ) == 64u && alignof( Matrix44 ) == 16u );
    static_assert( sizeof( AxisAlignedBox ) == 32u && alignof( AxisAlignedBox ) == 16u );
    static_assert( offsetof( AxisAlignedBox, max ) == 16u );
    static_assert( sizeof( Sphere ) == 32u && alignof( Sphere ) == 16u );
    static_assert( offsetof( Sphere, radius ) == 16u );
    static_assert( sizeof( HdrColorRgb ) == 16u && alignof( HdrColorRgb ) == 4u );
    static_assert( sizeof( Angle ) == 4u );
    static_assert( sizeof( BoundingRect ) == 16u && alignof( BoundingRect ) == 4u );
    static_assert( offsetof( BoundingRect, offset ) == 8u );
    static_assert( sizeof( float2 ) == 8u && sizeof( float3 ) == 12u && sizeof( float4 ) == 16u );
    static_assert( alignof( float2 ) == 4u && alignof( float3 ) == 4u && alignof( float4 ) == 4u );
    static_assert( sizeof( BoxCorners ) == 128u );
    static_assert( sizeof( Rect ) == 16u && sizeof( RectBounds ) == 16u );

    // The machine epsilon of float, the tolerance for positions and components compared for equality.
    constexpr float FloatEpsilon = 1.1920929e-07f;

    // The float comparison of the math code: |a - b| <= max( eps * max( |a|, |b| ), eps ). A tolerance of 1e-20 tests
    // for zero.
    inline bool isNearlyEqual( float a, float b, float epsilon )
    {
        const float absA = std::fabs( a );
        const float absB = std::fabs( b );
        const float larger = absA > absB ? absA : absB;
        const float scaled = epsilon * larger;
        return std::fabs( a - b ) <= ( scaled > epsilon ? scaled : epsilon );
    }

    inline bool isNearlyZero( float value )
    {
        return isNearlyEqual( value, 0.0f, 1e-20f );
    }
}
