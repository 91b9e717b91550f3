// BehaviorTree::evaluate: 100 enemies x 30 ticks on a 50-node tree, ns per visited node, against a plain hand-written
// walk (a switch over the same flat node array, with the same running-list rules for the node kinds the tree uses).
// Both call the same node functions through the same table; the set-up checks that both walks give the same results
// and running lists. Goal: under 50 ns per visited node.

#include "behaviortree/sources/global/behavior_tree.h"

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace quor
{
    namespace
    {
        // Each of the 100 enemies is evaluated once per tick, and its running list carries over
        // from one tick to the next, so one run is 3000 evaluations.
        constexpr uint32_t EnemyCount = 100u;
        constexpr uint32_t TickCount = 30u;
        // The number of distinct leaf functions; the 33 leaves cycle through them.
        constexpr uint32_t FunctionCount = 8u;

        // `base` must stay the first member, because `decide` casts the `BTContextBase` pointer it
        // receives back to the whole `EnemyContext`.
        struct EnemyContext
        {
            BTContextBase base;
            uint32_t id;
            // Written before every evaluation by `runOurs` and `runPeer`, so the same enemy
            // decides differently on each tick.
            uint32_t tick;
            // A sum that depends on which leaf calls were made, compared between the two walks in
            // `countVisits` and cleared by `reset`.
            uint32_t work;
        };

        // A small decision per call, different per enemy, tick and function: mostly Success or Failed, sometimes
        // Running.
        template< uint32_t Function >
        BTNodeState decide( BTContextBase* pBase, BTNodeParamBase* )
        {
            // This cast holds only because every context passed in is the `base` of an
            // `EnemyContext`.
            EnemyContext* pContext = reinterpret_cast< EnemyContext* >( pBase );
            // The enemy, the tick and the function are mixed, so no two of them give the same
            // sequence of decisions.
            uint32_t hash = ( pContext->id * 2654435761u ) ^ ( pContext->tick * 40503u ) ^ ( Function * 97u );
            hash ^= hash >> 13u;
            hash *= 0x5bd1e995u;
            // This adds a number from 0 to 15 per call, so both walks end with equal sums only if
            // they made the same calls.
            pContext->work += hash >> 28u;
            // `pick` is one of 0 to 7: 0 to 2 gives Failed (3 in 8), 3 to 6 gives Success (4 in
            // 8), and 7 gives Running (1 in 8).
            const uint32_t pick = ( hash >> 8u ) % 8u;
            return pick < 3u ? BTNodeState_Failed : pick < 7u ? BTNodeState_Success : BTNodeState_Running;
        }

        // The pack expands to one entry per function in sequence order, so entry i calls
        // `decide<i>` and a leaf's function index selects the matching entry.
        template< uint32_t... Functions >
        std::vector< BTFunctionTableEntry > makeEntries( std::integer_sequence< uint32_t, Functions... > )
        {
            return { BTFunctionTableEntry{ &decide< Functions >, 0u, Functions }... };
        }

        // Root Selector; five Sequences of (leaf, Not (leaf), leaf, Success (leaf), leaf, leaf); a last Sequence of
        // three leaves: 50 nodes.
        struct BenchTree
        {
            // The nodes in depth-first order: a parent comes before its children, and each subtree
            // is contiguous.
            std::vector< BehaviorTreeNode > nodes;
            // Points into `nodes` once the constructor has run, so `nodes` must not grow
            // afterwards, and a copy of `BenchTree` would still point at the original's storage.
            BehaviorTree tree{};

            // The child and sibling links start as 0xffff (none) and are filled in by the
            // constructor's link pass; the return value is the new node's index.
            uint16_t add( BTNodeType type, uint16_t parent, uint8_t function = BTNode_InvalidFunctionIndex )
            {
                const uint16_t index = uint16_t( nodes.size() );
                nodes.push_back( BehaviorTreeNode{ type, 0u, parent, 0xffffu, 0xffffu, 0xffu, function } );
                return index;
            }

            BenchTree()
            {
                // The root is index 0 and names itself as its parent; the link pass starts at 1,
                // so that parent is never used.
                add( BTNodeType_Selector, 0u );
                uint8_t function = 0u;
                // Leaf k gets function k % 8; for example, the ninth leaf gets function 0 again.
                auto leaf = [ & ]( uint16_t parent ) { add( BTNodeType_Leaf, parent, uint8_t( function++ % FunctionCount ) ); };
                for( uint32_t group = 0u; group < 5u; ++group )
                {
                    const uint16_t sequence = add( BTNodeType_Sequence, 0u );
                    leaf( sequence );
                    // The decorator is added first, and its single leaf lands at the next index.
                    leaf( add( BTNodeType_DecoratorNot, sequence ) );
                    leaf( sequence );
                    leaf( add( BTNodeType_DecoratorSuccess, sequence ) );
                    leaf( sequence );
                    leaf( sequence );
                }
                const uint16_t last = add( BTNodeType_Sequence, 0u );
                leaf( last );
                leaf( last );
                leaf( last );
                // The links of a depth-first list.
                for( uint16_t index = 1u; index < nodes.size(); ++index )
                {
                    BehaviorTreeNode& parent = nodes[ nodes[ index ].parentIndex ];
                    if( parent.childStartIndex == 0xffffu )
                    {
                        parent.childStartIndex = index;
                    }
                    for( uint16_t later = uint16_t( index + 1u ); later < nodes.size(); ++later )
                    {
                        if( nodes[ later ].parentIndex == nodes[ index ].parentIndex )
                        {
                            nodes[ index ].nextSiblingIndex = later;
                            break;
                        }
                        // A later node whose parent lies below `index` but is not `index`'s parent
                        // has left that parent's subtree, so there is no further sibling. For
                        // example, at index 3 (Not), node 4 has parent 3 and the search goes on,
                        // while node 5 has parent 1 and becomes the sibling.
                        if( nodes[ later ].parentIndex < index )
                        {
                            break;
                        }
                    }
                }
                tree.nodes = { nodes.data(), uint32_t( nodes.size() ) };
                // There are no parameters: both walks pass null to the leaf functions.
                tree.params = { nullptr, 0u };
            }
        };

        // ---- the peer: one switch over the flat array

        struct PeerWalk
        {
            const BehaviorTreeNode* pNodes;
            const BTFunctionTableEntry* pEntries;
            // Counts every call of `walk`, the root included, and is reset by creating a new
            // `PeerWalk`.
            uint64_t visits;

            // A linear scan of all `BTRunningListSize` slots, returning the first match or -1; it
            // is also used to find a free slot.
            static int32_t find( const BTRunningList& list, uint16_t value )
            {
                for( int32_t index = 0; index < int32_t( BTRunningListSize ); ++index )
                {
                    if( list.entries[ index ] == value )
                    {
                        return index;
                    }
                }
                return -1;
            }

            // A node already listed is not added twice; when no slot is free the node is not
            // recorded.
            static void list( BTRunningList& list, uint16_t node )
            {
                if( find( list, node ) < 0 )
                {
                    const int32_t free = find( list, BTRunningEntryFree );
                    if( free >= 0 )
                    {
                        list.entries[ free ] = node;
                    }
                }
            }

            static void unlist( BTRunningList& list, uint16_t node )
            {
                const int32_t index = find( list, node );
                if( index >= 0 )
                {
                    list.entries[ index ] = BTRunningEntryFree;
                }
            }

            // The lowest listed index between `node` and its next sibling is the first running
            // node of the subtree in depth-first order. The parent chain is then climbed to
            // `node`'s direct child. For example, with node 1 and node 4 listed, 4's parent is 3
            // and 3's parent is 1, so the result is 3; 0xffff means nothing in the subtree is
            // running.
            uint16_t runningChild( const BTRunningList& list, uint16_t node ) const
            {
                const uint16_t end = pNodes[ node ].nextSiblingIndex;
                uint16_t lowest = 0xffffu;
                for( const uint16_t value : list.entries )
                {
                    if( value > node && value < end && value < lowest )
                    {
                        lowest = value;
                    }
                }
                if( lowest == 0xffffu )
                {
                    return lowest;
                }
                for( uint16_t current = lowest;; current = pNodes[ current ].parentIndex )
                {
                    const uint16_t parent = pNodes[ current ].parentIndex;
                    if( parent == node )
                    {
                        return current;
                    }
                    if( parent < node )
                    {
                        return 0xffffu;
                    }
                }
            }

            BTNodeState walk( BTRunningList& running, BTContextBase* pContext, uint16_t node )
            {
                ++visits;
                const BehaviorTreeNode& record = pNodes[ node ];
                switch( record.type )
                {
                case BTNodeType_Selector:
                case BTNodeType_Sequence:
                {
                    // `go` is the only child result that lets the composite move on to the next
                    // child. Any other result, Running included, is returned at once.
                    const BTNodeState go = record.type == BTNodeType_Selector ? BTNodeState_Failed : BTNodeState_Success;
                    // A composite that has no child to visit returns Error.
                    BTNodeState result = BTNodeState_Error;
                    uint16_t child = record.childStartIndex;
                    // Composites never list themselves; they resume at the child holding their
                    // first running node, and the children before it are not run again.
                    const uint16_t resume = runningChild( running, node );
                    if( resume != 0xffffu )
                    {
                        result = walk( running, pContext, resume );
                        if( result != go )
                        {
                            return result;
                        }
                        child = pNodes[ resume ].nextSiblingIndex;
                    }
                    for( ; child != 0xffffu; child = pNodes[ child ].nextSiblingIndex )
                    {
                        result = walk( running, pContext, child );
                        if( result != go )
                        {
                            return result;
                        }
                    }
                    return result;
                }
                case BTNodeType_Leaf:
                {
                    // The same table entry the tree uses is called, with null parameters.
                    const BTNodeState result = pEntries[ record.functionIndex ].function( pContext, nullptr );
                    if( result == BTNodeState_Running )
                    {
                        // A Running leaf is listed and any other result removes it, so a leaf that
                        // finishes no longer attracts its composite.
                        list( running, node );
                    }
                    else
                    {
                        unlist( running, node );
                    }
                    return result;
                }
                case BTNodeType_DecoratorNot:
                {
                    const BTNodeState result = walk( running, pContext, record.childStartIndex );
                    if( result == BTNodeState_Running )
                    {
                        // A Running Not lists itself as well as its running leaf, so
                        // `runningChild` can reach it as its parent's running child.
                        list( running, node );
                        return result;
                    }
                    // Error passes through unchanged and leaves the list as it is.
                    if( result == BTNodeState_Error )
                    {
                        return result;
                    }
                    unlist( running, node );
                    return result == BTNodeState_Failed ? BTNodeState_Success : BTNodeState_Failed;
                }
                // This decorator never lists itself. Failed and Error both become Success.
                case BTNodeType_DecoratorSuccess:
                    return walk( running, pContext, record.childStartIndex ) == BTNodeState_Running ? BTNodeState_Running
                                                                                                     : BTNodeState_Success;
                default:
                    std::abort();  // the bench tree holds no other kind
                }
            }
        };

        // One set of walk state; two instances let `countVisits` run both walks from the same
        // empty start.
        struct Enemies
        {
            BenchTree shape;
            // Declared before `table`, so the entries are filled before the constructor body hands
            // them to `BTFunctionTable::init`.
            std::vector< BTFunctionTableEntry > entries =
                makeEntries( std::make_integer_sequence< uint32_t, FunctionCount >() );
            BTFunctionTable table{};
            std::vector< EnemyContext > contexts;
            std::vector< BTRunningList > running;

            Enemies() : contexts( EnemyCount ), running( EnemyCount )
            {
                BTFunctionTable::init( &table, entries.data(), uint32_t( entries.size() ) );
                for( uint32_t index = 0u; index < EnemyCount; ++index )
                {
                    // The id is the index, so every enemy hashes differently; `tick` and `work`
                    // start at 0.
                    contexts[ index ] = EnemyContext{ { 0x57af8ef3u }, index, 0u, 0u };
                }
            }

            // Ticks are the outer loop, so each enemy's running nodes from one tick are resumed on
            // the next.
            uint64_t runOurs()
            {
                uint64_t sum = 0u;
                for( uint32_t tick = 0u; tick < TickCount; ++tick )
                {
                    for( uint32_t enemy = 0u; enemy < EnemyCount; ++enemy )
                    {
                        contexts[ enemy ].tick = tick;
                        // The returned state is added as an integer, so that `countVisits` can
                        // compare the two walks' result streams by their sums.
                        sum += BehaviorTree::evaluate( &running[ enemy ], &contexts[ enemy ].base, &table, &shape.tree );
                    }
                }
                return sum;
            }

            uint64_t runPeer( uint64_t* pVisits )
            {
                // A new `PeerWalk` per call, so `visits` counts this run only.
                PeerWalk peer{ shape.nodes.data(), entries.data(), 0u };
                uint64_t sum = 0u;
                for( uint32_t tick = 0u; tick < TickCount; ++tick )
                {
                    for( uint32_t enemy = 0u; enemy < EnemyCount; ++enemy )
                    {
                        contexts[ enemy ].tick = tick;
                        sum += peer.walk( running[ enemy ], &contexts[ enemy ].base, 0u );
                    }
                }
                *pVisits = peer.visits;
                return sum;
            }

            // `tick` is not reset because every evaluation overwrites it; each timed iteration
            // therefore repeats the same 3000 evaluations from empty lists.
            void reset()
            {
                for( uint32_t index = 0u; index < EnemyCount; ++index )
                {
                    running[ index ].reset();
                    contexts[ index ].work = 0u;
                }
            }
        };

        // The visits of one run of 100 x 30, and the check that the two walks agree.
        uint64_t countVisits()
        {
            // Two separate instances, so the second walk does not inherit the first one's running
            // lists.
            Enemies ours;
            Enemies peer;
            const uint64_t ourSum = ours.runOurs();
            uint64_t visits = 0u;
            const uint64_t peerSum = peer.runPeer( &visits );
            for( uint32_t index = 0u; index < EnemyCount; ++index )
            {
                for( uint32_t entry = 0u; entry < BTRunningListSize; ++entry )
                {
                    // Any difference in a running-list slot or in a `work` sum aborts before
                    // timing starts.
                    if( ours.running[ index ].entries[ entry ] != peer.running[ index ].entries[ entry ] ||
                        ours.contexts[ index ].work != peer.contexts[ index ].work )
                    {
                        std::abort();
                    }
                }
            }
            if( ourSum != peerSum )
            {
                std::abort();
            }
            // The visit count of the hand-written walk is used as the node count for both
            // benchmarks.
            return visits;
        }

        void reportVisits( benchmark::State& state, uint64_t visits )
        {
            // An iteration-invariant rate is visits times iterations over elapsed time; inverting
            // it gives the time per visited node.
            state.counters[ "per_visit" ] =
                benchmark::Counter( double( visits ), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert );
        }

        void BM_BehaviorTreeEvaluate( benchmark::State& state )
        {
            // The check runs in set-up, outside the timed loop.
            const uint64_t visits = countVisits();
            Enemies enemies;
            for( auto _ : state )
            {
                // `reset` sits inside the timed loop, so its cost is part of each iteration.
                enemies.reset();
                benchmark::DoNotOptimize( enemies.runOurs() );
            }
            reportVisits( state, visits );
        }
        BENCHMARK( BM_BehaviorTreeEvaluate )->Name( "behavior_tree_evaluate" )->Unit( benchmark::kMicrosecond );

        void BM_FlatSwitchWalk( benchmark::State& state )
        {
            const uint64_t visits = countVisits();
            Enemies enemies;
            for( auto _ : state )
            {
                enemies.reset();
                // The fresh count is discarded; the set-up count is reported, as for the tree.
                uint64_t counted = 0u;
                benchmark::DoNotOptimize( enemies.runPeer( &counted ) );
            }
            reportVisits( state, visits );
        }
        BENCHMARK( BM_FlatSwitchWalk )->Name( "flat_switch_walk" )->Unit( benchmark::kMicrosecond );
        QUOR_BENCH_RATIO( "behavior_tree_evaluate", "flat_switch_walk" );
    }  // namespace
}  // namespace quor

QUOR_BENCH_MAIN();
