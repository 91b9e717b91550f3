#pragma once

// One collider as the collision system holds it, and the pair tests that decide whether two of them touch.

#include "collision/sources/global/collider_data.h"

#include <cstdint>

namespace quor
{
    // Any shape record; `base.type` tells which member is live.
    union ColliderShapeData
    {
        ColliderShapeData() : base{} {}
        ColliderData base;
        SphereColliderData sphere;
        SlicedSphereColliderData slicedSphere;
        CapsuleColliderData capsule;
        CylinderColliderData cylinder;
        CakeColliderData cake;
        ConeColliderData cone;
        AABBColliderData aabb;
        RayColliderData ray;
        SegmentColliderData segment;
        VoxelWorldColliderData voxelWorld;
    };
    static_assert( sizeof( ColliderShapeData ) == MaxColliderDataSize );

    // A collider in the pool, or a temporary image of one (a query shape, the swept image of a moving sphere).
    struct ColliderSlot
    {
        Vector3 position;
        Vector3 previousPosition;
        Quaternion orientation;
        Quaternion previousOrientation;
        ColliderShapeData shape;
        uint16_t ownerId;  // 0xFFFF: none
        uint32_t shapeType;
        uint8_t dirty;  // to be tested in the next frame pass
    };

    // The shapes the dispatch knows, in the order of its table.
    enum ColliderShape : uint32_t
    {
        ColliderShape_Aabb = 0,
        ColliderShape_Cake,
        ColliderShape_Capsule,
        ColliderShape_Cone,
        ColliderShape_Ray,
        ColliderShape_Segment,
        ColliderShape_SlicedSphere,
        ColliderShape_Sphere,
        ColliderShape_VoxelWorld,
        ColliderShape_Count,
        ColliderShape_None = ColliderShape_Count,  // Cylinder and every unknown type: never tested
    };
    ColliderShape getColliderShape( uint32_t type );

    // A pair test: writes the contact point and, where it gives one, the normal; answers hit. The two shapes come in
    // the test's fixed roles, whichever of them is being dispatched.
    using ShapePairTest = bool ( * )( Vector3* pContactPoint, Vector3* pContactNormal, const ColliderSlot& first,
                                      const ColliderSlot& second );

    bool testCollisionSphereSphere( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& sphereA,
                                    const ColliderSlot& sphereB );
    bool testCollisionAabbSphere( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& sphere,
                                  const ColliderSlot& aabb );
    bool testCollisionAabbSlicedSphere( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& slicedSphere,
                                        const ColliderSlot& aabb );
    bool testCollisionAabbRay( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& ray, const ColliderSlot& aabb );
    bool testCollisionAabbSegment( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& segment,
                                   const ColliderSlot& aabb );
    bool testCollisionAabbCapsule( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& capsule,
                                   const ColliderSlot& aabb );
    bool testCollisionRaySphere( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& ray,
                                 const ColliderSlot& sphere );
    bool testCollisionSegmentSphere( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& segment,
                                     const ColliderSlot& sphere );
    bool testCollisionCapsuleRay( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& ray,
                                  const ColliderSlot& capsule );
    bool testCollisionCapsuleSegment( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& segment,
                                      const ColliderSlot& capsule );
    bool testCollisionSphereCapsule( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& sphere,
                                     const ColliderSlot& capsule );
    bool testCollisionCapsuleCapsule( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& capsuleA,
                                      const ColliderSlot& capsuleB );
    bool testCollisionAabbCake( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& cake, const ColliderSlot& aabb );
    bool testCollisionSphereCake( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& sphere,
                                  const ColliderSlot& cake );
    bool testCollisionCapsuleCake( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& capsule,
                                   const ColliderSlot& cake );
    bool testCollisionSphereCone( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& sphere,
                                  const ColliderSlot& cone );
    bool testCollisionSphereVoxelWorld( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& sphere,
                                        const ColliderSlot& world );
    bool testCollisionCapsuleVoxelWorld( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& capsule,
                                         const ColliderSlot& world );
    bool testCollisionSegmentVoxelWorld( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& segment,
                                         const ColliderSlot& world );
    bool testCollisionRayVoxelWorld( Vector3* pPoint, Vector3* pNormal, const ColliderSlot& ray,
                                     const ColliderSlot& world );
}  // namespace quor
