/*
 * Pairwise intersection tests between collider slots. Each test takes two slots, returns whether
 * they touch and writes a contact point; some also write a contact normal. Boxes are built from
 * the slot position plus the stored min and max. Sphere-like shapes work from the slot position
 * and their radius. Rays, segments and capsules share private helpers: a ray against a sphere, a
 * segment against a box, and the closest points of two segments. Tests whose normal parameter is
 * unnamed, or that return early, leave the caller's normal as it was.
 */
#include "collision/sources/global/shape_tests.h"

#include "collision/sources/global/shape_math.h"
#include "math/sources/global/bounds.h"
#include "math/sources/global/geometry.h"
#include "math/sources/global/rotation.h"

#include <cmath>

namespace quor
{
    using namespace shapemath;

    namespace
    {
        // Each axis ordered: low the smaller, high the larger of the two corners.
        void getSortedBox( Vector3& low, Vector3& high, const ColliderSlot& aabb )
        {
            // min and max are offsets from the slot position. Per-axis fmin and fmax keep low at
            // or below high even when a stored min exceeds its max. Example: position x 10, min.x
            // 2, max.x -1 gives corners 12 and 9, so low.x is 9 and high.x is 12.
            const AABBColliderData& box = aabb.shape.aabb;
            const Vector3 a = add( aabb.position, box.min );
            const Vector3 b = add( aabb.position, box.max );
            low = makeVector( std::fmin( a.x, b.x ), std::fmin( a.y, b.y ), std::fmin( a.z, b.z ) );
            high = makeVector( std::fmax( a.x, b.x ), std::fmax( a.y, b.y ), std::fmax( a.z, b.z ) );
        }

        // The ray origin + t direction against the sphere; direction is taken as of unit length.
        bool intersectRaySphere( Vector3* pContactPoint, const Vector3& origin, const Vector3& direction,
                                 const Vector3& centre, float radius )
        {
            // With unit direction, |m + t·direction|² = r² becomes t² + 2bt + c = 0, whose roots
            // are t = -b ± sqrt(b² - c).
            const Vector3 m = sub( origin, centre );
            const float c = lengthSquared( m ) - radius * radius;
            const float b = dot( m, direction );
            // Origin outside the sphere (c > 0) and pointing away from it (b > 0): both roots are
            // negative, so there is no hit.
            if( c > 0.0f && b > 0.0f )
            {
                return false;
            }
            // A negative discriminant means the line misses the sphere.
            const float discriminant = b * b - c;
            if( discriminant < 0.0f )
            {
                return false;
            }
            *pContactPoint = origin;
            // The nearer root is negative only when the origin is inside or on the sphere; the
            // contact then stays at the origin. Example: origin (0,0,-5), direction (0,0,1),
            // centre 0, radius 1 gives c 24, b -5, discriminant 1 and t 4, so the contact is
            // (0,0,-1).
            const float t = -b - std::sqrt( discriminant );
            if( t >= 0.0f )
            {
                *pContactPoint = add( origin, mul( direction, t ) );
            }
            return true;
        }

        // The segment origin + t direction (t in [0, length], measured in units of |direction|^2 as projected)
        // against a box given by its two corners as stored.
        bool intersectSegmentBox( Vector3* pContactPoint, Vector3* pContactNormal, const Vector3& low,
                                  const Vector3& high, const Vector3& origin, const Vector3& direction, float length )
        {
            AxisAlignedBox box;
            makeBounds( box, low, high );
            Vector3 point = {};
            Vector3 normal = {};
            // A miss returns before either output is written.
            if( !raycastBox( point, normal, box, origin, direction ) )
            {
                return false;
            }
            *pContactPoint = point;
            *pContactNormal = normal;
            float t = 0.0f;
            // The hit counts only if its parameter lies in [0, length]. Point and normal are
            // already written, so a false result may still have changed them.
            projectPointOntoLineParameter( t, point, origin, direction );
            return 0.0f <= t && t <= length;
        }

