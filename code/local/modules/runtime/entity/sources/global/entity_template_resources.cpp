#include "entity/sources/global/entity_template_resources.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_reflection.h"
#include "dataschema/sources/global/reflection.h"
#include "resource/sources/global/resource_reflection.h"
#include "resource/sources/global/resource_system.h"

#include <cstring>

namespace quor
{
    namespace
    {
        ResourceLoadRequest* toRequest( uint64_t request )
        {
            return reinterpret_cast< ResourceLoadRequest* >( uintptr_t( request ) );
        }

        // Only the resource system's own reference fix-ups make such an address: the runtime data of a loaded
        // resource.
        bool isLoadedResourceData( const void* pData, void* pContext )
        {
            ResourceSectionBlocks unused;
            return ResourceSystem::getLoadedResourceSections( static_cast< ResourceSystem* >( pContext ), pData,
                                                              &unused ) == ErrorId_Ok;
        }

        // Reflected types nest only a few levels; a deeper walk is a type that refers to itself.
        constexpr uint32_t MaxValueDepth = 32u;

        // Inside, and at the alignment of its type: the data is read as C++ values in place.
        bool isPlaceInside( const ResourceSectionBlocks& sections, const void* pAddress, const ReflectionType* pType,
                            uint64_t count )
        {
            const uint64_t alignment = pType->alignment != 0u ? pType->alignment : 1u;
            return reinterpret_cast< uintptr_t >( pAddress ) % alignment == 0u &&
                   isResourceBlockInside( sections, pAddress, count * pType->size );
        }

        bool isValueInside( const ReflectionType* pType, const void* pValue, const ResourceSectionBlocks& sections,
                            const ResourceReferenceCheck* pReferences, uint32_t depth )
        {
            if( pType == nullptr || depth > MaxValueDepth )
            {
                return false;
            }
            const uint8_t* pBytes = static_cast< const uint8_t* >( pValue );
            switch( getTypeCategory( pType ) )
            {
            case TypeCategory_Typedef:
            case TypeCategory_Const:
                return isValueInside( pType->pBaseType, pValue, sections, pReferences, depth + 1u );
            case TypeCategory_String:
            {
                const char* pText = nullptr;
                memcpy( &pText, pBytes, sizeof( pText ) );
                return pText == nullptr || isResourceTextInside( sections, pText );
            }
            case TypeCategory_Pointer:
            {
                const void* pPointee = nullptr;
                memcpy( &pPointee, pBytes, sizeof( pPointee ) );
                if( pPointee == nullptr )
                {
                    return true;
                }
                const ReflectionType* pTarget = pType->pBaseType;
                while( pTarget != nullptr && ( getTypeCategory( pTarget ) == TypeCategory_Const ||
                                               getTypeCategory( pTarget ) == TypeCategory_Typedef ) )
                {
                    pTarget = pTarget->pBaseType;
                }
                if( pTarget == nullptr || getTypeCategory( pTarget ) == TypeCategory_Void || pTarget->size == 0u )
                {
                    return isResourceBlockInside( sections, pPointee, 1u );
                }
                if( pReferences != nullptr && getReferencedResourceType( pTarget ) != 0u )
                {
                    // A reference fix-up points it at another resource's runtime data.
                    return pReferences->isLoadedResource( pPointee, pReferences->pContext );
                }
                return isPlaceInside( sections, pPointee, pTarget, 1u ) &&
                       isValueInside( pTarget, pPointee, sections, pReferences, depth + 1u );
            }
            case TypeCategory_DynamicArray:
            {
                ds::DynamicArrayHeader header;
                memcpy( &header, pBytes, sizeof( header ) );
                if( header.count == 0u )
                {
                    return true;
                }
                const ReflectionType* pElement = pType->pBaseType;
                if( pElement == nullptr || header.pData == nullptr ||
                    !isPlaceInside( sections, header.pData, pElement, header.count ) )
                {
                    return false;
                }
                for( uint32_t index = 0u; index < header.count; ++index )
                {
                    if( !isValueInside( pElement, static_cast< const uint8_t* >( header.pData ) +
                                                      uint64_t( index ) * pElement->size,
                                        sections, pReferences, depth + 1u ) )
                    {
                        return false;
                    }
                }
                return true;
            }
            case TypeCategory_StaticArray:
            {
                const ReflectionType* pElement = pType->pBaseType;
                if( pElement == nullptr || pElement->size == 0u )
                {
                    return pElement != nullptr;
                }
                for( uint64_t offset = 0u; offset + pElement->size <= pType->size; offset += pElement->size )
                {
                    if( !isValueInside( pElement, pBytes + offset, sections, pReferences, depth + 1u ) )
                    {
                        return false;
                    }
                }
                return true;
            }
            case TypeCategory_Struct:
            {
                if( pType->pBaseType != nullptr && !isValueInside( pType->pBaseType, pValue, sections, pReferences, depth + 1u ) )
                {
                    return false;
                }
                for( uint64_t index = 0u; index < pType->memberCount; ++index )
                {
                    const ReflectionMember& member = pType->pMembers[ index ];
                    if( !isValueInside( member.pType, pBytes + member.offset, sections, pReferences, depth + 1u ) )
                    {
                        return false;
                    }
                }
                return true;
            }
            default:
                // Plain values hold no address.
                return true;
            }
        }
    }

