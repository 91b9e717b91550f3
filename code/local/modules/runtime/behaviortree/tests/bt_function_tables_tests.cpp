/*
 * Tests the per-host-kind behavior-tree function tables. createBTFunctionTable fills a table from
 * an allocator for one host kind, getBTFunctionNames gives the matching list of function and
 * parameter type names, and destroyBTFunctionTable returns the memory to the same allocator. The
 * tests check entry order against the reflected enums and parameter names and hashes at sampled
 * indices. They also check the once-only trace from an unimplemented function, the empty table
 * left by a refused allocation, that evaluate hands the host context to a leaf unchanged, and that
 * two threads building enemy tables fill the shared template once.
 */
#include "behaviortree/sources/global/bt_function_tables.h"

#include "behaviortree/sources/global/bt_host_contexts.h"

#include "dataschema/sources/global/reflection.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace quor
{
    // For each host kind the table size, alignment, entry indices and names must line up with the
    // reflected enum's values 0 to count-1.
    TEST( BTFunctionTablesTest, EachKindHasItsEnumsEntriesInValueOrder )
    {
        // The expected entry count and the reflected enum type name for each host kind.
        const struct
        {
            BTHostKind kind;
            uint32_t count;
            const char* pEnum;
        } kinds[] = {
            { BTHostKind_BasicHost, 39u, "BasicBTHostComponent::Functions" },
            { BTHostKind_Enemy, 121u, "EnemyBtFunctions" },
            { BTHostKind_Player, 48u, "playercontrol::PlayerControlBTFunctions" },
        };
        // One allocator serves all three kinds, so the live count checked at the end covers every
        // table created here.
        test::RecordingAllocator allocator;
        for( const auto& k : kinds )
        {
            BTFunctionTable table;
            ASSERT_TRUE( createBTFunctionTable( &table, &allocator, k.kind ) );
            ASSERT_EQ( k.count, table.count );
            // Entries must start on a 16-byte boundary: the low four address bits are zero.
            EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( table.pEntries ) % 16u );
            uint32_t nameCount = 0u;
            const BTFunctionName* pNames = getBTFunctionNames( k.kind, &nameCount );
            ASSERT_EQ( k.count, nameCount );
            const ReflectionType* pEnum = findReflectionTypeByName( k.pEnum );
            ASSERT_NE( nullptr, pEnum ) << k.pEnum;
            for( uint32_t index = 0u; index < k.count; ++index )
            {
                // Each entry's functionIndex equals its position, so a node's function index
                // selects its entry directly.
                EXPECT_EQ( index, table.pEntries[ index ].functionIndex );
                EXPECT_NE( nullptr, table.pEntries[ index ].function );
                // The reflected enum names the same function at the same value.
                EXPECT_STREQ( pNames[ index ].pFunction, getEnumValueName( pEnum, index ) ) << k.pEnum << index;
            }
            // The value just past the last function is named "Count", so the table has exactly one
            // entry per enum function, e.g. 39 for the basic host.
            EXPECT_STREQ( "Count", getEnumValueName( pEnum, k.count ) );
            destroyBTFunctionTable( &table, &allocator );
            // Destroy clears pEntries, so a destroyed table cannot be mistaken for a live one.
            EXPECT_EQ( nullptr, table.pEntries );
        }
        // Zero live allocations after three create/destroy pairs shows destroy frees everything
        // create allocated.
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    // Samples indices per kind: the name list gives the function and parameter type names (null
    // where there is none), and the created table gives the parameter type hash.
    TEST( BTFunctionTablesTest, NamesAndParameterHashesAtTheirIndices )
    {
        const struct
        {
            BTHostKind kind;
            uint32_t index;
            const char* pFunction;
            const char* pParameter;
            uint32_t hash;  // of the types the program contains; 0 for none or one not built yet
        } cases[] = {
            { BTHostKind_BasicHost, 0u, "OfferInteraction", "BTHostOfferInteractionParam", 0u },
            { BTHostKind_BasicHost, 1u, "AbortInteraction", nullptr, 0u },
            { BTHostKind_BasicHost, 10u, "DestroySelfAndDropLoot", nullptr, 0u },
            { BTHostKind_BasicHost, 12u, "ResetBTree", "BTNodeParamBase", 0x49c82040u },
            { BTHostKind_BasicHost, 38u, "MoveFromGuestInventory", "BTHostItemParam", 0u },
            { BTHostKind_Enemy, 0u, "UpdateBehaviorSlot", "BTNodeParamBase", 0x49c82040u },
            { BTHostKind_Enemy, 12u, "EndDie", "EnemyDieParam", 0u },
            { BTHostKind_Enemy, 46u, "SendGameplayEvent", "EnemySendGameplayEventParam", 0u },
            { BTHostKind_Enemy, 106u, "CanAttack", "EnemySelectAttackParam", 0u },
            { BTHostKind_Enemy, 120u, "EndDive", "EnemyDiveParam", 0u },
            { BTHostKind_Player, 0u, "HandleBufferedInput", "PlayerGameInputParam", 0u },
            { BTHostKind_Player, 21u, "ResetBTree", "BTNodeParamBase", 0x49c82040u },
            { BTHostKind_Player, 47u, "EndWait", "PlayerWaitParam", 0u },
        };
        test::RecordingAllocator allocator;
        // One table per host kind, indexed by the kind, so each case reads tables[ c.kind ].
        BTFunctionTable tables[ BTHostKind_Count ];
        for( uint32_t kind = 0u; kind < BTHostKind_Count; ++kind )
        {
            ASSERT_TRUE( createBTFunctionTable( &tables[ kind ], &allocator, BTHostKind( kind ) ) );
        }
        for( const auto& c : cases )
        {
            uint32_t count = 0u;
            // The count output is not checked here; every sampled index lies below the counts
            // checked in the previous test.
            const BTFunctionName& name = getBTFunctionNames( c.kind, &count )[ c.index ];
            EXPECT_STREQ( c.pFunction, name.pFunction );
            if( c.pParameter == nullptr )
            {
                EXPECT_EQ( nullptr, name.pParameterType ) << c.pFunction;
            }
            else
            {
                EXPECT_STREQ( c.pParameter, name.pParameterType ) << c.pFunction;
            }
            // ResetBTree in the basic and player tables and UpdateBehaviorSlot in the enemy table
            // all expect the same hash with BTNodeParamBase, so the hash follows the parameter
            // type, not the function or host kind.
            EXPECT_EQ( c.hash, tables[ c.kind ].pEntries[ c.index ].parameterTypeHash ) << c.pFunction;
        }
        for( BTFunctionTable& table : tables )
        {
            destroyBTFunctionTable( &table, &allocator );
        }
    }

    // The enemy WanderAround entry has no implementation: each call answers Failed, but the trace
    // is written on the first call only.
    TEST( BTFunctionTablesTest, AMissingFunctionFailsAndSaysSoOnce )
    {
        test::RecordingAllocator allocator;
        BTFunctionTable table;
        ASSERT_TRUE( createBTFunctionTable( &table, &allocator, BTHostKind_Enemy ) );
        test::TraceRecorder traces;
        // Only the tag is set; the parameter passed below is null.
        BTContextBase context{ EnemyBTHostContextCrc };
        const uint32_t index = uint32_t( EnemyBtFunctions::WanderAround );
        EXPECT_EQ( BTNodeState_Failed, table.pEntries[ index ].function( &context, nullptr ) );
        EXPECT_EQ( BTNodeState_Failed, table.pEntries[ index ].function( &context, nullptr ) );
        const std::vector< std::string > lines = traces.all();
        // Exactly one line after two calls shows the report is made once per function, not once
        // per call.
        ASSERT_EQ( 1u, lines.size() );
        EXPECT_NE( std::string::npos, lines[ 0 ].find( "bt_function_tables.cpp(" ) );
        EXPECT_NE( std::string::npos, lines[ 0 ].find( ") : quor::EnemyBtFunctions::WanderAround is not implemented\n" ) );
        destroyBTFunctionTable( &table, &allocator );
    }

    TEST( BTFunctionTablesTest, AFailedAllocationLeavesTheTableEmpty )
    {
        test::RecordingAllocator allocator;
        // With failAfter at 0 no allocation succeeds, so creation fails at its first allocation.
        allocator.failAfter = 0;
        BTFunctionTable table;
        EXPECT_FALSE( createBTFunctionTable( &table, &allocator, BTHostKind_Player ) );
        // A failed create leaves the table empty, null entries and zero count, rather than holding
        // stale values.
        EXPECT_EQ( nullptr, table.pEntries );
        EXPECT_EQ( 0u, table.count );
    }

    TEST( BTFunctionTablesTest, TheHostContextReachesTheNodeFunctionsUntouched )
    {
        // A one-entry table whose function answers Success only when evaluate handed over the same
        // basic host context, recognised by its tag and its tick 77 and time step 0.5.
        BTFunctionTableEntry entry{ []( BTContextBase* pBase, BTNodeParamBase* ) {
                                       // A function finds its host kind's context by the tag.
                                       if( pBase->crc != BasicBTHostContextCrc )
                                       {
                                           return BTNodeState_Error;
                                       }
                                       // The cast relies on base being the start of
                                       // BasicBTHostContext; the call below passes &context.base.
                                       BasicBTHostContext* pContext = reinterpret_cast< BasicBTHostContext* >( pBase );
                                       return pContext->tick == 77u && pContext->timeStep == 0.5f ? BTNodeState_Success
                                                                                                  : BTNodeState_Failed;
                                   },
                                    0u, 0u };
        BTFunctionTable table;
        // Built with init over a stack entry instead of createBTFunctionTable, so nothing is
        // allocated and the test has no destroy.
        BTFunctionTable::init( &table, &entry, 1u );
        // A lone root leaf: parent 0, no child or sibling (0xffff), parameter index 255 and
        // function index 0.
        BehaviorTreeNode leaf{ BTNodeType_Leaf, 0u, 0u, 0xffffu, 0xffffu, 255u, 0u };
        BehaviorTree tree{};
        tree.nodes = { &leaf, 1u };
        BasicBTHostContext context{};
        context.base.crc = BasicBTHostContextCrc;
        context.pFunctions = &table;
        context.timeStep = 0.5f;
        context.tick = 77u;
        BTRunningList running;
        // evaluate answers the leaf's state, so Success proves the context and table reached the
        // function unchanged.
        EXPECT_EQ( BTNodeState_Success, BehaviorTree::evaluate( &running, &context.base, &table, &tree ) );
    }

    // Two threads each create an enemy table with their own allocator; the shared template must be
    // filled once and both copies must match byte for byte.
    TEST( BTFunctionTablesTest, IslandsSettingUpOnTwoThreadsShareOneEnemyTemplate )
    {
        test::RecordingAllocator allocators[ 2 ];
        BTFunctionTable tables[ 2 ];
        bool created[ 2 ] = { false, false };
        std::thread one( [ & ] { created[ 0 ] = createBTFunctionTable( &tables[ 0 ], &allocators[ 0 ], BTHostKind_Enemy ); } );
        std::thread two( [ & ] { created[ 1 ] = createBTFunctionTable( &tables[ 1 ], &allocators[ 1 ], BTHostKind_Enemy ); } );
        one.join();
        two.join();
        ASSERT_TRUE( created[ 0 ] && created[ 1 ] );
        // One fill across both threads shows the second creation used the already filled template
        // instead of filling it again.
        EXPECT_EQ( 1u, getEnemyFunctionTableFillCount() );
        // memcmp compares every byte of the EnemyFunctionCount entries: function pointers, hashes,
        // indices and any padding.
        EXPECT_EQ( 0, std::memcmp( tables[ 0 ].pEntries, tables[ 1 ].pEntries,
                                   sizeof( BTFunctionTableEntry ) * EnemyFunctionCount ) );
        destroyBTFunctionTable( &tables[ 0 ], &allocators[ 0 ] );
        destroyBTFunctionTable( &tables[ 1 ], &allocators[ 1 ] );
    }
}  // namespace quor
