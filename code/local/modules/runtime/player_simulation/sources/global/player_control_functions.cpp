/*
 * Picks the player's interruption reaction each tick and carries the player through an interaction
 * a host offers. setPlayerInterruptionReaction tests the interruption mask in a fixed order
 * (death, leaving the island, hits, evade, attack, move) and records the first that applies.
 * acceptPlayerInteraction takes a newly requested handle as pending, pushes an AbortInteraction
 * entry on the action stack and waits for the host's decision before making it the accepted
 * handle. runPlayerInteraction keeps the player posed at, or walking near, the host until its
 * participation ends, and abortPlayerInteraction sets the player down and clears both handles and
 * every AbortInteraction entry. Accept and run share the interaction slot of
 * actionVersions.lastApplied to know which request is new.
 */
#include "player_simulation/sources/global/player_control_functions.h"

#include "math/sources/global/rotation.h"
#include "player_simulation/sources/global/player_bt_functions.h"

#include "behaviortree/sources/global/interaction.h"
#include "character_movement/sources/global/character_mover.h"
#include "collision/sources/global/collision_event_handlers.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "math/sources/global/quaternion_ops.h"
#include "player_control/sources/global/equipment_controller.h"
#include "player_control/sources/global/equipment_slot.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/chunk_storage.h"

#include <cmath>

namespace quor
{
    using Functions = playercontrol::PlayerControlBTFunctions;

    // Named rather than anonymous: the module is compiled as one unit with the other player functions.
    namespace controlfunctions
    {
        // Converts the exit delay, configured in seconds, into simulation ticks in
        // runPlayerInteraction.
        constexpr float InteractionTicksPerSecond = float( PlayerSimulationTicksPerSecond );
        // The factor pi/180, turning the yaw offset configured in degrees into the radians passed
        // to makeYawRotation.
        constexpr float DegreesToRadians = 0.0174532925f;
        // The ground under a player leaving an interaction is looked for with the probe of a standing player.
        constexpr float InteractionProbeRadius = 0.4f;
        // Height added to the player's position where the ground probe of abortPlayerInteraction
        // starts.
        constexpr float InteractionProbeRaise = 2.0f;
        // Bit tested in a hit event's flags: only a hit with it set makes the player react.
        constexpr uint32_t HitEffectEventFlag_PlayHitAnimation = 4u;

        // The functions these call (the mask stack, IsDead, the input test) are those of the player's table, the
        // one its tree runs with; a player without one uses the built-in entries.
        BTNodeState callTableFunction( PlayerControlBTContext& context, Functions function,
                                       const BTNodeParamBase* pParameter )
        {
            const uint32_t index = uint32_t( function );
            const BTFunctionTable* pTable = context.pState->pFunctions;
            // The built-in entry is used both when the player has no table and when its table is
            // too short: with a table of count 10, index 12 takes built-in entry 12.
            const BTFunctionTableEntry& entry = pTable != nullptr && index < pTable->count
                                                    ? pTable->pEntries[ index ]
                                                    : getPlayerBTFunctionEntries()[ index ];
            // Every table function takes the generic context base and a mutable parameter pointer,
            // hence the cast.
            return entry.function( &context.base, const_cast< BTNodeParamBase* >( pParameter ) );
        }

        bool isLive( const PlayerControlBTContext& context, InteractionHandle handle )
        {
            // A handle is live only while the interaction system still finds a slot for it;
            // without a system nothing is live, so accepting fails and a run ends.
            return context.pInteractionSystem != nullptr && context.pInteractionSystem->findSlot( handle ) != nullptr;
        }

        void invalidate( InteractionHandle* pHandle )
        {
            *pHandle = invalidateInteractionHandle( *pHandle );
        }

        // A request is new while its version is above the last handled one, compared as plain 16-bit numbers.
        bool isNewRequest( uint16_t version, uint16_t lastHandled )
        {
            // Version 5 against a last handled 4 is new; an equal version is not, so each request
            // is handled once.
            return version > lastHandled;
        }

        uint16_t& getLastHandledInteraction( PlayerSimulationState* pState )
        {
            // Returned by reference so accept and run can mark a request handled in place.
            return pState->actionVersions.lastApplied[ PlayerActionKind_Interaction ];
        }

        void removeAll( PlayerSimulationState* pState, Functions end, const BTNodeParamBase* pParameter )
        {
            // remove answers true while it took an entry, so the loop drains every entry for the
            // given function, however many were pushed.
            while( PlayerActionStack::remove( pState, uint32_t( end ), pParameter ) )
            {
            }
        }

