/*
 * Tests the player movement functions on the fixture island. Most tests build a fresh
 * PlayerFixture, place the player, set the input and then either run fixture ticks or call one
 * movement function directly. A fixture tick runs fall damage, then gravity, then the horizontal
 * move, each with a step of 1/30 s. The tests then check the position, velocity, action, jump
 * count, flying flag or the health attribute. Table-driven tests build a new fixture for each
 * case, so no state carries from one case to the next, and they stream the case's text with any
 * failure.
 */
#include "character_movement/sources/global/player_movement.h"
#include "character_movement/sources/global/player_simulation_tuning.h"

#include "movement_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    namespace
    {
        using test::GroundTop;
        using test::PlayerFixture;
        using test::WallZ;

        // Pins every tuned constant, so that a change to the table shows up here as well as in the
        // behaviour tests below.
        TEST( PlayerMovementTest, TuningTableHoldsTheSimulationConstants )
        {
            const PlayerSimulationTuning& t = g_playerSimulationTuning;
            EXPECT_FLOAT_EQ( getPlayerProbeRadius(), 0.4f );
            EXPECT_FLOAT_EQ( getKillPlaneHeight(), -25.0f );
            // The buffering factor is checked after multiplying by the fixture's 30 ticks per
            // second, so it must equal 0.05.
            EXPECT_FLOAT_EQ( t.inputBufferingWindowFactor * 30.0f, 1.5f );
            EXPECT_FLOAT_EQ( t.fluidGravityFactor, 0.4f );
            EXPECT_FLOAT_EQ( t.fluidMaxFallVelocity, 8.0f );
            EXPECT_FLOAT_EQ( t.groundEaseUpRate, 9.0f );
            EXPECT_FLOAT_EQ( t.fallDamageFactor, 0.7f );
            EXPECT_FLOAT_EQ( t.fallDamageCap, 0.4f );
            EXPECT_FLOAT_EQ( t.fluidSpeedFactor, 0.6f );
            EXPECT_FLOAT_EQ( t.minimumMoveSpeed, 0.5f );
            EXPECT_FLOAT_EQ( t.sideSectorHalfWidthDegrees, 35.0f );
            EXPECT_FLOAT_EQ( t.flyVerticalActionThreshold, 4.2f );
            EXPECT_FLOAT_EQ( t.jumpImpulseFactor, 1.45f );
            EXPECT_FLOAT_EQ( t.airJumpVerticalSpeedLimit, -0.75f );
            EXPECT_EQ( t.flyToggleWindowTicks, 10u );
            EXPECT_FLOAT_EQ( t.stepLimit, 0.25f );
            EXPECT_FLOAT_EQ( t.speedFactorDivisor, 2.7f );
            EXPECT_FLOAT_EQ( t.speedFactorFloor, 0.2f );
            EXPECT_TRUE( t.enablePassThroughPropUpdate );
        }

        TEST( PlayerMovementTest, WalksForwardOnFlatGround )
        {
            PlayerFixture f;
            f.placeAt( 30.5f, GroundTop, 20.5f );
            f.input.moveVector = Vector2{ 0.0f, 1.0f };
            // With the identity camera, the move vector (0, 1) is the camera's forward, +z.
            for( int i = 0; i < 30; ++i )
            {
                f.tick();
            }
            // 30 ticks at 6 voxels per second along the camera's forward (+z).
            EXPECT_NEAR( f.state.position.z, 26.5f, 1e-3f );
            // The camera has no yaw, so no speed goes into x.
            EXPECT_NEAR( f.state.position.x, 30.5f, 1e-5f );
            // Flat ground under the whole path keeps y exactly on the top face.
            EXPECT_FLOAT_EQ( f.state.position.y, GroundTop );
            EXPECT_EQ( f.state.currentAction, PlayerAction_Move_Front );
        }

        TEST( PlayerMovementTest, JumpRisesAndLands )
        {
            PlayerFixture f;
            f.placeAt( 30.5f, GroundTop, 30.5f );
            // Jump is pressed while previousButtonsPressed is still 0, so this tick sees a fresh
            // press.
            f.input.buttonsPressed = GameInputId_Jump;
            f.tick();
            EXPECT_EQ( f.state.jumpCount, 1u );
            EXPECT_EQ( f.state.currentAction, PlayerAction_InAir_Up );
            // The button is released, so the later ticks carry no new press and only gravity acts.
            f.input.buttonsPressed = 0u;
            float highest = f.state.position.y;
            int landedAfter = -1;
            // The loop stops at the first tick back on the ground top in the Idle action; after 40
            // ticks without that, landedAfter stays -1.
            for( int i = 0; i < 40 && landedAfter < 0; ++i )
            {
                f.tick();
                highest = std::fmax( highest, f.state.position.y );
                if( f.state.position.y == GroundTop && f.state.currentAction == PlayerAction_Idle )
                {
                    landedAfter = i;
                }
            }
            // Launched at sqrt(2 x 40 x 2): the top lies about the jump height above the ground.
            EXPECT_NEAR( highest, GroundTop + 2.0f, 0.25f );
            // The flight must last past 10 ticks after the jump tick; the next check catches a
            // player that never landed.
            EXPECT_GT( landedAfter, 10 );
            EXPECT_NE( landedAfter, -1 );
        }

        TEST( PlayerMovementTest, AirJumpNeedsACountedJump )
        {
            struct Case
            {
                const char* pWhat;
                uint8_t jumpCount;
                bool jumps;
            };
            const Case cases[] = {
                { "walked off a ledge: no jump counted", 0u, false },
                { "after a jump", 1u, true },
                { "all jumps used", 2u, false },
            };
            // A jump count of 0 means the player left the ground without a jump. With maxJumps 2,
            // only a count of 1 leaves an air jump.
            for( const Case& c : cases )
            {
                PlayerFixture f;
                f.placeAt( 30.5f, 20.0f, 30.5f );
                f.state.currentAction = PlayerAction_InAir_Down;
                f.state.jumpCount = c.jumpCount;
                f.input.buttonsPressed = GameInputId_Jump;
                // Calling computeMoveVelocity directly skips gravity, so an upward velocity can
                // only come from the jump impulse.
                computeMoveVelocity( &f.state, f.input, f.context, 6.0f );
                EXPECT_EQ( f.state.velocity.y > 0.0f, c.jumps ) << c.pWhat;
                EXPECT_EQ( f.state.jumpCount, c.jumpCount + ( c.jumps ? 1u : 0u ) ) << c.pWhat;
            }
        }

        TEST( PlayerMovementTest, TwoJumpPressesWithinTheWindowToggleFlying )
        {
            struct Case
            {
                const char* pWhat;
                bool allowFly;
                int secondPressTick;
                bool flies;
            };
            const Case cases[] = {
                { "within 10 ticks", true, 5, true },
                { "on the window's last tick", true, 10, true },
                { "after the window", true, 12, false },
                { "fly mode not allowed", false, 5, false },
            };
            for( const Case& c : cases )
            {
                PlayerFixture f;
                f.placeAt( 30.5f, GroundTop, 30.5f );
                f.context.sessionGameplaySettings = c.allowFly ? SessionGameplaySettingsMask_AllowFlyMode : 0u;
                // The loop runs secondPressTick + 1 ticks. The zero buttons in between make the
                // second press fresh, and the window allows 10 ticks, so 10 toggles and 12 does
                // not.
                for( int tick = 0; tick <= c.secondPressTick; ++tick )
                {
                    f.input.buttonsPressed = ( tick == 0 || tick == c.secondPressTick ) ? GameInputId_Jump : 0u;
                    f.tick();
                }
                EXPECT_EQ( f.state.isFlying, c.flies ) << c.pWhat;
                if( c.flies )
                {
                    EXPECT_EQ( f.state.currentAction, PlayerAction_FlyIdle ) << c.pWhat;
                    // Toggling into flight clears the jump count, even though the first press
                    // counted a jump.
                    EXPECT_EQ( f.state.jumpCount, 0u ) << c.pWhat;
                }
            }
        }

        TEST( PlayerMovementTest, RestrictedFlyingMovesVerticallyOnlyByTheFlyButtons )
        {
            PlayerFixture f;
            f.context.sessionGameplaySettings = SessionGameplaySettingsMask_AllowFlyMode;
            f.placeAt( 30.5f, 20.0f, 30.5f );
            f.state.isFlying = true;
            f.state.enableRestrictedFlyMode = true;
            // The camera looks steeply down; the move vector still gives no vertical speed.
            const float half = 0.5f * 1.2f;
            // The quaternion (sin h, 0, 0, cos h) turns the camera by 2h = 1.2 radians about x.
            f.input.cameraOrientation = Quaternion{ std::sin( half ), 0.0f, 0.0f, std::cos( half ) };
            f.input.moveVector = Vector2{ 0.0f, 1.0f };
            Vector3 v = computeMoveVelocity( &f.state, f.input, f.context, 5.0f );
            EXPECT_FLOAT_EQ( v.y, 0.0f );
            // The forward move keeps the full speed of 5, spread over x and z only.
            EXPECT_NEAR( std::sqrt( v.x * v.x + v.z * v.z ), 5.0f, 1e-4f );
            f.input.buttonsPressed = GameInputId_FlyUp;
            v = computeMoveVelocity( &f.state, f.input, f.context, 5.0f );
            // FlyUp alone gives the vertical speed, equal to the speed passed in.
            EXPECT_FLOAT_EQ( v.y, 5.0f );
        }

        TEST( PlayerMovementTest, WalkingIntoTheWallStopsAtIt )
        {
            PlayerFixture f;
            f.placeAt( 30.5f, GroundTop, 45.5f );
            f.input.moveVector = Vector2{ 0.0f, 1.0f };
            // Without the wall, 60 ticks at 6 voxels per second would carry the player from z =
            // 45.5 to 57.5.
            for( int i = 0; i < 60; ++i )
            {
                f.tick();
            }
            // The probe radius is 0.4, and 0.4 / √2 ≈ 0.283, so z may reach at most about 49.72
            // and must pass 49.
            EXPECT_LE( f.state.position.z + 0.4f / std::sqrt( 2.0f ), float( WallZ ) );
            EXPECT_GT( f.state.position.z, 49.0f );
            EXPECT_FLOAT_EQ( f.state.position.y, GroundTop );
            EXPECT_NEAR( f.state.position.x, 30.5f, 1e-5f );
        }

        TEST( PlayerMovementTest, ClimbsTheStairs )
        {
            PlayerFixture f;
            f.placeAt( 38.5f, GroundTop, 20.5f );
            // At 3 voxels per second, 30 ticks move 3 voxels, from x = 38.5 to 41.5.
            f.state.movementSpeed = 3.0f;
            f.input.moveVector = Vector2{ 1.0f, 0.0f };  // to the camera's right: +x
            for( int i = 0; i < 30; ++i )
            {
                f.tick();
            }
            // The idle ticks give the vertical movement time to settle on the step's top before y
            // is checked.
            f.input.moveVector = Vector2{ 0.0f, 0.0f };
            for( int i = 0; i < 20; ++i )
            {
                f.tick();
            }
            // Three voxels along +x: on the second step, whose top is at 13.
            EXPECT_NEAR( f.state.position.x, 41.5f, 1e-3f );
            EXPECT_NEAR( f.state.position.y, 13.0f, 1e-3f );
        }

        TEST( PlayerMovementTest, WalkingOffTheEdgeEndsAtTheKillPlane )
        {
            PlayerFixture f;
            f.placeAt( 62.5f, GroundTop, 30.5f );
            f.input.moveVector = Vector2{ 1.0f, 0.0f };
            int ticks = 0;
            // At most 600 ticks (20 s) are run; the ASSERT stops the test if the kill plane was
            // never reached.
            while( !isBelowKillPlane( f.state ) && ticks < 600 )
            {
                f.tick();
                ++ticks;
            }
            ASSERT_TRUE( isBelowKillPlane( f.state ) );
            // The player passed the ground's edge at x = 64 before falling.
            EXPECT_GT( f.state.position.x, 64.0f );
            EXPECT_FLOAT_EQ( f.health(), 100.0f );  // not yet: the next tick's gravity step applies it
            // This next tick's gravity step sets health to 0.
            f.tick();
            EXPECT_FLOAT_EQ( f.health(), 0.0f );
        }

        TEST( PlayerMovementTest, KillPlaneAtOrBelowMinus25 )
        {
            struct Case
            {
                float height;
                bool flying;
                bool dies;
            };
            // A height of -25 is on the plane and dies, -24.99 lies just above it, and a flying
            // player at -30 is spared.
            const Case cases[] = { { -25.0f, false, true }, { -24.99f, false, false }, { -30.0f, true, false } };
            for( const Case& c : cases )
            {
                PlayerFixture f;
                f.context.sessionGameplaySettings = SessionGameplaySettingsMask_AllowFlyMode;
                f.placeAt( 30.5f, c.height, 30.5f );
                f.state.isFlying = c.flying;
                EXPECT_EQ( isBelowKillPlane( f.state ), c.dies ) << c.height;
                // One gravity step must set health to 0 exactly when isBelowKillPlane holds.
                applyPlayerVerticalMovement( &f.state, 1.0f / 30.0f, f.context );
                EXPECT_EQ( f.health() == 0.0f, c.dies ) << c.height;
            }
        }

        TEST( PlayerMovementTest, FallDamageOnLanding )
        {
            struct Case
            {
                const char* pWhat;
                float drop;
                float fluidLevel;
                bool providesFallDamage;
                float damage;
            };
            // The damage of 7.35 is 0.7 × 10.5, from fallDamageFactor with the attribute at 1. The
            // uncapped 0.7 × 80 = 56 is held to 40, which is cap 0.4 × the maximum health of 100
            // given by getLinkedMaximum.
            const Case cases[] = {
                { "10.5 voxels", 10.5f, 0.0f, true, 7.35f },
                { "9.9 voxels: below the safety height", 9.9f, 0.0f, true, 0.0f },
                { "capped at 40%", 80.0f, 0.0f, true, 40.0f },
                { "fully under water", 10.5f, 1.0f, true, 0.0f },
                { "the island gives no fall damage", 10.5f, 0.0f, false, 0.0f },
            };
            for( const Case& c : cases )
            {
                PlayerFixture f;
                f.context.hasLocationData = true;
                f.context.providesFallDamage = c.providesFallDamage;
                f.attributes.values[ FallDamageAttributeNameId ] = 1.0f;
                f.placeAt( 30.5f, GroundTop, 30.5f );
                // placeAt set fallStartHeight to the ground, so the drop is set afterwards.
                f.state.fallStartHeight = GroundTop + c.drop;
                f.state.fluidLevel = c.fluidLevel;
                EXPECT_NEAR( applyFallDamage( &f.state, f.context ), c.damage, 1e-4f ) << c.pWhat;
                EXPECT_NEAR( f.health(), 100.0f - c.damage, 1e-4f ) << c.pWhat;
                // The start height is reset to the current height in every case, including those
                // that deal no damage.
                EXPECT_FLOAT_EQ( f.state.fallStartHeight, GroundTop ) << c.pWhat;
            }
        }

        TEST( PlayerMovementTest, NoFallDamageWhileStillFalling )
        {
            PlayerFixture f;
            f.attributes.values[ FallDamageAttributeNameId ] = 1.0f;
            f.placeAt( 30.5f, 30.0f, 30.5f );
            f.state.fallStartHeight = 45.0f;
            f.state.currentAction = PlayerAction_InAir_Down;
            // While falling, nothing is dealt and the start height is kept, so the whole drop
            // counts on landing.
            EXPECT_FLOAT_EQ( applyFallDamage( &f.state, f.context ), 0.0f );
            EXPECT_FLOAT_EQ( f.state.fallStartHeight, 45.0f );
            EXPECT_FLOAT_EQ( f.health(), 100.0f );
        }

        TEST( PlayerMovementTest, FluidSlowsFallingAndWalking )
        {
            // The column at (30, 30) is full from y = 11 to 39, and (40, 11, 40) is one full cell.
            test::FluidGrid grid( IslandSize{ 128u, 64u, 128u } );
            for( uint32_t y = 11u; y < 40u; ++y )
            {
                grid.at( 30u, y, 30u ) = FluidFullLevel;
            }
            grid.at( 40u, 11u, 40u ) = FluidFullLevel;
            // Expected samples: 1 inside the full column, 0.5 at the lone cell, 0 in air, and 0
            // with no fluid.
            EXPECT_FLOAT_EQ( sampleFluidLevel( grid.pFluid, Vector3{ 30.5f, 11.0f, 30.5f, 0.0f } ), 1.0f );
            EXPECT_FLOAT_EQ( sampleFluidLevel( grid.pFluid, Vector3{ 40.5f, 11.0f, 40.5f, 0.0f } ), 0.5f );
            EXPECT_FLOAT_EQ( sampleFluidLevel( grid.pFluid, Vector3{ 50.5f, 11.0f, 50.5f, 0.0f } ), 0.0f );
            EXPECT_FLOAT_EQ( sampleFluidLevel( nullptr, Vector3{ 30.5f, 11.0f, 30.5f, 0.0f } ), 0.0f );

            PlayerFixture falling;
            falling.placeAt( 30.5f, 50.0f, 30.5f );
            // fluidLevel is set on the state directly; the grid above only feeds sampleFluidLevel.
            falling.state.fluidLevel = 1.0f;
            for( int i = 0; i < 60; ++i )
            {
                applyPlayerVerticalMovement( &falling.state, 1.0f / 30.0f, falling.context );
                // Over 60 ticks (2 s), the fall speed never passes fluidMaxFallVelocity (8), and
                // it ends exactly at it.
                EXPECT_GE( falling.state.velocity.y, -8.0f - 1e-4f );
            }
            EXPECT_NEAR( falling.state.velocity.y, -8.0f, 1e-4f );

            PlayerFixture walking;
            walking.placeAt( 30.5f, GroundTop, 20.5f );
            walking.state.fluidLevel = 1.0f;
            walking.input.moveVector = Vector2{ 0.0f, 1.0f };
            for( int i = 0; i < 30; ++i )
            {
                walking.tick();
            }
            // fluidSpeedFactor 0.6 × 6 voxels per second for 1 s gives 3.6 voxels: z = 24.1.
            EXPECT_NEAR( walking.state.position.z, 20.5f + 0.6f * 6.0f, 1e-3f );
        }
    }  // namespace
}  // namespace quor
