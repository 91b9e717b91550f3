/*
 * Intersection, distance and overlap tests between points, segments, lines, rays, planes,
 * triangles, axis-aligned boxes, spheres and cones. A plane is a normal plus w, and a point x lies
 * on it when n·x + w = 0. Every computation goes through the internal V3 type, which reads only x,
 * y and z and writes only those back. The triangle tests share one facing-aware routine for each
 * of two forms: plain corners, and a PreparedTriangle that prepareTriangle fills with a plane and
 * two barycentric planes for the ray routines to evaluate. raycastBox chains the slab test with
 * the nearest-face normal.
 */
#include "math/sources/global/geometry.h"

#include "math/sources/global/math_constants.h"
#include "math/sources/global/scalar.h"

namespace quor
{
    namespace
    {
        // Internal three-component arithmetic: keeps the fourth floats of the callers' vectors out of every
        // computation.
        struct V3
        {
            float x;
            float y;
            float z;
        };

        V3 load( const Vector3& v )
        {
            return V3{ v.x, v.y, v.z };
        }

        // Leaves out.w as it was, so a caller's fourth float survives every store.
        void store( Vector3& out, const V3& v )
        {
            out.x = v.x;
            out.y = v.y;
            out.z = v.z;
        }

        V3 operator+( const V3& a, const V3& b )
        {
            return V3{ a.x + b.x, a.y + b.y, a.z + b.z };
        }

        V3 operator-( const V3& a, const V3& b )
        {
            return V3{ a.x - b.x, a.y - b.y, a.z - b.z };
        }

        V3 operator*( const V3& a, float k )
        {
            return V3{ a.x * k, a.y * k, a.z * k };
        }

        float dot( const V3& a, const V3& b )
        {
            return a.x * b.x + a.y * b.y + a.z * b.z;
        }

