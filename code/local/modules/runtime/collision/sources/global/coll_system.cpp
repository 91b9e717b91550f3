/*
 * Keeps a fixed pool of colliders and finds their contacts once per frame. update pulls each owned
 * collider's pose from the PositionProvider and marks moved colliders dirty and their filter boxes
 * stale. It then refreshes or rebuilds a sweep list sorted by low x, tests each dirty collider
 * against its candidates (or the whole used list), and posts the contacts found as events. A
 * moving sphere is tested along its path as a swept capsule or segment. Query methods test a
 * temporary collider against every pooled one. Handles carry a generation that each add and remove
 * advances, so handles kept past a removal no longer match.
 */
#include "collision/sources/global/coll_system.h"

#include "collision/sources/global/shape_math.h"
#include "collision/sources/global/shape_pair_dispatch.h"

#include "base/sources/global/memory_allocator.h"
#include "eventsystem/sources/global/event_system.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/rotation.h"
#include "server_components/sources/global/position_provider.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>

namespace quor
{
    namespace
    {
        // w = 1 with a zero vector part is the identity rotation, given to swept images, new
        // colliders and queries.
        constexpr Quaternion IdentityOrientation = { 0.0f, 0.0f, 0.0f, 1.0f };

        // Every axis within max(1e-20 x |difference|, 1e-20).
        bool isSamePosition( const Vector3& a, const Vector3& b ) { return shapemath::isNearZero( shapemath::sub( a, b ) ); }
        // The components are compared exactly, so q and -q, which turn alike, still count as a
        // change.
        bool isSameOrientation( const Quaternion& a, const Quaternion& b )
        {
            return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
        }

        // Pair tests of the current frame pass; nothing reads it but a debugger and the bench.
        uint64_t s_pairTestCount = 0u;

        // The swept image of a moving sphere as a Capsule from its current position back to its previous one.
        void makeSweptCapsule( ColliderSlot* pImage, const ColliderSlot& sphere, const Vector3& motion, float distance )
        {
            // The image sits at the sphere's current position with upVector pointing back along
            // the motion. For a move from (0,0,0) to (3,4,0), distance is 5 and upVector is (-0.6,
            // -0.8, 0), so the capsule reaches back to the previous position.
            const SphereColliderData& shape = sphere.shape.sphere;
            pImage->position = sphere.position;
            // The previous position equals the current one, so the image itself never reads as a
            // moving sphere.
            pImage->previousPosition = sphere.position;
            pImage->orientation = IdentityOrientation;
            pImage->previousOrientation = IdentityOrientation;
            // The union is cleared first, so that no bytes of the sphere's fields remain in the
            // capsule's.
            pImage->shape = ColliderShapeData{};
            CapsuleColliderData& capsule = pImage->shape.capsule;
            capsule.flags = shape.flags;
            capsule.offset = shape.offset;
            capsule.type = CapsuleColliderData::SignatureCrc;
            capsule.length = distance;
            capsule.radius = shape.radius;
            capsule.upVector = Vector3{ -motion.x / distance, -motion.y / distance, -motion.z / distance, 0.0f };
            capsule.isMovingSphere = true;
            pImage->ownerId = sphere.ownerId;
            pImage->shapeType = CapsuleColliderData::SignatureCrc;
            pImage->dirty = 0u;
        }

        // The Segment image of a small moving sphere: from its previous position to its current one.
        void makeSweptSegment( ColliderSlot* pImage, const ColliderSlot& sphere, const Vector3& motion, float distance )
        {
            // This starts at the previous position and points along the motion. The same move from
            // (0,0,0) to (3,4,0) gives direction (0.6, 0.8, 0) and length 5, ending at the current
            // position.
            const SphereColliderData& shape = sphere.shape.sphere;
            pImage->position = sphere.previousPosition;
            pImage->previousPosition = sphere.previousPosition;
            pImage->orientation = IdentityOrientation;
            pImage->previousOrientation = IdentityOrientation;
            pImage->shape = ColliderShapeData{};
            SegmentColliderData& segment = pImage->shape.segment;
            segment.flags = shape.flags;
            segment.offset = shape.offset;
            segment.type = SegmentColliderData::SignatureCrc;
            segment.direction = Vector3{ motion.x / distance, motion.y / distance, motion.z / distance, 0.0f };
            segment.length = distance;
            pImage->ownerId = sphere.ownerId;
            pImage->shapeType = SegmentColliderData::SignatureCrc;
            pImage->dirty = 0u;
        }

        // A sphere whose position moved since the transform pass before; the motion and its length.
        bool isMovingSphere( const ColliderSlot& slot, Vector3* pMotion, float* pDistance )
        {
            // Only spheres are swept; other shapes are tested at their current pose.
            if( slot.shapeType != SphereColliderData::SignatureCrc ||
                isSamePosition( slot.position, slot.previousPosition ) )
            {
                return false;
            }
            *pMotion = shapemath::sub( slot.position, slot.previousPosition );
            *pDistance = shapemath::length( *pMotion );
            // This guards the divisions by distance in both image builders when the length comes
            // out as zero.
            return *pDistance > 0.0f;
        }

        // Boxes wider than this go to the unbounded list, so that one long collider does not widen every sweep.
        constexpr float MaximumFilterWidth = 32.0f;

        // Extends the box to hold p; the fourth lane is kept at 0.
        void growBox( AxisAlignedBox* pBox, const Vector3& p )
        {
            pBox->min = Vector3{ std::fmin( pBox->min.x, p.x ), std::fmin( pBox->min.y, p.y ),
                                 std::fmin( pBox->min.z, p.z ), 0.0f };
            pBox->max = Vector3{ std::fmax( pBox->max.x, p.x ), std::fmax( pBox->max.y, p.y ),
                                 std::fmax( pBox->max.z, p.z ), 0.0f };
        }

