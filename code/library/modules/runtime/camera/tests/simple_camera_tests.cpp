/*
 * Unit tests that drive the orbit, fly and pivot cameras through their setters and per-frame input
 * calls and check the state that results. They cover default values, the clamping of zoom, pitch
 * and distance, the wrapping of angles into one turn, orthonormal orientations and the pivot
 * camera's dirty flag. Small helpers build vectors with a zero fourth component and compare only
 * x, y and z within a tolerance. Each test builds fresh cameras, so no state carries from one case
 * to the next.
 */
#include "camera/sources/global/fly_camera.h"
#include "camera/sources/global/orbit_camera.h"
#include "camera/sources/global/pivot_camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    namespace
    {
        // The wrapped angles are checked with exact EXPECT_EQ, so each expected value is built
        // from this literal with the same float sums, e.g. TwoPiFloat - 0.5f for an input of -0.5.
        constexpr float TwoPiFloat = 6.2831855f;

        // The fourth component is set to zero and is never compared by the helpers below.
        Vector3 vec( float x, float y, float z )
        {
            return Vector3{ x, y, z, 0.0f };
        }

        // pWhat is streamed into each failure message so the three checks can be told apart.
        void expectNearVector( const Vector3& expected, const Vector3& actual, float tolerance, const char* pWhat )
        {
            EXPECT_NEAR( expected.x, actual.x, tolerance ) << pWhat;
            EXPECT_NEAR( expected.y, actual.y, tolerance ) << pWhat;
            EXPECT_NEAR( expected.z, actual.z, tolerance ) << pWhat;
        }

        // Each of the three rows must have unit length, and rows 0 and 1 must be perpendicular;
        // row 2 is checked for length only, not against the other two.
        void expectOrthonormal( const Matrix33& m )
        {
            for( int row = 0; row < 3; ++row )
            {
                const Vector3& r = m.rows[ row ];
                EXPECT_NEAR( 1.0f, r.x * r.x + r.y * r.y + r.z * r.z, 1e-5f ) << row;
            }
            const Vector3& a = m.rows[ 0 ];
            const Vector3& b = m.rows[ 1 ];
            EXPECT_NEAR( 0.0f, a.x * b.x + a.y * b.y + a.z * b.z, 1e-5f );
        }
    }  // namespace

    TEST( OrbitCamera, ItLooksAtItsTargetFromItsDistance )
    {
        OrbitCamera camera;
        EXPECT_EQ( 1.0f, camera.scale );
        EXPECT_EQ( 2.0f, camera.distance );
        // By default the camera sits 2 units from the origin target, on the negative z side.
        expectNearVector( vec( 0.0f, 0.0f, -2.0f ), camera.position, 1e-6f, "default" );

        camera.setTarget( vec( 1.0f, 2.0f, 3.0f ) );
        camera.setAngles( 0.3f, 1.1f );
        expectOrthonormal( camera.orientation );
        const Vector3& forward = camera.orientation.rows[ 2 ];
        // Row 2 serves as the forward axis: the position plus 2 units along it must land on the
        // target, because the distance is still the default 2.
        expectNearVector( camera.target,
                          vec( camera.position.x + forward.x * 2.0f, camera.position.y + forward.y * 2.0f,
                               camera.position.z + forward.z * 2.0f ),
                          1e-5f, "looks at the target" );

        // A pan moves the target along the new right and up axes.
        const Vector3 right = camera.orientation.rows[ 0 ];
        // Right and up are copied before the move, so the expected target uses the axes the pan
        // starts from.
        const Vector3 up = camera.orientation.rows[ 1 ];
        // A pan of (2, -1) must move the target from (1, 2, 3) by 2 * right - up.
        camera.move( vec( 2.0f, -1.0f, 0.0f ), 0.0f, 0.0f );
        expectNearVector(
            vec( 1.0f + 2.0f * right.x - up.x, 2.0f + 2.0f * right.y - up.y, 3.0f + 2.0f * right.z - up.z ),
            camera.target, 1e-5f, "pan" );
    }

    TEST( OrbitCamera, ZoomIsClampedByTheScaleAndAnglesWrap )
    {
        struct Case
        {
            float scale;
            float zoom;
            float distance;
        };
        // Each row gives a scale, a zoom delta on z and the expected distance. The distance is
        // clamped between 0.1 and 100 times the scale: from 2, a zoom of -5 stops at 0.1, +500
        // stops at 100 and +1.5 gives 3.5. With scale 2 the start is 4 and the bounds are 0.2 and
        // 200.
        const Case cases[] = { { 1.0f, -5.0f, 0.1f },
                               { 1.0f, 500.0f, 100.0f },
                               { 1.0f, 1.5f, 3.5f },
                               { 2.0f, -5.0f, 0.2f },
                               { 2.0f, 500.0f, 200.0f } };
        for( const Case& entry : cases )
        {
            OrbitCamera camera;
            camera.setScale( entry.scale );
            // setScale also resets the distance to twice the new scale.
            EXPECT_EQ( 2.0f * entry.scale, camera.distance );
            camera.move( vec( 0.0f, 0.0f, entry.zoom ), 0.0f, 0.0f );
            EXPECT_FLOAT_EQ( entry.distance, camera.distance ) << entry.scale << " " << entry.zoom;
        }

        OrbitCamera camera;
        // setAngles wraps both angles into one turn: -0.5 becomes TwoPiFloat - 0.5, and 7 becomes
        // 7 - TwoPiFloat.
        camera.setAngles( -0.5f, 7.0f );
        EXPECT_EQ( TwoPiFloat - 0.5f, camera.angleX );
        EXPECT_EQ( 7.0f - TwoPiFloat, camera.angleY );
        // move adds the angle deltas and wraps again. angleX, TwoPiFloat - 0.5 + 1, passes a full
        // turn and loses TwoPiFloat; angleY, 7 - TwoPiFloat - 1, drops below zero and gains
        // TwoPiFloat.
        camera.move( vec( 0.0f, 0.0f, 0.0f ), 1.0f, -1.0f );
        EXPECT_EQ( TwoPiFloat - 0.5f + 1.0f - TwoPiFloat, camera.angleX );
        EXPECT_EQ( 7.0f - TwoPiFloat - 1.0f + TwoPiFloat, camera.angleY );
    }

    TEST( FlyCamera, PitchIsHeldAtItsLimitsAndMovesFollowTheOldAxes )
    {
        FlyCamera camera;
        // After initialize with a start position, the orientation's right row begins along +x.
        camera.initialize( vec( 1.0f, 0.0f, 0.0f ) );
        EXPECT_EQ( -1.5707964f, camera.minimumPitch );
        EXPECT_EQ( 1.5707964f, camera.maximumPitch );
        EXPECT_EQ( 1.0f, camera.orientation.rows[ 0 ].x );

        // The second field, scaled by the last, adds to the pitch. A delta of 2 passes
        // maximumPitch and is held there; a following delta of -5 is held at minimumPitch.
        camera.update( FlyCameraInput{ vec( 0.0f, 0.0f, 0.0f ), 2.0f, 0.0f, 1.0f } );
        EXPECT_EQ( 1.5707964f, camera.pitch );
        camera.update( FlyCameraInput{ vec( 0.0f, 0.0f, 0.0f ), -5.0f, 0.0f, 1.0f } );
        EXPECT_EQ( -1.5707964f, camera.pitch );
        // The first argument lands in pitch and the second in yaw. Unlike update, this setter does
        // not wrap the yaw.
        camera.setYawPitch( 0.25f, -9.0f );
        EXPECT_EQ( 0.25f, camera.pitch );
        EXPECT_EQ( -9.0f, camera.yaw );  // stored as given
        // A pitch of 3 is clamped by the setter as well.
        camera.setYawPitch( 3.0f, 0.0f );
        EXPECT_EQ( 1.5707964f, camera.pitch );

        // A move goes along the axes from before the turn; the yaw wraps.
        FlyCamera flying;
        flying.initialize();
        // With a last field of 0.5, the move (0, 0, 2) advances 1 unit along the starting forward
        // axis. The yaw delta of -1 becomes -0.5 and is wrapped to TwoPiFloat - 0.5.
        flying.update( FlyCameraInput{ vec( 0.0f, 0.0f, 2.0f ), 0.0f, -1.0f, 0.5f } );
        expectNearVector( vec( 0.0f, 0.0f, 1.0f ), flying.position, 1e-6f, "first move" );
        EXPECT_EQ( TwoPiFloat - 0.5f, flying.yaw );
        // After the yaw the forward axis stays level (y of 0) and its z is cos(0.5).
        const Vector3 forward = flying.orientation.rows[ 2 ];
        EXPECT_NEAR( 0.0f, forward.y, 1e-6f );
        EXPECT_NEAR( std::cos( 0.5f ), forward.z, 1e-6f );
        // The second move goes 1 unit along the forward axis captured after the first turn, which
        // shows that a move uses the axes from before its own update's turn.
        flying.update( FlyCameraInput{ vec( 0.0f, 0.0f, 2.0f ), 0.0f, 0.0f, 0.5f } );
        expectNearVector( vec( forward.x, 0.0f, 1.0f + forward.z ), flying.position, 1e-6f, "second move" );
    }

    TEST( PivotCamera, DefaultsDistanceAndDirtiness )
    {
        PivotCamera camera;
        // A new camera starts dirty until rebuild computes its orientation and position.
        EXPECT_EQ( 10.0f, camera.distance );
        EXPECT_EQ( -0.78539819f, camera.angles.x );
        EXPECT_TRUE( camera.yawAboutWorldUp );
        EXPECT_TRUE( camera.isDirty );
        camera.rebuild();
        EXPECT_FALSE( camera.isDirty );
        expectOrthonormal( camera.orientation );
        // Looking at the pivot from 10 units.
        const Vector3& forward = camera.orientation.rows[ 2 ];
        // With the default angles, the camera sits 10 units back along forward from a pivot at the
        // origin.
        expectNearVector( vec( 0.0f, 0.0f, 0.0f ),
                          vec( camera.position.x + 10.0f * forward.x, camera.position.y + 10.0f * forward.y,
                               camera.position.z + 10.0f * forward.z ),
                          1e-5f, "pivot" );

        // The distance has a floor of 0.001, and setting it marks the camera dirty.
        camera.setDistance( 0.0f );
        EXPECT_EQ( 0.001f, camera.distance );
        EXPECT_TRUE( camera.isDirty );
        camera.rebuild();
        // Setters mark the camera dirty only when the stored value actually changes.
        camera.setDistance( -4.0f );  // the same 0.001: nothing changes
        EXPECT_FALSE( camera.isDirty );
        camera.setAngles( vec( TwoPiFloat - 0.78539819f, 0.0f, 0.0f ) );  // the wrapped angles as stored
        EXPECT_TRUE( camera.isDirty );                                    // the default was stored unwrapped
        camera.rebuild();
        // x wraps to the value already stored, and a z of TwoPiFloat wraps to the same z, so
        // nothing changes.
        camera.setAngles( vec( -0.78539819f, 0.0f, TwoPiFloat ) );
        EXPECT_FALSE( camera.isDirty );
        // The pivot is already the origin, so the flag stays clear.
        camera.setPivot( vec( 0.0f, 0.0f, 0.0f ) );
        EXPECT_FALSE( camera.isDirty );
        camera.setPivot( vec( 0.0f, 1.0f, 0.0f ) );
        EXPECT_TRUE( camera.isDirty );
    }

    TEST( PivotCamera, SetFromItsOwnTransformGivesBackTheSameCamera )
    {
        // The sets include the default angles, mixed signs, angles past a quarter turn and a pure
        // third-axis angle, so the round trip is tested away from the simple cases.
        const Vector3 angleSets[] = { vec( -0.78539819f, 0.0f, 0.0f ), vec( 0.3f, 1.2f, -0.4f ),
                                      vec( 2.0f, 0.5f, 0.1f ), vec( 0.1f, 2.5f, 0.0f ), vec( 0.0f, 0.0f, 3.0f ) };
        for( const Vector3& angles : angleSets )
        {
            PivotCamera camera;
            camera.setPivot( vec( 3.0f, -2.0f, 7.0f ) );
            camera.setDistance( 4.0f );
            camera.setAngles( angles );
            // Transform rows hold right, up, forward and position, in that order, as the later
            // test reads them.
            const Matrix43 transform = camera.getTransform();

            PivotCamera copy;
            // The copy is given the same distance first, since the pivot it recovers must equal
            // the original pivot, which lies that distance ahead of the camera.
            copy.setDistance( 4.0f );
            copy.setFromTransform( transform );
            EXPECT_TRUE( copy.isDirty );
            expectNearVector( vec( 3.0f, -2.0f, 7.0f ), copy.pivot, 1e-4f, "pivot" );
            const Matrix43 again = copy.getTransform();
            // All four rows must match, so any equivalent angles the copy recovers must rebuild
            // the same transform.
            for( int row = 0; row < 4; ++row )
            {
                expectNearVector( transform.rows[ row ], again.rows[ row ], 1e-4f, "row" );
            }
        }
    }

    TEST( PivotCamera, InputTurnsPansZoomsAndRotatesInPlace )
    {
        struct Case
        {
            Vector3 rotation;
            bool yawAboutWorldUp;
        };
        // Each row gives a rotation input and the yaw mode; a rotation with only a third component
        // is a pure roll.
        const Case cases[] = { { vec( 0.2f, 0.0f, 0.0f ), true },
                               { vec( 0.0f, 0.3f, 0.0f ), true },
                               { vec( 0.0f, 0.3f, 0.0f ), false },
                               { vec( 0.0f, 0.0f, 0.4f ), true },
                               { vec( 0.1f, -0.2f, 0.3f ), false } };
        for( const Case& entry : cases )
        {
            PivotCamera camera;
            camera.setYawAboutWorldUp( entry.yawAboutWorldUp );
            camera.setAngles( vec( 0.4f, 0.7f, 0.0f ) );
            const Matrix43 before = camera.getTransform();
            // Only the rotation field is nonzero, so the camera turns in place instead of orbiting
            // the pivot.
            camera.applyInput(
                PivotCameraInput{ vec( 0.0f, 0.0f, 0.0f ), 0.0f, entry.rotation, vec( 0.0f, 0.0f, 0.0f ) } );
            EXPECT_TRUE( camera.isDirty );
            const Matrix43 after = camera.getTransform();
            // The camera stays where it was; the pivot swings round it, still 10 ahead.
            expectNearVector( before.rows[ 3 ], after.rows[ 3 ], 1e-4f, "position" );
            expectNearVector( vec( after.rows[ 3 ].x + 10.0f * after.rows[ 2 ].x,
                                   after.rows[ 3 ].y + 10.0f * after.rows[ 2 ].y,
                                   after.rows[ 3 ].z + 10.0f * after.rows[ 2 ].z ),
                              camera.pivot, 1e-4f, "pivot" );
            // The pivot starts at the origin, so the sum of its absolute coordinates measures how
            // far it swung.
            const float moved = std::fabs( camera.pivot.x ) + std::fabs( camera.pivot.y ) + std::fabs( camera.pivot.z );
            const bool onlyRoll = entry.rotation.x == 0.0f && entry.rotation.y == 0.0f;
            EXPECT_EQ( !onlyRoll, moved > 1e-3f );  // a roll about the forward axis keeps the pivot
        }

        // Yaw about the world's up axis keeps the forward axis' height; about the camera's own up axis it does not.
        PivotCamera level;
        // Yaw about the world's up axis is a turn about y, so the forward axis keeps its y.
        level.setAngles( vec( 0.4f, 0.0f, 0.0f ) );
        const float forwardY = level.getTransform().rows[ 2 ].y;
        level.applyInput(
            PivotCameraInput{ vec( 0.0f, 0.0f, 0.0f ), 0.0f, vec( 0.0f, 0.5f, 0.0f ), vec( 0.0f, 0.0f, 0.0f ) } );
        EXPECT_NEAR( forwardY, level.getTransform().rows[ 2 ].y, 1e-5f );

        PivotCamera camera;
        // The first field adds 0.1 to angles.x; the default was stored unwrapped, and the sum
        // comes back wrapped into one turn. The zoom of -20 from 10 stops at the 0.001 floor.
        camera.applyInput(
            PivotCameraInput{ vec( 0.1f, 0.0f, 0.0f ), -20.0f, vec( 0.0f, 0.0f, 0.0f ), vec( 0.0f, 0.0f, 0.0f ) } );
        EXPECT_EQ( 0.001f, camera.distance );
        EXPECT_FLOAT_EQ( TwoPiFloat - 0.78539819f + 0.1f, camera.angles.x );
        const Matrix43 turned = camera.getTransform();
        camera.applyInput(
            PivotCameraInput{ vec( 0.0f, 0.0f, 0.0f ), 0.0f, vec( 0.0f, 0.0f, 0.0f ), vec( 1.0f, 2.0f, 0.0f ) } );
        // A pan of (1, 2) moves the pivot from the origin by 1 * right + 2 * up of the turned
        // camera.
        expectNearVector( vec( turned.rows[ 0 ].x + 2.0f * turned.rows[ 1 ].x,
                               turned.rows[ 0 ].y + 2.0f * turned.rows[ 1 ].y,
                               turned.rows[ 0 ].z + 2.0f * turned.rows[ 1 ].z ),
                          camera.pivot, 1e-5f, "pan" );
    }
}  // namespace quor
