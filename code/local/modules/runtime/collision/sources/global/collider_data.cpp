#include "collision/sources/global/collider_data.h"

#include "collision/sources/global/collider_data_reflection.h"
#include "collision/sources/global/collider_slot.h"

namespace quor
{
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
        if( index >= array.list.count || index >= array.offsets.count || array.list.pData == nullptr ||
            array.offsets.pData == nullptr )
        {
            return nullptr;
        }
        const uint32_t offset = array.offsets.pData[ index ];
        // Records sit at their alignment; content whose offsets do not is refused, not read askew.
        if( offset % alignof( ColliderData ) != 0u )
        {
            return nullptr;
        }
        const ColliderData* pRecord = reinterpret_cast< const ColliderData* >(
            reinterpret_cast< const uint8_t* >( array.list.pData ) + offset );
        return getColliderDataSize( pRecord->type ) != 0u ? pRecord : nullptr;
    }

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
