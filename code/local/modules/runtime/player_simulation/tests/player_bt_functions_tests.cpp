/*
 * Tests the player behaviour-tree function table and the leaf functions it holds by calling table
 * entries directly, with no tree. The tests also check that the table matches its reflected
 * parameter records. A fixture owns the voxel world, gravity settings, running list, player state
 * and input, and its context points at all of them, so every call reads and writes the same
 * objects. `call` looks an entry up by its enum value and `at` moves the current tick, with 30
 * ticks to a second. Start functions leave entries on the player's action stack that the matching
 * Run and End calls later use and remove, so tests call them in that order. The last test runs a
 * small tree through `playerSimulationStep`.
 */
#include "player_simulation/sources/global/player_bt_functions.h"

#include "combat/sources/global/combat_actions.h"
#include "dataschema/sources/global/reflection.h"
#include "server_components/sources/global/position_provider.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quor
{
    namespace
    {
        using Functions = playercontrol::PlayerControlBTFunctions;

        // Where entity 7 stands; no other entity is known.
        class TargetPositions : public PositionProvider
        {
          public:
            // Answers only for entity 7 and writes only the position, leaving the rotation pointer
            // untouched. Any other id returns false, which the functions see as a target they
            // cannot place.
            bool getEntityTransform( Vector3* pPosition, Quaternion*, EntityId id, uint32_t ) override
            {
                if( id != 7u )
                {
                    return false;
                }
                *pPosition = target;
                return true;
            }
            // Tests move entity 7 by setting this. It starts at the origin.
            Vector3 target{};
        };

        // One player standing on flat ground whose top is at y = 11, with the real table and no tree: each test calls
        // the functions as the leaves would.
        struct PlayerFunctionFixture : ::testing::Test
        {
            PlayerFunctionFixture()
            {
                // Fills a 32 by 32 layer of voxel value 1 at y = 10 in a 64-voxel island, so a
                // player standing at x, z = 16 is well inside the floor's edges and stands on its
                // top at y = 11.
                for( uint32_t x = 0u; x < 32u; ++x )
                {
                    for( uint32_t z = 0u; z < 32u; ++z )
                    {
                        world.set( x, 10u, z, 1u );
                    }
                }
                initializePlayerSimulationState( &state );
                // The target position starts equal to the position, so nothing asks the player to
                // move before a test does.
                state.csp.position = Vector3{ 16.0f, 11.0f, 16.0f, 0.0f };
                state.csp.targetPosition = state.csp.position;
                state.movementSpeed = 6.0f;
                // The functions take a `BTNodeHostContext`, and this CRC marks it as the player's
                // context that embeds it.
                context.base.crc = PlayerBTHostContextCrc;
                // Entity 0 takes slot 0 of the landing pad, which sits exactly on the pad position
                // given below.
                context.entityId = 0u;
                context.pVoxels = &world.chunks;
                context.pGravityConfig = &gravity;
                context.pEventSourceName = PlayerEventSourceName;
                context.pRunningList = &running;
                // Slots are placed relative to this pad position. Entity 0 lands at x = 8, and
                // entity 1 one voxel back and left at 7, 7.
                context.landingPadPosition = Vector3{ 8.0f, 11.0f, 8.0f, 0.0f };
                context.landingPadOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                input.cameraOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                input.directUseInventorySlotIndex = NoDirectUseInventorySlot;
                // The previous tick is 999, so one tick has passed and button edges and timers
                // behave as in a normal single-tick step.
                input.simulationTimeIndex = 1000u;
                input.lastSimulatedTimeIndex = 999u;
                context.pInput = &input;
                // Both input pointers alias the fixture's `input`, so a change made through `at`
                // or to a button is seen by every function, whichever pointer it reads.
                context.pAppliedInput = &input;
                context.pState = &state;
            }

            // Indexes the shared entry table with the enum value, which only works because each
            // entry sits at its own index (the first table test checks this). The const_cast is
            // there because entries take a non-const parameter; tests pass nullptr where a
            // function reads no record.
            BTNodeState call( Functions function, const BTNodeParamBase* pParameter )
            {
                const BTFunctionTableEntry& entry = getPlayerBTFunctionEntries()[ uint32_t( function ) ];
                return entry.function( &context.base, const_cast< BTNodeParamBase* >( pParameter ) );
            }
            // Changes only the current tick; `lastSimulatedTimeIndex` stays at 999.
            void at( uint32_t time ) { input.simulationTimeIndex = time; }

            test::ChunkFixture world{ IslandSize{ 64u, 64u, 64u } };
            // The leap and rocket-jump tests compute with 40 as gravity and 3 as the leap height
            // from this configuration.
            GravityConfig gravity{ 40.0f, 2.0f, 3.0f, 10.0f, 35.0f, 0.66f, 0.5f, 40.0f, 35.0f };
            BTRunningList running;
            // Value-initialised here, then reset by `initializePlayerSimulationState` in the
            // constructor body.
            PlayerSimulationState state{};
            PlayerInput input{};
            // The tests that need a position provider point the context at this one: it lives as long as the context.
            TargetPositions positions;
            // Declared after `positions`, so the provider is built before the context and
            // destroyed after it.
            PlayerControlBTContext context{};
        };

        template< typename Record >
        Record makeRecord()
        {
            // Value-initialises every field and stamps the record's own signature, the value the
            // table entry's `parameterTypeHash` is checked against below.
            Record record{};
            record.crc = Record::SignatureCrc;
            return record;
        }

        // Times are in seconds. A blocking time of -1 puts the blocking end one second before the
        // current tick, as the beam-out test shows.
        PlayerActionParam makeAction( PlayerAction action, float actionTime, float blockingTime )
        {
            PlayerActionParam record = makeRecord< PlayerActionParam >();
            record.playerAction = action;
            record.actionTime = actionTime;
            record.blockingTime = blockingTime;
            return record;
        }

        // ---- the table ----

        TEST( PlayerFunctionTable, EachEntryCarriesItsIndexAndTheSignatureOfItsLeavesRecord )
        {
            // Named constants are the signatures of records shared by several entries; the unnamed
            // literals each appear once in the list. The list gives, in table order, the record
            // each entry expects.
            constexpr uint32_t Base = 0x49c82040u, GameInput = 0x642f5c4eu, Mask = 0x95ede658u, Action = 0x99ef1621u,
                               Leap = 0xd6a49356u, Rocket = 0xd7722f1du, Spawn = 0xad41a6b6u, Evade = 0xef9f1ef1u,
                               Respawn = 0xc49b7581u, Wait = 0x2dbcb394u, Interaction = 0xf825e64fu;
            const uint32_t expected[ PlayerFunctionCount ] = {
                GameInput,   Base,    Base,        GameInput,   0x0df783e9u, Base,   Mask,        Base,
                Leap,        Leap,    Leap,        Rocket,      Rocket,      Rocket, Base,        Action,
                Base,        Base,    Base,        0x4edc6751u, Base,        Base,   Mask,        Action,
                Mask,        Mask,    Base,        Spawn,       Spawn,       Base,   0x78e064c1u, Interaction,
                Interaction, Base,    0x220d3761u, Action,      Base,        Evade,  Evade,       Evade,
                Respawn,     Respawn, Respawn,     Base,        Base,        Wait,   0x5e4a484eu, Wait };
            const BTFunctionTableEntry* pEntries = getPlayerBTFunctionEntries();
            uint32_t count = 0u;
            // The name table for the player host must have exactly one name per entry, or indexing
            // it by entry index below would run past its end.
            const BTFunctionName* pNames = getBTFunctionNames( BTHostKind_Player, &count );
            ASSERT_EQ( PlayerFunctionCount, count );
            for( uint32_t index = 0u; index < PlayerFunctionCount; ++index )
            {
                // The entry's own index must equal its position, which is what `call` relies on
                // when it indexes by enum value.
                EXPECT_EQ( index, pEntries[ index ].functionIndex ) << pNames[ index ].pFunction;
                EXPECT_EQ( expected[ index ], pEntries[ index ].parameterTypeHash ) << pNames[ index ].pFunction;
                // Every slot must hold a function; an empty slot would crash the first node that
                // reached it.
                EXPECT_NE( nullptr, pEntries[ index ].function ) << pNames[ index ].pFunction;
                // The reflected record the name table gives has the signature the entry carries.
                const ReflectionType* pType = findReflectionTypeByName( pNames[ index ].pParameterType );
                ASSERT_NE( nullptr, pType ) << pNames[ index ].pParameterType;
                // Both routes must agree: the signature the entry carries and the one reflection
                // holds for the record type named beside it.
                EXPECT_EQ( expected[ index ], pType->signatureCrc ) << pNames[ index ].pParameterType;
            }
        }

        TEST( PlayerFunctionTable, TheRecordsHaveTheirSizesAndDefaults )
        {
            // Byte sizes of each leaf record as reflection reports them.
            const struct
            {
                const char* pName;
                uint64_t size;
            } cases[] = {
                { "PlayerInterruptionMaskParam", 8u },
                { "PlayerInteractionInterruptionMaskParam", 20u },
                { "PlayerGameInputParam", 8u },
                { "PlayerActionParam", 24u },
                { "PlayerLeapParam", 32u },
                { "PlayerRocketJumpParam", 24u },
                { "PlayerSpecialAttackTypeParam", 8u },
                { "PlayerInterruptionReactionParam", 8u },
                { "PlayerAnyGameInputIdPressedParam", 24u },
                { "PlayerIsBeamActionTriggeredParam", 8u },
                { "PlayerEvadeParam", 32u },
                { "PlayerRespawnParam", 40u },
                { "PlayerSpawnParam", 40u },
                { "PlayerWaitParam", 16u },
                { "PlayerEmoteParam", 8u },
            };
            for( const auto& c : cases )
            {
                const ReflectionType* pType = findReflectionTypeByName( c.pName );
                ASSERT_NE( nullptr, pType ) << c.pName;
                EXPECT_EQ( c.size, pType->size ) << c.pName;
            }
            const ReflectionMember* pBlocking =
                findReflectionMember( getReflectionType< PlayerActionParam >(), "blockingTime" );
            ASSERT_NE( nullptr, pBlocking );
            // The reflected default of -1 means a record left at its defaults blocks nothing,
            // since that time lands a second in the past.
            EXPECT_EQ( -1.0f, pBlocking->defaultValue );
        }

        TEST( PlayerFunctionTable, TheTableIsAllocatedAndFreedFromTheIslandsAllocator )
        {
            test::RecordingAllocator allocator;
            BTFunctionTable table;
            // Creation allocates through the given allocator and fills the table from the shared
            // static entries.
            ASSERT_TRUE( createPlayerBTFunctionTable( &table, &allocator ) );
            EXPECT_EQ( PlayerFunctionCount, table.count );
            // A byte compare: the allocated copy must equal the static entries exactly, in the
            // same order.
            EXPECT_EQ( 0, std::memcmp( table.pEntries, getPlayerBTFunctionEntries(),
                                       sizeof( BTFunctionTableEntry ) * PlayerFunctionCount ) );
            // Freed through the same allocator it came from.
            destroyBTFunctionTable( &table, &allocator );
        }

        // ---- shared conventions ----

        TEST( PlayerActionTime, TimesApplyAsTruncatedTicksAndNeverWrapBelowZero )
        {
            // One second is 30 ticks, so +1 s from 1000 is 1030 and -1 s is 970.
            EXPECT_EQ( 1030u, getPlayerActionTimeIndex( 1000u, 1.0f ) );
            EXPECT_EQ( 970u, getPlayerActionTimeIndex( 1000u, -1.0f ) );
            EXPECT_EQ( 1000u, getPlayerActionTimeIndex( 1000u, 0.02f ) );  // 0.6 ticks
            // 0.49 s is 14.7 ticks, truncated to 14.
            EXPECT_EQ( 1014u, getPlayerActionTimeIndex( 1000u, 0.49f ) );
            // 10 - 30 would go below zero, so the result is held at 0.
            EXPECT_EQ( 0u, getPlayerActionTimeIndex( 10u, -1.0f ) );
            // A NaN time adds nothing and leaves the index at the current tick.
            EXPECT_EQ( 1000u, getPlayerActionTimeIndex( 1000u, std::nanf( "" ) ) );
            // 0xfffffff0 + 300 would overflow, so the result saturates at the largest index.
            EXPECT_EQ( 0xffffffffu, getPlayerActionTimeIndex( 0xfffffff0u, 10.0f ) );
        }

        TEST_F( PlayerFunctionFixture, TheDefaultBlockingTimeEndsTheBlockingASecondAgoSoNothingBlocks )
        {
            // A one-second beam-out with the default blocking time of -1.
            const PlayerActionParam beam = makeAction( PlayerAction_BeamOut, 1.0f, -1.0f );
            EXPECT_EQ( BTNodeState_Success, call( Functions::StartBeamOut, &beam ) );
            // The -1 s blocking puts the blocking end and the evade-interruption start at 1000 -
            // 30 = 970, already past; the action ends at 1000 + 30.
            EXPECT_EQ( 970u, state.csp.currentBlockingEndTimeIndex );
            EXPECT_EQ( 970u, state.csp.currentEvadeInteruptionStartTimeIndex );
            EXPECT_EQ( 1030u, state.csp.currentActionEndTimeIndex );
            EXPECT_EQ( PlayerAction_BeamOut, state.csp.currentAction );
            // The respawn goes to the pad: slot 0 stands on it.
            EXPECT_EQ( 8.0f, state.respawnPosition.x );
            // Starting a beam-out clears both gravity and the collider.
            EXPECT_EQ( 0u,
                       state.csp.stateFlags & ( PlayerStateFlags_UpdateGravity | PlayerStateFlags_IsColliderActive ) );
            // Running the action does not push the blocking mask.
            const uint32_t mask = state.csp.interruptionMask;
            // With no mask record, Run reports Running while the action lasts and leaves both the
            // stack and the mask as they were.
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunCurrentAction, nullptr ) );
            EXPECT_EQ( 0u, state.actionStack.count );
            EXPECT_EQ( mask, state.csp.interruptionMask );
        }

        // ---- input conditions ----

        TEST_F( PlayerFunctionFixture, AGameInputAnswersInTheFirstTickOfItsPressOnly )
        {
            PlayerGameInputParam jump = makeRecord< PlayerGameInputParam >();
            jump.gameInputId = GameInputId_Jump;
            const struct
            {
                uint32_t previous;
                uint32_t buttons;
                BTNodeState expected;
            } cases[] = {
                { 0u, GameInputId_Jump, BTNodeState_Success },
                { GameInputId_Jump, GameInputId_Jump, BTNodeState_Failed },
                { 0u, 0u, BTNodeState_Failed },
                { GameInputId_Evade, GameInputId_Jump | GameInputId_Evade, BTNodeState_Success },
            };
            for( const auto& c : cases )
            {
                state.previousButtonsPressed = c.previous;
                input.buttonsPressed = c.buttons;
                // Success needs the button held now but not in the previous tick. The last case
                // shows an evade held from before does not hide a jump pressed this tick.
                EXPECT_EQ( c.expected, call( Functions::OnGameInput, &jump ) ) << c.previous << " " << c.buttons;
            }
            GameInputId ids[] = { GameInputId_Evade, GameInputId_Jump };
            PlayerAnyGameInputIdPressedParam any = makeRecord< PlayerAnyGameInputIdPressedParam >();
            any.gameInputIds = ds::DynamicArray< GameInputId >{ ids, 2u };
            // Evade was already down in the previous tick, so holding it alone gives no new press
            // and the node fails.
            state.previousButtonsPressed = GameInputId_Evade;
            input.buttonsPressed = GameInputId_Evade;
            EXPECT_EQ( BTNodeState_Failed, call( Functions::IsAnyGameInputIdPressed, &any ) );
            // Adding a fresh jump press is enough for the any-of check to succeed.
            input.buttonsPressed = GameInputId_Evade | GameInputId_Jump;
            EXPECT_EQ( BTNodeState_Success, call( Functions::IsAnyGameInputIdPressed, &any ) );
        }

        TEST_F( PlayerFunctionFixture, ABeamOfAnotherTypeStaysPendingForTheNodeThatAsksForIt )
        {
            // A received version newer than the last applied one, here 4 against 3, marks the beam
            // action as pending.
            state.lastReceivedActions.beamAction.version = 4u;
            state.lastReceivedActions.beamAction.data.beamType = BeamType_LeaveIsland;
            state.actionVersions.lastApplied[ PlayerActionKind_Beam ] = 3u;
            PlayerIsBeamActionTriggeredParam enter = makeRecord< PlayerIsBeamActionTriggeredParam >();
            enter.beamType = BeamType_EnterIsland;
            PlayerIsBeamActionTriggeredParam leave = makeRecord< PlayerIsBeamActionTriggeredParam >();
            leave.beamType = BeamType_LeaveIsland;
            // A node asking for another beam type fails and leaves the version unapplied, so the
            // leave action stays pending.
            EXPECT_EQ( BTNodeState_Failed, call( Functions::IsBeamActionTriggered, &enter ) );
            EXPECT_EQ( 3u, state.actionVersions.lastApplied[ PlayerActionKind_Beam ] );
            // The matching type succeeds and records version 4 as applied.
            EXPECT_EQ( BTNodeState_Success, call( Functions::IsBeamActionTriggered, &leave ) );
            EXPECT_EQ( 4u, state.actionVersions.lastApplied[ PlayerActionKind_Beam ] );
            // Now applied and received are equal, so nothing is pending and the same node fails.
            EXPECT_EQ( BTNodeState_Failed, call( Functions::IsBeamActionTriggered, &leave ) );
        }

        TEST_F( PlayerFunctionFixture, LandedIsTheGroundProbeUnderAPlayerThatIsNotRising )
        {
            // The player stands on the top at y = 11 with no vertical speed, so the ground probe
            // finds ground.
            EXPECT_EQ( BTNodeState_Success, call( Functions::IsLanded, nullptr ) );
            state.csp.velocity.y = 1.0f;
            // Any upward speed makes it fail, even on the ground.
            EXPECT_EQ( BTNodeState_Failed, call( Functions::IsLanded, nullptr ) );
            state.csp.velocity.y = 0.0f;
            // Two voxels above the top, the probe finds nothing under the player.
            state.csp.position.y = 13.0f;
            EXPECT_EQ( BTNodeState_Failed, call( Functions::IsLanded, nullptr ) );
        }

        // ---- the action stack ----

        TEST_F( PlayerFunctionFixture, UnwindingTheStackEndsEveryActionAndGivesBackTheFirstMask )
        {
            // The mask before anything is pushed; unwinding must bring this value back.
            state.csp.interruptionMask = InterruptionMask_Hit | InterruptionMask_Die;
            PlayerInterruptionMaskParam move = makeRecord< PlayerInterruptionMaskParam >();
            move.mask = InterruptionMask_Move;
            // Setting the mask replaces it outright instead of adding bits.
            EXPECT_EQ( BTNodeState_Success, call( Functions::SetInterruptionMask, &move ) );
            EXPECT_EQ( uint32_t( InterruptionMask_Move ), state.csp.interruptionMask );
            PlayerEvadeParam evade = makeRecord< PlayerEvadeParam >();
            evade.mask = InterruptionMask_Attack;
            evade.actionParam = makeAction( PlayerAction_Evade, 0.5f, 0.2f );
            input.buttonsPressed = GameInputId_Evade;
            input.moveVector = Vector2{ 0.0f, 1.0f };
            ASSERT_EQ( BTNodeState_Success, call( Functions::StartEvade, &evade ) );
            // After the evade starts the live mask is Die alone, not the record's Attack.
            EXPECT_EQ( uint32_t( InterruptionMask_Die ), state.csp.interruptionMask );
            PlayerWaitParam wait = makeRecord< PlayerWaitParam >();
            wait.time = 1.0f;
            wait.action = PlayerAction_Count;
            // A one-second wait with no real action still runs and puts a third entry on the
            // stack.
            EXPECT_EQ( BTNodeState_Running, call( Functions::Wait, &wait ) );
            // A function that does not remove its entry (none of the table's End functions) cannot hold it.
            PlayerActionStack::push( &state, uint32_t( Functions::OnGameInput ), nullptr, nullptr, 0u );
            PlayerActionStack::push( &state, 200u, nullptr, nullptr, 0u );
            EXPECT_EQ( BTNodeState_Success, call( Functions::UnwindActionStack, nullptr ) );
            EXPECT_EQ( 0u, state.actionStack.count );
            // Every entry is gone and the mask is the one from before the first push, with the
            // wait and the evade cleared.
            EXPECT_EQ( uint32_t( InterruptionMask_Hit | InterruptionMask_Die ), state.csp.interruptionMask );
            EXPECT_EQ( 0u, state.csp.stateFlags & PlayerStateFlags_Waiting );
            EXPECT_FALSE( state.evadeInProgress );
        }

        TEST_F( PlayerFunctionFixture, RunningAnActionMasksItsBlockingAndItsParameterAndGivesBothBack )
        {
            // Blocking ends at tick 1002 and the action at 1004; the mask before the action is
            // Hit.
            state.csp.interruptionMask = InterruptionMask_Hit;
            state.csp.currentBlockingEndTimeIndex = 1002u;
            state.csp.currentActionEndTimeIndex = 1004u;
            PlayerInterruptionMaskParam attack = makeRecord< PlayerInterruptionMaskParam >();
            attack.mask = InterruptionMask_Attack | InterruptionMask_Die;
            const struct
            {
                uint32_t time;
                BTNodeState result;
                uint32_t mask;
                uint64_t stack;
            } steps[] = {
                { 1000u, BTNodeState_Running, InterruptionMask_Die, 1u },
                { 1002u, BTNodeState_Running, InterruptionMask_Die, 1u },
                { 1003u, BTNodeState_Running, InterruptionMask_Attack | InterruptionMask_Die, 2u },
                { 1004u, BTNodeState_Running, InterruptionMask_Attack | InterruptionMask_Die, 2u },
                { 1005u, BTNodeState_Success, InterruptionMask_Hit, 0u },
            };
            // Trace of the steps: while blocking, through tick 1002, the mask is Die alone with
            // one entry. From 1003 the record's Attack | Die is pushed as a second entry. Tick
            // 1004 is the action's last tick, and at 1005 it succeeds and unwinds back to Hit.
            for( const auto& step : steps )
            {
                at( step.time );
                EXPECT_EQ( step.result, call( Functions::RunCurrentAction, &attack ) ) << step.time;
                EXPECT_EQ( step.mask, state.csp.interruptionMask ) << step.time;
                EXPECT_EQ( step.stack, state.actionStack.count ) << step.time;
            }
            // Success also leaves the player idle and clears the run flags.
            EXPECT_EQ( PlayerAction_Idle, state.csp.currentAction );
            EXPECT_EQ( 0u, state.runFlags );
        }

        TEST_F( PlayerFunctionFixture, ResettingTheTreeFreesTheRunningListAndTheActionTimes )
        {
            // A running entry that is not free, standing in for a node that was mid-run.
            running.entries[ 0 ] = 4u;
            state.csp.currentActionEndTimeIndex = 1200u;
            state.csp.currentBlockingEndTimeIndex = 1100u;
            state.csp.currentAction = PlayerAction_Evade;
            state.runFlags = 3u;
            // Reset frees that entry and zeroes the action and blocking times, so no later tick
            // sees an old action as still running.
            EXPECT_EQ( BTNodeState_Success, call( Functions::ResetBTree, nullptr ) );
            EXPECT_EQ( BTRunningEntryFree, running.entries[ 0 ] );
            EXPECT_EQ( 0u, state.csp.currentActionEndTimeIndex );
            EXPECT_EQ( 0u, state.csp.currentBlockingEndTimeIndex );
            EXPECT_EQ( 0u, state.runFlags );
            EXPECT_EQ( PlayerAction_Idle, state.csp.currentAction );
        }

        // ---- attacks ----

        TEST_F( PlayerFunctionFixture, AFollowThroughEasesOutCubicallyAndStopsBeforeAHardLockedTarget )
        {
            // A ten-tick follow-through from 1000 to 1010 at 6 voxels a second. The evade
            // interruption opens at 1005 while blocking lasts to 1020.
            state.followThroughActive = 1u;
            state.followThroughStartTimeIndex = 1000u;
            state.followThroughEndTimeIndex = 1010u;
            state.followThroughSpeed = 6.0f;
            state.followThroughAngle = 0.0f;  // along +z
            state.csp.currentEvadeInteruptionStartTimeIndex = 1005u;
            state.csp.currentBlockingEndTimeIndex = 1020u;
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunAttack, nullptr ) );
            // At its start the ease-out factor is 1, so one tick moves 6 / 30 = 0.2 voxels.
            EXPECT_NEAR( 16.2f, state.csp.position.z, 1e-4f );  // the full speed for one tick
            EXPECT_EQ( 0u, state.csp.interruptionMask & InterruptionMask_Evade );
            at( 1005u );
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunAttack, nullptr ) );
            // At tick 1005 the progress is 5 / 10 = 0.5, so the factor is (1 - 0.5)^3 = 0.125 and
            // the step is 6 * 0.125 / 30 = 0.025. From this tick on the evade interruption is
            // open.
            EXPECT_NEAR( 16.2f + 6.0f * 0.125f / 30.0f, state.csp.position.z, 1e-4f );  // (1/2)^3 of it
            EXPECT_NE( 0u, state.csp.interruptionMask & InterruptionMask_Evade );
            // A hard-locked target just ahead: the step would pass it, so the follow-through ends where it is.
            positions.target = Vector3{ 16.0f, 11.0f, state.csp.position.z + 0.01f, 0.0f };
            context.pPositionProvider = &positions;
            input.hasFocusData = 1u;
            input.focusData.focusTargetId = 7u;
            input.focusData.focusTargetLockMode = TargetLockMode_Hard;
            const float before = state.csp.position.z;
            at( 1006u );
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunAttack, nullptr ) );
            // Instead of passing the target the player stays put, and the follow-through is
            // cleared: not active, no target, no end tick.
            EXPECT_EQ( before, state.csp.position.z );
            EXPECT_EQ( 0u, state.followThroughActive );
            EXPECT_EQ( InvalidEntityId, state.followThroughTarget );
            EXPECT_EQ( 0u, state.followThroughEndTimeIndex );
        }

        TEST_F( PlayerFunctionFixture, OutsideItsFollowThroughAnAttackMovesOnlyWhenItsDescriptionAllowsIt )
        {
            BaseItemAttackDescription attack{};
            // Half the movement speed while the attack allows movement at all.
            attack.moveSpeedModifier = 0.5f;
            state.pAttackDescription = &attack;
            state.csp.currentBlockingEndTimeIndex = 1020u;
            input.moveVector = Vector2{ 0.0f, 1.0f };
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunAttack, nullptr ) );
            // While blocking, an attack that cannot move while blocking leaves the player where it
            // is, whatever the stick says.
            EXPECT_EQ( 16.0f, state.csp.position.z );
            attack.canMoveWhileBlocking = true;
            // Once moving is allowed, the step is scaled by the modifier.
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunAttack, nullptr ) );
            const float halfSpeedStep = state.csp.position.z - 16.0f;
            EXPECT_GT( halfSpeedStep, 0.0f );
            attack.moveSpeedModifier = 1.0f;
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunAttack, nullptr ) );
            // Doubling the modifier from 0.5 to 1 doubles the step.
            EXPECT_NEAR( 2.0f * halfSpeedStep, state.csp.position.z - 16.0f - halfSpeedStep, 1e-4f );
        }

        TEST_F( PlayerFunctionFixture, EndingAnAttackRemovesItsRunningCombatActionAndClearsIt )
        {
            test::RecordingAllocator allocator;
            CombatActions pool;
            // A pool with no callbacks, enough to add one action and query whether it runs.
            ASSERT_TRUE( pool.create( &allocator, nullptr, nullptr ) );
            CombatActionConfig config{};
            config.name = "swing";
            CombatActionHandle handle = NoCombatAction;
            ASSERT_TRUE(
                pool.addCombatAction( &handle, 0u, InvalidEntityId, &config, 0xffffffffu, 1000u, nullptr, 0u ) );
            ASSERT_TRUE( pool.isRunning( handle ) );
            // Ending the attack removes the action through this pool.
            context.pCombatActions = &pool;
            BaseItemAttackDescription attack{};
            state.pAttackDescription = &attack;
            state.combatActionHandle = handle;
            state.combatImpactId = 12u;
            state.combatImpactValue = 99u;
            // A plain base record with its signature; End reads no attack-specific fields.
            const BTNodeParamBase end{ BTNodeParamBase::SignatureCrc };
            // The entry End removes, as a Start would have left it.
            PlayerActionStack::push( &state, uint32_t( Functions::EndAttack ), &end, nullptr, 0u );
            // End removes the combat action, clears the handle, impact id and value and the attack
            // description, and pops its entry.
            EXPECT_EQ( BTNodeState_Success, call( Functions::EndAttack, &end ) );
            EXPECT_FALSE( pool.isRunning( handle ) );
            EXPECT_EQ( NoCombatActionHandle, state.combatActionHandle );
            EXPECT_EQ( NoCombatImpactId, state.combatImpactId );
            EXPECT_EQ( 0u, state.combatImpactValue );
            EXPECT_EQ( nullptr, state.pAttackDescription );
            EXPECT_EQ( 0u, state.actionStack.count );
            // Ending again finds nothing to remove.
            EXPECT_EQ( BTNodeState_Success, call( Functions::EndAttack, &end ) );
            pool.destroy();
        }

        // ---- leap and rocket jump ----

        struct LeapCase
        {
            const char* pName;
            float targetDistance;
            // The expected distances show both bounds are compared squared: 9 and 100 give 3 and
            // 10 voxels.
            float minimum;  // squared
            float maximum;
            float expectedDistance;
        };

        TEST_F( PlayerFunctionFixture, ALeapTowardsItsTargetLandsWithinItsRange )
        {
            // Entity 7 is the leap target, so the functions need this provider to place it.
            context.pPositionProvider = &positions;
            const LeapCase cases[] = {
                { "BelowTheMinimumLeapsTheMinimum", 2.0f, 9.0f, 100.0f, 3.0f },
                { "BeyondTheMaximumLeapsTheMaximum", 50.0f, 9.0f, 100.0f, 10.0f },
                { "InsideTheRangeLeapsTheDistance", 5.0f, 9.0f, 100.0f, 5.0f },
            };
            for( const LeapCase& c : cases )
            {
                // Each case starts from a fresh state so the previous leap's stack, velocity and
                // flags do not carry over.
                initializePlayerSimulationState( &state );
                state.csp.position = Vector3{ 16.0f, 11.0f, 16.0f, 0.0f };
                BaseItemAttackDescription attack{};
                attack.leapData = ItemLeapData{ true, ItemLeapRange{ c.minimum, c.maximum }, false, 6.0f };
                state.pAttackDescription = &attack;
                state.followThroughTarget = 7u;
                // The target lies straight along +x at the case's distance, so all horizontal
                // velocity should be along x.
                positions.target = Vector3{ 16.0f + c.targetDistance, 11.0f, 16.0f, 0.0f };
                PlayerLeapParam leap = makeRecord< PlayerLeapParam >();
                // 0.1 s is 3 ticks, so the leap's start phase ends at 1003.
                leap.startActionTime = 0.1f;
                at( 1000u );
                ASSERT_EQ( BTNodeState_Success, call( Functions::StartLeap, &leap ) ) << c.pName;
                EXPECT_EQ( BTNodeState_Running, call( Functions::RunLeap, &leap ) ) << c.pName;
                EXPECT_EQ( PlayerAction_LeapStart, state.csp.currentAction ) << c.pName;
                EXPECT_EQ( 1003u, state.csp.currentActionEndTimeIndex ) << c.pName;
                // At the end of the start phase the player is launched and flagged as leaping in
                // the air.
                at( 1003u );
                EXPECT_EQ( BTNodeState_Running, call( Functions::RunLeap, &leap ) ) << c.pName;
                ASSERT_EQ( PlayerAction_LeapUp, state.csp.currentAction ) << c.pName;
                EXPECT_NE( 0u, state.csp.stateFlags & PlayerStateFlags_IsLeapingInAir ) << c.pName;
                // Level ground: the launch height is the island's leap height, the flight time twice the rise.
                const float u = std::sqrt( 2.0f * 40.0f * 3.0f );
                EXPECT_NEAR( u, state.csp.velocity.y, 1e-4f ) << c.pName;
                const float flight = 2.0f * u / 40.0f;
                EXPECT_NEAR( c.expectedDistance, state.csp.velocity.x * flight, 1e-3f ) << c.pName;
                EXPECT_NEAR( 0.0f, state.csp.velocity.z, 1e-5f ) << c.pName;
                // End pops the leap's entry, leaving the stack empty for the next case.
                EXPECT_EQ( BTNodeState_Success, call( Functions::EndLeap, &leap ) );
                EXPECT_EQ( 0u, state.actionStack.count );
            }
        }

        TEST_F( PlayerFunctionFixture, ALeapWithoutTargetOrAttackIsDropped )
        {
            // There is no follow-through target and no position provider, so the leap has nowhere
            // to go.
            PlayerLeapParam leap = makeRecord< PlayerLeapParam >();
            BaseItemAttackDescription attack{};
            attack.leapData = ItemLeapData{ true, ItemLeapRange{ 0.0f, 100.0f }, false, 6.0f };
            state.pAttackDescription = &attack;
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunLeap, &leap ) );
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunLeap, &leap ) );
            // Two runs leave the player idle and unlaunched.
            EXPECT_EQ( PlayerAction_Idle, state.csp.currentAction );
            EXPECT_EQ( 0.0f, state.csp.velocity.y );
            // With leapWithoutFocusTarget the player leaps its default distance forward (+z).
            attack.leapData.leapWithoutFocusTarget = true;
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunLeap, &leap ) );
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunLeap, &leap ) );
            EXPECT_EQ( PlayerAction_LeapUp, state.csp.currentAction );
            // The horizontal speed times the flight time 2 * vy / 40 covers 6 voxels along +z.
            EXPECT_NEAR( 6.0f, state.csp.velocity.z * 2.0f * state.csp.velocity.y / 40.0f, 1e-3f );
        }

        TEST_F( PlayerFunctionFixture, ARocketJumpLaunchesAtTheSquareRootOfTwiceGravityTimesItsHeightClamped )
        {
            const struct
            {
                float vy;
                float maximum;
                float expected;
            } cases[] = {
                { 0.0f, 256.0f, std::sqrt( 960.0f ) },
                { 5.0f, 256.0f, std::sqrt( 960.0f ) + 5.0f },
                { 5.0f, 12.0f, std::sqrt( 960.0f ) },
            };
            for( const auto& c : cases )
            {
                initializePlayerSimulationState( &state );
                state.csp.position = Vector3{ 16.0f, 11.0f, 16.0f, 0.0f };
                BaseItemAttackDescription attack{};
                attack.rocketJumpData = ItemRocketJumpData{ 12.0f, 0.0f, c.maximum };
                state.pAttackDescription = &attack;
                PlayerRocketJumpParam rocket = makeRecord< PlayerRocketJumpParam >();
                // 0.5 s is 15 ticks, so blocking ends at 1015.
                rocket.endBlockingTime = 0.5f;
                at( 1000u );
                ASSERT_EQ( BTNodeState_Success, call( Functions::StartRocketJump, &rocket ) );
                // Set after Start and before Run, so it is the speed the launch finds when it
                // happens.
                state.csp.velocity.y = c.vy;
                EXPECT_EQ( BTNodeState_Running, call( Functions::RunRocketJump, &rocket ) );
                EXPECT_EQ( PlayerAction_RocketJumpUp, state.csp.currentAction );
                EXPECT_NEAR( c.expected, state.csp.velocity.y, 1e-3f ) << c.vy << " " << c.maximum;
                EXPECT_EQ( 1015u, state.csp.currentBlockingEndTimeIndex );
                at( 1015u );
                // At 1015 the run succeeds, and End then pops the entry.
                EXPECT_EQ( BTNodeState_Success, call( Functions::RunRocketJump, &rocket ) );
                EXPECT_EQ( BTNodeState_Success, call( Functions::EndRocketJump, &rocket ) );
                EXPECT_EQ( 0u, state.actionStack.count );
            }
        }

        // ---- evade ----

        // A 30-frame root-motion clip at 30 frames per second that moves 3 voxels along +z.
        struct EvadeClip
        {
            // The clip is laid out by hand in this buffer: header at byte 0, two rotation keys at
            // 40, two translation keys at 112. The 8-byte alignment lets the buffer be read as the
            // header type.
            alignas( 8 ) uint8_t bytes[ 168 ] = {};
            LveAnimationResource resource{};

            EvadeClip()
            {
                LveAnimation header{};
                header.rotationKeyOffset = 40u;
                // Both rotation keys are the identity, so only the translation moves the root.
                header.rotationKeyCount = 2u;
                header.translationKeyOffset = 112u;
                header.translationKeyCount = 2u;
                header.frameRate = 30u;
                header.frameCount = 30u;
                std::memcpy( bytes, &header, sizeof( header ) );
                const LveRotationKey rotations[ 2 ] = { { 0u, { 0.0f, 0.0f, 0.0f, 1.0f }, {} },
                                                        { 30u, { 0.0f, 0.0f, 0.0f, 1.0f }, {} } };
                std::memcpy( bytes + 40, rotations, sizeof( rotations ) );
                // Translation goes from 0 at frame 0 to 3 along z at frame 30: one second at 30
                // frames a second, 3 voxels a second.
                const LveTranslationKey translations[ 2 ] = { { 0u, { 0.0f, 0.0f, 0.0f }, {} },
                                                              { 30u, { 0.0f, 0.0f, 3.0f }, {} } };
                std::memcpy( bytes + 112, translations, sizeof( translations ) );
                // pData points into this object's own buffer, so the resource is valid only while
                // this clip lives where it was built.
                resource.pData = reinterpret_cast< const LveAnimation* >( bytes );
            }
        };

        TEST( EvadeRootMotion, TheClipsForwardMotionIsTurnedAlongTheEvadeDirection )
        {
            const EvadeClip clip;
            Vector3 forward{};
            // A sample 0.4 s into the clip, one tick long, turned along +z.
            computeEvadeRootMotion( &forward, clip.resource.pData, Vector3{ 0.0f, 0.0f, 1.0f, 0.0f }, 0.4f,
                                    1.0f / 30.0f, false );
            ASSERT_GT( forward.z, 0.01f );
            EXPECT_NEAR( 0.0f, forward.x, 1e-6f );
            Vector3 right{};
            computeEvadeRootMotion( &right, clip.resource.pData, Vector3{ 1.0f, 0.0f, 0.0f, 0.0f }, 0.4f, 1.0f / 30.0f,
                                    false );
            // The same sample turned along +x moves as far along x as the first moved along z,
            // with nothing left on z.
            EXPECT_NEAR( forward.z, right.x, 1e-5f );
            EXPECT_NEAR( 0.0f, right.z, 1e-5f );
            Vector3 after{ 1.0f, 1.0f, 1.0f, 0.0f };
            // 1.5 s is past the one-second clip. The output was preset to 1, so the zeros show
            // that motion is written as nothing and not left as it was.
            computeEvadeRootMotion( &after, clip.resource.pData, Vector3{ 0.0f, 0.0f, 1.0f, 0.0f }, 1.5f, 1.0f / 30.0f,
                                    false );
            EXPECT_EQ( 0.0f, after.x );
            EXPECT_EQ( 0.0f, after.z );
        }

        TEST_F( PlayerFunctionFixture, AnEvadeNeedsItsPressAndAMoveAndThenRunsOnItsRootMotion )
        {
            const EvadeClip clip;
            PlayerEvadeParam evade = makeRecord< PlayerEvadeParam >();
            evade.mask = InterruptionMask_Hit | InterruptionMask_Die;
            evade.actionParam = makeAction( PlayerAction_Evade, 0.5f, 0.2f );
            // Points the evade at the hand-built clip for its root motion.
            evade.actionParam.lveHandle = &clip.resource;
            // No press: nothing happens.
            input.moveVector = Vector2{ 1.0f, 0.0f };
            // A move alone, with no evade press and no pending reaction, does not start an evade.
            EXPECT_EQ( BTNodeState_Failed, call( Functions::StartEvade, &evade ) );
            // The reaction without a move: the reaction is used up and the blocking set, but no evade.
            input.moveVector = Vector2{};
            // A pending evade reaction stands in for the press.
            state.interruptionReaction =
                makeInterruptionReactionByte( state.interruptionReaction, InterruptionReaction_Evade );
            EXPECT_EQ( BTNodeState_Failed, call( Functions::StartEvade, &evade ) );
            EXPECT_EQ( InterruptionReaction_None, getInterruptionReaction( state.interruptionReaction ) );
            // The reaction is used up and the 0.2 s blocking runs 6 ticks, to 1006, but with no
            // move there is no direction, so no evade starts and nothing is pushed.
            EXPECT_EQ( 1006u, state.csp.currentBlockingEndTimeIndex );
            EXPECT_EQ( 0u, state.actionStack.count );
            // Pressed with a move to +x (the camera looks along +z).
            input.buttonsPressed = GameInputId_Evade;
            input.moveVector = Vector2{ 1.0f, 0.0f };
            // With the press and a move to the right, the evade starts and the live mask becomes
            // Die alone.
            ASSERT_EQ( BTNodeState_Success, call( Functions::StartEvade, &evade ) );
            EXPECT_TRUE( state.evadeInProgress );
            EXPECT_EQ( uint32_t( InterruptionMask_Die ), state.csp.interruptionMask );
            // 0.5 s is 15 ticks, so the evade ends at 1015.
            EXPECT_EQ( 1015u, state.csp.currentActionEndTimeIndex );
            EXPECT_NEAR( 1.0f, std::fabs( state.evadeDirection.x ), 1e-4f );
            const float startX = state.csp.position.x;
            // Every tick up to and including the end tick is still Running.
            for( uint32_t time = 1001u; time <= 1015u; ++time )
            {
                at( time );
                EXPECT_EQ( BTNodeState_Running, call( Functions::RunEvade, &evade ) ) << time;
            }
            EXPECT_EQ( PlayerAction_Evade, state.csp.currentAction );
            // By the end the record's mask, Hit | Die, has replaced the Die-only one.
            EXPECT_EQ( evade.mask, state.csp.interruptionMask );
            // The clip moves 3 voxels a second along its forward axis; half a second of it, along the evade.
            EXPECT_GT( std::fabs( state.csp.position.x - startX ), 1.0f );
            EXPECT_NEAR( 16.0f, state.csp.position.z, 1e-3f );
            at( 1016u );
            // One tick past the end it succeeds. End then drops the mask back to Die, pops the
            // entry and clears the evade flag.
            EXPECT_EQ( BTNodeState_Success, call( Functions::RunEvade, &evade ) );
            EXPECT_EQ( BTNodeState_Success, call( Functions::EndEvade, &evade ) );
            EXPECT_EQ( uint32_t( InterruptionMask_Die ), state.csp.interruptionMask );
            EXPECT_EQ( 0u, state.actionStack.count );
            EXPECT_FALSE( state.evadeInProgress );
        }

        // ---- spawn and respawn ----

        TEST_F( PlayerFunctionFixture, ARespawnTurnsItsColliderOffAtItsUnscaledOffsetAndMovesThePlayerAtItsEnd )
        {
            PlayerRespawnParam respawn = makeRecord< PlayerRespawnParam >();
            // A respawn to the landing pad with no interruptions allowed while it runs.
            respawn.respawnTargetType = PlayerRespawnTargetType_LandingPad;
            respawn.deactivateColliderTimeOffset = 0.5f;
            respawn.mask = InterruptionMask_None;
            respawn.actionParam = makeAction( PlayerAction_Respawn, 0.2f, -1.0f );
            // Collider and spawned flags start set so the test can watch them clear.
            state.csp.stateFlags |= PlayerStateFlags_IsColliderActive | PlayerStateFlags_IsSpawned;
            ASSERT_EQ( BTNodeState_Success, call( Functions::StartRespawn, &respawn ) );
            EXPECT_EQ( uint32_t( InterruptionMask_None ), state.csp.interruptionMask );
            // In the start tick the collider is still on.
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunRespawn, &respawn ) );
            EXPECT_NE( 0u, state.csp.stateFlags & PlayerStateFlags_IsColliderActive );
            at( 1001u );
            // By the next tick the collider is off.
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunRespawn, &respawn ) );
            EXPECT_EQ( 0u, state.csp.stateFlags & PlayerStateFlags_IsColliderActive );
            at( 1007u );
            // 0.2 s is 6 ticks, so the action ends at 1006 and succeeds at 1007.
            EXPECT_EQ( BTNodeState_Success, call( Functions::RunRespawn, &respawn ) );
            EXPECT_EQ( BTNodeState_Success, call( Functions::EndRespawn, &respawn ) );
            // Only End moves the player, to the pad for entity 0. It also clears the spawned flag
            // and sets the mask to Die.
            EXPECT_EQ( 8.0f, state.csp.position.x );
            EXPECT_EQ( 8.0f, state.csp.position.z );
            EXPECT_EQ( 0u, state.csp.stateFlags & PlayerStateFlags_IsSpawned );
            EXPECT_EQ( uint32_t( InterruptionMask_Die ), state.csp.interruptionMask );
            EXPECT_EQ( 0u, state.actionStack.count );
        }

        TEST_F( PlayerFunctionFixture, ARespawnAtTheCursorNeedsAVoxelTheImpactMayUse )
        {
            PlayerRespawnParam respawn = makeRecord< PlayerRespawnParam >();
            respawn.respawnTargetType = PlayerRespawnTargetType_Cursor;
            respawn.actionParam = makeAction( PlayerAction_Respawn, 0.2f, -1.0f );
            // An all-ones block index means the cursor hit no voxel, so the start fails even
            // though the impact is allowed.
            input.intersectionInfo.adjacentBlockZOrder = 0xffffffffu;
            input.intersectionInfo.impactAllowed = true;
            EXPECT_EQ( BTNodeState_Failed, call( Functions::StartRespawn, &respawn ) );
            // The Morton index of voxel 20, 11, 5. With impacts not allowed the start still fails.
            input.intersectionInfo.adjacentBlockZOrder = encodeVoxelMortonIndexInteger( 20u, 11u, 5u );
            input.intersectionInfo.impactAllowed = false;
            EXPECT_EQ( BTNodeState_Failed, call( Functions::StartRespawn, &respawn ) );
            input.intersectionInfo.impactAllowed = true;
            ASSERT_EQ( BTNodeState_Success, call( Functions::StartRespawn, &respawn ) );
            // The respawn point is the centre of that voxel in x and z, at its bottom face in y.
            EXPECT_EQ( 20.5f, state.respawnPosition.x );
            EXPECT_EQ( 11.0f, state.respawnPosition.y );
            EXPECT_EQ( 5.5f, state.respawnPosition.z );
        }

        TEST_F( PlayerFunctionFixture, ASpawnPlacesThePlayerAndActivatesItsColliderAtItsOffset )
        {
            state.respawnPosition = Vector3{ 4.0f, 11.0f, 5.0f, 0.0f };
            // A stale velocity, to check that Start zeroes the vertical part.
            state.csp.velocity = Vector3{ 1.0f, 2.0f, 3.0f, 0.0f };
            PlayerSpawnParam spawn = makeRecord< PlayerSpawnParam >();
            spawn.activateColliderTimeOffset = 2.0f;
            // 0.1 s is 3 ticks, so the spawn ends at 1003 and succeeds at 1004.
            spawn.actionParam = makeAction( PlayerAction_Spawn, 0.1f, -1.0f );
            ASSERT_EQ( BTNodeState_Success, call( Functions::StartSpawn, &spawn ) );
            // Start places the player at the respawn position at once and marks it spawned.
            EXPECT_EQ( 4.0f, state.csp.position.x );
            EXPECT_EQ( 0.0f, state.csp.velocity.y );
            EXPECT_NE( 0u, state.csp.stateFlags & PlayerStateFlags_IsSpawned );
            EXPECT_EQ( BTNodeState_Success, call( Functions::IsSpawned, nullptr ) );
            at( 1001u );
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunSpawn, &spawn ) );
            // One tick in, the collider is still off.
            EXPECT_EQ( 0u, state.csp.stateFlags & PlayerStateFlags_IsColliderActive );
            at( 1002u );
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunSpawn, &spawn ) );
            // By tick 1002 the collider is on.
            EXPECT_NE( 0u, state.csp.stateFlags & PlayerStateFlags_IsColliderActive );
            at( 1004u );
            EXPECT_EQ( BTNodeState_Success, call( Functions::RunSpawn, &spawn ) );
            // End turns gravity back on and starts the fall height from the current y of 11.
            EXPECT_EQ( BTNodeState_Success, call( Functions::EndSpawn, nullptr ) );
            EXPECT_NE( 0u, state.csp.stateFlags & PlayerStateFlags_UpdateGravity );
            EXPECT_EQ( 11.0f, state.fallStartHeight );
        }

        // A player sent back to its landing pad mid-evade: the evade ends through its End function, the tree starts
        // again, and the spawn that follows puts the player on its slot of the pad (client 1: one voxel back left).
        TEST_F( PlayerFunctionFixture, APlayerSentToItsLandingPadEndsWhatRunsAndSpawnsOnItsSlot )
        {
            // Entity 1 takes slot 1 of the pad.
            context.entityId = 1u;
            state.csp.stateFlags = uint8_t( state.csp.stateFlags | PlayerStateFlags_IsSpawned );
            PlayerEvadeParam evade = makeRecord< PlayerEvadeParam >();
            evade.mask = InterruptionMask_Attack;
            evade.actionParam = makeAction( PlayerAction_Evade, 0.5f, 0.2f );
            input.buttonsPressed = GameInputId_Evade;
            input.moveVector = Vector2{ 0.0f, 1.0f };
            ASSERT_EQ( BTNodeState_Success, call( Functions::StartEvade, &evade ) );
            ASSERT_TRUE( state.evadeInProgress );
            // A running node that the send must free.
            running.entries[ 0 ] = 9u;

            // The call ends the evade through its End function, empties the stack, frees the
            // running list and leaves the player idle and no longer spawned.
            sendPlayerToLandingPad( &context );
            EXPECT_FALSE( state.evadeInProgress );
            EXPECT_EQ( 0u, state.actionStack.count );
            EXPECT_EQ( BTRunningEntryFree, running.entries[ 0 ] );
            EXPECT_EQ( PlayerAction_Idle, state.csp.currentAction );
            EXPECT_EQ( BTNodeState_Failed, call( Functions::IsSpawned, nullptr ) );
            EXPECT_EQ( 16.0f, state.csp.position.x ) << "the spawn moves it, not the call";

            PlayerSpawnParam spawn = makeRecord< PlayerSpawnParam >();
            spawn.actionParam = makeAction( PlayerAction_Spawn, 0.1f, -1.0f );
            ASSERT_EQ( BTNodeState_Success, call( Functions::StartSpawn, &spawn ) );
            // Slot 1 is one voxel back and left of the pad at 8, 8, on the floor top at 11.
            EXPECT_EQ( 7.0f, state.csp.position.x );
            EXPECT_EQ( 11.0f, state.csp.position.y );
            EXPECT_EQ( 7.0f, state.csp.position.z );
        }

        // ---- wait and emote ----

        TEST_F( PlayerFunctionFixture, AWaitRunsItsTimeThenCleansUp )
        {
            PlayerWaitParam wait = makeRecord< PlayerWaitParam >();
            // 0.1 s is 3 ticks, so the wait blocks through 1003.
            wait.time = 0.1f;
            wait.action = PlayerAction_Interaction;
            wait.mask = InterruptionMask_Hit | InterruptionMask_Die;
            // The first call starts the wait, sets the record's action and flags the player as
            // waiting.
            EXPECT_EQ( BTNodeState_Running, call( Functions::Wait, &wait ) );
            EXPECT_EQ( PlayerAction_Interaction, state.csp.currentAction );
            EXPECT_NE( 0u, state.csp.stateFlags & PlayerStateFlags_Waiting );
            // Three ticks of blocking, the last one included.
            for( uint32_t time = 1001u; time <= 1003u; ++time )
            {
                at( time );
                EXPECT_EQ( BTNodeState_Running, call( Functions::Wait, &wait ) ) << time;
            }
            at( 1004u );
            // One tick after its end the wait succeeds, clears the flag, pops its entry and sets
            // the mask to Die.
            EXPECT_EQ( BTNodeState_Success, call( Functions::Wait, &wait ) );
            EXPECT_EQ( 0u, state.csp.stateFlags & PlayerStateFlags_Waiting );
            EXPECT_EQ( 0u, state.actionStack.count );
            EXPECT_EQ( uint32_t( InterruptionMask_Die ), state.csp.interruptionMask );
        }

        struct EmoteFixture : PlayerFunctionFixture
        {
            // Gives the context a list of two emotes and a mask record with a valid signature.
            EmoteFixture()
            {
                context.pEmotes = emotes;
                context.emoteCount = 2u;
                emote.crc = PlayerEmoteParam::SignatureCrc;
                emote.mask = InterruptionMask_Hit | InterruptionMask_Die;
            }
            // Raising the received version above the last applied one makes the emote pending; the
            // index picks the definition.
            void request( uint8_t index )
            {
                ++state.lastReceivedActions.emoteAction.version;
                state.lastReceivedActions.emoteAction.data.emoteType = index;
            }

            // The last value of each definition is the animation time in seconds. The tests show
            // 1.0 ends after 30 ticks and 0.0 runs until interrupted.
            EmoteDefinition emotes[ 2 ] = { { 1u, 2u, "Wave", 1.0f }, { 3u, 4u, "Dance", 0.0f } };
            PlayerEmoteParam emote{};
        };

        TEST_F( EmoteFixture, AnEmoteRunsItsAnimationTimeOnce )
        {
            // Nothing requested yet, so there is nothing to run.
            EXPECT_EQ( BTNodeState_Failed, call( Functions::ExecuteEmote, &emote ) );
            request( 0u );
            EXPECT_EQ( BTNodeState_Running, call( Functions::ExecuteEmote, &emote ) );
            EXPECT_EQ( PlayerAction_Emote, state.csp.currentAction );
            // The 1.0 s Wave ends 30 ticks on, at 1030.
            EXPECT_EQ( 1030u, state.csp.currentActionEndTimeIndex );
            at( 1030u );
            // On its end tick it still runs.
            EXPECT_EQ( BTNodeState_Running, call( Functions::ExecuteEmote, &emote ) );
            at( 1031u );
            // One tick later it succeeds and the player goes back to idle.
            EXPECT_EQ( BTNodeState_Success, call( Functions::ExecuteEmote, &emote ) );
            EXPECT_EQ( PlayerAction_Idle, state.csp.currentAction );
            // The request has been applied, so a further call finds nothing pending.
            EXPECT_EQ( BTNodeState_Failed, call( Functions::ExecuteEmote, &emote ) );
        }

        TEST_F( EmoteFixture, AnEndlessEmoteRunsUntilAnotherActionInterruptsIt )
        {
            request( 1u );
            EXPECT_EQ( BTNodeState_Running, call( Functions::ExecuteEmote, &emote ) );
            // Dance has no time, so each call pushes its end 30 ticks past the current tick and it
            // never runs out.
            for( uint32_t time = 1001u; time < 1300u; time += 29u )
            {
                at( time );
                EXPECT_EQ( BTNodeState_Running, call( Functions::ExecuteEmote, &emote ) ) << time;
                EXPECT_EQ( time + 30u, state.csp.currentActionEndTimeIndex );
            }
            // Another action taking over makes the endless emote fail.
            state.csp.currentAction = PlayerAction_Evade;
            EXPECT_EQ( BTNodeState_Failed, call( Functions::ExecuteEmote, &emote ) );
        }

        TEST_F( EmoteFixture, AnEmoteIndexBeyondTheIslandsListFailsTheNodeOnce )
        {
            // Index 2 is past the two-entry list. The node fails, stays idle and marks the version
            // applied, so the bad request is not retried.
            request( 2u );
            EXPECT_EQ( BTNodeState_Failed, call( Functions::ExecuteEmote, &emote ) );
            EXPECT_EQ( PlayerAction_Idle, state.csp.currentAction );
            EXPECT_EQ( state.lastReceivedActions.emoteAction.version,
                       state.actionVersions.lastApplied[ PlayerActionKind_Emote ] );
            request( 255u );
            // With no list at all, any index fails.
            context.pEmotes = nullptr;
            EXPECT_EQ( BTNodeState_Failed, call( Functions::ExecuteEmote, &emote ) );
        }

        // ---- through the step ----

        TEST_F( PlayerFunctionFixture, ThroughTheStepATreeOfTheTablesFunctionsWalksThePlayer )
        {
            // Selector( Sequence( HandleBufferedInput, Movement ), Idle ).
            BehaviorTreeNode nodes[] = {
                { BTNodeType_Selector, 0u, 0xffffu, 0xffffu, 1u, 255u, 255u },
                { BTNodeType_Sequence, 0u, 0u, 4u, 2u, 255u, 255u },
                { BTNodeType_Leaf, 0u, 1u, 3u, 0xffffu, 255u, uint8_t( Functions::HandleBufferedInput ) },
                { BTNodeType_Leaf, 0u, 1u, 0xffffu, 0xffffu, 255u, uint8_t( Functions::Movement ) },
                { BTNodeType_Leaf, 0u, 0u, 0xffffu, 0xffffu, 255u, uint8_t( Functions::Idle ) },
            };
            // In each leaf the last value is its function's index in the table; 255 elsewhere.
            BehaviorTree tree{};
            tree.nodes = ds::DynamicArray< BehaviorTreeNode >{ nodes, 5u };
            // No node has a parameter record.
            tree.params = ds::DynamicArray< BTNodeParamBase* >{ nullptr, 0u };
            test::RecordingAllocator allocator;
            BTFunctionTable table;
            ASSERT_TRUE( createPlayerBTFunctionTable( &table, &allocator ) );
            // The step reaches the functions through the state, so the table created here must
            // outlive the call.
            state.pFunctions = &table;
            // A copy of the fixture's input, moving forward over ten ticks from 1000 to 1010.
            PlayerInput walk = input;
            walk.moveVector = Vector2{ 0.0f, 1.0f };
            walk.lastSimulatedTimeIndex = 1000u;
            walk.simulationTimeIndex = 1010u;
            // The step runs the tree once per tick across the range.
            playerSimulationStep( &state, walk, &tree, &running, &context, 0u );
            // Ten ticks at 6 voxels a second along the camera's +z.
            EXPECT_NEAR( 18.0f, state.csp.position.z, 0.05f );
            EXPECT_NEAR( 11.0f, state.csp.position.y, 1e-3f );
            // The step leaves the context pointing at the input it was given and clears the
            // applied-input pointer.
            EXPECT_EQ( &walk, context.pInput );
            EXPECT_EQ( nullptr, context.pAppliedInput );
            destroyBTFunctionTable( &table, &allocator );
        }
    }  // namespace
}  // namespace quor
