/*
 * Connects the player-control customization registry to the resource system. The loader turns
 * element loads into resource-system requests and polls them without blocking. The registry
 * wrapper owns that loader and passes the registry a pointer to it, so the loader must live as
 * long as the registry does.
 */
#include "vx_server/sources/global/server_customization.h"

#include "base/sources/global/error.h"
#include "resource/sources/global/resource_system.h"

namespace quor
{
    void* ResourceSystemCustomizationLoader::startLoad( ResourceReference reference, const char** ppError )
    {
        if( m_pSystem == nullptr )
        {
            *ppError = "no resource system";
            return nullptr;
        }
        const Result< ResourceLoadRequest* > requested = ResourceSystem::requestLoad( m_pSystem, reference );
        // A successful request that returns a null request is reported as an internal error.
        if( !requested.isOk() || requested.value == nullptr )
        {
            *ppError = getErrorText( requested.isOk() ? uint64_t( ErrorId_Internal ) : uint64_t( requested.error ) );
            return nullptr;
        }
        return requested.value;
    }

    CustomizationResourceLoader::Poll ResourceSystemCustomizationLoader::pollLoad( void* pRequest,
                                                                                 const void** ppResource,
                                                                                 const char** ppError )
    {
        // A timeout of 0 makes this a non-blocking check, and ErrorId_TimeOut just means the
        // request is still in progress. startLoad has already rejected a missing system.
        const Result< void* > waited =
            ResourceSystem::waitForResource( m_pSystem, static_cast< ResourceLoadRequest* >( pRequest ), 0u );
        if( waited.error == ErrorId_TimeOut )
        {
            return Poll_Pending;
        }
        if( !waited.isOk() || waited.value == nullptr )
        {
            *ppError = getErrorText( waited.isOk() ? uint64_t( ErrorId_Internal ) : uint64_t( waited.error ) );
            return Poll_Failed;
        }
        *ppResource = waited.value;
        return Poll_Loaded;
    }

    void ResourceSystemCustomizationLoader::cancelLoad( void* pRequest )
    {
        (void)ResourceSystem::cancelLoadRequest( m_pSystem, static_cast< ResourceLoadRequest* >( pRequest ) );
    }

    bool ResourceSystemCustomizationLoader::releaseResource( const void* pResource )
    {
        // Queued in the resource system, which carries it out once no request is active.
        (void)ResourceSystem::releaseResource( m_pSystem, const_cast< void* >( pResource ) );
        // Always true, because the release is only queued and its result is not checked here.
        return true;
    }

    bool ServerCustomizationRegistry::create( MemoryAllocator* pAllocator,
                                              const CharacterCustomizationRegistryData* pData,
                                              ResourceSystem* pResourceSystem )
    {
        if( pAllocator == nullptr || pData == nullptr || pResourceSystem == nullptr )
        {
            return false;
        }
        // Set before the registry is created, because the registry keeps a pointer to m_loader.
        m_loader = ResourceSystemCustomizationLoader( pResourceSystem );
        CustomizationRegistryParameters parameters;
        parameters.pData = pData;
        parameters.preloadColors = true;
        m_created = m_registry.create( pAllocator, parameters, &m_loader );
        return m_created;
    }

    void ServerCustomizationRegistry::destroy()
    {
        // Guarded by m_created, so calling destroy twice, or without a successful create, does
        // nothing.
        if( m_created )
        {
            m_registry.destroy();
            m_created = false;
        }
    }
}  // namespace quor
