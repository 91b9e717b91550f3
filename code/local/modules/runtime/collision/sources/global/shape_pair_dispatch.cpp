/*
 * A constant table picks, for each pair of collider shapes, the shape-pair test that decides it,
 * and testShapePair carries that choice out. Each cell holds two entries: one for a candidate B at
 * rest, and one for a B that is a moving sphere, which the caller has already replaced by its
 * swept capsule image. An entry either names a test and says whether B fills the test's first
 * slot, or carries only a trace message. testShapePair checks both kinds, picks the entry, orders
 * the arguments and calls the test, or writes the message once through a per-entry atomic flag.
 * forgetReportedShapePairs clears those flags so each message can be written again.
 */
#include "collision/sources/global/shape_pair_dispatch.h"

#include "base/sources/global/trace.h"

#include <atomic>

namespace quor
{
    namespace
    {
        // The test with A in its first role, with B in its first role, or a message instead of a test.
        constexpr ShapePairEntry withA( ShapePairTest test ) { return ShapePairEntry{ test, false, nullptr }; }
        // Sets candidateFirst, so testShapePair calls test(point, normal, b, a); withA keeps (a,
        // b). The shape in the test's first parameter must be of the kind placed there.
        // testCollisionAabbSphere takes the sphere first, so row AABB, column Sphere uses withB,
        // and row Sphere, column AABB uses withA.
        constexpr ShapePairEntry withB( ShapePairTest test ) { return ShapePairEntry{ test, true, nullptr }; }
        // A message entry has a null test. testShapePair reads that as a pair with no test: it
        // reports no hit and leaves both output vectors untouched.
        constexpr ShapePairEntry message( const char* pMessage ) { return ShapePairEntry{ nullptr, false, pMessage }; }
        // Every column but the sphere's: B is never a moving sphere there.
        constexpr ShapePairDispatch pair( ShapePairEntry entry ) { return ShapePairDispatch{ entry, entry }; }
        // The two-argument form is used in the sphere column only. The still entry decides B as a
        // sphere; the moving entry decides B's swept capsule image, so it names a capsule test or
        // a capsule message.
        constexpr ShapePairDispatch pair( ShapePairEntry still, ShapePairEntry moving )
        {
            return ShapePairDispatch{ still, moving };
        }

        // The messages: most pairs say "not Implemented", the sliced sphere's say "not implemented".
        constexpr const char* AabbAabb = "[testCollision] AABB vs. AABB not Implemented\n";
        // One message serves both orders of a pair: AabbCone fills both [AABB][Cone] and
        // [Cone][AABB]. Each cell has its own reported flag, so the same line can be written once
        // for each order.
        constexpr const char* AabbCone = "[testCollision] AABB vs. Cone not Implemented\n";
        constexpr const char* AabbVoxelWorld = "[testCollision] AABB vs. VoxelWorld not Implemented\n";
        constexpr const char* CakeCake = "[testCollision] Cake vs. Cake not Implemented\n";
        constexpr const char* ConeCake = "[testCollision] Cone vs. Cake not Implemented\n";
        constexpr const char* RayCake = "[testCollision] Ray vs. Cake not Implemented\n";
        constexpr const char* SegmentCake = "[testCollision] Segment vs. Cake not Implemented\n";
        constexpr const char* SlicedSphereCake = "[testCollision] SlicedSphere vs. Cake not implemented\n";
        constexpr const char* CakeVoxelWorld = "[testCollision] Cake vs. VoxelWorld not Implemented\n";
        // Also fills the moving entry of row Cone, column Sphere, because a moving sphere reaches
        // a cone as a capsule image. Row SlicedSphere uses SlicedSphereCapsule the same way.
        constexpr const char* CapsuleCone = "[testCollision] Capsule vs. Cone not Implemented\n";
        constexpr const char* SlicedSphereCapsule = "[testCollision] SlicedSphere vs. Capsule not implemented\n";
        constexpr const char* ConeCone = "[testCollision] Cone vs. Cone not Implemented\n";
        constexpr const char* RayCone = "[testCollision] Ray vs. Cone not Implemented\n";
        constexpr const char* SegmentCone = "[testCollision] Segment vs. Cone not Implemented\n";
        constexpr const char* SlicedSphereCone = "[testCollision] SlicedSphere vs. Cone not implemented\n";
        constexpr const char* VoxelWorldCone = "[testCollision] VoxelWorld vs. Cone not Implemented\n";
        constexpr const char* RayRay = "[testCollision] Ray vs. Ray not Implemented\n";
        constexpr const char* RaySegment = "[testCollision] Ray vs. Segment not Implemented\n";
        constexpr const char* RaySlicedSphere = "[testCollision] Ray vs. SlicedSphere not implemented\n";
        constexpr const char* SegmentSegment = "[testCollision] Segment vs. Segment not Implemented\n";
        constexpr const char* SegmentSlicedSphere = "[testCollision] Segment vs. SlicedSphere not implemented\n";
        constexpr const char* SlicedSphereSlicedSphere =
            "[testCollision] SlicedSphere vs. SlicedSphere not implemented\n";
        // Used for both [Sphere][SlicedSphere] and the still entry of [SlicedSphere][Sphere].
        constexpr const char* SphereSlicedSphere = "[testCollision] Sphere vs. SlicedSphere not implemented\n";
        constexpr const char* SlicedSphereVoxelWorld = "[testCollision] SlicedSphere vs. VoxelWorld not implemented\n";
        constexpr const char* VoxelWorldVoxelWorld = "[testCollision] VoxelWorld vs. VoxelWorld not Implemented\n";

