#include "protocol/sources/global/protocol_message_codec.h"

#include "base/sources/global/trace.h"
#include "protocol/sources/global/protocol_element_access.h"

#include <cstring>

namespace quor::protocol
{
    using detail::getBoundedTextLength;
    using detail::getNestedDescription;
    using detail::loadSigned;
    using detail::loadUnsigned;
    using detail::requireSingleText;
    using detail::storeValue;

    namespace
    {
        constexpr uint32_t VarUIntGroupBits = 7u;
        constexpr uint32_t VarUIntMaxGroupCount = 5u;

        // Values move in units of at most 8 bits and each unit checks its own room, so a value that runs past the
        // end of a stream leaves its leading units written (or read) and the overflow flag set. When every unit
        // fits, one pass over the whole value gives the same bits.
        __attribute__( ( noinline ) ) void writeUnitsSeparately( BitWriteStream* pStream, uint64_t value,
                                                                 uint32_t bitCount )
        {
            uint32_t left = bitCount;
            const uint32_t head = left & 7u;
            if( head != 0u )
            {
                left -= head;
                pStream->writeBits( value >> left, head );
            }
            while( left != 0u )
            {
                left -= 8u;
                pStream->writeBits( value >> left, 8u );
            }
        }

        inline void writeUnits( BitWriteStream* pStream, uint64_t value, uint32_t bitCount )
        {
            if( pStream->getRemainingBits() >= bitCount )
            {
                pStream->writeBits( value, bitCount );
                return;
            }
            writeUnitsSeparately( pStream, value, bitCount );
        }

        __attribute__( ( noinline ) ) uint64_t readUnitsSeparately( BitReadStream* pStream, uint32_t bitCount )
        {
            uint32_t left = bitCount;
            uint64_t value = 0u;
            const uint32_t head = left & 7u;
            if( head != 0u )
            {
                left -= head;
                value = pStream->readBits( head );
            }
            while( left != 0u )
            {
                left -= 8u;
                value = ( value << 8u ) | pStream->readBits( 8u );
            }
            return value;
        }

        inline uint64_t readUnits( BitReadStream* pStream, uint32_t bitCount )
        {
            if( pStream->getRemainingBits() >= bitCount )
            {
                return pStream->readBits( bitCount );
            }
            return readUnitsSeparately( pStream, bitCount );
        }

        // Bit counts above 64 have no meaning for 64-bit members; writer, reader and bit size all cap them alike.
        uint32_t getQuantizedBitCount( const ProtocolMessageFieldDescription& field )
        {
            return field.quantizationBitCount < MaxQuantizedIntBitCount ? uint32_t( field.quantizationBitCount )
                                                                        : uint32_t( MaxQuantizedIntBitCount );
        }

        uint32_t getVarUIntGroupCount( uint32_t value )
        {
            if( value < 128u )
            {
                return 1u;
            }
            const uint32_t usedBits = 32u - uint32_t( __builtin_clz( value ) );
            return ( usedBits + VarUIntGroupBits - 1u ) / VarUIntGroupBits;
        }

        //--------------------------------------------------------------------------------------------------------
        // Writing

        void writeMessage( BitWriteStream* pStream, const uint8_t* pRecord,
                           const ProtocolMessageTypeDescription* pDescription );

