/*
 * Evaluates a behaviour tree kept as a flat node array, where a node's subtree fills the indices
 * after it and below its nextSiblingIndex. Evaluation starts at node 0 and recurses through
 * composite, parallel, leaf and decorator handlers. A fixed BTRunningList, kept by the caller
 * between ticks, holds nodes that returned Running; the next tick resumes at them instead of
 * evaluating earlier siblings again. Leaves and function decorators call into a caller-supplied
 * BTFunctionTable by index. Bad indexes, unknown types, a full list or too deep a nesting are
 * reported and evaluate as Error, and a thread-local counter bounds the recursion.
 */
#include "behaviortree/sources/global/behavior_tree.h"

#include "behaviortree/sources/global/behavior_tree_faults.h"
#include "behaviortree/sources/global/behavior_tree_loading.h"

#include "base/sources/global/debug_system.h"

namespace quor
{
    namespace
    {
        // Linear scan in slot order that returns the first matching slot, or -1. Searching for
        // BTRunningEntryFree finds a free slot.
        int32_t findEntry( const BTRunningList* pRunning, uint16_t node )
        {
            for( uint32_t index = 0u; index < BTRunningListSize; ++index )
            {
                if( pRunning->entries[ index ] == node )
                {
                    return int32_t( index );
                }
            }
            return -1;
        }

        bool isListed( const BTRunningList* pRunning, uint16_t node ) { return findEntry( pRunning, node ) >= 0; }

        // The nesting of evaluateNode calls on this thread (each island evaluates its trees on its own thread).
        constexpr uint32_t MaxEvaluationDepth = 2u * MaxBehaviorTreeDepth;
        // Per thread, so trees evaluated on different threads do not share the count.
        thread_local uint32_t t_evaluationDepth = 0u;

        // Raised on construction and lowered on destruction, so every return path of evaluateNode
        // restores the count.
        struct EvaluationDepth
        {
            EvaluationDepth() { ++t_evaluationDepth; }
            ~EvaluationDepth() { --t_evaluationDepth; }
            EvaluationDepth( const EvaluationDepth& ) = delete;
            EvaluationDepth& operator=( const EvaluationDepth& ) = delete;
            // Checked after the increment, so the root counts as depth 1, and the call that would
            // make depth MaxEvaluationDepth + 1 is refused.
            bool isWithinBound() const { return t_evaluationDepth <= MaxEvaluationDepth; }
        };

        // Frees only the first matching slot; listOnce keeps a node from being listed twice, so
        // one slot is enough.
        void freeEntry( BTRunningList* pRunning, uint16_t node )
        {
            const int32_t index = findEntry( pRunning, node );
            if( index >= 0 )
            {
                pRunning->entries[ index ] = BTRunningEntryFree;
            }
        }

        // True while at least one slot is still free.
        bool hasFreeEntry( const BTRunningList* pRunning ) { return isListed( pRunning, BTRunningEntryFree ); }

        // A node listed while running only once, also where its own step would list it again.
        bool listOnce( BTRunningList* pRunning, const BehaviorTree* pTree, uint16_t node )
        {
            // addRunningNode is reached only when the node is not already listed.
            return isListed( pRunning, node ) || BehaviorTree::addRunningNode( pRunning, pTree, node );
        }

        const BehaviorTreeNode& getNode( const BehaviorTree* pTree, uint16_t node ) { return pTree->nodes.pData[ node ]; }

        // Null when the node's parameterIndex lies outside the tree's parameter list; leaves then
        // get a null parameter.
        BTNodeParamBase* getParameter( const BehaviorTree* pTree, const BehaviorTreeNode& node )
        {
            return node.parameterIndex < pTree->params.count ? pTree->params.pData[ node.parameterIndex ] : nullptr;
        }

