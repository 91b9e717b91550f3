#pragma once

// Forest components enter their entity into the island's forest list while it lives.

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    struct ComponentContext;

    int32_t initializeForestComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t mask );
    void shutdownForestComponent( ComponentHeader* pInstance, ComponentContext* pContext );
}  // namespace quor