        // A box that holds every point where the collider can touch something in this pass, grown by a margin for
        // the rounding of the tests; false when there is none (rays, the voxel world, unusual records).
        bool computeFilterBounds( const ColliderSlot& slot, AxisAlignedBox* pBox )
        {
            // The box starts as the single point at the position; each case grows it.
            const Vector3& p = slot.position;
            *pBox = AxisAlignedBox{ p, p };
            float grow = 0.0f;
            switch( getColliderShape( slot.shapeType ) )
            {
            case ColliderShape_Sphere:
                // The whole path: a moving sphere is tested through its swept image.
                growBox( pBox, slot.previousPosition );
                // fabs keeps the box valid for a negative radius.
                grow = std::fabs( slot.shape.sphere.radius );
                break;
            case ColliderShape_SlicedSphere:
                // The whole sphere is boxed, whatever its slice.
                grow = std::fabs( slot.shape.slicedSphere.radius );
                break;
            // The offsets are relative to the position. Starting at min and growing by max gives a
            // valid box even if min and max are swapped.
            case ColliderShape_Aabb:
                *pBox = AxisAlignedBox{ shapemath::add( p, slot.shape.aabb.min ), shapemath::add( p, slot.shape.aabb.min ) };
                growBox( pBox, shapemath::add( p, slot.shape.aabb.max ) );
                break;
            case ColliderShape_Capsule:
            {
                // Some tests turn the axis by the orientation and some do not: the box holds both.
                const CapsuleColliderData& capsule = slot.shape.capsule;
                // The capsule runs from the position to position + upVector × length.
                growBox( pBox, shapemath::add( p, shapemath::mul( capsule.upVector, capsule.length ) ) );
                growBox( pBox, shapemath::add( p, shapemath::mul( rotateVector( slot.orientation, capsule.upVector ),
                                                                  capsule.length ) ) );
                grow = std::fabs( capsule.radius );
                break;
            }
            case ColliderShape_Cake:
            {
                // The whole upright cylinder, whichever way the slice opens.
                const CakeColliderData& cake = slot.shape.cake;
                // Growing by the height along y works for either sign; x and z are widened by the
                // radius on both sides.
                growBox( pBox, shapemath::add( p, makeVector( 0.0f, cake.height, 0.0f ) ) );
                const float r = std::fabs( cake.radius );
                pBox->min.x -= r;
                pBox->max.x += r;
                pBox->min.z -= r;
                pBox->max.z += r;
                break;
            }
            case ColliderShape_Cone:
                // This is a cube of half-size length + radius around the position, which holds the
                // cone whatever its axis.
                grow = std::fabs( slot.shape.cone.length ) + std::fabs( slot.shape.cone.radius );
                break;
            case ColliderShape_Segment:
            {
                // Its reach is its length along a unit direction; other directions scale the tests' measures.
                const SegmentColliderData& segment = slot.shape.segment;
                // A direction more than 1e-3 away from unit length leaves the collider unbounded.
                if( std::fabs( shapemath::length( segment.direction ) - 1.0f ) > 1e-3f )
                {
                    return false;
                }
                growBox( pBox, shapemath::add( p, shapemath::mul( segment.direction, segment.length ) ) );
                break;
            }
            default:
                return false;
            }
            // The margin scales with the largest coordinate. At x = 10000 it is 0.001 + 0.1 =
            // 0.101, enough for float rounding there.
            const float magnitude = std::fmax( std::fmax( std::fabs( pBox->min.x ), std::fabs( pBox->max.x ) ),
                                               std::fmax( std::fmax( std::fabs( pBox->min.y ), std::fabs( pBox->max.y ) ),
                                                          std::fmax( std::fabs( pBox->min.z ), std::fabs( pBox->max.z ) ) ) );
            grow += 1e-3f + 1e-5f * magnitude;
            pBox->min = Vector3{ pBox->min.x - grow, pBox->min.y - grow, pBox->min.z - grow, 0.0f };
            pBox->max = Vector3{ pBox->max.x + grow, pBox->max.y + grow, pBox->max.z + grow, 0.0f };
            // Not finite (a NaN or an overflow): compared with nothing, so kept as a candidate of every collider.
            const float width = pBox->max.x - pBox->min.x;
            // A box wider than 32 on any axis also goes unbounded. For example, a capsule 40 long
            // along x gives a width of at least 40.
            return std::isfinite( width ) && std::isfinite( pBox->max.y - pBox->min.y ) &&
                   std::isfinite( pBox->max.z - pBox->min.z ) && width <= MaximumFilterWidth &&
                   pBox->max.y - pBox->min.y <= MaximumFilterWidth && pBox->max.z - pBox->min.z <= MaximumFilterWidth;
        }
    }  // namespace

