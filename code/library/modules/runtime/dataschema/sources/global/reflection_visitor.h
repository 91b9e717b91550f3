#pragma once

#include "dataschema/sources/global/reflection.h"

// The one place that dispatches on a type's category for the walks over reflected values (copy, release): a walk is
// a visitor with one function per kind of value, so a new category is one case here and a compile error in every
// walk that has no answer for it, instead of a default branch forgotten in one of several switches.
//
//     struct Visitor
//     {
//         Result visitPlain( const ReflectionType* );             // bool, numbers, characters, GUIDs, enums,
//                                                                 // vectors and matrices: bytes as they are
//         Result visitString( const ReflectionType* );            // an owned zero-terminated text
//         Result visitPointer( const ReflectionType* );           // an owned value of the base type
//         Result visitAlias( const ReflectionType* );             // Const and Typedef: the base type's value
//         Result visitStruct( const ReflectionType* );
//         Result visitDynamicArray( const ReflectionType* );
//         Result visitStaticArray( const ReflectionType* );
//         Result visitAssociativeArray( const ReflectionType* );
//         Result visitNothing( const ReflectionType* );           // Root, Void and unknown categories
//     };
namespace quor
{
    template< typename Visitor >
    decltype( auto ) visitReflectionType( Visitor& visitor, const ReflectionType* pType )
    {
        const TypeCategory category = getTypeCategory( pType );
        if( isFloatTupleCategory( category ) )
        {
            return visitor.visitPlain( pType );
        }
        switch( category )
        {
        case TypeCategory_Bool:
        case TypeCategory_Integer:
        case TypeCategory_Float:
        case TypeCategory_Character:
        case TypeCategory_Guid:
        case TypeCategory_Enum:
            return visitor.visitPlain( pType );
        case TypeCategory_String:
            return visitor.visitString( pType );
        case TypeCategory_Pointer:
            return visitor.visitPointer( pType );
        case TypeCategory_Const:
        case TypeCategory_Typedef:
            return visitor.visitAlias( pType );
        case TypeCategory_Struct:
            return visitor.visitStruct( pType );
        case TypeCategory_DynamicArray:
            return visitor.visitDynamicArray( pType );
        case TypeCategory_StaticArray:
            return visitor.visitStaticArray( pType );
        case TypeCategory_AssociativeArray:
            return visitor.visitAssociativeArray( pType );
        case TypeCategory_Root:
        case TypeCategory_Void:
        default:
            return visitor.visitNothing( pType );
        }
    }
}  // namespace quor
