/*
 * Builds behavior trees and function tables for tests. TestTree turns a depth-first node list with
 * parent indices into linked BehaviorTreeNodes; its public tree views the TestTree's own vectors,
 * so it is valid only while that TestTree lives. ScriptedContext holds one state script per
 * function and a call log, scriptedFunction<k> reaches it by casting the context base, and
 * ScriptedTable builds a table of ScriptedFunctionCount such functions. makeFunctionRecord builds
 * a Function decorator record that scriptedFunction recognises, and listed reads the occupied
 * entries of a running list.
 */
#pragma once

// Trees for the tests, written as a list of nodes in depth-first order with their parents; the links follow from
// that. Leaves call scripted functions: function k answers the next state of its script (the last one repeats) and
// logs its call.

#include "behaviortree/sources/global/behavior_tree.h"

#include <deque>
#include <string>
#include <vector>

namespace quor::test
{
    // One node as a test writes it; function and parameter default to the invalid indices.
    struct TreeNodeSpec
    {
        BTNodeType type;
        uint16_t parent;  // ignored for node 0
        uint8_t function = BTNode_InvalidFunctionIndex;
        uint8_t parameter = BTNode_InvalidParamIndex;
    };

    class TestTree
    {
      public:
        // Two passes: the first copies each spec into a node with no links, the second derives
        // child and sibling links from the parent indices.
        explicit TestTree( const std::vector< TreeNodeSpec >& specs, std::vector< BTNodeParamBase* > params = {} )
            : m_params( std::move( params ) )
        {
            m_nodes.resize( specs.size() );
            for( size_t index = 0u; index < specs.size(); ++index )
            {
                BehaviorTreeNode& node = m_nodes[ index ];
                // Child start and next sibling begin at 0xffff, meaning none; the root's parent is
                // forced to 0.
                node = BehaviorTreeNode{ specs[ index ].type, 0u, index == 0u ? uint16_t( 0u ) : specs[ index ].parent,
                                         0xffffu, 0xffffu, specs[ index ].parameter, specs[ index ].function };
            }
            for( size_t index = 1u; index < specs.size(); ++index )
            {
                // In depth-first order a parent always precedes its children, so the parent
                // already exists here.
                BehaviorTreeNode& parent = m_nodes[ m_nodes[ index ].parentIndex ];
                // Children are visited in list order, so only the first child, the lowest index,
                // sets childStartIndex.
                if( parent.childStartIndex == 0xffffu )
                {
                    parent.childStartIndex = uint16_t( index );
                }
                // Example: root 0, A (parent 0) at 1, B (parent 1) at 2, C (parent 0) at 3. For A
                // the scan skips B and finds C, so A's sibling is 3; for B, C's parent 0 lies
                // before 2, so the scan stops and B keeps no sibling.
                for( size_t later = index + 1u; later < specs.size(); ++later )
                {
                    if( m_nodes[ later ].parentIndex == m_nodes[ index ].parentIndex )
                    {
                        m_nodes[ index ].nextSiblingIndex = uint16_t( later );
                        break;
                    }
                    if( m_nodes[ later ].parentIndex < index )
                    {
                        break;  // the parent's subtree ended
                    }
                }
            }
            tree.crc = 0u;
            // The views hold pointers into the member vectors; parameter objects stay owned by the
            // caller.
            tree.nodes = { m_nodes.data(), uint32_t( m_nodes.size() ) };
            tree.params = { m_params.data(), uint32_t( m_params.size() ) };
        }

        // Changes made through this reference show in tree, which views the same storage.
        BehaviorTreeNode& node( uint16_t index ) { return m_nodes[ index ]; }

        BehaviorTree tree;

      private:
        std::vector< BehaviorTreeNode > m_nodes;
        std::vector< BTNodeParamBase* > m_params;
    };

    constexpr uint32_t ScriptedFunctionCount = 12u;

    struct ScriptedContext
    {
        // base comes first so the BTContextBase pointer a function receives can be cast back to
        // the whole ScriptedContext.
        BTContextBase base{ 0x1234u };
        // One script per function index, consumed from the front.
        std::deque< BTNodeState > scripts[ ScriptedFunctionCount ];
        std::vector< std::string > log;

        void script( uint32_t function, std::initializer_list< BTNodeState > states )
        {
            scripts[ function ].assign( states );
        }

        // An empty script answers Success; otherwise the front is popped only while more than one
        // state remains, so the script {Running, Success} answers Running, Success, Success, and
        // so on.
        BTNodeState next( uint32_t function )
        {
            std::deque< BTNodeState >& script = scripts[ function ];
            const BTNodeState state = script.empty() ? BTNodeState_Success : script.front();
            if( script.size() > 1u )
            {
                script.pop_front();
            }
            return state;
        }
    };

    inline const char* callName( BTDecoratorCall call )
    {
        // Indexed by the call value, so the order must follow BTDecoratorCall's values.
        static const char* const s_names[] = { "Check", "Enter", "PostUpdate", "Leave" };
        return s_names[ call ];
    }

    template< uint32_t Function >
    BTNodeState scriptedFunction( BTContextBase* pBase, BTNodeParamBase* pParameter )
    {
        ScriptedContext* pContext = reinterpret_cast< ScriptedContext* >( pBase );
        std::string entry = "f" + std::to_string( Function );
        // A parameter is read as a decorator record only when its crc matches
        // BTDecoratorFunction's signature; function 3 given an Enter record with child state 2
        // logs "f3 Enter 2", otherwise just "f3".
        if( pParameter != nullptr && pParameter->crc == getReflectionType< BTDecoratorFunction >()->signatureCrc )
        {
            // A Function decorator's record: the call and the child state it was given.
            const BTDecoratorFunction* pRecord = static_cast< const BTDecoratorFunction* >( pParameter );
            entry += std::string( " " ) + callName( pRecord->callType ) + " " +
                     std::to_string( uint32_t( pRecord->childState ) );
        }
        pContext->log.push_back( entry );
        return pContext->next( Function );
    }

    template< uint32_t... Functions >
    std::vector< BTFunctionTableEntry > makeScriptedEntries( std::integer_sequence< uint32_t, Functions... > )
    {
        // The pack expansion gives entry k the function scriptedFunction<k>, parameter type hash 0
        // and function index k.
        return { BTFunctionTableEntry{ &scriptedFunction< Functions >, 0u, Functions }... };
    }

    struct ScriptedTable
    {
        // entries is declared before table, so it is filled before the constructor passes its data
        // to init; a copied ScriptedTable's table would still point at the original's entries.
        std::vector< BTFunctionTableEntry > entries =
            makeScriptedEntries( std::make_integer_sequence< uint32_t, ScriptedFunctionCount >() );
        BTFunctionTable table;

        ScriptedTable() { BTFunctionTable::init( &table, entries.data(), uint32_t( entries.size() ) ); }
    };

    inline BTDecoratorFunction makeFunctionRecord()
    {
        // Its type's own signature, as content writes it: the check reads the record as the type it names.
        BTDecoratorFunction record{};
        record.crc = getReflectionType< BTDecoratorFunction >()->signatureCrc;
        record.decoratorType = BTDecoratorType_Function;
        return record;
    }

    // Collects the running list's occupied entries in slot order, skipping free ones.
    inline std::vector< uint16_t > listed( const BTRunningList& list )
    {
        std::vector< uint16_t > values;
        for( const uint16_t entry : list.entries )
        {
            if( entry != BTRunningEntryFree )
            {
                values.push_back( entry );
            }
        }
        return values;
    }
}  // namespace quor::test
