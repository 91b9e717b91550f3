#include "dataschema/sources/global/reflection_value.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/reflection_access.h"
#include "dataschema/sources/global/reflection_builders.h"

#include <cstdlib>
#include <cstring>

namespace quor
{
    namespace
    {
        const char s_valueAllocationName[] = "ds::Value";
        const char s_stringAllocationName[] = "ds::String";
        const char s_arrayAllocationName[] = "ds::DynArray";

        uint8_t* bytesOf( void* pValue )
        {
            return static_cast< uint8_t* >( pValue );
        }

        const uint8_t* bytesOf( const void* pValue )
        {
            return static_cast< const uint8_t* >( pValue );
        }

        bool cloneInPlace( MemoryAllocator* pAllocator, void* pDestination, const ReflectionType* pType,
                           const void* pSource )
        {
            void* pTarget = pDestination;
            return ds::cloneValue( pAllocator, &pTarget, pType, pSource );
        }

        bool cloneElements( MemoryAllocator* pAllocator, uint8_t* pDestination, const ReflectionType* pElement,
                            const uint8_t* pSource, uint64_t count )
        {
            if( isPlainCopyableType( pElement ) )
            {
                if( count != 0u && pElement->size != 0u )
                {
                    memcpy( pDestination, pSource, count * pElement->size );
                }
                return true;
            }
            for( uint64_t index = 0u; index < count; ++index )
            {
                const uint64_t offset = index * pElement->size;
                if( !cloneInPlace( pAllocator, pDestination + offset, pElement, pSource + offset ) )
                {
                    return false;
                }
            }
            return true;
        }

        bool cloneStructMembers( MemoryAllocator* pAllocator, uint8_t* pDestination, const ReflectionType* pType,
                                 const uint8_t* pSource )
        {
            const ReflectionType* pBase = skipReflectionAliases( pType->pBaseType );
            if( pBase != nullptr && !cloneInPlace( pAllocator, pDestination, pBase, pSource ) )
            {
                return false;
            }
            for( uint64_t index = 0u; index < pType->memberCount; ++index )
            {
                const ReflectionMember& member = pType->pMembers[ index ];
                if( !cloneInPlace( pAllocator, pDestination + member.offset, member.pType, pSource + member.offset ) )
                {
                    return false;
                }
            }
            return true;
        }
    }  // namespace

    bool ds::cloneValue( MemoryAllocator* pAllocator, void** ppDestination, const ReflectionType* pType,
                         const void* pSource )
    {
        if( pAllocator == nullptr || ppDestination == nullptr || pType == nullptr || pSource == nullptr )
        {
            return false;
        }
        const TypeCategory category = getTypeCategory( pType );
        switch( category )
        {
        case TypeCategory_Root:
        case TypeCategory_Void:
        case TypeCategory_AssociativeArray:
            return false;
        case TypeCategory_Const:
        case TypeCategory_Typedef:
            return cloneValue( pAllocator, ppDestination, pType->pBaseType, pSource );
        default:
            break;
        }
        if( category > TypeCategory_AssociativeArray )
        {
            return false;
        }
        if( *ppDestination == nullptr )
        {
            *ppDestination =
                pAllocator->allocate( pType->size, pType->alignment, AllocationFlag_Zero, s_valueAllocationName );
            if( *ppDestination == nullptr )
            {
                return false;
            }
        }
        uint8_t* pDestination = bytesOf( *ppDestination );
        const uint8_t* pFrom = bytesOf( pSource );
        switch( category )
        {
        case TypeCategory_String:
        {
            const char* pText;
            memcpy( &pText, pFrom, sizeof( pText ) );
            if( pText == nullptr )
            {
                return true;
            }
            const uint64_t size = getStringLength( pText ) + 1u;
            char* pCopy = static_cast< char* >( pAllocator->allocate( size, 1u, 0u, s_stringAllocationName ) );
            if( pCopy == nullptr )
            {
                return false;
            }
            memcpy( pCopy, pText, size );
            memcpy( pDestination, &pCopy, sizeof( pCopy ) );
            return true;
        }
        case TypeCategory_Pointer:
        {
            const void* pPointee;
            memcpy( &pPointee, pFrom, sizeof( pPointee ) );
            if( pPointee == nullptr )
            {
                return true;
            }
            void* pBlock = nullptr;
            const bool copied = cloneValue( pAllocator, &pBlock, pType->pBaseType, pPointee );
            // Stored even after a failure, so that a release finds everything that was allocated.
            if( pBlock != nullptr )
            {
                memcpy( pDestination, &pBlock, sizeof( pBlock ) );
            }
            return copied;
        }
        case TypeCategory_Struct:
            if( isPlainCopyableType( pType ) )
            {
                if( pType->size != 0u )
                {
                    memcpy( pDestination, pFrom, pType->size );
                }
                return true;
            }
            return cloneStructMembers( pAllocator, pDestination, pType, pFrom );
        case TypeCategory_DynamicArray:
        {
            const ReflectionType* pElement = pType->pBaseType;
            if( pElement == nullptr )
            {
                return false;
            }
            ds::DynamicArrayHeader source;
            memcpy( &source, pFrom, sizeof( source ) );
            ds::DynamicArrayHeader copy{ nullptr, source.count };
            if( source.count != 0u )
            {
                copy.pData = pAllocator->allocate( uint64_t( source.count ) * pElement->size, pElement->alignment,
                                                   AllocationFlag_Zero, s_arrayAllocationName );
                if( copy.pData == nullptr )
                {
                    return false;
                }
            }
            memcpy( pDestination, &copy, sizeof( copy ) );
            return source.count == 0u ||
                   cloneElements( pAllocator, bytesOf( copy.pData ), pElement, bytesOf( source.pData ), source.count );
        }
        case TypeCategory_StaticArray:
            if( pType->pBaseType == nullptr )
            {
                return false;
            }
            return cloneElements( pAllocator, pDestination, pType->pBaseType, pFrom,
                                  getStaticArrayElementCount( pType ) );
        default:
            // Bool, Integer, Float, Character, Guid, Enum and the vector and matrix kinds are plain bytes.
            if( pType->size != 0u )
            {
                memcpy( pDestination, pFrom, pType->size );
            }
            return true;
        }
    }