        // The function of the node's table entry; null (traced) past the table's end.
        BTNodeFunction getFunction( const BTFunctionTable* pTable, const BehaviorTree* pTree, uint16_t node )
        {
            // The index is 8 bits, so a table entry past 255 can never be reached.
            const uint8_t index = getNode( pTree, node ).functionIndex;
            if( index >= pTable->count || pTable->pEntries[ index ].function == nullptr )
            {
                reportBehaviorTreeFault( pTree, "[behaviortree] Node %u of tree %p calls function %u of a table of "
                                                "%u: evaluated as Error\n",
                                         uint32_t( node ), pTree, index, pTable->count );
                return nullptr;
            }
            return pTable->pEntries[ index ].function;
        }

        // Evaluates children in sibling order and returns the first result that differs from
        // continueState. If every child matches, the last child's result comes back: a Selector of
        // failing children returns Failed, and a Sequence of succeeding children returns Success.
        // With no child and nothing running, the Error start value is returned.
        BTNodeState evaluateComposite( BTRunningList* pRunning, BTContextBase* pContext, const BTFunctionTable* pTable,
                                       const BehaviorTree* pTree, uint16_t node, BTNodeState continueState )
        {
            BTNodeState result = BTNodeState_Error;
            uint16_t child = getNode( pTree, node ).childStartIndex;
            // The composite itself is never listed; resumption comes from a listed descendant
            // inside its subtree.
            const uint16_t running = BehaviorTree::findRunningChild( pRunning, pTree, node );
            if( running != BTRunningEntryFree )
            {
                // The children before the running one are not evaluated again in this tick.
                result = BehaviorTree::evaluateNode( pRunning, pContext, pTable, pTree, running );
                if( result != continueState )
                {
                    return result;
                }
                // Sequence A, B, C with B running last tick: B is evaluated, and on Success the
                // loop goes on at C, never revisiting A.
                child = getNode( pTree, running ).nextSiblingIndex;
            }
            for( ; child != BTNode_InvalidNodeIndex; child = getNode( pTree, child ).nextSiblingIndex )
            {
                result = BehaviorTree::evaluateNode( pRunning, pContext, pTable, pTree, child );
                if( result != continueState )
                {
                    return result;
                }
            }
            return result;
        }

        BTNodeState evaluateLeaf( BTRunningList* pRunning, BTContextBase* pContext, const BTFunctionTable* pTable,
                                  const BehaviorTree* pTree, uint16_t node )
        {
            const BTNodeFunction function = getFunction( pTable, pTree, node );
            if( function == nullptr )
            {
                return BTNodeState_Error;
            }
            const BTNodeState result = function( pContext, getParameter( pTree, getNode( pTree, node ) ) );
            if( result == BTNodeState_Running )
            {
                // The function already ran and reported Running; with the list full the node still
                // evaluates as Error.
                if( !listOnce( pRunning, pTree, node ) )
                {
                    return BTNodeState_Error;
                }
            }
            else
            {
                // Any finished result, including Error, drops the leaf's entry so the next tick
                // does not resume it.
                freeEntry( pRunning, node );
            }
            return result;
        }

