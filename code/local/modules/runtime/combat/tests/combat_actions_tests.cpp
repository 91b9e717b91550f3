/*
 * Exercises the combat action pool against a real impact system and then checks the catch-up time,
 * the window query and the damage school lookups. The fixture registers one node type whose
 * handler only runs its children and builds a kept description and a one-shot description from it.
 * It then creates the pool over a recording allocator and a position provider that knows only
 * entity 7. Tests drive the pool with update calls of one tick each and rising time indices, and
 * call impacts.update between them where an impact must run.
 */
#include "combat/sources/global/combat_actions.h"
#include "combat/sources/global/damage_schools.h"

#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;

        // One island tick. The sequences here run at 60 frames per second, which the one-second,
        // 60-frame length check below bears out, so each tick covers two frames: tick 0 covers
        // frames 0 to 2, tick 1 covers frames 2 to 4.
        constexpr float Tick = 1.0f / 30.0f;
        constexpr uint32_t TestNode_Keep = 0x7e5c0001u;
        // Starts at -1 and is handed to registerType by address together with TestNode_Keep.
        ImpactNodeTypeSlot s_keepSlot = -1;

        // Does nothing but run the node's children. Whether an impact built from this node ends by
        // itself therefore rests only on the flag its description was finished with.
        void handleKeep( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
        const ImpactNodeHandlerVariant s_keepVariants[] = { { ImpactDataKind_Any, &handleKeep } };

        // Answers the position of entity 7 at any time key, and records the keys asked.
        class TargetPositions final : public PositionProvider
        {
          public:
            // Records the key before checking the id, so lookups of unknown entities are recorded
            // too. Putting the key into z lets a test read back which tick's position was stored.
            bool getEntityTransform( Vector3* pPosition, Quaternion*, EntityId id, uint32_t historyKey ) override
            {
                keys.push_back( historyKey );
                if( id != 7u )
                {
                    return false;
                }
                *pPosition = Vector3{ 1.0f, 2.0f, float( historyKey ), 0.0f };
                return true;
            }
            std::vector< uint32_t > keys;
        };

        // A description that keeps running until stopped, and a one-shot one that finishes on its first run.
        struct Descriptions
        {
            // Start events point at keepResource and onceResource, so these must outlive every
            // config a test builds.
            ImpactBuilder keep;
            ImpactBuilder once;
            ImpactDescriptionGenericResource keepResource;
            ImpactDescriptionGenericResource onceResource;
        };

        struct CombatFixture : ::testing::Test
        {
            test::RecordingAllocator allocator;
            NodeTypeRegistry registry;
            ImpactContext context;
            ImpactSystem impacts;
            TargetPositions positions;
            CombatActions pool;
            std::unique_ptr< Descriptions > pDescriptions = std::make_unique< Descriptions >();

            // Order matters here. The node type is registered before the impact system is created
            // over the registry. The descriptions are finished before any event can refer to them.
            // The pool comes last because it takes the impact system and the position provider.
            void SetUp() override
            {
                ASSERT_TRUE( registry.create( &allocator ) );
                registry.registerBaseNode();
                registry.registerType( &s_keepSlot, 1u, nullptr, nullptr, s_keepVariants, 1u, TestNode_Keep, "Keep" );
                context.pRegistry = &registry;
                ASSERT_TRUE( impacts.create( &allocator, ImpactSystem::DefaultMemorySize, &context, &registry ) );
                pDescriptions->keep.addNode( 0u, TestNode_Keep );
                pDescriptions->keepResource.pData = pDescriptions->keep.finish( 0x1001u, "keep", false );
                pDescriptions->once.addNode( 0u, TestNode_Keep );
                pDescriptions->onceResource.pData = pDescriptions->once.finish( 0x1002u, "once", true );
                ASSERT_TRUE( pool.create( &allocator, &impacts, &positions ) );
            }
            // The pool goes first so that no action outlives the impact system it refers to.
            // Destroying the pool does not stop impacts, and the impact system's own teardown
            // releases them.
            void TearDown() override
            {
                pool.destroy();
                impacts.destroy();
                registry.destroy();
            }

            // The signature value in type marks the event as a start-impact event. keep picks the
            // description that runs until stopped, otherwise the one-shot one.
            StartImpactSequenceEvent startEvent( SequenceTime frame, bool keep )
            {
                StartImpactSequenceEvent event = {};
                event.time = frame;
                event.type = StartImpactSequenceEvent::SignatureCrc;
                event.impactHandle.pResource = keep ? &pDescriptions->keepResource : &pDescriptions->onceResource;
                return event;
            }

            // The owner is always entity 3. The default target 7 is the one entity the position
            // provider answers for. EXPECT rather than ASSERT lets a failing add return
            // NoCombatAction and the test go on.
            CombatActionHandle add( const CombatActionConfig* pConfig, uint32_t start = 0u, EntityId target = 7u,
                                    void* pData = nullptr, uint64_t size = 0u )
            {
                CombatActionHandle handle = NoCombatAction;
                EXPECT_TRUE( pool.addCombatAction( &handle, 3u, target, pConfig, 0xffffffffu, start, pData, size ) );
                return handle;
            }
        };

        // A config over events that live as long as it does.
        struct TestConfig
        {
            std::vector< StartImpactSequenceEvent > starts;
            StoreTargetPositionSequenceEvent store = {};
            std::vector< const SequenceEvent* > pointers;
            CombatActionConfig config = {};

            TestConfig( const char* pName, SequenceTime length, std::vector< StartImpactSequenceEvent > events,
                        int32_t storeFrame = -1 )
                : starts( std::move( events ) )
            {
                for( const StartImpactSequenceEvent& event : starts )
                {
                    pointers.push_back( &event );
                }
                if( storeFrame >= 0 )
                {
                    store.time = SequenceTime( storeFrame );
                    store.type = StoreTargetPositionSequenceEvent::SignatureCrc;
                    pointers.push_back( &store );
                }
                config.sequenceData.events = { pointers.data(), uint32_t( pointers.size() ) };
                config.sequenceData.length = length;
                config.name = pName;
            }
        };
    }  // namespace

    // In a fresh pool each slot's serial is 0, so the first 255 handles equal their slot indices 0
    // to 254. The two arrays are the last two allocations the fixture makes, the pool being
    // created last.
    TEST_F( CombatFixture, AFreshPoolHandsOutSlotIndicesAndRefusesThe256thAction )
    {
        TestConfig quiet( "quiet", 60u, {} );
        const auto& allocations = allocator.allocations;
        ASSERT_EQ( allocations.size() >= 2u, true );
        EXPECT_EQ( allocations[ allocations.size() - 2u ].name, "CombatActions" );
        EXPECT_EQ( allocations.back().name, "CombatActions" );
        EXPECT_EQ( allocations.back().alignment, 16u );
        for( uint32_t i = 0u; i < CombatActionCapacity; ++i )
        {
            ASSERT_EQ( add( &quiet.config ), i );
        }
        // The odd starting value shows that a refused add leaves the out handle untouched.
        CombatActionHandle handle = 0x12345u;
        EXPECT_FALSE( pool.addCombatAction( &handle, 3u, 7u, &quiet.config, 0u, 0u, nullptr, 0u ) );
        EXPECT_EQ( handle, 0x12345u );
        EXPECT_TRUE( pool.isRunning( 254u ) );
    }

    TEST_F( CombatFixture, AReleasedSlotsOldHandleIsNeitherRunningNorRemovable )
    {
        TestConfig quiet( "quiet", 60u, {} );
        // Slot 0 with serial 0 gives handle 0.
        const CombatActionHandle first = add( &quiet.config );
        ASSERT_EQ( first, 0u );
        pool.remove( first );
        EXPECT_FALSE( pool.isRunning( first ) );
        // The slot's stored serial is now 1: 0x100 names the free slot and must not read as running.
        EXPECT_FALSE( pool.isRunning( CombatActionHandleReleasedFirst ) );
        // The released slot sits at the head of the free list, so slot 0 comes back. Its handle
        // carries serial 2, past the 1 that the release stored.
        const CombatActionHandle second = add( &quiet.config );
        EXPECT_EQ( second, 0x200u );
        // Removing with the stale handle must leave the new action in the same slot running.
        pool.remove( first );
        EXPECT_TRUE( pool.isRunning( second ) );
        EXPECT_FALSE( pool.isRunning( first ) );
        // None of these names a running action. 0xffffff05 lies above NoCombatAction, and 0x2ff
        // names slot 255, beyond the 255 slots 0 to 254.
        for( const CombatActionHandle none : { NoCombatAction, 0xffffffffu, 0xffffff05u, 0x2ffu } )
        {
            EXPECT_FALSE( pool.isRunning( none ) ) << none;
            pool.remove( none );
        }
        EXPECT_TRUE( pool.isRunning( second ) );
    }

    TEST( CombatCatchUp, CountsWholeMillisecondsPerTick )
    {
        struct Case
        {
            uint32_t current;
            uint32_t start;
            float expected;
        };
        // Ticks are turned into whole milliseconds before seconds, so 30 ticks give 990 ms, not
        // 1000. A current index of 0xffffffff is the pool's value before its first update.
        const Case cases[] = {
            { 100u, 97u, 0.099f },   // 3 x 33 ms
            { 100u, 70u, 0.99f },    // 30 ticks are 990 ms, not a second
            { 100u, 100u, 0.0f },    // not before the current index
            { 100u, 101u, 0.0f },
            { 0xffffffffu, 5u, 0.0f },  // a pool that has not ticked yet
            { 0xfffffffeu, 0u, float( uint64_t( 0xfffffffeu ) * 33u ) / 1000.0f },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( computeCombatCatchUpTime( c.current, c.start ), c.expected ) << c.current << " " << c.start;
        }
    }

    TEST_F( CombatFixture, TheCatchUpIsTakenFromThePoolsTimeIndex )
    {
        TestConfig quiet( "quiet", 60u, {} );
        // This update sets the pool's time index to 100, so an action starting at 97 lies three
        // ticks behind.
        pool.update( Tick, 100u );
        const CombatActionHandle handle = add( &quiet.config, 97u );
        // The low 8 bits of a handle are the slot index.
        EXPECT_FLOAT_EQ( pool.pActions[ handle & 0xffu ].catchUpTime, 0.099f );
    }

    TEST_F( CombatFixture, EventsStartImpactsInTheirTickAndTheActionWaitsForItsImpacts )
    {
        // 10 frames: the sequence has played after 5 ticks; the kept impact still runs.
        TestConfig attack( "attack", 10u, { startEvent( 0u, true ), startEvent( 4u, false ) } );
        const CombatActionHandle handle = add( &attack.config );
        CombatAction& action = pool.pActions[ handle & 0xffu ];
        // Tick 0 plays frames 0 to 2, so only the kept impact starts. The one-shot impact at frame
        // 4 waits for the next tick.
        pool.update( Tick, 0u );
        ASSERT_EQ( action.impactCount, 1u );
        const ImpactId kept = action.impactIds[ 0 ];
        pool.update( Tick, 1u );
        ASSERT_EQ( action.impactCount, 2u );  // frame 4 lies in the second tick's frames (2, 4]
        // The one-shot impact ends in this run. The next pool update drops its id, and the kept
        // impact stays in the first place.
        impacts.update();                     // the one-shot impact runs and finishes
        pool.update( Tick, 2u );
        EXPECT_EQ( action.impactCount, 1u );
        EXPECT_EQ( action.impactIds[ 0 ], kept );
        for( uint32_t tick = 3u; tick < 20u; ++tick )
        {
            pool.update( Tick, tick );
        }
        EXPECT_TRUE( pool.isRunning( handle ) );
        // The sequence has played by tick 4, but the kept impact holds the action in
        // SequenceFinished with its time clamped to the length.
        EXPECT_EQ( action.state, CombatActionState_SequenceFinished );
        EXPECT_FLOAT_EQ( action.sequenceTime, action.sequenceLength );
        // Once its last impact has stopped, the action ends on the next update without a "Combat
        // Action" warning, since it has nothing to cut short.
        impacts.stopImpact( kept );
        test::TraceRecorder traces;
        pool.update( Tick, 20u );
        EXPECT_FALSE( pool.isRunning( handle ) );
        EXPECT_TRUE( traces.withPrefix( "Combat Action" ).empty() );
    }

    TEST_F( CombatFixture, OnlyFourImpactsRunPerAction )
    {
        std::vector< StartImpactSequenceEvent > events;
        // Six start events on the same frame. Only CombatActionMaxImpacts of them are recorded,
        // and the live-impact count shows the other two are never started.
        for( int i = 0; i < 6; ++i )
        {
            events.push_back( startEvent( 0u, true ) );
        }
        TestConfig burst( "burst", 60u, events );
        const CombatActionHandle handle = add( &burst.config );
        pool.update( Tick, 0u );
        EXPECT_EQ( pool.pActions[ handle & 0xffu ].impactCount, 4u );
        uint64_t used = 0u;
        EXPECT_EQ( impacts.countLiveImpacts( &used ), 4u );
    }

    TEST_F( CombatFixture, AnUpdateBeforeTheStartTickLeavesTheActionAlone )
    {
        TestConfig attack( "attack", 60u, { startEvent( 0u, true ) } );
        const CombatActionHandle handle = add( &attack.config, 10u );
        // Index 5 lies before the start index 10, so the action neither advances nor plays frame 0
        // until the update at its start index.
        pool.update( Tick, 5u );
        EXPECT_EQ( pool.pActions[ handle & 0xffu ].sequenceTime, 0.0f );
        EXPECT_EQ( pool.pActions[ handle & 0xffu ].impactCount, 0u );
        pool.update( Tick, 10u );
        EXPECT_EQ( pool.pActions[ handle & 0xffu ].impactCount, 1u );
    }

    // What an owner whose clock ran ahead asks: the events from where the action stands up to its own time (frames
    // at 60 per second), frame 0 included before the first update, never past the sequence's end.
    TEST_F( CombatFixture, UnplayedEventsLieBetweenTheActionsTimeAndTheOwnersTime )
    {
        // The invalid target keeps the provider out of the query. The events lie at frames 0 and 6
        // of a 10-frame sequence.
        TestConfig attack( "attack", 10u, { startEvent( 0u, false ), startEvent( 6u, false ) } );
        const CombatActionHandle handle = add( &attack.config, 0u, InvalidEntityId );
        struct Case
        {
            float ownerTime;
            bool before;  // before the first update
            bool after;   // after one tick played frames 0 to 2
        };
        // Before any update frame 0 still counts as unplayed. After tick 0 has played frames 0 to
        // 2, the owner at frame 4 has nothing new, while frame 6 and beyond reach the event at
        // frame 6. The 10-second case is cut at the sequence's frame 10.
        const Case cases[] = {
            { 0.0f, false, false },          // no time has passed
            { 2.0f * Tick, true, false },    // up to frame 4
            { 3.0f * Tick, true, true },     // frame 6
            { 10.0f, true, true },           // the end bounds it
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.before, pool.hasUnplayedEvents( handle, c.ownerTime ) ) << c.ownerTime;
        }
        pool.update( Tick, 0u );
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.after, pool.hasUnplayedEvents( handle, c.ownerTime ) ) << c.ownerTime;
        }
        pool.update( Tick, 1u );
        // Ticks 1 and 2 reach frame 6, so both events have been handled.
        pool.update( Tick, 2u );
        EXPECT_FALSE( pool.hasUnplayedEvents( handle, 10.0f ) ) << "every event is played";
        pool.remove( handle );
        EXPECT_FALSE( pool.hasUnplayedEvents( handle, 10.0f ) ) << "a stale handle";
        EXPECT_FALSE( pool.hasUnplayedEvents( NoCombatAction, 10.0f ) );
    }

    TEST_F( CombatFixture, RemovingStopsTheImpactsWithOneRateLimitedWarning )
    {
        TestConfig attack( "swing", 60u, { startEvent( 0u, true ) } );
        // The recorder is made before the loop so that it sees the warnings of all three removals.
        test::TraceRecorder traces;
        std::vector< ImpactId > started;
        for( int i = 0; i < 3; ++i )
        {
            const CombatActionHandle handle = add( &attack.config );
            pool.update( Tick, 0u );
            // Each action's kept impact is still live when the action is removed, so every removal
            // must cut it short.
            started.push_back( pool.pActions[ handle & 0xffu ].impactIds[ 0 ] );
            pool.remove( handle );
            EXPECT_FALSE( pool.isRunning( handle ) );
        }
        for( const ImpactId id : started )
        {
            EXPECT_FALSE( impacts.isImpactValid( id ) );
        }
        // Three removals of the same action name produce one warning because of the rate limit.
        EXPECT_EQ( traces.count( "Combat Action 'swing' removed before all impacts finished\n" ), 1u );
    }

    TEST_F( CombatFixture, StoringTheTargetPositionFillsTheRecordAtTheTick )
    {
        struct Case
        {
            const char* pName;
            EntityId target;
            uint64_t size;
            bool valid;
            bool touched;
        };
        // An unknown target marks the record invalid but leaves its id unchanged. No target, or a
        // block smaller than the record, leaves the record untouched.
        const Case cases[] = {
            { "known target", 7u, sizeof( CombatTargetPositionRecord ), true, true },
            { "unknown target", 8u, sizeof( CombatTargetPositionRecord ), false, true },
            { "no target", InvalidEntityId, sizeof( CombatTargetPositionRecord ), false, false },
            { "record too small", 7u, 4u, false, false },
        };
        TestConfig aim( "aim", 60u, {}, 3 );  // frame 3: the second tick
        for( const Case& c : cases )
        {
            CombatTargetPositionRecord record = {};
            record.targetId = 0x55u;
            // The record starts with the opposite of the expected flag, so a write shows.
            record.valid = !c.valid;
            // The action starts at index 40, so the store at frame 3 falls in the second tick, at
            // index 41. That index is the history key, which the provider puts into z.
            const CombatActionHandle handle = add( &aim.config, 40u, c.target, &record, c.size );
            pool.update( Tick, 40u );
            pool.update( Tick, 41u );
            if( c.touched )
            {
                EXPECT_EQ( record.valid, c.valid ) << c.pName;
            }
            else
            {
                EXPECT_EQ( record.valid, !c.valid ) << c.pName;
            }
            EXPECT_EQ( record.targetId, c.valid ? c.target : 0x55u ) << c.pName;
            if( c.valid )
            {
                EXPECT_EQ( record.position.z, 41.0f ) << c.pName;  // the position at that tick
            }
            // The action is removed inside the loop because it refers to the stack record, which
            // dies at the end of each pass.
            pool.remove( handle );
        }
    }

    TEST_F( CombatFixture, TheWindowQueryPassesEachEventOnce )
    {
        TestConfig attack( "attack", 60u, { startEvent( 0u, false ), startEvent( 2u, false ), startEvent( 3u, false ),
                                             startEvent( 60u, false ) } );
        const SequenceEvent* events[ 8 ];
        const auto count = [ & ]( float from, float to ) {
            BoundedList< const SequenceEvent* > list = { events, 0u, 8u };
            collectSequenceEventsInRange( &list, attack.config.sequenceData, from, to, false );
            return list.count;
        };
        // The first window starts at zero, so it takes frame 0 as well as frame 2.
        EXPECT_EQ( count( 0.0f, Tick ), 2u );       // frames 0 and 2
        EXPECT_EQ( count( Tick, 2.0f * Tick ), 1u );  // frame 3
        // 0.9 to 1.0 s covers frames 54 to 60, so only the event at frame 60 passes. The next
        // window starts at frame 60 and excludes it.
        EXPECT_EQ( count( 0.9f, 1.0f ), 1u );       // the last frame
        EXPECT_EQ( count( 1.0f, 1.1f ), 0u );
        BoundedList< const SequenceEvent* > looped = { events, 0u, 8u };
        collectSequenceEventsInRange( &looped, attack.config.sequenceData, 0.0f, 1.0f, true );
        EXPECT_EQ( looped.count, 5u );  // 0, 2, 3 and 60 of the first pass, 0 of the second
        EXPECT_FLOAT_EQ( getSequenceLengthInSeconds( attack.config.sequenceData ), 1.0f );
    }

    TEST( CombatActionsMemory, AShortAllocatorLeavesNothingAllocated )
    {
        test::RecordingAllocator allocator;
        // The first allocation succeeds and the second fails, so create must release the first
        // array itself.
        allocator.failAfter = 1;
        CombatActions pool;
        EXPECT_FALSE( pool.create( &allocator, nullptr, nullptr ) );
        EXPECT_EQ( allocator.liveBlocks.size(), 0u );
    }

    TEST( DamageSchools, TheFirstEntryOfTheElementAnswers )
    {
        DamageSchoolModifier fireModifiers[] = { { 0xf1u, 2.0f }, { 0xf2u, 1.5f }, { 0xf1u, 3.0f } };
        DamageSchoolModifier laterModifiers[] = { { 0xf3u, 4.0f } };
        DamageSchoolModifier iceModifiers[] = { { 0xf1u, 0.5f }, { 0xf2u, 1.0f } };
        // Element 0xe1 appears twice, and 0xf1 appears twice within its first entry, to show that
        // the first of each is what answers.
        DamageSchoolMappingEntry entries[] = { { 0xe1u, { fireModifiers, 3u } },
                                               { 0xe1u, { laterModifiers, 1u } },
                                               { 0xe2u, { iceModifiers, 2u } } };
        DamageSchoolMap map = {};
        map.entries = { entries, 3u };
        EXPECT_EQ( findDamageSchoolModifier( map, 0xe1u, 0xf1u ), 2.0f );
        EXPECT_EQ( findDamageSchoolModifier( map, 0xe1u, 0xf3u ), 1.0f );  // only the first entry of the element
        EXPECT_EQ( findDamageSchoolModifier( map, 0xe9u, 0xf1u ), 1.0f );
        // 0xf1 wins with 3.0, its second modifier, because this scan compares every modifier and
        // is not limited to the first one of each school.
        EXPECT_EQ( findStrongestDamageSchool( map, 0xe1u ), 0xf1u );
        // 1.0 is not above 1.0, so ice has no strongest school.
        EXPECT_EQ( findStrongestDamageSchool( map, 0xe2u ), 0u );  // nothing above 1.0
        EXPECT_EQ( findStrongestDamageSchool( map, 0xe9u ), 0u );
    }
}  // namespace quor
