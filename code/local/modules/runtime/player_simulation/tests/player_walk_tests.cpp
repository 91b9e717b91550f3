// A player driven by the island's player table and the players' tree (a selector of Movement, then Idle, as the
// content set gives it), one client state per tick over a small island: it
// walks, jumps and lands, stops at a wall, and walks off the edge down to the kill plane.
#include "player_simulation/sources/global/player_bt_functions.h"

#include "behaviortree/sources/global/bt_function_tables.h"
#include "player_simulation/sources/global/player_simulation.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace quor
{
    namespace
    {
        constexpr float Speed = 6.0f;  // voxels per second
        constexpr float GroundTop = 11.0f;
        constexpr float WallZ = 24.0f;

        class FakeAttributes final : public PlayerMovementAttributes
        {
          public:
            bool getAttribute( float* pValue, uint32_t nameId ) override
            {
                const auto found = values.find( nameId );
                if( found == values.end() )
                {
                    return false;
                }
                *pValue = found->second;
                return true;
            }
            bool setAttribute( uint32_t nameId, float value ) override
            {
                values[ nameId ] = value;
                return true;
            }
            bool getLinkedMaximum( float* pValue, uint32_t ) override
            {
                *pValue = 100.0f;
                return true;
            }
            std::map< uint32_t, float > values{ { HealthAttributeNameId, 100.0f } };
        };

        // Ground whose top is at y = 11 over x and z 0..31, a wall at z = 24 for x 0..7; the player starts at
        // (16, 11, 4) facing +z, the camera looking along +z.
        struct TablePlayer : ::testing::Test
        {
            TablePlayer()
            {
                for( uint32_t x = 0u; x < 32u; ++x )
                {
                    for( uint32_t z = 0u; z < 32u; ++z )
                    {
                        world.set( x, 10u, z, 1u );
                    }
                }
                for( uint32_t x = 0u; x < 8u; ++x )
                {
                    for( uint32_t y = 11u; y < 16u; ++y )
                    {
                        world.set( x, y, uint32_t( WallZ ), 1u );
                    }
                }
                EXPECT_TRUE( createPlayerBTFunctionTable( &table, &allocator ) );
                using Functions = playercontrol::PlayerControlBTFunctions;
                nodes[ 0 ] = BehaviorTreeNode{ BTNodeType_Selector, 0u, 0u, 0xffffu, 1u, 255u, 255u };
                nodes[ 1 ] = BehaviorTreeNode{ BTNodeType_Leaf, 0u, 0u, 2u, 0xffffu, 255u, uint8_t( Functions::Movement ) };
                nodes[ 2 ] = BehaviorTreeNode{ BTNodeType_Leaf, 0u, 0u, 0xffffu, 0xffffu, 255u, uint8_t( Functions::Idle ) };
                tree.nodes = ds::DynamicArray< BehaviorTreeNode >{ nodes, 3u };
                tree.params = ds::DynamicArray< BTNodeParamBase* >{ nullptr, 0u };

                initializePlayerSimulationState( &state );
                state.pFunctions = &table;
                state.csp.position = Vector3{ 16.0f, GroundTop, 4.0f, 0.0f };
                state.csp.targetPosition = state.csp.position;
                state.movementSpeed = Speed;
                state.maxJumps = 1u;

                context.base.crc = PlayerBTHostContextCrc;
                context.entityId = 0u;
                context.pVoxels = &world.chunks;
                context.pGravityConfig = &gravity;
                context.pEventSourceName = PlayerEventSourceName;
                context.pSessionGameplaySettings = &settings;
                context.pRunningList = &running;
                context.pMovementAttributes = &attributes;
                input.cameraOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                input.directUseInventorySlotIndex = NoDirectUseInventorySlot;
            }
            ~TablePlayer() override { destroyBTFunctionTable( &table, &allocator ); }

            // One client state of one tick, as the island applies it: the step, then its buttons are the previous.
            void tick( Vector2 move, uint32_t buttons = 0u )
            {
                input.moveVector = move;
                input.buttonsPressed = buttons;
                input.lastSimulatedTimeIndex = now;
                input.simulationTimeIndex = ++now;
                playerSimulationStep( &state, input, &tree, &running, &context, 0u );
                state.previousButtonsPressed = buttons;
            }

            test::RecordingAllocator allocator;
            test::ChunkFixture world{ IslandSize{ 64u, 64u, 64u } };
            GravityConfig gravity{ 40.0f, 2.0f, 3.0f, 10.0f, 35.0f, 0.66f, 0.5f, 40.0f, 35.0f };
            uint32_t settings = 0u;
            FakeAttributes attributes;
            BTFunctionTable table;
            BehaviorTreeNode nodes[ 3 ] = {};
            BehaviorTree tree{};
            BTRunningList running;
            PlayerSimulationState state{};
            PlayerInput input{};
            PlayerControlBTContext context{};
            uint32_t now = 100u;
        };

        constexpr Vector2 Forward{ 0.0f, 1.0f };
        constexpr Vector2 NoMove{ 0.0f, 0.0f };
    }  // namespace

    TEST_F( TablePlayer, WalksItsSpeedForThirtyTicksAndThenStands )
    {
        for( uint32_t index = 0u; index < 30u; ++index )
        {
            tick( Forward );
        }
        EXPECT_NEAR( state.csp.position.z, 4.0f + Speed, 1e-3f );
        EXPECT_NEAR( state.csp.position.x, 16.0f, 1e-4f );
        EXPECT_FLOAT_EQ( state.csp.position.y, GroundTop );
        EXPECT_EQ( state.csp.currentAction, PlayerAction_Move_Front );
        tick( NoMove );
        EXPECT_NEAR( state.csp.position.z, 4.0f + Speed, 1e-3f );
        EXPECT_EQ( state.csp.currentAction, PlayerAction_Idle );
    }

    TEST_F( TablePlayer, AJumpRisesAboutItsHeightAndLandsOnTheGround )
    {
        tick( NoMove, GameInputId_Jump );
        float highest = state.csp.position.y;
        bool landed = false;
        for( uint32_t index = 0u; index < 60u && !landed; ++index )
        {
            tick( NoMove );
            highest = std::max( highest, state.csp.position.y );
            landed = state.csp.position.y == GroundTop && state.csp.velocity.y == 0.0f;
        }
        EXPECT_TRUE( landed );
        // The launch speed sqrt(2 g h) carries the feet about the jump height of 2 above the ground.
        EXPECT_NEAR( highest, GroundTop + 2.0f, 0.25f );
        EXPECT_EQ( state.csp.currentAction, PlayerAction_Idle );
        // A button held from the jump's own state is no new press: the player stays on the ground.
        state.previousButtonsPressed = GameInputId_Jump;
        for( uint32_t index = 0u; index < 10u; ++index )
        {
            input.moveVector = NoMove;
            input.buttonsPressed = GameInputId_Jump;
            input.lastSimulatedTimeIndex = now;
            input.simulationTimeIndex = ++now;
            playerSimulationStep( &state, input, &tree, &running, &context, 0u );
            EXPECT_FLOAT_EQ( state.csp.position.y, GroundTop ) << index;
        }
    }

    // One client state may cover several ticks: its press is new in the first only, so a player who may air-jump
    // jumps once, and its rise then slows under gravity.
    TEST_F( TablePlayer, AJumpInAStateOfThreeTicksJumpsOnce )
    {
        state.maxJumps = 2u;
        input.moveVector = NoMove;
        input.buttonsPressed = GameInputId_Jump;
        input.lastSimulatedTimeIndex = now;
        now += 3u;
        input.simulationTimeIndex = now;
        playerSimulationStep( &state, input, &tree, &running, &context, 0u );
        state.previousButtonsPressed = GameInputId_Jump;
        const float launch = std::sqrt( 2.0f * gravity.playerGravity * gravity.playerJumpHeight );
        EXPECT_EQ( 1u, state.jumpCount );
        EXPECT_GT( state.csp.position.y, GroundTop );
        EXPECT_NEAR( state.csp.velocity.y, launch - 2.0f * gravity.playerGravity / 30.0f, 1e-3f );
        EXPECT_EQ( state.csp.currentAction, PlayerAction_InAir_Up );
    }

    TEST_F( TablePlayer, StopsAtAWall )
    {
        state.csp.position = Vector3{ 4.0f, GroundTop, 16.0f, 0.0f };
        state.csp.targetPosition = state.csp.position;
        for( uint32_t index = 0u; index < 90u; ++index )
        {
            tick( Forward );
        }
        // The body's radius keeps it before the wall's face.
        EXPECT_LE( state.csp.position.z, WallZ - 0.39f );
        EXPECT_GT( state.csp.position.z, WallZ - 0.6f );
        EXPECT_FLOAT_EQ( state.csp.position.y, GroundTop );
    }

    TEST_F( TablePlayer, WalksOffTheEdgeAndDiesAtTheKillPlane )
    {
        state.csp.position = Vector3{ 16.0f, GroundTop, 28.0f, 0.0f };
        state.csp.targetPosition = state.csp.position;
        uint32_t ticks = 0u;
        while( ticks < 300u && state.csp.position.y > -25.0f )
        {
            tick( Forward );
            ++ticks;
            // Above the plane the player keeps its health.
            if( state.csp.position.y > -25.0f )
            {
                ASSERT_EQ( attributes.values[ HealthAttributeNameId ], 100.0f ) << ticks;
            }
        }
        ASSERT_LE( state.csp.position.y, -25.0f );
        EXPECT_GT( state.csp.position.z, 32.0f );
        // The tick after it reaches the plane takes its health.
        tick( NoMove );
        EXPECT_EQ( attributes.values[ HealthAttributeNameId ], 0.0f );
    }
}  // namespace quor
