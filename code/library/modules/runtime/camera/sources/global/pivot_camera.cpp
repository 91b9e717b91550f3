/*
 * Keeps a pivot camera as pivot, distance and three wrapped Euler angles, and derives its
 * orientation (Rx × Ry × Rz) and position lazily. The setters change state only when the value
 * differs and then set isDirty. rebuild recomputes only when dirty, and getTransform always calls
 * it first. applyInput and setFromTransform turn matrices back into angles with
 * getAnglesOfRotation and move the pivot so the camera sits where intended.
 */
#include "camera/sources/global/pivot_camera.h"

#include "camera/sources/global/camera_vector.h"
#include "math/sources/global/rotation.h"

#include <cmath>

namespace quor
{
    using namespace camera;

    namespace
    {
        Matrix33 makePivotOrientation( const Vector3& angles )
        {
            Matrix33 rotationX{};
            Matrix33 rotationY{};
            Matrix33 rotationZ{};
            createRotationX( rotationX, angles.x );
            createRotationY( rotationY, angles.y );
            createRotationZ( rotationZ, angles.z );
            return multiply( multiply( rotationX, rotationY ), rotationZ );
        }

        // Turns every row of the orientation about an axis (row vectors: the rotation is applied second).
        Matrix33 turnAbout( const Matrix33& orientation, const Vector3& axis, float angle )
        {
            Matrix33 rotation{};
            createRotationAroundAxis( rotation, axis, angle );
            return multiply( orientation, rotation );
        }

        bool isSameVector( const Vector3& a, const Vector3& b )
        {
            return a.x == b.x && a.y == b.y && a.z == b.z;
        }
    }  // namespace

    PivotCamera::PivotCamera()
        : orientation{}, position{}, isDirty( true ), pivot{},
          distance( 10.0f ), angles{ -0.78539819f, 0.0f, 0.0f, 0.0f }, yawAboutWorldUp( true )
    {
    }

    void PivotCamera::setDistance( float newDistance )
    {
        const float clamped = newDistance > 0.001f ? newDistance : 0.001f;
        // Equal values leave isDirty alone, so a later rebuild can skip its work.
        if( clamped != distance )
        {
            distance = clamped;
            isDirty = true;
        }
    }

    void PivotCamera::setAngles( const Vector3& newAngles )
    {
        const Vector3 wrapped{ wrapAngle( newAngles.x ), wrapAngle( newAngles.y ), wrapAngle( newAngles.z ), 0.0f };
        // The comparison is made after wrapping, so angles that differ by a full turn count as
        // unchanged and do not dirty the camera.
        if( isSameVector( wrapped, angles ) )
        {
            return;
        }
        angles = wrapped;
        isDirty = true;
    }

    void PivotCamera::setPivot( const Vector3& point )
    {
        if( !isSameVector( point, pivot ) )
        {
            pivot = point;
            isDirty = true;
        }
    }

    void PivotCamera::setYawAboutWorldUp( bool flag )
    {
        yawAboutWorldUp = flag;
    }

    Vector3 PivotCamera::getAnglesOfRotation( const Matrix33& rotation )
    {
        const Vector3& m0 = rotation.rows[ 0 ];
        const Vector3& m1 = rotation.rows[ 1 ];
        const Vector3& m2 = rotation.rows[ 2 ];
        // m0.z holds the sine of the y angle. The exact ±1 cases are gimbal lock, where only x is
        // recovered from rows 1 and 2, and z stays 0.
        const float s = m0.z;
        Vector3 result{};
        if( s == -1.0f )
        {
            result.x = -std::atan2( m1.x, m2.x );
            result.y = -HalfPi;
        }
        else if( s == 1.0f )
        {
            result.x = std::atan2( -m1.x, -m2.x );
            result.y = HalfPi;
        }
        else
        {
            result.y = std::asin( s < -1.0f ? -1.0f : ( s > 1.0f ? 1.0f : s ) );
            // A negative m0.x means the cosine of y is negative, so y is reflected from the asin
            // range into the other half-turn.
            if( m0.x < 0.0f )
            {
                result.y = Pi - result.y;
            }
            // c is 1 / cos y, because cosine is even. It rescales the row terms so atan2 sees the
            // sine and cosine of x and z.
            const float c = 1.0f / std::cos( -result.y );
            result.x = -std::atan2( c * m1.z, c * m2.z );
            result.z = -std::atan2( c * m0.y, c * m0.x );
        }
        return result;
    }

    void PivotCamera::setFromTransform( const Matrix43& transform )
    {
        // The pivot goes the distance ahead along the transform's forward row. After a rebuild,
        // the camera's position is then the transform's row 3.
        pivot = add( camera::scale( transform.rows[ 2 ], distance ), transform.rows[ 3 ] );
        Matrix33 rotation{};
        for( int row = 0; row < 3; ++row )
        {
            rotation.rows[ row ] = transform.rows[ row ];
        }
        setAngles( getAnglesOfRotation( rotation ) );
        // setAngles returns early when the angles are unchanged, but the pivot has moved, so the
        // flag is forced here.
        isDirty = true;
    }

    void PivotCamera::applyInput( const PivotCameraInput& input )
    {
        // The inputs apply in a fixed order: angle change, then distance, then pan, then in-place
        // rotation. Each step builds on the state the previous one left.
        if( !isZero( input.angleChange ) )
        {
            setAngles( add( angles, input.angleChange ) );
        }
        if( input.distanceChange != 0.0f )
        {
            setDistance( distance + input.distanceChange );
        }
        if( !isZero( input.pan ) )
        {
            // The rebuild comes first, so the pan is taken in the current camera axes rather than
            // a stale orientation.
            rebuild();
            pivot = add( pivot, multiplyRows( input.pan, orientation ) );
            isDirty = true;
        }
        if( !isZero( input.rotation ) )
        {
            rebuild();
            // Rotating about row 0 turns the camera about its own right axis. Doing this before
            // the yaw keeps that axis the current one.
            Matrix33 turned = turnAbout( orientation, orientation.rows[ 0 ], -input.rotation.x );
            // With yawAboutWorldUp, yaw is appended as a world y rotation. Otherwise the camera
            // turns about its already pitched up row.
            if( yawAboutWorldUp )
            {
                Matrix33 rotationY{};
                createRotationY( rotationY, input.rotation.y );
                turned = multiply( turned, rotationY );
            }
            else
            {
                turned = turnAbout( turned, turned.rows[ 1 ], -input.rotation.y );
            }
            turned = turnAbout( turned, turned.rows[ 2 ], -input.rotation.z );
            // The camera stays where it is; the pivot swings round it.
            pivot = add( position, camera::scale( turned.rows[ 2 ], distance ) );
            // The angles come back out of the turned matrix. isDirty is forced afterwards because
            // setAngles may skip an identical result while the pivot still moved.
            setAngles( getAnglesOfRotation( turned ) );
            isDirty = true;
        }
    }

    void PivotCamera::rebuild()
    {
        // A clean camera keeps its cached orientation and position.
        if( !isDirty )
        {
            return;
        }
        orientation = makePivotOrientation( angles );
        // The position lies the distance behind the pivot along the forward row.
        position = subtract( pivot, camera::scale( orientation.rows[ 2 ], distance ) );
        isDirty = false;
    }

    Matrix43 PivotCamera::getTransform()
    {
        // The rebuild runs first so the returned rows never reflect pending changes.
        rebuild();
        Matrix43 transform{};
        for( int row = 0; row < 3; ++row )
        {
            transform.rows[ row ] = orientation.rows[ row ];
        }
        transform.rows[ 3 ] = position;
        return transform;
    }
}  // namespace quor
