#pragma once

#include "dataschema/sources/global/reflection.h"

#include <cstdint>
#include <cstring>

// Small helpers for code that walks reflected values.

namespace quor
{
    // Typedef and Const layers add nothing to a value's layout.
    inline const ReflectionType* skipReflectionAliases( const ReflectionType* pType )
    {
        while( pType != nullptr &&
               ( getTypeCategory( pType ) == TypeCategory_Typedef || getTypeCategory( pType ) == TypeCategory_Const ) )
        {
            pType = pType->pBaseType;
        }
        return pType;
    }

    // The number of elements of a StaticArray (0 without element type or for elements of no size).
    inline uint64_t getStaticArrayElementCount( const ReflectionType* pType )
    {
        const ReflectionType* pElement = pType->pBaseType;
        return pElement != nullptr && pElement->size != 0u ? pType->size / pElement->size : 0u;
    }

    // Values inside reflected data keep no alignment of their own: they are copied in and out.
    template< typename T >
    T loadReflectedValue( const void* pValue )
    {
        T value;
        memcpy( &value, pValue, sizeof( T ) );
        return value;
    }

    template< typename T >
    void storeReflectedValue( void* pDestination, const T& value )
    {
        memcpy( pDestination, &value, sizeof( T ) );
    }

    inline bool isReflectedIntegerWidth( uint32_t size )
    {
        return size == 1u || size == 2u || size == 4u || size == 8u;
    }

    // An integer of 1, 2, 4 or 8 bytes, sign-extended when signed, zero-extended otherwise; false for other widths.
    inline bool loadReflectedInteger( int64_t* pResult, const void* pValue, uint32_t size, bool isSigned )
    {
        uint64_t bits = 0u;
        if( !isReflectedIntegerWidth( size ) )
        {
            return false;
        }
        memcpy( &bits, pValue, size );  // the low bytes of a little-endian value
        if( isSigned && size < 8u && ( bits >> ( 8u * size - 1u ) ) != 0u )
        {
            bits |= ~uint64_t( 0 ) << ( 8u * size );
        }
        *pResult = int64_t( bits );
        return true;
    }
}