        float getFraction( float value )
        {
            // The fractional part, also for negatives: -0.25 gives 0.75.
            return value - std::floor( value );
        }

        void postInteractionDayTime( const PlayerControlBTContext& context, const InteractionData& data )
        {
            // Written as a negated greater-than so a NaN length also counts as not moving the day.
            if( context.pEventSystem == nullptr ||
                !( data.interactionTimeForwardLength > InteractionTimeForwardThreshold ) )
            {
                return;
            }
            DayTimeEventData event{};
            // The day time is wrapped into [0, 1): a day time of 0.9 moved forward by 0.3 posts
            // about 0.2.
            event.dayTime = getFraction( context.dayTime + data.interactionTimeForwardLength );
            event.dayTimeLerpDuration = data.interactionTimeForwardLerpDuration;
            // A full event box drops the change; the interaction goes on.
            context.pEventSystem->postEventData( event, InteractionDayTimeEventSourceName );
        }

        // The host's pose with the configured offsets: turned about the up axis, then the offset in that frame.
        void placeAtHost( PlayerSimulationState* pState, const InteractionData& data, const Vector3& hostPosition,
                          const Quaternion& hostOrientation )
        {
            const Quaternion turn = makeYawRotation( data.interactionOrientationOffset * DegreesToRadians );
            // The configured yaw turn is applied in the host's frame, after the host's own
            // orientation.
            const Quaternion orientation = multiply( hostOrientation, turn );
            // The offset is rotated by the combined orientation, so it is measured from the turned
            // pose.
            const Vector3 offset = rotateVector( orientation, data.interactionPositionOffset );
            const Vector3 position{ hostPosition.x + offset.x, hostPosition.y + offset.y, hostPosition.z + offset.z,
                                    0.0f };
            pState->csp.orientation = orientation;
            pState->csp.position = position;
            // The target is set with the position so the player is held at the host rather than
            // moved toward an older target.
            pState->csp.targetPosition = position;
        }

        bool isHitToReactTo( const PlayerControlBTContext& context )
        {
            if( context.pCombatEvents == nullptr )
            {
                return false;
            }
            const EventRing< HitEffectEventData > events = context.pCombatEvents->getEvents();
            if( events.count == 0u || events.pRecords == nullptr )
            {
                return false;
            }
            // Only the first gathered record decides.
            const HitEffectEventData& first = events.pRecords[ 0 ];
            // A hit the player caused itself never makes it react.
            return first.sourceId != context.entityId &&
                   ( first.hitEffectEventFlags & HitEffectEventFlag_PlayHitAnimation ) != 0u;
        }

        bool isEvadeRequested( PlayerControlBTContext& context )
        {
            // Static so the array outlives the call; the parameter's array takes a mutable
            // pointer, hence the cast below.
            static const GameInputId s_ids[ 2 ] = { GameInputId_Jump, GameInputId_Evade };
            PlayerAnyGameInputIdPressedParam pressed{};
            pressed.crc = PlayerAnyGameInputIdPressedParam::SignatureCrc;
            pressed.gameInputIds.pData = const_cast< GameInputId* >( s_ids );
            pressed.gameInputIds.count = 2u;
            // A fresh Jump or Evade press from the table's input test, combined with
            // isEvadePressed, requests an evade; a buffered directional evade does so on its own.
            const bool newPress =
                callTableFunction( context, Functions::IsAnyGameInputIdPressed, &pressed ) == BTNodeState_Success;
            return ( newPress && isEvadePressed( context ) ) || hasBufferedDirectionalEvade( *context.pState );
        }

        // The input's item, else the one in the right hand.
        uint16_t getAttackItemIndex( const PlayerControlBTContext& context )
        {
            const uint16_t named = context.pInput->directUseItemIndex.value;
            // A named item is used as sent; without an equipment controller the invalid index is
            // returned and no attack starts.
            if( named != InvalidItemIndex || context.pEquipment == nullptr )
            {
                return named;
            }
            return context.pEquipment->getEquipped( EquipmentSlotType_HandRight ).itemIndex.value;
        }
    }  // namespace controlfunctions

    namespace cf = controlfunctions;

