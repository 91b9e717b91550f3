/*
 * Decides contacts for pairs that involve cakes (upright cylinder slices), upright cylinders,
 * cones and the voxel world. Cylinders and cake bodies go through getCylinder, which stands them
 * upright on the slot's position along world +y, so their orientation is not used. A cake's
 * orientation turns only its forward direction, except in the box test. Sphere and cylinder tests
 * against a cake check the cake's whole cylinder first and then narrow by the slice's angle. Voxel
 * tests either gather the voxels in a cube around the shape and keep the nearest, or ask the world
 * for the first hit along a segment.
 */
#include "collision/sources/global/shape_tests.h"

#include "collision/sources/global/shape_math.h"
#include "math/sources/global/bounds.h"
#include "math/sources/global/geometry.h"
#include "math/sources/global/rotation.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <cmath>

// The tests of cakes (slices of upright cylinders), cones and the voxel world.

namespace quor
{
    using namespace shapemath;

    namespace
    {
        // Capacity of the index list given to VoxelWorld::queryBox, and the size of the arrays the
        // sphere and capsule tests pass in.
        constexpr uint32_t MaxVoxelsPerBoxTest = 64u;

        // Axis along world +y from base.y to base.y + height; it carries no orientation.
        struct UprightCylinder
        {
            Vector3 base;
            float height;
            float radius;
        };

        // A Cake is read through its cylinder base.
        UprightCylinder getCylinder( const ColliderSlot& shape )
        {
            // Chosen by type signature; any type other than a cake is read through the cylinder
            // member, so only cylinders and cakes belong here.
            const CylinderColliderData& data = shape.shape.base.type == CakeColliderData::SignatureCrc
                                                   ? static_cast< const CylinderColliderData& >( shape.shape.cake )
                                                   : shape.shape.cylinder;
            // Only the position is taken, so a turned cylinder or cake is still tested upright.
            return UprightCylinder{ shape.position, data.height, data.radius };
        }

        // Rejects first on three bounds: horizontal distance beyond the summed radii, or the
        // sphere wholly below the base or above the top. A centre inside the height range touches
        // at the centre. One above or below touches at the rim point of the nearer cap that is
        // turned towards it. The normal runs from the base point to the centre, height included,
        // or is zero when they coincide. Example: base at the origin, height 2, radius 1, sphere
        // of radius 0.5 at (1.5, 2.3, 0): the bounds pass, but the rim point (1, 2, 0) lies about
        // 0.58 away, so no hit.
        bool testSphereCylinder( Vector3* pContactPoint, Vector3* pContactNormal, const Vector3& centre, float radius,
                                 const UprightCylinder& cylinder )
        {
            const Vector3 l = sub( centre, cylinder.base );
            const float t = l.x * l.x + l.z * l.z;
            const float reach = cylinder.radius + radius;
            if( t > reach * reach || cylinder.base.y > centre.y + radius ||
                centre.y - radius > cylinder.base.y + cylinder.height )
            {
                return false;
            }
            const bool below = centre.y < cylinder.base.y;
            const bool above = centre.y > cylinder.base.y + cylinder.height;
            if( below || above )
            {
                Vector3 g = makeVector( 0.0f, 0.0f, 0.0f );
                if( !isNearlyZero( t ) )
                {
                    const float horizontal = std::sqrt( t );
                    g = makeVector( l.x / horizontal, 0.0f, l.z / horizontal );
                }
                const Vector3 rim = makeVector( cylinder.base.x + g.x * cylinder.radius,
                                                above ? cylinder.base.y + cylinder.height : cylinder.base.y,
                                                cylinder.base.z + g.z * cylinder.radius );
                // Only a centre outside the cylinder's circle can miss the rim; over a cap the
                // vertical bounds already decided. The contact is still the rim point there, or
                // the cap's middle on the axis.
                if( cylinder.radius * cylinder.radius < t && lengthSquared( sub( centre, rim ) ) > radius * radius )
                {
                    return false;
                }
                *pContactPoint = rim;
            }
            else
            {
                *pContactPoint = centre;
            }
            *pContactNormal = isNearZero( l ) ? makeVector( 0.0f, 0.0f, 0.0f ) : mul( l, 1.0f / length( l ) );
            return true;
        }