        void writeElement( BitWriteStream* pStream, const uint8_t* pElement,
                           const ProtocolMessageFieldDescription& field )
        {
            switch( field.type )
            {
            case ProtocolMessageFieldType_Bool:
                pStream->writeBits( loadUnsigned( pElement, field.cppType ) != 0u ? 1u : 0u, 1u );
                return;
            case ProtocolMessageFieldType_SInt8:
            case ProtocolMessageFieldType_UInt8:
                writeUnits( pStream, loadUnsigned( pElement, field.cppType ), 8u );
                return;
            case ProtocolMessageFieldType_SInt16:
            case ProtocolMessageFieldType_UInt16:
                writeUnits( pStream, loadUnsigned( pElement, field.cppType ), 16u );
                return;
            case ProtocolMessageFieldType_Float32:
            case ProtocolMessageFieldType_SInt32:
            case ProtocolMessageFieldType_UInt32:
                writeUnits( pStream, loadUnsigned( pElement, field.cppType ), 32u );
                return;
            case ProtocolMessageFieldType_SInt64:
            case ProtocolMessageFieldType_UInt64:
                writeUnits( pStream, loadUnsigned( pElement, field.cppType ), 64u );
                return;
            case ProtocolMessageFieldType_String:
            {
                requireSingleText( field );
                const uint64_t length = getBoundedTextLength( pElement, field.maxElementCount );
                for( uint64_t index = 0u; index < length; ++index )
                {
                    pStream->writeBits( pElement[ index ], 8u );
                }
                pStream->writeBits( 0u, 8u );
                return;
            }
            case ProtocolMessageFieldType_Message:
                writeMessage( pStream, pElement, getNestedDescription( field ) );
                return;
            case ProtocolMessageFieldType_Enum:
            case ProtocolMessageFieldType_QuantizedUInt:
                writeUnits( pStream, loadUnsigned( pElement, field.cppType ), getQuantizedBitCount( field ) );
                return;
            case ProtocolMessageFieldType_QuantizedSInt:
            {
                const uint32_t bitCount = getQuantizedBitCount( field );
                if( bitCount != 0u )
                {
                    const int64_t value = loadSigned( pElement, field.cppType );
                    pStream->writeBits( value < 0 ? 1u : 0u, 1u );
                    writeUnits( pStream, uint64_t( value ), bitCount - 1u );
                }
                return;
            }
            case ProtocolMessageFieldType_VarUInt:
            {
                const uint32_t value = uint32_t( loadUnsigned( pElement, field.cppType ) );
                const uint32_t groupCount = getVarUIntGroupCount( value );
                for( uint32_t group = 0u; group < groupCount; ++group )
                {
                    pStream->writeBits( group + 1u < groupCount ? 1u : 0u, 1u );
                    pStream->writeBits( ( value >> ( group * VarUIntGroupBits ) ) & 0x7Fu, VarUIntGroupBits );
                }
                return;
            }
            default:
                endProcessOnBrokenDescription();
            }
        }

        void writeMessage( BitWriteStream* pStream, const uint8_t* pRecord,
                           const ProtocolMessageTypeDescription* pDescription )
        {
            const ProtocolMessageFieldDescription* pFields = getFieldDescriptions( pDescription );
            for( uint64_t fieldIndex = 0u; fieldIndex < pDescription->fieldCount; ++fieldIndex )
            {
                const ProtocolMessageFieldDescription& field = pFields[ fieldIndex ];
                uint64_t count = 0u;
                switch( field.repetition )
                {
                case ProtocolMessageFieldRepetition_Fixed:
                    count = getFixedElementCount( field );
                    break;
                case ProtocolMessageFieldRepetition_Optional:
                {
                    const bool present = pRecord[ field.sizeOffsetInBytes ] != 0u;
                    pStream->writeBits( present ? 1u : 0u, 1u );
                    count = present ? getFixedElementCount( field ) : 0u;
                    break;
                }
                case ProtocolMessageFieldRepetition_Repeated:
                    count = getFieldElementCount( pRecord, field );
                    // Elements beyond the capacity lie outside the array, and the prefix cannot say more than
                    // 65,535: such a record is refused like one that does not fit.
                    if( count > field.maxElementCount || count > MaxRepeatedElementCount )
                    {
                        pStream->setOverflow();
                        return;
                    }
                    writeUnits( pStream, count, 16u );
                    break;
                default:
                    endProcessOnBrokenDescription();
                }
                if( count == 0u )
                {
                    continue;
                }
                const uint64_t elementSize = getFieldElementSize( field.cppType, field.pTypeDescription );
                const uint8_t* pElement = pRecord + field.offsetInBytes;
                for( uint64_t index = 0u; index < count; ++index, pElement += elementSize )
                {
                    writeElement( pStream, pElement, field );
                }
            }
        }

        //--------------------------------------------------------------------------------------------------------
        // Reading

        bool readMessage( uint8_t* pRecord, BitReadStream* pStream,
                          const ProtocolMessageTypeDescription* pDescription );

        void readText( uint8_t* pText, BitReadStream* pStream, uint64_t capacity )
        {
            // A text that fills its capacity without a terminator keeps capacity - 1 characters; a stream that ends
            // inside the text yields a zero byte, which terminates it where it stopped.
            for( uint64_t index = 0u; index < capacity; ++index )
            {
                const uint8_t character = uint8_t( pStream->readBits( 8u ) );
                pText[ index ] = character;
                if( character == 0u )
                {
                    return;
                }
            }
            if( capacity != 0u )
            {
                pText[ capacity - 1u ] = 0u;
            }
        }

