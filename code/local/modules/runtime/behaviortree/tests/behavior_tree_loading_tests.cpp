/*
 * Exercises validateBehaviorTree, the check a tree passes before use: its second argument is the
 * size of the host's function table, and its third, when not null, gives the section memory the
 * tree must lie inside. The tests start from one valid tree that uses every node kind and break it
 * in a single way per case. Each broken tree must give ErrorId_CorruptData with exactly one line
 * carrying the "[behaviortree] " prefix. Depth is bounded by MaxBehaviorTreeDepth, and with
 * sections every pointer target must fall within them.
 */
#include "behaviortree/sources/global/behavior_tree_loading.h"

#include "behaviortree/sources/global/behavior_tree_faults.h"
#include "behaviortree/tests/bt_test_trees.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace quor
{
    using test::TestTree;

    namespace
    {
        // A tree that uses every kind of node: 0 Selector: 1 Sequence (2 leaf, 3 Not (4 leaf)), 5 Parallel (6 leaf,
        // 7 Function decorator (8 leaf)), 9 TerminateRunning.
        TestTree makeValidTree( std::vector< BTNodeParamBase* > params )
        {
            // Each spec reads as type and parent, then optionally a function index and a parameter
            // index. Node 7, typed DecoratorRunning, carries parameter 0 and so acts on the
            // Function record put first in params, while leaf 4 takes parameter 1. Nodes name
            // functions 1 to 5, so a table of six (indices 0 to 5) covers them.
            return TestTree( { { BTNodeType_Selector, 0 },
                               { BTNodeType_Sequence, 0 },
                               { BTNodeType_Leaf, 1, 1 },
                               { BTNodeType_DecoratorNot, 1 },
                               { BTNodeType_Leaf, 3, 2, 1 },
                               { BTNodeType_Parallel, 0 },
                               { BTNodeType_Leaf, 5, 3 },
                               { BTNodeType_DecoratorRunning, 5, 4, 0 },
                               { BTNodeType_Leaf, 7, 5 },
                               { BTNodeType_DecoratorTerminateRunning, 0 } },
                             std::move( params ) );
        }
    }  // namespace

    TEST( BehaviorTreeLoadingTest, AValidTreePasses )
    {
        // The two entries of params: index 0 is the Function record used by node 7, and index 1 is
        // the plain record used by leaf 4.
        BTDecoratorFunction function = test::makeFunctionRecord();
        BTNodeParamBase leafRecord{ 7u };
        TestTree tree = makeValidTree( { &function, &leafRecord } );
        // Six functions make indices 0 to 5 valid; with null sections no memory bounds are
        // checked.
        EXPECT_EQ( ErrorId_Ok, validateBehaviorTree( &tree.tree, 6u, nullptr ) );
        // One function fewer and the Function decorator names none of the table.
        test::TraceRecorder traces;
        EXPECT_EQ( ErrorId_CorruptData, validateBehaviorTree( &tree.tree, 5u, nullptr ) );
        // The single warning names leaf 8, whose function index 5 is now one past a five-entry
        // table.
        EXPECT_EQ( 1u, traces.withPrefix( "[behaviortree] Leaf 8 of tree " ).size() );
    }

    // Each case breaks the valid tree in one way; each is refused with a trace.
    TEST( BehaviorTreeLoadingTest, BrokenTreesAreRefusedTable )
    {
        // Each row's breakIt damages a freshly built valid tree, so no case's damage reaches the
        // next.
        const struct
        {
            const char* pName;
            // Receives the Function record too, so the decorator-type cases can corrupt the record
            // rather than a node.
            std::function< void( TestTree&, BTDecoratorFunction& ) > breakIt;
        } cases[] = {
            { "node type 9", []( TestTree& t, BTDecoratorFunction& ) { t.node( 6 ).type = BTNodeType( 9 ); } },
            { "node type Invalid", []( TestTree& t, BTDecoratorFunction& ) { t.node( 0 ).type = BTNodeType_Invalid; } },
            { "leaf function past the table", []( TestTree& t, BTDecoratorFunction& ) { t.node( 2 ).functionIndex = 6; } },
            { "leaf without function", []( TestTree& t, BTDecoratorFunction& ) { t.node( 2 ).functionIndex = 255; } },
            { "decorator type 7", []( TestTree&, BTDecoratorFunction& r ) { r.decoratorType = BTDecoratorType( 7 ); } },
            { "decorator type Invalid", []( TestTree&, BTDecoratorFunction& r ) { r.decoratorType = BTDecoratorType_Invalid; } },
            { "Function decorator without child",
              []( TestTree& t, BTDecoratorFunction& ) {
                  // Node 8 becomes a child of the Parallel instead.
                  t.node( 7 ).childStartIndex = 0xffff;
                  // Node 8 now follows node 7 under the Parallel, and every parent and sibling
                  // link agrees with that, leaving the decorator childless.
                  t.node( 7 ).nextSiblingIndex = 8;
                  t.node( 8 ).parentIndex = 5;
              } },
            { "Not without child",
              []( TestTree& t, BTDecoratorFunction& ) {
                  // Node 4 moves up beside node 3 under the Sequence in the same way, so the Not
                  // has no child.
                  t.node( 3 ).childStartIndex = 0xffff;
                  t.node( 3 ).nextSiblingIndex = 4;
                  t.node( 4 ).parentIndex = 1;
              } },
            { "Parallel without child",
              []( TestTree& t, BTDecoratorFunction& ) {
                  // Nodes 6 to 8 lose their leaf and decorator types and become Selectors.
                  for( uint16_t node = 6; node <= 8; ++node )
                  {
                      t.node( node ).type = BTNodeType_Selector;
                  }
                  // The Parallel's child link is cut and its former descendants get parent 0, so
                  // the root's sibling chain runs 5, 6, 7, 8, 9.
                  t.node( 5 ).childStartIndex = 0xffff;
                  t.node( 5 ).nextSiblingIndex = 6;
                  t.node( 6 ).parentIndex = 0;
                  t.node( 6 ).childStartIndex = 0xffff;
                  t.node( 6 ).nextSiblingIndex = 7;
                  t.node( 7 ).parentIndex = 0;
                  t.node( 7 ).childStartIndex = 0xffff;
                  t.node( 7 ).nextSiblingIndex = 8;
                  t.node( 8 ).parentIndex = 0;
                  t.node( 8 ).nextSiblingIndex = 9;
              } },
            { "child index past the nodes", []( TestTree& t, BTDecoratorFunction& ) { t.node( 9 ).childStartIndex = 10; } },
            { "child not right after its parent", []( TestTree& t, BTDecoratorFunction& ) { t.node( 1 ).childStartIndex = 3; } },
            { "sibling loop", []( TestTree& t, BTDecoratorFunction& ) { t.node( 9 ).nextSiblingIndex = 1; } },
            { "sibling to itself", []( TestTree& t, BTDecoratorFunction& ) { t.node( 2 ).nextSiblingIndex = 2; } },
            { "wrong parent", []( TestTree& t, BTDecoratorFunction& ) { t.node( 6 ).parentIndex = 1; } },
            { "root with a sibling", []( TestTree& t, BTDecoratorFunction& ) { t.node( 0 ).nextSiblingIndex = 5; } },
            { "unreached nodes", []( TestTree& t, BTDecoratorFunction& ) { t.node( 5 ).nextSiblingIndex = 0xffff; } },
            { "no nodes", []( TestTree& t, BTDecoratorFunction& ) { t.tree.nodes.count = 0u; } },
            { "null decorator record",
              []( TestTree& t, BTDecoratorFunction& ) { t.tree.params.pData[ 0 ] = nullptr; } },
        };
        for( const auto& c : cases )
        {
            BTDecoratorFunction function = test::makeFunctionRecord();
            BTNodeParamBase leafRecord{ 7u };
            TestTree tree = makeValidTree( { &function, &leafRecord } );
            // The damage is applied to the built tree; the decorator cases alter only the record
            // the tree points at.
            c.breakIt( tree, function );
            // Each case's tree stands at the same address: the lines of the one before are not held against it.
            forgetRateLimitedSource( getBehaviorTreeWarnings(), uint64_t( reinterpret_cast< uintptr_t >( &tree.tree ) ) );
            test::TraceRecorder traces;
            // Refused under the same six-function table the undamaged tree passes with, so the
            // refusal comes from the damage alone.
            EXPECT_EQ( ErrorId_CorruptData, validateBehaviorTree( &tree.tree, 6u, nullptr ) ) << c.pName;
            // Exactly one warning per refused tree.
            EXPECT_EQ( 1u, traces.withPrefix( "[behaviortree] " ).size() ) << c.pName;
        }
    }

    TEST( BehaviorTreeLoadingTest, TooDeepTreesAreRefused )
    {
        std::vector< test::TreeNodeSpec > specs;
        // Builds a chain of MaxBehaviorTreeDepth + 1 DecoratorSuccess nodes, each the only child
        // of the one before; for the root, index - 1u wraps and the cast leaves 0xffff.
        for( uint16_t index = 0u; index <= MaxBehaviorTreeDepth; ++index )
        {
            specs.push_back( { BTNodeType_DecoratorSuccess, uint16_t( index - 1u ) } );
        }
        // All nodes but the last: a chain exactly MaxBehaviorTreeDepth deep, the deepest the check
        // allows.
        TestTree deepest( std::vector< test::TreeNodeSpec >( specs.begin(), specs.end() - 1 ) );
        EXPECT_EQ( ErrorId_Ok, validateBehaviorTree( &deepest.tree, 1u, nullptr ) );
        // One node more must be refused.
        TestTree tooDeep( specs );
        test::TraceRecorder traces;
        EXPECT_EQ( ErrorId_CorruptData, validateBehaviorTree( &tooDeep.tree, 1u, nullptr ) );
    }

    TEST( BehaviorTreeLoadingTest, WithSectionsEverythingMustLieInsideThem )
    {
        // A parameter record is read as the type its signature names, which must be one the program knows.
        ASSERT_TRUE( registerBehaviorTreeReflectionTypes() );
        // The tree, its nodes, its parameter pointers and records in one block, as a loaded resource holds them.
        struct alignas( 16 ) Block
        {
            // Members in this order let the section size below be cut just inside the record or at
            // the second node.
            BehaviorTree tree;
            BehaviorTreeNode nodes[ 2 ];
            BTNodeParamBase* params[ 1 ];
            BTDecoratorFunction record;
        };
        Block block{};
        // Node fields in order: type, a second field left 0, parent, next sibling, child,
        // parameter, function. The Not takes child 1, parameter 0 (the Function record) and
        // function 0.
        block.nodes[ 0 ] = BehaviorTreeNode{ BTNodeType_DecoratorNot, 0u, 0u, 0xffffu, 1u, 0u, 0u };
        // The leaf has no sibling or child, no parameter (255), and function 0, within the
        // one-function table.
        block.nodes[ 1 ] = BehaviorTreeNode{ BTNodeType_Leaf, 0u, 0u, 0xffffu, 0xffffu, 255u, 0u };
        block.record = test::makeFunctionRecord();
        block.params[ 0 ] = &block.record;
        block.tree.nodes = { block.nodes, 2u };
        block.tree.params = { block.params, 1u };
        ResourceSectionBlocks sections{};
        // Only section 1 is set, and it covers the whole block.
        sections.pMemory[ 1 ] = &block;
        sections.size[ 1 ] = sizeof( Block );
        test::TraceRecorder traces;
        // Everything lies inside section 1, so the tree passes.
        EXPECT_EQ( ErrorId_Ok, validateBehaviorTree( &block.tree, 1u, &sections ) );
        // The 20-byte Function record cut short by the section's end; then the nodes outside.
        sections.size[ 1 ] =
            uint64_t( reinterpret_cast< uint8_t* >( &block.record ) - reinterpret_cast< uint8_t* >( &block ) ) + 8u;
        // Only 8 of the record's bytes remain inside, so reading it would run past the section's
        // end.
        EXPECT_EQ( ErrorId_CorruptData, validateBehaviorTree( &block.tree, 1u, &sections ) );
        // The section now ends where the second node begins, so the node array straddles its end.
        sections.size[ 1 ] = uint64_t( reinterpret_cast< uint8_t* >( &block.nodes[ 1 ] ) - reinterpret_cast< uint8_t* >( &block ) );
        EXPECT_EQ( ErrorId_CorruptData, validateBehaviorTree( &block.tree, 1u, &sections ) );
        // Restoring the full size leaves the moved node array as the only thing out of bounds.
        sections.size[ 1 ] = sizeof( Block );
        BehaviorTreeNode outside[ 2 ] = { block.nodes[ 0 ], block.nodes[ 1 ] };
        // The node pointer now leads to a stack array outside the block, while the parameter data
        // stays inside.
        block.tree.nodes.pData = outside;
        EXPECT_EQ( ErrorId_CorruptData, validateBehaviorTree( &block.tree, 1u, &sections ) );
    }
}  // namespace quor
