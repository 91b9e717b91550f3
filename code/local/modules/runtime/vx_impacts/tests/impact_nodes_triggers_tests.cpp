/*
 * Tests the trigger impact nodes: event counting, gameplay, hit, collision, input condition,
 * movement, sequence playback, mining, inventory, pickup, crafting and travel. A record node,
 * registered next to the server node types, copies every input it receives into the fixture's runs
 * vector, so tests read how often the children ran and with what. The fixture connects an impact
 * system to a real event system, a stack allocator and test providers. tick() dispatches events
 * before the impact pass, so state the trigger handlers set during dispatch is consumed in the
 * same tick. TearDown checks that no handler for the four bound event types outlives the impacts.
 */
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_types.h"
#include "vx_impacts/sources/global/impact_nodes_triggers.h"
#include "vx_impacts/sources/global/impact_stack_allocator.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/voxel_index.h"
#include "player_control/sources/global/inventory.h"
#include "math/sources/global/vector3_ops.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace quor::trigger_node_tests
{
    namespace
    {
        using impactsystem::ImpactId;
        using impactsystem::InvalidImpactId;

        // The existing comment marks Owner as a player; later the gameplay filter test passes its
        // events from 0, 1 and 2 but not from Target.
        constexpr EntityId Owner = 1u;  // a player
        constexpr EntityId Target = 7u;
        // Passed to every startImpact as the spawner; the hit events use it as their source.
        constexpr EntityId Spawner = 9u;
        // Seconds per tick given to the context, one thirtieth of a second.
        constexpr float Tick = 1.0f / 30.0f;

        // What one run of the recording node received.
        struct RecordedRun
        {
            // The data kind of the input: a signature CRC, or ImpactDataKind_None for empty input.
            uint32_t kind;
            uint64_t count;
            std::vector< uint32_t > gameplayTypes;
            std::vector< ImpactPosition > positions;
            std::vector< EntityInteractionData > interactions;
            std::vector< VoxelSelection > voxels;
        };
        // handleRecord is a plain function with no user pointer, so it reaches the current
        // fixture's vector through this pointer set in SetUp.
        std::vector< RecordedRun >* s_pRuns = nullptr;

        void handleRecord( Impact*, ImpactContext*, uint32_t, const ImpactDataArray& input )
        {
            // Kind and count are always recorded; elements of other kinds are not copied, only
            // counted.
            RecordedRun run{ input.elementType, input.count, {}, {}, {}, {} };
            for( uint64_t i = 0u; i < input.count; ++i )
            {
                if( input.elementType == GameplayEventData::SignatureCrc )
                {
                    run.gameplayTypes.push_back( static_cast< const GameplayEventData* >( input.pElements )[ i ].type );
                }
                else if( input.elementType == ImpactPosition::SignatureCrc )
                {
                    run.positions.push_back( static_cast< const ImpactPosition* >( input.pElements )[ i ] );
                }
                else if( input.elementType == EntityInteractionData::SignatureCrc )
                {
                    run.interactions.push_back( static_cast< const EntityInteractionData* >( input.pElements )[ i ] );
                }
                else if( input.elementType == VoxelSelection::SignatureCrc )
                {
                    run.voxels.push_back( static_cast< const VoxelSelection* >( input.pElements )[ i ] );
                }
            }
            s_pRuns->push_back( run );
        }
        // One variant accepting any data kind, so the record node runs with whatever array its
        // parent hands it.
        const ImpactNodeHandlerVariant s_recordVariants[] = { { ImpactDataKind_Any, &handleRecord } };
        constexpr uint32_t RecordNode = 0x7e572001u;
        // Filled in by registerType in SetUp; -1 until then.
        ImpactNodeTypeSlot s_recordSlot = -1;

        class TestPositions final : public PositionProvider
        {
          public:
            // An unknown id returns false and leaves both outputs alone. The orientation is always
            // (0, 1, 0, 0), a half turn about y, which the collision test reads back as y = 1.
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t ) override
            {
                const auto found = positions.find( id );
                if( found == positions.end() )
                {
                    return false;
                }
                *pPosition = found->second;
                if( pOrientation != nullptr )
                {
                    *pOrientation = Quaternion{ 0.0f, 1.0f, 0.0f, 0.0f };
                }
                return true;
            }
            std::map< EntityId, Vector3 > positions;
        };

        // One registry of two items (ids 0x100 and 0x101, indices 0 and 1) and one inventory per entity.
        class TestItemsAndInventories final : public ItemRegistryAccessor, public InventoryAccessor
        {
          public:
            // Item ids 0x100 and 0x101 sit at indices 0 and 1, so item stacks holding index 1 are
            // item 0x101.
            TestItemsAndInventories()
            {
                items.resize( 2u );
                items[ 0 ].itemId = 0x100u;
                items[ 1 ].itemId = 0x101u;
            }
            uint32_t getItemCount() override { return uint32_t( items.size() ); }
            // An index past the end gives a null item and id 0.
            uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
            {
                *ppItem = itemIndex < items.size() ? &items[ itemIndex ] : nullptr;
                return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
            }
            // Linear search over the registry. A miss leaves InvalidItemIndex and null; with
            // duplicate ids the last one would win.
            void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
            {
                *pItemIndex = InvalidItemIndex;
                *ppItem = nullptr;
                for( uint16_t index = 0u; index < items.size(); ++index )
                {
                    if( items[ index ].itemId == itemId )
                    {
                        *pItemIndex = index;
                        *ppItem = &items[ index ];
                    }
                }
            }
            // The mutable overloads never find anything; the triggers tested here use the const
            // ones.
            uint32_t getItemByIndex( ServerItemInfo**, uint16_t ) override { return 0u; }
            void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t ) override
            {
                *pItemIndex = InvalidItemIndex;
                *ppItem = nullptr;
            }
            // Inventories are keyed by entity. An entity without an entry gets null, which the
            // inventory test uses to fail an impact.
            const Inventory* findInventory( EntityId id ) const override
            {
                const auto found = inventories.find( id );
                return found != inventories.end() ? &found->second : nullptr;
            }
            Inventory* findInventory( EntityId id ) override
            {
                const auto found = inventories.find( id );
                return found != inventories.end() ? &found->second : nullptr;
            }

            std::vector< ServerItemInfo > items;
            std::map< EntityId, Inventory > inventories;
        };

        // The node's configuration bytes after its 12-byte header, where the record's own layout puts them (the
        // builder starts every record on 16 bytes, so the record keeps its alignment).
        template< typename Config >
        uint16_t addConfigNode( ImpactBuilder* pBuilder, uint16_t parent, const Config& config )
        {
            // Each Config begins with an ImpactBaseNode header, so only the bytes after it are
            // handed to the builder.
            constexpr uint32_t headerEnd = uint32_t( sizeof( ImpactBaseNode ) );
            static_assert( alignof( Config ) <= 16u );
            return pBuilder->addNode( parent, Config::SignatureCrc,
                                      reinterpret_cast< const uint8_t* >( &config ) + headerEnd,
                                      uint32_t( sizeof( Config ) - headerEnd ), 4u );
        }

        template< typename Config >
        Config makeConfig()
        {
            // Zeroing the whole object sets every field a test leaves alone to zero, false or an
            // empty array, padding included.
            Config config;
            std::memset( static_cast< void* >( &config ), 0, sizeof( config ) );
            return config;
        }

        // Filter records back to back, as a configuration's filter array holds them.
        struct FilterList
        {
            std::vector< uint8_t > data;
            std::vector< uint32_t > offsets;

            template< typename Filter >
            void add( Filter filter )
            {
                // The filter's type is stamped here, so callers pass 0 for it.
                filter.typeCrc = Filter::SignatureCrc;
                // Each record's start within data, in the order filters were added.
                offsets.push_back( uint32_t( data.size() ) );
                const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( &filter );
                data.insert( data.end(), pBytes, pBytes + sizeof( filter ) );
            }
            // The view points into both vectors. The FilterList must outlive impacts built from
            // it, and adding after view() may move the data and leave the view dangling.
            ImpactFilterArray view()
            {
                ImpactFilterArray array;
                array.data = { data.data(), uint32_t( data.size() ) };
                array.offsets = { offsets.data(), uint32_t( offsets.size() ) };
                return array;
            }
        };

        struct TriggerFixture : ::testing::Test
        {
            test::RecordingAllocator allocator;
            test::EventSystemFixture events;
            NodeTypeRegistry registry;
            ImpactStackAllocator stack;
            TestPositions positions;
            ImpactContext context;
            ImpactSystem system;
            std::vector< RecordedRun > runs;

            // runs is hooked up first so the record handler has a target. Event types and server
            // node types are registered before the record type. The context is filled before
            // system.create takes its pointer.
            void SetUp() override
            {
                s_pRuns = &runs;
                ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
                ASSERT_TRUE( registry.create( &allocator ) );
                ASSERT_TRUE( registerServerNodeTypes( &registry ) );
                registry.registerType( &s_recordSlot, 1u, nullptr, nullptr, s_recordVariants, 1u, RecordNode,
                                       "Record" );
                // A 64 KiB stack with 16-byte alignment for the nodes' per-run scratch; the
                // sequence test shows the play node fails its impact without one.
                ASSERT_TRUE( stack.create( &allocator, 0x10000u, 16u, "ImpactStackAllocator" ) );
                context.pRegistry = &registry;
                context.pEventSystem = &events.system;
                context.pStackAllocator = &stack;
                context.pPositionProvider = &positions;
                context.secondsPerTick = Tick;
                ASSERT_TRUE( system.create( &allocator, ImpactSystem::DefaultMemorySize, &context, &registry ) );
            }
            void TearDown() override
            {
                // The system is destroyed first so its impacts unbind their event handlers before
                // the listener counts are checked. Stack and registry go after it, since it used
                // both.
                system.destroy();
                stack.destroy( &allocator );
                registry.destroy();
                // Every handler the triggers bound left with their impacts.
                for( const uint32_t type : { GameplayEventData::SignatureCrc, HitEffectEventData::SignatureCrc,
                                             ContactEventData::SignatureCrc, MiningEventData::SignatureCrc } )
                {
                    // A listener left on any of these types would mean a trigger kept its handler
                    // after its impact was gone.
                    EXPECT_EQ( events.system.findEventType( type )->listenerCount, 0u );
                }
            }

            ImpactId start( const ImpactDescription* pDescription )
            {
                ImpactId id = InvalidImpactId;
                // A failed start is flagged here and returns InvalidImpactId.
                EXPECT_TRUE( system.startImpact( &id, Owner, Target, Spawner, pDescription, InvalidImpactId,
                                                 0xffffffffu, nullptr, 0u ) );
                return id;
            }
            // One island tick as far as impacts go: dispatch, then the impact pass.
            void tick()
            {
                // Order matters: handlers must see this tick's events before the nodes read what
                // they recorded.
                events.system.dispatchEvents();
                system.update();
            }
            GameplayEventData gameplayEvent( uint32_t type, EntityId source = Owner )
            {
                GameplayEventData event = test::makeGameplayEvent( type );
                event.sourceEntityId = source;
                return event;
            }
        };

        // An arbitrary gameplay event type; Shout + 1 serves as a type that must not match.
        constexpr uint32_t Shout = 0x5e0u;
    }  // namespace

    TEST_F( TriggerFixture, TriggerOnEventFiresOnEveryNthEventAndTakesBackTheStepAfterAFiringWithoutCountOnProc )
    {
        const struct
        {
            int32_t triggerOnCount;
            bool countOnProc;
            std::vector< int > firing;  // the matching events (1 = first) on which the children run
        } cases[] = {
            { 3, true, { 3, 6, 9, 12 } },
            { 3, false, { 3, 7, 11 } },
            // A count below 1 is taken as 1 (it would be a modulo by zero).
            { 0, true, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
            { -2, false, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
        };
        for( const auto& c : cases )
        {
            SCOPED_TRACE( testing::Message() << "count " << c.triggerOnCount << " countOnProc " << c.countOnProc );
            auto config = makeConfig< TriggerOnEventImpactNodeConfig >();
            config.gameplayEvent = Shout;
            config.receiveGlobalEvents = true;
            config.triggerOnCount = c.triggerOnCount;
            config.countOnProc = c.countOnProc;
            ImpactBuilder builder;
            const uint16_t trigger = addConfigNode( &builder, 0u, config );
            builder.addNode( trigger, RecordNode );
            const ImpactId id = start( builder.finish( 1u, "onEvent", false ) );
            std::vector< int > firing;
            for( int event = 1; event <= 12; ++event )
            {
                runs.clear();
                ASSERT_TRUE( events.post( gameplayEvent( Shout ) ) );
                // Posted in the same tick, the other name must not move the count.
                ASSERT_TRUE( events.post( gameplayEvent( Shout + 1u ) ) );  // another name: not counted
                tick();
                if( !runs.empty() )
                {
                    EXPECT_EQ( runs.size(), 1u );
                    // An event trigger hands its children an empty input, not the event itself.
                    EXPECT_EQ( runs[ 0 ].kind, ImpactDataKind_None );
                    firing.push_back( event );
                }
            }
            EXPECT_EQ( firing, c.firing );
            system.stopImpact( id );
        }
    }

    TEST_F( TriggerFixture, TriggerOnEventListensOnlyToItsOwnerUnlessToldOtherwise )
    {
        for( const bool fromOthers : { false, true } )
        {
            auto config = makeConfig< TriggerOnEventImpactNodeConfig >();
            config.gameplayEvent = Shout;
            config.receiveGlobalEvents = true;
            config.receiveEventsFromOtherEntities = fromOthers;
            config.triggerOnCount = 1;
            ImpactBuilder builder;
            builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
            const ImpactId id = start( builder.finish( 1u, "onEvent", false ) );
            runs.clear();
            // With receiveEventsFromOtherEntities the target's event counts too, giving one run
            // per event; otherwise only the owner's event fires.
            ASSERT_TRUE( events.post( gameplayEvent( Shout, Target ) ) );
            ASSERT_TRUE( events.post( gameplayEvent( Shout, Owner ) ) );
            tick();
            EXPECT_EQ( runs.size(), fromOthers ? 2u : 1u );
            system.stopImpact( id );
        }
        // Neither source set: nothing is bound, the events of the island do not count.
        auto config = makeConfig< TriggerOnEventImpactNodeConfig >();
        config.gameplayEvent = Shout;
        config.triggerOnCount = 1;
        ImpactBuilder builder;
        builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
        start( builder.finish( 1u, "unbound", false ) );
        // The unstopped impact is left to TearDown's system.destroy.
        EXPECT_EQ( events.system.findEventType( GameplayEventData::SignatureCrc )->listenerCount, 0u );
        runs.clear();
        ASSERT_TRUE( events.post( gameplayEvent( Shout ) ) );
        tick();
        EXPECT_TRUE( runs.empty() );
    }

    TEST_F( TriggerFixture, TriggerOnEventOncePerUpdateAndReturnAfterExecutionFinishesTheImpact )
    {
        auto config = makeConfig< TriggerOnEventImpactNodeConfig >();
        config.gameplayEvent = Shout;
        config.receiveGlobalEvents = true;
        config.triggerOncePerUpdate = true;
        config.returnAfterExecution = true;
        config.triggerOnCount = 1;
        ImpactBuilder builder;
        builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
        const ImpactId id = start( builder.finish( 1u, "returning", false ) );
        // A tick without events leaves the impact running; returnAfterExecution only acts after a
        // firing.
        tick();
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Running ) );
        for( int i = 0; i < 3; ++i )
        {
            ASSERT_TRUE( events.post( gameplayEvent( Shout ) ) );
        }
        // Three matching events in one tick run the children once because of triggerOncePerUpdate.
        // The firing then finishes the impact with a user result of true.
        tick();
        EXPECT_EQ( runs.size(), 1u );
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Finished ) );
        bool result = false;
        EXPECT_TRUE( system.getImpactUserResult( &result, id ) );
        EXPECT_TRUE( result );
    }

    TEST_F( TriggerFixture, TriggerOnGameplayEventRunsOncePerMatchingEventOrOncePerUpdate )
    {
        FilterList filters;
        filters.add( IsPlayerGameplayEventFilter{ 0u, OnGameplayEventFilterEntitySelector_SourceId } );
        for( const bool oncePerUpdate : { false, true } )
        {
            auto config = makeConfig< TriggerOnGameplayEventImpactNodeConfig >();
            config.gameplayEvent = Shout;
            config.filters = filters.view();
            config.triggerOncePerUpdate = oncePerUpdate;
            ImpactBuilder builder;
            builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
            const ImpactId id = start( builder.finish( 1u, "gameplay", false ) );
            runs.clear();
            for( int i = 0; i < 3; ++i )
            {
                // Events from 0, 1 and 2 pass the player filter; the target's event and the other
                // name do not. That gives three runs, or one with triggerOncePerUpdate.
                ASSERT_TRUE( events.post( gameplayEvent( Shout, EntityId( i ) ) ) );
            }
            ASSERT_TRUE( events.post( gameplayEvent( Shout, Target ) ) );      // not a player
            ASSERT_TRUE( events.post( gameplayEvent( Shout + 1u, Owner ) ) );  // another name
            tick();
            EXPECT_EQ( runs.size(), oncePerUpdate ? 1u : 3u );
            // Counted events are used up.
            runs.clear();
            // A tick without new events runs nothing, so matches are not carried over once run.
            tick();
            EXPECT_TRUE( runs.empty() );
            system.stopImpact( id );
        }
    }

    // The flag follows the last hit event of the dispatch: a matching hit followed by another one does not fire.
    TEST_F( TriggerFixture, TriggerOnHitEffectTakesTheResultOfTheLastHitEvent )
    {
        FilterList filters;
        // Passes when the hit's target is the impact's own owner, so only hits on Owner can set
        // the flag.
        filters.add( MatchEntityFilter{ 0u, EntitySelector_Self, OnHitEffectFilterEntitySelector_TargetId } );
        auto config = makeConfig< TriggerOnHitEffectEventImpactNodeConfig >();
        config.filters = filters.view();
        ImpactBuilder builder;
        builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
        start( builder.finish( 1u, "hit", false ) );
        const auto hit = [ & ]( EntityId target ) {
            HitEffectEventData event = {};
            event.sourceId = Spawner;
            event.targetId = target;
            return event;
        };
        const struct
        {
            std::vector< EntityId > targets;
            bool fires;
        } cases[] = {
            { { Owner, Target }, false },
            { { Target, Owner }, true },
            { { Owner }, true },
            { { Target }, false },
        };
        for( const auto& c : cases )
        {
            runs.clear();
            for( const EntityId target : c.targets )
            {
                ASSERT_TRUE( events.post( hit( target ) ) );
            }
            tick();
            EXPECT_EQ( runs.size(), c.fires ? 1u : 0u ) << c.targets.size() << " hits, last " << c.targets.back();
        }
    }

    TEST_F( TriggerFixture, TriggerOnCollisionKeepsFourHitsAndTracesTheRestOnce )
    {
        test::TraceRecorder traces;
        auto config = makeConfig< TriggerOnCollisionImpactNodeConfig >();
        config.colliderMaskFilter = ColliderMask_CombatReceiver;
        config.outputType = TriggerOnCollisionOutputType_Position;
        ImpactBuilder builder;
        builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
        start( builder.finish( 1u, "collision", false ) );
        const auto contact = [ & ]( uint32_t a, uint32_t b, uint32_t isA, float x ) {
            ContactEventData event = {};
            event.contactPoint = makeVector( x, 2.0f, 3.0f );
            event.contactNormal = makeVector( 0.0f, 1.0f, 0.0f );
            // Collider A always has the combat receiver mask; isA gives collider B's mask, which
            // the colliderMaskFilter is tested against.
            event.colliderInfoA = ColliderInfo{ a, { ColliderMask_CombatReceiver, 0u } };
            event.colliderInfoB = ColliderInfo{ b, { isA, 0u } };
            return event;
        };
        // From the eight contacts, the first has no owner collider and the second's StaticMesh
        // mask is filtered out. The repeated contact with 21 is dropped as already kept. That
        // leaves 21, 22, 23 and 24 at x = 1 to 4, and 25 is the fifth, one too many.
        ASSERT_TRUE( events.post( contact( Target, Spawner, ColliderMask_CombatReceiver, 99.0f ) ) );  // no owner
        ASSERT_TRUE( events.post( contact( Owner, 20u, ColliderMask_StaticMesh, 98.0f ) ) );  // masked out
        ASSERT_TRUE( events.post( contact( Owner, 21u, ColliderMask_CombatReceiver, 1.0f ) ) );
        ASSERT_TRUE( events.post( contact( 22u, Owner, ColliderMask_CombatReceiver, 2.0f ) ) );  // owner as B
        ASSERT_TRUE( events.post( contact( Owner, 21u, ColliderMask_CombatReceiver, 97.0f ) ) );  // kept already
        ASSERT_TRUE( events.post( contact( Owner, 23u, ColliderMask_CombatReceiver, 3.0f ) ) );
        ASSERT_TRUE( events.post( contact( Owner, 24u, ColliderMask_CombatReceiver, 4.0f ) ) );
        ASSERT_TRUE( events.post( contact( Owner, 25u, ColliderMask_CombatReceiver, 5.0f ) ) );  // the fifth
        tick();
        // One child run per kept hit, each with one position, in the order they were posted.
        ASSERT_EQ( runs.size(), 4u );
        for( size_t i = 0u; i < runs.size(); ++i )
        {
            ASSERT_EQ( runs[ i ].positions.size(), 1u );
            EXPECT_EQ( runs[ i ].positions[ 0 ].position.x, float( i + 1u ) );
        }
        // The overflow is traced once per dispatch, not once per dropped contact.
        EXPECT_EQ( traces.count( "[OnCollisionEventNodeHandler::handleEvent] Too many hits to handle\n" ), 1u );
        // The list is empty after the run.
        runs.clear();
        tick();
        EXPECT_TRUE( runs.empty() );
    }

    TEST_F( TriggerFixture, TriggerOnCollisionHandsOutTargetsAndVoxels )
    {
        // Owner at (10, 20, 30) and entity 21 one unit further along x; the target output reads
        // these poses.
        positions.positions[ Owner ] = makeVector( 10.0f, 20.0f, 30.0f );
        positions.positions[ 21u ] = makeVector( 11.0f, 20.0f, 30.0f );
        for( const uint32_t output : { uint32_t( TriggerOnCollisionOutputType_Target ),
                                       uint32_t( TriggerOnCollisionOutputType_Voxel ) } )
        {
            auto config = makeConfig< TriggerOnCollisionImpactNodeConfig >();
            config.colliderMaskFilter = ColliderMask_All;
            config.outputType = output;
            ImpactBuilder builder;
            builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
            const ImpactId id = start( builder.finish( 1u, "collision", false ) );
            ContactEventData event = {};
            event.contactPoint = makeVector( 10.5f, 20.2f, 30.0f );
            event.contactNormal = makeVector( 1.0f, 0.0f, 0.0f );
            event.colliderInfoA = ColliderInfo{ Owner, { ColliderMask_CombatReceiver, 0u } };
            event.colliderInfoB = ColliderInfo{ 21u, { ColliderMask_CombatReceiver, 0u } };
            ASSERT_TRUE( events.post( event ) );
            // A collider without an entity gives no target.
            event.colliderInfoB = ColliderInfo{ 0xffffu, { ColliderMask_VoxelSolid, 0u } };
            ASSERT_TRUE( events.post( event ) );
            runs.clear();
            tick();
            if( output == TriggerOnCollisionOutputType_Target )
            {
                // Only the entity contact yields target data: the owner as source at the contact
                // point with the provider's turn, and 21 as target at its own pose.
                ASSERT_EQ( runs.size(), 1u );
                ASSERT_EQ( runs[ 0 ].interactions.size(), 1u );
                const EntityInteractionData& data = runs[ 0 ].interactions[ 0 ];
                EXPECT_EQ( data.source.id, Owner );
                EXPECT_EQ( data.source.position.x, 10.5f );  // the contact point
                EXPECT_EQ( data.source.orientation.y, 1.0f );
                EXPECT_EQ( data.target.id, 21u );
                EXPECT_EQ( data.target.position.x, 11.0f );
                EXPECT_EQ( data.contactPoint.y, 20.2f );
            }
            else
            {
                // Both contacts yield voxels, one run each. The contact point (10.5, 20.2, 30.0)
                // floors to (10, 20, 30), and one step along the normal (1, 0, 0) gives the
                // adjacent voxel (11, 20, 30).
                ASSERT_EQ( runs.size(), 2u );
                ASSERT_EQ( runs[ 0 ].voxels.size(), 1u );
                EXPECT_EQ( runs[ 0 ].voxels[ 0 ].zOrder, encodeVoxelMortonIndexInteger( 10u, 20u, 30u ) );
                EXPECT_EQ( runs[ 0 ].voxels[ 0 ].zOrderAdjacent, encodeVoxelMortonIndexInteger( 11u, 20u, 30u ) );
            }
            system.stopImpact( id );
        }
    }

    TEST_F( TriggerFixture, TriggerOnInputConditionLooksAtWhetherItsInputIsEmpty )
    {
        const EntityInteractionData element = {};
        const ImpactDataArray filled{ EntityInteractionData::SignatureCrc, &element, 1u };
        const ImpactDataArray empty{ ImpactDataKind_None, nullptr, 0u };
        const struct
        {
            uint32_t condition;
            bool firesEmpty;
            bool firesFilled;
        } cases[] = {
            { TriggerOnInputCondition_NoInput, true, false },
            { TriggerOnInputCondition_Input, false, true },
            { 7u, false, false },
        };
        for( const auto& c : cases )
        {
            auto config = makeConfig< TriggerOnInputConditionImpactNodeConfig >();
            config.condition = c.condition;
            ImpactBuilder builder;
            builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
            const ImpactDescription* pDescription = builder.finish( 1u, "input", true );
            for( const bool filledInput : { false, true } )
            {
                runs.clear();
                system.executeImpactOnce( Owner, Target, Spawner, pDescription, filledInput ? &filled : &empty,
                                          InvalidImpactId, 0xffffffffu, nullptr, 0u );
                // NoInput fires only on the empty array and Input only on the filled one.
                EXPECT_EQ( !runs.empty(), filledInput ? c.firesFilled : c.firesEmpty ) << c.condition;
                if( !runs.empty() )
                {
                    // Even a filled input is not passed on: the children receive an empty array.
                    EXPECT_EQ( runs[ 0 ].count, 0u );  // the children get an empty array
                }
            }
        }
    }

    // The configured distance is compared with the squared distance: 4.0 fires beyond 2 units.
    TEST_F( TriggerFixture, TriggerOnMovementFiresOnceTheEntityIsFartherThanTheRootOfTheDistance )
    {
        auto config = makeConfig< TriggerOnMovementImpactNodeConfig >();
        config.entitySelector = EntitySelector_Self;
        config.distance = 4.0f;
        ImpactBuilder builder;
        builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
        const ImpactDescription* pDescription = builder.finish( 1u, "movement", false );

        // Without a position the impact cannot be made.
        ImpactId refused = InvalidImpactId;
        // The movement trigger needs the owner's position at start, and the provider has none yet.
        EXPECT_FALSE( system.startImpact( &refused, Owner, Target, Spawner, pDescription, InvalidImpactId,
                                          0xffffffffu, nullptr, 0u ) );

        positions.positions[ Owner ] = makeVector( 5.0f, 5.0f, 5.0f );
        const ImpactId id = start( pDescription );
        // From the start x of 5, moving to 6.9 gives a squared distance of 3.61 < 4, no firing;
        // 7.1 gives 4.41, a firing. 7.5 fires again, so the reference point is not moved by a
        // firing; back at 5.0 nothing fires.
        for( const auto& [ x, fires ] : { std::pair{ 6.9f, false }, std::pair{ 7.1f, true }, std::pair{ 7.5f, true },
                                          std::pair{ 5.0f, false } } )
        {
            positions.positions[ Owner ] = makeVector( x, 5.0f, 5.0f );
            runs.clear();
            tick();
            EXPECT_EQ( runs.size(), fires ? 1u : 0u ) << x;
        }
        // Losing the owner's position during a run fails the impact instead of leaving it waiting.
        positions.positions.erase( Owner );
        tick();
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Failed ) );
    }

    // Loop pass 1 is the first loop, pass 3 the last; the impact finishes when pass 3 ends.
    TEST_F( TriggerFixture, PlaySequenceMarksItsFirstAndLastLoopsAndFinishesAfterTheLastPass )
    {
        // All four events share the same first field and differ in type and trigger behaviour.
        // Always fires each pass, the others depend on whether the pass is the first, the last or
        // one in between.
        const ImpactGameplaySequenceEvent sequenceEvents[] = {
            { { 30u, 0u, ImpactGameplaySequenceEvent::SignatureCrc }, 0xa1u, TriggerBehavior_Always },
            { { 30u, 0u, ImpactGameplaySequenceEvent::SignatureCrc }, 0xb1u, TriggerBehavior_InFirstLoop },
            { { 30u, 0u, ImpactGameplaySequenceEvent::SignatureCrc }, 0xc1u, TriggerBehavior_InLastLoop },
            { { 30u, 0u, ImpactGameplaySequenceEvent::SignatureCrc }, 0xd1u, TriggerBehavior_NotInFirstOrLastLoop },
        };
        const SequenceEvent* pointers[] = { &sequenceEvents[ 0 ], &sequenceEvents[ 1 ], &sequenceEvents[ 2 ],
                                            &sequenceEvents[ 3 ] };
        auto config = makeConfig< PlaySequenceImpactNodeConfig >();
        config.sequenceData.events = { pointers, 4u };
        config.sequenceData.length = 60u;
        config.loopType = LoopType_Loop;
        config.loopCount = 3u;
        ImpactBuilder builder;
        const uint16_t play = addConfigNode( &builder, 0u, config );
        builder.addNode( play, RecordNode );
        // The sequence's events reach a TriggerOnEvent below it as its input.
        auto counter = makeConfig< TriggerOnEventImpactNodeConfig >();
        counter.gameplayEvent = 0xa1u;
        counter.triggerOnCount = 2;
        counter.countOnProc = true;
        const uint16_t counting = addConfigNode( &builder, play, counter );
        builder.addNode( counting, RecordNode );
        const ImpactId id = start( builder.finish( 1u, "sequence", false ) );

        std::vector< std::vector< uint32_t > > handedOut;
        int counterFired = 0;
        int ticks = 0;
        // The tick cap ends the loop if the sequence never finishes, so a broken sequence fails
        // the test instead of hanging.
        while( system.getImpactState( id ) == int32_t( ImpactExecutionState_Running ) && ticks < 200 )
        {
            runs.clear();
            tick();
            ++ticks;
            // Every run hands the sequence's array to the recorder, empty or not.
            ASSERT_GE( runs.size(), 1u );
            EXPECT_EQ( runs[ 0 ].kind, GameplayEventData::SignatureCrc );
            if( !runs[ 0 ].gameplayTypes.empty() )
            {
                handedOut.push_back( runs[ 0 ].gameplayTypes );
            }
            // Runs after the first come from the counter's record child.
            counterFired += int( runs.size() ) - 1;
        }
        // Pass 1 hands out Always and InFirstLoop, pass 2 Always and NotInFirstOrLastLoop, pass 3
        // Always and InLastLoop.
        EXPECT_EQ( handedOut, ( std::vector< std::vector< uint32_t > >{ { 0xa1u, 0xb1u }, { 0xa1u, 0xd1u },
                                                                          { 0xa1u, 0xc1u } } ) );
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Finished ) );
        // Three passes of 30 ticks, finished by the step past the last frame.
        EXPECT_GE( ticks, 90 );
        EXPECT_LE( ticks, 92 );
        EXPECT_EQ( counterFired, 1 );  // the second of the three 0xa1 events
    }

    TEST_F( TriggerFixture, PlaySequenceWithoutAStackAllocatorFailsItsImpact )
    {
        auto config = makeConfig< PlaySequenceImpactNodeConfig >();
        config.loopType = LoopType_LoopIndefinitely;
        ImpactBuilder builder;
        builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
        const ImpactId id = start( builder.finish( 1u, "sequence", false ) );
        // The allocator is removed after a successful start, so the failure happens on the first
        // run, before any child runs.
        context.pStackAllocator = nullptr;
        tick();
        EXPECT_TRUE( runs.empty() );
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Failed ) );
    }

    TEST_F( TriggerFixture, TriggerOnMiningEventCountsOnlyMinedAndDestroyedResults )
    {
        FilterList filters;
        // Both filters must pass: the miner is the owner and the block type is 5.
        filters.add( MinerMiningEventFilter{ 0u, EntitySelector_Self } );
        filters.add( MatchBlockTypeMiningEventFilter{ 0u, 5u } );
        auto config = makeConfig< TriggerOnMiningEventImpactNodeConfig >();
        config.filters = filters.view();
        ImpactBuilder builder;
        builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
        start( builder.finish( 1u, "mining", false ) );
        const struct
        {
            uint32_t result;
            EntityId miner;
            uint8_t block;
            bool fires;
        } cases[] = {
            { 3u, Owner, 5u, true },  { 4u, Owner, 5u, true },  { 2u, Owner, 5u, false },
            { 3u, Target, 5u, false }, { 3u, Owner, 6u, false },
        };
        for( const auto& c : cases )
        {
            MiningEventData event = {};
            event.entityId = c.miner;
            event.result = c.result;
            event.minedVoxelType = c.block;
            ASSERT_TRUE( events.post( event ) );
            runs.clear();
            tick();
            EXPECT_EQ( runs.size(), c.fires ? 1u : 0u ) << c.result << " " << c.miner << " " << int( c.block );
        }
    }

    // A filter record cut short by its array fails instead of being read past the array's end.
    TEST_F( TriggerFixture, AFilterRecordOutsideItsArrayFails )
    {
        FilterList filters;
        filters.add( MinerMiningEventFilter{ 0u, EntitySelector_Self } );
        // The record still starts at offset 0, but the data now ends after 6 bytes, inside it.
        // Checking it against the array's end fails the filter, so the matching event runs
        // nothing.
        filters.data.resize( 6u );
        auto config = makeConfig< TriggerOnMiningEventImpactNodeConfig >();
        config.filters = filters.view();
        ImpactBuilder builder;
        builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
        start( builder.finish( 1u, "mining", false ) );
        MiningEventData event = {};
        event.entityId = Owner;
        event.result = 3u;
        ASSERT_TRUE( events.post( event ) );
        tick();
        EXPECT_TRUE( runs.empty() );
    }
    TEST_F( TriggerFixture, TriggerOnItemInInventoryCountsTheItemInTheChosenSlots )
    {
        TestItemsAndInventories services;
        context.pItemRegistryAccessor = &services;
        context.pInventoryAccessor = &services;
        // Backpack slots 0-3, action bar 4-5.
        ItemStack slots[ 6 ] = { makeItemStack( 1u, 2u ), makeItemStack( 0u, 5u ), makeItemStack( 1u, 1u ),
                                 makeItemStack( InvalidItemIndex, 0u ), makeItemStack( 1u, 4u ),
                                 makeItemStack( 0u, 1u ) };
        Inventory inventory{};
        inventory.pSlots = slots;
        inventory.slotCount = 6u;
        inventory.backpackSize = 4u;
        inventory.actionBarSize = 2u;
        services.inventories[ Target ] = inventory;
        const struct
        {
            uint32_t range;
            uint32_t count;
            bool fires;
        } cases[] = {
            { InventoryRange_Inventory, 7u, true },  { InventoryRange_Inventory, 8u, false },
            { InventoryRange_Backpack, 3u, true },   { InventoryRange_Backpack, 4u, false },
            { InventoryRange_Actionbar, 4u, true },  { InventoryRange_Actionbar, 5u, false },
        };
        for( const auto& c : cases )
        {
            auto config = makeConfig< TriggerOnItemInInventoryNodeConfig >();
            config.itemId = 0x101u;
            config.count = c.count;
            config.entitySelector = EntitySelector_TargetId;
            config.inventoryRange = c.range;
            ImpactBuilder builder;
            builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
            runs.clear();
            system.executeImpactOnce( Owner, Target, Spawner, builder.finish( 1u, "inventory", true ), nullptr,
                                      InvalidImpactId, 0xffffffffu, nullptr, 0u );
            EXPECT_EQ( runs.size(), c.fires ? 1u : 0u ) << c.range << " " << c.count;
        }
        // An unknown item or an entity without an inventory fails the impact.
        for( const auto& [ itemId, selector ] : { std::pair{ 0x999u, uint32_t( EntitySelector_TargetId ) },
                                                  std::pair{ 0x101u, uint32_t( EntitySelector_Self ) } } )
        {
            auto config = makeConfig< TriggerOnItemInInventoryNodeConfig >();
            config.itemId = itemId;
            config.entitySelector = selector;
            ImpactBuilder builder;
            builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
            const ImpactId id = start( builder.finish( 1u, "inventory", false ) );
            tick();
            EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Failed ) );
        }
    }

    TEST_F( TriggerFixture, TriggerOnItemPickupEventKnowsItsItemAndWhoPicksItUp )
    {
        TestItemsAndInventories services;
        context.pItemRegistryAccessor = &services;
        auto config = makeConfig< TriggerOnItemPickupEventImpactNodeConfig >();
        config.itemId = 0x999u;
        config.pickedUpBy = EntitySelector_Self;
        ImpactBuilder unknown;
        unknown.addNode( addConfigNode( &unknown, 0u, config ), RecordNode );
        ImpactId refused = InvalidImpactId;
        // An item id the registry does not know refuses the impact at start.
        EXPECT_FALSE( system.startImpact( &refused, Owner, Target, Spawner, unknown.finish( 1u, "pickup", false ),
                                          InvalidImpactId, 0xffffffffu, nullptr, 0u ) );

        config.itemId = 0x101u;
        ImpactBuilder builder;
        builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
        start( builder.finish( 1u, "pickup", false ) );
        const auto pickup = [ & ]( EntityId by, uint16_t item ) {
            PickupLootEventData event = {};
            event.entityId = by;
            event.itemStack = makeItemStack( item, 1u );
            return event;
        };
        const struct
        {
            std::vector< PickupLootEventData > events;
            bool fires;
        } cases[] = {
            { { pickup( Owner, 1u ) }, true },
            { { pickup( Target, 1u ) }, false },
            { { pickup( Owner, 0u ) }, false },
            // Other events leave a set flag alone.
            { { pickup( Owner, 1u ), pickup( Target, 1u ) }, true },
        };
        for( const auto& c : cases )
        {
            for( const PickupLootEventData& event : c.events )
            {
                ASSERT_TRUE( events.post( event ) );
            }
            runs.clear();
            tick();
            EXPECT_EQ( runs.size(), c.fires ? 1u : 0u );
        }
    }

    TEST_F( TriggerFixture, TriggerOnStartCraftingItemRunsOncePerCraftingStartByItsCrafter )
    {
        auto config = makeConfig< TriggerOnStartCraftItemNodeConfig >();
        config.itemId = 0x101u;
        config.checkCrafter = true;
        // With checkCrafter the crafter must be the entity chosen by impactEntity, here the
        // target.
        config.impactEntity = EntitySelector_TargetId;
        ImpactBuilder builder;
        builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
        start( builder.finish( 1u, "crafting", false ) );
        const auto started = [ & ]( EntityId crafter, uint32_t item ) {
            StartCraftingItemEventData event = {};
            event.crafterId = crafter;
            event.itemId = item;
            return event;
        };
        const struct
        {
            std::vector< StartCraftingItemEventData > events;
            bool fires;
        } cases[] = {
            { { started( Target, 0x101u ) }, true },
            // Cleared after running: no new start, no run.
            { {}, false },
            { { started( Owner, 0x101u ) }, false },
            { { started( Target, 0x100u ) }, false },
            // Two starts in one tick still run the children once.
            { { started( Target, 0x101u ), started( Target, 0x101u ) }, true },
            { {}, false },
        };
        for( const auto& c : cases )
        {
            for( const StartCraftingItemEventData& event : c.events )
            {
                ASSERT_TRUE( events.post( event ) );
            }
            runs.clear();
            tick();
            EXPECT_EQ( runs.size(), c.fires ? 1u : 0u );
        }
    }

    TEST_F( TriggerFixture, TriggerTravelActionPostsTheTravelOfItsOwner )
    {
        test::RecordingHandler travels( { TravelEventData::SignatureCrc } );
        events.system.addHandler( &travels );
        auto config = makeConfig< TriggerTravelActionImpactNodeConfig >();
        config.travelActionEventData.planetId = 2u;
        config.travelActionEventData.islandId = 5u;
        config.travelActionEventData.triggeredPlayerId = 3u;
        ImpactBuilder builder;
        builder.addNode( addConfigNode( &builder, 0u, config ), RecordNode );
        // The element is empty; the test only checks that it reaches the children unchanged.
        const EntityInteractionData element = {};
        const ImpactDataArray input{ EntityInteractionData::SignatureCrc, &element, 1u };
        system.executeImpactOnce( Owner, Target, Spawner, builder.finish( 1u, "travel", true ), &input,
                                  InvalidImpactId, 0xffffffffu, nullptr, 0u );
        ASSERT_EQ( runs.size(), 1u );
        // The children run with the node's own input, and the travel is posted as a separate
        // event.
        EXPECT_EQ( runs[ 0 ].kind, EntityInteractionData::SignatureCrc );  // the node's own input
        events.system.dispatchEvents();
        ASSERT_EQ( travels.received.size(), 1u );
        EXPECT_STREQ( travels.received[ 0 ]->pSourceName, "trigger_travel_action_impact_node" );
        const auto* pTravel = static_cast< const TravelEventData* >( travels.received[ 0 ]->pData );
        EXPECT_EQ( pTravel->planetId, 2u );
        EXPECT_EQ( pTravel->islandId, 5u );
        // The configured player id 3 is replaced by the impact's owner; planet and island come
        // from the config as given.
        EXPECT_EQ( pTravel->triggeredPlayerId, Owner );
        // The handler is removed before the fixture's event system is torn down.
        events.system.removeListener( &travels );
    }
}  // namespace quor::trigger_node_tests
