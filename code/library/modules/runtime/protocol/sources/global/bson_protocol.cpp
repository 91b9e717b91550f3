/*
 * Converts flat in-memory message records, laid out as described by a
 * ProtocolMessageTypeDescription field table, to and from BSON. Writing walks the field table,
 * takes each field's element count from the record's presence byte or stored count, and emits
 * either a single keyed element or an array, recursing into nested message fields as
 * sub-documents. Reading looks each field up by name in a parsed BsonDocument, zeroes and fills
 * the record slots, then writes back presence flags and repeated counts. Both directions locate
 * data with offsetInBytes and counts with sizeOffsetInBytes, and step through arrays by
 * getElementSize.
 */
#include "protocol/sources/global/bson_protocol.h"

#include "base/sources/global/trace.h"
#include "protocol/sources/global/protocol_element_access.h"

#include <cstring>

namespace quor
{
    namespace
    {
        using namespace protocol::detail;

        // Maps a field type to the BSON element type used on the wire: narrow signed types widen
        // to Int32, narrow unsigned, Enum and VarUInt to UInt32, and the quantized types to
        // 64-bit. Unlisted types return 0, which lands in the default branches of writeElement and
        // readElement, so nothing is stored.
        uint32_t getElementType( const ProtocolMessageFieldDescription& field )
        {
            switch( field.type )
            {
            case ProtocolMessageFieldType_Bool:
                return BsonElementType_Bool;
            case ProtocolMessageFieldType_Float32:
                return BsonElementType_Float32;
            case ProtocolMessageFieldType_SInt8:
            case ProtocolMessageFieldType_SInt16:
            case ProtocolMessageFieldType_SInt32:
                return BsonElementType_Int32;
            case ProtocolMessageFieldType_UInt8:
            case ProtocolMessageFieldType_UInt16:
            case ProtocolMessageFieldType_UInt32:
            case ProtocolMessageFieldType_Enum:
            case ProtocolMessageFieldType_VarUInt:
                return BsonElementType_UInt32;
            case ProtocolMessageFieldType_SInt64:
            case ProtocolMessageFieldType_QuantizedSInt:
                return BsonElementType_Int64;
            case ProtocolMessageFieldType_UInt64:
            case ProtocolMessageFieldType_QuantizedUInt:
                return BsonElementType_UInt64;
            case ProtocolMessageFieldType_String:
                return BsonElementType_String;
            case ProtocolMessageFieldType_Message:
                return BsonElementType_Document;
            default:
                return 0u;
            }
        }

        // Stride of one element inside the record: a nested message takes its struct size, a
        // string its whole character buffer of maxElementCount bytes, anything else the size of
        // its C++ value type.
        uint64_t getElementSize( const ProtocolMessageFieldDescription& field )
        {
            if( field.type == ProtocolMessageFieldType_Message )
            {
                return getNestedDescription( field )->cppTypeSize;
            }
            if( field.type == ProtocolMessageFieldType_String )
            {
                return field.maxElementCount;
            }
            return getValueSize( field.cppType );
        }

        // Declared ahead because writeElement recurses into writeFields for nested message fields.
        void writeFields( BsonWriteStream* pWriter, const uint8_t* pRecord, const ProtocolMessageTypeDescription* pDescription );

        void writeElement( BsonWriteStream* pWriter, const char* pKey, const ProtocolMessageFieldDescription& field,
                           const uint8_t* pElement )
        {
            if( field.type == ProtocolMessageFieldType_Message )
            {
                pWriter->beginDocument( pKey );
                writeFields( pWriter, pElement, getNestedDescription( field ) );
                pWriter->endDocument();
                return;
            }
            // The BSON type chosen here also decides how the raw bytes are loaded below.
            const uint32_t type = getElementType( field );
            pWriter->beginElement( pKey, type );
            switch( type )
            {
            case BsonElementType_Bool:
                pWriter->writeBool( pElement[ 0 ] != 0u );
                break;
            case BsonElementType_Float32:
            {
                float value;
                // memcpy reads the four bytes without requiring the record offset to be
                // float-aligned.
                memcpy( &value, pElement, 4u );
                pWriter->writeFloat( value );
                break;
            }
            case BsonElementType_Int32:
                // loadSigned reads according to cppType, so an SInt8 or SInt16 is sign-extended
                // before the cast to 32 bits.
                pWriter->writeInt32( int32_t( loadSigned( pElement, field.cppType ) ) );
                break;
            case BsonElementType_UInt32:
                pWriter->writeUInt32( uint32_t( loadUnsigned( pElement, field.cppType ) ) );
                break;
            case BsonElementType_Int64:
                pWriter->writeInt64( loadSigned( pElement, field.cppType ) );  // a 32-bit quantized field is widened
                break;
            case BsonElementType_UInt64:
                pWriter->writeUInt64( loadUnsigned( pElement, field.cppType ) );
                break;
            case BsonElementType_String:
            {
                // The length is bounded by the buffer capacity, so an unterminated buffer is not
                // read past its end. The copy into the stack buffer then keeps at most 4095
                // characters so the terminator fits; a 5000-character value is written as its
                // first 4095 characters.
                const uint64_t length = getBoundedTextLength( pElement, field.maxElementCount );
                char text[ 4096 ];
                const uint64_t kept = length < sizeof( text ) - 1u ? length : sizeof( text ) - 1u;
                memcpy( text, pElement, kept );
                text[ kept ] = '\0';
                pWriter->writeString( text );
                break;
            }
            default:
                pWriter->writeNull();
                break;
            }
            pWriter->endElement();
        }

