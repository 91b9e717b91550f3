/*
 * Simulates a player's movement for one tick: the horizontal move through
 * moveCharacterWithCollision, and separately gravity, easing up onto ground, ceiling clamps and
 * fly mode on y, plus jumps, the fly toggle, fall damage and fluid depth. Whether the player
 * stands or is in the air is decided by probeGroundHeight under the four probe corners, using the
 * player's own pass-through list and mesh. The functions share PlayerMovementState: position and
 * velocity, targetPosition (the ground height last found under the body), fallStartHeight,
 * jumpCount and the current and move actions. Tunable factors come from g_playerSimulationTuning
 * and the gravity config in the context.
 */
#include "character_movement/sources/global/player_movement.h"

#include "character_movement/sources/global/movement_math.h"
#include "character_movement/sources/global/player_simulation_tuning.h"
#include "eventsystem/sources/global/gameplay_event.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/rotation.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_theme.h"

#include <cmath>

namespace quor
{
    using namespace movementmath;

    namespace
    {
        // The mover takes a per-tick displacement of velocity / 30, and the flying action choice
        // multiplies a per-tick change of y back by 30 to get a rate per second.
        constexpr float TicksPerSecond = 30.0f;
        constexpr float RadiansToDegrees = 57.29578f;


        bool isBetween( uint8_t action, PlayerAction first, PlayerAction last )
        {
            // The test is inclusive at both ends and relies on the order of the PlayerAction
            // values.
            return action >= first && action <= last;
        }

        // Actions whose animation keeps playing while the body falls.
        bool keepsActionWhileFalling( uint8_t action )
        {
            switch( action )
            {
                case PlayerAction_Attack01:
                case PlayerAction_Evade:
                case PlayerAction_Interaction:
                case PlayerAction_LeapStart:
                case PlayerAction_LeapUp:
                case PlayerAction_LeapDown:
                case PlayerAction_LeapEnd:
                case PlayerAction_RocketJumpStart:
                case PlayerAction_RocketJumpUp:
                case PlayerAction_Die:
                case PlayerAction_DieKillPlane:
                case PlayerAction_BeamOut:
                case PlayerAction_BeamOutMagicMirror:
                    return true;
                default:
                    return false;
            }
        }

        float headingDegrees( float x, float z )
        {
            // Gives the heading in degrees from +x towards +z, wrapped into [0, 360): (0, 1) gives
            // 90 and (0, -1) gives -90 + 360 = 270.
            float degrees = std::atan2( z, x ) * RadiansToDegrees;
            if( degrees < 0.0f )
            {
                degrees += 360.0f;
            }
            return degrees;
        }

        Vector3 getForward( const Quaternion& q )
        {
            // The rotation of (0, 0, 1) by q, which is the third column of q's rotation matrix.
            // The identity quaternion gives (0, 0, 1).
            return Vector3{ 2.0f * ( q.x * q.z + q.w * q.y ), 2.0f * ( q.y * q.z - q.w * q.x ),
                            1.0f - 2.0f * ( q.x * q.x + q.y * q.y ), 0.0f };
        }

        void postPlayerEvent( const PlayerMovementContext& context, uint32_t type )
        {
            // Without an event system the event is dropped and movement continues unchanged.
            if( context.pEvents == nullptr )
            {
                return;
            }
            GameplayEventData event{};
            event.type = type;
            event.zOrder = 0xffffffffu;
            event.sourceEntityId = context.entity;
            event.targetEntityId = InvalidEntityId;
            // A full event box drops the event; movement goes on.
            sendGameplayEvent( context.pEvents, context.pConfigs, event, context.pEventSourceName );
        }

        bool probePlayer( float* pGround, float* pCeiling, const PlayerMovementState& state, const ChunkHandler* pVoxels )
        {
            // The player's own pass-through list is passed, so a prop its corners already touch
            // does not count as ground or ceiling. Its mesh is passed too, so mesh heights are
            // used where its columns are usable.
            return probeGroundHeight( pGround, pCeiling, state.position, &state.passThrough, pVoxels, state.pMesh,
                                      PlayerBodyHeight, getPlayerProbeRadius() );
        }
    }  // namespace

