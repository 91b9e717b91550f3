#pragma once

// The collision system of an island: up to 1,024 colliders (the entities' and the island's voxel world), kept at
// their owners' poses; once per island tick every collider whose pose changed, and every one that touched something
// in the previous pass, is tested against all others, and each contact becomes a ContactEventData event. The same
// machinery answers queries: a collider at a pose, a segment, a sphere, a ray. Server thread only; no locks.
// Storage is allocated at create; adds, removes, passes and queries allocate nothing (the owner map grows only past
// 512 distinct owners).

#include "collision/sources/global/collider_index_map.h"
#include "collision/sources/global/collider_slot.h"

#include "base/sources/global/pool_handle.h"

#include <cstdint>

namespace quor
{
    class EventSystem;
    class MemoryAllocator;
    class PositionProvider;

    // A slot of the pool: the slot's current handle and its neighbours in the free or the used list.
    struct ColliderPoolEntry
    {
        PoolHandle handle;
        uint16_t next;  // PoolHandleNone for none
        uint16_t previous;
    };

    // The pose of a collider follows its owner: previous pose = pose, then the owner's transform at the frame, plus
    // the record's offset turned by the orientation. True when the pose changed (always for a collider without
    // owner); a failed lookup leaves the pose as it was.
    bool updateColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame );

    // The update of each shape, one algorithm under the shape's name; the transform pass calls the collider's own.
    bool updateSphereColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame );
    bool updateAabbColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame );
    bool updateCapsuleColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame );
    bool updateSlicedSphereColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame );
    bool updateCakeColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame );
    bool updateConeColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame );
    bool updateRayColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame );
    bool updateSegmentColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame );
    // Used only for a voxel world collider added with an owner, which the island never does.
    bool updateVoxelWorldColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame );

    // The frame pass's candidate filter. A collider whose box (at the pass's poses; for a sphere its whole path since
    // the pass before) does not meet the dispatched collider's box cannot touch it, so only those whose boxes meet
    // are tested: the colliders sorted by their boxes' low x, swept per dispatched collider, plus the ones without a
    // box (the voxel world, rays). The candidates are tested in the used list's order (newest first, which is the
    // order of adding), so the contacts and their order are those of the walk over the whole list.
    struct ColliderBroadphase
    {
        // A collider's box beside its slot, so that the sweep reads one array in order.
        struct SweepEntry
        {
            float minX;
            float maxX;
            float minY;
            float maxY;
            float minZ;
            float maxZ;
            uint32_t slot;
        };

        AxisAlignedBox* pBounds;  // per slot
        uint32_t* pSequence;      // per slot: the order of adding, newer is greater
        // Per slot: the box's inputs may have changed since it was computed (the pose changed in a transform pass,
        // or in the pass before, whose previous position a sphere's box holds); and the pose changed in the last
        // transform pass.
        uint8_t* pBoxStale;
        uint8_t* pMovedLastPass;
        SweepEntry* pSweep;
        uint16_t* pUnbounded;
        uint16_t* pCandidates;
        uint32_t sweepCount;
        uint32_t unboundedCount;
        float maxWidthX;
        uint32_t nextSequence;
        // The sweep list holds every used collider: a pass updates the stale boxes and restores the order (the list
        // stays almost sorted while few move) instead of building and sorting it anew. Adding and removing a
        // collider clear it.
        bool isSweepValid;
    };

    struct CollSystem
    {
      public:
        static constexpr uint32_t Capacity = 1024u;
        static constexpr uint32_t FrameContactCapacity = 1024u;
        static constexpr uint16_t NoOwner = 0xffffu;
        static constexpr uint16_t NoSlot = 0xffffu;

        // An empty record: no storage, capacity 0, every list empty.
        void construct();
        // Allocates the contact buffer, the pool and the owner map; adds the voxel world as a collider when one is
        // given. Answers whether the owner map could be allocated (a failed pool or buffer leaves capacity 0: adds
        // answer none and passes find nothing).
        bool create( MemoryAllocator* pMemory, EventSystem* pEvents, PositionProvider* pPositions,
                     const ChunkHandler* pVoxelWorld );
        void destroy();
        // The owner map's storage only.
        void releaseBuffers();

        // PoolHandleNone when the pool is full.
        PoolHandle addAabbCollider( const AABBColliderData& shape, uint16_t ownerId );
        PoolHandle addCapsuleCollider( const CapsuleColliderData& shape, uint16_t ownerId );
        PoolHandle addSphereCollider( const SphereColliderData& shape, uint16_t ownerId );
        PoolHandle addVoxelWorldCollider( const VoxelWorldColliderData& shape, uint16_t ownerId );
        // A none handle, or one whose slot has moved on to another generation since, changes nothing.
        void removeCollider( PoolHandle handle, uint16_t ownerId );

        void updateColliderTransforms( uint32_t frame );
        // The frame pass of the island tick.
        void update( uint32_t frame );

        // Contacts of a shape at a pose with every collider of the pool; the answers count contacts that did not fit
        // into the list too.
        uint32_t queryCollider( ContactList* pList, const ColliderData& shape, const Vector3& position,
                                const Quaternion& orientation, uint16_t ownerId, uint32_t frame );
        uint32_t testAgainstAll( ContactList* pList, const ColliderData& shape, const Vector3& position,
                                 const Quaternion& orientation, uint16_t ownerId );
        uint32_t querySegment( ContactList* pList, const Vector3& from, const Vector3& to, ColliderFlags isA,
                               ColliderFlags checkAgainst );
        uint32_t querySphere( ContactList* pList, const Vector3& centre, float radius, ColliderFlags isA,
                              ColliderFlags checkAgainst );
        uint32_t queryRay( ContactList* pList, const Vector3& origin, const Vector3& direction, ColliderFlags isA,
                           ColliderFlags checkAgainst );
        // The box of a Sphere, SlicedSphere or Cake at the pose; false (box untouched) for other shapes.
        bool computeColliderBounds( AxisAlignedBox* pBox, const ColliderData& shape, const Vector3& position,
                                    const Quaternion& orientation, uint16_t ownerId );

        // The dispatchers: collider A against every candidate from the first one to the end of the used list,
        // skipping A's own slot (NoSlot for a collider outside the pool). Answer the number of contacts.
        uint32_t testAabbCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot, uint16_t first );
        uint32_t testCakeCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot, uint16_t first );
        uint32_t testCapsuleCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot, uint16_t first );
        uint32_t testConeCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot, uint16_t first );
        uint32_t testRayCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot, uint16_t first );
        uint32_t testSegmentCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot, uint16_t first );
        uint32_t testSlicedSphereCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot,
                                           uint16_t first );
        uint32_t testSphereCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot, uint16_t first );
        uint32_t testVoxelWorldCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot,
                                         uint16_t first );

        // The slot a live handle names; null for none or a stale handle.
        const ColliderSlot* findCollider( PoolHandle handle ) const;
        // The contacts of the last frame pass.
        const ContactEventData* getFrameContacts( uint32_t* pCount ) const
        {
            *pCount = frameContactCount;
            return pFrameContacts;
        }
        uint32_t getUsedCount() const { return usedCount; }

        // Frame contact buffer.
        ContactEventData* pFrameContacts;
        uint32_t frameContactCount;
        uint32_t frameContactCapacity;
        // Collider pool.
        ColliderPoolEntry* pEntries;
        ColliderSlot* pSlots;
        uint16_t capacity;
        uint16_t freeHead;
        uint16_t usedHead;  // the newest collider
        uint16_t usedTail;
        uint32_t usedCount;
        uint32_t currentFrame;
        uint32_t lastTransformedFrame;
        EventSystem* pEventSystem;
        MemoryAllocator* pAllocator;
        ColliderIndexMap indexMap;
        PositionProvider* pPositionProvider;
        // Storage "CollSystem:Broadphase"; without it (or switched off) each dispatch walks the whole used list.
        ColliderBroadphase broadphase;
        bool useBroadphase;

      private:
        void allocateBroadphase();
        void assignSequence( uint16_t slot );
        void buildBroadphase();
        // Brings the kept sweep list up to date; false when it must be built anew.
        bool updateBroadphase();
        uint32_t dispatchBroadphase( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot );
        PoolHandle addCollider( const ColliderData& shape, uint32_t size, uint16_t ownerId );
        void relinkFreeList();
        uint32_t dispatch( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot, uint16_t first );
        // One candidate B of A: on a hit the record goes into the list; true for a hit.
        bool testCandidate( ContactList* pList, const ColliderSlot& a, ColliderShape shapeA, uint16_t slot );
        uint32_t dispatchPooled( ContactList* pList, uint16_t slot, bool useFilter );
        void postFrameContacts();
        bool buildTemporary( ColliderSlot* pSlot, const ColliderData& shape, const Vector3& position,
                             const Quaternion& orientation, uint16_t ownerId );
    };

    // The pair tests started in the last frame pass (pairs that passed the pair rule).
    uint64_t getCollisionPairTestCount();
}  // namespace quor