    // A collider with no owner keeps its pose, and true reports it as changed on every pass. The
    // previous pose is saved before the fetch, so previousPosition trails by one pass. If the
    // provider is null or fails, the pose stays put and the result is false.
    bool updateColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame )
    {
        if( pSlot->ownerId == CollSystem::NoOwner )
        {
            return true;
        }
        pSlot->previousPosition = pSlot->position;
        pSlot->previousOrientation = pSlot->orientation;
        if( pPositions != nullptr &&
            pPositions->getEntityTransform( &pSlot->position, &pSlot->orientation, pSlot->ownerId, frame ) )
        {
            // The offset is in the collider's own frame: it is turned by the orientation and then
            // added to the entity's position.
            const Vector3& offset = pSlot->shape.base.offset;
            if( !shapemath::isNearZero( offset ) )
            {
                const Vector3 turned = rotateVector( pSlot->orientation, offset );
                pSlot->position.x += turned.x;
                pSlot->position.y += turned.y;
                pSlot->position.z += turned.z;
            }
        }
        return !isSamePosition( pSlot->position, pSlot->previousPosition ) ||
               !isSameOrientation( pSlot->orientation, pSlot->previousOrientation );
    }

    // Each per-shape update forwards to updateColliderTransform; getShapeTransformUpdate picks
    // them by shape.
    bool updateSphereColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame )
    {
        return updateColliderTransform( pSlot, pPositions, frame );
    }
    bool updateAabbColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame )
    {
        return updateColliderTransform( pSlot, pPositions, frame );
    }
    bool updateCapsuleColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame )
    {
        return updateColliderTransform( pSlot, pPositions, frame );
    }
    bool updateSlicedSphereColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame )
    {
        return updateColliderTransform( pSlot, pPositions, frame );
    }
    bool updateCakeColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame )
    {
        return updateColliderTransform( pSlot, pPositions, frame );
    }
    bool updateConeColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame )
    {
        return updateColliderTransform( pSlot, pPositions, frame );
    }
    bool updateRayColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame )
    {
        return updateColliderTransform( pSlot, pPositions, frame );
    }
    bool updateSegmentColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame )
    {
        return updateColliderTransform( pSlot, pPositions, frame );
    }
    bool updateVoxelWorldColliderTransform( ColliderSlot* pSlot, PositionProvider* pPositions, uint32_t frame )
    {
        return updateColliderTransform( pSlot, pPositions, frame );
    }

    uint64_t getCollisionPairTestCount() { return s_pairTestCount; }

    // Sets every field to empty without freeing anything; create calls it first. The broadphase
    // starts enabled.
    void CollSystem::construct()
    {
        pFrameContacts = nullptr;
        frameContactCount = 0u;
        frameContactCapacity = 0u;
        pEntries = nullptr;
        pSlots = nullptr;
        capacity = 0u;
        freeHead = PoolHandleNone;
        usedHead = PoolHandleNone;
        usedTail = PoolHandleNone;
        usedCount = 0u;
        currentFrame = 0u;
        lastTransformedFrame = 0u;
        pEventSystem = nullptr;
        pAllocator = nullptr;
        indexMap = ColliderIndexMap{};
        pPositionProvider = nullptr;
        broadphase = ColliderBroadphase{};
        useBroadphase = true;
    }

    // Chains slots 0, 1, …, capacity − 1 into the free list and empties the used list. The
    // handles, and with them the generations, are left untouched.
    void CollSystem::relinkFreeList()
    {
        freeHead = capacity > 0u ? 0u : PoolHandleNone;
        for( uint16_t slot = 0u; slot < capacity; ++slot )
        {
            pEntries[ slot ].next = uint16_t( slot + 1u < capacity ? slot + 1u : PoolHandleNone );
            pEntries[ slot ].previous = PoolHandleNone;
        }
        usedHead = PoolHandleNone;
        usedTail = PoolHandleNone;
        usedCount = 0u;
    }

    bool CollSystem::create( MemoryAllocator* pMemory, EventSystem* pEvents, PositionProvider* pPositions,
                             const ChunkHandler* pVoxelWorld )
    {
        // Only a missing allocator fails here. A failed contact buffer leaves capacity 0, and a
        // failed pool leaves capacity 0 and no broadphase.
        construct();
        pAllocator = pMemory;
        pEventSystem = pEvents;
        pPositionProvider = pPositions;
        if( pAllocator == nullptr )
        {
            return false;
        }
        pFrameContacts = static_cast< ContactEventData* >( pAllocator->allocate(
            sizeof( ContactEventData ) * FrameContactCapacity, 16u, 0u, "CollSystem:FrameColl" ) );
        frameContactCapacity = pFrameContacts != nullptr ? FrameContactCapacity : 0u;
        // Rounded up to a multiple of 16, so that the slots after the entries start 16-aligned;
        // 1000 bytes would become 1008.
        const uint64_t entryBytes = ( sizeof( ColliderPoolEntry ) * Capacity + 15u ) & ~uint64_t( 15u );
        uint8_t* pPool = static_cast< uint8_t* >(
            pAllocator->allocate( entryBytes + sizeof( ColliderSlot ) * Capacity, 16u, 0u, "CollSystem:CollList" ) );
        if( pPool != nullptr )
        {
            pEntries = reinterpret_cast< ColliderPoolEntry* >( pPool );
            pSlots = reinterpret_cast< ColliderSlot* >( pPool + entryBytes );
            capacity = uint16_t( Capacity );
            for( uint16_t slot = 0u; slot < capacity; ++slot )
            {
                // Generation 0 before the first use: the first add gives generation 1.
                pEntries[ slot ].handle = makePoolHandle( slot, 0u );
                // Placement new constructs each slot in the raw block.
                new( &pSlots[ slot ] ) ColliderSlot{};
            }
            relinkFreeList();
            allocateBroadphase();
        }
        // The voxel world is added without an owner, so it fetches no pose and adds nothing to the
        // index map. If the pool failed, freeHead is None and the add returns None.
        if( pVoxelWorld != nullptr )
        {
            VoxelWorldColliderData world{};
            world.flags = ColliderFlagData{ ColliderMask_WorldAll, ColliderMask_None };
            world.offset = Vector3{};
            world.type = ColliderData::SignatureCrc;
            world.pVoxelWorld = pVoxelWorld;
            addVoxelWorldCollider( world, NoOwner );
        }
        // The result is the index map's alone; a failed pool or contact buffer does not make it
        // false.
        return indexMap.create( pAllocator, Capacity );
    }

    // The entries start the single pool block, and pBounds starts the single broadphase block, so
    // freeing those two pointers frees both.
    void CollSystem::destroy()
    {
        indexMap.destroy();
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pFrameContacts );
            if( pEntries != nullptr )
            {
                relinkFreeList();
                pAllocator->free( pEntries, 0u );
            }
            MemoryAllocator::freeIfSet( pAllocator, broadphase.pBounds );
            broadphase = ColliderBroadphase{};
        }
        pFrameContacts = nullptr;
        frameContactCount = 0u;
        frameContactCapacity = 0u;
        pEntries = nullptr;
        pSlots = nullptr;
        capacity = 0u;
        freeHead = PoolHandleNone;
        usedHead = PoolHandleNone;
        usedTail = PoolHandleNone;
        usedCount = 0u;
    }

    // Only the index map is released; the pool and the buffers stay.
    void CollSystem::releaseBuffers() { indexMap.destroy(); }

    // Copies size bytes of the caller's shape into the slot's union. The pose starts at the
    // identity until the owner's pose is fetched.
    PoolHandle CollSystem::addCollider( const ColliderData& shape, uint32_t size, uint16_t ownerId )
    {
        ColliderSlot contents{};
        contents.orientation = IdentityOrientation;
        contents.previousOrientation = IdentityOrientation;
        std::memcpy( static_cast< void* >( &contents.shape ), &shape, size );
        contents.ownerId = ownerId;
        // A full pool returns None before the index map or the pose is touched.
        if( freeHead == PoolHandleNone )
        {
            return PoolHandleNone;
        }
        if( ownerId != NoOwner )
        {
            // Starts at its owner's pose; its previous position stays at the origin.
            updateColliderTransform( &contents, pPositionProvider, lastTransformedFrame );
            // Any transform fetched above is kept as the current pose, but the previous position
            // is reset to the origin. A sphere dispatched before the next transform pass is
            // therefore swept from the origin.
            contents.previousPosition = Vector3{};
            indexMap.add( ownerId );
        }
        // Takes the free list's head and pushes it onto the front of the used list, so the used
        // list runs newest first. The tail is set only when the list was empty.
        const uint16_t slot = freeHead;
        ColliderPoolEntry& entry = pEntries[ slot ];
        freeHead = entry.next;
        entry.next = usedHead;
        entry.previous = PoolHandleNone;
        if( usedHead != PoolHandleNone )
        {
            pEntries[ usedHead ].previous = slot;
        }
        else
        {
            usedTail = slot;
        }
        usedHead = slot;
        ++usedCount;
        // Generation 0 becomes 1 on the first add. A removal advances it again, so each use of a
        // slot gets a new handle.
        entry.handle = advancePoolHandle( entry.handle );
        if( broadphase.pSequence != nullptr )
        {
            // New slots get the highest sequence, which dispatchBroadphase uses to restore the
            // used list's order.
            assignSequence( slot );
            broadphase.pBoxStale[ slot ] = 1u;
            broadphase.pMovedLastPass[ slot ] = 1u;  // its previous position is the origin until the next pass
            broadphase.isSweepValid = false;
        }
        contents.shapeType = shape.type;
        contents.dirty = 1u;
        pSlots[ slot ] = contents;
        return entry.handle;
    }

    PoolHandle CollSystem::addAabbCollider( const AABBColliderData& shape, uint16_t ownerId )
    {
        return addCollider( shape, sizeof( shape ), ownerId );
    }
    PoolHandle CollSystem::addCapsuleCollider( const CapsuleColliderData& shape, uint16_t ownerId )
    {
        return addCollider( shape, sizeof( shape ), ownerId );
    }
    PoolHandle CollSystem::addSphereCollider( const SphereColliderData& shape, uint16_t ownerId )
    {
        return addCollider( shape, sizeof( shape ), ownerId );
    }
    PoolHandle CollSystem::addVoxelWorldCollider( const VoxelWorldColliderData& shape, uint16_t ownerId )
    {
        return addCollider( shape, sizeof( shape ), ownerId );
    }

    // ownerId must be the one given at add, so that the index map entry is removed.
    void CollSystem::removeCollider( PoolHandle handle, uint16_t ownerId )
    {
        if( isPoolHandleNone( handle ) || pEntries == nullptr )
        {
            return;
        }
        const uint16_t slot = getPoolHandleSlot( handle );
        ColliderPoolEntry& entry = pEntries[ slot ];
        // A handle kept past its collider's removal names whatever took the slot since: its generation tells.
        if( slot >= capacity || entry.handle != handle )
        {
            return;
        }
        // Advancing the generation makes the removed handle fail both here and in findCollider.
        entry.handle = advancePoolHandle( entry.handle );
        if( entry.previous != PoolHandleNone )
        {
            pEntries[ entry.previous ].next = entry.next;
        }
        else
        {
            usedHead = entry.next;
        }
        if( entry.next != PoolHandleNone )
        {
            pEntries[ entry.next ].previous = entry.previous;
        }
        else
        {
            usedTail = entry.previous;
        }
        // The freed slot becomes the free list's head and is reused first. Its contents are not
        // cleared; the invalid sweep is rebuilt from the used list, which drops the slot.
        entry.next = freeHead;
        entry.previous = PoolHandleNone;
        freeHead = slot;
        --usedCount;
        broadphase.isSweepValid = false;
        if( ownerId != NoOwner )
        {
            indexMap.remove( ownerId );
        }
    }

    // Returns null for None, a missing pool, a slot out of range or a handle of an older
    // generation.
    const ColliderSlot* CollSystem::findCollider( PoolHandle handle ) const
    {
        if( isPoolHandleNone( handle ) || pEntries == nullptr || getPoolHandleSlot( handle ) >= capacity ||
            pEntries[ getPoolHandleSlot( handle ) ].handle != handle )
        {
            return nullptr;
        }
        return &pSlots[ getPoolHandleSlot( handle ) ];
    }

    namespace
    {
        using ShapeTransformUpdate = bool ( * )( ColliderSlot*, PositionProvider*, uint32_t );

        // Indexed by ColliderShape; Cylinder and unknown types (None) are never moved.
        ShapeTransformUpdate getShapeTransformUpdate( ColliderShape shape )
        {
            // The entries must follow the ColliderShape order. The assert catches a change in the
            // count or in Sphere's place; callers check for None before indexing.
            static_assert( ColliderShape_Count == 9u && ColliderShape_Sphere == 7u );
            static constexpr ShapeTransformUpdate Updates[ ColliderShape_Count ] = {
                &updateAabbColliderTransform,    &updateCakeColliderTransform,  &updateCapsuleColliderTransform,
                &updateConeColliderTransform,    &updateRayColliderTransform,   &updateSegmentColliderTransform,
                &updateSlicedSphereColliderTransform, &updateSphereColliderTransform,
                &updateVoxelWorldColliderTransform };
            return Updates[ shape ];
        }
    }  // namespace

    void CollSystem::updateColliderTransforms( uint32_t frame )
    {
        // Frames at or before the last transformed one are skipped, so a query and update in the
        // same frame transform only once.
        if( frame <= lastTransformedFrame )
        {
            return;
        }
        lastTransformedFrame = frame;
        uint8_t* pStale = broadphase.pBoxStale;
        uint8_t* pMoved = broadphase.pMovedLastPass;
        for( uint16_t slot = usedHead; slot != PoolHandleNone; slot = pEntries[ slot ].next )
        {
            ColliderSlot& collider = pSlots[ slot ];
            const ColliderShape shape = getColliderShape( collider.shapeType );
            bool moved = false;
            // The voxel world has no pose to fetch; it is made dirty and moved on every pass.
            if( shape == ColliderShape_VoxelWorld )
            {
                collider.dirty = 1u;
                moved = true;
            }
            else if( shape != ColliderShape_None && getShapeTransformUpdate( shape )( &collider, pPositionProvider, frame ) )
            {
                collider.dirty = 1u;
                moved = true;
            }
            if( pStale != nullptr )
            {
                // The previous position follows a pass behind: a box that holds it changes once more after the
                // pose has come to rest.
                pStale[ slot ] |= uint8_t( moved || pMoved[ slot ] != 0u );
                // Example: a collider moves in frame 5 and rests in frame 6. Frame 6 still marks
                // its box stale because frame 5 moved; frame 7 does not.
                pMoved[ slot ] = moved ? 1u : 0u;
            }
        }
    }

    // Skips a None candidate and pairs whose flags rule out a test. A candidate that is a moving
    // sphere is replaced by its swept capsule, and moving tells the pair test so. A hit appends
    // one record and returns true.
    bool CollSystem::testCandidate( ContactList* pList, const ColliderSlot& a, ColliderShape shapeA, uint16_t slot )
    {
        const ColliderSlot& b = pSlots[ slot ];
        const ColliderShape shapeB = getColliderShape( b.shapeType );
        if( shapeB == ColliderShape_None || !shouldTestColliders( a.shape.base.flags, b.shape.base.flags ) )
        {
            return false;
        }
        // The point and the normal start at the origin and +y; testShapePair writes them on a hit.
        ContactEventData record{};
        record.contactPoint = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        record.contactNormal = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
        record.colliderInfoA = ColliderInfo{ a.ownerId, a.shape.base.flags };
        record.colliderInfoB = ColliderInfo{ b.ownerId, b.shape.base.flags };
        record.colliderPositionA = a.position;
        record.colliderPositionB = b.position;
        ++s_pairTestCount;
        Vector3 motion{};
        float distance = 0.0f;
        const bool moving = isMovingSphere( b, &motion, &distance );
        // image is filled only when moving, and only read then.
        ColliderSlot image;
        if( moving )
        {
            makeSweptCapsule( &image, b, motion, distance );
        }
        if( !testShapePair( &record.contactPoint, &record.contactNormal, shapeA, shapeB, moving, a,
                            moving ? image : b ) )
        {
            return false;
        }
        pList->append( record );
        return true;
    }

    // Walks the used list from firstSlot, newest first, skipping selfSlot, and returns the number
    // of hits.
    uint32_t CollSystem::dispatch( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot, uint16_t firstSlot )
    {
        const ColliderShape shapeA = getColliderShape( a.shapeType );
        if( shapeA == ColliderShape_None || pEntries == nullptr )
        {
            return 0u;
        }
        uint32_t hits = 0u;
        for( uint16_t slot = firstSlot; slot != PoolHandleNone; slot = pEntries[ slot ].next )
        {
            if( slot != selfSlot && testCandidate( pList, a, shapeA, slot ) )
            {
                ++hits;
            }
        }
        return hits;
    }

    // Every per-shape test forwards to dispatch; testShapePair picks the pair test.
    uint32_t CollSystem::testAabbCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot,
                                           uint16_t first )
    {
        return dispatch( pList, a, selfSlot, first );
    }
    uint32_t CollSystem::testCakeCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot,
                                           uint16_t first )
    {
        return dispatch( pList, a, selfSlot, first );
    }
    uint32_t CollSystem::testCapsuleCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot,
                                              uint16_t first )
    {
        return dispatch( pList, a, selfSlot, first );
    }
    uint32_t CollSystem::testConeCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot,
                                           uint16_t first )
    {
        return dispatch( pList, a, selfSlot, first );
    }
    uint32_t CollSystem::testRayCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot,
                                          uint16_t first )
    {
        return dispatch( pList, a, selfSlot, first );
    }
    uint32_t CollSystem::testSegmentCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot,
                                              uint16_t first )
    {
        return dispatch( pList, a, selfSlot, first );
    }
    uint32_t CollSystem::testSlicedSphereCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot,
                                                   uint16_t first )
    {
        return dispatch( pList, a, selfSlot, first );
    }
    uint32_t CollSystem::testSphereCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot,
                                             uint16_t first )
    {
        return dispatch( pList, a, selfSlot, first );
    }
    uint32_t CollSystem::testVoxelWorldCollider( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot,
                                                 uint16_t first )
    {
        return dispatch( pList, a, selfSlot, first );
    }

    // One block holds bounds, sequences and sweep entries, then two uint16 lists (unbounded and
    // candidates), then two byte flag arrays. If the allocation fails, pSequence and pBounds stay
    // null, so addCollider skips this bookkeeping and update walks the full list.
    void CollSystem::allocateBroadphase()
    {
        const uint64_t boundsBytes = sizeof( AxisAlignedBox ) * Capacity;
        const uint64_t sequenceBytes = sizeof( uint32_t ) * Capacity;
        const uint64_t sweepBytes = sizeof( ColliderBroadphase::SweepEntry ) * Capacity;
        const uint64_t listBytes = sizeof( uint16_t ) * Capacity;
        const uint64_t flagBytes = sizeof( uint8_t ) * Capacity;
        uint8_t* pBlock = static_cast< uint8_t* >(
            pAllocator->allocate( boundsBytes + sequenceBytes + sweepBytes + 2u * listBytes + 2u * flagBytes, 16u, 0u,
                                  "CollSystem:Broadphase" ) );
        if( pBlock == nullptr )
        {
            return;
        }
        broadphase.pBounds = reinterpret_cast< AxisAlignedBox* >( pBlock );
        broadphase.pSequence = reinterpret_cast< uint32_t* >( pBlock + boundsBytes );
        broadphase.pSweep = reinterpret_cast< ColliderBroadphase::SweepEntry* >( pBlock + boundsBytes + sequenceBytes );
        broadphase.pUnbounded = reinterpret_cast< uint16_t* >( pBlock + boundsBytes + sequenceBytes + sweepBytes );
        // The candidates list has Capacity entries, room for every collider.
        broadphase.pCandidates = broadphase.pUnbounded + Capacity;
        broadphase.pBoxStale = pBlock + boundsBytes + sequenceBytes + sweepBytes + 2u * listBytes;
        broadphase.pMovedLastPass = broadphase.pBoxStale + Capacity;
        // Every flag starts set, so the first build computes every box.
        memset( broadphase.pBoxStale, 1, flagBytes );
        memset( broadphase.pMovedLastPass, 1, flagBytes );
        broadphase.nextSequence = 0u;
        broadphase.isSweepValid = false;
    }

    void CollSystem::assignSequence( uint16_t slot )
    {
        // When the counter is full, the used list is renumbered from the tail (oldest) to the
        // head. The new slot is already at the head and is renumbered too, then takes the next
        // number. With 3 used, they become 1, 2, 3 and the new slot 4.
        if( broadphase.nextSequence == UINT32_MAX )
        {
            // Renumbered oldest first, so that the order of the used list is kept.
            broadphase.nextSequence = 0u;
            for( uint16_t used = usedTail; used != PoolHandleNone; used = pEntries[ used ].previous )
            {
                broadphase.pSequence[ used ] = ++broadphase.nextSequence;
            }
        }
        broadphase.pSequence[ slot ] = ++broadphase.nextSequence;
    }

    // An incremental refresh: recomputes the stale boxes in the sweep and the stale unbounded
    // ones. It returns false when a box changes between bounded and unbounded, so the caller
    // rebuilds everything. Additions and removals clear isSweepValid and never come here.
    bool CollSystem::updateBroadphase()
    {
        ColliderBroadphase& phase = broadphase;
        uint8_t* pStale = phase.pBoxStale;
        ColliderBroadphase::SweepEntry* pSweep = phase.pSweep;
        const uint32_t count = phase.sweepCount;
        for( uint32_t index = 0u; index < count; ++index )
        {
            ColliderBroadphase::SweepEntry& entry = pSweep[ index ];
            if( pStale[ entry.slot ] == 0u )
            {
                continue;
            }
            // The box is written in place, so entries handled before an early false return are
            // simply recomputed by the rebuild.
            AxisAlignedBox& box = phase.pBounds[ entry.slot ];
            if( !computeFilterBounds( pSlots[ entry.slot ], &box ) )
            {
                return false;  // it leaves the sweep: built anew
            }
            pStale[ entry.slot ] = 0u;
            entry = ColliderBroadphase::SweepEntry{ box.min.x, box.max.x, box.min.y, box.max.y,
                                                    box.min.z, box.max.z, entry.slot };
        }
        for( uint32_t index = 0u; index < phase.unboundedCount; ++index )
        {
            const uint16_t slot = phase.pUnbounded[ index ];
            if( pStale[ slot ] == 0u )
            {
                continue;
            }
            AxisAlignedBox& box = phase.pBounds[ slot ];
            if( computeFilterBounds( pSlots[ slot ], &box ) )
            {
                return false;  // it joins the sweep: built anew
            }
            // The NaN low x keeps marking the slot as unbounded for dispatchPooled.
            box.min.x = std::numeric_limits< float >::quiet_NaN();
            pStale[ slot ] = 0u;
        }
        // Few boxes moved: an insertion sort restores the order in about one pass. Equal low x may come in another
        // order than a full sort gives; the sweep finds the same boxes either way.
        float maxWidth = 0.0f;
        for( uint32_t index = 0u; index < count; ++index )
        {
            const ColliderBroadphase::SweepEntry moving = pSweep[ index ];
            // The widest box is found over all entries, moved or not, because it bounds the search
            // in dispatchBroadphase.
            maxWidth = std::fmax( maxWidth, moving.maxX - moving.minX );
            uint32_t place = index;
            while( place > 0u && moving.minX < pSweep[ place - 1u ].minX )
            {
                pSweep[ place ] = pSweep[ place - 1u ];
                --place;
            }
            pSweep[ place ] = moving;
        }
        phase.maxWidthX = maxWidth;
        return true;
    }

    void CollSystem::buildBroadphase()
    {
        // A valid sweep is refreshed in place; otherwise it is rebuilt in full from the used list.
        if( broadphase.isSweepValid && updateBroadphase() )
        {
            return;
        }
        broadphase.isSweepValid = true;
        broadphase.sweepCount = 0u;
        broadphase.unboundedCount = 0u;
        broadphase.maxWidthX = 0.0f;
        for( uint16_t slot = usedHead; slot != PoolHandleNone; slot = pEntries[ slot ].next )
        {
            const ColliderSlot& collider = pSlots[ slot ];
            // None shapes join neither list, so they are never candidates of a filtered dispatch.
            if( getColliderShape( collider.shapeType ) == ColliderShape_None )
            {
                continue;
            }
            AxisAlignedBox& box = broadphase.pBounds[ slot ];
            broadphase.pBoxStale[ slot ] = 0u;
            if( !computeFilterBounds( collider, &box ) )
            {
                // Marks the slot as one whose dispatch walks the whole list.
                box.min.x = std::numeric_limits< float >::quiet_NaN();
                broadphase.pUnbounded[ broadphase.unboundedCount++ ] = slot;
                continue;
            }
            broadphase.maxWidthX = std::fmax( broadphase.maxWidthX, box.max.x - box.min.x );
            broadphase.pSweep[ broadphase.sweepCount++ ] = ColliderBroadphase::SweepEntry{
                box.min.x, box.max.x, box.min.y, box.max.y, box.min.z, box.max.z, slot };
        }
        std::sort( broadphase.pSweep, broadphase.pSweep + broadphase.sweepCount,
                   []( const ColliderBroadphase::SweepEntry& a, const ColliderBroadphase::SweepEntry& b ) {
                       return a.minX < b.minX;
                   } );
    }

    // The candidates are every unbounded collider plus every swept box that overlaps A's box. They
    // are sorted into the used list's order, so the contacts come out in the same order as from
    // the unfiltered walk.
    uint32_t CollSystem::dispatchBroadphase( ContactList* pList, const ColliderSlot& a, uint16_t selfSlot )
    {
        const ColliderShape shapeA = getColliderShape( a.shapeType );
        // This is the slot's own box even when a swept image is passed as A. For a sphere, that
        // box already holds the path from the previous position.
        const AxisAlignedBox& box = broadphase.pBounds[ selfSlot ];
        uint16_t* pCandidates = broadphase.pCandidates;
        uint32_t count = 0u;
        for( uint32_t index = 0u; index < broadphase.unboundedCount; ++index )
        {
            pCandidates[ count++ ] = broadphase.pUnbounded[ index ];
        }
        // Every box that can meet A's starts within the widest box's width before A's low x.
        const float lowest = box.min.x - broadphase.maxWidthX;
        const ColliderBroadphase::SweepEntry* pBegin = broadphase.pSweep;
        const ColliderBroadphase::SweepEntry* pEnd = pBegin + broadphase.sweepCount;
        // Example: if A's low x is 10 and the widest box is 4, a box starting below 6 ends below
        // 10 and misses A. lower_bound starts at the first low x ≥ 6, and upper_bound stops before
        // the first low x beyond A's high x.
        const ColliderBroadphase::SweepEntry* pEntry =
            std::lower_bound( pBegin, pEnd, lowest, []( const ColliderBroadphase::SweepEntry& entry, float x ) {
                return entry.minX < x;
            } );
        const ColliderBroadphase::SweepEntry* pLast =
            std::upper_bound( pEntry, pEnd, box.max.x, []( float x, const ColliderBroadphase::SweepEntry& entry ) {
                return x < entry.minX;
            } );
        // Without branches: most boxes of the range miss, and which ones is not predictable. The slot is written
        // every time and kept only on a hit (the list has room for every collider).
        for( ; pEntry != pLast; ++pEntry )
        {
            // The upper_bound already ensures the entry's low x is at or below A's high x, so only
            // the other five sides are compared.
            const bool hit = ( box.min.x <= pEntry->maxX ) & ( box.min.y <= pEntry->maxY ) &
                             ( pEntry->minY <= box.max.y ) & ( box.min.z <= pEntry->maxZ ) &
                             ( pEntry->minZ <= box.max.z );
            pCandidates[ count ] = uint16_t( pEntry->slot );
            count += hit ? 1u : 0u;
        }
        // The used list's order: newest first.
        const uint32_t* pSequence = broadphase.pSequence;
        // An insertion sort by descending sequence, newest first.
        for( uint32_t index = 1u; index < count; ++index )
        {
            const uint16_t slot = pCandidates[ index ];
            uint32_t place = index;
            while( place > 0u && pSequence[ pCandidates[ place - 1u ] ] < pSequence[ slot ] )
            {
                pCandidates[ place ] = pCandidates[ place - 1u ];
                --place;
            }
            pCandidates[ place ] = slot;
        }
        uint32_t hits = 0u;
        for( uint32_t index = 0u; index < count; ++index )
        {
            if( pCandidates[ index ] != selfSlot && testCandidate( pList, a, shapeA, pCandidates[ index ] ) )
            {
                ++hits;
            }
        }
        return hits;
    }

    // The filter is used only when enabled and when the slot's box is finite; NaN marks an
    // unbounded slot. Unfiltered paths walk the whole used list from its head.
    uint32_t CollSystem::dispatchPooled( ContactList* pList, uint16_t slot, bool useFilter )
    {
        const ColliderSlot& a = pSlots[ slot ];
        const bool filtered = useFilter && !std::isnan( broadphase.pBounds[ slot ].min.x );
        Vector3 motion{};
        float distance = 0.0f;
        if( isMovingSphere( a, &motion, &distance ) )
        {
            // A moving sphere is tested along its path, so that a fast one does not pass through what it crossed.
            ColliderSlot image;
            // A sphere of radius below 0.25 is swept as a segment without its radius; larger ones
            // are swept as capsules.
            if( a.shape.sphere.radius < 0.25f )
            {
                makeSweptSegment( &image, a, motion, distance );
                return filtered ? dispatchBroadphase( pList, image, slot )
                                : testSegmentCollider( pList, image, slot, usedHead );
            }
            makeSweptCapsule( &image, a, motion, distance );
            return filtered ? dispatchBroadphase( pList, image, slot )
                            : testCapsuleCollider( pList, image, slot, usedHead );
        }
        return filtered ? dispatchBroadphase( pList, a, slot ) : dispatch( pList, a, slot, usedHead );
    }

    void CollSystem::update( uint32_t frame )
    {
        currentFrame = frame;
        updateColliderTransforms( frame );
        // The contact buffer and the pair counter are reused and reset each frame.
        frameContactCount = 0u;
        s_pairTestCount = 0u;
        ContactList list{ pFrameContacts, 0u, frameContactCapacity };
        const bool useFilter = useBroadphase && broadphase.pBounds != nullptr;
        if( useFilter )
        {
            buildBroadphase();
        }
        // Only dirty colliders are tested. If two dirty colliders touch, each finds the other, so
        // the pair gets a record in both orders.
        for( uint16_t slot = usedHead; slot != PoolHandleNone; slot = pEntries[ slot ].next )
        {
            ColliderSlot& collider = pSlots[ slot ];
            if( collider.dirty == 0u )
            {
                continue;
            }
            // The flag is cleared before the test and set again below on a hit.
            collider.dirty = 0u;
            const ColliderShape shape = getColliderShape( collider.shapeType );
            if( shape == ColliderShape_None )
            {
                continue;
            }
            const uint32_t hits = dispatchPooled( &list, slot, useFilter );
            // A collider stays under test as long as it touches something; the voxel world is marked by every
            // transform pass anyway.
            if( hits > 0u && shape != ColliderShape_VoxelWorld )
            {
                collider.dirty = 1u;
            }
        }
        frameContactCount = list.count;
        postFrameContacts();
    }

    // Posts this frame's contacts in buffer order, with UnknownEventSourceName as the source.
    // Nothing is posted without an event system.
    void CollSystem::postFrameContacts()
    {
        if( pEventSystem == nullptr )
        {
            return;
        }
        for( uint32_t index = 0u; index < frameContactCount; ++index )
        {
            // The first refused post ends the pass's posting: the queue or the box is full for the rest as well.
            if( !pEventSystem->postEventData( pFrameContacts[ index ], UnknownEventSourceName ) )
            {
                return;
            }
        }
    }

    bool CollSystem::buildTemporary( ColliderSlot* pSlot, const ColliderData& shape, const Vector3& position,
                                     const Quaternion& orientation, uint16_t ownerId )
    {
        // Rejects shapes of unknown size, the base ColliderData type that create gives the voxel
        // world, and cylinders.
        const uint32_t size = getColliderDataSize( shape.type );
        if( size == 0u || shape.type == ColliderData::SignatureCrc || shape.type == CylinderColliderData::SignatureCrc )
        {
            return false;
        }
        // The previous pose equals the given one, so the temporary never reads as a moving sphere.
        pSlot->position = position;
        pSlot->previousPosition = position;
        pSlot->orientation = orientation;
        pSlot->previousOrientation = orientation;
        pSlot->shape = ColliderShapeData{};
        std::memcpy( static_cast< void* >( &pSlot->shape ), &shape, size );
        pSlot->ownerId = ownerId;
        pSlot->shapeType = shape.type;
        pSlot->dirty = 0u;
        // With an owner, the provider's pose at the last transformed frame, plus the offset,
        // replaces the given pose. Without one, the given pose stays.
        updateColliderTransform( pSlot, pPositionProvider, lastTransformedFrame );
        return true;
    }

    // The temporary is not in the pool, uses no filter and ignores dirty flags; hits are appended
    // to the caller's list.
    uint32_t CollSystem::testAgainstAll( ContactList* pList, const ColliderData& shape, const Vector3& position,
                                         const Quaternion& orientation, uint16_t ownerId )
    {
        ColliderSlot temporary;
        if( !buildTemporary( &temporary, shape, position, orientation, ownerId ) )
        {
            return 0u;
        }
        // Not in the pool: every pooled collider is a candidate, the owner's own included.
        return dispatch( pList, temporary, NoSlot, usedHead );
    }

    uint32_t CollSystem::queryCollider( ContactList* pList, const ColliderData& shape, const Vector3& position,
                                        const Quaternion& orientation, uint16_t ownerId, uint32_t frame )
    {
        // Brings the pool to frame first; this does nothing if the frame was already transformed.
        updateColliderTransforms( frame );
        return testAgainstAll( pList, shape, position, orientation, ownerId );
    }

    uint32_t CollSystem::querySegment( ContactList* pList, const Vector3& from, const Vector3& to, ColliderFlags isA,
                                       ColliderFlags checkAgainst )
    {
        SegmentColliderData segment{};
        segment.flags = ColliderFlagData{ isA, checkAgainst };
        segment.type = SegmentColliderData::SignatureCrc;
        // A zero-length segment gets direction +z and length 0, which avoids dividing by a zero
        // distance.
        if( isSamePosition( from, to ) )
        {
            segment.direction = Vector3{ 0.0f, 0.0f, 1.0f, 0.0f };
            segment.length = 0.0f;
        }
        else
        {
            // From (0,0,0) to (0,3,4), this gives direction (0, 0.6, 0.8) and length 5.
            const Vector3 d = shapemath::sub( to, from );
            const float distance = shapemath::length( d );
            segment.direction = Vector3{ d.x / distance, d.y / distance, d.z / distance, 0.0f };
            segment.length = distance;
        }
        return testAgainstAll( pList, segment, from, IdentityOrientation, NoOwner );
    }

    uint32_t CollSystem::querySphere( ContactList* pList, const Vector3& centre, float radius, ColliderFlags isA,
                                      ColliderFlags checkAgainst )
    {
        SphereColliderData sphere{};
        sphere.flags = ColliderFlagData{ isA, checkAgainst };
        sphere.type = SphereColliderData::SignatureCrc;
        sphere.radius = radius;
        return testAgainstAll( pList, sphere, centre, IdentityOrientation, NoOwner );
    }

    uint32_t CollSystem::queryRay( ContactList* pList, const Vector3& origin, const Vector3& direction,
                                   ColliderFlags isA, ColliderFlags checkAgainst )
    {
        RayColliderData ray{};
        ray.flags = ColliderFlagData{ isA, checkAgainst };
        ray.type = RayColliderData::SignatureCrc;
        // The direction is used as given, without normalising.
        ray.direction = direction;
        return testAgainstAll( pList, ray, origin, IdentityOrientation, NoOwner );
    }

    namespace
    {
        // The rim's two end points and the axis points inside the opening, over the cake's height.
        void computeCakeBounds( AxisAlignedBox* pBox, const ColliderSlot& temporary )
        {
            const Vector3& c = temporary.position;
            const CakeColliderData& cake = temporary.shape.cake;
            // h is half the opening angle. The rim's two ends are forward turned by ±h about y.
            const float h = cake.angle * 0.5f;
            const Vector3 forward = rotateVector( temporary.orientation, Vector3{ 0.0f, 0.0f, 1.0f, 0.0f } );
            AxisAlignedBox box{ c, c };
            const auto include = [ &box, &c, &cake ]( const Vector3& direction ) {
                const Vector3 p{ c.x + cake.radius * direction.x, c.y + cake.radius * direction.y,
                                 c.z + cake.radius * direction.z, 0.0f };
                box.min = Vector3{ std::fmin( box.min.x, p.x ), std::fmin( box.min.y, p.y ),
                                   std::fmin( box.min.z, p.z ), 0.0f };
                box.max = Vector3{ std::fmax( box.max.x, p.x ), std::fmax( box.max.y, p.y ),
                                   std::fmax( box.max.z, p.z ), 0.0f };
            };
            const float s = std::sin( h );
            const float cosine = std::cos( h );
            include( rotateVector( temporary.orientation, Vector3{ -s, 0.0f, cosine, 0.0f } ) );
            include( rotateVector( temporary.orientation, Vector3{ s, 0.0f, cosine, 0.0f } ) );
            // An extreme of the arc lies on a horizontal axis only when that axis is within h of
            // forward. Example: angle π with forward +z gives ends at ±x; +z, +x and −x pass, −z
            // does not; the box spans x in [−r, r] and z in [0, r] around the centre.
            const Vector3 axes[ 4 ] = { { 0.0f, 0.0f, 1.0f, 0.0f },
                                        { 1.0f, 0.0f, 0.0f, 0.0f },
                                        { 0.0f, 0.0f, -1.0f, 0.0f },
                                        { -1.0f, 0.0f, 0.0f, 0.0f } };
            for( const Vector3& axis : axes )
            {
                // Clamped: a rounding step past 1 would make the forward axis itself fall out.
                const float cosAngle =
                    std::fmax( -1.0f, std::fmin( 1.0f, axis.x * forward.x + axis.y * forward.y + axis.z * forward.z ) );
                if( std::acos( cosAngle ) <= h )
                {
                    include( axis );
                }
            }
            // The height is added above the box's lowest point, which includes the centre.
            box.max.y = box.min.y + cake.height;
            *pBox = box;
        }
    }  // namespace

    bool CollSystem::computeColliderBounds( AxisAlignedBox* pBox, const ColliderData& shape, const Vector3& position,
                                            const Quaternion& orientation, uint16_t ownerId )
    {
        ColliderSlot temporary;
        if( !buildTemporary( &temporary, shape, position, orientation, ownerId ) )
        {
            return false;
        }
        // This is the temporary's position, which an owner's pose may have replaced.
        const Vector3& c = temporary.position;
        switch( getColliderShape( temporary.shapeType ) )
        {
        case ColliderShape_Sphere:
        {
            const float r = temporary.shape.sphere.radius;
            pBox->min = Vector3{ c.x - r, c.y - r, c.z - r, 0.0f };
            pBox->max = Vector3{ c.x + r, c.y + r, c.z + r, 0.0f };
            return true;
        }
        case ColliderShape_SlicedSphere:
        {
            const SlicedSphereColliderData& sliced = temporary.shape.slicedSphere;
            const float r = sliced.radius;
            // The bottom sits at relativeSliceY × r from the centre: −0.5 with r = 2 puts min y at
            // c.y − 1.
            pBox->min = Vector3{ c.x - r, c.y + sliced.relativeSliceY * r, c.z - r, 0.0f };
            pBox->max = Vector3{ c.x + r, c.y + r, c.z + r, 0.0f };
            return true;
        }
        case ColliderShape_Cake:
            computeCakeBounds( pBox, temporary );
            return true;
        // Shapes other than sphere, sliced sphere and cake give no bounds.
        default:
            return false;
        }
    }
}  // namespace quor
