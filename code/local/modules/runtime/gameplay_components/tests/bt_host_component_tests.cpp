/*
 * Tests the Basic BT Host component's lifecycle through its free functions, called in the order
 * create, initialize, update or save and load, then shutdown. BTHostTestTree builds a small
 * behaviour tree in memory: a root sequence whose leaves each call one host function and have no
 * parameter record. BTHostWorld gives each case a recording allocator and an event system with the
 * island's event types, so the tests can count allocations and listeners. BTHostRecordStream
 * stands in for the save stream and records what the host writes. Sockets are raw byte arrays, so
 * every socket check goes through a memcpy helper.
 */
#include "gameplay_components/sources/global/bt_host_component.h"

#include "behaviortree/sources/global/behavior_tree.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "behaviortree/sources/global/bt_host_contexts.h"
#include "collision/sources/global/collision_event_handlers.h"
#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quor
{
    namespace
    {
        using Function = BasicBTHostComponent::Functions;

        // A sequence under the root whose leaves call the given functions.
        struct BTHostTestTree
        {
            // Owns the node storage. tree.nodes.pData is taken from nodes.data() only after every
            // node is pushed, so pushing more nodes later would leave the tree pointing at freed
            // storage.
            std::vector< BehaviorTreeNode > nodes;
            // resource.pData points at this member tree. A copied BTHostTestTree would still point
            // at the original's tree, so each one is used where it is built.
            BehaviorTree tree{};
            BehaviorTreeResource resource{};

            // The layout is node 0 for the root sequence and node k + 1 for leaf k. In the shown
            // node records, 0xffff means no link and 255 means no parameter record.
            explicit BTHostTestTree( std::vector< Function > leaves )
            {
                // The root has no parent or sibling. Its first child is node 1, or none (0xffff)
                // when the leaf list is empty.
                nodes.push_back( BehaviorTreeNode{ BTNodeType_Sequence, 0u, 0xffffu, 0xffffu,
                                                   uint16_t( leaves.empty() ? 0xffffu : 1u ), 255u, 255u } );
                for( uint32_t index = 0u; index < leaves.size(); ++index )
                {
                    // Each leaf's sibling link is the node index of the next leaf. Leaf k sits at
                    // node k + 1, so its successor is at k + 2, and the last leaf gets 0xffff. For
                    // example, three leaves become nodes 1, 2 and 3 with sibling links 2, 3 and
                    // 0xffff.
                    const uint16_t next = index + 1u < leaves.size() ? uint16_t( index + 2u ) : uint16_t( 0xffffu );
                    // Every leaf has parent 0 (the root), no child and no parameter record (255).
                    // Its last field is the host function id, so a function that needs a record is
                    // called without one.
                    nodes.push_back( BehaviorTreeNode{ BTNodeType_Leaf, 0u, 0u, next, 0xffffu, 255u,
                                                       uint8_t( leaves[ index ] ) } );
                }
                tree.nodes.pData = nodes.data();
                tree.nodes.count = uint32_t( nodes.size() );
                // There is no parameter table; the leaves' 255 index refers to nothing.
                tree.params.pData = nullptr;
                tree.params.count = 0u;
                resource.pData = &tree;
            }
        };

        // Each test case builds its own world, so allocation and listener counts start from zero.
        struct BTHostWorld
        {
            test::RecordingAllocator allocator;
            test::EventSystemFixture events;
            IslandComponentContext context;

            BTHostWorld()
            {
                // Without the island event types, findEventType finds no box, and listeners()
                // reports 0 for every type.
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                context.pAllocator = &allocator;
                context.pEventSystem = &events.system;
            }

            // Returns 0 for a type that was never registered, instead of failing.
            uint64_t listeners( uint32_t type )
            {
                const EventBox* pBox = events.system.findEventType( type );
                return pBox != nullptr ? pBox->listenerCount : 0u;
            }
        };

        // Keeps what the host writes and answers loads with a record of the test's.
        class BTHostRecordStream final : public SaveDataStream
        {
          public:
            // The base is built with null pointers; only the two overrides below are used by these
            // tests.
            BTHostRecordStream() : SaveDataStream( nullptr, nullptr ) {}
            // Records each write as "name/type" and copies exactly sizeof( BTHostSaveData ) bytes
            // from pValue. It assumes the host writes that struct.
            bool writeReflectedStruct( const char* pName, const void* pValue, const char* pTypeName ) override
            {
                names.push_back( std::string( pName ) + "/" + pTypeName );
                memcpy( &written, pValue, sizeof( written ) );
                return true;
            }
            // Counts every read attempt, even refused ones. A name other than BTHostSaveData fails
            // and leaves pValue untouched; otherwise the test's stored record is handed back.
            bool readReflectedStruct( void* pValue, const char* pName, const char* ) override
            {
                ++reads;
                if( std::string( pName ) != "BTHostSaveData" )
                {
                    return false;
                }
                memcpy( pValue, &stored, sizeof( stored ) );
                return true;
            }
            std::vector< std::string > names;
            BTHostSaveData written{};
            BTHostSaveData stored{};
            uint32_t reads = 0u;
        };

        // Reads the first sizeof( T ) bytes of a socket. memcpy avoids the alignment and
        // type-punning issues a pointer cast would have. T must fit in N bytes.
        template< typename T, size_t N >
        T readTestSocket( const uint8_t ( &socket )[ N ] )
        {
            T value{};
            memcpy( &value, socket, sizeof( T ) );
            return value;
        }
        // Writes a value into the first sizeof( T ) bytes of a socket, leaving the rest as they
        // were.
        template< typename T, size_t N >
        void writeTestSocket( uint8_t ( &socket )[ N ], T value )
        {
            memcpy( socket, &value, sizeof( T ) );
        }
    }  // namespace

    // Create is called with no entity template and no context. Everything checked here comes from
    // the init data and the component's defaults.
    TEST( BasicBTHost, CreateStartsInTheConfiguredStateWithNothingRunningAndNoHandlers )
    {
        BasicBTHostComponent::InitData config{};
        config.startState = 0x5a5au;
        BasicBTHostComponent host{};
        ASSERT_EQ( createBTHostComponent( &host.header, &config, nullptr ), 0 );
        // The configured start state comes back through the state socket unchanged.
        EXPECT_EQ( readTestSocket< uint32_t >( host.socketStateCRC ), 0x5a5au );
        EXPECT_EQ( readTestSocket< uint16_t >( host.slotSpawnerId ), InvalidEntityId );
        // Any handle from 0xFC00 up is accepted here, rather than one exact value meaning no
        // interaction.
        EXPECT_GE( readTestSocket< uint16_t >( host.socketInteractionHandle ), 0xFC00u );
        EXPECT_EQ( readTestSocket< uint16_t >( host.socketInteractionHostId ), InvalidEntityId );
        // Active from create onward, so an update would run without further setup.
        EXPECT_EQ( host.active, 1u );
        // Every running-list entry is 0xffff, so no leaf counts as running before the first tick.
        for( const uint16_t entry : host.runningList )
        {
            EXPECT_EQ( entry, 0xffffu );
        }
        // The limit is compared as raw bits, so the check is exact and does not depend on float
        // comparison.
        uint32_t limitBits = 0u;
        memcpy( &limitBits, &host.nodeLimits[ 2 ], sizeof( limitBits ) );
        EXPECT_EQ( limitBits, 0x7CF0BDC2u );
        EXPECT_EQ( host.pCombatHandler, nullptr );
    }

    // Each case lists the leaves of the tree and which of the three event handlers should exist.
    // Repeated leaves, as in case 3, still make only one handler. Case 5 uses both collision
    // functions and still expects one collision handler.
    TEST( BasicBTHost, OnlyTheEventDrivenNodesItsTreeCallsGetTheirHandlersEachOnce )
    {
        const struct
        {
            std::vector< Function > leaves;
            bool hits;
            bool gameplay;
            bool collisions;
        } cases[] = {
            { { Function::Wait, Function::SetState }, false, false, false },
            { { Function::HandleHits }, true, false, false },
            { { Function::WaitForGameplayEvent, Function::WaitForGameplayEvent }, false, true, false },
            { { Function::HandleWorldCollisions }, false, false, true },
            { { Function::HandleEntityCollisions, Function::HandleWorldCollisions, Function::HandleHits,
                Function::WaitForGameplayEvent },
              true, true, true },
        };
        // The world and tree are built fresh per case, so the allocator's request counts and the
        // listener counts belong to this case only.
        for( const auto& c : cases )
        {
            BTHostWorld world;
            BTHostTestTree tree( c.leaves );
            BasicBTHostComponent::InitData config{};
            config.btTree = &tree.resource;
            BasicBTHostComponent host{};
            // Entity 9 is the owner id the combat handler is expected to copy at initialize.
            host.header.entityId = 9u;
            ASSERT_EQ( createBTHostComponent( &host.header, &config, nullptr ), 0 );
            ASSERT_EQ( initializeBTHostComponent( &host.header, &world.context, 0u ), 0 );
            // A second initialize (a reload) makes nothing twice.
            ASSERT_EQ( initializeBTHostComponent( &host.header, &world.context, 0u ), 0 );
            // A handler pointer is set only when the tree calls a function that needs that kind of
            // event.
            EXPECT_EQ( host.pCombatHandler != nullptr, c.hits );
            EXPECT_EQ( host.pGameplayHandler != nullptr, c.gameplay );
            EXPECT_EQ( host.pCollisionHandler != nullptr, c.collisions );
            // Hits listen on HitEffectEventData and collisions on ContactEventData. The gameplay
            // handler adds a listener to neither type, so a gameplay-only tree leaves both counts
            // at 0.
            EXPECT_EQ( world.listeners( HitEffectEventData::SignatureCrc ), c.hits ? 1u : 0u );
            EXPECT_EQ( world.listeners( ContactEventData::SignatureCrc ), c.collisions ? 1u : 0u );
            // The recording allocator counts requests by their tag. Exactly one request per needed
            // handler shows that the second initialize allocated nothing new.
            EXPECT_EQ( world.allocator.countRequests( "new:CombatEventHandler" ), c.hits ? 1u : 0u );
            EXPECT_EQ( world.allocator.countRequests( "new:GameplayEventHandler" ), c.gameplay ? 1u : 0u );
            EXPECT_EQ( world.allocator.countRequests( "new:CollisionEventHandler" ), c.collisions ? 1u : 0u );
            // The last hit and contact are kept only for a tree that handles them.
            EXPECT_EQ( world.allocator.countRequests( "new:BTHostLastEvents" ), c.hits || c.collisions ? 1u : 0u );
            EXPECT_EQ( host.pLastEvents != nullptr, c.hits || c.collisions );
            if( host.pLastEvents != nullptr )
            {
                EXPECT_FALSE( host.pLastEvents->hasHit );
                EXPECT_FALSE( host.pLastEvents->hasContact );
            }
            if( host.pCombatHandler != nullptr )
            {
                EXPECT_EQ( host.pCombatHandler->ownerId, 9u );
            }
            // Shutdown must undo everything initialize did. Checked below: nothing is left
            // allocated, pLastEvents is cleared, and both listener counts drop back to 0.
            shutdownBTHostComponent( &host.header, &world.context );
            EXPECT_EQ( world.allocator.getLiveCount(), 0u );
            EXPECT_EQ( host.pLastEvents, nullptr );
            EXPECT_EQ( world.listeners( HitEffectEventData::SignatureCrc ), 0u );
            EXPECT_EQ( world.listeners( ContactEventData::SignatureCrc ), 0u );
        }
    }

    // For each flag set, the test saves a host whose sockets hold known values, then loads a
    // record into a fresh host. It checks that only flagged fields are written and restored.
    TEST( BasicBTHost, SaveFlagsSelectWhatIsWrittenAndWhatALoadRestores )
    {
        // Fields in order: stateCrc, float0, float1, uint0, uint1, bool0, bool1. The StateCrc |
        // Int1 case keeps only the first and the fifth.
        const BTHostSaveData values{ 0x11u, 1.5f, 2.5f, 3u, 4u, true, true };
        const struct
        {
            uint32_t flags;
            BTHostSaveData saved;
        } cases[] = {
            { 0u, { 0u, 0.0f, 0.0f, 0u, 0u, false, false } },
            { BTHostSaveValues_StateCrc | BTHostSaveValues_Int1, { 0x11u, 0.0f, 0.0f, 0u, 4u, false, false } },
            { BTHostSaveValues_Float0 | BTHostSaveValues_Bool1, { 0u, 1.5f, 0.0f, 0u, 0u, false, true } },
            { 127u, values },
        };
        // The last case uses 127, which sets the low seven bits, and expects all seven fields, so
        // those bits cover every save flag.
        for( const auto& c : cases )
        {
            BasicBTHostComponent::InitData config{};
            // The flags come only from the init data; create reads them from there.
            config.saveValueConfiguration.saveValueFlags = c.flags;
            BasicBTHostComponent host{};
            ASSERT_EQ( createBTHostComponent( &host.header, &config, nullptr ), 0 );
            // The sockets are written after create, because create resets them from the init data.
            writeTestSocket( host.socketStateCRC, values.stateCrc );
            writeTestSocket( host.socketGenericFloat0, values.float0 );
            writeTestSocket( host.socketGenericFloat1, values.float1 );
            writeTestSocket( host.socketGenericInt0, values.uint0 );
            writeTestSocket( host.socketGenericInt1, values.uint1 );
            writeTestSocket( host.socketGenericBool0, uint8_t( 1u ) );
            writeTestSocket( host.socketGenericBool1, uint8_t( 1u ) );
            BTHostRecordStream stream;
            saveBTHostComponent( &host.header, &stream, nullptr );
            // A save always produces exactly one record with this name and type, even with flags
            // 0. Unflagged fields are then written as zero.
            ASSERT_EQ( stream.names, std::vector< std::string >{ "BTHostSaveData/BTHostSaveData" } );
            const BTHostSaveData& w = stream.written;
            // Fields are compared one by one, and the flags value is printed when the check fails.
            EXPECT_TRUE( w.stateCrc == c.saved.stateCrc && w.float0 == c.saved.float0 && w.float1 == c.saved.float1 &&
                         w.uint0 == c.saved.uint0 && w.uint1 == c.saved.uint1 && w.bool0 == c.saved.bool0 &&
                         w.bool1 == c.saved.bool1 )
                << c.flags;

            // A fresh host restores only the flagged values, and only in load pass 0.
            BasicBTHostComponent loaded{};
            // The loaded host uses the same config, so its load applies the same flag filter as
            // the save did.
            ASSERT_EQ( createBTHostComponent( &loaded.header, &config, nullptr ), 0 );
            stream.stored = BTHostSaveData{ 0x77u, 7.0f, 8.0f, 9u, 10u, true, true };
            // A load in any phase other than 0 does not even try to read, so reads stays at 0.
            loadBTHostComponent( &loaded.header, &stream, nullptr, 1u );
            EXPECT_EQ( stream.reads, 0u );
            // In phase 0 the record is read. Unflagged sockets keep the zero they got from create,
            // not the stored 7, 8, 9 or 10.
            loadBTHostComponent( &loaded.header, &stream, nullptr, 0u );
            const bool state = ( c.flags & BTHostSaveValues_StateCrc ) != 0u;
            EXPECT_EQ( readTestSocket< uint32_t >( loaded.socketStateCRC ), state ? 0x77u : 0u );
            EXPECT_EQ( readTestSocket< float >( loaded.socketGenericFloat0 ),
                       ( c.flags & BTHostSaveValues_Float0 ) != 0u ? 7.0f : 0.0f );
            EXPECT_EQ( readTestSocket< float >( loaded.socketGenericFloat1 ),
                       ( c.flags & BTHostSaveValues_Float1 ) != 0u ? 8.0f : 0.0f );
            EXPECT_EQ( readTestSocket< uint32_t >( loaded.socketGenericInt0 ),
                       ( c.flags & BTHostSaveValues_Int0 ) != 0u ? 9u : 0u );
            EXPECT_EQ( readTestSocket< uint32_t >( loaded.socketGenericInt1 ),
                       ( c.flags & BTHostSaveValues_Int1 ) != 0u ? 10u : 0u );
            EXPECT_EQ( readTestSocket< uint8_t >( loaded.socketGenericBool0 ),
                       ( c.flags & BTHostSaveValues_Bool0 ) != 0u ? 1u : 0u );
            EXPECT_EQ( readTestSocket< uint8_t >( loaded.socketGenericBool1 ),
                       ( c.flags & BTHostSaveValues_Bool1 ) != 0u ? 1u : 0u );
        }
    }

    namespace
    {
        // Static logs shared by every call of recordBTHostCall. A test clears them before relying
        // on their sizes.
        struct BTHostCallLog
        {
            static inline std::vector< const BasicBTHostComponent* > hosts;
            static inline std::vector< float > timeSteps;
        };

        // Stands in for every host function. It checks that the context is a Basic BT Host context
        // before casting, records which host ran and its time step, and returns Running, so the
        // calling leaf stays in the running list.
        BTNodeState recordBTHostCall( BTContextBase* pBase, BTNodeParamBase* )
        {
            EXPECT_EQ( pBase->crc, BasicBTHostContextCrc );
            const BasicBTHostContext* pContext = reinterpret_cast< const BasicBTHostContext* >( pBase );
            BTHostCallLog::hosts.push_back( pContext->pComponent );
            BTHostCallLog::timeSteps.push_back( pContext->timeStep );
            return BTNodeState_Running;
        }
    }  // namespace

    // The single HandleHits leaf is node 1, and entity 12 is the host.
    TEST( BasicBTHost, ATickLowersTheWaitRunsTheTreeKeepsItsRunningNodeAndEmptiesTheBuffers )
    {
        BTHostWorld world;
        BTHostTestTree tree( { Function::HandleHits } );
        BasicBTHostComponent::InitData config{};
        config.btTree = &tree.resource;
        BasicBTHostComponent host{};
        host.header.entityId = 12u;
        ASSERT_EQ( createBTHostComponent( &host.header, &config, nullptr ), 0 );
        ASSERT_EQ( initializeBTHostComponent( &host.header, &world.context, 0u ), 0 );
        // 0.05 is more than one tick of 1/30 ≈ 0.0333. After one update about 0.0167 remains, and
        // the second update goes past zero.
        host.waitTimer = 0.05f;
        // Pretends three hits are buffered; a tick is expected to empty the ring by setting
        // writeIndex back to 0.
        host.pCombatHandler->writeIndex = 3u;

        // One table entry per host function, each calling recordBTHostCall with its own index.
        // Whatever leaf the tree reaches is recorded.
        std::vector< BTFunctionTableEntry > entries( BasicHostFunctionCount );
        for( uint32_t index = 0u; index < entries.size(); ++index )
        {
            entries[ index ] = BTFunctionTableEntry{ &recordBTHostCall, 0u, index };
        }
        BTFunctionTable table;
        BTFunctionTable::init( &table, entries.data(), uint32_t( entries.size() ) );
        BTHostServices services;
        services.pFunctions = &table;
        ComponentUpdateContext context;
        context.dt = 1.0f / 30.0f;
        context.pBTHosts = &services;
        BTHostCallLog::hosts.clear();
        updateBTHost( &host, context );
        // The update lowers the wait timer by dt.
        EXPECT_NEAR( host.waitTimer, 0.05f - 1.0f / 30.0f, 1e-6f );
        ASSERT_EQ( BTHostCallLog::hosts.size(), 1u );
        EXPECT_EQ( BTHostCallLog::hosts[ 0 ], &host );
        // Entry 0 holds node 1, the leaf that returned Running.
        EXPECT_EQ( host.runningList[ 0 ], 1u );
        EXPECT_EQ( host.pCombatHandler->writeIndex, 0u );
        updateBTHost( &host, context );
        // 0.0167 - 0.0333 is clamped to 0 rather than going negative.
        EXPECT_EQ( host.waitTimer, 0.0f );
        EXPECT_EQ( BTHostCallLog::hosts.size(), 2u );

        // An inactive host stands still; without the island's table no tree runs but the timer does.
        host.active = 0u;
        // With active at 0, neither the timer nor the tree moves.
        host.waitTimer = 1.0f;
        updateBTHost( &host, context );
        EXPECT_EQ( host.waitTimer, 1.0f );
        host.active = 1u;
        // Without the island's BT host services, the timer is still lowered but no function is
        // called, so the log stays at two calls.
        context.pBTHosts = nullptr;
        updateBTHost( &host, context );
        EXPECT_LT( host.waitTimer, 1.0f );
        EXPECT_EQ( BTHostCallLog::hosts.size(), 2u );
        shutdownBTHostComponent( &host.header, &world.context );
    }
}  // namespace quor
