/*
 * Checks the library's rotation code: quaternion to matrix and back, axis-angle and single-axis
 * matrices, orientation bases built from a forward or up vector, yaw and direction quaternions,
 * slerp, and splitting transforms into rotation, scale and translation. Most tests pair a few
 * exact cases with a seeded `test::Random` loop, so failures repeat from run to run. The helpers
 * in the anonymous namespace do their comparisons in double. Rows are compared one at a time, and
 * a valid rotation must have unit, mutually orthogonal, right-handed rows. The death test expects
 * the library to end the process with exit code 1 on a bad axis.
 */
#include "math/sources/global/rotation.h"

#include "math/sources/global/matrix.h"
#include "math_test_helpers.h"

#include <unistd.h>

namespace quor
{
    using test::marked;
    using test::vec;

    namespace
    {
        // Builds the 3x3 rotation of `q` by letting `computeRotationRows` fill the rows, so tests
        // can compare quaternions through their matrices.
        Matrix33 rotationMatrix( const Quaternion& q )
        {
            Matrix33 m;
            computeRotationRows( m.rows, q );
            return m;
        }

        // Four-component dot product widened to double. For unit quaternions a magnitude of 1
        // means the same rotation, because q and -q both give one matrix.
        double quaternionDot( const Quaternion& a, const Quaternion& b )
        {
            return double( a.x ) * b.x + double( a.y ) * b.y + double( a.z ) * b.z + double( a.w ) * b.w;
        }

        // Fails unless every row has unit length, every pair of rows is orthogonal and the rows
        // form a right-handed basis, all within `tolerance`.
        void expectOrthonormal( const Matrix33& m, double tolerance )
        {
            const test::D3 r0 = test::toD3( m.rows[ 0 ] ), r1 = test::toD3( m.rows[ 1 ] ), r2 = test::toD3( m.rows[ 2 ] );
            EXPECT_NEAR( 1.0, test::length( r0 ), tolerance );
            EXPECT_NEAR( 1.0, test::length( r1 ), tolerance );
            EXPECT_NEAR( 1.0, test::length( r2 ), tolerance );
            EXPECT_NEAR( 0.0, test::dot( r0, r1 ), tolerance );
            EXPECT_NEAR( 0.0, test::dot( r0, r2 ), tolerance );
            EXPECT_NEAR( 0.0, test::dot( r1, r2 ), tolerance );
            // Right-handed: r0 x r1 = r2.
            const test::D3 c = test::cross( r0, r1 );
            EXPECT_NEAR( r2.x, c.x, tolerance );
            EXPECT_NEAR( r2.y, c.y, tolerance );
            EXPECT_NEAR( r2.z, c.z, tolerance );
        }

        // Compares the x, y and z of each of the three rows. The fourth lane of each row is never
        // looked at.
        void expectSameRows( const Matrix33& expected, const Matrix33& actual, double tolerance )
        {
            for( int row = 0; row < 3; ++row )
            {
                QUOR_EXPECT_VECTOR_NEAR( expected.rows[ row ].x, expected.rows[ row ].y, expected.rows[ row ].z,
                                         actual.rows[ row ], tolerance );
            }
        }
    }

    TEST( QuaternionFromMatrix, IdentityAndHalfTurnAboutY )
    {
        Matrix33 m;
        // A uniform scale of 1 gives the identity, whose quaternion must come back exactly as (0,
        // 0, 0, 1).
        makeScaleMatrix33( m, 1.0f );
        Quaternion q;
        createQuaternionFromMatrix( q, m );
        EXPECT_EQ( 0.0f, q.x );
        EXPECT_EQ( 0.0f, q.y );
        EXPECT_EQ( 0.0f, q.z );
        EXPECT_EQ( 1.0f, q.w );

        // A half turn about y has trace -1, so the positive-trace case cannot be used. The result
        // must be (0, 1, 0, 0) and must rebuild the same matrix.
        createRotationY( m, 3.14159265f );
        createQuaternionFromMatrix( q, m );
        EXPECT_NEAR( 0.0, q.x, 1e-6 );
        EXPECT_NEAR( 1.0, q.y, 1e-6 );
        EXPECT_NEAR( 0.0, q.z, 1e-6 );
        EXPECT_NEAR( 0.0, q.w, 1e-6 );
        expectSameRows( m, rotationMatrix( q ), 1e-6 );
    }