        // False for more than five groups, which no writer sends; the groups are still consumed up to the last
        // one (or the end of the stream), so the position stays where a reader of the longer form would be.
        bool readVarUInt( uint32_t* pValue, BitReadStream* pStream )
        {
            uint32_t value = 0u;
            uint32_t shift = 0u;
            uint32_t groupCount = 1u;
            while( pStream->readBits( 1u ) != 0u )
            {
                const uint32_t group = uint32_t( pStream->readBits( VarUIntGroupBits ) );
                if( shift < 32u )
                {
                    value |= group << shift;
                }
                shift += VarUIntGroupBits;
                ++groupCount;
            }
            const uint32_t lastGroup = uint32_t( pStream->readBits( VarUIntGroupBits ) );
            if( shift < 32u )
            {
                value |= lastGroup << shift;  // of a fifth group only the low 4 bits fit
            }
            *pValue = value;
            return groupCount <= VarUIntMaxGroupCount;
        }

        bool readElement( uint8_t* pElement, BitReadStream* pStream, const ProtocolMessageFieldDescription& field )
        {
            switch( field.type )
            {
            case ProtocolMessageFieldType_Bool:
                storeValue( pElement, field.cppType, pStream->readBits( 1u ) );
                return true;
            case ProtocolMessageFieldType_SInt8:
            case ProtocolMessageFieldType_UInt8:
                storeValue( pElement, field.cppType, readUnits( pStream, 8u ) );
                return true;
            case ProtocolMessageFieldType_SInt16:
            case ProtocolMessageFieldType_UInt16:
                storeValue( pElement, field.cppType, readUnits( pStream, 16u ) );
                return true;
            case ProtocolMessageFieldType_Float32:
            case ProtocolMessageFieldType_SInt32:
            case ProtocolMessageFieldType_UInt32:
                storeValue( pElement, field.cppType, readUnits( pStream, 32u ) );
                return true;
            case ProtocolMessageFieldType_SInt64:
            case ProtocolMessageFieldType_UInt64:
                storeValue( pElement, field.cppType, readUnits( pStream, 64u ) );
                return true;
            case ProtocolMessageFieldType_String:
                requireSingleText( field );
                readText( pElement, pStream, field.maxElementCount );
                return true;
            case ProtocolMessageFieldType_Message:
                return readMessage( pElement, pStream, getNestedDescription( field ) );
            case ProtocolMessageFieldType_Enum:
            case ProtocolMessageFieldType_QuantizedUInt:
                storeValue( pElement, field.cppType, readUnits( pStream, getQuantizedBitCount( field ) ) );
                return true;
            case ProtocolMessageFieldType_QuantizedSInt:
            {
                const uint32_t bitCount = getQuantizedBitCount( field );
                uint64_t value = 0u;
                if( bitCount != 0u )
                {
                    const bool negative = pStream->readBits( 1u ) != 0u;
                    value = readUnits( pStream, bitCount - 1u );
                    if( negative )
                    {
                        value |= ~uint64_t( 0u ) << ( bitCount - 1u );  // sign-extends the n-bit value
                    }
                }
                storeValue( pElement, field.cppType, value );
                return true;
            }
            case ProtocolMessageFieldType_VarUInt:
            {
                uint32_t value;
                const bool wellFormed = readVarUInt( &value, pStream );
                storeValue( pElement, field.cppType, value );
                return wellFormed;
            }
            default:
                endProcessOnBrokenDescription();
            }
        }

        bool readMessage( uint8_t* pRecord, BitReadStream* pStream, const ProtocolMessageTypeDescription* pDescription )
        {
            const ProtocolMessageFieldDescription* pFields = getFieldDescriptions( pDescription );
            for( uint64_t fieldIndex = 0u; fieldIndex < pDescription->fieldCount; ++fieldIndex )
            {
                const ProtocolMessageFieldDescription& field = pFields[ fieldIndex ];
                if( pStream->hasOverflow() )
                {
                    traceError( "[protocol::readMessageFromBitStream] Reading after end of Message\n" );
                    return false;
                }
                if( pRecord == nullptr )
                {
                    traceError( "[protocol::readMessageFromBitStream] Invalid Field '%s'\n", field.pName );
                    return false;
                }

                uint64_t count = 0u;
                switch( field.repetition )
                {
                case ProtocolMessageFieldRepetition_Fixed:
                    count = getFixedElementCount( field );
                    break;
                case ProtocolMessageFieldRepetition_Optional:
                {
                    const bool present = pStream->readBits( 1u ) != 0u;
                    pRecord[ field.sizeOffsetInBytes ] = present ? 1u : 0u;
                    count = present ? getFixedElementCount( field ) : 0u;
                    break;
                }
                case ProtocolMessageFieldRepetition_Repeated:
                {
                    const uint64_t received = readUnits( pStream, 16u );
                    if( received > field.maxElementCount )
                    {
                        return false;
                    }
                    const uint32_t storedCount = uint32_t( received );
                    memcpy( pRecord + field.sizeOffsetInBytes, &storedCount, sizeof( storedCount ) );
                    count = received;
                    break;
                }
                default:
                    endProcessOnBrokenDescription();
                }
                if( count == 0u )
                {
                    continue;
                }
                const uint64_t elementSize = getFieldElementSize( field.cppType, field.pTypeDescription );
                uint8_t* pElement = pRecord + field.offsetInBytes;
                for( uint64_t index = 0u; index < count; ++index, pElement += elementSize )
                {
                    if( !readElement( pElement, pStream, field ) )
                    {
                        return false;
                    }
                }
            }
            if( pStream->hasOverflow() )
            {
                traceError( "Reading after end of Message\n" );
                return false;
            }
            return true;
        }

