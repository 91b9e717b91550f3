/*
 * Axis-aligned boxes and spheres are built and tested here. A box comes from two vectors or two
 * opposite corners and expands into eight corner points, and eight points reduce back to a box or
 * to a sphere. The overlap tests check one axis at a time and return false at the first separating
 * axis. Spheres are merged or grown in place, so a caller can start from one sphere and fold in
 * other spheres or single points.
 */
#include "math/sources/global/bounds.h"

#include "math/sources/global/vector3_ops.h"

namespace quor
{
    namespace
    {
        // Only x, y and z count; the fourth component of either vector is ignored.
        float squaredDistance( const Vector3& a, const Vector3& b )
        {
            const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            return dx * dx + dy * dy + dz * dz;
        }
    }

    // Both inputs are copied before out is written, so a call such as makeBounds( box, box.max,
    // box.min ) swaps the two corners instead of reading a min that was already overwritten.
    AxisAlignedBox& makeBounds( AxisAlignedBox& out, const Vector3& min, const Vector3& max )
    {
        const Vector3 minCopy = min;
        const Vector3 maxCopy = max;
        out.min = minCopy;
        out.max = maxCopy;
        return out;
    }

    // Corners 0 to 3 lie on the z0 face in the order (x0, y0), (x1, y0), (x1, y1), (x0, y1), and
    // corners 4 to 7 repeat that order on the z1 face; only x, y and z of each corner are written.
    BoxCorners& makeBoxCorners( BoxCorners& out, const Vector3& a, const Vector3& b )
    {
        // fmin and fmax return the other argument when one is NaN, so a NaN in one input alone
        // does not reach the corners.
        const float x0 = std::fmin( a.x, b.x ), y0 = std::fmin( a.y, b.y ), z0 = std::fmin( a.z, b.z );
        const float x1 = std::fmax( a.x, b.x ), y1 = std::fmax( a.y, b.y ), z1 = std::fmax( a.z, b.z );
        const float xs[ 8 ] = { x0, x1, x1, x0, x0, x1, x1, x0 };
        const float ys[ 8 ] = { y0, y0, y1, y1, y0, y0, y1, y1 };
        const float zs[ 8 ] = { z0, z0, z0, z0, z1, z1, z1, z1 };
        for( int i = 0; i < 8; ++i )
        {
            out.corners[ i ].x = xs[ i ];
            out.corners[ i ].y = ys[ i ];
            out.corners[ i ].z = zs[ i ];
        }
        return out;
    }

    BoxCorners makeBoxCorners( Vector3 a, Vector3 b )
    {
        // Zero-initialised so that the fourth component of every corner, which the filling call
        // leaves alone, is zero.
        BoxCorners corners = {};
        makeBoxCorners( corners, a, b );
        return corners;
    }

    BoxCorners& makeBoxCorners( BoxCorners& out, const AxisAlignedBox& box )
    {
        return makeBoxCorners( out, box.min, box.max );
    }

    // Exactly eight points are read, and the running low and high start from point 0, so the
    // result is the tight box of the eight; the corners made from a and b give back their
    // component-wise min and max.
    void computeBoundsOfPoints( const Vector3 points[ 8 ], Vector3& min, Vector3& max )
    {
        float low[ 3 ] = { points[ 0 ].x, points[ 0 ].y, points[ 0 ].z };
        float high[ 3 ] = { points[ 0 ].x, points[ 0 ].y, points[ 0 ].z };
        for( int i = 1; i < 8; ++i )
        {
            for( int axis = 0; axis < 3; ++axis )
            {
                const float value = getComponent( points[ i ], axis );
                low[ axis ] = value < low[ axis ] ? value : low[ axis ];
                high[ axis ] = value > high[ axis ] ? value : high[ axis ];
            }
        }
        min.x = low[ 0 ];
        min.y = low[ 1 ];
        min.z = low[ 2 ];
        max.x = high[ 0 ];
        max.y = high[ 1 ];
        max.z = high[ 2 ];
    }

    bool boxesIntersect( const AxisAlignedBox& a, const AxisAlignedBox& b )
    {
        for( int axis = 0; axis < 3; ++axis )
        {
            // Written as a negated conjunction, so a NaN in any compared component makes the test
            // fail and reports no intersection.
            if( !( getComponent( b.max, axis ) >= getComponent( a.min, axis ) &&
                   getComponent( a.max, axis ) >= getComponent( b.min, axis ) ) )
            {
                return false;
            }
        }
        return true;
    }