        // World +z turned by the cake's orientation: the direction the slice is centred on.
        Vector3 getCakeForward( const ColliderSlot& cake )
        {
            return rotateVector( cake.orientation, makeVector( 0.0f, 0.0f, 1.0f ) );
        }

        // The middle of the slice: half way out along the forward direction, at half height.
        Vector3 getCakeMiddle( const ColliderSlot& cake, const Vector3& forward )
        {
            // Example: radius 2 and height 1.5, at the origin facing +z, gives (0, 0.75, 1).
            const CakeColliderData& data = cake.shape.cake;
            return add( add( cake.position, mul( forward, data.radius * 0.5f ) ),
                        makeVector( 0.0f, data.height * 0.5f, 0.0f ) );
        }

        // A hit needs the sphere to touch the cake's whole cylinder and to lie within the slice's
        // half-angle. That half-angle is widened by the sphere's own angular half-width as seen
        // from the axis. The cylinder test's normal is kept; its contact point is replaced on a
        // hit.
        bool testSphereCake( Vector3* pContactPoint, Vector3* pContactNormal, const Vector3& centre, float radius,
                             const ColliderSlot& cake )
        {
            const CakeColliderData& data = cake.shape.cake;
            if( !testSphereCylinder( pContactPoint, pContactNormal, centre, radius, getCylinder( cake ) ) )
            {
                return false;
            }
            float horizontal = 0.0f;
            const Vector3 g = horizontalDirection( sub( centre, cake.position ), &horizontal );

            // The radius of the sphere's cross-section at the nearer end of the cake's height range.
            float crossSection = radius;
            const float top = cake.position.y + data.height;
            if( centre.y < cake.position.y || centre.y > top )
            {
                // u is how far the centre lies past the nearer end; radius·sin(acos(u / radius))
                // equals sqrt(radius² − u²).
                const float u = centre.y < cake.position.y ? cake.position.y - centre.y : centre.y - top;
                crossSection =
                    radius > 0.0001f ? radius * std::sin( std::acos( clampFloat( u / radius, -1.0f, 1.0f ) ) ) : 0.0f;
            }
            // Example: a section of radius 1 seen from 2 away spans asin(0.5) = 30°, so a quarter
            // slice with half-angle 45° accepts directions up to 75° from forward.
            const float spread =
                horizontal > 0.0001f ? std::asin( clampFloat( crossSection / horizontal, -1.0f, 1.0f ) ) : 0.0f;
            const Vector3 forward = getCakeForward( cake );
            if( std::acos( clampFloat( dot( g, forward ), -1.0f, 1.0f ) ) > spread + data.angle * 0.5f )
            {
                return false;
            }
            // The contact is the sphere's surface point facing the slice's middle, or the centre
            // when the centre is that middle.
            const Vector3 toMiddle = sub( getCakeMiddle( cake, forward ), centre );
            *pContactPoint =
                isNearZero( toMiddle ) ? centre : add( centre, mul( toMiddle, radius / length( toMiddle ) ) );
            return true;
        }