        // Strings always count as one element because maxElementCount is their character capacity,
        // not a repetition count. Optional fields read a presence byte; repeated fields read a
        // 32-bit count clamped to the capacity, so a stored 12 with maxElementCount 10 yields 10;
        // other repetitions use every slot.
        uint64_t getElementCount( const uint8_t* pRecord, const ProtocolMessageFieldDescription& field )
        {
            if( field.type == ProtocolMessageFieldType_String )
            {
                return 1u;
            }
            switch( field.repetition )
            {
            case ProtocolMessageFieldRepetition_Optional:
                return pRecord[ field.sizeOffsetInBytes ] != 0u ? 1u : 0u;
            case ProtocolMessageFieldRepetition_Repeated:
            {
                uint32_t count;
                memcpy( &count, pRecord + field.sizeOffsetInBytes, 4u );
                return count < field.maxElementCount ? count : field.maxElementCount;
            }
            default:
                return field.maxElementCount;
            }
        }

        void writeFields( BsonWriteStream* pWriter, const uint8_t* pRecord, const ProtocolMessageTypeDescription* pDescription )
        {
            const ProtocolMessageFieldDescription* pFields = protocol::getFieldDescriptions( pDescription );
            for( uint64_t i = 0u; i < pDescription->fieldCount; ++i )
            {
                const ProtocolMessageFieldDescription& field = pFields[ i ];
                const uint64_t count = getElementCount( pRecord, field );
                if( count == 0u )
                {
                    continue;
                }
                const uint8_t* pFirst = pRecord + field.offsetInBytes;
                // A single value of a non-repeated field is written as a plain keyed element. A
                // repeated field is always an array, even with one entry, and a fixed field with
                // several slots is one too.
                if( count == 1u && field.repetition != ProtocolMessageFieldRepetition_Repeated )
                {
                    writeElement( pWriter, field.pName, field, pFirst );
                    continue;
                }
                pWriter->beginArray( field.pName );
                for( uint64_t e = 0u; e < count; ++e )
                {
                    // Array entries carry no key; each is found by stepping the element stride
                    // from the first slot.
                    writeElement( pWriter, nullptr, field, pFirst + e * getElementSize( field ) );
                }
                pWriter->endArray();
            }
        }

        // Declared ahead because readElement recurses into readFields for nested message fields.
        bool readFields( uint8_t* pRecord, BsonDocument* pDocument, BsonElementIndex document,
                         const ProtocolMessageTypeDescription* pDescription );

        void readElement( uint8_t* pElement, BsonDocument* pDocument, BsonElementIndex element,
                          const ProtocolMessageFieldDescription& field )
        {
            // The slot is zeroed first, so a type mismatch, a short string or missing nested
            // members leave zeros instead of stale bytes.
            const uint64_t size = getElementSize( field );
            memset( pElement, 0, size );
            if( field.type == ProtocolMessageFieldType_Message )
            {
                readFields( pElement, pDocument, element, getNestedDescription( field ) );
                return;
            }
            const uint32_t type = getElementType( field );
            // Types must match exactly; for example a UInt32 field whose document value is stored
            // as Int32 reads as 0.
            if( pDocument->getType( element ) != type )
            {
                return;  // another type reads as 0
            }
            switch( type )
            {
            case BsonElementType_Bool:
                pElement[ 0 ] = pDocument->getBool( element ) ? 1u : 0u;
                break;
            case BsonElementType_Float32:
            {
                const float value = pDocument->getFloat( element );
                memcpy( pElement, &value, 4u );
                break;
            }
            case BsonElementType_Int32:
            case BsonElementType_Int64:
                // Both signed widths go through getSigned, and storeValue narrows the result to
                // the field's cppType.
                storeValue( pElement, field.cppType, uint64_t( pDocument->getSigned( element ) ) );
                break;
            case BsonElementType_UInt32:
            case BsonElementType_UInt64:
                storeValue( pElement, field.cppType, pDocument->getUnsigned( element ) );
                break;
            case BsonElementType_String:
            {
                const char* pText = pDocument->getString( element );
                const uint64_t length = strlen( pText );
                // Keeps at most maxElementCount - 1 characters so the terminator fits: with
                // capacity 16 and a 20-character value, 15 characters are copied and the
                // terminator goes at index 15. A zero capacity copies nothing and writes no
                // terminator.
                const uint64_t kept = field.maxElementCount == 0u ? 0u
                                      : length < field.maxElementCount - 1u ? length
                                                                            : field.maxElementCount - 1u;
                memcpy( pElement, pText, kept );
                if( field.maxElementCount != 0u )
                {
                    pElement[ kept ] = 0u;
                }
                break;
            }
            default:
                break;
            }
        }

