/*
 * Implements the player's behaviour-tree leaf functions other than attack, hit and death, and
 * builds the table that maps each function index to a wrapper. Every entry goes through
 * callPlayerFunction, which checks the context's crc and its state and input pointers, then casts
 * the leaf's record before calling the function. All functions share the player's
 * PlayerSimulationState. Start functions set the current action, its start, end and blocking tick
 * indices, and often push an entry naming their End function on the action stack, usually with the
 * interruption mask they replace. Run functions return Running until those ticks pass, and End
 * functions give the mask back and remove their entry. unwindActionStack calls the pending End
 * functions from the top down, and sendPlayerToLandingPad pairs it with resetBTree.
 */
#include "player_simulation/sources/global/player_bt_functions.h"

#include "player_simulation/sources/global/player_attack_functions.h"
#include "player_simulation/sources/global/player_control_functions.h"

#include "base/sources/global/memory_allocator.h"
#include "character_movement/sources/global/movement_math.h"
#include "combat/sources/global/combat_actions.h"
#include "character_movement/sources/global/player_simulation_tuning.h"
#include "eventsystem/sources/global/event_system.h"
#include "eventsystem/sources/global/gameplay_event.h"
#include "math/sources/global/rotation.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/voxel_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quor
{
    using namespace movementmath;
    using Functions = playercontrol::PlayerControlBTFunctions;

    namespace
    {
        // Capsule radius shared by the ground probe and the mover, so landing checks and moves
        // agree on the player's footprint.
        constexpr float PlayerRadius = 0.4f;
        // startEvade refuses an evade once airTime exceeds this, so a player only briefly off the
        // ground can still evade.
        constexpr float EvadeAirTimeLimit = 0.2f;
        // Largest drop a follow-through step may take; runAttack clears the follow-through when
        // the mover refuses a step.
        constexpr float FollowThroughMaximumDrop = 1.0f;
        // Share of gravity left when fully in fluid. takeOffLeap blends linearly with fluidLevel:
        // for G 20 and fluidLevel 0.5 it gives (8 − 20) × 0.5 + 20 = 14.
        constexpr float FluidGravityFactor = 0.4f;
        // Converts between seconds and tick indices: per-tick displacements divide by it, and
        // elapsed ticks become seconds through it.
        constexpr float TicksPerSecondF = float( PlayerSimulationTicksPerSecond );
        constexpr float HalfPiF = 1.57079633f;

        // The Functions value is the index kept in action stack entries and the position of the
        // function in s_playerEntries.
        constexpr uint32_t indexOf( Functions function )
        {
            return uint32_t( function );
        }

        // Every timing check here reads the tick of the input being simulated, not a clock, so a
        // burst of inputs advances the player's time one input at a time.
        uint32_t now( const PlayerControlBTContext& context )
        {
            return context.pInput->simulationTimeIndex;
        }

        void raiseVerifier( PlayerSimulationState* pState )
        {
            ++pState->csp.currentActionVerifier;
        }

        // The blocking end and the evade interruption start move together unless a function says otherwise.
        void setBlockingEnd( PlayerSimulationState* pState, uint32_t timeIndex )
        {
            pState->csp.currentBlockingEndTimeIndex = timeIndex;
            // Moving both together lets runAttack add the Evade bit to the interruption mask
            // exactly when blocking ends.
            pState->csp.currentEvadeInteruptionStartTimeIndex = timeIndex;
        }

        void setFlag( PlayerSimulationState* pState, uint8_t flag, bool on )
        {
            // The bit operations promote to int, so the result is cast back to the byte-wide
            // flags.
            pState->csp.stateFlags =
                on ? uint8_t( pState->csp.stateFlags | flag ) : uint8_t( pState->csp.stateFlags & ~flag );
        }
        bool hasFlag( const PlayerSimulationState& state, uint8_t flag )
        {
            return ( state.csp.stateFlags & flag ) != 0u;
        }

        // A Start or Set function keeps the mask in force to give it back at its End or Reset.
        void pushWithMask( PlayerSimulationState* pState, Functions end, const BTNodeParamBase* pParameter )
        {
            // Read before the caller overwrites the mask, so the payload holds the mask to give
            // back at the End or Reset.
            const uint32_t mask = pState->csp.interruptionMask;
            // The entry is keyed by the End function's index and the leaf's record; restoreMask,
            // the End functions and unwindActionStack match on that pair.
            PlayerActionStack::push( pState, indexOf( end ), pParameter, &mask, sizeof( mask ) );
        }
        void pushWithoutMask( PlayerSimulationState* pState, Functions end, const BTNodeParamBase* pParameter )
        {
            PlayerActionStack::push( pState, indexOf( end ), pParameter, nullptr, 0u );
        }
        // The mask saved by the entry comes back; every matching entry goes.
        void restoreMask( PlayerSimulationState* pState, Functions end, const BTNodeParamBase* pParameter )
        {
            uint32_t mask = 0u;
            // Without a matching entry that carries a payload, for example one pushed without a
            // mask, the current mask stays as it is.
            if( PlayerActionStack::findPayload( pState, &mask, sizeof( mask ), indexOf( end ), pParameter ) )
            {
                pState->csp.interruptionMask = mask;
            }
            // A Start that ran twice without its End leaves two entries; removing them all keeps
            // unwindActionStack from calling that End again.
            while( PlayerActionStack::remove( pState, indexOf( end ), pParameter ) )
            {
            }
        }

        void postPlayerEvent( const PlayerControlBTContext& context, uint32_t type, EntityId target )
        {
            // Without an event system nothing is posted and the caller goes on as if it had been.
            if( context.pEventSystem == nullptr )
            {
                return;
            }
            GameplayEventData event{};
            event.type = type;
            event.zOrder = 0xffffffffu;
            event.sourceEntityId = context.entityId;
            event.targetEntityId = target;
            // A full event box drops the event; the action goes on.
            sendGameplayEvent( context.pEventSystem, context.pEntityConfigProvider, event,
                               context.pEventSourceName != nullptr ? context.pEventSourceName : PlayerEventSourceName );
        }

        // Rotates +z by the unit quaternion (the third column of its rotation matrix). The
        // identity (0,0,0,1) gives (0,0,1), and a 90 degree yaw (0,0.707,0,0.707) gives (1,0,0).
        Vector3 getForwardAxis( const Quaternion& q )
        {
            return Vector3{ 2.0f * ( q.x * q.z + q.w * q.y ), 2.0f * ( q.y * q.z - q.w * q.x ),
                            1.0f - 2.0f * ( q.x * q.x + q.y * q.y ), 0.0f };
        }

        // Reports the ground height under the player and discards the ceiling. Without voxels it
        // answers false, which isLanded and the leap landing read as "not on the ground".
        bool probePlayerGround( float* pGround, const PlayerControlBTContext& context )
        {
            if( context.pVoxels == nullptr )
            {
                return false;
            }
            const PlayerSimulationState& state = *context.pState;
            float ceiling = 0.0f;
            // The movement mesh and the pass-through state take part in the probe, so the player
            // can stand on moving geometry and pass through what pass-through lists.
            return probeGroundHeight( pGround, &ceiling, state.csp.position, &state.passThrough, context.pVoxels,
                                      state.pMovementMesh, PlayerBodyHeight, PlayerRadius );
        }

        // A displacement through the mover; true when the player moved, with the new position taken only then.
        bool moveThroughWorld( Vector3* pPosition, PlayerControlBTContext& context, const Vector3& displacement,
                               const CharacterMoveOptions& options )
        {
            // Without voxels nothing moves and the caller keeps its position.
            if( context.pVoxels == nullptr )
            {
                return false;
            }
            PlayerSimulationState* pState = context.pState;
            // The mover sees the fluid, collision and entity configuration together with the
            // player's movement mesh.
            const CharacterMoveWorld world{ context.pVoxels, context.pFluid, context.pCollision,
                                            context.pEntityConfigProvider, pState->pMovementMesh };
            const CharacterMoveRequest request{ pState->csp.position,   displacement, PlayerRadius,    PlayerBodyHeight,
                                                pState->csp.position.y, Vector3{},    context.entityId };
            // The mover starts from the current position; *pPosition is written only on success,
            // so callers may pass an uninitialised vector.
            Vector3 moved = pState->csp.position;
            const CharacterMoveResult result =
                moveCharacterWithCollision( &moved, nullptr, nullptr, options, &pState->passThrough, world, request );
            // Only a full move or a slide counts; any other result leaves *pPosition untouched and
            // is reported as no movement.
            if( result != CharacterMoveResult_Moved && result != CharacterMoveResult_Slid )
            {
                return false;
            }
            *pPosition = moved;
            return true;
        }

        // Only followThroughActive decides whether runAttack applies the follow-through. Resetting
        // the target also drops the focus target that takeOffLeap and runPlayerImpact read; start
        // time and speed stay as they were.
        void clearFollowThrough( PlayerSimulationState* pState )
        {
            pState->followThroughActive = 0u;
            pState->followThroughTarget = InvalidEntityId;
            pState->followThroughEndTimeIndex = 0u;
            pState->followThroughAngle = 0.0f;
        }

        // A new press means every bit of ids is held now and not every bit was held last tick. For
        // ids 0b110, held 0b110 with 0b010 before is a press, 0b110 before is not, and ids 0 never
        // is.
        bool isNewPress( const PlayerControlBTContext& context, uint32_t ids )
        {
            const uint32_t held = context.pInput->buttonsPressed & ids;
            const uint32_t before = context.pState->previousButtonsPressed & ids;
            return ids != 0u && held == ids && before != ids;
        }

        bool isFlyingNow( const PlayerSimulationState& state )
        {
            return state.isFlying;
        }

        // The idle after an action matches the player's movement mode, so a flying player returns
        // to FlyIdle, not to a grounded idle.
        void idleAfterAction( PlayerSimulationState* pState )
        {
            const PlayerAction idle = isFlyingNow( *pState ) ? PlayerAction_FlyIdle : PlayerAction_Idle;
            pState->csp.currentAction = idle;
            pState->csp.moveAction = idle;
        }

        // ---- input and state conditions

        BTNodeState handleBufferedInput( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            // Hands the buffered input to the applied input once, so a press made during a
            // blocking action takes effect now.
            PlayerSimulationState* pState = context.pState;
            BufferedPlayerInput& buffered = pState->bufferedInput;
            if( buffered.present && context.pAppliedInput != nullptr )
            {
                PlayerInput& applied = *context.pAppliedInput;
                applied.buttonsPressed = buffered.buttons;
                applied.moveVector = buffered.moveVector;
                applied.directUseInventorySlotIndex = buffered.directUseInventorySlotIndex;
                applied.directUseItemIndex = buffered.directUseItemIndex;
                applied.intersectionInfo = buffered.intersectionInfo;
            }
            // The buffer is cleared even when there is no applied input, so a buffered press is
            // used at most once; the leaf always succeeds.
            buffered.present = false;
            buffered.buttons = 0u;
            buffered.directUseInventorySlotIndex = NoDirectUseInventorySlot;
            buffered.directUseItemIndex = ItemIndex{ InvalidItemIndex };
            buffered.moveVector = Vector2{};
            return BTNodeState_Success;
        }

        BTNodeState onGameInput( PlayerControlBTContext& context, const PlayerGameInputParam* pParameter )
        {
            // The game input id is read as a button bit mask, so an id with several bits needs all
            // of them newly pressed together.
            return isNewPress( context, uint32_t( pParameter->gameInputId ) ) ? BTNodeState_Success
                                                                              : BTNodeState_Failed;
        }

        BTNodeState isAnyGameInputIdPressed( PlayerControlBTContext& context,
                                             const PlayerAnyGameInputIdPressedParam* pParameter )
        {
            const ds::DynamicArray< GameInputId >& ids = pParameter->gameInputIds;
            // A null array or a count of 0 fails the leaf; the first newly pressed id succeeds
            // without looking at the rest.
            for( uint32_t index = 0u; ids.pData != nullptr && index < ids.count; ++index )
            {
                if( isNewPress( context, uint32_t( ids.pData[ index ] ) ) )
                {
                    return BTNodeState_Success;
                }
            }
            return BTNodeState_Failed;
        }

        BTNodeState isSpecialAttackType( PlayerControlBTContext& context,
                                         const PlayerSpecialAttackTypeParam* pParameter )
        {
            return pParameter->specialAttackTypeId == context.pState->specialAttackTypeId ? BTNodeState_Success
                                                                                          : BTNodeState_Failed;
        }

        BTNodeState isInterruptionReaction( PlayerControlBTContext& context,
                                            const PlayerInterruptionReactionParam* pParameter )
        {
            // Only the reaction bits of the byte are compared; makeInterruptionReactionByte keeps
            // the other bits when a reaction changes.
            return ( context.pState->interruptionReaction & InterruptionReactionMask ) ==
                           pParameter->interruptionReaction
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        BTNodeState isSpawned( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            return hasFlag( *context.pState, PlayerStateFlags_IsSpawned ) ? BTNodeState_Success : BTNodeState_Failed;
        }

        BTNodeState isLanded( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            const PlayerSimulationState& state = *context.pState;
            // A rising player never counts as landed, even when the probe finds ground at its
            // feet, as during the first tick of a jump.
            if( state.csp.velocity.y > 0.0f )
            {
                return BTNodeState_Failed;
            }
            float ground = 0.0f;
            // Landed means ground at or above the feet; a failed probe counts as not landed.
            return probePlayerGround( &ground, context ) && ground >= state.csp.position.y ? BTNodeState_Success
                                                                                           : BTNodeState_Failed;
        }

        BTNodeState isBeamActionTriggered( PlayerControlBTContext& context,
                                           const PlayerIsBeamActionTriggeredParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            const VersionnedBeamAction& beam = pState->lastReceivedActions.beamAction;
            // A reference, so a taken beam marks its version as applied and the same beam does not
            // trigger twice.
            uint16_t& applied = pState->actionVersions.lastApplied[ PlayerActionKind_Beam ];
            // Only a beam of the asked type is taken: a newer beam of another type stays for its own node.
            if( beam.version > applied && beam.data.beamType == pParameter->beamType )
            {
                applied = beam.version;
                return BTNodeState_Success;
            }
            return BTNodeState_Failed;
        }

        // ---- locomotion

        BTNodeState idle( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            // On the ground Idle wins, unless the action is InAir_Up, which keeps a jump that
            // still touches the ground out of Idle. In the air only a flying player idles
            // (FlyIdle); a falling one fails so the tree can pick another branch.
            PlayerSimulationState* pState = context.pState;
            if( !isPlayerInAir( *context.pState, context.pVoxels ) &&
                pState->csp.currentAction != PlayerAction_InAir_Up )
            {
                pState->csp.currentAction = PlayerAction_Idle;
                pState->csp.moveAction = PlayerAction_Idle;
                return BTNodeState_Success;
            }
            if( pState->isFlying )
            {
                pState->csp.currentAction = PlayerAction_FlyIdle;
                pState->csp.moveAction = PlayerAction_FlyIdle;
                return BTNodeState_Success;
            }
            return BTNodeState_Failed;
        }

        BTNodeState movement( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            // Only result 2 of updatePlayerCharacterMovement makes the leaf succeed; every other
            // result fails it.
            return updatePlayerCharacterMovement( &context, false ) == 2u ? BTNodeState_Success : BTNodeState_Failed;
        }

        // ---- the action stack and interruption

        BTNodeState setInterruptionMask( PlayerControlBTContext& context,
                                         const PlayerInterruptionMaskParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            // Pushed before the mask changes, so ResetInterruptionMask with the same record gets
            // back the mask in force before this leaf.
            pushWithMask( pState, Functions::ResetInterruptionMask, pParameter );
            // A leaf without a record leaves only the Die interruption possible.
            pState->csp.interruptionMask = pParameter != nullptr ? pParameter->mask : uint32_t( InterruptionMask_Die );
            return BTNodeState_Success;
        }

        BTNodeState resetInterruptionMask( PlayerControlBTContext& context,
                                           const PlayerInterruptionMaskParam* pParameter )
        {
            // Matched by the record pointer, so the Reset leaf needs the same record as its Set
            // leaf to find the saved mask.
            restoreMask( context.pState, Functions::ResetInterruptionMask, pParameter );
            return BTNodeState_Success;
        }

        BTNodeState unwindActionStack( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            PlayerSimulationState* pState = context.pState;
            // Through the player's own table, the one its tree runs with.
            const BTFunctionTable* pTable = pState->pFunctions;
            const bool ownTable = pTable != nullptr && pTable->count >= PlayerFunctionCount;
            const BTFunctionTableEntry* pEntries = ownTable ? pTable->pEntries : getPlayerBTFunctionEntries();
            PlayerActionStack& stack = pState->actionStack;
            while( stack.count > 0u )
            {
                const uint64_t count = stack.count;
                // Copied by value, because the End function it calls changes the stack under it.
                const PlayerActionStackEntry top = stack.entries[ count - 1u ];
                // An index outside the table calls nothing, but the entry is still dropped below.
                if( top.endFunctionIndex < PlayerFunctionCount )
                {
                    pEntries[ top.endFunctionIndex ].function( &context.base,
                                                               const_cast< BTNodeParamBase* >( top.pParameter ) );
                }
                // Every End function removes its own entry; one that did not would hold the unwinding forever.
                if( stack.count >= count )
                {
                    // Tries a normal removal first; if even that leaves the count unchanged, the
                    // top is cut off by force, so each pass shrinks the stack by at least one.
                    PlayerActionStack::remove( pState, top.endFunctionIndex, top.pParameter );
                    if( stack.count >= count )
                    {
                        stack.count = count - 1u;
                    }
                }
            }
            return BTNodeState_Success;
        }

        BTNodeState resetBTree( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            // Clears the running list and the action timings so the tree starts again at its root
            // with no action in progress. The interruption mask and the action stack are left as
            // they are, which is why sendPlayerToLandingPad unwinds first.
            PlayerSimulationState* pState = context.pState;
            if( context.pRunningList != nullptr )
            {
                context.pRunningList->reset();
            }
            pState->csp.currentBlockingEndTimeIndex = 0u;
            pState->csp.currentEvadeInteruptionStartTimeIndex = 0u;
            pState->csp.currentActionStartTimeIndex = 0u;
            pState->csp.currentActionEndTimeIndex = 0u;
            // Clearing the run flags makes the next runCurrentAction set its blocking and
            // parameter masks anew.
            pState->runFlags = 0u;
            pState->csp.currentAction = PlayerAction_Idle;
            return BTNodeState_Success;
        }

        // Set while runCurrentAction's blocking mask (Die only) is in force and its entry, keyed
        // by a null record, is on the stack.
        constexpr uint8_t RunFlag_BlockingMask = 1u;
        // Set while the leaf record's mask is in force through setInterruptionMask.
        constexpr uint8_t RunFlag_ParameterMask = 2u;

        // Runs the current action through two phases. Up to the blocking end only Die may
        // interrupt. After it the record's mask holds until the action end, then both masks come
        // back in the reverse order of their pushes. Example: blocking end 110 and action end 105
        // become action end 110; ticks up to 110 run blocking, tick 111 sets the record mask, and
        // tick 111 still runs. At the first tick after 111 the action ends and the player idles.
        BTNodeState runCurrentAction( PlayerControlBTContext& context, const PlayerInterruptionMaskParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            PlayerCSPState& csp = pState->csp;
            const uint32_t time = now( context );
            if( csp.currentActionEndTimeIndex < csp.currentBlockingEndTimeIndex )
            {
                // An action never ends before its blocking does.
                csp.currentActionEndTimeIndex = csp.currentBlockingEndTimeIndex;
            }
            // For actions flagged this way, releasing the primary action ends blocking at once;
            // with 0 the blocking test below fails from tick 1 on.
            if( csp.resetBlockingTimeOnActionRelease && !isPrimaryActionPressed( context ) )
            {
                csp.currentBlockingEndTimeIndex = 0u;
            }
            // The run flag makes the push happen once per action, not on every tick of the
            // blocking phase.
            if( csp.currentBlockingEndTimeIndex >= time && ( pState->runFlags & RunFlag_BlockingMask ) == 0u )
            {
                pushWithMask( pState, Functions::ResetInterruptionMask, nullptr );
                csp.interruptionMask = InterruptionMask_Die;
                pState->runFlags |= RunFlag_BlockingMask;
            }
            if( pParameter != nullptr && csp.currentBlockingEndTimeIndex < time &&
                ( pState->runFlags & RunFlag_ParameterMask ) == 0u )
            {
                // setInterruptionMask pushes the mask in force, still Die at this point, so the
                // restore at the end brings back Die before the blocking entry brings back the
                // original.
                setInterruptionMask( context, pParameter );
                pState->runFlags |= RunFlag_ParameterMask;
                // When ticks were skipped the action could otherwise end in the same tick its
                // record mask was set. With blocking end 110, action end 111 and a jump to tick
                // 113, this return keeps the mask in force for one tick.
                if( csp.currentActionEndTimeIndex == csp.currentBlockingEndTimeIndex + 1u )
                {
                    return BTNodeState_Running;
                }
            }
            if( csp.currentActionEndTimeIndex >= time )
            {
                return BTNodeState_Running;
            }
            // Zero start and end mark that no action is in progress.
            csp.currentActionStartTimeIndex = 0u;
            csp.currentActionEndTimeIndex = 0u;
            // The record's entry is restored first, since it was pushed last; the other order
            // would leave Die in force at the end.
            if( ( pState->runFlags & RunFlag_ParameterMask ) != 0u && pParameter != nullptr )
            {
                restoreMask( pState, Functions::ResetInterruptionMask, pParameter );
                pState->runFlags &= uint8_t( ~RunFlag_ParameterMask );
            }
            if( ( pState->runFlags & RunFlag_BlockingMask ) != 0u )
            {
                restoreMask( pState, Functions::ResetInterruptionMask, nullptr );
                pState->runFlags &= uint8_t( ~RunFlag_BlockingMask );
            }
            idleAfterAction( pState );
            return BTNodeState_Success;
        }

        // ---- attacks

        // Each input of a lagging client's burst runs the player's own time on within one island tick, so an attack
        // can reach its end before the island has played its combat action as far: ending it then would cut away
        // a blow the player's time has passed (a click that mines nothing). The attack stays running until the
        // island has played the action's events up to the player's time; the action ends by itself at the latest.
        BTNodeState holdUntilBlowIsPlayed( PlayerControlBTContext& context, BTNodeState result )
        {
            const PlayerSimulationState& state = *context.pState;
            // Only a finished attack is held; Running and Failed results pass through, and without
            // combat actions nothing is held.
            if( result != BTNodeState_Success || context.pCombatActions == nullptr )
            {
                return result;
            }
            const uint32_t time = now( context );
            const uint32_t start = state.combatActionStartTimeIndex;
            // Seconds the combat action has run on the player's time. With 30 ticks per second,
            // start 300 and tick 345 give 1.5 s; a tick at or before the start counts as 0.
            const float elapsed = time > start ? float( time - start ) / TicksPerSecondF : 0.0f;
            return context.pCombatActions->hasUnplayedEvents( state.combatActionHandle, elapsed ) ? BTNodeState_Running
                                                                                                 : result;
        }

        BTNodeState runAttack( PlayerControlBTContext& context, const PlayerInterruptionMaskParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            // A running attack keeps the tree on it until its end: a player whose health is spent stops attacking
            // at once, so that its death comes next (unwinding the action stack ends the attack's combat action).
            if( playerattack::isDead( context, nullptr ) == BTNodeState_Success )
            {
                idleAfterAction( pState );
                return BTNodeState_Failed;
            }
            const uint32_t time = now( context );
            // From the evade start on, an evade may interrupt the attack; the bit stays until the
            // mask is restored.
            if( time >= pState->csp.currentEvadeInteruptionStartTimeIndex )
            {
                pState->csp.interruptionMask |= InterruptionMask_Evade;
            }
            const uint32_t start = pState->followThroughStartTimeIndex;
            const uint32_t end = pState->followThroughEndTimeIndex;
            // The follow-through window includes both end ticks.
            if( pState->followThroughActive != 0u && time >= start && time <= end )
            {
                // s runs from −1 at the start to 0 at the end, and −s³ scales the speed from full
                // down to 0. Halfway, s = −0.5 gives 0.125 of followThroughSpeed; a window of one
                // tick gives 0 and no movement.
                const float s = end > start ? float( time - start ) / float( end - start ) - 1.0f : 0.0f;
                const float speed = pState->followThroughSpeed * -( s * s * s );
                if( speed > 0.0f )
                {
                    // The angle is measured from +z towards +x: followThroughAngle 0 gives
                    // cos(π/2) = 0 and sin(π/2) = 1, a step along +z, while π/2 gives a step along
                    // +x.
                    const float angle = HalfPiF - pState->followThroughAngle;
                    // The speed is per second, so each tick moves by speed divided by the tick
                    // rate.
                    const Vector3 displacement{ std::cos( angle ) * speed / TicksPerSecondF, 0.0f,
                                                std::sin( angle ) * speed / TicksPerSecondF, 0.0f };
                    CharacterMoveOptions options{};
                    options.maximumDrop = FollowThroughMaximumDrop;
                    options.minimumGroundHeight = -1.0f;
                    options.allowFall = true;
                    options.skipHeadCasts = !pState->isFlying;
                    options.minimumSlideAngle = 10.0f;
                    Vector3 moved{};
                    if( moveThroughWorld( &moved, context, displacement, options ) )
                    {
                        const PlayerInput& input = *context.pInput;
                        bool take = true;
                        // Only a hard lock with a known target position limits the step.
                        if( input.hasFocusData != 0u && input.focusData.focusTargetLockMode == TargetLockMode_Hard &&
                            context.pPositionProvider != nullptr )
                        {
                            Vector3 target{};
                            if( context.pPositionProvider->getEntityTransform( &target, nullptr,
                                                                               input.focusData.focusTargetId,
                                                                               input.focusData.focusTargetTimeIndex ) )
                            {
                                // The player does not pass the locked target.
                                take = dot3( add( target, scaled( moved, -1.0f ) ), displacement ) > 0.0f;
                            }
                        }
                        if( take )
                        {
                            pState->csp.position = moved;
                            return holdUntilBlowIsPlayed( context, runCurrentAction( context, pParameter ) );
                        }
                    }
                    // A refused move or a step past the locked target ends the follow-through for
                    // the rest of the attack; the attack itself keeps running below.
                    clearFollowThrough( pState );
                }
            }
            else if( pState->followThroughActive != 0u && time > end )
            {
                clearFollowThrough( pState );
            }
            else if( pState->pAttackDescription != nullptr && pState->pAttackDescription->canMoveWhileBlocking )
            {
                updatePlayerCharacterMovement( &context, true );
            }
            return holdUntilBlowIsPlayed( context, runCurrentAction( context, pParameter ) );
        }

        BTNodeState endAttack( PlayerControlBTContext& context, const BTNodeParamBase* pParameter )
        {
            // Shared with unwindActionStack through the table entry, so an interrupted attack also
            // ends its combat action.
            return endCombatAction( &context, pParameter );
        }

        // The block every impact reads: no item, no slot, nothing picked (the nodes read these members of it).
        ImpactSourceData makeAttackSourceData()
        {
            ImpactSourceData data{};
            data.inventorySlotIndex = 0xFFFFu;
            writeImpactSourcePick( &data, ImpactSourcePick{ InvalidVoxelIndex, InvalidVoxelIndex, InvalidVoxelIndex,
                                                            Vector3{}, InvalidEntityId, false } );
            return data;
        }

        // An empty handle runs nothing, so a leaf without that impact leaves the action unchanged.
        void runParameterImpact( PlayerControlBTContext& context, const ImpactDescriptionGenericResourceHandle& handle )
        {
            const ImpactDescription* pDescription = static_cast< const ImpactDescription* >( handle.get() );
            if( pDescription == nullptr )
            {
                return;
            }
            ImpactSourceData data = makeAttackSourceData();
            // A refused impact is skipped; the action goes on without it.
            runPlayerImpact( &context, &data, pDescription );
        }

        // ---- leap

        BTNodeState startLeap( PlayerControlBTContext& context, const PlayerLeapParam* pParameter )
        {
            // The EndLeap entry makes sure unwinding clears IsLeapingInAir. A leap cancels flying,
            // and the phases themselves run in runLeap.
            pushWithoutMask( context.pState, Functions::EndLeap, pParameter );
            context.pState->isFlying = false;
            return BTNodeState_Success;
        }

        // Gives up the leap without moving the player: the verifier rises and the action is Idle.
        void dropLeap( PlayerSimulationState* pState )
        {
            raiseVerifier( pState );
            pState->csp.currentAction = PlayerAction_Idle;
        }

        // The take-off: the direction and distance, then the launch that lands there.
        void takeOffLeap( PlayerControlBTContext& context )
        {
            PlayerSimulationState* pState = context.pState;
            const ItemLeapData& leap = pState->pAttackDescription->leapData;
            const Vector3& position = pState->csp.position;
            Vector3 direction{};
            float distance = 0.0f;
            float h = 0.0f;
            Vector3 target{};
            // The target is used only when the description asks for it, a follow-through target
            // exists and its position is known at this tick.
            if( leap.leapTowardsFocusTarget && pState->followThroughTarget != InvalidEntityId &&
                context.pPositionProvider != nullptr &&
                context.pPositionProvider->getEntityTransform( &target, nullptr, pState->followThroughTarget,
                                                               now( context ) ) )
            {
                const Vector3 horizontal{ target.x - position.x, 0.0f, target.z - position.z, 0.0f };
                const float squared = dot3( horizontal, horizontal );
                // A target right above or below gives no horizontal direction, so the leap goes
                // along the facing.
                direction = squared > 0.0f ? normalized( horizontal ) : getForwardAxis( pState->csp.orientation );
                // h is how far the landing lies below the start; a target 2 above gives h = −2.
                h = -( target.y - position.y );
                // The range bounds hold squared distances. With bounds 4 and 64, a target 1 away
                // leaps 2, one 10 away leaps 8, and one 5 away leaps 5.
                if( squared < leap.leapRange.minimum )
                {
                    distance = std::sqrt( std::max( leap.leapRange.minimum, 0.0f ) );
                }
                else
                {
                    distance = std::min( std::sqrt( squared ), std::sqrt( std::max( leap.leapRange.maximum, 0.0f ) ) );
                }
            }
            else if( leap.leapWithoutFocusTarget )
            {
                const Vector3 forward = getForwardAxis( pState->csp.orientation );
                direction = normalized( Vector3{ forward.x, 0.0f, forward.z, 0.0f } );
                distance = leap.defaultLeapDistance;
            }
            else
            {
                // Neither a target nor a default leap applies: the leap is dropped.
                dropLeap( pState );
                return;
            }
            const float G = context.pGravityConfig->playerGravity;
            // A higher landing adds half its height to the leap height: leap height 2 and h −2
            // give H 3. The result stays within 1 and 5.
            const float H = std::clamp( context.pGravityConfig->playerLeapHeight - h * 0.5f, 1.0f, 5.0f );
            // Launch speed that reaches height H under G. For G 20 and H 2.5, u = √100 = 10.
            const float u = std::sqrt( 2.0f * G * H );
            // Added to the vertical velocity the player already has; the flight time below uses u
            // alone.
            pState->csp.velocity.y += u;
            const float g = ( G * FluidGravityFactor - G ) * pState->fluidLevel + G;
            // Flight time until the player has risen and fallen to h below the start, under the
            // fluid-weakened g. For g 20, u 10 and h 0 it is (10 + 10) / 20 = 1 s, so a distance
            // of 8 needs 8 per second.
            const float T = ( std::sqrt( std::max( 2.0f * g * h + u * u, 0.0f ) ) + u ) / g;
            // A zero or non-finite flight time, as with no gravity, gives no horizontal speed and
            // the leap goes straight up.
            const float speed = T > 0.0f && std::isfinite( T ) ? distance / T : 0.0f;
            pState->csp.velocity.x = direction.x * speed;
            pState->csp.velocity.z = direction.z * speed;
            postPlayerEvent( context, LeapTakeOffGameplayEventType, context.entityId );
            raiseVerifier( pState );
            pState->csp.currentAction = PlayerAction_LeapUp;
            // IsLeapingInAir lasts from the take-off to the landing (or to EndLeap when the tree cuts the leap short).
            setFlag( pState, PlayerStateFlags_IsLeapingInAir, true );
        }

        BTNodeState runLeap( PlayerControlBTContext& context, const PlayerLeapParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            PlayerCSPState& csp = pState->csp;
            const uint32_t time = now( context );
            // Entering the leap. On the ground the player crouches for startActionTime before
            // take-off; in the air the start phase ends at once, and the switch below takes off in
            // this same tick.
            if( csp.currentAction < PlayerAction_LeapStart || csp.currentAction > PlayerAction_LeapEnd )
            {
                raiseVerifier( pState );
                csp.currentAction = PlayerAction_LeapStart;
                csp.currentActionStartTimeIndex = time;
                if( !isPlayerInAir( *context.pState, context.pVoxels ) )
                {
                    const uint32_t end = getPlayerActionTimeIndex( time, pParameter->startActionTime );
                    csp.currentActionEndTimeIndex = end;
                    setBlockingEnd( pState, end );
                    return BTNodeState_Running;
                }
                csp.currentActionEndTimeIndex = time;
                setBlockingEnd( pState, time );
            }
            switch( csp.currentAction )
            {
            case PlayerAction_LeapStart:
                if( time < csp.currentActionEndTimeIndex )
                {
                    return BTNodeState_Running;
                }
                // Without a description or a gravity configuration the leap is dropped but the
                // leaf keeps running, so the tree does not leave the leap by itself.
                if( pState->pAttackDescription == nullptr || context.pGravityConfig == nullptr )
                {
                    dropLeap( pState );
                    return BTNodeState_Running;
                }
                takeOffLeap( context );
                return BTNodeState_Running;
            case PlayerAction_LeapUp:
                // Rises under the normal movement model until the vertical velocity is no longer
                // positive.
                updatePlayerCharacterMovement( &context, false );
                if( csp.velocity.y <= 0.0f )
                {
                    raiseVerifier( pState );
                    csp.currentAction = PlayerAction_LeapDown;
                }
                return BTNodeState_Running;
            case PlayerAction_LeapDown:
            {
                updatePlayerCharacterMovement( &context, false );
                float ground = 0.0f;
                // Lands only when falling, or level, and on ground at or above the feet; until
                // then the leaf keeps running.
                if( csp.velocity.y > 0.0f || !probePlayerGround( &ground, context ) || ground < csp.position.y )
                {
                    return BTNodeState_Running;
                }
                // The landing impact runs before the state switches to LeapEnd, under the same
                // combat impact parent as the attack.
                runParameterImpact( context, pParameter->endImpact );
                raiseVerifier( pState );
                csp.currentAction = PlayerAction_LeapEnd;
                csp.currentActionStartTimeIndex = time;
                csp.currentActionEndTimeIndex = getPlayerActionTimeIndex( time, pParameter->endActionTime );
                setFlag( pState, PlayerStateFlags_IsLeapingInAir, false );
                // The landing has its own blocking time, so runCurrentAction in LeapEnd sets the
                // masks from the landing, not from the take-off.
                setBlockingEnd( pState, getPlayerActionTimeIndex( time, pParameter->endBlockingTime ) );
                return BTNodeState_Running;
            }
            default:
                // LeapEnd and any other action end through runCurrentAction and its interruption
                // masks.
                return runCurrentAction( context, pParameter );
            }
        }

        BTNodeState endLeap( PlayerControlBTContext& context, const PlayerLeapParam* pParameter )
        {
            setFlag( context.pState, PlayerStateFlags_IsLeapingInAir, false );
            PlayerActionStack::remove( context.pState, indexOf( Functions::EndLeap ), pParameter );
            return BTNodeState_Success;
        }

        // ---- rocket jump

        BTNodeState startRocketJump( PlayerControlBTContext& context, const PlayerRocketJumpParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            const uint32_t time = now( context );
            // Pushed without a mask: an interrupted rocket jump only removes its entry.
            pushWithoutMask( pState, Functions::EndRocketJump, pParameter );
            pState->csp.currentAction = PlayerAction_RocketJumpStart;
            raiseVerifier( pState );
            pState->csp.currentActionStartTimeIndex = time;
            // In the air the start phase ends at once, so RunRocketJump launches on its first
            // tick.
            const uint32_t end = isPlayerInAir( *context.pState, context.pVoxels )
                                     ? time
                                     : getPlayerActionTimeIndex( time, pParameter->startActionTime );
            pState->csp.currentActionEndTimeIndex = end;
            setBlockingEnd( pState, end );
            return BTNodeState_Success;
        }

        BTNodeState runRocketJump( PlayerControlBTContext& context, const PlayerRocketJumpParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            PlayerCSPState& csp = pState->csp;
            const uint32_t time = now( context );
            // The rising phase ends at the apex or at the blocking end, whichever comes first; the
            // player then falls through the movement update below.
            if( csp.currentAction == PlayerAction_InAir_Up || csp.currentAction == PlayerAction_RocketJumpUp )
            {
                if( csp.velocity.y <= 0.0f || time >= csp.currentBlockingEndTimeIndex )
                {
                    csp.currentAction = PlayerAction_InAir_Down;
                }
            }
            else if( csp.currentAction == PlayerAction_RocketJumpStart )
            {
                // The start phase lasts until its end tick. Without a description or a gravity
                // configuration the player stays in it and the leaf keeps running.
                if( pState->pAttackDescription == nullptr || context.pGravityConfig == nullptr ||
                    time < csp.currentActionEndTimeIndex )
                {
                    return BTNodeState_Running;
                }
                const ItemRocketJumpData& data = pState->pAttackDescription->rocketJumpData;
                const float G2 = 2.0f * context.pGravityConfig->playerGravity;
                // The height bounds become launch speeds through √(2GH).
                const float low = std::sqrt( std::max( G2 * data.minRocketJumpHeight, 0.0f ) );
                const float high = std::sqrt( std::max( G2 * data.maxRocketJumpHeight, 0.0f ) );
                // The default launch adds to the vertical velocity the player has. For G 20 and
                // height 5 it is 14.14; falling at −3 makes it 11.14, which bounds 2 (8.94) and 10
                // (20) leave as it is.
                const float launch = std::sqrt( std::max( G2 * data.defaultRocketJumpHeight, 0.0f ) ) + csp.velocity.y;
                // Taking max(low, high) keeps the clamp valid when the configured maximum lies
                // below the minimum; the minimum then wins.
                csp.velocity.y = std::clamp( launch, low, std::max( low, high ) );
                runParameterImpact( context, pParameter->takeOffImpact );
                raiseVerifier( pState );
                csp.currentAction = PlayerAction_RocketJumpUp;
                csp.currentActionStartTimeIndex = time;
                // The up phase's end reuses startActionTime; only the blocking end takes
                // endBlockingTime.
                csp.currentActionEndTimeIndex = getPlayerActionTimeIndex( time, pParameter->startActionTime );
                setBlockingEnd( pState, getPlayerActionTimeIndex( time, pParameter->endBlockingTime ) );
                return BTNodeState_Running;
            }
            // After the launch the player moves on each tick and the leaf runs until the blocking
            // end; it then succeeds and raises the verifier.
            updatePlayerCharacterMovement( &context, false );
            if( time < csp.currentBlockingEndTimeIndex )
            {
                return BTNodeState_Running;
            }
            raiseVerifier( pState );
            return BTNodeState_Success;
        }

        BTNodeState endRocketJump( PlayerControlBTContext& context, const PlayerRocketJumpParam* pParameter )
        {
            PlayerActionStack::remove( context.pState, indexOf( Functions::EndRocketJump ), pParameter );
            return BTNodeState_Success;
        }

        // ---- evade

        void clearEvade( PlayerSimulationState* pState )
        {
            // A scale of 1 leaves the clip's root motion as it is.
            pState->evadeDirection = Vector3{};
            pState->evadeStartPosition = Vector3{};
            pState->evadeDistanceScale = 1.0f;
            pState->evadeInProgress = false;
        }

        BTNodeState startEvade( PlayerControlBTContext& context, const PlayerEvadeParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            const uint32_t time = now( context );
            // Cleared before the checks, so a refused evade leaves no direction or start position
            // from an earlier one.
            clearEvade( pState );
            const bool reactionEvade =
                getInterruptionReaction( pState->interruptionReaction ) == InterruptionReaction_Evade;
            // No evade while flying, after more than a short time in the air, or without the evade
            // input or an evade reaction.
            if( pState->isFlying ||
                ( isPlayerInAir( *context.pState, context.pVoxels ) && pState->airTime > EvadeAirTimeLimit ) ||
                ( !isEvadePressed( context ) && !reactionEvade ) )
            {
                return BTNodeState_Failed;
            }
            Vector3 velocity{};
            // The movement model gives the direction the player would move in now. It runs on a
            // copy of the movement state that is written back, as one movement tick would.
            if( context.pVoxels != nullptr && context.pGravityConfig != nullptr )
            {
                PlayerMovementState movement;
                loadPlayerMovementState( &movement, *pState );
                velocity = computeMoveVelocity( &movement, makePlayerMovementInput( context ),
                                                makePlayerMovementContext( context ), 1.0f );
                storePlayerMovementState( pState, movement );
            }
            const PlayerActionParam& action = pParameter->actionParam;
            // An evade reaction is used up here. Without move input it only sets the blocking end
            // and fails, so the reaction still blocks for its time without an evade.
            if( reactionEvade )
            {
                pState->interruptionReaction =
                    makeInterruptionReactionByte( pState->interruptionReaction, InterruptionReaction_None );
                if( !hasMoveInput( context ) )
                {
                    setBlockingEnd( pState, getPlayerActionTimeIndex( time, action.blockingTime ) );
                    return BTNodeState_Failed;
                }
            }
            if( !hasMoveInput( context ) )
            {
                return BTNodeState_Failed;
            }
            Quaternion facing{};
            // Faces the move direction; a zero horizontal velocity keeps the orientation.
            if( makeYawRotationFromDirection( facing, Vector3{ velocity.x, 0.0f, velocity.z, 0.0f } ) )
            {
                pState->csp.orientation = facing;
            }
            // The mask in force goes onto the EndEvade entry, and only Die may interrupt during
            // blocking; runEvade sets the record's mask after it.
            pushWithMask( pState, Functions::EndEvade, pParameter );
            pState->csp.interruptionMask = InterruptionMask_Die;
            setBlockingEnd( pState, getPlayerActionTimeIndex( time, action.blockingTime ) );
            pState->csp.currentActionStartTimeIndex = time;
            pState->csp.currentActionEndTimeIndex = getPlayerActionTimeIndex( time, action.actionTime );
            // The evade follows the facing just set, not the raw input.
            pState->evadeDirection = getForwardAxis( pState->csp.orientation );
            pState->evadeStartPosition = pState->csp.position;
            raiseVerifier( pState );
            postPlayerEvent( context, EvadeGameplayEventType, InvalidEntityId );
            pState->evadeInProgress = true;
            return BTNodeState_Success;
        }

        BTNodeState runEvade( PlayerControlBTContext& context, const PlayerEvadeParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            PlayerCSPState& csp = pState->csp;
            const uint32_t time = now( context );
            // At or below height 0 the evade ends at once.
            if( csp.position.y <= 0.0f )
            {
                return BTNodeState_Success;
            }
            // After blocking, the record's mask applies; EndEvade brings back the mask from before
            // the evade.
            if( time > csp.currentBlockingEndTimeIndex )
            {
                csp.interruptionMask = pParameter->mask;
            }
            if( time > csp.currentActionEndTimeIndex )
            {
                return BTNodeState_Success;
            }
            const PlayerActionParam& action = pParameter->actionParam;
            csp.currentAction = action.playerAction;
            // Without an animation clip there is no root motion, but the evade still runs until
            // its end tick.
            const LveAnimation* pClip = action.lveHandle != nullptr ? action.lveHandle->pData : nullptr;
            if( pClip == nullptr )
            {
                return BTNodeState_Running;
            }
            Vector3 displacement{};
            // Root motion of one tick, sampled from the time since the start in seconds.
            computeEvadeRootMotion( &displacement, pClip, pState->evadeDirection,
                                    float( time - csp.currentActionStartTimeIndex ) / TicksPerSecondF,
                                    1.0f / TicksPerSecondF, ( pClip->flags & LveAnimationFlag_Looping ) != 0u );
            // Scaled by evadeDistanceScale, which clearEvade sets to 1 at each start.
            displacement = scaled( displacement, pState->evadeDistanceScale );
            if( !isZero( displacement ) )
            {
                // The evade may pass allies and others and step up; a refused move leaves the
                // player where it was for this tick.
                CharacterMoveOptions options{};
                options.maximumDrop = -1.0f;
                options.minimumGroundHeight = -1.0f;
                options.allowFall = true;
                options.passAllies = true;
                options.passOthers = true;
                options.skipHeadCasts = !pState->isFlying;
                options.allowStepUp = true;
                options.minimumSlideAngle = 10.0f;
                Vector3 moved{};
                if( moveThroughWorld( &moved, context, displacement, options ) )
                {
                    csp.position = moved;
                }
            }
            return BTNodeState_Running;
        }

        BTNodeState endEvade( PlayerControlBTContext& context, const PlayerEvadeParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            // The mask from before the evade comes back first, and gravity applies again.
            restoreMask( pState, Functions::EndEvade, pParameter );
            setFlag( pState, PlayerStateFlags_UpdateGravity, true );
            const PlayerInput& input = *context.pInput;
            // Any target lock turns the player back to its focus target once the evade ends.
            if( input.hasFocusData != 0u && input.focusData.focusTargetLockMode != TargetLockMode_None )
            {
                Quaternion facing{};
                if( orientTowardsSnapTarget( &facing, context.pPositionProvider, input, SnapTargetType_FocusTarget,
                                             pState->csp.position ) )
                {
                    pState->csp.orientation = facing;
                }
            }
            clearEvade( pState );
            return BTNodeState_Success;
        }

        // ---- spawn, respawn, beam out, revive

        void startTimedAction( PlayerControlBTContext& context, const PlayerActionParam& action )
        {
            // The action's end and blocking end both count from the current tick, and the evade
            // interruption start follows the blocking end.
            PlayerSimulationState* pState = context.pState;
            const uint32_t time = now( context );
            pState->csp.currentActionStartTimeIndex = time;
            pState->csp.currentActionEndTimeIndex = getPlayerActionTimeIndex( time, action.actionTime );
            setBlockingEnd( pState, getPlayerActionTimeIndex( time, action.blockingTime ) );
        }

        void setLandingPadRespawn( PlayerControlBTContext& context )
        {
            // The next spawn places the player at the landing pad with the pad's orientation.
            context.pState->respawnPosition = getLandingPadSpawnPosition( context );
            context.pState->respawnOrientation = context.landingPadOrientation;
        }

        BTNodeState startBeamOut( PlayerControlBTContext& context, const PlayerActionParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            // Gravity and collider are switched off for the beam-out; the respawn point becomes
            // the landing pad.
            setFlag( pState, PlayerStateFlags_UpdateGravity, false );
            setFlag( pState, PlayerStateFlags_IsColliderActive, false );
            raiseVerifier( pState );
            pState->csp.currentAction = pParameter->playerAction;
            startTimedAction( context, *pParameter );
            setLandingPadRespawn( context );
            return BTNodeState_Success;
        }

        // The offsets are added to the start tick as they are: half a second is half a tick.
        bool hasReachedOffset( uint32_t time, uint32_t start, float offset )
        {
            return float( time ) >= float( start ) + offset;
        }

        BTNodeState startRespawn( PlayerControlBTContext& context, const PlayerRespawnParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            // A cursor respawn needs an allowed impact and an adjacent voxel under the cursor;
            // otherwise the leaf fails and nothing changes.
            if( pParameter->respawnTargetType == PlayerRespawnTargetType_Cursor )
            {
                const IntersectionInfo& cursor = context.pInput->intersectionInfo;
                if( !cursor.impactAllowed || cursor.adjacentBlockZOrder == 0xffffffffu )
                {
                    return BTNodeState_Failed;
                }
                const VoxelCoordinates voxel = decodeVoxelMortonIndexInteger( cursor.adjacentBlockZOrder );
                // The player stands at the voxel's horizontal centre, on its floor: voxel (10, 4,
                // −3) gives (10.5, 4, −2.5). It keeps its current orientation.
                pState->respawnPosition =
                    Vector3{ float( voxel.x ) + 0.5f, float( voxel.y ), float( voxel.z ) + 0.5f, 0.0f };
                pState->respawnOrientation = pState->csp.orientation;
            }
            else
            {
                setLandingPadRespawn( context );
            }
            setFlag( pState, PlayerStateFlags_UpdateGravity, false );
            // The mask in force goes onto the EndRespawn entry before the record's mask replaces
            // it.
            pushWithMask( pState, Functions::EndRespawn, pParameter );
            pState->csp.interruptionMask = pParameter->mask;
            startTimedAction( context, pParameter->actionParam );
            postPlayerEvent( context, RespawnGameplayEventType, InvalidEntityId );
            return BTNodeState_Success;
        }

        BTNodeState runRespawn( PlayerControlBTContext& context, const PlayerRespawnParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            const uint32_t time = now( context );
            // IsColliderActive goes off once the offset has passed (seconds added to the tick index unscaled, as
            // the stored trees expect), so the player vanishes part-way through the respawn animation.
            if( hasReachedOffset( time, pState->csp.currentActionStartTimeIndex,
                                  pParameter->deactivateColliderTimeOffset ) )
            {
                setFlag( pState, PlayerStateFlags_IsColliderActive, false );
            }
            // Succeeds only after the end tick has passed, so the end tick itself still shows the
            // respawn action.
            if( time > pState->csp.currentActionEndTimeIndex )
            {
                return BTNodeState_Success;
            }
            pState->csp.currentAction = pParameter->actionParam.playerAction;
            return BTNodeState_Running;
        }

        BTNodeState endRespawn( PlayerControlBTContext& context, const PlayerRespawnParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            // Moves the player, and its target position, to the point chosen at the start.
            // IsSpawned goes off so isSpawned fails until the next spawn.
            pState->csp.position = pState->respawnPosition;
            pState->csp.targetPosition = pState->respawnPosition;
            pState->csp.orientation = pState->respawnOrientation;
            setFlag( pState, PlayerStateFlags_IsSpawned, false );
            setFlag( pState, PlayerStateFlags_IsColliderActive, false );
            EventHeader* pHeader = nullptr;
            // The island registers no beam box: the clients' beam then simply does not show.
            if( context.pEventSystem != nullptr &&
                context.pEventSystem->createTriggerBeamEvent( &pHeader, context.pEventSourceName != nullptr
                                                                            ? context.pEventSourceName
                                                                            : PlayerEventSourceName ) &&
                pHeader != nullptr && pHeader->pData != nullptr && pHeader->dataSize >= sizeof( TriggerBeamEventData ) )
            {
                TriggerBeamEventData data{};
                data.beamType =
                    uint8_t( pParameter->respawnTargetType == PlayerRespawnTargetType_Cursor ? BeamType_Teleport
                                                                                             : BeamType_EnterIsland );
                std::memcpy( pHeader->pData, &data, sizeof( data ) );
            }
            // The mask comes back last, after the player has been placed.
            restoreMask( pState, Functions::EndRespawn, pParameter );
            return BTNodeState_Success;
        }

        BTNodeState startSpawn( PlayerControlBTContext& context, const PlayerSpawnParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            // Places the player at the respawn point at rest. The collider stays as it was until
            // runSpawn's offset passes, and gravity stays off until endSpawn.
            pState->csp.position = pState->respawnPosition;
            pState->csp.targetPosition = pState->respawnPosition;
            pState->csp.orientation = pState->respawnOrientation;
            pState->csp.velocity = Vector3{};
            startTimedAction( context, pParameter->actionParam );
            setFlag( pState, PlayerStateFlags_UpdateGravity, false );
            setFlag( pState, PlayerStateFlags_IsSpawned, true );
            raiseVerifier( pState );
            pState->csp.currentAction = pParameter->actionParam.playerAction;
            return BTNodeState_Success;
        }

        BTNodeState runSpawn( PlayerControlBTContext& context, const PlayerSpawnParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            const uint32_t time = now( context );
            if( hasReachedOffset( time, pState->csp.currentActionStartTimeIndex,
                                  pParameter->activateColliderTimeOffset ) )
            {
                setFlag( pState, PlayerStateFlags_IsColliderActive, true );
            }
            if( time > pState->csp.currentActionEndTimeIndex )
            {
                return BTNodeState_Success;
            }
            pState->csp.currentAction = pParameter->actionParam.playerAction;
            return BTNodeState_Running;
        }

        BTNodeState endSpawn( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            PlayerSimulationState* pState = context.pState;
            setFlag( pState, PlayerStateFlags_UpdateGravity, true );
            setFlag( pState, PlayerStateFlags_IsColliderActive, true );
            // Falls are measured from here on.
            pState->fallStartHeight = pState->csp.position.y;
            return BTNodeState_Success;
        }

        BTNodeState endDeathPostRevive( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            PlayerSimulationState* pState = context.pState;
            // The reaction is cleared while its other bits stay. IsSpawned, collider and gravity
            // come back together.
            pState->interruptionReaction =
                makeInterruptionReactionByte( pState->interruptionReaction, InterruptionReaction_None );
            setFlag( pState, PlayerStateFlags_IsSpawned, true );
            setFlag( pState, PlayerStateFlags_IsColliderActive, true );
            setFlag( pState, PlayerStateFlags_UpdateGravity, true );
            postPlayerEvent( context, RevivedGameplayEventType, InvalidEntityId );
            // Its entry is keyed by a null record, so it is removed even when the leaf carries a
            // record.
            PlayerActionStack::remove( pState, indexOf( Functions::EndDeathPostRevive ), nullptr );
            // Falls are measured from the revived position on.
            pState->fallStartHeight = pState->csp.position.y;
            return BTNodeState_Success;
        }

        // ---- wait and emote

        BTNodeState wait( PlayerControlBTContext& context, const PlayerWaitParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            // The Waiting flag limits the setup to the first tick; later ticks only run the wait.
            if( !hasFlag( *pState, PlayerStateFlags_Waiting ) )
            {
                setBlockingEnd( pState, getPlayerActionTimeIndex( now( context ), pParameter->time ) );
                // An action outside the player's actions keeps the current one.
                if( pParameter->action < PlayerAction_Count )
                {
                    pState->csp.currentAction = pParameter->action;
                    pState->csp.moveAction = PlayerAction_Idle;
                }
                setFlag( pState, PlayerStateFlags_Waiting, true );
                // Pushed without a mask; runCurrentAction sets its own masks for the wait.
                pushWithoutMask( pState, Functions::EndWait, pParameter );
            }
            const BTNodeState result = runCurrentAction( context, pParameter );
            if( result == BTNodeState_Success )
            {
                // The entry and the flag are dropped only when the wait ends normally; endWait
                // does the same when the wait is cut short.
                PlayerActionStack::remove( pState, indexOf( Functions::EndWait ), pParameter );
                setFlag( pState, PlayerStateFlags_Waiting, false );
            }
            return result;
        }

        BTNodeState endWait( PlayerControlBTContext& context, const PlayerWaitParam* pParameter )
        {
            PlayerActionStack::remove( context.pState, indexOf( Functions::EndWait ), pParameter );
            setFlag( context.pState, PlayerStateFlags_Waiting, false );
            return BTNodeState_Success;
        }

        // An emote of zero length is extended by one second of ticks at a time.
        constexpr uint32_t EndlessEmoteExtensionTicks = PlayerSimulationTicksPerSecond;

        uint32_t getEmoteEnd( uint32_t time, float animationTime )
        {
            // Zero means endless; any other length ends the emote after that many seconds.
            return animationTime == 0.0f ? time + EndlessEmoteExtensionTicks
                                         : getPlayerActionTimeIndex( time, animationTime );
        }

        BTNodeState executeEmote( PlayerControlBTContext& context, const PlayerEmoteParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            PlayerCSPState& csp = pState->csp;
            const uint32_t time = now( context );
            // A running emote goes through runCurrentAction. The index check guards against an
            // emote list that changed while it ran.
            if( csp.currentAction == PlayerAction_Emote )
            {
                if( context.pEmotes != nullptr && pState->emoteIndex < context.emoteCount &&
                    context.pEmotes[ pState->emoteIndex ].animationTime == 0.0f )
                {
                    // An endless emote runs on a second at a time until another action interrupts it.
                    csp.currentActionEndTimeIndex = time + EndlessEmoteExtensionTicks;
                }
                return runCurrentAction( context, pParameter );
            }
            // A new emote starts only from Idle.
            if( csp.currentAction != PlayerAction_Idle )
            {
                return BTNodeState_Failed;
            }
            const VersionnedEmoteAction& emote = pState->lastReceivedActions.emoteAction;
            uint16_t& applied = pState->actionVersions.lastApplied[ PlayerActionKind_Emote ];
            // An emote whose version is not newer than the last applied one has already been
            // handled.
            if( emote.version <= applied )
            {
                return BTNodeState_Failed;
            }
            applied = emote.version;
            // The index comes from the client: one the island does not offer is refused, and not tried again.
            if( context.pEmotes == nullptr || emote.data.emoteType >= context.emoteCount )
            {
                return BTNodeState_Failed;
            }
            raiseVerifier( pState );
            csp.currentAction = PlayerAction_Emote;
            csp.currentActionStartTimeIndex = time;
            pState->emoteIndex = emote.data.emoteType;
            csp.currentActionEndTimeIndex = getEmoteEnd( time, context.pEmotes[ pState->emoteIndex ].animationTime );
            // Blocking ends at once, so runCurrentAction keeps Die alone in force for this tick
            // only.
            setBlockingEnd( pState, time );
            return BTNodeState_Running;
        }

        // ---- the table

        PlayerControlBTContext* getPlayerContext( BTContextBase* pBase )
        {
            // The crc check makes sure the base really is a player context before the cast.
            if( pBase == nullptr || pBase->crc != PlayerBTHostContextCrc )
            {
                return nullptr;
            }
            PlayerControlBTContext* pContext = reinterpret_cast< PlayerControlBTContext* >( pBase );
            // A context without state or input counts as none, and callPlayerFunction then answers
            // Error.
            return pContext->pState != nullptr && pContext->pInput != nullptr ? pContext : nullptr;
        }

        // Every table function: the player's context checked, its record cast; a function that reads a record
        // answers Failed for a leaf without one.
        template< typename Parameter, BTNodeState ( *Function )( PlayerControlBTContext&, const Parameter* ),
                  bool NeedsParameter >
        BTNodeState callPlayerFunction( BTContextBase* pBase, BTNodeParamBase* pParameter )
        {
            PlayerControlBTContext* pContext = getPlayerContext( pBase );
            if( pContext == nullptr )
            {
                return BTNodeState_Error;
            }
            // NeedsParameter is fixed per entry, so only entries built by makeEntry fail for a
            // leaf without a record.
            if( NeedsParameter && pParameter == nullptr )
            {
                return BTNodeState_Failed;
            }
            return Function( *pContext, static_cast< const Parameter* >( pParameter ) );
        }

        template< typename Parameter, BTNodeState ( *Function )( PlayerControlBTContext&, const Parameter* ) >
        constexpr BTFunctionTableEntry makeEntry( Functions index )
        {
            // The signature comes from the record type the function reads.
            return BTFunctionTableEntry{ &callPlayerFunction< Parameter, Function, true >, Parameter::SignatureCrc,
                                         uint32_t( index ) };
        }
        // A function that also runs without a record (its leaves may carry none).
        template< typename Parameter, BTNodeState ( *Function )( PlayerControlBTContext&, const Parameter* ) >
        constexpr BTFunctionTableEntry makeOptionalEntry( Functions index, uint32_t signature )
        {
            // The signature may name another record type than the one the function is cast to, as
            // for HandleBufferedInput.
            return BTFunctionTableEntry{ &callPlayerFunction< Parameter, Function, false >, signature,
                                         uint32_t( index ) };
        }

        using Base = BTNodeParamBase;
        constexpr uint32_t BaseSignature = BTNodeParamBase::SignatureCrc;
        constexpr uint32_t MaskSignature = PlayerInterruptionMaskParam::SignatureCrc;
        namespace pa = playerattack;

        // unwindActionStack indexes this array by the Functions value kept in stack entries, so
        // each entry must sit at the position of the index it carries.
        const BTFunctionTableEntry s_playerEntries[ PlayerFunctionCount ] = {
            makeOptionalEntry< Base, &handleBufferedInput >( Functions::HandleBufferedInput,
                                                             PlayerGameInputParam::SignatureCrc ),
            makeOptionalEntry< Base, &idle >( Functions::Idle, BaseSignature ),
            makeOptionalEntry< Base, &movement >( Functions::Movement, BaseSignature ),
            makeEntry< PlayerGameInputParam, &onGameInput >( Functions::OnGameInput ),
            makeEntry< PlayerSpecialAttackTypeParam, &isSpecialAttackType >( Functions::IsSpecialAttackType ),
            makeOptionalEntry< Base, &pa::startAttack >( Functions::StartAttack, BaseSignature ),
            makeOptionalEntry< PlayerInterruptionMaskParam, &runAttack >( Functions::RunAttack, MaskSignature ),
            makeOptionalEntry< Base, &endAttack >( Functions::EndAttack, BaseSignature ),
            makeEntry< PlayerLeapParam, &startLeap >( Functions::StartLeap ),
            makeEntry< PlayerLeapParam, &runLeap >( Functions::RunLeap ),
            makeEntry< PlayerLeapParam, &endLeap >( Functions::EndLeap ),
            makeEntry< PlayerRocketJumpParam, &startRocketJump >( Functions::StartRocketJump ),
            makeEntry< PlayerRocketJumpParam, &runRocketJump >( Functions::RunRocketJump ),
            makeEntry< PlayerRocketJumpParam, &endRocketJump >( Functions::EndRocketJump ),
            makeOptionalEntry< Base, &pa::isDead >( Functions::IsDead, BaseSignature ),
            makeEntry< PlayerActionParam, &pa::startDeath >( Functions::StartDeath ),
            makeOptionalEntry< Base, &pa::runDeath >( Functions::RunDeath, BaseSignature ),
            makeOptionalEntry< Base, &pa::endDeath >( Functions::EndDeath, BaseSignature ),
            makeOptionalEntry< Base, &setPlayerInterruptionReaction >( Functions::SetInterruptionReaction,
                                                                       BaseSignature ),
            makeEntry< PlayerInterruptionReactionParam, &isInterruptionReaction >( Functions::IsInterruptionReaction ),
            makeOptionalEntry< Base, &unwindActionStack >( Functions::UnwindActionStack, BaseSignature ),
            makeOptionalEntry< Base, &resetBTree >( Functions::ResetBTree, BaseSignature ),
            makeOptionalEntry< PlayerInterruptionMaskParam, &runCurrentAction >( Functions::RunCurrentAction,
                                                                                 MaskSignature ),
            makeEntry< PlayerActionParam, &pa::handleHits >( Functions::HandleHits ),
            makeOptionalEntry< PlayerInterruptionMaskParam, &setInterruptionMask >( Functions::SetInterruptionMask,
                                                                                    MaskSignature ),
            makeOptionalEntry< PlayerInterruptionMaskParam, &resetInterruptionMask >( Functions::ResetInterruptionMask,
                                                                                      MaskSignature ),
            makeOptionalEntry< Base, &isSpawned >( Functions::IsSpawned, BaseSignature ),
            makeEntry< PlayerSpawnParam, &startSpawn >( Functions::StartSpawn ),
            makeEntry< PlayerSpawnParam, &runSpawn >( Functions::RunSpawn ),
            makeOptionalEntry< Base, &endSpawn >( Functions::EndSpawn, BaseSignature ),
            makeEntry< PlayerAnyGameInputIdPressedParam, &isAnyGameInputIdPressed >(
                Functions::IsAnyGameInputIdPressed ),
            makeEntry< PlayerInteractionInterruptionMaskParam, &acceptPlayerInteraction >( Functions::AcceptInteraction ),
            makeEntry< PlayerInteractionInterruptionMaskParam, &runPlayerInteraction >( Functions::RunInteraction ),
            makeOptionalEntry< Base, &abortPlayerInteraction >( Functions::AbortInteraction, BaseSignature ),
            makeEntry< PlayerIsBeamActionTriggeredParam, &isBeamActionTriggered >( Functions::IsBeamActionTriggered ),
            makeEntry< PlayerActionParam, &startBeamOut >( Functions::StartBeamOut ),
            makeOptionalEntry< Base, &pa::endBeamOut >( Functions::EndBeamOut, BaseSignature ),
            makeEntry< PlayerEvadeParam, &startEvade >( Functions::StartEvade ),
            makeEntry< PlayerEvadeParam, &runEvade >( Functions::RunEvade ),
            makeEntry< PlayerEvadeParam, &endEvade >( Functions::EndEvade ),
            makeEntry< PlayerRespawnParam, &startRespawn >( Functions::StartRespawn ),
            makeEntry< PlayerRespawnParam, &runRespawn >( Functions::RunRespawn ),
            makeEntry< PlayerRespawnParam, &endRespawn >( Functions::EndRespawn ),
            makeOptionalEntry< Base, &endDeathPostRevive >( Functions::EndDeathPostRevive, BaseSignature ),
            makeOptionalEntry< Base, &isLanded >( Functions::IsLanded, BaseSignature ),
            makeEntry< PlayerWaitParam, &wait >( Functions::Wait ),
            makeOptionalEntry< PlayerEmoteParam, &executeEmote >( Functions::ExecuteEmote,
                                                                  PlayerEmoteParam::SignatureCrc ),
            makeEntry< PlayerWaitParam, &endWait >( Functions::EndWait ),
        };
    }  // namespace

    const BTFunctionTableEntry* getPlayerBTFunctionEntries()
    {
        // The shared entries, used by unwindActionStack when a player's own table is missing or
        // too short.
        return s_playerEntries;
    }

    bool createPlayerBTFunctionTable( BTFunctionTable* pTable, MemoryAllocator* pAllocator )
    {
        *pTable = BTFunctionTable{};
        BTFunctionTableEntry* pEntries = static_cast< BTFunctionTableEntry* >(
            pAllocator->allocate( sizeof( s_playerEntries ), 16u, 0u, "BTFunctionTable" ) );
        if( pEntries == nullptr )
        {
            return false;
        }
        // Each table gets its own copy of the entries in allocator memory with 16-byte alignment.
        std::memcpy( pEntries, s_playerEntries, sizeof( s_playerEntries ) );
        BTFunctionTable::init( pTable, pEntries, PlayerFunctionCount );
        return true;
    }

    uint32_t getPlayerActionTimeIndex( uint32_t now, float seconds )
    {
        // At 30 ticks per second, tick 100 plus 0.5 s gives 115; −1 s gives 70; tick 10 minus 1 s
        // clamps to 0; a NaN or infinite time leaves tick 100.
        const float ticks = seconds * TicksPerSecondF;
        // trunc( 30 t ), also for negative times; kept inside the tick range instead of wrapping below 0.
        const int64_t offset =
            std::isfinite( ticks ) ? int64_t( std::clamp( std::trunc( ticks ), -4294967295.0f, 4294967295.0f ) ) : 0;
        const int64_t time = std::clamp< int64_t >( int64_t( now ) + offset, 0, int64_t( 0xffffffffu ) );
        return uint32_t( time );
    }

    void postPlayerGameplayEvent( const PlayerControlBTContext& context, uint32_t type, EntityId target )
    {
        postPlayerEvent( context, type, target );
    }

    void sendPlayerToLandingPad( PlayerControlBTContext* pContext )
    {
        PlayerControlBTContext& context = *pContext;
        // As an interruption does: what runs ends through its End functions, and the tree starts again at its root.
        unwindActionStack( context, nullptr );
        resetBTree( context, nullptr );
        setLandingPadRespawn( context );
        // IsSpawned off makes the tree spawn the player again at the landing pad.
        setFlag( context.pState, PlayerStateFlags_IsSpawned, false );
    }

    BTNodeState endCombatAction( PlayerControlBTContext* pContext, const BTNodeParamBase* pParameter )
    {
        PlayerSimulationState* pState = pContext->pState;
        // Removes the EndAttack entry for this record, so unwinding does not end the attack twice.
        PlayerActionStack::remove( pState, indexOf( Functions::EndAttack ), pParameter );
        // Only a running combat action is removed; the handle is cleared in every case.
        if( pContext->pCombatActions != nullptr && pContext->pCombatActions->isRunning( pState->combatActionHandle ) )
        {
            pContext->pCombatActions->remove( pState->combatActionHandle );
        }
        pState->combatActionHandle = NoCombatActionHandle;
        pState->combatImpactId = NoCombatImpactId;
        pState->combatImpactValue = 0u;
        // Without a description, runAttack no longer moves while blocking and a leap or rocket
        // jump start finds none.
        pState->pAttackDescription = nullptr;
        // Posted even when no combat action was running; the function always succeeds.
        postPlayerEvent( *pContext, EndCombatActionGameplayEventType, InvalidEntityId );
        return BTNodeState_Success;
    }

    bool runPlayerImpact( PlayerControlBTContext* pContext, ImpactSourceData* pSourceData,
                          const ImpactDescription* pDescription )
    {
        ImpactSystem* pImpacts = pContext->pImpactSystem;
        if( pImpacts == nullptr || pDescription == nullptr )
        {
            return false;
        }
        const PlayerSimulationState& state = *pContext->pState;
        // An impact of a running attack starts as a child of the attack's combat impact; without
        // one it has no parent.
        const impactsystem::ImpactId parent =
            state.combatImpactId == NoCombatImpactId ? impactsystem::InvalidImpactId : state.combatImpactId;
        impactsystem::ImpactId id = impactsystem::InvalidImpactId;
        // The player is owner and source, and the follow-through target, if any, is the target.
        if( !pImpacts->startImpact( &id, pContext->entityId, state.followThroughTarget, pContext->entityId,
                                    pDescription, parent, now( *pContext ), pSourceData, sizeof( *pSourceData ) ) )
        {
            return false;
        }
        // The impact runs once, at once, rather than over later ticks.
        pImpacts->executeImpact( id, nullptr );
        if( const Impact* pImpact = pImpacts->getConstImpact( id ); pImpact != nullptr )
        {
            uint64_t size = 0u;
            const uint8_t* pData = pImpact->getSourceData( &size );
            if( pData != nullptr )
            {
                // The impact's source data is copied back, up to the size of ImpactSourceData, so
                // the caller sees what the impact's nodes wrote.
                std::memcpy( pSourceData, pData, size_t( std::min< uint64_t >( size, sizeof( *pSourceData ) ) ) );
            }
        }
        // Stopped once copied, so the impact does not outlive this call.
        pImpacts->stopImpact( id );
        return true;
    }

    void computeEvadeRootMotion( Vector3* pOut, const LveAnimation* pAnimation, const Vector3& direction, float time,
                                 float dt, bool loop )
    {
        *pOut = Vector3{};
        // A missing clip or a frame rate of 0 gives no motion.
        if( pAnimation == nullptr || pAnimation->frameRate == 0u )
        {
            return;
        }
        // Clip length in seconds: 45 frames at 30 per second last 1.5 s. A clip that does not loop
        // gives no motion after it.
        const float length = float( pAnimation->frameCount ) / float( pAnimation->frameRate );
        if( !loop && time > length )
        {
            return;
        }
        RootMotionDelta delta{};
        sampleRootMotionDelta( &delta, pAnimation, time, time + dt );
        // The clip moves along +z; turned so that +z points along the direction.
        const float yaw = yawFromDirection( direction, 0.0f );
        const float c = std::cos( yaw );
        const float s = std::sin( yaw );
        const Vector3& t = delta.translation;
        *pOut = Vector3{ t.x * c + t.z * s, t.y, -t.x * s + t.z * c, 0.0f };
    }

    bool orientTowardsSnapTarget( Quaternion* pOrientation, PositionProvider* pPositions, const PlayerInput& input,
                                  SnapTargetType type, const Vector3& position )
    {
        Vector3 point{};
        switch( type )
        {
        case SnapTargetType_FocusTarget:
            // A focus target needs focus data and a known position at the input's focus tick.
            if( input.hasFocusData == 0u || pPositions == nullptr ||
                !pPositions->getEntityTransform( &point, nullptr, input.focusData.focusTargetId,
                                                 input.focusData.focusTargetTimeIndex ) )
            {
                return false;
            }
            break;
        case SnapTargetType_CursorIntersection:
            point = input.intersectionInfo.contactPosition;
            break;
        case SnapTargetType_CursorMiningVoxel:
        case SnapTargetType_CursorPlacementVoxel:
        {
            const uint32_t zOrder = type == SnapTargetType_CursorMiningVoxel
                                        ? input.intersectionInfo.hitBlockZOrder
                                        : input.intersectionInfo.adjacentBlockZOrder;
            // A voxel snap with no voxel under the cursor fails and leaves the orientation as it
            // was.
            if( zOrder == 0xffffffffu )
            {
                return false;
            }
            const VoxelCoordinates voxel = decodeVoxelMortonIndexInteger( zOrder );
            // Points at the voxel's centre; only its x and z matter below.
            point = Vector3{ float( voxel.x ) + 0.5f, float( voxel.y ) + 0.5f, float( voxel.z ) + 0.5f, 0.0f };
            break;
        }
        default:
            return false;
        }
        const Vector3 difference{ point.x - position.x, 0.0f, point.z - position.z, 0.0f };
        // Only the horizontal difference counts; a target straight above or below gives no facing
        // and the orientation stays as it was.
        if( isZero( difference ) )
        {
            return false;
        }
        return makeYawRotationFromDirection( *pOrientation, difference );
    }
}  // namespace quor