    // Example on one axis: a = [0, 2] and b = [3, 5] give extents 2 and 2 and twiceDistance (8 -
    // 2) = 6; with margin 2 the check 6 > 6 fails, so these boxes, 1 apart, overlap.
    bool boxesOverlapWithMargin( const AxisAlignedBox& a, const AxisAlignedBox& b, float margin )
    {
        for( int axis = 0; axis < 3; ++axis )
        {
            const float extentA = getComponent( a.max, axis ) - getComponent( a.min, axis );
            const float extentB = getComponent( b.max, axis ) - getComponent( b.min, axis );
            // Twice the distance of the centres, compared with the sum of the full extents.
            const float twiceDistance =
                ( getComponent( b.max, axis ) + getComponent( b.min, axis ) ) -
                ( getComponent( a.max, axis ) + getComponent( a.min, axis ) );
            if( std::fabs( twiceDistance ) > extentA + extentB + margin )
            {
                return false;
            }
        }
        return true;
    }

    void makeSphereAroundPoints( Sphere& out, const Vector3 points[ 8 ] )
    {
        // Each point weighs 0.125, one eighth; the fourth component stays zero.
        Vector3 center = { 0.0f, 0.0f, 0.0f, 0.0f };
        for( int i = 0; i < 8; ++i )
        {
            center.x += 0.125f * points[ i ].x;
            center.y += 0.125f * points[ i ].y;
            center.z += 0.125f * points[ i ].z;
        }
        float largest = 0.0f;
        for( int i = 0; i < 8; ++i )
        {
            const float distance = std::sqrt( squaredDistance( points[ i ], center ) );
            largest = distance > largest ? distance : largest;
        }
        out.center = center;
        out.radius = largest;
    }

    void mergeSphere( Sphere& sphere, const Sphere& other )
    {
        // Working on a copy keeps the result right when sphere and other are the same object.
        const Sphere otherCopy = other;
        const float distance = std::sqrt( squaredDistance( sphere.center, otherCopy.center ) );
        // The first test keeps sphere when it already contains other, and the second takes other
        // when it contains sphere; when the two are equal both hold and the first wins.
        if( sphere.radius >= otherCopy.radius + distance )
        {
            return;
        }
        if( otherCopy.radius >= sphere.radius + distance )
        {
            sphere = otherCopy;
            return;
        }
        // Coincident centres always end above, so distance is not zero here.
        const float grow = ( otherCopy.radius + distance - sphere.radius ) * 0.5f;
        // Example: centres 0 and 4 on x, both radii 1: distance 4, grow (1 + 4 - 1) / 2 = 2,
        // fraction 0.5, so the centre moves to 2 and the radius becomes 3, spanning -1 to 5.
        const float fraction = grow / distance;
        sphere.center.x = sphere.center.x * ( 1.0f - fraction ) + otherCopy.center.x * fraction;
        sphere.center.y = sphere.center.y * ( 1.0f - fraction ) + otherCopy.center.y * fraction;
        sphere.center.z = sphere.center.z * ( 1.0f - fraction ) + otherCopy.center.z * fraction;
        sphere.radius = sphere.radius + grow;
    }

    void growSphereToPoint( Sphere& sphere, const Vector3& point )
    {
        const Vector3 p = point;
        const float squared = squaredDistance( p, sphere.center );
        // The check compares squared values, so no root is taken for a point already inside. Past
        // it, squared exceeds a non-negative squared radius, so distance is above zero and the
        // division below is defined.
        if( squared <= sphere.radius * sphere.radius )
        {
            return;
        }
        const float distance = std::sqrt( squared );
        // Example: centre 0, radius 1, point at 5 on x: distance 5, grow 2, fraction 0.4, so the
        // radius becomes 3 and the centre 2, spanning -1 to 5 with the point on the surface.
        const float grow = ( distance - sphere.radius ) * 0.5f;
        const float fraction = grow / distance;
        sphere.radius = sphere.radius + grow;
        sphere.center.x = sphere.center.x + ( p.x - sphere.center.x ) * fraction;
        sphere.center.y = sphere.center.y + ( p.y - sphere.center.y ) * fraction;
        sphere.center.z = sphere.center.z + ( p.z - sphere.center.z ) * fraction;
    }
}
