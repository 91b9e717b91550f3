/*
 * Drives ImpactSystem with small node types whose handlers write into a shared NodeLog. The tests
 * check id and slot reuse, update order, the choice of handler variant, failed and one-shot
 * states, the layout of an impact's memory block, child impacts, lookups, capacity limits, checks
 * on a description's links, and attributes. ImpactFixture::SetUp points s_pLog at the fixture's
 * log, creates the registry, registers the test types and then creates the system over them;
 * TearDown tears these down in reverse order. Descriptions come from ImpactBuilder, either through
 * makeSingle or built by hand, and each run log entry reads "<crc>:<node index>" plus a suffix
 * naming the handler.
 */
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "attribute_test_trees.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using impactsystem::InvalidImpactId;

        // What the test node types saw and did, across one test.
        struct NodeLog
        {
            std::vector< std::string > runs;          // "<impact crc>:<node index>" per handler call
            std::set< const void* > registrations;    // node states that registered themselves
            std::vector< ImpactId > toStop;           // stopped by the Stopper node
            const ImpactDescription* pToStart = nullptr;  // started by the Starter node
            // Ids that the Starter's startImpact call accepted, in order.
            std::vector< ImpactId > started;
        };
        // Set by the fixture's SetUp and cleared in TearDown; every handler, init and destroy
        // callback below reaches the log only through it.
        NodeLog* s_pLog = nullptr;

        // For example, the Starter at node 1 of the impact with CRC 2 logs "2:1 start".
        void logRun( Impact* pImpact, uint32_t nodeIndex, const char* pWhat = "" )
        {
            s_pLog->runs.push_back( std::to_string( pImpact->getImpactCrc() ) + ":" + std::to_string( nodeIndex ) +
                                    pWhat );
        }

        // Logs first and then passes the same input on to its children, so a parent's entry always
        // comes before the entries of its subtree.
        void handleRecord( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            logRun( pImpact, nodeIndex );
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
        // Does not call executeChildren, so nothing below it runs, and the failed state also ends
        // the rest of the pass over the tree.
        void handleFail( Impact* pImpact, ImpactContext*, uint32_t nodeIndex, const ImpactDataArray& )
        {
            logRun( pImpact, nodeIndex, " fail" );
            pImpact->setExecutionState( ImpactExecutionState_Failed );
        }
        // Returning Abort from an init refuses the whole start, even when it comes after other
        // nodes that initialised successfully.
        uint32_t initRefuse( Impact*, uint32_t, const void*, ImpactContext* ) { return ImpactNodeResult_Abort; }
        // The registration is keyed by the node's state pointer, so a test can match it against
        // getNodeState and destroyRegister removes exactly this node's entry.
        uint32_t initRegister( Impact* pImpact, uint32_t nodeIndex, const void*, ImpactContext* )
        {
            s_pLog->registrations.insert( pImpact->getNodeState( nodeIndex ) );
            return ImpactNodeResult_Success;
        }
        uint32_t destroyRegister( Impact* pImpact, uint32_t nodeIndex, ImpactContext* )
        {
            s_pLog->registrations.erase( pImpact->getNodeState( nodeIndex ) );
            return ImpactNodeResult_Success;
        }
        // Stops each queued id through the system the context holds, then empties the queue so
        // that later passes stop nothing.
        void handleStopper( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            logRun( pImpact, nodeIndex, " stop" );
            for( const ImpactId id : s_pLog->toStop )
            {
                pContext->pImpactSystem->stopImpact( id );
            }
            s_pLog->toStop.clear();
        }
        // Uses the same arguments as the fixture's start: owner 1, target 2, spawner 3, no parent,
        // time index 0xffffffff and no user data. Only ids the system accepted are recorded.
        void handleStarter( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            logRun( pImpact, nodeIndex, " start" );
            if( s_pLog->pToStart != nullptr )
            {
                ImpactId id = InvalidImpactId;
                if( pContext->pImpactSystem->startImpact( &id, 1u, 2u, 3u, s_pLog->pToStart, InvalidImpactId,
                                                          0xffffffffu, nullptr, 0u ) )
                {
                    s_pLog->started.push_back( id );
                }
            }
        }
        // Logs nothing and runs no children; the only effect is that the user result is set.
        void handleSetResult( Impact* pImpact, ImpactContext*, uint32_t, const ImpactDataArray& )
        {
            pImpact->setUserResult( true );
        }
        // These three only log a suffix that shows which variant the dispatch picked.
        void handleEntityKind( Impact* pImpact, ImpactContext*, uint32_t nodeIndex, const ImpactDataArray& )
        {
            logRun( pImpact, nodeIndex, " eid" );
        }
        void handleAnyKind( Impact* pImpact, ImpactContext*, uint32_t nodeIndex, const ImpactDataArray& )
        {
            logRun( pImpact, nodeIndex, " any" );
        }
        void handleNoneKind( Impact* pImpact, ImpactContext*, uint32_t nodeIndex, const ImpactDataArray& )
        {
            logRun( pImpact, nodeIndex, " none" );
        }

        // Each of these tables has a single variant that accepts input of any kind.
        const ImpactNodeHandlerVariant s_recordVariants[] = { { ImpactDataKind_Any, &handleRecord } };
        const ImpactNodeHandlerVariant s_failVariants[] = { { ImpactDataKind_Any, &handleFail } };
        const ImpactNodeHandlerVariant s_stopperVariants[] = { { ImpactDataKind_Any, &handleStopper } };
        const ImpactNodeHandlerVariant s_starterVariants[] = { { ImpactDataKind_Any, &handleStarter } };
        const ImpactNodeHandlerVariant s_setResultVariants[] = { { ImpactDataKind_Any, &handleSetResult } };
        // An entity variant before "any": the first that matches is taken.
        const ImpactNodeHandlerVariant s_kindVariants[] = { { EntityInteractionData::SignatureCrc, &handleEntityKind },
                                                            { ImpactDataKind_Any, &handleAnyKind },
                                                            { ImpactDataKind_None, &handleNoneKind } };
        // Accepts only the None kind, so a non-empty input of any type finds no variant here.
        const ImpactNodeHandlerVariant s_noneOnlyVariants[] = { { ImpactDataKind_None, &handleNoneKind } };

        // Test node types (their own configuration hashes and slots), registered after BaseNode in this order.
        enum TestNodeType : uint32_t
        {
            TestNode_Record = 0x7e570001u,
            TestNode_Fail = 0x7e570002u,
            TestNode_Refuse = 0x7e570003u,
            TestNode_Register = 0x7e570004u,
            TestNode_Stopper = 0x7e570005u,
            TestNode_Starter = 0x7e570006u,
            TestNode_SetResult = 0x7e570007u,
            TestNode_Kinds = 0x7e570008u,
            TestNode_Wide = 0x7e570009u,
            TestNode_NoneOnly = 0x7e57000au,
            // Never passed to registerType, so a node of this type has no type index.
            TestNode_Unregistered = 0x7e5700ffu,
        };
        // One slot per registered type, filled in by registerType in the order used below; each
        // holds -1 until then.
        ImpactNodeTypeSlot s_slots[ 10 ] = { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };

        // The second argument is the node's state size in bytes. The layout test depends on Wide
        // (20) and Register (16), which are laid out in 16-byte steps, so 20 takes 32.
        void registerTestTypes( NodeTypeRegistry* pRegistry )
        {
            pRegistry->registerBaseNode();
            pRegistry->registerType( &s_slots[ 0 ], 1u, nullptr, nullptr, s_recordVariants, 1u, TestNode_Record,
                                     "Record" );
            pRegistry->registerType( &s_slots[ 1 ], 1u, nullptr, nullptr, s_failVariants, 1u, TestNode_Fail, "Fail" );
            pRegistry->registerType( &s_slots[ 2 ], 8u, &initRefuse, nullptr, s_recordVariants, 1u, TestNode_Refuse,
                                     "Refuse" );
            pRegistry->registerType( &s_slots[ 3 ], 16u, &initRegister, &destroyRegister, s_recordVariants, 1u,
                                     TestNode_Register, "Register" );
            pRegistry->registerType( &s_slots[ 4 ], 1u, nullptr, nullptr, s_stopperVariants, 1u, TestNode_Stopper,
                                     "Stopper" );
            pRegistry->registerType( &s_slots[ 5 ], 1u, nullptr, nullptr, s_starterVariants, 1u, TestNode_Starter,
                                     "Starter" );
            pRegistry->registerType( &s_slots[ 6 ], 1u, nullptr, nullptr, s_setResultVariants, 1u,
                                     TestNode_SetResult, "SetResult" );
            pRegistry->registerType( &s_slots[ 7 ], 1u, nullptr, nullptr, s_kindVariants, 3u, TestNode_Kinds,
                                     "Kinds" );
            pRegistry->registerType( &s_slots[ 8 ], 20u, nullptr, nullptr, s_recordVariants, 1u, TestNode_Wide,
                                     "Wide" );
            pRegistry->registerType( &s_slots[ 9 ], 1u, nullptr, nullptr, s_noneOnlyVariants, 1u, TestNode_NoneOnly,
                                     "NoneOnly" );
        }

        struct ImpactFixture : ::testing::Test
        {
            test::RecordingAllocator allocator;
            NodeTypeRegistry registry;
            ImpactContext context;
            ImpactSystem system;
            NodeLog log;

            // The registry must be created and filled before system.create, which is handed that
            // registry.
            void SetUp() override
            {
                s_pLog = &log;
                ASSERT_TRUE( registry.create( &allocator ) );
                registerTestTypes( &registry );
                context.pRegistry = &registry;
                ASSERT_TRUE( system.create( &allocator, ImpactSystem::DefaultMemorySize, &context, &registry ) );
            }
            // The system goes first: its destroy releases live impacts through their destroy
            // callbacks, which still need the registered types and the log.
            void TearDown() override
            {
                system.destroy();
                registry.destroy();
                s_pLog = nullptr;
            }

            // Returns InvalidImpactId when the start is refused.
            ImpactId start( const ImpactDescription* pDescription, const void* pUserData = nullptr,
                            uint64_t userDataSize = 0u )
            {
                ImpactId id = InvalidImpactId;
                system.startImpact( &id, 1u, 2u, 3u, pDescription, InvalidImpactId, 0xffffffffu, pUserData,
                                    userDataSize );
                return id;
            }
        };

        // A description with one node of the type under the root; its CRC names it in the run log.
        std::unique_ptr< ImpactBuilder > makeSingle( uint32_t type, uint32_t crc, bool oneShot = false )
        {
            auto pBuilder = std::make_unique< ImpactBuilder >();
            pBuilder->addNode( 0u, type );
            pBuilder->finish( crc, "single", oneShot );
            return pBuilder;
        }
    }  // namespace

    TEST_F( ImpactFixture, IdsCountSerialsPerSlotAndWrapBeforeTheInvalidSerial )
    {
        auto pDescription = makeSingle( TestNode_Record, 1u );
        const ImpactId first = start( &pDescription->description );
        // Ids are serial << 13 with the slot in the low 13 bits (mask 0x1fff).
        EXPECT_EQ( first, 0u );  // slot 0, serial 0
        system.stopImpact( first );
        EXPECT_FALSE( system.isImpactValid( first ) );
        // A stale id reads as state -1.
        EXPECT_EQ( system.getImpactState( first ), -1 );
        // The free list is last in, first out: slot 0 again, its serial raised by the stop and the start.
        const ImpactId second = start( &pDescription->description );
        // Slot 0 with serial 2: the stop raised the serial from 0 to 1 and the new start raised it
        // to 2.
        EXPECT_EQ( second, 2u << 13 );
        EXPECT_TRUE( system.isImpactValid( second ) );
        system.stopImpact( first );  // stale: nothing happens
        EXPECT_TRUE( system.isImpactValid( second ) );
        system.stopImpact( second );

        // A serial that would reach 0x7FFFF wraps to 0; ids from 0xFFFFE000 up never resolve.
        system.pHandles[ 0 ].id = 0x7fffdu << 13;
        const ImpactId wrapped = start( &pDescription->description );
        EXPECT_EQ( wrapped, 0x7fffeu << 13 );
        system.stopImpact( wrapped );
        EXPECT_EQ( start( &pDescription->description ), 1u << 13 );
        // 0xffffe000 is serial 0x7ffff in slot 0, the serial that is always skipped.
        EXPECT_FALSE( system.isImpactValid( 0xffffe000u ) );
        EXPECT_FALSE( system.isImpactValid( InvalidImpactId ) );
        EXPECT_EQ( getImpactIdOrInvalid( nullptr ), InvalidImpactId );
    }

    TEST_F( ImpactFixture, FreedSlotsAreReusedLastInFirstOut )
    {
        auto pDescription = makeSingle( TestNode_Record, 1u );
        ImpactId ids[ 3 ];
        for( ImpactId& id : ids )
        {
            id = start( &pDescription->description );
        }
        // Each start takes the next fresh slot, so the three ids sit in slots 0, 1 and 2.
        EXPECT_EQ( ids[ 1 ] & 0x1fffu, 1u );
        system.stopImpact( ids[ 0 ] );
        system.stopImpact( ids[ 2 ] );
        // Slot 2 was freed last, so it comes out first, then slot 0, then slot 3, which had never
        // been used.
        EXPECT_EQ( start( &pDescription->description ) & 0x1fffu, 2u );
        EXPECT_EQ( start( &pDescription->description ) & 0x1fffu, 0u );
        EXPECT_EQ( start( &pDescription->description ) & 0x1fffu, 3u );
    }

    TEST_F( ImpactFixture, NewestRunsFirstAndImpactsStartedDuringThePassWaitATick )
    {
        auto pA = makeSingle( TestNode_Record, 1u );
        auto pB = makeSingle( TestNode_Starter, 2u );
        auto pC = makeSingle( TestNode_Record, 3u );
        start( &pA->description );
        start( &pB->description );
        log.pToStart = &pC->description;
        system.update();
        // B (CRC 2), started later, runs before A. C, started by B's handler during this pass,
        // does not run in it.
        EXPECT_EQ( log.runs, ( std::vector< std::string >{ "2:1 start", "1:1" } ) );
        ASSERT_EQ( log.started.size(), 1u );
        log.runs.clear();
        log.pToStart = nullptr;
        system.update();
        // In the next pass C is the newest, so it runs first.
        EXPECT_EQ( log.runs, ( std::vector< std::string >{ "3:1", "2:1 start", "1:1" } ) );
    }

    TEST_F( ImpactFixture, TheRootHandlerIsNeverCalledAndChildrenRunInSiblingOrder )
    {
        ImpactBuilder builder;
        // The root is a Record node: only its children run.
        builder.getNode( 0u )->typeId = TestNode_Record;
        const uint16_t a = builder.addNode( 0u, TestNode_Record );
        builder.addNode( a, TestNode_Record );
        // Becomes node 3; its child, node 4, is skipped with it even though the child's type is
        // registered.
        builder.addNode( 0u, TestNode_Unregistered );  // untyped: skipped with its children
        builder.addNode( 3u, TestNode_Record );
        builder.addNode( 0u, TestNode_Record );
        const ImpactId id = start( builder.finish( 7u, "tree", false ) );
        system.update();
        // Nodes 1, 2 and 5 run depth-first; the root (node 0) never runs, and nodes 3 and 4 are
        // skipped.
        EXPECT_EQ( log.runs, ( std::vector< std::string >{ "7:1", "7:2", "7:5" } ) );
        // A type index of -1 marks a node whose type is not registered.
        EXPECT_EQ( system.getImpact( id )->getNodeTypeIndex( 3u ), -1 );
    }

    TEST_F( ImpactFixture, AHandlerVariantIsTheFirstMatchingTheKindOrAny )
    {
        auto pDescription = makeSingle( TestNode_Kinds, 1u );
        const ImpactId id = start( &pDescription->description );
        EntityInteractionData entity = {};
        const VoxelSelection voxel = { 1u, 2u };
        const struct
        {
            ImpactDataArray input;
            const char* pExpected;
        } cases[] = {
            { { EntityInteractionData::SignatureCrc, &entity, 1u }, "1:1 eid" },
            { { VoxelSelection::SignatureCrc, &voxel, 1u }, "1:1 any" },
            // "any" comes before the empty-array variant, so it takes the empty array too.
            { { ImpactDataKind_None, nullptr, 0u }, "1:1 any" },
            // An empty entity array still runs the entity variant.
            { { EntityInteractionData::SignatureCrc, nullptr, 0u }, "1:1 eid" },
        };
        for( const auto& c : cases )
        {
            log.runs.clear();
            // Running the handler directly does not change the state: the impact stays Running
            // after each case.
            EXPECT_EQ( system.executeImpact( id, &c.input ), uint32_t( ImpactExecutionState_Running ) );
            EXPECT_EQ( log.runs, std::vector< std::string >{ c.pExpected } ) << c.pExpected;
        }
        // A type without a matching variant is skipped.
        auto pNoneOnly = makeSingle( TestNode_NoneOnly, 2u );
        log.runs.clear();
        const ImpactDataArray voxels = { VoxelSelection::SignatureCrc, &voxel, 1u };
        // The NoneOnly node is node 1 of an impact with CRC 2; with voxel input it finds no
        // variant and logs nothing.
        system.executeImpact( start( &pNoneOnly->description ), &voxels );
        EXPECT_TRUE( log.runs.empty() );
    }

    TEST_F( ImpactFixture, AFailedNodeStopsItsSiblingsAndTheRestOfTheRun )
    {
        ImpactBuilder builder;
        const uint16_t a = builder.addNode( 0u, TestNode_Record );
        builder.addNode( a, TestNode_Fail );
        builder.addNode( a, TestNode_Record );  // sibling after the failure
        builder.addNode( 0u, TestNode_Record );  // the ancestor's next child
        const ImpactId id = start( builder.finish( 4u, "failing", false ) );
        system.update();
        // Node 3 (the sibling after the failure) and node 4 (the root's next child) never run.
        EXPECT_EQ( log.runs, ( std::vector< std::string >{ "4:1", "4:2 fail" } ) );
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Failed ) );
        // Only running impacts run; a failed one stays live until its owner stops it.
        log.runs.clear();
        system.update();
        EXPECT_TRUE( log.runs.empty() );
        EXPECT_TRUE( system.isImpactValid( id ) );
    }

    TEST_F( ImpactFixture, AOneShotImpactRunsOnceAndStaysLiveFinished )
    {
        auto pDescription = makeSingle( TestNode_Record, 5u, true );
        const ImpactId id = start( &pDescription->description );
        system.update();
        system.update();
        // The second update does not run it again.
        EXPECT_EQ( log.runs, std::vector< std::string >{ "5:1" } );
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Finished ) );
        // With release-when-finished the pass lets it go.
        const ImpactId released = start( &pDescription->description );
        // The flag set after the start is enough to have the next update release it once it
        // finishes.
        system.getImpact( released )->setReleaseWhenFinished();
        system.update();
        EXPECT_FALSE( system.isImpactValid( released ) );
        EXPECT_TRUE( system.isImpactValid( id ) );
    }

    TEST_F( ImpactFixture, RunOnceGivesTheUserResultAndLeavesNothingLive )
    {
        auto pResult = makeSingle( TestNode_SetResult, 1u );
        auto pNone = makeSingle( TestNode_Record, 2u );
        auto pRefused = makeSingle( TestNode_Refuse, 3u );
        // Reports the user result, so SetResult gives true.
        EXPECT_TRUE( system.executeImpactOnce( 1u, 2u, 3u, &pResult->description, nullptr, InvalidImpactId,
                                               0xffffffffu, nullptr, 0u ) );
        // Record never sets a result, so the answer is false; a refused start also answers false.
        EXPECT_FALSE( system.executeImpactOnce( 1u, 2u, 3u, &pNone->description, nullptr, InvalidImpactId,
                                                0xffffffffu, nullptr, 0u ) );
        EXPECT_FALSE( system.executeImpactOnce( 1u, 2u, 3u, &pRefused->description, nullptr, InvalidImpactId,
                                                0xffffffffu, nullptr, 0u ) );
        // Each run-once call gives its impact and its heap block back before returning.
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 0u );
        EXPECT_EQ( system.heap.getCounter( LockedTlsfAllocatorCounter_LiveAllocations ), 0u );
    }

    TEST_F( ImpactFixture, AStartInTheBlockOfAStoppedImpactKeepsNothingOfIt )
    {
        auto pDescription = makeSingle( TestNode_SetResult, 1u, true );
        uint8_t userData[ 40 ];
        std::memset( userData, 0x6b, sizeof( userData ) );
        ImpactId old = InvalidImpactId;
        // Spawner 6 and time index 7, with 40 bytes of user data that the child copies next.
        ASSERT_TRUE( system.startImpact( &old, 4u, 5u, 6u, &pDescription->description, InvalidImpactId, 7u, userData,
                                         sizeof( userData ) ) );
        ImpactId child = InvalidImpactId;
        // The child holds a copy of old's 40 bytes, so its block is the size a 40-byte start
        // needs; this is the block the new start reuses.
        ASSERT_TRUE( system.startChildImpact( &child, 4u, 5u, 6u, &pDescription->description, old, true ) );
        Impact* pOld = system.getImpact( child );
        EXPECT_EQ( system.executeImpact( child, nullptr ), uint32_t( ImpactExecutionState_Finished ) );
        pOld->setReleaseWhenFinished();
        system.stopImpact( child );

        // The same block size without user data to copy: the block just freed serves the start.
        ImpactId id = InvalidImpactId;
        // A null pointer with size 40 sizes the block for 40 bytes but copies nothing, which is
        // why getSourceData reports none.
        ASSERT_TRUE( system.startImpact( &id, 1u, 2u, 3u, &pDescription->description, InvalidImpactId, 0xffffffffu,
                                         nullptr, sizeof( userData ) ) );
        const Impact* pImpact = system.getConstImpact( id );
        ASSERT_EQ( pImpact, pOld );
        EXPECT_EQ( pImpact->id, id );
        EXPECT_EQ( pImpact->getParentId(), InvalidImpactId );
        // 3 is this start's spawner, not the 6 that the block's last owner had.
        EXPECT_EQ( pImpact->getOriginalSpawner(), 3u );
        EXPECT_EQ( pImpact->getTimeIndex(), 0xffffffffu );
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Running ) );
        bool result = false;
        // Answers false because no result has been set yet, although the last owner of this block
        // had set one.
        EXPECT_FALSE( system.getImpactUserResult( &result, id ) );
        EXPECT_FALSE( pImpact->releaseWhenFinished );
        EXPECT_FALSE( pImpact->releasePending );
        uint64_t size = 1u;
        EXPECT_EQ( pImpact->getSourceData( &size ), nullptr );
        EXPECT_EQ( size, 0u );
        // It runs as a new impact, once.
        EXPECT_EQ( system.executeImpact( id, nullptr ), uint32_t( ImpactExecutionState_Finished ) );
        EXPECT_TRUE( system.getImpactUserResult( &result, id ) );
        EXPECT_TRUE( result );
    }

    TEST_F( ImpactFixture, UserDataLargerThanTheHeapIsRefused )
    {
        auto pDescription = makeSingle( TestNode_Record, 1u );
        const uint8_t userData[ 4 ] = {};
        // Sizes whose block would wrap around to a small one, or could never fit.
        for( const uint64_t size : { UINT64_MAX, UINT64_MAX - 200u, uint64_t( ImpactSystem::DefaultMemorySize ) + 1u } )
        {
            ImpactId id = 0u;
            EXPECT_FALSE( system.startImpact( &id, 1u, 2u, 3u, &pDescription->description, InvalidImpactId, 0xffffffffu,
                                              userData, size ) )
                << size;
            EXPECT_EQ( id, InvalidImpactId );
        }
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 0u );
        // A small user data block still starts after the refused ones.
        EXPECT_NE( start( &pDescription->description, userData, sizeof( userData ) ), InvalidImpactId );
    }

    TEST_F( ImpactFixture, NodesWithAnInitAreInitialisedWhereverTheyAre )
    {
        // A short description (its layout kept between starts) and one of more than 64 nodes, each with
        // registering nodes among plain ones, the last of them past the 64th node.
        for( const uint32_t nodeCount : { 6u, 100u } )
        {
            ImpactBuilder builder;
            std::vector< uint32_t > registering;
            for( uint32_t node = 1u; node < nodeCount; ++node )
            {
                // The registering nodes are 2, 3 and 5 for 6 nodes, and 2, 97 and 99 for 100
                // nodes.
                const bool registers = node == 2u || node == nodeCount - 3u || node == nodeCount - 1u;
                builder.addNode( 0u, registers ? TestNode_Register : TestNode_Record );
            }
            const ImpactDescription* pDescription = builder.finish( 1u, "inits", false );
            // The second round starts the same description again and uses the layout computed by
            // the first.
            for( int round = 0; round < 2; ++round )
            {
                const ImpactId id = start( pDescription );
                ASSERT_NE( id, InvalidImpactId ) << nodeCount;
                Impact* pImpact = system.getImpact( id );
                // Every registering node, and only those, was initialised, each with its own state
                // pointer.
                EXPECT_EQ( log.registrations, ( std::set< const void* >{ pImpact->getNodeState( 2u ),
                                                                         pImpact->getNodeState( nodeCount - 3u ),
                                                                         pImpact->getNodeState( nodeCount - 1u ) } ) )
                    << nodeCount;
                system.stopImpact( id );
                // Stopping runs the destroy callback of every registered node.
                EXPECT_TRUE( log.registrations.empty() ) << nodeCount;
            }
        }
    }

    TEST_F( ImpactFixture, ARefusedCreationDestroysTheNodesAlreadyInitialised )
    {
        ImpactBuilder builder;
        builder.addNode( 0u, TestNode_Register );
        builder.addNode( 0u, TestNode_Register );
        builder.addNode( 0u, TestNode_Refuse );
        const ImpactDescription* pDescription = builder.finish( 1u, "refused", false );
        // The Refuse node's init runs after the two Register inits and aborts the start.
        EXPECT_EQ( start( pDescription ), InvalidImpactId );
        // The two nodes already initialised were destroyed again when the start was refused.
        EXPECT_TRUE( log.registrations.empty() );
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 0u );
        // The slot went back to the head of the free list with its serial raised twice.
        auto pOk = makeSingle( TestNode_Record, 2u );
        // Slot 0 with serial 2: the refused start raised the serial once and giving the slot back
        // raised it again.
        EXPECT_EQ( start( &pOk->description ), 2u << 13 );
    }

    TEST_F( ImpactFixture, ReleasesDuringThePassWaitForItsEnd )
    {
        auto pStopper = makeSingle( TestNode_Stopper, 1u );
        auto pRegister = makeSingle( TestNode_Register, 2u );
        // Started first, so the pass reaches it after the stopper.
        const ImpactId older = start( &pRegister->description );
        const ImpactId stopper = start( &pStopper->description );
        // The stopper runs first and stops itself and the impact the pass visits next.
        log.toStop = { stopper, older };
        system.update();
        // The stopped older impact is not run in the same pass.
        EXPECT_EQ( log.runs, std::vector< std::string >{ "1:1 stop" } );
        EXPECT_FALSE( system.isImpactValid( stopper ) );
        EXPECT_FALSE( system.isImpactValid( older ) );
        // Its destroy callback ran when it was released at the end of the pass.
        EXPECT_TRUE( log.registrations.empty() );
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 0u );
        // No heap block is left behind once the deferred releases are done.
        EXPECT_EQ( system.heap.getCounter( LockedTlsfAllocatorCounter_LiveAllocations ), 0u );
    }

    TEST_F( ImpactFixture, TheBlockHoldsHeaderStatesTableAndUserDataInOrder )
    {
        ImpactBuilder builder;
        builder.addNode( 0u, TestNode_Wide );      // 20 state bytes: 32
        builder.addNode( 0u, TestNode_Unregistered );  // no state
        builder.addNode( 0u, TestNode_Register );  // 16
        const uint8_t userData[ 5 ] = { 1u, 2u, 3u, 4u, 5u };
        const ImpactId id = start( builder.finish( 1u, "layout", false ), userData, sizeof( userData ) );
        Impact* pImpact = system.getImpact( id );
        ASSERT_NE( pImpact, nullptr );
        uint8_t* pBase = reinterpret_cast< uint8_t* >( pImpact );
        // The node states start at sizeof(Impact) rounded up to 16.
        const uint64_t statesAt = ( sizeof( Impact ) + 15u ) & ~uint64_t( 15u );
        EXPECT_EQ( pImpact->pNodeStates, pBase + statesAt );
        EXPECT_EQ( static_cast< uint8_t* >( pImpact->getNodeState( 0u ) ), pBase + statesAt );       // root: 16
        EXPECT_EQ( static_cast< uint8_t* >( pImpact->getNodeState( 1u ) ), pBase + statesAt + 16u );
        // Root 16 + Wide 32 = 48; the unregistered node 2 takes no state bytes.
        EXPECT_EQ( static_cast< uint8_t* >( pImpact->getNodeState( 3u ) ), pBase + statesAt + 48u );
        EXPECT_EQ( pImpact->nodeStateBytes, 64u );
        // The node table follows the 64 state bytes.
        EXPECT_EQ( reinterpret_cast< uint8_t* >( pImpact->pNodeTable ), pBase + statesAt + 64u );
        uint64_t size = 0u;
        const uint8_t* pCopy = pImpact->getSourceData( &size );
        // The copy of the user data follows the four table entries, one for each node including
        // the root.
        EXPECT_EQ( pCopy, pBase + statesAt + 64u + 4u * sizeof( ImpactNodeTableEntry ) );
        ASSERT_EQ( size, 5u );
        EXPECT_EQ( 0, std::memcmp( pCopy, userData, 5u ) );
        EXPECT_NE( pCopy, userData );
        // pPointers is indexed by slot, which is the low 13 bits of the id.
        const uint64_t blockSize = system.pPointers[ id & 0x1fffu ].blockSize;
        EXPECT_EQ( blockSize % 16u, 0u );
        // Header, states, table and 5 bytes of user data, rounded up to 16 as a whole.
        EXPECT_EQ( blockSize, ( statesAt + 64u + 4u * sizeof( ImpactNodeTableEntry ) + 5u + 15u ) & ~uint64_t( 15u ) );
        // Owner, target and spawner are the 1, 2 and 3 that start passes.
        EXPECT_EQ( pImpact->getOwner(), 1u );
        EXPECT_EQ( pImpact->getTarget(), 2u );
        EXPECT_EQ( pImpact->getSpawner(), 3u );
        EXPECT_STREQ( pImpact->getDebugName(), "layout" );
    }

    TEST_F( ImpactFixture, ChildImpactsNeedAValidParentAndTakeItsOriginalSpawner )
    {
        auto pDescription = makeSingle( TestNode_Record, 1u );
        const uint8_t userData[ 3 ] = { 7u, 8u, 9u };
        ImpactId parent = InvalidImpactId;
        // Spawner 40 and time index 5, with 3 bytes of user data.
        ASSERT_TRUE( system.startImpact( &parent, 1u, 2u, 40u, &pDescription->description, InvalidImpactId, 5u,
                                         userData, sizeof( userData ) ) );
        ImpactId child = InvalidImpactId;
        ASSERT_TRUE( system.startChildImpact( &child, 1u, 2u, 50u, &pDescription->description, parent, true ) );
        const Impact* pChild = system.getConstImpact( child );
        // The child's own spawner is 50, but it takes the parent's 40 as its original spawner.
        EXPECT_EQ( pChild->getOriginalSpawner(), 40u );
        EXPECT_EQ( pChild->getParentId(), parent );
        // The child's time index is 0, not the parent's 5.
        EXPECT_EQ( pChild->getTimeIndex(), 0u );
        uint64_t size = 0u;
        // The child holds its own copy of the parent's user data.
        const uint8_t* pCopy = pChild->getSourceData( &size );
        ASSERT_EQ( size, 3u );
        EXPECT_EQ( pCopy[ 2 ], 9u );
        // Stopping the parent leaves the child alone.
        system.stopImpact( parent );
        EXPECT_TRUE( system.isImpactValid( child ) );
        ImpactId orphan = InvalidImpactId;
        // A parent id that is no longer valid refuses the start and leaves orphan as
        // InvalidImpactId.
        EXPECT_FALSE( system.startChildImpact( &orphan, 1u, 2u, 3u, &pDescription->description, parent, false ) );
        EXPECT_EQ( orphan, InvalidImpactId );
    }

    TEST_F( ImpactFixture, ImpactsAreFoundByCrcAndOwnerOrTargetNewestFirst )
    {
        auto pA = makeSingle( TestNode_Record, 11u );
        auto pB = makeSingle( TestNode_Record, 12u );
        ImpactId ids[ 4 ];
        // The four impacts have owner/target/crc of 1/9/11, 2/9/11, 1/8/12 and 1/9/11.
        system.startImpact( &ids[ 0 ], 1u, 9u, 3u, &pA->description, InvalidImpactId, 0xffffffffu, nullptr, 0u );
        system.startImpact( &ids[ 1 ], 2u, 9u, 3u, &pA->description, InvalidImpactId, 0xffffffffu, nullptr, 0u );
        system.startImpact( &ids[ 2 ], 1u, 8u, 3u, &pB->description, InvalidImpactId, 0xffffffffu, nullptr, 0u );
        system.startImpact( &ids[ 3 ], 1u, 9u, 3u, &pA->description, InvalidImpactId, 0xffffffffu, nullptr, 0u );
        ImpactId found[ 4 ];
        BoundedList< ImpactId > list{ found, 0u, 4u };
        system.collectImpactsOfOwnerByCrc( &list, 11u, 1u );
        // Only ids[0] and ids[3] have owner 1 and CRC 11, and they come newest first.
        ASSERT_EQ( list.count, 2u );
        EXPECT_EQ( found[ 0 ], ids[ 3 ] );
        EXPECT_EQ( found[ 1 ], ids[ 0 ] );
        // Capacity 1: ids[3], ids[1] and ids[0] all match target 9 and CRC 11, but only the newest
        // fits.
        BoundedList< ImpactId > one{ found, 0u, 1u };
        system.collectImpactsOfTargetByCrc( &one, 11u, 9u );
        EXPECT_EQ( one.count, 1u );
        EXPECT_EQ( found[ 0 ], ids[ 3 ] );
    }

    TEST_F( ImpactFixture, AFullTableRefusesSilentlyAndAFullHeapTracesItsUse )
    {
        auto pDescription = makeSingle( TestNode_Record, 1u );
        test::TraceRecorder traces;
        for( uint32_t index = 0u; index < impactsystem::SlotCount; ++index )
        {
            ASSERT_NE( start( &pDescription->description ), InvalidImpactId ) << index;
        }
        // One start past the slot count is refused without writing a trace.
        EXPECT_EQ( start( &pDescription->description ), InvalidImpactId );
        EXPECT_TRUE( traces.texts.empty() );
        system.destroy();

        // A heap of 16 KiB holds a few impacts; the one that does not fit is reported with the heap's use.
        ASSERT_TRUE( system.create( &allocator, 16384u, &context, &registry ) );
        ImpactId last = 0u;
        uint32_t started = 0u;
        while( ( last = start( &pDescription->description ) ) != InvalidImpactId )
        {
            ++started;
        }
        EXPECT_GT( started, 0u );
        EXPECT_EQ( traces.withPrefix( "[base] Allocator 'ImpactAllocator' is out of memory!" ).size(), 1u );
        // The count traced is the number of impacts live when the start that did not fit was
        // refused.
        EXPECT_EQ( traces.withPrefix( "Impact Count = " ), std::vector< std::string >{ "Impact Count = " +
                                                                                          std::to_string( started ) +
                                                                                          ".\n" } );
        EXPECT_EQ( traces.withPrefix( "Impact Memory " ).size(), 1u );
    }

    TEST_F( ImpactFixture, TablesAndHeapComeFromTheIslandAllocatorAndDestroyReportsLeaks )
    {
        // Both tables are requested from the allocator exactly once when the system is created.
        EXPECT_EQ( allocator.countRequests( "ImapctSystemFreeList" ), 1u );
        EXPECT_EQ( allocator.countRequests( "ImpactSystemMemory" ), 1u );
        auto pDescription = makeSingle( TestNode_Register, 1u );
        start( &pDescription->description );
        start( &pDescription->description );
        EXPECT_EQ( log.registrations.size(), 2u );
        // A block the impacts did not give back shows at destroy.
        void* pStray = system.heap.allocate( 32u, 16u, 0u, "stray" );
        test::TraceRecorder traces;
        system.destroy();
        EXPECT_TRUE( log.registrations.empty() );  // live impacts were released with their destroy callbacks
        EXPECT_EQ( traces.withPrefix( "[base] Memory Allocator 'ImpactAllocator' leaked " ).size(), 1u );
        (void)pStray;
        // Destroying twice is harmless (TearDown does it again).
    }

    // A start of the same description again takes its node layout from what the last start computed; a
    // description made in memory may be changed in place in between, and is then checked and laid out anew.
    TEST_F( ImpactFixture, ADescriptionChangedInPlaceAfterAStartIsCheckedAndLaidOutAgain )
    {
        ImpactBuilder builder;
        const uint16_t a = builder.addNode( 0u, TestNode_Record );
        builder.addNode( a, TestNode_Record );
        const ImpactDescription* pDescription = builder.finish( 1u, "changed", false );
        const ImpactId first = start( pDescription );
        ASSERT_NE( first, InvalidImpactId );
        const ImpactId second = start( pDescription );
        ASSERT_NE( second, InvalidImpactId );
        const Impact* pFirst = system.getConstImpact( first );
        const Impact* pSecond = system.getConstImpact( second );
        ASSERT_EQ( pSecond->nodeCount, pFirst->nodeCount );
        // Without any change, the second start has the same type index and state offset for every
        // node.
        for( uint32_t index = 0u; index < pFirst->nodeCount; ++index )
        {
            EXPECT_EQ( pSecond->pNodeTable[ index ].typeIndex, pFirst->pNodeTable[ index ].typeIndex ) << index;
            EXPECT_EQ( pSecond->pNodeTable[ index ].stateOffset, pFirst->pNodeTable[ index ].stateOffset ) << index;
        }

        // Another type: the node table follows it.
        builder.getNode( 2u )->typeId = TestNode_Register;
        const ImpactId retyped = start( pDescription );
        ASSERT_NE( retyped, InvalidImpactId );
        EXPECT_EQ( system.getConstImpact( retyped )->pNodeTable[ 2 ].typeIndex,
                   registry.findTypeIndex( TestNode_Register ) );
        // The earlier impact still holds the old type index; only the new start follows the
        // change.
        EXPECT_NE( system.getConstImpact( retyped )->pNodeTable[ 2 ].typeIndex, pFirst->pNodeTable[ 2 ].typeIndex );

        // A link back up the tree: refused, though the same record started before.
        test::TraceRecorder traces;
        // Node 2's sibling now points back to its own parent, node 1.
        builder.getNode( 2u )->nextSiblingIndex = a;
        EXPECT_EQ( start( pDescription ), InvalidImpactId );
        // Refused with a trace, although this same record had started before.
        EXPECT_EQ( traces.withPrefix( "[ImpactSystem] Impact 'changed' refused: " ).size(), 1u );
    }

    TEST_F( ImpactFixture, BrokenDescriptionsAreRefusedWithATrace )
    {
        test::TraceRecorder traces;
        ImpactBuilder cycle;
        const uint16_t a = cycle.addNode( 0u, TestNode_Record );
        cycle.addNode( a, TestNode_Record );
        // Node 2's sibling points back to its parent, node 1.
        cycle.getNode( 2u )->nextSiblingIndex = a;  // back up the tree
        EXPECT_EQ( start( cycle.finish( 1u, "cycle", false ) ), InvalidImpactId );

        ImpactBuilder beyond;
        beyond.addNode( 0u, TestNode_Record );
        // Only nodes 0 and 1 exist, so child index 9 is out of range.
        beyond.getNode( 1u )->childStartIndex = 9u;
        EXPECT_EQ( start( beyond.finish( 2u, "beyond", false ) ), InvalidImpactId );
        EXPECT_EQ( traces.withPrefix( "[ImpactSystem] Impact 'cycle' refused: " ).size(), 1u );
        EXPECT_EQ( traces.withPrefix( "[ImpactSystem] Impact 'beyond' refused: " ).size(), 1u );
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 0u );

        // A root without children is valid: it runs and does nothing.
        ImpactBuilder empty;
        const ImpactId id = start( empty.finish( 3u, "empty", false ) );
        ASSERT_NE( id, InvalidImpactId );
        system.update();
        // It stays Running after the update, because no node ever fails or finishes it.
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Running ) );
    }

    // The link check by the shape of the links: every node reached from the root at most once, whatever links lie
    // outside what the walk from the root follows (the root's own sibling, links of nodes it never reaches).
    TEST( ImpactDescriptionLinks, EachNodeIsReachedOnceFromTheRoot )
    {
        struct Case
        {
            const char* pName;
            // Links set after the tree root -> 1 -> {2, 3}, 3 -> 4 is built: {node, sibling or 0xffff, child or
            // 0xffff}, the other links as built.
            struct Link
            {
                uint16_t node;
                uint16_t sibling;
                uint16_t child;
            } links[ 2 ];
            uint32_t linkCount;
            bool sound;
        };
        // Marks a link that stays as the builder set it.
        constexpr uint16_t Keep = 0xfffeu;
        const Case cases[] = {
            { "the tree as built", {}, 0u, true },
            { "a child back to the root", { { 4u, Keep, 0u } }, 1u, false },
            { "a sibling back up the tree", { { 3u, 1u, Keep } }, 1u, false },
            { "a node its own child", { { 4u, Keep, 4u } }, 1u, false },
            { "two parents of one subtree", { { 2u, Keep, 4u } }, 1u, false },
            { "child and sibling to one node", { { 2u, Keep, 3u } }, 1u, false },
            { "two links, one of them the root's", { { 0u, 3u, Keep }, { 2u, Keep, 4u } }, 2u, false },
            // Links the walk never follows.
            { "the root's sibling into the tree", { { 0u, 3u, Keep } }, 1u, true },
            { "the root's sibling to itself", { { 0u, 0u, Keep } }, 1u, true },
        };
        for( const Case& testCase : cases )
        {
            ImpactBuilder builder;
            // Builds root 0 -> 1 -> {2, 3}, then 3 -> 4, with node types that are never
            // registered: only the links are checked here.
            const uint16_t one = builder.addNode( 0u, 0x11u );
            builder.addNode( one, 0x11u );
            const uint16_t three = builder.addNode( one, 0x11u );
            builder.addNode( three, 0x11u );
            for( uint32_t index = 0u; index < testCase.linkCount; ++index )
            {
                const Case::Link& link = testCase.links[ index ];
                if( link.sibling != Keep )
                {
                    builder.getNode( link.node )->nextSiblingIndex = link.sibling;
                }
                if( link.child != Keep )
                {
                    builder.getNode( link.node )->childStartIndex = link.child;
                }
            }
            const ImpactDescription* pDescription = builder.finish( 1u, testCase.pName, false );
            const char* pFault = validateImpactDescription( *pDescription, UINT64_MAX );
            // A broken case must fail with the cycle message, and a sound one must give no fault.
            EXPECT_EQ( pFault == nullptr, testCase.sound ) << testCase.pName;
            if( !testCase.sound && pFault != nullptr )
            {
                EXPECT_STREQ( pFault, "node reached twice (a cycle in the links)" ) << testCase.pName;
            }
        }

        // A node the walk never reaches may link into the tree: the description stays sound, as ever.
        ImpactBuilder unreached;
        const uint16_t one = unreached.addNode( 0u, 0x11u );
        const uint16_t two = unreached.addNode( one, 0x11u );
        const uint16_t stray = unreached.addNode( two, 0x11u );
        // Cutting two's child link leaves stray out of the walk from the root.
        unreached.getNode( two )->childStartIndex = ImpactNodeIndexNone;
        // stray links back into the tree, but the walk never reaches it.
        unreached.getNode( stray )->nextSiblingIndex = two;
        EXPECT_EQ( validateImpactDescription( *unreached.finish( 2u, "unreached", false ), UINT64_MAX ), nullptr );
    }

    TEST_F( ImpactFixture, AnUntypedRootFailsTheImpact )
    {
        ImpactBuilder builder;
        builder.getNode( 0u )->typeId = TestNode_Unregistered;
        builder.addNode( 0u, TestNode_Record );
        const ImpactId id = start( builder.finish( 1u, "untyped", false ) );
        system.update();
        // Nothing runs, not even node 1, whose type is registered.
        EXPECT_TRUE( log.runs.empty() );
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Failed ) );
    }
}  // namespace quor