        V3 cross( const V3& a, const V3& b )
        {
            return V3{ a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
        }

        // Axis 0 is x, 1 is y, and any other value is z; at maps axes the same way for writing.
        float get( const V3& v, int axis )
        {
            return axis == 0 ? v.x : ( axis == 1 ? v.y : v.z );
        }

        float& at( V3& v, int axis )
        {
            return axis == 0 ? v.x : ( axis == 1 ? v.y : v.z );
        }

        V3 normalOf( const Vector4& plane )
        {
            return V3{ plane.x, plane.y, plane.z };
        }

        bool isZeroVector( const V3& v )
        {
            return isNearlyZero( v.x ) && isNearlyZero( v.y ) && isNearlyZero( v.z );
        }

        // The bound is tolerance scaled by scale, but never below tolerance itself. Example:
        // tolerance 0.001 gives a bound of 0.1 for scale 100 and 0.001 for scale 0.5.
        bool isWithinTolerance( float value, float scale, float tolerance )
        {
            const float scaled = scale * tolerance;
            return std::fabs( value ) <= ( scaled > tolerance ? scaled : tolerance );
        }

        // A segment parameter outside [0, 1] still counts when it is within tolerance of its end.
        bool isParameterOnSegment( float t, float tolerance )
        {
            // Example with tolerance 0.001: t = -0.0005 passes (bound 0.001), but t = -2 fails
            // (bound 0.002).
            if( t < 0.0f && !isWithinTolerance( t, std::fabs( t ), tolerance ) )
            {
                return false;
            }
            const float absT = std::fabs( t );
            // The excess over 1 may be up to tolerance x max( |t|, 1 ), so t = 1.0005 passes with
            // tolerance 0.001.
            if( t > 1.0f && !isWithinTolerance( t - 1.0f, absT > 1.0f ? absT : 1.0f, tolerance ) )
            {
                return false;
            }
            return true;
        }

        // Which side of the triangle's normal the motion must run: AlongNormal requires
        // direction·normal to be positive, AgainstNormal requires it to be negative.
        enum Facing
        {
            Facing_Both,
            Facing_AlongNormal,
            Facing_AgainstNormal,
        };

        bool intersectSegmentWithTriangleFacing( Vector3& point, float& t, const Vector3& origin,
                                                 const Vector3& delta, const Vector3& a, const Vector3& b,
                                                 const Vector3& c, Facing facing )
        {
            const V3 o = load( origin ), d = load( delta ), pa = load( a ), pb = load( b ), pc = load( c );
            const V3 edge0 = pb - pa;
            const V3 edge1 = pc - pa;
            // The normal follows a, b, c by the right-hand rule and is not normalized.
            const V3 n = cross( edge0, edge1 );
            if( isZeroVector( n ) )
            {
                return false;
            }
            const float dn = dot( d, n );
            // Directions within FloatEpsilon of parallel miss for every facing; a one-sided facing
            // also rejects motion toward the other side.
            if( std::fabs( dn ) < FloatEpsilon || ( facing == Facing_AlongNormal && dn < FloatEpsilon ) ||
                ( facing == Facing_AgainstNormal && dn > -FloatEpsilon ) )
            {
                return false;
            }
            // hitT is in units of delta, so only crossings between origin and origin + delta
            // count.
            const float hitT = -dot( o - pa, n ) / dn;
            if( hitT < 0.0f || hitT > 1.0f )
            {
                return false;
            }
            const V3 hit = o + d * hitT;
            const V3 offset = hit - pa;
            const float d00 = dot( edge0, edge0 ), d01 = dot( edge0, edge1 ), d11 = dot( edge1, edge1 );
            const float d20 = dot( offset, edge0 ), d21 = dot( offset, edge1 );
            // The denominator equals the squared length of n, which is nonzero after the check
            // above; u weights b and v weights c. Example: a ( 0, 0, 0 ), b ( 1, 0, 0 ), c ( 0, 1,
            // 0 ), origin ( 0.25, 0.25, 1 ) and delta ( 0, 0, -2 ) give hitT 0.5, hit ( 0.25,
            // 0.25, 0 ) and u = v = 0.25.
            const float denominator = d00 * d11 - d01 * d01;
            const float u = ( d11 * d20 - d01 * d21 ) / denominator;
            const float v = ( d00 * d21 - d01 * d20 ) / denominator;
            if( u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f || u + v > 1.0f )
            {
                return false;
            }
            store( point, hit );
            t = hitT;
            return true;
        }

        bool intersectRayWithPreparedTriangleFacing( RayTriangleHit& hit, const PreparedTriangle& triangle,
                                                     const Vector3& origin, const Vector3& direction, Facing facing )
        {
            const V3 o = load( origin ), d = load( direction );
            const V3 n = normalOf( triangle.plane );
            // The determinant is the plane normal dotted with the direction; here only an exact
            // zero counts as parallel.
            const float determinant = dot( n, d );
            if( determinant == 0.0f || ( facing == Facing_AlongNormal && determinant < 0.0f ) ||
                ( facing == Facing_AgainstNormal && determinant > 0.0f ) )
            {
                return false;
            }
            // The reciprocal is an estimate, so distance and the hit point carry its error.
            // Scaling by it cancels the length of the unnormalized plane normal, which leaves
            // distance in units of direction.
            const float inverse = estimateReciprocal( determinant );
            const float distance = ( dot( n, o ) + triangle.plane.w ) * inverse * MinusOneLanes.x;
            // Written as a negated test so that NaN is rejected as well.
            if( !( distance >= 0.0f ) )
            {
                return false;
            }
            const V3 point = o + d * distance;
            // u and v are the weights of the second and third corners passed to prepareTriangle;
            // the negated tests also reject NaN.
            const float u = dot( normalOf( triangle.barycentricU ), point ) + triangle.barycentricU.w;
            const float v = dot( normalOf( triangle.barycentricV ), point ) + triangle.barycentricV.w;
            if( !( u >= 0.0f ) || !( v >= 0.0f ) || u + v > 1.0f )
            {
                return false;
            }
            store( hit.point, point );
            hit.distance = distance;
            hit.u = u;
            hit.v = v;
            return true;
        }
    }

