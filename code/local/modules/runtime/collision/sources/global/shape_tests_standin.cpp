// Stand-ins of the pair tests until their module file lands: every pair answers no contact.

#include "collision/sources/global/collider_slot.h"

namespace quor
{
// Each expansion defines a pair test with the shared four-parameter signature; it ignores its
// arguments, writes neither output and returns false, so every listed pair reports no contact.
#define QUOR_STAND_IN_PAIR_TEST( name )                                                                                \
    bool name( Vector3*, Vector3*, const ColliderSlot&, const ColliderSlot& ) { return false; }
    // One definition per listed name; the macro is undefined after the last one so the name does
    // not reach later code.
    QUOR_STAND_IN_PAIR_TEST( testCollisionSphereSphere )
    QUOR_STAND_IN_PAIR_TEST( testCollisionAabbSphere )
    QUOR_STAND_IN_PAIR_TEST( testCollisionAabbSlicedSphere )
    QUOR_STAND_IN_PAIR_TEST( testCollisionAabbRay )
    QUOR_STAND_IN_PAIR_TEST( testCollisionAabbSegment )
    QUOR_STAND_IN_PAIR_TEST( testCollisionAabbCapsule )
    QUOR_STAND_IN_PAIR_TEST( testCollisionRaySphere )
    QUOR_STAND_IN_PAIR_TEST( testCollisionSegmentSphere )
    QUOR_STAND_IN_PAIR_TEST( testCollisionCapsuleRay )
    QUOR_STAND_IN_PAIR_TEST( testCollisionCapsuleSegment )
    QUOR_STAND_IN_PAIR_TEST( testCollisionSphereCapsule )
    QUOR_STAND_IN_PAIR_TEST( testCollisionCapsuleCapsule )
    QUOR_STAND_IN_PAIR_TEST( testCollisionAabbCake )
    QUOR_STAND_IN_PAIR_TEST( testCollisionSphereCake )
    QUOR_STAND_IN_PAIR_TEST( testCollisionCapsuleCake )
    QUOR_STAND_IN_PAIR_TEST( testCollisionSphereCone )
    QUOR_STAND_IN_PAIR_TEST( testCollisionSphereVoxelWorld )
    QUOR_STAND_IN_PAIR_TEST( testCollisionCapsuleVoxelWorld )
    QUOR_STAND_IN_PAIR_TEST( testCollisionSegmentVoxelWorld )
    QUOR_STAND_IN_PAIR_TEST( testCollisionRayVoxelWorld )
#undef QUOR_STAND_IN_PAIR_TEST
}  // namespace quor
