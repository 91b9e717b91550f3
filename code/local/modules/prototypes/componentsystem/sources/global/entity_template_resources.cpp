/*
 * Implements the template registry's resource source on top of the resource system. A request
 * handle is the ResourceLoadRequest pointer carried in a uint64_t and turned back by toRequest.
 * Polling waits with a zero wait, so the result is either ready or the resource system's error
 * comes back unchanged. Only requests for the three template types get through, because pollLoad
 * casts whatever data comes back to an EntityTemplateResource.
 */
#include "componentsystem/sources/global/entity_template_resources.h"

#include "base/sources/global/trace.h"
#include "componentsystem/sources/global/componentsystem_reflection.h"
#include "resource/sources/global/resource_system.h"

namespace quor
{
    namespace
    {
        // Valid only for values requestLoad stored; the pointer goes through uintptr_t both ways.
        ResourceLoadRequest* toRequest( uint64_t request )
        {
            return reinterpret_cast< ResourceLoadRequest* >( uintptr_t( request ) );
        }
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
        // On failure *pRequest is left untouched, so the caller must not poll or cancel it.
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
        // A wait of 0 means this call checks the request once and does not block. *ppData is
        // written only when the result is Ok.
        const Result< void* > waited = ResourceSystem::waitForResource( m_pSystem, toRequest( request ), 0u );
        if( waited.isOk() )
        {
            *ppData = static_cast< const EntityTemplateResource* >( waited.value );
        }
        return waited.error;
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

    // Only the server and client types are registered; the base type passes
    // isEntityTemplateResourceType but is not registered here. A failure on the second type leaves
    // the first one registered.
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
