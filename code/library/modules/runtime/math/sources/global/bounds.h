#pragma once

#include "math/sources/global/math_types.h"

namespace quor
{
    // Copies both vectors whole; the components are not ordered.
    AxisAlignedBox& makeBounds( AxisAlignedBox& out, const Vector3& min, const Vector3& max );
    // The corners of the box spanned by two opposite corners given in any order.
    BoxCorners& makeBoxCorners( BoxCorners& out, const Vector3& a, const Vector3& b );
    BoxCorners makeBoxCorners( Vector3 a, Vector3 b );
    BoxCorners& makeBoxCorners( BoxCorners& out, const AxisAlignedBox& box );
    void computeBoundsOfPoints( const Vector3 points[ 8 ], Vector3& min, Vector3& max );
    // Closed intervals: boxes that touch intersect.
    bool boxesIntersect( const AxisAlignedBox& a, const AxisAlignedBox& b );
    // Boxes up to margin / 2 apart on an axis still count as overlapping.
    bool boxesOverlapWithMargin( const AxisAlignedBox& a, const AxisAlignedBox& b, float margin );

    // Centre = the mean of the points, radius = the largest distance to it (not the smallest enclosing sphere).
    void makeSphereAroundPoints( Sphere& out, const Vector3 points[ 8 ] );
    // The smallest sphere enclosing both.
    void mergeSphere( Sphere& sphere, const Sphere& other );
    // The smallest sphere enclosing the sphere and the point.
    void growSphereToPoint( Sphere& sphere, const Vector3& point );
}
