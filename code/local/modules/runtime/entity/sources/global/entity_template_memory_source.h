#pragma once

// Templates held in memory by their owner (tools, benches, fuzz targets): every template resource is known at once
// (its resource id is its index in the owner's table) and never released, as with packages that are loaded.

#include "entity/sources/global/entity_template_registry.h"

namespace quor
{
    struct MemoryTemplateSource final : EntityTemplateResourceSource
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

    struct KeepTemplatesPolicy final : EntityTemplateReleasePolicy
    {
        bool mayRelease( const EntityTemplateResource* ) override { return false; }
    };
}
