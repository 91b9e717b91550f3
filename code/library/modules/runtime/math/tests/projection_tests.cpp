/*
 * Tests axis-system conversion, the projection matrix builders, camera view and frustum state, and
 * the frustum, box, sphere and screen-bound queries. project() multiplies a point as a row vector
 * by a Matrix44 in double precision and divides by w, so float builders can be compared with exact
 * formulas. ProjectionParameters holds a kind plus values that makeProjectionMatrix turns into a
 * matrix. Camera derives its view transform and FrustumPlanes from a world transform and a
 * projection, and the frustum queries consume those planes. Failures are observed as traced stdout
 * text and, in the death test, as exit code 1.
 */
#include "math/sources/global/axis_system.h"
#include "math/sources/global/math_constants.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/projection.h"
#include "math/sources/global/rotation.h"

#include "base/sources/global/trace.h"
#include "math_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

namespace quor
{
    namespace
    {
        using test::vec;

        // Row vector (x, y, z, 1) times a matrix in double precision, divided by w.
        struct Projected
        {
            double x;
            double y;
            double z;
            // w keeps the homogeneous weight before division; x, y and z are already divided by
            // it.
            double w;
        };

        // Each output column sums in[row] times that row's component for the column, matching the
        // row-vector convention; a w of zero gives infinities or NaN.
        Projected project( const Matrix44& m, double x, double y, double z )
        {
            const double in[ 4 ] = { x, y, z, 1.0 };
            double out[ 4 ] = {};
            for( int column = 0; column < 4; ++column )
            {
                for( int row = 0; row < 4; ++row )
                {
                    const Vector4& r = m.rows[ row ];
                    // Vector4 has named fields rather than an index, so the component for the
                    // current column is chosen by comparison.
                    const double value = column == 0 ? r.x : column == 1 ? r.y : column == 2 ? r.z : r.w;
                    out[ column ] += in[ row ] * value;
                }
            }
            return Projected{ out[ 0 ] / out[ 3 ], out[ 1 ] / out[ 3 ], out[ 2 ] / out[ 3 ], out[ 3 ] };
        }

        // Identity rotation rows with the offset in the fourth row, the layout project() and the
        // frustum code read as a translation.
        Matrix43 translation( float x, float y, float z )
        {
            return Matrix43{ { vec( 1, 0, 0 ), vec( 0, 1, 0 ), vec( 0, 0, 1 ), vec( x, y, z ) } };
        }

        AxisAlignedBox boxOf( Vector3 minimum, Vector3 maximum )
        {
            return AxisAlignedBox{ minimum, maximum };
        }

        // Runs call while gtest captures stdout and returns what was printed, so trace messages
        // can be compared as text.
        std::string traced( const std::function< void() >& call )
        {
            testing::internal::CaptureStdout();
            call();
            return testing::internal::GetCapturedStdout();
        }
    }

    TEST( AxisSystem, DefaultAndFailures )
    {
        AxisSystem system;
        // The default maps engine x to x and swaps y with z; that swap is its own inverse, so axes
        // and inverse must match exactly.
        ASSERT_TRUE( createDefaultAxisSystem( system ) );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.0f, 0.0f, system.axes.rows[ 0 ], 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 1.0f, system.axes.rows[ 1 ], 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 1.0f, 0.0f, system.axes.rows[ 2 ], 0.0f );
        EXPECT_TRUE( isNearlyEqualMatrix33( system.axes, system.inverse, 0.0f ) );
        EXPECT_TRUE( isNearlyEqualMatrix33( system.axes, createDefaultAxisSystem().axes, 0.0f ) );

