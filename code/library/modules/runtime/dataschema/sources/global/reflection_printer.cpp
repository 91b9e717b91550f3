/*
 * Turns a reflected value into text through an IndentedPrinter by dispatching on its type
 * category. dumpDataSchemaValue sets up a printer on a stream at indent zero and hands off to
 * printDataSchemaValue, which recurses: typedefs and consts forward to their base, structs walk
 * base-struct members before their own, and both array kinds print every element through
 * printElements. Each brace block is wrapped in an increaseDepth/decreaseDepth pair, so a block
 * opened at one depth is always closed at the same depth before returning.
 */
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/reflection_access.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_value.h"
#include "math/sources/global/math_types.h"

namespace quor
{
    namespace
    {
        // The load width comes from pType->size; any size other than 1, 2, 4 or 8 prints nothing.
        // One- and two-byte values are widened to 32 bits so the vararg matches %i or %u.
        void printInteger( IndentedPrinter* pPrinter, const ReflectionType* pType, const void* pValue )
        {
            const bool isSigned = isSignedType( pType );
            switch( pType->size )
            {
            case 1u:
                if( isSigned )
                {
                    pPrinter->print( "%i", int32_t( loadReflectedValue< int8_t >( pValue ) ) );
                }
                else
                {
                    pPrinter->print( "%u", uint32_t( loadReflectedValue< uint8_t >( pValue ) ) );
                }
                break;
            case 2u:
                if( isSigned )
                {
                    pPrinter->print( "%i", int32_t( loadReflectedValue< int16_t >( pValue ) ) );
                }
                else
                {
                    pPrinter->print( "%u", uint32_t( loadReflectedValue< uint16_t >( pValue ) ) );
                }
                break;
            case 4u:
                if( isSigned )
                {
                    pPrinter->print( "%i", loadReflectedValue< int32_t >( pValue ) );
                }
                else
                {
                    pPrinter->print( "%u", loadReflectedValue< uint32_t >( pValue ) );
                }
                break;
            case 8u:
                if( isSigned )
                {
                    pPrinter->print( "%li", loadReflectedValue< int64_t >( pValue ) );
                }
                else
                {
                    pPrinter->print( "%lu", loadReflectedValue< uint64_t >( pValue ) );
                }
                break;
            default:
                break;
            }
        }

        // Reads the raw integer with the base type's size and signedness, prints it in
        // parentheses, then every name with that value joined by " or ". With
        // Small,Normal,Large,XLarge,XXLarge,Count,Default=0,Min=0,Max=4, a stored 0 prints "(0)
        // Small or Default or Min" and a stored 4 prints "(4) XXLarge or Max".
        void printEnum( IndentedPrinter* pPrinter, const ReflectionType* pType, const void* pValue )
        {
            const ReflectionType* pBase = pType->pBaseType;
            int64_t value = 0;
            // Fails with no base type or when loadReflectedInteger rejects the size; the message
            // then shows the base's size, or the enum's own when there is no base.
            if( pBase == nullptr || !loadReflectedInteger( &value, pValue, pBase->size, isSignedType( pBase ) ) )
            {
                pPrinter->print( "Invalid enum type %s with size %d", pType->pName,
                                 int32_t( pBase != nullptr ? pBase->size : pType->size ) );
                return;
            }
            pPrinter->print( "(%lli) ", value );
            bool found = false;
            for( uint64_t index = 0u; index < pType->enumValueCount; ++index )
            {
                if( pType->pEnumValues[ index ].value == value )
                {
                    pPrinter->print( found ? " or %s" : "%s", pType->pEnumValues[ index ].pName );
                    found = true;
                }
            }
            if( !found )
            {
                pPrinter->print( "no matching enum value found " );
            }
        }

        // Recursing into the base first prints inherited members before the type's own, all at one
        // depth; offsets of both are measured from the same object start. skipReflectionAliases
        // lets a base reached through a typedef still count, while a non-struct base is skipped.
        void printStructMembers( IndentedPrinter* pPrinter, const ReflectionType* pType, const uint8_t* pValue )
        {
            const ReflectionType* pBase = skipReflectionAliases( pType->pBaseType );
            if( pBase != nullptr && getTypeCategory( pBase ) == TypeCategory_Struct )
            {
                printStructMembers( pPrinter, pBase, pValue );
            }
            for( uint64_t index = 0u; index < pType->memberCount; ++index )
            {
                const ReflectionMember& member = pType->pMembers[ index ];
                pPrinter->print( "%s: ", member.pName );
                printDataSchemaValue( pPrinter, member.pType, pValue + member.offset );
                pPrinter->printLine( index + 1u < pType->memberCount ? "," : "" );
            }
        }