        bool readFields( uint8_t* pRecord, BsonDocument* pDocument, BsonElementIndex document,
                         const ProtocolMessageTypeDescription* pDescription )
        {
            const ProtocolMessageFieldDescription* pFields = protocol::getFieldDescriptions( pDescription );
            for( uint64_t i = 0u; i < pDescription->fieldCount; ++i )
            {
                const ProtocolMessageFieldDescription& field = pFields[ i ];
                // A missing key yields BsonNoElement, which drives the presence, required-field
                // and count decisions below.
                const BsonElementIndex element = pDocument->findMember( document, field.pName );
                uint8_t* pFirst = pRecord + field.offsetInBytes;
                const bool isArray = pDocument->getType( element ) == BsonElementType_Array;
                // Optional non-string fields set their presence byte from whether the key exists
                // and read at most one element; strings skip this branch because they always count
                // as one element.
                if( field.repetition == ProtocolMessageFieldRepetition_Optional && field.type != ProtocolMessageFieldType_String )
                {
                    pRecord[ field.sizeOffsetInBytes ] = element != BsonNoElement ? 1u : 0u;
                    if( element != BsonNoElement )
                    {
                        readElement( pFirst, pDocument, element, field );
                    }
                    continue;
                }
                // An absent fixed field fails the whole read. Fields earlier in the table have
                // already been written into the record by then.
                if( element == BsonNoElement && field.repetition == ProtocolMessageFieldRepetition_Fixed )
                {
                    traceError( "[readMessageFromBson] Required Field '%s' not found bson does not handle default "
                                "values.\n",
                                field.pName );
                    return false;
                }
                uint64_t count = 0u;
                // Array entries fill consecutive slots up to maxElementCount, and extra entries
                // are ignored. A non-array value for a field is read as a single element in the
                // first slot.
                if( isArray && field.type != ProtocolMessageFieldType_String )
                {
                    for( BsonElementIndex entry = pDocument->firstChild( element );
                         entry != BsonNoElement && count < field.maxElementCount; entry = pDocument->nextSibling( entry ) )
                    {
                        readElement( pFirst + count * getElementSize( field ), pDocument, entry, field );
                        ++count;
                    }
                }
                else if( element != BsonNoElement )
                {
                    readElement( pFirst, pDocument, element, field );
                    count = 1u;
                }
                // Only repeated fields record how many slots were filled, as a 32-bit count. For
                // fixed fields, slots past the array's length are not written by this loop.
                if( field.repetition == ProtocolMessageFieldRepetition_Repeated )
                {
                    const uint32_t stored = uint32_t( count );
                    memcpy( pRecord + field.sizeOffsetInBytes, &stored, 4u );
                }
            }
            return true;
        }
    }

    // Wraps the record in a document keyed by the message type's name, which readMessageFromBson
    // looks for.
    void writeMessageToBson( BsonWriteStream* pWriter, const void* pMessage, const ProtocolMessageTypeDescription* pDescription )
    {
        pWriter->beginDocument( pDescription->pName );
        writeFields( pWriter, static_cast< const uint8_t* >( pMessage ), pDescription );
        pWriter->endDocument();
    }

    // Accepts either the wrapper written by writeMessageToBson, by finding a document member named
    // after the type, or a document whose members are the fields themselves.
    bool readMessageFromBson( void* pMessage, BsonDocument* pDocument, BsonElementIndex element,
                              const ProtocolMessageTypeDescription* pDescription )
    {
        BsonElementIndex document = element;
        const BsonElementIndex named = pDocument->findMember( element, pDescription->pName );
        if( named != BsonNoElement && pDocument->getType( named ) == BsonElementType_Document )
        {
            document = named;
        }
        return readFields( static_cast< uint8_t* >( pMessage ), pDocument, document, pDescription );
    }
}