        // Rejects unless the height ranges overlap and the cylinder's circle reaches the cake's
        // full circle. The normal, from the cylinder's base to the cake's position, is written
        // before the angle check. When the cylinder's axis lies at least its radius from the
        // cake's centre, the half-angle widens by asin(radius / distance), 19.5° for radius 1 at
        // distance 3. Nearer in, the cylinder covers the centre and any direction counts.
        bool testCylinderCake( Vector3* pContactPoint, Vector3* pContactNormal, const UprightCylinder& cylinder,
                               const ColliderSlot& cake )
        {
            const CakeColliderData& data = cake.shape.cake;
            if( cake.position.y > cylinder.base.y + cylinder.height ||
                cylinder.base.y > cake.position.y + data.height )
            {
                return false;
            }
            const float dx = cylinder.base.x - cake.position.x;
            const float dz = cylinder.base.z - cake.position.z;
            const float reach = data.radius + cylinder.radius;
            if( dx * dx + dz * dz > reach * reach )
            {
                return false;
            }
            const Vector3 between = sub( cake.position, cylinder.base );
            *pContactNormal =
                isNearZero( between ) ? makeVector( 0.0f, 0.0f, 0.0f ) : mul( between, 1.0f / length( between ) );

            float horizontal = 0.0f;
            const Vector3 g = horizontalDirection( sub( cylinder.base, cake.position ), &horizontal );
            const Vector3 forward = getCakeForward( cake );
            if( horizontal >= cylinder.radius )
            {
                const float spread =
                    horizontal > 0.0001f ? std::asin( clampFloat( cylinder.radius / horizontal, -1.0f, 1.0f ) ) : 0.0f;
                if( spread + data.angle * 0.5f < std::acos( clampFloat( dot( forward, g ), -1.0f, 1.0f ) ) )
                {
                    return false;
                }
            }
            // The contact lies on the cylinder's side facing the slice's middle, at the middle's
            // height clamped into the cylinder's height range.
            const Vector3 middle = getCakeMiddle( cake, forward );
            float unused = 0.0f;
            const Vector3 k = horizontalDirection( sub( cylinder.base, middle ), &unused );
            *pContactPoint = makeVector( cylinder.base.x - k.x * cylinder.radius,
                                       clampFloat( middle.y, cylinder.base.y, cylinder.base.y + cylinder.height ),
                                       cylinder.base.z - k.z * cylinder.radius );
            return true;
        }

        // lo <= x < hi on each axis, the box as stored.
        bool isInStoredBox( const Vector3& p, const Vector3& low, const Vector3& high )
        {
            return low.x <= p.x && p.x < high.x && low.y <= p.y && p.y < high.y && low.z <= p.z && p.z < high.z;
        }

        // May be null; each test that queries the world checks for that.
        const ChunkHandler* getVoxelWorld( const ColliderSlot& voxelWorld )
        {
            return voxelWorld.shape.voxelWorld.pVoxelWorld;
        }

        // The decoded position is the low corner; the cube reaches one unit up each axis from it.
        AxisAlignedBox getVoxelCube( VoxelIndex index )
        {
            Vector3 position = {};
            decodeVoxelMortonIndex( &position, index );
            AxisAlignedBox cube;
            makeBounds( cube, position, add( position, makeVector( 1.0f, 1.0f, 1.0f ) ) );
            return cube;
        }

        // Returns how many indices queryBox wrote for the cube of the given half-extent around
        // centre, filtered by checkAgainst; the list starts empty on each call.
        uint64_t queryVoxels( uint32_t ( &voxels )[ MaxVoxelsPerBoxTest ], const ChunkHandler* pWorld,
                              const Vector3& centre, float halfExtent, uint32_t checkAgainst )
        {
            VoxelIndexList list{ voxels, 0u, MaxVoxelsPerBoxTest };
            const Vector3 half = makeVector( halfExtent, halfExtent, halfExtent );
            AxisAlignedBox box;
            makeBounds( box, sub( centre, half ), add( centre, half ) );
            VoxelWorld::queryBox( pWorld, &list, &box, checkAgainst );
            return list.count;
        }

        // Asks for at most one hit along direction × length from start, with the voxel classes
        // chosen by four mask bits. The contact's fourth component is zeroed. The normal is the
        // decoded position of the reported previous voxel minus that of the hit voxel, not
        // normalized here. It is zero when no previous voxel is reported.
        bool testSegmentVoxelWorld( Vector3* pContactPoint, Vector3* pContactNormal, const Vector3& start,
                                    const Vector3& direction, float length, uint32_t checkAgainst,
                                    const ChunkHandler* pWorld )
        {
            if( pWorld == nullptr )
            {
                return false;
            }
            const VoxelSegmentClasses classes{ ( checkAgainst & ColliderMask_VoxelSolid ) != 0u,
                                               ( checkAgainst & ColliderMask_VoxelCollision ) != 0u,
                                               ( checkAgainst & ColliderMask_VoxelPickable ) != 0u,
                                               ( checkAgainst & ColliderMask_CameraBlocking ) != 0u,
                                               false,
                                               true };
            VoxelHit hit{};
            VoxelHitList list{ &hit, 0u, 1u };
            Segment segment{ start, add( start, mul( direction, length ) ) };
            if( !VoxelWorld::intersectSegment( pWorld, &list, &segment, classes ) || list.count == 0u )
            {
                return false;
            }
            *pContactPoint = hit.position;
            pContactPoint->unused = 0.0f;
            if( hit.previousIndex == InvalidVoxelIndex )
            {
                *pContactNormal = makeVector( 0.0f, 0.0f, 0.0f );
            }
            else
            {
                Vector3 previous = {};
                Vector3 current = {};
                decodeVoxelMortonIndex( &previous, hit.previousIndex );
                decodeVoxelMortonIndex( &current, hit.index );
                *pContactNormal = sub( previous, current );
            }
            return true;
        }
    }  // namespace