        // Drives the decorator function through its calls: Check, then Enter on activation,
        // PostUpdate after the child, and Leave on finish or abort. The decorator counts as active
        // only through a listed descendant, not through its own entry. A node left listed after
        // PostUpdate returned Running with a finished child sees Check and Enter again on the next
        // tick.
        BTNodeState evaluateFunctionDecorator( BTRunningList* pRunning, BTContextBase* pContext,
                                               const BTFunctionTable* pTable, const BehaviorTree* pTree, uint16_t node,
                                               BTDecoratorFunction* pRecord )
        {
            const BTNodeFunction function = getFunction( pTable, pTree, node );
            if( function == nullptr )
            {
                return BTNodeState_Error;
            }
            const BehaviorTreeNode& record = getNode( pTree, node );
            const uint16_t running = BehaviorTree::findRunningChild( pRunning, pTree, node );
            pRecord->callType = BTDecoratorCall_Check;
            // The check learns whether an activation is running: Running when a child is listed,
            // Failed otherwise.
            pRecord->childState = running == BTRunningEntryFree ? BTNodeState_Failed : BTNodeState_Running;
            const BTNodeState checked = function( pContext, pRecord );
            if( checked == BTNodeState_Failed )
            {
                if( running == BTRunningEntryFree )
                {
                    return BTNodeState_Failed;
                }
                // A check that fails aborts the running activation.
                pRecord->callType = BTDecoratorCall_Leave;
                function( pContext, pRecord );
                // Only one listed descendant is freed: the one in the highest slot index, not the
                // deepest node. The decorator's own entry is freed after it.
                int32_t last = -1;
                for( uint32_t index = 0u; index < BTRunningListSize; ++index )
                {
                    const uint16_t value = pRunning->entries[ index ];
                    if( value > node && value < record.nextSiblingIndex )
                    {
                        last = int32_t( index );
                    }
                }
                if( last >= 0 )
                {
                    freeEntry( pRunning, pRunning->entries[ last ] );
                }
                freeEntry( pRunning, node );
                return BTNodeState_Failed;
            }

            uint16_t child = running;
            if( running == BTRunningEntryFree )
            {
                pRecord->callType = BTDecoratorCall_Enter;
                function( pContext, pRecord );
                // The node is listed on Enter, so when it has no child it stays listed and the
                // check's result is returned with no Leave call.
                if( !listOnce( pRunning, pTree, node ) )
                {
                    return BTNodeState_Error;
                }
                child = record.childStartIndex;
                if( child == BTNode_InvalidNodeIndex )
                {
                    return checked;
                }
            }
            // An active decorator resumes its running child; a fresh one starts at its first
            // child.
            const BTNodeState childState = BehaviorTree::evaluateNode( pRunning, pContext, pTable, pTree, child );
            pRecord->callType = BTDecoratorCall_PostUpdate;
            pRecord->childState = childState;
            const BTNodeState result = function( pContext, pRecord );
            // PostUpdate decides the outcome, and only a non-Running result leads to Leave and
            // frees the node's entry.
            if( result == BTNodeState_Running )
            {
                return BTNodeState_Running;
            }
            pRecord->callType = BTDecoratorCall_Leave;
            function( pContext, pRecord );
            freeEntry( pRunning, node );
            return result;
        }

        // Called only for the five decorator node types, so the default stands for WaitForSuccess
        // alone.
        BTDecoratorType getDecoratorKind( BTNodeType type )
        {
            switch( type )
            {
            case BTNodeType_DecoratorNot:
                return BTDecoratorType_Not;
            case BTNodeType_DecoratorSuccess:
                return BTDecoratorType_Success;
            case BTNodeType_DecoratorRunning:
                return BTDecoratorType_Running;
            case BTNodeType_DecoratorTerminateRunning:
                return BTDecoratorType_TerminateRunning;
            default:
                return BTDecoratorType_WaitForSuccess;
            }
        }
    }  // namespace

    // Marks every slot free; a list must be reset before its first evaluation and whenever it is
    // moved to another tree.
    void BTRunningList::reset()
    {
        for( uint16_t& entry : entries )
        {
            entry = BTRunningEntryFree;
        }
    }

    // Stores the pointer, not a copy, so the entries must outlive the table.
    void BTFunctionTable::init( BTFunctionTable* pTable, BTFunctionTableEntry* pEntries, uint32_t count )
    {
        pTable->pEntries = pEntries;
        pTable->count = count;
    }

    BTNodeState BehaviorTree::evaluate( BTRunningList* pRunning, BTContextBase* pContext,
                                        const BTFunctionTable* pTable, const BehaviorTree* pTree )
    {
        // An empty tree has no node 0 to start from.
        if( pTree->nodes.count == 0u )
        {
            reportBehaviorTreeFault( pTree, "[behaviortree] Tree %p has no nodes: evaluated as Error\n", pTree );
            return BTNodeState_Error;
        }
        return evaluateNode( pRunning, pContext, pTable, pTree, 0u );
    }

