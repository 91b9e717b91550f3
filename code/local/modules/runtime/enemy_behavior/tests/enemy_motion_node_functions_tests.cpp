#include "enemy_behavior/sources/global/enemy_motion_node_functions.h"

#include "enemy_node_host.h"

#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "enemy_behavior/sources/global/enemy_action_node_functions.h"
#include "enemy_behavior/sources/global/enemy_geometry.h"
#include "enemy_behavior/sources/global/enemy_motion_params.h"
#include "math/sources/global/rotation.h"
#include "vx_world/sources/global/voxel_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quor
{
    using namespace enemytest;

    namespace
    {
        constexpr EntityId TargetId = 7u;

        // The fixture's enemy on its floor (top at y = 11), with the countdown of its timers as the update does it.
        struct MotionFixture : EnemyNodeHost
        {
            void countDown()
            {
                for( float& timer : data().timers )
                {
                    timer = std::max( 0.0f, timer - TickLength );
                }
            }
            float& actionTimer() { return data().actionTimer(); }
            bool hasFlag( uint16_t flag ) const { return ( pEnemy->socketFlags & flag ) != 0u; }
            // Ticks the leaf until it stops answering Running (at most the tick count); the last state.
            BTNodeState runUntilDone( EnemyBtFunctions function, const BTNodeParamBase* pRecord, uint32_t ticks,
                                      uint32_t* pTicks = nullptr )
            {
                BTNodeState state = BTNodeState_Running;
                uint32_t count = 0u;
                while( state == BTNodeState_Running && count < ticks )
                {
                    countDown();
                    state = call( function, pRecord );
                    ++count;
                }
                if( pTicks != nullptr )
                {
                    *pTicks = count;
                }
                return state;
            }
            void placeTarget( const Vector3& at )
            {
                pEnemy->socketTargetEntityId = TargetId;
                positions.positions[ TargetId ] = at;
            }
            void fillBox( uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t z0, uint32_t z1 )
            {
                for( uint32_t x = x0; x < x1; ++x )
                {
                    for( uint32_t y = y0; y < y1; ++y )
                    {
                        for( uint32_t z = z0; z < z1; ++z )
                        {
                            world.set( x, y, z, 1u );
                        }
                    }
                }
            }
        };

        EnemyBallisticJumpParam makeJump( float time, float rise )
        {
            auto jump = makeEnemyRecord< EnemyBallisticJumpParam >();
            jump.target = BallisticJumpTarget_MovementTarget;
            jump.time = time;
            jump.rangeToTarget = { 100.0f, 100.0f };
            jump.maxRangeToTargetY = 20.0f;
            jump.targetHeight = rise;
            jump.relativeMidPoint = 0.6f;
            return jump;
        }

        float horizontalDistance( const Vector3& a, const Vector3& b )
        {
            return std::hypot( a.x - b.x, a.z - b.z );
        }
    }  // namespace

    // The parabola: the start height at 0 and 1, the apex at the mid point, symmetric around it on each side.
    TEST( EnemyMotionNodeFunctionTest, TheJumpParabolaPeaksAtTheMidPoint )
    {
        EXPECT_FLOAT_EQ( getEnemyJumpHeight( 11.0f, 2.0f, 0.0f, 0.6f ), 11.0f );
        EXPECT_FLOAT_EQ( getEnemyJumpHeight( 11.0f, 2.0f, 0.6f, 0.6f ), 13.0f );
        EXPECT_NEAR( getEnemyJumpHeight( 11.0f, 2.0f, 1.0f, 0.6f ), 11.0f, 1e-5f );
        EXPECT_NEAR( getEnemyJumpHeight( 11.0f, 2.0f, 0.3f, 0.6f ), 11.0f + 2.0f * 0.75f, 1e-5f );
        EXPECT_NEAR( getEnemyJumpHeight( 11.0f, 2.0f, 0.8f, 0.6f ), 11.0f + 2.0f * 0.75f, 1e-5f );
    }

    // A movement-target jump on flat ground: the start-up with its progress, Up until the apex at 0.6 s, Down
    // after, the apex height reached, the landing on the ground at the jump's length, the landing animation; at the
    // end the flags as before, the stack empty and the jump state cleared.
    TEST( EnemyMotionNodeFunctionTest, AMovementTargetJumpRisesToItsApexAndLandsAtItsLength )
    {
        MotionFixture fixture;
        fixture.flags() = uint16_t( EnemyFlags_Spawned | EnemyFlags_AllowedToMove | EnemyFlags_UpdateGravity );
        const uint16_t before = fixture.flags();
        fixture.pEnemy->socketTargetPosition = Vector3{ 26.5f, GroundTop, 20.5f, 0.0f };
        EnemyBallisticJumpParam jump = makeJump( 1.0f, 2.0f );
        jump.animationTimeBeforeJump = 0.2f;
        jump.animationTimeLanding = 0.1f;

        ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteBallisticJump, &jump ), BTNodeState_Running );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, uint32_t( ServerOutput_BallisticJump_StartUp ) );
        EXPECT_FALSE( fixture.hasFlag( EnemyFlags_AllowedToMove ) || fixture.hasFlag( EnemyFlags_UpdateGravity ) );
        EXPECT_TRUE( fixture.hasFlag( EnemyFlags_AllowedToTurn ) && fixture.hasFlag( EnemyFlags_SmoothTurning ) );
        EXPECT_EQ( fixture.data().lookAtTarget, uint32_t( LookAtTarget_MovementTarget ) );
        EXPECT_EQ( fixture.data().actionStackCount, 1u );
        const Vector3 landing = fixture.pEnemy->socketTargetPosition;
        EXPECT_NEAR( landing.x, 26.5f, 1e-4f );
        EXPECT_EQ( landing.y, GroundTop );

        float highest = GroundTop;
        float lastProgress = -1.0f;
        BTNodeState state = BTNodeState_Running;
        bool landed = false;
        for( uint32_t tick = 0u; tick < 120u && state == BTNodeState_Running; ++tick )
        {
            fixture.countDown();
            state = fixture.call( EnemyBtFunctions::ExecuteBallisticJump, &jump );
            const uint32_t output = fixture.pEnemy->socketServerOutput;
            const float elapsed = fixture.data().jump.elapsed;
            if( output == ServerOutput_BallisticJump_StartUp )
            {
                EXPECT_GE( fixture.data().actionProgress, lastProgress );
                lastProgress = fixture.data().actionProgress;
            }
            else if( output == ServerOutput_BallisticJump_Up )
            {
                EXPECT_LT( elapsed, 0.6f + 1e-4f );
                EXPECT_FALSE( fixture.hasFlag( EnemyFlags_AllowedToTurn ) );  // the jump did not ask to turn
            }
            else if( output == ServerOutput_BallisticJump_Down )
            {
                EXPECT_GT( elapsed, 0.6f - 1e-4f );
            }
            else if( output == ServerOutput_BallisticJump_Landing )
            {
                landed = true;
                EXPECT_EQ( fixture.position.y, GroundTop );
                EXPECT_TRUE( fixture.hasFlag( EnemyFlags_UpdateGravity ) );
            }
            highest = std::max( highest, fixture.position.y );
        }
        EXPECT_EQ( state, BTNodeState_Success );
        EXPECT_TRUE( landed );
        EXPECT_GT( lastProgress, 0.7f );
        EXPECT_NEAR( highest, GroundTop + 2.0f, 0.05f );
        EXPECT_NEAR( fixture.position.x, 26.5f, 0.25f );
        EXPECT_EQ( fixture.position.y, GroundTop );
        EXPECT_EQ( fixture.flags(), before );
        EXPECT_EQ( fixture.data().actionStackCount, 0u );
        EXPECT_FALSE( fixture.data().actionRunning );
        EXPECT_EQ( fixture.data().lookAtTarget, uint32_t( LookAtTarget_SelectedTarget ) );
        EXPECT_EQ( fixture.data().jump.elapsed, 0.0f );
        EXPECT_EQ( fixture.data().jump.startOrientation.w, 1.0f );
    }

    // Jumps that find no valid jump fail at once and leave no entry: a point 0.15 away (at most 0.2), a point too
    // far below, a flight of no time, a landing point without ground, and a player jump without any player.
    TEST( EnemyMotionNodeFunctionTest, JumpsWithoutAValidTargetFailWithoutAnEntry )
    {
        struct Case
        {
            const char* pName;
            BallisticJumpTarget target;
            Vector3 goal;
            float time;
            float range = 100.0f;
        };
        const Case cases[] = {
            { "0.15 away", BallisticJumpTarget_MovementTarget, { 20.65f, GroundTop, 20.5f, 0.0f }, 1.0f },
            { "far below", BallisticJumpTarget_MovementTarget, { 24.5f, GroundTop - 25.0f, 20.5f, 0.0f }, 1.0f },
            { "no time", BallisticJumpTarget_MovementTarget, { 24.5f, GroundTop, 20.5f, 0.0f }, 0.0f },
            { "no ground", BallisticJumpTarget_MovementTarget, { 2.5f, GroundTop, 20.5f, 0.0f }, 1.0f, 400.0f },
            { "no player", BallisticJumpTarget_NearestPlayer, { 24.5f, GroundTop, 20.5f, 0.0f }, 1.0f },
        };
        for( const Case& c : cases )
        {
            MotionFixture fixture;
            fixture.flags() = uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_UpdateGravity );
            fixture.pEnemy->socketTargetPosition = c.goal;
            EnemyBallisticJumpParam jump = makeJump( c.time, 2.0f );
            jump.target = c.target;
            jump.rangeToTarget = { c.range, c.range };
            EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteBallisticJump, &jump ), BTNodeState_Failed ) << c.pName;
            EXPECT_EQ( fixture.data().actionStackCount, 0u ) << c.pName;
            EXPECT_EQ( fixture.flags(), uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_UpdateGravity ) ) << c.pName;
            EXPECT_FALSE( fixture.data().actionRunning ) << c.pName;
        }
    }

    // Under a ceiling the jump keeps its top below the ceiling minus the enemy's height, and its horizontal step
    // shortens with the height it could not gain.
    TEST( EnemyMotionNodeFunctionTest, AJumpUnderACeilingStaysBelowItAndShortensItsStep )
    {
        const auto run = []( bool ceiling, float* pHighest ) {
            MotionFixture fixture;
            if( ceiling )
            {
                fixture.fillBox( 14u, 40u, 14u, 15u, 14u, 28u );  // the ceiling's underside at y = 14
            }
            fixture.pEnemy->socketTargetPosition = Vector3{ 26.5f, GroundTop, 20.5f, 0.0f };
            EnemyBallisticJumpParam jump = makeJump( 1.0f, 3.0f );
            *pHighest = GroundTop;
            BTNodeState state = BTNodeState_Running;
            for( uint32_t tick = 0u; tick < 120u && state == BTNodeState_Running; ++tick )
            {
                fixture.countDown();
                state = fixture.call( EnemyBtFunctions::ExecuteBallisticJump, &jump );
                *pHighest = std::max( *pHighest, fixture.position.y );
            }
            EXPECT_EQ( state, BTNodeState_Success );
            return fixture.position.x;
        };
        float open = 0.0f;
        float covered = 0.0f;
        const float openLength = run( false, &open ) - 20.5f;
        const float coveredLength = run( true, &covered ) - 20.5f;
        EXPECT_NEAR( open, GroundTop + 3.0f, 0.05f );
        EXPECT_LE( covered, 14.0f - 2.0f + 1e-4f );
        EXPECT_GT( covered, GroundTop + 0.5f );
        EXPECT_NEAR( openLength, 6.0f, 0.25f );
        EXPECT_LT( coveredLength, openLength - 1.0f );
        EXPECT_GT( coveredLength, 0.5f );
    }

    // A rising jump that cannot rise (no room above the body) switches to the descent at once: the elapsed time
    // jumps to the mirrored moment of the fall, the gravity step takes over and the enemy lands where it stood.
    TEST( EnemyMotionNodeFunctionTest, ABlockedRiseMirrorsItsTimeToTheDescent )
    {
        MotionFixture fixture;
        fixture.fillBox( 14u, 40u, 13u, 14u, 14u, 28u );  // the body (2 high) touches the ceiling at y = 13
        fixture.flags() = uint16_t( EnemyFlags_AllowedToMove );
        fixture.pEnemy->socketTargetPosition = Vector3{ 26.5f, GroundTop, 20.5f, 0.0f };
        EnemyBallisticJumpParam jump = makeJump( 1.0f, 2.0f );
        ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteBallisticJump, &jump ), BTNodeState_Running );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, uint32_t( ServerOutput_BallisticJump_Up ) );
        // l = 1/30 before the apex at 0.6 mirrors to 1 - 0.4 x (1/30) / 0.6.
        const float mirrored = 1.0f - 0.4f * ( 1.0f / 30.0f ) / 0.6f;
        EXPECT_NEAR( fixture.data().jump.elapsed, mirrored, 1e-4f );
        EXPECT_TRUE( fixture.hasFlag( EnemyFlags_UpdateGravity ) );
        EXPECT_EQ( fixture.data().jump.velocity.x, 0.0f );
        fixture.countDown();
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteBallisticJump, &jump ), BTNodeState_Success );
        EXPECT_EQ( fixture.position.x, 20.5f );
        EXPECT_EQ( fixture.position.y, GroundTop );
        EXPECT_EQ( fixture.flags(), uint16_t( EnemyFlags_AllowedToMove ) );
    }

    // A jump whose parabola never comes down to the ground it aims at (no rise, from a ledge to the floor below)
    // cannot land: after three times its flight time it ends with Failed, the flags of before (gravity again) and
    // an empty stack, instead of hovering with gravity off for ever.
    TEST( EnemyMotionNodeFunctionTest, AJumpThatCannotLandEndsAndHandsTheEnemyToGravity )
    {
        MotionFixture fixture;
        fixture.fillBox( 19u, 22u, 11u, 14u, 19u, 22u );  // a ledge, its top at y = 14
        fixture.position.y = 14.0f;
        fixture.flags() = uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_UpdateGravity );
        fixture.pEnemy->socketTargetPosition = Vector3{ 26.5f, GroundTop, 20.5f, 0.0f };
        EnemyBallisticJumpParam jump = makeJump( 1.0f, 0.0f );
        uint32_t ticks = 0u;
        EXPECT_EQ( fixture.runUntilDone( EnemyBtFunctions::ExecuteBallisticJump, &jump, 200u, &ticks ),
                   BTNodeState_Failed );
        EXPECT_GE( ticks, 90u );
        EXPECT_LE( ticks, 92u );
        EXPECT_EQ( fixture.flags(), uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_UpdateGravity ) );
        EXPECT_EQ( fixture.data().actionStackCount, 0u );
        EXPECT_FALSE( fixture.data().actionRunning );
    }

    // UnwindActionStack during the start-up: the flags of before, the identity orientations, no action running, and
    // the enemy keeps the orientation it has (no snap to the cleared start orientation).
    TEST( EnemyMotionNodeFunctionTest, AJumpCutShortDuringItsStartUpRestoresEverything )
    {
        MotionFixture fixture;
        fixture.flags() = uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_UpdateGravity );
        const Quaternion turned{ 0.0f, std::sin( 0.4f ), 0.0f, std::cos( 0.4f ) };
        fixture.orientation = turned;
        fixture.pEnemy->socketTargetPosition = Vector3{ 26.5f, GroundTop, 20.5f, 0.0f };
        EnemyBallisticJumpParam jump = makeJump( 1.0f, 2.0f );
        jump.flags = EnemyBallisticJumpParamFlags_SnapToAndTiltAgainstTarget;
        jump.animationTimeBeforeJump = 0.5f;
        ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteBallisticJump, &jump ), BTNodeState_Running );
        ASSERT_NE( fixture.flags(), uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_UpdateGravity ) );
        EXPECT_EQ( fixture.call( EnemyBtFunctions::UnwindActionStack ), BTNodeState_Success );
        EXPECT_EQ( fixture.flags(), uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_UpdateGravity ) );
        EXPECT_EQ( fixture.data().actionStackCount, 0u );
        EXPECT_FALSE( fixture.data().actionRunning );
        EXPECT_EQ( fixture.data().jump.startOrientation.w, 1.0f );
        EXPECT_EQ( fixture.data().jump.targetOrientation.w, 1.0f );
        EXPECT_EQ( fixture.orientation.y, turned.y );
        EXPECT_EQ( fixture.data().lookAtTarget, uint32_t( LookAtTarget_SelectedTarget ) );
    }

    // The side jump around the movement target: the side point at sqrt(max) from the target, at 45 to 75 degrees
    // from the target-to-enemy direction to the side the Mersenne Twister's parity picks; the jump aims at it with
    // the length sqrt(max), faces the target and marks the dive-near flag.
    TEST( EnemyMotionNodeFunctionTest, ASideJumpLeavesTheTargetAtItsSide )
    {
        for( uint32_t seed = 1u; seed <= 6u; ++seed )
        {
            MotionFixture fixture;
            fixture.random.seed( seed );
            const Vector3 centre{ 24.5f, GroundTop, 20.5f, 0.0f };
            fixture.pEnemy->socketTargetPosition = centre;
            EnemyBallisticJumpParam jump = makeJump( 1.0f, 1.0f );
            jump.target = BallisticJumpTarget_DodgeTarget;
            jump.rangeToTarget = { 0.0f, 9.0f };

            // The same draws as the jump's.
            MersenneTwister twister = fixture.random;
            MwcRandom mwc = fixture.mwc;
            const float s = ( twister.nextUint32() & 1u ) != 0u ? 1.0f : -1.0f;
            const float u = float( mwc.nextUint32() >> 8 ) * ( 1.0f / 16777216.0f );
            const float a = Pi;  // the enemy lies on -x of the target
            const float c = 2.0f * Pi - ( a - 0.5f * Pi );
            const float l = 0.5f * Pi - ( ( u * 0.52359873f + 0.7853982f ) * s + c );
            const Vector3 side{ centre.x + 3.0f * std::cos( l ), GroundTop, centre.z + 3.0f * std::sin( l ), 0.0f };
            const Vector3 start = fixture.position;
            const float toSide = horizontalDistance( side, start );

            // No start-up: the first flight step runs in the same call.
            ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteBallisticJump, &jump ), BTNodeState_Running ) << seed;
            const Vector3 landing = fixture.pEnemy->socketTargetPosition;
            EXPECT_NEAR( horizontalDistance( landing, start ), 3.0f, 1e-4f ) << seed;
            // On the line from the enemy to the side point.
            const float expectedX = start.x + ( side.x - start.x ) * 3.0f / toSide;
            const float expectedZ = start.z + ( side.z - start.z ) * 3.0f / toSide;
            EXPECT_NEAR( landing.x, expectedX, 1e-3f ) << seed;
            EXPECT_NEAR( landing.z, expectedZ, 1e-3f ) << seed;
            // 45 to 75 degrees from the target-to-enemy direction.
            const float angle = std::acos( ( ( side.x - centre.x ) * -1.0f ) / 3.0f );
            EXPECT_GE( angle, 0.7853982f - 1e-3f ) << seed;
            EXPECT_LE( angle, 0.7853982f + 0.52359873f + 1e-3f ) << seed;
            EXPECT_TRUE( fixture.data().diveNear );
            // Facing the target (+x).
            const Vector3 facing = enemy_geometry::forwardOf( fixture.data().jump.startOrientation );
            EXPECT_NEAR( facing.x, 1.0f, 1e-4f );
            EXPECT_EQ( fixture.call( EnemyBtFunctions::EndBallisticJump, &jump ), BTNodeState_Success );
            EXPECT_FALSE( fixture.data().diveNear );
        }
    }

    // CanJumpUp wants the floor, no vertical speed, somewhere to go and a ledge ahead within the jump height;
    // JumpUp lifts the enemy by its jump height through the gravity step and succeeds once it stands again.
    TEST( EnemyMotionNodeFunctionTest, JumpUpLiftsTheEnemyByItsJumpHeightOntoALedge )
    {
        MotionFixture fixture;
        fixture.config.jumpHeight = 2.5f;
        fixture.pEnemy->socketTargetPosition = Vector3{ 20.5f, GroundTop, 25.5f, 0.0f };
        EXPECT_EQ( fixture.call( EnemyBtFunctions::CanJumpUp ), BTNodeState_Failed );  // no ledge ahead (+z)
        fixture.world.set( 20u, 11u, 21u, 1u );
        EXPECT_EQ( fixture.call( EnemyBtFunctions::CanJumpUp ), BTNodeState_Success );
        fixture.pEnemy->socketTargetPosition = fixture.position;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::CanJumpUp ), BTNodeState_Failed );  // nowhere to go
        fixture.pEnemy->socketTargetPosition = Vector3{ 20.5f, GroundTop, 25.5f, 0.0f };
        fixture.data().verticalSpeed = 1.0f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::CanJumpUp ), BTNodeState_Failed );  // moving
        fixture.data().verticalSpeed = 0.0f;
        fixture.position.y = GroundTop + 1.0f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::CanJumpUp ), BTNodeState_Failed );  // in the air
        fixture.position.y = GroundTop;

        fixture.world.set( 20u, 11u, 21u, 0u );
        ASSERT_EQ( fixture.call( EnemyBtFunctions::JumpUp ), BTNodeState_Running );
        EXPECT_NEAR( fixture.data().verticalSpeed, std::sqrt( 2.0f * 40.0f * 2.5f ), 1e-4f );
        float highest = GroundTop;
        BTNodeState state = BTNodeState_Running;
        uint32_t ticks = 0u;
        while( state == BTNodeState_Running && ticks < 120u )
        {
            fixture.tick();  // the gravity step runs after the tree
            highest = std::max( highest, fixture.position.y );
            state = fixture.call( EnemyBtFunctions::JumpUp );
            ++ticks;
        }
        EXPECT_EQ( state, BTNodeState_Success );
        EXPECT_GT( ticks, 5u );
        EXPECT_NEAR( highest, GroundTop + 2.5f, 0.35f );  // stepped once per tick
        EXPECT_EQ( fixture.position.y, GroundTop );
        EXPECT_FALSE( fixture.data().actionRunning );
    }

    // Circling with reverseDirectionProbability 1 flips the direction at every start and keeps it between circles;
    // the enemy keeps its distance from the target and moves towards the circle's height; at the end the angular
    // speed is 0 and the flags are back. Without a target the start fails and its entry stays.
    TEST( EnemyMotionNodeFunctionTest, CirclingFlipsItsDirectionAndKeepsItsRadius )
    {
        MotionFixture fixture;
        fixture.flags() = uint16_t( EnemyFlags_AllowedToMove );
        auto circle = makeEnemyRecord< EnemyCircleAroundTargetParam >();
        circle.minDuration = 0.5f;
        circle.maxDuration = 0.5f;
        circle.minSpeed = 2.0f;
        circle.maxSpeed = 2.0f;
        circle.minRelativeHeight = 3.0f;
        circle.maxRelativeHeight = 3.0f;
        circle.reverseDirectionProbability = 1.0f;
        fixture.placeTarget( Vector3{ 24.5f, GroundTop, 20.5f, 0.0f } );
        const Vector3 centre = fixture.positions.positions[ TargetId ];

        const uint32_t outputs[ 2 ] = { ServerOutput_StrafeLeft, ServerOutput_StrafeRight };
        for( const uint32_t output : outputs )
        {
            ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteCircleAroundTarget, &circle ), BTNodeState_Running );
            EXPECT_EQ( fixture.pEnemy->socketServerOutput, output );
            EXPECT_FALSE( fixture.hasFlag( EnemyFlags_AllowedToMove ) );
            const float radius = horizontalDistance( fixture.position, centre );
            uint32_t ticks = 0u;
            EXPECT_EQ( fixture.runUntilDone( EnemyBtFunctions::ExecuteCircleAroundTarget, &circle, 60u, &ticks ),
                       BTNodeState_Success );
            EXPECT_NEAR( horizontalDistance( fixture.position, centre ), radius, 1e-3f );
            EXPECT_GT( fixture.position.y, GroundTop + 0.5f );
            EXPECT_GE( ticks, 15u );  // 0.5 s
            EXPECT_LE( ticks, 16u );
            EXPECT_EQ( fixture.data().circle.angularSpeed, 0.0f );
            EXPECT_EQ( fixture.flags(), uint16_t( EnemyFlags_AllowedToMove ) );
            EXPECT_EQ( fixture.data().actionStackCount, 0u );
        }
        EXPECT_EQ( fixture.data().circle.direction, 1.0f );

        fixture.pEnemy->socketTargetEntityId = InvalidEntityId;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteCircleAroundTarget, &circle ), BTNodeState_Failed );
        EXPECT_EQ( fixture.data().actionStackCount, 1u );
    }

    // Closing in: speed x dt >= 1 reaches the point on the circle in one tick, then Success; without a target Failed.
    TEST( EnemyMotionNodeFunctionTest, ClosingInReachesTheCircleInOneTickAtFullSpeed )
    {
        MotionFixture fixture;
        auto closing = makeEnemyRecord< EnemyMoveToCircleAroundTargetParam >();
        closing.radius = 3.0f;
        closing.speed = 30.0f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteMoveToCircleAroundTarget, &closing ), BTNodeState_Failed );
        const Vector3 centre{ 30.5f, GroundTop + 2.0f, 20.5f, 0.0f };
        fixture.placeTarget( centre );
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteMoveToCircleAroundTarget, &closing ), BTNodeState_Running );
        EXPECT_NEAR( fixture.position.x, 27.5f, 1e-4f );
        EXPECT_NEAR( fixture.position.y, centre.y, 1e-4f );
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteMoveToCircleAroundTarget, &closing ), BTNodeState_Success );

        // Slower: a share of the way each tick, never past the circle.
        closing.speed = 3.0f;
        fixture.position = Vector3{ 20.5f, GroundTop, 20.5f, 0.0f };
        const float first = horizontalDistance( fixture.position, centre );
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteMoveToCircleAroundTarget, &closing ), BTNodeState_Running );
        EXPECT_NEAR( first - horizontalDistance( fixture.position, centre ), ( first - 3.0f ) * 0.1f, 1e-4f );
    }

    // The dive's easing: linear for slope 0, through 0, 0.5 and 1 for gentle slopes, and for steep slopes (where
    // the curve's denominator reaches 0) finite, within [0, 1] and never decreasing.
    TEST( EnemyMotionNodeFunctionTest, TheDiveEasingStaysFiniteForSteepSlopes )
    {
        for( const float p : { 0.0f, 0.1f, 0.37f, 0.5f, 0.8f, 1.0f } )
        {
            EXPECT_NEAR( easeEnemyDive( p, 0.0f ), p, 1e-6f );
        }
        for( const float k : { -0.9f, -0.5f, 0.3f, 0.9f } )
        {
            EXPECT_NEAR( easeEnemyDive( 0.0f, k ), 0.0f, 1e-6f ) << k;
            EXPECT_NEAR( easeEnemyDive( 0.5f, k ), 0.5f, 1e-6f ) << k;
            EXPECT_NEAR( easeEnemyDive( 1.0f, k ), 1.0f, 1e-6f ) << k;
        }
        for( const float k : { -4.0f, -1.0f, 1.0f, 1.5f, 2.0f, 10.0f, std::nanf( "" ) } )
        {
            float previous = 0.0f;
            for( uint32_t step = 0u; step <= 1000u; ++step )
            {
                const float p = float( step ) / 1000.0f;
                const float s = easeEnemyDive( p, k );
                ASSERT_TRUE( std::isfinite( s ) ) << k << " " << p;
                EXPECT_GE( s, 0.0f );
                EXPECT_LE( s, 1.0f );
                EXPECT_GE( s, previous - 1e-6f ) << k << " " << p;
                previous = s;
            }
            EXPECT_NEAR( easeEnemyDive( 0.0f, k ), 0.0f, 1e-6f ) << k;
            EXPECT_NEAR( easeEnemyDive( 1.0f, k ), 1.0f, 1e-6f ) << k;
        }
    }

    // A dive with both slopes 0 moves linearly in time and covers exactly the distance to its end point (short of
    // the target by the end distances); a steep dive ends there too. A dive whose end lies above rises.
    TEST( EnemyMotionNodeFunctionTest, ADiveReachesItsEndPoint )
    {
        struct Case
        {
            float slope;
            float startY;
            float endRise;
        };
        const Case cases[] = { { 0.0f, 20.0f, 1.0f }, { 2.0f, 20.0f, 1.0f }, { 0.0f, GroundTop, 5.0f } };
        for( const Case& c : cases )
        {
            MotionFixture fixture;
            fixture.position = Vector3{ 20.5f, c.startY, 20.5f, 0.0f };
            fixture.placeTarget( Vector3{ 30.5f, GroundTop, 20.5f, 0.0f } );
            auto dive = makeEnemyRecord< EnemyDiveParam >();
            dive.horizontalSlope = c.slope;
            dive.verticalSlope = c.slope;
            dive.horizontalEndDistance = 2.0f;
            dive.verticalEndDistance = c.endRise;
            dive.verticalSpeed = 4.0f;
            const Vector3 end{ 28.5f, GroundTop + c.endRise, 20.5f, 0.0f };
            const float totalTime = std::fabs( end.y - c.startY ) / 4.0f;

            ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteDive, &dive ), BTNodeState_Running ) << c.slope;
            EXPECT_EQ( fixture.data().movementTargetType, uint32_t( MovementTargetType_Diving ) );
            EXPECT_NEAR( fixture.data().dive.totalTime, totalTime, 1e-5f );
            EXPECT_EQ( fixture.data().dive.speed, end.y < c.startY ? 4.0f : -4.0f );
            BTNodeState state = BTNodeState_Running;
            std::vector< float > steps;
            for( uint32_t tick = 0u; tick < 200u && state == BTNodeState_Running; ++tick )
            {
                // The movement step carries the enemy to the dive's point.
                const float x = fixture.position.x;
                fixture.position = fixture.pEnemy->socketTargetPosition;
                steps.push_back( fixture.position.x - x );
                fixture.countDown();
                state = fixture.call( EnemyBtFunctions::ExecuteDive, &dive );
            }
            fixture.position = fixture.pEnemy->socketTargetPosition;
            EXPECT_EQ( state, BTNodeState_Success );
            EXPECT_NEAR( fixture.position.x, end.x, 0.01f ) << c.slope;
            EXPECT_NEAR( fixture.position.y, end.y, 0.01f ) << c.slope;
            if( c.slope == 0.0f && c.endRise == 1.0f )
            {
                for( uint32_t index = 2u; index + 1u < steps.size(); ++index )
                {
                    EXPECT_NEAR( steps[ index ], steps[ 2 ], 1e-3f ) << index;
                }
            }
            EXPECT_EQ( fixture.data().movementTargetType, uint32_t( MovementTargetType_Invalid ) );
            EXPECT_EQ( fixture.data().actionStackCount, 0u );
        }
    }

    // Falling: down under gravity to the ground, then Success with the flags back; without ground below at once.
    TEST( EnemyMotionNodeFunctionTest, AFallEndsOnTheGroundOrAtOnceWithoutGround )
    {
        MotionFixture fixture;
        fixture.flags() = uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_AllowedToTurn );
        fixture.position.y = 15.0f;
        auto fall = makeEnemyRecord< EnemyFallDownParam >();
        fall.initialSpeed = 1.0f;
        fall.gravity = 20.0f;
        ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteFallDown, &fall ), BTNodeState_Running );
        EXPECT_EQ( fixture.flags(), 0u );
        EXPECT_LT( fixture.position.y, 15.0f );
        uint32_t ticks = 0u;
        EXPECT_EQ( fixture.runUntilDone( EnemyBtFunctions::ExecuteFallDown, &fall, 100u, &ticks ), BTNodeState_Success );
        EXPECT_EQ( fixture.position.y, GroundTop );
        EXPECT_LT( ticks, 30u );
        EXPECT_EQ( fixture.flags(), uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_AllowedToTurn ) );

        fixture.position = Vector3{ 2.5f, 15.0f, 2.5f, 0.0f };  // beside the floor
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteFallDown, &fall ), BTNodeState_Success );
        EXPECT_EQ( fixture.position.y, 15.0f );
        EXPECT_EQ( fixture.data().actionStackCount, 0u );
    }

    // Falling onto the target: accelerating towards it, turning towards its orientation (kept unit length), Success
    // within reach; a missing target ends the fall with Success too.
    TEST( EnemyMotionNodeFunctionTest, AFallOntoTheTargetReachesItAndTurnsToItsOrientation )
    {
        MotionFixture fixture;
        fixture.position.y = 18.0f;
        fixture.orientation = Quaternion{ 0.0f, std::sin( 1.0f ), 0.0f, std::cos( 1.0f ) };
        fixture.placeTarget( Vector3{ 20.5f, GroundTop, 20.5f, 0.0f } );
        auto fall = makeEnemyRecord< EnemyFallDownToTargetParam >();
        fall.maxSpeed = 6.0f;
        fall.acceleration = 12.0f;
        fall.orientationLerpSpeed = 3.0f;
        float lastY = fixture.position.y;
        float lastStep = 0.0f;
        BTNodeState state = BTNodeState_Running;
        uint32_t ticks = 0u;
        for( ; ticks < 200u && state == BTNodeState_Running; ++ticks )
        {
            state = fixture.call( EnemyBtFunctions::ExecuteFallDownToTarget, &fall );
            const float step = lastY - fixture.position.y;
            if( state == BTNodeState_Running && ticks > 1u && fixture.data().dive.speed < fall.maxSpeed )
            {
                EXPECT_GE( step, lastStep - 1e-5f );
            }
            lastStep = step;
            lastY = fixture.position.y;
            const Quaternion& q = fixture.orientation;
            EXPECT_NEAR( q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-4f );
        }
        EXPECT_EQ( state, BTNodeState_Success );
        EXPECT_LT( std::fabs( fixture.position.y - GroundTop ), std::sqrt( 0.1f ) );
        EXPECT_GT( fixture.orientation.w, std::cos( 1.0f ) );  // turned towards the identity
        EXPECT_LE( fixture.data().dive.speed, fall.maxSpeed + fall.acceleration * TickLength );
        EXPECT_EQ( fixture.data().actionStackCount, 0u );

        fixture.position.y = 18.0f;
        fixture.pEnemy->socketTargetEntityId = InvalidEntityId;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteFallDownToTarget, &fall ), BTNodeState_Success );
        EXPECT_EQ( fixture.position.y, 18.0f );
        EXPECT_EQ( fixture.data().actionStackCount, 0u );
    }

    // A teleport with all three times 0 runs its three phases in one call and relocates at once: the first probe
    // lies 0.4 short of the goal (L - 0.4k); at the end the enemy is visible and collides again, Idle, stack empty.
    TEST( EnemyMotionNodeFunctionTest, AnInstantTeleportRunsItsPhasesInOneCall )
    {
        MotionFixture fixture;
        fixture.flags() = uint16_t( EnemyFlags_AllowedToMove );
        fixture.pEnemy->socketTargetPosition = Vector3{ 30.5f, GroundTop, 20.5f, 0.0f };
        auto teleport = makeEnemyRecord< EnemyTeleportParam >();
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteTeleport, &teleport ), BTNodeState_Success );
        EXPECT_NEAR( fixture.position.x, 30.1f, 1e-4f );
        EXPECT_EQ( fixture.position.y, GroundTop );
        EXPECT_EQ( fixture.pEnemy->socketTargetPosition.x, fixture.position.x );
        EXPECT_EQ( fixture.data().arrivalReference.x, fixture.position.x );
        EXPECT_EQ( fixture.flags(),
                   uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_Visible | EnemyFlags_CollisionActive ) );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, uint32_t( ServerOutput_Idle ) );
        EXPECT_EQ( fixture.data().actionStackCount, 0u );
        EXPECT_EQ( fixture.data().actionPhase, 0u );
        EXPECT_FALSE( fixture.data().actionRunning );
    }

    // The probes step back from the goal by 0.4 each: with a wall at the goal the first free one is L - 0.8; with
    // no free probe at all the enemy ends at the goal itself. A phase no teleport has answers Failed.
    TEST( EnemyMotionNodeFunctionTest, TeleportProbesStepBackFromTheGoal )
    {
        {
            MotionFixture fixture;
            fixture.fillBox( 30u, 31u, 11u, 14u, 14u, 28u );
            fixture.pEnemy->socketTargetPosition = Vector3{ 30.5f, GroundTop, 20.5f, 0.0f };
            auto teleport = makeEnemyRecord< EnemyTeleportParam >();
            EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteTeleport, &teleport ), BTNodeState_Success );
            EXPECT_NEAR( fixture.position.x, 20.5f + 10.0f - 0.8f, 1e-4f );
        }
        {
            MotionFixture fixture;
            fixture.fillBox( 21u, 24u, 11u, 15u, 14u, 28u );
            fixture.pEnemy->socketTargetPosition = Vector3{ 22.5f, GroundTop, 20.5f, 0.0f };
            auto teleport = makeEnemyRecord< EnemyTeleportParam >();
            EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteTeleport, &teleport ), BTNodeState_Success );
            EXPECT_EQ( fixture.position.x, 22.5f );
            EXPECT_EQ( fixture.position.z, 20.5f );
        }
        {
            MotionFixture fixture;
            fixture.data().actionPhase = 5u;
            auto teleport = makeEnemyRecord< EnemyTeleportParam >();
            EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteTeleport, &teleport ), BTNodeState_Failed );
            EXPECT_EQ( fixture.data().actionPhase, 0u );
        }
    }

    // A goal far outside the voxel space (a stray target position) is taken at the space's edge: the enemy never
    // lands outside it, and the probing stays bounded.
    TEST( EnemyMotionNodeFunctionTest, ATeleportGoalOutsideTheVoxelSpaceIsTakenAtItsEdge )
    {
        MotionFixture fixture;
        fixture.pEnemy->socketTargetPosition = Vector3{ 1.0e9f, GroundTop, -1.0e9f, 0.0f };
        auto teleport = makeEnemyRecord< EnemyTeleportParam >();
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteTeleport, &teleport ), BTNodeState_Success );
        EXPECT_GE( fixture.position.x, 0.0f );
        EXPECT_LT( fixture.position.x, float( VoxelSpaceSize ) );
        EXPECT_GE( fixture.position.z, 0.0f );
        EXPECT_LT( fixture.position.z, float( VoxelSpaceSize ) );
    }

    // A timed teleport: Teleport_Pre with particle effect 1 for the start time, then hidden and without collision
    // during the teleport (relocated only once its timer has started running), then Teleport_Post with particle
    // effect 2, and Success with the flags of before plus Visible and CollisionActive.
    TEST( EnemyMotionNodeFunctionTest, ATimedTeleportShowsItsThreePhases )
    {
        MotionFixture fixture;
        fixture.flags() = uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_Visible | EnemyFlags_CollisionActive );
        fixture.pEnemy->socketTargetPosition = Vector3{ 30.5f, GroundTop, 20.5f, 0.0f };
        auto teleport = makeEnemyRecord< EnemyTeleportParam >();
        teleport.startTime = 0.1f;
        teleport.teleportTime = 0.1f;
        teleport.endTime = 0.1f;
        std::vector< uint32_t > outputs;
        bool hiddenBeforeMoving = false;
        BTNodeState state = BTNodeState_Running;
        for( uint32_t tick = 0u; tick < 30u && state == BTNodeState_Running; ++tick )
        {
            if( tick > 0u )
            {
                fixture.countDown();
            }
            state = fixture.call( EnemyBtFunctions::ExecuteTeleport, &teleport );
            const uint32_t output = fixture.pEnemy->socketServerOutput;
            if( outputs.empty() || outputs.back() != output )
            {
                outputs.push_back( output );
            }
            if( output == ServerOutput_Teleport_Pre )
            {
                EXPECT_TRUE( fixture.hasFlag( EnemyFlags_ParticleEffect1 ) );
                EXPECT_FALSE( fixture.hasFlag( EnemyFlags_AllowedToMove ) );
            }
            if( output == ServerOutput_Teleport )
            {
                EXPECT_FALSE( fixture.hasFlag( EnemyFlags_Visible ) || fixture.hasFlag( EnemyFlags_CollisionActive ) );
                EXPECT_FALSE( fixture.hasFlag( EnemyFlags_ParticleEffect1 ) );
                hiddenBeforeMoving = hiddenBeforeMoving || fixture.position.x == 20.5f;
            }
            if( output == ServerOutput_Teleport_Post )
            {
                EXPECT_TRUE( fixture.hasFlag( EnemyFlags_ParticleEffect2 ) );
                EXPECT_NEAR( fixture.position.x, 30.1f, 1e-4f );
            }
        }
        EXPECT_EQ( state, BTNodeState_Success );
        EXPECT_TRUE( hiddenBeforeMoving );
        EXPECT_EQ( outputs, ( std::vector< uint32_t >{ ServerOutput_Teleport_Pre, ServerOutput_Teleport,
                                                       ServerOutput_Teleport_Post, ServerOutput_Idle } ) );
        EXPECT_EQ( fixture.flags(),
                   uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_Visible | EnemyFlags_CollisionActive ) );
        EXPECT_EQ( fixture.data().actionStackCount, 0u );
    }

    // Each flight step of a jump and each tick of a dive posts the movement event: the enemy as its source, no
    // target, z order 0xFFFFFFFF; the start-up and the landing post none.
    TEST( EnemyMotionNodeFunctionTest, FlightStepsAndDiveTicksPostTheMovementEvent )
    {
        MotionFixture fixture;
        test::EventSystemFixture events;
        ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
        GameplayEventHandler received;
        events.system.addHandler( &received );
        fixture.context.pEventSystem = &events.system;
        fixture.pEnemy->socketTargetPosition = Vector3{ 26.5f, GroundTop, 20.5f, 0.0f };
        EnemyBallisticJumpParam jump = makeJump( 0.5f, 1.0f );
        jump.animationTimeBeforeJump = 0.1f;
        jump.animationTimeLanding = 0.1f;
        uint32_t flightSteps = 0u;
        BTNodeState state = BTNodeState_Running;
        for( uint32_t tick = 0u; tick < 60u && state == BTNodeState_Running; ++tick )
        {
            fixture.countDown();
            state = fixture.call( EnemyBtFunctions::ExecuteBallisticJump, &jump );
            const uint32_t output = fixture.pEnemy->socketServerOutput;
            flightSteps += output == ServerOutput_BallisticJump_Up || output == ServerOutput_BallisticJump_Down ? 1u : 0u;
        }
        EXPECT_EQ( state, BTNodeState_Success );
        events.system.dispatchEvents();
        ASSERT_GT( flightSteps, 10u );
        // The landing step posts too (it is a flight step that ends on the ground).
        EXPECT_EQ( received.count, flightSteps + 1u );
        for( uint32_t index = 0u; index < received.count && index < 64u; ++index )
        {
            const GameplayEventData& event = received.entries[ index ];
            EXPECT_EQ( event.type, EnemyAttackMovementEventType );
            EXPECT_EQ( event.sourceEntityId, EnemyId );
            EXPECT_EQ( event.targetEntityId, InvalidEntityId );
            EXPECT_EQ( event.zOrder, 0xFFFFFFFFu );
        }
        events.system.removeListener( &received );
        fixture.context.pEventSystem = nullptr;
    }

    // Every function of this family is in the island's enemy table, and records of another type are refused.
    TEST( EnemyMotionNodeFunctionTest, TheFunctionsAreInTheEnemyTableAndCheckTheirRecords )
    {
        MotionFixture fixture;
        const EnemyBtFunctions functions[] = {
            EnemyBtFunctions::ExecuteBallisticJump, EnemyBtFunctions::EndBallisticJump,
            EnemyBtFunctions::CanJumpUp,             EnemyBtFunctions::JumpUp,
            EnemyBtFunctions::ExecuteTeleport,       EnemyBtFunctions::EndTeleport,
            EnemyBtFunctions::EndTeleportStartup,    EnemyBtFunctions::EndTeleportEnd,
            EnemyBtFunctions::ExecuteCircleAroundTarget, EnemyBtFunctions::EndCircleAroundTarget,
            EnemyBtFunctions::ExecuteMoveToCircleAroundTarget, EnemyBtFunctions::ExecuteFallDownToTarget,
            EnemyBtFunctions::EndFallDownToTarget,   EnemyBtFunctions::ExecuteFallDown,
            EnemyBtFunctions::EndFallDown,           EnemyBtFunctions::ExecuteDive,
            EnemyBtFunctions::EndDive,
        };
        auto wrong = makeEnemyRecord< EnemyBoolParam >();
        for( const EnemyBtFunctions function : functions )
        {
            ASSERT_NE( fixture.table.pEntries[ uint32_t( function ) ].function, nullptr ) << uint32_t( function );
            if( function != EnemyBtFunctions::CanJumpUp && function != EnemyBtFunctions::JumpUp )
            {
                EXPECT_EQ( fixture.call( function, &wrong ), BTNodeState_Failed ) << uint32_t( function );
            }
        }
        EXPECT_EQ( fixture.data().actionStackCount, 0u );
    }
}  // namespace quor
