/*
 * A spline here is a run of cubic Bézier segments that share end points. Points 0, 3, 6, ... lie
 * on the curve and the two points between each pair are handles, so 3k + 1 points give k segments.
 * A spline parameter x picks segment trunc(x) with local t = x - trunc(x), which selectSegment
 * resolves for every evaluation. Every search (length fraction, closest point, distance) works by
 * evaluating the spline repeatedly at trial parameters. Separately, 2D cubic and quadratic Béziers
 * are flattened into a growable PointList by recursive halving, and a few easing functions map
 * 0..1 onto 0..1.
 */
#include "math/sources/global/curves.h"

#include "math/sources/global/vector3_ops.h"

#include <cfloat>
#include <cmath>

namespace quor
{
    namespace
    {
        // Halving a segment this often leaves pieces far below float resolution; a NaN control point or a zero
        // tolerance would otherwise never end the recursion.
        constexpr uint32_t MaximumSubdivisionDepth = 16u;

        // These helpers read only x, y and z and set the fourth component of their results to
        // zero.
        Vector3 subtract( const Vector3& a, const Vector3& b ) { return Vector3{ a.x - b.x, a.y - b.y, a.z - b.z, 0.0f }; }
        Vector3 scale( const Vector3& a, float k ) { return Vector3{ a.x * k, a.y * k, a.z * k, 0.0f }; }
        float lengthSquared( const Vector3& a ) { return a.x * a.x + a.y * a.y + a.z * a.z; }
        float length( const Vector3& a ) { return std::sqrt( lengthSquared( a ) ); }
        float distanceSquared( const Vector3& a, const Vector3& b ) { return lengthSquared( subtract( a, b ) ); }
        Vector3 midpoint( const Vector3& a, const Vector3& b ) { return scale( add( a, b ), 0.5f ); }
        Vector2 lerp2( const Vector2& a, const Vector2& b, float t )
        {
            return Vector2{ a.x + ( b.x - a.x ) * t, a.y + ( b.y - a.y ) * t };
        }

        // Leaves out.w as it was, so evaluation writes only the three coordinates of the caller's
        // vector.
        void writeXyz( Vector3& out, const Vector3& v )
        {
            out.x = v.x;
            out.y = v.y;
            out.z = v.z;
        }

        // The first point index and local parameter of x; false when x lies past the end (or before the start) of
        // a spline without loop, with pEnd telling which end.
        bool selectSegment( int64_t* pFirst, float* pT, bool* pEnd, float x, uint32_t count, bool loop )
        {
            // Example without loop, 7 points (last index 6): x = 1.25 gives whole 1, t 0.25 and
            // first 3, so points 3 to 6 are used. x = 2.0 gives first 6, which is not below last,
            // so the call reports the end and evaluateSpline returns point 6.
            const float whole = std::trunc( x );
            *pT = x - whole;
            const int64_t last = int64_t( count ) - 1;
            // Beyond any spline's reach: held to a range that keeps the index arithmetic exact.
            const float limited = whole > 1e9f ? 1e9f : ( whole < -1e9f ? -1e9f : whole );
            // Segment s starts at point 3s, since neighbouring segments share their end point.
            int64_t first = 3 * int64_t( limited );
            if( first >= last || first < 0 )
            {
                // last <= 0 means a single point, which has no segment to loop over.
                if( !loop || last <= 0 )
                {
                    *pEnd = first >= 0;
                    return false;
                }
                // The integer % keeps the sign of first, hence the correction below. Example with
                // loop and 7 points: x = 2.5 gives first 6, and 6 % 6 = 0 puts it on segment 0
                // with t 0.5.
                first %= last;
                if( first < 0 )
                {
                    first += last;
                }
            }
            // A loop whose point count is not 3k + 1 can land on a start without a whole segment after it.
            if( first + 3 > last )
            {
                *pEnd = true;
                return false;
            }
            *pFirst = first;
            return true;
        }