        // The closest points of two segments. The engine's closestPointsOnSegments clamps each parameter on its
        // own and keeps a's start for parallel segments; where the closest points lie beyond an end, or two parallel
        // capsules lie side by side, that overstates the distance and lets touching capsules pass through each
        // other. Here a clamped parameter is followed by the other's projection onto its segment.
        void findClosestPointsOfSegments( Vector3& onA, Vector3& onB, const Segment& a, const Segment& b )
        {
            // onA = a.start + s·deltaA and onB = b.start + t·deltaB, with s and t in [0, 1].
            // lengthA and lengthB are squared lengths.
            const Vector3 deltaA = sub( a.end, a.start );
            const Vector3 deltaB = sub( b.end, b.start );
            const Vector3 w = sub( a.start, b.start );
            const float lengthA = dot( deltaA, deltaA );
            const float lengthB = dot( deltaB, deltaB );
            const float e = dot( deltaB, w );
            float s = 0.0f;
            float t = 0.0f;
            // Both segments are points: s and t stay 0, giving both starts.
            if( isNearlyZero( lengthA ) && isNearlyZero( lengthB ) )
            {
                // Two points.
            }
            else if( isNearlyZero( lengthA ) )
            {
                // a is a point: project it onto b, t = dot(deltaB, a.start - b.start) / |deltaB|²,
                // clamped to [0, 1].
                t = clampFloat( e / lengthB, 0.0f, 1.0f );
            }
            else
            {
                const float c = dot( deltaA, w );
                if( isNearlyZero( lengthB ) )
                {
                    // b is a point: s = dot(deltaA, b.start - a.start) / |deltaA|² = -c / lengthA,
                    // clamped to [0, 1].
                    s = clampFloat( -c / lengthA, 0.0f, 1.0f );
                }
                else
                {
                    const float bb = dot( deltaA, deltaB );
                    // denominator = |deltaA|²|deltaB|² - (deltaA·deltaB)² is never negative and is
                    // zero for parallel segments. The threshold scales with both squared lengths,
                    // so it is relative.
                    const float denominator = lengthA * lengthB - bb * bb;
                    // Parallel segments: any s will do; start from a's start and project.
                    s = denominator > 1e-6f * lengthA * lengthB
                            ? clampFloat( ( bb * e - c * lengthB ) / denominator, 0.0f, 1.0f )
                            : 0.0f;
                    // t of the point on b's line nearest to a's point at s; it may fall outside
                    // [0, 1].
                    t = ( bb * s + e ) / lengthB;
                    if( t < 0.0f )
                    {
                        t = 0.0f;
                        // Clamp t to b's start, then take a's point nearest b.start. Example: a
                        // from (0,0,0) to (2,0,0), b from (1,1,0) to (3,1,0) are parallel, so s
                        // starts at 0. t = -2/4 = -0.5 is clamped to 0, and s = 2/4 = 0.5. That
                        // gives onA (1,0,0) and onB (1,1,0), a distance of 1.
                        s = clampFloat( -c / lengthA, 0.0f, 1.0f );
                    }
                    else if( t > 1.0f )
                    {
                        t = 1.0f;
                        // b's end: since w - deltaB = a.start - b.end, dot(deltaA, b.end -
                        // a.start) = bb - c.
                        s = clampFloat( ( bb - c ) / lengthA, 0.0f, 1.0f );
                    }
                }
            }
            onA = add( a.start, mul( deltaA, s ) );
            onB = add( b.start, mul( deltaB, t ) );
        }

