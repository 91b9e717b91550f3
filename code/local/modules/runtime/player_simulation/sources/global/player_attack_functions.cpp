/*
 * Player death, hit, beam-out and attack steps as behaviour-tree nodes, all reading the per-frame
 * context (input, simulation state, combat services, equipment, impacts) and writing the player's
 * CSP action state. startAttack picks an item from the input, the right hand or a buffered attack,
 * and may run the attack's check impact on a temporary copy. It then turns the player, may set up
 * a follow-through, fills the services' attack record, registers a combat action and pushes
 * EndAttack on the action stack. startDeath reports the death, takes a credit penalty and pushes
 * end handlers; runDeath holds the die action until its end tick; endDeath respawns the player at
 * the landing pad, refills attributes and removes the pushed EndDeath entries.
 */
#include "player_simulation/sources/global/player_attack_functions.h"

#include "character_movement/sources/global/movement_math.h"
#include "collision/sources/global/collision_event_handlers.h"
#include "combat/sources/global/combat_actions.h"
#include "eventsystem/sources/global/event_system.h"
#include "math/sources/global/rotation.h"
#include "player_control/sources/global/equipment_controller.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <cmath>
#include <cstring>

namespace quor
{
    using namespace movementmath;
    using Functions = playercontrol::PlayerControlBTFunctions;

    namespace
    {
        // Share of the credit balance lost on death, rounded up: 30 credits give 1.5, so 2 are
        // taken and 28 remain.
        constexpr float DeathCreditLossShare = 0.05f;
        // Within 1.5 voxels of a target that stands still the attack does not carry the player on.
        constexpr float FollowThroughSuppressDistanceSquared = 2.25f;
        // Subtracting atan2(z, x) from this gives the angle measured from +z toward +x: direction
        // (0,0,1) gives 0, and direction (1,0,0) gives this value.
        constexpr float AttackHalfPi = 1.57079633f;
        // The only executeImpact state that runAttackCheckImpact accepts as a passed check.
        constexpr uint32_t ImpactExecutionFinished = 1u;
        // Slot value meaning no inventory slot: the input's "no direct use", a cleared attack
        // buffer, and the slot written for check impacts.
        constexpr uint16_t NoAttackSlot = 0xffffu;

        // Where the attack's source data keeps the input's aim and whether the alternative action was held, behind
        // the item and slot the impacts read.
        constexpr uint64_t AttackAimOffset = ImpactSourcePickOffset;
        // The flag byte sits directly after the aim's IntersectionInfo.
        constexpr uint64_t AttackAlternativeOffset = AttackAimOffset + sizeof( IntersectionInfo );
        // The aim ends where the flag byte begins, so this assert also keeps the aim copy inside
        // otherMembers.
        static_assert( AttackAlternativeOffset < sizeof( ImpactSourceData::otherMembers ) );

        // Every start and end index in this file is counted from this tick.
        uint32_t tickOf( const PlayerControlBTContext& context )
        {
            return context.pInput->simulationTimeIndex;
        }

        // The result is cast back to uint8_t because ~flag and | promote to int.
        void setStateFlag( PlayerSimulationState* pState, uint8_t flag, bool on )
        {
            pState->csp.stateFlags =
                on ? uint8_t( pState->csp.stateFlags | flag ) : uint8_t( pState->csp.stateFlags & ~flag );
        }

        InterruptionReaction getReactionOf( const PlayerSimulationState& state )
        {
            return getInterruptionReaction( state.interruptionReaction );
        }
        // makeInterruptionReactionByte receives the current byte as well as the new reaction, so
        // whatever else the byte holds is left to that function.
        void changeReactionTo( PlayerSimulationState* pState, InterruptionReaction reaction )
        {
            pState->interruptionReaction = makeInterruptionReactionByte( pState->interruptionReaction, reaction );
        }

        // A context without a combat event list is accepted and nothing happens.
        void emptyGatheredHits( const PlayerControlBTContext& context )
        {
            if( context.pCombatEvents != nullptr )
            {
                context.pCombatEvents->clearEvents();
            }
        }

