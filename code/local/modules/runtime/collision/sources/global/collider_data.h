#pragma once

// The collider shape records as game data holds them. Every record starts with the 48-byte ColliderData; its
// `type` holds the signature CRC of the concrete record, and that value alone selects the shape everywhere in the
// collision code. Padding is spelled out so that a derived record's members never move into its base's tail.

#include "dataschema/sources/global/math_reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "eventsystem/sources/global/event_data_reflection.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    using ColliderFlags = uint32_t;

    struct alignas( 16 ) ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0x552199f2u;  // also the voxel world collider's type
        ColliderFlagData flags = {};
        uint32_t padding0[ 2 ] = {};
        Vector3 offset = {};  // from the owner's position, turned by the owner's orientation
        uint32_t type = SignatureCrc;
        uint32_t padding1[ 3 ] = {};
    };

    struct SphereColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0xcc215a2du;
        float radius = 0.0f;
        uint32_t padding2[ 3 ] = {};
    };

    // The part of the sphere above the plane at centre height + relativeSliceY x radius.
    struct SlicedSphereColliderData : SphereColliderData
    {
        static constexpr uint32_t SignatureCrc = 0xaffefccdu;
        float relativeSliceY = 0.0f;
        uint32_t padding3[ 3 ] = {};
    };

    // The axis runs from the position along upVector for length.
    struct CapsuleColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0xc986a88au;
        float length = 0.0f;
        float radius = 0.0f;
        uint32_t padding2[ 2 ] = {};
        Vector3 upVector = {};
        bool isMovingSphere = false;  // the swept image of a moving sphere; no test reads it
        uint8_t padding3[ 15 ] = {};
    };

    // An upright cylinder standing on the position.
    struct CylinderColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0x4f451540u;
        float height = 0.0f;
        float radius = 0.0f;
        uint32_t padding2[ 2 ] = {};
    };

    // A slice of the upright cylinder: the full opening angle in radians, centred on the forward direction.
    struct CakeColliderData : CylinderColliderData
    {
        static constexpr uint32_t SignatureCrc = 0x0a79a502u;
        float angle = 0.0f;
        uint32_t padding3[ 3 ] = {};
    };

    // Apex at the position, axis +x turned by the orientation, base circle of radius at distance length.
    struct ConeColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0x74bbb363u;
        float length = 0.0f;
        float radius = 0.0f;
        uint32_t padding2[ 2 ] = {};
    };

    // From position + min to position + max; the corners are not sorted.
    struct AABBColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0xc6fda101u;
        Vector3 min = {};
        Vector3 max = {};
    };

    // Along direction as stored (callers pass unit vectors).
    struct RayColliderData : ColliderData
    {
        static constexpr uint32_t SignatureCrc = 0x78e152e8u;
        Vector3 direction = {};
    };

    struct SegmentColliderData : RayColliderData
    {
        static constexpr uint32_t SignatureCrc = 0xa098f405u;
        float length = 1.0f;
        uint32_t padding3[ 3 ] = {};
    };

    struct ChunkHandler;

    // The island's voxel world as one collider: what it is (WorldAll), looking for nothing.
    struct VoxelWorldColliderData : ColliderData
    {
        const ChunkHandler* pVoxelWorld = nullptr;
        uint64_t padding2 = 0u;
    };

    // Several records of different shapes one after another in list; offsets holds each one's byte offset.
    struct ColliderArray
    {
        static constexpr uint32_t SignatureCrc = 0x84430bb9u;
        ds::DynamicArray< ColliderData > list;
        ds::DynamicArray< uint32_t > offsets;
    };

    // The derived records are not standard-layout; offsetof is supported for classes without virtual bases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert( sizeof( ColliderData ) == 48u && offsetof( ColliderData, offset ) == 16u &&
                   offsetof( ColliderData, type ) == 32u );
    static_assert( sizeof( SphereColliderData ) == 64u && offsetof( SphereColliderData, radius ) == 48u );
    static_assert( sizeof( SlicedSphereColliderData ) == 80u &&
                   offsetof( SlicedSphereColliderData, relativeSliceY ) == 64u );
    static_assert( sizeof( CapsuleColliderData ) == 96u && offsetof( CapsuleColliderData, length ) == 48u &&
                   offsetof( CapsuleColliderData, radius ) == 52u && offsetof( CapsuleColliderData, upVector ) == 64u &&
                   offsetof( CapsuleColliderData, isMovingSphere ) == 80u );
    static_assert( sizeof( CylinderColliderData ) == 64u && offsetof( CylinderColliderData, height ) == 48u &&
                   offsetof( CylinderColliderData, radius ) == 52u );
    static_assert( sizeof( CakeColliderData ) == 80u && offsetof( CakeColliderData, angle ) == 64u );
    static_assert( sizeof( ConeColliderData ) == 64u && offsetof( ConeColliderData, length ) == 48u &&
                   offsetof( ConeColliderData, radius ) == 52u );
    static_assert( sizeof( AABBColliderData ) == 80u && offsetof( AABBColliderData, min ) == 48u &&
                   offsetof( AABBColliderData, max ) == 64u );
    static_assert( sizeof( RayColliderData ) == 64u && offsetof( RayColliderData, direction ) == 48u );
    static_assert( sizeof( SegmentColliderData ) == 80u && offsetof( SegmentColliderData, length ) == 64u );
    static_assert( sizeof( VoxelWorldColliderData ) == 64u && offsetof( VoxelWorldColliderData, pVoxelWorld ) == 48u );
    static_assert( sizeof( ColliderArray ) == 32u && offsetof( ColliderArray, offsets ) == 16u );