    bool isReflectedValueInsideSections( const ReflectionType* pType, const void* pValue,
                                         const ResourceSectionBlocks& sections, const ResourceReferenceCheck* pReferences )
    {
        return pType != nullptr && isPlaceInside( sections, pValue, pType, 1u ) &&
               ( pType->size != 0u || isResourceBlockInside( sections, pValue, 1u ) ) &&
               isValueInside( pType, pValue, sections, pReferences, 0u );
    }

    bool areComponentInitDataInsideSections( const EntityTemplate* pTemplate, const ResourceSectionBlocks& sections,
                                             const ResourceReferenceCheck* pReferences )
    {
        for( uint32_t index = 0u; index < pTemplate->components.count; ++index )
        {
            const ComponentDeclaration& declaration = pTemplate->components.pData[ index ];
            if( declaration.pInitData == nullptr )
            {
                continue;
            }
            const ReflectionType* pType = findReflectionTypeByHash( declaration.initDataTypeSignatureCrc );
            const char* pProblem = nullptr;
            if( pType == nullptr )
            {
                pProblem = "has init data of a type this program does not know";
            }
            else if( !isReflectedValueInsideSections( pType, declaration.pInitData, sections, pReferences ) )
            {
                pProblem = "has init data that reaches outside the template's sections";
            }
            if( pProblem != nullptr )
            {
                traceError( "[EntityTemplateRegistry] Template 0x%08x: component %u ('%s', type 0x%08x) %s\n",
                            pTemplate->templateCRC, index,
                            declaration.instanceName != nullptr ? declaration.instanceName : "",
                            declaration.initDataTypeSignatureCrc, pProblem );
                return false;
            }
        }
        return true;
    }

    bool isEntityTemplateResourceType( uint32_t resourceType )
    {
        return resourceType == EntityTemplateServerResourceType || resourceType == EntityTemplateClientResourceType ||
               resourceType == EntityTemplateBaseResourceType;
    }

    ErrorId ResourceSystemTemplateSource::requestLoad( const ResourceReference& reference, uint64_t* pRequest )
    {
        if( !isEntityTemplateResourceType( reference.resourceType ) )
        {
            traceError( "[EntityTemplateRegistry] Resource 0x%08x of type %y is no entity template\n",
                        reference.resourceId, reference.resourceType );
            return ErrorId_IncompatibleData;
        }
        const Result< ResourceLoadRequest* > requested = ResourceSystem::requestLoad( m_pSystem, reference );
        if( !requested.isOk() )
        {
            return requested.error;
        }
        *pRequest = uint64_t( reinterpret_cast< uintptr_t >( requested.value ) );
        return ErrorId_Ok;
    }

    ErrorId ResourceSystemTemplateSource::pollLoad( uint64_t request, const EntityTemplateResource** ppData )
    {
        const ResourceReference key = toRequest( request )->key;
        const Result< void* > waited = ResourceSystem::waitForResource( m_pSystem, toRequest( request ), 0u );
        if( !waited.isOk() )
        {
            return waited.error;
        }
        const EntityTemplateResource* pResource = static_cast< const EntityTemplateResource* >( waited.value );
        ResourceSectionBlocks sections;
        const ResourceReferenceCheck references{ &isLoadedResourceData, m_pSystem };
        if( ResourceSystem::getLoadedResourceSections( m_pSystem, pResource, &sections ) != ErrorId_Ok ||
            !isReflectedValueInsideSections( getReflectionType< EntityTemplate >(), pResource->pTemplate, sections,
                                             &references ) ||
            !areComponentInitDataInsideSections( pResource->pTemplate, sections, &references ) )
        {
            traceError( "[EntityTemplateRegistry] Template resource 0x%08x reaches outside its sections\n",
                        key.resourceId );
            ResourceSystem::releaseResourceReference( m_pSystem, waited.value );
            return ErrorId_CorruptData;
        }
        *ppData = pResource;
        return ErrorId_Ok;
    }

    ErrorId ResourceSystemTemplateSource::cancelLoad( uint64_t request )
    {
        return ResourceSystem::cancelLoadRequest( m_pSystem, toRequest( request ) );
    }

    ErrorId ResourceSystemTemplateSource::releaseResource( const EntityTemplateResource* pData )
    {
        // The resource system takes the address back as it handed it out; it never writes through it.
        return ResourceSystem::releaseResource( m_pSystem,
                                                const_cast< void* >( static_cast< const void* >( pData ) ) );
    }

    ErrorId registerEntityTemplateResourceTypes( ResourceSystem* pSystem )
    {
        for( const uint32_t typeCode : { EntityTemplateServerResourceType, EntityTemplateClientResourceType } )
        {
            const ErrorId error =
                ResourceSystem::registerGenericResourceType( pSystem, typeCode, EntityTemplateSignatureCrc, 0u );
            if( error != ErrorId_Ok )
            {
                return error;
            }
        }
        return ErrorId_Ok;
    }
}
