#pragma once

// The helpers of the shape-pair tests (the tests themselves are declared with the collider slot). Each test decides
// whether two colliders touch and, on a hit, writes a contact point and (for some pairs) a normal; outputs it does
// not write keep what the caller put there. Every test gives its two shapes fixed roles, named by its parameters,
// whichever of them is being dispatched; only the tests of two equal shapes take the dispatched collider first.
//
// Which tests turn a capsule's upVector by its orientation: CapsuleCapsule, CapsuleRay, CapsuleSegment and
// CapsuleCake do; SphereCapsule, AabbCapsule and CapsuleVoxelWorld use it as stored. The boxes of AabbRay,
// AabbSegment, AabbCapsule and AabbCake are used as stored; AabbSphere and AabbSlicedSphere sort their corners.
// AabbCake takes the cake's forward direction as world +z whatever its orientation.

#include "collision/sources/global/collider_slot.h"
#include "math/sources/global/math_types.h"

namespace quor
{
    // Within the radius of the centre and within the half angle of the direction; the centre itself counts.
    bool isPointInSector( const Vector3& point, const Vector3& centre, const Vector3& direction, float halfAngle,
                          float radius );
    // The second shape is read as an upright cylinder (a Cylinder or a Cake record).
    bool testCollisionSphereCylinder( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& sphere,
                                      const ColliderSlot& cylinder );
    bool testCollisionCylinderCake( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& cylinder,
                                    const ColliderSlot& cake );
    bool testCollisionCylinderCylinder( Vector3* pContactPoint, Vector3* pContactNormal,
                                        const ColliderSlot& cylinderA, const ColliderSlot& cylinderB );
}  // namespace quor
