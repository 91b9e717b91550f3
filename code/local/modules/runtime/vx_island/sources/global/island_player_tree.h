#pragma once

// The behaviour tree the island's players run while their template names none: the content set's "player_behavior"
// tree ("BTDA"), requested when first asked for, checked against the island's player table and kept until the
// island leaves play.

#include "behaviortree/sources/global/behavior_tree.h"

#include <cstdint>

namespace quor
{
    struct BTFunctionTable;
    struct ResourceLoadRequest;
    struct ResourceSystem;

    constexpr const char* PlayerBehaviorTreeName = "player_behavior";

    struct IslandPlayerTree
    {
        ResourceSystem* pResources = nullptr;
        ResourceLoadRequest* pRequest = nullptr;
        BehaviorTreeResourceHandle handle = nullptr;
        bool refused = false;  // missing or invalid: asked once, traced once
    };

    // The tree once it has loaded; null while it loads, without a resource system, or when it was refused.
    const BehaviorTree* updateIslandPlayerTree( IslandPlayerTree* pTree, ResourceSystem* pResources,
                                                const BTFunctionTable& table );
    // Gives the tree back (or drops its pending request).
    void releaseIslandPlayerTree( IslandPlayerTree* pTree );
}  // namespace quor