    void initializePlayerMovementState( PlayerMovementState* pState )
    {
        *pState = PlayerMovementState{};
        // The other fields keep their defaults. The gravity flag is set so that
        // applyPlayerVerticalMovement runs, and a speed modifier of 1 leaves attack movement
        // unscaled.
        pState->orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        pState->stateFlags = PlayerStateFlags_UpdateGravity;
        pState->attackMoveSpeedModifier = 1.0f;
        clearPassThroughVoxelList( &pState->passThrough );
    }

    GroundStepResult stepTowardsGroundHeight( Vector3* pPosition, Vector3* pVelocity, float* pAirTime, float ground,
                                              float dt, float gravity, float easeRate, float maximumFallSpeed )
    {
        // Either above the ground or rising means airborne. Velocity is updated before position,
        // and fall speed is capped at -maximumFallSpeed. For example, y = 5 above ground 4 with v
        // = 0, gravity 30 and dt = 1/30 gives v = -1 and y ≈ 4.967. The snap to the ground needs v
        // < 0, so a body that is rising below the ground is not moved up onto it.
        if( pPosition->y > ground || pVelocity->y > 0.0f )
        {
            *pAirTime += dt;
            pVelocity->y = std::fmax( pVelocity->y - gravity * dt, -maximumFallSpeed );
            pPosition->y += pVelocity->y * dt;
            if( pVelocity->y < 0.0f && pPosition->y < ground )
            {
                pPosition->y = ground;
            }
            return GroundStepResult_Airborne;
        }
        *pVelocity = Vector3{};
        if( pPosition->y < ground )
        {
            // Below the ground, the body closes the fraction min(easeRate × dt, 1) of the gap each
            // tick. It snaps onto the ground when that rate exceeds the gap that was left. For
            // example, easeRate 6 and dt 1/30 give a rate of 0.2: y = 3 under ground 4 becomes
            // 3.2. airTime keeps growing until the body comes to rest.
            const float rate = std::fmax( easeRate * dt, 0.0f );
            const float remaining = std::fabs( pPosition->y - ground );
            pPosition->y += ( ground - pPosition->y ) * std::fmin( rate, 1.0f );
            if( rate > remaining )
            {
                pPosition->y = ground;
            }
            return GroundStepResult_Eased;
        }
        *pAirTime = 0.0f;
        return GroundStepResult_Resting;
    }

