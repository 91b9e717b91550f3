/*
 * Gives the camera tests a world probe over a list of boxes. raycast clips the segment against
 * each box's slabs and keeps the nearest entry, with an axis-aligned normal. resolveSphere pushes
 * the sphere out of each box in turn. raycastCount and destroyCount let tests check how often the
 * controller probes and whether it releases the probe.
 */
#pragma once

// A world of solid axis-aligned boxes for the camera tests: exact segment hits and spheres pushed out of the boxes.

#include "camera/sources/global/follow_controller.h"

#include <cmath>
#include <vector>

namespace quor::test
{
    class BoxWorldProbe : public WorldProbe
    {
      public:
        std::vector< AxisAlignedBox > boxes;
        uint32_t raycastCount = 0u;
        uint32_t destroyCount = 0u;

        void addBox( float x0, float y0, float z0, float x1, float y1, float z1 )
        {
            boxes.push_back( AxisAlignedBox{ { x0, y0, z0, 0.0f }, { x1, y1, z1, 0.0f } } );
        }

        void destroy() override { ++destroyCount; }

        bool raycast( WorldProbeHit& hit, const Vector3& from, const Vector3& to ) override
        {
            ++raycastCount;
            const float start[ 3 ] = { from.x, from.y, from.z };
            const float delta[ 3 ] = { to.x - from.x, to.y - from.y, to.z - from.z };
            bool found = false;
            // Valid entry parameters lie in [0, 1], so 2 means no hit yet.
            float bestT = 2.0f;
            int bestAxis = 0;
            float bestSign = 0.0f;
            for( const AxisAlignedBox& box : boxes )
            {
                const float low[ 3 ] = { box.min.x, box.min.y, box.min.z };
                const float high[ 3 ] = { box.max.x, box.max.y, box.max.z };
                // Starting at 0 and 1 clips each box interval to the segment itself.
                float enter = 0.0f;
                float leave = 1.0f;
                int enterAxis = -1;
                float enterSign = 0.0f;
                bool missed = false;
                for( int axis = 0; axis < 3 && !missed; ++axis )
                {
                    // A segment parallel to this axis misses only when its start lies outside the
                    // slab. Otherwise it stays inside the slab along its whole length.
                    if( delta[ axis ] == 0.0f )
                    {
                        missed = start[ axis ] < low[ axis ] || start[ axis ] > high[ axis ];
                        continue;
                    }
                    float t0 = ( low[ axis ] - start[ axis ] ) / delta[ axis ];
                    float t1 = ( high[ axis ] - start[ axis ] ) / delta[ axis ];
                    float sign = -1.0f;  // entering through the low face: the normal points down the axis
                    // A negative delta crosses the high face first, so the bounds swap and the
                    // normal points up the axis.
                    if( t0 > t1 )
                    {
                        std::swap( t0, t1 );
                        sign = 1.0f;
                    }
                    if( t0 > enter )
                    {
                        enter = t0;
                        enterAxis = axis;
                        enterSign = sign;
                    }
                    leave = t1 < leave ? t1 : leave;
                    // When the latest entry passes the earliest exit, the intervals do not overlap
                    // and the box is missed.
                    missed = enter > leave;
                }
                // enterAxis stays -1 when no face is crossed after t = 0. A segment starting
                // inside a box, or exactly on a face, therefore reports no hit for that box.
                if( !missed && enterAxis >= 0 && enter < bestT )
                {
                    found = true;
                    bestT = enter;
                    bestAxis = enterAxis;
                    bestSign = enterSign;
                }
            }
            if( found )
            {
                // The hit point is the segment point at the nearest entry t found over all boxes.
                hit.point = Vector3{ from.x + delta[ 0 ] * bestT, from.y + delta[ 1 ] * bestT,
                                     from.z + delta[ 2 ] * bestT, 0.0f };
                float normal[ 3 ] = { 0.0f, 0.0f, 0.0f };
                normal[ bestAxis ] = bestSign;
                hit.normal = Vector3{ normal[ 0 ], normal[ 1 ], normal[ 2 ], 0.0f };
            }
            return found;
        }

        bool resolveSphere( Sphere& sphere ) override
        {
            bool moved = false;
            for( const AxisAlignedBox& box : boxes )
            {
                // Clamping the centre to the box gives the box's nearest point to it.
                const float cx = std::fmax( box.min.x, std::fmin( sphere.center.x, box.max.x ) );
                const float cy = std::fmax( box.min.y, std::fmin( sphere.center.y, box.max.y ) );
                const float cz = std::fmax( box.min.z, std::fmin( sphere.center.z, box.max.z ) );
                const float dx = sphere.center.x - cx;
                const float dy = sphere.center.y - cy;
                const float dz = sphere.center.z - cz;
                const float length = std::sqrt( dx * dx + dy * dy + dz * dz );
                // A zero length means the centre lies inside the box, and that case is not moved.
                // Only a centre outside but closer than the radius is pushed.
                if( length > 0.0f && length < sphere.radius )
                {
                    // The centre is placed a radius from the nearest point along the same
                    // direction. For example, with radius 0.6 and the centre 0.4 below a face, it
                    // ends 0.6 below. Later boxes see the already moved centre, all within a
                    // single pass.
                    const float push = sphere.radius / length;
                    sphere.center = Vector3{ cx + dx * push, cy + dy * push, cz + dz * push, 0.0f };
                    moved = true;
                }
            }
            return moved;
        }
    };
}  // namespace quor::test
