/*
 * Registers the reflection records that game data uses to name and lay out collider records: the
 * flag word, the ColliderMask enum by its names, each shape record with its members, and
 * ColliderArray. Each struct record carries its type's SignatureCrc, which collision_component.cpp
 * matches against a record's type field to choose the shape to cast to. Shape records name a base
 * record, forming chains from ColliderData down to Sphere then SlicedSphere, Cylinder then Cake,
 * and Ray then Segment. The declarations are ordered so that each base comes before every record
 * that names it.
 */
#pragma once

// The reflection records of the shape records, with the identities game data names them by.

#include "collision/sources/global/collider_data.h"

#include "dataschema/sources/global/reflection_declaration.h"
#include "eventsystem/sources/global/event_data_reflection.h"

namespace quor
{
    // ColliderFlags is reflected as a plain uint32, so data holds it as a number rather than as
    // named enum values.
    QUOR_REFLECT_TYPEDEF( ColliderFlags, &ReflectionType_uint32 );
    // Each string is the name content uses for that mask value, and the enum's own signatureCrc
    // identifies the enum type in data.
    QUOR_REFLECT_ENUM_WITH( ColliderMask, QUOR_ENUM_OPTIONS(.signatureCrc = ColliderMaskSignatureCrc ),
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
    // flags, offset and type are the members every shape record below inherits through its base
    // chain.
    QUOR_REFLECT_STRUCT_WITH( ColliderData, QUOR_STRUCT_OPTIONS(.signatureCrc = ColliderData::SignatureCrc ),
                              QUOR_MEMBER( flags ), QUOR_MEMBER( offset ), QUOR_MEMBER( type ) );
    // A sphere adds only radius to the common collider members.
    QUOR_REFLECT_STRUCT_WITH( SphereColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = SphereColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( radius ) );
    // Based on SphereColliderData, so a sliced sphere is reflected as the sphere's members plus
    // relativeSliceY.
    QUOR_REFLECT_STRUCT_WITH( SlicedSphereColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = SlicedSphereColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< SphereColliderData >() ),
                              QUOR_MEMBER( relativeSliceY ) );
    // The capsule is based directly on ColliderData, so its radius is its own member and is not
    // the sphere's.
    QUOR_REFLECT_STRUCT_WITH( CapsuleColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = CapsuleColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( length ), QUOR_MEMBER( radius ), QUOR_MEMBER( upVector ),
                              QUOR_MEMBER( isMovingSphere ) );
    // The cylinder is reflected here even though collider_slot.h maps it to no shape test.
    QUOR_REFLECT_STRUCT_WITH( CylinderColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = CylinderColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( height ), QUOR_MEMBER( radius ) );
    // Based on CylinderColliderData, so a cake carries height and radius and adds angle.
    QUOR_REFLECT_STRUCT_WITH( CakeColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = CakeColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< CylinderColliderData >() ),
                              QUOR_MEMBER( angle ) );
    QUOR_REFLECT_STRUCT_WITH( ConeColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = ConeColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( length ), QUOR_MEMBER( radius ) );
    // The box is given by its min and max corners.
    QUOR_REFLECT_STRUCT_WITH( AABBColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = AABBColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( min ), QUOR_MEMBER( max ) );
    // A ray has only a direction besides the common members; SegmentColliderData extends it.
    QUOR_REFLECT_STRUCT_WITH( RayColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = RayColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< ColliderData >() ),
                              QUOR_MEMBER( direction ) );
    // A segment is a ray plus length, and a record that omits length takes the default values
    // listed in QUOR_MEMBER_WITH.
    QUOR_REFLECT_STRUCT_WITH( SegmentColliderData,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = SegmentColliderData::SignatureCrc,
                                                  .pBaseType = getReflectionType< RayColliderData >() ),
                              QUOR_MEMBER_WITH( length, ReflectionMemberFlag_HasDefault, 1.0f, 0.0f, 0.0f ) );
    // The container that CollisionComponent::InitData embeds; getColliderArrayEntry reads its
    // entries by index.
    QUOR_REFLECT_STRUCT_WITH( ColliderArray, QUOR_STRUCT_OPTIONS(.signatureCrc = ColliderArray::SignatureCrc ),
                              QUOR_MEMBER( list ), QUOR_MEMBER( offsets ) );
}  // namespace quor