    // Distance and angle use the full three-dimensional offset, and direction is compared by a
    // plain dot product, so it must be of unit length.
    bool isPointInSector( const Vector3& point, const Vector3& centre, const Vector3& direction, float halfAngle,
                          float radius )
    {
        const Vector3 d = sub( point, centre );
        if( isNearZero( d ) )
        {
            return true;
        }
        const float distance = length( d );
        if( radius < distance )
        {
            return false;
        }
        // Not clamped: a rounding beyond 1 gives no angle and so no hit.
        return std::acos( dot( mul( d, 1.0f / distance ), direction ) ) <= halfAngle;
    }

    // Cake first, box second. After a vertical overlap check, four stages run, each only while
    // nothing has hit yet: a cake point inside the box, a box corner inside the sector, a box side
    // crossing a straight rim edge, and the point of a box side nearest the centre lying inside
    // the arc. All stages work at the cake's base height. A hit reports the box's position and +y.
    bool testCollisionAabbCake( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& cake,
                                const ColliderSlot& aabb )
    {
        const CakeColliderData& data = cake.shape.cake;
        const AABBColliderData& box = aabb.shape.aabb;
        const Vector3 low = add( aabb.position, box.min );
        const Vector3 high = add( aabb.position, box.max );
        const Vector3& centre = cake.position;
        const float halfAngle = data.angle * 0.5f;
        const float s = std::sin( halfAngle );
        const float c = std::cos( halfAngle );
        // The rim ends lie half the angle either side of +z: (−1.414, 0, 1.414) and (1.414, 0,
        // 1.414) from the centre for radius 2 and a quarter slice.
        const Vector3 rimLeft = add( centre, mul( makeVector( -s, 0.0f, c ), data.radius ) );
        const Vector3 rimRight = add( centre, mul( makeVector( s, 0.0f, c ), data.radius ) );
        const Vector3 forward = makeVector( 0.0f, 0.0f, 1.0f );

        bool hit = false;
        if( low.y > centre.y + data.height || centre.y > high.y )
        {
            return false;
        }
        // The half-open box test includes y, so this stage counts only when the box's y range
        // holds the cake's base height.
        hit = isInStoredBox( centre, low, high ) || isInStoredBox( rimLeft, low, high ) ||
              isInStoredBox( rimRight, low, high );

        const Vector3 corners[ 4 ] = { makeVector( low.x, centre.y, low.z ), makeVector( high.x, centre.y, low.z ),
                                       makeVector( high.x, centre.y, high.z ), makeVector( low.x, centre.y, high.z ) };
        for( uint32_t i = 0u; i < 4u && !hit; ++i )
        {
            hit = isPointInSector( corners[ i ], centre, forward, halfAngle, data.radius );
        }

        const Segment rims[ 2 ] = { { centre, rimLeft }, { centre, rimRight } };
        for( uint32_t i = 0u; i < 4u && !hit; ++i )
        {
            const Segment edge{ corners[ i ], corners[ ( i + 1u ) % 4u ] };
            for( const Segment& rim : rims )
            {
                Vector2 crossing = {};
                float tEdge = 0.0f;
                float tRim = 0.0f;
                if( intersectSegments2d( crossing, tEdge, tRim, edge, rim, 0.001f ) == SegmentIntersection2d_Point )
                {
                    hit = true;
                    break;
                }
            }
        }

        // The point of each box edge nearest to the centre, in the horizontal plane.
        const Vector3 nearest[ 4 ] = {
            makeVector( clampFloat( centre.x, std::fmin( low.x, high.x ), std::fmax( low.x, high.x ) ), 0.0f, low.z ),
            makeVector( low.x, 0.0f, clampFloat( centre.z, std::fmin( low.z, high.z ), std::fmax( low.z, high.z ) ) ),
            makeVector( clampFloat( centre.x, std::fmin( low.x, high.x ), std::fmax( low.x, high.x ) ), 0.0f, high.z ),
            makeVector( high.x, 0.0f, clampFloat( centre.z, std::fmin( low.z, high.z ), std::fmax( low.z, high.z ) ) ),
        };
        // Catches the arc pushing into a box side between its corners. Example: a quarter slice of
        // radius 2 at the origin and a box over x −1 to 1, z 1.9 to 3. No corner or rim end lies
        // inside, but the near side's point (0, 1.9) is 1.9 away at angle 0.
        for( uint32_t i = 0u; i < 4u && !hit; ++i )
        {
            const float dx = nearest[ i ].x - centre.x;
            const float dz = nearest[ i ].z - centre.z;
            const float distance = std::sqrt( dx * dx + dz * dz );
            // The angle is measured from world +z, the fixed forward of this test.
            hit = distance <= data.radius && std::acos( dz / distance ) <= halfAngle;
        }

        if( hit )
        {
            *pContactPoint = aabb.position;
            *pContactNormal = makeVector( 0.0f, 1.0f, 0.0f );
        }
        return hit;
    }