    void changeInterruptionReaction( PlayerSimulationState* pState, InterruptionReaction reaction )
    {
        // The stored byte carries the reaction with its serial, so the new byte is built from the
        // old one.
        pState->interruptionReaction = makeInterruptionReactionByte( pState->interruptionReaction, reaction );
    }

    const InteractionData* getHostInteractionData( const PlayerControlBTContext& context, EntityId host )
    {
        if( host == InvalidEntityId || context.pEntityConfigProvider == nullptr )
        {
            return nullptr;
        }
        const EntityConfigComponent* pConfig =
            static_cast< const EntityConfigComponent* >( context.pEntityConfigProvider->getEntityConfig( host ) );
        // Null also when the configuration or its init data is missing.
        return pConfig != nullptr && pConfig->pInitData != nullptr ? &pConfig->pInitData->interactionData : nullptr;
    }

    // Whether the player stands within the host's interaction reach, the range every interaction is taken in. A host
    // whose position the island cannot tell is not measured.
    bool isWithinInteractionReach( const PlayerControlBTContext& context, EntityId host, const InteractionData& data )
    {
        Vector3 hostPosition{};
        // Without a position provider, or when the transform is not found, the player counts as
        // within reach.
        if( context.pPositionProvider == nullptr ||
            !context.pPositionProvider->getEntityTransform( &hostPosition, nullptr, host,
                                                            context.pInput->simulationTimeIndex ) )
        {
            return true;
        }
        const Vector3& position = context.pState->csp.position;
        const float dx = hostPosition.x - position.x;
        const float dy = hostPosition.y - position.y;
        const float dz = hostPosition.z - position.z;
        // Squared distances avoid a square root; a range of 3 is stored as 9, and a player 2 along
        // x and 2 along y from the host gives 8, within reach. Equal to the range is out of reach.
        return dx * dx + dy * dy + dz * dz < data.sqrInteractionRange;
    }

    BTNodeState setPlayerInterruptionReaction( PlayerControlBTContext& context, const BTNodeParamBase* )
    {
        PlayerSimulationState* pState = context.pState;
        const uint32_t mask = pState->csp.interruptionMask;
        const InterruptionReaction reaction = getInterruptionReaction( pState->interruptionReaction );

        // Death is tested first, only for a spawned player and only once: a player already Dead
        // does not take the reaction again.
        if( ( mask & InterruptionMask_Die ) != 0u && reaction != InterruptionReaction_Dead &&
            ( pState->csp.stateFlags & PlayerStateFlags_IsSpawned ) != 0u &&
            cf::callTableFunction( context, Functions::IsDead, nullptr ) == BTNodeState_Success )
        {
            changeInterruptionReaction( pState, InterruptionReaction_Dead );
            return BTNodeState_Success;
        }
        // A dead player reacts to nothing else until it is revived.
        if( reaction == InterruptionReaction_Dead )
        {
            // Failed tells the tree no interruption applies this tick.
            return BTNodeState_Failed;
        }
        // The beam's version is left for IsBeamActionTriggered, which takes it.
        const VersionnedBeamAction& beam = pState->lastReceivedActions.beamAction;
        // lastApplied is not advanced here, so the same beam keeps answering until it is taken;
        // beam types other than LeaveIsland fall through to the tests below.
        if( ( mask & InterruptionMask_LeaveIsland ) != 0u &&
            cf::isNewRequest( beam.version, pState->actionVersions.lastApplied[ PlayerActionKind_Beam ] ) &&
            beam.data.beamType == BeamType_LeaveIsland )
        {
            changeInterruptionReaction( pState, InterruptionReaction_LeaveIsland );
            return BTNodeState_Success;
        }
        // The hits stay gathered for HandleHits.
        if( ( mask & InterruptionMask_Hit ) != 0u && reaction != InterruptionReaction_Hit &&
            cf::isHitToReactTo( context ) )
        {
            changeInterruptionReaction( pState, InterruptionReaction_Hit );
            return BTNodeState_Success;
        }
        // Reached when no hit reaction was chosen, so hits not reacted to are dropped; the earlier
        // returns keep them.
        if( context.pCombatEvents != nullptr )
        {
            context.pCombatEvents->clearEvents();
        }
        // Evade is tested before attack, so a tick with both requests evades.
        if( ( mask & InterruptionMask_Evade ) != 0u && cf::isEvadeRequested( context ) )
        {
            changeInterruptionReaction( pState, InterruptionReaction_Evade );
            return BTNodeState_Success;
        }
        // An attack needs an item, from the input or the right hand, and the primary action
        // pressed.
        if( ( mask & InterruptionMask_Attack ) != 0u && cf::getAttackItemIndex( context ) != InvalidItemIndex &&
            isPrimaryActionPressed( context ) )
        {
            changeInterruptionReaction( pState, InterruptionReaction_Attack );
            // As sent, also when it names no item: the attack then takes the hand's.
            pState->bufferedAttackInventorySlotIndex = context.pInput->directUseInventorySlotIndex;
            pState->bufferedAttackItemIndex = context.pInput->directUseItemIndex;
            return BTNodeState_Success;
        }
        // Move input interrupts without changing the stored reaction.
        if( ( mask & InterruptionMask_Move ) != 0u && hasMoveInput( context ) )
        {
            return BTNodeState_Success;
        }
        return BTNodeState_Failed;
    }