        bool created = true;
        // Two equal axes fail the orthogonality check and the invertibility check, so both
        // messages print, in this order.
        EXPECT_EQ( "invalid axis description! axes are not orthogonal\n"
                   "invalid axis description! transformation is not invertible\n",
                   traced( [ & ] { created = createAxisSystem( system, "+x", "+x", "+y" ); } ) );
        EXPECT_FALSE( created );
        // An axis text without a sign is rejected with one message quoting the text.
        EXPECT_EQ( "invalid axis description 'x'\n",
                   traced( [ & ] { created = createAxisSystem( system, "x", "+y", "+z" ); } ) );
        EXPECT_FALSE( created );
        Vector3 axis = vec( 9, 9, 9 );
        const char* const texts[] = { "+x", "+y", "+z", "-x", "-y", "-z" };
        const float expected[ 6 ][ 3 ] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } };
        // Each of the six signed axis texts must parse to its exact unit vector.
        for( int i = 0; i < 6; ++i )
        {
            ASSERT_TRUE( parseAxis( axis, texts[ i ] ) );
            QUOR_EXPECT_VECTOR_NEAR( expected[ i ][ 0 ], expected[ i ][ 1 ], expected[ i ][ 2 ], axis, 0.0f );
        }
        // parseAxis may write only x, y and z; the fourth component must still hold test::Marker.
        EXPECT_EQ( test::Marker, axis.unused );
    }

    TEST( AxisSystem, ConversionsOfACyclicSystem )
    {
        // x, y and z of the system are the engine's y, z and x.
        AxisSystem system;
        ASSERT_TRUE( createAxisSystem( system, "+y", "+z", "+x" ) );
        EXPECT_TRUE( areAxesOrthogonal( system, 1e-6f ) );
        Vector3 v = vec( 1, 2, 3 );
        // Worked example: engine (1, 2, 3) has y 2, z 3 and x 1, so in the system it reads (2, 3,
        // 1).
        convertVectorByAxisSystem( system, v );
        // An engine vector in the system: its engine y is the system's x, and so on.
        QUOR_EXPECT_VECTOR_NEAR( 2.0f, 3.0f, 1.0f, v, 1e-6f );
        // transposedInverse must be the exact transpose of inverse, compared element by element.
        EXPECT_EQ( system.inverse.rows[ 1 ].x, system.transposedInverse.rows[ 0 ].y );
        EXPECT_EQ( system.inverse.rows[ 0 ].z, system.transposedInverse.rows[ 2 ].x );

        // A system transform (rotation of 90 degrees about the system's z, translation along its x) in the engine.
        const Quaternion rotation = { 0.0f, 0.0f, 0.70710678f, 0.70710678f };
        Matrix43 transform;
        // Unit scale and a translation of 5 along the system's x; 0.70710678 is the sine and
        // cosine of half the 90-degree angle.
        composeTransform( transform, rotation, vec( 1, 1, 1 ), vec( 5, 0, 0 ) );
        Matrix43 engine = transform;
        // Converts a copy, so transform stays in system coordinates for the rotation check below.
        convertTransformByAxisSystem( system, engine );
        // System x (engine y) goes to system y (engine z); the translation lies along the engine's y.
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 5.0f, 0.0f, engine.rows[ 3 ], 1e-5f );
        Vector3 moved;
        // Engine y is system x; a quarter turn about system z takes it to system y, which is
        // engine z.
        transformDirection( moved, engine, vec( 0, 1, 0 ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 1.0f, moved, 1e-5f );

        Quaternion converted = rotation;
        // Converting the quaternion on its own must give the same rotation rows as converting the
        // whole transform.
        convertRotationByAxisSystem( system, converted );
        Matrix43 fromRotation;
        composeTransform( fromRotation, converted, vec( 1, 1, 1 ), vec( 0, 0, 0 ) );
        for( int i = 0; i < 3; ++i )
        {
            QUOR_EXPECT_VECTOR_NEAR( engine.rows[ i ].x, engine.rows[ i ].y, engine.rows[ i ].z, fromRotation.rows[ i ],
                                     1e-5f );
        }
    }

    TEST( Projection, MatricesAgainstDoublePrecision )
    {
        const double fov = 0.9;
        const double aspect = 1.6;
        const double n = 0.5;
        const double f = 200.0;
        Matrix44 m;
        // fov is the full vertical angle: at distance z the half-height is tan(fov / 2) * z and
        // the half-width 1.6 times that, and that corner must reach clip (1, -1).
        makePerspectiveMatrix( m, float( fov ), float( aspect ), float( n ), float( f ) );
        const double h = std::tan( fov / 2 );
        for( double z : { n, f, 7.0 } )
        {
            const Projected corner = project( m, h * aspect * z, -h * z, z );
            EXPECT_NEAR( 1.0, corner.x, 1e-5 );
            EXPECT_NEAR( -1.0, corner.y, 1e-5 );
            // Depth maps near to 0 and far to 1; at z 7 it is (6.5 * 200) / (199.5 * 7), about
            // 0.931.
            EXPECT_NEAR( ( z - n ) * f / ( ( f - n ) * z ), corner.z, 1e-5 );
        }

        // Arguments run left, right, bottom, top, near, far: (-2, 3, 1) maps to (-1, 1, 0) and (6,
        // -1, 11) to (1, -1, 1).
        makeOrthographicMatrix( m, -2.0f, 6.0f, -1.0f, 3.0f, 1.0f, 11.0f );
        Projected p = project( m, -2.0, 3.0, 1.0 );
        EXPECT_NEAR( -1.0, p.x, 1e-6 );
        EXPECT_NEAR( 1.0, p.y, 1e-6 );
        EXPECT_NEAR( 0.0, p.z, 1e-6 );
        p = project( m, 6.0, -1.0, 11.0 );
        EXPECT_NEAR( 1.0, p.x, 1e-6 );
        EXPECT_NEAR( -1.0, p.y, 1e-6 );
        EXPECT_NEAR( 1.0, p.z, 1e-6 );
        // The negative-z variant expects visible points at z -near to -far: z -1 maps to depth 0
        // and z -11 to depth 1.
        makeOrthographicMatrixNegativeZ( m, -2.0f, 6.0f, -1.0f, 3.0f, 1.0f, 11.0f );
        EXPECT_NEAR( 0.0, project( m, 0.0, 0.0, -1.0 ).z, 1e-6 );
        EXPECT_NEAR( 1.0, project( m, 0.0, 0.0, -11.0 ).z, 1e-6 );

        // Extents are given at the near plane 2; at distance z the right edge is 3 * z / 2 and the
        // bottom edge -0.5 * z / 2, both on the clip border.
        makeOffCentrePerspectiveMatrix( m, -1.0f, 3.0f, -0.5f, 1.5f, 2.0f, 50.0f );
        for( double z : { 2.0, 20.0 } )
        {
            p = project( m, 3.0 * z / 2.0, -0.5 * z / 2.0, z );
            EXPECT_NEAR( 1.0, p.x, 1e-5 );
            EXPECT_NEAR( -1.0, p.y, 1e-5 );
        }
        EXPECT_NEAR( 0.0, project( m, 0.0, 0.0, 2.0 ).z, 1e-6 );
        EXPECT_NEAR( 1.0, project( m, 0.0, 0.0, 50.0 ).z, 1e-5 );

        // The setters write the kind and its values only; the screen rotation starts at none here.
        ProjectionParameters params = {};
        // A window perspective with the same six values must produce exactly the off-centre
        // matrix, compared bytewise.
        setWindowPerspective( params, -1.0f, 3.0f, -0.5f, 1.5f, 2.0f, 50.0f );
        Matrix44 window;
        makeProjectionMatrix( window, params );
        EXPECT_EQ( 0, memcmp( &window, &m, sizeof( m ) ) );
        setOffCentrePerspective( params, -1.0f, 3.0f, -0.5f, 1.5f, 2.0f, 50.0f );
        makeProjectionMatrix( window, params );
        EXPECT_EQ( 0, memcmp( &window, &m, sizeof( m ) ) );
        // The matrix kind stores m and hands it back unchanged while the screen rotation is none.
        setProjectionMatrix( params, m );
        makeProjectionMatrix( window, params );
        EXPECT_EQ( 0, memcmp( &window, &m, sizeof( m ) ) );
        // A quarter turn of the screen: device x becomes -y and y becomes x.
        params.screenRotation = ScreenRotation_90;
        makeProjectionMatrix( window, params );
        // The same point goes through both matrices; the rotated result must be the straight one
        // turned a quarter.
        const Projected turned = project( window, 0.3, 0.2, 5.0 );
        const Projected straight = project( m, 0.3, 0.2, 5.0 );
        EXPECT_NEAR( -straight.y, turned.x, 1e-6 );
        EXPECT_NEAR( straight.x, turned.y, 1e-6 );
    }

    TEST( Projection, DefaultsAndPlaneAccess )
    {
        Camera camera;
        Matrix44 m;
        // A default Camera uses a vertical field of view of pi / 4, aspect 4 / 3, near 1 and far
        // 1000; the z scale is far / (far - near) = 1000 / 999.
        makeProjectionMatrix( m, camera.getProjection() );
        EXPECT_NEAR( 1.0 / std::tan( M_PI / 8 ) / ( 4.0 / 3.0 ), m.rows[ 0 ].x, 1e-5 );
        EXPECT_NEAR( 1.0 / std::tan( M_PI / 8 ), m.rows[ 1 ].y, 1e-5 );
        EXPECT_NEAR( 1000.0 / 999.0, m.rows[ 2 ].z, 1e-6 );
        // A 1 in the w column of the z row copies view z into w for the perspective divide.
        EXPECT_EQ( 1.0f, m.rows[ 2 ].w );

        ProjectionParameters params;
        // Each row sets one projection kind and the near and far planes it must then report.
        struct Case
        {
            void ( *set )( ProjectionParameters& );
            float nearPlane;
            float farPlane;
        };
        const Case cases[] = {
            { []( ProjectionParameters& p ) { makeDefaultProjection( p ); }, 1.0f, 1000.0f },
            { []( ProjectionParameters& p ) { setOrthographic( p, 0, 1, 0, 1, 2, 3 ); }, 2.0f, 3.0f },
            { []( ProjectionParameters& p ) { setWindowPerspective( p, 0, 1, 0, 1, 4, 5 ); }, 4.0f, 5.0f },
            { []( ProjectionParameters& p ) { setOffCentrePerspective( p, 0, 1, 0, 1, 6, 7 ); }, 6.0f, 7.0f },
            { []( ProjectionParameters& p ) { setProjectionMatrix( p, Matrix44Identity ); }, 0.0f, 0.0f },
        };
        for( const Case& c : cases )
        {
            c.set( params );
            EXPECT_EQ( c.nearPlane, getNearPlane( params ) );
            EXPECT_EQ( c.farPlane, getFarPlane( params ) );
            // The plane setters act only on kinds that store planes; the matrix kind keeps
            // reporting 0 for both.
            setNearPlane( params, 0.25f );
            setFarPlane( params, 9.0f );
            const bool hasPlanes = params.kind != ProjectionKind_Matrix;
            EXPECT_EQ( hasPlanes ? 0.25f : 0.0f, getNearPlane( params ) );
            EXPECT_EQ( hasPlanes ? 9.0f : 0.0f, getFarPlane( params ) );
        }
        makeDefaultProjection( params );
        setFieldOfView( params, 1.0f );
        // setFieldOfView writes the angle into values[3] of a perspective.
        EXPECT_EQ( 1.0f, params.values[ 3 ] );

        // A full window at the same aspect is the perspective itself.
        ProjectionParameters window;
        // params.values[0] is passed as the aspect; over the whole unit rect, the window
        // perspective must rebuild the same matrix within 1e-5.
        getPerspectiveWindow( params, Rect{ 0.0f, 0.0f, 1.0f, 1.0f }, params.values[ 0 ], window );
        EXPECT_EQ( uint32_t( ProjectionKind_WindowPerspective ), window.kind );
        Matrix44 a;
        Matrix44 b;
        makeProjectionMatrix( a, params );
        makeProjectionMatrix( b, window );
        for( int i = 0; i < 4; ++i )
        {
            EXPECT_NEAR( a.rows[ i ].x, b.rows[ i ].x, 1e-5f );
            EXPECT_NEAR( a.rows[ i ].y, b.rows[ i ].y, 1e-5f );
            EXPECT_NEAR( a.rows[ i ].z, b.rows[ i ].z, 1e-5f );
            EXPECT_NEAR( a.rows[ i ].w, b.rows[ i ].w, 1e-5f );
        }
    }

    TEST( ProjectionDeathTest, UnknownKindsEndTheProcess )
    {
        // The threadsafe style re-runs the test binary in the child instead of forking mid-test,
        // so the expected exit comes from a clean process.
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        ProjectionParameters params;
        makeDefaultProjection( params );
        params.kind = 9u;
        Matrix44 m;
        EXPECT_EXIT( makeProjectionMatrix( m, params ), testing::ExitedWithCode( 1 ), "" );
        params.kind = ProjectionKind_Orthographic;
        ProjectionParameters out;
        // getPerspectiveWindow refuses an orthographic input by ending the process with code 1.
        EXPECT_EXIT( getPerspectiveWindow( params, Rect{ 0, 0, 1, 1 }, 1.0f, out ), testing::ExitedWithCode( 1 ), "" );
    }

    TEST( Camera, ViewAndFrustumFollowTheWorldTransform )
    {
        Camera camera;
        // The camera sits at z -5; the view transform is its inverse, so its translation is +5.
        camera.setWorldTransform( translation( 0.0f, 0.0f, -5.0f ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 5.0f, camera.getViewTransform().rows[ 3 ], 1e-6f );
        const FrustumPlanes& planes = camera.getFrustumPlanes();
        // The default planes span view depth 1 to 1000, which is world z -4 to 995 for this
        // camera.
        EXPECT_TRUE( isPointInFrustum( planes, vec( 0, 0, 0 ) ) );
        EXPECT_TRUE( isPointInFrustum( planes, vec( 0, 0, 990 ) ) );
        EXPECT_FALSE( isPointInFrustum( planes, vec( 0, 0, -5 ) ) );   // behind the near plane
        EXPECT_FALSE( isPointInFrustum( planes, vec( 0, 0, 1000 ) ) );  // past the far plane
        // At world z 10 (view depth 15) the half-width is about 15 * 0.552, or 8.3, so x 100 is
        // outside.
        EXPECT_FALSE( isPointInFrustum( planes, vec( 100, 0, 10 ) ) );

        // The corners lie where the field of view says, in double precision.
        Vector3 corners[ 8 ];
        // Index 0 is the near (-w, -h) corner, 2 the near (w, h) corner and 7 the far (-w, h)
        // corner.
        ASSERT_TRUE( computeFrustumCorners( planes, corners ) );
        const double h = std::tan( M_PI / 8 );
        const double w = h * 4.0 / 3.0;
        QUOR_EXPECT_VECTOR_NEAR( float( -w ), float( -h ), -4.0f, corners[ 0 ], 1e-4f );
        QUOR_EXPECT_VECTOR_NEAR( float( w ), float( h ), -4.0f, corners[ 2 ], 1e-4f );
        // Far values are near 1000, so 0.05 is a small relative tolerance for the float plane
        // intersection.
        QUOR_EXPECT_VECTOR_NEAR( float( -1000 * w ), float( 1000 * h ), 995.0f, corners[ 7 ], 0.05f );
        Vector3 nearCentre;
        Vector3 farCentre;
        ASSERT_TRUE( computeFrustumCentres( planes, nearCentre, farCentre ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, -4.0f, nearCentre, 1e-4f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 995.0f, farCentre, 0.05f );
        Vector3 low;
        Vector3 high;
        // The bounds enclose the corners: low x is the far left edge -1000 * w, high z the far
        // plane at 995.
        ASSERT_TRUE( computeFrustumBounds( planes, low, high ) );
        EXPECT_NEAR( -1000 * w, low.x, 0.05 );
        EXPECT_NEAR( 995.0f, high.z, 0.05 );

        // The view-projection matrix is view times projection.
        Matrix44 viewProjection;
        camera.getViewProjectionMatrix( viewProjection );
        // World z -4 lies on the near plane, so after view and projection its depth is 0.
        const Projected p = project( viewProjection, 0.0, 0.0, -4.0 );
        EXPECT_NEAR( 0.0, p.z, 1e-5 );

        // A new projection moves the planes; the view stays.
        ProjectionParameters narrow = {};
        setPerspective( narrow, 0.1f, 1.0f, 1.0f, 10.0f );
        camera.setProjection( narrow );
        // The narrow projection's planes replace the default ones, so world z 990 is no longer
        // inside.
        EXPECT_FALSE( isPointInFrustum( camera.getFrustumPlanes(), vec( 0, 0, 990 ) ) );
    }

    TEST( Frustum, BoxPlanesAndTests )
    {
        FrustumPlanes unit;
        // The box becomes six bounding planes; the point test accepts a point 0.0005 outside but
        // not 0.002.
        computeBoxPlanes( unit, boxOf( vec( 0, 0, 0 ), vec( 1, 1, 1 ) ) );
        EXPECT_TRUE( isPointInFrustum( unit, vec( 1.0005f, 0.5f, 0.5f ) ) );
        EXPECT_FALSE( isPointInFrustum( unit, vec( 1.002f, 0.5f, 0.5f ) ) );
        EXPECT_FALSE( isPointInFrustum( unit, vec( 0.5f, -0.002f, 0.5f ) ) );
        Vector3 corners[ 8 ];
        // Box corners use the camera's order: 0 is the minimum, 2 is (max x, max y, min z) and 7
        // is (min x, max y, max z).
        ASSERT_TRUE( computeFrustumCorners( unit, corners ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 0.0f, corners[ 0 ], 1e-6f );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 1.0f, 0.0f, corners[ 2 ], 1e-6f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 1.0f, 1.0f, corners[ 7 ], 1e-6f );

        struct Case
        {
            AxisAlignedBox other;
            bool intersects;
        };
        // Boxes that overlap partly, enclose the unit box, lie inside it, or sit apart along x or
        // along z.
        const Case cases[] = {
            { boxOf( vec( 0.5f, 0.5f, 0.5f ), vec( 2, 2, 2 ) ), true },
            { boxOf( vec( -1, -1, -1 ), vec( 2, 2, 2 ) ), true },
            { boxOf( vec( 0.2f, 0.2f, 0.2f ), vec( 0.3f, 0.3f, 0.3f ) ), true },
            { boxOf( vec( 1.5f, 0, 0 ), vec( 2, 1, 1 ) ), false },
            { boxOf( vec( 0, 0, -3 ), vec( 1, 1, -0.5f ) ), false },
        };
        for( const Case& c : cases )
        {
            // All four overlap tests must agree on every case, including the
            // frustum-versus-frustum form with the other box turned into planes.
            EXPECT_EQ( c.intersects, boxIntersectsFrustum( unit, c.other ) );
            EXPECT_EQ( c.intersects, frustumOverlapsBox( unit, c.other ) );
            EXPECT_EQ( c.intersects, isTransformedBoxInFrustum( unit, c.other, translation( 0, 0, 0 ) ) );
            FrustumPlanes other;
            computeBoxPlanes( other, c.other );
            EXPECT_EQ( c.intersects, frustumsOverlap( unit, other ) );
        }
        // Moving the separate box by -1 along x puts it at 0.5 to 1, so it now overlaps.
        EXPECT_TRUE(
            isTransformedBoxInFrustum( unit, boxOf( vec( 1.5f, 0, 0 ), vec( 2, 1, 1 ) ), translation( -1, 0, 0 ) ) );

        // Moved planes.
        FrustumPlanes moved = unit;
        // The planes follow the transform, so the box now spans x 5 to 6.
        ASSERT_TRUE( transformPlanes( moved, translation( 5, 0, 0 ) ) );
        EXPECT_TRUE( isPointInFrustum( moved, vec( 5.5f, 0.5f, 0.5f ) ) );
        EXPECT_FALSE( isPointInFrustum( moved, vec( 0.5f, 0.5f, 0.5f ) ) );
        const Matrix43 singular = { { vec( 1, 0, 0 ), vec( 0, 0, 0 ), vec( 0, 0, 1 ), vec( 0, 0, 0 ) } };
        // A zero row makes the transform singular, and transformPlanes must report failure.
        EXPECT_FALSE( transformPlanes( moved, singular ) );

        // Spheres, with the corners of the unit box.
        EXPECT_TRUE( sphereOverlapsFrustum( unit, Sphere{ vec( 0.5f, 0.5f, 0.5f ), 0.1f }, corners ) );
        // The centre is 0.5 beyond the x 1 face, and radius 0.6 reaches 0.1 into the box.
        EXPECT_TRUE( sphereOverlapsFrustum( unit, Sphere{ vec( 1.5f, 0.5f, 0.5f ), 0.6f }, corners ) );
        // The centre is 2 beyond the face, and radius 1 stays clear.
        EXPECT_FALSE( sphereOverlapsFrustum( unit, Sphere{ vec( 3, 0.5f, 0.5f ), 1.0f }, corners ) );
        // Outside no single plane by more than the radius, yet beyond the corner's diagonal.
        EXPECT_FALSE( sphereOverlapsFrustum( unit, Sphere{ vec( 1.5f, 1.5f, 1.5f ), 0.6f }, corners ) );

        // A pyramid from the origin along +z through the corners of a unit square at z = 1.
        const Vector3 edges[ 4 ] = { vec( -1, -1, 1 ), vec( 1, -1, 1 ), vec( 1, 1, 1 ), vec( -1, 1, 1 ) };
        FrustumPlanes pyramid;
        // At z 5 the cross-section spans -5 to 5, so (4, 4) is inside and x 6 is not; the last two
        // arguments bound depth, so z 0.5 is outside.
        computePyramidPlanes( pyramid, vec( 0, 0, 0 ), edges, 1.0f, 10.0f );
        EXPECT_TRUE( isPointInFrustum( pyramid, vec( 4, 4, 5 ) ) );
        EXPECT_FALSE( isPointInFrustum( pyramid, vec( 6, 0, 5 ) ) );
        EXPECT_FALSE( isPointInFrustum( pyramid, vec( 0, 0, 0.5f ) ) );
    }

    TEST( Frustum, ScreenPointsAndBounds )
    {
        Vector3 nearPoint;
        Vector3 farPoint;
        // With the identity matrix, pixel (10, 20) is the top-left of a 640 by 480 viewport placed
        // at (10, 20), giving x -1, y +1, near z -1 and far z +1.
        ASSERT_TRUE( unprojectScreenPoint( nearPoint, farPoint, Matrix44Identity, ScreenPixel{ 10.0f, 20.0f },
                                           ViewportExtent{ 640u, 480u }, ViewportExtent{ 10u, 20u } ) );
        QUOR_EXPECT_VECTOR_NEAR( -1.0f, 1.0f, -1.0f, nearPoint, 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( -1.0f, 1.0f, 1.0f, farPoint, 0.0f );
        ASSERT_TRUE( unprojectScreenPoint( nearPoint, farPoint, Matrix44Identity, ScreenPixel{ 330.0f, 260.0f },
                                           ViewportExtent{ 640u, 480u }, ViewportExtent{ 10u, 20u } ) );
        // Pixel (330, 260) minus the offset is (320, 240), the viewport centre, so x and y are 0.
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, -1.0f, nearPoint, 0.0f );
        // A zero-width viewport cannot be unprojected, so the call fails.
        EXPECT_FALSE( unprojectScreenPoint( nearPoint, farPoint, Matrix44Identity, ScreenPixel{ 1.0f, 1.0f },
                                            ViewportExtent{ 0u, 480u }, ViewportExtent{ 0u, 0u } ) );

        Matrix44 projection;
        // A 90-degree field of view and aspect 1 make projected x and y equal to view x / z and y
        // / z.
        makePerspectiveMatrix( projection, float( M_PI / 2 ), 1.0f, 1.0f, 100.0f );
        const Matrix43 view = translation( 0, 0, 0 );
        RectBounds bounds;
        ASSERT_TRUE( computeScreenBoundsOfSphere( bounds, projection, view, 1.0f, vec( 0, 0, 10 ), 1.0f ) );
        // The tangent from the eye to a sphere at distance 10 of radius 1 has slope 1 / sqrt( 99 ).
        const double slope = 1.0 / std::sqrt( 99.0 );
        EXPECT_NEAR( -slope, bounds.minX, 1e-5 );
        EXPECT_NEAR( slope, bounds.maxX, 1e-5 );
        EXPECT_NEAR( -slope, bounds.minY, 1e-5 );
        EXPECT_NEAR( slope, bounds.maxY, 1e-5 );
        // For the centre (5, 10) on x, tangent slopes t satisfy (5 - 10t)^2 = 1 + t^2, so t = (50
        // ± sqrt(124)) / 99.
        ASSERT_TRUE( computeScreenBoundsOfSphere( bounds, projection, view, 1.0f, vec( 5, 0, 10 ), 1.0f ) );
        EXPECT_NEAR( ( 50.0 - std::sqrt( 125.0 - 1.0 ) ) / 99.0, bounds.minX, 1e-5 );
        EXPECT_NEAR( ( 50.0 + std::sqrt( 125.0 - 1.0 ) ) / 99.0, bounds.maxX, 1e-5 );
        // The sphere at depth 1.5 with radius 1 crosses the near plane at 1, and its bounds reach
        // the screen edges -1 and 1.
        ASSERT_TRUE( computeScreenBoundsOfSphere( bounds, projection, view, 1.0f, vec( 0, 0, 1.5f ), 1.0f ) );
        EXPECT_EQ( -1.0f, bounds.minX );
        EXPECT_EQ( 1.0f, bounds.maxY );
        // A sphere wholly behind the eye has no screen bounds, so the call fails.
        EXPECT_FALSE( computeScreenBoundsOfSphere( bounds, projection, view, 1.0f, vec( 0, 0, -5 ), 1.0f ) );

        ASSERT_TRUE( computeScreenBoundsOfSphereApproximately( bounds, projection, view, 1.0f, vec( 0, 0, 10 ), 1.0f ) );
        // The approximate form gives radius over distance, 1 / 10 = 0.1, rather than the tangent
        // slope 1 / sqrt(99).
        EXPECT_NEAR( 0.1f, bounds.maxX, 1e-6f );
        EXPECT_NEAR( -0.1f, bounds.minY, 1e-6f );

        ASSERT_TRUE( computeScreenBoundsOfSegment( bounds, projection, view, Vector2{ 0.1f, 0.2f }, 1.0f, vec( -2, 0, 10 ),
                                                   vec( 2, 1, 10 ), 0.5f ) );
        // The endpoints project to x -0.2 and 0.2 and y 0 and 0.1; the expected bounds extend past
        // them by 0.05 on x and 0.1 on y.
        EXPECT_NEAR( -0.25f, bounds.minX, 1e-6f );
        EXPECT_NEAR( 0.25f, bounds.maxX, 1e-6f );
        EXPECT_NEAR( -0.1f, bounds.minY, 1e-6f );
        EXPECT_NEAR( 0.2f, bounds.maxY, 1e-6f );
        // Both endpoints lie behind the eye, so no bounds exist and the call fails.
        EXPECT_FALSE( computeScreenBoundsOfSegment( bounds, projection, view, Vector2{ 0.1f, 0.1f }, 1.0f,
                                                    vec( 0, 0, -3 ), vec( 1, 0, -2 ), 0.5f ) );
    }
}
