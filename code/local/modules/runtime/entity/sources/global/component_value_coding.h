#pragma once

#include "base/sources/global/bit_read_write_stream.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    enum ComponentValueType : uint32_t
    {
        ComponentValueType_Uint8 = 0,
        ComponentValueType_Uint16 = 1,
        ComponentValueType_Uint32 = 2,
        ComponentValueType_Sint8 = 3,
        ComponentValueType_Sint16 = 4,
        ComponentValueType_Sint32 = 5,
        ComponentValueType_Float = 6,
        ComponentValueType_Vector3 = 7,
        ComponentValueType_Bool = 8,
        ComponentValueType_Quaternion = 9,
        ComponentValueType_Matrix44 = 10,
        ComponentValueType_Blob = 11,
        ComponentValueType_Array = 12,
        ComponentValueType_Count = 13,
    };

    enum ComponentQuantizationType : uint32_t
    {
        ComponentQuantizationType_None = 0,
        ComponentQuantizationType_Angle = 1,
        ComponentQuantizationType_Position = 2,
        ComponentQuantizationType_RelativePos = 3,
        ComponentQuantizationType_Percentage = 4,
        ComponentQuantizationType_Quaternion = 5,
        ComponentQuantizationType_QuaternionNormalized = 6,
        ComponentQuantizationType_Count = 7,
    };

    enum ComponentInterpolationType : uint32_t
    {
        ComponentInterpolationType_None = 0,
        ComponentInterpolationType_Linear = 1,
        ComponentInterpolationType_Angle = 2,
    };

    using ComponentInterpolationIndex = uint8_t;
    constexpr ComponentInterpolationIndex InvalidInterpolationIndex = 255u;

    struct ComponentQuantizationInfo
    {
        uint32_t type;  // ComponentQuantizationType
        uint16_t bitCount;
        uint16_t shift;
    };

    // The place and coding of one replicated value in a transport buffer image.
    struct BindingDescriptor
    {
        uint32_t type;  // ComponentValueType
        ComponentQuantizationInfo quantization;
        uint32_t interpolationType;  // ComponentInterpolationType
        uint16_t bufferOffset;
        uint16_t blobSize;
        ComponentInterpolationIndex interpolationIndex;
        const char* pSocketName;

        // Bits of the value in a packed state; value types without a bit form end the process.
        uint32_t getBitCount() const;
    };

    // A transport buffer image or any other block that values are coded from and into.
    struct ValueImage
    {
        void* pData;
        uint64_t size;
    };

    // Bytes a value of the type takes in an image (Blob: blobSize); 0 for Array and values beyond the enum.
    uint32_t getComponentValueSize( uint32_t valueType, uint16_t blobSize );

    // Writes the value at image + bufferOffset; answers the bits written. A value that does not lie inside the image
    // writes nothing and sets the writer's overflow flag.
    uint32_t ComponentInterpolation( BitWriteStream* pWriter, ValueImage image, const BindingDescriptor& descriptor,
                                     const Vector3& referencePosition );

    namespace ComponentQuantization
    {
        // Reads one value into image + bufferOffset; answers the bits read. A value that does not lie inside the
        // image reads nothing, leaves the image alone and sets the reader's overflow flag.
        uint32_t read( ValueImage image, BitReadStream* pReader, const BindingDescriptor& descriptor,
                       const Vector3& referencePosition );
    }

    // The 17-bit code of a coordinate difference: bit 16 set for fixed point in quarters, else a half float.
    uint32_t quantizeRelativeCoordinate( float difference );
    float dequantizeRelativeCoordinate( uint32_t code );

    // The Float rules alone: code from a value, value from a code.
    uint32_t quantizeFloat( float value, const ComponentQuantizationInfo& info );
    float dequantizeFloat( uint32_t code, const ComponentQuantizationInfo& info );

    inline uint8_t applyQuantizationShift( uint8_t value, uint16_t shift ) { return uint8_t( value << shift ); }
    inline uint16_t applyQuantizationShift( uint16_t value, uint16_t shift ) { return uint16_t( value << shift ); }
    inline uint32_t applyQuantizationShift( uint32_t value, uint16_t shift )
    {
        return shift < 32u ? value << shift : 0u;
    }
}