    bool testCollisionSphereCylinder( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& sphere,
                                      const ColliderSlot& cylinder )
    {
        return testSphereCylinder( pContactPoint, pContactNormal, sphere.position,
                                   sphere.shape.sphere.radius, getCylinder( cylinder ) );
    }

    bool testCollisionCylinderCake( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& cylinder,
                                    const ColliderSlot& cake )
    {
        return testCylinderCake( pContactPoint, pContactNormal, getCylinder( cylinder ), cake );
    }

    // A hit needs overlapping height ranges and circles. The contact is the midpoint of the base
    // points, and the normal runs from B's base to A's. Example: radius 1 each, bases at the
    // origin and (1.5, 0, 0): 1.5 is within 2, so the contact is (0.75, 0, 0) and the normal (−1,
    // 0, 0).
    bool testCollisionCylinderCylinder( Vector3* pContactPoint, Vector3* pContactNormal,
                                        const ColliderSlot& cylinderA, const ColliderSlot& cylinderB )
    {
        const UprightCylinder a = getCylinder( cylinderA );
        const UprightCylinder b = getCylinder( cylinderB );
        if( a.base.y > b.base.y + b.height || b.base.y > a.base.y + a.height )
        {
            return false;
        }
        const float dx = a.base.x - b.base.x;
        const float dz = a.base.z - b.base.z;
        const float reach = a.radius + b.radius;
        if( dx * dx + dz * dz > reach * reach )
        {
            return false;
        }
        *pContactPoint = mul( add( a.base, b.base ), 0.5f );
        const Vector3 between = sub( a.base, b.base );
        *pContactNormal =
            isNearZero( between ) ? makeVector( 0.0f, 0.0f, 0.0f ) : mul( between, 1.0f / length( between ) );
        return true;
    }

    // A sphere that touches the cake's cylinder outside the slice's angle is rejected.
    bool testCollisionSphereCake( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& sphere,
                                  const ColliderSlot& cake )
    {
        return testSphereCake( pContactPoint, pContactNormal, sphere.position,
                               sphere.shape.sphere.radius, cake );
    }

    // The body is an upright cylinder of the capsule's length on its position, whatever its up
    // vector, while the far end sphere sits along the turned up vector. The three tests run in
    // order, each only after the previous one failed.
    bool testCollisionCapsuleCake( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& capsule,
                                   const ColliderSlot& cake )
    {
        const CapsuleColliderData& data = capsule.shape.capsule;
        const Vector3 end =
            add( capsule.position, mul( rotateVector( capsule.orientation, data.upVector ), data.length ) );
        return testCylinderCake( pContactPoint, pContactNormal,
                                 UprightCylinder{ capsule.position, data.length, data.radius }, cake ) ||
               testSphereCake( pContactPoint, pContactNormal, end, data.radius, cake ) ||
               testSphereCake( pContactPoint, pContactNormal, capsule.position, data.radius, cake );
    }

