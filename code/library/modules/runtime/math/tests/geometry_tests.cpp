/*
 * Checks the segment, ray, plane, sphere, cone and triangle queries from geometry.h. Hand-picked
 * cases pin down edges, ties and degenerate input. Randomized runs compare the results against
 * double-precision references: clamped closest points of two segments, the slab test for rays and
 * boxes, and barycentric rim checks for triangles. Outputs start out as marked() where the test
 * also checks that the fourth component stays unwritten. Rays that pass within rounding of a
 * surface are filtered out before results are compared.
 */
#include "math/sources/global/geometry.h"

#include "math_test_helpers.h"

#include <algorithm>

namespace quor
{
    using test::D3;
    using test::marked;
    using test::vec;

    namespace
    {
        Segment segment( const Vector3& start, const Vector3& end )
        {
            return Segment{ start, end };
        }

        // The box [0, 1]^3, shared by the ray, sphere and triangle tests.
        AxisAlignedBox unitBox()
        {
            return AxisAlignedBox{ vec( 0, 0, 0 ), vec( 1, 1, 1 ) };
        }

        // The exact closest points of two segments in double precision (clamping with re-projection), and the
        // unclamped parameters of the two lines.
        struct SegmentReference
        {
            // Distance between the clamped closest points of the two segments.
            double distance;
            // Parameter along a of the unclamped closest point of the two infinite lines; 0 when
            // parallel.
            double lineS;
            // The matching unclamped parameter along b; 0 when parallel.
            double lineT;
            // Set when the lines are parallel within a relative 1e-9, and then both line
            // parameters are left at 0.
            bool parallel;
        };

        double clamp01( double value )
        {
            return std::min( 1.0, std::max( 0.0, value ) );
        }

        // Solves the two-by-two system for the line parameters and clamps s. It then takes t as
        // b's closest point to a's point at s. If t falls outside [0, 1], it clamps t and projects
        // again onto a, so both points end up on their segments.
        SegmentReference referenceSegments( const Segment& a, const Segment& b )
        {
            const D3 p1 = test::toD3( a.start ), q1 = test::toD3( a.end ), p2 = test::toD3( b.start ),
                     q2 = test::toD3( b.end );
            const D3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
            const double aa = test::dot( d1, d1 ), e = test::dot( d2, d2 ), f = test::dot( d2, r );
            const double c = test::dot( d1, r ), bb = test::dot( d1, d2 );
            // aa * e - bb^2 equals |d1 x d2|^2, which is zero for parallel directions.
            const double denominator = aa * e - bb * bb;
            SegmentReference result = {};
            // Comparing against 1e-9 * aa * e tests the squared sine of the angle, so the result
            // does not depend on segment length.
            result.parallel = denominator < 1e-9 * aa * e;
            result.lineS = result.parallel ? 0.0 : ( bb * f - c * e ) / denominator;
            result.lineT = result.parallel ? 0.0 : ( aa * f - bb * c ) / denominator;
            double s = result.parallel ? 0.0 : clamp01( result.lineS );
            // This is b's parameter for the point nearest to p1 + d1 s.
            double t = ( bb * s + f ) / e;
            if( t < 0.0 )
            {
                t = 0.0;
                s = clamp01( -c / aa );
            }
            else if( t > 1.0 )
            {
                t = 1.0;
                s = clamp01( ( bb - c ) / aa );
            }
            result.distance = test::length( ( p1 + d1 * s ) - ( p2 + d2 * t ) );
            return result;
        }

        // Accepts a point whose projection lies within the tolerance of [0, 1] and whose distance
        // from the line is below the tolerance scaled by 1 + the segment length.
        bool isOnSegment( const Vector3& point, const Segment& s, double tolerance )
        {
            const D3 start = test::toD3( s.start ), delta = test::toD3( s.end ) - start;
            const D3 offset = test::toD3( point ) - start;
            const double squaredLength = test::dot( delta, delta );
            const double t = squaredLength > 0.0 ? test::dot( offset, delta ) / squaredLength : 0.0;
            if( t < -tolerance || t > 1.0 + tolerance )
            {
                return false;
            }
            return test::length( offset - delta * t ) <= tolerance * ( 1.0 + std::sqrt( squaredLength ) );
        }

        // The slab test in double precision: entry time, or -1 for a miss.
        double referenceRayBox( const AxisAlignedBox& box, const D3& origin, const D3& direction )
        {
            // Each axis gives an interval of times inside its slab; the ray hits where the
            // intersection of these intervals is non-empty. An origin inside the box gives a
            // negative entry and so -1, which is why the random test skips such origins.
            double entry = -1e300;
            double exit = 1e300;
            const double o[ 3 ] = { origin.x, origin.y, origin.z };
            const double d[ 3 ] = { direction.x, direction.y, direction.z };
            const double low[ 3 ] = { box.min.x, box.min.y, box.min.z };
            const double high[ 3 ] = { box.max.x, box.max.y, box.max.z };
            for( int axis = 0; axis < 3; ++axis )
            {
                // A zero direction component would divide by zero, so the random test only passes
                // components of at least 0.01.
                const double t0 = ( low[ axis ] - o[ axis ] ) / d[ axis ];
                const double t1 = ( high[ axis ] - o[ axis ] ) / d[ axis ];
                entry = std::max( entry, std::min( t0, t1 ) );
                exit = std::min( exit, std::max( t0, t1 ) );
            }
            return entry <= exit && entry >= 0.0 ? entry : -1.0;
        }
    }

