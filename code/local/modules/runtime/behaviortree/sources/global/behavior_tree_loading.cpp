/*
 * Checks a loaded behaviour-tree resource before any host evaluates it, refusing with CorruptData
 * whatever the evaluator could otherwise meet at run time. pollBehaviorTreeLoad polls the load
 * request without blocking, gathers the resource's section blocks and a reference check, and
 * passes them to validateBehaviorTree. validateBehaviorTree bounds the tree against those
 * sections, then walks the node links in pre-order with an explicit ancestor stack, checking each
 * node's position and parent and, through validateNode, its per-type rules. Every refusal is
 * traced through the rate-limited warnings, keyed by the tree's address.
 */
#include "behaviortree/sources/global/behavior_tree_loading.h"

#include "behaviortree/sources/global/behavior_tree_faults.h"

#include "entity/sources/global/entity_template_resources.h"
#include "resource/sources/global/content_layout_rules.h"
#include "resource/sources/global/resource_system.h"
#include "vx_impacts/sources/global/impact_description_resource.h"

namespace quor
{
    namespace
    {
        // The format receives the node index first and the tree address second, so every format
        // passed here must use %u before %p. It always returns CorruptData, so callers can return
        // its result directly.
        ErrorId refuse( const BehaviorTree* pTree, const char* pFormat, uint32_t node )
        {
            reportBehaviorTreeFault( pTree, pFormat, node, pTree );
            return ErrorId_CorruptData;
        }

        // The program's rules when loaded, else the tree's own: never the base records alone.
        const ContentLayoutRules* treeRules()
        {
            const ContentLayoutRules* pRules = getLoadedContentLayoutRules();
            return pRules != nullptr ? pRules : getBehaviorTreeContentLayoutRules();
        }

        bool isRecordInside( const ReflectionType* pType, const void* pRecord, const ResourceSectionBlocks* pSections )
        {
            // A null record is never inside. Without section blocks, any non-null record passes,
            // so such callers check only that the record is present.
            return pRecord != nullptr &&
                   ( pSections == nullptr ||
                     isReflectedValueInsideSections( pType, pRecord, *pSections, nullptr, treeRules() ) );
        }