    // The apex is the cone's position and the axis is its orientation applied to +x, ending after
    // length at a base disc of the given radius. The normal is never written; a hit reports the
    // sphere's centre.
    bool testCollisionSphereCone( Vector3* pContactPoint, Vector3*, const ColliderSlot& sphere,
                                  const ColliderSlot& cone )
    {
        const ConeColliderData& data = cone.shape.cone;
        const float radius = sphere.shape.sphere.radius;
        const Vector3& centre = sphere.position;
        const Vector3 axis = rotateVector( cone.orientation, makeVector( 1.0f, 0.0f, 0.0f ) );
        const Vector3 base = add( cone.position, mul( axis, data.length ) );

        // Signed distance of the centre past the base plane, negative on the apex side.
        const float beyond = dot( axis, centre ) - dot( axis, base );
        // The base circle's point nearest the centre: the centre is projected onto the base plane
        // and its offset from the base middle scaled to the radius. On the axis it stays the base
        // middle.
        Vector3 rim = sub( sub( centre, mul( axis, beyond ) ), base );
        if( !isNearZero( rim ) )
        {
            rim = mul( rim, data.radius / length( rim ) );
        }
        rim = add( rim, base );

        const auto angleFromAxis = [ & ]( const Vector3& point ) {
            const Vector3 v = sub( point, cone.position );
            const Vector3 unit = isNearZero( v ) ? makeVector( 0.0f, 0.0f, 0.0f ) : mul( v, 1.0f / length( v ) );
            return std::acos( clampFloat( dot( axis, unit ), -1.0f, 1.0f ) );
        };
        // Being wider from the axis than the rim means lying outside the side surface. The centre
        // must then come within the radius of the slant edge from apex to rim point and, when past
        // the base plane, of the rim point itself. Inside, only the base plane limits it. Example:
        // apex at the origin, axis +x, length 4, radius 2, sphere of radius 0.5 at (2, 2, 0): 45°
        // against 26.6°, and slant distance squared 0.8 exceeds 0.25, so no hit.
        if( angleFromAxis( centre ) > angleFromAxis( rim ) )
        {
            const float radiusSquared = radius * radius;
            if( getSquaredDistancePointSegment( cone.position, rim, centre ) > radiusSquared )
            {
                return false;
            }
            if( beyond > 0.0f && lengthSquared( sub( centre, rim ) ) > radiusSquared )
            {
                return false;
            }
        }
        else if( beyond > radius )
        {
            return false;
        }
        *pContactPoint = centre;
        return true;
    }

    // Keeps the queried voxel cube whose nearest point to the centre is closest within the radius,
    // the first of equal ones; a centre inside a cube gives distance 0. The normal comes from
    // getNearestBoxFaceNormal for that cube and point.
    bool testCollisionSphereVoxelWorld( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& sphere,
                                        const ColliderSlot& voxelWorld )
    {
        const ChunkHandler* pWorld = getVoxelWorld( voxelWorld );
        if( pWorld == nullptr )
        {
            return false;
        }
        const float radius = sphere.shape.sphere.radius;
        uint32_t voxels[ MaxVoxelsPerBoxTest ];
        const uint64_t count =
            queryVoxels( voxels, pWorld, sphere.position, radius, sphere.shape.base.flags.checkAgainst );
        float best = 1e37f;
        AxisAlignedBox bestCube = {};
        bool found = false;
        for( uint64_t i = 0u; i < count; ++i )
        {
            const AxisAlignedBox cube = getVoxelCube( voxels[ i ] );
            const Vector3 nearest = clampToBox( sphere.position, cube.min, cube.max );
            const float distance = length( sub( nearest, sphere.position ) );
            if( distance <= radius && distance < best )
            {
                best = distance;
                bestCube = cube;
                *pContactPoint = nearest;
                found = true;
            }
        }
        if( !found )
        {
            return false;
        }
        getNearestBoxFaceNormal( *pContactNormal, bestCube, *pContactPoint );
        return true;
    }