        // isBelowKillPlane works on a movement state, so the simulation state is loaded into a
        // temporary one first.
        bool isBelowKillPlaneNow( const PlayerSimulationState& state )
        {
            PlayerMovementState movement{};
            loadPlayerMovementState( &movement, state );
            return isBelowKillPlane( movement );
        }

        // Held means pressed on this frame and on the previous one, so the first frame of a press
        // does not count.
        bool isAlternativeActionHeld( const PlayerControlBTContext& context )
        {
            return ( context.pInput->buttonsPressed & GameInputId_AlternativeAction ) != 0u &&
                   ( context.pState->previousButtonsPressed & GameInputId_AlternativeAction ) != 0u;
        }

        // The forward axis of a rotation about the vertical axis, flattened.
        Vector3 getAttackForward( const Quaternion& q )
        {
            // The rotated +z axis with its vertical part dropped: x = 2(xz + wy), z = 1 - 2(x² +
            // y²). The identity gives (0,0,1).
            const Vector3 forward{ 2.0f * ( q.x * q.z + q.w * q.y ), 0.0f, 1.0f - 2.0f * ( q.x * q.x + q.y * q.y ),
                                   0.0f };
            // A rotation that points the axis straight up or down leaves a zero vector, which
            // falls back to +z instead of normalizing zero.
            return isZero( forward ) ? Vector3{ 0.0f, 0.0f, 1.0f, 0.0f } : normalized( forward );
        }

        // Returns an invalid id when there is no impact finder or the entity has no impact.
        impactsystem::ImpactId getOwnImpactId( const PlayerControlBTContext& context )
        {
            if( context.pImpactFinder == nullptr )
            {
                return impactsystem::InvalidImpactId;
            }
            const Impact* pImpact = static_cast< const ImpactFinder* >( context.pImpactFinder )
                                        ->getEntityImpact( context.entityId );
            return pImpact != nullptr ? pImpact->id : impactsystem::InvalidImpactId;
        }

        void fillAttackRecord( ImpactSourceData* pRecord, const ServerItemInfo* pSourceItem, uint16_t slot,
                               const PlayerInput& input, bool alternative )
        {
            // Zeroing the whole record leaves every byte not written below at 0.
            std::memset( static_cast< void* >( pRecord ), 0, sizeof( *pRecord ) );
            pRecord->pItemInfo = pSourceItem;
            pRecord->inventorySlotIndex = slot;
            std::memcpy( pRecord->otherMembers + AttackAimOffset, &input.intersectionInfo,
                         sizeof( input.intersectionInfo ) );
            pRecord->otherMembers[ AttackAlternativeOffset ] = alternative ? 1u : 0u;
        }
    }  // namespace

    // An attack counts when its combat sequence has a length or at least one event; a null
    // description has none.
    bool hasItemAttack( const BaseItemAttackDescription* pAttack )
    {
        if( pAttack == nullptr )
        {
            return false;
        }
        const Sequence& sequence = pAttack->combatAction.sequenceData;
        return sequence.length > 0u || ( sequence.events.pData != nullptr && sequence.events.count > 0u );
    }

    // Counts the action's times from the current tick and bumps the verifier. Unlike startAttack,
    // the evade window opens exactly when blocking ends.
    void startPlayerAction( PlayerControlBTContext* pContext, const PlayerActionParam& action )
    {
        PlayerCSPState& csp = pContext->pState->csp;
        const uint32_t time = tickOf( *pContext );
        ++csp.currentActionVerifier;
        csp.currentAction = action.playerAction;
        csp.moveAction = PlayerAction_Idle;
        csp.currentBlockingEndTimeIndex = getPlayerActionTimeIndex( time, action.blockingTime );
        csp.currentEvadeInteruptionStartTimeIndex = csp.currentBlockingEndTimeIndex;
        csp.currentActionStartTimeIndex = time;
        csp.currentActionEndTimeIndex = getPlayerActionTimeIndex( time, action.actionTime );
    }

