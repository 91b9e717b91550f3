/*
 * Keeps an orbit camera's orientation and position derived from two wrapped angles, a distance and
 * a target: the orientation is the product of the x and y rotations, and the position lies the
 * distance back along the forward row from the target. move applies angle and zoom changes, clamps
 * the distance by the scale and pans the target along the new rows. setAngles and rebuild
 * recompute from the stored values. setTarget and setScale only store values, so position matches
 * them only after a following rebuild or move.
 */
#include "camera/sources/global/orbit_camera.h"

#include "camera/sources/global/camera_vector.h"
#include "math/sources/global/rotation.h"

namespace quor
{
    using namespace camera;

    namespace
    {
        Matrix33 makeOrbitOrientation( float angleX, float angleY )
        {
            Matrix33 rotationX{};
            Matrix33 rotationY{};
            createRotationX( rotationX, angleX );
            createRotationY( rotationY, angleY );
            return multiply( rotationX, rotationY );
        }
    }  // namespace

    OrbitCamera::OrbitCamera()
        : orientation{}, position{}, target{}, scale( 1.0f ), distance( 2.0f ), angleY( 0.0f ), angleX( 0.0f )
    {
        // A zero move builds the orientation and puts the position 2 units back along the forward
        // row from the origin.
        move( Vector3{}, 0.0f, 0.0f );
    }

    void OrbitCamera::move( const Vector3& pan, float angleXChange, float angleYChange )
    {
        angleY = wrapAngle( angleY + angleYChange );
        angleX = wrapAngle( angleX + angleXChange );
        const float nearest = 0.1f * scale;
        const float farthest = 100.0f * scale;
        const float wanted = distance + pan.z;
        // The clamp scales with scale: at scale 1 and distance 2, a pan.z of -5 gives -3, which
        // becomes 0.1.
        distance = wanted < nearest ? nearest : ( wanted > farthest ? farthest : wanted );
        orientation = makeOrbitOrientation( angleX, angleY );
        // The pan uses the orientation rebuilt just above, so after a turn it follows the new
        // right and up rows.
        target = add( target, add( camera::scale( orientation.rows[ 0 ], pan.x ),
                                   camera::scale( orientation.rows[ 1 ], pan.y ) ) );
        // The position is taken after the target moves, so it stays exactly the distance from the
        // panned target.
        position = subtract( target, camera::scale( orientation.rows[ 2 ], distance ) );
    }

    void OrbitCamera::setAngles( float newAngleX, float newAngleY )
    {
        angleX = wrapAngle( newAngleX );
        angleY = wrapAngle( newAngleY );
        rebuild();
    }

    void OrbitCamera::rebuild()
    {
        orientation = makeOrbitOrientation( angleX, angleY );
        position = subtract( target, camera::scale( orientation.rows[ 2 ], distance ) );
    }

    void OrbitCamera::setTarget( const Vector3& point )
    {
        target = point;
    }

    void OrbitCamera::setScale( float newScale )
    {
        scale = newScale;
        distance = 2.0f * newScale;
        angleY = 0.0f;
    }
}  // namespace quor