    // The up vector is used as stored. A hit of the segment pass is the answer. Capsules of radius
    // 0.25 or less stop after it; wider ones then test the voxels around the axis against spheres
    // at its two ends only.
    bool testCollisionCapsuleVoxelWorld( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& capsule,
                                         const ColliderSlot& voxelWorld )
    {
        const ChunkHandler* pWorld = getVoxelWorld( voxelWorld );
        const CapsuleColliderData& data = capsule.shape.capsule;
        const Vector3& up = data.upVector;
        const uint32_t checkAgainst = data.flags.checkAgainst;

        // The axis extended by the radius at both ends, from the top down.
        const Vector3 top = add( capsule.position, mul( up, data.length + data.radius ) );
        // Example with a unit up vector, length 2 and radius 0.5: the segment runs from 2.5 above
        // the base to 0.5 below it.
        if( testSegmentVoxelWorld( pContactPoint, pContactNormal, top, mul( up, -1.0f ),
                                   data.length + 2.0f * data.radius, checkAgainst, pWorld ) )
        {
            return true;
        }
        if( data.radius <= 0.25f || pWorld == nullptr )
        {
            return false;
        }

        const Vector3 middle = add( capsule.position, mul( up, data.length * 0.5f ) );
        const Vector3 end = add( capsule.position, mul( up, data.length ) );
        uint32_t voxels[ MaxVoxelsPerBoxTest ];
        // The cube is centred on the axis middle, with half the length as its half-extent.
        const uint64_t count = queryVoxels( voxels, pWorld, middle, data.length * 0.5f, checkAgainst );
        const float radiusSquared = data.radius * data.radius;
        float best = 1e37f;
        AxisAlignedBox bestCube = {};
        bool found = false;
        for( uint64_t i = 0u; i < count; ++i )
        {
            const AxisAlignedBox cube = getVoxelCube( voxels[ i ] );
            const Vector3 nearBase = clampToBox( capsule.position, cube.min, cube.max );
            const Vector3 nearEnd = clampToBox( end, cube.min, cube.max );
            const float baseSquared = lengthSquared( sub( nearBase, capsule.position ) );
            const float endSquared = lengthSquared( sub( nearEnd, end ) );
            // The base end is checked first: a voxel within reach of the base records that
            // distance even when the far end is nearer. best holds squared distances.
            if( radiusSquared >= baseSquared && baseSquared < best )
            {
                *pContactPoint = nearBase;
                best = baseSquared;
            }
            else if( endSquared < best && radiusSquared >= endSquared )
            {
                *pContactPoint = nearEnd;
                best = endSquared;
            }
            else
            {
                continue;
            }
            bestCube = cube;
            found = true;
        }
        if( !found )
        {
            return false;
        }
        getNearestBoxFaceNormal( *pContactNormal, bestCube, *pContactPoint );
        return true;
    }

    bool testCollisionSegmentVoxelWorld( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& segment,
                                         const ColliderSlot& voxelWorld )
    {
        const SegmentColliderData& data = segment.shape.segment;
        return testSegmentVoxelWorld( pContactPoint, pContactNormal, segment.position, data.direction, data.length,
                                      data.flags.checkAgainst, getVoxelWorld( voxelWorld ) );
    }

    // A ray becomes a segment from its position, as long as the world box's longest side, e.g. 256
    // for a 256 × 64 × 256 box.
    bool testCollisionRayVoxelWorld( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& ray,
                                     const ColliderSlot& voxelWorld )
    {
        const ChunkHandler* pWorld = getVoxelWorld( voxelWorld );
        if( pWorld == nullptr )
        {
            return false;
        }
        const Vector3 extent = sub( pWorld->boxMax, pWorld->boxMin );
        const float longest = std::fmax( extent.x, std::fmax( extent.y, extent.z ) );
        const RayColliderData& data = ray.shape.ray;
        return testSegmentVoxelWorld( pContactPoint, pContactNormal, ray.position, data.direction, longest,
                                      data.flags.checkAgainst, pWorld );
    }
}  // namespace quor
