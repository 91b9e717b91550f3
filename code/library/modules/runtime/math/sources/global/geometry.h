#pragma once

#include "math/sources/global/math_types.h"

namespace quor
{
    // Only x, y and z take part; the fourth float of an output vector is not written. A plane is a Vector4
    // {normal; d}: the signed distance of p is n . p + d, and the negative side counts as inside.

    struct alignas( 16 ) Segment
    {
        Vector3 start;
        Vector3 end;
    };

    // Two-sided cone {apex, unit axis, slope (radius per unit of height)}.
    struct alignas( 16 ) Cone
    {
        Vector3 apex;
        Vector3 axis;
        float slope;
    };

    struct alignas( 16 ) HomogeneousRay
    {
        Vector4 origin;     // w = 1
        Vector4 direction;  // w = 0
    };

    // A triangle made ready for repeated ray tests: its plane, and two planes whose signed distances of a point in
    // the triangle's plane are its barycentric coordinates towards the second and the third corner.
    struct alignas( 16 ) PreparedTriangle
    {
        Vector4 plane;
        Vector4 barycentricU;
        Vector4 barycentricV;
    };

    struct RayTriangleHit
    {
        Vector3 point;
        float distance;  // along the ray, in units of the direction's length
        float u;         // weight of the second corner
        float v;         // weight of the third corner
    };

    // Closest points of two segments. A degenerate segment (all components of its delta nearly zero) is a point;
    // both results always lie on their segments.
    void closestPointsOnSegments( Vector3& onA, Vector3& onB, const Segment& a, const Segment& b );
    float getDistanceBetweenSegments( const Segment& a, const Segment& b );

    enum SegmentIntersection2d : int32_t
    {
        SegmentIntersection2d_None = 0,
        SegmentIntersection2d_Point = 1,
        SegmentIntersection2d_Parallel = 2,
    };
    // In the x-z plane (y ignored), parameters accepted within tolerance of 0 and 1. Outputs are written only for an
    // intersection; point is {x, z}.
    int32_t intersectSegments2d( Vector2& point, float& tA, float& tB, const Segment& a, const Segment& b,
                                 float tolerance );

    // Slab test against a closed box; an axis with |direction| <= 0.001 counts as parallel. An origin inside the
    // box hits at the origin. pHit may be null.
    bool intersectRayWithBox( Vector3* pHit, const AxisAlignedBox& box, const Vector3& origin,
                              const Vector3& direction );
    // intersectRayWithBox, with the normal of the box face nearest to the hit.
    bool raycastBox( Vector3& hit, Vector3& normal, const AxisAlignedBox& box, const Vector3& origin,
                     const Vector3& direction );
    // Unit normal of the face nearest to the point; ties go to the earlier axis, a zero offset counts as positive.
    Vector3& getNearestBoxFaceNormal( Vector3& normal, const AxisAlignedBox& box, const Vector3& point );

    // t = ((point - origin) . direction) / (direction . direction), not clamped.
    void projectPointOntoLineParameter( float& t, const Vector3& point, const Vector3& lineOrigin,
                                        const Vector3& lineDirection );
    Vector3& projectPointOntoLine( Vector3& out, const Vector3& point, const Vector3& lineOrigin,
                                   const Vector3& lineDirection );
    // Returns the length; a zero-length segment gives length 0 and a non-finite direction.
    float getSegmentDirectionAndLength( Vector3& direction, const Segment& segment );
    float getSquaredDistancePointSegment( const Vector3& segmentStart, const Vector3& segmentEnd,
                                          const Vector3& point );
    // The point of line p->q closest to line r->s (not clamped); p when the lines are nearly parallel.
    Vector3& closestPointOnLineToLine( Vector3& out, const Vector3& p, const Vector3& q, const Vector3& r,
                                       const Vector3& s );

    // pOut may be null: the test is then answered without computing the point.
    bool intersectSegmentWithPlane( Vector3* pOut, const Vector4& plane, const Vector3& p, const Vector3& q );
    // No sign test on the line parameter.
    bool intersectLineWithPlane( const Vector4& plane, const Vector3& point, const Vector3& direction, Vector3* pOut );
    bool intersectSegmentLineWithPlane( const Vector4& plane, const Segment& segment, Vector3* pOut );
    // The first crossing (behind the origin when the origin is inside); unitDirection must be of unit length.
    bool intersectRayWithSphere( Vector3* pOut, const Sphere& sphere, const Vector3& origin,
                                 const Vector3& unitDirection );

    // Segment origin + t delta, t in [0, 1], against the triangle a, b, c with normal (b - a) x (c - a).
    bool intersectSegmentWithTriangle( Vector3& point, float& t, const Vector3& origin, const Vector3& delta,
                                       const Vector3& a, const Vector3& b, const Vector3& c );
    // Only segments running along the normal (delta . n >= FLT_EPSILON).
    bool intersectSegmentWithTriangleAlongNormal( Vector3& point, float& t, const Vector3& origin,
                                                  const Vector3& delta, const Vector3& a, const Vector3& b,
                                                  const Vector3& c );
    // Only segments running against the normal.
    bool intersectSegmentWithTriangleAgainstNormal( Vector3& point, float& t, const Vector3& origin,
                                                    const Vector3& delta, const Vector3& a, const Vector3& b,
                                                    const Vector3& c );

    // Normal n = (p2 - p0) x (p1 - p0).
    void prepareTriangle( PreparedTriangle& out, const Vector3& p0, const Vector3& p1, const Vector3& p2 );
    // Hits at distance >= 0 inside the triangle (edges included). The reciprocal of n . direction is the processor's
    // estimate, so results differ slightly between processors.
    bool intersectRayWithPreparedTriangle( RayTriangleHit& hit, const PreparedTriangle& triangle,
                                           const Vector3& origin, const Vector3& direction );
    // Only rays that meet the side the normal points to (n . direction < 0).
    bool intersectRayWithPreparedTriangleFront( RayTriangleHit& hit, const PreparedTriangle& triangle,
                                                const Vector3& origin, const Vector3& direction );
    // Only rays that meet the other side (n . direction > 0).
    bool intersectRayWithPreparedTriangleBack( RayTriangleHit& hit, const PreparedTriangle& triangle,
                                               const Vector3& origin, const Vector3& direction );

    // False when the normals are nearly dependent (|nA . (nB x nC)| < 1e-4). pOut may be null.
    bool intersectThreePlanes( Vector3* pOut, const Vector4& a, const Vector4& b, const Vector4& c );
    // Clips the segment against the planes selected by mask (bit i: planes[ i ], at most 6); false when the segment
    // lies wholly outside one of them.
    bool clipSegmentToPlanes( Segment& segment, const Vector4* pPlanes, uint32_t mask );
    // Separating-axis test of a box and a triangle; touching counts as overlapping.
    bool boxOverlapsTriangle( const AxisAlignedBox& box, const Vector3& a, const Vector3& b, const Vector3& c );

    // Closed tests.
    bool isPointInSphere( const Sphere& sphere, const Vector3& point );
    bool spheresIntersect( const Sphere& a, const Sphere& b );
    bool sphereIntersectsBox( const Sphere& sphere, const AxisAlignedBox& box );
    bool sphereIntersectsCone( const Sphere& sphere, const Cone& cone );
    bool isPointOnPlane( const Vector3& point, const Vector4& plane, float tolerance );
    HomogeneousRay& makeHomogeneousRay( HomogeneousRay& out, const Vector3& origin, const Vector3& direction );
}