    void applyPlayerVerticalMovement( PlayerMovementState* pState, float dt, const PlayerMovementContext& context )
    {
        if( ( pState->stateFlags & PlayerStateFlags_UpdateGravity ) == 0u )
        {
            return;
        }
        const PlayerSimulationTuning& tuning = g_playerSimulationTuning;
        // While the body is at or below the kill plane, health is set to zero on every tick unless
        // the player is flying.
        if( !pState->isFlying && pState->position.y <= tuning.killPlaneHeight && context.pAttributes != nullptr )
        {
            context.pAttributes->setAttribute( HealthAttributeNameId, 0.0f );
        }
        float ground = 0.0f;
        float ceiling = 0.0f;
        const bool probed = probePlayer( &ground, &ceiling, *pState, context.pVoxels );
        // Inside the voxel space a failed probe means the body is stuck, so nothing changes this
        // tick. Outside the space the probe fails too, but movement goes on: the ground becomes
        // -256 and the ceiling 1024, so the body keeps falling.
        if( !probed && isInWorld( pState->position ) )
        {
            return;  // stuck inside blocks: no vertical movement
        }
        // Ground that is not above 0 counts as no ground. The negated comparison also treats a NaN
        // ground this way.
        if( !probed || !( ground > 0.0f ) )
        {
            ground = -256.0f;
        }
        // A ceiling at or above the top of the island's box counts as open sky.
        if( !probed || ceiling >= context.pVoxels->boxMax.y )
        {
            ceiling = 1024.0f;
        }
        // targetPosition keeps the ground height under the body. isSteppingDown and
        // compareHeightToGroundTarget read it.
        if( pState->position.y != ground )
        {
            pState->targetPosition = pState->position;
            pState->targetPosition.y = ground;
        }
        // A flying player stays airborne without gravity only when fly mode is allowed and the
        // body is at least a third of a voxel above the ground. Otherwise flying ends, and gravity
        // applies on this same tick.
        if( pState->isFlying )
        {
            const bool allowed = ( context.sessionGameplaySettings & SessionGameplaySettingsMask_AllowFlyMode ) != 0u;
            if( allowed && !( pState->position.y < ground + 1.0f / 3.0f ) )
            {
                return;
            }
            pState->isFlying = false;
        }
        const GravityConfig& config = *context.pGravity;
        const float w = pState->fluidLevel;
        // Linear blend by fluid level w: w = 0 gives playerGravity, and w = 1 gives playerGravity
        // × fluidGravityFactor. With gravity 30, a factor of 0.5 and w = 0.5, the result is 22.5.
        // The fall speed cap blends towards fluidMaxFallVelocity the same way.
        float gravity = ( config.playerGravity * tuning.fluidGravityFactor - config.playerGravity ) * w +
                        config.playerGravity;
        float maximumFall = ( tuning.fluidMaxFallVelocity - config.playerMaxFallVelocity ) * w +
                            config.playerMaxFallVelocity;
        float scale = 1.0f;
        // A GravityScale attribute, when the player has one, scales both gravity and the fall
        // speed cap.
        if( context.pAttributes != nullptr && context.pAttributes->getAttribute( &scale, GravityScaleAttributeNameId ) )
        {
            gravity *= scale;
            maximumFall *= scale;
        }
        const GroundStepResult step = stepTowardsGroundHeight( &pState->position, &pState->velocity, &pState->airTime,
                                                               ground, dt, gravity, tuning.groundEaseUpRate,
                                                               maximumFall );
        // Easing up onto the ground shows InAir_Up. Flight shows InAir_Up or InAir_Down by
        // vertical speed. Coming to rest from either in-air action returns to Idle. An action
        // listed in keepsActionWhileFalling is never replaced here.
        uint8_t chosen = pState->currentAction;
        if( step == GroundStepResult_Eased )
        {
            chosen = PlayerAction_InAir_Up;
        }
        else if( step == GroundStepResult_Airborne )
        {
            // The head would pass the ceiling, so the feet are clamped to ceiling minus body
            // height and any upward speed is cancelled.
            if( pState->position.y >= ceiling - PlayerBodyHeight )
            {
                pState->position.y = ceiling - PlayerBodyHeight;
                if( pState->velocity.y > 0.0f )
                {
                    pState->velocity.y = 0.0f;
                }
            }
            // Dropping down a step of at most one voxel after walking off an edge keeps the
            // walking action instead of switching to a falling one.
            if( !isSteppingDown( *pState ) && !pState->isFlying )
            {
                chosen = pState->velocity.y > 0.0f ? PlayerAction_InAir_Up : PlayerAction_InAir_Down;
            }
        }
        else if( chosen == PlayerAction_InAir_Up || chosen == PlayerAction_InAir_Down )
        {
            chosen = PlayerAction_Idle;
        }
        if( !keepsActionWhileFalling( pState->currentAction ) )
        {
            pState->currentAction = chosen;
        }
    }

    bool isSteppingDown( const PlayerMovementState& state )
    {
        // True for a fall that is not a jump, is moving down, and drops at most one voxel from
        // where it started to the ground found below. fallStartHeight 10 over ground 9 gives true;
        // over ground 8.5 the drop is 1.5, so it gives false.
        return state.jumpCount == 0u && state.velocity.y < 0.0f &&
               state.fallStartHeight - state.targetPosition.y <= 1.0f;
    }

    bool isInAir( const PlayerMovementState& state, const ChunkHandler* pVoxels )
    {
        // The InAir_Down action or a position below 0 is enough to count as in the air. A body
        // stuck inside blocks counts as grounded. Otherwise the body is in the air when it is
        // above the ground, with one voxel of tolerance while stepping down.
        if( state.currentAction == PlayerAction_InAir_Down || state.position.y < 0.0f )
        {
            return true;
        }
        float ground = 0.0f;
        float ceiling = 0.0f;
        if( !probePlayer( &ground, &ceiling, state, pVoxels ) )
        {
            return false;
        }
        return state.position.y > ground + ( isSteppingDown( state ) ? 1.0f : 0.0f );
    }