        // The stride rounds the element size up to its alignment: size 12 with alignment 4 gives
        // 12, size 12 with alignment 16 gives 16; alignment 0 is treated as 1. A null element type
        // or data still prints an empty brace block.
        void printElements( IndentedPrinter* pPrinter, const ReflectionType* pElement, const uint8_t* pData,
                            uint64_t count )
        {
            pPrinter->printLine( "{" );
            pPrinter->increaseDepth();
            if( pElement != nullptr && pData != nullptr )
            {
                const uint64_t alignment = pElement->alignment != 0u ? pElement->alignment : 1u;
                const uint64_t stride = ( uint64_t( pElement->size ) + alignment - 1u ) / alignment * alignment;
                for( uint64_t index = 0u; index < count; ++index )
                {
                    printDataSchemaValue( pPrinter, pElement, pData + index * stride );
                    pPrinter->printLine( index + 1u < count ? "," : "" );
                }
            }
            pPrinter->decreaseDepth();
            pPrinter->print( "}" );
        }
    }

    // A null value prints "nullptr" on its own line; a null type with a non-null value prints
    // nothing.
    void dumpDataSchemaValue( WriteStream* pStream, const ReflectionType* pType, const void* pValue )
    {
        IndentedPrinter printer;
        printer.initWithIndent( pStream, 0u );
        if( pValue == nullptr )
        {
            printer.printLine( "nullptr" );
            return;
        }
        if( pType != nullptr )
        {
            printDataSchemaValue( &printer, pType, pValue );
        }
    }

    void printDataSchemaValue( IndentedPrinter* pPrinter, const ReflectionType* pType, const void* pValue )
    {
        if( pType == nullptr || pValue == nullptr )
        {
            return;
        }
        const uint8_t* pBytes = static_cast< const uint8_t* >( pValue );
        const TypeCategory category = getTypeCategory( pType );
        // Float tuples are handled before the switch; each vector component is loaded at its
        // recorded offset and printed to three decimals, e.g. "{1.000,2.000,0.500}".
        const FloatTuple tuple = getFloatTuple( category );
        if( tuple.count != 0u )
        {
            // Vectors print as "{x,y,z}"; matrices print nothing.
            if( tuple.isVector )
            {
                for( uint32_t index = 0u; index < tuple.count; ++index )
                {
                    const float component = loadReflectedValue< float >( pBytes + tuple.pComponents[ index ].offset );
                    pPrinter->print( index == 0u ? "{%.3f" : ",%.3f", component );
                }
                pPrinter->print( "}" );
            }
            return;
        }
        switch( category )
        {
        case TypeCategory_Bool:
            pPrinter->print( loadReflectedValue< uint8_t >( pValue ) != 0u ? "true" : "false" );
            return;
        case TypeCategory_Integer:
            printInteger( pPrinter, pType, pValue );
            return;
        case TypeCategory_Float:
            // Only 4- and 8-byte floats print; any other size returns with no output.
            if( pType->size == 4u )
            {
                pPrinter->print( "%.3f", loadReflectedValue< float >( pValue ) );
            }
            else if( pType->size == 8u )
            {
                pPrinter->print( "%.3f", loadReflectedValue< double >( pValue ) );
            }
            return;
        case TypeCategory_String:
            pPrinter->print( "%s", loadReflectedValue< const char* >( pValue ) );
            return;
        case TypeCategory_Character:
            pPrinter->print( "%c", loadReflectedValue< char >( pValue ) );
            return;
        case TypeCategory_Pointer:
        {
            // Prints the stored address, then a resource code taken from the type itself or,
            // failing that, from its pointee via getResourceTypeFourcc, only when that code is
            // nonzero.
            pPrinter->print( "%p", loadReflectedValue< const void* >( pValue ) );
            const uint32_t fourcc =
                pType->resourceTypeFourcc != 0u ? pType->resourceTypeFourcc : getResourceTypeFourcc( pType->pBaseType );
            if( fourcc != 0u )
            {
                pPrinter->print( " (%y)", fourcc );
            }
            return;
        }
        // Both print exactly as their base type would; a null base prints nothing through the null
        // guard above.
        case TypeCategory_Const:
        case TypeCategory_Typedef:
            printDataSchemaValue( pPrinter, pType->pBaseType, pValue );
            return;
        case TypeCategory_Void:
        case TypeCategory_Guid:
        case TypeCategory_AssociativeArray:
            return;
        case TypeCategory_Enum:
            printEnum( pPrinter, pType, pValue );
            return;
        case TypeCategory_Struct:
            pPrinter->printLine( "{" );
            pPrinter->increaseDepth();
            printStructMembers( pPrinter, pType, pBytes );
            pPrinter->decreaseDepth();
            pPrinter->print( "}" );
            return;
        case TypeCategory_DynamicArray:
        {
            // The value is only a header: elements live at header.pData, header.count of them,
            // typed by pBaseType.
            const ds::DynamicArrayHeader header = loadReflectedValue< ds::DynamicArrayHeader >( pValue );
            printElements( pPrinter, pType->pBaseType, static_cast< const uint8_t* >( header.pData ), header.count );
            return;
        }
        case TypeCategory_StaticArray:
        {
            // Static array elements sit inline from the value's own address, their count taken
            // from getStaticArrayElementCount.
            printElements( pPrinter, pType->pBaseType, pBytes, getStaticArrayElementCount( pType ) );
            return;
        }
        default:
            // Any category without a case here traces an error and prints nothing, so a new
            // category must be added to this switch to appear in output.
            traceError( "[dataschema] Unsupported type category!\n" );
            return;
        }
    }
}