    namespace
    {
        // True when the point's barycentric coordinates put it within about 1e-3 of the triangle's edges.
        bool isNearRim( const Vector3& point, const Vector3& a, const Vector3& b, const Vector3& c )
        {
            const D3 e0 = test::toD3( b ) - test::toD3( a ), e1 = test::toD3( c ) - test::toD3( a );
            const D3 offset = test::toD3( point ) - test::toD3( a );
            const double d00 = test::dot( e0, e0 ), d01 = test::dot( e0, e1 ), d11 = test::dot( e1, e1 );
            const double d20 = test::dot( offset, e0 ), d21 = test::dot( offset, e1 );
            const double denominator = d00 * d11 - d01 * d01;
            // u and v come from the two-by-two normal equations of the edge vectors. The third
            // coordinate is 1 - u - v, so the point is near the rim when any of the three is near
            // 0.
            const double u = ( d11 * d20 - d01 * d21 ) / denominator;
            const double v = ( d00 * d21 - d01 * d20 ) / denominator;
            return std::min( { std::fabs( u ), std::fabs( v ), std::fabs( 1.0 - u - v ) } ) < 1e-3;
        }
    }

    TEST( ClosestPointsOnSegments, CrossingSegmentsMeetAtTheCrossing )
    {
        Vector3 onA = marked();
        Vector3 onB = marked();
        closestPointsOnSegments( onA, onB, segment( vec( -1, 0, 0 ), vec( 1, 0, 0 ) ),
                                 segment( vec( 0.5f, -1, 0 ), vec( 0.5f, 1, 0 ) ) );
        // The two segments cross at x = 0.5 on a's line, so both closest points coincide there.
        QUOR_EXPECT_VECTOR_NEAR( 0.5f, 0.0f, 0.0f, onA, 1e-6 );
        QUOR_EXPECT_VECTOR_NEAR( 0.5f, 0.0f, 0.0f, onB, 1e-6 );
        EXPECT_EQ( test::Marker, onA.unused );
    }

    TEST( ClosestPointsOnSegments, ParallelSegmentsKeepTheStartOfA )
    {
        Vector3 onA;
        Vector3 onB;
        closestPointsOnSegments( onA, onB, segment( vec( 0, 0, 0 ), vec( 4, 0, 0 ) ),
                                 segment( vec( 1, 1, 0 ), vec( 3, 1, 0 ) ) );
        // s = 0; t projects a's start onto b and is clamped to b's start.
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 0.0f, onA, 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 1.0f, 0.0f, onB, 0.0f );

