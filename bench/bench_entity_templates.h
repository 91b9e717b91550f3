#pragma once

// Entity templates for benches: every template resource known at once (resource id = index into the table) and
// never released, as on a client or server whose packages are loaded.

#include "entity/sources/global/entity_template_registry.h"

namespace quor::bench
{
    struct InstantTemplateSource : EntityTemplateResourceSource
    {
        const EntityTemplateResource* pResources = nullptr;

        ErrorId requestLoad( const ResourceReference& reference, uint64_t* pRequest ) override
        {
            *pRequest = reference.resourceId;
            return ErrorId_Ok;
        }
        ErrorId pollLoad( uint64_t request, const EntityTemplateResource** ppData ) override
        {
            *ppData = &pResources[ request ];
            return ErrorId_Ok;
        }
        ErrorId cancelLoad( uint64_t ) override { return ErrorId_Ok; }
        ErrorId releaseResource( const EntityTemplateResource* ) override { return ErrorId_Ok; }
    };

    struct KeepTemplatesPolicy : EntityTemplateReleasePolicy
    {
        bool mayRelease( const EntityTemplateResource* ) override { return false; }
    };
}