    bool runAttackCheckImpact( PlayerControlBTContext* pContext, const PlayerAttackItem& item,
                               const ImpactDescription* pCheckImpact )
    {
        ImpactSystem* pImpacts = pContext->pImpactSystem;
        if( pImpacts == nullptr || pCheckImpact == nullptr )
        {
            return false;
        }
        // The check's nodes with the equipped item's configuration and attributes, so that it judges with the
        // item's values. The copy lives only while the check runs: the impact is released before this returns.
        ImpactDescription description = *pCheckImpact;
        if( item.pEquipImpact != nullptr )
        {
            description.configuration = item.pEquipImpact->configuration;
            description.attributes = item.pEquipImpact->attributes;
        }
        const PlayerInput& input = *pContext->pInput;
        // The check aims at the focus target only while a lock is active; otherwise it has no
        // target.
        const EntityId target = input.hasFocusData != 0u && input.focusData.focusTargetLockMode != TargetLockMode_None
                                    ? EntityId( input.focusData.focusTargetId )
                                    : InvalidEntityId;
        ImpactSourceData data{};
        fillAttackRecord( &data, item.pItem, NoAttackSlot, input, false );
        impactsystem::ImpactId id = impactsystem::InvalidImpactId;
        // The source, instigator and owner are all this entity, and the record carries
        // NoAttackSlot and no alternative flag.
        if( !pImpacts->startImpact( &id, pContext->entityId, target, pContext->entityId, &description,
                                    impactsystem::InvalidImpactId, 0u, &data, sizeof( data ) ) )
        {
            return false;
        }
        // The impact is executed at once, so it is finished or not by the time this returns.
        const uint32_t state = pImpacts->executeImpact( id, nullptr );
        bool result = false;
        // If the user result cannot be read, the check counts as failed.
        if( !pImpacts->getImpactUserResult( &result, id ) )
        {
            result = false;
        }
        // Stopped on every path after a successful start, so the temporary description copy is not
        // referenced afterwards.
        pImpacts->stopImpact( id );
        return state == ImpactExecutionFinished && result;
    }

    namespace playerattack
    {
        // An absent health attribute (or a player without an impact) is no death: the node fails.
        BTNodeState isDead( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            // A player without the spawned flag is never reported dead.
            if( ( context.pState->csp.stateFlags & PlayerStateFlags_IsSpawned ) == 0u ||
                context.pMovementAttributes == nullptr )
            {
                return BTNodeState_Failed;
            }
            float health = 0.0f;
            // The first revived attribute is read as health.
            if( !context.pMovementAttributes->getAttribute( &health, RevivedAttributeIds[ 0 ] ) )
            {
                return BTNodeState_Failed;
            }
            return health <= 0.0f ? BTNodeState_Success : BTNodeState_Failed;
        }