#pragma GCC diagnostic pop

    inline VoxelWorldColliderData makeVoxelWorldColliderData( const ChunkHandler* pVoxelWorld )
    {
        VoxelWorldColliderData record;
        record.flags = { ColliderMask_WorldAll, ColliderMask_None };
        record.pVoxelWorld = pVoxelWorld;
        return record;
    }

    // Records built in code carry their own type.
    template< typename Record >
    Record makeColliderRecord( ColliderFlagData flags )
    {
        Record record;
        record.flags = flags;
        record.type = Record::SignatureCrc;
        return record;
    }

    QUOR_REFLECT_TYPEDEF( ColliderFlags, &ReflectionType_uint );
    QUOR_REFLECT_ENUM_WITH( ColliderMask, QUOR_ENUM_OPTIONS(.signatureCrc = 0x0e1711f1u ),
                            QUOR_ENUM_NAMED_VALUE( "None", ColliderMask_None ),
                            QUOR_ENUM_NAMED_VALUE( "VoxelSolid", ColliderMask_VoxelSolid ),
                            QUOR_ENUM_NAMED_VALUE( "VoxelCollision", ColliderMask_VoxelCollision ),
                            QUOR_ENUM_NAMED_VALUE( "VoxelPickable", ColliderMask_VoxelPickable ),
                            QUOR_ENUM_NAMED_VALUE( "StaticMesh", ColliderMask_StaticMesh ),
                            QUOR_ENUM_NAMED_VALUE( "Separation", ColliderMask_Separation ),
                            QUOR_ENUM_NAMED_VALUE( "CombatReceiver", ColliderMask_CombatReceiver ),
                            QUOR_ENUM_NAMED_VALUE( "CameraBlocking", ColliderMask_CameraBlocking ),
                            QUOR_ENUM_NAMED_VALUE( "Voxel", ColliderMask_Voxel ),
                            QUOR_ENUM_NAMED_VALUE( "WorldCollision", ColliderMask_WorldCollision ),
                            QUOR_ENUM_NAMED_VALUE( "WorldAll", ColliderMask_WorldAll ),
                            QUOR_ENUM_NAMED_VALUE( "Entity", ColliderMask_Entity ),
                            QUOR_ENUM_NAMED_VALUE( "All", ColliderMask_All ) );
    QUOR_REFLECT_STRUCT_WITH( ColliderData, QUOR_STRUCT_OPTIONS(.signatureCrc = ColliderData::SignatureCrc ),
                              QUOR_MEMBER( flags ), QUOR_MEMBER( offset ),
                              QUOR_MEMBER_AS( type, &ReflectionType_uint ) );
    QUOR_REFLECT_STRUCT_WITH( SphereColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = SphereColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( radius ) );
    QUOR_REFLECT_STRUCT_WITH( SlicedSphereColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = SlicedSphereColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< SphereColliderData >() ),
                              QUOR_MEMBER( relativeSliceY ) );
    QUOR_REFLECT_STRUCT_WITH( CapsuleColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = CapsuleColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( length ), QUOR_MEMBER( radius ), QUOR_MEMBER( upVector ),
                              QUOR_MEMBER( isMovingSphere ) );
    QUOR_REFLECT_STRUCT_WITH( CylinderColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = CylinderColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( height ), QUOR_MEMBER( radius ) );
    QUOR_REFLECT_STRUCT_WITH( CakeColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = CakeColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< CylinderColliderData >() ),
                              QUOR_MEMBER( angle ) );
    QUOR_REFLECT_STRUCT_WITH( ConeColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = ConeColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( length ), QUOR_MEMBER( radius ) );
    QUOR_REFLECT_STRUCT_WITH( AABBColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = AABBColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( min ), QUOR_MEMBER( max ) );
    QUOR_REFLECT_STRUCT_WITH( RayColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = RayColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( direction ) );
    QUOR_REFLECT_STRUCT_WITH( SegmentColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = SegmentColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< RayColliderData >() ),
                              QUOR_MEMBER_WITH( length, ReflectionMemberFlag_HasDefault, 1.0f, 0.0f, 0.0f ) );
    QUOR_REFLECT_STRUCT_WITH( ColliderArray, QUOR_STRUCT_OPTIONS(.signatureCrc = ColliderArray::SignatureCrc ),
                              QUOR_MEMBER( list ), QUOR_MEMBER( offsets ) );
}  // namespace quor
