#pragma once

// The shapes of the collision code: the shape records that game data lists and the collision system copies whole,
// the two mask words that say what a collider is and what it looks for, and the rule that decides whether two
// colliders are tested at all. A record's `type` (the signature CRC of its concrete record type) alone selects its
// shape everywhere.

#include "base/sources/global/pool_handle.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "eventsystem/sources/global/event_data.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;

    using ColliderFlags = uint32_t;

    // The mask bits (ColliderMask) live with the voxel index: the voxel bits are also the world's voxel classes.
    constexpr uint32_t ColliderMaskSignatureCrc = 0x0e1711f1u;

    // Two colliders are tested when either looks for what the other is.
    constexpr bool shouldTestColliders( const ColliderFlagData& a, const ColliderFlagData& b )
    {
        return ( b.isA & a.checkAgainst ) != 0u || ( b.checkAgainst & a.isA ) != 0u;
    }

    // The common base of every shape record. Its own CRC marks the voxel world collider.
    struct ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0x552199f2u;
        ColliderFlagData flags;
        Vector3 offset;  // from the owner's position, turned by the owner's orientation
        uint32_t type;   // the signature CRC of the concrete record
    };
    static_assert( sizeof( ColliderData ) == 48u );

    struct SphereColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0xcc215a2du;
        float radius;
        // Fills the record to its reflected size, so that a derived record's members start behind it.
        uint8_t padding[ 12 ];
    };
    static_assert( sizeof( SphereColliderData ) == 64u );

    // The part of the sphere above the horizontal plane at centre height + relativeSliceY x radius.
    struct SlicedSphereColliderData : SphereColliderData
    {
        static constexpr uint32_t SignatureCrc = 0xaffefccdu;
        float relativeSliceY;
    };
    static_assert( sizeof( SlicedSphereColliderData ) == 80u );

    // The axis runs from the position along upVector for length.
    struct CapsuleColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0xc986a88au;
        float length;
        float radius;
        Vector3 upVector;
        bool isMovingSphere;  // the swept image of a moving sphere; no test reads it
    };
    static_assert( sizeof( CapsuleColliderData ) == 96u );

    // Upright, standing on the position; never tested.
    struct CylinderColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0x4f451540u;
        float height;
        float radius;
        uint8_t padding[ 8 ];  // as the sphere's
    };
    static_assert( sizeof( CylinderColliderData ) == 64u );

    // A slice of the upright cylinder: the full opening angle in radians, centred on the forward direction.
    struct CakeColliderData : CylinderColliderData
    {
        static constexpr uint32_t SignatureCrc = 0x0a79a502u;
        float angle;
    };
    static_assert( sizeof( CakeColliderData ) == 80u );

    // Apex at the position, axis +X turned by the orientation, base circle of radius at distance length.
    struct ConeColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0x74bbb363u;
        float length;
        float radius;
    };
    static_assert( sizeof( ConeColliderData ) == 64u );

    // From position + min to position + max.
    struct AABBColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0xc6fda101u;
        Vector3 min;
        Vector3 max;
    };
    static_assert( sizeof( AABBColliderData ) == 80u );

    // Used as stored: callers pass unit directions.
    struct RayColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0x78e152e8u;
        Vector3 direction;
    };
    static_assert( sizeof( RayColliderData ) == 64u );

    struct SegmentColliderData : RayColliderData
    {
        static constexpr uint32_t SignatureCrc = 0xa098f405u;
        float length = 1.0f;
    };
    static_assert( sizeof( SegmentColliderData ) == 80u );

    // The island's voxels as one collider: the island's chunks, which the voxel queries read.
    struct VoxelWorldColliderData : ColliderData
    {
        const ChunkHandler* pVoxelWorld;
    };

    // Several colliders of different shapes: the bytes of all records one after another, and each record's byte
    // offset; the count of `list` is the number of colliders.
    struct ColliderArray
    {
        static constexpr uint32_t SignatureCrc = 0x84430bb9u;
        ds::DynamicArray< ColliderData > list;
        ds::DynamicArray< uint32_t > offsets;
    };
    static_assert( sizeof( ColliderArray ) == 32u );

    // The largest shape record; a collider slot holds a copy of any of them.
    constexpr uint32_t MaxColliderDataSize = 96u;

    // The size of the record of a shape type, 0 for a type that is no shape.
    uint32_t getColliderDataSize( uint32_t type );
    // No shape reaches past the voxel space: a size or offset beyond it is a fault of the data.
    constexpr float MaxColliderExtent = 1024.0f;
    // Whether the record (of a shape type, its whole size readable) holds only finite values, sizes from 0 to
    // MaxColliderExtent and offsets and corners within MaxColliderExtent of the owner: a sphere of radius 1e37 would
    // make every query scan the whole island.
    bool isColliderRecordSound( const void* pRecord );
    // The record of entry index of the array; null past its count, for an offset the array has no entry for, for a
    // record whose type is no shape, or for one that is not sound (above).
    const ColliderData* getColliderArrayEntry( const ColliderArray& array, uint32_t index );

    // An output list that its caller supplies. A contact found when the list is full is still counted by the caller's
    // total, but not stored.
    struct ContactList
    {
        ContactEventData* pRecords;
        uint32_t count;
        uint32_t capacity;

        void append( const ContactEventData& record )
        {
            if( count < capacity )
            {
                pRecords[ count++ ] = record;
            }
        }
    };
}  // namespace quor
