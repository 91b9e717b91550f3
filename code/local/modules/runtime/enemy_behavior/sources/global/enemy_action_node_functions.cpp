#include "enemy_behavior/sources/global/enemy_action_node_functions.h"
#include "enemy_behavior/sources/global/enemy_node_access.h"

#include "enemy_behavior/sources/global/enemy_action_params.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "enemy_behavior/sources/global/enemy_geometry.h"
#include "enemy_behavior/sources/global/enemy_node_functions.h"
#include "enemy_behavior/sources/global/enemy_state_node_functions.h"

#include "base/sources/global/random.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "character_movement/sources/global/movement_math.h"
#include "combat/sources/global/combat_actions.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/event_system.h"
#include "math/sources/global/rotation.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_impacts/sources/global/impact_source_data.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quor
{
    using namespace movementmath;

    // The attack source buffer in EnemyControlState must hold a CombatTargetPositionRecord and be
    // strictly smaller than an ImpactSourceData; startAttack hands that buffer, with its size, to
    // addCombatAction.
    static_assert( sizeof( CombatTargetPositionRecord ) <= sizeof( EnemyControlState::attackSourceData ) &&
                   sizeof( EnemyControlState::attackSourceData ) < sizeof( ImpactSourceData ) );

    namespace
    {
        // Source name given to postEventData for every movement event this file posts.
        constexpr const char* EnemyActionSourceName = "EnemyServerControlComponent";
        constexpr float DodgeSpread = 0.52359873f;  // 30 degrees
        constexpr float DodgeMinimum = 0.7853982f;  // 45 degrees
        // Squared-length threshold below which isTiny treats a vector as having no direction.
        constexpr float TinySquaredLength = 1e-20f;
        // Upper bound on the ground probes freeDodgeLength makes, whatever maxLength the dodge
        // node asks for.
        constexpr uint32_t DodgeStepLimit = 64u;
        // Added to the enemy's y for every ground query made by the dodge code.
        constexpr float DodgeProbeRaise = 0.5f;
        // Gravity used by the Fall die movement when the update services give no gravity source.
        constexpr float DefaultEnemyGravity = 40.0f;
        // Edge length of the cube [0, 1024) on each axis inside which cellCentre snaps positions;
        // outside it positions are kept.
        constexpr float IslandExtent = 1024.0f;

        using enemy_geometry::horizontal;
        using enemy_geometry::sub;



        // Since TinySquaredLength * s stays below s for any positive s, a vector is in effect tiny
        // when its squared length is at most 1e-20; the zero vector always is.
        bool isTiny( const Vector3& v )
        {
            const float s = dot3( v, v );
            return s <= std::max( TinySquaredLength * s, TinySquaredLength );
        }

        // Per-call view of one enemy built from the host context, adding service lookups that
        // yield null when the update or the services are missing, the connector impact, and
        // turning toward a point.
        struct Actor : EnemyNodeScope
        {
            using EnemyNodeScope::EnemyNodeScope;

            ImpactSystem* impacts() const { return context.pUpdate != nullptr ? context.pUpdate->pImpactSystem : nullptr; }
            EventSystem* events() const { return context.pUpdate != nullptr ? context.pUpdate->pEventSystem : nullptr; }
            CombatActions* combatActions() const
            {
                return services() != nullptr ? services()->pCombatActions : nullptr;
            }
            uint16_t& flags() { return pEnemy->socketFlags; }

            // The impact of the ImpactId connector, when it names a live one.
            impactsystem::ImpactId ownImpact() const
            {
                // The connector holds a pointer to a 32-bit impact id; that id is returned only
                // when the impact system exists and still reports it valid, otherwise
                // InvalidImpactId.
                const uint32_t* pId = static_cast< const uint32_t* >( pEnemy->connectorImpactId.get() );
                ImpactSystem* pImpacts = impacts();
                return pId != nullptr && pImpacts != nullptr && pImpacts->isImpactValid( *pId )
                           ? *pId
                           : impactsystem::InvalidImpactId;
            }

            // Turns about the up axis to face the point (kept when it lies straight above or below).
            void face( const Vector3& point )
            {
                // Only the horizontal offset counts, so the enemy yaws but never pitches toward
                // the point.
                const Vector3 direction = horizontal( sub( point, position() ) );
                if( isTiny( direction ) )
                {
                    return;
                }
                Matrix33 matrix{};
                // Builds a rotation whose forward is the unit horizontal direction and whose up is
                // world +Y, then converts it to a quaternion for setEnemyOrientation.
                createOrientationFromForwardAndUp( matrix, normalized( direction ), Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } );
                Quaternion rotation{};
                createQuaternionFromMatrix( rotation, matrix );
                setEnemyOrientation( pEnemy, rotation );
            }
        };

        // ---- the interruption settings an action puts in force: the node functions SetInterruptionMask and
        // ResetInterruptionMask of the island's table, with the record the action embeds

        void callWithMask( Actor& actor, EnemyBtFunctions function, const EnemyInterruptionMaskParam& mask )
        {
            // Looks the function up in the island's table by its enum index; a missing table, an
            // index at or past the table's count or an empty entry makes the call do nothing.
            const BTFunctionTable* pTable = actor.context.pFunctions;
            const uint32_t index = uint32_t( function );
            if( pTable != nullptr && index < pTable->count && pTable->pEntries[ index ].function != nullptr )
            {
                // The table's node functions take a non-const parameter pointer, hence the
                // const_cast of the embedded mask record.
                pTable->pEntries[ index ].function( &actor.context.base,
                                                     const_cast< EnemyInterruptionMaskParam* >( &mask ) );
            }
        }

        // Used when a spawn or die step starts; in this file each push is paired with
        // popInterruptionMask on the same record when that step ends.
        void pushInterruptionMask( Actor& actor, const EnemyInterruptionMaskParam& mask )
        {
            callWithMask( actor, EnemyBtFunctions::SetInterruptionMask, mask );
        }

        void popInterruptionMask( Actor& actor, const EnemyInterruptionMaskParam& mask )
        {
            callWithMask( actor, EnemyBtFunctions::ResetInterruptionMask, mask );
        }

        // ---- attacks

        BTNodeState selectAttack( BTContextBase* pContext, BTNodeParamBase* pParameter, bool cooldownTests )
        {
            // Shared by SelectAttack (with cooldown tests) and CanAttack (without): the first
            // tested attack whose broad check finds a target wins, its target goes to the target
            // socket and its index becomes selectedAttackIndex.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySelectAttackParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            // A null attack array counts as no attacks, so any index fails and the search over all
            // attacks finds nothing.
            const uint64_t n = actor.config.attacks.pData != nullptr ? actor.config.attacks.count : 0u;
            // A negative attackIndex searches all attacks in order; a non-negative one tests only
            // that attack, e.g. with three attacks index 1 tests attack 1 alone and index 3 fails
            // at once.
            const bool any = pParam->attackIndex < 0;
            if( !any && uint64_t( pParam->attackIndex ) >= n )
            {
                return BTNodeState_Failed;
            }
            const uint64_t first = any ? 0u : uint64_t( pParam->attackIndex );
            const uint64_t end = any ? n : first + 1u;
            const float* pCooldowns = actor.data.cooldowns();
            for( uint64_t index = first; index < end; ++index )
            {
                const ServerAttackDescription& attack = actor.config.attacks.pData[ index ];
                // Attacks excluded from best-attack selection are skipped only in the search over
                // all attacks; named by index they are still tested.
                if( any && attack.excludeFromSelectBestAttack )
                {
                    continue;
                }
                if( cooldownTests )
                {
                    const uint32_t pool = attack.cooldownPoolData.cooldownPool;
                    // A pool that is None or out of range has no entry of its own to block the
                    // attack; time above zero left in a valid pool does block it.
                    if( pool != CooldownPool_None && pool < CooldownPool_Count && pCooldowns[ pool ] > 0.0f )
                    {
                        continue;
                    }
                    // The global pool blocks every attack except those marked to ignore it.
                    if( !attack.ignoreGlobalCooldown && pCooldowns[ CooldownPool_Global ] > 0.0f )
                    {
                        continue;
                    }
                }
                const AttackBroadcheckData& check = attack.broadcheckData;
                // Without a distance limit the search radius is the largest finite float, so any
                // distance qualifies.
                const float maximum = check.useDistance ? check.distance : 3.4028235e38f;
                // Searches from the enemy's position between 0 and the maximum distance; height is
                // ignored only when the attack asks for it and no ray is cast.
                const EntityId target =
                    findEnemyTargetEntity( pHost, actor.position(), 0.0f, maximum, check.ignoreHeight && !pParam->castRay,
                                           pParam->castRay, uint32_t( check.attackTargetType ) );
                if( target != InvalidEntityId )
                {
                    // The chosen target and attack index stay set after Success, for
                    // executeSelectedAttack to run.
                    actor.pEnemy->socketTargetEntityId = target;
                    actor.data.selectedAttackIndex = int32_t( index );
                    return BTNodeState_Success;
                }
            }
            return BTNodeState_Failed;
        }

        BTNodeState selectAttackWithCooldowns( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            return selectAttack( pContext, pParameter, true );
        }

        BTNodeState canAttack( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            return selectAttack( pContext, pParameter, false );
        }

        // Clears the selected attack: the index goes to -1, the EndSelectedAttack entry pushed by
        // startAttack is removed, and the phase machine returns to idle (not running, phase 0).
        void endSelectedAttackSteps( Actor& actor )
        {
            actor.data.selectedAttackIndex = -1;
            EnemyActionStack::remove( &actor.data, uint32_t( EnemyBtFunctions::EndSelectedAttack ), nullptr );
            actor.data.actionRunning = false;
            actor.data.actionPhase = 0u;
        }

        BTNodeState endSelectedAttack( BTContextBase* pContext, BTNodeParamBase* )
        {
            // EndSelectedAttack node: succeeds whenever the host exists, whether or not an attack
            // was selected.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            endSelectedAttackSteps( actor );
            return BTNodeState_Success;
        }

        // TargetPosition = the target's position raised by the attack's offset; false without the target.
        bool takeAttackTargetPosition( Actor& actor, const AttackMovement& movement )
        {
            Vector3 target{};
            // Fails when the target entity's position cannot be read; the socket then keeps its
            // previous target position.
            if( !actor.entityPosition( actor.pEnemy->socketTargetEntityId, &target ) )
            {
                return false;
            }
            // Example: a target standing at y = 10 with a height offset of 1.5 gives a
            // TargetPosition at y = 11.5.
            target.y += movement.targetHeightOffset;
            actor.pEnemy->socketTargetPosition = target;
            return true;
        }

        // The movement event goes through the public postEnemyMovementEvent below with the actor's
        // host context.
        void postMovementEvent( Actor& actor ) { postEnemyMovementEvent( &actor.context ); }

        // The movement part of an attack: Running while it runs, Success when it is over (also when it could not
        // move), Failed when the target it needs is gone.
        BTNodeState runAttackMovement( Actor& actor, const ServerAttackDescription& attack )
        {
            // Phase 0 is the startup wait, phase 1 the move toward TargetPosition, phase 2 the
            // finished move; actionRunning marks that the current phase's setup was already done
            // on an earlier tick.
            EnemyControlState& data = actor.data;
            const AttackMovementConfig& parts = attack.attackPartsConfig.movement;
            if( data.actionPhase == 0u )
            {
                // First startup tick: the target position is taken, the enemy turned to it, the
                // movement output set and the startup timer started.
                if( !data.actionRunning )
                {
                    if( !takeAttackTargetPosition( actor, attack.attackMovement ) )
                    {
                        return BTNodeState_Failed;
                    }
                    actor.face( actor.pEnemy->socketTargetPosition );
                    actor.pEnemy->socketServerOutput = ServerOutput_Attack01_Movement;
                    actor.actionTimer() = attack.attackMovement.startupTime;
                    // The movement flags go on now or, when configured, only after the startup
                    // time.
                    if( !parts.applyFlagChangesAfterStartupTime )
                    {
                        setEnemyFlags( actor.pEnemy, &data, parts.flags );
                    }
                    data.actionRunning = true;
                }
                // Startup lasts until the action timer reaches zero.
                if( actor.actionTimer() > 0.0f )
                {
                    return BTNodeState_Running;
                }
                if( parts.applyFlagChangesAfterStartupTime )
                {
                    setEnemyFlags( actor.pEnemy, &data, parts.flags );
                    // With delayed flag changes the target position is taken again, so the move
                    // aims at where the target stands after the startup.
                    if( !takeAttackTargetPosition( actor, attack.attackMovement ) )
                    {
                        return BTNodeState_Failed;
                    }
                }
                // Startup done: on to phase 1 with its setup still to do.
                data.actionPhase = 1u;
                data.actionRunning = false;
            }
            if( !data.actionRunning )
            {
                Vector3 target{};
                // Optionally turns to the target's current position, which also becomes
                // lastTargetPosition for the dodge code; TargetPosition itself is not changed
                // here.
                if( parts.lookAtTargetBeforeAttackMovement &&
                    actor.entityPosition( actor.pEnemy->socketTargetEntityId, &target ) )
                {
                    actor.face( target );
                    data.lastTargetPosition = target;
                }
                actor.pEnemy->socketServerOutput = ServerOutput_Attack01_Movement;
                data.actionRunning = true;
            }
            Vector3 position = actor.position();
            const Vector3 offset = sub( actor.pEnemy->socketTargetPosition, position );
            // A tiny offset gives a zero step, which still goes through moveEnemyBody and the
            // movement event.
            const Vector3 direction = isTiny( offset ) ? Vector3{} : normalized( offset );
            // Step length per tick = speed × dt × speedFactor; e.g. speed 8, dt 0.05 and factor 1
            // move 0.4 units along the unit direction.
            const Vector3 step =
                scaled( direction, attack.attackMovement.speed * actor.dt() * data.speedFactor );
            const CharacterMoveResult result = moveEnemyBody( actor.moveContext(), &position, step );
            postMovementEvent( actor );
            bool done = true;
            // Only a result of at least Moved writes the new position; any lesser result ends the
            // movement as done, so a blocked enemy goes on with the attack.
            if( result >= CharacterMoveResult_Moved )
            {
                setEnemyPosition( actor.pEnemy, position );
                const Vector3 left = sub( position, actor.pEnemy->socketTargetPosition );
                // Arrival is tested on the squared distance to TargetPosition against
                // EnemyArrivedSquaredDistance.
                done = dot3( left, left ) <= EnemyArrivedSquaredDistance;
            }
            if( !done )
            {
                return BTNodeState_Running;
            }
            // Phase 2 tells executeSelectedAttack the movement is over; the movement flags are
            // reset here unless the attack keeps them until its end.
            data.actionPhase = 2u;
            data.actionRunning = false;
            if( !parts.resetFlagsAfterCompleteAttackIsFinished )
            {
                resetEnemyFlags( actor.pEnemy, &data, parts.flags );
            }
            return BTNodeState_Success;
        }

        // The attack's own start: cooldowns, timer, facing, animation, the combat action and its stack entry.
        bool startAttack( Actor& actor, const ServerAttackDescription& attack )
        {
            // Runs on the tick the anticipation phase begins: the global cooldown is always
            // restarted, the attack's own pool only when it names a valid one.
            EnemyControlState& data = actor.data;
            float* pCooldowns = data.cooldowns();
            pCooldowns[ CooldownPool_Global ] = attack.globalCooldown;
            const uint32_t pool = attack.cooldownPoolData.cooldownPool;
            if( pool != CooldownPool_None && pool < CooldownPool_Count )
            {
                pCooldowns[ pool ] = attack.cooldownPoolData.cooldown;
            }
            // The action timer spans the whole attack; executeSelectedAttack measures the
            // anticipation window against it.
            actor.actionTimer() = attack.lengthInSeconds;
            EntityId target = actor.pEnemy->socketTargetEntityId;
            Vector3 targetPosition{};
            const bool targetExists = actor.entityPosition( target, &targetPosition );
            // A target whose position cannot be read is dropped, so the combat action gets
            // InvalidEntityId.
            if( !targetExists )
            {
                target = InvalidEntityId;
            }
            else if( attack.attackPartsConfig.movement.lookAtTargetAfterAttackMovement )
            {
                actor.face( targetPosition );
                data.lastTargetPosition = targetPosition;
            }
            if( attack.playAnimation )
            {
                // The low 16 bits of the attack index go into the user-data bits of the output
                // above ServerOutput_Attack01, and attackToggle flips between 0 and 1 on each
                // animated start.
                const uint32_t index = uint32_t( data.selectedAttackIndex ) & 0xFFFFu;
                actor.pEnemy->socketServerOutput = ( index << ServerOutputUserData_BitShift ) | ServerOutput_Attack01;
                data.attackToggle = uint8_t( data.attackToggle ^ 1u );
            }
            // The source buffer is zeroed before addCombatAction may fill it.
            std::memset( data.attackSourceData, 0, sizeof( data.attackSourceData ) );
            CombatActions* pActions = actor.combatActions();
            CombatActionHandle handle = NoCombatAction;
            // With no combat actions service or a refused action this returns false; the
            // cooldowns, timer, facing and output set above stay as they are.
            if( pActions == nullptr ||
                !pActions->addCombatAction( &handle, actor.id(), target, &attack.combatAction, actor.ownImpact(),
                                            actor.context.tick, data.attackSourceData, sizeof( data.attackSourceData ) ) )
            {
                return false;
            }
            // The handle is kept so a death or spent health can remove the action; the
            // EndSelectedAttack entry stays on the stack until endSelectedAttackSteps removes it,
            // and attackStarted is what canDodge waits for.
            data.combatActionId = handle;
            EnemyActionStack::push( &data, uint32_t( EnemyBtFunctions::EndSelectedAttack ), nullptr, 0u );
            data.attackStarted = true;
            return true;
        }

        BTNodeState executeSelectedAttack( BTContextBase* pContext, BTNodeParamBase* )
        {
            // ExecuteSelectedAttack node, one tick at a time: optional movement (phases 0 to 2),
            // pre flags, anticipation (phase 3), execution (phase 4), then cleanup once the action
            // timer runs out.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            // Fails when no attack is selected, e.g. before SelectAttack succeeded or after
            // EndSelectedAttack.
            const ServerAttackDescription* pAttack = actor.selectedAttack();
            if( pAttack == nullptr )
            {
                return BTNodeState_Failed;
            }
            const ServerAttackDescription& attack = *pAttack;
            const AttackPartsConfig& parts = attack.attackPartsConfig;
            EnemyControlState& data = actor.data;
            // A running attack would keep the tree on it until its end: an enemy whose health is spent stops
            // attacking at once (its combat action goes, its flags are reset), so that its death comes next.
            if( ( data.actionRunning || data.actionPhase != 0u ) && isEnemyHealthSpent( *pHost ) )
            {
                // Ids at or above EnemyNoCombatActionId mean no live action; the low 8 bits are
                // kept while the id is marked as none.
                if( data.combatActionId < EnemyNoCombatActionId )
                {
                    if( CombatActions* pActions = actor.combatActions() )
                    {
                        pActions->remove( data.combatActionId );
                    }
                    data.combatActionId = ( data.combatActionId & 0xFFu ) | EnemyNoCombatActionId;
                }
                resetEnemyFlags( actor.pEnemy, &data, parts.movement.flags );
                resetEnemyFlags( actor.pEnemy, &data, parts.anticipation.flags );
                resetEnemyFlags( actor.pEnemy, &data, parts.execute.flags );
                resetEnemyFlags( actor.pEnemy, &data, parts.pre.flags );
                endSelectedAttackSteps( actor );
                return BTNodeState_Failed;
            }
            // Movement runs only while the phase is below 2; its Running and Failed results end
            // this tick, while Success falls through to the attack itself.
            if( attack.attackMovement.hasMovement && data.actionPhase < 2u )
            {
                const BTNodeState movement = runAttackMovement( actor, attack );
                if( movement == BTNodeState_Running || movement == BTNodeState_Failed )
                {
                    return movement;
                }
            }
            // Any phase up to 2 (phase 0 for an attack without movement) enters anticipation after
            // the pre flags go on.
            if( data.actionPhase <= 2u )
            {
                setEnemyFlags( actor.pEnemy, &data, parts.pre.flags );
                data.actionPhase = 3u;
            }
            if( data.actionPhase == 3u )
            {
                // On entering phase 3 actionRunning is still false: the anticipation flags go on
                // with progress 0, and startAttack below starts the timer at lengthInSeconds.
                if( !data.actionRunning )
                {
                    setEnemyFlags( actor.pEnemy, &data, parts.anticipation.flags );
                    data.actionProgress = 0.0f;
                }
                else
                {
                    const float t = parts.anticipation.time;
                    const float l = attack.lengthInSeconds;
                    // Anticipation covers the first t seconds of the attack: it ends once the
                    // timer has fallen to l − t, swapping anticipation flags for execute flags.
                    if( actor.actionTimer() <= l - t )
                    {
                        resetEnemyFlags( actor.pEnemy, &data, parts.anticipation.flags );
                        setEnemyFlags( actor.pEnemy, &data, parts.execute.flags );
                        data.actionPhase = 4u;
                    }
                    else
                    {
                        // Progress rises from 0 to 1 over the window; e.g. l = 2, t = 0.5 and a
                        // timer of 1.75 give 1 − (1.75 − 1.5) / 0.5 = 0.5.
                        data.actionProgress = 1.0f - ( actor.actionTimer() - ( l - t ) ) / t;
                    }
                }
            }
            // startAttack runs once, on the tick phase 3 begins; if it returns false the node
            // fails.
            if( !data.actionRunning && !startAttack( actor, attack ) )
            {
                return BTNodeState_Failed;
            }
            data.actionRunning = true;
            if( actor.actionTimer() > 0.0f )
            {
                return BTNodeState_Running;
            }
            // Attack over: the output and the flags of whichever phase it ended in are reset, then
            // the selection is cleared.
            if( parts.post.resetServerOutputAfterAttack )
            {
                actor.pEnemy->socketServerOutput = ServerOutput_Idle;
            }
            if( parts.movement.resetFlagsAfterCompleteAttackIsFinished )
            {
                resetEnemyFlags( actor.pEnemy, &data, parts.movement.flags );
            }
            // An attack whose anticipation outlasts its length ends still in phase 3, so the
            // anticipation flags are the ones to reset.
            if( data.actionPhase == 3u )
            {
                resetEnemyFlags( actor.pEnemy, &data, parts.anticipation.flags );
            }
            else if( data.actionPhase == 4u )
            {
                resetEnemyFlags( actor.pEnemy, &data, parts.execute.flags );
            }
            resetEnemyFlags( actor.pEnemy, &data, parts.pre.flags );
            endSelectedAttackSteps( actor );
            return BTNodeState_Success;
        }

        // The pool's cooldown and the global one are over; None always; All: all five; another value: Failed.
        BTNodeState poolCooldownFinished( const float* pCooldowns, uint32_t pool )
        {
            // Cooldowns count as finished only at exactly zero.
            if( pool == CooldownPool_None )
            {
                return BTNodeState_Success;
            }
            if( pool == CooldownPool_All )
            {
                for( uint32_t index = 0u; index < CooldownPool_Count; ++index )
                {
                    if( pCooldowns[ index ] != 0.0f )
                    {
                        return BTNodeState_Failed;
                    }
                }
                return BTNodeState_Success;
            }
            // Any value above All fails; every other value indexes the cooldown array and is
            // tested together with the global pool.
            if( pool > CooldownPool_All )
            {
                return BTNodeState_Failed;
            }
            return pCooldowns[ pool ] == 0.0f && pCooldowns[ CooldownPool_Global ] == 0.0f ? BTNodeState_Success
                                                                                          : BTNodeState_Failed;
        }

        BTNodeState isAttackCooldownFinished( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyAttackCooldownParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            // With usePool the node's own pool is tested, otherwise the selected attack's.
            if( pParam->usePool )
            {
                return poolCooldownFinished( actor.data.cooldowns(), pParam->pool );
            }
            // The selected attack's pool; with no attack selected there is no pool to ask.
            const ServerAttackDescription* pAttack = actor.selectedAttack();
            if( pAttack == nullptr )
            {
                return BTNodeState_Failed;
            }
            const uint32_t pool = pAttack->cooldownPoolData.cooldownPool;
            // An attack whose pool is All fails instead of waiting for every pool.
            return pool == CooldownPool_All ? BTNodeState_Failed : poolCooldownFinished( actor.data.cooldowns(), pool );
        }

        BTNodeState setCooldown( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySetCooldownParam >( pParameter );
            // All and unknown pools name no entry of the five.
            if( pHost == nullptr || pParam == nullptr || uint32_t( pParam->pool ) >= CooldownPool_Count )
            {
                return BTNodeState_Failed;
            }
            // Writes the value as given; e.g. 0 ends that pool's cooldown at once.
            pHost->pData->cooldowns()[ pParam->pool ] = pParam->value;
            return BTNodeState_Success;
        }

        BTNodeState setActionDurationAccordingToTargetDistance( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            // Sets the action timer to the time needed to reach the target at the current movement
            // speed plus an overshoot, never below minTime.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySetActionDurationAccordingToTargetDistanceParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            Vector3 target{};
            if( !actor.entityPosition( actor.pEnemy->socketTargetEntityId, &target ) )
            {
                return BTNodeState_Failed;
            }
            const float speed = actor.data.movementSpeed;
            // Zero speed would divide by zero, so minTime alone is used.
            if( speed == 0.0f )
            {
                actor.actionTimer() = pParam->minTime;
            }
            else
            {
                // Example: distance 10, speed 4 and overshoot 0.5 give 3.0; with minTime 5 the
                // timer is 5.
                const float distance = length3( sub( target, actor.position() ) );
                actor.actionTimer() = std::max( pParam->minTime, distance / speed + pParam->overshootTime );
            }
            return BTNodeState_Success;
        }

        // ---- generic actions and dodges

        BTNodeState endGenericAction( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            // EndGenericAction node, also the last step of executeGenericAction: undoes what the
            // action's start did on the override layer or the base layer.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyExecuteGenericActionParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            // The override layer only owns secondOutput, so clearing it is all that is undone.
            if( pParam->animationOverride )
            {
                actor.data.secondOutput = 0u;
                return BTNodeState_Success;
            }
            actor.pEnemy->socketServerOutputIsAnim = false;
            actor.pEnemy->socketServerOutput = ServerOutput_None;
            const uint32_t function = uint32_t( EnemyBtFunctions::EndGenericAction );
            // The entry is keyed by function and parameter pointer, so each generic-action node
            // restores its own saved flags; without an entry the flags stay as they are.
            if( const EnemyActionStackEntry* pEntry = EnemyActionStack::find( &actor.data, function, pParameter ) )
            {
                actor.pEnemy->socketFlags = uint16_t( pEntry->savedValue );
                EnemyActionStack::remove( &actor.data, function, pParameter );
            }
            return BTNodeState_Success;
        }

        BTNodeState executeGenericAction( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            // ExecuteGenericAction node: starts an animation on the base or override layer and
            // keeps it Running until its first abort condition is met.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyExecuteGenericActionParam >( pParameter );
            // An action needs its abort condition: without one it could never end.
            if( pHost == nullptr || pParam == nullptr || pParam->abortCondition.count == 0u ||
                pParam->abortCondition.pData == nullptr || pParam->abortCondition.pData[ 0 ] == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            EnemyControlState& data = actor.data;
            const EnemyAbortCondition& condition = *pParam->abortCondition.pData[ 0 ];
            const bool override = pParam->animationOverride;
            // The override layer has its own running mark and timer, so an override action never
            // touches the base layer's mark or timer.
            bool& mark = override ? data.overrideActionRunning : data.actionRunning;
            float& timer = override ? data.overrideActionTimer() : data.actionTimer();
            if( !mark )
            {
                // Only a time condition sets the timer; a range condition leaves it untouched.
                if( condition.type == EnemyAbortConditionType_Time )
                {
                    timer = static_cast< const EnemyAbortConditionTime& >( condition ).time;
                }
                // Records which layer started last: 1 for override, 0 for base.
                data.lastStartedLayer = override ? 1u : 0u;
                if( override )
                {
                    data.secondOutput = pParam->animationNodeName;
                }
                else
                {
                    actor.pEnemy->socketServerOutputIsAnim = true;
                    actor.pEnemy->socketServerOutput = pParam->animationNodeName;
                    // The socket flags from before the action are pushed as the saved value and
                    // restored by endGenericAction; only then are the action's flag changes
                    // applied.
                    EnemyActionStack::push( &data, uint32_t( EnemyBtFunctions::EndGenericAction ), pParameter,
                                            actor.pEnemy->socketFlags );
                    actor.pEnemy->socketFlags = applyEnemyFlagChanges( actor.pEnemy->socketFlags, pParam->flagChanges );
                }
            }
            mark = true;
            // Any condition type other than Time or Range ends the action on the tick it started.
            switch( condition.type )
            {
            case EnemyAbortConditionType_Time:
                // Running while the timer is above zero.
                if( timer > 0.0f )
                {
                    return BTNodeState_Running;
                }
                break;
            case EnemyAbortConditionType_Range:
            {
                const auto& range = static_cast< const EnemyAbortConditionRange& >( condition );
                const BTFunctionTable* pTable = pHost->pFunctions;
                const uint32_t index = uint32_t( EnemyBtFunctions::IsInRange );
                // IsInRange is called through the same table as any node; a missing entry counts
                // as not in range.
                const BTNodeFunction pIsInRange =
                    pTable != nullptr && index < pTable->count ? pTable->pEntries[ index ].function : nullptr;
                const bool inRange =
                    pIsInRange != nullptr &&
                    pIsInRange( pContext, const_cast< EnemyIsInRangeParam* >( &range.rangeParam ) ) == BTNodeState_Success;
                // Runs until the range test matches the wanted result; e.g. with isInRange true
                // the action ends once the target is in range, with false once it has left.
                if( inRange != range.isInRange )
                {
                    return BTNodeState_Running;
                }
                break;
            }
            default:
                break;
            }
            // Clearing the mark first lets the next call start the action afresh.
            mark = false;
            return endGenericAction( pContext, pParameter );
        }

        BTNodeState canDodge( BTContextBase* pContext, BTNodeParamBase* )
        {
            // CanDodge: succeeds only after an attack has started and before a dodge cleared
            // attackStarted, with a target set and the low 16 output bits not showing Attack01.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            const EnemyServerControlComponent* pEnemy = pHost->pEnemy;
            return pHost->pData->attackStarted && pEnemy->socketTargetEntityId != InvalidEntityId &&
                           ( pEnemy->socketServerOutput & 0xFFFFu ) != ServerOutput_Attack01
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        // Unit vector in the XZ plane equal to (sin l, 0, cos l): l is measured from +Z toward +X,
        // so l = 0 gives (0, 0, 1) and l = π/2 gives (1, 0, 0).
        Vector3 dodgeDirection( float l )
        {
            const float angle = HalfPi - l;
            return Vector3{ std::cos( angle ), 0.0f, std::sin( angle ), 0.0f };
        }

        // The largest whole step count up to the length whose every step keeps the ground height under the enemy.
        uint32_t freeDodgeLength( Actor& actor, const Vector3& from, const Vector3& direction, float maxLength,
                                  float ownGround )
        {
            // maxLength is floored and clamped to 0..64 steps; e.g. 5.7 probes 1 to 5 units, and a
            // negative length probes nothing and returns 0.
            const float whole = std::floor( std::max( 0.0f, maxLength ) );
            const uint32_t steps = whole >= float( DodgeStepLimit ) ? DodgeStepLimit : uint32_t( whole );
            uint32_t free = 0u;
            for( uint32_t k = 1u; k <= steps; ++k )
            {
                // Each probe lies k whole units from the start point along the direction, at the
                // enemy's own height plus the probe raise.
                Vector3 point = add( from, scaled( direction, float( k ) ) );
                point.y = actor.position().y + DodgeProbeRaise;
                float height = 0.0f;
                // The ground must be found and exactly equal to the enemy's own ground height; the
                // first step that fails ends the count.
                if( !actor.ground( point, &height ) || height != ownGround )
                {
                    break;
                }
                free = k;
            }
            return free;
        }

        BTNodeState executeDodge( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            // ExecuteDodge: on its first tick picks a landing point to the side of the last target
            // position, then eases toward it each tick until its timer ends.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyDodgeParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            EnemyControlState& data = actor.data;
            if( !data.actionRunning )
            {
                const Vector3 p = data.lastTargetPosition;
                const Vector3 e = actor.position();
                // a is the angle of the target-to-enemy vector in the XZ plane, brought into [0,
                // 2π).
                float a = std::atan2( e.z - p.z, e.x - p.x );
                if( a < 0.0f )
                {
                    a += TwoPi;
                }
                // c turns a into dodgeDirection's angle, so dodgeDirection(c) points from the
                // target toward the enemy; e.g. an enemy on the target's +X side has a = 0, c =
                // π/2 and direction (1, 0, 0).
                float c = HalfPi - a;
                if( c < 0.0f )
                {
                    c += TwoPi;
                }
                const EnemyUpdateServices* pServices = actor.services();
                const uint32_t twist =
                    pServices != nullptr && pServices->pRandom != nullptr ? pServices->pRandom->nextUint32() : 0u;
                // One random bit picks the side; without a random source the side is always −1.
                const float s = ( twist & 1u ) != 0u ? 1.0f : -1.0f;
                const float u = drawEnemyUniform( pServices != nullptr ? pServices->pMwc : nullptr );
                // The dodge turns 45° plus u times 30° away from the target-to-enemy line, i.e.
                // 45° to 75° for u in [0, 1].
                float l = ( u * DodgeSpread + DodgeMinimum ) * s + c;
                float ownGround = 0.0f;
                // Without ground under the enemy no probe is made and the enemy stays where it is.
                const bool grounded = actor.ground( Vector3{ e.x, e.y + DodgeProbeRaise, e.z, 0.0f }, &ownGround );
                Vector3 d = dodgeDirection( l );
                uint32_t f = grounded ? freeDodgeLength( actor, p, d, pParam->maxLength, ownGround ) : 0u;
                // When no step is free the angle is turned a further quarter turn and tried once
                // more.
                if( f == 0u && grounded )
                {
                    l += HalfPi;
                    d = dodgeDirection( l );
                    f = freeDodgeLength( actor, p, d, pParam->maxLength, ownGround );
                }
                Vector3 target = e;
                // The landing point is counted from the last target position, not from the enemy;
                // its height is the ground found there, or the last target position's height when
                // none.
                if( f > 0u )
                {
                    target = add( p, scaled( d, float( f ) ) );
                    float height = 0.0f;
                    if( actor.ground( Vector3{ target.x, e.y + DodgeProbeRaise, target.z, 0.0f }, &height ) )
                    {
                        target.y = height;
                    }
                }
                // TargetPosition and arrivalReference both hold the landing point; with no free
                // step it is the enemy's own position.
                actor.pEnemy->socketTargetPosition = target;
                data.arrivalReference = target;
                actor.pEnemy->socketServerOutput = ServerOutput_Dodge;
                // Clearing attackStarted makes CanDodge fail until the next attack starts.
                data.attackStarted = false;
                actor.actionTimer() = pParam->time;
            }
            data.actionRunning = true;
            const Vector3 position = actor.position();
            // Each tick the enemy covers the share 1 − timer / EnemyDodgeEasingTime of the
            // remaining way; a timer at or above the easing time gives a share of zero or less,
            // and a timer of zero a share of 1, landing on the target.
            const float share = 1.0f - actor.actionTimer() / EnemyDodgeEasingTime;
            setEnemyPosition( actor.pEnemy,
                              add( position, scaled( sub( actor.pEnemy->socketTargetPosition, position ), share ) ) );
            if( actor.actionTimer() > 0.0f )
            {
                return BTNodeState_Running;
            }
            actor.pEnemy->socketServerOutput = ServerOutput_Idle;
            data.actionRunning = false;
            return BTNodeState_Success;
        }

        // ---- death, spawn-in and impacts

        // The centre of the voxel cell holding the position, at the cell's floor; outside the island the position.
        Vector3 cellCentre( const Vector3& p )
        {
            // Example: (3.7, 5.2, 9.9) gives (3.5, 5, 9.5); a coordinate below 0 or at 1024 or
            // more keeps the position unchanged.
            if( !( p.x >= 0.0f && p.x < IslandExtent && p.y >= 0.0f && p.y < IslandExtent && p.z >= 0.0f &&
                   p.z < IslandExtent ) )
            {
                return p;
            }
            return Vector3{ std::floor( p.x ) + 0.5f, std::floor( p.y ), std::floor( p.z ) + 0.5f, 0.0f };
        }

        void startDieSteps( Actor& actor, const EnemyDieParam& param )
        {
            // Start of a death: Die output and timer, no turning, Dying unless the death is fake,
            // any live combat action removed and queued combat events dropped.
            EnemyControlState& data = actor.data;
            actor.pEnemy->socketServerOutput = ServerOutput_Die;
            actor.actionTimer() = param.time;
            actor.setFlag( EnemyFlags_AllowedToTurn, false );
            if( !param.fakeDeathAndKeepAlive )
            {
                actor.setFlag( EnemyFlags_Dying, true );
            }
            if( data.combatActionId < EnemyNoCombatActionId )
            {
                if( CombatActions* pActions = actor.combatActions() )
                {
                    pActions->remove( data.combatActionId );
                }
            }
            // The id is marked as none even when no action was live, keeping its low 8 bits.
            data.combatActionId = ( data.combatActionId & 0xFFu ) | EnemyNoCombatActionId;
            data.combatEvents.clearEvents();
            // Pushback is cancelled or, for grid interpolation, redirected to end at the centre of
            // the cell it would reach; e.g. p = (2.2, 0, 2.2) with offset (1, 0, 0) aims at (3.5,
            // 0, 2.5), making the offset (1.3, 0, 0.3).
            if( param.cancelPushback )
            {
                data.pushbackActive = false;
                data.pushbackOffset = Vector3{};
            }
            else if( param.movement.type == DieMovementType_InterpolateToGrid && data.pushbackActive )
            {
                const Vector3 p = actor.position();
                data.pushbackOffset = sub( cellCentre( add( p, data.pushbackOffset ) ), p );
            }
        }

        void endDieSteps( Actor& actor, const EnemyDieParam& param )
        {
            // End of a death: loot drops only for a real death, and grid interpolation snaps the
            // enemy to its cell centre.
            if( !param.fakeDeathAndKeepAlive )
            {
                actor.pEnemy->socketDropLootTrigger = true;
            }
            if( param.movement.type == DieMovementType_InterpolateToGrid )
            {
                setEnemyPosition( actor.pEnemy, cellCentre( actor.position() ) );
            }
        }

        BTNodeState startDie( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            // StartDie and EndDie run startDieSteps and endDieSteps alone, without the timer
            // handling or the interruption mask of executeDie.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyDieParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            startDieSteps( actor, *pParam );
            return BTNodeState_Success;
        }

        BTNodeState endDie( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyDieParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            endDieSteps( actor, *pParam );
            return BTNodeState_Success;
        }

        // Result of one tick of die movement; Failed only comes from a fall that outlasts
        // maxFallTime.
        enum class DieMovementState
        {
            Running,
            Done,
            Failed,
        };

        DieMovementState stepDieMovement( Actor& actor, const EnemyDieParam& param )
        {
            EnemyControlState& data = actor.data;
            const float dt = actor.dt();
            if( param.movement.type == DieMovementType_Fall )
            {
                // Fall: gravity is integrated into verticalSpeed, then into the height; e.g.
                // gravity 40 and dt 0.1 from rest give a speed of −4 and a drop of 0.4 in the
                // first tick.
                const EnemyUpdateServices* pServices = actor.services();
                const float gravity = pServices != nullptr && pServices->pGravity != nullptr
                                          ? pServices->pGravity->enemyGravity
                                          : DefaultEnemyGravity;
                data.verticalSpeed -= gravity * dt;
                Vector3 position = actor.position();
                float y = position.y + data.verticalSpeed * dt;
                data.deathFallTime += dt;
                float ground = 0.0f;
                bool done = false;
                // Ground is queried at the position before the drop; landing below it clamps the
                // height to the ground and ends the fall, while no ground found lets the fall go
                // on.
                if( actor.ground( position, &ground ) && y < ground )
                {
                    y = ground;
                    done = true;
                }
                position.y = y;
                setEnemyPosition( actor.pEnemy, position );
                if( done )
                {
                    return DieMovementState::Done;
                }
                // A negative maxFallTime means no limit.
                return param.maxFallTime >= 0.0f && data.deathFallTime >= param.maxFallTime ? DieMovementState::Failed
                                                                                           : DieMovementState::Running;
            }
            // InterpolateToGrid
            const Vector3 position = actor.position();
            const Vector3 centre = cellCentre( position );
            const Vector3 left = sub( centre, position );
            // Grid interpolation moves movementValue × dt per tick straight toward the cell
            // centre, snapping once the rest is shorter than a step; e.g. 2 × 0.1 = 0.2, so a
            // remaining 0.15 snaps.
            const float step = param.movementValue * dt;
            if( isTiny( left ) || dot3( left, left ) < step * step )
            {
                setEnemyPosition( actor.pEnemy, centre );
                return DieMovementState::Done;
            }
            setEnemyPosition( actor.pEnemy, add( position, scaled( normalized( left ), step ) ) );
            return DieMovementState::Running;
        }

        BTNodeState executeDie( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            // ExecuteDie: phase 0 die movement, phase 1 the death timer under the interruption
            // mask, phase 2 the optional fade-out, phase 3 finished.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyDieParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            EnemyControlState& data = actor.data;
            const EnemyDieParam& param = *pParam;
            if( data.actionPhase == 0u )
            {
                DieMovementState movement = DieMovementState::Done;
                const uint32_t type = param.movement.type;
                // Other movement types go straight to phase 1 with a Done result.
                if( type == DieMovementType_Fall || type == DieMovementType_InterpolateToGrid )
                {
                    if( !data.actionRunning )
                    {
                        // First movement tick: Die_Movement output, fall clock reset and, when
                        // asked, collisions switched off.
                        actor.pEnemy->socketServerOutput = ServerOutput_Die_Movement;
                        data.deathFallTime = 0.0f;
                        if( param.movement.deactivateCollisions )
                        {
                            actor.setFlag( EnemyFlags_CollisionActive, false );
                        }
                        data.actionRunning = true;
                    }
                    movement = stepDieMovement( actor, param );
                    if( movement == DieMovementState::Running )
                    {
                        return BTNodeState_Running;
                    }
                    data.actionRunning = false;
                }
                // A fake death whose fall timed out skips the death timer and goes to phase 2;
                // every other outcome goes to phase 1.
                data.actionPhase = movement == DieMovementState::Failed && param.fakeDeathAndKeepAlive ? 2u : 1u;
            }
            // verticalSpeed is zeroed on every tick once the movement phase is over.
            data.verticalSpeed = 0.0f;
            if( data.actionPhase == 1u )
            {
                if( !data.actionRunning )
                {
                    startDieSteps( actor, param );
                    // The mask pushed here is popped when the timer runs out, before the end
                    // steps.
                    pushInterruptionMask( actor, param.interruptionMask );
                    data.actionRunning = true;
                }
                if( actor.actionTimer() > 0.0f )
                {
                    // Without pushback the enemy is held on its cell centre while the timer runs.
                    if( param.movement.type == DieMovementType_InterpolateToGrid && !data.pushbackActive )
                    {
                        setEnemyPosition( actor.pEnemy, cellCentre( actor.position() ) );
                    }
                    return BTNodeState_Running;
                }
                data.actionRunning = false;
                popInterruptionMask( actor, param.interruptionMask );
                // The end steps, loot and grid snap, run only when the node asks for them.
                if( param.executeEndDie )
                {
                    endDieSteps( actor, param );
                }
                data.actionPhase = 2u;
            }
            if( data.actionPhase == 2u )
            {
                // Without finalize the node succeeds here and stays in phase 2.
                if( !param.executeFinalizeDie )
                {
                    return BTNodeState_Success;
                }
                if( !data.actionRunning )
                {
                    actor.actionTimer() = EnemyFadeTime;
                    data.actionRunning = true;
                }
                // The enemy is hidden once the fade timer falls to EnemyFadeHideTime, and Died is
                // set at the end only for a real death.
                if( actor.actionTimer() <= EnemyFadeHideTime )
                {
                    actor.setFlag( EnemyFlags_Visible, false );
                }
                if( actor.actionTimer() > 0.0f )
                {
                    return BTNodeState_Running;
                }
                if( actor.hasFlag( EnemyFlags_Dying ) )
                {
                    actor.setFlag( EnemyFlags_Died, true );
                }
                data.actionRunning = false;
                data.actionPhase = 3u;
            }
            return BTNodeState_Success;
        }

        BTNodeState runSpawnLootSteps( Actor& actor, const EnemyFinalizeDieParam& param )
        {
            // Shared fade-out of FinalizeDie and RunSpawnLoot: hides the enemy once the timer is
            // relativeHideTimeOffset + 0.2 below EnemyFadeTime, e.g. 0.5 below with an offset of
            // 0.3, and sets Died at zero when Dying is set.
            const float timer = actor.actionTimer();
            if( timer <= EnemyFadeTime - ( param.relativeHideTimeOffset + 0.2f ) )
            {
                actor.setFlag( EnemyFlags_Visible, false );
            }
            if( timer > 0.0f )
            {
                return BTNodeState_Running;
            }
            if( actor.hasFlag( EnemyFlags_Dying ) )
            {
                actor.setFlag( EnemyFlags_Died, true );
            }
            return BTNodeState_Success;
        }

        BTNodeState startSpawnLoot( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            // StartSpawnLoot only starts the fade timer; RunSpawnLoot then polls it, so the pair
            // does what executeFinalizeDie does in one node, without actionRunning.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr || enemyRecordOf< EnemyFinalizeDieParam >( pParameter ) == nullptr )
            {
                return BTNodeState_Failed;
            }
            pHost->pData->actionTimer() = EnemyFadeTime;
            return BTNodeState_Success;
        }

        BTNodeState runSpawnLoot( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyFinalizeDieParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            return runSpawnLootSteps( actor, *pParam );
        }

        BTNodeState executeFinalizeDie( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyFinalizeDieParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            // executeFinalizeDie keeps its own start mark so the timer is set only once per run.
            if( !actor.data.actionRunning )
            {
                actor.actionTimer() = EnemyFadeTime;
                actor.data.actionRunning = true;
            }
            const BTNodeState state = runSpawnLootSteps( actor, *pParam );
            if( state != BTNodeState_Running )
            {
                actor.data.actionRunning = false;
            }
            return state;
        }

        BTNodeState isSpawned( BTContextBase* pContext, BTNodeParamBase* )
        {
            // Spawned is set by executeSpawn on its first tick.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            return pHost != nullptr && ( pHost->pEnemy->socketFlags & EnemyFlags_Spawned ) != 0u ? BTNodeState_Success
                                                                                               : BTNodeState_Failed;
        }

        BTNodeState executeSpawn( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            // ExecuteSpawn: Spawn output, timer and Spawned flag on the first tick with the
            // interruption mask pushed; when the timer runs out the mask is popped and the output
            // optionally set to Idle.
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemySpawnParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            if( !actor.data.actionRunning )
            {
                actor.pEnemy->socketServerOutput = ServerOutput_Spawn;
                actor.actionTimer() = pParam->time;
                actor.setFlag( EnemyFlags_Spawned, true );
                pushInterruptionMask( actor, pParam->interruptionMask );
                actor.data.actionRunning = true;
            }
            if( actor.actionTimer() > 0.0f )
            {
                return BTNodeState_Running;
            }
            if( pParam->setAnimToIdleAfterSpawn )
            {
                actor.pEnemy->socketServerOutput = ServerOutput_Idle;
            }
            actor.data.actionRunning = false;
            popInterruptionMask( actor, pParam->interruptionMask );
            return BTNodeState_Success;
        }

        const ImpactDescription* descriptionOf( const EnemyStartImpactParam& param )
        {
            // The node's impact handle points at an ImpactDescription; a null one fails every
            // impact node.
            return static_cast< const ImpactDescription* >( param.impactHandle.get() );
        }

        BTNodeState executeImpactOnce( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyStartImpactParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr || descriptionOf( *pParam ) == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            ImpactSystem* pImpacts = actor.impacts();
            if( pImpacts == nullptr )
            {
                return BTNodeState_Failed;
            }
            // A fresh zeroed source record is passed with each one-shot impact.
            ImpactSourceData source{};
            // The target socket's entity and the spawner slot id go with the impact, and the
            // result of executeImpactOnce decides the node's result.
            return pImpacts->executeImpactOnce( actor.id(), actor.pEnemy->socketTargetEntityId, actor.pEnemy->slotSpawnerId,
                                                descriptionOf( *pParam ), nullptr, actor.ownImpact(), actor.context.tick,
                                                &source, sizeof( source ) )
                       ? BTNodeState_Success
                       : BTNodeState_Failed;
        }

        BTNodeState startImpact( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            const auto* pParam = enemyRecordOf< EnemyStartImpactParam >( pParameter );
            if( pHost == nullptr || pParam == nullptr || descriptionOf( *pParam ) == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            ImpactSystem* pImpacts = actor.impacts();
            // The new impact's id becomes the saved value of a StopImpact stack entry keyed by
            // this node's parameter.
            impactsystem::ImpactId id = impactsystem::InvalidImpactId;
            // The enemy's id fills the first three entity arguments, and no source data is passed.
            if( pImpacts == nullptr || !pImpacts->startImpact( &id, actor.id(), actor.id(), actor.id(),
                                                               descriptionOf( *pParam ), actor.ownImpact(),
                                                               actor.context.tick, nullptr, 0u ) )
            {
                return BTNodeState_Failed;
            }
            // A full stack keeps the impact running without an entry: StopImpact then finds none.
            EnemyActionStack::push( &actor.data, uint32_t( EnemyBtFunctions::StopImpact ), pParameter, id );
            return BTNodeState_Success;
        }

        BTNodeState stopImpact( BTContextBase* pContext, BTNodeParamBase* pParameter )
        {
            EnemyBTHostContext* pHost = asEnemyHost( pContext );
            if( pHost == nullptr )
            {
                return BTNodeState_Failed;
            }
            Actor actor( *pHost );
            const uint32_t function = uint32_t( EnemyBtFunctions::StopImpact );
            // Finds the entry startImpact pushed for the same parameter, whose saved value is the
            // impact id to stop; without an entry nothing is stopped and the node still succeeds.
            if( const EnemyActionStackEntry* pEntry = EnemyActionStack::find( &actor.data, function, pParameter ) )
            {
                if( ImpactSystem* pImpacts = actor.impacts() )
                {
                    pImpacts->stopImpact( impactsystem::ImpactId( pEntry->savedValue ) );
                }
                EnemyActionStack::remove( &actor.data, function, pParameter );
            }
            return BTNodeState_Success;
        }

        // Pairs an EnemyBtFunctions id with the node function installed at that index.
        struct ActionFunctionEntry
        {
            EnemyBtFunctions function;
            BTNodeFunction pFunction;
        };

        // SelectAttack gets the cooldown-testing variant of selectAttack, CanAttack the one
        // without cooldown tests.
        constexpr ActionFunctionEntry ActionFunctions[] = {
            { EnemyBtFunctions::SelectAttack, &selectAttackWithCooldowns },
            { EnemyBtFunctions::ExecuteSelectedAttack, &executeSelectedAttack },
            { EnemyBtFunctions::IsAttackCooldownFinished, &isAttackCooldownFinished },
            { EnemyBtFunctions::SetCooldown, &setCooldown },
            { EnemyBtFunctions::CanDodge, &canDodge },
            { EnemyBtFunctions::ExecuteDodge, &executeDodge },
            { EnemyBtFunctions::ExecuteGenericAction, &executeGenericAction },
            { EnemyBtFunctions::SetActionDurationAccordingToTargetDistance, &setActionDurationAccordingToTargetDistance },
            { EnemyBtFunctions::CanAttack, &canAttack },
            { EnemyBtFunctions::EndSelectedAttack, &endSelectedAttack },
            { EnemyBtFunctions::EndGenericAction, &endGenericAction },
            { EnemyBtFunctions::ExecuteDie, &executeDie },
            { EnemyBtFunctions::StartDie, &startDie },
            { EnemyBtFunctions::EndDie, &endDie },
            { EnemyBtFunctions::ExecuteFinalizeDie, &executeFinalizeDie },
            { EnemyBtFunctions::IsSpawned, &isSpawned },
            { EnemyBtFunctions::ExecuteSpawn, &executeSpawn },
            { EnemyBtFunctions::ExecuteImpactOnce, &executeImpactOnce },
            { EnemyBtFunctions::StartImpact, &startImpact },
            { EnemyBtFunctions::StopImpact, &stopImpact },
            { EnemyBtFunctions::StartSpawnLoot, &startSpawnLoot },
            { EnemyBtFunctions::RunSpawnLoot, &runSpawnLoot },
        };
    }  // namespace

    void postEnemyMovementEvent( EnemyBTHostContext* pHost )
    {
        // pHost and its enemy must be non-null; only a missing update or event system makes this a
        // no-op.
        EventSystem* pEvents = pHost->pUpdate != nullptr ? pHost->pUpdate->pEventSystem : nullptr;
        if( pEvents == nullptr )
        {
            return;
        }
        const EntityId id = pHost->pEnemy->header.entityId;
        GameplayEventData event{};
        event.type = EnemyAttackMovementEventType;
        event.zOrder = 0xFFFFFFFFu;
        event.sourceEntityId = id;
        event.targetEntityId = InvalidEntityId;
        EntitySystem* pEntities = pHost->pUpdate->pEntitySystem;
        // The template CRC is 0 when there is no entity system or the entity no longer exists.
        event.sourceEntityTemplateCRC =
            pEntities != nullptr && pEntities->entityExists( id ) ? pEntities->getEntityTemplateCrc( id ) : 0u;
        pEvents->postEventData( event, EnemyActionSourceName );
    }

    void installEnemyActionNodeFunctions( BTFunctionTable* pTable )
    {
        // Only the listed entries are written; other entries keep their functions, entries whose
        // index lies at or past the table's count are skipped, and a null table is left alone.
        for( const ActionFunctionEntry& entry : ActionFunctions )
        {
            const uint32_t index = uint32_t( entry.function );
            if( pTable != nullptr && index < pTable->count )
            {
                pTable->pEntries[ index ].function = entry.pFunction;
            }
        }
    }
}  // namespace quor
