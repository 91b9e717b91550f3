/*
 * Moves an enemy along scripted paths as behavior-tree leaf functions: a ballistic jump in
 * start-up, flight and landing phases, a gravity-driven jump up with its precondition check,
 * circling a target and closing onto that circle, a dive to a point near the target, a plain fall
 * and a fall onto the target, and a three-phase teleport. The execute functions are called once
 * per tick with the enemy's host context and a parameter record. They keep their progress in the
 * enemy's control state (actionRunning, actionPhase, the action timer and each action's substate)
 * and answer Running until they finish. Most of them push an action-stack entry naming their End
 * function when they start; that End function restores the socket flags, removes the entry and
 * clears what the action set. Motion wraps the enemy scope with the position, orientation, target,
 * random and stack helpers they share, and installEnemyMotionNodeFunctions writes every function
 * into a BTFunctionTable by its enum value.
 */
#include "enemy_behavior/sources/global/enemy_motion_node_functions.h"
#include "enemy_behavior/sources/global/enemy_node_access.h"

#include "enemy_behavior/sources/global/enemy_action_node_functions.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "enemy_behavior/sources/global/enemy_geometry.h"
#include "enemy_behavior/sources/global/enemy_motion_params.h"
#include "enemy_behavior/sources/global/enemy_movement.h"
#include "enemy_behavior/sources/global/enemy_node_functions.h"