        // The checks of one node that do not depend on where it stands.
        ErrorId validateNode( const BehaviorTree* pTree, uint32_t index, uint32_t functionCount,
                              const ResourceSectionBlocks* pSections )
        {
            // index is always below nodes.count, because the walk checks expected < count before
            // it calls here.
            const BehaviorTreeNode& node = pTree->nodes.pData[ index ];
            const bool hasChild = node.childStartIndex != BTNode_InvalidNodeIndex;
            switch( node.type )
            {
            // Selector and Sequence pass with no further checks, even when they have no children.
            case BTNodeType_Selector:
            case BTNodeType_Sequence:
                return ErrorId_Ok;
            case BTNodeType_Parallel:
                return hasChild ? ErrorId_Ok : refuse( pTree, "[behaviortree] Parallel %u of tree %p has no child\n", index );
            case BTNodeType_Leaf:
                // The 255 "no function" value is refused unless the table holds more than 255
                // entries.
                return node.functionIndex < functionCount
                           ? ErrorId_Ok
                           : refuse( pTree, "[behaviortree] Leaf %u of tree %p names no function of its table\n",
                                     index );
            case BTNodeType_DecoratorNot:
            case BTNodeType_DecoratorSuccess:
            case BTNodeType_DecoratorRunning:
            case BTNodeType_DecoratorTerminateRunning:
            case BTNodeType_DecoratorWaitForSuccess:
                break;
            default:
                return refuse( pTree, "[behaviortree] Node %u of tree %p has an unknown type\n", index );
            }

            BTDecoratorType kind = BTDecoratorType_Not;  // any kind that is not Function and needs no record
            // This applies only to a node without a parameter record; the node type then decides,
            // and only Not, Running and WaitForSuccess need a child.
            const bool needsChildByType = node.type == BTNodeType_DecoratorNot ||
                                          node.type == BTNodeType_DecoratorRunning ||
                                          node.type == BTNodeType_DecoratorWaitForSuccess;
            // A parameterIndex of 255, or any index at or past params.count, counts as "no record"
            // and is not refused.
            if( node.parameterIndex < pTree->params.count )
            {
                const BTNodeParamBase* pRecord = pTree->params.pData[ node.parameterIndex ];
                if( !isRecordInside( getReflectionType< BTDecoratorBase >(), pRecord, pSections ) )
                {
                    return refuse( pTree, "[behaviortree] Decorator %u of tree %p has no decorator record\n", index );
                }
                kind = static_cast< const BTDecoratorBase* >( pRecord )->decoratorType;
                // The unsigned compare also catches Invalid (0xFFFFFFFF). Timer (0) passes this
                // check, needs no child, and loads.
                if( uint32_t( kind ) > uint32_t( BTDecoratorType_Function ) )
                {
                    return refuse( pTree, "[behaviortree] Decorator %u of tree %p has an unknown decorator type\n",
                                   index );
                }
                if( kind == BTDecoratorType_Function )
                {
                    // The record was first checked only at BTDecoratorBase's 8 bytes. Only
                    // Function reads callType and childState, so only Function records are checked
                    // here at the full 20 bytes.
                    if( !isRecordInside( getReflectionType< BTDecoratorFunction >(), pRecord, pSections ) )
                    {
                        return refuse( pTree, "[behaviortree] Function decorator %u of tree %p has a short record\n",
                                       index );
                    }
                    if( node.functionIndex >= functionCount )
                    {
                        return refuse( pTree,
                                       "[behaviortree] Function decorator %u of tree %p names no function of its "
                                       "table\n",
                                       index );
                    }
                }
            }
            // When a record exists, its kind overrides the node type. For example, a
            // DecoratorSuccess node whose record says Not still needs a child.
            const bool needsChild = node.parameterIndex < pTree->params.count
                                        ? kind == BTDecoratorType_Not || kind == BTDecoratorType_Running ||
                                              kind == BTDecoratorType_WaitForSuccess ||
                                              kind == BTDecoratorType_Function
                                        : needsChildByType;
            // A Function decorator without a child would be entered and listed again every tick.
            return needsChild && !hasChild
                       ? refuse( pTree, "[behaviortree] Decorator %u of tree %p needs a child\n", index )
                       : ErrorId_Ok;
        }
    }  // namespace

    bool addBehaviorTreeContentLayoutRules( ContentLayoutRules* pRules )
    {
        // Both rule sets must be added. The && stops at the first one that fails, and the result
        // is then false.
        return pRules->setSelfTypedPointee( getReflectionType< BTNodeParamBase >(), "crc" ) &&
               addImpactContentLayoutRules( pRules );
    }

    const ContentLayoutRules* getBehaviorTreeContentLayoutRules()
    {
        static ContentLayoutRules s_rules{};
        // The rules are built once, on the first call. If adding them fails, every later call
        // returns null and nothing retries.
        static const bool s_set = addBehaviorTreeContentLayoutRules( &s_rules );
        return s_set ? &s_rules : nullptr;
    }

