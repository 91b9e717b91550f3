#pragma once

// The check of a tree before any host evaluates it. The evaluator trusts the indices and records it follows; a tree
// that would take it outside its nodes or records, send it round in a loop, or make it end the process is refused
// here with a trace instead.

#include "behaviortree/sources/global/behavior_tree.h"

#include "base/sources/global/error.h"
#include "resource/sources/global/resource_package.h"

#include <cstdint>

namespace quor
{
    struct ContentLayoutRules;

    // The layout rules of a tree's records: its parameter records name their own layout; with the rules of the
    // impact records (addImpactContentLayoutRules). The program's rule set is made of them and more; a check that
    // finds no program rules loaded checks by these.
    bool addBehaviorTreeContentLayoutRules( ContentLayoutRules* pRules );
    const ContentLayoutRules* getBehaviorTreeContentLayoutRules();

    struct ResourceReferenceCheck;
    struct ResourceSystem;
    struct ResourceLoadRequest;

    // Trees nest a few levels; deeper ones would only use up the stack of the recursive evaluator.
    constexpr uint32_t MaxBehaviorTreeDepth = 128u;

    // 6 "corrupt data" (traced) unless: the tree has 1 to 65535 nodes in depth-first pre-order (node 0 the root,
    // each first child right after its parent, each next sibling right after the previous sibling's subtree, parent
    // indices matching, no deeper than MaxBehaviorTreeDepth); every node type is 0 to 8; a Parallel has a child;
    // every decorator with a record has one (8 bytes, or 20 for a Function decorator) of a kind 0 to 6; Not, Running,
    // WaitForSuccess and Function decorators have a child; every Leaf and Function decorator names a function below
    // functionCount. With sections, the tree and everything it points to must lie inside them first (a parameter
    // record whole, as the type it names); references to other resources must pass the check when one is given.
    ErrorId validateBehaviorTree( const BehaviorTree* pTree, uint32_t functionCount,
                                  const ResourceSectionBlocks* pSections,
                                  const ResourceReferenceCheck* pReferences = nullptr );

    // Waits without time for a "BTDA" load request: 42 while it runs. A loaded tree that fails validateBehaviorTree
    // against the host kind's table is released again and refused with 6; any other failure ends the request. On 0
    // the handle holds the resource, which the caller releases through the resource system.
    ErrorId pollBehaviorTreeLoad( ResourceSystem* pSystem, ResourceLoadRequest* pRequest, const BTFunctionTable& table,
                                  BehaviorTreeResourceHandle* pHandle );
}  // namespace quor
