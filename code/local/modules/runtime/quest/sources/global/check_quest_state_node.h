#pragma once

// The impact node type "CheckQuestStatus": it waits until a quest has reached a state, in the quest context its
// impact belongs to or in any context.

#include <cstdint>

namespace quor
{
    struct Impact;
    struct ImpactContext;
    struct ImpactDataArray;
    struct NodeTypeRegistry;

    namespace check_quest_state_impact_node
    {
        // True (finished) once the quest's state is at least the configured one: in the context whose id the
        // impact carries as its user data, or with checkAllQuestContexts in the first context holding the quest (a
        // missing record counts as Invalid). A one-shot impact answers false at once; any other waits and checks
        // again on its next run. Without user data the impact fails, with a trace.
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }

    // Gives the registry's "CheckQuestStatus" type (registered with the server's node types) this handler, or
    // registers the type when the registry lacks it. False when it can be neither.
    bool registerCheckQuestStatusNode( NodeTypeRegistry* pRegistry );
}  // namespace quor
