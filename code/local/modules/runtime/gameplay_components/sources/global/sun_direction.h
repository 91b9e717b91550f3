#pragma once

// Where the light comes from at a phase of the day: the sun by day, the moon by night.

#include "math/sources/global/math_types.h"

namespace quor
{
    // Phase t (0 to 0.5 day, 0.5 to 1 night) and the sun path's tilt in degrees; a unit vector towards the light.
    Vector3 computeSunDirection( float phase, float sunAngleDegrees );
    // The same without turning to the moon by night.
    Vector3 computeSunDirectionUnflipped( float phase, float sunAngleDegrees );
}  // namespace quor
