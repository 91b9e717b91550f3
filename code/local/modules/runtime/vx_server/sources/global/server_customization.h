#pragma once

// The server's customization registry: the player-control layer's registry over the server bundle's customization
// lists, loading the elements' resources through the resource system. The server drives it (lookups for the
// character readers, an update per server frame, release at shutdown).

#include "player_control/sources/global/customization_registry.h"
#include "vx_server/sources/global/server_core_services.h"

namespace quor
{
    struct ResourceSystem;

    // Element loads as resource-system requests, polled without waiting.
    class ResourceSystemCustomizationLoader final : public CustomizationResourceLoader
    {
      public:
        explicit ResourceSystemCustomizationLoader( ResourceSystem* pSystem = nullptr ) : m_pSystem( pSystem ) {}

        void* startLoad( ResourceReference reference, const char** ppError ) override;
        Poll pollLoad( void* pRequest, const void** ppResource, const char** ppError ) override;
        void cancelLoad( void* pRequest ) override;
        bool releaseResource( const void* pResource ) override;

      private:
        ResourceSystem* m_pSystem;
    };

    class ServerCustomizationRegistry final : public CustomizationRegistry
    {
      public:
        // The server preloads the colours. False (nothing kept) without data, resource system or memory.
        bool create( MemoryAllocator* pAllocator, const CharacterCustomizationRegistryData* pData,
                     ResourceSystem* pResourceSystem );
        // After releaseAll answered true.
        void destroy();
        bool isCreated() const { return m_created; }

        CharacterCustomizationRegistry* getLookups() override { return &m_registry; }
        void update( uint64_t elapsedNs ) override { m_registry.update( elapsedNs ); }
        bool releaseAll() override { return m_registry.releaseAll(); }

        PlayerCustomizationRegistry& getRegistry() { return m_registry; }

      private:
        ResourceSystemCustomizationLoader m_loader;
        PlayerCustomizationRegistry m_registry;
        bool m_created = false;
    };
}  // namespace quor
