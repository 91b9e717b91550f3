/*
 * Tests the bounds and rectangle helpers: box corners and bounds, closed box intersection, margin
 * overlap, bounding spheres and their merging, and rectangles with bounds, clamping and inclusive
 * pixel extents. Inputs are built through the small box and sphere helpers. Most checks compare
 * exact values; the sphere merge also checks an enclosure property over fixed-seed random spheres.
 */
#include "math/sources/global/bounds.h"

#include "math/sources/global/matrix.h"
#include "math/sources/global/rect.h"
#include "math_test_helpers.h"

namespace quor
{
    using test::vec;

    namespace
    {
        // makeBounds keeps min and max as given (see MakeBoundsCopiesWithoutOrdering), so callers
        // pass the true minimum first.
        AxisAlignedBox box( const Vector3& min, const Vector3& max )
        {
            AxisAlignedBox result;
            return makeBounds( result, min, max );
        }

        Sphere sphere( float x, float y, float z, float radius )
        {
            return Sphere{ vec( x, y, z ), radius };
        }
    }

    TEST( Boxes, CornersInTableOrderWhicheverOppositeCornersAreGiven )
    {
        BoxCorners corners;
        makeBoxCorners( corners, vec( 1, 2, 3 ), vec( 4, 5, 6 ) );
        // Corners 0 to 3 go around the min-z face (x first, then y), and corners 4 to 7 repeat
        // that at max z.
        const float expected[ 8 ][ 3 ] = { { 1, 2, 3 }, { 4, 2, 3 }, { 4, 5, 3 }, { 1, 5, 3 },
                                           { 1, 2, 6 }, { 4, 2, 6 }, { 4, 5, 6 }, { 1, 5, 6 } };
        for( int i = 0; i < 8; ++i )
        {
            QUOR_EXPECT_VECTOR_NEAR( expected[ i ][ 0 ], expected[ i ][ 1 ], expected[ i ][ 2 ], corners.corners[ i ], 0.0f );
        }
        // Any pair of opposite corners gives the same table, whether fully swapped or mixed per
        // axis.
        EXPECT_TRUE( corners == makeBoxCorners( vec( 4, 5, 6 ), vec( 1, 2, 3 ) ) );
        EXPECT_TRUE( corners == makeBoxCorners( vec( 1, 5, 6 ), vec( 4, 2, 3 ) ) );
        BoxCorners fromBox;
        // Uses != so that operator is tested as well as ==.
        EXPECT_FALSE( corners != makeBoxCorners( fromBox, box( vec( 1, 2, 3 ), vec( 4, 5, 6 ) ) ) );

        BoxCorners moved = corners;
        // A difference of 0.001 on 6 is far above float epsilon relative to 6.
        moved.corners[ 7 ].z = 6.001f;
        EXPECT_TRUE( corners != moved );
        moved.corners[ 7 ].z = 6.0000005f;  // within FLT_EPSILON relative
        // 6.0000005 rounds to 6 + 2^-21 (about 6.00000048), a relative difference of about 8e-8.
        EXPECT_TRUE( corners == moved );

        Vector3 min;
        Vector3 max;
        // Scans all eight corners, so min and max come out as the original opposite corners.
        computeBoundsOfPoints( corners.corners, min, max );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 2.0f, 3.0f, min, 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 4.0f, 5.0f, 6.0f, max, 0.0f );
    }

    TEST( Boxes, MakeBoundsCopiesWithoutOrdering )
    {
        // min (5, 5, 5) and max (0, 0, 0) stay swapped, and the fourth floats 1 and 2 are copied
        // too.
        const AxisAlignedBox b = box( Vector3{ 5, 5, 5, 1.0f }, Vector3{ 0, 0, 0, 2.0f } );
        EXPECT_EQ( 5.0f, b.min.x );
        EXPECT_EQ( 1.0f, b.min.unused );
        EXPECT_EQ( 2.0f, b.max.unused );
    }

    TEST( Boxes, IntersectionIsClosed )
    {
        const AxisAlignedBox a = box( vec( 0, 0, 0 ), vec( 1, 1, 1 ) );
        // Closed boxes: a shared face or a single shared corner counts as intersecting.
        EXPECT_TRUE( boxesIntersect( a, box( vec( 1, 0, 0 ), vec( 2, 1, 1 ) ) ) );   // shared face
        EXPECT_TRUE( boxesIntersect( a, box( vec( 1, 1, 1 ), vec( 2, 2, 2 ) ) ) );   // shared corner
        // A gap of 0.01 on y is enough to separate them.
        EXPECT_FALSE( boxesIntersect( a, box( vec( 0, 1.01f, 0 ), vec( 1, 2, 1 ) ) ) );
        EXPECT_TRUE( boxesIntersect( a, box( vec( 0.2f, 0.2f, 0.2f ), vec( 0.3f, 0.3f, 0.3f ) ) ) );
    }

    TEST( Boxes, OverlapWithMarginIsSymmetric )
    {
        const AxisAlignedBox a = box( vec( 0, 0, 0 ), vec( 1, 1, 1 ) );
        // near lies 0.9 from a on x and far lies 1.1. The expected results put the accepted gap
        // for margin 2 between these, and both argument orders must agree.
        const AxisAlignedBox near = box( vec( 1.9f, 0, 0 ), vec( 2.9f, 1, 1 ) );
        const AxisAlignedBox far = box( vec( 2.1f, 0, 0 ), vec( 3.1f, 1, 1 ) );
        EXPECT_TRUE( boxesOverlapWithMargin( a, near, 2.0f ) );
        EXPECT_TRUE( boxesOverlapWithMargin( near, a, 2.0f ) );
        EXPECT_FALSE( boxesOverlapWithMargin( a, far, 2.0f ) );
        EXPECT_FALSE( boxesOverlapWithMargin( far, a, 2.0f ) );
        // With no margin, the gap of 0.9 separates them.
        EXPECT_FALSE( boxesOverlapWithMargin( a, near, 0.0f ) );
    }

    TEST( Spheres, AroundPointsIsTheMeanAndLargestDistance )
    {
        BoxCorners corners;
        makeBoxCorners( corners, vec( -1, -2, -3 ), vec( 1, 2, 3 ) );
        // A junk centre, radius and fourth float show that every field is overwritten, including
        // unused, which becomes 0.
        Sphere s = sphere( 9, 9, 9, 9 );
        s.center.unused = 7.0f;
        makeSphereAroundPoints( s, corners.corners );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 0.0f, s.center, 0.0f );
        EXPECT_EQ( 0.0f, s.center.unused );
        // The corners at ±1, ±2, ±3 have their mean at the origin, and each lies sqrt(1 + 4 + 9) =
        // sqrt(14) from it.
        EXPECT_FLOAT_EQ( std::sqrt( 14.0f ), s.radius );
    }

    TEST( Spheres, MergeEnclosesBoth )
    {
        Sphere s = sphere( 0, 0, 0, 5 );
        // Merging a sphere already enclosed leaves the first one unchanged.
        mergeSphere( s, sphere( 1, 0, 0, 1 ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 0.0f, s.center, 0.0f );
        EXPECT_EQ( 5.0f, s.radius );

        s = sphere( 1, 0, 0, 1 );
        // In reverse, the enclosing sphere's centre and radius replace the first.
        mergeSphere( s, sphere( 0, 0, 0, 5 ) );
        EXPECT_EQ( 5.0f, s.radius );
        EXPECT_EQ( 0.0f, s.center.x );

        s = sphere( 0, 0, 0, 1 );
        // Disjoint spheres span x from -1 to 5, giving centre 2 and radius 3.
        mergeSphere( s, sphere( 4, 0, 0, 1 ) );
        QUOR_EXPECT_VECTOR_NEAR( 2.0f, 0.0f, 0.0f, s.center, 1e-6 );
        EXPECT_FLOAT_EQ( 3.0f, s.radius );

        // Coincident centres never divide by zero.
        s = sphere( 1, 1, 1, 2 );
        mergeSphere( s, sphere( 1, 1, 1, 3 ) );
        // The larger radius is kept.
        EXPECT_EQ( 3.0f, s.radius );

        // The fixed seed makes the 200 random cases the same on every run.
        test::Random random( 67u );
        for( int i = 0; i < 200; ++i )
        {
            Sphere a = { random.vector( -10, 10 ), random.uniform( 0.1f, 5.0f ) };
            const Sphere b = { random.vector( -10, 10 ), random.uniform( 0.1f, 5.0f ) };
            const Sphere original = a;
            mergeSphere( a, b );
            for( const Sphere* pInner : { &original, &b } )
            {
                const double distance = test::length( test::toD3( pInner->center ) - test::toD3( a.center ) );
                // Containment: centre distance plus inner radius must not exceed the merged
                // radius, with 1e-5 relative and 1e-5 absolute slack for float rounding.
                EXPECT_LE( distance + pInner->radius, a.radius * ( 1.0 + 1e-5 ) + 1e-5 );
            }
        }
    }

    TEST( Spheres, GrowToPointTouchesThePoint )
    {
        Sphere s = sphere( 0, 0, 0, 1 );
        // A point inside leaves the sphere as it was.
        growSphereToPoint( s, vec( 0.5f, 0, 0 ) );
        EXPECT_EQ( 1.0f, s.radius );
        // The far side at x = -1 stays, and the sphere now spans -1 to 3: centre 1, radius 2.
        growSphereToPoint( s, vec( 3, 0, 0 ) );
        EXPECT_FLOAT_EQ( 2.0f, s.radius );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.0f, 0.0f, s.center, 1e-6 );
    }

    TEST( Rects, FromPointsAlignedAndIntersected )
    {
        Rect r;
        // Corners (5, 1) and (2, 4) give x 2 and y 1, with a size of 3 by 3.
        makeRectFromPoints( r, 5, 1, 2, 4 );
        EXPECT_EQ( 2.0f, r.x );
        EXPECT_EQ( 1.0f, r.y );
        EXPECT_EQ( 3.0f, r.width );
        EXPECT_EQ( 3.0f, r.height );

        Rect placed;
        // A 20 by 10 rectangle in a 100 by 50 area at (0.5, 1): x = (100 - 20) * 0.5 = 40 and y =
        // (50 - 10) * 1 = 40.
        placeRectAligned( placed, Rect{ 0, 0, 100, 50 }, 20, 10, 0.5f, 1.0f );
        EXPECT_EQ( 40.0f, placed.x );
        EXPECT_EQ( 40.0f, placed.y );
        EXPECT_EQ( 20.0f, placed.width );

        Rect a = { 0, 0, 10, 10 };
        // The overlap is x 5 to 10 and y 0 to 5.
        intersectRect( a, Rect{ 5, -5, 10, 10 } );
        EXPECT_EQ( 5.0f, a.x );
        EXPECT_EQ( 0.0f, a.y );
        EXPECT_EQ( 5.0f, a.width );
        EXPECT_EQ( 5.0f, a.height );
        Rect apart = { 0, 0, 1, 1 };
        intersectRect( apart, Rect{ 5, 5, 1, 1 } );
        EXPECT_EQ( 0.0f, apart.width );
    }

    TEST( Rects, BoundsIntersectContainAndClamp )
    {
        RectBounds a;
        makeRectBounds( a, 0, 10, 0, 5 );  // the x range first
        EXPECT_EQ( 10.0f, a.maxX );
        EXPECT_EQ( 0.0f, a.minY );
        EXPECT_EQ( 5.0f, a.maxY );

        RectBounds out = { 1, 1, 1, 1 };
        // The brace order is minX, minY, maxX, maxY, unlike makeRectBounds' arguments.
        EXPECT_TRUE( intersectRectBounds( out, a, RectBounds{ 5, 1, 20, 3 } ) );
        EXPECT_EQ( 5.0f, out.minX );
        EXPECT_EQ( 10.0f, out.maxX );
        // Touching only: false and zeroed.
        EXPECT_FALSE( intersectRectBounds( out, a, RectBounds{ 10, 0, 20, 5 } ) );
        EXPECT_EQ( 0.0f, out.minX );
        EXPECT_EQ( 0.0f, out.maxY );

        // Containment includes equal bounds.
        EXPECT_TRUE( rectBoundsContains( a, a ) );
        EXPECT_TRUE( rectBoundsContains( a, RectBounds{ 1, 1, 2, 2 } ) );
        EXPECT_FALSE( rectBoundsContains( a, RectBounds{ -1, 1, 2, 2 } ) );

        RectBounds clamped = { -5, 2, 50, 9 };
        // -5 rises to 0, 50 drops to 10 and 9 drops to 5, while minY 2 stays.
        clampRectBounds( clamped, 0, 0, 10, 5 );
        EXPECT_EQ( 0.0f, clamped.minX );
        EXPECT_EQ( 10.0f, clamped.maxX );
        EXPECT_EQ( 2.0f, clamped.minY );
        EXPECT_EQ( 5.0f, clamped.maxY );
    }

    TEST( Rects, InclusivePixelExtents )
    {
        Vector2 point = { 15, -3 };
        // Width 10 covers columns 0 to 9, so 15 clamps to 9, and -3 clamps to 0.
        clampPointToRect( point, Rect{ 0, 0, 10, 10 } );
        EXPECT_EQ( 9.0f, point.x );  // last covered column
        EXPECT_EQ( 0.0f, point.y );

        Rect r = { 0, 0, 10, 10 };
        // Column 12 needs columns 0 to 12 covered, so the width becomes 13.
        includePointInRect( r, 12, 3 );
        EXPECT_EQ( 13.0f, r.width );
        EXPECT_EQ( 10.0f, r.height );

        // A point left of the rectangle moves x while the width only grows to cover the point.
        r = Rect{ 10, 0, 5, 5 };
        includePointInRect( r, 8, 0 );
        EXPECT_EQ( 8.0f, r.x );
        EXPECT_EQ( 5.0f, r.width );

        Rect u;
        unionRect( u, Rect{ 0, 0, 2, 2 }, Rect{ 4, 4, 2, 2 } );
        EXPECT_EQ( 0.0f, u.x );
        EXPECT_EQ( 7.0f, u.width );  // one wider than the exact union: b's far corner counts as a pixel
        EXPECT_EQ( 7.0f, u.height );
    }
}