    uint32_t compareHeightToGroundTarget( const PlayerMovementState& state )
    {
        // Returns 1 below the target ground, 2 above it, and 0 when equal or when a NaN makes both
        // comparisons false. character_movement_update treats 1 while flying as flying below the
        // ground.
        if( state.position.y < state.targetPosition.y )
        {
            return 1u;
        }
        return state.position.y > state.targetPosition.y ? 2u : 0u;
    }

    bool hasHeadroom( const PlayerMovementState& state, const ChunkHandler* pVoxels )
    {
        // Leap and rocket-jump actions never have headroom, and neither does a fall that has
        // lasted longer than headroomAirTimeLimit.
        if( isBetween( state.currentAction, PlayerAction_LeapStart, PlayerAction_RocketJumpUp ) )
        {
            return false;
        }
        if( state.currentAction == PlayerAction_InAir_Down &&
            state.airTime > g_playerSimulationTuning.headroomAirTimeLimit )
        {
            return false;
        }
        Vector3 corners[ ProbeCornerCount ];
        computeProbeCorners( corners, ProbeCornerCount, state.position, getPlayerProbeRadius() );
        for( const Vector3& corner : corners )
        {
            // Only the voxel two above each corner's voxel is tested for blocking. The index one
            // above serves only to detect the top of the world: for y = 1022.5 the voxel at 1023
            // has an index but the one at 1024 does not, so there is no headroom.
            const float base = std::floor( corner.y );
            const VoxelIndex first = encodeVoxelMortonIndex( corner.x, base + 1.0f, corner.z );
            const VoxelIndex second = encodeVoxelMortonIndex( corner.x, base + 2.0f, corner.z );
            if( first != InvalidVoxelIndex && second == InvalidVoxelIndex )
            {
                return false;  // the top of the world
            }
            if( second != InvalidVoxelIndex && isBlockingVoxel( second, pVoxels->getVoxel( second ), &state.passThrough ) )
            {
                return false;
            }
        }
        return true;
    }

    float getAirSpeedModifier( const PlayerMovementState& state, const ChunkHandler* pVoxels,
                               const GravityConfig& gravity )
    {
        if( state.isFlying )
        {
            // Flying always moves at 2.5 times the speed. In the air, leap actions use their own
            // modifier, and on the ground the speed is not changed.
            return 2.5f;
        }
        if( isInAir( state, pVoxels ) )
        {
            return isBetween( state.currentAction, PlayerAction_LeapStart, PlayerAction_LeapEnd )
                       ? gravity.playerInAirSpeedModLeap
                       : gravity.playerInAirSpeedMod;
        }
        return 1.0f;
    }

