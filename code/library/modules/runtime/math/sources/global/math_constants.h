#pragma once

#include "math/sources/global/math_types.h"

namespace quor
{
    // Compile-time constants: complete before main without any set-up code.
    constexpr Vector3 Vector3UnitX = { 1.0f, 0.0f, 0.0f, 0.0f };
    constexpr Vector3 Vector3UnitY = { 0.0f, 1.0f, 0.0f, 0.0f };
    constexpr Vector3 Vector3UnitZ = { 0.0f, 0.0f, 1.0f, 0.0f };
    constexpr Vector3 Vector3Zero = { 0.0f, 0.0f, 0.0f, 0.0f };

    constexpr Matrix44 Matrix44Identity = { { { 1.0f, 0.0f, 0.0f, 0.0f },
                                              { 0.0f, 1.0f, 0.0f, 0.0f },
                                              { 0.0f, 0.0f, 1.0f, 0.0f },
                                              { 0.0f, 0.0f, 0.0f, 1.0f } } };

    // -1.0 in all four lanes, loaded as one aligned 16-byte value by the ray/triangle tests.
    constexpr Vector4 MinusOneLanes = { -1.0f, -1.0f, -1.0f, -1.0f };
}