        // Columns: AABB, Cake, Capsule, Cone, Ray, Segment, SlicedSphere, Sphere, voxel world.
        constexpr ShapePairDispatch s_dispatch[ ColliderShape_Count ][ ColliderShape_Count ] = {
            // A = AABB
            { pair( message( AabbAabb ) ), pair( withB( testCollisionAabbCake ) ),
              pair( withB( testCollisionAabbCapsule ) ), pair( message( AabbCone ) ),
              pair( withB( testCollisionAabbRay ) ), pair( withB( testCollisionAabbSegment ) ),
              pair( withB( testCollisionAabbSlicedSphere ) ),
              pair( withB( testCollisionAabbSphere ), withB( testCollisionAabbCapsule ) ),
              pair( message( AabbVoxelWorld ) ) },
            // A = Cake
            { pair( withA( testCollisionAabbCake ) ), pair( message( CakeCake ) ),
              pair( withB( testCollisionCapsuleCake ) ), pair( message( ConeCake ) ), pair( message( RayCake ) ),
              pair( message( SegmentCake ) ), pair( message( SlicedSphereCake ) ),
              pair( withB( testCollisionSphereCake ), withB( testCollisionCapsuleCake ) ),
              pair( message( CakeVoxelWorld ) ) },
            // A = Capsule
            { pair( withA( testCollisionAabbCapsule ) ), pair( withA( testCollisionCapsuleCake ) ),
              pair( withA( testCollisionCapsuleCapsule ) ), pair( message( CapsuleCone ) ),
              pair( withB( testCollisionCapsuleRay ) ), pair( withB( testCollisionCapsuleSegment ) ),
              pair( message( SlicedSphereCapsule ) ),
              pair( withB( testCollisionSphereCapsule ), withA( testCollisionCapsuleCapsule ) ),
              pair( withA( testCollisionCapsuleVoxelWorld ) ) },
            // A = Cone
            { pair( message( AabbCone ) ), pair( message( ConeCake ) ), pair( message( CapsuleCone ) ),
              pair( message( ConeCone ) ), pair( message( RayCone ) ), pair( message( SegmentCone ) ),
              pair( message( SlicedSphereCone ) ), pair( withB( testCollisionSphereCone ), message( CapsuleCone ) ),
              pair( message( VoxelWorldCone ) ) },
            // A = Ray
            { pair( withA( testCollisionAabbRay ) ), pair( message( RayCake ) ),
              pair( withA( testCollisionCapsuleRay ) ), pair( message( RayCone ) ), pair( message( RayRay ) ),
              pair( message( RaySegment ) ), pair( message( RaySlicedSphere ) ),
              pair( withA( testCollisionRaySphere ), withA( testCollisionCapsuleRay ) ),
              pair( withA( testCollisionRayVoxelWorld ) ) },
            // A = Segment
            { pair( withA( testCollisionAabbSegment ) ), pair( message( SegmentCake ) ),
              pair( withA( testCollisionCapsuleSegment ) ), pair( message( SegmentCone ) ),
              pair( message( RaySegment ) ), pair( message( SegmentSegment ) ),
              pair( message( SegmentSlicedSphere ) ),
              pair( withA( testCollisionSegmentSphere ), withA( testCollisionCapsuleSegment ) ),
              pair( withA( testCollisionSegmentVoxelWorld ) ) },
            // A = SlicedSphere
            { pair( withA( testCollisionAabbSlicedSphere ) ), pair( message( SlicedSphereCake ) ),
              pair( message( SlicedSphereCapsule ) ), pair( message( SlicedSphereCone ) ),
              pair( message( RaySlicedSphere ) ), pair( message( SegmentSlicedSphere ) ),
              pair( message( SlicedSphereSlicedSphere ) ),
              pair( message( SphereSlicedSphere ), message( SlicedSphereCapsule ) ),
              pair( message( SlicedSphereVoxelWorld ) ) },
            // A = Sphere
            { pair( withA( testCollisionAabbSphere ) ), pair( withA( testCollisionSphereCake ) ),
              pair( withA( testCollisionSphereCapsule ) ), pair( withA( testCollisionSphereCone ) ),
              pair( withB( testCollisionRaySphere ) ), pair( withB( testCollisionSegmentSphere ) ),
              pair( message( SphereSlicedSphere ) ),
              pair( withA( testCollisionSphereSphere ), withA( testCollisionSphereCapsule ) ),
              pair( withA( testCollisionSphereVoxelWorld ) ) },
            // A = voxel world
            { pair( message( AabbVoxelWorld ) ), pair( message( CakeVoxelWorld ) ),
              pair( withB( testCollisionCapsuleVoxelWorld ) ), pair( message( VoxelWorldCone ) ),
              pair( withB( testCollisionRayVoxelWorld ) ), pair( withB( testCollisionSegmentVoxelWorld ) ),
              pair( message( SlicedSphereVoxelWorld ) ),
              pair( withB( testCollisionSphereVoxelWorld ), withB( testCollisionCapsuleVoxelWorld ) ),
              pair( message( VoxelWorldVoxelWorld ) ) },
        };