        // The Bernstein weights of the cubic sum to 1 for any t; t = 0.5 gives 0.125, 0.375, 0.375
        // and 0.125.
        Vector3 bezierPoint( const Vector3* p, float t )
        {
            const float u = 1.0f - t;
            const float a = u * u * u;
            const float b = 3.0f * t * u * u;
            const float c = 3.0f * t * t * u;
            const float d = t * t * t;
            return Vector3{ a * p[ 0 ].x + b * p[ 1 ].x + c * p[ 2 ].x + d * p[ 3 ].x,
                            a * p[ 0 ].y + b * p[ 1 ].y + c * p[ 2 ].y + d * p[ 3 ].y,
                            a * p[ 0 ].z + b * p[ 1 ].z + c * p[ 2 ].z + d * p[ 3 ].z, 0.0f };
        }

        // Reads the four points from p onwards; callers have already checked that p[ 3 ] exists.
        Vector3 bezierTangent( const Vector3* p, float t )
        {
            return Vector3{ evaluateBezierDerivative1d( p[ 0 ].x, p[ 1 ].x, p[ 2 ].x, p[ 3 ].x, t ),
                            evaluateBezierDerivative1d( p[ 0 ].y, p[ 1 ].y, p[ 2 ].y, p[ 3 ].y, t ),
                            evaluateBezierDerivative1d( p[ 0 ].z, p[ 1 ].z, p[ 2 ].z, p[ 3 ].z, t ), 0.0f };
        }

        Vector3 splinePoint( float x, const Vector3* pPoints, uint32_t count, bool loop )
        {
            Vector3 point{};  // the spline writes x, y and z only
            evaluateSpline( point, x, pPoints, count, loop );
            return point;
        }

        Vector3 splineTangent( float x, const Vector3* pPoints, uint32_t count, bool loop )
        {
            Vector3 tangent{};
            evaluateSplineTangent( tangent, x, pPoints, count, loop );
            return tangent;
        }

        // Length by adaptive halving: the chord is never longer and the control polygon never
        // shorter than the curve, so their mean is returned once the two agree within 0.1 percent,
        // once the polygon is under 0.001 or at the depth limit. A straight segment with points 0,
        // 1, 2, 3 on x has chord 3 and polygon 3 and returns 3 at once. A zero chord under a
        // longer polygon divides to infinity, which is above 1.001, so such a segment is split.
        float bezierLength( const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
                            uint32_t depth )
        {
            const float chord = length( subtract( p3, p0 ) );
            const float polygon =
                length( subtract( p0, p1 ) ) + length( subtract( p1, p2 ) ) + length( subtract( p2, p3 ) );
            if( polygon < 0.001f || polygon / chord <= 1.001f || depth >= MaximumSubdivisionDepth )
            {
                return ( polygon + chord ) * 0.5f;
            }
            // De Casteljau split at t = 0.5: m is the curve point, and the halves have control
            // points p0, a, ab, m and m, bc, c, p3.
            const Vector3 a = midpoint( p0, p1 );
            const Vector3 b = midpoint( p1, p2 );
            const Vector3 c = midpoint( p2, p3 );
            const Vector3 ab = midpoint( a, b );
            const Vector3 bc = midpoint( b, c );
            const Vector3 m = midpoint( ab, bc );
            return bezierLength( p0, a, ab, m, depth + 1u ) + bezierLength( m, bc, c, p3, depth + 1u );
        }

        // When the list is full, grow may enlarge it. The count is checked again after a
        // successful grow, and the point is dropped only when grow is missing, fails or leaves no
        // room. Points are stored as interleaved x, y pairs, two floats per point.
        bool appendPoint( PointList* pList, const Vector2& point )
        {
            if( pList->count >= pList->capacity && ( pList->grow == nullptr || !pList->grow( pList ) ||
                                                     pList->count >= pList->capacity ) )
            {
                return false;
            }
            pList->pPoints[ 2u * pList->count ] = point.x;
            pList->pPoints[ 2u * pList->count + 1u ] = point.y;
            pList->count += 1u;
            return true;
        }

        // This is the cross product of the chord with point - start. Divided by the chord's
        // length, its magnitude is the point's distance from the chord's line.
        float crossOfChord( const Vector2& chord, const Vector2& start, const Vector2& point )
        {
            return chord.x * ( point.y - start.y ) - chord.y * ( point.x - start.x );
        }