    void closestPointsOnSegments( Vector3& onA, Vector3& onB, const Segment& a, const Segment& b )
    {
        const V3 a0 = load( a.start ), a1 = load( a.end ), b0 = load( b.start ), b1 = load( b.end );
        const V3 deltaA = a1 - a0;
        const V3 deltaB = b1 - b0;
        const bool degenerateA = isZeroVector( deltaA );
        const bool degenerateB = isZeroVector( deltaB );

        // A degenerate segment is a point: project it onto the other segment. The parameter is clamped so that the
        // result lies on the segment, not merely on its line; capsule tests rely on that.
        if( degenerateA )
        {
            store( onA, a0 );
            if( degenerateB )
            {
                store( onB, b0 );
            }
            else
            {
                const float t = clampParameter( dot( a0 - b0, deltaB ) / dot( deltaB, deltaB ) );
                store( onB, b0 + deltaB * t );
            }
            return;
        }
        if( degenerateB )
        {
            const float s = clampParameter( dot( b0 - a0, deltaA ) / dot( deltaA, deltaA ) );
            store( onB, b0 );
            store( onA, a0 + deltaA * s );
            return;
        }

        // Both segments start at the same point, so that point is closest on both, at distance
        // zero.
        const V3 w = a0 - b0;
        if( isZeroVector( w ) )
        {
            store( onA, a0 );
            store( onB, a0 );
            return;
        }

        const float valueA = dot( deltaA, deltaA );
        const float valueB = dot( deltaA, deltaB );
        const float valueC = dot( deltaB, deltaB );
        const float valueD = dot( deltaA, w );
        const float valueE = dot( deltaB, w );
        // |deltaA|² |deltaB|² - ( deltaA·deltaB )², which is never negative in exact arithmetic
        // and is 0 for parallel segments.
        const float denominator = valueA * valueC - valueB * valueB;
        float s;
        float t;
        if( denominator >= 1e-6f )
        {
            // These are the closest points of the two infinite lines, each clamped to its segment
            // afterwards. Example: a ( 0, 0, 0 )-( 2, 0, 0 ) and b ( 1, 1, 0 )-( 1, -1, 0 ) give A
            // = 4, B = 0, C = 4, D = -2, E = 2 and denominator 16, so s = t = 0.5 and both points
            // are ( 1, 0, 0 ).
            s = ( valueB * valueE - valueC * valueD ) / denominator;
            t = ( valueA * valueE - valueB * valueD ) / denominator;
        }
        else
        {
            // Nearly parallel: keep a's start and project it onto b.
            s = 0.0f;
            t = valueB - valueC >= 0.0f ? valueD / valueB : valueE / valueC;
        }
        s = clampParameter( s );
        t = clampParameter( t );
        store( onA, a0 + deltaA * s );
        store( onB, b0 + deltaB * t );
    }

    float getDistanceBetweenSegments( const Segment& a, const Segment& b )
    {
        Vector3 onA = {};
        Vector3 onB = {};
        closestPointsOnSegments( onA, onB, a, b );
        const V3 difference = load( onA ) - load( onB );
        return std::sqrt( dot( difference, difference ) );
    }

    int32_t intersectSegments2d( Vector2& point, float& tA, float& tB, const Segment& a, const Segment& b,
                                 float tolerance )
    {
        // Works in the x-z plane: y is ignored and point.y receives the z coordinate. point, tA
        // and tB are written only when the result is SegmentIntersection2d_Point.
        const float a0x = a.start.x, a0z = a.start.z;
        const float b0x = b.start.x, b0z = b.start.z;
        const float deltaAx = a.end.x - a0x, deltaAz = a.end.z - a0z;
        const float deltaBx = b.end.x - b0x, deltaBz = b.end.z - b0z;
        const float denominator = deltaBz * deltaAx - deltaBx * deltaAz;
        // With a tolerance below 1, this test reduces to |denominator| <= tolerance.
        if( isWithinTolerance( denominator, std::fabs( denominator ), tolerance ) )
        {
            return SegmentIntersection2d_Parallel;
        }
        // Example in x, z: a ( 0, 0 )-( 2, 0 ) and b ( 1, -1 )-( 1, 1 ) give denominator 4, both
        // parameters 0.5 and point ( 1, 0 ).
        const float parameterA = ( ( b0x - a0x ) * deltaBz - ( b0z - a0z ) * deltaBx ) / denominator;
        if( !isParameterOnSegment( parameterA, tolerance ) )
        {
            return SegmentIntersection2d_None;
        }
        const float parameterB = ( ( b0x - a0x ) * deltaAz - ( b0z - a0z ) * deltaAx ) / denominator;
        if( !isParameterOnSegment( parameterB, tolerance ) )
        {
            return SegmentIntersection2d_None;
        }
        tA = parameterA;
        tB = parameterB;
        point.x = a0x + parameterA * deltaAx;
        point.y = a0z + parameterA * deltaAz;
        return SegmentIntersection2d_Point;
    }

