#pragma once

// A free-flying camera with yaw and pitch (free and debug views).

#include "math/sources/global/math_types.h"

namespace quor
{
    struct FlyCameraInput
    {
        Vector3 movement;  // in camera axes, units per second
        float pitchRate;   // radians per second
        float yawRate;
        float timeStep;
    };

    struct FlyCamera
    {
        Vector3 position;
        float yaw;
        float pitch;
        float minimumPitch;
        float maximumPitch;
        Matrix33 orientation;

        // Position 0 (or the given one), yaw and pitch 0, pitch within +-pi/2, identity orientation.
        void initialize();
        void initialize( const Vector3& startPosition );
        // The pitch is held within its limits; the yaw is stored as given.
        void setYawPitch( float newPitch, float newYaw );
        // Moves along the axes of the orientation before the turn, then turns.
        void update( const FlyCameraInput& input );
    };
}  // namespace quor