        void flattenCubic( PointList* pList, const Vector2* p, float tolerance, uint32_t depth )
        {
            const Vector2 chord = { p[ 3 ].x - p[ 0 ].x, p[ 3 ].y - p[ 0 ].y };
            // d sums both handles' cross products with the chord, so the test below compares their
            // summed distances from the chord line with tolerance without a square root or a
            // division.
            const float d = std::fabs( crossOfChord( chord, p[ 0 ], p[ 1 ] ) ) +
                            std::fabs( crossOfChord( chord, p[ 0 ], p[ 2 ] ) );
            const Vector2 a = lerp2( p[ 0 ], p[ 1 ], 0.5f );
            const Vector2 b = lerp2( p[ 1 ], p[ 2 ], 0.5f );
            const Vector2 c = lerp2( p[ 2 ], p[ 3 ], 0.5f );
            const Vector2 ab = lerp2( a, b, 0.5f );
            const Vector2 bc = lerp2( b, c, 0.5f );
            const Vector2 m = lerp2( ab, bc, 0.5f );
            if( d * d < tolerance * tolerance * ( chord.x * chord.x + chord.y * chord.y ) ||
                depth >= MaximumSubdivisionDepth )
            {
                // Each accepted piece adds only its own midpoint, not its ends; flattenBezier2d
                // adds the curve's two ends itself. The depth limit caps the pieces at 65536.
                appendPoint( pList, m );
                return;
            }
            const Vector2 left[ 4 ] = { p[ 0 ], a, ab, m };
            const Vector2 right[ 4 ] = { m, bc, c, p[ 3 ] };
            flattenCubic( pList, left, tolerance, depth + 1u );
            flattenCubic( pList, right, tolerance, depth + 1u );
        }

        void flattenQuadratic( PointList* pList, const Vector2* p, float tolerance, uint32_t depth )
        {
            const Vector2 chord = { p[ 2 ].x - p[ 0 ].x, p[ 2 ].y - p[ 0 ].y };
            // A quadratic has a single handle, so that handle's distance alone is tested against
            // tolerance.
            const float d = std::fabs( crossOfChord( chord, p[ 0 ], p[ 1 ] ) );
            const Vector2 a = lerp2( p[ 0 ], p[ 1 ], 0.5f );
            const Vector2 b = lerp2( p[ 1 ], p[ 2 ], 0.5f );
            const Vector2 m = lerp2( a, b, 0.5f );
            if( d * d < tolerance * tolerance * ( chord.x * chord.x + chord.y * chord.y ) ||
                depth >= MaximumSubdivisionDepth )
            {
                appendPoint( pList, m );
                return;
            }
            const Vector2 left[ 3 ] = { p[ 0 ], a, m };
            const Vector2 right[ 3 ] = { m, b, p[ 2 ] };
            flattenQuadratic( pList, left, tolerance, depth + 1u );
            flattenQuadratic( pList, right, tolerance, depth + 1u );
        }

        // Maps x into [0, range). fmod keeps the sign of x, so -0.5 with range 2 becomes -0.5 + 2
        // = 1.5. A range of zero or less gives 0.
        float wrapParameter( float x, float range )
        {
            if( range <= 0.0f )
            {
                return 0.0f;
            }
            x = std::fmod( x, range );
            return x < 0.0f ? x + range : x;
        }
    }

    Vector3& evaluateSpline( Vector3& out, float x, const Vector3* pPoints, uint32_t count, bool loop )
    {
        // An empty list writes zero coordinates. When no segment lies under x, the nearer end
        // point is written, and for a single point that is the point itself.
        if( count == 0u )
        {
            writeXyz( out, Vector3{} );
            return out;
        }
        int64_t first = 0;
        float t = 0.0f;
        bool end = false;
        if( !selectSegment( &first, &t, &end, x, count, loop ) )
        {
            writeXyz( out, end ? pPoints[ count - 1u ] : pPoints[ 0 ] );
            return out;
        }
        writeXyz( out, bezierPoint( pPoints + first, t ) );
        return out;
    }

    Vector3& evaluateSplineTangent( Vector3& out, float x, const Vector3* pPoints, uint32_t count, bool loop )
    {
        // Fewer than four points hold no whole segment, so the tangent is zero.
        if( count < 4u )
        {
            writeXyz( out, Vector3{} );
            return out;
        }
        int64_t first = 0;
        float t = 0.0f;
        bool end = false;
        if( !selectSegment( &first, &t, &end, x, count, loop ) )
        {
            // Off the ends the tangent is held: past the end it is the last whole segment's
            // tangent at t = 1, before the start segment 0's at t = 0. With 7 points, lastSegment
            // is 6 / 3 - 1 = 1, the segment on points 3 to 6.
            const uint32_t lastSegment = ( count - 1u ) / 3u - 1u;
            writeXyz( out, bezierTangent( pPoints + ( end ? 3u * lastSegment : 0u ), end ? 1.0f : 0.0f ) );
            return out;
        }
        writeXyz( out, bezierTangent( pPoints + first, t ) );
        return out;
    }

