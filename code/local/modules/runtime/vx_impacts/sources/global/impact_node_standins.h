#pragma once

// The callbacks of the node types whose behaviour the node families will bring. Each family's issue replaces the
// stand-ins of its types in impact_node_types.cpp's list and removes them from here.

#include "vx_impacts/sources/global/node_type_registry.h"

namespace quor::standin
{
    // A handler that does nothing: its children do not run.
    void pendingNodeHandler( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                             const ImpactDataArray& input );
    // A destroy callback with nothing to undo.
    uint32_t pendingNodeDestroy( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext );
}  // namespace quor::standin