    void* ds::createValueClone( MemoryAllocator* pAllocator, const ReflectionType* pType, const void* pSource )
    {
        if( pSource == nullptr )
        {
            return nullptr;
        }
        void* pCopy = nullptr;
        if( cloneValue( pAllocator, &pCopy, pType, pSource ) )
        {
            return pCopy;
        }
        // The root was zeroed: releasing it frees exactly what the failed copy allocated.
        releaseValue( pAllocator, pType, pCopy );
        return nullptr;
    }

    void ds::releaseValue( MemoryAllocator* pAllocator, const ReflectionType* pType, void* pValue )
    {
        if( pValue == nullptr )
        {
            return;
        }
        releaseValueContents( pAllocator, pType, pValue );
        pAllocator->free( pValue, 0u );
    }

    void ds::releaseValueContents( MemoryAllocator* pAllocator, const ReflectionType* pType, void* pValue )
    {
        if( pAllocator == nullptr || pType == nullptr || pValue == nullptr )
        {
            return;
        }
        uint8_t* pBytes = bytesOf( pValue );
        switch( getTypeCategory( pType ) )
        {
        case TypeCategory_String:
        {
            char* pText;
            memcpy( &pText, pBytes, sizeof( pText ) );
            if( pText != nullptr )
            {
                pAllocator->free( pText, 0u );
                pText = nullptr;
                memcpy( pBytes, &pText, sizeof( pText ) );
            }
            return;
        }
        case TypeCategory_Pointer:
        {
            void* pPointee;
            memcpy( &pPointee, pBytes, sizeof( pPointee ) );
            if( pPointee != nullptr )
            {
                if( pType->pBaseType != nullptr && !isPlainCopyableType( pType->pBaseType ) )
                {
                    releaseValueContents( pAllocator, pType->pBaseType, pPointee );
                }
                pAllocator->free( pPointee, 0u );
                pPointee = nullptr;
                memcpy( pBytes, &pPointee, sizeof( pPointee ) );
            }
            return;
        }
        case TypeCategory_Const:
        case TypeCategory_Typedef:
            releaseValueContents( pAllocator, pType->pBaseType, pValue );
            return;
        case TypeCategory_Struct:
        {
            if( isPlainCopyableType( pType ) )
            {
                return;
            }
            const ReflectionType* pBase = skipReflectionAliases( pType->pBaseType );
            if( pBase != nullptr && !isPlainCopyableType( pBase ) )
            {
                releaseValueContents( pAllocator, pBase, pValue );
            }
            for( uint64_t index = 0u; index < pType->memberCount; ++index )
            {
                const ReflectionMember& member = pType->pMembers[ index ];
                if( !isPlainCopyableType( member.pType ) )
                {
                    releaseValueContents( pAllocator, member.pType, pBytes + member.offset );
                }
            }
            return;
        }
        case TypeCategory_DynamicArray:
        {
            ds::DynamicArrayHeader header;
            memcpy( &header, pBytes, sizeof( header ) );
            const ReflectionType* pElement = pType->pBaseType;
            if( pElement != nullptr && !isPlainCopyableType( pElement ) && header.pData != nullptr )
            {
                for( uint64_t index = 0u; index < header.count; ++index )
                {
                    releaseValueContents( pAllocator, pElement, bytesOf( header.pData ) + index * pElement->size );
                }
            }
            // A block of no elements (a JSON reader asks for one) is freed as well.
            if( header.pData != nullptr )
            {
                pAllocator->free( header.pData, 0u );
            }
            header = ds::DynamicArrayHeader{};
            memcpy( pBytes, &header, sizeof( header ) );
            return;
        }
        case TypeCategory_StaticArray:
        {
            const ReflectionType* pElement = pType->pBaseType;
            if( pElement == nullptr || isPlainCopyableType( pElement ) )
            {
                return;
            }
            const uint64_t count = getStaticArrayElementCount( pType );
            for( uint64_t index = 0u; index < count; ++index )
            {
                releaseValueContents( pAllocator, pElement, pBytes + index * pElement->size );
            }
            return;
        }
        case TypeCategory_AssociativeArray:
            // No type of this system has the category: meeting one is a programming error.
            endProcess( "[dataschema] Associative arrays cannot be released, ending the process\n" );
        default:
            return;
        }
    }
}  // namespace quor