        // Opposite directions take the other branch of the parallel rule.
        closestPointsOnSegments( onA, onB, segment( vec( 2, 0, 0 ), vec( 4, 0, 0 ) ),
                                 segment( vec( 6, 1, 0 ), vec( 0, 1, 0 ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 2.0f, 0.0f, 0.0f, onA, 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 2.0f, 1.0f, 0.0f, onB, 1e-6 );
    }

    TEST( ClosestPointsOnSegments, PointAgainstSegmentStaysOnTheSegment )
    {
        struct Case
        {
            Vector3 point;
            Vector3 expected;
        };
        const Case cases[] = {
            { vec( 5, 1, 0 ), vec( 2, 0, 0 ) },   // beyond the end
            { vec( -3, 1, 0 ), vec( 0, 0, 0 ) },  // before the start
            { vec( 1, 1, 0 ), vec( 1, 0, 0 ) },   // beside the middle
        };
        const Segment line = segment( vec( 0, 0, 0 ), vec( 2, 0, 0 ) );
        for( const Case& c : cases )
        {
            // A zero-length segment stands for a point and is tried as either argument.
            const Segment point = segment( c.point, c.point );
            Vector3 onA;
            Vector3 onB;
            closestPointsOnSegments( onA, onB, point, line );
            QUOR_EXPECT_VECTOR_NEAR( c.point.x, c.point.y, c.point.z, onA, 0.0f );
            QUOR_EXPECT_VECTOR_NEAR( c.expected.x, c.expected.y, c.expected.z, onB, 0.0f );
            // And with the point as segment b.
            closestPointsOnSegments( onA, onB, line, point );
            QUOR_EXPECT_VECTOR_NEAR( c.expected.x, c.expected.y, c.expected.z, onA, 0.0f );
            QUOR_EXPECT_VECTOR_NEAR( c.point.x, c.point.y, c.point.z, onB, 0.0f );
        }

        Vector3 onA;
        Vector3 onB;
        // With two points, each one is its own closest point.
        closestPointsOnSegments( onA, onB, segment( vec( 1, 2, 3 ), vec( 1, 2, 3 ) ), segment( vec( 4, 5, 6 ), vec( 4, 5, 6 ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 2.0f, 3.0f, onA, 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 4.0f, 5.0f, 6.0f, onB, 0.0f );

        // Shared start point.
        closestPointsOnSegments( onA, onB, segment( vec( 1, 1, 1 ), vec( 2, 1, 1 ) ), segment( vec( 1, 1, 1 ), vec( 1, 5, 1 ) ) );
        // The shared start gives distance zero, and both results sit on that point.
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 1.0f, 1.0f, onA, 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 1.0f, 1.0f, onB, 0.0f );
    }

    TEST( ClosestPointsOnSegments, AgreesWithDoubleReference )
    {
        test::Random random( 73u );
        int interior = 0;
        for( int i = 0; i < 2000; ++i )
        {
            const Segment a = segment( random.vector( -10, 10 ), random.vector( -10, 10 ) );
            const Segment b = segment( random.vector( -10, 10 ), random.vector( -10, 10 ) );
            Vector3 onA;
            Vector3 onB;
            closestPointsOnSegments( onA, onB, a, b );
            const SegmentReference reference = referenceSegments( a, b );
            const double distance = test::length( test::toD3( onA ) - test::toD3( onB ) );
            // Both returned points must lie on their own segments.
            EXPECT_TRUE( isOnSegment( onA, a, 1e-5 ) );
            EXPECT_TRUE( isOnSegment( onB, b, 1e-5 ) );
            // Each parameter is clamped on its own, so the result is never closer than the true closest points and
            // equal to them when both line parameters already lie on the segments.
            EXPECT_GE( distance, reference.distance - 1e-4 );
            if( !reference.parallel && reference.lineS > 0.0 && reference.lineS < 1.0 && reference.lineT > 0.0 &&
                reference.lineT < 1.0 )
            {
                ++interior;
                EXPECT_NEAR( reference.distance, distance, 1e-4 );
            }
            // The distance function must agree with the distance between the returned points.
            EXPECT_NEAR( distance, getDistanceBetweenSegments( a, b ), 1e-5 * ( 1.0 + distance ) );
        }
        // More than 100 of the 2000 pairs must reach the branch where the result equals the exact
        // minimum.
        EXPECT_GT( interior, 100 );
    }

    TEST( IntersectSegments2d, ToleranceAndParallelCases )
    {
        // b crosses a's line at x = 0 - 0.0005 * 2 (tA = -0.0005 along a of length 2).
        const Segment a = segment( vec( 0, 7, 0 ), vec( 2, 7, 0 ) );
        Vector2 point = { 99, 99 };
        float tA = 99.0f;
        float tB = 99.0f;
        // a lies at y = 7 and b at y = 0, yet they still intersect: only x and z count in this 2D
        // test.
        EXPECT_EQ( SegmentIntersection2d_Point,
                   intersectSegments2d( point, tA, tB, a, segment( vec( -0.001f, 0, -1 ), vec( -0.001f, 0, 1 ) ), 0.001f ) );
        EXPECT_NEAR( -0.0005, tA, 1e-6 );
        EXPECT_NEAR( 0.5, tB, 1e-6 );
        EXPECT_NEAR( -0.001, point.x, 1e-6 );
        EXPECT_NEAR( 0.0, point.y, 1e-6 );  // the z coordinate

        point = Vector2{ 99, 99 };
        tA = 99.0f;
        // x = -0.02 gives tA = -0.01, beyond the tolerance of 0.001, so the result is None and
        // every output keeps its 99.
        EXPECT_EQ( SegmentIntersection2d_None,
                   intersectSegments2d( point, tA, tB, a, segment( vec( -0.02f, 0, -1 ), vec( -0.02f, 0, 1 ) ), 0.001f ) );
        EXPECT_EQ( 99.0f, tA );
        EXPECT_EQ( 99.0f, point.x );

        // Beyond a's end, just within and just outside tolerance of 1.
        EXPECT_EQ( SegmentIntersection2d_Point,
                   intersectSegments2d( point, tA, tB, a, segment( vec( 2.001f, 0, -1 ), vec( 2.001f, 0, 1 ) ), 0.001f ) );
        EXPECT_EQ( SegmentIntersection2d_None,
                   intersectSegments2d( point, tA, tB, a, segment( vec( 2.1f, 0, -1 ), vec( 2.1f, 0, 1 ) ), 0.001f ) );
        // b's own parameter is tested too.
        EXPECT_EQ( SegmentIntersection2d_None,
                   intersectSegments2d( point, tA, tB, a, segment( vec( 1, 0, 0.5f ), vec( 1, 0, 2 ) ), 0.001f ) );

        tA = 99.0f;
        // Both segments run along x, so the result is Parallel and tA keeps its 99.
        EXPECT_EQ( SegmentIntersection2d_Parallel,
                   intersectSegments2d( point, tA, tB, a, segment( vec( 0, 0, 1 ), vec( 2, 0, 1 ) ), 0.001f ) );
        EXPECT_EQ( 99.0f, tA );
    }

    TEST( RayBox, EdgeCases )
    {
        const AxisAlignedBox box = unitBox();
        Vector3 hit = marked();

        // From outside along +x.
        EXPECT_TRUE( intersectRayWithBox( &hit, box, vec( -2, 0.5f, 0.5f ), vec( 1, 0, 0 ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.5f, 0.5f, hit, 0.0f );
        EXPECT_EQ( test::Marker, hit.unused );
        // A null output pointer still gets the hit result.
        EXPECT_TRUE( intersectRayWithBox( nullptr, box, vec( -2, 0.5f, 0.5f ), vec( 1, 0, 0 ) ) );

        // An x direction of 0.0005 counts as parallel: the ray starting left of the box misses.
        EXPECT_FALSE( intersectRayWithBox( &hit, box, vec( -0.5f, -1, 0.5f ), vec( 0.0005f, 1, 0 ) ) );
        // From below with that direction it enters through the bottom face.
        EXPECT_TRUE( intersectRayWithBox( &hit, box, vec( 0.5f, -1, 0.5f ), vec( 0.0005f, 1, 0 ) ) );
        // x grows 0.0005 for each unit of y, so entering at y = 0 after one unit gives x = 0.5005.
        QUOR_EXPECT_VECTOR_NEAR( 0.5005f, 0.0f, 0.5f, hit, 1e-6 );

        // Inside: the origin.
        EXPECT_TRUE( intersectRayWithBox( &hit, box, vec( 0.25f, 0.5f, 0.75f ), vec( 0, 0, 0 ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.25f, 0.5f, 0.75f, hit, 0.0f );

        // Grazing an edge hits (closed box); pointing away misses.
        EXPECT_TRUE( intersectRayWithBox( &hit, box, vec( -1, 1, 0.5f ), vec( 1, 0, 0 ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 1.0f, 0.5f, hit, 0.0f );
        EXPECT_FALSE( intersectRayWithBox( &hit, box, vec( -1, 0.5f, 0.5f ), vec( -1, 0, 0 ) ) );
        EXPECT_FALSE( intersectRayWithBox( &hit, box, vec( -1, 1.01f, 0.5f ), vec( 1, 0, 0 ) ) );

        // Equal axis times: x is chosen and keeps its plane value exactly.
        EXPECT_TRUE( intersectRayWithBox( &hit, box, vec( -1, -1, 0.5f ), vec( 1, 1, 0 ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 0.5f, hit, 0.0f );
    }

    TEST( RayBox, AgreesWithDoubleSlabTest )
    {
        test::Random random( 79u );
        const AxisAlignedBox box = { vec( -1, -2, -3 ), vec( 2, 1, 0.5f ) };
        int hits = 0;
        for( int i = 0; i < 5000; ++i )
        {
            const Vector3 origin = random.vector( -8, 8 );
            Vector3 direction = random.vector( -1, 1 );
            // Small components are skipped: the reference divides by them, and the routine treats
            // 0.0005 as parallel, as shown above.
            if( std::fabs( direction.x ) < 0.01f || std::fabs( direction.y ) < 0.01f || std::fabs( direction.z ) < 0.01f )
            {
                continue;
            }
            const double entry = referenceRayBox( box, test::toD3( origin ), test::toD3( direction ) );
            const bool inside = origin.x >= box.min.x && origin.x <= box.max.x && origin.y >= box.min.y &&
                                origin.y <= box.max.y && origin.z >= box.min.z && origin.z <= box.max.z;
            if( inside )
            {
                continue;
            }
            // Skip rays that pass within rounding of an edge.
            const double grazeEntry = referenceRayBox( AxisAlignedBox{ vec( -1.001f, -2.001f, -3.001f ), vec( 2.001f, 1.001f, 0.501f ) },
                                                       test::toD3( origin ), test::toD3( direction ) );
            const double shrunkEntry = referenceRayBox( AxisAlignedBox{ vec( -0.999f, -1.999f, -2.999f ), vec( 1.999f, 0.999f, 0.499f ) },
                                                        test::toD3( origin ), test::toD3( direction ) );
            if( ( grazeEntry >= 0.0 ) != ( shrunkEntry >= 0.0 ) )
            {
                continue;
            }
            Vector3 hit;
            const bool result = intersectRayWithBox( &hit, box, origin, direction );
            EXPECT_EQ( entry >= 0.0, result ) << i;
            if( result && entry >= 0.0 )
            {
                ++hits;
                const D3 expected = test::toD3( origin ) + test::toD3( direction ) * entry;
                QUOR_EXPECT_VECTOR_NEAR( expected.x, expected.y, expected.z, hit, 1e-4 );
            }
        }
        // At least 100 of the 5000 rays must hit, so the point comparison is exercised.
        EXPECT_GT( hits, 100 );
    }

    TEST( RayBox, NearestFaceNormalAndRaycast )
    {
        const AxisAlignedBox box = unitBox();
        Vector3 normal = marked();
        // The point lies on the x = 1 face, at distance 0 from it.
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.0f, 0.0f, getNearestBoxFaceNormal( normal, box, vec( 1, 0.2f, 0.3f ) ), 0.0f );
        EXPECT_EQ( test::Marker, normal.unused );
        // The centre: all distances equal, x wins, a zero offset counts as positive.
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.0f, 0.0f, getNearestBoxFaceNormal( normal, box, vec( 0.5f, 0.5f, 0.5f ) ), 0.0f );
        // y = 0.1 is nearest the bottom face, giving -y; z = 0.95 is nearest the top face in z,
        // giving +z.
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, -1.0f, 0.0f, getNearestBoxFaceNormal( normal, box, vec( 0.5f, 0.1f, 0.5f ) ), 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 1.0f, getNearestBoxFaceNormal( normal, box, vec( 0.5f, 0.5f, 0.95f ) ), 0.0f );

        Vector3 hit;
        // A ray from above going down meets the top face at (0.5, 1, 0.5), with normal +y.
        EXPECT_TRUE( raycastBox( hit, normal, box, vec( 0.5f, 5, 0.5f ), vec( 0, -1, 0 ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.5f, 1.0f, 0.5f, hit, 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 1.0f, 0.0f, normal, 0.0f );
        // From inside, the hit is the origin itself and the normal belongs to the nearest face: z
        // = 0.1 gives -z.
        EXPECT_TRUE( raycastBox( hit, normal, box, vec( 0.5f, 0.5f, 0.1f ), vec( 0, -1, 0 ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.5f, 0.5f, 0.1f, hit, 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, -1.0f, normal, 0.0f );
        // The sevens show that a miss leaves the normal untouched.
        normal = vec( 7, 7, 7 );
        EXPECT_FALSE( raycastBox( hit, normal, box, vec( 0.5f, 5, 0.5f ), vec( 0, 1, 0 ) ) );
        EXPECT_EQ( 7.0f, normal.x );
    }

    TEST( PointSegment, SquaredDistanceCases )
    {
        const Vector3 s = vec( 0, 0, 0 );
        const Vector3 e = vec( 4, 0, 0 );
        // Before the start: 1 + 1 = 2. Past the end, against (4, 0, 0): 4 + 1 = 5. Beside the
        // middle: 3^2 = 9.
        EXPECT_FLOAT_EQ( 2.0f, getSquaredDistancePointSegment( s, e, vec( -1, 1, 0 ) ) );
        EXPECT_FLOAT_EQ( 5.0f, getSquaredDistancePointSegment( s, e, vec( 6, 1, 0 ) ) );
        EXPECT_FLOAT_EQ( 9.0f, getSquaredDistancePointSegment( s, e, vec( 2, 0, 3 ) ) );
        // With a zero-length segment the distance is to that point: 1 + 4 + 9 = 14.
        EXPECT_FLOAT_EQ( 14.0f, getSquaredDistancePointSegment( s, s, vec( 1, 2, 3 ) ) );

        test::Random random( 83u );
        for( int i = 0; i < 1000; ++i )
        {
            const Vector3 a = random.vector( -10, 10 ), b = random.vector( -10, 10 ), p = random.vector( -10, 10 );
            const D3 da = test::toD3( a ), delta = test::toD3( b ) - da;
            // The reference clamps the projection to [0, 1] before measuring.
            const double t = clamp01( test::dot( test::toD3( p ) - da, delta ) / test::dot( delta, delta ) );
            const double expected = test::dot( test::toD3( p ) - ( da + delta * t ), test::toD3( p ) - ( da + delta * t ) );
            EXPECT_NEAR( expected, getSquaredDistancePointSegment( a, b, p ), 1e-3 * ( 1.0 + expected ) );
        }
    }

    TEST( PointLine, ProjectionParameterAndPoint )
    {
        float t = 0.0f;
        // The numbers show the arguments are the point, the line origin and the direction. The
        // result is (3 - 1) * 4 / 16 = 0.5, and for x = -7 it is -8 * 4 / 16 = -2.
        projectPointOntoLineParameter( t, vec( 3, 5, 0 ), vec( 1, 0, 0 ), vec( 4, 0, 0 ) );
        EXPECT_FLOAT_EQ( 0.5f, t );
        projectPointOntoLineParameter( t, vec( -7, 5, 0 ), vec( 1, 0, 0 ), vec( 4, 0, 0 ) );
        EXPECT_FLOAT_EQ( -2.0f, t );  // not clamped
        Vector3 out = marked();
        // The projected point is the origin plus direction * t = 1 + 4 * (-2) = -7 on x.
        projectPointOntoLine( out, vec( -7, 5, 0 ), vec( 1, 0, 0 ), vec( 4, 0, 0 ) );
        QUOR_EXPECT_VECTOR_NEAR( -7.0f, 0.0f, 0.0f, out, 0.0f );
        EXPECT_EQ( test::Marker, out.unused );

        Vector3 direction;
        // The offset is (3, 4, 0): length 5, direction (0.6, 0.8, 0).
        EXPECT_FLOAT_EQ( 5.0f, getSegmentDirectionAndLength( direction, segment( vec( 1, 1, 1 ), vec( 4, 5, 1 ) ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.6f, 0.8f, 0.0f, direction, 1e-7 );
        // A zero-length segment returns length 0 and leaves the direction non-finite.
        EXPECT_EQ( 0.0f, getSegmentDirectionAndLength( direction, segment( vec( 1, 1, 1 ), vec( 1, 1, 1 ) ) ) );
        EXPECT_FALSE( std::isfinite( direction.x ) );
    }

    TEST( PointLine, ClosestPointOnLineToLine )
    {
        Vector3 out;
        // Line b runs along y at x = 5, z = 2, so the closest point on a, the x axis, is (5, 0,
        // 0).
        closestPointOnLineToLine( out, vec( 0, 0, 0 ), vec( 1, 0, 0 ), vec( 5, -1, 2 ), vec( 5, 1, 2 ) );
        QUOR_EXPECT_VECTOR_NEAR( 5.0f, 0.0f, 0.0f, out, 1e-5 );
        // Parallel lines: the first line's start.
        closestPointOnLineToLine( out, vec( 3, 0, 0 ), vec( 4, 0, 0 ), vec( 0, 1, 0 ), vec( 1, 1, 0 ) );
        QUOR_EXPECT_VECTOR_NEAR( 3.0f, 0.0f, 0.0f, out, 0.0f );

        test::Random random( 89u );
        for( int i = 0; i < 500; ++i )
        {
            const Segment a = segment( random.vector( -10, 10 ), random.vector( -10, 10 ) );
            const Segment b = segment( random.vector( -10, 10 ), random.vector( -10, 10 ) );
            const SegmentReference reference = referenceSegments( a, b );
            // Nearly parallel lines amplify rounding without bound; keep to lines at least about 6 degrees apart.
            const D3 dA = test::toD3( a.end ) - test::toD3( a.start ), dB = test::toD3( b.end ) - test::toD3( b.start );
            // The sine of the angle between the lines; 0.1 is about 5.7 degrees.
            const double sine = test::length( test::cross( dA, dB ) ) / ( test::length( dA ) * test::length( dB ) );
            if( reference.parallel || sine < 0.1 )
            {
                continue;
            }
            closestPointOnLineToLine( out, a.start, a.end, b.start, b.end );
            // These are infinite lines, so the expected point uses the unclamped parameter along
            // a.
            const D3 expected = test::toD3( a.start ) + dA * reference.lineS;
            QUOR_EXPECT_VECTOR_NEAR( expected.x, expected.y, expected.z, out, 1e-4 * ( 1.0 + test::length( expected ) ) );
        }
    }

    TEST( Planes, SegmentAndLineIntersections )
    {
        // The plane is given as a normal and offset with n . p + d = 0, so (0, 1, 0, -2) is y = 2.
        const Vector4 plane = { 0, 1, 0, -2 };  // y = 2
        Vector3 out = marked();
        // The segment crosses y = 2 at (1, 2, 1).
        EXPECT_TRUE( intersectSegmentWithPlane( &out, plane, vec( 1, 0, 1 ), vec( 1, 4, 1 ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 2.0f, 1.0f, out, 0.0f );
        EXPECT_EQ( test::Marker, out.unused );
        EXPECT_FALSE( intersectSegmentWithPlane( &out, plane, vec( 1, 0, 1 ), vec( 5, 0, 1 ) ) );  // parallel
        EXPECT_FALSE( intersectSegmentWithPlane( &out, plane, vec( 1, 0, 1 ), vec( 1, 1, 1 ) ) );  // stops short
        // Without an output the segment's reach is still tested.
        EXPECT_FALSE( intersectSegmentWithPlane( nullptr, plane, vec( 1, 0, 1 ), vec( 1, 1, 1 ) ) );
        EXPECT_TRUE( intersectSegmentWithPlane( nullptr, plane, vec( 1, 0, 1 ), vec( 1, 3, 1 ) ) );

        // The plane lies behind the origin along direction -y, yet the line still meets it.
        EXPECT_TRUE( intersectLineWithPlane( plane, vec( 1, 0, 1 ), vec( 0, -1, 0 ), &out ) );  // no sign test
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 2.0f, 1.0f, out, 0.0f );
        EXPECT_TRUE( intersectLineWithPlane( plane, vec( 3, 2, 3 ), vec( 1, 1, 0 ), &out ) );  // already on the plane
        QUOR_EXPECT_VECTOR_NEAR( 3.0f, 2.0f, 3.0f, out, 0.0f );
        // A direction along x is parallel to y = 2, so there is no intersection.
        EXPECT_FALSE( intersectLineWithPlane( plane, vec( 1, 0, 1 ), vec( 1, 0, 0 ), &out ) );
        EXPECT_TRUE( intersectLineWithPlane( plane, vec( 1, 0, 1 ), vec( 0, 1, 0 ), nullptr ) );

        // The segment stops at y = 8, yet the result is (0, 2, 0), so it is treated as an infinite
        // line.
        EXPECT_TRUE( intersectSegmentLineWithPlane( plane, segment( vec( 0, 10, 0 ), vec( 0, 8, 0 ) ), &out ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 2.0f, 0.0f, out, 1e-6 );
    }

    TEST( Spheres, RayAndContainmentTests )
    {
        const Sphere s = { vec( 0, 0, 5 ), 1.0f };
        Vector3 out = marked();
        // The sphere at z = 5 with radius 1 is entered at z = 4.
        EXPECT_TRUE( intersectRayWithSphere( &out, s, vec( 0, 0, 0 ), vec( 0, 0, 1 ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 4.0f, out, 1e-6 );
        // From inside: the first crossing lies behind the origin.
        EXPECT_TRUE( intersectRayWithSphere( &out, s, vec( 0, 0, 5 ), vec( 0, 0, 1 ) ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 4.0f, out, 1e-6 );
        EXPECT_FALSE( intersectRayWithSphere( &out, s, vec( 0, 1, 0 ), vec( 0, 0, 1 ) ) );  // tangent: D = 0
        EXPECT_TRUE( intersectRayWithSphere( nullptr, s, vec( 0, 0.5f, 0 ), vec( 0, 0, 1 ) ) );

        // A point on the surface counts as inside.
        EXPECT_TRUE( isPointInSphere( s, vec( 0, 1, 5 ) ) );
        EXPECT_FALSE( isPointInSphere( s, vec( 0, 1.01f, 5 ) ) );
        // The centres are 3 apart and the radii add up to 3, so touching counts as intersecting;
        // at 3.1 apart the spheres do not.
        EXPECT_TRUE( spheresIntersect( s, Sphere{ vec( 0, 0, 8 ), 2.0f } ) );
        EXPECT_FALSE( spheresIntersect( s, Sphere{ vec( 0, 0, 8.1f ), 2.0f } ) );
        // The sphere at x = 2 touches the x = 1 face. The one at (2, 2) is sqrt 2 from the box's
        // corner edge, more than its radius of 1.
        EXPECT_TRUE( sphereIntersectsBox( Sphere{ vec( 2, 0.5f, 0.5f ), 1.0f }, unitBox() ) );
        EXPECT_FALSE( sphereIntersectsBox( Sphere{ vec( 2, 2, 0.5f ), 1.0f }, unitBox() ) );
        // A sphere entirely inside the box intersects it.
        EXPECT_TRUE( sphereIntersectsBox( Sphere{ vec( 0.5f, 0.5f, 0.5f ), 0.01f }, unitBox() ) );

        const Cone cone = { vec( 0, 0, 0 ), vec( 0, 1, 0 ), 0.5f };
        EXPECT_TRUE( sphereIntersectsCone( Sphere{ vec( 0, 4, 0 ), 0.1f }, cone ) );   // on the axis
        EXPECT_TRUE( sphereIntersectsCone( Sphere{ vec( 0, -4, 0 ), 0.1f }, cone ) );  // open both ways
        EXPECT_TRUE( sphereIntersectsCone( Sphere{ vec( 2.5f, 4, 0 ), 0.6f }, cone ) );
        EXPECT_FALSE( sphereIntersectsCone( Sphere{ vec( 2.5f, 4, 0 ), 0.4f }, cone ) );
        // Centres on a skew axis, where rounding can make the squared distance from the axis negative.
        const float k = 1.0f / std::sqrt( 3.0f );
        test::Random random( 101u );
        for( int i = 0; i < 1000; ++i )
        {
            const float along = random.uniform( 0.1f, 100.0f );
            EXPECT_TRUE( sphereIntersectsCone( Sphere{ vec( along * k, along * k, along * k ), 0.1f },
                                               Cone{ vec( 0, 0, 0 ), vec( k, k, k ), 0.0f } ) )
                << along;
        }

        // With tolerance 0.001, an offset of 0.0005 counts as on the plane and 0.0015 does not.
        EXPECT_TRUE( isPointOnPlane( vec( 5, 2.0005f, 1 ), Vector4{ 0, 1, 0, -2 }, 0.001f ) );
        EXPECT_FALSE( isPointOnPlane( vec( 5, 2.0015f, 1 ), Vector4{ 0, 1, 0, -2 }, 0.001f ) );

        HomogeneousRay ray;
        makeHomogeneousRay( ray, vec( 1, 2, 3 ), vec( 4, 5, 6 ) );
        // The origin gets w = 1, as a point, and the direction gets w = 0.
        EXPECT_EQ( 1.0f, ray.origin.w );
        EXPECT_EQ( 3.0f, ray.origin.z );
        EXPECT_EQ( 0.0f, ray.direction.w );
        EXPECT_EQ( 6.0f, ray.direction.z );
    }

    TEST( Triangles, SegmentAgainstTriangleBothFacings )
    {
        // Normal (b - a) x (c - a) = +z.
        const Vector3 a = vec( 0, 0, 0 ), b = vec( 1, 0, 0 ), c = vec( 0, 1, 0 );
        Vector3 point = marked();
        float t = -1.0f;
        // The second argument is a delta: t = 0.5 takes z from -1 to -1 + 2 * 0.5 = 0.
        EXPECT_TRUE( intersectSegmentWithTriangle( point, t, vec( 0.25f, 0.25f, -1 ), vec( 0, 0, 2 ), a, b, c ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.25f, 0.25f, 0.0f, point, 0.0f );
        EXPECT_FLOAT_EQ( 0.5f, t );
        // Travelling +z matches the +z normal, so only the along-normal variant accepts it; the
        // reversed segment is accepted only by the against-normal variant.
        EXPECT_TRUE( intersectSegmentWithTriangleAlongNormal( point, t, vec( 0.25f, 0.25f, -1 ), vec( 0, 0, 2 ), a, b, c ) );
        EXPECT_FALSE( intersectSegmentWithTriangleAgainstNormal( point, t, vec( 0.25f, 0.25f, -1 ), vec( 0, 0, 2 ), a, b, c ) );
        EXPECT_TRUE( intersectSegmentWithTriangleAgainstNormal( point, t, vec( 0.25f, 0.25f, 1 ), vec( 0, 0, -2 ), a, b, c ) );
        EXPECT_FALSE( intersectSegmentWithTriangleAlongNormal( point, t, vec( 0.25f, 0.25f, 1 ), vec( 0, 0, -2 ), a, b, c ) );

        EXPECT_FALSE( intersectSegmentWithTriangle( point, t, vec( 0.75f, 0.75f, -1 ), vec( 0, 0, 2 ), a, b, c ) );  // outside
        EXPECT_FALSE( intersectSegmentWithTriangle( point, t, vec( 0.25f, 0.25f, -1 ), vec( 0, 0, 0.5f ), a, b, c ) ); // short
        EXPECT_FALSE( intersectSegmentWithTriangle( point, t, vec( 0.25f, 0.25f, -1 ), vec( 1, 0, 0 ), a, b, c ) );   // parallel
        EXPECT_FALSE( intersectSegmentWithTriangle( point, t, vec( 0.25f, 0.25f, -1 ), vec( 0, 0, 2 ), a, b, b ) );   // degenerate
    }

    TEST( Triangles, PreparedTriangleAgreesWithSegmentTest )
    {
        test::Random random( 97u );
        int hits = 0;
        for( int i = 0; i < 2000; ++i )
        {
            const Vector3 p0 = random.vector( -2, 2 ), p1 = random.vector( -2, 2 ), p2 = random.vector( -2, 2 );
            // Aim near the triangle so that about half of the rays hit it.
            const Vector3 origin = random.vector( -4, 4 );
            const Vector3 target = random.vector( -1, 1 );
            const Vector3 direction = vec( target.x - origin.x, target.y - origin.y, target.z - origin.z );
            PreparedTriangle prepared;
            prepareTriangle( prepared, p0, p1, p2 );

            // The same ray as a long segment.
            const Vector3 delta = vec( direction.x * 100.0f, direction.y * 100.0f, direction.z * 100.0f );
            Vector3 point;
            float t;
            const bool expected = intersectSegmentWithTriangle( point, t, origin, delta, p0, p1, p2 );
            RayTriangleHit hit = {};
            const bool result = intersectRayWithPreparedTriangle( hit, prepared, origin, direction );
            if( expected != result )
            {
                // Only rays through the rim of the triangle may disagree (the reciprocal is an estimate), and hits
                // beyond the segment's reach.
                const Vector3& candidate = result ? hit.point : point;
                // A hit further than 99 direction lengths can lie past the end of the segment, so
                // only the prepared test reports it.
                EXPECT_TRUE( ( result && hit.distance > 99.0f ) || isNearRim( candidate, p0, p1, p2 ) ) << i;
                continue;
            }
            if( !result )
            {
                continue;
            }
            ++hits;
            // The segment's t is a fraction of 100 direction lengths, so t * 100 is in the same
            // units as hit.distance.
            EXPECT_NEAR( t * 100.0, hit.distance, 1e-2 * ( 1.0 + hit.distance ) );
            QUOR_EXPECT_VECTOR_NEAR( point.x, point.y, point.z, hit.point, 5e-3 );
            // The barycentric coordinates rebuild the hit point.
            const D3 rebuilt = test::toD3( p0 ) + ( test::toD3( p1 ) - test::toD3( p0 ) ) * hit.u +
                               ( test::toD3( p2 ) - test::toD3( p0 ) ) * hit.v;
            QUOR_EXPECT_VECTOR_NEAR( rebuilt.x, rebuilt.y, rebuilt.z, hit.point, 5e-3 );

            // Exactly one of the one-facing variants accepts the ray.
            RayTriangleHit facing;
            // Every hit is on either the front or the back, never both.
            EXPECT_NE( intersectRayWithPreparedTriangleFront( facing, prepared, origin, direction ),
                       intersectRayWithPreparedTriangleBack( facing, prepared, origin, direction ) );
        }
        // More than 300 of the 2000 rays must hit.
        EXPECT_GT( hits, 300 );

        // n = (p2 - p0) x (p1 - p0) = -z for this triangle: a ray going +z meets its front.
        PreparedTriangle prepared;
        prepareTriangle( prepared, vec( 0, 0, 0 ), vec( 1, 0, 0 ), vec( 0, 1, 0 ) );
        RayTriangleHit hit;
        EXPECT_TRUE( intersectRayWithPreparedTriangleFront( hit, prepared, vec( 0.2f, 0.3f, -2 ), vec( 0, 0, 1 ) ) );
        EXPECT_FALSE( intersectRayWithPreparedTriangleBack( hit, prepared, vec( 0.2f, 0.3f, -2 ), vec( 0, 0, 1 ) ) );
        // The triangle lies behind an origin at z = 2 moving +z, so there is no hit.
        EXPECT_FALSE( intersectRayWithPreparedTriangle( hit, prepared, vec( 0.2f, 0.3f, 2 ), vec( 0, 0, 1 ) ) );  // behind
    }

    TEST( Planes, ThreePlanesAndClipping )
    {
        Vector3 out = marked();
        // The planes x = 1, y = 2 and z = 3 meet at (1, 2, 3).
        EXPECT_TRUE( intersectThreePlanes( &out, Vector4{ 1, 0, 0, -1 }, Vector4{ 0, 1, 0, -2 }, Vector4{ 0, 0, 1, -3 } ) );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 2.0f, 3.0f, out, 1e-6 );
        // x + y = 3, y + z = 5 and x + z = 4 also solve to (1, 2, 3).
        EXPECT_TRUE( intersectThreePlanes( &out, Vector4{ 1, 1, 0, -3 }, Vector4{ 0, 1, 1, -5 }, Vector4{ 1, 0, 1, -4 } ) );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 2.0f, 3.0f, out, 1e-5 );
        // The first two normals are nearly parallel, so no single point is reported.
        EXPECT_FALSE( intersectThreePlanes( &out, Vector4{ 1, 0, 0, -1 }, Vector4{ 1, 0, 0.00001f, -2 }, Vector4{ 0, 0, 1, -3 } ) );
        // A null output pointer still gets the result.
        EXPECT_TRUE( intersectThreePlanes( nullptr, Vector4{ 1, 0, 0, -1 }, Vector4{ 0, 1, 0, -2 }, Vector4{ 0, 0, 1, -3 } ) );

        // The unit box as six planes with the inside negative.
        const Vector4 planes[ 6 ] = { { -1, 0, 0, 0 }, { 1, 0, 0, -1 }, { 0, -1, 0, 0 },
                                      { 0, 1, 0, -1 }, { 0, 0, -1, 0 }, { 0, 0, 1, -1 } };
        Segment s = segment( vec( -1, 0.5f, 0.5f ), vec( 3, 0.5f, 0.5f ) );
        EXPECT_TRUE( clipSegmentToPlanes( s, planes, 0x3fu ) );
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.5f, 0.5f, s.start, 1e-6 );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.5f, 0.5f, s.end, 1e-6 );

        s = segment( vec( -1, 0.5f, 0.5f ), vec( 3, 0.5f, 0.5f ) );
        EXPECT_TRUE( clipSegmentToPlanes( s, planes, 0x2u ) );  // only x <= 1
        QUOR_EXPECT_VECTOR_NEAR( -1.0f, 0.5f, 0.5f, s.start, 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 1.0f, 0.5f, 0.5f, s.end, 1e-6 );

        s = segment( vec( -1, 2, 0.5f ), vec( 3, 2, 0.5f ) );
        // At y = 2 the whole segment lies outside y <= 1, so nothing is left after clipping.
        EXPECT_FALSE( clipSegmentToPlanes( s, planes, 0x3fu ) );
    }

    TEST( Triangles, BoxOverlapsTriangle )
    {
        const AxisAlignedBox box = unitBox();
        EXPECT_TRUE( boxOverlapsTriangle( box, vec( -1, 0.5f, -1 ), vec( 3, 0.5f, -1 ), vec( -1, 0.5f, 3 ) ) );  // cuts through
        EXPECT_TRUE( boxOverlapsTriangle( box, vec( 0.2f, 0.2f, 0.2f ), vec( 0.3f, 0.2f, 0.2f ), vec( 0.2f, 0.3f, 0.2f ) ) );  // inside
        EXPECT_FALSE( boxOverlapsTriangle( box, vec( 2, 2, 2 ), vec( 3, 2, 2 ), vec( 2, 3, 2 ) ) );  // far away
        EXPECT_FALSE( boxOverlapsTriangle( box, vec( -1, 0.5f, 2 ), vec( 3, 0.5f, 2 ), vec( -1, 0.5f, 6 ) ) );  // beside
        // Within the box's face slabs, its plane crossing the box, beside a box corner: only an edge axis separates.
        EXPECT_FALSE( boxOverlapsTriangle( box, vec( -0.3f, 0.3f, 0.5f ), vec( -0.3f, -0.3f, -0.3f ), vec( 0.4f, -0.1f, -0.9f ) ) );
        EXPECT_TRUE( boxOverlapsTriangle( box, vec( -0.1f, 0.5f, 0.7f ), vec( -0.1f, -0.1f, -0.1f ), vec( 0.6f, 0.1f, -0.7f ) ) );
        // Touching a face counts.
        EXPECT_TRUE( boxOverlapsTriangle( box, vec( 1, 0.2f, 0.2f ), vec( 2, 0.2f, 0.2f ), vec( 2, 0.8f, 0.8f ) ) );
    }
}