    // The expanded derivative of the cubic Bernstein form: t = 0 gives 3 (p1 - p0) and t = 1 gives
    // 3 (p3 - p2).
    float evaluateBezierDerivative1d( float p0, float p1, float p2, float p3, float t )
    {
        return -3.0f * ( ( t - 1.0f ) * ( t - 1.0f ) * p0 + ( 4.0f * t - 1.0f - 3.0f * t * t ) * p1 +
                         ( 3.0f * t - 2.0f ) * t * p2 - t * t * p3 );
    }

    // Counts whole segments only: 7 points give 2, 8 points also give 2 because the extra point
    // starts no segment, and 1 point gives 0.
    float getSplineSegmentCount( uint32_t count )
    {
        return count == 0u ? 0.0f : float( ( count - 1u ) / 3u );
    }

    // Indices 0 modulo 3 lie on the curve; 1 and 2 modulo 3 are a segment's first and second
    // handle.
    bool isSplineCurvePoint( uint32_t index ) { return index % 3u == 0u; }
    bool isSplineFirstHandle( uint32_t index ) { return index % 3u == 1u; }
    bool isSplineSecondHandle( uint32_t index ) { return index % 3u == 2u; }

    float computeBezierLength( const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3 )
    {
        return bezierLength( p0, p1, p2, p3, 0u );
    }

    float computeSplineLength( const Vector3* pPoints, uint32_t count )
    {
        if( count < 4u )
        {
            return 0.0f;
        }
        float total = 0.0f;
        // Sums whole segments only. With 7 points, segments 0 and 1 are measured. With 8 points
        // the first bound allows segment 2, but 3 * 2 + 3 = 9 is not below 8, so the loop stops. A
        // looping spline gets no closing segment here.
        for( uint32_t segment = 0u; segment <= ( count - 2u ) / 3u && 3u * segment + 3u < count; ++segment )
        {
            const Vector3* p = pPoints + 3u * segment;
            total += computeBezierLength( p[ 0 ], p[ 1 ], p[ 2 ], p[ 3 ] );
        }
        return total;
    }

    void findSplineParameterAtLengthFraction( float* pParameter, float fraction, const Vector3* pPoints,
                                              uint32_t count, bool loop, SplineLengthCache* pCache,
                                              float* pReachedLength )
    {
        // Without a whole segment the parameter is 0, and neither pReachedLength nor the cache is
        // written.
        if( count <= 3u )
        {
            *pParameter = 0.0f;
            return;
        }
        // The total comes from subdivision, while the march below sums the chords of small steps.
        // The two measures can differ slightly, so the march may reach the spline's end with
        // reached still short of target.
        const float total = computeSplineLength( pPoints, count );
        const float segments = getSplineSegmentCount( count );
        float parameter = 0.0f;
        float reached = 0.0f;
        if( fraction <= 0.0f )
        {
            parameter = 0.0f;
            reached = 0.0f;
        }
        else if( fraction >= 1.0f )
        {
            parameter = segments;
            // At or past 1 the parameter is the spline's end, and reached is fraction times the
            // total, which exceeds the total when fraction is above 1.
            reached = fraction * total;
        }
        else
        {
            const float target = fraction * total;
            constexpr float Step = 1e-4f;
            // A cache is reused only when its length lies at or below the target, so a run of
            // rising fractions resumes where the previous call stopped. The cache holds no link to
            // the points, so each spline needs its own.
            if( pCache != nullptr && pCache->length <= target && pCache->parameter >= 0.0f &&
                pCache->parameter <= segments )
            {
                parameter = pCache->parameter;
                reached = pCache->length;
            }
            Vector3 previous = splinePoint( parameter, pPoints, count, loop );
            // Each step advances the parameter by 1e-4 at the cost of one spline evaluation, which
            // is 10000 evaluations per segment when starting from 0.
            while( reached < target && parameter < segments )
            {
                const float next = parameter + Step;
                const Vector3 point = splinePoint( next, pPoints, count, loop );
                const float step = length( subtract( point, previous ) );
                if( reached + step >= target )
                {
                    // The target falls inside this step, so the parameter is interpolated linearly
                    // within it. A near-zero step counts as reaching the target at its start,
                    // which avoids dividing by zero.
                    const float part = step < 1e-20f ? 0.0f : ( target - reached ) / step;
                    parameter += Step * part;
                    reached = target;
                    break;
                }
                reached += step;
                parameter = next;
                previous = point;
            }
        }
        *pParameter = parameter;
        if( pReachedLength != nullptr )
        {
            *pReachedLength = reached;
        }
        if( pCache != nullptr )
        {
            *pCache = SplineLengthCache{ parameter, reached };
        }
    }

