/*
 * Color and Angle become typedef records over the uint32 and float primitives, and the bounding
 * shapes become plain struct records. The two color structs add a content type and per-channel
 * limits that tools read.
 */
#pragma once

#include "dataschema/sources/global/reflection_declaration.h"
#include "math/sources/global/math_types.h"

// Reflection records of the math module's types that are not primitives.

namespace quor
{
    // The content type goes into the top byte of the record's flags, telling tools to show this
    // uint32 as an RGB color; the value's layout stays that of uint32.
    QUOR_REFLECT_TYPEDEF_WITH( Color, &ReflectionType_uint32,
                               QUOR_TYPEDEF_OPTIONS( .contentType = DataSchemaContentType_RgbColor ) );
    QUOR_REFLECT_TYPEDEF( Angle, &ReflectionType_float );

    QUOR_REFLECT_STRUCT( AxisAlignedBox, QUOR_MEMBER( min ), QUOR_MEMBER( max ) );
    QUOR_REFLECT_STRUCT( Sphere, QUOR_MEMBER( center ), QUOR_MEMBER( radius ) );
    QUOR_REFLECT_STRUCT( BoundingRect, QUOR_MEMBER( size ), QUOR_MEMBER( offset ) );

    namespace reflectiondetail
    {
        // All three flags are set because makeReflectionMember zeroes any default, minimum or
        // maximum whose flag is absent.
        constexpr uint32_t LimitFlags =
            ReflectionMemberFlag_HasDefault | ReflectionMemberFlag_HasMinimum | ReflectionMemberFlag_HasMaximum;
    }

    QUOR_REFLECT_STRUCT_WITH( ColorRgb, QUOR_STRUCT_OPTIONS( .contentType = DataSchemaContentType_RgbColor ),
                              QUOR_MEMBER_WITH( red, reflectiondetail::LimitFlags, 0.0f, 0.0f, 1.0f ),
                              QUOR_MEMBER_WITH( green, reflectiondetail::LimitFlags, 0.0f, 0.0f, 1.0f ),
                              QUOR_MEMBER_WITH( blue, reflectiondetail::LimitFlags, 0.0f, 0.0f, 1.0f ) );
    // These limits only describe the data for tools; reading and writing values does not clamp a
    // channel or the intensity to them.
    QUOR_REFLECT_STRUCT_WITH( HdrColorRgb, QUOR_STRUCT_OPTIONS( .contentType = DataSchemaContentType_HdrRgbColor ),
                              QUOR_MEMBER_WITH( red, reflectiondetail::LimitFlags, 1.0f, -10.0f, 100.0f ),
                              QUOR_MEMBER_WITH( green, reflectiondetail::LimitFlags, 1.0f, -10.0f, 100.0f ),
                              QUOR_MEMBER_WITH( blue, reflectiondetail::LimitFlags, 1.0f, -10.0f, 100.0f ),
                              QUOR_MEMBER_WITH( intensity, reflectiondetail::LimitFlags, 1.0f, -10.0f, 100.0f ) );
}