    BTNodeState BehaviorTree::evaluateNode( BTRunningList* pRunning, BTContextBase* pContext,
                                            const BTFunctionTable* pTable, const BehaviorTree* pTree, uint16_t node )
    {
        // A checked tree nests no deeper than the check allows; the bound holds for any tree, so that no record can
        // take the recursion past the stack.
        const EvaluationDepth depth;
        // Past the bound, the node is refused without looking at its record.
        if( !depth.isWithinBound() )
        {
            reportBehaviorTreeFault( pTree, "[behaviortree] Node %u of tree %p lies deeper than %u nodes: evaluated as "
                                            "Error\n",
                                     uint32_t( node ), pTree, MaxEvaluationDepth );
            return BTNodeState_Error;
        }
        switch( getNode( pTree, node ).type )
        {
        case BTNodeType_Selector:
        case BTNodeType_Sequence:
            // A Selector goes on while its children fail, a Sequence while they succeed.
            return evaluateComposite( pRunning, pContext, pTable, pTree, node,
                                      getNode( pTree, node ).type == BTNodeType_Selector ? BTNodeState_Failed
                                                                                         : BTNodeState_Success );
        case BTNodeType_Parallel:
            return evaluateParallel( pRunning, pContext, pTable, pTree, node );
        case BTNodeType_Leaf:
            return evaluateLeaf( pRunning, pContext, pTable, pTree, node );
        case BTNodeType_DecoratorNot:
        case BTNodeType_DecoratorSuccess:
        case BTNodeType_DecoratorRunning:
        case BTNodeType_DecoratorTerminateRunning:
        case BTNodeType_DecoratorWaitForSuccess:
            return evaluateDecorator( pRunning, pContext, pTable, pTree, node );
        default:
            reportBehaviorTreeFault( pTree, "[behaviortree] Node %u of tree %p has the unknown type %u: evaluated as "
                                            "Error\n",
                                     uint32_t( node ), pTree, uint32_t( getNode( pTree, node ).type ) );
            return BTNodeState_Error;
        }
    }

    // Evaluates every child each tick, with no resumption skipping, and lists the children that
    // return Running. A Failed child marks the result but the remaining children still run.
    // Success or Error frees a child's entry. The Parallel itself is never listed.
    BTNodeState BehaviorTree::evaluateParallel( BTRunningList* pRunning, BTContextBase* pContext,
                                                const BTFunctionTable* pTable, const BehaviorTree* pTree,
                                                uint16_t node )
    {
        const BehaviorTreeNode& record = getNode( pTree, node );
        if( record.childStartIndex == BTNode_InvalidNodeIndex )
        {
            reportBehaviorTreeFault( pTree, "[behaviortree] Parallel %u of tree %p has no child: evaluated as Error\n",
                                     uint32_t( node ), pTree );
            return BTNodeState_Error;
        }
        bool failed = false;
        bool running = false;
        for( uint16_t child = record.childStartIndex; child != BTNode_InvalidNodeIndex;
             child = getNode( pTree, child ).nextSiblingIndex )
        {
            const BTNodeState result = evaluateNode( pRunning, pContext, pTable, pTree, child );
            if( result == BTNodeState_Running )
            {
                running = true;
                if( !listOnce( pRunning, pTree, child ) )
                {
                    return BTNodeState_Error;
                }
            }
            else if( result == BTNodeState_Failed )
            {
                failed = true;
            }
            else
            {
                freeEntry( pRunning, child );
            }
        }
        // Failure wins over Running: every listed entry from the first child up to the next
        // sibling is freed. Those are all the entries of the subtree below the Parallel, not the
        // Parallel itself.
        if( failed )
        {
            // The running children are dropped with everything listed below them.
            for( uint16_t& entry : pRunning->entries )
            {
                if( entry >= record.childStartIndex && entry < record.nextSiblingIndex )
                {
                    entry = BTRunningEntryFree;
                }
            }
            return BTNodeState_Failed;
        }
        if( running )
        {
            // Running needs one slot left over after the children are listed; a list filled
            // exactly evaluates as Error.
            if( !hasFreeEntry( pRunning ) )
            {
                reportBehaviorTreeFault( pTree, "[behaviortree] Parallel %u of tree %p runs with no free running "
                                                "entry left: evaluated as Error\n",
                                         uint32_t( node ), pTree );
                return BTNodeState_Error;
            }
            return BTNodeState_Running;
        }
        return BTNodeState_Success;
    }