namespace quor
{
    namespace
    {
        // Root attributes: health with a max, and armour.
        constexpr uint32_t Armour = 0x200u;

        // health has two attributes (its value and its max) and armour has one.
        struct AttributeFixture : ImpactFixture
        {
            test::AttributeTree health{ test::AttributeSpec{
                0x1u, test::Health, 50.0f, AttributeFlags_None,
                { test::AttributeSpec{ AttributeRoleMax, test::HealthMax, 100.0f } } } };
            test::AttributeTree armour{ test::AttributeSpec{ 0x2u, Armour, 3.0f } };
        };
    }  // namespace

    TEST_F( AttributeFixture, RecordsFollowTheHeaderAndChildrenInheritTheParentsValues )
    {
        ImpactBuilder parentBuilder;
        parentBuilder.addNode( 0u, TestNode_Record );
        parentBuilder.setAttributes( &health.description, 1u );
        const ImpactId parent = start( parentBuilder.finish( 1u, "parent", false ) );
        Impact* pParent = system.getImpact( parent );
        ASSERT_NE( pParent, nullptr );
        // Health and its max make two records.
        ASSERT_EQ( pParent->attributeCount, 2u );
        // The attribute records start right after the header.
        EXPECT_EQ( reinterpret_cast< uint8_t* >( pParent->pAttributes ),
                   reinterpret_cast< uint8_t* >( pParent ) + sizeof( Impact ) );
        float value = 0.0f;
        ASSERT_TRUE( system.getAttributeValue( &value, pParent, test::Health ) );
        EXPECT_FLOAT_EQ( value, 50.0f );
        ASSERT_TRUE( system.setAttributeValue( pParent, test::Health, 70.0f ) );

        // The child holds its own armour and the parent's health, with the parent's current value.
        ImpactBuilder childBuilder;
        childBuilder.addNode( 0u, TestNode_Record );
        childBuilder.setAttributes( &armour.description, 1u );
        ImpactId child = InvalidImpactId;
        ASSERT_TRUE( system.startChildImpact( &child, 1u, 2u, 3u, childBuilder.finish( 2u, "child", false ), parent,
                                              false ) );
        const Impact* pChild = system.getConstImpact( child );
        // Its own armour and the parent's two health records.
        EXPECT_EQ( pChild->attributeCount, 3u );
        ASSERT_TRUE( system.getAttributeValue( &value, pChild, test::Health ) );
        // The value is 70, the parent's value at the start, not the 50 of its description.
        EXPECT_FLOAT_EQ( value, 70.0f );
        ASSERT_TRUE( system.getAttributeValue( &value, pChild, Armour ) );
        EXPECT_FLOAT_EQ( value, 3.0f );

        // Only the listed ones.
        const uint32_t listed[] = { Armour };
        ImpactId selective = InvalidImpactId;
        // The parent's health description started as a child of child, taking only Armour from it.
        ASSERT_TRUE( system.startChildImpactWithAttributes( &selective, 1u, 2u, 3u, &parentBuilder.description,
                                                            child, false, listed, 1u ) );
        const Impact* pSelective = system.getConstImpact( selective );
        EXPECT_EQ( pSelective->attributeCount, 3u );  // its own health tree and the listed armour
    }

