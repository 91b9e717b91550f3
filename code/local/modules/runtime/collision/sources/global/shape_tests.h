#pragma once

// The shape-pair tests: each decides whether two colliders touch and, on a hit, writes a contact point and (for
// some pairs) a normal. Outputs a test does not write keep what the caller put there (the dispatcher starts them at
// (0, 0, 0) and (0, 1, 0)). Every test gives its two shapes fixed roles, named by its parameters, whichever of
// them is being dispatched; only the tests of two equal shapes take the dispatched collider first.

#include "collision/sources/global/collider_data.h"
#include "math/sources/global/math_types.h"

namespace quor
{
    // A collider as the tests see it: a pose and the shape record (a pool slot or a temporary image of one).
    struct CollisionShape
    {
        Vector3 position;
        Vector3 previousPosition;
        Quaternion orientation;
        Quaternion previousOrientation;
        const ColliderData* pData;

        template< typename Record >
        const Record& get() const
        {
            return *static_cast< const Record* >( pData );
        }
    };

    using ShapePairTest = bool ( * )( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& first,
                                      const CollisionShape& second );

    // Boxes, spheres, rays, segments and capsules.
    bool testCollisionSphereSphere( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& sphereA,
                                    const CollisionShape& sphereB );
    bool testCollisionAabbSphere( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& sphere,
                                  const CollisionShape& aabb );
    bool testCollisionAabbSlicedSphere( Vector3& contactPoint, Vector3& contactNormal,
                                        const CollisionShape& slicedSphere, const CollisionShape& aabb );
    // The box as stored: its corners are not sorted.
    bool testCollisionAabbRay( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& ray,
                               const CollisionShape& aabb );
    bool testCollisionAabbSegment( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& segment,
                                   const CollisionShape& aabb );
    // The capsule's upVector as stored; the box grown by the radius keeps square corners.
    bool testCollisionAabbCapsule( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& capsule,
                                   const CollisionShape& aabb );
    bool testCollisionRaySphere( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& ray,
                                 const CollisionShape& sphere );
    bool testCollisionSegmentSphere( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& segment,
                                     const CollisionShape& sphere );
    // The capsule's upVector turned by its orientation.
    bool testCollisionCapsuleRay( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& ray,
                                  const CollisionShape& capsule );
    bool testCollisionCapsuleSegment( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& segment,
                                      const CollisionShape& capsule );
    // The capsule's upVector as stored.
    bool testCollisionSphereCapsule( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& sphere,
                                     const CollisionShape& capsule );
    // Both upVectors turned by their orientations.
    bool testCollisionCapsuleCapsule( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& capsuleA,
                                      const CollisionShape& capsuleB );

    // Slices, cones and the voxel world.
    bool isPointInSector( const Vector3& point, const Vector3& centre, const Vector3& direction, float halfAngle,
                          float radius );
    // The cake's forward direction is world +z here, whatever its orientation; the box is used as stored.
    bool testCollisionAabbCake( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& cake,
                                const CollisionShape& aabb );
    // The second shape is read as an upright cylinder (a Cylinder or a Cake record).
    bool testCollisionSphereCylinder( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& sphere,
                                      const CollisionShape& cylinder );
    bool testCollisionCylinderCake( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& cylinder,
                                    const CollisionShape& cake );
    bool testCollisionCylinderCylinder( Vector3& contactPoint, Vector3& contactNormal,
                                        const CollisionShape& cylinderA, const CollisionShape& cylinderB );
    bool testCollisionSphereCake( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& sphere,
                                  const CollisionShape& cake );
    // The capsule stands in as an upright cylinder on its position, whatever its axis, and as its two end spheres.
    bool testCollisionCapsuleCake( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& capsule,
                                   const CollisionShape& cake );
    bool testCollisionSphereCone( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& sphere,
                                  const CollisionShape& cone );
    // The voxel tests select voxels by the first shape's checkAgainst bits and look at no more than 64 voxels of a
    // box.
    bool testCollisionSphereVoxelWorld( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& sphere,
                                        const CollisionShape& voxelWorld );
    // The capsule's upVector as stored.
    bool testCollisionCapsuleVoxelWorld( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& capsule,
                                         const CollisionShape& voxelWorld );
    bool testCollisionSegmentVoxelWorld( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& segment,
                                         const CollisionShape& voxelWorld );
    // A segment as long as the voxel world's largest extent.
    bool testCollisionRayVoxelWorld( Vector3& contactPoint, Vector3& contactNormal, const CollisionShape& ray,
                                     const CollisionShape& voxelWorld );
}  // namespace quor