    Vector3& getSplinePointAtLengthFraction( Vector3& out, float* pParameter, float fraction, const Vector3* pPoints,
                                             uint32_t count, bool loop, SplineLengthCache* pCache )
    {
        // pParameter must point to writable storage, since the value written there is read back to
        // evaluate the point.
        const float clamped = fraction < 0.0f ? 0.0f : ( fraction > 1.0f ? 1.0f : fraction );
        findSplineParameterAtLengthFraction( pParameter, clamped, pPoints, count, loop, pCache, nullptr );
        return evaluateSpline( out, *pParameter, pPoints, count, loop );
    }

    float findNearestSplineControlPoint( const Vector3& point, const Vector3* pPoints, uint32_t count )
    {
        // best starts at 1e8, so a control point whose squared distance is 1e8 or more never
        // replaces index 0.
        float best = 1e8f;
        uint32_t bestIndex = 0u;
        for( uint32_t index = 0u; index < count; ++index )
        {
            const float d = distanceSquared( pPoints[ index ], point );
            if( d < best )
            {
                best = d;
                bestIndex = index;
            }
        }
        // Index divided by 3 is the parameter of a point on the curve; a handle gives a fraction,
        // e.g. index 4 gives 1.333.
        return float( bestIndex ) / 3.0f;
    }

    float findClosestSplineParameter( const Vector3& point, const Vector3* pPoints, uint32_t count, bool loop )
    {
        float best = 1e8f;
        float parameter = 0.0f;
        // Coarse pass: samples the spline at every index / 3, three samples per segment, with the
        // same 1e8 starting bound.
        for( uint32_t index = 0u; index < count; ++index )
        {
            const float candidate = float( index ) / 3.0f;
            const float d = distanceSquared( splinePoint( candidate, pPoints, count, loop ), point );
            if( d < best )
            {
                best = d;
                parameter = candidate;
            }
        }
        const float end = getSplineSegmentCount( count );
        // Pattern search: a step that lowers the distance, tried upward first and then downward,
        // is kept at its size; when neither direction helps, the step halves. From 0.5 the search
        // ends after seven halvings, at 0.0078125. Refinement candidates must lie strictly inside
        // (0, end).
        for( float step = 0.5f; step > 0.01f; )
        {
            const float up = parameter + step;
            const float down = parameter - step;
            float d = 0.0f;
            if( up < end && ( d = distanceSquared( splinePoint( up, pPoints, count, loop ), point ) ) < best )
            {
                best = d;
                parameter = up;
            }
            else if( down > 0.0f &&
                     ( d = distanceSquared( splinePoint( down, pPoints, count, loop ), point ) ) < best )
            {
                best = d;
                parameter = down;
            }
            else
            {
                step *= 0.5f;
            }
        }
        return parameter;
    }

