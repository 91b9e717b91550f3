/*
 * Drives the server-side enemy control component through an EnemyFixture, which holds a small
 * voxel world, a config, services, attributes, a position provider and one enemy. The fixture's
 * create and tick calls stand in for the component's create, initialize and per-tick update.
 * Results are read back from the fixture's position and orientation, from the enemy's socket
 * fields and from the component state that data() returns. Some tests call free functions directly
 * with hand-built inputs instead: submersion, the blocked-measure spring, the movement mesh
 * update, avoidance and one behaviour tree node function. Table-driven tests build a fresh fixture
 * for each case, so nothing written by one case is seen by the next.
 */
#include "enemy_behavior/sources/global/enemy_control_component.h"

#include "enemy_test_fixture.h"

#include "base/sources/global/random.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "character_movement/sources/global/movement_mesh.h"
#include "collision/sources/global/coll_system.h"
#include "enemy_behavior/sources/global/enemy_geometry.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/position_provider.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace quor
{
    using namespace enemytest;

    // create returns 0 when the body fits and 1 when it is refused. When the default height offset
    // would push the body into a ceiling voxel, the offset is dropped and the body keeps its
    // ground height. The result is still 0 in that case. With a ceiling at 12, even a zero offset
    // leaves too little room, so creation fails.
    TEST( EnemyControlTest, InitializeNeedsRoomAboveTheSpawnPosition )
    {
        // { ceiling voxel above the floor (0: none), height offset, result, y after initialize }
        const struct
        {
            uint32_t ceiling;
            float offset;
            int32_t result;
            // Expected fixture y after create. It is checked even for the refused case, so a
            // refusal must leave the position on the ground.
            float y;
        } cases[] = {
            { 0u, 0.5f, 0, GroundTop + 0.5f },   // no ceiling: the offset is kept
            { 14u, 0.5f, 0, GroundTop + 0.5f },  // room enough
            { 13u, 0.5f, 0, GroundTop },         // the offset would reach the ceiling: the top touches it
            { 12u, 0.0f, 1, GroundTop },         // one voxel of room for a body of two: refused
        };
        for( const auto& c : cases )
        {
            // A new fixture for each case, so a ceiling voxel placed for one case is absent in the
            // next.
            EnemyFixture fixture;
            if( c.ceiling != 0u )
            {
                // Column (20, 20) is the one the enemy stands in: the other tests place it and aim
                // at it with 20.5 coordinates.
                fixture.world.set( 20u, c.ceiling, 20u, 1u );
            }
            fixture.config.defaultHeightOffset = c.offset;
            // Streaming the ceiling value labels which table row failed.
            EXPECT_EQ( fixture.create(), c.result ) << c.ceiling;
            EXPECT_FLOAT_EQ( fixture.position.y, c.y ) << c.ceiling;
            // The home position is only stored on success. It must equal the adjusted y, not the
            // ground plus the requested offset.
            if( c.result == 0 )
            {
                EXPECT_FLOAT_EQ( fixture.data().homePosition.y, c.y );
            }
        }
    }

    // initialize adds one to the island's count for the enemy's area slot, and shutdown takes one
    // away. The count is unsigned and must stop at zero instead of wrapping.
    TEST( EnemyControlTest, AreaCountFollowsTheEnemy )
    {
        EnemyFixture fixture;
        fixture.pEnemy->slotIslandArea = 2u;  // as the creation parameter writes it after create
        ASSERT_EQ( createEnemyServerControlComponent( &fixture.pEnemy->header, &fixture.config, nullptr ), 0 );
        // Written again after create, in the order the creation parameter uses, so that initialize
        // counts the enemy in area 2.
        fixture.pEnemy->slotIslandArea = 2u;
        ASSERT_EQ( initializeEnemyServerControlComponent( &fixture.pEnemy->header, &fixture.island, 0u ), 0 );
        // Only slot 2 is checked; the slot index comes from slotIslandArea, not from a fixed area.
        EXPECT_EQ( fixture.counts.counts[ 2 ], 1u );
        shutdownEnemyServerControlComponent( &fixture.pEnemy->header, &fixture.island );
        EXPECT_EQ( fixture.counts.counts[ 2 ], 0u );
        // A second shutdown of a count already at 0 keeps it at 0.
        ASSERT_EQ( createEnemyServerControlComponent( &fixture.pEnemy->header, &fixture.config, nullptr ), 0 );
        fixture.pEnemy->slotIslandArea = 2u;
        // This shutdown follows a create with no initialize. The count it decrements is already 0
        // and must not wrap to a large value.
        shutdownEnemyServerControlComponent( &fixture.pEnemy->header, &fixture.island );
        EXPECT_EQ( fixture.counts.counts[ 2 ], 0u );
    }

    // receive returns whether the handler keeps an event, and each kept event adds one entry to
    // the received list. A target-lost event is kept only when it comes from the current target.
    // Minion-killed and counter events are always kept. Other types pass only through an awaited
    // entry or the active interruption, each with its own source and target filters. Anything else
    // is dropped.
    TEST( EnemyControlTest, GameplayEventFilter )
    {
        constexpr EntityId Target = 3u;
        constexpr EntityId Other = 9u;
        // Two type values that this test gives roles: one is awaited by the wait filter below, the
        // other is the interruption's event type.
        constexpr uint32_t Waited = 0x11110000u;
        constexpr uint32_t Interrupting = 0x22220000u;
        const struct
        {
            uint32_t type;
            EntityId source;
            EntityId target;
            bool kept;
        } cases[] = {
            { EnemyTargetLostEventType, Target, Other, true },    // from the current target
            { EnemyTargetLostEventType, Other, Other, false },    // from someone else
            { EnemyMinionKilledEventType, Other, Other, true },
            { EnemyCounterEventType, Other, Other, true },
            { Waited, Other, EnemyId, true },                     // a wait filter takes it
            { Waited, EnemyId, EnemyId, false },                  // its source filter is HandleIfNotMe
            { Interrupting, Other, EnemyId, true },               // the active interruption
            { EnemyDespawnRequestEventType, EnemyId, EnemyId, false },  // the interruption's source filter drops it
            { 0x33330000u, Other, EnemyId, false },
        };
        for( const auto& c : cases )
        {
            EnemyFixture fixture;
            // The interruption's source filter, HandleIfNotMe, drops events the enemy sent itself;
            // its target filter, AlwaysHandle, passes any target. The despawn-request row shows
            // the source filter at work.
            fixture.config.defaultInterruptionMask = { EnemyInterruptionMask_GameplayEvent, Interrupting,
                                                       HandleReceivedEvent_HandleIfNotMe,
                                                       HandleReceivedEvent_AlwaysHandle };
            ASSERT_EQ( fixture.create(), 0 );
            // Set after create, so the target-lost rows can compare an event's source with the
            // current target.
            fixture.pEnemy->socketTargetEntityId = Target;
            EnemyGameplayEventHandler& handler = fixture.data().gameplayEvents;
            // The awaited entry keeps Waited events from any source other than the enemy, and only
            // when they are aimed at the enemy (HandleIfMe).
            handler.awaitedGameplayEvents[ 0 ] = { Waited, HandleReceivedEvent_HandleIfNotMe,
                                                   HandleReceivedEvent_HandleIfMe };
            // Without this count the entry written above would not be consulted.
            handler.awaitedGameplayEventCount = 1u;
            GameplayEventData event{};
            event.type = c.type;
            event.sourceEntityId = c.source;
            event.targetEntityId = c.target;
            EXPECT_EQ( handler.receive( event ), c.kept ) << std::hex << c.type << " " << c.source;
            // A kept event adds exactly one entry and a dropped one adds none. Every case starts
            // from an empty list in a fresh fixture.
            EXPECT_EQ( handler.receivedGameplayEventCount, c.kept ? 1u : 0u );
        }
    }

    // The received list holds eight entries. The ninth kept event empties it and is stored first,
    // so the sources 30 to 38 leave one entry whose source is 38.
    TEST( EnemyControlTest, NinthKeptEventRestartsTheList )
    {
        EnemyFixture fixture;
        ASSERT_EQ( fixture.create(), 0 );
        EnemyGameplayEventHandler& handler = fixture.data().gameplayEvents;
        for( uint32_t index = 0u; index < 9u; ++index )
        {
            GameplayEventData event{};
            event.type = EnemyCounterEventType;
            event.sourceEntityId = EntityId( 30u + index );
            ASSERT_TRUE( handler.receive( event ) );
        }
        ASSERT_EQ( handler.receivedGameplayEventCount, 1u );
        EXPECT_EQ( handler.receivedGameplayEvents[ 0 ].sourceEntityId, 38u );
    }

    // receive only records the target-lost event. The following tick clears the target id and
    // moves the target position onto the enemy's own x and z, so the movement target becomes the
    // spot where it stands.
    TEST( EnemyControlTest, TargetLostEventClearsTheTarget )
    {
        EnemyFixture fixture;
        ASSERT_EQ( fixture.create(), 0 );
        fixture.pEnemy->socketTargetEntityId = 3u;
        fixture.pEnemy->socketTargetPosition = Vector3{ 30.0f, GroundTop, 30.0f, 0.0f };
        GameplayEventData event{};
        event.type = EnemyTargetLostEventType;
        event.sourceEntityId = 3u;
        ASSERT_TRUE( fixture.data().gameplayEvents.receive( event ) );
        // The target is still set after receive; the clearing happens inside this tick.
        fixture.tick();
        EXPECT_EQ( fixture.pEnemy->socketTargetEntityId, InvalidEntityId );
        EXPECT_FLOAT_EQ( fixture.pEnemy->socketTargetPosition.x, fixture.position.x );
        EXPECT_FLOAT_EQ( fixture.pEnemy->socketTargetPosition.z, fixture.position.z );
    }

    // Every countdown loses one tick length per tick and is clamped at zero. A tick here is a
    // thirtieth of a second: other tests move three voxels a second over 30 ticks.
    TEST( EnemyControlTest, CountdownTimersStopAtZero )
    {
        EnemyFixture fixture;
        ASSERT_EQ( fixture.create(), 0 );
        EnemyControlState& data = fixture.data();
        for( uint32_t index = 0u; index < EnemyTimer_Count; ++index )
        {
            // Timer i starts at 0.01 i, so the low indices reach the clamp within one tick and the
            // high ones keep a remainder.
            data.timers[ index ] = 0.01f * float( index );
        }
        data.waitTimer = 0.02f;
        data.waitTimerActive = true;
        data.detourTimeLeft = 0.05f;
        fixture.tick();
        for( uint32_t index = 0u; index < EnemyTimer_Count; ++index )
        {
            // For example, index 5 starts at 0.05 and ends near 0.0167, while index 2 starts at
            // 0.02 and is clamped to 0.
            const float expected = std::max( 0.0f, 0.01f * float( index ) - TickLength );
            EXPECT_NEAR( data.timers[ index ], expected, 1e-6f ) << index;
            EXPECT_GE( data.timers[ index ], 0.0f ) << index;
        }
        // 0.02 is less than one tick, so the wait timer reaches exactly 0 in one step.
        EXPECT_EQ( data.waitTimer, 0.0f );
        EXPECT_TRUE( data.waitTimerActive );  // the running flag is the node functions'
        // 0.05 minus one tick leaves about 0.0167, and the next tick clamps it to exactly 0.
        EXPECT_NEAR( data.detourTimeLeft, 0.05f - TickLength, 1e-6f );
        fixture.tick();
        EXPECT_EQ( data.detourTimeLeft, 0.0f );
    }

    // With a tree and a function table installed, the tree runs on the first tick. A sleeping tree
    // then waits a random 25 to 60 ticks before it runs again. Twenty seeds cover different draws
    // from the fixture's random source.
    TEST( EnemyControlTest, IdleTreeSleepsTwentyFiveToSixtyTicks )
    {
        for( uint32_t seed = 1u; seed <= 20u; ++seed )
        {
            EnemyFixture fixture;
            fixture.random.seed( seed );
            // The fixture's own tree resource and function table; s_treeCalls counts the tree's
            // evaluations.
            fixture.config.btTree = &fixture.treeResource;
            fixture.services.pFunctions = &fixture.functions;
            ASSERT_EQ( fixture.create(), 0 );
            // s_treeCalls is static and shared by every test, so it is reset after create and only
            // evaluations made by ticks are counted.
            s_treeCalls = 0u;
            uint32_t calls[ 200 ] = {};
            for( uint32_t index = 0u; index < 200u; ++index )
            {
                fixture.tick();
                // Cumulative evaluation count after each tick. The first index where it reaches 2
                // is the tick of the second evaluation.
                calls[ index ] = s_treeCalls;
            }
            // Evaluated on the first tick, then not again for 25 to 60 ticks.
            ASSERT_GE( s_treeCalls, 2u );
            uint32_t second = 0u;
            for( uint32_t index = 0u; index < 200u; ++index )
            {
                if( calls[ index ] == 2u )
                {
                    second = index;
                    break;
                }
            }
            // Index 0 is the first tick, which evaluates the tree once.
            EXPECT_EQ( calls[ 0 ], 1u );
            EXPECT_GE( second, 25u ) << seed;
            EXPECT_LE( second, 60u ) << seed;
        }
    }

    // After the first evaluation, the tree runs again on the next tick when a gameplay event
    // arrived. It runs on every tick after sleeping once when a target is set, never within five
    // ticks when nothing happens, and every tick with neverPauseBT.
    TEST( EnemyControlTest, EventsAPlayerOrATargetKeepTheTreeAwake )
    {
        // 0: a gameplay event wakes it; 1: a target keeps it awake; 2: nothing (it sleeps); 3: neverPauseBT.
        for( uint32_t variant = 0u; variant < 4u; ++variant )
        {
            EnemyFixture fixture;
            fixture.config.btTree = &fixture.treeResource;
            fixture.config.neverPauseBT = variant == 3u;
            fixture.services.pFunctions = &fixture.functions;
            ASSERT_EQ( fixture.create(), 0 );
            s_treeCalls = 0u;
            fixture.tick();
            // Every variant evaluates on its first tick, so later counts start from 1.
            ASSERT_EQ( s_treeCalls, 1u );
            if( variant == 0u )
            {
                GameplayEventData event{};
                event.type = EnemyCounterEventType;
                fixture.data().gameplayEvents.receive( event );
                fixture.tick();
                EXPECT_EQ( s_treeCalls, 2u );
                // The tick that runs the tree leaves the received list empty, so the same event
                // cannot wake it twice.
                EXPECT_EQ( fixture.data().gameplayEvents.receivedGameplayEventCount, 0u );
                continue;
            }
            if( variant == 1u )
            {
                fixture.pEnemy->socketTargetEntityId = 5u;
            }
            fixture.tick( 5u );
            // A target set while it sleeps wakes it after the sleeping tick: the decision comes after the skip.
            const uint32_t expected[ 4 ] = { 0u, 1u + 4u, 1u, 1u + 5u };
            EXPECT_EQ( s_treeCalls, expected[ variant ] ) << variant;
        }
    }

    // With neither lungs nor gills, the enemy suffocates in air. It is flagged at once, loses its
    // movement animation and reports the suffocate output. Breath runs out within 30 ticks. From
    // then on, every tick writes health as a fraction, leaving it at 0.
    TEST( EnemyControlTest, BreathAndSuffocation )
    {
        EnemyFixture fixture;
        fixture.config.breatheThroughLungs = false;
        fixture.config.breatheThroughGills = false;
        fixture.attributes.values[ EnemyHealthAttribute ] = 100.0f;
        ASSERT_EQ( fixture.create(), 0 );
        fixture.tick();
        EXPECT_NE( fixture.pEnemy->socketFlags & EnemyFlags_IsSuffocating, 0u );
        EXPECT_NE( fixture.pEnemy->socketFlags & EnemyFlags_NoMovementAnimation, 0u );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, ServerOutput_Suffocate );
        // Out of breath within one second, then its health goes to the bottom of its range every tick.
        fixture.tick( 29u );
        EXPECT_LE( fixture.data().breath, 1e-3f );
        // Health is not touched while any breath is left.
        EXPECT_EQ( fixture.attributes.fractionWrites, 0u );
        fixture.tick();
        EXPECT_EQ( fixture.data().breath, 0.0f );
        const uint32_t writes = fixture.attributes.fractionWrites;
        // The tick that empties the breath may already write once, so the count is taken here as
        // the baseline.
        EXPECT_LE( writes, 1u );
        fixture.tick( 3u );
        // One fraction write per tick while out of breath.
        EXPECT_EQ( fixture.attributes.fractionWrites, writes + 3u );
        EXPECT_EQ( fixture.attributes.values[ EnemyHealthAttribute ], 0.0f );

        // Lungs in the air: breath is full again and the suffocation ends.
        fixture.data().pInitData = nullptr;
        // A copy, so fixture.config stays as it was. The component reads its settings through
        // pInitData on each tick, so swapping the pointer changes the breathing without a new
        // create.
        EnemyServerControlComponent::InitData lungs = fixture.config;
        lungs.breatheThroughLungs = true;
        fixture.data().pInitData = &lungs;
        fixture.tick();
        // Breath is refilled completely in one tick, not step by step.
        EXPECT_EQ( fixture.data().breath, EnemyBreathFull );
        EXPECT_EQ( fixture.pEnemy->socketFlags & ( EnemyFlags_IsSuffocating | EnemyFlags_NoMovementAnimation ), 0u );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, ServerOutput_Idle );
    }

    // Submersion is the share of the body's height, from y to y plus height, that lies in fluid.
    // Each row fills from its bottom up to level over 127 of a voxel, so level 63 covers 13.0 to
    // about 13.496. For the y = 12.5, height 1 case, that gives 0.5 from row 12 plus 63/127 from
    // row 13, measured over a height of 1.
    TEST( EnemyControlTest, SubmersionOfTheBody )
    {
        test::RecordingAllocator allocator;
        VoxelFluidCreateResult created = VoxelFluid::create( &allocator, IslandSize{ 64u, 64u, 64u } );
        ASSERT_EQ( created.error, ErrorId_Ok );
        VoxelFluid* pFluid = created.clear.pFluid;
        // Clearing the new fluid is done in steps. step reports TimeOut until it is finished, and
        // the cells are written only after that.
        while( created.clear.step() == ErrorId_TimeOut )
        {
        }
        // Full fluid in rows 11 and 12 at (20, 20); half in row 13.
        *pFluid->getCell( 20u, 11u, 20u ) = FluidFullLevel;
        *pFluid->getCell( 20u, 12u, 20u ) = FluidFullLevel;
        *pFluid->getCell( 20u, 13u, 20u ) = 63u;
        const struct
        {
            float y;
            float height;
            float ratio;
        } cases[] = {
            { 11.0f, 2.0f, 1.0f },                           // both rows full
            { 11.0f, 4.0f, ( 2.0f + 63.0f / 127.0f ) / 4.0f },  // the half row counts by its level
            { 20.0f, 2.0f, 0.0f },                           // dry
            { 12.5f, 1.0f, 0.5f + 63.0f / 127.0f },  // half in the full row, half in the half row
        };
        for( const auto& c : cases )
        {
            EXPECT_NEAR( computeEnemySubmersion( pFluid, Vector3{ 20.5f, c.y, 20.5f, 0.0f }, c.height ), c.ratio,
                         1e-5f )
                << c.y << " " << c.height;
        }
        // A displacing voxel holds no fluid, but the row the body stands in counts as wet when fluid starts right
        // above it; the dry row under the body's feet does not.
        *pFluid->getCell( 20u, 11u, 20u ) = 0x80u;
        // The body covers rows 11 and 12. Row 11 counts as wet because fluid starts right above
        // it, so the ratio stays 1.
        EXPECT_NEAR( computeEnemySubmersion( pFluid, Vector3{ 20.5f, 11.0f, 20.5f, 0.0f }, 2.0f ), 1.0f, 1e-5f );
        // The body covers 10.5 to 12.5. The half in dry row 10 counts nothing, row 11 counts 1 and
        // half of row 12 counts 0.5, giving 1.5 over 2 = 0.75.
        EXPECT_NEAR( computeEnemySubmersion( pFluid, Vector3{ 20.5f, 10.5f, 20.5f, 0.0f }, 2.0f ), 0.75f, 1e-5f );
        VoxelFluid::destroy( &allocator, pFluid );
    }

    // The acceleration and deceleration lerp factors are applied once per tick, whatever dt is.
    // Both dt values give the same numbers: 0 toward 1 by 0.5 gives 0.5, then 0.5 toward 0 by 0.25
    // gives 0.375.
    TEST( EnemyControlTest, SpeedFactorLerpIsPerTickNotPerSecond )
    {
        for( const float dt : { 1.0f / 30.0f, 1.0f / 10.0f } )
        {
            EnemyFixture fixture;
            fixture.context.dt = dt;
            ASSERT_EQ( fixture.create(), 0 );
            EnemyControlState& data = fixture.data();
            data.speedFactor = 0.0f;
            data.targetSpeedFactor = 1.0f;
            data.accelerationLerpFactor = 0.5f;
            data.decelerationLerpFactor = 0.25f;
            fixture.tick();
            EXPECT_FLOAT_EQ( data.speedFactor, 0.5f ) << dt;
            data.targetSpeedFactor = 0.0f;
            fixture.tick();
            EXPECT_FLOAT_EQ( data.speedFactor, 0.375f ) << dt;
        }
    }

    TEST( EnemyControlTest, StuckMeasureSpringConstants )
    {
        // One step of a whole second from 1 toward 0: k = 1 / (1 + 1 + 0.48 + 0.235), value = 2 k.
        float value = 1.0f;
        float rate = 0.0f;
        // Arguments are the value, its rate, the target 0 and a step of one whole second. With w =
        // 1 and dt = 1, the terms of k sum to 2.715.
        smoothEnemyBlockedMeasure( &value, &rate, 0.0f, 1.0f );
        EXPECT_NEAR( value, 2.0f / 2.715f, 1e-6f );
        EXPECT_NEAR( rate, -1.0f / 2.715f, 1e-6f );
        // Ticks follow the critically damped spring x(t) = (1 + w t) e^(-w t) with w = 1 closely.
        value = 1.0f;
        rate = 0.0f;
        for( uint32_t tick = 0u; tick < 60u; ++tick )
        {
            smoothEnemyBlockedMeasure( &value, &rate, 0.0f, TickLength );
        }
        // 60 ticks make two seconds, so the exact spring gives (1 + 2) e^-2, about 0.406, which
        // the stepped value must match to within 1e-3.
        EXPECT_NEAR( value, 3.0f * std::exp( -2.0f ), 1e-3f );
    }

    // Each tick moves the body a third of the remaining pushback offset. On the seventh tick the
    // pushback ends and the offset is zeroed, leaving 3 (2/3)^7, about 0.176, unmoved. The total
    // moved is about 2.824.
    TEST( EnemyControlTest, PushbackMovesAThirdPerTickAndEndsOnTheSeventh )
    {
        EnemyFixture fixture;
        ASSERT_EQ( fixture.create(), 0 );
        EnemyControlState& data = fixture.data();
        data.pushbackActive = true;
        data.pushbackOffset = Vector3{ 3.0f, 0.0f, 0.0f, 0.0f };
        const float startX = fixture.position.x;
        uint32_t ticks = 0u;
        // The 20-tick cap makes a pushback that never ends fail the test instead of looping
        // forever.
        while( data.pushbackActive && ticks < 20u )
        {
            fixture.tick();
            ++ticks;
            if( ticks == 1u )
            {
                // The first tick moves exactly a third of the 3-voxel offset.
                EXPECT_NEAR( fixture.position.x - startX, 1.0f, 1e-4f );
            }
        }
        EXPECT_EQ( ticks, 7u );
        EXPECT_NEAR( fixture.position.x - startX, 3.0f - 3.0f * std::pow( 2.0f / 3.0f, 7.0f ), 1e-3f );
        EXPECT_EQ( data.pushbackOffset.x, 0.0f );
    }

    // A ground height at or below zero counts as no ground, so an enemy with nothing under it
    // falls. With destroyBelowKillPlane it is marked died once it is at or below 0. Without it, it
    // keeps falling.
    TEST( EnemyControlTest, GroundAtOrBelowZeroIsNoGround )
    {
        for( const bool destroy : { false, true } )
        {
            EnemyFixture fixture;
            fixture.position = Vector3{ 60.5f, 3.0f, 60.5f, 0.0f };  // beside the floor, nothing below
            fixture.config.destroyBelowKillPlane = destroy;
            ASSERT_EQ( fixture.create(), 0 );
            float lowest = fixture.position.y;
            // The loop stops as soon as the died flag is set, so the final position is the one
            // where it died.
            for( uint32_t tick = 0u; tick < 30u && ( fixture.pEnemy->socketFlags & EnemyFlags_Died ) == 0u; ++tick )
            {
                fixture.tick();
                lowest = std::min( lowest, fixture.position.y );
            }
            if( destroy )
            {
                EXPECT_NE( fixture.pEnemy->socketFlags & EnemyFlags_Died, 0u );
                EXPECT_LE( fixture.position.y, 0.0f );
            }
            else
            {
                EXPECT_EQ( fixture.pEnemy->socketFlags & EnemyFlags_Died, 0u );
                EXPECT_LT( lowest, -5.0f );  // it falls on toward -1024
            }
        }
    }

    // All but column x = 19 of a 4 by 4 block, rows 11 to 15, is filled, and the body is placed
    // inside it. One tick moves it toward -x at 25 voxels a second, and the target x is set to the
    // new x.
    TEST( EnemyControlTest, BodyInsideBlocksEscapes )
    {
        EnemyFixture fixture;
        ASSERT_EQ( fixture.create(), 0 );
        // Fill the body's column and the +x side, so that -x (the first escape) finds ground.
        for( uint32_t y = 11u; y < 16u; ++y )
        {
            for( uint32_t x = 19u; x <= 22u; ++x )
            {
                for( uint32_t z = 19u; z <= 22u; ++z )
                {
                    // Only x of 20 and above is filled, so the -x column stays open and the first
                    // escape the component tries succeeds.
                    if( x >= 20u )
                    {
                        fixture.world.set( x, y, z, 1u );
                    }
                }
            }
        }
        fixture.position = Vector3{ 20.5f, 12.0f, 20.5f, 0.0f };
        fixture.tick();
        // 25 times a thirtieth of a second, about 0.833 voxels, in a single tick.
        EXPECT_NEAR( fixture.position.x, 20.5f - 25.0f * TickLength, 1e-4f );
        EXPECT_FLOAT_EQ( fixture.pEnemy->socketTargetPosition.x, fixture.position.x );
    }

    // The table shows the enemy standing still only when the movement target is at most 0.15 away
    // and the arrival reference at most 0.3 away. A target 0.2 away still moves it, even with the
    // reference at distance 0. While standing, the server output is 0.
    TEST( EnemyControlTest, ArrivalNeedsBothTheTargetAndTheReference )
    {
        // { distance to the movement target, distance to the arrival reference, moves }
        const struct
        {
            float target;
            float reference;
            bool moves;
        } cases[] = { { 0.3f, 1.0f, true }, { 0.1f, 0.1f, false }, { 0.15f, 0.3f, false }, { 0.2f, 0.0f, true } };
        for( const auto& c : cases )
        {
            EnemyFixture fixture;
            fixture.attributes.values[ EnemyMovementSpeedAttribute ] = 3.0f;
            fixture.config.startupFlags.flags = EnemyFlags_AllowedToMove;
            ASSERT_EQ( fixture.create(), 0 );
            const Vector3 start = fixture.position;
            fixture.pEnemy->socketTargetPosition = Vector3{ start.x, start.y, start.z + c.target, 0.0f };
            // The reference is offset along x while the target is offset along z, so the two
            // distances are independent.
            fixture.data().arrivalReference = Vector3{ start.x + c.reference, start.y, start.z, 0.0f };
            fixture.tick();
            EXPECT_EQ( fixture.position.z != start.z, c.moves ) << c.target << " " << c.reference;
            EXPECT_EQ( fixture.pEnemy->socketServerOutput, c.moves ? ServerOutput_Move : 0u )
                << c.target << " " << c.reference;
        }
    }

    // Facing +z already, 30 ticks at 3 voxels a second carry it from z 20.5 to about 23.5, while
    // it stays on the ground.
    TEST( EnemyControlTest, RunsTowardItsTargetAtItsSpeed )
    {
        EnemyFixture fixture;
        fixture.attributes.values[ EnemyMovementSpeedAttribute ] = 3.0f;
        fixture.config.startupFlags.flags = EnemyFlags_AllowedToMove | EnemyFlags_AllowedToTurn;
        ASSERT_EQ( fixture.create(), 0 );
        fixture.pEnemy->socketTargetPosition = Vector3{ 20.5f, GroundTop, 40.5f, 0.0f };
        // The arrival reference is set to the far goal, so the arrival check does not stop it at
        // the start.
        fixture.data().arrivalReference = fixture.pEnemy->socketTargetPosition;
        fixture.tick( 30u );
        // Facing +z from the start: one second at 3 voxels a second.
        EXPECT_NEAR( fixture.position.z, 23.5f, 0.05f );
        EXPECT_NEAR( fixture.position.y, GroundTop, 1e-4f );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, ServerOutput_Move );
    }

    // With canMoveBackwards and no permission to turn, the movement target lies behind it and its
    // target entity ahead. It walks backwards: movingBackwards becomes 1, the output is Move_Back
    // and z decreases.
    TEST( EnemyControlTest, BacksAwayFromATargetBehindIt )
    {
        EnemyFixture fixture;
        fixture.attributes.values[ EnemyMovementSpeedAttribute ] = 3.0f;
        fixture.config.canMoveBackwards = true;
        fixture.config.startupFlags.flags = EnemyFlags_AllowedToMove;
        ASSERT_EQ( fixture.create(), 0 );
        // It faces +z, its target stands ahead of it and it is to move away, toward -z.
        fixture.positions.positions[ 7u ] = Vector3{ 20.5f, GroundTop, 22.5f, 0.0f };
        fixture.pEnemy->socketTargetEntityId = 7u;
        fixture.pEnemy->socketTargetPosition = Vector3{ 20.5f, GroundTop, 17.5f, 0.0f };
        fixture.data().arrivalReference = fixture.pEnemy->socketTargetPosition;
        fixture.tick();
        EXPECT_EQ( fixture.data().movingBackwards, 1u );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, ServerOutput_Move_Back );
        EXPECT_LT( fixture.position.z, 20.5f );
    }

    // A wall across z = 21 from x 10 to 29 and rows 11 to 14 stands between the enemy and a target
    // slightly to +x. The body slides along the wall, and within 10 ticks a detour starts whose
    // time lies above 2 and at most 10 divided by the speed 4.
    TEST( EnemyControlTest, WallSlideStartsADetour )
    {
        EnemyFixture fixture;
        fixture.attributes.values[ EnemyMovementSpeedAttribute ] = 4.0f;
        fixture.config.startupFlags.flags = EnemyFlags_AllowedToMove;
        ASSERT_EQ( fixture.create(), 0 );
        // A wall across +z, slanted target so that the body slides along it.
        for( uint32_t x = 10u; x < 30u; ++x )
        {
            for( uint32_t y = 11u; y < 15u; ++y )
            {
                fixture.world.set( x, y, 21u, 1u );
            }
        }
        fixture.pEnemy->socketTargetPosition = Vector3{ 22.5f, GroundTop, 30.5f, 0.0f };
        fixture.data().arrivalReference = fixture.pEnemy->socketTargetPosition;
        float detour = 0.0f;
        // The loop stops on the first tick that starts a detour, so the detour time checked below
        // is the one it started with.
        for( uint32_t tick = 0u; tick < 10u && detour == 0.0f; ++tick )
        {
            fixture.tick();
            detour = fixture.data().detourTimeLeft;
        }
        EXPECT_GT( detour, 0.0f );
        EXPECT_LE( detour, 10.0f / 4.0f );
        EXPECT_GT( fixture.data().detourTimeLeft, 2.0f );
    }

    // A died flag in the startup flags keeps it in place for three ticks, despite speed,
    // permission to move and a far target.
    TEST( EnemyControlTest, DiedEnemyOnlyWaitsForItsDestruction )
    {
        EnemyFixture fixture;
        fixture.attributes.values[ EnemyMovementSpeedAttribute ] = 3.0f;
        fixture.config.startupFlags.flags = EnemyFlags_AllowedToMove | EnemyFlags_Died;
        ASSERT_EQ( fixture.create(), 0 );
        fixture.pEnemy->socketTargetPosition = Vector3{ 20.5f, GroundTop, 40.5f, 0.0f };
        const Vector3 start = fixture.position;
        fixture.tick( 3u );
        EXPECT_FLOAT_EQ( fixture.position.z, start.z );
    }

    // One tick turns the facing from +z only part of the way toward +x. After 61 ticks it faces +x
    // to within 1e-3.
    TEST( EnemyControlTest, TurnsTowardItsMovementTargetByTheLerpSpeed )
    {
        EnemyFixture fixture;
        fixture.config.startupFlags.flags = EnemyFlags_AllowedToTurn;
        ASSERT_EQ( fixture.create(), 0 );
        fixture.pEnemy->socketTargetPosition = Vector3{ 30.5f, GroundTop, 20.5f, 0.0f };  // along +x
        fixture.tick();
        // One tick blends 3.5 / 30 of the way from facing +z to facing +x.
        const auto forwardX = []( const Quaternion& q ) { return 2.0f * ( q.x * q.z + q.w * q.y ); };
        EXPECT_GT( forwardX( fixture.orientation ), 0.05f );
        EXPECT_LT( forwardX( fixture.orientation ), 0.25f );
        fixture.tick( 60u );
        EXPECT_NEAR( forwardX( fixture.orientation ), 1.0f, 1e-3f );
    }

    // UpdateCurrentTargetPosition, taken from the enemy function table, aims the enemy at the
    // middle of its distance band around the target, 2 to 6 here. It fails without a target, and
    // it clears a target whose position cannot be read.
    TEST( EnemyControlTest, EnemyTableCarriesUpdateCurrentTargetPosition )
    {
        test::RecordingAllocator allocator;
        BTFunctionTable table{};
        ASSERT_TRUE( createEnemyBTFunctionTable( &table, &allocator ) );
        // The count must match EnemyFunctionCount for the function index below to be in range.
        ASSERT_EQ( table.count, EnemyFunctionCount );
        EnemyFixture fixture;
        ASSERT_EQ( fixture.create(), 0 );
        EnemyControlState& data = fixture.data();
        data.minDistanceSquared = 4.0f;   // 2
        data.maxDistanceSquared = 36.0f;  // 6
        EnemyBTHostContext host{};
        // The host is tagged with the enemy host crc and passed to the node function by its base
        // pointer.
        host.base.crc = EnemyBTHostContextCrc;
        host.pEnemy = fixture.pEnemy;
        host.pData = &data;
        host.pServices = &fixture.services;
        const BTNodeFunction function =
            table.pEntries[ uint32_t( EnemyBtFunctions::UpdateCurrentTargetPosition ) ].function;
        // Without a target: Failed.
        EXPECT_EQ( function( &host.base, nullptr ), BTNodeState_Failed );
        // A target 10 away along +x: the goal is the middle of the band, 4 from the target toward the enemy.
        fixture.positions.positions[ 7u ] = Vector3{ 30.5f, GroundTop, 20.5f, 0.0f };
        fixture.pEnemy->socketTargetEntityId = 7u;
        EXPECT_EQ( function( &host.base, nullptr ), BTNodeState_Success );
        // The target is 10 away, outside the band. The band's middle is 4, so the goal is 4 from
        // 30.5 toward the enemy: 26.5.
        EXPECT_NEAR( fixture.pEnemy->socketTargetPosition.x, 26.5f, 1e-4f );
        EXPECT_FALSE( data.inBand );
        // Inside the band and near its middle: stays where it is.
        fixture.position.x = 26.25f;
        EXPECT_EQ( function( &host.base, nullptr ), BTNodeState_Success );
        EXPECT_TRUE( data.inBand );
        EXPECT_NEAR( fixture.pEnemy->socketTargetPosition.x, 26.25f, 1e-4f );
        // A target whose position cannot be read is dropped.
        fixture.positions.positions.clear();
        EXPECT_EQ( function( &host.base, nullptr ), BTNodeState_Failed );
        EXPECT_EQ( fixture.pEnemy->socketTargetEntityId, InvalidEntityId );
        destroyBTFunctionTable( &table, &allocator );
    }
    // The floor is row 10, with its top at 11. There is a one-row step at x = 22 with its top at
    // 12, and a five-row wall at z = 22 with its top at 16. The mesh is built for a body of height
    // 2 around (20.6, 20.6).
    TEST( EnemyControlTest, MovementMeshFollowsTheGroundAroundTheBody )
    {
        test::ChunkFixture world{ IslandSize{ 64u, 64u, 64u } };
        for( uint32_t x = 8u; x < 40u; ++x )
        {
            for( uint32_t z = 8u; z < 40u; ++z )
            {
                world.set( x, 10u, z, 1u );
            }
        }
        // A one-voxel step at x = 22 and a wall too high to step onto at z = 22.
        for( uint32_t z = 8u; z < 40u; ++z )
        {
            world.set( 22u, 11u, z, 1u );
        }
        for( uint32_t x = 8u; x < 40u; ++x )
        {
            for( uint32_t y = 11u; y < 16u; ++y )
            {
                world.set( x, y, 22u, 1u );
            }
        }
        test::RecordingAllocator allocator;
        MovementMesh* pMesh = MovementMesh::create( &allocator, 1u );
        ASSERT_NE( pMesh, nullptr );
        // 20.6 rounds to 21, so the cells span columns 20 and 21.
        updateEnemyMovement( pMesh, &world.chunks, Vector3{ 20.6f, 11.0f, 20.6f, 0.0f }, 2.0f, 1.0f );
        // The cells are the columns 20 and 21 (rounded position 21, 21): flat ground at 11 in the first...
        float height = 0.0f;
        ASSERT_TRUE( pMesh->getHeight( &height, 20.5f, 20.5f ) );
        EXPECT_FLOAT_EQ( height, 11.0f );
        EXPECT_TRUE( pMesh->isUsableColumn( 20.5f, 20.5f ) );
        // ... rising toward the step at x = 22 within the step height ...
        ASSERT_TRUE( pMesh->getHeight( &height, 21.5f, 20.0f ) );
        // Halfway between the floor top 11 and the step top 12 toward x = 22.
        EXPECT_FLOAT_EQ( height, 11.5f );
        // ... and not onto the wall, which is more than the step height above the ground.
        ASSERT_TRUE( pMesh->getHeight( &height, 20.0f, 21.5f ) );
        // The wall top, 5 above the floor, is left out, so the height stays at the floor's 11.
        EXPECT_FLOAT_EQ( height, 11.0f );
        EXPECT_FALSE( pMesh->getHeight( &height, 23.5f, 20.5f ) );  // outside the cells
        MovementMesh::destroy( pMesh );
    }
    // With an EnemyMeshSource, a mesh is rebuilt only when a voxel under the body changes, the
    // body moves to another cell or its height changes. The test writes 99 into the first height
    // as a marker: it survives a skipped update and is overwritten by a rebuild.
    TEST( EnemyControlTest, AStandingEnemysMeshIsKeptUntilItsVoxelsChange )
    {
        test::ChunkFixture world{ IslandSize{ 64u, 64u, 64u } };
        for( uint32_t x = 8u; x < 40u; ++x )
        {
            for( uint32_t z = 8u; z < 40u; ++z )
            {
                world.set( x, 10u, z, 1u );
            }
        }
        test::RecordingAllocator allocator;
        MovementMesh* pMesh = MovementMesh::create( &allocator, 1u );
        ASSERT_NE( pMesh, nullptr );
        EnemyMeshSource source{};
        const Vector3 position{ 20.6f, 11.0f, 20.6f, 0.0f };
        updateEnemyMovement( pMesh, &world.chunks, position, 2.0f, 1.0f, &source );
        float height = 0.0f;
        ASSERT_TRUE( pMesh->getHeight( &height, 20.5f, 20.5f ) );
        EXPECT_FLOAT_EQ( height, 11.0f );

        // Unchanged voxels, the same cell: the mesh is not measured again (a mark left in it stays).
        pMesh->heights[ 0 ][ 0 ][ 0 ] = 99.0f;
        // 20.9 and 20.7 still round to 21, and the voxels are unchanged. The different y alone
        // does not trigger a rebuild.
        updateEnemyMovement( pMesh, &world.chunks, Vector3{ 20.9f, 11.2f, 20.7f, 0.0f }, 2.0f, 1.0f, &source );
        EXPECT_FLOAT_EQ( pMesh->heights[ 0 ][ 0 ][ 0 ], 99.0f );

        // Each of these rebuilds it: a voxel written under the body, another cell, another body height.
        struct Change
        {
            const char* what;
            Vector3 position;
            float bodyHeight;
            bool writeVoxel;
        };
        const Change changes[] = {
            { "voxel written", position, 2.0f, true },
            { "moved a cell", Vector3{ 21.6f, 11.0f, 20.6f, 0.0f }, 2.0f, false },
            { "other height", Vector3{ 21.6f, 11.0f, 20.6f, 0.0f }, 3.0f, false },
        };
        // The changes build on each other: the voxel stays written, and the last two use the moved
        // position.
        for( const Change& change : changes )
        {
            SCOPED_TRACE( change.what );
            if( change.writeVoxel )
            {
                world.set( 20u, 11u, 20u, 1u );
            }
            pMesh->heights[ 0 ][ 0 ][ 0 ] = 99.0f;
            updateEnemyMovement( pMesh, &world.chunks, change.position, change.bodyHeight, 1.0f, &source );
            EXPECT_NE( pMesh->heights[ 0 ][ 0 ][ 0 ], 99.0f );
        }
        // The block now stands in the body's column: its top is the ground there.
        updateEnemyMovement( pMesh, &world.chunks, position, 2.0f, 1.0f, &source );
        ASSERT_TRUE( pMesh->getHeight( &height, 20.0f, 20.0f ) );
        EXPECT_FLOAT_EQ( height, 12.0f );
        MovementMesh::destroy( pMesh );
    }
    // A standing enemy keeps its ground answers while nothing changes; each change below must be seen at once:
    // the floor taken away under it (it falls), a block put into its feet (it climbs out or escapes), a move beside
    // the floor at the same height (it falls).
    TEST( EnemyControlTest, AStandingEnemysGroundIsReadAgainWhenItsVoxelsOrPlaceChange )
    {
        struct Change
        {
            const char* what;
            void ( *apply )( EnemyFixture& );
            bool ( *seen )( const EnemyFixture& );
        };
        const Change changes[] = {
            { "floor removed",
              []( EnemyFixture& f )
              {
                  // The floor row is cleared from 18 to 22 in x and z, around the column the enemy
                  // stands in.
                  for( uint32_t x = 18u; x <= 22u; ++x )
                  {
                      for( uint32_t z = 18u; z <= 22u; ++z )
                      {
                          f.world.set( x, 10u, z, 0u );
                      }
                  }
              },
              []( const EnemyFixture& f ) { return f.position.y < GroundTop - 0.1f; } },
            { "block at its feet",
              []( EnemyFixture& f ) { f.world.set( 20u, 11u, 20u, 1u ); },
              []( const EnemyFixture& f ) { return f.position.y != GroundTop || f.position.x != 20.5f; } },
            { "moved over a hole",
              []( EnemyFixture& f ) { f.position = Vector3{ 60.5f, GroundTop, 20.5f, 0.0f }; },
              []( const EnemyFixture& f ) { return f.position.y < GroundTop - 0.1f; } },
        };
        for( const Change& change : changes )
        {
            SCOPED_TRACE( change.what );
            EnemyFixture fixture;
            // Only with the movement mesh does the component own a mesh, checked just below.
            fixture.config.useMovementMesh = true;
            ASSERT_EQ( fixture.create(), 0 );
            ASSERT_NE( fixture.data().pMesh, nullptr );
            fixture.tick( 5u );
            ASSERT_FLOAT_EQ( fixture.position.y, GroundTop );
            ASSERT_TRUE( fixture.data().meshSource.groundKept );
            change.apply( fixture );
            bool seen = false;
            for( uint32_t tick = 0u; tick < 10u && !seen; ++tick )
            {
                fixture.tick();
                seen = change.seen( fixture );
            }
            EXPECT_TRUE( seen );
        }
    }

    // computeAvoidanceVector gathers entities within the separation radius through the collision
    // system's separation colliders. It leaves out the enemy itself and its current target. The
    // push is horizontal, points away from the neighbours and is at most separationRadius long. It
    // is zero while a node function backs the enemy off, or when no other entity is near.
    TEST( EnemyControlTest, AvoidancePushesAwayFromNeighboursButNotFromTheTarget )
    {
        EnemyFixture fixture;
        ASSERT_EQ( fixture.create(), 0 );
        test::EventSystemFixture events;
        CollSystem collision;
        collision.construct();
        // The collision system reads collider positions from the fixture's position provider.
        ASSERT_TRUE( collision.create( &fixture.allocator, &events.system, &fixture.positions, nullptr ) );
        fixture.context.pCollisionSystem = &collision;
        SphereColliderData separation{};
        separation.flags = ColliderFlagData{ enemy_geometry::SeparationColliderMask, 0u };
        separation.type = SphereColliderData::SignatureCrc;
        separation.radius = 0.25f;
        constexpr EntityId Neighbour = 31u;
        constexpr EntityId Target = 32u;
        const auto place = [ & ]( EntityId id, float dx, float dz ) {
            fixture.positions.positions[ id ] =
                Vector3{ fixture.position.x + dx, fixture.position.y, fixture.position.z + dz, 0.0f };
        };
        // The enemy's own collider stands at its position, so it appears in its own query and has
        // to be left out.
        place( EnemyId, 0.0f, 0.0f );
        place( Neighbour, 1.0f, 0.0f );  // east, inside the separation radius 2
        place( Target, -0.5f, 0.0f );    // its target, closer on the other side
        ASSERT_NE( collision.addSphereCollider( separation, uint16_t( EnemyId ) ), PoolHandleNone );
        ASSERT_NE( collision.addSphereCollider( separation, uint16_t( Neighbour ) ), PoolHandleNone );
        ASSERT_NE( collision.addSphereCollider( separation, uint16_t( Target ) ), PoolHandleNone );
        // Called after placing the entities, so the queries below see their positions.
        collision.updateColliderTransforms( 1u );
        fixture.pEnemy->socketTargetEntityId = Target;

        // The move context bundles the enemy, its state, config, context and services with one
        // tick length.
        const EnemyMoveContext move{ fixture.pEnemy, &fixture.data(), &fixture.config, &fixture.context,
                                     &fixture.services, TickLength };
        // Only the neighbour counts (itself and its target do not): the push points west, away from it, and stays
        // horizontal.
        const Vector3 near = EnemyServerControlComponent::computeAvoidanceVector( move );
        EXPECT_LT( near.x, -0.5f );
        EXPECT_NEAR( near.z, 0.0f, 1e-4f );
        EXPECT_FLOAT_EQ( near.y, 0.0f );
        EXPECT_LE( -near.x, fixture.config.separationRadius );
        // Without its target near, the push is the same: the target never counts.
        place( Target, -20.0f, 0.0f );
        collision.updateColliderTransforms( 2u );
        const Vector3 withoutTarget = EnemyServerControlComponent::computeAvoidanceVector( move );
        EXPECT_FLOAT_EQ( withoutTarget.x, near.x );
        EXPECT_FLOAT_EQ( withoutTarget.z, near.z );

        // Backing off under a node function's control: no avoidance.
        fixture.data().movingBackwards = 2u;
        const Vector3 none = EnemyServerControlComponent::computeAvoidanceVector( move );
        EXPECT_FLOAT_EQ( none.x, 0.0f );
        EXPECT_FLOAT_EQ( none.z, 0.0f );
        fixture.data().movingBackwards = 0u;

        // Nobody else near: nothing.
        place( Neighbour, 10.0f, 0.0f );
        collision.updateColliderTransforms( 3u );
        const Vector3 alone = EnemyServerControlComponent::computeAvoidanceVector( move );
        EXPECT_FLOAT_EQ( alone.x, 0.0f );
        EXPECT_FLOAT_EQ( alone.z, 0.0f );
        // Cleared before the collision system is destroyed, so the context keeps no pointer to it.
        fixture.context.pCollisionSystem = nullptr;
        collision.destroy();
    }
    // A flyer or diver is kept at a height over the ground or below the fluid surface, whatever y
    // its target gives. The flyer's height is capped at the ground plus its 3 offset plus the
    // maximum drop of 1. The diver's movement target is lowered so that its top stays half a voxel
    // under the surface.
    TEST( EnemyControlTest, FlyerKeepsItsHeightOverTheGroundAndDiverItsDepth )
    {
        // A flyer 3 above the ground, sent to a point high up: it climbs no higher than its height offset plus its
        // maximum drop (1) above the ground, and its movement target is given back unchanged.
        {
            EnemyFixture fixture;
            fixture.attributes.values[ EnemyMovementSpeedAttribute ] = 3.0f;
            fixture.config.movementMode = EnemyServerControlComponent::MovementMode_Fly;
            fixture.config.defaultHeightOffset = 3.0f;
            fixture.config.sizeInBlocks = Vector3{ 1.0f, 1.0f, 1.0f, 0.0f };
            fixture.config.startupFlags.flags = EnemyFlags_AllowedToMove;
            ASSERT_EQ( fixture.create(), 0 );
            // The flyer spawns at its height offset over the ground.
            EXPECT_FLOAT_EQ( fixture.position.y, GroundTop + 3.0f );
            EXPECT_EQ( fixture.pEnemy->socketFlags & EnemyFlags_UpdateGravity, 0u );  // flyers do not fall
            const Vector3 goal{ 20.5f, 30.0f, 30.5f, 0.0f };
            fixture.pEnemy->socketTargetPosition = goal;
            fixture.data().arrivalReference = goal;
            fixture.tick( 15u );
            EXPECT_GT( fixture.position.z, 21.0f );
            EXPECT_GT( fixture.position.y, GroundTop + 3.0f );
            // Ground plus 3 plus 1, with a small tolerance.
            EXPECT_LE( fixture.position.y, GroundTop + 4.0f + 1e-3f );
            // The flyer gets its movement target back unchanged, whatever height it actually
            // holds.
            EXPECT_FLOAT_EQ( fixture.pEnemy->socketTargetPosition.y, goal.y );
        }
        // A diver in a pool two voxels deep swims with its top half a voxel under the surface (13), below its
        // height offset over the ground, and keeps the adjusted target.
        {
            EnemyFixture fixture;
            test::RecordingAllocator allocator;
            VoxelFluidCreateResult created = VoxelFluid::create( &allocator, IslandSize{ 64u, 64u, 64u } );
            ASSERT_EQ( created.error, ErrorId_Ok );
            VoxelFluid* pFluid = created.clear.pFluid;
            while( created.clear.step() == ErrorId_TimeOut )
            {
            }
            for( uint32_t x = 10u; x < 40u; ++x )
            {
                for( uint32_t z = 10u; z < 40u; ++z )
                {
                    *pFluid->getCell( x, 11u, z ) = FluidFullLevel;
                    *pFluid->getCell( x, 12u, z ) = FluidFullLevel;
                }
            }
            // The fluid is handed to the component through its services, where it reads submersion
            // from.
            fixture.services.pFluid = pFluid;
            fixture.attributes.values[ EnemyMovementSpeedAttribute ] = 3.0f;
            fixture.config.movementMode = EnemyServerControlComponent::MovementMode_Dive;
            fixture.config.breatheThroughLungs = false;
            fixture.config.breatheThroughGills = true;
            fixture.config.defaultHeightOffset = 1.0f;
            fixture.config.sizeInBlocks = Vector3{ 1.0f, 1.0f, 1.0f, 0.0f };
            fixture.config.startupFlags.flags = EnemyFlags_AllowedToMove;
            ASSERT_EQ( fixture.create(), 0 );
            // Placed on the pool floor before the tick, below its height offset over the ground.
            fixture.position.y = GroundTop;
            fixture.pEnemy->socketTargetPosition = Vector3{ 20.5f, 20.0f, 30.5f, 0.0f };
            fixture.tick();
            // The surface is at 13 (rows 11 and 12 full). The target is 13 minus the body height 1
            // minus 0.5, that is 11.5, so the top sits at 12.5.
            EXPECT_FLOAT_EQ( fixture.pEnemy->socketTargetPosition.y, 13.0f - 1.0f - 0.5f );
            EXPECT_GT( fixture.position.z, 20.5f );
            // Breathing through gills under fluid keeps the breath full.
            EXPECT_EQ( fixture.data().breath, EnemyBreathFull );  // gills under fluid
            VoxelFluid::destroy( &allocator, pFluid );
        }
    }
}  // namespace quor