    TEST( QuaternionFromMatrix, EqualDiagonalEntriesFallThroughToLaterCases )
    {
        // m00 = m11 > m22 with trace <= 0 takes the y case: |y| is the largest component.
        Matrix33 m;
        makeScaleMatrix33( m, 0.5f, 0.5f, -2.0f );
        Quaternion q;
        createQuaternionFromMatrix( q, m );
        // Worked numbers: trace = 0.5 + 0.5 - 2 = -1, and y = sqrt(0.5 - (-1.5) + 1) * 0.5 =
        // sqrt(3) / 2, about 0.866.
        EXPECT_FLOAT_EQ( std::sqrt( 0.5f - ( -2.0f + 0.5f ) + 1.0f ) * 0.5f, q.y );
        EXPECT_EQ( 0.0f, q.x );

        // Three equal entries with trace <= 0 take the z case.
        makeScaleMatrix33( m, -1.0f );
        // Worked numbers: z = sqrt(-1 - (-2) + 1) * 0.5 = sqrt(2) / 2, about 0.7071, while x and y
        // stay 0.
        createQuaternionFromMatrix( q, m );
        EXPECT_FLOAT_EQ( std::sqrt( -1.0f - ( -1.0f + -1.0f ) + 1.0f ) * 0.5f, q.z );
        EXPECT_EQ( 0.0f, q.y );
    }

    TEST( QuaternionFromMatrix, RoundTripGivesPlusOrMinusTheQuaternion )
    {
        test::Random random( 23u );
        for( int i = 0; i < 1000; ++i )
        {
            const Quaternion q = random.unitQuaternion();
            const Matrix33 m = rotationMatrix( q );
            expectOrthonormal( m, 1e-5 );
            Quaternion back;
            createQuaternionFromMatrix( back, m );
            // The conversion may return -q, so only the magnitude of the dot product is checked.
            EXPECT_NEAR( 1.0, std::fabs( quaternionDot( q, back ) ), 2e-6 );
            // For a unit quaternion the matrix trace is 4w² - 1, so w > 0.5 means the trace is
            // positive.
            if( q.w > 0.5f )
            {
                // The positive-trace case returns q itself.
                EXPECT_NEAR( q.x, back.x, 1e-5 );
                EXPECT_NEAR( q.w, back.w, 1e-5 );
            }

            Matrix43 m43;
            // With unit scale and zero translation, the 4x3 overload must give bit-identical
            // results to the 3x3 path, hence the exact comparison.
            composeTransform( m43, q, vec( 1, 1, 1 ), vec( 0, 0, 0 ) );
            Quaternion from43;
            createQuaternionFromMatrix( from43, m43 );
            EXPECT_EQ( back.x, from43.x );
            EXPECT_EQ( back.w, from43.w );
        }
    }

