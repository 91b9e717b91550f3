/*
 * Gives the prop tests one creation-parameter configuration, built on the first call and returned
 * by reference for the rest of the run. The static table holds fourteen entries of value type,
 * quantization and bit width. The config's leading value, 0x3fff, has exactly fourteen low bits
 * set.
 */
#pragma once

// What the prop tests share: a creation-parameter configuration with every field the generator writes, at plain
// widths.

#include "entity/sources/global/component_value_coding.h"
#include "entity/sources/global/creation_parameter.h"

namespace quor::test
{
    inline const EntityCreationParameterConfig& getPropCreationParameterConfig()
    {
        static const EntityCreationParameterInfo s_infos[ 14 ] = {
            { ComponentValueType_Vector3, ComponentQuantizationType_None, 96u },
            { ComponentValueType_Quaternion, ComponentQuantizationType_None, 128u },
            { ComponentValueType_Uint16, 0u, 16u }, { ComponentValueType_Uint16, 0u, 16u },
            { ComponentValueType_Uint16, 0u, 16u }, { ComponentValueType_Uint16, 0u, 16u },
            { ComponentValueType_Uint8, 0u, 8u },   { ComponentValueType_Uint32, 0u, 24u },
            { ComponentValueType_Uint8, 0u, 3u },   { ComponentValueType_Uint8, 0u, 8u },
            { ComponentValueType_Uint8, 0u, 8u },   { ComponentValueType_Float, 0u, 32u },
            { ComponentValueType_Uint8, 0u, 8u },   { ComponentValueType_Float, 0u, 32u },
        };
        // The count 14 here must match the array length above, because the span is built from the
        // pointer and this count.
        static const EntityCreationParameterConfig s_config = { 0x3fffu, { s_infos, 14u } };
        return s_config;
    }
}  // namespace quor::test
