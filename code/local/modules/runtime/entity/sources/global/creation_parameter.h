#pragma once

#include "entity/sources/global/component_value_coding.h"

#include "dataschema/sources/global/reflection_builders.h"

#include <cstdint>

namespace quor
{
    enum CreationParameterField : uint32_t
    {
        CreationParameterField_Position = 0,
        CreationParameterField_Orientation = 1,
        CreationParameterField_SpawnerId = 2,
        CreationParameterField_TargetId = 3,
        CreationParameterField_ItemIndex = 4,
        CreationParameterField_StackSizeOrPideId = 5,
        CreationParameterField_BlockType = 6,
        CreationParameterField_SpawnerImpactId = 7,
        CreationParameterField_Affiliation = 8,
        CreationParameterField_ClusterId = 9,
        CreationParameterField_IslandId = 10,
        CreationParameterField_Age = 11,
        CreationParameterField_SceneGroupMask = 12,
        CreationParameterField_IslandLevel = 13,
        CreationParameterField_IslandArea = 14,
        CreationParameterField_EntityPoolId = 15,
        CreationParameterField_ProjectileSpeed = 16,
        CreationParameterField_ProjectileYawAngleOffset = 17,
        CreationParameterField_ProjectilePitchAngleOffset = 18,
        CreationParameterField_TargetPos = 19,
        CreationParameterField_IsSpawnedByWorldEvent = 20,
        CreationParameterField_DisableCulling = 21,
        CreationParameterField_SceneId = 22,
        CreationParameterField_Count = 23,
    };

    // Bytes of the value the server's own code gives each field (the content's configuration gives the same types):
    // a component's slot for a field is at least this wide, so every value the server makes fits its slot.
    constexpr uint32_t getCreationParameterValueSize( uint32_t field )
    {
        switch( field )
        {
            case CreationParameterField_Position:
            case CreationParameterField_Orientation:
            case CreationParameterField_TargetPos:
                return 16u;
            case CreationParameterField_SpawnerId:
            case CreationParameterField_TargetId:
            case CreationParameterField_ItemIndex:
            case CreationParameterField_StackSizeOrPideId:
                return 2u;
            case CreationParameterField_BlockType:
            case CreationParameterField_Affiliation:
            case CreationParameterField_ClusterId:
            case CreationParameterField_IslandId:
            case CreationParameterField_SceneGroupMask:
            case CreationParameterField_IsSpawnedByWorldEvent:
            case CreationParameterField_DisableCulling:
                return 1u;
            default:
                return 4u;
        }
    }

    enum CreationParameterPayload : uint32_t
    {
        CreationParameterPayload_Size = 52,         // bytes
        CreationParameterPayload_MaxParameter = 32,  // bits of the mask
    };

    struct EntityCreationParameterInfo
    {
        uint32_t valueType;         // ComponentValueType
        uint32_t quantizationType;  // ComponentQuantizationType
        uint32_t bitCount;
    };

    // Content: how many bits each field takes and how it is coded.
    struct EntityCreationParameterConfig
    {
        uint32_t validFields;
        ds::DynamicArray< const EntityCreationParameterInfo > infos;
    };

    // The five-entry configuration used where no island configuration is at hand.
    const EntityCreationParameterConfig* getDefaultCreationParameterConfig();

    // The present fields, bit-packed in field order with the widths of the configuration.
    struct CreationParameter
    {
        static constexpr uint32_t SignatureCrc = 0xe187a887u;
        static constexpr uint32_t PayloadBits = CreationParameterPayload_Size * 8u;

        uint32_t creationMask;  // CreationParameterMask: bit k set when field k is present
        uint8_t payload[ CreationParameterPayload_Size ];
        uint16_t size;  // payload bytes in use

        // Fields are set once each, in ascending order; another order ends the process. A field the configuration
        // does not describe, or that does not fit into the payload, is traced and left absent.
        static void setUint8( CreationParameter* pParameter, uint32_t field, uint8_t value,
                              const EntityCreationParameterConfig* pConfig );
        static void setUint16( CreationParameter* pParameter, uint32_t field, uint16_t value,
                               const EntityCreationParameterConfig* pConfig );
        static void setUint32( CreationParameter* pParameter, uint32_t field, uint32_t value,
                               const EntityCreationParameterConfig* pConfig );
        static void setSint8( CreationParameter* pParameter, uint32_t field, int8_t value,
                              const EntityCreationParameterConfig* pConfig );
        static void setSint16( CreationParameter* pParameter, uint32_t field, int16_t value,
                               const EntityCreationParameterConfig* pConfig );
        static void setSint32( CreationParameter* pParameter, uint32_t field, int32_t value,
                               const EntityCreationParameterConfig* pConfig );
        static void setFloat( CreationParameter* pParameter, uint32_t field, float value,
                              const EntityCreationParameterConfig* pConfig );
        static void setBool( CreationParameter* pParameter, uint32_t field, bool value,
                             const EntityCreationParameterConfig* pConfig );
        static void setVector3( CreationParameter* pParameter, uint32_t field, const Vector3& value,
                                const EntityCreationParameterConfig* pConfig );
        static void setQuaternion( CreationParameter* pParameter, uint32_t field, const Quaternion& value,
                                   const EntityCreationParameterConfig* pConfig );
        static void setItemIndex( CreationParameter* pParameter, uint32_t field, uint16_t itemIndex,
                                  const EntityCreationParameterConfig* pConfig );

        // False when the field is absent (the destination is then untouched); otherwise decodes it.
        static bool readField( ValueImage destination, uint32_t field, const CreationParameter* pParameter,
                               const EntityCreationParameterConfig* pConfig );

        // Bit offset of the field: the bit counts of the present fields below it.
        static uint32_t getFieldOffset( const CreationParameter* pParameter, uint32_t field,
                                        const EntityCreationParameterConfig* pConfig );
        // What makes an entity again where it stands: Position and Orientation (the first two fields) hold the given
        // transform, every later field keeps its value. False, with *pOut untouched, when the configuration lacks
        // the two fields or the result would not fit into the payload.
        static bool withTransform( CreationParameter* pOut, const CreationParameter& parameter,
                                   const Vector3& position, const Quaternion& orientation,
                                   const EntityCreationParameterConfig* pConfig );
    };
    static_assert( sizeof( CreationParameter ) == 60u );
    static_assert( offsetof( CreationParameter, payload ) == 4u && offsetof( CreationParameter, size ) == 56u );

    // Save keys: the field's name in saved entities, and the CRC-32 of the lower-cased key.
    struct CreationParameterSaveKey
    {
        const char* pKey;
        uint32_t lowerCaseCrc;
    };
    const CreationParameterSaveKey* getCreationParameterSaveKeys();  // CreationParameterField_Count entries

    // CreationParameterField_Count when no save key has the lower-case CRC.
    uint32_t getCreationParameterFieldIndex( uint32_t nameHash );
    // None for an index without key.
    const char* getCreationParameterFieldName( uint32_t field );

    // The binding descriptor through which a field is coded: {valueType, {quantizationType, bitCount, shift 0}}.
    BindingDescriptor makeCreationParameterDescriptor( const EntityCreationParameterInfo& info );
}
