/*
 * Converts message records to and from JSON by walking their field descriptions.
 * writeMessageToJson writes one object per record, in field-table order, with one key per field
 * that has elements; writeElement writes each value and recurses into writeMessageToJson for
 * nested messages. readMessageFromJson looks each field up by name, sets the record's presence
 * byte or u32 count from what the JSON holds, and then passes the elements to readFieldElements.
 * readFieldElements calls readFieldElementFromJson once per slot, and that function recurses back
 * into readMessageFromJson for Message fields. Bad JSON values are marked on the value with
 * setError and their element is zeroed; a description with an unknown repetition or type ends the
 * process.
 */
#include "protocol/sources/global/protocol_message_json.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "json/sources/global/json_number.h"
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
        // Repetitions run from 0 to 2. A larger value would otherwise fall into the default case
        // of the switch in readMessageFromJson and be handled as Fixed.
        void requireKnownRepetition( const ProtocolMessageFieldDescription& field )
        {
            if( uint32_t( field.repetition ) > uint32_t( ProtocolMessageFieldRepetition_Repeated ) )
            {
                endProcessOnBrokenDescription();
            }
        }

        //--------------------------------------------------------------------------------------------------------
        // Writing

        void writeElement( JsonWriteStream* pWriter, const uint8_t* pElement,
                           const ProtocolMessageFieldDescription& field )
        {
            switch( field.type )
            {
            case ProtocolMessageFieldType_Bool:
                // Any non-zero stored value is written as true, so a bool byte holding 2 still
                // writes as 1.
                pWriter->writeBool( loadUnsigned( pElement, field.cppType ) != 0u ? 1u : 0u );
                return;
            case ProtocolMessageFieldType_Float32:
            {
                // The member's four bytes are copied as raw bits into a float, so the stored value
                // reaches writeDouble unchanged rather than through an integer conversion.
                const uint32_t bits = uint32_t( loadUnsigned( pElement, field.cppType ) );
                float value;
                memcpy( &value, &bits, sizeof( value ) );
                pWriter->writeDouble( value );
                return;
            }
            case ProtocolMessageFieldType_SInt8:
            case ProtocolMessageFieldType_SInt16:
            case ProtocolMessageFieldType_SInt32:
            case ProtocolMessageFieldType_SInt64:
            // The quantization bit count plays no part here; the member's full stored value is
            // written.
            case ProtocolMessageFieldType_QuantizedSInt:
                pWriter->writeInt64( loadSigned( pElement, field.cppType ) );
                return;
            case ProtocolMessageFieldType_UInt8:
            case ProtocolMessageFieldType_UInt16:
            case ProtocolMessageFieldType_UInt32:
            case ProtocolMessageFieldType_UInt64:
            case ProtocolMessageFieldType_QuantizedUInt:
            // An enum is written as its number, not as the name of its value.
            case ProtocolMessageFieldType_Enum:
            case ProtocolMessageFieldType_VarUInt:
                pWriter->writeUInt64( loadUnsigned( pElement, field.cppType ) );
                return;
            case ProtocolMessageFieldType_String:
                // The text is data, never a format: a "%" in a player's name stays a "%". Bounded by the member, so
                // a text without its terminator cannot lead the writer out of the record.
                pWriter->writeEscapedStringRange( reinterpret_cast< const char* >( pElement ),
                                                  getBoundedTextLength( pElement, field.maxElementCount ) );
                return;
            case ProtocolMessageFieldType_Message:
                // The nested record is written as its own object under this key, since
                // writeMessageToJson opens and closes one.
                writeMessageToJson( pWriter, pElement, getNestedDescription( field ) );
                return;
            default:
                endProcessOnBrokenDescription();
            }
        }

        //--------------------------------------------------------------------------------------------------------
        // Reading

        void clearElement( uint8_t* pElement, const ProtocolMessageFieldDescription& field )
        {
            // A text is cleared by writing a terminator at its first character only; a
            // zero-capacity text is left untouched.
            if( field.type == ProtocolMessageFieldType_String )
            {
                if( field.maxElementCount != 0u )
                {
                    pElement[ 0 ] = 0u;
                }
                return;
            }
            storeValue( pElement, field.cppType, 0u );
        }

        // Converts the number text of the value into the bits to store. A value of another kind, or a number that
        // does not convert, makes the element zero and records the error.
        template< typename Convert >
        void readNumber( uint8_t* pElement, JsonValueRef value, const ProtocolMessageFieldDescription& field,
                         Convert convert )
        {
            // The error starts as TypeMismatch, so a string or bool given for a number reaches the
            // error path without calling convert.
            ErrorId error = ErrorId_TypeMismatch;
            uint64_t bits = 0u;
            if( value.isKind( JsonNodeKind_Number ) )
            {
                error = convert( &bits, value.getText() );
            }
            if( error != ErrorId_Ok )
            {
                value.setError( error );
                // Any bits convert produced before failing are discarded, so the element is zeroed
                // and never left half-written.
                clearElement( pElement, field );
                return;
            }
            storeValue( pElement, field.cppType, bits );
        }

        // The narrow kinds (and enums) keep the low bytes of any number within the signed 32-bit range.
        ErrorId convertNarrowInteger( uint64_t* pBits, const char* pText )
        {
            // The range check is the same for every narrow member width. For example, 300 passes
            // the check, and a UInt8 member then keeps 44.
            int64_t number = 0;
            const ErrorId error = convertJsonNumberToSignedRange( &number, pText, INT32_MIN, INT32_MAX );
            if( error != ErrorId_Ok )
            {
                // Every failure other than a bad encoding is reported as overflow; for example,
                // 3000000000 yields NumberOverflow.
                return error == ErrorId_InvalidNumberEncoding ? error : ErrorId_NumberOverflow;
            }
            *pBits = uint64_t( number );
            return ErrorId_Ok;
        }

        ErrorId convertSignedInteger( uint64_t* pBits, const char* pText )
        {
            int64_t number = 0;
            // The number is stored even when an error is returned, but readNumber discards the
            // bits in that case.
            const ErrorId error = convertJsonNumberToInt64( &number, pText );
            *pBits = uint64_t( number );
            return error;
        }

        ErrorId convertUnsignedInteger( uint64_t* pBits, const char* pText )
        {
            // Only Ok and NumberOverflow pass through unchanged; every other error becomes
            // InvalidNumberEncoding.
            const ErrorId error = convertJsonNumberToUint64( pBits, pText );
            // A negative number is no unsigned number at all.
            return error == ErrorId_Ok || error == ErrorId_NumberOverflow ? error : ErrorId_InvalidNumberEncoding;
        }

        ErrorId convertFloat( uint64_t* pBits, const char* pText )
        {
            float number = 0.0f;
            const ErrorId error = convertJsonNumberToFloat( &number, pText );
            uint32_t bits;
            // The float's bit pattern goes into the low 32 bits, which storeValue writes back as
            // the Float32 member.
            memcpy( &bits, &number, sizeof( bits ) );
            *pBits = bits;
            return error;
        }

        // Reads the elements of one field that lie at pFirst: from the array's elements when the member is an
        // array, else element 0 from the member. A Fixed field's elements that the JSON does not cover count as
        // missing.
        void readFieldElements( uint8_t* pFirst, JsonValueRef member, const ProtocolMessageFieldDescription& field,
                                uint64_t slotCount, bool clearMissing )
        {
            // This invalid reference on the same reader sends the leftover Fixed slots through the
            // missing-value path, so they are cleared only when clearMissing is set.
            const JsonValueRef missing{ member.pReader, JsonInvalidIndex };
            const uint64_t elementSize = getFieldElementSize( field.cppType, field.pTypeDescription );
            uint64_t index = 0u;
            if( member.isKind( JsonNodeKind_Array ) )
            {
                JsonValueRef element = member.getFirstChild();
                // Reading stops at slotCount. For a Fixed field of 3 given [1,2,3,4], three slots
                // are read and the leftover element makes the array report CapacityExceeded.
                for( ; element.isValid() && index < slotCount; element = element.getNextSibling(), ++index )
                {
                    readFieldElementFromJson( pFirst + index * elementSize, element, field, clearMissing );
                }
                if( element.isValid() )
                {
                    member.setError( ErrorId_CapacityExceeded );
                }
            }
            else if( slotCount != 0u )
            {
                // A bare value, or an absent member, fills slot 0; an absent member reaches
                // readFieldElementFromJson as an invalid value.
                readFieldElementFromJson( pFirst, member, field, clearMissing );
                index = 1u;
            }
            // Optional and Repeated slot counts already match what the record holds. A Fixed field
            // of 4 given [7] reads slot 0 and handles slots 1 to 3 as missing.
            if( field.repetition != ProtocolMessageFieldRepetition_Fixed )
            {
                return;
            }
            for( ; index < slotCount; ++index )
            {
                readFieldElementFromJson( pFirst + index * elementSize, missing, field, clearMissing );
            }
        }
    }

    void writeMessageToJson( JsonWriteStream* pWriter, const void* pMessage,
                             const ProtocolMessageTypeDescription* pDescription )
    {
        const uint8_t* pRecord = static_cast< const uint8_t* >( pMessage );
        const ProtocolMessageFieldDescription* pFields = getFieldDescriptions( pDescription );
        pWriter->beginObject();
        for( uint64_t fieldIndex = 0u; fieldIndex < pDescription->fieldCount; ++fieldIndex )
        {
            const ProtocolMessageFieldDescription& field = pFields[ fieldIndex ];
            requireKnownRepetition( field );
            if( field.type == ProtocolMessageFieldType_String )
            {
                requireSingleText( field );
            }
            // The count depends on the repetition: the presence byte, the stored u32 count, or the
            // fixed element count.
            uint64_t count = getFieldElementCount( pRecord, field );
            // A count beyond the capacity would lead past the array; the elements that exist are written.
            if( field.repetition == ProtocolMessageFieldRepetition_Repeated && count > field.maxElementCount )
            {
                count = field.maxElementCount;
            }
            // A field without elements gets no key at all, so a reader sees it as missing.
            if( count == 0u )
            {
                continue;
            }
            pWriter->writeKey( field.pName );
            // A single element is written bare, without array brackets. This holds for a Fixed
            // array of one as well, and the reader accepts a bare value for a list of one.
            if( count > 1u )
            {
                pWriter->beginArray();
            }
            const uint64_t elementSize = getFieldElementSize( field.cppType, field.pTypeDescription );
            const uint8_t* pElement = pRecord + field.offsetInBytes;
            for( uint64_t index = 0u; index < count; ++index, pElement += elementSize )
            {
                writeElement( pWriter, pElement, field );
            }
            if( count > 1u )
            {
                pWriter->endArray();
            }
            pWriter->endKey();
        }
        pWriter->endObject();
    }

    void readMessageFromJson( void* pMessage, JsonValueRef object, const ProtocolMessageTypeDescription* pDescription,
                              bool clearMissing )
    {
        uint8_t* pRecord = static_cast< uint8_t* >( pMessage );
        const ProtocolMessageFieldDescription* pFields = getFieldDescriptions( pDescription );
        // The record is not cleared first; a field absent from the JSON keeps its old content
        // unless clearMissing is set.
        for( uint64_t fieldIndex = 0u; fieldIndex < pDescription->fieldCount; ++fieldIndex )
        {
            const ProtocolMessageFieldDescription& field = pFields[ fieldIndex ];
            requireKnownRepetition( field );
            if( field.type == ProtocolMessageFieldType_String )
            {
                requireSingleText( field );
            }
            // On an invalid object, such as a missing nested message, every lookup gives an
            // invalid member.
            const JsonValueRef member = object.findMember( field.pName );
            uint8_t* pFirst = pRecord + field.offsetInBytes;
            switch( field.repetition )
            {
            case ProtocolMessageFieldRepetition_Optional:
                // The presence byte follows only whether the key exists. A key whose value has the
                // wrong kind still marks the field present, while its element is zeroed.
                pRecord[ field.sizeOffsetInBytes ] = member.isValid() ? 1u : 0u;
                readFieldElements( pFirst, member, field, 1u, clearMissing );
                break;
            case ProtocolMessageFieldRepetition_Repeated:
            {
                // The writer gives a list of one element as a bare value, so a bare value is a list of one.
                uint64_t count = 0u;
                if( member.isKind( JsonNodeKind_Array ) )
                {
                    count = member.getChildCount();
                }
                else if( member.isValid() )
                {
                    count = 1u;
                }
                // With capacity 8 and ten JSON elements, the error is recorded and the stored
                // count is 8; readFieldElements then flags the leftover elements again.
                if( count > field.maxElementCount )
                {
                    member.setError( ErrorId_CapacityExceeded );
                    count = field.maxElementCount;
                }
                const uint32_t storedCount = uint32_t( count );
                // The count is written through memcpy into the record's u32 count at
                // sizeOffsetInBytes.
                memcpy( pRecord + field.sizeOffsetInBytes, &storedCount, sizeof( storedCount ) );
                // Without elements, element 0 still follows a missing member (cleared with clearMissing).
                const uint64_t slotCount = count != 0u ? count : ( field.maxElementCount != 0u ? 1u : 0u );
                readFieldElements( pFirst, member, field, slotCount, clearMissing );
                break;
            }
            default:
                // Fixed fields: getFixedElementCount gives 1 for a text, so the whole char array
                // is filled as one element.
                readFieldElements( pFirst, member, field, getFixedElementCount( field ), clearMissing );
                break;
            }
        }
    }

    void readFieldElementFromJson( void* pElement, JsonValueRef value,
                                   const ProtocolMessageFieldDescription& fieldDescription, bool clearMissing )
    {
        uint8_t* pTarget = static_cast< uint8_t* >( pElement );
        const ProtocolMessageFieldDescription& field = fieldDescription;
        if( field.type == ProtocolMessageFieldType_Message )
        {
            // A missing nested message, or a value that is no object, has no members: each nested field is missing.
            readMessageFromJson( pTarget, value, getNestedDescription( field ), clearMissing );
            return;
        }
        // A missing value never records an error. Without clearMissing the element's previous
        // content stays in place.
        if( !value.isValid() )
        {
            if( clearMissing )
            {
                clearElement( pTarget, field );
            }
            return;
        }

        switch( field.type )
        {
        case ProtocolMessageFieldType_Bool:
            if( !value.isKind( JsonNodeKind_Bool ) )
            {
                value.setError( ErrorId_TypeMismatch );
                clearElement( pTarget, field );
                return;
            }
            // A JSON true stores 1 and false stores 0.
            storeValue( pTarget, field.cppType, value.getPayload() != 0u ? 1u : 0u );
            return;
        case ProtocolMessageFieldType_Float32:
            readNumber( pTarget, value, field, convertFloat );
            return;
        case ProtocolMessageFieldType_SInt8:
        case ProtocolMessageFieldType_UInt8:
        case ProtocolMessageFieldType_SInt16:
        case ProtocolMessageFieldType_UInt16:
        case ProtocolMessageFieldType_Enum:
            // Any number in the signed 32-bit range is accepted for an enum, whether or not the
            // enum declares that value.
            readNumber( pTarget, value, field, convertNarrowInteger );
            return;
        case ProtocolMessageFieldType_SInt32:
        case ProtocolMessageFieldType_SInt64:
        case ProtocolMessageFieldType_QuantizedSInt:
            readNumber( pTarget, value, field, convertSignedInteger );
            return;
        case ProtocolMessageFieldType_QuantizedUInt:
            // When the member is not an unsigned integer, only a trace line is written: the
            // element stays unchanged and the JSON value gets no error.
            if( !detail::isUnsignedIntCppType( field.cppType ) )
            {
                traceError( "unsupported QuantizedUInt!\n" );
                return;
            }
            readNumber( pTarget, value, field, convertUnsignedInteger );
            return;
        case ProtocolMessageFieldType_UInt32:
        case ProtocolMessageFieldType_UInt64:
        case ProtocolMessageFieldType_VarUInt:
            readNumber( pTarget, value, field, convertUnsignedInteger );
            return;
        case ProtocolMessageFieldType_String:
            if( !value.isKind( JsonNodeKind_String ) )
            {
                value.setError( ErrorId_TypeMismatch );
                clearElement( pTarget, field );
                return;
            }
            // A zero-capacity text receives nothing.
            if( field.maxElementCount != 0u )
            {
                copyString( reinterpret_cast< char* >( pTarget ), field.maxElementCount, value.getText() );
            }
            return;
        default:
            // Unknown field types end the process here, Reserved2 among them.
            endProcessOnBrokenDescription();
        }
    }
}