    float findClosestSplineParameterScaledY( const Vector3& point, const Vector3* pPoints, uint32_t count,
                                             float yScale )
    {
        const float segments = getSplineSegmentCount( count );
        float start = 0.0f;
        float end = segments;
        float parameter = 0.0f;
        // Up to 20 rounds sample the window's start, middle and end. The next window is centred on
        // the best sample, with a half-width of 0.3 times the current width, and clamped to the
        // spline. Example with 2 segments: samples 0, 1 and 2; best 1 gives reach 0.6 and the
        // window [0.4, 1.6].
        for( uint32_t round = 0u; round < 20u; ++round )
        {
            float best = 1000000.0f;
            const float candidates[ 3 ] = { start, ( start + end ) * 0.5f, end };
            for( float candidate : candidates )
            {
                // Only the sampled point's y is scaled, so point must already be given in the
                // scaled space.
                Vector3 p = splinePoint( candidate, pPoints, count, false );
                p.y *= yScale;
                const float d = distanceSquared( p, point );
                if( d < best )
                {
                    best = d;
                    parameter = candidate;
                }
            }
            // A squared distance under about 0.01, i.e. within 0.1, ends the search early.
            if( best < 0.010000001f )
            {
                break;
            }
            const float reach = 0.6f * ( end - start ) * 0.5f;
            start = parameter - reach < 0.0f ? 0.0f : parameter - reach;
            end = parameter + reach > segments ? segments : parameter + reach;
        }
        return parameter;
    }

    float refineClosestSplineParameter( const Vector3& point, const Vector3* pPoints, uint32_t count, bool loop )
    {
        // Newton-like refinement from the nearest control point's parameter, at most four
        // iterations.
        const float start = findNearestSplineControlPoint( point, pPoints, count );
        const float segments = getSplineSegmentCount( count );
        float parameter = start;
        float previousStep = 0.0f;
        float damping = 1.0f;
        for( uint32_t iteration = 0u; iteration < 4u; ++iteration )
        {
            const Vector3 tangent = splineTangent( parameter, pPoints, count, loop );
            const float tangentSquared = lengthSquared( tangent );
            // A vanishing tangent gives no direction to move along, so the control-point start is
            // returned.
            if( tangentSquared <= FLT_EPSILON )
            {
                return start;
            }
            const Vector3 offset = subtract( point, splinePoint( parameter, pPoints, count, loop ) );
            // The offset's projection on the tangent, divided by the tangent's squared length, is
            // the first-order parameter change that makes the offset perpendicular to the tangent.
            float step = ( offset.x * tangent.x + offset.y * tangent.y + offset.z * tangent.z ) / tangentSquared;
            if( iteration > 0u && previousStep != step )
            {
                // Overshooting steps that flip back and forth shrink.
                damping *= std::fabs( previousStep ) / std::fabs( previousStep - step );
                // Example: a previous step of 0.2 followed by -0.2 gives a factor of 0.2 / 0.4 =
                // 0.5, so the step becomes -0.1; the factor keeps multiplying over the iterations.
                step *= damping;
            }
            previousStep = step;
            parameter += step;
            if( loop )
            {
                // A looping spline wraps into [0, segments); otherwise the parameter is clamped to
                // that range.
                parameter = wrapParameter( parameter, segments );
            }
            else
            {
                parameter = parameter < 0.0f ? 0.0f : ( parameter > segments ? segments : parameter );
            }
            if( std::fabs( step ) <= 0.001f )
            {
                break;
            }
        }
        return parameter;
    }

    // Seeks the parameter whose point lies the given straight-line distance from the start point,
    // not an arc length, and assumes that distance grows as the parameter moves away.
    float findSplineParameterAtDistance( float startParameter, float distance, bool forward, const Vector3* pPoints,
                                         uint32_t count, bool loop, bool clampToStart, float tolerance )
    {
        const float toleranceSquared = tolerance * tolerance;
        const float distanceSquaredWanted = distance * distance;
        // The search compares squared values: it accepts when |d - distance²| < tolerance², where
        // d is already squared. Distance 10 and tolerance 1 accept squared distances between 99
        // and 101, roughly 9.95 to 10.05. A tolerance above the distance returns the start at
        // once.
        if( toleranceSquared > distanceSquaredWanted )
        {
            return startParameter;
        }
        // Candidates are wrapped into [0, count / 3) whatever loop says; with 7 points that range
        // is [0, 2.333).
        const float range = float( count ) / 3.0f;
        const Vector3 origin = splinePoint( startParameter, pPoints, count, loop );
        float parameter = startParameter;
        float step = forward ? 1.0f : -1.0f;
        // The step starts at 1. A candidate still closer than wanted becomes the new parameter,
        // and one farther halves the step, so the search closes in on the wanted distance. After
        // 100 tries, the last candidate that was still closer is returned.
        for( uint32_t candidateIndex = 0u; candidateIndex < 100u; ++candidateIndex )
        {
            const float candidate = wrapParameter( parameter + step, range );
            const float d = distanceSquared( splinePoint( candidate, pPoints, count, loop ), origin );
            if( std::fabs( d - distanceSquaredWanted ) < toleranceSquared )
            {
                parameter = candidate;
                break;
            }
            if( d > distanceSquaredWanted )
            {
                step *= 0.5f;
            }
            else
            {
                parameter = candidate;
            }
        }
        // When wrapping carried the result behind the start, clamping returns the end of the range
        // going forward or 0 going backward.
        if( clampToStart )
        {
            if( forward && parameter < startParameter )
            {
                return range;
            }
            if( !forward && parameter > startParameter )
            {
                return 0.0f;
            }
        }
        return parameter;
    }