        // The capsule axis runs from the slot position along upVector rotated by the orientation,
        // for length. The end spheres are tried first, and the side only if neither is hit.
        bool intersectRayCapsule( Vector3* pContactPoint, Vector3* pContactNormal, const Vector3& origin,
                                  const Vector3& direction, const ColliderSlot& capsule )
        {
            const CapsuleColliderData& data = capsule.shape.capsule;
            const Vector3 axis = rotateVector( capsule.orientation, data.upVector );
            const Vector3 end = add( capsule.position, mul( axis, data.length ) );

            Vector3 atBase = {};
            Vector3 atEnd = {};
            const bool hitsBase = intersectRaySphere( &atBase, origin, direction, capsule.position, data.radius );
            const bool hitsEnd = intersectRaySphere( &atEnd, origin, direction, end, data.radius );
            // A cap hit writes a zero normal.
            if( hitsBase || hitsEnd )
            {
                if( hitsBase && hitsEnd )
                {
                    // On equal distance the end sphere wins.
                    const bool baseNearer =
                        lengthSquared( sub( atBase, origin ) ) < lengthSquared( sub( atEnd, origin ) );
                    *pContactPoint = baseNearer ? atBase : atEnd;
                }
                else
                {
                    *pContactPoint = hitsBase ? atBase : atEnd;
                }
                *pContactNormal = makeVector( 0.0f, 0.0f, 0.0f );
                return true;
            }

            // The side: the ray as a long segment against the axis.
            const Segment ray{ origin, add( origin, mul( direction, 2048.0f ) ) };
            // The ray is cut to 2048 times its direction, so side hits farther along it are not
            // found.
            const Segment axisSegment{ capsule.position, end };
            Vector3 onRay = {};
            Vector3 onAxis = {};
            findClosestPointsOfSegments( onRay, onAxis, ray, axisSegment );
            const float squared = lengthSquared( sub( onRay, onAxis ) );
            // Written as !(r² > d²), so a NaN distance misses and a distance exactly equal to the
            // radius counts as a miss.
            if( !( data.radius * data.radius > squared ) )
            {
                return false;
            }
            *pContactPoint = sub( onRay, mul( direction, data.radius - std::sqrt( squared ) ) );
            // Steps back along the ray from its closest point by radius minus the axis distance.
            // Example: radius 1 and distance 0.6 step back 0.4. The normal is left as the caller
            // had it.
            return true;
        }
    }  // namespace

    bool testCollisionSphereSphere( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& sphereA,
                                    const ColliderSlot& sphereB )
    {
        const Vector3 d = sub( sphereB.position, sphereA.position );
        // Coincident centres give no direction: zero normal, and the contact at A's centre.
        if( isNearZero( d ) )
        {
            *pContactNormal = makeVector( 0.0f, 0.0f, 0.0f );
            *pContactPoint = sphereA.position;
            return true;
        }
        const float distance = length( d );
        // Touching exactly counts as a hit.
        if( distance > sphereA.shape.sphere.radius + sphereB.shape.sphere.radius )
        {
            return false;
        }
        // n points from A to B, and the contact is the midpoint of the centres. Example: A at 0, B
        // at (4,0,0), radii 3 and 2: distance 4 ≤ 5, so the contact is (2,0,0).
        const Vector3 n = mul( d, 1.0f / distance );
        *pContactNormal = n;
        *pContactPoint = add( sphereA.position, mul( n, distance * 0.5f ) );
        return true;
    }

    bool testCollisionAabbSphere( Vector3* pContactPoint, Vector3*, const ColliderSlot& sphere,
                                  const ColliderSlot& aabb )
    {
        Vector3 low = {};
        Vector3 high = {};
        getSortedBox( low, high, aabb );
        // The box point nearest the centre. A centre inside the box is its own nearest point,
        // distance 0, so it is a hit. Example: box 0..2, centre (3,1,1), radius 1 gives c (2,1,1)
        // and squared distance 1 ≤ 1, a hit.
        const Vector3 c = clampToBox( sphere.position, low, high );
        *pContactPoint = c;
        const float radius = sphere.shape.sphere.radius;
        return radius * radius >= lengthSquared( sub( c, sphere.position ) );
    }

    bool testCollisionAabbSlicedSphere( Vector3* pContactPoint, Vector3*, const ColliderSlot& slicedSphere,
                                        const ColliderSlot& aabb )
    {
        const SlicedSphereColliderData& data = slicedSphere.shape.slicedSphere;
        Vector3 low = {};
        Vector3 high = {};
        getSortedBox( low, high, aabb );
        // The slice height is measured in radii from the centre. Example: centre y 5, radius 2,
        // relativeSliceY -0.5 gives sliceY 4.
        const float sliceY = slicedSphere.position.y + data.relativeSliceY * data.radius;
        if( sliceY > high.y )
        {
            return false;
        }
        // Raise the box bottom to the slice, so only the part of the box above it is tested
        // against the sphere.
        if( low.y < sliceY )
        {
            low.y = sliceY;
        }
        const Vector3 c = clampToBox( slicedSphere.position, low, high );
        *pContactPoint = c;
        return data.radius * data.radius >= lengthSquared( sub( c, slicedSphere.position ) );
    }

