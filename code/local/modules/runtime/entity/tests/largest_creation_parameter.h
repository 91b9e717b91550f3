/*
 * Builds a creation-parameter layout of 23 fields that together take 416 bits (52 bytes), a
 * parameter that sets every one of those fields, and a check that compares two parameters field by
 * field. The config is a function-local static, so every caller shares one instance and the
 * pointer handed to the setters and readers stays valid. The setters and the comparison both go
 * through that same config, which fixes each field's value type, quantization and bit width.
 */
#pragma once

#include "entity/sources/global/creation_parameter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor::test
{
    // A configuration of all 23 fields that fills the 416 bits of the payload exactly.
    inline const EntityCreationParameterConfig& getLargestCreationParameterConfig()
    {
        // The widths in order add up as 96 + 49 + 4×16 + 8 + 24 + 3 + 8 + 8 + 10 + 8 + 32 + 4 + 20
        // + 9 + 9 + 9 + 51 + 1 + 1 + 2 = 416. Each entry's position is its field index, which the
        // setters below and the SpawnerId/TargetId skip rely on.
        static const EntityCreationParameterInfo s_infos[ CreationParameterField_Count ] = {
            { ComponentValueType_Vector3, ComponentQuantizationType_Position, 96u },
            { ComponentValueType_Quaternion, ComponentQuantizationType_QuaternionNormalized, 49u },
            { ComponentValueType_Uint16, 0u, 16u }, { ComponentValueType_Uint16, 0u, 16u },
            { ComponentValueType_Uint16, 0u, 16u }, { ComponentValueType_Uint16, 0u, 16u },
            { ComponentValueType_Uint8, 0u, 8u },   { ComponentValueType_Uint32, 0u, 24u },
            { ComponentValueType_Uint8, 0u, 3u },   { ComponentValueType_Uint8, 0u, 8u },
            { ComponentValueType_Uint8, 0u, 8u },   { ComponentValueType_Float, ComponentQuantizationType_Percentage, 10u },
            { ComponentValueType_Uint8, 0u, 8u },   { ComponentValueType_Float, 0u, 32u },
            { ComponentValueType_Uint8, 0u, 4u },   { ComponentValueType_Uint32, 0u, 20u },
            { ComponentValueType_Float, ComponentQuantizationType_Percentage, 9u },
            { ComponentValueType_Float, ComponentQuantizationType_Angle, 9u },
            { ComponentValueType_Float, ComponentQuantizationType_Angle, 9u },
            { ComponentValueType_Vector3, ComponentQuantizationType_RelativePos, 51u },
            { ComponentValueType_Bool, 0u, 1u },   { ComponentValueType_Bool, 0u, 1u },
            { ComponentValueType_Uint8, 0u, 2u } };
        // 0x7fffff has its 23 low bits set, one per entry, so every field is enabled in this
        // config.
        static const EntityCreationParameterConfig s_config = { 0x7fffffu, { s_infos, CreationParameterField_Count } };
        return s_config;
    }

    // Every field present, with values that use their bits.
    inline CreationParameter makeLargestCreationParameter()
    {
        const EntityCreationParameterConfig* pConfig = &getLargestCreationParameterConfig();
        CreationParameter parameter{};
        CreationParameter::setVector3( &parameter, 0u, Vector3{ 1.5f, -2.25f, 300.0f, 0.0f }, pConfig );
        // 0.6² + 0.8² = 1, so this is a unit quaternion, which suits field 1's normalized
        // quantization.
        CreationParameter::setQuaternion( &parameter, 1u, Quaternion{ 0.0f, 0.0f, 0.6f, 0.8f }, pConfig );
        CreationParameter::setUint16( &parameter, 2u, 4321u, pConfig );
        CreationParameter::setUint16( &parameter, 3u, 17u, pConfig );
        // Field 4 is a 16-bit Uint16 entry written through the item-index setter; the binding test
        // later finds this 999 in the mover's item index.
        CreationParameter::setItemIndex( &parameter, 4u, 999u, pConfig );
        CreationParameter::setUint16( &parameter, 5u, 65535u, pConfig );
        CreationParameter::setUint8( &parameter, 6u, 200u, pConfig );
        // 0xabcdef needs exactly the 24 bits that field 7 is given.
        CreationParameter::setUint32( &parameter, 7u, 0xabcdefu, pConfig );
        // 5 fits field 8's 3 bits, whose range is 0 to 7.
        CreationParameter::setUint8( &parameter, 8u, 5u, pConfig );
        CreationParameter::setUint8( &parameter, 9u, 12u, pConfig );
        CreationParameter::setUint8( &parameter, 10u, 34u, pConfig );
        CreationParameter::setFloat( &parameter, 11u, 0.5f, pConfig );
        CreationParameter::setUint8( &parameter, 12u, 0xa5u, pConfig );
        CreationParameter::setFloat( &parameter, 13u, 17.25f, pConfig );
        CreationParameter::setUint8( &parameter, 14u, 9u, pConfig );
        // 123456 is below 2^20 = 1048576, so it fits field 15's 20 bits.
        CreationParameter::setUint32( &parameter, 15u, 123456u, pConfig );
        CreationParameter::setFloat( &parameter, 16u, 0.25f, pConfig );
        CreationParameter::setFloat( &parameter, 17u, 0.0f, pConfig );
        CreationParameter::setFloat( &parameter, 18u, 1.0f, pConfig );
        CreationParameter::setVector3( &parameter, 19u, Vector3{ 10.0f, -150.0f, 0.25f, 0.0f }, pConfig );
        CreationParameter::setBool( &parameter, 20u, true, pConfig );
        CreationParameter::setBool( &parameter, 21u, false, pConfig );
        // 3 is the largest value that field 22's 2 bits can hold, just as 65535 is the top of
        // field 5's 16 bits.
        CreationParameter::setUint8( &parameter, 22u, 3u, pConfig );
        return parameter;
    }

    // Every field but the never saved SpawnerId and TargetId decodes to the same value in both.
    inline void expectSavedFieldsEqual( const CreationParameter& original, const CreationParameter& loaded )
    {
        const EntityCreationParameterConfig* pConfig = &getLargestCreationParameterConfig();
        for( uint32_t field = 0u; field < CreationParameterField_Count; ++field )
        {
            if( field == CreationParameterField_SpawnerId || field == CreationParameterField_TargetId )
            {
                continue;
            }
            // Both buffers start zeroed and are 16 bytes, enough for a four-float vector or
            // quaternion. Bytes that a smaller field does not write therefore compare equal, and
            // memcmp sees only the decoded value.
            uint8_t before[ 16 ] = {};
            uint8_t after[ 16 ] = {};
            // ASSERT_TRUE in this void helper returns from the helper on failure, which skips the
            // remaining fields.
            ASSERT_TRUE( CreationParameter::readField( ValueImage{ before, 16u }, field, &original, pConfig ) );
            ASSERT_TRUE( CreationParameter::readField( ValueImage{ after, 16u }, field, &loaded, pConfig ) );
            // Both sides are decoded from stored bits, so any quantization loss is the same on
            // each and exact byte equality holds. Streaming the field index names the field that
            // differs.
            EXPECT_EQ( memcmp( before, after, 16u ), 0 ) << field;
        }
    }
}