    // The kind comes from the node type unless parameterIndex is in range. In that case the
    // parameter record's decoratorType overrides it, and a null record is an Error. Not, Running
    // and WaitForSuccess need a child; Success and TerminateRunning without one return Success.
    BTNodeState BehaviorTree::evaluateDecorator( BTRunningList* pRunning, BTContextBase* pContext,
                                                 const BTFunctionTable* pTable, const BehaviorTree* pTree,
                                                 uint16_t node )
    {
        const BehaviorTreeNode& record = getNode( pTree, node );
        BTNodeParamBase* pParameter = getParameter( pTree, record );
        BTDecoratorType kind = getDecoratorKind( record.type );
        if( record.parameterIndex < pTree->params.count )
        {
            if( pParameter == nullptr )
            {
                reportBehaviorTreeFault( pTree, "[behaviortree] Decorator %u of tree %p has no record: evaluated as "
                                                "Error\n",
                                         uint32_t( node ), pTree );
                return BTNodeState_Error;
            }
            // A Function kind can only come from here, so the default branch always gets a
            // non-null record.
            kind = static_cast< BTDecoratorBase* >( pParameter )->decoratorType;
        }
        const uint16_t child = record.childStartIndex;
        const bool needsChild = kind == BTDecoratorType_Not || kind == BTDecoratorType_Running ||
                                kind == BTDecoratorType_WaitForSuccess;
        // Kinds past BTDecoratorType_Function have no handler and evaluate as Error.
        if( uint32_t( kind ) > uint32_t( BTDecoratorType_Function ) || ( needsChild && child == BTNode_InvalidNodeIndex ) )
        {
            reportBehaviorTreeFault( pTree, "[behaviortree] Decorator %u of tree %p of kind %u cannot be evaluated: "
                                            "evaluated as Error\n",
                                     uint32_t( node ), pTree, uint32_t( kind ) );
            return BTNodeState_Error;
        }

        switch( kind )
        {
        case BTDecoratorType_Timer:
            reportBehaviorTreeFault( pTree, "Deprecated decorator type.\n" );
            return BTNodeState_Error;
        // Swaps Success and Failed and frees the node's entry for both. Running lists the node,
        // and Error passes through unchanged.
        case BTDecoratorType_Not:
        {
            const BTNodeState result = evaluateNode( pRunning, pContext, pTable, pTree, child );
            switch( result )
            {
            case BTNodeState_Running:
                return listOnce( pRunning, pTree, node ) ? BTNodeState_Running : BTNodeState_Error;
            case BTNodeState_Failed:
                freeEntry( pRunning, node );
                return BTNodeState_Success;
            case BTNodeState_Success:
                freeEntry( pRunning, node );
                return BTNodeState_Failed;
            default:
                return result;
            }
        }
        // Failed and Error both become Success; only Running is kept.
        case BTDecoratorType_Success:
            if( child == BTNode_InvalidNodeIndex )
            {
                return BTNodeState_Success;
            }
            return evaluateNode( pRunning, pContext, pTable, pTree, child ) == BTNodeState_Running
                       ? BTNodeState_Running
                       : BTNodeState_Success;
        case BTDecoratorType_TerminateRunning:
        {
            if( child == BTNode_InvalidNodeIndex )
            {
                return BTNodeState_Success;
            }
            const BTNodeState result = evaluateNode( pRunning, pContext, pTable, pTree, child );
            // Searched after the child ran, so an entry the child just added is found. Only one
            // entry is freed, the first in slot order, which may be the node itself.
            const uint16_t descendant = findRunningDescendant( pRunning, pTree, node );
            if( descendant != BTRunningEntryFree )
            {
                freeEntry( pRunning, descendant );
            }
            // A child still running is cut off every tick and reported as Failed.
            return result == BTNodeState_Running ? BTNodeState_Failed : result;
        }
        case BTDecoratorType_Running:
        {
            // Searched before the child runs, so the node is listed once at the first Success and
            // freed once a later result is not Success.
            const uint16_t descendant = findRunningDescendant( pRunning, pTree, node );
            if( evaluateNode( pRunning, pContext, pTable, pTree, child ) == BTNodeState_Success )
            {
                if( descendant == BTRunningEntryFree && !addRunningNode( pRunning, pTree, node ) )
                {
                    return BTNodeState_Error;
                }
                return BTNodeState_Running;
            }
            if( descendant != BTRunningEntryFree )
            {
                // Frees only the node's own entry; entries of its descendants stay listed.
                freeEntry( pRunning, node );
            }
            return BTNodeState_Success;
        }
        // Keeps returning Running until its child succeeds. Error from the child also becomes
        // Running, and only a Failed child lists the node.
        case BTDecoratorType_WaitForSuccess:
        {
            const uint16_t descendant = findRunningDescendant( pRunning, pTree, node );
            const BTNodeState result = evaluateNode( pRunning, pContext, pTable, pTree, child );
            if( result == BTNodeState_Success )
            {
                if( descendant != BTRunningEntryFree )
                {
                    freeEntry( pRunning, node );
                }
                return BTNodeState_Success;
            }
            if( result == BTNodeState_Failed && descendant == BTRunningEntryFree &&
                !addRunningNode( pRunning, pTree, node ) )
            {
                return BTNodeState_Error;
            }
            return BTNodeState_Running;
        }
        default:
            return evaluateFunctionDecorator( pRunning, pContext, pTable, pTree, node,
                                              static_cast< BTDecoratorFunction* >( pParameter ) );
        }
    }