    TEST_F( AttributeFixture, AddingAttributesKeepsTheIdStatesAndValues )
    {
        ImpactBuilder builder;
        builder.addNode( 0u, TestNode_Register );
        builder.setAttributes( &health.description, 1u );
        const ImpactId id = start( builder.finish( 1u, "grows", false ) );
        Impact* pImpact = system.getImpact( id );
        ASSERT_TRUE( system.setAttributeValue( pImpact, test::Health, 80.0f ) );
        // Fills the Register node's 16 state bytes so the test can check they survive the rebuild.
        std::memset( pImpact->getNodeState( 1u ), 0x42, 16u );
        const uint64_t blocksBefore = system.heap.getCounter( LockedTlsfAllocatorCounter_LiveAllocations );

        const AttributeDescription added[] = { armour.description, health.description };
        // health is already present, so only armour is new.
        ASSERT_TRUE( system.addAttributesToImpact( id, added, 2u ) );
        Impact* pRebuilt = system.getImpact( id );
        ASSERT_NE( pRebuilt, nullptr );
        // The rebuilt impact keeps its id, and so keeps the id's slot and serial.
        EXPECT_EQ( pRebuilt->id, id );
        EXPECT_EQ( pRebuilt->attributeCount, 3u );  // health (with max) once, armour added
        float value = 0.0f;
        ASSERT_TRUE( system.getAttributeValue( &value, pRebuilt, test::Health ) );
        EXPECT_FLOAT_EQ( value, 80.0f );
        ASSERT_TRUE( system.getAttributeValue( &value, pRebuilt, Armour ) );
        EXPECT_FLOAT_EQ( value, 3.0f );
        // The node state was carried over unchanged into the rebuilt block.
        EXPECT_EQ( static_cast< uint8_t* >( pRebuilt->getNodeState( 1u ) )[ 15 ], 0x42u );
        // One block, one live impact, one registration; the slot the rebuild borrowed is free again.
        EXPECT_EQ( system.heap.getCounter( LockedTlsfAllocatorCounter_LiveAllocations ), blocksBefore );
        EXPECT_EQ( system.countLiveImpacts( nullptr ), 1u );
        EXPECT_EQ( log.registrations.size(), 1u );
        // Slot 0 is still held by id, and the slot the rebuild used is free again, so the next
        // start takes slot 1.
        EXPECT_EQ( start( &builder.description ) & 0x1fffu, 1u );
        // An invalid id is refused.
        EXPECT_FALSE( system.addAttributesToImpact( InvalidImpactId, added, 1u ) );
    }
}  // namespace quor
