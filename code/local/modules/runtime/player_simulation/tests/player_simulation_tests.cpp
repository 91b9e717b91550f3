/*
 * Tests the per-tick player simulation and its helpers. The fixture builds a floor of voxels at y
 * 10 under x and z from 0 to 31, a one-leaf behaviour tree whose function logs each tick's new
 * presses and the player's height, and a context wired to fake entity positions, gravity and
 * session settings. step() sets the input's tick range and runs playerSimulationStep, so tests
 * read how many ticks ran and what the tree saw in each. Further groups cover bufferPlayerInput
 * through parameterized cases, facing under the camera and target locks, the input helpers, the
 * speed factor, state initialization, the interruption counter and the action stack.
 */
#include "player_simulation/sources/global/player_simulation.h"

#include "math/sources/global/rotation.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr float Pi = 3.14159265f;

        // Records, for every call, the tick's new presses as a player function's edge test sees them.
        struct CallLog
        {
            // One entry per tree tick: the buttons pressed now that were not pressed before.
            std::vector< uint32_t > newPresses;
            // One entry per tree tick: the player's height as the tree saw it.
            std::vector< float > heights;
        };
        // The leaf function gets only the context and a param, so the log is reached through this
        // global. The fixture sets it and clears it in its destructor.
        CallLog* s_pLog = nullptr;

        BTNodeState recordTick( BTContextBase* pBase, BTNodeParamBase* )
        {
            // The fixture's context is a PlayerControlBTContext, and the leaf is handed its base.
            const auto* pContext = reinterpret_cast< const PlayerControlBTContext* >( pBase );
            // This is the same edge test a player function makes: a bit counts only when
            // previousButtonsPressed lacks it.
            s_pLog->newPresses.push_back( pContext->pInput->buttonsPressed & ~pContext->pState->previousButtonsPressed );
            s_pLog->heights.push_back( pContext->pState->csp.position.y );
            // Always succeeds, so the tree finishes each tick after logging.
            return BTNodeState_Success;
        }

        class FakePositions : public PositionProvider
        {
          public:
            bool getEntityTransform( Vector3* pPosition, Quaternion*, EntityId id, uint32_t ) override
            {
                // Only entity 7 has a position, and only while known is true; clearing known makes
                // the lock target unplaceable.
                if( !known || id != target )
                {
                    return false;
                }
                *pPosition = targetPosition;
                return true;
            }

            bool known = true;
            EntityId target = 7u;
            Vector3 targetPosition{ 10.0f, 0.0f, 0.0f, 0.0f };
        };

        // This holds only for rotations about y, which is what makeCamera and the player's facing
        // produce.
        float yawOf( const Quaternion& q ) { return 2.0f * std::atan2( q.y, q.w ); }

        // Angles compared on the circle.
        void expectSameYaw( float expected, float actual )
        {
            // The remainder folds the difference into [−π, π], so 4.0 and 4.0 − 2π compare equal.
            const float difference = std::remainder( expected - actual, 2.0f * Pi );
            EXPECT_NEAR( 0.0f, difference, 1e-4f ) << expected << " vs " << actual;
        }

        // One player over flat ground whose top is at y = 11, with a tree of one leaf that records each tick.
        struct SimulationFixture : ::testing::Test
        {
            SimulationFixture()
            {
                s_pLog = &log;
                // A solid layer at y 10 under the whole 32 × 32 area holds the player at (16, 11,
                // 16).
                for( uint32_t x = 0u; x < 32u; ++x )
                {
                    for( uint32_t z = 0u; z < 32u; ++z )
                    {
                        world.set( x, 10u, z, 1u );
                    }
                }
                entry = BTFunctionTableEntry{ &recordTick, BTNodeParamBase::SignatureCrc, 0u };
                // The table has one function, recordTick, which the single leaf node runs.
                BTFunctionTable::init( &table, &entry, 1u );
                leaf = BehaviorTreeNode{ BTNodeType_Leaf, 0u, 0xffffu, 0xffffu, 0xffffu, 255u, 0u };
                tree.nodes = ds::DynamicArray< BehaviorTreeNode >{ &leaf, 1u };
                tree.params = ds::DynamicArray< BTNodeParamBase* >{ nullptr, 0u };

                initializePlayerSimulationState( &state );
                state.pFunctions = &table;
                state.csp.position = Vector3{ 16.0f, 11.0f, 16.0f, 0.0f };
                // The target position starts equal to the position.
                state.csp.targetPosition = state.csp.position;

                context.base.crc = PlayerBTHostContextCrc;
                context.entityId = 0u;
                context.pPositionProvider = &positions;
                context.pVoxels = &world.chunks;
                context.pGravityConfig = &gravity;
                context.pEventSourceName = PlayerEventSourceName;
                context.pSessionGameplaySettings = &settings;
                context.pRunningList = &running;
                // An identity camera and no direct-use slot are the neutral input that most tests
                // start from.
                input.cameraOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                input.directUseInventorySlotIndex = NoDirectUseInventorySlot;
                context.pInput = &input;
                context.pState = &state;
            }
            ~SimulationFixture() override { s_pLog = nullptr; }

            // Sets both ticks of the input and runs the steps between them; each tick runs the
            // tree once.
            void step( uint32_t from, uint32_t to )
            {
                input.lastSimulatedTimeIndex = from;
                input.simulationTimeIndex = to;
                playerSimulationStep( &state, input, &tree, &running, &context, 0u );
            }

            test::ChunkFixture world{ IslandSize{ 64u, 64u, 64u } };
            GravityConfig gravity{ 40.0f, 2.0f, 3.0f, 10.0f, 35.0f, 0.66f, 0.5f, 40.0f, 35.0f };
            // A session settings mask; ButtonTests sets the IgnoreMiningTime bit.
            uint32_t settings = 0u;
            FakePositions positions;
            CallLog log;
            BTFunctionTableEntry entry{};
            BTFunctionTable table;
            BehaviorTreeNode leaf{};
            BehaviorTree tree{};
            BTRunningList running;
            PlayerSimulationState state{};
            PlayerInput input{};
            PlayerControlBTContext context{};
        };

        // ---- Buffering ----

        struct BufferCase
        {
            // The case name becomes the test name through INSTANTIATE_TEST_SUITE_P.
            const char* pName;
            // Buttons of the previous tick; a press also held there is a held press, not a new
            // one.
            uint32_t previousButtons;
            uint32_t buttons;
            uint16_t directUseSlot;
            uint32_t blockingEnd;  // the input runs from tick 100 to 101
            bool evadeInProgress;
            // When true, a buffer holding bufferedButtons exists before the call.
            bool alreadyBuffered;
            uint32_t bufferedButtons;  // of the already buffered input
            // Whether a buffered input must exist after the call.
            bool expectPresent;
            uint32_t expectButtons;
        };

        constexpr uint32_t Primary = GameInputId_PrimaryAction;
        constexpr uint32_t Evade = GameInputId_Evade;
        constexpr uint32_t Jump = GameInputId_Jump;
        constexpr uint16_t Slot = 3u;
        constexpr uint16_t None = NoDirectUseInventorySlot;

        // Evade outranks Jump, which outranks Primary, and Primary with a direct-use slot outranks
        // Jump. A held press is taken only when the blocking ends at tick 101, and only if nothing
        // is buffered yet.
        const BufferCase BufferCases[] = {
            { "NotBlockingAnyMore", 0u, Jump, None, 99u, false, false, 0u, false, 0u },
            { "TwoPressesTheHigherWins", 0u, Jump | Evade, None, 110u, false, false, 0u, true, Evade },
            { "EvadeReplacesJump", 0u, Evade, None, 110u, false, true, Jump, true, Evade },
            { "JumpKeepsEvade", 0u, Jump, None, 110u, false, true, Evade, true, Evade },
            { "PrimaryDoesNotReplaceJump", 0u, Primary, None, 110u, false, true, Jump, true, Jump },
            { "DirectUseReplacesJump", 0u, Primary, Slot, 110u, false, true, Jump, true, Primary },
            { "HeldDirectUseCountsAsNew", Primary, Primary, Slot, 110u, false, false, 0u, true, Primary },
            { "HeldPressSoonIsTakenWhole", Jump | Primary, Jump | Primary, None, 101u, false, false, 0u, true,
              Jump | Primary },
            { "HeldPressWithinOneAndAHalfTicks", Jump, Jump, None, 101u, false, false, 0u, true, Jump },
            { "HeldPressTwoTicksAwayIsNot", Jump, Jump, None, 102u, false, false, 0u, false, 0u },
            { "HeldPressDoesNotReplace", Jump, Jump, None, 101u, false, true, Primary, true, Primary },
            { "EvadeDuringEvadeIsIgnored", 0u, Evade, None, 110u, true, false, 0u, false, 0u },
            { "OtherButtonsHaveNoPriority", 0u, GameInputId_FlyUp, None, 110u, false, false, 0u, false, 0u },
        };

        // Each parameter runs against a fresh SimulationFixture.
        class PlayerInputBuffering : public SimulationFixture, public ::testing::WithParamInterface< BufferCase >
        {
        };

        TEST_P( PlayerInputBuffering, KeepsTheStrongestNewPress )
        {
            const BufferCase& c = GetParam();
            state.previousButtonsPressed = c.previousButtons;
            state.csp.currentBlockingEndTimeIndex = c.blockingEnd;
            state.evadeInProgress = c.evadeInProgress;
            if( c.alreadyBuffered )
            {
                state.bufferedInput.present = true;
                state.bufferedInput.buttons = c.bufferedButtons;
                state.bufferedInput.directUseInventorySlotIndex = None;
            }
            input.lastSimulatedTimeIndex = 100u;
            input.simulationTimeIndex = 101u;
            input.buttonsPressed = c.buttons;
            input.directUseInventorySlotIndex = c.directUseSlot;
            // Marker values that must travel into the buffer along with the press.
            input.directUseItemIndex = ItemIndex{ 42u };
            input.moveVector = Vector2{ 0.5f, 0.0f };
            input.intersectionInfo.targetEntity = 9u;
            bufferPlayerInput( &state, context );

            EXPECT_EQ( c.expectPresent, state.bufferedInput.present );
            EXPECT_EQ( c.expectButtons, state.bufferedInput.buttons );
            // The old buffer stays when it existed and its buttons are the expected ones;
            // otherwise the new input was taken and all its fields must match it.
            const bool replaced = c.expectPresent && !( c.alreadyBuffered && c.expectButtons == c.bufferedButtons );
            if( replaced )
            {
                // The whole input travels with the press.
                EXPECT_EQ( c.directUseSlot, state.bufferedInput.directUseInventorySlotIndex );
                EXPECT_EQ( 42u, state.bufferedInput.directUseItemIndex.value );
                EXPECT_EQ( 0.5f, state.bufferedInput.moveVector.x );
                EXPECT_EQ( 9u, state.bufferedInput.intersectionInfo.targetEntity );
            }
        }

        INSTANTIATE_TEST_SUITE_P( Cases, PlayerInputBuffering, ::testing::ValuesIn( BufferCases ),
                                  []( const ::testing::TestParamInfo< BufferCase >& info ) {
                                      return std::string( info.param.pName );
                                  } );

        // A buffered evade from standing still picks up the next input's move vector and becomes
        // directional. Blocking that ends at the step's last tick, 101, also clears the action
        // end.
        TEST_F( SimulationFixture, ABufferedStandStillTakesTheNextMoveAndEndsTheActionWhenTheBlockingEnds )
        {
            state.bufferedInput.present = true;
            state.bufferedInput.buttons = Evade;
            state.csp.currentBlockingEndTimeIndex = 101u;
            state.csp.currentActionEndTimeIndex = 120u;
            input.moveVector = Vector2{ 0.0f, 1.0f };
            step( 100u, 101u );
            EXPECT_EQ( 1.0f, state.bufferedInput.moveVector.y );
            EXPECT_TRUE( hasBufferedDirectionalEvade( state ) );
            // An action end of 0 means no action is running any more.
            EXPECT_EQ( 0u, state.csp.currentActionEndTimeIndex );
        }

        // With blocking ending at 105, after the step's tick 101, the action keeps its end of 120.
        TEST_F( SimulationFixture, AnActionStillBlockingKeepsItsEnd )
        {
            state.bufferedInput.present = true;
            state.bufferedInput.buttons = Jump;
            state.csp.currentBlockingEndTimeIndex = 105u;
            state.csp.currentActionEndTimeIndex = 120u;
            step( 100u, 101u );
            EXPECT_EQ( 120u, state.csp.currentActionEndTimeIndex );
        }

        // ---- Ticks ----

        struct TickCase
        {
            uint32_t from;
            uint32_t to;
            uint32_t ticks;
        };

        TEST_F( SimulationFixture, RunsTheIntegerDifferenceOfTicksBoundedByTheWindow )
        {
            // 15 ticks gave 14 through the float formula; a client's start ahead of its end, or far behind it,
            // must not run a player through time no state covered.
            const TickCase cases[] = { { 100u, 100u, 0u },  { 100u, 101u, 1u },  { 100u, 103u, 3u },
                                       { 100u, 110u, 10u }, { 100u, 115u, 10u }, { 200u, 100u, 0u },
                                       { 0u, 0xffffffffu, 10u } };
            for( const TickCase& c : cases )
            {
                input.lastSimulatedTimeIndex = c.from;
                input.simulationTimeIndex = c.to;
                // The count the function reports and the number of tree ticks the step runs must
                // agree.
                EXPECT_EQ( c.ticks, getSimulatedTickCount( input ) ) << c.from << " to " << c.to;
                log.newPresses.clear();
                step( c.from, c.to );
                EXPECT_EQ( c.ticks, log.newPresses.size() ) << c.from << " to " << c.to;
            }
        }

        // A press held through three ticks is new only in the first; after that
        // previousButtonsPressed already has it.
        TEST_F( SimulationFixture, APressIsNewInTheFirstTickOnly )
        {
            state.previousButtonsPressed = 0u;
            input.buttonsPressed = Jump;
            step( 100u, 103u );
            EXPECT_EQ( ( std::vector< uint32_t >{ Jump, 0u, 0u } ), log.newPresses );
            // The last tick's buttons are the control's to store.
            EXPECT_EQ( Jump, state.previousButtonsPressed );
        }

        // Ticks 100 to 100 run no tree tick, yet the versioned actions are still copied into the
        // simulation state.
        TEST_F( SimulationFixture, AnInputWithoutTicksStillCopiesItsActions )
        {
            input.hasVersionnedActions = 1u;
            input.versionnedActions.emoteAction.version = 5u;
            input.versionnedActions.beamAction.data.beamType = BeamType_ReturnToLandingPad;
            step( 100u, 100u );
            EXPECT_TRUE( log.newPresses.empty() );
            EXPECT_EQ( 5u, state.lastReceivedActions.emoteAction.version );
            EXPECT_EQ( BeamType_ReturnToLandingPad, state.lastReceivedActions.beamAction.data.beamType );
        }

        TEST_F( SimulationFixture, APlayerAboveTheGroundFallsAndLandsOnIt )
        {
            state.csp.position.y = 14.0f;
            uint32_t tick = 100u;
            // Six states of ten ticks each make sixty tree ticks.
            for( uint32_t state10 = 0u; state10 < 6u; ++state10, tick += 10u )
            {
                step( tick, tick + 10u );
            }
            ASSERT_EQ( 60u, log.heights.size() );
            // The tree sees the height after the tick's gravity: falling, never below the ground, then resting.
            EXPECT_LT( log.heights.front(), 14.0f );
            for( size_t index = 1u; index < log.heights.size(); ++index )
            {
                EXPECT_LE( log.heights[ index ], log.heights[ index - 1u ] );
                EXPECT_GE( log.heights[ index ], 11.0f - 1e-4f );
            }
            // The player rests on the floor's top at 11 with no vertical speed left.
            EXPECT_NEAR( 11.0f, state.csp.position.y, 1e-4f );
            EXPECT_EQ( 0.0f, state.csp.velocity.y );
        }

        // ---- Facing ----

        Quaternion makeCamera( float yaw ) { return Quaternion{ 0.0f, std::sin( yaw / 2.0f ), 0.0f, std::cos( yaw / 2.0f ) }; }

        // With the first-person camera the player takes the camera's yaw. Once an interaction is
        // accepted, the camera no longer turns the player.
        TEST_F( SimulationFixture, TheFirstPersonCameraTurnsThePlayerUnlessItInteracts )
        {
            input.firstPersonCameraActive = true;
            for( const float yaw : { 0.3f, 1.7f, 4.0f } )
            {
                input.cameraOrientation = makeCamera( yaw );
                step( 100u, 101u );
                expectSameYaw( yaw, yawOf( state.csp.orientation ) );
            }
            // Any accepted handle other than the initial 0xfc00 is set here; the yaw stays at 4.0.
            state.csp.acceptedInteractionHandle = 0x0401u;
            input.cameraOrientation = makeCamera( 2.5f );
            step( 101u, 102u );
            expectSameYaw( 4.0f, yawOf( state.csp.orientation ) );
        }

        TEST_F( SimulationFixture, AHardLockTurnsThePlayerOnceWhenItBegins )
        {
            input.hasFocusData = 1u;
            input.focusData = FocusData{ 7u, TargetLockMode_Hard, 0u };
            // The target is 10 units along +x at a different height. The facing depends only on
            // the horizontal direction, which gives a yaw of π/2.
            positions.targetPosition = Vector3{ 26.0f, 30.0f, 16.0f, 0.0f };  // +x of the player
            step( 100u, 101u );
            expectSameYaw( Pi / 2.0f, yawOf( state.csp.orientation ) );
            EXPECT_TRUE( state.hardLockFacing );

            positions.targetPosition = Vector3{ 16.0f, 11.0f, 26.0f, 0.0f };  // +z: not turned while held
            step( 101u, 102u );
            expectSameYaw( Pi / 2.0f, yawOf( state.csp.orientation ) );

            // A soft lock releases the hard lock; locking hard again turns the player toward the
            // target now along +z, yaw 0.
            input.focusData.focusTargetLockMode = TargetLockMode_Soft;
            step( 102u, 103u );
            EXPECT_FALSE( state.hardLockFacing );
            input.focusData.focusTargetLockMode = TargetLockMode_Hard;
            step( 103u, 104u );
            expectSameYaw( 0.0f, yawOf( state.csp.orientation ) );
        }

        // When the target's position is unknown, the orientation stays as it was, but the hard
        // lock still counts as begun.
        TEST_F( SimulationFixture, AHardLockOnATargetNobodyPlacesKeepsTheFacing )
        {
            state.csp.orientation = makeCamera( 1.0f );
            positions.known = false;
            input.hasFocusData = 1u;
            input.focusData = FocusData{ 7u, TargetLockMode_Hard, 0u };
            step( 100u, 101u );
            expectSameYaw( 1.0f, yawOf( state.csp.orientation ) );
            EXPECT_TRUE( state.hardLockFacing );
        }

        TEST( PlayerFacing, YawFromDirectionFallsBackForANegligibleDirection )
        {
            // +z gives yaw 0, +x gives π/2 and −z gives π.
            expectSameYaw( 0.0f, yawFromDirection( Vector3{ 0.0f, 0.0f, 1.0f, 0.0f }, 2.0f ) );
            expectSameYaw( Pi / 2.0f, yawFromDirection( Vector3{ 1.0f, 0.0f, 0.0f, 0.0f }, 2.0f ) );
            expectSameYaw( Pi, yawFromDirection( Vector3{ 0.0f, 0.0f, -1.0f, 0.0f }, 2.0f ) );
            // A direction this short returns the fallback of 2 unchanged.
            EXPECT_EQ( 2.0f, yawFromDirection( Vector3{ 1e-21f, 0.0f, -1e-21f, 0.0f }, 2.0f ) );
            for( const float yaw : { 0.0f, 1.0f, 3.0f, 6.0f } )
            {
                // The camera's yaw and the facing are related by facing = π/2 − camera yaw: a
                // camera built from yaw 1 has a camera yaw of π/2 − 1.
                const float facing = wrapAngle( Pi / 2.0f - getCameraYaw( makeCamera( yaw ) ) );
                expectSameYaw( yaw, facing );
            }
        }

        // ---- Input helpers ----

        TEST_F( SimulationFixture, MoveInputTowardsADirection )
        {
            // The move is turned by the camera's yaw and counts as toward the direction within 45
            // degrees. (1, 0.2) is atan(1 / 0.2) ≈ 79 degrees off forward, so it does not count.
            struct Case
            {
                Vector2 move;
                float cameraYaw;
                TargetLockMode lock;  // None: no focus data
                Vector3 direction;
                bool expected;
            };
            const Vector3 forward{ 0.0f, 0.0f, 1.0f, 0.0f };
            const Vector3 right{ 1.0f, 0.0f, 0.0f, 0.0f };
            const Case cases[] = {
                { Vector2{ 0.0f, 1.0f }, 0.0f, TargetLockMode_None, forward, true },
                { Vector2{ 0.0f, 1.0f }, 0.0f, TargetLockMode_None, right, false },
                { Vector2{ 0.0f, 1.0f }, Pi / 2.0f, TargetLockMode_None, right, true },  // the camera turns it
                { Vector2{ 1.0f, 1.0f }, 0.0f, TargetLockMode_None, forward, true },     // 45 degrees
                { Vector2{ 1.0f, 0.2f }, 0.0f, TargetLockMode_None, forward, false },    // 79 degrees
                { Vector2{ 0.0f, 0.0f }, 0.0f, TargetLockMode_None, forward, false },
                { Vector2{ 0.0f, 0.0f }, 0.0f, TargetLockMode_Soft, forward, true },  // locked: no input counts
                { Vector2{ 0.0f, -1.0f }, 0.0f, TargetLockMode_Hard, forward, false },
            };
            for( const Case& c : cases )
            {
                input.moveVector = c.move;
                input.cameraOrientation = makeCamera( c.cameraYaw );
                // Lock None means the input carries no focus data.
                input.hasFocusData = c.lock != TargetLockMode_None ? 1u : 0u;
                input.focusData = FocusData{ 7u, c.lock, 0u };
                EXPECT_EQ( c.expected, isMoveInputTowards( context, c.direction ) )
                    << c.move.x << "," << c.move.y << " camera " << c.cameraYaw << " lock " << c.lock;
            }
        }

        TEST_F( SimulationFixture, ButtonTests )
        {
            input.buttonsPressed = Primary | GameInputId_AlternativeAction;
            EXPECT_TRUE( isPrimaryActionPressed( context ) );
            EXPECT_FALSE( isEvadePressed( context ) );
            EXPECT_FALSE( isJumpPressed( context ) );
            EXPECT_FALSE( isIgnoreMiningTimeActionPressed( context ) );
            // The ignore-mining-time action depends only on the session settings bit, not on a
            // pressed button.
            settings = SessionGameplaySettingsMask_IgnoreMiningTime;
            EXPECT_TRUE( isIgnoreMiningTimeActionPressed( context ) );
            EXPECT_FALSE( hasMoveInput( context ) );
            // Any non-zero move, even a small backward one, counts as move input.
            input.moveVector = Vector2{ 0.0f, -0.1f };
            EXPECT_TRUE( hasMoveInput( context ) );
        }

        // The pad is turned by π/2. Slots 1 to 3 are placed one unit off the pad's centre in x and
        // z, while slots 0, 4 and 200 get the centre itself. The height is always the pad's.
        TEST_F( SimulationFixture, SpawnPositionsBesideTheLandingPad )
        {
            context.landingPadPosition = Vector3{ 10.0f, 20.0f, 30.0f, 0.0f };
            context.landingPadOrientation = makeCamera( Pi / 2.0f );  // the pad's +z points along +x
            struct Case
            {
                EntityId slot;
                float x;
                float z;
            };
            const Case cases[] = { { 0u, 10.0f, 30.0f }, { 1u, 9.0f, 31.0f }, { 2u, 9.0f, 29.0f },
                                   { 3u, 11.0f, 31.0f }, { 4u, 10.0f, 30.0f }, { 200u, 10.0f, 30.0f } };
            for( const Case& c : cases )
            {
                context.entityId = c.slot;
                const Vector3 spawn = getLandingPadSpawnPosition( context );
                EXPECT_NEAR( c.x, spawn.x, 1e-5f ) << c.slot;
                EXPECT_NEAR( 20.0f, spawn.y, 1e-5f ) << c.slot;
                EXPECT_NEAR( c.z, spawn.z, 1e-5f ) << c.slot;
            }
        }

        TEST( PlayerSpeedFactor, RisesFromItsFloorToOne )
        {
            // The finite cases lie on a line from 0.2 at 0 to 1 at 2.7, clamped at both ends. 1.35
            // is halfway: 0.2 + 0.8 × 0.5 = 0.6.
            const float cases[][ 2 ] = { { 0.0f, 0.2f }, { 1.35f, 0.6f }, { 2.7f, 1.0f },
                                         { 10.0f, 1.0f }, { -3.0f, 0.2f }, { 1e37f, 1.0f } };
            for( const auto& c : cases )
            {
                EXPECT_NEAR( c[ 1 ], computeSpeedFactor( c[ 0 ] ), 1e-6f ) << c[ 0 ];
            }
            // NaN gives the floor of 0.2.
            EXPECT_EQ( 0.2f, computeSpeedFactor( std::numeric_limits< float >::quiet_NaN() ) );
            // The ratio for 1.35 is the halfway 0.5 used above.
            EXPECT_NEAR( 0.5f, computeSpeedFactorRatio( 1.35f ), 1e-6f );
            EXPECT_EQ( 0.44f, getRevivedHealthShare() );
            EXPECT_EQ( 0.44f, getRevivedAirShare() );
            EXPECT_EQ( 0.44f, getRevivedThirdAttributeShare() );
        }

        // ---- State ----

        TEST( PlayerSimulationState, StartsReadyToFallWithNothingRunning )
        {
            PlayerSimulationState state;
            // Every byte is filled with 0x5a, so each value checked below proves that
            // initialization writes that field.
            std::memset( static_cast< void* >( &state ), 0x5a, sizeof( state ) );
            // A handle set beforehand is overwritten with the initial 0xfc00 too.
            state.csp.acceptedInteractionHandle = 0x0012u;
            initializePlayerSimulationState( &state );
            EXPECT_EQ( PlayerStateFlags_UpdateGravity, state.csp.stateFlags );
            EXPECT_EQ( uint32_t( InterruptionMask_Die ), state.csp.interruptionMask );
            EXPECT_EQ( 1.0f, state.csp.orientation.w );
            EXPECT_EQ( 0xfc00u, state.csp.pendingInteractionHandle );
            EXPECT_EQ( 0xfc00u, state.csp.acceptedInteractionHandle );
            EXPECT_EQ( InterruptionReaction_None, getInterruptionReaction( state.interruptionReaction ) );
            // The counter above bit 5 starts at 1 while the reaction itself is None.
            EXPECT_EQ( 1u, state.interruptionReaction >> 5u );
            EXPECT_EQ( 0u, state.actionStack.count );
            EXPECT_EQ( NoCombatActionHandle, state.combatActionHandle );
            EXPECT_EQ( NoCombatImpactId, state.combatImpactId );
            EXPECT_EQ( InvalidEntityId, state.followThroughTarget );
            EXPECT_EQ( 0u, state.passThrough.count );
            for( const EntityId corner : state.passThrough.cornerEntities )
            {
                EXPECT_EQ( InvalidEntityId, corner );
            }
            // The initial speed factor input gives a factor of 1.
            EXPECT_EQ( 1.0f, computeSpeedFactor( state.speedFactorInput ) );
            EXPECT_FALSE( state.bufferedInput.present );
            EXPECT_EQ( NoDirectUseInventorySlot, state.bufferedInput.directUseInventorySlotIndex );
            EXPECT_EQ( 0xffffu, state.bufferedInput.directUseItemIndex.value );
            EXPECT_EQ( 0u, state.actionVersions.lastApplied[ PlayerActionKind_Emote ] );
            // This field is initialized to all ones.
            EXPECT_EQ( 0xffffffffu, state.unusedAllOnes );
            EXPECT_FALSE( state.isFlying );
            EXPECT_EQ( nullptr, state.pMovementMesh );
        }

        TEST( PlayerInterruptionReaction, EachSettingIsANewValue )
        {
            uint8_t reaction = 0u;
            std::vector< uint8_t > seen;
            for( uint32_t index = 0u; index < 8u; ++index )
            {
                // The reaction sits in the low bits and a counter above bit 5 advances with each
                // setting, even when the reaction is the same.
                reaction = makeInterruptionReactionByte( reaction, InterruptionReaction_Hit );
                EXPECT_EQ( InterruptionReaction_Hit, getInterruptionReaction( reaction ) );
                seen.push_back( uint8_t( reaction >> 5u ) );
            }
            // The counter runs 1..6 and wraps to 0, so that two settings in a row never compare equal.
            EXPECT_EQ( ( std::vector< uint8_t >{ 1u, 2u, 3u, 4u, 5u, 6u, 0u, 1u } ), seen );
        }

        TEST( PlayerActionStack, RemovesEveryMatchingEntryAndFindsTheFirst )
        {
            PlayerSimulationState state;
            initializePlayerSimulationState( &state );
            const BTNodeParamBase first{ 1u };
            const BTNodeParamBase second{ 2u };
            const uint32_t masks[] = { 4u, 8u, 16u };
            // Entries are matched by end function index and param; the first and third pushes
            // match each other.
            PlayerActionStack::push( &state, 7u, &first, &masks[ 0 ], sizeof( uint32_t ) );
            PlayerActionStack::push( &state, 17u, nullptr, &masks[ 1 ], sizeof( uint32_t ) );
            PlayerActionStack::push( &state, 7u, &first, &masks[ 2 ], sizeof( uint32_t ) );
            ASSERT_EQ( 3u, state.actionStack.count );

            uint32_t mask = 0u;
            EXPECT_TRUE( PlayerActionStack::findPayload( &state, &mask, sizeof( mask ), 7u, &first ) );
            // findPayload copies the first match's payload, 4.
            EXPECT_EQ( 4u, mask ) << "the mask before the first of them";
            EXPECT_FALSE( PlayerActionStack::findPayload( &state, &mask, sizeof( mask ), 7u, &second ) );
            // Removing needs both the index and the param to match: 17 was pushed with no param.
            EXPECT_FALSE( PlayerActionStack::remove( &state, 17u, &first ) );

            // Both matches go; the rest keeps its order.
            PlayerActionStack::push( &state, 25u, nullptr, nullptr, 0u );
            // Remove drops both entries for (7, first) in one call.
            EXPECT_TRUE( PlayerActionStack::remove( &state, 7u, &first ) );
            ASSERT_EQ( 2u, state.actionStack.count );
            EXPECT_EQ( 17u, state.actionStack.entries[ 0 ].endFunctionIndex );
            EXPECT_EQ( 25u, state.actionStack.entries[ 1 ].endFunctionIndex );
            EXPECT_FALSE( PlayerActionStack::findPayload( &state, &mask, sizeof( mask ), 7u, &first ) );
            EXPECT_TRUE( PlayerActionStack::remove( &state, 17u, nullptr ) );
            EXPECT_TRUE( PlayerActionStack::remove( &state, 25u, nullptr ) );
            EXPECT_EQ( 0u, state.actionStack.count );

            // An oversized payload keeps its first 16 bytes; a full stack drops further pushes.
            uint8_t large[ 32 ];
            for( uint32_t index = 0u; index < sizeof( large ); ++index )
            {
                large[ index ] = uint8_t( index );
            }
            // Fills the stack with 32-byte payloads, each truncated to 16 bytes.
            while( state.actionStack.count < PlayerActionStack::Capacity )
            {
                PlayerActionStack::push( &state, 43u, &second, large, sizeof( large ) );
            }
            // A push on a full stack is dropped, so 44 is never found.
            PlayerActionStack::push( &state, 44u, nullptr, nullptr, 0u );
            EXPECT_EQ( PlayerActionStack::Capacity, state.actionStack.count );
            EXPECT_FALSE( PlayerActionStack::remove( &state, 44u, nullptr ) );
            uint8_t copied[ 32 ] = {};
            EXPECT_TRUE( PlayerActionStack::findPayload( &state, copied, sizeof( copied ), 43u, &second ) );
            // Only 16 bytes were kept: bytes 0 to 15 come back and the rest of the buffer keeps
            // its zeros.
            EXPECT_EQ( 15u, copied[ 15 ] );
            EXPECT_EQ( 0u, copied[ 16 ] );
        }
    }  // namespace

    TEST( WorldSyncRecord, TakesItsDataAndTwoValuesWithACountOfZero )
    {
        uint32_t block[ 4 ] = {};
        // The 9s show that initialization overwrites every field.
        WorldSyncRecord record{ nullptr, 9u, 9u, 9u };
        initializeWorldSyncRecord( &record, block, 0x1234u, 0xffffffff00000001ull );
        EXPECT_EQ( record.pData, static_cast< void* >( block ) );
        EXPECT_EQ( record.count, 0u );
        // The first value keeps its input 0x1234, and the 64-bit second value keeps both of its
        // halves.
        EXPECT_EQ( record.value, 0x1234u );
        EXPECT_EQ( record.secondValue, 0xffffffff00000001ull );
    }
}  // namespace quor
