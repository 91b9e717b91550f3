#pragma once

// A camera that looks at a pivot from a distance with three Euler angles, and can also turn in place (editor-style
// views). Changes mark it dirty; the orientation and position are rebuilt when next asked for.

#include "math/sources/global/math_types.h"

namespace quor
{
    struct PivotCameraInput
    {
        Vector3 angleChange;
        float distanceChange;
        Vector3 rotation;  // in place: about the right, up and forward axes
        Vector3 pan;       // in camera axes
    };

    struct PivotCamera
    {
        Matrix33 orientation;
        Vector3 position;
        bool isDirty;
        Vector3 pivot;
        float distance;
        Vector3 angles;  // x, y, z
        bool yawAboutWorldUp;

        // Pivot 0, distance 10, angles (-pi/4, 0, 0), yaw about the world's up axis, dirty.
        PivotCamera();

        // At least 0.001.
        void setDistance( float newDistance );
        void setAngles( const Vector3& newAngles );
        void setPivot( const Vector3& point );
        void setYawAboutWorldUp( bool flag );
        // Looks from the transform's position along its forward row, keeping the distance.
        void setFromTransform( const Matrix43& transform );
        void applyInput( const PivotCameraInput& input );
        void rebuild();
        // Rows 0 to 2 the orientation, row 3 the position.
        Matrix43 getTransform();

        // Angles (x, y, z) whose rotation Rx x Ry x Rz is the orientation's.
        static Vector3 getAnglesOfRotation( const Matrix33& rotation );
    };
}  // namespace quor