        BTNodeState startDeath( PlayerControlBTContext& context, const PlayerActionParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            PlayerCombatServices* pServices = context.pCombatServices;
            if( pServices != nullptr )
            {
                // The report happens before the death event, the penalty and the action start.
                pServices->reportPlayerDied( isBelowKillPlaneNow( *pState ) );
            }
            postPlayerGameplayEvent( context, DeathGameplayEventType, InvalidEntityId );

            EntityId creditPlayer = InvalidEntityId;
            uint32_t* pBalance = pServices != nullptr ? pServices->getCreditBalance( &creditPlayer ) : nullptr;
            // The penalty is skipped when there are no services, no balance, or the session
            // disables death penalties.
            if( pBalance != nullptr &&
                !hasSessionGameplaySetting( context.pSessionGameplaySettings,
                                            SessionGameplaySettingsMask_DisableDeathPenalties ) )
            {
                // The product in single precision: 20 credits lose exactly 1.
                const float product = float( *pBalance ) * DeathCreditLossShare;
                const uint32_t loss = uint32_t( std::ceil( product ) );
                // The balance is only reduced when it covers the loss; a balance of 0 gives a loss
                // of 0.
                if( *pBalance >= loss )
                {
                    *pBalance -= loss;
                    // Posted also for a loss of 0; a full event box drops it, the balance is taken all the same.
                    if( context.pEventSystem != nullptr )
                    {
                        CreditsChangedEventData change{};
                        change.playerEntityId = creditPlayer;
                        // The loss is sent as a magnitude, with isPositiv marking it as a
                        // decrease.
                        change.change = loss;
                        change.isPositiv = false;
                        context.pEventSystem->postEventData( change, context.pEventSourceName != nullptr
                                                                          ? context.pEventSourceName
                                                                          : PlayerEventSourceName );
                    }
                }
            }

            startPlayerAction( &context, *pParameter );
            // The collider is switched off for the whole death, and gravity stays on.
            setStateFlag( pState, PlayerStateFlags_IsSpawned, true );
            setStateFlag( pState, PlayerStateFlags_UpdateGravity, true );
            setStateFlag( pState, PlayerStateFlags_IsColliderActive, false );
            // Unwinding runs the revive's end before the death's own.
            PlayerActionStack::push( pState, uint32_t( Functions::EndDeath ), nullptr, nullptr, 0u );
            // This entry is pushed last, so it sits above EndDeath.
            PlayerActionStack::push( pState, uint32_t( Functions::EndDeathPostRevive ), nullptr, nullptr, 0u );
            return BTNodeState_Success;
        }

        BTNodeState runDeath( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            PlayerSimulationState* pState = context.pState;
            // The node keeps running through the end tick itself and succeeds on the first tick
            // after it.
            if( tickOf( context ) > pState->csp.currentActionEndTimeIndex )
            {
                return BTNodeState_Success;
            }
            pState->csp.moveAction = PlayerAction_Idle;
            // Set again on each running frame, so falling below the kill plane during the death
            // switches to the kill-plane animation.
            pState->csp.currentAction = isBelowKillPlaneNow( *pState ) ? PlayerAction_DieKillPlane : PlayerAction_Die;
            return BTNodeState_Running;
        }

        // The player is placed on its landing-pad slot whatever its attributes; an attribute that is absent, or has
        // no maximum, is left as it is and the node fails.
        BTNodeState endDeath( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            PlayerSimulationState* pState = context.pState;
            const Vector3 spawn = getLandingPadSpawnPosition( context );
            pState->csp.position = spawn;
            pState->csp.targetPosition = spawn;
            pState->csp.orientation = context.landingPadOrientation;

            // Each revived attribute becomes its linked maximum times its share: a maximum of 100
            // with a share of 0.5 gives 50.
            const float shares[ 3 ] = { getRevivedHealthShare(), getRevivedAirShare(), getRevivedThirdAttributeShare() };
            PlayerMovementAttributes* pAttributes = context.pMovementAttributes;
            bool complete = pAttributes != nullptr;
            // One missing value or maximum does not stop the loop; the remaining attributes are
            // still set.
            for( uint32_t index = 0u; pAttributes != nullptr && index < 3u; ++index )
            {
                float value = 0.0f;
                float maximum = 0.0f;
                const uint32_t id = RevivedAttributeIds[ index ];
                if( pAttributes->getAttribute( &value, id ) && pAttributes->getLinkedMaximum( &maximum, id ) )
                {
                    pAttributes->setAttribute( id, maximum * shares[ index ] );
                }
                else
                {
                    complete = false;
                }
            }
            emptyGatheredHits( context );
            // remove is called until it finds no more EndDeath entries, so every pushed entry is
            // taken off.
            while( PlayerActionStack::remove( pState, uint32_t( Functions::EndDeath ), nullptr ) )
            {
            }
            return complete ? BTNodeState_Success : BTNodeState_Failed;
        }