    bool intersectRayWithBox( Vector3* pHit, const AxisAlignedBox& box, const Vector3& origin,
                              const Vector3& direction )
    {
        const V3 o = load( origin ), d = load( direction ), low = load( box.min ), high = load( box.max );
        V3 candidate = { 0.0f, 0.0f, 0.0f };
        // time stays -1 on axes where the origin lies within the slab or the direction is nearly
        // parallel. On the other axes it is the ray parameter, in units of direction, at which the
        // near face is reached.
        float time[ 3 ] = { -1.0f, -1.0f, -1.0f };
        // Stays true only when the origin lies within all three slabs, faces included; the hit is
        // then the origin itself.
        bool inside = true;
        for( int axis = 0; axis < 3; ++axis )
        {
            const float start = get( o, axis );
            bool outside = false;
            if( start < get( low, axis ) )
            {
                at( candidate, axis ) = get( low, axis );
                outside = true;
            }
            else if( start > get( high, axis ) )
            {
                at( candidate, axis ) = get( high, axis );
                outside = true;
            }
            if( outside )
            {
                inside = false;
                // Directions of 0.001 or less count as parallel to the slab.
                if( std::fabs( get( d, axis ) ) > 0.001f )
                {
                    time[ axis ] = ( get( candidate, axis ) - start ) / get( d, axis );
                }
            }
        }
        if( inside )
        {
            if( pHit != nullptr )
            {
                store( *pHit, o );
            }
            return true;
        }

        // Ties go to the lower axis.
        int chosen = 0;
        // The largest entry time is where the ray enters the box, because before it some slab has
        // not yet been entered.
        if( time[ 1 ] > time[ chosen ] )
        {
            chosen = 1;
        }
        if( time[ 2 ] > time[ chosen ] )
        {
            chosen = 2;
        }
        const float hitTime = time[ chosen ];
        // Negative when no outside axis can be reached, because each such axis was parallel or the
        // ray points away from its face.
        if( hitTime < 0.0f )
        {
            return false;
        }
        V3 hit = candidate;
        // At that time the other coordinates must lie within the box; the chosen coordinate is
        // already on its face, and the time has no upper limit. Example: box [0, 1]³, origin ( -1,
        // 0.5, 0.5 ) and direction ( 1, 0, 0 ) give time 1 on x and hit ( 0, 0.5, 0.5 ).
        for( int axis = 0; axis < 3; ++axis )
        {
            if( axis == chosen )
            {
                continue;
            }
            const float coordinate = get( o, axis ) + hitTime * get( d, axis );
            if( coordinate < get( low, axis ) || coordinate > get( high, axis ) )
            {
                return false;
            }
            at( hit, axis ) = coordinate;
        }
        if( pHit != nullptr )
        {
            store( *pHit, hit );
        }
        return true;
    }

    Vector3& getNearestBoxFaceNormal( Vector3& normal, const AxisAlignedBox& box, const Vector3& point )
    {
        const V3 low = load( box.min ), high = load( box.max );
        const V3 center = ( low + high ) * 0.5f;
        const V3 half = ( high - low ) * 0.5f;
        const V3 p = load( point ) - center;
        V3 result = { 0.0f, 0.0f, 0.0f };
        float best = 1e37f;
        for( int axis = 0; axis < 3; ++axis )
        {
            // Distance from the point to the nearer face on this axis, for points inside or
            // outside the box. The smallest distance wins, with ties going to the lower axis, and
            // the sign follows the point's side of the centre. Example: box [0, 2]³ and point ( 2,
            // 1.5, 1 ) give distances 0, 0.5 and 1, so the normal is ( 1, 0, 0 ).
            const float distance = std::fabs( get( half, axis ) - std::fabs( get( p, axis ) ) );
            if( best > distance )
            {
                best = distance;
                result = V3{ 0.0f, 0.0f, 0.0f };
                at( result, axis ) = get( p, axis ) >= 0.0f ? 1.0f : -1.0f;
            }
        }
        store( normal, result );
        return normal;
    }

    bool raycastBox( Vector3& hit, Vector3& normal, const AxisAlignedBox& box, const Vector3& origin,
                     const Vector3& direction )
    {
        Vector3 point = {};
        if( !intersectRayWithBox( &point, box, origin, direction ) )
        {
            return false;
        }
        // When the origin is inside the box, point is the origin and the normal is that of the
        // face nearest to it.
        getNearestBoxFaceNormal( normal, box, point );
        store( hit, load( point ) );
        return true;
    }