        // A pair without a test is met at every dispatch of its colliders, up to 30 times a second for days: its
        // message is written once per process, per table entry.
        std::atomic< bool > s_reported[ ColliderShape_Count ][ ColliderShape_Count ][ 2 ];
    }  // namespace

    // Indexes the table directly. The caller keeps both kinds below ColliderShape_Count; unlike
    // testShapePair, this lookup does not check them.
    const ShapePairDispatch& getShapePairDispatch( ColliderShape a, ColliderShape b )
    {
        return s_dispatch[ a ][ b ];
    }

    bool testShapePair( Vector3* pContactPoint, Vector3* pContactNormal, ColliderShape kindA, ColliderShape kindB,
                        bool movingCandidate, const ColliderSlot& a, const ColliderSlot& b )
    {
        // An out-of-range kind has no table row and no reported flag. It reports no hit, writes no
        // message and leaves both outputs untouched.
        if( kindA >= ColliderShape_Count || kindB >= ColliderShape_Count )
        {
            return false;
        }
        const ShapePairDispatch& dispatch = s_dispatch[ kindA ][ kindB ];
        // The moving entry expects b to already be B's swept capsule image, as the header
        // requires. movingCandidate and the slot passed as b must therefore agree.
        const ShapePairEntry& entry = movingCandidate ? dispatch.moving : dispatch.still;
        if( entry.test == nullptr )
        {
            // exchange returns the previous value. However many threads meet the same
            // [A][B][moving] flag, only the first sees false and writes the message. Relaxed order
            // is enough because the flag orders no other memory.
            if( !s_reported[ kindA ][ kindB ][ movingCandidate ? 1 : 0 ].exchange( true, std::memory_order_relaxed ) )
            {
                traceInfo( entry.pMessage );
            }
            return false;
        }
        // With candidateFirst the slots swap. Row AABB, column Sphere runs
        // testCollisionAabbSphere(point, normal, b, a), putting the sphere in the test's first
        // slot. The test's result is returned as it stands.
        return entry.candidateFirst ? entry.test( pContactPoint, pContactNormal, b, a )
                                    : entry.test( pContactPoint, pContactNormal, a, b );
    }

    // Clears every flag, for every cell and for both the still and moving entries. A pair met
    // after this writes its message once more. Relaxed stores give no ordering against a
    // concurrent testShapePair, which may see either value.
    void forgetReportedShapePairs()
    {
        for( auto& row : s_reported )
        {
            for( auto& column : row )
            {
                for( std::atomic< bool >& reported : column )
                {
                    reported.store( false, std::memory_order_relaxed );
                }
            }
        }
    }
}  // namespace quor