        //--------------------------------------------------------------------------------------------------------
        // Sizes and value checks

        uint64_t computeElementBitSize( const uint8_t* pElement, const ProtocolMessageFieldDescription& field )
        {
            switch( field.type )
            {
            case ProtocolMessageFieldType_Bool:
                return 1u;
            case ProtocolMessageFieldType_SInt8:
            case ProtocolMessageFieldType_UInt8:
                return 8u;
            case ProtocolMessageFieldType_SInt16:
            case ProtocolMessageFieldType_UInt16:
                return 16u;
            case ProtocolMessageFieldType_Float32:
            case ProtocolMessageFieldType_SInt32:
            case ProtocolMessageFieldType_UInt32:
                return 32u;
            case ProtocolMessageFieldType_SInt64:
            case ProtocolMessageFieldType_UInt64:
                return 64u;
            case ProtocolMessageFieldType_String:
                requireSingleText( field );
                return 8u * getBoundedTextLength( pElement, field.maxElementCount ) + 8u;
            case ProtocolMessageFieldType_Message:
                return computeMessageBitSize( pElement, getNestedDescription( field ) );
            case ProtocolMessageFieldType_Enum:
            case ProtocolMessageFieldType_QuantizedSInt:
            case ProtocolMessageFieldType_QuantizedUInt:
                return getQuantizedBitCount( field );
            case ProtocolMessageFieldType_VarUInt:
                return 8u * getVarUIntGroupCount( uint32_t( loadUnsigned( pElement, field.cppType ) ) );
            default:
                endProcessOnBrokenDescription();
            }
        }

        bool hasElementsOfVariableSize( ProtocolMessageFieldType type )
        {
            return type == ProtocolMessageFieldType_String || type == ProtocolMessageFieldType_Message ||
                   type == ProtocolMessageFieldType_VarUInt;
        }

        bool isEnumValueDeclared( const ProtocolMessageTypeDescription* pEnumDescription, uint32_t value )
        {
            const ProtocolMessageEnumValueDescription* pValues = getEnumValueDescriptions( pEnumDescription );
            for( uint64_t index = 0u; index < pEnumDescription->fieldCount; ++index )
            {
                if( pValues[ index ].value == int64_t( value ) )
                {
                    return true;
                }
            }
            return false;
        }

        bool checkElementValue( const uint8_t* pElement, const ProtocolMessageFieldDescription& field )
        {
            switch( field.type )
            {
            case ProtocolMessageFieldType_Message:
                return checkMessageValues( pElement, getNestedDescription( field ) );
            case ProtocolMessageFieldType_Enum:
            {
                const uint32_t value = uint32_t( loadUnsigned( pElement, field.cppType ) );
                const ProtocolMessageTypeDescription* pEnumDescription = getNestedDescription( field );
                if( !isEnumValueDeclared( pEnumDescription, value ) )
                {
                    traceError( "[message] The enum value %u is not valid ! for enum type '%s'\n", value,
                                pEnumDescription->pName );
                    return false;
                }
                return true;
            }
            case ProtocolMessageFieldType_QuantizedSInt:
            {
                const uint32_t bitCount = getQuantizedBitCount( field );
                if( bitCount == 0u || bitCount >= 64u )
                {
                    return true;
                }
                const int64_t value = loadSigned( pElement, field.cppType );
                const int64_t maxValue = ( int64_t( 1 ) << ( bitCount - 1u ) ) - 1;
                const int64_t minValue = -maxValue - 1;
                if( value < minValue || value > maxValue )
                {
                    traceError( "[message] Could not quantize the sint value %i into %u bits, because the max allowed "
                                "value is %i and min is %i\n",
                                value, bitCount, maxValue, minValue );
                    return false;
                }
                return true;
            }
            case ProtocolMessageFieldType_QuantizedUInt:
            {
                const uint32_t bitCount = getQuantizedBitCount( field );
                if( bitCount == 0u || bitCount >= 64u )
                {
                    return true;
                }
                const uint64_t value = loadUnsigned( pElement, field.cppType );
                const uint64_t maxValue = ( uint64_t( 1u ) << bitCount ) - 1u;
                if( value > maxValue )
                {
                    traceError( "[message] Could not quantize the uint value %u into %u bits, because the max allowed "
                                "value is %u\n",
                                value, bitCount, maxValue );
                    return false;
                }
                return true;
            }
            case ProtocolMessageFieldType_String:
                requireSingleText( field );
                return true;
            case ProtocolMessageFieldType_Reserved2:
                endProcessOnBrokenDescription();
            default:
                if( uint32_t( field.type ) > uint32_t( ProtocolMessageFieldType_VarUInt ) )
                {
                    endProcessOnBrokenDescription();
                }
                return true;
            }
        }
    }