    void projectPointOntoLineParameter( float& t, const Vector3& point, const Vector3& lineOrigin,
                                        const Vector3& lineDirection )
    {
        const V3 d = load( lineDirection );
        // t is in units of lineDirection, which must be nonzero.
        t = dot( load( point ) - load( lineOrigin ), d ) / dot( d, d );
    }

    Vector3& projectPointOntoLine( Vector3& out, const Vector3& point, const Vector3& lineOrigin,
                                   const Vector3& lineDirection )
    {
        float t = 0.0f;
        projectPointOntoLineParameter( t, point, lineOrigin, lineDirection );
        store( out, load( lineOrigin ) + load( lineDirection ) * t );
        return out;
    }

    float getSegmentDirectionAndLength( Vector3& direction, const Segment& segment )
    {
        const V3 d = load( segment.end ) - load( segment.start );
        const float length = std::sqrt( dot( d, d ) );
        // The segment must have nonzero length for the direction to be finite.
        store( direction, d * ( 1.0f / length ) );
        return length;
    }

    float getSquaredDistancePointSegment( const Vector3& segmentStart, const Vector3& segmentEnd,
                                          const Vector3& point )
    {
        const V3 s = load( segmentStart ), e = load( segmentEnd ), p = load( point );
        const V3 toPoint = p - s;
        const V3 along = e - s;
        const float f = dot( toPoint, along );
        // f <= 0 means the point projects before the start, which is then nearest; this branch
        // also handles a zero-length segment without dividing.
        if( f <= 0.0f )
        {
            return dot( toPoint, toPoint );
        }
        const float squaredLength = dot( along, along );
        if( f >= squaredLength )
        {
            const V3 fromEnd = p - e;
            return dot( fromEnd, fromEnd );
        }
        // Inside the segment, by Pythagoras: the squared distance to the start minus the squared
        // length of its projection. Example: segment ( 0, 0, 0 )-( 4, 0, 0 ) and point ( 1, 2, 0 )
        // give f = 4 and 5 - 16 / 16 = 4.
        return dot( toPoint, toPoint ) - f * f / squaredLength;
    }

    Vector3& closestPointOnLineToLine( Vector3& out, const Vector3& p, const Vector3& q, const Vector3& r,
                                       const Vector3& s )
    {
        // Both lines are infinite, one through p and q and one through r and s. The result lies on
        // the first line; nearly parallel lines (denominator below 1e-6) give p.
        const V3 start = load( p );
        const V3 deltaA = load( q ) - start;
        const V3 deltaB = load( s ) - load( r );
        const V3 w = start - load( r );
        const float l = dot( deltaB, deltaB );
        const float m = dot( deltaA, deltaB );
        const float denominator = dot( deltaA, deltaA ) * l - m * m;
        float t = 0.0f;
        if( !( denominator < 1e-6f ) )
        {
            t = ( dot( w, deltaB ) * m - dot( w, deltaA ) * l ) / denominator;
        }
        store( out, start + deltaA * t );
        return out;
    }

    bool intersectSegmentWithPlane( Vector3* pOut, const Vector4& plane, const Vector3& p, const Vector3& q )
    {
        const V3 n = normalOf( plane );
        const V3 start = load( p );
        const V3 delta = load( q ) - start;
        const float denominator = dot( n, delta );
        // Segments nearly parallel to the plane miss, even when they lie in it.
        if( isNearlyZero( denominator ) )
        {
            return false;
        }
        // The parameter is tested also when no point is wanted: a segment that stops short of the plane does not
        // intersect it.
        const float t = -( dot( n, start ) + plane.w ) / denominator;
        if( t < 0.0f || t > 1.0f )
        {
            return false;
        }
        if( pOut != nullptr )
        {
            store( *pOut, start + delta * t );
        }
        return true;
    }

    bool intersectLineWithPlane( const Vector4& plane, const Vector3& point, const Vector3& direction, Vector3* pOut )
    {
        const V3 n = normalOf( plane );
        const V3 d = load( direction );
        const float denominator = dot( n, d );
        if( isNearlyZero( denominator ) )
        {
            return false;
        }
        // Without an output, only parallelism is tested, and a non-parallel line always meets the
        // plane.
        if( pOut == nullptr )
        {
            return true;
        }
        const V3 p = load( point );
        const float distance = dot( n, p ) + plane.w;
        // A point that is already on the plane is returned as it is.
        if( isNearlyZero( distance ) )
        {
            store( *pOut, p );
        }
        else
        {
            store( *pOut, p + d * ( -distance / denominator ) );
        }
        return true;
    }

