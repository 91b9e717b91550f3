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

        void readText( uint8_t* pText, BitReadStream* pStream, uint64_t capacity )
        {
            // On a byte boundary, a terminator within the capacity and the data is found first and the text copied
            // with it in one piece.
            const uint64_t position = pStream->getBitPosition();
            const uint64_t available = pStream->getRemainingBits() / 8u;
            if( ( position & 7u ) == 0u && capacity != 0u && available != 0u )
            {
                const uint8_t* pSource = pStream->pData + ( position >> 3u );
                const void* pEnd = memchr( pSource, 0, capacity < available ? capacity : available );
                if( pEnd != nullptr )
                {
                    pStream->readBytes( pText, uint64_t( static_cast< const uint8_t* >( pEnd ) - pSource ) + 1u );
                    return;
                }
            }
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

        //--------------------------------------------------------------------------------------------------------
        // The three streams of the one walk below. The writer and the measurer take every value from the record;
        // the reader stores what it reads into it. Because all three follow the same walk, the bits the writer
        // sends are the bits the reader takes and the size the measurer predicts.

        struct WritingStream
        {
            static constexpr bool IsReading = false;
            BitWriteStream* pStream;

            void serializeBits( uint64_t& value, uint32_t bitCount ) { pStream->writeBits( value, bitCount ); }
            void serializeUnits( uint64_t& value, uint32_t bitCount ) { writeUnits( pStream, value, bitCount ); }
            void serializeText( uint8_t* pText, uint64_t capacity )
            {
                pStream->writeBytes( pText, getBoundedTextLength( pText, capacity ) );
                pStream->writeBits( 0u, 8u );
            }
            void serializeBytes( uint8_t* pBytes, uint64_t count ) { pStream->writeBytes( pBytes, count ); }
            // A record the wire form cannot carry is refused like one that does not fit.
            bool refuse()
            {
                pStream->setOverflow();
                return false;
            }
            bool beginField( const uint8_t* /*pRecord*/, const ProtocolMessageFieldDescription& /*field*/ )
            {
                return true;
            }
            bool endMessage() { return true; }
        };

        struct ReadingStream
        {
            static constexpr bool IsReading = true;
            BitReadStream* pStream;

            void serializeBits( uint64_t& value, uint32_t bitCount ) { value = pStream->readBits( bitCount ); }
            void serializeUnits( uint64_t& value, uint32_t bitCount ) { value = readUnits( pStream, bitCount ); }
            void serializeText( uint8_t* pText, uint64_t capacity ) { readText( pText, pStream, capacity ); }
            void serializeBytes( uint8_t* pBytes, uint64_t count ) { pStream->readBytes( pBytes, count ); }
            bool refuse() { return false; }
            bool beginField( const uint8_t* pRecord, const ProtocolMessageFieldDescription& field )
            {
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
                return true;
            }
            bool endMessage()
            {
                if( pStream->hasOverflow() )
                {
                    traceError( "Reading after end of Message\n" );
                    return false;
                }
                return true;
            }
        };

        struct MeasuringStream
        {
            static constexpr bool IsReading = false;
            uint64_t bitCount;
            bool refused;

            void serializeBits( uint64_t& /*value*/, uint32_t count ) { bitCount += count; }
            void serializeUnits( uint64_t& /*value*/, uint32_t count ) { bitCount += count; }
            void serializeText( uint8_t* pText, uint64_t capacity )
            {
                bitCount += 8u * getBoundedTextLength( pText, capacity ) + 8u;
            }
            void serializeBytes( uint8_t* /*pBytes*/, uint64_t count ) { bitCount += 8u * count; }
            bool refuse()
            {
                refused = true;
                return false;
            }
            bool beginField( const uint8_t* /*pRecord*/, const ProtocolMessageFieldDescription& /*field*/ )
            {
                return true;
            }
            bool endMessage() { return true; }
        };

        //--------------------------------------------------------------------------------------------------------
        // The walk

        template< typename Stream >
        bool serializeMessage( Stream& stream, uint8_t* pRecord, const ProtocolMessageTypeDescription* pDescription );

        // A value of bitCount bits in units (see writeUnits).
        template< typename Stream >
        void serializeUnitsOf( Stream& stream, uint8_t* pElement, ProtocolMessageFieldCppType cppType,
                               uint32_t bitCount )
        {
            uint64_t value = Stream::IsReading ? 0u : loadUnsigned( pElement, cppType );
            stream.serializeUnits( value, bitCount );
            if constexpr( Stream::IsReading )
            {
                storeValue( pElement, cppType, value );
            }
        }

        // The sign bit, then the low bitCount - 1 bits of the two's complement value.
        template< typename Stream >
        void serializeQuantizedSigned( Stream& stream, uint8_t* pElement, const ProtocolMessageFieldDescription& field )
        {
            const uint32_t bitCount = getQuantizedBitCount( field );
            uint64_t value = 0u;
            if( bitCount != 0u )
            {
                if constexpr( !Stream::IsReading )
                {
                    value = uint64_t( loadSigned( pElement, field.cppType ) );
                }
                uint64_t negative = int64_t( value ) < 0 ? 1u : 0u;
                stream.serializeBits( negative, 1u );
                stream.serializeUnits( value, bitCount - 1u );
                if( Stream::IsReading && negative != 0u )
                {
                    value |= ~uint64_t( 0u ) << ( bitCount - 1u );  // sign-extends the n-bit value
                }
            }
            if constexpr( Stream::IsReading )
            {
                storeValue( pElement, field.cppType, value );
            }
        }

        // Groups of 7 bits, least significant first, each behind a bit that says whether another follows. False for
        // more than five groups, which no writer sends; the groups are still consumed up to the last one (or the end
        // of the stream), so the position stays where a reader of the longer form would be.
        template< typename Stream >
        bool serializeVarUInt( Stream& stream, uint8_t* pElement, const ProtocolMessageFieldDescription& field )
        {
            uint32_t value = Stream::IsReading ? 0u : uint32_t( loadUnsigned( pElement, field.cppType ) );
            const uint32_t groupCount = Stream::IsReading ? 0u : getVarUIntGroupCount( value );
            uint32_t group = 0u;
            for( ;; ++group )
            {
                const uint32_t shift = group * VarUIntGroupBits;
                uint64_t more = group + 1u < groupCount ? 1u : 0u;
                stream.serializeBits( more, 1u );
                uint64_t bits = Stream::IsReading ? 0u : ( value >> shift ) & 0x7Fu;
                stream.serializeBits( bits, VarUIntGroupBits );
                if( Stream::IsReading && shift < 32u )
                {
                    value |= uint32_t( bits ) << shift;  // of a fifth group only the low 4 bits fit
                }
                if( more == 0u )
                {
                    break;
                }
            }
            if constexpr( Stream::IsReading )
            {
                storeValue( pElement, field.cppType, value );
            }
            return group + 1u <= VarUIntMaxGroupCount;
        }

        template< typename Stream >
        bool serializeElement( Stream& stream, uint8_t* pElement, const ProtocolMessageFieldDescription& field )
        {
            switch( field.type )
            {
            case ProtocolMessageFieldType_Bool:
            {
                uint64_t value = Stream::IsReading ? 0u : ( loadUnsigned( pElement, field.cppType ) != 0u ? 1u : 0u );
                stream.serializeBits( value, 1u );
                if constexpr( Stream::IsReading )
                {
                    storeValue( pElement, field.cppType, value );
                }
                return true;
            }
            case ProtocolMessageFieldType_SInt8:
            case ProtocolMessageFieldType_UInt8:
                serializeUnitsOf( stream, pElement, field.cppType, 8u );
                return true;
            case ProtocolMessageFieldType_SInt16:
            case ProtocolMessageFieldType_UInt16:
                serializeUnitsOf( stream, pElement, field.cppType, 16u );
                return true;
            case ProtocolMessageFieldType_Float32:
            case ProtocolMessageFieldType_SInt32:
            case ProtocolMessageFieldType_UInt32:
                serializeUnitsOf( stream, pElement, field.cppType, 32u );
                return true;
            case ProtocolMessageFieldType_SInt64:
            case ProtocolMessageFieldType_UInt64:
                serializeUnitsOf( stream, pElement, field.cppType, 64u );
                return true;
            case ProtocolMessageFieldType_String:
                requireSingleText( field );
                stream.serializeText( pElement, field.maxElementCount );
                return true;
            case ProtocolMessageFieldType_Message:
                return serializeMessage( stream, pElement, getNestedDescription( field ) );
            case ProtocolMessageFieldType_Enum:
            case ProtocolMessageFieldType_QuantizedUInt:
                serializeUnitsOf( stream, pElement, field.cppType, getQuantizedBitCount( field ) );
                return true;
            case ProtocolMessageFieldType_QuantizedSInt:
                serializeQuantizedSigned( stream, pElement, field );
                return true;
            case ProtocolMessageFieldType_VarUInt:
                return serializeVarUInt( stream, pElement, field );
            default:
                endProcessOnBrokenDescription();
            }
        }

        // The number of elements the field carries: fixed, behind a presence bit, or behind a 16-bit count.
        // Answers false when the walk is to stop.
        template< typename Stream >
        bool serializeElementCount( Stream& stream, uint64_t* pCount, uint8_t* pRecord,
                                    const ProtocolMessageFieldDescription& field )
        {
            switch( field.repetition )
            {
            case ProtocolMessageFieldRepetition_Fixed:
                *pCount = getFixedElementCount( field );
                return true;
            case ProtocolMessageFieldRepetition_Optional:
            {
                uint64_t present = Stream::IsReading ? 0u : ( pRecord[ field.sizeOffsetInBytes ] != 0u ? 1u : 0u );
                stream.serializeBits( present, 1u );
                if constexpr( Stream::IsReading )
                {
                    pRecord[ field.sizeOffsetInBytes ] = present != 0u ? 1u : 0u;
                }
                *pCount = present != 0u ? getFixedElementCount( field ) : 0u;
                return true;
            }
            case ProtocolMessageFieldRepetition_Repeated:
            {
                uint64_t count = Stream::IsReading ? 0u : getFieldElementCount( pRecord, field );
                // Elements beyond the capacity lie outside the array, and the prefix cannot say more than 65,535.
                if( !Stream::IsReading && ( count > field.maxElementCount || count > MaxRepeatedElementCount ) )
                {
                    return stream.refuse();
                }
                stream.serializeUnits( count, 16u );
                if constexpr( Stream::IsReading )
                {
                    if( count > field.maxElementCount )
                    {
                        return false;
                    }
                    const uint32_t storedCount = uint32_t( count );
                    memcpy( pRecord + field.sizeOffsetInBytes, &storedCount, sizeof( storedCount ) );
                }
                *pCount = count;
                return true;
            }
            default:
                endProcessOnBrokenDescription();
            }
        }

        // Bytes stored as bytes travel as they are, eight bits each: the streams move them in one piece.
        bool isByteArray( const ProtocolMessageFieldDescription& field )
        {
            return ( field.type == ProtocolMessageFieldType_UInt8 || field.type == ProtocolMessageFieldType_SInt8 ) &&
                   ( field.cppType == ProtocolMessageFieldCppType_UInt8 ||
                     field.cppType == ProtocolMessageFieldCppType_SInt8 );
        }

        template< typename Stream >
        bool serializeMessage( Stream& stream, uint8_t* pRecord, const ProtocolMessageTypeDescription* pDescription )
        {
            const ProtocolMessageFieldDescription* pFields = getFieldDescriptions( pDescription );
            for( uint64_t fieldIndex = 0u; fieldIndex < pDescription->fieldCount; ++fieldIndex )
            {
                const ProtocolMessageFieldDescription& field = pFields[ fieldIndex ];
                uint64_t count = 0u;
                if( !stream.beginField( pRecord, field ) || !serializeElementCount( stream, &count, pRecord, field ) )
                {
                    return false;
                }
                if( count == 0u )
                {
                    continue;
                }
                const uint64_t elementSize = getFieldElementSize( field.cppType, field.pTypeDescription );
                uint8_t* pElement = pRecord + field.offsetInBytes;
                if( isByteArray( field ) )
                {
                    stream.serializeBytes( pElement, count );
                    continue;
                }
                for( uint64_t index = 0u; index < count; ++index, pElement += elementSize )
                {
                    if( !serializeElement( stream, pElement, field ) )
                    {
                        return false;
                    }
                }
            }
            return stream.endMessage();
        }

        //--------------------------------------------------------------------------------------------------------
        // Sizes and value checks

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
    }  // namespace

    // The writer and the measurer never store into the record: the walk's record pointer is mutable only for the
    // reader.
    void writeMessageToBitStream( BitWriteStream* pStream, const void* pMessage,
                                  const ProtocolMessageTypeDescription* pDescription )
    {
        WritingStream stream = { pStream };
        serializeMessage( stream, static_cast< uint8_t* >( const_cast< void* >( pMessage ) ), pDescription );
    }

    bool readMessageFromBitStream( void* pMessage, BitReadStream* pStream,
                                   const ProtocolMessageTypeDescription* pDescription )
    {
        ReadingStream stream = { pStream };
        return serializeMessage( stream, static_cast< uint8_t* >( pMessage ), pDescription );
    }

    uint64_t computeMessageBitSize( const void* pMessage, const ProtocolMessageTypeDescription* pDescription )
    {
        MeasuringStream stream = { 0u, false };
        serializeMessage( stream, static_cast< uint8_t* >( const_cast< void* >( pMessage ) ), pDescription );
        return stream.refused ? InvalidMessageBitSize : stream.bitCount;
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
}  // namespace quor::protocol