    TEST( QuaternionToMatrix, RowsFromTheRotationAndThePosition )
    {
        // The quaternion is a quarter turn about y, which sends row 2 to +x. The fourth lane of
        // the position, 77, is a marker.
        PositionAndRotation transform = { Vector3{ 1, 2, 3, 77.0f }, Quaternion{ 0, 0.7071068f, 0, 0.7071068f } };
        Matrix43 m;
        // Every row is pre-filled with the marker so the test can see which lanes
        // `quaternionToMatrix` leaves alone.
        for( Vector3& row : m.rows )
        {
            row = marked();
        }
        quaternionToMatrix( m, transform );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.0f, 0.0f, m.rows[ 2 ], 1e-6 );
        // The fourth lane of the rotation rows keeps the marker. Only the translation row takes
        // the position's fourth lane.
        EXPECT_EQ( test::Marker, m.rows[ 0 ].unused );
        EXPECT_EQ( 77.0f, m.rows[ 3 ].unused );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 2.0f, 3.0f, m.rows[ 3 ], 0.0f );
    }

    TEST( AxisAngle, RightHandedAndOrthonormal )
    {
        Matrix33 m;
        // A quarter turn about +z takes +x to +y, and a quarter turn about +y takes +z to +x,
        // which is the right-handed sense.
        createRotationAroundAxis( m, vec( 0, 0, 1 ), 1.5707964f );
        Vector3 out;
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 1.0f, 0.0f, transformDirection( out, m, vec( 1, 0, 0 ) ), 1e-6 );
        createRotationAroundAxis( m, vec( 0, 1, 0 ), 1.5707964f );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.0f, 0.0f, transformDirection( out, m, vec( 0, 0, 1 ) ), 1e-6 );

        test::Random random( 29u );
        for( int i = 0; i < 200; ++i )
        {
            const test::D3 a = test::toD3( random.vector( -1.0f, 1.0f ) );
            const double k = 1.0 / test::length( a );
            // The axis is normalised in double before the cast to float. Angles up to ±10 radians
            // run past a full turn.
            createRotationAroundAxis( m, vec( float( a.x * k ), float( a.y * k ), float( a.z * k ) ),
                                      random.uniform( -10.0f, 10.0f ) );
            expectOrthonormal( m, 1e-5 );
        }
    }

    TEST( AxisAngle, MatchesTheQuaternionOfTheSameRotation )
    {
        test::Random random( 31u );
        for( int i = 0; i < 200; ++i )
        {
            const test::D3 a = test::toD3( random.vector( -1.0f, 1.0f ) );
            const double k = 1.0 / test::length( a );
            const double angle = random.uniform( -3.0f, 3.0f );
            const Vector3 axis = vec( float( a.x * k ), float( a.y * k ), float( a.z * k ) );
            // Builds the same rotation as a quaternion: axis times sin(angle/2) for x, y and z,
            // and cos(angle/2) for w.
            const double s = std::sin( angle * 0.5 );
            const Quaternion q = { float( axis.x * s ), float( axis.y * s ), float( axis.z * s ),
                                   float( std::cos( angle * 0.5 ) ) };
            Matrix33 m;
            createRotationAroundAxis( m, axis, float( angle ) );
            expectSameRows( rotationMatrix( q ), m, 2e-6 );

            Matrix44 m44;
            createRotationAroundAxis44( m44, axis, float( angle ) );
            // The 4x4 variant must fill its 3x3 block exactly like the 3x3 variant, put 0 in the
            // padding column and put 1 in the corner.
            EXPECT_EQ( m.rows[ 1 ].z, m44.rows[ 1 ].z );
            EXPECT_EQ( 0.0f, m44.rows[ 2 ].w );
            EXPECT_EQ( 1.0f, m44.rows[ 3 ].w );
        }
    }

    TEST( AxisAngle, SlightlyLongAxisWithinToleranceIsAccepted )
    {
        Matrix33 m;
        // Worked numbers: 1.004² is about 1.008, which passes the axis-length check. The axis is
        // used as given, so m22 = cos + 1.008 * (1 - cos) comes out above 1.
        createRotationAroundAxis( m, vec( 0, 0, 1.004f ), 0.5f );
        EXPECT_GT( m.rows[ 2 ].z, 1.0f );  // not normalised
    }

    TEST( AxisAngleDeathTest, NonUnitAxisEndsTheProcessWithExitCode1 )
    {
        // The threadsafe style re-executes the test binary for the child. In the child, `dup2(2,
        // 1)` points standard output at standard error. The expected squared length follows from
        // 1.006² = 1.012036.
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        // The fatal line goes to the trace output (standard output); route it to standard error where the death test
        // looks for it.
        EXPECT_EXIT(
            {
                dup2( 2, 1 );
                Matrix33 m;
                createRotationAroundAxis( m, vec( 0, 0, 1.006f ), 0.5f );
            },
            testing::ExitedWithCode( 1 ),
            "\\[math\\] createRotationAroundAxis: cannot work with rotation axis of squared length 1\\.01203" );
    }

    TEST( SingleAxis, TurnTheOtherWayThanAxisAngle )
    {
        const float angles[] = { 0.3f, -1.2f, 2.5f };
        for( float angle : angles )
        {
            Matrix33 single;
            Matrix33 axisAngle;
            // Each single-axis builder must match the axis-angle builder given the negated angle,
            // so the two turn in opposite senses.
            createRotationX( single, angle );
            createRotationAroundAxis( axisAngle, vec( 1, 0, 0 ), -angle );
            expectSameRows( axisAngle, single, 1e-6 );
            createRotationY( single, angle );
            createRotationAroundAxis( axisAngle, vec( 0, 1, 0 ), -angle );
            expectSameRows( axisAngle, single, 1e-6 );
            createRotationZ( single, angle );
            createRotationAroundAxis( axisAngle, vec( 0, 0, 1 ), -angle );
            expectSameRows( axisAngle, single, 1e-6 );

            Matrix33 fromSinCos;
            createRotationY( single, angle );
            createRotationYFromSinCos( fromSinCos, SinCos{ std::sin( angle ), std::cos( angle ) } );
            // Zero tolerance: passing the same sine and cosine must reproduce `createRotationY`
            // bit for bit.
            expectSameRows( single, fromSinCos, 0.0 );

            Matrix44 single44;
            createRotationZ44( single44, angle );
            createRotationZ( single, angle );
            // The 4x4 single-axis matrices must share the 3x3 values and carry identity padding.
            // Each one keeps 1 on the diagonal entry of its own axis.
            EXPECT_EQ( single.rows[ 0 ].y, single44.rows[ 0 ].y );
            EXPECT_EQ( 0.0f, single44.rows[ 3 ].x );
            EXPECT_EQ( 1.0f, single44.rows[ 3 ].w );
            createRotationX44( single44, angle );
            EXPECT_EQ( 1.0f, single44.rows[ 0 ].x );
            createRotationY44( single44, angle );
            EXPECT_EQ( 1.0f, single44.rows[ 1 ].y );
        }

        Matrix33 m;
        createRotationZ( m, 1.5707964f );
        Vector3 out;
        // Unlike axis-angle, a quarter turn from `createRotationZ` takes +x to -y.
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, -1.0f, 0.0f, transformDirection( out, m, vec( 1, 0, 0 ) ), 1e-6 );
    }

    TEST( Orientation, FromForwardAndUp )
    {
        Matrix33 m;
        // The rows are (right, up, forward), so forward +z with up +y gives exactly the identity.
        createOrientationFromForwardAndUp( m, vec( 0, 0, 1 ), vec( 0, 1, 0 ) );
        Matrix33 identity;
        makeScaleMatrix33( identity, 1.0f );
        expectSameRows( identity, m, 0.0 );

        // Forward +x with up +y gives right = up × forward = (0, 0, -1).
        createOrientationFromForwardAndUp( m, vec( 1, 0, 0 ), vec( 0, 1, 0 ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, -1.0f, m.rows[ 0 ], 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 1.0f, 0.0f, m.rows[ 1 ], 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.0f, 0.0f, m.rows[ 2 ], 0.0f );

        // Forward is copied unchanged, not normalised.
        createOrientationFromForwardAndUp( m, vec( 0, 0, 3 ), vec( 0, 1, 0 ) );
        // Forward keeps its length of 3, and the derived up row also comes out with length 3.
        EXPECT_EQ( 3.0f, m.rows[ 2 ].z );
        EXPECT_EQ( 3.0f, m.rows[ 1 ].y );
    }

    TEST( Orientation, FromForwardChoosesItsReferenceAxis )
    {
        Matrix33 m;
        createOrientationFromForward( m, vec( 0, 0, 1 ) );
        Matrix33 identity;
        makeScaleMatrix33( identity, 1.0f );
        expectSameRows( identity, m, 0.0 );

        // The rows are exact and right-handed: (1,0,0) × (0,0,-1) = (0,1,0), the forward row.
        createOrientationFromForward( m, vec( 0, 1, 0 ) );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.0f, 0.0f, m.rows[ 0 ], 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, -1.0f, m.rows[ 1 ], 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 1.0f, 0.0f, m.rows[ 2 ], 0.0f );

        // Normalised y about 0.7071: the +x reference, so r0 keeps x = 1 exactly.
        createOrientationFromForward( m, vec( 0, 1, 1 ) );
        // The choice of reference switches when the normalised y lies between about 0.669 and
        // 0.7071. Here y is 1/sqrt(2), so the +x reference is used.
        expectOrthonormal( m, 1e-6 );
        EXPECT_EQ( 1.0f, m.rows[ 0 ].x );
        // Normalised y about 0.669: the +y reference, so r0 has no y.
        createOrientationFromForward( m, vec( 0, 0.9f, 1 ) );
        expectOrthonormal( m, 1e-6 );
        EXPECT_EQ( 0.0f, m.rows[ 0 ].y );
        // Row 2 is the normalised forward: (0, 0.9, 1) divided by sqrt(1.81).
        const double k = 1.0 / std::sqrt( 0.81 + 1.0 );
        QUOR_EXPECT_VECTOR_NEAR( 0.0, 0.9 * k, k, m.rows[ 2 ], 1e-6 );

        test::Random random( 37u );
        for( int i = 0; i < 200; ++i )
        {
            const Vector3 forward = random.vector( -5.0f, 5.0f );
            createOrientationFromForward( m, forward );
            expectOrthonormal( m, 1e-5 );
            const test::D3 f = test::toD3( forward );
            // If row 2 is the unit forward, its dot product with forward equals the length of
            // forward.
            EXPECT_NEAR( test::length( f ), test::dot( f, test::toD3( m.rows[ 2 ] ) ), 1e-4 );
        }
    }

    TEST( Orientation, FromUpChoosesItsReferenceAxis )
    {
        Matrix33 m;
        // Up +y alone yields the identity, so the basis is the same as with forward +z.
        createOrientationFromUp( m, vec( 0, 1, 0 ) );
        Matrix33 identity;
        makeScaleMatrix33( identity, 1.0f );
        expectSameRows( identity, m, 0.0 );

        // Leaning along x: the +z reference, so r0 has no z.
        createOrientationFromUp( m, vec( 1, 0.2f, 0 ) );
        expectOrthonormal( m, 1e-6 );
        EXPECT_EQ( 0.0f, m.rows[ 0 ].z );

        test::Random random( 41u );
        for( int i = 0; i < 200; ++i )
        {
            const Vector3 up = random.vector( -5.0f, 5.0f );
            createOrientationFromUp( m, up );
            expectOrthonormal( m, 1e-5 );
            const test::D3 u = test::toD3( up );
            // Row 1 must be the normalised up, which shows as dot(up, row 1) = |up|.
            EXPECT_NEAR( test::length( u ), test::dot( u, test::toD3( m.rows[ 1 ] ) ), 1e-4 );
        }
    }

    TEST( YawRotation, FromDirections )
    {
        struct Case
        {
            Vector3 direction;
            Quaternion expected;
        };
        // Only the horizontal part (x, z) sets the yaw about y. The yaw angle lies in [0, 2π), so
        // -x gives 3π/2, with sin(3π/4) = 0.7071 and cos(3π/4) = -0.7071.
        const Case cases[] = {
            { vec( 1, 5, 0 ), { 0, 0.7071068f, 0, 0.7071068f } },
            { vec( 0, 0, -1 ), { 0, 1, 0, 0 } },
            { vec( 0, 0, 1 ), { 0, 0, 0, 1 } },
            { vec( -1, 0, 0 ), { 0, 0.7071068f, 0, -0.7071068f } },  // three quarter turns, in [0, 2 pi)
            { vec( 0, 1, 0 ), { 0, 0.7071068f, 0, 0.7071068f } },    // vertical: a quarter turn facing +x
        };
        for( const Case& c : cases )
        {
            Quaternion q;
            ASSERT_TRUE( makeYawRotationFromDirection( q, c.direction ) );
            EXPECT_NEAR( c.expected.x, q.x, 1e-6 );
            EXPECT_NEAR( c.expected.y, q.y, 1e-6 );
            EXPECT_NEAR( c.expected.z, q.z, 1e-6 );
            EXPECT_NEAR( c.expected.w, q.w, 1e-6 );
        }

        Quaternion untouched = { 9, 9, 9, 9 };
        // A zero direction returns false and leaves the output quaternion untouched.
        EXPECT_FALSE( makeYawRotationFromDirection( untouched, vec( 0, 0, 0 ) ) );
        EXPECT_EQ( 9.0f, untouched.x );
        EXPECT_EQ( 9.0f, untouched.w );
    }

    TEST( YawRotation, TurnsForwardTowardsTheHorizontalDirection )
    {
        test::Random random( 43u );
        for( int i = 0; i < 200; ++i )
        {
            const Vector3 d = random.vector( -3.0f, 3.0f );
            Quaternion q;
            ASSERT_TRUE( makeYawRotationFromDirection( q, d ) );
            const Matrix33 m = rotationMatrix( q );
            // Row 2 of the yaw matrix must equal the unit horizontal direction, with y = 0.
            const double k = 1.0 / std::sqrt( double( d.x ) * d.x + double( d.z ) * d.z );
            QUOR_EXPECT_VECTOR_NEAR( d.x * k, 0.0, d.z * k, m.rows[ 2 ], 1e-5 );
        }
    }

    TEST( DirectionRotation, FromDirections )
    {
        struct Case
        {
            Vector3 direction;
            Quaternion expected;
        };
        // For -z the expected result is (0, -1, 0, 0). That is the opposite sign from the yaw
        // case, though it is the same rotation.
        const Case cases[] = {
            { vec( 0, 0, 1 ), { 0, 0, 0, 1 } },
            { vec( 1, 0, 0 ), { 0, 0.7071068f, 0, 0.7071068f } },
            { vec( 0, 0, -1 ), { 0, -1, 0, 0 } },
        };
        for( const Case& c : cases )
        {
            Quaternion q;
            ASSERT_TRUE( makeRotationFromDirection( q, c.direction ) );
            EXPECT_NEAR( c.expected.x, q.x, 1e-6 );
            EXPECT_NEAR( c.expected.y, q.y, 1e-6 );
            EXPECT_NEAR( c.expected.z, q.z, 1e-6 );
            EXPECT_NEAR( c.expected.w, q.w, 1e-6 );
        }

        Quaternion q = { 9, 9, 9, 9 };
        // Unlike the yaw function, a failed call here still writes the identity (0, 0, 0, 1).
        EXPECT_FALSE( makeRotationFromDirection( q, vec( 0, 0, 0 ) ) );
        EXPECT_EQ( 0.0f, q.x );
        EXPECT_EQ( 1.0f, q.w );

        // Shortest arc: +z goes onto the unit direction.
        test::Random random( 47u );
        for( int i = 0; i < 200; ++i )
        {
            const test::D3 d = test::toD3( random.vector( -1.0f, 1.0f ) );
            const double k = 1.0 / test::length( d );
            ASSERT_TRUE( makeRotationFromDirection( q, vec( float( d.x * k ), float( d.y * k ), float( d.z * k ) ) ) );
            // Row 2 of the rotation matrix is where +z lands, so it must equal the target
            // direction.
            QUOR_EXPECT_VECTOR_NEAR( d.x * k, d.y * k, d.z * k, rotationMatrix( q ).rows[ 2 ], 1e-4 );
        }
    }

    TEST( Slerp, HalfwayNegationAndLinearBlend )
    {
        Quaternion out;
        // Halfway between the identity and a quarter turn about y is an eighth turn: sin(π/8) is
        // about 0.38268 and cos(π/8) about 0.92388.
        slerpQuaternion( out, Quaternion{ 0, 0, 0, 1 }, Quaternion{ 0, 0.7071068f, 0, 0.7071068f }, 0.5f );
        EXPECT_NEAR( 0.0, out.x, 1e-6 );
        EXPECT_NEAR( 0.3826834, out.y, 1e-6 );
        EXPECT_NEAR( 0.9238795, out.w, 1e-6 );

        const Quaternion q = { 0.1f, 0.7f, -0.1f, 0.7f };
        // The target is -q, the same rotation as q, so the shorter arc has zero length and every t
        // returns q.
        slerpQuaternion( out, q, Quaternion{ -q.x, -q.y, -q.z, -q.w }, 0.3f );
        EXPECT_NEAR( q.x, out.x, 1e-6 );
        EXPECT_NEAR( q.y, out.y, 1e-6 );
        EXPECT_NEAR( q.w, out.w, 1e-6 );

        // Cosine 0.9995: linear blend, not normalised.
        const float angle = std::acos( 0.9995f );
        // Worked numbers: the linear blend 0.5a + 0.5b has squared length 0.25 * (2 + 2 * 0.9995)
        // = 0.99975. That is below 1 - 1e-5, which shows no renormalisation.
        const Quaternion a = { 0, 0, 0, 1 };
        const Quaternion b = { std::sin( angle ), 0, 0, std::cos( angle ) };
        slerpQuaternion( out, a, b, 0.5f );
        EXPECT_FLOAT_EQ( 0.5f * b.x, out.x );
        EXPECT_FLOAT_EQ( 0.5f + 0.5f * b.w, out.w );
        EXPECT_LT( quaternionDot( out, out ), 1.0 - 1e-5 );
    }

    TEST( Slerp, FollowsTheShorterArcAtConstantSpeed )
    {
        test::Random random( 53u );
        for( int i = 0; i < 200; ++i )
        {
            const Quaternion a = random.unitQuaternion();
            const Quaternion b = random.unitQuaternion();
            const float t = random.uniform( 0.0f, 1.0f );
            Quaternion out;
            slerpQuaternion( out, a, b, t );
            const double cosine = std::fabs( quaternionDot( a, b ) );
            // Nearly parallel pairs are skipped, since they may take the non-normalised linear
            // branch.
            if( cosine >= 0.999 )
            {
                continue;
            }
            const double theta = std::acos( cosine );
            EXPECT_NEAR( 1.0, quaternionDot( out, out ), 1e-5 );
            // Constant speed means the angle from a to the result is t·θ. The absolute value
            // allows for b being negated onto the shorter arc.
            EXPECT_NEAR( std::cos( theta * t ), std::fabs( quaternionDot( a, out ) ), 1e-4 );
        }
    }

    TEST( Decompose, ScaleWithMirroringReportedOnZ )
    {
        test::Random random( 59u );
        for( int i = 0; i < 100; ++i )
        {
            const Quaternion q = random.unitQuaternion();
            Matrix43 m;
            // Composes with scale (2, 3, -4), then with (2, -3, 4). Either way the decomposed
            // scale must be (2, 3, -4), so a mirroring is always reported on z. The marker checks
            // that the fourth lane of scale is not written.
            composeTransform( m, q, vec( 2, 3, -4 ), vec( 1, 2, 3 ) );
            Vector3 scale = marked();
            decomposeTransform( m, scale );
            QUOR_EXPECT_VECTOR_NEAR( 2.0f, 3.0f, -4.0f, scale, 1e-5 );
            EXPECT_EQ( test::Marker, scale.unused );

            composeTransform( m, q, vec( 2, -3, 4 ), vec( 1, 2, 3 ) );
            decomposeTransform( m, scale );
            QUOR_EXPECT_VECTOR_NEAR( 2.0f, 3.0f, -4.0f, scale, 1e-5 );
        }
    }

    TEST( Decompose, SplitRecoversRotationScaleAndTranslation )
    {
        test::Random random( 61u );
        for( int i = 0; i < 200; ++i )
        {
            const Quaternion q = random.unitQuaternion();
            const Vector3 scale = random.vector( 0.5f, 4.0f );
            Matrix43 m;
            // The fourth lane of the translation, 99, must come through the split unchanged. The
            // scales are all positive, so no mirroring is involved.
            composeTransform( m, q, scale, Vector3{ 4, 5, 6, 99.0f } );
            Quaternion rotation;
            Vector3 splitScale;
            Vector3 translation;
            ASSERT_TRUE( trySplitTransform( m, rotation, splitScale, translation ) );
            EXPECT_NEAR( 1.0, std::fabs( quaternionDot( q, rotation ) ), 1e-5 );
            QUOR_EXPECT_VECTOR_NEAR( scale.x, scale.y, scale.z, splitScale, 1e-4 );
            EXPECT_EQ( 99.0f, translation.unused );

            Matrix43 rebuilt;
            composeTransform( rebuilt, rotation, splitScale, translation );
            // Composing the split parts again must reproduce the original matrix within 1e-4.
            EXPECT_TRUE( isNearlyEqualMatrix43( m, rebuilt, 1e-4f ) );
        }
    }

    TEST( Decompose, TrySplitRefusesOnlyAllShortRows )
    {
        // Rows of length 0.0005, 0.0001 and 0 are all short. The split fails and leaves rotation
        // and translation untouched.
        Matrix43 m = { { vec( 0.0005f, 0, 0 ), vec( 0, 0.0001f, 0 ), vec( 0, 0, 0 ), vec( 1, 2, 3 ) } };
        Quaternion rotation = { 9, 9, 9, 9 };
        Vector3 scale = marked();
        Vector3 translation = marked();
        EXPECT_FALSE( trySplitTransform( m, rotation, scale, translation ) );
        EXPECT_EQ( 9.0f, rotation.x );
        EXPECT_EQ( test::Marker, translation.x );

        m.rows[ 0 ] = vec( 1, 0, 0 );
        m.rows[ 1 ] = vec( 0, 1, 0 );
        m.rows[ 2 ] = vec( 0, 0, 0.0005f );
        // One short row of 0.0005 is accepted when the other rows are long, and its tiny scale is
        // reported.
        EXPECT_TRUE( trySplitTransform( m, rotation, scale, translation ) );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 1.0f, 0.0005f, scale, 1e-7 );
    }
}
