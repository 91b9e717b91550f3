/*
 * Runs a player's server-side simulation over the ticks that one client input covers.
 * playerSimulationStep copies the input and stores its versioned actions. It then buffers presses
 * made while an action blocks, and for each tick applies gravity and landing, evaluates the
 * player's behaviour tree through the context and updates the facing. Movement code works on a
 * separate PlayerMovementState, so each movement call loads it from the simulation state, runs,
 * and stores it back. Fields that are not stored back, such as maxJumps and movementSpeed, are
 * inputs only. Beside this, the file keeps the per-player action stack, the initial state values,
 * press queries on the context's input and small tuning-based factors.
 */
#include "player_simulation/sources/global/player_simulation.h"

#include "player_simulation/sources/global/player_bt_parameters.h"

#include "character_movement/sources/global/movement_math.h"
#include "character_movement/sources/global/player_simulation_tuning.h"
#include "math/sources/global/rotation.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/position_provider.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quor
{
    using namespace movementmath;

    namespace
    {
        // This is the half-width of the cone that move input must fall in to count as towards a
        // direction, so the whole cone spans 135 degrees.
        constexpr float MoveTowardsHalfAngle = 1.1780972f;  // 67.5 degrees
        // For a positive speedFactorDivisor no larger than this, the ratio of a fresh state is at
        // least 1, and the speed factor saturates at 1.
        constexpr float SpeedFactorInputAtStart = 1e37f;

        // Ranks a press by what it would start: evade 4, a primary action with a direct-use slot
        // 3, jump 2, a plain primary action 1, nothing 0. The buffer keeps only the highest rank.
        uint32_t getPressPriority( uint32_t buttons, uint16_t directUseSlot )
        {
            if( ( buttons & GameInputId_Evade ) != 0u )
            {
                return 4u;
            }
            if( ( buttons & GameInputId_PrimaryAction ) != 0u && directUseSlot != NoDirectUseInventorySlot )
            {
                return 3u;
            }
            if( ( buttons & GameInputId_Jump ) != 0u )
            {
                return 2u;
            }
            return ( buttons & GameInputId_PrimaryAction ) != 0u ? 1u : 0u;
        }

        // Maps a rank back to the single button stored for it. Ranks 1 and 3 both store
        // PrimaryAction; the buffered slot index tells them apart when the buffer is ranked again.
        constexpr uint32_t PressOfPriority[ 5 ] = { 0u, GameInputId_PrimaryAction, GameInputId_Jump,
                                                    GameInputId_PrimaryAction, GameInputId_Evade };

        // Every buffered field is overwritten, so a press that replaces an older buffer also
        // replaces its slot, item, move vector and intersection info.
        void bufferWholeInput( BufferedPlayerInput* pBuffered, const PlayerInput& input, uint32_t buttons )
        {
            pBuffered->present = true;
            pBuffered->buttons = buttons;
            pBuffered->directUseInventorySlotIndex = input.directUseInventorySlotIndex;
            pBuffered->directUseItemIndex = input.directUseItemIndex;
            pBuffered->moveVector = input.moveVector;
            pBuffered->intersectionInfo = input.intersectionInfo;
        }

        bool isZeroMove( const Vector2& move ) { return isNegligible( move.x ) && isNegligible( move.y ); }

        bool hasNoAcceptedInteraction( const PlayerSimulationState& state )
        {
            // The handle counts as none when all bits of InvalidInteractionHandle are set in it,
            // not only when it equals that value.
            return ( state.csp.acceptedInteractionHandle & InvalidInteractionHandle ) == InvalidInteractionHandle;
        }

        // Gravity, landing and the props the player may pass through, for one tick. Without an island's voxels and
        // gravity there is nothing to fall through.
        void applyTickMovement( PlayerSimulationState* pState, const PlayerControlBTContext& context, float dt )
        {
            if( context.pVoxels == nullptr || context.pGravityConfig == nullptr )
            {
                return;
            }
            PlayerMovementState movement;
            loadPlayerMovementState( &movement, *pState );
            // Gravity and landing act on the loaded copy with a fixed dt and reach the player only
            // when stored back at the end.
            applyPlayerVerticalMovement( &movement, dt, makePlayerMovementContext( context ) );
            // Pass-through voxels are refreshed unless the height comparison gives 1, and only
            // with the tuning switch on and a position provider present.
            if( compareHeightToGroundTarget( movement ) != 1u &&
                g_playerSimulationTuning.enablePassThroughPropUpdate && context.pPositionProvider != nullptr )
            {
                updatePassThroughPropVoxels( &movement.passThrough, context.pPositionProvider, movement.position,
                                             getPlayerProbeRadius(), context.pVoxels );
            }
            storePlayerMovementState( pState, movement );
        }
    }  // namespace

    // Movement works on its own record; the step hands it the player's state for one tick and takes it back.
    void loadPlayerMovementState( PlayerMovementState* pMovement, const PlayerSimulationState& state )
    {
        pMovement->position = state.csp.position;
        pMovement->orientation = state.csp.orientation;
        pMovement->targetPosition = state.csp.targetPosition;
        pMovement->velocity = state.csp.velocity;
        pMovement->currentAction = state.csp.currentAction;
        pMovement->moveAction = state.csp.moveAction;
        pMovement->stateFlags = state.csp.stateFlags;
        pMovement->jumpCount = state.jumpCount;
        pMovement->maxJumps = state.maxJumps;
        pMovement->isFlying = state.isFlying;
        pMovement->enableRestrictedFlyMode = state.enableRestrictedFlyMode;
        // The speed modifier starts at 1, so movement outside an attack is not slowed;
        // updatePlayerCharacterMovement replaces it for attack movement.
        pMovement->hasRunningAttack = state.pAttackDescription != nullptr;
        pMovement->attackMoveSpeedModifier = 1.0f;
        pMovement->airTime = state.airTime;
        pMovement->movementSpeed = state.movementSpeed;
        pMovement->fluidLevel = state.fluidLevel;
        pMovement->fallStartHeight = state.fallStartHeight;
        pMovement->flyToggleDeadline = state.flyToggleDeadline;
        pMovement->passThrough = state.passThrough;
        pMovement->pMesh = state.pMovementMesh;
    }

    void storePlayerMovementState( PlayerSimulationState* pState, const PlayerMovementState& movement )
    {
        // maxJumps, movementSpeed, the restricted-fly flag, the attack fields and the mesh are not
        // written back; movement reads them but cannot change the player's values.
        pState->csp.position = movement.position;
        pState->csp.orientation = movement.orientation;
        pState->csp.targetPosition = movement.targetPosition;
        pState->csp.velocity = movement.velocity;
        // The movement record keeps actions as plain integers, so they are cast back to
        // PlayerAction here.
        pState->csp.currentAction = PlayerAction( movement.currentAction );
        pState->csp.moveAction = PlayerAction( movement.moveAction );
        pState->csp.stateFlags = movement.stateFlags;
        pState->jumpCount = movement.jumpCount;
        pState->isFlying = movement.isFlying;
        pState->airTime = movement.airTime;
        pState->fluidLevel = movement.fluidLevel;
        pState->fallStartHeight = movement.fallStartHeight;
        pState->flyToggleDeadline = movement.flyToggleDeadline;
        pState->passThrough = movement.passThrough;
    }

    PlayerMovementContext makePlayerMovementContext( const PlayerControlBTContext& context )
    {
        PlayerMovementContext movement{};
        movement.pVoxels = context.pVoxels;
        movement.pFluid = context.pFluid;
        movement.pCollision = context.pCollision;
        movement.pConfigs = context.pEntityConfigProvider;
        movement.pPositions = context.pPositionProvider;
        movement.pEvents = context.pEventSystem;
        movement.pGravity = context.pGravityConfig;
        // Without session settings, movement sees 0, with no setting bit set.
        movement.sessionGameplaySettings =
            context.pSessionGameplaySettings != nullptr ? *context.pSessionGameplaySettings : 0u;
        // Only whether location data exists is passed on, not the data itself.
        movement.hasLocationData = context.pLocationData != nullptr;
        movement.providesFallDamage = context.locationProvidesFallDamage;
        movement.pAttributes = context.pMovementAttributes;
        movement.entity = context.entityId;
        movement.pEventSourceName = context.pEventSourceName;
        return movement;
    }

    PlayerMovementInput makePlayerMovementInput( const PlayerControlBTContext& context )
    {
        // Requires pInput and pState to be set. The previous buttons come from the simulation
        // state, which playerSimulationStep updates between ticks.
        const PlayerInput& input = *context.pInput;
        PlayerMovementInput movement{};
        movement.simulationTimeIndex = input.simulationTimeIndex;
        movement.buttonsPressed = input.buttonsPressed;
        movement.previousButtonsPressed = context.pState->previousButtonsPressed;
        movement.moveVector = input.moveVector;
        movement.cameraOrientation = input.cameraOrientation;
        movement.firstPersonCameraActive = input.firstPersonCameraActive;
        movement.hasFocusData = input.hasFocusData != 0u;
        movement.focusTargetLockMode = uint8_t( input.focusData.focusTargetLockMode );
        movement.focusTargetId = input.focusData.focusTargetId;
        movement.focusTargetTimeIndex = input.focusData.focusTargetTimeIndex;
        return movement;
    }

    uint32_t updatePlayerCharacterMovement( PlayerControlBTContext* pContext, bool attack )
    {
        PlayerSimulationState* pState = pContext->pState;
        // With a state, input, voxels or gravity missing, this returns 1 without touching the
        // state. Otherwise it returns character_movement_update's result, which the Movement node
        // treats as success only when it is 2.
        if( pState == nullptr || pContext->pInput == nullptr || pContext->pVoxels == nullptr ||
            pContext->pGravityConfig == nullptr )
        {
            return 1u;
        }
        PlayerMovementState movement;
        loadPlayerMovementState( &movement, *pState );
        // The attack's speed modifier applies only when the caller asks for attack movement and an
        // attack description is set; otherwise it stays 1.
        if( attack && pState->pAttackDescription != nullptr )
        {
            movement.attackMoveSpeedModifier = pState->pAttackDescription->moveSpeedModifier;
        }
        const uint32_t result = character_movement_update( &movement, makePlayerMovementInput( *pContext ),
                                                           makePlayerMovementContext( *pContext ), attack );
        storePlayerMovementState( pState, movement );
        return result;
    }

    bool isPlayerInAir( const PlayerSimulationState& state, const ChunkHandler* pVoxels )
    {
        // Without voxels, the player counts as on the ground.
        if( pVoxels == nullptr )
        {
            return false;
        }
        PlayerMovementState movement;
        loadPlayerMovementState( &movement, state );
        return isInAir( movement, pVoxels );
    }

    float applyPlayerFallDamage( PlayerSimulationState* pState, const PlayerControlBTContext& context )
    {
        if( context.pVoxels == nullptr || context.pGravityConfig == nullptr )
        {
            // Without voxels or gravity, no damage is taken and the state is untouched; otherwise
            // the landing state applyFallDamage changes is stored back.
            return 0.0f;
        }
        PlayerMovementState movement;
        loadPlayerMovementState( &movement, *pState );
        const float damage = applyFallDamage( &movement, makePlayerMovementContext( context ) );
        storePlayerMovementState( pState, movement );
        return damage;
    }

    void PlayerActionStack::push( PlayerSimulationState* pState, uint32_t endFunctionIndex,
                                  const BTNodeParamBase* pParameter, const void* pPayload, uint64_t payloadSize )
    {
        PlayerActionStack& stack = pState->actionStack;
        // A full stack drops the push without notice, so a later remove or findPayload for it
        // finds nothing.
        if( stack.count >= Capacity )
        {
            return;
        }
        PlayerActionStackEntry& entry = stack.entries[ stack.count ];
        entry.endFunctionIndex = endFunctionIndex;
        entry.pParameter = pParameter;
        // The buffer is zeroed first, so a shorter payload leaves zeros after it, and findPayload
        // of a larger size reads zeros, not an earlier entry's bytes.
        std::memset( entry.payload, 0, sizeof( entry.payload ) );
        if( pPayload != nullptr )
        {
            // A payload longer than the buffer is cut to the buffer's size.
            std::memcpy( entry.payload, pPayload, size_t( std::min< uint64_t >( payloadSize, sizeof( entry.payload ) ) ) );
        }
        ++stack.count;
    }

    bool PlayerActionStack::remove( PlayerSimulationState* pState, uint32_t endFunctionIndex,
                                    const BTNodeParamBase* pParameter )
    {
        PlayerActionStack& stack = pState->actionStack;
        uint64_t kept = 0u;
        // Compacts in place and keeps the order of the other entries. Every entry matching both
        // the end function and the parameter is removed, not just the first one.
        for( uint64_t index = 0u; index < stack.count; ++index )
        {
            const PlayerActionStackEntry& entry = stack.entries[ index ];
            if( entry.endFunctionIndex == endFunctionIndex && entry.pParameter == pParameter )
            {
                continue;
            }
            stack.entries[ kept++ ] = entry;
        }
        const bool removed = kept != stack.count;
        stack.count = kept;
        return removed;
    }

    bool PlayerActionStack::findPayload( const PlayerSimulationState* pState, void* pDestination, uint64_t size,
                                         uint32_t endFunctionIndex, const BTNodeParamBase* pParameter )
    {
        const PlayerActionStack& stack = pState->actionStack;
        for( uint64_t index = 0u; index < stack.count; ++index )
        {
            const PlayerActionStackEntry& entry = stack.entries[ index ];
            if( entry.endFunctionIndex == endFunctionIndex && entry.pParameter == pParameter )
            {
                // Copies the first match only, cut to the payload buffer's size; any bytes of
                // pDestination past that are left as they were.
                std::memcpy( pDestination, entry.payload,
                             size_t( std::min< uint64_t >( size, sizeof( entry.payload ) ) ) );
                return true;
            }
        }
        return false;
    }

    void initializePlayerSimulationState( PlayerSimulationState* pState )
    {
        // Zeroing first gives every field not set below a zero value, for example position,
        // velocity, jumpCount and the function table pointer.
        std::memset( static_cast< void* >( pState ), 0, sizeof( *pState ) );
        PlayerCSPState& csp = pState->csp;
        csp.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        csp.currentAction = PlayerAction_Idle;
        csp.moveAction = PlayerAction_Idle;
        csp.stateFlags = PlayerStateFlags_UpdateGravity;
        csp.interruptionMask = InterruptionMask_Die;
        csp.pendingInteractionHandle = invalidateInteractionHandle( csp.pendingInteractionHandle );
        csp.acceptedInteractionHandle = invalidateInteractionHandle( csp.acceptedInteractionHandle );
        pState->interruptionReaction = makeInterruptionReactionByte( 0u, InterruptionReaction_None );
        pState->combatActionHandle = NoCombatActionHandle;
        pState->combatActionStartTimeIndex = 0u;
        pState->combatImpactId = NoCombatImpactId;
        pState->followThroughTarget = InvalidEntityId;
        pState->respawnOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        clearPassThroughVoxelList( &pState->passThrough );
        pState->unusedAllOnes = 0xffffffffu;
        // A fresh player starts with this large input, so it moves at the full speed factor until
        // speedFactorInput changes.
        pState->speedFactorInput = SpeedFactorInputAtStart;
        pState->bufferedInput.directUseInventorySlotIndex = NoDirectUseInventorySlot;
        pState->bufferedInput.directUseItemIndex = ItemIndex{ InvalidItemIndex };
        pState->bufferedAttackInventorySlotIndex = NoDirectUseInventorySlot;
        pState->bufferedAttackItemIndex = ItemIndex{ InvalidItemIndex };
    }

    uint32_t getSimulatedTickCount( const PlayerInput& input )
    {
        // The client names both ends; a start after the end, or a gap longer than the island accepts a state
        // ahead, would run a player through time no state covered.
        if( input.lastSimulatedTimeIndex >= input.simulationTimeIndex )
        {
            return 0u;
        }
        // With last 100 and now 103, the step runs 3 ticks; a larger gap runs at most
        // MaximumSimulatedTicksPerState ticks.
        return std::min( input.simulationTimeIndex - input.lastSimulatedTimeIndex, MaximumSimulatedTicksPerState );
    }

    void bufferPlayerInput( PlayerSimulationState* pState, const PlayerControlBTContext& context )
    {
        const PlayerInput& input = *context.pInput;
        const PlayerCSPState& csp = pState->csp;
        BufferedPlayerInput& buffered = pState->bufferedInput;
        // Buffering happens only while the blocking action has not ended before this input's first
        // simulated tick.
        if( csp.currentBlockingEndTimeIndex < input.lastSimulatedTimeIndex )
        {
            return;
        }
        // A buffered press that had no direction takes the first direction the player gives later,
        // so an evade pressed before steering still goes where the player steers.
        if( buffered.present && isZeroMove( buffered.moveVector ) && !isZeroMove( input.moveVector ) )
        {
            buffered.moveVector = input.moveVector;
        }
        // While an evade runs, holding evade buffers nothing more.
        if( pState->evadeInProgress && ( input.buttonsPressed & GameInputId_Evade ) != 0u )
        {
            return;
        }
        // window is counted in ticks: PlayerSimulationTicksPerSecond times the tuning factor. soon
        // means the blocking ends within that many ticks while some button is held.
        const float window = float( PlayerSimulationTicksPerSecond ) * g_playerSimulationTuning.inputBufferingWindowFactor;
        const bool soon = window >= float( csp.currentBlockingEndTimeIndex - input.lastSimulatedTimeIndex ) &&
                          input.buttonsPressed != 0u;
        // Only buttons that were not held in the previous input count as new. A held primary
        // action with a direct-use slot counts as new every time, so a direct use can be buffered
        // while it is held.
        uint32_t newPresses = input.buttonsPressed & ~pState->previousButtonsPressed;
        if( ( input.buttonsPressed & GameInputId_PrimaryAction ) != 0u &&
            input.directUseInventorySlotIndex != NoDirectUseInventorySlot )
        {
            newPresses |= GameInputId_PrimaryAction;
        }
        if( newPresses == 0u )
        {
            // Held buttons with nothing new are buffered only into an empty buffer, and only when
            // the blocking ends soon.
            if( soon && !buffered.present )
            {
                bufferWholeInput( &buffered, input, input.buttonsPressed );
            }
            return;
        }
        const uint32_t priority = getPressPriority( newPresses, input.directUseInventorySlotIndex );
        const uint32_t bufferedPriority =
            buffered.present ? getPressPriority( buffered.buttons, buffered.directUseInventorySlotIndex ) : 0u;
        // A press replaces the buffer only with a strictly higher rank, and an empty buffer ranks
        // 0. A jump (2) replaces a buffered primary action (1), but a second jump leaves the first
        // one in place.
        if( priority > bufferedPriority )
        {
            bufferWholeInput( &buffered, input, PressOfPriority[ priority ] );
        }
    }

    float getCameraYaw( const Quaternion& camera )
    {
        const float x = camera.x, y = camera.y, z = camera.z, w = camera.w;
        // The yaw comes from the camera quaternion and is wrapped by wrapAngle; updatePlayerFacing
        // turns it into a facing by subtracting it from HalfPi.
        return wrapAngle( std::atan2( 1.0f - 2.0f * ( x * x + y * y ), 2.0f * ( x * z + y * w ) ) );
    }

    Quaternion makeYawRotation( float yaw )
    {
        // Builds a rotation about the y axis only, with x and z zero; a yaw of 0 gives the
        // identity quaternion.
        return Quaternion{ 0.0f, std::sin( yaw * 0.5f ), 0.0f, std::cos( yaw * 0.5f ) };
    }

    void updatePlayerFacing( PlayerSimulationState* pState, const PlayerControlBTContext& context )
    {
        const PlayerInput& input = *context.pInput;
        const float cameraFacing = wrapAngle( HalfPi - getCameraYaw( input.cameraOrientation ) );
        // In first person without an accepted interaction, the player always faces the camera's
        // direction and focus data is ignored.
        if( input.firstPersonCameraActive && hasNoAcceptedInteraction( *pState ) )
        {
            pState->csp.orientation = makeYawRotation( cameraFacing );
            return;
        }
        if( input.hasFocusData == 0u )
        {
            return;
        }
        const bool hardLock = input.focusData.focusTargetLockMode == TargetLockMode_Hard;
        // The player turns toward a hard-locked target only on the tick the hard lock starts, with
        // the direction flattened to the horizontal plane. If the target's transform is not found,
        // the facing stays as it was.
        if( hardLock && !pState->hardLockFacing && context.pPositionProvider != nullptr )
        {
            Vector3 target{};
            if( context.pPositionProvider->getEntityTransform( &target, nullptr, input.focusData.focusTargetId,
                                                               input.focusData.focusTargetTimeIndex ) )
            {
                const Vector3& position = pState->csp.position;
                const Vector3 direction{ target.x - position.x, 0.0f, target.z - position.z, 0.0f };
                pState->csp.orientation = makeYawRotation( yawFromDirection( direction, cameraFacing ) );
            }
        }
        // Storing the lock lets the next tick detect when it starts; any other lock mode clears
        // it.
        pState->hardLockFacing = hardLock;
    }

    void playerSimulationStep( PlayerSimulationState* pState, const PlayerInput& input, const BehaviorTree* pTree,
                               BTRunningList* pRunningList, PlayerControlBTContext* pContext, uint8_t debug )
    {
        // debug has no effect on the step.
        static_cast< void >( debug );
        // Buffered presses are written into the applied input; the client's record stays as it came.
        PlayerInput applied = input;
        pContext->pState = pState;
        pContext->pInput = &applied;
        pContext->pAppliedInput = &applied;
        // Versioned actions are copied only when the input carries them, so an input without them
        // leaves the previous copy for applyVersionedActions to compare against.
        if( input.hasVersionnedActions != 0u )
        {
            pState->lastReceivedActions = input.versionnedActions;
        }
        // Buffering runs once per input, before the ticks, against the previous input's buttons.
        bufferPlayerInput( pState, *pContext );
        // This applies only when the blocking has ended by this input's last tick and a buffered
        // press is waiting.
        if( pState->csp.currentBlockingEndTimeIndex <= input.simulationTimeIndex && pState->bufferedInput.present )
        {
            // The running action ends so that the buffered press can start the next one.
            pState->csp.currentActionEndTimeIndex = 0u;
        }
        const uint32_t ticks = getSimulatedTickCount( input );
        for( uint32_t tick = 0u; tick < ticks; ++tick )
        {
            // Every tick advances the same fixed step of 1 / PlayerSimulationTicksPerSecond
            // seconds.
            const float dt = 1.0f / float( PlayerSimulationTicksPerSecond );
            // Gravity and landing run before the tree, so the player functions see this tick's
            // ground state.
            applyTickMovement( pState, *pContext, dt );
            // Without a tree, a function table or a running list, only gravity and facing run.
            if( pTree != nullptr && pState->pFunctions != nullptr && pRunningList != nullptr )
            {
                BehaviorTree::evaluate( pRunningList, &pContext->base, pState->pFunctions, pTree );
            }
            updatePlayerFacing( pState, *pContext );
            // After the last tick, previousButtonsPressed keeps its value;
            // applyPlayerInputToControl sets it once the step returns.
            if( tick + 1u < ticks )
            {
                // An edge test in a player function sees a press in the first tick only.
                pState->previousButtonsPressed = input.buttonsPressed;
            }
        }
        // The copy ends with the step.
        pContext->pInput = &input;
        // After return, pInput is the caller's record again and pAppliedInput is null, so neither
        // one points to the local copy.
        pContext->pAppliedInput = nullptr;
    }

    bool isPrimaryActionPressed( const PlayerControlBTContext& context )
    {
        // During the step, these press queries read the step's copy of the input rather than the
        // client's record.
        return ( context.pInput->buttonsPressed & GameInputId_PrimaryAction ) != 0u;
    }

    bool isEvadePressed( const PlayerControlBTContext& context )
    {
        return ( context.pInput->buttonsPressed & GameInputId_Evade ) != 0u;
    }

    bool isJumpPressed( const PlayerControlBTContext& context )
    {
        return ( context.pInput->buttonsPressed & GameInputId_Jump ) != 0u;
    }

    bool isIgnoreMiningTimeActionPressed( const PlayerControlBTContext& context )
    {
        // True only when session settings exist, they allow ignoring mining time, and the
        // alternative action is held.
        return context.pSessionGameplaySettings != nullptr &&
               ( *context.pSessionGameplaySettings & SessionGameplaySettingsMask_IgnoreMiningTime ) != 0u &&
               ( context.pInput->buttonsPressed & GameInputId_AlternativeAction ) != 0u;
    }

    bool hasMoveInput( const PlayerControlBTContext& context )
    {
        // This compares exactly with zero, so any nonzero component counts as move input, unlike
        // isZeroMove, which ignores negligible values.
        return context.pInput->moveVector.x != 0.0f || context.pInput->moveVector.y != 0.0f;
    }

    bool isMoveInputTowards( const PlayerControlBTContext& context, const Vector3& direction )
    {
        const PlayerInput& input = *context.pInput;
        // The stick is turned into world space by the camera rotation and then flattened. Only the
        // x and z of direction are used, and the angle is meaningful for a unit-length direction.
        const Vector3 turned = rotateVector(
            input.cameraOrientation, Vector3{ input.moveVector.x, 0.0f, input.moveVector.y, 0.0f } );
        Vector3 move{ turned.x, 0.0f, turned.z, 0.0f };
        const bool noMove = isZero( move );
        // A zero move cannot be normalized, so it stays zero; its cosine is then 0 and its angle
        // 90 degrees.
        move = noMove ? Vector3{} : normalized( move );
        const float cosine = std::clamp( move.x * direction.x + move.z * direction.z, -1.0f, 1.0f );
        const float angle = std::acos( cosine );
        // With a focus lock and the tuning rule on, no move counts as towards and the cone's edge
        // is included. Otherwise a move is required and must lie strictly inside the cone, so a
        // move at exactly 67.5 degrees counts only under the focus rule.
        if( input.hasFocusData != 0u && input.focusData.focusTargetLockMode != TargetLockMode_None &&
            g_playerSimulationTuning.enableFocusRuleOfMoveInput )
        {
            return noMove || angle <= MoveTowardsHalfAngle;
        }
        return !noMove && angle < MoveTowardsHalfAngle;
    }

    bool hasBufferedDirectionalEvade( const PlayerSimulationState& state )
    {
        // Only a buffer holding evade alone, with a non-negligible direction, counts.
        return state.bufferedInput.present && !isZeroMove( state.bufferedInput.moveVector ) &&
               state.bufferedInput.buttons == GameInputId_Evade;
    }

    bool isInAirAction( const PlayerSimulationState& state )
    {
        return state.csp.currentAction == PlayerAction_InAir_Up || state.csp.currentAction == PlayerAction_InAir_Down;
    }

    bool isEmoteAction( const PlayerSimulationState& state ) { return state.csp.currentAction == PlayerAction_Emote; }

    Vector3 getLandingPadSpawnPosition( const PlayerControlBTContext& context )
    {
        // Entity ids 0 to 3 each get their own slot around the pad, and the offsets are rotated by
        // the pad's orientation. For example, id 2 stands at (1, 0, -1) in the pad's frame, and
        // any larger id spawns on the pad itself.
        static constexpr float SlotOffsets[ 4 ][ 2 ] = { { 0.0f, 0.0f }, { -1.0f, -1.0f }, { 1.0f, -1.0f },
                                                         { -1.0f, 1.0f } };
        const Vector3& pad = context.landingPadPosition;
        if( context.entityId > 3u )
        {
            return pad;
        }
        const Vector3 offset = rotateVector(
            context.landingPadOrientation,
            Vector3{ SlotOffsets[ context.entityId ][ 0 ], 0.0f, SlotOffsets[ context.entityId ][ 1 ], 0.0f } );
        return Vector3{ pad.x + offset.x, pad.y + offset.y, pad.z + offset.z, 0.0f };
    }

    float computeSpeedFactorRatio( float x ) { return x / g_playerSimulationTuning.speedFactorDivisor; }

    // Blends from the tuning floor at ratio 0 up to 1 at ratio 1 and above. With floor 0.5 and
    // ratio 0.4 the factor is 0.5 + 0.5 * 0.4 = 0.7, and a negative ratio gives the floor.
    float computeSpeedFactor( float x )
    {
        const float floor = g_playerSimulationTuning.speedFactorFloor;
        const float ratio = computeSpeedFactorRatio( x );
        // A NaN input counts as none: the factor then is its floor, not NaN.
        const float share = ratio >= 0.0f ? std::min( ratio, 1.0f ) : 0.0f;
        return floor + ( 1.0f - floor ) * share;
    }

    void initializeWorldSyncRecord( WorldSyncRecord* pRecord, void* pData, uint64_t value, uint64_t secondValue )
    {
        *pRecord = WorldSyncRecord{ pData, 0u, value, secondValue };
    }

    // The health, air and third-attribute revive shares all return the same tuning value.
    float getRevivedHealthShare() { return g_playerSimulationTuning.revivedAttributeValue; }
    float getRevivedAirShare() { return g_playerSimulationTuning.revivedAttributeValue; }
    float getRevivedThirdAttributeShare() { return g_playerSimulationTuning.revivedAttributeValue; }
    bool isEvadeDurationOverrideEnabled() { return g_playerSimulationTuning.enableEvadeDurationOverride; }
}  // namespace quor
