/*
 * Integrates a free-flying camera from per-frame input. update advances pitch and yaw by their
 * rates times the time step, clamping pitch to its limits and wrapping yaw. It then moves the
 * position by the movement vector, expressed in the orientation left by the previous update, and
 * only afterwards rebuilds the orientation from the new angles. initialize must run first, since
 * it sets the pitch limits and the identity orientation that update relies on.
 */
#include "camera/sources/global/fly_camera.h"

#include "camera/sources/global/camera_vector.h"
#include "math/sources/global/rotation.h"

namespace quor
{
    using namespace camera;

    void FlyCamera::initialize()
    {
        initialize( Vector3{} );
    }

    void FlyCamera::initialize( const Vector3& startPosition )
    {
        position = startPosition;
        yaw = 0.0f;
        pitch = 0.0f;
        minimumPitch = -HalfPi;
        maximumPitch = HalfPi;
        orientation = Matrix33{};
        orientation.rows[ 0 ].x = 1.0f;
        orientation.rows[ 1 ].y = 1.0f;
        orientation.rows[ 2 ].z = 1.0f;
    }

    void FlyCamera::setYawPitch( float newPitch, float newYaw )
    {
        yaw = newYaw;
        pitch = newPitch < minimumPitch ? minimumPitch : ( newPitch < maximumPitch ? newPitch : maximumPitch );
    }

    void FlyCamera::update( const FlyCameraInput& input )
    {
        // setYawPitch takes the pitch first, and passing the current yaw leaves the yaw unchanged.
        setYawPitch( pitch + input.pitchRate * input.timeStep, yaw );
        yaw = wrapAngle( yaw + input.yawRate * input.timeStep );
        position = add( position, camera::scale( multiplyRows( input.movement, orientation ), input.timeStep ) );
        Matrix33 rotationX{};
        Matrix33 rotationY{};
        createRotationX( rotationX, pitch );
        createRotationY( rotationY, yaw );
        orientation = multiply( rotationX, rotationY );
    }
}  // namespace quor
