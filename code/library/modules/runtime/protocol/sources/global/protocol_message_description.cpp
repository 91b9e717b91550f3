/*
 * Checks message field descriptions against what the codec can follow and answers per-field
 * questions about a record: how many elements a field holds and how many bytes each element takes.
 * validateFieldDescription branches on the wire type, requires the matching C++ type, then checks
 * the quantization bits and type description that branch allows or needs. Every failed check logs
 * one error line naming the condition that should have held and returns false.
 * getFieldElementCount reads an optional field's presence byte or a repeated field's 32-bit count
 * from the record at sizeOffsetInBytes. Enum fields pass validation only with a nonzero bit count,
 * which fillEnumFieldBitCounts can copy in from each enum's type description.
 */
#include "protocol/sources/global/protocol_message_description.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/trace.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace quor::protocol
{
    namespace
    {
        // Message text shared by checkQuantized when a signed quantized field is stored in a C++
        // type that is not a signed integer.
        const char* const SignedCppTypeCondition = "fieldDescription.cppType == ProtocolMessageFieldCppType_SInt8 || "
                                                   "fieldDescription.cppType == ProtocolMessageFieldCppType_SInt16 || "
                                                   "fieldDescription.cppType == ProtocolMessageFieldCppType_SInt32 || "
                                                   "fieldDescription.cppType == ProtocolMessageFieldCppType_SInt64!\n";
        const char* const UnsignedCppTypeCondition =
            "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt8 || "
            "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt16 || "
            "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt32 || "
            "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt64!\n";

        // Logs the condition that should have held and returns false, so every check can end with
        // a single return statement.
        bool rejectField( const char* pCondition )
        {
            traceError( "[protocol] Invalid message field description: %s", pCondition );
            return false;
        }

        // The checks shared by every type whose elements carry neither bits of their own nor a type description.
        bool checkCommonTail( const ProtocolMessageFieldDescription& fieldDescription )
        {
            if( fieldDescription.quantizationBitCount != 0u )
            {
                return rejectField( "fieldDescription.quantizationBitCount == 0u!\n" );
            }
            if( fieldDescription.pTypeDescription != nullptr )
            {
                return rejectField( "fieldDescription.pTypeDescription == nullptr!\n" );
            }
            return true;
        }

        // Message and enum fields need a type description with a nonzero size and a name; that
        // size is what getFieldElementSize returns for their elements.
        bool checkTypeDescription( const ProtocolMessageFieldDescription& fieldDescription )
        {
            if( fieldDescription.pTypeDescription == nullptr )
            {
                return rejectField( "fieldDescription.pTypeDescription != nullptr!\n" );
            }
            if( fieldDescription.pTypeDescription->cppTypeSize == 0u )
            {
                return rejectField( "fieldDescription.pTypeDescription->cppTypeSize > 0u!\n" );
            }
            if( fieldDescription.pTypeDescription->pName == nullptr )
            {
                return rejectField( "fieldDescription.pTypeDescription->pName != nullptr!\n" );
            }
            return true;
        }

        // The quantized bits must be at least one and fit the C++ storage width. For example, a
        // UInt16 field with 12 bits passes, while one with 17 bits is rejected.
        bool checkQuantized( const ProtocolMessageFieldDescription& fieldDescription, bool isSigned )
        {
            const ProtocolMessageFieldCppType cppType = fieldDescription.cppType;
            // The C++ type's signedness must match the wire type: QuantizedSInt needs a signed
            // integer and QuantizedUInt an unsigned one.
            const bool cppTypeFits =
                isSigned ? detail::isSignedIntCppType( cppType ) : detail::isUnsignedIntCppType( cppType );
            if( !cppTypeFits )
            {
                return rejectField( isSigned ? SignedCppTypeCondition : UnsignedCppTypeCondition );
            }
            if( fieldDescription.quantizationBitCount == 0u )
            {
                return rejectField( "fieldDescription.quantizationBitCount > 0u!\n" );
            }
            const uint64_t bits = fieldDescription.quantizationBitCount;
            switch( cppType )
            {
            case ProtocolMessageFieldCppType_SInt8:
            case ProtocolMessageFieldCppType_UInt8:
                if( bits > 8u )
                {
                    return rejectField( "fieldDescription.quantizationBitCount <= 8u!\n" );
                }
                break;
            case ProtocolMessageFieldCppType_SInt16:
            case ProtocolMessageFieldCppType_UInt16:
                if( bits > 16u )
                {
                    return rejectField( "fieldDescription.quantizationBitCount <= 16u!\n" );
                }
                break;
            case ProtocolMessageFieldCppType_SInt32:
            case ProtocolMessageFieldCppType_UInt32:
                if( bits > 32u )
                {
                    return rejectField( "fieldDescription.quantizationBitCount <= 32u!\n" );
                }
                break;
            // The 64-bit C++ types land here and are bounded by MaxQuantizedIntBitCount rather
            // than by their full width.
            default:
                if( bits > MaxQuantizedIntBitCount )
                {
                    return rejectField( "fieldDescription.quantizationBitCount <= MaxQuantizedIntBitCount!\n" );
                }
                break;
            }
            if( fieldDescription.pTypeDescription != nullptr )
            {
                return rejectField( "fieldDescription.pTypeDescription == nullptr!\n" );
            }
            return true;
        }

        // Called only for the ten plain wire types, so the default branch stands for UInt64, the
        // one plain type without its own case.
        const char* getSameNamedCppTypeCondition( ProtocolMessageFieldType type )
        {
            switch( type )
            {
            case ProtocolMessageFieldType_Bool:
                return "fieldDescription.cppType == ProtocolMessageFieldCppType_Bool!\n";
            case ProtocolMessageFieldType_Float32:
                return "fieldDescription.cppType == ProtocolMessageFieldCppType_Float32!\n";
            case ProtocolMessageFieldType_SInt8:
                return "fieldDescription.cppType == ProtocolMessageFieldCppType_SInt8!\n";
            case ProtocolMessageFieldType_UInt8:
                return "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt8!\n";
            case ProtocolMessageFieldType_SInt16:
                return "fieldDescription.cppType == ProtocolMessageFieldCppType_SInt16!\n";
            case ProtocolMessageFieldType_UInt16:
                return "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt16!\n";
            case ProtocolMessageFieldType_SInt32:
                return "fieldDescription.cppType == ProtocolMessageFieldCppType_SInt32!\n";
            case ProtocolMessageFieldType_UInt32:
                return "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt32!\n";
            case ProtocolMessageFieldType_SInt64:
                return "fieldDescription.cppType == ProtocolMessageFieldCppType_SInt64!\n";
            default:
                return "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt64!\n";
            }
        }
    }  // namespace

    void endProcessOnBrokenDescription()
    {
        // Descriptions are constant program data; one the codec cannot follow means a broken build, never bad input.
        endProcess( "[protocol] A message description the codec cannot follow, ending the process\n" );
    }

    // A text is one element whatever its capacity, so a string with maxElementCount 32 counts as
    // 1. Any other field counts as its maxElementCount, so an array of 4 UInt8 counts as 4.
    uint64_t getFixedElementCount( const ProtocolMessageFieldDescription& fieldDescription )
    {
        return fieldDescription.type == ProtocolMessageFieldType_String ? 1u : fieldDescription.maxElementCount;
    }

    // Fixed fields always hold their full count; optional and repeated fields read theirs from the
    // record at sizeOffsetInBytes.
    uint64_t getFieldElementCount( const void* pMessage, const ProtocolMessageFieldDescription& fieldDescription )
    {
        const uint8_t* pRecord = static_cast< const uint8_t* >( pMessage );
        switch( fieldDescription.repetition )
        {
        case ProtocolMessageFieldRepetition_Optional:
            // The presence flag is one byte. Any nonzero value means the field is present with its
            // full fixed count; zero means no elements.
            return pRecord[ fieldDescription.sizeOffsetInBytes ] != 0u ? getFixedElementCount( fieldDescription ) : 0u;
        case ProtocolMessageFieldRepetition_Repeated:
        {
            // memcpy reads the 32-bit count without needing sizeOffsetInBytes to be aligned. The
            // value is returned as stored and is not limited to maxElementCount.
            uint32_t count;
            memcpy( &count, pRecord + fieldDescription.sizeOffsetInBytes, sizeof( count ) );
            return count;
        }
        default:
            return getFixedElementCount( fieldDescription );
        }
    }

    // Message and enum elements take their size from their type description. Every other C++ type
    // indexes detail::CppTypeValueSizes, and a value past that table ends the process rather than
    // reading out of bounds.
    uint64_t getFieldElementSize( ProtocolMessageFieldCppType cppType,
                                  const ProtocolMessageTypeDescription* pTypeDescription )
    {
        if( cppType == ProtocolMessageFieldCppType_Message || cppType == ProtocolMessageFieldCppType_Enum )
        {
            if( pTypeDescription == nullptr )
            {
                endProcessOnBrokenDescription();
            }
            return pTypeDescription->cppTypeSize;
        }
        if( cppType >= std::size( detail::CppTypeValueSizes ) )
        {
            endProcessOnBrokenDescription();
        }
        return detail::CppTypeValueSizes[ cppType ];
    }

    bool validateFieldDescription( const ProtocolMessageFieldDescription& fieldDescription )
    {
        // Fixed fields have no flag or count in the record, so their offset must be left at zero.
        if( fieldDescription.repetition == ProtocolMessageFieldRepetition_Fixed &&
            fieldDescription.sizeOffsetInBytes != 0u )
        {
            return rejectField( "fieldDescription.sizeOffsetInBytes == 0u!\n" );
        }
        // The codec has no coding for other repetitions.
        if( fieldDescription.repetition > ProtocolMessageFieldRepetition_Repeated )
        {
            return rejectField( "fieldDescription.repetition <= ProtocolMessageFieldRepetition_Repeated!\n" );
        }

        switch( fieldDescription.type )
        {
        case ProtocolMessageFieldType_Bool:
        case ProtocolMessageFieldType_Float32:
        case ProtocolMessageFieldType_SInt8:
        case ProtocolMessageFieldType_UInt8:
        case ProtocolMessageFieldType_SInt16:
        case ProtocolMessageFieldType_UInt16:
        case ProtocolMessageFieldType_SInt32:
        case ProtocolMessageFieldType_UInt32:
        case ProtocolMessageFieldType_SInt64:
        case ProtocolMessageFieldType_UInt64:
            // This works only because each plain wire type and its same-named C++ type share one
            // numeric value; both are compared as uint32_t.
            if( uint32_t( fieldDescription.cppType ) != uint32_t( fieldDescription.type ) )
            {
                return rejectField( getSameNamedCppTypeCondition( fieldDescription.type ) );
            }
            return checkCommonTail( fieldDescription );

        // A VarUInt is held in a 32-bit unsigned member.
        case ProtocolMessageFieldType_VarUInt:
            if( fieldDescription.cppType != ProtocolMessageFieldCppType_UInt32 )
            {
                return rejectField( "fieldDescription.cppType == ProtocolMessageFieldCppType_UInt32!\n" );
            }
            return checkCommonTail( fieldDescription );

        // A string's maxElementCount is its capacity and must be positive. Strings may be fixed or
        // optional but not repeated.
        case ProtocolMessageFieldType_String:
            if( fieldDescription.cppType != ProtocolMessageFieldCppType_String )
            {
                return rejectField( "fieldDescription.cppType == ProtocolMessageFieldCppType_String!\n" );
            }
            if( fieldDescription.quantizationBitCount != 0u )
            {
                return rejectField( "fieldDescription.quantizationBitCount == 0u!\n" );
            }
            if( fieldDescription.maxElementCount == 0u )
            {
                return rejectField( "fieldDescription.maxElementCount > 0u!\n" );
            }
            if( fieldDescription.pTypeDescription != nullptr )
            {
                return rejectField( "fieldDescription.pTypeDescription == nullptr!\n" );
            }
            // A text is one array; a count in front of it has nothing to count.
            if( fieldDescription.repetition == ProtocolMessageFieldRepetition_Repeated )
            {
                return rejectField( "fieldDescription.repetition != ProtocolMessageFieldRepetition_Repeated!\n" );
            }
            return true;

        // Message fields may use any of the accepted repetitions; their nested type is reached
        // through the type description.
        case ProtocolMessageFieldType_Message:
            if( fieldDescription.cppType != ProtocolMessageFieldCppType_Message )
            {
                return rejectField( "fieldDescription.cppType == ProtocolMessageFieldCppType_Message!\n" );
            }
            if( fieldDescription.quantizationBitCount != 0u )
            {
                return rejectField( "fieldDescription.quantizationBitCount == 0u!\n" );
            }
            return checkTypeDescription( fieldDescription );

        // An enum is sent as 1 to 32 bits, enough for any value that fits in a uint32_t.
        case ProtocolMessageFieldType_Enum:
            if( fieldDescription.cppType != ProtocolMessageFieldCppType_Enum )
            {
                return rejectField( "fieldDescription.cppType == ProtocolMessageFieldCppType_Enum!\n" );
            }
            if( fieldDescription.quantizationBitCount == 0u )
            {
                return rejectField( "fieldDescription.quantizationBitCount > 0u!\n" );
            }
            if( fieldDescription.quantizationBitCount > sizeof( uint32_t ) * 8u )
            {
                return rejectField( "fieldDescription.quantizationBitCount <= sizeof( uint ) * 8u!\n" );
            }
            return checkTypeDescription( fieldDescription );

        case ProtocolMessageFieldType_QuantizedSInt:
            return checkQuantized( fieldDescription, true );

        case ProtocolMessageFieldType_QuantizedUInt:
            return checkQuantized( fieldDescription, false );

        // Unknown wire types are logged with their numeric value, since no condition text exists
        // for them.
        default:
            traceError( "[protocol] Invalid message field description: no support for type %u (yet)",
                        uint32_t( fieldDescription.type ) );
            return false;
        }
    }

    // Works on the field array in place, so it must be writable. For each enum field that has a
    // type description, any quantizationBitCount it held is overwritten with the enum's
    // enumBitCount. Enum fields without a description are left unchanged and later fail
    // checkTypeDescription.
    void fillEnumFieldBitCounts( ProtocolMessageFieldDescription* pFields, uint64_t fieldCount )
    {
        for( uint64_t index = 0u; index < fieldCount; ++index )
        {
            ProtocolMessageFieldDescription& field = pFields[ index ];
            if( field.type == ProtocolMessageFieldType_Enum && field.pTypeDescription != nullptr )
            {
                field.quantizationBitCount = field.pTypeDescription->enumBitCount;
            }
        }
    }
}  // namespace quor::protocol
