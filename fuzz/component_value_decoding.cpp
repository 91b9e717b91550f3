// Decodes component values from received bits: the first six bytes choose a descriptor (value type, quantization,
// bit count, shift, blob size, place in the image), the rest is the packed state. Every value is read until the
// bits run out, and the image is coded again, so both directions run over whatever the bits held.
#include "entity/sources/global/component_value_coding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    if( size < 6u )
    {
        return 0;
    }
    // Only the value types that have a bit form: the others end the process by design and never come from the wire.
    static constexpr uint32_t CodedTypes[ 8 ] = { ComponentValueType_Uint8,   ComponentValueType_Uint16,
                                                  ComponentValueType_Uint32,  ComponentValueType_Float,
                                                  ComponentValueType_Vector3, ComponentValueType_Bool,
                                                  ComponentValueType_Quaternion, ComponentValueType_Blob };
    BindingDescriptor descriptor{};
    descriptor.type = CodedTypes[ pData[ 0 ] & 7u ];
    descriptor.quantization.type = pData[ 1 ] % ComponentQuantizationType_Count;
    descriptor.quantization.bitCount = pData[ 2 ];
    descriptor.quantization.shift = uint16_t( pData[ 3 ] % 72u );
    descriptor.blobSize = uint16_t( pData[ 4 ] % 80u );
    descriptor.bufferOffset = uint16_t( pData[ 5 ] % 96u );

    alignas( 16 ) uint8_t image[ 96 ];
    memset( image, 0, sizeof( image ) );
    const Vector3 reference = { 10.0f, -20.0f, 30.0f, 0.0f };

    BitReadStream reader;
    reader.open( pData + 6, size - 6u );
    // A bit count of 0 reads nothing, so the loop is bounded by a step limit as well as by the bits.
    for( uint32_t step = 0u; step < 4096u && !reader.hasOverflow(); ++step )
    {
        ComponentQuantization::read( ValueImage{ image, sizeof( image ) }, &reader, descriptor, reference );
        if( reader.getRemainingBits() == 0u )
        {
            break;
        }
    }

    uint8_t packed[ 64 ];
    BitWriteStream writer;
    writer.open( packed, sizeof( packed ) );
    ComponentInterpolation( &writer, ValueImage{ image, sizeof( image ) }, descriptor, reference );
    return 0;
}
