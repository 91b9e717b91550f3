#pragma once

// The behaviour tree the island's players run: the one their template names, or while it names none (or a tree the
// island's player table refuses) the content set's "player_behavior" tree ("BTDA"), requested when first asked for,
// checked against the island's player table and kept until the island leaves play.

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
        // The tree a player template names, checked once against the island's player table.
        const BehaviorTreeResource* pConfigured = nullptr;
        bool configuredRefused = false;
    };

    // The tree once it has loaded; null while it loads, without a resource system, or when it was refused.
    const BehaviorTree* updateIslandPlayerTree( IslandPlayerTree* pTree, ResourceSystem* pResources,
                                                const BTFunctionTable& table );
    // The tree a player runs: the one its template names (pConfigured, may be null) once it has passed the check
    // against the island's player table, otherwise the island's own tree as updateIslandPlayerTree gives it. A
    // template's tree is checked once; a refused one is traced once and the island's tree stands in.
    const BehaviorTree* selectIslandPlayerTree( IslandPlayerTree* pTree, const BehaviorTreeResource* pConfigured,
                                                ResourceSystem* pResources, const BTFunctionTable& table );
    // Gives the tree back (or drops its pending request).
    void releaseIslandPlayerTree( IslandPlayerTree* pTree );
}  // namespace quor