    // De Casteljau evaluation: three rounds of linear interpolation, which at t = 0.5 give the
    // same midpoint that flattenCubic takes.
    Vector2 evaluateBezier2d( const Vector2& p0, const Vector2& p1, const Vector2& p2, const Vector2& p3, float t )
    {
        const Vector2 a = lerp2( p0, p1, t );
        const Vector2 b = lerp2( p1, p2, t );
        const Vector2 c = lerp2( p2, p3, t );
        return lerp2( lerp2( a, b, t ), lerp2( b, c, t ), t );
    }

    Vector2 evaluateQuadraticBezier2d( const Vector2& p0, const Vector2& p1, const Vector2& p2, float t )
    {
        return lerp2( lerp2( p0, p1, t ), lerp2( p1, p2, t ), t );
    }

    bool flattenBezier2d( PointList* pList, const Vector2& p0, const Vector2& p1, const Vector2& p2, const Vector2& p3,
                          float tolerance )
    {
        // The result reports only whether p0 was stored; later points that do not fit are dropped
        // without notice.
        if( !appendPoint( pList, p0 ) )
        {
            return false;
        }
        const Vector2 points[ 4 ] = { p0, p1, p2, p3 };
        flattenCubic( pList, points, tolerance, 0u );
        appendPoint( pList, p3 );
        return true;
    }

    bool flattenQuadraticBezier2d( PointList* pList, const Vector2& p0, const Vector2& p1, const Vector2& p2,
                                   float tolerance )
    {
        if( !appendPoint( pList, p0 ) )
        {
            return false;
        }
        const Vector2 points[ 3 ] = { p0, p1, p2 };
        flattenQuadratic( pList, points, tolerance, 0u );
        appendPoint( pList, p2 );
        return true;
    }

    // Eases 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends; 3.1415927 is pi.
    float cosineEase( float t )
    {
        return ( 1.0f - std::cos( t * 3.1415927f ) ) * 0.5f;
    }

    // Example: a = 2, b = 4, t = 0.5 give e = 0.5 and the result 3.
    float cosineInterpolate( float a, float b, float t )
    {
        const float e = cosineEase( t );
        return a * ( 1.0f - e ) + b * e;
    }

    // The curve is a quadratic Bézier from (0, 0) through the control (controlX, controlY) to (1,
    // 1). The code solves x(t) = 2 controlX t + (1 - 2 controlX) t² for t and returns y(t). The
    // controls are clamped to [0, 1]; x is not.
    float evaluateQuadraticEaseCurve( float x, float controlX, float controlY )
    {
        controlX = controlX > 1.0f ? 1.0f : ( controlX <= 0.0f ? 0.0f : controlX );
        if( controlX == 0.5f )
        {
            controlX = 0.50001f;  // the straight line has no quadratic term to solve for
        }
        controlY = controlY > 1.0f ? 1.0f : ( controlY <= 0.0f ? 0.0f : controlY );
        const float a = 1.0f - 2.0f * controlX;
        // This is the root of a t² + 2 controlX t - x = 0. Example: controlX 0.25, controlY 0.75
        // and x 0.5 give a = 0.5 and t = (sqrt(0.3125) - 0.25) / 0.5 ≈ 0.618, so y = -0.5 * 0.382
        // + 1.5 * 0.618 ≈ 0.736.
        const float t = ( std::sqrt( a * x + controlX * controlX ) - controlX ) / a;
        return ( 1.0f - 2.0f * controlY ) * t * t + 2.0f * controlY * t;
    }
}
