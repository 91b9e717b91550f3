#pragma once

// Small vector helpers and the collider mask that enemy movement and the enemy node functions share.

#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    namespace enemy_geometry
    {
        // Colliders that keep enemies apart.
        inline constexpr uint32_t SeparationColliderMask = 16u;

        inline Vector3 sub( const Vector3& a, const Vector3& b ) { return Vector3{ a.x - b.x, a.y - b.y, a.z - b.z, 0.0f }; }
        inline Vector3 horizontal( const Vector3& v ) { return Vector3{ v.x, 0.0f, v.z, 0.0f }; }

        // The forward axis (+z) of the orientation.
        inline Vector3 forwardOf( const Quaternion& q )
        {
            return Vector3{ 2.0f * ( q.x * q.z + q.w * q.y ), 2.0f * ( q.y * q.z - q.w * q.x ),
                            1.0f - 2.0f * ( q.x * q.x + q.y * q.y ), 0.0f };
        }
    }  // namespace enemy_geometry
}  // namespace quor