        BTNodeState handleHits( PlayerControlBTContext& context, const PlayerActionParam* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            // Only a pending Hit reaction starts the hit action; the reaction is consumed and
            // gathered hits are discarded.
            if( getReactionOf( *pState ) != InterruptionReaction_Hit )
            {
                return BTNodeState_Failed;
            }
            startPlayerAction( &context, *pParameter );
            changeReactionTo( pState, InterruptionReaction_None );
            emptyGatheredHits( context );
            return BTNodeState_Success;
        }

        BTNodeState endBeamOut( PlayerControlBTContext& context, const BTNodeParamBase* )
        {
            // Clearing the spawned flag makes isDead fail for this player from then on.
            setStateFlag( context.pState, PlayerStateFlags_IsSpawned, false );
            return BTNodeState_Success;
        }

        BTNodeState startAttack( PlayerControlBTContext& context, const BTNodeParamBase* pParameter )
        {
            PlayerSimulationState* pState = context.pState;
            PlayerCombatServices* pServices = context.pCombatServices;
            const PlayerInput& input = *context.pInput;
            // Without services or a current attack record the attack cannot start.
            ImpactSourceData* pRecord = pServices != nullptr ? pServices->getCurrentAttackRecord() : nullptr;
            if( pRecord == nullptr )
            {
                return BTNodeState_Failed;
            }
            const InteractionHandle accepted = pState->csp.acceptedInteractionHandle;
            // A live accepted interaction blocks attacking.
            if( accepted < InvalidInteractionHandle && pServices->isInteractionLive( accepted ) )
            {
                return BTNodeState_Failed;
            }

            // The item: the one the input names, else the hand's; a buffered attack of the Attack reaction wins.
            uint16_t slot = input.directUseInventorySlotIndex;
            uint16_t itemIndex = input.directUseItemIndex.value;
            bool chosen = true;
            // When the input names no slot, the right hand's item is used and chosen stays false,
            // so the direct-use slot is not equipped later.
            if( slot == NoAttackSlot )
            {
                chosen = false;
                itemIndex = InvalidItemIndex;
                if( context.pEquipment != nullptr )
                {
                    const EquippedItemRecord& hand = context.pEquipment->getEquipped( EquipmentSlotType_HandRight );
                    slot = hand.inventorySlot;
                    itemIndex = hand.itemIndex.value;
                }
            }
            const bool attackReaction = getReactionOf( *pState ) == InterruptionReaction_Attack;
            if( attackReaction && pState->bufferedAttackInventorySlotIndex != NoAttackSlot )
            {
                slot = pState->bufferedAttackInventorySlotIndex;
                itemIndex = pState->bufferedAttackItemIndex.value;
                // The buffer is cleared here, before any later check can fail, so a buffered
                // attack is used at most once.
                pState->bufferedAttackInventorySlotIndex = NoAttackSlot;
                pState->bufferedAttackItemIndex = ItemIndex{ InvalidItemIndex };
                chosen = true;
            }
            const bool alternative = isAlternativeActionHeld( context );
            if( alternative )
            {
                // The alternative action drops the item index, so the fallback attack is used.
                itemIndex = InvalidItemIndex;
            }

            PlayerAttackItem item{};
            const bool known = itemIndex != InvalidItemIndex && pServices->findItem( &item, itemIndex );
            // The found item is remembered even if it has no attack, so the record can name it
            // while the fallback's attack runs.
            const ServerItemInfo* pSourceItem = known ? item.pItem : nullptr;
            if( !known || !hasItemAttack( item.pAttack ) )
            {
                item = PlayerAttackItem{};
                if( !pServices->getFallbackAttack( &item ) || !hasItemAttack( item.pAttack ) )
                {
                    return BTNodeState_Failed;
                }
            }
            if( pSourceItem == nullptr )
            {
                pSourceItem = item.pItem;
            }

            // Without an Attack reaction, the node fails while Attack01 is already running or when
            // neither the primary nor the alternative action is pressed. A pending Attack reaction
            // skips this test.
            if( ( pState->csp.currentAction == PlayerAction_Attack01 ||
                  ( !isPrimaryActionPressed( context ) && !alternative ) ) &&
                !attackReaction )
            {
                return BTNodeState_Failed;
            }
            if( !pServices->checkItemRequirements( item ) || !pServices->checkItemUse( item ) )
            {
                return BTNodeState_Failed;
            }
            // The reaction is consumed before the ready-time check, so an attack requested too
            // early loses it.
            if( attackReaction )
            {
                changeReactionTo( pState, InterruptionReaction_None );
            }
            const uint32_t time = tickOf( context );
            if( time < pServices->getAttackReadyTimeIndex() )
            {
                return BTNodeState_Failed;
            }
            // The follow-through is cleared before the check impact can fail, so a failed attack
            // leaves none active.
            pState->followThroughActive = 0u;
            pState->followThroughStartTimeIndex = 0u;
            pState->followThroughEndTimeIndex = 0u;
            pState->followThroughSpeed = 0.0f;
            pState->followThroughAngle = 0.0f;
            pState->followThroughTarget = InvalidEntityId;

            const BaseItemAttackDescription& attack = *item.pAttack;
            const ImpactDescription* pCheck =
                static_cast< const ImpactDescription* >( attack.combatAction.checkImpact.get() );
            // Attacks without a check impact skip the check.
            if( pCheck != nullptr && !runAttackCheckImpact( &context, item, pCheck ) )
            {
                return BTNodeState_Failed;
            }

            EntityId focusTarget = InvalidEntityId;
            SnapTargetType snap = SnapTargetType( attack.defaultSnapTargetType );
            if( input.hasFocusData != 0u )
            {
                const EntityId id = input.focusData.focusTargetId;
                // A soft lock keeps its target only if the services say it is targetable; a hard
                // lock keeps the id as given.
                if( input.focusData.focusTargetLockMode == TargetLockMode_Soft )
                {
                    focusTarget = pServices->isFocusTargetable( id ) ? id : InvalidEntityId;
                    snap = SnapTargetType( attack.softLockSnapTargetType );
                }
                else if( input.focusData.focusTargetLockMode == TargetLockMode_Hard )
                {
                    focusTarget = id;
                    snap = SnapTargetType( attack.hardLockSnapTargetType );
                }
            }
            Quaternion facing{};
            if( orientTowardsSnapTarget( &facing, context.pPositionProvider, input, snap, pState->csp.position ) )
            {
                pState->csp.orientation = facing;
            }

            PlayerCSPState& csp = pState->csp;
            csp.currentAction = PlayerAction_Attack01;
            csp.moveAction = PlayerAction_Idle;
            ++csp.currentActionVerifier;
            csp.currentBlockingEndTimeIndex = getPlayerActionTimeIndex( time, attack.blockingTime );
            // The evade window opens evadeOffsetTime before blocking ends, counted back from the
            // blocking end index.
            csp.currentEvadeInteruptionStartTimeIndex =
                getPlayerActionTimeIndex( csp.currentBlockingEndTimeIndex, -attack.evadeOffsetTime );
            csp.resetBlockingTimeOnActionRelease = attack.resetBlockingTimeOnRelease;
            csp.currentActionStartTimeIndex = time;
            csp.currentActionEndTimeIndex = getPlayerActionTimeIndex( time, attack.actionTime );

            // The facing is the default attack direction; a usable focus target replaces it below.
            Vector3 direction = getAttackForward( csp.orientation );
            bool suppressFollowThrough = false;
            Vector3 target{};
            // Only a FocusTarget snap with a known target transform at the input's focus time
            // turns the player toward the target on the horizontal plane.
            if( focusTarget != InvalidEntityId && snap == SnapTargetType_FocusTarget &&
                context.pPositionProvider != nullptr &&
                context.pPositionProvider->getEntityTransform( &target, nullptr, focusTarget,
                                                               input.focusData.focusTargetTimeIndex ) )
            {
                const Vector3 horizontal{ target.x - csp.position.x, 0.0f, target.z - csp.position.z, 0.0f };
                // A target exactly above or below leaves the orientation and direction unchanged
                // instead of normalizing zero.
                if( horizontal.x != 0.0f || horizontal.z != 0.0f )
                {
                    Quaternion turned{};
                    if( makeYawRotationFromDirection( turned, horizontal ) )
                    {
                        csp.orientation = turned;
                    }
                    direction = normalized( horizontal );
                }
                // Squared horizontal distance: offsets of 1 and 1 give 2, which is within 2.25, so
                // a non-moving enemy there suppresses the follow-through.
                if( horizontal.x * horizontal.x + horizontal.z * horizontal.z <= FollowThroughSuppressDistanceSquared &&
                    !pServices->isEnemyMoving( focusTarget ) )
                {
                    suppressFollowThrough = true;
                }
            }
            const ItemFollowThroughData& follow = attack.followThroughData;
            // A follow-through needs move input toward the attack direction and a non-zero
            // duration; it starts startTime after this tick and ends duration after that start.
            if( !suppressFollowThrough && isMoveInputTowards( context, direction ) && follow.duration != 0.0f )
            {
                pState->followThroughActive = 1u;
                pState->followThroughStartTimeIndex = getPlayerActionTimeIndex( time, follow.startTime );
                pState->followThroughEndTimeIndex =
                    getPlayerActionTimeIndex( pState->followThroughStartTimeIndex, follow.duration );
                pState->followThroughSpeed = follow.speed;
                pState->followThroughAngle = AttackHalfPi - std::atan2( direction.z, direction.x );
                // The follow-through targets the focus target only for a FocusTarget snap.
                pState->followThroughTarget = snap == SnapTargetType_FocusTarget ? focusTarget : InvalidEntityId;
            }

            // The record is written only after every check has passed, with the input item's info
            // if known and the slot actually used.
            fillAttackRecord( pRecord, pSourceItem, slot, input, alternative );

            EquipmentController* pEquipment = context.pEquipment;
            if( chosen && pEquipment != nullptr )
            {
                // Only an item named by the input or the buffer is equipped into the direct-use
                // slot.
                pEquipment->checkEquipItem( EquipAction{ uint8_t( EquipmentSlotType_DirectUse ), ItemIndex{ itemIndex },
                                                         slot } );
            }
            impactsystem::ImpactId owner = impactsystem::InvalidImpactId;
            if( pEquipment != nullptr )
            {
                // The owner impact comes from the slot in use; when there is none, the entity's
                // own impact is used.
                owner = pEquipment->getImpactId( chosen ? EquipmentSlotType_DirectUse : EquipmentSlotType_HandRight );
            }
            if( owner == impactsystem::InvalidImpactId )
            {
                owner = getOwnImpactId( context );
            }
            CombatActionHandle handle = NoCombatAction;
            if( context.pCombatActions == nullptr ||
                !context.pCombatActions->addCombatAction( &handle, context.entityId, focusTarget,
                                                          &attack.combatAction, owner, time, pRecord,
                                                          sizeof( *pRecord ) ) )
            {
                if( pEquipment != nullptr )
                {
                    // When the combat action cannot be added, the direct-use slot's impact is
                    // stopped.
                    pEquipment->stopEquipmentSlotImpact( EquipmentSlotType_DirectUse );
                }
                return BTNodeState_Failed;
            }
            // The handle, start tick, owner impact and attack description stay in the state, and
            // EndAttack is pushed with this node's parameter for unwinding.
            pState->combatActionHandle = handle;
            pState->combatActionStartTimeIndex = time;
            pState->combatImpactId = owner;
            pState->pAttackDescription = &attack;
            pState->specialAttackTypeId = attack.specialAttackTypeId;
            PlayerActionStack::push( pState, uint32_t( Functions::EndAttack ), pParameter, nullptr, 0u );
            pServices->checkEquipmentSetAchievement( item.itemId );
            return BTNodeState_Success;
        }
    }  // namespace playerattack
}  // namespace quor
