/*
 * Codes one replicated component value between a block of bytes and a bit stream.
 * ComponentInterpolation is the writer and ComponentQuantization::read is the reader. Both take
 * the same BindingDescriptor, refuse a value that lies outside the image, then switch on the value
 * type and quantization, so the two sides produce and consume the same bit layout and answer the
 * same bit count. Multi-bit fields go through writeInPieces and readInPieces, which split values
 * into 8-bit pieces from the top. RelativePos vectors are coded as differences, so the writer and
 * the reader must be handed the same reference position.
 */
#include "entity/sources/global/component_value_coding.h"

#include "entity/sources/global/component_types.h"

#include "base/sources/global/half_float.h"
#include "math/sources/global/rotation.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Values go out in pieces of 8 bits from the top and the rest last, each piece checked on its own, so a
        // value is cut off where the writer runs full.
        [[gnu::noinline]] void writeEachPiece( BitWriteStream* pWriter, uint64_t value, uint32_t bitCount )
        {
            // Example for bitCount 17: the loop writes bits 16..9, then bits 8..1, and the final
            // write below carries bit 0 alone.
            uint32_t left = bitCount;
            while( left > 8u )
            {
                left -= 8u;
                // The guard keeps a shift of 64 or more, which C++ leaves undefined, from being
                // evaluated; such a piece is written as zero.
                pWriter->writeBits( left < 64u ? ( value >> left ) & 0xffu : 0u, 8u );
            }
            // left is at most 8 here, so the 32-bit mask cannot overflow. With bitCount 0 this
            // writes zero bits.
            pWriter->writeBits( value & ( ( 1u << left ) - 1u ), left );
        }

        // With room for the whole value the pieces are one write of the same bits: the common case, and a state
        // write's main cost, kept small enough to inline.
        [[gnu::always_inline]] inline void writeInPieces( BitWriteStream* pWriter, uint64_t value, uint32_t bitCount )
        {
            // The single write is taken only when the stream accepts that many bits at once, has
            // room for all of them and has not overflowed. Every other case falls through to the
            // piecewise path.
            if( bitCount <= BitWriteStream::MaxBitsPerWrite && pWriter->getRemainingBits() >= bitCount &&
                !pWriter->hasOverflow() ) [[likely]]
            {
                // The mask drops value bits above bitCount. For bitCount 64 the value is passed
                // whole, because a 64-bit shift would be undefined.
                pWriter->writeBits( bitCount < 64u ? value & ( ( uint64_t( 1u ) << bitCount ) - 1u ) : value, bitCount );
                return;
            }
            writeEachPiece( pWriter, value, bitCount );
        }

        uint64_t readInPieces( BitReadStream* pReader, uint32_t bitCount )
        {
            uint32_t left = bitCount;
            uint64_t value = 0u;
            // The reader mirrors writeEachPiece: each 8-bit piece is shifted in from the top, and
            // the last read supplies the remaining 1 to 8 bits.
            while( left > 8u )
            {
                left -= 8u;
                value = ( value << 8u ) | pReader->readBits( 8u );
            }
            return ( value << left ) | pReader->readBits( left );
        }

        // Shifts of 64 or more answer 0 instead of being undefined, so any quantization shift is
        // accepted.
        uint64_t shiftRight( uint64_t value, uint16_t shift ) { return shift < 64u ? value >> shift : 0u; }
        uint64_t shiftLeft( uint64_t value, uint16_t shift ) { return shift < 64u ? value << shift : 0u; }

        uint32_t floatBits( float value )
        {
            uint32_t bits = 0u;
            // memcpy reinterprets the float's bits without breaking aliasing rules. bitsToFloat
            // below is the exact inverse.
            memcpy( &bits, &value, sizeof( bits ) );
            return bits;
        }

        float bitsToFloat( uint32_t bits )
        {
            float value = 0.0f;
            memcpy( &value, &bits, sizeof( value ) );
            return value;
        }

        uint16_t toHalf( float value )
        {
            uint16_t half = 0u;
            convertFloatToHalf( &half, value );
            return half;
        }

        float fromHalf( uint16_t half )
        {
            float value = 0.0f;
            convertHalfToFloat( &value, half );
            return value;
        }

        // Truncation into the integer range without undefined conversions: NaN gives 0, values outside the range
        // their nearest end.
        int64_t truncateToInt64( float value )
        {
            if( std::isnan( value ) )
            {
                return 0;
            }
            // The literal rounds to 2^63 as a float, which is the first magnitude whose conversion
            // to int64_t would be undefined.
            if( value >= 9.2233720e18f )
            {
                return INT64_MAX;
            }
            if( value <= -9.2233720e18f )
            {
                return INT64_MIN;
            }
            return int64_t( value );
        }

        [[noreturn]] void failValueType( uint32_t valueType )
        {
            componentSystemFatal( "component value type without a bit form", valueType );
        }

        // Both coders start here: a type without a bit form ends the process, a value outside the image is refused.
        bool isCodedValueInsideImage( const ValueImage& image, const BindingDescriptor& descriptor, uint32_t valueSize )
        {
            switch( descriptor.type )
            {
                case ComponentValueType_Uint8:
                case ComponentValueType_Uint16:
                case ComponentValueType_Uint32:
                case ComponentValueType_Float:
                case ComponentValueType_Vector3:
                case ComponentValueType_Bool:
                case ComponentValueType_Quaternion:
                case ComponentValueType_Blob:
                    break;
                default:
                    failValueType( descriptor.type );
            }
            // Example: bufferOffset 60 with a Vector3 of 16 bytes needs 76 bytes, so an image of
            // 72 bytes is refused. A null image is always refused. The sum is formed in 64 bits,
            // so it cannot wrap.
            return image.pData != nullptr && uint64_t( descriptor.bufferOffset ) + valueSize <= image.size;
        }

        // A zero-length rotation has no direction; it goes out as the identity rather than as NaNs.
        Quaternion normalizeForCoding( const Quaternion& q )
        {
            const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
            // isZeroFloat decides what counts as zero length. Any other length is divided out, so
            // the written x, y and z are those of a unit quaternion.
            if( isZeroFloat( lengthSquared ) )
            {
                return Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            }
            const float length = std::sqrt( lengthSquared );
            return Quaternion{ q.x / length, q.y / length, q.z / length, q.w / length };
        }
    }

    // Vector3 takes 16 bytes, the size of four floats, although only three are coded.
    uint32_t getComponentValueSize( uint32_t valueType, uint16_t blobSize )
    {
        switch( valueType )
        {
            case ComponentValueType_Uint8:
            case ComponentValueType_Sint8:
            case ComponentValueType_Bool:
                return 1u;
            case ComponentValueType_Uint16:
            case ComponentValueType_Sint16:
                return 2u;
            case ComponentValueType_Uint32:
            case ComponentValueType_Sint32:
            case ComponentValueType_Float:
                return 4u;
            case ComponentValueType_Vector3:
            case ComponentValueType_Quaternion:
                return 16u;
            case ComponentValueType_Matrix44:
                return 64u;
            case ComponentValueType_Blob:
                // A Blob's size comes from the descriptor, not from the type.
                return blobSize;
            default:
                return 0u;
        }
    }

    uint32_t BindingDescriptor::getBitCount() const
    {
        switch( type )
        {
            case ComponentValueType_Uint8:
                // A nonzero quantization bitCount overrides the natural width. Only 0 falls back
                // to the type's full size.
                return quantization.bitCount != 0u ? quantization.bitCount : 8u;
            case ComponentValueType_Uint16:
                return quantization.bitCount != 0u ? quantization.bitCount : 16u;
            case ComponentValueType_Uint32:
            case ComponentValueType_Float:
                return quantization.bitCount != 0u ? quantization.bitCount : 32u;
            case ComponentValueType_Vector3:
                if( quantization.type == ComponentQuantizationType_RelativePos )
                {
                    // Three coordinates of 17 bits each.
                    return 51u;
                }
                return quantization.bitCount != 0u ? 3u * quantization.bitCount : 96u;
            case ComponentValueType_Bool:
                return 1u;
            case ComponentValueType_Quaternion:
                // Three half floats plus one sign bit for w give 49 bits. Every other quantization
                // sends four raw floats.
                return quantization.type == ComponentQuantizationType_QuaternionNormalized ? 49u : 128u;
            case ComponentValueType_Blob:
                // Blob answers quantization.bitCount here, while both coders move blobSize * 8
                // bits.
                return quantization.bitCount;
            default:
                failValueType( type );
        }
    }

    uint32_t quantizeRelativeCoordinate( float difference )
    {
        // Small differences keep half-float precision. Larger ones switch to quarter units. A NaN
        // difference fails this test and is coded as a half float.
        if( std::fabs( difference ) > 100.0f )
        {
            float scaled = 4.0f * difference;
            // Example: a difference of 150.3 scales to 601.2 and truncates to 601. It is sent as
            // 0x10000 | 601 and decodes to 150.25.
            scaled = scaled < -32767.0f ? -32767.0f : ( scaled > 32768.0f ? 32768.0f : scaled );
            // Only the low 16 bits of the two's-complement value are kept. Bit 16 marks the code
            // as fixed point.
            return 0x10000u | ( uint32_t( int32_t( scaled ) ) & 0xffffu );
        }
        return toHalf( difference );
    }

    float dequantizeRelativeCoordinate( uint32_t code )
    {
        const uint32_t low = code & 0xffffu;
        if( ( code & 0x10000u ) != 0u )
        {
            // Low values up to 32768 read as positive and the rest as negative. This matches the
            // clamp range of -32767 to 32768 quarters, so decoded values lie between -8191.75 and
            // 8192.
            const int32_t fixed = low <= 32768u ? int32_t( low ) : int32_t( low ) - 65536;
            return float( fixed ) * 0.25f;
        }
        return fromHalf( uint16_t( low ) );
    }

    uint32_t quantizeFloat( float value, const ComponentQuantizationInfo& info )
    {
        // n is the number of steps that bitCount bits can express: 2^bitCount.
        const float n = std::ldexp( 1.0f, int32_t( info.bitCount ) );
        switch( info.type )
        {
            case ComponentQuantizationType_Angle:
            {
                // The value is offset by 1/(2n) before wrapping, and the code is then truncated.
                // Example with bitCount 8: π becomes about 3.14355, divided by the step 2π/256
                // that is about 128.08, so the code is 128, and 128 decodes to exactly π.
                float angle = value + 1.0f / ( 2.0f * n );
                if( angle < 0.0f )
                {
                    angle += TwoPi;
                }
                else if( angle >= TwoPi )
                {
                    angle -= TwoPi;
                }
                // Angles more than one turn out of range still fail after the single wrap and are
                // reduced with fmod. A NaN also lands here, stays NaN, and truncates to code 0.
                if( !( angle >= 0.0f && angle < TwoPi ) )
                {
                    const bool negative = angle < 0.0f;
                    angle = std::fmod( angle, TwoPi );
                    if( negative )
                    {
                        angle += TwoPi;
                    }
                }
                const uint64_t code = uint64_t( truncateToInt64( angle / ( TwoPi / n ) ) );
                // The mask wraps a quotient that reaches n back to 0, so the code always fits in
                // bitCount bits.
                return info.bitCount < 32u ? uint32_t( code & ( ( uint64_t( 1u ) << info.bitCount ) - 1u ) )
                                           : uint32_t( code );
            }
            case ComponentQuantizationType_Percentage:
            {
                // m is 2^bitCount - 2, the code that stands for 1.0. Example with bitCount 8: m is
                // 254, so 0.5 gives 127 and 1.5 gives 381, which is replaced by 254.
                const int64_t m = ( info.bitCount < 63u ? int64_t( 1 ) << info.bitCount : INT64_MAX ) - 2;
                const uint32_t low = uint32_t( uint64_t( truncateToInt64( float( m ) * value ) ) );
                if( m >= 0 && uint64_t( low ) <= uint64_t( m ) )
                {
                    return low;
                }
                return uint32_t( uint64_t( m ) );
            }
            default:
                return floatBits( value );
        }
    }

    float dequantizeFloat( uint32_t code, const ComponentQuantizationInfo& info )
    {
        switch( info.type )
        {
            case ComponentQuantizationType_Angle:
                return ( TwoPi / std::ldexp( 1.0f, int32_t( info.bitCount ) ) ) * float( code );
            case ComponentQuantizationType_Percentage:
            {
                // With bitCount 1, m is 0. The code is returned as it is rather than being divided
                // by zero.
                if( info.bitCount == 1u )
                {
                    return float( code );
                }
                const int64_t m = ( info.bitCount < 63u ? int64_t( 1 ) << info.bitCount : INT64_MAX ) - 2;
                return float( code ) / float( m );
            }
            default:
                return bitsToFloat( code );
        }
    }

    uint32_t ComponentInterpolation( BitWriteStream* pWriter, ValueImage image, const BindingDescriptor& descriptor,
                                     const Vector3& referencePosition )
    {
        // A type without a bit form ends the process inside isCodedValueInsideImage, before any
        // bit is written.
        const uint32_t valueSize = getComponentValueSize( descriptor.type, descriptor.blobSize );
        if( !isCodedValueInsideImage( image, descriptor, valueSize ) )
        {
            // A refused value writes nothing. The overflow flag marks the whole write as failed.
            pWriter->setOverflow();
            return 0u;
        }
        const uint8_t* pValue = static_cast< const uint8_t* >( image.pData ) + descriptor.bufferOffset;
        const ComponentQuantizationInfo& info = descriptor.quantization;
        switch( descriptor.type )
        {
            case ComponentValueType_Uint8:
            case ComponentValueType_Uint16:
            case ComponentValueType_Uint32:
            {
                // Little-endian: the low bytes are the value; copies of a fixed size stay inline.
                uint32_t value = 0u;
                // Only 4, 2 or 1 can reach this point, because the case labels limit the type to
                // Uint32, Uint16 or Uint8.
                if( valueSize == 4u )
                {
                    memcpy( &value, pValue, 4u );
                }
                else if( valueSize == 2u )
                {
                    uint16_t half = 0u;
                    memcpy( &half, pValue, 2u );
                    value = half;
                }
                else
                {
                    value = *pValue;
                }
                // The low shift bits are dropped before writing. Example: a Uint16 0x1234 with
                // shift 4 and bitCount 12 is sent as 0x123, and the reader restores it as 0x1230.
                writeInPieces( pWriter, shiftRight( value, info.shift ), info.bitCount );
                return info.bitCount;
            }
            case ComponentValueType_Float:
            {
                float value = 0.0f;
                memcpy( &value, pValue, sizeof( value ) );
                writeInPieces( pWriter, quantizeFloat( value, info ), info.bitCount );
                return info.bitCount;
            }
            case ComponentValueType_Vector3:
            {
                float coordinates[ 3 ];
                memcpy( coordinates, pValue, sizeof( coordinates ) );
                if( info.type == ComponentQuantizationType_RelativePos )
                {
                    const float reference[ 3 ] = { referencePosition.x, referencePosition.y, referencePosition.z };
                    for( uint32_t axis = 0u; axis < 3u; ++axis )
                    {
                        // Each axis is sent as its difference from referencePosition. The reader
                        // adds the same reference back, so both ends must agree on it.
                        writeInPieces( pWriter, quantizeRelativeCoordinate( coordinates[ axis ] - reference[ axis ] ),
                                       17u );
                    }
                    return 51u;
                }
                for( uint32_t axis = 0u; axis < 3u; ++axis )
                {
                    writeInPieces( pWriter, floatBits( coordinates[ axis ] ), 32u );
                }
                return 96u;
            }
            case ComponentValueType_Bool:
                // Any nonzero byte is written as true.
                pWriter->writeBits( *pValue != 0u ? 1u : 0u, 1u );
                return 1u;
            case ComponentValueType_Quaternion:
            {
                Quaternion rotation;
                memcpy( &rotation, pValue, sizeof( rotation ) );
                if( info.type == ComponentQuantizationType_QuaternionNormalized )
                {
                    // Only x, y and z are sent. w is rebuilt by the reader from the unit length,
                    // so the normalization here is what makes that rebuild valid.
                    const Quaternion unit = normalizeForCoding( rotation );
                    writeInPieces( pWriter, toHalf( unit.x ), 16u );
                    writeInPieces( pWriter, toHalf( unit.y ), 16u );
                    writeInPieces( pWriter, toHalf( unit.z ), 16u );
                    // Only the sign of w is sent. A w of exactly zero is sent as 0, and the reader
                    // then rebuilds it as -0.
                    pWriter->writeBits( unit.w > 0.0f ? 1u : 0u, 1u );
                    return 49u;
                }
                const float components[ 4 ] = { rotation.x, rotation.y, rotation.z, rotation.w };
                for( float component : components )
                {
                    writeInPieces( pWriter, floatBits( component ), 32u );
                }
                return 128u;
            }
            default:  // Blob
                // Blob bytes are written in order, one 8-bit write each, without the single-write
                // fast path.
                for( uint32_t index = 0u; index < descriptor.blobSize; ++index )
                {
                    pWriter->writeBits( pValue[ index ], 8u );
                }
                return uint32_t( descriptor.blobSize ) * 8u;
        }
    }

    uint32_t ComponentQuantization::read( ValueImage image, BitReadStream* pReader, const BindingDescriptor& descriptor,
                                          const Vector3& referencePosition )
    {
        const uint32_t valueSize = getComponentValueSize( descriptor.type, descriptor.blobSize );
        if( !isCodedValueInsideImage( image, descriptor, valueSize ) )
        {
            pReader->setOverflow();
            return 0u;
        }
        uint8_t* pValue = static_cast< uint8_t* >( image.pData ) + descriptor.bufferOffset;
        const ComponentQuantizationInfo& info = descriptor.quantization;
        switch( descriptor.type )
        {
            case ComponentValueType_Uint8:
            case ComponentValueType_Uint16:
            case ComponentValueType_Uint32:
            {
                // The shift is put back after reading. Only valueSize low bytes of the
                // little-endian result reach the image, so code bits above the member's width are
                // dropped.
                const uint32_t value = uint32_t( shiftLeft( readInPieces( pReader, info.bitCount ), info.shift ) );
                memcpy( pValue, &value, valueSize );
                return info.bitCount;
            }
            case ComponentValueType_Float:
            {
                // The code is turned back into a float by the same quantization type that produced
                // it.
                const float value = dequantizeFloat( uint32_t( readInPieces( pReader, info.bitCount ) ), info );
                memcpy( pValue, &value, sizeof( value ) );
                return info.bitCount;
            }
            case ComponentValueType_Vector3:
            {
                float coordinates[ 3 ];
                if( info.type == ComponentQuantizationType_RelativePos )
                {
                    const float reference[ 3 ] = { referencePosition.x, referencePosition.y, referencePosition.z };
                    for( uint32_t axis = 0u; axis < 3u; ++axis )
                    {
                        // Each axis is decoded from its 17-bit code and then offset by the
                        // caller's reference position.
                        coordinates[ axis ] =
                            dequantizeRelativeCoordinate( uint32_t( readInPieces( pReader, 17u ) ) ) + reference[ axis ];
                    }
                    memcpy( pValue, coordinates, sizeof( coordinates ) );
                    return 51u;
                }
                for( uint32_t axis = 0u; axis < 3u; ++axis )
                {
                    coordinates[ axis ] = bitsToFloat( uint32_t( readInPieces( pReader, 32u ) ) );
                }
                // The fourth float keeps its value.
                memcpy( pValue, coordinates, sizeof( coordinates ) );
                return 96u;
            }
            case ComponentValueType_Bool:
                *pValue = uint8_t( pReader->readBits( 1u ) );
                return 1u;
            case ComponentValueType_Quaternion:
            {
                Quaternion rotation;
                if( info.type == ComponentQuantizationType_QuaternionNormalized )
                {
                    rotation.x = fromHalf( uint16_t( readInPieces( pReader, 16u ) ) );
                    rotation.y = fromHalf( uint16_t( readInPieces( pReader, 16u ) ) );
                    rotation.z = fromHalf( uint16_t( readInPieces( pReader, 16u ) ) );
                    const bool positive = pReader->readBits( 1u ) != 0u;
                    // Half-float rounding can push x² + y² + z² slightly above 1. The clamp to [0,
                    // 1] keeps the square root from receiving a negative argument.
                    float squared = rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z;
                    squared = squared > 0.0f ? ( squared < 1.0f ? squared : 1.0f ) : 0.0f;
                    const float w = std::sqrt( 1.0f - squared );
                    rotation.w = positive ? w : -w;
                    memcpy( pValue, &rotation, sizeof( rotation ) );
                    return 49u;
                }
                rotation.x = bitsToFloat( uint32_t( readInPieces( pReader, 32u ) ) );
                rotation.y = bitsToFloat( uint32_t( readInPieces( pReader, 32u ) ) );
                rotation.z = bitsToFloat( uint32_t( readInPieces( pReader, 32u ) ) );
                rotation.w = bitsToFloat( uint32_t( readInPieces( pReader, 32u ) ) );
                memcpy( pValue, &rotation, sizeof( rotation ) );
                return 128u;
            }
            default:  // Blob
                // Blob bytes are read back in the order they were written, 8 bits each.
                for( uint32_t index = 0u; index < descriptor.blobSize; ++index )
                {
                    pValue[ index ] = uint8_t( pReader->readBits( 8u ) );
                }
                return uint32_t( descriptor.blobSize ) * 8u;
        }
    }
}
