#pragma once

#include "math/sources/global/math_types.h"

#include <cmath>

namespace quor
{
    // Small quaternion helpers of the animation code; quaternions are (x, y, z, w) with w the scalar part.

    constexpr Quaternion IdentityQuaternion = { 0.0f, 0.0f, 0.0f, 1.0f };

    inline float dot( const Quaternion& a, const Quaternion& b )
    {
        return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    }

    inline Quaternion conjugate( const Quaternion& q )
    {
        return Quaternion{ -q.x, -q.y, -q.z, q.w };
    }

    // The Hamilton product p x q: the rotation q followed by p.
    inline Quaternion multiply( const Quaternion& p, const Quaternion& q )
    {
        return Quaternion{ p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y, p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
                           p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w,
                           p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z };
    }

    // With the exact reciprocal square root. A zero (or non-finite) quaternion has no direction: it becomes the
    // identity, so that a blend of opposite keys never spreads NaN through a pose.
    inline Quaternion normalize( const Quaternion& q )
    {
        const float lengthSquared = dot( q, q );
        if( !( lengthSquared > 0.0f ) || !std::isfinite( lengthSquared ) )
        {
            return IdentityQuaternion;
        }
        const float inverse = 1.0f / std::sqrt( lengthSquared );
        return Quaternion{ q.x * inverse, q.y * inverse, q.z * inverse, q.w * inverse };
    }
}  // namespace quor