    Vector3 computeMoveVelocity( PlayerMovementState* pState, const PlayerMovementInput& input,
                                 const PlayerMovementContext& context, float speed )
    {
        const PlayerSimulationTuning& tuning = g_playerSimulationTuning;
        Vector3 rows[ 3 ];
        computeRotationRows( rows, input.cameraOrientation );
        Vector3 right = rows[ 0 ];
        Vector3 up = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
        Vector3 forward = rows[ 2 ];
        // For walking or restricted flying, the camera's forward is reduced to a yaw. Forward
        // becomes (sin yaw, 0, cos yaw) and right becomes (cos yaw, 0, -sin yaw). A camera looking
        // along +z gives yaw 0, so forward is (0, 0, 1) and right is (1, 0, 0).
        if( !pState->isFlying || pState->enableRestrictedFlyMode )
        {
            // Turned about the vertical only, so that input never lifts a walking player.
            const float yaw = yawFromDirection( Vector3{ forward.x, 0.0f, forward.z, 0.0f }, 0.0f );
            forward = Vector3{ std::sin( yaw ), 0.0f, std::cos( yaw ), 0.0f };
            right = Vector3{ std::cos( yaw ), 0.0f, -std::sin( yaw ), 0.0f };
        }
        const bool onGround = !isInAir( *pState, context.pVoxels );
        const bool inAirAction =
            pState->currentAction == PlayerAction_InAir_Up || pState->currentAction == PlayerAction_InAir_Down;
        const bool flyAllowed = ( context.sessionGameplaySettings & SessionGameplaySettingsMask_AllowFlyMode ) != 0u;
        // A jump from the ground needs headroom, ground under the corners and no upward speed.
        // Meeting those conditions also resets jumpCount, so landing restores the air jumps.
        const bool canJump = hasHeadroom( *pState, context.pVoxels ) && onGround && pState->velocity.y <= 0.0f;
        if( pState->jumpCount > 0u && canJump && !pState->isFlying )
        {
            pState->jumpCount = 0u;
        }
        const GravityConfig& gravity = *context.pGravity;
        // sqrt(2 g h) is the launch speed that rises exactly h under gravity g: g = 30 and h = 1.5
        // give sqrt(90) ≈ 9.49. Plain playerGravity is used here, without the fluid blend or the
        // GravityScale attribute.
        const float launch = std::sqrt( 2.0f * gravity.playerGravity * gravity.playerJumpHeight );
        // An air jump needs an earlier jump, no ground, an in-air action, a jump left under
        // maxJumps, and vertical speed still above airJumpVerticalSpeedLimit × launch.
        const bool canAirJump = pState->jumpCount > 0u && !onGround && inAirAction &&
                                pState->jumpCount < pState->maxJumps &&
                                pState->velocity.y > tuning.airJumpVerticalSpeedLimit * launch;
        const float mx = input.moveVector.x;
        const float my = input.moveVector.y;
        const bool newJump =
            ( input.buttonsPressed & GameInputId_Jump ) != 0u && ( input.previousButtonsPressed & GameInputId_Jump ) == 0u;
        if( newJump )
        {
            uint32_t counted = 0u;
            if( canJump || canAirJump )
            {
                pState->velocity.y = launch;
                if( !isNegligible( mx ) || !isNegligible( my ) )
                {
                    // The horizontal impulse is stored in the state's velocity, and the returned
                    // velocity adds its x and z on later ticks.
                    pState->velocity = add( pState->velocity, scaled( add( scaled( right, mx ), scaled( forward, my ) ),
                                                                      tuning.jumpImpulseFactor ) );
                }
                pState->currentAction = PlayerAction_InAir_Up;
                postPlayerEvent( context, canJump ? JumpGameplayEventType : AirJumpGameplayEventType );
                ++pState->jumpCount;
                // Jumps count towards the fly toggle only while fly mode is allowed. A press that
                // cannot jump still counts in that case.
                counted = flyAllowed ? pState->jumpCount : 0u;
            }
            else if( flyAllowed )
            {
                ++pState->jumpCount;
                counted = pState->jumpCount;
            }
            // The first counted press, or any press after the deadline, opens a new window. A
            // second counted press inside the window toggles flying. With a window of 10 ticks, a
            // press at tick 100 sets the deadline to 110, so a second press at 105 toggles and one
            // at 112 opens a new window up to 122. The toggle clears velocity, jumpCount and the
            // deadline.
            if( counted < 2u || input.simulationTimeIndex > pState->flyToggleDeadline )
            {
                pState->flyToggleDeadline = input.simulationTimeIndex + tuning.flyToggleWindowTicks;
            }
            else
            {
                pState->isFlying = !pState->isFlying;
                const uint8_t action = pState->isFlying ? PlayerAction_FlyIdle : PlayerAction_InAir_Down;
                pState->currentAction = action;
                pState->moveAction = action;
                pState->velocity = Vector3{};
                pState->jumpCount = 0u;
                pState->flyToggleDeadline = 0u;
            }
        }
        float vertical = 0.0f;
        if( pState->isFlying )
        {
            // FlyUp minus FlyDown gives -1, 0 or 1, and pressing both cancels out.
            vertical = ( ( input.buttonsPressed & GameInputId_FlyUp ) != 0u ? 1.0f : 0.0f ) -
                       ( ( input.buttonsPressed & GameInputId_FlyDown ) != 0u ? 1.0f : 0.0f );
        }
        Vector3 velocity = scaled( add( add( scaled( right, mx ), scaled( up, vertical ) ), scaled( forward, my ) ), speed );
        velocity.x += pState->velocity.x;
        velocity.z += pState->velocity.z;
        return velocity;
    }