    BTNodeState acceptPlayerInteraction( PlayerControlBTContext& context,
                                         const PlayerInteractionInterruptionMaskParam* pParameter )
    {
        PlayerSimulationState* pState = context.pState;
        PlayerCSPState& csp = pState->csp;
        InteractionSystem* pInteractions = context.pInteractionSystem;
        const VersionnedInteraction& request = pState->lastReceivedActions.interaction;
        uint16_t& lastHandled = cf::getLastHandledInteraction( pState );

        // The version is recorded before any test, so a request that fails is not tried again on
        // later ticks.
        if( cf::isNewRequest( request.version, lastHandled ) )
        {
            lastHandled = request.version;
            // Any earlier pending interaction is left first, so a player holds at most one pending
            // handle.
            if( cf::isLive( context, csp.pendingInteractionHandle ) )
            {
                leaveInteraction( pInteractions, &csp.pendingInteractionHandle, context.entityId );
                cf::invalidate( &csp.pendingInteractionHandle );
            }
            const InteractionHandle requested = request.data;
            // A handle at or above InvalidInteractionHandle names none: such a request only
            // cancels the pending one.
            if( requested >= InvalidInteractionHandle || !cf::isLive( context, requested ) )
            {
                return BTNodeState_Failed;
            }
            // An offer is taken from within the host's reach only: a far player must not take a dialog or a chest
            // from one who stands beside it.
            const EntityId requestedHost = getInteractionHostEntity( pInteractions, requested );
            const InteractionData* pRequestedData = getHostInteractionData( context, requestedHost );
            if( pRequestedData == nullptr || !isWithinInteractionReach( context, requestedHost, *pRequestedData ) )
            {
                return BTNodeState_Failed;
            }
            // The request shows the client saw the offer, also when the island has not yet taken its confirmation.
            noteInteractionOfferSeen( pInteractions, requested, context.entityId,
                                      context.pInput->simulationTimeIndex );
            // Taking the offer makes the player a participant whose state the switch below
            // follows.
            takeInteractionOffer( pInteractions, requested, context.entityId );
            csp.pendingInteractionHandle = requested;
            // The pushed entry lets the unwinding of the action stack leave the interaction
            // through abortPlayerInteraction, which removes it again.
            PlayerActionStack::push( pState, uint32_t( Functions::AbortInteraction ), nullptr, nullptr, 0u );
            // The day change is posted once, on the tick the offer is taken.
            if( const InteractionData* pData =
                    getHostInteractionData( context, getInteractionHostEntity( pInteractions, requested ) ) )
            {
                cf::postInteractionDayTime( context, *pData );
            }
        }

        // Checked on every tick, also those without a new request: a pending interaction that
        // vanished ends the node.
        if( !cf::isLive( context, csp.pendingInteractionHandle ) )
        {
            cf::invalidate( &csp.pendingInteractionHandle );
            return BTNodeState_Failed;
        }
        const InteractionHandle pending = csp.pendingInteractionHandle;
        // Accept keeps answering Running until the host decides, then turns the pending handle
        // into the accepted one or drops it.
        switch( getInteractionParticipantState( pInteractions, pending, context.entityId ) )
        {
        case InteractionParticipantState_Offered:
        case InteractionParticipantState_Requested:
            // The host has not decided yet.
            return BTNodeState_Running;
        case InteractionParticipantState_Accepted:
        case InteractionParticipantState_Running:
        {
            const EntityId guest = getInteractionExclusiveEntity( pInteractions, pending );
            const EntityId host = getInteractionHostEntity( pInteractions, pending );
            // The interaction must be open to all or reserved for this player, and the host must
            // still have its settings.
            if( ( guest == InvalidEntityId || guest == context.entityId ) &&
                getHostInteractionData( context, host ) != nullptr )
            {
                // The verifier is advanced and the previous action's block, evade and timing
                // windows are cleared, making the interaction the current action.
                ++csp.currentActionVerifier;
                csp.currentAction = PlayerAction_Interaction;
                csp.moveAction = PlayerAction_Idle;
                csp.currentBlockingEndTimeIndex = 0u;
                csp.currentEvadeInteruptionStartTimeIndex = 0u;
                csp.currentActionStartTimeIndex = 0u;
                csp.currentActionEndTimeIndex = 0u;
                csp.acceptedInteractionHandle = pending;
                cf::invalidate( &csp.pendingInteractionHandle );
                // The mask for the interaction's first part is set through the table; a node
                // without a parameter passes null.
                cf::callTableFunction( context, Functions::SetInterruptionMask,
                                       pParameter != nullptr ? &pParameter->preInterruptionMask : nullptr );
                return BTNodeState_Success;
            }
            cf::invalidate( &csp.pendingInteractionHandle );
            return BTNodeState_Failed;
        }
        // Any other participant state drops the pending handle and fails.
        default:
            cf::invalidate( &csp.pendingInteractionHandle );
            return BTNodeState_Failed;
        }
    }

