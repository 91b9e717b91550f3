#pragma once

#include "componentsystem/sources/global/entity_template_registry.h"

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    struct ResourceSystem;

    // The template registry's loads through the resource system: a request handle is the resource system's load
    // request, a poll waits for it without time, and the loaded data is the generic runtime data of the template's
    // resource (a pointer to its EntityTemplate). Only the three template resource types are requested: the runtime
    // data of any other type is not a template pointer.
    class ResourceSystemTemplateSource final : public EntityTemplateResourceSource
    {
      public:
        explicit ResourceSystemTemplateSource( ResourceSystem* pSystem ) : m_pSystem( pSystem ) {}

        ErrorId requestLoad( const ResourceReference& reference, uint64_t* pRequest ) override;
        ErrorId pollLoad( uint64_t request, const EntityTemplateResource** ppData ) override;
        ErrorId cancelLoad( uint64_t request ) override;
        ErrorId releaseResource( const EntityTemplateResource* pData ) override;

        ResourceSystem* getResourceSystem() const { return m_pSystem; }

      private:
        ResourceSystem* m_pSystem;
    };

    // True for "ETSR", "ETCR" and "ETBR".
    bool isEntityTemplateResourceType( uint32_t resourceType );

    // Registers "ETSR" and "ETCR" as generic types built against the EntityTemplate signature (0x1FB4F31D), in place
    // of the format the generic type table gives them; no flags. The first error is the answer.
    ErrorId registerEntityTemplateResourceTypes( ResourceSystem* pSystem );
}