    bool testCollisionAabbRay( Vector3* pContactPoint, Vector3*, const ColliderSlot& ray, const ColliderSlot& aabb )
    {
        const AABBColliderData& box = aabb.shape.aabb;
        const Vector3 low = add( aabb.position, box.min );
        const Vector3 high = add( aabb.position, box.max );
        const Vector3& o = ray.position;
        const Vector3& d = ray.shape.ray.direction;
        // The slab interval starts as ±FLT_MAX and narrows one axis at a time.
        float tMin = -3.40282347e38f;
        float tMax = 3.40282347e38f;
        for( int axis = 0; axis < 3; ++axis )
        {
            const float origin = getComponent( o, axis );
            const float direction = getComponent( d, axis );
            const float lo = getComponent( low, axis );
            const float hi = getComponent( high, axis );
            // Direction parallel to this slab: the ray can hit only if its origin lies within it
            // on this axis.
            if( std::fabs( direction ) < FloatEpsilon )
            {
                if( lo > origin || origin > hi )
                {
                    return false;
                }
                continue;
            }
            float t1 = ( lo - origin ) / direction;
            float t2 = ( hi - origin ) / direction;
            // A negative direction gives t1 > t2, so the two are swapped to keep the entry first.
            if( t1 > t2 )
            {
                const float swap = t1;
                t1 = t2;
                t2 = swap;
            }
            tMin = std::fmax( tMin, t1 );
            tMax = std::fmin( tMax, t2 );
            if( tMin > tMax )
            {
                return false;
            }
        }
        // The whole box lies behind the origin.
        if( tMax < 0.0f )
        {
            return false;
        }
        *pContactPoint = tMin < 0.0f ? o : add( o, mul( d, tMin ) );
        // Origin inside the box (tMin < 0) gives the origin as contact; otherwise the entry point.
        // Example: o (-2,0.5,0.5), d (1,0,0), box 0..1 gives tMin 2, tMax 3 and contact
        // (0,0.5,0.5).
        return true;
    }

    bool testCollisionAabbSegment( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& segment,
                                   const ColliderSlot& aabb )
    {
        const AABBColliderData& box = aabb.shape.aabb;
        const SegmentColliderData& data = segment.shape.segment;
        return intersectSegmentBox( pContactPoint, pContactNormal, add( aabb.position, box.min ),
                                    add( aabb.position, box.max ), segment.position, data.direction, data.length );
    }

    bool testCollisionAabbCapsule( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& capsule,
                                   const ColliderSlot& aabb )
    {
        const AABBColliderData& box = aabb.shape.aabb;
        const CapsuleColliderData& data = capsule.shape.capsule;
        const Vector3 growth = makeVector( data.radius, data.radius, data.radius );
        // The capsule axis, starting at the position along upVector as stored, is tested against
        // the box grown by the radius on every side.
        return intersectSegmentBox( pContactPoint, pContactNormal, sub( add( aabb.position, box.min ), growth ),
                                    add( add( aabb.position, box.max ), growth ), capsule.position, data.upVector,
                                    data.length );
    }

    bool testCollisionRaySphere( Vector3* pContactPoint, Vector3*, const ColliderSlot& ray,
                                 const ColliderSlot& sphere )
    {
        return intersectRaySphere( pContactPoint, ray.position, ray.shape.ray.direction,
                                   sphere.position, sphere.shape.sphere.radius );
    }

    bool testCollisionSegmentSphere( Vector3* pContactPoint, Vector3*, const ColliderSlot& segment,
                                     const ColliderSlot& sphere )
    {
        const SegmentColliderData& data = segment.shape.segment;
        // The && short-circuits only on a miss. A contact beyond length is still written while
        // false is returned.
        return intersectRaySphere( pContactPoint, segment.position, data.direction, sphere.position,
                                   sphere.shape.sphere.radius ) &&
               length( sub( *pContactPoint, segment.position ) ) <= data.length;
    }