    void writeMessageToBitStream( BitWriteStream* pStream, const void* pMessage,
                                  const ProtocolMessageTypeDescription* pDescription )
    {
        writeMessage( pStream, static_cast< const uint8_t* >( pMessage ), pDescription );
    }

    bool readMessageFromBitStream( void* pMessage, BitReadStream* pStream,
                                   const ProtocolMessageTypeDescription* pDescription )
    {
        return readMessage( static_cast< uint8_t* >( pMessage ), pStream, pDescription );
    }

    uint64_t computeMessageBitSize( const void* pMessage, const ProtocolMessageTypeDescription* pDescription )
    {
        const uint8_t* pRecord = static_cast< const uint8_t* >( pMessage );
        const ProtocolMessageFieldDescription* pFields = getFieldDescriptions( pDescription );
        uint64_t bitCount = 0u;
        for( uint64_t fieldIndex = 0u; fieldIndex < pDescription->fieldCount; ++fieldIndex )
        {
            const ProtocolMessageFieldDescription& field = pFields[ fieldIndex ];
            switch( field.repetition )
            {
            case ProtocolMessageFieldRepetition_Fixed:
                break;
            case ProtocolMessageFieldRepetition_Optional:
                bitCount += 1u;
                break;
            case ProtocolMessageFieldRepetition_Repeated:
                bitCount += 16u;
                break;
            default:
                endProcessOnBrokenDescription();
            }
            const uint64_t count = getFieldElementCount( pRecord, field );
            if( field.repetition == ProtocolMessageFieldRepetition_Repeated &&
                ( count > field.maxElementCount || count > MaxRepeatedElementCount ) )
            {
                return InvalidMessageBitSize;  // the writer refuses it
            }
            if( count == 0u )
            {
                continue;
            }
            if( !hasElementsOfVariableSize( field.type ) )
            {
                bitCount += count * computeElementBitSize( nullptr, field );
                continue;
            }
            const uint64_t elementSize = getFieldElementSize( field.cppType, field.pTypeDescription );
            const uint8_t* pElement = pRecord + field.offsetInBytes;
            for( uint64_t index = 0u; index < count; ++index, pElement += elementSize )
            {
                const uint64_t elementBits = computeElementBitSize( pElement, field );
                if( elementBits == InvalidMessageBitSize )
                {
                    return InvalidMessageBitSize;
                }
                bitCount += elementBits;
            }
        }
        return bitCount;
    }

    bool checkMessageValues( const void* pMessage, const ProtocolMessageTypeDescription* pDescription )
    {
        const uint8_t* pRecord = static_cast< const uint8_t* >( pMessage );
        const ProtocolMessageFieldDescription* pFields = getFieldDescriptions( pDescription );
        for( uint64_t fieldIndex = 0u; fieldIndex < pDescription->fieldCount; ++fieldIndex )
        {
            const ProtocolMessageFieldDescription& field = pFields[ fieldIndex ];
            const uint64_t count = getFieldElementCount( pRecord, field );
            if( field.repetition != ProtocolMessageFieldRepetition_Fixed && count > field.maxElementCount )
            {
                traceError( "[message] Could not write a repeated field of length %u, because the max allowed length "
                            "is %u\n",
                            count, field.maxElementCount );
                return false;
            }
            if( count == 0u )
            {
                continue;
            }
            const uint64_t elementSize = getFieldElementSize( field.cppType, field.pTypeDescription );
            const uint8_t* pElement = pRecord + field.offsetInBytes;
            for( uint64_t index = 0u; index < count; ++index, pElement += elementSize )
            {
                if( !checkElementValue( pElement, field ) )
                {
                    return false;
                }
            }
        }
        return true;
    }
}