    BTNodeState runPlayerInteraction( PlayerControlBTContext& context,
                                      const PlayerInteractionInterruptionMaskParam* pParameter )
    {
        PlayerSimulationState* pState = context.pState;
        PlayerCSPState& csp = pState->csp;
        InteractionSystem* pInteractions = context.pInteractionSystem;
        const VersionnedInteraction& request = pState->lastReceivedActions.interaction;
        uint16_t& lastHandled = cf::getLastHandledInteraction( pState );

        // A new request cancels the run; one naming an interaction is left for AcceptInteraction to take.
        bool cancelled = false;
        // Any new request cancels the run; one naming no interaction is marked handled here, one
        // naming an interaction stays new so AcceptInteraction takes it.
        if( cf::isNewRequest( request.version, lastHandled ) )
        {
            cancelled = true;
            if( request.data >= InvalidInteractionHandle )
            {
                lastHandled = request.version;
            }
        }

        const InteractionHandle handle = csp.acceptedInteractionHandle;
        // Without a slot the host is invalid and pData is null, so the code below that reads pSlot
        // runs only with a slot.
        const InteractionSlot* pSlot = pInteractions != nullptr ? pInteractions->findSlot( handle ) : nullptr;
        const EntityId host = pSlot != nullptr ? getInteractionHostEntity( pInteractions, handle ) : InvalidEntityId;
        const InteractionData* pData = getHostInteractionData( context, host );
        // A player who is not posed at its host may walk away, which ends the interaction once it is out of reach.
        if( pData != nullptr && pData->interactionAnimationStateName == 0u &&
            !isWithinInteractionReach( context, host, *pData ) )
        {
            cancelled = true;
        }
        if( pData != nullptr )
        {
            Vector3 hostPosition{};
            Quaternion hostOrientation{};
            // The pose is applied only when the host names an animation state and its transform is
            // found; otherwise the position is left as is.
            if( pData->interactionAnimationStateName != 0u && context.pPositionProvider != nullptr &&
                context.pPositionProvider->getEntityTransform( &hostPosition, &hostOrientation, host,
                                                               context.pInput->simulationTimeIndex ) )
            {
                cf::placeAtHost( pState, *pData, hostPosition, hostOrientation );
            }
            // With, say, 30 ticks a second, a start tick of 100 and a delay of 2 give an exit tick
            // of 160.
            const float exitTick =
                float( pSlot->startTick ) + cf::InteractionTicksPerSecond * pData->interactionExitDelayTime;
            // The swap from the first mask to the run mask is skipped once the current mask
            // already equals the run mask and when both parameters hold the same mask.
            if( pParameter != nullptr && float( context.pInput->simulationTimeIndex ) > exitTick &&
                pParameter->interruptionMask.mask != csp.interruptionMask &&
                pParameter->interruptionMask.mask != pParameter->preInterruptionMask.mask )
            {
                cf::callTableFunction( context, Functions::ResetInterruptionMask, &pParameter->preInterruptionMask );
                cf::callTableFunction( context, Functions::SetInterruptionMask, &pParameter->interruptionMask );
            }
        }

        // Cancelled, or a host without a configuration: the run ends as if the entry had left.
        const InteractionParticipantState participant =
            !cancelled && pData != nullptr ? getInteractionParticipantState( pInteractions, handle, context.entityId )
                                           : InteractionParticipantState_None;
        // A player who is not posed at its host walks as it would without the interaction: walking out of reach
        // ends it on a later tick (above).
        const bool walks = pData != nullptr && pData->interactionAnimationStateName == 0u;
        // While the interaction runs the node answers Running; only a participation that ended
        // answers Success.
        switch( participant )
        {
        case InteractionParticipantState_Accepted:
            // The first tick after acceptance marks this player as running.
            markInteractionParticipantRunning( pInteractions, handle, context.entityId );
            if( walks )
            {
                cf::callTableFunction( context, Functions::Movement, nullptr );
            }
            return BTNodeState_Running;
        case InteractionParticipantState_Running:
            if( walks )
            {
                cf::callTableFunction( context, Functions::Movement, nullptr );
            }
            return BTNodeState_Running;
        case InteractionParticipantState_Finished:
            // The handle goes; the next tick finds it not live and ends the run.
            markInteractionParticipantLeft( pInteractions, &csp.acceptedInteractionHandle, context.entityId );
            // Running again: the next tick finds no slot, takes the default branch and answers
            // Success.
            return BTNodeState_Running;
        default:
            if( pParameter != nullptr )
            {
                // The mask restored is the one in force: the run mask once swapped in, the first
                // mask otherwise.
                const PlayerInterruptionMaskParam* pRestore = csp.interruptionMask == pParameter->interruptionMask.mask
                                                                  ? &pParameter->interruptionMask
                                                                  : &pParameter->preInterruptionMask;
                cf::callTableFunction( context, Functions::ResetInterruptionMask, pRestore );
            }
            return BTNodeState_Success;
        }
    }