    uint32_t character_movement_update( PlayerMovementState* pState, const PlayerMovementInput& input,
                                        const PlayerMovementContext& context, bool attack )
    {
        const PlayerSimulationTuning& tuning = g_playerSimulationTuning;
        float modifier = getAirSpeedModifier( *pState, context.pVoxels, *context.pGravity );
        if( pState->isFlying && compareHeightToGroundTarget( *pState ) == 1u )
        {
            modifier *= tuning.flyBelowGroundSpeedFactor;
        }
        if( attack && pState->hasRunningAttack )
        {
            modifier *= pState->attackMoveSpeedModifier;
        }
        // Fluid blends speed from 1 to fluidSpeedFactor by fluid level, so a factor of 0.5 at full
        // submersion halves it. The air, fly-below-ground and running-attack modifiers then
        // multiply in.
        const float speed = ( ( tuning.fluidSpeedFactor - 1.0f ) * pState->fluidLevel + 1.0f ) * modifier *
                            pState->movementSpeed;
        const Vector3 velocity = computeMoveVelocity( pState, input, context, speed );
        pState->moveAction = pState->isFlying ? PlayerAction_FlyIdle : PlayerAction_Idle;
        const float speedLength =
            std::sqrt( velocity.x * velocity.x + velocity.y * velocity.y + velocity.z * velocity.z );
        const bool hardLock = input.hasFocusData && input.focusTargetLockMode == FocusTargetLockMode_Hard;
        // The negated comparison also treats a NaN speed as too slow. A flying player that stops
        // has its orientation levelled to a yaw only.
        if( !( speedLength >= tuning.minimumMoveSpeed ) )
        {
            if( pState->isFlying )
            {
                Quaternion level{};
                if( makeYawRotationFromDirection( level, getForward( pState->orientation ) ) )
                {
                    pState->orientation = level;
                }
            }
            return 1u;
        }

        CharacterMoveOptions options{};
        // On foot there is no drop limit and falling is allowed. Allies are always passed, and
        // other entities only without a hard target lock. Head casts run only while flying.
        // Stepping up is allowed while flying or while within one voxel of the fall's start
        // height.
        options.maximumDrop = -1.0f;
        options.minimumGroundHeight = -1.0f;
        options.allowFall = true;
        options.passAllies = true;
        options.passOthers = !hardLock;
        options.skipHeadCasts = !pState->isFlying;
        options.allowStepUp = pState->isFlying || pState->fallStartHeight + 1.0f > pState->position.y;
        options.minimumSlideAngle = pState->isFlying ? 0.0f : 10.0f;
        const CharacterMoveWorld world{ context.pVoxels, context.pFluid, context.pCollision, context.pConfigs,
                                        pState->pMesh };
        // The displacement per tick is velocity / 30. The drop base is the current height, and the
        // collider offset is zero.
        const CharacterMoveRequest request{ pState->position, scaled( velocity, 1.0f / TicksPerSecond ),
                                            getPlayerProbeRadius(), PlayerBodyHeight, pState->position.y, Vector3{},
                                            context.entity };
        // The move goes into a copy, and the state's position is committed only at the end, after
        // the action choice has compared the new position with the old one.
        Vector3 moved = pState->position;
        const CharacterMoveResult result = moveCharacterWithCollision( &moved, &pState->velocity, nullptr, options,
                                                                       &pState->passThrough, world, request );
        if( result != CharacterMoveResult_Moved && result != CharacterMoveResult_Slid )
        {
            return 1u;
        }
        const uint8_t action = pState->currentAction;
        const bool inAir = isInAir( *pState, context.pVoxels );
        // When keep is true, only moveAction is updated and currentAction stays. That holds while
        // flying and attacking, or on foot during a leap or rocket-jump action other than LeapEnd,
        // while attacking, or while in the air. isInAir here still sees the position from before
        // the move.
        const bool keep = pState->isFlying ? attack
                                           : ( ( isBetween( action, PlayerAction_LeapStart, PlayerAction_RocketJumpUp ) &&
                                                 action != PlayerAction_LeapEnd ) ||
                                               attack || inAir );
        const bool noTurn =
            attack || ( !pState->isFlying && ( isBetween( action, PlayerAction_LeapStart, PlayerAction_LeapDown ) || inAir ) );
        const Vector3 horizontal{ velocity.x, 0.0f, velocity.z, 0.0f };
        if( !noTurn )
        {
            Vector3 target{};
            // With a hard lock or the first-person camera, the player faces the focus target when
            // its transform is found. The direction is target minus position.
            if( ( hardLock || input.firstPersonCameraActive ) && context.pPositions != nullptr &&
                context.pPositions->getEntityTransform( &target, nullptr, input.focusTargetId,
                                                        input.focusTargetTimeIndex ) )
            {
                Quaternion facing{};
                if( makeYawRotationFromDirection( facing, add( target, scaled( pState->position, -1.0f ) ) ) )
                {
                    pState->orientation = facing;
                }
            }
            else if( !pState->isFlying || pState->enableRestrictedFlyMode || result == CharacterMoveResult_Slid )
            {
                Quaternion facing{};
                if( makeYawRotationFromDirection( facing, horizontal ) )
                {
                    pState->orientation = facing;
                }
            }
            else
            {
                Quaternion facing{};
                const float length = speedLength > 0.0f ? 1.0f / speedLength : 0.0f;
                if( makeRotationFromDirection( facing, scaled( velocity, length ) ) )
                {
                    pState->orientation = facing;
                }
            }
        }
        uint8_t chosen = PlayerAction_Idle;
        if( pState->isFlying )
        {
            // The vertical rate in voxels per second comes from this tick's change of y, times 30.
            const float rate = ( moved.y - pState->position.y ) * TicksPerSecond;
            // FlyForward needs a plain move, not a slide, with horizontal input. Otherwise the
            // vertical rate chooses between up, down and idle.
            if( result == CharacterMoveResult_Moved && !( isNegligible( horizontal.x ) && isNegligible( horizontal.z ) ) )
            {
                chosen = PlayerAction_FlyForward;
            }
            else if( rate > tuning.flyVerticalActionThreshold )
            {
                chosen = PlayerAction_FlyUp;
            }
            else if( rate < -tuning.flyVerticalActionThreshold )
            {
                chosen = PlayerAction_FlyDown;
            }
            else
            {
                chosen = PlayerAction_FlyIdle;
            }
        }
        else
        {
            const Vector3 facing = getForward( pState->orientation );
            // The difference between the facing heading and the heading of the actual move is
            // taken without wrap-around. Facing +z (90) while moving along +x (0) gives 90. With a
            // half-width of 30, the bands are sideways (60 to 120 and 240 to 300) and back (120 to
            // 240), and anything else is front. 350 against 10 gives 340, which falls in no band
            // and so counts as front. Left and right are chosen from the sign of the input's x,
            // not from the difference.
            const float difference = std::fabs( headingDegrees( facing.x, facing.z ) -
                                                headingDegrees( moved.x - pState->position.x, moved.z - pState->position.z ) );
            const float side = tuning.sideSectorHalfWidthDegrees;
            if( ( difference > 90.0f - side && difference < 90.0f + side ) ||
                ( difference > 270.0f - side && difference < 270.0f + side ) )
            {
                chosen = input.moveVector.x > 0.0f ? PlayerAction_Move_Right : PlayerAction_Move_Left;
            }
            else if( difference >= 90.0f + side && difference <= 270.0f - side )
            {
                chosen = PlayerAction_Move_Back;
            }
            else
            {
                chosen = PlayerAction_Move_Front;
            }
        }
        pState->moveAction = chosen;
        if( !keep )
        {
            pState->currentAction = chosen;
        }
        // The position is committed only here, after both the action choice and the orientation
        // have used the old position.
        pState->position = moved;
        return 2u;
    }