    bool intersectSegmentLineWithPlane( const Vector4& plane, const Segment& segment, Vector3* pOut )
    {
        const V3 start = load( segment.start );
        const V3 delta = load( segment.end ) - start;
        // Only the line through the segment is used, so crossings beyond either end also count;
        // the direction is normalized before intersectLineWithPlane is called.
        const V3 direction = delta * ( 1.0f / std::sqrt( dot( delta, delta ) ) );
        const Vector3 origin = { start.x, start.y, start.z, 0.0f };
        const Vector3 unitDirection = { direction.x, direction.y, direction.z, 0.0f };
        return intersectLineWithPlane( plane, origin, unitDirection, pOut );
    }

    bool intersectRayWithSphere( Vector3* pOut, const Sphere& sphere, const Vector3& origin,
                                 const Vector3& unitDirection )
    {
        const V3 o = load( origin ), d = load( unitDirection );
        const V3 m = o - load( sphere.center );
        // Assumes unitDirection has length 1, so the quadratic t² + 2bt + ( |m|² - r² ) needs no
        // leading coefficient.
        const float b = dot( m, d );
        const float discriminant = b * b - ( dot( m, m ) - sphere.radius * sphere.radius );
        // A tangent line (discriminant 0) counts as a miss.
        if( !( discriminant > 0.0f ) )
        {
            return false;
        }
        if( pOut != nullptr )
        {
            // -b - sqrt gives the first crossing along the line, which lies behind origin when the
            // sphere does.
            store( *pOut, o + d * ( -b - std::sqrt( discriminant ) ) );
        }
        return true;
    }

    bool intersectSegmentWithTriangle( Vector3& point, float& t, const Vector3& origin, const Vector3& delta,
                                       const Vector3& a, const Vector3& b, const Vector3& c )
    {
        return intersectSegmentWithTriangleFacing( point, t, origin, delta, a, b, c, Facing_Both );
    }

    bool intersectSegmentWithTriangleAlongNormal( Vector3& point, float& t, const Vector3& origin,
                                                  const Vector3& delta, const Vector3& a, const Vector3& b,
                                                  const Vector3& c )
    {
        return intersectSegmentWithTriangleFacing( point, t, origin, delta, a, b, c, Facing_AlongNormal );
    }

    bool intersectSegmentWithTriangleAgainstNormal( Vector3& point, float& t, const Vector3& origin,
                                                    const Vector3& delta, const Vector3& a, const Vector3& b,
                                                    const Vector3& c )
    {
        return intersectSegmentWithTriangleFacing( point, t, origin, delta, a, b, c, Facing_AgainstNormal );
    }

    void prepareTriangle( PreparedTriangle& out, const Vector3& p0, const Vector3& p1, const Vector3& p2 )
    {
        const V3 corner = load( p0 );
        const V3 toSecond = load( p1 ) - corner;
        const V3 toThird = load( p2 ) - corner;
        // n = ( p2 - p0 ) x ( p1 - p0 ), unnormalized; the triangle must not be degenerate,
        // because the squared length of n is inverted.
        const V3 n = cross( toThird, toSecond );
        const float inverseSquaredLength = 1.0f / dot( n, n );
        // Planes through p0 whose value is 1 at the second (u) or the third (v) corner and 0 along the other edge.
        const V3 rowU = cross( n, toThird ) * inverseSquaredLength;
        const V3 rowV = cross( n, corner - load( p1 ) ) * inverseSquaredLength;
        // The plane's value at a point is n·x + w, which is zero on the triangle; the ray routines
        // divide it by n·direction to get the distance.
        out.plane = Vector4{ n.x, n.y, n.z, -dot( n, corner ) };
        out.barycentricU = Vector4{ rowU.x, rowU.y, rowU.z, -dot( rowU, corner ) };
        out.barycentricV = Vector4{ rowV.x, rowV.y, rowV.z, -dot( rowV, corner ) };
    }

    bool intersectRayWithPreparedTriangle( RayTriangleHit& hit, const PreparedTriangle& triangle,
                                           const Vector3& origin, const Vector3& direction )
    {
        return intersectRayWithPreparedTriangleFacing( hit, triangle, origin, direction, Facing_Both );
    }

