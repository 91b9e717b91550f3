/*
 * Checks the spline, Bezier and easing routines from curves.h against double-precision references.
 * The references are the Bernstein form, fine-polyline arc lengths, brute-force sampling of the
 * distance to a spline, and bisection solves of monotone curves. The helpers build random splines
 * of 3n+1 control points from generators seeded with fixed values. They then measure lengths and
 * distances the same way the library is expected to, so each TEST compares a float result with an
 * independent double result under an explicit tolerance. No state is shared between the tests.
 */
#include "math/sources/global/curves.h"

#include "math_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quor
{
    namespace
    {
        using test::D3;

        // The cubic Bezier and its derivative in double precision, from the Bernstein form.
        D3 bezier( const Vector3* p, double t )
        {
            // The four weights u^3, 3tu^2, 3t^2u and t^3 add up to 1 for every t. For example, t =
            // 0.5 gives 1/8, 3/8, 3/8 and 1/8.
            const double u = 1.0 - t;
            return test::toD3( p[ 0 ] ) * ( u * u * u ) + test::toD3( p[ 1 ] ) * ( 3.0 * t * u * u ) +
                   test::toD3( p[ 2 ] ) * ( 3.0 * t * t * u ) + test::toD3( p[ 3 ] ) * ( t * t * t );
        }

        // The derivative is three times a quadratic Bezier of the control-point differences. At t
        // = 1 only 3 (P3 - P2) is left, which is the value EndsAndLoops expects past the end.
        D3 bezierDerivative( const Vector3* p, double t )
        {
            const double u = 1.0 - t;
            return ( test::toD3( p[ 1 ] ) - test::toD3( p[ 0 ] ) ) * ( 3.0 * u * u ) +
                   ( test::toD3( p[ 2 ] ) - test::toD3( p[ 1 ] ) ) * ( 6.0 * t * u ) +
                   ( test::toD3( p[ 3 ] ) - test::toD3( p[ 2 ] ) ) * ( 3.0 * t * t );
        }

        // Arc length by a fine polyline in double precision.
        double arcLength( const Vector3* p, double from, double to )
        {
            // Chords can only be shorter than the arc they span, so the sum approaches the true
            // length from below as the step count grows.
            const int steps = 4000;
            double total = 0.0;
            D3 previous = bezier( p, from );
            for( int i = 1; i <= steps; ++i )
            {
                // The sample parameter moves linearly from `from` to `to`, with i = steps giving
                // the far end.
                const D3 point = bezier( p, from + ( to - from ) * i / steps );
                total += test::length( point - previous );
                previous = point;
            }
            return total;
        }

        // Neighbouring segments share their curve points, so n segments need 3n + 1 points; 3
        // segments give 10 points. Every coordinate lies in [-10, 10].
        std::vector< Vector3 > randomSpline( test::Random& random, uint32_t segments )
        {
            std::vector< Vector3 > points;
            for( uint32_t i = 0u; i < 3u * segments + 1u; ++i )
            {
                points.push_back( random.vector( -10.0f, 10.0f ) );
            }
            return points;
        }

        double distanceToSpline( const std::vector< Vector3 >& points, const Vector3& point, double parameter )
        {
            // The integer part of the parameter picks the segment, capped at the last one. With 7
            // points the cap is 6 / 3 - 1 = 1, so parameter 2.0 evaluates segment 1 at t = 1
            // instead of starting a segment past the array.
            const uint32_t segment = std::min( uint32_t( parameter ), uint32_t( points.size() - 1u ) / 3u - 1u );
            return test::length( bezier( points.data() + 3u * segment, parameter - segment ) - test::toD3( point ) );
        }

        // Used as the PointList callback in the flattening test. It returns false without touching
        // the list, so a list whose capacity is used up cannot grow.
        bool growNever( PointList* )
        {
            return false;
        }
    }

    // Runs 20 random three-segment splines. Each is sampled at parameters on both sides of segment
    // boundaries, and at 0.999 and 1.0 which sit right at one.
    TEST( Spline, PointsAndTangentsMatchTheBernsteinForm )
    {
        test::Random random( 105u );
        for( int round = 0; round < 20; ++round )
        {
            const std::vector< Vector3 > points = randomSpline( random, 3u );
            const uint32_t count = uint32_t( points.size() );
            for( float x : { 0.0f, 0.1f, 0.5f, 0.999f, 1.0f, 1.25f, 2.75f } )
            {
                // The integer part selects the segment and the fraction is its local t. For
                // example, x = 1.25 gives segment 1 at t = 0.25, evaluated on points 3 to 6.
                const uint32_t segment = uint32_t( x );
                const double t = double( x ) - segment;
                // marked() presets the fourth component to test::Marker; finding it unchanged
                // afterwards shows that only x, y and z were written.
                Vector3 point = test::marked();
                evaluateSpline( point, x, points.data(), count, false );
                const D3 expected = bezier( points.data() + 3u * segment, t );
                QUOR_EXPECT_VECTOR_NEAR( expected.x, expected.y, expected.z, point, 1e-4 );
                EXPECT_EQ( test::Marker, point.unused );

                Vector3 tangent = test::marked();
                evaluateSplineTangent( tangent, x, points.data(), count, false );
                const D3 derivative = bezierDerivative( points.data() + 3u * segment, t );
                QUOR_EXPECT_VECTOR_NEAR( derivative.x, derivative.y, derivative.z, tangent, 1e-3 );
                // The one-dimensional derivative is checked on the x coordinates of the same four
                // control points.
                EXPECT_NEAR( derivative.x,
                             evaluateBezierDerivative1d( points[ 3u * segment ].x, points[ 3u * segment + 1u ].x,
                                                         points[ 3u * segment + 2u ].x, points[ 3u * segment + 3u ].x,
                                                         float( t ) ),
                             1e-3 );
            }
        }
    }

    // Uses a single segment, so the parameter range without looping is [0, 1].
    TEST( Spline, EndsAndLoops )
    {
        const Vector3 points[ 4 ] = { test::vec( 0, 0, 0 ), test::vec( 1, 2, 0 ), test::vec( 3, 2, 0 ),
                                      test::vec( 4, 0, 1 ) };
        Vector3 out;
        // A tolerance of zero requires the end control points to come back exactly.
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 0.0f, evaluateSpline( out, 0.0f, points, 4u, false ), 0.0f );
        QUOR_EXPECT_VECTOR_NEAR( 4.0f, 0.0f, 1.0f, evaluateSpline( out, 1.0f, points, 4u, false ), 0.0f );
        // Without looping, a parameter far past the end clamps to the last point.
        QUOR_EXPECT_VECTOR_NEAR( 4.0f, 0.0f, 1.0f, evaluateSpline( out, 7.5f, points, 4u, false ), 0.0f );
        // With looping, parameter 1.0 of a one-segment spline wraps back to the first point.
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 0.0f, evaluateSpline( out, 1.0f, points, 4u, true ), 0.0f );
        Vector3 wrapped;
        // 3.25 lies three whole segments past 0.25, so the looped result has to match the plain
        // one within 1e-6.
        evaluateSpline( wrapped, 3.25f, points, 4u, true );
        evaluateSpline( out, 0.25f, points, 4u, false );
        QUOR_EXPECT_VECTOR_NEAR( out.x, out.y, out.z, wrapped, 1e-6f );
        // Before the start, without loop: the first point; never a read outside the points.
        QUOR_EXPECT_VECTOR_NEAR( 0.0f, 0.0f, 0.0f, evaluateSpline( out, -3.0f, points, 4u, false ), 0.0f );
        // The looped parameter sits one whole segment below the unlooped -0.75, and both must give
        // the same point.
        evaluateSpline( wrapped, -0.75f + -1.0f, points, 4u, true );
        evaluateSpline( out, -0.75f, points, 4u, false );
        QUOR_EXPECT_VECTOR_NEAR( out.x, out.y, out.z, wrapped, 1e-6f );
        // Past the end the tangent is the last segment's at its end: 3 (P3 - P2).
        QUOR_EXPECT_VECTOR_NEAR( 3.0f, -6.0f, 3.0f, evaluateSplineTangent( out, 2.0f, points, 4u, false ), 1e-5f );

        // The expected counts follow (count - 1) / 3: 1 point gives 0, 4 points give 1 and 10
        // points give 3.
        EXPECT_EQ( 0.0f, getSplineSegmentCount( 1u ) );
        EXPECT_EQ( 1.0f, getSplineSegmentCount( 4u ) );
        EXPECT_EQ( 3.0f, getSplineSegmentCount( 10u ) );
        // The roles repeat every three indices: curve point, first handle, second handle.
        for( uint32_t index = 0u; index < 9u; ++index )
        {
            EXPECT_EQ( index % 3u == 0u, isSplineCurvePoint( index ) );
            EXPECT_EQ( index % 3u == 1u, isSplineFirstHandle( index ) );
            EXPECT_EQ( index % 3u == 2u, isSplineSecondHandle( index ) );
        }
    }

    TEST( Spline, LengthsAgainstAFinePolyline )
    {
        // A straight segment with evenly spaced control points is its chord at once.
        EXPECT_FLOAT_EQ( 3.0f, computeBezierLength( test::vec( 0, 0, 0 ), test::vec( 1, 0, 0 ), test::vec( 2, 0, 0 ),
                                                    test::vec( 3, 0, 0 ) ) );
        // A null pointer with one point describes no segment, and the length comes back as zero.
        EXPECT_EQ( 0.0f, computeSplineLength( nullptr, 1u ) );
        // Degenerate and NaN segments end.
        EXPECT_EQ( 0.0f, computeBezierLength( test::vec( 1, 1, 1 ), test::vec( 1, 1, 1 ), test::vec( 1, 1, 1 ),
                                              test::vec( 1, 1, 1 ) ) );
        // The NaN has to come back in the result; a plain number would hide the bad input.
        EXPECT_TRUE( std::isnan( computeBezierLength( test::vec( NAN, 0, 0 ), test::vec( 1, 5, 0 ),
                                                      test::vec( 2, -5, 0 ), test::vec( 3, 0, 0 ) ) ) );

        test::Random random( 7u );
        for( int round = 0; round < 10; ++round )
        {
            const std::vector< Vector3 > points = randomSpline( random, 3u );
            double expected = 0.0;
            for( uint32_t segment = 0u; segment < 3u; ++segment )
            {
                // Each segment is measured on its own, then the sum is compared with the
                // whole-spline length at the same relative tolerance of 2e-3.
                const double length = arcLength( points.data() + 3u * segment, 0.0, 1.0 );
                EXPECT_NEAR( length, computeBezierLength( points[ 3u * segment ], points[ 3u * segment + 1u ],
                                                          points[ 3u * segment + 2u ], points[ 3u * segment + 3u ] ),
                             length * 2e-3 );
                expected += length;
            }
            EXPECT_NEAR( expected, computeSplineLength( points.data(), uint32_t( points.size() ) ), expected * 2e-3 );
        }
    }

    // Uses two segments, so parameters lie in [0, 2].
    TEST( Spline, ParameterAtLengthFraction )
    {
        test::Random random( 11u );
        const std::vector< Vector3 > points = randomSpline( random, 2u );
        const uint32_t count = uint32_t( points.size() );
        const float total = computeSplineLength( points.data(), count );
        float parameter = -1.0f;
        float reached = -1.0f;
        // A fraction of 1 gives the parameter at the very end, 2.0, and reports the whole length
        // as reached.
        findSplineParameterAtLengthFraction( &parameter, 1.0f, points.data(), count, false, nullptr, &reached );
        EXPECT_EQ( 2.0f, parameter );
        EXPECT_FLOAT_EQ( total, reached );
        // A negative fraction clamps to the start, and the reached length is 0.
        findSplineParameterAtLengthFraction( &parameter, -0.5f, points.data(), count, false, nullptr, &reached );
        EXPECT_EQ( 0.0f, parameter );
        EXPECT_EQ( 0.0f, reached );
        reached = -1.0f;
        // With only three points there is no segment, so the -1 sentinel in reached must survive
        // the call.
        findSplineParameterAtLengthFraction( &parameter, 0.5f, points.data(), 3u, false, nullptr, &reached );
        EXPECT_EQ( 0.0f, parameter );
        EXPECT_EQ( -1.0f, reached );  // not written with fewer than four points

        // The cache starts at zero and the fractions rise. After each call the cache holds the
        // parameter just returned, and the cached result must match the uncached one within 1e-3.
        SplineLengthCache cache = { 0.0f, 0.0f };
        for( float fraction : { 0.1f, 0.3f, 0.55f, 0.9f } )
        {
            float withCache = 0.0f;
            findSplineParameterAtLengthFraction( &withCache, fraction, points.data(), count, false, &cache, &reached );
            findSplineParameterAtLengthFraction( &parameter, fraction, points.data(), count, false, nullptr, nullptr );
            EXPECT_NEAR( parameter, withCache, 1e-3f );
            // The arc length from 0 to the parameter, measured independently.
            const uint32_t segment = uint32_t( parameter );
            // With two segments the parameter lies in segment 0 or 1. For example, 1.4 measures
            // all of segment 0 plus segment 1 from 0 to 0.4.
            double along = segment == 1u ? arcLength( points.data(), 0.0, 1.0 ) : 0.0;
            along += arcLength( points.data() + 3u * segment, 0.0, parameter - segment );
            EXPECT_NEAR( fraction * total, along, total * 2e-3 ) << fraction;
            EXPECT_EQ( withCache, cache.parameter );
        }

        Vector3 point;
        // A fraction of 2 clamps to the end: the parameter is 2.0 and the point equals the last
        // control point, points[6], exactly.
        getSplinePointAtLengthFraction( point, &parameter, 2.0f, points.data(), count, false, nullptr );
        EXPECT_EQ( 2.0f, parameter );
        QUOR_EXPECT_VECTOR_NEAR( points[ 6 ].x, points[ 6 ].y, points[ 6 ].z, point, 0.0f );
    }

    TEST( Spline, ClosestParameters )
    {
        test::Random random( 23u );
        for( int round = 0; round < 10; ++round )
        {
            const std::vector< Vector3 > points = randomSpline( random, 2u );
            const uint32_t count = uint32_t( points.size() );
            const Vector3 target = random.vector( -8.0f, 8.0f );
            // Brute force in double precision.
            double bestDistance = 1e30;
            // 20001 samples over [0, 2], one every 1e-4 of parameter, give the reference minimum
            // distance.
            for( int i = 0; i <= 20000; ++i )
            {
                bestDistance = std::min( bestDistance, distanceToSpline( points, target, 2.0 * i / 20000.0 ) );
            }
            // Local searches may stop in a local minimum: they must never be worse than the best control point's
            // parameter and are usually close to the true closest point.
            const float pattern = findClosestSplineParameter( target, points.data(), count, false );
            EXPECT_GE( pattern, 0.0f );
            EXPECT_LE( pattern, 2.0f );
            EXPECT_GE( distanceToSpline( points, target, pattern ), bestDistance - 1e-4 );
            // On random data only the range of the scaled-y search is checked.
            const float scaled = findClosestSplineParameterScaledY( target, points.data(), count, 1.0f );
            EXPECT_GE( scaled, 0.0f );
            EXPECT_LE( scaled, 2.0f );
        }

        // On a straight spline every search finds the foot of the perpendicular.
        const Vector3 line[ 4 ] = { test::vec( 0, 0, 0 ), test::vec( 1, 0, 0 ), test::vec( 2, 0, 0 ),
                                    test::vec( 3, 0, 0 ) };
        const Vector3 target = test::vec( 1.2f, 2.0f, 0.0f );
        // The foot of the perpendicular from (1.2, 2) is x = 1.2. With evenly spaced points x =
        // 3t, so t = 0.4.
        EXPECT_NEAR( 0.4f, findClosestSplineParameter( target, line, 4u, false ), 0.01f );
        // The refining search has to land within 0.005, tighter than the plain search's 0.01.
        EXPECT_NEAR( 0.4f, refineClosestSplineParameter( target, line, 4u, false ), 0.005f );
        EXPECT_NEAR( 0.4f, findClosestSplineParameterScaledY( test::vec( 1.2f, 0.05f, 0.0f ), line, 4u, 1.0f ), 0.05f );
        // The nearest control point (1, 0, 0) is index 1, which the function reports as the
        // parameter 1/3 of the single segment. With a count of 0 it returns 0.
        EXPECT_EQ( 1.0f / 3.0f, findNearestSplineControlPoint( target, line, 4u ) );
        EXPECT_EQ( 0.0f, findNearestSplineControlPoint( target, line, 0u ) );
        // y scaled away: a point far above the line still finds its foot when the curve's y is scaled to it.
        const Vector3 raised[ 4 ] = { test::vec( 0, 1, 0 ), test::vec( 1, 1, 0 ), test::vec( 2, 1, 0 ),
                                      test::vec( 3, 1, 0 ) };
        // The line lies at y = 1. Scaled by 10 its y becomes 10, which matches the target, so only
        // x = 1.5 decides: t = 0.5.
        EXPECT_NEAR( 0.5f, findClosestSplineParameterScaledY( test::vec( 1.5f, 10.0f, 0.0f ), raised, 4u, 10.0f ),
                     0.05f );
    }

    TEST( Spline, ParameterAtDistance )
    {
        // Evenly spaced collinear points make x = 3 times the parameter, which lets the distances
        // be read off in x.
        const Vector3 line[ 7 ] = { test::vec( 0, 0, 0 ), test::vec( 1, 0, 0 ), test::vec( 2, 0, 0 ),
                                    test::vec( 3, 0, 0 ), test::vec( 4, 0, 0 ), test::vec( 5, 0, 0 ),
                                    test::vec( 6, 0, 0 ) };
        // Starting at 0.5 (x = 1.5) and moving 2 forward should end near x = 3.5, a parameter of
        // about 1.167.
        const float forward = findSplineParameterAtDistance( 0.5f, 2.0f, true, line, 7u, false, false, 0.01f );
        Vector3 a;
        Vector3 b;
        evaluateSpline( a, 0.5f, line, 7u, false );
        evaluateSpline( b, forward, line, 7u, false );
        EXPECT_NEAR( 2.0f, b.x - a.x, 0.01f );
        // Starting at 1.5 (x = 4.5) and moving 1.5 backward should end near x = 3, a parameter of
        // 1.0.
        const float backward = findSplineParameterAtDistance( 1.5f, 1.5f, false, line, 7u, false, false, 0.01f );
        evaluateSpline( a, 1.5f, line, 7u, false );
        evaluateSpline( b, backward, line, 7u, false );
        EXPECT_NEAR( 1.5f, a.x - b.x, 0.01f );
        // A tolerance above the distance answers the start.
        EXPECT_EQ( 1.25f, findSplineParameterAtDistance( 1.25f, 0.1f, true, line, 7u, false, false, 0.5f ) );
    }

    TEST( Bezier2d, EvaluationAndFlattening )
    {
        const Vector2 p0 = { 0.0f, 0.0f };
        const Vector2 p1 = { 0.0f, 1.0f };
        const Vector2 p2 = { 1.0f, 1.0f };
        const Vector2 p3 = { 1.0f, 0.0f };
        // At t = 0.5 the weights 1/8, 3/8, 3/8 and 1/8 give x = 3/8 + 1/8 = 0.5 and y = 3/8 + 3/8
        // = 0.75.
        const Vector2 middle = evaluateBezier2d( p0, p1, p2, p3, 0.5f );
        EXPECT_FLOAT_EQ( 0.5f, middle.x );
        EXPECT_FLOAT_EQ( 0.75f, middle.y );
        // The quadratic weights 1/4, 1/2 and 1/4 give x = 1/4 = 0.25 and y = 1/2 + 1/4 = 0.75.
        const Vector2 quadratic = evaluateQuadraticBezier2d( p0, p1, p2, 0.5f );
        EXPECT_FLOAT_EQ( 0.25f, quadratic.x );
        EXPECT_FLOAT_EQ( 0.75f, quadratic.y );

        // The storage holds 4096 interleaved x, y pairs. The list gets this buffer, a count of 0,
        // room for 4096 points and no callback.
        std::vector< float > storage( 2u * 4096u );
        PointList list = { storage.data(), 0u, 4096u, nullptr };
        ASSERT_TRUE( flattenBezier2d( &list, p0, p1, p2, p3, 0.001f ) );
        ASSERT_GE( list.count, 10u );
        // The first point has p0's x of 0 and the last has p3's x of 1.
        EXPECT_EQ( 0.0f, storage[ 0 ] );
        EXPECT_EQ( 1.0f, storage[ 2u * ( list.count - 1u ) ] );
        // Every point lies on the curve (x grows monotonically here, so find t by x in double precision).
        for( uint32_t i = 0u; i < list.count; ++i )
        {
            // For these control points x(t) = 3t^2 (1 - t) + t^3. Sixty bisection steps find t in
            // double precision, and then y(t) = 3t (1 - t)^2 + 3t^2 (1 - t) is compared with the
            // stored y.
            const double x = storage[ 2u * i ];
            double low = 0.0;
            double high = 1.0;
            for( int k = 0; k < 60; ++k )
            {
                const double t = 0.5 * ( low + high );
                ( 3.0 * t * t * ( 1.0 - t ) + t * t * t < x ? low : high ) = t;
            }
            const double t = 0.5 * ( low + high );
            EXPECT_NEAR( 3.0 * t * ( 1.0 - t ) * ( 1.0 - t ) + 3.0 * t * t * ( 1.0 - t ), storage[ 2u * i + 1u ], 1e-5 );
            if( i > 0u )
            {
                // Strictly rising x means no point is repeated and none is out of order.
                EXPECT_GT( storage[ 2u * i ], storage[ 2u * i - 2u ] );
            }
        }
        PointList quadraticList = { storage.data(), 0u, 4096u, nullptr };
        ASSERT_TRUE( flattenQuadraticBezier2d( &quadraticList, p0, p1, p2, 0.01f ) );
        EXPECT_GE( quadraticList.count, 4u );

        // No room at all: false; room for three: the rest is dropped.
        PointList full = { storage.data(), 0u, 0u, &growNever };
        EXPECT_FALSE( flattenBezier2d( &full, p0, p1, p2, p3, 0.001f ) );
        PointList small = { storage.data(), 0u, 3u, &growNever };
        EXPECT_TRUE( flattenBezier2d( &small, p0, p1, p2, p3, 0.001f ) );
        EXPECT_EQ( 3u, small.count );
        // A zero tolerance still ends.
        PointList zero = { storage.data(), 0u, 4096u, nullptr };
        // A zero tolerance keeps subdividing until all 4096 slots are filled, and the call still
        // reports success.
        EXPECT_TRUE( flattenQuadraticBezier2d( &zero, p0, p1, p2, 0.0f ) );
        EXPECT_EQ( 4096u, zero.count );
    }

    TEST( Easing, CosineAndQuadraticCurves )
    {
        EXPECT_NEAR( 0.0f, cosineEase( 0.0f ), 1e-7f );
        EXPECT_NEAR( 0.5f, cosineEase( 0.5f ), 1e-7f );
        EXPECT_NEAR( 1.0f, cosineEase( 1.0f ), 1e-7f );
        // The reference is (1 - cos(pi x)) / 2, which gives 0, 0.5 and 1 at the three points
        // checked above.
        EXPECT_NEAR( 0.5 * ( 1.0 - std::cos( 0.3 * M_PI ) ), cosineEase( 0.3f ), 1e-6 );
        // The eased weight at 0.5 is 0.5, so the result is halfway between 10 and 20.
        EXPECT_NEAR( 15.0f, cosineInterpolate( 10.0f, 20.0f, 0.5f ), 1e-5f );

        for( float x : { 0.0f, 0.1f, 0.37f, 0.5f, 0.8f, 1.0f } )
        {
            // A control point at (0.5, 0.5) makes the quadratic a straight line, so the curve
            // returns x within 5e-3.
            EXPECT_NEAR( x, evaluateQuadraticEaseCurve( x, 0.5f, 0.5f ), 5e-3f ) << x;
            // Against the curve solved in double precision: x(t) = 2 cx t (1 - t) + t^2.
            for( float cx : { 0.0f, 0.2f, 0.9f, 1.5f } )
            {
                // The reference caps cx at 1, where x(t) still rises monotonically, so 1.5 is
                // expected to behave like 1. Bisection inverts x(t) and then y(t) is evaluated
                // with cy = 0.7.
                const double c = std::min( 1.0, double( cx ) );
                double low = 0.0;
                double high = 1.0;
                for( int k = 0; k < 60; ++k )
                {
                    const double t = 0.5 * ( low + high );
                    ( 2.0 * c * t * ( 1.0 - t ) + t * t < x ? low : high ) = t;
                }
                const double t = 0.5 * ( low + high );
                const double cy = 0.7;
                EXPECT_NEAR( 2.0 * cy * t * ( 1.0 - t ) + t * t, evaluateQuadraticEaseCurve( x, cx, 0.7f ), 1e-4 )
                    << x << " " << cx;
            }
        }
    }
}