    BTNodeState abortPlayerInteraction( PlayerControlBTContext& context, const BTNodeParamBase* )
    {
        PlayerSimulationState* pState = context.pState;
        PlayerCSPState& csp = pState->csp;
        InteractionSystem* pInteractions = context.pInteractionSystem;
        // The player is set down and leaves only while the accepted interaction is still live; the
        // cleanup below runs in every case.
        if( cf::isLive( context, csp.acceptedInteractionHandle ) )
        {
            const InteractionHandle handle = csp.acceptedInteractionHandle;
            const EntityId host = getInteractionHostEntity( pInteractions, handle );
            // A player posed in the air beside its host comes down at the host's height, not from where it hung.
            float ground = 0.0f;
            float ceiling = 0.0f;
            const Vector3 probeStart{ csp.position.x, csp.position.y + cf::InteractionProbeRaise, csp.position.z,
                                      0.0f };
            // Ground counts only when the probe finds it at or above the bottom of the voxel box.
            const bool hasGround =
                context.pVoxels != nullptr &&
                probeGroundHeight( &ground, &ceiling, probeStart, &pState->passThrough, context.pVoxels,
                                   pState->pMovementMesh, PlayerBodyHeight, cf::InteractionProbeRadius ) &&
                ground >= context.pVoxels->boxMin.y;
            Vector3 hostPosition{};
            // Without ground the player is dropped to the host's height and the character mover is
            // run at once.
            if( !hasGround && context.pPositionProvider != nullptr &&
                context.pPositionProvider->getEntityTransform( &hostPosition, nullptr, host,
                                                               context.pInput->simulationTimeIndex ) )
            {
                csp.position.y = hostPosition.y;
                csp.targetPosition.y = hostPosition.y;
                updatePlayerCharacterMovement( &context, false );
            }
            // Only the host or the exclusive guest leaves the interaction; any other player just
            // drops its handles.
            if( context.entityId == host || context.entityId == getInteractionExclusiveEntity( pInteractions, handle ) )
            {
                leaveInteraction( pInteractions, &csp.acceptedInteractionHandle, context.entityId );
            }
        }
        // Every AbortInteraction entry goes, including the one acceptPlayerInteraction pushed.
        cf::removeAll( pState, Functions::AbortInteraction, nullptr );
        cf::invalidate( &csp.pendingInteractionHandle );
        cf::invalidate( &csp.acceptedInteractionHandle );
        // Aborting always answers Success, whatever was left to undo.
        return BTNodeState_Success;
    }
}  // namespace quor
