/*
 * Two empty callbacks: a node handler that does nothing with its input, and a destroy callback
 * that always reports ImpactNodeResult_Success.
 */
#include "vx_impacts/sources/global/impact_node_standins.h"

namespace quor::standin
{
    void pendingNodeHandler( Impact*, ImpactContext*, uint32_t, const ImpactDataArray& ) {}

    uint32_t pendingNodeDestroy( Impact*, uint32_t, ImpactContext* ) { return ImpactNodeResult_Success; }
}  // namespace quor::standin
