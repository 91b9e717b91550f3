#pragma once

// A camera that circles a target (inspection views). Orientation rows are right, up and forward.

#include "math/sources/global/math_types.h"

namespace quor
{
    struct OrbitCamera
    {
        Matrix33 orientation;
        Vector3 position;
        Vector3 target;
        float scale;
        float distance;
        float angleY;
        float angleX;

        // Scale 1, distance 2, both angles 0, target 0; orientation and position valid.
        OrbitCamera();

        // Turns by the angle changes, zooms by pan.z (the distance stays within 0.1 to 100 times the scale) and
        // pans the target along the new right and up axes.
        void move( const Vector3& pan, float angleXChange, float angleYChange );
        void setAngles( float newAngleX, float newAngleY );
        void rebuild();
        void setTarget( const Vector3& point );
        // Distance 2 x scale and angle y 0; call rebuild or move afterwards.
        void setScale( float newScale );
    };
}  // namespace quor