    bool testCollisionCapsuleRay( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& ray,
                                  const ColliderSlot& capsule )
    {
        return intersectRayCapsule( pContactPoint, pContactNormal, ray.position,
                                    ray.shape.ray.direction, capsule );
    }

    bool testCollisionCapsuleSegment( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& segment,
                                      const ColliderSlot& capsule )
    {
        const SegmentColliderData& data = segment.shape.segment;
        // Same length rule as the sphere case, with the contact written before the check.
        return intersectRayCapsule( pContactPoint, pContactNormal, segment.position, data.direction, capsule ) &&
               length( sub( *pContactPoint, segment.position ) ) <= data.length;
    }

    bool testCollisionSphereCapsule( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& sphere,
                                     const ColliderSlot& capsule )
    {
        const CapsuleColliderData& data = capsule.shape.capsule;
        const float sphereRadius = sphere.shape.sphere.radius;
        // The axis runs from the position along upVector as stored, for length.
        const Vector3 end = add( capsule.position, mul( data.upVector, data.length ) );
        const float reach = data.radius + sphereRadius;
        // Strict: a distance exactly equal to the reach is a miss.
        if( !( getSquaredDistancePointSegment( capsule.position, end, sphere.position ) < reach * reach ) )
        {
            return false;
        }
        const Vector3 v = sub( sphere.position, mul( add( capsule.position, end ), 0.5f ) );
        // n points from the capsule's midpoint to the sphere centre, with +x when they coincide.
        // The contact lies on the sphere's surface, toward the capsule. Example: axis
        // (0,0,0)-(0,4,0), radius 1, sphere (1,0,0) radius 0.5: squared axis distance 1 < 2.25; v
        // (1,-2,0) gives contact about (0.776,0.447,0).
        const Vector3 n = isNearZero( v ) ? makeVector( 1.0f, 0.0f, 0.0f ) : mul( v, 1.0f / length( v ) );
        *pContactNormal = n;
        *pContactPoint = sub( sphere.position, mul( n, sphereRadius ) );
        return true;
    }

    bool testCollisionCapsuleCapsule( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& capsuleA,
                                      const ColliderSlot& capsuleB )
    {
        const Vector3& a = capsuleA.position;
        const Vector3& b = capsuleB.position;
        // Coincident base positions give a hit with zero normal, whatever the axes.
        if( isNearlyEqual( a.x, b.x, FloatEpsilon ) && isNearlyEqual( a.y, b.y, FloatEpsilon ) &&
            isNearlyEqual( a.z, b.z, FloatEpsilon ) )
        {
            *pContactNormal = makeVector( 0.0f, 0.0f, 0.0f );
            *pContactPoint = a;
            return true;
        }
        const CapsuleColliderData& dataA = capsuleA.shape.capsule;
        const CapsuleColliderData& dataB = capsuleB.shape.capsule;
        const Segment axisA{ a, add( a, mul( rotateVector( capsuleA.orientation, dataA.upVector ), dataA.length ) ) };
        const Segment axisB{ b, add( b, mul( rotateVector( capsuleB.orientation, dataB.upVector ), dataB.length ) ) };
        Vector3 onA = {};
        Vector3 onB = {};
        findClosestPointsOfSegments( onA, onB, axisA, axisB );
        const Vector3 d = sub( onB, onA );
        // Crossing axes give no direction: zero normal, contact on A's axis.
        if( isNearZero( d ) )
        {
            *pContactNormal = makeVector( 0.0f, 0.0f, 0.0f );
            *pContactPoint = onA;
            return true;
        }
        const float distance = length( d );
        if( distance > dataA.radius + dataB.radius )
        {
            return false;
        }
        // n points from A's axis toward B's, and the contact sits radiusA along n on A's surface.
        // Example: the parallel axes traced above with radii 0.6 give distance 1 ≤ 1.2, n (0,1,0)
        // and contact (1,0.6,0).
        const Vector3 n = mul( d, 1.0f / distance );
        *pContactNormal = n;
        *pContactPoint = add( onA, mul( n, dataA.radius ) );
        return true;
    }
}  // namespace quor