    ErrorId validateBehaviorTree( const BehaviorTree* pTree, uint32_t functionCount,
                                  const ResourceSectionBlocks* pSections, const ResourceReferenceCheck* pReferences )
    {
        // Without pSections, only a null tree is refused here.
        if( pTree == nullptr ||
            ( pSections != nullptr && !isReflectedValueInsideSections( getReflectionType< BehaviorTree >(), pTree,
                                                                      *pSections, pReferences, treeRules() ) ) )
        {
            reportBehaviorTreeFault( pTree, "[behaviortree] Tree %p reaches outside its resource\n",
                                     static_cast< const void* >( pTree ) );
            return ErrorId_CorruptData;
        }
        const uint32_t count = pTree->nodes.count;
        // Indices are uint16_t and 0xFFFF marks "no node". So at most 65535 nodes are allowed,
        // with indices 0 to 65534.
        if( count == 0u || count > BTNode_InvalidNodeIndex )
        {
            reportBehaviorTreeFault( pTree, "[behaviortree] Tree %p has %u nodes\n", pTree, count );
            return ErrorId_CorruptData;
        }

        // Walks the links in pre-order: they must visit 0, 1, 2, ... and end with the last node.
        uint16_t path[ MaxBehaviorTreeDepth ];
        // path[0 .. depth-1] holds the ancestors of current, root first.
        uint32_t depth = 0u;
        uint32_t expected = 0u;
        uint32_t current = 0u;
        for( ;; )
        {
            // expected counts the visits, so each visited node must carry the next index in turn.
            // A link back to an earlier node, including a cycle, or a skipped index is refused.
            // expected >= count stops the walk before it reads past the array.
            if( current != expected || expected >= count )
            {
                return refuse( pTree, "[behaviortree] Node %u of tree %p is out of depth-first order\n", expected );
            }
            ++expected;
            const BehaviorTreeNode& node = pTree->nodes.pData[ current ];
            // path[depth - 1] is the node whose children are being walked.
            if( depth != 0u && node.parentIndex != path[ depth - 1u ] )
            {
                return refuse( pTree, "[behaviortree] Node %u of tree %p names the wrong parent\n", current );
            }
            const ErrorId checked = validateNode( pTree, current, functionCount, pSections );
            if( checked != ErrorId_Ok )
            {
                return checked;
            }
            if( node.childStartIndex != BTNode_InvalidNodeIndex )
            {
                // Pushing only while depth + 2 <= MaxBehaviorTreeDepth keeps path at most
                // MaxBehaviorTreeDepth - 1 entries deep.
                if( depth + 2u > MaxBehaviorTreeDepth )
                {
                    return refuse( pTree, "[behaviortree] Node %u of tree %p is nested too deep\n", current );
                }
                path[ depth++ ] = uint16_t( current );
                current = node.childStartIndex;
                continue;
            }
            // The subtree ends here: on to the next sibling of this node or of the nearest ancestor that has one.
            for( ;; )
            {
                const uint16_t next = pTree->nodes.pData[ current ].nextSiblingIndex;
                if( depth == 0u )
                {
                    // Back at the root, the root must have no sibling, and every node must have
                    // been visited.
                    if( next != BTNode_InvalidNodeIndex || expected != count )
                    {
                        return refuse( pTree, "[behaviortree] Node %u of tree %p is out of depth-first order\n",
                                       expected );
                    }
                    return ErrorId_Ok;
                }
                if( next != BTNode_InvalidNodeIndex )
                {
                    current = next;
                    break;
                }
                // With no sibling, the walk climbs to the parent, whose own sibling is tried next.
                // Example: root 0 has children 1 and 2. After 2 (no children, no sibling), depth
                // drops to 0 and current becomes 0. The root has no sibling, and expected is 3,
                // which equals count 3, so the tree is accepted.
                current = path[ --depth ];
            }
        }
    }

    ErrorId pollBehaviorTreeLoad( ResourceSystem* pSystem, ResourceLoadRequest* pRequest, const BTFunctionTable& table,
                                  BehaviorTreeResourceHandle* pHandle )
    {
        // A timeout of 0 returns at once, and any error from the wait is passed to the caller
        // unchanged.
        const Result< void* > waited = ResourceSystem::waitForResource( pSystem, pRequest, 0u );
        if( !waited.isOk() )
        {
            return waited.error;
        }
        const BehaviorTreeResource* pResource = static_cast< const BehaviorTreeResource* >( waited.value );
        ResourceSectionBlocks sections;
        const ResourceReferenceCheck references = makeLoadedResourceCheck( pSystem );
        // Function indices are checked against this host's table count, so the same resource can
        // pass for one host and be refused for another.
        if( ResourceSystem::getLoadedResourceSections( pSystem, pResource, &sections ) != ErrorId_Ok ||
            validateBehaviorTree( pResource->pData, table.count, &sections, &references ) != ErrorId_Ok )
        {
            // This drops the reference that the wait returned. *pHandle is written only on
            // success.
            ResourceSystem::releaseResourceReference( pSystem, waited.value );
            return ErrorId_CorruptData;
        }
        *pHandle = pResource;
        return ErrorId_Ok;
    }
}  // namespace quor