    bool intersectRayWithPreparedTriangleFront( RayTriangleHit& hit, const PreparedTriangle& triangle,
                                                const Vector3& origin, const Vector3& direction )
    {
        // Front means the ray runs against prepareTriangle's normal, that is, n·direction is below
        // zero; Back requires it to be above zero.
        return intersectRayWithPreparedTriangleFacing( hit, triangle, origin, direction, Facing_AgainstNormal );
    }

    bool intersectRayWithPreparedTriangleBack( RayTriangleHit& hit, const PreparedTriangle& triangle,
                                               const Vector3& origin, const Vector3& direction )
    {
        return intersectRayWithPreparedTriangleFacing( hit, triangle, origin, direction, Facing_AlongNormal );
    }

    bool intersectThreePlanes( Vector3* pOut, const Vector4& a, const Vector4& b, const Vector4& c )
    {
        const V3 normalA = normalOf( a ), normalB = normalOf( b ), normalC = normalOf( c );
        const V3 bc = cross( normalB, normalC );
        const float determinant = dot( normalA, bc );
        // A triple product of the normals smaller than 1e-4 means they are nearly coplanar and
        // have no single meeting point; because the normals need not be unit, the threshold scales
        // with their lengths.
        if( std::fabs( determinant ) < 1e-4f )
        {
            return false;
        }
        if( pOut != nullptr )
        {
            const V3 ca = cross( normalC, normalA );
            const V3 ab = cross( normalA, normalB );
            // Cramer's rule: this is the point that satisfies n·x = -w for all three planes.
            const V3 sum = bc * -a.w + ca * -b.w + ab * -c.w;
            store( *pOut, sum * ( 1.0f / determinant ) );
        }
        return true;
    }

    bool clipSegmentToPlanes( Segment& segment, const Vector4* pPlanes, uint32_t mask )
    {
        V3 start = load( segment.start );
        V3 end = load( segment.end );
        // Only the planes whose bits are set in mask, among indices 0 to 5, are used; each plane
        // clips the segment left by the planes before it.
        for( uint32_t index = 0u; index < 6u; ++index )
        {
            if( ( mask & ( 1u << index ) ) == 0u )
            {
                continue;
            }
            const Vector4& plane = pPlanes[ index ];
            const V3 n = normalOf( plane );
            const float distanceStart = dot( n, start ) + plane.w;
            const float distanceEnd = dot( n, end ) + plane.w;
            // Inside is the negative side; a point exactly on the plane counts as outside.
            const bool startInside = distanceStart < 0.0f;
            const bool endInside = distanceEnd < 0.0f;
            if( !startInside && !endInside )
            {
                // A segment wholly outside one plane is rejected, and segment is left unchanged
                // because results are stored only at the end.
                return false;
            }
            if( startInside != endInside )
            {
                // Example: plane x - 1 = 0 with x running from 0 to 3 gives distances -1 and 2,
                // fraction 1 / 3, so end moves to x = 1.
                const V3 crossing = start + ( end - start ) * ( distanceStart / ( distanceStart - distanceEnd ) );
                if( startInside )
                {
                    end = crossing;
                }
                else
                {
                    start = crossing;
                }
            }
        }
        store( segment.start, start );
        store( segment.end, end );
        return true;
    }

