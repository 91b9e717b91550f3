/*
 * Tests the impact node type registry. It checks that the server types register in their listed
 * order with fixed fields, that a second registry gives the same indices, and how the table grows
 * and what happens when growth is refused. It also checks that a slot already holding a different
 * index ends the process, and that the ReplaceEnemySpawnDefinitions node lets at most five impacts
 * hold an entry at once. The per-type slots read through getServerNodeTypeSlot are static, so
 * every registry built in the process writes to and checks against the same slot values.
 */
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_types.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include "vx_world/sources/global/island_theme.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    namespace
    {
        // Fixture that creates a registry, then registers the server types. The allocator is
        // declared first, so it is still alive when the destructor body calls registry.destroy().
        struct ServerRegistry
        {
            test::RecordingAllocator allocator;
            NodeTypeRegistry registry;
            ServerRegistry()
            {
                EXPECT_TRUE( registry.create( &allocator ) );
                EXPECT_TRUE( registerServerNodeTypes( &registry ) );
            }
            ~ServerRegistry() { registry.destroy(); }
        };
    }  // namespace

    TEST( NodeTypeRegistryTest, TheServerTypesRegisterInTheirListedOrder )
    {
        ServerRegistry server;
        const NodeTypeRegistry& registry = server.registry;
        // ASSERT rather than EXPECT, so a short table stops the test before the loop reads indices
        // that may not exist.
        ASSERT_EQ( registry.count, ServerNodeTypeCount );
        // The table checks a sample of indices, not every type. The init and destroy columns say
        // whether a callback is present, not what it does. The variants column is the expected
        // variantCount, which is 0 for ReplaceEnemySpawnDefinitions.
        const struct
        {
            uint32_t index;
            const char* pName;
            uint32_t configHash;
            uint64_t stateBytes;
            bool init;
            bool destroy;
            uint64_t variants;
        } pinned[] = {
            { 0u, "BaseNode", 0x65deb5d5u, 1u, false, false, 1u },
            { 1u, "SelectOwner", 0x2279c90eu, 1u, false, false, 1u },
            { 7u, "AffiliationFilter", 0x0d865330u, 8u, true, false, 1u },
            { 13u, "PlaySequence", 0x42467ef4u, 56u, true, false, 1u },
            { 17u, "TriggerOnCollision", 0x9db1c98eu, 288u, true, true, 1u },
            { 18u, "TriggerOnUpdate", 0x300d5f3eu, 1u, false, false, 1u },
            { 40u, "SpawnEntity", 0x01ca9d08u, 48u, true, true, 4u },
            { 45u, "Apply Modifier", 0x552b98ebu, 32u, true, true, 1u },
            { 47u, "Apply Modifier Multiple Targets", 0x656c8410u, 336u, true, true, 1u },
            { 64u, "CheckQuestStatus", 0x362e37c5u, 16u, true, false, 1u },
            { 71u, "ReplaceEnemySpawnDefinitions", 0x8fb9f399u, 8u, true, true, 0u },
            { 79u, "StopWorldEventImpactNodeConfig", 0xecb55025u, 1u, false, false, 1u },
        };
        for( const auto& p : pinned )
        {
            const ImpactNodeType* pType = registry.getType( p.index );
            ASSERT_NE( pType, nullptr );
            EXPECT_STREQ( pType->pName, p.pName );
            EXPECT_EQ( pType->configHash, p.configHash ) << p.pName;
            EXPECT_EQ( pType->stateBytes, p.stateBytes ) << p.pName;
            EXPECT_EQ( pType->init != nullptr, p.init ) << p.pName;
            EXPECT_EQ( pType->destroy != nullptr, p.destroy ) << p.pName;
            EXPECT_EQ( pType->variantCount, p.variants ) << p.pName;
            EXPECT_EQ( pType->index, p.index );
            // findTypeIndex maps a config hash back to its index as an int64_t, so a lookup by
            // hash has to round-trip to the same position as getType.
            EXPECT_EQ( registry.findTypeIndex( p.configHash ), int64_t( p.index ) );
        }
        // SpawnEntity's variants in their order.
        const ImpactNodeType* pSpawn = registry.getType( 40u );
        // Expected input kinds of SpawnEntity's four variants, by position. The first variant
        // takes no input data.
        const uint32_t kinds[] = { ImpactDataKind_None, EntityInteractionData::SignatureCrc,
                                   VoxelSelection::SignatureCrc, ImpactPosition::SignatureCrc };
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_EQ( pSpawn->pVariants[ index ].inputKind, kinds[ index ] );
        }
        // The two types the server leaves out, and a reference node, have no type.
        for( const uint32_t hash : { 0x0c37c1e0u, 0x5482295eu, RefImpactNode::SignatureCrc } )
        {
            // findTypeIndex returns -1 for a hash that has no registered type.
            EXPECT_EQ( registry.findTypeIndex( hash ), -1 );
        }
        for( uint32_t position = 0u; position < ServerNodeTypeCount; ++position )
        {
            // Registration writes each type's index into its static slot, so slot at position p
            // holds p.
            EXPECT_EQ( *getServerNodeTypeSlot( position ), int64_t( position ) );
        }
    }

    TEST( NodeTypeRegistryTest, ASecondIslandGetsTheSameIndices )
    {
        ServerRegistry first;
        // Snapshot of the shared static slots after the first registry, taken before the second
        // one registers the same types against those slots.
        int64_t slots[ ServerNodeTypeCount ];
        for( uint32_t position = 0u; position < ServerNodeTypeCount; ++position )
        {
            slots[ position ] = *getServerNodeTypeSlot( position );
        }
        ServerRegistry second;
        for( uint32_t position = 0u; position < ServerNodeTypeCount; ++position )
        {
            EXPECT_EQ( *getServerNodeTypeSlot( position ), slots[ position ] );
            EXPECT_EQ( second.registry.pTypes[ position ].configHash, first.registry.pTypes[ position ].configHash );
        }
        // The table grows by 16 entries per allocation request. With index 79 registered, five
        // requests are needed to reach 80 entries.
        EXPECT_EQ( first.allocator.countRequests( "NodeTypeRegistry" ), 5u );  // 16, 32, 48, 64, 80 entries
    }

    TEST( NodeTypeRegistryTest, GrowingKeepsEntriesAndAnIndexOutsideIsTraced )
    {
        test::RecordingAllocator allocator;
        NodeTypeRegistry registry;
        ASSERT_TRUE( registry.create( &allocator ) );
        // All slots start at -1, which marks them as not yet assigned, so registration may write a
        // fresh index.
        static ImpactNodeTypeSlot s_slots[ 17 ] = { -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                    -1, -1, -1, -1, -1, -1, -1, -1 };
        for( uint32_t index = 0u; index < 17u; ++index )
        {
            // Each entry gets stateBytes of index + 1 and its own hash, 0x5100 + index, so the
            // later checks can tell the entries apart. Seventeen entries exceed the first 16-entry
            // block and force one growth.
            EXPECT_EQ( registry.registerType( &s_slots[ index ], index + 1u, nullptr, nullptr, nullptr, 0u,
                                              0x5100u + index, "Grow" ),
                       index == 0u || s_slots[ index ] == -1 ? -1 : int64_t( index ) );
        }
        // One growth from 16 to 32 entries.
        EXPECT_EQ( registry.capacity, 32u );
        for( uint32_t index = 0u; index < 17u; ++index )
        {
            // Entries registered before the growth keep their index and state size after the table
            // moves.
            EXPECT_EQ( registry.pTypes[ index ].index, index );
            EXPECT_EQ( registry.pTypes[ index ].stateBytes, index + 1u );
            EXPECT_EQ( s_slots[ index ], int64_t( index ) );
        }
        // The recorder is created before the call so it captures the trace that getType emits.
        test::TraceRecorder traces;
        // Index 17 equals the count, the first index out of range. getType returns null and traces
        // instead of reading past the entries.
        EXPECT_EQ( registry.getType( 17u ), nullptr );
        EXPECT_TRUE( traces.contains( "[NodeTypeRegistry::getType] Invalid type index.\n" ) );
        // A registry that cannot grow gives the type no index.
        allocator.refuse = true;
        static ImpactNodeTypeSlot s_late = -1;
        // Fills positions 17 to 31, which fit in the current capacity of 32 without an allocation.
        // Resetting s_late to -1 each time keeps the slot from carrying an earlier index into the
        // next call.
        for( uint32_t index = 17u; index < 32u; ++index )
        {
            registry.registerType( &s_late, 1u, nullptr, nullptr, nullptr, 0u, 0x5200u, "Late" );
            s_late = -1;
        }
        // At 32 entries the table must grow. The refused allocation makes registerType return -2
        // and leave the slot unassigned.
        EXPECT_EQ( registry.registerType( &s_late, 1u, nullptr, nullptr, nullptr, 0u, 0x5200u, "Late" ), -2 );
        EXPECT_EQ( s_late, -1 );
        allocator.refuse = false;
        registry.destroy();
    }

    TEST( NodeTypeRegistryDeathTest, ATypeGivenAnotherIndexEndsTheProcess )
    {
        // The threadsafe style runs the death test by re-executing the test binary instead of only
        // forking.
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        // The slot is preset to 3, but the first type in an empty registry gets index 0. That
        // mismatch must exit with code 1; the empty pattern accepts any output.
        EXPECT_EXIT(
            {
                test::RecordingAllocator allocator;
                NodeTypeRegistry registry;
                registry.create( &allocator );
                static ImpactNodeTypeSlot s_slot = 3;
                registry.registerType( &s_slot, 1u, nullptr, nullptr, nullptr, 0u, 1u, "Moved" );
            },
            ::testing::ExitedWithCode( 1 ), "" );
    }

    TEST( ReplaceEnemySpawnDefinitionsTest, TheSixthHolderFailsUntilOneEnds )
    {
        ServerRegistry server;
        EnemySpawnReplacements replacements;
        ImpactContext context;
        // The context gives the node's callbacks the registry and the replacement store they write
        // entries into.
        context.pRegistry = &server.registry;
        context.pEnemySpawnReplacements = &replacements;
        ImpactSystem system;
        ASSERT_TRUE( system.create( &server.allocator, ImpactSystem::DefaultMemorySize, &context, &server.registry ) );

        // Config holds only the definition, so the node's config data is the definition itself.
        struct Config
        {
            EnemyAreaSpawnDefinition definition;
        };
        ImpactBuilder builder;
        const Config config{};
        // Node 0 uses the ReplaceEnemySpawnDefinitions config hash, index 71 in the table above.
        builder.addNode( 0u, 0x8fb9f399u, &config, sizeof( config ), alignof( Config ) );
        const ImpactDescription* pDescription = builder.finish( 1u, "replace", false );
        impactsystem::ImpactId ids[ 5 ];
        // Each started impact adds one entry to replacements, reaching the limit of five.
        for( impactsystem::ImpactId& id : ids )
        {
            ASSERT_TRUE( system.startImpact( &id, 1u, 1u, 1u, pDescription, impactsystem::InvalidImpactId,
                                             0xffffffffu, nullptr, 0u ) );
        }
        EXPECT_EQ( replacements.count, 5u );
        impactsystem::ImpactId sixth = 0u;
        // The sixth start is refused. It leaves the id invalid and adds no entry.
        EXPECT_FALSE( system.startImpact( &sixth, 1u, 1u, 1u, pDescription, impactsystem::InvalidImpactId,
                                          0xffffffffu, nullptr, 0u ) );
        EXPECT_EQ( sixth, impactsystem::InvalidImpactId );
        EXPECT_EQ( replacements.count, 5u );
        // The entry points at the definition inside the description's node record.
        const auto* pNode = reinterpret_cast< const uint8_t* >( getImpactNode( pDescription->nodesDescription, 1u ) );
        EXPECT_EQ( reinterpret_cast< const uint8_t* >( replacements.pEntries[ 0 ] ), pNode + 16u );
        // Stopping an impact removes its entry; this type has a destroy callback in the table
        // above.
        system.stopImpact( ids[ 2 ] );
        EXPECT_EQ( replacements.count, 4u );
        // With one entry freed, the start that failed before now succeeds.
        EXPECT_TRUE( system.startImpact( &sixth, 1u, 1u, 1u, pDescription, impactsystem::InvalidImpactId,
                                         0xffffffffu, nullptr, 0u ) );
        // Destroying the system ends the remaining impacts, which removes every entry.
        system.destroy();
        EXPECT_EQ( replacements.count, 0u );
    }
}  // namespace quor