#include "base/sources/global/random.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "character_movement/sources/global/character_mover.h"
#include "character_movement/sources/global/movement_math.h"
#include "math/sources/global/rotation.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    using namespace movementmath;

    namespace
    {
        // The dive curve's denominator k - 4k|p - 0.5| - 1 stays below 0 only for slopes within (-1, 1): at 1 and
        // beyond it reaches 0 (a division by zero, then steps past the end point or backwards).
        constexpr float DiveSlopeLimit = 0.999f;
        // The cap min() puts on that denominator, so rounding near the slope limit still leaves it
        // strictly negative and the quotient finite.
        constexpr float DiveDenominatorLimit = -1e-6f;
        constexpr float TiltRiseShare = 0.3f;            // of the rise, over which the tilt builds up
        constexpr float SideJumpSpread = 0.52359873f;    // 30 degrees
        constexpr float SideJumpMinimum = 0.7853982f;    // 45 degrees
        // The side jump and the landing check look for the ground from this much above the higher
        // of the two heights involved.
        constexpr float GroundProbeRaise = 0.5f;
        // Bounds for the landing's x, z and ground height: a jump whose landing falls outside [0,
        // 1023] on any of them does not start.
        constexpr float IslandLimit = 1023.0f;
        // Gravity for jumpUp when the services carry no gravity configuration.
        constexpr float DefaultEnemyGravity = 40.0f;
        constexpr float CircleArrivalTolerance = 0.1f;   // on the circle: |s - r^2| below it
        // Compared with the squared distance, so the fall ends within about 0.316 units of the
        // target.
        constexpr float FallOntoTargetReach = 0.1f;      // squared distance
        // Scales the tick's angular step into the share of the height gap the circle closes in
        // that tick.
        constexpr float CircleHeightRate = 4.0f;
        constexpr Quaternion IdentityRotation{ 0.0f, 0.0f, 0.0f, 1.0f };

        using enemy_geometry::forwardOf;
        using enemy_geometry::horizontal;
        using enemy_geometry::sub;

        float clamp01( float value ) { return std::clamp( value, 0.0f, 1.0f ); }

        // The facing about the up axis towards the direction; the fallback when it has no horizontal part.
        Quaternion facingAlong( const Vector3& direction, const Quaternion& fallback )
        {
            Quaternion rotation = fallback;
            makeYawRotationFromDirection( rotation, direction );
            return rotation;
        }

        // The orientation with the forward axis and +y as up hint; the fallback when the axis has no horizontal part.
        Quaternion orientationFromForward( const Vector3& forward, const Quaternion& fallback )
        {
            // Both horizontal parts negligible means a straight up or down axis, for which the yaw
            // is undefined.
            if( isNegligible( forward.x ) && isNegligible( forward.z ) )
            {
                return fallback;
            }
            Matrix33 matrix{};
            createOrientationFromForwardAndUp( matrix, normalized( forward ), Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } );
            Quaternion rotation{};
            createQuaternionFromMatrix( rotation, matrix );
            return rotation;
        }

        // The enemy of a call, with what the functions of this file add.
        struct Motion : EnemyNodeScope
        {
            using EnemyNodeScope::EnemyNodeScope;

            void setPosition( const Vector3& position ) { setEnemyPosition( pEnemy, position ); }
            Quaternion orientation() const { return getEnemyOrientation( pEnemy ); }
            void setOrientation( const Quaternion& orientation ) { setEnemyOrientation( pEnemy, orientation ); }
            // Pushes an action-stack entry keyed by the End function's enum value and the
            // parameter, handing over the current socket flags.
            void push( EnemyBtFunctions endFunction, const void* pParameter )
            {
                EnemyActionStack::push( &data, uint32_t( endFunction ), pParameter, pEnemy->socketFlags );
            }
            // The matching pop: the same End function and parameter identify the entry, and the
            // socket flags are passed by address for the restore.
            void restoreAndRemove( EnemyBtFunctions endFunction, const void* pParameter )
            {
                EnemyActionStack::restoreAndRemove( &data, &pEnemy->socketFlags, uint32_t( endFunction ), pParameter );
            }

            // The target's position (and orientation, the identity when it has none) from the position provider.
            bool target( Vector3* pPosition, Quaternion* pOrientation = nullptr ) const
            {
                const EntityId id = pEnemy->socketTargetEntityId;
                // No target id or no position provider: false, and the outputs stay untouched.
                if( id == InvalidEntityId || positions() == nullptr )
                {
                    return false;
                }
                // Starts as the identity, so the caller sees the identity whenever the provider
                // leaves the rotation unwritten.
                Quaternion rotation = IdentityRotation;
                if( !positions()->getEntityTransform( pPosition, &rotation, id, CurrentTransformKey ) )
                {
                    return false;
                }
                if( pOrientation != nullptr )
                {
                    *pOrientation = rotation;
                }
                return true;
            }

            // A uniform number in [0, 1) from the Mersenne Twister (its top 24 bits: never 1), and its raw output.
            float uniform() { return float( twist() >> 8 ) * ( 1.0f / 16777216.0f ); }
            // Without services or a random source the result is 0, so uniform() returns 0 and the
            // side jump's coin (the low bit) always gives -1.
            uint32_t twist()
            {
                return services() != nullptr && services()->pRandom != nullptr ? services()->pRandom->nextUint32() : 0u;
            }
            // A uniform draw from the services' pMwc source through drawEnemyUniform, which is
            // handed null when there are no services; the ballistic jump's range and side spread
            // use it.
            float uniformMwc() { return drawEnemyUniform( services() != nullptr ? services()->pMwc : nullptr ); }

            // The movement helpers need the island's update and voxels.
            bool canMove() const
            {
                // Checked before avoidance, each flight tick, the jump-up path test and teleport
                // probing; without it those steps are skipped or fail.
                return context.pUpdate != nullptr && services() != nullptr && services()->pVoxels != nullptr;
            }
        };

        // The host of an End function whose record is of its type, with the action's entry restored and removed;
        // null (the call answers Failed) for another context or record.
        template< typename Record >
        EnemyBTHostContext* endAction( BTContextBase* pContext, BTNodeParamBase* pParameter, EnemyBtFunctions end )
        {
            // Host and record type are checked before the stack is touched, so a call with the
            // wrong context or record leaves the stack and flags as they were.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr || enemyRecordOf< Record >( pParameter ) == nullptr )
            {
                return nullptr;
            }
            Motion( *pHost ).restoreAndRemove( end, pParameter );
            return pHost;
        }

        // ---- ballistic jump

        float midPointOf( const EnemyBallisticJumpParam& param )
        {
            // Content keeps it within 0.001..0.999; a record from code is held there too (the parabola divides by it
            // and by its complement).
            return std::isfinite( param.relativeMidPoint ) ? std::clamp( param.relativeMidPoint, 0.001f, 0.999f ) : 0.6f;
        }

        bool tilts( const EnemyBallisticJumpParam& param )
        {
            return ( param.flags & EnemyBallisticJumpParamFlags_SnapToAndTiltAgainstTarget ) != 0u;
        }

        CharacterMoveOptions jumpMoveOptions( const Motion& motion, const EnemyBallisticJumpParam& param )
        {
            // The parabola decides the height: no drop limit; entities block only when the jump asks for it.
            CharacterMoveOptions options = getEnemyFlyMoveOptions( motion.config, motion.data );
            options.maximumDrop = -1.0f;
            options.minimumGroundHeight = -1.0f;
            options.allowFall = true;
            // With CancelOnEntityCollision the mover stops at allies and others alike; flightStep
            // then sees a blocked move and drops the horizontal speed.
            const bool collides = ( param.flags & EnemyBallisticJumpParamFlags_CancelOnEntityCollision ) != 0u;
            options.passAllies = !collides;
            options.passOthers = !collides;
            return options;
        }

        // Registered as the jump's End function and also called directly by executeBallisticJump
        // on landing or failure; it answers Success whenever context and record fit, and the
        // failure paths ignore that answer.
        BTNodeState endBallisticJump( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyBallisticJumpParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Motion motion( *pHost );
            EnemyControlState& data = motion.data;
            // Flags come back first; the orientation and state below are then set on top of them.
            motion.restoreAndRemove( EnemyBtFunctions::EndBallisticJump, pParameter );
            // The start orientation is taken when the start-up ends (at the start for a side jump): a jump cut short
            // before keeps the orientation it has instead of snapping to the cleared one.
            const bool captured = data.actionPhase >= 1u || pParam->target == BallisticJumpTarget_DodgeTarget;
            if( tilts( *pParam ) && captured )
            {
                motion.setOrientation( data.jump.startOrientation );
            }
            // Everything the jump set is cleared, with actionPhase 0 and an empty jump state, so
            // the next execute starts a new jump.
            data.lookAtTarget = LookAtTarget_SelectedTarget;
            data.diveNear = false;
            data.actionRunning = false;
            data.actionPhase = 0u;
            data.jump = EnemyNoBallisticJump;
            return BTNodeState_Success;
        }

        // The jump's start: false (no entry pushed, the state cleared) when it finds no valid jump.
        bool startBallisticJump( Motion& motion, const EnemyBallisticJumpParam& param )
        {
            EnemyControlState& data = motion.data;
            EnemyServerControlComponent* pEnemy = motion.pEnemy;
            // Cleared first, so every false return below leaves data.jump empty.
            data.jump = EnemyNoBallisticJump;
            // Written with ! so NaN fails too; the time later divides the length into the
            // horizontal speed.
            if( !( param.time > 0.0f ) || !std::isfinite( param.time ) )
            {
                return false;  // a flight of no time has no speed
            }
            const Vector3 p = motion.position();
            Vector3 offset{};
            float length = 0.0f;
            float apex = 0.0f;
            bool sideJump = false;
            switch( param.target )
            {
            case BallisticJumpTarget_MovementTarget:
            {
                offset = sub( pEnemy->socketTargetPosition, p );
                // r is drawn uniformly between the range's min and max and used as a squared
                // distance: min 16, max 64 and a draw of 0.5 give r = 40, a reach of about 6.32.
                const float r = param.rangeToTarget.min +
                                ( param.rangeToTarget.max - param.rangeToTarget.min ) * motion.uniformMwc();
                // The jump covers the horizontal distance to the target, at most that reach: a
                // target 10 away gives 6.32, one 3 away gives 3.
                length = std::min( length3( horizontal( offset ) ), std::sqrt( std::max( 0.0f, r ) ) );
                apex = p.y + param.targetHeight;
                break;
            }
            case BallisticJumpTarget_DodgeTarget:
            {
                const Vector3 centre = pEnemy->socketTargetPosition;
                Vector3 away = sub( p, centre );
                if( isZero( away ) )
                {
                    away = forwardOf( motion.orientation() );
                }
                // a is the direction away from the centre in [0, 2π), measured from +x towards +z.
                float a = std::atan2( away.z, away.x );
                if( a < 0.0f )
                {
                    a += TwoPi;
                }
                // c is the same direction measured from +z, wrapped into [0, 2π).
                float c = HalfPi - a;
                if( c < 0.0f )
                {
                    c += TwoPi;
                }
                // A random side, +1 or -1, from the low bit of the twister.
                const float s = ( motion.twist() & 1u ) != 0u ? 1.0f : -1.0f;
                const float u = motion.uniformMwc();
                // l works out to a - s * (45° to 75°): the side point lies on the circle around
                // the centre, turned 45 to 75 degrees from the enemy's own bearing. Enemy due +x
                // (a = 0), s = +1, u = 0: l = π/2 - (π/4 + π/2) = -π/4.
                const float l = HalfPi - ( ( u * SideJumpSpread + SideJumpMinimum ) * s + c );
                // The circle's radius is the square root of the range's max, read like the
                // movement target's range as a squared distance.
                length = std::sqrt( std::max( 0.0f, param.rangeToTarget.max ) );
                Vector3 side{ centre.x + std::cos( l ) * length, 0.0f, centre.z + std::sin( l ) * length, 0.0f };
                float height = 0.0f;
                // The side point takes the ground height there, probed from above the higher of
                // the enemy and the centre; no ground means no jump.
                if( !motion.ground( Vector3{ side.x, std::max( p.y, centre.y ) + GroundProbeRaise, side.z, 0.0f },
                                    &height ) )
                {
                    return false;
                }
                side.y = height;
                offset = sub( side, p );
                apex = p.y + param.targetHeight;
                // Facing the centre throughout: start and target orientation are the same, and
                // takeOff leaves them alone for a side jump.
                const Quaternion facing = facingAlong( sub( centre, p ), motion.orientation() );
                data.jump.startOrientation = facing;
                data.jump.targetOrientation = facing;
                sideJump = true;
                break;
            }
            case BallisticJumpTarget_NearestPlayer:
            case BallisticJumpTarget_FurthestPlayer:
            {
                const bool castRay = ( param.flags & EnemyBallisticJumpParamFlags_CastRay ) != 0u;
                const EntityId target =
                    findEnemyTargetEntity( &motion.context, p, param.rangeToTarget.min, param.rangeToTarget.max, false,
                                           castRay, TargetType_Foes_Player,
                                           param.target == BallisticJumpTarget_FurthestPlayer );
                Vector3 t{};
                if( !motion.entityPosition( target, &t ) )
                {
                    data.jump = EnemyNoBallisticJump;
                    return false;
                }
                offset = sub( t, p );
                apex = std::max( p.y, t.y ) + param.targetHeight;
                length = length3( horizontal( offset ) );
                // The found player becomes the target entity here, before the checks below, so it
                // stays set when they reject the jump.
                pEnemy->socketTargetEntityId = target;
                break;
            }
            default:
                return false;
            }
            // The full vertical gap must be within maxRangeToTargetY; the ! form also rejects a
            // NaN length.
            if( std::fabs( offset.y ) > param.maxRangeToTargetY || !( length > EnemyMinimumJumpLength ) )
            {
                data.jump = EnemyNoBallisticJump;
                return false;
            }
            Vector3 avoidance{};
            if( motion.canMove() )
            {
                avoidance = EnemyServerControlComponent::computeAvoidanceVector( motion.moveContext() );
            }
            // The avoidance vector bends the unit horizontal direction; the sum is flattened and
            // normalized again, and a sum that cancels to zero leaves no direction to jump.
            const Vector3 j = normalized( horizontal( add( normalized( horizontal( offset ) ), avoidance ) ) );
            if( isZero( j ) )
            {
                data.jump = EnemyNoBallisticJump;
                return false;
            }
            const float angle = std::atan2( j.z, j.x );
            // h is j rebuilt from its angle, a unit horizontal vector used for the velocity.
            const Vector3 h{ std::cos( angle ), 0.0f, std::sin( angle ), 0.0f };
            Vector3 landing = add( p, scaled( j, length ) );
            // The ground there, looked for from the higher of the enemy and the point it aims at.
            float ground = 0.0f;
            const float from = std::max( p.y, p.y + offset.y ) + GroundProbeRaise;
            // The ! comparisons reject NaN as well as values outside the island's [0, 1023] box.
            if( !motion.ground( Vector3{ landing.x, from, landing.z, 0.0f }, &ground ) || !( landing.x >= 0.0f ) ||
                !( landing.x <= IslandLimit ) || !( ground >= 0.0f ) || !( ground <= IslandLimit ) ||
                !( landing.z >= 0.0f ) || !( landing.z <= IslandLimit ) )
            {
                data.jump = EnemyNoBallisticJump;
                return false;
            }
            landing.y = ground;
            // The landing becomes the movement target, which the look-at mode set below refers to.
            pEnemy->socketTargetPosition = landing;
            // Constant horizontal speed over the flight: length 6 in time 0.5 gives 12 per second;
            // the height comes from the parabola each tick instead.
            data.jump.velocity = scaled( h, length / param.time );
            data.jump.startHeight = p.y;
            data.jump.apexHeight = apex;
            if( sideJump )
            {
                data.diveNear = true;
            }

            // Pushed only after every check passed, so a refused jump leaves the stack unchanged.
            motion.push( EnemyBtFunctions::EndBallisticJump, &param );
            data.lookAtTarget = LookAtTarget_MovementTarget;
            // During the start-up the enemy neither walks nor gets gravity; it may turn smoothly.
            motion.setFlag( EnemyFlags_AllowedToMove, false );
            motion.setFlag( EnemyFlags_UpdateGravity, false );
            motion.setFlag( EnemyFlags_AllowedToTurn, true );
            motion.setFlag( EnemyFlags_SmoothTurning, true );
            pEnemy->socketServerOutput = ServerOutput_BallisticJump_StartUp;
            // The start-up counts down on the action timer; executeBallisticJump takes off when it
            // reaches zero.
            motion.actionTimer() = param.animationTimeBeforeJump;
            data.actionPhase = 0u;
            data.actionRunning = true;
            return true;
        }

        // The end of the start-up: turning as the jump asks, and the tilt's orientations.
        void takeOff( Motion& motion, const EnemyBallisticJumpParam& param )
        {
            // Turning in the air only when the jump asks for it; smooth turning is off from here.
            motion.setFlag( EnemyFlags_AllowedToTurn, ( param.flags & EnemyBallisticJumpParamFlags_AllowedToTurn ) != 0u );
            motion.setFlag( EnemyFlags_SmoothTurning, false );
            // A side jump already has its facing; without tilt there is nothing to compute.
            if( param.target == BallisticJumpTarget_DodgeTarget || !tilts( param ) )
            {
                return;
            }
            EnemyBallisticJumpState& jump = motion.data.jump;
            const Quaternion current = motion.orientation();
            // The start orientation is the facing at take-off, which the flight slerps away from
            // and back to.
            jump.startOrientation = current;
            const Vector3 f = forwardOf( current );
            const float m = midPointOf( param );
            const float rise = param.targetHeight;
            if( isNegligible( m * f.x ) && isNegligible( rise ) && isNegligible( m * f.z ) )
            {
                jump.targetOrientation = current;
                return;
            }
            // The tilted forward axis: the horizontal facing scaled by the rise, pointing down by
            // m times its squared length. Facing level with rise 2 and m 0.6 gives (2fx, -0.6,
            // 2fz), about 17 degrees nose-down; with no rise the axis is straight down and the
            // current orientation is kept.
            const Vector3 n{ rise * f.x, -m * ( f.x * f.x + f.z * f.z ), rise * f.z, 0.0f };
            jump.targetOrientation = orientationFromForward( n, current );
        }

        // One tick of the flight: Running in the air, Success once landed, Failed when it cannot go on.
        BTNodeState flightStep( Motion& motion, const EnemyBallisticJumpParam& param )
        {
            // Without the move context the flight cannot step, and the caller ends the jump as
            // failed.
            if( !motion.canMove() )
            {
                return BTNodeState_Failed;
            }
            EnemyBallisticJumpState& jump = motion.data.jump;
            EnemyServerControlComponent* pEnemy = motion.pEnemy;
            const EnemyMoveContext move = motion.moveContext();
            const float dt = motion.dt();
            jump.elapsed += dt;
            // l is the share of the planned flight time: 0 at take-off, m at the apex, 1 at the
            // planned landing.
            const float l = jump.elapsed / param.time;
            const float m = midPointOf( param );
            // rise is taken as a size: the arc always goes up by it, even when the apex was set
            // below the start.
            const float rise = std::fabs( jump.startHeight - jump.apexHeight );
            const bool rising = l < m;
            if( rising )
            {
                if( tilts( param ) )
                {
                    // The slerp weight (t - k) / 2 climbs from 0 to 0.5 over the first 30% of the
                    // rise and falls back to 0 at the apex: at l/m = 0.15, k = 0.5 and t = 1 give
                    // 0.25; at l/m = 0.65, k = 0 and t = 0.5 give 0.25 again.
                    const float k = std::max( ( TiltRiseShare - l / m ) / TiltRiseShare, 0.0f );
                    const float t = std::min( 1.0f - ( l / m - TiltRiseShare ) / ( 1.0f - TiltRiseShare ), 1.0f );
                    Quaternion tilted{};
                    slerpQuaternion( tilted, jump.startOrientation, jump.targetOrientation, ( t - k ) * 0.5f );
                    motion.setOrientation( tilted );
                }
                pEnemy->socketServerOutput = ServerOutput_BallisticJump_Up;
            }
            else
            {
                if( tilts( param ) )
                {
                    motion.setOrientation( jump.startOrientation );
                }
                pEnemy->socketServerOutput = ServerOutput_BallisticJump_Down;
            }
            // b is the parabola's height for this moment.
            const float b = getEnemyJumpHeight( jump.startHeight, rise, l, m );

            const Vector3 p = motion.position();
            float e = b;
            float floor = 0.0f;
            float ceiling = 0.0f;
            // The floor and ceiling at the current position limit the planned height.
            if( probeEnemyGround( move, p, &floor, &ceiling ) )
            {
                if( b >= floor )
                {
                    // The body's top must stay under the ceiling, so e is capped at the ceiling
                    // minus the body's height.
                    e = std::min( ceiling - motion.config.sizeInBlocks.y, b );
                    const float planned = b - p.y;
                    if( !isNegligible( planned ) )
                    {
                        // Under a ceiling the step shortens in proportion; never reversed or lengthened.
                        const float share = clamp01( ( e - p.y ) / planned );
                        // Example: from 10 with b = 12 and room only up to 11, share is 0.5 and
                        // the horizontal speed halves; the velocity is stored, so later ticks keep
                        // the cut.
                        jump.velocity.x *= share;
                        jump.velocity.z *= share;
                    }
                }
                else
                {
                    // Below the floor the step goes to the floor, with the horizontal speed
                    // unchanged.
                    e = floor;
                }
            }

            Vector3 moved = p;
            // Horizontal part from the stored velocity; the vertical part brings the body straight
            // to e.
            const Vector3 displacement{ jump.velocity.x * dt, e - p.y, jump.velocity.z * dt, 0.0f };
            // A result below Moved counts as blocked: the horizontal speed is dropped and the
            // enemy's gravity is switched back on.
            if( moveEnemyBodyWith( move, &moved, displacement, jumpMoveOptions( motion, param ) ) <
                CharacterMoveResult_Moved )
            {
                jump.velocity.x = 0.0f;
                jump.velocity.z = 0.0f;
                motion.setFlag( EnemyFlags_UpdateGravity, true );
                if( rising )
                {
                    // The descent begins at once from the same height: the mirrored moment of the fall.
                    const float q = clamp01( 1.0f - ( 1.0f - m ) * clamp01( l ) / m );
                    jump.elapsed = std::max( jump.elapsed, q * param.time );
                }
            }
            else
            {
                motion.setPosition( moved );
            }
            // The movement event goes out every tick, blocked or not.
            postEnemyMovementEvent( &motion.context );

            const Vector3 now = motion.position();
            float below = 0.0f;
            // Landing counts only on the way down, when ground is found under the new position and
            // the planned height e has reached it; the enemy is then put on that ground.
            if( pEnemy->socketServerOutput == ServerOutput_BallisticJump_Down && motion.ground( now, &below ) &&
                e <= below )
            {
                motion.setPosition( Vector3{ now.x, below, now.z, 0.0f } );
                motion.actionTimer() = 0.0f;
                return BTNodeState_Success;
            }
            // Below the island, or far past its flight time, a jump cannot land: the enemy's gravity takes over.
            if( now.y < 0.0f || l > EnemyJumpFlightTimeLimit )
            {
                return BTNodeState_Failed;
            }
            return BTNodeState_Running;
        }

        BTNodeState executeBallisticJump( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyBallisticJumpParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Motion motion( *pHost );
            EnemyControlState& data = motion.data;
            // A jump not yet running is started here; a refused start leaves nothing pushed.
            if( !data.actionRunning && !startBallisticJump( motion, *pParam ) )
            {
                return BTNodeState_Failed;
            }
            // The phases run in order within one call when their timers allow: start-up (0),
            // flight (1), landing (2).
            if( data.actionPhase == 0u )
            {
                if( motion.actionTimer() > 0.0f )
                {
                    const float total = pParam->animationTimeBeforeJump;
                    // Progress of the start-up: total 0.5 with 0.2 left gives 0.6.
                    data.actionProgress = total > 0.0f ? ( total - motion.actionTimer() ) / total : 1.0f;
                    return BTNodeState_Running;
                }
                // Take-off happens in the call in which the timer runs out, and the first flight
                // step follows at once.
                takeOff( motion, *pParam );
                data.actionPhase = 1u;
            }
            if( data.actionPhase == 1u )
            {
                const BTNodeState step = flightStep( motion, *pParam );
                if( step == BTNodeState_Running )
                {
                    return BTNodeState_Running;
                }
                if( step != BTNodeState_Success )
                {
                    // A failed flight is ended here, restoring flags and clearing the jump, before
                    // reporting Failed.
                    endBallisticJump( pContext, pParameter );
                    return BTNodeState_Failed;
                }
                // Landed: the landing animation runs on the timer with gravity back on; a landing
                // time of 0 ends the jump in this same call.
                data.actionPhase = 2u;
                motion.actionTimer() = pParam->animationTimeLanding;
                motion.pEnemy->socketServerOutput = ServerOutput_BallisticJump_Landing;
                motion.setFlag( EnemyFlags_UpdateGravity, true );
            }
            if( data.actionPhase == 2u )
            {
                if( motion.actionTimer() > 0.0f )
                {
                    return BTNodeState_Running;
                }
                return endBallisticJump( pContext, pParameter );
            }
            // A phase no jump has: whatever was running is not this jump.
            endBallisticJump( pContext, pParameter );
            return BTNodeState_Failed;
        }

        // ---- jump up

        BTNodeState canJumpUp( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Motion motion( *pHost );
            const BTFunctionTable* pTable = pHost->pFunctions;
            const uint32_t onFloor = uint32_t( EnemyBtFunctions::IsOnFloor );
            // IsOnFloor is looked up through the host's function table and called with no
            // parameter; a missing table, index or entry counts as not on the floor.
            const bool floored = pTable != nullptr && onFloor < pTable->count &&
                                 pTable->pEntries[ onFloor ].function != nullptr &&
                                 pTable->pEntries[ onFloor ].function( pContext, nullptr ) == BTNodeState_Success;
            const Vector3 p = motion.position();
            const Vector3 toGoal = sub( motion.pEnemy->socketTargetPosition, p );
            // A jump up needs the enemy still vertically, a goal off to the side and the move
            // context.
            if( !floored || !isNegligible( motion.data.verticalSpeed ) ||
                ( isNegligible( toGoal.x ) && isNegligible( toGoal.z ) ) || !motion.canMove() )
            {
                return BTNodeState_Failed;
            }
            // The final say goes to hasGroundSupportAlongPath, given the orientation rather than
            // the goal direction, the jump height, the body's height and EnemyBodyRadius.
            return hasGroundSupportAlongPath( nullptr, motion.services()->pVoxels, p, motion.orientation(),
                                              motion.config.jumpHeight, motion.config.sizeInBlocks.y,
                                              EnemyBodyRadius )
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        BTNodeState jumpUp( BTContextBase* pContext, BTNodeParamBase* )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Motion motion( *pHost );
            EnemyControlState& data = motion.data;
            if( !data.actionRunning )
            {
                const GravityConfig* pGravity = motion.services() != nullptr ? motion.services()->pGravity : nullptr;
                const float gravity = pGravity != nullptr ? pGravity->enemyGravity : DefaultEnemyGravity;
                // Take-off speed for a rise of jumpHeight under constant gravity, v = sqrt(2gh):
                // gravity 40 and height 1.8 give 12. It is added to the current vertical speed,
                // which canJumpUp checks is negligible.
                data.verticalSpeed += std::sqrt( std::max( 0.0f, 2.0f * gravity * motion.config.jumpHeight ) );
                data.timeMoving = 0.0f;
                // No stack entry is pushed and there is no End function for a jump up; the first
                // call only launches.
                data.actionRunning = true;
                return BTNodeState_Running;
            }
            // The air time of the gravity step, which runs after the tree: 0 again once the enemy stands.
            if( !isNegligible( data.verticalCorrection ) )
            {
                return BTNodeState_Running;
            }
            // Standing again: the action is done and the next call launches a new jump.
            data.actionRunning = false;
            return BTNodeState_Success;
        }

        // ---- circling and closing in

        BTNodeState endCircleAroundTarget( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost =
                endAction< EnemyCircleAroundTargetParam >( pContext, pParameter, EnemyBtFunctions::EndCircleAroundTarget );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            // The next circle's angular speed starts from rest and eases up again.
            pHost->pData->circle.angularSpeed = 0.0f;
            return BTNodeState_Success;
        }

        BTNodeState executeCircleAroundTarget( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyCircleAroundTargetParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Motion motion( *pHost );
            EnemyControlState& data = motion.data;
            EnemyCircleState& circle = data.circle;
            Vector3 t{};
            const bool found = motion.target( &t );
            if( !data.actionRunning )
            {
                // The entry is pushed and walking is stopped before the target check, on the first
                // call.
                motion.push( EnemyBtFunctions::EndCircleAroundTarget, pParameter );
                motion.setFlag( EnemyFlags_AllowedToMove, false );
                if( !found )
                {
                    return BTNodeState_Failed;
                }
                const auto within = [ &motion ]( float low, float high ) {
                    return low + ( high - low ) * motion.uniform();
                };
                // Duration, speed and height are each drawn uniformly within their ranges, from
                // the twister.
                motion.actionTimer() = within( pParam->minDuration, pParam->maxDuration );
                if( motion.uniform() < pParam->reverseDirectionProbability )
                {
                    circle.direction = -circle.direction;
                }
                // The direction is +1 or -1; anything else (a state from before) starts clockwise again.
                circle.direction = circle.direction < 0.0f ? -1.0f : 1.0f;
                circle.speed = within( pParam->minSpeed, pParam->maxSpeed );
                // The circling height is relative to the target's height at the start and is not
                // updated later.
                circle.height = within( t.y + pParam->minRelativeHeight, t.y + pParam->maxRelativeHeight );
                motion.pEnemy->socketServerOutput =
                    circle.direction > 0.0f ? ServerOutput_StrafeRight : ServerOutput_StrafeLeft;
                data.actionRunning = true;
            }
            if( found && motion.actionTimer() > 0.0f )
            {
                const float dt = motion.dt();
                // b is the share of the gap between angular speed and direction closed this tick;
                // with b = 0.2 it goes 0, 0.2, 0.36 towards 1, and a reversal passes smoothly
                // through 0.
                const float b = clamp01( EnemyCircleAngularRate * dt );
                circle.angularSpeed += ( circle.direction - circle.angularSpeed ) * b;
                // Angle in radians turned about the target this tick.
                const float angle = circle.speed * circle.angularSpeed * dt;
                const Vector3 p = motion.position();
                const Vector3 offset = sub( t, p );
                const float c = std::cos( angle );
                const float s = std::sin( angle );
                // The enemy-to-target offset rotated about the vertical axis by angle; subtracting
                // it from the target keeps the horizontal distance to the target.
                const Vector3 turned{ offset.x * c + offset.z * s, offset.y, -offset.x * s + offset.z * c, 0.0f };
                Vector3 placed = sub( t, turned );
                // Share of the height gap closed this tick: angular speed 1, speed 1 and dt 0.05
                // give 0.2.
                const float share = clamp01( std::fabs( circle.angularSpeed ) * circle.speed * dt * CircleHeightRate );
                placed.y = p.y + ( circle.height - p.y ) * share;
                motion.setPosition( placed );
                return BTNodeState_Running;
            }
            // Time up or target lost: the circle ends through its End function, which answers
            // Success.
            data.actionRunning = false;
            return endCircleAroundTarget( pContext, pParameter );
        }

        BTNodeState executeMoveToCircleAroundTarget( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyMoveToCircleAroundTargetParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Motion motion( *pHost );
            Vector3 t{};
            if( !motion.target( &t ) )
            {
                return BTNodeState_Failed;
            }
            const Vector3 p = motion.position();
            const Vector3 flat = horizontal( sub( t, p ) );
            // s is the squared horizontal distance to the target.
            const float s = dot3( flat, flat );
            // Close enough within the tolerance of the squared radius: radius 5 accepts s in
            // (24.9, 25.1), distances of about 4.99 to 5.01.
            if( std::fabs( s - pParam->radius * pParam->radius ) < CircleArrivalTolerance )
            {
                return BTNodeState_Success;
            }
            Vector3 u{};
            if( isNegligible( s ) )
            {
                // Right above the target any side will do, so a random one is drawn.
                const float angle = TwoPi * motion.uniform();
                u = Vector3{ std::cos( angle ), 0.0f, std::sin( angle ), 0.0f };
            }
            else
            {
                u = scaled( flat, 1.0f / std::sqrt( s ) );
            }
            // The point on the circle on the enemy's side of the target, at the target's height.
            const Vector3 goal{ t.x - u.x * pParam->radius, t.y, t.z - u.z * pParam->radius, 0.0f };
            // At most the whole way in one tick.
            const float share = clamp01( pParam->speed * motion.dt() );
            // Each tick covers the same share of what is left, an exponential approach: speed 2
            // and dt 0.1 close 20% per tick. No stack entry or flags are involved.
            motion.setPosition( add( p, scaled( sub( goal, p ), share ) ) );
            return BTNodeState_Running;
        }

        // ---- dive

        BTNodeState endDive( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = endAction< EnemyDiveParam >( pContext, pParameter, EnemyBtFunctions::EndDive );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Clears the dive's movement target type and near mark.
            pHost->pData->movementTargetType = MovementTargetType_Invalid;
            pHost->pData->diveNear = false;
            return BTNodeState_Success;
        }

        bool startDive( Motion& motion, const EnemyDiveParam& param )
        {
            EnemyControlState& data = motion.data;
            EnemyDiveState& dive = data.dive;
            // The entry is pushed before the target check; a lost target also clears the target
            // id.
            motion.push( EnemyBtFunctions::EndDive, &param );
            Vector3 t{};
            if( !motion.target( &t ) )
            {
                motion.pEnemy->socketTargetEntityId = InvalidEntityId;
                return false;
            }
            const Vector3 p = motion.position();
            const Vector3 flat = horizontal( sub( t, p ) );
            Vector3 w{};
            float distance = 0.0f;
            // Directly above the target: a random horizontal side, and distance stays 0, so
            // diveNear is set for any positive end distance.
            if( isNegligible( flat.x ) && isNegligible( flat.z ) )
            {
                const float angle = TwoPi * motion.uniform();
                w = Vector3{ std::cos( angle ), 0.0f, std::sin( angle ), 0.0f };
            }
            else
            {
                distance = length3( flat );
                w = scaled( flat, 1.0f / distance );
            }
            data.diveNear = distance < param.horizontalEndDistance;
            data.movementTargetType = MovementTargetType_Diving;
            // The dive ends horizontalEndDistance short of the target on the enemy's side and
            // verticalEndDistance above it.
            const Vector3 end{ t.x - w.x * param.horizontalEndDistance, t.y + param.verticalEndDistance,
                               t.z - w.z * param.horizontalEndDistance, 0.0f };
            dive.endPoint[ 0 ] = end.x;
            dive.endPoint[ 1 ] = end.y;
            dive.endPoint[ 2 ] = end.z;
            const float a = end.y - p.y;
            // Positive speed means down, since each step subtracts it: an end below the enemy gets
            // +verticalSpeed.
            dive.speed = a < 0.0f ? param.verticalSpeed : -param.verticalSpeed;
            // No vertical speed or no height to cover: a zero-length dive that executeDive ends in
            // the same call.
            if( isNegligible( param.verticalSpeed ) || isNegligible( a ) )
            {
                dive.totalTime = 0.0f;
                dive.horizontalSpeed = 0.0f;
            }
            else
            {
                // Time comes from the vertical leg and the horizontal speed fits the horizontal
                // leg into it: 6 down at 3 per second takes 2 s, so 8 across needs 4 per second.
                dive.totalTime = std::fabs( a / param.verticalSpeed );
                dive.horizontalSpeed = length3( horizontal( sub( end, p ) ) ) / dive.totalTime;
            }
            motion.actionTimer() = dive.totalTime;
            dive.progress = 0.0f;
            dive.previousProgress = 0.0f;
            data.actionRunning = true;
            return true;
        }

        BTNodeState executeDive( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyDiveParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Motion motion( *pHost );
            EnemyControlState& data = motion.data;
            EnemyDiveState& dive = data.dive;
            if( !data.actionRunning && !startDive( motion, *pParam ) )
            {
                return BTNodeState_Failed;
            }
            if( !isNegligible( dive.totalTime ) )
            {
                dive.previousProgress = dive.progress;
                // Progress follows the action timer: 0 at the start, 1 when it runs out.
                dive.progress = clamp01( 1.0f - motion.actionTimer() / dive.totalTime );
                const Vector3 p = motion.position();
                const Vector3 end{ dive.endPoint[ 0 ], dive.endPoint[ 1 ], dive.endPoint[ 2 ], 0.0f };
                const Vector3 along = normalized( horizontal( sub( end, p ) ) );
                // Each tick moves by the eased progress gained since the last one times the whole
                // leg, so the steps add up to the full leg as the ease goes from 0 to 1.
                const float across = ( easeEnemyDive( dive.progress, pParam->horizontalSlope ) -
                                       easeEnemyDive( dive.previousProgress, pParam->horizontalSlope ) ) *
                                     dive.totalTime * dive.horizontalSpeed;
                const float down = ( easeEnemyDive( dive.progress, pParam->verticalSlope ) -
                                     easeEnemyDive( dive.previousProgress, pParam->verticalSlope ) ) *
                                   dive.totalTime * dive.speed;
                // The horizontal direction is recomputed towards the end point from where the
                // enemy is now.
                Vector3 next = add( p, scaled( along, across ) );
                next.y = p.y - down;
                // The step becomes the movement target rather than the position.
                motion.pEnemy->socketTargetPosition = next;
                postEnemyMovementEvent( &motion.context );
                // When the timer reaches 0 the last step is still written and the dive ends in the
                // same call.
                if( motion.actionTimer() > 0.0f )
                {
                    return BTNodeState_Running;
                }
            }
            data.actionRunning = false;
            return endDive( pContext, pParameter );
        }

        // ---- falls

        BTNodeState endFallDown( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            return endAction< EnemyFallDownParam >( pContext, pParameter, EnemyBtFunctions::EndFallDown ) != nullptr
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        BTNodeState executeFallDown( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyFallDownParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Motion motion( *pHost );
            EnemyControlState& data = motion.data;
            if( !data.actionRunning )
            {
                motion.push( EnemyBtFunctions::EndFallDown, pParameter );
                motion.setFlag( EnemyFlags_AllowedToMove, false );
                motion.setFlag( EnemyFlags_AllowedToTurn, false );
                // dive.speed is reused as the fall speed, starting at initialSpeed.
                data.dive.speed = pParam->initialSpeed;
                data.actionRunning = true;
            }
            Vector3 p = motion.position();
            float ground = 0.0f;
            // Falls only while ground is found below and the enemy is above it; without ground it
            // ends at once.
            if( motion.ground( p, &ground ) && p.y > ground )
            {
                const float dt = motion.dt();
                // Speed grows before the step: from 0 with gravity 20 and dt 0.1 the enemy drops
                // 0.2 in the first tick, and never below the ground.
                data.dive.speed += pParam->gravity * dt;
                p.y = std::max( ground, p.y - data.dive.speed * dt );
                motion.setPosition( p );
                return BTNodeState_Running;
            }
            data.actionRunning = false;
            return endFallDown( pContext, pParameter );
        }

        BTNodeState endFallDownToTarget( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            return endAction< EnemyFallDownToTargetParam >( pContext, pParameter,
                                                            EnemyBtFunctions::EndFallDownToTarget ) != nullptr
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        BTNodeState executeFallDownToTarget( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyFallDownToTargetParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Motion motion( *pHost );
            EnemyControlState& data = motion.data;
            if( !data.actionRunning )
            {
                motion.push( EnemyBtFunctions::EndFallDownToTarget, pParameter );
                // The fall speed starts at 0 and grows each tick.
                data.dive.speed = 0.0f;
                motion.setFlag( EnemyFlags_AllowedToMove, false );
                motion.setFlag( EnemyFlags_AllowedToTurn, false );
                data.actionRunning = true;
            }
            Vector3 t{};
            Quaternion r{};
            if( motion.target( &t, &r ) )
            {
                const Vector3 p = motion.position();
                const Vector3 d = sub( t, p );
                const float squared = dot3( d, d );
                // The ! form also treats a NaN distance as not arrived.
                if( !( squared < FallOntoTargetReach ) )
                {
                    const float dt = motion.dt();
                    const float distance = std::sqrt( squared );
                    // Capped at distance / dt so the step never passes the target; the speed is
                    // raised after the step, so the first tick does not move.
                    const float reach = dt > 0.0f ? std::min( data.dive.speed, distance / dt ) : data.dive.speed;
                    const Vector3 step = scaled( d, reach * dt / distance );
                    if( data.dive.speed < pParam->maxSpeed )
                    {
                        data.dive.speed += std::min( dt * pParam->acceleration, pParam->maxSpeed );
                    }
                    const Quaternion q = motion.orientation();
                    // q and -q are the same rotation; flipping r when their dot product is
                    // negative makes the blend take the shorter way.
                    if( q.x * r.x + q.y * r.y + q.z * r.z + q.w * r.w < 0.0f )
                    {
                        r = Quaternion{ -r.x, -r.y, -r.z, -r.w };
                    }
                    // A normalized linear blend with f = lerpSpeed * dt, not clamped; a zero or
                    // non-finite length keeps the old orientation.
                    const float f = pParam->orientationLerpSpeed * dt;
                    const Quaternion blended{ q.x + ( r.x - q.x ) * f, q.y + ( r.y - q.y ) * f, q.z + ( r.z - q.z ) * f,
                                              q.w + ( r.w - q.w ) * f };
                    const float length = std::sqrt( blended.x * blended.x + blended.y * blended.y +
                                                    blended.z * blended.z + blended.w * blended.w );
                    if( length > 0.0f && std::isfinite( length ) )
                    {
                        motion.setOrientation( Quaternion{ blended.x / length, blended.y / length, blended.z / length,
                                                           blended.w / length } );
                    }
                    motion.setPosition( add( p, step ) );
                    return BTNodeState_Running;
                }
                // Arrived: the timer is zeroed and the fall ends. A lost target ends it as well.
                motion.actionTimer() = 0.0f;
            }
            data.actionRunning = false;
            return endFallDownToTarget( pContext, pParameter );
        }

        // ---- teleport

        CharacterMoveOptions teleportProbeOptions( const Motion& motion )
        {
            // A probe asks only whether the body fits there: no drop limit, entities pass.
            CharacterMoveOptions options = getEnemyFlyMoveOptions( motion.config, motion.data );
            options.maximumDrop = -1.0f;
            options.minimumGroundHeight = -1.0f;
            options.allowFall = true;
            options.passAllies = true;
            options.passOthers = true;
            return options;
        }

        // Where the enemy lands when it teleports towards the goal: the first probe back from the goal (at L - 0.4,
        // L - 0.8, ...) that the collision mover lets it reach, on the ground there raised by the height offset; the
        // goal itself when none does.
        Vector3 relocate( Motion& motion, const Vector3& target )
        {
            // Never beyond the voxel space: a far goal would be probed (and landed on) outside the island.
            const auto inside = []( float value )
            { return std::clamp( value, 0.0f, float( VoxelSpaceSize ) - EnemyTeleportProbeStep ); };
            // Each finite coordinate is clamped into the voxel space, leaving a probe step of room
            // at the top; a goal with a non-finite coordinate is kept as it is and returned below.
            const Vector3 goal = std::isfinite( target.x ) && std::isfinite( target.y ) && std::isfinite( target.z )
                                     ? Vector3{ inside( target.x ), inside( target.y ), inside( target.z ), 0.0f }
                                     : target;
            const Vector3 p = motion.position();
            const Vector3 offset = sub( goal, p );
            const float length = length3( offset );
            if( !( length > 0.0f ) || !std::isfinite( length ) || !motion.canMove() )
            {
                return goal;
            }
            const Vector3 u = scaled( offset, 1.0f / length );
            // One probe per step of the distance, rounded up: length 1.0 and a step of 0.4 give 3
            // probes, at 0.6, 0.2 and -0.2, the last a little behind the start.
            const uint32_t probes = uint32_t( std::ceil( length / EnemyTeleportProbeStep ) );
            const EnemyMoveContext move = motion.moveContext();
            const CharacterMoveOptions options = teleportProbeOptions( motion );
            for( uint32_t k = 1u; k <= probes; ++k )
            {
                const float at = length - EnemyTeleportProbeStep * float( k );
                Vector3 moved = p;
                // A probe counts when the mover reports Moved or better for the move from the
                // current position to that point.
                if( moveEnemyBodyWith( move, &moved, scaled( u, at ), options ) >= CharacterMoveResult_Moved )
                {
                    float ground = 0.0f;
                    if( motion.ground( moved, &ground ) )
                    {
                        // On ground, the landing is raised to the enemy's height offset above it.
                        moved.y = ground + motion.data.heightOffset;
                    }
                    return moved;
                }
            }
            // No probe fits: the clamped goal is used as it is.
            return goal;
        }

        BTNodeState endTeleport( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost =
                endAction< EnemyTeleportParam >( pContext, pParameter, EnemyBtFunctions::EndTeleport );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Motion motion( *pHost );
            // Idle, visible and colliding again, and put back on the ground under it with its
            // height offset.
            motion.pEnemy->socketServerOutput = ServerOutput_Idle;
            motion.setFlag( EnemyFlags_Visible, true );
            motion.setFlag( EnemyFlags_CollisionActive, true );
            Vector3 p = motion.position();
            float ground = 0.0f;
            if( motion.ground( p, &ground ) )
            {
                p.y = ground + motion.data.heightOffset;
                motion.setPosition( p );
            }
            return BTNodeState_Success;
        }

        BTNodeState endTeleportStartup( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            return endAction< EnemyTeleportParam >( pContext, pParameter, EnemyBtFunctions::EndTeleportStartup ) !=
                           nullptr
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        BTNodeState endTeleportEnd( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost =
                endAction< EnemyTeleportParam >( pContext, pParameter, EnemyBtFunctions::EndTeleportEnd );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            pHost->pEnemy->socketServerOutput = ServerOutput_Idle;
            return BTNodeState_Success;
        }

        BTNodeState executeTeleport( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyTeleportParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Motion motion( *pHost );
            EnemyControlState& data = motion.data;
            EnemyServerControlComponent* pEnemy = motion.pEnemy;
            // A phase beyond 2 is no teleport's: it is reset and the call fails.
            if( data.actionPhase > 2u )
            {
                data.actionPhase = 0u;
                return BTNodeState_Failed;
            }
            if( data.actionPhase == 0u )
            {
                if( !data.actionRunning )
                {
                    // Phase 0, the start-up, has its own entry, popped by endTeleportStartup
                    // before phase 1 pushes the next.
                    motion.push( EnemyBtFunctions::EndTeleportStartup, pParameter );
                    pEnemy->socketServerOutput = ServerOutput_Teleport_Pre;
                    motion.actionTimer() = pParam->startTime;
                    motion.setFlag( EnemyFlags_AllowedToMove, false );
                    motion.setFlag( EnemyFlags_ParticleEffect1, true );
                    data.actionRunning = true;
                }
                if( motion.actionTimer() > 0.0f )
                {
                    return BTNodeState_Running;
                }
                data.actionRunning = false;
                // The start-up entry is popped and the teleport phase begins in the same call.
                endTeleportStartup( pContext, pParameter );
                data.actionPhase = 1u;
            }
            if( data.actionPhase == 1u )
            {
                if( !data.actionRunning )
                {
                    pEnemy->socketServerOutput = ServerOutput_Teleport;
                    motion.actionTimer() = pParam->teleportTime;
                    motion.push( EnemyBtFunctions::EndTeleport, pParameter );
                    motion.setFlag( EnemyFlags_AllowedToMove, false );
                    // Hidden and without collision until endTeleport turns both back on.
                    motion.setFlag( EnemyFlags_Visible, false );
                    motion.setFlag( EnemyFlags_CollisionActive, false );
                    data.actionRunning = true;
                }
                // The move happens once the timer has run below teleportTime, or at once when
                // teleportTime is not positive; later calls relocate towards the point already
                // reached.
                if( motion.actionTimer() < pParam->teleportTime || !( pParam->teleportTime > 0.0f ) )
                {
                    const Vector3 arrived = relocate( motion, pEnemy->socketTargetPosition );
                    motion.setPosition( arrived );
                    pEnemy->socketTargetPosition = arrived;
                    // The arrival is also the new movement target and the arrival reference.
                    data.arrivalReference = arrived;
                }
                if( motion.actionTimer() > 0.0f )
                {
                    return BTNodeState_Running;
                }
                data.actionRunning = false;
                // endTeleport shows and grounds the enemy; if it fails the phase stays 1 and its
                // answer is returned.
                const BTNodeState ended = endTeleport( pContext, pParameter );
                if( ended != BTNodeState_Success )
                {
                    return ended;
                }
                data.actionPhase = 2u;
            }
            // Phase 2, the end: reached from phase 1 with actionRunning false, so it sets itself
            // up in the same call.
            if( !data.actionRunning )
            {
                motion.push( EnemyBtFunctions::EndTeleportEnd, pParameter );
                pEnemy->socketServerOutput = ServerOutput_Teleport_Post;
                motion.actionTimer() = pParam->endTime;
                motion.setFlag( EnemyFlags_AllowedToMove, false );
                motion.setFlag( EnemyFlags_ParticleEffect2, true );
                data.actionRunning = true;
            }
            if( motion.actionTimer() > 0.0f )
            {
                return BTNodeState_Running;
            }
            // Back to phase 0, so the next teleport starts from the beginning.
            data.actionPhase = 0u;
            data.actionRunning = false;
            return endTeleportEnd( pContext, pParameter );
        }

        // Pairs an enum value with the function to place at that index of a BTFunctionTable.
        struct MotionFunctionEntry
        {
            EnemyBtFunctions function;
            BTNodeFunction pFunction;
        };

        // The 17 functions registered here, End functions included, under the same enum values
        // push records for them.
        constexpr MotionFunctionEntry MotionFunctions[] = {
            { EnemyBtFunctions::ExecuteBallisticJump, &executeBallisticJump },
            { EnemyBtFunctions::EndBallisticJump, &endBallisticJump },
            { EnemyBtFunctions::CanJumpUp, &canJumpUp },
            { EnemyBtFunctions::JumpUp, &jumpUp },
            { EnemyBtFunctions::ExecuteTeleport, &executeTeleport },
            { EnemyBtFunctions::EndTeleport, &endTeleport },
            { EnemyBtFunctions::EndTeleportStartup, &endTeleportStartup },
            { EnemyBtFunctions::EndTeleportEnd, &endTeleportEnd },
            { EnemyBtFunctions::ExecuteCircleAroundTarget, &executeCircleAroundTarget },
            { EnemyBtFunctions::EndCircleAroundTarget, &endCircleAroundTarget },
            { EnemyBtFunctions::ExecuteMoveToCircleAroundTarget, &executeMoveToCircleAroundTarget },
            { EnemyBtFunctions::ExecuteFallDownToTarget, &executeFallDownToTarget },
            { EnemyBtFunctions::EndFallDownToTarget, &endFallDownToTarget },
            { EnemyBtFunctions::ExecuteFallDown, &executeFallDown },
            { EnemyBtFunctions::EndFallDown, &endFallDown },
            { EnemyBtFunctions::ExecuteDive, &executeDive },
            { EnemyBtFunctions::EndDive, &endDive },
        };
    }  // namespace

    // A parabola through startHeight at l = 0 and l = 1 with its top, startHeight + rise, at l =
    // m; each half has its own width so it spans its share of time. Start 10, rise 4, m 0.6: l =
    // 0.3 gives 14 - 0.09 * 4 / 0.36 = 13, and l = 0.8 gives 14 - 0.04 * 4 / 0.16 = 13. Past l = 1
    // it keeps falling below the start.
    float getEnemyJumpHeight( float startHeight, float rise, float l, float midPoint )
    {
        // Clamped again here so v is never 0.
        const float m = std::clamp( midPoint, 0.001f, 0.999f );
        const float v = l < m ? m * m : ( 1.0f - m ) * ( 1.0f - m );
        return startHeight + rise - ( l - m ) * ( l - m ) * rise / v;
    }

    // An easing from 0 at p = 0 through 0.5 at p = 0.5 to 1 at p = 1; slope 0 gives p itself, a
    // positive slope starts slower and a negative one faster. p = 0.25, slope 0.5: denominator -1,
    // result 0.5 - 0.375 = 0.125; with slope -0.5 it is 0.375.
    float easeEnemyDive( float p, float k )
    {
        // A non-finite slope counts as 0, the linear case.
        const float slope = std::isfinite( k ) ? std::clamp( k, -DiveSlopeLimit, DiveSlopeLimit ) : 0.0f;
        const float denominator =
            std::min( slope - 4.0f * slope * std::fabs( p - 0.5f ) - 1.0f, DiveDenominatorLimit );
        // Clamped to [0, 1], so progress outside that range gives the ends.
        return clamp01( 0.5f - ( p - 0.5f ) * ( slope + 1.0f ) / denominator );
    }

    // Entries whose enum value lies outside the table are skipped; entries already there are
    // overwritten.
    void installEnemyMotionNodeFunctions( BTFunctionTable* pTable )
    {
        for( const MotionFunctionEntry& entry : MotionFunctions )
        {
            const uint32_t index = uint32_t( entry.function );
            if( pTable != nullptr && index < pTable->count )
            {
                pTable->pEntries[ index ].function = entry.pFunction;
            }
        }
    }
}  // namespace quor
