#pragma once

// The small vector helpers that the mover and the player movement share (x, y and z only).

#include "math/sources/global/math_types.h"
#include "math/sources/global/vector3_ops.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cmath>

namespace quor::movementmath
{
    inline Vector3 scaled( const Vector3& v, float f ) { return Vector3{ v.x * f, v.y * f, v.z * f, 0.0f }; }
    inline float dot3( const Vector3& a, const Vector3& b ) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    inline float length3( const Vector3& v ) { return std::sqrt( dot3( v, v ) ); }
    // At most 1e-20: the threshold under which a component counts as zero.
    inline bool isNegligible( float value ) { return std::fabs( value ) <= 1e-20f; }
    inline bool isZero( const Vector3& v ) { return isNegligible( v.x ) && isNegligible( v.y ) && isNegligible( v.z ); }
    inline Vector3 normalized( const Vector3& v )
    {
        const float length = length3( v );
        return length > 0.0f ? scaled( v, 1.0f / length ) : Vector3{};
    }
    inline bool isInWorld( const Vector3& p )
    {
        return isInVoxelSpace( p.x ) && isInVoxelSpace( p.y ) && isInVoxelSpace( p.z );
    }
}  // namespace quor::movementmath