    float applyFallDamage( PlayerMovementState* pState, const PlayerMovementContext& context )
    {
        const bool inAir = isInAir( *pState, context.pVoxels );
        // Damage is taken on landing: while the fall lasts its start stays where it began.
        if( inAir && !pState->isFlying )
        {
            return 0.0f;
        }
        const float previous = pState->fallStartHeight;
        // Once the body is grounded or flying, the fall start is reset to the current height. A
        // flying body in the air takes no damage.
        pState->fallStartHeight = pState->position.y;
        if( inAir )
        {
            return 0.0f;
        }
        const float drop = previous - pState->position.y;
        // No damage is taken below the safety height, where the location data disables fall
        // damage, without attributes, or when fully submerged. The negated comparison also rejects
        // a NaN drop.
        if( !( drop >= context.pGravity->playerFallDamageHeightSafety ) ||
            ( context.hasLocationData && !context.providesFallDamage ) || context.pAttributes == nullptr ||
            pState->fluidLevel >= 1.0f )
        {
            return 0.0f;
        }
        float health = 0.0f;
        float factor = 0.0f;
        float maximum = 0.0f;
        PlayerMovementAttributes* pAttributes = context.pAttributes;
        if( !pAttributes->getAttribute( &health, HealthAttributeNameId ) ||
            !pAttributes->getAttribute( &factor, FallDamageAttributeNameId ) ||
            !pAttributes->getLinkedMaximum( &maximum, HealthAttributeNameId ) )
        {
            return 0.0f;
        }
        const PlayerSimulationTuning& tuning = g_playerSimulationTuning;
        // Damage is min(factor × fallDamageFactor × drop / 100, cap), a fraction of maximum
        // health. With factor 1, fallDamageFactor 2, a drop of 10 and a cap of 0.5: 0.2 × a
        // maximum of 100 gives 20.
        const float damage = std::fmin( factor * tuning.fallDamageFactor * drop * 0.01f, tuning.fallDamageCap ) * maximum;
        pAttributes->setAttribute( HealthAttributeNameId, health - damage );
        postPlayerEvent( context, FallDamageGameplayEventType );
        return damage;
    }