    bool boxOverlapsTriangle( const AxisAlignedBox& box, const Vector3& a, const Vector3& b, const Vector3& c )
    {
        // Separating-axis test: the triangle is shifted so the box is centred at the origin, and
        // the first of 13 axes that separates the projections ends the test with false. Touching
        // counts as overlap.
        const V3 low = load( box.min ), high = load( box.max );
        const V3 center = ( low + high ) * 0.5f;
        const V3 half = ( high - low ) * 0.5f;
        const V3 v[ 3 ] = { load( a ) - center, load( b ) - center, load( c ) - center };
        const V3 edges[ 3 ] = { v[ 1 ] - v[ 0 ], v[ 2 ] - v[ 1 ], v[ 0 ] - v[ 2 ] };
        const V3 axes[ 3 ] = { { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } };

        // The nine cross products of a box axis and a triangle edge.
        for( const V3& edge : edges )
        {
            for( const V3& boxAxis : axes )
            {
                // A zero axis, from an edge parallel to the box axis or from a zero-length edge,
                // gives projections and radius of 0 and never separates.
                const V3 axis = cross( boxAxis, edge );
                const float p0 = dot( v[ 0 ], axis ), p1 = dot( v[ 1 ], axis ), p2 = dot( v[ 2 ], axis );
                // The box's half-extent projected onto the axis.
                const float radius = half.x * std::fabs( axis.x ) + half.y * std::fabs( axis.y ) +
                                     half.z * std::fabs( axis.z );
                const float smallest = std::fmin( p0, std::fmin( p1, p2 ) );
                const float largest = std::fmax( p0, std::fmax( p1, p2 ) );
                if( smallest > radius || largest < -radius )
                {
                    return false;
                }
            }
        }

        // The box's face normals.
        for( int axis = 0; axis < 3; ++axis )
        {
            const float p0 = get( v[ 0 ], axis ), p1 = get( v[ 1 ], axis ), p2 = get( v[ 2 ], axis );
            if( std::fmin( p0, std::fmin( p1, p2 ) ) > get( half, axis ) ||
                std::fmax( p0, std::fmax( p1, p2 ) ) < -get( half, axis ) )
            {
                return false;
            }
        }

        // The triangle's plane against the box centred at the origin.
        const V3 n = cross( edges[ 0 ], edges[ 1 ] );
        const float distance = -dot( n, v[ 0 ] );
        const float radius = half.x * std::fabs( n.x ) + half.y * std::fabs( n.y ) + half.z * std::fabs( n.z );
        return !( std::fabs( distance ) > radius );
    }

    bool isPointInSphere( const Sphere& sphere, const Vector3& point )
    {
        const V3 offset = load( point ) - load( sphere.center );
        // Points on the surface count as inside.
        return sphere.radius * sphere.radius >= dot( offset, offset );
    }

    bool spheresIntersect( const Sphere& a, const Sphere& b )
    {
        const V3 offset = load( a.center ) - load( b.center );
        const float reach = a.radius + b.radius;
        // Touching spheres count as intersecting.
        return reach * reach >= dot( offset, offset );
    }

    bool sphereIntersectsBox( const Sphere& sphere, const AxisAlignedBox& box )
    {
        const V3 c = load( sphere.center ), low = load( box.min ), high = load( box.max );
        float squared = 0.0f;
        // Sums the squared distance from the centre to the box over the axes where the centre lies
        // outside; a centre inside the box sums to 0 and always intersects.
        for( int axis = 0; axis < 3; ++axis )
        {
            const float value = get( c, axis );
            float outside = 0.0f;
            if( value < get( low, axis ) )
            {
                outside = get( low, axis ) - value;
            }
            else if( value > get( high, axis ) )
            {
                outside = value - get( high, axis );
            }
            squared += outside * outside;
        }
        return sphere.radius * sphere.radius >= squared;
    }

    bool sphereIntersectsCone( const Sphere& sphere, const Cone& cone )
    {
        const V3 v = load( sphere.center ) - load( cone.apex );
        // fabs makes the cone double, opening on both sides of the apex; cone.axis must have unit
        // length for along to be a distance.
        const float along = std::fabs( dot( v, load( cone.axis ) ) );
        // Rounding can make the squared distance from the axis slightly negative for a centre on the axis.
        const float squaredAside = dot( v, v ) - along * along;
        const float aside = std::sqrt( squaredAside > 0.0f ? squaredAside : 0.0f );
        // The cone's radius at that depth is along x slope. The sphere counts when that radius
        // plus its own exceeds the centre's distance from the axis, measured across the axis
        // rather than perpendicular to the cone's surface.
        return along * cone.slope + sphere.radius > aside;
    }

    bool isPointOnPlane( const Vector3& point, const Vector4& plane, float tolerance )
    {
        // The plane value is scaled by the normal's length, so tolerance is in those units, and
        // the comparison is strict.
        return std::fabs( dot( normalOf( plane ), load( point ) ) + plane.w ) < tolerance;
    }

    HomogeneousRay& makeHomogeneousRay( HomogeneousRay& out, const Vector3& origin, const Vector3& direction )
    {
        const V3 o = load( origin ), d = load( direction );
        // w is 1 for the origin and 0 for the direction, so a 4x4 transform moves the origin but
        // only turns the direction.
        out.origin = Vector4{ o.x, o.y, o.z, 1.0f };
        out.direction = Vector4{ d.x, d.y, d.z, 0.0f };
        return out;
    }
}
