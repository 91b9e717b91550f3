/*
 * Three lookups keyed on a shape record's type CRC: its record size, its ColliderShape, and
 * whether its numbers lie within the collision space. getColliderArrayEntry combines them to read
 * one record out of a packed ColliderArray. It returns a record only when the offset is aligned,
 * the type has a size and the values pass the soundness check. In every switch the base record's
 * own CRC stands for the voxel world collider.
 */
#include "collision/sources/global/collider_data.h"

#include "collision/sources/global/collider_data_reflection.h"
#include "collision/sources/global/collider_slot.h"

#include <cmath>

namespace quor
{
    // Callers treat 0 as "not a shape". The base CRC answers with the size of
    // VoxelWorldColliderData, the record that collider carries.
    uint32_t getColliderDataSize( uint32_t type )
    {
        switch( type )
        {
        case ColliderData::SignatureCrc:
            return sizeof( VoxelWorldColliderData );
        case SphereColliderData::SignatureCrc:
            return sizeof( SphereColliderData );
        case SlicedSphereColliderData::SignatureCrc:
            return sizeof( SlicedSphereColliderData );
        case CapsuleColliderData::SignatureCrc:
            return sizeof( CapsuleColliderData );
        case CylinderColliderData::SignatureCrc:
            return sizeof( CylinderColliderData );
        case CakeColliderData::SignatureCrc:
            return sizeof( CakeColliderData );
        case ConeColliderData::SignatureCrc:
            return sizeof( ConeColliderData );
        case AABBColliderData::SignatureCrc:
            return sizeof( AABBColliderData );
        case RayColliderData::SignatureCrc:
            return sizeof( RayColliderData );
        case SegmentColliderData::SignatureCrc:
            return sizeof( SegmentColliderData );
        default:
            return 0u;
        }
    }

    const ColliderData* getColliderArrayEntry( const ColliderArray& array, uint32_t index )
    {
        // The index must be below both counts, and both arrays must have data. An empty array has
        // count 0, so every index is refused.
        if( index >= array.list.count || index >= array.offsets.count || array.list.pData == nullptr ||
            array.offsets.pData == nullptr )
        {
            return nullptr;
        }
        // The offset counts bytes from the start of the list's data, not records.
        const uint32_t offset = array.offsets.pData[ index ];
        // Records sit at their alignment; content whose offsets do not is refused, not read askew.
        if( offset % alignof( ColliderData ) != 0u )
        {
            return nullptr;
        }
        const ColliderData* pRecord = reinterpret_cast< const ColliderData* >(
            reinterpret_cast< const uint8_t* >( array.list.pData ) + offset );
        // The size test runs first and short-circuits. An unknown type is refused before the
        // soundness switch reads any field behind the base.
        return getColliderDataSize( pRecord->type ) != 0u && isColliderRecordSound( pRecord ) ? pRecord : nullptr;
    }

    namespace
    {
        // The bounds are inclusive: -1024 and 1024 pass, while 1024.5, infinities and NaN fail.
        bool isPlace( float value )
        {
            return std::isfinite( value ) && std::fabs( value ) <= MaxColliderExtent;
        }
        // Like isPlace but not negative, so a radius or length of 0 passes and -0.5 fails.
        bool isSize( float value )
        {
            return std::isfinite( value ) && value >= 0.0f && value <= MaxColliderExtent;
        }
        bool isPlace( const Vector3& value )
        {
            return isPlace( value.x ) && isPlace( value.y ) && isPlace( value.z );
        }
    }  // namespace

    bool isColliderRecordSound( const void* pRecord )
    {
        const ColliderData* pBase = static_cast< const ColliderData* >( pRecord );
        // Every type's offset is checked, the voxel world's included, before any per-shape field
        // is read.
        if( !isPlace( pBase->offset ) )
        {
            return false;
        }
        switch( pBase->type )
        {
        case ColliderData::SignatureCrc:
            // The voxel world record has no numeric field besides the offset.
            return true;
        case SphereColliderData::SignatureCrc:
            return isSize( static_cast< const SphereColliderData* >( pBase )->radius );
        case SlicedSphereColliderData::SignatureCrc: {
            const auto* pSphere = static_cast< const SlicedSphereColliderData* >( pBase );
            return isSize( pSphere->radius ) && isPlace( pSphere->relativeSliceY );
        }
        case CapsuleColliderData::SignatureCrc: {
            const auto* pCapsule = static_cast< const CapsuleColliderData* >( pBase );
            return isSize( pCapsule->length ) && isSize( pCapsule->radius ) && isPlace( pCapsule->upVector );
        }
        case CylinderColliderData::SignatureCrc: {
            const auto* pCylinder = static_cast< const CylinderColliderData* >( pBase );
            return isSize( pCylinder->height ) && isSize( pCylinder->radius );
        }
        case CakeColliderData::SignatureCrc: {
            const auto* pCake = static_cast< const CakeColliderData* >( pBase );
            // The angle only needs to be finite and within ±1024 to pass.
            return isSize( pCake->height ) && isSize( pCake->radius ) && isPlace( pCake->angle );
        }
        case ConeColliderData::SignatureCrc: {
            const auto* pCone = static_cast< const ConeColliderData* >( pBase );
            return isSize( pCone->length ) && isSize( pCone->radius );
        }
        case AABBColliderData::SignatureCrc: {
            const auto* pBox = static_cast< const AABBColliderData* >( pBase );
            // Each corner is checked on its own; min and max are not compared with each other.
            return isPlace( pBox->min ) && isPlace( pBox->max );
        }
        case RayColliderData::SignatureCrc:
            // Only the range of the direction is checked, not its length.
            return isPlace( static_cast< const RayColliderData* >( pBase )->direction );
        case SegmentColliderData::SignatureCrc: {
            const auto* pSegment = static_cast< const SegmentColliderData* >( pBase );
            return isPlace( pSegment->direction ) && isSize( pSegment->length );
        }
        default:
            return false;
        }
    }

    // The cylinder CRC has a size and a soundness rule but no case here, so it answers
    // ColliderShape_None.
    ColliderShape getColliderShape( uint32_t type )
    {
        switch( type )
        {
        case AABBColliderData::SignatureCrc:
            return ColliderShape_Aabb;
        case CakeColliderData::SignatureCrc:
            return ColliderShape_Cake;
        case CapsuleColliderData::SignatureCrc:
            return ColliderShape_Capsule;
        case ConeColliderData::SignatureCrc:
            return ColliderShape_Cone;
        case RayColliderData::SignatureCrc:
            return ColliderShape_Ray;
        case SegmentColliderData::SignatureCrc:
            return ColliderShape_Segment;
        case SlicedSphereColliderData::SignatureCrc:
            return ColliderShape_SlicedSphere;
        case SphereColliderData::SignatureCrc:
            return ColliderShape_Sphere;
        case ColliderData::SignatureCrc:
            return ColliderShape_VoxelWorld;
        default:
            return ColliderShape_None;
        }
    }
}  // namespace quor