    bool isBelowKillPlane( const PlayerMovementState& state )
    {
        return !state.isFlying && state.position.y <= g_playerSimulationTuning.killPlaneHeight;
    }

    float yawFromDirection( const Vector3& d, float fallback )
    {
        // Example: (0, 0, 1) gives yaw 0 and (1, 0, 0) gives pi/2, matching forward = (sin yaw, 0,
        // cos yaw) in computeMoveVelocity. A zero vector returns the fallback.
        if( isZero( d ) )
        {
            return fallback;
        }
        // pi/2 - atan2(z, x), both wrapped into [0, 2 pi).
        return wrapAngle( HalfPi - wrapAngle( std::atan2( d.z, d.x ) ) );
    }

    float sampleFluidLevel( const VoxelFluid* pFluid, const Vector3& position )
    {
        if( pFluid == nullptr || !std::isfinite( position.x ) || !std::isfinite( position.y ) ||
            !std::isfinite( position.z ) || !( position.x >= 0.0f ) || !( position.z >= 0.0f ) )
        {
            return 0.0f;
        }
        // Truncation equals floor here, because negative x and z were refused above.
        const uint32_t x = uint32_t( position.x );
        const uint32_t z = uint32_t( position.z );
        if( x >= pFluid->size.width || z >= pFluid->size.depth )
        {
            return 0.0f;
        }
        // -1 marks a height outside the fluid grid. Cell values above 0 are read as a fill out of
        // 127.
        const auto cellAt = [ & ]( float y ) -> int32_t {
            if( !( y >= 0.0f ) || y >= float( pFluid->size.height ) )
            {
                return -1;
            }
            return pFluid->pCells[ pFluid->getCellOffset( x, uint32_t( y ), z ) ];
        };
        const float feet = std::floor( position.y );
        float start = feet;
        float solidPart = 0.0f;
        const int32_t feetCell = cellAt( feet );
        // Feet standing in a voxel that cannot hold fluid start the scan one voxel up. The part of
        // the feet voxel above the feet is kept aside.
        if( feetCell >= 0 && !isFluidCapable( uint8_t( feetCell ) ) )
        {
            start = feet + 1.0f;
            solidPart = feet + 1.0f - position.y;
        }
        float level = 0.0f;
        const float head = position.y + PlayerBodyHeight;
        // Each voxel layer from the start up to the head adds fill × the part of the layer the
        // body overlaps × 0.5. A full cell (127) overlapped for a whole voxel adds 0.5. The sum is
        // clamped to 0..1.
        for( float t = start; t < std::ceil( head ); t += 1.0f )
        {
            const int32_t cell = cellAt( t );
            if( cell <= 0 || !isFluidCapable( uint8_t( cell ) ) )
            {
                continue;
            }
            level += ( float( cell ) / 127.0f ) * ( std::fmin( t + 1.0f, head ) - std::fmax( t, position.y ) ) * 0.5f;
            if( solidPart > 0.0f )
            {
                level += solidPart * 0.5f;  // the block at the feet counts as covered once fluid stands on it
                solidPart = 0.0f;
            }
        }
        return std::fmin( std::fmax( level, 0.0f ), 1.0f );
    }
}  // namespace quor