    // Returns the direct child of node whose subtree holds the lowest listed index inside node's
    // subtree, or BTRunningEntryFree. Example: node 2 has children 3 and 6, and 7 under 6 is
    // listed. The lowest entry is 7, its parent 6 is inside (2, 7), and 6's parent is 2, so 6 is
    // returned. With entries under both children, the earlier child wins.
    uint16_t BehaviorTree::findRunningChild( const BTRunningList* pRunning, const BehaviorTree* pTree, uint16_t node )
    {
        const uint16_t end = getNode( pTree, node ).nextSiblingIndex;
        uint16_t lowest = BTRunningEntryFree;
        for( const uint16_t value : pRunning->entries )
        {
            // A listed index past the tree is a list kept from another tree: never followed.
            if( value > node && value < end && value < lowest && value < pTree->nodes.count )
            {
                lowest = value;
            }
        }
        if( lowest == BTRunningEntryFree )
        {
            return BTRunningEntryFree;
        }
        uint16_t current = lowest;
        for( ;; )
        {
            const uint16_t parent = getNode( pTree, current ).parentIndex;
            if( parent == node )
            {
                return current;
            }
            // Each parent must lie strictly between node and the current index. That makes the
            // walk strictly decreasing, so it ends even on a corrupt parentIndex.
            if( parent < node || parent >= current )
            {
                return BTRunningEntryFree;
            }
            current = parent;
        }
    }

    // Includes node itself and returns the first match in slot order, not the lowest index.
    uint16_t BehaviorTree::findRunningDescendant( const BTRunningList* pRunning, const BehaviorTree* pTree,
                                                  uint16_t node )
    {
        const uint16_t end = getNode( pTree, node ).nextSiblingIndex;
        for( const uint16_t value : pRunning->entries )
        {
            if( value >= node && value < end )
            {
                return value;
            }
        }
        return BTRunningEntryFree;
    }

    // Takes the first free slot with no check for duplicates; listOnce does that check.
    bool BehaviorTree::addRunningNode( BTRunningList* pRunning, const BehaviorTree* pTree, uint16_t node )
    {
        for( uint16_t& entry : pRunning->entries )
        {
            if( entry == BTRunningEntryFree )
            {
                entry = node;
                return true;
            }
        }
        reportBehaviorTreeFault( pTree, "[behaviortree] Node %u of tree %p is an eleventh running node: evaluated as "
                                        "Error\n",
                                 uint32_t( node ), pTree );
        return false;
    }

    // Ends the process with a fixed message.
    void BehaviorTree::fatalError() { endProcess( "[behaviortree] A behaviour tree cannot go on\n" ); }
}  // namespace quor
